// Child painting: caches composited over the nearest painted ancestor's
// cache, see-through containers, stale flags and what rebuilds a cache, and
// the choice of layers and frames.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include <memory>

#include "ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/ChildPainter.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"

namespace {

// A skinned widget that routes its events as the toolkit's frame does and
// draws its layers with frame 0.
class Skin : public QWidget, public ChildPainter {
public:
    // Opaque paint and no system background, because the widget paints every pixel itself from its
    // cache.
    explicit Skin(QWidget* parent = nullptr) : QWidget(parent), ChildPainter(this) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Frame 0, lowest layer 0 and hide mask 0, so every layer is drawn.
    void paintContent(QPainter* painter) override { paintRenderLayers(painter, 0, 0, 0); }
    // Tests compare this count before and after an event to tell a rebuild from a plain copy of
    // the cache.
    void cacheRebuilt(const QImage&, int) override { ++rebuilds; }
    int rebuilds = 0;

protected:
    void paintEvent(QPaintEvent* e) override { paint(e); }
    // Moving or resizing changes what lies behind the widget, so both mark its cache stale.
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        requestRepaint();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        requestRepaint();
    }
};

// Puts an image into the image cache under name, so layers load it from
// there instead of the resources.
void cacheImage(const QString& name, const QImage& image) {
    // Stored premultiplied, so the drawn pixels can be compared directly with the premultiplied
    // expected values.
    pixmapCacheInsert(name) = zpPixmap(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

QImage solid(QSize size, QRgb premultiplied) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(premultiplied);
    return image;
}

// Every pixel different: red = 5x, green = 5y.
QImage ramp(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgba(5 * x, 5 * y, 0, 255));
    return image;
}

// Checks each channel within a tolerance, so rounding during blending does not fail a test.
void expectNear(QRgb actual, QRgb expected, int tolerance) {
    EXPECT_NEAR(qRed(actual), qRed(expected), tolerance);
    EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance);
    EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance);
    EXPECT_NEAR(qAlpha(actual), qAlpha(expected), tolerance);
}

class ChildPainterTest : public ::testing::Test {
protected:
    // The ramp on layer 1 is exactly the window's size, so window pixel (x, y) reads (5x, 5y, 0).
    void SetUp() override {
        toolkitTestApplication();
        cacheImage("test/cp/ramp.png", ramp({60, 40}));
        window = std::make_unique<Skin>();
        window->resize(60, 40);
        window->layer(1).setPixmapAnimation("test/cp/ramp.png");
    }
    // processEvents runs the first paint, and that paint builds the caches.
    void show() {
        window->show();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<Skin> window;
};

} // namespace

TEST_F(ChildPainterTest, TranslucentChildBlendsOverTheParentsCachedPixels) {
    cacheImage("test/cp/glass.png", solid({10, 10}, qRgba(0, 64, 0, 128)));
    auto* child = new Skin(window.get());
    child->setGeometry(5, 6, 10, 10);
    child->layer(1).setPixmapAnimation("test/cp/glass.png");
    // An intensity of 150 out of 256 fades the glass before it is blended.
    child->layer(1).setDrawIntensity(150);
    show();

    // Faded by 150/256 (bytes, rounded down), then source-over the parent.
    const int fadedGreen = (64 * 150) >> 8, fadedAlpha = (128 * 150) >> 8;
    // Child origin (5, 6) plus child pixel (2, 3) is window pixel (7, 9). There the ramp is (35,
    // 45, 0).
    const QRgb parent = qRgba(5 * 7, 5 * 9, 0, 255); // child pixel (2, 3)
    const double keep = (255 - fadedAlpha) / 255.0;
    // fadedGreen is 9600 >> 8 = 37 and fadedAlpha is 19200 >> 8 = 75, so keep is 180/255. That
    // gives red 35 × 0.706 ≈ 25 and green 37 + 45 × 0.706 ≈ 69, at full alpha.
    const QRgb expected = qRgba(int(qRed(parent) * keep + 0.5), int(fadedGreen + qGreen(parent) * keep + 0.5), 0, 255);
    ASSERT_FALSE(child->cache().isNull());
    expectNear(child->cache().pixel(2, 3), expected, 1);

    // The grab checks that the composited cache is what actually reaches the window.
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    expectNear(shown.pixel(7, 9), expected, 1);
    // Window pixel (30, 30) is outside the child, so it shows the bare ramp.
    expectNear(shown.pixel(30, 30), qRgba(150, 150, 0, 255), 0);
}

TEST_F(ChildPainterTest, BackgroundComesThroughALayoutWidgetButNotAPlainOne) {
    for (bool withLayout : {true, false}) {
        auto* container = new QWidget(window.get());
        container->setGeometry(7, 3, 30, 20);
        auto* child = new Skin;
        if (withLayout) {
            auto* layout = new QHBoxLayout(container);
            // Margins of (2, 4) put the child at the same position as the plain branch, so only
            // the kind of container differs between the two passes.
            layout->setContentsMargins(2, 4, 0, 0);
            layout->addWidget(child);
        } else {
            child->setParent(container);
            child->setGeometry(2, 4, 10, 10);
        }
        container->show();
        child->show();
        show();
        // repaint paints synchronously, so the cache is built before it is read.
        child->repaint();
        ASSERT_EQ(child->pos(), QPoint(2, 4));
        ASSERT_FALSE(child->cache().isNull());
        // With a layout, child pixel (0, 0) sits over window pixel (9, 7) and takes the ramp
        // there. Under a plain container no background is copied and the pixel stays 0.
        const QRgb expected = withLayout ? qRgba(5 * 9, 5 * 7, 0, 255) : 0u;
        EXPECT_EQ(child->cache().pixel(0, 0), expected) << (withLayout ? "layout" : "plain");
        // Deleting the container also deletes the child, so the next pass starts from the bare
        // window.
        delete container;
    }
}

TEST_F(ChildPainterTest, MovingInsideTheBackgroundRebuildsAtTheNextPaint) {
    auto* container = new QWidget(window.get());
    container->setGeometry(0, 0, 40, 30);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* child = new Skin;
    layout->addWidget(child);
    show();
    // The repaint after showing settles the cache; rebuilds are counted from this point.
    child->repaint();
    const int before = child->rebuilds;
    child->repaint();
    EXPECT_EQ(child->rebuilds, before) << "a valid cache is only copied";

    // The child does not move inside its container, only the container
    // inside the background: the new offset makes the cache stale.
    container->move(3, 2);
    child->repaint();
    EXPECT_EQ(child->rebuilds, before + 1);
    // Container (3, 2) plus margin (1, 1) puts child pixel (0, 0) over window pixel (4, 3).
    EXPECT_EQ(child->cache().pixel(0, 0), qRgba(5 * 4, 5 * 3, 0, 255));
}

TEST_F(ChildPainterTest, FontChangeRebuildsOnlyWithALayerText) {
    auto* withText = new Skin(window.get());
    withText->setGeometry(0, 0, 20, 10);
    withText->layer(1).setText("abc");
    auto* withoutText = new Skin(window.get());
    withoutText->setGeometry(0, 20, 20, 10);
    show();
    withText->repaint();
    withoutText->repaint();
    const int textBefore = withText->rebuilds, plainBefore = withoutText->rebuilds;

    QFont font = window->font();
    // Only the font changes. A layer that draws text depends on it, so only that widget's cache is
    // rebuilt.
    font.setPointSize(font.pointSize() + 5);
    withText->setFont(font);
    withoutText->setFont(font);
    withText->repaint();
    withoutText->repaint();
    EXPECT_EQ(withText->rebuilds, textBefore + 1);
    EXPECT_EQ(withoutText->rebuilds, plainBefore);
}

TEST_F(ChildPainterTest, RepaintRequestOnAHiddenWidgetMarksChildrenButSchedulesNothing) {
    auto* hidden = new Skin(window.get());
    hidden->setGeometry(0, 0, 20, 20);
    auto* inner = new Skin(hidden);
    inner->setGeometry(0, 0, 5, 5);
    show();
    hidden->repaint();
    // A fresh paint leaves neither widget flagged.
    ASSERT_FALSE(hidden->isRepaintRequested());
    ASSERT_FALSE(inner->isRepaintRequested());
    hidden->hide();
    // flush drains anything already scheduled, so the isPending checks below see only the new
    // requests.
    RepaintScheduler::flush();

    hidden->requestRepaint();
    EXPECT_TRUE(hidden->isRepaintRequested());
    EXPECT_TRUE(inner->isRepaintRequested());
    // The hidden widget is flagged but not queued; nothing is drawn until it is painted again.
    EXPECT_FALSE(RepaintScheduler::isPending(hidden));

    // Stale already: a visible child asking again changes nothing.
    inner->requestRepaint();
    EXPECT_FALSE(RepaintScheduler::isPending(inner));

    // Rebuilding the inner cache clears the painted ancestors' flags.
    inner->updateCache();
    EXPECT_FALSE(hidden->isRepaintRequested());
}

TEST_F(ChildPainterTest, LayersAndFramesDrawnByPaintRenderLayersAndPaintLayerByValue) {
    const QRgb colours[5] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
                             qRgba(255, 255, 0, 255), qRgba(0, 255, 255, 255)};
    // The frames are named f00 to f04. Setting f00 on layer 1 picks up the whole series, as the
    // frame count of 5 shows.
    for (int i = 0; i < 5; ++i) cacheImage(QString::asprintf("test/cp/f%02d.png", i), solid({4, 4}, colours[i]));
    const QRgb grey = qRgba(90, 90, 90, 255);
    cacheImage("test/cp/grey.png", solid({4, 4}, grey));

    Skin skin;
    skin.resize(4, 4);
    skin.layer(1).setPixmapAnimation("test/cp/f00.png");
    // Layer 3 is plain grey beneath layer 1, so it shows whenever layer 1 is skipped.
    skin.layer(3).setPixmapAnimation("test/cp/grey.png");
    ASSERT_EQ(skin.layer(1).frameCount(), 5);

    // Paints into a cleared 4 × 4 image and returns pixel (1, 1).
    auto draw = [&](auto&& paintIt) {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        paintIt(&painter);
        painter.end();
        return image.pixel(1, 1);
    };
    struct Case {
        int frame, lowest, hideMask, automationLayer, automationState;
        QRgb seen;
    };
    const Case cases[] = {
        {1, 0, 0, 0, -1, colours[1]},   // layer 1 on top, at the frame asked for
        {9, 0, 0, 0, -1, colours[4]},   // frames beyond the last show the last
        {1, 1, 0, 0, -1, grey},         // lowest 1 leaves layer 1 out
        {1, 1, 4, 0, -1, 0u},           // hide mask 4 skips layer 3
        {0, 0, 0, 1, -1, grey},         // automation layer with state -1 is hidden
        {0, 0, 0, 1, 2, colours[2]},    // ... and shows the state's frame
    };
    // The automation settings persist on the skin, so every case sets both of them.
    for (const Case& c : cases) {
        skin.setAutomationLayerNumber(c.automationLayer);
        skin.setAutomationStateValue(c.automationState);
        EXPECT_EQ(draw([&](QPainter* p) { skin.paintRenderLayers(p, c.frame, c.lowest, c.hideMask); }), c.seen)
            << c.frame << " " << c.lowest << " " << c.hideMask << " " << c.automationState;
    }

    // Value 0.5 across five frames selects frame 0.5 × 4 = 2, which is blue. Value 1.0 selects the
    // last frame.
    EXPECT_EQ(draw([&](QPainter* p) { EXPECT_TRUE(skin.paintLayerByValue(p, 0.5, 0)); }), colours[2]);
    EXPECT_EQ(draw([&](QPainter* p) { skin.paintLayerByValue(p, 1.0, 0); }), colours[4]);
    // At intensity 0 nothing is drawn, and paintLayerByValue returns false.
    skin.layer(1).setDrawIntensity(0);
    EXPECT_EQ(draw([&](QPainter* p) { EXPECT_FALSE(skin.paintLayerByValue(p, 1.0, 0)); }), 0u);
}
