// Binding by target text, parameter values back to the widgets, and data
// notifications, against a real engine patch.

#include <gtest/gtest.h>

#include <QPushButton>

#include <thread>

#include "tests/zpRTAS/zpQtGUI/BindingTestRig.h"

namespace {

using namespace bindingtest;

// Expected result of connecting one target text to a fresh widget.
struct GrammarCase {
    const char* target;
    bool result;
    int connections;         // of the widget afterwards
    std::vector<int> ids;    // notifications made, in order
};

TEST_F(BindingFixture, TargetGrammar) {
    // Entries are split on '|'. Each one is a root attribute, a node attribute path, or a DSP path
    // ending in user: or idle: followed by an id. An all-digit id is decimal. Other text of up to
    // four characters is packed with the first character in the high byte and zero bytes filling
    // the rest, so ab gives 0x61620000. Notifications made by earlier entries remain even when a
    // later entry fails.
    const GrammarCase cases[] = {
        {"./patch/synth/Level", true, 1, {}},
        {"Volume", true, 1, {}},                              // attribute of the root
        {"./patch/synth/user:stld", true, 0, {0x73746C64}},
        {"./patch/synth/user:ab", true, 0, {0x61620000}},
        {"./patch/synth/idle:2001", true, 0, {2001}},
        {"./patch/synth/user:", false, 0, {}},                // empty id
        {"./patch/synth/idle:", false, 0, {}},
        {"./patch/synth/user:abcde", false, 0, {}},           // no id: tried as an attribute path
        {"./patch/synth/user:404", false, 0, {}},             // the factory does not serve it
        {"./nowhere/user:5", false, 0, {}},                   // not a DSP
        {"./ctl/user:5", false, 0, {}},
        {"./patch/synth/Nope", false, 0, {}},
        {"./nowhere/Level", false, 0, {}},
        {"Nope", false, 0, {}},
        {"./ctl/DoIt", false, 0, {}},                         // an action does not count
        {"./patch/synth/Level|./patch/synth/user:1001|./patch/synth/idle:2001", true, 1, {1001, 2001}},
        {"./patch/synth/user:1030|./ctl/DoIt", false, 0, {1030}},
        {"Nope|./patch/synth/Mode", true, 1, {}},
        {"./patch/synth/Level|Nope", false, 1, {}},           // the last entry decides
    };
    // A fresh widget and a cleared factory log each time, so the counts belong to this target
    // alone.
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.target);
        factory->made.clear();
        FullWidget widget;
        EXPECT_EQ(dispatcher->connectTarget(&widget, c.target), c.result);
        EXPECT_EQ(static_cast<int>(dispatcher->connectionsOf(&widget).size()), c.connections);
        std::vector<int> ids;
        for (const auto& made : factory->made) ids.push_back(made.id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(BindingFixture, UserBeatsIdleAndUserNotificationsAreDeliveredAtOnce) {
    FullWidget widget;
    // When both markers appear, the entry is made as a user notification with id 9, and the full
    // text is kept as its entry.
    ASSERT_TRUE(dispatcher->connectTarget(&widget, "./patch/synth/user:/idle:9"));
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0].id, 9);
    EXPECT_EQ(factory->made[0].entry, "./patch/synth/user:/idle:9");
    CountingNotification* n = factory->made[0].notification;
    EXPECT_EQ(n->triggers, 1) << "delivered once when bound";
    dispatcher->idle();
    EXPECT_EQ(n->triggers, 1) << "a /user: notification is not polled";

    // An idle-only entry, made second, so it sits at made[1].
    ASSERT_TRUE(dispatcher->connectTarget(&widget, "./patch/synth/idle:2001"));
    CountingNotification* polled = factory->made[1].notification;
    EXPECT_EQ(polled->triggers, 0) << "an /idle: notification waits for the idle";
    dispatcher->idle();
    dispatcher->idle();
    EXPECT_EQ(polled->triggers, 2);
    // Announcements go to user notifications only.
    announce(2001);
    EXPECT_EQ(polled->triggers, 2) << "announcements do not reach /idle: notifications";
}

TEST_F(BindingFixture, ActionsTriggerByClickOrByPressAndRelease) {
    QPushButton button;
    int stateChanges = 0;
    QObject::connect(dispatcher.get(), &Dispatcher::stateChanged, [&] { ++stateChanges; });
    // Binding an action returns false, yet the button is still wired up, as the counts below show.
    EXPECT_FALSE(dispatcher->connectTarget(&button, "./ctl/DoIt"));
    EXPECT_FALSE(dispatcher->connectTarget(&button, "./ctl/HoldUntriggering"));
    // HoldUntriggering triggers on press and untriggers on release, while DoIt waits for clicked.
    emit button.pressed();
    emit button.released();
    EXPECT_EQ(controller->click.triggers, 0) << "a press alone does not click";
    EXPECT_EQ(controller->click.untriggers, 0);
    EXPECT_EQ(controller->hold.triggers, 1);
    EXPECT_EQ(controller->hold.untriggers, 1);
    emit button.clicked();
    EXPECT_EQ(controller->click.triggers, 1);
    EXPECT_EQ(controller->hold.triggers, 1);
    EXPECT_EQ(stateChanges, 2) << "dspStateChanged of both actions reaches the dispatcher";
}

TEST_F(BindingFixture, ParameterValuesReachEveryBoundWidgetQuantisedToSteps) {
    FullWidget a, b, c;
    ASSERT_TRUE(dispatcher->connectTarget(&a, "./patch/synth/Mode"));
    ASSERT_TRUE(dispatcher->connectTarget(&b, "./patch/synth/Mode"));
    ASSERT_TRUE(dispatcher->connectTarget(&c, "./patch/synth/Aux5"));
    EXPECT_EQ(dispatcher->indexListCount(synth), 6) << "index 5 makes lists 0 to 5";

    std::vector<float> reported;
    QObject::connect(dispatcher.get(), &Dispatcher::someValueChanged,
                     [&](ruxPlugin::IDSPInterface*, long, float v) { reported.push_back(v); });
    // Binding pushes the current value once, so it is cleared to see only the change.
    a.values.clear();
    b.values.clear();
    // 0.40 × 3 = 1.2 rounds to step 1, which is shown as 1/3.
    synth->setParameter(1, 0.40f);
    ASSERT_EQ(a.values.size(), 1u);
    ASSERT_EQ(b.values.size(), 1u);
    EXPECT_NEAR(a.values[0], 1.0 / 3.0, 1e-6) << "0.40 on four steps shows the nearest, Low";
    EXPECT_NEAR(b.values[0], 1.0 / 3.0, 1e-6);
    EXPECT_EQ(a.offsets.back(), 0.125) << "the offset the DSP reports";
    EXPECT_TRUE(c.values.size() == 1u) << "only its construction value";
    // Two reports for this single change, one for each of the two widgets bound to Mode.
    ASSERT_EQ(reported.size(), 2u);

    // Off the loading thread the chain holds the change until its flush.
    std::thread([&] { synth->setParameter(5, 0.6f); }).join();
    EXPECT_EQ(c.values.size(), 1u);
    // synth->idle flushes the chain on this thread, and that delivers the held 0.6.
    synth->idle();
    ASSERT_EQ(c.values.size(), 2u);
    EXPECT_NEAR(c.values.back(), 0.6, 1e-6);

    // Host automation states reach the widgets of that parameter only.
    dispatcher->setAutomationState(synth, 1, 3);
    dispatcher->setAutomationState(synth, 4, 2);    // a list without connections
    dispatcher->setAutomationState(synth, 99, 2);   // beyond the lists
    dispatcher->setAutomationState(&root, 0, 2);    // a DSP without connections
    EXPECT_EQ(a.automation, std::vector<int>{3});
    EXPECT_EQ(b.automation, std::vector<int>{3});
    EXPECT_TRUE(c.automation.empty());
}

TEST_F(BindingFixture, DisabledNotificationsAreCaughtUpOnEnable) {
    FullWidget level, mode;
    ASSERT_TRUE(dispatcher->connectTarget(&level, "./patch/synth/Level"));
    ASSERT_TRUE(dispatcher->connectTarget(&mode, "./patch/synth/Mode"));
    level.values.clear();
    mode.values.clear();
    // While disabled, nothing is pushed. Enabling sends each parameter only its latest value: 0.3
    // for Level, not 0.1 and 0.2.
    dispatcher->disableNotify();
    for (float v : {0.1f, 0.2f, 0.3f}) synth->setParameter(0, v);
    synth->setParameter(1, 0.9f);
    EXPECT_TRUE(level.values.empty());
    EXPECT_TRUE(mode.values.empty());
    dispatcher->enableNotify();
    ASSERT_EQ(level.values.size(), 1u);
    EXPECT_NEAR(level.values[0], 0.3, 1e-6);
    ASSERT_EQ(mode.values.size(), 1u);
    // 0.9 × 3 = 2.7 rounds to step 3, shown as 1.0.
    EXPECT_NEAR(mode.values[0], 1.0, 1e-6) << "quantised to High";
}

TEST_F(BindingFixture, GesturesBecomeDispatcherSignals) {
    FullWidget widget;
    ASSERT_TRUE(dispatcher->connectTarget(&widget, "./patch/synth/Level"));
    std::vector<std::string> events;
    // Records the event name, whether the DSP is the synth, and the parameter index.
    auto tag = [&](const char* what, ruxPlugin::IDSPInterface* d, long i) {
        events.push_back(std::string(what) + (d == synthInterface() ? " synth " : " ? ") + std::to_string(i));
    };
    QObject::connect(dispatcher.get(), qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange),
                     [&](ruxPlugin::IDSPInterface* d, long i) { tag("begin", d, i); });
    QObject::connect(dispatcher.get(), qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange),
                     [&](ruxPlugin::IDSPInterface* d, long i) { tag("end", d, i); });
    QObject::connect(dispatcher.get(),
                     qOverload<ruxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [&](ruxPlugin::IDSPInterface* d, long i, float v) {
                         tag("value", d, i);
                         // to_string gives six decimals; the first four characters keep 0.70.
                         events.back() += " " + std::to_string(v).substr(0, 4);
                     });
    QObject::connect(dispatcher.get(),
                     qOverload<ruxPlugin::IDSPInterface*, long, QPoint>(&Dispatcher::contextMenuRequested),
                     [&](ruxPlugin::IDSPInterface* d, long i, QPoint p) {
                         tag("menu", d, i);
                         events.back() += " " + std::to_string(p.x());
                     });
    QObject::connect(dispatcher.get(),
                     qOverload<ruxPlugin::IDSPInterface*, long, float>(&Dispatcher::displayValueRequested),
                     [&](ruxPlugin::IDSPInterface* d, long i, float) { tag("display", d, i); });
    int stateChanges = 0;
    QObject::connect(dispatcher.get(), &Dispatcher::stateChanged, [&] { ++stateChanges; });

    // Each gesture reaches the dispatcher's signal with the DSP and index of the widget's binding.
    emit widget.beginValueChange();
    emit widget.valueChanged(0.7);
    emit widget.endValueChange();
    emit widget.contextMenuRequested(QPoint(12, 3));
    emit widget.displayValueRequested();
    emit widget.stateChanged();
    EXPECT_EQ(events, (std::vector<std::string>{"begin synth 0", "value synth 0 0.70", "end synth 0", "menu synth 0 12",
                                                "display synth 0"}));
    // valueChanged also writes the value into the parameter itself.
    EXPECT_FLOAT_EQ(synth->getParameter(0), 0.7f);
    EXPECT_EQ(stateChanges, 1);
    std::vector<zpDSP::zpParameter> bound = dispatcher->connectionsOf(&widget);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].owner, synthInterface());
    EXPECT_EQ(bound[0].index, 0);
}

TEST_F(BindingFixture, ADestroyedWidgetIsUnbound) {
    auto* widget = new FullWidget;
    FullWidget other;
    // Only Level and mute count as connections; notification entries do not.
    ASSERT_TRUE(dispatcher->connectTarget(widget, "./patch/synth/Level|./patch/synth/mute|./patch/synth/user:1001"));
    ASSERT_TRUE(dispatcher->connectTarget(widget, "./patch/synth/idle:2001"));
    ASSERT_TRUE(dispatcher->connectTarget(&other, "./patch/synth/Level|./patch/synth/user:1001"));
    EXPECT_EQ(dispatcher->connectionsOf(widget).size(), 2u);
    // The deleted widget made 1001 and 2001 as made[0] and made[1], so made[2] is the other
    // widget's 1001.
    CountingNotification* otherNote = factory->made[2].notification;
    delete widget;
    EXPECT_TRUE(dispatcher->connectionsOf(widget).empty());
    // Nothing reaches the destroyed widget; the other one still hears.
    synth->setParameter(0, 0.4f);
    synth->setParameter(rux::fourCC("mute"), 1.0f);
    announce(1001);
    dispatcher->idle();
    // One delivery when bound plus one for the announcement, which arrives at once on the GUI
    // thread.
    EXPECT_EQ(otherNote->triggers, 2);
    EXPECT_NEAR(other.values.back(), 0.4, 1e-6);
    // Disconnecting everything.
    dispatcher->disconnectObject(nullptr);
    EXPECT_TRUE(dispatcher->connectionsOf(&other).empty());
    // -1 means the synth has no index lists left at all.
    EXPECT_EQ(dispatcher->indexListCount(synth), -1);
    // With nothing bound, announcing and idling must reach no notification.
    announce(1001);
    dispatcher->idle();
}

TEST_F(BindingFixture, AnnouncementsOffTheGuiThreadAreDeliveredOnceAtTheNextIdle) {
    FullWidget widget;
    ASSERT_TRUE(dispatcher->connectTarget(&widget, "./patch/synth/user:1001"));
    ASSERT_TRUE(dispatcher->connectTarget(&widget, "./patch/synth/user:1002"));
    CountingNotification* n1001 = factory->made[0].notification;
    CountingNotification* n1002 = factory->made[1].notification;
    ASSERT_EQ(n1001->triggers, 1);

    // Three announcements from another thread; none can be delivered directly.
    std::thread([&] {
        for (int i = 0; i < 3; ++i) announce(1001);
    }).join();
    EXPECT_EQ(n1001->triggers, 1) << "nothing is triggered off the GUI thread";
    dispatcher->idle();
    EXPECT_EQ(n1001->triggers, 2) << "three announcements, one delivery";
    // 1002 was never announced, so it keeps only its delivery from binding.
    EXPECT_EQ(n1002->triggers, 1);
    // The pending delivery was used up, so a second idle adds nothing.
    dispatcher->idle();
    EXPECT_EQ(n1001->triggers, 2);

    announce(1001);  // on the GUI thread: at once, nothing left for the idle
    EXPECT_EQ(n1001->triggers, 3);
    dispatcher->idle();
    EXPECT_EQ(n1001->triggers, 3);
}

// A notification whose delivery unbinds its own widget.
class SelfUnbinding : public Notification {
public:
    // No DSP and id 1001. The widget is kept as the notification's target.
    SelfUnbinding(Dispatcher* d, QObject* w) : Notification(nullptr, 1001, w), dispatcher(d) {}
    bool trigger() override {
        // Unbinds only once armed, so a delivery made while the notification is being added leaves
        // the binding in place.
        if (armed) dispatcher->disconnectObject(target);
        return true;
    }
    Dispatcher* dispatcher;
    bool armed = false;
};

TEST_F(BindingFixture, ADeliveryMayUnbindItsOwnWidget) {
    FullWidget widget;
    auto* note = new SelfUnbinding(dispatcher.get(), &widget);
    // 1001 is added as an announced notification and 2001 as one that idle polls.
    dispatcher->addNotification(&widget, synth, 1001, note, true);
    dispatcher->addNotification(&widget, synth, 2001, new SelfUnbinding(dispatcher.get(), &widget), false);
    // Armed only after both are added, so any delivery made during adding does nothing.
    note->armed = true;
    // The first announcement unbinds the widget from inside its own delivery. The second
    // announcement and the idle then run with the widget already unbound and must find nothing to
    // deliver.
    announce(1001);
    announce(1001);
    dispatcher->idle();
}

} // namespace
