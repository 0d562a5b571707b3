// The whole instrument built as a host builds it (class registry, interfaces
// by number), measured from what it renders: the output low cut, a rise
// synchronised to the host's bars with the Drop, delay and reverb after it,
// and a settings file saved by the controller rendered by the render tool.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/ruxFactory.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/plugin/VorlaController.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "tests/instrument/plugin/ControllerTestSupport.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/TempFolder.h"

using Rux::Vy::VorlaSynth;

namespace {

using PluginFactory = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>;

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;
constexpr int32_t kSynth = VorlaDSP::kSynthFirst;

// One instance from the class registry, its DSP side built by the request
// for 1002, its transport set as a host sets it.
class Instrument {
public:
    explicit Instrument(uint32_t seed) {
        plugin = dynamic_cast<VorlaPlugin*>(PluginFactory::instance().create("RUXPluginInstance", &host_));
        if (!plugin) return;
        plugin->addInterface(&host_);
        int id = ruxPlugin::kDSPInterfaceId;
        router = dynamic_cast<ruxPlugin::IDSPInterface*>(plugin->getInterface(&id));
        id = ruxPlugin::kStreamInfoInterfaceId;
        info = dynamic_cast<ruxPlugin::IStreamInfoInterface*>(plugin->getInterface(&id));
        plugin->getDSP()->seedGenerators(seed);
    }
    ~Instrument() {
        if (plugin) plugin->release();
    }
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // The host's transport: 4/4 at the tempo, from song position 0.
    void start(bool playing, double tempo = 120.0) {
        const float rate = kRate;
        const int32_t block = kBlock;
        const double zero = 0.0, quarterNotesPerBar = 4.0;
        info->setSampleRate(&rate);
        info->setBlockSize(&block);
        info->setTempo(tempo);
        info->setQuarterNotesPerBar(&quarterNotesPerBar);
        info->setSongPosition(&zero);
        info->setPlaying(&playing);
        router->setStreamInfo(info);
        router->transportChanged(TransportFlags::Started | TransportFlags::TempoChanged | TransportFlags::BarLengthChanged,
                                 0.0);
    }
    void midi(uint8_t status, uint8_t key, uint8_t velocity) {
        const uint8_t message[3] = {status, key, velocity};
        int id = ruxPlugin::kMidiAssignmentsInterfaceId;
        dynamic_cast<ruxPlugin::IMIDIInterface*>(plugin->getInterface(&id))->processMidi(message, 0, true);
    }
    // Renders frames through the Router; the transport moves on with them.
    void render(int32_t frames) {
        std::vector<float> l(kBlock), r(kBlock);
        for (int32_t done = 0; done < frames; done += kBlock) {
            const int32_t n = std::min(kBlock, frames - done);
            float* outs[2] = {l.data(), r.data()};
            uint32_t flags = BlockFlags::ClearOutputs;
            router->process(ProcessBlockArgs{outs, outs, n, &flags, 0});
            info->advance(n);
            left.insert(left.end(), l.begin(), l.begin() + n);
            right.insert(right.end(), r.begin(), r.begin() + n);
        }
    }
    std::span<const float> span(const std::vector<float>& x, double fromSeconds, double seconds) const {
        const auto from = static_cast<size_t>(fromSeconds * kRate);
        return std::span<const float>(x).subspan(from, std::min(static_cast<size_t>(seconds * kRate), x.size() - from));
    }

    VorlaPlugin* plugin = nullptr;
    ruxPlugin::IDSPInterface* router = nullptr;
    ruxPlugin::IStreamInfoInterface* info = nullptr;
    std::vector<float> left, right;

private:
    shelltest::RecordingParent host_;
};

class WholeInstrumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
    }
};

// The ratio (dB) of two renders' spectra at a frequency, over a band of bins
// around it so that single bins' noise averages out.
double ratioDb(const rux::test::Spectrum& a, const rux::test::Spectrum& b, double hz) {
    const double binHz = a.binFrequency(1);
    const auto centre = static_cast<size_t>(std::lround(hz / binHz));
    const size_t half = std::max<size_t>(1, static_cast<size_t>(hz * 0.04 / binHz));
    double ea = 0.0, eb = 0.0;
    for (size_t k = centre - std::min(centre - 1, half); k <= centre + half; ++k) {
        ea += a.magnitudes[k] * a.magnitudes[k];
        eb += b.magnitudes[k] * b.magnitudes[k];
    }
    return 10.0 * std::log10(ea / eb);
}

TEST_F(WholeInstrumentTest, OutputLowCutMeasuredFromTheSpectrum) {
    // The same rise (same seed) with the low cut switched off (10 Hz) and
    // on (10 + 790 x 0.1139 = 100 Hz); the synth is the same in both, so the
    // spectra's ratio is the two filters' ratio.
    auto spectrum = [](float lowCutOn) {
        Instrument instrument(5);
        instrument.start(false);
        instrument.router->setParameter(kSynth + VorlaSynth::MasterLowCut, lowCutOn);
        instrument.midi(0x90, 36, 100);
        instrument.render(static_cast<int32_t>(3.0 * kRate));
        return rux::test::magnitudeSpectrum(instrument.span(instrument.left, 1.0, 2.0), kRate);
    };
    const auto off = spectrum(0.0f);
    const auto on = spectrum(1.0f);
    // The output filters are two-pole high-passes without resonance:
    // |H| = x^2 / (1 + x^2) with x = f / corner. Both corners are fitted to
    // the measured ratio, 15 Hz to 400 Hz (below 15 Hz the window's leakage
    // hides the deepest cut).
    const double bands[] = {15.0, 20.0, 25.0, 30.0, 40.0, 50.0, 70.0, 100.0, 140.0, 200.0, 300.0, 400.0};
    std::vector<double> measured;
    for (double hz : bands) measured.push_back(ratioDb(on, off, hz));
    auto gainDb = [](double hz, double corner) {
        if (corner <= 0.0) return 0.0;
        const double x2 = (hz / corner) * (hz / corner);
        return 20.0 * std::log10(x2 / (1.0 + x2));
    };
    double bestOn = 0.0, bestOff = 0.0, bestError = 1e300;
    for (double cornerOn = 50.0; cornerOn <= 200.0; cornerOn += 0.5) {
        for (double cornerOff = 0.0; cornerOff <= 40.0; cornerOff += 0.5) {
            double error = 0.0;
            for (size_t i = 0; i < std::size(bands); ++i) {
                const double d = measured[i] - (gainDb(bands[i], cornerOn) - gainDb(bands[i], cornerOff));
                error += d * d;
            }
            if (error < bestError) bestError = error, bestOn = cornerOn, bestOff = cornerOff;
        }
    }
    std::printf("[ figure   ] low cut measured at %.1f Hz (off) and %.1f Hz (on); rms misfit %.2f dB\n", bestOff,
                bestOn, std::sqrt(bestError / std::size(bands)));
    EXPECT_NEAR(bestOn, 100.0, 5.0);
    EXPECT_NEAR(bestOff, 10.0, 3.0);
    EXPECT_LT(std::sqrt(bestError / std::size(bands)), 0.5);
}

TEST_F(WholeInstrumentTest, RiseFollowsTheHostBarsThenDropDelayAndReverbAreHeard) {
    // Host sync, 4/4 at 120 BPM, playing from song position 6 (bar 2, beat
    // 3). Note 60 asks for a 2-bar rise; on the host's grid it ends 2 ms
    // before a bar line 1 bar past a multiple of 2 bars: at beat 12, which
    // is 6 beats (3 s) in. Held from a note-on it would last 4 s.
    auto render = [](float effectMix) {
        auto instrument = std::make_unique<Instrument>(3);
        instrument->start(true);
        const double six = 6.0;
        instrument->info->setSongPosition(&six);
        instrument->router->setStreamInfo(instrument->info);
        instrument->router->setParameter(kSynth + VorlaSynth::SyncMode, 1.0f);
        instrument->router->setParameter(4, effectMix * 0.15f);  // ReverbMix
        instrument->router->setParameter(8, effectMix * 0.2f);   // DelayMix
        instrument->midi(0x90, 60, 100);
        instrument->render(static_cast<int32_t>(4.6 * kRate));
        return instrument;
    };
    const auto wet = render(1.0f);
    const auto dry = render(0.0f);
    const double end = 3.0 - 0.002;

    // The end, from the dry sound's level in 10 ms windows: the loudest
    // window, after which the Drop takes the sound down.
    size_t loudest = 0;
    double loudestDb = -1e9;
    const size_t window = static_cast<size_t>(0.01 * kRate);
    for (size_t at = 0; at + window <= dry->left.size(); at += window) {
        const double level = rux::test::rmsDb(std::span<const float>(dry->left).subspan(at, window));
        if (level > loudestDb) loudestDb = level, loudest = at;
    }
    const double measuredEnd = (static_cast<double>(loudest) + window) / kRate;
    std::printf("[ figure   ] host-synchronised rise ends at %.3f s (bar line at 3.000 s)\n", measuredEnd);
    EXPECT_NEAR(measuredEnd, end, 0.03);

    // The Drop: the dry sound falls at the default Volume Decay (0.6 s time
    // constant, -14.4 dB/s).
    const double slope = rux::test::decayRateDbPerSecond(dry->span(dry->left, end + 0.05, 1.5), kRate, 0.05, -150.0);
    std::printf("[ figure   ] drop after the synchronised rise: %.2f dB/s\n", slope);
    EXPECT_NEAR(slope, -14.4, 1.5);

    // Delay and reverb: the same rise (same seed) with and without them; what
    // they add after the end is well above the silence.
    std::vector<float> added;
    const auto wetTail = wet->span(wet->left, end + 0.05, 1.5);
    const auto dryTail = dry->span(dry->left, end + 0.05, 1.5);
    for (size_t i = 0; i < wetTail.size(); ++i) added.push_back(wetTail[i] - dryTail[i]);
    const double addedDb = rux::test::rmsDb(added) - rux::test::rmsDb(dryTail);
    std::printf("[ figure   ] delay and reverb after the rise: %+.1f dB against the dropping sound\n", addedDb);
    EXPECT_GT(addedDb, -20.0);
    EXPECT_TRUE(rux::test::allFinite(wet->left) && rux::test::allFinite(wet->right));
}

#ifdef RUX_RENDER_TOOL
// The samples of one channel of a float WAV (the render tool's output).
std::vector<float> readFloatWav(const std::string& path, int channel) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const size_t frames = std::min<size_t>(size, bytes.size() - at - 8) / 8;
            for (size_t i = 0; i < frames; ++i) {
                float v = 0.0f;
                std::memcpy(&v, bytes.data() + at + 8 + i * 8 + static_cast<size_t>(channel) * 4, 4);
                out.push_back(v);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// Share of the energy below 300 Hz, in dB.
double lowShareDb(std::span<const float> x) {
    const auto spectrum = rux::test::magnitudeSpectrum(x, kRate);
    double low = 0.0, all = 0.0;
    for (size_t k = 1; k < spectrum.binCount(); ++k) {
        const double e = spectrum.magnitudes[k] * spectrum.magnitudes[k];
        all += e;
        if (spectrum.binFrequency(k) < 300.0) low += e;
    }
    return 10.0 * std::log10(low / all);
}

TEST_F(WholeInstrumentTest, SettingsSavedByTheControllerRenderThroughTheToolAsTheControllerLoadsThem) {
    controllertest::PresetFolders folders;
    QString saved;
    {
        // A quiet (Master Volume 0.4: -9.9 dB) sound with the low cut on; its
        // Low Cut Frequency (800 Hz) and Lock Effects belong to the user's
        // set-up and are never loaded from a file.
        Instrument source(1);
        VorlaDSP* dsp = source.plugin->getDSP();
        dsp->setParameter(0, 0.4f);
        dsp->setParameter(kSynth + VorlaSynth::MasterLowCut, 1.0f);
        dsp->setParameter(kSynth + VorlaSynth::LowCutFrequency, 1.0f);
        dsp->setParameter(kSynth + VorlaSynth::LockEffects, 1.0f);
        VorlaController* controller = source.plugin->getController();
        VorlaController::SaveDialogs dialogs;
        dialogs.askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) {
            return folders.user() + "Quiet";
        };
        controller->setSaveDialogs(dialogs);
        controller->savePatch(nullptr);
        saved = folders.user() + "Quiet.bqx";
        ASSERT_TRUE(QFile::exists(saved));
    }

    // The controller's load into a fresh instance, rendered in process.
    Instrument loaded(2);
    loaded.plugin->getController()->loadItem(0, QStringLiteral("Quiet.bqx"), 0);
    EXPECT_FLOAT_EQ(loaded.router->getParameter(kSynth + VorlaSynth::LowCutFrequency), 0.1139f);
    loaded.start(true);
    loaded.midi(0x90, 60, 100);
    loaded.render(static_cast<int32_t>(2.0 * kRate));
    Instrument plain(2);
    plain.start(true);
    plain.midi(0x90, 60, 100);
    plain.render(static_cast<int32_t>(2.0 * kRate));

    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string out = folder.file("settings_render.wav");
    std::string command = "QT_QPA_PLATFORM=offscreen ";
    command.append(RUX_RENDER_TOOL).append(" --note 60 --bars 1 --tail 0 --settings '");
    command.append(saved.toStdString()).append("' -o '").append(out).append("' 2>/dev/null");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<float> tool = readFloatWav(out, 0);
    ASSERT_EQ(tool.size(), loaded.left.size());

    // The phases differ (each instance has its own seed); level and spectrum
    // must not: the tool's render matches the controller's load and not the
    // default sound, and keeps the 100 Hz cut rather than the saved 800 Hz.
    const auto toolSpan = std::span<const float>(tool).subspan(static_cast<size_t>(0.5 * kRate));
    const auto loadedSpan = loaded.span(loaded.left, 0.5, 1.5);
    std::printf("[ figure   ] tool %.1f dB, controller load %.1f dB, defaults %.1f dB; below 300 Hz %.1f / %.1f dB\n",
                rux::test::rmsDb(toolSpan), rux::test::rmsDb(loadedSpan),
                rux::test::rmsDb(plain.span(plain.left, 0.5, 1.5)), lowShareDb(toolSpan), lowShareDb(loadedSpan));
    EXPECT_NEAR(rux::test::rmsDb(toolSpan), rux::test::rmsDb(loadedSpan), 1.0);
    EXPECT_LT(rux::test::rmsDb(toolSpan), rux::test::rmsDb(plain.span(plain.left, 0.5, 1.5)) - 6.0);
    EXPECT_NEAR(lowShareDb(toolSpan), lowShareDb(loadedSpan), 3.0);
}
#endif

} // namespace
