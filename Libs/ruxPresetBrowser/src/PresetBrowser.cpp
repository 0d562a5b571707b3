/*
 * Builds a numbered preset list from the user's preset tree and any factory trees, turns it into
 * nested QMenus, and maps host program numbers, caller paths and menu clicks onto items. rescan()
 * walks the trees with scan(), which appends items in folder order and gives each a group code,
 * one byte per folder level, indexing groupNames_. Each rescan publishes an immutable Catalog for
 * readers on other threads and re-resolves every caller's stored path against the new list.
 * Selecting an item only emits loadItem; the owner does the loading. Work on items_, groupNames_
 * and caller maps happens under the recursive mutex_.
 */
#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"

#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"
#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Standard folder kinds.
constexpr int kUserDataFolder = 5;
// Values passed to the standard-folder helpers to pick the user data folder and the program
// folder.
constexpr int kProgramFolder = 6;

// Cuts at the first dot, so "Rise 1.5.x" gives "Rise 1".
QString baseName(const QString& fileName) {
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

// A preset's name: its file name without the settings extension. Dots inside
// the name are part of it ("Mr. Big", "Rise 1.5"): cutting there would list
// the preset under a path that leads to no file (or to another preset).
QString presetName(const QString& fileName, const QString& extension) {
    if (!extension.isEmpty() && fileName.endsWith(extension)) return fileName.left(fileName.size() - extension.size());
    return baseName(fileName);
}

// Paths are joined by plain concatenation later, so every folder ends with one '/', for example
// "C:\Presets" becomes "C:/Presets/".
QString withTrailingSlash(QString folder) {
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

// Counts levels up to the highest non-zero byte, for example 0x0201 has 2 levels.
int levelCount(uint32_t code) {
    int levels = 0;
    for (int level = 0; level < PresetBrowser::kMaxDepth; ++level) {
        if ((code >> (8 * level)) & 0xFFu) levels = level + 1;
    }
    return levels;
}

// Keeps the lowest levels bytes; 4 levels returns the code as is because a 32-bit shift would be
// undefined. For example lowestLevels(0x0201, 1) gives 0x01, and 0 levels gives 0.
uint32_t lowestLevels(uint32_t code, int levels) {
    return levels >= 4 ? code : code & ((1u << (8 * levels)) - 1u);
}

uint32_t groupAt(uint32_t code, int level) { return (code >> (8 * level)) & 0xFFu; }

} // namespace

// Each action's text is the name plus one suffix and its data is the program number, which
// itemSelected reads back. The actions have no parent, and a menu's addAction does not take them
// over, so the item owns them.
PresetBrowser::PresetItem::PresetItem(const QString& itemName, uint32_t code, int program,
                                      const QStringList& actionSuffixes, const QString& file)
    : name(itemName), groupCode(code), filePath(file) {
    for (const QString& suffix : actionSuffixes) {
        auto* action = new QAction(itemName + suffix, nullptr);
        action->setData(QVariant::fromValue(static_cast<unsigned>(program)));
        actions.push_back(action);
    }
}

PresetBrowser::PresetItem::~PresetItem() {
    for (QAction* action : actions) delete action;
}

PresetBrowser::PresetBrowser(const QString& productName, const QString& extension, const QStringList& actionSuffixes,
                             const QString& folderName, QObject* parent)
    : QObject(parent),
      extension_(extension),
      folderName_(folderName),
      groupNames_{QStringLiteral("Root/")},
      actionSuffixes_(actionSuffixes),
      catalog_(std::make_shared<Catalog>()) {
    // When the user folder cannot be made or found, the first factory folder becomes
    // presetFolder_, so filePath and currentItemPath then point into it.
    const QString maker = QString::fromLatin1(kMakerFolderName);
    // The user's own tree: created (with the data folder itself) when missing.
    QString userFolder = standardFolderPath(kUserDataFolder, maker, productName, folderName, false);
    if (!userFolder.isEmpty() && !QFileInfo(userFolder).isDir()) QDir().mkpath(userFolder);
    if (!userFolder.isEmpty() && QFileInfo(userFolder).isDir()) presetFolder_ = withTrailingSlash(userFolder);
    // The factory tree installed with the program: every installed copy, in
    // lookup order, read-only.
    for (const QString& base : standardFolderBases(kProgramFolder)) {
        const QString factory = withTrailingSlash(base + QLatin1Char('/') + maker + QLatin1Char('/') + productName +
                                                  QLatin1Char('/') + folderName);
        // A factory copy equal to the user folder or to one already listed is skipped, so no tree
        // is scanned twice.
        if (QFileInfo(factory).isDir() && factory != presetFolder_ && !factoryFolders_.contains(factory))
            factoryFolders_ << factory;
    }
    if (presetFolder_.isEmpty() && !factoryFolders_.isEmpty()) presetFolder_ = factoryFolders_.takeFirst();
    folderFound_ = !presetFolder_.isEmpty();
    if (!folderFound_) zpDebugPrintf(" Error: PresetBrowser could not find PlugIns settings dir! \n");
    std::lock_guard lock(mutex_);
    rescan();
}

// Submenus go first; the actions they show belong to the items, which are freed after them.
PresetBrowser::~PresetBrowser() {
    std::lock_guard lock(mutex_);
    deleteSubmenus();
    items_.clear();
}

// Backslashes count as separators, so "a\..\b" is refused like "a/../b"; a second character ':' is
// taken as a drive letter.
bool PresetBrowser::isSafeRelativePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))) return false;
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) return false;  // drive letter
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& segment : normalised.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..")) return false;
    }
    return true;
}

// Group indices restart from 1 because index 0 ("Root/") marks "no folder" in a group code.
void PresetBrowser::rescan() {
    std::lock_guard lock(mutex_);
    if (!folderFound_) return;
    itemByCaller_.clear();
    items_.clear();
    groupNames_ = QStringList{QStringLiteral("Root/")};
    nextGroupIndex_ = 1;
    // The user tree comes first, so scan keeps its copy of a file both trees have.
    QStringList roots{presetFolder_};
    roots << factoryFolders_;
    scan(roots, 0, 0);
    itemCount_ = static_cast<int>(items_.size());
    hasCurrent_ = false;
    // Cleared before callers are re-resolved, so setCurrentItem does not start another rescan.
    needsRescan_ = false;
    publishCatalog();
    // The loop runs over a copy because setCurrentItem writes pathByCaller_. itemByCaller_ is
    // empty at this point, so each caller's stored path is looked up again in the new list.
    const std::map<int, QString> paths = pathByCaller_;
    for (const auto& [caller, path] : paths) setCurrentItem(caller, path);
    emit listChanged();
}

// Subfolders are handled before files, so a folder's items follow all items of its sub-folders and
// every subtree's items stay contiguous; buildMenu relies on that order.
void PresetBrowser::scan(const QStringList& folders, int depth, uint32_t groupCode) {
    // Entries of all trees, merged by name; plain case-sensitive order
    // (QString's operator<), folders before files.
    std::map<QString, Entry> subfolders;
    std::map<QString, Entry> files;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir() || !info.isReadable()) continue;
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                // A folder of the same name in several trees collects all their paths, so the
                // recursion merges them.
                Entry& e = subfolders[entry.fileName()];
                e.name = entry.fileName();
                e.folders << entry.absoluteFilePath();
            } else if (!files.count(entry.fileName())) {
                files[entry.fileName()] = Entry{entry.fileName(), {}, entry.absoluteFilePath()};
            }
        }
    }
    for (const auto& [name, entry] : subfolders) {
        // The whole folder name: item paths are folder paths, and a folder
        // called "Vol. 2" must be found again as "Vol. 2/". Hidden folders
        // (a leading '.') are left out.
        if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) continue;
        const QString groupName = name + QLatin1Char('/');
        // One name list serves all levels: "Kits/" gets the same index whether it sits at depth 1
        // or 3.
        int index = groupNames_.indexOf(groupName);
        if (index < 0) {
            index = nextGroupIndex_++;
            groupNames_ << groupName;
        }
        // A group index has one byte per level: folders beyond the 255th
        // distinct name are not entered.
        if (depth + 1 <= kMaxDepth && index <= 255)
            scan(entry.folders, depth + 1, groupCode | (static_cast<uint32_t>(index) << (8 * depth)));
    }
    for (const auto& [name, entry] : files) {
        // The extension test is case-sensitive.
        if (!extension_.isEmpty() && !entry.file.endsWith(extension_)) continue;
        // The program number is the item's position in items_.
        const int program = static_cast<int>(items_.size());
        items_.push_back(
            std::make_unique<PresetItem>(presetName(name, extension_), groupCode, program, actionSuffixes_, entry.file));
    }
}

// Readers holding the old Catalog keep it alive through their shared_ptr while the new one is
// swapped in under catalogMutex_.
void PresetBrowser::publishCatalog() {
    auto next = std::make_shared<Catalog>();
    for (size_t d = 0; d < items_.size(); ++d) {
        next->names.push_back(items_[d]->name);
        next->paths.push_back(itemPathLocked(static_cast<int>(d)));
        next->files.push_back(items_[d]->filePath);
    }
    std::lock_guard lock(catalogMutex_);
    catalog_ = std::move(next);
}

std::shared_ptr<const PresetBrowser::Catalog> PresetBrowser::catalog() const {
    std::lock_guard lock(catalogMutex_);
    return catalog_;
}

// Reads live items_ and groupNames_; every caller in this file holds mutex_. Example: code 0x0201
// with names "Root/", "Drums/", "Kits/" gives "Drums/Kits/" plus the item name. A group index past
// the name list gives an empty path.
QString PresetBrowser::itemPathLocked(int program) const {
    if (program < 0 || program >= static_cast<int>(items_.size())) return QString();
    const PresetItem& item = *items_[static_cast<size_t>(program)];
    QString path;
    for (int level = 0; level < kMaxDepth; ++level) {
        const uint32_t group = groupAt(item.groupCode, level);
        if (group == 0) break;
        if (group >= static_cast<uint32_t>(groupNames_.size())) return QString();
        path += groupNames_[static_cast<int>(group)];
    }
    return path + item.name;
}

QString PresetBrowser::itemPath(int program) const {
    auto list = catalog();
    if (program < 0 || program >= static_cast<int>(list->paths.size())) return QString();
    return list->paths[static_cast<size_t>(program)];
}

QString PresetBrowser::itemName(int program) const {
    auto list = catalog();
    if (program < 0 || program >= static_cast<int>(list->names.size())) return QString();
    return list->names[static_cast<size_t>(program)];
}

int PresetBrowser::itemCount() const { return static_cast<int>(catalog()->names.size()); }

// Finds the first case-insensitive match; no match and an empty name both give 0, the same as the
// first item.
unsigned PresetBrowser::indexOfItem(const QString& name) const {
    auto list = catalog();
    if (list->names.empty()) return 0;
    if (!name.isEmpty()) {
        for (size_t d = 0; d < list->names.size(); ++d) {
            if (list->names[d].compare(name, Qt::CaseInsensitive) == 0) return static_cast<unsigned>(d);
        }
    }
    return 0;
}

// The path in the user tree comes back even when no file exists there, so a new preset can be
// saved to it.
QString PresetBrowser::filePath(const QString& relativePath) const {
    if (!isSafeRelativePath(relativePath) || presetFolder_.isEmpty()) return QString();
    if (QFileInfo(presetFolder_ + relativePath).isFile()) return presetFolder_ + relativePath;
    for (const QString& root : factoryFolders_) {
        if (QFileInfo(root + relativePath).isFile()) return root + relativePath;
    }
    return presetFolder_ + relativePath;
}

int PresetBrowser::itemOfCaller(int callerId) const {
    auto it = itemByCaller_.find(callerId);
    return it == itemByCaller_.end() ? -1 : it->second;
}

int PresetBrowser::actionOfCaller(int callerId) const {
    auto it = actionByCaller_.find(callerId);
    return it == actionByCaller_.end() ? -1 : it->second;
}

void PresetBrowser::setCurrentItem(int callerId, const QString& path) {
    std::lock_guard lock(mutex_);
    if (needsRescan_) rescan();
    if (!isSafeRelativePath(path)) {
        // Never let such a path become a save target.
        pathByCaller_[callerId] = QString();
        itemByCaller_[callerId] = -1;
        actionByCaller_[callerId] = -1;
        return;
    }
    auto stored = pathByCaller_.find(callerId);
    // A path that is unchanged and already resolved is not searched again; rescan empties
    // itemByCaller_ so that its own calls do search.
    if (stored != pathByCaller_.end() && stored->second == path && itemByCaller_.count(callerId)) return;
    pathByCaller_[callerId] = path;
    int found = -1;
    int action = -1;
    for (int d = 0; d < static_cast<int>(items_.size()) && found < 0; ++d) {
        const QString candidate = itemPathLocked(d);
        // Suffixes are tried from last to first for each item, and the search stops at the first
        // item that matches. Example: with suffixes "" and " (B)", the path "Drums/Kick (B)" gives
        // item "Drums/Kick" and action 1.
        for (int s = static_cast<int>(actionSuffixes_.size()) - 1; s >= 0; --s) {
            if (candidate + actionSuffixes_[s] == path) {
                found = d;
                action = s;
                break;
            }
        }
    }
    actionByCaller_[callerId] = action;
    itemByCaller_[callerId] = found;
    // When nothing matches, currentProgram_ keeps its old value.
    if (found >= 0) currentProgram_.store(found, std::memory_order_release);
}

// Example: folder "/p/", path "User/Lead", extension ".rxp" gives "/p/User/Lead.rxp".
QString PresetBrowser::currentItemPath() {
    std::lock_guard lock(mutex_);
    auto it = pathByCaller_.find(0);
    if (it == pathByCaller_.end() || it->second.isEmpty() || presetFolder_.isEmpty()) return QString();
    return presetFolder_ + it->second + extension_;
}

int PresetBrowser::currentItemOf(int callerId) {
    std::lock_guard lock(mutex_);
    return itemOfCaller(callerId);
}

void PresetBrowser::itemSelected(QAction* action) {
    std::lock_guard lock(mutex_);
    if (!action) return;
    const QString text = action->text();
    int type = -1;
    // An empty suffix matches any text. With "" and " (B)", "Kick (B)" gives type 1 and "Kick"
    // gives type 0.
    for (int s = static_cast<int>(actionSuffixes_.size()) - 1; s >= 0; --s) {
        if (actionSuffixes_[s].isEmpty() || text.endsWith(actionSuffixes_[s])) {
            type = s;
            break;
        }
    }
    if (type < 0) return;
    bool ok = false;
    const unsigned program = action->data().toUInt(&ok);
    // Actions without a valid program number in their data are passed on by text through
    // loadUnknownItem.
    if (ok && program < items_.size()) {
        currentProgram_.store(static_cast<int>(program), std::memory_order_release);
        // The signal goes to whatever caller callerId_ last named.
        emit loadItem(callerId_, itemPathLocked(static_cast<int>(program)) + extension_, type);
    } else {
        currentProgram_.store(0, std::memory_order_release);
        emit loadUnknownItem(text);
    }
}

bool PresetBrowser::loadPatchByIndex(unsigned index) {
    std::lock_guard lock(mutex_);
    if (index >= items_.size() || !items_[index] || items_[index]->actions.empty()) return false;
    // A preset deleted since the scan cannot be loaded: the host learns so,
    // and the current program stays the one that is loaded.
    if (!itemFileExists(static_cast<int>(index))) return false;
    itemSelected(items_[index]->actions.front());
    return true;
}

// Callers hold mutex_.
void PresetBrowser::selectFirstAction(int program) {
    if (program < 0 || program >= static_cast<int>(items_.size())) return;
    const auto& actions = items_[static_cast<size_t>(program)]->actions;
    if (!actions.empty()) itemSelected(actions.front());
}

bool PresetBrowser::itemFileExists(int program) const {
    const QString path = itemPathLocked(program);
    if (path.isEmpty()) return false;
    // The user's copy may be gone while the factory one remains.
    return QFileInfo(filePath(path + extension_)).isFile();
}

int PresetBrowser::nextProgram() const {
    const int count = static_cast<int>(items_.size());
    const int current = itemOfCaller(0);
    // Wraps forward: with 5 items, current 4 gives 0, and -1 (no current) also gives 0.
    return current < 0 || current + 1 >= count ? 0 : current + 1;
}

int PresetBrowser::previousProgram() const {
    const int count = static_cast<int>(items_.size());
    const int current = itemOfCaller(0);
    // Wraps back: with 5 items, current 0 or -1 gives 4, and current 2 gives 1.
    return current <= 0 || current > count ? count - 1 : current - 1;
}

void PresetBrowser::selectNextItem() {
    std::lock_guard lock(mutex_);
    if (needsRescan_) rescan();
    if (items_.empty()) return;
    // Caller 0 is the one the resulting loadItem signal addresses.
    callerId_ = 0;
    if (!itemFileExists(nextProgram())) {
        // Files were deleted since the scan: otherwise the step would land on
        // the missing preset again and again and never get past it.
        rescan();
        if (items_.empty()) return;
    }
    // After a rescan caller 0's path has been resolved again, so the step is counted in the new
    // list.
    selectFirstAction(nextProgram());
}

void PresetBrowser::selectPreviousItem() {
    std::lock_guard lock(mutex_);
    if (needsRescan_) rescan();
    if (items_.empty()) return;
    callerId_ = 0;
    const int current = itemOfCaller(0);
    const int action = std::max(actionOfCaller(0), 0);
    // While a later action of the current item is selected, one step back returns to the same
    // item's first action. With " (B)" selected on "Kick", the step gives "Kick".
    if (current >= 0 && action > 0 && actionSuffixes_.size() > 1) {
        selectFirstAction(current);
        return;
    }
    if (!itemFileExists(previousProgram())) {
        rescan();
        if (items_.empty()) return;
    }
    selectFirstAction(previousProgram());
}

QMenu* PresetBrowser::createSubmenu(QMenu* parent) {
    // A styled menu of the same class as the menu being filled, without
    // parent; it lives until the next fill or the browser's end.
    if (QMenu* styled = createStyledMenu(menuStyle_)) return styled;
    // Plain menus are tied to the menu they belong to, so they go with it.
    auto* menu = new QMenu(parent);
    // Copies the parent's look so the plain submenu matches it.
    menu->setAutoFillBackground(parent->autoFillBackground());
    menu->setPalette(parent->palette());
    menu->setFont(parent->font());
    menu->setWindowOpacity(parent->windowOpacity());
    return menu;
}

void PresetBrowser::deleteSubmenus() {
    for (auto& level : submenus_) {
        // A QPointer is null once its menu is destroyed, for example a plain menu deleted with its
        // parent, and deleting null does nothing.
        for (QPointer<QMenu>& menu : level) delete menu.data();
        level.clear();
    }
}

bool PresetBrowser::fillMenu(QMenu* menu) {
    std::lock_guard lock(mutex_);
    if (!menu) return false;
    menuStyle_ = menuStyleOf(menu);
    // Every fill rescans, so the menu shows what is on disk now.
    rescan();
    callerId_ = 0;
    if (items_.empty()) {
        // UniqueConnection keeps a menu that is filled many times from calling itemSelected more
        // than once per click.
        connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
        return false;
    }
    // The submenus of the previous build go, whatever their style: styled
    // ones have no parent that would take them.
    deleteSubmenus();
    hasCurrent_ = itemOfCaller(0) >= 0 && actionOfCaller(0) >= 0;
    buildMenu(menu, 0, 0, 0);
    connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
    lastMenuStyle_ = menuStyle_;
    return true;
}

// Adds the items of groupCode starting at start and recurses into one submenu per child group. It
// returns the index of the last item it handled so the caller continues after it.
int PresetBrowser::buildMenu(QMenu* menu, int depth, uint32_t groupCode, int start) {
    const int count = static_cast<int>(items_.size());
    const int current = itemOfCaller(0);
    for (int d = start; d < count; ++d) {
        const PresetItem& item = *items_[static_cast<size_t>(d)];
        if (item.groupCode == groupCode) {
            if (item.actions.empty()) continue;
            QAction* action = item.actions.front();
            menu->addAction(action);
            if (hasCurrent_) {
                // Only the first action appears in the menu, so it is ticked only when caller 0
                // chose action 0.
                const bool isCurrent = d == current && actionOfCaller(0) == 0;
                action->setCheckable(isCurrent);
                action->setChecked(isCurrent);
            }
            continue;
        }
        int levels = levelCount(item.groupCode);
        uint32_t kept = item.groupCode;
        // Deeper items are cut back to the child group just below this menu: at depth 0 the code
        // 0x0201 becomes 0x01, which opens the "Drums" submenu.
        if (levels > depth + 1) {
            levels = depth + 1;
            kept = lowestLevels(kept, levels);
        }
        // Items of another branch end this menu (the list is in folder order).
        if (levels <= depth || lowestLevels(kept, depth) != groupCode) return d - 1;
        const uint32_t group = groupAt(kept, levels - 1);
        if (group >= static_cast<uint32_t>(groupNames_.size())) return d - 1;
        QMenu* submenu = createSubmenu(menu);
        auto& table = submenus_[static_cast<size_t>(levels - 1)];
        if (table.size() <= group) table.resize(group + 1);
        table[group] = submenu;
        QString title = groupNames_[static_cast<int>(group)];
        // Drops the trailing '/' of the group name for the title.
        title.chop(1);
        submenu->setTitle(title);
        // The max keeps d moving forward even when the recursion handled nothing.
        d = std::max(buildMenu(submenu, levels, kept, d), d);
        QAction* entry = menu->addMenu(submenu);
        if (hasCurrent_) {
            // Ticks the submenu when the current item's group at this level is this submenu's
            // group.
            const bool holdsCurrent =
                current >= 0 && current < count &&
                groupAt(items_[static_cast<size_t>(current)]->groupCode, levels - 1) == group;
            entry->setCheckable(holdsCurrent);
            entry->setChecked(holdsCurrent);
        }
    }
    return count - 1;
}
