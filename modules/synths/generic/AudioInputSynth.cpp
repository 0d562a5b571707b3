/*
 * Turns live audio input into notes: each MIDI note opens a voice whose envelope gates,
 * ring-modulates or resonates the input, and a gliding thru path adds the dry input on top.
 * setParameter writes atomics that the audio thread reads, and bumps counter_ so each voice
 * re-reads Level and its envelope at its next render. midiEvent sends note events to noteOn and
 * releaseVoice, and tuning events to pitchBend_ and ratio_. process splits the block into chunks
 * no longer than buffer_, and renderChunk picks the input pointers, adds thru, renders and unlinks
 * finished voices; process then fills the display atomics that getData hands out.
 */
#include "modules/synths/generic/AudioInputSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Control period in samples: frequency, resonator coefficient, envelope value and gain ramps are
// recomputed once every 32 samples, and prepare sets the envelope's control rate to match.
constexpr int32_t kTick = 32;
constexpr float kTwoPi = 6.2831853f;

// Its step value is what setParameter adds to transpose_.
const zpParameterTypeInt pitchType("%+d", "semi", -24, 24, 12);
// Shown as cents, but setParameter turns the normalised value v into 2v - 1 semitones, so 0.5 is
// no detune and the ends are one semitone either way.
const zpParameterTypeFloat fineType("%+.0f", "cents", -100.0f, 100.0f);
// setParameter maps v to 1 + round(7v) voices: the default 0.44 gives 7 * 0.44 + 0.5 = 3.58, so 3,
// so 4 voices.
const zpParameterTypeInt polyphonyType("%d", "voices", 1, 8, 1);
// Entry order matches InputSelect, so toStepIndex gives the enum value directly.
const zpParameterTypeString inputList("Stereo|Left|Right|Noise");
// Entry order matches ModeSelect.
const zpParameterTypeString modeList("Gate|Ring|Reso");
// Shared by Thru and Level, which setParameter both map to a gain of 4v²: v = 0.5 gives 1.0 and v
// = 1 gives 4.
const zpParameterTypedB audioInputSynthLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeSquared holdType("%.1f", "ms", 0.0f, 500.0f);

// Rows follow the Row enum order, and the first field of each repeats its position.
const ParameterInfo kInputRows[AudioInputSynth::kRows] = {
    {0, "Pitch", 0, 0.5f, "Pitch", &pitchType, "", 0, nullptr},
    {1, "Fine", 0, 0.5f, "Fine Tune", &fineType, "", 0, nullptr},
    {2, "Polyphony", 0, 0.44f, "Polyphony", &polyphonyType, "", 0, nullptr},
    {3, "Input", 0, 0.0f, "Input", &inputList, "", 2, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", &modeList, "", 0, nullptr},
    {5, "Thru", 0, 0.5f, "Thru", &audioInputSynthLevelType, "", 0, nullptr},
    {6, "Attack", 0, 0.0f, "Attack", &envelopeTimeType(), "", 0, nullptr},
    {7, "Hold", 0, 0.1f, "Hold", &holdType, "", 0, nullptr},
    {8, "Decay", 0, 0.5f, "Decay", &shortEnvelopeTimeType(), "", 0, nullptr},
    {9, "Sustain", 0, 1.0f, "Sustain", &zpTypes::percent, "", 0, nullptr},
    {10, "Release", 0, 0.1f, "Release", &shortEnvelopeTimeType(), "", 0, nullptr},
    {11, "Level", 0, 0.5f, "Level", &audioInputSynthLevelType, "", 0, nullptr},
    {12, "VelSens", 0, 0.5f, "Vel Sens", &zpTypes::percent, "", 0, nullptr},
};

// Host channels of the engine's slots 0 (left) and 1 (right) for each input
// layout code (the first two entries of the stream manager's channel order).
constexpr int8_t kFirstSlots[9][2] = {{-1, -1}, {0, -1}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 2}, {0, 4}, {0, 4}};

// The patch's sequencer note event (0x60) adds pan and the decay factor.
constexpr int32_t kSequencerPanOffset = 24;
constexpr int32_t kSequencerDecayOffset = 32;

// memcpy reads the float from the byte-addressed event without needing alignment or breaking
// aliasing rules.
float readFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

} // namespace

// Without an owning patch, streams_ stays null and renderChunk plays silence unless Noise is
// selected. prepare runs last, so the buffer and the derived state exist before the first block.
AudioInputSynth::AudioInputSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    setPriority(1);
    setParameterTable(kInputRows, kRows, kRows);
    if (VyPatch* patch = owningPatchOf(parent)) {
        streams_ = patch->streamManager;
        attach(&patch->voiceAccounting);
    }
    prepare(streamInfo);
}

// Voices go back to the pool before the object goes away.
AudioInputSynth::~AudioInputSynth() { freeAllVoices(); }

bool AudioInputSynth::prepare(zpStreamInfo* streamInfo) {
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    int32_t block = 0;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
        block = info->getBlockSize();
    }
    inverseSampleRate_ = 1.0f / sampleRate_;
    buffer_.resize(std::clamp(block, 256, 1 << 16), 0);
    levelDisplay_ = 0.0f;
    firstVoiceGain_ = 0.0f;
    peakHold_ = 0.0f;
    activity_ = 0;
    // Envelope steps run once per kTick samples: 44100 / 32 = 1378.125 steps per second.
    envelope.controlRate = sampleRate_ / kTick;
    envelope.setParameter(0.6f, 20);  // "Squared" velocity curve
    envelope.setParameter(0.1f, 24);  // fade-out 0.05 s
    // Drops any held bend and keeps only the last tuning offset.
    pitchBend_ = bendEventOffset_;
    // Re-applying every stored row rebuilds the atomics and envelope settings for the new rate,
    // and bumps counter_ so voices refresh.
    for (int32_t i = 0; i < kRows; ++i) setParameter(i, getParameter(i));
    // Thru starts at its target instead of gliding to it after prepare.
    thruGain_ = thruTarget_.load(std::memory_order_relaxed);
    return true;
}

// Semitones become a frequency ratio: a transpose of 12 with no bend gives 2^(12/12) = 2.0.
// renderVoice loads it once per call.
void AudioInputSynth::updateRatio() {
    ratio_.store(std::exp2((transpose_.load(std::memory_order_relaxed) + pitchBend_) / 12.0f), std::memory_order_relaxed);
}

// Every call bumps counter_, even one with an index out of range. NaN or infinite values become 0,
// and all values are clamped to 0..1 before they are stored.
void AudioInputSynth::setParameter(int32_t index, float v) {
    if (index >= 0 && index < kRows) {
        if (!std::isfinite(v)) v = 0.0f;
        v = std::clamp(v, 0.0f, 1.0f);
        zpDSP::setParameter(index, v);
        switch (index) {
        case Pitch:
        case Fine:
            // Pitch and Fine are combined whichever one changed, because each needs the other's
            // stored value.
            transpose_.store(static_cast<float>(pitchType.toStepIndex(getParameter(Pitch))) + 2.0f * getParameter(Fine) - 1.0f,
                             std::memory_order_relaxed);
            updateRatio();
            break;
        case Polyphony: setMaxVoices(1 + std::min(7, static_cast<int32_t>(7.0f * v + 0.5f))); break;
        case Input: input_.store(inputList.toStepIndex(v), std::memory_order_relaxed); break;
        case Mode: mode_.store(modeList.toStepIndex(v), std::memory_order_relaxed); break;
        // Once setData has set thruOff_, any later Thru change stores a target of 0.
        case Thru: thruTarget_.store(thruOff_.load() ? 0.0f : 4.0f * v * v, std::memory_order_relaxed); break;
        case Attack: envelope.setParameter(v, 1); break;
        case Hold: envelope.setParameter(0.35356f * v, 5); break;  // lasts 0.5 v^2 s
        case Decay: envelope.setParameter(v, 9); break;
        case Sustain: envelope.setParameter(v, 12); break;
        case Release: envelope.setParameter(v, 14); break;
        case Level: level_.store(4.0f * v * v, std::memory_order_relaxed); break;
        case VelSens: envelope.setParameter(v, 19); break;
        default: break;
        }
    }
    counter_.fetch_add(1, std::memory_order_relaxed);
}

// Only kDataPartDisabled is taken; the payload is ignored. The thru target drops to 0 and
// renderChunk glides the thru gain out instead of cutting it.
bool AudioInputSynth::setData(int32_t id, const void*, int32_t) {
    if (id != kDataPartDisabled) return false;
    thruOff_ = true;
    thruTarget_ = 0.0f;
    return true;
}

// Values are copied into answer_ or answerInt_, so the returned pointer stays valid until the next
// call. Both display reads halve peakHold_, so the held peak falls with each GUI poll, e.g. 0.8 to
// 0.4. An unknown id returns null with size 0.
const void* AudioInputSynth::getData(int32_t id, int32_t* size) {
    int32_t n = 0;
    const void* answer = nullptr;
    if (id == kLevelDisplayId) {
        answer_ = levelDisplay_.load(std::memory_order_relaxed);
        peakHold_.store(peakHold_.load(std::memory_order_relaxed) * 0.5f, std::memory_order_relaxed);
        answer = &answer_;
        n = 4;
    } else if (id == kVoiceGainDisplayId) {
        answer_ = firstVoiceGain_.load(std::memory_order_relaxed);
        answer = &answer_;
        n = 4;
    } else if (id == kDataCapabilities) {
        // Five int32 values, so 20 bytes.
        answer = info_;
        n = static_cast<int32_t>(sizeof(info_));
    } else if (id == kDataCapabilityDisplay) {
        answerInt_ = activity_.load(std::memory_order_relaxed);
        peakHold_.store(peakHold_.load(std::memory_order_relaxed) * 0.5f, std::memory_order_relaxed);
        answer = &answerInt_;
        n = 4;
    }
    if (size) *size = n;
    return answer;
}

// ---------------------------------------------------------------------------
// MIDI

void AudioInputSynth::releaseVoice(AudioInputVoice& v, bool cut) {
    // State 0 marks a cut voice and 1 a released one; noteOn and renderVoice treat states above 1
    // as still held. A one-shot envelope ignores a plain release but not a cut. A voice already at
    // or past the target stage is left alone, so a release never rewinds a fade-out.
    v.state = cut ? 0 : 1;
    if (!cut && v.envelope.oneShot) return;
    const int32_t stage = cut ? kStageFadeOut : kStageRelease;
    if (v.envelope.stage >= stage) return;
    v.envelope.stageOffsets[stage] = 0.0f;
    v.envelope.enterStage(stage);
}

// Voices of other users are ignored, and a stop is always a cut.
void AudioInputSynth::stopVoice(VyVoice* voice, int*) {
    if (!voice || voice->owner != this) return;
    releaseVoice(*static_cast<AudioInputVoice*>(voice), true);
}

// Event bytes: 1 note, 2 velocity, 4..7 key offset, 12..15 gain, 16 flag. A flagged note releases
// the held flagged voices that have already rendered once, so a flagged voice started earlier in
// the same block still sounds.
void AudioInputSynth::noteOn(const uint8_t* event, bool sequencer) {
    const bool flagged = event[16] != 0;
    if (flagged)
        for (VyVoice* p = voiceHead; p; p = p->nextInUser) {
            auto& other = *static_cast<AudioInputVoice*>(p);
            if (other.state > 1 && other.flaggedRendered) releaseVoice(other, false);
        }
    // When no voice can be allocated, the note is dropped.
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    auto* v = pooled->as<AudioInputVoice>();
    int32_t keyOffset = 0;
    std::memcpy(&keyOffset, event + 4, 4);
    float gain = readFloat(event + 12);
    if (!std::isfinite(gain)) gain = 0.0f;
    const int32_t note = event[1] & 0x7F;
    v->synth = this;
    v->note = note;
    v->flagged = flagged;
    v->flaggedRendered = false;
    // One behind counter_, so the first render refreshes the voice.
    v->snapshot = counter_.load(std::memory_order_relaxed) - 1;
    const float key = static_cast<float>(note + std::clamp(keyOffset, -127, 127));
    // Cycles per sample: note 69 with no offset at 44100 Hz gives 440 / 44100 ≈ 0.00998. Only the
    // offset is clamped, not the resulting key.
    v->baseFrequency = 440.0f * std::exp2((key - 69.0f) / 12.0f) * inverseSampleRate_;
    v->frequency = v->baseFrequency;
    v->ringPhase = 0.0f;
    v->bandLeft = v->lowLeft = v->bandRight = v->lowRight = 0.0f;
    v->resonatorCoefficient = 0.0f;
    v->damping = 0.01f;
    v->highLeft = v->highRight = 0.0f;
    // One-pole smoothing coefficient for the Gate high-pass, ≈ 0.00283 at 44100 Hz.
    v->highCoefficient = 125.0f * inverseSampleRate_;
    v->pan = 0.5f;
    for (float& offset : v->envelope.stageOffsets) offset = 0.0f;
    if (sequencer) {
        const float pan = readFloat(event + kSequencerPanOffset);
        v->pan = std::isfinite(pan) ? std::clamp(pan, 0.0f, 1.0f) : 0.5f;
        const float decay = readFloat(event + kSequencerDecayOffset);
        // A decay factor of 1 leaves the Decay stage unchanged; other factors shift it in
        // proportion to the Decay row.
        if (std::isfinite(decay)) v->envelope.stageOffsets[kStageDecay] = (decay - 1.0f) * getParameter(Decay);
    }
    v->eventGain = gain;
    v->gainLevel = gain * level_.load(std::memory_order_relaxed);
    // Velocity is scaled to 0..1, and the returned envelope value sets the starting gains.
    const float e = v->envelope.start(envelope, static_cast<float>(event[2] & 0x7F) / 127.0f, 0.0f);
    v->gainRight = e * v->gainLevel * v->pan;
    // Left takes the rest, so pan 0.5 splits e · gainLevel equally. ticksLeft 0 makes the first
    // sample compute fresh ramp targets.
    v->gainLeft = e * v->gainLevel - v->gainRight;
    v->stepLeft = v->stepRight = 0.0f;
    v->ticksLeft = 0;
}

bool AudioInputSynth::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    // Statuses outside 0x10..0xBF are refused; the dispatch uses the high nibble only, so the low
    // bits are ignored.
    if (status < 0x10 || status > 0xBF) return false;
    switch (status & 0xF0) {
    case 0x10: noteOn(message, false); return true;
    case 0x60: noteOn(message, true); return true;
    case 0x90:
        if (message[2] != 0) {
            // A plain note-on becomes a 32-byte patch event with gain 1, key offset 0 and no flag,
            // so every byte noteOn reads exists.
            uint8_t event[32] = {};
            event[0] = 0x10;
            event[1] = message[1] & 0x7F;
            event[2] = message[2] & 0x7F;
            const float one = 1.0f;
            std::memcpy(event + 12, &one, 4);
            noteOn(event, false);
            return true;
        }
        // A note-on with velocity 0 is handled as a note-off.
        [[fallthrough]];
    case 0x80: {
        // Only a 0x80 carrying 0x80 in its velocity byte cuts; every other note-off releases, and
        // each voice holding that note is affected.
        const bool cut = (status & 0xF0) == 0x80 && message[2] == 0x80;
        for (VyVoice* p = voiceHead; p; p = p->nextInUser)
            if (p->note == (message[1] & 0x7F)) releaseVoice(*static_cast<AudioInputVoice*>(p), cut);
        return true;
    }
    case 0x30: {
        const auto event = reinterpret_cast<const VyPatch::TuningEvent*>(message);
        float bend = 0.0f, offset = 0.0f;
        std::memcpy(&bend, &event->pitchBend, 4);
        std::memcpy(&offset, &event->tuningOffset, 4);
        bend = std::isfinite(bend) ? std::clamp(bend, -1.0f, 1.0f) : 0.0f;
        offset = std::isfinite(offset) ? offset : 0.0f;
        bendEventOffset_ = offset;
        // message[1] is the upward range and message[2] the downward one: bend 0.5 with an upward
        // range of 2 gives 1 semitone, plus the offset.
        pitchBend_ = static_cast<float>(bend > 0.0f ? message[1] : message[2]) * bend + offset;
        updateRatio();
        return true;
    }
    case 0xB0:
        if (message[1] == 120 || message[1] == 123) {
            // All notes off releases every voice, all sound off cuts it.
            for (VyVoice* p = voiceHead; p; p = p->nextInUser)
                releaseVoice(*static_cast<AudioInputVoice*>(p), message[1] == 120);
        } else if (message[1] == 121) {
            // Reset controllers drops the bend and keeps the tuning offset.
            pitchBend_ = bendEventOffset_;
            updateRatio();
        }
        return true;
    // Other status nibbles such as 0xA0 are refused; other controllers are accepted but do
    // nothing.
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Audio

void AudioInputSynth::renderVoice(AudioInputVoice& v, const float* inLeft, const float* inRight, float* left,
                                  float* right, int32_t frames, int32_t mode) {
    const int32_t counter = counter_.load(std::memory_order_relaxed);
    if (v.snapshot != counter) {
        v.snapshot = counter;
        // A released voice takes a lower Level but never a higher one: its
        // tail, kept quiet or silent by the Level it was released at, does
        // not come back up when a patch change raises Level.
        const float level = v.eventGain * level_.load(std::memory_order_relaxed);
        // A held voice, state above 1, follows Level both up and down.
        v.gainLevel = v.state > 1 ? level : std::min(v.gainLevel, level);
        v.envelope.refresh();
    }
    const float ratio = ratio_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < frames; ++i) {
        // Once every kTick samples, the new targets are turned into linear steps that reach them
        // over the next 32 samples.
        if (--v.ticksLeft < 0) {
            v.ticksLeft = kTick - 1;
            v.frequency = ratio * v.baseFrequency;
            // Clamping w to 1 keeps the resonator stable. w − w³/24 is the series of 2·sin(w/2),
            // the tuning of a state-variable filter.
            const float w = std::min(kTwoPi * v.frequency, 1.0f);
            v.resonatorCoefficient = w - 0.0416f * w * w * w;
            float g = v.envelope.advance() * v.gainLevel;
            // Halved in Reso mode only.
            if (mode == AudioInputSynth::ModeReso) g *= 0.5f;
            v.stepLeft = ((1.0f - v.pan) * g - v.gainLeft) * (1.0f / kTick);
            v.stepRight = (v.pan * g - v.gainRight) * (1.0f / kTick);
        }
        const float x = inLeft[i];
        const float y = inRight[i];
        switch (mode) {
        case AudioInputSynth::ModeRing: {
            // The phase spans −1..1, so each cycle covers 2 units.
            float p = v.ringPhase + 2.0f * v.frequency;
            if (p > 1.0f) p -= 2.0f;
            v.ringPhase = p;
            const float p2 = p * p;
            // An odd polynomial close to sin(πp): 0 at p = 0 and ±1, about 0.98 at p = 0.5.
            const float s = p * (3.0f + p2 * (-4.5f + 1.5f * p2));
            left[i] += s * x * v.gainLeft;
            right[i] += s * y * v.gainRight;
            break;
        }
        case AudioInputSynth::ModeReso: {
            const float c = v.resonatorCoefficient;
            // Two-integrator state-variable filter; the output is the band-pass state. Damping
            // 0.01 gives a narrow, ringing peak, and the 1e-8 offset keeps the states from
            // decaying into denormals.
            v.bandLeft += c * (x - v.damping * v.bandLeft - v.lowLeft + 1e-8f);
            v.lowLeft += c * v.bandLeft;
            v.bandRight += c * (y - v.damping * v.bandRight - v.lowRight + 1e-8f);
            v.lowRight += c * v.bandRight;
            left[i] += v.bandLeft * v.gainLeft;
            right[i] += v.bandRight * v.gainRight;
            break;
        }
        default: {
            // Gate mode is a high-pass: the input minus its one-pole smoothed copy.
            const float xl = x + 1e-8f, xr = y + 1e-8f;
            v.highLeft += (xl - v.highLeft) * v.highCoefficient;
            v.highRight += (xr - v.highRight) * v.highCoefficient;
            left[i] += (xl - v.highLeft) * v.gainLeft;
            right[i] += (xr - v.highRight) * v.gainRight;
            break;
        }
        }
        v.gainLeft += v.stepLeft;
        v.gainRight += v.stepRight;
    }
    // From now on a later flagged note can release this voice.
    v.flaggedRendered = v.flagged;
    // Priority rises with the state and with the current ramped gain.
    v.priority = static_cast<float>(v.state) + v.basePriority + v.gainLeft + v.gainRight;
}

void AudioInputSynth::renderChunk(float* left, float* right, int32_t offset, int32_t n) {
    float* scratch = buffer_.data;
    const float* inLeft = scratch;
    const float* inRight = scratch;
    if (input_.load(std::memory_order_relaxed) == InputNoise) {
        for (int32_t i = 0; i < n; ++i)
            scratch[i] = static_cast<float>(random_.next()) * (0.5f / rux::platform::Random::kMax) - 0.25f;
    } else {
        std::fill_n(scratch, n, 0.0f);
        float** host = streams_ ? streams_->getInputs() : nullptr;
        // Clamped to 0..8 to index kFirstSlots' nine rows; with no host inputs, both sides read
        // the zeroed scratch.
        const int32_t layout = host ? std::clamp(streams_->numInputs, 0, 8) : 0;
        if (layout > 0) {
            auto slot = [&](int s) -> const float* {
                const int32_t channel = kFirstSlots[layout][s];
                return channel >= 0 && host[channel] ? host[channel] + offset : scratch;
            };
            const int32_t select = input_.load(std::memory_order_relaxed);
            // A one-channel layout feeds both sides from slot 0, whatever Input says.
            if (layout == 1) {
                inLeft = inRight = slot(0);
            } else if (select == InputLeft) {
                inLeft = inRight = slot(0);
            } else if (select == InputRight) {
                inLeft = inRight = slot(1);
            } else {
                inLeft = slot(0);
                inRight = slot(1);
            }
        }
    }

    // Thru, the gain gliding towards its target.
    const float target = thruTarget_.load(std::memory_order_relaxed);
    // Glide per sample: about 0.000726 at 44100 Hz, a time constant of roughly 31 ms.
    const float coefficient = 32.0f * inverseSampleRate_;
    // Snaps to the target once the gap is negligible, so the loop below can be skipped.
    if (std::fabs(thruGain_ - target) < 1e-8f) thruGain_ = target;
    float gain = thruGain_;
    if (gain != 0.0f || target != 0.0f)
        for (int32_t i = 0; i < n; ++i) {
            left[i] += inLeft[i] * gain;
            right[i] += inRight[i] * gain;
            gain += (target - gain) * coefficient;
        }
    thruGain_ = gain;

    const int32_t mode = mode_.load(std::memory_order_relaxed);
    // Walking through a pointer to each link lets a finished voice be unlinked in place before
    // freeVoice returns it.
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* p = *link;
        auto& v = *static_cast<AudioInputVoice*>(p);
        renderVoice(v, inLeft, inRight, left, right, n, mode);
        if (v.envelope.stage < kStageFinished) {
            link = &p->nextInUser;
            continue;
        }
        *link = p->nextInUser;
        p->nextInUser = nullptr;
        freeVoice(p);
    }
}

// Voices and thru add into the outputs without clearing them.
int32_t AudioInputSynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    const int32_t frames = args.numFrames;
    // Without buffer_, nothing can be read or mixed, so the block is left as it is.
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1] || !buffer_.data) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    // A voice that ends in this block has still played in it.
    const bool hadVoices = voiceHead != nullptr;
    // Blocks longer than the prepared buffer run in pieces.
    for (int32_t done = 0; done < frames;) {
        // For example, 1000 frames with a 256-frame buffer run as 256, 256, 256, 232. The offset
        // advances too, so host input is read at the matching position.
        const int32_t n = std::min(frames - done, buffer_.length);
        renderChunk(left + done, right + done, args.offset + done, n);
        done += n;
    }

    // The floor maps to a display of about 0, since 0.1 · ln(0.000045) ≈ −1.0; a peak of 1 maps to
    // 1 and a peak of 0.5 to about 0.93.
    float peak = 0.000045f;
    for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    // A NaN or infinite output shows as full scale.
    if (!std::isfinite(peak)) peak = 1.0f;
    // The held peak only rises here; getData halves it.
    const float hold = std::max(peakHold_.load(std::memory_order_relaxed), peak);
    peakHold_.store(hold, std::memory_order_relaxed);
    const float display = std::min(1.0f, 0.1f * std::log(hold) + 1.0f);
    levelDisplay_.store(display, std::memory_order_relaxed);
    float voiceGain = 0.0f;
    if (voiceHead) {
        const auto& first = *static_cast<const AudioInputVoice*>(voiceHead);
        voiceGain = first.gainLeft + first.gainRight;
    }
    firstVoiceGain_.store(voiceGain, std::memory_order_relaxed);
    // Scaled to 0..31 for the capability display.
    activity_.store(static_cast<int32_t>(std::clamp(display + 0.1f * voiceGain, 0.0f, 1.0f) * 31.0f),
                    std::memory_order_relaxed);

    // The block is marked non-silent if a voice sounded before or after rendering, or if thru is
    // still audible.
    if (args.flags && (hadVoices || voiceHead || thruTarget_.load(std::memory_order_relaxed) + thruGain_ > 0.0f))
        *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

zpDSP* createAudioInputSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    // Builds the synth under the given node, using its stream info.
    return createModuleUnder<AudioInputSynth>(parent, streamInfo);
}

} // namespace Rux::Vy
