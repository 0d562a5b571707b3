// Feedback at its top: every effect module with a feedback, regeneration or
// resonance row (found by the row's key) is run from its defaults with that
// row at 1, at 48 and 192 kHz, on full-scale noise and on a full-scale
// 440 Hz sine, for 3 s, while each other row (a seeded share of a large
// module's) moves to 0 and to 1, at three moments between one and two
// seconds in, so that the move meets the module's own oscillators at several
// phases. The render must stay finite and within 12 dB of the louder of the
// two settings held from prepare on the same input (a render that stays
// below full scale counts as within), and each held setting must settle
// (its last second within 12 dB of the seconds before).
//
// No module is excused from the rule at present.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/modules/effects/roster/Roster.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::signalPeak;
using rux::test::StereoSignal;

constexpr int32_t kBlock = 64;
constexpr double kSeconds = 3.0;
constexpr size_t kMaxRows = 6;
constexpr size_t kOffsets = 3;

std::string lower(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A row that feeds the signal back or sets a resonance, rather than the
// time, frequency or damping of such a path ("FeedbackDelay", "FdbkResoFreq",
// "FdbkFilterFreq").
bool isFeedbackRow(const ParameterInfo* info) {
    if (!info) return false;
    const std::string key = lower(info->key ? info->key : info->displayName);
    auto has = [&](const char* word) { return key.find(word) != std::string::npos; };
    if (has("delay") || has("freq") || has("damp")) return false;
    return has("feedback") || has("fdbk") || has("fbk") || has("reso") || has("regen");
}

struct FeedbackRow {
    int32_t module;  // roster index
    int32_t row;
    std::string name;
};

void PrintTo(const FeedbackRow& row, std::ostream* os) { *os << row.name; }

std::vector<FeedbackRow> feedbackRows() {
    std::vector<FeedbackRow> rows;
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (int32_t m = 0; m < count; ++m) {
        EffectRig rig(roster[m].create, 48000.0f, kBlock, 120.0, rux::test::rosterParent());
        const int32_t n = rig.module->getNumParameters(false);
        for (int32_t r = 0; r < n; ++r) {
            const ParameterInfo* info = rig.module->getParameterInfo(r);
            if (isFeedbackRow(info))
                rows.push_back({m, r, std::string(roster[m].name) + "_" + (info->key ? info->key : std::to_string(r))});
        }
    }
    return rows;
}

// One instance of a module at one rate, prepared afresh with a whole
// setting before each render; the chances of the modules that draw them run
// alike in every render.
class Renderer {
public:
    Renderer(const EffectModuleRosterEntry& entry, float rate)
        : rig_(entry.create, rate, kBlock, 120.0, rux::test::rosterParent()) {}

    zpDSP& module() { return *rig_.module; }

    // The peak of the setting held from prepare; a held setting must settle,
    // its last second within 12 dB of the loudest of the seconds before (else
    // infinity; slow beats may leave a quiet second between loud ones).
    float held(const std::vector<float>& setting, const StereoSignal& in) {
        prepare(setting);
        const StereoSignal out = rig_.render(in);
        const auto second = static_cast<size_t>(rig_.sampleRate);
        const float before = signalPeak(out, 0, out.size() - second);
        const float last = signalPeak(out, out.size() - second);
        return last <= std::max(4.0f * before, 1.0f) ? signalPeak(out) : INFINITY;
    }

    // The setting, then row set to value from frame at on.
    float moved(const std::vector<float>& setting, int32_t row, float value, size_t at, const StereoSignal& in) {
        prepare(setting);
        return signalPeak(rig_.render(in, 0, nullptr, [&](size_t position) {
            if (position == at) rig_.module->setParameter(row, value);
        }));
    }

private:
    void prepare(const std::vector<float>& setting) {
        if (auto* effect = dynamic_cast<EffectModule*>(rig_.module.get())) effect->seedRandom(1);
        for (size_t r = 0; r < setting.size(); ++r) rig_.module->setParameter(static_cast<int32_t>(r), setting[r]);
        rig_.prepare();
    }

    EffectRig rig_;
};

// The rows moved while the feedback row is at its top: every other row of a
// small module, a seeded share of kMaxRows of a large one's.
std::vector<int32_t> movedRows(const FeedbackRow& c, int32_t rows) {
    std::vector<int32_t> others;
    for (int32_t r = 0; r < rows; ++r)
        if (r != c.row) others.push_back(r);
    rux::platform::Random random(static_cast<uint32_t>(1000 * c.module + c.row + 1) * 2654435761u);
    for (size_t i = others.size(); i > 1; --i) std::swap(others[i - 1], others[static_cast<size_t>(random.next()) % i]);
    others.resize(std::min(others.size(), kMaxRows));
    std::sort(others.begin(), others.end());
    return others;
}

// The frame of a move: one second in, plus the offset's share of a second
// (multiples of the golden ratio, wrapped), which spreads the moves over the
// phases of oscillators of any rate.
size_t moveFrame(float rate, size_t offset) {
    const double share = 1.0 + std::fmod(0.6180339887 * static_cast<double>(offset), 1.0);
    return static_cast<size_t>(share * rate) / kBlock * kBlock;
}

class FeedbackAtItsTop : public testing::TestWithParam<FeedbackRow> {};

TEST_P(FeedbackAtItsTop, StaysWithinTheHeldSettingsWhileEachOtherRowMoves) {
    const FeedbackRow& c = GetParam();
    int32_t count = 0;
    const EffectModuleRosterEntry& entry = effectModuleRoster(&count)[c.module];
    float loudestHeld = 0.0f, loudestMoved = 0.0f, worstRise = 0.0f;
    for (float rate : {48000.0f, 192000.0f}) {
        const auto frames = static_cast<size_t>(kSeconds * rate);
        Renderer renderer(entry, rate);
        const int32_t rows = renderer.module().getNumParameters(false);
        // From the defaults with the row at its top.
        std::vector<float> start(static_cast<size_t>(rows));
        for (int32_t r = 0; r < rows; ++r) start[static_cast<size_t>(r)] = renderer.module().getParameter(r);
        start[static_cast<size_t>(c.row)] = 1.0f;
        for (bool sine : {false, true}) {
            const StereoSignal in = sine ? rux::test::sineSignal(frames, rate, 440.0, 1.0f, 0.5)
                                         : rux::test::noiseSignal(frames, 1.0f, 3);
            const float heldStart = renderer.held(start, in);
            ASSERT_TRUE(std::isfinite(heldStart))
                << c.name << " at " << rate << " Hz on " << (sine ? "a sine" : "noise") << ": held, it does not settle";
            for (int32_t row : movedRows(c, rows)) {
                for (float value : {0.0f, 1.0f}) {
                    if (value == start[static_cast<size_t>(row)]) continue;
                    std::vector<float> end = start;
                    end[static_cast<size_t>(row)] = value;
                    const float heldEnd = renderer.held(end, in);
                    EXPECT_TRUE(std::isfinite(heldEnd)) << c.name << " at " << rate << " Hz on "
                                                        << (sine ? "a sine" : "noise") << ", row " << row << " at "
                                                        << value << ": held, it does not settle";
                    const float loudest = std::max(heldStart, heldEnd);
                    loudestHeld = std::max(loudestHeld, loudest);
                    for (size_t k = 0; k < kOffsets; ++k) {
                        const size_t at = moveFrame(rate, k);
                        const float peak = renderer.moved(start, row, value, at, in);
                        loudestMoved = std::max(loudestMoved, peak);
                        if (loudest > 0.0f) worstRise = std::max(worstRise, peak / loudest);
                        EXPECT_LE(peak, std::max(4.0f * loudest, 1.0f))
                            << c.name << " at " << rate << " Hz on " << (sine ? "a sine" : "noise") << ", row " << row
                            << " from " << start[static_cast<size_t>(row)] << " to " << value << " at frame " << at
                            << ": peak " << peak << " (" << 20.0f * std::log10(peak) << " dBFS), loudest held "
                            << loudest;
                    }
                }
            }
        }
    }
    std::printf("[ figures  ] %s: loudest held %.3g, loudest moved %.3g, a move at most %+.1f dB above its settings\n",
                c.name.c_str(), static_cast<double>(loudestHeld), static_cast<double>(loudestMoved),
                20.0 * std::log10(static_cast<double>(worstRise)));
}

INSTANTIATE_TEST_SUITE_P(EffectRoster, FeedbackAtItsTop, testing::ValuesIn(feedbackRows()),
                         [](const testing::TestParamInfo<FeedbackRow>& info) { return info.param.name; });

} // namespace
