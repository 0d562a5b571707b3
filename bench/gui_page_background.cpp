// The background of a full-screen page made from an editor-sized snapshot;
// it has to arrive early in the page's one-second fade.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "shell/gui/BlurThread.h"

namespace {

QImage snapshot() {
    QImage image(858, 520, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 858, 520);
    gradient.setColorAt(0.0, QColor(21, 24, 27));
    gradient.setColorAt(1.0, QColor(0, 223, 201));
    painter.fillRect(image.rect(), gradient);
    return image;
}

void BM_MakePageBackground(benchmark::State& state) {
    const QImage image = snapshot();
    rux::platform::Random random(1);
    for (auto _ : state) benchmark::DoNotOptimize(makePageBackground(image, random));
}
BENCHMARK(BM_MakePageBackground)->Unit(benchmark::kMillisecond);

void BM_BlurImage(benchmark::State& state) {
    const QImage image = snapshot();
    for (auto _ : state) {
        QImage copy = image;
        blurImage(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BlurImage)->Unit(benchmark::kMillisecond);

} // namespace
