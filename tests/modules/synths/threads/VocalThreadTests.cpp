// The voice models with a control thread beside the audio thread:
// parameters of VocalCords, the harmonizer and the vocal synthesizer, and
// the vocal synthesizer's sequence text, change while notes play (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/ThreadHandOver.h"

namespace {

void vocalThreadNotes(synthrig::InstrumentRig& rig, int64_t frames) {
    for (int64_t t = 0; t < frames - 2048; t += 1024) {
        const int key = 48 + static_cast<int>(t / 1024) % 24;
        rig.noteOn(t, key);
        rig.noteOff(t + 1536, key);
    }
    rig.reserveOutput(frames);
}

TEST(VocalThreads, ParametersAndTheSequenceTextChangeWhileNotesPlay) {
    for (const char* type : {"VocalCords", "Harmonizer", "VocalSynth"}) {
        SCOPED_TRACE(type);
        synthrig::InstrumentRig rig(48000.0f, 256);
        zpDSP* module = rig.add(type);
        ASSERT_NE(module, nullptr);
        rig.prepare();
        const int64_t frames = 48000;
        vocalThreadNotes(rig, frames);
        // The notes play, then blocks go on until the control side has sent
        // every text three times, however the threads are scheduled.
        rux::platform::Random random(5);
        const int32_t n = module->getNumParameters(false);
        const std::string texts[] = {"l 10 80 ah 25", "s 0 0 ee 40", "m 5 30 oo 10 20 r 0"};
        rig.reserveOutput(11 * 256);
        rux::test::playWhileControlling(9, [&] { rig.render(frames); }, [&] { rig.render(256); }, [&](int32_t round) {
            module->setParameter(random.next() % n, random.nextUnit());
            const std::string& text = texts[round % 3];
            module->setData(8, text.c_str(), static_cast<int32_t>(text.size()) + 1);
            module->idle();
            std::this_thread::yield();
        });
        EXPECT_TRUE(rux::test::allFinite(rig.left()));
        EXPECT_TRUE(rux::test::allFinite(rig.right()));
    }
}

} // namespace
