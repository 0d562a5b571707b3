// The patch's MIDI input: channel and bus filtering, note events with the
// patch's transposition and zone gain, keyswitches, RPN pitch-bend range and
// fine tuning, controller assignments, channel-mode messages, the tuning event
// and the update step with the queued-message ring.
//
// Everything here except queueMidiMessage runs on the audio thread and
// allocates nothing.

#include <algorithm>
#include <cstring>

#include "engine/VyAssignment.h"
#include "engine/VyPatch.h"

namespace Rux::Vy {
namespace {

// Marks "no RPN selected". It is both 7-bit halves at 127 (127 * 128 + 127 = 0x3FFF), so applyRpn
// falls to its default and data entry changes no parameter until CC 101 and CC 100 both select a
// real RPN.
constexpr int32_t kNoRpn = 0x3FFF;

// Parameters the MIDI input sets.
constexpr int32_t kParamFineTune = 25;
constexpr int32_t kParamBendRangeUp = 26;
constexpr int32_t kParamBendRangeDown = 27;
constexpr int32_t kParamMonoMode = 36;
constexpr int32_t kParamCurrentKeyswitch = 80;

// Number of parts in a chain array (its entries without the terminator).
int32_t partsIn(const PartChainEntry* array) {
    // arraySize counts the terminator, so it is subtracted. A null array counts as zero parts, so
    // callers' loops do not run.
    return array ? static_cast<int32_t>(PartChain::arraySize(array) - 1) : 0;
}

bool isMuted(const PartRecord* record) { return record->mute.load(std::memory_order_relaxed) != 0; }

void sendToModule(PartRecord* record, const uint8_t* event, int32_t bus, bool external) {
    record->module->midiEvent(event, bus, external);
}

// Walks the top-level entries of a chain array (entry 0, then stepping by
// nestedCount + 1) up to the terminator or a record without module.
template <typename F>
void forEachTopLevelEntry(PartChainEntry* array, F&& f) {
    const int32_t parts = partsIn(array);
    for (int32_t i = 0; i < parts;) {
        PartChainEntry& entry = array[i];
        if (!entry.record || !entry.record->module) break;
        f(entry);
        // Steps over the entry's nested children to reach the next top-level entry. A negative
        // nestedCount is clamped to 0, so the index always advances by at least one and the loop
        // ends.
        i += std::max(0, entry.nestedCount.load(std::memory_order_relaxed)) + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

bool VyPatch::processMidi(const uint8_t* message, int32_t bus, bool external) {
    // Only messages on the patch's own bus are taken. midiEvent itself skips this check, so
    // internal callers can pass any bus.
    if (bus != midiBus) return false;
    return midiEvent(message, bus, external);
}

bool VyPatch::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return false;
    // Runs before partChain.current() is read below, as playNoteInPart also does.
    takePublishedChain();

    const uint8_t s = message[0];
    const uint8_t d1 = message[1];
    const uint8_t d2 = message[2];

    // A first byte below 0x80 is no MIDI status. Forwarded, it could pass for
    // one of the engine's longer events (0x10 note-on, 0x30 tuning) and make
    // a part read past the three bytes, so it is refused.
    if (s < 0x80) return false;
    // midiChannel 0 accepts every channel; 1 to 16 accepts only channel midiChannel - 1
    // (midiChannel 3 takes 0x92, refuses 0x93). System messages (0xF0 and up) always pass this
    // test.
    if (midiChannel != 0 && s < 0xF0 && (s & 0x0F) != midiChannel - 1) return false;
    ++receivedEventCount;

    // Channel nibble for the messages this function builds and sends to itself, so they pass the
    // channel filter above.
    const uint8_t channelBase = static_cast<uint8_t>(midiChannel != 0 ? midiChannel - 1 : 0);
    PartChainEntry* chain = partChain.current();

    switch (s & 0xF0) {
    case 0x90:
        if (d2 != 0) {
            // The key is recorded before the keyswitch, disabled and muted checks, so update's
            // release loop also sends a note-off for notes that were swallowed here.
            heldNotes.addNote(d1);
            if (keyswitchMidi && handleKeyswitchNote(d1, d2)) return true;
            if (disabled.load(std::memory_order_relaxed)) return false;
            if (muted.load(std::memory_order_relaxed) && !playWhileMuted) return false;

            const float gain = velocityZone.gainAt(d2) * keyZone.gainAt(d1);
            // A note below the gain floor is dropped but reported as handled, so the caller sees
            // it as consumed.
            if (gain < 0.001f) return true;

            NoteOnEvent event{};
            event.status = static_cast<uint8_t>(kNoteOnEventStatus + (keepChannel ? (s & 0x0F) : 0));
            event.note = d1;
            event.velocity = d2;
            event.transposition = transposition;
            event.zoneGain = gain;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
            const bool soloActive = instrumentSoloActive.load(std::memory_order_relaxed) != 0;
            forEachTopLevelEntry(chain, [&](PartChainEntry& entry) {
                PartRecord* record = entry.record;
                if (!record->receivesMidi) return;
                if (!isMuted(record)) {
                    // While an instrument solo is active, only soloed records and records of kind
                    // 0 get the note. Muted kind-1 records pass it to their nested parts, with no
                    // solo check there.
                    if (!soloActive || record->solo.load(std::memory_order_relaxed) || record->kind == 0)
                        sendToModule(record, bytes, bus, external);
                } else if (record->kind == 1) {
                    forwardMidiToNestedParts(&entry, bytes);
                }
            });
            return true;
        }
        [[fallthrough]];  // a note-on with velocity 0 is a note-off
    // Note-offs reach the parts even when the patch is disabled or muted, so voices started
    // earlier can still be released.
    case 0x80: {
        heldNotes.removeNote(d1);
        if (keyswitchMidi) {
            const int32_t k = d1 - keyswitchStartNote;
            if (k >= 0 && k < kKeyswitchSlots) {
                AssignmentReadGuard guard(*this);
                if (VyAssignment* slot = keyswitchAssignments[k].load(std::memory_order_acquire)) {
                    // Mirrors handleKeyswitchNote's (velocity - 1) / 126 with velocity 0, so a
                    // keyswitch release applies -1/126.
                    applyAssignments(slot, -1.0f / 126.0f);  // a release
                    return true;
                }
                if (hasKeyName(k)) return true;  // a named key without assignments is silent
            }
        }
        break;
    }
    case 0xB0:
        switch (d1) {
        case 6:
            // Kept so CC 96 and CC 97 step from the last data-entry value. The data-entry LSB (CC
            // 38) is swallowed below.
            dataEntryValue = d2;
            applyRpn(rpnNumber, d2);
            break;
        case 38:
            return true;
        case 96:
            // Increment and decrement clamp to 0..127. They return applyRpn's result, so with no
            // RPN selected the message is forwarded.
            if (dataEntryValue != 127) ++dataEntryValue;
            return applyRpn(rpnNumber, dataEntryValue);
        case 97:
            if (dataEntryValue != 0) --dataEntryValue;
            return applyRpn(rpnNumber, dataEntryValue);
        case 98:
        case 99:
            // Selecting an NRPN deselects any RPN, so later data entry cannot change bend range or
            // fine tune. The NRPN message itself is still forwarded.
            rpnNumber = kNoRpn;
            break;
        case 100:
            // The RPN number keeps the MSB in bits 7 to 13 and the LSB in bits 0 to 6. CC 101 = 0
            // then CC 100 = 1 gives 1, fine tuning.
            rpnNumber = (rpnNumber & 0x3F80) + (d2 & 0x7F);
            return true;
        case 101:
            rpnNumber = (d2 & 0x7F) * 128 + (rpnNumber & 0x7F);
            return true;
        case 120:
        case 123:
            // Clears the held keys and is still forwarded, so the parts see it too.
            heldNotes.clear();
            break;
        case 121: {
            const uint8_t cc = static_cast<uint8_t>(0xB0 + channelBase);
            // Controller defaults replayed through midiEvent itself, so each one passes through
            // assignments and forwarding like a received message. The pitch-bend entry (d1 0, d2
            // 64) gives v = 0 and bend 0.
            const uint8_t reset[7][3] = {
                {cc, 1, 0},
                {cc, 64, 0},
                {cc, 66, 0},
                {cc, 67, 0},
                {cc, 11, 127},
                {static_cast<uint8_t>(0xD0 + channelBase), 0, 0},
                {static_cast<uint8_t>(0xE0 + channelBase), 0, 64},
            };
            // Sent as internal (external false). The reset message itself is not forwarded.
            for (const auto& m : reset) midiEvent(m, bus, false);
            rpnNumber = kNoRpn;
            return true;
        }
        case 126:
        case 127:
            // CC 126 sets the mono-mode parameter to 1.0 and CC 127 sets it to 0.5. Both then fall
            // through to the all-notes-off below.
            setParameterNotifyingParent(kParamMonoMode, d1 == 126 ? 1.0f : 0.5f);
            [[fallthrough]];
        case 124:
        case 125: {
            const uint8_t allNotesOff[3] = {static_cast<uint8_t>(0xB0 + channelBase), 123, 0};
            // The recursive CC 123 clears the held keys and reaches the parts. The original
            // channel-mode message is not forwarded.
            midiEvent(allNotesOff, bus, false);
            return true;
        }
        default:
            // Controller numbers are 7-bit; a malformed one only goes to the parts.
            if (d1 < 128 && applyController(d1, static_cast<float>(d2) / 127.0f)) return true;
            break;
        }
        break;
    case 0xD0:
        // Channel pressure carries its value in the first data byte.
        if (applyController(kChannelPressureSlot, static_cast<float>(d1) / 127.0f)) return true;
        break;
    case 0xE0: {
        // v runs from -8192 to 8191. Positives are scaled by 8064 and clamped, so d2 127 with d1 0
        // gives 8064, which is 1.0. Negatives are scaled by 8192, so d2 0 with d1 0 gives -1.0.
        const int32_t v = (d2 - 64) * 128 + d1;
        float bend;
        if (v > 8064)
            bend = 1.0f;
        else if (v >= 1)
            bend = static_cast<float>(v) / 8064.0f;
        else
            bend = static_cast<float>(v) / 8192.0f;
        pitchBend = bend;
        auto assigned = [this](int32_t slot) {
            return controllerAssignments[slot].load(std::memory_order_acquire) != nullptr;
        };
        if (assigned(kPitchBendSlot)) applyController(kPitchBendSlot, bend);
        // The up slot takes the positive part and the down slot takes the size of the negative
        // part. At bend -0.5, up gets 0 and down gets 0.5.
        if (assigned(kBendUpSlot)) applyController(kBendUpSlot, std::max(bend, 0.0f));
        if (assigned(kBendDownSlot)) applyController(kBendDownSlot, bend < 0.0f ? -bend : 0.0f);
        // Pitch bend never reaches the parts as a raw message; they get it only through the tuning
        // event.
        sendTuningEvent();
        return true;
    }
    case 0xF0:
        return false;
    default:
        break;  // poly pressure, program change: forwarded
    }

    // Forward the plain three-byte message to the parts that take MIDI.
    const uint8_t forwarded[3] = {static_cast<uint8_t>(keepChannel ? s : (s & 0xF0)), d1, d2};
    forEachTopLevelEntry(chain, [&](PartChainEntry& entry) {
        PartRecord* record = entry.record;
        if (!record->receivesMidi) return;
        if (!isMuted(record))
            sendToModule(record, forwarded, bus, external);
        else if (record->kind == 1)
            forwardMidiToNestedParts(&entry, forwarded);
    });
    return true;
}

// Children sit at entry[1..nestedCount]. Each child's own nestedCount is skipped, so only direct
// children get the event, while muted kind-1 children recurse into theirs. Events go on bus 0 as
// internal, with no solo check.
void VyPatch::forwardMidiToNestedParts(PartChainEntry* entry, const uint8_t* event) {
    if (!entry || !event) return;
    const int32_t nested = entry->nestedCount.load(std::memory_order_relaxed);
    for (int32_t i = 1; i <= nested;) {
        PartChainEntry& child = entry[i];
        PartRecord* record = child.record;
        if (!record || !record->module) break;
        if (record->receivesMidi) {
            if (!isMuted(record))
                sendToModule(record, event, 0, false);
            else if (record->kind == 1)
                forwardMidiToNestedParts(&child, event);
        }
        i += std::max(0, child.nestedCount.load(std::memory_order_relaxed)) + 1;
    }
}

// Plays into one chain entry picked by raw index, so nested entries count too. It bypasses
// keyswitches, solo and playWhileMuted, and a muted patch drops note-ons.
void VyPatch::playNoteInPart(const uint8_t* message, int32_t partIndex) {
    if (!message) return;
    takePublishedChain();
    PartChainEntry* chain = partChain.current();
    if (partIndex < 0 || partIndex >= partsIn(chain) || midiBus == 8) return;

    const uint8_t s = message[0];
    const uint8_t d1 = message[1];
    const uint8_t d2 = message[2];
    if (midiChannel != 0 && s < 0xF0 && (s & 0x0F) != midiChannel - 1) return;
    ++receivedEventCount;

    PartRecord* record = chain[partIndex].record;
    if (!record || !record->module) return;

    const uint8_t kind = s & 0xF0;
    if (kind == 0x90 && d2 != 0) {
        heldNotes.addNote(d1);
        if (disabled.load(std::memory_order_relaxed) || muted.load(std::memory_order_relaxed)) return;
        const float gain = velocityZone.gainAt(d2) * keyZone.gainAt(d1);
        if (gain < 0.001f) return;
        NoteOnEvent event{};
        // No channel offset here, unlike midiEvent's keepChannel path.
        event.status = kNoteOnEventStatus;
        event.note = d1;
        event.velocity = d2;
        event.transposition = transposition;
        event.zoneGain = gain;
        if (record->receivesMidi && !isMuted(record))
            sendToModule(record, reinterpret_cast<const uint8_t*>(&event), midiBus, false);
    } else if (kind == 0x80 || kind == 0x90) {
        heldNotes.removeNote(d1);
        // The original note-off goes to the part even when that part is muted, so its voices can
        // end.
        if (record->receivesMidi) sendToModule(record, message, midiBus, false);
    }
}

// ---------------------------------------------------------------------------
// Keyswitches, RPNs and controllers

bool VyPatch::handleKeyswitchNote(int32_t note, int32_t velocity) {
    const int32_t k = note - keyswitchStartNote;
    if (k < 0 || k >= kKeyswitchSlots) return false;
    // The parameter encodes the slot as (k + 1) / 32. With keyswitchStartNote 24, note 26 gives k
    // = 2 and the value 0.09375.
    const float selected = static_cast<float>(k + 1) / 32.0f;
    // Held while the assignment pointer loaded below is in use.
    AssignmentReadGuard guard(*this);
    if (VyAssignment* slot = keyswitchAssignments[k].load(std::memory_order_acquire)) {
        if (velocity != 0) setParameter(kParamCurrentKeyswitch, selected);
        // Velocity 1 maps to 0 and velocity 127 to 1. Velocity 0, a release, applies -1/126
        // without changing the current keyswitch.
        applyAssignments(slot, static_cast<float>(velocity - 1) / 126.0f);
        return true;
    }
    // A named key without assignments still counts as a keyswitch and is consumed.
    if (!hasKeyName(k)) return false;
    if (velocity != 0) setParameter(kParamCurrentKeyswitch, selected);
    return true;
}

bool VyPatch::applyRpn(int32_t rpn, int32_t value) {
    switch (rpn) {
    case 0: {  // pitch-bend sensitivity, in semitones up to 24
        // Semitones 0 to 24 map onto 0..1, so 12 gives 0.5 and anything from 25 up gives 1.0. Up
        // and down always get the same range.
        const float x = value < 25 ? static_cast<float>(value) / 24.0f : 1.0f;
        setParameterNotifyingParent(kParamBendRangeUp, x);
        setParameterNotifyingParent(kParamBendRangeDown, x);
        return true;
    }
    case 1:  // fine tuning
        // The data value maps to value / 128, so 64 gives 0.5 and 127 gives 0.9921875.
        setParameterNotifyingParent(kParamFineTune, static_cast<float>(value) / 128.0f);
        return true;
    default:
        return false;
    }
}

bool VyPatch::applyController(int32_t slot, float value) {
    if (slot < 0 || slot >= kControllerSlots) return false;
    bool consumed = false;
    AssignmentReadGuard guard(*this);
    if (VyAssignment* first = controllerAssignments[slot].load(std::memory_order_acquire)) {
        applyAssignments(first, value);
        consumed = !sendAssignedCCs;
    }
    // Recorded even without an assignment, so the last-controller state covers every in-range
    // controller. Out-of-range slots return before this.
    lastControllerSlot = slot;
    lastControllerValue = value;
    ++lastControllerCounter;
    return consumed;
}

void VyPatch::setParameterNotifyingParent(int32_t index, float value) {
    // An unchanged value or a missing parent sets the parameter here. Otherwise the parent gets
    // the change and this call does not set it.
    if (getParameter(index) == value || !dspParent_) {
        setParameter(index, value);
        return;
    }
    static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->childParameterChanged(this, index, value);
}

// ---------------------------------------------------------------------------
// Tuning event, queued messages and the update step

void VyPatch::sendTuningEvent() {
    TuningEvent event{};
    event.status = kTuningEventStatus;
    event.bendRangeUp = bendRangeUp;
    event.bendRangeDown = bendRangeDown;
    event.pitchBend = pitchBend;
    event.tuningOffset = tuningOffset;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
    // Every top-level part with a module gets this, regardless of receivesMidi, mute or solo.
    forEachTopLevelEntry(partChain.current(),
                         [&](PartChainEntry& entry) { sendToModule(entry.record, bytes, 0, false); });
}

bool VyPatch::queueMidiMessage(const uint8_t* message) {
    // Fails on a null message or a failed push. The dirty flag is raised only on success.
    if (!message || !midiRing.push(message)) return false;
    dirty.store(1, std::memory_order_release);
    return true;
}

void VyPatch::recomputeDerivedSettings() {
    PatchPartSettings& p = partSettings;
    // Destination 5 selects mode 4 when the primary source is 10 (LFO 1) or 8 (LFO 2), otherwise
    // mode 3. Any other destination gives 0.
    p.lfo1AmplitudeMode = p.lfo1Destination == 5 ? (p.lfo1PrimarySource == 10 ? 4 : 3) : 0;
    p.lfo2AmplitudeMode = p.lfo2Destination == 5 ? (p.lfo2PrimarySource == 8 ? 4 : 3) : 0;

    // Source Mix and Depth as set (after relative offsets), rows 57/59 and 70/72.
    auto value = [this](int32_t index) {
        // An index outside the value table, or a missing table, reads as 0.
        return index < totalCount_ && values_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    };
    float pan = 0.0f;
    const int32_t destinations[2] = {p.lfo1Destination, p.lfo2Destination};
    const int32_t sourceRows[2] = {57, 70};
    const int32_t depthRows[2] = {59, 72};
    for (int i = 0; i < 2; ++i) {
        const float s = value(sourceRows[i]);
        // Only destination 6 with source mix above 0.5 adds to the offset. Source 1.0 with depth
        // 0.25 adds 0.25 * 1 = 0.25.
        if (destinations[i] == 6 && s > 0.5f) pan += (0.5f - value(depthRows[i])) * (2.0f * s - 1.0f);
    }
    p.panModulationOffset = pan;
}

void VyPatch::update() {
    // Taking the flag with an exchange orders it before the reads below: a
    // trigger raised after them sets the flag again for the next block.
    dirty.exchange(0, std::memory_order_acq_rel);

    // Compared with the last applied count, so any number of changes between blocks produces one
    // tuning event.
    const int32_t tuning = tuningChangeCounter.load(std::memory_order_acquire);
    if (tuning != tuningChangeApplied) {
        tuningChangeApplied = tuning;
        sendTuningEvent();
    }

    const int32_t settings = settingsChangeCounter.load(std::memory_order_acquire);
    if (settings != settingsChangeApplied) {
        settingsChangeApplied = settings;
        recomputeDerivedSettings();
        if (PartChainEntry* chain = partChain.current()) {
            const int32_t parts = partsIn(chain);
            // This loop steps over every entry, nested ones included, and stops at the first null
            // record. Entries without a module are skipped.
            for (int32_t i = 0; i < parts && chain[i].record; ++i) {
                if (zpDSP* module = chain[i].record->module)
                    static_cast<ruxPlugin::IDSPParentInterface*>(module)->setData(
                        kDataPatchSettings, &partSettings, kPatchPartSettingsSize);
            }
        }
    }

    const uint8_t channelBase = static_cast<uint8_t>(midiChannel != 0 ? midiChannel - 1 : 0);
    if (releaseHeldNotes.exchange(0, std::memory_order_acq_rel)) {
        const uint8_t noteOff = static_cast<uint8_t>(0x80 + channelBase);
        // Each note-off removes its key; the bound and the direct removal keep
        // the loop finite whatever the parts do.
        for (int guard = 0; heldNotes.count > 0 && guard <= HeldNotes::kCapacity; ++guard) {
            const int32_t before = heldNotes.count;
            const uint8_t key = heldNotes.keys[before - 1];
            const uint8_t message[3] = {noteOff, key, 64};
            midiEvent(message, midiBus, false);
            if (heldNotes.count >= before) heldNotes.removeNote(key);
        }
        const uint8_t sustainOff[3] = {static_cast<uint8_t>(0xB0 + channelBase), 64, 0};
        // Sustain is released after all notes, so held keys cannot be kept sounding by the pedal.
        midiEvent(sustainOff, midiBus, false);
    }

    uint8_t entry[4];
    while (midiRing.pop(entry)) {
        const int32_t parts = partsIn(partChain.current());
        // A first byte below the part count is a part index: the entry becomes a note-on on the
        // patch channel for that part, using bytes 1 and 2 as note and velocity.
        if (entry[0] < parts) {
            const int32_t part = entry[0];
            entry[0] = static_cast<uint8_t>(0x90 + channelBase);
            playNoteInPart(entry, part);
            continue;
        }
        // Queued statuses carry channel 0; with midiChannel 3, 0x90 becomes 0x92 and passes the
        // filter.
        if (midiChannel != 0) entry[0] = static_cast<uint8_t>(entry[0] + channelBase);
        // midiEvent checks keyswitches only when keyswitchMidi is set, so queued notes trigger
        // them here otherwise. Note-offs pass velocity 0 as a release.
        if (!keyswitchMidi) {
            if ((entry[0] & 0xF0) == 0x90)
                handleKeyswitchNote(entry[1], entry[2]);
            else if ((entry[0] & 0xF0) == 0x80)
                handleKeyswitchNote(entry[1], 0);
        }
        midiEvent(entry, midiBus, false);
    }
}

} // namespace Rux::Vy
