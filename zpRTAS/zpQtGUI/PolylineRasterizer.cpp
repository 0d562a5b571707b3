/*
 * Draws thick anti-aliased polylines segment by segment. Each segment is walked one pixel at a
 * time along its major axis, and at each step pixels across it are plotted outward both ways until
 * the coverage rule reports the band has ended. rasterizePolyline builds one LineSegment per pair
 * of points and links neighbours, in a ring when the curve is closed, so joins can consult the
 * adjacent segment; one Canvas, Palette and RoundLimits serve the whole drawing. A pixel is
 * written only when its new coverage, on a 0..256 scale, exceeds the alpha already stored there.
 * Optional fill runs paint from the line to a fixed row or column. clearOutsideWedge separately
 * zeroes pixels by the signs of their distances to two rays.
 */
#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <boost/container/small_vector.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Only 32-bit ARGB images are drawn into, because every pixel is read and written as one QRgb; a
// null image or any other format makes the entry points that check this return without drawing.
bool usable(const QImage& image) {
    return !image.isNull() && (image.format() == QImage::Format_ARGB32_Premultiplied ||
                               image.format() == QImage::Format_ARGB32);
}

// Addresses the pixel through scanLine with no bounds check of its own; setLinePixel checks the
// bounds before calling it.
inline QRgb* pixelAt(QImage& image, int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }

} // namespace

// Resets the segment, which also clears its previous and next links, then derives the values the
// scans and the coverage rule reuse. Example: (0,0) to (4,3) gives length 5, cos 0.8, sin 0.6 and
// x-major (absDx 4 >= absDy 3) with slope 0.75, which is y per x step; a y-major segment gets x
// per y step. A zero-length segment keeps cos 1, sin 0 and slope 0.
void setupSegment(LineSegment& segment, const QPointF& start, const QPointF& end) {
    segment = LineSegment{};
    segment.x0 = start.x();
    segment.y0 = start.y();
    segment.x1 = end.x();
    segment.y1 = end.y();
    const double dx = segment.x1 - segment.x0;
    const double dy = segment.y1 - segment.y0;
    segment.absDx = std::fabs(dx);
    segment.absDy = std::fabs(dy);
    // Equal coordinates give -1, but a step is only used on the major axis, and a major axis
    // without movement means zero length, which scanSegment skips.
    segment.stepX = segment.x0 < segment.x1 ? 1 : -1;
    segment.stepY = segment.y0 < segment.y1 ? 1 : -1;
    segment.length = std::sqrt(dx * dx + dy * dy);
    if (segment.length > 0) {
        segment.cos = dx / segment.length;
        segment.sin = dy / segment.length;
        segment.slope = segment.absDx >= segment.absDy ? dy / dx : dx / dy;
    }
}

namespace {

// The image's pixels as the scans address them.
struct Canvas {
    QRgb* bits;
    qsizetype stride;  // in pixels
    int width, height;

    // Reads the geometry once so the inner loops index the buffer directly; the image must not be
    // resized or reallocated while a Canvas is in use, since bits is cached.
    explicit Canvas(QImage& image)
        : bits(reinterpret_cast<QRgb*>(image.bits())),
          stride(image.bytesPerLine() / qsizetype(sizeof(QRgb))),
          width(image.width()),
          height(image.height()) {}
    // Rows are stride pixels apart, not width, so that padded rows are addressed correctly; no
    // bounds check.
    QRgb* at(int x, int y) const { return bits + y * stride + x; }
};

// The style's colours as plain components (as doubles, ready for the mix),
// read once per drawing.
struct Palette {
    // [0] negative side, [1] positive side; alpha, red, green, blue.
    double side[2][4];
    double centre[4];
    // The centre colour packed unpremultiplied with qRgba, written unchanged by the fill runs.
    QRgb fill;

    // The component order alpha, red, green, blue matters: plot mixes them in this order, and the
    // SSE form loads alpha with red and green with blue as pairs.
    explicit Palette(const LineStyle& style) {
        const auto put = [](double* out, const QColor& c) {
            out[0] = c.alpha();
            out[1] = c.red();
            out[2] = c.green();
            out[3] = c.blue();
        };
        put(side[0], style.negativeSideColor);
        put(side[1], style.positiveSideColor);
        put(centre, style.centreColor);
        const QColor& c = style.centreColor;
        fill = qRgba(c.red(), c.green(), c.blue(), c.alpha());
    }
};

// The square root of a sum of squares (never negative): the processor's
// instruction, which gives the same correctly rounded result as std::sqrt
// without the error-number handling that keeps the compiler from
// scheduling around it.
inline double rootOfSquares(double q) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(q)));
#else
    return std::sqrt(q);
#endif
}

// Projection onto the segment's direction from its start: 0 at the start, length at the end,
// negative before it; for (0,0) to (4,3) the point (4,3) gives 4*0.8 + 3*0.6 = 5. A segment
// without length has no direction, so the radial distance from the start is returned instead.
inline double along(const LineSegment& segment, double px, double py) {
    const double rx = px - segment.x0;
    const double ry = py - segment.y0;
    if (segment.length <= 0) return rootOfSquares(rx * rx + ry * ry);
    return rx * segment.cos + ry * segment.sin;
}

// Distance along the normal (-sin, cos): for a segment pointing along +x, pixels with larger y are
// positive. For (0,0) to (4,3) the point (0,5) gives 5*0.8 - 0 = 4.
inline double perpendicular(const LineSegment& segment, double px, double py) {
    if (segment.length <= 0) return 0;
    return (py - segment.y0) * segment.cos - (px - segment.x0) * segment.sin;
}

// The coverage rule; *signedDistance receives the pixel's signed distance
// from the segment's line.
// Squared distances beyond which, and below which, a rounded end's distance
// (a square root) is certainly outside the line or inside its solid core:
// the comparisons of the rule then give the same answer without the root.
// The margins are far wider than the rounding of the squares.
struct RoundLimits {
    double outside;  // (w + 0.5)^2, a little more
    double inside;   // (w - 0.5)^2, a little less; negative when w <= 0.5

    explicit RoundLimits(const LineStyle& style) {
        const double outer = style.halfWidth + 0.5;
        const double inner = style.halfWidth - 0.5;
        outside = outer * outer * (1 + 1e-9);
        inside = inner > 0 ? inner * inner * (1 - 1e-9) : -1;
    }
};

// Returns 0 when the pixel is farther than w + 0.5 from the line itself, so the scan across the
// segment stops. It returns -1 when the pixel is within that band but beyond an end or join, so
// the scan goes on. Otherwise it returns a coverage up to 1, where the outer pixel on each edge
// fades linearly. Example with w = 2: d = 1.4 gives 1, d = 1.8 gives 1 - (1.8 - 1.5) = 0.7, and d
// = 2.6 gives 0.
[[gnu::always_inline]] inline double coverage(const LineStyle& style, const RoundLimits& limits,
                                              const LineSegment& segment, double px, double py,
                                              double* signedDistance) {
    const double w = style.halfWidth;
    double d = perpendicular(segment, px, py);
    *signedDistance = d;
    if (std::fabs(d) > w + 0.5) return 0;
    const double t = along(segment, px, py);
    const double L = segment.length;
    double f = 1;
    d = std::fabs(d);
    if (t < 0) {
        // Before the start the shape is the join when there is a previous segment, otherwise the
        // start cap.
        const int shape = segment.previous ? style.join : style.startCap;
        if (shape == Round) {
            // The squared distance to the start point itself, which makes the end a half-disc of
            // radius w.
            const double q = t * t + d * d;
            if (q > limits.outside) return -1;
            if (q < limits.inside) return 1;
            d = rootOfSquares(q);
        } else if (shape == Peak) {
            // A peak adds the overshoot to the sideways distance, so the covered region narrows to
            // a point: on the axis, t = -w gives d = w, where coverage has fallen to a half.
            d = d - t;
        } else if (!segment.previous) {
            // A flat cap fades over the half pixel before the start: t = -0.25 gives f = 0.5, and
            // t close to 0 gives nearly 1.
            if (t <= -0.5) return -1;
            f = 2 * t + 1;
        } else {
            // Pixels still within the previous segment's length are left to it. e is how far the
            // pixel lies past the previous end plus how far it lies before this start. o is w
            // times the sine of the turn: a right angle with w = 2 gives o = 2, a straight
            // continuation gives 0. e up to o - 0.5 is fully covered, fading to nothing at o +
            // 0.5.
            const LineSegment& p = *segment.previous;
            const double v = along(p, px, py);
            if (v < p.length) return -1;  // the previous segment draws this pixel
            const double e = v - p.length - t;
            const double o = std::fabs((p.cos * segment.sin - p.sin * segment.cos) * w);
            if (e > o + 0.5) return -1;
            if (e > o - 0.5) f = o - e + 0.5;
        }
    } else if (t > L) {
        // Past the end this mirrors the start case, with t - L as the overshoot and the next
        // segment taking the pixels it reaches (v > 0).
        const int shape = segment.next ? style.join : style.endCap;
        if (shape == Round) {
            const double q = (t - L) * (t - L) + d * d;
            if (q > limits.outside) return -1;
            if (q < limits.inside) return 1;
            d = rootOfSquares(q);
        } else if (shape == Peak) {
            d = d + (t - L);
        } else if (!segment.next) {
            if (t >= L + 0.5) return -1;
            // t = L + 0.25 gives f = 0.5.
            f = 2 * (L - t) + 1;
        } else {
            const LineSegment& n = *segment.next;
            const double v = along(n, px, py);
            if (v > 0) return -1;  // the next segment draws this pixel
            const double e = (t - L) - v;
            const double o = std::fabs((n.cos * segment.sin - n.sin * segment.cos) * w);
            if (e > o + 0.5) return -1;
            if (e > o - 0.5) f = o - e + 0.5;
        }
    }
    // A rounded or peaked end may have enlarged d past w + 0.5, which marks the pixel as outside
    // the line there rather than outside the band.
    if (d > w + 0.5) return -1;
    if (d >= w - 0.5) return (1 - (d - (w - 0.5))) * f;
    return f;
}

// Covers one pixel inside the image (x >= 0 is the caller's); 0 stops the
// scan.
[[gnu::always_inline]] inline int plot(const Canvas& canvas, const Palette& palette, const LineStyle& style,
                                       const RoundLimits& limits, const LineSegment& segment, int x, int y) {
    // Leaving the image returns 0, so every scan stops at the border.
    if (x >= canvas.width || y < 0 || y >= canvas.height) return 0;
    double d;
    const double c = coverage(style, limits, segment, x, y, &d);
    // Coverage 1 gives 256 and 0.7 gives 179; anything under 1/256 truncates to 0 and also stops
    // the scan, while negative coverage returns a negative count that keeps the scan going without
    // writing.
    const int covered = static_cast<int>(c * 256);
    QRgb* pixel = canvas.at(x, y);
    // The pixel is only replaced when the new coverage beats its stored alpha, so where segments
    // overlap the stronger result stays instead of adding up.
    if (c <= 0 || covered <= qAlpha(*pixel)) return covered;
    const double* side = palette.side[1];
    double a = 1;
    // r = d / w picks the side by its sign, and a = |r| clamped to 1 weights that side against the
    // centre. Example w = 2, d = -1: the negative side and the centre each get 0.5. A half width
    // of 0 or less uses the positive side colour alone.
    if (style.halfWidth > 0) {
        const double r = d / style.halfWidth;
        side = palette.side[!(r < 0)];
        a = std::min(std::fabs(r), 1.0);
    }
    const double* centre = palette.centre;
    const double b = 1 - a;
    int mixed[4];
#if defined(__SSE2__)
    // The same products and sums as the scalar form, two components at once.
    const __m128d va = _mm_set1_pd(a), vb = _mm_set1_pd(b);
    const __m128d ar = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(side), va), _mm_mul_pd(_mm_loadu_pd(centre), vb));
    const __m128d gb = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(side + 2), va), _mm_mul_pd(_mm_loadu_pd(centre + 2), vb));
    // The conversion truncates towards zero, as static_cast does in the scalar form.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mixed), _mm_cvttpd_epi32(ar));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mixed + 2), _mm_cvttpd_epi32(gb));
#else
    for (int i = 0; i < 4; ++i) mixed[i] = static_cast<int>(side[i] * a + centre[i] * b);
#endif
    // Alpha is scaled by coverage and capped at 255 (alpha 255 at coverage 256 stays 255), then
    // the colour is premultiplied by it: red 200 at alpha 128 becomes 100.
    const int alpha = std::min((mixed[0] * covered) >> 8, 255);
    const int red = (mixed[1] * alpha) >> 8;
    const int green = (mixed[2] * alpha) >> 8;
    const int blue = (mixed[3] * alpha) >> 8;
    *pixel = qRgba(red, green, blue, alpha);
    return covered;
}

// Paints the centre colour from the line point to the fill row, the fill column or both, inclusive
// at both ends and clamped to the image: y = 10 with fillToY = 30 on a 20-row image fills rows 10
// to 19. The runs overwrite whatever is there without blending, line pixels included.
inline void fillRuns(const Canvas& canvas, const Palette& palette, const LineStyle& style, int x, int y) {
    // Only the pixels inside the image are visited.
    if ((style.fillFlags & FillTowardsY0) && x >= 0 && x < canvas.width) {
        const int from = std::max(std::min(y, style.fillToY), 0);
        const int to = std::min(std::max(y, style.fillToY), canvas.height - 1);
        if (from <= to) {
            QRgb* pixel = canvas.at(x, from);
            for (int row = from; row <= to; ++row, pixel += canvas.stride) *pixel = palette.fill;
        }
    }
    if ((style.fillFlags & FillTowardsX0) && y >= 0 && y < canvas.height) {
        const int from = std::max(std::min(x, style.fillToX), 0);
        const int to = std::min(std::max(x, style.fillToX), canvas.width - 1);
        if (from <= to) std::fill(canvas.at(from, y), canvas.at(to, y) + 1, palette.fill);
    }
}

// Rounds the minor coordinate from the slope at each major step and scans outward from that point
// both ways until plot returns 0. The walk runs w pixels past the end so that caps and joins there
// are reached. Fill runs are placed only for steps within the segment's own span.
void scanSegment(const Canvas& canvas, const Palette& palette, const LineStyle& style, const RoundLimits& limits,
                 const LineSegment& s) {
    if (s.length <= 0) return;
    const bool fills = (style.fillFlags & (FillTowardsY0 | FillTowardsX0)) != 0;
    if (s.absDx >= s.absDy) {
        // The rounded major extent: absDx = 4.6 places fill runs at steps 0 to 5.
        const int fillEnd = static_cast<int>(s.absDx + 0.5);
        for (int i = 0; i <= s.absDx + style.halfWidth; ++i) {
            const int x = static_cast<int>(i * s.stepX + s.x0 + 0.5);
            const int y = static_cast<int>((x - s.x0) * s.slope + s.y0 + 0.5);
            if (x >= 0) {
                // Down from y first, then up from y - 1, so the starting pixel is plotted once.
                for (int row = y; plot(canvas, palette, style, limits, s, x, row) != 0; ++row) {}
                for (int row = y - 1; plot(canvas, palette, style, limits, s, x, row) != 0; --row) {}
            }
            if (fills && i <= fillEnd) fillRuns(canvas, palette, style, x, y);
        }
    } else {
        const int fillEnd = static_cast<int>(s.absDy + 0.5);
        for (int i = 0; i <= s.absDy + style.halfWidth; ++i) {
            const int y = static_cast<int>(i * s.stepY + s.y0 + 0.5);
            const int x = static_cast<int>((y - s.y0) * s.slope + s.x0 + 0.5);
            // Here x >= 0 is part of each loop test, since plot leaves that check to its caller.
            for (int column = x; column >= 0 && plot(canvas, palette, style, limits, s, column, y) != 0; ++column) {}
            for (int column = x - 1; column >= 0 && plot(canvas, palette, style, limits, s, column, y) != 0;
                 --column) {}
            if (fills && i <= fillEnd) fillRuns(canvas, palette, style, x, y);
        }
    }
}

} // namespace

double alongDistance(const LineSegment& segment, double px, double py) { return along(segment, px, py); }

double perpendicularDistance(const LineSegment& segment, double px, double py) {
    return perpendicular(segment, px, py);
}

// Builds the round limits anew on each call; the scans build them once per drawing.
double segmentCoverage(const LineStyle& style, const LineSegment& segment, double px, double py) {
    double d;
    return coverage(style, RoundLimits(style), segment, px, py, &d);
}

// A pixel left of the image gives 0, stopping a scan just as the other borders do inside plot.
int plotLinePixel(QImage& image, const LineStyle& style, const LineSegment& segment, int x, int y) {
    if (!usable(image) || x < 0) return 0;
    return plot(Canvas(image), Palette(style), style, RoundLimits(style), segment, x, y);
}

// Nothing is written outside the image; the components go in unpremultiplied and the image format
// is not checked.
void setLinePixel(QImage& image, int x, int y, const QColor& colour) {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
    *pixelAt(image, x, y) = qRgba(colour.red(), colour.green(), colour.blue(), colour.alpha());
}

void drawFillRuns(QImage& image, const LineStyle& style, int x, int y) {
    if (!usable(image) || !(style.fillFlags & (FillTowardsY0 | FillTowardsX0))) return;
    fillRuns(Canvas(image), Palette(style), style, x, y);
}

void rasterizeSegment(QImage& image, const LineStyle& style, const LineSegment& s) {
    if (!usable(image)) return;
    scanSegment(Canvas(image), Palette(style), style, RoundLimits(style), s);
}

void rasterizePolyline(QImage& image, const LineStyle& style, const QPointF* points, int count) {
    if (!usable(image)) return;
    // Without option bit 0 the image starts fully transparent, so earlier content cannot hold back
    // new pixels through the alpha test in plot.
    if (!(style.options & 1)) image.fill(0);
    if (!points || count <= 0) return;
    // Bit 256 is the Circular flag: the last point joins back to the first.
    const bool closed = (style.fillFlags & 256) != 0;
    int segments = closed ? count : count - 1;
    // A closed curve whose last point repeats the first drops the zero-length closing segment: 4
    // points with p3 = p0 give p0-p1, p1-p2 and p2-p3. Two distinct points give p0-p1 and p1-p0; a
    // single point gives none.
    if (closed && points[count - 1].x() == points[0].x() && points[count - 1].y() == points[0].y()) --segments;
    if (segments <= 0) return;
    // The segments of a widget's curve fit on the stack.
    boost::container::small_vector<LineSegment, 128> ring(static_cast<size_t>(segments));
    // Every segment is set up before any are linked, because setupSegment clears the links. The
    // vector is not resized afterwards, so pointers into it stay valid for the whole drawing.
    for (int i = 0; i < segments; ++i) setupSegment(ring[size_t(i)], points[i], points[(i + 1) % count]);
    for (int i = 0; i < segments; ++i) {
        LineSegment& segment = ring[size_t(i)];
        if (closed) {
            // A ring gives every segment joins at both ends; an open curve has caps at its first
            // start and its last end.
            segment.previous = &ring[size_t((i + segments - 1) % segments)];
            segment.next = &ring[size_t((i + 1) % segments)];
        } else {
            segment.previous = i > 0 ? &ring[size_t(i - 1)] : nullptr;
            segment.next = i + 1 < segments ? &ring[size_t(i + 1)] : nullptr;
        }
    }
    const Canvas canvas(image);
    const Palette palette(style);
    const RoundLimits limits(style);
    // Segments are drawn in order, and later ones replace earlier pixels only where their coverage
    // is higher.
    for (const LineSegment& segment : ring) scanSegment(canvas, palette, style, limits, segment);
}

// Decides by signs: perpendicular tells which side of a ray's line the pixel is on, and along
// tells whether it lies ahead of the centre. Pixels that are already transparent are skipped,
// since clearing them changes nothing.
void clearOutsideWedge(QImage& image, const QPointF& centre, const QPointF& a, const QPointF& b) {
    if (!usable(image)) return;
    LineSegment rayA, rayB;
    setupSegment(rayA, centre, a);
    setupSegment(rayB, centre, b);
    const double u = perpendicularDistance(rayA, b.x(), b.y());
    const double tb = alongDistance(rayA, b.x(), b.y());
    // When b lies on ray A, within 0.0001 and ahead of the centre, no wedge is left, so the whole
    // image is cleared.
    if (tb >= 0 && std::fabs(u) < 0.0001) {
        image.fill(0);
        return;
    }
    const bool narrow = tb >= 0 && u < 0;
    // Which side of the two rays a pixel lies on; a pixel is cleared by the
    // signs of its distances to them.
    const auto cleared = [narrow, u](double dA, double tA, double dB, double tB) {
        if (!narrow) {
            if (tA >= 0) return dA < 0 || (tB >= 0 && dB > 0);
            return tB >= 0 ? dB > 0 : !(u < 0);
        }
        if (tA < 0) return tB >= 0 && dB > 0;
        if (tB < 0) return dA < 0;
        return dA < 0 && dB > 0;
    };
    const Canvas canvas(image);
    // A zero-length ray has no direction: along becomes the radial distance and perpendicular 0.
    // These do not split into row and column terms, so this path calls the functions for each
    // pixel.
    if (rayA.length <= 0 || rayB.length <= 0) {
        for (int y = 0; y < canvas.height; ++y) {
            QRgb* line = canvas.at(0, y);
            for (int x = 0; x < canvas.width; ++x) {
                if (qAlpha(line[x]) == 0) continue;
                if (cleared(perpendicular(rayA, x, y), along(rayA, x, y), perpendicular(rayB, x, y), along(rayB, x, y)))
                    line[x] = 0;
            }
        }
        return;
    }
    // The distances split into a column and a row term, each worked out once.
    std::vector<double> columns(size_t(canvas.width) * 4);
    // For each column, the x offsets times sin and cos of each ray. With the row terms, rowCos -
    // x·sin and x·cos + rowSin give the same values that perpendicular and along would.
    for (int x = 0; x < canvas.width; ++x) {
        double* c = &columns[size_t(x) * 4];
        c[0] = (x - rayA.x0) * rayA.sin;
        c[1] = (x - rayA.x0) * rayA.cos;
        c[2] = (x - rayB.x0) * rayB.sin;
        c[3] = (x - rayB.x0) * rayB.cos;
    }
    for (int y = 0; y < canvas.height; ++y) {
        const double rowCosA = (y - rayA.y0) * rayA.cos, rowSinA = (y - rayA.y0) * rayA.sin;
        const double rowCosB = (y - rayB.y0) * rayB.cos, rowSinB = (y - rayB.y0) * rayB.sin;
        QRgb* line = canvas.at(0, y);
        for (int x = 0; x < canvas.width; ++x) {
            if (qAlpha(line[x]) == 0) continue;
            const double* c = &columns[size_t(x) * 4];
            if (cleared(rowCosA - c[0], c[1] + rowSinA, rowCosB - c[2], c[3] + rowSinB)) line[x] = 0;
        }
    }
}
