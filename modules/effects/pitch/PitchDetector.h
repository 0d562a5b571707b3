#pragma once
// Passes its stereo input unchanged and estimates, once per block, the period
// of the mono sum: a DC blocker, a four-times decimation with a low-pass and
// an AMDF search whose window follows the last period. The GUI reads the
// nearest note with its cents and frequency ("gTxt") and a tuning meter that
// maps 100..600 Hz onto 0..1 ("tune").

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/pitch/AmdfSearch.h"

namespace Rux::Vy {

inline constexpr int32_t kDataNoteText = rux::fourCC("gTxt");
inline constexpr int32_t kDataTuning = rux::fourCC("tune");

// The detector's analysis: decimated ring, filters, window and last period.
class PeriodFinder {
public:
    virtual ~PeriodFinder() = default;

    void prepare(float rate, bool allocate);
    // One input sample; a pending range change is applied first.
    void push(float x);
    // The period in decimated samples (refined), -1 when none.
    float findPeriod(float W, int32_t P);
    // Range to apply at the next sample (any thread).
    void requestRange(int32_t index) {
        rangeIndex_.store(index, std::memory_order_relaxed);
        rangeChanged_.store(true, std::memory_order_release);
    }

    float rate = 44100.0f;
    float maxLag = 0.0f, minLag = 0.0f;
    float upper = 0.0f, lower = 0.0f;
    int32_t lastPeriod = -1;

private:
    void applyRange();

    AmdfSearch search_;
    std::vector<float> ring_;
    int32_t writeIndex_ = 0;
    float s1_ = 0.0f, s2_ = 0.0f, l1_ = 0.0f, l2_ = 0.0f;
    float accumulator_[4] = {};
    int32_t counter_ = 0;
    float kHP_ = 0.0f, kLP_ = 0.0f;
    std::atomic<int32_t> rangeIndex_{2};
    std::atomic<bool> rangeChanged_{false};
};

class PitchDetector : public EffectModule {
public:
    PitchDetector(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    float detectedPeriod() const { return period_.load(std::memory_order_relaxed); }

private:
    PeriodFinder finder_;
    std::atomic<float> period_{-1.0f};
    std::atomic<float> rate_{44100.0f};
    char text_[64] = {};
    float tuning_ = 0.5f;
};

// "A4 +0.0 (440.000 Hz)" for a period of rate / 440 samples; "--" when the
// period is negative. The cents carry their own sign.
void formatNoteText(char* text, size_t size, float rate, float period);

zpDSP* createPitchDetector(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
