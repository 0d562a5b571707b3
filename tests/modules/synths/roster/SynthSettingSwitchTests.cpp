// A patch switch on every synth of the roster: a chord plays from prepare
// with a seeded setting A of every public row; before each change the
// chord is released, every row jumps at one frame to setting B, back to A,
// then on to C, and the chord is struck again once the setting is in; then
// the same three changes with the rows arriving one per block in a seeded
// order (a few per block for a synth of more than 32 rows). Each row of a
// setting sits at 0 or at 1 a third of the time each, anywhere between
// otherwise; twelve draws of A, B and C at blocks 64 and 1024, four at
// blocks 7 and 4096 (a chord struck after a change sounds for two blocks at
// least before the next change). At 22.05, 48 and 192 kHz the render must
// stay finite and, between two changes, peak no higher than 12 dB above the
// louder of its two settings held from prepare with the same notes over
// the same frames (a peak below full scale counts as within), never above
// +24 dBFS unless a held setting comes within 2 dB of it (then 2 dB above
// the louder); and each setting held from
// prepare must peak, until the first change, no more than 12 dB above its
// level after it (the same full-scale floor).
// A measurement of the sound, made in the release build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "modules/synths/SynthModuleTypes.h"
#include "tests/modules/synths/roster/RosterSetups.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/SettingSwitch.h"

using namespace Rux::Vy;
using rux::test::describeSetting;
using rux::test::peakDbfs;
using rux::test::Setting;

namespace synthswitch {
namespace {

constexpr double kPreRollSeconds = 0.06;  // setting A held before the first change
constexpr double kSegmentSeconds = 0.1;   // from the chord struck to the next change
constexpr int kSwitchChord[] = {48, 60, 67, 76};
constexpr int kVelocity = 100;
// The block sizes, and how many times seeded settings A, B and C are drawn
// anew at each.
struct BlockDraws {
    int32_t block;
    uint32_t draws;
};
constexpr BlockDraws kBlockDraws[] = {{7, 4}, {64, 12}, {1024, 12}, {4096, 4}};

// The synths excused from the rule, and why, with the worst case measured.
// The generic synths (Sampler, SuperAnalog) are silent at every setting
// drawn (an envelope level or the velocity range at an end silences the
// chord), so for them the rule checks finite output only; VocalSynth is
// silent alone.
struct Excused {
    const char* module;
    const char* reason;
    // The renders it covers (rux::test::coversRender); null: every render.
    const char* where = nullptr;
};
const std::vector<Excused> kExcused = {
    {"AnaloguePoly",
     "rows one per block pass through settings that are loud held: B's notes released, A's Osc2Range arriving first "
     "takes oscillator 2 from its sub-audio range to audio while oscillator 1 is still in B's wide range a few hertz "
     "from DC with B's ring level and drive (that setting held peaks 59.7 to 68.6): 35.1 against held 0.767 and ~0, "
     "B to A row by row, 48 kHz, block 7, draw 3 (28.1 at 22.05 kHz, 27.6 at 44.1 kHz); and at 22.05 kHz, block "
     "4096, draw 0 B's LFO 2 (free, at rate 0 one cycle in 50 s) runs on from the phase A's fast LFO 2 left it at, "
     "where B held from prepare peaks up to 17.1 over its cycle (the chord struck every 14 blocks for a minute): B's "
     "notes released ring at it until A's AmpLevel comes, 20.6 against held 4.59 and ~0, B to A row by row",
     "22/7/3 44/7/3 48/7/3 22/4096/0"},
    {"BasslineMKII",
     "a note released under a closed Cutoff with the high-pass at its top, still at 0.24, is heard through the "
     "next setting's open Cutoff and low high-pass: 1.14 against held 0.244 and 0.155 (+13.4 dB), A to C at "
     "once, 48 kHz, block 64, draw 9 (1.17, +13.8 dB at 192 kHz; 1.14 against 0.253 and 0.200, +13.1 dB at "
     "22.05 kHz; 1.07 against 0.246 and 0.179, +12.8 dB at 44.1 kHz; 1.16 against 0.239 and 0.153, +13.7 dB at "
     "96 kHz); with C's Cutoff and high-pass at A's the change plays 0.26 (0.25 at 96 kHz)",
     "22/64/9 44/64/9 48/64/9 96/64/9 192/64/9"},
    {"ElectricPianoModel",
     "a note keeps the setting it was struck with: notes struck under B (held peak 35.5 to 36.7) with its 5 s "
     "Release ring on into the next change, 11.1 against held 0.165 and 0, A to C row by row, 22.05 kHz, block 7, "
     "draw 24 (1.94 against 0.144 and 0.011 at 48 kHz, 1.66 against 0.147 and 0.011 at 44.1 kHz; with B's Release "
     "at 0 the change plays 0.055); and A's "
     "tremolo at full depth runs free, so A's chord struck after B meets it at another phase: 1.44, A's own peak "
     "held in the segment before, against held 0 and 0.305, B to A, 48 kHz, block 1024, draw 16 (1.46 against 0 and "
     "0.308 at 44.1 kHz; with A's Tremolo Depth at 0 A held plays 1.41 there)",
     "22/7/24 44/7/24 48/7/24 44/1024/16 48/1024/16"},
    {"PhysicalModel",
     "a note keeps the excitation it was struck with while its string takes the next setting's tuning: B's notes, "
     "struck bright (Formant 96 %, the excitation 22 semitones up) and released at B to A, retune to A's loop "
     "without loss (Damping 100 %: only the release fade, 0.999 a sample, decays them), which their excitation, "
     "still playing, fills up (one loop's energy from 8 to 9250 in 1060 frames, A's own strings' about 50; A held with "
     "B's Formant peaks 13.0), and they still sound at the next change (A's chord struck meanwhile waits for a "
     "delay line, the eight taken by the released strings, held or switched alike): 1.62 against held 0.306 and "
     "0.070, A to C at once and row by row, 22.05 kHz, block 7, draw 4; with B's Formant at A's the change plays "
     "0.139",
     "22/7/4"},
    {"Stretcher",
     "the filter's cutoff glides (32 natural-log units a second) to a row's new value: A's Cutoff at 15 %, "
     "arriving row by row 5 blocks before A's chord is struck, still falls from B's top when it is, through "
     "cutoffs that are loud at A's full Resonance (A held with Cutoff at 30 % peaks 0.76): 1.12 against held "
     "0.00054 and 0.057, B to A row by row, 44.1 kHz, block 1024, draw 9; with B's Cutoff at A's the change plays "
     "0.057",
     "44/1024/9"},
};

// A synth's one entry (a second would never be read).
const Excused* excused(const std::string& module) {
    const Excused* found = nullptr;
    for (const Excused& e : kExcused) {
        if (module != e.module) continue;
        if (found) ADD_FAILURE() << module << " has two entries; join them";
        else found = &e;
    }
    return found;
}

int32_t rosterSize() {
    int32_t count = 0;
    synthModuleRoster(&count);
    return count;
}

const char* rosterName(int32_t index) {
    int32_t count = 0;
    return synthModuleRoster(&count)[index].name;
}

// Both channels' peak over frames from..to (infinity for a sample that is
// not finite).
float peakOf(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to) {
    to = std::min(to, left.size());
    from = std::min(from, to);
    const auto part = [&](const std::vector<float>& x) { return std::span<const float>(x).subspan(from, to - from); };
    return static_cast<float>(std::max(rux::test::peakMagnitude(part(left)), rux::test::peakMagnitude(part(right))));
}

struct Rendered {
    std::vector<float> left, right;
    float peak(size_t from, size_t to) const { return peakOf(left, right, from, to); }
};

// The frames where each change starts; its rows take `arrival` frames to
// come one by one, and the chord is struck again after that in both ways.
struct Timeline {
    size_t block = 0;
    size_t arrival = 0;
    size_t perBlock = 1;
    size_t changes[3] = {};
    size_t length = 0;
};

// The synth from prepare with setting `from`, the chord struck at frame 0,
// released one frame before each change and struck again after its rows
// arrived; at each change (to[k], none for a held render) the rows are set
// at once, or perBlock a block in order.
Rendered render(const char* name, float rate, const Timeline& t, const Setting& from, const Setting* const* to,
                const std::vector<int32_t>* order) {
    const synthrig::ModuleSetup setup = rostersetup::setupOf(name);
    synthrig::InstrumentRig rig(rate, static_cast<int32_t>(t.block));
    if (setup.beforeAdd) setup.beforeAdd(rig);
    Rendered out;
    zpDSP* module = rig.add(name);
    if (!module) return out;
    const auto set = [&](const Setting& s) {
        for (size_t r = 0; r < s.size(); ++r) module->setParameter(static_cast<int32_t>(r), s[r]);
    };
    set(from);
    rig.prepare();
    if (setup.afterParameters) setup.afterParameters(rig, *module);
    rostersetup::seedAlike(module, 7);
    for (int key : kSwitchChord) rig.noteOn(0, key, kVelocity);
    for (size_t k = 0; k < 3; ++k) {
        const auto at = static_cast<int64_t>(t.changes[k]);
        for (int key : kSwitchChord) rig.noteOff(at - 1, key);
        rig.render(at - rig.now());
        if (to && !order) set(*to[k]);
        for (size_t done = 0; done < t.arrival; done += t.block) {
            for (size_t n = 0; to && order && n < t.perBlock; ++n) {
                const size_t i = done / t.block * t.perBlock + n;
                if (i >= order->size()) break;
                const int32_t row = (*order)[i];
                module->setParameter(row, (*to[k])[static_cast<size_t>(row)]);
            }
            rig.render(static_cast<int64_t>(t.block));
        }
        for (int key : kSwitchChord) rig.noteOn(rig.now(), key, kVelocity);
    }
    rig.render(static_cast<int64_t>(t.length) - rig.now());
    out.left = rig.left();
    out.right = rig.right();
    return out;
}

using SwitchCase = std::tuple<int32_t, float>;  // roster index, rate

class SynthSettingSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(SynthSettingSwitch, EveryRowAtOnceOrOnePerBlockStaysWithinTheSettingsHeld) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    const auto [index, rate] = GetParam();
    const char* name = rosterName(index);
    const Excused* isExcused = excused(name);
    const double sampleRate = rate;
    const auto frames = [sampleRate](double seconds) { return static_cast<size_t>(seconds * sampleRate); };
    int32_t count = 0;
    const int32_t rows = synthModuleRoster(&count)[index].publicParameters;
    float loudestHeld = 0.0f, loudestSwitched = 0.0f;
    for (const BlockDraws& blockDraws : kBlockDraws) {
        const int32_t block = blockDraws.block;
        for (uint32_t draw = 0; draw < blockDraws.draws; ++draw) {
            rux::platform::Random random(static_cast<uint32_t>(index + 1) * 2246822519u + static_cast<uint32_t>(block) +
                                         977u * draw);
            const Setting a = rux::test::seededSetting(random, rows), b = rux::test::seededSetting(random, rows),
                          c = rux::test::seededSetting(random, rows);
            const std::vector<int32_t> order = rux::test::seededOrder(random, rows);
            Timeline t;
            t.block = static_cast<size_t>(block);
            t.perBlock = rux::test::rowsPerBlock(rows);
            t.arrival = (order.size() + t.perBlock - 1) / t.perBlock * t.block;
            const auto onBlock = [&](size_t f) { return (f + t.block - 1) / t.block * t.block; };
            // A chord struck after a change sounds for two blocks at least
            // before the next change's rows come.
            const size_t segment = std::max(frames(kSegmentSeconds), 2 * t.block);
            for (size_t k = 0; k < 3; ++k)
                t.changes[k] = onBlock(frames(kPreRollSeconds) + k * (t.arrival + segment));
            t.length = t.changes[2] + t.arrival + segment;
            const std::string where = std::string(name) + ", " + std::to_string(static_cast<int>(rate)) +
                                      " Hz, block " + std::to_string(block) + ", draw " + std::to_string(draw);
            // Each setting held from prepare, with the same notes.
            const Setting* settings[] = {&a, &b, &c};
            Rendered held[3];
            for (size_t s = 0; s < 3; ++s) {
                held[s] = render(name, rate, t, *settings[s], nullptr, nullptr);
                ASSERT_EQ(held[s].left.size(), t.length) << where;
                const float start = held[s].peak(0, t.changes[0]);
                const float steady = held[s].peak(t.changes[0], t.length);
                loudestHeld = std::max(loudestHeld, std::max(start, steady));
                const char label = static_cast<char>('A' + s);
                if (!std::isfinite(start) || !std::isfinite(steady)) {
                    ADD_FAILURE() << where << ": setting " << label
                                  << " held is not finite: " << describeSetting(*settings[s]);
                    continue;
                }
                if (start > rux::test::startBound(steady) &&
                    !(isExcused && rux::test::coversRender(isExcused->where, rate, block, draw)))
                    ADD_FAILURE() << where << ": setting " << label << " held peaks at " << start << " ("
                                  << peakDbfs(start) << " dBFS) before frame " << t.changes[0] << ", "
                                  << peakDbfs(start) - peakDbfs(steady) << " dB above its level after, " << steady
                                  << ": " << describeSetting(*settings[s]);
            }
            const Setting* path[] = {&b, &a, &c};
            const char* pathNames[] = {"A to B", "B to A", "A to C"};
            const size_t before[] = {0, 1, 0}, after[] = {1, 0, 2};
            for (bool spread : {false, true}) {
                const Rendered out = render(name, rate, t, a, path, spread ? &order : nullptr);
                for (size_t k = 0; k < 3; ++k) {
                    const size_t from = t.changes[k], to = k + 1 < 3 ? t.changes[k + 1] : t.length;
                    const float peak = out.peak(from, to);
                    loudestSwitched = std::max(loudestSwitched, peak);
                    const float heldBefore = held[before[k]].peak(from, to), heldAfter = held[after[k]].peak(from, to);
                    const float louder = std::max(heldBefore, heldAfter);
                    if (!std::isfinite(louder)) continue;  // reported above
                    const bool covered = isExcused && rux::test::coversRender(isExcused->where, rate, block, draw);
                    if (std::isfinite(peak) && (peak <= rux::test::switchBound(louder) || covered)) continue;
                    ADD_FAILURE() << where << ", " << pathNames[k] << (spread ? " row by row" : " at once")
                                  << " from frame " << from << ": peak " << peak << " (" << peakDbfs(peak)
                                  << " dBFS), held " << heldBefore << " and " << heldAfter << " ("
                                  << peakDbfs(peak) - peakDbfs(louder)
                                  << " dB above the louder)\n  A: " << describeSetting(a)
                                  << "\n  B: " << describeSetting(b) << "\n  C: " << describeSetting(c);
                }
            }
        }
    }
    std::printf("[ figures  ] %s at %.0f Hz: loudest held %.3g, loudest switched %.3g\n", name, rate,
                static_cast<double>(loudestHeld), static_cast<double>(loudestSwitched));
    if (isExcused) std::printf("[ excused  ] %s: %s\n", name, isExcused->reason);
}

std::string caseName(const testing::TestParamInfo<SwitchCase>& info) {
    const auto [index, rate] = info.param;
    return std::string(rosterName(index)) + "_" + std::to_string(static_cast<int>(rate / 1000.0f)) + "k";
}

INSTANTIATE_TEST_SUITE_P(Roster, SynthSettingSwitch,
                         testing::Combine(testing::Range(0, rosterSize()), testing::Values(22050.0f, 48000.0f, 192000.0f)),
                         caseName);

}  // namespace
}  // namespace synthswitch
