// The table of the system's standard folders over the XDG variables.

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/StandardFolders.h"
#include "tests/support/TempFolder.h"

namespace {

using rux::platform::StandardFolder;
using rux::platform::standardFolderLocations;
using Paths = std::vector<std::string>;

// Fixture that empties the XDG variables and points HOME at a fresh temporary folder, so each test
// sees only the environment it sets itself; TearDown puts every saved variable back.
class StandardFolderTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Each variable's value and whether it existed are saved before unsetting, because a
        // variable that was unset must be unset again rather than restored as an empty string.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved.push_back({name, value ? value : "", value != nullptr});
            unsetenv(name);
        }
        // HOME must be a real folder; .config is made here so the user-dirs test can write its
        // file without creating parents.
        ASSERT_TRUE(folder.ok());
        home = folder.path();
        std::filesystem::create_directories(home + "/.config");
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        // The install data folder is reset to empty before the environment is restored, so a
        // prefix set by one test cannot reach the next.
        rux::platform::setInstallDataFolder({});
        for (const auto& entry : saved) {
            if (entry.set) setenv(entry.name.c_str(), entry.value.c_str(), 1);
            else unsetenv(entry.name.c_str());
        }
    }
    // One saved variable: its name, its prior value (empty when it was absent) and whether it was
    // set at all.
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved;
    // The temporary folder lives exactly as long as the fixture and its path becomes HOME.
    const rux::test::TempFolder folder;
    std::string home;
};

// With no XDG variable set, both app data folders fall back to home/.local/share, common data to
// the two system share folders in that order, and Documents to home/Documents; PublicDocuments has
// no location.
TEST_F(StandardFolderTable, DefaultsBelowHome) {
    EXPECT_EQ(standardFolderLocations(StandardFolder::LocalAppData), Paths{home + "/.local/share"});
    EXPECT_EQ(standardFolderLocations(StandardFolder::RoamingAppData), Paths{home + "/.local/share"});
    EXPECT_EQ(standardFolderLocations(StandardFolder::CommonAppData), (Paths{"/usr/local/share", "/usr/share"}));
    EXPECT_EQ(standardFolderLocations(StandardFolder::Documents), Paths{home + "/Documents"});
    EXPECT_TRUE(standardFolderLocations(StandardFolder::PublicDocuments).empty());
    // Only the count is pinned, since the path depends on where the library sits; the x86 variant
    // must give the same list.
    const Paths program = standardFolderLocations(StandardFolder::ProgramFiles);
    ASSERT_EQ(program.size(), 1u);
    EXPECT_EQ(program, standardFolderLocations(StandardFolder::ProgramFilesX86));
}

TEST_F(StandardFolderTable, VariablesAndPrefixOverride) {
    setenv("XDG_DATA_HOME", "/data/home/", 1);
    // The list mixes a relative entry, a trailing slash and empty entries; the expected result
    // keeps only the absolute entries, in order, with the trailing slash dropped.
    setenv("XDG_DATA_DIRS", "/a/share:relative:/b/share/::", 1);
    setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
    // The prefix's trailing slash is dropped as well, as the expected ProgramFilesX86 value shows.
    rux::platform::setInstallDataFolder("/opt/rux/share/");
    EXPECT_EQ(standardFolderLocations(StandardFolder::LocalAppData), Paths{"/data/home"});
    EXPECT_EQ(standardFolderLocations(StandardFolder::CommonAppData), (Paths{"/a/share", "/b/share"}));
    EXPECT_EQ(standardFolderLocations(StandardFolder::Documents), Paths{"/docs"});
    EXPECT_EQ(standardFolderLocations(StandardFolder::ProgramFilesX86), Paths{"/opt/rux/share"});
    // A relative XDG_DATA_HOME counts as unset.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(standardFolderLocations(StandardFolder::LocalAppData), Paths{home + "/.local/share"});
}

// An installed library's prefix, and the build tree's plug-ins with the
// factory presets beside them (also in a tree below a folder named lib).
TEST(StandardFolders, PrefixDataFoldersOfAnInstalledOrBuiltLibrary) {
    using Paths = std::vector<std::string>;
    // Each case pairs a library path with the expected data folders. A lib or lib64 component
    // yields the share beside it, as in /opt/x/lib64 giving /opt/x/share. A vst or vst3 folder
    // adds the share beside that folder, as in /tmp/p/lib/vst giving /tmp/p/lib/share. Paths with
    // neither, a folder merely starting with lib, a relative path and the empty string yield
    // nothing.
    const struct {
        const char* library;
        Paths data;
    } cases[] = {
        {"/tmp/p/lib/vst/theVorla.so", {"/tmp/p/share", "/tmp/p/lib/share"}},
        {"/tmp/p/lib/vst3/theVorla.vst3/Contents/x86_64-linux/theVorla.so", {"/tmp/p/share", "/tmp/p/lib/share"}},
        {"/usr/lib/x86_64-linux-gnu/vst/theVorla.so", {"/usr/share", "/usr/lib/x86_64-linux-gnu/share"}},
        {"/opt/x/lib64/theVorla.so", {"/opt/x/share"}},
        {"/lib/theVorla.so", {"/share"}},
        {"/src/build/vst/theVorla.so", {"/src/build/share"}},
        {"/src/build/vst3/theVorla.vst3/Contents/x86_64-linux/theVorla.so", {"/src/build/share"}},
        {"/home/u/lib/build/vst3/theVorla.vst3/Contents/x86_64-linux/theVorla.so", {"/home/u/share", "/home/u/lib/build/share"}},
        {"/home/u/.vst/theVorla.so", {}},
        {"/home/u/library/theVorla.so", {}},
        {"relative/lib/vst/theVorla.so", {}},
        {"", {}},
    };
    // The library path is streamed as the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(rux::platform::prefixDataFoldersOf(c.library), c.data) << c.library;
}

TEST_F(StandardFolderTable, DocumentsFromUserDirs) {
    // A file in the user-dirs format with $HOME references; the desktop line must be ignored and
    // only the documents entry used.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // $HOME in the file expands to the fixture's HOME, not to a literal text.
    EXPECT_EQ(standardFolderLocations(StandardFolder::Documents), Paths{home + "/Dokumente"});
    // The environment wins over the file.
    setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
    EXPECT_EQ(standardFolderLocations(StandardFolder::Documents), Paths{"/docs"});
}

} // namespace
