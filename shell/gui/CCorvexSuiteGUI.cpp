/*
 * The editor's implementation. The constructor looks up the plug-in's Router and assignment table,
 * builds a Dispatcher over the DSP root, wires its edit signals to the Router, and then creates
 * the controller with its incompatible-settings page action. State travels to and from the host as
 * a Qt_4_3 data stream that the controller reads and writes. A restore made on another thread is
 * checked first and then queued to the CSGUIInterProcess object. attach and detach set up and tear
 * down the keyboard controller and the host-automation connection, and idle drives the dispatcher,
 * the keyboard, the start text and the pending-parameter display.
 */
#include "shell/gui/CCorvexSuiteGUI.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QSettings>
#include <QThread>
#include <QVariant>

#include <cstring>

#include "framework/zpDSP.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/CCorvexSuiteKeyboardController.h"
#include "shell/gui/CCorvexSuiteMidiLearn.h"
#include "shell/gui/PageActions.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// Both the action name of the incompatible-settings page and the value setSettingsCompatible
// compares with lastPageAction().
const char kIncompatiblePage[] = "IncompatibleSettingsPage";

} // namespace

// Reached through the queued invocation on the editor's thread; once the destructor has cleared
// editor, a late restore answers false and changes nothing.
bool CSGUIInterProcess::restoreState(QByteArray bytes, bool isPreset) {
    return editor ? editor->applyState(bytes, isPreset) : false;
}

// With a null plugin, pluginInterface answers null, so router, assignments and the dispatcher's
// root all stay null.
CCorvexSuiteGUI::CCorvexSuiteGUI(ruxPlugin::CPlugin* plugin, int, bool)
    : rux::CInterfaceComponent(ruxPlugin::kGUIInterfaceId), plugin(plugin) {
    rux::CInterfaceComponent* dspSide = pluginInterface(ruxPlugin::kDSPInterfaceId);
    router = dynamic_cast<Router*>(dspSide);
    assignments = dynamic_cast<InstanceAssignments*>(pluginInterface(ruxPlugin::kMidiAssignmentsInterfaceId));
    menuColours.setMenuColors(QColor(0, 0, 0, 255), QColor(120, 120, 120, 255), QColor(155, 223, 17, 255),
                              QColor(255, 255, 255, 128), QColor(80, 80, 80, 255));

    interProcess = new CSGUIInterProcess(this);

    setupUi(this);

    // The node root is the Router's DSP root when there is a Router, otherwise the DSP interface
    // itself; it stays null when the cast fails.
    rux::INode* root = nullptr;
    if (router)
        root = dynamic_cast<zpDSP*>(router->getDSPRoot());
    else
        root = dynamic_cast<rux::INode*>(dspSide);

    dispatcher = new Dispatcher(root);
    // Forms find the dispatcher, and with a Router the router and its host index, as untyped
    // pointer properties on the frame.
    PluginFrame->setProperty("dispatcher", QVariant::fromValue<void*>(dispatcher));

    if (router) {
        PluginFrame->setProperty("router", QVariant::fromValue<void*>(router));
        // The toolkit's widgets ask the router's host index through the
        // toolkit's own interface.
        PluginFrame->setProperty("hostParameterIndex",
                                 QVariant::fromValue<void*>(static_cast<HostParameterIndex*>(router)));
        router->setDispatcher(dispatcher);
        // Removes every connection from the Router's signals before this editor wires the
        // dispatcher's edits to it.
        QObject::disconnect(router, nullptr, nullptr, nullptr);
        connect(dispatcher, SIGNAL(beginValueChange(ruxPlugin::IDSPInterface*, long)), router,
                SLOT(touchParameter(ruxPlugin::IDSPInterface*, long)));
        connect(dispatcher, SIGNAL(valueChanged(ruxPlugin::IDSPInterface*, long, float)), router,
                SLOT(editParameter(ruxPlugin::IDSPInterface*, long, float)));
        connect(dispatcher, SIGNAL(endValueChange(ruxPlugin::IDSPInterface*, long)), router,
                SLOT(releaseParameter(ruxPlugin::IDSPInterface*, long)));
        connect(dispatcher, SIGNAL(stateChanged()), router, SLOT(activateCompareLight()));
        connect(dispatcher, SIGNAL(automationStateRequested(ruxPlugin::IDSPInterface*, long)), router,
                SLOT(resendAutomationState(ruxPlugin::IDSPInterface*, long)));
        // The slot takes only the first two arguments; the float value is dropped.
        connect(dispatcher, SIGNAL(someValueChanged(ruxPlugin::IDSPInterface*, long, float)), router,
                SLOT(onSomeValueChanged(ruxPlugin::IDSPInterface*, long)));
    }
    connect(dispatcher, SIGNAL(contextMenuRequested(ruxPlugin::IDSPInterface*, long, QPoint)), this,
            SLOT(contextMenuRequested(ruxPlugin::IDSPInterface*, long, QPoint)));

    // With assignment actions, so construction may load "Last.ruxMIDI"; the name set next is the
    // one forms reach through "./CS_Controller/...".
    controller = new CCorvexSuiteController(root, plugin, router, assignments, true);
    controller->setName("CS_Controller");
    connect(controller, SIGNAL(pageCreated()), this, SLOT(enterPage()));
    connect(controller, SIGNAL(pageAboutToBeDestroyed()), this, SLOT(leavePage()));
    if (router) connect(controller, SIGNAL(pageCreated()), router, SLOT(resetAutomationLightsFromCache()));

    // Added after the built-in actions; the controller owns the action from here on.
    controller->addAction(QString::fromLatin1(kIncompatiblePage),
                          new CreatePageAction(controller, QString::fromLatin1(kIncompatiblePage)));
}

// The keyboard controller and the controller go before the dispatcher, and the Router is unhooked
// before the dispatcher is deleted.
CCorvexSuiteGUI::~CCorvexSuiteGUI() {
    delete keyboardController;
    keyboardController = nullptr;
    delete controller;
    controller = nullptr;
    // The Router outlives the editor only when the plug-in goes later; it
    // must not call a dispatcher that is gone.
    if (router && router->getDispatcher() == dispatcher) router->setDispatcher(nullptr);
    delete dispatcher;
    dispatcher = nullptr;
    delete[] stateBuffer;
    stateBuffer = nullptr;
    // Deleted at once on its own thread: a deferred deletion is never run
    // by a host that ends the application object before the next event
    // loop turn (a restore still queued for it is dropped with it).
    interProcess->editor = nullptr;
    // On another thread the object cannot be deleted directly, so its own thread's event loop
    // deletes it.
    if (interProcess->thread() == QThread::currentThread())
        delete interProcess;
    else
        interProcess->deleteLater();
    interProcess = nullptr;
    if (contextMenu) contextMenu->deleteLater();
    delete midiLearn;
    midiLearn = nullptr;
    if (hostAutomation)
        if (QCoreApplication* app = QCoreApplication::instance())
            disconnect(app, SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                       SLOT(automationRequestedAt(QWidget*, QPoint)));
}

rux::CInterfaceComponent* CCorvexSuiteGUI::pluginInterface(int32_t id) const {
    return plugin ? plugin->getInterface(&id) : nullptr;
}

// ---- state ----

bool CCorvexSuiteGUI::readGuiState(QDataStream& stream, bool isPreset) {
    controller->restoreState(stream, isPreset);
    return true;
}

bool CCorvexSuiteGUI::writeGuiState(QDataStream& stream) {
    controller->saveState(stream);
    return true;
}

// A null pointer or a non-positive length gives an empty copy; the length is clamped because a
// QByteArray holds at most INT32_MAX bytes.
bool CCorvexSuiteGUI::restoreState(const char* data, long bytes, bool isPreset) {
    // The host's buffer is only valid during the call: copy it here.
    const QByteArray copy = data && bytes > 0 ? QByteArray(data, static_cast<int>(std::min<long>(bytes, INT32_MAX)))
                                              : QByteArray();
    // Off the editor's thread the answer reports only readability and queuing; the queued
    // restore's own result is not seen by the host.
    if (QThread::currentThread() != interProcess->thread()) {
        if (!CCorvexSuiteController::isReadableState(copy)) return false;
        return QMetaObject::invokeMethod(interProcess, "restoreState", Qt::QueuedConnection,
                                         Q_ARG(QByteArray, copy), Q_ARG(bool, isPreset));
    }
    return applyState(copy, isPreset);
}

bool CCorvexSuiteGUI::applyState(const QByteArray& bytes, bool isPreset) {
    QDataStream stream(bytes);
    // Qt_4_3 is stream version 9, matching the format the controller writes and expects.
    stream.setVersion(QDataStream::Qt_4_3);
    return readGuiState(stream, isPreset);
}

const char* CCorvexSuiteGUI::saveState(int32_t* size) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_3);
    // Returns null, leaving *size untouched, when no page is open, because the controller then
    // writes nothing.
    if (!writeGuiState(stream) || bytes.isEmpty()) return nullptr;
    // The new buffer is made before the old one goes, so a host never gets
    // the address it was handed last time.
    char* buffer = new char[static_cast<size_t>(bytes.size())];
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
    delete[] stateBuffer;
    stateBuffer = buffer;
    if (size) *size = static_cast<int32_t>(bytes.size());
    return stateBuffer;
}

// The incompatible page opens one event-loop turn later, after the restore that reported it has
// finished.
void CCorvexSuiteGUI::setSettingsCompatible(bool compatible) {
    if (!controller) return;
    if (!compatible) {
        controller->triggerActionDelayed(QString::fromLatin1(kIncompatiblePage));
        return;
    }
    // A state that is compatible replaces one that was not before its page
    // came up: that page is no longer due.
    controller->cancelDelayedAction(QString::fromLatin1(kIncompatiblePage));
    // When the incompatible page is the last page opened, the default page replaces it, also one
    // turn later.
    if (controller->lastPageAction() == QLatin1String(kIncompatiblePage))
        controller->triggerActionDelayed(controller->defaultPageAction());
}

// ---- host calls ----

void CCorvexSuiteGUI::showPages() {
    if (controller) controller->showPages();
}

void CCorvexSuiteGUI::setVisible(bool visible) {
    // Held pages are built before the widget shows, so the first show never shows an unbuilt page.
    if (visible) showPages();
    rux::QtGui::setVisible(visible);
}

void CCorvexSuiteGUI::attach(void* parentWindow, int32_t x, int32_t y) {
    showPages();
    rux::QtGui::attach(parentWindow, x, y);

    auto* asyncMidi = dynamic_cast<ruxPlugin::IDSPAsyncMidiInterface*>(pluginInterface(ruxPlugin::kAsyncMidiInterfaceId));
    // Checked on every attach, so an incompatible state restored before the window opened still
    // brings up its page.
    if (plugin && plugin->hasIncompatibleSettings()) controller->triggerAction(QString::fromLatin1(kIncompatiblePage));

    // One keyboard controller per attach; detach deletes it. Wheel names given earlier through the
    // setters are passed on.
    if (asyncMidi && !keyboardController) {
        keyboardController = new CCorvexSuiteKeyboardController(asyncMidi);
        if (!modWheelName.isEmpty()) keyboardController->setModWheelName(modWheelName);
        if (!pitchWheelName.isEmpty()) keyboardController->setPitchWheelName(pitchWheelName);
        keyboardController->attach(this);
    }

    QCoreApplication* app = QCoreApplication::instance();
    if (hostAutomation && app)  // a second attach without detach connects once
        disconnect(app, SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                   SLOT(automationRequestedAt(QWidget*, QPoint)));
    // Looked up again on each attach. A host that answers false to showAutomation(-1) is treated
    // as having no automation.
    hostAutomation = dynamic_cast<ruxPlugin::IAutomationInterface*>(pluginInterface(ruxPlugin::kAutomationInterfaceId));
    if (hostAutomation) {
        if (!hostAutomation->showAutomation(-1))
            hostAutomation = nullptr;
        else if (qobject_cast<zpApplication*>(app))
            connect(app, SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                    SLOT(automationRequestedAt(QWidget*, QPoint)));
    }
}

// hostAutomation stays set after detach, so the destructor disconnects once more, which is
// harmless.
void CCorvexSuiteGUI::detach() {
    if (contextMenu) contextMenu->close();
    if (keyboardController) {
        keyboardController->detach(this);
        delete keyboardController;
        keyboardController = nullptr;
    }
    if (hostAutomation)
        if (QCoreApplication* app = QCoreApplication::instance())
            disconnect(app, SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                       SLOT(automationRequestedAt(QWidget*, QPoint)));
    rux::QtGui::detach();
    closePopups();
}

void CCorvexSuiteGUI::idle() {
    dispatcher->idle();
    if (keyboardController) keyboardController->idle();
    // The start text appears once, on the first idle after construction.
    if (showStartText) {
        showStartText = false;
        controller->showText(QStringLiteral("theVorla"));
    }
    if (assignments) {
        // The parameter is taken from the table, so each pending parameter reaches the display at
        // most once.
        const PendingParameter pending = assignments->takePendingParameter();
        if (pending.module && pending.parameter >= 0)
            if (MultiPurposeDisplay* display = controller->display())
                display->someValueChanged(pending.module, pending.parameter);
    }
    rux::QtGui::idle();
}

void CCorvexSuiteGUI::setParameter(int32_t index, float value) {
    if (router) static_cast<ruxPlugin::IDSPInterface*>(router)->setParameter(index, value);
}

void CCorvexSuiteGUI::setAutomationState(int32_t index, int32_t state) {
    if (router) router->setAutomationState(index, state);
}

int32_t CCorvexSuiteGUI::getParameterAt(int32_t x, int32_t y) {
    // x and y are in the editor's own coordinates. The widget's automationLayer property must be a
    // positive integer, and the first connected parameter that has a host index wins.
    QWidget* w = childAt(x, y);
    if (!w || !router || !router->getDispatcher()) return -1;
    bool isInt = false;
    const int layer = w->property("automationLayer").toInt(&isInt);
    if (!isInt || layer <= 0) return -1;
    for (const zpDSP::zpParameter& p : router->getDispatcher()->connectionsOf(w)) {
        const int32_t h = router->hostIndexOf(p.owner, p.index);
        if (h != -1) return h;
    }
    return -1;
}

void CCorvexSuiteGUI::automationRequestedAt(QWidget* reciever, QPoint pos) {
    if (!hostAutomation || !reciever) return;
    QWidget* w = reciever;
    // Adds each widget's position up to the editor. For example, point (3,4) in a widget at (10,5)
    // inside a child at (100,50) becomes (113,59). When the walk ends at null, the widget is
    // outside the editor.
    for (; w && w != this; w = w->parentWidget()) pos += w->pos();
    if (w != this) return;  // not one of the editor's widgets
    const int32_t h = getParameterAt(pos.x(), pos.y());
    if (h >= 0) hostAutomation->showAutomation(h);
}

// ---- pages and menus ----

void CCorvexSuiteGUI::enterPage() {
    if (keyboardController) keyboardController->attach(this);
}

void CCorvexSuiteGUI::leavePage() {
    if (keyboardController) keyboardController->detach(this);
}

void CCorvexSuiteGUI::contextMenuRequested(ruxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos) {
    // The table is looked up on every request; without one, no menu appears.
    auto* table = dynamic_cast<InstanceAssignments*>(pluginInterface(ruxPlugin::kMidiAssignmentsInterfaceId));
    if (!table) return;

    // The menu's items refer to the old node's actions: empty it first.
    if (contextMenu) contextMenu->clear();
    // The new learn object is made before the old one is deleted, so exactly one exists after the
    // request.
    auto* learn = new CCorvexSuiteMidiLearn(controller, dsp, table, parameterIndex);
    delete midiLearn;
    midiLearn = learn;

    // The menu is made once, with colour entries 1 to 5 from menuColours, and is reused for later
    // requests.
    if (!contextMenu) {
        contextMenu = new zpContextMenu(this);
        contextMenu->setMenuColors(menuColours.menuColor(1), menuColours.menuColor(2), menuColours.menuColor(3),
                                   menuColours.menuColor(4), menuColours.menuColor(5));
        contextMenu->applyMenuStyle();
    }
    midiLearn->fillContextMenu(contextMenu);
    // The menu pops up only when the learn object added items to it.
    if (!contextMenu->isEmpty()) contextMenu->popup(pos);
}

// ---- settings ----

bool readShowTooltipsSetting() {
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    const QString key = QStringLiteral("ShowTooltips");
    bool on = true;
    QSettings user(QSettings::UserScope, organisation, application);
    // With fallbacks off, contains() sees only the user's own value; the system scope is then
    // checked on its own.
    user.setFallbacksEnabled(false);
    if (user.contains(key)) {
        on = user.value(key).toBool();
    } else {
        QSettings system(QSettings::SystemScope, organisation, application);
        if (system.contains(key)) on = system.value(key).toBool();
    }
    zpApplication::setShowTooltips(on);
    return on;
}

void writeShowTooltipsSetting(bool on) {
    QSettings user(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // When the user's settings are not writable, only the application's flag changes, and only for
    // this run.
    if (user.isWritable()) user.setValue(QStringLiteral("ShowTooltips"), on);
    zpApplication::setShowTooltips(on);
}
