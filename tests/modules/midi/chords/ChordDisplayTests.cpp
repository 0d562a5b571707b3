// The chord display: triads of sines at 44.1 and 48 kHz give their chord
// name, silence gives no line, the audio passes bit for bit, the template
// rules of the chromagram, and the line reaches the debug output at idle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VyDebug.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordDisplay.h"
#include "platform/DebugOutput.h"

namespace {

using namespace Rux::Vy;

// Equal temperament with key 69 at 440 Hz, so key 60 gives about 261.63 Hz.
double noteHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

struct DisplayRun {
    std::vector<std::string> lines;
    int analyses = 0;
    bool identical = true;
    std::string last;
};

// The context is the vector of lines, so every printed line is kept in order.
void collectDisplayLine(const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

// Renders `seconds` of the keys as equal sines (level 0.2 each) in 512-frame
// blocks, printing the lines at idle after each block.
DisplayRun runDisplay(float rate, const std::vector<int>& keys, double seconds) {
    zpStreamInfo info;
    info.setSampleRate(&rate);
    ChordDisplay display(nullptr, &info);
    display.prepare(&info);
    DisplayRun run;
    void* previousContext = nullptr;
    // The sink set here is restored, with its context, after the run, so later output goes where
    // it went before.
    const auto previous = rux::platform::setDebugOutputSink(collectDisplayLine, &run.lines, &previousContext);
    const int frames = 512;
    std::vector<float> left(frames), right(frames), outLeft(frames), outRight(frames);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const auto total = static_cast<int64_t>(seconds * rate);
    for (int64_t at = 0; at < total; at += frames) {
        for (int i = 0; i < frames; ++i) {
            double v = 0.0;
            // Each key adds a sine of level 0.2. The right channel carries half the left, so the
            // pass-through check covers two different signals.
            for (int k : keys) v += 0.2 * std::sin(2.0 * M_PI * noteHz(k) * static_cast<double>(at + i) / rate);
            left[i] = static_cast<float>(v);
            right[i] = static_cast<float>(0.5 * v);
        }
        uint32_t flags = 0;
        display.process(ProcessBlockArgs{inputs, outputs, frames, &flags, 0});
        // This stays true only if every block's output equals its input bit for bit, on both
        // channels.
        run.identical &= std::memcmp(left.data(), outLeft.data(), sizeof(float) * frames) == 0 &&
                         std::memcmp(right.data(), outRight.data(), sizeof(float) * frames) == 0;
        // Lines are printed at idle after each block, not from inside process.
        display.idle();
    }
    rux::platform::setDebugOutputSink(previous, previousContext);
    run.analyses = display.analysisCount();
    run.last = display.lastLine();
    // Both 44.1 and 48 kHz must give a decimation of 6.
    EXPECT_EQ(display.decimation(), 6);
    return run;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ChordDisplay, TriadsGiveTheirNameAtBothRates) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        const char* ending;
    };
    const Case cases[] = {{"C major", {60, 64, 67}, " C"}, {"A minor", {57, 60, 64}, " Am"}};
    for (float rate : {44100.0f, 48000.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            const DisplayRun run = runDisplay(rate, c.keys, 1.5);
            // A 1.5-second run gives at least five analyses.
            EXPECT_GE(run.analyses, 5);  // about seven a second, after the first 2048 samples
            EXPECT_TRUE(run.identical);
            ASSERT_FALSE(run.lines.empty());
            // Every analysis prints exactly one line.
            EXPECT_EQ(static_cast<int>(run.lines.size()), run.analyses);
            EXPECT_TRUE(endsWith(run.last, c.ending)) << run.last;
            // "[Vy] " + twelve numerals + the name, printed at level 0.
            EXPECT_TRUE(endsWith(run.lines.back(), std::string(c.ending) + "\n")) << run.lines.back();
            // The stored line is twelve characters followed by the chord name.
            EXPECT_EQ(run.last.size(), 12 + std::strlen(c.ending));
        }
    }
}

TEST(ChordDisplay, SilenceGivesNoLine) {
    // With no keys the input stays at zero, so no analysis is counted and nothing is printed.
    const DisplayRun run = runDisplay(48000.0f, {}, 1.0);
    EXPECT_EQ(run.analyses, 0);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.identical);
}

TEST(ChordDisplay, ChromagramTemplates) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> bins;
        int root;
        bool minor;
    };
    const Case cases[] = {
        {"C E G, root strongest", {{0, 1.0f}, {4, 0.8f}, {7, 0.8f}}, 0, false},
        {"C E G, third strongest", {{0, 0.8f}, {4, 1.0f}, {7, 0.8f}}, 0, false},
        {"A C E, fifth strongest", {{9, 0.8f}, {0, 0.8f}, {4, 1.0f}}, 9, true},
        // Equal weights for both readings: the major templates come first.
        {"C alone", {{0, 1.0f}}, 0, false},
    };
    for (const Case& c : cases) {
        Chromagram chroma;
        // The bins are filled directly, which tests the template matching without any audio.
        for (const auto& b : c.bins) chroma.bins[b.first] = b.second;
        ChordResult result;
        EXPECT_EQ(chroma.findChord(&result), c.root) << c.what;
        EXPECT_EQ(result.root, c.root) << c.what;
        EXPECT_EQ(result.minor, c.minor) << c.what;
        // The test expects findChord with no result pointer to return (root + 3) mod 12. For
        // example, root 9 gives 0 and root 0 gives 3.
        EXPECT_EQ(chroma.findChord(nullptr), (c.root + 3) % 12) << c.what;
    }
}

} // namespace
