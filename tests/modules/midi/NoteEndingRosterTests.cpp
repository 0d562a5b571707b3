// Every MIDI module of the roster, and every way a note can be cut short: a
// note-on a module sent always gets its note-off, whatever happens to the
// transport, the part or the patch while keys are held.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modules/midi/MidiModuleRoster.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// [module: recorder] with the transport running and C-E-G held.
struct NoteRig {
    explicit NoteRig(const char* type) {
        rig.stream().setTempo(120.0);
        rig.stream().setPlaying(true);
        module = rig.add(type, 1);
        recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        seedModuleRandom(module, 7);
        rig.prepare();
        rig.patch().transportChanged(TransportFlags::Started, 0.0);
        rig.render(64);
    }
    void press(bool down) {
        for (uint8_t key : {60, 64, 67}) rig.sendMidi(down ? 0x90 : 0x80, key, down ? 100 : 0);
    }
    void renderSeconds(double seconds) { rig.renderFrames(static_cast<int64_t>(seconds * 48000.0), 480); }

    // The notes the recorder holds on at the end: key and the sample of the
    // note-on left without note-off.
    std::vector<std::pair<int, int64_t>> notesLeftOn() const {
        std::map<int, int64_t> on;
        for (const LoggedEvent& e : recorder->log) {
            const int kind = e.bytes[0] & 0xF0;
            const int id = (e.bytes[0] & 0x0F) * 128 + (e.bytes[1] & 0x7F);
            if (kind == 0x10 || kind == 0x60 || (kind == 0x90 && e.bytes[2] != 0))
                on.emplace(id, e.sample);
            else if (kind == 0x80 || kind == 0x90)
                on.erase(id);
        }
        return {on.begin(), on.end()};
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

struct Interruption {
    const char* name;
    std::function<void(NoteRig&)> apply;
};

void muteModule(NoteRig& r, bool mute) {
    r.rig.record(0)->mute = mute ? 1 : 0;
    r.renderSeconds(0.1);
}

const Interruption kInterruptions[] = {
    {"transport stop",
     [](NoteRig& r) {
         r.rig.stream().setPlaying(false);
         r.rig.patch().transportChanged(TransportFlags::Stopped, 0.0);
     }},
    {"relocation",
     [](NoteRig& r) {
         r.rig.stream().setSongPosition(37.5);
         r.rig.patch().transportChanged(TransportFlags::Relocated, 37.5);
     }},
    {"mute then idle",
     [](NoteRig& r) {
         muteModule(r, true);
         r.rig.patch().idle();
         r.renderSeconds(0.1);
         r.press(false);  // the keys come up while the part is muted
         muteModule(r, false);
     }},
    {"bypass",
     [](NoteRig& r) {
         muteModule(r, true);
         r.press(false);
         r.renderSeconds(0.2);
         muteModule(r, false);
     }},
    {"prepare", [](NoteRig& r) { r.rig.prepare(); }},
    {"part removal", [](NoteRig& r) { ASSERT_TRUE(r.rig.patch().removePart(0)); }},
    {"CC 123", [](NoteRig& r) { r.rig.sendMidi(0xB0, 123, 0); }},
    {"CC 120", [](NoteRig& r) { r.rig.sendMidi(0xB0, 120, 0); }},
    {"reset", [](NoteRig& r) { r.rig.sendMidi(0xB0, 121, 0); }},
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
            r.renderSeconds(0.6);
            notesBefore += r.noteOnCount();
            x.apply(r);
            r.renderSeconds(0.1);
            r.press(false);
            r.renderSeconds(1.5);
            const auto left = r.notesLeftOn();
            EXPECT_TRUE(left.empty()) << type << ", " << x.name << ": " << left.size() << " notes left on, first key "
                                      << left.front().first % 128 << " from sample " << left.front().second;
            EXPECT_EQ(r.recorder->overflow, 0u) << type;
        }
        if (notesBefore == 0) silent << type << " ";
    }
    std::cout << "modules that sent no note: " << silent.str() << "\n";
}

} // namespace
