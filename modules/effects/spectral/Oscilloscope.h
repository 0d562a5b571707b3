#pragma once
// An analysis tap: records the sum of its two input channels into a 250 ms
// ring and, on request from the GUI side (setData id 0 with a 16-byte
// request), renders the 20 ms before the latest upward zero crossing as
// min/max column pairs scaled to 16-bit integers. Writes no audio.

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

// The display request: n columns and room for n (min, max) pairs.
struct OscilloscopeRequest {
    int32_t columns;
    int16_t* data;
};
static_assert(sizeof(OscilloscopeRequest) == 16);

class Oscilloscope : public EffectModule {
public:
    static constexpr int32_t kMaxColumns = 999;

    Oscilloscope(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

private:
    void render(const OscilloscopeRequest& request);

    // Written by process, read by a render on the GUI thread (a render may
    // mix samples of two blocks).
    std::unique_ptr<std::atomic<float>[]> ring_;
    int32_t ringLength_ = 0;
    int32_t writeIndex_ = 0;
    float previous_ = 0.0f;
    std::atomic<float> trigger_{0.0f};
    std::atomic<float> renderRate_{44100.0f};
    float columns_[kMaxColumns][2] = {};
};

zpDSP* createOscilloscope(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
