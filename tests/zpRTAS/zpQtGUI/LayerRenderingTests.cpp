// Drawing of skin layers (frames from a small resource set made here, the
// nine-patch and one-way stretches, alignment, intensity, mode and shadow,
// layer texts) and the image cache with prerendered pictures.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QPainter>
#include <QTemporaryDir>

#include <vector>

#include "SkinTestSupport.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

using skintest::png;
using skintest::solid;

// Reads the stored 32-bit word of a pixel straight from the scan line, so premultiplied values are
// compared exactly as held; it assumes a 32-bit format and coordinates inside the image, with no
// bounds check.
QRgb at(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }

// An opaque image whose pixels name their own position: red 10 x, green 10 y.
QImage coded(int width, int height) {
    // The format is premultiplied, but every pixel is opaque, so the stored words equal the plain
    // colours; e.g. (14, 3) holds qRgb(140, 30, 0). Sizes used here stay at or below 20, so no
    // channel passes 255.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgb(x * 10, y * 10, 0);
    return image;
}

QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Filling with 0 makes every pixel fully transparent, so an expected 0u means nothing was
    // drawn there.
    image.fill(0);
    return image;
}

void clearCache() {
    RenderData layer;
    // The command is sent in header mode (second argument true) on a throwaway layer, since the
    // image cache is reached through pixmapCache() and not owned by any one layer.
    layer.fromString(QStringLiteral("#COMMAND:CLEARCACHE;"), true);
}

class LayerRenderingTest : public ::testing::Test {
protected:
    void SetUp() override {
        skintest::ensureApplication();
        // Clearing both before and after each test keeps frames loaded by one test out of the
        // next.
        clearCache();
    }
    void TearDown() override { clearCache(); }
};

} // namespace

TEST_F(LayerRenderingTest, AnimationsCountZerosAnywhereInTheNameAndStopAtAThousandFrames) {
    skintest::ResourceSet resources;
    const QRgb colours[] = {0xffff0000, 0xff00ff00, 0xff0000ff};
    // The directories x00, x01 and x02 carry the counter, so the zeros need not be in the file
    // name itself.
    for (int i = 0; i < 3; ++i) resources.add(QStringLiteral("png/x0%1/a.png").arg(i), png(solid(2, 2, colours[i])));
    resources.add(QStringLiteral("png/single.png"), png(solid(3, 1, 0xffffffff)));
    // The "%d" is a literal part of these names; only the zeros are counted, giving two frames.
    resources.add(QStringLiteral("png/p%d_00.png"), png(solid(1, 1, 0xff000000)));
    resources.add(QStringLiteral("png/p%d_01.png"), png(solid(1, 1, 0xff000000)));
    const QByteArray tiny = png(solid(1, 1, 0xff808080));
    // 1001 files, f0000 to f1000, are made, but only 1000 frames are expected.
    for (int i = 0; i <= 1000; ++i) resources.add(QStringLiteral("png/many/f%1.png").arg(i, 4, 10, QLatin1Char('0')), tiny);
    ASSERT_TRUE(resources.registerSet());

    skintest::WidgetOwner owner;
    RenderData layer(&owner, 0);
    layer.setPixmapAnimation(QStringLiteral("png/x00/a.png"));
    ASSERT_EQ(layer.frameCount(), 3);
    // Loading an animation asks the owning widget for one repaint.
    EXPECT_EQ(owner.repaints, 1);
    EXPECT_EQ(layer.framePixmap(0).pixel(0, 0), colours[0]);
    EXPECT_EQ(layer.framePixmap(5).pixel(0, 0), colours[2]);  // beyond the last: the last
    // A negative index gives a null pixmap, while an index past the end is clamped to the last
    // frame.
    EXPECT_TRUE(layer.framePixmap(-1).isNull());
    EXPECT_EQ(layer.framePixmap(0).format(), QImage::Format_ARGB32_Premultiplied);

    layer.setPixmapAnimation(QStringLiteral("png/x00/a.png"));  // same name: nothing happens
    EXPECT_EQ(owner.repaints, 1);

    struct Case {
        const char* name;
        int frames;
    } const cases[] = {
        {"png/single.png", 1},  {"png/many/f0000.png", 1000}, {"png/p%d_00.png", 2},
        {"png/missing00.png", 0}, {"png/missing.png", 0},       {"", 0},
    };
    // Each name replaces the previous animation; the last, empty name leaves no frames, which the
    // null frame 0 below confirms.
    for (const Case& c : cases) {
        layer.setPixmapAnimation(QString::fromLatin1(c.name));
        EXPECT_EQ(layer.frameCount(), c.frames) << c.name;
    }
    EXPECT_TRUE(layer.framePixmap(0).isNull());

    // Fake pixmaps are plain white images of the widget's size.
    layer.setFakePixmap(true);
    // The fake pixmap ignores both the frame index and the empty animation and takes its size from
    // the widget owner, 50 x 30 here.
    const zpPixmap opaque = layer.framePixmap(3);
    EXPECT_EQ(opaque.size(), QSize(50, 30));
    EXPECT_EQ(at(opaque, 49, 29), 0xffffffffu);
    layer.setTransparentFakePixmap(true);
    // White with alpha 0 can only be held in the non-premultiplied ARGB32 format, hence the format
    // check.
    const zpPixmap clear = layer.framePixmap(0);
    EXPECT_EQ(clear.format(), QImage::Format_ARGB32);
    EXPECT_EQ(at(clear, 0, 0), 0x00ffffffu);
    RenderData ownerless;
    ownerless.setFakePixmap(true);
    // Without an owner there is no size to fake, so the result is null.
    EXPECT_TRUE(ownerless.framePixmap(0).isNull());
}

TEST_F(LayerRenderingTest, NinePatchTilesTheMiddleAndKeepsCornersAndEdges) {
    RenderData layer;
    layer.setBumps(5, 5, 5, 5);
    const zpPixmap fitted = layer.fitToSize(coded(20, 20), 50, 30);
    ASSERT_EQ(fitted.size(), QSize(50, 30));
    // Columns: 0-4 as they are, 5-43 the middle band repeated, 44-49 from the
    // middle band's last column (14) to the right edge. Rows likewise.
    auto sourceOf = [](int position, int end) { return position < 5 ? position : position < end ? 5 + (position - 5) % 10 : 14 + (position - end); };
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x) {
            // Worked example: x = 27 gives 5 + 22 % 10 = 7, red 70; y = 26 is past row end 24 and
            // gives 14 + 2 = 16, green 160.
            const QRgb expected = qRgb(sourceOf(x, 44) * 10, sourceOf(y, 24) * 10, 0);
            ASSERT_EQ(at(fitted, x, y), expected) << x << "," << y;
        }
}

TEST_F(LayerRenderingTest, OneWayStretchesTileOrClipByMode) {
    // A 4 x 20 source stretched vertically only (top and bottom margins 5).
    const QImage source = coded(4, 20);
    struct Case {
        int mode;
        int height;
        std::vector<int> rows;  // source row of each result row, -1 empty
    } const cases[] = {
        {0, 8, {0, 1, 2, 3, 4, 14, 15, 16}},
        {1, 8, {0, 1, 2, 3, 16, 17, 18, 19}},
        {2, 8, {3, 4, 14, 15, 16, 17, 18, 19}},
        {3, 8, {0, 1, 2, 15, 16, 17, 18, 19}},
        {4, 8, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {0, 24, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 5, 6, 7, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        RenderData layer;
        // -1 for left and right means no horizontal stretch, so the requested width 99 is ignored
        // and the source's 4 columns stay.
        layer.setBumps(-1, 5, -1, 5);
        layer.setBumpClipMode(c.mode);
        const zpPixmap fitted = layer.fitToSize(source, 99, c.height);
        ASSERT_EQ(fitted.size(), QSize(4, c.height)) << c.mode;  // keeps its own width
        for (int y = 0; y < c.height; ++y) {
            // Column 3 has red 30 in the coded image, so only green varies with the source row; -1
            // expects an untouched, fully transparent pixel.
            const QRgb expected = c.rows[size_t(y)] < 0 ? 0u : qRgb(30, c.rows[size_t(y)] * 10, 0);
            EXPECT_EQ(at(fitted, 3, y), expected) << "mode " << c.mode << " row " << y;
        }
    }

    // Left and right margins only: stretched horizontally, one pixel narrower
    // than the widget, placed by the alignment.
    skintest::WidgetOwner owner(QString(), QSize(40, 30));
    RenderData layer(&owner, 0);
    layer.setBumps(5, -1, 5, -1);
    // The shrink narrows the result to 39 columns, and BottomRight places it at x 1 to 39, y 20 to
    // 29 on the 40 x 30 widget.
    layer.setBumpShrink(QSize(1, 0));
    layer.setPixmapAlignment(RenderData::BottomRight);
    QImage out = canvas(40, 30);
    {
        QPainter painter(&out);
        layer.drawPixmap(&painter, coded(20, 10), QPoint(0, 0));
    }
    // (0, 20) lies left of the image and (1, 19) above it, so both stay transparent; (1, 20) is
    // source (0, 0), opaque black.
    EXPECT_EQ(at(out, 0, 20), 0u);
    EXPECT_EQ(at(out, 1, 19), 0u);
    EXPECT_EQ(at(out, 1, 20), qRgb(0, 0, 0));
    EXPECT_EQ(at(out, 39, 29), qRgb(190, 90, 0));
    // Output x 20 is result column 19, before the right margin that starts at column 33 (39 - 6),
    // so it comes from band column 5 + 14 % 10 = 9, red 90; y 25 is source row 5, green 50.
    EXPECT_EQ(at(out, 20, 25), qRgb(10 * (5 + (19 - 5) % 10), 50, 0));

    // A shrink that leaves nothing gives a null image.
    layer.setBumpShrink(QSize(40, 0));
    // Shrinking by the whole 40-pixel width leaves a zero-wide target.
    EXPECT_TRUE(layer.fitToSize(coded(20, 10), 40, 30).isNull());
}

TEST_F(LayerRenderingTest, IntensityModeAndShadowAreAppliedWhenDrawing) {
    skintest::WidgetOwner owner(QString(), QSize(60, 60));
    const QImage square = []{
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(0xff204060);
        return image;
    }();
    // The 150 case traced: 0xff * 150 >> 8 = 149 (0x95), 0x20 gives 18 (0x12), 0x40 gives 37
    // (0x25) and 0x60 gives 56 (0x38); intensity 256 leaves every channel unchanged.
    struct Case {
        int intensity;
        RenderData::RenderMode mode;
        QRgb inside;
    } const cases[] = {
        {256, RenderData::Normal, 0xff204060},
        {150, RenderData::Normal, 0x95122538},  // every channel * 150 >> 8
        {256, RenderData::Hardlight, 0x8b000000},  // darker than half its alpha: black, (4080 - 1856) * 256 >> 12
        {0, RenderData::Normal, 0},
    };
    for (const Case& c : cases) {
        RenderData layer(&owner, 0);
        layer.setDrawIntensity(c.intensity);
        layer.setDrawMode(c.mode);
        // With intensity 0 a full-strength shadow is switched on, yet the whole canvas must stay
        // blank, so zero intensity suppresses the shadow as well as the image.
        if (c.intensity == 0) layer.setShadowIntensity(256);  // not even the shadow
        QImage out = canvas(60, 60);
        {
            QPainter painter(&out);
            layer.drawPixmap(&painter, square, QPoint(20, 20));
        }
        EXPECT_EQ(at(out, 25, 25), c.inside) << c.intensity;
        if (c.intensity == 0) {
            EXPECT_EQ(out, canvas(60, 60));
        }
    }

    // Shadow 6 px larger, its top-left one pixel up and left of the image.
    RenderData layer(&owner, 0);
    // Property mode without a header applies the keys directly; a blur of 3 adds 3 pixels on each
    // side, hence 16 x 16.
    layer.fromString(QStringLiteral("shadowIntensity[int]=150;shadowBlur[int]=3;shadowOffset[QPoint]=-1 -1;"), false);
    QImage out = canvas(60, 60);
    {
        QPainter painter(&out);
        layer.drawPixmap(&painter, square, QPoint(20, 20));
    }
    // The reference shadow uses the same blur, intensity and black colour, so its pixels must
    // match the drawn ones exactly.
    const zpPixmap shadow = zpPixmap::shadow(square, 3, 150, QColor(0, 0, 0));
    ASSERT_EQ(shadow.size(), QSize(16, 16));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            if (x >= 20 && x < 30 && y >= 20 && y < 30) continue;  // the image itself
            const bool onShadow = x >= 19 && x < 35 && y >= 19 && y < 35;
            // Pixels under the image are skipped because the image covers the shadow there;
            // everything outside the 16 x 16 square at (19, 19) must stay transparent.
            ASSERT_EQ(at(out, x, y), onShadow ? at(shadow, x - 19, y - 19) : 0u) << x << "," << y;
        }
    // (33, 25) lies right of the image but inside the blurred area, so an all-zero shadow on both
    // sides cannot pass.
    EXPECT_GT(qAlpha(at(out, 33, 25)), 0);
}

TEST_F(LayerRenderingTest, LayerTextTakesTheTextColourWithTheRenderingAsCoverage) {
    skintest::WidgetOwner owner(QString(), QSize(40, 20));
    RenderData layer(&owner, 0);
    layer.setTextColor(QColor(255, 0, 0));
    layer.setTextAlignment(RenderData::Center);

    zpPixmap image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPoint position(0, 0);
    // The image already has the widget's 40 x 20 size, so it keeps that size and the text is
    // centred in it.
    layer.drawTextOnImage(image, QStringLiteral("XX"), position);
    int covered = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = at(image, x, y);
            if (qAlpha(p) == 0) continue;
            ++covered;
            // Red is the colour scaled by coverage, alpha * 255 >> 8, e.g. alpha 128 gives red
            // 127; green and blue stay 0.
            EXPECT_EQ(qRed(p), qAlpha(p) * 255 >> 8);
            EXPECT_EQ(p & 0xffff, 0u);
        }
    // More than ten covered pixels are required, so an empty rendering cannot pass the per-pixel
    // checks without checking anything.
    EXPECT_GT(covered, 10);

    // A layer image smaller than the widget is merged into a widget-sized one.
    zpPixmap small(10, 5, QImage::Format_ARGB32_Premultiplied);
    small.fill(0xff00ff00);
    position = QPoint(3, 4);
    // The 10 x 5 image sits at (3, 4); the call grows it to the widget's 40 x 20, copies the old
    // content to that offset and resets the position to the origin.
    layer.drawTextOnImage(small, QStringLiteral("XX"), position);
    EXPECT_EQ(small.size(), QSize(40, 20));
    EXPECT_EQ(position, QPoint(0, 0));
    EXPECT_EQ(at(small, 3, 4), 0xff00ff00u);
    // (2, 4) lies just left of the copied green block and is expected transparent.
    EXPECT_EQ(at(small, 2, 4), 0u);
}

TEST_F(LayerRenderingTest, CacheReadsEachFrameOnceUntilCleared) {
    // Frames k00 to k02 share one colour per set, so the colour shows which set a frame was read
    // from.
    auto makeSet = [](skintest::ResourceSet& set, QRgb colour) {
        for (int i = 0; i < 3; ++i) set.add(QStringLiteral("png/anim/k0%1.png").arg(i), png(solid(2, 2, colour)));
    };
    auto first = std::make_unique<skintest::ResourceSet>();
    makeSet(*first, 0xffff0000);
    ASSERT_TRUE(first->registerSet());
    const QString name = QStringLiteral("png/anim/k00.png");

    RenderData one, two, three;
    one.setPixmapAnimation(name);
    // One cache entry per frame file.
    EXPECT_EQ(pixmapCache().size(), 3u);
    first.reset();  // the files are gone: the second layer can only use the cache
    two.setPixmapAnimation(name);
    ASSERT_EQ(two.frameCount(), 3);
    EXPECT_EQ(two.framePixmap(2).pixel(0, 0), 0xffff0000u);

    // A temporary layer in header mode is enough to send the command.
    RenderData().fromString(QStringLiteral("#COMMAND:CLEARCACHE;"), true);
    EXPECT_TRUE(pixmapCache().empty());
    skintest::ResourceSet second;
    makeSet(second, 0xff0000ff);
    ASSERT_TRUE(second.registerSet());
    three.setPixmapAnimation(name);
    ASSERT_EQ(three.frameCount(), 3);
    EXPECT_EQ(three.framePixmap(1).pixel(0, 0), 0xff0000ffu);  // read again
    // The earlier layers keep the red frames they loaded, so clearing the cache does not touch
    // pixmaps a layer already holds.
    EXPECT_EQ(one.framePixmap(1).pixel(0, 0), 0xffff0000u);    // kept
    EXPECT_EQ(two.framePixmap(1).pixel(0, 0), 0xffff0000u);
}

TEST_F(LayerRenderingTest, PrerenderedPicturesAreLoadedOnceAndAMissingOneLeavesTheText) {
    skintest::ResourceSet resources;
    resources.add(QStringLiteral("prerendered_withPicture.png"), png(solid(4, 4, 0xff00ff00)));
    resources.add(QStringLiteral("png/anim00.png"), png(solid(2, 2, 0xffffffff)));
    resources.add(QStringLiteral("png/anim01.png"), png(solid(2, 2, 0xffffffff)));
    ASSERT_TRUE(resources.registerSet());

    skintest::WidgetOwner missing(QStringLiteral("noPicture"));
    RenderData text(&missing, 0);
    // The owner is named noPicture, so the picture looked up is prerendered_noPicture.png, which
    // no resource provides.
    text.fromString(QStringLiteral("text[QString]=SYNC;prerender[bool]=1;"), false);
    EXPECT_FALSE(text.showsPrerenderedImage());  // the text painters draw SYNC
    // A failed lookup is still recorded in the cache, as a null entry.
    const auto entry = pixmapCache().find(QStringLiteral("prerendered_noPicture.png"));
    ASSERT_NE(entry, pixmapCache().end());
    EXPECT_TRUE(entry->second.isNull());

    // Keys apply in order: prerender first stores the picture and loads no
    // frames; the other way round loads both.
    skintest::WidgetOwner owner(QStringLiteral("withPicture"));
    RenderData before(&owner, 0), after(&owner, 0);
    // With prerender applied first, the animation name is stored but no frames are loaded.
    before.fromString(QStringLiteral("prerender[bool]=1;pixmapAnimation[QString]=png/anim00.png;"), false);
    EXPECT_TRUE(before.showsPrerenderedImage());
    EXPECT_EQ(before.prerenderedImage().pixel(0, 0), 0xff00ff00u);
    EXPECT_EQ(before.frameCount(), 0);
    EXPECT_EQ(before.pixmapAnimation(), QStringLiteral("png/anim00.png"));
    after.fromString(QStringLiteral("pixmapAnimation[QString]=png/anim00.png;prerender[bool]=1;"), false);
    EXPECT_TRUE(after.showsPrerenderedImage());
    // Both anim00 and anim01 are found, so the count is 2.
    EXPECT_EQ(after.frameCount(), 2);
}

TEST_F(LayerRenderingTest, PrerenderWritesOnlyInDeveloperBuildsAndOnlyUnderTheFormFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString formFolder = folder.path() + QStringLiteral("/form");
    // prerendered_a exists so that the name "a/b" would have a folder to write into; no file may
    // appear there.
    ASSERT_TRUE(QDir().mkpath(formFolder + QStringLiteral("/prerendered/prerendered_a")));
    // Lists every file below the temporary root by its path relative to that root, sorted, so
    // whole lists can be compared.
    auto filesUnder = [&] {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next().mid(folder.path().size());
        files.sort();
        return files;
    };
    skintest::ResourceSet resources;
    resources.add(QStringLiteral("png/red.png"), png(solid(20, 10, 0xffff0000)));
    ASSERT_TRUE(resources.registerSet());

    auto prerender = [&](const QString& objectName, const QString& settings) {
        skintest::WidgetOwner owner(objectName, QSize(20, 10));
        RenderData layer(&owner, 0);
        // The form folder is set in header mode before the layer's own settings, and the PRERENDER
        // command then asks for the file.
        layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=") + formFolder + QLatin1Char(';'), true);
        layer.fromString(settings, false);
        layer.fromString(QStringLiteral("#COMMAND:PRERENDER;"), true);
    };
    // "off" has no prerender key, while "a/b" and ".." name paths leaving the prerendered folder;
    // none of the three may write a file.
    prerender(QStringLiteral("off"), QStringLiteral("pixmapAnimation[QString]=png/red.png;"));
    prerender(QStringLiteral("a/b"), QStringLiteral("prerender[bool]=1;"));
    prerender(QStringLiteral(".."), QStringLiteral("prerender[bool]=1;"));
#ifdef RUX_PRERENDER_COMMAND
    prerender(QStringLiteral("dial"), QStringLiteral("pixmapAnimation[QString]=png/red.png;prerender[bool]=1;"));
    prerender(QStringLiteral("empty"), QStringLiteral("prerender[bool]=1;"));
    // Only the two layers with prerender and a plain object name wrote files, each named after its
    // object.
    EXPECT_EQ(filesUnder(), (QStringList{QStringLiteral("/form/prerendered/prerendered_dial.png"),
                                         QStringLiteral("/form/prerendered/prerendered_empty.png")}));
    const QImage dial(formFolder + QStringLiteral("/prerendered/prerendered_dial.png"));
    ASSERT_EQ(dial.size(), QSize(20, 10));
    EXPECT_EQ(dial.pixel(19, 9), 0xffff0000u);
    const QImage empty(formFolder + QStringLiteral("/prerendered/prerendered_empty.png"));
    ASSERT_EQ(empty.size(), QSize(20, 10));
    // The layer without frames writes a fully transparent image of the widget's size; converting
    // to ARGB32 lets the pixel be compared as 0.
    EXPECT_EQ(empty.convertToFormat(QImage::Format_ARGB32).pixel(5, 5), 0u);
#else
    prerender(QStringLiteral("dial"), QStringLiteral("pixmapAnimation[QString]=png/red.png;prerender[bool]=1;"));
    // Without RUX_PRERENDER_COMMAND even a complete request writes nothing.
    EXPECT_TRUE(filesUnder().isEmpty());
#endif
}
