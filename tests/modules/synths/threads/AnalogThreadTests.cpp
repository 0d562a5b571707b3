// BasslineMKII, SuperAnalog, VintageBassline and AnaloguePoly with a control
// thread beside the audio thread: parameters, texts and state blocks change,
// and the randomizers draw, undo and redo, while notes play (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "framework/ruxTypes.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/analog/BasslineMKII.h"
#include "modules/synths/analog/SuperAnalog.h"
#include "modules/synths/analog/VintageBassline.h"
#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/ThreadHandOver.h"

using namespace Rux::Vy;

namespace {

float analogThreadValue(rux::platform::Random& random) {
    return random.nextUnit();
}

// Overlapping notes all through the render, so that glides, retriggers and
// releases keep happening.
void analogThreadNotes(synthrig::InstrumentRig& rig, int64_t frames) {
    for (int64_t t = 0; t < frames - 2048; t += 1024) {
        const int key = 36 + static_cast<int>(t / 1024) % 24;
        rig.noteOn(t, key);
        rig.noteOff(t + 1536, key);
    }
    rig.reserveOutput(frames + 32 * 256);
}

} // namespace

TEST(AnalogThreads, BasslineParametersTextsAndStateBlocksChangeWhileBlocksRender) {
    synthrig::InstrumentRig rig(48000.0f, 256);
    auto* bass = rig.add<BasslineMKII>("BasslineMKII");
    ASSERT_NE(bass, nullptr);
    rig.prepare();
    constexpr int64_t kFrames = 48000;
    analogThreadNotes(rig, kFrames);

    // The notes play, then blocks go on until the control side has made its
    // rounds, however the threads are scheduled (an idle machine renders the
    // notes within a few milliseconds).
    rux::platform::Random random(11);
    const int32_t chunkId = rux::fourCC("chnk");
    int32_t rounds = 0;
    rux::test::playWhileControlling(24, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        ++rounds;
        bass->setParameter(i % BasslineMKII::kRowCount, analogThreadValue(random));
        const std::string path = "Bass/Line " + std::to_string(i);
        if (i % 3 == 0) {
            ASSERT_TRUE(bass->setData(BasslineMKII::kDataPath, path.c_str(), static_cast<int32_t>(path.size()) + 1));
        } else if (i % 3 == 1) {
            int32_t size = 0;
            const void* block = bass->getData(chunkId, &size);
            ASSERT_EQ(size, BasslineMKII::kChunkBytes);
            uint8_t copy[BasslineMKII::kChunkBytes];
            std::memcpy(copy, block, sizeof copy);
            EXPECT_TRUE(bass->setData(rux::fourCC("chna"), copy, sizeof copy));
        } else {
            int32_t size = 0;
            const auto* name = static_cast<const char*>(bass->getData(BasslineMKII::kDataName, &size));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::strlen(name) + 1, static_cast<size_t>(size));
        }
        std::this_thread::yield();
    });
    EXPECT_GE(rounds, 24);
    for (float v : rig.left()) ASSERT_TRUE(std::isfinite(v));
}

TEST(AnalogThreads, SuperAnalogParametersChangeWhileVoicesRender) {
    synthrig::InstrumentRig rig(48000.0f, 256);
    auto* synth = rig.add<SuperAnalog>("SuperAnalog");
    ASSERT_NE(synth, nullptr);
    rig.prepare();
    constexpr int64_t kFrames = 48000;
    analogThreadNotes(rig, kFrames);

    // The notes play, then blocks go on until the control side has made its
    // rounds, however the threads are scheduled (an idle machine renders the
    // notes within a few milliseconds).
    rux::platform::Random random(13);
    const int32_t rows[] = {0, 1, 2, VySynth::kLeadingRows + VySynth::Cutoff, VySynth::kLeadingRows + VySynth::Resonance};
    rux::test::playWhileControlling(25, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        synth->setParameter(rows[i % 5], analogThreadValue(random));
        std::this_thread::yield();
    });
    for (float v : rig.left()) ASSERT_TRUE(std::isfinite(v));
}

namespace {

// Randomize, undo and redo on the control thread while notes play; the
// display and value answers are read there too.
template <class Synth>
void randomizeWhileNotesPlay(const char* type, uint32_t seed) {
    synthrig::InstrumentRig rig(48000.0f, 256);
    auto* synth = rig.add<Synth>(type);
    ASSERT_NE(synth, nullptr);
    rig.prepare();
    constexpr int64_t kFrames = 24000;
    analogThreadNotes(rig, kFrames);
    AbstractRandomizerModel* randomizer = synth->randomizer();
    randomizer->random().seed(seed);

    // The notes play, then blocks go on until the control side has made its
    // rounds, however the threads are scheduled (an idle machine renders the
    // notes within a few milliseconds).
    int32_t rounds = 0;
    rux::test::playWhileControlling(24, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        ++rounds;
        if (i % 4 == 3) randomizer->undo();
        else if (i % 8 == 5) randomizer->redo();
        else randomizer->randomize();
        int32_t size = 0;
        EXPECT_NE(synth->getData(rux::fourCC("CADs"), &size), nullptr);
        std::this_thread::yield();
    });
    EXPECT_GE(rounds, 24);
    for (float v : rig.left()) ASSERT_TRUE(std::isfinite(v));
}

} // namespace

TEST(AnalogThreads, VintageBasslineRandomizesWhileNotesPlay) {
    randomizeWhileNotesPlay<VintageBassline>("VintageBassline", 3);
}

TEST(AnalogThreads, AnaloguePolyRandomizesWhileNotesPlay) {
    randomizeWhileNotesPlay<AnaloguePoly>("AnaloguePoly", 4);
}
