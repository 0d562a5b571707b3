// The Router: host indices of edit gestures (root parameters and mirrored
// child parameters), the automation-state cache, the edit lock, state-changed
// and parameter-event reports to the host side, and the neutral answers past
// the root's public parameters.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "shell/Router.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"

namespace {

// Eleven rows, indices 0 to 10. Row 10 has a default of 0.5, which the neutral-parameter test
// checks is never overwritten.
const ParameterInfo kRows[] = {
    {0, "p0", 0, 0.0f, "P0", nullptr, "", 0, nullptr}, {1, "p1", 0, 0.0f, "P1", nullptr, "", 0, nullptr},
    {2, "p2", 0, 0.0f, "P2", nullptr, "", 0, nullptr}, {3, "p3", 0, 0.0f, "P3", nullptr, "", 0, nullptr},
    {4, "p4", 0, 0.0f, "P4", nullptr, "", 0, nullptr}, {5, "p5", 0, 0.0f, "P5", nullptr, "", 0, nullptr},
    {6, "p6", 0, 0.0f, "P6", nullptr, "", 0, nullptr}, {7, "p7", 0, 0.0f, "P7", nullptr, "", 0, nullptr},
    {8, "p8", 0, 0.0f, "P8", nullptr, "", 0, nullptr}, {9, "p9", 0, 0.0f, "P9", nullptr, "", 0, nullptr},
    {10, "hidden", 0, 0.5f, "Hidden", nullptr, "", 0, nullptr},
};

// A root with ten public parameters (and one hidden) that mirrors parameter
// 5 of its child at index 40, and lets a test act while its stream changes.
class FakeRoot : public zpDSP {
public:
    FakeRoot() : zpDSP(nullptr, nullptr) { setParameterTable(kRows, 10, 11); }
    // Only the pair (child, 5) maps to 40; every other pair gives -1.
    int32_t findChildParameterIndex(ruxPlugin::IDSPInterface* c, int32_t index) override {
        return c == child && index == 5 ? 40 : -1;
    }
    // Runs the hook in the middle of the Router's stream change, so a test can call the Router
    // while that change is under way.
    void setStreamInfo(ruxPlugin::IStreamInfoInterface*) override {
        if (duringStreamChange) duringStreamChange();
    }
    ruxPlugin::IDSPInterface* child = nullptr;
    std::function<void()> duringStreamChange;
};

// The notify switches also call the base, so isNotifyEnabled() stays true to the calls. Automation
// states are only recorded and never reach the base.
class RecordingDispatcher : public Dispatcher {
public:
    void disableNotify() override {
        Dispatcher::disableNotify();
        calls.push_back("off");
    }
    void enableNotify() override {
        Dispatcher::enableNotify();
        calls.push_back("on");
    }
    void setAutomationState(ruxPlugin::IDSPInterface*, long index, int32_t state) override {
        calls.push_back("state " + std::to_string(index) + " " + std::to_string(state));
    }
    std::vector<std::string> calls;
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        // The fixture does not own root. child is a member that root only points to.
        root = new FakeRoot;  // the Router owns it
        root->child = &child;
        router = new Router(&parent);
        router->setDSPRoot(root);
    }
    // Releasing the Router also frees the root it owns.
    void TearDown() override { router->release(); }

    shelltest::RecordingParent parent;
    shelltest::RecordingAutomation automation;
    FakeRoot child;
    FakeRoot* root = nullptr;
    Router* router = nullptr;
};

} // namespace

TEST_F(RouterTest, EditGesturesGoToTheHostIndex) {
    struct Case {
        const char* name;
        bool onChild;
        long index;
        std::vector<std::string> expected;
    } cases[] = {
        {"root parameter", false, 3, {"begin 3", "perform 3 0.25", "end 3"}},
        {"mirrored child parameter", true, 5, {"begin 40", "perform 40 0.25", "end 40"}},
        {"unmirrored child parameter", true, 4, {}},
        {"hidden root parameter", false, 10, {}},
        {"negative index", false, -1, {}},
    };
    router->setAutomation(&automation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automation.calls.clear();
        // The cast gives both branches of the conditional the same type.
        ruxPlugin::IDSPInterface* module = c.onChild ? static_cast<ruxPlugin::IDSPInterface*>(&child) : root;
        // A gesture is forwarded only when a host index exists. Root indices 0 to 9 map to
        // themselves, child 5 maps to 40 through the root, and hidden, unmirrored and negative
        // indices send nothing.
        router->touchParameter(module, c.index);
        router->editParameter(module, c.index, 0.25f);
        router->releaseParameter(module, c.index);
        EXPECT_EQ(automation.calls, c.expected);
    }
}

TEST_F(RouterTest, GesturesWithoutAutomationInterfaceAndThroughTheDispatcherSignals) {
    Dispatcher dispatcher;
    QObject::connect(&dispatcher, qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange), router, &Router::touchParameter);
    QObject::connect(&dispatcher, qOverload<ruxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged), router, &Router::editParameter);
    QObject::connect(&dispatcher, qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange), router, &Router::releaseParameter);
    emit dispatcher.beginValueChange(root, 3);
    emit dispatcher.valueChanged(root, 3, 0.5f);
    emit dispatcher.endValueChange(root, 3);
    // Without an automation interface the gestures are dropped silently.
    EXPECT_TRUE(automation.calls.empty());

    router->setAutomation(&automation);
    emit dispatcher.beginValueChange(root, 2);
    emit dispatcher.valueChanged(root, 2, 0.5f);
    emit dispatcher.endValueChange(root, 2);
    // The checks right after each emit rely on the connections delivering synchronously.
    EXPECT_EQ(automation.calls, (std::vector<std::string>{"begin 2", "perform 2 0.5", "end 2"}));
}

TEST_F(RouterTest, AutomationStateCache) {
    RecordingDispatcher dispatcher;
    router->setDispatcher(&dispatcher);
    EXPECT_EQ(router->cachedAutomationState(7), -1) << "sized to the public count, all -1";

    // Within the public count the state is cached and also passed to the dispatcher. That is the
    // first "state 7 2"; the resend of 7 gives the second.
    router->setAutomationState(7, 2);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(router->cachedAutomationState(i), -1);
    EXPECT_EQ(router->cachedAutomationState(7), 2);
    router->resendAutomationState(root, 7);
    router->resendAutomationState(root, 8);
    router->resendAutomationState(&child, 5);  // no host index of its own: nothing
    EXPECT_EQ(dispatcher.calls, (std::vector<std::string>{"state 7 2", "state 7 2", "state 8 -1"}));

    // Past the public count: cached, not passed on.
    dispatcher.calls.clear();
    // The cache grows to 26 entries, and the gap 10 to 24 reads as -1.
    router->setAutomationState(25, 1);
    EXPECT_EQ(router->cachedAutomationState(25), 1);
    EXPECT_EQ(router->cachedAutomationState(20), -1);
    EXPECT_TRUE(dispatcher.calls.empty());

    // Resends indices 0 to 9 only; the cached index 25 is not among them.
    router->resetAutomationLightsFromCache();
    ASSERT_EQ(dispatcher.calls.size(), 10u) << "every cached public index, in order";
    EXPECT_EQ(dispatcher.calls[0], "state 0 -1");
    EXPECT_EQ(dispatcher.calls[7], "state 7 2");
}

TEST_F(RouterTest, EditLockSwitchesTheDispatcherNotifications) {
    const int32_t elck = rux::fourCC("elck");
    const uint8_t on = 1, off = 0, other = 2;
    // Returns false in every case below; the only effect is on the dispatcher.
    EXPECT_FALSE(router->setData(elck, &on, 1)) << "without a GUI there is nothing to switch";

    RecordingDispatcher dispatcher;
    router->setDispatcher(&dispatcher);
    EXPECT_FALSE(router->setData(elck, &on, 1));
    EXPECT_FALSE(dispatcher.isNotifyEnabled());
    EXPECT_FALSE(router->setData(elck, &off, 1));
    EXPECT_TRUE(dispatcher.isNotifyEnabled());
    // Any value other than 1 counts as off, so 2 turns notifications on again.
    EXPECT_FALSE(router->setData(elck, &other, 1));
    EXPECT_EQ(dispatcher.calls, (std::vector<std::string>{"off", "on", "on"}));
    // Other ids are the root's.
    EXPECT_EQ(router->getNumParameters(false), 10);
    // Parameter counts come from the root's table: 10 public, 11 with the hidden row.
    EXPECT_EQ(router->getNumParameters(true), 11);
}

TEST_F(RouterTest, StateChangesAndParameterEventsReachTheHostUnlessTheStreamChanges) {
    router->onSomeValueChanged(root, 3);
    EXPECT_TRUE(parent.changed.empty()) << "only a negative index is a state change";
    router->onSomeValueChanged(root, -1);
    // activateCompareLight is reported in the same way as a negative-index change.
    router->activateCompareLight();
    ASSERT_EQ(parent.changed.size(), 2u);
    EXPECT_EQ(parent.changed[0].child, nullptr);
    EXPECT_EQ(parent.changed[0].index, -1);
    EXPECT_EQ(parent.changed[0].value, 0.0f);

    // Only an edit with a host index is passed on, and it names the Router as the child.
    router->notify(root, NotifyParameterEdit, 4, 0.3f, nullptr, 0);
    router->notify(root, NotifyParameterChanged, 4, 0.3f, nullptr, 0);  // other kinds are ignored
    router->notify(root, NotifyParameterEdit, 10, 0.3f, nullptr, 0);    // no host index
    router->notify(&child, NotifyParameterEdit, 5, 0.3f, nullptr, 0);   // no host index of its own
    ASSERT_EQ(parent.notified.size(), 1u);
    EXPECT_EQ(parent.notified[0].child, static_cast<ruxPlugin::IDSPInterface*>(router));
    EXPECT_EQ(parent.notified[0].code, 4);

    parent.changed.clear();
    parent.notified.clear();
    root->duringStreamChange = [&] {
        router->onSomeValueChanged(root, -1);
        router->notify(root, NotifyParameterEdit, 4, 0.3f, nullptr, 0);
    };
    // The hook's report calls fall inside the stream change, so neither reaches the parent.
    router->setStreamInfo(nullptr);
    EXPECT_TRUE(parent.changed.empty());
    EXPECT_TRUE(parent.notified.empty());
    router->activateCompareLight();
    EXPECT_EQ(parent.changed.size(), 1u) << "reports resume after the stream change";
}

TEST_F(RouterTest, ParameterCallsPastThePublicCountAreNeutral) {
    router->setParameter(3, 0.75f);
    EXPECT_FLOAT_EQ(router->getParameter(3), 0.75f);
    EXPECT_NE(router->getParameterInfo(3), nullptr);

    router->setParameter(10, 0.9f);
    // Past the public count, setParameter does not reach the root's hidden row.
    EXPECT_FLOAT_EQ(root->getParameter(10), 0.5f) << "the hidden row stays as it was";
    for (int32_t index : {10, 11, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(router->getParameter(index), 0.0f);
        EXPECT_EQ(router->getParameterInfo(index), nullptr);
        int32_t hasOffset = 7;
        // The output flag is cleared even from a non-zero value.
        EXPECT_EQ(router->getParameterOffset(index, &hasOffset), 0.0f);
        EXPECT_EQ(hasOffset, 0);
        EXPECT_TRUE(router->isParameterAutomatable(index));
    }
    // Unlike the root, the Router does not answer for the child's mirror.
    EXPECT_EQ(router->findChildParameterIndex(&child, 5), -1);
    EXPECT_EQ(router->hostIndexOf(root, 9), 9);
    // hostIndexOf covers only the root's own indices. The mirror at 40 is used by edit gestures,
    // but not by automation-state resends or parameter events.
    EXPECT_EQ(router->hostIndexOf(&child, 5), -1);
}
