/*
 * Ducks the input by a gain envelope that attacks down near a floor, holds, and releases along a
 * shaped curve back to unity. Grid points of the song position start it in Auto mode; MIDI notes
 * and the manual trigger start it in any mode. setParameter stores rates and flags in atomics.
 * process consumes the one-shot flags once per block, and processPiece then steps the envelope and
 * the trigger countdown sample by sample. samplesToNextTrigger schedules grid triggers, and
 * getData exposes a change counter and the time since the last trigger.
 */
#include "modules/effects/rhythm/Pumper.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/BeatFrames.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kPumperAutoList("By MIDI|Auto");
const zpParameterTypeString kPumperSpeedList("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
// Trigger Offset of ±100 ms, squared around the middle; setParameter case 6 applies the same
// mapping.
const zpParameterTypeBiSquared kPumperShift("%.1f", "ms", -100.0f, 100.0f);

// Grid divisions per quarter note, in list order (a bar counts as four).
constexpr float kPumperSpeedCyclesPerBeat[11] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f};

const ParameterInfo kPumperTable[] = {
    {0, "Depth", 0, 0.8f, "Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "AttackTime", 0, 0.05f, "Attack Time", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "HoldTime", 0, 0.1f, "Hold Time", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "ReleaseTime", 0, 0.6f, "Release Time", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "ReleaseShape", 0, 0.1f, "Release Shape", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "AutoOn", 0, 1.0f, "Auto Trigger", &kPumperAutoList, "", 2, nullptr},
    {6, "Shift", 0, 0.5f, "Trigger Offset", &kPumperShift, "", 0, nullptr},
    {7, "Speed", 0, 0.3f, "Speed", &kPumperSpeedList, "", 2, nullptr},
    {8, "Trigger", 0, 0.0f, "Manual Trigger", &zpTypes::Effects::onOff, "", 0, nullptr},
};

// Value of the envelope shape u at the end of the attack and during hold; the gain is u times
// range_ plus base_.
constexpr float kPumperEndOfAttack = 0.01f;

} // namespace

Pumper::Pumper(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kPumperTable, 9, 9);
    tailLength = 0;
}

void Pumper::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    const float fs = sampleRate;
    switch (index) {
        case 0:
            // Depth 0.8 gives a floor of 0.04; depth 0 keeps the floor at 1, so there is no
            // ducking.
            floor_.store((1.0f - v) * (1.0f - v), std::memory_order_relaxed);
            // Each envelope parameter bumps changeCounter_, which getData reports so a reader can
            // tell that the shape changed.
            changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 1:
            // The phase climbs from 0 to 1 in (v + 0.01) / 10 seconds: 6 ms at the default 0.05.
            attackRate_.store(10.0f / ((v + 0.01f) * fs), std::memory_order_relaxed);
            changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 2:
            // Hold lasts (v² + 0.001) / 2 seconds: 5.5 ms at the default 0.1.
            holdRate_.store(2.0f / ((v * v + 0.001f) * fs), std::memory_order_relaxed);
            changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 3:
            // Release lasts v² + 0.01 seconds: 0.37 s at the default 0.6.
            releaseRate_.store(1.0f / ((v * v + 0.01f) * fs), std::memory_order_relaxed);
            changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 4:
            // Exponent from 1 to 100; 1.58 at the default 0.1.
            shapeExponent_.store(std::pow(100.0f, v), std::memory_order_relaxed);
            changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 5:
            auto_.store(v > 0.5f, std::memory_order_relaxed);
            // process reschedules the countdown when it sees this flag.
            autoChanged_.store(true, std::memory_order_release);
            break;
        case 6: {
            // Example: 0.75 gives s = 0.5 and +25 ms; 0.25 gives -25 ms.
            const float s = 2.0f * v - 1.0f;
            offsetMs_.store((s < 0.0f ? -100.0f : 100.0f) * s * s, std::memory_order_relaxed);
            break;
        }
        case 7:
            speed_.store(kPumperSpeedCyclesPerBeat[rhythmChoice(v, 10)], std::memory_order_relaxed);
            break;
        case 8:
            // Only a press sets the flag; process consumes it once per block.
            if (v > 0.0f) manualTrigger_.store(true, std::memory_order_release);
            // A momentary button: the stored value falls back without a notification.
            if (values_) values_[8].store(0.0f, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

// The value is copied into a member so the returned pointer stays valid after the call; 10 and 11
// are accepted as well as the named ids.
const void* Pumper::getData(int32_t id, int32_t* size) {
    if (id == 10 || id == kChangeCounterId) {
        publishedCounter_ = changeCounter_.load(std::memory_order_acquire);
        if (size) *size = 4;
        return &publishedCounter_;
    }
    if (id == 11 || id == kSinceTriggerId) {
        publishedSeconds_ = secondsSinceTrigger_.load(std::memory_order_relaxed);
        if (size) *size = 4;
        return &publishedSeconds_;
    }
    if (size) *size = 0;
    return nullptr;
}

void Pumper::transportChanged(uint32_t flags, double value) {
    updateTempo();
    // Flag bits 1 and 2, or a value farther than 0.01 from zero (or NaN, which fails the
    // comparison), ask process to resynchronise the grid.
    if ((flags & 0x6u) || !(std::fabs(value) <= 0.01)) resync_.store(true, std::memory_order_release);
}

// A status nibble of 0x90 or 0x10 with non-zero velocity triggers on any channel, whatever the
// Auto setting; velocity 0 is ignored.
bool Pumper::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0] & 0xF0u;
    if ((status == 0x90u || status == 0x10u) && message[2] != 0) {
        trigger();
        return true;
    }
    return false;
}

// The attack starts from the present gain: range_ is gain_ minus the floor, so u = 1 reproduces
// it. Both trigger clocks are reset.
void Pumper::trigger() {
    const float floor = floor_.load(std::memory_order_relaxed);
    base_ = floor;
    gain_ = std::max(gain_, floor);
    stage_ = 0;
    phase_ = 0.0f;
    secondsSinceTrigger_.store(0.0f, std::memory_order_relaxed);
    samplesSinceTrigger_ = 0;
    range_ = gain_ - floor;
}

// Samples from frameOffset to the next grid point, plus Trigger Offset. Before the song start the
// position wraps into a bar, and at position 0 the gap is 0.
int32_t Pumper::samplesToNextTrigger(int32_t frameOffset, bool rearm) const {
    const double qps = 1.0 / samplesPerBeat_;
    double pos = rhythmGridPosition(streamInfo_) + frameOffset * qps;
    if (pos < 0.0) pos = rhythmWrap(pos, tempo().quarterNotesPerBar());
    const double step = 1.0 / speed_.load(std::memory_order_relaxed);
    double gap = 0.0;
    if (pos >= 1e-6) {
        const double into = std::fmod(pos, step);
        // Armed on a grid point, that point is the next trigger; from a
        // trigger, the one after it.
        if (!rearm || into >= 1e-6) gap = step - into;
    }
    // Shift in samples, truncated; a negative shift fires earlier and can hit the lower clamp.
    const double shift = offsetMs_.load(std::memory_order_relaxed) * sampleRate * 0.001;
    const double samples = framesForBeats(gap, samplesPerBeat_) + std::trunc(shift);
    // From a trigger (rearm false) the result is at least 1, because a 0 would be decremented to
    // -1 before it is checked and the schedule would stop; the cap fits int32_t. Example: at 1/8
    // (step 0.5) and position 3.3, the gap is 0.2 quarter notes.
    return static_cast<int32_t>(std::clamp(samples, rearm ? 0.0 : 1.0, 1.0e9));
}

bool Pumper::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    // tailLength is passed to rhythmBoundRate and then reset to 0, since the output is only the
    // input times a gain.
    tailLength = 0;
    samplesPerBeat_ = tempo().samplesPerQuarter(sampleRate);
    replayParameters();
    manualTrigger_.store(false, std::memory_order_relaxed);
    autoChanged_.store(false, std::memory_order_relaxed);
    resync_.store(false, std::memory_order_relaxed);
    // Armed with rearm, so a grid point exactly at the start fires at once; -1 means no scheduled
    // trigger.
    countdown_ = auto_.load(std::memory_order_relaxed) ? samplesToNextTrigger(0, true) : -1;
    const float floor = floor_.load(std::memory_order_relaxed);
    base_ = floor;
    // The gain starts at unity with range_ = 1 - floor.
    gain_ = 1.0f;
    range_ = 1.0f - floor;
    return true;
}

int32_t Pumper::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // The envelope and the grid run whatever the input; silent input stays
    // silent through a gain.
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    samplesPerBeat_ = tempo().samplesPerQuarter(sampleRate);
    // On a resync in Auto mode, samplesSinceTrigger_ is set large so the trigger-gap check lets
    // the first grid trigger after the jump through.
    if (autoChanged_.exchange(false, std::memory_order_acquire) || resync_.load(std::memory_order_acquire)) {
        if (resync_.exchange(false, std::memory_order_acquire) && auto_.load(std::memory_order_relaxed))
            samplesSinceTrigger_ = 1000000;
        countdown_ = auto_.load(std::memory_order_relaxed) ? samplesToNextTrigger(0, true) : -1;
    }
    if (manualTrigger_.exchange(false, std::memory_order_acquire)) trigger();
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // Silent input: processPiece runs with null buffers, so timing and the envelope continue
    // without writing.
    if (inputSilent) {
        *args.flags |= BlockFlags::OutputSilent;
        // Keep the envelope and the grid moving without writing.
        processPiece(nullptr, nullptr, args.offset, args.numFrames);
        return 0;
    }
    *args.flags &= ~BlockFlags::OutputSilent;
    processPiece(in, out, args.offset, args.numFrames);
    return 0;
}

void Pumper::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const float rates[4] = {attackRate_.load(std::memory_order_relaxed), holdRate_.load(std::memory_order_relaxed),
                            releaseRate_.load(std::memory_order_relaxed), 0.0f};
    const float shape = shapeExponent_.load(std::memory_order_relaxed);
    const double trigGap = 0.1 / speed_.load(std::memory_order_relaxed);
    const double qps = 1.0 / samplesPerBeat_;
    const bool isAuto = auto_.load(std::memory_order_relaxed);
    const float* inL = in ? in[0] : nullptr;
    const float* inR = in ? in[1] : nullptr;
    float* outL = out ? out[0] : nullptr;
    float* outR = out ? out[1] : nullptr;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t i = offset + k;
        // Grid trigger: the next one is scheduled first, and the trigger itself is skipped if the
        // last one came less than a tenth of a grid step ago. Example: 1/4 at 120 BPM, 48 kHz: 0.1
        // quarter note, or 2400 samples.
        if (countdown_ == 0) {
            countdown_ = isAuto ? samplesToNextTrigger(k, false) : -1;
            if (static_cast<double>(samplesSinceTrigger_) * qps > trigGap) trigger();
        }
        float u = 1.0f;
        switch (stage_) {
            case 0:
                // Attack: u falls as 0.01^phase from 1 to 0.01 and never rises above the previous
                // sample's value.
                u = std::min(std::pow(kPumperEndOfAttack, phase_), previous_);
                break;
            case 1:
                u = kPumperEndOfAttack;
                break;
            case 2: {
                // The release target is computed every 20 samples as 0.01^(x^shape), with x the
                // share of the release left 20 samples ahead, and u is interpolated linearly in
                // between. x runs from 1 to 0, so u rises from 0.01 to 1; a larger shape raises it
                // sooner.
                if (releasePosition_ >= 1.0f) {
                    releaseFrom_ = releaseTo_;
                    const float x = std::max(0.0f, 1.0f - (phase_ + 20.0f * rates[2]));
                    releaseTo_ = std::pow(kPumperEndOfAttack, std::pow(x, shape));
                    releasePosition_ = 0.0f;
                }
                const float p = releasePosition_;
                u = (1.0f - p) * releaseFrom_ + p * releaseTo_;
                releasePosition_ += 0.05f;
                break;
            }
            default:
                u = 1.0f;
                break;
        }
        previous_ = u;
        gain_ = u * range_ + base_;
        if (outL) outL[i] = gain_ * (inL ? inL[i] : 0.0f);
        if (outR) outR[i] = gain_ * (inR ? inR[i] : 0.0f);
        // Stage changes happen on the sample after phase_ reaches 1; phase_ does not advance on
        // that sample.
        if (phase_ >= 1.0f) {
            switch (stage_) {
                case 0:
                    stage_ = 1;
                    phase_ = 0.0f;
                    range_ = 1.0f - gain_;
                    break;
                case 1:
                    stage_ = 2;
                    phase_ = 0.0f;
                    releaseFrom_ = releaseTo_ = kPumperEndOfAttack;
                    releasePosition_ = 1.0f;
                    range_ = 1.0f - base_;
                    break;
                case 2:
                    // Stage 3 holds u at 1 with rate 0, so phase_ stays 0 until the next trigger.
                    stage_ = 3;
                    phase_ = 0.0f;
                    range_ = 1.0f - base_;
                    break;
                default:
                    range_ = 1.0f - base_;
                    break;
            }
        } else {
            phase_ += rates[stage_ & 3];
        }
        // -1 is the idle state and is never decremented.
        if (countdown_ > 0 || countdown_ == 0) --countdown_;
        if (countdown_ < -1) countdown_ = -1;
        // Capped so the counter cannot overflow.
        if (samplesSinceTrigger_ < 100000000) ++samplesSinceTrigger_;
    }
    // Advanced once per piece by the piece's full length, so after a trigger it is accurate only
    // to a block.
    secondsSinceTrigger_.store(secondsSinceTrigger_.load(std::memory_order_relaxed) + frames * inverseSampleRate,
                               std::memory_order_relaxed);
}

zpDSP* createPumper(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Pumper>(parent, streamInfo);
}

} // namespace Rux::Vy
