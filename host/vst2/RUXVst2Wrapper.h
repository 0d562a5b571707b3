#pragma once
// The plug-in as a VST 2.4 effect: a wrapper that owns the VST 3 processor
// and controller of one instance and turns the host's effect calls into
// their calls. It is the host context of both (IHostApplication), their
// component handler (edits become audioMasterAutomate with begin and end
// edit) and unit handler, and it answers the extension interfaces through
// which the VST 3 side learns which host it runs in.
//
// Lifetime: made by create (VSTPluginMain), ended by effClose. The effect
// record is kept after close with its object pointer cleared, so that calls
// a host makes after close still find a valid record and answer 0.
//
// Threads: the dispatcher's calls come from the host's main thread (the
// thread that created the effect), except effProcessEvents, which comes with
// the process calls from the audio thread; some hosts make other calls there
// too (Ardour switches the effect on and off from its process thread), which
// then run no housekeeping and no GUI work. setParameter and getParameter may
// come from any thread. The audio-thread paths allocate nothing: the event
// list, the parameter changes and the scratch blocks are sized on the main
// thread.

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/vst2/Vst2ProcessBuffers.h"
#include "sdk/vst2/Vst2Abi.h"
#include "sdk/vst3/FObject.h"
#include "sdk/vst3/RuxVstInterfaces.h"

namespace Steinberg::Vst {

class RuxVstController;
class RuxVstProcess;

class RUXVst2Wrapper : public FObject,
                       public IHostApplication,
                       public IComponentHandler,
                       public IUnitHandler,
                       public IVstHostVendorSpecific,
                       public IVstSetCurrentProgram,
                       public IVstHostType {
public:
    static constexpr int32 kEventCapacity = 2048;
    static constexpr int32 kSysexBytes = 64 * 1024;
    static constexpr int32 kParamQueueCount = 512;
    static constexpr int32 kPointsPerQueue = 256;
    static constexpr int32 kProgramNameBytes = 1024;
    // Parameter names written into the host's buffers (terminating zero
    // included); displays and labels take the format's 8 bytes.
    static constexpr int32 kParamTextBytes = 32;
    static constexpr int32 kMaxBuses = 8;

    // Makes the processor of processorClassId from the factory, its
    // controller and the wrapper, and initialises them; the wrapper's effect
    // record, or null. The factory reference stays the caller's.
    static rux::vst2::AEffect* create(IPluginFactory* factory, const FUID& processorClassId, int32 uniqueId,
                                      rux::vst2::HostCallback hostCallback);

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // IHostApplication
    tresult getName(String128 name) override;
    tresult createInstance(TUID cid, TUID iid, void** obj) override;

    // IComponentHandler
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;

    // IUnitHandler
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) override;

    // IVstHostVendorSpecific: the host's vendor-specific call (opcode 35).
    intptr_t vendorSpecific(int32 code, intptr_t index, intptr_t value, void* ptr, float opt) override;
    // IVstSetCurrentProgram
    void setCurrentProgram(int32 program) override { currentProgram_ = program; }
    // IVstHostType: asks the host's product string on every call; the first
    // answer decides the kind for the wrapper's lifetime.
    int32 getHostType() override;

    // The host's vendor and product texts (empty when it gives none).
    std::string getHostVendorString();
    std::string getHostProductString();

    rux::vst2::AEffect* effect() const { return effect_; }

    // The host callback with this effect's record (0 without a callback).
    intptr_t callHost(int32 opcode, int32 index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    // The effect's entry points, as the host calls them.
    intptr_t dispatch(int32 opcode, int32 index, intptr_t value, void* ptr, float opt);
    void processReplacing(float** inputs, float** outputs, int32 frames);
    void processAccumulating(float** inputs, float** outputs, int32 frames);
    void setParameter(int32 index, float value);
    float getParameter(int32 index);

    // Answers of the product's own calls (public for the entry's tests).
    intptr_t canDo(const char* text);
    intptr_t vendorSpecificCall(int32 code, intptr_t index, void* ptr, float opt);
    void setProgram(int32 program);

private:
    RUXVst2Wrapper(rux::vst2::HostCallback hostCallback, int32 uniqueId);
    ~RUXVst2Wrapper() override;

    bool init(IPluginFactory* factory, const FUID& processorClassId);
    void close();
    bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }
    FUnknown* context() { return static_cast<IHostApplication*>(this); }

    void resume();
    void suspend();
    void updateProgramCount();
    int32 vst2Index(ParamID id) const;
    bool paramId(int32 index, ParamID& id) const;
    std::string programName(int32 program);
    bool hasEditor();
    intptr_t getChunk(void** data, bool isPreset);
    intptr_t setChunk(const void* data, intptr_t size, bool isPreset);
    intptr_t processEvents(const rux::vst2::VstEvents* events);
    void addMidi(const rux::vst2::VstMidiEvent& midi);
    bool getParameterProperties(int32 index, rux::vst2::VstParameterProperties* properties);
    bool pinProperties(bool input, int32 index, rux::vst2::VstPinProperties* properties);
    intptr_t editorCall(int32 opcode, intptr_t value, void* ptr);
    bool makeView();
    void closeEditor();
    void fillProcessContext();

    rux::vst2::AEffect* effect_ = nullptr;
    rux::vst2::HostCallback hostCallback_ = nullptr;
    std::thread::id mainThread_;

    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    RuxVstProcess* process_ = nullptr;
    IEditController* controller_ = nullptr;
    RuxVstController* rux_ = nullptr;
    IUnitInfo* unitInfo_ = nullptr;
    IConnectionPoint* componentPoint_ = nullptr;
    IConnectionPoint* controllerPoint_ = nullptr;
    // The editor: its view while it exists, the frame through which the view
    // asks the host for a new window size, and whether it is open.
    IPlugView* view_ = nullptr;
    IPlugFrame* editorFrame_ = nullptr;
    bool editorOpen_ = false;
    FUID processorClassId_;

    std::string name_;
    std::string vendor_;
    std::string subCategories_;
    int32 hostType_ = -1;
    int32 currentProgram_ = 0;
    ProgramListID programListId_ = kNoProgramListId;
    bool open_ = false;
    bool active_ = false;
    bool synth_ = false;
    bool offline_ = false;
    float sampleRate_ = 44100.0f;
    int32 blockSize_ = 1024;
    bool handedOut_ = false;
    bool editorAvailable_ = false;
    bool hasEventOutput_ = false;
    bool hasProcessContext_ = false;
    int32 vendorVersion_ = 0;
    int32 midiInputChannels_ = 0;
    ParamID bypassId_ = kNoParamId;
    int32 inputChannels_ = 0;
    int32 outputChannels_ = 2;
    int32 inputBuses_[kMaxBuses] = {};
    int32 outputBuses_[kMaxBuses] = {};
    int32 inputBusCount_ = 0;
    int32 outputBusCount_ = 0;

    // VST 2 parameter index to VST 3 id and back.
    std::vector<ParamID> paramIds_;
    std::vector<int32> paramFlags_;
    std::unordered_map<ParamID, int32> paramIndex_;
    // The controller's MIDI mapping: channel x (controllers 0-127, pressure,
    // pitch bend).
    ParamID midiMap_[16][130];

    // Audio-thread storage.
    Vst2EventList events_{kEventCapacity, kSysexBytes};
    Vst2ParameterChanges changes_{kParamQueueCount, kPointsPerQueue};
    ProcessContext processContext_{};
    std::vector<float> scratch_[2];

    std::vector<char> chunk_;
    char programNameBuffer_[kProgramNameBytes] = {};
    rux::vst2::VstSpeakerArrangement inputArrangement_{};
    rux::vst2::VstSpeakerArrangement outputArrangement_{};
    rux::vst2::ERect editorRect_{};
};

} // namespace Steinberg::Vst
