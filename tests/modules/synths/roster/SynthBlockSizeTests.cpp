// Every synth of the roster plays the same notes at the same level whatever
// the host's block size: a chord reaching high keys (where a fast oscillator
// steps furthest per sample), rendered at blocks of 1, 7, 64, 512 and 4096
// frames, peaks within 1 dB of itself. Synths that take their control values
// once per block may differ by that much, no more; so may the ones whose
// voices draw noise from one shared generator in turn, block by block
// (VocalCords, PhysicalModel: the same noise, dealt out differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "modules/synths/SynthModuleTypes.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/generic/VySynth.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "modules/synths/models/PhysicalModel.h"
#include "modules/synths/vocal/VocalCords.h"
#include "tests/modules/synths/roster/RosterSetups.h"

using namespace Rux::Vy;

namespace {

constexpr float kBlockTestRate = 48000.0f;
constexpr int32_t kHostBlocks[] = {1, 7, 64, 512, 4096};
constexpr int64_t kNoteHeld = 14400;    // 0.3 s
constexpr int64_t kRenderLength = 19200;  // 0.4 s
constexpr double kPeakToleranceDb = 1.0;

struct ChordNote {
    int64_t at;
    int key;
    int velocity;
};
// Off the block grid of every size but 1; key 60 has one of the scratcher's
// built-in scratches, and the last key is high enough that a modulator at a
// large ratio steps more than a whole cycle per sample.
constexpr ChordNote kChord[] = {{0, 60, 90}, {53, 48, 80}, {97, 72, 100}, {131, 108, 127}};

// The synths with random start phases or noise draw from a generator seeded
// per instance in making order: every render gets the same seed, so that
// renders at different block sizes differ by the block size alone.
void seedAlike(zpDSP* module) {
    constexpr uint32_t kSeed = 7;
    if (auto* s = dynamic_cast<VySynth*>(module)) s->random().seed(kSeed);
    if (auto* s = dynamic_cast<VocalCords*>(module)) s->seedRandom(kSeed);
    if (auto* s = dynamic_cast<AnaloguePoly*>(module)) s->seedRandom(kSeed);
    if (auto* s = dynamic_cast<PhysicalModel*>(module)) s->random().seed(kSeed);
    if (auto* s = dynamic_cast<ElectricPianoModel*>(module)) s->random().seed(kSeed);
}

double peakAt(const char* name, int32_t block) {
    const synthrig::ModuleSetup setup = rostersetup::setupOf(name);
    synthrig::InstrumentRig rig(kBlockTestRate, block);
    if (setup.beforeAdd) setup.beforeAdd(rig);
    zpDSP* module = rig.add(name);
    if (!module) {
        ADD_FAILURE() << "no module";
        return 0.0;
    }
    rig.prepare();
    if (setup.afterParameters) setup.afterParameters(rig, *module);
    seedAlike(module);
    // The harmonizer replays its audio input, which the rig's part does not
    // route to it: its own test tone (250 Hz) stands in.
    if (std::strcmp(name, "Harmonizer") == 0) module->setParameter(5, 0.25f);
    for (const ChordNote& n : kChord) {
        rig.noteOn(n.at, n.key, n.velocity);
        rig.noteOff(n.at + kNoteHeld, n.key);
    }
    rig.render(kRenderLength);
    double peak = 0.0;
    for (const auto* channel : {&rig.left(), &rig.right()})
        for (float v : *channel) peak = std::isfinite(v) ? std::max(peak, static_cast<double>(std::fabs(v))) : INFINITY;
    return peak;
}

TEST(SynthRoster, EveryLinePeaksAlikeAtEveryBlockSize) {
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = roster[i].name;
        SCOPED_TRACE(name);
        double peaks[std::size(kHostBlocks)] = {};
        for (size_t k = 0; k < std::size(kHostBlocks); ++k) peaks[k] = peakAt(name, kHostBlocks[k]);
        std::printf("[ figure   ] %s peak at blocks 1/7/64/512/4096: %.4f/%.4f/%.4f/%.4f/%.4f\n", name, peaks[0],
                    peaks[1], peaks[2], peaks[3], peaks[4]);
        const auto [low, high] = std::minmax_element(std::begin(peaks), std::end(peaks));
        // The vocal synth filters the parts nested under it, and alone it is
        // silent at every size.
        if (*high == 0.0 && std::strcmp(name, "VocalSynth") == 0) continue;
        ASSERT_TRUE(std::isfinite(*high));
        EXPECT_GT(*low, 0.0) << "silent at block " << kHostBlocks[low - peaks];
        EXPECT_LE(20.0 * std::log10(*high / *low), kPeakToleranceDb)
            << "loudest at block " << kHostBlocks[high - peaks] << ", quietest at block " << kHostBlocks[low - peaks];
    }
}

} // namespace

