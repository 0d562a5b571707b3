/*
 * A monophonic bass voice driven by parameter rows, note events and blocks of audio. setParameter
 * stores a clamped value from any thread and sets a bit per row in pending_. The audio thread
 * turns the marked rows into per-sample coefficients through applyPending and applyRow at the
 * start of each MIDI event and each block. midiEvent feeds the note stack and trigger, which set
 * the pitch, filter envelope and amplitude targets. process runs oscillator, filter, amplifier,
 * drive, DC blocker and pan sample by sample on local copies, then stores the state back.
 */
#include "modules/synths/analog/VintageBassline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp vintageBassGlideType(nullptr, "s", 0.01f, 2.0f);
const zpParameterTypeExp vintageBassCutoffType(nullptr, "Hz", 20.0f, 20000.0f);
const zpParameterTypeString vintageBassDriveTypeType("Full|Bright");
const zpParameterTypedB vintageBassLevelType("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// Entry order must match the Row enum, because applyRow and the pending bitmask both use these
// indices.
const ParameterInfo kVintageBasslineRows[VintageBassline::kRowCount] = {
    {0, "Wave", 0, 0.5f, "Waveform", &zpTypes::biPercent, "Saw Octaves...Saw ... Square", 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &zpTypes::percent, nullptr, 0, nullptr},
    {2, "Glide", 0, 0.5f, "Glide Time", &vintageBassGlideType, nullptr, 0, nullptr},
    {3, "Cutoff", 0, 0.5f, "Cutoff", &vintageBassCutoffType, nullptr, 0, nullptr},
    {4, "Reso", 0, 0.5f, "Reso", &zpTypes::percent, nullptr, 0, nullptr},
    {5, "EnvMod", 0, 0.5f, "Env Mod", &zpTypes::percent, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Env Invert", &zpTypes::onOff, nullptr, 0, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &zpTypes::percent, nullptr, 0, nullptr},
    {8, "AccentDecay", 0, 0.35f, "Accent Decay", &zpTypes::biPercent, "Accent to Filt Env Decay", 0, nullptr},
    {9, "AccentLevel", 0, 0.5f, "Accent Level", &zpTypes::percent, "Accent to Amp Env Level", 0, nullptr},
    {10, "Drive", 0, 0.0f, "Drive", &zpTypes::percent, nullptr, 0, nullptr},
    {11, "DriveType", 0, 0.0f, "Drive Type", &vintageBassDriveTypeType, nullptr, 0, nullptr},
    {12, "Level", 0, 0.7071f, "Level", &vintageBassLevelType, nullptr, 0, nullptr},
};

// Field offsets of the engine's note events.
constexpr int32_t kVintageBassKeyOffsetAt = 4;
constexpr int32_t kVintageBassFineAt = 8;
constexpr int32_t kVintageBassFlagAt = 16;
constexpr int32_t kVintageBassPanAt = 32;
constexpr int32_t kVintageBassAccentAt = 36;
constexpr int32_t kVintageBassDecayAt = 40;
constexpr int32_t kVintageBassTimingAt = 44;
// Sizes passed to noteOn: 52 for sequencer events (0x60) and 32 for 0x10 events; plain MIDI passes
// 3, so noteOn reads no key offset or fine offset (it needs at least 12 bytes).
constexpr int32_t kVintageBassSequencerEventBytes = 52;
constexpr int32_t kVintageBassNoteEventBytes = 32;
// The oscillator's increment stays below half a cycle per sample, so both
// edges of a cycle fall at most into one sample, each within it.
constexpr float kVintageBassMaxIncrement = 0.45f;

// memcpy reads a possibly unaligned float; a NaN or infinity gives the fallback, so a broken
// accent field falls back to 1 and not to NaN.
float vintageBassFloatAt(const uint8_t* event, int32_t at, float fallback) {
    float v;
    std::memcpy(&v, event + at, sizeof v);
    return std::isfinite(v) ? v : fallback;
}

// The value is not checked here; keyFrequency clamps the key offset to ±256.
int32_t vintageBassIntAt(const uint8_t* event, int32_t at) {
    int32_t v;
    std::memcpy(&v, event + at, sizeof v);
    return v;
}

} // namespace

// prepare runs in the constructor, so every derived value is set before the first block.
VintageBassline::VintageBassline(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    notes_.priority = MonoNoteStack::kLast;
    notes_.count = 0;
    setParameterTable(kVintageBasslineRows, kRowCount, kRowCount);
    volume_ = 1.0f;
    randomizer_ = std::make_unique<VintageBasslineRandomizer>(this);
    prepare(streamInfo);
}

VintageBassline::~VintageBassline() = default;

// ---------------------------------------------------------------------------
// Parameters

void VintageBassline::setParameter(int32_t index, float normalised) {
    // Each of the 13 rows has one bit in the 32-bit mask. Out-of-range indices store nothing, but
    // they still end the randomizer's series below.
    if (index >= 0 && index < kRowCount) {
        if (!std::isfinite(normalised)) normalised = 0.0f;
        zpDSP::setParameter(index, std::clamp(normalised, 0.0f, 1.0f));
        // Release pairs with the acquire exchange in applyPending, so the audio thread sees the
        // stored value once it sees the bit.
        pending_.fetch_or(1u << index, std::memory_order_release);
    }
    if (randomizer_) randomizer_->endSeries();
}

void VintageBassline::applyPending() {
    // The relaxed load skips the read-modify-write when nothing is pending. The exchange clears
    // all bits at once, so a row marked during the loop is kept for the next call.
    uint32_t rows = pending_.load(std::memory_order_relaxed) ? pending_.exchange(0, std::memory_order_acquire) : 0;
    for (int32_t i = 0; rows != 0; ++i, rows >>= 1)
        if (rows & 1u) applyRow(i);
}

// Several rows feed others and re-apply them: Wave re-applies Level, EnvMod and Invert re-apply
// Cutoff, Decay re-applies AccentDecay, and Drive re-applies Reso. Rates are multiplied by r =
// 1/sampleRate, so they are per sample.
void VintageBassline::applyRow(int32_t index) {
    const float x = valueOf(index);
    const float r = inverseRate_;
    switch (index) {
    case Wave:
        // Continuous at 0.5: x = 0 gives 1.5, x = 0.5 gives 1 and x = 1 gives 0. At 1 the
        // mid-cycle impulse has amplitude 0, so only the wrap edge sounds. At 0 the integrator
        // gets no ramp, which leaves a square.
        shape_ = x < 0.5f ? 1.5f - x : 2.0f - 2.0f * x;
        applyRow(Level);
        // Per-sample retention for release: Wave 1 decays at 400/s and Wave 0 at 1600/s.
        releaseRetention_ = std::exp((-400.0f - 1200.0f * (1.0f - x) * (1.0f - x)) * r);
        break;
    case Sub: subAmount_ = 0.71f * x; break;
    // One-pole glide rate e^(5.5-4x) per second: about 245/s at x = 0, falling to about 4.5/s at x
    // = 1.
    case Glide: glide_ = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * r); break;
    case Cutoff: {
        const float s = valueOf(Invert) >= 0.5f ? 0.5f : -0.5f;
        const float envMod = valueOf(EnvMod);
        // When not inverted, EnvMod lowers the base. For example, Cutoff 0.5 and EnvMod 0.5 give 6
        // × (0.5 - 0.125) = 2.25, so 220 × e^2.25 ≈ 2088 Hz, which is about 0.047 cycles per
        // sample at 44.1 kHz.
        cutoffBase_ = 220.0f * std::exp(6.0f * (x + s * envMod * envMod)) * r;
        break;
    }
    case Reso: {
        const float drive = valueOf(Drive);
        const float b = (1.48f - 0.296f * drive) * x;
        // Reso 0 gives damping 1.5. Reso 1 at Drive 0 gives b = 1.48 and damping 0.02, which is
        // the least damping. More Drive shrinks b, so the same Reso keeps more damping.
        damping_ = 1.48f - b - (1.0f - (1.0f - 0.2f * drive) * x) * b + 0.02f;
        break;
    }
    case EnvMod:
    case Invert: {
        const float envMod = valueOf(EnvMod);
        // Inverted, the envelope starts at (1 - 0.99·EnvMod) × base, so EnvMod 1 gives 1 % of
        // base. Otherwise the peak is (1 + 100·EnvMod⁴) × base, so EnvMod 0.5 gives 7.25 × base.
        envelopeAmount_ = valueOf(Invert) >= 0.5f ? -0.99f * envMod : 100.0f * envMod * envMod * envMod * envMod;
        applyRow(Cutoff);
        break;
    }
    case Decay:
        // Filter decay rate e^(4.8-4.6x) per second: about 122/s at x = 0 and 1.2/s at x = 1.
        decayCoefficient_ = 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) * r);
        applyRow(AccentDecay);
        break;
    case AccentDecay:
        // AccentDecay shifts the exponent by -3(x - 0.5). At 1 the accented decay is e^1.5 times
        // slower than the plain one; at 0 it is that much faster.
        accentDecayCoefficient_ =
            1.0f - std::exp(-std::exp(4.8f - 4.6f * valueOf(Decay) - 3.0f * (valueOf(AccentDecay) - 0.5f)) * r);
        break;
    // An accented note aims its level at 1 + 3·AccentLevel, at most 4.
    case AccentLevel: accentBoost_ = 3.0f * x; break;
    case Drive:
        // Drive gain runs from 1 to 9, and process glides towards it.
        driveGainTarget_ = 8.0f * x * x + 1.0f;
        applyRow(Reso);
        break;
    case DriveType:
        // The other drive circuit takes the Drive it is switched with at
        // once: the gain still gliding from the setting before drove the
        // bright circuit's unbounded part far past either setting.
        if (bright_ != (x >= 0.5f)) drive_ = driveGainTarget_;
        bright_ = x >= 0.5f;
        break;
    // Scaled by shape_, so the saw-with-octave end is louder. Level 0.7071 with shape 1 gives 0.5
    // × 0.075 = 0.0375.
    case Level: levelGain_ = 0.015f * x * x * shape_ + 0.06f * x * x; break;
    default: break;
    }
}

bool VintageBassline::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    int32_t blockSize = 0;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A rate outside 1 kHz to 768 kHz keeps the previous sampleRate_, which starts at 44.1
        // kHz.
        if (rate >= 1000.0f && rate <= 768000.0f) sampleRate_ = rate;
        blockSize = info->getBlockSize();
    }
    inverseRate_ = 1.0f / sampleRate_;
    const float r = inverseRate_;

    notes_.count = 0;
    retrigger_ = portamento_ = false;
    buffer_.clear();
    integrator_ = previousIntegrator_ = 0.0f;
    s1_ = s2_ = s3_ = 0.0f;
    sub_ = 0.0f;
    envelope_ = 0.0f;
    dcState_ = 0.0f;
    phase_ = 0.5f;
    threshold_ = 0.5f;
    edgeDone_ = false;
    bendFactor_ = 0.5f;
    pan_ = panTarget_ = 0.5f;
    // Equals keyFrequency(60, 0, 0); with bendFactor 0.5 the oscillator starts at 32.7 Hz.
    targetFrequency_ = currentFrequency_ = 65.406395f * r;
    increment_ = currentFrequency_ * bendFactor_;
    panCoefficient_ = 200.0f * r;
    leak_ = 440.0f * r;
    // A held note's level falls by a factor of e about every 1.7 s (1/0.583).
    defaultHeldRetention_ = std::exp(-0.583f * r);
    heldRetention_ = defaultHeldRetention_;
    accentRetention_ = std::exp(-10.0f * r);
    levelTarget_ = amplitude_ = 0.0f;
    activeDecay_ = &decayCoefficient_;

    pending_.store(0, std::memory_order_relaxed);
    // Applies every row after the reset so that all derived values are fresh. attackRetention_
    // then copies releaseRetention_, which the Wave row has just set.
    for (int32_t i = 0; i < kRowCount; ++i) applyRow(i);
    attackRetention_ = releaseRetention_;

    // Linear ramps cover 32·r of the remaining distance per sample. The cap keeps one block from
    // stepping past its target: at 44.1 kHz with 2048 frames, 32·r·2048 ≈ 1.49, so the step
    // becomes 1/2048.
    smoothingStep_ = 32.0f * r;
    if (blockSize > 0 && smoothingStep_ * static_cast<float>(blockSize) > 1.0f)
        smoothingStep_ = 1.0f / static_cast<float>(blockSize);
    drive_ = driveGainTarget_;
    gain_ = volume_ * levelGain_;
    // Starts as if silent for a long time, so the display shows index 0.
    silentTime_ = 100.0f;
    display_.store(0, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------
// MIDI

float VintageBassline::keyFrequency(int32_t key, int32_t offset, float fine) const {
    // Key 69 gives 110 Hz, which the 0.5 bend factor turns into 55 Hz. The result is capped at 8
    // kHz before conversion to cycles per sample.
    const float semitones = static_cast<float>(key) + static_cast<float>(std::clamp(offset, -256, 256)) +
                            std::clamp(fine, -256.0f, 256.0f) - 69.0f;
    return std::min(110.0f * std::exp2(semitones / 12.0f), 8000.0f) * inverseRate_;
}

bool VintageBassline::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    // Only status bytes 0x10 to 0xBF are handled. Pending rows are applied first, so a note
    // triggers with the latest settings.
    if (!message || message[0] < 0x10 || message[0] > 0xBF) return false;
    applyPending();
    const uint8_t kind = message[0] & 0xF0;
    switch (kind) {
    case 0x10:
    case 0x60:
    case 0x90: {
        const int32_t key = message[1] & 0x7F;
        const int32_t velocity = message[2] & 0x7F;
        // Velocity 0, or key 0 or 1, acts as a note-off.
        if (velocity == 0 || key <= 1) {
            noteOff(key);
            return true;
        }
        if (kind == 0x60) {
            // A sequencer event timed more than 0.02 before now is rejected and returns false.
            if (vintageBassFloatAt(message, kVintageBassTimingAt, 0.0f) < -0.02f) return false;
            // A flagged sequencer event with velocity 1 is turned into a plain note-off for the
            // same key.
            if (velocity == 1 && message[kVintageBassFlagAt] != 0) {
                const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
                return midiEvent(off, bus, external);
            }
        }
        noteOn(message, kind == 0x90 ? 3 : kind == 0x60 ? kVintageBassSequencerEventBytes : kVintageBassNoteEventBytes,
               kind == 0x60);
        return true;
    }
    case 0x80: noteOff(message[1] & 0x7F); return true;
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        const float position = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        const float offset = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
        const float range = static_cast<float>(position > 0.0f ? event.bendRangeUp : event.bendRangeDown);
        // The 0.5 keeps the oscillator an octave below the key. For example, position 1 with an up
        // range of 2 gives 0.5 × 2^(2/12). The range is picked by the sign of the position.
        bendFactor_ = 0.5f * std::exp2((position * range + offset) / 12.0f);
        return true;
    }
    case 0xB0: {
        const int32_t number = message[1] & 0x7F;
        const int32_t value = message[2] & 0x7F;
        if (number == 7) {
            const float v = static_cast<float>(value) / 127.0f;
            // Squared: CC7 of 64 gives a volume of about 0.254.
            volume_ = v * v;
        } else if (number == 84) {
            // Sets both frequencies, and portamento_ keeps the next trigger from jumping, so the
            // following note glides from this key.
            targetFrequency_ = currentFrequency_ = keyFrequency(value, 0, 0.0f);
            portamento_ = true;
        } else if (number == 120 || number == 123) {
            // All Sound Off and All Notes Off empty the stack and release the voice.
            notes_.count = 0;
            releaseAll();
        }
        return true;
    }
    default: return false;
    }
}

void VintageBassline::noteOn(const uint8_t* event, int32_t size, bool sequencer) {
    const int32_t key = event[1] & 0x7F;
    const int32_t velocity = event[2] & 0x7F;
    // The stack keeps the key, key offset and fine offset (plain MIDI: none).
    uint8_t entry[MonoNoteStack::kEntryBytes] = {};
    // Copies at most kEntryBytes of the event and zero-fills the rest; byte 1 is overwritten with
    // the masked key.
    std::memcpy(entry, event, static_cast<size_t>(std::min(size, MonoNoteStack::kEntryBytes)));
    entry[1] = static_cast<uint8_t>(key);
    notes_.noteOn(entry, sizeof entry);
    const int32_t offset = size >= 12 ? vintageBassIntAt(entry, kVintageBassKeyOffsetAt) : 0;
    const float fine = size >= 12 ? vintageBassFloatAt(entry, kVintageBassFineAt, 0.0f) : 0.0f;
    targetFrequency_ = keyFrequency(key, offset, fine);
    // Only the first held note, or a note after a flagged plain note, retriggers. Otherwise the
    // note is legato: the pitch glides and the envelopes keep running.
    if (notes_.count == 1 || retrigger_) {
        const float accent = sequencer ? vintageBassFloatAt(event, kVintageBassAccentAt, 1.0f) : 1.0f;
        const float decay = sequencer ? vintageBassFloatAt(event, kVintageBassDecayAt, 1.0f) : 1.0f;
        trigger(velocity, sequencer, accent, decay);
    }
    // The flag read from this plain event decides whether the next note retriggers. Sequencer
    // events leave retrigger_ unchanged.
    if (sequencer) panTarget_ = std::clamp(vintageBassFloatAt(event, kVintageBassPanAt, 0.5f), 0.0f, 1.0f);
    else retrigger_ = size > kVintageBassFlagAt && event[kVintageBassFlagAt] != 0;
    // portamento_ lasts for one note only.
    portamento_ = false;
}

void VintageBassline::trigger(int32_t velocity, bool sequencer, float accent, float decay) {
    const float r = inverseRate_;
    if (!portamento_) currentFrequency_ = targetFrequency_;
    // The filter envelope restarts from its peak every trigger, and the accent field squares into
    // it for sequencer notes.
    envelope_ = (1.0f + envelopeAmount_) * cutoffBase_;
    if (sequencer) envelope_ *= accent * accent;
    heldRetention_ = defaultHeldRetention_;
    if (sequencer && decay < 1.0f)
        heldRetention_ = std::exp(-std::exp(-0.5396f - 4.5f * (std::max(decay, -10.0f) - 1.0f)) * r);
    activeDecay_ = &decayCoefficient_;
    levelTarget_ = 1.0f;
    if (velocity < 50) {
        // A soft note attacks more slowly. For example, velocity 36 gives e^-0.98 ≈ 0.375, so 1 -
        // retention is 37.5 % of the release's.
        attackRetention_ = 1.0f - std::exp(0.07f * static_cast<float>(velocity - 50)) * (1.0f - releaseRetention_);
    } else {
        attackRetention_ = releaseRetention_;
        if (velocity > 100) {
            // Velocity above 100 makes an accent: the faster accent decay and a boosted level that
            // process brings back down with accentRetention_.
            activeDecay_ = &accentDecayCoefficient_;
            levelTarget_ = 1.0f + accentBoost_;
        }
    }
}

void VintageBassline::noteOff(int32_t key) {
    if (const MonoNoteStack::Entry* back = notes_.noteOff(key)) {
        // When the stack yields an entry, the pitch slides to that key with no retrigger;
        // otherwise the note is released.
        targetFrequency_ = keyFrequency(back->key(), vintageBassIntAt(back->bytes, kVintageBassKeyOffsetAt),
                                        vintageBassFloatAt(back->bytes, kVintageBassFineAt, 0.0f));
        return;
    }
    releaseAll();
}

void VintageBassline::releaseAll() {
    // The held level decays at the release rate, and amplitude follows it at the same retention.
    heldRetention_ = releaseRetention_;
    attackRetention_ = releaseRetention_;
}

// ---------------------------------------------------------------------------
// Audio

void VintageBassline::addImpulse(float fraction, float amplitude) {
    // Zero impulses, such as the mid edge at shape 1, are skipped. The fraction is recorded before
    // clamping so tests see the computed value.
    if (amplitude == 0.0f) return;
    largestFraction_ = std::max(largestFraction_, fraction);
    ++impulseCount_;
    addBandLimitedImpulse(buffer_, std::clamp(fraction, 0.0f, 1.0f), amplitude);
}

void VintageBassline::updateDisplay() {
    int32_t index = 0;
    // Index 0 after half a second of silence. Otherwise the index is 1 to 16 from how far the
    // envelope sits above the oscillator rate (an envelope of 0 gives 16), plus 16 for each Wave
    // third passed, up to 48.
    if (silentTime_ < 0.5f) {
        const float inc = std::max(increment_, 1e-9f);
        const float b = std::clamp(1.0f - 0.0025f * envelope_ / inc, 0.0f, 1.0f);
        index = static_cast<int32_t>(15.0f * b + 0.5f) + 1;
        const float wave = valueOf(Wave);
        if (wave > 0.33f) index += 16;
        if (wave > 0.66f) index += 16;
    }
    display_.store(index, std::memory_order_relaxed);
}

int32_t VintageBassline::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    applyPending();
    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    const float r = inverseRate_;

    // Nothing sounds, so nothing is written; the smoothers jump to their targets and the silence
    // timer advances.
    if (levelTarget_ + amplitude_ < 1e-6f) {
        drive_ = driveGainTarget_;
        gain_ = volume_ * levelGain_;
        silentTime_ += static_cast<float>(frames) * r;
        updateDisplay();
        return 0;
    }
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;

    // Per-block linear steps towards the gain and drive targets, set to zero when already there.
    float gainStep = (volume_ * levelGain_ - gain_) * smoothingStep_;
    if (std::fabs(volume_ * levelGain_ - gain_) < 1e-8f) gainStep = 0.0f;
    float driveStep = (driveGainTarget_ - drive_) * smoothingStep_;
    if (std::fabs(driveGainTarget_ - drive_) < 1e-8f) driveStep = 0.0f;

    const float shape = shape_, leak = leak_, subAmount = subAmount_;
    // The mid edge moves from 0.5 (square at shape 0) towards 0.4 as shape approaches 1. Phase
    // counts down from 1 to 0.
    const float nextThreshold = shape < 1.0f ? 0.5f - 0.1f * shape * shape : 0.5f;
    const float target = targetFrequency_, glide = glide_, bend = bendFactor_;
    // The filter coefficient cap tracks damping: 0.75 at damping 1.5 and 1.934 at 0.02.
    const float k = damping_, gLimit = 1.95f - 0.8f * damping_;
    const float decay = *activeDecay_, cutoffBase = cutoffBase_;
    const bool bright = bright_;
    float current = currentFrequency_, phase = phase_, threshold = threshold_, sub = sub_;
    float integrator = integrator_, previous = previousIntegrator_, inc = increment_;
    bool edgeDone = edgeDone_;
    float envelope = envelope_, s1 = s1_, s2 = s2_, s3 = s3_;
    float level = levelTarget_, amplitude = amplitude_;
    const float attack = attackRetention_, held = heldRetention_, accent = accentRetention_;
    float drive = drive_, gain = gain_, h = dcState_, pan = pan_;
    const float panTarget = panTarget_, panCoefficient = panCoefficient_;
    // The clip bound belongs to the drive gain: 4 from the gain of Drive 1 %
    // up, 40 below. Taken from the gliding gain at every sample, so that a
    // Drive lowered at once does not open the bound while the gain is still
    // high (the unclipped drive played up to 16 dB above both settings).
    constexpr float kBoundGain = 8.0f * 0.01f * 0.01f + 1.0f;
    auto clampBound = [](float u, float c) { return 0.5f * (std::fabs(u + c) - std::fabs(u - c)); };

    for (int32_t i = 0; i < frames; ++i) {
        current += (target - current) * glide;
        inc = std::min(current * bend, kVintageBassMaxIncrement);
        phase -= inc;
        if (!edgeDone && phase <= threshold) {
            // The fraction places the crossing inside the sample, so the impulse lands where the
            // edge actually fell.
            addImpulse((threshold - phase) / inc, shape - 1.0f);
            edgeDone = true;
        }
        if (phase < 0.0f) {
            // Both edges in one sample only at the highest increments; each
            // keeps its own place within the sample.
            addImpulse(-phase / inc, 1.0f + sub);
            // The sub term alternates sign on each wrap (+a, -a, +a), giving a square at half the
            // rate. A subAmount of 0 keeps it 0.
            sub = sub > 0.0f ? -sub : subAmount;
            phase += 1.0f;
            if (shape != 1.0f) edgeDone = false;
            threshold = nextThreshold;
        }
        const float s = buffer_.takeNextSample();
        // A leaky integrator turns the impulses into steps. Subtracting inc·shape adds the falling
        // ramp, which is missing at shape 0.
        integrator = integrator * (1.0f - leak) + s - inc * shape;

        envelope += (cutoffBase - envelope) * decay;
        // The sum of two samples feeds the filter. Two integrator stages (s1, s2) carry the
        // damping feedback, and a one-pole s3 follows them.
        const float x = integrator + previous;
        previous = integrator;
        const float g = std::min(envelope, gLimit);
        s1 += g * (x + k * (x - s1) - s2);
        s2 += g * s1;
        s3 += (s2 - s3) * (g < 0.5f ? 2.0f * g : 1.0f);

        amplitude = level + (amplitude - level) * attack;
        const float y = amplitude * s3;
        // Above level 1 (accent) the level falls with accentRetention_, at about 10/s; at or below
        // 1 it falls with the held or release retention.
        level *= level > 1.0f ? accent : held;

        float out;
        if (bright) {
            const float u = drive * s1;
            out = 2.0f * y + amplitude * (clampBound(u, drive >= kBoundGain ? 4.0f : 40.0f) - u);
        } else {
            out = 0.67f * (y + 2.0f * clampBound(drive * y, drive >= kBoundGain ? 4.0f : 40.0f));
        }
        drive += driveStep;

        // h follows the mean of the driven signal at the leak rate (440 Hz), so v is the signal
        // with DC removed.
        const float v = gain * out + 1e-8f - h;
        h += v * leak;
        gain += gainStep;
        pan += (panTarget - pan) * panCoefficient;
        // Output is added to the buffers, not stored; pan 1 sends everything left.
        left[i] += pan * v;
        right[i] += (1.0f - pan) * v;
    }

    currentFrequency_ = current;
    phase_ = phase;
    threshold_ = threshold;
    sub_ = sub;
    integrator_ = integrator;
    previousIntegrator_ = previous;
    increment_ = inc;
    edgeDone_ = edgeDone;
    envelope_ = envelope;
    s1_ = s1;
    s2_ = s2;
    s3_ = s3;
    levelTarget_ = level;
    amplitude_ = amplitude;
    drive_ = drive;
    gain_ = gain;
    dcState_ = h;
    pan_ = pan;

    if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    // Silence is counted only while no note is held.
    silentTime_ = notes_.count > 0 ? 0.0f : silentTime_ + static_cast<float>(frames) * r;
    updateDisplay();
    return 0;
}

// ---------------------------------------------------------------------------
// Data

const void* VintageBassline::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null; writes then go to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == rux::fourCC("CADi")) {
        n = static_cast<int32_t>(sizeof displayRecord_);
        return displayRecord_;
    }
    if (id == rux::fourCC("CADs")) {
        displayAnswer_ = display_.load(std::memory_order_relaxed);
        n = 4;
        return &displayAnswer_;
    }
    if (id == rux::fourCC("rand")) {
        n = AbstractRandomizerModel::kDataSize;
        return randomizer_.get();
    }
    return nullptr;
}

zpDSP* createVintageBassline(rux::Node* parent, zpStreamInfo* streamInfo) {
    // Built through the module registry's shared creator.
    return createModuleUnder<VintageBassline>(parent, streamInfo);
}

} // namespace Rux::Vy
