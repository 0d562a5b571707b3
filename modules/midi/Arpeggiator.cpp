/*
 * Runs the arpeggiator on the MIDI path. While Active is on, midiEvent keeps held keys in an
 * ArpNoteList instead of passing them on, and process cuts each audio block at step boundaries,
 * calling step between the pieces. Each step either releases the notes it last played or chooses
 * and plays the next note or chord, then schedules the next call half a rate period later in
 * samplesToNext_. state_ goes Idle to Running on the first held note, and Running to Stopping when
 * the list empties, latch drops or notes are cut; a Stopping arpeggio always ends at its next
 * step.
 */
#include "modules/midi/Arpeggiator.h"

#include <algorithm>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// ArpNoteList

int32_t ArpNoteList::find(int key) const {
    // Linear search in storage order, which is arrival order; the result indexes entries, not
    // order.
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].key() == key) return i;
    return -1;
}

bool ArpNoteList::add(const uint8_t* event, bool purgeReleased) {
    const int key = event[1];
    bool found = false;
    for (int32_t i = 0; i < count;) {
        if (entries[i].key() == key) {
            std::memcpy(entries[i].event, event, midi::kNoteEventSize);
            entries[i].released = 0;
            found = true;
            ++i;
        } else if (purgeReleased && entries[i].released) {
            // removeAt shifts the next entry into slot i, so i is not advanced here.
            removeAt(i);
        } else {
            ++i;
        }
    }
    // A new key is appended to entries and its index is inserted into order before the first
    // larger key: held keys 60, 64, 67 plus 62 give at = 1 and order keys 60, 62, 64, 67. A
    // refreshed key keeps its arrival slot.
    if (!found && count < kCapacity) {
        const int32_t index = count++;
        std::memcpy(entries[index].event, event, midi::kNoteEventSize);
        entries[index].released = 0;
        int32_t at = 0;
        while (at < index && entries[order[at]].key() <= key) ++at;
        for (int32_t j = index; j > at; --j) order[j] = order[j - 1];
        order[at] = index;
    }
    // This is also true when a refreshed key is the only one left after the purge, which retrigger
    // then treats as a first note.
    return count == 1;
}

bool ArpNoteList::release(int key, bool hold) {
    const int32_t index = find(key);
    if (index < 0) return count == 0;
    // A held entry stays in the arpeggio and is only flagged; a later add with purgeReleased, or
    // dropping latch in process, removes it.
    if (hold) {
        entries[index].released = 1;
        return false;
    }
    removeAt(index);
    return count == 0;
}

void ArpNoteList::removeAt(int32_t index) {
    if (index < 0 || index >= count) return;
    int32_t w = 0;
    for (int32_t r = 0; r < count; ++r) {
        if (order[r] == index) continue;
        // Order is rebuilt without the removed index, and every index above it is lowered to
        // follow the entry shift below, so the key sort survives: removing index 1 turns order 2,
        // 0, 1 into 1, 0.
        order[w++] = order[r] > index ? order[r] - 1 : order[r];
    }
    for (int32_t i = index; i + 1 < count; ++i) entries[i] = entries[i + 1];
    --count;
}

// ---------------------------------------------------------------------------
// Arpeggiator

namespace {

const zpParameterTypeString rateType(
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|"
    "1/16 triplet|1/32 note");
const zpParameterTypeString retrigType("Off|1st Note|Each Note");
const zpParameterTypeString arpeggiatorModeType("Up|Down|Up and Down|Up then Down|Play Order|Random|Chord");
const zpParameterTypeInt octavesType("%.0f", "", 1, 4, 1);

const ParameterInfo kArpeggiatorTable[Arpeggiator::kParameterCount] = {
    {0, "Active", 0, 1.0f, "On", &zpTypes::onOff, "", 0, nullptr},
    {1, "Rate", 0, 0.67f, "Rate", &rateType, "", 0, nullptr},
    {2, "Latch", 0, 0.0f, "Latch", &zpTypes::onOff, "", 0, nullptr},
    {3, "Retrig", 0, 0.5f, "Retrig", &retrigType, "", 0, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", &arpeggiatorModeType, "", 0, nullptr},
    {5, "Octaves", 0, 0.0f, "Octaves", &octavesType, "", 0, nullptr},
};

// Step lengths in beats, one per rateType entry in the same order (a quarter note is 1 beat, a
// dotted eighth 0.75); step spends half of one sounding and half silent.
constexpr double kStepLengths[10] = {1.0,   0.75,      0.6666667, 0.5,       0.375,
                                     0.3333333, 0.25, 0.1875,    0.1666667, 0.125};

} // namespace

Arpeggiator::Arpeggiator(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    setParameterTable(kArpeggiatorTable, kParameterCount, kParameterCount);
    // Defaults go straight into the member state, and the last* copies follow so the first process
    // call sees no toggle.
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kArpeggiatorTable[i].defaultValue);
    lastActive_ = active_;
    lastLatch_ = latch_;
}

void Arpeggiator::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // Only stores and marks the value; the member state changes when applyMarked runs at the start
    // of midiEvent or process.
    requests_.mark(index);
}

// Converts a normalised value through midi::stepOf; Rate indexes kStepLengths and Octaves stores
// its step plus one.
void Arpeggiator::applyParameter(int32_t index, float v) {
    switch (index) {
    case 0: active_ = midi::stepOf(v, 1) > 0; break;
    case 1: stepLength_ = kStepLengths[midi::stepOf(v, 9)]; break;
    case 2: latch_ = midi::stepOf(v, 1) > 0; break;
    case 3: retrigger_ = midi::stepOf(v, 2); break;
    case 4: mode_ = midi::stepOf(v, 6); break;
    case 5: octaves_ = 1 + midi::stepOf(v, 3); break;
    default: break;
    }
}

void Arpeggiator::applyMarked() {
    // Each marked index is applied from the value stored at drain time, so several changes to one
    // parameter apply only the latest.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

bool Arpeggiator::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    // Marks are dropped because every parameter is re-stored and re-applied below; notes, sounding
    // keys, state and the timing remainder all restart empty.
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    lastActive_ = active_;
    lastLatch_ = latch_;
    notes_.clear();
    soundingCount_.store(0, std::memory_order_relaxed);
    state_.store(Idle, std::memory_order_relaxed);
    sustain_ = false;
    remainder_ = 0.0;
    return true;
}

const void* Arpeggiator::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // Size may be null; the reference then writes into a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == 17) {
        stepOut_ = state() != Idle ? stepCounter_.load(std::memory_order_relaxed) : -1;
        n = 4;
        return &stepOut_;
    }
    if (id == rux::fourCC("stld")) {
        const bool stepped = stepFlag_.exchange(false, std::memory_order_relaxed);
        // The LED is full while the arpeggio runs and either has notes sounding or stepped since
        // the last read; otherwise each read fades it by 0.3: 1.0, 0.7, 0.4, 0.1, then 0.
        if (state() != Idle && (soundingCount_.load(std::memory_order_relaxed) > 0 || stepped))
            ledLevel_ = 1.0f;
        else
            ledLevel_ = std::max(0.0f, ledLevel_ - 0.3f);
        n = 4;
        return &ledLevel_;
    }
    return nullptr;
}

void Arpeggiator::send(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t message[3] = {status, data1, data2};
    forwardMidiEvent(message);
}

void Arpeggiator::handleNoteOn(const uint8_t* event, const uint8_t* original) {
    if (active_) {
        // While active, a new note purges keys held only by latch, so a fresh chord replaces a
        // latched one. Retrig 1 restarts the pattern only when this is the only held note; Retrig
        // 2 restarts it on every note.
        const bool first = notes_.add(event, true);
        if ((retrigger_ == 1 && first) || retrigger_ == 2) restart_ = true;
        const int32_t s = state();
        // A note during Stopping resumes without start(), so sounding notes and the schedule carry
        // on.
        if (s == Stopping)
            state_.store(Running, std::memory_order_relaxed);
        else if (s == Idle)
            start();
    } else {
        // While inactive the key is only tracked, so switching on later picks up keys already
        // held; the original message passes downstream.
        notes_.add(event, false);
        forwardMidiEvent(original);
    }
}

bool Arpeggiator::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyMarked();
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0x10 || kind == 0x60) {
        // Only the first 32 bytes are kept, so the long form is kept as the
        // plain note event it starts with.
        uint8_t event[midi::kNoteEventSize];
        std::memcpy(event, message, sizeof(event));
        event[0] = static_cast<uint8_t>(0x10 | (message[0] & 0x0F));
        handleNoteOn(event, message);
        return true;
    }
    if (kind == 0x90 && message[2] > 0) {
        // A raw note-on holds its key like an engine note-on.
        uint8_t event[midi::kNoteEventSize];
        midi::makeNoteOn(event, message[1], message[2]);
        handleNoteOn(event, message);
        return true;
    }
    // Note-offs and velocity-0 note-ons end here. While active, latch keeps the released key
    // listed. An emptied list stops the arpeggio, at once (samplesToNext_ 0) when nothing sounds,
    // otherwise at the step that releases the sounding notes.
    if (kind == 0x80 || kind == 0x90) {
        if (active_) {
            if (notes_.release(message[1], latch_) && state() == Running) {
                state_.store(Stopping, std::memory_order_relaxed);
                if (soundingCount_.load(std::memory_order_relaxed) == 0) samplesToNext_ = 0;
            }
            return true;
        }
        // While inactive, the sustain pedal decides whether the key stays listed, so reactivation
        // can replay it.
        notes_.release(message[1], sustain_);
        return forwardMidiEvent(message);
    }
    if (kind == 0xB0) {
        // The sustain pedal sets both latch and the sustain state, overriding the Latch parameter
        // until it is next applied; while active the pedal is not forwarded.
        if (message[1] == 64) {
            const bool down = message[2] > 63;
            latch_ = down;
            sustain_ = down;
            if (active_) return true;
            return forwardMidiEvent(message);
        }
        // All-sound-off and all-notes-off empty the list and stop the arpeggio at the start of the
        // next process block; the message is still forwarded.
        if (message[1] == 120 || message[1] == 123) {
            notes_.clear();
            if (active_ && state() == Running) {
                state_.store(Stopping, std::memory_order_relaxed);
                samplesToNext_ = 0;
            }
        }
        return forwardMidiEvent(message);
    }
    return forwardMidiEvent(message);
}

// Clears downstream sustain and any notes left from pass-through, and sets the counter to -1 so
// the first step shows 0. With no keys held it stays Idle until a note-on calls it again.
void Arpeggiator::start() {
    remainder_ = 0.0;
    send(0xB0, 64, 0);
    send(0xB0, 123, 0);
    restart_ = true;
    stepCounter_.store(-1, std::memory_order_relaxed);
    stepFlag_.store(false, std::memory_order_relaxed);
    if (notes_.count > 0) {
        state_.store(Running, std::memory_order_relaxed);
        samplesToNext_ = 0;
    }
}

void Arpeggiator::play(const uint8_t* event, int32_t octave) {
    uint8_t out[midi::kNoteEventSize];
    std::memcpy(out, event, sizeof(out));
    // Shifts by whole octaves and folds back down by octaves above 127: key 120 one octave up is
    // 132, played as 120. The key is recorded so the next step can release it; at most 16 per step
    // are kept.
    int key = static_cast<uint8_t>(event[1] + 12 * octave);
    while (key > 127) key -= 12;
    out[1] = static_cast<uint8_t>(key);
    forwardMidiEvent(out);
    const int32_t n = soundingCount_.load(std::memory_order_relaxed);
    if (n < ArpNoteList::kCapacity) {
        sounding_[n] = static_cast<uint8_t>(key);
        soundingCount_.store(n + 1, std::memory_order_relaxed);
    }
}

// Each call is half a rate period. If notes sound it only releases them; otherwise a running
// arpeggio plays its next note or chord. So each note sounds for half a period and rests for the
// other half.
void Arpeggiator::step() {
    const int32_t sounding = soundingCount_.load(std::memory_order_relaxed);
    if (sounding > 0) {
        for (int32_t i = sounding - 1; i >= 0; --i) send(0x80, sounding_[i], 64);
        soundingCount_.store(0, std::memory_order_relaxed);
    } else if (state() == Running && notes_.count > 0) {
        const int32_t count = notes_.count;
        const int32_t highest = octaves_ - 1;
        // The counter runs 0..15 and wraps.
        stepCounter_.store((stepCounter_.load(std::memory_order_relaxed) + 1) & 15,
                           std::memory_order_relaxed);
        stepFlag_.store(true, std::memory_order_relaxed);
        bool single = true;
        bool storageOrder = mode_ == PlayOrder;
        // A restart puts the ordered modes on their first note; Down starts at the top key of the
        // top octave. Random ignores restart, and Chord handles it itself.
        if (restart_ && mode_ < RandomMode) {
            direction_ = 1;
            octave_ = 0;
            position_ = 0;
            if (mode_ == Down) {
                position_ = count - 1;
                direction_ = -1;
                octave_ = highest;
            }
        } else {
            switch (mode_) {
            case Up:
            case PlayOrder:
                if (++position_ >= count) {
                    position_ = 0;
                    if (++octave_ > highest) octave_ = 0;
                }
                break;
            case Down:
                if (--position_ < 0) {
                    position_ = count - 1;
                    if (--octave_ < 0) octave_ = highest;
                }
                break;
            case UpAndDown:
            case UpThenDown: {
                // UpAndDown does not repeat the turning notes: C E G over one octave plays C E G E
                // C E G, while UpThenDown plays C E G G E C C E G.
                const bool skipEnds = mode_ == UpAndDown && count > 1;
                if (direction_ > 0) {
                    if (++position_ >= count) {
                        position_ = 0;
                        if (++octave_ > highest) {
                            direction_ = -1;
                            octave_ = highest;
                            position_ = skipEnds ? count - 2 : count - 1;
                        }
                    }
                } else {
                    if (--position_ < 0) {
                        position_ = count - 1;
                        if (--octave_ < 0) {
                            direction_ = 1;
                            octave_ = 0;
                            position_ = skipEnds ? 1 : 0;
                        }
                    }
                }
                break;
            }
            case RandomMode: {
                // Octave and position are drawn together from count × octaves choices.
                const int32_t x = random.next() % (count * octaves_);
                octave_ = x / count;
                position_ = x % count;
                break;
            }
            case Chord: {
                if (restart_) {
                    direction_ = 1;
                    octave_ = 0;
                    position_ = 0;
                }
                octave_ = std::clamp(octave_, 0, highest);
                // Every held key plays in key order, and keys below position_ are raised an
                // octave, so the chord inverts one note per step. C E G over two octaves plays C E
                // G, then C+12 E G, then C+12 E+12 G, then C E G an octave up, and goes back down
                // the same way.
                for (int32_t i = 0; i < count; ++i)
                    play(notes_.entries[notes_.order[i]].event, octave_ + (i < position_ ? 1 : 0));
                if (octaves_ == 1) {
                    position_ = 0;
                    octave_ = 0;
                    direction_ = 1;
                } else if (direction_ > 0) {
                    if (++position_ >= count) {
                        position_ = 0;
                        ++octave_;
                    }
                    if (octave_ >= highest) {
                        direction_ = -1;
                        octave_ = highest;
                    }
                } else {
                    if (--position_ < 0) {
                        position_ = count - 1;
                        --octave_;
                    }
                    if (octave_ <= 0 && position_ == 0) {
                        direction_ = 1;
                        octave_ = 0;
                    }
                }
                single = false;
                break;
            }
            default: break;
            }
        }
        restart_ = false;
        if (single) {
            // The list or the octave count may have shrunk since the last step.
            position_ = std::clamp(position_, 0, count - 1);
            octave_ = std::clamp(octave_, 0, highest);
            // PlayOrder reads entries directly in arrival order; the other modes go through the
            // key-sorted order.
            const int32_t index = storageOrder ? position_ : notes_.order[position_];
            play(notes_.entries[index].event, octave_);
        }
    }
    // A Stopping arpeggio goes Idle after releasing what sounded, and no further step is
    // scheduled.
    if (state() == Stopping) {
        state_.store(Idle, std::memory_order_relaxed);
        return;
    }
    // Half a period in samples, rounded, with the rounding error carried in remainder_. A 1/16
    // note at 22050 samples per beat is 2756.25 samples, giving 2756, 2757, 2756, 2756, which sum
    // to exactly 11025.
    const double samplesPerBeat = streamInfo_ ? streamInfo_->getSamplesPerBeat() : 22050.0;
    const double half = stepLength_ * 0.5 * samplesPerBeat;
    const double x = half + remainder_;
    int32_t m = static_cast<int32_t>(std::clamp(x + 0.5, 0.0, 1.0e9));
    remainder_ = x - m;
    // A step shorter than one sample would never let the block advance.
    if (m < 1) {
        m = 1;
        remainder_ = 0.0;
    }
    samplesToNext_ = m;
}

int32_t Arpeggiator::process(const ProcessBlockArgs& args) {
    applyMarked();
    const double startPosition = streamInfo_ ? streamInfo_->getSongPosition() : 0.0;
    // Switching on starts the arpeggio. Switching off first releases the sounding arpeggio notes
    // through step, then re-sends a held sustain pedal and replays every held key downstream. Keys
    // already let go under sustain get an immediate note-off, so the pedal holds them.
    if (active_ != lastActive_) {
        lastActive_ = active_;
        if (active_) {
            start();
        } else {
            if (state() == Running) {
                state_.store(Stopping, std::memory_order_relaxed);
                step();
            }
            if (sustain_) send(0xB0, 64, 127);
            for (int32_t i = 0; i < notes_.count; ++i) {
                forwardMidiEvent(notes_.entries[i].event);
                if (notes_.entries[i].released && sustain_) send(0x90, notes_.entries[i].event[1], 0);
            }
        }
    }
    if (latch_ != lastLatch_) {
        lastLatch_ = latch_;
        // Dropping latch removes the keys it alone was holding; an emptied list stops the arpeggio
        // as a note-off would.
        if (!latch_) {
            for (int32_t i = 0; i < notes_.count;) {
                if (notes_.entries[i].released)
                    notes_.removeAt(i);
                else
                    ++i;
            }
            if (notes_.count == 0 && state() == Running) {
                state_.store(Stopping, std::memory_order_relaxed);
                if (soundingCount_.load(std::memory_order_relaxed) == 0) samplesToNext_ = 0;
            }
        }
    }
    int32_t remaining = args.numFrames;
    int32_t offset = args.offset;
    int32_t rendered = 0;
    int32_t m = std::max(0, samplesToNext_);
    while (remaining > 0) {
        // While not Idle and the next step falls inside what remains, only m frames render before
        // step runs; m of 0 steps at once without rendering. Otherwise the rest renders and m
        // carries the shortfall into the next block.
        const int32_t span = (state() != Idle && remaining >= m) ? m : remaining;
        if (span > 0) {
            VyMidiPart::process(ProcessBlockArgs{args.inputs, args.outputs, span, args.flags, offset});
            offset += span;
            remaining -= span;
            rendered += span;
            if (m > 0) m -= span;
        }
        if (remaining > 0) {
            // Each sub-block sees the song position of its first frame; the start position is
            // restored after the loop.
            if (streamInfo_) {
                const double beatsPerSample = streamInfo_->getBeatsPerSample();
                const double position = startPosition + rendered * beatsPerSample;
                streamInfo_->setSongPosition(&position);
            }
            step();
            m = std::max(0, samplesToNext_);
        }
    }
    samplesToNext_ = m;
    if (streamInfo_) streamInfo_->setSongPosition(&startPosition);
    return 0;
}

zpDSP* createArpeggiator(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Arpeggiator>(parent, streamInfo);
}

} // namespace Rux::Vy
