#pragma once
// The instrument's command node. It sits below the DSP root under the name
// "VorlaController", so widgets reach its actions by paths such as
// "./VorlaController/SavePatch". It owns the preset browser of the product's
// settings files, saves the current sound as a settings file, loads one while
// sparing the parameter groups the user has locked, steps through presets on
// MIDI program changes, and hands the randomize, tip and swap commands to the
// DSP root. Through its preset-browser bases it is also the program list and
// program change that the plug-in object gives to the host adapters (5, 6).
//
// Everything here runs on the GUI thread.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "Libs/ruxPresetBrowser/src/ruxPresetBrowserDefaults.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/Action.h"

class NotificationFactory;
class QMenu;
class ruxBqxData;

class VorlaController : public QObject,
                        public rux::Node,
                        public ruxPresetBrowser::ProgramChangeDefaultImpl,
                        public ruxPresetBrowser::ProgramListDefaultImpl,
                        public ruxPresetBrowser::LoadDefaultPresetImpl,
                        public rux::CInterfaceComponent {
    Q_OBJECT

public:
    static constexpr int32_t kParameterCount = 130;
    // Settings files of this product carry this product code.
    static constexpr const char* kProductCode = "tVrl";

    // Questions the save procedure asks the user. Tests replace them.
    struct SaveDialogs {
        // The file to save to (empty: cancelled); the dialog's own overwrite
        // question is off.
        std::function<QString(QWidget* parent, const QString& caption, const QString& startPath,
                              const QString& filter)>
            askSavePath;
        // True to overwrite the existing file.
        std::function<bool(QWidget* parent, const QString& path)> confirmOverwrite;
    };

    // Creates the eight actions and the preset browser of the product's
    // settings files.
    VorlaController(rux::INode* parent, ruxPlugin::CPlugin* plugin);
    ~VorlaController() override;

    VorlaController(const VorlaController&) = delete;
    VorlaController& operator=(const VorlaController&) = delete;

    void setDSP(ruxPlugin::IDSPInterface* dsp) { dsp_ = dsp; }
    ruxPlugin::IDSPInterface* getDSP() const { return dsp_; }
    // The parent of the preset menu.
    void setGUI(QWidget* gui) { gui_ = gui; }
    QWidget* getGUI() const { return gui_; }
    // The editor's notification factory (owned by the editor's dispatcher).
    void setNotificationFactory(NotificationFactory* factory) { notificationFactory_ = factory; }
    NotificationFactory* getNotificationFactory() const { return notificationFactory_; }

    // Takes ownership; replaces (and deletes) an action of the same name.
    virtual void addAction(const QString& name, Action* action);
    // The controller always takes commands.
    virtual bool isAvailable() const { return true; }
    // Triggers the registered action of that name; nothing when absent.
    virtual void triggerAction(const QString& name);
    Action* action(const QString& name) const { return actions_.value(name, nullptr); }

    // Node attributes: the actions by name.
    rux::INode::IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    PresetBrowser* getPresetBrowser() override { return browser_; }
    QString presetFolder() const { return presetFolder_; }
    QMenu* openMenu() const { return openMenu_.data(); }
    int lastProgram() const { return lastProgram_; }
    int tipIndex() const { return tipIndex_; }

    // The save procedure, with dialogParent as parent of its dialogs.
    void savePatch(QWidget* dialogParent);
    // The save's own writing: the DSP root takes relativeName as its patch
    // path, then target receives the state chunk and the 130 values as a
    // settings file. False, errno holding the reason when a system call
    // failed, when the file could not be written (an old one stays whole).
    // The factory presets are written by this too.
    bool writeSettings(const QString& target, const QString& relativeName);
    // Opens the preset menu below the anchor widget; false when the browser
    // has nothing to show.
    bool openPatchMenu(QWidget* anchor);
    // Tip index + step, then the DSP root learns the new index.
    void stepTip(int step);
    // Applies a settings file's data as a load does: the state chunks go to
    // the plug-in object, the stored values to the DSP root around the
    // locked groups and the rows that belong to the user's set-up. The patch
    // path and the preset name are not sent.
    void applySettings(const ruxBqxData& data);
    // Sends a data id to the DSP root (nothing without one).
    void sendToDSP(int32_t id, const void* data, int32_t size);

    // Whether Shift is held right now (quick save). Qt's keyboard query by
    // default; an empty function restores it.
    void setShiftKeyQuery(std::function<bool()> query);
    // An empty member restores the Qt dialog for it.
    void setSaveDialogs(SaveDialogs dialogs);

public slots:
    // Reads the settings file at the browser's relative path (with its
    // extension) into the instance. callerId and actionIndex are not used.
    void loadItem(int callerId, QString path, int actionIndex);
    // A MIDI program change (0..127) steps to the next or previous preset.
    // The parameter is taken by reference so that this slot does not override
    // the host-side program change of the program-change base (same name, a
    // program number instead of a step); Qt registers it as programChange(int).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    void programChange(const int& index);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

private:
    bool shiftHeld() const;
    // Where a quick save may write: the current preset's file in the user's
    // preset folder, or empty.
    QString quickSaveTarget() const;
    QString dspPatchPath();
    void sendPatchPath(const QString& path);
    void showSaveError(const QString& path, const QString& reason);
    void showLoadDamage(const QString& path, const QString& damage);

    ruxPlugin::CPlugin* plugin_;
    ruxPlugin::IDSPInterface* dsp_ = nullptr;
    QPointer<QWidget> gui_;
    NotificationFactory* notificationFactory_ = nullptr;
    QMap<QString, Action*> actions_;
    PresetBrowser* browser_ = nullptr;
    QString presetFolder_;
    QPointer<QMenu> openMenu_;
    int lastProgram_ = 0;
    int tipIndex_ = 0;
    std::function<bool()> shiftQuery_;
    SaveDialogs dialogs_;
};

// The controller's actions. Each emits triggerStart before and triggerEnd
// after its work and answers true, unless it says otherwise.

class VorlaControllerAction : public Action {
    Q_OBJECT
public:
    explicit VorlaControllerAction(VorlaController* controller) : controller_(controller) {}

protected:
    VorlaController* controller_;
};

class PatchRightAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    bool trigger() override;  // the next preset
};

class PatchLeftAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    bool trigger() override;  // the previous preset
};

class SavePatchAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    // Saves with the triggering widget as dialog parent; false (no signals)
    // when not triggered by a widget.
    bool trigger() override;
};

class OpenPatchMenuAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    // Opens the preset menu below the triggering widget; false (no signals)
    // when not triggered by a widget that has a parent widget.
    bool trigger() override;
};

class RandomizeAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    bool trigger() override;  // DSP data id 131
};

class NextTipAction : public VorlaControllerAction {
    Q_OBJECT
public:
    NextTipAction(VorlaController* controller, bool forward) : VorlaControllerAction(controller), forward_(forward) {}
public slots:
    bool trigger() override;  // tip index +-1, then DSP data id 133

private:
    bool forward_;
};

class FixPatchAction : public VorlaControllerAction {
    Q_OBJECT
public:
    using VorlaControllerAction::VorlaControllerAction;
public slots:
    bool trigger() override;  // DSP data id 134: swap start and end values
};
