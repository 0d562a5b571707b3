#pragma once
// A tempo-synchronous beat slicer: the input is recorded into a 4-second
// stereo history and at every step of a note grid locked to the bars (and
// shifted by the host's groove) one of two slice players starts: normally
// the live input itself, or by chance (or while a "Now" switch is held) a
// repeat of the last step, an earlier step out of order, a gated and
// auto-panned step, a scratch, an octave-shifted step or a frozen,
// pitch-swept grain loop. Per-step weights (data id 18) scale every chance.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/synths/voice/GrooveOffset.h"

namespace Rux::Vy {

class BeatCutter : public EffectModule {
public:
    static constexpr int32_t kWeightsId = 18;
    static constexpr int32_t kPlayedStepId = 20;

    BeatCutter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    void idle() override;

    // Audio side, for tests: the song positions (after the bar grid) at which
    // the last steps began, newest first, and how many there were.
    static constexpr int32_t kStepLog = 64;
    const double* stepLog() const { return stepLog_; }
    int32_t stepCount() const { return stepCount_; }

private:
    struct Player {
        int32_t remaining = 0;
        int32_t grain = 0;
        int32_t countdown = 0;
        float factor = 1.0f;
        float fade = 0.0f;
        bool active = false;
        float left = 1.0f;
        float right = 1.0f;
        int32_t loopStart = 0;
        int32_t index = 0;
        float fraction = 0.0f;
        float speed = 1.0f;
        float slope = 0.0f;
        float pitch = 1.0f;
        float dc[2] = {};
    };
    void decideStep(double position, int32_t writePosition);
    void startPlayer(Player& p, float length, int32_t offset, int32_t kind, float pan, int32_t writePosition);
    void renderPlayers(float* outL, float* outR, int32_t offset, int32_t frames);
    void renderPlayer(Player& p, float* outL, float* outR, int32_t offset, int32_t frames);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex);
    int32_t stepsPerCycle() const;

    // Control side.
    std::atomic<int32_t> speedIndex_{1};
    std::atomic<float> repeat_{0.0f};
    std::atomic<float> reorder_{0.0f};
    std::atomic<float> gate_{0.0f};
    std::atomic<float> scratch_{0.0f};
    std::atomic<float> freeze_{0.0f};
    std::atomic<bool> repeatNow_{false};
    std::atomic<bool> reorderNow_{false};
    std::atomic<bool> gateNow_{false};
    std::atomic<bool> scratchNow_{false};
    std::atomic<bool> freezeNow_{false};
    std::atomic<float> gateTime_{0.33f};
    std::atomic<float> autoPan_{0.125f};
    std::atomic<int32_t> scratchType_{6};
    std::atomic<float> grainLength_{1543.0f};
    std::atomic<float> randomRate_{0.0f};
    std::atomic<float> sweep_{0.0f};
    std::atomic<float> randomSweep_{0.0f};
    std::atomic<uint8_t> weights_[16] = {};
    std::atomic<float> grooveMirror_[GrooveOffset::kOffsetCount + 1] = {};
    std::atomic<int32_t> grooveSteps_{16};
    std::atomic<bool> restart_{true};
    std::atomic<int32_t> playedStep_{0};
    GrooveOffset groove_;
    uint8_t weightCopy_[16] = {};
    int32_t publishedStep_ = 0;

    // Audio side.
    FloatBuffer buffer_;
    int32_t length_ = 0;  // L
    int32_t write_ = 0;
    int32_t history_[8] = {};
    int32_t historyIndex_ = 0;
    int32_t recorded_ = 0;
    int32_t repeatCounter_ = 0;
    float pan_ = 0.5f;
    int32_t activePlayer_ = 0;
    int32_t currentStep_ = 0;
    double nextStep_ = 0.0;
    int32_t millisecond_ = 44;
    Player players_[2];
    double stepLog_[kStepLog] = {};
    int32_t stepCount_ = 0;
};

zpDSP* createBeatCutter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
