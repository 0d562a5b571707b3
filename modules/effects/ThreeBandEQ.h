#pragma once
// A light stereo three-band equaliser: a low shelf and a high shelf built
// from one-pole filters, a mid peak from a two-integrator resonator with its
// own Q, and an output gain; each band reaches about +-15 dB. The derived
// filter values follow the rows, which glide with the family's smoothing
// step in turn: falling gains first (faster), then the frequencies and the
// Q, then rising gains; a mid boost swept across the input on the way is
// held to what its ends give where it passes. Data 9 is the
// display curve's point count (1..512), 10 the stylised curve in dB, 11 six
// marker positions.

#include <atomic>
#include <cstdint>

#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

// The mid band's Q: shown as 1 / (2 - 1.9 x) (0.50 .. 10.00).
class zpParameterTypeQ : public zpParameterTypeFloat {
public:
    using zpParameterTypeFloat::zpParameterTypeFloat;
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
};

class ThreeBandEQ : public EffectModule {
public:
    static constexpr int32_t kMaxCurvePoints = 512;
    // Filter values in target order.
    enum Value { kL, aL, vM, aM, rM, kH, aH, gOut, kValues };

    ThreeBandEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    float target(Value v) const { return values_[v].getTarget(); }
    float current(Value v) const { return values_[v].current; }
    // Channel c's mid states s1, s2, x1 (for tests).
    float midState(int c, int k) const { return k == 0 ? ch_[c].s1 : k == 1 ? ch_[c].s2 : ch_[c].x1; }

private:
    struct Channel {
        float s1 = 0.0f, s2 = 0.0f, x1 = 0.0f, y1 = 0.0f, low = 0.0f, high = 0.0f;
    };

    void design(const float* x, float* v) const;
    bool orderMoves(int32_t frames);
    float midShareOnTheWay(float x3, float x4) const;
    void processPiece(const float* const* in, float* const* out, int32_t frames);
    const float* curve(int32_t* size);

    SmoothedValue values_[kValues];
    // The rows x0 .. x7 as they glide.
    SmoothedValue rows_[8];
    std::atomic<bool> changed_{false};
    // The mid frequency row's move: where it started and where it goes.
    float midFrom_ = 0.5f;
    float midTo_ = 0.5f;
    int32_t waited_ = 0;  // frames a move has been held back for the others
    int32_t maxWaitFrames_ = 4800;
    Channel ch_[2];
    std::atomic<int32_t> curvePoints_{kMaxCurvePoints};
    int32_t answer_ = 0;
    float curve_[kMaxCurvePoints] = {};
    int32_t markers_[6] = {};
};

zpDSP* createThreeBandEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
