#pragma once
// The plug-in's editor object (interface id 1005): the top of the editor's
// widget tree that the host embeds, the editor as the host adapter sees it,
// the owner of the parameter binding (one Dispatcher over the DSP root, wired
// to the Router so that widget edits become host automation), of the shell
// controller "CS_Controller" with its pages, of the MIDI-learn context menu
// and, while attached, of the on-screen keyboard controller.
//
// It lives on the thread that owns the application object. Hosts may restore
// its state from another thread: the bytes are copied there and applied on
// the editor's thread at the next idle.

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"
#include "shell/gui/QtGui.h"
#include "shell/gui/ui_MainFrame.h"
#include "zpRTAS/zpQtGUI/zpMenuInfo.h"

class CCorvexSuiteController;
class CCorvexSuiteGUI;
class CCorvexSuiteKeyboardController;
class CCorvexSuiteMidiLearn;
class Dispatcher;
class InstanceAssignments;
class QDataStream;
class Router;
class zpContextMenu;

// Carries state restores made on other threads to the editor's thread.
class CSGUIInterProcess : public QObject {
    Q_OBJECT
public:
    explicit CSGUIInterProcess(CCorvexSuiteGUI* editor) : editor(editor) {}

    // Cleared when the editor goes, so that a restore still queued then
    // finds nobody.
    CCorvexSuiteGUI* editor;

    Q_INVOKABLE bool restoreState(QByteArray bytes, bool isPreset);
};

// Casts by name reach the form and the interface component parts.
Q_DECLARE_INTERFACE(Ui_MainFrame, "Ui_MainFrame")
Q_DECLARE_INTERFACE(rux::CInterfaceComponent, "rux::CInterfaceComponent")

class CCorvexSuiteGUI : public rux::QtGui, public rux::CInterfaceComponent, public Ui_MainFrame {
    Q_OBJECT
    Q_INTERFACES(Ui_MainFrame rux::CInterfaceComponent)
public:
    // The two last arguments are not used.
    CCorvexSuiteGUI(ruxPlugin::CPlugin* plugin, int = 0, bool = false);
    ~CCorvexSuiteGUI() override;

    virtual bool readGuiState(QDataStream& stream, bool isPreset);
    virtual bool writeGuiState(QDataStream& stream);
    virtual void setPitchWheelName(const QString& name) { pitchWheelName = name; }
    virtual void setModWheelName(const QString& name) { modWheelName = name; }
    // Told by the plug-in's state restore whether the last state chunk was
    // readable by this version.
    virtual void setSettingsCompatible(bool compatible);
    virtual Dispatcher* getDispatcher() { return dispatcher; }

    // Builds the page that waits for the editor's first show, if any
    // (CCorvexSuiteController::holdPages); attach and showing the editor
    // call it.
    void showPages();
    void setVisible(bool visible) override;

    // ruxPlugin::IRTASGUIInterface
    // Builds a held page first.
    void attach(void* parentWindow, int32_t x, int32_t y) override;
    void detach() override;
    void idle() override;
    void setParameter(int32_t index, float value) override;
    void setAutomationState(int32_t index, int32_t state) override;
    // The host index of the parameter under (x, y): only widgets that show an
    // automation layer count; -1 when there is none.
    int32_t getParameterAt(int32_t x, int32_t y) override;
    // On the editor's thread the state is read at once. From any other thread
    // the bytes are copied before the call returns and read at the editor's
    // next idle; the answer then says whether they are a readable state.
    bool restoreState(const char* data, long bytes, bool isPreset) override;
    // Owned by the editor until the next call; null when nothing was written.
    const char* saveState(int32_t* size) override;

    CCorvexSuiteController* getController() const { return controller; }
    Router* getRouter() const { return router; }
    CCorvexSuiteKeyboardController* getKeyboardController() const { return keyboardController; }
    ruxPlugin::IAutomationInterface* getHostAutomation() const { return hostAutomation; }
    zpContextMenu* getContextMenu() const { return contextMenu; }
    CCorvexSuiteMidiLearn* getMidiLearn() const { return midiLearn; }
    CSGUIInterProcess* getInterProcess() const { return interProcess; }

public slots:
    virtual void enterPage();
    virtual void leavePage();
    void automationRequestedAt(QWidget* reciever, QPoint pos);
    virtual void contextMenuRequested(ruxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);

protected:
    ruxPlugin::CPlugin* plugin;
    Router* router = nullptr;
    InstanceAssignments* assignments = nullptr;
    CCorvexSuiteController* controller = nullptr;
    CCorvexSuiteKeyboardController* keyboardController = nullptr;
    ruxPlugin::IAutomationInterface* hostAutomation = nullptr;
    Dispatcher* dispatcher = nullptr;
    char* stateBuffer = nullptr;
    QString modWheelName;
    QString pitchWheelName;
    bool showStartText = true;
    zpMenuInfo menuColours;
    zpContextMenu* contextMenu = nullptr;
    CCorvexSuiteMidiLearn* midiLearn = nullptr;
    CSGUIInterProcess* interProcess = nullptr;

private:
    friend class CSGUIInterProcess;
    // Reads a state on the editor's thread.
    bool applyState(const QByteArray& bytes, bool isPreset);
    rux::CInterfaceComponent* pluginInterface(int32_t id) const;
};

// The "ShowTooltips" setting: read from the user's settings, else the
// system's, true when neither has it; written to the user's settings when
// they are writable. Both keep the application's show-tooltips flag.
bool readShowTooltipsSetting();
void writeShowTooltipsSetting(bool on);
