#pragma once
// A plug-in object, init object, Router and MIDI side that record what the
// VST 3 processor and controller ask of them, registered under the product's
// names so that the processor creates them.

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/ParameterInfo.h"
#include "framework/ruxFactory.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"

namespace rux::test::vst3 {

class FakePlugin;

struct FakeLog {
    std::vector<std::string> calls;
    int idleCount = 0;
    int pluginsAlive = 0;
    int initObjectsMade = 0;
    int initObjectsAlive = 0;
    bool initHasInfo = true;
    // Plug-in objects made while set carry a GUI (interface 1005).
    bool withGui = false;
    // The plug-in object made last, null once it is deleted.
    FakePlugin* lastPlugin = nullptr;
    std::thread::id idleThread;
    // The thread the log was first used on (the test program's main thread),
    // and the housekeeping and GUI work (idle, guiIdle, the GUI's idle,
    // setParameter and saveState) done on any other, by name.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> offMainThread;
    void onGuiSide(const char* what) {
        if (std::this_thread::get_id() != mainThread) offMainThread.emplace_back(what);
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
FakeLog& fakeLog();

class FakeRouter : public rux::CInterfaceComponent, public ruxPlugin::IDSPInterface {
public:
    static constexpr int kParams = 130;
    FakeRouter();
    bool setData(int32_t id, const void*, int32_t) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t index) override { return index == 0 ? 'prst' : 0; }
    void childParameterChanged(IDSPInterface*, int32_t, float) override {}
    void childNotify(IDSPInterface*, int32_t) override {}
    void release() override {}
    void setStreamInfo(ruxPlugin::IStreamInfoInterface*) override {}
    void transportChanged(uint32_t flags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    int32_t hostCanDo(const char*) override { return 0; }
    intptr_t hostVendorSpecific(int32_t, intptr_t, void*, float) override { return 0; }
    int32_t getNumParameters(bool) override { return kParams; }
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override { return index >= 0 && index < kParams ? values[index] : 0.0f; }
    const ::ParameterInfo* getParameterInfo(int32_t index) override {
        return index >= 0 && index < kParams ? &infos[index] : nullptr;
    }
    float getParameterOffset(int32_t, int32_t* has) override { return *has = 0, 0.0f; }
    bool isParameterAutomatable(int32_t index) override { return index != 7; }
    int32_t findChildParameterIndex(IDSPInterface*, int32_t) override { return -1; }

    float values[kParams] = {};
    ::ParameterInfo infos[kParams] = {};
    std::vector<int32_t> latency;
};

class FakeMidi : public rux::CInterfaceComponent, public ruxPlugin::IMIDIInterface {
public:
    FakeMidi() : rux::CInterfaceComponent(3) {}
    bool processMidi(const uint8_t* m, int32_t, bool) override;
    bool midiEvent(const uint8_t*, int32_t, bool) override { return true; }
    // Logs "sysex <size>:" and every byte of the message.
    bool processMidiMessage(const uint8_t* m, int32_t size, int32_t bus, bool external) override;
    void idle() override {}
    const uint8_t* getMidiOutput(int32_t, int32_t, int32_t* size, int32_t*) override { return *size = 0, nullptr; }
};

// A GUI of width x height whose saved page state is `state`; restoreState
// stores what it gets.
class FakeGui : public rux::CInterfaceComponent, public ruxPlugin::IRTASGUIInterface {
public:
    FakeGui() : rux::CInterfaceComponent(ruxPlugin::kGUIInterfaceId) {}
    void release() override {}
    void getSize(int32_t* w, int32_t* h) override { *w = width, *h = height; }
    // Logged as "gui position x y", "gui attach <parent> x y", "gui detach".
    void setPosition(int32_t x, int32_t y) override;
    void setHostTypeFlag(int32_t) override {}
    void attach(void* parent, int32_t x, int32_t y) override;
    void detach() override;
    void idle() override { fakeLog().onGuiSide("gui idle"); }
    void setParameter(int32_t, float) override { fakeLog().onGuiSide("gui setParameter"); }
    void setAutomationState(int32_t, int32_t) override {}
    int32_t getParameterAt(int32_t, int32_t) override { return -1; }
    void setRect(int32_t, int32_t, int32_t, int32_t) override {}
    void setApplicationValue(int32_t) override {}
    bool restoreState(const char* data, long bytes, bool isPreset) override;
    const char* saveState(int32_t* size) override;

    std::string state;
    int32_t width = 800;
    int32_t height = 600;
};

class FakePlugin : public ruxPlugin::CPlugin {
public:
    explicit FakePlugin(ruxPlugin::CExternalInterfaceAdapter* adapter);
    ~FakePlugin() override;
    void release() override { delete this; }
    void idle() override {
        ++fakeLog().idleCount;
        fakeLog().idleThread = std::this_thread::get_id();
        fakeLog().onGuiSide("idle");
    }
    void guiIdle() override {
        fakeLog().onGuiSide("guiIdle");
        if (gui != nullptr) gui->idle();
    }
    bool setChunk(int32_t id, const char* data, int32_t size) override;
    const char* getChunk(int32_t id, int32_t* size) override;
    bool hasIncompatibleSettings() override { return false; }

    zpStreamInfo streamInfo;
    FakeRouter router;
    FakeMidi midi;
    std::unique_ptr<FakeGui> gui;
    std::map<int32_t, std::string> chunks;
};

} // namespace rux::test::vst3
