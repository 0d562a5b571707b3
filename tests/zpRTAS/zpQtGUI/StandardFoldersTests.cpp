/*
 * Checks the per-type folder lists and the paths built from up to three names. The fixture points
 * the XDG data, data-dirs and documents variables and the install data folder at a temporary tree,
 * then restores them. Types 0 to 6 each draw on their own mix of install, system, user-data and
 * documents folders. A path lookup picks the first base where the folder exists, else a fallback,
 * and optionally only among folders that can take new ones. A last test checks that zpDebugPrintf
 * formats text through the debug output sink and cuts it short.
 */
#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include "platform/DebugOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/StandardFolders.h"

namespace {

// Points the XDG folders and the install prefix at a temporary tree and
// restores them afterwards.
class StandardFoldersTest : public ::testing::Test {
protected:
    // The three variables are saved before being overwritten. The relative entry in XDG_DATA_DIRS
    // is expected to be left out of the lists.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_DOCUMENTS_DIR"}) saveEnv(name);
        userData = root.filePath("home/.local/share");
        system1 = root.filePath("usr/local/share");
        system2 = root.filePath("usr/share");
        prefix = root.filePath("prefix/share");
        documents = root.filePath("home/Documents");
        for (const QString& folder : {userData, system1, system2, prefix, documents}) QDir().mkpath(folder);
        qputenv("XDG_DATA_HOME", userData.toUtf8());
        qputenv("XDG_DATA_DIRS", (system1 + ":relative/ignored:" + system2).toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", documents.toUtf8());
        rux::platform::setInstallDataFolder(prefix.toStdString());
    }
    // Clears the install folder and the base overrides of types 0 to 6 set by tests. A variable
    // that was unset (qgetenv gives a null array) is unset again rather than set to empty.
    void TearDown() override {
        rux::platform::setInstallDataFolder({});
        for (int type = 0; type < 7; ++type) setStandardFolderBases(type, {});
        for (auto& [name, value] : saved) {
            if (value.isNull()) qunsetenv(name.c_str());
            else qputenv(name.c_str(), value);
        }
    }
    void saveEnv(const char* name) { saved.emplace_back(name, qgetenv(name)); }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir root;
    QString userData, system1, system2, prefix, documents;
    std::vector<std::pair<std::string, QByteArray>> saved;
};

// Expected order for types 0 and 2: install data, the system folders in variable order, then user
// data. Any type outside 0 to 6 gives no folders.
TEST_F(StandardFoldersTest, EachTypeWalksItsFolders) {
    const QStringList programAndData{prefix, system1, system2, userData};
    EXPECT_EQ(standardFolderBases(0), programAndData);
    EXPECT_EQ(standardFolderBases(2), programAndData);
    EXPECT_EQ(standardFolderBases(1), QStringList{documents});
    EXPECT_EQ(standardFolderBases(3), QStringList{documents});
    EXPECT_EQ(standardFolderBases(4), (QStringList{system1, system2}));
    EXPECT_EQ(standardFolderBases(5), QStringList{userData});
    EXPECT_EQ(standardFolderBases(6), QStringList{prefix});
    EXPECT_TRUE(standardFolderBases(7).isEmpty());
    EXPECT_TRUE(standardFolderBases(-1).isEmpty());
}

TEST_F(StandardFoldersTest, RelativePathPerType) {
    // Types 0 and 1 take name 1 only, 2 and 3 add name 2, 4 to 6 all three;
    // empty names are skipped without doubling the separator.
    EXPECT_EQ(standardFolderPath(0, "RuxWorks", "theVorla", "Presets", false), prefix + "/RuxWorks");
    // Type 3 uses names 1 and 2 under documents: documents/RuxWorks/theVorla.
    EXPECT_EQ(standardFolderPath(3, "RuxWorks", "theVorla", "Presets", false), documents + "/RuxWorks/theVorla");
    EXPECT_EQ(standardFolderPath(4, "RuxWorks", "", "Presets", false), system1 + "/RuxWorks/Presets");
    EXPECT_EQ(standardFolderPath(5, "RuxWorks", "theVorla", "Presets", false),
              userData + "/RuxWorks/theVorla/Presets");
    // An empty first name gives no path, even when the later names are set.
    EXPECT_TRUE(standardFolderPath(1, "", "theVorla", "Presets", false).isEmpty());
    EXPECT_TRUE(standardFolderPath(5, "", "", "", false).isEmpty());
    EXPECT_TRUE(standardFolderPath(9, "RuxWorks", "theVorla", "Presets", false).isEmpty());
    EXPECT_TRUE(standardFolderPath(-1, "RuxWorks", "theVorla", "Presets", false).isEmpty());
    // Nothing was created by the lookups.
    EXPECT_FALSE(QDir(userData + "/RuxWorks").exists());
    EXPECT_FALSE(QDir(prefix + "/RuxWorks").exists());
}

// Type 2's first base is the install prefix, so before anything exists the answer is
// prefix/RuxWorks/theVorla.
TEST_F(StandardFoldersTest, FirstExistingCandidateWinsElseFallback) {
    // Nothing exists yet: the first candidate, whatever its base.
    EXPECT_EQ(standardFolderPath(2, "RuxWorks", "theVorla", "", false), prefix + "/RuxWorks/theVorla");
    // Present only under a later folder: that one, not the fallback.
    QDir().mkpath(system2 + "/RuxWorks/theVorla");
    EXPECT_EQ(standardFolderPath(2, "RuxWorks", "theVorla", "", false), system2 + "/RuxWorks/theVorla");
    // The two program folders, present only under the second.
    const QString x86 = root.filePath("x86"), x64 = root.filePath("x64");
    QDir().mkpath(x86);
    QDir().mkpath(x64 + "/RuxWorks/theVorla/Presets");
    // Overrides type 6's list. TearDown resets it.
    setStandardFolderBases(6, QStringList{x86, x64});
    EXPECT_EQ(standardFolderPath(6, "RuxWorks", "theVorla", "Presets", false), x64 + "/RuxWorks/theVorla/Presets");
}

// When the last argument is true, the fallback must be a folder that can take new folders. Neither
// the missing folder nor the plain file can, so the answer is empty. When it is false, the first
// candidate is returned even though it is missing.
TEST_F(StandardFoldersTest, WritableFallbackNeedsAWritableFolder) {
    // Common application data that cannot take folders (missing, or a plain
    // file): no fallback when it is the type's only folder.
    const QString missing = root.filePath("missing/share");
    const QString plainFile = root.filePath("plainfile");
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_DATA_DIRS", (missing + ":" + plainFile).toUtf8());
    EXPECT_TRUE(standardFolderPath(4, "RuxWorks", "theVorla", "Presets", true).isEmpty());
    EXPECT_EQ(standardFolderPath(4, "RuxWorks", "theVorla", "Presets", false), missing + "/RuxWorks/theVorla/Presets");
    // With a writable folder further on, that one's candidate.
    qputenv("XDG_DATA_DIRS", (missing + ":" + system2).toUtf8());
    EXPECT_EQ(standardFolderPath(4, "RuxWorks", "theVorla", "Presets", true), system2 + "/RuxWorks/theVorla/Presets");
}

TEST_F(StandardFoldersTest, MakerFolderPathPutsTheMakerFirst) {
    // The maker name and the third name are given, and RuxWorks is expected to go first as name 1.
    const MakerFolder folder{"theVorla", "Presets"};
    EXPECT_EQ(folder.makerFolderPath(1, false), documents + "/RuxWorks");
    EXPECT_EQ(folder.makerFolderPath(3, false), documents + "/RuxWorks/theVorla");
    EXPECT_EQ(folder.makerFolderPath(5, false), userData + "/RuxWorks/theVorla/Presets");
    EXPECT_EQ((MakerFolder{"", "Presets"}).makerFolderPath(4, false), system1 + "/RuxWorks/Presets");
    EXPECT_TRUE(folder.makerFolderPath(7, false).isEmpty());
    // Documents unknown (no home, no variables): no folder at all.
    qputenv("XDG_DOCUMENTS_DIR", "relative");
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    qputenv("XDG_CONFIG_HOME", root.filePath("noconfig").toUtf8());
    EXPECT_TRUE(folder.makerFolderPath(1, false).isEmpty());
    qputenv("HOME", home);
    if (config.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", config);
}

// Output is printf-formatted and goes to the sink unchanged, including leading spaces and the
// newline. Anything longer is cut to 511 characters, so 2000 characters become 511.
TEST(DebugPrintf, FormatsAndCutsAt511Characters) {
    std::string captured;
    auto sink = [](const char* text, void* context) { *static_cast<std::string*>(context) += text; };
    rux::platform::setDebugOutputSink(sink, &captured);
    zpDebugPrintf(" Error: %s %d \n", "PresetBrowser", 7);
    // The first output is copied so the second call's output can be checked on its own.
    const std::string text = captured;
    captured.clear();
    zpDebugPrintf("%s", std::string(2000, 'x').c_str());
    // The sink is removed before captured goes out of scope.
    rux::platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(text, " Error: PresetBrowser 7 \n");
    EXPECT_EQ(captured, std::string(511, 'x'));
}

} // namespace
