/*
 * Finds the owning patch and its solo flag at construction and takes the chain entry through
 * setData. It then renders the nested parts and delivers MIDI to them by walking the chain entries
 * that follow its own. A per-channel bit set records the notes it sent on, so channel-mode
 * messages and the 'Vyen' request can end them with note-offs that ignore solo. TestArp is a small
 * subclass that mirrors keys.
 */
#include "modules/midi/VyMidiPart.h"

#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "modules/midi/MidiModuleSupport.h"

namespace Rux::Vy {

VyMidiPart::VyMidiPart(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    owningPatch = owningPatchOf(parent);
    if (!owningPatch) return;
    int32_t size = 0;
    const void* flag = static_cast<ruxPlugin::IDSPParentInterface*>(owningPatch)->getData(136, &size);
    // The flag is kept only when the patch answers with a one-byte value; otherwise soloActive
    // stays false.
    if (flag && size == 1) soloFlag = static_cast<const std::atomic<uint8_t>*>(flag);
}

VyMidiPart::~VyMidiPart() = default;

bool VyMidiPart::storeChainEntry(int32_t id, const void* data, int32_t size) {
    if (id == kDataEndNotes) {
        endSentNotes();
        return true;
    }
    if (id != kDataChainEntry) return false;
    // An entry of the wrong size keeps the previous one, but the id still counts as handled.
    if (size == static_cast<int32_t>(sizeof(PartChainEntry)))
        chainEntry = static_cast<PartChainEntry*>(const_cast<void*>(data));
    return true;
}

bool VyMidiPart::setData(int32_t id, const void* data, int32_t size) {
    return storeChainEntry(id, data, size);
}

int32_t VyMidiPart::process(const ProcessBlockArgs& args) {
    PartChainEntry* self = chainEntry;
    if (!self || !owningPatch || !args.outputs || !args.flags || args.numFrames <= 0) return 0;
    const int32_t nested = self->nestedCount.load(std::memory_order_relaxed);
    // Each direct child at i is followed by its own nestedCount entries, which the step skips.
    // Example: with nested 3 and a child at 1 that has one nested entry, the next child is at 3. A
    // null record ends the walk early.
    for (int32_t i = 1; i <= nested && self[i].record;
         i += self[i].nestedCount.load(std::memory_order_relaxed) + 1)
        owningPatch->processChainEntry(args.outputs, args.numFrames, args.flags, args.offset, &self[i]);
    return 0;
}

bool VyMidiPart::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    return forwardMidiEvent(message, bus, external);
}

void VyMidiPart::idle() {
    debugLines.drain();
    zpDSP::idle();
}

void VyMidiPart::SentNotes::note(const uint8_t* event) {
    const uint8_t status = event[0];
    const uint8_t kind = status & 0xF0;
    // 0x10 and 0x60 events count as note-ons, and a 0x90 with velocity 0 counts as an off.
    const bool on = kind == 0x10 || kind == 0x60 || (kind == 0x90 && event[2] != 0);
    if (!on && kind != 0x80 && kind != 0x90) return;
    const int32_t channel = status & 0x0F;
    const int32_t key = event[1] & 0x7F;
    // key >> 6 picks one of the two 64-bit words and key & 63 the bit, so key 70 is word 1, bit 6.
    uint64_t& word = keys[channel][key >> 6];
    const uint64_t bit = uint64_t{1} << (key & 63);
    // A repeated on or off changes nothing, so count stays equal to the number of set bits.
    if (on == ((word & bit) != 0)) return;
    word ^= bit;
    count += on ? 1 : -1;
}

bool VyMidiPart::forwardMidiEvent(const uint8_t* event, int32_t bus, bool external) {
    // All notes off and all sound off end this module's notes of the
    // channel by their own note-offs first: every note-on it sent gets one.
    if (event && (event[0] & 0xF0) == 0xB0 && (event[1] == 120 || event[1] == 123))
        endSentNotes(event[0] & 0x0F);
    // A note is recorded only after delivery; without a chain entry nothing is sent or recorded.
    if (!deliver(event, bus, external, false)) return false;
    sentNotes_.note(event);
    return true;
}

bool VyMidiPart::sendToChild(int32_t n, const uint8_t* event) {
    if (!event || !midi::sendToDirectChild(chainEntry, n, event)) return false;
    sentNotes_.note(event);
    return true;
}

void VyMidiPart::endSentNotes(int32_t onlyChannel) {
    // A count of 0 skips scanning all 2048 channel and key pairs.
    if (sentNotes_.count <= 0) return;
    for (int32_t channel = 0; channel < 16; ++channel) {
        if (onlyChannel >= 0 && channel != onlyChannel) continue;
        for (int32_t key = 0; key < 128; ++key) {
            if (!sentNotes_.on(channel, key)) continue;
            const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0};
            // The bit is cleared before delivery, and everyListener keeps the solo filter from
            // holding back the note-off.
            sentNotes_.note(off);
            deliver(off, 0, false, true);
        }
    }
}

bool VyMidiPart::deliver(const uint8_t* event, int32_t bus, bool external, bool everyListener) {
    PartChainEntry* self = chainEntry;
    if (!self || !event) return false;
    // The solo filter applies only to ordinary forwarding, never to note-offs from endSentNotes.
    const bool solo = !everyListener && soloActive();
    const int32_t nested = self->nestedCount.load(std::memory_order_relaxed);
    for (int32_t i = 1; i <= nested && self[i].record;
         i += self[i].nestedCount.load(std::memory_order_relaxed) + 1) {
        PartRecord* r = self[i].record;
        if (!r->module || !r->receivesMidi) continue;
        if (!r->mute.load(std::memory_order_relaxed)) {
            if (!solo || r->solo.load(std::memory_order_relaxed) || r->kind == ModuleKindPlayer)
                r->module->processMidi(event, bus, external);
        } else if (r->kind == ModuleKindMidiProcessor) {
            VyPatch::forwardMidiToNestedParts(&self[i], event);
        }
    }
    return true;
}

bool TestArp::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return true;
    const uint8_t status = message[0];
    const bool noteEvent = status >= 0x10 && status <= 0x1F;
    if (noteEvent || (status >= 0x80 && status <= 0x9F)) {
        // The mirrored key goes out in a copy: the caller's event is left as it was.
        uint8_t copy[32];
        // Engine note events are copied as 32 bytes, note-ons and note-offs as 3.
        const size_t size = noteEvent ? sizeof(copy) : 3;
        std::memcpy(copy, message, size);
        // Example: key 60 becomes 67 in the copy only.
        copy[1] = static_cast<uint8_t>(127 - (copy[1] & 0x7F));
        forwardMidiEvent(copy, bus, external);
        return true;
    }
    forwardMidiEvent(message, bus, external);
    return true;
}

zpDSP* createTestArp(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TestArp>(parent, streamInfo);
}

} // namespace Rux::Vy
