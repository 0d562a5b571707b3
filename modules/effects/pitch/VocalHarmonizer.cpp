/*
 * Builds up to four harmony voices from a lead vocal. Each `AutoTuneVoice` reads the shared input
 * rings and feeds its own 3 s delay line; the lines are panned, summed, passed through a
 * three-band equaliser and mixed with the dry lead. `setParameter` writes atomics (intervals,
 * modes, pans, delays, band targets) that `process` loads once per block. Some rows swap another
 * row's type and re-send it, so that row is recomputed under its new meaning. `targetShift` and
 * `targetFrequency` turn a voice's detected frequency into its harmony frequency, and MIDI notes
 * feed the triad that the Triad and Root modes follow.
 */
#include "modules/effects/pitch/VocalHarmonizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/pitch/PitchDetector.h"
#include "modules/effects/pitch/PitchValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypePercent& kHarmonizerPercent = zpTypes::Effects::percent;
const zpParameterTypeOnOff& kHarmonizerOnOff = zpTypes::Effects::onOff;
// Glide time from 5 to 200 ms; `setParameter` also derives `slowSmooth_` from it.
const zpParameterTypeExp kHarmonizerSmooth("%.0f", "ms", 5.0f, 200.0f);
const zpParameterTypeFloat kHarmonizerReference("%.1f", "Hz", 420.0f, 460.0f);
const zpParameterTypedB& kHarmonizerLevel = zpTypes::Effects::levelTo0dB;
const zpParameterTypeString kHarmonizerModes("Scale|Chroma|Fixed|Triad|Root|Root+Scale");
const zpParameterTypeFloat kHarmonizerFormant("%.1f", "", -7.0f, 7.0f);
// 0 to 1000 ms. `updateDelay` squares the unit value itself, so 0.5 gives 250 ms.
const zpParameterTypeSquared kHarmonizerDelayMs("%.1f", "ms", 0.0f, 1000.0f);
// Twenty-one choices, one for each entry of `kHarmonizerDelayBeats`.
const zpParameterTypeString kHarmonizerDelayNotes(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4");
const zpParameterTypeFloat kHarmonizerEqGain("%.1f", "dB", -12.0f, 12.0f);
const zpParameterTypeFloat kHarmonizerEqHigh("%.0f", "Hz", 1000.0f, 20000.0f);
const zpParameterTypeFloat kHarmonizerEqMid("%.0f", "Hz", 200.0f, 4000.0f);
const zpParameterTypeFloat kHarmonizerEqLow("%.0f", "Hz", 20.0f, 800.0f);

// Fifteen choices, one for each entry of `kHarmonizerScaleIntervals`.
const zpParameterTypeString kHarmonizerNoteScale("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-");
const zpParameterTypeString kHarmonizerNoteChroma(
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|-8|"
    "-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
const zpParameterTypeString kHarmonizerNoteFixed(
    "G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|A#4|A4|G#4|G4|F#4|F4|E4|D#4|D4|C#4|C4|"
    "B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|A#1|A1|G#1|G1");
const zpParameterTypeString kHarmonizerNoteTriad("Highest|Higher|High|Unison|Low|Lower|Lowest");
const zpParameterTypeString kHarmonizerNoteRoot(
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|-8|"
    "-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");

// Note row type for each mode step; Root and Root+Scale share one list.
const zpParameterType* const kHarmonizerNoteTypes[6] = {&kHarmonizerNoteScale, &kHarmonizerNoteChroma,
                                                        &kHarmonizerNoteFixed, &kHarmonizerNoteTriad,
                                                        &kHarmonizerNoteRoot,  &kHarmonizerNoteRoot};

// Semitones for each Scale choice: Oct+ gives 12, Unison gives 0, Oct− gives −12.
constexpr int32_t kHarmonizerScaleIntervals[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};
// Beats for each synced delay choice, with a quarter note as one beat; for example 1/8T gives
// 0.333.
constexpr float kHarmonizerDelayBeats[21] = {0.0f,      0.0625f, 0.083333f, 0.09375f, 0.125f, 0.166667f, 0.1875f,
                                             0.25f,     0.333333f, 0.375f,  0.5f,     0.666667f, 0.75f, 1.0f,
                                             1.333333f, 1.5f,    2.0f,      2.5f,     3.0f,   3.5f,      4.0f};
// One value per voice, passed as the third argument of each voice's `prepare`.
constexpr float kHarmonizerLfoPeriods[4] = {2.0f, 3.0f, 4.0f, 1.5f};
// The equaliser's bands stay below the Nyquist frequency (the high band
// reaches 20 kHz, above it at rates below 40 kHz).
constexpr float kHarmonizerEqTop = 0.45f;
// How far above its target the harmony's level may stand (+3.5 dB) before
// the equaliser's boosts wait for it.
constexpr float kHarmonizerFallingLevel = 1.5f;

// Per-voice rows are base + voice 0..3. The six rows after `kRowEqOn` are gain/frequency pairs for
// bands 0, 1 and 2.
constexpr int32_t kRowRange = 0, kRowKey = 1, kRowScale = 2, kRowTime = 3, kRowTune = 4, kRowSmooth = 5,
                  kRowReference = 6, kRowSync = 7, kRowSplit = 8, kRowLead = 9, kRowHarm = 10, kRowOn = 11,
                  kRowMode = 15, kRowNote = 19, kRowVol = 23, kRowPan = 27, kRowFormant = 31, kRowDelay = 35,
                  kRowEqOn = 39;

// Forty-six rows. The Mode, Note and Delay rows have their types replaced at run time by
// `setParameter`.
const ParameterInfo kVocalHarmonizerTable[] = {
    {0, "Range", 0, 0.5f, "Voice Range", &pitchVoiceRangeType(), "", 0, nullptr},
    {1, "Key", 0, 0.64f, "Key", &pitchKeyType(), "", 0, nullptr},
    {2, "Scale", 0, 0.08f, "Scale", &pitchScaleType(), "", 0, nullptr},
    {3, "TimeHumanize", 0, 0.4f, "Timing Humanize", &kHarmonizerPercent, "", 0, nullptr},
    {4, "TuneHumanize", 0, 0.2f, "Tuning Humanize", &kHarmonizerPercent, "", 0, nullptr},
    {5, "Smooth", 0, 0.5f, "Smooth", &kHarmonizerSmooth, "", 0, nullptr},
    {6, "Reference", 0, 0.5f, "Reference", &kHarmonizerReference, "", 0, nullptr},
    {7, "Sync", 0, 1.0f, "Delay Sync", &kHarmonizerOnOff, "", 0, nullptr},
    {8, "RootOctSplit", 0, 0.64f, "Root Mode Split", &pitchKeyType(), "", 0, nullptr},
    {9, "LeadVol", 0, 1.0f, "LeadVol", &kHarmonizerLevel, "", 0, nullptr},
    {10, "HarmVol", 0, 0.7f, "HarmVol", &kHarmonizerLevel, "", 0, nullptr},
    {11, "On1", 0, 1.0f, "On 1", &kHarmonizerOnOff, "", 0, nullptr},
    {12, "On2", 0, 1.0f, "On 2", &kHarmonizerOnOff, "", 0, nullptr},
    {13, "On3", 0, 1.0f, "On 3", &kHarmonizerOnOff, "", 0, nullptr},
    {14, "On4", 0, 1.0f, "On 4", &kHarmonizerOnOff, "", 0, nullptr},
    {15, "Mode1", 0, 0.0f, "Mode 1", &kHarmonizerModes, "", 0, nullptr},
    {16, "Mode2", 0, 0.0f, "Mode 2", &kHarmonizerModes, "", 0, nullptr},
    {17, "Mode3", 0, 0.0f, "Mode 3", &kHarmonizerModes, "", 0, nullptr},
    {18, "Mode4", 0, 0.0f, "Mode 4", &kHarmonizerModes, "", 0, nullptr},
    {19, "Note1", 0, 0.36f, "Note 1", &kHarmonizerNoteScale, "", 0, nullptr},
    {20, "Note2", 0, 0.36f, "Note 2", &kHarmonizerNoteScale, "", 0, nullptr},
    {21, "Note3", 0, 0.72f, "Note 3", &kHarmonizerNoteScale, "", 0, nullptr},
    {22, "Note4", 0, 0.72f, "Note 4", &kHarmonizerNoteScale, "", 0, nullptr},
    {23, "Vol1", 0, 1.0f, "Vol 1", &kHarmonizerLevel, "", 0, nullptr},
    {24, "Vol2", 0, 1.0f, "Vol 2", &kHarmonizerLevel, "", 0, nullptr},
    {25, "Vol3", 0, 1.0f, "Vol 3", &kHarmonizerLevel, "", 0, nullptr},
    {26, "Vol4", 0, 1.0f, "Vol 4", &kHarmonizerLevel, "", 0, nullptr},
    {27, "Pan1", 0, 0.0f, "Pan 1", &zpTypes::Effects::pan, "", 0, nullptr},
    {28, "Pan2", 0, 1.0f, "Pan 2", &zpTypes::Effects::pan, "", 0, nullptr},
    {29, "Pan3", 0, 0.0f, "Pan 3", &zpTypes::Effects::pan, "", 0, nullptr},
    {30, "Pan4", 0, 1.0f, "Pan 4", &zpTypes::Effects::pan, "", 0, nullptr},
    {31, "Formant1", 0, 0.5f, "Formant 1", &kHarmonizerFormant, "", 0, nullptr},
    {32, "Formant2", 0, 0.5f, "Formant 2", &kHarmonizerFormant, "", 0, nullptr},
    {33, "Formant3", 0, 0.5f, "Formant 3", &kHarmonizerFormant, "", 0, nullptr},
    {34, "Formant4", 0, 0.5f, "Formant 4", &kHarmonizerFormant, "", 0, nullptr},
    {35, "Delay1", 0, 0.0f, "Delay 1", &kHarmonizerDelayNotes, "", 0, nullptr},
    {36, "Delay2", 0, 0.0f, "Delay 2", &kHarmonizerDelayNotes, "", 0, nullptr},
    {37, "Delay3", 0, 0.0f, "Delay 3", &kHarmonizerDelayNotes, "", 0, nullptr},
    {38, "Delay4", 0, 0.0f, "Delay 4", &kHarmonizerDelayNotes, "", 0, nullptr},
    {39, "EQOn", 0, 0.0f, "EQ On", &kHarmonizerOnOff, "", 0, nullptr},
    {40, "EQHigh", 0, 0.5f, "EQ High", &kHarmonizerEqGain, "", 0, nullptr},
    {41, "EQHighF", 0, 0.5f, "EQ High F", &kHarmonizerEqHigh, "", 0, nullptr},
    {42, "EQMid", 0, 0.5f, "EQ Mid", &kHarmonizerEqGain, "", 0, nullptr},
    {43, "EQMidF", 0, 0.5f, "EQ Mid Freq", &kHarmonizerEqMid, "", 0, nullptr},
    {44, "EQLow", 0, 0.5f, "EQ Low", &kHarmonizerEqGain, "", 0, nullptr},
    {45, "EQLowF", 0, 0.5f, "EQ Low Freq", &kHarmonizerEqLow, "", 0, nullptr},
};

// Wraps into 0..length−1 for negative input as well; for example (−1, 12) gives 11.
int32_t harmonizerWrap(int32_t i, int32_t length) {
    i %= length;
    return i < 0 ? i + length : i;
}

} // namespace

// Formant ratios start at 1 (no shift) before the table is bound and replayed.
VocalHarmonizer::VocalHarmonizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (auto& f : formant_) f.store(1.0f, std::memory_order_relaxed);
    bindParameterTable(kVocalHarmonizerTable, 46, 46);
}

// Gain is vol² when the voice is on. Below centre, the left channel keeps the full gain and the
// right gets g · 2·pan; above centre, the mirror. For example pan 0.25 gives L = g, R = 0.5g, and
// centre gives g on both.
void VocalHarmonizer::updatePan(int32_t k) {
    const float vol = effectUnitValue(getParameter(kRowVol + k));
    const float g = getParameter(kRowOn + k) > 0.5f ? vol * vol : 0.0f;
    const float pan = effectUnitValue(getParameter(kRowPan + k));
    panLeft_[k].store(pan >= 0.5f ? g * (1.0f - (2.0f * pan - 1.0f)) : g, std::memory_order_relaxed);
    panRight_[k].store(pan > 0.5f ? g : g * 2.0f * pan, std::memory_order_relaxed);
}

// Synced delays round 20·v to a choice: v = 0.65 picks index 13, which is 1 beat. Free delays are
// v² · 1000 ms; v = 0.5 gives 12000 samples at 48 kHz.
void VocalHarmonizer::updateDelay(int32_t k) {
    const float v = effectUnitValue(getParameter(kRowDelay + k));
    float delay;
    if (sync_.load(std::memory_order_relaxed)) {
        const int32_t i = std::clamp(static_cast<int32_t>(20.0f * v + 0.5f), 0, 20);
        delay = kHarmonizerDelayBeats[i] * samplesPerBeat_.load(std::memory_order_relaxed);
    } else {
        delay = 1000.0f * v * v * sampleRate * 0.001f;
    }
    // Every delay stays below the line's length (3 s).
    const float limit = std::floor(sampleRate * 3.0f);
    if (!(delay >= 0.0f) || !std::isfinite(delay)) delay = 0.0f;
    while (delay >= limit && delay > 0.0f) delay *= 0.5f;
    if (!(delay < limit)) delay = 0.0f;
    delayTarget_[k].store(delay, std::memory_order_relaxed);
}

// Converts the value through the row's current type. This matters for Mode, Note and Delay rows,
// whose types change, because the same normalised value then yields a different step or plain
// value.
void VocalHarmonizer::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float v = effectUnitValue(value);
    const ParameterInfo* row = getParameterInfo(index);
    const zpParameterType* type = row ? row->type : nullptr;
    const int32_t step = type ? type->toStepIndex(v) : 0;
    const float plain = type ? type->toPlain(v) : v;
    switch (index) {
        case kRowRange:
            range_.store(step, std::memory_order_relaxed);
            // The release pairs with the acquiring exchange in `process`, which applies the range
            // to every voice at the start of the next block.
            rangeChanged_.store(true, std::memory_order_release);
            return;
        case kRowKey: key_.store(step, std::memory_order_relaxed); return;
        case kRowScale: scale_.store(step, std::memory_order_relaxed); return;
        case kRowSplit: split_.store(step, std::memory_order_relaxed); return;
        case kRowReference: reference_.store(plain, std::memory_order_relaxed); return;
        case kRowTime: delayDepth_.store(v, std::memory_order_relaxed); return;
        // Tuning humanize is scaled to at most 0.04 per voice.
        case kRowTune: pitchDepth_.store(v * 0.04f, std::memory_order_relaxed); return;
        case kRowSmooth: {
            const float t = plain;
            smooth_.store(t, std::memory_order_relaxed);
            // The slow time is t below 5 ms, (t − 4) · 5 from 5 to 20 ms (reaching 80 at 20), and
            // at least 80 above that. `targetFrequency` shifts toward it after a voice has been
            // voiced for 200 ms.
            slowSmooth_.store(t < 5.0f ? t : t < 20.0f ? (t - 4.0f) * 5.0f : std::max(t, 80.0f),
                              std::memory_order_relaxed);
            return;
        }
        case kRowSync: {
            const bool on = v > 0.5f;
            sync_.store(on, std::memory_order_relaxed);
            for (int32_t k = 0; k < kVoices; ++k) {
                // Switching Sync swaps each Delay row between note and millisecond types and
                // re-sends its stored value, so the delay is recomputed under the new meaning
                // through this same function.
                setRowType(kRowDelay + k, on ? static_cast<const zpParameterType*>(&kHarmonizerDelayNotes)
                                             : &kHarmonizerDelayMs);
                setParameter(kRowDelay + k, getParameter(kRowDelay + k));
            }
            return;
        }
        // Lead and harmony levels are squared before gliding.
        case kRowLead: leadLevel_.setTarget(v * v); return;
        case kRowHarm: harmLevel_.setTarget(v * v); return;
        case kRowEqOn: eqMix_.setTarget(v > 0.5f ? 1.0f : 0.0f); return;
        default: break;
    }
    // On, Vol and Pan all feed the same per-voice gains.
    if (index >= kRowOn && index < kRowOn + kVoices) updatePan(index - kRowOn);
    else if (index >= kRowVol && index < kRowVol + kVoices) updatePan(index - kRowVol);
    else if (index >= kRowPan && index < kRowPan + kVoices) updatePan(index - kRowPan);
    else if (index >= kRowMode && index < kRowMode + kVoices) {
        const int32_t k = index - kRowMode;
        const int32_t mode = std::clamp(step, 0, 5);
        mode_[k].store(mode, std::memory_order_relaxed);
        // A mode change swaps the Note row's type, then re-sends the Note value so the interval is
        // recomputed for the new mode.
        setRowType(kRowNote + k, kHarmonizerNoteTypes[mode]);
        setParameter(kRowNote + k, getParameter(kRowNote + k));
    } else if (index >= kRowNote && index < kRowNote + kVoices) {
        const int32_t k = index - kRowNote;
        const int32_t mode = mode_[k].load(std::memory_order_relaxed);
        int32_t interval = interval_[k].load(std::memory_order_relaxed);
        switch (mode) {
            case Scale:
                // A step outside the 15 scale choices keeps the previous interval.
                if (step >= 0 && step <= 14) interval = kHarmonizerScaleIntervals[step];
                break;
            // Fixed mode measures the interval downward from step 59.
            case Fixed: interval = 59 - step; break;
            // Triad steps are centred on Unison at step 3, which gives 0.
            case Triad: interval = step - 3; break;
            // Chroma, Root and Root+Scale compute 36 − step.
            default: interval = 36 - step; break;
        }
        interval_[k].store(interval, std::memory_order_relaxed);
        // In Triad mode, the next block sets `applied_` straight to the new interval instead of
        // gliding to it.
        if (mode == Triad) resetShift_[k].store(true, std::memory_order_release);
    } else if (index >= kRowFormant && index < kRowFormant + kVoices) {
        // Formant plain value in semitones becomes a ratio 2^(plain/12).
        formant_[index - kRowFormant].store(std::pow(kSemitoneRatio, plain), std::memory_order_relaxed);
    } else if (index >= kRowDelay && index < kRowDelay + kVoices) {
        updateDelay(index - kRowDelay);
    } else if (index > kRowEqOn && index <= kRowEqOn + 6) {
        // Rows 40–45 map to bands 0, 1, 2: the odd offset from `kRowEqOn` is a gain in dB
        // converted to linear, and the even offset is a frequency in Hz.
        const int32_t band = (index - kRowEqOn - 1) / 2;
        if ((index - kRowEqOn) % 2 == 1) bandGainTarget_[band].store(std::pow(10.0f, plain * 0.05f), std::memory_order_relaxed);
        else bandFrequencyTarget_[band].store(plain, std::memory_order_relaxed);
    }
}

void VocalHarmonizer::snapVoiceGains() {
    for (int32_t k = 0; k < kVoices; ++k) {
        voiceGain_[k][0] = panLeft_[k].load(std::memory_order_relaxed);
        voiceGain_[k][1] = panRight_[k].load(std::memory_order_relaxed);
    }
}

// Returns the per-sample step of a 1-pole glide. Once the step falls below `kGlideSnap`, the gain
// is set to its goal and 0 is returned, so the glide ends exactly on the goal.
float VocalHarmonizer::voiceGainStep(float& current, float goal) const {
    const float step = (goal - current) * smoothingStep;
    if (std::fabs(step) >= kGlideSnap) return step;
    current = goal;
    return 0.0f;
}

void VocalHarmonizer::designBands(bool reset) {
    for (int32_t b = 0; b < 3; ++b) {
        Band& band = bands_[b];
        band.gain = bandGainTarget_[b].load(std::memory_order_relaxed);
        band.frequency = bandFrequencyTarget_[b].load(std::memory_order_relaxed);
        band.left.setup(std::min(band.frequency, kHarmonizerEqTop * sampleRate), band.gain, sampleRate, reset);
        band.right.setup(std::min(band.frequency, kHarmonizerEqTop * sampleRate), band.gain, sampleRate, reset);
    }
}

// With stream info, the buffers are allocated and replayed. Without it, the existing buffers are
// zeroed and kept. In both cases every voice, glide, band and gain then restarts from the current
// targets.
bool VocalHarmonizer::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    if (streamInfo) {
        for (int32_t k = 0; k < kVoices; ++k) voices_[k].prepare(sampleRate, true, kHarmonizerLfoPeriods[k]);
        for (DelayLine& line : lines_) {
            // Each line holds 3 s, with at least one slot, matching the limit in `updateDelay`.
            line.buffer.assign(static_cast<size_t>(std::max(static_cast<int32_t>(sampleRate * 3.0f), 1)), 0.0f);
            line.position = 0.0f;
            line.writeIndex = 0;
            // Each tap crossfade takes 20 ms (50 per second).
            line.increment = 50.0f / sampleRate;
        }
        // The shared input rings hold 0.4 s, which is also the reported tail.
        const auto length = static_cast<int32_t>(sampleRate * 0.4f);
        rings_.prepare(sampleRate, length);
        setTailLength(length);
        const double spb = streamInfo->getSamplesPerBeat();
        if (spb > 0.0) samplesPerBeat_.store(static_cast<float>(spb), std::memory_order_relaxed);
        // Replay runs after the lines and the samples-per-beat exist, because `updateDelay` uses
        // both.
        replayParameters();
    } else {
        for (int32_t k = 0; k < kVoices; ++k) voices_[k].prepare(sampleRate, false, kHarmonizerLfoPeriods[k]);
        rings_.clear();
        for (int32_t k = 0; k < kVoices; ++k) {
            DelayLine& line = lines_[k];
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.position = 0.0f;
        }
    }
    // Each line starts at its own delay, both taps on it: starting from 0
    // the voice would sound undelayed for the first fade cycle (20 ms) and
    // fade to its delay over the next.
    for (int32_t k = 0; k < kVoices; ++k)
        lines_[k].delayIn = lines_[k].delayOut = delayTarget_[k].load(std::memory_order_relaxed);
    // Fixed detection settings for every voice; each voice gets its index and this module as
    // owner.
    for (int32_t k = 0; k < kVoices; ++k) {
        AutoTuneVoice& v = voices_[k];
        v.formantMode = true;
        v.fineRefinement = false;
        v.thr1 = 0.4f;
        v.thr2 = 0.6f;
        v.counterLimit = 10;
        v.owner = this;
        v.voiceIndex = k;
        v.setRings(&rings_);
        v.formantFactor = formant_[k].load(std::memory_order_relaxed);
        v.delayDepth = delayDepth_.load(std::memory_order_relaxed);
        v.pitchDepth = pitchDepth_.load(std::memory_order_relaxed);
        // Each voice starts already at its interval, with no glide.
        applied_[k] = static_cast<float>(interval_[k].load(std::memory_order_relaxed));
        voicedTime_[k] = 0.0f;
        resetShift_[k].store(false, std::memory_order_relaxed);
    }
    designBands(true);
    // The equaliser updates every 1 ms, and at least every sample. A countdown of 1 makes the
    // first sample update it.
    eqPeriod_ = std::max(static_cast<int32_t>(sampleRate * 0.001f), 1);
    eqCountdown_ = 1;
    harmLevel_.snap();
    leadLevel_.snap();
    eqMix_.snap();
    snapVoiceGains();
    deviation_.store(0.0f, std::memory_order_relaxed);
    return true;
}

// Recomputes synced delays from the stream's samples-per-beat. This happens only when flag bit
// 0x20 is set, Sync is on and stream info exists.
void VocalHarmonizer::transportChanged(uint32_t transportFlags, double value) {
    EffectModule::transportChanged(transportFlags, value);
    if (!(transportFlags & 0x20) || !sync_.load(std::memory_order_relaxed) || !streamInfo_) return;
    const double spb = streamInfo_->getSamplesPerBeat();
    if (spb > 0.0) samplesPerBeat_.store(static_cast<float>(spb), std::memory_order_relaxed);
    for (int32_t k = 0; k < kVoices; ++k) updateDelay(k);
}

// Returns true only for a note-on. A note-on status with zero velocity, or a 0x80 status, removes
// the note; controllers 120 and 123 clear all notes. Every other message returns false untouched.
bool VocalHarmonizer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0] & 0xF0;
    bool noteOn = false;
    if ((status == 0x90 || status == 0x10) && message[2] > 0) {
        tracker_.addNote(message[1] & 0x7F);
        noteOn = true;
    } else if (status == 0x90 || status == 0x10 || status == 0x80) {
        tracker_.removeNote(message[1] & 0x7F);
    } else if (status == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        tracker_.clear();
    } else {
        return false;
    }
    // The triad is recomputed after each handled message. The flag lets `getData` start reporting
    // names.
    triad_.store(tracker_.getTriad(nullptr), std::memory_order_relaxed);
    hasTriadName_.store(true, std::memory_order_relaxed);
    return noteOn;
}

// Note text is a 16-byte name, refreshed from the triad only once a MIDI message has arrived.
// Tuning is a meter of deviation + 0.5, clamped to 0..1.
const void* VocalHarmonizer::getData(int32_t id, int32_t* size) {
    if (id == kDataNoteText) {
        if (hasTriadName_.load(std::memory_order_relaxed)) {
            const int32_t index = std::clamp(triad_.load(std::memory_order_relaxed), 0, CurrentOrLastTriad::kTriadCount - 1);
            std::memcpy(triadName_, CurrentOrLastTriad::kTriadNames[index], sizeof triadName_);
        }
        if (size) *size = 16;
        return triadName_;
    }
    if (id == kDataTuning) {
        meter_ = std::clamp(deviation_.load(std::memory_order_relaxed) + 0.5f, 0.0f, 1.0f);
        if (size) *size = 4;
        return &meter_;
    }
    if (size) *size = 0;
    return nullptr;
}

// Returns the shift in semitones for voice k at detected frequency f. `s` is the pitch in
// semitones relative to the reference, plus 60; f = reference gives 60, so pitch class 0 is the
// reference note. Exactly half a semitone rounds down.
float VocalHarmonizer::targetShift(int32_t k, float f) const {
    const float s = std::log(f / reference_.load(std::memory_order_relaxed)) * kSemitonesPerLog + 60.0f;
    const auto n = static_cast<int32_t>(std::floor(s));
    const int32_t nearest = s - static_cast<float>(n) > 0.5f ? n + 1 : n;
    const int32_t pc = harmonizerWrap(nearest, 12);
    const int32_t I = interval_[k].load(std::memory_order_relaxed);
    const int32_t key = key_.load(std::memory_order_relaxed);
    const int32_t scale = std::clamp(scale_.load(std::memory_order_relaxed), 0, kPitchScaleCount - 1);
    const int32_t triad = std::clamp(triad_.load(std::memory_order_relaxed), 0, CurrentOrLastTriad::kTriadCount - 1);
    // The triad index holds three entries per root, so dividing by 3 gives the root.
    const int32_t R = triad / 3;
    switch (mode_[k].load(std::memory_order_relaxed)) {
        case Scale: {
            const int32_t degree = harmonizerWrap(harmonizerWrap(I + 12 + pc, 12) - key, 12);
            // Finds the degree of the harmony note above the key; any nonzero table entry raises
            // the interval by one semitone.
            return static_cast<float>(kPitchScaleTable[scale][degree] != 0 ? I + 1 : I);
        }
        case Chroma: return static_cast<float>(I);
        case Fixed:
            // Fixed mode aims at reference · 2^(I/12) / 8. For example I = 0 and a reference of
            // 440 give a target of 55 Hz, so f = 110 gives −12.
            return std::log(std::pow(kSemitoneRatio, static_cast<float>(I)) * reference_.load(std::memory_order_relaxed) *
                            0.125f / f) *
                   kSemitonesPerLog;
        case Triad: {
            if (I == 0) return 0.0f;
            bool marked[12] = {};
            // The third is 4, 3 or 5 semitones depending on triad % 3; the fifth is always 7.
            const int32_t third = triad % 3 == 0 ? 4 : triad % 3 == 1 ? 3 : 5;
            marked[R % 12] = marked[(R + third) % 12] = marked[(R + 7) % 12] = true;
            const int32_t direction = I > 0 ? 1 : -1;
            int32_t found = 0;
            int32_t steps = 0;
            // Walks up or down from the sung note, counting chord tones until |I| are found, for
            // at most 48 steps. For example pc 0 with marks at 0, 4 and 7 and I = 2 stops at 7.
            while (found < std::abs(I) && steps < 48) {
                steps += 1;
                if (marked[harmonizerWrap(pc + direction * steps, 12)]) ++found;
            }
            return static_cast<float>(direction * steps);
        }
        case Root:
        case RootScale: {
            const int32_t split = split_.load(std::memory_order_relaxed);
            // Roots at or above the split note drop the target an octave.
            const int32_t q = R >= split ? 1 : 0;
            const int32_t T = I + 36 + R - 12 * q;
            int32_t d = T - nearest;
            if (mode_[k].load(std::memory_order_relaxed) == RootScale &&
                kPitchScaleTable[scale][harmonizerWrap(harmonizerWrap(T, 12) - key, 12)] != 0)
                d += 1;
            return static_cast<float>(d);
        }
        default: return 0.0f;
    }
}

// Glides voice k's applied shift toward `targetShift` and returns f · 2^(applied/12). When the
// voice is unvoiced or f ≤ 0, the voice's voiced time is reset and f is returned unchanged.
float VocalHarmonizer::targetFrequency(int32_t k, bool voiced, float f, float elapsedMs) {
    if (k < 0 || k >= kVoices) return f;
    if (!voiced || !(f > 0.0f)) {
        voicedTime_[k] = 0.0f;
        return f;
    }
    const float d = targetShift(k, f);
    const float delta = d - applied_[k];
    // Over the first 200 ms voiced, the glide time moves from `smooth_` to `slowSmooth_`.
    const float w = std::min(voicedTime_[k] * 0.005f, 1.0f);
    const float rt = (1.0f - w) * smooth_.load(std::memory_order_relaxed) + w * slowSmooth_.load(std::memory_order_relaxed);
    // The step is proportional to the remaining gap, never overshoots it, and is at most 2
    // semitones. For example rt = 50, a gap of 4 and 1 ms give 0.16.
    float step = 2.0f / rt * delta * elapsedMs;
    if (delta > 0.0f) step = std::min(step, delta);
    else if (delta < 0.0f) step = std::max(step, delta);
    step = std::clamp(step, -2.0f, 2.0f);
    applied_[k] += step;
    voicedTime_[k] += elapsedMs;
    // The meter shows the last voice updated, as its distance from its nominal interval.
    deviation_.store(applied_[k] - static_cast<float>(interval_[k].load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
    return f * std::pow(kSemitoneRatio, applied_[k]);
}

int32_t VocalHarmonizer::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    // The range is applied at a block boundary, so voices change range only between blocks.
    if (rangeChanged_.exchange(false, std::memory_order_acquire)) {
        const int32_t range = range_.load(std::memory_order_relaxed);
        for (AutoTuneVoice& v : voices_) v.setRange(range);
    }
    // On silent blocks, every glide jumps to its target, so sound resumes at the current settings.
    if (silenceGate(args.flags, args.numFrames)) {
        harmLevel_.snap();
        leadLevel_.snap();
        eqMix_.snap();
        snapVoiceGains();
        return 0;
    }
    const float delayDepth = delayDepth_.load(std::memory_order_relaxed);
    const float pitchDepth = pitchDepth_.load(std::memory_order_relaxed);
    float goalL[kVoices];
    float goalR[kVoices];
    float target[kVoices];
    for (int32_t k = 0; k < kVoices; ++k) {
        AutoTuneVoice& v = voices_[k];
        v.delayDepth = delayDepth;
        v.pitchDepth = pitchDepth;
        v.formantFactor = formant_[k].load(std::memory_order_relaxed);
        // A pending Triad reset sets the applied shift straight to the interval.
        if (resetShift_[k].exchange(false, std::memory_order_acquire))
            applied_[k] = static_cast<float>(interval_[k].load(std::memory_order_relaxed));
        goalL[k] = panLeft_[k].load(std::memory_order_relaxed);
        goalR[k] = panRight_[k].load(std::memory_order_relaxed);
        target[k] = delayTarget_[k].load(std::memory_order_relaxed);
    }
    float bandGain[3];
    float bandFrequency[3];
    for (int32_t b = 0; b < 3; ++b) {
        bandGain[b] = bandGainTarget_[b].load(std::memory_order_relaxed);
        bandFrequency[b] = bandFrequencyTarget_[b].load(std::memory_order_relaxed);
    }
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        harmLevel_.beginBlock(smoothingStep);
        leadLevel_.beginBlock(smoothingStep);
        eqMix_.beginBlock(smoothingStep);
        // The bands' gains rise only once the harmony's level has come down
        // to within 3.5 dB of where it falls to: they take 5 ms, the level
        // 31 ms, so a change that turns the harmony down and the bands up
        // would play the old harmony through the new boosts.
        const bool harmonyFalling = harmLevel_.current > kHarmonizerFallingLevel * harmLevel_.getTarget();
        // The voices' gains glide as the levels do; while a voice's delay is
        // on its way to a new time its gains only fall, so a voice raised in
        // the same change is not heard at the delay it is leaving.
        float stepL[kVoices];
        float stepR[kVoices];
        for (int32_t k = 0; k < kVoices; ++k) {
            const DelayLine& line = lines_[k];
            // A voice counts as settled when both taps and the target agree; until then its gains
            // may only fall.
            const bool settled = line.delayOut == line.delayIn && line.delayIn == target[k];
            stepL[k] = voiceGainStep(voiceGain_[k][0], settled ? goalL[k] : std::min(goalL[k], voiceGain_[k][0]));
            stepR[k] = voiceGainStep(voiceGain_[k][1], settled ? goalR[k] : std::min(goalR[k], voiceGain_[k][1]));
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            const float harm = harmLevel_.next();
            const float lead = leadLevel_.next();
            const float mix = eqMix_.next();
            // Each update moves the band gain and frequency 20 % of the way to their targets,
            // snapping once the step is below 1e-6. Rising gains wait while the harmony is
            // falling.
            if (--eqCountdown_ <= 0) {
                eqCountdown_ = eqPeriod_;
                for (int32_t b = 0; b < 3; ++b) {
                    Band& band = bands_[b];
                    bool moved = false;
                    const float gainStep = (bandGain[b] - band.gain) * 0.2f;
                    if (std::fabs(gainStep) < 1e-6f) band.gain = bandGain[b];
                    else if (!(gainStep > 0.0f && harmonyFalling)) {
                        band.gain += gainStep;
                        moved = true;
                    }
                    const float frequencyStep = (bandFrequency[b] - band.frequency) * 0.2f;
                    if (std::fabs(frequencyStep) < 1e-6f) band.frequency = bandFrequency[b];
                    else {
                        band.frequency += frequencyStep;
                        moved = true;
                    }
                    if (moved) {
                        band.left.setup(std::min(band.frequency, kHarmonizerEqTop * sampleRate), band.gain, sampleRate,
                                        false);
                        // Only coefficients are copied to the right channel, so each channel keeps
                        // its own filter state.
                        band.right.b0 = band.left.b0;
                        band.right.b1 = band.left.b1;
                        band.right.b2 = band.left.b2;
                        band.right.a1 = band.left.a1;
                        band.right.a2 = band.left.a2;
                    }
                }
            }
            const float l = inL ? inL[i] : 0.0f;
            const float r = inR ? inR[i] : 0.0f;
            // The input is pushed before the voices run, so they see this sample.
            rings_.push(l, r);
            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int32_t k = 0; k < kVoices; ++k) {
                const float v = voices_[k].process();
                DelayLine& line = lines_[k];
                const auto length = static_cast<int32_t>(line.buffer.size());
                // Each line crossfades from `delayOut` to `delayIn` over 20 ms. A new target is
                // taken only when a cycle completes, so a change can take up to two cycles to
                // arrive.
                line.position += line.increment;
                if (line.position > 1.0f) {
                    line.delayOut = line.delayIn;
                    line.delayIn = target[k];
                    line.position = 0.0f;
                }
                float* buffer = line.buffer.data();
                // The voice output is written before the taps are read, so a delay of 0 reads the
                // current sample.
                buffer[line.writeIndex] = v;
                const float tapOut =
                    buffer[harmonizerWrap(line.writeIndex - static_cast<int32_t>(line.delayOut), length)];
                const float tapIn = buffer[harmonizerWrap(line.writeIndex - static_cast<int32_t>(line.delayIn), length)];
                if (++line.writeIndex >= length) line.writeIndex = 0;
                const float e = (1.0f - line.position) * tapOut + line.position * tapIn;
                voiceGain_[k][0] += stepL[k];
                voiceGain_[k][1] += stepR[k];
                sumL += e * voiceGain_[k][0];
                sumR += e * voiceGain_[k][1];
            }
            // The bands run in series, 0 then 1 then 2, on the summed harmony only.
            const float eqL = bands_[2].left.tick(bands_[1].left.tick(bands_[0].left.tick(sumL)));
            const float eqR = bands_[2].right.tick(bands_[1].right.tick(bands_[0].right.tick(sumR)));
            // `eqMix_` crossfades the harmony between its unequalised and equalised versions; the
            // lead is added dry.
            if (outL) outL[i] = ((1.0f - mix) * sumL + mix * eqL) * harm + l * lead;
            if (outR) outR[i] = ((1.0f - mix) * sumR + mix * eqR) * harm + r * lead;
        }
    });
    return 0;
}

// Factory used to build this module under a parent node.
zpDSP* createVocalHarmonizer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VocalHarmonizer>(parent, streamInfo);
}

} // namespace Rux::Vy
