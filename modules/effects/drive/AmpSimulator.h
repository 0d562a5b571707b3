#pragma once
// Guitar amplifier and cabinet simulator: three cubic saturation stages with
// drive-dependent gain and bias (the first two at twice the sample rate), a
// top-boost band, a bass/mid/treble tone stack and an optional feedback path
// tuned to 220 Hz, then a cabinet (a resonant mid filter with two comb taps,
// a high cut and a low cut) chosen from eleven models that set the twelve
// internal rows. Mono sums both inputs into one chain for both outputs;
// Stereo runs a chain per channel.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class AmpSimulator : public EffectModule {
public:
    static constexpr int32_t kCabinetRows = 12;
    static constexpr int32_t kFirstCabinetRow = 12;

    AmpSimulator(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    int32_t combDelay(int which) const { return (which == 0 ? comb1_ : comb2_).load(std::memory_order_relaxed); }

private:
    struct Svf {
        float band = 0.0f, low = 0.0f;
        // Returns the high-pass output.
        float step(float x, float q, float f) {
            const float h = x - q * band - low;
            band += f * h;
            low += f * band;
            return h;
        }
    };
    struct Chain {
        float s1 = -0.97014f, s2 = -0.48958f, s3 = 0.0f;
        float previousU = 0.0f, previousV = 0.0f, previousW = 0.0f;
        float l1 = 0.0f, l2 = 0.0f;
        Svf top, mid, treble, cabinet, highCut, lowCut;
        float bass = 0.0f;
        float previousP = 0.0f;
        int32_t combPosition = 0;
    };
    enum { kDrive, kBoost, kStage3Gain, kCubic, kOutput, kBassTerm, kMidTerm, kRamped };

    // The values the drive and soft-clip rows set together, and the high
    // cut's damping with the coefficient made for it. The audio side makes
    // both from the row values it reads, so that whatever it reads while the
    // control side changes rows, every value comes from one setting: a
    // coefficient paired with a damping it was not made for can make the
    // high cut run away.
    struct DriveDesign {
        float drive = 0.25f, stage3Gain = 0.5f, cubic = 0.0f;
        float stageCoeff = 1.0f;
        bool clamp3 = false;
    };
    struct HighCutDesign {
        float damping = 0.6f, coeff = 1.0f;
    };
    static DriveDesign designDrive(float drive, float softClip, float sampleRate);
    static HighCutDesign designHighCut(float frequency, float q, float sampleRate);
    // Reads the rows above and makes their designs again where they changed.
    void takeDesigns();
    // The target ramped value k glides to.
    float rampTarget(int k) const;

    void applyComb();
    void applyOutput();
    // Settings read once per block piece.
    struct Settings {
        float c30 = 0.0f, c60 = 0.0f, c5500 = 0.0f;
        float stageCoeff = 0.0f;
        bool clamp3 = false;
        float bassCoeff = 0.0f, ampMidCoeff = 0.0f, trebleCoeff = 0.0f;
        float cabMidDamping = 0.0f, cabMidCoeff = 0.0f, cabBandTerm = 0.0f, cabHighTerm = 0.0f, combTerm = 0.0f;
        int32_t comb1 = 1, comb2 = 1;
        float highCutDamping = 0.0f, highCutCoeff = 0.0f, lowCutDamping = 0.0f, lowCutCoeff = 0.0f;
    };
    float runChain(Chain& c, float* comb, float x, bool second, const Settings& k_, const float* current, float bias,
                   float compensation) const;
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);
    // Silence run through the chains at prepare, so that they start settled.
    static constexpr float kSettleSeconds = 0.1f;
    bool settling_ = false;

    // Written by setParameter / setData, read by process (target_ holds the
    // boost, output and tone-term targets; the drive's come from driveDesign_).
    std::atomic<float> target_[kRamped] = {};
    std::atomic<float> driveRow_{0.0f}, softClipRow_{0.0f};
    std::atomic<float> highCutRow_{0.5f}, highCutQRow_{0.5f};
    std::atomic<float> biasTarget_{0.1f};
    std::atomic<float> feedback_{0.0f};
    std::atomic<float> bassCoeff_{0.0f};
    std::atomic<float> ampMidCoeff_{0.0f};
    std::atomic<float> trebleCoeff_{0.0f};
    std::atomic<bool> stereo_{false};
    std::atomic<float> lowCutCoeff_{0.0f}, lowCutDamping_{1.0f};
    std::atomic<float> cabMidCoeff_{0.0f}, cabMidDamping_{1.0f};
    std::atomic<float> cabBandTerm_{0.0f}, cabHighTerm_{0.0f};
    std::atomic<int32_t> comb1_{1}, comb2_{1};
    std::atomic<float> combTerm_{0.0f};
    std::atomic<bool> dirty_{false};
    std::atomic<bool> jumpOutput_{false};

    // Audio side: the designs and the row values they were made from.
    DriveDesign driveDesign_;
    HighCutDesign highCutDesign_;
    float designedRows_[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    float current_[kRamped] = {};
    float step_[kRamped] = {};
    bool ramping_ = false;
    float compensation_ = 1.0f;
    float bias_ = 0.1f;
    float c30_ = 0.0f, c60_ = 0.0f, c5500_ = 0.0f;
    int32_t feedbackDelay_ = 0;
    float feedbackFraction_ = 0.0f;
    FloatBuffer feedbackRing_, combRing_[2];
    int32_t feedbackLength_ = 1;
    int32_t combLength_ = 1;
    int32_t feedbackPosition_ = 0;
    Chain chain_[2];
    // Whether the second chain ran in the last piece (Stereo).
    bool stereoRunning_ = true;
};

zpDSP* createAmpSimulator(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
