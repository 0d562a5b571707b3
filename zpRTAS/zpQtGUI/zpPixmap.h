#pragma once
// The toolkit's image type: a QImage (32-bit premultiplied ARGB) with the
// generators that layer drawing uses. Every generator leaves its input alone
// and works on one full copy; the integer arithmetic is part of the look of
// every widget and must not be "improved".

#include <QColor>
#include <QImage>
#include <QString>

class zpPixmap : public QImage {
public:
    using QImage::QImage;
    zpPixmap() = default;
    zpPixmap(const QImage& image) : QImage(image) {}  // NOLINT: implicit on purpose, as QImage copies
    zpPixmap(QImage&& image) noexcept : QImage(std::move(image)) {}

    // Largest width or height the generators and the layer fitting create;
    // anything larger (only reachable through absurd radii, margins or
    // shrinks) yields a null image.
    static constexpr int maxSide = 16384;

    // Mixes colour into every visible pixel with strength k (0..256).
    static zpPixmap tinted(const QImage& image, const QColor& colour, int k);
    // Mixes a linear gradient colour1 -> colour2 along angle (degrees) in.
    static zpPixmap gradientTinted(const QImage& image, const QColor& colour1, const QColor& colour2,
                                   double angle, int k);
    // Scales all four channels by k / 256.
    static zpPixmap faded(const QImage& image, int k);
    // White where the image is brighter than half its alpha, black where it
    // is darker, with strength k.
    static zpPixmap lightOverlay(const QImage& image, int k);
    // A coloured soft shadow of the image's alpha, larger by the radius on
    // every side; of a null image, a soft box of twice the radius.
    static zpPixmap shadow(const QImage& image, int radius, int intensity, const QColor& colour);
    // The resource ":/" + name, premultiplied; null when missing or unreadable.
    static zpPixmap fromResource(const QString& name);
};
