// The MIDI-learn menu of a parameter: its entries and their states, what each
// action does to the assignment table, and the parameters that offer none.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <string>
#include <vector>

#include "framework/ParameterInfo.h"
#include "shell/gui/CCorvexSuiteMidiLearn.h"
#include "tests/shell/MidiAssignmentTestRig.h"

namespace {

// A module whose parameters carry the flags 0, 1, 2 and 3.
class FlagModule : public zpDSP {
public:
    FlagModule() : zpDSP(nullptr, nullptr) { setParameterTable(kRows, 4, 4); }

private:
    // The rows differ only in the flag column, which runs 0 to 3. The tests show that flags 0 and
    // 2 offer menu entries and flags 1 and 3 don't.
    static constexpr ParameterInfo kRows[4] = {
        {0, "f0", 0, 0.0f, "Flags 0", nullptr, "", 0, nullptr},
        {1, "f1", 0, 0.0f, "Flags 1", nullptr, "", 1, nullptr},
        {2, "f2", 0, 0.0f, "Flags 2", nullptr, "", 2, nullptr},
        {3, "f3", 0, 0.0f, "Flags 3", nullptr, "", 3, nullptr},
    };
};

struct Item {
    // Each menu entry as its text and enabled state, compared field by field.
    std::string text;  // "-" for a separator
    bool enabled;
    bool operator==(const Item&) const = default;
};

// Lists the menu as text and enabled state, with separators written as "-".
std::vector<Item> items(const QMenu& menu) {
    std::vector<Item> out;
    for (QAction* a : menu.actions()) out.push_back({a->isSeparator() ? "-" : a->text().toStdString(), a->isEnabled()});
    return out;
}

// Matches on a prefix because some texts carry the CC number, such as "Forget MIDI CC 74"; it
// gives nullptr when nothing matches.
QAction* item(const QMenu& menu, const QString& prefix) {
    for (QAction* a : menu.actions())
        if (a->text().startsWith(prefix)) return a;
    return nullptr;
}

class MidiLearn : public ::testing::Test {
protected:
    shelltest::Rig rig;
    // Parent of each learn node; the tests read its children.
    rux::Node controllerNode;  // the shell controller's node
};

TEST_F(MidiLearn, UnassignedParameterOffersOnlyLearn) {
    CCorvexSuiteMidiLearn learn(&controllerNode, &rig.synth, rig.table.get(), 1);
    QMenu menu;
    // The header carries the parameter's name and is disabled, followed by a separator and five
    // actions. With no assignment only Learn is enabled.
    learn.fillContextMenu(&menu);
    EXPECT_EQ(items(menu), (std::vector<Item>{{"P1", false},
                                              {"-", true},
                                              {"Learn MIDI CC", true},
                                              {"Forget MIDI CC", false},
                                              {"Set Min", false},
                                              {"Set Max", false},
                                              {"Invert Range", false}}));
    // The node is the controller's child and finds its actions by name only.
    std::vector<rux::INode*> children;
    // Exactly one child, the learn node itself, which is added to the controller node it was
    // given.
    controllerNode.collectChildren(children, "", 0);
    EXPECT_EQ(children, std::vector<rux::INode*>{&learn});
    EXPECT_TRUE(learn.hasAttribute("Set Max"));
    EXPECT_NE(learn.findAttribute("Learn MIDI CC"), nullptr);
    // A name that is not one of the node's own actions finds nothing.
    EXPECT_EQ(learn.findAttribute("LoadAssignments"), nullptr);
    EXPECT_FALSE(learn.hasAttribute("LoadAssignments"));
}

TEST_F(MidiLearn, AssignedParameterEditsItsRangeAndForgets) {
    // CC 74 is bound to synth parameter 1 with the range 0.1 to 0.9.
    ASSERT_TRUE(rig.add(74, &rig.synth, 1, 0.1f, 0.9f));
    CCorvexSuiteMidiLearn learn(&controllerNode, &rig.synth, rig.table.get(), 1);
    QMenu menu;
    learn.fillContextMenu(&menu);
    const std::vector<Item> shown = items(menu);
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[3], (Item{"Forget MIDI CC 74", true}));
    // With an assignment every action from index 2 on is enabled.
    for (size_t i = 2; i < shown.size(); ++i) EXPECT_TRUE(shown[i].enabled) << shown[i].text;

    AssignmentInfo info;
    // Set Max and Set Min take the parameter's current value, so the range becomes 0.2 to 0.6.
    rig.synth.setParameter(1, 0.6f);
    item(menu, "Set Max")->trigger();
    rig.synth.setParameter(1, 0.2f);
    item(menu, "Set Min")->trigger();
    ASSERT_EQ(rig.table->findAssignment(&rig.synth, 1, &info), 74);
    EXPECT_FLOAT_EQ(info.maximum, 0.6f);
    EXPECT_FLOAT_EQ(info.minimum, 0.2f);
    // Invert swaps the ends: minimum 0.6, maximum 0.2.
    item(menu, "Invert Range")->trigger();
    rig.table->findAssignment(&rig.synth, 1, &info);
    EXPECT_FLOAT_EQ(info.minimum, 0.6f);
    EXPECT_FLOAT_EQ(info.maximum, 0.2f);

    Action* forget = learn.action("Forget MIDI CC");
    ASSERT_NE(forget, nullptr);
    // A spy counts the action's dspStateChanged signals from here on.
    QSignalSpy changed(forget, SIGNAL(dspStateChanged()));
    item(menu, "Forget MIDI CC")->trigger();
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 1), -1);
    // Gone meanwhile: nothing to remove, still reported as done.
    EXPECT_TRUE(forget->trigger());
    // One signal from the menu trigger and one from the direct trigger, so the signal comes even
    // when nothing was removed.
    EXPECT_EQ(changed.count(), 2);
    // The range actions find nothing, change nothing and succeed.
    for (const char* name : {"Set Min", "Set Max", "Invert Range"}) EXPECT_TRUE(learn.action(name)->trigger()) << name;
    // The range actions removed or added nothing, so the table stays empty.
    EXPECT_EQ(rig.table->assignmentCount(), 0);
}

TEST_F(MidiLearn, LearnArmsTheTableAndTheLastRequestWins) {
    CCorvexSuiteMidiLearn first(&controllerNode, &rig.synth, rig.table.get(), 1);
    CCorvexSuiteMidiLearn second(&controllerNode, &rig.synth, rig.table.get(), 2);
    // One triggerStart and one triggerEnd come around a single trigger.
    QSignalSpy start(first.action("Learn MIDI CC"), SIGNAL(triggerStart()));
    QSignalSpy end(first.action("Learn MIDI CC"), SIGNAL(triggerEnd()));
    EXPECT_TRUE(first.action("Learn MIDI CC")->trigger());
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(end.count(), 1);
    EXPECT_TRUE(rig.table->isLearnPending());
    // The table is armed to replace any earlier binding when the next controller comes in.
    EXPECT_TRUE(rig.table->replaceOnLearn());
    // A second request on parameter 2 takes over the pending learn.
    EXPECT_TRUE(second.action("Learn MIDI CC")->trigger());

    // Controller 20 on channel 1 completes the learn for parameter 2 with the full range 0 to 1.
    rig.send(0xB0, 20, 127);
    EXPECT_FALSE(rig.table->isLearnPending());
    const std::vector<AssignmentInfo> all = rig.table->assignments();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].list, 20);
    EXPECT_EQ(all[0].module, &rig.synth);
    EXPECT_EQ(all[0].parameter, 2);
    EXPECT_FLOAT_EQ(all[0].minimum, 0.0f);
    EXPECT_FLOAT_EQ(all[0].maximum, 1.0f);
    EXPECT_EQ(all[0].hostIndex, -1) << "no Router behind the table";
}

TEST_F(MidiLearn, ParametersWithoutLearnOrDescriptionGetNoEntries) {
    FlagModule module;
    const struct {
        long parameter;
        bool offered;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, false}, {-1, false}};
    for (const auto& c : cases) {
        CCorvexSuiteMidiLearn learn(&controllerNode, &module, rig.table.get(), c.parameter);
        QMenu menu;
        learn.fillContextMenu(&menu);
        // A parameter either gets all seven entries or none.
        EXPECT_EQ(menu.actions().size(), c.offered ? 7 : 0) << c.parameter;
    }
}

TEST_F(MidiLearn, WithoutTableOrModuleEveryActionIsDisabledAndRefuses) {
    ASSERT_TRUE(rig.add(5, &rig.synth, 1));
    CCorvexSuiteMidiLearn noTable(&controllerNode, &rig.synth, nullptr, 1);
    CCorvexSuiteMidiLearn noModule(&controllerNode, nullptr, rig.table.get(), 1);
    for (CCorvexSuiteMidiLearn* learn : {&noTable, &noModule}) {
        // Five actions each time; all of them are disabled and answer false when triggered.
        ASSERT_EQ(learn->menuActions().size(), 5);
        for (Action* a : learn->menuActions()) {
            EXPECT_FALSE(qobject_cast<MidiLearnAction*>(a)->isEnabled()) << a->getName().toStdString();
            EXPECT_FALSE(a->trigger()) << a->getName().toStdString();
        }
    }
    QMenu menu;
    noTable.fillContextMenu(&menu);
    // Without a table the menu is still built, with Learn disabled.
    EXPECT_EQ(items(menu)[2], (Item{"Learn MIDI CC", false}));
    noModule.fillContextMenu(&menu);  // no module, no description
    // The count stays at the seven entries from noTable, so noModule added none.
    EXPECT_EQ(menu.actions().size(), 7);
    // The refused actions left the table's one assignment in place and armed no learn.
    EXPECT_EQ(rig.table->assignmentCount(), 1);
    EXPECT_FALSE(rig.table->isLearnPending());
}

} // namespace
