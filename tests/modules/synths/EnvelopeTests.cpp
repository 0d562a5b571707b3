// Envelope curve, display types, segment shapes and the groove record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "modules/synths/voice/Envelope.h"
#include "modules/synths/voice/GrooveOffset.h"

using namespace Rux::Vy;

namespace {

// Reads the value text and unit text from the type into 64-byte buffers and joins them with one
// space, so 0.5 on the time type gives "1.00" and "s", returned as "1.00 s".
std::string valueText(const zpParameterType& t, float x) {
    char value[64], unit[64];
    t.getValueText(value, sizeof(value), x);
    t.getUnitText(unit, sizeof(unit), x);
    return std::string(value) + " " + unit;
}

// An envelope whose stage times are given in ticks (control rate 1 tick per second).
struct Env {
    // Stage rows are set through setParameter by row index; the tests below use 1 for attack, 9
    // for decay, 11 for the decay curve, 12 for sustain and 14 for release.
    EnvelopeParams params;
    EnvelopeState state{};
    // One tick per second makes a stage time in seconds equal its length in ticks.
    Env() { params.controlRate = 1.0f; }
    void setTicks(int stageTimeType, float ticks) {
        // Converts a tick count to the normalised value whose stage time is that many seconds,
        // using the same maximum of 100 s that the curve tests use.
        params.setParameter(envelopeTimeToNormalised(ticks, 100.0f), stageTimeType);
    }
};

} // namespace

TEST(EnvelopeTime, CurveTextsAndTypedValues) {
    // Normalised 0 gives 0 s, 0.5 gives 1 s and 1.0 gives the 100 s maximum.
    EXPECT_FLOAT_EQ(envelopeStageTime(0.5f, 100.0f), 1.0f);
    EXPECT_NEAR(envelopeStageTime(1.0f, 100.0f), 100.0f, 1e-3);
    EXPECT_EQ(envelopeStageTime(0.0f, 100.0f), 0.0f);
    // Both pieces meet at 0.5.
    EXPECT_NEAR(envelopeStageTime(0.49999f, 30.0f), envelopeStageTime(0.5f, 30.0f), 1e-3);

    // The same curve shown as text: 0.5 reads as seconds, while 0.25 falls below a second and
    // switches to milliseconds.
    EXPECT_EQ(valueText(envelopeTimeType(), 0.5f), "1.00 s");
    EXPECT_EQ(valueText(envelopeTimeType(), 0.25f), "250 ms");
    EXPECT_EQ(valueText(envelopeTimeSyncType(), 0.5f), "8.00 /16th");

    // Text is read as seconds: "0.25" maps back to 0.25, the value shown as 250 ms.
    EXPECT_NEAR(envelopeTimeType().fromText("0.25", 0.0), 0.25, 1e-6);
    EXPECT_NEAR(envelopeTimeType().fromText("10", 0.0), 0.8264, 1e-4);
    // The normalised value for "10" turns back into about 9.9986 s, within 2 ms of what was typed.
    EXPECT_NEAR(envelopeTimeType().toPlain(static_cast<float>(envelopeTimeType().fromText("10", 0.0))), 9.9986, 2e-3);
    // Out-of-range text clamps: 150 s becomes 1.0, and negative times become 0.
    EXPECT_EQ(envelopeTimeType().fromText("150", 0.0), 1.0);
    EXPECT_EQ(envelopeTimeType().fromText("-3", 0.5), 0.0);
    // Text that does not parse returns the second argument unchanged.
    EXPECT_EQ(envelopeTimeType().fromText("fast", 0.3), 0.3);
}

TEST(Envelope, SegmentsReachTheirTargetAfterExactlyNTicks) {
    // Values between 0.44 and 0.56, such as 0.47 and 0.53, are treated as straight below, and the
    // rest as bent one way or the other.
    for (float curve : {0.0f, 0.5f, 1.0f, 0.47f, 0.53f, 0.2f}) {
        SCOPED_TRACE(curve);
        Env e;
        e.setTicks(1, 0.0f);   // attack 0: starts at the attack level
        e.setTicks(9, 40.0f);  // decay 40 ticks
        e.params.setParameter(curve, 11);
        e.params.setParameter(0.0f, 12);  // sustain 0
        // stageTicks turns the decay's stored time back into ticks, and it must come out at 40 so
        // that the loop below can count whole ticks.
        const float n = e.params.stageTicks(e.params.stages[kStageDecay].time);
        const int ticks = static_cast<int>(std::lround(n));
        EXPECT_NEAR(n, 40.0f, 0.01f);
        // With attack 0, start returns the attack level at once instead of rising from 0.
        EXPECT_FLOAT_EQ(e.state.start(e.params, 1.0f, 0.0f), 1.0f) << "attack 0 starts at its level";
        e.state.advance();  // attack over after one tick; decay begins
        ASSERT_EQ(e.state.stage, kStageDecay) << "hold 0 is skipped";
        float mid = 0.0f;
        // Ticks 1 to 39 must all stay in decay; tick 20 (ticks / 2) is kept as the midpoint.
        for (int i = 1; i < ticks; ++i) {
            const float out = e.state.advance();
            if (i == ticks / 2) mid = out;
            EXPECT_EQ(e.state.stage, kStageDecay) << "tick " << i;
        }
        // The 40th decay tick lands on the sustain level of 0.
        EXPECT_NEAR(e.state.advance(), 0.0f, 2e-3f) << "the target after n ticks";
        if (curve > 0.44f && curve < 0.56f) {
            EXPECT_NEAR(mid, 0.5f, 0.02f) << "straight";
        } else if (curve < 0.5f) {
            EXPECT_LT(mid, 0.2f) << "most of the change at the start";
        } else {
            EXPECT_GT(mid, 0.8f) << "most of the change at the end";
        }
        // Sustain 0: the release starts from 0 and the envelope finishes.
        for (int i = 0; i < 3 && e.state.stage < kStageFinished; ++i) e.state.advance();
        EXPECT_EQ(e.state.stage, kStageFinished);
    }
}

TEST(Envelope, VelocityCurvesAndSync) {
    Env e;
    e.params.setParameter(1.0f, 19);  // full sensitivity
    // Row 19 is the velocity sensitivity and row 20 picks the curve; 1.0 selects the dB curve.
    e.params.setParameter(1.0f, 20);  // "dB"
    EXPECT_EQ(e.params.velocityCurve.load(), kVelocityDb);
    e.state.start(e.params, 0.0f, 0.0f);
    // Velocity 0 at full sensitivity on the dB curve gives a gain of -96 dB.
    EXPECT_NEAR(20.0 * std::log10(e.state.velocityGain), -96.0, 0.01);
    e.params.setParameter(0.0f, 19);
    e.state.start(e.params, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(e.state.velocityGain, 1.0f) << "sensitivity 0: full gain";

    // A synced 0.5 at 120 BPM (tempo factor 1.0) lasts one second.
    EnvelopeParams p;
    // 48000 / 32 = 1500 ticks per second, so one tick covers 32 samples.
    p.controlRate = 48000.0f / 32.0f;
    p.setParameter(1.0f, 21);
    p.tempoFactor = 1.0f;
    p.setParameter(0.0f, 9);   // decay 0
    p.setParameter(1.0f, 12);  // sustain 1
    p.setParameter(0.5f, 14);  // release 0.5
    EnvelopeState s{};
    s.start(p, 1.0f, 0.0f);
    // Attack, hold and decay are all 0, so four ticks are enough to reach sustain.
    for (int i = 0; i < 4; ++i) s.advance();  // into sustain
    ASSERT_EQ(s.stage, kStageSustain);
    s.enterStage(kStageRelease);
    int ticks = 0;
    // The cap stops the loop if the release never ends.
    while (s.stage == kStageRelease && ticks < 100000) {
        s.advance();
        ++ticks;
    }
    // One second is 48000 samples, or 1500 ticks of 32 samples; the tolerance is one tick.
    EXPECT_NEAR(ticks * 32, 48000, 32);
}

TEST(Envelope, RefreshGlidesToANewSustainLevel) {
    Env e;
    e.setTicks(1, 0.0f);
    e.setTicks(9, 10.0f);
    e.params.setParameter(0.5f, 11);
    e.params.setParameter(1.0f, 12);
    e.state.start(e.params, 1.0f, 0.0f);
    for (int i = 0; i < 20; ++i) e.state.advance();
    ASSERT_EQ(e.state.stage, kStageSustain);
    EXPECT_FLOAT_EQ(e.state.output(), 1.0f);
    // Sustain row 0.5 gives a gain of 0.25, so the output must move from 1.0 down to 0.25.
    e.params.setParameter(0.5f, 12);  // sustain level 0.5 -> 0.25 gain
    ASSERT_TRUE(e.state.settingsChanged());
    // refresh takes the running envelope back into decay, so the new sustain level is reached by a
    // glide rather than a jump.
    e.state.refresh();
    EXPECT_EQ(e.state.stage, kStageDecay);
    // Twelve ticks cover the 10-tick decay with two ticks to spare.
    for (int i = 0; i < 12; ++i) e.state.advance();
    EXPECT_EQ(e.state.stage, kStageSustain);
    EXPECT_NEAR(e.state.output(), 0.25f, 1e-4f);
}

TEST(GrooveOffset, SixteenOffsetsAndTheWrappedSeventeenth) {
    GrooveOffset g;
    EXPECT_EQ(g.stepsPerBar, 16);
    float offsets[16];
    for (int i = 0; i < 16; ++i) offsets[i] = 0.01f * static_cast<float>(i + 1);
    // A NaN at index 3 checks that assign replaces values that are not finite.
    offsets[3] = NAN;
    // A 63-byte block is one byte short of 16 floats, so it is rejected and leaves offsets[0] at
    // 0.
    EXPECT_FALSE(g.assign(offsets, 63)) << "shorter than a record";
    EXPECT_EQ(g.offsets[0], 0.0f);
    ASSERT_TRUE(g.assign(offsets, 64));
    EXPECT_FLOAT_EQ(g.offsets[15], 0.16f);
    // offsets[16] repeats offsets[0], so step 15 can read its next step without wrapping the
    // index.
    EXPECT_FLOAT_EQ(g.offsets[16], g.offsets[0]);
    EXPECT_EQ(g.offsets[3], 0.0f) << "non-finite offsets read as 0";
    uint32_t word;
    // firstWord keeps the raw bits of the first float from the block.
    std::memcpy(&word, offsets, 4);
    EXPECT_EQ(g.firstWord, word);
    g.setQuarterNotesPerBar(3.0);
    // Three quarter notes at four steps each gives 12 steps.
    EXPECT_EQ(g.stepsPerBar, 12);

    struct Parent {
        float data[16] = {};
        int asked = 0;
        // The stub counts each call and returns data only for the groove id, always reporting a
        // 64-byte size.
        const void* getData(int32_t id, int32_t* size) {
            ++asked;
            *size = 64;
            return id == GrooveOffset::kGrooveDataId ? data : nullptr;
        }
    } parent;
    int refreshed = 0;
    // Over 25 idle calls the parent is asked only twice, and both answers are taken.
    for (int i = 0; i < 25; ++i) refreshed += g.idleRefresh(&parent) ? 1 : 0;
    EXPECT_EQ(parent.asked, 2) << "every tenth idle call";
    EXPECT_EQ(refreshed, 2);
}
