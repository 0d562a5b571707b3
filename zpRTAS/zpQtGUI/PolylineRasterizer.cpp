#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

bool usable(const QImage& image) {
    return !image.isNull() && (image.format() == QImage::Format_ARGB32_Premultiplied ||
                               image.format() == QImage::Format_ARGB32);
}

inline QRgb* pixelAt(QImage& image, int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }

} // namespace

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
    segment.stepX = segment.x0 < segment.x1 ? 1 : -1;
    segment.stepY = segment.y0 < segment.y1 ? 1 : -1;
    segment.length = std::sqrt(dx * dx + dy * dy);
    if (segment.length > 0) {
        segment.cos = dx / segment.length;
        segment.sin = dy / segment.length;
        segment.slope = segment.absDx >= segment.absDy ? dy / dx : dx / dy;
    }
}

double alongDistance(const LineSegment& segment, double px, double py) {
    const double rx = px - segment.x0;
    const double ry = py - segment.y0;
    if (segment.length <= 0) return std::sqrt(rx * rx + ry * ry);
    return rx * segment.cos + ry * segment.sin;
}

double perpendicularDistance(const LineSegment& segment, double px, double py) {
    if (segment.length <= 0) return 0;
    return (py - segment.y0) * segment.cos - (px - segment.x0) * segment.sin;
}

double segmentCoverage(const LineStyle& style, const LineSegment& segment, double px, double py) {
    const double w = style.halfWidth;
    double d = perpendicularDistance(segment, px, py);
    const double t = alongDistance(segment, px, py);
    const double L = segment.length;
    double f = 1;
    if (std::fabs(d) > w + 0.5) return 0;
    d = std::fabs(d);
    if (t < 0) {
        const int shape = segment.previous ? style.join : style.startCap;
        if (shape == Round) {
            d = std::sqrt(t * t + d * d);
        } else if (shape == Peak) {
            d = d - t;
        } else if (!segment.previous) {
            if (t <= -0.5) return -1;
            f = 2 * t + 1;
        } else {
            const LineSegment& p = *segment.previous;
            const double v = alongDistance(p, px, py);
            if (v < p.length) return -1;  // the previous segment draws this pixel
            const double e = v - p.length - t;
            const double o = std::fabs((p.cos * segment.sin - p.sin * segment.cos) * w);
            if (e > o + 0.5) return -1;
            if (e > o - 0.5) f = o - e + 0.5;
        }
    } else if (t > L) {
        const int shape = segment.next ? style.join : style.endCap;
        if (shape == Round) {
            d = std::sqrt((t - L) * (t - L) + d * d);
        } else if (shape == Peak) {
            d = d + (t - L);
        } else if (!segment.next) {
            if (t >= L + 0.5) return -1;
            f = 2 * (L - t) + 1;
        } else {
            const LineSegment& n = *segment.next;
            const double v = alongDistance(n, px, py);
            if (v > 0) return -1;  // the next segment draws this pixel
            const double e = (t - L) - v;
            const double o = std::fabs((n.cos * segment.sin - n.sin * segment.cos) * w);
            if (e > o + 0.5) return -1;
            if (e > o - 0.5) f = o - e + 0.5;
        }
    }
    if (d > w + 0.5) return -1;
    if (d >= w - 0.5) return (1 - (d - (w - 0.5))) * f;
    return f;
}

int plotLinePixel(QImage& image, const LineStyle& style, const LineSegment& segment, int x, int y) {
    if (x >= image.width() || y < 0 || y >= image.height()) return 0;
    const double c = segmentCoverage(style, segment, x, y);
    const int coverage = static_cast<int>(c * 256);
    QRgb* pixel = pixelAt(image, x, y);
    if (c <= 0 || coverage <= qAlpha(*pixel)) return coverage;
    QColor side = style.positiveSideColor;
    double a = 1;
    if (style.halfWidth > 0) {
        const double r = perpendicularDistance(segment, x, y) / style.halfWidth;
        if (r < 0) side = style.negativeSideColor;
        a = std::min(std::fabs(r), 1.0);
    }
    const QColor& centre = style.centreColor;
    const auto mix = [a](int s, int m) { return static_cast<int>(s * a + m * (1 - a)); };
    const int alpha = std::min((mix(side.alpha(), centre.alpha()) * coverage) >> 8, 255);
    const int red = (mix(side.red(), centre.red()) * alpha) >> 8;
    const int green = (mix(side.green(), centre.green()) * alpha) >> 8;
    const int blue = (mix(side.blue(), centre.blue()) * alpha) >> 8;
    *pixel = qRgba(red, green, blue, alpha);
    return coverage;
}

void setLinePixel(QImage& image, int x, int y, const QColor& colour) {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
    *pixelAt(image, x, y) = qRgba(colour.red(), colour.green(), colour.blue(), colour.alpha());
}

void drawFillRuns(QImage& image, const LineStyle& style, int x, int y) {
    if (!(style.fillFlags & (FillTowardsY0 | FillTowardsX0))) return;
    const QColor& c = style.centreColor;
    const QRgb colour = qRgba(c.red(), c.green(), c.blue(), c.alpha());
    // Only the pixels inside the image are visited.
    if ((style.fillFlags & FillTowardsY0) && x >= 0 && x < image.width()) {
        const int from = std::max(std::min(y, style.fillToY), 0);
        const int to = std::min(std::max(y, style.fillToY), image.height() - 1);
        if (from <= to) {
            const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
            QRgb* pixel = pixelAt(image, x, from);
            for (int row = from; row <= to; ++row, pixel += stride) *pixel = colour;
        }
    }
    if ((style.fillFlags & FillTowardsX0) && y >= 0 && y < image.height()) {
        const int from = std::max(std::min(x, style.fillToX), 0);
        const int to = std::min(std::max(x, style.fillToX), image.width() - 1);
        if (from <= to) std::fill(pixelAt(image, from, y), pixelAt(image, from, y) + (to - from + 1), colour);
    }
}

void rasterizeSegment(QImage& image, const LineStyle& style, const LineSegment& s) {
    if (s.length <= 0) return;
    if (s.absDx >= s.absDy) {
        const int fillEnd = static_cast<int>(s.absDx + 0.5);
        for (int i = 0; i <= s.absDx + style.halfWidth; ++i) {
            const int x = static_cast<int>(i * s.stepX + s.x0 + 0.5);
            const int y = static_cast<int>((x - s.x0) * s.slope + s.y0 + 0.5);
            if (x >= 0) {
                for (int row = y; plotLinePixel(image, style, s, x, row) != 0; ++row) {}
                for (int row = y - 1; plotLinePixel(image, style, s, x, row) != 0; --row) {}
            }
            if (i <= fillEnd) drawFillRuns(image, style, x, y);
        }
    } else {
        const int fillEnd = static_cast<int>(s.absDy + 0.5);
        for (int i = 0; i <= s.absDy + style.halfWidth; ++i) {
            const int y = static_cast<int>(i * s.stepY + s.y0 + 0.5);
            const int x = static_cast<int>((y - s.y0) * s.slope + s.x0 + 0.5);
            for (int column = x; column >= 0 && plotLinePixel(image, style, s, column, y) != 0; ++column) {}
            for (int column = x - 1; column >= 0 && plotLinePixel(image, style, s, column, y) != 0; --column) {}
            if (i <= fillEnd) drawFillRuns(image, style, x, y);
        }
    }
}

void rasterizePolyline(QImage& image, const LineStyle& style, const QPointF* points, int count) {
    if (!usable(image)) return;
    if (!(style.options & 1)) image.fill(0);
    if (!points || count <= 0) return;
    const bool closed = (style.fillFlags & 256) != 0;
    int segments = closed ? count : count - 1;
    if (closed && points[count - 1].x() == points[0].x() && points[count - 1].y() == points[0].y()) --segments;
    if (segments <= 0) return;
    std::vector<LineSegment> ring(static_cast<size_t>(segments));
    for (int i = 0; i < segments; ++i) setupSegment(ring[size_t(i)], points[i], points[(i + 1) % count]);
    for (int i = 0; i < segments; ++i) {
        LineSegment& segment = ring[size_t(i)];
        if (closed) {
            segment.previous = &ring[size_t((i + segments - 1) % segments)];
            segment.next = &ring[size_t((i + 1) % segments)];
        } else {
            segment.previous = i > 0 ? &ring[size_t(i - 1)] : nullptr;
            segment.next = i + 1 < segments ? &ring[size_t(i + 1)] : nullptr;
        }
    }
    for (const LineSegment& segment : ring) rasterizeSegment(image, style, segment);
}

void clearOutsideWedge(QImage& image, const QPointF& centre, const QPointF& a, const QPointF& b) {
    if (!usable(image)) return;
    LineSegment rayA, rayB;
    setupSegment(rayA, centre, a);
    setupSegment(rayB, centre, b);
    const double u = perpendicularDistance(rayA, b.x(), b.y());
    const double tb = alongDistance(rayA, b.x(), b.y());
    if (tb >= 0 && std::fabs(u) < 0.0001) {
        image.fill(0);
        return;
    }
    const bool narrow = tb >= 0 && u < 0;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            const double dA = perpendicularDistance(rayA, x, y);
            const double tA = alongDistance(rayA, x, y);
            const double dB = perpendicularDistance(rayB, x, y);
            const double tB = alongDistance(rayB, x, y);
            bool clear;
            if (!narrow) {
                if (tA >= 0) clear = dA < 0 || (tB >= 0 && dB > 0);
                else clear = tB >= 0 ? dB > 0 : !(u < 0);
            } else {
                if (tA < 0) clear = tB >= 0 && dB > 0;
                else if (tB < 0) clear = dA < 0;
                else clear = dA < 0 && dB > 0;
            }
            if (clear) line[x] = 0;
        }
    }
}
