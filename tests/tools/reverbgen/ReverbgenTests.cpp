// The generated reverb content: the spring responses' shape, the
// reflection patterns' fixed lines, spans, signs and gain ranges, and the
// rotary series as a WAV file that sox accepts and our reader loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "tools/reverbgen/ReverbDesigns.h"

namespace {

using reverbgen::Pattern;

const double kHeadA[4] = {-0.0526733, -0.0997314, -0.111847, -0.0559692};
const double kHeadB[4] = {-0.0375366, -0.0834656, -0.113251, -0.0956726};

double sum(const std::vector<float>& h, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += h[i];
    return s;
}

double peakMagnitude(const std::vector<float>& h, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = from; i < to; ++i) m = std::max(m, static_cast<double>(std::fabs(h[i])));
    return m;
}

// Mean distance between neighbouring sign changes in a stretch.
double halfPeriod(const std::vector<float>& h, size_t from, size_t to) {
    std::vector<size_t> changes;
    for (size_t i = from + 1; i < to; ++i)
        if ((h[i - 1] < 0.0f) != (h[i] < 0.0f)) changes.push_back(i);
    if (changes.size() < 2) return 0.0;
    return static_cast<double>(changes.back() - changes.front()) / static_cast<double>(changes.size() - 1);
}

TEST(ReverbgenSpring, ResponsesFollowTheSpringShape) {
    struct Case {
        bool tableB;
        size_t taps;
        double total;
        size_t energyTaps, loudest;
        size_t burstFrom, burstTo;
        const double* head;
    };
    for (const Case c : {Case{false, 244, 0.1265, 30, 16, 80, 97, kHeadA}, Case{true, 266, 0.1309, 33, 18, 87, 104, kHeadB}}) {
        SCOPED_TRACE(c.tableB ? "B" : "A");
        const std::vector<float> h = reverbgen::springResponse(c.tableB);
        ASSERT_EQ(h.size(), c.taps);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(h[static_cast<size_t>(i)], static_cast<float>(c.head[i]));
        EXPECT_NEAR(sum(h, 0, h.size()), c.total, 0.005);
        // 90 % of the energy in the first taps, the largest magnitude at its tap.
        double energy = 0.0, early = 0.0;
        for (size_t i = 0; i < h.size(); ++i) {
            energy += static_cast<double>(h[i]) * h[i];
            if (i < c.energyTaps) early += static_cast<double>(h[i]) * h[i];
        }
        EXPECT_GE(early / energy, 0.9);
        const auto loudest = static_cast<size_t>(
            std::max_element(h.begin(), h.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - h.begin());
        EXPECT_EQ(loudest, c.loudest);
        // A quiet stretch, a second burst of about 0.1, a tail whose half
        // periods shorten to 1 or 2 taps, ending near 0.002.
        const double stretch = c.tableB ? 1.09 : 1.0;
        EXPECT_LT(peakMagnitude(h, static_cast<size_t>(60 * stretch), static_cast<size_t>(78 * stretch)), 0.05);
        EXPECT_NEAR(peakMagnitude(h, c.burstFrom, c.burstTo), 0.1, 0.02);
        EXPECT_GT(halfPeriod(h, 100, 140), halfPeriod(h, h.size() - 40, h.size()));
        EXPECT_LT(halfPeriod(h, h.size() - 40, h.size()), 2.0);
        EXPECT_LT(peakMagnitude(h, h.size() - 8, h.size()), 0.005);
        EXPECT_GT(peakMagnitude(h, h.size() - 8, h.size()), 0.0005);
    }
    // B is A stretched by about 1.09: B at tap n matches A at n / 1.09.
    const std::vector<float> a = reverbgen::springResponse(false);
    const std::vector<float> b = reverbgen::springResponse(true);
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (size_t n = 32; n < 260; ++n) {
        const double x = static_cast<double>(n) / 1.09;
        const auto i = static_cast<size_t>(x);
        if (i + 1 >= a.size()) break;
        const double av = a[i] + (x - static_cast<double>(i)) * (a[i + 1] - a[i]);
        dot += av * b[n];
        na += av * av;
        nb += static_cast<double>(b[n]) * b[n];
    }
    EXPECT_GT(dot / std::sqrt(na * nb), 0.8);
}

TEST(ReverbgenPatterns, FixedLinesSpansSignsAndGains) {
    const std::vector<Pattern> patterns = reverbgen::surroundPatterns();
    ASSERT_EQ(patterns.size(), 15u);
    // Booth as tabulated (two samples of it) and the fixed L lines.
    EXPECT_DOUBLE_EQ(patterns[0].lines[0].times[0], 8.271);
    EXPECT_DOUBLE_EQ(patterns[0].lines[4].gains[1], 0.9964);
    EXPECT_DOUBLE_EQ(patterns[10].lines[0].times[7], 56.708);
    EXPECT_DOUBLE_EQ(patterns[10].lines[0].gains[5], -0.1524);
    EXPECT_DOUBLE_EQ(patterns[12].lines[0].times[7], 109.667);
    EXPECT_DOUBLE_EQ(patterns[12].lines[0].gains[7], -0.3037);
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        double first = 1e9, last = 0.0;
        for (const auto& line : p.lines) {
            std::set<double> times(line.times, line.times + 8);
            EXPECT_EQ(times.size(), 8u);
            bool positive = false, negative = false;
            for (int k = 0; k < 8; ++k) {
                first = std::min(first, line.times[k]);
                last = std::max(last, line.times[k]);
                positive = positive || line.gains[k] > 0.0;
                negative = negative || line.gains[k] < 0.0;
                EXPECT_GE(std::fabs(line.gains[k]), 0.15);
                EXPECT_LE(std::fabs(line.gains[k]), 1.0);
            }
            EXPECT_TRUE(positive && negative);
        }
        EXPECT_DOUBLE_EQ(first, p.spanFirst);
        EXPECT_DOUBLE_EQ(last, p.spanLast);
    }
    // The table stores the gain before line weight and level.
    const std::string source = reverbgen::tablesSource("Rux::Vy");
    char booth[32];
    std::snprintf(booth, sizeof booth, "%.9g", 0.9393 / (5.76 * 1.26));
    EXPECT_NE(source.find(booth), std::string::npos);
}

class FolderHandler : public Rux::Vy::DefaultVyPathHandler {
public:
    explicit FolderHandler(std::string folder) : folder_(std::move(folder)) {}
    Rux::Vy::VyFile* open(const char* path) override { return DefaultVyPathHandler::open((folder_ + "/" + path).c_str()); }

private:
    std::string folder_;
};

TEST(ReverbgenRotary, BuiltSeriesPassesSoxAndLoopsOneResponse) {
    const std::string folder = RUX_REVERB_CONTENT_DIR;
    const std::string path = folder + "/tonewheels/leslie760.wav";
    if (std::system("command -v soxi > /dev/null 2>&1") == 0) {
        const std::string command = "soxi -c '" + path + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    Rux::Vy::content store(new FolderHandler(folder));
    Rux::Vy::VyContentItem* item = store.load("tonewheels/leslie760.wav", true, false);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->kind, 1);
    const auto* sample = static_cast<const Rux::Vy::Sample*>(item);
    EXPECT_EQ(sample->channels, 1);
    EXPECT_FLOAT_EQ(sample->sampleRate, 44100.0f);
    EXPECT_EQ(sample->loopLength, 512);
    EXPECT_EQ(sample->frames, 512 * 30);
    item->release();
}

TEST(ReverbgenRotary, SeriesTurnsTheHornAroundASteadyDrum) {
    const reverbgen::RotarySeries s = reverbgen::rotarySeries(512, 30);
    ASSERT_EQ(s.samples.size(), 512u * 30u);
    // The horn's peak moves with the angle (earliest at 3/4 of a turn) and is
    // loudest facing front (angle 0); the drum's part late in the response
    // is the same in every response.
    auto peakAt = [&](int i) {
        const float* r = s.samples.data() + static_cast<size_t>(i) * 512;
        return std::max_element(r, r + 80) - r;
    };
    EXPECT_LT(peakAt(22), peakAt(0));
    EXPECT_LT(peakAt(0), peakAt(7));
    const float* front = s.samples.data();
    const float* back = s.samples.data() + 15 * 512;
    EXPECT_GT(*std::max_element(front, front + 80), 2.0f * *std::max_element(back, back + 80));
    for (size_t n = 200; n < 512; ++n) EXPECT_FLOAT_EQ(s.samples[n], s.samples[15 * 512 + n]);
}

} // namespace
