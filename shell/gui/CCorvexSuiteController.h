#pragma once
// The shell's controller node "CS_Controller": a table of named actions that
// forms reach through target paths ("./CS_Controller/SaveAssignments"), the
// text display's owner for short messages, and the MIDI assignment file
// actions (load, save, reset to the default or startup assignments).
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
#include <QString>
#include <QStringList>

#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/Action.h"

class InstanceAssignments;
class MultiPurposeDisplay;
class Page;
class QDataStream;
class QWidget;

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
    // cache. restoreState reads what saveState wrote.
    virtual bool restoreState(QDataStream& stream, bool isPreset);
    virtual bool saveState(QDataStream& stream);
    // Whether bytes hold a saved state that restoreState can read whole;
    // safe on any thread.
    static bool isReadableState(const QByteArray& bytes);

    // Registers action under name and takes it over; an action registered
    // before under that name is deleted.
    virtual void addAction(const QString& name, Action* action);
    // Triggers the action registered under name; false when there is none.
    virtual bool triggerAction(const QString& name);
    // Triggers name one event-loop turn later.
    void triggerActionDelayed(const QString& name);
    // The action registered under name, or null.
    Action* action(const QString& name) const { return actions_.value(name, nullptr); }

    rux::INode::IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    // Shows text on the display, when there is one.
    void showText(const QString& text);
    void setDisplay(MultiPurposeDisplay* display) { display_ = display; }
    MultiPurposeDisplay* display() const { return display_; }

    // Pages.
    Page* openPage(const QString& name);
    Page* openPageForAction(Action* action, const QString& name);
    void savePageState();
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
    Page* currentPage_ = nullptr;
    QString currentPageName_;
    QString lastPageAction_;
    QString defaultPageAction_;
    QStringList pendingActions_;
    QWidget* pageParent_ = nullptr;
    QMap<QString, QByteArray> pageStates_;
    QString resetFolder_;
    QString assignmentFolder_;
    QString productName_;
    MultiPurposeDisplay* display_ = nullptr;
    AssignmentDialogs dialogs_;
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
