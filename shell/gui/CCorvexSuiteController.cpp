#include "shell/gui/CCorvexSuiteController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <map>

#include "shell/InstanceAssignments.h"
#include "shell/MidiAssignmentFiles.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

namespace {

const char kExtension[] = ".ruxMIDI";

// The startup assignments of each table, recorded by the first controller
// made for it and dropped with the table. GUI thread only.
std::map<const InstanceAssignments*, QByteArray>& startupSnapshots() {
    static std::map<const InstanceAssignments*, QByteArray> snapshots;
    return snapshots;
}

void recordStartupAssignments(InstanceAssignments* table) {
    auto& snapshots = startupSnapshots();
    if (snapshots.count(table)) return;
    ruxPlugin::IDSPInterface* root = table->dspRoot();
    snapshots[table] = root ? table->saveToByteArray(root) : QByteArray();
    QObject::connect(table, &QObject::destroyed, [table] { startupSnapshots().erase(table); });
}

QString defaultOpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString defaultSaveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

// The dialogs start in the user's assignment folder once it exists, else in
// their own default.
QString dialogFolder(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

CCorvexSuiteController::CCorvexSuiteController(rux::INode* parent, ruxPlugin::CPlugin* plugin,
                                               ruxPlugin::IDSPInterface* dsp, InstanceAssignments* assignments,
                                               bool withAssignmentActions)
    : QObject(nullptr), rux::Node(parent), plugin_(plugin), dsp_(dsp), assignments_(assignments) {
    setAssignmentDialogs({});
    if (assignments_) recordStartupAssignments(assignments_);
    if (!withAssignmentActions) return;

    addAction(QStringLiteral("LoadAssignments"), new LoadAssignmentsAction(this));
    addAction(QStringLiteral("SaveAssignments"), new SaveAssignmentsAction(this));
    addAction(QStringLiteral("ResetAssignments"), new ResetAssignmentsAction(this));

    productName_ = QStringLiteral("theVorla");
    const MakerFolder folders{productName_, QStringLiteral("MIDIAssignments")};
    assignmentFolder_ = folders.makerFolderPath(5, true);  // the user's data folder
    resetFolder_ = folders.makerFolderPath(6, false);      // the install prefix's data folder
    if (!assignmentFolder_.isEmpty() && QFileInfo(assignmentFolder_).isDir())
        loadAssignmentsFile(assignmentFolder_ + QStringLiteral("/Last.ruxMIDI"));
}

CCorvexSuiteController::~CCorvexSuiteController() { qDeleteAll(actions_); }

void CCorvexSuiteController::addAction(const QString& name, Action* action) {
    Action* old = actions_.value(name, nullptr);
    if (old == action) return;
    action->setName(name);
    actions_.insert(name, action);
    delete old;
}

// Page machinery: filled in with the pages.
bool CCorvexSuiteController::restoreState(QDataStream&, bool) { return true; }
bool CCorvexSuiteController::saveState(QDataStream&) { return true; }
bool CCorvexSuiteController::isReadableState(const QByteArray&) { return true; }
Page* CCorvexSuiteController::openPage(const QString&) { return nullptr; }
Page* CCorvexSuiteController::openPageForAction(Action*, const QString&) { return nullptr; }
void CCorvexSuiteController::savePageState() {}
void CCorvexSuiteController::loadItem(int, QString, int) {}

void CCorvexSuiteController::triggerActionDelayed(const QString& name) {
    pendingActions_.append(name);
    QTimer::singleShot(0, this, &CCorvexSuiteController::onDelayTimer);
}

void CCorvexSuiteController::onDelayTimer() {
    if (!pendingActions_.isEmpty()) triggerAction(pendingActions_.takeFirst());
}

bool CCorvexSuiteController::triggerAction(const QString& name) {
    Action* action = actions_.value(name, nullptr);
    return action ? action->trigger() : false;
}

rux::INode::IAttribute* CCorvexSuiteController::findAttribute(const std::string& key) const {
    return actions_.value(QString::fromStdString(key), nullptr);
}

bool CCorvexSuiteController::hasAttribute(const std::string& key) const {
    return actions_.contains(QString::fromStdString(key));
}

void CCorvexSuiteController::showText(const QString& text) {
    if (display_) display_->showText(text);
}

void CCorvexSuiteController::setAssignmentDialogs(AssignmentDialogs dialogs) {
    if (!dialogs.openFile) dialogs.openFile = defaultOpenFile;
    if (!dialogs.saveFile) dialogs.saveFile = defaultSaveFile;
    dialogs_ = std::move(dialogs);
}

QByteArray CCorvexSuiteController::startupAssignments(const InstanceAssignments* table) {
    auto& snapshots = startupSnapshots();
    auto it = snapshots.find(table);
    return it == snapshots.end() ? QByteArray() : it->second;
}

QString CCorvexSuiteController::saveFailedText() { return tr("MIDI Assignments not saved"); }

bool CCorvexSuiteController::loadAssignmentsFile(const QString& path) {
    if (!assignments_) return false;
    // Refuses files larger than the biggest assignment stream unread.
    return loadMidiAssignmentFile(*assignments_, path);
}

void CCorvexSuiteController::loadAssignments(QWidget* parent) {
    const QString path = dialogs_.openFile(parent, tr("Load MIDI Assignments"), dialogFolder(assignmentFolder_),
                                           tr("MIDI Assignments (*.ruxMIDI)"));
    if (!path.isEmpty()) loadAssignmentsFile(path);
}

void CCorvexSuiteController::saveAssignments(QWidget* parent) {
    // The user's folder is made when it is first needed, so that saving
    // starts there.
    if (!assignmentFolder_.isEmpty()) QDir().mkpath(assignmentFolder_);
    QString path = dialogs_.saveFile(parent, tr("Save MIDI Assignments"), dialogFolder(assignmentFolder_),
                                     tr("MIDI Assignments (*.ruxMIDI)"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QLatin1String(kExtension), Qt::CaseSensitive)) path += QLatin1String(kExtension);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The whole stream first, then a temporary file renamed over the old
    // one: a failure leaves the old file as it was.
    if (!assignments_ || !saveMidiAssignmentFile(*assignments_, path)) showText(saveFailedText());
}

void CCorvexSuiteController::resetAssignments() {
    const QString path = resetFolder_ + QStringLiteral("/Default.ruxMIDI");
    if (QFile::exists(path)) {
        loadAssignmentsFile(path);
        return;
    }
    const QString resource = QStringLiteral(":/MIDIAssignments/Default.ruxMIDI");
    if (QFile::exists(resource)) {
        loadAssignmentsFile(resource);
        return;
    }
    std::printf("%s not found, reverting to the startup state.\n", path.toUtf8().constData());
    std::fflush(stdout);
    if (assignments_) assignments_->loadFromByteArray(startupAssignments(assignments_));
}

QWidget* AssignmentFileAction::parentWidget() const { return qobject_cast<QWidget*>(parent()); }

bool LoadAssignmentsAction::trigger() {
    emit triggerStart();
    controller->loadAssignments(parentWidget());
    emit triggerEnd();
    return true;
}

bool SaveAssignmentsAction::trigger() {
    emit triggerStart();
    controller->saveAssignments(parentWidget());
    emit triggerEnd();
    return true;
}

bool ResetAssignmentsAction::trigger() {
    emit triggerStart();
    controller->resetAssignments();
    emit triggerEnd();
    return true;
}
