/*
 * Builds an ensemble-saw synth voice on top of VySynth: three rows (detune, shape, sub) are stored
 * as relaxed atomics, and each stored value bumps the shared counter. startVoice takes a voice
 * from the pool, gives its side saws random start times and computes its first frequency and
 * filter cutoff. After that, each control tick refreshes the voice through voiceTicked and
 * updateVoice. Rendering runs the oscillator into a ladder filter, either one voice at a time or
 * two voices interleaved in renderSourcePair.
 */
#include "modules/synths/analog/SuperAnalog.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "platform/Random.h"

namespace Rux::Vy {

namespace {

// prepare divides this by the sample rate and takes the log, so a pitch destination of 0 plays
// this frequency.
constexpr float kSuperAnalogKey72Hz = 523.25116f;

// The placeholder row has no display name or type; applyParameter accepts it without storing
// anything.
const ParameterInfo kSuperAnalogRows[4] = {
    {0, "Detune", 0, 0.5f, "Detune", &zpTypes::percent, "Oscillator detune", 0, nullptr},
    {1, "Shape", 0, 0.0f, "Shape", &zpTypes::percent, "Saw to Square wave", 0, nullptr},
    {2, "Sub", 0, 0.0f, "Sub", &zpTypes::percent, "Sub-oscillator mix", 0, nullptr},
    {SuperAnalog::kPlaceholderRow, "PrivateParameterPlaceholder", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// The clamp bounds the result to about 9.4e-14 to 22026, so a runaway log value cannot overflow to
// infinity.
float superAnalogExp(float logValue) { return std::exp(std::clamp(logValue, -30.0f, 10.0f)); }

// The centre saw's event rate from the voice's pitch destination (cycles per sample).
float superAnalogFrequency(float pitch) {
    // Zero, negative and NaN pitches give silence, and anything above kMaxFrequency is capped at
    // it.
    return pitch > 0.0f ? std::min(pitch, SuperAnalog::kMaxFrequency) : 0.0f;  // NaN: 0
}

} // namespace

SuperAnalog::SuperAnalog(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VySynth(parent, streamInfo) {
    random().seed(rux::platform::nextInstanceSeed());
    bindParameterTable(kSuperAnalogRows);
    pairedSources_ = true;
    // prepare runs only after the table is bound, because it replays the bound rows to fill the
    // derived values.
    prepare(streamInfo);
}

SuperAnalog::~SuperAnalog() { freeAllVoices(); }

bool SuperAnalog::prepare(zpStreamInfo* streamInfo) {
    VySynth::prepare(streamInfo);  // replays every value through applyParameter
    // The base pitch depends on the rate, so every prepare recomputes it; at 44100 Hz it is about
    // ln(0.011865) ≈ -4.434.
    basePitch_ = std::log(kSuperAnalogKey72Hz / sampleRate_);
    return true;
}

void SuperAnalog::applyParameter(int32_t index, float value) {
    switch (index) {
    case 0: detune_.store(value, std::memory_order_relaxed); break;
    case 1: shape_.store(value, std::memory_order_relaxed); break;
    // Sub is squared, so 0.5 gives 0.25 and the low end of the range is finer.
    case 2: sub_.store(value * value, std::memory_order_relaxed); break;
    case kPlaceholderRow: break;
    // Other rows return here, so only this module's own rows reach the bumpCounter call below.
    default: VySynth::applyParameter(index, value); return;
    }
    bumpCounter();
}

const zpParameterType* SuperAnalog::matrixCellType(int32_t cell) {
    // Column 3 of each matrix row uses a destination list that adds detune.
    if (cell >= 0 && cell % ModMatrixRow::kColumns == 3) return &ModMatrixTypes::destinationListWithDetune();
    return VySynth::matrixCellType(cell);
}

float* SuperAnalog::extraDestination(VySynthVoice* voice, int32_t code) {
    // Codes at or past kModDestCount all point at the voice's detune slot; a null voice gives
    // null.
    return code >= kModDestCount && voice ? &static_cast<SuperAnalogVoice*>(voice)->detune : nullptr;
}

float SuperAnalog::spreadOf(float detune) {
    if (!(detune > 0.0f)) return 0.0f;  // also NaN
    // Spread grows with the square of detune, so 0.5 gives 0.0625 until kMaxSpread caps it.
    return std::min(0.25f * detune * detune, EnsembleSawOscillator::kMaxSpread);
}

void SuperAnalog::updateVoice(SuperAnalogVoice& voice, float omega) {
    // The slot holds the module's detune of the last update plus what the
    // routes added since; it starts again from the module's current value.
    const float module = detune_.load(std::memory_order_relaxed);
    // For example, a base of 0.5 that routes raised to 0.7, with the module now at 0.6, spreads
    // from 0.8.
    const float spread = spreadOf(voice.detune - voice.detuneBase + module);
    voice.detune = voice.detuneBase = module;
    const float shape = shape_.load(std::memory_order_relaxed);
    EnsembleSawOscillator& osc = voice.oscillator;
    osc.spread = spread;
    osc.baseHeight = 1.0f - shape;
    osc.alternateScale = sub_.load(std::memory_order_relaxed);
    // With shape 1 the saw part is gone, and the DC term falls to zero with it.
    osc.dcTerm = (0.2243f * spread * spread + 7.0f) * (1.0f - shape);
    voice.filter.setCutoff(omega, voice.resonance);
}

void SuperAnalog::startVoice(const SynthNoteEvent& event, bool glide) {
    VyVoice* pooled = allocateVoice(0, nullptr);
    // When the pool has no voice to give, the note is dropped.
    if (!pooled) return;
    auto* voice = pooled->as<SuperAnalogVoice>();
    voice->detune = voice->detuneBase = detune_.load(std::memory_order_relaxed);
    voice->basePitch = basePitch_;
    voice->start(event, *this, glide);

    float sideTimes[EnsembleSawOscillator::kSideSaws];
    // The generator is seeded per instance, so each instance and each note starts its side saws at
    // different phases.
    for (float& p : sideTimes) p = random().nextUnit();
    voice->oscillator.start(sideTimes);
    voice->filter.clear();
    // The values of the samples before the first control tick (the voice's
    // destinations are still in log units here).
    voice->frequency = superAnalogFrequency(superAnalogExp(voice->pitch + voice->basePitch));
    updateVoice(*voice, superAnalogExp(voice->pitch * voice->filterKeytrackCopy + voice->cutoff));
}

void SuperAnalog::voiceTicked(VySynthVoice& v) {
    auto& voice = static_cast<SuperAnalogVoice&>(v);
    // By tick time, pitch and cutoff are already linear, so no exp is applied here.
    voice.frequency = superAnalogFrequency(voice.pitch);
    updateVoice(voice, voice.cutoff);
}

bool SuperAnalog::renderSource(VySynthVoice& v, float* left, float*, int32_t frames) {
    auto& voice = static_cast<SuperAnalogVoice&>(v);
    const float inc = voice.frequency;
    // The filter is copied locally and written back after the loop, while the oscillator is
    // changed in place.
    LadderFilter filter = voice.filter;
    EnsembleSawOscillator& osc = voice.oscillator;
    for (int32_t i = 0; i < frames; ++i) left[i] = filter.step(0.5f * osc.step(inc));
    voice.filter = filter;
    return false;
}

void SuperAnalog::renderSourcePair(VySynthVoice& va, VySynthVoice& vb, float* const buffers[4], int32_t frames,
                                   bool stereo[2]) {
    // Two voices' recursions side by side: each is a long chain of dependent
    // steps, which the processor overlaps when they are independent.
    auto& a = static_cast<SuperAnalogVoice&>(va);
    auto& b = static_cast<SuperAnalogVoice&>(vb);
    // Both voices are mono, so only buffers 0 and 2 are written.
    stereo[0] = stereo[1] = false;
    // Local copies: the compiler then knows the output stores leave them alone.
    const float incA = a.frequency, incB = b.frequency;
    LadderFilter filterA = a.filter, filterB = b.filter;
    EnsembleSawOscillator oscA = a.oscillator, oscB = b.oscillator;
    float* const outA = buffers[0];
    float* const outB = buffers[2];
    for (int32_t i = 0; i < frames; ++i) {
        const float xa = 0.5f * oscA.step(incA);
        const float xb = 0.5f * oscB.step(incB);
        outA[i] = filterA.step(xa);
        outB[i] = filterB.step(xb);
    }
    a.filter = filterA;
    b.filter = filterB;
    a.oscillator = oscA;
    b.oscillator = oscB;
}

zpDSP* createSuperAnalog(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SuperAnalog>(parent, streamInfo);
}

} // namespace Rux::Vy
