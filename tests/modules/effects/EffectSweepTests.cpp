// Every registered effect module of the library, run across rates, block
// sizes and parameter settings: outputs stay finite and bounded, and process
// allocates nothing; each row stepped while full-scale noise runs stays within
// +24 dBFS (or the module's own bound) with every filter designed below the
// Nyquist frequency; and process flushes denormals whatever the host's mode.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/dsp/DesignRange.h"
#include "framework/zpParameterType.h"
#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::rosterParent;
using rux::test::MultiSignal;

enum class Setting { Zero, One, Random };

void applySetting(zpDSP& module, Setting setting, uint32_t seed) {
    rux::platform::Random random(seed);
    const int32_t n = module.getNumParameters(true);
    for (int32_t i = 0; i < n; ++i) {
        const float v = setting == Setting::Zero ? 0.0f : setting == Setting::One ? 1.0f : random.nextUnit();
        module.setParameter(i, v);
    }
}

// Renders noise at 0.5 then silence through all eight channel pointers with
// the six-channel format; returns the largest magnitude, or infinity when a
// sample is not finite.
float renderAndMeasure(EffectRig& rig, size_t frames, size_t* allocations) {
    MultiSignal input = rux::test::multiNoise(8, frames, 0.5f, 7);
    for (auto& ch : input.channels) std::fill(ch.begin() + static_cast<long>(frames / 2), ch.end(), 0.0f);
    MultiSignal output(8, frames);
    float* in[8];
    float* out[8];
    for (int c = 0; c < 8; ++c) {
        in[c] = input[static_cast<size_t>(c)].data();
        out[c] = output[static_cast<size_t>(c)].data();
    }
    rux::test::AllocationScope scope;
    for (size_t at = 0; at < frames; at += static_cast<size_t>(rig.blockSize)) {
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(rig.blockSize), frames - at));
        uint32_t flags = 0x700000u | (at >= frames / 2 ? BlockFlags::InputSilent : 0u);
        rig.module->process({in, out, n, &flags, static_cast<int32_t>(at)});
    }
    *allocations = scope.allocations();
    float peak = 0.0f;
    for (const auto& ch : output.channels)
        for (float v : ch) {
            if (!std::isfinite(v)) return INFINITY;
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

TEST(EffectSweep, EveryRegisteredModuleStaysFiniteBoundedAndAllocationFree) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    ASSERT_GT(count, 0);
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const int32_t blocks[] = {1, 64, 512, 4096};
    const Setting settings[] = {Setting::Zero, Setting::One, Setting::Random};
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        for (float rate : rates) {
            for (int32_t block : blocks) {
                for (Setting setting : settings) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << ", setting "
                                                    << static_cast<int>(setting));
                    const uint32_t designsBefore = designsBeyondNyquist();
                    EffectRig rig(roster[m].create, rate, block, 120.0, rosterParent());
                    ASSERT_NE(rig.module, nullptr);
                    applySetting(*rig.module, setting, static_cast<uint32_t>(block) + 11u);
                    rig.prepare();
                    size_t allocations = 0;
                    const float peak = renderAndMeasure(rig, 8192, &allocations);
                    EXPECT_LT(peak, 1000.0f);
                    EXPECT_EQ(allocations, 0u);
                    EXPECT_EQ(designsBeyondNyquist() - designsBefore, 0u) << "designs beyond Nyquist";
                }
            }
            // Blocks longer than the prepared size.
            EffectRig rig(roster[m].create, rate, 512, 120.0, rosterParent());
            applySetting(*rig.module, Setting::Random, 5);
            rig.prepare();
            rig.blockSize = 4096;
            size_t allocations = 0;
            EXPECT_LT(renderAndMeasure(rig, 8192, &allocations), 1000.0f) << rate;
            EXPECT_EQ(allocations, 0u);
        }
    }
}

#if defined(__SSE__) || defined(__x86_64__)
// Modules that copy their input to the output untouched at the defaults:
// a copy keeps a subnormal sample as it is.
bool copiesAtDefaults(const std::string& name) {
    static const char* const kCopies[] = {"ChannelRouter", "ParametricEQ", "SurroundParametricEQ",
                                          "AudioRecorder", "SafetyLimiter", "PitchDetector"};
    for (const char* copy : kCopies)
        if (name == copy) return true;
    return false;
}

// A host that leaves flush-to-zero and denormals-are-zero off: each module
// flushes within its own process and hands the host's mode back. Input at a
// subnormal level after noise reads as zero inside, so no output sample is
// subnormal (a decaying state would give such samples).
TEST(EffectSweep, ProcessFlushesDenormalsWhateverTheHostMode) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    const unsigned saved = _mm_getcsr();
    const unsigned hostMode = saved & ~0x8040u;
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        EffectRig rig(roster[m].create, 44100.0f, 256, 120.0, rosterParent());
        ASSERT_NE(rig.module, nullptr);
        rig.prepare();
        rux::test::StereoSignal in = rux::test::noiseSignal(44100, 0.5f);
        for (size_t i = in.size() / 2; i < in.size(); ++i) in.left[i] = in.right[i] = 1e-39f;
        _mm_setcsr(hostMode);
        const rux::test::StereoSignal out = rig.render(in);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & ~0x3Fu, hostMode & ~0x3Fu);  // the control bits, not the status flags
        if (copiesAtDefaults(roster[m].name)) continue;
        size_t subnormal = 0;
        for (size_t i = 0; i < out.size(); ++i)
            subnormal += (std::fpclassify(out.left[i]) == FP_SUBNORMAL) + (std::fpclassify(out.right[i]) == FP_SUBNORMAL);
        EXPECT_EQ(subnormal, 0u);
    }
}
#endif

// --- Row steps -------------------------------------------------------------
// Every public row of every module is stepped from 0 to 1 and back while
// full-scale noise runs, at each rate: no sample may be non-finite or above
// +24 dBFS, and no filter may be designed at or beyond the Nyquist frequency.
// The modules whose settings ask for more gain have their own bound.

struct GainBound {
    const char* module;
    int32_t row;       // the row whose step is allowed the bound, -1 for any
    float peak;        // the bound (linear)
};

// The settings whose own gain takes full-scale noise above +24 dBFS: the
// vocoders (band envelopes of a full-scale modulator on every carrier band,
// up to about +57 dBFS at 192 kHz), Vinyl's Drive (up to 16 times the
// rectified high band plus its square), Spectral's Gain (+24 dB) and
// TalkBox's vowel resonances (about +29 dBFS on white noise at the defaults).
// AmpSimulator and Transient stay within +24 dBFS under these steps.
const GainBound kGainBounds[] = {
    {"Vocoder", -1, 1000.0f},
    {"MIDIVocoder", -1, 1000.0f},
    {"Vinyl", 0, 200.0f},
    {"Spectral", 14, 32.0f},
    {"TalkBox", -1, 40.0f},
};

float rowStepBound(const std::string& module, int32_t row) {
    for (const GainBound& b : kGainBounds)
        if (module == b.module && (b.row < 0 || b.row == row)) return b.peak;
    return std::pow(10.0f, 24.0f / 20.0f);
}

class RowSteps : public testing::TestWithParam<int32_t> {};

TEST_P(RowSteps, StayFiniteBoundedAndBelowNyquist) {
    int32_t count = 0;
    const EffectModuleRosterEntry& entry = effectModuleRoster(&count)[GetParam()];
    const std::string name = entry.name;
    SCOPED_TRACE(name);
    constexpr int32_t kBlock = 64;
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        // Each stage lasts 60 ms: long enough for a filter's burst to show.
        const auto stage = static_cast<size_t>(0.06f * rate) / kBlock * kBlock;
        const rux::test::StereoSignal noise = rux::test::noiseSignal(3 * stage, 1.0f, 3);
        EffectRig probe(entry.create, rate, kBlock, 120.0, rosterParent());
        ASSERT_NE(probe.module, nullptr);
        const int32_t rows = probe.module->getNumParameters(false);
        for (int32_t row = 0; row < rows; ++row) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, row " << row);
            EffectRig rig(entry.create, rate, kBlock, 120.0, rosterParent());
            rig.module->setParameter(row, 0.0f);
            const uint32_t designsBefore = designsBeyondNyquist();
            rig.prepare();
            const rux::test::StereoSignal out = rig.render(noise, 0, nullptr, [&](size_t at) {
                if (at == stage) rig.module->setParameter(row, 1.0f);
                if (at == 2 * stage) rig.module->setParameter(row, 0.0f);
            });
            float peak = 0.0f;
            for (size_t i = 0; i < out.size(); ++i) {
                const float m = std::max(std::fabs(out.left[i]), std::fabs(out.right[i]));
                peak = std::isfinite(m) ? std::max(peak, m) : INFINITY;
            }
            EXPECT_LE(peak, rowStepBound(name, row)) << name << " " << rate << " Hz, row " << row;
            EXPECT_EQ(designsBeyondNyquist() - designsBefore, 0u)
                << "designs beyond Nyquist: " << name << " " << rate << " Hz, row " << row;
        }
    }
}

// --- Row steps from other settings ----------------------------------------
// From several seeded random settings of the public rows, at each rate, one
// row and then two rows at once are stepped to other values and back while
// full-scale noise runs. The stepped render must stay finite and within
// 12 dB of the louder of the two settings held on the same input (a move
// whose output stays below full scale counts as within), and no setting,
// held or stepped, may peak above +24 dBFS unless the module's own gain asks
// for more (kGainBounds, kBeyondFullScale). The chances of the modules that
// draw them are seeded alike for every render, so the held and stepped
// renders differ only by the step. A failure names the module, rate, block,
// seed, the whole setting, the rows stepped and the three peaks.

constexpr int32_t kStepBlock = 64;
constexpr int32_t kSettingsPerRate = 4;
// Single-row steps (and as many pairs) from each setting.
constexpr size_t kStepsPerSetting = 8;
const float kStepRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};

// The modules whose own settings, held, take full-scale noise above
// +24 dBFS (beside kGainBounds' modules), so that only the 12 dB rule bounds
// their steps.
struct BeyondFullScale {
    const char* module;
    const char* reason;
};
const BeyondFullScale kBeyondFullScale[] = {
    {"ParametricEQ", "bell gains to +18 dB on overlapping bands, and the output gain"},
    {"SurroundParametricEQ", "the same bands as ParametricEQ"},
    {"ThreeBandEQ", "band gains to +15 dB and an output gain to +20 dB"},
    {"KillEQ", "band gains to +12 dB times an output gain to +20 dB"},
    {"GraphicEQ", "ten overlapping bands to +12 dB each"},
    {"Transient", "an output gain to +20 dB with Limit off, times the sustain gain"},
    {"StereoWidth", "side gains to 200 % per band and a level to +12 dB"},
    {"SurroundDownmix", "channel levels to +20 dB, folded together"},
    {"DiodeClip", "a Level to +12 dB after the clipper's makeup: held settings reach +23 dBFS"},
    {"AmpSimulator", "Drive to 11 into the cabinet, and the tone stack's and output's +12 dB"},
};

bool exceedsFullScaleByDesign(const std::string& module) {
    for (const GainBound& b : kGainBounds)
        if (module == b.module) return true;
    for (const BeyondFullScale& b : kBeyondFullScale)
        if (module == b.module) return true;
    return false;
}

float signalPeak(const rux::test::StereoSignal& out) {
    float peak = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) {
        const float m = std::max(std::fabs(out.left[i]), std::fabs(out.right[i]));
        if (!std::isfinite(m)) return INFINITY;
        peak = std::max(peak, m);
    }
    return peak;
}

struct PathMove {
    int32_t row;
    float value;
};

struct RowStep {
    int32_t rows[2];
    float values[2];
    int32_t count;
};

std::string describe(const std::vector<float>& setting) {
    std::string s;
    char text[32];
    for (size_t r = 0; r < setting.size(); ++r) {
        std::snprintf(text, sizeof text, "%s%zu=%.4f", r ? " " : "", r, static_cast<double>(setting[r]));
        s += text;
    }
    return s;
}

std::string describe(const RowStep& step) {
    std::string s;
    char text[40];
    for (int32_t k = 0; k < step.count; ++k) {
        std::snprintf(text, sizeof text, "%srow %d -> %.4f", k ? ", " : "", step.rows[k],
                      static_cast<double>(step.values[k]));
        s += text;
    }
    return s;
}

// Renders the noise through one instance of a module at one rate, prepared
// afresh with its setting before each render (as a host prepares a loaded
// session): one instance keeps the large delay modules' buffers between
// renders.
class SettingRenderer {
public:
    // stages: the stages of the input, 60 ms each (whole blocks).
    SettingRenderer(const EffectModuleRosterEntry& entry, float rate, int32_t block = kStepBlock, size_t stages = 3)
        : rig_(entry.create, rate, block, 120.0, rosterParent()),
          stage_(static_cast<size_t>(0.06f * rate) / static_cast<size_t>(block) * static_cast<size_t>(block)),
          noise_(rux::test::noiseSignal(stages * stage_, 1.0f, 3)),
          out_(noise_.size()) {}

    zpDSP* module() { return rig_.module.get(); }

    // The setting held from prepare over the whole input.
    float held(const std::vector<float>& setting) {
        prepare(setting);
        return peakOf({});
    }

    // The setting held for a stage, then the step for a stage, then back.
    float stepped(const std::vector<float>& setting, const RowStep& step) {
        prepare(setting);
        return peakOf([&](size_t at) {
            for (int32_t k = 0; k < step.count; ++k) {
                const int32_t row = step.rows[k];
                if (at == stage_) rig_.module->setParameter(row, step.values[k]);
                if (at == 2 * stage_) rig_.module->setParameter(row, setting[static_cast<size_t>(row)]);
            }
        });
    }

    // The setting held for a stage, then each move for a stage in turn.
    float path(const std::vector<float>& setting, const std::vector<PathMove>& moves) {
        prepare(setting);
        return peakOf([&](size_t at) {
            if (at > 0 && at % stage_ == 0 && at / stage_ <= moves.size()) {
                const PathMove& move = moves[at / stage_ - 1];
                rig_.module->setParameter(move.row, move.value);
            }
        });
    }

private:
    void prepare(const std::vector<float>& setting) {
        // The chances of the modules that draw them run alike in every render.
        if (auto* effect = dynamic_cast<EffectModule*>(rig_.module.get())) effect->seedRandom(1);
        for (size_t r = 0; r < setting.size(); ++r) rig_.module->setParameter(static_cast<int32_t>(r), setting[r]);
        rig_.prepare();
    }

    // The peak of a render into the one output buffer (cleared first: the
    // sources add to what the outputs hold).
    float peakOf(const EffectRig::BlockHook& hook) {
        std::fill(out_.left.begin(), out_.left.end(), 0.0f);
        std::fill(out_.right.begin(), out_.right.end(), 0.0f);
        rig_.renderInto(noise_, out_, 0, nullptr, hook);
        return signalPeak(out_);
    }

    rux::test::EffectRig rig_;
    size_t stage_;
    rux::test::StereoSignal noise_;
    rux::test::StereoSignal out_;
};

TEST_P(RowSteps, FromRandomSettingsStayWithinTheHeldSettings) {
    int32_t count = 0;
    const EffectModuleRosterEntry& entry = effectModuleRoster(&count)[GetParam()];
    const std::string name = entry.name;
    const float fullScaleBound = std::pow(10.0f, 24.0f / 20.0f);
    const bool capped = !exceedsFullScaleByDesign(name);
    for (size_t rateIndex = 0; rateIndex < std::size(kStepRates); ++rateIndex) {
        const float rate = kStepRates[rateIndex];
        SettingRenderer renderer(entry, rate);
        ASSERT_NE(renderer.module(), nullptr);
        const int32_t rows = renderer.module()->getNumParameters(false);
        for (int32_t k = 0; k < kSettingsPerRate; ++k) {
            const auto seed = static_cast<uint32_t>(100 * rateIndex + static_cast<size_t>(k) + 1);
            // Spread so that the first values of nearby seeds differ.
            rux::platform::Random random(seed * 2654435761u);
            std::vector<float> setting(static_cast<size_t>(rows));
            for (float& v : setting) v = random.nextUnit();
            // Even settings step to the far end of each row, odd ones to a
            // random value.
            auto target = [&](int32_t row) {
                const float v = setting[static_cast<size_t>(row)];
                return k % 2 == 0 ? (v < 0.5f ? 1.0f : 0.0f) : random.nextUnit();
            };
            // The rows stepped alone, and the first of each pair: every row
            // of a small module, a shuffled share of a large one's.
            std::vector<int32_t> order(static_cast<size_t>(rows));
            for (int32_t row = 0; row < rows; ++row) order[static_cast<size_t>(row)] = row;
            for (size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[static_cast<size_t>(random.next()) % i]);
            order.resize(std::min(order.size(), kStepsPerSetting));
            std::vector<RowStep> steps;
            for (int32_t row : order) steps.push_back({{row, 0}, {target(row), 0.0f}, 1});
            for (int32_t row : order) {
                if (rows < 2) break;
                const int32_t other = (row + 1 + random.next() % (rows - 1)) % rows;
                steps.push_back({{row, other}, {target(row), target(other)}, 2});
            }
            const uint32_t designsBefore = designsBeyondNyquist();
            const float heldFrom = renderer.held(setting);
            const std::string where = (testing::Message() << name << ", " << rate << " Hz, block " << kStepBlock
                                                          << ", seed " << seed << ", setting " << describe(setting))
                                          .GetString();
            if (!(std::isfinite(heldFrom) && (!capped || heldFrom <= fullScaleBound)))
                ADD_FAILURE() << where << ": held peak " << heldFrom;
            for (const RowStep& step : steps) {
                std::vector<float> to = setting;
                for (int32_t j = 0; j < step.count; ++j) to[static_cast<size_t>(step.rows[j])] = step.values[j];
                const float heldTo = renderer.held(to);
                const float peak = renderer.stepped(setting, step);
                float loudest = std::max(heldFrom, heldTo);
                auto bound = [&] {
                    const float b = std::max(4.0f * loudest, 1.0f);
                    return capped ? std::min(b, fullScaleBound) : b;
                };
                // Each row reaches its value at its own pace, so a step of two
                // rows passes through the settings where one has moved alone:
                // they count as held settings on the way (rendered only when
                // the ends alone do not bound the peak).
                for (int32_t j = 0; j < step.count && step.count > 1 && !(peak <= bound()); ++j) {
                    std::vector<float> corner = setting;
                    corner[static_cast<size_t>(step.rows[j])] = step.values[j];
                    loudest = std::max(loudest, renderer.held(corner));
                }
                if (!(std::isfinite(heldTo) && (!capped || heldTo <= fullScaleBound) && peak <= bound()))
                    ADD_FAILURE() << where << "; " << describe(step) << " and back: peak " << peak << " ("
                                  << 20.0f * std::log10(peak) << " dBFS), held " << heldFrom << " and " << heldTo
                                  << ", loudest on the way " << loudest;
            }
            EXPECT_EQ(designsBeyondNyquist() - designsBefore, 0u) << "designs beyond Nyquist: " << where;
        }
    }
}

// --- Paths of moves ----------------------------------------------------------
// A switch or mode row changed between moves of another row, as a host's
// automation does (Gate's key: Out, the key filter moved, Listen): from the
// defaults and from seeded random settings, schedules of three moves (the
// switch to another step, the row to the far end of its range, the switch
// back) and of four (the row moved, the switch to another step, the row
// back, the switch back), one move every 60 ms while full-scale noise runs,
// at blocks long enough for a move to land inside one block. The rule of the row steps
// above: finite, within 12 dB of the loudest setting held on the way (every
// setting the schedule passes through, each held over the same input), and
// no held setting above +24 dBFS unless the module's gain asks for it.

// A row that selects one of a few steps (a switch, a mode, a list).
bool isSwitchRow(const ParameterInfo& info) {
    const int32_t steps = info.type ? info.type->getNumSteps() : 0;
    return steps >= 1 && steps <= 15;
}

struct PathConfig {
    float rate;
    int32_t block;
    bool fromDefaults;  // else from seeded random settings
};
const PathConfig kPathConfigs[] = {{48000.0f, 1024, true}, {96000.0f, 256, false}};
// The schedules of one module at one rate: all of a small module's, a
// seeded share of a large one's.
constexpr size_t kPathsPerConfig = 96;

std::string describe(const std::vector<PathMove>& moves) {
    std::string s;
    char text[40];
    for (size_t k = 0; k < moves.size(); ++k) {
        std::snprintf(text, sizeof text, "%srow %d -> %.4f", k ? ", " : "", moves[k].row,
                      static_cast<double>(moves[k].value));
        s += text;
    }
    return s;
}

TEST_P(RowSteps, PathsOfMovesAcrossASwitchStayWithinTheHeldSettings) {
    int32_t count = 0;
    const EffectModuleRosterEntry& entry = effectModuleRoster(&count)[GetParam()];
    const std::string name = entry.name;
    const float fullScaleBound = std::pow(10.0f, 24.0f / 20.0f);
    const bool capped = !exceedsFullScaleByDesign(name);
    for (size_t c = 0; c < std::size(kPathConfigs); ++c) {
        const PathConfig& config = kPathConfigs[c];
        SettingRenderer renderer(entry, config.rate, config.block, 5);
        ASSERT_NE(renderer.module(), nullptr);
        zpDSP& module = *renderer.module();
        const int32_t rows = module.getNumParameters(false);
        // Every switch row with every other row, each ordered pair of steps
        // of a switch of up to three steps (four seeded pairs of a longer
        // one), in both schedules.
        struct Path {
            int32_t switchRow, row;
            int32_t from, to;  // the switch's steps
            bool four;
        };
        rux::platform::Random random(static_cast<uint32_t>(GetParam() * 7 + static_cast<int32_t>(c) + 1) * 2654435761u);
        std::vector<Path> paths;
        for (int32_t sw = 0; sw < rows; ++sw) {
            const ParameterInfo& info = *module.getParameterInfo(sw);
            if (!isSwitchRow(info)) continue;
            const int32_t steps = info.type->getNumSteps() + 1;
            std::vector<std::pair<int32_t, int32_t>> pairs;
            if (steps <= 3) {
                for (int32_t a = 0; a < steps; ++a)
                    for (int32_t b = 0; b < steps; ++b)
                        if (a != b) pairs.emplace_back(a, b);
            } else {
                for (int k = 0; k < 4; ++k) {
                    const int32_t a = random.next() % steps;
                    pairs.emplace_back(a, (a + 1 + random.next() % (steps - 1)) % steps);
                }
            }
            for (int32_t row = 0; row < rows; ++row)
                if (row != sw)
                    for (const auto& [a, b] : pairs)
                        for (bool four : {false, true}) paths.push_back({sw, row, a, b, four});
        }
        for (size_t i = paths.size(); i > 1; --i) std::swap(paths[i - 1], paths[static_cast<size_t>(random.next()) % i]);
        if (paths.size() > kPathsPerConfig) paths.resize(kPathsPerConfig);

        const uint32_t designsBefore = designsBeyondNyquist();
        for (size_t k = 0; k < paths.size(); ++k) {
            const Path& p = paths[k];
            const zpParameterType& type = *module.getParameterInfo(p.switchRow)->type;
            std::vector<float> setting(static_cast<size_t>(rows));
            for (int32_t row = 0; row < rows; ++row)
                setting[static_cast<size_t>(row)] =
                    config.fromDefaults ? module.getParameterInfo(row)->defaultValue : random.nextUnit();
            setting[static_cast<size_t>(p.switchRow)] = type.fromStepIndex(type.toStepIndex(0.0f) + p.from);
            const float switched = type.fromStepIndex(type.toStepIndex(0.0f) + p.to);
            const float rowFrom = setting[static_cast<size_t>(p.row)];
            const float rowTo = rowFrom < 0.5f ? 1.0f : 0.0f;
            const float switchFrom = setting[static_cast<size_t>(p.switchRow)];
            const std::vector<PathMove> moves =
                p.four ? std::vector<PathMove>{{p.row, rowTo}, {p.switchRow, switched}, {p.row, rowFrom}, {p.switchRow, switchFrom}}
                       : std::vector<PathMove>{{p.switchRow, switched}, {p.row, rowTo}, {p.switchRow, switchFrom}};
            // Every setting on the way, held.
            float loudest = 0.0f;
            bool heldWithin = true;
            std::vector<float> on = setting;
            for (size_t m = 0; m <= moves.size(); ++m) {
                if (m > 0) on[static_cast<size_t>(moves[m - 1].row)] = moves[m - 1].value;
                if (m == moves.size() && on == setting) break;
                const float held = renderer.held(on);
                heldWithin = heldWithin && std::isfinite(held) && (!capped || held <= fullScaleBound);
                loudest = std::max(loudest, held);
            }
            const float peak = renderer.path(setting, moves);
            float bound = std::max(4.0f * loudest, 1.0f);
            if (capped) bound = std::min(bound, fullScaleBound);
            if (!(heldWithin && peak <= bound))
                ADD_FAILURE() << name << ", " << config.rate << " Hz, block " << config.block << ", setting "
                              << describe(setting) << "; " << describe(moves) << ": peak " << peak << " ("
                              << 20.0f * std::log10(peak) << " dBFS), loudest held on the way " << loudest;
        }
        EXPECT_EQ(designsBeyondNyquist() - designsBefore, 0u)
            << "designs beyond Nyquist: " << name << " " << config.rate << " Hz";
    }
}

int32_t rosterSize() {
    int32_t count = 0;
    effectModuleRoster(&count);
    return count;
}

std::string rosterName(const testing::TestParamInfo<int32_t>& info) {
    int32_t count = 0;
    return effectModuleRoster(&count)[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(EffectSweep, RowSteps, testing::Range(0, rosterSize()), rosterName);

} // namespace
