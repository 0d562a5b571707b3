// The resource sets the shell registers: the GUI font under its resource
// name, and the shell's dialog images in sets 5 and 6.

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QImage>

#include "shell/CCorvexSuiteInitObject.h"
#include "tests/shell/ShellTestSupport.h"

TEST(CompiledResources, FontAndShellImagesOpen) {
    shelltest::ensureApplication();
    delete new CCorvexSuiteInitObject();  // registers the shell's sets

    const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/ArchivoBlack-Regular.ttf"));
    ASSERT_GE(font, 0) << "a TrueType font the GUI can load";
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(font).isEmpty());

    for (const char* name : {"DialogBackground", "SmallDialogBackground", "SetupPageButtonOn", "SetupPageButtonOff",
                             "RuxLogo", "NembLogo", "FooterBg"}) {
        SCOPED_TRACE(name);
        QImage image(QStringLiteral(":/png/%1.png").arg(QLatin1String(name)));
        EXPECT_FALSE(image.isNull());
    }
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Noises/Noise14.wav")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/Noises/Noise15.wav")));
}
