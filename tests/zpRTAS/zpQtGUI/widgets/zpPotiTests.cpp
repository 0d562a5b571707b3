// The rotary knob: angles, drags by angle and by travel, the endless dial,
// the release modes and the wheel against a binding that writes the value
// back at once; the value and position mapping; arcs measured in the look.

#include <gtest/gtest.h>

#include <cmath>

#include "zpFaderTestSupport.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"

namespace {

using namespace valuewidgettest;

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr double kPi = 3.14159265358979323846;

class PotiTest : public ::testing::Test {
protected:
    void SetUp() override { knob.resize(60, 60); }  // centre (30, 30)
    ApplicationFirst application;
    zpPoti knob;
    Binding<zpPoti> binding{knob};
};

} // namespace

TEST_F(PotiTest, AnglesAreTakenIntoOneTurn) {
    struct Case {
        int in, out;
    } cases[] = {{-30, 330}, {370, 10}, {-360, 360}, {720, 0}, {45, 45}, {-725, 355}, {INT_MIN, 232}};
    for (const Case& c : cases) {
        knob.setMinAngle(c.in);
        EXPECT_EQ(knob.minAngle(), c.out) << c.in;
        knob.setMaxAngle(c.in);
        EXPECT_EQ(knob.maxAngle(), c.out) << c.in;
    }
    // Knob angles run clockwise from straight down.
    EXPECT_NEAR(knob.knobAngle(10, 30), kPi / 2, 1e-12);  // left
    EXPECT_NEAR(knob.knobAngle(30, 10), kPi, 1e-12);      // up
    EXPECT_NEAR(knob.knobAngle(50, 30), 3 * kPi / 2, 1e-12);
}

TEST_F(PotiTest, CircularDragFollowsTheAngleWithADeadZoneBelow) {
    knob.setKnobMode(zpPoti::Circular);
    press(knob, {30, 30});
    move(knob, {10, 30});  // 90 degrees: (90 - 30) / 300
    EXPECT_NEAR(knob.value(), 0.2, 1e-12);
    move(knob, {30, 10});  // 180 degrees
    EXPECT_NEAR(knob.value(), 0.5, 1e-12);
    knob.setValue(0.7);
    move(knob, {30, 55});  // straight down: the dead zone, towards the nearer end
    EXPECT_DOUBLE_EQ(knob.value(), 1.0);
    knob.setValue(0.3);
    move(knob, {31, 55});
    EXPECT_DOUBLE_EQ(knob.value(), 0.0);
    move(knob, {10, 30}, Alt);  // Alt moves do nothing
    EXPECT_DOUBLE_EQ(knob.value(), 0.0);
    release(knob, {10, 30});
    EXPECT_EQ(binding.log.first().toStdString(), "begin");
    EXPECT_EQ(binding.log.mid(binding.log.size() - 2).join(", ").toStdString(), "end, display");
}

TEST_F(PotiTest, CtrlTurnsTheCircularKnobRelativelyAndFinely) {
    knob.setKnobMode(zpPoti::Circular);
    knob.setValue(0.5);
    press(knob, {10, 30});             // left
    move(knob, {30, 10}, Ctrl);        // a quarter turn clockwise
    move(knob, {50, 30}, Ctrl);        // and another: half a turn
    EXPECT_NEAR(knob.value(), 0.5 + 0.1 * kPi * 2 / (3 * kPi), 1e-9);  // about 0.067 more
    knob.setKnobMode(zpPoti::RelativeCircular);
    move(knob, {30, 50});              // a quarter turn more without Ctrl: a third
    EXPECT_NEAR(knob.value(), 0.5 + 0.2 / 3 + 1.0 / 3, 1e-9);
    knob.setInverted(true);
    move(knob, {10, 30});              // a quarter turn on an inverted knob: back by a third
    EXPECT_NEAR(knob.value(), 0.5 + 0.2 / 3, 1e-9);
}

TEST_F(PotiTest, UpDownTravelTable) {
    struct Case {
        QPoint to;
        Qt::KeyboardModifiers mods;
        double change;
    } cases[] = {
        {{30, -70}, Qt::NoModifier, 0.5},   // 100 px up
        {{30, -70}, Ctrl, 0.05},            // the same, fine
        {{40, 40}, Qt::NoModifier, -0.05},  // 10 right and 10 down: counts as down
        {{50, 25}, Qt::NoModifier, 0.1},    // mostly right
        {{10, 30}, Qt::NoModifier, -0.1},   // left
    };
    for (zpPoti::KnobMode mode : {zpPoti::UpDown, zpPoti::Default}) {
        knob.setKnobMode(mode);
        for (const Case& c : cases) {
            knob.setValue(0.25);
            press(knob, {30, 30});
            move(knob, c.to, c.mods);
            release(knob, c.to);
            EXPECT_NEAR(knob.value(), 0.25 + c.change, 1e-6) << c.to.x() << "," << c.to.y() << " " << mode;
        }
    }
}

TEST_F(PotiTest, SteppedParameterGathersTravelUntilItMoves) {
    knob.setKnobMode(zpPoti::UpDown);
    knob.setValue(0.5);
    // A binding that only knows steps of 0.1.
    binding.bound = false;
    QObject::connect(&knob, &zpPoti::valueChanged, [this](double v) { knob.setValue(std::round(v * 10) / 10); });
    press(knob, {30, 30});
    for (int y = 29; y >= 10; --y) move(knob, {30, y});  // 1 px at a time
    EXPECT_NEAR(knob.value(), 0.6, 1e-12);  // 20 px = 0.1: one step
    release(knob, {30, 10});
}

TEST_F(PotiTest, EndlessDialWrapsAroundTheEnds) {
    knob.setKnobMode(zpPoti::UpDown);
    knob.setcontinuousDial(true);
    knob.setcontinuousDialSteps(4);  // wraps half a step beyond the ends
    knob.setValue(0.99);
    press(knob, {30, 30});
    move(knob, {30, 2});  // 0.99 + 28 x 0.005 = 1.13, past 1.125
    EXPECT_NEAR(knob.value(), 0.13, 1e-6);
    release(knob, {30, 2});

    knob.setValue(0.99);
    press(knob, {30, 30});
    move(knob, {30, 5});  // 1.115: within the half step, held at 1
    EXPECT_DOUBLE_EQ(knob.value(), 1.0);
    release(knob, {30, 5});

    knob.setcontinuousDialSteps(-1);  // no steps: wraps right past the ends
    knob.setValue(0.02);
    press(knob, {30, 30});
    move(knob, {30, 36});  // 0.02 - 0.03
    EXPECT_NEAR(knob.value(), 0.99, 1e-6);
}

TEST_F(PotiTest, ReleaseModesAndButtons) {
    // A right press and release open and close an edit and nothing else.
    press(knob, {30, 30}, Qt::NoModifier, Qt::RightButton);
    move(knob, {30, 0}, Qt::NoModifier, Qt::RightButton);
    release(knob, {30, 0}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(binding.text(), "begin, end");

    // Snap to default: every release sets the default and requests it.
    binding.clear();
    knob.setKnobMode(zpPoti::UpDown);
    knob.setReleaseMode(zpPoti::snapToDefault);
    knob.setDefaultValue(0.4);
    knob.setValue(0.25);
    press(knob, {30, 30});
    move(knob, {30, 10});
    release(knob, {30, 10});
    EXPECT_EQ(binding.text(), "begin, value 0.35, value 0.4, end, display");
    EXPECT_DOUBLE_EQ(knob.value(), 0.4);

    // Alt+click requests the default within the press's edit.
    binding.clear();
    knob.setReleaseMode(zpPoti::doNothing);
    knob.setDefaultValue(0.6);
    press(knob, {30, 30}, Alt);
    release(knob, {30, 30}, Alt);
    EXPECT_EQ(binding.text(), "begin, value 0.6, end, display");

    // Shift edits the morph length even with the morph hidden.
    binding.clear();
    knob.setMorphLength(0.1);
    press(knob, {30, 30}, Shift);
    move(knob, {30, 20}, Shift);
    release(knob, {30, 20}, Shift);
    EXPECT_EQ(binding.text(), "begin, morph 0.15, end, display");
}

TEST_F(PotiTest, WheelStepsAndBoundedRepeats) {
    knob.setValue(0.5);
    wheel(knob, 120);
    EXPECT_NEAR(knob.value(), 0.51, 1e-12);
    wheel(knob, 120, Ctrl);
    EXPECT_NEAR(knob.value(), 0.511, 1e-12);
    wheel(knob, 120, Qt::NoModifier, true);  // a horizontal wheel turns the other way
    EXPECT_NEAR(knob.value(), 0.501, 1e-12);

    binding.bound = false;
    binding.clear();
    for (int i = 0; i < 5; ++i) wheel(knob, -120);
    const double multipliers[] = {1, 1, 2, 3, 4};
    ASSERT_EQ(binding.values.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(binding.values[i], std::max(0.501 - 0.01 * multipliers[i], 0.0), 1e-12);
    // The count stops at its bound instead of overflowing.
    for (int i = 0; i < zpPoti::kWheelRepeatLimit + 10; ++i) wheel(knob, -120);
    EXPECT_EQ(knob.wheelRepeatCounter(), -zpPoti::kWheelRepeatLimit);
    wheel(knob, 120);  // the other direction starts again
    EXPECT_EQ(knob.wheelRepeatCounter(), 1);
}

TEST_F(PotiTest, ValueAndPositionFollowLayerOnesFrames) {
    skintest::ResourceSet resources;
    addCodedFrames(resources, "w15aknob/frames101", 101, 2, 2, 3);
    ASSERT_TRUE(resources.registerSet());
    knob.layer(1).setPixmapAnimation(QStringLiteral("png/w15aknob/frames101/f000.png"));
    ASSERT_EQ(knob.layer(1).frameCount(), 101);
    knob.setValue(0.5);
    EXPECT_EQ(knob.position(), 50);
    knob.setPosition(25);
    EXPECT_DOUBLE_EQ(knob.value(), 0.25);
    knob.setPosition(50);
    EXPECT_DOUBLE_EQ(knob.value(), 0.5);
    knob.setValue(std::nan(""));
    EXPECT_EQ(knob.position(), 0);
    EXPECT_TRUE(binding.log.isEmpty());  // setValue and setPosition never emit
}

// Arcs.

namespace {

// Knob angle of a pixel of a 54 x 50 knob (centre 27, 25), in degrees.
double pixelAngle(int x, int y) {
    const double a = std::atan2(25.0 - y, x - 27.0);
    const double k = a >= -kPi / 2 ? 3 * kPi / 2 - a : -kPi / 2 - a;
    return k * 180 / kPi;
}

// Every visible pixel lies inside the wedge [from, to] (degrees, allowing a
// pixel and a half across the rays) and the pixels well inside are visible.
void expectArc(const QImage& image, double from, double to, const char* what) {
    int inside = 0, outside = 0, missing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double r = std::hypot(x - 27.0, y - 25.0);
            if (r < 4) continue;
            const double slack = std::asin(std::min(1.5 / r, 1.0)) * 180 / kPi;
            double angle = pixelAngle(x, y);
            if (angle < from - 180) angle += 360;
            const bool visible = qAlpha(image.pixel(x, y)) != 0;
            if (visible && (angle < from - slack || angle > to + slack)) ++outside;
            if (!visible && angle > from + slack && angle < to - slack) ++missing;
            inside += visible;
        }
    EXPECT_EQ(outside, 0) << what;
    EXPECT_EQ(missing, 0) << what;
    EXPECT_GT(inside, 0) << what;
}

} // namespace

TEST_F(PotiTest, ArcsStayInsideTheirWedge) {
    knob.resize(54, 50);
    knob.layer(2).setFakePixmap(true);  // an opaque image over the whole knob
    knob.setMorphDisableLayer(2);
    knob.setMorphEnableLayer(3);
    knob.setZeroValue(0);
    knob.setMinWidth(0);
    knob.setValue(0.6);  // the range arc from value 0 (30 degrees) to 0.6 (210)
    expectArc(look(knob), 30, 210, "range arc");
    knob.setInverted(true);  // mirrored: from 0.4 (150) to 1 (330)
    expectArc(look(knob), 150, 330, "inverted range arc");
    knob.setInverted(false);

    // The morph range while the morph is shown.
    knob.layer(3).setFakePixmap(true);
    knob.setShowMorph(true);
    knob.setMorphLength(-0.4);  // 0.2 .. 0.6: 90 .. 210 degrees
    expectArc(look(knob), 90, 210, "morph arc");
    knob.setShowMorph(false);

    // The offset arc from the value to value + offset.
    knob.setMorphDisableLayer(0);
    knob.layer(4).setFakePixmap(true);
    knob.setCoronaLayer(4);
    knob.layer(2).setDrawIntensity(0);
    knob.setValueOffset(0.25);
    EXPECT_TRUE(visibleRect(look(knob)).isNull());  // corona off
    knob.setEnableOffsetCorona(true);
    expectArc(look(knob), 210, 285, "offset arc");  // 0.6 .. 0.85
    knob.setOffsetCoronaType(zpPoti::Absolute);
    expectArc(look(knob), 30, 285, "absolute offset arc");  // 0 .. 0.85
    knob.setOffsetCoronaType(zpPoti::Relative);
    knob.setInverted(true);
    expectArc(look(knob), 75, 150, "inverted offset arc");  // 0.15 .. 0.4
}

TEST_F(PotiTest, CautionAndOrbit) {
    skintest::ResourceSet resources;
    resources.add("png/w15aknob/dot.png", skintest::png(skintest::solid(2, 2, qRgb(255, 255, 255))));
    ASSERT_TRUE(resources.registerSet());
    knob.layer(5).setPixmapAnimation("png/w15aknob/dot.png");
    knob.setCautionLayerProperty(5);
    knob.setCautionProperty(-1);
    EXPECT_TRUE(visibleRect(look(knob)).isNull());  // hidden caution
    knob.setCautionProperty(0);
    EXPECT_EQ(visibleRect(look(knob)), QRect(0, 0, 2, 2));

    // A marker on an orbit of radius 20: value 0.5 sits at 180 degrees, up.
    knob.setCautionLayerProperty(-1);
    knob.setKnobRadius(20);
    // (The position is truncated after the sine and cosine, so a pixel's
    // rounding either way is allowed.)
    const auto near = [](const QRect& a, const QRect& b) {
        return a.size() == b.size() && std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
    };
    knob.setValue(0.5);
    EXPECT_PRED2(near, visibleRect(look(knob)), QRect(30, 10, 2, 2));
    knob.setValue(0.2);  // 90 degrees: left
    EXPECT_PRED2(near, visibleRect(look(knob)), QRect(10, 30, 2, 2));
}

// As for the fader: a hide in the middle of a drag closes the edit once.
TEST_F(PotiTest, HidingInTheMiddleOfADragClosesTheEdit) {
    knob.setKnobMode(zpPoti::UpDown);
    knob.setValue(0.25);
    knob.show();
    press(knob, {30, 30});
    move(knob, {30, 10});
    knob.hide();
    EXPECT_EQ(binding.text(), "begin, value 0.35, end");
    binding.clear();
    knob.show();
    knob.hide();
    EXPECT_EQ(binding.text(), "");
}
