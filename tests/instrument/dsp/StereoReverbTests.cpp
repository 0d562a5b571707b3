/*
 * Tests the stereo reverb module through EffectRig. Each test builds a prepared rig, feeds it
 * impulses, noise or sines, and checks the rendered samples, the block flags, or the module's
 * parameter and data interfaces. The helpers at the top supply shared pieces: kTailOnly removes
 * the reflections, envelopeDb and highCutGain give reference levels, and kPatterns holds the
 * reflection tap times in ERType order. Settings go in before prepare, so they hold from the first
 * sample without the fades that later changes start. The last test checks the create functions of
 * both effect modules against their parents and default tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "framework/ruxTypes.h"
#include "engine/VyModuleRegistry.h"
#include "instrument/dsp/DravoDelay.h"
#include "instrument/dsp/StereoReverb.h"
#include "tests/instrument/dsp/EffectTestRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::StereoReverb;
using rux::test::EffectRig;
using rux::test::StereoSignal;

using Settings = std::vector<std::pair<int32_t, float>>;

// Returns a rig that is already prepared, so callers can render at once with every setting in
// force.
std::unique_ptr<EffectRig> reverbRig(float sampleRate, int32_t blockSize, const Settings& settings) {
    auto rig = std::make_unique<EffectRig>(Rux::Vy::createStereoReverb, sampleRate, blockSize);
    // Settings are applied before prepare on purpose: changes made while preparing apply at once,
    // whereas later ones can start the tap fades tested in TapMovingChangesFadeOutAndBackIn.
    for (auto [index, value] : settings) rig->module->setParameter(index, value);
    rig->prepare();
    return rig;
}

// Only the tail (no reflections), fully wet.
const Settings kTailOnly = {{StereoReverb::ERType, 0.0f}, {StereoReverb::ERGain, 1.0f}, {StereoReverb::Mix, 1.0f}};

// Level in dB of consecutive windows.
std::vector<double> envelopeDb(std::span<const float> x, size_t window) {
    // Windows start at 0, window, 2·window and so on, and a final partial window is dropped. For
    // example, 8192 samples in windows of 8 give 1024 levels.
    std::vector<double> levels;
    for (size_t start = 0; start + window <= x.size(); start += window)
        levels.push_back(rux::test::rmsDb(x.subspan(start, window)));
    return levels;
}

// Bilinear one-pole low-pass of the reverb's high cut at frequency f.
double highCutGain(double corner, double f, double rate) {
    // Normalised corner is 2·corner/rate, so 20 kHz at 48 kHz gives 0.8333 and 12 kHz gives 0.5.
    // The clamp keeps x strictly inside (0, 1), which keeps a strictly between -1 and 1.
    const double x = std::clamp(2.0 * corner / rate, 0.0004, 0.999);
    const double s = std::sin(x * std::numbers::pi / 2.0);
    const double c = std::cos(x * std::numbers::pi / 2.0);
    // With x = 0.5, s equals c and a is 0, so the filter reduces to (1 + z^-1)/2, the two-sample
    // average that the early-reflection test undoes.
    const double a = (c - s) / (c + s);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    // Magnitude of (1 - a)/2 · (1 + z^-1)/(1 - a·z^-1) on the unit circle. At f = 0 it is exactly
    // 1, at f = rate/2 exactly 0, and at f = corner about -3 dB.
    return std::abs((1.0 - a) / 2.0 * (1.0 + z1) / (1.0 - a * z1));
}

// Reflection times (seconds) of the patterns, left and right.
struct Pattern {
    const char* name;
    std::vector<double> left;
    std::vector<double> right;
};
// Fifteen rows in ERType order. The first thirteen have eight taps per side and the two Vintage
// rows have five.
const Pattern kPatterns[] = {
    {"Booth",
     {0.011667, 0.012104, 0.014188, 0.016604, 0.019771, 0.022958, 0.024542, 0.034},
     {0.010333, 0.010604, 0.012792, 0.013542, 0.013875, 0.020604, 0.023146, 0.032125}},
    {"Club",
     {0.015354, 0.017, 0.017771, 0.019125, 0.023063, 0.023667, 0.028396, 0.036292},
     {0.015438, 0.017042, 0.018104, 0.01875, 0.019042, 0.023, 0.02875, 0.032}},
    {"Room",
     {0.011771, 0.012958, 0.013979, 0.020958, 0.021521, 0.025271, 0.030563, 0.041729},
     {0.01225, 0.013646, 0.014729, 0.01975, 0.020729, 0.027667, 0.034833, 0.040208}},
    {"Small Chamber",
     {0.022063, 0.030354, 0.030417, 0.032813, 0.039563, 0.043646, 0.043729, 0.044625},
     {0.026125, 0.028792, 0.029375, 0.030938, 0.032083, 0.039563, 0.04275, 0.042813}},
    {"Medium Chamber",
     {0.020146, 0.020375, 0.023, 0.024813, 0.025125, 0.029479, 0.039813, 0.042104},
     {0.019354, 0.019479, 0.024188, 0.026, 0.026271, 0.030396, 0.035458, 0.04275}},
    {"Large Chamber",
     {0.021292, 0.021667, 0.026708, 0.034208, 0.038604, 0.04075, 0.041479, 0.043042},
     {0.019292, 0.019625, 0.024875, 0.025083, 0.031667, 0.031896, 0.03225, 0.043792}},
    {"Small Studio",
     {0.012188, 0.017667, 0.018813, 0.019313, 0.025542, 0.026938, 0.028125, 0.036625},
     {0.013708, 0.015438, 0.015688, 0.017708, 0.018167, 0.030458, 0.042354, 0.053563}},
    {"Large Studio",
     {0.024583, 0.032771, 0.032813, 0.032917, 0.034333, 0.034688, 0.034875, 0.035292},
     {0.024563, 0.024646, 0.034729, 0.034833, 0.035167, 0.037604, 0.040479, 0.040875}},
    {"Scoring Stage",
     {0.023688, 0.025667, 0.027042, 0.0275, 0.034479, 0.037729, 0.040063, 0.042354},
     {0.023021, 0.024375, 0.028417, 0.032896, 0.035438, 0.039208, 0.041, 0.043938}},
    {"Philharmonic",
     {0.017292, 0.021229, 0.030333, 0.032229, 0.032479, 0.037313, 0.043167, 0.046667},
     {0.018938, 0.023875, 0.033417, 0.036521, 0.037521, 0.041813, 0.042417, 0.047125}},
    {"Concert Hall",
     {0.029833, 0.033479, 0.033813, 0.037375, 0.041104, 0.0475, 0.049896, 0.056708},
     {0.028396, 0.031042, 0.032625, 0.033104, 0.036083, 0.038667, 0.049896, 0.056688}},
    {"Church",
     {0.027042, 0.030521, 0.040667, 0.043021, 0.046375, 0.050896, 0.052896, 0.057271},
     {0.029292, 0.032604, 0.029375, 0.042688, 0.044167, 0.050896, 0.052833, 0.057313}},
    {"Opera House",
     {0.0201, 0.031125, 0.043958, 0.045917, 0.061646, 0.082125, 0.091583, 0.109667},
     {0.020104, 0.032979, 0.043063, 0.044729, 0.060042, 0.061667, 0.082188, 0.109583}},
    {"Vintage 1",
     {0.034, 0.048, 0.082, 0.094, 0.104},
     {0.034, 0.066, 0.082, 0.09, 0.098}},
    {"Vintage 2",
     {0.1, 0.13, 0.162, 0.174, 0.184},
     {0.1, 0.148, 0.162, 0.17, 0.178}},
};

// The first nonzero left sample of a tail-only render marks where the tail starts: the impulse at
// frame 100 plus the delay offset of the case.
TEST(StereoReverb, PreDelayAndReverbDelayPlaceTheTailStart) {
    struct Case {
        float sampleRate;
        float preDelay;
        float reverbDelay;
        size_t offset;  // trunc(rate x 0.249 x v^2) for each
    };
    // Worked offsets: 44100 × 0.249 × 1 = 10980.9 → 10980 and 48000 × 0.249 × 0.25 = 2988.
    // Pre-delay and reverb delay follow the same curve, so 0.5 of either gives 2988. With 0.7 and
    // 0.3 they add: 5856.5 → 5856 plus 1075.7 → 1075.
    const Case cases[] = {
        {44100.0f, 0.0f, 0.0f, 0},       {44100.0f, 1.0f, 0.0f, 10980}, {48000.0f, 0.5f, 0.0f, 2988},
        {48000.0f, 0.0f, 0.5f, 2988},    {48000.0f, 0.7f, 0.3f, 5856 + 1075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preDelay << " / " << c.reverbDelay);
        Settings settings = kTailOnly;
        settings.push_back({StereoReverb::PreDelay, c.preDelay});
        settings.push_back({StereoReverb::ReverbDelay, c.reverbDelay});
        auto rig = reverbRig(c.sampleRate, 512, settings);
        StereoSignal in(20000);
        in.left[100] = 1.0f;
        in.right[100] = 1.0f;
        const StereoSignal out = rig->render(in);
        size_t first = 0;
        while (first < out.size() && std::fabs(out.left[first]) < 1.0e-6f) ++first;
        EXPECT_EQ(first, 100 + c.offset);
    }
}

TEST(StereoReverb, EarlyReflectionsOfEveryPatternFallAtTheirTapTimes) {
    const double rate = 48000.0;
    const float preDelay = 0.4f;  // trunc(48000 x 0.249 x 0.16) = 1912 samples
    const size_t base = 1912;
    // A high cut at a quarter of the rate averages two neighbouring samples;
    // undone below to see single taps.
    const float highCut = static_cast<float>(std::log(12.0) / std::log(20.0));
    struct Run {
        int type;
        float spread;
    };
    // Every pattern at full spread, then Concert Hall (type 11) at spread 0.3, which checks that
    // spread scales the tap times.
    std::vector<Run> runs;
    for (int type = 1; type <= 15; ++type) runs.push_back({type, 1.0f});
    runs.push_back({11, 0.3f});
    for (const Run& run : runs) {
        const Pattern& pattern = kPatterns[run.type - 1];
        SCOPED_TRACE(testing::Message() << pattern.name << ", spread " << run.spread);
        // ERType type/15 selects kPatterns[type - 1]. With ERGain at 0, every output sample comes
        // from a reflection tap.
        auto rig = reverbRig(static_cast<float>(rate), 512,
                             {{StereoReverb::ERType, static_cast<float>(run.type) / 15.0f},
                              {StereoReverb::ERSpread, run.spread},
                              {StereoReverb::ERGain, 0.0f},  // reflections only
                              {StereoReverb::Mix, 1.0f},
                              {StereoReverb::PreDelay, preDelay},
                              {StereoReverb::HighCut, highCut}});
        StereoSignal in(12000);
        in.left[0] = 1.0f;
        in.right[0] = 1.0f;
        const StereoSignal out = rig->render(in);
        // Spread maps to a time factor between 0.01 and 1. For example, spread 0.3 gives 0.307, so
        // a 0.029833 s tap lands at 1912 + trunc(48000 × 0.029833 × 0.307) = 1912 + 439.
        const double stretch = 0.99 * run.spread + 0.01;
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float>& y = channel == 0 ? out.left : out.right;
            std::vector<double> x(y.size());
            double previous = 0.0;
            // Inverts y[i] = (x[i] + x[i-1])/2 one sample at a time, starting from x[-1] = 0. Each
            // tap then shows as a single value instead of two halves.
            for (size_t i = 0; i < y.size(); ++i) previous = x[i] = 2.0 * y[i] - previous;

            std::vector<size_t> expected;
            for (double t : channel == 0 ? pattern.left : pattern.right)
                expected.push_back(base + static_cast<size_t>(rate * t * stretch));
            // One sample of slack either way absorbs the truncation of tap times to whole samples.
            auto near = [](size_t a, size_t b) { return (a > b ? a - b : b - a) <= 1; };
            for (size_t p : expected) {
                double strongest = 0.0;
                // p - 1 cannot wrap, because every expected position is at least 1912.
                for (size_t i = p - 1; i <= p + 1; ++i) strongest = std::max(strongest, std::fabs(x[i]));
                EXPECT_GT(strongest, 0.02) << "tap at " << p << " on channel " << channel;
            }
            // Any value of 0.01 or more must lie within one sample of an expected tap, so a stray
            // tap or tail leakage fails here.
            for (size_t i = 0; i < x.size(); ++i) {
                if (std::fabs(x[i]) < 0.01) continue;
                const bool expectedTap = std::any_of(expected.begin(), expected.end(), [&](size_t p) { return near(i, p); });
                EXPECT_TRUE(expectedTap) << "unexpected output " << x[i] << " at " << i << " on channel " << channel;
            }
        }
    }
}

TEST(StereoReverb, ReflectionGainsCarryThePatternScale) {
    // First left taps: Booth 0.416268 x 2 at 0.011667 s; Vintage 2 0.2 x 10^(3/20)
    // at 0.1 s (where the right channel has a tap of the same gain).
    const auto width = Rux::Vy::reverbWidthMatrix(0.5f);
    const double inGain = width.direct + width.cross;  // the same impulse on both inputs
    struct Case {
        int type;
        double time;
        double leftGain;
        double rightGainThere;
    };
    const Case cases[] = {{1, 0.011667, 0.416268 * 2.0, 0.0}, {15, 0.1, 0.2 * 1.41253, 0.2 * 1.41253}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto rig = reverbRig(48000.0f, 512,
                             {{StereoReverb::ERType, static_cast<float>(c.type) / 15.0f},
                              {StereoReverb::ERGain, 0.0f},
                              {StereoReverb::Mix, 1.0f},
                              {StereoReverb::HighCut, 1.0f}});
        StereoSignal in(6000);
        in.left[0] = 1.0f;
        in.right[0] = 1.0f;
        const StereoSignal out = rig->render(in);
        // Tap times truncate to whole samples: 48000 × 0.011667 = 560.016 → 560, and 48000 × 0.1 =
        // 4800.
        const auto p = static_cast<size_t>(48000.0 * c.time);
        // The 20 kHz high cut spreads a tap over a few samples; its first
        // sample carries (1 - a) / 2 of it.
        const double x = 2.0 * 20000.0 / 48000.0;
        const double a = (std::cos(x * std::numbers::pi / 2) - std::sin(x * std::numbers::pi / 2)) /
                         (std::cos(x * std::numbers::pi / 2) + std::sin(x * std::numbers::pi / 2));
        // Traced for Booth: there is no right tap at that time, so expected = inGain · direct ·
        // 0.832536 · (1 - a)/2. For Vintage 2 both gains are 0.282506, so the bracket becomes
        // 0.282506 · inGain and the result is inGain² · 0.282506 · (1 - a)/2.
        const double expected =
            inGain * (width.direct * c.leftGain + width.cross * c.rightGainThere) * (1.0 - a) / 2.0;
        // Tolerance is 1% of the expected value.
        EXPECT_NEAR(out.left[p], expected, 0.01 * expected);
    }
}

TEST(StereoReverb, WidthMatrixFromNearMonoToWiderThanTheSource) {
    struct Case {
        float v;
        float direct;
        float cross;
    };
    // Mid gain is direct + cross and side gain is direct - cross. That gives 1.0 against 0.0164 at
    // 0, 0.8729 against 0.8703 at 0.5, and 0.5956 against 1.7868 at 1: nearly mono, nearly
    // unchanged, and side three times mid.
    for (const Case& c : {Case{0.0f, 0.5082f, 0.4918f}, Case{0.5f, 0.8716f, 0.0013f}, Case{1.0f, 1.1912f, -0.5956f}}) {
        const auto m = Rux::Vy::reverbWidthMatrix(c.v);
        EXPECT_NEAR(m.direct, c.direct, 5.0e-4f) << c.v;
        EXPECT_NEAR(m.cross, c.cross, 5.0e-4f) << c.v;
    }

    // Rendered: the side level of the wet output against its mid level.
    auto sideToMidDb = [](float outWidth) {
        Settings settings = kTailOnly;
        settings.push_back({StereoReverb::OutWidth, outWidth});
        auto rig = reverbRig(48000.0f, 512, settings);
        const StereoSignal out = rig->render(rux::test::noiseSignal(48000, 0.3f, 2));
        std::vector<float> mid(out.size()), side(out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            mid[i] = 0.5f * (out.left[i] + out.right[i]);
            side[i] = 0.5f * (out.left[i] - out.right[i]);
        }
        return rux::test::rmsDb(side) - rux::test::rmsDb(mid);
    };
    // The 0.5 setting is the reference: 0 must be at least 25 dB narrower than it and 1 at least 6
    // dB wider.
    const double normal = sideToMidDb(0.5f);
    EXPECT_LT(sideToMidDb(0.0f), normal - 25.0);
    EXPECT_GT(sideToMidDb(1.0f), normal + 6.0);
}

TEST(StereoReverb, HighCutIsAOnePoleAtItsFrequency) {
    const double rate = 48000.0;
    const double frequencies[] = {500.0, 2000.0, 8000.0};
    // Three sines summed into one input. Only the second half of each two-second render, where the
    // tail is steady, is measured.
    StereoSignal in(static_cast<size_t>(rate * 2));
    for (double f : frequencies) {
        const StereoSignal s = rux::test::sineSignal(in.size(), rate, f, 0.2f, 0.5);
        for (size_t i = 0; i < in.size(); ++i) {
            in.left[i] += s.left[i];
            in.right[i] += s.right[i];
        }
    }
    auto render = [&](float highCut) {
        Settings settings = kTailOnly;
        settings.push_back({StereoReverb::HighCut, highCut});
        auto rig = reverbRig(static_cast<float>(rate), 512, settings);
        return rig->render(in);
    };
    // In these tests 1.0 stands for a 20 kHz corner and this value for 2 kHz, matching the corners
    // passed to highCutGain below.
    const float twoKilohertz = static_cast<float>(std::log(2.0) / std::log(20.0));
    const StereoSignal open = render(1.0f);
    const StereoSignal cut = render(twoKilohertz);
    const std::span<const float> openSteady(open.left.data() + static_cast<size_t>(rate), static_cast<size_t>(rate));
    const std::span<const float> cutSteady(cut.left.data() + static_cast<size_t>(rate), static_cast<size_t>(rate));
    for (double f : frequencies) {
        SCOPED_TRACE(f);
        const double measured = rux::test::magnitudeAtFrequency(cutSteady, rate, f) -
                                rux::test::magnitudeAtFrequency(openSteady, rate, f);
        // The expected value is a ratio of two one-pole gains, so the open render's own 20 kHz
        // roll-off cancels. At 2 kHz only the 2 kHz filter's -3 dB remains.
        const double expected =
            20.0 * std::log10(highCutGain(2000.0, f, rate) / highCutGain(20000.0, f, rate));
        EXPECT_NEAR(measured, expected, 0.3);
        if (f == 2000.0) {
            EXPECT_NEAR(measured, -3.0, 0.3);
        }
    }
}

TEST(StereoReverb, MixZeroPassesTheInputAndFullyWetDropsIt) {
    // ERType 0.2 turns reflections on, yet with Mix at 0 the output must still equal the input
    // sample for sample within 1e-6.
    auto rig = reverbRig(48000.0f, 512, {{StereoReverb::Mix, 0.0f}, {StereoReverb::ERType, 0.2f}});
    const StereoSignal in = rux::test::noiseSignal(48000, 0.5f, 6);
    const StereoSignal out = rig->render(in);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out.left[i], in.left[i], 1.0e-6f) << i;
        ASSERT_NEAR(out.right[i], in.right[i], 1.0e-6f) << i;
    }

    // Mix 1: with a pre-delay nothing sounds at the impulse itself.
    auto wet = reverbRig(48000.0f, 512, {{StereoReverb::Mix, 1.0f}, {StereoReverb::PreDelay, 0.3f}});
    StereoSignal impulse(8000);
    impulse.left[10] = 1.0f;
    const StereoSignal wetOut = wet->render(impulse);
    EXPECT_NEAR(wetOut.left[10], 0.0f, 1.0e-6f);
    // The wet path must still sound somewhere in the 8000 frames, so the silence at frame 10
    // cannot come from a module that produces nothing.
    EXPECT_GT(rux::test::peakDb(wetOut.left), -40.0);
}

// Observer that appends each notification to a vector the test owns, keeping only what, index and
// value.
struct Recorder : zpObserver {
    struct Call {
        int32_t what;
        int32_t index;
        float value;
    };
    std::vector<Call>* calls;
    explicit Recorder(std::vector<Call>* calls) : calls(calls) {}
    void notify(rux::Node*, int32_t what, int32_t index, float value, void*, int32_t) override {
        calls->push_back({what, index, value});
    }
};

TEST(StereoReverb, FullyWetSwitchChangesOnlyThisInstance) {
    std::vector<Recorder::Call> calls;  // outlives the module, which reports its end
    auto rig = reverbRig(48000.0f, 512, {{StereoReverb::PreDelay, 0.3f}});
    rig->module->setObserver(new Recorder(&calls));
    // The data id built by fourCC switches this instance to fully wet. Mix reads 1, exactly one
    // parameter-change notification arrives, and the instance's own default for Mix becomes 1.
    EXPECT_TRUE(rig->module->setData(rux::fourCC("PTCC"), nullptr, 0));

    EXPECT_EQ(rig->module->getParameter(StereoReverb::Mix), 1.0f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, NotifyParameterChanged);
    EXPECT_EQ(calls[0].index, StereoReverb::Mix);
    EXPECT_EQ(calls[0].value, 1.0f);
    EXPECT_EQ(rig->module->getParameterInfo(StereoReverb::Mix)->defaultValue, 1.0f);

    // The dry path fades out: later the impulse itself is gone.
    rig->renderSilence(48000);
    StereoSignal impulse(4000);
    impulse.left[10] = 1.0f;
    EXPECT_NEAR(rig->render(impulse).left[10], 0.0f, 1.0e-6f);

    // Other instances, made before or after, keep the table's default.
    EXPECT_EQ(StereoReverb::defaultParameterTable()[StereoReverb::Mix].defaultValue, 0.5f);
    EffectRig later(Rux::Vy::createStereoReverb, 48000.0f, 512);
    EXPECT_EQ(later.module->getParameterInfo(StereoReverb::Mix)->defaultValue, 0.5f);
    EXPECT_EQ(later.module->getParameter(StereoReverb::Mix), 0.5f);
    // Reset goes to each instance's own default: 0.5 for the new instance and 1 for the switched
    // one.
    later.module->resetParametersToDefaults();
    rig->module->resetParametersToDefaults();
    EXPECT_EQ(later.module->getParameter(StereoReverb::Mix), 0.5f);
    EXPECT_EQ(rig->module->getParameter(StereoReverb::Mix), 1.0f);
}

TEST(StereoReverb, TailDecaysExponentiallyAndLongerWithReverbTime) {
    const double rate = 48000.0;
    // Starts below any real decay rate, so the first setting always passes the ordering check.
    double previousRate = -1.0e9;
    // Decay windows per setting, inside the range above the noise floor.
    for (auto [time, window] : {std::pair{0.2f, 0.4}, {0.5f, 0.8}, {0.8f, 1.2}}) {
        SCOPED_TRACE(time);
        Settings settings = kTailOnly;
        settings.push_back({StereoReverb::RTimeMain, time});
        auto rig = reverbRig(static_cast<float>(rate), 512, settings);
        // Measuring starts 0.3 s in, after the tail has built up, and uses two equal windows one
        // after the other.
        const auto start = static_cast<size_t>(rate * 0.3);
        const auto length = static_cast<size_t>(rate * window);
        StereoSignal in(start + 2 * length);
        in.left[0] = 1.0f;
        in.right[0] = 1.0f;
        const StereoSignal out = rig->render(in);
        // Decay rates are negative dB per second. A longer reverb time gives a value nearer zero,
        // which is why each one must exceed the previous.
        const double early = rux::test::decayRateDbPerSecond(std::span<const float>(out.left).subspan(start, length), rate);
        const double late =
            rux::test::decayRateDbPerSecond(std::span<const float>(out.left).subspan(start + length, length), rate);
        EXPECT_LT(early, -3.0);
        EXPECT_NEAR(late, early, 0.15 * std::fabs(early));  // a straight line in dB
        EXPECT_GT(early, previousRate);                      // a longer time decays more slowly
        previousRate = early;
    }
}

// Renders noise for each parameter set and returns the left channel, so two calls compare bit for
// bit.
TEST(StereoReverb, DecayCapLeavesTheStoredTimesAlone) {
    auto render = [](float main, float low, float high, bool cap) {
        Settings settings = kTailOnly;
        settings.push_back({StereoReverb::RTimeMain, main});
        settings.push_back({StereoReverb::RTimeLow, low});
        settings.push_back({StereoReverb::RTimeHigh, high});
        auto rig = reverbRig(48000.0f, 512, settings);
        if (cap) {
            // This fourCC data id turns on the decay cap. Reading RTimeMain back shows the stored
            // value is left unchanged.
            EXPECT_TRUE(rig->module->setData(rux::fourCC("Vyzz"), nullptr, 0));
            EXPECT_EQ(rig->module->getParameter(StereoReverb::RTimeMain), main);
        }
        return rig->render(rux::test::noiseSignal(24000, 0.5f, 8)).left;
    };
    // Capped 0.95/0.9/0.8 must render exactly like uncapped 0.7/0.5/0.5. The second pair, all
    // below those values, must not be touched by the cap.
    EXPECT_EQ(render(0.95f, 0.9f, 0.8f, true), render(0.7f, 0.5f, 0.5f, false));
    EXPECT_EQ(render(0.6f, 0.3f, 0.2f, true), render(0.6f, 0.3f, 0.2f, false));
}

// Hosts divide their blocks anywhere, and every parameter change cuts one:
// the ramps of the mix and the ER/tail balance, and the fades of the tank
// and the reflections (one that a change meets while it runs, and the one
// that follows it, included) render the same samples whatever the block
// lengths.
TEST(StereoReverb, WhereTheBlocksFallChangesNoSample) {
    const StereoSignal in = rux::test::noiseSignal(30000, 0.3f, 4);
    auto set = [](int32_t index, float value) {
        return [index, value](EffectRig& r) { r.module->setParameter(index, value); };
    };
    // Pairs of changes 300 to 500 frames apart, so the second of a pair lands while the first
    // one's ramp or fade is still running.
    const std::vector<rux::test::ChangeAt> changes{
        {1000, set(StereoReverb::Mix, 0.9f)},      {1500, set(StereoReverb::ERGain, 0.2f)},
        {3000, set(StereoReverb::RoomSize, 0.4f)}, {3400, set(StereoReverb::Density, 0.6f)},
        {9000, set(StereoReverb::ERType, 0.2f)},   {9300, set(StereoReverb::PreDelay, 0.3f)},
    };
    auto render = [&](int32_t length) {
        // Blocks up to 1024 frames, the most the reverb is prepared for.
        auto rig = reverbRig(48000.0f, 1024, {{StereoReverb::ERType, 0.6f}, {StereoReverb::Mix, 0.4f}});
        return rux::test::renderCutAt(*rig, in, length, changes);
    };
    // Single-frame blocks are the reference. Every other length must match it at all frames, which
    // makes firstDifference return the full length.
    const StereoSignal single = render(1);
    // Guards against a near-silent render, which would match trivially.
    EXPECT_GT(rux::test::rmsDb(single.left), -30.0);
    for (const int32_t length : {7, 512, 0})
        EXPECT_EQ(rux::test::firstDifference(single, render(length)), in.size()) << "blocks of " << length;
}

TEST(StereoReverb, TapMovingChangesFadeOutAndBackIn) {
    struct Case {
        const char* name;
        int32_t parameter;
        float to;
        Settings settings;
    };
    const Case cases[] = {
        {"room size", StereoReverb::RoomSize, 0.5f, kTailOnly},
        {"density", StereoReverb::Density, 0.5f, kTailOnly},
        {"reflection pattern", StereoReverb::ERType, 11.0f / 15.0f,
         {{StereoReverb::ERType, 3.0f / 15.0f}, {StereoReverb::ERGain, 0.0f}, {StereoReverb::Mix, 1.0f}}},
        {"pre-delay", StereoReverb::PreDelay, 0.5f,
         {{StereoReverb::ERType, 3.0f / 15.0f}, {StereoReverb::ERGain, 0.0f}, {StereoReverb::Mix, 1.0f}}},
    };
    const double rate = 48000.0;
    // Short windows: the tap layout changes at the frame the fade-out ends,
    // so the deepest stretch is short.
    const size_t window = 8;
    // For example, log 6 / (89.37601 / 48000) ≈ 962 samples.
    const auto fade = static_cast<size_t>(std::log(6.0) / (89.37601 / rate));  // value 1 -> 0: about 20 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 64-frame blocks, so the hook runs at fine steps around and after the change.
        auto rig = reverbRig(static_cast<float>(rate), 64, c.settings);
        auto* reverb = static_cast<StereoReverb*>(rig->module.get());
        const StereoSignal in = rux::test::noiseSignal(static_cast<size_t>(rate * 1.2), 0.3f, 12);
        // 48000 is 750 × 64, so the change frame falls on a block boundary and the hook sees it
        // exactly.
        const size_t change = static_cast<size_t>(rate);
        bool fadeSeen = false;
        const StereoSignal out = rig->render(in, 0, nullptr, [&](size_t position) {
            if (position == change) reverb->setParameter(c.parameter, c.to);
            if (position > change)
                fadeSeen |= reverb->tank().fadePendingOrRunning() || reverb->earlyReflections().fadePendingOrRunning();
        });
        EXPECT_TRUE(fadeSeen);
        // Covers 4096 samples before the change and 4096 after, giving 1024 levels of 8 samples
        // each.
        const auto levels = envelopeDb(std::span<const float>(out.left).subspan(change - 4096, 4096 + 4096), window);
        const double before = rux::test::rmsDb(std::span<const float>(out.left).subspan(change - 4096, 4096));
        // Searches only the half after the change, from level 512 onward.
        const auto lowest = std::min_element(levels.begin() + 4096 / window, levels.end());
        // Converts the level index back to samples relative to the change frame.
        const double lowestAt = static_cast<double>(static_cast<size_t>(lowest - levels.begin()) * window) - 4096.0;
        EXPECT_LT(*lowest, before - 40.0);
        // The fade-out ends one fade after the change.
        EXPECT_NEAR(lowestAt, static_cast<double>(fade), 160.0);
        // (962 + 400)/8 = 170 levels after the minimum, the fade-in must have raised the level by
        // more than 30 dB.
        const size_t recovered = static_cast<size_t>(lowest - levels.begin()) + (fade + 400) / window;
        ASSERT_LT(recovered, levels.size());
        EXPECT_GT(levels[recovered], *lowest + 30.0);
    }

    // While preparing, changes apply at once.
    auto rig = reverbRig(static_cast<float>(rate), 64, {{StereoReverb::RoomSize, 0.3f}, {StereoReverb::ERType, 0.5f}});
    auto* reverb = static_cast<StereoReverb*>(rig->module.get());
    EXPECT_FALSE(reverb->tank().fadePendingOrRunning());
    EXPECT_FALSE(reverb->earlyReflections().fadePendingOrRunning());
}

TEST(StereoReverb, SilentInputKeepsTheTailThenStops) {
    // The longest pre-delay and reverb delay: half a second before the tail.
    Settings settings = kTailOnly;
    settings.push_back({StereoReverb::PreDelay, 1.0f});
    settings.push_back({StereoReverb::ReverbDelay, 1.0f});
    // A short decay time, so the tail dies away within the four silent seconds.
    settings.push_back({StereoReverb::RTimeMain, 0.3f});
    auto rig = reverbRig(48000.0f, 512, settings);
    StereoSignal impulse(512);
    impulse.left[0] = 1.0f;
    // The impulse block covers frames 0 to 511, so the silent render starts at frame 512.
    rig->render(impulse);
    std::vector<uint32_t> flags;
    const StereoSignal out = rig->render(StereoSignal(48000 * 4), BlockFlags::InputSilent, &flags);
    // Full pre-delay and full reverb delay give 11951 frames each. Minus the 512 frames already
    // rendered, that is 23390.
    const auto tailStart = static_cast<size_t>(2 * 11951 - 512);
    // Everything before the tail, with 10 frames of margin, stays under -120 dB.
    EXPECT_LT(rux::test::peakDb(std::span<const float>(out.left).subspan(0, tailStart - 10)), -120.0);
    EXPECT_GT(rux::test::peakDb(std::span<const float>(out.left).subspan(tailStart, 4800)), -40.0);
    // flags[30] comes from well before frame 23390. While the delays still hold the impulse, the
    // output must not be flagged silent, even though its samples are near zero.
    EXPECT_FALSE(flags[30] & BlockFlags::OutputSilent);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    // Once silent, it stays silent while the input does.
    const auto firstSilent = std::find_if(flags.begin(), flags.end(), [](uint32_t f) { return (f & BlockFlags::OutputSilent) != 0; });
    EXPECT_TRUE(std::all_of(firstSilent, flags.end(), [](uint32_t f) { return (f & BlockFlags::OutputSilent) != 0; }));
}

TEST(StereoReverb, ClearRequestSilencesAtTheNextBlock) {
    auto rig = reverbRig(48000.0f, 512, {{StereoReverb::Mix, 1.0f}, {StereoReverb::ERType, 0.4f}});
    rig->render(rux::test::noiseSignal(24000, 0.5f, 3));
    // An unrecognised data id is refused, and only kClearDataId is accepted here.
    EXPECT_FALSE(rig->module->setData(17, nullptr, 0));
    EXPECT_TRUE(rig->module->setData(StereoReverb::kClearDataId, nullptr, 0));
    const StereoSignal out = rig->renderSilence(4096);
    // Below -200 dB means the delay lines were emptied rather than left to decay.
    EXPECT_LT(rux::test::peakDb(out.left), -200.0);
    EXPECT_LT(rux::test::peakDb(out.right), -200.0);
}

TEST(StereoReverb, BlocksLongerThanPreparedGiveSilence) {
    auto rig = reverbRig(48000.0f, 512, {{StereoReverb::Mix, 0.5f}});
    const StereoSignal in = rux::test::noiseSignal(1024, 0.5f, 1);
    StereoSignal out(1024);
    // Output is prefilled with 1.0 so that an oversized block's zeroing is visible.
    std::fill(out.left.begin(), out.left.end(), 1.0f);
    float* inputs[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* outputs[2] = {out.left.data(), out.right.data()};
    uint32_t flags = 0;
    // 1024 frames against the 512 prepared: silence is written instead of processed audio.
    rig->module->process({inputs, outputs, 1024, &flags, 0});
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return v == 0.0f; }));
    rig->module->process({inputs, outputs, 512, &flags, 512});  // up to the prepared size: processed
    EXPECT_GT(rux::test::peakDb(std::span<const float>(out.left).subspan(512)), -20.0);
}

TEST(StereoReverb, InPlaceProcessingMatchesSeparateBuffers) {
    const Settings settings = {{StereoReverb::ERType, 0.6f}, {StereoReverb::PreDelay, 0.2f}};
    auto separate = reverbRig(44100.0f, 512, settings);
    auto inPlace = reverbRig(44100.0f, 512, settings);
    const StereoSignal in = rux::test::noiseSignal(20000, 0.5f, 3);
    const StereoSignal expected = separate->render(in);
    StereoSignal buffer = in;
    float* channels[2] = {buffer.left.data(), buffer.right.data()};
    // Input and output are the same arrays and the pointers never advance. Each call passes its
    // start frame pos in the last field, and the final block is 20000 - 19968 = 32 frames.
    for (int32_t pos = 0; pos < 20000; pos += 512) {
        uint32_t flags = 0;
        inPlace->module->process({channels, channels, std::min(512, 20000 - pos), &flags, pos});
    }
    // Exact equality, so any output write that changed input still to be read in the same block
    // would show up.
    EXPECT_EQ(buffer.left, expected.left);
    EXPECT_EQ(buffer.right, expected.right);
}

TEST(StereoReverb, StaysFiniteBoundedAndAllocationFreeForAllSettings) {
    rux::platform::Random random(21);
    for (float rate : {22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        for (int32_t block : {1, 64, 512, 4096}) {
            for (int set = 0; set < 4; ++set) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << ", set " << set);
                EffectRig rig(Rux::Vy::createStereoReverb, rate, block);
                // Set 0 puts every parameter at 0, set 1 at 1, and sets 2 and 3 at random values.
                auto value = [&] { return set == 0 ? 0.0f : set == 1 ? 1.0f : random.nextUnit(); };
                for (int p = 0; p < StereoReverb::kNumParameters; ++p) rig.module->setParameter(p, value());
                rig.prepare();
                const StereoSignal in = rux::test::noiseSignal(static_cast<size_t>(rate) / 2, 0.25f, 5);
                StereoSignal out(in.size());
                const EffectRig::BlockHook automation = [&](size_t position) {
                    // In sets 2 and 3, one random parameter changes in each block whose start is
                    // within one block length after a multiple of 4096. With 4096-frame blocks
                    // that is every block; with shorter ones, only blocks starting on a multiple
                    // of 4096.
                    if (set >= 2 && position % 4096 < static_cast<size_t>(block))
                        rig.module->setParameter(static_cast<int32_t>(random.next() % StereoReverb::kNumParameters),
                                                 random.nextUnit());
                };
                // Only the render is counted: the rig, prepare and the signal buffers are all
                // allocated before the scope opens.
                rux::test::AllocationScope scope;
                rig.renderInto(in, out, 0, nullptr, automation);
                EXPECT_EQ(scope.allocations(), 0u);
                EXPECT_TRUE(rux::test::allFinite(out.left) && rux::test::allFinite(out.right));
                // A +30 dB peak limit catches runaway growth at extreme settings.
                EXPECT_LT(rux::test::peakDb(out.left), 30.0);
                EXPECT_LT(rux::test::peakDb(out.right), 30.0);
            }
        }
    }
}

TEST(StereoReverb, LinesAreSizedForTheRateButNeverBelow32kHz) {
    // The 22050 Hz tank lengths are close to 32000/44100 of the 44100 Hz ones, for example 3132 ×
    // 0.7256 ≈ 2273, rather than half of them.
    for (auto [rate, expected] : {std::pair{44100.0f, std::array<int32_t, 4>{3132, 3315, 4231, 4760}},
                                  {22050.0f, std::array<int32_t, 4>{2273, 2406, 3070, 3454}}}) {
        auto rig = reverbRig(rate, 512, {});
        auto* reverb = static_cast<StereoReverb*>(rig->module.get());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(reverb->tank().line(k).length, expected[static_cast<size_t>(k)]) << rate;
        // Reflection line length is half the rate plus 2, with the rate raised to 32000 first:
        // 22052 at 44.1 kHz and 16002 at 22.05 kHz.
        EXPECT_EQ(reverb->earlyReflections().line(0).length, 2 + static_cast<int32_t>(std::max(rate, 32000.0f) / 2));
    }
}

TEST(StereoReverb, ParameterTableAndDecayTimeTexts) {
    EffectRig rig(Rux::Vy::createStereoReverb, 44100.0f, 512);
    auto& m = *rig.module;
    EXPECT_EQ(m.getNumParameters(false), 17);
    EXPECT_EQ(m.getNumParameters(true), 17);
    EXPECT_STREQ(m.getParameterInfo(StereoReverb::ERGain)->displayName, "ER/Tail Mix");
    EXPECT_EQ(m.getParameterInfo(StereoReverb::ERType)->flags, 2);
    EXPECT_EQ(m.findParameterIndex("OutWidth", 0), StereoReverb::OutWidth);

    char text[zpParameterType::kTextBufferSize];
    const zpParameterType* erType = m.getParameterInfo(StereoReverb::ERType)->type;
    // 11/15 is the eleventh step, the same row as kPatterns[10].
    erType->getValueText(text, sizeof text, 11.0f / 15.0f);
    EXPECT_STREQ(text, "Concert Hall");

    const zpParameterType* time = m.getParameterInfo(StereoReverb::RTimeMain)->type;
    // Decay-time texts: 0 shows 0.4, 0.5 shows 1.9, 0.99 shows 144.0, and 1 means endless decay.
    for (auto [v, shown] : {std::pair{0.5f, "1.9"}, {0.99f, "144.0"}, {1.0f, "+inf"}, {0.0f, "0.4"}}) {
        time->getValueText(text, sizeof text, v);
        EXPECT_STREQ(text, shown) << v;
    }
    // fromText clamps: 200 lies past the finite range and maps to 1, and 0.3 lies below the 0.4
    // minimum and maps to 0. Text that does not parse returns the fallback given.
    EXPECT_EQ(time->fromText("200", 0.5), 1.0);
    EXPECT_EQ(time->fromText("0.3", 0.5), 0.0);
    EXPECT_NEAR(time->fromText("1.9", 0.0), 0.5, 1.0e-6);
    EXPECT_NEAR(time->fromText("nothing", 0.25), 0.25, 1.0e-6);
}

TEST(EffectModules, CreateFunctionsBuildReadyModulesUnderTheirParent) {
    struct Case {
        const char* name;
        Rux::Vy::ModuleCreateFunction create;  // the registry's signature
        int32_t parameters;
        const ParameterInfo* table;
    };
    const Case cases[] = {
        {"DravoDelay", Rux::Vy::createDravoDelay, Rux::Vy::DravoDelay::kNumParameters,
         Rux::Vy::DravoDelay::defaultParameterTable()},
        {"StereoReverb", Rux::Vy::createStereoReverb, StereoReverb::kNumParameters, StereoReverb::defaultParameterTable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zpStreamInfo stream;
        zpDSP_Parent patch;
        rux::Node plainNode;
        // Each module is built twice, once under a DSP parent and once under a plain node; only
        // the first must be reported as its DSP parent.
        for (rux::Node* parent : {static_cast<rux::Node*>(&patch), &plainNode}) {
            // A created module must be ready on return: parented, listed as the parent's only
            // child, and with every parameter at its table default and findable by key.
            rux::test::ModulePtr module(c.create(parent, &stream));
            ASSERT_TRUE(module);
            EXPECT_EQ(module->getParent(), parent);
            EXPECT_EQ(module->getDspParent(), parent == &patch ? &patch : nullptr);
            std::vector<rux::INode*> children;
            parent->collectChildren(children, "", 0);
            EXPECT_EQ(children, std::vector<rux::INode*>{module.get()});
            EXPECT_EQ(module->getNumParameters(false), c.parameters);
            EXPECT_EQ(module->getNumParameters(true), c.parameters);
            for (int32_t i = 0; i < c.parameters; ++i) {
                EXPECT_EQ(module->getParameter(i), c.table[i].defaultValue) << i;
                EXPECT_EQ(module->findParameterIndex(c.table[i].key, 0), i);
            }
            // Destroying the module must remove it from its parent's children.
            module.reset();
            children.clear();
            parent->collectChildren(children, "", 0);
            EXPECT_TRUE(children.empty());
        }
    }
}

} // namespace
