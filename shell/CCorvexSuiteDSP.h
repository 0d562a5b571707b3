#pragma once
// The DSP root every product of the shell derives from: the engine instance
// with the product's patch built from the configuration's
// "ConfigureVyInstance" element, the current preset name and path (data ids
// 3000 and 3001, the path saved with the plug-in state as 'prst'), the preset
// name reported to the host ('plfi') and an asynchronous MIDI entry that
// accepts and drops (products give it a queue). Answers interface id 1002.

#include <cstdint>

#include "engine/VyInstance.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/ruxTypes.h"

class InstanceAssignments;
class QIODevice;

class CCorvexSuiteDSP : public Rux::Vy::VyInstance,
                        public rux::CInterfaceComponent,
                        public ruxPlugin::IDSPAsyncMidiInterface {
public:
    static constexpr int32_t DataIdPresetName = 3000;
    static constexpr int32_t DataIdPresetPath = 3001;
    static constexpr int32_t DataIdPresetState = rux::fourCC("prst");
    static constexpr int32_t DataIdReportPresetName = rux::fourCC("plfi");

    // parent is taken as a zpDSP_Parent and streamInfo as a zpStreamInfo
    // (either may be null). Builds the patch from ":/PluginConfig.xml".
    CCorvexSuiteDSP(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IStreamInfoInterface* streamInfo);
    ~CCorvexSuiteDSP() override;

    // The product adds its default MIDI assignments here; nothing in the shell.
    virtual void addDefaultAssignments(InstanceAssignments* table);

    // The patch built from the configuration (owned by the engine instance),
    // null when the file or element is missing or the patch text was refused.
    Rux::Vy::VyPatch* getConfiguredPatch() const { return configuredPatch_; }

    // Receives the preset name on 'plfi'.
    void setProgramNameSink(ruxPlugin::IAutomationInterface* sink) { programNameSink_ = sink; }
    ruxPlugin::IAutomationInterface* getProgramNameSink() const { return programNameSink_; }

    // Parent interface.
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t index) override;

    // DSP interface.
    void setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) override;
    // Pending asynchronous MIDI first, then the engine instance's block.
    int32_t process(const ProcessBlockArgs& args) override;

    // Asynchronous MIDI: accepted and dropped here.
    bool postMidi(const uint8_t* message) override;
    void processPendingMidi() override;

protected:
    // Builds the configured patch from the "ConfigureVyInstance" element of
    // the configuration document; false when there is none.
    bool configureFromDocument(QIODevice* device);

private:
    void notifyData(int32_t id);
    void storeName(const char* bytes, int32_t size);

    Rux::Vy::VyPatch* configuredPatch_ = nullptr;
    ruxPlugin::IAutomationInterface* programNameSink_ = nullptr;
    char* presetName_ = nullptr;
    char* presetPath_ = nullptr;
};
