#pragma once
// The product's plug-in object: one per instance. The first request for
// interface 1002 assembles the DSP side around a VorlaDSP (Router, observer
// chain, MIDI assignments with the product's default assignment); the GUI is
// built on the first request for 1005 once the product has one (until then
// 1005 answers null). Registered in the class registry as "RUXPluginInstance".

#include "shell/CCorvexSuitePlugin.h"

class Router;
class VorlaDSP;

class VorlaPlugin : public CCorvexSuitePlugin {
public:
    explicit VorlaPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter);
    ~VorlaPlugin() override;

    // Builds the DSP side on the first request for 1002; 0 answers the plug-in itself.
    rux::CInterfaceComponent* getInterface(const int* id) override;

    VorlaDSP* getDSP() const { return dsp_; }
    Router* getRouter() const { return router_; }

private:
    void buildDSP();

    Router* router_ = nullptr;
    VorlaDSP* dsp_ = nullptr;
};
