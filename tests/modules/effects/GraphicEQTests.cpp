// GraphicEQ: the lift of a fully raised band around its pole, the neighbour
// rule of the weights, the output gain, the rate classes, and sliders moved
// while audio runs reaching what the same settings give held, at every block
// length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "modules/effects/GraphicEQ.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::RenderPace;
using rux::test::renderMoves;
using rux::test::RowMove;
using rux::test::StereoSignal;

std::unique_ptr<EffectRig> rig(std::initializer_list<std::pair<int32_t, float>> settings, float rate = 44100.0f) {
    auto r = std::make_unique<EffectRig>(createGraphicEQ, rate, 512);
    for (auto [i, v] : settings) r->module->setParameter(i, v);
    r->prepare();
    return r;
}

GraphicEQ& geq(EffectRig& r) { return *static_cast<GraphicEQ*>(r.module.get()); }

std::vector<double> responseDb(EffectRig& r, const std::vector<double>& hz) {
    StereoSignal in(1 << 13);
    in.left[0] = 1.0f;
    const StereoSignal out = r.render(in);
    std::vector<double> db;
    for (double f : hz) {
        const double w = 2.0 * std::numbers::pi * f / r.sampleRate;
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i) {
            re += out.left[i] * std::cos(w * static_cast<double>(i));
            im -= out.left[i] * std::sin(w * static_cast<double>(i));
        }
        db.push_back(10.0 * std::log10(re * re + im * im));
    }
    return db;
}

TEST(GraphicEQ, AFullyRaisedBandLiftsTheResponseAroundItsPole) {
    const double poles[] = {27.8, 55.6, 111, 223, 446, 895, 1797, 3619, 8428};
    std::vector<double> hz;
    for (int i = 0; i < 320; ++i) hz.push_back(15.0 * std::pow(2.0, i / 32.0));  // 15 Hz to 15 kHz
    auto flat = rig({});
    const std::vector<double> base = responseDb(*flat, hz);
    for (int32_t band = 0; band < 9; ++band) {
        SCOPED_TRACE(band);
        auto raised = rig({{band, 1.0f}});
        const std::vector<double> db = responseDb(*raised, hz);
        size_t best = 0;
        for (size_t i = 0; i < hz.size(); ++i)
            if (db[i] - base[i] > db[best] - base[best]) best = i;
        // Band 0 shares its range with the low path and peaks at 11.97 dB.
        EXPECT_GE(db[best] - base[best], 11.95) << hz[best] << " Hz";
        EXPECT_LE(db[best] - base[best], 14.0);
        EXPECT_LE(std::fabs(std::log2(hz[best] / poles[band])), 1.0 / 3.0) << hz[best] << " Hz";
    }
}

TEST(GraphicEQ, NeighbourRuleAndFlatWeights) {
    auto flat = rig({});
    for (int32_t row = 0; row < 11; ++row) EXPECT_FLOAT_EQ(geq(*flat).targetWeight(row), geq(*flat).normalisation(row));
    EXPECT_FLOAT_EQ(geq(*flat).targetWeight(10), 0.318f);
    EXPECT_FLOAT_EQ(geq(*flat).lowPathGain(), -4.0f);

    // A cut band lowers its flat neighbours.
    auto cut = rig({{5, 0.0f}});
    for (int32_t row : {4, 6})
        EXPECT_NEAR(geq(*cut).targetWeight(row) / geq(*cut).normalisation(row), std::exp(-0.35 * 3.7), 1e-5);
    EXPECT_NEAR(geq(*cut).targetWeight(3), geq(*cut).normalisation(3), 1e-7);
    // Fully cut neighbours leave each other as they are.
    auto both = rig({{5, 0.0f}, {6, 0.0f}});
    EXPECT_NEAR(geq(*both).targetWeight(5) / geq(*both).normalisation(5), std::exp(-0.5 * 3.7), 1e-5);
    // Band 0 also sets the low path's gain.
    auto low = rig({{0, 0.0f}});
    EXPECT_NEAR(geq(*low).lowPathGain(), -4.0f * std::exp(-0.5f * 3.7f), 1e-5f);
}

TEST(GraphicEQ, OutputAtOneIsTwentyDecibels) {
    const StereoSignal in = rux::test::noiseSignal(8192, 0.05f);
    auto flat = rig({});
    auto loud = rig({{10, 1.0f}});
    const StereoSignal a = flat->render(in);
    const StereoSignal b = loud->render(in);
    EXPECT_NEAR(rux::test::rmsDb(b.left) - rux::test::rmsDb(a.left), 20.0, 0.01);
    EXPECT_NEAR(rux::test::rmsDb(b.right) - rux::test::rmsDb(a.right), 20.0, 0.01);
}

TEST(GraphicEQ, RateClasses) {
    const std::pair<float, int32_t> cases[] = {{44100.0f, 0}, {48000.0f, 1}, {88200.0f, 2},
                                               {96000.0f, 3}, {176400.0f, 4}, {192000.0f, 5}};
    for (auto [rate, cls] : cases) EXPECT_EQ(GraphicEQ::rateClass(rate), cls) << rate;
}

double eqRmsDbFrom(const std::vector<float>& x, size_t from) {
    return rux::test::rmsDb(std::span<const float>(x).subspan(from));
}

class GraphicEQPaces : public testing::TestWithParam<RenderPace> {};

// A band raised to its top halfway through a sine at its centre ends at the
// level the raised band gives held, whatever the block length (calls shorter
// than the eleven weights once left the lower bands where they were).
TEST_P(GraphicEQPaces, ABandRaisedLiveReachesItsHeldLevel) {
    const RenderPace pace = GetParam();
    const std::pair<int32_t, double> bands[] = {{0, 31.25}, {1, 62.5}, {5, 1000.0}, {9, 16000.0}};
    const auto frames = static_cast<size_t>(pace.rate);
    for (auto [row, hz] : bands) {
        SCOPED_TRACE(testing::Message() << "band " << row << " at " << hz << " Hz");
        const StereoSignal in = rux::test::sineSignal(frames, pace.rate, hz, 0.1f);
        const StereoSignal moved = renderMoves(createGraphicEQ, pace, in, {}, {{frames / 2, row, 1.0f}});
        const StereoSignal held = renderMoves(createGraphicEQ, pace, in, {{0, row, 1.0f}}, {});
        const size_t window = frames * 3 / 4;
        EXPECT_NEAR(eqRmsDbFrom(moved.left, window), eqRmsDbFrom(held.left, window), 0.05);
        EXPECT_NEAR(eqRmsDbFrom(moved.right, window), eqRmsDbFrom(held.right, window), 0.05);
    }
}

// Every slider moved to random values every 20 ms, then held: while they move
// the output stays within 12 dB of the loudest setting passed, and half a
// second after the last move it is the output of the last setting held,
// sample for sample (the weights only scale the resonators' outputs).
TEST_P(GraphicEQPaces, RandomMovesSettleOnTheHeldOutput) {
    const RenderPace pace = GetParam();
    const auto frames = static_cast<size_t>(pace.rate);
    const size_t gap = frames / 50;
    const StereoSignal in = rux::test::noiseSignal(frames, 1.0f, 7);
    rux::platform::Random random(64);
    std::vector<std::vector<RowMove>> settings;
    std::vector<RowMove> moves;
    for (size_t k = 0; k < 12; ++k) {
        settings.emplace_back();
        for (int32_t row = 0; row < GraphicEQ::kWeights; ++row) {
            const RowMove m{k * gap, row, random.nextUnit()};
            settings.back().push_back(m);
            if (k > 0) moves.push_back(m);
        }
    }
    const size_t settled = settings.size() * gap + frames / 2;
    const StereoSignal moved = renderMoves(createGraphicEQ, pace, in, settings.front(), moves);

    float loudestHeld = 0.0f;
    for (const auto& setting : settings) {
        const StereoSignal held = renderMoves(createGraphicEQ, pace, in, setting, {});
        for (const auto* ch : {&held.left, &held.right})
            for (float v : *ch) loudestHeld = std::max(loudestHeld, std::fabs(v));
    }
    float peak = 0.0f;
    for (const auto* ch : {&moved.left, &moved.right})
        for (size_t i = 0; i < settled; ++i) peak = std::max(peak, std::fabs((*ch)[i]));
    EXPECT_LE(peak, 4.0f * loudestHeld);

    const StereoSignal last = renderMoves(createGraphicEQ, pace, in, settings.back(), {});
    for (auto [a, b] : {std::pair{&moved.left, &last.left}, std::pair{&moved.right, &last.right}}) {
        double error = 0.0, level = 0.0;
        for (size_t i = settled; i < frames; ++i) {
            error += std::pow(static_cast<double>((*a)[i]) - (*b)[i], 2.0);
            level += std::pow(static_cast<double>((*b)[i]), 2.0);
        }
        EXPECT_LT(10.0 * std::log10(error / level), -60.0);
    }
}

float eqPeak(const StereoSignal& s, size_t from) {
    float p = 0.0f;
    for (const auto* ch : {&s.left, &s.right})
        for (size_t i = from; i < ch->size(); ++i) p = std::max(p, std::fabs((*ch)[i]));
    return p;
}

class GraphicEQPresetChanges : public testing::TestWithParam<RenderPace> {};

// A preset change: every band from its top to its bottom while Output goes
// from its bottom to its top at one frame, and the reverse. Gliding each
// weight on its own, Output rose before the bands fell and the way between
// was 20 dB louder than either setting. Bound: the louder setting held,
// times the overshoot of Output gliding alone over the same range, and
// 1 dB for noise peaks through the responses between the two settings.
TEST_P(GraphicEQPresetChanges, AreNoLouderThanTheLouderSettingHeld) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    const RenderPace pace = GetParam();
    const auto frames = static_cast<size_t>(0.3f * pace.rate);
    const size_t at = frames / 3 + 37;
    std::vector<RowMove> raised, lowered, outputUp;  // bands up, Output down; the reverse
    for (int32_t row = 0; row < GraphicEQ::kBands; ++row) {
        raised.push_back({at, row, 1.0f});
        lowered.push_back({at, row, 0.0f});
    }
    raised.push_back({at, 10, 0.0f});
    lowered.push_back({at, 10, 1.0f});
    outputUp = raised;
    outputUp.back().value = 1.0f;
    const StereoSignal inputs[] = {rux::test::noiseSignal(frames, 0.25f, 9),
                                   rux::test::sineSignal(frames, pace.rate, 1000.0, 0.5f)};
    auto peak = [&](const StereoSignal& in, const std::vector<RowMove>& held, const std::vector<RowMove>& moves) {
        return eqPeak(rux::test::renderMovesAtFrames(createGraphicEQ, pace, in, held, moves), at);
    };
    for (size_t s = 0; s < std::size(inputs); ++s) {
        SCOPED_TRACE(s == 0 ? "noise" : "sine");
        const StereoSignal& in = inputs[s];
        // Output alone from its bottom to its top, the bands raised.
        const float outputAlone = peak(in, raised, {{at, 10, 1.0f}}) /
                                  std::max(peak(in, raised, {}), peak(in, outputUp, {}));
        const float louder = std::max(peak(in, raised, {}), peak(in, lowered, {}));
        const float bound = louder * std::max(1.0f, outputAlone) * std::pow(10.0f, 1.0f / 20.0f);
        EXPECT_LE(peak(in, raised, lowered), bound) << "alone " << outputAlone << ", louder held " << louder;
        EXPECT_LE(peak(in, lowered, raised), bound) << "alone " << outputAlone << ", louder held " << louder;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, GraphicEQPresetChanges,
                         testing::Values(RenderPace{48000.0f, 1}, RenderPace{48000.0f, 64}, RenderPace{48000.0f, 1024},
                                         RenderPace{192000.0f, 1}, RenderPace{192000.0f, 64},
                                         RenderPace{192000.0f, 1024}));

std::vector<RenderPace> eqPaces() {
    std::vector<RenderPace> all;
    for (float rate : {48000.0f, 192000.0f})
        for (int32_t block : {1, 7, 10, 64, 1024}) all.push_back({rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Blocks, GraphicEQPaces, testing::ValuesIn(eqPaces()));

} // namespace
