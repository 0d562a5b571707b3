/*
 * Draws a linear meter from its frame's layers: paintContent paints the background layers, then
 * the handle, then an offset corona if one is enabled and the offset is nonzero. The geometry
 * routines agree on one track. It runs along the width when horizontal_ is set and along the
 * height otherwise, and the value is flipped when inverted_ is set. paintRangeBar shows a value
 * span by clearing every pixel of a layer image outside that span. The setters store a property
 * and request a repaint, most of them only when the value actually changes.
 */
#include "zpRTAS/zpQtGUI/widgets/zpMeter.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Saves the painter and applies a layer's draw intensity as opacity.
class LayerOpacity {
public:
    // Saving in the constructor and restoring in the destructor undoes the opacity and any other
    // painter change on every return path of the caller.
    LayerOpacity(QPainter* painter, const RenderData& data) : painter_(painter) {
        painter_->save();
        // Intensity 255 leaves the opacity alone; 128, for example, gives about 0.5.
        if (data.drawIntensity() != 255) painter_->setOpacity(data.drawIntensity() / 255.0);
    }
    ~LayerOpacity() { painter_->restore(); }
    // Copying is refused because two destructors would restore the painter twice for one save.
    LayerOpacity(const LayerOpacity&) = delete;
    LayerOpacity& operator=(const LayerOpacity&) = delete;

private:
    QPainter* painter_;
};

} // namespace

zpMeter::zpMeter(QWidget* parent, const char* name) : zpFrame(parent, name) {}

zpMeter::~zpMeter() = default;

bool zpMeter::isEmptyLayer(const RenderData& data) {
    return data.pixmapAnimation().isEmpty() && !data.fakePixmap() && data.text().isEmpty();
}

int zpMeter::trackLength() const { return horizontal_ ? width() : height(); }

std::optional<double> zpMeter::positionToValue(const QPoint& point) const {
    // Example: height 120 with both offsets 10 gives span 100, so y 60 maps to 0.5, and y 5 maps
    // to -0.05, which is left unclamped. A negative span is not rejected; only zero returns none.
    const int span = innerTrackLength();
    // A track without length between its offsets has no value to offer.
    if (span == 0) return std::nullopt;
    const int c = horizontal_ ? point.x() : point.y();
    const double result = double(c - beginHandleOffset_) / span;
    return inverted_ ? 1.0 - result : result;
}

// This scales the full track length L, not the length between the offsets. Example: L 200, begin
// offset 10 and drawn value 0.25 give 60.
int zpMeter::handlePosition() { return int(trackLength() * drawnValue() + beginHandleOffset_); }

void zpMeter::paintContent(QPainter* painter) {
    paintBackground(painter);
    paintHandle(painter);
    // The corona is painted last, so it lies over the handle.
    if (enableOffsetCorona_ && valueOffset_ != 0) paintOffsetCorona(painter);
}

void zpMeter::paintBackground(QPainter* painter) {
    // Layers are painted from the highest number down, so lower numbers end up on top. Layer 1 is
    // never painted here.
    for (int n = kLayerCount; n >= 2; --n) {
        RenderData& data = layer(n);
        if (data.drawIntensity() <= 0 || isEmptyLayer(data)) continue;
        // The corona layer is left to paintOffsetCorona.
        if (n == coronaLayer_) continue;
        if (n == automationLayer()) {
            // A negative automation state shows nothing; otherwise the state picks the frame.
            if (automationState() >= 0)
                data.drawPixmap(painter, data.framePixmap(automationState()), data.pixmapOffset());
            continue;
        }
        const int barLayer = showMorph_ ? morphEnableLayer_ : morphDisableLayer_;
        const int hiddenLayer = showMorph_ ? morphDisableLayer_ : morphEnableLayer_;
        // The hidden check comes first, so if both morph layer numbers name the same layer, that
        // layer is skipped entirely.
        if (n == hiddenLayer) continue;
        // A bar layer with no fake image and no frames is not skipped; it falls through to the
        // painting by value below.
        if (n == barLayer && (data.fakePixmap() || data.frameCount() > 0)) {
            paintRangeBar(painter, data);
            continue;
        }
        paintLayerByValue(painter, value_, n - 1);
    }
}

void zpMeter::paintRangeBar(QPainter* painter, RenderData& data) {
    // The span is worked out in value units 0..1 and only then mapped to pixels.
    const double g = clamp01(value_ + valueOffset_);
    const double h = minWidth_ / 2;
    // Without morph, the span covers both the zero value widened by minWidth and the offset value.
    // Example: zero 0.5, minWidth 0.1 and g 0.8 give 0.45..0.8, while g 0.2 gives 0.2..0.55.
    double lo = clamp01(std::min(zeroValue_ - h, g));
    double hi;
    if (showMorph_) {
        // With morph, the span runs from g to g + morphLength in either direction.
        const double u = g + morphLength_;
        hi = std::max(g, u);
        lo = std::min(g, u);
        // A span narrower than minWidth grows equally on both sides. Example: g 0.5, morph -0.02
        // and minWidth 0.1 give 0.48..0.5, which is widened to 0.44..0.54.
        if (hi - lo < minWidth_) {
            const double widen = (minWidth_ - (hi - lo)) / 2;
            lo -= widen;
            hi += widen;
        }
        lo = clamp01(lo);
        hi = clamp01(hi);
    } else {
        const double m = std::max(zeroValue_ + h, g);
        hi = lo <= m ? std::min(m, 1.0) : lo;
    }

    QPoint position = data.pixmapOffset();
    zpPixmap image = data.fitToOwner(data.framePixmap(0), data.text(), position);
    if (image.isNull()) return;
    // The conversion guarantees 32-bit rows for the QRgb loop below, and in premultiplied form a
    // zero pixel is fully transparent.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int iw = image.width(), ih = image.height();
    // Inverting mirrors the span, so 0.2..0.5 becomes 0.5..0.8.
    const double a = inverted_ ? 1 - hi : lo;
    const double b = inverted_ ? 1 - lo : hi;
    int x1, x2, y1, y2;
    if (horizontal_) {
        // The bounds are inclusive, hence the -1. Example: width 200, span 0.25..0.5 and no morph
        // offset keep columns 50..99. The morph offset also shifts the kept rows, so some rows can
        // be cleared.
        x1 = int(iw * a + morphOffset_.x());
        x2 = int(iw * b + morphOffset_.x()) - 1;
        y1 = morphOffset_.y();
        y2 = ih + morphOffset_.y() - 1;
    } else {
        x1 = morphOffset_.x();
        x2 = iw + morphOffset_.x() - 1;
        y1 = int(ih * a + morphOffset_.y());
        y2 = int(ih * b + morphOffset_.y()) - 1;
    }
    // Each pixel outside the kept rectangle becomes transparent.
    for (int y = 0; y < ih; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const bool rowInside = y >= y1 && y <= y2;
        for (int x = 0; x < iw; ++x)
            if (!(rowInside && x >= x1 && x <= x2)) line[x] = 0;
    }
    data.drawLayerImage(painter, image, position);
}

void zpMeter::paintHandle(QPainter* painter) {
    // A handle layer number outside 1..kLayerCount draws nothing.
    if (handleLayer_ < 1 || handleLayer_ > kLayerCount) return;
    RenderData& data = layer(handleLayer_);
    // The guard is created before the early returns so that the restore always runs.
    LayerOpacity opacity(painter, data);
    if (data.drawIntensity() <= 0 || isEmptyLayer(data)) return;

    const int W = width(), H = height();
    const int L = trackLength();
    const int S = L - beginHandleOffset_ - endHandleOffset_;
    const double f = drawnValue();
    // Example: L 200 with both offsets 10 gives S 180, and a drawn value of 0.5 puts p at 100.
    const int p = int(S * f + beginHandleOffset_);

    if (faderMode_ == AnimatedFader) {
        const int frames = data.frameCount();
        // An animated handle needs at least two real frames. The frame is the rounded value: with
        // 11 frames and f 0.34, (10 * 0.34) + 0.5 truncates to frame 3.
        if (data.fakePixmap() || frames <= 1) return;
        data.drawPixmap(painter, data.framePixmap(int((frames - 1) * f + 0.5)), data.pixmapOffset());
        return;
    }

    const zpPixmap frame = data.framePixmap(0);
    const zpPixmap handle = data.fitToSize(frame, frame.width(), frame.height());
    if (handle.isNull()) return;
    const int iw = handle.width(), ih = handle.height();
    const int ox = data.pixmapOffset().x(), oy = data.pixmapOffset().y();

    switch (faderMode_) {
    case MoveFader: {
        const int cx = horizontal_ ? p : W / 2;
        const int cy = horizontal_ ? H / 2 : p;
        // The image is centred on p across the axis and on the middle of the other side; (iw - 1)
        // / 2 shifts a 21-pixel image by 10.
        painter->drawImage(QPoint(cx - (iw - 1) / 2 + ox, cy - (ih - 1) / 2 + oy), handle);
        break;
    }
    case ResizeFader: {
        // Inverted, the stretched image runs from begin + s to the end offset instead. Example: W
        // 200, both offsets 10 and value 0.25 give f 0.75, s 135, start 145 and length 45, which
        // is 0.25 of S.
        const int s = int(S * f);
        QRect rect;
        if (horizontal_) {
            const int x1 = beginHandleOffset_ + (inverted_ ? s : ox);
            const int length = inverted_ ? W - x1 - endHandleOffset_ : s;
            rect = QRect(x1, H / 2 - ih / 2 + oy, length, ih);
        } else {
            const int y1 = beginHandleOffset_ + (inverted_ ? s : oy);
            const int length = inverted_ ? H - y1 - endHandleOffset_ : s;
            rect = QRect(W / 2 - iw / 2 + ox, y1, iw, length);
        }
        // A stretched rectangle with no size draws nothing.
        if (rect.width() < 1 || rect.height() < 1) break;
        const zpPixmap fitted = data.fitToSize(frame, rect.width(), rect.height());
        if (!fitted.isNull()) drawImageStretched(painter, rect, fitted);
        break;
    }
    case ClipFader:
    case ClipFaderRelative: {
        const bool relative = faderMode_ == ClipFaderRelative;
        const int dx = relative ? ox : 0, dy = relative ? oy : 0;
        // The handle image is stretched over the whole inner track, and only the clipped part
        // shows. In the relative mode the image's own offset moves the track.
        const QRect track = horizontal_ ? QRect(beginHandleOffset_ + dx, H / 2 - ih / 2 + dy, S, ih)
                                        : QRect(W / 2 - iw / 2 + dx, beginHandleOffset_ + dy, iw, S);
        if (track.width() < 1 || track.height() < 1) break;
        // The clip runs along the axis from `from` up to (not including) `to`.
        int from, to;
        if (!relative) {
            from = inverted_ ? p : 0;
            to = inverted_ ? L : p;
        } else {
            // The relative mode fills between the track's middle and p. Example: S 180 and begin
            // 10 give mid 100, and f 0.3 gives p 64, so the fill covers 64..100.
            const int mid = S / 2 + beginHandleOffset_;
            from = f < 0.5 ? p : mid;
            to = f < 0.5 ? mid : p;
            // One pixel short of empty: widened by a pixel on each side.
            if (to == from - 1) {
                --from;
                ++to;
            }
        }
        // An empty or reversed range draws nothing.
        if (to <= from) break;
        const QRect clip = horizontal_ ? QRect(from, 0, to - from, H) : QRect(0, from, W, to - from);
        painter->save();
        // Intersecting keeps any clip already set on the painter, and save/restore limits the
        // extra clip to this handle.
        painter->setClipRect(clip, Qt::IntersectClip);
        drawImageStretched(painter, track, handle);
        painter->restore();
        break;
    }
    default:
        break;
    }
}

void zpMeter::paintOffsetCorona(QPainter* painter) {
    if (coronaLayer_ < 1 || coronaLayer_ > kLayerCount) return;
    RenderData& data = layer(coronaLayer_);
    LayerOpacity opacity(painter, data);
    if (data.drawIntensity() <= 0 || isEmptyLayer(data)) return;
    const zpPixmap frame = data.framePixmap(0);
    const zpPixmap image = data.fitToSize(frame, frame.width(), frame.height());
    if (image.isNull()) return;
    const int L = trackLength();
    const int S = L - beginHandleOffset_ - endHandleOffset_;
    // The corona marks value + offset, not the value itself.
    double g = clamp01(value_ + valueOffset_);
    if (inverted_) g = 1 - g;
    const int p = int(S * g + beginHandleOffset_);
    const int iw = image.width(), ih = image.height();
    // Only the far end is capped: with L 200, an image 20 wide and p 190, the centre moves to 180.
    // There is no cap at the near end.
    const int along = std::min(p, L - (horizontal_ ? iw : ih));
    const int cx = horizontal_ ? along : width() / 2;
    const int cy = horizontal_ ? height() / 2 : along;
    const QPoint offset = data.pixmapOffset();
    painter->drawImage(QPoint(cx - (iw - 1) / 2 + offset.x(), cy - (ih - 1) / 2 + offset.y()), image);
}

void zpMeter::setValue(double val) {
    if (std::isnan(val)) val = 0;  // a NaN never reaches the drawing
    // The comparison happens before clamping, so 1.5 set on a value of 1 still clamps to 1 and
    // repaints.
    if (val == value_) return;
    value_ = clamp01(val);
    requestRepaint();
}

void zpMeter::setZeroValue(double val) {
    if (val == zeroValue_) return;
    // Unlike the value, the zero value is stored unclamped.
    zeroValue_ = val;
    requestRepaint();
}

void zpMeter::setDefaultValue(double defVal) {
    if (defVal == defaultValue_) return;
    defaultValue_ = defVal;
    requestRepaint();
}

void zpMeter::setFaderMode(FaderMode mode) {
    if (mode == faderMode_) return;
    faderMode_ = mode;
    requestRepaint();
}

void zpMeter::setHandleLayer(int layerNumber) {
    if (layerNumber == handleLayer_) return;
    handleLayer_ = layerNumber;
    requestRepaint();
}

void zpMeter::setCoronaLayer(int layerNumber) {
    if (layerNumber == coronaLayer_) return;
    coronaLayer_ = layerNumber;
    requestRepaint();
}

void zpMeter::setEnableOffsetCorona(bool enable) {
    if (enable == enableOffsetCorona_) return;
    enableOffsetCorona_ = enable;
    requestRepaint();
}

void zpMeter::setOffsetCoronaType(OffsetCoronaType type) {
    if (type == offsetCoronaType_) return;
    offsetCoronaType_ = type;
    requestRepaint();
}

void zpMeter::setBeginHandleOffset(int offset) {
    if (offset == beginHandleOffset_) return;
    beginHandleOffset_ = offset;
    requestRepaint();
}

void zpMeter::setEndHandleOffset(int offset) {
    if (offset == endHandleOffset_) return;
    endHandleOffset_ = offset;
    requestRepaint();
}

void zpMeter::setHorizontal(bool horz) {
    if (horz == horizontal_) return;
    horizontal_ = horz;
    requestRepaint();
}

void zpMeter::setInverted(bool inverted) {
    if (inverted == inverted_) return;
    inverted_ = inverted;
    requestRepaint();
}

// Only this setter requests no repaint; the flag is not read by any painting code here.
void zpMeter::setInvMouseWheel(bool invMouseWheel) { invMouseWheel_ = invMouseWheel; }

void zpMeter::setMorphLength(double value) {
    if (value == morphLength_) return;
    morphLength_ = value;
    // The range bar reads the morph length only while the morph is shown.
    if (showMorph_) requestRepaint();
}

void zpMeter::setShowMorph(bool on) {
    if (on == showMorph_) return;
    showMorph_ = on;
    requestRepaint();
}

void zpMeter::setMorphEnableLayer(int layerNumber) {
    // This setter and the next two repaint even when the value is unchanged.
    morphEnableLayer_ = layerNumber;
    requestRepaint();
}

void zpMeter::setMorphDisableLayer(int layerNumber) {
    morphDisableLayer_ = layerNumber;
    requestRepaint();
}

void zpMeter::setMorphOffset(QPoint offset) {
    morphOffset_ = offset;
    requestRepaint();
}

// The width is stored unclamped and without a repaint, so it shows at the next paint.
void zpMeter::setMinWidth(double width) { minWidth_ = width; }

void zpMeter::setValueOffset(double off) {
    // The offset is kept within -1..1.
    valueOffset_ = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}
