#pragma once
// Base of the modules that emit events at computed times (sequencers,
// players, chord tools, the loop automator): a time-ordered queue of pending
// events, sample-accurate inside the audio block. A module schedules each
// event with a due offset in samples from the start of the current block; the
// base cuts the block at every due offset, renders the downstream parts up to
// it, lets the module handle the due event exactly there and carries later
// events into the next blocks. While a block is cut, the stream info's song
// position follows the piece being rendered.
//
// Everything here runs on the audio thread.

#include <cstdint>
#include <cstring>

#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

// One pending event: the first byte is the kind, the rest the kind's record.
// Every record ends with an int32 due offset followed by an int32 tag.
//
//   kind 0x10: engine note event (32 bytes), due, tag, one further int32   44 bytes
//   kind 0x30: kind, 3 bytes, float value, 32-bit value, due, tag           20 bytes
//   kind 0x80: kind, raw message (status, data1, data2), 32-bit word, due, tag  16 bytes
//   kind 0xA0: kind, 3 bytes, due, tag, 12 further bytes                    24 bytes
//   kind 0x00: a cancelled entry: kind, 3 bytes, due                        (made by cancelling)
//
// A kind-0x80 entry whose message status is exactly 0x80 is a pending
// note-off; its key is the message's data1.
struct ScheduledEvent {
    static constexpr uint8_t kNote = 0x10;
    static constexpr uint8_t kPitchBend = 0x30;
    static constexpr uint8_t kCommand = 0x70;
    static constexpr uint8_t kRaw = 0x80;
    static constexpr uint8_t kAutomation = 0xA0;
    static constexpr uint8_t kCancelled = 0x00;

    uint8_t bytes[128] = {};

    uint8_t kind() const { return bytes[0]; }
    // Bytes scheduleEvent copies for a kind (0 for kinds it does not take).
    static int32_t recordSize(uint8_t kind);
    // Byte position of the due offset for a kind (-1 for unknown kinds).
    static int32_t dueOffsetPosition(uint8_t kind);
    // Due offset by kind; kinds other than the five above count as 0.
    int32_t due() const;
    void setDue(int32_t due);
    // The tag (0 for cancelled and unknown kinds).
    int32_t tag() const;
    bool isPendingNoteOff() const { return bytes[0] == kRaw && bytes[1] == 0x80; }

    int32_t readInt(int32_t at) const {
        int32_t v;
        std::memcpy(&v, bytes + at, sizeof(v));
        return v;
    }
    void writeInt(int32_t at, int32_t v) { std::memcpy(bytes + at, &v, sizeof(v)); }

    // Builders for the four kinds.
    // note: the 32-byte engine note event (its first byte becomes 0x10).
    static ScheduledEvent note(const uint8_t* noteEvent, int32_t due, int32_t tag, int32_t extra = 0);
    static ScheduledEvent raw(uint8_t status, uint8_t data1, uint8_t data2, int32_t due, int32_t tag,
                              int32_t word = 0);
    static ScheduledEvent pitchBend(float value, int32_t due, int32_t tag, int32_t word = 0);
    static ScheduledEvent automation(const uint8_t* threeBytes, int32_t due, int32_t tag,
                                     const uint8_t* twelveBytes = nullptr);
};
static_assert(sizeof(ScheduledEvent) == 128);

// A scheduler command: an event of kind 0x70 whose data1 is the sub-code and
// data2 the argument.
struct SchedulerCommand {
    enum SubCode : uint8_t {
        EmptyQueue = 0,             // drop everything
        CancelTag = 1,              // cancel every pending event with tag == argument
        CancelAllButNoteOffs = 2,   // cancel everything except pending note-offs
        CancelNoteOffsOfKey = 3,    // cancel the pending note-offs of key == argument
        FlushNoteOffs = 4,          // as 2, then every pending note-off is due at 0
        CancelLaterNoteOffsOfKey = 5,  // as 3, for due offsets not below the note countdown
        CancelGenerated = 6,        // cancel kinds 0x10, 0x30 and 0xA0 (all kind 0x80 stay)
        FlushGenerated = 7,         // as 6, then every pending note-off is due at 0
        CancelRawOfTag = 8,         // cancel the pending kind-0x80 events with tag == argument
    };
    uint8_t kind = ScheduledEvent::kCommand;
    uint8_t subCode = 0;
    uint8_t argument = 0;
};

// The sequencers' double-trigger guard: the keys triggered recently, each with
// the id that triggered it and its age in seconds. With more than 64 entries
// inside one window the oldest entry is dropped.
class TriggerGuard {
public:
    static constexpr int32_t kCapacity = 64;

    enum Result : int32_t { Recorded = 0, DoubleTrigger = 1, Retriggered = 2 };

    // When nearest is given it starts at 100 and becomes the smallest
    // timeOffset + age among the entries of the key examined. The first entry
    // of the key inside the window decides: same id -> 1 (age reset), other id
    // -> 2 (the entry takes the id, age reset). Otherwise the trigger is
    // recorded with age -timeOffset -> 0.
    int32_t check(float timeOffset, int32_t key, int32_t id, float* nearest = nullptr);
    // Adds elapsed seconds to every age, then drops entries from the front
    // while their age has reached the window.
    void age(float elapsed);
    void clear() { head = count = 0; }

    struct Entry {
        int32_t key;
        int32_t id;
        float age;
    };
    Entry entries[kCapacity] = {};
    int32_t head = 0;
    int32_t count = 0;
    float window = 0.02f;  // seconds, set by the owning module
};

// The delay swing adds to an event at position (position and step in the
// same unit): 0 on the beat, rising linearly to a third of a step at the
// off-beat and falling back to 0 at the next beat.
float swingDelay(float position, float step);

class VyMidiPartArp : public VyMidiPart {
public:
    static constexpr int32_t kQueueCapacity = 512;
    static constexpr int32_t kNothingPending = 99999999;

    VyMidiPartArp(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    // Called for the head event when it is due, with the offset inside the
    // current block at which it is handled. The implementation consumes the
    // head (popHead) after sending or dropping its event, and may schedule
    // further events. When it does not, the base drops the head itself.
    virtual void handleScheduledEvent(int32_t sampleOffset) = 0;

    // The derived process calls this once per block after its own block-start
    // work: renders the block in pieces cut at the due events. Returns the
    // note countdown after the block.
    int32_t processScheduled(const ProcessBlockArgs& args);

    // By the first byte: 0x10, 0x30, 0x80, 0xA0 are scheduled (true); 0x70 is
    // a scheduler command (true); anything else is forwarded at once (the
    // result of forwardMidiEvent).
    bool sendEvent(const uint8_t* event);
    bool sendEvent(const ScheduledEvent& event) { return sendEvent(event.bytes); }
    bool sendEvent(const SchedulerCommand& command) { return sendEvent(&command.kind); }
    // Copies the kind's bytes into the queue in due order; entries with equal
    // due offsets keep the order in which they were scheduled. With 512
    // pending the earliest pending event is dropped first. Other kinds are
    // ignored.
    void scheduleEvent(const uint8_t* event);
    void runCommand(int32_t subCode, int32_t argument);

    // Due offset of the head, or kNothingPending.
    int32_t nextDueOffset() const;
    int32_t pendingCount() const { return count_; }
    // The earliest pending event (null when none), and the i-th in due order.
    ScheduledEvent* headEvent() { return count_ ? &slots_[order_[0]] : nullptr; }
    const ScheduledEvent* pendingEvent(int32_t i) const {
        return i >= 0 && i < count_ ? &slots_[order_[i]] : nullptr;
    }
    // Consumes the head event.
    void popHead();

    // The due offset of the most recent kind-0x10 event, counted down by the
    // block length while positive; -1 at construction.
    int32_t noteCountdown = -1;

private:
    void removeAt(int32_t position);
    void insertOrdered(uint16_t slot, int32_t due);

    ScheduledEvent slots_[kQueueCapacity];
    // Slot indices in due order, their due offsets alongside, and the free slots.
    uint16_t order_[kQueueCapacity] = {};
    int32_t dues_[kQueueCapacity] = {};
    uint16_t free_[kQueueCapacity] = {};
    int32_t count_ = 0;
    int32_t freeCount_ = kQueueCapacity;
    // False once note-offs were moved to 0 in place; true again when empty.
    bool sorted_ = true;
    uint32_t removals_ = 0;  // entries taken out of the queue so far
};

} // namespace Rux::Vy
