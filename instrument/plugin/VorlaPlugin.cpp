#include "instrument/plugin/VorlaPlugin.h"

#include <QApplication>
#include <QThread>

#include "framework/ruxFactory.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/gui/VorlaGUI.h"
#include "instrument/plugin/VorlaController.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/Notification.h"

namespace {

ruxPlugin::CPlugin* createPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter) { return new VorlaPlugin(adapter); }

const rux::ClassRegistrar<rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>>
    kPluginRegistrar("RUXPluginInstance", &createPlugin);

} // namespace

VorlaPlugin::VorlaPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter) : CCorvexSuitePlugin(adapter) {
    zpStreamInfo* info = getStreamInfo();
    const float rate = 44100.0f;
    const int32_t block = 8192;
    const int32_t channels = 2;
    const double zero = 0.0, quarterNotesPerBar = 4.0, tempo = 120.0;
    const double beatsPerSample = tempo / 60.0 / rate, samplesPerBeat = rate * 60.0 / tempo;
    const bool off = false;
    info->setSampleRate(&rate);
    info->setBlockSize(&block);
    info->setNumInputs(&channels);
    info->setNumOutputs(&channels);
    info->setSongPosition(&zero);
    info->setQuarterNotesPerBar(&quarterNotesPerBar);
    info->setTempoRaw(&tempo);
    info->setBeatsPerSample(&beatsPerSample);
    info->setSamplesPerBeat(&samplesPerBeat);
    info->setPlaying(&off);
    info->setOffline(&off);
}

VorlaPlugin::~VorlaPlugin() {
    // The editor refers to the Router, the DSP root and the controller: it
    // goes before them.
    if (gui_) {
        setGUITarget(nullptr);
        removeInterface(gui_);
        if (controller_) {
            controller_->setGUI(nullptr);
            controller_->setNotificationFactory(nullptr);
        }
        gui_->release();
        gui_ = nullptr;
    }
    // The controller is a child node of the DSP root: it goes first.
    if (InstanceAssignments* table = getAssignments()) table->setProgramChangeTaker(nullptr);
    delete controller_;
    controller_ = nullptr;
}

rux::CInterfaceComponent* VorlaPlugin::getInterface(const int* id) {
    if (id && *id == ruxPlugin::kDSPInterfaceId && !router_) buildDSP();
    if (id && *id == ruxPlugin::kGUIInterfaceId && !gui_) buildGUI();
    if (id && *id == 0) return this;
    return CCorvexSuitePlugin::getInterface(id);
}

void VorlaPlugin::buildDSP() {
    dsp_ = new VorlaDSP(dynamic_cast<ruxPlugin::IDSPParentInterface*>(getExternalAdapter()), getStreamInfo());
    router_ = buildDSPSide(dsp_);

    // The command node below the DSP root, which also serves the program list
    // (5) and program changes (6), and steps through presets on MIDI program
    // changes.
    controller_ = new VorlaController(dsp_, this);
    controller_->setDSP(dsp_);
    controller_->setName("VorlaController");
    const int32_t programListId = ruxPlugin::kProgramListInterfaceId;
    const int32_t programChangeId = ruxPlugin::kProgramChangeInterfaceId;
    insertInterface(controller_, &programChangeId);
    insertInterface(controller_, &programListId);
    // Program changes step on the audio thread; the report on the next idle
    // brings the rest of the instance along.
    if (InstanceAssignments* table = getAssignments()) {
        table->setProgramChangeTaker(controller_);
        QObject::connect(table, &InstanceAssignments::programChange, controller_,
                         &VorlaController::followProgramChange);
    }
}

bool VorlaPlugin::setChunk(int32_t id, const char* data, int32_t size) {
    const bool took = CCorvexSuitePlugin::setChunk(id, data, size);
    if (controller_ && QThread::currentThread() == controller_->thread()) controller_->syncProgramItem();
    return took;
}

void VorlaPlugin::buildGUI() {
    // Widgets need the DSP side and live on the application object's thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!router_ || !controller_ || !app || QThread::currentThread() != app->thread()) return;
    // The pages wait for the editor's first open: hosts that never open it
    // (or scan the plug-in) do not pay for them.
    auto* gui = new VorlaGUI(this, VorlaGUI::PagesOnFirstShow);
    gui_ = gui;
    addInterface(gui_);
    controller_->setGUI(gui_);
    controller_->setNotificationFactory(gui->getNotificationFactory());
    setGUITarget(gui_);

    // The preset browser follows the patch path the DSP root announces.
    Dispatcher* dispatcher = gui->getDispatcher();
    NotificationFactory* factory = gui->getNotificationFactory();
    PresetBrowser* browser = controller_->getPresetBrowser();
    if (!dispatcher || !factory || !browser) return;
    if (Notification* path = factory->create(browser, std::string(), dsp_, NotificationFactory::kPatchPath)) {
        QObject::connect(browser, SIGNAL(destroyed(QObject*)), dispatcher, SLOT(disconnectObject(QObject*)));
        dispatcher->addNotification(browser, dsp_, NotificationFactory::kPatchPath, path, true);
    }
}

void VorlaPlugin::tellEditorSettingsCompatible(bool compatible) {
    const int32_t guiId = ruxPlugin::kGUIInterfaceId;
    auto* gui = dynamic_cast<CCorvexSuiteGUI*>(getInterface(&guiId));
    if (!gui) return;
    if (QThread::currentThread() == gui->thread())
        gui->setSettingsCompatible(compatible);
    else
        QMetaObject::invokeMethod(gui, [gui, compatible] { gui->setSettingsCompatible(compatible); },
                                  Qt::QueuedConnection);
}
