#pragma once
// The product's plug-in object: one per instance. The first request for
// interface 1002 assembles the DSP side around a VorlaDSP (Router, observer
// chain, MIDI assignments with the product's default assignment); the first
// request for 1005 after it builds the editor, on the thread that owns the
// application object only (elsewhere, before 1002 or without an application
// object 1005 answers null). Registered in the class registry as
// "RUXPluginInstance".

#include "shell/CCorvexSuitePlugin.h"

class CCorvexSuiteGUI;
class Router;
class VorlaController;
class VorlaDSP;

class VorlaPlugin : public CCorvexSuitePlugin {
public:
    explicit VorlaPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter);
    ~VorlaPlugin() override;

    // Builds the DSP side on the first request for 1002; 0 answers the plug-in itself.
    rux::CInterfaceComponent* getInterface(const int* id) override;

    VorlaDSP* getDSP() const { return dsp_; }
    Router* getRouter() const { return router_; }
    VorlaController* getController() const { return controller_; }
    CCorvexSuiteGUI* getGUI() const { return gui_; }

protected:
    void tellEditorSettingsCompatible(bool compatible) override;
    // A restored sound also moves the preset that MIDI program changes step
    // from.
    bool setChunk(int32_t id, const char* data, int32_t size) override;

private:
    void buildDSP();
    void buildGUI();

    Router* router_ = nullptr;
    VorlaDSP* dsp_ = nullptr;
    VorlaController* controller_ = nullptr;
    CCorvexSuiteGUI* gui_ = nullptr;
};
