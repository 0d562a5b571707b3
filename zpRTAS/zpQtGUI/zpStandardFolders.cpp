#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <map>

#ifndef RUX_INSTALL_DATADIR
#define RUX_INSTALL_DATADIR "/usr/local/share"
#endif

namespace {

QMutex overridesMutex;
std::map<int, QStringList>& overrides() {
    static std::map<int, QStringList> table;
    return table;
}

QString environmentFolder(const char* name) {
    const QString value = qEnvironmentVariable(name);
    // Only absolute folders count, as the XDG rules ask.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString userDataFolder() {
    QString folder = environmentFolder("XDG_DATA_HOME");
    if (folder.isEmpty()) {
        const QString home = QDir::homePath();
        if (!home.isEmpty()) folder = home + QStringLiteral("/.local/share");
    }
    return folder;
}

QStringList systemDataFolders() {
    QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    if (value.isEmpty()) value = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders;
    for (const QString& entry : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry)) folders << QDir::cleanPath(entry);
    }
    return folders;
}

QStringList programDataFolders() {
    QStringList folders{QDir::cleanPath(QStringLiteral(RUX_INSTALL_DATADIR))};
    folders << systemDataFolders();
    return folders;
}

QString documentsFolder() {
    QString folder = environmentFolder("XDG_DOCUMENTS_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder;
}

void appendUnique(QStringList& list, const QString& folder) {
    if (!folder.isEmpty() && !list.contains(folder)) list << folder;
}

QString joinNames(const QString& name1, const QString& name2, const QString& name3) {
    QStringList parts;
    for (const QString* name : {&name1, &name2, &name3}) {
        if (!name->isEmpty()) parts << *name;
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace

QStringList standardFolderBases(int type) {
    {
        QMutexLocker lock(&overridesMutex);
        auto it = overrides().find(type);
        if (it != overrides().end()) return it->second;
    }
    QStringList bases;
    switch (type) {
    case 1:
    case 3:
        appendUnique(bases, documentsFolder());
        appendUnique(bases, environmentFolder("XDG_PUBLICSHARE_DIR"));
        break;
    case 4:
    case 6:
        for (const QString& folder : programDataFolders()) appendUnique(bases, folder);
        break;
    case 5:
        appendUnique(bases, userDataFolder());
        break;
    default:
        for (const QString& folder : programDataFolders()) appendUnique(bases, folder);
        appendUnique(bases, userDataFolder());
        break;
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
    const QString relative = joinNames(name1, name2, name3);
    if (relative.isEmpty()) return QString();
    QString fallback;
    bool haveFallback = false;
    for (const QString& base : standardFolderBases(type)) {
        if (base.isEmpty()) continue;
        const QString candidate = base + QLatin1Char('/') + relative;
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
