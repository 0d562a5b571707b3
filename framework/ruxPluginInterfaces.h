#pragma once
// The abstract interfaces through which the host adapter, the shell objects,
// the engine and its modules and the GUI talk to each other, the interface
// ids under which the plug-in objects hand them out, the block, transport and
// MIDI conventions, and the observer interface.
//
// Every interface starts with its virtual destructor; the order of the
// operations after it is fixed. Slots without an operation in this system keep
// their place as placeholders.

#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxNode.h"

// ---------------------------------------------------------------------------
// Block call

namespace BlockFlags {
inline constexpr uint32_t InputSilent = 0x1;   // the input is silent
inline constexpr uint32_t OutputSilent = 0x2;  // the module produced nothing
inline constexpr uint32_t ClearOutputs = 0x4;  // clear outputs first; the clearer removes the bit
inline constexpr uint32_t Format4 = 0x100000;  // 4 channels
inline constexpr uint32_t Format5 = 0x200000;  // 5 channels (written as 0x300000)
inline constexpr uint32_t Format6 = 0x400000;  // 6 channels (written as 0x700000)
inline constexpr uint32_t Format8 = 0x800000;  // 8 channels (written as 0xF00000)
inline constexpr uint32_t FormatMask = 0xF00000;
} // namespace BlockFlags

// Channel count of a block: the highest channel-format bit that is set wins;
// without one the block is stereo.
constexpr int32_t blockChannelCount(uint32_t flags) {
    if (flags & BlockFlags::Format8) return 8;
    if (flags & BlockFlags::Format6) return 6;
    if (flags & BlockFlags::Format5) return 5;
    if (flags & BlockFlags::Format4) return 4;
    return 2;
}

struct ProcessBlockArgs {
    float** inputs;     // input channel pointers
    float** outputs;    // output channel pointers
    int32_t numFrames;
    uint32_t* flags;    // BlockFlags; the callee may change them
    int32_t offset;     // first frame inside every channel buffer
};

// The flag word of transportChanged; the new values are read from the
// stream info.
namespace TransportFlags {
inline constexpr uint32_t Stopped = 0x2;
inline constexpr uint32_t Started = 0x4;
inline constexpr uint32_t Relocated = 0x8;  // song position moved
inline constexpr uint32_t TempoChanged = 0x20;
inline constexpr uint32_t BarLengthChanged = 0x40;
} // namespace TransportFlags

// A MIDI message as passed between DSP objects (by pointer to its bytes). The
// engine passes longer records that start with these three bytes.
struct MidiEvent {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// ---------------------------------------------------------------------------
// Observer

// The "what" argument of zpObserver::notify.
enum NotifyKind : int32_t {
    NotifySourceDestroyed = 0,   // index -1, value 0, no data
    NotifyParameterChanged = 1,  // parameter index (or 'mute'/'solo'), normalised value
    NotifyParameterEdit = 2,     // a module changed one of its own parameters
    NotifyUserData = 5,          // index = the data id that changed
};

// A listener to one or more DSP objects.
class zpObserver {
public:
    virtual void notify(rux::Node* source, int32_t what, int32_t index, float value, void* data,
                        int32_t size) = 0;
    // Flushes pending notifications.
    virtual void idle();
    virtual bool wantsImmediateDelivery();
    virtual ~zpObserver();
};

// ---------------------------------------------------------------------------
// Interfaces

namespace ruxPlugin {

// Interface ids for rux::CInterfaceComponent::getInterface.
inline constexpr int32_t kStreamInfoInterfaceId = 1;          // IStreamInfoInterface
inline constexpr int32_t kAutomationInterfaceId = 2;          // IAutomationInterface
inline constexpr int32_t kMidiAssignmentsInterfaceId = 3;     // IMIDIInterface (MIDI assignments)
inline constexpr int32_t kAsyncMidiInterfaceId = 4;           // IDSPAsyncMidiInterface
inline constexpr int32_t kProgramListInterfaceId = 5;         // IProgramListInterface
inline constexpr int32_t kProgramChangeInterfaceId = 6;       // IProgramChangeInterface
inline constexpr int32_t kPostInitInterfaceId = 7;            // IPostInitInterface
inline constexpr int32_t kDSPInterfaceId = 1002;              // IDSPInterface (the Router)
inline constexpr int32_t kDSPParentInterfaceId = 1003;        // IDSPParentInterface
inline constexpr int32_t kPluginInfoInterfaceId = 1004;       // IRTASPluginInfoInterface
inline constexpr int32_t kGUIInterfaceId = 1005;              // IRTASGUIInterface
inline constexpr int32_t kVendorInitInterfaceId = 5001;       // nobody provides it
inline constexpr int32_t kParameterPropertiesInterfaceId = 5002;  // nobody provides it

class IDSPInterface;
class IStreamInfoInterface;

// The side of a DSP object that its children and the host see. Derived
// interfaces inherit it virtually, so one object can implement it once for
// both roles.
class IDSPParentInterface {
public:
    virtual ~IDSPParentInterface() = default;
    virtual bool setData(int32_t id, const void* data, int32_t size) = 0;
    // The block stays owned by the answering object.
    virtual const void* getData(int32_t id, int32_t* size) = 0;
    // Ids whose getData blocks belong in saved state, for index 0, 1, ...;
    // 0 ends the list.
    virtual int32_t getStateDataId(int32_t index) = 0;
    // A child reports that it changed one of its own parameters.
    virtual void childParameterChanged(IDSPInterface* child, int32_t index, float value) = 0;
    virtual void childNotify(IDSPInterface* child, int32_t code) = 0;
};

class IDSPInterface : public virtual IDSPParentInterface {
public:
    ~IDSPInterface() override = default;
    virtual void release() = 0;
    virtual void setStreamInfo(IStreamInfoInterface* streamInfo) = 0;
    virtual void transportChanged(uint32_t transportFlags, double value) = 0;
    virtual int32_t process(const ProcessBlockArgs& args) = 0;
    virtual int32_t hostCanDo(const char* capability) = 0;
    virtual intptr_t hostVendorSpecific(int32_t code, intptr_t index, void* pointer, float option) = 0;
    virtual int32_t getNumParameters(bool total) = 0;
    virtual void setParameter(int32_t index, float normalised) = 0;
    virtual float getParameter(int32_t index) = 0;
    virtual const ParameterInfo* getParameterInfo(int32_t index) = 0;
    virtual float getParameterOffset(int32_t index, int32_t* hasOffset) = 0;
    virtual bool isParameterAutomatable(int32_t index) = 0;
    virtual int32_t findChildParameterIndex(IDSPInterface* child, int32_t childIndex) = 0;
};

class IMIDIInterface {
public:
    virtual ~IMIDIInterface() = default;
    virtual bool processMidi(const uint8_t* message, int32_t bus, bool external) = 0;
    virtual bool midiEvent(const uint8_t* message, int32_t bus, bool external) = 0;
    virtual void idle() = 0;
    // The MIDI produced in the last block.
    virtual const uint8_t* getMidiOutput(int32_t index, int32_t numFrames, int32_t* size,
                                         int32_t* sampleOffset) = 0;
    // A message of size bytes: system-exclusive messages are longer than the
    // three bytes processMidi reads. Receivers that do not read more than three
    // bytes get the message from processMidi (a shorter one padded with zeros).
    virtual bool processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) {
        if (!message || size < 1) return false;
        if (size >= 3) return processMidi(message, bus, external);
        const uint8_t padded[3] = {message[0], size > 1 ? message[1] : uint8_t{0}, 0};
        return processMidi(padded, bus, external);
    }
};

// MIDI messages posted from a non-audio thread and handed to processMidi
// (processMidiMessage when sized) on the audio thread.
class IDSPAsyncMidiInterface {
public:
    virtual ~IDSPAsyncMidiInterface() = default;
    // False when the queue is full.
    virtual bool postMidi(const uint8_t* message) = 0;
    virtual void processPendingMidi() = 0;
    // A message of size bytes; false when it is not taken (queue full, or
    // longer than a queue entry holds: such a message is dropped whole).
    virtual bool postMidiMessage(const uint8_t* message, int32_t size) {
        if (!message || size < 1 || size > 3) return false;
        const uint8_t padded[3] = {message[0], size > 1 ? message[1] : uint8_t{0}, size > 2 ? message[2] : uint8_t{0}};
        return postMidi(padded);
    }
};

// Setters take the new value by pointer.
class IStreamInfoInterface {
public:
    virtual ~IStreamInfoInterface() = default;
    // True when the tempo changed.
    virtual bool setTempo(double bpm) = 0;
    // Moves the song position by frames; returns the new position.
    virtual double advance(int32_t frames) = 0;
    virtual float getSampleRate() = 0;
    virtual bool setSampleRate(const float* sampleRate) = 0;
    virtual int32_t getBlockSize() = 0;
    virtual void setBlockSize(const int32_t* blockSize) = 0;
    virtual int32_t getNumInputs() = 0;
    virtual void setNumInputs(const int32_t* numInputs) = 0;
    virtual int32_t getNumOutputs() = 0;
    virtual void setNumOutputs(const int32_t* numOutputs) = 0;
    virtual double getSongPosition() = 0;
    virtual void setSongPosition(const double* position) = 0;
    virtual double getBarGridOffset() = 0;
    virtual void setBarGridOffset(const double* offset) = 0;
    virtual double getQuarterNotesPerBar() = 0;
    virtual void setQuarterNotesPerBar(const double* quarterNotes) = 0;
    virtual double getTempo() = 0;
    virtual void setTempoRaw(const double* bpm) = 0;
    virtual double getBeatsPerSample() = 0;
    virtual void setBeatsPerSample(const double* beatsPerSample) = 0;
    virtual double getSamplesPerBeat() = 0;
    virtual void setSamplesPerBeat(const double* samplesPerBeat) = 0;
    virtual bool isPlaying() = 0;
    virtual void setPlaying(const bool* playing) = 0;
    virtual void* getAuxPointer1() = 0;
    virtual void* getAuxPointer2() = 0;
    virtual bool isOffline() = 0;
    virtual void setOffline(const bool* offline) = 0;
};

// Edits reported towards the host.
class IAutomationInterface {
public:
    virtual ~IAutomationInterface() = default;
    virtual void beginEdit(int32_t index) = 0;
    virtual void performEdit(int32_t index, float value) = 0;
    virtual void endEdit(int32_t index) = 0;
    // Asks the host to show its automation of a parameter; with -1 only
    // whether the host takes such requests. No host here does.
    virtual bool showAutomation(int32_t /*hostIndex*/) { return false; }
    virtual void programNameChanged(const char* name) = 0;
    virtual void programListChanged() = 0;
};

class IProgramListInterface {
public:
    virtual ~IProgramListInterface() = default;
    virtual int32_t getProgramCount() = 0;
    // *size: capacity of dst on entry.
    virtual int32_t getProgramName(int32_t index, char* dst, uint32_t* size) = 0;
    virtual bool getProgramPath(int32_t index, char* dst, uint32_t* size) = 0;
};

class IProgramChangeInterface {
public:
    virtual ~IProgramChangeInterface() = default;
    // True when the program exists and its load was done or queued.
    virtual bool programChange(int32_t index) = 0;
    virtual int32_t getCurrentProgram() = 0;
};

class IPostInitInterface {
public:
    virtual ~IPostInitInterface() = default;
    virtual void postInit() = 0;
};

// The plug-in information read from the configuration. Texts are
// zero-terminated and stay owned by the answering object.
class IRTASPluginInfoInterface {
public:
    virtual ~IRTASPluginInfoInterface() = default;
    virtual const char* getVendorNames() = 0;
    virtual int32_t getVendorId() = 0;
    virtual const char* getProductNames() = 0;
    virtual int32_t getProductId() = 0;
    virtual int32_t getProductVersion() = 0;
    virtual int32_t getProductCategory() = 0;
    virtual int32_t getInputStemFormat() = 0;
    virtual int32_t getOutputStemFormat() = 0;
    virtual int32_t getSidechainStemFormat() = 0;
    // Auxiliary output bus names separated by '\'.
    virtual const char* getAuxOutputNames() = 0;
    virtual int32_t getNumMidiChannels() = 0;
    virtual const char* getInfoText() = 0;
    virtual int32_t reserved13() { return 0; }
    virtual int32_t getFeatures() = 0;
};

// The GUI as the host adapter sees it.
class IRTASGUIInterface {
public:
    virtual ~IRTASGUIInterface() = default;
    // Deletes the GUI.
    virtual void release() = 0;
    virtual void getSize(int32_t* width, int32_t* height) = 0;
    virtual void reserved3() {}
    virtual void setPosition(int32_t x, int32_t y) = 0;
    virtual void setHostTypeFlag(int32_t flag) = 0;
    virtual void attach(void* parentWindow, int32_t x, int32_t y) = 0;
    virtual void detach() = 0;
    virtual void idle() = 0;
    virtual void setParameter(int32_t index, float value) = 0;
    virtual void setAutomationState(int32_t index, int32_t state) = 0;
    // -1 when no parameter is at that point.
    virtual int32_t getParameterAt(int32_t x, int32_t y) = 0;
    virtual void setRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void reserved13() {}
    virtual void setApplicationValue(int32_t value) = 0;
    virtual bool restoreState(const char* data, long bytes, bool isPreset) = 0;
    // Owned by the GUI until the next call; null or *size 0 when empty.
    virtual const char* saveState(int32_t* size) = 0;
    virtual void reserved17() {}
    virtual void reserved18() {}
    virtual void reserved19() {}
};

// The per-process init object.
class CInitObject : public rux::CMappedInterfaceCompound {
public:
    using rux::CMappedInterfaceCompound::CMappedInterfaceCompound;
    ~CInitObject() override;
};

// The plug-in object: its services are handed out by interface id.
class CPlugin : public rux::CMappedInterfaceCompound {
public:
    using rux::CMappedInterfaceCompound::CMappedInterfaceCompound;
    ~CPlugin() override;
    virtual void release() = 0;
    virtual void idle() = 0;
    virtual void guiIdle() = 0;
    virtual bool setChunk(int32_t id, const char* data, int32_t size) = 0;
    virtual const char* getChunk(int32_t id, int32_t* size) = 0;
    virtual bool hasIncompatibleSettings() = 0;
};

// The host adapter's side of the plug-in objects.
class CExternalInterfaceAdapter : public rux::CInterfaceComponent {
public:
    using rux::CInterfaceComponent::CInterfaceComponent;
    ~CExternalInterfaceAdapter() override;
};

} // namespace ruxPlugin
