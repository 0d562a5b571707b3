// Writes plain placeholder PNG images of given sizes:
//
//   placeholderpng OUTDIR NAME=WIDTHxHEIGHT ...
//
// Each image is a flat mid-grey with a one-pixel darker frame, so that a
// placeholder is recognisable on screen. The output depends on the arguments
// only.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: placeholderpng OUTDIR NAME=WIDTHxHEIGHT ...\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) return 1;
    for (int i = 2; i < argc; ++i) {
        const QString item = QString::fromLocal8Bit(argv[i]);
        const int eq = item.lastIndexOf('=');
        const int x = item.lastIndexOf('x');
        bool okW = false, okH = false;
        const int w = eq > 0 && x > eq ? item.mid(eq + 1, x - eq - 1).toInt(&okW) : 0;
        const int h = x > eq ? item.mid(x + 1).toInt(&okH) : 0;
        if (!okW || !okH || w < 1 || h < 1 || w > 4096 || h > 4096) {
            std::fprintf(stderr, "placeholderpng: bad image argument %s\n", argv[i]);
            return 2;
        }
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(QColor(0x80, 0x80, 0x80));
        const QRgb frame = qRgb(0x40, 0x40, 0x40);
        for (int px = 0; px < w; ++px) image.setPixel(px, 0, frame), image.setPixel(px, h - 1, frame);
        for (int py = 0; py < h; ++py) image.setPixel(0, py, frame), image.setPixel(w - 1, py, frame);
        const QString path = outDir + '/' + item.left(eq);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "placeholderpng: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
