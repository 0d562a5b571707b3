#pragma once
// The per-instance plug-in object. Every part of an instance (stream info,
// automation, Router and DSP root, MIDI assignments, program interfaces, GUI)
// is reached by asking it for an interface id. It runs the instance's
// housekeeping from the host adapter's 40 ms timer, wraps and unwraps the
// 'chnk' (sound) and 'midi' (MIDI assignments) state chunks in a versioned
// envelope, and queues user alerts that the idle call shows one at a time.
// The product derives from it and builds its parts on demand.
//
// getChunk, setChunk, idle and guiIdle run on the host's main (GUI) thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "framework/ruxPluginInterfaces.h"

class Action;
class CCorvexSuiteDSP;
class InstanceAssignments;
class Router;
class zpStreamInfo;

class CCorvexSuitePlugin : public ruxPlugin::CPlugin, public ruxPlugin::IPostInitInterface {
public:
    // The caption and text of the alert queued for settings from a newer plug-in.
    static const char* const kIncompatibleCaption;
    static const char* const kIncompatibleText;

    // Registers the stream info under 1 and itself under 7.
    explicit CCorvexSuitePlugin(ruxPlugin::CExternalInterfaceAdapter* adapter);
    ~CCorvexSuitePlugin() override;

    void release() override;
    // The DSP side's housekeeping, the MIDI assignments' idle, then at most
    // one queued alert.
    void idle() override;
    void guiIdle() override;
    bool setChunk(int32_t id, const char* data, int32_t size) override;
    // A new byte array (free it with delete[]) or null.
    const char* getChunk(int32_t id, int32_t* size) override;
    bool hasIncompatibleSettings() override { return incompatible_; }

    void postInit() override {}

    ruxPlugin::CExternalInterfaceAdapter* getExternalAdapter() const { return adapter_; }
    zpStreamInfo* getStreamInfo() const { return streamInfo_; }
    InstanceAssignments* getAssignments() const { return assignments_; }
    size_t pendingActionCount() const { return pendingActions_.size(); }

protected:
    // Builds the DSP side around a new DSP root: the Router with the host
    // adapter's parent side (1003) owning the root, the automation-state
    // cache, the Router in the root's observer chain, the root cell, the
    // host's automation interface (2) for the Router and as the root's
    // program name sink, the MIDI assignment table with the root's default
    // assignments; maps 1002 to the Router, 4 to the root and 3 to the table,
    // and makes the Router the idle target. Returns the Router.
    Router* buildDSPSide(CCorvexSuiteDSP* root);

    void setGUITarget(ruxPlugin::IRTASGUIInterface* gui) { guiTarget_ = gui; }
    ruxPlugin::IRTASGUIInterface* getGUITarget() const { return guiTarget_; }
    // Called by every envelope read with whether its settings are readable
    // here; the product hands it to its editor (interface 1005).
    virtual void tellEditorSettingsCompatible(bool /*compatible*/) {}
    void queueAction(Action* action) { pendingActions_.push_back(action); }

private:
    ruxPlugin::IDSPInterface* dspSide();
    bool isStateDataId(ruxPlugin::IDSPInterface* dsp, int32_t id);
    bool readEnvelope(int32_t id, const char* data, int32_t size);


    ruxPlugin::CExternalInterfaceAdapter* adapter_;
    zpStreamInfo* streamInfo_;
    InstanceAssignments* assignments_ = nullptr;
    // The cell through which the MIDI assignments find the DSP root.
    ruxPlugin::IDSPInterface** rootCell_ = nullptr;
    Router* router_ = nullptr;
    ruxPlugin::IDSPInterface* idleTarget_ = nullptr;
    ruxPlugin::IRTASGUIInterface* guiTarget_ = nullptr;
    int32_t contentVersion_ = 0;
    bool incompatible_ = false;
    std::vector<Action*> pendingActions_;
};
