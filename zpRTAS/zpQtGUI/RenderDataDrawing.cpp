// Drawing of a skin layer: animation frames, nine-patch fitting, alignment,
// shadow, draw mode and intensity, and layer texts.

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdint>

#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

// Upper bound on how many numbered frames setPixmapAnimation looks up, counters 0 to 999; the
// search also stops at the first missing number.
constexpr int kMaxFrames = 1000;
// Positions beyond this are far off any widget; sums are held inside it so
// that absurd offsets from a property string cannot overflow.
constexpr int64_t kPositionLimit = 1 << 24;

QPoint addPoints(const QPoint& a, const QPoint& b) {
    auto add = [](int u, int v) {
        // Each coordinate sum is taken in 64 bits and clamped to plus or minus 2^24 (16777216)
        // before narrowing, so 2147483000 + 1000 gives 16777216 rather than wrapping.
        return int(std::clamp<int64_t>(int64_t(u) + int64_t(v), -kPositionLimit, kPositionLimit));
    };
    return {add(a.x(), b.x()), add(a.y(), b.y())};
}

// A bump margin as the arithmetic uses it: unset counts as 0, and margins far
// beyond any image are held at a bound that keeps every sum inside an int.
int margin(int bump) { return std::clamp(bump, 0, 1 << 20); }

// The frame pattern of an animation name: runs of zeros become counters.
// Literal "%" of the name stays literal ("%%" in the pattern).
QString framePattern(const QString& name) {
    QString pattern = name;
    // Literal percent signs are doubled before any counter is inserted, so a counter's "%" is the
    // only single one; doubling afterwards would double the counters too.
    pattern.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!name.contains(QLatin1String("00"))) return pattern;
    // Longer runs are replaced first, so four zeros become one "%04d" and not two "%02d":
    // "btn0000.png" gives "btn%04d.png". Runs longer than six split, eight zeros giving
    // "%06d%02d".
    pattern.replace(QLatin1String("000000"), QLatin1String("%06d"));
    pattern.replace(QLatin1String("00000"), QLatin1String("%05d"));
    pattern.replace(QLatin1String("0000"), QLatin1String("%04d"));
    pattern.replace(QLatin1String("000"), QLatin1String("%03d"));
    pattern.replace(QLatin1String("00"), QLatin1String("%02d"));
    return pattern;
}

bool patternHasCounter(const QString& pattern) {
    // Looks for "%0"; after any other "%" the next character is skipped, so an escaped "%%"
    // followed by a zero is not taken as a counter.
    for (int i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern.at(i) != QLatin1Char('%')) continue;
        if (pattern.at(i + 1) == QLatin1Char('0')) return true;
        ++i;  // "%%"
    }
    return false;
}

// Formats the pattern with the frame number: every counter "%0Nd" takes the
// number padded to N digits, "%%" gives "%".
QString frameName(const QString& pattern, int number) {
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar ch = pattern.at(i);
        // Ordinary characters, and a "%" at the very end with nothing after it, are copied as they
        // are.
        if (ch != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += ch;
            continue;
        }
        if (pattern.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
        } else if (i + 3 < pattern.size() && pattern.at(i + 1) == QLatin1Char('0')) {
            const int width = pattern.at(i + 2).digitValue();
            out += QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
            i += 3;
        } else {
            out += ch;
        }
    }
    return out;
}

// The nine-patch and one-way copies: a source rectangle unscaled at (x, y);
// a width or height of 0 or less reaches the source's right or bottom edge.
struct Copier {
    QPainter& painter;
    const QImage& source;
    void operator()(int x, int y, int sx, int sy, int sw, int sh) const {
        painter.drawImage(x, y, source, sx, sy, sw, sh);
    }
};

} // namespace

void RenderData::setPixmapAnimation(const QString& name) {
    // With prerender set, the frames are not rebuilt and no repaint is asked for: only the name is
    // recorded, and the prerendered picture is loaded while it is still null.
    if (prerender_) {
        if (prerenderedImage_.isNull()) loadPrerenderedImage();
        pixmapAnimation_ = name;
        return;
    }
    // The same name again returns before clearing, so the frames stay and no repaint is requested.
    if (name == pixmapAnimation_) return;
    pixmapAnimation_ = name;
    const QString pattern = framePattern(name);
    const bool numbered = patternHasCounter(pattern);
    frames_.clear();
    if (!name.isEmpty()) {
        // Frame numbers start at 0 and must run without gaps: "a00.png" loads a00.png, a01.png and
        // so on until a name is neither cached nor loadable. A name without a counter formats to
        // itself and gives one frame.
        for (int i = 0; i < kMaxFrames; ++i) {
            const QString key = frameName(pattern, i);
            zpPixmap frame;
            const auto found = pixmapCache().find(key);
            if (found != pixmapCache().end()) {
                frame = found->second;
            } else {
                frame = zpPixmap::fromResource(key);
                // A picture that fails to load (zero width or height) ends the run without
                // entering the cache, so a later call looks for it again.
                if (frame.width() == 0 || frame.height() == 0) break;
                pixmapCacheInsert(key) = frame;
            }
            if (frame.isNull()) break;  // a missing picture cached under this name
            frames_.append(frame);
            if (!numbered) break;
        }
    }
    // Reached for an empty name too, after the frames were cleared.
    requestOwnerRepaint();
}

zpPixmap RenderData::framePixmap(int n) {
    // A fake image ignores n: a widget-sized white picture, opaque, or fully transparent with the
    // transparent flag, rebuilt only when missing or when the widget size changed.
    if (fakePixmap_) {
        const QWidget* widget = ownerWidget();
        if (!widget) return {};
        if (fakeImage_.isNull() || fakeImage_.size() != widget->size()) {
            if (transparentFakePixmap_) {
                fakeImage_ = zpPixmap(widget->size(), QImage::Format_ARGB32);
                fakeImage_.fill(0x00ffffffu);
            } else {
                fakeImage_ = zpPixmap(widget->size(), QImage::Format_ARGB32_Premultiplied);
                fakeImage_.fill(0xffffffffu);
            }
        }
        return fakeImage_.copy();
    }
    if (frames_.isEmpty() || n < 0) return {};
    // Indices past the end clamp to the last frame: with 3 frames, n = 7 gives frame 2.
    return frames_.at(std::min(n, frames_.size() - 1));
}

QRect RenderData::stretchRect(const QSize& source) const {
    if (bumpLeft_ < 0 && bumpTop_ < 0 && bumpRight_ < 0 && bumpBottom_ < 0) return QRect(-1, -1, 0, 0);
    const int l = margin(bumpLeft_), t = margin(bumpTop_), r = margin(bumpRight_), b = margin(bumpBottom_);
    // With either horizontal bump set, the middle ends r pixels before the right edge; with
    // neither, right is l - 1 and the width is 0, which fitToSize reads as no horizontal stretch.
    // Example: a 30 by 20 source with only left 10 and right 10 gives columns 10 to 19 and rows 0
    // to -1.
    const int right = (bumpLeft_ >= 0 || bumpRight_ >= 0) ? source.width() - 1 - r : l - 1;
    const int bottom = (bumpTop_ >= 0 || bumpBottom_ >= 0) ? source.height() - 1 - b : t - 1;
    return QRect(QPoint(l, t), QPoint(right, bottom));
}

zpPixmap RenderData::fitToSize(const QImage& source, int width, int height) const {
    zpPixmap result;
    if (bumpLeft_ < 0 && bumpTop_ < 0 && bumpRight_ < 0 && bumpBottom_ < 0) {
        result = source;
    } else {
        const int w = source.width(), h = source.height();
        const QRect middle = stretchRect(source.size());
        const int sx1 = middle.left(), sy1 = middle.top(), sx2 = middle.right(), sy2 = middle.bottom();
        const int hw = sx2 - sx1 + 1, vh = sy2 - sy1 + 1;
        // A direction without a stretchable middle keeps the source size, otherwise the target
        // size less the shrink. A size under 1 or over zpPixmap::maxSide returns a null image,
        // skipping the tint.
        const int64_t targetW = hw < 1 ? w : int64_t(width) - bumpShrink_.width();
        const int64_t targetH = vh < 1 ? h : int64_t(height) - bumpShrink_.height();
        if (targetW < 1 || targetH < 1 || targetW > zpPixmap::maxSide || targetH > zpPixmap::maxSide) return {};
        const int tw = int(targetW), th = int(targetH);

        result = zpPixmap(tw, th, QImage::Format_ARGB32_Premultiplied);
        result.fill(0);
        QPainter painter(&result);
        const Copier copy{painter, source};
        const int l = margin(bumpLeft_), t = margin(bumpTop_), r = margin(bumpRight_), b = margin(bumpBottom_);

        // No middle in either direction: both target sides equal the source's, so this is a plain
        // copy.
        if (hw < 1 && vh < 1) {
            painter.drawImage(0, 0, source);
        } else if (bumpClipMode_ == 3) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            auto piece = [&](bool condition, QRect target, QRect from) {
                if (!condition || target.width() < 1 || target.height() < 1 || from.width() < 1 || from.height() < 1)
                    return;
                painter.drawImage(target, source, from);
            };
            piece(bumpLeft_ > 0, QRect(0, t, l, th - b - t), QRect(0, t, l, h - b - t));
            piece(bumpLeft_ > 0 && bumpTop_ > 0, QRect(0, 0, l, t), QRect(0, 0, l, t));
            piece(bumpLeft_ > 0 && bumpBottom_ > 0, QRect(0, th - b, l, b), QRect(0, h - b, l, b));
            piece(bumpRight_ > 0, QRect(tw - r, t, r, th - b - t), QRect(w - r, t, r, h - b - t));
            piece(bumpRight_ > 0 && bumpTop_ > 0, QRect(tw - r, 0, r, t), QRect(w - r, 0, r, t));
            piece(bumpRight_ > 0 && bumpBottom_ > 0, QRect(tw - r, th - b, r, b), QRect(w - r, h - b, r, b));
            piece(bumpTop_ > 0, QRect(l, 0, tw - r - l, t), QRect(l, 0, w - r - l, t));
            piece(bumpBottom_ > 0, QRect(l, th - b, tw - r - l, b), QRect(l, h - b, w - r - l, b));
            piece(true, QRect(l, t, tw - r - l, th - b - t), QRect(l, t, w - r - l, h - b - t));
        } else if (hw < 1) {
            // Vertical stretching only.
            const int fixed = h - vh;
            // The top edge, then the middle rows tiled down to end, then the source from row sy2
            // to its bottom fills the rest; the horizontal branch below follows the same steps.
            if (th >= fixed) {
                copy(0, 0, 0, 0, w, sy1);
                const int end = sy2 + th - h;
                int y = sy1;
                while (y < end) {
                    const int step = std::min(end - y, vh);
                    copy(0, y, 0, sy1, w, step);
                    y += step;
                }
                copy(0, y, 0, sy2, w, th - y);
            } else if (bumpClipMode_ == 0) {
                const int h0 = std::min(sy1, th);
                copy(0, 0, 0, 0, w, h0);
                if (h0 < th) copy(0, h0, 0, sy2, w, th - h0);
            } else if (bumpClipMode_ == 1) {
                const int h0 = int(int64_t(sy1) * th / fixed);
                copy(0, 0, 0, 0, w, h0);
                if (h0 < th) copy(0, h0, 0, h - (th - h0), w, th - h0);
            } else if (bumpClipMode_ == 2) {
                const int u = h - sy2;
                if (u < th) copy(0, 0, 0, sy1 - (th - u), w, th - u);
                const int kept = std::min(u, th);
                copy(0, th - kept, 0, h - kept, w, kept);
            }
        } else if (vh < 1) {
            // Horizontal stretching only.
            const int fixed = w - hw;
            // Trace: a 30-wide source with left and right 10 gives sx1 10, sx2 19, hw 10, fixed
            // 20; for tw 100, columns 0 to 9 come from the left edge, tiles of up to 10 middle
            // columns fill 10 to 88 (end 89), and source columns 19 to 29 fill 89 to 99.
            if (tw >= fixed) {
                copy(0, 0, 0, 0, sx1, h);
                const int end = sx2 + tw - w;
                int x = sx1;
                while (x < end) {
                    const int step = std::min(end - x, hw);
                    copy(x, 0, sx1, 0, step, h);
                    x += step;
                }
                copy(x, 0, sx2, 0, tw - x, h);
            } else if (bumpClipMode_ == 0) {
                const int w0 = std::min(sx1, tw);
                copy(0, 0, 0, 0, w0, h);
                if (w0 < tw) copy(w0, 0, sx2, 0, tw - w0, h);
            } else if (bumpClipMode_ == 1) {
                const int w0 = int(int64_t(sx1) * tw / fixed);
                copy(0, 0, 0, 0, w0, h);
                if (w0 < tw) copy(w0, 0, w - (tw - w0), 0, tw - w0, h);
            } else if (bumpClipMode_ == 2) {
                const int u = w - sx2;
                if (u < tw) copy(0, 0, sx1 - (tw - u), 0, tw - u, h);
                const int kept = std::min(u, tw);
                copy(tw - kept, 0, w - kept, 0, kept, h);
            }
        } else {
            // Both directions: tile the edges and the middle.
            const int xEnd = sx2 + tw - w, yEnd = sy2 + th - h;
            copy(0, 0, 0, 0, sx1, sy1);
            int x = sx1;
            while (x < xEnd) {
                const int step = std::min(xEnd - x, hw);
                copy(x, 0, sx1, 0, step, sy1);
                x += step;
            }
            copy(x, 0, sx2, 0, tw - x, sy1);

            int y = sy1;
            while (y < yEnd) {
                const int rows = std::min(yEnd - y, vh);
                copy(0, y, 0, sy1, sx1, rows);
                x = sx1;
                while (x < xEnd) {
                    const int step = std::min(xEnd - x, hw);
                    copy(x, y, sx1, sy1, step, rows);
                    x += step;
                }
                copy(x, y, sx2, sy1, tw - x, rows);
                y += rows;
            }

            copy(0, y, 0, sy2, sx1, th - y);
            x = sx1;
            while (x < xEnd) {
                const int step = std::min(xEnd - x, hw);
                copy(x, y, sx1, sy2, step, th - y);
                x += step;
            }
            copy(x, y, sx2, sy2, tw - x, th - y);
        }
        painter.end();
    }

    // Tint applies to the fitted result and also when all bumps are unset; equal corner colours
    // give a flat tint, otherwise a gradient along gradientAngle_.
    if (colorIntensity_ >= 1) {
        if (colorTL_ == colorBR_) result = zpPixmap::tinted(result, colorTL_, colorIntensity_);
        else result = zpPixmap::gradientTinted(result, colorTL_, colorBR_, gradientAngle_, colorIntensity_);
    }
    return result;
}

QPoint RenderData::alignmentOffset(const QSize& image, const QSize& container, int alignment) {
    // dx and dy turn negative when the image is larger, moving it left or up; halves truncate
    // toward zero. A 40 by 20 image centred in 100 by 50 gives (30, 15); values outside the enum
    // give (0, 0) like TopLeft.
    const int dx = container.width() - image.width(), dy = container.height() - image.height();
    switch (alignment) {
    case TopCenter: return {dx / 2, 0};
    case TopRight: return {dx, 0};
    case CenterLeft: return {0, dy / 2};
    case Center: return {dx / 2, dy / 2};
    case CenterRight: return {dx, dy / 2};
    case BottomLeft: return {0, dy};
    case BottomCenter: return {dx / 2, dy};
    case BottomRight: return {dx, dy};
    default: return {0, 0};
    }
}

void RenderData::drawPixmap(QPainter* painter, const QImage& image, const QPoint& position) const {
    // An intensity of 0 or less skips the whole layer, shadow included; drawLayerImage has no such
    // check.
    if (drawIntensity_ <= 0) return;
    const QSize target = ownerSize();
    const zpPixmap fitted = fitToSize(image, target.width(), target.height());
    const QPoint offset = alignmentOffset(fitted.size(), target, pixmapAlignment_);
    drawLayerImage(painter, fitted, addPoints(position, offset));
}

void RenderData::drawLayerImage(QPainter* painter, const QImage& image, const QPoint& position) const {
    zpPixmap shadowImage;
    // The shadow is made from the image before draw mode or fading, and is drawn first,
    // shadowOffset_ away, so the image lies over it.
    if (shadowIntensity_ != 0) shadowImage = zpPixmap::shadow(image, shadowBlur_, shadowIntensity_, shadowColor_);
    zpPixmap drawn = image;
    // Hardlight and Subtract share one overlay at the draw intensity; Normal and AboveText fade
    // only below 256, the default, which draws unfaded.
    if (drawMode_ == Hardlight || drawMode_ == Subtract) drawn = zpPixmap::lightOverlay(image, drawIntensity_);
    else if (drawIntensity_ < 256) drawn = zpPixmap::faded(image, drawIntensity_);
    if (!shadowImage.isNull()) painter->drawImage(addPoints(position, shadowOffset_), shadowImage);
    if (!drawn.isNull()) painter->drawImage(position, drawn);
}

zpPixmap RenderData::fitAndAlign(const QImage& source, const QSize& target, QPoint& position) const {
    const zpPixmap fitted = fitToSize(source, target.width(), target.height());
    // position moves in place by the alignment offset, so callers draw the returned image at it.
    position = addPoints(position, alignmentOffset(fitted.size(), target, pixmapAlignment_));
    return fitted;
}

zpPixmap RenderData::fitToOwner(const QImage& source, const QString& text, QPoint& position) const {
    zpPixmap image = fitAndAlign(source, ownerSize(), position);
    // The text may replace the image and reset position, so both are read only after this call.
    drawTextOnImage(image, text, position);
    return image;
}

void RenderData::drawTextOnImage(zpPixmap& image, const QString& text, QPoint& position) const {
    if (text.isEmpty()) return;
    const QWidget* widget = ownerWidget();
    if (!widget) return;
    const QSize size = widget->size();
    if (size.width() < 1 || size.height() < 1 || size.width() > zpPixmap::maxSide || size.height() > zpPixmap::maxSide)
        return;

    // White text on black; its grey levels become the coverage of the text
    // colour.
    QImage textImage(size, QImage::Format_ARGB32_Premultiplied);
    textImage.fill(0xff000000u);
    {
        QPainter painter(&textImage);
        painter.setPen(Qt::white);
        painter.setFont(widget->font());
        // Adding (0, 0) only clamps the text offset to plus or minus 2^24.
        const QPoint origin = addPoints(textOffset_, QPoint(0, 0));
        painter.drawText(QRect(origin, size), int(alignmentToQtFlags(textAlignment_)), text);
    }
    const uint32_t tr = uint32_t(textColor_.red()), tg = uint32_t(textColor_.green()), tb = uint32_t(textColor_.blue());
    for (int y = 0; y < textImage.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(textImage.scanLine(y));
        for (int x = 0; x < textImage.width(); ++x) {
            const uint32_t p = line[x];
            // Grey level from the 0xAARRGGBB channels, weights 11 red, 16 green and 5 blue summing
            // to 32: white gives (32*255)>>5 = 255. The level becomes alpha and scales the text
            // colour premultiplied, so level 128 with red 255 gives red (128*255)>>8 = 127; level
            // 0 clears alpha.
            const uint32_t o = (16 * ((p >> 8) & 0xff) + 5 * (p & 0xff) + 11 * ((p >> 16) & 0xff)) >> 5;
            if (o != 0) line[x] = (o << 24) | (((o * tr) >> 8) << 16) | (((o * tg) >> 8) << 8) | ((o * tb) >> 8);
            else line[x] = p & 0x00ffffffu;
        }
    }

    // When the image covers the widget size, the text goes straight onto it at (0, 0), whatever
    // position holds.
    if (image.width() >= textImage.width() && image.height() >= textImage.height()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, textImage);
        return;
    }
    // Otherwise, a null image included, both merge into a widget-sized transparent picture with
    // the image at position; position then becomes (0, 0) because the merge already holds the
    // offset.
    zpPixmap merged(size, QImage::Format_ARGB32_Premultiplied);
    merged.fill(0);
    {
        QPainter painter(&merged);
        if (!image.isNull()) painter.drawImage(position, image);
        painter.drawImage(0, 0, textImage);
    }
    image = merged;
    position = QPoint(0, 0);
}
