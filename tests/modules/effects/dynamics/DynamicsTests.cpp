// The dynamics effects measured with steady sines, bursts and impulses: the
// compressor's static curve, the log-domain compressor's knee and make-up,
// the maximizer's latency and ceiling, the safety limiter's bound and the
// gate's levels, hold and key (also a key filter moved while the key is out).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/dynamics/Compressor.h"
#include "modules/effects/dynamics/Dyn3Compressor.h"
#include "modules/effects/dynamics/Gate.h"
#include "modules/effects/dynamics/Maximizer.h"
#include "modules/effects/dynamics/SafetyLimiter.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::RenderPace;
using rux::test::renderMoves;
using rux::test::RowMove;
using rux::test::StereoSignal;

float dynamicsRms(const std::vector<float>& v, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(v.size() - from)));
}

float dynamicsPeak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

float dynamicsMeter(zpDSP& m, const char (&id)[5]) {
    int32_t size = 0;
    const void* p = m.getData(rux::fourCC(id), &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const float*>(p) : NAN;
}

struct DynamicsObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t index, float value, void*, int32_t) override {
        indexes.push_back(index);
        values.push_back(value);
    }
    std::vector<int32_t> indexes;
    std::vector<float> values;
};

// The static curve from the knee shapes, the ratio and the power-octave
// lookup, computed independently of the module.
float compressorStaticGainDb(float inputDb, float thresholdDb, float knee, float ratio) {
    static const float shapes[5][17] = {
        {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
        {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15}};
    const float k = knee * 3.999f;
    const int r = std::min(static_cast<int>(k), 3);
    const float u = k - static_cast<float>(r);
    double gain[32];
    for (int i = 0; i < 17; ++i) {
        const float f = -18.0f + 3.0f * static_cast<float>(i);
        const float s = shapes[r][i] + (shapes[r + 1][i] - shapes[r][i]) * u;
        gain[i] = std::exp((f + (s - f) * ratio - f) * 0.1155245);
    }
    for (int j = 17; j < 32; ++j) gain[j] = gain[j - 1] * gain[16] / gain[15];
    // Level 2 lies 18 dB below the threshold; the detector works on power.
    const double level = 2.0 * std::pow(10.0, (inputDb - (thresholdDb - 18.0)) / 10.0);
    if (level <= 2.0) return 0.0f;
    const double octaves = std::log2(level);
    const int n = static_cast<int>(std::floor(octaves));
    const double mu = level / std::pow(2.0, n) - 1.0;
    const int j = std::min(n - 1, 30);
    const double t = 1.0 - mu;
    const double w = t * (t + 1.0) / 2.0;
    return static_cast<float>(20.0 * std::log10(gain[j + 1] + (gain[j] - gain[j + 1]) * w));
}

TEST(Compressor, SteadySinesFollowTheStaticCurve) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (float ratio : {0.0f, 0.505f, 1.0f}) {
            EffectRig rig(createCompressor, rate, 512);
            rig.module->setParameter(4, 0.0f);  // instant attack
            rig.module->setParameter(3, ratio);
            rig.prepare();
            for (int db = -60; db <= 0; db += 2) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, ratio " << ratio << ", " << db << " dBFS");
                const float amplitude = std::pow(10.0f, static_cast<float>(db) / 20.0f);
                // A peak-sensing detector on a steady sine settles at the
                // sine's peak; the release holds the gain there.
                const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(rate * 0.5f), rate, 1000.0, amplitude);
                const StereoSignal out = rig.render(in);
                const size_t from = in.size() / 2;
                const float measured = 20.0f * std::log10(dynamicsPeak(out.left, from) / dynamicsPeak(in.left, from));
                const float expected = compressorStaticGainDb(static_cast<float>(db), -20.0f, 0.5f, ratio);
                EXPECT_NEAR(measured, expected, 0.2f);
                if (ratio == 0.0f) {
                    EXPECT_NEAR(measured, 0.0f, 1e-4f);
                }
            }
        }
    }
}

TEST(Compressor, RatioOneWithTheDefaultKneeHoldsTheThreshold) {
    EffectRig rig(createCompressor, 48000.0f, 256);
    rig.module->setParameter(3, 1.0f);
    int32_t size = 0;
    const auto* curve = static_cast<const float*>(rig.module->getData(rux::fourCC("KNEE"), &size));
    ASSERT_EQ(size, 68);
    // The curve is the blended knee shape itself: flat at the threshold.
    for (int i = 8; i < 17; ++i) EXPECT_NEAR(curve[i], 0.0f, 0.002f) << i;
    EXPECT_FLOAT_EQ(curve[0], -18.0f);
}

TEST(Compressor, ModeRowsNotifyMeterHoldsAndRatioText) {
    EffectRig rig(createCompressor, 48000.0f, 256);
    rig.prepare();
    auto* observer = new DynamicsObserver;
    rig.module->setObserver(observer);
    rig.module->setParameter(0, 0.5f);  // RMS
    EXPECT_EQ(rig.module->getParameter(9), 0.4f);
    EXPECT_EQ(rig.module->getParameter(10), 0.0f);
    EXPECT_NE(std::find(observer->indexes.begin(), observer->indexes.end(), 9), observer->indexes.end());
    EXPECT_NE(std::find(observer->indexes.begin(), observer->indexes.end(), 10), observer->indexes.end());

    rig.module->setParameter(0, 0.0f);
    rig.module->setParameter(4, 0.0f);
    rig.render(rux::test::sineSignal(4800, 48000.0, 500.0, 1.0f));
    const float first = dynamicsMeter(*rig.module, "metr");
    EXPECT_LT(first, 0.5f);
    EXPECT_EQ(dynamicsMeter(*rig.module, "metr"), first);
    // A block of silence: the read gives the gain the release reached.
    rig.render(StereoSignal(48000), BlockFlags::InputSilent);
    const float after = dynamicsMeter(*rig.module, "metr");
    EXPECT_GT(after, first);

    const ParameterInfo* row = rig.module->getParameterInfo(3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type->fromText("150", 0.3), 1.0);
    EXPECT_EQ(row->type->fromText("0.5", 0.3), 0.0);
    char text[64];
    row->type->getValueWithUnitText(text, sizeof text, 0.505f);
    EXPECT_STREQ(text, "2.0:1 ");
}

// Saved Punch and Adapt come back from prepare whatever the mode, and the
// module sounds as one whose rows were set after it.
TEST(Compressor, PrepareKeepsTheStoredPunchAndAdapt) {
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(mode);
        EffectRig restored(createCompressor, 48000.0f, 256);
        restored.module->setParameter(0, mode);
        restored.module->setParameter(9, 0.62f);
        restored.module->setParameter(10, 0.38f);
        restored.prepare();
        EXPECT_EQ(restored.module->getParameter(9), 0.62f);
        EXPECT_EQ(restored.module->getParameter(10), 0.38f);

        EffectRig live(createCompressor, 48000.0f, 256);
        live.module->setParameter(0, mode);
        live.prepare();
        live.module->setParameter(9, 0.62f);
        live.module->setParameter(10, 0.38f);
        const StereoSignal in = rux::test::noiseSignal(9600, 0.8f);
        EXPECT_EQ(restored.render(in).left, live.render(in).left);
    }
}

// A change from a deep gain reduction under a high Output to a setting that
// lets go quickly under a low Output: the gain rose with the new Release
// (11 ms) while the Output still glided down (31 ms), so the input came
// through with nearly the old make-up: 2.33 against 0.127 and 0.089 held
// (48 kHz, block 7); 2.81 against 0.450 and 0.047 (block 4096).
TEST(Compressor, ReleaseUnderAFallingOutputStaysWithinTheSettingsHeld) {
    struct Case {
        std::vector<float> from, to;
        int32_t block;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 0.692404f, 0.8865932f, 0.5801569f, 1, 1},
         {1, 0.07327494f, 0.1621448f, 0, 0.1052278f, 0, 0, 0.5083163f, 0.124485f}, 7},
        {{0.4874111f, 0.6328928f, 0.5066072f, 1, 0, 0, 0.6847743f, 1, 1},
         {1, 1, 1, 0.09778131f, 0.511948f, 0, 0, 1, 0}, 4096},
    };
    const auto rows = [](const std::vector<float>& v) {
        std::vector<RowMove> r;
        for (size_t i = 0; i < v.size(); ++i) r.push_back({0, static_cast<int32_t>(i), v[i]});
        return r;
    };
    for (const Case& c : cases) {
        for (float rate : {22050.0f, 48000.0f, 192000.0f}) {
            const RenderPace pace{rate, c.block};
            const auto block = static_cast<size_t>(c.block);
            const size_t at = (static_cast<size_t>(0.06f * rate) + block - 1) / block * block;
            const size_t length = at + std::max(static_cast<size_t>(0.1f * rate), 2 * block);
            const StereoSignal in = rux::test::noiseSignal(length, 0.5f, 5);
            const auto [peak, held] = rux::test::settingChangePeaks(createCompressor, pace, in, rows(c.from), rows(c.to), at);
            EXPECT_LE(peak, 2.0f * held) << pace << ", held " << held;
        }
    }
}

TEST(Dyn3Compressor, HardKneeSlopeAndMakeUp) {
    for (float rate : {44100.0f, 48000.0f}) {
        EffectRig rig(createDyn3Compressor, rate, 512);
        rig.module->setParameter(2, 0.0f);  // Knee 0
        rig.module->setParameter(5, 0.0f);  // make-up about 0 dB
        rig.module->setParameter(3, 0.0f);
        rig.prepare();
        const float T = -9.965784f * 0.8f;
        const float R = 1.0f / (1.0f - 0.99f * 0.75f);
        for (float db : {-40.0f, -30.0f, -20.0f, -6.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz " << db << " dB");
            const float amplitude = std::pow(10.0f, db / 20.0f);
            StereoSignal in(static_cast<size_t>(rate * 0.3f));
            std::fill(in.left.begin(), in.left.end(), amplitude);
            std::fill(in.right.begin(), in.right.end(), -amplitude);
            const StereoSignal out = rig.render(in);
            const float x = std::log2(amplitude);
            const float change = x > T ? (1.0f / R - 1.0f) * (x - T) : 0.0f;
            const float makeUp = Dyn3Compressor::makeUpFor(0.0f);
            const float measured = std::log2(std::fabs(out.left.back()) / amplitude);
            EXPECT_NEAR(measured * 6.0206f, (change + makeUp) * 6.0206f, 0.05f);
        }
    }
}

TEST(Dyn3Compressor, RatioZeroLeavesTheMakeUpShownByOutput) {
    for (auto [v, db] : {std::pair{0.5f, 16.3f}, std::pair{1.0f, 21.1f}}) {
        EffectRig rig(createDyn3Compressor, 48000.0f, 512);
        rig.module->setParameter(1, 0.0f);
        rig.module->setParameter(5, v);
        rig.prepare();
        StereoSignal in(9600);
        std::fill(in.left.begin(), in.left.end(), 0.01f);
        const StereoSignal out = rig.render(in);
        EXPECT_NEAR(20.0f * std::log10(out.left.back() / 0.01f), db, 0.05f);
        char text[64];
        rig.module->getParameterInfo(5)->type->getValueText(text, sizeof text, v);
        EXPECT_NEAR(std::atof(text), db, 0.051f);
    }
}

TEST(Dyn3Compressor, MetersRelaxPerRead) {
    EffectRig rig(createDyn3Compressor, 48000.0f, 512);
    rig.prepare();
    rig.render(rux::test::sineSignal(4800, 48000.0, 200.0, 1.0f));
    const float r1 = dynamicsMeter(*rig.module, "rmtl");
    EXPECT_GT(r1, 0.0f);
    EXPECT_EQ(dynamicsMeter(*rig.module, "rmtr"), r1);
    const float r2 = dynamicsMeter(*rig.module, "rmtl");
    EXPECT_NEAR(r2, 0.9f * r1, 1e-5f);  // 1 - (0.9 H + 0.1) = 0.9 (1 - H)
    const float o1 = dynamicsMeter(*rig.module, "omtl");
    const float o2 = dynamicsMeter(*rig.module, "omtl");
    EXPECT_NEAR((o1 - o2) * 100.0f, 6.0206f, 0.01f);  // halved: 6 dB per read
}

TEST(Maximizer, LatencyLockAndImpulseDelay) {
    EffectRig rig(createMaximizer, 44100.0f, 512);
    rig.prepare();
    // LookAhead 0: delay 8 even in short mode.
    EXPECT_EQ(static_cast<Maximizer*>(rig.module.get())->delay(), 8);
    StereoSignal impulse(64);
    impulse.left[3] = 0.01f;
    StereoSignal out = rig.render(impulse);
    EXPECT_EQ(std::max_element(out.left.begin(), out.left.end()) - out.left.begin(), 3 + 8);

    int32_t size = 0;
    const void* p = rig.module->getData(rux::fourCC("ltcy"), &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(p), 104);
    EXPECT_EQ(rig.module->getParameter(2), 0.35f);
    EXPECT_FALSE(rig.module->setData(rux::fourCC("LAH5"), nullptr, 0));

    EffectRig locked(createMaximizer, 44100.0f, 512);
    locked.prepare();
    EXPECT_TRUE(locked.module->setData(rux::fourCC("LAH5"), nullptr, 0));
    // Past the read crossfade the impulse leaves after the reported delay.
    locked.render(StereoSignal(4096));
    StereoSignal later(512);
    later.left[10] = 0.01f;
    out = locked.render(later);
    EXPECT_EQ(std::max_element(out.left.begin(), out.left.end()) - out.left.begin(), 10 + 104);
}

TEST(Maximizer, HardKneeSettlesAtTheCeilingAndDcHoldsTheGain) {
    for (float lookAhead : {0.0f, 0.5f}) {
        EffectRig rig(createMaximizer, 48000.0f, 512);
        rig.module->setParameter(2, lookAhead);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(48000, 48000.0, 440.0, 0.5f));
        const float ceiling = 0.99f * std::pow(10.0f, 0.75f - 1.0f);
        EXPECT_NEAR(20.0f * std::log10(dynamicsPeak(out.left, 36000) / ceiling), 0.0f, 0.1f) << lookAhead;
    }
    EffectRig dc(createMaximizer, 48000.0f, 512);
    dc.module->setParameter(2, 0.5f);
    dc.prepare();
    StereoSignal in(48000);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    std::fill(in.right.begin(), in.right.end(), 0.5f);
    std::fill(in.left.begin() + 24000, in.left.end(), 0.01f);
    std::fill(in.right.begin() + 24000, in.right.end(), 0.01f);
    const StereoSignal out = dc.render(in);
    // Without a zero crossing the reduction is not released.
    EXPECT_LT(out.left.back(), 0.01f * 2.0f * 10.0f * 0.5f);
}

// LookAhead moved while audio runs, between the short mode and look-ahead
// and within look-ahead: the output never passes the ceiling.
TEST(Maximizer, CeilingHoldsAcrossLookAheadChanges) {
    struct Case {
        float rows;  // every row's value
        bool dc;     // DC 0.5, else full-scale noise
        float from, to;
    };
    const Case cases[] = {{0.0f, true, 0.0f, 0.35f}, {0.0f, true, 0.0f, 1.0f},  {-1.0f, false, 0.0f, 0.35f},
                          {-1.0f, false, 0.0f, 1.0f}, {-1.0f, false, 1.0f, 0.0f}, {-1.0f, false, 0.3f, 1.0f},
                          {-1.0f, false, 1.0f, 0.3f}};
    for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, rows " << c.rows << ", dc " << c.dc << ", LookAhead "
                                            << c.from << " -> " << c.to);
            EffectRig rig(createMaximizer, rate, 64);
            if (c.rows >= 0.0f)
                for (int32_t i = 0; i < 6; ++i) rig.module->setParameter(i, c.rows);
            rig.module->setParameter(2, c.from);
            rig.prepare();
            const auto frames = static_cast<size_t>(rate);
            StereoSignal in = rux::test::noiseSignal(frames, 1.0f);
            if (c.dc) {
                std::fill(in.left.begin(), in.left.end(), 0.5f);
                std::fill(in.right.begin(), in.right.end(), 0.5f);
            }
            const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t at) {
                if (at == frames / 4) rig.module->setParameter(2, c.to);
            });
            const float ceiling = 0.99f * std::pow(10.0f, rig.module->getParameter(1) - 1.0f);
            EXPECT_LE(std::max(dynamicsPeak(out.left), dynamicsPeak(out.right)), ceiling * 1.00001f);
        }
    }
}

TEST(Maximizer, LongBlocksMatchPreparedBlocks) {
    const StereoSignal in = rux::test::noiseSignal(8192, 0.8f);
    EffectRig pieces(createMaximizer, 48000.0f, 512);
    EffectRig whole(createMaximizer, 48000.0f, 512);
    pieces.module->setParameter(2, 0.5f);
    whole.module->setParameter(2, 0.5f);
    pieces.prepare();
    whole.prepare();
    whole.blockSize = 4096;
    const StereoSignal a = pieces.render(in);
    const StereoSignal b = whole.render(in);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Renders the input with the moves (Ceiling at its default) and returns the
// peak over both channels divided by the ceiling, and the lowest sample.
std::pair<float, float> maximizerRun(const RenderPace& pace, const StereoSignal& in, const std::vector<RowMove>& held,
                                     const std::vector<RowMove>& moves) {
    const StereoSignal out = rux::test::renderMovesAtFrames(createMaximizer, pace, in, held, moves);
    const float ceiling = 0.99f * std::pow(10.0f, 0.75f - 1.0f);
    const float peak = std::max(dynamicsPeak(out.left), dynamicsPeak(out.right));
    const float lowest = std::min(*std::min_element(out.left.begin(), out.left.end()),
                                  *std::min_element(out.right.begin(), out.right.end()));
    return {peak / ceiling, lowest};
}

// LookAhead raised from where the detector runs in one-sample segments to
// its top: the ramp of the gain kept the step of the last short segment over
// the whole longer one, so the gain left 0..1 (outputs of 131 x and -134 x
// the input were heard).
TEST(Maximizer, LookAheadRaisedFromOneSampleSegmentsStaysWithinTheCeiling) {
    struct Repro {
        int32_t block;
        bool sine;  // a 1 kHz sine at 0.9, else full-scale noise
        std::vector<RowMove> held;
        RowMove move;
    };
    const Repro repros[] = {{64, true, {{0, 2, 0.116f}}, {7074, 2, 1.0f}},
                            {32, false, {{0, 2, 0.116f}}, {9000, 2, 1.0f}},
                            {7, false, {{0, 5, 0.703f}, {0, 2, 0.116f}}, {4983, 2, 1.0f}}};
    for (const Repro& r : repros) {
        SCOPED_TRACE(testing::Message() << "block " << r.block << (r.sine ? ", sine" : ", noise"));
        const StereoSignal in = r.sine ? rux::test::sineSignal(96000, 48000.0, 1000.0, 0.9f)
                                       : rux::test::noiseSignal(96000, 1.0f);
        const auto [peak, lowest] = maximizerRun({48000.0f, r.block}, in, r.held, {r.move});
        EXPECT_LE(peak, 1.00001f);
    }
}

// Every row jumping at one frame from one seeded setting to the next (each
// row at one of its ends half the time), as preset changes do: no output
// passes the highest ceiling of the settings whose glide has not ended.
TEST(Maximizer, EveryRowAtOnceStaysWithinTheCeilings) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    for (const RenderPace pace : {RenderPace{22050.0f, 1}, RenderPace{44100.0f, 7}, RenderPace{48000.0f, 64},
                                  RenderPace{192000.0f, 1024}}) {
        // The ceiling glides with a time constant of 1/32 s: two settings
        // on it has ended within 1e-5.
        const auto gap = static_cast<size_t>(0.2f * pace.rate);
        rux::platform::Random random(69);
        std::vector<std::vector<RowMove>> settings(40);
        std::vector<float> ceilings;
        std::vector<RowMove> moves;
        for (size_t k = 0; k < settings.size(); ++k) {
            for (int32_t row = 0; row < 6; ++row) {
                float v = random.nextUnit();
                if (random.nextUnit() < 0.5f) v = v < 0.5f ? 0.0f : 1.0f;
                settings[k].push_back({k * gap + k * 101, row, v});
                if (k > 0) moves.push_back(settings[k].back());
            }
            ceilings.push_back(0.99f * std::pow(10.0f, settings[k][1].value - 1.0f));
        }
        const size_t frames = settings.size() * gap;
        for (const StereoSignal& in : {rux::test::sineSignal(frames, pace.rate, 1000.0, 0.9f),
                                       rux::test::noiseSignal(frames, 1.0f, 11)}) {
            const StereoSignal out = rux::test::renderMovesAtFrames(createMaximizer, pace, in, settings[0], moves);
            for (size_t k = 0; k < settings.size(); ++k) {
                SCOPED_TRACE(testing::Message() << pace << ", setting " << k);
                const float ceiling = *std::max_element(ceilings.begin() + static_cast<ptrdiff_t>(k > 2 ? k - 2 : 0),
                                                        ceilings.begin() + static_cast<ptrdiff_t>(k + 1));
                const size_t from = settings[k][0].frame;
                const size_t to = k + 1 < settings.size() ? settings[k + 1][0].frame : frames;
                EXPECT_LE(std::max(dynamicsPeak(out.left, from, to), dynamicsPeak(out.right, from, to)),
                          ceiling * 1.0001f);
            }
        }
    }
}

class MaximizerLookAheadMoves : public testing::TestWithParam<RenderPace> {};

// LookAhead moved from 0.05..0.2 (the short mode, one-sample segments and a
// few samples each) to its top and back, many times at uneven spacings: the
// output never passes the ceiling, and on an input that never goes negative
// (a rectified sine, the same on both channels) no output sample does, so
// the gain never turned negative.
TEST_P(MaximizerLookAheadMoves, OutputStaysWithinTheCeilingAndTheGainPositive) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    const RenderPace pace = GetParam();
    // Each setting lasts past the read crossfade (up to 2,000 samples) and
    // the ring, so that a gain gone astray is heard once both are through.
    const auto gap = static_cast<size_t>(2000 + pace.block + 0.072f * pace.rate);
    const size_t frames = 7 * gap;
    StereoSignal rectified = rux::test::sineSignal(frames, pace.rate, 1000.0, 0.9f);
    for (float& v : rectified.left) v = std::fabs(v);
    rectified.right = rectified.left;
    const StereoSignal inputs[] = {rux::test::sineSignal(frames, pace.rate, 1000.0, 0.9f),
                                   rux::test::noiseSignal(frames, 1.0f, 5), rectified};
    const float starts[] = {0.05f, 0.1f, 0.116f, 0.13f, 0.15f, 0.2f};
    for (size_t s = 0; s < std::size(inputs); ++s) {
        for (size_t k = 0; k < std::size(starts); ++k) {
            SCOPED_TRACE(testing::Message() << "input " << s << ", LookAhead " << starts[k]);
            std::vector<RowMove> moves;
            for (size_t m = 0; (m + 1) * gap < frames; ++m)
                moves.push_back({m * gap + (m * 173 + k * 59 + s * 31) % 211, 2, m % 2 == 0 ? 1.0f : starts[k]});
            const auto [peak, lowest] = maximizerRun(pace, inputs[s], {{0, 2, starts[k]}}, moves);
            EXPECT_LE(peak, 1.00001f);
            if (s == 2) {
                EXPECT_GE(lowest, -1e-5f);
            }
        }
    }
}

std::vector<RenderPace> maximizerPaces() {
    std::vector<RenderPace> all;
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 192000.0f})
        for (int32_t block : {1, 7, 32, 64, 1024}) all.push_back({rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Blocks, MaximizerLookAheadMoves, testing::ValuesIn(maximizerPaces()));

TEST(SafetyLimiter, OutputStaysWithinFullScale) {
    for (float attack : {0.0f, 0.3f, 0.7f, 1.0f}) {
        for (float release : {0.0f, 0.5f, 1.0f}) {
            EffectRig rig(createSafetyLimiter, 48000.0f, 256);
            rig.module->setParameter(0, attack);
            rig.module->setParameter(1, release);
            rig.prepare();
            StereoSignal in = rux::test::noiseSignal(9600, 4.0f, 5);
            const StereoSignal out = rig.render(in);
            EXPECT_LE(std::max(dynamicsPeak(out.left), dynamicsPeak(out.right)), 1.0f) << attack << " " << release;
        }
    }
    // A constant 1.99 at Release 1 ms: the release stops at the frame's level.
    EffectRig rig(createSafetyLimiter, 48000.0f, 256);
    rig.module->setParameter(1, 0.0f);
    rig.prepare();
    StereoSignal in(2048);
    std::fill(in.left.begin(), in.left.end(), 1.99f);
    const StereoSignal out = rig.render(in);
    EXPECT_LE(dynamicsPeak(out.left), 1.0f);
    EXPECT_NEAR(out.left.back(), 0.995f, 1e-5f);
}

TEST(SafetyLimiter, QuietBlocksPassAndPeaksDipAhead) {
    EffectRig rig(createSafetyLimiter, 48000.0f, 512);
    rig.prepare();
    const StereoSignal quiet = rux::test::noiseSignal(1024, 0.98f);
    rig.render(quiet);  // the envelope comes to rest
    StereoSignal out = rig.render(quiet);
    EXPECT_EQ(out.left, quiet.left);
    EXPECT_EQ(out.right, quiet.right);

    // Attack 0.1 s: the dip starts well before a single full-scale sample.
    rig.module->setParameter(0, 0.8f);
    StereoSignal in(512);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    in.left[256] = 1.0f;
    out = rig.render(in);
    EXPECT_EQ(out.left[150], 0.5f);
    EXPECT_LT(out.left[230], 0.5f);
    EXPECT_LT(out.left[256], 1.0f);
    EXPECT_GT(out.left[511], out.left[300]);  // recovering after it
}

TEST(Gate, RangeHoldAttackListenAndState) {
    const float rate = 48000.0f;
    {
        EffectRig rig(createGate, rate, 256);
        rig.module->setParameter(4, 0.5f);  // Range 0
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(4096, 0.5f);
        const StereoSignal out = rig.render(in);
        EXPECT_EQ(out.left, in.left);
    }
    {
        EffectRig rig(createGate, rate, 256);
        rig.module->setParameter(4, 0.0f);  // Range -100 %: ducks
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(4800, rate, 1000.0, 0.5f));
        EXPECT_LT(dynamicsPeak(out.left, 2400), 1e-6f);
    }
    // A short burst keeps the gate open for the full hold after its last crossing.
    EffectRig rig(createGate, rate, 256);
    rig.prepare();
    StereoSignal in(24000);
    for (size_t i = 0; i < 24000; ++i) in.left[i] = i < 480 ? 0.5f : 0.001f;
    const StereoSignal out = rig.render(in);
    EXPECT_EQ(out.left[0], 0.5f);  // minimum attack: open within the sample
    const size_t hold = static_cast<size_t>(0.1f * rate);
    EXPECT_NEAR(out.left[479 + hold - 10] / in.left[479 + hold - 10], 1.0f, 1e-4f);
    EXPECT_LT(out.left[479 + hold + 4800] / in.left[479 + hold + 4800], 0.01f);

    int32_t size = 0;
    rig.render(rux::test::sineSignal(256, rate, 100.0, 0.5f));
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module->getData(9, &size)), 2);
    rig.render(StereoSignal(256));
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module->getData(9, &size)), 1);
    // Silent input past the tail closes the gate without processing.
    rig.module->setParameter(2, 0.5f);
    rig.render(rux::test::sineSignal(256, rate, 100.0, 0.5f));
    StereoSignal sentinel(256);
    std::fill(sentinel.left.begin(), sentinel.left.end(), 7.0f);
    StereoSignal silentOut = sentinel;
    std::vector<uint32_t> flags;
    rig.render(StereoSignal(256 * 200), BlockFlags::InputSilent);
    rig.renderInto(StereoSignal(256), silentOut, BlockFlags::InputSilent, &flags);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    EXPECT_EQ(silentOut.left, sentinel.left);
    EXPECT_LT(static_cast<Gate*>(rig.module.get())->gain(), 1e-6f);

    // Listen: the key of each channel, not gated.
    EffectRig listen(createGate, rate, 256);
    listen.module->setParameter(7, 1.0f);
    listen.prepare();
    const StereoSignal tone = rux::test::sineSignal(9600, rate, 1000.0, 0.001f);
    const StereoSignal keyed = listen.render(tone);
    EXPECT_NEAR(dynamicsRms(keyed.left, 4800) / dynamicsRms(tone.left, 4800), 1.0f, 0.05f);
    EXPECT_NE(keyed.left, tone.left);
}

// A high key low-pass at a low rate: the key stays finite in Listen, and in
// In a -10 dB signal above the threshold opens the gate.
TEST(Gate, HighKeyLowPassAtLowRatesStaysStable) {
    for (float rate : {22050.0f, 32000.0f, 44100.0f}) {
        for (float lowpass : {0.95f, 0.99f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Lowpass " << lowpass);
            EffectRig listen(createGate, rate, 64);
            listen.module->setParameter(6, lowpass);
            listen.module->setParameter(7, 1.0f);  // Listen
            listen.prepare();
            const StereoSignal key = listen.render(rux::test::noiseSignal(22050, 1.0f));
            const float peak = dynamicsPeak(key.left);
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 4.0f);

            EffectRig gated(createGate, rate, 64);
            gated.module->setParameter(6, lowpass);
            gated.module->setParameter(7, 0.5f);  // In
            gated.prepare();
            const float level = std::pow(10.0f, -0.5f);
            const StereoSignal out = gated.render(rux::test::noiseSignal(22050, level));
            EXPECT_GT(dynamicsRms(out.left, 11025), 0.5f * level / std::sqrt(3.0f));
        }
    }
}

class GateKeyMoves : public testing::TestWithParam<RenderPace> {};

// Listening to the key with its high-pass at the top, the key out, the
// high-pass moved to the bottom, and the key listened to again: what is heard
// then is the key of the new high-pass, as when the settings are held (the
// filter's states no longer carry over a cutoff that moved while it did not
// run). Once the new high-pass has settled the key is the held one.
TEST_P(GateKeyMoves, AHighPassMovedWhileTheKeyIsOutIsHeardAsSet) {
    const RenderPace pace = GetParam();
    const auto frames = static_cast<size_t>(pace.rate);
    const StereoSignal in = rux::test::noiseSignal(frames, 1.0f, 3);
    // Full-scale noise; Listen, Highpass at the top, then Out, Highpass to
    // the bottom, Listen.
    const StereoSignal moved = renderMoves(createGate, pace, in, {{0, 7, 1.0f}, {0, 5, 1.0f}},
                                           {{15360, 7, 0.0f}, {17408, 5, 0.0f}, {19456, 7, 1.0f}});
    const StereoSignal top = renderMoves(createGate, pace, in, {{0, 7, 1.0f}, {0, 5, 1.0f}}, {});
    const StereoSignal bottom = renderMoves(createGate, pace, in, {{0, 7, 1.0f}, {0, 5, 0.0f}}, {});
    const float held = std::max({dynamicsPeak(top.left), dynamicsPeak(top.right), dynamicsPeak(bottom.left),
                                 dynamicsPeak(bottom.right), 1.0f});  // 1: the key out passes the noise
    EXPECT_LE(std::max(dynamicsPeak(moved.left), dynamicsPeak(moved.right)), 1.5f * held);  // 3.5 dB
    const size_t window = frames * 3 / 4;
    EXPECT_NEAR(dynamicsRms(moved.left, window) / dynamicsRms(bottom.left, window), 1.0f, 0.05f);
    EXPECT_NEAR(dynamicsRms(moved.right, window) / dynamicsRms(bottom.right, window), 1.0f, 0.05f);
}

std::vector<RenderPace> gatePaces() {
    std::vector<RenderPace> all;
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (int32_t block : {1, 7, 10, 64, 256, 1024}) all.push_back({rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Blocks, GateKeyMoves, testing::ValuesIn(gatePaces()));

} // namespace
