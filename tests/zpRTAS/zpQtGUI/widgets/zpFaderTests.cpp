// The fader and meter: gestures driven by mouse and wheel events against a
// binding that writes the requested value back at once, and the handle,
// value layers and range bar measured in the widget's look.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zpFaderTestSupport.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"

namespace {

using namespace valuewidgettest;

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

class FaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        fader.resize(20, 100);  // vertical: value = y / 100
    }
    ApplicationFirst application;
    zpFader fader;
    Binding<zpFader> binding{fader};
};

} // namespace

TEST_F(FaderTest, PressMoveAndReleaseOpenRequestAndCloseOneEdit) {
    fader.setValue(0.8);
    press(fader, {10, 30});
    EXPECT_DOUBLE_EQ(fader.value(), 0.3);  // the value jumps to the press point
    move(fader, {10, 50});
    move(fader, {10, 50});  // no change, no request
    release(fader, {10, 50});
    EXPECT_EQ(binding.text(), "begin, value 0.3, value 0.5, end");

    // A click without a drag (right button) opens nothing; a left release
    // outside an edit asks for the value display.
    binding.clear();
    press(fader, {10, 70}, Qt::NoModifier, Qt::RightButton);
    release(fader, {10, 70}, Qt::NoModifier, Qt::RightButton);
    QMouseEvent leftRelease(QEvent::MouseButtonRelease, QPointF(10, 70), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&fader, &leftRelease);
    EXPECT_EQ(binding.text(), "display");
    EXPECT_DOUBLE_EQ(fader.value(), 0.5);

    // Moves without a held button (mouse tracking) request nothing.
    move(fader, {10, 10}, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(binding.text(), "display");
}

TEST_F(FaderTest, CtrlDragsAtAQuarterSpeedFromWhereItTookEffect) {
    press(fader, {10, 20});
    move(fader, {10, 40});
    move(fader, {10, 80}, Ctrl);  // 40 px of travel count as 10
    EXPECT_NEAR(fader.value(), 0.5, 1e-12);
    move(fader, {10, 60}, Ctrl);  // back 20: -5 from the same anchor
    EXPECT_NEAR(fader.value(), 0.45, 1e-12);
    move(fader, {10, 60});  // Ctrl released: back under the pointer
    EXPECT_NEAR(fader.value(), 0.6, 1e-12);
    release(fader, {10, 60});
    EXPECT_EQ(binding.log.first().toStdString(), "begin");
    EXPECT_EQ(binding.log.last().toStdString(), "end");
}

TEST_F(FaderTest, AltClickRequestsTheDefaultAndIsClosedAtTheRelease) {
    fader.setValue(0.3);
    fader.setDefaultValue(0.7);
    press(fader, {10, 10}, Alt);
    move(fader, {10, 90}, Alt);  // Alt moves do nothing
    release(fader, {10, 10}, Alt);
    EXPECT_EQ(binding.text(), "begin, value 0.7, end");
    EXPECT_DOUBLE_EQ(fader.value(), 0.7);

    // With the morph shown the reset unassigns the morph instead.
    binding.clear();
    fader.setShowMorph(true);
    press(fader, {10, 10}, Alt);
    release(fader, {10, 10}, Alt);
    EXPECT_EQ(binding.text(), "begin, unassign, end");
}

TEST_F(FaderTest, WheelStepsAndTheirModifiers) {
    struct Case {
        int delta;
        Qt::KeyboardModifiers mods;
        bool inverted;
        double step;
    } cases[] = {
        {120, Qt::NoModifier, false, 0.02},   {-120, Qt::NoModifier, false, -0.02}, {120, Shift, false, 0.002},
        {-120, Shift, false, -0.002},         {120, Qt::NoModifier, true, -0.02},   {-120, Shift, true, 0.002},
    };
    for (const Case& c : cases) {
        fader.setValue(0.5);
        fader.setInvMouseWheel(c.inverted);
        wheel(fader, c.delta, c.mods);
        EXPECT_NEAR(fader.value(), 0.5 + c.step, 1e-12) << c.delta << " " << c.mods << " " << c.inverted;
    }
}

TEST_F(FaderTest, IneffectiveNotchesMultiplyUpToABoundAndResetOnAChange) {
    binding.bound = false;  // nothing comes back: every notch is ineffective
    fader.setValue(0.5);
    const double multipliers[] = {1, 1, 2, 3, 6, 12, 24};
    for (size_t i = 0; i < 7; ++i) wheel(fader, 120);
    ASSERT_EQ(binding.values.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(binding.values[i], std::min(0.5 + 0.02 * multipliers[i], 1.0), 1e-12) << i;

    // The count stops at its bound instead of overflowing.
    for (int i = 0; i < 100; ++i) wheel(fader, 120);
    EXPECT_EQ(fader.wheelRepeatCounter(), zpFader::kWheelRepeatLimit);
    for (int i = 0; i < 100; ++i) wheel(fader, -120);
    EXPECT_EQ(fader.wheelRepeatCounter(), -zpFader::kWheelRepeatLimit);

    // A step that moves the value resets the count.
    binding.bound = true;
    wheel(fader, 120);
    EXPECT_EQ(fader.wheelRepeatCounter(), 0);
    EXPECT_NEAR(fader.value(), 0.52, 1e-12);
}

TEST_F(FaderTest, MorphModesKeepTheMorphEndOrEditTheLength) {
    fader.setShowMorph(true);
    fader.setValue(0.3);
    fader.setMorphLength(0.2);
    // Mode 2: the value moves, the length follows so the end stays at 0.5.
    press(fader, {10, 40});
    release(fader, {10, 40});
    EXPECT_EQ(binding.text(), "begin, value 0.4, morph 0.1, end");
    EXPECT_NEAR(fader.value() + fader.morphLength(), 0.5, 1e-12);

    // Mode 3 (Shift): the press opens the edit without a jump; moves edit
    // the length as the pointer's value minus the value.
    binding.clear();
    press(fader, {10, 70}, Shift);
    EXPECT_EQ(binding.text(), "begin");
    move(fader, {10, 80}, Shift);
    release(fader, {10, 80}, Shift);
    EXPECT_EQ(binding.text(), "begin, morph 0.4, end");
    EXPECT_DOUBLE_EQ(fader.value(), 0.4);

    // The wheel in mode 3 moves the morph end.
    binding.clear();
    wheel(fader, 120, Shift);
    ASSERT_EQ(binding.morphs.size(), 1u);
    EXPECT_NEAR(binding.morphs[0], 0.4 + 0.002, 1e-12);
    EXPECT_TRUE(binding.values.empty());
}

TEST_F(FaderTest, TrackWithoutLengthRequestsNothing) {
    fader.resize(20, 10);
    fader.setBeginHandleOffset(6);
    fader.setEndHandleOffset(4);
    fader.setValue(0.25);
    EXPECT_FALSE(fader.positionToValue({10, 5}).has_value());
    press(fader, {10, 5});
    move(fader, {10, 8});
    move(fader, {10, 8}, Ctrl);
    release(fader, {10, 8});
    EXPECT_EQ(binding.text(), "begin, end");
    EXPECT_DOUBLE_EQ(fader.value(), 0.25);
}

TEST_F(FaderTest, ValueAndPositionMapping) {
    fader.setValue(1.7);
    EXPECT_DOUBLE_EQ(fader.value(), 1.0);
    fader.setValue(-0.5);
    EXPECT_DOUBLE_EQ(fader.value(), 0.0);
    fader.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(fader.value(), 0.0);
    EXPECT_TRUE(binding.log.isEmpty());  // setValue never emits

    fader.setBeginHandleOffset(10);
    fader.setEndHandleOffset(20);
    EXPECT_DOUBLE_EQ(*fader.positionToValue({0, 10}), 0.0);  // value 0 at the top
    EXPECT_DOUBLE_EQ(*fader.positionToValue({0, 80}), 1.0);
    EXPECT_DOUBLE_EQ(*fader.positionToValue({0, 100}), 9.0 / 7);  // not clamped
    fader.setInverted(true);
    EXPECT_DOUBLE_EQ(*fader.positionToValue({0, 10}), 1.0);
    fader.setHorizontal(true);
    fader.resize(100, 20);
    EXPECT_DOUBLE_EQ(*fader.positionToValue({45, 0}), 0.5);
}

// Painting.

namespace {

class FaderLookTest : public FaderTest {
protected:
    void SetUp() override {
        FaderTest::SetUp();
        resources.add("png/w15afader/handle.png", skintest::png(skintest::solid(6, 4, qRgb(255, 255, 255))));
        addCodedFrames(resources, "w15afader/frames31", 31, 20, 100);
        addCodedFrames(resources, "w15afader/frames3", 3, 6, 4);
        ASSERT_TRUE(resources.registerSet());
    }
    skintest::ResourceSet resources;
};

} // namespace

TEST_F(FaderLookTest, HandleRectanglePerModeAndValue) {
    fader.setBeginHandleOffset(10);
    fader.setEndHandleOffset(10);  // S = 80; centre column 10
    fader.layer(1).setPixmapAnimation("png/w15afader/handle.png");
    const QRect none;
    struct Case {
        zpMeter::FaderMode mode;
        bool inverted;
        double value;
        QRect rect;  // inclusive corners
    } cases[] = {
        // MoveFader: centre (10, p), p = int(80 f + 10), a 6 x 4 image.
        {zpMeter::MoveFader, false, 0.0, QRect(QPoint(8, 9), QPoint(13, 12))},
        {zpMeter::MoveFader, false, 0.5, QRect(QPoint(8, 49), QPoint(13, 52))},
        {zpMeter::MoveFader, false, 1.0, QRect(QPoint(8, 89), QPoint(13, 92))},
        {zpMeter::MoveFader, true, 0.0, QRect(QPoint(8, 89), QPoint(13, 92))},
        // ResizeFader: from the track start, int(80 f) long, x from 7.
        {zpMeter::ResizeFader, false, 0.0, none},
        {zpMeter::ResizeFader, false, 0.5, QRect(QPoint(7, 10), QPoint(12, 49))},
        {zpMeter::ResizeFader, false, 1.0, QRect(QPoint(7, 10), QPoint(12, 89))},
        {zpMeter::ResizeFader, true, 0.25, QRect(QPoint(7, 70), QPoint(12, 89))},
        // ClipFader: the track image clipped to rows up to p - 1.
        {zpMeter::ClipFader, false, 0.0, none},
        {zpMeter::ClipFader, false, 0.5, QRect(QPoint(7, 10), QPoint(12, 49))},
        {zpMeter::ClipFader, false, 1.0, QRect(QPoint(7, 10), QPoint(12, 89))},
        {zpMeter::ClipFader, true, 0.25, QRect(QPoint(7, 70), QPoint(12, 89))},
        // ClipFaderRelative: between the track's middle (row 50) and p.
        {zpMeter::ClipFaderRelative, false, 0.0, QRect(QPoint(7, 10), QPoint(12, 49))},
        {zpMeter::ClipFaderRelative, false, 0.5, none},
        {zpMeter::ClipFaderRelative, false, 1.0, QRect(QPoint(7, 50), QPoint(12, 89))},
    };
    for (const Case& c : cases) {
        fader.setFaderMode(c.mode);
        fader.setInverted(c.inverted);
        fader.setValue(c.value);
        const QRect box = visibleRect(look(fader));
        const auto where = [&] { return testing::Message() << c.mode << " inverted " << c.inverted << " value " << c.value; };
        if (c.rect.isNull()) {
            EXPECT_TRUE(box.isNull()) << where();
            continue;
        }
        ASSERT_FALSE(box.isNull()) << where();
        EXPECT_LE(std::abs(box.left() - c.rect.left()), 1) << where();
        EXPECT_LE(std::abs(box.top() - c.rect.top()), 1) << where();
        EXPECT_LE(std::abs(box.right() - c.rect.right()), 1) << where();
        EXPECT_LE(std::abs(box.bottom() - c.rect.bottom()), 1) << where();
    }

    // A horizontal MoveFader runs along x at the middle row.
    fader.resize(100, 20);
    fader.setHorizontal(true);
    fader.setInverted(false);
    fader.setFaderMode(zpMeter::MoveFader);
    fader.setValue(0.5);
    EXPECT_EQ(visibleRect(look(fader)), QRect(QPoint(48, 9), QPoint(53, 12)));
}

TEST_F(FaderLookTest, AnimatedHandleShowsTheFrameOfTheDrawnValue) {
    fader.setFaderMode(zpMeter::AnimatedFader);
    fader.layer(1).setPixmapAnimation(codedFramesName("w15afader/frames3"));
    for (auto [v, frame] : {std::pair(0.0, 0), std::pair(0.5, 1), std::pair(1.0, 2)}) {
        fader.setValue(v);
        const QImage image = look(fader);
        EXPECT_EQ(visibleRect(image), QRect(0, 0, 6, 4)) << v;
        EXPECT_EQ(qRed(image.pixel(2, 2)), frame * 8) << v;
    }
    // One frame: no handle at all.
    fader.layer(1).setPixmapAnimation("png/w15afader/handle.png");
    EXPECT_TRUE(visibleRect(look(fader)).isNull());
}

TEST_F(FaderLookTest, ValueLayersAndTheRangeBar) {
    // Layer 2 is painted by value: 31 frames at 0.5 show frame 15; layer 1,
    // not being the handle, is never drawn.
    fader.setHandleLayer(3);
    fader.layer(1).setPixmapAnimation("png/w15afader/handle.png");
    fader.layer(2).setPixmapAnimation(codedFramesName("w15afader/frames31"));
    fader.setValue(0.5);
    QImage image = look(fader);
    EXPECT_EQ(qRed(image.pixel(2, 2)), 15 * 8);
    EXPECT_EQ(qRed(image.pixel(10, 50)), 15 * 8);  // no white handle from layer 1

    // A layer other than 1 as the handle is drawn by value and as the handle.
    fader.setHandleLayer(2);
    fader.setFaderMode(zpMeter::ResizeFader);
    fader.setValue(0.2);
    image = look(fader);
    EXPECT_EQ(qRed(image.pixel(0, 50)), 6 * 8);  // background: frame 6 (0.2 x 30)

    // The range bar: a fake layer masked from zeroValue to the value, or
    // across the morph range while the morph is shown.
    zpMeter meter;
    meter.resize(20, 100);
    meter.layer(3).setFakePixmap(true);
    meter.setMorphDisableLayer(3);
    meter.setMorphEnableLayer(4);
    meter.setZeroValue(0.2);
    meter.setValue(0.5);
    EXPECT_EQ(visibleRect(look(meter)), QRect(QPoint(0, 20), QPoint(19, 49)));
    meter.setValue(0.1);  // below zeroValue: from the value up to zeroValue
    EXPECT_EQ(visibleRect(look(meter)), QRect(QPoint(0, 10), QPoint(19, 19)));
    meter.setInverted(true);
    EXPECT_EQ(visibleRect(look(meter)), QRect(QPoint(0, 80), QPoint(19, 89)));
    meter.setInverted(false);
    meter.setShowMorph(true);
    meter.layer(4).setFakePixmap(true);
    meter.setMorphLength(0.3);
    EXPECT_EQ(visibleRect(look(meter)), QRect(QPoint(0, 10), QPoint(19, 39)));
    meter.setMorphLength(0.0);
    meter.setMinWidth(0.1);  // widened to the smallest width around the value
    EXPECT_EQ(visibleRect(look(meter)), QRect(QPoint(0, 5), QPoint(19, 14)));
}

TEST_F(FaderLookTest, OffsetCoronaMarksValuePlusOffset) {
    fader.layer(1).setDrawIntensity(0);  // no handle
    fader.layer(4).setPixmapAnimation("png/w15afader/handle.png");
    fader.setCoronaLayer(4);
    fader.setValue(0.25);
    fader.setValueOffset(0.25);
    EXPECT_TRUE(visibleRect(look(fader)).isNull());  // not enabled
    fader.setEnableOffsetCorona(true);
    EXPECT_EQ(visibleRect(look(fader)), QRect(QPoint(8, 49), QPoint(13, 52)));
    fader.setValueOffset(0.0);
    EXPECT_TRUE(visibleRect(look(fader)).isNull());  // no offset, no marker
}

// The editor closed in the middle of a drag hides the widgets; the release
// never comes, so the hide closes the edit (a host would otherwise keep its
// touch on the parameter), and the next press opens a new one.
TEST_F(FaderTest, HidingInTheMiddleOfADragClosesTheEdit) {
    QWidget window;
    fader.setParent(&window);
    fader.show();
    window.show();
    press(fader, {10, 30});
    move(fader, {10, 50});
    window.hide();
    EXPECT_EQ(binding.text(), "begin, value 0.3, value 0.5, end");
    window.hide();  // hidden again: nothing more to close

    binding.clear();
    window.show();
    press(fader, {10, 60});
    release(fader, {10, 60});
    EXPECT_EQ(binding.text(), "begin, value 0.6, end");
    window.hide();
    EXPECT_EQ(binding.text(), "begin, value 0.6, end");
    fader.setParent(nullptr);
}
