// render: plays the instrument as a host would and writes a 32-bit float WAV.
//
//   render [options] -o out.wav
//     --midi FILE          play a Standard MIDI file (its own tempo is ignored
//                          unless --tempo is not given)
//     --note N             play one note (0..127) for the whole length
//     --bars B             length in bars (default 4; with --midi: the file's end)
//     --tempo BPM          tempo (default 120)
//     --time-signature N/D bar length (default 4/4)
//     --rate HZ            sample rate (default 44100)
//     --block N            frames per block (default 512)
//     --tail SECONDS       silence rendered after the end (default 2)
//     --param NAME=V       a parameter by name or index, normalised 0..1 (repeatable)
//     --settings FILE      a settings file (".bqx") loaded before playing
//     --vst2 / --vst3      load the built plug-in through VST 2.4 or VST 3
//     --plugin PATH        the library (VST 2) or bundle (VST 3) to load instead
//     --progress           a progress bar on standard error
//
// The tool loads the built plug-in as hosts do: with --vst2 (the default when
// the VST 2 library is built) it opens theVorla.so with dlopen, calls
// VSTPluginMain and plays it only through VST 2.4 calls; with --vst3 it opens
// the bundle and plays it through GetPluginFactory and the VST 3 interfaces.
// The transport (tempo, time signature, position) reaches the plug-in as the
// host's time info. A parameter NAME is the name the plug-in reports, with or
// without its blanks (Master Volume, MasterVolume), or its index.
//
// A settings file is the instrument's own format, which neither plug-in
// interface can carry, so with --settings the instrument is made in process
// through the class registry ("RUXInitObject", "RUXPluginInstance") and the
// file loaded as its controller loads a preset; NAME may then also be a key.

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiFile.h"
#include "engine/Sample.h"
#include "engine/SampleFile.h"
#include "framework/ruxFactory.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "host/client/InstrumentClient.h"
#include "instrument/plugin/VorlaController.h"
#include "shell/ruxBqx.h"

namespace {

constexpr int32_t kProductCode = rux::fourCC("tVrl");
constexpr int32_t kBqxStateChunkReversedId = rux::fourCC("mevQ");
// Longest render the tool accepts, in seconds, and the largest MIDI file it reads.
constexpr double kMaxSeconds = 3600.0;
constexpr long kMaxMidiBytes = 16L << 20;
// Most stereo float frames one WAV file takes (its data size is a 32-bit
// field; the engine's writer stays a little below 2 GB).
constexpr int64_t kMaxWavFrames = 0x7FFFFFF0 / (2 * sizeof(float));
// Most MIDI events handed to the plug-in with one block (well inside what the
// clients keep).
constexpr size_t kEventsPerBlock = 256;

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
    double rate = 44100.0;
    int block = 512;
    double tail = 2.0;
    std::vector<std::pair<std::string, double>> params;
    std::string settings;
    std::string output;
    std::string plugin;
    int format = 0;  // 2 or 3: VST 2.4 or VST 3; 0: the built default
    bool progress = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: render (--midi FILE | --note N) [--bars B] [--tempo BPM] [--time-signature N/D]\n"
                 "              [--rate HZ] [--block N] [--tail SECONDS] [--param NAME=VALUE]...\n"
                 "              [--settings FILE.bqx] [--vst2 | --vst3] [--plugin PATH] [--progress] -o OUT.wav\n");
}

bool number(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

// Parses the arguments; a message and false on any error.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        if (a == "--progress") {
            o->progress = true;
        } else if (a == "--vst2" || a == "--vst3") {
            o->format = a == "--vst2" ? 2 : 3;
        } else if (a == "-h" || a == "--help") {
            usage();
            std::exit(0);
        } else if (a == "--midi" || a == "--settings" || a == "-o" || a == "--output" || a == "--plugin") {
            if (!value(&v)) return false;
            (a == "--midi" ? o->midi : a == "--settings" ? o->settings : a == "--plugin" ? o->plugin : o->output) = v;
        } else if (a == "--note") {
            if (!value(&v)) return false;
            if (!number(v, 0, 127, &d) || d != std::floor(d)) {
                std::fprintf(stderr, "render: --note wants a MIDI note 0..127, not '%s'\n", v);
                return false;
            }
            o->note = static_cast<int>(d);
        } else if (a == "--bars" || a == "--tempo" || a == "--rate" || a == "--block" || a == "--tail") {
            if (!value(&v)) return false;
            const double low = a == "--rate" ? 8000 : a == "--block" ? 1 : a == "--tempo" ? 1 : 0;
            const double high = a == "--rate" ? 384000 : a == "--block" ? 8192 : a == "--tempo" ? 999 : kMaxSeconds;
            if (!number(v, low, high, &d) || (a == "--block" && d != std::floor(d)) || (a == "--bars" && d <= 0)) {
                std::fprintf(stderr, "render: %s: '%s' is not a number in %g..%g\n", a.c_str(), v, low, high);
                return false;
            }
            if (a == "--bars") o->bars = d, o->barsGiven = true;
            if (a == "--tempo") o->tempo = d, o->tempoGiven = true;
            if (a == "--rate") o->rate = d;
            if (a == "--block") o->block = static_cast<int>(d);
            if (a == "--tail") o->tail = d;
        } else if (a == "--time-signature") {
            if (!value(&v)) return false;
            int n = 0, den = 0;
            char rest = 0;
            if (std::sscanf(v, "%d/%d%c", &n, &den, &rest) != 2 || n < 1 || n > 64 ||
                (den != 1 && den != 2 && den != 4 && den != 8 && den != 16 && den != 32)) {
                std::fprintf(stderr, "render: --time-signature wants N/D like 4/4 or 6/8, not '%s'\n", v);
                return false;
            }
            o->numerator = n;
            o->denominator = den;
        } else if (a == "--param") {
            if (!value(&v)) return false;
            const char* eq = std::strchr(v, '=');
            if (!eq || eq == v || !number(eq + 1, 0.0, 1.0, &d)) {
                std::fprintf(stderr, "render: --param wants NAME=VALUE with VALUE in 0..1, not '%s'\n", v);
                return false;
            }
            o->params.emplace_back(std::string(v, eq), d);
        } else {
            std::fprintf(stderr, "render: unknown argument '%s'\n", a.c_str());
            usage();
            return false;
        }
    }
    if (o->output.empty()) {
        std::fprintf(stderr, "render: no output file (-o OUT.wav)\n");
        return false;
    }
    if (o->midi.empty() == (o->note < 0)) {
        std::fprintf(stderr, "render: give exactly one of --midi FILE and --note N\n");
        return false;
    }
    return true;
}

// A timed MIDI message.
struct Event {
    int64_t frame;
    uint8_t bytes[3];
};

bool readMidi(const Options& o, double* quarterNotesEnd, std::vector<std::pair<double, Event>>* events,
              double* fileTempo) {
    std::ifstream in(o.midi, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "render: cannot open MIDI file '%s'\n", o.midi.c_str());
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxMidiBytes) {
        std::fprintf(stderr, "render: '%s' is empty or too big for a MIDI file\n", o.midi.c_str());
        return false;
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    Rux::Vy::MidiFileReader reader(bytes.data(), static_cast<int>(size));
    if (!in || !reader.valid()) {
        std::fprintf(stderr, "render: '%s' is not a readable Standard MIDI file\n", o.midi.c_str());
        return false;
    }
    reader.mergeTracks();
    if (reader.tempo() > 0.0f) *fileTempo = reader.tempo();
    *quarterNotesEnd = 0.0;
    for (int i = 0; i < reader.eventCount(0); ++i) {
        const Rux::Vy::MidiFileEvent& e = reader.events(0)[i];
        if (e.status < 0x80 || e.status >= 0xF0 || !std::isfinite(e.time) || e.time < 0) continue;
        Event ev{0, {e.status, e.data1, e.data2}};
        events->emplace_back(e.time, ev);
        *quarterNotesEnd = std::max(*quarterNotesEnd, e.time);
    }
    return true;
}

// The instrument made in process through the class registry, played through
// its plug-in object's interfaces; MIDI is handed over at its frame, the block
// split there as a host's processor does.
class InProcessClient final : public rux::client::InstrumentClient {
public:
    explicit InProcessClient(const Options& o) : options_(o) {}
    ~InProcessClient() override {
        if (plugin_) plugin_->release();
    }

    bool load(const std::string&, std::string* error) override {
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
        return true;
    }

    bool start(double sampleRate, int32_t maxBlock) override {
        const float rate = static_cast<float>(sampleRate);
        const double quarterNotesPerBar = options_.numerator * 4.0 / options_.denominator;
        const double zero = 0.0;
        const bool playing = true;
        info_->setSampleRate(&rate);
        info_->setBlockSize(&maxBlock);
        info_->setTempo(options_.tempo);
        info_->setQuarterNotesPerBar(&quarterNotesPerBar);
        info_->setSongPosition(&zero);
        info_->setPlaying(&playing);
        router_->setStreamInfo(info_);
        return true;
    }

    // Loads a settings file as the instrument's controller loads a preset:
    // the same state chunks, the same rows, the same locks.
    bool loadSettings(const std::string& path) {
        const ruxBqxReader reader(kProductCode);
        std::unique_ptr<ruxBqxData> data(reader.read(path.c_str()));
        if (!data) {
            std::fprintf(stderr, "render: cannot read settings file '%s'\n", path.c_str());
            return false;
        }
        if (data->values.empty() && data->chunks.count(kBqxStateChunkId) == 0 &&
            data->chunks.count(kBqxStateChunkReversedId) == 0) {
            std::fprintf(stderr, "render: '%s' holds no settings of this instrument\n", path.c_str());
            return false;
        }
        controller_->applySettings(*data);
        return true;
    }

    void startTransport() {
        router_->transportChanged(
            TransportFlags::Started | TransportFlags::TempoChanged | TransportFlags::BarLengthChanged, 0.0);
    }

    // A key, a display name or an index.
    int32_t parameterIndex(const std::string& name) {
        const int32_t count = router_->getNumParameters(false);
        char* end = nullptr;
        const long index = std::strtol(name.c_str(), &end, 10);
        if (end != name.c_str() && *end == '\0') return index >= 0 && index < count ? static_cast<int32_t>(index) : -1;
        for (int32_t i = 0; i < count; ++i) {
            const ParameterInfo* row = router_->getParameterInfo(i);
            if (row && ((row->key && name == row->key) || (row->displayName && name == row->displayName))) return i;
        }
        return -1;
    }

    int32_t parameterCount() override { return router_->getNumParameters(false); }
    std::string parameterName(int32_t index) override {
        const ParameterInfo* row = router_->getParameterInfo(index);
        return row && row->displayName ? row->displayName : "";
    }
    bool setParameter(int32_t index, float value) override {
        router_->setParameter(index, value);
        return true;
    }
    bool addMidi(int32_t offset, const uint8_t* bytes, int32_t size) override {
        if (size < 1 || size > 3) return false;
        Event e{offset, {bytes[0], size > 1 ? bytes[1] : uint8_t{0}, size > 2 ? bytes[2] : uint8_t{0}}};
        pending_.push_back(e);
        return true;
    }
    void process(float* left, float* right, int32_t n, const rux::client::Transport&) override {
        size_t next = 0;
        int32_t at = 0;
        while (at < n) {
            while (next < pending_.size() && pending_[next].frame <= at) midi_->processMidi(pending_[next++].bytes, 0, true);
            int32_t until = n;
            if (next < pending_.size()) until = static_cast<int32_t>(std::min<int64_t>(n, pending_[next].frame));
            until = std::max(until, at + 1);
            float* outs[2] = {left, right};
            uint32_t flags = BlockFlags::ClearOutputs;
            router_->process(ProcessBlockArgs{outs, outs, until - at, &flags, at});
            info_->advance(until - at);
            at = until;
        }
        while (next < pending_.size()) midi_->processMidi(pending_[next++].bytes, 0, true);
        pending_.clear();
    }
    void idle(int32_t) override { plugin_->idle(); }
    void stop() override {}

private:
    const Options& options_;
    HostParent host_;
    std::unique_ptr<ruxPlugin::CInitObject> init_;
    ruxPlugin::CPlugin* plugin_ = nullptr;
    ruxPlugin::IStreamInfoInterface* info_ = nullptr;
    ruxPlugin::IDSPInterface* router_ = nullptr;
    ruxPlugin::IMIDIInterface* midi_ = nullptr;
    VorlaController* controller_ = nullptr;
    std::vector<Event> pending_;
};

void showProgress(double fraction) {
    static int shown = -1;
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent == shown) return;
    shown = percent;
    const int width = 40;
    const int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
                 static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) return 2;

    double midiEnd = 0.0, fileTempo = 0.0;
    std::vector<std::pair<double, Event>> midiEvents;
    if (!o.midi.empty() && !readMidi(o, &midiEnd, &midiEvents, &fileTempo)) return 1;
    if (!o.tempoGiven && fileTempo > 0.0) o.tempo = fileTempo;

    // The length, refused before anything is loaded when it is out of bounds:
    // longer than the tool renders, or more than a WAV file's data can hold.
    const double quarterNotesPerBar = o.numerator * 4.0 / o.denominator;
    const double samplesPerQuarter = o.rate * 60.0 / o.tempo;
    const double playQuarters = o.barsGiven || o.midi.empty() ? o.bars * quarterNotesPerBar : midiEnd;
    const double seconds = playQuarters * 60.0 / o.tempo + o.tail;
    if (!(seconds > 0.0) || seconds > kMaxSeconds) {
        std::fprintf(stderr, "render: the render would last %.1f s (at most %.0f s)\n", seconds, kMaxSeconds);
        return 2;
    }
    if (seconds * o.rate > static_cast<double>(kMaxWavFrames)) {
        std::fprintf(stderr, "render: the render would last %.1f s; a WAV file at %g Hz holds at most %.1f s\n",
                     seconds, o.rate, static_cast<double>(kMaxWavFrames) / o.rate);
        return 2;
    }

    // Which plug-in, through which interface.
    std::unique_ptr<rux::client::InstrumentClient> client;
    InProcessClient* inProcess = nullptr;
    std::string path = o.plugin;
    if (!o.settings.empty()) {
        auto own = std::make_unique<InProcessClient>(o);
        inProcess = own.get();
        client = std::move(own);
    } else {
        int format = o.format;
        if (format == 0) format = exists(RUX_RENDER_VST2_LIBRARY) ? 2 : 3;
        if (path.empty()) path = format == 2 ? RUX_RENDER_VST2_LIBRARY : RUX_RENDER_VST3_BUNDLE;
        client = format == 2 ? rux::client::makeVst2Client() : rux::client::makeVst3Client();
    }
    std::string error;
    if (!client->load(path, &error)) {
        std::fprintf(stderr, "render: cannot load the instrument%s%s: %s\n", path.empty() ? "" : " ", path.c_str(),
                     error.c_str());
        return 1;
    }
    if (!client->start(o.rate, o.block)) {
        std::fprintf(stderr, "render: the instrument refused a sample rate of %g Hz with blocks of %d\n", o.rate,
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
    if (inProcess) inProcess->startTransport();

    std::vector<Event> events;
    if (o.midi.empty()) {
        events.push_back({0, {0x90, static_cast<uint8_t>(o.note), 100}});
        events.push_back({static_cast<int64_t>(playQuarters * samplesPerQuarter), {0x80, static_cast<uint8_t>(o.note), 0}});
    } else {
        for (auto& [time, ev] : midiEvents) {
            if (time > playQuarters) continue;
            ev.frame = static_cast<int64_t>(std::llround(time * samplesPerQuarter));
            events.push_back(ev);
        }
    }
    const auto frames = static_cast<int64_t>(std::llround(seconds * o.rate));
    // The whole render is kept in memory and written as one WAV file.
    std::unique_ptr<float, decltype(&std::free)> interleaved(
        static_cast<float*>(std::malloc(std::max<size_t>(1, static_cast<size_t>(frames) * 2 * sizeof(float)))), &std::free);
    if (!interleaved) {
        std::fprintf(stderr, "render: not enough memory for %.1f s of audio\n", seconds);
        return 1;
    }
    std::vector<float> left(static_cast<size_t>(o.block)), right(static_cast<size_t>(o.block));
    rux::client::Transport transport;
    transport.sampleRate = o.rate;
    transport.tempo = o.tempo;
    transport.numerator = o.numerator;
    transport.denominator = o.denominator;
    const int32_t idleMilliseconds = std::max(1, static_cast<int32_t>(1000.0 * o.block / o.rate));
    size_t next = 0;
    for (int64_t done = 0; done < frames;) {
        auto n = static_cast<int32_t>(std::min<int64_t>(o.block, frames - done));
        // A client passes a few hundred events per block: a denser stretch of
        // the file is split into shorter blocks, ending where the events that
        // do not fit begin, so that none is lost.
        if (events.size() - next > kEventsPerBlock && events[next + kEventsPerBlock].frame < done + n)
            n = static_cast<int32_t>(std::max<int64_t>(1, events[next + kEventsPerBlock].frame - done));
        // The block's events, at their frames inside it (what the plug-in
        // cannot take, such as a controller it maps to nothing, is dropped).
        for (size_t added = 0; next < events.size() && events[next].frame < done + n && added < kEventsPerBlock;
             ++next, ++added) {
            client->addMidi(static_cast<int32_t>(std::max<int64_t>(0, events[next].frame - done)), events[next].bytes, 3);
        }
        transport.samplePosition = done;
        client->process(left.data(), right.data(), n, transport);
        for (int32_t i = 0; i < n; ++i) {
            interleaved.get()[static_cast<size_t>(done + i) * 2] = left[static_cast<size_t>(i)];
            interleaved.get()[static_cast<size_t>(done + i) * 2 + 1] = right[static_cast<size_t>(i)];
        }
        done += n;
        client->idle(idleMilliseconds);
        if (o.progress) showProgress(static_cast<double>(done) / static_cast<double>(frames));
    }
    if (o.progress) std::fputc('\n', stderr);
    client->stop();
    client.reset();

    Rux::Vy::Sample sample(nullptr, nullptr);
    sample.channels = 2;
    sample.frames = static_cast<int32_t>(frames);
    sample.sampleRate = static_cast<float>(o.rate);
    sample.formatCode = 32;
    sample.size = static_cast<int32_t>(frames * 2 * static_cast<int64_t>(sizeof(float)));
    sample.data = interleaved.get();  // the sample does not own its data
    const bool written = Rux::Vy::WavFileWriter::writeSample(&sample, o.output.c_str(), false);
    sample.data = nullptr;
    if (!written) {
        std::fprintf(stderr, "render: cannot write '%s'\n", o.output.c_str());
        return 1;
    }
    return 0;
}
