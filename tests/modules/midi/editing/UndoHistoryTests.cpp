// Undo history with time-based coalescing (manual clock), the randomize
// browse history and the editor-state store.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "modules/midi/editing/EditStateBuffer.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/editing/UndoHistory.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using midiharness::ManualClock;

// A pattern record of 37 bytes (not a multiple of 4) whose content follows one number.
using Record = std::array<uint8_t, 37>;
// Each byte mixes n with its index, so the records differ for every n the tests use: byte 0 is n*7
// + (n>>3), which rises strictly from 0 for n = 0 up to 249 for n = 35. For example, n = 9 gives
// byte 0 = 63 + 1 = 64 and byte 1 = 77.
Record recordFor(int n) {
    Record r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(n * 7 + i * 13 + (n >> 3));
    return r;
}

// A model's edit: the pre-edit snapshot once, then the edited state.
struct Editor {
    // The history holds snapshots of one Record each and reads time from the manual clock, so the
    // coalescing window moves only when a test calls advance.
    explicit Editor(ManualClock& clock) : history(sizeof(Record), clock.clock()) {}
    // Each edit runs before-edit, change and after-edit, with preEdit and group shared across
    // calls; the first test shows that three edits still give only one pre-edit snapshot.
    void edit(int n) {
        PatternUndoRecorder::beforeEdit(history, pattern.data(), 0, preEdit);
        pattern = recordFor(n);
        // The group number tags the snapshot; the tests show that equal groups, or groups close
        // enough in clock time, fold into one entry.
        PatternUndoRecorder::afterEdit(history, pattern.data(), group, 0);
    }
    // canUndo is checked first; a successful undo writes the restored bytes straight into pattern.
    bool undo() { return history.canUndo() && history.undo(pattern.data()); }
    bool redo() { return history.canRedo() && history.redo(pattern.data()); }
    UndoHistory history;
    Record pattern = recordFor(0);
    bool preEdit = false;
    int group = 0;
};

// Three edits of group 1 leave the pre-edit state and one gesture state. So one undo goes back to
// 0, a second undo has nothing left, and redo jumps straight to 3.
TEST(UndoHistoryTest, EditsOfOneGestureFoldIntoOneSnapshot) {
    ManualClock clock;
    Editor e(clock);
    e.group = 1;
    for (int n = 1; n <= 3; ++n) e.edit(n);
    EXPECT_EQ(e.history.count(), 2) << "the pre-edit snapshot and one for the gesture";
    EXPECT_TRUE(e.undo());
    EXPECT_EQ(e.pattern, recordFor(0));
    EXPECT_FALSE(e.undo());
    EXPECT_TRUE(e.redo());
    EXPECT_EQ(e.pattern, recordFor(3));
}

// With 1 second between groups 1 and 2 the second gesture folds into the first (count 2); with 3
// seconds it gets its own entry (count 3).
TEST(UndoHistoryTest, GesturesCloserThanTwoSecondsFold) {
    for (const auto& [gap, expected] : std::vector<std::pair<double, int>>{{1.0, 2}, {3.0, 3}}) {
        ManualClock clock;
        Editor e(clock);
        e.group = 1;
        e.edit(1);
        clock.advance(gap);
        e.group = 2;
        e.edit(2);
        EXPECT_EQ(e.history.count(), expected) << "gap " << gap;
    }
}

// Each edit has its own group and 3 seconds between, so none fold. The pre-edit 0 plus 35 edits
// make 36 states.
TEST(UndoHistoryTest, UndoAndRedoAreByteExactAcrossTheWrap) {
    ManualClock clock;
    Editor e(clock);
    for (int g = 1; g <= 35; ++g) {
        e.group = g;
        e.edit(g);
        clock.advance(3.0);
    }
    // Only the newest 30 of the 36 states are held (6 through 35), so the oldest six are dropped.
    EXPECT_EQ(e.history.count(), 30);
    int steps = 0;
    while (e.undo()) {
        ++steps;
        ASSERT_EQ(e.pattern, recordFor(35 - steps)) << "undo step " << steps;
    }
    // 29 undo steps walk from state 35 down to state 6, the oldest one held.
    EXPECT_EQ(steps, 29);
    EXPECT_FALSE(e.history.undo(e.pattern.data())) << "the history itself refuses too";
    while (e.redo()) {
        --steps;
        ASSERT_EQ(e.pattern, recordFor(35 - steps)) << "redo back to " << 35 - steps;
    }
    EXPECT_EQ(steps, 0);
}

// After the undo the history holds 0, 1, 2, 3 and shows 2. The next edit stores the restored 2 in
// place of 3 and then 9, giving 0, 1, 2, 2, 9.
TEST(UndoHistoryTest, EditAfterUndoReplacesTheNewestWithTheRestoredState) {
    ManualClock clock;
    Editor e(clock);
    for (int g = 1; g <= 3; ++g) {
        e.group = g;
        e.edit(g);
        clock.advance(3.0);
    }
    ASSERT_TRUE(e.undo());  // shows 2
    e.group = 4;
    e.edit(9);
    EXPECT_FALSE(e.history.canRedo());
    EXPECT_EQ(e.history.count(), 5) << "pre-edit 0, 1, restored 2, then 9";
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.pattern, recordFor(2));
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.pattern, recordFor(2)) << "3 was replaced by the restored 2";
}

// Undo followed by redo reloads the newest state. The edit that follows is not stored, so state 5
// never enters the history; the later edit 6 is stored after state 2, which is what the final undo
// brings back.
TEST(UndoHistoryTest, UndoThenRedoToTheNewestThenEditStoresNothingOnce) {
    ManualClock clock;
    Editor e(clock);
    for (int g = 1; g <= 2; ++g) {
        e.group = g;
        e.edit(g);
        clock.advance(3.0);
    }
    ASSERT_TRUE(e.undo());
    ASSERT_TRUE(e.redo());
    const int before = e.history.count();
    e.group = 3;
    e.edit(5);
    EXPECT_EQ(e.history.count(), before) << "the first push after the reload stores nothing";
    clock.advance(3.0);
    e.group = 4;
    e.edit(6);
    EXPECT_EQ(e.history.count(), before + 1);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.pattern, recordFor(2));
}

// The history here holds 8-byte states, matching the uint64_t values pushed. A null state is
// ignored, and pushing the same bytes under a new group adds nothing.
TEST(UndoHistoryTest, ClearAndNullStates) {
    ManualClock clock;
    UndoHistory h(8, clock.clock());
    h.push(nullptr, 1, 0, false);
    EXPECT_EQ(h.count(), 0);
    const uint64_t a = 1, b = 2;
    h.push(&a, 1, 0, true);
    h.push(&b, 2, 0, false);
    h.push(&b, 3, 0, false);
    EXPECT_EQ(h.count(), 2) << "an unchanged state is not stored";
    h.clear();
    EXPECT_EQ(h.count(), 0);
    EXPECT_FALSE(h.canUndo());
    // Undo and redo on an empty history both fail and leave out at 7.
    uint64_t out = 7;
    EXPECT_FALSE(h.undo(&out));
    EXPECT_FALSE(h.redo(&out));
    EXPECT_EQ(out, 7u);
}

// Randomize three times, back twice: the first randomization shows; a new
// randomization starts from the series start and drops the forward entries.
TEST(RandomizeHistoryTest, BrowsingBackAndANewRandomization) {
    // The history holds up to 30 entries of 4 bytes each. The first push, value 100, returns 0 and
    // stays the series start; pushes 1, 2 and 3 give three back steps.
    RandomizeHistory h(30, sizeof(int32_t));
    int32_t pattern = 100;
    EXPECT_EQ(h.push(&pattern), 0);
    for (int32_t r = 1; r <= 3; ++r) h.push(&r);
    EXPECT_EQ(h.backSteps(), 3);
    ASSERT_TRUE(h.back(&pattern));
    ASSERT_TRUE(h.back(&pattern));
    EXPECT_EQ(pattern, 1);
    EXPECT_EQ(h.forwardSteps(), 2);
    int32_t start;
    std::memcpy(&start, h.seriesStart(), sizeof(start));
    EXPECT_EQ(start, 100);
    const int32_t fresh = 4;
    // A push while browsed back to 1 drops the forward entries 2 and 3. The history then holds
    // 100, 1, 4, so forward fails and back shows 1.
    h.push(&fresh);
    EXPECT_EQ(h.forwardSteps(), 0);
    EXPECT_FALSE(h.forward(&pattern));
    ASSERT_TRUE(h.back(&pattern));
    EXPECT_EQ(pattern, 1);
}

TEST(RandomizeHistoryTest, BackStopsAtTheOldestHeldEntry) {
    RandomizeHistory h(30, sizeof(int32_t));
    // 40 pushes into 30 slots keep values 10 through 39, so 29 back steps end on 10.
    for (int32_t r = 0; r < 40; ++r) h.push(&r);
    EXPECT_EQ(h.backSteps(), 29);
    int32_t shown = -1, steps = 0;
    while (h.back(&shown)) ++steps;
    EXPECT_EQ(steps, 29);
    EXPECT_EQ(shown, 10) << "never wraps round to the newest entry";
    // A history with nothing pushed has no series, so back fails.
    RandomizeHistory idle(30, 4);
    EXPECT_FALSE(idle.back(&shown)) << "no series";
}

// Storing under id 3 again replaces the old copy. A null pointer or a negative size stores
// nothing, so one entry remains, prefixed with its length as 4 little-endian bytes.
TEST(EditStateBufferTest, StoresLengthPrefixedCopiesAndReplacesById) {
    EditStateBuffer b;
    b.storeState(3, "abc", 3);
    b.storeState(3, "xy", 2);
    b.storeState(4, nullptr, 5);  // refused
    b.storeState(5, "q", -1);     // refused
    ASSERT_EQ(b.size(), 1u);
    const std::vector<uint8_t>* blob = b.find(3);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(*blob, (std::vector<uint8_t>{2, 0, 0, 0, 'x', 'y'}));
}

} // namespace
