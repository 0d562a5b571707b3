#pragma once
// The effect that ends a rise. While the rise runs it passes the synth's
// signal through untouched; when the rise ends (a note-on from the synth) it
// records the signal that keeps arriving and plays that recording back at a
// falling speed, through a closing low-pass and a falling gain, until it is
// silent. A note-off (sent by the synth at every rise start) returns it to
// pass-through. It runs in place on the synth's outputs.

#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"

class zpStreamInfo;

namespace rux {
class Node;
}

namespace Rux::Vy {

class Drop : public VyEffect {
public:
    static constexpr int32_t kNumParameters = 3;

    enum Parameter : int32_t {
        VolumeDropSpeed = 0,  // "Volume Decay"
        FilterDropSpeed,      // "Filter Decay"
        PitchDropSpeed,       // "Pitch Decay"
    };

    enum State : int32_t {
        Pass = 0,
        Dropping = 1,
        Silent = 2,
    };

    // getData id answering one byte: 1 while silent, else 0.
    static constexpr int32_t kSilentDataId = 4;

    // Seconds of recording the drop can play back.
    static constexpr float kRecordingSeconds = 20.0f;

    Drop(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Drop() override;
    Drop(const Drop&) = delete;
    Drop& operator=(const Drop&) = delete;

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    const void* getData(int32_t id, int32_t* size) override;
    // In place on outputs 0 and 1 from the offset; answers the state.
    int32_t process(const ProcessBlockArgs& args) override;

    static const ParameterInfo* defaultParameterTable();

    State state() const { return static_cast<State>(state_); }
    int32_t recordingLength() const { return length_; }
    // The recording of channel 0 or 1 (recordingLength() frames), or null.
    const float* recordingChannel(int channel) const { return channel == 0 || channel == 1 ? recording_[channel] : nullptr; }
    int32_t writeIndex() const { return writeIndex_; }
    float gain() const { return gain_; }
    float gainFactor() const { return gainFactor_; }
    float coefficientFactor() const { return coefficientFactor_; }
    float speedFactor() const { return speedFactor_; }

private:
    void applyParameter(int32_t index, float v);
    // Back to the start of a recording: what a note-off and a prepare share.
    void rewind(double readPosition);

    float* recording_[2] = {nullptr, nullptr};
    int32_t length_ = 0;
    // The frames a drop wrote since the recording was last cleared: the
    // rest of it is still zero.
    int32_t recorded_ = 0;
    float rate_ = 44100.0f;

    float gainFactor_ = 1.0f;
    float coefficientFactor_ = 1.0f;
    float speedFactor_ = 1.0f;

    float gain_ = 1.0f;
    float speed_ = 1.0f;
    float coefficient_ = 1.0f;

    int32_t writeIndex_ = 0;
    double readPosition_ = 0.0;

    float lowPass_[2] = {0.0f, 0.0f};

    uint8_t silentAnswer_ = 0;

    int32_t previousState_ = Pass;
    int32_t state_ = Pass;

    float lastSample_[2] = {0.0f, 0.0f};
};

// Module registry create function for the type "Drop" (an audio effect): a
// new drop, child of the parent when the parent is a DSP parent.
zpDSP* createDrop(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
