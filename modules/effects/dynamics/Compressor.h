#pragma once
// Linked stereo compressor: a detector of the louder channel (peak, mean
// square or opto feedback) with an optional low and high tilt, an envelope
// that jumps up and falls toward an adaptive floor, a 17-point static curve
// blended from five knee shapes and scaled by the ratio, looked up per
// sample in power octaves, attack and release smoothing of the gain and an
// output gain. The GUI reads the curve ("KNEE") and the deepest gain since
// its last read ("metr").

#include <atomic>
#include <cstdint>

#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

// Ratio 1:1 to 100:1 shown as 1 / (1 - 0.99 x); typed ratios map back.
class zpParameterTypeCompressorRatio : public zpParameterTypeFloat {
public:
    zpParameterTypeCompressorRatio(const char* format, bool wholeAtTop)
        : zpParameterTypeFloat(format, nullptr, 1.0f, 100.0f), wholeAtTop_(wholeAtTop) {}
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;

private:
    bool wholeAtTop_;
};

class Compressor : public EffectModule {
public:
    static constexpr int32_t kCurvePoints = 17;
    static constexpr int32_t kGainPoints = 32;

    Compressor(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    // The static gain (linear) for a detector level (e x scale).
    float gainForLevel(float level) const;
    float detectorScale() const { return detectorScale_.load(std::memory_order_relaxed); }
    float currentGain() const { return gain_; }

private:
    void buildCurve();
    void applyDetectorScale();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<bool> opto_{false};
    std::atomic<bool> tilt_{false};
    std::atomic<float> curve_[kCurvePoints] = {};
    std::atomic<float> gainTable_[kGainPoints] = {};
    std::atomic<float> lowCoeff_{0.0f}, highCoeff_{0.0f};
    std::atomic<float> lowTilt_{0.0f}, highTilt_{0.0f};
    std::atomic<float> detectorScale_{1.0f};
    std::atomic<float> meanSquareCoeff_{1.0f};
    std::atomic<float> punchCoeff_{0.0f};
    std::atomic<float> adaptAmount_{0.0f};
    std::atomic<float> adaptRateCoeff_{0.0f};
    std::atomic<float> attackCoeff_{1.0f};
    std::atomic<float> releaseCoeff_{0.0f};
    std::atomic<float> outputTarget_{1.0f};
    // Lowered by process, reset by the meter read.
    std::atomic<float> meterMinimum_{1.0f};

    // Audio side.
    float tiltState_[4] = {};  // low L, low R, high L, high R
    float meanSquare_ = 0.0f;
    float envelope_ = 0.0f;
    float adaptFloor_ = 0.0f;
    float gain_ = 1.0f;
    float output_ = 1.0f;

    // Control side.
    float meterValue_ = 1.0f;
    float curveAnswer_[kCurvePoints] = {};
};

zpDSP* createCompressor(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
