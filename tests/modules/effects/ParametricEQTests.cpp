// The eight-stage parametric equalisers, stereo (ParametricEQ) and
// five-channel (SurroundParametricEQ): responses against the bands' display
// response and scipy, identity, section types and slopes, curve data,
// meters and the five-channel block handling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "modules/effects/ParametricEQ.h"
#include "modules/effects/SurroundParametricEQ.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::MultiSignal;
using rux::test::StereoSignal;

using Settings = std::vector<std::pair<int32_t, float>>;

struct Module {
    const char* name;
    EffectRig::CreateFunction create;
};
const Module kModules[] = {{"ParametricEQ", createParametricEQ},
                           {"SurroundParametricEQ", createSurroundParametricEQ}};

const EqBand& designed(zpDSP* m, int32_t stage) {
    if (auto* p = dynamic_cast<ParametricEQ*>(m)) return p->stage(stage).designed();
    return dynamic_cast<SurroundParametricEQ*>(m)->band(stage).designed();
}

std::unique_ptr<EffectRig> preparedRig(const Module& m, float rate, const Settings& settings, int32_t block = 1024) {
    auto rig = std::make_unique<EffectRig>(m.create, rate, block);
    for (auto [index, value] : settings) rig->module->setParameter(index, value);
    rig->prepare();
    return rig;
}

// Channel 0's response to a unit impulse (channel 1 of the stereo module too).
std::vector<float> impulseResponse(EffectRig& rig, size_t n) {
    MultiSignal in(dynamic_cast<SurroundParametricEQ*>(rig.module.get()) ? 5 : 2, n);
    in[0][0] = 1.0f;
    return rig.renderChannels(in)[0];
}

double dftDb(const std::vector<float>& h, double hz, double rate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
        re += h[i] * std::cos(w * static_cast<double>(i));
        im -= h[i] * std::sin(w * static_cast<double>(i));
    }
    return 10.0 * std::log10(re * re + im * im);
}

std::vector<double> logFrequencies(double from, double to, int n) {
    std::vector<double> f;
    for (int i = 0; i < n; ++i) f.push_back(from * std::pow(to / from, i / (n - 1.0)));
    return f;
}

struct ResponseCase {
    const char* name;
    Settings settings;
};

const ResponseCase kResponseCases[] = {
    {"low cut 6 dB", {{0, 0.4f}, {1, 0.0f}, {2, 1.0f}}},
    {"low cut 12 dB", {{0, 0.4f}, {1, 0.4f}, {2, 1.0f}}},
    {"low cut 18 dB", {{0, 0.4f}, {1, 0.7f}, {2, 1.0f}}},
    {"low cut 24 dB", {{0, 0.4f}, {1, 1.0f}, {2, 1.0f}}},
    {"high cut 6 dB", {{21, 0.6f}, {22, 0.0f}, {23, 1.0f}}},
    {"high cut 12 dB", {{21, 0.6f}, {22, 0.4f}, {23, 1.0f}}},
    {"high cut 18 dB", {{21, 0.6f}, {22, 0.7f}, {23, 1.0f}}},
    {"high cut 24 dB", {{21, 0.6f}, {22, 1.0f}, {23, 1.0f}}},
    {"low shelf +9 dB", {{4, 0.875f}}},
    {"low bell -12 dB", {{6, 1.0f}, {4, 0.1667f}, {5, 0.7f}}},
    {"high shelf -9 dB", {{17, 0.125f}, {18, 0.2f}}},
    {"high bell +15 dB", {{19, 1.0f}, {17, 0.9167f}, {16, 0.3f}}},
    {"low mid bell", {{9, 0.8f}, {10, 0.6f}}},
    {"high mid bell", {{13, 0.2f}, {14, 0.1f}}},
};

// The display response of a band set up at rate r is the response of the
// same band run at 2 r up to 96 kHz, so the modules run at twice the rate
// of the designs they are compared with.
TEST(ParametricEQs, ImpulseResponseMatchesTheBandsDisplayResponse) {
    struct Rates {
        float run, display;
    };
    for (const Module& m : kModules) {
        for (const ResponseCase& c : kResponseCases) {
            for (Rates r : {Rates{64000.0f, 32000.0f}, Rates{96000.0f, 48000.0f}}) {
                SCOPED_TRACE(std::string(m.name) + ", " + c.name + ", " + std::to_string(r.run));
                auto run = preparedRig(m, r.run, c.settings);
                auto display = preparedRig(m, r.display, c.settings);
                const std::vector<float> h = impulseResponse(*run, 1 << 14);
                const std::vector<double> hz = logFrequencies(20.0, 0.45 * r.run, 30);
                std::vector<float> x, product(hz.size(), 1.0f), mag(hz.size());
                for (double f : hz) x.push_back(static_cast<float>(f / (r.display / 2.0)));
                int active = 0;
                for (int32_t s = 0; s < 8; ++s) {
                    const EqBand& band = designed(display->module.get(), s);
                    if (!band.targetActive) continue;
                    ++active;
                    band.magnitudeResponse(x.data(), mag.data(), static_cast<int>(hz.size()) - 1);
                    for (size_t i = 0; i < hz.size(); ++i) product[i] *= mag[i];
                }
                EXPECT_GE(active, 1);
                for (size_t i = 0; i < hz.size(); ++i) {
                    const double measured = dftDb(h, hz[i], r.run);
                    if (measured < -30.0) continue;  // deep stop bands are beyond the float display's reach
                    EXPECT_NEAR(measured, 20.0 * std::log10(product[i]), 0.1) << "at " << hz[i] << " Hz";
                }
            }
        }
    }
}

// Every band type through the five-channel band block, measured from its
// impulse and compared with scipy's freqz of the designed coefficients.
TEST(ParametricEQs, EveryBandTypeAgreesWithScipyFreqz) {
    const float rate = 48000.0f;
    char path[] = "/tmp/rux_eq_freqzXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    ASSERT_NE(file, nullptr);
    const std::vector<double> hz = logFrequencies(20.0, 0.45 * rate, 30);
    for (int type = 0; type <= 6; ++type) {
        SurroundEqBand band;
        band.init(rate);
        band.setGlideMode(false);
        band.design(1500.0f / (rate / 2), 0.7f, type == 6 ? -9.0f : 9.0f, type, true);
        std::vector<float> h(1 << 14, 0.0f);
        h[0] = 1.0f;
        float* p[5] = {h.data()};
        band.processChannels(p, static_cast<int32_t>(h.size()));
        const EqCoefficients& c = band.designed().target;
        std::fprintf(file, "%.9g %.9g %.9g %.9g %.9g %.9g", rate, c.b0, c.b1, c.b2, c.a1, c.a2);
        for (double f : hz) std::fprintf(file, " %.9g %.9g", f, dftDb(h, f, rate));
        std::fprintf(file, "\n");
    }
    std::fclose(file);
    const std::string command =
        std::string("/usr/bin/python3 ") + RUX_SOURCE_DIR + "/tests/modules/effects/eq_freqz_check.py " + path;
    const int status = std::system(command.c_str());
    std::remove(path);
    EXPECT_EQ(status, 0);
}

TEST(ParametricEQs, EverySectionOutIsIdentity) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        auto rig = preparedRig(m, 48000.0f, {{2, 0}, {7, 0}, {11, 0}, {15, 0}, {20, 0}, {23, 0}, {4, 1}, {9, 0}});
        MultiSignal in = rux::test::multiNoise(5, 4096, 0.5f);
        const MultiSignal out = rig->renderChannels(in);
        for (int c = 0; c < 2; ++c) EXPECT_EQ(out[c], in[c]);
    }
}

TEST(ParametricEQs, ShelfToBellKeepsTheValuesAndChangesTheRanges) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        auto rig = preparedRig(m, 48000.0f, {{4, 0.75f}});
        auto other = preparedRig(m, 48000.0f, {});
        zpDSP* eq = rig->module.get();
        EXPECT_NEAR(designed(eq, 2).gainDb, 6.0f, 1e-4f);
        EXPECT_NEAR(designed(eq, 2).bandwidth, 1.0f, 0.01f);
        EXPECT_EQ(designed(eq, 2).type, 5);
        eq->setParameter(6, 1.0f);
        EXPECT_NEAR(designed(eq, 2).gainDb, 9.0f, 1e-4f);
        EXPECT_NEAR(1.0f / designed(eq, 2).bandwidth, 2.5f, 0.02f);
        EXPECT_EQ(designed(eq, 2).type, 4);
        EXPECT_EQ(eq->getParameterInfo(4)->type, &zpTypes::ParametricEQ::bellGain);
        EXPECT_EQ(eq->getParameterInfo(5)->type, &zpTypes::ParametricEQ::bellQ);
        EXPECT_EQ(other->module->getParameterInfo(4)->type, &zpTypes::ParametricEQ::shelfGain);
        // The high section follows its own type only.
        EXPECT_EQ(eq->getParameterInfo(17)->type, &zpTypes::ParametricEQ::shelfGain);
    }
}

TEST(ParametricEQs, CutSlopesEnableTheirStages) {
    struct Case {
        float slope, in;
        bool a, b;
    };
    const Case cases[] = {{0.0f, 1.0f, true, false}, {0.4f, 1.0f, true, false}, {0.7f, 1.0f, true, true},
                          {1.0f, 1.0f, true, true},  {1.0f, 0.0f, false, false}};
    for (const Module& m : kModules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " slope " + std::to_string(c.slope));
            auto rig = preparedRig(m, 48000.0f, {{1, c.slope}, {2, c.in}, {22, c.slope}, {23, c.in}});
            EXPECT_EQ(designed(rig->module.get(), 0).targetActive != 0, c.a);
            EXPECT_EQ(designed(rig->module.get(), 1).targetActive != 0, c.b);
            EXPECT_EQ(designed(rig->module.get(), 6).targetActive != 0, c.a);
            EXPECT_EQ(designed(rig->module.get(), 7).targetActive != 0, c.b);
        }
    }
}

// The curve reports every value it writes: 512 points are 2048 bytes, and a
// count below 11 still yields 11 values.
TEST(ParametricEQs, CurvePointCountAndCurveSize) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        auto rig = preparedRig(m, 48000.0f, {{9, 1.0f}});
        zpDSP* eq = rig->module.get();
        int32_t size = 0;
        for (int32_t bad : {0, 513, -1}) EXPECT_FALSE(eq->setData(26, &bad, 4));
        const int16_t shortValue = 5;
        EXPECT_FALSE(eq->setData(26, &shortValue, 2));
        EXPECT_FALSE(eq->setData(26, nullptr, 4));
        EXPECT_EQ(*static_cast<const int32_t*>(eq->getData(26, &size)), 512);
        EXPECT_EQ(size, 4);
        const auto* curve = static_cast<const float*>(eq->getData(27, &size));
        ASSERT_NE(curve, nullptr);
        EXPECT_EQ(size, 2048);
        EXPECT_NEAR(*std::max_element(curve, curve + 512), 18.0f, 0.1f);
        const int32_t five = 5;
        EXPECT_TRUE(eq->setData(26, &five, 4));
        eq->getData(27, &size);
        EXPECT_EQ(size, 44);
        EXPECT_EQ(eq->getData(99, &size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST(ParametricEQs, RampsFinishOnSilentInputAfterTheTail) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        auto rig = preparedRig(m, 48000.0f, {}, 256);
        const bool surround = std::string(m.name) == "SurroundParametricEQ";
        MultiSignal silence(surround ? 5 : 2, 48000);
        std::vector<uint32_t> flags;
        rig->renderChannels(silence, BlockFlags::InputSilent, &flags);
        EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
        rig->module->setParameter(24, 1.0f);  // +20 dB
        rig->module->setParameter(9, 0.9f);
        flags.clear();
        rig->renderChannels(silence, BlockFlags::InputSilent, &flags);
        // A few blocks run until the ramps are over, then the output is silent again.
        int processed = 0;
        for (uint32_t f : flags) processed += (f & BlockFlags::OutputSilent) ? 0 : 1;
        EXPECT_GE(processed, 4);
        EXPECT_LE(processed, 12);
        EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
        if (surround) {
            EXPECT_EQ(flags[1] & 0x300000u, 0x300000u);
        }
        const EqGainBlock& gain = surround ? static_cast<SurroundParametricEQ*>(rig->module.get())->outputGain()
                                           : static_cast<ParametricEQ*>(rig->module.get())->outputGain();
        EXPECT_NEAR(gain.currentGain(), 10.0f, 1e-4f);
    }
}

TEST(SurroundParametricEQ, FiltersFiveChannelsAlikeAndSkipsAbsentOnes) {
    const Module m = kModules[1];
    auto rig = preparedRig(m, 48000.0f, {{9, 0.9f}, {17, 0.1f}}, 512);
    MultiSignal in(5, 8192);
    const MultiSignal noise = rux::test::multiNoise(1, 8192, 0.5f);
    for (int c = 0; c < 5; ++c) in[c] = noise[0];
    in.present[1] = false;
    in.present[3] = false;
    const MultiSignal out = rig->renderChannels(in, 0x300000, nullptr, true);
    EXPECT_NE(out[0], in[0]);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(out[4], out[0]);
    EXPECT_EQ(out[1], in[1]);
}

TEST(ParametricEQ, MetersHoldPeaksAndHalveOnEachRead) {
    auto rig = preparedRig(kModules[0], 48000.0f, {});
    zpDSP* eq = rig->module.get();
    const int32_t left = ('o' << 24) | ('m' << 16) | ('t' << 8) | 'l';
    const int32_t right = ('o' << 24) | ('m' << 16) | ('t' << 8) | 'r';
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const float*>(eq->getData(left, &size)), 0.0f);  // starts metering
    EXPECT_EQ(size, 4);
    StereoSignal in(1024);
    in.left[100] = 1.0f;
    rig->render(in);
    EXPECT_NEAR(*static_cast<const float*>(eq->getData(left, &size)), 0.860f, 0.001f);
    EXPECT_NEAR(*static_cast<const float*>(eq->getData(left, &size)), 0.860f - 0.0602f, 0.001f);
    EXPECT_EQ(*static_cast<const float*>(eq->getData(right, &size)), 0.0f);
    // Outside a patch there is no shadow curve.
    EXPECT_EQ(eq->getData(28, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Inside a patch, data 28 builds a shadow equaliser from the values the
// patch holds for the part; here they are the module's own, so both curves
// agree. Outside a patch there is no shadow.
TEST(ParametricEQ, ShadowCurveFollowsThePatch) {
    struct Owner : zpDSP {
        Owner() : zpDSP(nullptr, nullptr) {}
    } owner;
    zpStreamInfo info;
    const float rate = 48000.0f;
    const int32_t block = 256;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    content store;
    VyVoiceManager voices;
    VyStreamManager streams;
    streams.configure(block, 2, 2);
    auto* patch = new VyPatch(&owner, &info, &store, &voices, &streams);
    patch->prepare(&info);
    auto* eq = static_cast<ParametricEQ*>(createParametricEQ(patch, &info));
    auto* record = new PartRecord;
    record->module = eq;
    record->typeName = "ParametricEQ";
    record->kind = 4;
    record->buildParameterEntries();
    ASSERT_TRUE(patch->insertPartRecord(0, record));
    patch->takePublishedChain();
    ASSERT_EQ(patch->findPartIndex(eq), 0);

    ASSERT_TRUE(patch->setPartParameter(record, 9, 0.9));
    int32_t size = 0;
    const auto* own = static_cast<const float*>(eq->getData(27, &size));
    const std::vector<float> ownCurve(own, own + size / 4);
    const auto* shadow = static_cast<const float*>(eq->getData(28, &size));
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(size, 2048);
    EXPECT_EQ(std::vector<float>(shadow, shadow + 512), ownCurve);
    ASSERT_TRUE(patch->setPartParameter(record, 13, 0.1));  // passed on to the shadow
    own = static_cast<const float*>(eq->getData(27, &size));
    shadow = static_cast<const float*>(eq->getData(28, &size));
    EXPECT_NEAR(*std::min_element(shadow, shadow + 512), *std::min_element(own, own + 512), 1e-4f);
    EXPECT_LT(*std::min_element(shadow, shadow + 512), -10.0f);
    patch->release();
}

} // namespace

namespace {

using rux::test::RenderPace;
using rux::test::RowMove;

double stereoPeak(const StereoSignal& s, size_t from = 0) {
    const std::span<const float> l(s.left), r(s.right);
    return std::max(rux::test::peakMagnitude(l.subspan(from)), rux::test::peakMagnitude(r.subspan(from)));
}

// The settings held from prepare: `held` with `moves` applied.
std::vector<RowMove> heldAfter(std::vector<RowMove> held, const std::vector<RowMove>& moves) {
    for (const RowMove& m : moves) held.push_back(m);
    return held;
}

// The frame after which |out| stays below level (from `from` on).
size_t settledBelow(const std::vector<float>& out, size_t from, float level) {
    size_t last = from;
    for (size_t i = from; i < out.size(); ++i)
        if (std::fabs(out[i]) >= level) last = i + 1;
    return last;
}

} // namespace

// A preset's rows arriving in turn (a High Cut Type set, the High Cut Freq
// pulled down, the Output raised, each a few milliseconds after the other)
// sound no louder on the way than the louder of the two settings held.
TEST(ParametricEQs, RowsArrivingInTurnStayWithinTheTwoSettings) {
    const std::vector<RowMove> held = {
        {0, 0, 0.5003191f}, {0, 1, 0.4268117f}, {0, 2, 1.0f},  {0, 3, 0.0f},        {0, 4, 1.0f},
        {0, 5, 0.0f},       {0, 6, 1.0f},       {0, 7, 0.0f},  {0, 8, 1.0f},        {0, 9, 0.7855713f},
        {0, 10, 0.0f},      {0, 11, 0.05130601f}, {0, 12, 1.0f}, {0, 13, 0.8166481f}, {0, 14, 0.0f},
        {0, 15, 1.0f},      {0, 16, 1.0f},      {0, 17, 1.0f}, {0, 18, 0.0f},       {0, 19, 1.0f},
        {0, 20, 0.7898461f}, {0, 21, 1.0f},     {0, 22, 0.41f}, {0, 23, 1.0f},      {0, 24, 0.1607147f}};
    const std::vector<std::vector<RowMove>> cases = {
        {{21920, 22, 0.347f}, {22920, 21, 0.0f}, {23880, 24, 1.0f}},  // a Type set to the step in force
        {{21920, 22, 1.0f}, {22920, 21, 0.0f}, {23880, 24, 1.0f}},    // 12 dB -> 24 dB first
        {{21920, 22, 0.0f}, {22400, 22, 1.0f}, {22920, 21, 0.0f}, {23880, 24, 1.0f}},  // two Type sets
    };
    const RenderPace pace{192000.0f, 1};
    const StereoSignal noise = rux::test::noiseSignal(96000, 1.0f, 3);
    for (const Module& m : kModules) {
        for (const auto& moves : cases) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << moves.size() << " moves, type " << moves[0].value);
            const double before = stereoPeak(renderMoves(m.create, pace, noise, held, {}), 1000);
            const double after = stereoPeak(renderMoves(m.create, pace, noise, heldAfter(held, moves), {}), 1000);
            const double moved = stereoPeak(renderMoves(m.create, pace, noise, held, moves), 1000);
            EXPECT_LE(moved, 1.122 * std::max(before, after)) << before << " / " << after;  // within 1 dB
        }
    }
}

// A Type set, to the step in force or to another slope, does not hold off a
// High Cut Freq move that follows 5 ms later: a 10 kHz sine falls under
// High Cut 20 kHz -> 1 kHz as soon as with the move alone.
TEST(ParametricEQs, ATypeSetDoesNotHoldOffTheFreqMoveAfterIt) {
    constexpr float kOneKilohertz = 0.41444f;  // High Cut Freq, 120..20000 Hz
    // The slack: a change of the first stage's order (6 dB -> 12 dB) blends
    // the two orders over a ramp of its own, which the move does not wait for.
    struct Case {
        float slope, typeSet;
        double slackMs;
    };
    const Case cases[] = {{0.4f, 0.347f, 1.0}, {0.4f, 1.0f, 1.0}, {0.0f, 0.4f, 4.0}};
    for (const Module& m : kModules) {
        for (float rate : {48000.0f, 192000.0f}) {
            const RenderPace pace{rate, 32};
            const auto move = static_cast<size_t>(rate / 10);
            const auto typeAt = move - static_cast<size_t>(rate / 200);
            const StereoSignal sine = rux::test::sineSignal(static_cast<size_t>(rate / 5), rate, 10000.0, 0.5f);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << m.name << ", " << rate << " Hz, slope " << c.slope << " -> " << c.typeSet);
                const std::vector<RowMove> held = {{0, 21, 1.0f}, {0, 22, c.slope}, {0, 23, 1.0f}};
                // The move alone, from the new slope held.
                const StereoSignal alone = renderMoves(m.create, pace, sine, heldAfter(held, {{0, 22, c.typeSet}}),
                                                       {{move, 21, kOneKilohertz}});
                const StereoSignal after =
                    renderMoves(m.create, pace, sine, held, {{typeAt, 22, c.typeSet}, {move, 21, kOneKilohertz}});
                const auto msFrom = [&](const StereoSignal& s) {
                    return 1000.0 * static_cast<double>(settledBelow(s.left, move, 0.05f) - move) / rate;
                };
                const double aloneMs = msFrom(alone), afterMs = msFrom(after);
                EXPECT_LT(aloneMs, 12.0);
                EXPECT_LE(afterMs, aloneMs + c.slackMs);
            }
        }
    }
}

// A row set to the value in force (or to another value of the same step)
// changes nothing: the move of its section that follows sounds exactly as
// without it.
TEST(ParametricEQs, ARowSetToTheValueInForceChangesNothing) {
    const Settings held = {{2, 1.0f},  {0, 0.3f},  {4, 0.7f},  {9, 0.3f},  {13, 0.7f},
                           {17, 0.3f}, {23, 1.0f}, {21, 0.8f}, {24, 0.6f}};
    // Each row's section and the frequency row (or the output) moved after it.
    const int32_t movedRow[25] = {0, 0, 0, 3, 3, 3, 3, 3, 8, 8, 8, 8, 12,
                                  12, 12, 12, 16, 16, 16, 16, 16, 21, 21, 21, 24};
    constexpr float kRate = 48000.0f;
    const StereoSignal noise = rux::test::noiseSignal(4800, 0.5f, 5);
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        auto render = [&](const std::vector<RowMove>& moves) {
            std::vector<RowMove> rows;
            for (auto [row, value] : held) rows.push_back({0, row, value});
            return renderMoves(m.create, {kRate, 64}, noise, rows, moves);
        };
        EffectRig probe(m.create, kRate, 64);
        for (auto [row, value] : held) probe.module->setParameter(row, value);
        const size_t at = 1200, moveAt = 1440;  // 5 ms later
        const float movedTo = 0.45f;
        // Rows of steps, each with another value of the step in force.
        const Settings sameStep = {{1, 0.347f}, {2, 0.8f}, {6, 0.3f},  {7, 0.9f},  {11, 0.6f},
                                   {15, 0.55f}, {19, 0.2f}, {20, 0.7f}, {22, 0.347f}, {23, 0.75f}};
        std::vector<std::pair<int32_t, float>> sets;
        for (int32_t row = 0; row < 25; ++row) sets.push_back({row, probe.module->getParameter(row)});
        for (auto s : sameStep) sets.push_back(s);
        for (auto [row, value] : sets) {
            SCOPED_TRACE(testing::Message() << "row " << row << " = " << value);
            const StereoSignal plain = render({{moveAt, movedRow[row], movedTo}});
            const StereoSignal set = render({{at, row, value}, {moveAt, movedRow[row], movedTo}});
            EXPECT_EQ(set.left, plain.left);
            EXPECT_EQ(set.right, plain.right);
        }
    }
}

// A preset change at one frame from a High Cut at its floor with the Output
// at +20 dB to the High Cut out with the Output at -20 dB: the Output falls
// in dB as the cut opens, so the middle of the change is no louder than the
// 997 Hz sine itself (it reached 2.2 from a 0.5 sine, against 0.0105 and
// 0.0226 held, while the Output fell straight between its two factors).
TEST(ParametricEQ, OutputFallingAsTheHighCutOpensPassesNoLoudMiddle) {
    const float a[kParametricEqRows] = {0, 1, 0.8923002f, 1, 1, 0.1247597f, 1, 0, 0, 0, 1, 1, 0,
                                        0.7443159f, 1, 1, 1, 0.3424482f, 1, 0, 1, 0, 1, 0.9030427f, 1};
    const float b[kParametricEqRows] = {0.6805627f, 1, 1, 1, 0, 0, 0.1698965f, 0, 1, 0.4530168f, 0.01538133f,
                                        0, 0.9954222f, 0.3748894f, 0.9113438f, 0.754326f, 0.8090152f, 0,
                                        0.2404859f, 0.1005585f, 0.5829645f, 1, 0, 0, 0};
    const RenderPace pace{48000.0f, 64};
    constexpr size_t kChange = 2880;
    const StereoSignal sine = rux::test::sineSignal(9600, 48000.0f, 997.0, 0.5f, 0.5);
    std::vector<RowMove> heldA, heldB, moves;
    for (int32_t row = 0; row < kParametricEqRows; ++row) {
        heldA.push_back({0, row, a[row]});
        heldB.push_back({0, row, b[row]});
        moves.push_back({kChange, row, b[row]});
    }
    const double levelA = stereoPeak(renderMoves(createParametricEQ, pace, sine, heldA, {}), kChange);
    const double levelB = stereoPeak(renderMoves(createParametricEQ, pace, sine, heldB, {}), kChange);
    const double moved = stereoPeak(renderMoves(createParametricEQ, pace, sine, heldA, moves), kChange);
    EXPECT_LT(std::max(levelA, levelB), 0.05);
    EXPECT_LE(moved, 0.5 * 1.122) << levelA << " / " << levelB;  // within 1 dB of the sine
}

namespace {

using rux::test::RenderPace;
using rux::test::RowMove;

// The peaks of a 997 Hz sine at half scale from `at` on: moved from a to b
// at frame `at` (all of b's rows at once), and the louder of a and b held.
rux::test::ChangePeaks changePeaks(EffectRig::CreateFunction create, const RenderPace& pace,
                                   const std::vector<RowMove>& a, const std::vector<RowMove>& b, size_t at) {
    const StereoSignal sine = rux::test::sineSignal(at + static_cast<size_t>(pace.rate / 10), pace.rate, 997.0, 0.5f, 0.5);
    return rux::test::settingChangePeaks(create, pace, sine, a, b, at);
}

std::vector<RowMove> rowsOf(const float (&values)[kParametricEqRows]) {
    std::vector<RowMove> rows;
    for (int32_t row = 0; row < kParametricEqRows; ++row) rows.push_back({0, row, values[row]});
    return rows;
}

} // namespace

// A preset change at one frame: the Low Mid and High Mid bells go from their
// top Freq to their floor while their Gains rise, with the Output at +20 dB,
// and the High Cut is switched in at its floor. The cut closes and the bells
// glide at their lower gains before they rise, so the way is no louder than
// the louder setting (the bells crossing the 997 Hz sine at their new gains
// with the cut still open reached 23.7 against 4.91 and 0.737 held).
TEST(ParametricEQs, BellsGlidingAcrossTheInputWaitForTheHighCutToClose) {
    const float a[kParametricEqRows] = {1, 0, 0.3561815f, 0.4777978f, 0, 1, 0, 1, 1, 0.3859371f, 0, 1, 1,
                                        0.6572466f, 0.0553911f, 1, 1, 0, 0.2643513f, 0, 0.9808038f, 1, 1, 0, 1};
    const float b[kParametricEqRows] = {0, 0, 0.5335246f, 0, 0, 0.5149999f, 1, 0, 0, 0.8727378f, 0, 1, 0,
                                        1, 0.9593493f, 1, 0.7520066f, 0, 0.1053499f, 0, 0, 0, 0, 1, 1};
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const rux::test::ChangePeaks p = changePeaks(m.create, {48000.0f, 64}, rowsOf(a), rowsOf(b), 2880);
        EXPECT_LE(p.peak, 1.413 * p.louderHeld);  // within 3 dB
    }
}

// A bell at +18 dB and Q 0.4 moved from 8 kHz to 40 Hz across the 997 Hz
// sine, alone (as a preset's rows arriving one per block move it): on its
// way it is held to what its two ends give where it passes, so the move is
// no louder than the louder end (at its full gain it reached 4.13 against
// 1.34 held at 8 kHz, +9.8 dB).
TEST(ParametricEQs, ABoostedBellMovedAcrossTheInputStaysNearItsEnds) {
    const std::vector<RowMove> a = {{0, 8, 1.0f}, {0, 9, 1.0f}, {0, 10, 0.0f}};
    const std::vector<RowMove> b = {{0, 8, 0.0f}, {0, 9, 1.0f}, {0, 10, 0.0f}};
    for (const Module& m : kModules) {
        for (int32_t block : {64, 1024}) {
            SCOPED_TRACE(testing::Message() << m.name << ", block " << block);
            const rux::test::ChangePeaks p = changePeaks(m.create, {48000.0f, block}, a, b, 3072);
            EXPECT_LE(p.peak, 1.413 * p.louderHeld);  // within 3 dB
        }
    }
}

// A High shelf at -12 dB and Q 2 moved from its top to its bottom frequency
// across the 997 Hz sine, alone: a shelf that narrow has a bump next to its
// corner, which the move carried across the tone (+4 dB over both ends);
// on its way the shelf opens to one without overshoot.
TEST(ParametricEQs, ANarrowShelfMovedAcrossTheInputStaysNearItsEnds) {
    const std::vector<RowMove> a = {{0, 16, 1.0f}, {0, 17, 0.0f}, {0, 18, 1.0f}, {0, 19, 0.0f}};
    const std::vector<RowMove> b = {{0, 16, 0.0f}, {0, 17, 0.0f}, {0, 18, 1.0f}, {0, 19, 0.0f}};
    for (const Module& m : kModules) {
        for (float rate : {22050.0f, 48000.0f}) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << rate);
            const rux::test::ChangePeaks p = changePeaks(m.create, {rate, 1024}, a, b, 3072);
            EXPECT_LE(p.peak, 1.122 * p.louderHeld);  // within 1 dB
        }
    }
}

// The Output raised by 12 dB while automation moves the Low Mid Freq every
// block: the rise waits for the sweep, but no longer than 0.1 s.
TEST(ParametricEQs, ARiseWaitsForAFrequencySweptOnForATenthOfASecondAtMost) {
    constexpr float kRate = 48000.0f;
    constexpr int32_t kBlock = 64;
    constexpr size_t kRise = 4800, kLength = 14400;
    std::vector<RowMove> moves;
    for (size_t f = 0; f < kLength; f += kBlock)
        moves.push_back({f, 8, 0.2f + 0.6f * static_cast<float>(f) / static_cast<float>(kLength)});
    moves.insert(std::upper_bound(moves.begin(), moves.end(), kRise,
                                  [](size_t at, const RowMove& m) { return at < m.frame; }),
                 {kRise, 24, 0.8f});  // +12 dB
    const StereoSignal sine = rux::test::sineSignal(kLength, kRate, 997.0, 0.25f, 0.5);
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const StereoSignal out = renderMoves(m.create, {kRate, kBlock}, sine, {{0, 9, 0.7f}}, moves);
        const StereoSignal held = renderMoves(m.create, {kRate, kBlock}, sine, {{0, 9, 0.7f}, {0, 24, 0.8f}},
                                              moves);
        // From 0.13 s after the rise (its wait and its ramp) the level is the raised one.
        const size_t from = kRise + static_cast<size_t>(0.13 * kRate);
        EXPECT_NEAR(stereoPeak(out, from), stereoPeak(held, from), 0.06 * stereoPeak(held, from));
    }
}
// A preset change and back, the rows arriving one per block: the Low Cut
// (24 dB at 8 kHz) is switched out, and on the way back switched in at
// 20 Hz and pulled up to 8 kHz again while a Low Mid bell at +18 dB lifts
// the lows of the noise. Switched in again, the cut starts from rest: with
// the states it held when it went out (filtering at 8 kHz) under its 20 Hz
// poles it reached 35.3 against 0.859 and 0.0074 held.
TEST(ParametricEQs, ACutSwitchedBackInStartsFromRest) {
    const float a[kParametricEqRows] = {1, 1, 1, 0, 0.1025422f, 0, 0, 1, 0.8184759f, 1, 1, 0.8832667f, 0,
                                        1, 1, 0, 0.5541856f, 0, 0, 1, 0.5485702f, 1, 1, 0.612537f, 0};
    const float b[kParametricEqRows] = {0, 0.7770013f, 0, 0, 0, 1, 0, 1, 0, 1, 0.5885494f, 1, 1,
                                        0.803766f, 1, 1, 0.6499832f, 1, 0.9173559f, 1, 1, 0, 0.7626575f, 1, 1};
    const int32_t order[kParametricEqRows] = {22, 18, 16, 7, 15, 1, 20, 17, 9, 21, 4, 24, 11,
                                              14, 13, 2, 6, 23, 12, 10, 8, 0, 5, 19, 3};
    constexpr float kRate = 192000.0f;
    constexpr int32_t kBlock = 64;
    constexpr size_t kThere = 11520, kBack = 28480, kLength = 44000;
    std::vector<RowMove> moves;
    for (size_t k = 0; k < kParametricEqRows; ++k) moves.push_back({kThere + k * kBlock, order[k], b[order[k]]});
    for (size_t k = 0; k < kParametricEqRows; ++k) moves.push_back({kBack + k * kBlock, order[k], a[order[k]]});
    const StereoSignal noise = rux::test::noiseSignal(kLength, 0.5f, 5);
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const RenderPace pace{kRate, kBlock};
        const double heldA = stereoPeak(renderMoves(m.create, pace, noise, rowsOf(a), {}), kBack);
        const double heldB = stereoPeak(renderMoves(m.create, pace, noise, rowsOf(b), {}), kBack);
        const double moved = stereoPeak(renderMoves(m.create, pace, noise, rowsOf(a), moves), kBack);
        EXPECT_LE(moved, 1.413 * std::max(heldA, heldB)) << heldA << " / " << heldB;  // within 3 dB
    }
}

// A Low Mid bell at +18 dB and Q 10 moved from 434 Hz to 40 Hz (as a
// preset's Freq row arriving alone moves it), heard through the High Cut at
// 120 Hz (24 dB) and the Output at +16 dB: the band's states stay in scale
// while its coefficients move under the narrow resonance, so the move
// leaves no ring at 40 Hz (the direct form's states, read under the moving
// poles, rang at 0.97 against 0.06 held, +24 dB, for about 250 ms).
TEST(ParametricEQs, ANarrowBoostedBellMovedFarLeavesNoRing) {
    const std::vector<RowMove> a = {{0, 8, 0.4499344f}, {0, 9, 1.0f},  {0, 10, 1.0f}, {0, 11, 1.0f},
                                    {0, 21, 0.0f},      {0, 22, 1.0f}, {0, 23, 1.0f}, {0, 24, 0.9097568f}};
    std::vector<RowMove> b = a;
    b[0].value = 0.0f;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const rux::test::ChangePeaks p = changePeaks(m.create, {48000.0f, 1024}, a, b, 3072);
        EXPECT_LE(p.peak, 1.413 * p.louderHeld);  // within 3 dB
    }
}
