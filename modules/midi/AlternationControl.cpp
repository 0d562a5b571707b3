/*
 * A MIDI part that rotates through alternations on note-ons. Each internal note-on inside the key
 * range advances a shared index, but only if the minimum time has passed since the last change;
 * once the timeout has passed, it returns to the first alternation instead. In Zones mode the
 * 1-based index is written into a copy of the note event, which is then forwarded. In Parts mode
 * the note goes to one direct child chosen by the index. Parameter edits are only marked when set
 * and are applied later, at the next process call or MIDI event.
 */
#include "modules/midi/AlternationControl.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp minTimeType(nullptr, "s", 0.001f, 1.0f);
const zpParameterTypeExp maxTimeType(nullptr, "s", 0.3f, 30.0f);
const zpParameterTypeString firstAltType("1|2|3|4|5|6|7|8|Random");
const zpParameterTypeOff123 numAltType("Off", "", 0, 8, 1);
const zpParameterTypeString resetType("-|RESET");
const zpParameterTypeString destType("Zones|Parts");
const zpParameterTypeNote keyType(nullptr, nullptr, 0, 127, 12);
const zpParameterTypeString noteValueType("64|32T|64D|32|16T|32D|16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4");

// Lengths in beats, in the same order as noteValueType's 19 entries; for example "4" is 1.0 beat
// and "16" is 0.25.
constexpr double kNoteLengths[19] = {0.0625, 0.0833333, 0.09375, 0.125, 0.1666667, 0.1875, 0.25,
                                     0.3333333, 0.375, 0.5, 0.6666667, 0.75, 1.0, 1.3333334,
                                     1.5, 2.0, 2.6666667, 3.0, 4.0};

const ParameterInfo kAlternationControlTable[AlternationControl::kParameterCount] = {
    {0, "MinTime", 0, 0.5f, "Min Time", &minTimeType, "Minimum time between alternation changes", 0, nullptr},
    {1, "MaxTime", 0, 0.5f, "Max Time", &maxTimeType, "Timeout for reverting to first alternation", 0, nullptr},
    {2, "FirstAlt", 0, 0.0f, "First Alternate", &firstAltType, "", 0, nullptr},
    {3, "NumAlt", 0, 0.0f, "Reset After", &numAltType, "", 0, nullptr},
    {4, "Reset", 0, 0.0f, "Reset", &resetType, "Manually reset to first alternation", 0, nullptr},
    {5, "Dest", 0, 0.0f, "Destination", &destType, "Alternate between sample layers or parts", 0, nullptr},
    {6, "LoKey", 0, 0.0f, "Low Key", &keyType, "", 0, nullptr},
    {7, "HiKey", 0, 1.0f, "High Key", &keyType, "", 0, nullptr},
    {8, "SyncMinTime", 0, 0.0f, "Sync Min Time", &zpTypes::onOff, "Sync minimum time to host tempo", 0, nullptr},
    {9, "SyncMaxTime", 0, 0.0f, "Sync Max Time", &zpTypes::onOff, "Sync timeout to host tempo", 0, nullptr},
};

// Shown in place of rows 0 and 1 while their sync switch is on, so the same stored value reads as
// a note value instead of seconds.
const ParameterInfo kSyncedRows[2] = {
    {0, "MinTime", 0, 0.5f, "Min Time", &noteValueType, "Minimum time between alternation changes", 0, nullptr},
    {1, "MaxTime", 0, 0.5f, "Max Time", &noteValueType, "Timeout for reverting to first alternation", 0, nullptr},
};

// Clamping below INT32_MAX keeps the cast defined for very long times.
int32_t toSamples(double x) { return static_cast<int32_t>(std::clamp(x, 0.0, 2.0e9)); }

} // namespace

AlternationControl::AlternationControl(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo) {
    setParameterTable(kAlternationControlTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kAlternationControlTable[i].defaultValue);
    resetToFirst(timeout_);
}

// Gives the time in samples. Synced times are samples per beat times the note length. Unsynced
// times convert seconds at the sample rate. Defaults of 22050 samples per beat and 44100 Hz apply
// when there is no stream info.
int32_t AlternationControl::decodeTime(int32_t index) {
    const float v = getParameter(index);
    const bool synced = index == 0 ? syncMin_ : syncMax_;
    if (synced) {
        const double samplesPerBeat = streamInfo_ ? streamInfo_->getSamplesPerBeat() : 22050.0;
        // A hair above, so that 24000 x 0.25 computed as 5999.999... still gives 6000.
        return toSamples(samplesPerBeat * kNoteLengths[midi::stepOf(v, 18)] + 1e-6);
    }
    const float rate = streamInfo_ ? streamInfo_->getSampleRate() : 44100.0f;
    // The bottom of the unsynced Min Time range means no minimum at all.
    if (index == 0 && v < 0.01f) return 0;
    const float seconds = index == 0 ? minTimeType.toPlain(v) : maxTimeType.toPlain(v);
    return toSamples(static_cast<double>(seconds) * rate);
}

void AlternationControl::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // The sync switches change how rows 0 and 1 are shown, so the observer is told that the paired
    // time row changed.
    if (index == 8 || index == 9) {
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyParameterEdit, index - 8, getParameter(index - 8), nullptr, 0);
    }
    requests_.mark(index);
}

void AlternationControl::applyParameter(int32_t index, float v) {
    switch (index) {
    case 0: minTime_ = decodeTime(0); break;
    case 1: timeout_ = decodeTime(1); break;
    case 2:
        first_ = midi::stepOf(v, 8);
        // resetToFirst(timeout_) leaves elapsed_ at the timeout, so the next in-range note takes
        // the timeout branch and plays the first alternation.
        resetToFirst(timeout_);
        break;
    case 3:
        resetAfter_ = midi::stepOf(v, 8);
        resetToFirst(timeout_);
        break;
    case 4:
        if (midi::stepOf(v, 1) == 1) resetToFirst(timeout_);
        break;
    case 5: parts_ = midi::stepOf(v, 1) != 0; break;
    // The bounds are stored exclusive, so the key test can use strict comparisons. With the
    // default rows, 0 and 127, both end keys pass.
    case 6: lowKeyMinus1_ = midi::stepOf(v, 127) - 1; break;
    case 7: highKeyPlus1_ = midi::stepOf(v, 127) + 1; break;
    case 8:
        syncMin_ = v >= 0.5f;
        minTime_ = decodeTime(0);
        break;
    case 9:
        syncMax_ = v >= 0.5f;
        timeout_ = decodeTime(1);
        break;
    default: break;
    }
}

void AlternationControl::applyRequests() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

const ParameterInfo* AlternationControl::getParameterInfo(int32_t index) {
    if (index == 0 && getParameter(8) >= 0.5f) return &kSyncedRows[0];
    if (index == 1 && getParameter(9) >= 0.5f) return &kSyncedRows[1];
    return VyMidiPart::getParameterInfo(index);
}

bool AlternationControl::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    // Pending marks are dropped because every row is reapplied below.
    requests_.discard();
    // The sync switches first, so that the times decode in the right unit.
    for (int32_t i : {8, 9, 0, 1, 2, 3, 4, 5, 6, 7}) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    resetToFirst(timeout_);
    return true;
}

bool AlternationControl::setData(int32_t id, const void* data, int32_t size) {
    if (!storeChainEntry(id, data, size)) return false;
    // Zero means the children are counted again at the next note sent to parts.
    childCount_ = 0;
    return true;
}

const void* AlternationControl::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    // Only id 11 is served: the current index as 4 bytes. Any other id reports size 0.
    if (id != 11) return nullptr;
    currentOut_ = current_.load(std::memory_order_relaxed);
    n = 4;
    return &currentOut_;
}

void AlternationControl::resetToFirst(int32_t elapsed) {
    elapsed_ = elapsed;
    current_.store(first_ >= 8 ? random.next() % 11 : first_, std::memory_order_relaxed);
}

int32_t AlternationControl::process(const ProcessBlockArgs& args) {
    applyRequests();
    // This is a saturating add, and a negative frame count adds nothing.
    elapsed_ = static_cast<int32_t>(std::min<int64_t>(int64_t{elapsed_} + std::max(0, args.numFrames), INT32_MAX));
    return VyMidiPart::process(args);
}

bool AlternationControl::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyRequests();
    if (!midi::isInternalNoteOn(message[0])) {
        forwardMidiEvent(message);
        return true;
    }
    // The key includes the semitone offset carried in the event. Using int64 keeps the sum from
    // overflowing.
    const int64_t key = int64_t{message[1]} + midi::readInt(message, midi::kSemitoneAt);
    int32_t current = current_.load(std::memory_order_relaxed);
    if (key > lowKeyMinus1_ && key < highKeyPlus1_) {
        if (elapsed_ >= timeout_) {
            resetToFirst(0);
            current = current_.load(std::memory_order_relaxed);
        } else if (elapsed_ >= minTime_) {
            ++current;
            if (resetAfter_ != 0 && current >= first_ + resetAfter_) current = first_;
            current_.store(current, std::memory_order_relaxed);
            elapsed_ = 0;
        }
    }
    // Out-of-range notes still go through here, stamped with the unchanged index.
    if (!parts_) {
        uint8_t event[midi::kNoteEventSize];
        std::memcpy(event, message, sizeof(event));
        midi::writeInt(event, midi::kAlternationAt, current + 1);
        forwardMidiEvent(event);
        return true;
    }
    if (childCount_ == 0) childCount_ = midi::countDirectChildren(getChainEntry());
    // With no children, the note is dropped.
    if (childCount_ == 0) return true;
    sendToChild(current % childCount_, message);
    return true;
}

zpDSP* createAlternationControl(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AlternationControl>(parent, streamInfo);
}

} // namespace Rux::Vy
