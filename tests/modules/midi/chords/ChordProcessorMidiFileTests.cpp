// The chord sequencer's Standard MIDI files: a phrase exported on the current
// chord (read back by mido and midicsv), and files written by mido imported
// as phrases (type 0 and 1, running status, velocity-0 note-offs, tempo and
// time-signature events, the low-note rule, the 512-entry bound, truncation).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

// Humanizing is turned off so that velocities and times come out exact.
struct ChordFileRig {
    ChordFileRig() : p("ChordProcessor") {
        module = static_cast<ChordProcessor*>(p.module);
        module->setParameter(ChordProcessor::RowHumanizeDepth, 0.0f);
        p.start();
    }
    // Entries may be given in any order; sorting puts them in time order before the phrase is
    // stored under data id 22 plus its index.
    void load(int32_t phrase, const std::vector<ChordPhraseEntry>& entries, float loopEnd) {
        ChordPhrase r;
        clearChordPhrase(r);
        r.loopEnd = loopEnd;
        for (const ChordPhraseEntry& e : entries) r.entries[r.count++] = e;
        sortPhraseEntries(r, -1);
        module->setData(22 + phrase, &r, chordPhraseBytes(r));
    }
    // Reads a phrase back through the same data id and the same loader the processor uses for
    // saved phrases.
    ChordPhrase phrase(int32_t p) {
        ChordPhrase r;
        clearChordPhrase(r);
        int32_t n = 0;
        const void* b = module->getData(22 + p, &n);
        loadChordPhrase(r, b, n);
        return r;
    }
    ProcessorRig p;
    ChordProcessor* module = nullptr;
};

// Steps are stored at velocity 90; with the key held at 100 the exported notes come out at 100.
ChordPhraseEntry chordFileStart(uint8_t command, float time, uint8_t variant = 0, int32_t flags = 0) {
    return ChordPhraseEntry{kChordStepStart, command, 90, variant, time, flags};
}
ChordPhraseEntry chordFileEnd(uint8_t command, float time) { return ChordPhraseEntry{kChordStepEnd, command, 0, 0, time, 0}; }

// Matches a contiguous run of bytes anywhere in the file.
bool chordBytesContain(const uint8_t* bytes, int32_t size, const std::vector<uint8_t>& needle) {
    return std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size;
}

TEST(ChordProcessorMidiFile, ExportRendersEveryExportedCommandOnTheCurrentChord) {
    ChordFileRig r;
    // C4 held: C major voiced 36 43 52 60 67 76 84.
    r.p.send(0x90, 60, 100);
    r.p.rig.render(256);
    r.load(0,
           {chordFileStart(5, 0.0f, 1), chordFileEnd(5, 0.5f), chordFileStart(14, 1.0f, 2), chordFileEnd(14, 1.5f),
            chordFileStart(8, 2.0f), chordFileEnd(8, 2.25f), chordFileStart(10, 2.5f), chordFileEnd(10, 2.75f),
            chordFileStart(12, 3.0f), chordFileEnd(12, 3.25f), chordFileStart(10, 3.5f), chordFileEnd(10, 3.75f),
            chordFileStart(74, 3.0f), chordFileEnd(74, 3.5f),             // not exported
            chordFileStart(8, 3.8f, 0, 1), chordFileEnd(8, 3.9f)},      // muted
           4.0f);
    int32_t size = 0;
    const uint8_t* file = r.module->exportMidi(0, &size);
    ASSERT_NE(file, nullptr);
    // Tempo 120 BPM; consecutive note-ons in running status (delta 2 ticks, no status byte).
    EXPECT_TRUE(chordBytesContain(file, size, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    // Delta 0 with status 0x90 for note 43, then delta 2 and note 52 with the status byte left
    // out.
    EXPECT_TRUE(chordBytesContain(file, size, {0x00, 0x90, 43, 100, 0x02, 52, 100}));

    const auto mido = dumpWithMido(file, size);
    const auto csv = dumpWithMidicsv(file, size);
    // The byte checks above have already run; only the mido and midicsv comparisons depend on the
    // tools.
    if (!mido || !csv) GTEST_SKIP() << "mido or midicsv is not installed";
    // Type 1 with 480 ticks a quarter and two tracks: a named first track with the tempo, then the
    // notes in track 1.
    EXPECT_NE(mido->find("header 1 480 2"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("0 0 track_name name='Bexlorn'"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("1 0 track_name name='Chord-Sequencer exported MIDI'"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("0 0 set_tempo tempo=500000"), std::string::npos) << *mido;
    // Strums at 96-sample steps (1.92 ticks) end together; variant 2 runs down.
    const char* expected[] = {
        "1 0 note_on channel=0 note=43 velocity=100",  "1 2 note_on channel=0 note=52 velocity=100",
        "1 4 note_on channel=0 note=60 velocity=100",  "1 6 note_on channel=0 note=67 velocity=100",
        "1 8 note_on channel=0 note=76 velocity=100",  "1 10 note_on channel=0 note=84 velocity=100",
        "1 240 note_off channel=0 note=43 velocity=0", "1 480 note_on channel=0 note=84 velocity=100",
        "1 482 note_on channel=0 note=76 velocity=100", "1 492 note_on channel=0 note=36 velocity=100",
        "1 720 note_off channel=0 note=36 velocity=0", "1 960 note_on channel=0 note=36 velocity=100",
        "1 1080 note_off channel=0 note=36 velocity=0", "1 1200 note_on channel=0 note=52 velocity=100",
        "1 1440 note_on channel=0 note=76 velocity=100", "1 1680 note_on channel=0 note=60 velocity=100",
        "1 1800 note_off channel=0 note=60 velocity=0"};
    // Each search starts where the last line was found, so the lines must appear in this order;
    // after a miss the start stays put for the next line.
    size_t at = 0;
    for (const char* line : expected) {
        const size_t found = mido->find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << *mido;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(mido->find("note=88"), std::string::npos);  // nothing of command 74 or the muted step
    EXPECT_NE(csv->find("Note_on_c, 0, 43, 100"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("Title_t, \"Chord-Sequencer exported MIDI\""), std::string::npos) << *csv;

    // An empty phrase gives no file.
    size = 7;
    EXPECT_EQ(r.module->exportMidi(3, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ChordProcessorMidiFile, ExportWithoutHostTempoIsStillAFile) {
    ChordFileRig r;
    r.p.send(0x90, 60, 100);
    r.p.rig.render(256);
    // With a host tempo of 0 no set_tempo event is written, yet ticks still follow 480 a unit: one
    // unit is 480 ticks.
    r.p.rig.stream().setTempo(0.0);
    r.p.rig.render(64);
    r.load(0, {chordFileStart(8, 0.0f), chordFileEnd(8, 1.0f)}, 4.0f);
    int32_t size = 0;
    const uint8_t* file = r.module->exportMidi(0, &size);
    ASSERT_NE(file, nullptr);
    const auto mido = dumpWithMido(file, size);
    if (!mido) GTEST_SKIP() << "mido is not installed";
    EXPECT_NE(mido->find("1 0 note_on channel=0 note=36"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("1 480 note_off channel=0 note=36"), std::string::npos) << *mido;
    EXPECT_EQ(mido->find("set_tempo"), std::string::npos) << *mido;
}

TEST(ChordProcessorMidiFile, ImportsMidoFilesAsPhrases) {
    struct Entry {
        uint8_t status, command, velocity;
        float time;
    };
    struct Case {
        const char* what;
        std::string table;
        std::vector<Entry> entries;
        float loopEnd;
    };
    // Times are ticks / 480 whatever the tempo: 240 gives 0.5, 960 gives 2.0. A note-on with
    // velocity 0 and a note-off with velocity 64 both become ends at velocity 0. In these cases
    // the loop end is the next multiple of 4 past the last event, even under 3/4: 1.5 gives 4 and
    // about 10.42 gives 12. Note 19 keeps a third of its velocity, 90 / 3 = 30, and ends 0.03
    // after its start instead of at 1.0.
    const std::vector<Case> cases = {
        {"type 0, running status, velocity-0 note-off, tempo and time signature",
         "format 0\ntempo 0 100\ntimesig 0 3 4\non 0 60 100\non0 240 60\non 480 62 90\noff 720 62 64\n",
         {{0x90, 60, 100, 0.0f}, {0x80, 60, 0, 0.5f}, {0x90, 62, 90, 1.0f}, {0x80, 62, 0, 1.5f}}, 4.0f},
        {"type 1, notes on another channel in the second track",
         "format 1\nname 0 Conductor\ntempo 0 120\ntrack\non 960 64 80 3\noff 1440 64 0 3\non 4800 65 70\noff 5000 65\n",
         {{0x90, 64, 80, 2.0f}, {0x80, 64, 0, 3.0f}, {0x90, 65, 70, 10.0f}, {0x80, 65, 0, 10.0f + 200.0f / 480.0f}},
         12.0f},
        {"notes 5 and 60: the note-offs of 5 go",
         "on 0 5 100\noff 240 5\non 480 60 100\noff 720 60\non 960 5 90\noff 1200 5\n",
         {{0x90, 5, 100, 0.0f}, {0x90, 60, 100, 1.0f}, {0x80, 60, 0, 1.5f}, {0x90, 5, 90, 2.0f}}, 4.0f},
        {"a low note-off first, before the last note event, stays",
         "off 0 5\non 480 60 100\noff 720 60\n",
         {{0x80, 5, 0, 0.0f}, {0x90, 60, 100, 1.0f}, {0x80, 60, 0, 1.5f}}, 4.0f},
        {"a short step of note 19 ends 0.03 later at a third of its velocity",
         "on 0 19 90\noff 480 19\n", {{0x90, 19, 30, 0.0f}, {0x80, 19, 0, 0.03f}}, 4.0f},
    };
    for (const Case& c : cases) {
        const auto file = smfFromTable(c.table);
        if (!file) GTEST_SKIP() << "mido is not installed";
        ChordFileRig r;
        // An import always lands in phrase 0 and always starts the loop at 0.
        EXPECT_TRUE(r.module->setData(ChordProcessor::DataImport, file->data(), static_cast<int32_t>(file->size())));
        const ChordPhrase p = r.phrase(0);
        ASSERT_EQ(p.count, static_cast<int32_t>(c.entries.size())) << c.what;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(p.entries[i].status, c.entries[i].status) << c.what << " " << i;
            EXPECT_EQ(p.entries[i].command, c.entries[i].command) << c.what << " " << i;
            EXPECT_EQ(p.entries[i].velocity, c.entries[i].velocity) << c.what << " " << i;
            EXPECT_NEAR(p.entries[i].time, c.entries[i].time, 1e-5f) << c.what << " " << i;
        }
        EXPECT_EQ(p.loopStart, 0.0f) << c.what;
        EXPECT_EQ(p.loopEnd, c.loopEnd) << c.what;
    }
}

TEST(ChordProcessorMidiFile, ImportStopsAt512EntriesAndSurvivesTruncation) {
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "on " + std::to_string(i * 240) + " 60 100\noff " + std::to_string(i * 240 + 120) + " 60\n";
    const auto file = smfFromTable(many);
    if (!file) GTEST_SKIP() << "mido is not installed";
    ChordFileRig r;
    r.module->setData(ChordProcessor::DataImport, file->data(), static_cast<int32_t>(file->size()));
    const ChordPhrase p = r.phrase(0);
    // The 512 entries are 256 start and end pairs, so the last kept entry is an end and no start
    // is left without its end.
    EXPECT_EQ(p.count, 512);
    EXPECT_EQ(countSteps(p), 256);
    EXPECT_EQ(p.entries[511].status, kChordStepEnd);

    // Cut files: whatever is read stays within the phrase; nothing else changes.
    r.load(1, {chordFileStart(8, 0.0f), chordFileEnd(8, 1.0f)}, 4.0f);
    for (int cut : {14, 22, 30, 40, 61, 200, 1001}) {
        const auto cutFile = smfFromTable(many + "truncate " + std::to_string(cut) + "\n");
        // Asserted, not skipped: mido was found when the whole file was built above.
        ASSERT_TRUE(cutFile);
        r.module->setData(ChordProcessor::DataImport, cutFile->data(), static_cast<int32_t>(cutFile->size()));
        const ChordPhrase q = r.phrase(0);
        EXPECT_LE(q.count, 512) << cut;
        EXPECT_EQ(r.phrase(1).count, 2) << cut;
    }
}

} // namespace
