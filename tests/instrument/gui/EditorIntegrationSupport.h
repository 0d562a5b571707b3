#pragma once
// The whole instrument as a host builds it, for the editor's integration
// tests: the product's init object and plug-in object from the class
// registry, a host adapter that may be called from any thread, a host edit
// interface that records gestures, and the editor from interface 1005.

#include <QApplication>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/ruxFactory.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/gui/CurveAdjust.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace vorlatest {

// The product's init object, made once (it makes the application object;
// offscreen unless the environment chose a platform).
inline ruxPlugin::CInitObject* initObject() {
    static ruxPlugin::CInitObject* init = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }();
    return init;
}

template <class T>
T* ask(rux::CMappedInterfaceCompound* object, int id) {
    return dynamic_cast<T*>(object->getInterface(&id));
}

// The host adapter's parent side; the DSP reports from the audio and other
// threads, so it only counts.
class HostParent : public ruxPlugin::CExternalInterfaceAdapter, public zpDSP_Parent {
public:
    HostParent() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
    void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t, float) override { ++changes; }
    void childNotify(ruxPlugin::IDSPInterface*, int32_t) override {}
    std::atomic<int> changes{0};
};

// The host's edit interface (id 2): records the gestures as (kind, host index,
// value), under a lock.
class HostEdits : public rux::CInterfaceComponent, public ruxPlugin::IAutomationInterface {
public:
    enum Kind { Begin, Perform, End };
    struct Edit {
        Kind kind;
        int32_t index;
        float value;
    };
    HostEdits() : rux::CInterfaceComponent(ruxPlugin::kAutomationInterfaceId) {}
    void beginEdit(int32_t i) override { add({Begin, i, 0.0f}); }
    void performEdit(int32_t i, float v) override { add({Perform, i, v}); }
    void endEdit(int32_t i) override { add({End, i, 0.0f}); }
    void programNameChanged(const char*) override {}
    void programListChanged() override {}

    std::vector<Edit> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Edit> out;
        out.swap(edits_);
        return out;
    }

private:
    void add(const Edit& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        edits_.push_back(e);
    }
    std::mutex mutex_;
    std::vector<Edit> edits_;
};

struct PluginDeleter {
    void operator()(ruxPlugin::CPlugin* p) const { p->release(); }
};
using PluginPtr = std::unique_ptr<ruxPlugin::CPlugin, PluginDeleter>;

// One instance with its DSP side (1002) and its editor (1005), as a host
// opens it. The editor is built here on the application's thread.
class Instrument {
public:
    explicit Instrument(bool withEditor = true) {
        initObject();
        plugin.reset(rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>::instance().create(
            "RUXPluginInstance", &parent));
        if (!plugin) return;
        plugin->addInterface(&parent);
        plugin->addInterface(&edits);
        router = ask<ruxPlugin::IDSPInterface>(plugin.get(), ruxPlugin::kDSPInterfaceId);
        dsp = static_cast<VorlaPlugin*>(plugin.get())->getDSP();
        if (withEditor) openEditor();
    }

    CCorvexSuiteGUI* openEditor() {
        gui = ask<CCorvexSuiteGUI>(plugin.get(), ruxPlugin::kGUIInterfaceId);
        if (!gui) return nullptr;
        // The editor builds its pages when it is first opened.
        gui->showPages();
        dispatcher = gui->getDispatcher();
        // The instrument's editor brings its notification factory; a bare
        // shell editor gets one here so that its notifications bind.
        if (dispatcher && !dispatcher->getNotificationFactory())
            dispatcher->setNotificationFactory(new NotificationFactory);
        return gui;
    }

    // One tick of the host's 40 ms timer: the DSP side's housekeeping (the
    // curve groups' announcements), then the editor's idle.
    void tick() {
        plugin->idle();
        plugin->guiIdle();
    }

    // A note that starts a rise.
    void noteOn(uint8_t note = 60) {
        const uint8_t on[3] = {0x90, note, 100};
        ask<ruxPlugin::IMIDIInterface>(plugin.get(), 3)->processMidi(on, 0, true);
    }

    // Prepares the DSP side for blocks of `frames`.
    void prepare(int32_t frames) {
        auto* info = ask<ruxPlugin::IStreamInfoInterface>(plugin.get(), 1);
        info->setBlockSize(&frames);
        router->setStreamInfo(info);
    }

    // Renders one block through the Router into left/right.
    void render(float* left, float* right, int32_t frames) {
        float* outs[2] = {left, right};
        uint32_t flags = BlockFlags::ClearOutputs;
        router->process(ProcessBlockArgs{outs, outs, frames, &flags, 0});
    }

    HostParent parent;
    HostEdits edits;
    PluginPtr plugin;
    ruxPlugin::IDSPInterface* router = nullptr;
    VorlaDSP* dsp = nullptr;
    CCorvexSuiteGUI* gui = nullptr;
    Dispatcher* dispatcher = nullptr;
};

// An audio thread that renders blocks of the instrument until stopped.
class AudioThread {
public:
    AudioThread(Instrument& instrument, int32_t block) : instrument_(instrument), block_(block) {}
    ~AudioThread() {
        if (thread_.joinable()) stop();
    }
    int blocks() const { return blocks_.load(); }
    void start() {
        thread_ = std::thread([this] {
            std::vector<float> left(block_), right(block_);
            while (running_.load()) {
                instrument_.render(left.data(), right.data(), block_);
                ++blocks_;
            }
        });
    }
    void stop() {
        running_ = false;
        thread_.join();
    }

private:
    Instrument& instrument_;
    int32_t block_;
    std::atomic<bool> running_{true};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

// The curve groups in the order of their announcements 1000 .. 1017.
inline const char* const kCurveGroups[18] = {
    "NoiseGain", "SweepGain",  "SweepFreq", "SweepOscShape", "ChordGain", "FilterFreq",
    "FilterReso", "Pan",       "ChordOscShape", "ChordFilterFreq", "MasterGain", "NoiseShape",
    "NoiseTune", "LFORate",    "LFODepth",  "LFO2Depth",     "EffectMix", "Distortion"};

// The rise synth's own start parameter of curve group g (the end one follows).
inline int32_t curveBeginParameter(int g) {
    if (g < 13) return 5 * g + 3;
    if (g < 17) return 3 * (g - 13) + 68;
    return 102;
}

// The target text a curve editor of group g carries.
inline std::string curveTarget(int g) {
    return std::string(kCurveGroups[g]) + "Curve|./patch/synth/user:" + std::to_string(1000 + g) +
           "|./patch/synth/idle:2001";
}

// The widgets a patch load reaches: the name button, the tip display with
// twelve pictures, and one curve editor per group, bound as the instrument's
// forms bind them.
struct BoundWidgets {
    explicit BoundWidgets(QWidget* parent) : holder(new zpFrame(parent)) {
        name = new zpPushButton(holder);
        name->setProperty("target", "./patch/synth/user:1030");
        tip = new zpFrame(holder);
        for (int i = 0; i < 12; ++i) tip->layer(1).prependFrame(zpPixmap());
        tip->setProperty("target", "./user:133");
        for (int g = 0; g < 18; ++g) {
            curves[g] = new CurveAdjust(holder);
            curves[g]->setGeometry(18, 16, 81, 38);
            curves[g]->setProperty("target", QString::fromStdString(curveTarget(g)));
        }
    }
    ~BoundWidgets() { delete holder; }
    zpFrame* holder;
    zpPushButton* name = nullptr;
    zpFrame* tip = nullptr;
    std::array<CurveAdjust*, 18> curves{};
};

} // namespace vorlatest
