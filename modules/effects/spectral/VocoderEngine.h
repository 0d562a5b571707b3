#pragma once
// The vocoders' shared engine: one input channel (the modulator) imposes its
// spectral envelope on the other (the carrier). Two methods at a control
// rate of about 22 kHz: the frame method analyses the modulator in two
// half-overlapping 720-sample frames by linear prediction (order 48) and
// filters the carrier frames through the all-pole lattice (one frame of
// latency); the bank method runs 4 to 24 band-pass pairs with envelope
// followers. The carrier's high band is gated by the envelope of the
// modulator's high band, and five levels mix modulator, modulator highs,
// vocoder, vocoder highs and carrier into one mono output.
//
// Threads: the settings are written on the control side and read by the
// audio thread at the next block (band shaping) or sample (levels).

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "engine/dsp/LinearPrediction.h"

namespace Rux::Vy {

class VocoderEngine {
public:
    static constexpr int32_t kMaxBands = 24;
    static constexpr int32_t kFrame = LatticeFilter::kBlockSize;  // 720

    // bankOffsetPerBlock: the bank's alternating input offset restarts at
    // +1e-8 in every block (Vocoder) instead of running on (MIDIVocoder).
    explicit VocoderEngine(bool bankOffsetPerBlock) : bankOffsetPerBlock_(bankOffsetPerBlock) {}
    VocoderEngine(const VocoderEngine&) = delete;
    VocoderEngine& operator=(const VocoderEngine&) = delete;

    // Control side: the parameter rows by index (0..14) with their
    // normalised and plain values. Allocates nothing.
    void setParameter(int32_t index, float normalised, float plain);
    // Before the parameter replay: rate, filters, frames, lattice (allocates
    // the lattice state once).
    void prepare(float sampleRate);
    // After the replay.
    void finishPrepare();
    // Mono output of n frames from the modulator and carrier inputs (either
    // may be null) into out0 and out1 (either may be null). Allocates nothing.
    void process(const float* in0, const float* in1, float* out0, float* out1, int32_t frames);

    int32_t decimation() const { return decimation_; }
    int32_t activeBands() const { return activeBands_; }
    float bandEnvelope(int32_t band) const { return bands_[band].envelope; }
    float bandState(int32_t band, int32_t which) const { return (&bands_[band].bp1c)[which]; }
    float releaseCoefficient() const { return release_.load(std::memory_order_relaxed); }

private:
    struct Band {
        float f1c, f2c, bp1c, lp1c, bp2c, lp2c, q, f1m, f2m, bp1m, lp1m, bp2m, lp2m, envelope, attack, release;
        bool fresh;  // started from rest: its inputs rise while the bank's fade runs
        bool freshModulator;  // its modulator band alone started from rest: its input rises so
    };
    void updateBands();
    void clearBand(Band& b);
    void rampBands();
    static float envelopeAt(float angle, const float* angles, const float* envelopes, int32_t count);
    void setBandCoefficients();
    float bankStep(float mLow, float cLow);
    void frameStep(float mLow, float cLow);
    void vocodeFrame(const float* modulator, float* carrier);
    void completeFrame(const float* modulator, float* carrier, int32_t filled);

    const bool bankOffsetPerBlock_;
    float sampleRate_ = 44100.0f;
    float inverseRate_ = 1.0f / 44100.0f;
    // The time an envelope coefficient is made for: half a control step.
    float envelopeStep_ = 1.0f / 44100.0f;

    // Settings (control side).
    std::atomic<bool> modulatorRight_{false};
    std::atomic<bool> frameMethod_{false};
    std::atomic<int32_t> requestedBands_{14};
    std::atomic<float> lowAngle_{0.0f}, highAngle_{0.0f};
    std::atomic<float> blend_{0.0f}, q_{0.15f}, attack_{0.0f}, release_{0.0f}, formant_{1.0f};
    std::atomic<float> bandsValue_{0.5f}, resonanceValue_{0.5f}, highBandValue_{0.793f};
    std::atomic<float> modMix_{0.0f}, modHigh_{0.0f}, vocMix_{0.0f}, vocHigh_{0.0f}, carMix_{0.0f};
    std::atomic<bool> bandsDirty_{true};
    std::atomic<int32_t> bandClear_{0}, frameClear_{0};

    // Audio-thread state.
    int32_t activeBands_ = 0;
    float normalisation_ = 1.0f;
    int32_t decimation_ = 1;
    int32_t counter_ = 1;
    // Pre-emphasis of the modulator for the frame method [0] and the bank
    // method [1], each with its own follower and low-pass.
    float preEmphasis_[2] = {};
    float preState_[2] = {};
    float held_ = 0.0f;
    float previousModulator_ = 0.0f, previousCarrier_ = 0.0f;
    float bankOffset_ = 1e-8f;
    // The envelope of the modulator's high band of each method, [0] the
    // frame method's and [1] the bank's: both run, so that a Mode switch
    // finds the new method's measured (the bank's band is the louder by
    // far), and the one heard moves with the high band.
    float highEnvelope_[2] = {};
    // The five output gains as heard, in the order modulator mix, modulator
    // high, vocoder mix, vocoder high, carrier mix. A falling gain glides in
    // 3 ms; a rising one waits until every falling one has arrived and then
    // glides in 20 ms, so that an envelope still holding the level of the
    // previous attack and release is not heard at once at a new, higher
    // gain, and a change of levels is never louder on the way than at
    // either end.
    enum Level { kModMix, kModHigh, kVocMix, kVocHigh, kCarMix, kLevels };
    float levelNow_[kLevels] = {};
    float gainGlide_ = 1.0f, fallGlide_ = 1.0f;
    // The share of the right input in the modulator (the carrier takes the
    // rest): it glides to the Modulator row (one-pole, 1 ms: settled within
    // about 5 ms).
    float rightShare_ = 0.0f, swapGlide_ = 1.0f;
    // The share of the bank's modulator high band in the one heard (the
    // frame method's has the rest).
    float methodShare_ = 1.0f;
    float highAttack_ = 0.0f, highRelease_ = 0.0f;  // the high band envelope's, as heard
    // The formant ratio the frame method analyses with, as heard: it moves
    // with the high band's envelope times, once the falling levels have
    // arrived.
    float formantNow_ = 1.0f;
    // After prepare the filters' inputs rise over onsetLength_ frames.
    int32_t onsetLength_ = 1, onsetDone_ = 0;
    ParallelAllpassFilter modulatorFilter_[2], carrierFilter_, outputFilter_;
    Band bands_[kMaxBands] = {};
    // The bank's damping and gain as heard. The band frequencies change at
    // once; a damping that falls (Resonance raised) or a band gain that
    // rises waits until kBandGlideSeconds after the bands last moved, so that the
    // envelopes have fallen from what the modulator bands gave at their
    // old places, and then glides over kBandGlideSeconds with the
    // coefficients made anew at every control step from the glided
    // damping. A rising damping and a falling gain are taken at once, and
    // so is a damping changed by more than half or double (the bands then
    // start from rest).
    static constexpr float kBandGlideSeconds = 0.02f;
    static constexpr float kRestartRatio = 1.06f;  // about a semitone
    static constexpr float kReshapeRatio = 2.0f;   // of the damping
    float carrierU_[kMaxBands] = {}, modulatorU_[kMaxBands] = {};  // 1 - cos(angle) of each band
    float modulatorAngle_[kMaxBands] = {}, carrierAngle_[kMaxBands] = {};
    // The inputs of the bands started from rest rise over bankFadeLength_
    // control steps: all of them after a switch from the frame method, the
    // ones moved further than a small step, which clears them.
    int32_t bankFadeLength_ = 1, bankFadeDone_ = 0;
    float attackBefore_ = 0.0f;  // the attack coefficient the bands last took
    float qNow_ = 0.15f, qTarget_ = 0.15f, qStep_ = 0.0f;
    float normalisationTarget_ = 1.0f, normalisationStep_ = 0.0f;
    int32_t glideSteps_ = 1, waitLeft_ = 0, rampLeft_ = 0;
    int32_t moveAge_ = 0;  // control steps since the bands last moved, up to glideSteps_
    bool settleBands_ = true;
    float carrierA_[kFrame] = {}, modulatorA_[kFrame] = {};
    float carrierB_[kFrame] = {}, modulatorB_[kFrame] = {};
    float window_[kFrame] = {};
    float scratch_[2 * kFrame] = {};
    int32_t indexA_ = 0, indexB_ = kFrame / 2;
    // Samples written to each frame since the frame method started.
    int32_t filledA_ = 0, filledB_ = 0;
    bool framesRunning_ = false;
    float reflection_[kPredictionOrder] = {};
    float latticeGain_ = 0.0f;
    LatticeFilter lattice_;
};

} // namespace Rux::Vy
