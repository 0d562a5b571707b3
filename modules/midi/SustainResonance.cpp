/*
 * Remembers each held key's note-on time, velocity, transpose, fine word and gain, counting time
 * in samples through counter_. While the pedal is up, note-ons are recorded but not forwarded;
 * note-offs are never forwarded. Pressing the pedal replays each held key as a note-on whose
 * velocity and gain have fallen with the time since its note-on, and lifting it sends CC 123.
 * Parameter changes are marked and applied at the next event or block.
 */
#include "modules/midi/SustainResonance.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp timeType(nullptr, "", 0.001f, 1.0f);

const ParameterInfo kSustainResonanceTable[SustainResonance::kParameterCount] = {
    {0, "TimeToLevel", 0, 0.5f, "Time To Level", &timeType, "", 0, nullptr},
    {1, "TimeToVelocity", 0, 0.5f, "Time To Velocity", &timeType, "", 0, nullptr},
    {2, "TimeKeytrack", 0, 0.5f, "Time Keytrack", &zpTypes::percent, "", 0, nullptr},
    {3, "SlowDelay", 0, 0.5f, "Slow Delay", &zpTypes::percent, "", 0, nullptr},
    {4, "SlowDecay", 0, 0.5f, "Slow Decay", &zpTypes::percent, "", 0, nullptr},
};

} // namespace

SustainResonance::SustainResonance(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    setParameterTable(kSustainResonanceTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kSustainResonanceTable[i].defaultValue);
}

void SustainResonance::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void SustainResonance::applyParameter(int32_t index, float x) {
    switch (index) {
    // Both rates are negative. Time To Level runs from about -0.0011 at 0 to about -11.5 at 1, and
    // Time To Velocity from about -0.01 to about -100.
    case 0: levelRate_ = -std::exp(9.22f * x - 6.78f); break;
    case 1: velocityRate_ = -std::exp(9.22f * x - 4.61f); break;
    // At 1, exp(12 * 0.05775) = 2, so a key an octave up ages twice as fast.
    case 2: keytrack_ = 0.05775f * x; break;
    case 3: slowDelay_ = 10.0f * x * x; break;
    case 4: slowFactor_ = x * x; break;
    default: break;
    }
}

void SustainResonance::applyRequests() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

bool SustainResonance::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    held_.clear();
    pedal_ = false;
    counter_ = 0;
    const float rate = streamInfo_ ? streamInfo_->getSampleRate() : 44100.0f;
    inverseRate_ = rate > 0.0f ? 1.0f / rate : 1.0f / 44100.0f;
    return true;
}

int32_t SustainResonance::process(const ProcessBlockArgs& args) {
    applyRequests();
    // The sample clock may wrap, but unsigned subtraction in pedalDown still gives the elapsed
    // count.
    counter_ += static_cast<uint32_t>(std::max(0, args.numFrames));
    return VyMidiPart::process(args);
}

// With every parameter at 0.5, velocity falls by one per second at key 60. A velocity-100 key held
// 30 s replays at 70. Its scaled time is (30 - 2.5) * 0.25 + 2.5 = 9.375, so the gain is about
// exp(-0.114 * 9.375) = 0.34 of the stored gain. Velocity uses the time before the slow stretch,
// and keys at velocity 0 are skipped.
void SustainResonance::pedalDown() {
    for (int32_t i = 0; i < held_.count; ++i) {
        const int32_t k = held_.keys[i];
        if (k > 127) continue;
        const KeyRecord& r = keys_[k];
        const float t = static_cast<float>(counter_ - r.time) * inverseRate_;
        float g = t * std::exp(static_cast<float>(k - 60) * keytrack_);
        const double v = std::trunc(static_cast<double>(velocityRate_) * g + r.velocity);
        if (!(v > 0.0)) continue;
        const int32_t velocity = static_cast<int32_t>(std::min(v, 127.0));
        if (g > slowDelay_) g = (g - slowDelay_) * slowFactor_ + slowDelay_;
        const float level = std::exp(levelRate_ * g) * r.level;
        uint8_t event[midi::kNoteEventSize];
        midi::makeNoteOn(event, k, velocity);
        midi::writeInt(event, midi::kSemitoneAt, r.transpose);
        std::memcpy(event + midi::kFineAt, r.word, 4);
        midi::writeFloat(event, midi::kGainAt, level);
        forwardMidiEvent(event);
    }
}

bool SustainResonance::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyRequests();
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0x10 || kind == 0x60) {
        const int32_t k = message[1];
        // Keys above 127 are not recorded.
        if (k <= 127) {
            held_.addNote(k);
            KeyRecord& r = keys_[k];
            r.time = counter_;
            r.velocity = message[2];
            r.transpose = midi::readInt(message, midi::kSemitoneAt);
            std::memcpy(r.word, message + midi::kFineAt, 4);
            r.level = midi::readFloat(message, midi::kGainAt);
        }
        if (pedal_) forwardMidiEvent(message);
        return true;
    }
    // Note-offs only drop the key and are consumed.
    if (kind == 0x80 || kind == 0x90) {
        held_.removeNote(message[1]);
        return true;
    }
    if (kind == 0xB0 && message[1] == 64) {
        const bool down = message[2] > 63;
        // Only a real change of pedal state acts, so repeated pedal-down events do not replay the
        // keys again.
        if (down != pedal_) {
            pedal_ = down;
            if (down) {
                pedalDown();
            } else {
                const uint8_t allOff[3] = {0xB0, 123, 0};
                forwardMidiEvent(allOff);
            }
        }
    } else if (kind == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        held_.clear();
    }
    forwardMidiEvent(message);
    return true;
}

zpDSP* createSustainResonance(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SustainResonance>(parent, streamInfo);
}

} // namespace Rux::Vy
