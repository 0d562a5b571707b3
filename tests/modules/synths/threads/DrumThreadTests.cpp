// The drum synthesizer with its housekeeping thread and its audio thread
// apart: presets loaded and content replaced while notes play (run under
// ThreadSanitizer). Presets read on the housekeeping path are applied by the
// audio thread, replaced recordings are released only once no voice plays
// them, and the fade voice and the cache's ready flag cross threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "engine/VyContent.h"
#include "modules/synths/drum/DrumSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/ThreadHandOver.h"

using namespace Rux::Vy;

TEST(DrumThreads, PresetsAndContentLoadWhileNotesPlay) {
    content store;
    synthrig::InstrumentRig rig(48000.0f, 256);
    rig.patch().contentStore = &store;
    auto* drum = rig.add<DrumSynth>("DrumSynth");
    ASSERT_NE(drum, nullptr);
    rig.prepare();
    const std::string root = RUX_DRUMKIT_DIR;
    ASSERT_TRUE(drum->setData(kDrumDataContentRoot, root.c_str(), static_cast<int32_t>(root.size()) + 1));

    // Sixteenth notes at 120 BPM, some overlapping captures.
    constexpr int64_t kFrames = 96000;
    for (int64_t t = 0; t < kFrames - 2048; t += 3000) {
        const int key = 48 + static_cast<int>(t / 3000) % 5;
        rig.noteOn(t, key, 100);
        rig.noteOff(t + 1000, key);
    }
    // The audio thread plays the notes, then renders on, a block for each
    // housekeeping round, until the housekeeping side has made its changes,
    // however the two are scheduled.
    constexpr int32_t kMinLoads = 16;
    rig.reserveOutput(kFrames + (kMinLoads + 2) * 256);

    int32_t loads = 0, reloads = 0;
    rux::test::playWhileControlling(
        kMinLoads, [&] { rig.render(kFrames); }, [&] { rig.render(256); },
        [&](int32_t i) {
            const int32_t instrument = i % kDrumInstrumentCount;
            drum->setParameter(0, drum->getParameterInfo(0)->type->fromStepIndex(instrument));
            drum->setParameter(1, drumModelListType(instrument)->fromStepIndex(i % 3));
            drum->setParameter(8 + i % 8, static_cast<float>(i % 5) / 4.0f);
            drum->idle();
            ++loads;
            if (i % 7 == 0) {
                EXPECT_TRUE(drum->setData(kDrumDataContentRoot, root.c_str(), static_cast<int32_t>(root.size()) + 1));
                ++reloads;
            }
            int32_t size = 0;
            drum->getData(kDrumDataChangedByModule, &size);
            drum->getData(kDrumDataPitchText, &size);
            drum->getData(kDrumDataMacroName, &size);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
    EXPECT_GE(loads, kMinLoads);
    EXPECT_GT(reloads, 1);
    EXPECT_TRUE(rux::test::allFinite(rig.left()));
    EXPECT_TRUE(rux::test::allFinite(rig.right()));
    EXPECT_GT(rux::test::peakDb(rig.left()), -60.0);
    // Once the voices have ended, every replaced recording set is released.
    // One set is confirmed free per block, so the blocks go on, beyond the
    // first 400, by two for every reload the housekeeping side managed while
    // the notes played (a slow run makes many).
    rig.controllerAt(rig.now(), 120, 0);
    rig.render(9600);
    for (int i = 0; i < 400 || (i < 400 + 2 * reloads && drum->retiredContentSets() > 0); ++i) {
        drum->idle();
        rig.render(64);
    }
    EXPECT_EQ(drum->retiredContentSets(), 0);
    EXPECT_FALSE(drum->fadeVoiceInUse());
}
