#pragma once
// The plug-in's VST 3 edit controller. It keeps no model of its own: it shows
// the host the DSP's public parameters of the plug-in object of its
// processor, followed by 2,080 hidden
// parameters (id 9999 + channel x 130 + controller) through which the host's
// MIDI mapping carries control changes (0-127), channel pressure (128) and
// pitch bend (129) to the processor. In a VST 3 host the program list holds
// the presets, and its program-change parameter (id 9998) loads the one the
// host's preset menu names; a point on it that no menu choice stands behind
// is a MIDI program change, which the MIDI side steps through the presets
// on, as it does for one that arrives as MIDI. It also offers the extensions
// the VST 2 wrapper asks for.
//
// Its processor: the host connects the two objects of an instance
// (IConnectionPoint), and the processor's message names it (VstPairing.h).
// Until then, from initialize on, the controller takes the processor that
// was initialised last and has no controller yet, one of its own host
// context first: right where each instance has its own context (the VST 2
// wrapper) and for hosts that make an instance's two objects one after the
// other; the connection corrects it otherwise. The controller holds a
// reference to its processor and reaches the plug-in object, the Router and
// the GUI through it at each use, never by a pointer of its own: the
// processor may be terminated and initialised again (a new plug-in object)
// while the controller stays initialised.
//
// Threads: the host's main thread, except getParameterScale, whose values the
// processor copies on the main thread before processing starts, and
// getRouter, which the VST 2 wrapper also calls on the audio thread (the
// pairing does not change while the wrapper's instance is open), and
// setParamNormalized of the program-change parameter, which any thread may
// call (hosts pass MIDI program changes there from their audio thread).

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "sdk/vst3/EditController.h"
#include "sdk/vst3/RuxVstInterfaces.h"

namespace Steinberg::Vst {

class RuxVstProcess;
class RuxVstView;

// A DSP parameter as the host sees it: the host's normalised value times
// scale is the DSP's normalised value.
class RuxVstParameter : public Parameter {
public:
    RuxVstParameter(int32 index, ruxPlugin::IDSPInterface* router, bool sibling);

    float getScale() const { return scale_; }
    void setScale(float scale) { scale_ = scale; }

    // Decibels of the normalised value: "%.2f", or "-oo" at or below 0.0001.
    void toString(ParamValue valueNormalized, String128 string) const override;
    // A number x in decibels (a positive x read as -x) to 10^(x/20).
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;

    // The host's record of DSP parameter index, rebuilt from the DSP. Its
    // unit field holds the value type's unit when that is the same at every
    // value, else nothing (the value texts carry their units either way).
    static ParameterInfo makeInfo(int32 index, ruxPlugin::IDSPInterface* router, bool sibling, float* scale);

private:
    float scale_ = 1.0f;
};

// The single program list (id 1, "default") used where the host is not a
// program-change host.
class RuxVstProgramList : public ProgramList {
public:
    RuxVstProgramList() : ProgramList(u"default", 1) {}
};

class RuxVstController : public EditControllerEx1,
                         public IMidiMapping,
                         public IVstParameterProperties,
                         public IVstProgramChange,
                         public IVstPostInit,
                         public IVstGetProgramName,
                         public IRuxVstHasEditor {
public:
    static constexpr ParamID kFirstMidiParamId = 9999;
    static constexpr int32 kMidiControllers = 130;
    static constexpr int32 kMidiChannels = 16;
    static constexpr ProgramListID kProgramListId = 1;
    static constexpr int32 kHiddenCount = kMidiChannels * kMidiControllers;
    // The program-change parameter of the root unit's program list, after the
    // hidden ones; VST 3 hosts only (a VST 2 wrapper's hosts change programs
    // through the wrapper, and pass MIDI program changes as MIDI). Its value
    // is program / (program count - 1): VST 3 hosts list the unit's programs
    // in their preset menus only when it has one, choose from the menu
    // through it, and pass a MIDI program change n as program n.
    static constexpr ParamID kProgramChangeParamId = 9998;

    RuxVstController() = default;
    // The factory's create function: a new controller (IEditController, one
    // reference).
    static FUnknown* createInstance(void* context);

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // Fails (kResultFalse) when no processor of this library is initialised:
    // the parameters are read from one.
    tresult initialize(FUnknown* context) override;
    // Lets go of the processor.
    tresult terminate() override;

    // IConnectionPoint: once connected, asks the peer to name its
    // processor; the processor message pairs the controller with it.
    tresult connect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // Pairs this controller with processor (null: none). A controller
    // paired with processor before loses it.
    void pair(RuxVstProcess* processor);
    void unpair() { pair(nullptr); }
    RuxVstProcess* getProcessor() const { return processor_; }

    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    // The public parameters, then the hidden ones.
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    // "editor" (exactly): a new view over the plug-in's GUI (one reference
    // for the caller); null without a GUI or for any other name.
    IPlugView* createView(FIDString name) override;
    // A RuxVstView becomes the current view and joins the attached views.
    void editorAttached(IPlugView* view) override;
    // The current view becomes null; the view leaves the attached views.
    void editorRemoved(IPlugView* view) override;

    // IMidiMapping
    tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                        ParamID& id) override;

    // The VST 2 wrapper's extensions.
    bool getParameterProperties(int32 index, void* properties) override;
    bool setProgram(int32 index) override;
    bool postInit() override { return true; }
    using EditControllerEx1::getProgramName;
    bool getProgramName(int32 index, char* buffer, int32* size, bool longLimit, bool path) override;
    bool hasEditor() override { return getGui() != nullptr; }

    // The scale of DSP parameter id (1.0 when there is none).
    float getParameterScale(int32 id) const;
    // The host is a VST 2 host of type 0 or 4.
    bool isProgramChangeHost() const;
    // The host is a VST 3 host itself, not the VST 2 wrapper (its context
    // does not answer IVstHostType).
    bool isVst3Host() const { return hostType() == -1; }
    bool hasProgramChangeParameter() const { return hasProgramParameter_; }
    // The processor's housekeeping (main thread), before the plug-in's idle:
    // a value set on the controller's program-change parameter (the host's
    // preset menu) off the main thread since the last call loads that program
    // of the list (set on the main thread, it loaded at once); the host is
    // told of the new values by announceOwnChanges. The processor tells the
    // menu's copies of its choices, passed on as points, from MIDI program
    // changes passed the same way (RuxVstProcess::awaitChoice).
    void takeProgramChanges();
    // The processor's housekeeping (main thread), after the plug-in's idle,
    // outside any host call that changes values: tells the host every value
    // the plug-in changed by itself since it last told it (a program loaded
    // by any route, values the product set without an edit, edits the queue
    // dropped), so that the host's own controls show what the plug-in
    // holds. The documented way is a re-read of the values
    // (restartComponent(kParamValuesChanged)), which a program load always
    // asks for; values the host may have taken into its copy already (a
    // program's values reported as output parameter changes), and every
    // value in the VST 2 wrapper, go as edits (begin, perform, end) instead,
    // as a re-read would find nothing new in them.
    void announceOwnChanges();
    // Program 0 of the single list gets the name (UTF-8, at most 255 bytes).
    void setProgramName(const char* name);
    void rebuildProgramList();
    // A program-change host (whose context answers IVstSetCurrentProgram)
    // learns the program the instance holds: the preset last loaded or
    // recognised, -1 while none has been.
    void reportCurrentProgram();

    // The attached editor view, null when none.
    RuxVstView* getEditorView() const { return view_; }
    size_t getAttachedViewCount() const { return views_.size(); }
    // The processor of this controller has a plug-in object (so its GUI
    // exists).
    bool isInstanceRegistered() const { return plugin() != nullptr; }

    int32 getPublicParameterCount() const { return publicCount_; }
    // The parts of the processor's plug-in object, null without one.
    ruxPlugin::IDSPInterface* getRouter() const;
    ruxPlugin::IRTASGUIInterface* getGui() const;
    // The processor's plug-in generation (0 without a processor): a GUI
    // seen under one generation is gone once it changed.
    uint64_t getInstanceGeneration() const;

protected:
    ~RuxVstController() override;

private:
    int32 hostType() const;
    rux::CMappedInterfaceCompound* plugin() const;
    // The processor a controller initialised with context most likely
    // belongs to, or null.
    static RuxVstProcess* likelyProcessor(FUnknown* context);

    // One reference held while paired.
    RuxVstProcess* processor_ = nullptr;
    // This controller counts as a live instance part (initialised).
    bool counted_ = false;
    ProgramList* programList_ = nullptr;
    RuxVstView* view_ = nullptr;
    std::vector<RuxVstView*> views_;
    int32 publicCount_ = 0;
    bool sibling_ = false;
    // Index of a hidden parameter's id (0 .. kHiddenCount - 1), or -1.
    int32 hiddenIndex(ParamID id) const;

    ParamID hiddenIds_[kHiddenCount] = {};
    // The hidden parameters' values; empty while not initialised.
    std::vector<double> hiddenValues_;

    // The program-change parameter (VST 3 hosts only).
    ParameterInfo programParameterInfo() const;
    // The program of a normalised value of the program-change parameter.
    int32 programOf(ParamValue value) const;
    // Loads program through the plug-in object's program change (on the
    // preset browser's thread; queued to it from any other); true when it
    // is one of the list.
    bool loadProgram(int32 program);
    // Main thread: loads the value set on the controller since the last
    // call, if any; true when it loaded.
    bool loadChosenProgram();
    bool hasProgramParameter_ = false;
    // The value last set on the controller and not yet loaded (set from a
    // thread other than the main one, it waits for the next housekeeping);
    // negative: none.
    std::atomic<float> chosenValue_{-1.0f};
    // Main thread: a program loaded whose values the host has not yet been
    // told to read again; the next housekeeping that may tell it does.
    bool valuesToAnnounce_ = false;
    // Main thread: the processor's count of value reports taken, as of the
    // last announcement.
    uint32_t reportsAnnounced_ = 0;
    // A set of public parameter id to value changes no DSP value (within
    // float rounding).
    bool repeatsValueInForce(ParamID id, ParamValue value) const;
};

} // namespace Steinberg::Vst
