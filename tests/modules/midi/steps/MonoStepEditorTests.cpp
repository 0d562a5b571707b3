// The mono step sequencer's own editor: the sprite lists (compared with the
// golden lists kept beside this file), mouse commands, drags and menus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "tests/modules/midi/steps/StepTestSupport.h"

namespace {

using namespace midiharness;
using namespace Rux::Vy;
using namespace Rux::Vy::steps;

// A sequencer followed by a recorder, prepared once. Editor commands go in through data id 60 and
// sprite lists come out by four-character id, so every test here works only through the module's
// data interface.
struct EditorRig {
    MidiRig rig;
    MonoStepSequencer* seq = nullptr;
    EditorRig() {
        seq = rig.add<MonoStepSequencer>("MonoStepSequencer", 1);
        rig.add<RecordingModule>("MidiRecorder");
        rig.prepare();
    }
    // Packs command, x and y as three int32 values. The ASSERT leaves only this helper when
    // setData refuses, so the calling test goes on and fails later on its own checks.
    void edit(int32_t command, int32_t x, int32_t y) {
        const int32_t c[3] = {command, x, y};
        ASSERT_TRUE(seq->setData(60, c, sizeof(c)));
    }
    // Reads the list as elements of 24 bytes each and stops after the first element whose left is
    // -1. That end marker is kept, so a list with nothing else in it has size 1.
    std::vector<SpriteElement> list(const char (&id)[5]) {
        int32_t size = 0;
        const auto* p = static_cast<const SpriteElement*>(seq->getData(rux::fourCC(id), &size));
        std::vector<SpriteElement> out;
        for (int32_t i = 0; i < size / 24; ++i) {
            out.push_back(p[i]);
            if (p[i].left == -1) break;
        }
        return out;
    }
};

// One text line per element, six space-separated fields: the exact format the golden files hold.
std::string asText(const std::vector<SpriteElement>& list) {
    std::ostringstream os;
    for (const SpriteElement& e : list)
        os << e.left << ' ' << e.top << ' ' << e.right << ' ' << e.bottom << ' ' << e.x << ' ' << e.y << '\n';
    return os.str();
}

// The directory is cut from this source's own compiled path at its last '/', so the golden folder
// is found beside the source wherever the tests are run from.
std::string goldenPath(const std::string& name) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/golden/" + name;
}

// Compares the list with its golden file; RUX_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::vector<SpriteElement>& list, const std::string& name) {
    const std::string text = asText(list);
    // Any value of the variable turns on writing, not only 1. In that mode the test passes without
    // comparing anything.
    if (std::getenv("RUX_UPDATE_GOLDEN")) {
        std::ofstream(goldenPath(name)) << text;
        return;
    }
    std::ifstream in(goldenPath(name));
    // A missing golden file fails here and skips the comparison.
    ASSERT_TRUE(in.good()) << "missing golden file " << name;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name;
}

// Compares raw bytes, so every field must match. The braced values in the tests give the fields in
// SpriteElement's declaration order.
bool hasElement(const std::vector<SpriteElement>& list, SpriteElement e) {
    for (const SpriteElement& x : list)
        if (std::memcmp(&x, &e, sizeof(e)) == 0) return true;
    return false;
}

TEST(MonoStepEditor, GridListOfTheDefaultPatternIsGolden) {
    EditorRig r;
    const std::vector<SpriteElement> grid = r.list("ele1");
    ASSERT_FALSE(grid.empty());
    EXPECT_EQ(grid.back().left, -1);
    // A few elements worked out by hand from the layout.
    EXPECT_TRUE(hasElement(grid, {100, 438, 104, 447, 412, 4})) << "loop end marker after step 16";
    EXPECT_TRUE(hasElement(grid, {0, 423, 4, 432, 0, 4})) << "loop start marker";
    EXPECT_TRUE(hasElement(grid, {29, 267, 57, 278, 422, 4})) << "rate label 1/16";
    EXPECT_TRUE(hasElement(grid, {176, 0, 190, 107, 454, 0})) << "lane scroll thumb";
    EXPECT_TRUE(hasElement(grid, {57, 54, 80, 63, 1, 8})) << "gate 1/16 of step 1";
    EXPECT_TRUE(hasElement(grid, {0, 195, 22, 208, 2, 18})) << "velocity 100 of step 1";
    EXPECT_TRUE(hasElement(grid, {90, 325, 105, 351, 110, 64})) << "an off automation step of row 2";
    expectGolden(grid, "ele1_default.txt");
    // The counter is read before the view change, so the check below shows that changing
    // RowViewLane and asking for the list again raised it.
    const int32_t before = r.seq->redrawCounter();
    r.seq->setParameter(MonoStepSequencer::RowViewLane, 0.25f);
    r.list("ele1");
    EXPECT_GT(r.seq->redrawCounter(), before);
}

// Command codes as the inline comments use them: 3 presses at (x, y), 2 drags to a new y, 0
// releases, 18 picks a menu item (its y is the item index). Steps are 26 pixels wide, so x = 26 *
// k + 5 lands inside step k + 1.
TEST(MonoStepEditor, GridAndPlayheadListsOfAnEditedPatternAreGolden) {
    EditorRig r;
    r.edit(3, 26 + 5, 25);   // mouse down on the velocity of step 2, lane 1
    r.edit(2, 0, 25 - 40);   // drag up by 40: velocity +20 (the step is off: nothing)
    r.edit(0, 0, 0);         // mouse up: step 2 on
    // Velocity moves half a step per pixel: y from 25 to 125 is 100 pixels down, so 100 - 50 = 50.
    // Likewise the 40 pixels up above would have been +20.
    r.edit(3, 5, 25);        // step 1: velocity drag down by 100 -> 50
    r.edit(2, 0, 125);
    r.edit(3, 5, 38);        // note menu of step 1
    r.edit(18, 1, 25);       // "-1"
    r.edit(3, 5, 45);        // chord menu
    r.edit(18, 2, 7);        // "Major 7"
    r.edit(3, 26 * 3 + 5, 53 + 30);  // row 2 (automation lane 2), step 4: on
    r.edit(0, 0, 0);
    r.edit(3, 26 * 3 + 5, 53 + 30);
    r.edit(2, 0, 53 + 30 + 25);      // value 0 - 25 x 0.02 = -0.5
    r.edit(3, 430, 53 + 22);         // ping-pong for lane 2
    // Lane 1 after the edits: step 2 switched on, and step 1 at velocity 50, note -1 and chord 7.
    const StepLane& lane1 = r.seq->pattern(0).lanes[0];
    EXPECT_EQ(lane1.steps[1].flags, 1);
    EXPECT_EQ(lane1.steps[0].velocity, 50);
    EXPECT_EQ(lane1.steps[0].note, -1);
    EXPECT_EQ(lane1.steps[0].chord, 7);
    const StepLane& lane2 = r.seq->pattern(0).lanes[1];
    // Switching on a step of an unused lane marks the lane used.
    EXPECT_EQ(lane2.header.used, 1);
    EXPECT_EQ(lane2.header.playMode, 1);
    EXPECT_FLOAT_EQ(lane2.steps[3].value, -0.5f);
    const std::vector<SpriteElement> grid = r.list("ele1");
    // The note offset -1: minus sign, figures 0 and 1.
    EXPECT_TRUE(hasElement(grid, {25, 66, 30, 70, 5, 37}));
    EXPECT_TRUE(hasElement(grid, {25, 0, 29, 5, 10, 36}));
    EXPECT_TRUE(hasElement(grid, {25, 6, 29, 11, 15, 36}));
    expectGolden(grid, "ele1_edited.txt");

    // ele2 is the playhead list. While stopped it holds only the end marker.
    EXPECT_EQ(r.list("ele2").size(), 1u) << "stopped: empty";
    r.rig.sendMidi(0x90, 36, 100);
    // Five 6000-sample steps plus 100 samples, so the playhead is part-way into step 6 when the
    // list is read.
    r.rig.renderFrames(6000 * 5 + 100, 512);
    const std::vector<SpriteElement> playing = r.list("ele2");
    expectGolden(playing, "ele2_playing.txt");
    ASSERT_EQ(playing.size(), 3u);
    // A second read with no rendering between answers -2 in the first element's left.
    EXPECT_EQ(r.list("ele2")[0].left, -2) << "nothing changed since the last request";
}

TEST(MonoStepEditor, DragsClampVelocityAndLoopMarkers) {
    EditorRig r;
    r.edit(3, 5, 25);          // step 1 (on, velocity 100)
    // Dragging 300 pixels down would give 100 - 150 = -50; the velocity stops at 1.
    r.edit(2, 0, 25 + 300);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].steps[0].velocity, 1);
    // From 1, 300 pixels up would give 151; the velocity stops at 127.
    r.edit(2, 0, 25 - 300);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].steps[0].velocity, 127);

    r.edit(3, 414, 6);         // the loop end marker of row 1
    // Command 1 moves the held marker by x. A large pull left stops at loop start 0 + 1.
    r.edit(1, -100, 0);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].header.loopEnd, 1) << "never below loop start + 1";
    r.edit(0, 0, 0);
    r.edit(3, 26 + 1, 6);      // the end marker, now after step 1
    // A large push right stops at step 64, and the view turns to the page that shows it.
    r.edit(1, 5000, 0);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].header.loopEnd, 64);
    EXPECT_FLOAT_EQ(r.seq->getParameter(MonoStepSequencer::RowViewStep), 1.0f) << "the page flipped to 49-64";
}

// Six points outside the grid, each given the full press, drag, move, menu and release sequence.
// The pattern must stay byte-for-byte equal and no menu may be open.
TEST(MonoStepEditor, HitsOutsideTheGridChangeNothing) {
    EditorRig r;
    const StepPattern before = r.seq->pattern(0);
    for (const auto& at : std::vector<std::pair<int, int>>{{-5, 25}, {10, -3}, {10, 212}, {10, 100000}, {420, 25},
                                                           {-100000, -100000}}) {
        r.edit(3, at.first, at.second);
        r.edit(2, 0, at.second + 50);
        r.edit(1, at.first + 30, 0);
        r.edit(18, 0, 3);
        r.edit(0, 0, 0);
    }
    EXPECT_EQ(std::memcmp(&before, &r.seq->pattern(0), sizeof(StepPattern)), 0);
    int32_t size = 0;
    EXPECT_EQ(r.seq->getData(rux::fourCC("menu"), &size), nullptr);
}

TEST(MonoStepEditor, ViewLaneRowsAndStartingAnUnusedLaneInStep) {
    EditorRig r;
    r.rig.sendMidi(0x90, 36, 100);
    // Three steps and 50 samples in, so lane 1 is already running when lane 3 is started.
    r.rig.renderFrames(6000 * 3 + 50, 512);
    r.seq->setParameter(MonoStepSequencer::RowViewLane, 0.5f);  // lanes 3..6
    // x = 26 * 5 + 5 is step 6 (index 5), the one checked below.
    r.edit(3, 26 * 5 + 5, 30);   // row 0 is lane 3, an automation lane: its value zone
    r.edit(0, 0, 0);
    const StepLane& lane3 = r.seq->pattern(0).lanes[2];
    EXPECT_EQ(lane3.steps[5].flags, 1);
    EXPECT_EQ(lane3.header.used, 1);
    r.rig.renderFrames(6000 * 2, 512);
    // Two more steps pass, and the lane switched on mid-run must share lane 1's step counter
    // instead of starting from 0.
    EXPECT_EQ(r.seq->laneStep(2), r.seq->laneStep(0)) << "the new lane runs in step with lane 1";
    EXPECT_GE(r.seq->laneStep(2), 4);
}

// The gate menu is a 4104-byte block; its last gate entry is item 24, "16/4", and item 25 is
// empty. So choice 25 is refused, and the default gate of 6 stays.
TEST(MonoStepEditor, MenusAndLaneCommands) {
    EditorRig r;
    r.edit(3, 5, 14);  // gate menu of step 1
    int32_t size = 0;
    const auto* menu = static_cast<const EditMenuBlock*>(r.seq->getData(rux::fourCC("menu"), &size));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(size, 4104);
    EXPECT_EQ(menu->kind, 0);
    EXPECT_STREQ(menu->items[24], "16/4");
    EXPECT_STREQ(menu->items[25], "");
    r.edit(18, 0, 25);   // outside the gate list: nothing
    EXPECT_EQ(r.seq->pattern(0).lanes[0].steps[0].gate, 6);
    r.edit(18, 0, 12);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].steps[0].gate, 12);
    r.edit(11, 0, 10);   // copy lane 1
    r.edit(12, 0, 60);   // paste over lane 2
    EXPECT_EQ(std::memcmp(&r.seq->pattern(0).lanes[0], &r.seq->pattern(0).lanes[1], sizeof(StepLane)), 0);
    r.edit(14, 0, 0);    // clear pattern
    EXPECT_EQ(r.seq->pattern(0).lanes[0].header.used, 0);
    r.edit(17, 0, 0);    // restore from the backup: the pattern of construction
    EXPECT_EQ(r.seq->pattern(0).lanes[1].header.used, 0);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].steps[0].gate, 6);
    // Choice 4 sets rate 4. Choice 6 lies past the rate list and leaves it unchanged.
    r.edit(3, 440, 10);  // rate menu of row 1
    r.edit(18, 3, 4);
    EXPECT_EQ(r.seq->pattern(0).lanes[0].header.rate, 4);
    r.edit(18, 3, 6);    // outside the rate list
    EXPECT_EQ(r.seq->pattern(0).lanes[0].header.rate, 4);
}

} // namespace
