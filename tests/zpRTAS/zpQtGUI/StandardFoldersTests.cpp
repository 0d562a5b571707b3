#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include "platform/DebugOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Points the XDG folders at a temporary tree and restores them afterwards.
class StandardFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        saveEnv("XDG_DATA_HOME");
        saveEnv("XDG_DATA_DIRS");
        saveEnv("XDG_DOCUMENTS_DIR");
        userData = root.filePath("home/.local/share");
        system1 = root.filePath("usr/local/share");
        system2 = root.filePath("usr/share");
        prefix = root.filePath("prefix/share");
        for (const QString& folder : {userData, system1, system2, prefix}) QDir().mkpath(folder);
        qputenv("XDG_DATA_HOME", userData.toUtf8());
        qputenv("XDG_DATA_DIRS", (system1 + ":relative/ignored:" + system2).toUtf8());
        // The install prefix is fixed at build time; the hook stands in for it.
        setStandardFolderBases(4, QStringList{prefix, system1, system2});
        setStandardFolderBases(6, QStringList{prefix, system1, system2});
    }
    void TearDown() override {
        setStandardFolderBases(4, {});
        setStandardFolderBases(6, {});
        for (auto& [name, value] : saved) {
            if (value.isNull()) qunsetenv(name.c_str());
            else qputenv(name.c_str(), value);
        }
    }
    void saveEnv(const char* name) { saved.emplace_back(name, qgetenv(name)); }

    QTemporaryDir root;
    QString userData, system1, system2, prefix;
    std::vector<std::pair<std::string, QByteArray>> saved;
};

TEST_F(StandardFoldersTest, UserDataFollowsXdgDataHome) {
    setStandardFolderBases(6, {});
    EXPECT_EQ(standardFolderBases(5), QStringList{userData});
    // Relative entries of XDG_DATA_DIRS are ignored, as the XDG rules ask.
    const QStringList programBases = standardFolderBases(6);
    ASSERT_GE(programBases.size(), 3);
    EXPECT_EQ(programBases.mid(programBases.size() - 2), (QStringList{system1, system2}));
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_TRUE(standardFolderBases(6).contains("/usr/share"));
}

TEST_F(StandardFoldersTest, FirstExistingCandidateWinsElseFallback) {
    // Nothing exists yet: the first candidate, whatever its base.
    EXPECT_EQ(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", false),
              prefix + "/RuxWorks/theVorla/Presets");
    // Present only under the second base: that one, not the fallback.
    QDir().mkpath(system2 + "/RuxWorks/theVorla/Presets");
    EXPECT_EQ(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", false),
              system2 + "/RuxWorks/theVorla/Presets");
    // Empty names are skipped without doubling the separator.
    EXPECT_EQ(standardFolderPath(5, "RuxWorks", "", "MIDIAssignments", false),
              userData + "/RuxWorks/MIDIAssignments");
    EXPECT_TRUE(standardFolderPath(5, "", "", "", false).isEmpty());
    // Nothing was created by the lookups.
    EXPECT_FALSE(QDir(userData + "/RuxWorks").exists());
}

TEST_F(StandardFoldersTest, WritableFallbackSkipsBasesThatCannotTakeFolders) {
    // A base that is missing or is a plain file cannot take new folders.
    const QString missingBase = root.filePath("missing/share");
    const QString fileBase = root.filePath("plainfile");
    QFile file(fileBase);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    setStandardFolderBases(6, QStringList{missingBase, fileBase, userData});
    EXPECT_EQ(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", true),
              userData + "/RuxWorks/theVorla/Presets");
    // Without the flag the first candidate is the fallback.
    EXPECT_EQ(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", false),
              missingBase + "/RuxWorks/theVorla/Presets");
    // No base qualifies: nothing.
    setStandardFolderBases(6, QStringList{missingBase});
    EXPECT_TRUE(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", true).isEmpty());
}

TEST(DebugPrintf, FormatsAndCutsAt511Characters) {
    std::string captured;
    auto sink = [](const char* text, void* context) { *static_cast<std::string*>(context) += text; };
    rux::platform::setDebugOutputSink(sink, &captured);
    zpDebugPrintf(" Error: %s %d \n", "PresetBrowser", 7);
    const std::string text = captured;
    captured.clear();
    zpDebugPrintf("%s", std::string(2000, 'x').c_str());
    rux::platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(text, " Error: PresetBrowser 7 \n");
    EXPECT_EQ(captured, std::string(511, 'x'));
}

} // namespace
