// The WAV writer: files that soxi and sndfile-info accept and that sox
// decodes to the data we wrote, written through either file hook.

#include "AudioFileBuilder.h"
#include "engine/SampleFile.h"
#include "engine/VyFile.h"

#include <gtest/gtest.h>

#include <QResource>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Rux::Vy {
namespace {

using namespace Rux::Vy::test;

// Restores the open hook at the end of a test.
struct HookScope {
    VyFileOpenFunction saved = vyFileOpenHook;
    explicit HookScope(VyFileOpenFunction hook) { vyFileOpenHook = hook; }
    ~HookScope() { vyFileOpenHook = saved; }
};

// A sample of the given code holding a signal that differs per channel.
void fillSample(Sample& s, int code, int channels, int frames) {
    s.channels = channels;
    s.frames = frames;
    s.sampleRate = 48000.0f;
    s.formatCode = static_cast<int8_t>(code);
    const int width = code == 32 ? 4 : code / 8;
    const size_t values = static_cast<size_t>(frames) * channels;
    s.size = static_cast<int32_t>(values * width);
    s.data = std::malloc(values * width);
    auto* bytes = static_cast<uint8_t*>(s.data);
    for (size_t i = 0; i < values; ++i) {
        const double x = 0.9 * std::sin(0.013 * static_cast<double>(i) * (1 + i % channels)) - (i % 7 == 0 ? 0.05 : 0.0);
        if (code == 16) {
            const auto v = static_cast<int16_t>(std::lrint(x * 32767));
            std::memcpy(bytes + 2 * i, &v, 2);
        } else if (code == 24) {
            const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lrint(x * 8388607)));
            bytes[3 * i] = static_cast<uint8_t>(v);
            bytes[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            bytes[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        } else {
            const auto v = static_cast<float>(x);
            std::memcpy(bytes + 4 * i, &v, 4);
        }
    }
}

// The values we expect sox to decode: the sample's data as float.
std::vector<float> asFloats(const Sample& s) {
    std::vector<float> out(static_cast<size_t>(s.frames) * s.channels);
    const auto* bytes = static_cast<const uint8_t*>(s.data);
    for (size_t i = 0; i < out.size(); ++i) {
        if (s.formatCode == 16) {
            int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = static_cast<float>(v) / 32768.0f;
        } else if (s.formatCode == 24) {
            int32_t v = bytes[3 * i] | (bytes[3 * i + 1] << 8) | (bytes[3 * i + 2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            out[i] = static_cast<float>(v) / 8388608.0f;
        } else {
            std::memcpy(&out[i], bytes + 4 * i, 4);
        }
    }
    return out;
}

Bytes fileBytes(const std::string& path) {
    Bytes b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) b.insert(b.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return b;
}

TEST(WavFileWriter, FilesPassSoxAndLibsndfileAndDecodeToOurData) {
    if (!haveTool("sox") || !haveTool("soxi") || !haveTool("sndfile-info")) GTEST_SKIP() << "sox or sndfile-info missing";
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const struct {
        const char* name;
        int code;
        bool downTo24;
        int formatTag;
        int bits;
        // sox decodes float through 32-bit integers (a rounding of about
        // 3e-8); dithered 24-bit output is within two steps.
        float tolerance;
    } cases[] = {
        {"pcm16", 16, false, 1, 16, 0.0f},
        {"pcm24", 24, false, 1, 24, 0.0f},
        {"float32", 32, false, 3, 32, 1.0e-7f},
        {"float to dithered pcm24", 32, true, 1, 24, 2.0f / 8388608.0f},
    };
    for (const auto& c : cases) {
        for (int channels : {1, 2}) {
            for (bool withTransients : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (channels == 2 ? " stereo" : " mono") +
                             (withTransients ? " with acid chunk" : ""));
                const std::string path = folder.file(std::string(c.name) + std::to_string(channels) +
                                                     (withTransients ? "t" : "") + ".wav");
                Sample sample(nullptr, nullptr);
                fillSample(sample, c.code, channels, 1001);  // odd value counts need the pad byte
                if (withTransients) {
                    ASSERT_TRUE(sample.allocateTransients(1));
                    sample.tempo = 123.5f;
                }
                ASSERT_TRUE(WavFileWriter::writeSample(&sample, path.c_str(), c.downTo24));
                EXPECT_STREQ(sample.name, path.c_str());

                const Bytes bytes = fileBytes(path);
                ASSERT_GE(bytes.size(), 44u);
                EXPECT_EQ(bytes[20] | (bytes[21] << 8), c.formatTag);
                EXPECT_EQ(bytes[34] | (bytes[35] << 8), c.bits);
                EXPECT_EQ(static_cast<size_t>(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24)),
                          bytes.size() - 8);

                std::string soxiOut;
                EXPECT_EQ(runCommand("soxi " + quoted(path) + " 2>&1", &soxiOut), 0);
                EXPECT_EQ(soxiOut.find("WARN"), std::string::npos) << soxiOut;
                EXPECT_NE(soxiOut.find(channels == 2 ? "Channels       : 2" : "Channels       : 1"), std::string::npos);
                EXPECT_NE(soxiOut.find("Sample Rate    : 48000"), std::string::npos);
                std::string info;
                EXPECT_EQ(runCommand("sndfile-info " + quoted(path) + " 2>&1", &info), 0);
                // libsndfile remarks on every odd-sized "data" chunk (mono
                // 24-bit here), although RIFF pads chunks after their size.
                const std::string oddRemark = "*** 'data' chunk should be an even number of bytes in length.";
                if (const size_t at = info.find(oddRemark); at != std::string::npos) info.erase(at, oddRemark.size());
                EXPECT_EQ(info.find("***"), std::string::npos) << info;
                EXPECT_EQ(info.find("rror"), std::string::npos) << info;
                EXPECT_NE(info.find("Frames      : 1001"), std::string::npos) << info;
                if (withTransients) {
                    EXPECT_NE(info.find("acid"), std::string::npos) << info;
                }

                std::vector<float> decoded;
                ASSERT_TRUE(soxDecode(path, &decoded));
                const std::vector<float> expected = asFloats(sample);
                ASSERT_EQ(decoded.size(), expected.size());
                float worst = 0.0f;
                for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(decoded[i] - expected[i]));
                EXPECT_LE(worst, c.tolerance);

                // Our own reader takes the file back, acid tempo included.
                Sample back(nullptr, nullptr);
                VyFile* file = VyFile_stdio::open(path.c_str(), 0);
                ASSERT_TRUE(file);
                SampleFile parser;
                EXPECT_TRUE(parser.readSample(&back, file, 0, true, 0.0f)) << parser.message;
                delete file;
                EXPECT_EQ(back.frames, 1001);
                EXPECT_FLOAT_EQ(back.tempo, withTransients ? 123.5f : 0.0f);
                if (!c.downTo24) {
                    EXPECT_EQ(back.formatCode, c.code);
                    EXPECT_EQ(back.size, sample.size);
                    EXPECT_EQ(std::memcmp(back.data, sample.data, static_cast<size_t>(sample.size)), 0);
                }
            }
        }
    }
}

TEST(WavFileWriter, RefusesWhatItCannotWrite) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    Sample eightBit(nullptr, nullptr);
    fillSample(eightBit, 16, 1, 10);
    eightBit.formatCode = 8;
    EXPECT_FALSE(WavFileWriter::writeSample(&eightBit, folder.file("a.wav").c_str(), false));
    Sample shortData(nullptr, nullptr);
    fillSample(shortData, 16, 2, 10);
    shortData.frames = 11;  // more frames than data
    EXPECT_FALSE(WavFileWriter::writeSample(&shortData, folder.file("b.wav").c_str(), false));
    Sample fine(nullptr, nullptr);
    fillSample(fine, 16, 1, 10);
    EXPECT_FALSE(WavFileWriter::writeSample(&fine, folder.file("no/such/folder.wav").c_str(), false));
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs write in a child process under a limit (a file-size limit, or another
// user than root, who could write into any folder) and answers whether the
// write reported success (-1 when the child did not end normally).
int writeInChild(const std::function<void()>& limit, const std::function<bool()>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        limit();
        ::_exit(write() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A failed write leaves the old file whole and nothing beside it: with a
// file-size limit (the write fails in the middle, as on a full disk) and in a
// read-only folder. A successful one replaces the file, keeping its mode, and
// a symbolic link stays a link to the new content.
TEST(WavFileWriter, FailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string target = folder.file("keep.wav");
    const Bytes old(1000, 'k');
    ASSERT_TRUE(writeFile(target, old));
    Sample big(nullptr, nullptr);
    fillSample(big, 32, 2, 200000);  // 1.6 MB

    // 64 KiB at most per file: the write fails with EFBIG, not a signal.
    const int limited = writeInChild(
        [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
            errno = 0;
            const bool written = WavFileWriter::writeSample(&big, target.c_str(), false);
            return written || errno != EFBIG;  // success, or another reason: both wrong
        });
    EXPECT_EQ(limited, 0);
    EXPECT_EQ(fileBytes(target), old);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"keep.wav"});

    // A folder nobody but root may write to, written by another user.
    const std::string locked = folder.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(locked + "/keep.wav", old));
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const int readOnly = writeInChild(
        [] {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        },
        [&] {
            errno = 0;
            const bool written = WavFileWriter::writeSample(&big, (locked + "/keep.wav").c_str(), false);
            return written || errno != EACCES;
        });
    EXPECT_EQ(readOnly, 0);
    EXPECT_EQ(fileBytes(locked + "/keep.wav"), old);
    EXPECT_EQ(folderEntries(locked), std::vector<std::string>{"keep.wav"});
    ::chmod(locked.c_str(), 0755);

    // Success: the whole file in place, its mode kept, a link still a link.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("keep.wav", folder.file("link.wav").c_str()), 0);
    Sample small(nullptr, nullptr);
    fillSample(small, 16, 1, 100);
    ASSERT_TRUE(WavFileWriter::writeSample(&small, folder.file("link.wav").c_str(), false));
    EXPECT_EQ(fileBytes(target).size(), 44u + 200u);
    struct stat info;
    ASSERT_EQ(::lstat(folder.file("link.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"keep.wav", "link.wav", "locked"}));

    // A folder that is not there: false with the system's reason.
    errno = 0;
    EXPECT_FALSE(WavFileWriter::writeSample(&small, folder.file("no/such.wav").c_str(), false));
    EXPECT_EQ(errno, ENOENT);
}

// Only a regular file is replaced: a FIFO, a link to one and a device node
// are refused with EINVAL and stay what they were, nothing is left beside
// them, and a FIFO made in the target's place while the file is written is
// not replaced at the commit either.
TEST(WavFileWriter, ReplacesOnlyRegularFiles) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    Sample small(nullptr, nullptr);
    fillSample(small, 16, 1, 100);
    const std::string fifo = folder.file("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo.wav", folder.file("link.wav").c_str()), 0);
    std::vector<std::string> targets{fifo, folder.file("link.wav")};
    // A device node like /dev/null (made only where the system lets us).
    if (::mknod(folder.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back(folder.file("null"));
    for (const std::string& target : targets) {
        errno = 0;
        EXPECT_FALSE(WavFileWriter::writeSample(&small, target.c_str(), false)) << target;
        EXPECT_EQ(errno, EINVAL) << target;
    }
    struct stat info;
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (targets.size() == 3) {
        ASSERT_EQ(::stat(folder.file("null").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }

    const std::string late = folder.file("late.wav");
    {
        VyReplacingFile file(late.c_str());
        ASSERT_NE(file.file(), nullptr);
        ASSERT_TRUE(file.file()->write("data", 4));
        ASSERT_EQ(::mkfifo(late.c_str(), 0644), 0);
        errno = 0;
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(errno, EINVAL);
    }
    ASSERT_EQ(::stat(late.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    std::vector<std::string> expected{"fifo.wav", "late.wav", "link.wav"};
    if (targets.size() == 3) expected.push_back("null");
    EXPECT_EQ(folderEntries(folder.path()), expected);
}

// The replacing file works in the folder it was made in: renamed meanwhile,
// that folder gets the committed file at its new place (a new folder at the
// old name stays as it is), and an aborted file is removed there.
TEST(WavFileWriter, TheReplacingFileFollowsItsFolderWhenItIsRenamed) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "abort");
        const std::string first = folder.file(commit ? "a" : "b"), moved = first + "-moved";
        ASSERT_TRUE(std::filesystem::create_directory(first));
        VyReplacingFile file((first + "/out.wav").c_str());
        ASSERT_NE(file.file(), nullptr);
        ASSERT_TRUE(file.file()->write("data", 4));
        EXPECT_FALSE(file.folderMoved());
        EXPECT_EQ(file.currentFolder(), first);
        std::filesystem::rename(first, moved);
        ASSERT_TRUE(std::filesystem::create_directory(first));
        EXPECT_TRUE(file.folderMoved());
        EXPECT_EQ(file.currentFolder(), std::filesystem::canonical(moved).string());
        if (commit) {
            EXPECT_TRUE(file.commit());
            EXPECT_EQ(folderEntries(moved), std::vector<std::string>{"out.wav"});
        } else {
            file.abort();
            EXPECT_EQ(file.leftBehind(), "");
            EXPECT_EQ(folderEntries(moved), std::vector<std::string>{});
        }
        EXPECT_EQ(folderEntries(first), std::vector<std::string>{});
    }
}

// A memory file that leaves its bytes behind when the writer deletes it.
struct KeptFile : MemoryFile {
    explicit KeptFile(Bytes* keep) : keep(keep) {}
    ~KeptFile() override { *keep = bytes; }
    Bytes* keep;
};

// The recorder form: a caller-written header, then dithered 24-bit data; the
// destructor patches the RIFF size and closes the file.
TEST(WavFileWriter, RecordWritesDitheredDataAndPatchesTheSize) {
    Bytes b;
    {
        WavFileWriter writer(new KeptFile(&b));
        ASSERT_TRUE(writer.writeHeader(1, 1, 44100, 24));
        const float values[] = {0.0f, 0.5f, -0.5f, 2.0f, -2.0f};
        ASSERT_TRUE(writer.writeData24(values, 5));
    }
    ASSERT_EQ(b.size(), 36u + 8u + 15u + 1u);
    EXPECT_EQ(b[4] | (b[5] << 8), 52);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(b[40], 15);
    auto value = [&](int i) {
        int32_t v = b[44 + 3 * i] | (b[45 + 3 * i] << 8) | (b[46 + 3 * i] << 16);
        return (v & 0x800000) ? v - 0x1000000 : v;
    };
    EXPECT_LE(std::abs(value(0)), 1);
    EXPECT_NEAR(value(1), 4194304, 1);
    EXPECT_NEAR(value(2), -4194304, 2);
    EXPECT_EQ(value(3), 8388607);
    EXPECT_EQ(value(4), -8388608);

    WavFileWriter none(nullptr);
    EXPECT_FALSE(none.writeData24(nullptr, 0));
}

// The Qt hook opens files for writing when asked, so every writer works with
// it; resource paths are read-only.
TEST(VyFileQt, WritesThroughTheHookAndReadsResources) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    HookScope hook(&VyFile_QT::open);
    Sample sample(nullptr, nullptr);
    fillSample(sample, 16, 2, 100);
    const std::string path = folder.file("through-qt.wav");
    ASSERT_TRUE(WavFileWriter::writeSample(&sample, path.c_str(), false));

    VyFile* file = vyFileOpenHook(path.c_str(), 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getSize(), 44 + 400);
    Sample back(nullptr, nullptr);
    SampleFile parser;
    EXPECT_TRUE(parser.readSample(&back, file, 0, true, 0.0f));
    delete file;
    EXPECT_EQ(back.frames, 100);
    EXPECT_EQ(std::memcmp(back.data, sample.data, 400), 0);

    EXPECT_EQ(vyFileOpenHook(folder.file("missing.wav").c_str(), 0), nullptr);
    EXPECT_EQ(vyFileOpenHook(":/no/such/resource.wav", 1), nullptr);

    if (!haveTool("rcc")) GTEST_SKIP() << "rcc missing: resource paths not tested";
    // A resource bundle made at test time, registered under ":/Noises/".
    const std::string qrc = "<RCC><qresource prefix=\"/Noises\"><file alias=\"Noise01.wav\">through-qt.wav</file>"
                            "</qresource></RCC>\n";
    ASSERT_TRUE(writeFile(folder.file("res.qrc"), Bytes(qrc.begin(), qrc.end())));
    ASSERT_EQ(runCommand("cd " + quoted(folder.path()) + " && rcc -binary res.qrc -o res.rcc 2>&1"), 0);
    ASSERT_TRUE(QResource::registerResource(QString::fromStdString(folder.file("res.rcc"))));
    VyFile* resource = vyFileOpenHook(":/Noises/Noise01.wav", 0);
    ASSERT_TRUE(resource);
    Sample noise(nullptr, nullptr);
    SampleFile resourceParser;
    EXPECT_TRUE(resourceParser.readSample(&noise, resource, 0, true, 0.0f));
    delete resource;
    EXPECT_EQ(noise.frames, 100);
    EXPECT_EQ(noise.channels, 2);
    QResource::unregisterResource(QString::fromStdString(folder.file("res.rcc")));
}

} // namespace
} // namespace Rux::Vy
