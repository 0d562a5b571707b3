#include "shell/gui/CCorvexSuiteController.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <QtEndian>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "framework/ruxTypes.h"
#include "shell/InstanceAssignments.h"
#include "shell/MidiAssignmentFiles.h"
#include "shell/gui/BlurThread.h"
#include "shell/gui/PageActions.h"
#include "shell/ruxBqx.h"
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

const char kDefaultPageAlias[] = "_defaultpage_";
const char kMissingContentPage[] = "MissingContentPage";

// The editor's state and the pages' states are version-9 data streams.
constexpr int kStreamVersion = QDataStream::Qt_4_3;

// A saved editor state, read whole before anything is applied.
struct StoredState {
    bool empty = true;  // nothing was written: no page was open
    QString lastPageAction;
    QMap<QString, QByteArray> pageStates;
};

// Reads the fields of a saved state from bytes in memory. Every length and
// count is checked against the bytes that are left, so nothing larger than
// the data is ever allocated.
class StateReader {
public:
    StateReader(const char* data, qint64 size, QDataStream::ByteOrder order)
        : p_(reinterpret_cast<const uchar*>(data)), left_(size), bigEndian_(order == QDataStream::BigEndian) {}

    qint64 consumed(qint64 size) const { return size - left_; }

    bool read(StoredState& out) {
        if (left_ == 0) return true;  // an editor without a page writes nothing
        out.empty = false;
        quint32 count = 0;
        if (!readString(out.lastPageAction) || !readWord(count)) return false;
        // Each entry takes at least two length words.
        if (count > left_ / 8) return false;
        for (quint32 i = 0; i < count; ++i) {
            QString name;
            QByteArray bytes;
            if (!readString(name) || !readBytes(bytes)) return false;
            out.pageStates.insert(name, bytes);
        }
        return true;
    }

private:
    bool readWord(quint32& v) {
        if (left_ < 4) return false;
        v = bigEndian_ ? (quint32(p_[0]) << 24 | quint32(p_[1]) << 16 | quint32(p_[2]) << 8 | p_[3])
                       : (quint32(p_[3]) << 24 | quint32(p_[2]) << 16 | quint32(p_[1]) << 8 | p_[0]);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    // UTF-16 in the stream's byte order behind its length in bytes;
    // 0xFFFFFFFF is the null string.
    bool readString(QString& s) {
        quint32 length = 0;
        if (!readWord(length)) return false;
        if (length == 0xFFFFFFFFu) {
            s = QString();
            return true;
        }
        if ((length & 1u) || length > quint64(left_)) return false;
        s.resize(int(length / 2));
        QChar* out = s.data();
        for (quint32 i = 0; i < length / 2; ++i, p_ += 2)
            out[i] = QChar(bigEndian_ ? ushort(p_[0] << 8 | p_[1]) : ushort(p_[1] << 8 | p_[0]));
        left_ -= length;
        return true;
    }
    // Bytes behind their count; 0xFFFFFFFF is the null array.
    bool readBytes(QByteArray& b) {
        quint32 length = 0;
        if (!readWord(length)) return false;
        if (length == 0xFFFFFFFFu) {
            b = QByteArray();
            return true;
        }
        if (length > quint64(left_)) return false;
        b = QByteArray(reinterpret_cast<const char*>(p_), int(length));
        p_ += length;
        left_ -= length;
        return true;
    }

    const uchar* p_;
    qint64 left_;
    bool bigEndian_;
};

// Reads a saved state from the stream's device; on success the stream stands
// behind it. A sequential device is read to its end.
bool readStoredState(QDataStream& stream, StoredState& out) {
    QIODevice* device = stream.device();
    if (!device || stream.status() != QDataStream::Ok) return false;
    if (device->isSequential()) {
        const QByteArray rest = device->readAll();
        return StateReader(rest.constData(), rest.size(), stream.byteOrder()).read(out);
    }
    const qint64 available = device->bytesAvailable();
    if (available < 0 || available > INT_MAX) return false;
    const QByteArray rest = device->peek(available);
    StateReader reader(rest.constData(), rest.size(), stream.byteOrder());
    if (!reader.read(out)) return false;
    return stream.skipRawData(int(reader.consumed(rest.size()))) >= 0;
}

} // namespace

CCorvexSuiteController::CCorvexSuiteController(rux::INode* parent, ruxPlugin::CPlugin* plugin,
                                               ruxPlugin::IDSPInterface* dsp, InstanceAssignments* assignments,
                                               bool withAssignmentActions)
    : QObject(nullptr), rux::Node(parent), plugin_(plugin), dsp_(dsp), assignments_(assignments) {
    setAssignmentDialogs({});
    if (assignments_) recordStartupAssignments(assignments_);
    addAction(QStringLiteral("ShowVersion"), new ShowVersionAction(this));
    addAction(QStringLiteral("ShowMissingContentPage"),
              new CreatePageAction(this, QString::fromLatin1(kMissingContentPage)));
    addAction(QStringLiteral("ShowDefaultPage"), new DefaultPageAction(this));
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

CCorvexSuiteController::~CCorvexSuiteController() {
    openPage(QString());
    // Key order; an action's destruction must not find itself in the table.
    const QMap<QString, Action*> actions = std::exchange(actions_, {});
    qDeleteAll(actions);
}

void CCorvexSuiteController::addAction(const QString& name, Action* action) {
    Action* old = actions_.value(name, nullptr);
    if (!action || old == action) return;
    action->setName(name);
    actions_.insert(name, action);
    delete old;
}

void CCorvexSuiteController::setDisplay(MultiPurposeDisplay* display) { display_ = display; }

MultiPurposeDisplay* CCorvexSuiteController::display() const { return display_; }

bool CCorvexSuiteController::restoreState(QDataStream& stream, bool isPreset) {
    StoredState stored;
    if (!readStoredState(stream, stored)) return false;
    // The switch sees the cache as it was; the stored cache replaces it
    // afterwards. Host data only ever switches pages.
    if (!stored.empty && !isPreset && currentPageName_ != QLatin1String(kMissingContentPage)) {
        const QString& name = stored.lastPageAction;
        const QString resolved = name == QLatin1String(kDefaultPageAlias) ? defaultPageAction_ : name;
        if (qobject_cast<PageAction*>(actions_.value(resolved, nullptr))) triggerAction(name);
    }
    pageStates_ = stored.pageStates;
    return true;
}

bool CCorvexSuiteController::saveState(QDataStream& stream) {
    if (!currentPage_ && !isPageHeld()) return true;
    stream << lastPageAction_;
    savePageState();
    stream << quint32(pageStates_.size());
    for (auto it = pageStates_.constEnd(); it != pageStates_.constBegin();) {
        --it;
        stream << it.key() << it.value();
    }
    return stream.status() == QDataStream::Ok;
}

bool CCorvexSuiteController::isReadableState(const QByteArray& bytes) {
    StoredState stored;
    return StateReader(bytes.constData(), bytes.size(), QDataStream::BigEndian).read(stored);
}

void CCorvexSuiteController::holdPages(const QStringList& names) {
    held_ = true;
    holdable_ = names;
}

void CCorvexSuiteController::holdPage(const QString& name) {
    if (display_) display_->setDisplayEnabled(false);
    if (isPageHeld()) {
        // The held page closes as a built one would: its state (nothing of
        // its own) goes to the cache.
        savePageState();
        heldBefore_ = heldPage_;
    } else {
        heldBefore_ = {};
    }
    heldPage_ = {name, openingAction_};
    if (!name.isEmpty()) currentPageName_ = name;
    else heldBefore_ = {};
    if (display_ && !name.isEmpty()) display_->setDisplayEnabled(true);
}

void CCorvexSuiteController::buildHeldPage(const HeldPage& held) {
    Page* page = openPage(held.name);
    if (auto* action = qobject_cast<PageAction*>(held.action.data()); action && page) action->pageBuilt(page);
}

void CCorvexSuiteController::buildHeldPageNow() {
    const HeldPage before = std::exchange(heldBefore_, {});
    const HeldPage held = std::exchange(heldPage_, {});
    if (held.name.isEmpty()) return;
    // The cache stays as it is: the page that held page replaced closed
    // before anything later changed the cache.
    const QMap<QString, QByteArray> cache = pageStates_;
    const bool holding = std::exchange(held_, false);
    if (!before.name.isEmpty()) buildHeldPage(before);
    buildHeldPage(held);
    held_ = holding;
    pageStates_ = cache;
}

void CCorvexSuiteController::showPages() {
    buildHeldPageNow();
    held_ = false;
    holdable_.clear();
}

Page* CCorvexSuiteController::openPage(const QString& name) {
    if (held_ && pageParent_ && !currentPage_ && (name.isEmpty() || holdable_.contains(name))) {
        holdPage(name);
        return nullptr;
    }
    // Any other page replaces a held one as it would a built one.
    if (isPageHeld()) buildHeldPageNow();
    if (display_) display_->setDisplayEnabled(false);
    Page* created = nullptr;
    if (QWidget* parent = pageParent_) {
        // What the page area shows now: the background of a full-screen page.
        QImage snapshot;
        if (!name.isEmpty() && currentPage_) {
            snapshot = QImage(parent->size(), QImage::Format_ARGB32_Premultiplied);
            snapshot.fill(Qt::transparent);
            parent->render(&snapshot, QPoint(0, 0), QRegion(),
                           QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        if (currentPage_) {
            savePageState();
            emit pageAboutToBeDestroyed();
            delete currentPage_.data();
        }
        currentPage_ = nullptr;
        if (!name.isEmpty()) {
            created = PageFactory::instance().create(name.toUtf8().toStdString(), parent);
            currentPage_ = created;
            if (auto* full = qobject_cast<FullScreenPage*>(created)) {
                auto* blur = new BlurThread(snapshot);
                connect(blur, &BlurThread::imageGenerated, full, &FullScreenPage::setBackground);
                full->setUnalteredBackground(snapshot);
                blur->start(QThread::InheritPriority);
                full->setGeometry(0, 0, parent->width(), parent->height());
            }
            if (auto* wantsController = dynamic_cast<SetControllerInterface*>(created))
                wantsController->setController(this);
            if (created) created->show();
            currentPageName_ = name;
        }
    }
    if (currentPage_) {
        const auto cached = pageStates_.constFind(currentPageName_);
        if (cached != pageStates_.constEnd()) {
            QDataStream in(*cached);
            in.setVersion(kStreamVersion);
            currentPage_->restoreState(in);
        }
    }
    emit pageCreated();
    if (display_ && !name.isEmpty()) display_->setDisplayEnabled(true);
    return created;
}

Page* CCorvexSuiteController::openPageForAction(Action* action, const QString& name) {
    for (auto it = actions_.constBegin(); it != actions_.constEnd(); ++it) {
        if (it.value() != action) continue;
        lastPageAction_ = it.key();
        const QPointer<Action> opening = std::exchange(openingAction_, action);
        Page* page = openPage(name);
        openingAction_ = opening;
        return page;
    }
    return nullptr;
}

void CCorvexSuiteController::savePageState() {
    if (!currentPage_ && !isPageHeld()) return;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        // A held page keeps no state of its own: it writes what Page does.
        if (currentPage_) currentPage_->saveState(out);
    }
    pageStates_.insert(currentPageName_, bytes);
}

void CCorvexSuiteController::loadItem(int, QString path, int) {
    if (!plugin_ || !dsp_) return;
    const std::unique_ptr<ruxBqxData> data(ruxBqxReader(rux::fourCC("tVrl")).read(path.toUtf8().constData()));
    if (!data) return;
    constexpr int32_t kState = rux::fourCC("Qvem");
    const auto kStateSwapped = int32_t(qbswap(quint32(kState)));
    for (const auto& [id, payload] : data->chunks)
        if (id == kState || id == kStateSwapped)
            plugin_->setChunk(rux::fourCC("chnk"), reinterpret_cast<const char*>(payload.data()),
                              int32_t(payload.size()));
    const int32_t count = dsp_->getNumParameters(false);
    for (int32_t i = 0; i < count && size_t(i) < data->values.size(); ++i) dsp_->setParameter(i, data->values[i]);
    dsp_->setData(rux::fourCC("plfi"), nullptr, 0);
}

void CCorvexSuiteController::triggerActionDelayed(const QString& name) {
    pendingActions_.append(name);
    QTimer::singleShot(0, this, &CCorvexSuiteController::onDelayTimer);
}

int CCorvexSuiteController::cancelDelayedAction(const QString& name) {
    // Their timers still fire: each runs the first request left, if any, so
    // the others keep their order.
    return int(pendingActions_.removeAll(name));
}

void CCorvexSuiteController::onDelayTimer() {
    if (!pendingActions_.isEmpty()) triggerAction(pendingActions_.takeFirst());
}

bool CCorvexSuiteController::triggerAction(const QString& name) {
    Action* action = actions_.value(name == QLatin1String(kDefaultPageAlias) ? defaultPageAction_ : name, nullptr);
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

QString ShowVersionAction::versionText() {
    return QStringLiteral("theVorla") + QStringLiteral(" V") + QStringLiteral("1.2.0.15ceeea");
}

bool ShowVersionAction::trigger() {
    emit triggerStart();
    const QString text = versionText();
    if (MultiPurposeDisplay* display = controller->display()) {
        display->showText(text);
    } else {
        // The tip's rectangle is in the widget's coordinates: none without one.
        QWidget* widget = qobject_cast<QWidget*>(parent());
        QToolTip::showText(QCursor::pos(QGuiApplication::primaryScreen()), text, widget,
                           widget ? QRect(0, 0, 100, 20) : QRect());
    }
    emit triggerEnd();
    return true;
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
