#include "resources/RuxFonts.h"

#include "resources/RuxResources.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include <mutex>

namespace {

QString loadFamily(const QString& path) {
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return families.isEmpty() ? QString() : families.first();
}

QVector<RuxFontSubstitute> install() {
    ruxRegisterResources();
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
    static std::once_flag once;
    static QVector<RuxFontSubstitute> installed;
    std::call_once(once, [] { installed = install(); });
    return installed;
}
