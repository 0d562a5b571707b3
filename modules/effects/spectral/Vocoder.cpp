/*
 * Wraps the vocoder engine as an effect module: it holds the parameter table, forwards each change
 * to the engine and makes the per-block call into it. setParameter hands the engine both the unit
 * value and the row type's plain value. prepare runs the engine's prepare, replays the parameters
 * into it, and then lets finishPrepare take the replayed values as its starting state, so that no
 * glide runs from the previous settings.
 */
#include "modules/effects/spectral/Vocoder.h"

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kVocoderModulator("Left|Right");
const zpParameterTypeString kVocoderMode("Digital|Analog");
const zpParameterTypeInt kVocoderBands("%d", "", 4, 24, 1);
const zpParameterTypeExp kVocoderLowBand("%.0f", "Hz", 50.0f, 800.0f);
const zpParameterTypeExp kVocoderHighBand("%.1f", "kHz", 2.0f, 8.0f);
const zpParameterTypeFloat kVocoderFormant("%+.2f", "", -12.0f, 12.0f);
const zpParameterTypePercent& kVocoderPercent = zpTypes::Effects::percent;
const zpParameterTypedB& kVocoderLevel = zpTypes::Effects::levelTo12dB;

// Defaults are unit values. Mode 1 selects the second string, Analog, which the engine runs as its
// filter bank; it uses the frame method only below 0.5.
const ParameterInfo kVocoderTable[] = {
    {0, "Modulator", 0, 0.0f, "Modulator", &kVocoderModulator, "", 0, nullptr},
    {1, "Mode", 0, 1.0f, "Mode", &kVocoderMode, "", 0, nullptr},
    {2, "Bands", 0, 0.5f, "Bands", &kVocoderBands, "", 0, nullptr},
    {3, "LowBand", 0, 0.25f, "Low Band", &kVocoderLowBand, "", 0, nullptr},
    {4, "HighBand", 0, 0.793f, "High Band", &kVocoderHighBand, "", 0, nullptr},
    {5, "LogLin", 0, 0.0f, "Log / Lin", &kVocoderPercent, "", 0, nullptr},
    {6, "Resonance", 0, 0.5f, "Resonance", &kVocoderPercent, "", 0, nullptr},
    {7, "Attack", 0, 0.2f, "Attack", &kVocoderPercent, "", 0, nullptr},
    {8, "Release", 0, 0.2f, "Release", &kVocoderPercent, "", 0, nullptr},
    {9, "Formant", 0, 0.5f, "Formant Shift", &kVocoderFormant, "", 0, nullptr},
    {10, "ModMix", 0, 0.0f, "Modulator Mix", &kVocoderLevel, "", 0, nullptr},
    {11, "ModHigh", 0, 0.0f, "Modulator Hi", &kVocoderLevel, "", 0, nullptr},
    {12, "VocMix", 0, 0.5f, "Vocoder Mix", &kVocoderLevel, "", 0, nullptr},
    {13, "VocHigh", 0, 0.5f, "Vocoder Hi", &kVocoderLevel, "", 0, nullptr},
    {14, "CarMix", 0, 0.0f, "Carrier Mix", &kVocoderLevel, "", 0, nullptr},
};

} // namespace

// bankOffsetPerBlock goes to the engine, which then resets its alternating bank offset at the
// start of every block.
VocoderModule::VocoderModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool bankOffsetPerBlock)
    : EffectModule(parent, streamInfo), engine_(bankOffsetPerBlock) {
    bindParameterTable(kVocoderTable, 15, 15);
}

void VocoderModule::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float normalised = effectUnitValue(value);
    const ParameterInfo* row = getParameterInfo(index);
    // The row's type converts the unit value to a plain value, e.g. Hz for Low Band; a row without
    // a type passes the unit value as both.
    const float plain = row && row->type ? row->type->toPlain(normalised) : normalised;
    engine_.setParameter(index, normalised, plain);
}

bool VocoderModule::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // The engine takes the rate first, because the band angles and envelope coefficients are
    // computed from it when the rows are replayed.
    engine_.prepare(sampleRate);
    replayParameters();
    // After the replay, finishPrepare copies the replayed levels, shares and attack straight into
    // the running state and marks the bands to settle.
    engine_.finishPrepare();
    return true;
}

int32_t VocoderModule::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames)) return 0;
    const float* in0 = blockChannel(args.inputs, 0);
    const float* in1 = blockChannel(args.inputs, 1);
    float* out0 = blockChannel(args.outputs, 0);
    float* out1 = blockChannel(args.outputs, 1);
    const int32_t o = args.offset;
    // Each channel pointer is advanced by the block offset, and a missing channel stays null; the
    // engine runs the whole block in one call.
    engine_.process(in0 ? in0 + o : nullptr, in1 ? in1 + o : nullptr, out0 ? out0 + o : nullptr,
                    out1 ? out1 + o : nullptr, args.numFrames);
    return 0;
}

// Vocoder and MIDIVocoder differ only in the flag their constructors pass to the engine.
zpDSP* createVocoder(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Vocoder>(parent, streamInfo);
}

zpDSP* createMIDIVocoder(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MIDIVocoder>(parent, streamInfo);
}

} // namespace Rux::Vy
