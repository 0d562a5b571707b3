#pragma once
// SuperAnalog: the generic synth with, per voice, the seven-saw ensemble
// oscillator (a centre saw and six detuned side saws from band-limited
// impulses) through one four-pole ladder low-pass. Registered as
// "SuperAnalog".
//
// Its own rows: Detune (the ensemble's spread, 0.25 x detune^2, "Detune"
// matrix routes add to it, at most 2.0), Shape (saws towards squares) and
// Sub (a square an octave below, squared). The voice's pitch destination is
// the event rate of the centre saw (key 60: 523.25 Hz, a saw of 261.63 Hz),
// limited to 0.4 cycles per sample; the side saws start at random times
// drawn from the instance's own generator.

#include <atomic>
#include <cstdint>

#include "modules/synths/generic/LadderFilter.h"
#include "modules/synths/generic/VySynth.h"
#include "modules/synths/voice/EnsembleSawOscillator.h"

namespace Rux::Vy {

struct SuperAnalogVoice : VySynthVoice {
    float detune;      // the detune slot: the module's detune plus "Detune" routes
    float detuneBase;  // the module's detune the slot started from
    float frequency;   // the centre saw's event rate, cycles per sample
    EnsembleSawOscillator oscillator;
    LadderFilter filter;
};

class SuperAnalog : public VySynth {
public:
    static constexpr int32_t kPlaceholderRow = 195;
    static constexpr float kMaxFrequency = 0.4f;  // cycles per sample

    SuperAnalog(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~SuperAnalog() override;

    bool prepare(zpStreamInfo* streamInfo) override;

    const zpParameterType* matrixCellType(int32_t cell) override;
    float* extraDestination(VySynthVoice* voice, int32_t code) override;
    void startVoice(const SynthNoteEvent& event, bool glide) override;
    bool renderSource(VySynthVoice& voice, float* left, float* right, int32_t frames) override;
    void renderSourcePair(VySynthVoice& a, VySynthVoice& b, float* const buffers[4], int32_t frames,
                          bool stereo[2]) override;
    void voiceTicked(VySynthVoice& voice) override;

    // The spread of a detune slot value: 0.25 x detune^2 (0 below 0), at most 2.
    static float spreadOf(float detune);
    // Reseeds the generator of the side saws' start times (tests fix it).
    void seedRandom(uint32_t seed) { random().seed(seed); }

protected:
    void applyParameter(int32_t index, float value) override;

private:
    // The oscillator's fields and the ladder's coefficients from the voice's
    // frequency, detune slot, cutoff (angular) and resonance.
    void updateVoice(SuperAnalogVoice& voice, float omega);

    float basePitch_ = 0.0f;
    std::atomic<float> detune_{0.5f};
    std::atomic<float> shape_{0.0f};
    std::atomic<float> sub_{0.0f};
};

// The module registry's create function of "SuperAnalog".
zpDSP* createSuperAnalog(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
