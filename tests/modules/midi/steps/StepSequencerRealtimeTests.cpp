// The step sequencers and the loop automator on the audio thread: nothing
// allocates while they play, and patterns and lanes edited from another
// thread while blocks run stay consistent (run under ThreadSanitizer by the
// test command).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/ruxTypes.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "modules/midi/steps/SimpleDrumSequencer.h"
#include "tests/modules/midi/automation/LoopAutomatorTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace midiharness;
using namespace Rux::Vy;

// A rig with the three modules, each over a recorder, the automator's lanes
// assigned to a probe's level through patch XML.
struct ThreeRig {
    MidiRig rig{48000.0f, false};
    MonoStepSequencer* steps = nullptr;
    SimpleDrumSequencer* drums = nullptr;
    LoopAutomator* automator = nullptr;
    ThreeRig() {
        autotest::registerLevelProbe();
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VyPatch Version=\"1.0\">\r\n"
                           "\t<VyPart Type=\"MonoStepSequencer\" Children=\"1\">\r\n\t</VyPart>\r\n"
                           "\t<VyPart Type=\"MidiRecorder\">\r\n\t</VyPart>\r\n"
                           "\t<VyPart Type=\"SimpleDrumSequencer\" Children=\"1\">\r\n\t</VyPart>\r\n"
                           "\t<VyPart Type=\"MidiRecorder\">\r\n\t</VyPart>\r\n"
                           "\t<VyPart Type=\"LoopAutomator\" Children=\"1\">\r\n\t</VyPart>\r\n"
                           "\t<VyPart Type=\"AutoLaneProbe\">\r\n";
        for (int l = 1; l <= 12; ++l) text += "\t\t<VyAssign Source=\"AutoLane" + std::to_string(l) + "\" Dest=\"Level\"/>\r\n";
        text += "\t</VyPart>\r\n</VyPatch>\r\n";
        EXPECT_TRUE(rig.patch().setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                                         false, false));
        // Parts are numbered in the order the XML lists them, so the sequencer is 0, the drums 2
        // and the automator 4, with the recorders and the probe at 1, 3 and 5.
        steps = dynamic_cast<MonoStepSequencer*>(rig.patch().getPartModule(0));
        drums = dynamic_cast<SimpleDrumSequencer*>(rig.patch().getPartModule(2));
        automator = dynamic_cast<LoopAutomator*>(rig.patch().getPartModule(4));
        rig.prepare();
        // Busy patterns: chords on eight lanes, every drum step, twelve gliding lanes.
        steps::StepPattern p;
        steps::resetPattern(p);
        for (int l = 0; l < 8; ++l) {
            p.lanes[l].header = steps::StepLaneHeader{1, l % 2, l % 6, l % 2, 0, 16};
            // Across the 16 steps the second field runs from -8 to 7 and the last one cycles 0.0
            // to 0.9.
            for (int s = 0; s < 16; ++s) p.lanes[l].steps[s] = steps::StepRecord{1, s - 8, 90, s % 27, s % 25, 0.1f * (s % 10)};
        }
        // The whole pattern goes in as raw bytes under id 26, the same id the control thread sends
        // its edited copy through.
        steps->setData(26, &p, sizeof(p));
        steps->setParameter(MonoStepSequencer::RowGrooveDepth, 0.5f);
        steps->setParameter(MonoStepSequencer::RowHumanize, 0.5f);
        automation::AutomationPattern a;
        automation::resetPattern(a);
        for (int l = 0; l < 12; ++l) {
            a.lanes[l].smooth = 1;
            // Resolutions cycle 0..6, so across twelve lanes, lanes 0 and 7 share a setting.
            a.lanes[l].resolution = l % 7;
            // Steps 0, 3, 6, 9, 12 and 15 get values of -100, -61, -22, 17, 56 and 95.
            for (int s = 0; s < 16; s += 3) a.lanes[l].steps[s] = automation::AutomationStep{1, -100.0f + 13.0f * s};
        }
        automator->setData(40, &a, sizeof(a));
    }
    // Three note-ons and one 512-frame block, so the modules are already playing before either
    // test measures or edits anything.
    void start() {
        rig.sendMidi(0x90, 36, 100);
        rig.sendMidi(0x90, 60, 100);
        rig.sendMidi(0x90, 62, 100);
        rig.render(512);
    }
};

TEST(StepSequencersRealtime, NothingAllocatesWhilePlaying) {
    ThreeRig r;
    r.start();
    // At 512 frames a block this is 94 blocks, so first-time work happens before the counting
    // starts.
    r.rig.renderFrames(48000, 512);  // every path once outside the scope
    // Allocations are counted from here until the scope is read at the end of the test.
    rux::test::AllocationScope scope;
    for (int round = 0; round < 40; ++round) {
        r.rig.sendMidi(0x90, static_cast<uint8_t>(60 + round % 12), 100);
        r.rig.sendMidi(0x90, static_cast<uint8_t>(36 + round % 12), 100);
        // The third key is released after each render, so note-offs also pass through the counted
        // blocks.
        r.rig.sendMidi(0x90, static_cast<uint8_t>(12 + round % 12), 90);
        // Round 0 renders 3000 frames in 256-frame blocks and round 39 renders 6783 frames in
        // 295-frame blocks, so the block size varies from 256 to 295.
        r.rig.renderFrames(3000 + 97 * round, 256 + round % 300);
        r.rig.sendMidi(0x80, static_cast<uint8_t>(12 + round % 12), 0);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST(StepSequencersRealtime, PatternsAndLanesEditedWhileTheyPlay) {
    ThreeRig r;
    r.start();
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread control([&] {
        // The control thread keeps one copy of pattern 0, changes it each round and sends the
        // whole copy back.
        steps::StepPattern p = r.steps->pattern(0);
        automation::LaneEditCommand c;
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            p.lanes[i % 8].steps[i % 64].flags ^= 1;
            // loopEnd runs from 1 to 64 and is never 0, which feeds the loopStart < loopEnd check
            // made after the join.
            p.lanes[i % 8].header.loopEnd = 1 + i % 64;
            r.steps->setData(26, &p, sizeof(p));
            const int32_t mouse[3] = {i % 19, (i * 37) % 480, (i * 11) % 230};
            r.steps->setData(60, mouse, sizeof(mouse));
            int32_t size = 0;
            // The results are dropped, because these reads only race the audio thread.
            r.steps->getData(rux::fourCC("ele1"), &size);
            r.steps->getData(rux::fourCC("ele2"), &size);
            r.drums->patternModel()->setItemSwitch(i % 10, i % 16, 1, false);
            r.drums->patternModel()->getPlayheadItem(i % 10);
            r.drums->multiPatternModel()->selectPattern(i % 16, i % 2);
            r.drums->getData(33 + i % 16, &size);
            c = automation::LaneEditCommand{1 + i % 47, i % 4, i % 32, (i * 7) % 200 - 100, i % 2, i % 3 == 0, 0};
            r.automator->setData(58, &c, sizeof(c));
            r.automator->getData(59, &size);
            // Odd rounds send 100..111 and even rounds send 0..11. For example, round 5 sends 105
            // and round 4 sends 4.
            const int32_t toggle = i % 2 ? 100 + i % 12 : i % 12;
            r.automator->setData(63, &toggle, 4);
            // Every eighth round runs each module's idle work on this thread as well.
            if (i % 8 == 0) {
                r.steps->idle();
                r.drums->idle();
                r.automator->idle();
                std::this_thread::yield();
            }
            // The count is only read as a progress figure, so relaxed ordering is enough.
            rounds.store(i + 1, std::memory_order_relaxed);
        }
    });
    // At least 2000 blocks, and on until the control side has made 2000 rounds
    // of edits, however the threads are scheduled.
    int blocks = 0;
    while (blocks < 2000 || rounds.load(std::memory_order_relaxed) < 2000) {
        // Once the audio side has its 2000 blocks, it yields so the control thread can reach its
        // 2000 rounds.
        if (blocks >= 2000) std::this_thread::yield();
        r.rig.sendMidi(0x90, static_cast<uint8_t>(12 + blocks % 12), 100);
        r.rig.render(128 + blocks % 200);
        ++blocks;
    }
    done.store(true);
    control.join();
    EXPECT_GE(blocks, 2000);
    EXPECT_GE(rounds.load(), 2000);
    // Every one of the twelve patterns is checked, not only pattern 0, which the control thread
    // edited.
    for (int p = 0; p < 12; ++p) {
        const steps::StepPattern& s = r.steps->pattern(p);
        for (const steps::StepLane& l : s.lanes) EXPECT_LT(l.header.loopStart, l.header.loopEnd);
    }
}

} // namespace
