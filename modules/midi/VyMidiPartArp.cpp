/*
 * Implements a time-ordered queue of pending event records in 128-byte slots, which are reused
 * through a stack of free slot indices. order_ and dues_ hold slot indices and due offsets side by
 * side in due order. sendEvent routes each record either into scheduleEvent or into runCommand.
 * processScheduled renders each block in pieces that end at the head's due offset, calls the
 * derived handleScheduledEvent there, and then moves every remaining due offset back by the block
 * length. Cancelling rewrites a record in place as kind 0x00 instead of removing it, so the
 * handler still meets it at its due time.
 */
#include "modules/midi/VyMidiPartArp.h"

#include <algorithm>
#include <cmath>

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// ScheduledEvent

int32_t ScheduledEvent::recordSize(uint8_t kind) {
    // These sizes match the header layouts. scheduleEvent copies exactly this many bytes, and 0
    // makes it ignore the record, so kind 0x00 and kind 0x70 never enter the queue through it.
    switch (kind) {
    case kNote: return 44;
    case kPitchBend: return 20;
    case kRaw: return 16;
    case kAutomation: return 24;
    default: return 0;
    }
}

// Each position equals the record size minus 12 (or minus 20 for kind 0x10), which leaves the tag
// right behind the due.
int32_t ScheduledEvent::dueOffsetPosition(uint8_t kind) {
    switch (kind) {
    case kNote: return 32;
    case kPitchBend: return 12;
    case kRaw: return 8;
    case kAutomation: return 4;
    // Cancelled records use position 4, where cancel() writes the due whatever the old kind was,
    // so their due stays readable.
    case kCancelled: return 4;
    default: return -1;
    }
}

int32_t ScheduledEvent::due() const {
    const int32_t at = dueOffsetPosition(kind());
    // Unknown kinds read as 0 without touching the bytes.
    return at < 0 ? 0 : readInt(at);
}

void ScheduledEvent::setDue(int32_t due) {
    const int32_t at = dueOffsetPosition(kind());
    if (at >= 0) writeInt(at, due);
}

int32_t ScheduledEvent::tag() const {
    const int32_t at = dueOffsetPosition(kind());
    // A cancelled record still holds leftover bytes of its old kind after the due, so 0 is
    // returned instead of reading them.
    return at < 0 || kind() == kCancelled ? 0 : readInt(at + 4);
}

ScheduledEvent ScheduledEvent::note(const uint8_t* noteEvent, int32_t due, int32_t tag, int32_t extra) {
    ScheduledEvent e;
    // A null noteEvent leaves the 32 bytes zeroed. Byte 0 is overwritten with the kind either way.
    if (noteEvent) std::memcpy(e.bytes, noteEvent, 32);
    e.bytes[0] = kNote;
    e.writeInt(32, due);
    e.writeInt(36, tag);
    e.writeInt(40, extra);
    return e;
}

ScheduledEvent ScheduledEvent::raw(uint8_t status, uint8_t data1, uint8_t data2, int32_t due,
                                   int32_t tag, int32_t word) {
    ScheduledEvent e;
    e.bytes[0] = kRaw;
    e.bytes[1] = status;
    e.bytes[2] = data1;
    e.bytes[3] = data2;
    e.writeInt(4, word);
    e.writeInt(8, due);
    e.writeInt(12, tag);
    return e;
}

ScheduledEvent ScheduledEvent::pitchBend(float value, int32_t due, int32_t tag, int32_t word) {
    ScheduledEvent e;
    e.bytes[0] = kPitchBend;
    // The float is stored bit for bit in the 4-byte value field.
    std::memcpy(e.bytes + 4, &value, sizeof(value));
    e.writeInt(8, word);
    e.writeInt(12, due);
    e.writeInt(16, tag);
    return e;
}

ScheduledEvent ScheduledEvent::automation(const uint8_t* threeBytes, int32_t due, int32_t tag,
                                          const uint8_t* twelveBytes) {
    ScheduledEvent e;
    e.bytes[0] = kAutomation;
    // Null pointers leave their fields zeroed.
    if (threeBytes) std::memcpy(e.bytes + 1, threeBytes, 3);
    e.writeInt(4, due);
    e.writeInt(8, tag);
    if (twelveBytes) std::memcpy(e.bytes + 12, twelveBytes, 12);
    return e;
}

// ---------------------------------------------------------------------------
// TriggerGuard

int32_t TriggerGuard::check(float timeOffset, int32_t key, int32_t id, float* nearest) {
    if (nearest) *nearest = 100.0f;
    for (int32_t i = 0; i < count; ++i) {
        Entry& e = entries[(head + i) % kCapacity];
        if (e.key != key) continue;
        // The age is stored as -timeOffset and grows through age(), so since measures the gap
        // between the two triggers. Recorded at offset 0.005 (age -0.005), then after age(0.01)
        // and a check at offset 0.003, since = 0.003 + 0.005 = 0.008, which is inside the default
        // 0.02 window.
        const float since = timeOffset + e.age;
        if (nearest) *nearest = std::min(*nearest, since);
        if (since < window) {
            e.age = 0.0f;
            if (e.id == id) return DoubleTrigger;
            e.id = id;
            return Retriggered;
        }
    }
    if (count == kCapacity) {
        // Full: the oldest entry makes room.
        head = (head + 1) % kCapacity;
        --count;
    }
    // Entries are appended in time order, so the head is always the oldest. Storing -timeOffset
    // lets a later check add its own offset to measure from this trigger.
    entries[(head + count) % kCapacity] = Entry{key, id, -timeOffset};
    ++count;
    return Recorded;
}

void TriggerGuard::age(float elapsed) {
    for (int32_t i = 0; i < count; ++i) entries[(head + i) % kCapacity].age += elapsed;
    // Trimming stops at the first entry still inside the window. Entries further back are kept
    // even if their own age has passed it.
    while (count > 0 && entries[head].age >= window) {
        head = (head + 1) % kCapacity;
        --count;
    }
}

float swingDelay(float position, float step) {
    // Rejects zero, negative and NaN steps.
    if (!(step > 0.0f)) return 0.0f;
    const float a = std::fmod(position, 2.0f * step);
    const int k = static_cast<int>(a / step);
    // With step 0.25: position 0.125 gives k 0 and delay 0.0417; position 0.25 gives k 1 and the
    // peak of 0.0833; position 0.375 gives 0.0417.
    if (k == 0) return 0.333333f * a;
    if (k == 1) return (1.0f - (a - step) / step) * (step * 0.333333f);
    return 0.0f;
}

// ---------------------------------------------------------------------------
// VyMidiPartArp

VyMidiPartArp::VyMidiPartArp(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo) {
    // Slots are stacked highest first, so the first pops take slots 0, 1, 2 and so on.
    for (int32_t i = 0; i < kQueueCapacity; ++i)
        free_[i] = static_cast<uint16_t>(kQueueCapacity - 1 - i);
}

int32_t VyMidiPartArp::nextDueOffset() const {
    // dues_ runs parallel to order_, so the head's due is read without touching its slot.
    // kNothingPending makes processScheduled render the whole block.
    return count_ ? dues_[0] : kNothingPending;
}

void VyMidiPartArp::removeAt(int32_t position) {
    // The slot returns to the free stack. Its bytes stay until the slot is reused.
    free_[freeCount_++] = order_[position];
    // processScheduled compares this counter before and after the handler to see whether anything
    // was consumed.
    ++removals_;
    const size_t after = static_cast<size_t>(count_ - position - 1);
    std::memmove(order_ + position, order_ + position + 1, after * sizeof(order_[0]));
    std::memmove(dues_ + position, dues_ + position + 1, after * sizeof(dues_[0]));
    --count_;
    // An empty queue is ordered by definition, so the binary-search path comes back.
    if (count_ == 0) sorted_ = true;
}

void VyMidiPartArp::popHead() {
    if (count_) removeAt(0);
}

void VyMidiPartArp::insertOrdered(uint16_t slot, int32_t due) {
    // After every entry due at or before it: equal offsets keep their order.
    int32_t position;
    // upper_bound needs dues_ ascending, which holds until flushNoteOffs zeroes entries in place.
    if (sorted_) {
        position = static_cast<int32_t>(std::upper_bound(dues_, dues_ + count_, due) - dues_);
    } else {
        // Scanning back from the end lands after the last entry that is not later than due. With
        // dues {5, 0, 9} and due 3 this gives {5, 0, 3, 9}.
        position = count_;
        while (position > 0 && dues_[position - 1] > due) --position;
    }
    const size_t after = static_cast<size_t>(count_ - position);
    std::memmove(order_ + position + 1, order_ + position, after * sizeof(order_[0]));
    std::memmove(dues_ + position + 1, dues_ + position, after * sizeof(dues_[0]));
    order_[position] = slot;
    dues_[position] = due;
    ++count_;
}

void VyMidiPartArp::scheduleEvent(const uint8_t* event) {
    if (!event) return;
    const int32_t size = ScheduledEvent::recordSize(event[0]);
    if (size == 0) return;
    if (count_ == kQueueCapacity) popHead();  // full: the earliest pending event is lost
    // At least one slot is free here, because the queued count and the free count always sum to
    // kQueueCapacity.
    const uint16_t slot = free_[--freeCount_];
    ScheduledEvent& e = slots_[slot];
    // Only the kind's record size is copied. The rest of the slot keeps bytes from its earlier
    // use.
    std::memcpy(e.bytes, event, static_cast<size_t>(size));
    const int32_t due = e.due();
    // noteCountdown follows each new kind-0x10 event's due, even while an earlier note is still
    // pending.
    if (e.kind() == ScheduledEvent::kNote) noteCountdown = due;
    insertOrdered(slot, due);
}

void VyMidiPartArp::runCommand(int32_t subCode, int32_t argument) {
    // The entry stays queued as kind 0 with its due rewritten at byte 4, so the handler still pops
    // it at its time.
    auto cancel = [this](int32_t i) {
        ScheduledEvent& e = slots_[order_[i]];
        e.bytes[0] = ScheduledEvent::kCancelled;
        e.setDue(dues_[i]);
    };
    // Each pending note-off's due is zeroed where it stands, so the queue is no longer ascending.
    // The flag makes later inserts scan linearly instead of using the binary search.
    auto flushNoteOffs = [this] {
        for (int32_t i = 0; i < count_; ++i) {
            ScheduledEvent& e = slots_[order_[i]];
            if (!e.isPendingNoteOff()) continue;
            e.setDue(0);
            dues_[i] = 0;
            sorted_ = false;  // not re-ordered
        }
    };
    switch (subCode) {
    case SchedulerCommand::EmptyQueue:
        while (count_) removeAt(count_ - 1);
        break;
    case SchedulerCommand::CancelTag:
        for (int32_t i = 0; i < count_; ++i) {
            const ScheduledEvent& e = slots_[order_[i]];
            // Already cancelled entries are skipped, because their tag reads 0 and would match
            // argument 0.
            if (e.kind() != ScheduledEvent::kCancelled && e.tag() == argument) cancel(i);
        }
        break;
    case SchedulerCommand::CancelAllButNoteOffs:
    case SchedulerCommand::FlushNoteOffs:
        for (int32_t i = 0; i < count_; ++i) {
            const ScheduledEvent& e = slots_[order_[i]];
            if (e.kind() != ScheduledEvent::kCancelled && !e.isPendingNoteOff()) cancel(i);
        }
        if (subCode == SchedulerCommand::FlushNoteOffs) flushNoteOffs();
        break;
    case SchedulerCommand::CancelNoteOffsOfKey:
    case SchedulerCommand::CancelLaterNoteOffsOfKey:
        for (int32_t i = 0; i < count_; ++i) {
            const ScheduledEvent& e = slots_[order_[i]];
            if (!e.isPendingNoteOff() || e.bytes[2] != argument) continue;
            // The later variant keeps the note-offs due before noteCountdown and cancels the rest.
            if (subCode == SchedulerCommand::CancelLaterNoteOffsOfKey && dues_[i] < noteCountdown) continue;
            cancel(i);
        }
        break;
    case SchedulerCommand::CancelGenerated:
    case SchedulerCommand::FlushGenerated:
        for (int32_t i = 0; i < count_; ++i) {
            const uint8_t k = slots_[order_[i]].kind();
            // Kind-0x80 entries, note-offs included, are never cancelled here.
            if (k == ScheduledEvent::kNote || k == ScheduledEvent::kPitchBend || k == ScheduledEvent::kAutomation)
                cancel(i);
        }
        if (subCode == SchedulerCommand::FlushGenerated) flushNoteOffs();
        break;
    case SchedulerCommand::CancelRawOfTag:
        for (int32_t i = 0; i < count_; ++i) {
            const ScheduledEvent& e = slots_[order_[i]];
            if (e.kind() == ScheduledEvent::kRaw && e.tag() == argument) cancel(i);
        }
        break;
    default:
        break;
    }
}

bool VyMidiPartArp::sendEvent(const uint8_t* event) {
    if (!event) return false;
    switch (event[0]) {
    case ScheduledEvent::kNote:
    case ScheduledEvent::kPitchBend:
    case ScheduledEvent::kRaw:
    case ScheduledEvent::kAutomation:
        scheduleEvent(event);
        return true;
    case ScheduledEvent::kCommand:
        // Bytes 1 and 2 are the sub-code and argument, as laid out in SchedulerCommand.
        runCommand(event[1], event[2]);
        return true;
    default:
        return forwardMidiEvent(event);
    }
}

int32_t VyMidiPartArp::processScheduled(const ProcessBlockArgs& args) {
    const int32_t n = args.numFrames;
    // Renders one piece downstream, shifting the host offset by where the piece starts in this
    // block.
    auto render = [&](int32_t from, int32_t frames) {
        VyMidiPart::process(ProcessBlockArgs{args.inputs, args.outputs, frames, args.flags, args.offset + from});
    };
    if (count_ == 0) {
        render(0, n);
    } else {
        zpStreamInfo* info = getStreamInfo();
        const double p0 = info ? info->getSongPosition() : 0.0;
        // Without stream info the song position stays at 0 and never moves.
        const double beatsPerSample = info ? info->getBeatsPerSample() : 0.0;
        double p = p0;
        int32_t e = nextDueOffset();
        int32_t f = 0;
        for (;;) {
            // With n 256 and dues {100, 100, 300}: render 0..100 and handle the first event; e
            // stays 100, so nothing is rendered and the second is handled at 100; then render
            // 100..256 and stop. The 300 entry becomes 44 for the next block. A head due at or
            // before f is handled at f with no rendering.
            const int32_t end = std::min(n, e);
            if (f < end) {
                render(f, end - f);
                // The song position advances with each piece, so a handler sees the position at
                // its own offset.
                p += static_cast<double>(end - f) * beatsPerSample;
                if (info) info->setSongPosition(&p);
                f = end;
            }
            if (e >= n) break;
            const uint32_t removalsBefore = removals_;
            handleScheduledEvent(f);
            // A handler that left the head in place would hold the block forever.
            if (removals_ == removalsBefore) popHead();
            e = nextDueOffset();
        }
        // The remaining dues move into the next block's frame, both in dues_ and in the record, so
        // due() keeps agreeing.
        for (int32_t i = 0; i < count_; ++i) {
            dues_[i] -= n;
            slots_[order_[i]].setDue(dues_[i]);
        }
        // The block-start position is put back; the pieces moved it only for the handlers.
        if (info) info->setSongPosition(&p0);
    }
    // Once the countdown reaches zero or below it stops changing.
    if (noteCountdown > 0) noteCountdown -= n;
    return noteCountdown;
}

} // namespace Rux::Vy
