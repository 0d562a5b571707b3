// The curve editor: the curve's shape, the drag, wheel and release gestures,
// the dot's placement, and the look at the widget's current size.

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include <cmath>
#include <limits>

#include "instrument/gui/CurveAdjust.h"
#include "tests/zpRTAS/zpQtGUI/widgets/zpFaderTestSupport.h"

namespace {

using namespace valuewidgettest;

class CurveAdjustTest : public ::testing::Test {
protected:
    CurveAdjustTest() {
        curve.resize(100, 50);
        QObject::connect(&curve, &CurveAdjust::beginValueChange, [this] { log << "begin"; });
        QObject::connect(&curve, &CurveAdjust::valueChanged,
                         [this](double v) { log << QStringLiteral("value %1").arg(v, 0, 'g', 6); });
        QObject::connect(&curve, &CurveAdjust::endValueChange, [this] { log << "end"; });
        QObject::connect(&curve, &CurveAdjust::mouseReleased, [this] { log << "released"; });
    }
    std::string text() const { return log.join(", ").toStdString(); }

    ApplicationFirst application;
    CurveAdjust curve;
    QStringList log;
};

// Rows of the drawn curve: the topmost visible pixel of each column.
std::vector<int> topRows(const QImage& image) {
    std::vector<int> rows;
    for (int x = 0; x < image.width(); ++x) {
        int row = -1;
        for (int y = 0; y < image.height() && row < 0; ++y)
            if (qAlpha(image.pixel(x, y)) != 0) row = y;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST_F(CurveAdjustTest, CurveShape) {
    struct Case {
        float start, end;
        double value, x, expected;
    };
    const double nearDiagonal = 1.0 - (std::sqrt(1.2) - 1.0) / 0.2;  // about 0.523
    const Case cases[] = {
        {0, 1, 0.5, 0.5, nearDiagonal},
        {0, 1, 0.5, 0.0, 0.0},
        {0, 1, 0.5, 1.0, 1.0},
        {1, 0, 0.5, 0.5, 1.0 - nearDiagonal},  // falling: mirrored
        {0.3f, 0.3f, 0.0, 0.4, 0.3f},         // equal levels: flat whatever the value
        {0.3f, 0.3f, 1.0, 0.9, 0.3f},
        {0, 1, 1.0, 0.5, 1.0},    // rising, large value: leaves the start at once
        {0, 1, 0.0, 0.5, 0.0},    // rising, small value: hugs the start to the end
        {1, 0, 1.0, 0.5, 1.0},    // falling, large value: late fall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "->" << c.end << " v " << c.value << " x " << c.x);
        curve.setLevels(c.start, c.end);
        curve.setValue(c.value);
        EXPECT_NEAR(curve.curveAt(c.x), c.expected, 2e-3);
    }
    curve.setLevels(0, 1);
    curve.setValue(0.5);
    EXPECT_NEAR(curve.curveAt(0.5), 0.523, 1e-3);
    // Raising the value lifts the middle, for rising and falling curves.
    for (float end : {1.0f, 0.0f}) {
        curve.setLevels(1.0f - end, end);
        curve.setValue(0.4);
        const double lower = curve.curveAt(0.5);
        curve.setValue(0.6);
        EXPECT_GT(curve.curveAt(0.5), lower) << end;
    }
}

TEST_F(CurveAdjustTest, DragFromThePressValue) {
    struct Case {
        Qt::KeyboardModifiers mods;
        int toY;
        double expected;
    };
    const Case cases[] = {
        {Qt::NoModifier, 100, 0.7},         // 100 px up
        {Qt::ControlModifier, 100, 0.55},  // a quarter of the speed
        {Qt::AltModifier, 100, 0.5},       // Alt: exactly the middle
        {Qt::AltModifier, 450, 0.5},
        {Qt::NoModifier, 350, 1.0},         // far up: held at 1
        {Qt::NoModifier, -600, 0.0},        // far down: held at 0
        {Qt::NoModifier, 0, 0.5},           // back at the press row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mods << " " << c.toY);
        curve.setValue(0.5);
        log.clear();
        press(curve, {10, 200});
        EXPECT_TRUE(curve.isDragging());
        move(curve, {10, 200 - c.toY}, c.mods);
        EXPECT_NEAR(curve.value(), c.expected, 1e-12);
        release(curve, {10, 0});
        EXPECT_FALSE(curve.isDragging());
        EXPECT_EQ(log.size(), 4);
        EXPECT_EQ(log.first(), "begin");
        EXPECT_EQ(log.mid(2).join(", ").toStdString(), "end, released");
    }
    // Pointer rows are rounded like Qt rounds: 99.5 counts as 100.
    curve.setValue(0.5);
    press(curve, {10, 200});
    QMouseEvent half(QEvent::MouseMove, QPointF(10, 99.5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&curve, &half);
    EXPECT_NEAR(curve.value(), 0.7, 1e-12);
    release(curve, {10, 0});
}

// A right press opens no edit, so its release ends none: the host never gets
// an end without its begin.
TEST_F(CurveAdjustTest, RightButtonStartsNoDragAndEndsNoEdit) {
    curve.setValue(0.5);
    press(curve, {10, 200}, Qt::NoModifier, Qt::RightButton);
    EXPECT_FALSE(curve.isDragging());
    move(curve, {10, 100}, Qt::NoModifier, Qt::RightButton);
    release(curve, {10, 100}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(text(), "released");
    EXPECT_DOUBLE_EQ(curve.value(), 0.5);
}

// A drag whose release never comes (the widget hidden, a menu took it) ends
// its edit once; the late release ends nothing more.
TEST_F(CurveAdjustTest, AnOpenDragEndsOnceWhenItsReleaseIsTaken) {
    curve.show();
    press(curve, {10, 200});
    curve.hide();
    EXPECT_FALSE(curve.isDragging());
    release(curve, {10, 200});
    EXPECT_EQ(text(), "begin, end, released");
}

TEST_F(CurveAdjustTest, WheelStepsWithoutGesture) {
    curve.setValue(0.5);
    wheel(curve, 120);
    EXPECT_NEAR(curve.value(), 0.5025, 1e-12);
    wheel(curve, -240);
    EXPECT_NEAR(curve.value(), 0.4975, 1e-12);
    curve.setValue(0.999);
    wheel(curve, 120);
    EXPECT_EQ(curve.value(), 1.0);
    EXPECT_EQ(text(), "value 0.5025, value 0.4975, value 1");
}

TEST_F(CurveAdjustTest, DotFollowsTheRisePosition) {
    curve.resize(60, 40);
    curve.setLevels(0, 1);
    curve.setValue(0.5);
    curve.placeMarker(0.0f);
    EXPECT_EQ(curve.markerX(), -2);
    EXPECT_EQ(curve.markerY(), 40 - 0 - 4);
    curve.placeMarker(1.0f);
    EXPECT_EQ(curve.markerX(), 60 - 6);
    EXPECT_EQ(curve.markerY(), 40 - 39 - 4);
    curve.placeMarker(0.5f);
    EXPECT_EQ(curve.markerX(), 26);
    EXPECT_EQ(curve.markerY(), 40 - static_cast<int>(curve.curveAt(0.5) * 39 + 0.5) - 4);
    // The current size counts, also after a resize.
    curve.resize(120, 40);
    curve.placeMarker(1.0f);
    EXPECT_EQ(curve.markerX(), 120 - 6);
    for (float hidden : {-1.0f, -0.001f, std::numeric_limits<float>::quiet_NaN()}) {
        curve.placeMarker(hidden);
        EXPECT_EQ(curve.markerX(), -10);
        EXPECT_EQ(curve.markerY(), -10);
    }
}

TEST_F(CurveAdjustTest, LookFollowsTheCurrentSize) {
    curve.resize(40, 21);
    curve.setLevels(0.5f, 0.5f);
    const std::vector<int> flat = topRows(look(curve));
    for (int x = 2; x < 38; ++x) EXPECT_NEAR(flat[x], 9, 1) << x;  // row 20 - 20 x 0.5

    // Rising curve at a new size: drawn across the whole new width, low at
    // the left, high at the right.
    curve.setLevels(0, 1);
    curve.resize(80, 21);
    const QImage wide = look(curve);
    ASSERT_EQ(wide.width(), 80);
    const std::vector<int> rows = topRows(wide);
    EXPECT_GE(rows[2], 17);
    EXPECT_LE(rows[77], 3);
    EXPECT_GE(rows[70], 0) << "the curve reaches past the first size";

    const QColor drawn = wide.pixelColor(40, rows[40]);
    EXPECT_GT(drawn.blue(), drawn.red());

    // Narrow widths draw without dividing by zero.
    for (int w : {1, 2}) {
        curve.resize(w, 21);
        const QImage narrow = look(curve);
        EXPECT_EQ(narrow.width(), w);
    }
}
