#pragma once
// A plug-in for the editor tests: its 1002 is the Router over a small DSP
// root (two public parameters and a hidden one without MIDI learn), or, built
// without DSP side, a plain node that is no Router; and a host edit interface
// that takes automation requests.

#include <cstdint>
#include <vector>

#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/CCorvexSuitePlugin.h"
#include "shell/gui/Page.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/Action.h"

namespace editortest {

// Two public parameters and a hidden one that allows no MIDI learn.
inline const ParameterInfo kRootTable[3] = {
    {0, "Volume", 0, 0.5f, "Volume", &zpTypes::percent, "", 0, nullptr},
    {1, "Tone", 0, 0.25f, "Tone", &zpTypes::percent, "", 0, nullptr},
    {2, "Hidden", 0, 0.0f, "Hidden", &zpTypes::percent, "", 1, nullptr},
};

class TestRoot : public CCorvexSuiteDSP {
public:
    TestRoot(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IStreamInfoInterface* info)
        : CCorvexSuiteDSP(parent, info) {
        setParameterTable(kRootTable, 2, 3);
    }
};

// The host's edit interface with automation requests; answers the probe as told.
class HostAutomation : public shelltest::RecordingAutomation {
public:
    bool showAutomation(int32_t hostIndex) override {
        shown.push_back(hostIndex);
        return supported;
    }
    bool supported = true;
    std::vector<int32_t> shown;
};

// A plug-in whose 1002 is the Router over TestRoot, or, without DSP side, a
// plain node that is no Router.
class TestPlugin : public CCorvexSuitePlugin {
public:
    TestPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter, bool withDSP)
        : CCorvexSuitePlugin(adapter), withDSP_(withDSP) {
        if (!withDSP_) {
            const int32_t id = ruxPlugin::kDSPInterfaceId;
            insertInterface(&plainNode, &id);
        }
    }
    rux::CInterfaceComponent* getInterface(const int* id) override {
        if (withDSP_ && *id == ruxPlugin::kDSPInterfaceId && !root) {
            root = new TestRoot(dynamic_cast<ruxPlugin::IDSPParentInterface*>(getExternalAdapter()), getStreamInfo());
            buildDSPSide(root);
        }
        return CCorvexSuitePlugin::getInterface(id);
    }
    bool hasIncompatibleSettings() override { return incompatible; }

    struct PlainNode : rux::CInterfaceComponent, rux::Node {
        PlainNode() : rux::CInterfaceComponent(ruxPlugin::kDSPInterfaceId), rux::Node(nullptr) {}
    } plainNode;
    TestRoot* root = nullptr;
    bool incompatible = false;

private:
    bool withDSP_;
};

class CountingAction : public Action {
public:
    bool trigger() override { return ++count > 0; }
    int count = 0;
};

// A page with nothing on it.
class BlankPage : public Page {
public:
    using Page::Page;
};

} // namespace editortest
