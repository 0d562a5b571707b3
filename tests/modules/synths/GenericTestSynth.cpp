/*
 * Defines the test instrument's parameter rows and stores each row's value in the synth's own
 * fields. It also supplies the per-voice hooks of the generic synth. startVoice seeds a pooled
 * voice and its first phase increment. voiceTicked rebuilds the increment from the voice's pitch
 * and from the detune that matrix routes write through extraDestination, then clears detune so
 * each written value counts once. renderSource fills the left buffer from that phase and
 * increment.
 */
#include "tests/modules/synths/GenericTestSynth.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "framework/zpParameterTypes.h"

namespace synthrig {

using namespace Rux::Vy;

namespace {

const zpParameterTypeString waveList("Sine|Constant");

const ParameterInfo kRows[4] = {
    {0, "Wave", 0, 0.0f, "Wave", &waveList, "", 0, nullptr},
    {1, "Gain", 0, 1.0f, "Gain", &zpTypes::percent, "", 0, nullptr},
    {2, "Phase", 0, 0.0f, "Phase", &zpTypes::percent, "", 0, nullptr},
    {195, "Tag", 0, 0.0f, "Tag", &zpTypes::percent, "", 0, nullptr},
};

zpDSP* createGenericTestSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<GenericTestSynth>(parent, streamInfo);
}

} // namespace

GenericTestSynth::GenericTestSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VySynth(parent, streamInfo) {
    bindParameterTable(kRows);
    prepare(streamInfo);
}

void GenericTestSynth::applyParameter(int32_t index, float value) {
    switch (index) {
    // Wave values of 0.5 or more select the constant output; lower values select the sine.
    case 0: constant_ = value >= 0.5f; return;
    case 1: gain_ = value; return;
    case 2: startPhase_ = value; return;
    // Index kTotalRows - 1 is dropped here and never reaches VySynth::applyParameter.
    case kTotalRows - 1: return;
    default: VySynth::applyParameter(index, value); return;
    }
}

const zpParameterType* GenericTestSynth::matrixCellType(int32_t cell) {
    // Column 3 of each matrix row is its destination, and only that column gets the list that
    // includes Detune.
    if (cell % ModMatrixRow::kColumns == 3) return &ModMatrixTypes::destinationListWithDetune();
    return VySynth::matrixCellType(cell);
}

float* GenericTestSynth::extraDestination(VySynthVoice* voice, int32_t code) {
    return code == 19 ? &static_cast<GenericTestVoice*>(voice)->detune : nullptr;
}

void GenericTestSynth::startVoice(const SynthNoteEvent& event, bool glide) {
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    auto* voice = pooled->as<GenericTestVoice>();
    // At 48 kHz this is log(261.63 / 48000), about -5.212.
    voice->basePitch = std::log(261.6255653f / sampleRate());
    voice->detune = 0.0f;
    voice->phase = startPhase_;
    voice->start(event, *this, glide);
    voice->increment = std::exp(voice->pitch + voice->basePitch);
    ++startedVoices;
}

void GenericTestSynth::voiceTicked(VySynthVoice& v) {
    auto& voice = static_cast<GenericTestVoice&>(v);
    // Detune is a natural-log factor: a detune of 0.6931 doubles the increment.
    voice.increment = static_cast<double>(voice.pitch) * std::exp(static_cast<double>(voice.detune));
    voice.detune = 0.0f;
}

bool GenericTestSynth::renderSource(VySynthVoice& v, float* left, float*, int32_t frames) {
    auto& voice = static_cast<GenericTestVoice&>(v);
    if (constant_) {
        for (int32_t i = 0; i < frames; ++i) left[i] = gain_;
        return false;
    }
    double phase = voice.phase;
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = gain_ * static_cast<float>(std::sin(6.283185307179586 * phase));
        phase += voice.increment;
        // Wraps the phase into [0, 1): for example, 0.98 + 0.05 = 1.03 becomes 0.03.
        if (phase >= 1.0) phase -= std::floor(phase);
    }
    voice.phase = phase;
    return false;
}

void registerGenericTestSynth() { registerModuleType("GenericTestSynth", createGenericTestSynth, ModuleKindInstrument); }

} // namespace synthrig
