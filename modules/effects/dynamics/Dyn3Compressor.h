#pragma once
// Linked stereo feed-forward compressor in the base-2 logarithmic domain:
// a peak envelope of both channels converted to log2 units through a table,
// a three-segment quadratic gain computer with a soft knee, a make-up gain
// and one gain for both channels. The gain computer's coefficients glide to
// new settings every eighth sample. Meters: the held reduction ("rmtl",
// "rmtr") and the output peaks ("omtl", "omtr").

#include <atomic>
#include <cstdint>

#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

// Output row: shows the make-up gain in dB that the normalised value gives
// (0 to 21.1 dB).
class zpParameterTypeDyn3Output : public zpParameterTypeFloat {
public:
    zpParameterTypeDyn3Output() : zpParameterTypeFloat("%.1f", "dB", 0.0f, 21.1f) {}
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
};

class Dyn3Compressor : public EffectModule {
public:
    static constexpr int32_t kLogTableSize = 4097;

    Dyn3Compressor(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    // The make-up gain (log2 units) of a normalised Output value.
    static float makeUpFor(float v);

private:
    // Targets of the gain computer: lo, W and the coefficients a, b, c of
    // the segments below, in and above the knee.
    enum { kLo, kWidth, kBelowA, kBelowB, kBelowC, kKneeA, kKneeB, kKneeC, kAboveA, kAboveB, kAboveC, kMakeUp, kGlided };

    void computeGainComputer();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    float log2Table_[kLogTableSize];

    // Written by setParameter, read by process.
    std::atomic<float> threshold_{0.0f};
    std::atomic<float> knee_{0.0f};
    std::atomic<float> ratio_{1.0f};
    std::atomic<float> target_[kGlided] = {};
    std::atomic<float> attackCoeff_{1.0f};
    std::atomic<float> releaseCoeff_{1.0f};
    // Meter holds: process lowers or raises them, the reads relax them.
    std::atomic<float> hold_{1.0f};
    std::atomic<float> peak_[2] = {};

    // Audio side.
    float current_[kGlided] = {};
    float envelope_ = 0.1f;
    int32_t glideCounter_ = 1;
    float glideCoeff_ = 265.0f / 44100.0f;

    // Control side.
    float lastReduction_ = 0.0f;
    float answer_ = 0.0f;
};

zpDSP* createDyn3Compressor(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
