// Rebuilding the cached image of a 116 x 71 skinned frame whose layer is a
// nine-patch with a tint, a 3-pixel shadow and a fade (draw intensity below
// full): the cost a stale widget pays at its next paint.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "zpRTAS/zpQtGUI/ChildPainter.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"

namespace {

class Skin : public QWidget, public ChildPainter {
public:
    Skin() : ChildPainter(this) {}
    void paintContent(QPainter* painter) override { paintRenderLayers(painter, 0, 0, 0); }
};

void ensureApplication() {
    if (QApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void BM_FrameCacheRebuild(benchmark::State& state) {
    ensureApplication();
    QImage source(20, 20, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) source.setPixel(x, y, qRgba(8 * x, 8 * y, 100, 255));
    pixmapCacheInsert("bench/frame.png") = zpPixmap(source);

    Skin frame;
    frame.resize(116, 71);
    RenderData& layer = frame.layer(1);
    layer.setPixmapAnimation("bench/frame.png");
    layer.setBumps(5, 5, 5, 5);
    layer.setColorTL(QColor(40, 160, 220));
    layer.setColorBR(QColor(40, 160, 220));
    layer.setColorIntensity(128);
    layer.setShadowBlur(3);
    layer.setShadowIntensity(150);
    layer.setDrawIntensity(200);

    for (auto _ : state) {
        frame.requestRepaint();
        benchmark::DoNotOptimize(frame.updateCache());
    }
}
BENCHMARK(BM_FrameCacheRebuild)->Unit(benchmark::kMicrosecond);

} // namespace
