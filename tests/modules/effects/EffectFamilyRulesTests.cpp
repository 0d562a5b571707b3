// The rules every effect module of the library shares, run over the roster:
// parameter indexes past the table, first block after prepare without
// glides, the silent-input tail, ringing modules kept alive by their output,
// no block that sounds flagged silent at any block size, and parameter rows
// that belong to each instance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/zpParameterType.h"
#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::rosterParent;
using rux::test::StereoSignal;

// Traits of modules whose family behaviour has a variant; a module not
// listed here follows the plain rules.
struct Traits {
    const char* name;
    bool rings;         // keeps itself alive while its output exceeds 1e-6
    bool fadesIn;       // starts a wet or input gain at 0 after prepare
    bool ignoresTail;   // answers silent input at once, without a tail
    // A tail of its own length; for the delays, the silence after which they
    // rest at the latest (their tail of a line's length after the last echo
    // above 1e-6 at their default settings).
    float tailSeconds = 0.2f;
    // Never flags its output silent: analysis taps that pass or ignore the
    // audio, sources that add to whatever the outputs hold, and the surround
    // test source, which sounds whatever its input.
    bool neverSilent = false;
    ModuleKind kind = ModuleKindEffect;
};

const Traits kTraits[] = {
    {"ChannelRouter", false, false, true},
    {"VocalDoubler", false, false, false, 0.04f},
    {"Transient", false, false, false, 1.0f},
    {"MultiChorus", false, true, false},
    {"Chorus", true, true, false},
    {"Ensemble", false, true, false},
    {"VintageTremolo", true, false, false},
    // Their output rings for a while after the input stops (a low cut's
    // settling, a resonance, a slow average), and the 0.2 s countdown
    // restarts from the last sample above 1e-6.
    {"Flanger", true, false, false, 0.6f},
    {"VintageFlanger", true, false, false, 0.4f},
    {"VintageFilter", true, false, false, 0.35f},
    {"FinalDelay", true, false, false, 11.0f},
    {"Delay", true, false, false, 19.0f},
    {"DynamicDelay", true, false, false, 19.0f},
    {"DiffuserDelay", true, false, false, 6.0f},
    {"DiffusorDelayMKII", true, false, false, 6.0f},
    {"MultiTapDelay", true, false, false, 25.0f},
    {"MultiTapSurround", true, false, false, 25.0f},
    {"FilterTapDelay", true, false, false, 27.0f},
    {"TapeDelay", true, false, false, 12.0f},
    // The rhythm effects: the ducker and the click follow their input at
    // once; the others replay their history (8 quarter notes, 1.1 s, 14.9 s,
    // 16 s)
    // as their tail.
    {"Pumper", false, false, true},
    {"Metronome", false, false, true},
    {"AudioRecorder", false, false, true},
    {"Slicer", true, false, false, 8.0f},
    {"Stutter", true, false, false, 2.5f},
    {"HalfTime", true, false, false, 16.0f},
    {"GrainCloud", true, false, false, 17.0f},
    {"BeatCutter", true, false, false, 0.5f},
    {"SurroundTester", false, false, true, 0.0f, true},
    {"AmpSimulator", false, false, false, 0.2f, false, ModuleKindMidiEffect},
    {"DiodeClip", false, false, false, 1.0f},
    {"SaturationFilter", true, false, false, 0.4f},
    // The vinyl noise holds and then fades over a few seconds after the input stops.
    {"Vinyl", false, false, false, 4.0f},
    {"PitchShifter", false, true, false},
    {"VocalHarmonizer", false, false, false, 0.4f},
    {"PitchDetector", false, false, true, 0.2f, true},
    {"Oscilloscope", false, false, true, 0.2f, true},
    {"AudioInput", false, false, true, 0.2f, true},
    {"TuningReference", false, true, true, 0.2f, true, ModuleKindInstrument},
    {"EconomyReverb", true, false, false, 12.0f},
    {"NonLinearReverb", true, false, false, 6.0f},
    {"SpringReverb", true, false, false, 12.0f},
    {"SurroundReverb", true, false, false, 12.0f},
};

Traits traitsOf(const char* name) {
    for (const Traits& t : kTraits)
        if (std::strcmp(t.name, name) == 0) return t;
    return {name, false, false, false};
}

struct CountingObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t index, float, void*, int32_t) override { indexes.push_back(index); }
    std::vector<int32_t> indexes;
};

std::string valueWithUnit(const zpParameterType& type, float x) {
    char text[zpParameterType::kTextBufferSize];
    type.getValueWithUnitText(text, sizeof text, x);
    return text;
}

std::vector<EffectModuleRosterEntry> roster() {
    int32_t count = 0;
    const EffectModuleRosterEntry* r = effectModuleRoster(&count);
    return {r, r + count};
}

void seedSame(zpDSP& a, zpDSP& b, uint32_t seed) {
    auto* ea = dynamic_cast<EffectModule*>(&a);
    auto* eb = dynamic_cast<EffectModule*>(&b);
    if (ea && eb) {
        ea->seedRandom(seed);
        eb->seedRandom(seed);
    }
}

void setRandomParameters(zpDSP& m, uint32_t seed) {
    rux::platform::Random random(seed);
    for (int32_t i = 0; i < m.getNumParameters(true); ++i) m.setParameter(i, random.nextUnit());
}

TEST(EffectFamily, RosterCountsMatchTheModules) {
    for (const auto& e : roster()) {
        SCOPED_TRACE(e.name);
        EffectRig rig(e.create, 48000.0f, 256, 120.0, rosterParent());
        ASSERT_NE(rig.module, nullptr);
        EXPECT_EQ(rig.module->getNumParameters(false), e.publicParameters);
        EXPECT_EQ(rig.module->getNumParameters(true), e.totalParameters);
        // The amplifier simulator and the tuning reference are listed with
        // kinds of their own.
        EXPECT_EQ(e.kind, traitsOf(e.name).kind);
    }
}

TEST(EffectFamily, IndexesOutsideTheTableAreNeitherStoredNorNotified) {
    for (const auto& e : roster()) {
        SCOPED_TRACE(e.name);
        EffectRig rig(e.create, 48000.0f, 256, 120.0, rosterParent());
        rig.prepare();
        auto* observer = new CountingObserver;
        rig.module->setObserver(observer);
        const int32_t total = rig.module->getNumParameters(true);
        std::vector<float> before;
        for (int32_t i = 0; i < total; ++i) before.push_back(rig.module->getParameter(i));
        for (int32_t bad : {total, total + 1, -1, 1 << 30}) rig.module->setParameter(bad, 0.77f);
        EXPECT_TRUE(observer->indexes.empty());
        for (int32_t i = 0; i < total; ++i) EXPECT_EQ(rig.module->getParameter(i), before[static_cast<size_t>(i)]);
        EXPECT_EQ(rig.module->getParameter(total), 0.0f);
        if (total == 0) continue;
        // A row that re-applies a dependent row notifies that row too.
        rig.module->setParameter(0, 0.25f);
        ASSERT_FALSE(observer->indexes.empty());
        EXPECT_EQ(observer->indexes.front(), 0);
        EXPECT_EQ(std::count(observer->indexes.begin(), observer->indexes.end(), 0), 1);
        EXPECT_EQ(rig.module->getParameter(0), 0.25f);
    }
}

TEST(EffectFamily, FirstBlockAfterPrepareHasNoGlide) {
    // A module set up and prepared once renders like one whose settings
    // changed after a first prepare and that was then prepared again.
    for (const auto& e : roster()) {
        if (traitsOf(e.name).fadesIn) continue;
        SCOPED_TRACE(e.name);
        for (uint32_t seed : {1u, 2u, 3u}) {
            EffectRig direct(e.create, 44100.0f, 512, 120.0, rosterParent());
            EffectRig changed(e.create, 44100.0f, 512, 120.0, rosterParent());
            // Both draw the same random values.
            seedSame(*direct.module, *changed.module, seed);
            setRandomParameters(*direct.module, seed);
            direct.prepare();
            changed.prepare();
            setRandomParameters(*changed.module, seed);
            changed.prepare();
            const StereoSignal input = rux::test::noiseSignal(2048, 0.5f, seed);
            const StereoSignal a = direct.render(input);
            const StereoSignal b = changed.render(input);
            EXPECT_EQ(a.left, b.left);
            EXPECT_EQ(a.right, b.right);
        }
    }
}

TEST(EffectFamily, SilentInputPastTheTailLeavesOutputsUntouchedUntilSoundReturns) {
    for (const auto& e : roster()) {
        SCOPED_TRACE(e.name);
        const Traits traits = traitsOf(e.name);
        if (traits.neverSilent) continue;
        EffectRig rig(e.create, 48000.0f, 480, 120.0, rosterParent());
        rig.prepare();
        rig.render(rux::test::noiseSignal(4800, 0.5f));
        // The tail (0.2 s unless the module has its own), then one more block.
        const size_t tailFrames = traits.ignoresTail ? 0 : static_cast<size_t>(48000.0f * traits.tailSeconds);
        std::vector<uint32_t> flags;
        rig.render(StereoSignal(tailFrames + 480 * 4), BlockFlags::InputSilent, &flags);
        ASSERT_FALSE(flags.empty());
        EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);

        StereoSignal sentinel(480);
        std::fill(sentinel.left.begin(), sentinel.left.end(), 7.0f);
        std::fill(sentinel.right.begin(), sentinel.right.end(), 7.0f);
        StereoSignal silent(480);
        StereoSignal out = sentinel;
        flags.clear();
        rig.renderInto(silent, out, BlockFlags::InputSilent, &flags);
        EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
        EXPECT_EQ(out.left, sentinel.left);
        EXPECT_EQ(out.right, sentinel.right);

        flags.clear();
        rig.render(rux::test::noiseSignal(480, 0.5f), 0, &flags);
        EXPECT_FALSE(flags.back() & BlockFlags::OutputSilent);
    }
}

TEST(EffectFamily, RingingModulesStayAliveWhileTheirOutputSounds) {
    for (const auto& e : roster()) {
        if (!traitsOf(e.name).rings) continue;
        SCOPED_TRACE(e.name);
        EffectRig rig(e.create, 48000.0f, 480, 120.0, rosterParent());
        rig.prepare();
        rig.render(rux::test::noiseSignal(4800, 0.9f));
        std::vector<uint32_t> flags;
        const StereoSignal out = rig.render(StereoSignal(9600 + 4800), BlockFlags::InputSilent, &flags);
        // While the output still sounds above 1e-6 the module is not silent.
        for (size_t b = 0; b < flags.size(); ++b) {
            float peak = 0.0f;
            for (size_t i = b * 480; i < (b + 1) * 480; ++i) peak = std::max(peak, std::fabs(out.left[i]));
            if (peak > 1e-5f) {
                EXPECT_FALSE(flags[b] & BlockFlags::OutputSilent) << b;
            }
        }
    }
}

// The block in which a module's tail or ringing ends is kept: a block whose
// output still sounds is never flagged silent (the part would drop it), with
// short and long host blocks alike.
TEST(EffectFamily, NoBlockThatSoundsIsFlaggedSilent) {
    for (const auto& e : roster()) {
        if (traitsOf(e.name).neverSilent) continue;
        for (int32_t block : {480, 4096}) {
            SCOPED_TRACE(testing::Message() << e.name << " block " << block);
            EffectRig rig(e.create, 48000.0f, block, 120.0, rosterParent());
            rig.prepare();
            rig.render(rux::test::noiseSignal(9600, 0.9f));
            std::vector<uint32_t> flags;
            const auto silence = static_cast<size_t>(48000.0f * std::max(1.0f, traitsOf(e.name).tailSeconds)) + 4096;
            const StereoSignal out = rig.render(StereoSignal(silence), BlockFlags::InputSilent, &flags);
            ASSERT_FALSE(flags.empty());
            EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
            for (size_t b = 0; b < flags.size(); ++b) {
                if (!(flags[b] & BlockFlags::OutputSilent)) continue;
                float peak = 0.0f;
                for (size_t i = b * static_cast<size_t>(block); i < std::min(out.size(), (b + 1) * static_cast<size_t>(block)); ++i)
                    peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
                EXPECT_EQ(peak, 0.0f) << "block " << b;
            }
        }
    }
}

TEST(EffectFamily, EveryInstanceHasItsOwnRows) {
    for (const auto& e : roster()) {
        SCOPED_TRACE(e.name);
        EffectRig a(e.create, 48000.0f, 256, 120.0, rosterParent());
        EffectRig b(e.create, 48000.0f, 256, 120.0, rosterParent());
        const int32_t total = a.module->getNumParameters(true);
        for (int32_t i = 0; i < total; ++i) {
            const ParameterInfo* ra = a.module->getParameterInfo(i);
            const ParameterInfo* rb = b.module->getParameterInfo(i);
            ASSERT_NE(ra, nullptr);
            ASSERT_NE(rb, nullptr);
            EXPECT_NE(ra, rb);
            EXPECT_EQ(ra->id, i);
            // The same value type (some modules give each instance its own
            // object of a type whose texts follow the instance's settings).
            ASSERT_EQ(ra->type == nullptr, rb->type == nullptr);
            if (ra->type && ra->type != rb->type) {
                EXPECT_EQ(typeid(*ra->type), typeid(*rb->type));
                for (float x : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_EQ(valueWithUnit(*ra->type, x), valueWithUnit(*rb->type, x));
            }
            EXPECT_STREQ(ra->key, rb->key);
            EXPECT_EQ(a.module->getParameter(i), ra->defaultValue);
        }
        EXPECT_EQ(a.module->getParameterInfo(total), nullptr);
    }
}

} // namespace
