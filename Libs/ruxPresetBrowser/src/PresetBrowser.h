#pragma once
// The product's presets as a numbered list: the preset folder and up to four
// levels of sub-folders are scanned for settings files; every file is one
// item with ready-made QActions; menus mirror the folder tree; stepping and
// program numbers select items. Selecting never loads anything: the browser
// emits loadItem with the item's relative path and its owner reads the file.
//
// Two folder trees are shown as one: the user's preset folder (in the user's
// data folder, writable; user presets are saved in its "User/" sub-folder)
// and the factory presets installed with the program (read-only). A file
// present in both is listed once, from the user's tree. Relative paths are
// the same in both; filePath() finds the file behind one.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QAction;

class PresetBrowser : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxDepth = 4;
    static constexpr const char* kMakerFolderName = ::kMakerFolderName;

    class PresetItem {
    public:
        PresetItem(const QString& name, uint32_t groupCode, int program, const QStringList& actionSuffixes,
                   const QString& filePath);
        virtual ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;

        QString name;                   // the file name up to its first '.'
        uint32_t groupCode;             // one group index per folder level, lowest byte first
        std::vector<QAction*> actions;  // one per action suffix; data = program number
        QString filePath;               // absolute path of the file
    };

    // What the getters read: a list published whole after every rescan, so a
    // reader on another thread never sees one being rebuilt.
    struct Catalog {
        std::vector<QString> names;
        std::vector<QString> paths;  // item paths (relative, without extension)
        std::vector<QString> files;  // absolute file paths
    };

    // Finds the preset folders below the standard folders for the maker, the
    // product and the folder name, creates the user's one when missing, then
    // scans.
    PresetBrowser(const QString& productName, const QString& extension, const QStringList& actionSuffixes,
                  const QString& folderName, QObject* parent = nullptr);
    ~PresetBrowser() override;

    void rescan();
    bool fillMenu(QMenu* menu);
    // Step from caller 0's current preset, wrapping at both ends. A preset
    // whose file was deleted since the scan is not stepped onto: the list is
    // scanned again and the step made in the new list.
    void selectNextItem();
    void selectPreviousItem();
    // Records a caller's current preset (relative path without extension).
    // Absolute paths and paths with ".." segments are refused: the caller is
    // left without a current preset.
    void setCurrentItem(int callerId, const QString& path);
    // Where caller 0's current preset lives in the user's preset folder (also
    // the quick-save target), or empty without a current preset.
    QString currentItemPath();
    // Caller's current program number, -1 when its preset is not in the list.
    int currentItemOf(int callerId);

    // Getters: safe from any thread.
    QString itemPath(int program) const;
    QString itemName(int program) const;
    unsigned indexOfItem(const QString& name) const;
    int itemCount() const;
    // The program number of the preset last selected or recognised; -1 while
    // none has been (the sound may be anything, such as the defaults at start).
    int currentProgram() const { return currentProgram_.load(std::memory_order_acquire); }
    std::shared_ptr<const Catalog> catalog() const;

    // The user's preset folder (ends with '/'; empty when not found).
    QString presetFolder() const { return presetFolder_; }
    // The existing file behind a relative path with extension (the user's tree
    // first, then the factory one); in the user's tree when neither has it.
    // Empty for absolute paths and paths with ".." segments.
    QString filePath(const QString& relativePath) const;
    bool folderFound() const { return folderFound_; }

    static bool isSafeRelativePath(const QString& path);

public slots:
    bool loadPatchByIndex(unsigned index);
    void itemSelected(QAction* action);

signals:
    void loadItem(int callerId, QString path, int actionType);
    void loadUnknownItem(QString name);
    void fixItem(QString name);
    // A rescan made a new list (emitted on the rescanning thread, inside the
    // browser's lock).
    void listChanged();

private:
    struct Entry {
        QString name;
        QStringList folders;  // the same folder in every tree that has it
        QString file;
    };
    void scan(const QStringList& folders, int depth, uint32_t groupCode);
    QString itemPathLocked(int program) const;
    int buildMenu(QMenu* menu, int depth, uint32_t groupCode, int start);
    QMenu* createSubmenu(QMenu* parent);
    void deleteSubmenus();
    void selectFirstAction(int program);
    // Whether a listed preset still has a file in one of the trees.
    bool itemFileExists(int program) const;
    int nextProgram() const;
    int previousProgram() const;
    void publishCatalog();
    int itemOfCaller(int callerId) const;
    int actionOfCaller(int callerId) const;

    mutable std::recursive_mutex mutex_;
    QString extension_;
    QString presetFolder_;
    QStringList factoryFolders_;
    QString folderName_;
    bool needsRescan_ = true;
    bool folderFound_ = false;
    QStringList groupNames_;
    int nextGroupIndex_ = 1;
    std::vector<std::unique_ptr<PresetItem>> items_;
    int itemCount_ = 0;
    std::atomic<int> currentProgram_{-1};
    QStringList actionSuffixes_;
    int callerId_ = -1;
    std::map<int, QString> pathByCaller_;
    std::map<int, int> itemByCaller_;
    std::map<int, int> actionByCaller_;
    bool hasCurrent_ = false;
    int menuStyle_ = 10;
    int lastMenuStyle_ = 10;
    std::array<std::vector<QPointer<QMenu>>, kMaxDepth> submenus_;

    mutable std::mutex catalogMutex_;  // guards only the catalog pointer
    std::shared_ptr<const Catalog> catalog_;
};

namespace ruxPresetBrowser {

class IPresetBrowserGetter {
public:
    virtual PresetBrowser* getPresetBrowser() = 0;

protected:
    ~IPresetBrowserGetter() = default;
};

} // namespace ruxPresetBrowser
