#pragma once
// The shell's controller node "CS_Controller": a table of named actions that
// forms reach through target paths ("./CS_Controller/SaveAssignments"), the
// text display's owner for short messages, the pages (one open at a time,
// with a per-page state cache that goes into the editor's saved state), and
// the MIDI assignment file actions (load, save, reset to the default or
// startup assignments).
//
// Built-in actions, registered in this order: "ShowVersion",
// "ShowMissingContentPage", "ShowDefaultPage", then (with the assignment
// actions) "LoadAssignments", "SaveAssignments", "ResetAssignments".
// triggerAction("_defaultpage_") stands for defaultPageAction().
//
// The editor's saved state (a version-9 data stream):
//   QString  the last page action
//   quint32  number of cache entries
//   entries  (QString page name, QByteArray page state), greatest name first
// Nothing at all is written while no page is open.
//
// Folders of the assignment files (RuxWorks/theVorla/MIDIAssignments):
//   below the user's data folder ($XDG_DATA_HOME): "Last.ruxMIDI", read at
//   construction, and the dialogs' start folder; created only when saving;
//   below the install prefix's data folder (share): "Default.ruxMIDI".
//
// Everything runs on the GUI thread.

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QWidget>

#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "shell/gui/Page.h"
#include "zpRTAS/zpQtGUI/Action.h"

class InstanceAssignments;
class MultiPurposeDisplay;
class QDataStream;

class CCorvexSuiteController : public QObject, public rux::Node {
    Q_OBJECT
public:
    // The file questions of the assignment actions; tests replace them.
    struct AssignmentDialogs {
        // A path, or empty when cancelled.
        std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder,
                              const QString& filter)>
            openFile;
        std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder,
                              const QString& filter)>
            saveFile;
    };

    // plugin, dsp and assignments may be null; none is owned. The first controller of a table records
    // its startup assignments (what a reset without a default file returns
    // to). With withAssignmentActions the controller registers the three
    // assignment actions and loads "Last.ruxMIDI" when it exists.
    CCorvexSuiteController(rux::INode* parent, ruxPlugin::CPlugin* plugin, ruxPlugin::IDSPInterface* dsp,
                           InstanceAssignments* assignments, bool withAssignmentActions);
    ~CCorvexSuiteController() override;

    // The editor's saved state: the last page action, then the page-state
    // cache. restoreState reads the whole block before it changes anything:
    // a block that is cut short or holds impossible counts or sizes changes
    // neither the page nor the cache and answers false. An empty block is
    // the state of an editor that had no page open: it triggers nothing and
    // empties the cache. Unless isPreset, or the missing-content page is
    // open, the stored last page action is triggered, but only when it
    // names a page action (see PageAction).
    virtual bool restoreState(QDataStream& stream, bool isPreset);
    // Writes nothing while no page is open; false on a stream error.
    virtual bool saveState(QDataStream& stream);
    // Whether bytes hold a saved state that restoreState can read whole;
    // touches no shared state, so any thread may ask.
    static bool isReadableState(const QByteArray& bytes);

    // Registers action under name and takes it over; an action registered
    // before under that name is deleted.
    virtual void addAction(const QString& name, Action* action);
    // Triggers the action registered under name ("_defaultpage_" stands for
    // defaultPageAction()); false when there is none.
    virtual bool triggerAction(const QString& name);
    // Triggers name one event-loop turn later; several requests made before
    // the loop runs each trigger once, in the order made.
    void triggerActionDelayed(const QString& name);
    // Drops the requests for name that triggerActionDelayed made and the
    // loop has not run yet; returns how many were dropped.
    int cancelDelayedAction(const QString& name);
    // The action registered under name, or null.
    Action* action(const QString& name) const { return actions_.value(name, nullptr); }

    rux::INode::IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    // Shows text on the display, when there is one.
    void showText(const QString& text);
    void setDisplay(MultiPurposeDisplay* display);
    MultiPurposeDisplay* display() const;

    // Pages. openPage closes the open page (its state goes to the cache)
    // and creates the page registered in PageFactory under name inside
    // pageParent(); an empty name only closes. Answers the new page, or
    // null when none was created (currentPageName() takes the name anyway).
    // Without a page parent no page is closed or created.
    Page* openPage(const QString& name);
    // openPage for an action registered here, which becomes lastPageAction();
    // null and nothing else for an unregistered action.
    Page* openPageForAction(Action* action, const QString& name);
    // Stores the open page's state in the cache under currentPageName().
    void savePageState();

    // Pages built on the first show. From holdPages on, opening one of the
    // named pages while no page is built builds nothing: the page is held,
    // open by name only (currentPageName, lastPageAction, the cache and
    // saveState are as with the page built; the pageCreated and
    // pageAboutToBeDestroyed signals wait for the page itself). showPages
    // builds the held page and ends holding. A page that can be held must
    // keep no state of its own (Page's default saveState): a held page saves
    // what such a page saves. Opening a page that cannot be held builds the
    // held one first, just as it would have been built.
    void holdPages(const QStringList& names);
    // Builds the held page (after the held page it replaced, when there was
    // one, which a full-screen page takes its background from) and builds
    // pages at once from then on.
    void showPages();
    bool pagesHeld() const { return held_; }
    // A page is open by name but not built.
    bool isPageHeld() const { return !heldPage_.name.isEmpty(); }

    Page* currentPage() const { return currentPage_; }
    QString currentPageName() const { return currentPageName_; }
    QString lastPageAction() const { return lastPageAction_; }
    QString defaultPageAction() const { return defaultPageAction_; }
    void setDefaultPageAction(const QString& name) { defaultPageAction_ = name; }
    QWidget* pageParent() const { return pageParent_; }
    void setPageParent(QWidget* parent) { pageParent_ = parent; }
    const QMap<QString, QByteArray>& pageStates() const { return pageStates_; }

    // MIDI assignment files.
    // Loads a file into the table; false when it cannot be read, is larger
    // than any assignment stream or the table refuses it.
    bool loadAssignmentsFile(const QString& path);
    void loadAssignments(QWidget* parent);
    void saveAssignments(QWidget* parent);
    void resetAssignments();

    void setAssignmentDialogs(AssignmentDialogs dialogs);
    InstanceAssignments* assignments() const { return assignments_; }
    // The user's assignment folder (start of the dialogs, home of
    // "Last.ruxMIDI") and the folder of "Default.ruxMIDI"; empty for a
    // controller without assignment actions.
    QString assignmentFolder() const { return assignmentFolder_; }
    QString resetFolder() const { return resetFolder_; }
    QString productName() const { return productName_; }

    // The startup assignments recorded for table (empty when none were).
    static QByteArray startupAssignments(const InstanceAssignments* table);

    // Texts shown when saving fails.
    static QString saveFailedText();

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();

public slots:
    // Applies a settings file to the plug-in and the DSP.
    void loadItem(int callerId, QString path, int actionIndex);
    void onDelayTimer();

protected:
    ruxPlugin::CPlugin* plugin_ = nullptr;
    ruxPlugin::IDSPInterface* dsp_ = nullptr;
    InstanceAssignments* assignments_ = nullptr;
    QMap<QString, Action*> actions_;

private:
    struct HeldPage {
        QString name;
        QPointer<Action> action;  // the action that opened it
    };
    // Records name as the open (held) page.
    void holdPage(const QString& name);
    // Builds a held page through openPage and hands it to its action.
    void buildHeldPage(const HeldPage& held);
    // Builds the held page now: a page that cannot be held replaces it.
    void buildHeldPageNow();

    // Guarded: the page is a child of the page parent, which may go first.
    QPointer<Page> currentPage_;
    bool held_ = false;
    QStringList holdable_;
    HeldPage heldPage_;
    // The held page that the held page replaced (empty when none).
    HeldPage heldBefore_;
    // The action of openPageForAction while it opens its page.
    QPointer<Action> openingAction_;
    QString currentPageName_;
    QString lastPageAction_;
    QString defaultPageAction_;
    QStringList pendingActions_;
    QPointer<QWidget> pageParent_;
    QMap<QString, QByteArray> pageStates_;
    QString resetFolder_;
    QString assignmentFolder_;
    QString productName_;
    QPointer<MultiPurposeDisplay> display_;
    AssignmentDialogs dialogs_;
};

// "ShowVersion": the product name and version on the display, or as a tool
// tip at the mouse when there is no display.
class ShowVersionAction : public Action {
    Q_OBJECT
public:
    explicit ShowVersionAction(CCorvexSuiteController* controller) : controller(controller) {}
    static QString versionText();
public slots:
    bool trigger() override;

protected:
    CCorvexSuiteController* controller;
};

// The actions of the assignment files: each calls its controller's operation
// with the action's parent object when that is a widget.
class AssignmentFileAction : public Action {
    Q_OBJECT
public:
    explicit AssignmentFileAction(CCorvexSuiteController* controller) : controller(controller) {}

protected:
    QWidget* parentWidget() const;
    CCorvexSuiteController* controller;
};

class LoadAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};

class SaveAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};

class ResetAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};
