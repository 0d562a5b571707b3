// Chord detection: every chord type over all roots, inversions and spreads
// against the interval table, the rules for unmatched keys, the display
// text, the trigger window, phrases mapped onto the chord, latch and stop,
// and the same events at every block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/MidiFile.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordTables.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

void press(ChordDetection& d, int key, int velocity = 100) {
    // The note-on goes straight to midiEvent at offset 0, with no rig and no rendering.
    const uint8_t m[3] = {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
    d.midiEvent(m, 0, false);
}
void release(ChordDetection& d, int key) {
    const uint8_t m[3] = {0x80, static_cast<uint8_t>(key), 0};
    d.midiEvent(m, 0, false);
}

std::string display(ChordDetection& d) {
    int32_t size = 0;
    // The display buffer must always report 16 bytes. A null text gives an empty string.
    const auto* text = static_cast<const char*>(d.getData(ChordDetection::kDataDisplay, &size));
    EXPECT_EQ(size, 16);
    return text ? std::string(text) : std::string();
}

// The chords the interval table gives for the pitch-class set of `keys`,
// in table order; the one rooted on the bass wins, else the first.
std::pair<int, int> expectedChord(const std::vector<int>& keys) {
    std::set<int> held;
    // Octaves fold into pitch classes, so doubled notes don't change the set.
    for (int k : keys) held.insert(k % 12);
    // The bass is the pitch class of the lowest key, not the lowest pitch class.
    const int bass = *std::min_element(keys.begin(), keys.end()) % 12;
    std::vector<std::pair<int, int>> candidates;
    for (int t = 0; t < kChordTypeCount; ++t)
        for (int r = 0; r < 12; ++r) {
            std::set<int> s;
            for (int i = 0; i < kChordTypeTable[t].intervalCount; ++i) s.insert((r + kChordTypeTable[t].intervals[i]) % 12);
            // A type and root match only when their pitch-class set equals the held set exactly.
            // For example, keys 48, 52, 55 and 57 give {0, 4, 7, 9}. That set matches both C6 and
            // Amin7, and the C6 reading is picked because C is the bass.
            if (s == held) candidates.push_back({t, r});
        }
    // {-2, -2} means no entry in the table fits the held keys.
    if (candidates.empty()) return {-2, -2};
    for (const auto& c : candidates)
        if (c.second == bass) return c;
    return candidates.front();
}

TEST(ChordDetection, EveryTypeRootInversionAndSpreadAgainstTheIntervalTable) {
    zpStreamInfo info;
    ChordDetection d(nullptr, &info);
    d.setParameter(ChordDetection::RowSequencerOn, 0.0f);
    d.prepare(&info);
    int ambiguous = 0;
    for (int t = 0; t < kChordTypeCount; ++t) {
        const ChordTypeInfo& type = kChordTypeTable[t];
        for (int root = 0; root < 12; ++root) {
            for (int inversion = 0; inversion < type.intervalCount; ++inversion) {
                for (int spread = 0; spread < 2; ++spread) {
                    // Tones from the inversion's bass upwards, each above the last;
                    // spread voicings lift every other tone an octave.
                    std::vector<int> keys;
                    // The voicing starts at key 36 plus the pitch class of the inversion's bass
                    // tone. So chordOctave should be 3, or 3 + 1 where the pitch class wraps.
                    int last = 36 + (root + type.intervals[inversion]) % 12;
                    keys.push_back(last);
                    for (int i = 1; i < type.intervalCount; ++i) {
                        const int pc = (root + type.intervals[(inversion + i) % type.intervalCount]) % 12;
                        // This is the nearest key at or above `last` that has pitch class pc. For
                        // example, last 40 (E) and pc 7 give 40 + 3 = 43.
                        int k = last + ((pc - last % 12 + 12) % 12);
                        // A repeated pitch class would give the same key again, so it is lifted an
                        // octave to keep every tone above the last.
                        if (k == last) k += 12;
                        // Spread voicings lift the 2nd, 4th and every other tone an octave. Later
                        // tones then build on the lifted key.
                        if (spread && i % 2) k += 12;
                        keys.push_back(k);
                        last = k;
                    }
                    for (int k : keys) press(d, k);
                    const auto want = expectedChord(keys);
                    SCOPED_TRACE(std::string(kChordRootNames[root]) + type.suffix + " inversion " +
                                 std::to_string(inversion) + (spread ? " spread" : " close"));
                    // The chord is compared with the set-based expectation, not with t and root,
                    // so voicings whose set belongs to several chords still pass.
                    EXPECT_EQ(d.chordType(), want.first);
                    EXPECT_EQ(d.chordRoot(), want.second);
                    EXPECT_EQ(d.chordOctave(), keys.front() / 12);
                    if (want.first != t || want.second != root) ++ambiguous;
                    else EXPECT_EQ(d.chordType(), t);
                    // Releasing every key returns the detector to empty before the next voicing.
                    for (int k : keys) release(d, k);
                }
            }
        }
    }
    // Only the chords that share their set with another (6/min7, min6/min7b5,
    // sus4/sus2, aug, dim7) may be named otherwise.
    EXPECT_GT(ambiguous, 0);
}

TEST(ChordDetection, NamedChordsAndUnmatchedKeys) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int type, root, octave;
        const char* text;
    };
    const Case cases[] = {
        {"C E G", {60, 64, 67}, 0, 0, 5, "C         "},
        {"E G C: the octave of the lowest key", {52, 55, 60}, 0, 0, 4, "C         "},
        {"C E G A, C lowest: C6", {48, 52, 55, 57}, 4, 0, 4, "C6        "},
        {"A C E G, A lowest: Am7", {45, 48, 52, 55}, 3, 9, 3, "Amin7     "},
        {"dim7 from E: root E", {52, 55, 58, 61}, 14, 4, 4, "Edim7     "},
        {"C D: root D, 7", {60, 62}, 2, 2, 5, "D7        "},
        {"C# D#: root D#, min", {61, 63}, 1, 3, 5, "D#min      "},
        {"C C#: root C#, 7", {60, 61}, 2, 1, 5, "C#7        "},
        {"C C# D: min7 on D", {60, 61, 62}, 3, 2, 5, "Dmin7     "},
        {"C3 C4: major", {48, 60}, 0, 0, 4, "C         "},
        {"C F#: major on C", {60, 66}, 0, 0, 5, "C         "},
    };
    for (const Case& c : cases) {
        zpStreamInfo info;
        // Each case gets a fresh detector. The display reads "Display 1" before any key is
        // pressed.
        ChordDetection d(nullptr, &info);
        EXPECT_EQ(display(d), "Display 1");
        for (int k : c.keys) press(d, k);
        EXPECT_EQ(d.chordType(), c.type) << c.what;
        EXPECT_EQ(d.chordRoot(), c.root) << c.what;
        EXPECT_EQ(d.chordOctave(), c.octave) << c.what;
        EXPECT_EQ(display(d), c.text) << c.what;
    }
}

constexpr int64_t kChordBeat = 24000;  // 120 BPM at 48 kHz

// Times are in beats. Each note gives a note-on at its start and a velocity-0 note-off at its end.
std::vector<uint8_t> chordPhraseFile(const std::vector<std::array<double, 3>>& notes) {  // start, end, key
    struct Ev {
        double t;
        int status, key;
    };
    std::vector<Ev> events;
    for (const auto& n : notes) {
        events.push_back({n[0], 0x90, static_cast<int>(n[2])});
        events.push_back({n[1], 0x80, static_cast<int>(n[2])});
    }
    // The stable sort keeps insertion order for equal times, so at a shared time the earlier
    // note's events stay first.
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) { return a.t < b.t; });
    MidiFileWriter writer(4096);
    writer.begin("chords", "");
    double last = 0.0;
    for (const Ev& e : events) {
        // Each event's delta from the previous one is rounded to ticks at 480 per beat. For
        // example, 0.25 beat gives 120 ticks.
        writer.pendingTicks = static_cast<int32_t>(std::llround((e.t - last) * 480.0));
        last = e.t;
        writer.writeEvent(e.status, e.key, e.status == 0x90 ? 100 : 0);
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    // The bytes are copied out, because the writer is a local that goes away on return.
    return std::vector<uint8_t>(bytes, bytes + length);
}

struct DetectionRig : ProcessorRig {
    DetectionRig() : ProcessorRig("ChordDetection") {
        detection = static_cast<ChordDetection*>(module);
        start();
    }
    void set(int32_t index, float v) {
        module->setParameter(index, v);
        // Rendering a short block after each change lets it take effect before the test goes on.
        rig.render(64);
    }
    void load(int32_t slot, const std::vector<uint8_t>& file) {
        EXPECT_TRUE(module->setData(ChordDetection::kFirstPhraseId + slot, file.data(), static_cast<int32_t>(file.size())));
        rig.render(64);
        // Clearing after the load keeps any output from the load out of the checks.
        recorder->clear();
    }
    void renderTo(int64_t sample) {
        while (rig.now() < sample) rig.render(static_cast<int32_t>(std::min<int64_t>(512, sample - rig.now())));
    }
    // (sample from `from`, status, key) of notes and controllers.
    std::vector<std::array<int64_t, 3>> heard(int64_t from) const {
        std::vector<std::array<int64_t, 3>> out;
        // Notes started by the detector show up in the recorder as status 0x10. Note-offs and
        // controllers are kept as well, each with its time relative to `from`.
        for (const LoggedEvent& e : recorder->log)
            if (e.bytes[0] == 0x10 || e.bytes[0] == 0x80 || e.bytes[0] == 0xB0)
                out.push_back({e.sample - from, e.bytes[0], e.bytes[1]});
        return out;
    }
    ChordDetection* detection = nullptr;
};

TEST(ChordDetection, TriggerWindowGivesOneRootNote) {
    DetectionRig r;
    r.set(ChordDetection::RowSequencerOn, 0.0f);
    r.set(ChordDetection::RowLatency, 0.25f);  // 50 ms
    // Latency 0.25 gives 50 ms, and at 48 kHz that is 2400 samples.
    EXPECT_EQ(r.detection->triggerWindow(), 2400);
    r.rig.render(4096);  // a long pause
    r.recorder->clear();
    const int64_t start = r.rig.now();
    r.send(0x90, 57, 90);
    r.rig.render(480);
    r.send(0x90, 60, 110);
    r.rig.render(480);
    r.send(0x90, 64, 100);
    r.renderTo(start + 6000);
    std::vector<const LoggedEvent*> ons;
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0x10) ons.push_back(&e);
    ASSERT_EQ(ons.size(), 1u);
    // The keys arrive at 0, 480 and 960, yet a single root note sounds 2400 after the first key.
    // The window is counted from the first key.
    EXPECT_EQ(ons[0]->sample - start, 2400);
    EXPECT_EQ(ons[0]->bytes[1], 4 * 12 + 9);  // A in the octave of the lowest key
    EXPECT_EQ(ons[0]->bytes[2], 110);          // the highest velocity
    EXPECT_EQ(ons[0]->bytes[ChordDetection::kChordTypeAt], 1);  // min
    // Releasing every key ends the trigger note.
    r.recorder->clear();
    for (int k : {57, 60, 64}) r.send(0x80, static_cast<uint8_t>(k), 0);
    ASSERT_FALSE(r.recorder->log.empty());
    // The last event after the releases is the note-off of the trigger note, key 57.
    EXPECT_EQ(r.recorder->log.back().head(), (std::vector<uint8_t>{0x80, 57, 0}));
}

TEST(ChordDetection, PhraseNotesFollowTheChord) {
    DetectionRig r;
    // E4 at 0, G4 at 1, C5 at 2; the last note event at 3.5: a loop of 4.
    r.load(0, chordPhraseFile({{0.0, 0.5, 64}, {1.0, 1.5, 67}, {2.0, 3.5, 72}}));
    const int64_t start = r.rig.now();
    // 57, 60 and 64 are A, C and E. Beats are 24000 samples, so the chord change comes at 1.5
    // beats, or 36000.
    for (int k : {57, 60, 64}) r.send(0x90, static_cast<uint8_t>(k), 100);  // A minor
    r.renderTo(start + kChordBeat + kChordBeat / 2);
    for (int k : {57, 60, 64}) r.send(0x80, static_cast<uint8_t>(k), 0);
    for (int k : {53, 57, 60}) r.send(0x90, static_cast<uint8_t>(k), 100);  // F major
    r.renderTo(start + 4 * kChordBeat + 1);
    const std::vector<std::array<int64_t, 3>> want = {
        {0, 0x10, 60},                                 // E4 over A minor: C4
        {kChordBeat / 2, 0x80, 60},
        {kChordBeat, 0x10, 64},                        // G4 over A minor: E4
        {kChordBeat + kChordBeat / 2, 0x80, 64},       // the chord change released every key: stop,
        {kChordBeat + kChordBeat / 2, 0xB0, 123},      // the sounding note ended by its note-off first
    };
    const auto got = r.heard(start);
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    // After the stop the next chord starts the phrase from its beginning: E4 over F major is A4.
    bool restarted = false;
    // The new phrase start must fall at the same sample as the stop, 1.5 beats in, and map E4 over
    // F major to 69.
    for (const auto& h : got) restarted |= h[1] == 0x10 && h[2] == 69 && h[0] == kChordBeat + kChordBeat / 2;
    // On failure, every heard event is listed as time, status and key.
    EXPECT_TRUE(restarted) << [&] {
        std::string t;
        for (const auto& h : got) t += std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]) + "\n";
        return t;
    }();
    // Loop of 4: the first note again at beat 5.5 of the rig (1.5 + 4).
    r.renderTo(start + 6 * kChordBeat);
    bool looped = false;
    // With a loop of 4 beats, the restarted phrase plays its first note again at 1.5 + 4 = 5.5
    // beats.
    for (const auto& h : r.heard(start)) looped |= h[1] == 0x10 && h[2] == 69 && h[0] == 5 * kChordBeat + kChordBeat / 2;
    EXPECT_TRUE(looped);
}

TEST(ChordDetection, LatchAndTheCentredBendAtStop) {
    DetectionRig r;
    r.set(ChordDetection::RowLatch, 1.0f);
    r.load(0, chordPhraseFile({{0.0, 0.5, 60}, {1.0, 1.5, 64}}));
    for (int k : {60, 64, 67}) r.send(0x90, static_cast<uint8_t>(k), 100);
    r.rig.render(512);
    for (int k : {60, 64, 67}) r.send(0x80, static_cast<uint8_t>(k), 0);
    // The keys are up, yet five beats later the phrase still plays because of the latch.
    r.renderTo(r.rig.now() + 5 * kChordBeat);
    EXPECT_TRUE(r.detection->playing());
    r.recorder->clear();
    // Switching the latch off stops playback at once. The stop must send a 0x30 event carrying the
    // float 0.0 in bytes 4 to 7.
    r.set(ChordDetection::RowLatch, 0.0f);
    EXPECT_FALSE(r.detection->playing());
    bool bend = false;
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0x30) {
            float value = 1.0f;
            std::memcpy(&value, e.bytes + 4, 4);
            // Only the last 0x30 event decides the result.
            bend = value == 0.0f;
        }
    EXPECT_TRUE(bend);
}

TEST(ChordDetection, SameEventsAtEveryBlockSize) {
    const std::vector<uint8_t> file =
        chordPhraseFile({{0.0, 0.4, 60}, {0.25, 0.6, 64}, {1.0, 1.7, 67}, {2.5, 3.9, 71}});
    const ScenarioSetup setup = [&](MidiRig& rig) {
        zpDSP* d = rig.add("ChordDetection", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        // Full swing depth with the swing mode at 1/3 is what puts the 0.25-beat note at 1/3 beat.
        d->setParameter(ChordDetection::RowSwingDepth, 1.0f);
        d->setParameter(ChordDetection::RowSwingMode, 1.0f / 3.0f);
        d->setData(ChordDetection::kFirstPhraseId, file.data(), static_cast<int32_t>(file.size()));
        return recorder;
    };
    // Each input is a sample time, status, key and velocity. The chord is held from 10 to 150002,
    // and key 69 sounds in between.
    const std::vector<TimedInput> inputs = {{10, 0x90, 60, 100}, {11, 0x90, 64, 100}, {12, 0x90, 67, 100},
                                            {50000, 0x90, 69, 100}, {90000, 0x80, 69, 0}, {150000, 0x80, 60, 0},
                                            {150001, 0x80, 64, 0}, {150002, 0x80, 67, 0}};
    const auto events = expectBlockSizeInvariant(setup, inputs, 180000);
    // Swing: the note at 0.25 beat sounds at 0.3333 (8000 samples after the start).
    bool swung = false;
    // Unswung, the note would start 0.25 beat (6000 samples) after the first key at sample 10.
    // Swing moves it to 1/3 beat, 8000 samples after.
    for (const LoggedEvent& e : events) swung |= e.bytes[0] == 0x10 && e.bytes[1] == 64 && e.sample == 10 + 8000;
    EXPECT_TRUE(swung) << describe(events);
}

} // namespace
