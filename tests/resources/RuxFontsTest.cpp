// The stand-in fonts seen by a process whose system has no fonts at all: the
// forms' families can only resolve through the compiled-in fonts, also after
// the application object has been deleted and made again (a host unloads the
// last plug-in instance and loads a new one).

#include "resources/RuxFonts.h"

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QGuiApplication* makeApplication() {
    static int argc = 1;
    static char name[] = "test_resources";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
}

}  // namespace

TEST(StandInFonts, ResolveWithoutSystemFontsForEachApplicationObject) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process without an application object";
    // fontconfig with no font folders: only application fonts exist.
    static QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + dir.path().toUtf8() +
                 "/cache</cachedir></fontconfig>\n");
    config.close();
    qputenv("FONTCONFIG_FILE", config.fileName().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    EXPECT_TRUE(ruxInstallFontSubstitutes().isEmpty());  // no application: nothing is spent
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QGuiApplication* application = makeApplication();
        const QVector<RuxFontSubstitute> table = ruxInstallFontSubstitutes();
        ASSERT_EQ(table.size(), 5);
        EXPECT_EQ(ruxInstallFontSubstitutes().size(), 5);  // again: harmless
        for (const RuxFontSubstitute& entry : table) {
            EXPECT_EQ(QFontInfo(QFont(entry.family)).family(), entry.substitute) << entry.family.toStdString();
            EXPECT_FALSE(entry.substitute.isEmpty());
        }
        QFont bold(QStringLiteral("Arial"), 8, QFont::Bold);
        EXPECT_TRUE(QFontInfo(bold).bold());
        delete application;
    }
}
