/*
 * Implements the interval routing. setParameter only marks a change, and each midiEvent or process
 * first applies the marked values, so the decoded settings are changed only from that side. Engine
 * note-ons pass through a note stack. The key that was sounding gets a delayed note-off queued on
 * the part it played on, and the new key is routed by partForInterval. process renders the nested
 * parts in slices so that each queued note-off lands on its exact sample, and getData reports the
 * current part's name and whether the nested part count matches the layout.
 */
#include "modules/midi/LegatoIntervalControl.h"

#include <algorithm>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// The wait time is in whole milliseconds, 0..1000; the down and up ranges set how many interval
// parts the layout expects.
const zpParameterTypeInt waitType("%.0f", "ms", 0, 1000, 10);
const zpParameterTypeInt downType("%.0f", "", -12, 0, 1);
const zpParameterTypeInt upType("%+.0f", "", 0, 12, 1);

const ParameterInfo kLegatoIntervalControlTable[LegatoIntervalControl::kParameterCount] = {
    {0, "NoteChokeTime", 0, 0.0f, "Note-Off Wait Time", &waitType,
     "Time to wait until previous note gets turned off", 0, nullptr},
    {1, "HasExtraLowPart", 0, 1.0f, "Has Extra Down Part", &zpTypes::onOff,
     "Has a part for bigger downwards intervals", 0, nullptr},
    {2, "HasExtraHighPart", 0, 1.0f, "Has Extra High Part", &zpTypes::onOff,
     "Has a part for bigger upwards intervals", 0, nullptr},
    {3, "DownIntervals", 0, 0.58f, "Down Intervals", &downType, "Biggest downward interval step available", 0,
     nullptr},
    {4, "UpIntervals", 0, 0.42f, "Up Intervals", &upType, "Biggest upward interval step available", 0, nullptr},
};

// Keys index the per-key tables: a transposed key is kept inside 0..127.
int32_t boundKey(int64_t key) { return static_cast<int32_t>(std::clamp<int64_t>(key, 0, 127)); }

// Key of an engine note event after its semitone offset, so routing follows the pitch that sounds;
// key 120 with +12 becomes 127 through boundKey.
int32_t transposedKey(const uint8_t* event) {
    return boundKey(int64_t{event[1]} + midi::readInt(event, midi::kSemitoneAt));
}

} // namespace

LegatoIntervalControl::LegatoIntervalControl(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo) {
    // -1 marks a key with no part sounding; midiEvent tests for it before it schedules or sends a
    // note-off.
    std::fill(std::begin(keyPart_), std::end(keyPart_), -1);
    stack_.priority = MonoNoteStack::kLast;
    setParameterTable(kLegatoIntervalControlTable, kParameterCount, kParameterCount);
    // Defaults are decoded directly, so the fields are valid even before prepare.
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kLegatoIntervalControlTable[i].defaultValue);
}

void LegatoIntervalControl::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    // The value is stored at once but only marked; applyRequests decodes it at the start of the
    // next midiEvent or process.
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void LegatoIntervalControl::applyParameter(int32_t index, float v) {
    switch (index) {
    case 0: waitMs_ = static_cast<float>(midi::stepOf(v, 1000)); break;
    case 1: extraLow_ = midi::stepOf(v, 1) > 0; break;
    case 2: extraHigh_ = midi::stepOf(v, 1) > 0; break;
    case 3: down_ = -12 + midi::stepOf(v, 12); break;
    case 4: up_ = midi::stepOf(v, 12); break;
    default: break;
    }
    // Every change re-checks the layout, because the flags and ranges change the expected part
    // count.
    updateLayout();
}

void LegatoIntervalControl::applyRequests() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

void LegatoIntervalControl::updateLayout() {
    // Expected nested parts are Normal, the optional Extra Down and Extra Up, and one per interval
    // step; with down -5, up 5 and both extras that is 1+1+1+5+5 = 13.
    const int32_t wanted = 1 + (extraLow_ ? 1 : 0) + (extraHigh_ ? 1 : 0) + up_ - down_;
    // While the count differs, partForInterval routes every note to part 0 and process sends
    // queued note-offs to part 0.
    layoutComplete_.store(childCount_ == wanted, std::memory_order_relaxed);
}

void LegatoIntervalControl::countParts() {
    childCount_ = midi::countDirectChildren(getChainEntry());
    updateLayout();
}

bool LegatoIntervalControl::setData(int32_t id, const void* data, int32_t size) {
    if (!storeChainEntry(id, data, size)) return false;
    // Recounts after each stored chain entry, since the nesting may have changed.
    countParts();
    return true;
}

const void* LegatoIntervalControl::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null; the count then goes into a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    // Id 7 is one byte: 1 when the nested part count matches the layout.
    if (id == 7) {
        layoutOut_ = layoutComplete_.load(std::memory_order_relaxed) ? 1 : 0;
        n = 1;
        return &layoutOut_;
    }
    if (id != 6) return nullptr;
    // Names the part chosen last; -1, set after a release with nothing left, gives an empty
    // string. With down -5, up 5 and both extras, base is 2: part 2 gives j 0 and "Interval -5",
    // part 7 gives j 5 and "Interval +1", and part 12 gives j 10 and "Extra Up Interv.".
    const int32_t part = currentPart_.load(std::memory_order_relaxed);
    const int32_t base = 1 + (extraLow_ ? 1 : 0);
    const int32_t j = part - base;
    if (part < 0)
        text_[0] = 0;
    else if (part == 0)
        std::snprintf(text_, sizeof(text_), "Normal");
    else if (extraLow_ && part == 1)
        std::snprintf(text_, sizeof(text_), "Extra Down Interv.");
    else if (j < -down_)
        std::snprintf(text_, sizeof(text_), "Interval %d", down_ + j);
    else if (j - (-down_) < up_)
        std::snprintf(text_, sizeof(text_), "Interval +%d", j + down_ + 1);
    else if (extraHigh_ && j == up_ - down_)
        std::snprintf(text_, sizeof(text_), "Extra Up Interv.");
    else
        std::snprintf(text_, sizeof(text_), "Normal");
    // The reported size is the whole 100-byte buffer, not the text length.
    n = static_cast<int32_t>(sizeof(text_));
    return text_;
}

bool LegatoIntervalControl::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    lastKey_ = -1;
    stack_.count = 0;
    // Marked requests are dropped because every parameter is re-applied below from its stored
    // value.
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    std::fill(std::begin(keyPart_), std::end(keyPart_), -1);
    for (Pending& p : pending_) p = Pending{};
    pendingCount_ = 0;
    // The sample rate turns the wait time into samples in scheduleNoteOff; without stream info the
    // previous rate stays.
    if (streamInfo_) sampleRate_ = streamInfo_->getSampleRate();
    return true;
}

int32_t LegatoIntervalControl::partForInterval(int32_t key, int32_t previous) const {
    // A repeated key or an incomplete layout always plays on Normal (part 0).
    if (!layoutComplete_.load(std::memory_order_relaxed) || key == previous) return 0;
    // Part numbers follow getData's names. With down -5, up 5 and Extra Down on (x is 0), d -7
    // goes to 1, d -5 to 2, d -1 to 6, d +1 to 7, d +5 to 11 and d +7 to 12. With Extra Down off,
    // each index moves down by one and too-large down steps go to Normal.
    const int32_t d = key - previous;
    const int32_t x = extraLow_ ? 0 : 1;
    if (d < down_) return extraLow_ ? 1 : 0;
    if (d < 0) return d - down_ + 2 - x;
    if (d <= up_) return d - down_ + 1 - x;
    return extraHigh_ ? up_ - down_ + 2 - x : 0;
}

void LegatoIntervalControl::scheduleNoteOff(int32_t key, int32_t part) {
    Pending& p = pending_[key];
    // A key that is already pending keeps its first part and delay, so scheduling it again does
    // not restart its wait.
    if (!p.pending) {
        p.pending = true;
        p.part = part;
        // Delay in samples; 100 ms at 44100 Hz gives 4410.
        p.delay = static_cast<int32_t>(waitMs_ * sampleRate_ * 0.001f);
    }
    // Each key waits in the list once.
    for (int32_t i = 0; i < pendingCount_; ++i)
        if (pendingKeys_[i] == key) return;
    if (pendingCount_ < 128) pendingKeys_[pendingCount_++] = static_cast<uint8_t>(key);
}

void LegatoIntervalControl::cancelNoteOff(int32_t key) {
    pending_[key].pending = false;
    int32_t w = 0;
    for (int32_t r = 0; r < pendingCount_; ++r)
        if (pendingKeys_[r] != key) pendingKeys_[w++] = pendingKeys_[r];
    pendingCount_ = w;
}

void LegatoIntervalControl::sendToPart(int32_t part, const uint8_t* event) {
    sendToChild(part, event);
}

void LegatoIntervalControl::startNote(int32_t key, int32_t previous, const uint8_t* event) {
    const int32_t part = previous >= 0 ? partForInterval(key, previous) : 0;
    currentPart_.store(part, std::memory_order_relaxed);
    lastKey_ = key;
    keyPart_[key] = part;
    // If this key's earlier note is still waiting for its note-off on the same part, cancelling
    // that note-off lets the note continue instead of sending a second note-on.
    if (pending_[key].pending && pending_[key].part == part)
        cancelNoteOff(key);  // the earlier note simply goes on
    else
        sendToPart(part, event);
}

bool LegatoIntervalControl::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyRequests();
    // Parts are counted lazily in case no chain entry has arrived; with no nested parts every
    // event is swallowed.
    if (childCount_ == 0) countParts();
    if (childCount_ == 0) return true;
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0x10) {
        // The note-on is not forwarded; only the chosen part receives it.
        stack_.noteOn(message, midi::kNoteEventSize);
        const int32_t key = transposedKey(message);
        const int32_t previous = lastKey_;
        // The note that was sounding is released on its own part after the wait, and clearing its
        // keyPart_ entry keeps the release path from sending a second note-off.
        if (previous >= 0 && previous != key && keyPart_[previous] >= 0) {
            scheduleNoteOff(previous, keyPart_[previous]);
            keyPart_[previous] = -1;
        }
        startNote(key, previous, message);
        return true;
    }
    // Both 0x80 and 0x90 take the release path.
    if (kind == 0x80 || kind == 0x90) {
        const int32_t k = message[1] & 127;
        const MonoNoteStack::Entry* r = stack_.noteOff(message[1]);
        // When the stack hands back an entry, its stored event sounds again, legato from the key
        // that was playing, unless that key is the one still sounding.
        if (r) {
            uint8_t held[midi::kNoteEventSize];
            std::memcpy(held, r->bytes, sizeof(held));
            const int32_t key = transposedKey(held);
            if (lastKey_ >= 0 && lastKey_ != key && keyPart_[lastKey_] >= 0) {
                scheduleNoteOff(lastKey_, keyPart_[lastKey_]);
                keyPart_[lastKey_] = -1;
            }
            if (lastKey_ != key) startNote(key, lastKey_, held);
        } else if (k == lastKey_) {
            const int32_t p = keyPart_[k];
            keyPart_[k] = -1;
            lastKey_ = -1;
            cancelNoteOff(k);
            if (p >= 0) {
                currentPart_.store(-1, std::memory_order_relaxed);
                const uint8_t off[3] = {0x80, static_cast<uint8_t>(k), 0};
                sendToPart(p, off);
            }
        }
        // The release is forwarded as well.
        forwardMidiEvent(message);
        return true;
    }
    forwardMidiEvent(message);
    return true;
}

int32_t LegatoIntervalControl::process(const ProcessBlockArgs& args) {
    applyRequests();
    if (pendingCount_ == 0) return VyMidiPart::process(args);
    const int32_t frames = args.numFrames;
    int32_t pos = 0;
    // Each pass picks the waiting key with the smallest delay, renders up to that sample and sends
    // its note-off. For 512 frames with delays 100 and 300, it renders 0..100, sends one note-off,
    // renders 100..300, sends the other, then renders 300..512.
    for (;;) {
        int32_t best = -1;
        for (int32_t i = 0; i < pendingCount_; ++i)
            if (best < 0 || pending_[pendingKeys_[i]].delay < pending_[pendingKeys_[best]].delay) best = i;
        if (best < 0) break;
        const int32_t key = pendingKeys_[best];
        const int32_t due = std::max(pos, pending_[key].delay);
        // Keys that fall due in a later block stay queued.
        if (due >= frames) break;
        if (due > pos) {
            VyMidiPart::process(ProcessBlockArgs{args.inputs, args.outputs, due - pos, args.flags, args.offset + pos});
            pos = due;
        }
        // If the layout changed after scheduling, the note-off goes to part 0.
        const int32_t part = layoutComplete_.load(std::memory_order_relaxed) ? pending_[key].part : 0;
        cancelNoteOff(key);
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
        sendToPart(part, off);
    }
    if (pos < frames)
        VyMidiPart::process(ProcessBlockArgs{args.inputs, args.outputs, frames - pos, args.flags, args.offset + pos});
    // Delays that are still waiting count down by the block length for the next block.
    for (int32_t i = 0; i < pendingCount_; ++i) pending_[pendingKeys_[i]].delay -= frames;
    return 0;
}

zpDSP* createLegatoIntervalControl(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<LegatoIntervalControl>(parent, streamInfo);
}

} // namespace Rux::Vy
