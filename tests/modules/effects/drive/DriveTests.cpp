// The drive and saturation effects measured with steady sines, bursts and
// impulses: the amplifier's mono chain, cabinets and feedback; the tube
// shaper's limit and rest; the diode clipper's channels; distortion clip
// heights and folds; the fuzz-wah's pedal and per-instance mode; the
// decimator's hold, quantiser, synced LFO and anti-aliased images; the
// saturation filter's fades, crush and hold; the vinyl noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/drive/AmpSimulator.h"
#include "modules/effects/drive/Decimator.h"
#include "modules/effects/drive/DiodeClip.h"
#include "modules/effects/drive/Distortion.h"
#include "modules/effects/drive/FuzzWah.h"
#include "modules/effects/drive/SaturationFilter.h"
#include "modules/effects/drive/TubeDrive.h"
#include "modules/effects/drive/Vinyl.h"
#include "modules/effects/kernels/EffectModule.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

struct DriveRowObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t index, float value, void*, int32_t) override {
        indexes.push_back(index);
        values.push_back(value);
    }
    std::vector<int32_t> indexes;
    std::vector<float> values;
};

// Every row of a setting, as moves before prepare.
std::vector<rux::test::RowMove> settingRows(const std::vector<float>& v) {
    std::vector<rux::test::RowMove> r;
    for (size_t i = 0; i < v.size(); ++i) r.push_back({0, static_cast<int32_t>(i), v[i]});
    return r;
}

float drivePeak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Magnitude of one frequency in a stretch (a single-bin DFT with a Hann window).
double driveToneLevel(const std::vector<float>& v, size_t from, size_t count, double frequency, double rate) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count));
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        re += w * v[from + i] * std::cos(phase);
        im += w * v[from + i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / (0.5 * static_cast<double>(count));
}

// From prepare a sine starting at the first frame is heard at about its
// steady level: the chains start settled on silence, so the stages' offsets
// (played at up to 256 times by the compensation at low Drive) are not
// heard as a burst in the first frames.
TEST(AmpSimulator, StartsNearItsSteadyLevel) {
    const std::vector<std::vector<float>> settings = {
        {0.0f, 0.0f, 0.938f, 0.703f, 0.231f, 1.0f, 0.0f, 0.297f, 1.0f, 1.0f, 0.0f, 0.331f},
        {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.139f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.208f},
    };
    for (const std::vector<float>& setting : settings) {
        EffectRig rig(createAmpSimulator, 48000.0f, 1024);
        for (size_t row = 0; row < setting.size(); ++row) rig.module->setParameter(static_cast<int32_t>(row), setting[row]);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(4800, 48000.0, 997.0, 0.5f, 0.5));
        const auto peak = [&](size_t from, size_t to) {
            float p = 0.0f;
            for (size_t i = from; i < to; ++i) p = std::max({p, std::fabs(out.left[i]), std::fabs(out.right[i])});
            return p;
        };
        EXPECT_LT(peak(0, 240), 3.0f * peak(2400, 4800)) << setting[2] << ", " << setting[3];
    }
}

TEST(AmpSimulator, MonoCabinetsFeedbackAndBounds) {
    const float rate = 48000.0f;
    {
        EffectRig rig(createAmpSimulator, rate, 256);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::noiseSignal(4800, 0.5f));
        EXPECT_EQ(out.left, out.right);
        EXPECT_GT(drivePeak(out.left), 0.0f);
    }
    {
        EffectRig rig(createAmpSimulator, rate, 256);
        rig.prepare();
        auto* observer = new DriveRowObserver;
        rig.module->setObserver(observer);
        rig.module->setParameter(10, 0.0f);  // "D.I."
        const std::vector<int32_t> rows = {10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
        EXPECT_EQ(observer->indexes, rows);
        EXPECT_EQ(rig.module->getParameter(18), 1.0f);
        EXPECT_EQ(rig.module->getParameter(23), 0.386f);
        auto* amp = static_cast<AmpSimulator*>(rig.module.get());
        EXPECT_EQ(amp->combDelay(0), 1);
        EXPECT_EQ(amp->combDelay(1), 1);
    }
    // Feedback 1 adds 0.01 of the output 1/220 s later; "Vyzz" silences it.
    EffectRig plain(createAmpSimulator, rate, 256);
    EffectRig fed(createAmpSimulator, rate, 256);
    EffectRig silenced(createAmpSimulator, rate, 256);
    fed.module->setParameter(4, 1.0f);
    silenced.module->setParameter(4, 1.0f);
    for (EffectRig* r : {&plain, &fed, &silenced}) r->prepare();
    EXPECT_TRUE(silenced.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
    StereoSignal burst(2048);
    for (size_t i = 0; i < 64; ++i) burst.left[i] = burst.right[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    const StereoSignal a = plain.render(burst);
    const StereoSignal b = fed.render(burst);
    const StereoSignal c = silenced.render(burst);
    EXPECT_EQ(a.left, c.left);
    const auto delay = static_cast<size_t>(rate / 220.0f);
    size_t first = 0;
    while (first < a.size() && a.left[first] == b.left[first]) ++first;
    // The read is interpolated between the outputs delay and delay + 1
    // frames back: the term starts at one of them.
    EXPECT_GE(first, delay);
    EXPECT_LE(first, delay + 1);
    // The added term: the output 1/220 s earlier times 0.01, passed through
    // the amplifier's gain; it stays small against the output itself.
    EXPECT_LT(std::fabs(b.left[delay + 10] - a.left[delay + 10]), 0.05f * drivePeak(a.left));

    for (float drive : {0.0f, 0.5f, 1.0f}) {
        EffectRig rig(createAmpSimulator, rate, 256);
        rig.module->setParameter(0, drive);
        rig.module->setParameter(1, 1.0f - drive);
        rig.module->setParameter(2, 1.0f);
        rig.module->setParameter(4, 1.0f);
        rig.module->setParameter(11, 1.0f);  // Stereo
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::noiseSignal(9600, 4.0f));
        for (const auto* ch : {&out.left, &out.right})
            for (float v : *ch) ASSERT_TRUE(std::isfinite(v));
        EXPECT_LT(std::max(drivePeak(out.left), drivePeak(out.right)), 20.0f) << drive;
    }
}

// A preset change that moves Output up and picks another cabinet at once:
// a rising output gain glides, as Output does alone (a falling one jumps).
// The whole output gain jumped with the cabinet, so the old setting's sound
// (low Drive, its compensation still high) was heard at the new Output:
// 4.15 against 0.48 and 0.47 held (noise, 192 kHz), 23.9 against 0.12 and
// 3.4 (sine, 48 kHz, Trim 0.5 -> 1 too).
TEST(AmpSimulator, CabinetChangeWithOutputRaisedStaysWithinTheSettingsHeld) {
    struct Case {
        std::vector<float> from, to;
        float rate;
        bool sine;
    };
    const Case cases[] = {
        {{1, 0, 1, 0.9354534f, 1, 1, 1, 1, 1, 0.1606494f, 0.3254799f, 1},
         {1, 1, 0.3720206f, 0, 1, 0.2466201f, 0.1815546f, 0.4059877f, 1, 0.9466231f, 1, 0.1810663f}, 192000.0f, false},
        {{0.1150548f, 1, 0, 0, 1, 0.9042024f, 1, 0, 0.8473769f, 0, 0.4218879f, 0.4347362f},
         {0.5742363f, 0.230018f, 0, 1, 0.1618702f, 0, 1, 0.9559618f, 0, 1, 0.8306833f, 1}, 48000.0f, true},
    };
    for (const Case& c : cases) {
        const rux::test::RenderPace pace{c.rate, 1024};
        const size_t at = static_cast<size_t>(0.064f * c.rate) / 1024 * 1024;
        const size_t length = at + static_cast<size_t>(0.03f * c.rate);
        const StereoSignal in = c.sine ? rux::test::sineSignal(length, c.rate, 997.0, 0.5f, 0.5)
                                       : rux::test::noiseSignal(length, 0.5f, 5);
        const auto [peak, held] =
            rux::test::settingChangePeaks(createAmpSimulator, pace, in, settingRows(c.from), settingRows(c.to), at);
        EXPECT_LE(peak, std::max(2.0f * held, 1.0f)) << c.rate << " Hz, held " << held;
    }
}

// At 22.05 kHz a cabinet change at once (to D.I., whose high cut sits at
// 10.7 kHz) stays within the settings held: the high cut's law reached past
// the Nyquist frequency, and the high cut and the cabinet's mid filter sat at
// the edge of running away, so the states the old cabinet left rang at the
// Nyquist frequency: 20.8 against 8.1 held (over +24 dBFS), 1.15 against
// 0.21, 5.34 against 1.24. A cabinet of a higher trim took it at once, so
// the old setting's sound (Drive 1, not yet moved) came at twice its gain:
// 5.14 against 1.23 (the last case).
TEST(AmpSimulator, CabinetChangeAtLowRateStaysWithinTheSettingsHeld) {
    struct Case {
        std::vector<float> from, to;
        size_t at;
        int32_t block;
    };
    const Case cases[] = {
        {{0, 0, 1, 0.1748405f, 0.553911f, 0, 1, 1, 0.8577532f, 1, 1, 0.1076388f},
         {0, 0.391583f, 1, 0, 0.5241859f, 0, 0, 1, 0, 1, 0.01654103f, 0.4386425f}, 1344, 64},
        {{0.6266366f, 1, 1, 0, 0.3537095f, 0, 0, 0.4631794f, 0.4116337f, 0.8210394f, 1, 1},
         {0, 1, 0, 1, 0, 1, 0, 1, 1, 0.5419477f, 0, 1}, 1344, 64},
        {{0.166448f, 0, 0.2157048f, 1, 0.1989807f, 0, 0.1796014f, 0, 0, 0, 0.272103f, 1},
         {0, 0, 0.9380169f, 0.7029634f, 0.2313303f, 1, 0, 0.2967925f, 1, 1, 0, 0.3306375f}, 2048, 1024},
        {{1, 1, 1, 0, 0.4416333f, 0.6803186f, 1, 0.1028779f, 0.06964324f, 1, 1, 0},
         {0.1456648f, 1, 1, 0, 1, 0.1117893f, 0, 0.6137272f, 0.4388867f, 1, 0.7797479f, 1}, 4864, 64},
    };
    const float rate = 22050.0f;
    const float ceiling = std::pow(10.0f, 24.0f / 20.0f);
    for (const Case& c : cases) {
        const size_t length = c.at + static_cast<size_t>(0.05f * rate);
        const StereoSignal in = rux::test::sineSignal(length, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] = rux::test::settingChangePeaks(createAmpSimulator, {rate, c.block}, in,
                                                                settingRows(c.from), settingRows(c.to), c.at);
        EXPECT_LE(peak, std::max(4.0f * held, 1.0f)) << "block " << c.block << ", held " << held;
        EXPECT_LE(peak, ceiling) << "block " << c.block << ", held " << held;
    }
}

// Stereo at full Drive, then Mono at Drive 0, then Stereo again: the
// second chain, idle in Mono, kept the states of the full Drive, which the
// compensation (256 times at Drive 0) played as a burst: 4.95 where the two
// settings held play 0.19 and 0.063 (192 kHz). It now starts from the first
// chain's state.
TEST(AmpSimulator, StereoSwitchedOnAgainStartsTheSecondChainSettled) {
    const std::vector<float> driven = {1, 1, 1, 0.1510666f, 0.3962523f, 1, 0, 0, 0.4424268f, 0.6789148f, 0, 1};
    const std::vector<float> mono = {0, 0, 0, 0.2790307f, 0.9316385f, 0.5876644f, 0.4935758f, 1, 1, 0.4744408f,
                                     0.4804834f, 0};
    std::vector<float> stereo = mono;
    stereo[11] = 1.0f;
    for (float rate : {22050.0f, 192000.0f}) {
        const rux::test::RenderPace pace{rate, 1024};
        const size_t toMono = static_cast<size_t>(0.03f * rate) / 1024 * 1024;
        const size_t toStereo = toMono + static_cast<size_t>(0.1f * rate) / 1024 * 1024;
        const StereoSignal in =
            rux::test::sineSignal(toStereo + static_cast<size_t>(0.03f * rate), rate, 997.0, 0.5f, 0.5);
        std::vector<rux::test::RowMove> moves = settingRows(mono);
        for (rux::test::RowMove& m : moves) m.frame = toMono;
        moves.push_back({toStereo, 11, 1.0f});
        const StereoSignal out = rux::test::renderMoves(createAmpSimulator, pace, in, settingRows(driven), moves);
        const auto heldPeak = [&](const std::vector<float>& setting) {
            return rux::test::signalPeak(rux::test::renderMoves(createAmpSimulator, pace, in, settingRows(setting), {}),
                                         toStereo);
        };
        const float held = std::max(heldPeak(mono), heldPeak(stereo));
        EXPECT_LE(rux::test::signalPeak(out, toStereo), 2.0f * held) << rate << " Hz, held " << held;
    }
}

// Mid raised at once at Drive 0 (its band from -0.96 to +2.65 times): the
// term jumped and rang the cabinet up to 6.3 where the two settings held
// play 0.24 and 0.78 (22.05 kHz); the tone terms now glide.
TEST(AmpSimulator, MidRaisedAtOnceGlides) {
    const std::vector<float> cut = {0, 0, 0, 1, 0, 0, 0.0949126f, 0.329722f, 1, 1, 0, 0.745811f};
    std::vector<float> raised = cut;
    raised[6] = 0.955504f;
    const rux::test::RenderPace pace{22050.0f, 1024};
    const StereoSignal in = rux::test::sineSignal(6144 + 2048, pace.rate, 997.0, 0.5f, 0.5);
    const auto [peak, held] =
        rux::test::settingChangePeaks(createAmpSimulator, pace, in, settingRows(cut), settingRows(raised), 6144);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;
}

TEST(TubeDrive, RestsSilentLimitsAndRenotifiesDrive) {
    EffectRig rig(createTubeDrive, 48000.0f, 512);
    rig.module->setParameter(0, 0.7f);
    rig.prepare();
    const StereoSignal out = rig.render(StereoSignal(48000));
    EXPECT_LT(drivePeak(out.left, 24000), 1e-4f);
    for (float y : {2.0f, -2.0f, 5.0f, -1e6f, 1e30f}) EXPECT_LE(std::fabs(TubeDrive::shape(y)), 1.2732f + 1e-4f);
    EXPECT_NEAR(TubeDrive::shape(2.0f), 1.2732f, 1e-4f);
    EXPECT_NEAR(TubeDrive::shape(-0.22f), TubeDrive::kRestLevel, 1e-5f);

    auto* observer = new DriveRowObserver;
    rig.module->setObserver(observer);
    rig.module->setParameter(1, 0.3f);
    rig.module->setParameter(3, 0.6f);
    EXPECT_EQ(observer->indexes, (std::vector<int32_t>{1, 0, 3, 0}));
    EXPECT_EQ(observer->values[1], 0.7f);
}

// A step of any row, from any setting, stays within what the settings on
// its way give when held (the two ends, and for Drive the settings between,
// whose held level is not monotonic: 10.4 at 0, 18 at 0.2, 5.5 at 1 in the
// fourth case). The input and output gains glide together, so their product
// never overshoots while one falls and the other rises (Headroom 0 -> 1 at
// Output +20 dB lowers the input gain 55 times and raises the output gain as
// much: 32 against 10.4 held, with linear glides); while the emphasis corner
// glides the de-emphasis keeps undoing the pre-emphasis (Saturation: 14.3
// against 10.8). Full-scale noise at 44.1 kHz in blocks of 64; each row
// steps from -> to -> from at 0.5 s and 1 s; rows set before prepare.
TEST(TubeDrive, RowStepsStayWithinTheHeldSettings) {
    struct Case {
        std::vector<std::pair<int32_t, float>> settings;
        int32_t row;
        float from, to;
    };
    const Case cases[] = {
        {{{3, 1.0f}}, 1, 0.0f, 1.0f},                        // Output +20 dB, Headroom
        {{{3, 1.0f}, {0, 1.0f}}, 1, 0.0f, 1.0f},             // the same at full Drive
        {{{3, 1.0f}, {2, 1.0f}}, 1, 1.0f, 0.0f},             // full Saturation, Headroom falling first
        {{{3, 1.0f}, {1, 1.0f}}, 0, 0.0f, 1.0f},             // Drive at the highest headroom
        {{{1, 0.0f}}, 3, 0.0f, 1.0f},                        // Output alone
        {{{3, 1.0f}, {1, 1.0f}, {0, 0.0f}}, 2, 0.0f, 1.0f},  // Saturation
    };
    constexpr float kRate = 44100.0f;
    constexpr int32_t kBlock = 64;
    const size_t stage = 22050 / kBlock * kBlock;
    const StereoSignal noise = rux::test::noiseSignal(3 * stage, 1.0f, 7);
    auto peakOf = [&](const Case& c, float value, bool stepped) {
        EffectRig rig(createTubeDrive, kRate, kBlock);
        for (auto [row, v] : c.settings) rig.module->setParameter(row, v);
        rig.module->setParameter(c.row, value);
        rig.prepare();
        const StereoSignal out = rig.render(noise, 0, nullptr, [&](size_t at) {
            if (!stepped) return;
            if (at == stage) rig.module->setParameter(c.row, c.to);
            if (at == 2 * stage) rig.module->setParameter(c.row, c.from);
        });
        return std::max(drivePeak(out.left, 2048), drivePeak(out.right, 2048));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " " << c.from << " -> " << c.to);
        float held = 0.0f;
        for (int k = 0; k <= 10; ++k) {
            if (c.row != 0 && k != 0 && k != 10) continue;
            held = std::max(held, peakOf(c, c.from + (c.to - c.from) * static_cast<float>(k) / 10.0f, false));
        }
        EXPECT_LE(peakOf(c, c.from, true), held * 1.122f);  // within 1 dB
    }
}

TEST(DiodeClip, SoloLevelAndWide) {
    const StereoSignal in = rux::test::sineSignal(4800, 48000.0, 440.0, 0.5f);
    {
        EffectRig rig(createDiodeClip, 48000.0f, 256);
        rig.module->setParameter(7, 0.0f);  // Level 0: dry only
        rig.prepare();
        const StereoSignal out = rig.render(in);
        EXPECT_EQ(out.left, in.left);
    }
    EffectRig rig(createDiodeClip, 48000.0f, 256);
    rig.module->setParameter(5, 1.0f);  // Solo
    rig.module->setParameter(4, 1.0f);  // Wide
    rig.prepare();
    const StereoSignal out = rig.render(in);
    EXPECT_GT(drivePeak(out.left, 2400), 0.01f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out.right[i], -out.left[i]);
}

TEST(DiodeClip, PlainClipperIsASquareFollowingTheEnvelope) {
    // Oversampling off: the square's height is the envelope of the sine,
    // about 2/pi of its peak for a fast envelope; the output stages keep
    // the square's fundamental.
    EffectRig rig(createDiodeClip, 48000.0f, 256);
    rig.module->setParameter(5, 1.0f);
    rig.module->setParameter(6, 0.0f);
    rig.module->setParameter(2, 0.0f);
    rig.module->setParameter(3, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::sineSignal(24000, 48000.0, 2000.0, 0.5f));
    EXPECT_GT(driveToneLevel(out.left, 12000, 4800, 2000.0, 48000.0), 0.1);
    EXPECT_GT(driveToneLevel(out.left, 12000, 4800, 6000.0, 48000.0), 0.01);  // odd harmonics of a square
}

// Level from 0 to +20 dB with Solo and the output band narrowed from
// 1-4.5 kHz to 4-2 kHz, every row at once, in blocks of 4096 frames: the
// filters took their new designs at the block's end, so the new Level was
// heard through the old band for the whole block: 3.80 where the louder
// setting held plays 0.5 (22.05 kHz); now 0.70.
TEST(DiodeClip, FiltersTakeAChangeWithTheLevel) {
    const std::vector<float> dry = {0.02221747f, 0, 0, 0.2518387f, 1, 0, 1, 0};
    const std::vector<float> narrow = {1, 1, 1, 0, 1, 1, 1, 1};
    const rux::test::RenderPace pace{22050.0f, 4096};
    const size_t at = 4 * 4096;
    const StereoSignal in = rux::test::sineSignal(at + 3 * 4096, pace.rate, 997.0, 0.5f, 0.5);
    const auto [peak, held] =
        rux::test::settingChangePeaks(createDiodeClip, pace, in, settingRows(dry), settingRows(narrow), at);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;  // within 6 dB
}

TEST(Distortion, ClipHeightFoldAndMix) {
    EXPECT_NEAR(Distortion::fold(0.25f, 220.0f), 0.032f, 0.001f);
    EXPECT_EQ(Distortion::fold(0.25f, 0.0f), 0.25f);

    EffectRig rig(createDistortion, 48000.0f, 512);
    rig.module->setParameter(2, 1.0f);  // 60 dB of drive: a square
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::sineSignal(24000, 48000.0, 1000.0, 1.0f));
    std::vector<float> plateau;
    for (size_t i = 12000; i < 24000; ++i) plateau.push_back(std::fabs(out.left[i]));
    std::nth_element(plateau.begin(), plateau.begin() + plateau.size() / 2, plateau.end());
    const float outputGain = std::exp(2.3f * (0.5f - 1.0f)) * 2.0f + 0.00001f;
    EXPECT_NEAR(plateau[plateau.size() / 2], 0.25f * outputGain, 0.02f * outputGain);

    EffectRig dry(createDistortion, 48000.0f, 512);
    dry.module->setParameter(8, 0.0f);
    dry.prepare();
    const StereoSignal in = rux::test::noiseSignal(4096, 0.5f);
    EXPECT_EQ(dry.render(in).left, in.left);
}

TEST(FuzzWah, PedalHoldsDriveFloorAndPerInstanceEnvelopeMode) {
    EffectRig rig(createFuzzWah, 48000.0f, 256);
    rig.module->setParameter(17, 0.5f);  // Depth 0
    rig.module->setParameter(4, 0.0f);
    rig.prepare();
    auto* fw = static_cast<FuzzWah*>(rig.module.get());
    EXPECT_FLOAT_EQ(fw->driveTarget(), -0.5f);
    std::vector<float> frequencies;
    rig.render(rux::test::noiseSignal(48000, 0.3f), 0, nullptr,
               [&](size_t) { frequencies.push_back(fw->wahFrequency()); });
    EXPECT_NEAR(*std::min_element(frequencies.begin(), frequencies.end()),
                *std::max_element(frequencies.begin(), frequencies.end()), 1e-6f);

    EffectRig other(createFuzzWah, 48000.0f, 256);
    other.prepare();
    auto* observer = new DriveRowObserver;
    rig.module->setObserver(observer);
    EXPECT_TRUE(rig.module->setData(rux::fourCC("PTCC"), nullptr, 0));
    EXPECT_TRUE(fw->envelopeMode());
    EXPECT_EQ(rig.module->getParameter(15), 1.0f);
    ASSERT_FALSE(observer->indexes.empty());
    EXPECT_EQ(observer->indexes.front(), 15);
    EXPECT_FALSE(static_cast<FuzzWah*>(other.module.get())->envelopeMode());
    EXPECT_EQ(other.module->getParameter(15), 0.0f);
    EXPECT_NE(rig.module->getParameterInfo(16)->type, other.module->getParameterInfo(16)->type);
    EXPECT_EQ(other.module->getParameterInfo(16)->type->getNumSteps(), 15);
}

// The wah switched on with every other row at once: while off it rested at
// the earlier setting's frequency and resonance (Min and Max Reso at 100 %),
// and swept that peak up to the new setting's 4 kHz across the 997 Hz tone
// (5.22 where the two settings held play 0.5 and 0.52).
TEST(FuzzWah, WahSwitchedOnWithANewSettingStartsAtItsRest) {
    const std::vector<float> off = {1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0.8352001f, 1, 1, 1, 1, 0.1048006f, 0};
    const std::vector<float> on = {0.7893612f, 0.1016572f, 0, 1, 0, 0.6924345f, 0.7420576f, 1, 1,
                                   1, 1, 0.2267525f, 0.02191229f, 1, 1, 0, 0.5929136f, 0.3343608f};
    for (float rate : {48000.0f, 192000.0f}) {
        const rux::test::RenderPace pace{rate, 1024};
        const size_t at = static_cast<size_t>(0.064f * rate) / 1024 * 1024;
        const StereoSignal in = rux::test::sineSignal(at * 2, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] =
            rux::test::settingChangePeaks(createFuzzWah, pace, in, settingRows(off), settingRows(on), at);
        EXPECT_LE(peak, 2.0f * held) << rate << " Hz, held " << held;
    }
}

// The wah switched off with every other row at once: it went on moving to
// the new setting's rows while it faded out, rows that setting never plays,
// and swept its peak (Max Reso at 100 %) from 50 Hz up to 3.4 kHz across the
// 997 Hz tone (6.81 at 22.05 kHz where the two settings held play 0.525 and
// 0.5; now 0.506).
TEST(FuzzWah, WahSwitchedOffFadesWhereItWas) {
    const std::vector<float> on = {1, 1, 0.469863f, 1, 0.8902555f, 0.8443251f, 0, 1, 1,
                                   1, 0.5279092f, 0, 0, 1, 1, 0, 0, 0.5f};
    const std::vector<float> off = {0, 0.7783441f, 0.9195532f, 1, 1, 1, 1, 0.1605274f, 0.782281f,
                                    0, 0, 0.9348735f, 0, 1, 0.477279f, 1, 0.8339183f, 0.7856685f};
    for (float rate : {22050.0f, 192000.0f}) {
        const rux::test::RenderPace pace{rate, 4096};
        const size_t at = static_cast<size_t>(0.1f * rate) / 4096 * 4096;
        const StereoSignal in = rux::test::sineSignal(at + 3 * 4096, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] =
            rux::test::settingChangePeaks(createFuzzWah, pace, in, settingRows(on), settingRows(off), at);
        EXPECT_LE(peak, 2.0f * held) << rate << " Hz, held " << held;
    }
}

// Sample Rate v for a hold rate in Hz.
float decimatorRateValue(float hz) {
    return std::log(hz / 500.0f) / std::log(100.0f);
}

TEST(Decimator, HoldQuantiserAndImages) {
    const float rate = 48000.0f;
    {
        EffectRig rig(createDecimator, rate, 512);
        rig.prepare();
        EXPECT_EQ(static_cast<Decimator*>(rig.module.get())->holdLength(), 1.0f);
    }
    {
        // Minimum bit depth: held values are 0.25 apart.
        EffectRig rig(createDecimator, rate, 512);
        rig.module->setParameter(0, 0.0f);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(4800, rate, 100.0, 0.9f));
        int steps = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            const float d = out.left[i] - out.left[i - 1];
            if (std::fabs(d) > 0.1f) {
                ++steps;
                EXPECT_NEAR(d / 0.25f, std::round(d / 0.25f), 0.02f);
            }
        }
        EXPECT_GT(steps, 10);
    }
    // A 1 kHz sine held at 4 kHz shows its image at 3 kHz; a 3 kHz sine's
    // strongest image (1 kHz) is lower with the anti-aliased path.
    auto heldAt4k = [&](float frequency, bool antiAlias) {
        EffectRig rig(createDecimator, rate, 512);
        rig.module->setParameter(4, decimatorRateValue(4000.0f));
        rig.module->setParameter(5, antiAlias ? 1.0f : 0.0f);
        rig.prepare();
        return rig.render(rux::test::sineSignal(24000, rate, frequency, 0.5f));
    };
    const StereoSignal held = heldAt4k(1000.0f, false);
    const double tone = driveToneLevel(held.left, 9600, 9600, 1000.0, rate);
    const double image = driveToneLevel(held.left, 9600, 9600, 3000.0, rate);
    EXPECT_GT(image, 0.1 * tone);
    EXPECT_LT(driveToneLevel(held.left, 9600, 9600, 2000.0, rate), 0.01 * tone);

    // A held 3 kHz sine at a 7 kHz hold (6.86 samples): the strongest
    // component that is neither the tone nor a sample-and-hold image
    // (k x 7 kHz +- 3 kHz) comes from steps placed on whole samples and
    // folded back above 24 kHz; the band-limited steps remove it.
    auto strongestAlias = [&](bool antiAlias) {
        EffectRig rig(createDecimator, rate, 512);
        rig.module->setParameter(4, decimatorRateValue(7000.0f));
        rig.module->setParameter(5, antiAlias ? 1.0f : 0.0f);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(14400, rate, 3000.0, 0.5f));
        const double tone = driveToneLevel(out.left, 9600, 2400, 3000.0, rate);
        double worst = 0.0;
        for (double f = 50.0; f < 23950.0; f += 10.0) {
            bool image = false;
            for (int k = 0; k < 8; ++k)
                image = image || std::fabs(f - (k * 7000.0 + 3000.0)) < 60.0 || std::fabs(f - std::fabs(k * 7000.0 - 3000.0)) < 60.0;
            if (!image) worst = std::max(worst, driveToneLevel(out.left, 9600, 2400, f, rate));
        }
        return 20.0 * std::log10(worst / tone);
    };
    const double plainAlias = strongestAlias(false);
    const double smoothAlias = strongestAlias(true);
    RecordProperty("plain_alias_db", std::to_string(plainAlias));
    RecordProperty("antialiased_alias_db", std::to_string(smoothAlias));
    std::printf("strongest alias of a held 3 kHz sine (re the tone): plain %.1f dB, anti-aliased %.1f dB\n", plainAlias,
                smoothAlias);
    EXPECT_LT(smoothAlias, plainAlias - 20.0);
}

// Anti-Alias switched on over a tone, alone and with every other row: the
// anti-aliased path's step integrator took the plain path's held sample on
// top of its first step (3.6 x the louder setting held; now within 8 dB).
TEST(Decimator, AntiAliasSwitchedOnStaysNearBothSettings) {
    const std::vector<float> plain = {0, 0.09726249f, 1, 0.1348308f, 0, 0, 0.1325114f, 0,
                                      1, 1, 0.4003418f, 0, 0, 0, 1, 1};
    std::vector<float> antiAliased = plain;
    antiAliased[5] = 1.0f;
    const std::vector<float> other = {0.1687979f, 0, 1, 0, 1, 0.71395f,   1, 1,
                                      0.7474288f, 1, 1, 0.342906f, 1, 1, 0, 0.576281f};
    const rux::test::RenderPace pace{192000.0f, 64};
    const StereoSignal in = rux::test::sineSignal(57600, pace.rate, 997.0, 0.5f, 0.5);
    for (const auto& [what, to] : {std::pair{"alone", antiAliased}, {"with every row", other}}) {
        SCOPED_TRACE(what);
        const auto [peak, held] =
            rux::test::settingChangePeaks(createDecimator, pace, in, settingRows(plain), settingRows(to), 19200);
        EXPECT_LE(peak, 2.5f * held) << "held " << held;
    }
}

TEST(Decimator, SyncedLfoFollowsTheSongPosition) {
    EffectRig rig(createDecimator, 48000.0f, 64);
    rig.module->setParameter(10, 2.0f / 6.0f);  // Saw
    rig.module->setParameter(8, 1.0f);          // LFO Sync
    rig.module->setParameter(9, 1.0f / 15.0f);  // "6/4"
    rig.prepare();
    auto* d = static_cast<Decimator*>(rig.module.get());
    EXPECT_NEAR(d->noteRate(), 1.0f / 6.0f, 1e-3f);
    const StereoSignal block = rux::test::noiseSignal(64, 0.1f);
    for (auto [q, phase] : {std::pair{0.0, 0.0f}, std::pair{3.0, 0.5f}, std::pair{1.5, 0.25f}}) {
        rig.setSongPosition(q);
        rig.render(block);
        EXPECT_NEAR(std::fmod(d->lfoPhase(), 1.0f), phase, 0.01f) << q;
    }
    EXPECT_EQ(rig.module->getParameterInfo(9)->type->getNumSteps(), 15);
}

TEST(SaturationFilter, PostFilterFadesCrushHoldAndNoHeldDc) {
    // The Overdrive post filter: first-order sections at 700 Hz, -3 dB there.
    for (float rate : {44100.0f, 48000.0f}) {
        const float k = saturationFilterPole(700.0f, rate);
        auto gainAt = [&](double f) {
            const double w = 2.0 * std::numbers::pi * f / rate;
            const std::complex<double> z = std::polar(1.0, -w);
            return std::abs((1.0 - k) * 0.5 * (1.0 + z) / (1.0 - static_cast<double>(k) * z));
        };
        double corner = 10.0;
        while (gainAt(corner) > std::sqrt(0.5)) corner *= 1.001;
        EXPECT_NEAR(corner, 700.0, 70.0);
    }
    // Bit Crush at drive 1: the shaper input falls on a grid of 0.125.
    const float crushed = saturationFilterCrush(0.3f - 1050000.0f, 0xFFFFFFFFu) + 1050000.0f;
    EXPECT_EQ(std::fmod(crushed, 0.125f), 0.0f);

    // DCF to VCF fades out (20 ms mono, 10 ms stereo) and in again.
    for (int32_t inputs : {1, 2}) {
        EffectRig rig(createSaturationFilter, 48000.0f, 4800);
        rig.stream.setNumInputs(&inputs);
        rig.prepare();
        rig.render(rux::test::sineSignal(4800, 48000.0, 200.0, 0.5f));
        rig.module->setParameter(0, 1.0f);
        const StereoSignal out = rig.render(rux::test::sineSignal(9600, 48000.0, 200.0, 0.5f));
        size_t silentFrom = 0;
        while (silentFrom < out.size() && out.left[silentFrom] != 0.0f) ++silentFrom;
        const size_t expected = inputs == 1 ? 960 : 480;
        EXPECT_NEAR(static_cast<double>(silentFrom), static_cast<double>(expected), 2.0) << inputs;
        // Faded in again in the next block over the same time.
        EXPECT_GT(drivePeak(out.left, 4800 + expected, 9600), 0.01f);
        if (inputs == 1) {
            EXPECT_EQ(drivePeak(out.right), 0.0f);
        }
    }
    // Resample at drive 0.5 holds 2000 times a second; leaving it leaves no DC.
    EffectRig rig(createSaturationFilter, 48000.0f, 512);
    rig.module->setParameter(2, 0.0f);
    rig.module->setParameter(3, 0.5f);
    rig.prepare();
    const StereoSignal held = rig.render(rux::test::sineSignal(48000, 48000.0, 150.0, 0.8f));
    int changes = 0;
    for (size_t i = 24001; i < 48000; ++i) changes += held.left[i] != held.left[i - 1];
    EXPECT_NEAR(changes, 1000, 10);
    rig.module->setParameter(2, 1.0f);  // Overdrive
    rig.render(rux::test::sineSignal(9600, 48000.0, 150.0, 0.8f));
    const StereoSignal quiet = rig.render(StereoSignal(48000));
    double mean = 0.0;
    for (size_t i = 24000; i < 48000; ++i) mean += quiet.left[i];
    EXPECT_LT(std::fabs(mean / 24000.0), 1e-4);
}

// Overdrive to Resample with every other row at once: the fade out played
// the old type at the new drive, resonance and response (1.5 where the two
// settings held play 0.066 and 0); those rows now wait for the fade's
// silent middle. Then the same switch after a stretch of Resample at
// another setting: a resampler switched to starts without a held value
// (at full drive its first hold comes seconds later).
TEST(SaturationFilter, RowsChangedWithTheTypeWaitForTheFadesMiddle) {
    const std::vector<float> overdrive = {1, 1, 1, 0.6961577f, 0.8550676f, 0.4611652f, 0.7705008f};
    const std::vector<float> resample = {1, 0, 0, 1, 0.6019166f, 1, 0.938963f};
    const rux::test::RenderPace pace{48000.0f, 64};
    const StereoSignal in = rux::test::sineSignal(9600 + 4800, pace.rate, 997.0, 0.5f, 0.5);
    const auto [peak, held] = rux::test::settingChangePeaks(createSaturationFilter, pace, in, settingRows(overdrive),
                                                            settingRows(resample), 9600);
    EXPECT_LE(peak, std::max(2.0f * held, 0.1f)) << "held " << held;
    std::vector<float> holding = resample;
    holding[3] = 0.5f;  // holds 2000 times a second
    std::vector<rux::test::RowMove> moves;
    using Stretch = std::pair<size_t, const std::vector<float>*>;
    for (const auto& [frame, to] : {Stretch{4800, &holding}, Stretch{9600, &overdrive}, Stretch{14400, &resample}})
        for (size_t r = 0; r < to->size(); ++r) moves.push_back({frame, static_cast<int32_t>(r), (*to)[r]});
    const StereoSignal out = rux::test::renderMoves(createSaturationFilter, pace,
                                                    rux::test::sineSignal(19200, pace.rate, 997.0, 0.5f, 0.5),
                                                    settingRows(overdrive), moves);
    EXPECT_LE(drivePeak(out.left, 14400 + 2400), 1e-6f);
}

// The VCF core at full resonance, Cutoff Frequency from 776 Hz to 55 Hz on
// its own: smoothed within about 20 samples (5 at 192 kHz) the cut-off rang
// the kept stages up to five times the level of either setting held.
TEST(SaturationFilter, CutoffMovedAtFullResonanceDoesNotRingUp) {
    const std::vector<float> high = {1, 0, 0, 0.384228f, 0.4491714f, 1, 0.8472244f};
    std::vector<float> low = high;
    low[4] = 0.0f;
    for (float rate : {48000.0f, 192000.0f}) {
        const rux::test::RenderPace pace{rate, 1024};
        const size_t at = static_cast<size_t>(0.05f * rate);
        const StereoSignal in = rux::test::sineSignal(at * 2, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] =
            rux::test::settingChangePeaks(createSaturationFilter, pace, in, settingRows(high), settingRows(low), at);
        EXPECT_LE(peak, 2.0f * held) << rate << " Hz, held " << held;
    }
}

// Hard Clip to Overdrive in the VCF core at full resonance, Cutoff
// Frequency from 20 kHz to 55 Hz, every row at once: taken at the fade's
// silent middle, the cut-off glided down from there over the stages the
// 20 kHz setting had filled and rang them up to 1.97 where the two
// settings held play 0.00045 and 0.0012; the core now starts that middle
// at rest at its new cut-off and takes the input in with the fade.
TEST(SaturationFilter, TypeChangedWithTheCutoffStartsTheCoreAtRest) {
    const std::vector<float> hardClip = {0.7620472f, 1, 0.5415509f, 0, 1, 1, 0.7548753f};
    const std::vector<float> overdrive = {1, 0, 1, 0, 0, 1, 1};
    for (float rate : {48000.0f, 192000.0f}) {
        const rux::test::RenderPace pace{rate, 1024};
        const size_t at = static_cast<size_t>(0.064f * rate) / 1024 * 1024;
        const StereoSignal in = rux::test::sineSignal(at * 2, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] = rux::test::settingChangePeaks(createSaturationFilter, pace, in, settingRows(hardClip),
                                                                settingRows(overdrive), at);
        EXPECT_LE(peak, std::max(4.0f * held, 0.01f)) << rate << " Hz, held " << held;
    }
}

// Output to 0 with Saturation Drive, the response, cut-off and resonance at
// once (Hard Clip kept): drive and filter took the new setting at once and
// were heard at the Output still falling (1.16 where the two settings held
// play 0.155 and 0); they now wait for the Output.
TEST(SaturationFilter, FallingOutputLeadsTheDriveAndFilter) {
    const std::vector<float> playing = {0.3714408f, 1, 0.6649678f, 0.4922636f, 1, 0.3104648f, 1};
    const std::vector<float> silent = {0, 0.404004f, 0.5200354f, 1, 0.4224677f, 1, 0};
    const rux::test::RenderPace pace{48000.0f, 64};
    const StereoSignal in = rux::test::noiseSignal(6144, 0.5f, 5);
    const auto [peak, held] = rux::test::settingChangePeaks(createSaturationFilter, pace, in, settingRows(playing),
                                                            settingRows(silent), 3072);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;
}

// Two rows taken at once with the cut-off's glide made the way louder than
// both settings (1 kHz tone, 48 kHz):
// - Hard Clip in the VCF core, the response from HP1_AP3 to LP3 with the
//   cut-off from 20 kHz to 150 Hz: the new mix over the old cut-off played
//   LP3 at 20 kHz (1.4 held), 1.55 where the settings held play 0.036 and
//   0.117; a new response now waits for the fade's silent middle, as a new
//   type does;
// - Resonance from 0 to full with the cut-off from 200 Hz to 2.3 kHz
//   (Resample at Drive 0): the resonant peak swept up past the tone, 1.85
//   where the settings held play 0.26 and 0.17; a rising resonance now
//   waits for the cut-off's glide.
TEST(SaturationFilter, RowsTakenWithTheCutoffGlideStayWithinTheSettingsHeld) {
    struct Case {
        std::vector<float> from, to;
        float rise;
    };
    const Case cases[] = {
        {{1, 1, 0.5085299f, 1, 1, 0, 0.985931f}, {1, 0.0610065f, 0.5371868f, 1, 0.1672109f, 0, 1}, 2.0f},
        {{1, 1, 0, 0, 0.2180242f, 0, 0.5942869f}, {1, 1, 0, 0, 0.6323435f, 1, 0.5942869f}, 3.0f},
    };
    const rux::test::RenderPace pace{48000.0f, 1024};
    const StereoSignal in = rux::test::sineSignal(3072 + 4800, pace.rate, 997.0, 0.5f, 0.5);
    for (const Case& c : cases) {
        const auto [peak, held] = rux::test::settingChangePeaks(createSaturationFilter, pace, in, settingRows(c.from),
                                                                settingRows(c.to), 3072);
        EXPECT_LE(peak, c.rise * held) << "held " << held;
    }
}

TEST(Vinyl, CleanPathNoiseGateWideHoldAndCrackle) {
    const float rate = 48000.0f;
    {
        EffectRig rig(createVinyl, rate, 512);
        rig.module->setParameter(0, 0.0f);
        rig.module->setParameter(5, 0.0f);
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(9600, 0.5f);
        const StereoSignal out = rig.render(in);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out.left[i], in.left[i], 1e-6f);
    }
    {
        // Noise only once |L + R| exceeds 0.003.
        EffectRig rig(createVinyl, rate, 512);
        rig.module->setParameter(6, 1.0f);
        rig.prepare();
        StereoSignal in(48000);
        for (size_t i = 0; i < in.size(); ++i) in.left[i] = in.right[i] = i < 24000 ? 0.0014f : 0.01f;
        const StereoSignal out = rig.render(in);
        float before = 0.0f, after = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) (i < 24000 ? before : after) = std::max(i < 24000 ? before : after, std::fabs(out.left[i] - in.left[i]));
        EXPECT_LT(before, 1e-6f);
        EXPECT_GT(after, 1e-3f);
    }
    {
        EffectRig rig(createVinyl, rate, 512);
        rig.module->setParameter(0, 1.0f);
        rig.module->setParameter(5, 0.0f);
        rig.prepare();
        const StereoSignal in = rux::test::sineSignal(4800, rate, 300.0, 0.3f);
        const StereoSignal out = rig.render(in);
        for (size_t i = 100; i < in.size(); ++i)
            ASSERT_NEAR(out.right[i] - in.right[i], -(out.left[i] - in.left[i]), 1e-4f);
    }
    {
        EffectRig rig(createVinyl, rate, 512);
        rig.module->setParameter(9, 1.0f);  // 10 s
        rig.prepare();
        auto* v = static_cast<Vinyl*>(rig.module.get());
        EXPECT_EQ(v->holdSamples(), static_cast<int32_t>(10.0f * rate));
        EXPECT_TRUE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
        EXPECT_EQ(v->holdSamples(), static_cast<int32_t>(rate));
    }
    // Crackle: more clicks with more density; the instance's seed decides them.
    auto clicks = [&](float density, uint32_t seed, std::vector<float>* residual) {
        EffectRig rig(createVinyl, rate, 512);
        static_cast<EffectModule*>(rig.module.get())->seedRandom(seed);
        rig.module->setParameter(6, density);
        rig.module->setParameter(8, 0.0f);
        rig.prepare();
        StereoSignal in(96000);
        std::fill(in.left.begin(), in.left.end(), 0.01f);
        std::fill(in.right.begin(), in.right.end(), 0.01f);
        const StereoSignal out = rig.render(in);
        int count = 0;
        float previous = 0.0f;
        for (size_t i = 1; i < out.size(); ++i) {
            const float hp = (out.left[i] - out.left[i - 1]);
            if (residual) residual->push_back(out.left[i]);
            count += std::fabs(hp) > 0.002f && std::fabs(previous) <= 0.002f;
            previous = hp;
        }
        return count;
    };
    EXPECT_GT(clicks(0.9f, 1, nullptr), 2 * clicks(0.1f, 1, nullptr));
    std::vector<float> a, b, c;
    clicks(0.5f, 7, &a);
    clicks(0.5f, 7, &b);
    clicks(0.5f, 8, &c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// Every row switched at once, as a preset change does (to a second setting,
// back, and on to a third): Drive, Freq and Reso glide, so the switch does
// not click above the louder of the two settings held.
TEST(Vinyl, SwitchingEveryRowAtOnceDoesNotClick) {
    using Setting = std::vector<float>;
    const Setting a = {1.0f, 1.0f, 1.0f, 0.0f, 0.2947323f, 0.46629f, 0.3903804f, 0.1093137f, 0.6839969f, 0.1871074f, 0.7740411f};
    const Setting b = {1.0f, 0.3702325f, 0.793175f, 0.0527994f, 0.07896405f, 1.0f, 0.0f, 0.6108001f, 0.8100296f, 0.3863841f, 0.876753f};
    const Setting c = {0.8f, 0.05f, 0.9f, 0.0f, 1.0f, 0.3f, 0.5f, 0.5f, 0.2f, 0.3f, 0.5f};
    constexpr int32_t kBlock = 1024;
    for (float rate : {48000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        const auto second = static_cast<size_t>(rate);
        const StereoSignal sine = rux::test::sineSignal(second * 5 / 2, rate, 3328.0, 0.5f);
        auto render = [&](const std::vector<std::pair<size_t, const Setting*>>& switches) {
            EffectRig rig(createVinyl, rate, kBlock);
            for (int32_t row = 0; row < 11; ++row) rig.module->setParameter(row, (*switches[0].second)[row]);
            rig.prepare();
            size_t next = 1;
            return rig.render(sine, 0, nullptr, [&](size_t at) {
                for (; next < switches.size() && switches[next].first <= at; ++next)
                    for (int32_t row = 0; row < 11; ++row) rig.module->setParameter(row, (*switches[next].second)[row]);
            });
        };
        auto peak = [&](const StereoSignal& s, size_t from, size_t to) {
            return std::max(drivePeak(s.left, from, to), drivePeak(s.right, from, to));
        };
        const size_t settle = second / 10;
        std::map<const Setting*, float> held;
        for (const Setting* s : {&a, &b, &c}) held[s] = peak(render({{0, s}}), settle, sine.size());
        const std::vector<std::pair<size_t, const Setting*>> switches = {
            {0, &a}, {second, &b}, {second * 3 / 2, &a}, {second * 2, &c}};
        const StereoSignal moved = render(switches);
        for (size_t k = 1; k < switches.size(); ++k) {
            // The first block at or after the switch frame.
            const size_t at = (switches[k].first + kBlock - 1) / kBlock * kBlock;
            const float louder = std::max(held[switches[k - 1].second], held[switches[k].second]);
            const float after = peak(moved, at, at + second / 50);
            EXPECT_LE(after, 1.41f * louder) << "switch " << k << ": " << after << " / " << louder;  // within 3 dB
        }
    }
}

// A loud drive switched off while Saturation moves to its top at the same
// time: the outgoing drive path kept the old drive but took the new
// saturation mix at once, whose square term played 31.9 where the two
// settings held play 12.7 and 1.2.
TEST(Vinyl, SaturationMovedWithTheDriveFadesWithItsPath) {
    const std::vector<float> loud = {1, 1, 0.6888333f, 1, 0.5239112f, 0.1210364f, 0.1333964f, 0, 0, 0.6000549f, 0.3981445f};
    const std::vector<float> quiet = {0, 1, 1, 0, 0, 1, 0.8270821f, 1, 1, 0.5875729f, 1};
    const rux::test::RenderPace pace{192000.0f, 1024};
    const StereoSignal in = rux::test::noiseSignal(12288 + 15360, 0.5f, 5);
    const auto [peak, held] = rux::test::settingChangePeaks(createVinyl, pace, in, settingRows(loud), settingRows(quiet), 12288);
    EXPECT_LE(peak, 1.41f * held) << "held " << held;  // within 3 dB
}

// Clip raised from 0 dB to 17 dB with every other row (1 bit, Rectify
// 100 %, Anti-Alias on, 96 kHz, block 1024, noise): the clipper's make-up
// gain glided apart from the drive, so the clipper put out up to four
// times its limit on the way, and the quantiser, which the new setting
// holds just above a step (silent held), toggled for 0.2 s: 0.63 a tenth
// of a second after the change where the setting held plays 0.0006.
TEST(Decimator, ClipMakeUpFollowsTheDriveAsItGlides) {
    const std::vector<float> quiet = {0, 0.4572283f, 1, 0.1974242f, 1, 0.9731132f, 0, 0,
                                      0, 0.1291849f, 0, 0.6190069f, 1, 0, 1, 1};
    const std::vector<float> loud = {0.3682974f, 0, 1, 0, 1, 0, 0.4226814f, 0,
                                     0, 1, 1, 0.6228523f, 0, 0.546495f, 0.5346843f, 1};
    const rux::test::RenderPace pace{96000.0f, 1024};
    const size_t at = 8192, settled = at + 4096, length = at + 16384;
    const StereoSignal in = rux::test::noiseSignal(length, 0.5f, 5);
    std::vector<rux::test::RowMove> moves = settingRows(quiet);
    for (rux::test::RowMove& m : moves) m.frame = at;
    using rux::test::renderMoves;
    using rux::test::signalPeak;
    const float held = signalPeak(renderMoves(createDecimator, pace, in, settingRows(quiet), {}), settled);
    const float peak = signalPeak(renderMoves(createDecimator, pace, in, settingRows(loud), moves), settled);
    EXPECT_LE(peak, std::max(4.0f * held, 0.01f)) << "held " << held;
}

} // namespace
