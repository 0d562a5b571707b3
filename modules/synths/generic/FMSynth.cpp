/*
 * Two-modulator FM voice: each sample, the modulators' shaped phases are added to the carrier's
 * phase step, and the carrier phase is shaped into a sine-like output. setParameter stores ratios
 * and depths as atomics and bumps counter_; render refreshes a voice's increments and depths when
 * counter_ has moved. A note-on allocates a voice that holds at a velocity-set level; a note-off
 * or all-notes-off sets a per-sample decay, and process frees voices whose amplitude falls to
 * 1e-6. Modulator 2 also fades with its own envelope, while the voice is held as well.
 */
#include "modules/synths/generic/FMSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"
#include "modules/synths/voice/CutFade.h"

namespace Rux::Vy {

namespace {

// setParameter combines the step with the fine row as step + fine². A ratio of 0 stops that
// modulator.
const zpParameterTypeInt ratioType("%d", "", 0, 32, 1);

const ParameterInfo kFmRows[FMSynth::kRows] = {
    {0, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &ratioType, "Modulator 1 coarse tune", 0, nullptr},
    {1, "M1Fine", 0, 0.0f, "Mod1 Fine", &zpTypes::percent, "Modulator 1 fine tune", 0, nullptr},
    {2, "M1Depth", 0, 0.2f, "Mod1 Depth", &zpTypes::percent, "Modulator 1 level", 0, nullptr},
    {3, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &zpTypes::percent, "Modulator 1 velocity to level", 0, nullptr},
    {4, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &ratioType, "Modulator 2 coarse tune", 0, nullptr},
    {5, "M2Fine", 0, 0.0f, "Mod2 Fine", &zpTypes::percent, "Modulator 2 fine tune", 0, nullptr},
    {6, "M2Depth", 0, 0.5f, "Mod2 Depth", &zpTypes::percent, "Modulator 2 level", 0, nullptr},
    {7, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &zpTypes::percent, "Modulator 2 velocity to level", 0, nullptr},
};

// Velocity 127 gives 127² · 0.0000620001 ≈ 1.0 amplitude.
constexpr float kVelocityScale = 0.0000620001f;

// Keeps a phase inside -1..1, from either side and however far outside.
float wrapPhase(float p) {
    // floor picks how many whole cycles to remove: 3.5 becomes −0.5, −3.5 becomes 0.5, and 1.5
    // becomes −0.5.
    if (p > 1.0f) p -= 2.0f * std::floor((p + 1.0f) * 0.5f);
    else if (p < -1.0f) p += 2.0f * std::floor((1.0f - p) * 0.5f);
    return p;
}

} // namespace

FMSynth::FMSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    setPriority(1);
    setParameterTable(kFmRows, kRows, kRows);
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    prepare(streamInfo);
}

FMSynth::~FMSynth() { freeAllVoices(); }

// Re-applying every row rebuilds the atomics and bumps counter_.
bool FMSynth::prepare(zpStreamInfo* streamInfo) {
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
    }
    for (int32_t i = 0; i < kRows; ++i) setParameter(i, getParameter(i));
    return true;
}

void FMSynth::apply(int32_t index) {
    auto ratio = [this](int32_t coarseRow) {
        // Relies on each fine row directly following its coarse row.
        const int32_t step = kFmRows[coarseRow].type->toStepIndex(getParameter(coarseRow));
        const float fine = getParameter(coarseRow + 1);
        // Squaring makes fine tuning finer near zero: step 1 with fine 0.5 gives 1.25.
        return static_cast<float>(step) + fine * fine;
    };
    switch (index) {
    case M1Ratio: case M1Fine: ratio1_.store(ratio(M1Ratio), std::memory_order_relaxed); break;
    case M2Ratio: case M2Fine: ratio2_.store(ratio(M2Ratio), std::memory_order_relaxed); break;
    // Depth is squared: 0.5 gives 0.25.
    case M1Depth: depth1_.store(getParameter(index) * getParameter(index), std::memory_order_relaxed); break;
    case M2Depth: depth2_.store(getParameter(index) * getParameter(index), std::memory_order_relaxed); break;
    default: break;  // velocity sensitivities are read at note-on
    }
}

void FMSynth::setParameter(int32_t index, float normalised) {
    if (index >= 0 && index < kRows) {
        if (!std::isfinite(normalised)) normalised = 0.0f;
        zpDSP::setParameter(index, std::clamp(normalised, 0.0f, 1.0f));
        apply(index);
    }
    counter_.fetch_add(1, std::memory_order_relaxed);
}

// note is kept for matching the note-off; pitchNote sets the pitch. Phase runs over −1..1, two
// units per cycle, so 880 gives 440 Hz at note 69.
void FMSynth::noteOn(int32_t note, int32_t pitchNote, int32_t velocity) {
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    auto* v = pooled->as<FMVoice>();
    v->synth = this;
    v->snapshot = counter_.load(std::memory_order_relaxed) - 1;
    v->note = note;
    v->carrierPhase = v->mod1Phase = v->mod2Phase = 0.0f;
    v->mod1Increment = v->mod2Increment = v->mod1Depth = v->mod2Depth = 0.0f;
    v->carrierIncrement = 880.0f * std::exp2((static_cast<float>(pitchNote) - 69.0f) / 12.0f) / sampleRate_;
    // 1 at note 60 and 2 at note 72, so modulation grows with pitch.
    const float keyFactor = std::exp2((static_cast<float>(pitchNote) - 60.0f) / 12.0f);
    const float vv = static_cast<float>(velocity);
    // Spans −0.5 at velocity 1 to about 0.5 at 127. With sensitivity 0 each level stays 0.5; with
    // sensitivity 1 it runs from 0 to 1.
    const float f = (vv * vv - 1.0f) * 0.000062f - 0.5f;
    v->mod1Level = (f * getParameter(M1VelSens) + 0.5f) * keyFactor;
    v->mod2Level = (f * getParameter(M2VelSens) + 0.5f) * keyFactor;
    v->amplitude = vv * vv * kVelocityScale;
    // Decays 0.999 per sample, to about 0.37 of its start after 1000 samples.
    v->mod2Envelope = v->amplitude;
    v->mod2Decay = 0.999f;
    // A decay of 1 holds the voice at full level until it is released.
    v->decay = 1.0f;
}

bool FMSynth::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    if (status == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        // All sound off cuts every voice, all notes off releases it; other
        // controllers are not taken.
        const bool cut = message[1] == 120;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            static_cast<FMVoice*>(v)->decay = cut ? cutFadePerSample(sampleRate_) : 0.99f;
            v->state = cut ? 0 : 1;
        }
        return true;
    }
    // Whole-byte comparisons, so only these exact statuses are taken; any other low bits are
    // refused.
    if (status != 0x10 && status != 0x60 && status != 0x90 && status != 0x80) return false;
    const int32_t note = message[1] & 0x7F;
    const int32_t velocity = message[2] & 0x7F;
    // Velocity 0 on any note status is a note-off.
    if (status != 0x80 && velocity > 0) {
        // The patch's note event carries the part's transposition; the voice
        // keeps the played key, which its note-off names.
        int32_t keyOffset = 0;
        if (status == 0x10 || status == 0x60) std::memcpy(&keyOffset, message + 4, sizeof(keyOffset));
        // Unlike the played note, the pitch is clamped to 0..127.
        const int32_t pitchNote = std::clamp(note + std::clamp(keyOffset, -127, 127), 0, 127);
        noteOn(note, pitchNote, velocity);
        return true;
    }
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        if (v->note != note) continue;
        // At 0.99 per sample, an amplitude of 1 falls below 1e-6 after about 1375 samples, roughly
        // 31 ms at 44100 Hz.
        static_cast<FMVoice*>(v)->decay = 0.99f;
        v->state = 1;
    }
    return true;
}

void FMSynth::render(FMVoice& v, float* left, float* right, int32_t frames) {
    const int32_t counter = counter_.load(std::memory_order_relaxed);
    if (v.snapshot != counter) {
        v.snapshot = counter;
        const float r1 = ratio1_.load(std::memory_order_relaxed);
        const float r2 = ratio2_.load(std::memory_order_relaxed);
        v.mod1Increment = v.carrierIncrement * r1;
        // A zero ratio also resets the phase, and m − m³ at 0 is 0, so that modulator adds
        // nothing.
        if (r1 == 0.0f) v.mod1Phase = 0.0f;
        v.mod1Depth = depth1_.load(std::memory_order_relaxed) * v.mod1Level;
        v.mod2Increment = v.carrierIncrement * r2;
        if (r2 == 0.0f) v.mod2Phase = 0.0f;
        v.mod2Depth = depth2_.load(std::memory_order_relaxed) * v.mod2Level;
    }
    // Working copies stay in locals for the loop and are stored back afterwards.
    float carrier = v.carrierPhase, m1 = v.mod1Phase, m2 = v.mod2Phase;
    float env2 = v.mod2Envelope, amplitude = v.amplitude;
    const float i1 = v.mod1Increment, i2 = v.mod2Increment, ic = v.carrierIncrement;
    const float d1 = v.mod1Depth, d2 = v.mod2Depth, decay2 = v.mod2Decay, decay = v.decay;
    for (int32_t i = 0; i < frames; ++i) {
        // A high ratio on a high note steps more than a whole cycle per
        // sample: each phase is brought back into -1..1 at every sample.
        m1 += i1;
        if (m1 > 1.0f || m1 < -1.0f) m1 = wrapPhase(m1);
        m2 += i2;
        if (m2 > 1.0f || m2 < -1.0f) m2 = wrapPhase(m2);
        const float e = env2;
        env2 *= decay2;
        // Modulator shapes m − m³ are 0 at 0 and ±1. They are added to the phase step, and
        // modulator 2 is scaled by its fading envelope.
        carrier += ic + (m1 - m1 * m1 * m1) * d1 + (m2 - m2 * m2 * m2) * e * d2;
        if (carrier > 1.0f || carrier < -1.0f) carrier = wrapPhase(carrier);
        const float a = amplitude;
        amplitude *= decay;
        const float h = carrier;
        // h − 1.5h³ + 0.5h⁵ is 0 at 0 and ±1 and peaks near 0.33 around h = 0.5.
        const float out = (h + h * h * h * (0.5f * h * h - 1.5f)) * a;
        left[i] += out;
        right[i] += out;
    }
    v.mod1Phase = m1;
    v.mod2Phase = m2;
    v.carrierPhase = carrier;
    v.mod2Envelope = env2;
    v.amplitude = amplitude;
    // Louder voices get a higher priority.
    v.priority = v.amplitude + v.basePriority;
}

int32_t FMSynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    // A voice that ends in this block still sounded in it: the block is kept.
    const bool played = voiceHead != nullptr;
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* v = *link;
        auto* voice = static_cast<FMVoice*>(v);
        render(*voice, left, right, frames);
        // Held voices keep decay 1, so they stay until released or cut.
        if (voice->amplitude > 1e-6f) {
            link = &v->nextInUser;
            continue;
        }
        *link = v->nextInUser;
        v->nextInUser = nullptr;
        freeVoice(v);
    }
    // The block is marked non-silent if any voice was present before rendering.
    if (played && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

zpDSP* createFMSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    // Builds the synth under the given node, using its stream info.
    return createModuleUnder<FMSynth>(parent, streamInfo);
}

} // namespace Rux::Vy
