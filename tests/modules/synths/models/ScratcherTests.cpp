// Scratcher: the play point and fade follow a key's curves in beats of the
// tempo, Speed and Pitch, ignored notes, the pitch event that starts the play
// point, sample formats, the curve texts and the hand-over of curves and
// samples while a scratch plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "modules/synths/models/ScratchCurve.h"
#include "modules/synths/models/Scratcher.h"
#include "tests/modules/synths/models/ModelTestSupport.h"

using namespace Rux::Vy;
using modeltest::addSample;
using modeltest::ContentRig;
using modeltest::setText;
using modeltest::sineWave;

namespace {

// Three rows per key, starting at kFirstKeyRow: 0 holds the position curve, 1 the fade, 2 the
// name; key 60's fade is kFirstKeyRow + 181.
int32_t scratchRow(int32_t key, int32_t which) { return Scratcher::kFirstKeyRow + 3 * key + which; }

// Parses the row's current text into a new curve, which the caller must pass to
// ScratchCurve::destroy; a row without text gives null.
ScratchCurve* curveOf(Scratcher& s, int32_t key, int32_t which) {
    int32_t size = 0;
    const auto* text = static_cast<const char*>(s.getData(scratchRow(key, which), &size));
    return text ? parseScratchCurve(text, size) : nullptr;
}

// Seeks a fresh cursor to x and reads that segment's value; returns 0 when the seek fails.
float curveValue(const ScratchCurve& c, float x) {
    ScratchCursor cursor;
    return cursor.seek(c, x) ? c.segmentValue(cursor.index, x) : 0.0f;
}

// A tempo of 120 makes one beat 0.5 s. The sample is a 1 kHz sine of 96000 frames at 48 kHz
// whatever the rig's rate, so a sample beat is 24000 frames at either rig rate; withSample false
// leaves Content unset.
struct ScratchRig : ContentRig {
    Scratcher* module = nullptr;
    explicit ScratchRig(int32_t format = 32, float rate = 48000.0f, bool withSample = true) : ContentRig(rate) {
        rig.setTempo(120.0);
        module = rig.add<Scratcher>("Scratcher");
        rig.prepare();
        if (withSample) {
            addSample(store, {.name = "vinyl", .frames = 96000, .format = format, .rate = 48000.0f,
                              .value = sineWave(1000.0, 48000.0)});
            EXPECT_TRUE(setText(*module, Scratcher::Content, "vinyl"));
        }
    }
};

} // namespace

TEST(Scratcher, NoteFollowsItsPositionCurveInBeatsWithTheFadeHeld) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        ScratchRig r(32, rate);
        ScratchCurve* curve = curveOf(*r.module, 60, 0);
        ASSERT_NE(curve, nullptr);
        r.rig.noteOn(0, 60, 64);  // velocity 64: no velocity pitch
        // 1.9592 beats at 120 bpm last 0.9796 s.
        const auto end = static_cast<int64_t>(0.9796 * rate);
        // Four checkpoints inside the curve: at 48 kHz, end = 47020 and end / 2 = 23510, where the
        // curve time must be 23510 x 2 / 48000, about 0.9796 beats.
        for (int64_t at : {end / 8, end / 3, end / 2, (end * 9) / 10}) {
            // Renders exactly up to the checkpoint, since now() is where the last render stopped.
            r.rig.render(at - r.rig.now());
            const float x = r.module->curveTime();
            EXPECT_NEAR(x, static_cast<double>(at) * 2.0 / rate, 1e-3);
            // Play point = curve value (sample beats) x 0.5 s per beat x the sample's 48 kHz.
            EXPECT_NEAR(r.module->playPosition(), curveValue(*curve, x) * 24000.0, 0.05);
            EXPECT_NEAR(r.module->level(), 0.5f, 1e-3f) << "fade held at 1.0";
        }
        ScratchCurve::destroy(curve);
    }
}

TEST(Scratcher, FullSpeedRunsTheCurveFasterAtThePitchOfTheNote) {
    ScratchRig slow, fast;
    // Only fast runs at full Speed; both rigs play key 60, and the curve is read from the fast
    // module.
    fast.module->setParameter(Scratcher::Speed, 1.0f);
    ScratchCurve* curve = curveOf(*fast.module, 60, 0);
    slow.rig.noteOn(0, 60, 64);
    fast.rig.noteOn(0, 60, 64);
    slow.rig.render(9000);
    fast.rig.render(9000);
    // After 9000 frames, the curve time at full Speed has run 2.8284 times as far.
    EXPECT_NEAR(fast.module->curveTime() / slow.module->curveTime(), 2.8284, 2e-3);
    // The position change per curve beat shrinks by the same factor, so the
    // play point moves at the speed of the note (its pitch) whatever Speed is.
    EXPECT_NEAR(fast.module->playPosition(), curveValue(*curve, fast.module->curveTime()) * 24000.0 / 2.8284, 0.1);
    ScratchCurve::destroy(curve);
}

TEST(Scratcher, NotesWithoutCurvesOrSampleAreAcceptedAndIgnored) {
    // With no sample loaded, the note is still accepted (midiEvent answers true), yet level and
    // output stay at zero.
    ScratchRig empty(32, 48000.0f, false);
    const uint8_t on60[3] = {0x90, 60, 100};
    EXPECT_TRUE(empty.module->midiEvent(on60, 0, false));
    empty.rig.render(2048);
    EXPECT_EQ(empty.module->level(), 0.0f);
    EXPECT_EQ(empty.rig.peak(0, 2048), 0.0);

    ScratchRig r;
    // Key 61 has no curves in this rig, so its note is accepted and stays silent.
    const uint8_t on61[3] = {0x90, 61, 100};
    EXPECT_TRUE(r.module->midiEvent(on61, 0, false));
    r.rig.render(2048);
    EXPECT_EQ(r.rig.peak(0, 2048), 0.0);
    // A key with a position curve but no fade is ignored as well.
    ASSERT_TRUE(setText(*r.module, scratchRow(61, 0), "2\n0, 0, 0\n1, 1, 0"));
    EXPECT_TRUE(r.module->midiEvent(on61, 0, false));
    r.rig.render(2048);
    // The peak spans both renders, 4096 frames.
    EXPECT_EQ(r.rig.peak(0, 4096), 0.0);
}

TEST(Scratcher, PlayPointHoldsUntilThePatchPitchEvent) {
    ScratchRig r;
    r.rig.render(512);           // the patch has sent its pitch event
    r.module->prepare(nullptr);  // the pitch-change factor is 0 again
    r.rig.noteOn(r.rig.now(), 60, 64);
    r.rig.render(4000);
    // Curve time runs on, but the play point holds at 0 until the pitch event arrives.
    EXPECT_EQ(r.module->playPosition(), 0.0);
    EXPECT_GT(r.module->curveTime(), 0.1f);
    r.rig.pitchEventAt(r.rig.now(), 0.0f, 2, 2, 0.0f);
    r.rig.render(2000);
    EXPECT_GT(r.module->playPosition(), 100.0);
}

TEST(Scratcher, PlayPointOutsideTheSampleIsSilent) {
    ScratchRig inside, outside;
    outside.module->setParameter(Scratcher::Start, 1.0f);  // the play point starts at the end
    inside.rig.noteOn(0, 60, 64);
    outside.rig.noteOn(0, 60, 64);
    inside.rig.render(30000);
    outside.rig.render(30000);
    EXPECT_GT(inside.rig.rms(2000, 30000), 0.01);
    EXPECT_LT(outside.rig.rms(2000, 30000), 1e-6);
}

// A preset change between scratches: the last scratch, released at Level
// +12 dB, is still gliding out when the next starts at -26 dB; the new
// scratch plays at its own level, not the old one's.
TEST(Scratcher, NewScratchAfterALowerLevelStartsAtItsOwnLevel) {
    ScratchRig held, switched;
    // held plays both scratches at Level 0.05; switched plays the first at 1.0 but silently, then
    // takes held's settings for the second.
    held.module->setParameter(Scratcher::Level, 0.05f);
    switched.module->setParameter(Scratcher::Level, 1.0f);
    switched.module->setParameter(Scratcher::Start, 1.0f);  // silent: the play point at the end
    for (ScratchRig* r : {&held, &switched}) {
        r->rig.noteOn(0, 60, 64);
        // Frame 4799 is the last of the first render, so the release falls inside it.
        r->rig.noteOff(4799, 60);
    }
    held.rig.render(4800);
    switched.rig.render(4800);
    switched.module->setParameter(Scratcher::Level, 0.05f);
    switched.module->setParameter(Scratcher::Start, 0.0f);
    for (ScratchRig* r : {&held, &switched}) {
        r->rig.noteOn(4896, 60, 64);  // 2 ms later
        r->rig.render(9600);
    }
    // Both peaks cover frames 4800 to 14400, after the first release; a held peak above 1e-4 keeps
    // the comparison from being one between silences.
    const double heldPeak = held.rig.peak(4800, 14400);
    ASSERT_GT(heldPeak, 1e-4);
    EXPECT_LT(switched.rig.peak(4800, 14400), 1.5 * heldPeak);
}

TEST(Scratcher, SampleFormatsPlayAtOneLevel) {
    double levels[3];
    const int32_t formats[3] = {16, 24, 32};
    for (int i = 0; i < 3; ++i) {
        ScratchRig r(formats[i]);
        r.rig.noteOn(0, 60, 64);
        r.rig.render(40000);
        // Level in dB from frame 1000 on; the 16-bit sample is the reference the others are
        // compared with.
        levels[i] = 20.0 * std::log10(r.rig.rms(1000, 40000));
    }
    EXPECT_GT(levels[0], -40.0);
    EXPECT_NEAR(levels[1], levels[0], 0.05) << "24-bit";
    EXPECT_NEAR(levels[2], levels[0], 0.05) << "float";
}

TEST(Scratcher, CurveTextsParseFillAndRoundTrip) {
    ScratchRig r;
    struct Case {
        const char* text;
        bool accepted;
        const char* written;  // null: the old curve stays
    };
    // Case 1: missing fields and points are filled with 0.0. Case 2: a field that is not a number
    // reads as 0.0. Case 3: a count of 2.4 reads as 2, and six numbers on one line fill both
    // points. A count of 0 or 10001, or a text with no number at all, is refused and the old text
    // stays.
    const Case cases[] = {
        {"3\n1, 2, 3\n4", true, "3\n1.0, 2.0, 3.0\r\n4.0, 0.0, 0.0\r\n0.0, 0.0, 0.0"},
        {"2\n0.0000, 0.1500, 0.0000\n1.25, abc, -0.5", true, "2\n0.0, 0.15, 0.0\r\n1.25, 0.0, -0.5"},
        {"2.4\n0,1,0,1,1,0", true, "2\n0.0, 1.0, 0.0\r\n1.0, 1.0, 0.0"},
        {"0\n1, 2, 3", false, nullptr},
        {"10001", false, nullptr},
        {"abc", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t size = 0;
        const std::string before = static_cast<const char*>(r.module->getData(scratchRow(60, 1), &size));
        EXPECT_EQ(setText(*r.module, scratchRow(60, 1), c.text), c.accepted);
        const std::string after = static_cast<const char*>(r.module->getData(scratchRow(60, 1), &size));
        // The reported size counts the terminating nul.
        EXPECT_EQ(size, static_cast<int32_t>(after.size()) + 1);
        // Written form: the count and a \n, then the points joined by \r\n, with at least one
        // decimal on each number.
        EXPECT_EQ(after, c.written ? std::string(c.written) : before);
        // The written form reads back to itself.
        EXPECT_TRUE(setText(*r.module, scratchRow(60, 1), after.c_str()));
        EXPECT_EQ(std::string(static_cast<const char*>(r.module->getData(scratchRow(60, 1), &size))), after);
    }
}

TEST(Scratcher, BuiltInScratchesKeepTheirPointsCountsAndEndTimes) {
    ScratchRig r;
    struct Expected {
        int32_t key, which, count;
        float end;
        float head[3][3];
        int32_t headCount;
    };
    // Per row: key, curve (0 for position, 1 for fade), point count, the last given point's time,
    // and the first headCount points as time, value and bend.
    const Expected expected[] = {
        {60, 0, 22, 1.9592f, {{0, 0.0011f, 0}, {0.1575f, 0.1383f, 0.0074f}, {0.3256f, 0.2218f, 0.0454f}}, 3},
        {60, 1, 2, 1.9592f, {{0, 1, 0}}, 1},
        {62, 0, 16, 3.1466f, {{0, 0.0003f, 0}, {0.1596f, 0.0609f, -0.0270f}}, 2},
        {62, 1, 43, 2.8925f, {{0, 1, 0}, {0.0860f, 1, 0}, {0.1153f, 0, 0}}, 3},
        {64, 0, 19, 1.8163f, {{0, 0.0022f, 0}, {0.0496f, 0.0904f, 0.0049f}}, 2},
        {64, 1, 52, 1.8163f, {{0, 0, 0}, {0.0043f, 1, 0}, {0.0397f, 1, 0}}, 3},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << "key " << e.key << " curve " << e.which);
        ScratchCurve* c = curveOf(*r.module, e.key, e.which);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->count, e.count);
        for (int32_t i = 0; i < e.headCount; ++i) {
            EXPECT_FLOAT_EQ(c->points[i].time, e.head[i][0]);
            EXPECT_FLOAT_EQ(c->points[i].value, e.head[i][1]);
            EXPECT_FLOAT_EQ(c->points[i].bend, e.head[i][2]);
        }
        // Key 64's fade declares one point more than it gives: it reads (0, 0, 0).
        const int32_t given = e.key == 64 && e.which == 1 ? e.count - 1 : e.count;
        EXPECT_FLOAT_EQ(c->points[given - 1].time, e.end);
        if (given < e.count) {
            EXPECT_EQ(c->points[e.count - 1].time, 0.0f);
            EXPECT_EQ(c->points[e.count - 1].value, 0.0f);
        }
        // Times rise strictly; position curves change by at most 4 per unit of time, counting the
        // bend's size too, and fade values only take 0, 0.8, 0.9 or 1.
        for (int32_t i = 1; i < given; ++i) {
            const ScratchPoint& a = c->points[i - 1];
            const ScratchPoint& b = c->points[i];
            EXPECT_GT(b.time, a.time) << "point " << i;
            if (e.which == 0) {
                const float dt = b.time - a.time;
                EXPECT_LE((std::fabs(b.value - a.value) + std::fabs(b.bend)) / dt, 4.0f) << "point " << i;
            } else {
                EXPECT_TRUE(b.value == 0.0f || b.value == 0.8f || b.value == 0.9f || b.value == 1.0f);
            }
        }
        if (e.key == 60 && e.which == 0) {
            EXPECT_FLOAT_EQ(c->points[21].bend, -0.1683f);
        }
        ScratchCurve::destroy(c);
    }
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(scratchRow(60, 2), &size)), "Scratch 1");
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(scratchRow(62, 2), &size)), "Scratch 2");
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(scratchRow(64, 2), &size)), "Scratch 3");
    // The size is that of the last read, "Scratch 3": 9 characters plus the nul.
    EXPECT_EQ(size, 10);
}

TEST(Scratcher, CurveHandOverIsCheckedAndCopied) {
    ScratchRig r;
    // One two-point curve serves every case; only its count is changed.
    ScratchCurve* given = ScratchCurve::create(2);
    given->points[1] = {1.0f, 0.5f, 0.0f};
    struct Case {
        int32_t key, which, count;
        bool accepted;
    };
    // Keys -1 and 128, curve 2, and counts of 0 and 10001 are refused; key 70 takes both of its
    // curves.
    const Case cases[] = {{70, 0, 2, true}, {70, 1, 2, true}, {128, 0, 2, false}, {-1, 0, 2, false},
                          {70, 2, 2, false}, {70, 0, 0, false}, {70, 0, 10001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "/" << c.which << "/" << c.count);
        const int32_t realCount = given->count;
        // The count is set for each case and restored afterwards, so the curve is intact for the
        // copy check and for destroy.
        given->count = c.count;
        const Scratcher::CurveHandOver handOver{c.key, c.which, given};
        EXPECT_EQ(r.module->setData(Scratcher::kCurveHandOverId, &handOver, sizeof handOver), c.accepted);
        given->count = realCount;
    }
    const Scratcher::CurveHandOver none{70, 0, nullptr};
    // A null curve is refused, and so is a size smaller than the struct (4).
    EXPECT_FALSE(r.module->setData(Scratcher::kCurveHandOverId, &none, sizeof none));
    EXPECT_FALSE(r.module->setData(Scratcher::kCurveHandOverId, &none, 4));
    int32_t size = 0;
    // The table holds one pointer per key and curve, indexed key x 2 + which: 128 x 2 = 256
    // entries, which is the 2048 bytes checked when pointers are 8 bytes.
    const auto* table = static_cast<const ScratchCurve* const*>(r.module->getData(Scratcher::kCurveTableId, &size));
    EXPECT_EQ(size, 2048);
    ASSERT_NE(table[70 * 2], nullptr);
    EXPECT_NE(table[70 * 2], given) << "the module keeps a copy";
    EXPECT_EQ(table[70 * 2]->points[1].value, 0.5f);
    ScratchCurve::destroy(given);  // the caller's curve stays the caller's
    // Key 70 now has both curves, so its note sounds.
    r.rig.noteOn(0, 70, 64);
    r.rig.render(4800);
    EXPECT_GT(r.rig.rms(0, 4800), 0.001);
}

TEST(Scratcher, ReplacedCurvesAndSamplesWaitUntilTheAudioSideLetsGo) {
    ScratchRig r;
    r.rig.noteOn(0, 60, 64);
    r.rig.render(4800);
    ASSERT_TRUE(setText(*r.module, scratchRow(60, 0), "2\n0, 0, 0\n4, 1, 0"));
    addSample(r.store, {.name = "other", .frames = 96000, .value = sineWave(500.0, 48000.0)});
    ASSERT_TRUE(setText(*r.module, Scratcher::Content, "other"));
    // Two objects wait: the replaced curve and the replaced sample.
    EXPECT_EQ(r.module->retiredObjects(), 2u);
    r.rig.render(512);
    r.module->idle();
    EXPECT_EQ(r.module->retiredObjects(), 1u) << "the playing curve stays";
    // After a note on key 62 and one more render, idle frees the last retired object.
    r.rig.noteOn(r.rig.now(), 62, 64);
    r.rig.render(512);
    r.module->idle();
    EXPECT_EQ(r.module->retiredObjects(), 0u);
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(Scratcher::Content, &size)), "other");
    // A failed load keeps the sample.
    EXPECT_TRUE(setText(*r.module, Scratcher::Content, "missing"));
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(Scratcher::Content, &size)), "other");
}
