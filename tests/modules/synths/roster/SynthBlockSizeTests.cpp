// Block size for synths by level and spectrum: every synth of the roster
// plays a chord reaching high keys (where a fast oscillator steps furthest
// per sample) at host blocks of 1, 2, 7, 64, 512 and 4096 frames, at 44.1,
// 48, 96 and 192 kHz, and at every size
//   - its peaks lie within 1 dB of each other,
//   - its RMS (offset removed) lies within 1 dB of block 64's,
//   - its share of energy above 20 kHz lies within 3 dB of block 64's,
//     unless both stay below -60 dB of the whole.
// A short call that drops or repeats part of its output (a resampler that
// starts again at every call, a flag that calls the output silent) loses
// level and throws images of the notes far above them: 30 to 45 dB more of
// the energy above 20 kHz. Synths that take their control values once per
// block differ by a few tenths of a dB there, no more; the 3 dB leaves room
// for that. Below a millionth of the whole, what lies above 20 kHz is far
// beneath the images the synths' own interpolation leaves (the organ's
// -45 dB at 96 kHz) and is not compared.
//
// Held to the rule otherwise, and why:
//   - VocalSynth: alone it is silent at every size (it filters the parts
//     nested under it); not compared.
//   - Harmonizer: its RMS and spectrum are compared, not its peak (see the
//     test).
//   - VocalCords and PhysicalModel: their voices draw noise from one shared
//     generator in turn, block by block, so each size deals the same noise
//     out differently. VocalCords plays with its jitter, breath and buzz at
//     0; PhysicalModel, whose strings ring on with the noise they drew, is
//     measured over four seeds together (see steadySound and figuresAt).
// A measurement of the sound, made in the release build; the sanitizer
// builds run the roster's sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "modules/synths/SynthModuleTypes.h"
#include "modules/synths/vocal/VocalCords.h"
#include "tests/modules/synths/roster/RosterSetups.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/Sanitizers.h"

using namespace Rux::Vy;

namespace {

constexpr int32_t kHostBlocks[] = {1, 2, 7, 64, 512, 4096};
constexpr size_t kReference = 3;  // block 64
static_assert(kHostBlocks[kReference] == 64);
constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f};
constexpr double kNoteHeld = 0.3;      // seconds
constexpr double kRenderLength = 0.4;  // seconds
constexpr double kLevelToleranceDb = 1.0;
// The share of the energy above 20 kHz may differ by this much from block
// 64's, unless both stay below the floor (a millionth of the whole).
constexpr double kUltrasonicToleranceDb = 3.0;
constexpr double kUltrasonicFloorDb = -60.0;

struct ChordNote {
    double at;  // seconds
    int key;
    int velocity;
};
// Off the block grid of every size but 1 and 2 (in frames at every rate);
// key 60 has one of the scratcher's built-in scratches, and the last key is
// high enough that a modulator at a large ratio steps more than a whole
// cycle per sample.
constexpr ChordNote kChord[] = {{0.0, 60, 90}, {0.00115, 48, 80}, {0.00203, 72, 100}, {0.00273, 108, 127}};

// The synths whose voices draw noise from one shared generator in turn get
// the same noise dealt out differently at each block size: their noise is
// kept from dominating the sound. The vocal cords' pitch jitter, breath and
// buzz go to 0; the plucked string is struck with a short burst rather
// than the roster's sine, which none of the chord's strings would take up,
// leaving them to ring with the excitation's noise alone.
void steadySound(const char* name, zpDSP& module) {
    if (std::strcmp(name, "VocalCords") == 0)
        for (int32_t row : {3, 11, 12}) module.setParameter(row, 0.0f);
    if (std::strcmp(name, "PhysicalModel") == 0) {
        static const bool added = [] {
            modeltest::addSample(rostersetup::rosterStore(),
                                 {.name = "roster-pluck", .frames = 960, .channels = 2, .value = [](int32_t f, int32_t) {
                                      const uint32_t hash = static_cast<uint32_t>(f) * 2654435761u;
                                      const float v = static_cast<float>(hash >> 8) / 16777216.0f - 0.5f;
                                      return v * std::exp(-static_cast<float>(f) / 120.0f);
                                  }});
            return true;
        }();
        (void)added;
        ASSERT_TRUE(modeltest::setText(module, 3, "roster-pluck"));
    }
}

// The signal less its offset (a one-pole high-pass at 10 Hz): a string loop
// keeps as much DC as its excitation's noise happened to sum to.
std::vector<float> withoutDc(const std::vector<float>& x, float rate) {
    const double a = std::exp(-2.0 * 3.14159265358979323846 * 10.0 / rate);
    std::vector<float> y(x.size());
    double previous = 0.0, out = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        out = a * (out + x[i] - previous);
        previous = x[i];
        y[i] = static_cast<float>(out);
    }
    return y;
}

double decibels(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

// What one render or several (of the same synth, rate and block size, with
// different seeds) add up to.
struct Sums {
    double peak = 0.0;      // the largest |sample| of either channel
    double energy = 0.0;    // of both channels, less their offset
    double frames = 0.0;
    double spectral = 0.0;  // the same in the spectra, and above 20 kHz
    double high = 0.0;
};

void addRender(Sums& sums, const char* name, float rate, int32_t block, uint32_t seed) {
    const synthrig::ModuleSetup setup = rostersetup::setupOf(name);
    synthrig::InstrumentRig rig(rate, block);
    if (setup.beforeAdd) setup.beforeAdd(rig);
    zpDSP* module = rig.add(name);
    if (!module) {
        ADD_FAILURE() << "no module";
        return;
    }
    rig.prepare();
    if (setup.afterParameters) setup.afterParameters(rig, *module);
    rostersetup::seedAlike(module, seed);
    // The harmonizer replays its audio input, which the rig's part does not
    // route to it: its own test tone (250 Hz) stands in.
    if (std::strcmp(name, "Harmonizer") == 0) module->setParameter(5, 0.25f);
    steadySound(name, *module);
    const auto frames = [rate](double seconds) { return static_cast<int64_t>(std::lround(seconds * rate)); };
    for (const ChordNote& n : kChord) {
        rig.noteOn(frames(n.at), n.key, n.velocity);
        rig.noteOff(frames(n.at + kNoteHeld), n.key);
    }
    rig.render(frames(kRenderLength));
    for (const auto* channel : {&rig.left(), &rig.right()}) {
        for (float v : *channel)
            sums.peak = std::isfinite(v) ? std::max(sums.peak, static_cast<double>(std::fabs(v))) : INFINITY;
        if (!std::isfinite(sums.peak)) return;
        const std::vector<float> x = withoutDc(*channel, rate);
        for (float v : x) sums.energy += static_cast<double>(v) * v;
        sums.frames += static_cast<double>(x.size());
        const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, rate);
        for (size_t k = 0; k < s.binCount(); ++k) {
            const double e = s.magnitudes[k] * s.magnitudes[k];
            sums.spectral += e;
            if (s.binFrequency(k) > 20000.0) sums.high += e;
        }
    }
}

struct Figures {
    double peak = 0.0;        // the largest of either channel
    double rms = 0.0;         // of both channels, less their offset
    double ultrasonic = 0.0;  // the energy above 20 kHz against the whole, dB
};

// The plucked string rings on with the noise its excitation drew: one draw
// of the noise sets its level to within about +-0.6 dB. Its figures are
// those of four seeds together, which leaves the block size alone to differ.
Figures figuresAt(const char* name, float rate, int32_t block) {
    const bool noiseRings = std::strcmp(name, "PhysicalModel") == 0;
    Sums sums;
    for (uint32_t seed = 7; seed < (noiseRings ? 11u : 8u); ++seed) addRender(sums, name, rate, block, seed);
    Figures f;
    f.peak = sums.peak;
    f.rms = sums.frames > 0.0 ? std::sqrt(sums.energy / sums.frames) : 0.0;
    f.ultrasonic = sums.spectral > 0.0 ? decibels(sums.high / sums.spectral) : -300.0;
    return f;
}

double db(double a, double b) { return 20.0 * std::log10(a / b); }

using Case = std::tuple<int32_t, float>;  // roster index, rate

class SynthBlockSize : public testing::TestWithParam<Case> {};

TEST_P(SynthBlockSize, LevelAndSpectrumAlikeAtEveryBlockSize) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    const auto [index, rate] = GetParam();
    int32_t count = 0;
    const char* name = synthModuleRoster(&count)[index].name;
    Figures figures[std::size(kHostBlocks)];
    for (size_t k = 0; k < std::size(kHostBlocks); ++k) figures[k] = figuresAt(name, rate, kHostBlocks[k]);
    const Figures& reference = figures[kReference];
    std::printf("[ figure   ] %s at %.0f Hz, blocks", name, rate);
    for (size_t k = 0; k < std::size(kHostBlocks); ++k)
        std::printf(" %d: %.4f/%.4f/%.1f", kHostBlocks[k], figures[k].peak, figures[k].rms, figures[k].ultrasonic);
    std::printf(" (peak/RMS/above 20 kHz dB)\n");
    // The vocal synth filters the parts nested under it, and alone it is
    // silent at every size.
    if (std::strcmp(name, "VocalSynth") == 0 && reference.peak == 0.0) GTEST_SKIP() << "silent alone";
    for (size_t k = 0; k < std::size(kHostBlocks); ++k) {
        ASSERT_TRUE(std::isfinite(figures[k].peak)) << "block " << kHostBlocks[k];
        ASSERT_GT(figures[k].rms, 0.0) << "block " << kHostBlocks[k];
    }
    // The harmonizer's voices each keep their sound at every size, but how
    // they line up with each other, and so where the chord peaks (within
    // about +-1.2 dB, moved by the notes' timing as much as by the block
    // size), follows the grains they started before the first measured
    // period took effect, which it takes once per block: its peak is not
    // compared.
    if (std::strcmp(name, "Harmonizer") != 0) {
        const auto [low, high] = std::minmax_element(std::begin(figures), std::end(figures),
                                                     [](const Figures& a, const Figures& b) { return a.peak < b.peak; });
        EXPECT_LE(db(high->peak, low->peak), kLevelToleranceDb)
            << "peak " << high->peak << " at block " << kHostBlocks[high - figures] << ", " << low->peak
            << " at block " << kHostBlocks[low - figures];
    }
    for (size_t k = 0; k < std::size(kHostBlocks); ++k) {
        const Figures& f = figures[k];
        SCOPED_TRACE(testing::Message() << "block " << kHostBlocks[k]);
        EXPECT_LE(std::fabs(db(f.rms, reference.rms)), kLevelToleranceDb)
            << "RMS " << f.rms << " against " << reference.rms;
        if (std::max(f.ultrasonic, reference.ultrasonic) > kUltrasonicFloorDb) {
            EXPECT_LE(std::fabs(f.ultrasonic - reference.ultrasonic), kUltrasonicToleranceDb)
                << "above 20 kHz: " << f.ultrasonic << " dB against " << reference.ultrasonic << " dB";
        }
    }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    int32_t count = 0;
    return std::string(synthModuleRoster(&count)[std::get<0>(info.param)].name) + "_" +
           std::to_string(static_cast<int>(std::get<1>(info.param)));
}

int32_t rosterSize() {
    int32_t count = 0;
    synthModuleRoster(&count);
    return count;
}

INSTANTIATE_TEST_SUITE_P(Roster, SynthBlockSize,
                         testing::Combine(testing::Range(0, rosterSize()), testing::ValuesIn(kRates)), caseName);

} // namespace
