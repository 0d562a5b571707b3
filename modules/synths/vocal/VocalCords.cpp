/*
 * Turns note, tuning, controller and aftertouch events into voices of the sung-voice model and
 * adds them into both outputs. setParameter maps each control to a derived value in values_ and
 * bumps changes_; at the start of each rendered block a voice compares its seenChanges with
 * changes_ and reloads everything through takeOver when they differ, so parameter, aftertouch and
 * retune changes reach a playing voice on its next block. Voices pass through states 4 (held), 2
 * (kept by the pedal) and 1 (released), and process frees each one once its level and level target
 * have both died away.
 */
#include "modules/synths/vocal/VocalCords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kVocalCordsMode("Poly|Mono");
const zpParameterTypeInt kVocalCordsOctave("%+d", nullptr, -2, 2, 1);
const zpParameterTypeExp kVocalCordsVibRate(nullptr, "Hz", 2.75f, 11.0f);

const ParameterInfo kVocalCordsTable[VocalCords::kParameters] = {
    {0, "Mono", 0, 0.0f, "Mode", &kVocalCordsMode, "", 0, nullptr},
    {1, "Octave", 0, 0.5f, "Octave", &kVocalCordsOctave, "", 0, nullptr},
    {2, "Scoop", 0, 0.5f, "Pitch Scoop", &zpTypes::percent, "", 0, nullptr},
    {3, "Jitter", 0, 0.5f, "Pitch Jitter", &zpTypes::percent, "", 0, nullptr},
    {4, "VibRate", 0, 0.5f, "Vib Rate", &kVocalCordsVibRate, "", 0, nullptr},
    {5, "VibDepth", 0, 0.2f, "Vib Depth", &zpTypes::percent, "", 0, nullptr},
    {6, "VibAT", 0, 0.4f, "AT>Vib", &zpTypes::percent, "", 0, nullptr},
    {7, "Bright", 0, 0.5f, "Bright", &zpTypes::percent, "", 0, nullptr},
    {8, "KeyBright", 0, 0.5f, "Key>Bright", &zpTypes::biPercent, "", 0, nullptr},
    {9, "VelBright", 0, 1.0f, "Vel>Bright", &zpTypes::percent, "", 0, nullptr},
    {10, "VelLevel", 0, 0.25f, "Vel>Level", &zpTypes::percent, "", 0, nullptr},
    {11, "Breath", 0, 0.5f, "Breath", &zpTypes::percent, "", 0, nullptr},
    {12, "Buzz", 0, 0.5f, "Buzz", &zpTypes::percent, "", 0, nullptr},
    {13, "Nose", 0, 0.5f, "Nose", &zpTypes::biPercent, "", 0, nullptr},
    {14, "Body", 0, 0.5f, "Body", &zpTypes::biPercent, "", 0, nullptr},
};

// The one-pole coefficient of a frequency f in cycles per sample.
float vocalCordsOnePole(float f) { return ((f * f - f) * 17.7f + 6.2831855f) * f; }

// Clamps to 0..1; NaN fails the comparison and becomes 0.
float vocalCordsUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

constexpr float kVocalCordsMiddleC = 261.62558f;

} // namespace

VocalCords::VocalCords(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), random_(rux::platform::nextInstanceSeed()) {
    setPriority(1);
    setParameterTable(kVocalCordsTable, kParameters, kParameters);
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    prepare(streamInfo);
}

VocalCords::~VocalCords() { freeAllVoices(); }

bool VocalCords::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    freeAllVoices();
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A rate that is zero, negative or not finite keeps the previous rate (44100 at first).
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
    }
    inverseSampleRate_ = 1.0f / sampleRate_;
    sustain_ = false;
    aftertouch_ = 0.0f;
    // Stays 0 until a tuning event (0x30) arrives, so until then every voice renders with a target
    // pitch of 0.
    pitchChange_ = 0.0f;
    monoStack_.count = 0;
    noiseCoefficient_ = vocalCordsOnePole(2800.0f * inverseSampleRate_);
    // Re-applies every parameter because the vibrato increment and the body coefficient depend on
    // the rate just set.
    for (int32_t i = 0; i < kParameters; ++i) setParameter(i, getParameter(i));
    return true;
}

void VocalCords::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameters) return;
    zpDSP::setParameter(index, normalised);
    // Mapping works on the stored value clamped to 0..1, so out-of-range input lands on its
    // nearest end.
    const float x = vocalCordsUnit(getParameter(index));
    constexpr auto r = std::memory_order_relaxed;
    switch (index) {
        case 0: mono_.store(x > 0.5f, r); break;
        // 0..1 becomes -2..+2 octaves; 0.5 gives lround(2) - 2 = 0.
        case 1: octave_.store(-2 + static_cast<int32_t>(std::lround(4.0f * x)), r); break;
        // The factor the pitch drops by on release, whose square starts a new note; x 0.5 gives
        // exp(-0.015) ≈ 0.985.
        case 2: values_.scoop.store(std::exp(-0.03f * x), r); break;
        case 3: values_.jitter.store(0.7f * x * x * x, r); break;
        case 4: {
            // Exponential 2.75..11 Hz, so x 0.5 gives 5.5 Hz, stored as radians per 32-sample
            // control step (about 0.0251 at 44100 Hz); it also sets the rate of the pitch smoother
            // in renderVoice.
            const float hz = 2.75f * std::exp(x * std::log(11.0f / 2.75f));
            values_.vibratoIncrement.store(hz * 6.2831855f * 32.0f * inverseSampleRate_, r);
            break;
        }
        case 5: values_.vibratoDepth.store(0.06f * x * x, r); break;
        case 6: values_.vibratoAt.store(0.06f * x * x, r); break;
        case 7: values_.bright.store(2.0f * x, r); break;
        // Runs from -0.1155 at 0 to 0 at 1, a per-semitone exponent of the brightness in takeOver.
        case 8: values_.keyBright.store((x - 1.0f) * 0.1155f, r); break;
        case 9: values_.velBright.store(3.0f * x, r); break;
        case 10: values_.velLevel.store(1.3f * x - 0.3f, r); break;
        case 11: values_.breath.store(1.8311106e-6f * x * x + 3.0518508e-11f, r); break;
        case 12: values_.buzz.store(3.6622212e-6f * x * x + 3.0518508e-11f, r); break;
        case 13: values_.nose.store(0.7f * x - 0.5f, r); break;
        case 14: {
            // Cutoff from about 602 Hz (x 0) to about 67 Hz (x 1); x 0.5 gives exp(5.3) ≈ 200 Hz,
            // about 0.0045 cycles per sample at 44100 Hz.
            const float f = std::exp(6.4f - 2.2f * x) * inverseSampleRate_;
            values_.body.store(vocalCordsOnePole(f), r);
            break;
        }
        default: break;
    }
    // Release pairs with the acquire loads in retune and renderVoice, so each voice sees the new
    // values when it reloads.
    changes_.fetch_add(1, std::memory_order_release);
}

void VocalCords::retune(VocalCordsVoice& v, int32_t note, int32_t velocity) {
    v.note = note;
    v.keyOffset = static_cast<float>(note + 12 * octave_.load(std::memory_order_relaxed) - 60);
    // Velocity 127 gives 16129 × 6.2e-5 ≈ 1.0, so the factor spans 0..1.
    v.velocityFactor = static_cast<float>(velocity * velocity) * 6.200012e-5f;
    // Pitches above half the sample rate play at it: beyond a pitch of two
    // cycles a sample the glottal integrator's leak would make it diverge.
    v.frequency = std::min(std::exp2(v.keyOffset / 12.0f) * kVocalCordsMiddleC * inverseSampleRate_, 0.5f);
    const float velLevel = values_.velLevel.load(std::memory_order_relaxed);
    // With velLevel 0.025, velocity 127 gives 0.305 and velocity 64 (factor ≈ 0.254) about 0.299.
    v.levelTarget = ((v.velocityFactor - 1.0f) * velLevel + 1.0f) * (0.2f * velLevel + 0.3f);
    // One behind changes_ so the next renderVoice calls takeOver and recomputes brightness for the
    // new key and velocity.
    v.seenChanges = changes_.load(std::memory_order_acquire) - 1;
}

void VocalCords::startVoice(VocalCordsVoice& v, int32_t note, int32_t velocity) {
    v.owner = this;
    v.impulses.clear();
    v.pulseCountdown = 0.0f;
    retune(v, note, velocity);
    const float scoop = values_.scoop.load(std::memory_order_relaxed);
    v.s1 = 0.0f;
    // The smoothed pitch starts at scoop squared times the target and rises to it.
    v.s2 = scoop * scoop * v.frequency;
    // Maps a 0..32767 draw to a start phase of about -3..3 radians.
    v.vibratoPhase = static_cast<float>(random_.next()) * 0.00018311106f - 3.0f;
    v.glottal = v.bright = v.brightCurrent = v.brightTarget = 0.0f;
    v.noiseState = 0.0f;
    v.noiseCoefficient = noiseCoefficient_;
    v.resonatorLow = v.resonatorBand = v.previousBright = 0.0f;
    // The resonator diverges once its coefficient passes about 1.24 (below
    // about 9.7 kHz); it is held at 1 there.
    v.resonatorCoefficient = std::min(12000.0f * inverseSampleRate_, 1.0f);
    v.bodyState = 0.0f;
    v.level = 0.0f;
    v.levelCoefficient = 100.0f * inverseSampleRate_;
    // 1 so the very first sample runs a control step.
    v.controlCountdown = 1;
}

void VocalCords::letGoFast(VocalCordsVoice& v) {
    v.state = 1;
    // The level chases zero at 0.01 per sample, much faster than the 100 / sample-rate rate letGo
    // keeps.
    v.levelCoefficient = 0.01f;
    v.levelTarget = 0.0f;
    v.frequency *= values_.scoop.load(std::memory_order_relaxed);
}

void VocalCords::letGo(VocalCordsVoice& v) {
    v.state = 1;
    v.levelTarget = 0.0f;
    v.frequency *= values_.scoop.load(std::memory_order_relaxed);
}

bool VocalCords::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    switch (message[0] & 0xF0) {
        // In mono mode with a voice already playing, that voice is retuned in place (legato)
        // rather than a new one started.
        case 0x10: {
            const int32_t note = message[1] & 0x7F;
            const int32_t velocity = message[2] & 0x7F;
            if (mono_.load(std::memory_order_relaxed)) {
                monoStack_.noteOn(message, 3);
                if (voiceHead) {
                    auto& v = *static_cast<VocalCordsVoice*>(voiceHead);
                    retune(v, note, velocity);
                    v.state = 4;
                    return true;
                }
            }
            VyVoice* pooled = allocateVoice(0, nullptr);
            // With no voice available the note is dropped but the event still counts as handled.
            if (!pooled) return true;
            auto& v = *pooled->as<VocalCordsVoice>();
            v.state = 4;
            startVoice(v, note, velocity);
            return true;
        }
        case 0x80:
        case 0x90: {
            const int32_t note = message[1] & 0x7F;
            const MonoNoteStack::Entry* back = monoStack_.noteOff(note);
            // A 0x80 message whose third byte is exactly 0x80 ends the note with the fast release.
            const bool kill = (message[0] & 0xF0) == 0x80 && message[2] == 0x80;
            for (VyVoice* p = voiceHead; p; p = p->nextInUser) {
                if (p->note != note) continue;
                auto& v = *static_cast<VocalCordsVoice*>(p);
                if (kill) {
                    letGoFast(v);
                } else if (sustain_) {
                    v.state = 2;
                } else if (mono_.load(std::memory_order_relaxed) && back) {
                    // Mono falls back to the note noteOff returned, keeping the voice and its
                    // pitch path.
                    retune(v, back->key(), back->bytes[2] & 0x7F);
                    v.state = 4;
                } else {
                    letGo(v);
                }
            }
            return true;
        }
        case 0x30: {
            VyPatch::TuningEvent event;
            // The message must hold a whole TuningEvent.
            std::memcpy(&event, message, sizeof event);
            const float a = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
            const float f = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
            const float range = static_cast<float>(a > 0.0f ? event.bendRangeUp : event.bendRangeDown);
            // Bend picks its range by sign; bend 0.5 with an up range of 2 and no offset gives
            // exp2(1/12) ≈ 1.0595.
            pitchChange_ = std::exp2((range * a + f) / 12.0f);
            return true;
        }
        case 0xB0: {
            const int32_t number = message[1] & 0x7F;
            if (number == 64) {
                const bool on = (message[2] & 0x7F) > 63;
                // Lifting the pedal fast-releases only voices that got their note-off while it was
                // down (state 2).
                if (!on && sustain_)
                    for (VyVoice* p = voiceHead; p; p = p->nextInUser)
                        if (p->state == 2) letGoFast(*static_cast<VocalCordsVoice*>(p));
                sustain_ = on;
            } else if (number == 120 || number == 123) {
                for (VyVoice* p = voiceHead; p; p = p->nextInUser) letGoFast(*static_cast<VocalCordsVoice*>(p));
            } else if (number == 121) {
                aftertouch_ = 0.0f;
                // Releases the pedal through the same path; the bump below reloads the vibrato
                // depth with aftertouch at 0.
                const uint8_t pedal[3] = {0xB0, 64, 0};
                midiEvent(pedal, 0, false);
                changes_.fetch_add(1, std::memory_order_release);
            }
            return true;
        }
        case 0xD0:
            aftertouch_ = static_cast<float>(message[1] & 0x7F) / 127.0f;
            // Aftertouch moves the vibrato depth in takeOver, hence the bump.
            changes_.fetch_add(1, std::memory_order_release);
            return true;
        default: return false;
    }
}

void VocalCords::takeOver(VocalCordsVoice& v) {
    constexpr auto r = std::memory_order_relaxed;
    v.seenChanges = changes_.load(std::memory_order_acquire);
    v.bodyCoefficient = values_.body.load(r);
    v.noseGain = values_.nose.load(r);
    v.breathScale = values_.breath.load(r);
    v.buzzScale = values_.buzz.load(r);
    v.jitter = values_.jitter.load(r);
    v.vibratoIncrement = values_.vibratoIncrement.load(r);
    const float depth = values_.vibratoDepth.load(r);
    v.vibratoDepth = depth + (values_.vibratoAt.load(r) - depth) * aftertouch_;
    // Brightness cutoff in cycles per sample, never below half the voice pitch; defaults at note
    // 60, velocity 127 give e ≈ 2.72 × 0.00593 ≈ 0.0161 at 44100 Hz.
    const float w = std::max(std::exp(values_.keyBright.load(r) * v.keyOffset + values_.bright.load(r) +
                                      (v.velocityFactor - 1.0f) * values_.velBright.load(r)),
                             0.5f) *
                    v.frequency;
    // 0.929 is vocalCordsOnePole(0.5): ((0.25 - 0.5) × 17.7 + 6.283) × 0.5.
    v.brightTarget = w >= 0.5f ? 0.929f : vocalCordsOnePole(w);
    // A new voice (brightCurrent 0) starts at its target instead of gliding up.
    if (v.brightCurrent == 0.0f) v.brightCurrent = v.brightTarget;
}

bool VocalCords::renderVoice(VocalCordsVoice& v, float* left, float* right, int32_t frames) {
    if (v.seenChanges != changes_.load(std::memory_order_acquire)) takeOver(v);
    // Bend and tuning apply once per block, capped at half the sample rate like the frequency.
    const float f = std::min(pitchChange_ * v.frequency, 0.5f);
    for (int32_t i = 0; i < frames; ++i) {
        if (--v.controlCountdown <= 0) {
            v.controlCountdown = kControlPeriod;
            const float r = static_cast<float>(random_.next());
            v.vibratoPhase += v.vibratoIncrement;
            if (v.vibratoPhase > 3.14159265f) v.vibratoPhase -= 6.2831853f;
            const float phase = v.vibratoPhase;
            // Jitter scales a draw mapped to about -0.5..0.5; vibrato adds an odd cubic of the
            // phase, which the wrap above keeps in about -π..π.
            const float target = f + f * v.jitter * (r * 3.0518509e-5f - 0.5f) +
                                 (phase - 0.101324f * phase * phase * phase) * f * v.vibratoDepth;
            // s1 is the rate of change and s2 the pitch, damped by 0.7 and stepped at
            // vibratoIncrement, so a slower vibrato also slows scoops and legato glides.
            v.s1 += (target - 0.7f * v.s1 - v.s2) * v.vibratoIncrement;
            v.s2 += v.s1 * v.vibratoIncrement;
            v.brightCurrent += (v.brightTarget - v.brightCurrent) * v.vibratoIncrement;
        }
        // The smoothed pitch rings about a target of 0 (before the first
        // pitch event): a negative pitch would turn the glottal leak into
        // growth.
        const float s2 = std::max(v.s2, 0.0f);
        // One pulse per 1 / pitch samples: pitch 0.01 fires every 100 samples.
        v.pulseCountdown -= s2;
        if (v.pulseCountdown < 0.0f) {
            // A period too short for a pulse per sample is not played.
            if (s2 > 1e-9f && s2 < 1.0f) addBandLimitedImpulse(v.impulses, -v.pulseCountdown / s2, 1.0f);
            // The fraction above is the overshoot over the pitch (countdown -0.004 at pitch 0.01
            // gives 0.4); adding 1 starts the next period.
            v.pulseCountdown = std::max(v.pulseCountdown + 1.0f, 0.0f);
        }
        const float p = v.impulses.takeNextSample() - s2;
        // Leaky integrator with a leak of s2 per sample, after the pulse train's mean was taken
        // off.
        v.glottal = v.glottal + p - s2 * v.glottal;
        v.bright += (v.glottal - v.bright) * v.brightCurrent;
        // Buzz sounds only in the last quarter of each glottal period.
        const float scale = v.breathScale + (v.pulseCountdown < 0.25f ? v.buzzScale : 0.0f);
        const float noise = static_cast<float>(random_.next()) * scale;
        // noiseState low-passes noise minus bright, so noisePart is the noise high-passed near
        // 2800 Hz (losing its mean) plus bright low-passed there, the voice's direct path.
        v.noiseState += (noise - v.noiseState - v.bright) * v.noiseCoefficient;
        const float noisePart = noise - v.noiseState;
        v.resonatorLow += v.resonatorCoefficient * v.resonatorBand;
        v.resonatorBand += ((v.bright + v.previousBright) - v.resonatorLow - v.resonatorBand) * v.resonatorCoefficient;
        v.previousBright = v.bright;
        const float x = v.resonatorBand * v.noseGain + noisePart;
        // x minus its one-pole low-pass: a high-pass at the Body cutoff.
        const float o = x - v.bodyState;
        v.bodyState += o * v.bodyCoefficient;
        const float sample = o * v.level;
        v.level += (v.levelTarget - v.level) * v.levelCoefficient;
        left[i] += sample;
        right[i] += sample;
    }
    // Held voices rank above pedal-kept ones, those above released ones, then by level.
    v.priority = static_cast<float>(v.state) + v.basePriority + v.level;
    // False makes process free the voice.
    return v.level + v.levelTarget > 1e-6f;
}

int32_t VocalCords::process(const ProcessBlockArgs& args) {
    zpDSP::process(args);
    if (args.numFrames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    // Voices add into the outputs, so any voice clears the silent flag.
    if (voiceHead && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    // A pointer to the link lets a finished voice be unlinked in place while the walk stays on the
    // same link.
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* pooled = *link;
        if (renderVoice(*static_cast<VocalCordsVoice*>(pooled), left, right, args.numFrames)) {
            link = &pooled->nextInUser;
            continue;
        }
        *link = pooled->nextInUser;
        pooled->nextInUser = nullptr;
        freeVoice(pooled);
    }
    return 0;
}

zpDSP* createVocalCords(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VocalCords>(parent, streamInfo);
}

} // namespace Rux::Vy
