#pragma once
// VintageBassline: a monophonic bass synthesizer in the manner of the classic
// step-sequenced bass-line units. One band-limited oscillator morphs from a
// saw with an added octave through a saw to a square, with a sub-octave
// square; a resonant three-pole low-pass is swept by a decaying envelope;
// loud notes (velocity above 100) accent; overlapping notes slide; a drive
// stage has a full and a bright character; sequencer note events (0x60) set
// the pan, accent and decay of each note. The oscillator runs an octave below
// the key's 110 Hz-based pitch (note 69 sounds 55 Hz). Registered as
// "VintageBassline".
//
// Data: 'CADi' five int32 {1, 1, 1, 1, 4}; 'CADs' the display index (int32);
// 'rand' the parameter randomizer.
//
// Threads: setParameter may run on any thread (the randomizer's editor
// thread among them); it stores the value and marks the row, and the audio
// thread derives the row's values at its next process or MIDI call.
// process and midiEvent run on the audio thread and allocate nothing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "framework/zpDSP.h"
#include "modules/midi/editing/SynthRandomizers.h"
#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

class VintageBassline : public zpDSP {
public:
    enum Row : int32_t {
        Wave, Sub, Glide, Cutoff, Reso, EnvMod, Invert, Decay, AccentDecay, AccentLevel, Drive, DriveType, Level,
        kRowCount
    };

    VintageBassline(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VintageBassline() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    const void* getData(int32_t id, int32_t* size) override;

    VintageBasslineRandomizer* randomizer() const { return randomizer_.get(); }

    // Audio side, for tests.
    int32_t heldNoteCount() const { return notes_.count; }
    float targetFrequency() const { return targetFrequency_; }  // cycles per sample, before the bend factor
    float currentFrequency() const { return currentFrequency_; }
    float levelTarget() const { return levelTarget_; }
    float amplitude() const { return amplitude_; }
    float filterEnvelope() const { return envelope_; }
    bool accentDecayActive() const { return activeDecay_ == &accentDecayCoefficient_; }
    // The largest impulse fraction the oscillator computed so far (within 0..1
    // at every increment), and the impulses added.
    float largestImpulseFraction() const { return largestFraction_; }
    int32_t impulsesAdded() const { return impulseCount_; }

private:
    void applyPending();
    void applyRow(int32_t index);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    float keyFrequency(int32_t key, int32_t offset, float fine) const;
    void noteOn(const uint8_t* event, int32_t size, bool sequencer);
    void noteOff(int32_t key);
    void trigger(int32_t velocity, bool sequencer, float accent, float decay);
    void releaseAll();
    void addImpulse(float fraction, float amplitude);
    void updateDisplay();

    std::unique_ptr<VintageBasslineRandomizer> randomizer_;
    std::atomic<uint32_t> pending_{0};
    MonoNoteStack notes_;

    // Parameter-derived values.
    float shape_ = 1.0f, subAmount_ = 0.0f, cutoffBase_ = 0.0f, damping_ = 1.5f, envelopeAmount_ = 0.0f;
    float decayCoefficient_ = 0.0f, accentDecayCoefficient_ = 0.0f, accentBoost_ = 0.0f;
    float driveGainTarget_ = 1.0f, levelGain_ = 0.0f, releaseRetention_ = 0.0f;
    bool bright_ = false;

    // Oscillator.
    float targetFrequency_ = 0.0f, currentFrequency_ = 0.0f, glide_ = 1.0f, bendFactor_ = 0.5f;
    float phase_ = 0.5f, threshold_ = 0.5f, sub_ = 0.0f, integrator_ = 0.0f, increment_ = 0.0f;
    bool edgeDone_ = false;
    BandLimitedImpulseBuffer buffer_{};
    float largestFraction_ = 0.0f;
    int32_t impulseCount_ = 0;

    // Filter.
    float envelope_ = 0.0f;
    const float* activeDecay_ = &decayCoefficient_;
    float s1_ = 0.0f, s2_ = 0.0f, s3_ = 0.0f, previousIntegrator_ = 0.0f;

    // Amplifier.
    float levelTarget_ = 0.0f, amplitude_ = 0.0f, heldRetention_ = 1.0f, attackRetention_ = 0.0f;
    float accentRetention_ = 1.0f, defaultHeldRetention_ = 1.0f;

    // Output.
    float drive_ = 1.0f, gain_ = 0.0f, volume_ = 1.0f, dcState_ = 0.0f;
    float panTarget_ = 0.5f, pan_ = 0.5f, panCoefficient_ = 0.0f, leak_ = 0.0f, smoothingStep_ = 0.0f;
    float silentTime_ = 100.0f;
    std::atomic<int32_t> display_{0};
    int32_t displayAnswer_ = 0;
    int32_t displayRecord_[5] = {1, 1, 1, 1, 4};

    bool retrigger_ = false, portamento_ = false;
    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;
};

// The module registry's create function of "VintageBassline".
zpDSP* createVintageBassline(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
