// The SlicePlayer: keys and slice numbers, band switches, the slice voice's
// length, start, reverse and pitch, exclusive notes, 'CADs', the preview
// clock, slice list editing, the slice text and the slice MIDI export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VyContent.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/voice/SampleReleaseHandOver.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

constexpr double kSliceRate = 48000.0;
constexpr int32_t kBeatFrames = 24000;  // 120 bpm at 48 kHz

struct TextSlice {
    double beat;
    int32_t start;
    int32_t end;
    int32_t tag = 1;
    double tail = 0.0;
    int32_t rev = -1;  // -1: the end
    bool mute = false;
};

std::string sliceText(const std::vector<TextSlice>& slices, double totalBeats, int version = 30) {
    char line[200];
    std::snprintf(line, sizeof(line), "v%d %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path",
                  version, int(slices.size()), int(totalBeats * 1000000.0));
    std::string text = line;
    for (const TextSlice& s : slices) {
        std::snprintf(line, sizeof(line), "\r\n%8d %6d %6d %6d %6d %d %d %d %d\tloop", int(s.beat * 1000000.0),
                      s.start, s.start, s.end, s.rev < 0 ? s.end : s.rev, int(s.tail * 1000.0), s.tag, 500,
                      s.mute ? 1 : 0);
        text += line;
    }
    return text;
}

// Eight beats at 120 bpm; the frames from beat k on hold a tone of 200 (k + 1) Hz.
std::function<float(int32_t, int32_t)> beatTones() {
    return [](int32_t f, int32_t) {
        const int32_t k = f / kBeatFrames;
        return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * (k + 1) * f / kSliceRate));
    };
}

struct SliceRig {
    content store;
    InstrumentRig rig;
    SlicePlayer* player = nullptr;

    explicit SliceRig(int32_t rootKey = 60) : rig(48000.0f, 512) {
        rig.setTempo(120.0);
        rig.patch().contentStore = &store;
        synthrig::addTestSample(store, {.name = "loop", .frames = 8 * kBeatFrames, .rootKey = rootKey,
                                        .tempo = 120.0f, .value = beatTones()});
        player = rig.add<SlicePlayer>("SlicePlayer");
        rig.prepare();
        EXPECT_TRUE(player->setData(SlicePlayer::Content, "loop", 5));
        set(SlicePlayer::FiltOn, 0.0f);
    }
    void set(int32_t row, float value) { player->setParameter(row, value); }
    bool setText(const std::string& text) {
        return player->setData(SlicePlayer::SliceInfo, text.c_str(), int32_t(text.size()) + 1);
    }
    // One slice per beat, beats 0..n-1 of the eight, in a loop of n beats.
    void beatSlices(int n) {
        std::vector<TextSlice> s;
        for (int k = 0; k < n; ++k) s.push_back({double(k), k * kBeatFrames, (k + 1) * kBeatFrames});
        ASSERT_TRUE(setText(sliceText(s, double(n))));
    }
    const SliceList& list() const { return *player->currentList(); }
    SliceVoice* newestVoice() const { return static_cast<SliceVoice*>(player->voiceHead); }
    void noteEvent(int64_t at, int key, int velocity, bool exclusive = false, int32_t slice = 0) {
        uint8_t e[32];
        writeSamplePlayerNote(e, key, velocity, exclusive, slice);
        rig.eventAt(at, e, 32);
    }
};

// The last frame above a third of the output's peak: the end of the
// slice's own sound, not the DC blocker's small decay after it.
int64_t lastAboveThirdOfPeak(const InstrumentRig& rig) {
    const double threshold = rig.peak(0, int64_t(rig.left().size())) / 3.0;
    const std::vector<float>& x = rig.left();
    for (int64_t i = int64_t(x.size()) - 1; i >= 0; --i)
        if (std::fabs(x[size_t(i)]) > threshold) return i;
    return -1;
}


} // namespace

TEST(SlicePlayer, KeysAndSliceNumbersChooseTheSlice) {
    struct Case {
        int key;
        int32_t sliceNumber;  // 0: by key
        double hz;            // 0: nothing plays
    } cases[] = {{48, 0, 200.0}, {49, 0, 400.0}, {51, 0, 800.0}, {52, 0, 0.0}, {48, 3, 600.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " slice " << c.sliceNumber);
        SliceRig r;
        r.beatSlices(4);
        r.noteEvent(0, c.key, 100, false, c.sliceNumber);
        r.rig.render(12000);
        if (c.hz == 0.0) EXPECT_LT(r.rig.peak(0, 12000), 1e-6);
        else EXPECT_NEAR(r.rig.frequency(1000, 11000), c.hz, 1.0);
    }
}

TEST(SlicePlayer, BandSwitchesMuteTheirTags) {
    SliceRig r;
    ASSERT_TRUE(r.setText(sliceText({{0, 0, kBeatFrames, 0}, {1, kBeatFrames, 2 * kBeatFrames, 1}}, 8.0)));
    r.set(SlicePlayer::Low, 0.0f);
    r.rig.noteOn(0, 48);
    r.rig.noteOn(12000, 49);
    r.rig.render(24000);
    EXPECT_LT(r.rig.peak(0, 12000), 1e-6);
    EXPECT_GT(r.rig.rms(13000, 20000), 0.02);
}

TEST(SlicePlayer, LengthPlaysExactlyAddsAMirroredTailOrFadesEarly) {
    const int32_t len = kBeatFrames / 2;
    const double q = 0.3 * len;      // the tail at 133 %
    const double fade = 0.67 * len;  // the fade at 67 %
    struct Case {
        float length;  // normalised: 0.5 = 100 %, 1 = 133 %, 0 = 67 %
        double lastFrom;
        double lastTo;
    } cases[] = {{0.5f, len - 32, len + 32},
                 // the reflected read fades out linearly over q: a third is left at 2/3 of it
                 {1.0f, len + 0.6 * q, len + 0.72 * q},
                 // the equal-power fade keeps a third at 80 % of its length
                 {0.0f, 0.75 * fade, 0.85 * fade}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SliceRig r;
        // One slice of half a beat whose tail may use 30 % of it, reflecting at its end.
        ASSERT_TRUE(r.setText(sliceText({{0, 0, len, 1, 0.3, len}}, 8.0)));
        r.set(SlicePlayer::Extension, c.length);
        r.rig.noteOn(0, 48);
        r.rig.render(2 * kBeatFrames);
        const double last = double(lastAboveThirdOfPeak(r.rig));
        EXPECT_GE(last, c.lastFrom);
        EXPECT_LE(last, c.lastTo);
    }
}

TEST(SlicePlayer, LevelRaisedReachesHeldSlicesButNotAReleasedOne) {
    // A slice sounding at a low Level, held on or released with a long
    // release, then Level raised to its top: the held slice rises with it,
    // the released one keeps the level it was released at.
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "held");
        SliceRig r;
        r.beatSlices(2);
        r.set(SlicePlayer::Sustain, 1.0f);
        r.set(SlicePlayer::Release, 1.0f);
        r.set(SlicePlayer::Level, 0.1f);
        r.rig.noteOn(0, 48);
        if (released) r.rig.noteOff(4000, 48);
        r.rig.render(6000);
        const double before = r.rig.peak(5000, 6000);
        ASSERT_GT(before, 1e-4);
        r.set(SlicePlayer::Level, 1.0f);
        r.rig.render(4000);
        const double after = r.rig.peak(8000, 10000);
        if (released) EXPECT_LT(after, 1.1 * before);
        else EXPECT_GT(after, 50.0 * before);
    }
}

TEST(SlicePlayer, StartBeginsAtItsCubeOfTheSlice) {
    SliceRig r;
    r.beatSlices(2);
    r.set(SlicePlayer::Start, 0.5f);
    r.rig.noteOn(0, 48);
    r.rig.render(16);
    ASSERT_NE(r.newestVoice(), nullptr);
    // 12.5 % into the slice, read by now for 16 frames.
    EXPECT_NEAR(double(r.newestVoice()->reader.index[StretchReader::A1]), 0.125 * kBeatFrames + 16.0, 2.0);
}

TEST(SlicePlayer, AReversedSliceEndsOnTheNextSlicesBeat) {
    SliceRig r;
    // A slice of a quarter beat on beat 0; the next slice starts on beat 1.
    ASSERT_TRUE(r.setText(sliceText({{0, 0, kBeatFrames / 4}, {1, kBeatFrames, 2 * kBeatFrames}}, 8.0)));
    r.rig.noteOn(0, 47);  // reverse latch
    r.rig.noteOn(0, 48);
    r.rig.render(2 * kBeatFrames);
    EXPECT_LT(r.rig.peak(0, kBeatFrames / 2), 1e-6);  // starts late
    EXPECT_NEAR(double(lastAboveThirdOfPeak(r.rig)), double(kBeatFrames), 64.0);
}

TEST(SlicePlayer, SlicePitchAndRootNoteSetTheRate) {
    struct Case {
        float pitch;
        int32_t root;  // with Use Root Note; 0: off
        double ratio;
    } cases[] = {{1.0f, 0, 4.0}, {0.75f, 0, std::sqrt(2.0)}, {0.25f, 0, 1.0 / std::sqrt(2.0)},
                 {0.5f, 64, std::exp2(-4.0 / 12.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " root " << c.root);
        SliceRig r(c.root > 0 ? c.root : 60);
        r.beatSlices(2);
        if (c.root > 0) r.set(SlicePlayer::UseRootNote, 1.0f);
        r.rig.noteOn(0, 48);
        r.rig.noteOff(10, 48, 0x80);
        r.rig.render(4800);
        SliceRecord edited = r.list().records[0];
        edited.pitch = c.pitch;
        ASSERT_TRUE(r.player->setData(49, &edited, sizeof(edited)));
        EXPECT_FLOAT_EQ(r.list().records[0].pitch, c.pitch);
        r.rig.clearOutput();
        const int64_t at = r.rig.now();
        r.rig.noteOn(at, 48);
        r.rig.render(12000);
        EXPECT_NEAR(r.rig.frequency(at + 500, at + 4000), 200.0 * c.ratio, 200.0 * c.ratio * 0.01);
    }
}

TEST(SlicePlayer, AnExclusiveNoteChokesOnlyVoicesOlderThanThirtyMilliseconds) {
    SliceRig r;
    r.beatSlices(4);
    r.noteEvent(0, 48, 100, true);
    r.noteEvent(480, 49, 100, true);   // 10 ms later: the first cannot be choked yet
    r.rig.render(480 + 8);
    int held = 0;
    for (VyVoice* v = r.player->voiceHead; v; v = v->nextInUser) held += v->state > 1;
    EXPECT_EQ(held, 2);
    r.noteEvent(r.rig.now() + 1920, 50, 100, true);  // 50 ms after the first
    r.rig.render(1920 + 8);
    held = 0;
    for (VyVoice* v = r.player->voiceHead; v; v = v->nextInUser) held += v->state > 1;
    EXPECT_EQ(held, 1);
}

TEST(SlicePlayer, CadsCountsDownFromTheTriggeredSlice) {
    SliceRig r;
    std::vector<TextSlice> s;
    for (int k = 0; k < 20; ++k) s.push_back({k * 0.4, k * 9600, (k + 1) * 9600});
    ASSERT_TRUE(r.setText(sliceText(s, 8.0)));
    r.rig.noteOn(0, 58, 127);  // slice 10
    r.rig.render(64);
    int32_t size = 0;
    const auto* v = static_cast<const int32_t*>(r.player->getData(rux::fourCC("CADs"), &size));
    ASSERT_EQ(size, 56);
    EXPECT_EQ(v[7], 8);
    EXPECT_EQ(v[0], 1);
    for (int i = 0; i < 10; ++i) v = static_cast<const int32_t*>(r.player->getData(rux::fourCC("CADs"), &size));
    EXPECT_EQ(v[7], 1);
}

TEST(SlicePlayer, PreviewSequencesPlayEachSliceOnItsBeat) {
    for (bool looped : {false, true}) {
        SCOPED_TRACE(looped);
        SliceRig r;
        r.beatSlices(4);
        r.set(SlicePlayer::PreviewLooped, looped ? 1.0f : 0.0f);
        r.set(SlicePlayer::Release, 0.0f);
        const int32_t from = 1;
        ASSERT_TRUE(r.player->setData(39, &from, 4));
        r.rig.render(kBeatFrames / 2);
        EXPECT_EQ(r.player->getParameter(SlicePlayer::PreviewLooped), looped ? 1.0f : 0.0f);
        // Slices 1, 2, 3 (and 0, 1 ... when looped), one per beat of the host.
        const double expected[] = {400.0, 600.0, 800.0};
        for (int k = 0; k < 3; ++k) {
            const int64_t at = int64_t(k) * kBeatFrames;
            r.rig.render(at + kBeatFrames - r.rig.now());
            EXPECT_NEAR(r.rig.frequency(at + 2000, at + 10000), expected[k], 2.0);
        }
        r.rig.render(2 * kBeatFrames);
        if (looped) {
            EXPECT_NEAR(r.rig.frequency(3 * kBeatFrames + 2000, 3 * kBeatFrames + 10000), 200.0, 2.0);
        } else {
            EXPECT_LT(r.rig.rms(3 * kBeatFrames + 2000, 4 * kBeatFrames), 1e-3);
            EXPECT_EQ(r.player->previewIndex(), -1);
        }
    }
}

// ---------------------------------------------------------------------------
// Editing

TEST(SliceEditing, SplitDeleteCropAndTheirRefusals) {
    SliceRig r;
    ASSERT_TRUE(r.setText(sliceText({{0, 0, 3 * kBeatFrames}, {3, 3 * kBeatFrames, 8 * kBeatFrames, 2}}, 8.0)));
    const double half = 0.5;
    ASSERT_TRUE(r.player->setData(45, &half, 8));
    ASSERT_EQ(r.list().count, 3);
    EXPECT_FLOAT_EQ(r.list().records[2].beat, 4.0f);
    EXPECT_EQ(r.list().records[2].start, 4 * kBeatFrames);
    EXPECT_EQ(r.list().records[2].tag, 2);
    EXPECT_EQ(r.list().records[1].end, 4 * kBeatFrames);
    EXPECT_EQ(r.list().records[1].rev, 4 * kBeatFrames);
    // At or before the first slice's beat, at or beyond the end, short payloads.
    const double zero = 0.0, one = 1.0;
    EXPECT_FALSE(r.player->setData(45, &zero, 8));
    EXPECT_FALSE(r.player->setData(45, &one, 8));
    EXPECT_FALSE(r.player->setData(45, &half, 4));
    EXPECT_FALSE(r.player->setData(48, &one, 8));
    EXPECT_EQ(r.list().count, 3);
    // A delete on slice 2's beat removes slice 1 and merges it into slice 0.
    ASSERT_TRUE(r.player->setData(48, &half, 8));
    ASSERT_EQ(r.list().count, 2);
    EXPECT_FLOAT_EQ(r.list().records[1].beat, 4.0f);
    EXPECT_EQ(r.list().records[0].end, 4 * kBeatFrames);
    // Replace before any slice was triggered has no beat to match.
    SliceRecord record = r.list().records[0];
    EXPECT_FALSE(r.player->setData(49, &record, sizeof(record)));
    EXPECT_FALSE(r.player->setData(49, &record, 32));
}

TEST(SliceEditing, CropKeepsTheInnerSlicesWithItsInwardTolerance) {
    SliceRig r;
    std::vector<TextSlice> s;
    for (int k = 0; k < 4; ++k) s.push_back({2.0 * k, 2 * k * kBeatFrames, 2 * (k + 1) * kBeatFrames});
    ASSERT_TRUE(r.setText(sliceText(s, 8.0)));
    const double range[2] = {0.25, 0.75};
    ASSERT_TRUE(r.player->setData(52, range, 16));
    ASSERT_EQ(r.list().count, 2);
    EXPECT_FLOAT_EQ(r.list().records[0].beat, 0.0f);
    EXPECT_FLOAT_EQ(r.list().records[1].beat, 2.0f);
    EXPECT_FLOAT_EQ(r.list().records[2].beat, 4.0f);
    EXPECT_EQ(r.list().records[0].start, 2 * kBeatFrames);
    EXPECT_EQ(r.list().records[2].start, 6 * kBeatFrames);
    EXPECT_FLOAT_EQ(r.player->totalSixteenths(), 16.0f);
}

TEST(SliceEditing, OriginalTempoRetimesAndAnswersFalse) {
    SliceRig r;
    r.beatSlices(4);
    ASSERT_NEAR(r.player->listTempo(), 120.0f, 0.01f);
    r.set(SlicePlayer::OriginalTempo, 0.24f);
    EXPECT_FALSE(r.player->setData(43, nullptr, 0));
    EXPECT_FLOAT_EQ(r.list().records[1].beat, 2.0f);
    EXPECT_FLOAT_EQ(r.list().records[4].beat, 8.0f);
    EXPECT_FLOAT_EQ(r.player->totalSixteenths(), 32.0f);
    EXPECT_FALSE(r.player->setData(43, nullptr, 0));  // already there
    EXPECT_FLOAT_EQ(r.list().records[1].beat, 2.0f);
}

TEST(SliceEditing, ReplaceWritesEveryRecordOnTheTriggeredBeat) {
    SliceRig r;
    ASSERT_TRUE(r.setText(sliceText({{0, 0, 1000}, {2, 1000, 2000}, {2, 2000, 3000}, {4, 3000, 4000}}, 8.0)));
    r.rig.noteOn(0, 49);
    r.rig.render(64);
    SliceRecord edited = neutralSliceRecord();
    edited.lev = 0.9f;
    edited.tag = 7;                                          // out of range: kept to 0..2
    edited.sample = reinterpret_cast<Sample*>(uintptr_t{8});  // never followed
    ASSERT_TRUE(r.player->setData(49, &edited, sizeof(edited)));
    EXPECT_EQ(edited.cue, 1000);
    EXPECT_FLOAT_EQ(edited.beat, 2.0f);
    for (int k : {1, 2}) {
        EXPECT_FLOAT_EQ(r.list().records[k].lev, 0.9f);
        EXPECT_EQ(r.list().records[k].start, 1000);
        EXPECT_EQ(r.list().records[k].tag, 2);
        EXPECT_EQ(r.list().records[k].sample, r.player->currentSample());
    }
    EXPECT_FLOAT_EQ(r.list().records[3].lev, 0.5f);
}

TEST(SliceEditing, PeaksFillTheViewAndNeverMoreThanTheBuffer) {
    SliceRig r;
    ASSERT_TRUE(r.setText(sliceText({{0, 0, 8 * kBeatFrames}}, 8.0)));
    int32_t size = 0;
    auto* view = static_cast<SliceViewData*>(const_cast<void*>(r.player->getData(44, &size)));
    ASSERT_EQ(size, 88);
    view->peakPoints = 64;
    view->peakHeight = 200;
    std::vector<int32_t> cells(80, 0x7F7F7F7F);
    ASSERT_TRUE(r.player->setData(40, cells.data(), 32 * 4));  // room for 32 cells only
    for (int i = 0; i < 32; ++i) EXPECT_NE(cells[size_t(i)], 0) << i;
    for (int i = 32; i < 80; ++i) EXPECT_EQ(cells[size_t(i)], 0x7F7F7F7F) << i;
}

// ---------------------------------------------------------------------------
// Text and MIDI export

TEST(SliceText, RoundTripAndRefusals) {
    SliceRig r;
    ASSERT_TRUE(r.setText(sliceText({{0, 0, 48000, 0, 0.25, 47000}, {2, 48000, 96000, 2, 0.125, 95000, true}}, 4.0)));
    int32_t size = 0;
    const std::string text = static_cast<const char*>(r.player->getData(SlicePlayer::SliceInfo, &size));
    EXPECT_EQ(size, int32_t(text.size()) + 1);
    EXPECT_NE(text.find("v30 2 slices 4000000 uBeats"), std::string::npos);
    EXPECT_NE(text.find("\r\n 2000000  48000  48000  96000  95000 125 2 500 1\tloop"), std::string::npos);
    ASSERT_TRUE(r.setText(text));
    const SliceList& l = r.list();
    ASSERT_EQ(l.count, 2);
    EXPECT_FLOAT_EQ(l.records[1].beat, 2.0f);
    EXPECT_EQ(l.records[1].rev, 95000);
    EXPECT_NEAR(l.records[0].tail, 0.25f, 0.001f);
    EXPECT_EQ(l.records[1].mute, 1);
    EXPECT_FLOAT_EQ(l.records[2].beat, 4.0f);
    EXPECT_FLOAT_EQ(r.player->totalSixteenths(), 16.0f);
    // Versions and counts outside the format, short texts.
    for (const std::string& bad : {sliceText({{0, 0, 10}}, 4.0, 29), sliceText({{0, 0, 10}}, 4.0, 40),
                                   std::string("v30 0 slices 4000000 uBeats"), std::string("v30 1001 slices 1"),
                                   std::string("v30 1")})
        EXPECT_FALSE(r.setText(bad)) << bad;
    EXPECT_EQ(r.list().count, 2);
}

TEST(SliceText, LengthBoundsTheParseAndValuesStayInRange) {
    SliceRig r;
    // Frames beyond the sample, a wild tag, a missing number, no terminator within the length.
    std::string text = "v30 2 slices 4000000 uBeats: x\r\n0 0 -5 9999999 9999999 100 9 500\tloop\r\n1000000 10 10";
    text += " 20 20 0 1 500 0\tloopXXXXXXXX";
    ASSERT_TRUE(r.player->setData(SlicePlayer::SliceInfo, text.data(), int32_t(text.size()) - 8));
    const SliceList& l = r.list();
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.records[0].start, 0);
    EXPECT_EQ(l.records[0].end, 8 * kBeatFrames);
    EXPECT_EQ(l.records[0].tag, 2);
    EXPECT_EQ(l.records[0].mute, 0);
    EXPECT_EQ(l.records[1].start, 10);
    r.rig.noteOn(0, 48);
    r.rig.noteOn(0, 49);
    r.rig.render(4800);
}

TEST(SliceText, ATextHeldWhileTheSampleIsMissingComesBackUnchanged) {
    content store;
    InstrumentRig rig(48000.0f, 512);
    rig.patch().contentStore = &store;
    auto* player = rig.add<SlicePlayer>("SlicePlayer");
    rig.prepare();
    EXPECT_FALSE(player->setData(SlicePlayer::Content, "later", 6));
    const std::string text = sliceText({{0, 0, 1000}, {1, 1000, 2000}}, 4.0);
    ASSERT_TRUE(player->setData(SlicePlayer::SliceInfo, text.c_str(), int32_t(text.size()) + 1));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(player->getData(SlicePlayer::SliceInfo, &size))), text);
    synthrig::addTestSample(store, {.name = "found", .frames = 48000, .value = synthrig::toneOf(200.0, 48000.0)});
    const char* names[2] = {"later", "found"};
    ASSERT_TRUE(player->setData(rux::fourCC("Vysr"), names, sizeof(names)));
    ASSERT_NE(player->currentList(), nullptr);
    EXPECT_EQ(player->currentList()->count, 2);
    EXPECT_EQ(player->currentList()->records[1].start, 1000);
}

TEST(SliceMidiExport, NotesControllersAndLimits) {
    SliceRig r;
    std::vector<TextSlice> s;
    for (int k = 0; k < 100; ++k) s.push_back({k * 0.08, k * 1920, (k + 1) * 1920, k % 3});
    ASSERT_TRUE(r.setText(sliceText(s, 8.0)));
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(r.player->getData(41, &size));
    ASSERT_NE(bytes, nullptr);
    ASSERT_GT(size, 22);
    EXPECT_EQ(std::memcmp(bytes, "MThd", 4), 0);
    const auto csv = midiharness::dumpWithMidicsv(bytes, size);
    if (!csv) GTEST_SKIP() << "midicsv is not installed";
    EXPECT_NE(csv->find("0, 0, Header, 0, 1, 480"), std::string::npos);
    EXPECT_NE(csv->find("Title_t, \"Slice Sequence\""), std::string::npos);
    EXPECT_EQ(csv->find("Text_t"), std::string::npos);
    EXPECT_NE(csv->find("Control_c, 0, 119, 1"), std::string::npos);  // tag 0 without an analysis match
    EXPECT_NE(csv->find("Control_c, 0, 119, 2"), std::string::npos);  // tag 1
    EXPECT_NE(csv->find("Control_c, 0, 119, 0"), std::string::npos);  // tag 2
    // Keys 48..127: 80 note-ons, 79 note-offs; the last note ends at the loop's end.
    int ons = 0, offs = 0;
    for (size_t at = csv->find("Note_on_c"); at != std::string::npos; at = csv->find("Note_on_c", at + 1)) {
        const std::string line = csv->substr(at, csv->find('\n', at) - at);
        (line.substr(line.rfind(',') + 2) == "0" ? offs : ons)++;
    }
    EXPECT_EQ(ons, 80);
    EXPECT_EQ(offs, 79);
    EXPECT_NE(csv->find(std::to_string(int(8.0 * 480)) + ", End_track"), std::string::npos);
    // Id 42 puts slice 80 on key 0 of the second channel.
    bytes = static_cast<const uint8_t*>(r.player->getData(42, &size));
    const auto all = midiharness::dumpWithMidicsv(bytes, size);
    ASSERT_TRUE(all.has_value());
    EXPECT_NE(all->find("Note_on_c, 1, 0, 100"), std::string::npos);
    if (const auto mido = midiharness::dumpWithMido(bytes, size)) {
        EXPECT_NE(mido->find("header 0 480 1"), std::string::npos);
        EXPECT_NE(mido->find("control_change channel=1 control=119"), std::string::npos);
    }
}

TEST(SliceMidiExport, AThousandSlicesNeverOverrunTheWriter) {
    SliceRig r;
    std::vector<TextSlice> s;
    for (int k = 0; k < 1000; ++k) s.push_back({k * 0.008, k * 192, (k + 1) * 192});
    ASSERT_TRUE(r.setText(sliceText(s, 8.0)));
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(r.player->getData(rux::fourCC("dmf2"), &size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_LE(size, SlicePlayer::kMidiExportBytes);
    EXPECT_EQ(bytes[size - 3], 0xFF);
    EXPECT_EQ(bytes[size - 2], 0x2F);
    EXPECT_EQ(bytes[size - 1], 0x00);
    if (const auto csv = midiharness::dumpWithMidicsv(bytes, size)) {
        EXPECT_NE(csv->find("End_track"), std::string::npos);
    }
}

namespace {

// A voice record as the hand-over sees it: the sample it plays.
struct HandOverTestVoice : VyVoice {
    const VyContentItem* sample;
};

int32_t handOverStoreQueued(const content& store) {
    int32_t n = 0;
    for (const ContentReleaseQueue::Node* node = store.releaseQueue.head; node != store.releaseQueue.tail;
         node = node->next)
        ++n;
    return n;
}

} // namespace

// The hand-over both sample players use: replaced samples leave in order, one
// on offer at a time, only once a block has seen no voice playing the offered
// one, and a confirmation read before a new offer does not release that one.
TEST(SampleReleaseHandOver, ReleasesInOrderWhatNoVoicePlays) {
    content store;
    auto* first = new VyContentItem("first", nullptr, 0, nullptr);
    auto* second = new VyContentItem("second", nullptr, 0, nullptr);
    SampleReleaseHandOver handOver;
    handOver.retire(nullptr);
    handOver.retire(first);
    handOver.retire(second);
    EXPECT_EQ(handOver.queued(), 2);
    handOver.offerNext();
    handOver.offerNext();  // one on offer at a time

    HandOverTestVoice voice{};
    voice.sample = first;
    uint32_t offer = handOver.offer();
    handOver.confirmUnplayed(offer, &voice, &HandOverTestVoice::sample);
    handOver.releaseConfirmed(&store);
    EXPECT_EQ(handOver.queued(), 2);  // the voice still plays it

    voice.sample = second;
    handOver.confirmUnplayed(offer, &voice, &HandOverTestVoice::sample);
    handOver.releaseConfirmed(&store);
    EXPECT_EQ(handOver.queued(), 1);
    EXPECT_EQ(handOverStoreQueued(store), 1);
    EXPECT_EQ(store.releaseQueue.head->item, first);

    // The second is on offer now; a block that read the old offer does not
    // confirm it, and neither does one whose voice plays it.
    handOver.confirmUnplayed(offer, nullptr, &HandOverTestVoice::sample);
    handOver.releaseConfirmed(&store);
    offer = handOver.offer();
    handOver.confirmUnplayed(offer, &voice, &HandOverTestVoice::sample);
    handOver.releaseConfirmed(&store);
    EXPECT_EQ(handOver.queued(), 1);

    handOver.confirmUnplayed(offer, nullptr, &HandOverTestVoice::sample);
    handOver.releaseConfirmed(&store);
    EXPECT_EQ(handOver.queued(), 0);
    EXPECT_EQ(handOverStoreQueued(store), 2);
    handOver.releaseConfirmed(&store);  // nothing on offer
    EXPECT_EQ(handOverStoreQueued(store), 2);
}
