// The generated drum content folder: its recordings (headers, loops,
// bands, one-shots, stereo) and every Instrument and Model played at note
// 48 (level, decay, spectrum, pitch tracking, macros).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Sample.h"
#include "tests/modules/synths/drum/DrumTestSupport.h"

using namespace Rux::Vy;
using drumtest::DrumRig;

namespace {

// Joins drumKitDir() with "Noises/" and the file name, then loads it through the shared store. The
// result is null when nothing loads or when the item is not a Sample, because of the dynamic_cast.
const Sample* loadRecording(const std::string& name) {
    std::string path = drumtest::drumKitDir();
    path.append("Noises/").append(name);
    VyContentItem* item = drumtest::sharedStore().load(path.c_str(), true, false);
    auto* sample = dynamic_cast<Sample*>(item);
    if (item) item->release();  // the store keeps it cached for the test
    return sample;
}

// Takes one channel out of interleaved 16-bit data and scales it by 1/32768, so -32768 becomes
// -1.0 and 32767 becomes about 0.99997. For a stereo file, frame i of channel 1 is read from
// d[2i+1].
std::vector<float> channelOf(const Sample& s, int channel) {
    std::vector<float> x(static_cast<size_t>(s.frames));
    const auto* d = static_cast<const int16_t*>(s.data);
    for (int32_t i = 0; i < s.frames; ++i) x[static_cast<size_t>(i)] = d[i * s.channels + channel] / 32768.0f;
    return x;
}

// Runs soxi on the same file so its header can be checked by a second reader. stderr is discarded,
// so a failed run gives an empty string and the comparisons against it fail.
std::string soxi(const std::string& option, const std::string& name) {
    const std::string command = "soxi " + option + " '" + std::string(drumtest::drumKitDir()) + "Noises/" + name + "' 2>/dev/null";
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        // Output longer than the buffer arrives in several fgets calls, and each piece is
        // appended, so long lines stay whole.
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A family of numbered files with the same shape. A frame count of 0 skips the length check, and
// loop selects the seam check rather than the decay check.
struct RecordingSet {
    const char* prefix;
    int count;
    int32_t frames;
    int channels;
    bool loop;
};

// "CY" has two entries. The loop entry covers CY00 to CY04. The one-shot entry starts at 5 and
// stops before its count of 7, so it covers CY05 and CY06.
const RecordingSet kSets[] = {
    {"NoiseBand100Hz", 1, 88200, 1, true}, {"NoiseBand", 12, 88200, 2, true}, {"OP", 12, 45061, 2, false},
    {"RD", 12, 56623, 2, false},           {"CY", 5, 0, 2, true},             {"CY", 7, 0, 2, false},
};

// A single-file family keeps its bare name. Otherwise the index is padded to two digits, so "OP"
// and 3 give "OP03.wav".
std::string fileName(const RecordingSet& set, int k) {
    char name[40];
    if (set.count == 1) {
        std::snprintf(name, sizeof name, "%s.wav", set.prefix);
    } else {
        std::snprintf(name, sizeof name, "%s%02d.wav", set.prefix, k);
    }
    return name;
}

} // namespace

// Each file is checked against both the loader and soxi: 16-bit format, channel count, frame count
// and a 44100 Hz rate. Then loops are checked for their seam, one-shots for their decay, stereo
// files for independent channels, and twelve-file families for a rising spectral centroid.
TEST(DrumContent, RecordingsHaveTheirShapeLoopsAreSeamlessBandsRiseOneShotsDecay) {
    for (const RecordingSet& set : kSets) {
        // lastCentroid is reset for each family, so the ordering is compared only within one
        // family. Starting at 0 means the first file only needs a positive centroid.
        double lastCentroid = 0.0;
        const int first = set.loop ? 0 : (std::string(set.prefix) == "CY" ? 5 : 0);
        for (int k = first; k < set.count; ++k) {
            const std::string name = fileName(set, k);
            SCOPED_TRACE(name);
            const Sample* s = loadRecording(name);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->formatCode, 16);
            EXPECT_EQ(s->channels, set.channels);
            if (set.frames) {
                EXPECT_EQ(s->frames, set.frames);
            }
            EXPECT_EQ(soxi("-c", name), std::to_string(set.channels));
            EXPECT_EQ(soxi("-r", name), "44100");
            EXPECT_EQ(soxi("-b", name), "16");
            // soxi -s prints the sample count per channel, which is compared with the loader's
            // frame count.
            EXPECT_EQ(soxi("-s", name), std::to_string(s->frames));
            const std::vector<float> left = channelOf(*s, 0);
            if (set.loop) {
                // The wrap from the last frame to the first is no larger a
                // step than the file holds inside.
                const double inside = rux::test::maxSampleStep(left);
                EXPECT_LE(std::fabs(left.front() - left.back()), inside);
            } else {
                // For one-shots, the first and last tenths are compared. For example, 45061 frames
                // give two 4506-frame windows, and the tail must be more than 30 dB quieter than
                // the head.
                const size_t tenth = left.size() / 10;
                const double head = rux::test::rmsDb(std::span(left).first(tenth));
                const double tail = rux::test::rmsDb(std::span(left).last(tenth));
                EXPECT_LT(tail, head - 30.0);
            }
            if (set.channels == 2) {
                const std::vector<float> right = channelOf(*s, 1);
                // Computes the normalised correlation lr / sqrt(ll * rr). Identical channels give
                // 1, so a magnitude below 0.3 means left and right differ substantially.
                double lr = 0.0, ll = 0.0, rr = 0.0;
                for (size_t i = 0; i < left.size(); ++i) {
                    lr += static_cast<double>(left[i]) * right[i];
                    ll += static_cast<double>(left[i]) * left[i];
                    rr += static_cast<double>(right[i]) * right[i];
                }
                EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.3);
            }
            // Only NoiseBand, OP and RD have twelve files. Their centroids must rise with the file
            // index, and only the NoiseBand loops must also sit at -16 dB RMS.
            if (set.count == 12) {
                const double c = drumtest::centroid(left, 44100.0);
                EXPECT_GT(c, lastCentroid);
                lastCentroid = c;
                if (set.loop) {
                    EXPECT_NEAR(rux::test::rmsDb(left), -16.0, 1.5);  // matched loudness
                }
            }
        }
    }
}

namespace {

struct ClassLimits {
    double decaySeconds;  // below -60 dB from the peak within this time
    // The range in Hz that the spectral centroid of the rendered note must fall within.
    double minCentroid, maxCentroid;
    // Render length, set longer than decaySeconds so the -60 dB point lies inside the rendered
    // audio.
    double renderSeconds;
};

// Maps instrument indices 0 to 6 to their own limits. Any other index uses the percussion limits.
ClassLimits limitsOf(int32_t instrument) {
    switch (instrument) {
    case 0: return {1.5, 20.0, 400.0, 2.0};            // kick
    case 1: return {1.0, 150.0, 8000.0, 1.5};          // snare
    case 2: return {1.0, 400.0, 8000.0, 1.5};          // clap
    case 3: return {0.5, 5000.0, 24000.0, 1.0};        // closed hat
    case 4: return {6.0, 2000.0, 24000.0, 7.0};        // ride
    case 5: return {8.0, 2000.0, 24000.0, 9.0};        // crash
    case 6: return {2.0, 40.0, 2000.0, 2.5};           // tom
    default: return {3.0, 40.0, 16000.0, 3.5};         // percussion
    }
}

} // namespace

TEST(DrumContent, EveryModelSoundsWithinItsClass) {
    // Setting DRUM_VERBOSE prints each model's measurements, whether the checks pass or fail.
    const bool verbose = std::getenv("DRUM_VERBOSE") != nullptr;
    for (int32_t instrument = 0; instrument < kDrumInstrumentCount; ++instrument) {
        for (int32_t model = 0; model < drumModelCount(instrument); ++model) {
            SCOPED_TRACE(testing::Message() << drumInstrumentName(instrument) << "/" << drumModelName(instrument, model));
            // A new rig for each model, so no settings or tails carry over from the previous one.
            DrumRig d;
            // Through another model, so that the first model loads too.
            d.select(instrument, model == 0 ? 1 : 0);
            d.select(instrument, model);
            ASSERT_EQ(d.synth->instrument(), instrument);
            ASSERT_EQ(d.synth->model(), model);
            const ClassLimits limits = limitsOf(instrument);
            const std::vector<float> x = d.playNote(48, 100, limits.renderSeconds);
            const double peak = rux::test::peakDb(x);
            // Decay and centroid are measured at 48000 Hz, the rig's render rate, not at the 44100
            // Hz of the recordings.
            const double decay = drumtest::decayTime(x, 48000.0, 60.0);
            const double c = drumtest::centroid(x, 48000.0);
            if (verbose)
                std::printf("%-11s %-11s peak %6.1f dB  decay %5.2f s  centroid %7.0f Hz\n", drumInstrumentName(instrument),
                            drumModelName(instrument, model), peak, decay, c);
            EXPECT_TRUE(rux::test::allFinite(x));
            // The peak must lie between -24 dBFS and full scale.
            EXPECT_GE(peak, -24.0);
            EXPECT_LE(peak, 0.0);
            EXPECT_LE(decay, limits.decaySeconds);
            EXPECT_GE(c, limits.minCentroid);
            EXPECT_LE(c, limits.maxCentroid);

            // Pitched models follow the note: an octave up doubles the
            // dominant frequency.
            if (d.synth->pitchParameter() > 0) {
                d.rest();
                const auto span = [](const std::vector<float>& v) {
                    // Skips the first 960 samples (20 ms) of attack and keeps at most 14400
                    // samples (300 ms). A 0.5 s render of 24000 samples therefore uses samples 960
                    // to 15359.
                    return std::span(v).subspan(960, std::min<size_t>(v.size() - 960, 14400));
                };
                const double f48 = rux::test::dominantFrequency(span(x), 48000.0, 20.0, 5000.0);
                const std::vector<float> up = d.playNote(60, 100, 0.5);
                // The upper search bound is raised to 10 kHz so that a doubled frequency still
                // falls in range. The ratio must then be 2 within 2 percent.
                const double f60 = rux::test::dominantFrequency(span(up), 48000.0, 20.0, 10000.0);
                if (verbose) std::printf("    pitch %.1f Hz -> %.1f Hz\n", f48, f60);
                EXPECT_NEAR(f60 / f48, 2.0, 0.04);
            }

            // Every macro at 0 and at 1 changes the spectrum.
            for (int32_t m = 0; m < kDrumMacroCount; ++m) {
                SCOPED_TRACE(testing::Message() << "macro " << m << " " << d.synth->macroSlot(m).name);
                EXPECT_GT(d.synth->macroSlot(m).count, 0);
                EXPECT_GT(std::strlen(d.synth->macroSlot(m).name), 0u);
                std::vector<double> levels[2];
                for (int side = 0; side < 2; ++side) {
                    // Macro m is parameter 8 + m. Side 0 renders with the macro at 0, and side 1
                    // renders with it at 1.
                    d.synth->setParameter(8 + m, static_cast<float>(side));
                    d.rest();
                    levels[side] = drumtest::bandLevels(d.playNote(48, 100, 0.5), 48000.0);
                }
                // Bands within 50 dB of the loudest one count.
                double loudest = -400.0;
                // Finds the loudest band across both renders. The start value of -400 lies below
                // any band level.
                for (size_t b = 0; b < levels[0].size(); ++b) loudest = std::max({loudest, levels[0][b], levels[1][b]});
                double change = 0.0;
                // Takes the largest per-band dB difference among bands that are loud enough. With
                // the loudest band at -10 dB, a band at -70 dB in both renders is ignored, so
                // noise-floor changes cannot pass the check.
                for (size_t b = 0; b < levels[0].size(); ++b)
                    if (std::max(levels[0][b], levels[1][b]) > loudest - 50.0)
                        change = std::max(change, std::fabs(levels[0][b] - levels[1][b]));
                if (verbose) std::printf("    macro %d %-10s %.1f dB\n", m, d.synth->macroSlot(m).name, change);
                EXPECT_GT(change, 1.0);
                // Returns the macro to 0.5 so the next macro is measured with this one centred.
                d.synth->setParameter(8 + m, 0.5f);
            }
        }
    }
}

// drumkitgen --help tells how many hands each clap model has: as many as
// the grains its preset plays in Count mode.
TEST(DrumContent, HelpNamesAsManyClapHandsAsThePresetPlaysGrains) {
    std::string help;
    // Captures the text that the generator binary named by RUX_DRUMKITGEN prints for --help.
    if (std::FILE* p = popen(RUX_DRUMKITGEN " --help", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) help += buffer;
        pclose(p);
    }
    const char* const numbers[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    for (int32_t m = 0; m < drumModelCount(2); ++m) {
        const std::string model = drumModelName(2, m);
        SCOPED_TRACE(model);
        // The trailing space after the name stops a model name from matching a longer name that
        // begins with it.
        const size_t at = help.find("  Clap        " + model + " ");
        ASSERT_NE(at, std::string::npos);
        const std::string line = help.substr(at, help.find('\n', at) - at);
        int hands = 0;
        // The leading space anchors each number word. If no "-hand" word is found, hands stays 0
        // and the comparison below fails unless grainCount is also 0.
        for (int n = 0; n < 10; ++n)
            if (line.find(std::string(" ") + numbers[n] + "-hand") != std::string::npos) hands = n + 1;
        DrumRig d;
        d.select(2, m);
        ASSERT_TRUE(d.synth->layerSwitch(kDrumNoise1));
        EXPECT_EQ(d.synth->voiceSettings().noise[0].grainMode, 0);  // Count
        EXPECT_EQ(hands, d.synth->voiceSettings().noise[0].grainCount) << line;
    }
}
