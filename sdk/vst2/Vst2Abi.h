/*
 * Plain C++ declarations of the records, function-pointer types and numeric constants shared
 * across the host and plug-in boundary, laid out as a 64-bit host expects. AEffect carries the
 * plug-in's entry points: the host picks a request by passing an opcode to its dispatcher, and the
 * plug-in calls back through a HostCallback with the audioMaster opcodes. The constants sit in
 * unnamed enums with int32 as the underlying type, so they pass straight into the int32 opcode and
 * flag arguments. The closing static_asserts stop the build if any offset or size drifts.
 */
#pragma once
// The VST 2.4 binary interface between a host and a plug-in on Linux x86_64:
// the effect record, the dispatcher and host-callback opcodes, events, time
// info, parameter and pin properties, speaker arrangements and the editor
// rectangle. Layouts and numbers follow the published 2.4 conventions that
// hosts rely on; the static_asserts at the end pin the offsets.

#include <cstddef>
#include <cstdint>

namespace rux::vst2 {

using int16 = int16_t;
using int32 = int32_t;
using intptr = intptr_t;

// Four characters read as one number, first character most significant.
constexpr int32 fourCC(char a, char b, char c, char d) {
    // Each char goes through unsigned char first, so a byte above 0x7F does not sign-extend into
    // the upper bits; fourCC('a','b','c','d') is 0x61626364.
    return static_cast<int32>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24)
                              | (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16)
                              | (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8)
                              | static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr int32 kEffectMagic = fourCC('V', 's', 't', 'P');
constexpr int32 kVstVersion = 2400;

// Declared ahead so the function-pointer types can take AEffect* before the record that stores
// them is defined.
struct AEffect;

using HostCallback = intptr (*)(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float opt);
using DispatcherProc = intptr (*)(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32 sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32 sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, int32 index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32 index);

// The record a plug-in hands to its host; the host calls through its
// function pointers.
struct AEffect {
    // A default-built record already carries the magic number, so only the remaining fields need
    // filling.
    int32 magic = kEffectMagic;
    DispatcherProc dispatcher = nullptr;
    ProcessProc process = nullptr; // accumulating process, obsolete in 2.4
    SetParameterProc setParameter = nullptr;
    GetParameterProc getParameter = nullptr;
    int32 numPrograms = 0;
    int32 numParams = 0;
    int32 numInputs = 0;
    int32 numOutputs = 0;
    int32 flags = 0;
    intptr resvd1 = 0; // the host's
    intptr resvd2 = 0;
    int32 initialDelay = 0;
    int32 realQualities = 0;
    int32 offQualities = 0;
    float ioRatio = 1.0f;
    void* object = nullptr; // the plug-in's own object
    void* user = nullptr;   // the host's
    int32 uniqueID = 0;
    int32 version = 0;
    ProcessProc processReplacing = nullptr;
    ProcessDoubleProc processDoubleReplacing = nullptr;
    // Pads the record out to 192 bytes after processDoubleReplacing at offset 128.
    char future[56] = {};
};

// AEffect::flags
enum : int32 {
    // Bits 1 to 3, 6, 7, 10 and 11 have no name here.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in).
enum : int32 {
    // Values follow by position from 0; the static_assert after the list pins three of them, so an
    // entry inserted or removed shifts them and fails the build.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu,
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,
    effEditMouse,
    effEditKey,
    effEditIdle,
    effEditTop,
    effEditSleep,
    effIdentify,
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,
    effGetProgramNameIndexed,
    effCopyProgram,
    effConnectInput,
    effConnectOutput,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,
    effGetDestinationBuffer,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,
    effSetBypass,
    effGetEffectName,
    effGetErrorText,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,
    effGetIcon,
    effSetViewPosition,
    effGetParameterProperties,
    effKeysRequired,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};
static_assert(effIdentify == 22 && effCanDo == 51 && effGetNumMidiOutputChannels == 79);

// Host-callback opcodes (plug-in to host).
enum : int32 {
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected,
    // Value 5 is skipped; the entries after it continue from 6.
    audioMasterWantMidi = 6,
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime,
    audioMasterTempoAt,
    audioMasterGetNumAutomatableParameters,
    audioMasterGetParameterQuantization,
    audioMasterIOChanged,
    audioMasterNeedIdle,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,
    audioMasterGetNextPlug,
    audioMasterWillReplaceOrAccumulate,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,
    audioMasterGetOutputSpeakerArrangement,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon,
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,
    audioMasterCloseWindow,
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,
    audioMasterGetChunkFile,
    audioMasterGetInputSpeakerArrangement,
};
// Counting on from 6, GetTime is 7 and GetInputSpeakerArrangement lands on 49, as asserted.
static_assert(audioMasterGetProductString == 33 && audioMasterVendorSpecific == 35
              && audioMasterBeginEdit == 43 && audioMasterGetInputSpeakerArrangement == 49);

// Text sizes, terminating zero included.
enum : int32 {
    // A buffer of kVstMaxProgNameLen bytes holds at most 23 characters; kVstMaxParamStrLen leaves
    // room for 7.
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen = 100,
};

// effGetPlugCategory
enum : int32 {
    // Numbered by position: kPlugCategShell is 10 and kPlugCategGenerator 11.
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

// effSetProcessPrecision
enum : int32 { kVstProcessPrecision32 = 0, kVstProcessPrecision64 = 1 };

// ----- events (effProcessEvents, audioMasterProcessEvents)

enum : int32 { kVstMidiType = 1, kVstSysExType = 6 };
enum : int32 { kVstMidiEventIsRealtime = 1 };

// The common head of every event; byteSize counts the bytes after the
// first two fields.
struct VstEvent {
    int32 type;
    // For a 32-byte event this is 24.
    int32 byteSize;
    int32 deltaFrames; // sample offset in the current block
    int32 flags;
    // Room for the kind-specific part, so a VstEvent is 32 bytes, the size of a VstMidiEvent.
    char data[16];
};

struct VstMidiEvent {
    int32 type; // kVstMidiType
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    int32 noteLength;
    int32 noteOffset;
    char midiData[4]; // 1 to 3 bytes of a short message, the rest zero
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    int32 type; // kVstSysExType
    int32 byteSize;
    int32 deltaFrames;
    int32 flags;
    int32 dumpBytes; // bytes at sysexDump
    // Alignment leaves a 4-byte gap after dumpBytes, so this field starts at 24 and sysexDump at
    // 32.
    intptr resvd1;
    char* sysexDump;
    intptr resvd2;
};

// A block's events; the array holds numEvents pointers (declared with two).
struct VstEvents {
    int32 numEvents;
    // numEvents is followed by 4 bytes of padding, so reserved sits at 8 and the pointers start at
    // 16.
    intptr reserved;
    VstEvent* events[2];
};

// The list's numEvents pointers. Hosts allocate as many as they pass, beyond
// the two the record declares: index them through these, not the array.
inline VstEvent** eventSlots(VstEvents* list) { return list->events; }
// The const form serves a list that is only read; both forms give the address of the first of
// numEvents slots.
inline VstEvent* const* eventSlots(const VstEvents* list) { return list->events; }

// ----- time info (audioMasterGetTime)

enum : int32 {
    // Bits 4 and 5 have no name here.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;      // position in quarter notes
    double tempo;       // beats per minute
    double barStartPos; // quarter-note position of the current bar's start
    double cycleStartPos;
    double cycleEndPos;
    // The eight doubles take 64 bytes, so the int32 fields start at 64 and the record ends at 88.
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    int32 smpteOffset;
    int32 smpteFrameRate;
    int32 samplesToNextClock;
    int32 flags;
};

// ----- parameter properties (effGetParameterProperties)

enum : int32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    // Three floats put label at 12; its 64 bytes bring flags to 76.
    char label[kVstMaxLabelLen];
    int32 flags;
    int32 minInteger;
    int32 maxInteger;
    int32 stepInteger;
    int32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    // Four int16 fields fill bytes 104 to 111, so categoryLabel starts at 112 with no padding.
    int16 displayIndex;
    int16 category;
    int16 numParametersInCategory;
    int16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

// ----- pins and speakers (effGetInputProperties, effGetOutputProperties,
// effSetSpeakerArrangement, effGetSpeakerArrangement)

enum : int32 { kVstPinIsActive = 1 << 0, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

enum : int32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
};

// kSpeakerUndefined is the largest int32, kept apart from the small speaker numbers.
enum : int32 { kSpeakerUndefined = 0x7FFFFFFF, kSpeakerM = 0, kSpeakerL = 1, kSpeakerR = 2 };

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    int32 flags;
    int32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    // 64 + 4 + 4 + 8 + 48 makes the asserted 128 bytes.
    char future[48];
};

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    int32 type;
    // 16 + 64 + 4 + 28 makes the asserted 112 bytes.
    char future[28];
};

// Declared with eight speakers; hosts may pass records holding more.
struct VstSpeakerArrangement {
    int32 type;
    int32 numChannels;
    // Two int32 fields put the first speaker at 8, and eight speakers make the record 904 bytes. A
    // record holding n speakers needs 8 + 112 × n bytes, which is more than sizeof for n above 8.
    VstSpeakerProperties speakers[8];
};

// ----- editor (effEditGetRect)

struct ERect {
    // Four int16 coordinates make the asserted 8 bytes.
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

// ----- binary layout as hosts see it

static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit hosts");
// All members of these records are public data, so the records are standard-layout and offsetof on
// them is well defined. The 4 bytes after the int32 magic are padding, which puts the first
// pointer at 8.
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
// numPrograms to numOutputs are four int32 at 40 to 55, so flags takes 56 and padding brings
// resvd1 to 64.
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
// resvd1 and resvd2 fill 64 to 79; the three int32 and ioRatio then end at 96, where object
// starts.
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
// object and user take 96 to 111; uniqueID and version fill 112 to 119.
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
// future starts at 136, and its 56 bytes end the record at 192.
static_assert(sizeof(AEffect) == 192);
static_assert(sizeof(VstEvent) == 32);
// Six int32 take 24 bytes and eight chars the rest, matching VstEvent's 32.
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
// resvd2 at 40 closes the record at 48.
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
// categoryLabel's 24 bytes reach 136, and future's 16 reach 152.
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
static_assert(sizeof(ERect) == 8);

} // namespace rux::vst2
