#pragma once
// Checks every instrument module passes: no allocation in process, MIDI and
// setParameter after prepare, finite output for all parameters at 0, 1 and
// random values across block sizes and sample rates, and a release that
// lasts as long at every host block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>

#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace synthrig {

// Hooks of a module's checks: before the module is made (the patch's content
// store, ...) and after it is prepared and has its parameter values (content,
// switches a test needs on).
struct ModuleSetup {
    std::function<void(InstrumentRig&)> beforeAdd;
    std::function<void(InstrumentRig&, zpDSP&)> afterParameters;
    // Set every row, hidden ones included, not only the public rows.
    bool allParameters = false;
    // Frames rendered before the first note (for settings that glide).
    int64_t leadIn = 0;
};

inline void playRealtimePhrase(InstrumentRig& rig, int64_t start) {
    for (int i = 0; i < 6; ++i) rig.noteOn(start + i * 700, 40 + i * 7, 30 + i * 15);
    rig.controllerAt(start + 1000, 1, 100);
    rig.controllerAt(start + 1500, 64, 127);
    rig.noteOff(start + 2000, 40);
    rig.controllerAt(start + 2500, 64, 0);
    rig.pitchEventAt(start + 2700, -0.5f, 2, 12, 0.5f);
    rig.noteOff(start + 3000, 47, 0x80);
    rig.noteOff(start + 3200, 54);
    rig.controllerAt(start + 3500, 123, 0);
}

inline void expectNoAllocationAfterPrepare(const char* type, const ModuleSetup& setup = {}) {
    SCOPED_TRACE(type);
    InstrumentRig rig(48000.0f, 256);
    if (setup.beforeAdd) setup.beforeAdd(rig);
    zpDSP* module = rig.add(type);
    ASSERT_NE(module, nullptr);
    rig.prepare();
    if (setup.afterParameters) setup.afterParameters(rig, *module);
    rig.render(512);
    rig.reserveOutput(8192);
    rig.noteOn(rig.now(), 60);
    playRealtimePhrase(rig, rig.now() + 10);

    rux::test::AllocationScope scope;
    rig.render(4096);
    const int32_t n = module->getNumParameters(true);
    for (int i = 0; i < n; ++i) module->setParameter(i, 0.37f);
    module->process(ProcessBlockArgs{nullptr, nullptr, 0, nullptr, 0});
    const uint8_t cc[3] = {0xB0, 121, 0};
    module->midiEvent(cc, 0, false);
    const uint8_t on[3] = {0x90, 64, 100};
    module->midiEvent(on, 0, false);
    rig.render(2048);
    EXPECT_EQ(scope.allocations(), 0u);
}

inline void expectFiniteForAllSettings(const char* type, const ModuleSetup& setup = {}) {
    rux::platform::Random random(11);
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const int32_t blocks[] = {1, 64, 512, 4096};
    int run = 0;
    for (int setting = 0; setting < 3; ++setting) {
        for (float rate : rates) {
            const int32_t block = blocks[run++ % 4];
            SCOPED_TRACE(testing::Message() << type << " setting " << setting << " rate " << rate << " block " << block);
            InstrumentRig rig(rate, block);
            if (setup.beforeAdd) setup.beforeAdd(rig);
            zpDSP* module = rig.add(type);
            ASSERT_NE(module, nullptr);
            rig.prepare();
            const int32_t n = module->getNumParameters(setup.allParameters);
            for (int i = 0; i < n; ++i)
                module->setParameter(i, setting == 0 ? 0.0f : setting == 1 ? 1.0f : random.nextUnit());
            if (setup.afterParameters) setup.afterParameters(rig, *module);
            playRealtimePhrase(rig, 0);
            rig.render(block == 1 ? 6000 : 16384);
            EXPECT_TRUE(rux::test::allFinite(rig.left()));
            EXPECT_TRUE(rux::test::allFinite(rig.right()));
            EXPECT_LT(rux::test::peakDb(rig.left()), 60.0);
        }
    }
}

// A note released in the middle of a host block sounds until its voice ends,
// whatever the block size: the block in which the voice ends is kept, not
// dropped as silent with its last samples. The release length (from the
// note-off to the last sample above 1e-6, -120 dB) is the same within one sample at
// blocks of 1, 64, 512 and 4096 frames; it is returned for the module's own
// expectations.
inline int64_t expectReleaseLengthIndependentOfBlockSize(const char* type, const ModuleSetup& setup = {},
                                                         int64_t noteOff = 6000, int64_t renderAfter = 96000) {
    int64_t lengths[4] = {};
    const int32_t blocks[4] = {1, 64, 512, 4096};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << type << " block " << blocks[k]);
        InstrumentRig rig(48000.0f, blocks[k]);
        if (setup.beforeAdd) setup.beforeAdd(rig);
        zpDSP* module = rig.add(type);
        if (!module) {
            ADD_FAILURE() << "no module";
            return 0;
        }
        rig.prepare();
        if (setup.afterParameters) setup.afterParameters(rig, *module);
        const int64_t start = setup.leadIn;
        rig.noteOn(start, 60, 100);
        rig.noteOff(start + noteOff, 60);
        rig.render(start + noteOff + renderAfter);
        int64_t last = -1;
        for (int64_t i = static_cast<int64_t>(rig.left().size()) - 1; i >= 0 && last < 0; --i) {
            if (std::fabs(rig.left()[static_cast<size_t>(i)]) > 1e-6f || std::fabs(rig.right()[static_cast<size_t>(i)]) > 1e-6f)
                last = i;
        }
        EXPECT_EQ(rig.activeVoices(), 0) << "the release outlasts the render";
        lengths[k] = last + 1 - start - noteOff;
    }
    std::printf("[ figure   ] %s release at blocks 1/64/512/4096: %lld/%lld/%lld/%lld samples\n", type,
                static_cast<long long>(lengths[0]), static_cast<long long>(lengths[1]),
                static_cast<long long>(lengths[2]), static_cast<long long>(lengths[3]));
    EXPECT_GT(lengths[0], 0);
    for (int k = 1; k < 4; ++k) EXPECT_LE(std::llabs(lengths[k] - lengths[0]), 1) << "block " << blocks[k];
    return lengths[0];
}

} // namespace synthrig
