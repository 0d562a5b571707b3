/*
 * Gates and reshapes incoming notes by up to three conditions. Each condition reads one source
 * (key, velocity, a controller, playing speed, interval, held-note count, random value, a smart
 * knob or the keyswitch) and turns it into a factor from 0 to 1 through a range with fade ramps.
 * setParameter decodes normalised values into atomics that the audio side reads. midiEvent
 * classifies each message, evaluates the active conditions and tracks held notes; makeNotes then
 * emits new internal notes whose gain is the product of the factors, on note-on, on note-off or
 * when condition A opens, depending on the trigger mode. process injects synthetic events for
 * knob, keyswitch and speed changes, resends pitch and controller state flagged by setParameter,
 * runs the base part and the output stage on private work buffers, and advances held times and key
 * timers; take-over values captured in setData are applied later from idle.
 */
#include "modules/midi/FilterGroup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatchSettings.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// The order of these names is the step order decoded by filterGroupStep and must match
// FilterGroupSource, so "Playing Speed" is step 5 and "Keyswitch" is step 15.
const zpParameterTypeString kFilterGroupSources(
    "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|Random Value|"
    "Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch");
// Used for the three custom-controller rows, which setParameter decodes itself as round(127 * v),
// so the type serves display only.
const zpParameterTypeInt kFilterGroupController("%d", "", 0, 127, 1);
// Step order is the trigger mode read everywhere as 0 note-on, 1 note-off (held back while sustain
// is down), 2 key up (note-off without the sustain hold) and 3 when condition A opens.
const zpParameterTypeString kFilterGroupTrigger("Note On|Note Off|Key Up|Condition A True");
const zpParameterTypeString kFilterGroupVelocitySource("Note-on|Note-off");
const zpParameterTypeExp kFilterGroupDecay("%.2f", "s", 0.01f, 100.0f);
const zpParameterTypeInt kFilterGroupOctave("%+d", "oct", -4, 4, 1);
const zpParameterTypeInt kFilterGroupSemi("%+d", "semi", -12, 12, 1);
const zpParameterTypeFloat kFilterGroupFine("%+.1f", "cents", -100.0f, 100.0f);
// Step 0 "-" leaves the incoming bend range alone; a step k above 0 sets the range to k - 1, so
// step 1 means 0 semitones, as applied in midiEvent and process.
const zpParameterTypeString kFilterGroupBend("-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24");
const zpParameterTypedB kFilterGroupLevel("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypePan kFilterGroupPan("LCR", 200.0f);
const zpParameterTypeString kFilterGroupOutput("Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32");
const zpParameterTypedB kFilterGroupSendLevel("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

// Value types of the Range Low and High rows, by source.
const zpParameterTypeNote kFilterGroupKeyRange("%s%d", "", 0, 127, 12);
// Velocity, mod wheel, pedals and custom controllers share this 0..127 display, which matches the
// rounding in filterGroupBound.
const zpParameterTypeInt kFilterGroupMidiRange("%d", "", 0, 127, 1);
// Same span as the decay type; filterGroupBound maps a normalised bound into this 0.01..100 s
// span.
const zpParameterTypeExp kFilterGroupSpeedRange("%.2f", "s", 0.01f, 100.0f);
// filterGroupBound turns the normalised bound into -24..+24 semitones, the same span
// evaluateCondition clamps intervals to.
const zpParameterTypeInt kFilterGroupIntervalRange("%+d", "", -24, 24, 1);
const zpParameterTypeInt kFilterGroupHeldRange("%d", "", 0, 10, 1);
const zpParameterTypeInt kFilterGroupKeyswitchRange("%d", "", 1, 32, 1);

// Rows 1..21 form three blocks of seven (source, low, high, fade low, fade high, active, custom
// CC), which setParameter and getParameterInfo address as (index - 1) / 7 and (index - 1) % 7.
// Rows 32..46 go to the output stage. The fourth column is the normalised default; for example
// 0.127 for CustomCC1 decodes to 127 * 0.127 + 0.5 = 16.6, so controller 16.
const ParameterInfo kFilterGroupTable[] = {
    {0, "Filtering", 0, 0.0f, "Filtering Active", &zpTypes::onOff, "", 0, nullptr},
    {1, "Condition1", 0, 0.0f, "Condition A", &kFilterGroupSources, "", 0, nullptr},
    {2, "RangeLow1", 0, 0.0f, "Range A Low", &zpTypes::percent, "", 0, nullptr},
    {3, "RangeHigh1", 0, 1.0f, "Range A High", &zpTypes::percent, "", 0, nullptr},
    {4, "FadeLow1", 0, 0.0f, "Range A Fade Low", &zpTypes::percent, "", 0, nullptr},
    {5, "FadeHigh1", 0, 0.0f, "Range A Fade High", &zpTypes::percent, "", 0, nullptr},
    {6, "Active1", 0, 1.0f, "Range A Active", &zpTypes::onOff, "", 0, nullptr},
    {7, "CustomCC1", 0, 0.127f, "Range A MIDI CC", &kFilterGroupController, "", 0, nullptr},
    {8, "Condition2", 0, 0.07f, "Condition B", &kFilterGroupSources, "", 0, nullptr},
    {9, "RangeLow2", 0, 0.0f, "Range B Low", &zpTypes::percent, "", 0, nullptr},
    {10, "RangeHigh2", 0, 1.0f, "Range B High", &zpTypes::percent, "", 0, nullptr},
    {11, "FadeLow2", 0, 0.0f, "Range B Fade Low", &zpTypes::percent, "", 0, nullptr},
    {12, "FadeHigh2", 0, 0.0f, "Range B Fade High", &zpTypes::percent, "", 0, nullptr},
    {13, "Active2", 0, 1.0f, "Range B Active", &zpTypes::onOff, "", 0, nullptr},
    {14, "CustomCC2", 0, 0.15f, "Range B MIDI CC", &kFilterGroupController, "", 0, nullptr},
    {15, "Condition3", 0, 0.0f, "Condition C", &kFilterGroupSources, "", 0, nullptr},
    {16, "RangeLow3", 0, 0.0f, "Range C Low", &zpTypes::percent, "", 0, nullptr},
    {17, "RangeHigh3", 0, 1.0f, "Range C High", &zpTypes::percent, "", 0, nullptr},
    {18, "FadeLow3", 0, 0.0f, "Range C Fade Low", &zpTypes::percent, "", 0, nullptr},
    {19, "FadeHigh3", 0, 0.0f, "Range C Fade High", &zpTypes::percent, "", 0, nullptr},
    {20, "Active3", 0, 0.0f, "Range C Active", &zpTypes::onOff, "", 0, nullptr},
    {21, "CustomCC3", 0, 0.537f, "Range C MIDI CC", &kFilterGroupController, "", 0, nullptr},
    {22, "SendNoteOn", 0, 0.0f, "Trigger On", &kFilterGroupTrigger, "", 0, nullptr},
    {23, "NoteOnVelocity", 0, 0.0f, "Velocity Source", &kFilterGroupVelocitySource, "", 0, nullptr},
    {24, "HoldTimeToLevel", 0, 1.0f, "Level Decay", &kFilterGroupDecay, "", 0, nullptr},
    {25, "HoldTimeToVelocity", 0, 1.0f, "Velocity Decay", &kFilterGroupDecay, "", 0, nullptr},
    {26, "HoldTimeKeytrack", 0, 0.0f, "Decay Keytrack", &zpTypes::percent, "", 0, nullptr},
    {27, "Octave", 0, 0.5f, "Octave", &kFilterGroupOctave, "", 0, nullptr},
    {28, "Transpose", 0, 0.5f, "Semi", &kFilterGroupSemi, "", 0, nullptr},
    {29, "FineTune", 0, 0.5f, "Fine Tune", &kFilterGroupFine, "", 0, nullptr},
    {30, "BendRangeUp", 0, 0.0f, "Pitch Bend Up", &kFilterGroupBend, "", 0, nullptr},
    {31, "BendRangeDown", 0, 0.0f, "Pitch Bend Down", &kFilterGroupBend, "", 0, nullptr},
    {32, "Level", 0, 0.5f, "Level", &kFilterGroupLevel, "", 0, nullptr},
    {33, "Pan", 0, 0.5f, "Pan", &kFilterGroupPan, "", 0, nullptr},
    {34, "OutputBus", 0, 0.0f, "Output", &kFilterGroupOutput, "", 0, nullptr},
    {35, "Send1On", 0, 0.0f, "Send 1", &zpTypes::onOff, "", 0, nullptr},
    {36, "Send1Pre", 0, 0.0f, "Send 1 Pre", &zpTypes::onOff, "", 0, nullptr},
    {37, "Send1Level", 0, 0.0f, "Send 1 Level", &kFilterGroupSendLevel, "", 0, nullptr},
    {38, "Send2On", 0, 0.0f, "Send 2", &zpTypes::onOff, "", 0, nullptr},
    {39, "Send2Pre", 0, 0.0f, "Send 2 Pre", &zpTypes::onOff, "", 0, nullptr},
    {40, "Send2Level", 0, 0.0f, "Send 2 Level", &kFilterGroupSendLevel, "", 0, nullptr},
    {41, "Send3On", 0, 0.0f, "Send 3", &zpTypes::onOff, "", 0, nullptr},
    {42, "Send3Pre", 0, 0.0f, "Send 3 Pre", &zpTypes::onOff, "", 0, nullptr},
    {43, "Send3Level", 0, 0.0f, "Send 3 Level", &kFilterGroupSendLevel, "", 0, nullptr},
    {44, "Send4On", 0, 0.0f, "Send 4", &zpTypes::onOff, "", 0, nullptr},
    {45, "Send4Pre", 0, 0.0f, "Send 4 Pre", &zpTypes::onOff, "", 0, nullptr},
    {46, "Send4Level", 0, 0.0f, "Send 4 Level", &kFilterGroupSendLevel, "", 0, nullptr},
};

// Values 9..14 are the six smart knobs, read by the default branch of evaluateCondition as knob
// index source - 9.
enum FilterGroupSource : int32_t {
    kSourceKey = 0, kSourceVelocity, kSourceModWheel, kSourceSustain, kSourceSoft, kSourceSpeed,
    kSourceInterval, kSourceHeld, kSourceRandom, kSourceKnob1, kSourceKnob6 = 14, kSourceKeyswitch, kSourceCustom
};

// Chooses the type shown for the Range Low and High rows of a condition, so that getParameterInfo
// can present bounds in the source's own units; random and knob sources stay in percent.
const zpParameterType* filterGroupRangeType(int32_t source) {
    switch (source) {
        case kSourceKey: return &kFilterGroupKeyRange;
        case kSourceSpeed: return &kFilterGroupSpeedRange;
        case kSourceInterval: return &kFilterGroupIntervalRange;
        case kSourceHeld: return &kFilterGroupHeldRange;
        case kSourceKeyswitch: return &kFilterGroupKeyswitchRange;
        case kSourceVelocity:
        case kSourceModWheel:
        case kSourceSustain:
        case kSourceSoft:
        case kSourceCustom: return &kFilterGroupMidiRange;
        default: return &zpTypes::percent;
    }
}

// A normalised bound in the source's units.
float filterGroupBound(int32_t source, float b) {
    // These conversions must agree with the display conversion at the end of evaluateCondition,
    // because v and the bounds are compared in the same units.
    switch (source) {
        case kSourceKey:
        case kSourceVelocity:
        case kSourceModWheel:
        case kSourceSustain:
        case kSourceSoft:
        // Rounds to the nearest MIDI value, e.g. b = 0.2 gives 127 * 0.2 + 0.5 = 25.9, truncated
        // to 25.
        case kSourceCustom: return static_cast<float>(static_cast<int32_t>(127.0f * b + 0.5f));
        // Exponential map from normalised to seconds: b = 1 gives 0.01 * exp(9.21) ≈ 100 s, and b
        // = 0.5 about 1 s. Bounds under 0.01 become 0 so a low edge at the bottom covers every
        // timer value.
        case kSourceSpeed: return b < 0.01f ? 0.0f : 0.01f * std::exp(9.2103405f * b);
        // The min keeps b = 1 at +24 even after the rounding; b = 0.5 gives -24 + 24 = 0.
        case kSourceInterval: return static_cast<float>(-24 + std::min(48, static_cast<int32_t>(48.0f * b + 0.5f)));
        case kSourceHeld: return static_cast<float>(static_cast<int32_t>(10.0f * b + 0.5f));
        // No rounding here, so a keyswitch bound can fall between whole keyswitch numbers.
        case kSourceKeyswitch: return 32.0f * b;
        default: return b;
    }
}

// Clamps to 0..1; a NaN fails the first test and becomes 0.
inline float filterGroupUnit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
// A null type yields step 0.
inline int32_t filterGroupStep(const zpParameterType* type, float x) { return type ? type->toStepIndex(filterGroupUnit(x)) : 0; }

// The controller a source reads, as an index into the remembered values (-1: none).
inline int32_t filterGroupControllerSlot(int32_t source) {
    // Slots 0, 1 and 2 correspond to kFilterGroupControllers below and to controllerValue_ filled
    // by classify; every other source has no remembered controller.
    return source == kSourceModWheel ? 0 : (source == kSourceSustain ? 1 : (source == kSourceSoft ? 2 : -1));
}
constexpr uint8_t kFilterGroupControllers[3] = {1, 64, 67};

} // namespace

// inverseRate_ is set here only when a positive rate is known; prepare always sets it later,
// falling back to 44100.
FilterGroup::FilterGroup(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    if (streamInfo && streamInfo->getSampleRate() > 0.0f) inverseRate_ = 1.0f / streamInfo->getSampleRate();
    // Timers start at 50 s, the cap the speed source applies, so a key never played reads as the
    // slowest value.
    for (double& t : keyTimers_) t = 50.0;
    setParameterTable(kFilterGroupTable, kParameters, kParameters);
    // The stage must have its signal and stream manager before prepare calls jumpToTargets;
    // prepare sets the manager again in case the owning patch was not ready at construction.
    stage_.signal = &stageSignal_;
    if (owningPatch) stage_.streamManager = owningPatch->streamManager;
}

FilterGroup::~FilterGroup() = default;

// timersRunning_ is true when any condition uses the speed source, active or not, so the key
// timers stay current when the condition is later switched on. speedInUse_ needs an active speed
// condition and makes process send a refresh event every block.
void FilterGroup::recomputeSpeedUse() {
    bool inUse = false;
    bool running = false;
    for (const Condition& c : conditions_) {
        const bool speed = c.source.load(std::memory_order_relaxed) == kSourceSpeed;
        running = running || speed;
        inUse = inUse || (speed && c.active.load(std::memory_order_relaxed) != 0);
    }
    speedInUse_.store(inUse, std::memory_order_relaxed);
    timersRunning_.store(running, std::memory_order_relaxed);
}

// Only sources read from a remembered controller are resent; process picks up the flag and feeds
// the last value back through midiEvent so the condition is evaluated again at once.
void FilterGroup::resendController(int32_t c) {
    const int32_t slot = filterGroupControllerSlot(conditions_[c].source.load(std::memory_order_relaxed));
    if (slot >= 0) controllerResend_[slot].store(true, std::memory_order_release);
}

// Every parameter change, including the replay done by prepare, passes through here and refreshes
// the derived state. The raw value is stored, but the clamped copy v is what gets decoded.
void FilterGroup::setParameter(int32_t index, float x) {
    if (index < 0 || index >= kParameters) return;
    const float v = filterGroupUnit(x);
    if (values_) values_[index].store(x, std::memory_order_relaxed);
    const ParameterInfo& row = kFilterGroupTable[index];
    if (index == 0) {
        const bool on = v > 0.5f;
        const bool was = filtering_.exchange(on, std::memory_order_relaxed);
        // Switching filtering on resends the remembered controllers so that controller-based
        // conditions have a current factor before the next note.
        if (on && !was)
            for (int32_t c = 0; c < 3; ++c) resendController(c);
    } else if (index <= 21) {
        // Maps rows 1..21 onto the three conditions, e.g. index 10 gives condition 1 (B) and slot
        // 9 % 7 = 2, its high bound.
        const int32_t c = (index - 1) / 7;
        Condition& cond = conditions_[c];
        switch ((index - 1) % 7) {
            case 0:
                cond.source.store(filterGroupStep(row.type, v), std::memory_order_relaxed);
                recomputeSpeedUse();
                resendController(c);
                break;
            case 1:
                cond.low.store(v, std::memory_order_relaxed);
                // lowFade is the inner edge of the low ramp, low + fade low capped at 1, and is
                // read back from row index + 2 so that changing either row keeps it current.
                cond.lowFade.store(std::min(1.0f, filterGroupUnit(getParameter(index + 2)) + v), std::memory_order_relaxed);
                break;
            case 2:
                cond.high.store(v, std::memory_order_relaxed);
                // highFade is the inner edge of the high ramp, high - fade high floored at 0; e.g.
                // high 0.8 and fade 0.1 give 0.7.
                cond.highFade.store(std::max(0.0f, v - filterGroupUnit(getParameter(index + 2))), std::memory_order_relaxed);
                break;
            case 3:
                cond.lowFade.store(std::min(1.0f, v + cond.low.load(std::memory_order_relaxed)), std::memory_order_relaxed);
                break;
            case 4:
                cond.highFade.store(std::max(0.0f, cond.high.load(std::memory_order_relaxed) - v), std::memory_order_relaxed);
                break;
            case 5:
                cond.active.store(v > 0.5f ? 1 : 0, std::memory_order_relaxed);
                recomputeSpeedUse();
                resendController(c);
                break;
            default:
                // The min keeps v = 1 at controller 127 after the rounding.
                cond.customCC.store(std::min(127, static_cast<int32_t>(127.0f * v + 0.5f)), std::memory_order_relaxed);
                resendController(c);
                break;
        }
    } else {
        switch (index) {
            case 22:
                triggerMode_.store(filterGroupStep(row.type, v), std::memory_order_relaxed);
                break;
            case 23:
                velocitySource_.store(filterGroupStep(row.type, v), std::memory_order_relaxed);
                break;
            case 24:
                levelDecay_.store(kFilterGroupDecay.toPlain(v), std::memory_order_relaxed);
                break;
            case 25:
                velocityDecay_.store(kFilterGroupDecay.toPlain(v), std::memory_order_relaxed);
                break;
            case 27:
            case 28:
                // Octave and semi are recomputed together from both stored rows, whichever one
                // changed, as 12 times the octave step plus the semi step.
                transpose_.store(12 * filterGroupStep(&kFilterGroupOctave, getParameter(27)) +
                                     filterGroupStep(&kFilterGroupSemi, getParameter(28)),
                                 std::memory_order_relaxed);
                break;
            case 29:
                // The cents value is scaled by 0.01 before midiEvent and process add it to the
                // tuning offset; the flag makes process resend the last tuning event with the new
                // value.
                fineTune_.store(kFilterGroupFine.toPlain(v) * 0.01f, std::memory_order_relaxed);
                pitchResend_.store(true, std::memory_order_release);
                break;
            case 30:
                bendUp_.store(filterGroupStep(row.type, v), std::memory_order_relaxed);
                pitchResend_.store(true, std::memory_order_release);
                break;
            case 31:
                bendDown_.store(filterGroupStep(row.type, v), std::memory_order_relaxed);
                pitchResend_.store(true, std::memory_order_release);
                break;
            case 32:
                // Square-law level sent to stage parameter 0: v = 0.5 gives 1.0 and v = 1 gives
                // 4.0.
                stage_.setParameter(0, 4.0f * v * v);
                break;
            case 34:
                // Step 0 ("Patch") makes process write the stage's channel flags back into the
                // caller's flags; the raw value still goes to stage parameter 2.
                outputToPatch_.store(filterGroupStep(row.type, v) == 0, std::memory_order_relaxed);
                stage_.setParameter(2, v);
                break;
            default:
                // Pan becomes stage parameter 1 and the send rows 35..46 become stage parameters
                // 3..14; row 26 (decay keytrack) is read directly by sendNote and needs no state
                // here.
                if (index == 33 || index >= 35) stage_.setParameter(index - 32, v);
                break;
        }
    }
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyParameterChanged, index, x, nullptr, 0);
}

// For the range low and high rows a copy of the table row is returned with its type replaced by
// the one for the block's current source. The pointer targets rangeRows_ and is overwritten by the
// next call for the same row.
const ParameterInfo* FilterGroup::getParameterInfo(int32_t index) {
    if (index < 0 || index >= kParameters) return nullptr;
    const int32_t inBlock = (index - 1) % 7;
    // For index 0 the remainder is -1, so the index >= 1 test is what keeps row 0 on the table
    // path.
    if (index >= 1 && index <= 21 && (inBlock == 1 || inBlock == 2)) {
        const int32_t c = (index - 1) / 7;
        ParameterInfo& row = rangeRows_[c][inBlock - 1];
        row = kFilterGroupTable[index];
        row.type = filterGroupRangeType(filterGroupStep(&kFilterGroupSources, getParameter(1 + 7 * c)));
        return &row;
    }
    return &kFilterGroupTable[index];
}

bool FilterGroup::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    zpStreamInfo* info = streamInfo_;
    // Falls back to 44100 Hz when no positive rate is available, so inverseRate_ and the smoothing
    // below are always finite.
    const float rate = info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
    inverseRate_ = 1.0f / rate;
    // -1 marks a condition not yet evaluated in the display values returned by getData.
    for (Condition& c : conditions_) c.display.store(-1.0f, std::memory_order_relaxed);
    // Replaying every stored value rebuilds all derived atomics, stage parameters and the
    // speed-use flags from the current settings.
    for (int32_t i = 0; i < kParameters; ++i) setParameter(i, getParameter(i));
    // Work buffers are sized for the block, clamped to 1..8192 frames, or 1024 frames when there
    // is no stream info; process skips its audio step when a block would overrun them.
    const int32_t block = info ? std::clamp(info->getBlockSize(), 1, 8192) : 1024;
    for (int32_t c = 0; c < kWorkChannels; ++c) {
        work_[c].resize(block, 0);
        workChannels_[c] = work_[c].data;
    }
    float smoothing = 32.0f / rate;
    // The ramp factor is 32 / rate unless one block is longer than rate / 32 samples; e.g. a
    // 512-frame block at 48000 Hz keeps 32 / 48000, while a 4096-frame block at 44100 Hz gives
    // 4096 * 32 / 44100 = 2.97 > 1, so 1 / 4096.
    if (static_cast<float>(block) * 32.0f / rate > 1.0f) smoothing = 1.0f / static_cast<float>(block);
    stage_.rampFactor = smoothing;
    if (owningPatch) stage_.streamManager = owningPatch->streamManager;
    // Stage parameters take their targets at once rather than ramping from values left over from
    // before prepare.
    stage_.jumpToTargets();
    heldKeys_.clear();
    deferred_.clear();
    return true;
}

// Linear search over the held records; -1 when the key is not held.
int32_t FilterGroup::findHeld(int32_t key) const {
    for (int32_t i = 0; i < heldCount_; ++i)
        if (held_[i].key == key) return i;
    return -1;
}

// Also clears each condition's ccMatched flag and sets it again for a matching controller, so a
// custom-controller condition fires only on the event being classified. Values of controllers 1,
// 64 and 67 are remembered for the resends from process.
FilterGroup::Classified FilterGroup::classify(const uint8_t* m) {
    Classified e;
    for (Condition& c : conditions_) c.ccMatched = false;
    const uint8_t status = m[0];
    // Note-on with velocity 0 counts as a note-off, as in MIDI; status 0x10 is the internal note
    // event, whose bytes track and makeNotes read as a NoteEvent.
    if ((status == 0x90 && m[2] > 0) || status == 0x10) {
        e.kind = NoteOn;
        e.key = m[1];
        e.velocity = m[2];
        e.internalNote = status == 0x10;
    } else if (status == 0x80 || (status == 0x90 && m[2] == 0)) {
        e.kind = NoteOff;
        e.key = m[1];
        e.velocity = m[2];
    } else if (status == 0x50) {
        e.kind = SmartKnob;
    } else if (status == 0x51) {
        e.kind = Refresh;
    } else if (status == 0xB0) {
        e.controlChange = true;
        e.controller = m[1];
        e.value = m[2];
        for (Condition& c : conditions_)
            if (c.customCC.load(std::memory_order_relaxed) == m[1]) c.ccMatched = true;
        if (m[1] == 64) {
            e.kind = Sustain;
        } else if (m[1] == 67) {
            e.kind = Soft;
        } else if (m[1] == 1) {
            e.kind = ModWheel;
        }
        const int32_t slot = m[1] == 1 ? 0 : (m[1] == 64 ? 1 : (m[1] == 67 ? 2 : -1));
        if (slot >= 0) controllerValue_[slot] = m[2];
    }
    return e;
}

// Returns false when the event does not carry this condition's source, and then the condition
// keeps its factor and display value from the last event that did. Otherwise it computes the
// factor, stores it with the display value and multiplies it into *gain.
bool FilterGroup::evaluateCondition(int32_t index, const Classified& e, float* gain) {
    Condition& c = conditions_[index];
    const int32_t source = c.source.load(std::memory_order_relaxed);
    float v = 0.0f;
    switch (source) {
        case kSourceKey:
            if (e.kind != NoteOn && e.kind != NoteOff) return false;
            v = static_cast<float>(e.key);
            break;
        case kSourceVelocity:
            if (e.kind != NoteOn) return false;
            v = static_cast<float>(e.velocity);
            break;
        case kSourceModWheel:
            if (e.kind != ModWheel) return false;
            v = static_cast<float>(e.value);
            break;
        case kSourceSustain:
            if (e.kind != Sustain) return false;
            v = static_cast<float>(e.value);
            break;
        case kSourceSoft:
            if (e.kind != Soft) return false;
            v = static_cast<float>(e.value);
            break;
        case kSourceCustom:
            if (!c.ccMatched) return false;
            v = static_cast<float>(e.value);
            break;
        case kSourceSpeed: {
            // Any note updates the key the speed source follows; other events read the timer of
            // the last played key, so the refresh events from process keep this factor moving
            // between notes.
            if (e.kind == NoteOn || e.kind == NoteOff) lastKey_ = e.key;
            const int32_t key = std::clamp(lastKey_, 0, 127);
            // Evaluation runs before track resets the timer, so on a note-on this is the time
            // since the previous note-on of the same key, at most 50 s.
            const double t = std::min(50.0, keyTimers_[key]);
            keyTimers_[key] = t;
            v = static_cast<float>(t);
            break;
        }
        case kSourceInterval: {
            if (e.kind != NoteOn) return false;
            if (previousKey_ < 0 || e.key == previousKey_) {
                c.factor = 0.0f;  // display value and gain stay as they were
                return true;
            }
            v = static_cast<float>(std::clamp(e.key - previousKey_, -24, 24));
            break;
        }
        case kSourceHeld:
            if (e.kind != NoteOn) return false;
            // Also read before track adds the new key, so a note played alone sees a count of 0.
            v = static_cast<float>(heldKeys_.count);
            break;
        case kSourceRandom: {
            const int32_t mode = triggerMode_.load(std::memory_order_relaxed);
            // The random value is drawn only on the event the trigger mode sends notes on: note-on
            // for mode 0, note-off for modes 1 and 2, and every event for mode 3.
            const bool carries = mode == 0 ? e.kind == NoteOn : (mode == 3 ? true : e.kind == NoteOff);
            if (!carries) return false;
            v = static_cast<float>(random.next()) / 32767.0f;
            break;
        }
        case kSourceKeyswitch: {
            if (e.kind != Refresh) return false;
            PatchPartSettings* controls = partControls_.load(std::memory_order_acquire);
            const int32_t ks = controls ? controls->currentKeyswitch : -1;
            if (ks < 0) {
                c.factor = 1.0f;
                return true;
            }
            v = static_cast<float>(ks);
            break;
        }
        default: {
            if (e.kind != SmartKnob) return false;
            PatchPartSettings* controls = partControls_.load(std::memory_order_acquire);
            // Sources 9..14 select knobs 0..5; without part settings the value is 0.
            v = controls ? controls->knobValues[std::clamp(source - kSourceKnob1, 0, 5)] : 0.0f;
            break;
        }
    }
    const float lo = c.low.load(std::memory_order_relaxed);
    const float hi = c.high.load(std::memory_order_relaxed);
    const float L = filterGroupBound(source, lo);
    const float LF = filterGroupBound(source, c.lowFade.load(std::memory_order_relaxed));
    const float H = filterGroupBound(source, hi);
    const float HF = filterGroupBound(source, c.highFade.load(std::memory_order_relaxed));
    // A ramp of zero width is a hard edge: outside the inner range the factor is 0.
    auto ramps = [&]() -> float {
        // Inside the low ramp the factor rises linearly from L to LF, e.g. with L = 25, LF = 38
        // and velocity 30 it is 5 / 13 ≈ 0.38; the high ramp falls from HF to H in the same way.
        if (L <= v && v <= LF) return LF > L ? (v - L) / (LF - L) : 0.0f;
        if (HF <= v && v <= H) return H > HF ? (H - v) / (H - HF) : 0.0f;
        return 0.0f;
    };
    float factor;
    // With high at or above low, the condition is fully open between the inner edges. With high
    // below low the range is inverted, and values at or above LF or at or below HF are fully open,
    // with the ramps covering the gap between them.
    if (hi >= lo)
        factor = (LF <= v && v <= HF) ? 1.0f : ramps();
    else
        factor = (v >= LF || v <= HF) ? 1.0f : ramps();
    c.factor = factor;
    float display = v;
    switch (source) {
        case kSourceKey:
        case kSourceVelocity:
        case kSourceModWheel:
        case kSourceSustain:
        case kSourceSoft:
        case kSourceCustom: display = v / 127.0f; break;
        // Speed is shown on a log scale that inverts filterGroupBound: 0.01 s shows 0 and 100 s
        // shows log(10000) * 0.1086 ≈ 1.
        case kSourceSpeed: display = v > 0.0f ? std::log(100.0f * v) * 0.108573623f : 0.0f; break;
        case kSourceInterval: display = v / 48.0f + 0.5f; break;
        case kSourceHeld: display = v / 10.0f; break;
        case kSourceKeyswitch: display = v / 32.0f; break;
        default: break;
    }
    c.display.store(display, std::memory_order_relaxed);
    // When trigger mode 3 uses condition A as the trigger, A's factor is kept out of the gain;
    // makeNotes reads it only to decide when to replay held notes.
    if (!(index == 0 && triggerMode_.load(std::memory_order_relaxed) == 3)) *gain *= factor;
    return true;
}

// Multiplies the factors of the active conditions that the event carries; conditions it does not
// carry leave the gain unchanged, so this gain can differ from the product makeNotes forms from
// the stored factors.
float FilterGroup::evaluate(const Classified& e) {
    float gain = 1.0f;
    for (int32_t c = 0; c < 3; ++c)
        if (conditions_[c].active.load(std::memory_order_relaxed)) evaluateCondition(c, e, &gain);
    return gain;
}

// A key already held keeps its first gain and event and only gets a fresh time and velocity. New
// keys are dropped once 128 are held; previousKey_ still moves on, as the reference for the
// interval source.
void FilterGroup::record(int32_t key, int32_t velocity, float gain, const NoteEvent* event) {
    const int32_t at = findHeld(key);
    if (at >= 0) {
        held_[at].heldTime = 0.0f;
        held_[at].velocity = static_cast<uint8_t>(velocity);
    } else if (heldCount_ < 128) {
        HeldRecord& r = held_[heldCount_++];
        r.key = static_cast<uint8_t>(key);
        r.velocity = static_cast<uint8_t>(velocity);
        r.heldTime = 0.0f;
        r.gain = gain;
        if (event)
            r.event = *event;
        else
            r.event = NoteEvent{};
    }
    previousKey_ = key;
}

void FilterGroup::track(const uint8_t* m, const Classified& e, float gain) {
    if (e.kind == NoteOn) {
        // Only notes that passed with gain above 0 are held for later replay, but the key timer
        // and the held-key count update for every note-on.
        if (gain > 0.0f) record(e.key, e.velocity, gain, e.internalNote ? reinterpret_cast<const NoteEvent*>(m) : nullptr);
        keyTimers_[e.key] = 0.0;
        heldKeys_.addNote(e.key);
    } else if (e.kind == NoteOff) {
        const int32_t at = findHeld(e.key);
        if (at >= 0) {
            // The removed record is kept as lastReleased_ for note-off triggering, and the rest
            // shift down to keep press order.
            lastReleased_ = held_[at];
            for (int32_t i = at; i + 1 < heldCount_; ++i) held_[i] = held_[i + 1];
            --heldCount_;
        }
        // With nothing held the next note has no interval reference and the interval condition
        // closes for it.
        if (heldCount_ == 0) previousKey_ = -1;
        heldKeys_.removeNote(e.key);
    } else if (e.kind == Sustain) {
        const bool down = e.value > 63;
        if (down != sustainDown_) {
            // sustainDown_ changes before the replay, so the note-offs sent back through midiEvent
            // are no longer deferred.
            sustainDown_ = down;
            if (!down) {
                if (triggerMode_.load(std::memory_order_relaxed) == 1) {
                    while (deferred_.count > 0) {
                        // Deferred note-offs are replayed from the last key added, each as a
                        // note-on with velocity 0.
                        const int32_t key = deferred_.keys[deferred_.count - 1];
                        deferred_.removeNote(key);
                        const uint8_t off[3] = {0x90, static_cast<uint8_t>(key), 0};
                        midiEvent(off, 0, false);
                    }
                } else {
                    deferred_.clear();
                }
            }
        }
    } else if (e.controlChange && (e.controller == 120 || e.controller == 123)) {
        // Controllers 120 and 123 drop all held records, held keys and deferred note-offs.
        heldCount_ = 0;
        heldKeys_.clear();
        deferred_.clear();
    }
}

void FilterGroup::sendNote(int32_t key, int32_t velocity, float heldTime, float gain, const NoteEvent* from,
                           bool noNoteOff) {
    const float keytrack = filterGroupUnit(getParameter(26));
    // Keytrack scales the decay times per octave from key 60: with keytrack 1 and key 72, k =
    // 0.5^1 = 0.5, so decays run twice as fast; with keytrack 0, k is always 1.
    const float k = std::pow(1.0f - 0.5f * keytrack, static_cast<float>(key - 60) / 12.0f);
    // Exponential level decay reaching about 0.2 (exp(-1.609)) when the held time equals k times
    // the level decay; a fresh note with held time 0 keeps level 1.
    const float level = std::exp(-1.609438f * heldTime / (k * levelDecay_.load(std::memory_order_relaxed)));
    // Linear velocity decay reaching 0 at k times the velocity decay; e.g. velocity 100, decay 1
    // s, k = 1 and 0.25 s held give 75.
    const auto decayedVelocity =
        static_cast<int32_t>(std::max(0.0f, 1.0f - heldTime / (k * velocityDecay_.load(std::memory_order_relaxed))) *
                             static_cast<float>(velocity));
    NoteEvent note{};
    note.status = 0x10;
    note.key = static_cast<uint8_t>(key);
    note.velocity = static_cast<uint8_t>(std::clamp(decayedVelocity, 0, 127));
    note.pitchOffset = transpose_.load(std::memory_order_relaxed);
    note.gain = gain * level;
    note.noNoteOff = noNoteOff ? 1 : 0;
    // When the source event was itself an internal note, its pitch offset, gain and extra fields
    // carry over, and its no-note-off flag can only be added, not cleared.
    if (from && from->status == 0x10) {
        note.pitchOffset += from->pitchOffset;
        note.gain *= from->gain;
        note.extra1 = from->extra1;
        note.extra2 = from->extra2;
        if (from->noNoteOff) note.noNoteOff = 1;
    }
    // A note whose gain works out to 0 or less is not sent.
    if (note.gain > 0.0f) forwardMidiEvent(reinterpret_cast<const uint8_t*>(&note));
}

// aBefore is condition A's factor from before the current event was evaluated; mode 3 compares it
// with the new factor to find the moment A becomes fully open.
void FilterGroup::makeNotes(const uint8_t* m, const Classified& e, float aBefore) {
    const int32_t mode = triggerMode_.load(std::memory_order_relaxed);
    float product = 1.0f;
    for (const Condition& c : conditions_)
        if (c.active.load(std::memory_order_relaxed)) product *= c.factor;
    const NoteEvent* from = e.internalNote ? reinterpret_cast<const NoteEvent*>(m) : nullptr;
    bool made = false;
    if (mode == 0) {
        if (e.kind == NoteOn) {
            const int32_t at = findHeld(e.key);
            // A note-on that passed was just recorded, so the velocity and a held time of 0 come
            // from its record; if it was not recorded, velocity 100 is used.
            const int32_t velocity = at >= 0 ? held_[at].velocity : 100;
            const float t = at >= 0 ? held_[at].heldTime : 0.0f;
            sendNote(e.key, velocity, t, product, from, false);
            made = true;
        }
    } else if (mode == 1 || mode == 2) {
        // Mode 1 sends on note-off only while sustain is up (deferred note-offs reach here when
        // sustain is released); mode 2 always sends.
        if (e.kind == NoteOff && (mode == 2 || !sustainDown_)) {
            int32_t velocity = lastReleased_.velocity;
            if (velocitySource_.load(std::memory_order_relaxed) == 1 && e.velocity != 0) velocity = e.velocity;
            sendNote(e.key, velocity, lastReleased_.heldTime, product, &lastReleased_.event, true);
            made = true;
        }
    } else {
        // Each held note is replayed once with its gain from when it was played, only on the event
        // that takes condition A from below fully open to fully open.
        if (conditions_[0].factor >= 1.0f && aBefore != 1.0f) {
            for (int32_t i = 0; i < heldCount_; ++i) {
                const HeldRecord& r = held_[i];
                sendNote(r.key, r.velocity, r.heldTime, r.gain, &r.event, true);
            }
            made = heldCount_ > 0;
        }
    }
    // A mode 0 note-off never produces a note, so it is forwarded as a plain 0x80 to release the
    // note made at note-on.
    if (!made && mode == 0 && e.kind == NoteOff) sendMidiEventInternal(0x80, static_cast<uint8_t>(e.key), static_cast<uint8_t>(e.velocity));
}

void FilterGroup::sendMidiEventInternal(uint8_t status, uint8_t data1, uint8_t data2) {
    // The event is sent in a zeroed 32-byte buffer, the same size used for the tuning events.
    uint8_t event[32] = {status, data1, data2};
    forwardMidiEvent(event);
}

// The order matters: note-offs handled by modes 1 and 2 are settled first, then tuning events,
// then pass-through when filtering is off, and only then the full classify, evaluate, track and
// makeNotes path.
bool FilterGroup::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    const uint8_t nibble = status & 0xF0u;
    // Note messages whose key byte lies outside 0..127 are ignored.
    if ((nibble == 0x80 || nibble == 0x90 || status == 0x10) && message[1] > 127) return false;
    const int32_t mode = triggerMode_.load(std::memory_order_relaxed);
    const bool isNoteOff = nibble == 0x80 || (nibble == 0x90 && message[2] == 0);
    if ((mode == 1 || mode == 2) && isNoteOff) {
        // In mode 2 a note-off for a key with no held record still updates condition state but
        // produces nothing and reports the event as unhandled.
        if (findHeld(message[1]) < 0 && mode == 2) {
            evaluate(classify(message));
            return false;
        }
        // In mode 1 with sustain down the note-off is only evaluated and remembered; the held
        // record stays and keeps ageing until track replays the note-off when the pedal comes up.
        if (sustainDown_ && mode == 1) {
            evaluate(classify(message));
            deferred_.addNote(message[1]);
            return true;
        }
    }
    // Taken before classify and evaluate so that makeNotes can see whether this event changed
    // condition A's factor.
    aFactorBefore_ = conditions_[0].factor;
    if (status == VyPatch::kTuningEventStatus) {
        VyPatch::TuningEvent tuning;
        std::memcpy(&tuning, message, sizeof tuning);
        // The incoming values are remembered so that process can rebuild the tuning event after a
        // fine-tune or bend-range change.
        lastPitch_[0] = tuning.status;
        lastPitch_[1] = tuning.bendRangeUp;
        lastPitch_[2] = tuning.bendRangeDown;
        lastPitchTuning_ = tuning.tuningOffset;
        tuning.tuningOffset += fineTune_.load(std::memory_order_relaxed);
        const int32_t up = bendUp_.load(std::memory_order_relaxed);
        const int32_t down = bendDown_.load(std::memory_order_relaxed);
        if (up > 0) tuning.bendRangeUp = static_cast<uint8_t>(up - 1);
        if (down > 0) tuning.bendRangeDown = static_cast<uint8_t>(down - 1);
        uint8_t event[32] = {};
        std::memcpy(event, &tuning, sizeof tuning);
        if (!filtering_.load(std::memory_order_relaxed)) {
            forwardMidiEvent(event);
            return true;
        }
        // With filtering on the rewritten tuning event is also classified and evaluated before it
        // is forwarded, so random and speed conditions can update on it.
        message = event;
        const Classified e = classify(message);
        evaluate(e);
        forwardMidiEvent(message);
        return true;
    }
    // With filtering off only internal notes are changed, shifted by the transpose, and everything
    // else is forwarded as it came.
    if (!filtering_.load(std::memory_order_relaxed)) {
        if (status == 0x10) {
            NoteEvent note;
            std::memcpy(&note, message, sizeof note);
            note.pitchOffset += transpose_.load(std::memory_order_relaxed);
            forwardMidiEvent(reinterpret_cast<const uint8_t*>(&note));
        } else {
            forwardMidiEvent(message);
        }
        return true;
    }
    const Classified e = classify(message);
    const float gain = evaluate(e);
    // Pedals, mod wheel and unrecognised messages pass straight through; notes are never forwarded
    // as they came but are remade by makeNotes from the tracked state.
    const bool passes = e.kind == Sustain || e.kind == Soft || e.kind == ModWheel || e.kind == Other;
    if (passes) forwardMidiEvent(message);
    track(message, e, gain);
    bool allOpen = true;
    for (const Condition& c : conditions_)
        if (c.active.load(std::memory_order_relaxed) && !(c.factor > 0.0f)) allOpen = false;
    if (allOpen) {
        makeNotes(message, e, aFactorBefore_);
    } else if (mode == 0 && e.kind == NoteOff) {
        // With a condition closed, a mode 0 note-off is still forwarded so that a note made when
        // the conditions were open gets released.
        sendMidiEventInternal(0x80, static_cast<uint8_t>(e.key), static_cast<uint8_t>(e.velocity));
    }
    return true;
}

int32_t FilterGroup::process(const ProcessBlockArgs& args) {
    if (filtering_.load(std::memory_order_relaxed)) {
        if (PatchPartSettings* controls = partControls_.load(std::memory_order_acquire)) {
            // A change of the knob counter is turned into one SmartKnob event, so knob conditions
            // are evaluated once per change.
            if (controls->knobChangeCounter != lastKnobCount_) {
                lastKnobCount_ = controls->knobChangeCounter;
                const uint8_t knob[3] = {0x50, 0, 0};
                midiEvent(knob, 0, false);
            }
            if (controls->currentKeyswitch != lastKeyswitch_) {
                lastKeyswitch_ = controls->currentKeyswitch;
                const uint8_t refresh[3] = {0x51, 0, 0};
                // A keyswitch change to a negative value only updates lastKeyswitch_ and sends no
                // refresh event.
                if (lastKeyswitch_ >= 0) midiEvent(refresh, 0, false);
            }
        }
        // An active speed condition gets a refresh event every block, so its factor follows the
        // key timer even when no notes arrive.
        if (speedInUse_.load(std::memory_order_relaxed)) {
            const uint8_t refresh[3] = {0x51, 0, 0};
            midiEvent(refresh, 0, false);
        }
    }
    // Only resent once a tuning event has been seen, rebuilt from the remembered incoming values
    // with the current fine tune and bend overrides.
    if (pitchResend_.exchange(false, std::memory_order_acquire) && lastPitch_[0] == VyPatch::kTuningEventStatus) {
        VyPatch::TuningEvent tuning{};
        tuning.status = lastPitch_[0];
        tuning.bendRangeUp = lastPitch_[1];
        tuning.bendRangeDown = lastPitch_[2];
        tuning.tuningOffset = lastPitchTuning_ + fineTune_.load(std::memory_order_relaxed);
        const int32_t up = bendUp_.load(std::memory_order_relaxed);
        const int32_t down = bendDown_.load(std::memory_order_relaxed);
        if (up > 0) tuning.bendRangeUp = static_cast<uint8_t>(up - 1);
        if (down > 0) tuning.bendRangeDown = static_cast<uint8_t>(down - 1);
        uint8_t event[32] = {};
        std::memcpy(event, &tuning, sizeof tuning);
        forwardMidiEvent(event);
    }
    bool resend[3];
    // All flags are taken before any resend, because each resend runs a full midiEvent.
    for (int32_t s = 0; s < 3; ++s) resend[s] = controllerResend_[s].exchange(false, std::memory_order_acquire);
    for (int32_t s = 0; s < 3; ++s) {
        if (!resend[s]) continue;
        const uint8_t cc[3] = {0xB0, kFilterGroupControllers[s], controllerValue_[s]};
        midiEvent(cc, 0, false);
    }

    const int32_t frames = args.numFrames;
    // The audio step runs only when the block fits inside the work buffers sized in prepare.
    if (work_[0].data && frames > 0 && args.offset >= 0 && args.offset + frames <= work_[0].length) {
        uint32_t callerFlags = args.flags ? *args.flags : 0;
        // Only bits 0x20, 0x1 and 0x2 of the caller's flags are passed to the base part, which
        // then reports through own.
        uint32_t own = (callerFlags & 0x20u) | (callerFlags & 0x3u);
        VyMidiPart::process({workChannels_, workChannels_, frames, &own, args.offset});
        if (!(own & BlockFlags::OutputSilent)) {
            int32_t channels = 2;
            // The highest set bit of 0x800000, 0x400000, 0x200000 and 0x100000 selects 8, 6, 5 or
            // 4 channels; with none set the stage gets 2.
            if (own & 0x800000u)
                channels = 8;
            else if (own & 0x400000u)
                channels = 6;
            else if (own & 0x200000u)
                channels = 5;
            else if (own & 0x100000u)
                channels = 4;
            stage_.process(workChannels_, frames, args.offset, channels);
            if (outputToPatch_.load(std::memory_order_relaxed) && args.flags)
                *args.flags = (*args.flags & ~(BlockFlags::OutputSilent | 0xF00000u)) | (own & 0xF00000u);
            // The processed range of the work channels is zeroed so the next block starts from
            // silence.
            for (int32_t c = 0; c < channels; ++c)
                std::fill(work_[c].data + args.offset, work_[c].data + args.offset + frames, 0.0f);
        } else {
            // A silent block still goes through the stage with 0 channels.
            stage_.process(workChannels_, frames, args.offset, 0);
        }
    }
    const float seconds = static_cast<float>(frames) * inverseRate_;
    // Held times and key timers advance by the block length after the events of this block, so a
    // note-on in this block starts with a held time of 0.
    for (int32_t i = 0; i < heldCount_; ++i) held_[i].heldTime += seconds;
    if (timersRunning_.load(std::memory_order_relaxed))
        for (double& t : keyTimers_) t += seconds;
    return 0;
}

bool FilterGroup::setData(int32_t id, const void* data, int32_t size) {
    if (id == kDataEndNotes) return storeChainEntry(id, data, size);
    // The other part's rows 22..27, 3..17 (with row 5 read as 0) and 28..35 are copied in that
    // order into the 29 take-over values; applyTakeOver runs later from idle.
    if (id == 49 || id == kTakeOverId) {
        // Only a part of the owning patch's chain is read; raw bytes that name
        // nothing there are refused.
        auto* other = static_cast<zpDSP*>(const_cast<void*>(data));
        if (!other || !owningPatch || other == this || owningPatch->findPartIndex(other) < 0) return false;
        int32_t k = 0;
        for (int32_t i = 22; i <= 27; ++i) takeOver_[k++] = other->getParameter(i);
        for (int32_t i = 3; i <= 17; ++i) takeOver_[k++] = i == 5 ? 0.0f : other->getParameter(i);
        for (int32_t i = 28; i <= 35; ++i) takeOver_[k++] = other->getParameter(i);
        takeOverPending_.store(true, std::memory_order_release);
        (void)size;
        return true;
    }
    if (id == kChainEntryId) {
        storeChainEntry(id, data, size);
        // The take-over itself is applied on the control side, at the next idle.
        if (takeOverPending_.exchange(false, std::memory_order_acq_rel)) takeOverDue_.store(true, std::memory_order_release);
        return true;
    }
    if (id == kPartSettingsId) {
        auto* controls = static_cast<PatchPartSettings*>(const_cast<void*>(data));
        // The size must reach at least the end of masterGain, the last field read here.
        if (!controls || size < static_cast<int32_t>(offsetof(PatchPartSettings, masterGain) + sizeof(float))) return false;
        partControls_.store(controls, std::memory_order_release);
        // The two routing switches are sent to stage parameters 15 and 16 as 0 or 1, the two gains
        // to 17 and 18 as they are.
        stage_.setParameter(15, controls->partSendsGain >= 0.5f ? 1.0f : 0.0f);
        stage_.setParameter(16, controls->partOutputsGain >= 0.5f ? 1.0f : 0.0f);
        stage_.setParameter(17, controls->levelGain);
        stage_.setParameter(18, controls->masterGain);
        return true;
    }
    return false;
}

// Filtering is switched off first and switched on again only when the key or velocity range copied
// from the other part differs from the default 0, 0, 1, 0. A range that differs fills condition A
// (key) or B (velocity) with its bounds and fades and activates it.
void FilterGroup::applyTakeOver() {
    VyPatch* patch = owningPatch;
    PartChainEntry* entry = chainEntry;
    if (!patch || !entry || !entry->record) return;
    PartRecord* self = entry->record;
    auto set = [&](int32_t row, double value) { patch->setPartParameter(self, row, value); };
    set(0, 0.0);
    for (int32_t i = 0; i < 6; ++i) set(27 + i, takeOver_[i]);
    for (int32_t i = 0; i < 15; ++i) set(32 + i, takeOver_[6 + i]);
    // key holds the values copied from the other part's rows 28..31 and vel those from rows
    // 32..35.
    const float* key = takeOver_ + 21;
    const float* vel = takeOver_ + 25;
    if (key[0] == 0.0f && key[1] == 0.0f && key[2] == 1.0f && key[3] == 0.0f) {
        set(6, 0.0);
    } else {
        set(0, 1.0);
        set(6, 1.0);
        set(1, 0.0);
        set(2, key[0]);
        set(3, key[2]);
        set(4, key[1]);
        set(5, key[3]);
    }
    if (vel[0] == 0.0f && vel[1] == 0.0f && vel[2] == 1.0f && vel[3] == 0.0f) {
        set(13, 0.0);
    } else {
        set(0, 1.0);
        set(8, 0.069);
        set(13, 1.0);
        set(9, vel[0]);
        set(10, vel[2]);
        set(11, vel[1]);
        set(12, vel[3]);
    }
}

// The take-over runs here on the control side, once per due flag, so the many parameter changes it
// makes happen outside midiEvent and process.
void FilterGroup::idle() {
    VyMidiPart::idle();
    if (takeOverDue_.exchange(false, std::memory_order_acq_rel)) applyTakeOver();
}

const void* FilterGroup::getData(int32_t id, int32_t* size) {
    // Replies with the three conditions' display values as 12 bytes of floats; the buffer is
    // reused by the next call.
    if (id == 48) {
        for (int32_t c = 0; c < 3; ++c) displayReply_[c] = conditions_[c].display.load(std::memory_order_relaxed);
        if (size) *size = 12;
        return displayReply_;
    }
    if (size) *size = 0;
    return nullptr;
}

zpDSP* createFilterGroup(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<FilterGroup>(parent, streamInfo);
}

} // namespace Rux::Vy
