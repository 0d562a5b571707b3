// Every public row of every registered effect module, moved while seeded
// noise runs to a fifth in from each end and to each end, and then held for
// a settling time, renders as the same value set before prepare: the RMS
// over a window after the settling time is within 1 dB of the held render's
// over the same input frames, at blocks 1, 7 and 64 and at 48 and 192 kHz.
// A move that one path of the module misses (a glide that never reaches its
// target at short blocks, a filter of a path not in use that keeps its old
// design) shows here as a level that stays away from the held one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "framework/zpParameterType.h"
#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/modules/effects/roster/Roster.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::rosterParent;
using rux::test::StereoSignal;

constexpr float kDefaultSettleSeconds = 0.25f;
constexpr float kPreRollSeconds = 0.05f;
constexpr float kWindowSeconds = 0.1f;
constexpr float kIdleSeconds = 0.01f;
constexpr double kToleranceDb = 1.0;
constexpr double kNearDb = 6.0;
// Both renders this far below full scale count as alike (the input's RMS is
// about -14 dBFS).
constexpr double kQuietDb = -50.0;

// The modules whose rows take longer than the default to settle.
struct SettleTime {
    const char* module;
    float seconds;
};
const SettleTime kSettleTimes[] = {
    // A release of 0.3 s at the defaults.
    {"Compressor", 1.0f},
    // Grains keep the rate and length they started with, up to 0.8 s.
    {"GrainCloud", 1.2f},
    // The next trigger is armed at the last one (0.5 s apart at the
    // defaults); a ducking cycle keeps its attack and hold.
    {"Pumper", 1.0f},
    // A negative Env Depth closes the filter to a few hertz on noise.
    {"VintageFilter", 0.6f},
};

// The rows whose output is not a function of their value alone, compared
// by a weaker measure.
enum class Measure {
    Near,    // within 6 dB
    Finite,  // finite samples only
};
struct RowRule {
    const char* module;
    int32_t row;  // -1: every row
    Measure measure;
    const char* reason;
    float value = -1.0f;  // -1: every value
};
const RowRule kRowRules[] = {
    {"AudioRecorder", 1, Measure::Finite, "plays back what it recorded: set before prepare it has recorded nothing"},
    {"Stutter", 7, Measure::Finite, "Freeze repeats the audio held at the move: set before prepare it holds silence"},
    {"Pumper", 8, Measure::Finite, "Manual Trigger is a momentary button, not a setting"},
    {"SurroundPan", 9, Measure::Near, "the automatic rotation starts where Auto is switched on"},
    {"RotarySpeaker", 0, Measure::Near, "the rotors speed up and slow down over seconds: their angle depends on when"},
    {"RotarySpeaker", 2, Measure::Near, "as Speed, while the fast speed is in use"},
    {"BeatCutter", 5, Measure::Near, "the gates are drawn at each slice: a live move draws at another point of the sequence"},
    {"BeatCutter", 6, Measure::Near, "as Gate Probability"},
    {"AutoTune", -1, Measure::Near,
     "on noise the detector finds no steady pitch: the shifter follows the periods found so far"},
    {"Slicer", 1, Measure::Finite,
     "the first step after prepare plays no wet signal, and at 1/2 a step lasts a quarter note, longer than the "
     "window: set before prepare it is silent there",
     1.0f},
    {"Gate", 1, Measure::Finite,
     "Attack at its top is a time constant of 1 s: set before prepare the gate is still opening in the window", 1.0f},
    {"Ensemble", 1, Measure::Near,
     "Depth glides once per 64 samples with a time constant of 0.2 s at every rate; at 0 the three taps meet at "
     "one sample and add in phase with the feedback, so even hundredths of a millisecond left of the default 6 ms "
     "keep the sum apart: moved live it comes within 1 dB of the held level 0.65 s after the move at 48 kHz, 1.05 s "
     "at 192 kHz (-13.4 dB against -9.4 dB in the window)",
     0.0f},
    {"PitchShifter", 0, Measure::Near,
     "at -48 semitones the heads read at a sixteenth of the speed, so a window plays a few milliseconds of the input "
     "and its level depends on where the splices fall (-18.0 to -12.0 dB over 0.1 s windows held at 48 kHz); the "
     "move's change of direction restarts both heads 0.05 s later than prepare does, so they splice other stretches "
     "of the input: over 0.3 to 6 s the two agree within 0.1 dB (-15.3 dB against -12.5 dB in the window)",
     0.0f},
    {"GrainCloud", 1, Measure::Near,
     "the grain clock counts in periods: moved at half a 10 Hz period, the first 1 Hz grain starts 0.5 s later; "
     "grains last two periods and the level is steady only where two overlap, 1.5 s after the move against 1 s "
     "after prepare held (-15.1 dB against -13.5 dB in the window); from 1.5 s the two agree within 0.01 dB",
     0.0f},
    {"GrainCloud", 4, Measure::Near,
     "Random draws each grain's direction: moved live the draws before the move leave the sequence at another "
     "point, and coinciding forward grains add in phase where reverse ones do not (-18.1 to -13.0 dB over 0.1 s "
     "windows held at 48 kHz); over 0.3 to 20 s the two agree within 0.1 dB (-15.7 dB against -14.3 dB in the "
     "window)",
     1.0f},
    {"AmpSimulator", 3, Measure::Near,
     "Edge glides with a time constant of 0.31 s at every rate, from 0.1 at prepare as from the move, and at its "
     "top pushes the first stage against its limit: the output falls from -26 dB to about -50 dB over 2 s after "
     "either, so held is 0.05 s further on (-33.1 dB against -34.4 dB in the window); within 1 dB 0.65 s after the "
     "move, 0.1 dB after 1.5 s",
     1.0f},
};

const RowRule* rowRule(const std::string& module, int32_t row, float value) {
    for (const RowRule& r : kRowRules)
        if (module == r.module && (r.row < 0 || r.row == row) && (r.value < 0.0f || r.value == value)) return &r;
    return nullptr;
}

float settleSeconds(const std::string& module) {
    for (const SettleTime& s : kSettleTimes)
        if (module == s.module) return s.seconds;
    return kDefaultSettleSeconds;
}

// A row whose step differs for the two values (continuous rows always do).
bool sameStep(const ParameterInfo& info, float a, float b) {
    if (!info.type || info.type->getNumSteps() <= 0) return a == b;
    return info.type->toStepIndex(a) == info.type->toStepIndex(b);
}

// Values away from the row's default: a fifth in from each end, or the
// middle where the default lies near one of them (for a stepped row the
// end instead where the fifth falls on the default's step), and both ends,
// where faults sit.
std::vector<float> valuesAwayFromDefault(const ParameterInfo& info) {
    const float d = info.defaultValue;
    std::vector<float> values;
    for (float c : {0.2f, 0.8f}) {
        float v = c;
        if (info.type && info.type->getNumSteps() > 0) {
            if (sameStep(info, v, d)) v = c < 0.5f ? 0.0f : 1.0f;
        } else if (std::fabs(v - d) < 0.1f) {
            v = 0.5f;
        }
        if (sameStep(info, v, d) || (!(info.type && info.type->getNumSteps() > 0) && std::fabs(v - d) < 0.1f))
            continue;
        if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    }
    for (float end : {0.0f, 1.0f}) {
        const bool stepped = info.type && info.type->getNumSteps() > 0;
        if (stepped ? sameStep(info, end, d) : std::fabs(end - d) < 0.1f) continue;
        if (std::find(values.begin(), values.end(), end) == values.end()) values.push_back(end);
    }
    return values;
}

// Seeded noise with equal power per octave (white noise through a
// three-pole pink filter), peaks below 1: a band move of an equaliser's
// lowest octaves shows in the level as much as one of its highest.
StereoSignal pinkNoise(size_t frames, uint32_t seed) {
    StereoSignal s = rux::test::noiseSignal(frames, 1.0f, seed);
    for (std::vector<float>* channel : {&s.left, &s.right}) {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (float& x : *channel) {
            b0 = 0.99765f * b0 + x * 0.0990460f;
            b1 = 0.96300f * b1 + x * 0.2965164f;
            b2 = 0.57000f * b2 + x * 1.0526913f;
            x = 0.12f * (b0 + b1 + b2 + x * 0.1848f);
        }
    }
    return s;
}

// Renders seeded noise through one instance of a module, prepared afresh
// with the defaults (and a row's value where asked) before each render.
class LiveRenderer {
public:
    LiveRenderer(const EffectModuleRosterEntry& entry, float rate, int32_t block)
        : rig_(entry.create, rate, block, 120.0, rosterParent()) {
        const auto frames = [&](float seconds) { return static_cast<size_t>(seconds * rate); };
        rig_.advance = true;
        rig_.setPlaying(true);
        idleInterval_ = frames(kIdleSeconds);
        moveAt_ = frames(kPreRollSeconds);
        windowStart_ = moveAt_ + frames(settleSeconds(entry.name));
        noise_ = pinkNoise(windowStart_ + frames(kWindowSeconds), 11);
        out_ = StereoSignal(noise_.size());
    }

    zpDSP* module() { return rig_.module.get(); }

    // The RMS over the window, row set to value before prepare.
    double held(int32_t row, float value) {
        prepare(row, value);
        render(-1, 0.0f);
        return windowRms();
    }

    // The RMS over the window, row moved to value at the first block start
    // after the pre-roll.
    double live(int32_t row, float value) {
        prepare(-1, 0.0f);
        render(row, value);
        return windowRms();
    }

private:
    void prepare(int32_t row, float value) {
        const int32_t rows = rig_.module->getNumParameters(false);
        for (int32_t r = 0; r < rows; ++r) rig_.module->setParameter(r, rig_.module->getParameterInfo(r)->defaultValue);
        if (row >= 0) rig_.module->setParameter(row, value);
        if (auto* effect = dynamic_cast<EffectModule*>(rig_.module.get())) effect->seedRandom(1);
        rig_.setSongPosition(0.0);
        rig_.prepare();
        // Sources add to what the outputs hold.
        std::fill(out_.left.begin(), out_.left.end(), 0.0f);
        std::fill(out_.right.begin(), out_.right.end(), 0.0f);
    }

    // As a playing host: the song position runs on, the housekeeping
    // thread's idle call comes every few milliseconds, and a row moved by
    // automation (row >= 0) comes at the first block start after the
    // pre-roll.
    void render(int32_t row, float value) {
        size_t nextIdle = 0;
        bool moved = row < 0;
        rig_.renderInto(noise_, out_, 0, nullptr, [&](size_t at) {
            if (!moved && at >= moveAt_) {
                rig_.module->setParameter(row, value);
                moved = true;
            }
            if (at >= nextIdle) {
                rig_.module->idle();
                nextIdle += idleInterval_;
            }
        });
    }

    // Both channels' RMS over the window; infinity when a sample of the
    // render is not finite.
    double windowRms() const {
        const StereoSignal& out = out_;
        double sum = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) return INFINITY;
            if (i < windowStart_) continue;
            sum += static_cast<double>(out.left[i]) * out.left[i] + static_cast<double>(out.right[i]) * out.right[i];
        }
        return std::sqrt(sum / (2.0 * static_cast<double>(out.size() - windowStart_)));
    }

    EffectRig rig_;
    size_t moveAt_ = 0;
    size_t idleInterval_ = 0;
    size_t windowStart_ = 0;
    StereoSignal noise_;
    StereoSignal out_;  // one buffer for every render
};

double decibels(double rms) { return 20.0 * std::log10(std::max(rms, 1e-9)); }

using LiveCase = std::tuple<int32_t, float, int32_t>;  // roster index, rate, block

class LiveEqualsHeld : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveEqualsHeld, EveryRowMovedLiveRendersAsSetBeforePrepare) {
    const auto [index, rate, block] = GetParam();
    const EffectModuleRosterEntry& entry = rux::test::effectRosterEntry(index);
    const std::string name = entry.name;
    LiveRenderer renderer(entry, rate, block);
    ASSERT_NE(renderer.module(), nullptr);
    const int32_t rows = renderer.module()->getNumParameters(false);
    for (int32_t row = 0; row < rows; ++row) {
        const ParameterInfo& info = *renderer.module()->getParameterInfo(row);
        for (float value : valuesAwayFromDefault(info)) {
            const double held = renderer.held(row, value);
            const double live = renderer.live(row, value);
            const RowRule* rule = rowRule(name, row, value);
            const double tolerance = !rule ? kToleranceDb : rule->measure == Measure::Near ? kNearDb : INFINITY;
            const bool bothQuiet = decibels(held) < kQuietDb && decibels(live) < kQuietDb;
            if (!(std::isfinite(held) && std::isfinite(live) &&
                  (bothQuiet || std::fabs(decibels(live) - decibels(held)) <= tolerance)))
                ADD_FAILURE() << name << ", " << rate << " Hz, block " << block << ": row " << row << " ("
                              << info.displayName << ") -> " << value << ": live " << decibels(live) << " dB, held "
                              << decibels(held) << " dB";
        }
    }
}

std::string caseName(const testing::TestParamInfo<LiveCase>& info) {
    const auto [index, rate, block] = info.param;
    return std::string(rux::test::effectRosterEntry(index).name) + "_" + std::to_string(static_cast<int>(rate / 1000.0f)) + "k_block" +
           std::to_string(block);
}

INSTANTIATE_TEST_SUITE_P(EffectRoster, LiveEqualsHeld,
                         testing::Combine(testing::Range(0, rux::test::effectRosterSize()), testing::Values(48000.0f, 192000.0f),
                                          testing::Values(1, 7, 64)),
                         caseName);

} // namespace
