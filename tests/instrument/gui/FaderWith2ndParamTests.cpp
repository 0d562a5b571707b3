// The fader with a partner parameter: Shift (read from the key state, not
// the event) forwards each produced value for the partner, and the partner's
// steps reach the dispatcher as a gesture of their own.

#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "instrument/gui/FaderWith2ndParam.h"
#include "tests/zpRTAS/zpQtGUI/widgets/zpFaderTestSupport.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"

namespace {

using namespace valuewidgettest;

// Three percent parameters at indices 0 to 2: Begin and Close are the fader pair, and Other is the
// third index, used only by the test that destroys a fader in the middle of a gesture.
inline const ParameterInfo kPairTable[3] = {
    {0, "Begin", 0, 0.0f, "Begin", &zpTypes::percent, "", 0, nullptr},
    {1, "Close", 0, 0.0f, "Close", &zpTypes::percent, "", 0, nullptr},
    {2, "Other", 0, 0.0f, "Other", &zpTypes::percent, "", 0, nullptr},
};

class PairRoot : public zpDSP {
public:
    // The root has no parent and no stream info, and carries the three-entry table. This lets the
    // dispatcher bind widgets by the names Begin, Close and Other.
    PairRoot() : zpDSP(nullptr, nullptr) { setParameterTable(kPairTable, 3, 3); }
};

// The fader takes Shift from this key-state query and not from the event, so each test sets this
// flag by hand.
bool shiftHeld = false;
Qt::KeyboardModifiers keyState() { return shiftHeld ? Qt::ShiftModifier : Qt::NoModifier; }

class FaderPairTest : public ::testing::Test {
protected:
    FaderPairTest() {
        shiftHeld = false;
        // The previous query is kept so that the destructor can put it back once the fixture is
        // gone.
        previous_ = zpApplication::setKeyboardModifiersQuery(&keyState);
        // The dispatcher is stored as a property on the frame that parents both faders.
        frame.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
        for (FaderWith2ndParam* f : {&begin, &close}) f->resize(20, 100);  // value = y / 100
        // Each dispatcher signal is logged as touch, edit or release with its index. An edit also
        // carries its value to four significant digits. A "?" marks a signal whose DSP is not this
        // root.
        QObject::connect(&dispatcher, qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange),
                         [this](ruxPlugin::IDSPInterface* d, long i) { record("touch", d, i); });
        QObject::connect(&dispatcher,
                         qOverload<ruxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                         [this](ruxPlugin::IDSPInterface* d, long i, float v) {
                             record("edit", d, i);
                             events.back() += " " + QString::number(v, 'g', 4).toStdString();
                         });
        QObject::connect(&dispatcher, qOverload<ruxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange),
                         [this](ruxPlugin::IDSPInterface* d, long i) { record("release", d, i); });
        // Only begin's forwarding is recorded, as "partner value"; close never forwards in these
        // tests.
        QObject::connect(&begin, &FaderWith2ndParam::change2ndParam, [this](int param, double v) {
            forwarded.push_back(QStringLiteral("%1 %2").arg(param).arg(v).toStdString());
        });
    }
    ~FaderPairTest() override { zpApplication::setKeyboardModifiersQuery(previous_); }

    void record(const char* what, ruxPlugin::IDSPInterface* d, long i) {
        events.push_back(std::string(what) + (d == static_cast<ruxPlugin::IDSPInterface*>(&root) ? " " : " ? ") +
                         std::to_string(i));
    }
    // Binds both faders as the play page does: each carries the other's index.
    void pair() {
        // Binding comes before the partner indices are set, and the log is cleared last, so
        // whatever the binding emits is not counted.
        ASSERT_TRUE(dispatcher.connectTarget(&begin, "Begin"));
        ASSERT_TRUE(dispatcher.connectTarget(&close, "Close"));
        begin.secondParamIndex = 1;
        close.secondParamIndex = 0;
        events.clear();
    }

    // Members are built in declaration order, so the application exists before any widget and
    // outlives all of them.
    ApplicationFirst application;
    PairRoot root;
    Dispatcher dispatcher{&root};
    QWidget frame;
    // Both faders are declared after their parent frame, so they are destroyed before it. If the
    // frame went first, it would delete them as its children.
    FaderWith2ndParam begin{&frame};
    FaderWith2ndParam close{&frame};
    std::vector<std::string> events;
    std::vector<std::string> forwarded;

private:
    zpApplication::KeyboardModifiersQuery previous_ = nullptr;
};

}  // namespace

// The press at y 30 starts gesture 0 at 0.3. The first Shift step opens gesture 1 and sends the
// partner's edit before the fader's own. On release the partner is released first.
TEST_F(FaderPairTest, ShiftDragMovesThePartnerInAGestureOfItsOwn) {
    pair();
    press(begin, {10, 30});
    move(begin, {10, 40});
    shiftHeld = true;  // pressed in the middle of the drag
    move(begin, {10, 50}, Qt::ShiftModifier);
    move(begin, {10, 60}, Qt::ShiftModifier);
    shiftHeld = false;  // a step without Shift leaves the partner where it is
    move(begin, {10, 70});
    release(begin, {10, 70});
    EXPECT_EQ(events, (std::vector<std::string>{
                          "touch 0", "edit 0 0.3", "edit 0 0.4",
                          "touch 1", "edit 1 0.5", "edit 0 0.5", "edit 1 0.6", "edit 0 0.6",
                          "edit 0 0.7", "release 1", "release 0"}));
    EXPECT_EQ(forwarded, (std::vector<std::string>{"1 0.5", "1 0.6"}));
    EXPECT_FLOAT_EQ(root.getParameter(0), 0.7f);
    EXPECT_FLOAT_EQ(root.getParameter(1), 0.6f);
    // The partner's value came back from the DSP side and was not sent back.
    EXPECT_FLOAT_EQ(static_cast<float>(close.value()), 0.6f);
}

// The first press has Shift held but no partner index (-1). The second has a partner but carries
// Shift only in the event. Neither forwards anything.
TEST_F(FaderPairTest, NothingForwardedWithoutShiftOrPartner) {
    pair();
    begin.secondParamIndex = -1;
    shiftHeld = true;
    press(begin, {10, 30});
    release(begin, {10, 30});
    // Only the key state counts, not the modifiers the event carries.
    shiftHeld = false;
    begin.secondParamIndex = 1;
    press(begin, {10, 40}, Qt::ShiftModifier);
    release(begin, {10, 40}, Qt::ShiftModifier);
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"touch 0", "edit 0 0.3", "release 0", "touch 0", "edit 0 0.4",
                                                "release 0"}));
    EXPECT_FLOAT_EQ(root.getParameter(1), 0.0f);
}

// The wheel step opens, edits and releases the partner before the fader's own edit. The fader's
// own value gets no touch or release of its own.
TEST_F(FaderPairTest, ShiftWheelStepIsACompletePartnerGesture) {
    pair();
    begin.setValue(0.5);
    shiftHeld = true;
    wheel(begin, 120, Qt::ShiftModifier);  // a tenth of 0.02
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"touch 1", "edit 1 0.502", "release 1", "edit 0 0.502"}));
}

// With no binding the dispatcher hears nothing, yet change2ndParam still carries 0.3 for partner
// 1.
TEST_F(FaderPairTest, UnboundFaderStillOffersThePartnerValue) {
    begin.secondParamIndex = 1;
    shiftHeld = true;
    press(begin, {10, 30});
    release(begin, {10, 30});
    EXPECT_EQ(forwarded, (std::vector<std::string>{"1 0.3"}));
    EXPECT_TRUE(events.empty());
    EXPECT_FLOAT_EQ(root.getParameter(1), 0.0f);
}

// Pressing Other (index 2) at y 20 with Shift touches 2 and then 0. Deleting the fader at that
// point is expected to end with the partner's release.
TEST_F(FaderPairTest, DestroyedMidGestureReleasesThePartner) {
    auto* fader = new FaderWith2ndParam(&frame);
    fader->resize(20, 100);
    ASSERT_TRUE(dispatcher.connectTarget(fader, "Other"));
    fader->secondParamIndex = 0;
    events.clear();
    shiftHeld = true;
    press(*fader, {10, 20});
    delete fader;
    EXPECT_EQ(events, (std::vector<std::string>{"touch 2", "touch 0", "edit 0 0.2", "edit 2 0.2", "release 0"}));
}
