#pragma once
// The level, pan, output-bus and four-send stage that a part (or a filter
// group) runs on its rendered channels, and the two mixing primitives.
//
// Parameters (setParameter index): 0 level (a linear gain), 1 pan, 2 output
// bus ("Patch", "Out 1" .. "Out 32"), 3..14 Send 1..4 On, Pre and Level,
// 15 sends enabled, 16 output on, 17 and 18 two further gain factors.
//
// Threads: setParameter (and updateGains) may run on any thread; they write
// only the settings and target gains, which the audio thread reads in
// process and ramps towards. Current gains belong to the audio thread.

#include <atomic>
#include <cstdint>

namespace Rux::Vy {

class VyStreamManager;

// out[i] += in[i] * gain for i < n.
inline void mixAdd(float* out, const float* in, int n, float gain) {
    for (int i = 0; i < n; ++i) out[i] += in[i] * gain;
}

// out[i] += in[i] * (gain + i * step): the gain moves by step after each frame.
inline void mixAddRamped(float* out, const float* in, int n, float gain, float step) {
    for (int i = 0; i < n; ++i) out[i] += in[i] * (gain + static_cast<float>(i) * step);
}

class VySendAndOutput {
public:
    static constexpr int kNumSends = 4;
    static constexpr int kNumParameters = 19;
    static constexpr float kSnap = 1e-4f;

    // Defaults: sends enabled, output on, level 1, pan centre, bus "Patch";
    // the gains are computed and the current gains start at their targets.
    VySendAndOutput();
    virtual ~VySendAndOutput();
    VySendAndOutput(const VySendAndOutput&) = delete;
    VySendAndOutput& operator=(const VySendAndOutput&) = delete;

    void setParameter(int index, float normalised);
    // Output targets from level, pan, bus and the gain factors; post-fader
    // send targets follow the level.
    void updateGains();
    // Mixes numChannels (0..8) channels over [offset, offset + numFrames) into
    // the send buses and the output bus, ramping changed gains over the block.
    void process(float** channels, int numFrames, int offset, int numChannels);
    // Recomputes every target (after the owner changed signal or
    // busOneException, too) and lets every current gain take it at once;
    // call while not processing.
    void jumpToTargets();

    // Owner's set-up.
    VyStreamManager* streamManager = nullptr;
    // Set to 1 whenever the stage writes output; without it bus 0 is not written.
    uint8_t* signal = nullptr;

    std::atomic<uint8_t> sendsEnabled{1};
    std::atomic<uint8_t> outputOn{1};
    uint8_t busOneException = 0;
    std::atomic<uint8_t> sendOn[kNumSends] = {};
    std::atomic<uint8_t> sendPre[kNumSends] = {};
    std::atomic<float> sendLevel[kNumSends] = {};
    // 0 "Patch" (the scratch table), n = 1..32 stream n - 1; -1: the owner fixes
    // the bus and parameter 2 is ignored.
    std::atomic<int32_t> outputBus{0};
    std::atomic<float> level{1.0f};
    std::atomic<float> pan{0.5f};
    std::atomic<float> scaleA{1.0f};
    std::atomic<float> scaleB{1.0f};
    // Per-frame ramp step factor (the reciprocal of the ramp length in frames).
    // 0, or a factor that would pass the target within one block, completes a
    // change within the block.
    float rampFactor = 0.0f;

    // Target gains (any thread) and current gains (audio thread).
    std::atomic<float> targetLeft{0.0f};
    std::atomic<float> targetCentre{0.0f};
    std::atomic<float> targetRight{0.0f};
    std::atomic<float> targetSend[kNumSends] = {};
    float currentLeft = 0.0f;
    float currentCentre = 0.0f;
    float currentRight = 0.0f;
    float currentSend[kNumSends] = {};

private:
    void updateSend(int index);
    void latchGains();
    float rampStep(float target, float current, int numFrames) const;

    // Set by a bus change: the audio thread lets the output gains jump.
    std::atomic<bool> jumpOutputGains_{false};
};

} // namespace Rux::Vy
