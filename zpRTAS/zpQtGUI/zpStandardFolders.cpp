/*
 * Resolves a product folder by joining a relative path, built from up to three names by folder
 * type, onto each base folder of that type in turn. Bases come from a mutex-guarded per-type
 * override table when one is set, otherwise from the platform's folder locations in lookup order.
 * standardFolderPath prefers a candidate that already exists, otherwise returns a fallback, and
 * creates nothing.
 */
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <string>
#include <vector>

#include "platform/StandardFolders.h"

namespace {

using rux::platform::StandardFolder;

// Guards the override table; standardFolderBases copies a list out while holding it.
QMutex overridesMutex;
std::map<int, QStringList>& overrides() {
    static std::map<int, QStringList> table;
    return table;
}

std::vector<StandardFolder> foldersOfType(int type) {
    switch (type) {
    case 0:
    case 2:
        return {StandardFolder::ProgramFilesX86, StandardFolder::ProgramFiles, StandardFolder::CommonAppData,
                StandardFolder::RoamingAppData, StandardFolder::LocalAppData};
    case 1:
    case 3:
        return {StandardFolder::Documents, StandardFolder::PublicDocuments};
    case 4:
        return {StandardFolder::CommonAppData};
    case 5:
        return {StandardFolder::LocalAppData};
    case 6:
        return {StandardFolder::ProgramFilesX86, StandardFolder::ProgramFiles};
    default:
        return {};
    }
}

// Types 4 and above all use three names, and joinPath drops empty ones, so type 4 with name2 empty
// gives name1/name3.
QString relativePath(int type, const QString& name1, const QString& name2, const QString& name3) {
    switch (type) {
    case 0:
    case 1:
        return name1;
    case 2:
    case 3:
        return joinPath(name1, name2);
    default:
        return joinPath(joinPath(name1, name2), name3);
    }
}

} // namespace

QString joinPath(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a + QLatin1Char('/') + b;
}

QString MakerFolder::makerFolderPath(int type, bool requireWritable) const {
    return standardFolderPath(type, QString::fromLatin1(kMakerFolderName), productName, subFolder, requireWritable);
}

QStringList standardFolderBases(int type) {
    {
        QMutexLocker lock(&overridesMutex);
        auto it = overrides().find(type);
        // A set override replaces the platform folders entirely and is returned as stored, without
        // deduplication; standardFolderPath skips its empty entries later.
        if (it != overrides().end()) return it->second;
    }
    QStringList bases;
    for (StandardFolder folder : foldersOfType(type)) {
        for (const std::string& location : rux::platform::standardFolderLocations(folder)) {
            const QString base = QString::fromLocal8Bit(location.c_str());
            if (!base.isEmpty() && !bases.contains(base)) bases << base;
        }
    }
    return bases;
}

void setStandardFolderBases(int type, const QStringList& bases) {
    QMutexLocker lock(&overridesMutex);
    if (bases.isEmpty()) {
        overrides().erase(type);
    } else {
        overrides()[type] = bases;
    }
}

QString standardFolderPath(int type, const QString& name1, const QString& name2, const QString& name3,
                           bool requireWritable) {
    if (type < 0 || type > 6) return QString();
    const QString relative = relativePath(type, name1, name2, name3);
    if (relative.isEmpty()) return QString();
    QString fallback;
    bool haveFallback = false;
    for (const QString& base : standardFolderBases(type)) {
        if (base.isEmpty()) continue;
        const QString candidate = base + QLatin1Char('/') + relative;
        // Only the first qualifying candidate becomes the fallback. requireWritable tests the base
        // folder, not the candidate, and only for the fallback: an existing candidate under a
        // read-only base is still returned below.
        if (!haveFallback) {
            const QFileInfo baseInfo(base);
            if (!requireWritable || (baseInfo.isDir() && baseInfo.isWritable())) {
                fallback = candidate;
                haveFallback = true;
            }
        }
        if (QFileInfo(candidate).isDir()) return candidate;
    }
    return fallback;
}
