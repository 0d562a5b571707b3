#include "instrument/plugin/VorlaController.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "framework/ruxTypes.h"
#include "shell/ruxBqx.h"
#include "zpRTAS/zpQtGUI/ShowAlertAction.h"
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"

namespace {

// Data ids of the DSP root.
constexpr int32_t kRandomizeId = 131;
constexpr int32_t kPatchPathId = 132;
constexpr int32_t kTipIndexId = 133;
constexpr int32_t kSwapStartEndId = 134;
constexpr int32_t kReportPresetNameId = rux::fourCC("plfi");
constexpr int32_t kSoundChunkId = rux::fourCC("chnk");
// The sound state inside a settings file, and the same four bytes reversed.
constexpr int32_t kStateChunkId = rux::fourCC("Qvem");
constexpr int32_t kStateChunkReversedId = rux::fourCC("mevQ");

// Parameter indices of the lock switches and of what they guard.
constexpr int32_t kLockEffects = 122;
constexpr int32_t kLockDecay = 123;
constexpr int32_t kLockPumper = 124;

const QString kExtension = QStringLiteral(".bqx");

bool inRange(int32_t index, int32_t first, int32_t last) { return index >= first && index <= last; }

// Whether a stored value for this index is left out of a load, given the
// lock switches in force before the load.
bool skippedOnLoad(int32_t index, bool effectsLocked, bool decayLocked, bool pumperLocked) {
    // Sync settings, the low-cut frequency and the locks themselves belong to
    // the user's set-up, not to a sound.
    if (inRange(index, 103, 105) || inRange(index, 121, 125)) return true;
    if (pumperLocked && inRange(index, 108, 109)) return true;
    if (effectsLocked && (inRange(index, 1, 8) || inRange(index, 89, 91))) return true;
    if (decayLocked && inRange(index, 9, 11)) return true;
    return false;
}

// Releases a settings data object at the end of a save or load.
struct DataRelease {
    void operator()(ruxBqxData* data) const { delete data; }
};
using DataHolder = std::unique_ptr<ruxBqxData, DataRelease>;

bool isInsideFolder(const QString& file, const QString& folder) {
    const QString canonicalFolder = QDir(folder).canonicalPath();
    const QString canonicalFile = QFileInfo(file).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFile.isEmpty()) return false;
    return canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

QString defaultAskSavePath(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, startPath, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool defaultConfirmOverwrite(QWidget* parent, const QString&) {
    return QMessageBox::question(parent, QStringLiteral("Confirm overwrite"),
                                 QStringLiteral("A file with such name already exists. Do you want to overwrite it?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

bool defaultShiftQuery() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }

} // namespace

VorlaController::VorlaController(rux::INode* parent, ruxPlugin::CPlugin* plugin)
    : rux::Node(parent), plugin_(plugin) {
    setShiftKeyQuery({});
    setSaveDialogs({});
    addAction(QStringLiteral("PresetRight"), new PatchRightAction(this));
    addAction(QStringLiteral("PresetLeft"), new PatchLeftAction(this));
    addAction(QStringLiteral("SavePatch"), new SavePatchAction(this));
    addAction(QStringLiteral("OpenPatchMenu"), new OpenPatchMenuAction(this));
    addAction(QStringLiteral("Randomize"), new RandomizeAction(this));
    addAction(QStringLiteral("NextTip"), new NextTipAction(this, true));
    addAction(QStringLiteral("PrevTip"), new NextTipAction(this, false));
    addAction(QStringLiteral("FixPatch"), new FixPatchAction(this));

    browser_ = new PresetBrowser(QStringLiteral("theVorla"), kExtension, QStringList{QString()},
                                 QStringLiteral("Presets"), this);
    presetFolder_ = browser_->presetFolder();
    connect(browser_, &PresetBrowser::loadItem, this, &VorlaController::loadItem);
    connect(browser_, &PresetBrowser::listChanged, this, &VorlaController::rebuildProgramTable, Qt::DirectConnection);
    rebuildProgramTable();
}

VorlaController::~VorlaController() {
    delete openMenu_.data();
    for (Action* action : std::as_const(actions_)) delete action;
    actions_.clear();
    delete browser_;
    browser_ = nullptr;
    // The audio thread has stopped calling by now.
    retiredTables_.push_back(programTable_.exchange(nullptr));
    tableInUse_.store(nullptr);
    freeRetiredTables();
}

void VorlaController::addAction(const QString& name, Action* action) {
    if (!action) return;
    Action* previous = actions_.value(name, nullptr);
    if (previous == action) return;
    delete previous;
    action->setName(name);
    actions_.insert(name, action);
}

void VorlaController::triggerAction(const QString& name) {
    if (Action* found = actions_.value(name, nullptr)) found->trigger();
}

rux::INode::IAttribute* VorlaController::findAttribute(const std::string& key) const {
    return actions_.value(QString::fromStdString(key), nullptr);
}

bool VorlaController::hasAttribute(const std::string& key) const {
    return actions_.contains(QString::fromStdString(key));
}

void VorlaController::setShiftKeyQuery(std::function<bool()> query) {
    shiftQuery_ = query ? std::move(query) : std::function<bool()>(defaultShiftQuery);
}

void VorlaController::setSaveDialogs(SaveDialogs dialogs) {
    if (!dialogs.askSavePath) dialogs.askSavePath = defaultAskSavePath;
    if (!dialogs.confirmOverwrite) dialogs.confirmOverwrite = defaultConfirmOverwrite;
    dialogs_ = std::move(dialogs);
}

bool VorlaController::shiftHeld() const { return shiftQuery_(); }

void VorlaController::sendToDSP(int32_t id, const void* data, int32_t size) {
    if (dsp_) dsp_->setData(id, data, size);
}

void VorlaController::stepTip(int step) {
    tipIndex_ += step;
    const int32_t index = tipIndex_;
    sendToDSP(kTipIndexId, &index, sizeof index);
}

QString VorlaController::dspPatchPath() {
    if (!dsp_) return QString();
    int32_t size = 0;
    const auto* text = static_cast<const char*>(dsp_->getData(kPatchPathId, &size));
    if (!text || size <= 0) return QString();
    // The text carries its terminating zero; never read past the block.
    const auto length = static_cast<int>(strnlen(text, static_cast<size_t>(size)));
    return QString::fromUtf8(text, length);
}

void VorlaController::sendPatchPath(const QString& path) {
    const QByteArray utf8 = path.toUtf8();
    sendToDSP(kPatchPathId, utf8.constData(), static_cast<int32_t>(utf8.size()) + 1);
    // The browser learns the current preset here too, not only from an open
    // editor's path notification: stepping must work without an editor.
    if (browser_) browser_->setCurrentItem(0, path);
    syncProgramItem();
}

// ---- saving ----

QString VorlaController::quickSaveTarget() const {
    QString target = browser_ ? browser_->currentItemPath() : QString();
    if (target.isEmpty() || !QFileInfo(target).isFile()) return QString();
    // Only the user's own presets are ever overwritten without the dialog:
    // the path must lead (links resolved) into the user's preset folder.
    if (presetFolder_.isEmpty() || !isInsideFolder(target, presetFolder_)) return QString();
    return target;
}

void VorlaController::savePatch(QWidget* dialogParent) {
    // Quick save: Shift held (Control and Alt do not matter) saves over the
    // current preset.
    QString current = browser_ ? browser_->currentItemPath() : QString();
    QString target = shiftHeld() ? quickSaveTarget() : QString();

    QString suggested;
    const int slash = current.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) suggested = current.mid(slash + 1);

    QString saveFolder = presetFolder_ + QStringLiteral("User/");
    if (!QFileInfo(saveFolder).isDir()) saveFolder = presetFolder_;

    if (target.isEmpty()) {
        target = dialogs_.askSavePath(dialogParent, QStringLiteral("Save Setting"), saveFolder + suggested,
                                      QStringLiteral("Settings (*.bqx)"));
        if (target.isEmpty()) return;
    }
    if (!target.endsWith(kExtension, Qt::CaseSensitive)) target += kExtension;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));

    if (QFileInfo::exists(target) && !dialogs_.confirmOverwrite(dialogParent, target)) return;

    // The DSP root learns the new path first, so that the state chunk written
    // below already carries it.
    QString relative = target;
    if (!presetFolder_.isEmpty()) relative.remove(presetFolder_, Qt::CaseSensitive);
    relative.remove(kExtension, Qt::CaseInsensitive);
    const QString previousPath = dspPatchPath();
    errno = 0;
    const bool written = writeSettings(target, relative);
    const int error = errno;
    if (!written) {
        // Nothing was saved: the sound keeps the name of the file it came from.
        sendPatchPath(previousPath);
        const QString reason = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                          : QStringLiteral("The file could not be written.");
        showSaveError(target, reason);
    }

    if (browser_) browser_->rescan();
    sendToDSP(kReportPresetNameId, nullptr, 0);
}

bool VorlaController::writeSettings(const QString& target, const QString& relativeName) {
    // The DSP root learns the name first, so that the state chunk written
    // below already carries it.
    sendPatchPath(relativeName);
    ruxBqxWriter writer(rux::fourCC("tVrl"));
    DataHolder data(new ruxBqxData());
    if (plugin_) {
        int32_t size = 0;
        const char* chunk = plugin_->getChunk(kSoundChunkId, &size);
        if (chunk && size > 0) data->chunk(kStateChunkId).assign(chunk, chunk + size);
        delete[] chunk;
    }
    data->values.reserve(kParameterCount);
    for (int32_t index = 0; index < kParameterCount; ++index)
        data->values.push_back(dsp_ ? dsp_->getParameter(index) : 0.0f);
    errno = 0;
    return writer.write(data.get(), target.toUtf8().constData());
}

void VorlaController::showSaveError(const QString& path, const QString& reason) {
    ShowAlertAction alert(QStringLiteral("Save Setting"),
                          QStringLiteral("The setting could not be saved as\n%1\n\n%2").arg(path, reason));
    alert.trigger();
}

// ---- loading ----

void VorlaController::showLoadDamage(const QString& path, const QString& damage) {
    ShowAlertAction alert(QStringLiteral("Load Setting"),
                          QStringLiteral("The setting\n%1\nis damaged: %2.\n\nWhat could be read was loaded.")
                              .arg(path, damage));
    alert.trigger();
}

void VorlaController::applySettings(const ruxBqxData& data) {
    if (plugin_) {
        // Ascending id order: when both are present the reversed one wins.
        for (const auto& [id, payload] : data.chunks) {
            if (id != kStateChunkId && id != kStateChunkReversedId) continue;
            plugin_->setChunk(kSoundChunkId, reinterpret_cast<const char*>(payload.data()),
                              static_cast<int32_t>(payload.size()));
        }
    }

    applyValues(data.values.data(), static_cast<int32_t>(std::min<size_t>(data.values.size(), kParameterCount)));
}

void VorlaController::applyValues(const float* values, int32_t count) {
    if (!dsp_) return;
    // The locks in force before the load decide; they are never loaded.
    const bool effectsLocked = dsp_->getParameter(kLockEffects) > 0.5f;
    const bool decayLocked = dsp_->getParameter(kLockDecay) > 0.5f;
    const bool pumperLocked = dsp_->getParameter(kLockPumper) > 0.5f;
    for (int32_t index = 0; index < std::min(count, kParameterCount); ++index) {
        if (skippedOnLoad(index, effectsLocked, decayLocked, pumperLocked)) continue;
        // Stored values are normalised: a hand-edited value that is not a
        // number is left out, one outside 0..1 is brought to its end.
        const float value = values[index];
        if (std::isfinite(value)) dsp_->setParameter(index, std::clamp(value, 0.0f, 1.0f));
    }
}

void VorlaController::loadItem(int callerId, QString path, int actionIndex) {
    Q_UNUSED(callerId);
    Q_UNUSED(actionIndex);
    if (!browser_) return;
    // The user's tree first, then the factory presets; nothing for absolute
    // paths or paths that climb out of the preset folders.
    const QString file = browser_->filePath(path);
    if (file.isEmpty()) return;
    ruxBqxReader reader(rux::fourCC("tVrl"));
    DataHolder data(reader.read(file.toUtf8().constData()));
    if (!data) return;

    applySettings(*data);
    // This load is the newest preset: a step of the audio thread not
    // followed yet is no longer brought along.
    followedSteps_ = stepsOf(programState_.load());
    // What could be read is used; the user learns what was not.
    if (!data->damage.empty()) showLoadDamage(file, QString::fromStdString(data->damage));

    path.remove(kExtension, Qt::CaseInsensitive);
    sendPatchPath(path);
    sendToDSP(kReportPresetNameId, nullptr, 0);
}

// ---- program changes ----

namespace {

// The relative step of a MIDI program change: from 127 to 0 forward, from 0
// to 127 backward, otherwise by the direction of the change.
bool stepsForward(int last, int program) {
    return (last == 127 && program == 0) || (!(last == 0 && program == 127) && program > last);
}

} // namespace

void VorlaController::setLastProgram(int last) {
    uint64_t state = programState_.load();
    while (!programState_.compare_exchange_weak(state, packState(itemOf(state), last, stepsOf(state)))) {
    }
}

void VorlaController::programChange(const int& index) {
    if (index == lastProgram()) return;
    if (browser_) {
        // Step from the preset the DSP root holds now (a restored state or
        // project may have changed it since the last load).
        const QString current = dspPatchPath();
        if (!current.isEmpty()) browser_->setCurrentItem(0, current);
        if (stepsForward(lastProgram(), index))
            browser_->selectNextItem();
        else
            browser_->selectPreviousItem();
    }
    setLastProgram(index);
}

void VorlaController::takeProgramChange(int32_t program) {
    program = std::clamp(program, 0, 127);
    // Hazard: the table seen here is not freed until it is given back.
    ProgramTable* table = programTable_.load();
    for (;;) {
        tableInUse_.store(table);
        ProgramTable* again = programTable_.load();
        if (again == table) break;
        table = again;
    }
    const int count = table ? static_cast<int>(table->entries.size()) : 0;
    uint64_t state = programState_.load();
    int target = -1;
    for (;;) {
        const int last = lastOf(state);
        if (program == last) break;
        const int item = itemOf(state);
        // As the browser steps: wrapping at both ends; with no current
        // preset, forward to the first and backward to the last.
        if (count > 0) {
            target = stepsForward(last, program) ? (item < 0 || item + 1 >= count ? 0 : item + 1)
                                                 : (item <= 0 || item > count ? count - 1 : item - 1);
        }
        const uint64_t next = packState(target >= 0 ? target : item, program, stepsOf(state) + (target >= 0 ? 1 : 0));
        if (programState_.compare_exchange_weak(state, next)) break;
        target = -1;
    }
    if (target >= 0) {
        const ProgramTable::Entry& entry = table->entries[static_cast<size_t>(target)];
        if (entry.readable) applyValues(entry.values.data(), kParameterCount);
    }
    tableInUse_.store(nullptr);
}

void VorlaController::followProgramChange(const int& index) {
    const uint64_t state = programState_.load();
    if (stepsOf(state) == followedSteps_) {
        // The audio thread stepped nowhere: a change it never saw (the
        // report made without it) is stepped here.
        if (index != lastOf(state)) programChange(index);
        return;
    }
    followedSteps_ = stepsOf(state);
    const int item = itemOf(state);
    ProgramTable* table = programTable_.load();
    const bool readable = table && item >= 0 && item < static_cast<int>(table->entries.size()) &&
                          table->entries[static_cast<size_t>(item)].readable;
    const QString path = browser_ ? browser_->itemPath(item) : QString();
    if (path.isEmpty()) return;
    if (!readable) {
        // As a load of a file that cannot be read: the browser moves on, the
        // sound and its name stay.
        browser_->setCurrentItem(0, path);
        return;
    }
    sendPatchPath(path);
    sendToDSP(kReportPresetNameId, nullptr, 0);
}

void VorlaController::syncProgramItem() {
    if (!browser_) return;
    const uint64_t state = programState_.load();
    // A step of the audio thread that the main thread has not followed yet
    // is newer than the preset the DSP root names.
    if (stepsOf(state) != followedSteps_) return;
    // The DSP root's path is the truth: none means no current preset.
    browser_->setCurrentItem(0, dspPatchPath());
    uint64_t expected = state;
    programState_.compare_exchange_strong(expected,
                                          packState(browser_->currentItemOf(0), lastOf(state), stepsOf(state)));
}

void VorlaController::rebuildProgramTable() {
    if (!browser_) return;
    auto table = std::make_unique<ProgramTable>();
    const auto catalog = browser_->catalog();
    table->entries.resize(catalog->files.size());
    const ruxBqxReader reader(rux::fourCC("tVrl"));
    for (size_t d = 0; d < catalog->files.size(); ++d) {
        ProgramTable::Entry& entry = table->entries[d];
        entry.values.fill(std::numeric_limits<float>::quiet_NaN());
        DataHolder data(reader.read(catalog->files[d].toUtf8().constData()));
        if (!data) continue;
        entry.readable = true;
        std::copy_n(data->values.begin(), std::min<size_t>(data->values.size(), kParameterCount), entry.values.begin());
    }
    retiredTables_.push_back(programTable_.exchange(table.release()));
    freeRetiredTables();
    syncProgramItem();
}

void VorlaController::freeRetiredTables() {
    const ProgramTable* inUse = tableInUse_.load();
    std::erase_if(retiredTables_, [inUse](ProgramTable* t) {
        if (t == inUse) return false;
        delete t;
        return true;
    });
}

// ---- the preset menu ----

bool VorlaController::openPatchMenu(QWidget* anchor) {
    if (!browser_ || !anchor) return false;
    const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
    const QPoint popupAt(topLeft.x() + 3, topLeft.y() + anchor->height() - 3);
    // The product's dark menu; the browser styles the submenus after it.
    auto* menu = new VorlaMenu(gui_.data());
    openMenu_ = menu;
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    if (!browser_->fillMenu(menu)) {
        // Never shown, so never hidden: it would stay behind.
        delete menu;
        return false;
    }
    menu->popup(popupAt);
    return true;
}

// ---- actions ----

bool PatchRightAction::trigger() {
    emit triggerStart();
    if (PresetBrowser* browser = controller_->getPresetBrowser()) browser->selectNextItem();
    emit triggerEnd();
    return true;
}

bool PatchLeftAction::trigger() {
    emit triggerStart();
    if (PresetBrowser* browser = controller_->getPresetBrowser()) browser->selectPreviousItem();
    emit triggerEnd();
    return true;
}

bool SavePatchAction::trigger() {
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget) return false;
    emit triggerStart();
    controller_->savePatch(widget);
    emit triggerEnd();
    return true;
}

bool OpenPatchMenuAction::trigger() {
    auto* widget = qobject_cast<QWidget*>(sender());
    if (!widget || !widget->parentWidget()) return false;
    emit triggerStart();
    controller_->openPatchMenu(widget);
    emit triggerEnd();
    return true;
}

bool RandomizeAction::trigger() {
    emit triggerStart();
    controller_->sendToDSP(kRandomizeId, nullptr, 0);
    emit triggerEnd();
    return true;
}

bool NextTipAction::trigger() {
    emit triggerStart();
    controller_->stepTip(forward_ ? 1 : -1);
    emit triggerEnd();
    return true;
}

bool FixPatchAction::trigger() {
    emit triggerStart();
    controller_->sendToDSP(kSwapStartEndId, nullptr, 0);
    emit triggerEnd();
    return true;
}
