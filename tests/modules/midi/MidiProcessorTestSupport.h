#pragma once
// A MIDI processor under test in a patch, with a recorder downstream of it,
// and builders of the engine's note event.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/midi/MidiModuleSupport.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace midiprocessors {

using namespace Rux::Vy;
using namespace midiharness;

using NoteEvent = std::array<uint8_t, 32>;

inline NoteEvent note(int key, int velocity, int32_t semitones = 0, float fine = 0.0f) {
    NoteEvent e{};
    midi::makeNoteOn(e.data(), key, velocity);
    midi::writeInt(e.data(), midi::kSemitoneAt, semitones);
    midi::writeFloat(e.data(), midi::kFineAt, fine);
    return e;
}

inline int32_t semitonesOf(const LoggedEvent& e) { return midi::readInt(e.bytes, midi::kSemitoneAt); }
inline float fineOf(const LoggedEvent& e) { return midi::readFloat(e.bytes, midi::kFineAt); }
inline float gainOf(const LoggedEvent& e) { return midi::readFloat(e.bytes, midi::kGainAt); }

// [module: recorder]; started means prepared and one block rendered, so the
// module knows its chain entry.
struct ProcessorRig {
    explicit ProcessorRig(const char* type, float sampleRate = 48000.0f) : rig(sampleRate) {
        module = rig.add(type, 1);
        recorder = rig.add<RecordingModule>("MidiRecorder");
        // A player's nesting is set once its nested part exists.
        rig.patch().setPartFlags(0, 1);
    }
    void start() {
        rig.prepare();
        rig.render(64);
        recorder->clear();
    }
    bool send(const uint8_t* event) { return module->midiEvent(event, 0, false); }
    bool send(const NoteEvent& event) { return send(event.data()); }
    bool send(uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t m[3] = {status, data1, data2};
        return send(m);
    }
    // First three bytes of every recorded event.
    std::vector<std::vector<uint8_t>> heads() const {
        std::vector<std::vector<uint8_t>> out;
        for (const LoggedEvent& e : recorder->log) out.push_back(e.head());
        return out;
    }

    MidiRig rig;
    zpDSP* module = nullptr;
    RecordingModule* recorder = nullptr;
};

} // namespace midiprocessors
