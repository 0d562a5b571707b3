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
// Everything here runs on the GUI thread, except takeProgramChange: MIDI
// program changes step through the presets on the audio thread, at their
// frame, from a table of the presets' values read ahead whenever the browser
// scans; the patch path, the preset name and the browser's current item
// follow on the GUI thread when the MIDI side reports the change.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "Libs/ruxPresetBrowser/src/ruxPresetBrowserDefaults.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "shell/InstanceAssignments.h"
#include "zpRTAS/zpQtGUI/Action.h"

class NotificationFactory;
class QMenu;
class ruxBqxData;

class VorlaController : public QObject,
                        public rux::Node,
                        public ruxPresetBrowser::ProgramChangeDefaultImpl,
                        public ruxPresetBrowser::ProgramListDefaultImpl,
                        public ruxPresetBrowser::LoadDefaultPresetImpl,
                        public rux::CInterfaceComponent,
                        public IProgramChangeTaker {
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

    void setDSP(ruxPlugin::IDSPInterface* dsp) {
        dsp_ = dsp;
        syncProgramItem();
    }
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
    int lastProgram() const { return lastOf(programState_.load(std::memory_order_acquire)); }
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
    // A MIDI program change on the audio thread: steps to the next or
    // previous preset by the same rule as programChange and sets its values
    // (around the locked groups) at once; nothing is read or allocated.
    void takeProgramChange(int32_t program) override;
    // Reads every listed preset's values into the table the audio thread
    // steps through. Runs after every rescan of the browser.
    void rebuildProgramTable();
    // The preset the DSP root holds now becomes the one program changes step
    // from (after a restored state, for example).
    void syncProgramItem();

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
    // The MIDI side's report of a program change (on the next idle): the
    // preset the audio thread stepped to becomes the current one here (patch
    // path, preset name, browser). A change the audio thread did not take is
    // stepped here, as programChange does.
    void followProgramChange(const int& index);

private:
    bool shiftHeld() const;
    // Where a quick save may write: the current preset's file in the user's
    // preset folder, or empty.
    QString quickSaveTarget() const;
    QString dspPatchPath();
    void sendPatchPath(const QString& path);
    void showSaveError(const QString& path, const QString& reason);
    void showLoadDamage(const QString& path, const QString& damage);
    // Sets stored values on the DSP root as a load does: the locked groups,
    // the user's set-up and values that are no number are left out.
    void applyValues(const float* values, int32_t count);

    // The presets' values, read ahead; never changed once published.
    struct ProgramTable {
        struct Entry {
            bool readable = false;
            std::array<float, kParameterCount> values{};  // NaN: not stored
        };
        std::vector<Entry> entries;
    };
    // The step state, one word so that both threads change it whole: the
    // program number of the current preset + 1 (0: none), the last MIDI
    // program and the count of steps the audio thread made.
    static uint64_t packState(int item, int last, uint32_t steps) {
        return uint64_t(uint32_t(item + 1) & 0xFFFFFFu) << 40 | uint64_t(uint32_t(last) & 0xFFu) << 32 | steps;
    }
    static int itemOf(uint64_t state) { return int((state >> 40) & 0xFFFFFFu) - 1; }
    static int lastOf(uint64_t state) { return int((state >> 32) & 0xFFu); }
    static uint32_t stepsOf(uint64_t state) { return uint32_t(state); }
    void setLastProgram(int last);
    void freeRetiredTables();

    ruxPlugin::CPlugin* plugin_;
    ruxPlugin::IDSPInterface* dsp_ = nullptr;
    QPointer<QWidget> gui_;
    NotificationFactory* notificationFactory_ = nullptr;
    QMap<QString, Action*> actions_;
    PresetBrowser* browser_ = nullptr;
    QString presetFolder_;
    QPointer<QMenu> openMenu_;
    std::atomic<uint64_t> programState_{packState(-1, 0, 0)};
    std::atomic<ProgramTable*> programTable_{nullptr};
    std::atomic<ProgramTable*> tableInUse_{nullptr};  // the audio thread's
    std::vector<ProgramTable*> retiredTables_;
    uint32_t followedSteps_ = 0;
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
