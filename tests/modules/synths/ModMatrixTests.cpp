// Matrix rows, route compilation and the 18 function kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "modules/synths/generic/ModMatrix.h"
#include "tests/modules/synths/GenericTestSynth.h"
#include "tests/modules/synths/InstrumentRig.h"

using namespace Rux::Vy;

namespace {

constexpr float kK = -2.70805f;  // ln(100 / 1500): 48 kHz

// Wraps one route wired to its own source and destination fields. configureModRoute is given their
// addresses, so a Route must be used where it was built and not copied. Seed 7 makes random-based
// modifiers repeat.
struct Route {
    ModRoute route{};
    float source = 0.0f;
    float destination = 0.0f;
    rux::platform::Random random{7};

    Route(int32_t operation, float amount, float depth, float initialSource = 0.0f) {
        source = initialSource;
        configureModRoute(route, &source, nullptr, amount, &destination, depth, operation, kK, random);
    }
    // One tick with source s on destination y; answers the new destination.
    float tick(float s, float y) {
        source = s;
        destination = y;
        route.evaluate(random);
        return destination;
    }
};

} // namespace

// Each function modifier against its formula, in the adding form (y += t)
// and the scaling form (y *= max(0, t')), one tick from a fresh route.
TEST(ModMatrixKernels, FunctionModifiersFollowTheirFormulas) {
    // a is the row amount, d the depth and s the source. b maps a from 0..1 onto -1..1, and g runs
    // from 1 to 10; here b = 0.4 and g = 5.41.
    const float a = 0.7f, d = 0.6f, s = 0.35f;
    const float b = 2 * a - 1, g = 9 * a * a + 1;
    const float coef = std::exp(kK - 9.21034f * a);
    struct Case {
        int32_t code;
        float t;  // the term for source s
    };
    // Adding 101 keeps the fmod argument positive: 0.35 * 5.41 + 101 = 102.8935 gives u = 2.8935,
    // so the wrap term is (3 - u) * d.
    const float u = std::fmod(s * g + 101.0f, 4.0f);
    const Case cases[] = {
        {kModSwitch, s > 1.98f * a - 0.99f ? d : 0.0f},
        {kModOffset, (s + b) * d},
        {kModScale, s * d * g},
        {kModClipUp, std::min(s, b) * d},
        {kModClipDown, std::max(s, b) * d},
        {kModDrive, std::clamp(s * g, -1.0f, 1.0f) * d},
        {kModWrap, (u < 2 ? u - 1 : 3 - u) * d},
        {kModCrossfade, 0.0f},
        {kModCurve, (((s - 1) * (s - 1) * (s - 1) + 1 - s) * std::fabs(b) + s) * d},
        {kModExp, (std::exp(s * (a - 0.5f) * 4.60517f) - 1) * d},
        {kModQuantize, 0.0f},
        {kModSampleHold, s * d},
        {kModDrift, 0.0f},
        {kModFadeIn, coef * coef * d * s},
        {kModFadeOut, (1 - coef) * (1 - coef) * d * s},
        {kModLag, 0.0f},
        {kModSmooth, 0.0f},
        {kModPeakHold, s * d},
    };
    ASSERT_EQ(std::size(cases), 18u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        float t = c.t;
        if (c.code == kModCrossfade) {
            // Entry int(19 a + 0.5) = 13 is "5/5" (centre 1, width 4).
            const float x = (s - 1.0f) * 4.0f * 0.618f;
            // Here x = -0.65 * 4 * 0.618, about -1.607, which is outside 0.618, so the crossfade
            // term is 0.
            t = (std::fabs(x) > 0.618f ? 0.0f : 1 - std::fabs(x) - x * x) * d;
        } else if (c.code == kModQuantize) {
            // With a = 0.7, h = 21, which is odd, so st = 0.5 and k is just under 11.5. That gives
            // floor(4.525) = 4 and t = 4 * 1.2 / 22, about 0.218.
            const int h = static_cast<int>(30 * a + 0.5f);
            const float k = (h + 2) * 0.5f - 0.000001f, st = (h & 1) ? 0.5f : 0.0f;
            t = (std::floor(s * k + st) + 0.5f - st) * 2 * d / (h + 1);
        } else if (c.code == kModLag) {
            const float k = std::exp(kK - 9.21034f * a);  // modRateCoefficient for a >= 0.25
            // Here k is about 1e-4, far below 0.35, so one tick moves only k and t = k * d.
            t = (std::fabs(s) <= k ? s : k) * d;
        } else if (c.code == kModSmooth) {
            t = (s + 1e-8f) * std::exp(kK - 9.21034f * a) * d;
        }
        if (c.code == kModDrift) {
            Route x(c.code, a, d);
            // Drift draws its random target at configuration, so state and state2 start equal.
            const float target = x.route.state;
            EXPECT_EQ(x.route.state2, target) << "starts on its random target";
            EXPECT_NEAR(x.tick(s, 1.0f), 1.0f + s * d * target, 1e-6f);
            continue;
        }
        // The destination starts at 1, so the adding form must return 1 + t.
        EXPECT_NEAR(Route(c.code, a, d).tick(s, 1.0f), 1.0f + t, 1e-5f) << "adding";
        // Scaling form (an amplitude route whose source is unipolar).
        Route scaled(256 + c.code, a, d);
        // With depth 0.6 the scaling factor is t + 0.4, floored at zero; Exp, the fades and Wrap
        // use the variants below.
        const float base = 1.0f - d;
        float expected = std::max(0.0f, t + base);
        if (c.code == kModExp) expected = std::max(0.0f, t + 1.0f);
        if (c.code == kModFadeIn || c.code == kModFadeOut) {
            const float st = c.code == kModFadeIn ? coef : 1 - coef;
            expected = (s * d + base - 1) * st * st + 1;
        }
        if (c.code == kModWrap && t + base >= 1.0f) expected = 1.0f;
        EXPECT_NEAR(scaled.tick(s, 1.0f), expected, 1e-5f) << "scaling";
    }
}

TEST(ModMatrixKernels, QuantizeLevelsSampleHoldAndWrapOnAmp) {
    // Quantize gives h + 2 levels, with h = int(30 a + 0.5): 2 levels at amount 0 and 32 at amount
    // 1.
    for (const auto& [amount, levels] : {std::pair{0.0f, 2u}, std::pair{1.0f, 32u}}) {
        Route q(kModQuantize, amount, 1.0f);
        std::set<float> seen;
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 4000; ++i) {
            const float y = q.tick(-1.0f + 2.0f * static_cast<float>(i) / 4000.0f, 0.0f);
            seen.insert(std::round(y * 1e4f) / 1e4f);
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        EXPECT_EQ(seen.size(), levels);
        EXPECT_NEAR(lo, -1.0f, 1e-4f);
        EXPECT_NEAR(hi, 1.0f, 1e-4f);
    }
    EXPECT_EQ(ModMatrixTypes::amountTime().fromText("x", 0.995), 0.995);
    char text[32];
    ModMatrixTypes::amountTime().getValueText(text, sizeof(text), 0.995f);
    EXPECT_STREQ(text, "inf");

    // At amount 0.995, the value shown as "inf", sample-and-hold keeps its first value.
    Route hold(kModSampleHold, 0.995f, 1.0f);
    EXPECT_FLOAT_EQ(hold.tick(0.3f, 0.0f), 0.3f);
    for (float s : {0.9f, -0.5f, 0.1f}) EXPECT_FLOAT_EQ(hold.tick(s, 0.0f), 0.3f) << "holds the first value";

    // Wrap on Amp: a factor of 1 or more leaves the amplitude alone.
    Route wrap(ModMatrix::operationCode(kModSourceConstant, kModWrap, kModDestAmp), 0.0f, 1.0f);
    EXPECT_EQ(wrap.tick(1.0f, 0.7f), 0.7f);
    EXPECT_FLOAT_EQ(wrap.tick(0.5f, 0.7f), 0.7f * 0.5f) << "w = -0.5: factor 0.5";
}

TEST(ModMatrix, OperationCodesDepthsAndActiveRows) {
    // Amp routes without a modifier get one code per source. With a modifier the code adds 256 per
    // source step (velocity 256, LFO 1 512), while other destinations keep only the modifier code.
    EXPECT_EQ(ModMatrix::operationCode(kModSourceVelocity, 0, kModDestAmp), 2);
    EXPECT_EQ(ModMatrix::operationCode(kModSourceLfo1, 0, kModDestAmp), 1);
    EXPECT_EQ(ModMatrix::operationCode(kModSourceKey, 0, kModDestAmp), 0);
    EXPECT_EQ(ModMatrix::operationCode(kModSourceVelocity, kModWrap, kModDestAmp), 256 + kModWrap);
    EXPECT_EQ(ModMatrix::operationCode(kModSourceLfo1, kModWrap, kModDestAmp), 512 + kModWrap);
    EXPECT_EQ(ModMatrix::operationCode(kModSourceLfo1, kModSmooth, kModDestCutoff), kModSmooth);
    // Pitch depth 1 is ln 2, one octave in log units.
    EXPECT_NEAR(ModMatrix::scaleDepth(kModDestPitch, 1.0f), std::log(2.0f), 1e-6);
    EXPECT_NEAR(ModMatrix::scaleDepth(kModDestCutoff, 1.0f), std::log(2000.0f), 1e-3);

    // Vel to Amp at depth 1 scales by the velocity source.
    Route vel(2, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(vel.tick(0.4f, 0.8f), 0.8f * 0.4f);

    ModMatrix m;
    // Each row has five cells, and cell 3 is the destination.
    auto setDest = [&](int row, int dest) { m.setCell(row * 5 + 3, 0.0f, dest); };
    setDest(1, kModDestPitch);
    setDest(4, kModDestCutoff);
    // activeRows is one past the highest row with a destination, so row 4 gives 5.
    EXPECT_EQ(m.activeRows.load(), 5);
    setDest(2, kModDestNone);
    EXPECT_EQ(m.activeRows.load(), 5) << "an earlier empty row stays counted";
    setDest(4, kModDestNone);
    EXPECT_EQ(m.activeRows.load(), 2) << "shrinks to the previous used row";
    setDest(1, kModDestNone);
    EXPECT_EQ(m.activeRows.load(), 0);
}

TEST(ModMatrix, BusWrittenByOneRouteIsReadByTheNextInTheSameTick) {
    rux::platform::Random random;
    float lfo = 0.0f, bus = 0.0f, cutoff = 0.0f;
    ModRoute toBus{}, toCutoff{};
    configureModRoute(toBus, &lfo, nullptr, 0.5f, &bus, 1.0f, 0, kK, random);
    configureModRoute(toCutoff, &bus, nullptr, 0.0f, &cutoff, 1.0f, kModSmooth, kK, random);
    const float k = modRateCoefficient(0.0f, kK);
    lfo = 0.8f;
    bus = 0.0f;
    toBus.evaluate(random);
    toCutoff.evaluate(random);
    // toBus ran first, so toCutoff smooths toward this tick's bus value of 0.8; in the reverse
    // order it would see a bus of 0.
    EXPECT_NEAR(cutoff, (0.8f + 1e-8f) * k, 1e-6f) << "the smoothing moved towards this tick's bus value";
}

TEST(ModMatrix, Lfo1ToPitchAtFullDepthSpansAnOctaveUpAndDown) {
    synthrig::InstrumentRig rig(48000.0f, 32);
    auto* synth = rig.add<synthrig::GenericTestSynth>("GenericTestSynth");
    rig.prepare();
    ModulatorParams& lfo1 = rig.patch().modulators[0];
    lfo1.setParameter(0, 1.0f);  // on
    lfo1.setParameter(3, 0.9f);  // fast
    // Cell index of the first matrix row: +0 is its source, +3 its destination and +4 its depth.
    const int32_t cell = VySynth::kLeadingRows + VySynth::MatrixFirst;
    synth->setParameter(cell + 0, ModMatrixTypes::sourceList().fromStepIndex(kModSourceLfo1));
    synth->setParameter(cell + 3, ModMatrixTypes::destinationListWithDetune().fromStepIndex(kModDestPitch));
    synth->setParameter(cell + 4, 1.0f);
    rig.noteOn(0, 60);
    // The first block delivers the note-on, so a voice exists before voiceHead is read.
    rig.render(32);
    auto* voice = static_cast<VySynthVoice*>(synth->voiceHead);
    ASSERT_NE(voice, nullptr);
    float lo = 1e9f, hi = 0.0f;
    for (int i = 0; i < 3000; ++i) {
        rig.render(32);
        lo = std::min(lo, voice->pitch);
        hi = std::max(hi, voice->pitch);
    }
    // Key 60's rate in cycles per sample; a log2 of +1 or -1 relative to it is an octave up or
    // down.
    const float centre = 261.6255653f / 48000.0f;
    EXPECT_NEAR(std::log2(hi / centre), 1.0, 0.01);
    EXPECT_NEAR(std::log2(lo / centre), -1.0, 0.01);
}
