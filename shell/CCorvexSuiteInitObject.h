#pragma once
// The shell's process-wide init object: reads the compiled-in configuration
// ":/PluginConfig.xml" into the plug-in information record (answered under
// interface id 1004), names the application for the process's settings and
// installs the shell's logger registry. One exists per loaded library, made
// before the first plug-in instance; the product derives from it.

#include "framework/ruxPluginInterfaces.h"
#include "shell/PluginInfoRecord.h"

class QIODevice;

class CCorvexSuiteInitObject : public ruxPlugin::CInitObject, public ruxPlugin::IRTASPluginInfoInterface {
public:
    CCorvexSuiteInitObject();
    // Deletes the process-wide logger registry, then empties the interface map.
    ~CCorvexSuiteInitObject() override;

    // IRTASPluginInfoInterface
    const char* getVendorNames() override { return info_.vendorNames; }
    int32_t getVendorId() override { return info_.vendorId; }
    const char* getProductNames() override { return info_.productNames; }
    int32_t getProductId() override { return info_.productId; }
    int32_t getProductVersion() override { return info_.productVersion; }
    int32_t getProductCategory() override { return info_.categories; }
    int32_t getInputStemFormat() override { return info_.inputStemFormat; }
    int32_t getOutputStemFormat() override { return info_.outputStemFormat; }
    int32_t getSidechainStemFormat() override { return info_.sidechainStemFormat; }
    const char* getAuxOutputNames() override { return info_.auxOutputNames; }
    int32_t getNumMidiChannels() override { return info_.numMidiChannels; }
    const char* getInfoText() override { return info_.infoText; }
    int32_t getFeatures() override { return info_.features; }

    const PluginInfoRecord& info() const { return info_; }

    // Reads a configuration document into record (which keeps what the
    // document does not give). When the document has Info and Info/RTAS, sets
    // the Qt organisation name "RuxWorks" and the application name from
    // SettingsProductName (else Name). False when the document cannot be
    // parsed or lacks Info or RTAS.
    static bool readConfiguration(QIODevice* device, PluginInfoRecord* record);

private:
    PluginInfoRecord info_;
};
