#pragma once
// The plug-in's DSP facade (interface id 1002). The host adapters and the GUI
// talk to the DSP root only through it: it forwards data, stream, process and
// parameter calls to the root, which it owns; it turns the GUI's edit gestures
// into the host's begin/perform/end edit on the host's flat parameter index;
// it passes the DSP side's parameter events and state changes to the host-side
// parent; and it keeps the host's last automation state per parameter so that
// the GUI's automation lights can be refreshed.
//
// The slots run on the GUI thread; parameter and process calls reach the root
// from the host's threads without any lock added here.

#include <QObject>

#include <cstdint>
#include <vector>

#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/HostParameterIndex.h"

class Dispatcher;

class Router : public QObject,
               public zpObserver,
               public rux::CInterfaceComponent,
               public ruxPlugin::IDSPInterface,
               public ruxPlugin::IMIDIInterface,
               public HostParameterIndex {
    Q_OBJECT
public:
    explicit Router(ruxPlugin::IDSPParentInterface* parent);
    // Releases the DSP root.
    ~Router() override;

    // Takes ownership of the root (a root held before is released) and sizes
    // the automation-state cache to its public parameter count, all -1.
    void setDSPRoot(ruxPlugin::IDSPInterface* root);
    ruxPlugin::IDSPInterface* getDSPRoot() const { return root_; }
    void setAutomation(ruxPlugin::IAutomationInterface* automation) { automation_ = automation; }
    void setDispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
    Dispatcher* getDispatcher() const { return dispatcher_; }

    // The host index of (module, index): the index itself for a public
    // parameter of the root, else -1.
    int32_t hostIndexOf(ruxPlugin::IDSPInterface* module, int32_t index) override;
    // The root's description of its public parameter hostIndex.
    const ParameterInfo* hostParameterInfo(int32_t hostIndex) override { return getParameterInfo(hostIndex); }
    // Caches the state and, for a public parameter, hands it to the dispatcher.
    void setAutomationState(int32_t hostIndex, int32_t state);
    // The cached state, -1 when none was received.
    int32_t cachedAutomationState(int32_t hostIndex) const;

    // Reports every public parameter's value to the parent.
    virtual void sendAllParameters();

    // Parent interface.
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t index) override;
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotify(ruxPlugin::IDSPInterface* child, int32_t code) override;

    // DSP interface.
    void release() override;
    void setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    int32_t hostCanDo(const char* capability) override;
    intptr_t hostVendorSpecific(int32_t code, intptr_t index, void* pointer, float option) override;
    int32_t getNumParameters(bool total) override;
    void setParameter(int32_t index, float normalised) override;
    float getParameter(int32_t index) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* hasOffset) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t findChildParameterIndex(ruxPlugin::IDSPInterface* child, int32_t childIndex) override;

    // MIDI interface: the root's MIDI part.
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    bool processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) override;
    void idle() override;
    const uint8_t* getMidiOutput(int32_t index, int32_t numFrames, int32_t* size, int32_t* sampleOffset) override;

    // Observer: parameter events that the DSP side passes on (kind 2).
    void notify(rux::Node* source, int32_t what, int32_t index, float value, void* data, int32_t size) override;

public slots:
    void touchParameter(ruxPlugin::IDSPInterface* module, long parameterIndex);
    void editParameter(ruxPlugin::IDSPInterface* module, long parameterIndex, float value);
    void releaseParameter(ruxPlugin::IDSPInterface* module, long parameterIndex);
    void activateCompareLight();
    void resendAutomationState(ruxPlugin::IDSPInterface* module, long parameterIndex);
    void resetAutomationLightsFromCache();
    void onSomeValueChanged(ruxPlugin::IDSPInterface* module, long index);

private:
    int32_t publicCount();
    bool isPublic(int32_t index);
    // Host index for an edit gesture: a public root parameter, else the
    // index the root mirrors the child's parameter at; -1 for none.
    int32_t gestureIndexOf(ruxPlugin::IDSPInterface* module, long index);

    Dispatcher* dispatcher_ = nullptr;
    ruxPlugin::IAutomationInterface* automation_ = nullptr;
    ruxPlugin::IDSPInterface* root_ = nullptr;
    ruxPlugin::IMIDIInterface* rootMidi_ = nullptr;
    ruxPlugin::IDSPParentInterface* parent_ = nullptr;
    std::vector<int32_t> automationStates_;
    bool insideStreamChange_ = false;
};
