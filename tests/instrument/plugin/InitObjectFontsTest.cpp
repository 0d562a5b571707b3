// The product's init object leaves the GUI's font families resolving to the
// compiled-in fonts, as a host would see it: the init object is made through
// the class registry, and whether it made the application object or found
// one, the families resolve once it exists.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <memory>

#include "framework/ruxFactory.h"
#include "framework/ruxPluginInterfaces.h"
#include "resources/RuxFonts.h"

TEST(InitObjectFonts, FormFamiliesResolveToTheCompiledInFonts) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made as the host's processor makes it; it makes the application object
    // unless one is there already (another test's, or a host's own).
    const bool madeTheApplication = !QCoreApplication::instance();
    std::unique_ptr<ruxPlugin::CInitObject> init(
        rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(QCoreApplication::instance(), nullptr);

    struct Case {
        const char* family;  // as the forms name it
        const char* drawnWith;
    };
    const Case cases[] = {{"Arial", "Liberation Sans"}, {"uni 05_64", "DejaVu Sans"}, {"MS Shell Dlg 2", "DejaVu Sans"}};
    for (const Case& c : cases) {
        QFont bold{QString::fromLatin1(c.family), 8, QFont::Bold};
        EXPECT_EQ(QFontInfo(bold).family().toStdString(), c.drawnWith) << c.family;
        EXPECT_TRUE(QFontInfo(bold).bold()) << c.family;
    }
    // The heavy display family, which no system names, is drawn with the
    // GUI's own font resource.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/ArchivoBlack-Regular.ttf"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Archivo Black"))).family().toStdString(),
              QFontDatabase::applicationFontFamilies(id).value(0).toStdString());
    const QVector<RuxFontSubstitute> table = ruxInstallFontSubstitutes();
    ASSERT_FALSE(table.isEmpty());
    // Installing again (a second init object, a second editor) changes nothing.
    EXPECT_EQ(ruxInstallFontSubstitutes().size(), table.size());
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Arial"))).family().toStdString(), "Liberation Sans");

    // An init object that made the application object stays to the end of
    // the program, as the other tests keep theirs: Qt's offscreen platform
    // would leave its screen behind a deleted application object.
    [[maybe_unused]] static ruxPlugin::CInitObject* kept = nullptr;
    if (madeTheApplication) kept = init.release();
}
