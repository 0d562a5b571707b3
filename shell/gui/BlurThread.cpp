#include "shell/gui/BlurThread.h"

#include <QColor>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// 255 * sqrt(1 - sqrt(dx^2 + dy^2) * 0.35355338), truncated, for dx and dy
// from -2 to 2.
constexpr float kWeights[5][5] = {
    {0, 116, 138, 116, 0},
    {116, 180, 205, 180, 116},
    {138, 205, 255, 205, 138},
    {116, 180, 205, 180, 116},
    {0, 116, 138, 116, 0},
};
// The sum of the same expression rounded (the truncated weights add up to
// 3275, so even a flat area comes out a little darker).
constexpr float kWeightTotal = 3283.0f;

// The four channels of a tap, added together.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t IntLanes __attribute__((vector_size(16)));

// Every BlurThread of the process, for waitForWorkers. Defined before the
// guard below so that they outlive it at exit.
std::mutex gRegistryMutex;
std::vector<BlurThread*> gRegistry;
std::mutex& registryMutex() { return gRegistryMutex; }
std::vector<BlurThread*>& registry() { return gRegistry; }

// When the library goes, no worker may still run its code, and no object
// may wait for a deferred deletion that would run code that is gone.
struct UnloadGuard {
    ~UnloadGuard() {
        BlurThread::waitForWorkers();
        std::vector<BlurThread*> left;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            left = registry();
        }
        for (BlurThread* t : left)
            if (t->thread() == QThread::currentThread()) delete t;
    }
} unloadGuard;

void desaturate(QImage& image) {
    constexpr float kSaturationFactor = 0.2f;
    auto wash = [](QRgb word) -> QRgb {
        QColor c(qRed(word), qGreen(word), qBlue(word), qAlpha(word));
        qreal h, s, v, a;
        c.getHsvF(&h, &s, &v, &a);
        c.setHsvF(h, s * static_cast<qreal>(kSaturationFactor), v, a);
        return c.rgba();
    };
    if (image.depth() == 32) {
        // Snapshots are mostly flat areas and gradients with few colours, so
        // a small direct-mapped table of results saves most conversions.
        constexpr uint32_t kSlots = 4096;
        std::vector<QRgb> keys(kSlots, 0), values(kSlots, 0);  // key 0 (alpha 0) is never looked up
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb word = line[x];
                if (qAlpha(word) == 0) continue;
                const uint32_t slot = ((word * 0x9E3779B1u) >> 20) & (kSlots - 1);
                if (keys[slot] != word) {
                    keys[slot] = word;
                    values[slot] = wash(word);
                }
                line[x] = values[slot];
            }
        }
        return;
    }
    // Other formats go through the image's own pixel access so that no word
    // is read past a line.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb word = image.pixel(x, y);
            if (qAlpha(word) != 0) image.setPixel(x, y, wash(word));
        }
}

// Darkens the image with a gradient: choice 0 a diagonal one, dark at two
// corners and clear in the middle; otherwise a radial one, clear in the
// centre and dark toward the edges.
void darken(QImage& image, int choice) {
    QPainter painter(&image);
    const QRect all(0, 0, image.width(), image.height());
    if (choice == 0) {
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0.0, QColor::fromRgba(0xff000000));
        gradient.setColorAt(0.5, QColor::fromRgba(0x00000000));
        gradient.setColorAt(1.0, QColor::fromRgba(0xff000000));
        painter.fillRect(all, gradient);
    } else {
        QRadialGradient gradient(image.width() / 2.0, image.height() / 2.0, image.height());
        gradient.setColorAt(0.0, QColor::fromRgba(0x00000000));
        gradient.setColorAt(1.0, QColor::fromRgba(0xff000000));
        painter.fillRect(all, gradient);
    }
}

// Qt makes some of what painting needs on first use and destroys it at exit
// before the static objects made earlier, the unload guard above among them:
// a worker still painting when the process exits would use it after its
// destruction. So before the first worker starts, the GUI thread paints both
// gradients once, and only then asks exit to wait for the workers: that wait
// now runs before Qt's painting objects go.
void waitForWorkersAtExit() {
    static const bool registered = [] {
        for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            QImage probe(4, 4, format);
            probe.fill(0xff808080);
            darken(probe, 0);
            darken(probe, 1);
        }
        std::atexit([] { BlurThread::waitForWorkers(); });
        return true;
    }();
    (void)registered;
}

} // namespace

BlurThread::BlurThread(const QImage& image) : QThread(nullptr), image(image) {
    waitForWorkersAtExit();
    // The deletion runs on this object's (the GUI) thread after run() has
    // returned, never from the worker itself.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
}

BlurThread::~BlurThread() {
    wait();
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& threads = registry();
    threads.erase(std::remove(threads.begin(), threads.end(), this), threads.end());
}

void BlurThread::waitForWorkers() {
    // Workers are made and deleted on the GUI thread only, which is the one
    // calling this, so the list cannot lose an entry while it waits.
    std::vector<BlurThread*> threads;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        threads = registry();
    }
    for (BlurThread* t : threads) t->wait();
}

int BlurThread::workerCount() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return static_cast<int>(registry().size());
}

void BlurThread::run() {
    rux::platform::Random random(static_cast<uint32_t>(QTime::currentTime().msecsSinceStartOfDay()));
    emit imageGenerated(makePageBackground(image, random));
}

QImage makePageBackground(QImage image, rux::platform::Random& random) {
    desaturate(image);
    blurImage(image);
    const int choice = random.next() % 6;
    if (image.isNull() || choice > 1) return image;
    darken(image, choice);
    return image;
}

void blurImage(QImage& image) {
    const int width = image.width();
    const int height = image.height();
    if (image.isNull() || width <= 0 || height <= 0) return;
    if (image.sizeInBytes() / height / width != 4) return;

    QImage out(width, height, QImage::Format_ARGB32);
    if (out.isNull()) return;
    const float scale = 1.0f / kWeightTotal;
    // Every source pixel once as four float lanes: red, green, blue, alpha.
    std::vector<Lanes> lanes(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        Lanes* to = lanes.data() + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const QRgb w = line[x];
            const IntLanes channels = {static_cast<int32_t>((w >> 16) & 0xff), static_cast<int32_t>((w >> 8) & 0xff),
                                       static_cast<int32_t>(w & 0xff), static_cast<int32_t>(w >> 24)};
            to[x] = __builtin_convertvector(channels, Lanes);
        }
    }
    for (int y = 0; y < height; ++y) {
        const int dy0 = std::max(-2, -y);
        const int dy1 = std::min(2, height - 1 - y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int dx0 = std::max(-2, -x);
            const int dx1 = std::min(2, width - 1 - x);
            Lanes sum = {0, 0, 0, 0};  // red, green, blue, alpha
            for (int dy = dy0; dy <= dy1; ++dy) {
                const Lanes* row = lanes.data() + static_cast<ptrdiff_t>(y + dy) * width + x;
                const float* weights = kWeights[dy + 2] + 2;
                for (int dx = dx0; dx <= dx1; ++dx) sum += row[dx] * weights[dx];
            }
            sum *= scale;
            const auto r = static_cast<uint32_t>(sum[0]);
            const auto g = static_cast<uint32_t>(sum[1]);
            const auto b = static_cast<uint32_t>(sum[2]);
            const auto a = static_cast<uint32_t>(sum[3]);
            dst[x] = (r << 24) | (g << 16) | (b << 8) | a;
        }
    }
    image = out;
}
