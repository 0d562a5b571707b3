#pragma once
// A small instrument on the generic synth, for tests: each voice plays a sine
// (or a constant 1.0, which makes levels easy to read) at the voice's pitch,
// key 60 at 261.63 Hz. The matrix destination 19 ("Detune") shifts the pitch
// by its value in natural-log units. Registered as "GenericTestSynth".
//
// Rows: 0 "Wave" ("Sine|Constant"), 1 "Gain" (percent, 1), 2 "Phase" (start
// phase, percent), then the generic block, and 195 "Tag" (stored only).

#include "modules/synths/generic/VySynth.h"

namespace synthrig {

struct GenericTestVoice : Rux::Vy::VySynthVoice {
    double phase;
    double increment;  // cycles per sample
    float detune;      // written by routes to destination 19
};

class GenericTestSynth : public Rux::Vy::VySynth {
public:
    GenericTestSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    const zpParameterType* matrixCellType(int32_t cell) override;
    float* extraDestination(Rux::Vy::VySynthVoice* voice, int32_t code) override;
    void startVoice(const Rux::Vy::SynthNoteEvent& event, bool glide) override;
    bool renderSource(Rux::Vy::VySynthVoice& voice, float* left, float* right, int32_t frames) override;
    void voiceTicked(Rux::Vy::VySynthVoice& voice) override;

    int32_t startedVoices = 0;

protected:
    void applyParameter(int32_t index, float value) override;

private:
    bool constant_ = false;
    float gain_ = 1.0f;
    float startPhase_ = 0.0f;
};

// Registers "GenericTestSynth" (kind 2) with the module registry.
void registerGenericTestSynth();

} // namespace synthrig
