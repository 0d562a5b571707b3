// Rebuilding the cached look of a 116 x 71 skinned frame: one layer drawn
// with a nine-patch stretch, a tint, a 3-pixel shadow and a fade.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

QApplication& application() {
    // The application is made once, on the first call, through a function-local static, and is
    // never deleted. The offscreen platform is set before it is built so that no display is
    // needed. argc and argv are static because QApplication keeps references to them for its whole
    // life.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_gui_render";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

class Owner : public RenderDataOwner {
public:
    // The owner's widget is the same 116 x 71 size as the cache drawn each iteration.
    Owner() { widget.resize(116, 71); }
    QWidget* ownerWidget() const override { return const_cast<QWidget*>(&widget); }
    // Repaint requests are dropped, so nothing the layer does schedules any further painting.
    void requestRepaint() override {}
    QWidget widget;
};

// A rounded, half-transparent button skin with a lighter rim.
zpPixmap skin() {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared to transparent first.
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(220, 220, 220));
    painter.setBrush(QColor(80, 90, 110, 200));
    // The half-pixel offset puts the one-pixel rim on pixel centres, which keeps it inside the 40
    // x 40 image.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 39, 39), 8, 8);
    return image;
}

void BM_RebuildFrameCache(benchmark::State& state) {
    application();
    Owner owner;
    RenderData layer(&owner, 0);
    // The layer's settings come from one string of name[type]=value entries ending in semicolons.
    layer.fromString(QStringLiteral("bumpLeft[int]=10;bumpTop[int]=10;bumpRight[int]=10;bumpBottom[int]=10;"
                                    "colorTL[QColor]=0x3080ff;colorBR[QColor]=0x3080ff;colorIntensity[int]=96;"
                                    "shadowBlur[int]=3;shadowIntensity[int]=180;shadowOffset[QPoint]=-2 -1;"
                                    "drawIntensity[int]=200;"),
                     false);
    const zpPixmap frame = skin();
    for (auto _ : state) {
        // A fresh, cleared cache each round puts its allocation and fill inside the timing, as a
        // real rebuild would have.
        QImage cache(116, 71, QImage::Format_ARGB32_Premultiplied);
        cache.fill(0);
        QPainter painter(&cache);
        layer.drawPixmap(&painter, frame, layer.pixmapOffset());
        // Painting on the image is ended before its bits are read.
        painter.end();
        benchmark::DoNotOptimize(cache.constBits());
    }
}
BENCHMARK(BM_RebuildFrameCache)->Unit(benchmark::kMicrosecond);

} // namespace
