// The loop automator's edit commands, selections, view data and undo.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/ruxTypes.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "tests/modules/midi/automation/LoopAutomatorTestSupport.h"

namespace {

using namespace midiharness;
using namespace autotest;
using namespace Rux::Vy;
using namespace Rux::Vy::automation;

// Wraps a rig holding a single LoopAutomator whose wall clock is a manual clock. This lets tests
// control the time between edits, which the undo test relies on.
struct EditRig {
    MidiRig rig{48000.0f, false};
    LoopAutomator* automator = nullptr;
    CodeObserver* observer = nullptr;
    ManualClock clock;
    EditRig() {
        automator = rig.add<LoopAutomator>("LoopAutomator");
        // The clock and observer are attached before prepare() and the first render, so no
        // notification or timestamp is missed.
        automator->setWallClock(clock.clock());
        observer = new CodeObserver;
        automator->setObserver(observer);
        rig.prepare();
        rig.render(64);
    }
    void edit(int32_t command, int32_t lane = 0, int32_t step = 0, int32_t value = 0, int32_t alt = 0,
              int32_t extend = 0, int32_t fine = 0) {
        // Every command goes through data id 58 as a LaneEditCommand. setData is expected to
        // return true even for the out-of-range edits below, which change nothing.
        const LaneEditCommand c{command, lane, step, value, alt, extend, fine};
        EXPECT_TRUE(automator->setData(58, &c, sizeof(c)));
    }
    // Command 13 places a point at (lane, step) with the given value.
    void point(int32_t lane, int32_t step, int32_t value) { edit(13, lane, step, value); }
    // Renders a block and delivers the notifications.
    void settle() {
        rig.render(512);
        automator->idle();
    }
    const AutomationStep& step(int32_t lane, int32_t s) const { return automator->pattern().lanes[lane].steps[s]; }
    std::vector<StepSelectionRect> selection() const {
        return std::vector<StepSelectionRect>(automator->selection(), automator->selection() + automator->selectionCount());
    }
};

TEST(LoopAutomatorEditing, AddingTheFirstPointStartsConstantLanesOnly) {
    EditRig r;
    r.automator->setParameter(LoopAutomator::RowLaneActive1, 0.0f);  // not consulted by this start
    r.automator->setParameter(LoopAutomator::RowLaneMode1 + 1, 0.5f); // lane 2: Key Held
    r.settle();
    r.observer->codes.clear();
    // Command 2 adds a point at step 3 in lane 0, which is constant, and in lane 1, which is set
    // to Key Held. Only lane 0 should start running.
    r.edit(2, 0, 3);
    r.edit(2, 1, 3);
    r.settle();
    EXPECT_EQ(r.automator->pattern().lanes[0].hasPoints, 1);
    EXPECT_GE(r.observer->count(rux::fourCC("lnct")), 1);
    EXPECT_TRUE(r.automator->laneRunning(0));
    EXPECT_FALSE(r.automator->laneRunning(1)) << "a key lane waits for its key";
    r.observer->codes.clear();
    r.edit(3, 0, 3);  // its last point
    r.settle();
    EXPECT_FALSE(r.automator->laneRunning(0));
    // Removing the last point stops the lane and sends exactly one "lnct" notification.
    EXPECT_EQ(r.observer->count(rux::fourCC("lnct")), 1);
}

TEST(LoopAutomatorEditing, LoopsResolutionAndRangesAreBounded) {
    EditRig r;
    // A loop end of 40 is clamped to 32. Once the end is 10, a start of 10 becomes 9, which keeps
    // the start below the end, and a start of 30 is ignored.
    r.edit(15, 0, 40);
    EXPECT_EQ(r.automator->pattern().lanes[0].loopEnd, 32);
    r.edit(15, 0, 10);
    r.edit(14, 0, 10);
    EXPECT_EQ(r.automator->pattern().lanes[0].loopStart, 9);
    r.edit(14, 0, 30);
    EXPECT_EQ(r.automator->pattern().lanes[0].loopStart, 9);
    // Command 17 accepts resolution 6 but ignores 7, 9, -1 and 1000.
    r.edit(17, 0, 0, 6);
    EXPECT_EQ(r.automator->pattern().lanes[0].resolution, 6);
    for (int32_t bad : {7, 9, -1, 1000}) r.edit(17, 0, 0, bad);
    EXPECT_EQ(r.automator->pattern().lanes[0].resolution, 6);
    // The whole pattern is saved so that a byte-wise comparison can prove the out-of-range edits
    // changed nothing.
    const AutomationPattern before = r.automator->pattern();
    // Lanes past the twelfth, steps past 31, negative steps and commands outside 1..47: nothing.
    r.edit(2, 12, 3);
    r.edit(2, -1, 3);
    r.edit(2, 0, 32);
    r.edit(13, 0, 100, 50);
    r.edit(2, 0, -1);
    r.edit(48, 0, 1);
    r.edit(0, 0, 1);
    EXPECT_EQ(std::memcmp(&before, &r.automator->pattern(), sizeof(before)), 0);
}

TEST(LoopAutomatorEditing, SelectionsAndTheirMoves) {
    EditRig r;
    // The value 0x0304 means 3 lanes (high byte) by 4 steps (low byte), starting at lane 1 and
    // step 2. The rectangle reads {firstStep, firstLane, endStep, endLane} with exclusive ends.
    r.edit(18, 1, 2, 0x0304);
    EXPECT_EQ(r.selection(), (std::vector<StepSelectionRect>{{2, 1, 6, 4}})) << "steps 2..5 of lanes 1..3";
    r.point(1, 2, 40);
    r.point(3, 5, -40);
    r.edit(21);
    r.edit(20, 0, 0, 0x81FF);  // dx -127, dy -1: clamped to the pattern
    EXPECT_EQ(r.selection(), (std::vector<StepSelectionRect>{{0, 0, 0, 3}}));
    EXPECT_EQ(r.step(1, 2).flags, 0) << "moved, not copied";
    // Command 32 clears the selection and command 31 inverts it.
    r.edit(32);
    EXPECT_TRUE(r.selection().empty());
    r.edit(31);
    EXPECT_EQ(r.selection(), (std::vector<StepSelectionRect>{{0, 0, 32, 12}})) << "inverting nothing selects all";
    r.edit(31);
    EXPECT_TRUE(r.selection().empty());
    // Inverting a block in the middle: rectangles around it that cover every other cell once.
    r.edit(18, 3, 10, 0x0202);
    r.edit(31);
    const std::vector<StepSelectionRect> around = r.selection();
    ASSERT_LE(around.size(), 16u);
    int cells = 0;
    for (const StepSelectionRect& x : around) {
        cells += (x.endStep - x.firstStep) * (x.endLane - x.firstLane);
        EXPECT_TRUE(x.endStep <= 10 || x.firstStep >= 12 || x.endLane <= 3 || x.firstLane >= 5);
    }
    EXPECT_EQ(cells, 32 * 12 - 4);
}

TEST(LoopAutomatorEditing, ValueOperationsOnTheSelection) {
    EditRig r;
    r.point(0, 0, 10);
    r.point(0, 1, 30);
    // Command 33 selects lane 0's row, and command 25 sets every point to the mean (10 and 30 give
    // 20).
    r.edit(33);  // lane 1 row
    r.edit(25);  // average
    EXPECT_EQ(r.step(0, 0).value, 20.0f);
    EXPECT_EQ(r.step(0, 1).value, 20.0f);
    r.point(0, 0, 10);
    r.point(0, 1, 30);
    // Spread moves each value away from the mean of 20, from ±10 to ±15.
    r.edit(26);  // spread
    EXPECT_EQ(r.step(0, 0).value, 5.0f);
    EXPECT_EQ(r.step(0, 1).value, 35.0f);
    r.point(0, 7, 0);
    // The ramp goes by point order, not step distance. The three points at steps 0, 1 and 7 get
    // −100, 0 and 100, and command 29 reverses that.
    r.edit(28);  // ramp up over three points
    EXPECT_EQ(r.step(0, 0).value, -100.0f);
    EXPECT_EQ(r.step(0, 1).value, 0.0f);
    EXPECT_EQ(r.step(0, 7).value, 100.0f);
    r.edit(29);
    EXPECT_EQ(r.step(0, 0).value, 100.0f);
    EXPECT_EQ(r.step(0, 7).value, -100.0f);
    r.edit(47);  // delete the selection
    EXPECT_EQ(r.automator->pattern().lanes[0].hasPoints, 0);
}

TEST(LoopAutomatorEditing, ViewLaneStepsAndScrollWaitsForItsCountdown) {
    EditRig r;
    r.edit(9);
    r.edit(9);
    EXPECT_EQ(r.automator->viewLane(), 2);
    // The view-lane parameter is the lane divided by 8.
    EXPECT_FLOAT_EQ(r.automator->getParameter(LoopAutomator::RowViewLane), 2.0f / 8.0f);
    r.edit(8);
    EXPECT_EQ(r.automator->viewLane(), 1);
    // Command 10 jumps straight to a lane, and 20 is clamped to 8. Command 9 cannot go past 8.
    r.edit(10, 20);
    EXPECT_EQ(r.automator->viewLane(), 8);
    r.edit(9);
    EXPECT_EQ(r.automator->viewLane(), 8);
    r.edit(10, 0);
    r.edit(19, 0, 0, 1);
    r.edit(19, 0, 0, 1);
    EXPECT_EQ(r.automator->viewLane(), 1) << "once within 100 ms";
    // At 48 kHz, 4800 frames are exactly the 100 ms scroll wait.
    r.rig.renderFrames(4800, 512);
    r.edit(19, 0, 0, 1);
    EXPECT_EQ(r.automator->viewLane(), 2);
}

TEST(LoopAutomatorEditing, ViewDataOfTheVisibleLanes) {
    EditRig r;
    r.point(0, 2, 50);
    r.point(0, 12, -50);
    r.point(0, 20, 10);  // outside the loop 0..16
    r.settle();
    int32_t size = 0;
    const auto* d = static_cast<const LaneDisplayRecord*>(r.automator->getData(59, &size));
    // Data id 59 returns one record per visible lane, 3440 bytes in all.
    ASSERT_EQ(size, 3440);
    EXPECT_EQ(d[0].hasPoints, 1);
    EXPECT_EQ(d[0].loopEnd, 16);
    EXPECT_EQ(d[0].pointsInLoop, 2);
    // Step 2 reaches the point at step 12 after 10 steps. Step 20 lies outside the loop, so it
    // reports -1.
    EXPECT_EQ(d[0].steps[2].stepsToNext, 10);
    EXPECT_EQ(d[0].steps[2].nextValue, -50);
    EXPECT_EQ(d[0].steps[20].stepsToNext, -1);
    // From step 12 the walk passes the loop end after 4 steps and meets step 2 after 6.
    EXPECT_EQ(d[0].steps[12].stepsToNext, 4);
    EXPECT_EQ(d[0].wrapRest, 2);
    // From −50 at step 12, after 4 of the 6 steps toward +50, the value is (int)(66.67) − 50 = 16.
    EXPECT_EQ(d[0].wrapValue, static_cast<int32_t>(4.0f / 6.0f * 100.0f) - 50);
    EXPECT_EQ(d[0].wrapTarget, 50);
    const auto* steps = static_cast<const int32_t*>(r.automator->getData(62, &size));
    // Data id 62 holds one int32 per lane (48 bytes for 12 lanes), and a lane without points
    // reports -1.
    ASSERT_EQ(size, 48);
    EXPECT_GE(steps[0], 0);
    EXPECT_EQ(steps[1], -1);
}

TEST(LoopAutomatorEditing, EditsUndoAndRedoByteExactAndTheFirstEditAfterALoadUndoes) {
    EditRig r;
    LoopAutomatorPatternModel* model = r.automator->patternModel();
    int32_t size = 0;
    EXPECT_EQ(r.automator->getData(66, &size), model);
    PatternModelDriver::Operations ops;
    ops.snapshot = [&] {
        const auto* p = reinterpret_cast<const uint8_t*>(&r.automator->pattern());
        return PatternModelDriver::Bytes(p, p + sizeof(AutomationPattern));
    };
    ops.canUndo = [&] { return model->canUndo(); };
    ops.undo = [&] { model->undo(); };
    ops.redo = [&] { model->redo(); };
    PatternModelDriver driver(ops);
    driver.expectEditUndoRedo([&] {
        r.edit(4);
        r.point(2, 5, 70);
    });

    // Three gestures, seconds apart: three undo steps, byte for byte both ways.
    r.automator->setData(40, &r.automator->pattern(), sizeof(AutomationPattern));
    std::vector<PatternModelDriver::Bytes> states{ops.snapshot()};
    const std::vector<std::function<void()>> gestures = {
        [&] { r.edit(4); r.edit(5, 2); },
        [&] { r.edit(12, 2, 5); r.edit(11, 2, 5, 10); r.edit(11, 2, 5, 20); },
        [&] { r.edit(4); r.edit(2, 0, 9); r.edit(15, 0, 12); },
    };
    for (const auto& g : gestures) {
        // Moving the clock 5 s ahead before each gesture makes every gesture its own undo step,
        // while the edits inside one gesture merge.
        r.clock.advance(5.0);
        g();
        states.push_back(ops.snapshot());
        EXPECT_NE(states.back(), states[states.size() - 2]);
    }
    for (int i = 2; i >= 0; --i) {
        ASSERT_TRUE(model->canUndo());
        model->undo();
        EXPECT_TRUE(ops.snapshot() == states[i]) << i;
    }
    EXPECT_FALSE(model->canUndo());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(model->canRedo());
        model->redo();
        EXPECT_TRUE(ops.snapshot() == states[i]) << i;
    }

    AutomationPattern loaded;
    resetPattern(loaded);
    loaded.lanes[7].steps[9] = AutomationStep{1, -33.0f};
    loaded.lanes[7].hasPoints = 1;
    // Loading a pattern clears the undo history, yet the first edit made after the load can still
    // be undone back to exactly the loaded bytes.
    ASSERT_TRUE(r.automator->setData(40, &loaded, sizeof(loaded)));
    EXPECT_FALSE(model->canUndo());
    r.clock.advance(5.0);
    driver.expectEditUndoRedo([&] {
        r.edit(4);
        r.point(3, 1, 5);
    });
    model->undo();
    EXPECT_EQ(std::memcmp(&r.automator->pattern(), &loaded, sizeof(loaded)), 0) << "back to the loaded pattern";
}

} // namespace
