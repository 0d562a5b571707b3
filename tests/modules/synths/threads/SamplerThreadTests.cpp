// The sampler with its control thread and its audio thread apart: content
// replaced and parameters changed while blocks render (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "modules/synths/generic/Sampler.h"
#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/ThreadHandOver.h"

using namespace Rux::Vy;

namespace {

// A looped mono sine registered with the store under its name.
Sample* addSine(content& store, const char* name, float hz) {
    constexpr int32_t frames = 4800;
    auto* s = new Sample(name, &store);
    auto* data = static_cast<float*>(std::malloc(sizeof(float) * frames));
    for (int32_t i = 0; i < frames; ++i) data[i] = 0.5f * std::sin(2.0f * 3.14159265f * hz * i / 48000.0f);
    s->data = data;
    s->size = frames * 4;
    s->frames = frames;
    s->channels = 1;
    s->formatCode = 32;
    s->sampleRate = 48000.0f;
    s->loopEnd = frames;
    s->loopLength = frames;
    store.registerItem(s, true, false);
    return s;
}

bool setPath(Sampler& sampler, const char* path) {
    return sampler.setData(Sampler::kContentRow, path, static_cast<int32_t>(std::strlen(path)) + 1);
}

} // namespace

TEST(SamplerThreads, ContentAndParametersChangeWhileBlocksRender) {
    content store;
    synthrig::InstrumentRig rig(48000.0f, 256);
    rig.patch().contentStore = &store;
    auto* sampler = rig.add<Sampler>("Sampler");
    ASSERT_NE(sampler, nullptr);
    rig.prepare();
    Sample* a = addSine(store, "a", 440.0f);
    Sample* b = addSine(store, "b", 660.0f);
    sampler->setParameter(VySynth::kLeadingRows + VySynth::AmpEnvFirst + 14, 0.1f);  // short release
    ASSERT_TRUE(setPath(*sampler, "a"));

    // Overlapping notes all through, so that voices keep picking up the item
    // current at their start while older ones still play the previous one.
    constexpr int64_t kFrames = 48000;
    for (int64_t t = 0; t < kFrames - 2048; t += 1024) {
        const int key = 48 + static_cast<int>(t / 1024) % 24;
        rig.noteOn(t, key);
        rig.noteOff(t + 1536, key);
    }
    rig.reserveOutput(kFrames + 48000);

    // The notes play, then blocks go on until the control side has made its
    // rounds (four swaps among them), however the threads are scheduled.
    rux::platform::Random random(7);
    const int32_t rows[] = {VySynth::Cutoff, VySynth::Resonance, VySynth::Pan, VySynth::Level, VySynth::GlideTime};
    int32_t swaps = 0;
    rux::test::playWhileControlling(32, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        if (i % 8 == 0) {
            EXPECT_TRUE(setPath(*sampler, swaps % 2 == 0 ? "b" : "a"));
            ++swaps;
        }
        const int32_t row = rows[i % 5];
        sampler->setParameter(VySynth::kLeadingRows + row,
                              static_cast<float>(random.next()) / static_cast<float>(rux::platform::Random::kMax));
        sampler->setParameter(0, 0.25f * static_cast<float>(i % 5));  // Detune
        sampler->idle();
        std::this_thread::yield();
    });
    EXPECT_GE(swaps, 4);

    // Once the notes have ended, every replaced item goes back to the store.
    rig.render(48000);
    EXPECT_EQ(rig.activeVoices(), 0);
    // One replaced item is confirmed free per block, so allow a block for
    // every swap the control thread managed.
    for (int i = 0; i < 8 + swaps && sampler->queuedItems() > 0; ++i) {
        rig.render(256);
        sampler->idle();
    }
    EXPECT_EQ(sampler->queuedItems(), 0);
    store.upkeep();
    const Sample* current = static_cast<const Sample*>(sampler->currentItem());
    EXPECT_EQ(a->refCount, current == a ? 2 : 1);
    EXPECT_EQ(b->refCount, current == b ? 2 : 1);
}
