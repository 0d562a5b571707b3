// The image generators, pixel by pixel: tint, gradient, fade, light overlay
// and shadow.

#include <gtest/gtest.h>

#include "zpRTAS/zpQtGUI/zpPixmap.h"

namespace {

QImage premultiplied(int width, int height, QRgb pixel) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(pixel);
    return image;
}

QRgb at(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }

} // namespace

TEST(zpPixmapTest, TintMixesTheColourByItsStrengthAndClearsTransparentPixels) {
    QImage image = premultiplied(3, 1, 0xff102030);
    reinterpret_cast<QRgb*>(image.scanLine(0))[1] = 0x80402010;  // half alpha
    reinterpret_cast<QRgb*>(image.scanLine(0))[2] = 0x00112233;  // transparent, stray colour
    const QImage original = image.copy();

    const zpPixmap full = zpPixmap::tinted(image, QColor(200, 100, 50), 256);
    EXPECT_EQ(at(full, 0, 0), 0xffc76331u);  // 255 * C * 256 >> 16: 199, 99, 49
    EXPECT_EQ(at(full, 1, 0), 0x80643219u);  // 128 * C * 256 >> 16: 100, 50, 25
    EXPECT_EQ(at(full, 2, 0), 0x00000000u);

    const zpPixmap none = zpPixmap::tinted(image, QColor(200, 100, 50), 0);
    EXPECT_EQ(at(none, 0, 0), 0xff102030u);
    EXPECT_EQ(at(none, 1, 0), 0x80402010u);
    EXPECT_EQ(at(none, 2, 0), 0x00000000u);

    const zpPixmap half = zpPixmap::tinted(image, QColor(200, 100, 50), 128);
    // (16 * 128 * 256 + 255 * 200 * 128) >> 16 = 107, and so on.
    EXPECT_EQ(at(half, 0, 0), 0xff6b4130u);
    EXPECT_EQ(image, original);  // the input is left alone
}

TEST(zpPixmapTest, GradientPositionRunsAcrossTheImageByAngle) {
    const QImage wide = premultiplied(101, 2, 0xff000000);
    const zpPixmap right = zpPixmap::gradientTinted(wide, QColor(0, 0, 0), QColor(200, 100, 0), 0.0, 256);
    // t = x / 100: v = int(51200 * t), c = 255 * v >> 16.
    for (int x : {0, 1, 37, 50, 99, 100}) {
        const double t = x / 100.0;
        const auto red = (255u * unsigned(int(51200.0 * t))) >> 16;
        const auto green = (255u * unsigned(int(25600.0 * t))) >> 16;
        EXPECT_EQ(at(right, x, 1), 0xff000000u | (red << 16) | (green << 8)) << x;
    }
    EXPECT_EQ(qRed(at(right, 100, 0)), 199);

    const QImage tall = premultiplied(3, 11, 0xff000000);
    const zpPixmap down = zpPixmap::gradientTinted(tall, QColor(0, 0, 0), QColor(0, 0, 200), 90.0, 256);
    EXPECT_EQ(at(down, 2, 0), 0xff000000u);
    EXPECT_EQ(qBlue(at(down, 0, 5)), int((255u * 25600u) >> 16));
    EXPECT_EQ(qBlue(at(down, 1, 10)), 199);
    const zpPixmap up = zpPixmap::gradientTinted(tall, QColor(0, 0, 0), QColor(0, 0, 200), 270.0, 256);
    EXPECT_EQ(qBlue(at(up, 1, 0)), 199);
    EXPECT_EQ(qBlue(at(up, 1, 10)), 0);

    const zpPixmap single = zpPixmap::gradientTinted(premultiplied(1, 1, 0xff000000), QColor(200, 0, 0),
                                                      QColor(0, 0, 0), 33.0, 256);
    EXPECT_EQ(at(single, 0, 0), 0xffc70000u);  // position 0 everywhere
}

TEST(zpPixmapTest, FadeScalesEveryByteAndTheOverlayShowsLightAndDark) {
    const zpPixmap faded = zpPixmap::faded(premultiplied(1, 1, 0xff80ff01), 128);
    EXPECT_EQ(at(faded, 0, 0), 0x7f407f00u);

    QImage image = premultiplied(5, 1, 0);
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(0));
    line[0] = 0xffffffff;  // white
    line[1] = 0xff000000;  // black
    line[2] = 0xff808080;  // middle grey: 4096 against 4080
    line[3] = 0x00123456;  // transparent: unchanged
    line[4] = 0x80808080;  // brighter than half its alpha
    const zpPixmap overlay = zpPixmap::lightOverlay(image, 256);
    EXPECT_EQ(at(overlay, 0, 0), 0xffffffffu);
    EXPECT_EQ(at(overlay, 1, 0), 0xff000000u);
    EXPECT_EQ(at(overlay, 2, 0), 0x01010101u);
    EXPECT_EQ(at(overlay, 3, 0), 0x00123456u);
    EXPECT_EQ(at(overlay, 4, 0), 0x80808080u);  // |4096 - 2048| * 256 >> 12 = 128
    EXPECT_EQ(at(zpPixmap::lightOverlay(image, 64), 0, 0), 0x3f3f3f3fu);
}

TEST(zpPixmapTest, ShadowOfASquareRisesThroughTheBlurredBorder) {
    const zpPixmap shadow = zpPixmap::shadow(premultiplied(10, 10, 0xff000000), 3, 256, QColor(255, 0, 0));
    ASSERT_EQ(shadow.size(), QSize(16, 16));
    const int row1[] = {0, 1, 7, 14, 19, 21};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(qAlpha(at(shadow, x, 1)), row1[x]) << x;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(qAlpha(at(shadow, i, 0)), 0);
        EXPECT_EQ(qAlpha(at(shadow, 0, i)), 0);
        EXPECT_EQ(qAlpha(at(shadow, 15, i)), 0);
    }
    // Windows wholly on the square: full strength or one or two below.
    for (int y = 6; y <= 9; ++y)
        for (int x = 6; x <= 9; ++x) EXPECT_GE(qAlpha(at(shadow, x, y)), 253) << x << "," << y;
    // Coloured and premultiplied: red 65536 * a >> 16, no green or blue.
    const QRgb middle = at(shadow, 8, 8);
    EXPECT_EQ(qRed(middle), qAlpha(middle));
    EXPECT_EQ(middle & 0xffff, 0u);

    // No radius: the alpha scaled by the intensity, same size.
    const zpPixmap flat = zpPixmap::shadow(premultiplied(4, 3, 0x80000000), -2, 128, QColor(0, 0, 255));
    ASSERT_EQ(flat.size(), QSize(4, 3));
    EXPECT_EQ(at(flat, 3, 2), 0x40000040u);  // alpha 64, blue 65536 * 64 >> 16

    // A null image gives a soft box from the ramp 0, 127.
    const zpPixmap box = zpPixmap::shadow(QImage(), 2, 256, QColor(0, 0, 0));
    ASSERT_EQ(box.size(), QSize(4, 4));
    const int expected[4][4] = {{0, 0, 0, 0}, {0, 63, 63, 0}, {0, 63, 63, 0}, {0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(qAlpha(at(box, x, y)), expected[y][x]) << x << "," << y;

    // A radius that would make an absurdly large image gives nothing.
    EXPECT_TRUE(zpPixmap::shadow(premultiplied(2, 2, 0xff000000), 1 << 30, 256, QColor()).isNull());
}
