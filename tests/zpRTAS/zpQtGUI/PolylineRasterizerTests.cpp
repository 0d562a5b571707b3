// The thick anti-aliased polyline and the wedge mask, checked pixel by pixel.

#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"

namespace {

QImage blank(int width = 16, int height = 10) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    return image;
}

LineStyle whiteStyle(double halfWidth = 1.0) {
    LineStyle style;
    style.halfWidth = halfWidth;
    style.negativeSideColor = style.positiveSideColor = style.centreColor = QColor(255, 255, 255, 255);
    return style;
}

int alpha(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

void draw(QImage& image, const LineStyle& style, std::vector<QPointF> points) {
    rasterizePolyline(image, style, points.data(), int(points.size()));
}

} // namespace

TEST(PolylineRasterizer, HorizontalSegmentWithFlatCaps) {
    QImage image = blank();
    image.fill(0xff102030u);  // cleared first: options bit 0 is off
    draw(image, whiteStyle(), {{2.0, 5.0}, {12.0, 5.0}});
    for (int x = 2; x <= 12; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.pixel(x, 5), qRgba(254, 254, 254, 255));
        EXPECT_EQ(image.pixel(x, 4), qRgba(126, 126, 126, 127));
        EXPECT_EQ(alpha(image, x, 6), 127);
        EXPECT_EQ(alpha(image, x, 3), 0);
        EXPECT_EQ(alpha(image, x, 7), 0);
    }
    for (int y = 0; y < image.height(); ++y) {
        EXPECT_EQ(alpha(image, 1, y), 0);
        EXPECT_EQ(alpha(image, 13, y), 0);
    }
}

TEST(PolylineRasterizer, RoundCapsReachOnlyBeyondTheEnd) {
    QImage image = blank();
    LineStyle style = whiteStyle();
    style.startCap = style.endCap = Round;
    draw(image, style, {{2.0, 5.0}, {12.0, 5.0}});
    EXPECT_EQ(alpha(image, 13, 5), (255 * 128) >> 8);
    EXPECT_EQ(alpha(image, 14, 5), 0);
    // Nothing before the start point is scanned.
    for (int y = 0; y < image.height(); ++y) EXPECT_EQ(alpha(image, 1, y), 0);
}

TEST(PolylineRasterizer, ColourRunsAcrossTheWidthAndKeepsContentOnRequest) {
    QImage image = blank();
    image.fill(0xff000000u);
    LineStyle style = whiteStyle(2.0);
    style.options = 1;
    style.negativeSideColor = QColor(255, 0, 0);
    style.positiveSideColor = QColor(0, 0, 255);
    style.centreColor = QColor(0, 255, 0);
    draw(image, style, {{2.0, 5.0}, {12.0, 5.0}});
    // Kept: pixels off the line, and edge pixels covering less than is there.
    EXPECT_EQ(image.pixel(6, 0), 0xff000000u);
    EXPECT_EQ(image.pixel(6, 3), 0xff000000u);
    // Left to right, rows below the line are on the positive side.
    EXPECT_EQ(image.pixel(6, 5), qRgba(0, 254, 0, 255));
    EXPECT_EQ(image.pixel(6, 6), qRgba(0, 126, 126, 255));
    EXPECT_EQ(image.pixel(6, 4), qRgba(126, 126, 0, 255));
    style.options = 0;
    draw(image, style, {{2.0, 5.0}, {12.0, 5.0}});
    EXPECT_EQ(image.pixel(6, 0), 0u);
    EXPECT_EQ(image.pixel(6, 7), qRgba(0, 0, 126, 127));
    EXPECT_EQ(image.pixel(6, 3), qRgba(126, 0, 0, 127));
}

TEST(PolylineRasterizer, ClosedRingWithRepeatedPointDrawsThreeSegments) {
    LineStyle style = whiteStyle();
    style.fillFlags = Circular;
    const std::vector<QPointF> triangle{{2.0, 2.0}, {12.0, 2.0}, {7.0, 8.0}, {2.0, 2.0}};
    QImage ring = blank();
    draw(ring, style, triangle);
    QImage three = blank();
    draw(three, style, {triangle.begin(), triangle.end() - 1});
    EXPECT_EQ(ring, three);
    EXPECT_EQ(alpha(ring, 7, 2), 255);
    EXPECT_EQ(alpha(ring, 7, 5), 0);  // inside the ring
    style.fillFlags = NoFill;
    // One or two points of an open line draw nothing or a single segment.
    QImage single = blank();
    draw(single, style, {{3.0, 3.0}});
    EXPECT_EQ(single, blank());
}

TEST(PolylineRasterizer, OverlapKeepsTheHigherCoverage) {
    LineStyle style = whiteStyle();
    QImage thin = blank();
    draw(thin, style, {{2.0, 5.0}, {12.0, 5.0}});
    // A second segment whose band edge lies on row 5 and centre on row 6.
    QImage both = thin;
    style.options = 1;
    style.centreColor = QColor(255, 0, 0);
    draw(both, style, {{2.0, 6.0}, {12.0, 6.0}});
    EXPECT_EQ(both.pixel(6, 5), thin.pixel(6, 5));   // 255 stays over 127
    EXPECT_EQ(both.pixel(6, 6), qRgba(254, 0, 0, 255));  // 255 replaces 127
    EXPECT_EQ(alpha(both, 6, 7), 127);
}

TEST(PolylineRasterizer, VerticalFillRunsToTheBottomRow) {
    QImage image = blank(12, 10);
    LineStyle style = whiteStyle(0.5);
    style.fillFlags = FillTowardsY0;
    style.fillToY = image.height() - 1;
    style.centreColor = QColor(10, 20, 30, 200);
    draw(image, style, {{1.0, 2.0}, {5.0, 6.0}, {9.0, 3.0}});
    for (int x = 1; x <= 9; ++x) {
        int top = 0;
        while (top < image.height() && alpha(image, x, top) == 0) ++top;
        SCOPED_TRACE(x);
        ASSERT_LT(top, image.height());
        for (int y = top + 1; y < image.height(); ++y) EXPECT_NE(alpha(image, x, y), 0) << y;
        // The run's pixels carry the colour as it is, not premultiplied.
        EXPECT_EQ(image.pixel(x, image.height() - 1), qRgba(10, 20, 30, 200));
    }
    EXPECT_EQ(alpha(image, 0, 9), 0);
    EXPECT_EQ(alpha(image, 10, 9), 0);
}

TEST(PolylineRasterizer, SteepAndOutOfImageSegments) {
    QImage image = blank();
    LineStyle style = whiteStyle();
    draw(image, style, {{7.0, 1.0}, {7.0, 8.0}});
    EXPECT_EQ(image.pixel(7, 4), qRgba(254, 254, 254, 255));
    EXPECT_EQ(alpha(image, 6, 4), 127);
    EXPECT_EQ(alpha(image, 8, 4), 127);
    EXPECT_EQ(alpha(image, 5, 4), 0);
    EXPECT_EQ(alpha(image, 7, 0), 0);
    // Lines partly or wholly outside the image stay inside its memory.
    image.fill(0);
    draw(image, style, {{-20.0, -3.0}, {40.0, 30.0}, {-5.0, 12.0}, {3.0, -9.0}});
    EXPECT_NE(image, blank());
}

TEST(WedgeMask, ClearsOutsideTheWedge) {
    QImage full(21, 21, QImage::Format_ARGB32_Premultiplied);
    full.fill(0xffffffffu);
    const QPointF centre(10, 10);
    struct Case {
        QPointF a, b;
        int minSurvivors, maxSurvivors;
    };
    // b on ray a: nothing; opposite rays: half; perpendicular rays: a quarter
    // one way round, three quarters the other.
    const Case cases[] = {
        {{10, 0}, {10, 0}, 0, 0},
        {{10, 0}, {10, 5}, 0, 0},
        {{10, 0}, {10, 20}, 200, 241},
        {{10, 0}, {20, 10}, 100, 131},
        {{20, 10}, {10, 0}, 300, 341},
    };
    for (const Case& c : cases) {
        QImage image = full;
        clearOutsideWedge(image, centre, c.a, c.b);
        int survivors = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) survivors += alpha(image, x, y) != 0;
        EXPECT_GE(survivors, c.minSurvivors) << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
        EXPECT_LE(survivors, c.maxSurvivors) << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
    }
    // The quarter from up to right keeps the upper right and loses the rest.
    QImage quarter = full;
    clearOutsideWedge(quarter, centre, {10, 0}, {20, 10});
    EXPECT_NE(alpha(quarter, 15, 5), 0);
    EXPECT_EQ(alpha(quarter, 5, 5), 0);
    EXPECT_EQ(alpha(quarter, 15, 15), 0);
    EXPECT_EQ(alpha(quarter, 5, 15), 0);
}
