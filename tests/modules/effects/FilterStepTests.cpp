// Filter and resonance rows moved while full-scale white noise runs: the
// output stays finite and within 12 dB of the louder of the settings it
// moves between, each held on its own over the same noise. A filter whose
// design jumps over the states of the old one rings far above both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::MultiSignal;

struct RowValue {
    int32_t row;
    float value;
};

struct StepCase {
    const char* module;  // registry name
    int32_t channels;
    float rate;
    int32_t block;
    std::vector<RowValue> settings;            // held throughout
    std::vector<std::vector<RowValue>> moves;  // the first before prepare, each next `hold` seconds on
    double hold;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c) {
    os << c.module << " at " << c.rate << " Hz, block " << c.block << ", moves";
    for (const auto& move : c.moves) {
        os << " [";
        for (const RowValue& v : move) os << " " << v.row << "=" << v.value;
        os << " ]";
    }
    return os;
}

ModuleCreateFunction createFor(const std::string& name) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (int32_t i = 0; i < count; ++i)
        if (name == roster[i].name) return roster[i].create;
    return nullptr;
}

// The peak of all channels while the moves from..to (inclusive) are made, the
// settings and moves 0..from being in force from prepare on; infinity when a
// sample is not finite.
float peakOver(const StepCase& c, size_t from, size_t to) {
    const ModuleCreateFunction create = createFor(c.module);
    if (!create) return INFINITY;
    EffectRig rig(create, c.rate, c.block);
    for (const RowValue& v : c.settings) rig.module->setParameter(v.row, v.value);
    for (size_t k = 0; k <= from; ++k)
        for (const RowValue& v : c.moves[k]) rig.module->setParameter(v.row, v.value);
    rig.prepare();
    const size_t stage = static_cast<size_t>(c.hold * c.rate) / static_cast<size_t>(c.block) * c.block;
    const size_t frames = stage * (to - from + 1);
    const MultiSignal input = rux::test::multiNoise(c.channels, frames, 1.0f, 5);
    MultiSignal output(c.channels, frames);
    float* in[8] = {};
    float* out[8] = {};
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        in[ch] = const_cast<float*>(input[static_cast<size_t>(ch)].data());
        out[ch] = output[static_cast<size_t>(ch)].data();
    }
    const uint32_t format = rux::test::channelFormatFlags(c.channels);
    for (size_t at = 0; at < frames; at += static_cast<size_t>(c.block)) {
        if (at > 0 && at % stage == 0)
            for (const RowValue& v : c.moves[from + at / stage]) rig.module->setParameter(v.row, v.value);
        uint32_t flags = format;
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.block), frames - at));
        rig.module->process({in, out, n, &flags, static_cast<int32_t>(at)});
    }
    float peak = 0.0f;
    for (const auto& ch : output.channels)
        for (float v : ch) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
    return peak;
}

// Row `row` through `values`, `hold` seconds each.
std::vector<std::vector<RowValue>> through(int32_t row, std::initializer_list<float> values) {
    std::vector<std::vector<RowValue>> moves;
    for (float v : values) moves.push_back({{row, v}});
    return moves;
}

// The rows moved together to random values, `count` times after the first.
std::vector<std::vector<RowValue>> randomMoves(std::initializer_list<int32_t> rows, int count, uint32_t seed) {
    rux::platform::Random random(seed);
    std::vector<std::vector<RowValue>> moves;
    for (int k = 0; k <= count; ++k) {
        std::vector<RowValue> move;
        for (int32_t row : rows) move.push_back({row, random.nextUnit()});
        moves.push_back(move);
    }
    return moves;
}

std::vector<StepCase> stepCases() {
    std::vector<StepCase> cases;
    // Gate: the key listened to, its high-pass from the top to the bottom.
    for (float rate : {22050.0f, 48000.0f, 192000.0f})
        cases.push_back({"Gate", 2, rate, 64, {{7, 1.0f}}, through(5, {1.0f, 0.0f, 1.0f}), 0.5});
    // Gate: the key low-pass moved in Listen.
    cases.push_back({"Gate", 2, 48000.0f, 64, {{7, 1.0f}}, through(6, {0.0f, 1.0f, 0.0f}), 0.5});
    // The equalisers' 24 dB low cut from 20 Hz to 8 kHz and back, and their
    // high cut from 20 kHz to 120 Hz and back.
    for (const char* eq : {"ParametricEQ", "SurroundParametricEQ"}) {
        const int32_t channels = std::string(eq) == "ParametricEQ" ? 2 : 5;
        for (float rate : {22050.0f, 48000.0f, 192000.0f})
            cases.push_back({eq, channels, rate, 64, {{2, 1.0f}, {1, 1.0f}}, through(0, {0.0f, 1.0f, 0.0f}), 0.5});
        cases.push_back({eq, channels, 48000.0f, 64, {{23, 1.0f}, {22, 1.0f}}, through(21, {1.0f, 0.0f, 1.0f}), 0.5});
        // The low band from a shelf to a bell while its frequency moves.
        cases.push_back({eq, channels, 44100.0f, 64, {{4, 1.0f}, {5, 1.0f}},
                         {{{6, 0.0f}, {3, 0.0f}}, {{6, 1.0f}, {3, 1.0f}}, {{6, 0.0f}, {3, 0.0f}}}, 0.3});
        // The low cut under random automation of its frequency, slope and switch.
        for (float rate : {22050.0f, 96000.0f, 192000.0f})
            cases.push_back({eq, channels, rate, 128, {}, randomMoves({0, 1, 2}, 40, 11), 0.05});
    }
    // FinalDelay: the feedback resonance at full gain moved from 100 Hz to
    // 10 kHz and back, and its gain stepped at the bottom.
    for (float rate : {48000.0f, 192000.0f})
        cases.push_back({"FinalDelay", 2, rate, 64, {{5, 1.0f}}, through(6, {0.0f, 1.0f, 0.0f}), 0.5});
    cases.push_back({"FinalDelay", 2, 192000.0f, 64, {{6, 0.0f}, {3, 0.9f}}, through(5, {0.0f, 1.0f, 0.0f}), 0.5});
    return cases;
}

class FilterSteps : public testing::TestWithParam<StepCase> {};

TEST_P(FilterSteps, StayWithinTheHeldSettings) {
    const StepCase& c = GetParam();
    float held = 0.0f;
    for (size_t k = 0; k < c.moves.size(); ++k) held = std::max(held, peakOver(c, k, k));
    ASSERT_TRUE(std::isfinite(held));
    const float moved = peakOver(c, 0, c.moves.size() - 1);
    ASSERT_TRUE(std::isfinite(moved));
    EXPECT_LE(moved, 4.0f * held) << "held " << held;  // 12 dB
}

INSTANTIATE_TEST_SUITE_P(Modules, FilterSteps, testing::ValuesIn(stepCases()));

} // namespace
