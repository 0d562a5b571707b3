// What renders that could not clean up left: a later run removes a partial
// output or runtime folder only when no process of the id in its name runs
// and no one holds its lock, and touches nothing else (another target's
// files, names that only look alike, links, folders where files belong), nor
// anything in a folder where a run is making its files. A live output
// stream holds its partial file's lock.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tools/render/FloatWavStream.h"
#include "tools/render/Leftovers.h"

namespace {

namespace fs = std::filesystem;

// Above the largest process id the system gives (2^22): no such process runs.
const std::string kEnded = "999999999";
const std::string kOwn = std::to_string(::getpid());


TEST(Leftovers, PartialOutputsOfEndedRendersAreRemovedAndNothingElse) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string folder = temporary.path().toStdString();
    auto at = [&](const std::string& name) { return folder + "/" + name; };
    const struct {
        std::string name;
        const char* why;
        bool removed;
    } files[] = {
        {".k.wav." + kEnded + ".0.part", "its render ended, no lock held", true},
        {".k.wav." + kEnded + ".17.part", "another of an ended render", true},
        {".k.wav.999999998.0.part", "locked: a live render whose id is not this namespace's", false},
        {".k.wav." + kOwn + ".0.part", "its process runs (told, kept)", false},
        {".k.wav." + kOwn + ".1.part", "its process runs and holds the lock", false},
        {".other.wav." + kEnded + ".0.part", "another target's", false},
        {".k.wav." + kEnded + ".0.part.x", "not a partial output's name", false},
        {".k.wav." + kEnded + ".part", "no count", false},
        {".k.wav.x1.0.part", "no process id", false},
        {"k.wav." + kEnded + ".0.part", "not hidden", false},
    };
    for (const auto& f : files) std::ofstream(at(f.name)) << "partial";
    // A link and a folder under a partial output's name are no render's.
    fs::create_symlink(at(".other.wav." + kEnded + ".0.part"), at(".k.wav.999999997.0.part"));
    fs::create_directory(at(".k.wav.999999996.0.part"));
    const int foreign = rux::tools::holdLock(at(".k.wav.999999998.0.part"));
    const int own = rux::tools::holdLock(at(".k.wav." + kOwn + ".1.part"));
    ASSERT_GE(foreign, 0);
    ASSERT_GE(own, 0);

    const std::vector<render::Leftover> found = render::sweepPartialOutputs(at("k.wav"));
    ::close(foreign);
    ::close(own);

    for (const auto& f : files) EXPECT_EQ(fs::exists(at(f.name)), !f.removed) << f.name << ": " << f.why;
    EXPECT_TRUE(fs::is_symlink(at(".k.wav.999999997.0.part")));
    EXPECT_TRUE(fs::is_directory(at(".k.wav.999999996.0.part")));
    std::vector<std::string> told;
    for (const render::Leftover& left : found) {
        const bool kept = left.fate == render::Leftover::Fate::Kept;
        told.push_back(fs::path(left.path).filename().string() + (kept ? " kept" : " removed"));
        EXPECT_EQ(std::to_string(left.pid), kept ? kOwn : kEnded) << left.path;
    }
    std::sort(told.begin(), told.end());
    std::vector<std::string> expected{".k.wav." + kEnded + ".0.part removed",
                                            ".k.wav." + kEnded + ".17.part removed",
                                            ".k.wav." + kOwn + ".0.part kept"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);
}

TEST(Leftovers, RuntimeFoldersOfEndedRendersAreRemovedAndNothingElse) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string folder = temporary.path().toStdString();
    auto at = [&](const std::string& name) { return folder + "/" + name; };
    const struct {
        std::string name;
        const char* why;
        bool removed;
    } folders[] = {
        {"render-runtime-" + kEnded + "-aB3xYz", "its render ended, no lock held", true},
        {"render-runtime-999999998-aB3xYz", "locked: a live render whose id is not this namespace's", false},
        {"render-runtime-" + kOwn + "-aB3xYz", "its process runs", false},
        {"render-runtime-aB3xYz", "no process id in the name", false},
        {"render-runtime-" + kEnded + "-aB3xY", "not mkdtemp's six characters", false},
    };
    for (const auto& f : folders) {
        fs::create_directory(at(f.name));
        std::ofstream(at(f.name + "/socket")) << "x";
    }
    std::ofstream(at("render-runtime-999999995-aB3xYz")) << "a file, no folder";
    const int foreign = rux::tools::holdLock(at("render-runtime-999999998-aB3xYz"));
    ASSERT_GE(foreign, 0);

    const std::vector<render::Leftover> found = rux::tools::sweepRuntimeFolders(folder, "render-runtime-");
    ::close(foreign);

    for (const auto& f : folders) EXPECT_EQ(fs::exists(at(f.name)), !f.removed) << f.name << ": " << f.why;
    EXPECT_TRUE(fs::is_regular_file(at("render-runtime-999999995-aB3xYz")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fate, render::Leftover::Fate::Removed);
    EXPECT_EQ(found[0].path, at("render-runtime-" + kEnded + "-aB3xYz"));
}

// A run makes its files holding its folder's shared lock and locks each
// before it lets that go: while one holds it (between making a file or
// folder and locking it), a sweep judges nothing there, even of a process id
// that runs nowhere it can see (another id namespace), and says nothing.
// Once the maker let go unlocked (it ended), the sweep removes both.
TEST(Leftovers, NothingIsJudgedWhereARunIsMakingItsFiles) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string folder = temporary.path().toStdString();
    const std::string partial = folder + "/.k.wav." + kEnded + ".0.part";
    const std::string runtime = folder + "/render-runtime-" + kEnded + "-aB3xYz";
    {
        const rux::tools::FolderLock making(folder, rux::tools::FolderLock::Mode::Make);
        ASSERT_TRUE(making.held());
        std::ofstream(partial) << "partial";
        ASSERT_TRUE(fs::create_directory(runtime));
        // Another run making its files alongside is not held up.
        EXPECT_TRUE(rux::tools::FolderLock(folder, rux::tools::FolderLock::Mode::Make).held());
        EXPECT_TRUE(render::sweepPartialOutputs(folder + "/k.wav").empty());
        EXPECT_TRUE(rux::tools::sweepRuntimeFolders(folder, "render-runtime-").empty());
        EXPECT_TRUE(fs::exists(partial));
        EXPECT_TRUE(fs::exists(runtime));
    }
    const std::vector<render::Leftover> found = render::sweepPartialOutputs(folder + "/k.wav");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, partial);
    EXPECT_EQ(found[0].fate, render::Leftover::Fate::Removed);
    EXPECT_EQ(rux::tools::sweepRuntimeFolders(folder, "render-runtime-").size(), 1u);
    EXPECT_EQ(rux::test::folderNames(folder), std::vector<std::string>{});
}

// While the stream lives its partial file is locked: a later run keeps it
// whatever it makes of the process id in its name.
TEST(Leftovers, ALiveStreamHoldsItsPartialFilesLock) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string folder = temporary.path().toStdString();
    render::FloatWavStream stream((folder + "/out.wav").c_str(), 44100);
    ASSERT_TRUE(stream.ok());
    const std::vector<std::string> partial = rux::test::folderNames(folder);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(render::partialOutputPid(partial[0], "out.wav"), ::getpid()) << partial[0];
    const int probe = ::open((folder + "/" + partial[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_TRUE(stream.finish());
    EXPECT_EQ(rux::test::folderNames(folder), std::vector<std::string>{"out.wav"});
    ::close(probe);
}

} // namespace
