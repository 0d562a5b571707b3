// The MIDI processors on the audio thread: nothing allocates in process,
// midiEvent or idle, and parameters, scale data and read-outs used from
// another thread while blocks run stay consistent (run under ThreadSanitizer
// by the test command).

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/ruxTypes.h"
#include "modules/midi/TuningScales.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace midiprocessors;

// Every type here is made, started and played through the same busy pattern by the allocation
// test.
const char* const kProcessors[] = {"Thru",           "MidiChord",          "TuningScales",
                                   "MidiTransformer", "ControllerToNote",   "Arpeggiator",
                                   "PolyArp",         "AlternationControl", "LegatoIntervalControl",
                                   "SympatheticResonance", "SustainResonance"};

// A busy stretch of playing: notes, pedals, controllers, bends, parameter changes.
void play(ProcessorRig& r, int round) {
    // Keys cycle through 48 to 83, for example 48 + 35 = 83 in round 5. The second note adds 4, so
    // keys go as high as 87.
    const int key = 48 + (round * 7) % 36;
    r.send(note(key, 90, round % 3, 0.1f));
    r.send(0x90, static_cast<uint8_t>(key + 4), 80);
    // Controller 64, the sustain pedal, alternates between down and up from one round to the next.
    r.send(0xB0, 64, round % 2 ? 127 : 0);
    r.send(0xB0, 1, static_cast<uint8_t>(round * 13 % 128));
    r.send(0xE0, 0, static_cast<uint8_t>(round * 5 % 128));
    r.send(0xD0, 40, 0);
    // Modules with no public parameters are skipped, which also keeps the modulo below from
    // dividing by zero.
    if (const int32_t count = r.module->getNumParameters(false))
        r.module->setParameter(round % count, (round % 10) / 9.0f);
    // The block length varies between 256 and 555 frames, so events and block edges fall at
    // shifting positions.
    r.rig.render(256 + round % 300);
    r.send(0x80, static_cast<uint8_t>(key), 0);
    // The second key is released with a note-on of velocity 0 rather than a note-off.
    r.send(0x90, static_cast<uint8_t>(key + 4), 0);
    r.rig.render(1000);
    r.module->idle();
}

TEST(MidiProcessorsRealtime, NothingAllocatesInProcessMidiOrIdle) {
    for (const char* type : kProcessors) {
        ProcessorRig r(type);
        r.start();
        // Round 0 runs before the scope opens, so allocations made on the first use of each path
        // are not counted.
        play(r, 0);  // first use of every path outside the scope
        rux::test::AllocationScope scope;
        for (int round = 1; round < 60; ++round) play(r, round);
        // Controller 123 is All Notes Off, so the end-of-run path is measured as well.
        r.send(0xB0, 123, 0);
        r.rig.render(512);
        EXPECT_EQ(scope.allocations(), 0u) << type;
        EXPECT_LT(r.recorder->log.size(), RecordingModule::kCapacity) << type;
    }
}

TEST(MidiProcessorsRealtime, ControlThreadChangesWhileBlocksRun) {
    for (const char* type : {"TuningScales", "Arpeggiator", "PolyArp", "MidiTransformer", "ControllerToNote",
                             "AlternationControl", "LegatoIntervalControl", "MidiChord", "Thru"}) {
        ProcessorRig r(type);
        r.start();
        std::atomic<bool> done{false};
        std::atomic<int> iterations{0};
        std::thread control([&] {
            const int32_t count = std::max(1, r.module->getNumParameters(false));
            // scale[0] stays 1. The other twelve entries are rewritten each iteration with values
            // from 0 to 0.49.
            float scale[13] = {1.0f};
            int32_t size = 0;
            for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
                r.module->setParameter(i % count, (i % 7) / 6.0f);
                for (int k = 1; k < 13; ++k) scale[k] = 0.01f * ((i + k) % 50);
                r.module->setData(5 + i % 2, scale, sizeof(scale));
                // Every fifth iteration sends id 14 with no data and size 0.
                if (i % 5 == 0) r.module->setData(14, nullptr, 0);
                r.module->getData(5, &size);
                r.module->getData(13, &size);
                r.module->getData(15, &size);
                r.module->getData(17, &size);
                r.module->getData(rux::fourCC("stld"), &size);
                r.module->getData(rux::fourCC("CADs"), &size);
                // The count is published so the main loop waits until the control thread is
                // actually running before it plays.
                iterations.store(i + 1, std::memory_order_relaxed);
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
        while (iterations.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
        // Both sides busy at once: at least 150 rounds and 300 control
        // iterations, however the threads are scheduled.
        for (int round = 0; round < 150 || iterations.load(std::memory_order_relaxed) < 300; ++round) {
            // After the first 150 rounds the main thread yields, so the control thread can reach
            // its 300 iterations.
            if (round >= 150) std::this_thread::yield();
            play(r, round);
        }
        // The flag is set and the thread joined before the loop body ends, because the control
        // lambda holds r and the atomics by reference.
        done = true;
        control.join();
        // Events must still reach the recorder despite the concurrent changes.
        EXPECT_GT(r.recorder->log.size(), 0u) << type;
    }
}

} // namespace
