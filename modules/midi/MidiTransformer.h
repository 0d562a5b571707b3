#pragma once
// A MIDI processor that maps one kind of event value (note pitch or velocity,
// pitch bend, aftertouch or a controller) through a four-point curve with an
// optional random offset and slew smoothing, and rewrites the event, emits
// another kind instead, or replaces or offsets events of another kind. It
// keeps the last event for a monitor text.

#include <atomic>
#include <cstdint>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class MidiTransformer : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 13;
    enum Code : int32_t { NotePitch = 200, NoteVelocity = 201, PitchBend = 202, Aftertouch = 203 };
    enum ConvertMode : int32_t { Off = 0, On = 1, Replace = 2, Offset = 3 };

    MidiTransformer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // 14: { last input value, last output value }; 15: the monitor text.
    const void* getData(int32_t id, int32_t* size) override;

    float currentValue() const { return current_; }

private:
    void applyParameter(int32_t index, float v);
    void applyRequests();
    void emitValue(int32_t code);
    void rewrite(const uint8_t* message, int32_t code, float own);
    void recordMonitor(const uint8_t* message);

    int32_t input_ = NoteVelocity;
    int32_t output_ = 1;
    int32_t mode_ = Off;
    bool smoothing_ = false;
    float randomAmount_ = 0.0f;
    float slewStep_ = 1.0f;
    float target_ = 0.0f;
    float current_ = 0.0f;
    float points_[8] = {0.0f, 0.0f, 0.3f, 0.3f, 0.7f, 0.7f, 1.0f, 1.0f};
    uint8_t bendData_[2] = {};
    float bendSecond_ = 0.0f;
    // Written on the audio thread, read by getData: the last input and output
    // values, and the monitor's event (status, data 1, data 2, the number shown).
    std::atomic<float> lastInput_{0.0f};
    std::atomic<float> lastOutput_{0.0f};
    std::atomic<uint64_t> monitor_{0};
    float valuesOut_[2] = {};
    char text_[64] = {};
    midi::ParameterRequests requests_;
};

zpDSP* createMidiTransformer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
