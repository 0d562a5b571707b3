// render: plays the instrument as a host would and writes a 32-bit float WAV.
// `render --help` lists the options.
//
// The tool loads the built plug-in as hosts do: with --vst2 (the default when
// the VST 2 library is built) it opens theVorla.so with dlopen, calls
// VSTPluginMain and plays it only through VST 2.4 calls; with --vst3 it opens
// the bundle and plays it through GetPluginFactory and the VST 3 interfaces.
// The transport (tempo, time signature, position) reaches the plug-in as the
// host's time info, changing where a MIDI file changes it. The plug-in's
// housekeeping (the pause of the MIDI controllers after a program change
// among it) runs by audio time: one idle call at every 40 ms of rendered
// audio, where a block ends, so the same command gives the same audio on
// every run, however fast the render is and whatever the block length. A
// MIDI program change itself is heard from its frame.
//
// A settings file is the instrument's own format, which neither plug-in
// interface can carry, so with --settings the instrument is made in process
// through the class registry ("RUXInitObject", "RUXPluginInstance") and the
// file loaded as its controller loads a preset; NAME may then also be a key.
// It is driven as the plug-in's processor drives it, so that it renders the
// samples the plug-in renders with the same settings.
//
// The output is written as the render goes, into a file beside the target
// that is renamed over it only when it is whole; the target (a regular file,
// a link to one or none, and none of the files read) and its folder are
// checked before anything is rendered, and the target again before the
// rename. What renders killed before they could clean up left for the same
// target is removed first (Leftovers.h). SIGINT, SIGTERM and SIGHUP end a
// render cleanly: the partial file and the tool's own temporary folder are
// removed, the target stays as it was, and the tool then ends by the signal.

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/MidiFile.h"
#include "engine/Sample.h"
#include "engine/SampleFile.h"
#include "framework/ruxFactory.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "host/client/InstrumentClient.h"
#include "host/vst3/RuxVstFactory.h"
#include "host/vst3/RuxVstProcess.h"
#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "platform/StandardFolders.h"
#include "instrument/plugin/VorlaController.h"
#include "shell/ruxBqx.h"
#include "tools/render/FloatWavStream.h"
#include "tools/render/Leftovers.h"
#include "tools/render/RenderSong.h"

namespace {

using render::Event;
using render::MeterPoint;
using render::MidiContent;
using render::TempoPoint;
using render::Timeline;
using render::fromZero;
using render::parseMidi;

constexpr int32_t kProductCode = rux::fourCC("tVrl");
// The data id of the DSP root's patch path (the current preset's relative path).
constexpr int32_t kPatchPathId = 132;
constexpr int32_t kBqxStateChunkReversedId = rux::fourCC("mevQ");
// Longest render the tool accepts, in seconds, and the largest MIDI file it reads.
constexpr double kMaxSeconds = 3600.0;
constexpr long kMaxMidiBytes = 16L << 20;
// Most stereo float frames one WAV file takes.
constexpr int64_t kMaxWavFrames = render::FloatWavStream::kMaxDataBytes / (2 * sizeof(float));
// Most MIDI events handed to the plug-in with one block (well inside what the
// clients keep).
constexpr size_t kEventsPerBlock = 256;
// The plug-in's housekeeping period: the tool idles once per this much audio.
constexpr int32_t kIdleMilliseconds = 40;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
// Wall-clock time after which a render shows its progress on a terminal
// unasked.
constexpr auto kQuietRender = std::chrono::seconds(2);

const char kUsage[] = "usage: render (--midi FILE | --note N) [options] -o OUT.wav\n";

const char kHelp[] =
    "usage: render (--midi FILE | --note N) [options] -o OUT.wav\n"
    "\n"
    "Plays the built theVorla plug-in as a host does and writes what it plays\n"
    "as a 32-bit float stereo WAV file.\n"
    "\n"
    "What to play (exactly one):\n"
    "  --midi FILE           a Standard MIDI file of at most 16 MiB: its notes,\n"
    "                        controllers and program changes at their times; its\n"
    "                        tempo and time-signature events set the host's tempo\n"
    "                        and bars where they occur\n"
    "  --note N              one note, MIDI number 0..127, held for the whole length;\n"
    "                        its octave sets the rise length (48..59: four bars)\n"
    "\n"
    "Length and time:\n"
    "  --bars B              length in bars, above 0 and at most 3600 (default: 4\n"
    "                        with --note, the end of the file's last event with\n"
    "                        --midi)\n"
    "  --tempo BPM           tempo in beats per minute, 1..999; replaces the file's\n"
    "                        tempo events (default: the file's, else 120)\n"
    "  --time-signature N/D  bar length: N = 1..64 beats of 1/D notes, D = 1, 2, 4,\n"
    "                        8, 16 or 32; replaces the file's time-signature\n"
    "                        events (default: the file's, else 4/4)\n"
    "  --tail SECONDS        silence rendered after the end, 0..3600 s (default 2)\n"
    "  The whole render, length and tail together, lasts at most 3600 s (one\n"
    "  hour): a tail of 3600 s leaves no room for any length and is refused. It\n"
    "  is also at most what one WAV file holds (2 GiB of audio: 2796 s at\n"
    "  96000 Hz, 699 s at 384000 Hz).\n"
    "\n"
    "Audio:\n"
    "  --rate HZ             sample rate, a whole number of Hz, 8000..384000\n"
    "                        (default 44100)\n"
    "  --block N             frames per processing block, 1..8192 (default 512);\n"
    "                        every length renders the same samples but where a\n"
    "                        drop ends: the plug-in silences its drop at the end\n"
    "                        of the block in which it falls below 1e-6, so the\n"
    "                        lengths may differ there by less than 1e-6\n"
    "\n"
    "Sound:\n"
    "  --param NAME=VALUE    a parameter by the name the plug-in reports (blanks and\n"
    "                        case do not matter: \"Master Volume\", mastervolume) or by\n"
    "                        its index 0..129, with a normalised value 0..1;\n"
    "                        repeatable, applied in order after --settings\n"
    "  --settings FILE       a settings file (.bqx), or a preset by its name or\n"
    "                        path as listed under Presets (\"Dark Filter Rise\",\n"
    "                        \"Rises/Dark Filter Rise\"), loaded before playing as\n"
    "                        the plug-in's preset load does; it is played by the\n"
    "                        instrument made in this process, which renders the\n"
    "                        samples the plug-in renders with the same settings,\n"
    "                        so it does not go with --vst2, --vst3 or --plugin\n"
    "\n";

// The rest of the help, after the presets (presetHelp).
const char kHelpAfterPresets[] =
    "Plug-in:\n"
    "  --vst2                load the plug-in through VST 2.4 (the default when the\n"
    "                        VST 2 library is built)\n"
    "  --vst3                load the plug-in through VST 3\n"
    "  --plugin PATH         the VST 2 library (.so) or VST 3 bundle (.vst3) to load\n"
    "                        (default: the ones built with this tool); a bundle\n"
    "                        NAME.vst3 holds its library as\n"
    "                        NAME.vst3/Contents/x86_64-linux/NAME.so\n"
    "\n"
    "Program changes:\n"
    "  A MIDI program change steps through the presets, from its frame on: to\n"
    "  the next preset when its number is above the program change before it,\n"
    "  to the previous one when below (127 then 0 steps forward, 0 then 127\n"
    "  backward; the first is compared with 0, so a first 0 changes nothing).\n"
    "  The first steps from no current preset, as in a new instance (forward\n"
    "  to the first preset, backward to the last), also after --settings, whose\n"
    "  file is no preset of the list. It plays alike on every path. Through\n"
    "  --vst3 a number the plug-in's program list holds goes as a point of its\n"
    "  program-change parameter, as VST 3 hosts pass it; a larger one, which\n"
    "  that parameter cannot carry, goes as the VST 2.4 library passes every\n"
    "  program change: a MIDI event of the program-change controller.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     the WAV file to write (required); its folder must exist\n"
    "                        and be writable; a name ending in another format's\n"
    "                        extension (.flac, .mp3, .ogg, .aiff, ...) is refused,\n"
    "                        and so is -o - (standard output is no file that can\n"
    "                        be replaced whole); an existing regular file is replaced\n"
    "                        only once the new one is complete, and a symbolic link\n"
    "                        to one is written through (anything else at the name,\n"
    "                        such as a FIFO, a device, a link to nothing or a loop\n"
    "                        of links, and the files read are refused)\n"
    "  --progress            a progress bar on standard error (by default shown when\n"
    "                        standard error is a terminal and the render takes more\n"
    "                        than 2 s)\n"
    "  --no-progress         no progress bar\n"
    "  -h, --help            this text\n"
    "  --version             the product version\n"
    "\n"
    "Every option but --param is given at most once. SIGINT, SIGTERM and SIGHUP\n"
    "stop a render: nothing is written and an existing output stays as it was.\n"
    "\n"
    "Files the tool makes:\n"
    "  The output is written as the render goes into a hidden file beside the\n"
    "  target, .NAME.PID.N.part (NAME the target's name, PID the tool's process\n"
    "  id), renamed over the target once complete. The toolkit gets a runtime\n"
    "  folder of the run's own, render-runtime-PID-XXXXXX (its XDG_RUNTIME_DIR),\n"
    "  in the temporary folder: $TMPDIR when it names a folder the tool can\n"
    "  write in, else /tmp (then told, if TMPDIR is set), else the output's\n"
    "  folder (told; TMPDIR then names the runtime folder). Both are removed at\n"
    "  the end, also when the render fails; a file the system will not let go\n"
    "  is named. What a render that could not clean up (killed with SIGKILL)\n"
    "  left is removed by a later run: its runtime folder by any, its partial\n"
    "  output by one to the same target. The partial file stays in the folder\n"
    "  the render began in: renamed or moved meanwhile, that folder gets the\n"
    "  output where it is now (told), or loses the partial file if it fails.\n"
    "\n"
    "Exit status:\n"
    "  0  the file is written (or --help or --version answered); warnings do not\n"
    "     change it\n"
    "  1  a file or the plug-in failed: a file that cannot be read (a MIDI file\n"
    "     over 16 MiB among them; a settings file or preset not found), a\n"
    "     plug-in that cannot be loaded or refuses the rate, an output that\n"
    "     cannot be written or is no regular file, no folder for the run's files\n"
    "  2  the command asks for what the tool does not do: an unknown, repeated or\n"
    "     contradictory option, a value out of its range, a render longer than\n"
    "     the limits above or shorter than one frame, a parameter the plug-in\n"
    "     does not have, a preset name two presets share, an output that is one\n"
    "     of the files the render reads, -o - or a name of another format\n"
    "  A render stopped by SIGINT, SIGTERM or SIGHUP ends by that signal.\n"
    "\n"
    "Examples:\n"
    "  render --note 48 --bars 4 --tempo 120 --time-signature 4/4 -o rise.wav\n"
    "  render --midi song.mid --vst3 --param \"Master Volume\"=0.6 --tail 4 -o song.wav\n";

// The host side the plug-in reports parameter changes to: it sets them back
// through the Router, as a host does with an edit.
class HostParent : public ruxPlugin::CExternalInterfaceAdapter, public zpDSP_Parent {
public:
    HostParent() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
    void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t index, float value) override {
        if (router) router->setParameter(index, value);
    }
    ruxPlugin::IDSPInterface* router = nullptr;
};

struct Options {
    std::string midi;
    int note = -1;
    double bars = 4.0;
    bool barsGiven = false;
    double tempo = 120.0;
    bool tempoGiven = false;
    int numerator = 4;
    int denominator = 4;
    bool signatureGiven = false;
    int rate = 44100;
    int block = 512;
    double tail = 2.0;
    std::vector<std::pair<std::string, double>> params;
    std::string settings;
    std::string output;
    std::string plugin;
    int format = 0;  // 2 or 3: VST 2.4 or VST 3; 0: the built default
    int progress = -1;  // 1: shown, 0: not, -1: on a terminal for a render that takes a while
};

bool number(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

// Points the content lookups at what the build wrote beside the built
// plug-in (the factory presets), as the plug-in finds it: the tool's own
// file lies outside the folders that content is looked for from. The data
// folder used, or "" when the plug-in's has none.
std::string useBuiltContent() {
    const std::vector<std::string> data =
        rux::platform::prefixDataFoldersOf(rux::client::vst3BundleLibrary(RUX_RENDER_VST3_BUNDLE));
    if (data.empty()) return std::string();
    rux::platform::setInstallDataFolder(data.front());
    return data.front();
}

// The presets the instrument finds, as its preset browser lists them: in
// the order MIDI program changes choose them, the user's own among the
// factory ones.
struct Presets {
    std::vector<std::string> names;
    std::vector<std::string> paths;  // relative, without the extension
    std::vector<std::string> files;
    std::string factoryFolder;  // the factory presets' folder ("" when unknown)
    std::string userFolder;     // the user's preset folder ("" when none)
};
Presets findPresets() {
    Presets found;
    const std::string folders = std::string("/") + PresetBrowser::kMakerFolderName + "/theVorla/Presets";
    if (const std::string data = useBuiltContent(); !data.empty()) found.factoryFolder = data + folders;
    const PresetBrowser browser(QStringLiteral("theVorla"), QStringLiteral(".bqx"), QStringList{QString()},
                                QStringLiteral("Presets"));
    found.userFolder = browser.presetFolder().toStdString();
    if (!found.userFolder.empty()) found.userFolder.pop_back();  // its trailing '/'
    if (found.userFolder == found.factoryFolder) found.userFolder.clear();
    const std::shared_ptr<const PresetBrowser::Catalog> catalog = browser.catalog();
    for (size_t i = 0; i < catalog->paths.size(); ++i) {
        found.names.push_back(catalog->names[i].toStdString());
        found.paths.push_back(catalog->paths[i].toStdString());
        found.files.push_back(catalog->files[i].toStdString());
    }
    return found;
}

// The presets' part of the help: the list and where the presets are.
std::string presetHelp() {
    const Presets found = findPresets();
    std::string text =
        "Presets (--settings takes each by its name or path; MIDI program changes\n"
        "0, 1, 2, ... choose them in this order):\n";
    char line[512];
    for (size_t i = 0; i < found.paths.size(); ++i) {
        std::snprintf(line, sizeof line, "  %3zu  %s\n", i, found.paths[i].c_str());
        text += line;
    }
    if (found.paths.empty()) text += "  none found\n";
    text += "  The factory presets are those the build wrote, in\n    " +
            (found.factoryFolder.empty() ? std::string("(not found beside the built plug-in)") : found.factoryFolder) +
            "\n  (an installed plug-in reads those of its prefix,\n"
            "  <prefix>/share/RuxWorks/theVorla/Presets)";
    if (!found.userFolder.empty()) {
        text += "; presets saved in the plug-in go\n  to the user's folder, which joins the list:\n    " +
                found.userFolder;
    }
    return text + ".\n\n";
}

// The settings file --settings names: the file of that name, else a preset
// the instrument finds by its path or name (as written, else ignoring case
// when only one fits). 0 to go on, else the exit status after a message.
int settingsFile(const std::string& given, std::string* file) {
    struct stat info;
    if (::stat(given.c_str(), &info) == 0) return *file = given, 0;
    const int reason = errno;
    const Presets found = findPresets();
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const bool anyCase : {false, true}) {
        for (const std::vector<std::string>* keys : {&found.paths, &found.names}) {
            std::vector<size_t> fits;
            for (size_t i = 0; i < keys->size(); ++i)
                if (anyCase ? lower((*keys)[i]) == lower(given) : (*keys)[i] == given) fits.push_back(i);
            if (fits.size() == 1) return *file = found.files[fits.front()], 0;
            if (fits.size() > 1) {
                std::string paths;
                for (const size_t i : fits) paths += (paths.empty() ? "'" : ", '") + found.paths[i] + "'";
                std::fprintf(stderr, "render: '%s' names several presets (%s): give its path\n", given.c_str(),
                             paths.c_str());
                return 2;
            }
        }
    }
    std::fprintf(stderr, "render: cannot read settings file '%s': %s, and no preset has that name (render --help "
                         "lists them)\n",
                 given.c_str(), std::strerror(reason));
    return 1;
}

// The audio format other than WAV that a file name's extension says (any
// case), or null: a WAV file under such a name misleads the programs that
// go by the name.
const char* otherFormat(const std::string& name) {
    static const std::pair<const char*, const char*> kFormats[] = {
        {".flac", "FLAC"},       {".mp3", "MP3"},          {".mp2", "MP2"},           {".ogg", "Ogg"},
        {".oga", "Ogg"},         {".opus", "Opus"},        {".aif", "AIFF"},          {".aiff", "AIFF"},
        {".aifc", "AIFF-C"},     {".m4a", "MPEG-4 audio"}, {".aac", "AAC"},           {".wma", "WMA"},
        {".caf", "CAF"},         {".au", "Sun audio"},     {".snd", "Sun audio"},     {".w64", "Wave64"},
        {".wv", "WavPack"},      {".ape", "Monkey's Audio"}, {".mka", "Matroska audio"}, {".amr", "AMR"},
    };
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return nullptr;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [ending, format] : kFormats)
        if (extension == ending) return format;
    return nullptr;
}

// Parses the arguments; 0 to go on, else the exit status (0 after --help).
int parse(int argc, char** argv, Options* o, bool* done) {
    *done = false;
    if (argc < 2) {
        std::fprintf(stderr, "%srender --help lists the options\n", kUsage);
        return 2;
    }
    // Each setting is made once: the option that made it, by setting (-o and
    // --output are one, as are the two plug-in interfaces and the two
    // progress options, which contradict each other).
    std::map<std::string, std::string> made;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a != "--param" && a != "-h" && a != "--help" && a != "--version") {
            const std::string setting = a == "--output"        ? "-o"
                                        : a == "--vst3"        ? "--vst2"
                                        : a == "--no-progress" ? "--progress"
                                                               : a;
            const auto [first, fresh] = made.emplace(setting, a);
            if (!fresh && (first->second == a || setting == "-o")) {
                std::fprintf(stderr, "render: %s is given more than once (only --param is repeatable)\n", a.c_str());
                return 2;
            }
            if (!fresh) {
                std::fprintf(stderr, "render: %s and %s contradict each other: give one of them\n",
                             first->second.c_str(), a.c_str());
                return 2;
            }
        }
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "render: %s needs a value\n", a.c_str());
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        double d = 0.0;
        if (a == "--progress" || a == "--no-progress") {
            o->progress = a == "--progress" ? 1 : 0;
        } else if (a == "--vst2" || a == "--vst3") {
            o->format = a == "--vst2" ? 2 : 3;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            std::fputs(presetHelp().c_str(), stdout);
            std::fputs(kHelpAfterPresets, stdout);
            *done = true;
            return 0;
        } else if (a == "--version") {
            std::printf("render (theVorla) %s\n", Steinberg::Vst::kVstVersionText);
            *done = true;
            return 0;
        } else if (a == "--midi" || a == "--settings" || a == "-o" || a == "--output" || a == "--plugin") {
            if (!value(&v)) return 2;
            if (*v == '\0') {
                std::fprintf(stderr, "render: %s needs a file name\n", a.c_str());
                return 2;
            }
            (a == "--midi" ? o->midi : a == "--settings" ? o->settings : a == "--plugin" ? o->plugin : o->output) = v;
        } else if (a == "--note") {
            if (!value(&v)) return 2;
            if (!number(v, 0, 127, &d) || d != std::floor(d)) {
                std::fprintf(stderr, "render: --note wants a MIDI note 0..127, not '%s'\n", v);
                return 2;
            }
            o->note = static_cast<int>(d);
        } else if (a == "--rate") {
            if (!value(&v)) return 2;
            // A WAV header holds whole hertz: a rate it cannot hold is refused,
            // not rounded into another.
            if (!number(v, kMinRate, kMaxRate, &d) || d != std::floor(d)) {
                std::fprintf(stderr, "render: --rate wants a whole number of Hz in %d..%d, not '%s'\n", kMinRate,
                             kMaxRate, v);
                return 2;
            }
            o->rate = static_cast<int>(d);
        } else if (a == "--bars" || a == "--tempo" || a == "--block" || a == "--tail") {
            if (!value(&v)) return 2;
            const double low = a == "--block" ? 1 : a == "--tempo" ? 1 : 0;
            const double high = a == "--block" ? 8192 : a == "--tempo" ? 999 : kMaxSeconds;
            if (!number(v, low, high, &d) || (a == "--block" && d != std::floor(d)) || (a == "--bars" && d <= 0)) {
                if (a == "--block") {
                    std::fprintf(stderr, "render: --block wants a whole number of frames in 1..8192, not '%s'\n", v);
                } else if (a == "--bars") {
                    std::fprintf(stderr, "render: --bars wants a number of bars above 0, at most %g, not '%s'\n", high,
                                 v);
                } else {
                    std::fprintf(stderr, "render: %s wants a number in %g..%g, not '%s'\n", a.c_str(), low, high, v);
                }
                return 2;
            }
            if (a == "--bars") o->bars = d, o->barsGiven = true;
            if (a == "--tempo") o->tempo = d, o->tempoGiven = true;
            if (a == "--block") o->block = static_cast<int>(d);
            if (a == "--tail") o->tail = d;
        } else if (a == "--time-signature") {
            if (!value(&v)) return 2;
            int n = 0, den = 0;
            char rest = 0;
            if (std::sscanf(v, "%d/%d%c", &n, &den, &rest) != 2 || n < 1 || n > 64 ||
                (den != 1 && den != 2 && den != 4 && den != 8 && den != 16 && den != 32)) {
                std::fprintf(stderr, "render: --time-signature wants N/D like 4/4 or 6/8, not '%s'\n", v);
                return 2;
            }
            o->numerator = n;
            o->denominator = den;
            o->signatureGiven = true;
        } else if (a == "--param") {
            if (!value(&v)) return 2;
            const char* eq = std::strchr(v, '=');
            if (!eq || eq == v || !number(eq + 1, 0.0, 1.0, &d)) {
                std::fprintf(stderr, "render: --param wants NAME=VALUE with VALUE in 0..1, not '%s'\n", v);
                return 2;
            }
            o->params.emplace_back(std::string(v, eq), d);
        } else {
            std::fprintf(stderr, "render: unknown argument '%s' (render --help lists the options)\n", a.c_str());
            return 2;
        }
    }
    if (o->output.empty()) {
        std::fprintf(stderr, "render: no output file (-o OUT.wav; render --help lists the options)\n");
        return 2;
    }
    if (o->output == "-") {
        std::fprintf(stderr, "render: -o - is refused: the output is written into a file that replaces the "
                             "target only once it is whole, which standard output cannot be (give a file name; "
                             "a program can then read that file)\n");
        return 2;
    }
    if (const char* format = otherFormat(o->output)) {
        std::fprintf(stderr, "render: will not write '%s': the tool writes WAV files only, and the name says %s "
                             "(give a name ending in .wav, and convert it afterwards if needed)\n",
                     o->output.c_str(), format);
        return 2;
    }
    if (o->midi.empty() == (o->note < 0)) {
        std::fprintf(stderr, "render: give exactly one of --midi FILE and --note N\n");
        return 2;
    }
    if (!o->settings.empty() && (o->format != 0 || !o->plugin.empty())) {
        std::fprintf(stderr,
                     "render: --settings plays the instrument made in this process; it does not go with --vst2, "
                     "--vst3 or --plugin\n");
        return 2;
    }
    return 0;
}

// A file the render reads, named as the user gave it.
struct Input {
    std::string path;
    const char* what;
};

// What a symbolic link holds (empty when it cannot be read).
std::string linkText(const std::string& link) {
    std::string names(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), names.data(), names.size());
    names.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return names;
}

// The folder part of a path with its slash ("" for a bare name), which a
// relative link's text is read from.
std::string folderPrefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Whether what is at the output's name may be replaced: a regular file (or
// a symbolic link to one, written through) or nothing, and none of the files
// the render reads, whatever name or link leads there. Only "no such file"
// means a new file: a loop of links, a link to nothing and any other failure
// to look are refused, and the link stays. 0 to go on, else the exit status
// after a message naming the cause.
int checkTarget(const std::string& path, const std::vector<Input>& inputs) {
    auto cannot = [&](int reason) {
        std::fprintf(stderr, "render: cannot write '%s': %s\n", path.c_str(), std::strerror(reason));
        return 1;
    };
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : cannot(errno);
    if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return cannot(errno);  // a loop among them
        // Written through, the link would make a file wherever it points
        // (another folder, another user's); replaced, the link would be
        // lost. Careful tools (cp among them) refuse it too.
        // Named is the link that points to nothing, at the end of a chain
        // of links as well.
        std::string link = path, names = linkText(path);
        for (int hop = 0; hop < 40; ++hop) {
            const std::string next = names.empty() || names[0] == '/' ? names : folderPrefix(link) + names;
            struct stat step;
            if (::lstat(next.c_str(), &step) != 0 || !S_ISLNK(step.st_mode)) break;
            link = next;
            names = linkText(next);
        }
        if (link == path) {
            std::fprintf(stderr,
                         "render: will not write '%s': it is a symbolic link to '%s', which does not exist (make that "
                         "file or remove the link)\n",
                         path.c_str(), names.c_str());
        } else {
            std::fprintf(stderr,
                         "render: will not write '%s': it leads to '%s', a symbolic link to '%s', which does not exist "
                         "(make that file or remove the links)\n",
                         path.c_str(), link.c_str(), names.c_str());
        }
        return 1;
    }
    if (S_ISDIR(info.st_mode)) return cannot(EISDIR);
    if (!S_ISREG(info.st_mode)) {
        // Renamed over, a FIFO or a device node would become a plain file.
        const char* kind = S_ISFIFO(info.st_mode) ? "a FIFO"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                    : "no regular file";
        std::fprintf(stderr, "render: will not write '%s': it is %s, and only a regular file is replaced\n",
                     path.c_str(), kind);
        return 1;
    }
    if (::access(path.c_str(), W_OK) != 0) return cannot(errno);
    for (const Input& input : inputs) {
        struct stat read;
        if (input.path.empty() || ::stat(input.path.c_str(), &read) != 0) continue;
        if (read.st_dev == info.st_dev && read.st_ino == info.st_ino) {
            std::fprintf(stderr, "render: will not write '%s': it is the %s '%s' this render reads\n", path.c_str(),
                         input.what, input.path.c_str());
            return 2;
        }
    }
    return 0;
}

// Whether the output can be written, told before anything is rendered: its
// folder exists and may be written, and what is at its name may be replaced
// (checkTarget). 0 to go on, else the exit status after a message.
int checkOutput(const std::string& path, const std::vector<Input>& inputs) {
    auto cannot = [&](int reason) {
        std::fprintf(stderr, "render: cannot write '%s': %s\n", path.c_str(), std::strerror(reason));
        return 1;
    };
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    if (slash + 1 == path.size()) return cannot(EISDIR);
    if (::stat(folder.c_str(), &info) != 0) return cannot(errno);
    if (!S_ISDIR(info.st_mode)) return cannot(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return cannot(errno);
    return checkTarget(path, inputs);
}

// Removes what renders that could not clean up left for this output,
// telling the partial outputs it removes or keeps.
void sweepLeftovers(const std::string& output) {
    for (const render::Leftover& left : render::sweepPartialOutputs(render::replacedFile(output))) {
        switch (left.fate) {
        case render::Leftover::Fate::Removed:
            std::fprintf(stderr, "render: removed '%s', left by render process %ld, which has ended\n",
                         left.path.c_str(), left.pid);
            break;
        case render::Leftover::Fate::NotRemoved:
            std::fprintf(stderr, "render: cannot remove '%s', left by render process %ld, which has ended: %s\n",
                         left.path.c_str(), left.pid, std::strerror(left.error));
            break;
        case render::Leftover::Fate::Kept:
            std::fprintf(stderr,
                         "render: kept '%s': no render holds its lock, but process %ld, whose id is in its name, "
                         "runs (remove it if that process writes nothing there)\n",
                         left.path.c_str(), left.pid);
            break;
        }
    }
}

bool readMidi(const std::string& path, MidiContent* content) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "render: cannot open MIDI file '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxMidiBytes) {
        std::fprintf(stderr, "render: '%s' is empty or too big for a MIDI file\n", path.c_str());
        return false;
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    if (!in || !parseMidi(bytes.data(), static_cast<int>(size), content)) {
        std::fprintf(stderr, "render: '%s' is not a readable Standard MIDI file\n", path.c_str());
        return false;
    }
    return true;
}

// The instrument made in process through the class registry, driven as the
// plug-in's VST 3 processor drives it (the VST 2.4 library plays through the
// same processor), so that it renders the samples --vst2 and --vst3 render
// for the same events:
// - the stream is announced with the processor's piece length, and a block
//   longer than that runs in pieces of the processor's split length;
// - a settings file is loaded before the stream is prepared again, as the
//   processor's activation prepares it after a host has loaded a state;
// - a block is cut at every message and parameter value, each taking effect
//   at its frame. At one frame the messages that hosts pass as events (notes,
//   polyphonic pressure) come first, then those they pass as parameter
//   points (controllers, channel pressure, pitch bend, program changes),
//   taken parameter by parameter in the order each parameter first came in
//   the block;
// - a value set with setParameter (before playing) reaches the DSP at once,
//   as a host's value set through the plug-in's controller does, and one
//   equal to the value in force changes nothing;
// - the DSP's inputs are silence.
class InProcessClient final : public rux::client::InstrumentClient {
public:
    ~InProcessClient() override {
        if (plugin_) plugin_->release();
    }

    bool load(const std::string&, std::string* error) override {
        // The content the built plug-in finds beside the build tree (the
        // factory presets, which MIDI program changes step through) is this
        // instrument's too: the tool's own file lies outside the folders
        // that content is looked for from.
        useBuiltContent();
        init_.reset(rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject"));
        if (!init_) return *error = "the instrument's init object is not registered", false;
        plugin_ = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>::instance().create(
            "RUXPluginInstance", &host_);
        if (!plugin_) return *error = "the instrument's plug-in object is not registered", false;
        plugin_->addInterface(&host_);
        const int streamId = ruxPlugin::kStreamInfoInterfaceId;
        const int routerId = ruxPlugin::kDSPInterfaceId;
        const int midiId = ruxPlugin::kMidiAssignmentsInterfaceId;
        const int programListId = ruxPlugin::kProgramListInterfaceId;
        info_ = dynamic_cast<ruxPlugin::IStreamInfoInterface*>(plugin_->getInterface(&streamId));
        router_ = dynamic_cast<ruxPlugin::IDSPInterface*>(plugin_->getInterface(&routerId));
        midi_ = dynamic_cast<ruxPlugin::IMIDIInterface*>(plugin_->getInterface(&midiId));
        controller_ = dynamic_cast<VorlaController*>(plugin_->getInterface(&programListId));
        if (!info_ || !router_ || !midi_ || !controller_) {
            return *error = "the plug-in did not answer its stream, DSP, MIDI and program interfaces", false;
        }
        host_.router = router_;
        // The stream as the processor announces it when it is made.
        const int32_t piece = kPieceFrames;
        const int32_t channels = 2;
        const double tempo = 120.0;
        info_->setBlockSize(&piece);
        info_->setNumInputs(&channels);
        info_->setNumOutputs(&channels);
        info_->setTempoRaw(&tempo);
        router_->setStreamInfo(info_);
        return true;
    }

    // The host's largest block does not matter: the DSP gets pieces of at
    // most kPieceFrames.
    bool start(double sampleRate, int32_t) override {
        const float rate = static_cast<float>(sampleRate);
        info_->setSampleRate(&rate);
        router_->setStreamInfo(info_);
        return true;
    }

    // Loads a settings file as the instrument's controller loads a preset:
    // the same state chunks, the same rows, the same locks; then the stream
    // is prepared again, so that the settings are in force from the first
    // frame without fades. A damaged file loads what can be read, with a
    // warning naming what was skipped.
    bool loadSettings(const std::string& path) {
        const ruxBqxReader reader(kProductCode);
        errno = 0;
        std::unique_ptr<ruxBqxData> data(reader.read(path.c_str()));
        if (!data) {
            std::fprintf(stderr, "render: cannot read settings file '%s'%s%s\n", path.c_str(), errno ? ": " : "",
                         errno ? std::strerror(errno) : "");
            return false;
        }
        if (data->values.empty() && data->chunks.count(kBqxStateChunkId) == 0 &&
            data->chunks.count(kBqxStateChunkReversedId) == 0) {
            std::fprintf(stderr, "render: '%s' holds no settings of this instrument%s%s\n", path.c_str(),
                         data->damage.empty() ? "" : ": ", data->damage.c_str());
            return false;
        }
        if (!data->damage.empty()) {
            std::fprintf(stderr, "render: warning: '%s' is damaged: %s; the rest is loaded\n", path.c_str(),
                         data->damage.c_str());
        }
        controller_->applySettings(*data);
        // A file given by its path is no preset of the instrument's list:
        // MIDI program changes step from no current preset, as in a new
        // instance of the plug-in (so alike on every path).
        const char noPreset[] = "";
        controller_->sendToDSP(kPatchPathId, noPreset, sizeof noPreset);
        controller_->syncProgramItem();
        router_->setStreamInfo(info_);
        return true;
    }

    // A key or a display name (blanks and case do not matter), or an index.
    int32_t parameterIndex(const std::string& name) {
        const int32_t index = rux::client::findParameter(*this, name);
        if (index >= 0) return index;
        std::string wanted;
        for (const char c : name)
            if (c != ' ') wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (int32_t i = 0; i < parameterCount(); ++i) {
            const ParameterInfo* row = router_->getParameterInfo(i);
            if (!row || !row->key) continue;
            std::string key;
            for (const char* c = row->key; *c; ++c) key += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            if (key == wanted) return i;
        }
        return -1;
    }

    int32_t parameterCount() override { return router_->getNumParameters(false); }
    std::string parameterName(int32_t index) override {
        const ParameterInfo* row = router_->getParameterInfo(index);
        return row && row->displayName ? row->displayName : "";
    }
    // A value set before playing, as a host sets one through the plug-in's
    // controller: the DSP takes it at once, so it is in force for the first
    // note as it is there (a filter mode, a chord, a switch note are taken
    // when a rise starts), and a value within float rounding of the one in
    // force changes nothing.
    bool setParameter(int32_t index, float value) override {
        if (index < 0 || index >= parameterCount()) return false;
        const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
        if (std::fabs(router_->getParameter(index) - v) > 1e-6f) router_->setParameter(index, v);
        return true;
    }
    bool addMidi(int32_t offset, const uint8_t* bytes, int32_t size) override {
        if (size < 1 || size > 3) return false;
        Item item;
        item.frame = std::max(offset, 0);
        const uint8_t status = bytes[0];
        const uint8_t d1 = size > 1 ? bytes[1] & 0x7F : 0;
        const uint8_t d2 = size > 2 ? bytes[2] & 0x7F : 0;
        item.bytes[0] = status;
        item.bytes[1] = d1;
        item.bytes[2] = d2;
        const int32_t channel = status & 0x0F;
        int32_t queue = -1;  // a parameter point: the parameter it moves, -1: an event
        switch (status & 0xF0) {
        case 0x90:
            if (d2 != 0) break;
            [[fallthrough]];
        case 0x80:
            // A note-off reaches the plug-in without its velocity.
            item.bytes[0] = static_cast<uint8_t>(0x80 | channel);
            item.bytes[2] = 0;
            break;
        case 0xA0:
            break;
        case 0xB0:
            queue = channel * kControllersPerChannel + d1;
            break;
        case 0xD0:
            item.bytes[2] = 0;
            queue = channel * kControllersPerChannel + 128;
            break;
        case 0xE0:
            queue = channel * kControllersPerChannel + 129;
            break;
        case 0xC0:
            // As the VST 2.4 library passes it: an event, which the MIDI
            // side steps on at its frame.
            item.bytes[2] = 0;
            break;
        default:
            return false;
        }
        item.point = queue >= 0;
        add(item, queue);
        return true;
    }
    void process(float* left, float* right, int32_t n, const rux::client::Transport& t) override {
        updateTransport(t);
        // Points after the events of their frame, parameter by parameter
        // (stable: each parameter's points and the events keep their order).
        std::stable_sort(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
            if (a.frame != b.frame) return a.frame < b.frame;
            if (a.point != b.point) return b.point;
            return a.queue < b.queue;
        });
        rendered_ = 0;
        flags_ = BlockFlags::ClearOutputs;
        for (const Item& item : pending_) {
            if (item.frame >= rendered_) {
                const int32_t upTo = std::min(n, item.frame);
                if (upTo > rendered_) render(left, right, upTo - rendered_);
            }
            midi_->processMidi(item.bytes, 0, true);
        }
        if (n > rendered_) render(left, right, n - rendered_);
        pending_.clear();
        queues_.clear();
    }
    void idle(int32_t) override { plugin_->idle(); }
    void stop() override {}
    // The in-process instrument has no host state format: its settings come
    // from settings files (loadSettings).
    std::string saveState() override { return {}; }
    bool loadState(const std::string&) override { return false; }

private:
    static constexpr int32_t kPieceFrames = Steinberg::Vst::RuxVstProcess::kDspBlockSize;
    static constexpr int32_t kSplitFrames = Steinberg::Vst::RuxVstProcess::kDspSplitSize;
    static constexpr int32_t kControllersPerChannel = Steinberg::Vst::RuxVstProcess::kMidiControllersPerChannel;

    // A MIDI message at a frame of the next block.
    struct Item {
        int32_t frame = 0;
        bool point = false;
        int32_t queue = 0;  // points: the order their parameter first came in the block
        uint8_t bytes[4] = {};
    };

    void add(Item item, int32_t key) {
        if (item.point) {
            const auto known = std::find(queues_.begin(), queues_.end(), key);
            item.queue = static_cast<int32_t>(known - queues_.begin());
            if (known == queues_.end()) queues_.push_back(key);
        }
        pending_.push_back(item);
    }

    // frames more of the block, in the processor's pieces, from silent inputs.
    void render(float* left, float* right, int32_t frames) {
        while (frames > 0) {
            const int32_t count = frames <= kPieceFrames ? frames : kSplitFrames;
            float* ins[2] = {silence_[0].data(), silence_[1].data()};
            float* outs[2] = {left + rendered_, right + rendered_};
            router_->process(ProcessBlockArgs{ins, outs, count, &flags_, 0});
            info_->advance(count);
            rendered_ += count;
            frames -= count;
        }
    }

    // The host's transport into the stream info, as the processor passes
    // it: start and stop, tempo and bar length changes, position, bar grid
    // and relocations.
    void updateTransport(const rux::client::Transport& t) {
        uint32_t flags = 0;
        if (t.playing != playing_) {
            const bool playing = t.playing;
            info_->setPlaying(&playing);
            flags = playing ? TransportFlags::Started : TransportFlags::Stopped;
            playing_ = playing;
        }
        if (t.tempo != tempo_) {
            info_->setTempo(t.tempo);
            tempo_ = t.tempo;
            flags |= TransportFlags::TempoChanged;
        }
        const double bar = t.numerator * 4.0 / t.denominator;
        if (std::abs(bar - quarterNotesPerBar_) > 0.001) {
            info_->setQuarterNotesPerBar(&bar);
            quarterNotesPerBar_ = bar;
            flags |= TransportFlags::BarLengthChanged;
        }
        double value = 0.0;
        if (playing_) {
            const double position =
                t.quarterPosition >= 0.0 ? t.quarterPosition : t.samplePosition / t.sampleRate * t.tempo / 60.0;
            const double barStart = t.barStart >= 0.0 ? t.barStart : std::trunc(position / bar) * bar;
            double h = std::fmod(barStart - std::trunc(position / bar) * bar, bar);
            if (!std::isfinite(h)) h = 0.0;
            if (h < 0.0) h += bar;
            const double jump = position - h - (info_->getSongPosition() - info_->getBarGridOffset());
            info_->setSongPosition(&position);
            info_->setBarGridOffset(&h);
            if (std::abs(jump) > 0.1) {
                flags |= TransportFlags::Relocated;
                value = jump;
            }
        }
        if (flags != 0) router_->transportChanged(flags, value);
    }

    HostParent host_;
    std::unique_ptr<ruxPlugin::CInitObject> init_;
    ruxPlugin::CPlugin* plugin_ = nullptr;
    ruxPlugin::IStreamInfoInterface* info_ = nullptr;
    ruxPlugin::IDSPInterface* router_ = nullptr;
    ruxPlugin::IMIDIInterface* midi_ = nullptr;
    VorlaController* controller_ = nullptr;
    // The next block's messages and values, and the keys of the parameters
    // they move, in the order each first came.
    std::vector<Item> pending_;
    std::vector<int32_t> queues_;
    // The block: frames rendered so far and the flags its pieces pass on.
    int32_t rendered_ = 0;
    uint32_t flags_ = 0;
    std::array<std::vector<float>, 2> silence_{std::vector<float>(kPieceFrames, 0.0f),
                                               std::vector<float>(kPieceFrames, 0.0f)};
    bool playing_ = false;
    double tempo_ = 0.0;
    double quarterNotesPerBar_ = 0.0;
};

// The signal that asked the render to stop (SIGINT, SIGTERM or SIGHUP), 0
// while none has. The handler only notes it: the render loop and the steps
// around it look, and the main path removes what the run made before the
// tool ends by the same signal.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void noteStopSignal(int signal) { stopSignal = signal; }

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    action.sa_flags = SA_RESTART;  // the plug-in's and Qt's waits go on; the render loop looks
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller has the tool ignore (nohup's SIGHUP, a
        // background job's SIGINT) stays ignored.
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

bool stopped() { return stopSignal != 0; }

// The progress bar on standard error: always with --progress, never with
// --no-progress, else on a terminal once the render has taken kQuietRender.
class Progress {
public:
    explicit Progress(int mode) : mode_(mode), terminal_(::isatty(STDERR_FILENO) != 0) {}
    ~Progress() { endLine(); }
    // Ends the bar's line, for a message; the bar starts a new one.
    void endLine() {
        if (shown_ >= 0) std::fputc('\n', stderr);
        shown_ = -1;
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(double fraction) {
        if (mode_ == 0 || (mode_ < 0 && (!terminal_ || std::chrono::steady_clock::now() - start_ < kQuietRender))) return;
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent == shown_) return;
        shown_ = percent;
        const int width = 40;
        const int filled = static_cast<int>(fraction * width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled,
                     "", percent);
        std::fflush(stderr);
    }

private:
    const int mode_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int shown_ = -1;
};

// Where the output is put: its name, or, once its folder was renamed or
// moved, the same name in that folder where it is now (from the working
// folder when it lies below it).
std::string writtenPath(const std::string& output, const render::FloatWavStream& out) {
    if (!out.folderMoved()) return output;
    std::string folder = out.currentFolder();
    if (folder.empty()) return output;
    std::error_code error;
    const std::string working = std::filesystem::current_path(error).string();
    if (!error && working != "/" && folder.compare(0, working.size() + 1, working + "/") == 0)
        folder.erase(0, working.size() + 1);
    return folder + "/" + out.targetName();
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The decimal places (at least one) that show a figure apart from its
// limit: 3600.02 s over 3600 s, not 3600.0.
int placesToTellApart(double figure, double limit) {
    int places = 1;
    for (char a[64], b[64]; places < 12; ++places) {
        std::snprintf(a, sizeof a, "%.*f", places, figure);
        std::snprintf(b, sizeof b, "%.*f", places, limit);
        if (std::strcmp(a, b) != 0) break;
    }
    return places;
}

int renderSong(const Options& given) {
    Options o = given;
    MidiContent midi;
    if (!o.midi.empty()) {
        if (!readMidi(o.midi, &midi)) return 1;
        if (!midi.hasNotes) {
            std::fprintf(stderr,
                         "render: warning: '%s' holds no note events, so the render is silent unless the rise "
                         "follows the host's bars (Sync Mode)\n",
                         o.midi.c_str());
        }
    }
    if (!o.plugin.empty() && !exists(o.plugin)) {
        std::fprintf(stderr, "render: no plug-in at '%s': %s\n", o.plugin.c_str(), std::strerror(errno));
        return 1;
    }
    if (!o.settings.empty()) {
        if (const int status = settingsFile(given.settings, &o.settings); status != 0) return status;
    }

    // Which plug-in, through which interface: settings files are played by
    // the instrument made in this process.
    int format = o.format;
    std::string path = o.plugin;
    if (o.settings.empty()) {
        if (format == 0) format = exists(RUX_RENDER_VST2_LIBRARY) ? 2 : 3;
        if (path.empty()) path = format == 2 ? RUX_RENDER_VST2_LIBRARY : RUX_RENDER_VST3_BUNDLE;
        // A library named without a folder is the one in the working folder,
        // as any other file the tool is given (the loader would look for a
        // bare name along the system's library path instead).
        if (format == 2 && path.find('/') == std::string::npos) path = "./" + path;
    }
    // The library a VST 3 bundle holds, named by the bundle's own name: a
    // renamed or damaged bundle is told by the library looked for.
    const std::string library =
        o.settings.empty() ? (format == 2 ? path : rux::client::vst3BundleLibrary(path)) : std::string();
    if (format == 3 && !exists(library)) {
        std::fprintf(stderr, "render: the VST 3 bundle '%s' has no library '%s': %s\n", path.c_str(),
                     library.c_str(), std::strerror(errno));
        return 1;
    }
    // Told now, not after the whole render.
    const std::vector<Input> inputs{
        {o.midi, "MIDI file"},
        {o.settings, "settings file"},
        {library, "plug-in"},
    };
    if (const int status = checkOutput(o.output, inputs); status != 0) return status;
    sweepLeftovers(o.output);

    // The song's time: the options, else the file's events, else 120 and 4/4.
    std::vector<TempoPoint> tempos{{0.0, o.tempo}};
    if (!o.tempoGiven && !midi.tempos.empty()) tempos = fromZero(midi.tempos, TempoPoint{0.0, 120.0});
    std::vector<MeterPoint> meters{{0.0, o.numerator, o.denominator}};
    if (!o.signatureGiven && !midi.meters.empty()) meters = fromZero(midi.meters, MeterPoint{0.0, 4, 4});
    const Timeline timeline(tempos, meters);

    // The length, refused before anything is loaded when it is out of bounds:
    // longer than the tool renders, more than a WAV file's data can hold, or
    // not a single frame.
    const double playQuarters = o.barsGiven || o.midi.empty() ? timeline.quarterOfBar(o.bars) : midi.end;
    const double seconds = timeline.secondsAt(playQuarters) + o.tail;
    if (!(seconds >= 0.0) || seconds > kMaxSeconds) {
        std::fprintf(stderr, "render: the render would last %.*f s (at most %.0f s)\n",
                     placesToTellApart(seconds, kMaxSeconds), seconds, kMaxSeconds);
        return 2;
    }
    if (seconds * o.rate > static_cast<double>(kMaxWavFrames)) {
        const double most = static_cast<double>(kMaxWavFrames) / o.rate;
        const int places = placesToTellApart(seconds, most);
        std::fprintf(stderr, "render: the render would last %.*f s; a WAV file at %d Hz holds at most %.*f s\n",
                     places, seconds, o.rate, places, most);
        return 2;
    }
    const auto frames = static_cast<int64_t>(std::llround(seconds * o.rate));
    if (frames < 1) {
        std::fprintf(stderr, "render: the render would be empty: %.3g s is not one frame at %d Hz\n", seconds, o.rate);
        return 2;
    }

    std::unique_ptr<rux::client::InstrumentClient> client;
    InProcessClient* inProcess = nullptr;
    if (!o.settings.empty()) {
        auto own = std::make_unique<InProcessClient>();
        inProcess = own.get();
        client = std::move(own);
    } else {
        client = format == 2 ? rux::client::makeVst2Client() : rux::client::makeVst3Client();
    }
    std::string error;
    if (!client->load(path, &error)) {
        if (format == 3) {
            std::fprintf(stderr, "render: cannot load the VST 3 bundle '%s' (its library '%s'): %s\n", path.c_str(),
                         library.c_str(), error.c_str());
        } else {
            std::fprintf(stderr, "render: cannot load the instrument%s%s: %s\n", path.empty() ? "" : " ",
                         path.c_str(), error.c_str());
        }
        return 1;
    }
    if (!client->start(o.rate, o.block)) {
        std::fprintf(stderr, "render: the instrument refused a sample rate of %d Hz with blocks of %d\n", o.rate,
                     o.block);
        return 1;
    }
    if (inProcess && !inProcess->loadSettings(o.settings)) return 1;
    for (const auto& [name, value] : o.params) {
        const int32_t index = inProcess ? inProcess->parameterIndex(name) : rux::client::findParameter(*client, name);
        if (index < 0) {
            std::fprintf(stderr, "render: no parameter '%s'\n", name.c_str());
            return 2;
        }
        client->setParameter(index, static_cast<float>(value));
    }

    const render::FrameTimeline frameTimeline(timeline, o.rate);
    auto frameAt = [&](double quarter) { return frameTimeline.frameAt(quarter); };
    std::vector<Event> events;
    if (o.midi.empty()) {
        events.push_back({0, {0x90, static_cast<uint8_t>(o.note), 100}});
        events.push_back({frameAt(playQuarters), {0x80, static_cast<uint8_t>(o.note), 0}});
    } else {
        for (auto& [time, ev] : midi.events) {
            if (time > playQuarters) continue;
            ev.frame = frameAt(time);
            events.push_back(ev);
        }
    }
    // Where the tempo or the time signature changes: a block ends there, so
    // that the host's time info changes at that frame whatever the block.
    const std::vector<int64_t> changes = frameTimeline.changes();

    // Each block goes to the file as it is rendered: the tool holds one
    // block of audio, however long the render.
    auto cannotWrite = [&](int reason) {
        std::fprintf(stderr, "render: cannot write '%s': %s\n", o.output.c_str(),
                     reason != 0 ? std::strerror(reason) : "the file could not be written");
        return 1;
    };
    if (stopped()) return 1;
    errno = 0;
    render::FloatWavStream out(o.output.c_str(), o.rate);
    // However the render ends before its output is whole, the partial file
    // goes; one the file system will not let go (its folder made read-only
    // meanwhile) is named, with the reason.
    struct RemovePartialFile {
        render::FloatWavStream& out;
        ~RemovePartialFile() {
            out.abort();
            if (out.leftBehind().empty()) return;
            std::fprintf(stderr, "render: cannot remove the partial file '%s', so it is left behind: %s\n",
                         out.leftBehind().c_str(), std::strerror(out.leftBehindError()));
        }
    } const removePartialFile{out};
    if (!out.ok()) return cannotWrite(out.error());
    std::vector<float> left(static_cast<size_t>(o.block)), right(static_cast<size_t>(o.block));
    rux::client::Transport transport;
    transport.sampleRate = o.rate;
    size_t next = 0;
    size_t nextChange = 0;
    int64_t idles = 0;  // idle calls made; the next is due at (idles + 1) x 40 ms
    bool programChangeLost = false;
    {
        Progress progress(o.progress);
        for (int64_t done = 0; done < frames;) {
            if (stopped()) return 1;
            auto n = static_cast<int32_t>(std::min<int64_t>(o.block, frames - done));
            while (nextChange < changes.size() && changes[nextChange] <= done) ++nextChange;
            if (nextChange < changes.size() && changes[nextChange] < done + n)
                n = static_cast<int32_t>(changes[nextChange] - done);
            // A block also ends where the next housekeeping is due, so that it
            // runs at the same frame whatever the block length.
            const int64_t rate = o.rate;
            const int64_t nextIdle = ((idles + 1) * kIdleMilliseconds * rate + 999) / 1000;
            if (nextIdle < done + n) n = static_cast<int32_t>(nextIdle - done);
            // A client passes a few hundred events per block: a denser stretch of
            // the file is split into shorter blocks, ending where the events that
            // do not fit begin, so that none is lost.
            if (events.size() - next > kEventsPerBlock && events[next + kEventsPerBlock].frame < done + n)
                n = static_cast<int32_t>(std::max<int64_t>(1, events[next + kEventsPerBlock].frame - done));
            // The block's events, at their frames inside it (what the plug-in
            // cannot take, such as a controller it maps to nothing, is
            // dropped; a program change it has no program for is told once).
            for (size_t added = 0; next < events.size() && events[next].frame < done + n && added < kEventsPerBlock;
                 ++next, ++added) {
                const uint8_t* bytes = events[next].bytes;
                const bool taken =
                    client->addMidi(static_cast<int32_t>(std::max<int64_t>(0, events[next].frame - done)), bytes, 3);
                if (!taken && (bytes[0] & 0xF0) == 0xC0 && !programChangeLost) {
                    programChangeLost = true;
                    progress.endLine();
                    std::fprintf(stderr,
                                 "render: warning: the plug-in has no program for the program change to %d at %.3f s, "
                                 "so it changes nothing\n",
                                 bytes[1], static_cast<double>(events[next].frame) / o.rate);
                }
            }
            const render::FrameTimeline::Position at = frameTimeline.at(done);
            transport.samplePosition = done;
            transport.tempo = at.bpm;
            transport.numerator = at.numerator;
            transport.denominator = at.denominator;
            transport.quarterPosition = at.quarter;
            transport.barStart = at.barStart;
            client->process(left.data(), right.data(), n, transport);
            if (!out.write(left.data(), right.data(), n)) return cannotWrite(out.error());
            done += n;
            // The housekeeping by audio time: one idle for every 40 ms rendered.
            while ((idles + 1) * kIdleMilliseconds * static_cast<int64_t>(o.rate) <= done * 1000) {
                client->idle(kIdleMilliseconds);
                ++idles;
            }
            progress.show(static_cast<double>(done) / static_cast<double>(frames));
        }
    }
    client->stop();
    client.reset();
    if (stopped()) return 1;
    // The output goes into the folder the render began in, wherever that
    // folder went meanwhile (renamed or moved: the name given may lead
    // nowhere now, or to another folder). What was made at the output's
    // name there (a FIFO, a link to nothing) is refused as it is before the
    // render, with its cause.
    const std::string written = writtenPath(o.output, out);
    if (const int status = checkTarget(written, inputs); status != 0) return status;
    errno = 0;
    if (!out.finish()) {
        // Made in the moment between the look and the rename: the cause,
        // not the replacing file's bare reason.
        if (const int status = checkTarget(written, inputs); status != 0) return status;
        if (out.folderMoved() && out.currentFolder().empty()) {
            std::fprintf(stderr, "render: cannot write '%s': its folder was removed while the render ran\n",
                         o.output.c_str());
            return 1;
        }
        std::fprintf(stderr, "render: cannot write '%s': %s\n", written.c_str(),
                     out.error() != 0 ? std::strerror(out.error()) : "the file could not be written");
        return 1;
    }
    if (written != o.output) {
        std::fprintf(stderr, "render: the folder of '%s' was renamed or moved while the render ran, so the output is "
                             "'%s'\n", o.output.c_str(), written.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool done = false;
    if (const int status = parse(argc, argv, &o, &done); status != 0 || done) return status;
    // A file-size limit makes the write fail with its reason, instead of
    // ending the process with a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    catchStopSignals();
    int status = 1;
    {
        // Without a temporary folder the runtime folder is made beside the
        // output; where neither takes it the toolkit is not started.
        const rux::tools::ToolRuntime runtime("render", rux::tools::folderOf(render::replacedFile(o.output)));
        if (!runtime.folder().empty()) status = renderSong(o);
    }
    if (const int signal = stopSignal; signal != 0) {
        // What the run made is gone (unless the output was whole before the
        // signal came): the tool ends by the signal, as its caller expects
        // of a stopped program.
        if (status != 0) {
            std::fprintf(stderr, "render: stopped by %s; '%s' was not written\n", strsignal(signal),
                         o.output.c_str());
        }
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
