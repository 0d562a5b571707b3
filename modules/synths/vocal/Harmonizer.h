#pragma once
// Passes its stereo input through at an adjustable level and, for every
// note it receives, adds a voice that replays the live input at a new pitch.
// The input's pitch is measured continuously (on a decimated copy); each
// voice restarts short grains of the recorded input at the period of its
// note, so the note sets the pitch while the grains keep the input's
// spectral envelope (moved by the Formant controls). Note 60 replays the
// measured pitch.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/VyVoice.h"
#include "engine/analysis/PitchAnalysis.h"
#include "engine/dsp/Filters.h"
#include "framework/zpDSP.h"

namespace Rux::Vy {

struct HarmonizerVoice : VyVoice {
    float pitchRatio;
    float crossfade;
    int32_t headA;
    float fractionA;
    int32_t headB;
    float fractionB;
    int32_t savedStart;
    float savedFraction;
    float gain, targetGain, smoothing;
    float filterLeft, filterRight;
};

class Harmonizer : public zpDSP, public VyVoiceUser {
public:
    static constexpr int32_t kParameters = 6;
    static constexpr int32_t kWindow = 85;
    static constexpr int32_t kMinimumInterval = 43;

    Harmonizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Harmonizer() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void stopVoice(VyVoice* voice, int* report) override;

    int32_t decimation() const { return decimation_; }
    // The measured period in input frames.
    float period() const { return period_; }

private:
    bool renderVoice(HarmonizerVoice& v, float* left, float* right, int32_t frames);
    void analyse(float filtered);

    std::atomic<float> thruTarget_{0.0f};
    float thruCurrent_ = 0.0f;
    float thruSmoothing_ = 32.0f / 44100.0f;
    std::atomic<float> formantShift_{0.0f};
    std::atomic<float> keyFormant_{1.0f};
    float bendRatio_ = 1.0f;
    std::atomic<float> testIncrement_{0.0f};
    float testPhase_ = 0.0f;

    float sampleRate_ = 44100.0f;
    std::vector<float> ring_;  // interleaved frames, newest at the write position, two guard floats
    int32_t ringLength_ = 2;
    int32_t ringWrite_ = 0;
    std::vector<float> analysis_;  // 2 L values
    int32_t analysisLength_ = 1;
    int32_t analysisWrite_ = 0;
    int32_t decimation_ = 1;
    int32_t decimationCountdown_ = 1;
    int32_t analysisCountdown_ = 1;
    ParallelAllpassFilter antiAlias_;
    AutocorrelationPeriodEstimator estimator_;
    float period_ = 24.5f;
};

zpDSP* createHarmonizer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
