#pragma once
// The pitch-synchronous resynthesis voice of the pitch corrector and the
// harmonizer. Its owner writes a mono signal into two rings (full rate and a
// quarter rate, both written backwards); the voice finds the period at its
// analysis delay behind the newest sample, asks the owner for the frequency
// to sound at once per grain, and replays one-period grains at that pitch,
// crossfading successive grains.

#include <cstdint>
#include <vector>

#include "modules/effects/pitch/AmdfSearch.h"

namespace Rux::Vy {

class AutoTuneVoiceUser {
public:
    virtual ~AutoTuneVoiceUser() = default;
    // The frequency (Hz) the next grain sounds at; f is the detected
    // frequency (-1 when unvoiced), elapsed the grain's period in ms.
    virtual float targetFrequency(int32_t voice, bool voiced, float f, float elapsedMs) = 0;
};

// The ring-feeding front end (DC blocker, decimation by four with a
// two-stage low-pass) shared by the voices' owners.
struct AutoTuneRings {
    std::vector<float> full, decimated;
    int32_t fullIndex = 0, decimatedIndex = 0;
    float s1 = 0.0f, s2 = 0.0f, l1 = 0.0f, l2 = 0.0f;
    float accumulator[4] = {};
    int32_t counter = 0;
    float kHP = 0.0f, kLP = 0.0f;

    // Sizes (allocates) and clears; fullLength samples at the full rate.
    void prepare(float rate, int32_t fullLength);
    void clear();
    void push(float left, float right);
};

class AutoTuneVoice {
public:
    virtual ~AutoTuneVoice() = default;

    void prepare(float rate, bool allocate, float lfoPeriodSeconds);
    void setDetection(int32_t index);
    void setRange(int32_t index);
    // The owner's rings (data stays the owner's).
    void setRings(const AutoTuneRings* rings) { rings_ = rings; }
    float process();

    AutoTuneVoiceUser* owner = nullptr;
    int32_t voiceIndex = 0;
    bool formantMode = false;
    float fadeFraction = 0.5f;
    float formantFactor = 1.0f;
    bool fineRefinement = true;
    float thr1 = 0.7f, thr2 = 1.1f;
    int32_t counterLimit = 10;
    float delayDepth = 0.0f, pitchDepth = 0.0f;

    float analysisDelay() const { return analysisDelay_; }
    float centreDelay() const { return centre_; }
    bool voiced() const { return counter_ == counterLimit; }
    int32_t grainLength() const { return grains_[current_].n; }
    float grainRatio() const { return grains_[current_].k; }
    int32_t lastHop() const { return lastHop_; }

private:
    struct Grain {
        int32_t n = 0;
        int32_t capacity = 0;
        float position = 0.0f;
        float k = 1.0f;
        float increment = 1.0f;
        float sourceFrequency = 0.0f;
        bool voiced = false;
        int32_t crossfade = 0;
        bool wrapped = false;
        std::vector<float> buffer;
        float read();
    };

    void nextPeriod();
    float formant(float r) const;
    float fullSample(int32_t m) const;
    // Refined lag and the factor t / (t + delta).
    int32_t refineLag(int32_t t0, float w, float* factor) const;

    const AutoTuneRings* rings_ = nullptr;
    Grain grains_[2];
    int32_t current_ = 0, previous_ = 1;
    float rate_ = 44100.0f;
    AmdfSearch search_;
    int32_t counter_ = 0;
    int32_t oneMs_ = 44;
    float centre_ = 0.0f, modulatedCentre_ = 0.0f, span_ = 4410.0f;
    float analysisDelay_ = 0.0f;
    float fade_ = 1.0f, fadeIncrement_ = 0.0f;
    int32_t countdown_ = 0, lastHop_ = 0;
    float periodFactor_ = 1.0f;
    float maxLag_ = 1.0f, minLag_ = 1.0f, upper_ = 1.0f, lower_ = 1.0f;
    float lfoPhase_ = 0.0f, lfoIncrement_ = 0.0f;
};

} // namespace Rux::Vy
