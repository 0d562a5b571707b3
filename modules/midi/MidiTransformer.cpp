/*
 * Maps one kind of incoming MIDI value through a three-segment curve, with an optional random
 * offset and slew, then rewrites that event, emits the value as another kind, or uses it to
 * rewrite events of another kind. Parameters set on any thread are stored and queued by
 * setParameter and decoded by applyRequests at the start of process and of every midiEvent.
 * midiEvent sets target_; process moves current_ toward it once per block when smoothing is on and
 * emits the slewed value. The last input, the last output and a packed description of the last
 * event are kept in atomics for getData.
 */
#include "modules/midi/MidiTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString eventType(
    "Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
const zpParameterTypeString convertType("Off|On|Replace|Offset");
const zpParameterTypeSquared smoothType("%.2f", "s", 0.0f, 1.0f);

// Indexed by the Input/Output list step. 200..203 are internal codes for the non-controller kinds;
// the rest are MIDI controller numbers, matched against the controller byte of a control change.
constexpr int32_t kEventCodes[9] = {200, 201, 202, 203, 1, 11, 64, 66, 67};

// X0..Y3 at indices 5..12 become points_[0..7], so the default curve is the identity through
// (0,0), (0.3,0.3), (0.7,0.7) and (1,1). Input default 0.13 gives stepOf(0.13, 8) = trunc(1.04 +
// 0.5) = 1, Note Vel; Output default 0.5 gives step 4, Mod Wheel.
const ParameterInfo kMidiTransformerTable[MidiTransformer::kParameterCount] = {
    {0, "Input", 0, 0.13f, "Input", &eventType, "Type of event to transform", 0, nullptr},
    {1, "Random", 0, 0.0f, "Random", &zpTypes::percent, "Random offset added to each event", 0, nullptr},
    {2, "Smooth", 0, 0.0f, "Smooth", &smoothType, "Smoothing of output values", 0, nullptr},
    {3, "Convert", 0, 0.0f, "Convert", &convertType, "Output or modify a different event type", 0, nullptr},
    {4, "Output", 0, 0.5f, "Output", &eventType, "Output event type", 0, nullptr},
    {5, "X0", 0, 0.0f, "X0", &zpTypes::percent, "", 0, nullptr},
    {6, "Y0", 0, 0.0f, "Y0", &zpTypes::percent, "", 0, nullptr},
    {7, "X1", 0, 0.3f, "X1", &zpTypes::percent, "", 0, nullptr},
    {8, "Y1", 0, 0.3f, "Y1", &zpTypes::percent, "", 0, nullptr},
    {9, "X2", 0, 0.7f, "X2", &zpTypes::percent, "", 0, nullptr},
    {10, "Y2", 0, 0.7f, "Y2", &zpTypes::percent, "", 0, nullptr},
    {11, "X3", 0, 1.0f, "X3", &zpTypes::percent, "", 0, nullptr},
    {12, "Y3", 0, 1.0f, "Y3", &zpTypes::percent, "", 0, nullptr},
};

// What the monitor shows.
enum MonitorKind : uint32_t { MonitorNone = 0, MonitorNote, MonitorNoteOff, MonitorBend, MonitorController, MonitorAftertouch };

// Puts kind in the top byte, b's low byte in bits 32..39 and a in the low 32 bits, so a negative
// bend value survives the cast back in getData.
uint64_t packMonitor(uint32_t kind, int32_t a, int32_t b) {
    return (uint64_t{kind} << 56) | (uint64_t{static_cast<uint8_t>(b)} << 32) | static_cast<uint32_t>(a);
}

// Rounds 0..1 to 0..127; for example 0.5 gives 63.5 + 0.5 = 64.
int32_t to7Bit(float e) { return static_cast<int32_t>(127.0f * std::clamp(e, 0.0f, 1.0f) + 0.5f); }

int32_t clampedInt(double x) { return static_cast<int32_t>(std::clamp(x, -2.0e9, 2.0e9)); }

} // namespace

// Decoding every default here gives valid fields before prepare runs.
MidiTransformer::MidiTransformer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    setParameterTable(kMidiTransformerTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kMidiTransformerTable[i].defaultValue);
}

void MidiTransformer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void MidiTransformer::applyParameter(int32_t index, float v) {
    switch (index) {
    // stepOf(v, 8) returns 0..8, one step per entry of kEventCodes.
    case 0: input_ = kEventCodes[midi::stepOf(v, 8)]; break;
    case 1: randomAmount_ = 0.5f * v; break;
    case 2: {
        smoothing_ = v >= 0.01f;
        const float rate = streamInfo_ ? streamInfo_->getSampleRate() : 44100.0f;
        // A full 0-to-1 sweep takes about 100·v² seconds. At 44100 Hz, v = 0.1 gives 1/44101 per
        // frame, which is about one second.
        slewStep_ = 1.0f / (100.0f * v * v * rate + 1.0f);
        break;
    }
    case 3: mode_ = midi::stepOf(v, 3); break;
    case 4: output_ = kEventCodes[midi::stepOf(v, 8)]; break;
    default:
        // Even points_ slots hold x values and odd slots hold y values.
        if (index >= 5 && index < kParameterCount) points_[index - 5] = v;
        break;
    }
}

void MidiTransformer::applyRequests() {
    // Decodes the newest stored value, not the one that was queued.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

// Drops the queue and decodes every parameter itself, so slewStep_ follows the new sample rate.
bool MidiTransformer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    return true;
}

int32_t MidiTransformer::process(const ProcessBlockArgs& args) {
    applyRequests();
    const int32_t result = VyMidiPart::process(args);
    if (smoothing_ && current_ != target_) {
        // current_ moves at most numFrames × slewStep_ per block and snaps to target_ once it is
        // within that step.
        const float most = static_cast<float>(std::max(0, args.numFrames)) * slewStep_;
        if (std::fabs(target_ - current_) <= most)
            current_ = target_;
        else
            current_ += target_ > current_ ? most : -most;
        // Off emits on the input kind and On on the output kind; Replace and Offset get -1 and
        // emit nothing from the block. Note kinds are never emitted here.
        const int32_t code = mode_ == Off ? input_ : mode_ == On ? output_ : -1;
        if (code >= 0 && code != NotePitch && code != NoteVelocity) emitValue(code);
    }
    return result;
}

void MidiTransformer::emitValue(int32_t code) {
    const float v = current_;
    if (code == NotePitch || code == NoteVelocity) {
        uint8_t event[midi::kNoteEventSize];
        if (output_ == NotePitch)
            midi::makeNoteOn(event, to7Bit(v), 80);
        else
            midi::makeNoteOn(event, 60, static_cast<int32_t>(126.0f * std::clamp(v, 0.0f, 1.0f) + 1.5f));
        // Emitted notes carry the trailing flag.
        event[midi::kTrailingAt] = 1;
        forwardMidiEvent(event);
    } else if (code == PitchBend) {
        // The internal bend form: two bytes taken from the last incoming 0x30 event, the value
        // mapped to -1..1 at offset 4, and the stored second float at offset 8.
        uint8_t event[12] = {0x30, bendData_[0], bendData_[1], 0};
        midi::writeFloat(event, 4, 2.0f * v - 1.0f);
        midi::writeFloat(event, 8, bendSecond_);
        forwardMidiEvent(event);
    } else if (code == Aftertouch) {
        const uint8_t event[3] = {0xD0, static_cast<uint8_t>(to7Bit(v)), 0};
        forwardMidiEvent(event);
    } else {
        const uint8_t event[3] = {0xB0, static_cast<uint8_t>(code), static_cast<uint8_t>(to7Bit(v))};
        forwardMidiEvent(event);
    }
}

void MidiTransformer::recordMonitor(const uint8_t* m) {
    uint64_t packed = packMonitor(MonitorNone, 0, 0);
    switch (m[0] & 0xF0) {
    case 0x10: {
        const int32_t key = midi::addClamped(m[1], midi::readInt(m, midi::kSemitoneAt));
        // A velocity of 0 is shown as a note off; for the internal note event the key includes its
        // semitone offset.
        packed = m[2] > 0 ? packMonitor(MonitorNote, key, m[2]) : packMonitor(MonitorNoteOff, key, 0);
        break;
    }
    case 0x90: packed = m[2] > 0 ? packMonitor(MonitorNote, m[1], m[2]) : packMonitor(MonitorNoteOff, m[1], 0); break;
    case 0x80: packed = packMonitor(MonitorNoteOff, m[1], 0); break;
    case 0x30: {
        const double value = (static_cast<double>(midi::readFloat(m, 4)) + 1.0) / 2.0;
        // Maps the -1..1 float to about ±8191: 1 gives trunc(8191.5) = 8191, -1 gives -8191 and 0
        // gives 0.
        packed = packMonitor(MonitorBend, std::isfinite(value) ? clampedInt(std::trunc(16383.0 * value - 8191.5)) : 0, 0);
        break;
    }
    // The 14-bit raw bend, with the low data byte first, centred on 8192.
    case 0xE0: packed = packMonitor(MonitorBend, m[1] + 128 * m[2] - 8192, 0); break;
    case 0xB0: packed = packMonitor(MonitorController, m[1], m[2]); break;
    case 0xD0: packed = packMonitor(MonitorAftertouch, m[1], 0); break;
    default: break;
    }
    monitor_.store(packed, std::memory_order_relaxed);
}

void MidiTransformer::rewrite(const uint8_t* message, int32_t code, float own) {
    // Offset bends the event's own value by current_ around 0.5. For example, current_ 0.75 and
    // own 0.4 give 0.9, and current_ 0.5 leaves own unchanged.
    const float e = mode_ == Offset ? std::clamp(2.0f * current_ + own - 1.0f, 0.0f, 1.0f) : current_;
    lastOutput_.store(e, std::memory_order_relaxed);
    uint8_t event[midi::kNoteEventSize];
    const int32_t size = midi::eventSize(message[0]);
    std::memcpy(event, message, static_cast<size_t>(size));
    const uint8_t status = message[0] & 0xF0;
    if (code == NotePitch) {
        // Sets the semitone offset so that the receiver's key becomes to7Bit(e); key 60 with e =
        // 0.5 gets 64 − 60 = 4.
        midi::writeInt(event, midi::kSemitoneAt, to7Bit(e) - message[1]);
    } else if (code == PitchBend) {
        // Only the internal 0x30 bend is rewritten; a raw 0xE0 bend is forwarded unchanged.
        if (status == 0x30) midi::writeFloat(event, 4, 2.0f * e - 1.0f);
    } else if (code == Aftertouch) {
        event[1] = static_cast<uint8_t>(to7Bit(e));
    } else {
        event[2] = static_cast<uint8_t>(to7Bit(e));
    }
    forwardMidiEvent(event);
}

bool MidiTransformer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Decoding queued parameters first makes a change set before this event apply to it.
    applyRequests();
    recordMonitor(message);
    const uint8_t status = message[0] & 0xF0;
    // Which codes the event matches, and its own value.
    auto matches = [&](int32_t code) {
        switch (status) {
        case 0x10: return code == NotePitch || code == NoteVelocity;
        case 0x30:
        case 0xE0: return code == PitchBend;
        // A controller code matches control changes that carry that controller number.
        case 0xB0: return code == message[1];
        case 0xD0: return code == Aftertouch;
        default: return false;
        }
    };
    auto valueFor = [&](int32_t code) -> float {
        float f = 0.0f;
        switch (status) {
        case 0x10:
            f = code == NotePitch ? static_cast<float>(midi::addClamped(message[1], midi::readInt(message, midi::kSemitoneAt))) / 127.0f
                                  : static_cast<float>(message[2] - 1) / 126.0f;
            break;
        case 0x30: f = (midi::readFloat(message, 4) + 1.0f) / 2.0f; break;
        case 0xB0: f = message[2] / 127.0f; break;
        case 0xD0: f = message[1] / 127.0f; break;
        case 0xE0: {
            const int32_t g = message[1] + 128 * message[2] - 8192;
            // Above centre, 0..8064 spans 0.5..1 and anything higher clamps to 1; below centre,
            // g/16384 takes -8192 to 0. For example, g = 4032 gives 0.75.
            f = g > 8064 ? 1.0f : g > 0 ? 0.5f + g * 0.5f / 8064.0f : 0.5f + g / 16384.0f;
            break;
        }
        default: break;
        }
        // A non-finite bend float reads as 0.
        return std::isfinite(f) ? f : 0.0f;
    };
    if (status == 0x30) {
        // Keeps the last internal bend's extra bytes and second float for the bends that emitValue
        // builds.
        bendData_[0] = message[1];
        bendData_[1] = message[2];
        bendSecond_ = midi::readFloat(message, 8);
    }
    if (matches(input_)) {
        const float f = valueFor(input_);
        lastInput_.store(f, std::memory_order_relaxed);
        const float* p = points_;
        if (f < p[0] || f > p[6]) return true;  // outside the curve: dropped
        // With the default curve, f = 0.5 falls in segment 1: along = (0.5 − 0.3)/0.4 = 0.5, so y
        // = 0.3 + 0.4 × 0.5 = 0.5.
        const int32_t segment = f < p[2] ? 0 : f < p[4] ? 1 : 2;
        const float xa = p[2 * segment], ya = p[2 * segment + 1];
        const float xb = p[2 * segment + 2], yb = p[2 * segment + 3];
        // A segment with no width takes its start y.
        const float along = xb > xa ? (f - xa) / (xb - xa) : 0.0f;
        const float r = static_cast<float>(random.next());
        // The random term is random.next() × 32769 / 2^29 − 1, scaled by randomAmount_ (half the
        // Random parameter).
        const float y = ya + (yb - ya) * along + (r * 32769.0f / 536870912.0f - 1.0f) * randomAmount_;
        target_ = std::clamp(y, 0.0f, 1.0f);
        // Without smoothing the output follows the target at once; with smoothing, process moves
        // current_ toward it.
        if (!smoothing_) current_ = target_;
        // On swallows the incoming event and emits the output kind instead.
        if (mode_ == On) {
            emitValue(output_);
            return true;
        }
        if (mode_ == Off) {
            rewrite(message, input_, f);
            return true;
        }
    }
    // In Replace and Offset an input match only updates the target; events of the output kind are
    // rewritten from current_.
    if ((mode_ == Replace || mode_ == Offset) && matches(output_)) {
        rewrite(message, output_, valueFor(output_));
        return true;
    }
    // Events that match nothing pass through unchanged.
    forwardMidiEvent(message);
    return true;
}

const void* MidiTransformer::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size is allowed; the count then goes to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    // Id 14 returns the last input and output as two floats (8 bytes); id 15 returns the monitor
    // text with its terminating zero counted; any other id returns null with size 0.
    if (id == 14) {
        valuesOut_[0] = lastInput_.load(std::memory_order_relaxed);
        valuesOut_[1] = lastOutput_.load(std::memory_order_relaxed);
        n = 8;
        return valuesOut_;
    }
    if (id != 15) return nullptr;
    const uint64_t packed = monitor_.load(std::memory_order_relaxed);
    const auto kind = static_cast<uint32_t>(packed >> 56);
    const auto a = static_cast<int32_t>(static_cast<uint32_t>(packed));
    const auto b = static_cast<int32_t>((packed >> 32) & 0xFF);
    switch (kind) {
    case MonitorNote: std::snprintf(text_, sizeof(text_), "Note %d, vel = %d", a, b); break;
    case MonitorNoteOff: std::snprintf(text_, sizeof(text_), "Note Off %d", a); break;
    case MonitorBend: std::snprintf(text_, sizeof(text_), "Pitch Bend = %d", a); break;
    case MonitorController: std::snprintf(text_, sizeof(text_), "Controller %d = %d", a, b); break;
    case MonitorAftertouch: std::snprintf(text_, sizeof(text_), "Aftertouch = %d", a); break;
    default: text_[0] = 0; break;
    }
    n = static_cast<int32_t>(std::strlen(text_)) + 1;
    return text_;
}

zpDSP* createMidiTransformer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MidiTransformer>(parent, streamInfo);
}

} // namespace Rux::Vy
