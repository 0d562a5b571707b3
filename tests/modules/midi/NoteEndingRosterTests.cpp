// Every MIDI module of the roster, and every way a note can be cut short: a
// note-on a module sent always gets its note-off, whatever happens to the
// transport, the part or the patch while keys are held.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/MidiFile.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/players/PhrasePlayers.h"
#include "modules/midi/slices/RexPlayer.h"
#include "modules/midi/steps/StepPatternData.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// A bar of four quarter notes (keys 60, 62, 64, 65), division 480.
std::vector<uint8_t> barOfNotes() { return quarterNotesFile(true, false); }

void load(zpDSP* module, int32_t id, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(module->setData(id, bytes.data(), static_cast<int32_t>(bytes.size()))) << id;
}

// What a module needs beyond held keys to send notes of its own: phrases,
// patterns, variations.
void giveMaterial(const char* type, zpDSP* module) {
    const std::string t = type;
    const std::vector<uint8_t> bar = barOfNotes();
    if (t == "MonoPianoRoll") load(module, 66, bar);  // into every phrase
    if (t == "SliceSequencer") load(module, 58, bar);  // into every variation
    if (t == "PhrasePlayer") load(module, PhrasePlayer::kFirstPhraseId, bar);
    if (t == "DrumPlayer") load(module, DrumPlayer::kFirstPhraseId, bar);
    if (t == "ChordDetection") load(module, ChordDetection::kFirstPhraseId, bar);
    if (t == "ChordProcessor") load(module, ChordProcessor::DataImport, bar);
    if (t == "RexPlayer") {
        RexPattern p;
        RexPlayer::defaultPattern(p);
        EXPECT_TRUE(module->setData(RexPlayer::RowVariation1, &p, 8 + 32 * p.count));
    }
    if (t == "MonoStepSequencer") {
        steps::StepPattern p;
        steps::resetPattern(p);
        p.lanes[0].header.used = 1;
        p.lanes[0].header.loopEnd = 16;
        for (int s = 0; s < 16; s += 2) {
            p.lanes[0].steps[s].flags = 1;
            p.lanes[0].steps[s].note = s;
        }
        EXPECT_TRUE(module->setData(26, &p, sizeof(p)));
    }
}

// [module: recorder] with the transport running and keys held (36 starts
// the players and selects the first variation; C-E-G are played or passed).
struct NoteRig {
    explicit NoteRig(const char* type) {
        rig.stream().setTempo(120.0);
        rig.stream().setPlaying(true);
        module = rig.add(type, 1);
        recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        seedModuleRandom(module, 7);
        rig.prepare();
        giveMaterial(type, module);
        rig.patch().transportChanged(TransportFlags::Started, 0.0);
        rig.render(64);
    }
    void press(bool down) {
        for (uint8_t key : {36, 60, 64, 67}) rig.sendMidi(down ? 0x90 : 0x80, key, down ? 100 : 0);
        // The resonance modules sound the held keys while the pedal is down.
        rig.sendMidi(0xB0, 64, down ? 127 : 0);
    }
    void renderSeconds(double seconds) { rig.renderFrames(static_cast<int64_t>(seconds * 48000.0), 480); }

    // The notes the recorder holds on at the end: key and the sample of the
    // note-on left without note-off.
    std::vector<std::pair<int, int64_t>> notesLeftOn(int64_t startedBefore = INT64_MAX) const {
        std::map<int, int64_t> on;
        for (const LoggedEvent& e : recorder->log) {
            const int kind = e.bytes[0] & 0xF0;
            const int id = (e.bytes[0] & 0x0F) * 128 + (e.bytes[1] & 0x7F);
            if (kind == 0x10 || kind == 0x60 || (kind == 0x90 && e.bytes[2] != 0))
                on.emplace(id, e.sample);
            else if (kind == 0x80 || kind == 0x90)
                on.erase(id);
        }
        std::vector<std::pair<int, int64_t>> left;
        for (const auto& n : on)
            if (n.second < startedBefore) left.push_back(n);
        return left;
    }
    int noteOnCount() const {
        int n = 0;
        for (const LoggedEvent& e : recorder->log) {
            const int kind = e.bytes[0] & 0xF0;
            n += kind == 0x10 || kind == 0x60 || (kind == 0x90 && e.bytes[2] != 0);
        }
        return n;
    }

    MidiRig rig;
    zpDSP* module = nullptr;
    RecordingModule* recorder = nullptr;
};

// endsNotes: the interruption itself ends every note sounding when it came
// or started while it took effect (a mute fades for 1/32 s), the keys still
// held; the others end what the module started once the keys come up.
struct Interruption {
    const char* name;
    bool endsNotes;
    std::function<void(NoteRig&)> apply;
    double settles = 0.0;  // seconds
};

void muteModule(NoteRig& r, bool mute) {
    r.rig.record(0)->mute = mute ? 1 : 0;
    r.renderSeconds(0.1);
}

const Interruption kInterruptions[] = {
    {"transport stop", false,
     [](NoteRig& r) {
         r.rig.stream().setPlaying(false);
         r.rig.patch().transportChanged(TransportFlags::Stopped, 0.0);
     }},
    {"relocation", false,
     [](NoteRig& r) {
         r.rig.stream().setSongPosition(37.5);
         r.rig.patch().transportChanged(TransportFlags::Relocated, 37.5);
     }},
    {"mute then idle", true,
     [](NoteRig& r) {
         muteModule(r, true);
         r.rig.patch().idle();
     },
     0.05},
    {"bypass", true, [](NoteRig& r) { muteModule(r, true); }, 0.05},
    {"prepare", true, [](NoteRig& r) { r.rig.prepare(); }},
    {"part removal", true, [](NoteRig& r) { ASSERT_TRUE(r.rig.patch().removePart(0)); }},
    {"CC 123", true, [](NoteRig& r) { r.rig.sendMidi(0xB0, 123, 0); }},
    {"CC 120", true, [](NoteRig& r) { r.rig.sendMidi(0xB0, 120, 0); }},
    {"reset", false, [](NoteRig& r) { r.rig.sendMidi(0xB0, 121, 0); }},
};

TEST(NoteEndingRoster, EveryNoteOnOfEveryModuleGetsItsNoteOff) {
    int32_t count = 0;
    const MidiModuleRosterEntry* roster = midiModuleRoster(&count);
    std::ostringstream silent;
    for (int32_t m = 0; m < count; ++m) {
        const char* type = roster[m].name;
        if (roster[m].kind > ModuleKindMidiProcessor) continue;  // no MIDI out
        int notesBefore = 0;
        for (const Interruption& x : kInterruptions) {
            NoteRig r(type);
            r.press(true);
            r.renderSeconds(0.55);  // an arpeggio step sounds at the interruption
            notesBefore += r.noteOnCount();
            const int64_t at = r.rig.now();
            x.apply(r);
            r.renderSeconds(0.1);
            if (x.endsNotes) {
                const auto cut = r.notesLeftOn(at + static_cast<int64_t>(x.settles * 48000.0));
                EXPECT_TRUE(cut.empty()) << type << ", " << x.name << ": " << cut.size()
                                         << " notes still on with the keys held, first key " << cut.front().first % 128
                                         << " from sample " << cut.front().second;
            }
            // The keys come up (while the part is muted, for the mutes), then it plays again.
            r.press(false);
            r.renderSeconds(0.1);
            r.rig.record(0)->mute = 0;
            r.renderSeconds(1.5);
            // A latched sequencer plays on; none of its notes lasts a second.
            const auto left = r.notesLeftOn(r.rig.now() - 48000);
            EXPECT_TRUE(left.empty()) << type << ", " << x.name << ": " << left.size() << " notes left on, first key "
                                      << left.front().first % 128 << " from sample " << left.front().second;
            EXPECT_EQ(r.recorder->overflow, 0u) << type;
        }
        if (notesBefore == 0) silent << type << " ";
    }
    // Every module had notes to end, but the master groove, which sends none.
    EXPECT_EQ(silent.str(), "KillerMasterGroove ");
}

// The control side removes a sequencer and an arpeggiator while blocks run:
// the audio thread takes the new chain at a block start, and what the removed
// part started ends there, before the part can be freed.
TEST(NoteEndingRoster, PartsRemovedWhileBlocksRunEndTheirNotes) {
    for (const char* type : {"Arpeggiator", "PolyPhraseSeq"}) {
        NoteRig r(type);
        r.press(true);
        std::atomic<bool> removed{false};
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        std::thread control([&] {
            // Notes sound by the 40th block (0.2 s).
            while (blocks.load() < 40 && !done.load()) std::this_thread::yield();
            EXPECT_TRUE(r.rig.patch().removePart(0));
            removed = true;
            while (!done.load()) {
                r.rig.patch().idle();
                std::this_thread::yield();
            }
        });
        // Blocks go on until the removal is published and a few more after it,
        // however the threads are scheduled (giving way while the control
        // side is due to remove).
        int after = 0;
        for (int block = 0; after < 50; ++block) {
            const bool seen = removed.load();
            if (!seen && block >= 40) std::this_thread::yield();
            r.rig.render(256);
            blocks.fetch_add(1);
            after += seen ? 1 : 0;
        }
        done = true;
        control.join();
        EXPECT_EQ(r.rig.patch().getPartCount(), 1) << type;
        EXPECT_GT(r.noteOnCount(), 0) << type;
        EXPECT_TRUE(r.notesLeftOn().empty()) << type << ": the keys are still held, the part is gone";
    }
}

} // namespace
