#include "resources/RuxFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include <mutex>

// The sets holding the fonts: set 3 (the GUI's heavy font) and the stand-ins.
// Registering a set twice changes nothing. (Q_INIT_RESOURCE declares the
// sets' functions, so it is used from the global namespace.)
static void registerFontSets() {
    Q_INIT_RESOURCE(rux_set3);
    Q_INIT_RESOURCE(rux_fonts);
}

namespace {

QString loadFamily(const QString& path) {
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return families.isEmpty() ? QString() : families.first();
}

QVector<RuxFontSubstitute> install() {
    registerFontSets();
    const QString heavy = loadFamily(QStringLiteral(":/Fonts/ArchivoBlack-Regular.ttf"));
    const QString liberation = loadFamily(QStringLiteral(":/Fonts/LiberationSans-Regular.ttf"));
    const QString dejavu = loadFamily(QStringLiteral(":/Fonts/DejaVuSans.ttf"));
    if (heavy.isEmpty() || liberation.isEmpty() || dejavu.isEmpty()) return {};
    if (loadFamily(QStringLiteral(":/Fonts/LiberationSans-Bold.ttf")).isEmpty() ||
        loadFamily(QStringLiteral(":/Fonts/DejaVuSans-Bold.ttf")).isEmpty())
        return {};
    const QVector<RuxFontSubstitute> table = {
        {QStringLiteral("Arial"), liberation},
        {QStringLiteral("MS Shell Dlg 2"), dejavu},
        {QStringLiteral("MS Reference Sans Serif"), dejavu},
        {QStringLiteral("uni 05_64"), dejavu},
        {QStringLiteral("Archivo Black"), heavy},
    };
    for (const RuxFontSubstitute& entry : table) QFont::insertSubstitution(entry.family, entry.substitute);
    return table;
}

}  // namespace

QVector<RuxFontSubstitute> ruxInstallFontSubstitutes() {
    // Fonts need the GUI application: without one, nothing is spent and a
    // later call installs them.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return {};
    // Application fonts live as long as the application object (the
    // substitutions for the whole process): a new application object, made
    // after the last one went, gets the fonts again.
    static std::mutex mutex;
    static QPointer<QGuiApplication> installedFor;
    static QVector<RuxFontSubstitute> installed;
    const std::lock_guard<std::mutex> lock(mutex);
    if (installedFor != application) {
        installed = install();
        installedFor = application;
    }
    return installed;
}
