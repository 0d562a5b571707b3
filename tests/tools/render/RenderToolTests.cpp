// The render tool as a user meets it: its files, its refusals and warnings,
// its help, the same audio on every run (program changes included, through
// either plug-in interface, with the factory presets the built plug-in finds
// beside the build tree), a MIDI file's tempo and time signature, what a
// failed write or a stop by a signal leaves behind, the memory a long render
// takes, and the factory presets' peaks.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pty.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Sanitizers.h"
#include "tests/support/TempFolder.h"
#include "platform/Random.h"
#include "shell/ruxBqx.h"
#include "tests/support/AudioMeasure.h"
#include "tools/presetgen/PresetSet.h"

#ifdef RUX_RENDER_TOOL

// The tests that measure the sound (the same samples on every path and at
// every block length, where an event is heard, the presets' peaks) are made
// in the release build, as the sound processing's own measurements are. The
// sanitizer builds run every other test: each path of the tool (in process,
// VST 2, VST 3, settings, program changes, signals, files) on short renders.
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
#define SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS() \
    GTEST_SKIP() << "a measurement of the sound, made in the release build"
#else
#define SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS() static_cast<void>(0)
#endif

namespace rendertest {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the tool with the arguments; environment goes before it on the
// command line (VAR=value ... or a prefix such as "ulimit -f 100;"). In leak
// checking builds the list of leak suppressions used is not printed: the
// output is the tool's own.
// startTool and finishTool run several side by side.
FILE* startTool(const std::string& arguments, const std::string& environment = "", bool quiet = false) {
    const std::string command = environment + (environment.empty() ? "" : " ") +
                                "QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=print_suppressions=0 " + RUX_RENDER_TOOL + " " +
                                arguments + (quiet ? " 2>/dev/null" : " 2>&1");
    return popen(command.c_str(), "r");
}
ToolRun finishTool(FILE* pipe) {
    ToolRun run;
    if (!pipe) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
ToolRun runTool(const std::string& arguments, const std::string& environment = "", bool quiet = false) {
    return finishTool(startTool(arguments, environment, quiet));
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Both channels of the tool's float WAV, interleaved.
std::vector<float> samples(const std::string& path) {
    const std::string bytes = fileBytes(path);
    std::vector<float> out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            out.resize(std::min<size_t>(size, bytes.size() - at - 8) / 4);
            std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 4);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The left channel of the tool's float WAV.
std::vector<float> leftChannel(const std::string& path) {
    const std::vector<float> both = samples(path);
    std::vector<float> out(both.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = both[2 * i];
    return out;
}

// A format-0 Standard MIDI file at 480 ticks per quarter note from events at
// ticks (each a status byte and its data, or a meta event FF type data...).
struct Message {
    uint32_t tick;
    std::string bytes;
};
std::string midiFile(std::vector<Message> messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.tick < b.tick; });
    std::string track;
    uint32_t last = 0;
    for (const Message& m : messages) {
        uint32_t delta = m.tick - last;
        last = m.tick;
        std::string quantity(1, static_cast<char>(delta & 0x7F));
        while (delta >>= 7) quantity.insert(quantity.begin(), static_cast<char>(0x80 | (delta & 0x7F)));
        track += quantity + m.bytes;
    }
    track += std::string("\0\xFF\x2F\0", 4);
    const auto size = static_cast<uint32_t>(track.size());
    return std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18) + static_cast<char>(size >> 24) +
           static_cast<char>(size >> 16) + static_cast<char>(size >> 8) + static_cast<char>(size) + track;
}
std::string bytes3(int a, int b, int c) { return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)}; }
std::string bytes2(int a, int b) { return {static_cast<char>(a), static_cast<char>(b)}; }
// Note 48 held while program changes come every 4 ticks: a first 127 (one
// step back), 8, 9 and 81 (past the VST 3 program list), then every number
// 0..127 once, rising and falling by turns (37 k mod 128).
std::vector<Message> heldNoteWithEveryProgramChange() {
    std::vector<Message> messages{{0, bytes3(0x90, 48, 100)}, {1440, bytes3(0x80, 48, 0)}};
    std::vector<int> programs{127, 8, 9, 81};
    for (int k = 0; k < 128; ++k) programs.push_back(k * 37 % 128);
    uint32_t tick = 4;
    for (const int program : programs) {
        messages.push_back({tick, bytes2(0xC0, program)});
        tick += 4;
    }
    return messages;
}
std::string tempoEvent(double bpm) {
    const auto micros = static_cast<uint32_t>(std::lround(60000000.0 / bpm));
    return std::string("\xFF\x51\x03", 3) + static_cast<char>(micros >> 16) + static_cast<char>(micros >> 8) +
           static_cast<char>(micros);
}
std::string meterEvent(int numerator, int denominatorPower) {
    return std::string("\xFF\x58\x04", 3) + static_cast<char>(numerator) + static_cast<char>(denominatorPower) +
           std::string("\x18\x08", 2);
}

// A folder of the run's own, with the user's home, data, configuration and
// cache folders and the system's data folders in it, all empty: the plug-in
// finds only what is beside it (the factory presets the build wrote).
class Folders {
public:
    std::string path(const std::string& name) const { return folder.filePath(QString::fromStdString(name)).toStdString(); }
    std::string environment() const {
        return "HOME=" + path("home") + " XDG_DATA_HOME=" + path("data") + " XDG_DATA_DIRS=" + path("system") +
               " XDG_CONFIG_HOME=" + path("config") + " XDG_CACHE_HOME=" + path("cache");
    }
    QTemporaryDir folder;
};

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The tool over each plug-in interface; the VST 2 one once its library is built.
class RenderTool : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "--vst2" && !std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) {
            GTEST_SKIP() << "the VST 2 library is not built";
        }
        ASSERT_TRUE(folders.folder.isValid());
    }
    ToolRun run(const std::string& arguments, const std::string& prefix = "") {
        return runTool(std::string(GetParam()) + " " + arguments, prefix + folders.environment());
    }
    std::string scratch(const std::string& name) const { return folders.path(name); }
    Folders folders;
};
INSTANTIATE_TEST_SUITE_P(Interfaces, RenderTool, ::testing::Values("--vst2", "--vst3"));

TEST_P(RenderTool, WritesAFloatStereoWavOfTheRequestedLength) {
    const std::string out = scratch("render_test.wav");
    ASSERT_EQ(run("--note 84 --bars 1 --tempo 120 --tail 0.5 --rate 48000 --param MasterVolume=0.6 -o " + out).status, 0);
    if (!haveTool("soxi")) GTEST_SKIP() << "soxi is not installed";
    auto soxi = [&](const char* flag) {
        std::string text;
        FILE* pipe = popen(("soxi " + std::string(flag) + " " + out).c_str(), "r");
        char buffer[128];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        if (pipe) pclose(pipe);
        return text;
    };
    EXPECT_EQ(soxi("-r"), "48000\n");
    EXPECT_EQ(soxi("-c"), "2\n");
    EXPECT_EQ(soxi("-b"), "32\n");
    EXPECT_EQ(soxi("-e"), "Floating Point PCM\n");
    EXPECT_EQ(soxi("-s"), "120000\n");  // 2 s of bar + 0.5 s tail at 48 kHz
}

// A host that makes its instances in the same order renders the same audio
// every run (a reloaded project sounds as it did), yet two instances of one
// process start their oscillators differently.
TEST_P(RenderTool, RendersTheSameAudioEveryRun) {
    const std::string first = scratch("render_same_1.wav"), second = scratch("render_same_2.wav");
    ASSERT_EQ(run("--note 84 --bars 1 --tail 0 -o " + first).status, 0);
    ASSERT_EQ(run("--note 84 --bars 1 --tail 0 -o " + second).status, 0);
    const std::string a = fileBytes(first);
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == fileBytes(second));
    EXPECT_NE(rux::platform::nextInstanceSeed(), rux::platform::nextInstanceSeed());
}

// Program changes in a MIDI file are heard from their frame: five renders
// of the same file are the same to the byte, through VST 2 and VST 3 alike
// (VST 3 gets the change as a point on the program-change parameter, as VST 3
// hosts pass it, and steps through the presets as VST 2 does), and the sound
// changes at the frame of the change at beat 4. Programs 5 and 6 both step to
// the next preset. The plug-in as built finds the
// factory presets beside the build tree, as an installed one finds them
// beside its install: the user's folders are empty.
TEST(RenderToolPrograms, ProgramChangesRenderTheSameEveryRunThroughBothInterfaces) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    Folders folders;
    ASSERT_TRUE(folders.folder.isValid());
    // Every file holds a controller the instrument does not use at beat 4,
    // so that all renders split their block there alike.
    auto song = [](std::vector<Message> change) {
        std::vector<Message> messages{
            {0, bytes3(0x90, 48, 100)}, {1920, bytes3(0xB0, 3, 0)}, {7680, bytes3(0x80, 48, 0)}};
        messages.insert(messages.end(), change.begin(), change.end());
        return midiFile(messages);
    };
    const std::string withChange = folders.path("change.mid"), withOther = folders.path("other.mid"),
                      without = folders.path("plain.mid");
    writeBytes(withChange, song({{1920, bytes2(0xC0, 5)}}));
    writeBytes(withOther, song({{1920, bytes2(0xC0, 6)}}));
    writeBytes(without, song({}));
    std::vector<std::string> interfaces{"--vst3"};
    if (std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) interfaces.push_back("--vst2");

    std::string reference;
    for (const std::string& format : interfaces) {
        SCOPED_TRACE(format);
        auto render = [&](const std::string& midi, const std::string& name) {
            const std::string out = folders.path(name + format + ".wav");
            const ToolRun r =
                runTool(format + " --midi " + midi + " --bars 1.5 --tail 0 -o " + out, folders.environment());
            EXPECT_EQ(r.status, 0) << r.output;
            return out;
        };
        const std::string plain = render(without, "plain");
        for (int k = 0; k < 5; ++k) {
            const std::string bytes = fileBytes(render(withChange, "change" + std::to_string(k)));
            if (reference.empty()) reference = bytes;
            EXPECT_TRUE(bytes == reference) << "render " << k;
        }
        EXPECT_TRUE(fileBytes(render(withOther, "other")) == reference);
        // Where the program change first changes the sound.
        const std::vector<float> changed = leftChannel(folders.path("change0" + format + ".wav"));
        const std::vector<float> unchanged = leftChannel(plain);
        ASSERT_EQ(changed.size(), unchanged.size());
        size_t first = 0;
        while (first < changed.size() && changed[first] == unchanged[first]) ++first;
        const size_t beat4 = 88200;  // 2 s at 120 BPM and 44.1 kHz
        std::printf("[ figure   ] %s: the program change at frame %zu is heard from frame %zu\n", format.c_str(), beat4,
                    first);
        EXPECT_EQ(first, beat4);
    }
}

// A plug-in with no presets to change to (a copy of the VST 3 bundle away
// from the build tree and any install) has no program list to carry MIDI
// program changes: they reach it as through VST 2, with no warning, and
// change nothing.
TEST(RenderToolPrograms, ProgramChangesWithoutProgramsChangeNothing) {
    if (fs::exists(RUX_INSTALLED_PRESETS)) GTEST_SKIP() << "the presets are installed: every copy finds them";
    Folders folders;
    const std::string bundle = folders.path("copy/theVorla.vst3");
    ASSERT_TRUE(fs::create_directories(bundle + "/Contents/x86_64-linux"));
    std::error_code error;
    fs::copy_file(std::string(RUX_RENDER_VST3_BUNDLE) + "/Contents/x86_64-linux/theVorla.so",
                  bundle + "/Contents/x86_64-linux/theVorla.so", error);
    ASSERT_FALSE(error) << error.message();
    auto song = [](bool changes) {
        std::vector<Message> messages{{0, bytes3(0x90, 48, 100)}, {7680, bytes3(0x80, 48, 0)}};
        if (changes) messages.insert(messages.end(), {{1920, bytes2(0xC0, 5)}, {2400, bytes2(0xC0, 6)}});
        return midiFile(messages);
    };
    const std::string withChanges = folders.path("change.mid"), without = folders.path("plain.mid");
    writeBytes(withChanges, song(true));
    writeBytes(without, song(false));
    const std::string common = "--vst3 --plugin " + bundle + " --bars 1.5 --tail 0 -o ";
    const ToolRun changed = runTool(common + folders.path("changed.wav") + " --midi " + withChanges, folders.environment());
    EXPECT_EQ(changed.status, 0);
    EXPECT_EQ(changed.output, "");
    const ToolRun plain = runTool(common + folders.path("plain.wav") + " --midi " + without, folders.environment());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "");
    EXPECT_TRUE(fileBytes(folders.path("changed.wav")) == fileBytes(folders.path("plain.wav")));
}

// The song's time comes from the file: a 3/4 file's four-bar rise (note 48)
// lasts 12 quarter notes, not 16, and a tempo and time-signature change in
// the middle of a file moves the notes after it and sets the bars from there.
TEST_P(RenderTool, TempoAndTimeSignatureComeFromTheMidiFile) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    // The Drop's decays at 0 and no delay or reverb: the sound ends where the
    // rise ends.
    const std::string drop = " --param VolumeDecay=0 --param FilterDecay=0 --param PitchDecay=0"
                             " --param DelayMix=0 --param ReverbMix=0";
    auto riseEnd = [](const std::vector<float>& left) {
        // The end of the last 10 ms window within 20 dB of the loudest one:
        // after the rise the sound falls by more than that within 60 ms.
        constexpr size_t kWindow = 441;
        std::vector<double> levels;
        for (size_t at = 0; at + kWindow <= left.size(); at += kWindow)
            levels.push_back(rux::test::rmsDb(std::span<const float>(left).subspan(at, kWindow)));
        const double loudest = *std::max_element(levels.begin(), levels.end());
        size_t last = 0;
        for (size_t w = 0; w < levels.size(); ++w)
            if (levels[w] > loudest - 20.0) last = w;
        return static_cast<double>((last + 1) * kWindow) / 44100.0;
    };
    auto onset = [](const std::vector<float>& left) {
        for (size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > 1e-4f) return static_cast<double>(i) / 44100.0;
        return -1.0;
    };
    const struct {
        const char* name;
        std::vector<Message> file;
        double start;  // seconds
        double end;
    } cases[] = {
        {"4/4", {{0, meterEvent(4, 2)}, {0, bytes3(0x90, 48, 100)}, {7680, bytes3(0x80, 48, 0)}}, 0.0, 8.0},
        {"3/4", {{0, meterEvent(3, 2)}, {0, bytes3(0x90, 48, 100)}, {7680, bytes3(0x80, 48, 0)}}, 0.0, 6.0},
        // 4/4 at 120 BPM, then from beat 4 on 3/4 at 60 BPM: the note at beat
        // 4 sounds at 2 s and its rise of 4 bars of 3/4 lasts 12 s.
        {"changes at beat 4",
         {{0, tempoEvent(120)}, {1920, tempoEvent(60)}, {1920, meterEvent(3, 2)}, {1920, bytes3(0x90, 48, 100)},
          {1920 + 5760, bytes3(0x80, 48, 0)}},
         2.0, 14.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string midi = scratch("time.mid"), out = scratch("time.wav");
        writeBytes(midi, midiFile(c.file));
        const ToolRun r = run("--midi " + midi + " --tail 1" + drop + " -o " + out);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<float> left = leftChannel(out);
        std::printf("[ figure   ] %s: sound from %.3f s to %.3f s\n", c.name, onset(left), riseEnd(left));
        EXPECT_NEAR(onset(left), c.start, 0.01);
        EXPECT_NEAR(riseEnd(left), c.end, 0.06);
    }
}

TEST_P(RenderTool, RefusesBadArgumentsAndUnreadableFiles) {
    const std::string junk = scratch("render_junk.mid");
    writeBytes(junk, "not a midi file");
    const std::string out = " -o " + scratch("render_refused.wav");
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"--note 84", 2, "no output file"},
        {"--note 200" + out, 2, "--note wants a MIDI note 0..127"},
        {"--note 84 --tempo fast" + out, 2, "--tempo wants a number in 1..999"},
        {"--note 84 --time-signature 4/5" + out, 2, "--time-signature wants N/D"},
        {"--note 84 --param NoSuchKnob=0.5" + out, 2, "no parameter 'NoSuchKnob'"},
        {"--note 84 --param 0=2" + out, 2, "--param wants NAME=VALUE"},
        {"--note 84 --frobnicate" + out, 2, "unknown argument '--frobnicate' (render --help lists the options)"},
        {"--note 84 --rate 44100.5" + out, 2, "--rate wants a whole number of Hz in 8000..384000, not '44100.5'"},
        {"--note 84 --rate 1e9" + out, 2, "--rate wants a whole number of Hz"},
        {"--note 84 --bars 1e-6 --tail 0" + out, 2, "render: the render would be empty: 2e-06 s is not one frame at 44100 Hz"},
        // A figure over its limit is shown to the places that tell them apart.
        {"--note 84 --bars 0.01 --tail 3599.99" + out, 2, "render: the render would last 3600.01 s (at most 3600 s)\n"},
        {"--note 84 --bars 0.01 --tail 699.04 --rate 384000" + out, 2,
         "render: the render would last 699.06 s; a WAV file at 384000 Hz holds at most 699.05 s\n"},
        {"--note 84 --block 0" + out, 2, "--block wants a whole number of frames in 1..8192"},
        {"--note 84 --settings " + junk + out, 2, "--settings plays the instrument made in this process"},
        {"--note 84 --plugin " + scratch("no_such_plugin.so") + out, 1, "no_such_plugin.so': No such file or directory"},
        {"--midi " + scratch("no_such.mid") + out, 1, "no_such.mid': No such file or directory"},
        {"--midi " + junk + out, 1, "is not a readable Standard MIDI file"},
        // Standard output cannot be replaced whole; a name that says another
        // format would hold a WAV file under a false name.
        {"--note 84 -o -", 2, "render: -o - is refused: the output is written into a file that replaces"},
        {"--note 84 -o " + scratch("render_refused.flac"), 2,
         "render_refused.flac': the tool writes WAV files only, and the name says FLAC (give a name ending in .wav"},
        {"--note 84 -o " + scratch("render_refused.Mp3"), 2, "WAV files only, and the name says MP3"},
        {"--note 84 -o " + scratch("render_refused.aiff"), 2, "WAV files only, and the name says AIFF"},
        {"--note 84 -o " + scratch("render_refused.ogg"), 2, "WAV files only, and the name says Ogg"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
        // One clear line.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.arguments << "\n" << r.output;
    }
    EXPECT_FALSE(std::ifstream(scratch("render_refused.wav")).good());
    for (const char* name : {"render_refused.flac", "render_refused.Mp3", "render_refused.aiff", "render_refused.ogg"})
        EXPECT_FALSE(fs::exists(scratch(name))) << name;
}

// Settings files are played by the instrument made in this process, with
// any interface's plug-in path refused; a missing plug-in is an error in
// every mode.
TEST(RenderToolSettings, SettingsGoWithNoPluginInterfaceAndAMissingPluginIsAnError) {
    Folders folders;
    const std::string settings = folders.path("s.bqx");
    ruxBqxData data;
    data.values = std::vector<float>(130, 0.5f);
    ASSERT_TRUE(ruxBqxWriter(rux::fourCC("tVrl")).write(&data, settings.c_str()));
    const std::string out = " -o " + folders.path("s.wav");
    for (const char* other : {"--vst2", "--vst3", "--plugin /x.so"}) {
        const ToolRun r = runTool("--note 60 --settings " + settings + " " + other + out, folders.environment());
        EXPECT_EQ(r.status, 2) << other;
        EXPECT_NE(r.output.find("--settings plays the instrument made in this process; it does not go with --vst2, "
                                "--vst3 or --plugin"),
                  std::string::npos)
            << r.output;
    }
    for (const std::string mode : {"", "--vst2 ", "--vst3 "}) {
        const ToolRun r = runTool(mode + "--note 60 --plugin " + folders.path("missing.vst3") + out, folders.environment());
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_NE(r.output.find("render: no plug-in at '" + folders.path("missing.vst3") + "': No such file or directory"),
                  std::string::npos)
            << r.output;
    }
    const ToolRun fine = runTool("--note 60 --bars 0.5 --tail 0 --settings " + settings + out, folders.environment());
    EXPECT_EQ(fine.status, 0) << fine.output;
    EXPECT_EQ(fine.output, "");
}

// A damaged settings file renders what can be read, and one warning line
// names the file and what was skipped.
TEST(RenderToolSettings, DamagedSettingsFilesWarnWhatWasSkipped) {
    Folders folders;
    ruxBqxData data;
    data.values = std::vector<float>(130, 0.5f);
    data.chunk(kBqxStateChunkId) = std::vector<uint8_t>(260, 0);
    std::vector<uint8_t> whole = ruxBqxWriter(rux::fourCC("tVrl")).writeBuffer(&data);
    ASSERT_EQ(whole.size(), 1620u + 316u);
    auto asText = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    std::string oversized = asText(whole);
    oversized[1620] = 0x7F;  // the state chunk's size: far more than there is
    std::string noMarker = asText(whole);
    noMarker[56] = 0;
    const struct {
        const char* name;
        std::string bytes;
        const char* warning;  // null: none
    } cases[] = {
        {"whole", asText(whole), nullptr},
        {"cut inside the state chunk", asText(whole).substr(0, whole.size() - 100),
         "chunk \"Qvem\" at byte 1620 claims 260 bytes where 160 follow, so it was skipped"},
        {"oversized second chunk", oversized, "chunk \"Qvem\" at byte 1620 claims 2130706692 bytes where 260 follow"},
        {"values without their marker", noMarker, "the values chunk has no marker, so no values were read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folders.path("damaged.bqx");
        writeBytes(file, c.bytes);
        const ToolRun r = runTool("--note 60 --bars 0.5 --tail 0 --settings " + file + " -o " + folders.path("d.wav"),
                              folders.environment());
        EXPECT_EQ(r.status, 0) << r.output;
        if (!c.warning) {
            EXPECT_EQ(r.output, "");
            continue;
        }
        EXPECT_EQ(r.output.rfind("render: warning: '" + file + "' is damaged: ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

// However a host cuts its blocks, the instrument renders the same samples,
// and the instrument made in process for a settings file renders those the
// plug-in renders through either interface: with the factory preset Default
// (every row at its default, as a new instance), each event file renders to
// the bit alike at blocks of 1, 7, 512 and 8192 frames, in process and
// through VST 2 and VST 3. The files start at the first frame, while the
// delay's input still fades in: notes; the mod wheel (which turns the rise
// upside down) before and with a note, moving on; a held chord whose tempo
// and time signature change on the way (the delay crossfades to its new
// length), with a parameter set before playing; program changes of every
// number 0..127, each stepping to the next or previous factory preset from
// its frame (through VST 3 those the program list holds as points of its
// program-change parameter, the others as VST 2 passes them); stretches of
// controllers denser than a host's fixed lists hold (also at blocks of 1024
// and 1764 frames); tempo and time signature changes between two frames.
struct SameSamplesCase {
    const char* name;
    std::vector<Message> messages;
    const char* options;
    std::vector<int> blocks = {1, 7, 512, 8192};
    // The tail rendered after the file, and the least length of the render.
    const char* tail = "0.5";
    double seconds = 2.0;
};
// Stretches of controllers that one block may hold more of than a host's
// fixed lists take, under a note of 2 s (at 551.25 BPM a tick lasts 10
// frames at 44.1 kHz): the events with which General MIDI files start (the
// volume, pan, reverb and chorus controllers on all 16 channels, 64
// parameters, then the mod wheel and the note) at the first frame; 65 mod
// wheel events at one frame at 0.5 s, the last one 127; 80 parameters and
// then the mod wheel back at 0 at one frame at 0.75 s; and the mod wheel
// moving every 10 frames from 1 s to 1.5 s.
std::vector<Message> controllerStretches() {
    std::vector<Message> song{{0, tempoEvent(551.25)}};
    for (const int controller : {7, 10, 91, 93})
        for (int channel = 0; channel < 16; ++channel) song.push_back({0, bytes3(0xB0 + channel, controller, 100)});
    song.push_back({0, bytes3(0xB0, 1, 127)});
    song.push_back({0, bytes3(0x90, 48, 100)});
    for (int k = 0; k < 65; ++k) song.push_back({2205, bytes3(0xB0, 1, k % 2 == 0 ? 127 : 0)});
    for (int k = 0; k < 80; ++k) song.push_back({3308, bytes3(0xB0 + k % 16, 7 + 3 * (k / 16), 90)});
    song.push_back({3308, bytes3(0xB0, 1, 0)});
    for (uint32_t tick = 4410; tick < 6615; ++tick) song.push_back({tick, bytes3(0xB0, 1, tick % 128)});
    song.push_back({8820, bytes3(0x80, 48, 0)});
    return song;
}
const std::vector<int> kEveryBlockKind = {1, 7, 512, 1024, 1764, 8192};
void PrintTo(const SameSamplesCase& c, std::ostream* out) { *out << c.name; }
class RenderToolSameSamples : public ::testing::TestWithParam<SameSamplesCase> {};
INSTANTIATE_TEST_SUITE_P(
    EventFiles, RenderToolSameSamples,
    ::testing::Values(
        SameSamplesCase{"notes", {{0, bytes3(0x90, 60, 100)}, {0, bytes3(0x90, 67, 90)}, {1200, bytes3(0x80, 60, 0)},
                                  {1440, bytes3(0x80, 67, 0)}}, ""},
        SameSamplesCase{"modwheel",
                        {{0, bytes3(0xB0, 1, 127)}, {0, bytes3(0x90, 48, 100)}, {0, bytes3(0xB0, 1, 100)},
                         {333, bytes3(0xB0, 1, 20)}, {700, bytes3(0xE0, 0, 90)}, {1440, bytes3(0x80, 48, 0)}},
                        ""},
        SameSamplesCase{"chord",
                        {{0, bytes3(0x90, 48, 100)}, {0, bytes3(0x90, 52, 100)}, {0, bytes3(0x90, 55, 100)},
                         {480, tempoEvent(90.0)}, {960, meterEvent(3, 2)}, {1440, bytes3(0x80, 48, 0)},
                         {1440, bytes3(0x80, 52, 0)}, {1440, bytes3(0x80, 55, 0)}},
                        " --param \"Delay Mix\"=0.5"},
        SameSamplesCase{"programs", heldNoteWithEveryProgramChange(), ""},
        // Every event a block holds reaches the plug-in, in order and at its
        // frame, however many parameters and points one block carries.
        SameSamplesCase{"controllerStretches", controllerStretches(), "", kEveryBlockKind, "0", 2.0},
        // Tempo and bars that change between two frames, on one frame
        // whatever the block: 120 to 60 BPM at tick 9 (frame 413.44), then
        // 97 BPM and 3/4 at frame 88613.44.
        SameSamplesCase{"tempoBetweenFrames",
                        {{0, tempoEvent(120)}, {0, bytes3(0x90, 48, 100)}, {9, tempoEvent(60)}, {969, tempoEvent(97)},
                         {969, meterEvent(3, 2)}, {1449, bytes3(0x80, 48, 0)}},
                        "", {1, 7, 512, 8192}, "0", 2.6}),
    [](const ::testing::TestParamInfo<SameSamplesCase>& info) { return std::string(info.param.name); });

TEST_P(RenderToolSameSamples, AtAnyBlockLengthInProcessAndThroughEitherInterface) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    Folders folders;
    ASSERT_TRUE(folders.folder.isValid());
    const std::string midi = folders.path("song.mid");
    writeBytes(midi, midiFile(GetParam().messages));
    const fs::path preset = fs::path(RUX_FACTORY_PRESETS) / "Default.bqx";
    std::vector<std::pair<std::string, std::string>> ways{{"in process", "--settings " + preset.string()},
                                                          {"VST 3", "--vst3"}};
    if (std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) ways.emplace_back("VST 2", "--vst2");
    std::vector<float> reference;
    for (const int block : GetParam().blocks) {
        // The ways side by side.
        std::vector<FILE*> runs;
        for (size_t k = 0; k < ways.size(); ++k) {
            runs.push_back(startTool(ways[k].second + " --midi " + midi + " --tail " + GetParam().tail + " --block " +
                                         std::to_string(block) + GetParam().options + " -o " +
                                         folders.path(std::to_string(k) + ".wav"),
                                     folders.environment()));
        }
        for (size_t k = 0; k < ways.size(); ++k) {
            SCOPED_TRACE(ways[k].first + ", blocks of " + std::to_string(block));
            const ToolRun r = finishTool(runs[k]);
            ASSERT_EQ(r.status, 0) << r.output;
            const std::vector<float> rendered = samples(folders.path(std::to_string(k) + ".wav"));
            if (reference.empty()) {
                reference = rendered;
                ASSERT_GE(reference.size(), 2u * static_cast<size_t>(GetParam().seconds * 44100));
                EXPECT_GT(rux::test::rmsDb(reference), -30.0);
                continue;
            }
            ASSERT_EQ(rendered.size(), reference.size());
            const auto differs = std::mismatch(reference.begin(), reference.end(), rendered.begin());
            EXPECT_TRUE(differs.first == reference.end())
                << "first difference at frame " << (differs.first - reference.begin()) / 2 << ": "
                << *differs.second << " for " << *differs.first;
        }
    }
}

// A --param value equal to the one in force changes nothing, in process and
// through either interface: the reverb preset set again (through the
// plug-in its widget set it once more, which started the reverb over) and
// the master volume at its default render as without them.
TEST(RenderToolParameters, AValueEqualToTheOneInForceChangesNothing) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    Folders folders;
    ASSERT_TRUE(folders.folder.isValid());
    const fs::path preset = fs::path(RUX_FACTORY_PRESETS) / "Default.bqx";
    std::vector<std::string> ways{"--settings " + preset.string(), "--vst3"};
    if (std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) ways.push_back("--vst2");
    std::vector<FILE*> runs;
    for (size_t k = 0; k < ways.size(); ++k) {
        for (const char* params : {"", " --param \"Reverb Preset\"=0 --param \"Master Volume\"=0.707"}) {
            runs.push_back(startTool(ways[k] + " --note 48 --bars 0.1 --tail 0" + params + " -o " +
                                         folders.path(std::to_string(k) + (*params ? "-repeated" : "-plain") + ".wav"),
                                     folders.environment()));
        }
    }
    for (FILE* run : runs) ASSERT_EQ(finishTool(run).status, 0);
    for (size_t k = 0; k < ways.size(); ++k) {
        SCOPED_TRACE(ways[k]);
        const std::string plain = fileBytes(folders.path(std::to_string(k) + "-plain.wav"));
        EXPECT_GT(plain.size(), 4410u * 8);
        EXPECT_TRUE(plain == fileBytes(folders.path(std::to_string(k) + "-repeated.wav")));
    }
}

// Where a drop ends, the block length shows: the plug-in silences the drop
// at the end of the block in which its gain falls below 1e-6, as its design
// has it, so from there renders at other block lengths differ, by less than
// 1e-6, and before it not at all. With Volume Decay 0 the drop of a rise of
// one second (note 84) falls below 1e-6 about 0.5 s after the rise.
TEST(RenderToolDrop, BlockLengthsDifferOnlyWhereADropEndsAndByLessThanItsLastLevel) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    Folders folders;
    ASSERT_TRUE(folders.folder.isValid());
    const fs::path preset = fs::path(RUX_FACTORY_PRESETS) / "Default.bqx";
    std::vector<std::pair<std::string, std::string>> ways{{"in process", "--settings " + preset.string()},
                                                          {"VST 3", "--vst3"}};
    if (std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) ways.emplace_back("VST 2", "--vst2");
    std::vector<FILE*> runs;
    for (size_t k = 0; k < ways.size(); ++k) {
        for (const int block : {1, 512}) {
            runs.push_back(startTool(ways[k].second + " --note 84 --bars 1 --tail 0 --param VolumeDecay=0 --block " +
                                         std::to_string(block) + " -o " +
                                         folders.path(std::to_string(k) + "-" + std::to_string(block) + ".wav"),
                                     folders.environment()));
        }
    }
    for (FILE* run : runs) ASSERT_EQ(finishTool(run).status, 0);
    for (size_t k = 0; k < ways.size(); ++k) {
        SCOPED_TRACE(ways[k].first);
        const std::vector<float> one = samples(folders.path(std::to_string(k) + "-1.wav"));
        const std::vector<float> long512 = samples(folders.path(std::to_string(k) + "-512.wav"));
        ASSERT_EQ(one.size(), long512.size());
        ASSERT_EQ(one.size(), 2u * 88200);
        size_t first = one.size();
        float most = 0.0f;
        for (size_t i = 0; i < one.size(); ++i) {
            if (one[i] == long512[i]) continue;
            first = std::min(first, i / 2);
            most = std::max(most, std::fabs(one[i] - long512[i]));
        }
        std::printf("[ figure   ] %s: blocks of 1 and 512 differ from frame %zu, by at most %g\n", ways[k].first.c_str(),
                    first, most);
        EXPECT_GE(first, 44100u + 21000u);
        EXPECT_LT(most, 1e-6f);
    }
}

// A MIDI file without notes renders, with a warning that it is silent.
TEST_P(RenderTool, MidiFileWithoutNotesWarnsThatTheRenderIsSilent) {
    const std::string midi = scratch("no_notes.mid"), out = scratch("no_notes.wav");
    writeBytes(midi, midiFile({{0, bytes3(0xB0, 1, 64)}, {960, bytes3(0xB0, 1, 0)}}));
    const ToolRun r = run("--midi " + midi + " --bars 1 --tail 0 -o " + out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "render: warning: '" + midi +
                            "' holds no note events, so the render is silent unless the rise follows the host's bars "
                            "(Sync Mode)\n");
    EXPECT_TRUE(std::ifstream(out).good());
}

// The output is checked before anything is rendered (no progress is shown),
// with the system's reason; a loop of symbolic links is one (not a new file)
// and stays as it was.
TEST_P(RenderTool, TheOutputIsCheckedBeforeRendering) {
    const std::string folder = scratch("out");
    ASSERT_TRUE(fs::create_directory(folder));
    struct Case {
        std::string target;
        std::string reason;
    };
    std::vector<Case> cases = {
        {scratch("no/such/folder/x.wav"), "No such file or directory"},
        {folder, "Is a directory"},
        {scratch("render_junk_file") + "/x.wav", "Not a directory"},
    };
    writeBytes(scratch("render_junk_file"), "x");
    const std::string loop = scratch("loop-a.wav");
    ASSERT_EQ(::symlink("loop-b.wav", loop.c_str()), 0);
    ASSERT_EQ(::symlink("loop-a.wav", scratch("loop-b.wav").c_str()), 0);
    cases.push_back({loop, "Too many levels of symbolic links"});
    if (::geteuid() != 0) {
        const std::string locked = scratch("locked");
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({locked + "/x.wav", "Permission denied"});
    }
    for (const Case& c : cases) {
        const ToolRun r = run("--note 60 --progress -o " + c.target);
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.output, "render: cannot write '" + c.target + "': " + c.reason + "\n");
    }
    EXPECT_EQ(fs::read_symlink(loop), "loop-b.wav");
    EXPECT_EQ(fs::read_symlink(scratch("loop-b.wav")), "loop-a.wav");
    for (const auto& entry : fs::directory_iterator(folders.folder.path().toStdString()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Only a regular file is replaced, and never one the render reads, whatever
// name or link leads to it: a FIFO, a link to one, a link to nothing and a
// device node are refused and stay as they were (the link to nothing makes
// no file where it points), as are the MIDI file and the plug-in's library
// (by their names, another path, a symbolic and a hard link). All is told
// before anything is loaded. A link to a regular file is written through.
TEST_P(RenderTool, RefusesAnOutputThatIsNoRegularFileOrAFileItReads) {
    const std::string fifo = scratch("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), scratch("fifo-link.wav").c_str()), 0);
    const std::string dangling = scratch("dangling.wav");
    ASSERT_EQ(::symlink("missing.wav", dangling.c_str()), 0);
    // A chain whose last link points to nothing: that link is named.
    const std::string chain = scratch("n1.wav");
    ASSERT_EQ(::symlink("n2.wav", chain.c_str()), 0);
    ASSERT_EQ(::symlink("nothing.wav", scratch("n2.wav").c_str()), 0);
    const std::string song = scratch("song.mid");
    const std::string songBytes = midiFile({{0, bytes3(0x90, 60, 100)}, {480, bytes3(0x80, 60, 0)}});
    writeBytes(song, songBytes);
    ASSERT_EQ(::symlink(song.c_str(), scratch("song-link.mid").c_str()), 0);
    ASSERT_EQ(::link(song.c_str(), scratch("song-hard.mid").c_str()), 0);
    // The plug-in is never loaded: a stand-in file at the library's place
    // (the VST 3 client's is inside the bundle).
    const bool vst3 = std::string(GetParam()) == "--vst3";
    const std::string plugin = scratch(vst3 ? "x.vst3" : "x.so");
    const std::string library = vst3 ? plugin + "/Contents/x86_64-linux/x.so" : plugin;
    fs::create_directories(fs::path(library).parent_path());
    writeBytes(library, "not a library");
    struct Case {
        std::string arguments;
        std::string output;
        int status;
        std::string says;
    };
    std::vector<Case> cases = {
        {"--note 60 --bars 0.25", fifo, 1, "it is a FIFO, and only a regular file is replaced"},
        {"--note 60 --bars 0.25", scratch("fifo-link.wav"), 1, "it is a FIFO, and only a regular file is replaced"},
        {"--note 60 --bars 0.25", dangling, 1,
         "it is a symbolic link to 'missing.wav', which does not exist (make that file or remove the link)"},
        {"--note 60 --bars 0.25", chain, 1,
         "it leads to '" + scratch("n2.wav") +
             "', a symbolic link to 'nothing.wav', which does not exist (make that file or remove the links)"},
        {"--midi " + song, song, 2, "it is the MIDI file '" + song + "' this render reads"},
        {"--midi " + song, scratch("./../" + fs::path(folders.folder.path().toStdString()).filename().string() + "/song.mid"),
         2, "it is the MIDI file '" + song + "' this render reads"},
        {"--midi " + scratch("song-link.mid"), song, 2,
         "it is the MIDI file '" + scratch("song-link.mid") + "' this render reads"},
        {"--midi " + song, scratch("song-link.mid"), 2, "it is the MIDI file '" + song + "' this render reads"},
        {"--midi " + song, scratch("song-hard.mid"), 2, "it is the MIDI file '" + song + "' this render reads"},
        {"--note 60 --plugin " + plugin, library, 2, "it is the plug-in '" + library + "' this render reads"},
    };
    // A device node like /dev/null, where the system lets us make one.
    const std::string device = scratch("null");
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (haveDevice) cases.push_back({"--note 60 --bars 0.25", device, 1, "it is a device, and only a regular file is replaced"});
    for (const Case& c : cases) {
        const ToolRun r = run(c.arguments + " -o " + c.output);
        EXPECT_EQ(r.status, c.status) << c.arguments << " -o " << c.output;
        EXPECT_EQ(r.output, "render: will not write '" + c.output + "': " + c.says + "\n");
    }
    struct stat info;
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::lstat(scratch("fifo-link.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    if (haveDevice) {
        ASSERT_EQ(::stat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    EXPECT_EQ(fs::read_symlink(dangling), "missing.wav");
    EXPECT_FALSE(fs::exists(scratch("missing.wav")));
    EXPECT_EQ(fs::read_symlink(scratch("n2.wav")), "nothing.wav");
    EXPECT_FALSE(fs::exists(scratch("nothing.wav")));
    EXPECT_EQ(fileBytes(song), songBytes);
    EXPECT_EQ(fileBytes(library), "not a library");
    for (const auto& entry : fs::directory_iterator(folders.folder.path().toStdString()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    const std::string linked = scratch("linked.wav");
    writeBytes(scratch("existing.wav"), "old");
    ASSERT_EQ(::symlink("existing.wav", linked.c_str()), 0);
    const ToolRun through = run("--note 60 --bars 0.25 --tail 0 -o " + linked);
    EXPECT_EQ(through.status, 0) << through.output;
    EXPECT_EQ(fs::read_symlink(linked), "existing.wav");
    EXPECT_EQ(samples(scratch("existing.wav")).size(), 2u * 22050u);
}

// With a file-size limit the write fails after the render: the message gives
// the reason, the old file is kept whole and nothing is left beside it.
TEST_P(RenderTool, AFailedWriteKeepsTheOldFile) {
    const std::string folder = scratch("keep");
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string target = folder + "/keep.wav";
    const std::string old(1000, 'k');
    writeBytes(target, old);
    // 100 blocks of 512 or 1024 bytes, as the shell counts them: far less
    // than the second of audio the render writes.
    const ToolRun r = run("--note 60 --bars 0.5 --tail 0 -o " + target, "ulimit -f 100;");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("render: cannot write '" + target + "': File too large"), std::string::npos) << r.output;
    EXPECT_EQ(fileBytes(target), old);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"keep.wav"});
}

// A render longer than one WAV file holds (its data size is a 32-bit field) is
// refused before anything is rendered, not found out after minutes of work or
// by running out of memory for the samples. The address limit makes such an
// attempt fail fast; sanitizer builds reserve too much address space for one.
TEST_P(RenderTool, RefusesARenderLongerThanAWavFileHolds) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 3000000; ";
#endif
    const std::string out = scratch("render_too_long.wav");
    const ToolRun r = run("--note 60 --rate 384000 --tail 3000 -o " + out, limit);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_FALSE(std::ifstream(out).good());
}

// A MIDI file with more events at one moment than a host passes with one
// block (a controller burst before the first note) loses none of them: the
// note after the burst sounds.
TEST_P(RenderTool, PlaysTheNoteAfterADenseBurstOfControllers) {
    std::vector<Message> burst;
    for (int i = 0; i < 600; ++i) burst.push_back({0, bytes3(0xB0, 1, i % 128)});
    burst.push_back({0, bytes3(0x90, 0x48, 0x64)});
    burst.push_back({1920, bytes3(0x80, 0x48, 0)});
    const std::string midi = scratch("render_dense.mid"), out = scratch("render_dense.wav");
    writeBytes(midi, midiFile(burst));
    ASSERT_EQ(run("--midi " + midi + " --block 4096 --tail 0 -o " + out).status, 0);
    EXPECT_GT(rux::test::rmsDb(leftChannel(out)), -40.0);
}

// Every option but --param is taken once: a repeated one, and the options
// that contradict each other, are refused with one line naming them, and
// nothing is written.
TEST(RenderToolOptions, RefusesRepeatedAndContradictoryOptions) {
    Folders folders;
    const std::string a = folders.path("a.wav"), b = folders.path("b.wav");
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"--note 60 -o " + a + " -o " + b, "render: -o is given more than once (only --param is repeatable)"},
        {"--note 60 -o " + a + " --output " + b, "render: --output is given more than once (only --param is repeatable)"},
        {"--note 60 --bars 1 --bars 2 -o " + a, "render: --bars is given more than once (only --param is repeatable)"},
        {"--note 60 --note 61 -o " + a, "render: --note is given more than once (only --param is repeatable)"},
        {"--note 60 --vst3 --vst3 -o " + a, "render: --vst3 is given more than once (only --param is repeatable)"},
        {"--note 60 --vst2 --vst3 -o " + a, "render: --vst2 and --vst3 contradict each other: give one of them"},
        {"--note 60 --vst3 --vst2 -o " + a, "render: --vst3 and --vst2 contradict each other: give one of them"},
        {"--note 60 --progress --no-progress -o " + a,
         "render: --progress and --no-progress contradict each other: give one of them"},
        {"--note 60 --midi x.mid -o " + a, "render: give exactly one of --midi FILE and --note N"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.arguments, folders.environment());
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.output, c.says + "\n") << c.arguments;
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    // --param is repeatable: the last value of a parameter holds.
    auto render = [&](const std::string& params, const std::string& file) {
        const ToolRun r = runTool("--vst3 --note 60 --bars 0.25 --tail 0 " + params + " -o " + file, folders.environment());
        EXPECT_EQ(r.status, 0) << r.output;
        return fileBytes(file);
    };
    const std::string twice = render("--param MasterVolume=0.1 --param MasterVolume=0.5", a);
    EXPECT_GT(twice.size(), 1000u);
    EXPECT_TRUE(twice == render("--param MasterVolume=0.5", b));
    EXPECT_FALSE(twice == render("--param MasterVolume=0.1", b));
}

// A child process: the tool run by a shell that becomes it (exec), so that
// the child's id is the tool's.
pid_t startToolProcess(const std::string& arguments, const std::string& environment, int ignored = 0,
                       const std::string& log = "/dev/null") {
    const std::string command = "exec env " + environment + " QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=print_suppressions=0 " +
                                RUX_RENDER_TOOL + " " + arguments + " >" + log + " 2>&1";
    // The stop signals are held back until the child has set them up: one
    // sent at once must not find it still ignoring the signal.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        // As from a terminal: whatever the test runs under (a background
        // job ignores SIGINT, nohup SIGHUP), the stop signals have their
        // default actions (but ignored, as nohup would) and none is blocked.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        if (ignored != 0) ::signal(ignored, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return child;
}

// SIGINT, SIGTERM and SIGHUP stop a render cleanly, whenever they come (at
// once, while the plug-in loads, or while the file is written): the tool ends
// by the signal, the old output is untouched, nothing is left beside it, and
// the tool's runtime folder in the temporary folder is gone.
TEST(RenderToolSignals, ASignalStopsTheRenderAndLeavesNothingBehind) {
    Folders folders;
    const std::string out = folders.path("out"), temporary = folders.path("tmp");
    ASSERT_TRUE(fs::create_directory(out));
    ASSERT_TRUE(fs::create_directory(temporary));
    const std::string target = out + "/song.wav";
    writeBytes(target, "old");
    auto partWritten = [&] {
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".part" && fs::file_size(entry.path()) > 0) return true;
        return false;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool whileWriting : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (whileWriting ? " while writing" : " at once"));
            // 1,000 bars at 120 BPM: far longer than the test waits.
            const pid_t tool = startToolProcess("--vst3 --note 48 --bars 1000 --tail 0 -o " + target,
                                         "-u XDG_RUNTIME_DIR TMPDIR=" + temporary + " " + folders.environment());
            ASSERT_GT(tool, 0);
            if (whileWriting) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!partWritten() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_TRUE(partWritten());
            }
            ASSERT_EQ(::kill(tool, signal), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(tool, &status, 0), tool);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_EQ(fileBytes(target), "old");
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
            for (const auto& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().filename());
            EXPECT_EQ(left, std::vector<std::string>{"song.wav"});
        }
    }

    // Run under nohup (SIGHUP ignored), a hang-up does not stop the render;
    // SIGTERM still does.
    const pid_t tool = startToolProcess("--vst3 --note 48 --bars 1000 --tail 0 -o " + target,
                                        "-u XDG_RUNTIME_DIR TMPDIR=" + temporary + " " + folders.environment(), SIGHUP);
    ASSERT_GT(tool, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!partWritten() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(partWritten());
    ASSERT_EQ(::kill(tool, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(tool, &status, WNOHANG), 0) << "a hang-up the caller ignores stopped the render";
    ASSERT_EQ(::kill(tool, SIGTERM), 0);
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(fileBytes(target), "old");
}

// The partial output (.NAME.PID.N.part, size above 0) a render of that
// process writes into folder, or an empty string.
std::string partialOutput(const std::string& folder, pid_t tool) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("." + std::to_string(tool) + ".") != std::string::npos && entry.path().extension() == ".part" &&
            fs::file_size(entry.path()) > 0)
            return entry.path().string();
    }
    return "";
}
std::string awaitPartialOutput(const std::string& folder, pid_t tool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string part;
    while ((part = partialOutput(folder, tool)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return part;
}

// A render killed with SIGKILL cannot clean up: it leaves its partial output
// beside the target and its runtime folder in the temporary folder. The next
// run to the same target removes both and names the partial output; a render
// still running to that target keeps its own files, and cleans them up
// itself when stopped.
TEST(RenderToolSignals, TheNextRunRemovesWhatAKilledRenderLeftAndNothingOfALiveOne) {
    Folders folders;
    const std::string out = folders.path("out"), temporary = folders.path("tmp");
    ASSERT_TRUE(fs::create_directory(out));
    ASSERT_TRUE(fs::create_directory(temporary));
    const std::string target = out + "/song.wav";
    writeBytes(target, "old");
    const std::string environment = "-u XDG_RUNTIME_DIR TMPDIR=" + temporary + " " + folders.environment();
    auto runtimeFolders = [&](pid_t tool) {
        std::vector<std::string> names;
        for (const std::string& name : rux::test::folderNames(temporary))
            if (name.rfind("render-runtime-" + std::to_string(tool) + "-", 0) == 0) names.push_back(name);
        return names;
    };
    // 1,000 bars at 120 BPM: far longer than the test waits.
    const pid_t killed = startToolProcess("--vst3 --note 48 --bars 1000 --tail 0 -o " + target, environment);
    ASSERT_GT(killed, 0);
    const std::string left = awaitPartialOutput(out, killed);
    ASSERT_FALSE(left.empty());
    // The live render starts while the other runs (so that it finds nothing
    // to remove).
    const pid_t live = startToolProcess("--vst3 --note 48 --bars 1000 --tail 0 -o " + target, environment);
    ASSERT_GT(live, 0);
    const std::string liveOutput = awaitPartialOutput(out, live);
    ASSERT_FALSE(liveOutput.empty());
    ASSERT_EQ(runtimeFolders(live).size(), 1u);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(fs::exists(left));
    ASSERT_EQ(runtimeFolders(killed).size(), 1u);

    const ToolRun next = runTool("--vst3 --note 48 --bars 0.25 --tail 0 -o " + target, "env " + environment);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.output, "render: removed '" + left + "', left by render process " + std::to_string(killed) +
                               ", which has ended\n");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(runtimeFolders(killed).empty());
    EXPECT_EQ(samples(target).size(), 2u * 22050u);
    EXPECT_TRUE(fs::exists(liveOutput));
    EXPECT_EQ(runtimeFolders(live).size(), 1u);

    ASSERT_EQ(::kill(live, SIGTERM), 0);
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(rux::test::folderNames(out), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(rux::test::folderNames(temporary), std::vector<std::string>{});

    // One that no render holds but whose process id runs (given to another
    // process since; here the test's own) is kept, and told without calling
    // its render ended.
    const std::string reused = ".song.wav." + std::to_string(::getpid()) + ".0.part";
    writeBytes(out + "/" + reused, "partial");
    const ToolRun kept = runTool("--vst3 --note 48 --bars 0.25 --tail 0 -o " + target, "env " + environment);
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.output, "render: kept '" + out + "/" + reused + "': no render holds its lock, but process " +
                               std::to_string(::getpid()) +
                               ", whose id is in its name, runs (remove it if that process writes nothing there)\n");
    EXPECT_EQ(rux::test::folderNames(out), (std::vector<std::string>{reused, "song.wav"}));
}

// A FIFO made at the output's name while the render runs is refused when
// the render ends, naming the cause as the check before the render does; it
// stays a FIFO and nothing is left beside it. (The render is held with
// SIGSTOP while the FIFO is made.)
TEST(RenderToolOutput, AFifoMadeAtTheOutputDuringTheRenderIsRefusedByItsCause) {
    Folders folders;
    const std::string out = folders.path("out");
    ASSERT_TRUE(fs::create_directory(out));
    const std::string target = out + "/song.wav", log = folders.path("log.txt");
    const pid_t tool =
        startToolProcess("--vst3 --note 48 --bars 100 --tail 0 -o " + target, folders.environment(), 0, log);
    ASSERT_GT(tool, 0);
    ASSERT_FALSE(awaitPartialOutput(out, tool).empty());
    ASSERT_EQ(::kill(tool, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, WUNTRACED), tool);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the render ended before the FIFO was made";
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    ASSERT_EQ(::kill(tool, SIGCONT), 0);
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(fileBytes(log), "render: will not write '" + target + "': it is a FIFO, and only a regular file is replaced\n");
    struct stat info;
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(rux::test::folderNames(out), std::vector<std::string>{"song.wav"});
}

// The test's interposer (faults/FileFaults.cpp) in one render's environment,
// with its settings.
std::string fileFaults(const std::string& settings) { return "LD_PRELOAD=" RUX_RENDER_FILE_FAULTS " " + settings; }

// Waits (a minute at most) until the file is there.
bool awaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(path);
}

// The names in a folder that start with the text.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& start) {
    std::vector<std::string> names;
    for (const std::string& name : rux::test::folderNames(folder))
        if (name.rfind(start, 0) == 0) names.push_back(name);
    return names;
}

// A folder no one may make, rename or remove names in, not even root
// (chattr +i), for as long as the object lives; made() tells whether the
// system lets the test set that (a container may withhold the capability).
class ImmutableFolder {
public:
    explicit ImmutableFolder(const std::string& folder) : folder_(folder) {
        made_ = std::system(("chattr +i '" + folder + "' >/dev/null 2>&1").c_str()) == 0;
    }
    ~ImmutableFolder() { release(); }
    bool made() const { return made_; }
    void release() {
        if (made_) std::system(("chattr -i '" + folder_ + "'").c_str());
        made_ = false;
    }

private:
    std::string folder_;
    bool made_ = false;
};

// A render that fails after it made its partial file removes it; where the
// file system refuses that too (the folder made read-only meanwhile), the
// message names the file left behind and why, and the old file stays whole.
// The next render to the target, the folder writable again, removes it and
// names it. The folder refuses by chattr +i, made while the render is held
// right after making its partial file, where the system lets the test set
// it; in every case as a folder the tool may not write refuses (EACCES, by
// the test's interposer: root writes into any folder whatever its mode).
TEST(RenderToolOutput, AFailedRenderRemovesItsPartialFileOrNamesWhatIsLeft) {
    Folders folders;
    for (const bool immutable : {false, true}) {
        SCOPED_TRACE(immutable ? "chattr +i" : "a folder the tool may not write");
        const std::string folder = folders.path(immutable ? "immutable" : "refusing");
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string target = folder + "/out.wav", log = folders.path("log.txt"), flag = folders.path("held");
        writeBytes(target, "old");
        if (immutable) {
            ImmutableFolder probe(folder);
            if (!probe.made()) {
                std::printf("[ note     ] chattr +i is not allowed here: only the refusing folder is tried\n");
                continue;
            }
        }
        const std::string settings =
            immutable ? "RUX_HOLD_LOCK_OF=.part RUX_HOLD_FLAG=" + flag : "RUX_REFUSE_REMOVAL_IN=" + folder;
        const pid_t tool = startToolProcess("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target,
                                            fileFaults(settings) + " " + folders.environment(), 0, log);
        ASSERT_GT(tool, 0);
        std::optional<ImmutableFolder> readOnly;
        if (immutable) {
            ASSERT_TRUE(awaitFile(flag));
            EXPECT_TRUE(readOnly.emplace(folder).made());
            fs::remove(flag);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        readOnly.reset();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string part = ".out.wav." + std::to_string(tool) + ".0.part";
        const std::string reason = immutable ? "Operation not permitted" : "Permission denied";
        EXPECT_EQ(fileBytes(log), "render: cannot write '" + target + "': " + reason +
                                      "\nrender: cannot remove the partial file '" + folder + "/" + part +
                                      "', so it is left behind: " + reason + "\n");
        EXPECT_EQ(fileBytes(target), "old");
        EXPECT_EQ(rux::test::folderNames(folder), (std::vector<std::string>{part, "out.wav"}));

        const ToolRun next = runTool("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target, folders.environment());
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.output, "render: removed '" + folder + "/" + part + "', left by render process " +
                                   std::to_string(tool) + ", which has ended\n");
        EXPECT_EQ(rux::test::folderNames(folder), std::vector<std::string>{"out.wav"});
    }
}

// The render works in the folder it began in, whatever becomes of that
// folder's name while it runs (here while it is held, by the test's
// interposer, right after making its partial file): a folder renamed gets
// the output at its new place, told, and a new folder at the old name is
// left alone; what is refused at the new place (a FIFO made at the output's
// name) fails the render, the partial file removed there; a folder removed
// fails it with that cause. Where the renamed folder refuses the rename and
// the removal (as a folder the tool may not write, by the test's
// interposer), the partial file left is named at the folder's new place.
TEST(RenderToolOutput, ARenderWhoseFolderIsRenamedFinishesThereOrLeavesNothing) {
    enum class Change { Renamed, RenamedAndAFifoMade, Removed, RenamedAndRefusing };
    for (const Change change :
         {Change::Renamed, Change::RenamedAndAFifoMade, Change::Removed, Change::RenamedAndRefusing}) {
        SCOPED_TRACE(static_cast<int>(change));
        Folders folders;
        const std::string folder = folders.path("d"), moved = folders.path("moved"), flag = folders.path("held");
        const std::string target = folder + "/out.wav", log = folders.path("log.txt");
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string refusing =
            change == Change::RenamedAndRefusing ? " RUX_REFUSE_REMOVAL_IN=" + fs::weakly_canonical(moved).string() : "";
        const pid_t tool = startToolProcess("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target,
                                            fileFaults("RUX_HOLD_LOCK_OF=.part RUX_HOLD_FLAG=" + flag + refusing) +
                                                " " + folders.environment(),
                                            0, log);
        ASSERT_GT(tool, 0);
        ASSERT_TRUE(awaitFile(flag));
        if (change == Change::Removed) {
            fs::remove_all(folder);
        } else {
            fs::rename(folder, moved);
            ASSERT_TRUE(fs::create_directory(folder));
            writeBytes(target, "other");
            if (change == Change::RenamedAndAFifoMade) {
                ASSERT_EQ(::mkfifo((moved + "/out.wav").c_str(), 0644), 0);
            }
        }
        fs::remove(flag);
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        const std::string now = change == Change::Removed ? "" : fs::canonical(moved).string() + "/out.wav";
        switch (change) {
        case Change::Renamed:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(fileBytes(log), "render: the folder of '" + target +
                                          "' was renamed or moved while the render ran, so the output is '" + now +
                                          "'\n");
            EXPECT_EQ(samples(now).size(), 2u * 22050u);
            break;
        case Change::RenamedAndAFifoMade:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(fileBytes(log),
                      "render: will not write '" + now + "': it is a FIFO, and only a regular file is replaced\n");
            break;
        case Change::Removed:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(fileBytes(log),
                      "render: cannot write '" + target + "': its folder was removed while the render ran\n");
            break;
        case Change::RenamedAndRefusing: {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            const std::string part = ".out.wav." + std::to_string(tool) + ".0.part";
            EXPECT_EQ(fileBytes(log), "render: cannot write '" + now + "': Permission denied\nrender: cannot remove "
                                      "the partial file '" + fs::canonical(moved).string() + "/" + part +
                                      "', so it is left behind: Permission denied\n");
            EXPECT_EQ(rux::test::folderNames(moved), std::vector<std::string>{part});
            break;
        }
        }
        if (change == Change::Removed) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            if (change != Change::RenamedAndRefusing) {
                EXPECT_EQ(rux::test::folderNames(moved), std::vector<std::string>{"out.wav"});
            }
            EXPECT_EQ(fileBytes(target), "other");
            EXPECT_EQ(rux::test::folderNames(folder), std::vector<std::string>{"out.wav"});
        }
    }
}

// With no temporary folder at all (TMPDIR names a file and /tmp takes no
// folder, as when mounted read-only: by the test's interposer) the tool
// says so and makes the toolkit's runtime folder in the output's folder,
// removed at the end: the toolkit says nothing and makes nothing elsewhere.
// Where the output's folder takes none either, the toolkit is not started.
TEST(RenderToolFolders, WithoutATemporaryFolderTheRuntimeFolderIsMadeBesideTheOutput) {
    Folders folders;
    const std::string file = folders.path("file"), out = folders.path("out"), log = folders.path("log.txt");
    writeBytes(file, "x");
    ASSERT_TRUE(fs::create_directory(out));
    const struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::vector<std::string> strays{std::string("/runtime-") + user->pw_name,
                                          std::string("/tmp/runtime-") + user->pw_name, file + "/runtime-" + user->pw_name};
    std::vector<bool> strayBefore;
    for (const std::string& stray : strays) strayBefore.push_back(fs::exists(stray));
    const std::string environment =
        "-u XDG_RUNTIME_DIR TMPDIR=" + file + " " + fileFaults("RUX_READ_ONLY=/tmp") + " " + folders.environment();
    const std::string none = "render: no folder takes temporary files (TMPDIR '" + file +
                             "': Not a directory; /tmp: Read-only file system";
    for (const bool outputFolder : {true, false}) {
        SCOPED_TRACE(outputFolder ? "the output's folder" : "no folder at all");
        const std::string target = outputFolder ? out + "/song.wav" : folders.path("no/such/song.wav");
        const pid_t tool = startToolProcess("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target, environment, 0, log);
        ASSERT_GT(tool, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        const std::string said = fileBytes(log);
        if (outputFolder) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            const std::string using_ =
                none + "): using '" + fs::canonical(out).string() + "/render-runtime-" + std::to_string(tool) + "-";
            EXPECT_EQ(said.substr(0, using_.size()), using_);
            EXPECT_EQ(said.size(), using_.size() + 8) << said;
            EXPECT_EQ(said.substr(said.size() > 2 ? said.size() - 2 : 0), "'\n");
            EXPECT_EQ(rux::test::folderNames(out), std::vector<std::string>{"song.wav"});
            EXPECT_EQ(samples(target).size(), 2u * 22050u);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(said, none + "; '" + folders.path("no/such") + "': No such file or directory)\n");
        }
        for (size_t i = 0; i < strays.size(); ++i) {
            if (!strayBefore[i]) {
                EXPECT_FALSE(fs::exists(strays[i])) << strays[i];
            }
        }
    }
}

// A render held (by the test's interposer) right after it made its partial
// file or its runtime folder, before it locks it: another render to the same
// target with the same temporary folder, run meanwhile in a process id
// namespace of its own where the system lets the test make one (so that the
// process id in the names tells it nothing), finds nothing to remove or keep
// and says nothing; the held render's file or folder stays, and both renders
// write their file.
TEST(RenderToolOutput, ARenderHeldBeforeItLocksWhatItMadeLosesNothing) {
    Folders folders;
    const std::string out = folders.path("out"), temporary = folders.path("tmp"), flag = folders.path("held");
    ASSERT_TRUE(fs::create_directory(out));
    ASSERT_TRUE(fs::create_directory(temporary));
    const std::string target = out + "/song.wav", log = folders.path("log.txt");
    const bool ownNamespace = std::system("unshare --pid --fork true >/dev/null 2>&1") == 0;
    if (!ownNamespace) std::printf("[ note     ] no process id namespace may be made here: both renders share one\n");
    const std::string environment = "-u XDG_RUNTIME_DIR TMPDIR=" + temporary + " " + folders.environment();
    for (const std::string held : {".part", "render-runtime-"}) {
        SCOPED_TRACE(held);
        const pid_t first = startToolProcess("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target,
                                             environment + " " + fileFaults("RUX_HOLD_LOCK_OF=" + held + " RUX_HOLD_FLAG=" + flag),
                                             0, log);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(awaitFile(flag));
        const std::vector<std::string> made = held == ".part"
                                                  ? namesStartingWith(out, ".song.wav." + std::to_string(first) + ".")
                                                  : namesStartingWith(temporary, held + std::to_string(first) + "-");
        EXPECT_EQ(made.size(), 1u);

        const ToolRun second = runTool("--vst3 --note 60 --bars 0.25 --tail 0 -o " + target,
                                       (ownNamespace ? "unshare --pid --fork env " : "env ") + environment);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.output, "");
        for (const std::string& name : made) EXPECT_TRUE(fs::exists((held == ".part" ? out : temporary) + "/" + name)) << name;

        fs::remove(flag);
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(fileBytes(log), "");
        EXPECT_EQ(samples(target).size(), 2u * 22050u);
        EXPECT_EQ(rux::test::folderNames(out), std::vector<std::string>{"song.wav"});
        EXPECT_EQ(rux::test::folderNames(temporary), std::vector<std::string>{});
    }
}

// The temporary folder is chosen as system tools choose it: TMPDIR when it
// names a folder the tool can make its files in, else /tmp, told in one line
// when TMPDIR is set. The toolkit gets a runtime folder of the run's own in
// every case (also when the session's XDG_RUNTIME_DIR names no folder), so
// that it says nothing and makes nothing elsewhere: no runtime-USER folder
// in / or in /tmp, nothing of the run left in /tmp. The home folder is a
// fresh one.
TEST(RenderToolFolders, TheTemporaryFolderIsChosenAsSystemToolsDoAndTheToolkitMakesNothingElsewhere) {
    Folders folders;
    const std::string file = folders.path("file"), readOnly = folders.path("read-only"), out = folders.path("out.wav");
    writeBytes(file, "x");
    ASSERT_TRUE(fs::create_directory(readOnly));
    struct Case {
        std::string environment;
        std::string says;
    };
    auto using_ = [](const std::string& tmpdir, const char* reason) {
        return "render: TMPDIR '" + tmpdir + "' is no folder for temporary files (" + reason + "): using /tmp\n";
    };
    std::vector<Case> cases = {
        {"TMPDIR=/no/such", using_("/no/such", "No such file or directory")},
        {"TMPDIR=", "render: TMPDIR is empty: using /tmp\n"},
        {"TMPDIR=" + file, using_(file, "Not a directory")},
        {"XDG_RUNTIME_DIR=/no/such/runtime", ""},
    };
    ImmutableFolder immutable(readOnly);
    if (immutable.made()) {
        cases.push_back({"TMPDIR=" + readOnly, using_(readOnly, "Operation not permitted")});
    } else if (::geteuid() != 0) {
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"TMPDIR=" + readOnly, using_(readOnly, "Permission denied")});
    } else {
        std::printf("[ note     ] no read-only folder may be made here: that TMPDIR is not tried\n");
    }
    const struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::vector<std::string> strays{std::string("/runtime-") + user->pw_name,
                                          std::string("/tmp/runtime-") + user->pw_name};
    std::vector<bool> strayBefore;
    for (const std::string& stray : strays) strayBefore.push_back(fs::exists(stray));
    const std::string log = folders.path("log.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const pid_t tool = startToolProcess("--vst3 --note 60 --bars 0.25 --tail 0 -o " + out,
                                            "-u XDG_RUNTIME_DIR " + c.environment + " " + folders.environment(), 0, log);
        ASSERT_GT(tool, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(fileBytes(log), c.says);
        EXPECT_EQ(samples(out).size(), 2u * 22050u);
        EXPECT_EQ(namesStartingWith("/tmp", "render-runtime-" + std::to_string(tool) + "-"), std::vector<std::string>{});
        for (size_t i = 0; i < strays.size(); ++i) {
            if (!strayBefore[i]) {
                EXPECT_FALSE(fs::exists(strays[i])) << strays[i];
            }
        }
    }
}

// The plug-in the tool is given is found as named: a VST 3 bundle that was
// renamed (its library keeps the old name) or damaged is told by the library
// the tool looked for, and a VST 2 library named without a folder is the one
// in the working folder, as ./NAME is.
TEST(RenderToolPlugins, ThePluginIsFoundAsNamedAndAMissingLibraryIsNamed) {
    Folders folders;
    const std::string built = std::string(RUX_RENDER_VST3_BUNDLE) + "/Contents/x86_64-linux/theVorla.so";
    const std::string renamed = folders.path("renamed.vst3"), damaged = folders.path("damaged.vst3");
    ASSERT_TRUE(fs::create_directories(renamed + "/Contents/x86_64-linux"));
    ASSERT_TRUE(fs::create_directories(damaged + "/Contents/x86_64-linux"));
    fs::create_symlink(built, renamed + "/Contents/x86_64-linux/theVorla.so");
    writeBytes(damaged + "/Contents/x86_64-linux/damaged.so", "not a library");
    const std::string out = " -o " + folders.path("out.wav");
    const struct {
        std::string arguments;
        std::string says;  // the start of the one line
    } cases[] = {
        {"--vst3 --plugin " + renamed, "render: the VST 3 bundle '" + renamed + "' has no library '" + renamed +
                                           "/Contents/x86_64-linux/renamed.so': No such file or directory\n"},
        {"--vst3 --plugin " + damaged, "render: cannot load the VST 3 bundle '" + damaged + "' (its library '" +
                                           damaged + "/Contents/x86_64-linux/damaged.so'): "},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.arguments + " --note 60 --bars 0.25" + out, folders.environment());
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_EQ(r.output.rfind(c.says, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    EXPECT_FALSE(fs::exists(folders.path("out.wav")));
    if (!std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) GTEST_SKIP() << "the VST 2 library is not built";
    fs::create_symlink(RUX_RENDER_VST2_LIBRARY, folders.path("v2.so"));
    for (const char* name : {"v2.so", "./v2.so"}) {
        const ToolRun r = runTool(std::string("--vst2 --plugin ") + name + " --note 60 --bars 0.25 --tail 0" + out,
                                  "cd " + folders.folder.path().toStdString() + "; " + folders.environment());
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        EXPECT_EQ(r.output, "") << name;
        EXPECT_EQ(samples(folders.path("out.wav")).size(), 2u * 22050u) << name;
        fs::remove(folders.path("out.wav"));
    }
}

// A run on a terminal (a pseudo-terminal on its standard output and error):
// what it printed, its wall time and the most memory it held.
struct TerminalRun {
    int status = -1;
    std::string output;
    double seconds = 0.0;
    long peakKilobytes = 0;
};
TerminalRun runOnTerminal(const std::string& arguments, const std::string& environment) {
    TerminalRun run;
    const auto start = std::chrono::steady_clock::now();
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return run;
    if (child == 0) {
        const std::string command = "exec env " + environment +
                                    " QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=print_suppressions=0 " + RUX_RENDER_TOOL +
                                    " " + arguments;
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

// A long render is written as it goes: a 20-minute render holds no more
// memory than a 2-second one (not the 400 MB of its audio), and on a
// terminal it shows its progress unasked once it has taken 2 s, as any
// render does with --progress; a short one shows none. (The old file at the
// target is replaced by the whole new one.)
TEST(RenderToolLongRenders, ALongRenderIsWrittenAsItGoesAndShowsItsProgressOnATerminal) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "the memory a sanitizer build holds is its own";
#endif
    Folders folders;
    const std::string out = folders.path("long.wav");
    writeBytes(out, "old");
    const std::string bar = "] 100%";
    const TerminalRun shortRun = runOnTerminal("--vst3 --note 48 --bars 1 --tail 0 -o " + out, folders.environment());
    ASSERT_EQ(shortRun.status, 0) << shortRun.output;
    if (shortRun.seconds < 2.0) {
        EXPECT_EQ(shortRun.output, "");
    }
    const TerminalRun asked =
        runOnTerminal("--vst3 --note 48 --bars 1 --tail 0 --progress -o " + out, folders.environment());
    EXPECT_NE(asked.output.find(bar), std::string::npos) << asked.output;
    const TerminalRun longRun = runOnTerminal("--vst3 --note 48 --bars 600 --tail 0 -o " + out, folders.environment());
    ASSERT_EQ(longRun.status, 0) << longRun.output;
    std::printf("[ figure   ] 2 s render: %ld kB in %.2f s; 1,200 s render: %ld kB in %.2f s\n",
                shortRun.peakKilobytes, shortRun.seconds, longRun.peakKilobytes, longRun.seconds);
    EXPECT_LT(longRun.peakKilobytes - shortRun.peakKilobytes, 32 * 1024);
    // The bar shows from 2 s into the render on; the load before it takes
    // well under a second.
    if (longRun.seconds > 4.0) {
        EXPECT_NE(longRun.output.find(bar), std::string::npos) << longRun.output;
    }
    if (longRun.seconds < 2.0) {
        EXPECT_EQ(longRun.output, "");
    }
    EXPECT_EQ(fs::file_size(out), 58u + 1200u * 44100u * 8u);
}

// Every factory preset but the default sound (which stays as the instrument's
// defaults are) peaks at or below -1 dBFS played as it is meant: rises from
// notes 36 to 96 at 120 BPM, each as long as its octave asks and followed by
// two seconds of its drop, with four-note chords held on MIDI channel 2
// where the preset plays the chord as held there. The presets are the files
// the build wrote. A measurement of the sound: the release build's.
TEST(RenderToolPresets, FactoryPresetsPlayedAsMeantPeakAtOrBelowMinusOneDecibel) {
    SKIP_SOUND_MEASUREMENT_UNDER_SANITIZERS();
    Folders folders;
    auto song = [](bool heldChords) {
        std::vector<Message> messages;
        uint32_t tick = 0;
        for (int note = 36, k = 0; note <= 96; note += 5, ++k) {
            // The rise's length by the note's octave: 8 bars at 36..47, halved
            // for each octave up to a beat at 96.
            const uint32_t beats = 1u << (8 - note / 12);
            const uint32_t end = tick + beats * 480;
            // Major and minor sevenths across the held range, 36..84.
            const int root = 36 + (k * 7) % 37;
            std::vector<int> chord{root, root + (k % 2 ? 3 : 4), root + 7, root + (k % 2 ? 10 : 11)};
            for (int& c : chord) c = std::min(c, 84);
            if (heldChords) {
                for (int c : chord) messages.push_back({tick, bytes3(0x91, c, 100)});
                for (int c : chord) messages.push_back({end, bytes3(0x81, c, 0)});
            }
            messages.push_back({tick, bytes3(0x90, note, 100)});
            messages.push_back({end, bytes3(0x80, note, 0)});
            tick = end + 4 * 480;
        }
        return midiFile(messages);
    };
    const std::string plain = folders.path("plain.mid"), held = folders.path("held.mid");
    writeBytes(plain, song(false));
    writeBytes(held, song(true));
    // Four renders side by side.
    const std::vector<presetgen::Preset>& presets = presetgen::factoryPresets();
    for (size_t first = 0; first < presets.size(); first += 4) {
        std::vector<FILE*> runs;
        for (size_t p = first; p < std::min(first + 4, presets.size()); ++p) {
            const presetgen::Preset& preset = presets[p];
            const bool heldChords =
                std::any_of(preset.settings.begin(), preset.settings.end(), [](const presetgen::Setting& s) {
                    return std::strcmp(s.key, "ChordMode") == 0 && s.text && std::strcmp(s.text, "AsHeld(Ch.2)") == 0;
                });
            const std::string file = RUX_FACTORY_PRESETS "/" + std::string(preset.path) + ".bqx";
            runs.push_back(startTool("--settings '" + file + "' --midi " + (heldChords ? held : plain) + " -o " +
                                         folders.path("preset" + std::to_string(p) + ".wav"),
                                     folders.environment()));
        }
        for (size_t p = first; p < first + runs.size(); ++p) {
            const char* name = presets[p].path;
            const ToolRun r = finishTool(runs[p - first]);
            EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
            float peak = 0.0f;
            for (float v : samples(folders.path("preset" + std::to_string(p) + ".wav"))) peak = std::max(peak, std::fabs(v));
            const double peakDb = 20.0 * std::log10(peak);
            std::printf("[ figure   ] %s peaks at %.3f (%+.2f dBFS)\n", name, peak, peakDb);
            if (std::string(name) != "Default") {
                EXPECT_LE(peakDb, -1.0) << name;
            }
        }
    }
}

// --settings takes a preset the instrument finds by its name or path (as
// written, or in any case where only one fits) as well as a file, and
// renders the samples its file renders; the help lists the presets in the
// order MIDI program changes choose them (the preset browser's: folders
// first, names in plain order, depth first; a preset saved by the user joins
// the list) and tells where the factory presets are. A name two presets
// share is refused with both paths; one no preset has, with its reason.
TEST(RenderToolSettings, APresetIsTakenByItsNameOrPathInTheOrderTheHelpLists) {
    Folders folders;
    const std::string user = folders.path("data") + "/RuxWorks/theVorla/Presets/User";
    ASSERT_TRUE(fs::create_directories(user));
    const std::string factoryFile = RUX_FACTORY_PRESETS "/Rises/Dark Filter Rise.bqx";
    fs::copy_file(factoryFile, user + "/Mine.bqx");

    // The browser's order: at each level the folders (by name) before the
    // files (by name), each folder's presets together.
    std::vector<std::pair<std::string, std::string>> listed;  // sort key, path
    auto key = [](const std::string& path) {
        std::string sortKey;
        size_t at = 0;
        for (size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1)
            sortKey += "0" + path.substr(at, slash - at) + "\x01";
        return sortKey + "1" + path.substr(at);
    };
    for (const presetgen::Preset& preset : presetgen::factoryPresets()) listed.emplace_back(key(preset.path), preset.path);
    listed.emplace_back(key("User/Mine"), "User/Mine");
    std::sort(listed.begin(), listed.end());
    std::string list = "Presets (--settings takes each by its name or path; MIDI program changes\n"
                       "0, 1, 2, ... choose them in this order):\n";
    for (size_t i = 0; i < listed.size(); ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "  %3zu  %s\n", i, listed[i].second.c_str());
        list += line;
    }
    const ToolRun help = runTool("--help", folders.environment(), true);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find(list), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("  The factory presets are those the build wrote, in\n    " RUX_FACTORY_PRESETS "\n"),
              std::string::npos)
        << help.output;
    EXPECT_NE(help.output.find("<prefix>/share/RuxWorks/theVorla/Presets"), std::string::npos);
    EXPECT_NE(help.output.find("\n    " + folders.path("data") + "/RuxWorks/theVorla/Presets.\n"), std::string::npos)
        << help.output;

    const std::vector<std::string> ways{"'" + factoryFile + "'", "'Dark Filter Rise'", "'Rises/Dark Filter Rise'",
                                        "'dark filter RISE'", "Mine"};
    std::vector<FILE*> runs;
    for (size_t i = 0; i < ways.size(); ++i) {
        runs.push_back(startTool("--note 60 --bars 0.25 --tail 0 --settings " + ways[i] + " -o " +
                                     folders.path(std::to_string(i) + ".wav"),
                                 folders.environment()));
    }
    for (size_t i = 0; i < ways.size(); ++i) {
        const ToolRun r = finishTool(runs[i]);
        EXPECT_EQ(r.status, 0) << ways[i];
        EXPECT_EQ(r.output, "") << ways[i];
    }
    const std::vector<float> file = samples(folders.path("0.wav"));
    ASSERT_EQ(file.size(), 2u * 22050u);
    for (size_t i = 1; i < ways.size(); ++i) EXPECT_EQ(samples(folders.path(std::to_string(i) + ".wav")), file) << ways[i];

    fs::copy_file(factoryFile, user + "/Dark Filter Rise.bqx");
    const ToolRun twice = runTool("--note 60 --settings 'Dark Filter Rise' -o " + folders.path("x.wav"), folders.environment());
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.output, "render: 'Dark Filter Rise' names several presets ('Rises/Dark Filter Rise', "
                            "'User/Dark Filter Rise'): give its path\n");
    const ToolRun none = runTool("--note 60 --settings 'No Such Rise' -o " + folders.path("x.wav"), folders.environment());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "render: cannot read settings file 'No Such Rise': No such file or directory, and no preset "
                           "has that name (render --help lists them)\n");
    EXPECT_FALSE(fs::exists(folders.path("x.wav")));
}

// The help lists every option with its meaning, the limits that are not an
// option's range (the bars' upper bound, the hour a whole render lasts at
// most, the MIDI file's size), the files the tool makes and its exit codes;
// run with no arguments the tool points to it. The README's main job
// (scripts/render.sh) uses only options it lists and leaves the progress bar
// to the tool (a terminal shows it, a log does not); --version gives the
// product's version. A plain shell without XDG_RUNTIME_DIR hears nothing
// from Qt about it.
TEST(RenderToolHelp, HelpListsEveryOptionAndAgreesWithTheMainJob) {
    Folders folders;
    const ToolRun help = runTool("--help", folders.environment(), true);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--midi FILE", "--note N", "--bars B", "--tempo BPM", "--time-signature N/D",
                               "--tail SECONDS", "--rate HZ", "--block N", "--param NAME=VALUE", "--settings FILE",
                               "--vst2", "--vst3", "--plugin PATH", "-o, --output FILE", "--progress", "--no-progress", "-h, --help",
                               "--version", "Examples:", "(default 44100)", "(default 512)", "(default 2)",
                               "above 0 and at most 3600", "lasts at most 3600 s (one\n  hour): a tail of 3600 s leaves no room",
                               "of at most 16 MiB", ".NAME.PID.N.part", "render-runtime-PID-XXXXXX", "Exit status:\n  0  ",
                               "\n  1  a file or the plug-in failed", "\n  2  the command asks for",
                               "a link to nothing or a loop\n"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
    // No line wider than a terminal.
    for (size_t at = 0, end = 0; (end = help.output.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << help.output.substr(at, end - at);
    const ToolRun bare = runTool("");
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.output, "usage: render (--midi FILE | --note N) [options] -o OUT.wav\nrender --help lists the options\n");
    std::ifstream script(std::string(RUX_SOURCE_DIR) + "/scripts/render.sh");
    const std::string text((std::istreambuf_iterator<char>(script)), {});
    const size_t call = text.find("/tools/render/render");
    ASSERT_NE(call, std::string::npos);
    const std::string line = text.substr(call, text.find("\n", text.find("\n", call) + 1) - call);
    size_t at = 0;
    int options = 0;
    while ((at = line.find(" --", at)) != std::string::npos) {
        const std::string option = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
        EXPECT_NE(help.output.find("  " + option + " "), std::string::npos) << option;
        ++options;
        at += 3;
    }
    EXPECT_GE(options, 5);
    EXPECT_EQ(line.find("progress"), std::string::npos) << line;

    const ToolRun version = runTool("--version", "", true);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "render (theVorla) 1.2.0.15ceeea\n");

    const ToolRun plain = runTool("--vst3 --note 60 --bars 0.25 --tail 0 -o " + folders.path("plain.wav"),
                              "env -u XDG_RUNTIME_DIR " + folders.environment());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output.find("XDG_RUNTIME_DIR"), std::string::npos) << plain.output;
}

} // namespace rendertest

#endif
