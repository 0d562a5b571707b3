// Draws the skin: every picture of the skin table, and the resource compiler's
// lists of the three image sets.
//
//   skingen TABLE CHOICEDIR OUTDIR
//
// TABLE is the skin table, CHOICEDIR the folder whose sources hold the choice
// lists the combo-box labels letter, OUTDIR receives the pictures under their
// resource paths and rux_set4.qrc, rux_set5.qrc and rux_set6.qrc. Runs
// offscreen; the output depends on the table, the choice lists and the fonts
// named at build time only. The prerendered pictures letter the forms' font
// families through the product's font substitutions, so they show the
// compiled-in fonts the editor draws with.

#include "resources/RuxFonts.h"
#include "tools/common/RunFolders.h"
#include "tools/skingen/Painters.h"
#include "tools/skingen/SkinTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

QString loadFont(const char* path) {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    return families.isEmpty() ? QString() : families.first();
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: skingen TABLE CHOICEDIR OUTDIR\n");
        return 2;
    }
    // The toolkit's temporary and runtime folders are the run's own.
    const rux::tools::ToolRuntime runtime("skingen");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString outDir = QString::fromLocal8Bit(argv[3]);
    QVector<SkinEntry> entries;
    QString error;
    if (!readSkinTable(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), entries, error)) {
        std::fprintf(stderr, "skingen: %s\n", qPrintable(error));
        return 1;
    }
    SkinFonts fonts;
    fonts.sans = loadFont(RUX_SKIN_SANS_FONT);
    fonts.heavy = loadFont(RUX_SKIN_HEAVY_FONT);
    if (fonts.sans.isEmpty() || fonts.heavy.isEmpty()) {
        std::fprintf(stderr, "skingen: cannot load the fonts %s and %s\n", RUX_SKIN_SANS_FONT, RUX_SKIN_HEAVY_FONT);
        return 1;
    }

    // The forms' families resolve to the compiled-in fonts; a family that
    // resolves to none would draw with whatever the build machine has.
    const QVector<RuxFontSubstitute> substitutes = ruxInstallFontSubstitutes();
    if (substitutes.isEmpty()) {
        std::fprintf(stderr, "skingen: cannot load the compiled-in fonts\n");
        return 1;
    }
    for (const SkinEntry& entry : entries) {
        if (entry.kind != QLatin1String("prerendered")) continue;
        const QString family = QFontInfo(QFont(entry.layer.family)).family();
        bool compiledIn = false;
        for (const RuxFontSubstitute& substitute : substitutes) compiledIn |= substitute.substitute == family;
        if (!compiledIn) {
            std::fprintf(stderr, "skingen: %s: the family %s has no compiled-in font\n", qPrintable(entry.path),
                         qPrintable(entry.layer.family));
            return 1;
        }
    }

    QByteArray qrc[3];  // sets 4, 5, 6
    for (const SkinEntry& entry : entries) {
        if (!isSkinKind(entry.kind)) {
            std::fprintf(stderr, "skingen: %s: unknown kind %s\n", qPrintable(entry.path), qPrintable(entry.kind));
            return 1;
        }
        for (int frame = 0; frame < entry.frames.size(); ++frame) {
            const QString resource = entry.framePath(frame);
            const QString file = QDir(outDir).absoluteFilePath(resource);
            if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
                std::fprintf(stderr, "skingen: cannot make the folder of %s\n", qPrintable(file));
                return 1;
            }
            const QImage image = paintSkinPicture(entry, frame, fonts);
            QImageWriter writer(file, "png");
            if (image.isNull() || !writer.write(image)) {
                std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(file));
                return 1;
            }
            const QByteArray line = "  <file alias=\"" + resource.toUtf8() + "\">" + file.toUtf8() + "</file>\n";
            for (const QChar set : entry.sets) qrc[set.digitValue() - 4] += line;
        }
    }
    for (int set = 0; set < 3; ++set) {
        const QByteArray text = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n" + qrc[set] +
                                "</qresource>\n</RCC>\n";
        const QString path = QDir(outDir).absoluteFilePath(QStringLiteral("rux_set%1.qrc").arg(set + 4));
        if (!writeText(path, text)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
