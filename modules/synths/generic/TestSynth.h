#pragma once
// A minimal polyphonic tone generator that exercises the engine's voice, MIDI
// and data paths: one cubic-shaped oscillator per note with a per-sample
// decay after release. Every rendered block increments a counter that the
// module publishes to its observer as data id 'nRen'. Registered as
// "TestSynth".

#include <atomic>
#include <cstdint>

#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"

namespace Rux::Vy {

inline constexpr int32_t kDataRenderCount = rux::fourCC("nRen");

struct TestSynthVoice : VyVoice {
    float phase;      // -1..1
    float increment;  // phase units per sample
    float amplitude;
    float decay;
};

class TestSynth : public zpDSP, public VyVoiceUser {
public:
    TestSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~TestSynth() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void stopVoice(VyVoice* voice, int* report) override;

    int32_t renderCount() const { return renderCount_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> level_{1.0f};
    std::atomic<int32_t> renderCount_{0};
    int32_t published_ = 0;  // the value getData answers
    float sampleRate_ = 44100.0f;
};

// The module registry's create function of "TestSynth".
zpDSP* createTestSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
