// The instrument models with their control thread and audio thread apart:
// the string model's buffer top-up while voices render, content and curves
// replaced while notes play, and the piano randomized from the editor side
// while its voices sound (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "framework/ruxTypes.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "modules/synths/models/PhysicalModel.h"
#include "modules/synths/models/Scratcher.h"
#include "modules/synths/models/TonewheelOrgan.h"
#include "tests/modules/synths/models/ModelTestSupport.h"
#include "tests/support/ThreadHandOver.h"

using namespace Rux::Vy;
using modeltest::addSample;
using modeltest::setText;

namespace {

// Renders frames on a second thread while control() runs on this one, for
// at least minRounds rounds and until the render is done; the audio side
// renders on, a block per round, until the control side has made its rounds.
template <class Control>
void renderWhile(synthrig::InstrumentRig& rig, int64_t frames, int32_t minRounds, Control control) {
    rig.reserveOutput(frames + (minRounds + 2) * 256);
    rux::test::playWhileControlling(minRounds, [&] { rig.render(frames); }, [&] { rig.render(256); },
                                    [&](int32_t i) {
                                        control(i);
                                        std::this_thread::yield();
                                    });
}

std::function<float(int32_t, int32_t)> modelThreadBurst() {
    return [](int32_t f, int32_t) { return f < 400 ? 0.5f * static_cast<float>((f * 37) % 17 - 8) / 8.0f : 0.0f; };
}

} // namespace

TEST(ModelThreads, StringBuffersTopUpAndContentSwapsWhileVoicesRender) {
    modeltest::ContentRig r(48000.0f, 256);
    auto* model = r.rig.add<PhysicalModel>("PhysicalModel");
    r.rig.prepare();
    addSample(r.store, {.name = "a", .frames = 2000, .value = modelThreadBurst()});
    addSample(r.store, {.name = "b", .frames = 3000, .value = modelThreadBurst()});
    ASSERT_TRUE(setText(*model, PhysicalModel::Content, "a"));
    // Many overlapping voices: more than the cache's first eight buffers.
    for (int64_t t = 0; t < 40000; t += 600) r.rig.noteOn(t, 40 + static_cast<int>(t / 600) % 40, 100);
    int32_t swaps = 0;
    renderWhile(r.rig, 48000, 32, [&](int32_t i) {
        model->idle();
        if (i % 16 == 0) {
            EXPECT_TRUE(setText(*model, PhysicalModel::Content, (swaps++ % 2) ? "a" : "b"));
        }
        model->setParameter(PhysicalModel::Damping, (i % 10) / 10.0f);
    });
    model->idle();
    EXPECT_GT(model->cache().allocatedCount(), 8);
    EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
}

TEST(ModelThreads, ScratchesAndOrganContentChangeWhileNotesPlay) {
    modeltest::ContentRig r(48000.0f, 128);
    r.rig.setTempo(240.0);
    auto* scratcher = r.rig.add<Scratcher>("Scratcher");
    auto* organ = r.rig.add<TonewheelOrgan>("TonewheelOrgan");
    r.rig.prepare();
    addSample(r.store, {.name = "a", .frames = 48000, .value = modeltest::sineWave(300.0, 48000.0)});
    addSample(r.store, {.name = "b", .frames = 48000, .format = 24, .value = modeltest::sineWave(500.0, 48000.0)});
    ASSERT_TRUE(setText(*scratcher, Scratcher::Content, "a"));
    ASSERT_TRUE(setText(*organ, TonewheelOrgan::Content, RUX_TONEWHEEL_FILE));
    for (int64_t t = 0; t < 46000; t += 3000) {
        r.rig.noteOn(t, 60 + 2 * static_cast<int>(t / 3000 % 3), 100);
        r.rig.noteOn(t + 100, 48 + static_cast<int>(t / 3000 % 12), 100);
    }
    int32_t n = 0;
    renderWhile(r.rig, 48000, 32, [&](int32_t i) {
        if (i % 8 == 0) {
            EXPECT_TRUE(setText(*scratcher, Scratcher::Content, (n++ % 2) ? "a" : "b"));
        }
        const std::string curve = "3\n0, 0, 0\n" + std::to_string(0.2 + (i % 5) * 0.1) + ", 0.3, 0\n1, 0, 0";
        EXPECT_TRUE(setText(*scratcher, Scratcher::kFirstKeyRow + 3 * (60 + 2 * (i % 3)), curve.c_str()));
        if (i % 32 == 0) {
            EXPECT_TRUE(setText(*organ, TonewheelOrgan::Content, RUX_TONEWHEEL_FILE));
        }
        organ->setParameter(i % 9, (i % 9) / 8.0f);
        scratcher->idle();
        organ->idle();
    });
    EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
}

TEST(ModelThreads, PianoRandomizesWhileNotesPlay) {
    synthrig::InstrumentRig rig(48000.0f, 256);
    auto* piano = rig.add<ElectricPianoModel>("ElectricPianoModel");
    rig.prepare();
    for (int64_t t = 0; t < 46000; t += 2000) rig.noteOn(t, 70 + static_cast<int>(t / 2000) % 24, 100);
    piano->randomizer()->random().seed(3);
    int32_t size = 0;
    renderWhile(rig, 48000, 16, [&](int32_t i) {
        piano->randomizer()->randomize();
        if (i % 4 == 0) piano->setParameter(ElectricPianoModel::Polyphony, (i % 8) / 8.0f);
        const auto* display = static_cast<const int32_t*>(piano->getData(rux::fourCC("CADs"), &size));
        EXPECT_GE(*display, 0);
    });
    EXPECT_TRUE(rux::test::allFinite(rig.left()));
}
