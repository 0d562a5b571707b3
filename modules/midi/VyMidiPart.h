#pragma once
// Base of the engine's MIDI modules. A MIDI part owns the parts nested under
// it in the owning patch's part chain (its downstream parts): it renders them
// in place on its own output, with the patch's click-free mute, solo and
// bypass handling, and it is their MIDI source.
//
// Threads: process, the MIDI input, forwardMidiEvent and the delivery of the
// chain entry ('Vypc') run on the audio thread inside the owning patch's
// processing. Parameters, setData and editor calls arrive from other threads;
// modules hand such requests to the audio thread with the tools of
// MidiThreadTools.h and never write their queue or call a downstream part's
// MIDI input from there. Diagnostic lines of the audio thread go into
// debugLines, which idle prints at debug level 128.

#include <atomic>
#include <cstdint>

#include "engine/VyPatch.h"
#include "framework/zpDSP.h"
#include "modules/midi/MidiThreadTools.h"
#include "platform/Random.h"

class zpStreamInfo;

namespace Rux::Vy {

// Debug level of the MIDI modules' diagnostic lines.
inline constexpr int kMidiDebugLevel = 128;

class VyMidiPart : public zpDSP {
public:
    // Asks the parent for its owning patch ('Vypp') and the patch for its
    // solo-active flag (136). Under a parent that answers no patch the part
    // stays inert: it renders nothing and forwards nothing.
    VyMidiPart(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VyMidiPart() override;

    // 'Vypc' stores the chain entry and 'Vyen' ends the notes the module
    // started (both true); every other id is refused.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // Renders the downstream parts in chain order in place on the outputs
    // (the inputs are not read).
    int32_t process(const ProcessBlockArgs& args) override;
    // The MIDI input passes every event on unchanged.
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // Prints the audio thread's queued diagnostic lines, then the observer's idle.
    void idle() override;

    // Delivers one event, synchronously, to the downstream parts that may
    // hear it: unmuted MIDI-receiving parts (under an active solo only soloed
    // ones and kind-0 parts); a muted MIDI processor passes it to its own
    // nested parts. False before the patch delivered the chain entry.
    // Audio thread only.
    bool forwardMidiEvent(const uint8_t* event, int32_t bus = 0, bool external = false);
    // Delivers event to direct child n only (as midi::sendToDirectChild),
    // keeping count of the notes like forwardMidiEvent. Audio thread only.
    bool sendToChild(int32_t n, const uint8_t* event);
    // Sends a note-off for every note this module sent on and has not sent
    // off since (of one channel, or of all with -1), to every downstream part
    // that may still hold it (solo aside), and forgets them. Audio thread only.
    void endSentNotes(int32_t onlyChannel = -1);
    // Notes sent on and not yet off (test read-out; audio thread).
    int32_t sentNoteCount() const { return sentNotes_.count; }

    VyPatch* getOwningPatch() const { return owningPatch; }
    PartChainEntry* getChainEntry() const { return chainEntry; }
    // The patch's solo-active flag (false without a patch).
    bool soloActive() const {
        return soloFlag && soloFlag->load(std::memory_order_relaxed) != 0;
    }

    // The module's own generator (0..32767); tests seed it.
    rux::platform::Random random;
    // Diagnostic lines written on the audio thread, printed by idle.
    AudioDebugRing debugLines;

protected:
    // For derived setData overrides: stores a 'Vypc' delivery, or ends the
    // sent notes for 'Vyen'; true when id was one of the two.
    bool storeChainEntry(int32_t id, const void* data, int32_t size);

    VyPatch* owningPatch = nullptr;
    PartChainEntry* chainEntry = nullptr;
    const std::atomic<uint8_t>* soloFlag = nullptr;

private:
    // The keys of every channel that this module sent a note-on for and no
    // note-off since. Audio thread only.
    struct SentNotes {
        uint64_t keys[16][2] = {};
        int32_t count = 0;
        void note(const uint8_t* event);
        bool on(int32_t channel, int32_t key) const { return (keys[channel][key >> 6] >> (key & 63)) & 1u; }
    };
    bool deliver(const uint8_t* event, int32_t bus, bool external, bool everyListener);
    SentNotes sentNotes_;
};

// A test module that mirrors note numbers: the key of note-offs, note-ons and
// the engine's note events becomes 127 - key while the event is forwarded;
// the caller's event is unchanged afterwards. Other events pass unchanged.
class TestArp : public VyMidiPart {
public:
    using VyMidiPart::VyMidiPart;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
};

zpDSP* createTestArp(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
