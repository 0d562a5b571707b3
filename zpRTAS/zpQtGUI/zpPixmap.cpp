/*
 * Builds recoloured, faded, highlighted and shadow images from a source. The first four work on a
 * detached premultiplied ARGB32 copy, so the caller's image is never written. Small helpers clamp
 * intensities and bytes, walk every pixel row by row as a 32-bit word, and pack four channels into
 * one pixel. tinted, gradientTinted and faded clamp their intensity to 0..256 and use it as a
 * fraction of 256. shadow instead builds a new, larger canvas: a soft rectangle for a null image,
 * or a blurred copy of the source's alpha.
 */
#include "zpRTAS/zpQtGUI/zpPixmap.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int clampIntensity(int k) { return std::clamp(k, 0, 256); }

int limitByte(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

// A detached, premultiplied copy to work on.
QImage workingCopy(const QImage& image) {
    // copy() detaches first, so writes through scanLine never reach the caller's image even when
    // no conversion follows.
    QImage copy = image.copy();
    if (!copy.isNull() && copy.format() != QImage::Format_ARGB32_Premultiplied)
        copy = copy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return copy;
}

template <typename PixelFunction>
void forEachPixel(QImage& image, PixelFunction&& function) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Reading and writing 32-bit words relies on the 4-byte ARGB32 layout of the working copy.
        for (int x = 0; x < image.width(); ++x) line[x] = function(line[x], x, y);
    }
}

uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return ((a & 0xff) << 24) | ((r & 0xff) << 16) | ((g & 0xff) << 8) | (b & 0xff);
}

} // namespace

zpPixmap zpPixmap::tinted(const QImage& image, const QColor& colour, int k) {
    QImage result = workingCopy(image);
    // Intensity 0 keeps the pixel, while 256 replaces its colour by the given one scaled to the
    // pixel's alpha.
    const uint32_t kk = static_cast<uint32_t>(clampIntensity(k));
    const uint32_t cr = static_cast<uint32_t>(colour.red()), cg = static_cast<uint32_t>(colour.green()),
                   cb = static_cast<uint32_t>(colour.blue());
    forEachPixel(result, [&](uint32_t p, int, int) -> uint32_t {
        const uint32_t a = p >> 24;
        if (a == 0) return 0;
        auto mix = [&](uint32_t c, uint32_t colourComponent) {
            // Example: with k 128, alpha 255, channel 100 and colour 200, (100*128*256 +
            // 255*200*128) >> 16 = 9804800 >> 16 = 149, still premultiplied.
            return (c * (256 - kk) * 256 + a * colourComponent * kk) >> 16;
        };
        return pack(a, mix((p >> 16) & 0xff, cr), mix((p >> 8) & 0xff, cg), mix(p & 0xff, cb));
    });
    return result;
}

zpPixmap zpPixmap::gradientTinted(const QImage& image, const QColor& colour1, const QColor& colour2, double angle,
                                  int k) {
    QImage result = workingCopy(image);
    if (result.width() < 1 || result.height() < 1) return result;
    double s = std::sin(angle * M_PI / 180.0), c = std::cos(angle * M_PI / 180.0);
    // Snapping near-zero sine and cosine values makes 90 or 180 degrees give an exactly vertical
    // or horizontal ramp.
    if (std::fabs(s) < 1e-5) s = 0.0;
    if (std::fabs(c) < 1e-5) c = 0.0;
    const int w = result.width(), h = result.height();
    // The divisor projects the image's extent onto the direction, so t runs 0..1 across it: at 0
    // degrees on a 101-pixel-wide image, dx is 1/100 and the last column gets t = 1; a 1x1 image
    // gets f 0, so only colour1.
    const double divisor = std::fabs(c) * (w - 1) + std::fabs(s) * (h - 1);
    const double f = divisor != 0.0 ? 1.0 / divisor : 0.0;
    const double dx = c * f, dy = s * f;
    double base = 0.0;
    // For directions pointing backwards, base shifts the start so that t is 0 at the corner where
    // the ramp begins: at 180 degrees base is 1, so column 0 gets 1 and the last column gets 0.
    if (c >= 0 && s < 0) base = -(h - 1) * dy;
    else if (c < 0 && s >= 0) base = -(w - 1) * dx;
    else if (c < 0 && s < 0) base = -(w - 1) * dx - (h - 1) * dy;

    const int kk = clampIntensity(k);
    // The endpoint colours are multiplied by the intensity, so the interpolated v is the ramp
    // colour times k, at most 255 * 256.
    const double k1[3] = {double(kk) * colour1.red(), double(kk) * colour1.green(), double(kk) * colour1.blue()};
    const double k2[3] = {double(kk) * colour2.red(), double(kk) * colour2.green(), double(kk) * colour2.blue()};
    const uint32_t keep = static_cast<uint32_t>(256 - kk);
    forEachPixel(result, [&](uint32_t p, int x, int y) -> uint32_t {
        const uint32_t a = p >> 24;
        if (a == 0) return 0;
        const double t = x * dx + y * dy + base;
        uint32_t out[3];
        for (int i = 0; i < 3; ++i) {
            const auto v = static_cast<uint32_t>(static_cast<int>((k2[i] - k1[i]) * t + k1[i]));
            const uint32_t channel = (p >> (16 - 8 * i)) & 0xff;
            // The kept part is channel * (256 - k) / 256 and the added part is a * v / 65536, i.e.
            // the ramp colour at k/256 scaled by alpha.
            out[i] = (channel * keep * 256 + a * v) >> 16;
        }
        return pack(a, out[0], out[1], out[2]);
    });
    return result;
}

zpPixmap zpPixmap::faded(const QImage& image, int k) {
    QImage result = workingCopy(image);
    const uint32_t kk = static_cast<uint32_t>(clampIntensity(k));
    forEachPixel(result, [&](uint32_t p, int, int) -> uint32_t {
        // Scaling alpha and all channels by the same k/256 keeps the pixel validly premultiplied;
        // for example, alpha 200 at k 64 becomes 50.
        return pack(((p >> 24) * kk) >> 8, (((p >> 16) & 0xff) * kk) >> 8, (((p >> 8) & 0xff) * kk) >> 8,
                    ((p & 0xff) * kk) >> 8);
    });
    return result;
}

zpPixmap zpPixmap::lightOverlay(const QImage& image, int k) {
    QImage result = workingCopy(image);
    forEachPixel(result, [&](uint32_t p, int, int) -> uint32_t {
        const int64_t a = p >> 24;
        if (a == 0) return p;
        // Weights 5, 11 and 16 total 32, so comparing with 16 * alpha tests the weighted channel
        // mean against half the alpha: brighter pixels become a premultiplied white of strength h,
        // darker ones a black with alpha h.
        const int64_t lum = 5 * int64_t(p & 0xff) + 11 * int64_t((p >> 16) & 0xff) + 16 * int64_t((p >> 8) & 0xff);
        const int64_t ref = 16 * a;
        // k is not clamped, and a negative k ends at 0; an opaque white pixel has lum 8160 and ref
        // 4080, so k 256 gives (4080 * 256) >> 12 = 255.
        const auto h = static_cast<uint32_t>(limitByte((std::llabs(lum - ref) * k) >> 12));
        return lum > ref ? pack(h, h, h, h) : pack(h, 0, 0, 0);
    });
    return result;
}

zpPixmap zpPixmap::shadow(const QImage& image, int radius, int intensity, const QColor& colour) {
    const double scaled = double(radius) * image.devicePixelRatio();
    // A scaled radius that is not below maxSide, NaN included, gives a default zpPixmap.
    if (!(scaled < double(maxSide))) return {};
    // Negative radii act as 0, and fractions are truncated.
    const int n = scaled > 0 ? static_cast<int>(scaled) : 0;
    const int w = image.width(), h = image.height();
    const int64_t resultW = int64_t(w) + 2 * int64_t(n), resultH = int64_t(h) + 2 * int64_t(n);
    // The canvas grows by n on each side, so a 20x10 image with radius 4 at ratio 1 gives 28x18; a
    // canvas that is too large or empty gives a default zpPixmap.
    if (resultW > maxSide || resultH > maxSide || resultW < 1 || resultH < 1) return {};

    QImage result(int(resultW), int(resultH), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) return {};
    result.fill(0);
    // Components are scaled so that component 255 becomes 65536, which makes (factor * a) >> 16
    // the premultiplied channel.
    const int64_t rf = int64_t(colour.red()) * 65536 / 255, gf = int64_t(colour.green()) * 65536 / 255,
                  bf = int64_t(colour.blue()) * 65536 / 255;
    auto put = [&](int x, int y, int a) {
        reinterpret_cast<uint32_t*>(result.scanLine(y))[x] =
            pack(uint32_t(a), uint32_t((rf * a) >> 16), uint32_t((gf * a) >> 16), uint32_t((bf * a) >> 16));
    };
    const int64_t k = intensity;

    if (image.isNull()) {
        // A soft box: raised-sine ramps on the borders, full strength inside.
        std::vector<int> q(static_cast<size_t>(n));
        // q[i] = 255 * sin^2(i * pi / 2n) rises from 0 towards 255 across the border; with n 2, q
        // is {0, 127}.
        for (int i = 0; i < n; ++i) {
            const double v = std::sin(i * M_PI / (2.0 * n));
            q[size_t(i)] = static_cast<int>(v * v * 255.0);
        }
        auto rampIndex = [&](int position, int size) {
            if (position < n) return position;
            // The far border mirrors the near one, so the outermost pixel on either side uses
            // q[0]; interior positions answer -1.
            if (position >= size + n) return size + 2 * n - 1 - position;
            return -1;
        };
        for (int y = 0; y < result.height(); ++y) {
            const int iy = rampIndex(y, h);
            for (int x = 0; x < result.width(); ++x) {
                const int ix = rampIndex(x, w);
                int64_t coverage;
                // Corners multiply both ramps, edges use one, and the interior takes the intensity
                // itself; limitByte clamps each result.
                if (ix >= 0 && iy >= 0) coverage = (int64_t(q[size_t(ix)]) * q[size_t(iy)] * k) >> 16;
                else if (ix >= 0) coverage = (int64_t(q[size_t(ix)]) * k) >> 8;
                else if (iy >= 0) coverage = (int64_t(q[size_t(iy)]) * k) >> 8;
                else coverage = k;
                put(x, y, limitByte(coverage));
            }
        }
        return result;
    }

    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto sourceAlpha = [&](int x, int y) { return int(reinterpret_cast<const uint32_t*>(source.constScanLine(y))[x] >> 24); };

    // Without a radius, the shadow is the source alpha scaled by intensity/256 on a canvas the
    // same size as the source.
    if (n == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(x, y, limitByte((int64_t(sourceAlpha(x, y)) * k) >> 8));
        result.setDevicePixelRatio(image.devicePixelRatio());
        return result;
    }

    // Separable raised-cosine blur, each pass a sliding window: S is the sum of
    // the window, (P, Q) its inputs weighted by cos and sin of m * pi / n.
    const int rw = result.width(), rh = result.height();
    const double rotCos = std::cos(M_PI / n), rotSin = std::sin(M_PI / n);
    const double twoN = 2.0 * n;
    std::vector<uint8_t> blurred(size_t(rw) * size_t(rh), 0);

    // Only rows that hold source pixels need the horizontal pass; the n-pixel margins above and
    // below stay zero until the vertical pass.
    for (int y = n; y < h + n; ++y) {
        double s = 0, p = 0, qv = 0;
        auto input = [&](int x) { return (x >= n && x < w + n) ? sourceAlpha(x - n, y - n) : 0; };
        uint8_t* row = blurred.data() + size_t(y) * size_t(rw);
        for (int x = 0; x < rw; ++x) {
            const double delta = double(input(x + n) - input(x - n));
            s += delta;
            p += delta;
            // By this recursion, (s - p) / 2n weighs the input at distance d by 1 + cos(d * pi /
            // n): 2 at the centre and 0 at distance n, with weights summing to 2n, so flat input
            // keeps its value.
            const double out = (s - p) / twoN;
            row[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(out), 0, 255));
            const double np = p * rotCos - qv * rotSin;
            qv = qv * rotCos + p * rotSin;
            p = np;
        }
    }
    // The vertical pass applies intensity / 256 as it writes, so intensity 128 halves the blurred
    // alpha.
    const double scale = double(k) / 256.0;
    for (int x = 0; x < rw; ++x) {
        double s = 0, p = 0, qv = 0;
        auto input = [&](int y) { return (y >= 0 && y < rh) ? int(blurred[size_t(y) * size_t(rw) + size_t(x)]) : 0; };
        for (int y = 0; y < rh; ++y) {
            const double delta = double(input(y + n) - input(y - n));
            s += delta;
            p += delta;
            const double out = std::clamp((s - p) / twoN * scale, -1.0, 256.0);
            put(x, y, std::clamp(static_cast<int>(out), 0, 255));
            const double np = p * rotCos - qv * rotSin;
            qv = qv * rotCos + p * rotSin;
            p = np;
        }
    }
    // Keeping the source's device pixel ratio makes the margin of n device pixels equal the
    // logical radius: radius 4 at ratio 2 gives an 8-pixel margin.
    result.setDevicePixelRatio(image.devicePixelRatio());
    return result;
}

zpPixmap zpPixmap::fromResource(const QString& name) {
    // Names are looked up under ":/" in the Qt resource system; a resource that is missing or
    // unreadable gives a default-constructed zpPixmap.
    QImage image(QStringLiteral(":/") + name);
    if (image.isNull()) return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}
