#pragma once
// Moves every frequency of a stereo signal by a fixed number of hertz: up,
// down, down on the left and up on the right ("Stereo"), or both ways at once
// as a ring modulator ("Up & Down"). The single-sideband modes use a
// 90-degree phase network per channel and a quadrature oscillator on a 32-bit
// phase accumulator; all modes have feedback, a DC blocker and a dry/wet mix,
// and a mode change fades the wet signal out and back in (a Freq set
// meanwhile comes in with the new mode). Feedback glides
// over 50 ms across its range rising and 1 ms falling; the mix glides with the effect's smoothing.
//
// The phase network leaves quadrature within about a thousandth of the band
// from 0 Hz and from the Nyquist frequency: there, with the oscillator
// standing or nearly so, the shifter's gain reaches the square root of two
// at some phases, more than the feedback's 0.95 can take. The DC blocker
// keeps the low end of the loop below unity gain; in the single-sideband
// modes a first-order Nyquist blocker of the same corner, in the feedback
// path only, does so for the top. Above 192 kHz both blockers keep the rate
// they have there (1/768 rather than 250 / sample rate), since the network's
// edges move up with the sample rate while 250 / rate would not follow.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

// One sample through the phase network: the two outputs 90 degrees apart.
void hilbertProcess(HilbertTransformer& network, float x, float* a, float* b);

class FrequencyShifter : public ModulationEffect {
public:
    FrequencyShifter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Audio side, for tests.
    uint32_t oscillatorPhase() const { return phase_; }
    int32_t currentMode() const { return mode_; }
    float currentMix() const { return mix_.current; }

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<int32_t> modeTarget_{0};
    std::atomic<uint32_t> increment_{0};
    std::atomic<float> feedbackTarget_{0.0f};
    std::atomic<float> mixTarget_{1.0f};

    // Audio side.
    int32_t mode_ = 0;
    HilbertTransformer networks_[2];
    uint32_t phase_ = 0;
    uint32_t oscillatorIncrement_ = 0;  // Freq's, held while a mode change fades out
    float feedback_ = 0.0f;
    float feedbackSlew_ = 1.0f;  // the most the feedback moves in a frame
    SmoothedValue mix_;
    float previous_[2] = {};
    float dc_[2] = {};
    float dcRate_ = 0.0f;
    // The Nyquist-blocked wet signals fed back (single-sideband modes).
    float loop_[2] = {};
};

zpDSP* createFrequencyShifter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
