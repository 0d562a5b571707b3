// Line widgets: defaults, property writes and clamps, the fill target rows
// and columns, layer 1 presenting the line, and the value of its text.

#include <gtest/gtest.h>

#include <QMetaEnum>

#include <vector>

#include "tests/zpRTAS/zpQtGUI/ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/widgets/zpLine.h"

namespace {

// Each test calls toolkitTestApplication before its body, so the widgets it builds are created
// with an application already in place.
class LineTest : public ::testing::Test {
protected:
    void SetUp() override { toolkitTestApplication(); }
};

// The bounding box of the pixels whose alpha is not 0.
QRect paintedBox(const QImage& image) {
    // The box starts null and grows by each pixel whose alpha is not 0, so an image with no
    // painted pixel gives a null rectangle.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(LineTest, DefaultsAndPropertyInterface) {
    zpLineUser line;
    struct Expect {
        const char* name;
        QVariant value;
    };
    // The defaults name the same polyline the next test expects to see drawn: (0, 0), (10, 10),
    // (30, 20), one pixel thick.
    const Expect doubles[] = {{"x0", 0.0}, {"y0", 0.0}, {"x1", 0.0}, {"y1", 0.0}, {"x2", 10.0},
                              {"y2", 10.0}, {"x3", 30.0}, {"y3", 20.0}, {"thickness", 1.0}};
    for (const Expect& e : doubles) EXPECT_EQ(line.property(e.name).toDouble(), e.value.toDouble()) << e.name;
    EXPECT_EQ(line.startStyle(), zpLine::Flat);
    EXPECT_EQ(line.endStyle(), zpLine::Flat);
    EXPECT_EQ(line.connectStyle(), zpLine::Peak);
    EXPECT_EQ(line.fillStyle(), zpLine::NoFill);
    for (const char* colour : {"leftColor", "midColor", "rightColor", "handleColor"})
        EXPECT_EQ(line.property(colour).value<QColor>(), QColor(Qt::black)) << colour;
    EXPECT_EQ(line.pointCount(), 3);
    EXPECT_EQ(line.handleLayer(), 1);
    EXPECT_EQ(line.handleColorIntensity(), 0);
    EXPECT_EQ(line.automationLayer(), 0);
    EXPECT_EQ(line.selectionLayer(), 0);

    // The enumerations as forms name them.
    const QMetaEnum fill = QMetaEnum::fromType<zpLine::PolyLineFillStyle>();
    // Each circular style is its plain style plus 256: NoFill 0 becomes 256, FillTowardsY0 1
    // becomes 257, FillTowardsX0 2 becomes 258.
    const std::pair<const char*, int> fills[] = {{"NoFill", 0},         {"FillTowardsY0", 1},
                                                 {"FillTowardsX0", 2},  {"NoFillCircular", 256},
                                                 {"FillTowardsY0Circular", 257}, {"FillTowardsX0Circular", 258}};
    for (const auto& [key, value] : fills) EXPECT_EQ(fill.keyToValue(key), value) << key;
    const QMetaEnum ends = QMetaEnum::fromType<zpLine::LineEndStyle>();
    EXPECT_EQ(ends.keyToValue("Round"), 1);
    EXPECT_EQ(ends.keyToValue("Peak"), 2);
    // The key is written as a string, as a form would write it, and the property system converts
    // it to the enumeration value.
    EXPECT_TRUE(line.setProperty("fillStyle", QStringLiteral("FillTowardsX0Circular")));
    EXPECT_EQ(line.fillStyle(), zpLine::FillTowardsX0Circular);
    EXPECT_TRUE(line.inherits("zpLine"));
    EXPECT_TRUE(line.inherits("zpFrame"));
    // The object reports its own class name while inherits still finds zpLine and zpFrame above
    // it.
    EXPECT_STREQ(line.metaObject()->className(), "zpLineUser");
}

TEST_F(LineTest, WritesClampAndAlwaysRequestARepaint) {
    zpLineUser line;
    line.resize(40, 30);
    struct Case {
        const char* property;
        int written;
        int stored;
    };
    // handleLayer is clamped into 1 to 8 (0 becomes 1, 12 becomes 8) and handleColorIntensity into
    // 0 to 256, while automationLayer and selectionLayer store what is written, a negative value
    // included.
    const Case cases[] = {
        {"handleLayer", 0, 1},           {"handleLayer", 12, 8},           {"handleLayer", 5, 5},
        {"handleColorIntensity", -5, 0}, {"handleColorIntensity", 300, 256}, {"handleColorIntensity", 128, 128},
        {"automationLayer", 12, 12},     {"selectionLayer", -3, -3},
    };
    for (const Case& c : cases) {
        // Rebuilding the cache first clears any pending request, so the check after the write
        // shows that this write asked for the repaint.
        line.updateCache();
        ASSERT_FALSE(line.isRepaintRequested());
        EXPECT_TRUE(line.setProperty(c.property, c.written));
        EXPECT_EQ(line.property(c.property).toInt(), c.stored) << c.property << " " << c.written;
        EXPECT_TRUE(line.isRepaintRequested()) << c.property;
    }
    // The frame's own automation layer is not the line user's.
    EXPECT_EQ(line.ChildPainter::automationLayer(), 0);

    for (const char* name : {"thickness", "x2", "y0"}) {
        line.updateCache();
        line.setProperty(name, line.property(name));
        EXPECT_TRUE(line.isRepaintRequested()) << name << ": the same value still repaints";
    }
}

TEST_F(LineTest, AFreshLineIsDrawnOnLayerOne) {
    zpLine line;
    line.resize(40, 30);
    line.updateCache();
    const QImage image = line.cache();
    // Half width 1 around (0, 0) - (10, 10) - (30, 20); the flat end at
    // (30, 20) is square to the last segment, so its corner reaches column 31.
    EXPECT_EQ(paintedBox(image), QRect(QPoint(0, 0), QPoint(31, 21)));
    // Points on both segments are near-opaque black; points below the first segment, above the
    // second and past the end stay fully transparent.
    for (QPoint p : {QPoint(5, 5), QPoint(10, 10), QPoint(20, 15), QPoint(29, 19)}) {
        EXPECT_GT(qAlpha(image.pixel(p)), 200) << p.x() << "," << p.y();
        EXPECT_EQ(image.pixel(p) & 0xffffffu, 0u) << "black";
    }
    for (QPoint p : {QPoint(5, 15), QPoint(20, 5), QPoint(35, 20)}) EXPECT_EQ(qAlpha(image.pixel(p)), 0);

    // Layer 1 at intensity 0 hides the line; layer 2 is still drawn.
    line.layer(2).setFakePixmap(true);
    line.layer(1).setDrawIntensity(0);
    // The repaint is requested explicitly so that updateCache rebuilds the image with the changed
    // layer intensities.
    line.requestRepaint();
    line.updateCache();
    // With layer 1 at intensity 0, pixels that held the black line now show layer 2's fake pixmap
    // as opaque white.
    EXPECT_EQ(line.cache().pixel(10, 10), 0xffffffffu);
    EXPECT_EQ(line.cache().pixel(20, 15), 0xffffffffu);
}

TEST_F(LineTest, FillTargetsFollowTheLayersOffsetAndShrink) {
    struct Case {
        zpLine::PolyLineFillStyle fill;
        double fraction;
        QPoint offset;
        QSize shrink;
        int last;   // the last filled row (or column) beyond the line
        int beyond; // the first one left empty
    };
    // W = 40, H = 30; the line runs along row 15 from column 5 to 20.
    const Case cases[] = {
        {zpLine::FillTowardsY0, 1.0, QPoint(0, 3), QSize(0, 4), 25, 26},  // H - 1 - sh
        {zpLine::FillTowardsY0, 0.0, QPoint(0, 3), QSize(0, 4), 3, 2},    // the offset's row
        {zpLine::FillTowardsY0, 0.5, QPoint(0, 0), QSize(0, 0), 14, 13},  // int(29 x 0.5)
        {zpLine::FillTowardsX0, 1.0, QPoint(2, 0), QSize(6, 0), 33, 34},  // W - 1 - sw
        {zpLine::FillTowardsX0, 0.0, QPoint(2, 0), QSize(6, 0), 2, 1},
    };
    // For FillTowardsY0 at fraction 1 with offset 3 and shrink 4, the fill reaches row 30 - 1 - 4
    // = 25 and row 26 stays empty; at fraction 0 it stops at the offset's row 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fill << " " << c.fraction << " -> " << c.last);
        zpLine line;
        line.resize(40, 30);
        line.setFillStyle(c.fill);
        line.setMidColor(QColor(200, 0, 0));
        // All three points lie on row 15, so a Y0 fill is sampled at column 10 and an X0 fill
        // along row 15.
        line.setX1(5), line.setY1(15), line.setX2(12), line.setY2(15), line.setX3(20), line.setY3(15);
        // Both coordinates get the fraction, so one table serves both fill styles; each style
        // reads its own coordinate.
        line.setX0(c.fraction);
        line.setY0(c.fraction);
        line.layer(1).setPixmapOffset(c.offset);
        line.layer(1).setBumpShrink(c.shrink);
        line.updateCache();
        const QImage image = line.cache();
        if (c.fill == zpLine::FillTowardsY0) {
            // Exact equality with qRgb means the fill is opaque midColor, not blended.
            EXPECT_EQ(image.pixel(10, c.last), qRgb(200, 0, 0));
            EXPECT_EQ(qAlpha(image.pixel(10, c.beyond)), 0);
        } else {
            EXPECT_EQ(image.pixel(c.last, 15), qRgb(200, 0, 0));
            EXPECT_EQ(qAlpha(image.pixel(c.beyond, 15)), 0);
        }
    }

    // Absurd fractions stay harmless: the runs end at the image's edge.
    zpLine line;
    line.resize(40, 30);
    line.setFillStyle(zpLine::FillTowardsY0);
    // A fraction far beyond 1 still fills down to row 29, the image's last row.
    line.setY0(1e300);
    line.updateCache();
    EXPECT_NE(qAlpha(line.cache().pixel(10, 29)), 0);
}

TEST_F(LineTest, TheLayerTextIsExpandedAtThePositionsValue) {
    for (int i = 0; i < 11; ++i) {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        // Eleven transparent frames, frames00 to frames10, are inserted so that naming frames00
        // gives layer 1 an eleven-frame animation.
        pixmapCacheInsert(QString::asprintf("test/line/frames%02d.png", i)) = zpPixmap(image);
    }
    struct Case {
        bool frames;
        int position;
        double value;
    };
    // With the frames, position 5 of 10 steps gives 0.5 and position 10 gives 1.0; without them,
    // position 7 gives 0.5.
    const Case cases[] = {{true, 5, 0.5}, {true, 10, 1.0}, {true, 0, 0.0}, {false, 7, 0.5}};
    for (const Case& c : cases) {
        zpLine line;
        line.resize(40, 30);
        if (c.frames) line.layer(1).setPixmapAnimation(QStringLiteral("test/line/frames00.png"));
        line.layer(1).setText(QStringLiteral("%v"));
        line.setPosition(c.position);
        std::vector<double> asked;
        // The handler records the value it is asked about and writes the text back through the
        // reference; exactly one request is expected per cache rebuild.
        QObject::connect(&line, &zpFrame::getValueText, [&](QString& text, double v) {
            asked.push_back(v);
            text = QStringLiteral("ok");
        });
        line.updateCache();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_DOUBLE_EQ(asked[0], c.value) << c.frames << " " << c.position;
    }
}

} // namespace
