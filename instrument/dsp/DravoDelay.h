#pragma once
// The product's stereo echo. Both channels go into one interleaved stereo line
// of 12 seconds; the echoes pass a high cut and a low cut, are fed back and
// change sides with every repeat. In ping-pong mode the line is fed in mono and
// a long and a short tap play on the two sides. Every change of time,
// feedback, mix or mode is crossfaded.

#include <array>
#include <atomic>
#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"

class zpStreamInfo;

namespace rux {
class Node;
}

namespace Rux::Vy {

class DravoDelay : public VyEffect {
public:
    static constexpr int32_t kNumParameters = 7;

    enum Parameter : int32_t {
        Mode = 0,  // ping-pong on/off
        Sync,
        Time,
        Feedback,
        LowCut,
        HighCut,
        Mix,
    };

    // Data id that clears the line at the next block.
    static constexpr int32_t kClearDataId = 8;

    // Synced Time: the note-value list and its lengths in beats (the echo
    // interval is half the length).
    static constexpr int32_t kNumSyncedSteps = 20;
    static const float kSyncedLengthBeats[kNumSyncedSteps];

    DravoDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    int32_t process(const ProcessBlockArgs& args) override;

    // The static table that every instance starts from.
    static const ParameterInfo* defaultParameterTable();

    // Distances in force, in floats of the interleaved line.
    int32_t longDistance() const { return currentLong_; }
    int32_t shortDistance() const { return currentShort_; }
    int32_t lineLength() const { return lineLength_; }

private:
    void applyParameter(int32_t index, float v);
    void applyTime();
    // Everything of a prepare except sizing the line, so that the audio
    // thread can run it without allocating.
    void resetState();
    int32_t tailRestart() const;
    // Latches the new distances and mode and starts a crossfade to them.
    void startCrossfade();
    // The crossfade's ramps, aimed from the values now at the targets now
    // (at its start and after a change while it runs).
    void aimRamps();
    // Puts everything the crossfade led to into force.
    void finishCrossfade();
    // n frames in the mode in force (a crossfade while one runs).
    void runSection(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    template <bool OldPingPong, bool NewPingPong, bool Crossfade>
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t n);

    // This instance's copy of the parameter table (the Time row changes its
    // type with Sync).
    std::array<ParameterInfo, kNumParameters> table_{};

    FloatBuffer line_;
    int32_t lineLength_ = 0;
    // Something was written to the line since it was last cleared (audio
    // thread and prepare, which never run at once).
    bool lineDirty_ = false;
    int32_t writeIndex_ = 0;
    int32_t newLong_ = 0;
    int32_t newShort_ = 0;
    int32_t seenCounter_ = 0;
    int32_t latchedLong_ = 0;
    int32_t latchedShort_ = 0;
    std::atomic<int32_t> changeCounter_{0};
    int32_t currentLong_ = 0;
    int32_t currentShort_ = 0;

    float wetTarget_ = 0.0f;
    float dryTarget_ = 1.0f;
    float feedbackLeftTarget_ = 0.0f;
    float feedbackRightTarget_ = 0.0f;
    float crossfeedTarget_ = 0.5f;
    float wet_ = 0.0f;
    float dry_ = 1.0f;
    float feedbackLeft_ = 0.0f;
    float feedbackRight_ = 0.0f;
    float crossfeed_ = 0.5f;

    // A crossfade runs frame by frame, however the blocks fall: its position
    // grows by the step each frame, for its whole length in frames, and its
    // ramps move the values by their increments each frame.
    float crossfadePosition_ = 0.0f;
    int32_t crossfadeLeft_ = 0;  // frames to go; 0: none runs
    int32_t rampsCounter_ = 0;   // the change counter the ramps were aimed at
    float wetInc_ = 0.0f;
    float dryInc_ = 0.0f;
    float feedbackLeftInc_ = 0.0f;
    float feedbackRightInc_ = 0.0f;
    float crossfeedInc_ = 0.0f;
    // Rises towards 1 each frame after a reset.
    float inputGain_ = 0.0f;

    float lowCutLeft_ = 0.0f;
    float lowCutRight_ = 0.0f;
    float lowCutCoefficient_ = 0.0f;
    float highCutLeft_ = 0.0f;
    float highCutRight_ = 0.0f;
    float highCutCoefficient_ = 1.0f;

    bool synced_ = true;
    bool pingPong_ = true;
    // The mode in force with the current distances, and the mode latched
    // with the new ones at the start of a crossfade.
    bool activePingPong_ = true;
    bool latchedPingPong_ = true;

    // 1/32 s, or one block of the stream's length when that is longer.
    float crossfadeStep_ = 32.0f / 44100.0f;
    int32_t crossfadeFrames_ = 1379;

    std::atomic<bool> resetRequest_{true};
    std::atomic<bool> clearRequest_{false};
};

// Module registry create function: a new delay, child of the parent when the
// parent is a DSP parent.
zpDSP* createDravoDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
