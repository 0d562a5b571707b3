// The patch's own parameters and data ids, the per-part parameter access and
// the switched parameter-info rows.

#include "engine/VyPatchParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

// Value types of the patch rows that no other table shares.
const zpParameterTypeInt octaveType("%+d", "oct", -4, 4, 1);
// Semitone steps from -12 to +12, used only by the Transpose row.
const zpParameterTypeInt transposeType("%+d", "semi", -12, 12, 12);
// Rate shown in Hz from 0.01 to 20; it is the type of both LFO Rate rows and of lfoRateRows[n][0],
// the row shown while the LFO is not tempo-synced.
const zpParameterTypeLfoRate lfoRateType(nullptr, "Hz", 0.01f, 20.0f, 1.98f, 144.08f);
// Sixteen note-length choices; initParameterTable gives them to lfoRateRows[n][1], which
// getParameterInfo returns while the modulator's tempoSync is on.
const zpParameterTypeString lfoSyncRateType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
// Random Depth runs from 0 to 200 percent.
const zpParameterTypeFloat randomDepthType("%.0f", "%", 0.0f, 200.0f);
// Shared by each LFO Depth row, every SF_ROW and the second (bipolar) display row of each smart
// knob.
const zpParameterTypeFloat bipolarPercentType("%+.0f", "%", -100.0f, 100.0f);
// Semitone depth of ±12 for lfoDepthRows[n][1], which getParameterInfo shows when the LFO's
// destination code is 2 (pitch).
const zpParameterTypeBiSquared pitchDepthType("%+.2f", "semi", -12.0f, 12.0f);

namespace PatchTypes = zpTypes::VyPatch;
// Short names for the two shared value types used by many rows.
const zpParameterType* const onOff = &zpTypes::onOff;
// Percent type of the smart knob rows and of each LFO's Random Rate and Random Start rows.
const zpParameterType* const percent = &zpTypes::percent;

// Flag carried only by ROUTING_ROW rows (output bus, MIDI channel and bus, key and velocity
// ranges).
constexpr int32_t kRouting = ParameterFlags::PartRouting;

// Row fields in order: index, key, group 0, default, display name, type, an empty string, flags 0
// and a null pointer.
#define ROW(i, key, name, def, type) {i, key, 0, def, name, type, "", 0, nullptr}
// Same as ROW but with the routing flag set.
#define ROUTING_ROW(i, key, name, def, type) {i, key, 0, def, name, type, "", kRouting, nullptr}
// Text rows sit in kTextGroup and have no display name or value type, so setParameter's step for
// them is 0.
#define TEXT_ROW(i, key) {i, key, kTextGroup, 0.0f, nullptr, nullptr, "", 0, nullptr}
// Data rows have group 0, no name and no type; they carry blocks handled through setData and
// getData.
#define DATA_ROW(i, key) {i, key, 0, 0.0f, nullptr, nullptr, "", 0, nullptr}
// Sound-file rows default to 0.5, the centre of the ±100 percent bipolar range.
#define SF_ROW(i, key, name) ROW(i, key, name, 0.5f, &bipolarPercentType)

// The rows of LFO n (1 or 2) starting at index b.
#define LFO_ROWS(b, n, rateDefault, destDefault)                                                   \
    ROW(b + 0, "Mod" #n "On", "LFO" #n " On", 1.0f, onOff),                                        \
    ROW(b + 1, "Mod" #n "Mode", "LFO" #n " Mode", 0.0f, &lfoModeType),                             \
    ROW(b + 2, "Mod" #n "Sync", "LFO" #n " Sync", 0.0f, onOff),                                    \
    ROW(b + 3, "Mod" #n "Rate", "LFO" #n " Rate", rateDefault, &lfoRateType),                      \
    ROW(b + 4, "Mod" #n "Trig", "LFO" #n " Key Trig", 0.0f, &PatchTypes::mod1Trig),                         \
    ROW(b + 5, "Mod" #n "Delay", "LFO" #n " Delay", 0.0f, &PatchTypes::mod1Delay),                          \
    ROW(b + 6, "Mod" #n "Fade", "LFO" #n " Fade", 0.0f, &PatchTypes::mod1Delay),                            \
    ROW(b + 7, "Mod" #n "RandomRate", "LFO" #n " Random Rate", 0.0f, percent),                     \
    ROW(b + 8, "Mod" #n "RandomDepth", "LFO" #n " Random Depth", 0.0f, &randomDepthType),          \
    ROW(b + 9, "Mod" #n "RandomStart", "LFO" #n " Random Start", 0.0f, percent),                   \
    ROW(b + 10, "Mod" #n "Source", "LFO" #n " Source Mix", 0.5f, &PatchTypes::modSource),                   \
    ROW(b + 11, "Mod" #n "Dest", "LFO" #n " Dest", destDefault, &PatchTypes::mod1Dest),                     \
    ROW(b + 12, "Mod" #n "Depth", "LFO" #n " Depth", 0.5f, &bipolarPercentType)

// Must be declared before kPatchTable, since LFO_ROWS expands there and names it; the two modes
// are Ramp and Step.
const zpParameterTypeString lfoModeType("Ramp|Step");

// Mod1Rate's default is 0.8004 (LFO2's stays 0.5); every patch reads this
// table and never writes it.
const ParameterInfo kPatchTable[PatchParam::Count] = {
    ROW(0, "Mute", "Mute", 0.0f, onOff),
    ROW(1, "Solo", "Solo", 0.0f, onOff),
    ROW(2, "LevelTrim", "Level Trim", 0.5f, &PatchTypes::levelTrim),
    ROW(3, "Level", "Level", 0.7072f, &PatchTypes::level),
    ROW(4, "Pan", "Pan", 0.5f, &PatchTypes::pan),
    ROUTING_ROW(5, "OutputBus", "Output", 0.03f, &PatchTypes::outputBus),
    ROW(6, "Send1On", "Send 1", 1.0f, onOff),
    ROW(7, "Send1Pre", "Send 1 Pre", 0.0f, onOff),
    ROW(8, "Send1Level", "Send 1 Level", 0.0f, &PatchTypes::sendLevel),
    ROW(9, "Send2On", "Send 2", 1.0f, onOff),
    ROW(10, "Send2Pre", "Send 2 Pre", 0.0f, onOff),
    ROW(11, "Send2Level", "Send 2 Level", 0.0f, &PatchTypes::sendLevel),
    ROW(12, "Send3On", "Send 3", 1.0f, onOff),
    ROW(13, "Send3Pre", "Send 3 Pre", 0.0f, onOff),
    ROW(14, "Send3Level", "Send 3 Level", 0.0f, &PatchTypes::sendLevel),
    ROW(15, "Send4On", "Send 4", 1.0f, onOff),
    ROW(16, "Send4Pre", "Send 4 Pre", 0.0f, onOff),
    ROW(17, "Send4Level", "Send 4 Level", 0.0f, &PatchTypes::sendLevel),
    ROW(18, "PartSends", "Enable Part Sends", 1.0f, onOff),
    ROW(19, "PartOutputs", "Enable Part Outputs", 1.0f, onOff),
    ROUTING_ROW(20, "MidiChannel", "MIDI Channel", 0.0f, &PatchTypes::midiChannel),
    ROUTING_ROW(21, "MidiBus", "MIDI Bus", 0.0f, &PatchTypes::midiBus),
    ROW(22, "Octave", "Octave", 0.5f, &octaveType),
    ROW(23, "Transpose", "Semitones", 0.5f, &transposeType),
    ROW(24, "LiveTranspose", "Semitones", 0.5f, &PatchTypes::liveTranspose),
    ROW(25, "FineTune", "Fine Tune", 0.5f, &PatchTypes::fineTune),
    ROW(26, "BendRangeUp", "Pitch Bend Up", 0.1f, &PatchTypes::bendRange),
    ROW(27, "BendRangeDown", "Pitch Bend Down", 0.1f, &PatchTypes::bendRange),
    ROUTING_ROW(28, "KeyLow", "Key Range Low", 0.0f, &PatchTypes::keyLow),
    ROUTING_ROW(29, "KeyLowFade", "Key Fade Low", 0.0f, &PatchTypes::keyLowFade),
    ROUTING_ROW(30, "KeyHigh", "Key Range High", 1.0f, &PatchTypes::keyLow),
    ROUTING_ROW(31, "KeyHighFade", "Key Fade High", 0.0f, &PatchTypes::keyLowFade),
    ROUTING_ROW(32, "VelLow", "Vel Range Low", 0.0f, &PatchTypes::velLow),
    ROUTING_ROW(33, "VelLowFade", "Vel Fade Low", 0.0f, &PatchTypes::keyLowFade),
    ROUTING_ROW(34, "VelHigh", "Vel Range High", 1.0f, &PatchTypes::velLow),
    ROUTING_ROW(35, "VelHighFade", "Vel Fade High", 0.0f, &PatchTypes::keyLowFade),
    ROW(36, "MonoMode", "Mono/Poly Mode", 0.0f, &PatchTypes::monoMode),
    ROW(37, "GlideMode", "Glide Mode", 0.0f, &PatchTypes::glideMode),
    ROW(38, "GlideTime", "Glide Time", 0.5f, &PatchTypes::glideTime),
    ROW(39, "MaxPoly", "Max Polyphony", 0.125f, &PatchTypes::maxPoly),
    ROW(40, "Priority", "Priority", 0.5f, &PatchTypes::priority),
    ROW(41, "Edit1", "Smart Knob 1", 0.5f, percent),
    ROW(42, "Edit2", "Smart Knob 2", 0.5f, percent),
    ROW(43, "Edit3", "Smart Knob 3", 0.5f, percent),
    ROW(44, "Edit4", "Smart Knob 4", 0.5f, percent),
    ROW(45, "Edit5", "Smart Knob 5", 0.5f, percent),
    ROW(46, "Edit6", "Smart Knob 6", 0.5f, percent),
    LFO_ROWS(47, 1, kPatchMod1RateDefault, 0.2f),
    LFO_ROWS(60, 2, 0.5f, 0.4f),
    ROW(73, "MasterVolume", "Master Volume", 0.5f, &PatchTypes::levelTrim),
    ROW(74, "MasterTranspose", "Master Transpose", 0.5f, &PatchTypes::masterTranspose),
    ROW(75, "MasterFineTune", "Master Fine Tune", 0.5f, &PatchTypes::fineTune),
    ROW(76, "AutomationChannel", "Automation Channel", 0.0f, &PatchTypes::automationChannel),
    ROW(77, "SendAllCCsToParts", "Also Send Assigned CCs to Parts", 0.0f, onOff),
    ROW(78, "KeyswitchStartNote", "Keyswitch Start Note", 0.1875f, &PatchTypes::keyLow),
    ROW(79, "KeyswitchMidiEnable", "Keyswitch MIDI Enable", 1.0f, onOff),
    ROW(80, "CurrentKeyswitch", "Current Keyswitch", 0.0f, &PatchTypes::currentKeyswitch),
    ROW(81, "SoloSafe", "Solo Safe", 0.0f, onOff),
    ROW(82, "AuxEffectPatch", "Patch Renders Aux FX", 0.0f, &PatchTypes::auxEffectPatch),
    ROW(83, "AuxMasterSend", "Master Send Level", 0.7072f, &PatchTypes::level),
    ROW(84, "BypassAllFX", "Disable All Effects", 0.0f, onOff),
    ROW(85, "Disabled", "Disable Patch MIDI Input", 0.0f, onOff),
    DATA_ROW(86, "SoloActive"),
    ROW(87, "Edit1Display", "Smart Knob 1 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(88, "Edit2Display", "Smart Knob 2 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(89, "Edit3Display", "Smart Knob 3 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(90, "Edit4Display", "Smart Knob 4 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(91, "Edit5Display", "Smart Knob 5 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(92, "Edit6Display", "Smart Knob 6 Display", 0.5f, &PatchTypes::editDisplay),
    ROW(93, "MuteGroup1Poly", "Mute Group 1 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(94, "MuteGroup2Poly", "Mute Group 2 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(95, "MuteGroup3Poly", "Mute Group 3 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(96, "MuteGroup4Poly", "Mute Group 4 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(97, "MuteGroup5Poly", "Mute Group 5 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(98, "MuteGroup6Poly", "Mute Group 6 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(99, "MuteGroup7Poly", "Mute Group 7 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    ROW(100, "MuteGroup8Poly", "Mute Group 8 Polyphony", 0.0f, &PatchTypes::muteGroupPoly),
    TEXT_ROW(101, "Mod1Name"),
    DATA_ROW(102, "Mod1Data"),
    TEXT_ROW(103, "Mod2Name"),
    DATA_ROW(104, "Mod2Data"),
    TEXT_ROW(105, "Comment"),
    TEXT_ROW(106, "Keywords"),
    TEXT_ROW(107, "Author"),
    TEXT_ROW(108, "Name"),
    TEXT_ROW(109, "MetaData"),
    DATA_ROW(110, "LogoBitmap"),
    TEXT_ROW(111, "UiRef"),
    ROW(112, "UiGroup", "UI Group", 0.0f, &PatchTypes::uiGroup),
    ROW(113, "SFFiltMode", "Filter Mode", 1.0f, &PatchTypes::sfFiltMode),
    SF_ROW(114, "SFCutoff", "Cutoff"),
    SF_ROW(115, "SFReso", "Resonance"),
    SF_ROW(116, "SFFiltEnvDepth", "Filter Env Depth"),
    SF_ROW(117, "SFFiltAttack", "Filter Attack"),
    SF_ROW(118, "SFFiltHold", "Filter Hold"),
    SF_ROW(119, "SFFiltDecay", "Filter Decay"),
    SF_ROW(120, "SFFiltSustain", "Filter Sustain"),
    SF_ROW(121, "SFFiltRelease", "Filter Release"),
    SF_ROW(122, "SFAmpAttack", "Attack"),
    SF_ROW(123, "SFAmpHold", "Hold"),
    SF_ROW(124, "SFAmpDecay", "Decay"),
    SF_ROW(125, "SFAmpSustain", "Sustain"),
    SF_ROW(126, "SFAmpRelease", "Release"),
    SF_ROW(127, "SFAmpVel", "Vel Sens"),
    DATA_ROW(128, "SFPartParamTable"),
};

#undef ROW
#undef ROUTING_ROW
#undef TEXT_ROW
#undef DATA_ROW
#undef SF_ROW
#undef LFO_ROWS

// Index of a text or data parameter's buffer; -1 for other ids.
int32_t dataBufferIndex(int32_t id) {
    // Nine ids own a byte buffer; the buffer order (Name 2, Comment 3, …) differs from the id
    // order. setData and getData test this first, so these ids never reach their switch
    // statements.
    switch (id) {
    case PatchParam::Mod1Name: return 0;
    case PatchParam::Mod2Name: return 1;
    case PatchParam::Name: return 2;
    case PatchParam::Comment: return 3;
    case PatchParam::Keywords: return 4;
    case PatchParam::Author: return 5;
    case PatchParam::UiRef: return 6;
    case PatchParam::MetaData: return 7;
    case PatchParam::LogoBitmap: return 8;
    // Every other id, including Mod1Data, Mod2Data and SFPartParamTable, has no buffer here.
    default: return -1;
    }
}

// Pins a value to 0..1; NaN falls through both comparisons and comes back unchanged.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// raw plus the offsets of the Relative assignments of an entry, clamped to 0..1.
float withRelativeOffsets(const PartParameterEntry& entry, float raw) {
    // The caller holds an AssignmentReadGuard while this walks the per-destination list through
    // nextOnDestination.
    float v = raw;
    for (VyAssignment* a = entry.relativeAssignments.load(std::memory_order_acquire); a;
         a = a->nextOnDestination.load(std::memory_order_acquire))
        v += a->relativeOffset();
    // Example: raw 0.8 with offsets +0.3 and -0.05 gives 1.05, clamped to 1.0.
    return clamp01(v);
}

// The meter value of a peak: 1 + 0.14 ln(m), 0 below 1e-6.
float meterValue(float m) { return m < 1e-6f ? 0.0f : 1.0f + 0.14f * std::log(m); }

// LFO depth by destination code (2 Pitch, 3 Cutoff, others linear).
float lfoDepth(int32_t destination, float v) {
    // Pitch: a signed square of the distance from centre, so v=1 gives 0.25*2.7725887 ≈ 0.693,
    // v=0.75 gives ≈ 0.173, and v below 0.5 gives the same magnitudes negated.
    if (destination == 2) {
        const float d = v - 0.5f;
        return std::fabs(d) * d * 2.7725887f;
    }
    // Cutoff: x plus a sign-matched x⁴, scaled; v=1 gives 2*3.80045 ≈ 7.60, v=0.75 gives
    // 0.5625*3.80045 ≈ 2.14, v=0.25 gives ≈ -2.14.
    if (destination == 3) {
        const float x = 2.0f * v - 1.0f;
        const float x4 = x * x * x * x;
        return (x + (x < 0.0f ? -x4 : x4)) * 3.80045f;
    }
    // Other destinations: linear, v=0 → -1, v=0.5 → 0, v=1 → +1.
    return 2.0f * v - 1.0f;
}

// Destination step 0..5 to the code the LFO uses; code 1 never appears. The Dest case clamps the
// step into 0..5 before indexing.
constexpr int32_t kDestinationCodes[6] = {0, 2, 3, 4, 5, 6};

// A null record or a record without a module both yield null, so callers test only the result.
zpDSP* moduleOf(PartRecord* record) { return record ? record->module : nullptr; }

} // namespace

// Every patch shares this one read-only table.
const ParameterInfo* patchParameterTable() { return kPatchTable; }

// ---------------------------------------------------------------------------
// Construction

void VyPatch::initParameterTable() {
    // The switched rows start as copies of the shared rows; they are in place
    // before the table is bound, which reads the defaults through getParameterInfo.
    for (int32_t k = 0; k < kSmartKnobSlots; ++k) {
        // Each knob gets three rows cloned from its shared EditN row, differing only in type:
        // percent, bipolar percent, and the knob's own linked display type.
        const ParameterInfo& base = kPatchTable[PatchParam::Edit1 + k];
        for (auto& row : knobRows[k]) row = base;
        knobRows[k][0].type = percent;
        knobRows[k][1].type = &bipolarPercentType;
        knobRows[k][2].type = &knobDisplayTypes[k];
    }
    // Row [0] of each pair keeps the shared type; row [1] is swapped for the tempo-synced rate or
    // the pitch depth, and getParameterInfo picks between them.
    for (int32_t n = 0; n < 2; ++n) {
        const int32_t rateIndex = n == 0 ? PatchParam::Mod1Rate : PatchParam::Mod2Rate;
        const int32_t depthIndex = n == 0 ? PatchParam::Mod1Depth : PatchParam::Mod2Depth;
        lfoRateRows[n][0] = lfoRateRows[n][1] = kPatchTable[rateIndex];
        lfoRateRows[n][1].type = &lfoSyncRateType;
        lfoDepthRows[n][0] = lfoDepthRows[n][1] = kPatchTable[depthIndex];
        lfoDepthRows[n][1].type = &pitchDepthType;
    }
    // Mode 1 selects knobRows[k][0]; setParameter later stores the Edit display steps here.
    for (auto& mode : knobDisplayModes) mode.store(1);  // "Percent", the rows' default
    setParameterTable(kPatchTable, PatchParam::PublicCount, PatchParam::Count);

    // ownRecord represents the patch itself among part records; setPartParameter and the keyswitch
    // code recognise it by its address or by module == this.
    ownRecord.module = this;
    // Once built, ids below PublicCount keep their raw values in ownRecord.entries, which
    // getParameter and setParameter use in preference to values_.
    ownRecord.buildParameterEntries();

    // Values that hold until the first prepare applies every parameter.
    partSettings = PatchPartSettings{};
    // -1 means no current keyswitch, so the first CurrentKeyswitch change skips the range-checked
    // cleanup of an old key.
    partSettings.currentKeyswitch = -1;
    partSettings.partSendsGain = 1.0f;
    partSettings.partOutputsGain = 1.0f;
    partSettings.levelGain = 1.0f;
    partSettings.masterGain = 1.0f;
    // Polyphony limit and priority used until the MaxPoly and Priority rows are applied.
    voiceAccounting.maxPolyphony = 32;
    voiceAccounting.priority = 1;
    keyswitchStartNote = 36;
    bendRangeUp = 2;
    bendRangeDown = 2;
    keyZone = ZoneRange{};
    velocityZone = ZoneRange{};
    rpnNumber = 0x3FFF;
    // -1 is what getData id 135 reports as the slot until a controller is recorded.
    lastControllerSlot = -1;
}

// ---------------------------------------------------------------------------
// Parameters

void VyPatch::setParameter(int32_t index, float value) {
    using namespace PatchParam;
    // Ids outside the table are ignored silently.
    if (index < 0 || index >= Count) return;
    PartParameterEntry* entries = ownRecord.entries;

    if (entries) {
        // KeyLow is capped at KeyHigh's raw value and KeyHigh floored at KeyLow's, so the low end
        // never passes the high end; e.g. KeyHigh 0.5 and a new KeyLow of 0.7 stores 0.5.
        if (index == KeyLow) value = std::min(value, entries[KeyHigh].value.load());
        if (index == KeyHigh) value = std::max(value, entries[KeyLow].value.load());
    }

    // v is the effective value: for public ids the raw value goes to the entry and v adds the
    // Relative assignment offsets, clamped to 0..1. Non-public ids, or a patch without entries,
    // use value as is.
    float v = value;
    if (index < PublicCount && entries) {
        entries[index].value.store(value);
        AssignmentReadGuard guard(*this);
        v = withRelativeOffsets(entries[index], value);
    }
    // values_ always holds the effective value, which the case code reads back through cur().
    values_[index].store(v, std::memory_order_relaxed);
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifyParameterChanged, index, v, nullptr, 0);

    // Rows without a type (text and data) produce step 0.
    const zpParameterType* type = kPatchTable[index].type;
    const int32_t step = type ? type->toStepIndex(v) : 0;
    // Changes the audio thread must pick up bump their counter and mark the patch dirty.
    auto raiseSettings = [this] {
        settingsChangeCounter.fetch_add(1);
        dirty.store(1);
    };
    auto raiseTuning = [this] {
        tuningChangeCounter.fetch_add(1);
        dirty.store(1);
    };
    // cur reads effective values; rawValue reads the value before offsets, used when a case
    // re-applies another row so the offsets are not added twice.
    auto cur = [this](int32_t i) { return values_[i].load(std::memory_order_relaxed); };
    auto rawValue = [this, entries](int32_t i) {
        return entries ? entries[i].value.load() : values_[i].load(std::memory_order_relaxed);
    };
    // Only called for rows that have a type (Octave, Transpose, MasterTranspose).
    auto stepOf = [this](int32_t i) {
        return kPatchTable[i].type->toStepIndex(values_[i].load(std::memory_order_relaxed));
    };

    switch (index) {
    case Solo:
        // The parent hears of any Solo change through the "Vyso" data id before this patch
        // recomputes its own mute.
        if (zpDSP_Parent* parent = getDspParent()) parent->setData(rux::fourCC("Vyso"), nullptr, 0);
        [[fallthrough]];
    case Mute:
    case SoloActive: {
        // Muted when Mute is on, or when some solo is active while this patch is neither soloed
        // nor solo-safe. Example: Mute 0, Solo 0, SoloActive 1, not safe → muted; Solo 1 → not
        // muted.
        const bool nowMuted = cur(Mute) >= 0.5f ||
                              (cur(Solo) < 0.5f && cur(SoloActive) >= 0.5f && !effectiveSoloSafe.load());
        // exchange reports the previous state, so the All Sound Off (controller 120 on channel 1)
        // is queued only on the change into muted, and never while playWhileMuted is set.
        const bool wasMuted = muted.exchange(nowMuted ? 1 : 0) != 0;
        if (nowMuted && !wasMuted && !playWhileMuted) {
            const uint8_t allSoundOff[3] = {0xB0, 120, 0};
            queueMidiMessage(allSoundOff);
            dirty.store(1);
        }
        // Re-applies the part send and output switches so their gains drop to 0 or come back with
        // the new mute state; the recursive calls land in the PartSends and PartOutputs cases.
        setParameter(PartSends, rawValue(PartSends));
        setParameter(PartOutputs, rawValue(PartOutputs));
        // Muting also changes the level gain, so control continues into the level computation.
        [[fallthrough]];
    }
    case LevelTrim:
    case Level: {
        const bool isMuted = muted.load() != 0;
        // Gain is the square of Level times Trim, times 8: the defaults 0.7072 and 0.5 give g ≈
        // 0.3536 and a gain of about 1.0. Muted, it is 0, or in aux effect mode 1 Trim*0.7072,
        // which at the default Trim again gives about 1.0.
        float g = cur(Level) * cur(LevelTrim);
        if (isMuted) g = auxEffectMode == 1 ? cur(LevelTrim) * 0.7072f : 0.0f;
        const float levelGain = 8.0f * g * g;
        sendOutput.setParameter(0, levelGain);
        partSettings.levelGain = levelGain;
        raiseSettings();
        break;
    }
    case PartSends:
        // A muted patch keeps these gains at 0 whatever the switch says.
        partSettings.partSendsGain = muted.load() ? 0.0f : v;
        raiseSettings();
        break;
    case PartOutputs:
        partSettings.partOutputsGain = muted.load() ? 0.0f : v;
        raiseSettings();
        break;
    case MidiChannel:
        // A change of channel releases held notes, except a change to step 0.
        if (step != midiChannel && step != 0) {
            releaseHeldNotes.store(1);
            dirty.store(1);
        }
        midiChannel = step;
        break;
    case MidiBus:
        // Any change of bus releases held notes.
        if (step != midiBus) {
            releaseHeldNotes.store(1);
            dirty.store(1);
        }
        midiBus = step;
        break;
    case Octave:
    case Transpose:
    case MasterTranspose:
        // Total transposition in semitones: 12 per Octave step plus the Transpose and
        // MasterTranspose steps.
        transposition = 12 * stepOf(Octave) + stepOf(Transpose) + stepOf(MasterTranspose);
        break;
    case LiveTranspose:
    case FineTune:
    case MasterFineTune: {
        // LiveTranspose is rounded to 0..24 and centred to ±12 semitones; each fine tune adds
        // -1..+1. Example: LiveTranspose 0.5 → 12 → 0, FineTune 0.75 → +0.5, MasterFineTune 0.5 →
        // 0, so tuningOffset = 0.5.
        const int32_t k = std::min(static_cast<int32_t>(24.0f * cur(LiveTranspose) + 0.5f), 24);
        tuningOffset = static_cast<float>(k - 12) + (2.0f * cur(FineTune) - 1.0f) +
                       (2.0f * cur(MasterFineTune) - 1.0f);
        raiseTuning();
        break;
    }
    case BendRangeUp:
        // Bend ranges are stored as their step counts.
        bendRangeUp = static_cast<uint8_t>(step);
        raiseTuning();
        break;
    case BendRangeDown:
        bendRangeDown = static_cast<uint8_t>(step);
        raiseTuning();
        break;
    case KeyLow: keyZone.low = step; break;
    case KeyHigh: keyZone.high = step; break;
    case VelLow: velocityZone.low = step; break;
    case VelHigh: velocityZone.high = step; break;
    // Fades are kept as reciprocals of step+1, so step 0 gives 1.0 and step 3 gives 0.25, and the
    // division never meets zero.
    case KeyLowFade: keyZone.lowFadeInverse = 1.0f / static_cast<float>(step + 1); break;
    case KeyHighFade: keyZone.highFadeInverse = 1.0f / static_cast<float>(step + 1); break;
    case VelLowFade: velocityZone.lowFadeInverse = 1.0f / static_cast<float>(step + 1); break;
    case VelHighFade: velocityZone.highFadeInverse = 1.0f / static_cast<float>(step + 1); break;
    case MonoMode:
        partSettings.monoMode = step;
        raiseSettings();
        break;
    case GlideMode:
        partSettings.glideMode = step;
        raiseSettings();
        break;
    case GlideTime: {
        // Exponential curve around 1 at v=0.5: v=1 gives e^3.05 ≈ 21.1. Below 0.04 the factor also
        // ramps linearly to 0, so v=0 gives exactly 0 and v=0.04 (ramp 1.0) joins the curve at ≈
        // 0.060.
        float factor = std::exp((v - 0.5f) * 6.1f);
        if (v <= 0.04f) factor *= 25.0f * v;
        partSettings.glideTimeFactor = factor;
        raiseSettings();
        break;
    }
    // Polyphony limit and priority are stored as steps, with no settings counter raised.
    case MaxPoly: voiceAccounting.maxPolyphony = step; break;
    case Priority: voiceAccounting.priority = step; break;
    case 41: case 42: case 43: case 44: case 45: case 46: {
        const int32_t k = index - Edit1;
        // Skipping an unchanged value stops assignments that feed back into this knob from running
        // again.
        if (v == partSettings.knobValues[k]) break;
        // Stored before the assignments run, so that an assignment leading
        // back to this knob finds the value already in place.
        partSettings.knobValues[k] = v;
        // Assignments run only once the patch is ready; before that the knob value is just stored.
        if (ready) applySlotAssignments(AssignSourceSmartKnob, k, v);
        // The counter and settings counter change even when assignments did not run.
        ++partSettings.knobChangeCounter;
        raiseSettings();
        break;
    }
    case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
    case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 67: case 68: case 69: {
        // LFO rows other than Source, Dest and Depth go to the modulator by their offset from
        // ModNOn, 0..9.
        const int32_t n = index < Mod2On ? 0 : 1;
        const int32_t base = n == 0 ? Mod1On : Mod2On;
        modulators[n].setParameter(index - base, v);
        raiseSettings();
        // Rate sits just after Sync, and its row changes type with the sync state, so the host is
        // told to re-read the Rate value.
        if (index == Mod1Sync || index == Mod2Sync) {
            const int32_t rate = index + 1;
            if (zpObserver* observer = getObserver())
                observer->notify(this, NotifyParameterChanged, rate, cur(rate), nullptr, 0);
        }
        break;
    }
    case Mod1Source:
    case Mod2Source: {
        const bool first = index == Mod1Source;
        // Above centre the source numbered a leads, below it the one numbered b does. The mix
        // falls from 1.0 at v=0.5 to 0.5 at either end: v=0.8 gives a leading with 0.7, v=0.2
        // gives b leading with 0.7.
        const int32_t a = first ? 10 : 8;  // primary from the middle up
        const int32_t b = first ? 1 : 2;
        int32_t& primary = first ? partSettings.lfo1PrimarySource : partSettings.lfo2PrimarySource;
        int32_t& secondary = first ? partSettings.lfo1SecondarySource : partSettings.lfo2SecondarySource;
        float& mix = first ? partSettings.lfo1SourceMix : partSettings.lfo2SourceMix;
        if (v >= 0.5f) {
            primary = a;
            secondary = b;
            mix = 1.5f - v;
        } else {
            primary = b;
            secondary = a;
            mix = v + 0.5f;
        }
        raiseSettings();
        break;
    }
    case Mod1Dest:
    case Mod2Dest:
    case Mod1Depth:
    case Mod2Depth: {
        const bool first = index == Mod1Dest || index == Mod1Depth;
        int32_t& destination = first ? partSettings.lfo1Destination : partSettings.lfo2Destination;
        float& depth = first ? partSettings.lfo1Depth : partSettings.lfo2Depth;
        const int32_t depthIndex = first ? Mod1Depth : Mod2Depth;
        // A change of destination maps the step through kDestinationCodes; both Dest and Depth
        // then recompute the depth from the current Depth value.
        if (index == Mod1Dest || index == Mod2Dest) {
            depth = 0.0f;
            destination = kDestinationCodes[std::clamp(step, 0, 5)];
        }
        const float d = cur(depthIndex);
        depth = lfoDepth(destination, d);
        raiseSettings();
        // The Depth row switches type when the destination becomes or stops being pitch, so its
        // value is re-announced.
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyParameterChanged, depthIndex, d, nullptr, 0);
        break;
    }
    case MasterVolume: {
        // Master gain is 4v², so the default 0.5 gives 1.0; it goes to send/output parameter 18 as
        // well as the part settings.
        const float gain = 4.0f * v * v;
        sendOutput.setParameter(18, gain);
        partSettings.masterGain = gain;
        raiseSettings();
        break;
    }
    case SendAllCCsToParts: sendAssignedCCs = step != 0 ? 1 : 0; break;
    case KeyswitchStartNote: keyswitchStartNote = step; break;
    case KeyswitchMidiEnable: keyswitchMidi = step != 0 ? 1 : 0; break;
    case CurrentKeyswitch: {
        const int32_t old = partSettings.currentKeyswitch;
        if (step == old) break;
        // Only a valid previous key (0..kKeyswitchSlots-1) has assignments to end; the initial -1
        // skips this.
        if (old >= 0 && old < kKeyswitchSlots) {
            // Leaving a key ends its Current-mode assignments.
            AssignmentReadGuard guard(*this);
            for (VyAssignment* a = keyswitchAssignments[old].load(std::memory_order_acquire); a;
                 a = a->next()) {
                if (!a->active || a->mode != AssignModeCurrent) continue;
                a->current = 0.0f;
                // A min of -1 leaves the destination where it is; otherwise the destination goes
                // back to min, through setParameter for the patch itself and setPartParameter for
                // a part.
                if (a->min == -1.0f) continue;
                if (a->destination == &ownRecord || moduleOf(a->destination) == this)
                    setParameter(a->parameter, a->min);
                else if (a->destination)
                    setPartParameter(a->destination, a->parameter, a->min);
            }
        }
        // The new key is recorded even when it lies outside the slot range.
        partSettings.currentKeyswitch = step;
        raiseSettings();
        break;
    }
    case SoloSafe:
        // Solo safety holds when the SoloSafe row is on or the patch is in any aux effect mode;
        // SoloActive is then re-applied so the mute state follows.
        effectiveSoloSafe.store(step != 0 || auxEffectMode != 0 ? 1 : 0);
        setParameter(SoloActive, cur(SoloActive));
        break;
    case AuxEffectPatch:
        auxEffectMode = step;
        // Aux effect mode also changes solo safety, so it is recomputed here from the SoloSafe
        // row's current value.
        effectiveSoloSafe.store(cur(SoloSafe) >= 0.5f || step != 0 ? 1 : 0);
        // Mode 1 turns on the stream manager's aux master set (when both are present) and sets the
        // output bus to -1.
        if (step == 1) {
            if (useAuxMasterSet && streamManager) streamManager->setUseAuxMasterSet(true);
            sendOutput.outputBus.store(-1);
        }
        break;
    // Aux send level is 2v²; the default 0.7072 gives about 1.0.
    case AuxMasterSend: auxSendTarget.store(2.0f * v * v); break;
    case BypassAllFX: effectBypass.store(step != 0 ? 1 : 0); break;
    case Disabled: {
        const bool on = step != 0;
        // Only the change into disabled sends "Vyzz" to each part module; the chain array ends at
        // the first null record.
        const bool was = disabled.exchange(on ? 1 : 0) != 0;
        if (on && !was) {
            PartChain::ReadGuard guard(partChain);
            if (PartChainEntry* array = partChain.readable()) {
                for (PartChainEntry* e = array; e->record; ++e)
                    if (zpDSP* module = e->record->module) module->setData(rux::fourCC("Vyzz"), nullptr, 0);
            }
        }
        break;
    }
    case 87: case 88: case 89: case 90: case 91: case 92:
        // Display steps are read by getParameterInfo: 1 percent, 2 bipolar, any other the linked
        // value text.
        knobDisplayModes[index - Edit1Display].store(step);
        break;
    case 93: case 94: case 95: case 96: case 97: case 98: case 99: case 100:
        muteGroupPolyphony[index - MuteGroup1Poly].store(step);
        break;
    default:
        // Send 1..4 and the output routing go to the send/output stage;
        // AutomationChannel, the texts, UiGroup and the SF rows are stored only.
        if (index >= Pan && index <= Send4Level) sendOutput.setParameter(index - 3, v);
        break;
    }
}

float VyPatch::getParameter(int32_t index) {
    if (index < 0 || index >= PatchParam::Count) return 0.0f;
    // Public ids answer the raw value without Relative offsets; the others answer values_.
    if (index < PatchParam::PublicCount && ownRecord.entries) return ownRecord.entries[index].value.load();
    return values_[index].load(std::memory_order_relaxed);
}

const ParameterInfo* VyPatch::getParameterInfo(int32_t index) {
    using namespace PatchParam;
    if (index < 0 || index >= Count) return nullptr;
    // Smart knobs answer one of their three rows according to the display mode.
    if (index >= Edit1 && index <= Edit6) {
        const int32_t k = index - Edit1;
        const int32_t mode = knobDisplayModes[k].load();
        if (mode == 1) return &knobRows[k][0];
        if (mode == 2) return &knobRows[k][1];
        // "Value": the first assignment of the knob whose destination does not
        // take a plain percentage shows the destination's own value text.
        AssignmentReadGuard guard(*this);
        for (VyAssignment* a = knobAssignments[k].load(std::memory_order_acquire); a; a = a->next()) {
            PartRecord* record = a->destination;
            zpDSP* module = moduleOf(record);
            if (!module) continue;
            const int32_t p = a->parameter;
            // Part mute and solo ids always show the destination's value text.
            const bool isSwitch = p == kPartMuteId || p == kPartSoloId;
            bool linked = isSwitch;
            const ParameterInfo* info = nullptr;
            if (!linked) {
                // Other destinations show their value text when the id is out of the record's
                // range, has no row, or lies outside kOffsetGroup; offset-group parameters are
                // skipped.
                if (p < 0 || p >= record->count) linked = true;
                else if (!(info = module->getParameterInfo(p))) linked = true;
                else if (info->group != kOffsetGroup) linked = true;
            }
            if (!linked) continue;
            float current = 0.0f;
            // The patch's own values come from values_ with the id clamped into the table; mute
            // and solo come from the record's entry; the rest come from the module.
            if (module == this && !isSwitch) current = values_[std::clamp(p, 0, Count - 1)].load();
            else if (PartParameterEntry* e = record->entryFor(p); e && isSwitch) current = e->value.load();
            else current = module->getParameter(p);
            // The knob's display type is pointed at that module and parameter, with the value read
            // here.
            knobDisplayTypes[k].setLink(module, p, current);
            return &knobRows[k][2];
        }
        // With no such assignment, Value mode falls back to the percent row.
        return &knobRows[k][0];
    }
    if (index == Mod1Rate || index == Mod2Rate) {
        const int32_t n = index == Mod1Rate ? 0 : 1;
        // The tempoSync flag picks the note-length row over the Hz row.
        return &lfoRateRows[n][modulators[n].tempoSync.load() ? 1 : 0];
    }
    if (index == Mod1Depth || index == Mod2Depth) {
        const int32_t n = index == Mod1Depth ? 0 : 1;
        const int32_t destination = n == 0 ? partSettings.lfo1Destination : partSettings.lfo2Destination;
        // Destination code 2 (pitch) selects the semitone depth row.
        return &lfoDepthRows[n][destination == 2 ? 1 : 0];
    }
    return &kPatchTable[index];
}

void VyPatch::setKeyswitchStartFromNote(int32_t note) {
    // The row's Note type covers 0..127.
    float x;
    // Notes map linearly over 0..127 and are clamped at both ends; note 60 gives 60/127 ≈ 0.472.
    if (note <= 0) x = 0.0f;
    else if (note < 127) x = static_cast<float>(note) / 127.0f;
    else x = 1.0f;
    setParameter(PatchParam::KeyswitchStartNote, x);
}

// ---------------------------------------------------------------------------
// Part parameters

double VyPatch::getPartParameter(int32_t partIndex, int32_t paramIndex) {
    // The chain is read under its guard, so the index check and the lookup see the same array.
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!array || partIndex < 0 || partIndex >= partChain.partCount()) return 0.0;
    PartRecord* record = array[partIndex].record;
    if (!record) return 0.0;
    // A parameter with an entry answers its raw stored value; others ask the module, and a missing
    // module answers 0.
    if (PartParameterEntry* entry = record->entryFor(paramIndex)) return entry->value.load();
    return record->module ? record->module->getParameter(paramIndex) : 0.0;
}

bool VyPatch::setPartParameter(PartRecord* record, int32_t paramIndex, double value) {
    if (!record) return false;
    zpDSP* module = record->module;
    // The patch's own record: setParameter keeps the raw value and adds the
    // Relative offsets itself (passing it the sum would add them twice).
    if (record == &ownRecord || module == this) {
        // Returns true even when the id is out of range, since setParameter ignores such ids
        // itself.
        setParameter(paramIndex, static_cast<float>(value));
        return true;
    }
    // Without an entry the value goes straight to the module with no Relative offsets and no
    // clamp.
    PartParameterEntry* entry = record->entryFor(paramIndex);
    if (!entry) {
        if (!module) return false;
        module->setParameter(paramIndex, static_cast<float>(value));
        return true;
    }
    const float raw = static_cast<float>(value);
    // The raw value is stored before the sum, so getPartParameter keeps returning it.
    entry->value.store(raw);
    float sum;
    {
        AssignmentReadGuard guard(*this);
        sum = raw;
        for (VyAssignment* a = entry->relativeAssignments.load(std::memory_order_acquire); a;
             a = a->nextOnDestination.load(std::memory_order_acquire))
            sum += a->relativeOffset();
    }
    // Mute and solo are switched by the unclamped sum at 0.5 and only announced to the module's
    // observer; module->setParameter is not called for them.
    if (paramIndex == kPartMuteId || paramIndex == kPartSoloId) {
        const uint8_t on = sum >= 0.5f ? 1 : 0;
        if (paramIndex == kPartMuteId) record->mute.store(on);
        else record->solo.store(on);
        if (module) {
            if (zpObserver* observer = module->getObserver())
                observer->notify(module, NotifyParameterChanged, paramIndex, sum, nullptr, 0);
        }
        return true;
    }
    if (!module) return false;
    // Example: raw 0.9 with an offset of +0.2 reaches the module as 1.0.
    module->setParameter(paramIndex, clamp01(sum));
    return true;
}

// Indexes outside the chain, a missing array or an empty record are ignored.
void VyPatch::setPartParameterByIndex(int32_t partIndex, int32_t paramIndex, double value) {
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!array || partIndex < 0 || partIndex >= partChain.partCount()) return;
    if (PartRecord* record = array[partIndex].record) setPartParameter(record, paramIndex, value);
}

// ---------------------------------------------------------------------------
// Data ids

bool VyPatch::setData(int32_t id, const void* data, int32_t size) {
    const int32_t buffer = dataBufferIndex(id);
    if (buffer >= 0) {
        // Null data is refused, and the buffer keeps its contents; the result of assign is
        // returned as is.
        if (!data) return false;
        std::lock_guard<std::mutex> lock(dataMutex);
        return dataBuffers[buffer].assign(data, size);
    }
    switch (id) {
    case PatchParam::Mod1Data:
    case PatchParam::Mod2Data: {
        std::lock_guard<std::mutex> lock(dataMutex);
        // Null data is passed with size 0.
        modulators[id == PatchParam::Mod1Data ? 0 : 1].setShapeData(static_cast<const uint8_t*>(data),
                                                                    data ? size : 0);
        return true;
    }
    // The table is accepted and not stored.
    case PatchParam::SFPartParamTable: return true;
    case 129:
        // A three-byte MIDI message for the next block; a shorter block is refused.
        if (!data || size < 3) return false;
        return queueMidiMessage(static_cast<const uint8_t*>(data));
    default: break;
    }
    if (id == rux::fourCC("Vysd") || id == rux::fourCC("Vysr")) {
        // The call comes before the "|| any", so each part module receives the data even after one
        // has accepted it.
        bool any = false;
        PartChain::ReadGuard guard(partChain);
        if (PartChainEntry* array = partChain.readable()) {
            for (PartChainEntry* e = array; e->record; ++e)
                if (zpDSP* module = e->record->module) any = module->setData(id, data, size) || any;
        }
        return any;
    }
    if (id == rux::fourCC("chna") || id == rux::fourCC("chnk"))
        return setState(static_cast<const uint8_t*>(data), size, false, false);
    if (id == rux::fourCC("para")) return setState(static_cast<const uint8_t*>(data), size, true, true);
    return false;
}

const void* VyPatch::getData(int32_t id, int32_t* size) {
    // n refers to the caller's size or to a local, so a null size pointer is allowed; it starts at
    // 0, so unknown ids answer null with size 0.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    const int32_t buffer = dataBufferIndex(id);
    if (buffer >= 0) {
        std::lock_guard<std::mutex> lock(dataMutex);
        // The buffer's pointer and size are read under the mutex.
        n = dataBuffers[buffer].size;
        return dataBuffers[buffer].data;
    }
    switch (id) {
    case PatchParam::Mod1Data:
    case PatchParam::Mod2Data:
        return modulators[id == PatchParam::Mod1Data ? 0 : 1].shapeBlock(&n);
    case PatchParam::SFPartParamTable: return nullptr;
    case 130:
        // The received event count, as 4 bytes.
        report[0] = receivedEventCount;
        n = 4;
        return &report[0];
    case 131: {
        // Peaks are swapped with 0 as they are read, so each call reports the highest of the three
        // since the previous call.
        const float m = std::max({peakSlots[0].exchange(0.0f), peakSlots[1].exchange(0.0f),
                                  peakSlots[2].exchange(0.0f)});
        meterLevels[0] = meterValue(m);
        n = 4;
        return &meterLevels[0];
    }
    case 132: {
        // Left and right are weighted by pan, the centre peak is not: at pan 0.5 a left peak of
        // 0.8 counts as 0.4 unless the centre is higher.
        const float pan = values_[PatchParam::Pan].load(std::memory_order_relaxed);
        const float left = peakSlots[0].exchange(0.0f);
        const float right = peakSlots[1].exchange(0.0f);
        const float centre = peakSlots[2].exchange(0.0f);
        meterLevels[0] = meterValue(std::max((1.0f - pan) * left, centre));
        meterLevels[1] = meterValue(std::max(pan * right, centre));
        n = 8;
        return meterLevels;
    }
    case 133:
        n = static_cast<int32_t>(sizeof(HeldNotes));
        return &heldNotes;
    case 134:
        // Voice count and polyphony limit, 8 bytes from report[1].
        report[1] = voiceAccounting.voiceCount;
        report[2] = voiceAccounting.maxPolyphony;
        n = 8;
        return &report[1];
    case 135:
        // Slot, value and counter of the last controller, 12 bytes.
        lastControllerReport.slot = lastControllerSlot;
        lastControllerReport.value = lastControllerValue;
        lastControllerReport.counter = lastControllerCounter;
        n = 12;
        return &lastControllerReport;
    case 136:
        n = 1;
        return &instrumentSoloActive;
    case 137:
        // A zero request answers null with size 0, and a non-zero one clears the field, so each
        // request is reported by one read only.
        if (!partSettings.partRequest) return nullptr;
        partSettings.partRequest = 0;
        n = 4;
        return &partSettings.partRequest;
    case 138:
        // The states are refreshed into keyswitchStates on each call.
        getKeyswitchStates(keyswitchStates);
        n = static_cast<int32_t>(sizeof(keyswitchStates));
        return keyswitchStates;
    default: break;
    }
    if (id == rux::fourCC("Vyls") || id == rux::fourCC("Vyms")) {
        // Each part answers a list linked through the pointer at byte 16 of
        // every element; later parts' lists go in front.
        uint8_t* joined = nullptr;
        PartChain::ReadGuard guard(partChain);
        if (PartChainEntry* array = partChain.readable()) {
            for (PartChainEntry* e = array; e->record; ++e) {
                zpDSP* module = e->record->module;
                if (!module) continue;
                int32_t partSize = 0;
                auto* head = static_cast<uint8_t*>(const_cast<void*>(module->getData(id, &partSize)));
                if (!head) continue;
                uint8_t* tail = head;
                for (;;) {
                    uint8_t* next = nullptr;
                    std::memcpy(&next, tail + 16, sizeof(next));
                    if (!next) break;
                    tail = next;
                }
                std::memcpy(tail + 16, &joined, sizeof(joined));
                joined = head;
            }
        }
        n = 8;
        return joined;
    }
    if (id == kDataOwningPatch) {
        n = 8;
        // The patch pointer itself, given as an 8-byte answer.
        return static_cast<VyPatch*>(this);
    }
    // Only "chnk" is answered from getState; other ids answer null.
    if (id == rux::fourCC("chnk")) return getState(&n);
    return nullptr;
}

} // namespace Rux::Vy
