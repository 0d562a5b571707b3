// The generated skin: every picture of the table is compiled in at its size,
// the series have their lengths, the prerendered text pictures carry the
// forms' texts as their widgets draw them, the files are valid PNGs, two runs
// of the generator give identical bytes; and the stand-in fonts.

#include "resources/RuxFonts.h"
#include "resources/RuxResources.h"
#include "tools/skingen/SkinTable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// One application object for the program, kept to the end (Qt's offscreen
// platform does not free its screen on destruction).
void app() {
    if (QGuiApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_skingen";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
}

QVector<SkinEntry> table() {
    QVector<SkinEntry> entries;
    QString error;
    EXPECT_TRUE(readSkinTable(QStringLiteral(RUX_SOURCE_DIR "/tools/skingen/skin.table"),
                              QStringLiteral(RUX_SOURCE_DIR "/instrument/dsp"), entries, error))
        << error.toStdString();
    return entries;
}

// File name -> SHA-1 of every file below `dir`.
std::map<QString, QByteArray> digests(const QString& dir) {
    std::map<QString, QByteArray> result;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        result[QDir(dir).relativeFilePath(path)] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    }
    return result;
}

}  // namespace

TEST(SkinResources, EveryPictureOfTheTableIsCompiledInAtItsSize) {
    app();
    ruxRegisterResources();
    int set4UnderPng = 0;
    for (const SkinEntry& entry : table()) {
        for (int frame = 0; frame < entry.frames.size(); ++frame) {
            const QString path = QStringLiteral(":/") + entry.framePath(frame);
            SCOPED_TRACE(path.toStdString());
            const QImage image(path);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(entry.width, entry.height));
            if (entry.sets.contains('4') && entry.path.startsWith(QLatin1String("png/"))) ++set4UnderPng;
        }
        // A series ends where the table says: the next number is absent.
        if (entry.frames.size() > 1) {
            EXPECT_FALSE(QFile::exists(":/" + entry.framePath(entry.frames.size())));
        }
    }
    EXPECT_EQ(set4UnderPng, 267);
    EXPECT_EQ(QDir(QStringLiteral(":/")).entryList({QStringLiteral("prerendered*.png")}, QDir::Files).size(), 19);
    const QImage background(QStringLiteral(":/png/VorlaBackground.png"));
    EXPECT_EQ(background.size(), QSize(858, 520));
}

TEST(SkinResources, SeriesHaveTheirLengths) {
    std::map<QString, int> lengths;
    for (const SkinEntry& entry : table()) lengths[entry.path] = entry.frames.size();
    const std::pair<const char*, int> expected[] = {
        {"png/AutomationLED/AutoLED1_%02d.png", 4},
        {"png/AutomationLED/AutoLEDsmall%02d.png", 4},
        {"png/KnobUnidir/UniDirKnob_%04d.png", 65},
        {"png/Setup/setup_dial/SetUpDialCorona%04d.png", 65},
        {"png/Tips/tip%04d.png", 12},
        {"png/ComboLabels/Lfo1Shape/Lfo1Shape%04d.png", 4},
        {"png/ComboLabels/Lfo2Shape/Lfo2Shape%04d.png", 5},
        {"png/ComboLabels/Lfo2Rate/Lfo2Rate%04d.png", 14},
        {"png/ComboLabels/PumperRate/PumperRate%04d.png", 14},
        {"png/ComboLabels/DelayRate/DelayRate%04d.png", 20},
    };
    for (const auto& [path, length] : expected) EXPECT_EQ(lengths[QString::fromLatin1(path)], length) << path;
}

TEST(SkinResources, ShellSetsHoldTheDialogImages) {
    app();
    ruxRegisterShellImageSets();
    for (const char* name : {"DialogBackground", "SmallDialogBackground", "SetupPageButtonOn", "SetupPageButtonOff",
                             "RuxLogo", "NembLogo", "FooterBg"})
        EXPECT_FALSE(QImage(QStringLiteral(":/png/%1.png").arg(QLatin1String(name))).isNull()) << name;
}

TEST(SkinFiles, AllPassPngcheck) {
    const QString dir = QStringLiteral(RUX_SKIN_DIR);
    int count = 0;
    QDirIterator it(dir, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) it.next(), ++count;
    EXPECT_EQ(count, 293);  // 267 skin pictures, 19 prerendered, 7 dialog images and marks
    const QByteArray command = "find '" + dir.toUtf8() + "' -name '*.png' -print0 | xargs -0 pngcheck -q";
    EXPECT_EQ(std::system(command.constData()), 0);
}

// Two runs give identical bytes, the second with a TMPDIR that names no
// folder: it tells, in one line, that it uses /tmp, and the toolkit says
// nothing of its runtime folder (the generator gives it one of its own,
// also when the session gives none).
TEST(SkinFiles, TwoRunsGiveIdenticalBytes) {
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    for (const QTemporaryDir* dir : {&first, &second}) {
        const QByteArray temporary = dir == &first ? "" : "TMPDIR=/no/such";
        const QString log = first.filePath(QStringLiteral("log.txt"));
        const QByteArray command = "env -u XDG_RUNTIME_DIR " + temporary + " " + RUX_SKINGEN + " '" RUX_SOURCE_DIR
                                   "/tools/skingen/skin.table' '" RUX_SOURCE_DIR "/instrument/dsp' '" +
                                   dir->path().toUtf8() + "' 2>'" + log.toUtf8() + "'";
        ASSERT_EQ(std::system(command.constData()), 0);
        QFile said(log);
        ASSERT_TRUE(said.open(QIODevice::ReadOnly));
        EXPECT_EQ(said.readAll().toStdString(),
                  dir == &first ? ""
                                : "skingen: TMPDIR '/no/such' is no folder for temporary files (No such file or "
                                  "directory): using /tmp\n");
        said.remove();
    }
    const auto a = digests(first.path()), b = digests(second.path());
    EXPECT_EQ(a.size(), 296u);  // the pictures and three resource lists
    for (const auto& [name, digest] : a) {
        if (name.endsWith(QLatin1String(".qrc"))) continue;  // they name their own folder
        const auto other = b.find(name);
        ASSERT_NE(other, b.end()) << name.toStdString();
        EXPECT_EQ(other->second, digest) << name.toStdString();
    }
}

TEST(SkinTable, ChoiceListsComeFromTheSources) {
    const QString source = QStringLiteral(
        "const zpParameterTypeString modes(\"A|B|\"\n   \"C\");\n"
        "const zpParameterTypeString broken(\"X|Y\";\n");
    EXPECT_EQ(choiceListFromSource(source, QStringLiteral("modes")), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(choiceListFromSource(source, QStringLiteral("broken")).isEmpty());
    EXPECT_TRUE(choiceListFromSource(source, QStringLiteral("absent")).isEmpty());
    EXPECT_TRUE(choiceListFromSource(source, QStringLiteral("mode")).isEmpty());
}

TEST(SkinTable, BadLinesAreRefused) {
    const char* const lines[] = {
        "4 png/a.png 10 10 panel",                 // too few fields
        "4 png/a.png 0 10 panel 1",                // empty size
        "4 png/a.png 10 5000 panel 1",             // too large
        "7 png/a.png 10 10 panel 1",               // no such set
        "4 png/a%02d.png 10 10 panel 1",           // a pattern without a series
        "4 png/a.png 10 10 panel 3",               // a series without a pattern
        "4 png/a%02d.png 10 10 panel 0",           // an empty series
        "4 png/a%04d.png 10 10 panel choices:VorlaDSP.cpp:noSuchList",
        // prerendered pictures: name, count and every field of the lettering
        "4 png/prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered1_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered12_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered_a.jpg 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered%02d_a.png 10 10 prerendered 2 Arial,8,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 256",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8 Center 0,0 0xffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,0,50 Center 0,0 0xffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Middle 0,0 0xffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0 0xffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 ffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0x1ffffffff 256 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 0 A",
        "4 prerendered_a.png 10 10 prerendered 1 Arial,8,50 Center 0,0 0xffffffff 257 A",
    };
    for (const char* line : lines) {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("t.table")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(line);
        file.close();
        QVector<SkinEntry> entries;
        QString error;
        EXPECT_FALSE(readSkinTable(file.fileName(), QStringLiteral(RUX_SOURCE_DIR "/instrument/dsp"), entries, error))
            << line;
        EXPECT_FALSE(error.isEmpty()) << line;
    }
}

TEST(SkinTable, PrerenderedLinesGiveTheLayersLettering) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("t.table")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("4 prerendered11_My_Button1.png 51 24 prerendered 1 Arial,7,75 BottomRight -2,3 0x00ffe4 150 "
               "Two  words\n");
    file.close();
    QVector<SkinEntry> entries;
    QString error;
    ASSERT_TRUE(readSkinTable(file.fileName(), dir.path(), entries, error)) << error.toStdString();
    ASSERT_EQ(entries.size(), 1);
    const SkinTextLayer& layer = entries[0].layer;
    EXPECT_EQ(layer.family, QStringLiteral("Arial"));
    EXPECT_EQ(layer.pointSize, 7);
    EXPECT_EQ(layer.weight, 75);
    EXPECT_EQ(layer.alignment, 8);
    EXPECT_EQ(layer.offset, QPoint(-2, 3));
    EXPECT_EQ(layer.color, 0xff00ffe4u);
    EXPECT_EQ(layer.intensity, 150);
    EXPECT_EQ(entries[0].text, QStringLiteral("Two  words"));
}

namespace {

// The ink of a picture: the bounding box of pixels with alpha, the largest
// alpha, and whether every inked pixel has the colour `rgb`.
struct Ink {
    QRect box;
    int maxAlpha = 0;
    bool colourOnly = true;
};

Ink inkOf(const QImage& picture, QRgb rgb) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            ink.box |= QRect(x, y, 1, 1);
            ink.maxAlpha = std::max(ink.maxAlpha, qAlpha(p));
            // Faint edge pixels lose precision to premultiplied drawing.
            if (qAlpha(p) >= 64 && (std::abs(qRed(p) - qRed(rgb)) > 8 || std::abs(qGreen(p) - qGreen(rgb)) > 8 ||
                                    std::abs(qBlue(p) - qBlue(rgb)) > 8))
                ink.colourOnly = false;
        }
    return ink;
}

}  // namespace

// The pictures the forms' widgets look up by name: each holds its widget's
// text in the widget's colour, placed by the layer's alignment and offset, in
// the compiled-in stand-in for "Arial" at 96 dots per inch.
TEST(SkinResources, PrerenderedPicturesHoldTheFormsTexts) {
    app();
    ruxRegisterResources();
    ASSERT_FALSE(ruxInstallFontSubstitutes().isEmpty());
    struct Case {
        const char* name;
        int width, height;
        const char* text;
        int points, weight;
        bool centred;  // Center, else TopCenter
        int dy;        // text offset
        QRgb colour;
        int alpha;
        int dx = 0;
    };
    const Case cases[] = {
        {"prerendered8_ShowTooltipLabel", 111, 18, "SHOW TOOLTIPS", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_CCLabel", 119, 18, "MIDI ASSIGNMENTS", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_SP_Label1", 71, 13, "MODE", 7, 75, false, 0, 0xffffff, 150},
        {"prerendered8_SP_Label2", 71, 18, "SYNC", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_SP_Label3", 71, 13, "OFFSET", 7, 75, false, 0, 0xffffff, 150},
        {"prerendered8_LowCutLabel", 121, 18, "LOW CUT FREQUENCY", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_ChromLabel", 286, 18, "CHROMATIC PLAYING (SWEEP/CHORD) :", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_ChromLabel2", 143, 18, "Transpose Notes Below...", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered8_ChromLabel3", 85, 18, "...1 Octave Up.", 8, 75, false, 0, 0xffffff, 150},
        {"prerendered_resetButton", 51, 24, "Reset", 8, 50, true, -1, 0xffffff, 255},
        {"prerendered9_resetButton", 51, 24, "Reset", 8, 50, true, -1, 0x000000, 255},
        {"prerendered_saveButton", 51, 24, "Save", 8, 50, true, -1, 0xffffff, 255},
        {"prerendered9_saveButton", 51, 24, "Save", 8, 50, true, -1, 0x000000, 255},
        {"prerendered_loadButton", 51, 24, "Load", 8, 50, true, -1, 0xffffff, 255},
        {"prerendered9_loadButton", 51, 24, "Load", 8, 50, true, -1, 0x000000, 255},
        // INVERT: a size smaller and to the left, clear of its automation light.
        {"prerendered_MPButton1_2", 44, 19, "INVERT", 6, 50, true, 1, 0x00ffe4, 255, -5},
        {"prerendered9_MPButton1_2", 44, 19, "INVERT", 6, 50, true, 1, 0x000000, 255, -5},
        {"prerendered_MPButton1_3", 36, 19, "SWAP", 7, 50, true, 1, 0x00ffe4, 255},
        {"prerendered9_MPButton1_3", 36, 19, "SWAP", 7, 50, true, 1, 0x000000, 255},
    };
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    device.setDotsPerMeterX(3780);
    device.setDotsPerMeterY(3780);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture(QStringLiteral(":/%1.png").arg(QLatin1String(c.name)));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(c.width, c.height));
        const Ink ink = inkOf(picture, c.colour);
        ASSERT_TRUE(ink.box.isValid());
        EXPECT_TRUE(ink.colourOnly);
        EXPECT_LE(ink.maxAlpha, c.alpha);
        EXPECT_GE(ink.maxAlpha, c.alpha * 3 / 4);
        // One line of text as wide as the stand-in font makes it.
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSize(c.points);
        font.setWeight(c.weight);
        const QFontMetricsF metrics(font, &device);
        EXPECT_NEAR(ink.box.width(), metrics.horizontalAdvance(QString::fromLatin1(c.text)), 3.0);
        EXPECT_LE(ink.box.height(), metrics.height());
        // Centred across; down from the top (TopCenter) or centred with the offset.
        EXPECT_NEAR(ink.box.center().x() + 0.5, c.width / 2.0 + c.dx, 2.0);
        if (c.centred) {
            const double lineTop = (c.height - metrics.height()) / 2.0 + c.dy;
            EXPECT_NEAR(ink.box.top(), lineTop + metrics.ascent() - metrics.capHeight(), 2.0);
        } else {
            EXPECT_NEAR(ink.box.top(), metrics.ascent() - metrics.capHeight(), 2.0);
        }
        // The button's automation light covers x 34 and on.
        if (QByteArray(c.name).endsWith("MPButton1_2")) {
            EXPECT_LT(ink.box.right(), 34);
        }
    }
}

TEST(Fonts, FormFamiliesResolveToCompiledInFonts) {
    app();
    const QVector<RuxFontSubstitute> table = ruxInstallFontSubstitutes();
    ASSERT_EQ(table.size(), 5);
    std::map<QString, QString> expected = {{"Arial", "Liberation Sans"},
                                           {"MS Shell Dlg 2", "DejaVu Sans"},
                                           {"MS Reference Sans Serif", "DejaVu Sans"},
                                           {"uni 05_64", "DejaVu Sans"}};
    for (const RuxFontSubstitute& entry : table) {
        SCOPED_TRACE(entry.family.toStdString());
        const QFontInfo info{QFont(entry.family)};
        EXPECT_EQ(info.family(), entry.substitute);
        if (expected.count(entry.family)) {
            EXPECT_EQ(entry.substitute, expected[entry.family]);
        }
    }
    // The heavy display family is the one of the GUI's font resource.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/ArchivoBlack-Regular.ttf"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(table.last().family, QStringLiteral("Archivo Black"));
    EXPECT_EQ(table.last().substitute, QFontDatabase::applicationFontFamilies(id).value(0));
    // Once per process: a second call answers the same without adding fonts.
    EXPECT_EQ(ruxInstallFontSubstitutes().size(), table.size());
    for (const char* licence : {"fonts-liberation2", "fonts-dejavu", "fonts-lato"}) {
        QFile file(QStringLiteral(":/Fonts/Licences/%1.txt").arg(QLatin1String(licence)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << licence;
        EXPECT_TRUE(file.readAll().contains("License")) << licence;
    }
}
