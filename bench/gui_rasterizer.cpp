// The line widgets' curve and the knob's arc: an 81-point curve with its fill
// into 81 x 38, and a wedge-masked arc at 54 x 50.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPointF>

#include <cmath>
#include <vector>

#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"

namespace {

void curve(benchmark::State& state) {
    QImage image(81, 38, QImage::Format_ARGB32_Premultiplied);
    std::vector<QPointF> points;
    // Each of the 81 columns gets one point on a damped sine around row 19 of the 38-row image: y
    // = 19 + 16·sin(0.12i)·e^(-0.01i), so the swing is at most 16 rows at the start and shrinks to
    // about 7 rows by i = 80.
    for (int i = 0; i < 81; ++i) points.emplace_back(i, 19.0 + 16.0 * std::sin(i * 0.12) * std::exp(-i * 0.01));
    LineStyle style;
    style.halfWidth = 1.5;
    style.startCap = style.endCap = style.join = Round;
    style.fillFlags = FillTowardsY0;
    // The fill reaches the bottom row, 37.
    style.fillToY = image.height() - 1;
    style.negativeSideColor = QColor(255, 160, 40);
    style.positiveSideColor = QColor(255, 200, 80);
    style.centreColor = QColor(255, 255, 255, 64);
    // The image is not cleared between iterations, so each pass draws over the last pass's pixels.
    for (auto _ : state) {
        rasterizePolyline(image, style, points.data(), int(points.size()));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(curve);

void knobArc(benchmark::State& state) {
    QImage image(54, 50, QImage::Format_ARGB32_Premultiplied);
    const QPointF centre(27, 25);
    std::vector<QPointF> ring;
    for (int i = 0; i < 64; ++i) {
        // 64 points on a circle of radius 20 around (27, 25); with the half-width of 2.5 the
        // stroke reaches x 4.5 to 49.5 and y 2.5 to 47.5, inside the 54 x 50 image.
        const double angle = i * 2 * M_PI / 64;
        ring.emplace_back(centre.x() + 20 * std::cos(angle), centre.y() + 20 * std::sin(angle));
    }
    LineStyle style;
    style.halfWidth = 2.5;
    style.join = Round;
    style.fillFlags = Circular;
    style.negativeSideColor = style.positiveSideColor = QColor(80, 200, 255);
    style.centreColor = QColor(200, 240, 255);
    // From the 7:30 position clockwise to 2 o'clock.
    const QPointF a(centre.x() - 20, centre.y() + 20);
    const QPointF b(centre.x() + 20, centre.y() - 10);
    for (auto _ : state) {
        rasterizePolyline(image, style, ring.data(), int(ring.size()));
        // The wedge mask runs after every rasterization, so both steps are in the timed loop.
        clearOutsideWedge(image, centre, a, b);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(knobArc);

} // namespace
