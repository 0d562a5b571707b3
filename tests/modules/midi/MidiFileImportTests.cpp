// The MIDI file imports of the sequencers and the phrase player: a file that
// cannot be read is refused and changes nothing; a readable file without
// notes empties the target.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/MidiFile.h"
#include "framework/ruxTypes.h"
#include "modules/midi/phrases/MonoPianoRoll.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"
#include "modules/midi/players/PhrasePlayers.h"
#include "modules/midi/slices/SliceSequencer.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using Bytes = std::vector<uint8_t>;

// A format-0 file, division 480: a tempo and, when notes is set, four notes
// of a quarter each on keys 60, 62, 64 and 65.
Bytes midiFile(bool notes) {
    // The 4096 bytes bound the size of the file the writer can build.
    MidiFileWriter writer(4096);
    writer.begin("import", "");
    writer.writeTempo(120.0);
    if (notes) {
        for (int key : {60, 62, 64, 65}) {
            writer.writeEvent(0x90, key, 100);
            // With division 480 this puts each note-off one quarter after its note-on.
            writer.pendingTicks = 480;
            writer.writeEvent(0x80, key, 0);
        }
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    // The bytes are copied into a vector so that the returned file does not depend on writer after
    // it goes out of scope.
    return Bytes(bytes, bytes + length);
}

template <class T>
Bytes bytesOf(const T& record) {
    // The snapshot is the record's raw bytes, so any change to the object, however small, makes
    // two snapshots differ.
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(b, b + sizeof(T));
}

// One import id of one module: what the import changes, as bytes, and its
// event count.
struct ImportTarget {
    const char* type;
    int32_t id;
    // Returns the bytes an import may change, so that a refused import can be shown to leave them
    // exactly as they were.
    std::function<Bytes(zpDSP*)> snapshot;
    std::function<int32_t(zpDSP*)> noteCount;
};

// Each module is checked through the slot it is currently editing or playing. The first assertion
// in the test shows that a good import puts notes into that slot.
const ImportTarget kTargets[] = {
    {"PolyPhraseSeq", rux::fourCC("imai"),
     [](zpDSP* m) {
         auto* s = dynamic_cast<PolyPhraseSeq*>(m);
         return bytesOf(s->phrase(s->currentPhrase()));
     },
     [](zpDSP* m) {
         auto* s = dynamic_cast<PolyPhraseSeq*>(m);
         return s->phrase(s->currentPhrase()).count;
     }},
    {"MonoPianoRoll", 65,
     [](zpDSP* m) {
         auto* s = dynamic_cast<MonoPianoRoll*>(m);
         return bytesOf(s->phrase(s->editedPhrase()));
     },
     [](zpDSP* m) {
         auto* s = dynamic_cast<MonoPianoRoll*>(m);
         return s->phrase(s->editedPhrase()).count;
     }},
    {"SliceSequencer", 57,
     [](zpDSP* m) {
         auto* s = dynamic_cast<SliceSequencer*>(m);
         return bytesOf(s->variation(s->editVariation()));
     },
     [](zpDSP* m) {
         auto* s = dynamic_cast<SliceSequencer*>(m);
         return s->variation(s->editVariation()).count;
     }},
    {"PhrasePlayer", PhrasePlayer::kFirstPhraseId,
     [](zpDSP* m) {
         int32_t size = 0;
         const auto* b = static_cast<const uint8_t*>(m->getData(PhrasePlayer::kFirstPhraseId, &size));
         // No data from the player gives an empty snapshot, so two empty slots compare equal.
         return b ? Bytes(b, b + size) : Bytes();
     },
     [](zpDSP* m) {
         // The stored file's note-ons, as the slot plays them.
         int32_t size = 0;
         const void* b = m->getData(PhrasePlayer::kFirstPhraseId, &size);
         // The stored file is parsed again. Only note-ons with a velocity above zero are counted,
         // because a note-on with velocity 0 is a note-off in Standard MIDI Files.
         MidiFileReader reader(b, size);
         int32_t n = 0;
         for (int t = 0; t < reader.trackCount(); ++t)
             for (int i = 0; i < reader.eventCount(t); ++i)
                 n += (reader.events(t)[i].status & 0xF0) == 0x90 && reader.events(t)[i].data2 > 0;
         return n;
     }},
};

// A named way to damage a good file. make receives a copy of it and returns the damaged bytes.
struct Corrupt {
    const char* what;
    std::function<Bytes(Bytes)> make;
};

// In a Standard MIDI File the MThd chunk takes 14 bytes: tag, a four-byte length, then format,
// track count and division. The first MTrk therefore starts at offset 14.
const Corrupt kCorrupt[] = {
    {"header only", [](Bytes f) { return Bytes(f.begin(), f.begin() + 14); }},
    {"one byte short", [](Bytes f) { return Bytes(f.begin(), f.end() - 1); }},
    {"no MIDI file", [](Bytes) {
         const std::string text = "RIFF....WAVEfmt this is not a Standard MIDI file at all";
         return Bytes(text.begin(), text.end());
     }},
    {"track length past the end", [](Bytes f) {
         // The track length sits at bytes 18 to 21. Adding 1 to byte 20 raises the length by 256,
         // past the end of this short file.
         f[14 + 6] = static_cast<uint8_t>(f[14 + 6] + 1);  // MTrk length, middle byte
         return f;
     }},
    {"header length past the end", [](Bytes f) {
         // Byte 7 is the low byte of the header length, normally 6. Setting it to 240 claims a
         // header longer than the whole file.
         f[7] = 0xF0;
         return f;
     }},
    {"division 0", [](Bytes f) {
         // Bytes 12 and 13 hold the division, and zero ticks per quarter gives no usable time
         // base.
         f[12] = f[13] = 0;
         return f;
     }},
};

TEST(MidiFileImport, UnreadableFilesAreRefusedAndChangeNothingEmptyFilesEmptyTheTarget) {
    const Bytes good = midiFile(true);
    // Confirms the offset-14 layout that the corruptions above depend on.
    ASSERT_EQ(std::memcmp(good.data() + 14, "MTrk", 4), 0);
    for (const ImportTarget& t : kTargets) {
        MidiRig rig;
        zpDSP* module = rig.add(t.type, 1);
        rig.add("MidiRecorder");
        rig.prepare();
        rig.render(64);
        // The good import must succeed and produce notes first. Otherwise an unchanged snapshot
        // after a refusal would prove nothing.
        ASSERT_TRUE(module->setData(t.id, good.data(), static_cast<int32_t>(good.size()))) << t.type;
        ASSERT_GT(t.noteCount(module), 0) << t.type;
        const Bytes before = t.snapshot(module);
        for (const Corrupt& c : kCorrupt) {
            // Each corruption starts from the good file, so each refusal has a single defect to
            // detect.
            const Bytes bad = c.make(good);
            EXPECT_FALSE(module->setData(t.id, bad.data(), static_cast<int32_t>(bad.size())))
                << t.type << ": " << c.what;
            EXPECT_EQ(t.snapshot(module), before) << t.type << ": " << c.what;
        }
        // A file with only a tempo is still readable. The test expects it to be accepted and to
        // leave the target with no notes.
        const Bytes empty = midiFile(false);
        EXPECT_TRUE(module->setData(t.id, empty.data(), static_cast<int32_t>(empty.size()))) << t.type;
        EXPECT_EQ(t.noteCount(module), 0) << t.type;
    }
}

} // namespace
