/*
 * Paints each skin picture named by a skin-table entry. paintSkinPicture looks up the entry's kind
 * in a table of painters and rejects unknown kinds or out-of-range frames with a null image. It
 * then prepares a transparent, antialiased Canvas at 96 dots per inch, runs the painter with the
 * frame index, ends painting and returns the image. The painters share one palette and a few
 * primitives: a gradient panel, an inner glow, self-shrinking lettering, arcs, arrows and an
 * on/off frame. The frame index chooses the state: a knob position, an LED colour, a tip or a
 * choice name.
 */
#include "tools/skingen/Painters.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// The palette most painters draw from; a few kinds use literal colours next to it.
const QColor kPanel(0x15, 0x18, 0x1b);
const QColor kPanelLight(0x22, 0x27, 0x2c);
const QColor kPanelDark(0x0c, 0x0e, 0x10);
const QColor kTeal(0, 223, 201);
const QColor kMagenta(0xcc, 0x19, 0xe0);
const QColor kLabel(0xdc, 0xdc, 0xdc);
const QColor kDim(0x4a, 0x52, 0x58);

// The colour is taken by value, so this returns an altered copy and the shared palette constants
// stay unchanged.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// 96 dots per inch × 39.37 inches per metre ≈ 3780. Qt uses this to turn font point sizes into
// pixels, so a 9-point font maps to 12 pixels (9 × 96 / 72).
constexpr int kDotsPerMeter = 3780;  // 96 dots per inch

// Owns the picture and the painter that is open on it. Any user must call p.end() before reading
// image, as paintSkinPicture does. image is declared before p, so it already exists when begin()
// runs in the constructor body. r is the full picture in pixel coordinates.
struct Canvas {
    QImage image;
    QPainter p;
    QRectF r;  // the whole picture
    explicit Canvas(const SkinEntry& e) : image(e.width, e.height, QImage::Format_ARGB32_Premultiplied) {
        // A new QImage holds uninitialised pixels, so anything a painter leaves untouched would
        // otherwise be garbage rather than alpha 0.
        image.fill(Qt::transparent);
        // Point sizes as on the product's screens (96 dots per inch),
        // whatever screen the generator's platform reports.
        image.setDotsPerMeterX(kDotsPerMeter);
        image.setDotsPerMeterY(kDotsPerMeter);
        // The render hints come after begin() because begin() resets the painter's settings to
        // their defaults.
        p.begin(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        r = QRectF(0, 0, e.width, e.height);
    }
};

// The gradient spans r's top and bottom edges, so it maps colour 0 to r's top row and colour 1 to
// its bottom row.
QLinearGradient verticalGradient(const QRectF& r, const QColor& top, const QColor& bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A rounded panel: soft vertical gradient and a 1-px border.
void panel(QPainter& p, const QRectF& r, const QColor& border, qreal radius, const QColor& top = kPanelLight,
           const QColor& bottom = kPanelDark) {
    // A 1-px pen centred on a half-pixel inset covers exactly the outermost pixel ring instead of
    // straddling the edge and being half clipped. The fill gradient still spans the full r. A
    // border with alpha 0 draws no outline at all.
    const QRectF inner = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(border.alpha() ? QPen(border, 1.0) : Qt::NoPen);
    p.setBrush(verticalGradient(r, top, bottom));
    p.drawRoundedRect(inner, radius, radius);
}

// A glow of `color` around the inside of `r` (the "on" look).
void glow(QPainter& p, const QRectF& r, const QColor& color, qreal radius) {
    // Three strokes on the same rounded rectangle are drawn widest and faintest first. i=3 gives
    // width 4.5 and alpha 40, i=2 gives 3 and 80, i=1 gives 1.5 and 120. The bright core therefore
    // lies on top of a soft halo.
    for (int i = 3; i >= 1; --i) {
        p.setPen(QPen(withAlpha(color, 40 * (4 - i)), i * 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
    }
}

// The pixel size is pixelHeight rounded, with a minimum of 1. It then drops one pixel at a time
// while the text is wider than the box less 2 px. The loop stops at 5 px, so a long text may still
// overflow, and a start of 5 px or less is never shrunk.
void letter(QPainter& p, const QRectF& r, const QString& text, const QString& family, qreal pixelHeight,
            const QColor& color, int weight = QFont::Bold, Qt::Alignment align = Qt::AlignCenter) {
    QFont font(family);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelHeight))));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Shrink until the text fits the box.
    while (font.pixelSize() > 5 && QFontMetricsF(font).horizontalAdvance(text) > r.width() - 2)
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, align, text);
}

// In the on state the panel is filled with the accent itself (lighter at the top, darker at the
// bottom) and gets a white inner glow. In the off state it is the dark default panel with an
// accent border. Callers draw their glyph in black when on and in the accent when off, so it stays
// visible either way.
void onOffFrame(Canvas& c, bool on, const QColor& accent, qreal radius) {
    if (on) {
        panel(c.p, c.r, accent, radius, accent.lighter(115), accent.darker(130));
        glow(c.p, c.r, QColor(255, 255, 255), radius);
    } else {
        panel(c.p, c.r, accent, radius);
    }
}

// s is 22% of the shorter side. The tip sits s from the centre and the base 0.8·s behind it. A
// 20×20 box gives s = 4.4, so the triangle is 8.8 px tall and 7.92 px deep.
void arrow(QPainter& p, const QRectF& r, bool left, const QColor& color) {
    const qreal s = std::min(r.width(), r.height()) * 0.22;
    const QPointF m = r.center();
    QPolygonF tri;
    if (left)
        tri << QPointF(m.x() - s, m.y()) << QPointF(m.x() + s * 0.8, m.y() - s) << QPointF(m.x() + s * 0.8, m.y() + s);
    else
        tri << QPointF(m.x() + s, m.y()) << QPointF(m.x() - s * 0.8, m.y() - s) << QPointF(m.x() - s * 0.8, m.y() + s);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(tri);
}

void arrowButton(Canvas& c, bool on, bool left, const QColor& accent) {
    onOffFrame(c, on, accent, 3);
    arrow(c.p, c.r, left, on ? QColor(Qt::black) : accent);
}

// Angles of the knob and the dial: 0 points to 7:30 o'clock, 1 to 4:30,
// clockwise over 300 degrees (Qt counts degrees counter-clockwise from 3).
constexpr double kStartAngle = 240.0;
// Callers pass -kSweep·value as the span, and a negative span runs clockwise. For value 0.5 the
// arc ends at 240 − 150 = 90 degrees, straight up.
constexpr double kSweep = 300.0;

// QPainter::drawArc takes integer sixteenths of a degree, so 240 becomes 3840 and −300 becomes
// −4800.
void arc(QPainter& p, const QRectF& r, double from, double span, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(r, static_cast<int>(std::lround(from * 16)), static_cast<int>(std::lround(span * 16)));
}

// value runs from 0 at the first frame to 1 at the last. With 101 frames, frame 50 gives 0.5. A
// single frame stays at 0. Frame 0 shows only the dim track; later frames add the value arc as a
// wide translucent halo under a narrow solid line.
void knob(Canvas& c, int frame, int frames) {
    const double value = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
    const QRectF ring = c.r.adjusted(2, 2, -2, -2);
    arc(c.p, ring, kStartAngle, -kSweep, QPen(kDim, 2.5, Qt::SolidLine, Qt::FlatCap));
    if (frame > 0) {
        arc(c.p, ring, kStartAngle, -kSweep * value, QPen(withAlpha(kTeal, 70), 5, Qt::SolidLine, Qt::FlatCap));
        arc(c.p, ring, kStartAngle, -kSweep * value, QPen(kTeal, 2.5, Qt::SolidLine, Qt::FlatCap));
    }
    const QRectF cap = c.r.adjusted(7, 7, -7, -7);
    // The gradient centre is shifted up and left of the cap's middle, so the cap is brightest
    // toward its upper left.
    QRadialGradient g(cap.center() - QPointF(cap.width() * 0.2, cap.height() * 0.25), cap.width() * 0.8);
    g.setColorAt(0, QColor(0x3a, 0x40, 0x46));
    g.setColorAt(1, QColor(0x0e, 0x10, 0x12));
    c.p.setPen(QPen(QColor(0, 0, 0, 200), 1));
    c.p.setBrush(g);
    c.p.drawEllipse(cap);
    // The sine is negated because image y grows downward. value 0.5 gives 90 degrees and a
    // direction of (0, −1), so the pointer points up. The pointer runs from 35% to 85% of the cap
    // radius.
    const double angle = (kStartAngle - kSweep * value) * M_PI / 180.0;
    const QPointF m = cap.center();
    const qreal rad = cap.width() / 2;
    c.p.setPen(QPen(kLabel, 1.6, Qt::SolidLine, Qt::RoundCap));
    c.p.drawLine(m + QPointF(std::cos(angle), -std::sin(angle)) * rad * 0.35,
                 m + QPointF(std::cos(angle), -std::sin(angle)) * rad * 0.85);
}

// Uses the same frame-to-value mapping and halo technique as knob, but with a wider inset, thicker
// pens, no cap and a faint teal track.
void corona(Canvas& c, int frame, int frames) {
    const double value = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
    const QRectF ring = c.r.adjusted(4, 4, -4, -4);
    arc(c.p, ring, kStartAngle, -kSweep, QPen(withAlpha(kTeal, 40), 3, Qt::SolidLine, Qt::FlatCap));
    if (frame > 0) {
        arc(c.p, ring, kStartAngle, -kSweep * value, QPen(withAlpha(kTeal, 60), 7, Qt::SolidLine, Qt::FlatCap));
        arc(c.p, ring, kStartAngle, -kSweep * value, QPen(kTeal, 3, Qt::SolidLine, Qt::FlatCap));
    }
}

// Draws 11 ticks, one for every tenth of the sweep, each from 5 to 2 pixels inside the rim. i=5
// gives 90 degrees, the tick at the top.
void dialBack(Canvas& c) {
    const QRectF disc = c.r.adjusted(1, 1, -1, -1);
    QRadialGradient g(disc.center(), disc.width() / 2);
    g.setColorAt(0, kPanelLight);
    g.setColorAt(1, kPanelDark);
    c.p.setPen(QPen(QColor(0, 0, 0, 220), 1));
    c.p.setBrush(g);
    c.p.drawEllipse(disc);
    c.p.setPen(QPen(kDim, 1));
    for (int i = 0; i <= 10; ++i) {
        const double a = (kStartAngle - kSweep * i / 10.0) * M_PI / 180.0;
        const QPointF dir(std::cos(a), -std::sin(a));
        c.p.drawLine(disc.center() + dir * (disc.width() / 2 - 5), disc.center() + dir * (disc.width() / 2 - 2));
    }
}

// The colour repeats every four frames, so frame 5 uses the colour of frame 1. Frame 0 keeps a
// flat centre and a darker rim; every other frame gets a lighter centre and a darker rim.
void led(Canvas& c, int frame) {
    static const QColor colours[] = {QColor(0x30, 0x34, 0x38), QColor(0x2e, 0xe6, 0x4a), QColor(0xf0, 0x32, 0x32),
                                     QColor(0xff, 0xb0, 0x20)};
    const QColor colour = colours[frame % 4];
    const QRectF body = c.r.adjusted(0.5, 0.5, -0.5, -0.5);
    QRadialGradient g(body.center(), std::max(body.width(), body.height()) / 2);
    g.setColorAt(0, frame ? colour.lighter(140) : colour);
    g.setColorAt(1, frame ? colour.darker(140) : colour.darker(160));
    c.p.setPen(QPen(QColor(0, 0, 0, 200), 1));
    c.p.setBrush(g);
    c.p.drawRoundedRect(body, 1.5, 1.5);
}

// The waveform of an LFO shape name, drawn as a line.
void shape(Canvas& c, const QString& name) {
    // 65 points span the box inset by 6 px. y = +1 maps to the box's top and −1 to its bottom.
    // Names are matched by prefix, and any other name, including an empty one, gets the pump
    // curve. The pump restarts at t = 0.5: it is −1 at each restart and reaches 1 − 2e^−3 ≈ 0.90
    // halfway through each half.
    const QRectF box = c.r.adjusted(6, 6, -6, -6);
    QPainterPath path;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        double y;
        if (name.startsWith(QLatin1String("Sine")))
            y = std::sin(2 * M_PI * t);
        else if (name.startsWith(QLatin1String("Tri")))
            y = t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4;
        else if (name.startsWith(QLatin1String("Saw")))
            y = 1 - 2 * t;
        else if (name.startsWith(QLatin1String("Square")))
            y = t < 0.5 ? 1 : -1;
        else  // a pump: a fast dip and a slow rise, twice
            y = 1 - 2 * std::exp(-6 * std::fmod(2 * t, 1.0));
        const QPointF pt(box.left() + t * box.width(), box.center().y() - y * box.height() / 2);
        // For Square, point 32 (t = 0.5) is already at −1. An extra point at the top with the same
        // x turns the slanted segment from point 31 into a vertical edge.
        if (i == 0)
            path.moveTo(pt);
        else if (name.startsWith(QLatin1String("Square")) && i == steps / 2)
            path.lineTo(QPointF(pt.x(), box.top())), path.lineTo(pt);
        else
            path.lineTo(pt);
    }
    // Two passes again: a wide translucent stroke under a thin solid one.
    c.p.setBrush(Qt::NoBrush);
    c.p.setPen(QPen(withAlpha(kTeal, 60), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    c.p.drawPath(path);
    c.p.setPen(QPen(kTeal, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    c.p.drawPath(path);
}

// Our own tips, one per page of the tip series.
const char* const kTips[] = {
    "Drag a curve to shape how a value moves during the rise.",
    "Alt+click a knob or fader to reset it to its default.",
    "Hold Ctrl while dragging for fine changes.",
    "Ctrl+click a control to show its host automation.",
    "Right-click a control to assign a MIDI controller.",
    "LFO A and B can modulate most curves: pick one with its button.",
    "Sync the rise to the host's bars on the setup page.",
    "The pumper ducks the sound in time with the host.",
    "Lock a section to keep it when you randomise.",
    "Try the random button for fresh starting points.",
    "Low cut on the setup page tames rumble below the rise.",
    "Save your MIDI assignments on the setup page.",
};

// Uses a 9-pixel font, word-wrapped inside 4 and 3 pixel margins. count comes from the array, so
// adding a tip needs no other change. frame % count wraps, so frame 12 shows the first tip again.
void tip(Canvas& c, int frame, const SkinFonts& fonts) {
    QFont font(fonts.sans);
    font.setPixelSize(9);
    font.setHintingPreference(QFont::PreferNoHinting);
    c.p.setFont(font);
    c.p.setPen(kLabel);
    const int count = static_cast<int>(sizeof kTips / sizeof kTips[0]);
    c.p.drawText(c.r.adjusted(4, 3, -4, -3), Qt::AlignCenter | Qt::TextWordWrap,
                 QString::fromUtf8(kTips[frame % count]));
}

void lock(Canvas& c, bool on) {
    const QColor line = on ? QColor(Qt::black) : kTeal;
    onOffFrame(c, on, kTeal, 2);
    // The body takes 44% × 32% of the picture, starting at 28% across and 48% down. The shackle is
    // the upper half (0 to 180 degrees) of an ellipse that rises above the body and is inset 1.5
    // px on each side.
    const QRectF body(c.r.width() * 0.28, c.r.height() * 0.48, c.r.width() * 0.44, c.r.height() * 0.32);
    c.p.setPen(QPen(line, 1.2));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawArc(QRectF(body.left() + 1.5, body.top() - body.height() * 0.9, body.width() - 3, body.height() * 1.6),
                0, 180 * 16);
    c.p.setBrush(line);
    c.p.drawRect(body);
}

// Draws no frame, unlike the other icons. The on state adds a teal glow and teal lines; the off
// state draws in the label colour. The head is an 8×8 arc of 240 degrees starting at −30, which
// leaves the jaw open.
void wrench(Canvas& c, bool on) {
    const QColor line = on ? kTeal : kLabel;
    if (on) glow(c.p, c.r, kTeal, 3);
    const QPointF a(c.r.width() * 0.3, c.r.height() * 0.75), b(c.r.width() * 0.62, c.r.height() * 0.35);
    c.p.setPen(QPen(line, 2.2, Qt::SolidLine, Qt::RoundCap));
    c.p.drawLine(a, b);
    c.p.setPen(QPen(line, 1.6));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawArc(QRectF(b.x() - 3, b.y() - 5, 8, 8), -30 * 16, 240 * 16);
}

void closeCross(Canvas& c, bool on) {
    onOffFrame(c, on, kTeal, 3);
    const QColor line = on ? QColor(Qt::black) : kTeal;
    const QRectF box = c.r.adjusted(6, 6, -6, -6);
    c.p.setPen(QPen(line, 1.6, Qt::SolidLine, Qt::RoundCap));
    c.p.drawLine(box.topLeft(), box.bottomRight());
    c.p.drawLine(box.topRight(), box.bottomLeft());
}

void disk(Canvas& c, bool on) {
    onOffFrame(c, on, kTeal, 3);
    const QColor line = on ? QColor(Qt::black) : kTeal;
    // The 5.5 inset puts the 1-px lines on pixel centres so they stay crisp. The second rectangle
    // covers the top 35% of the body, 2 px in from each side.
    const QRectF body = c.r.adjusted(5.5, 5.5, -5.5, -5.5);
    c.p.setPen(QPen(line, 1));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawRect(body);
    c.p.drawRect(QRectF(body.left() + 2, body.top(), body.width() - 4, body.height() * 0.35));
}

void dice(Canvas& c, bool on) {
    onOffFrame(c, on, kMagenta, 3);
    const QColor dot = on ? QColor(Qt::black) : kMagenta;
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(dot);
    const QPointF m = c.r.center();
    // Four corner dots at (±5, ±4) plus the centre one make a five-dot pattern around the
    // picture's centre.
    for (const QPointF d : {QPointF(-5, -4), QPointF(0, 0), QPointF(5, 4), QPointF(5, -4), QPointF(-5, 4)})
        c.p.drawEllipse(m + d, 1.4, 1.4);
}

// The editor's background. The main form's frame shows it at the editor's
// top and the page area's frame at its own top, 31 pixels lower, where it
// shows through a full-screen page's blurred background: it has no edges
// that would stand out at either place. The play page's background (the
// page kind) carries the line under the top bar on its first row.
void background(Canvas& c, const SkinFonts&, bool page) {
    // The dark vertical gradient is darkened toward the edges by a vignette that reaches alpha 110
    // at 0.7 × the longer side from the centre.
    c.p.fillRect(c.r, verticalGradient(c.r, QColor(0x1c, 0x20, 0x24), QColor(0x0d, 0x0f, 0x11)));
    QRadialGradient vignette(c.r.center(), std::max(c.r.width(), c.r.height()) * 0.7);
    vignette.setColorAt(0, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 110));
    c.p.fillRect(c.r, vignette);
    if (page) {
        c.p.setPen(QPen(withAlpha(kTeal, 160), 1));
        // A line at y = 0.5 with a 1-px pen fills exactly row 0.
        c.p.drawLine(QPointF(0, 0.5), QPointF(c.r.width(), 0.5));
    }
}

// The Qt flags of a layer alignment (0 TopLeft .. 8 BottomRight) for text:
// one line, as the widgets draw layer texts.
int textFlags(int alignment) {
    // The index is row-major: 0–2 are the top row, 3–5 the middle and 6–8 the bottom, so 5 means
    // right and vertically centred. Any index outside 0..8 falls back to AlignJustify.
    static const int kFlags[] = {
        Qt::AlignLeft | Qt::AlignTop,        Qt::AlignHCenter | Qt::AlignTop,    Qt::AlignRight | Qt::AlignTop,
        Qt::AlignLeft | Qt::AlignVCenter,    Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,     Qt::AlignHCenter | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom,
    };
    const int align = alignment >= 0 && alignment < 9 ? kFlags[alignment] : int(Qt::AlignJustify);
    return Qt::TextSingleLine | align;
}

// A widget's text layer as the widget draws it: in the widget's font, in the
// widget's rectangle moved by the text offset, in the text colour with the
// layer's intensity as alpha; transparent elsewhere.
void prerenderedText(Canvas& c, const SkinEntry& e) {
    const SkinTextLayer& layer = e.layer;
    QFont font(layer.family);
    // Point sizes convert through the canvas's 96 dpi, so a 10-point layer draws 13.3 pixels tall.
    font.setPointSize(layer.pointSize);
    font.setWeight(layer.weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Unhinted like the skin's other lettering: the pictures do not follow
    // the build machine's font configuration.
    font.setHintingPreference(QFont::PreferNoHinting);
    QColor colour = QColor::fromRgb(layer.color);
    // readTextLayer accepts intensities 1..256, so 256 is clamped to alpha 255.
    colour.setAlpha(std::min(layer.intensity, 255));
    c.p.setFont(font);
    c.p.setPen(colour);
    // The text box starts at the offset and keeps the whole picture's size. A positive offset
    // shifts the text right or down, and any text pushed past the edge is clipped.
    c.p.drawText(QRect(layer.offset, QSize(e.width, e.height)), textFlags(layer.alignment), e.text);
}

}  // namespace

namespace {

using Painter = std::function<void(Canvas&, const SkinEntry&, int, const SkinFonts&)>;

// A function-local static, built on the first call, shared by isSkinKind and paintSkinPicture.
// Keys are the kind names used in the skin table. Each lambda adapts the common signature (canvas,
// entry, frame, fonts) to a helper and ignores what it does not need.
const std::map<QString, Painter>& painters() {
    static const std::map<QString, Painter> table = {
        {"background", [](Canvas& c, const SkinEntry&, int, const SkinFonts& f) { background(c, f, false); }},
        {"page", [](Canvas& c, const SkinEntry&, int, const SkinFonts& f) { background(c, f, true); }},
        {"footer",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             // The gradient runs the reverse of the default panel, darkest at the top, with a teal
             // line across the top row.
             c.p.fillRect(c.r, verticalGradient(c.r, kPanelDark, kPanel));
             c.p.setPen(QPen(withAlpha(kTeal, 160), 1));
             c.p.drawLine(QPointF(0, 0.5), QPointF(c.r.width(), 0.5));
         }},
        {"logo",
         [](Canvas& c, const SkinEntry& e, int, const SkinFonts& f) {
             // Draws at 85% of the picture height in the heaviest weight, left-aligned. letter
             // shrinks it if the text is too wide.
             letter(c.p, c.r, e.text, f.heavy, c.r.height() * 0.85, kTeal, QFont::Black, Qt::AlignLeft | Qt::AlignVCenter);
         }},
        {"mark",
         [](Canvas& c, const SkinEntry& e, int, const SkinFonts& f) {
             letter(c.p, c.r, e.text, f.heavy, c.r.height() * 0.8, kTeal, QFont::Black);
         }},
        {"curveframe",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { panel(c.p, c.r, withAlpha(kTeal, 110), 3); }},
        {"well",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             // The top and bottom colours are swapped relative to the default panel.
             panel(c.p, c.r, withAlpha(kTeal, 160), 2, kPanelDark, kPanel);
         }},
        {"panwell",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, withAlpha(kTeal, 160), 2, kPanelDark, kPanel);
             c.p.setPen(QPen(withAlpha(kTeal, 70), 1, Qt::DashLine));
             // The dashed line runs along the middle, 2 px in from each side.
             c.p.drawLine(QPointF(2, c.r.height() / 2), QPointF(c.r.width() - 2, c.r.height() / 2));
         }},
        {"led", [](Canvas& c, const SkinEntry&, int frame, const SkinFonts&) { led(c, frame); }},
        {"pinkoff",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             c.p.setPen(QPen(kMagenta, 1));
             c.p.setBrush(kPanelDark);
             c.p.drawEllipse(c.r.adjusted(0.5, 0.5, -0.5, -0.5));
         }},
        {"pinkon",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             QRadialGradient g(c.r.center(), c.r.width() / 2);
             g.setColorAt(0, kMagenta.lighter(130));
             g.setColorAt(1, kMagenta.darker(120));
             c.p.setPen(QPen(kMagenta.lighter(150), 1));
             c.p.setBrush(g);
             c.p.drawEllipse(c.r.adjusted(0.5, 0.5, -0.5, -0.5));
         }},
        {"diskoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { disk(c, false); }},
        {"diskon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { disk(c, true); }},
        {"frameoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { onOffFrame(c, false, kTeal, 2); }},
        {"frameon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { onOffFrame(c, true, kTeal, 2); }},
        {"framefull",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { panel(c.p, c.r, kTeal, 2, kPanel, kPanelDark); }},
        {"leftoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, true, kTeal); }},
        {"lefton", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, true, true, kTeal); }},
        {"rightoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, false, kTeal); }},
        {"righton", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, true, false, kTeal); }},
        {"leftgrey", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, true, kDim); }},
        {"rightgrey", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, false, kDim); }},
        {"pinkleftoff",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, true, kMagenta); }},
        {"pinklefton", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, true, true, kMagenta); }},
        {"pinkrightoff",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, false, false, kMagenta); }},
        {"pinkrighton",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { arrowButton(c, true, false, kMagenta); }},
        {"randoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { dice(c, false); }},
        {"randon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { dice(c, true); }},
        {"lockoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { lock(c, false); }},
        {"lockon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { lock(c, true); }},
        {"wrenchoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { wrench(c, false); }},
        {"wrenchon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { wrench(c, true); }},
        {"closeoff", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { closeCross(c, false); }},
        {"closeon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { closeCross(c, true); }},
        {"combo",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, kTeal, 2);
             // The arrow's box extends past the picture (top −1, height +6), so its centre sits 2
             // px below the middle and 9 px from the right edge.
             arrow(c.p, QRectF(c.r.width() - 16, -1, 14, c.r.height() + 6), false, kTeal);
         }},
        {"bigcombo",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, withAlpha(kTeal, 200), 3);
             c.p.setPen(Qt::NoPen);
             c.p.setBrush(kTeal);
             // A small downward triangle, 6 px wide and 3.5 px tall, centred horizontally 5 px
             // above the bottom.
             const QPointF m(c.r.center().x(), c.r.height() - 5);
             c.p.drawPolygon(QPolygonF() << m + QPointF(-3, -2) << m + QPointF(3, -2) << m + QPointF(0, 1.5));
         }},
        {"shapelabel", [](Canvas& c, const SkinEntry& e, int frame, const SkinFonts&) { shape(c, e.frames[frame]); }},
        {"textlabel",
         [](Canvas& c, const SkinEntry& e, int frame, const SkinFonts& f) {
             letter(c.p, c.r, e.frames[frame], f.sans, 11, kTeal);
         }},
        {"dot",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             c.p.setPen(Qt::NoPen);
             c.p.setBrush(kTeal);
             c.p.drawEllipse(c.r.adjusted(0.5, 0.5, -0.5, -0.5));
         }},
        {"rule",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             // A horizontal gradient, transparent at both ends and teal at alpha 180 in the
             // middle.
             QLinearGradient g(c.r.topLeft(), c.r.topRight());
             g.setColorAt(0, withAlpha(kTeal, 0));
             g.setColorAt(0.5, withAlpha(kTeal, 180));
             g.setColorAt(1, withAlpha(kTeal, 0));
             c.p.fillRect(c.r, g);
         }},
        {"plate",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, QColor(0x2c, 0x32, 0x38), 4, kPanel, kPanelDark);
         }},
        {"handle",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, QColor(0, 0, 0, 200), 1, kLabel, QColor(0x8a, 0x90, 0x96));
             c.p.setPen(QPen(kTeal, 1));
             // The teal line runs along the longer axis; a square handle gets a horizontal line.
             if (c.r.width() >= c.r.height())
                 c.p.drawLine(QPointF(1.5, c.r.height() / 2), QPointF(c.r.width() - 1.5, c.r.height() / 2));
             else
                 c.p.drawLine(QPointF(c.r.width() / 2, 1.5), QPointF(c.r.width() / 2, c.r.height() - 1.5));
         }},
        {"knobback",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             // A fixed 40-px ring, centred horizontally 3 px from the top, whatever the picture's
             // height. A picture narrower than 40 px clips it.
             const qreal side = 40;
             const QRectF ring((c.r.width() - side) / 2, 3, side, side);
             arc(c.p, ring, kStartAngle, -kSweep, QPen(QColor(0x2a, 0x30, 0x35), 1.2));
         }},
        {"knob", [](Canvas& c, const SkinEntry& e, int frame, const SkinFonts&) { knob(c, frame, e.frames.size()); }},
        {"vlabel",
         [](Canvas& c, const SkinEntry& e, int, const SkinFonts& f) {
             // Moves the origin to the top-right corner and rotates 90 degrees clockwise, so the
             // text reads top to bottom. The box swaps width and height to match the rotated axes.
             c.p.translate(c.r.width(), 0);
             c.p.rotate(90);
             letter(c.p, QRectF(0, 0, c.r.height(), c.r.width()), e.text, f.sans, 10, kLabel);
         }},
        {"hlabel",
         [](Canvas& c, const SkinEntry& e, int, const SkinFonts& f) { letter(c.p, c.r, e.text, f.sans, 10, kLabel); }},
        {"dropdown",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             panel(c.p, c.r, kTeal, 3);
             arrow(c.p, QRectF(c.r.width() - 14, 0, 12, c.r.height() + 4), false, kTeal);
         }},
        {"filebutton", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { onOffFrame(c, false, kTeal, 3); }},
        {"filebuttonon", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { onOffFrame(c, true, kTeal, 3); }},
        {"dialback", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { dialBack(c); }},
        {"corona",
         [](Canvas& c, const SkinEntry& e, int frame, const SkinFonts&) { corona(c, frame, e.frames.size()); }},
        {"tip", [](Canvas& c, const SkinEntry&, int frame, const SkinFonts& f) { tip(c, frame, f); }},
        {"panel", [](Canvas& c, const SkinEntry&, int, const SkinFonts&) { panel(c.p, c.r, kTeal, 4); }},
        {"prerendered", [](Canvas& c, const SkinEntry& e, int, const SkinFonts&) { prerenderedText(c, e); }},
        {"dialog",
         [](Canvas& c, const SkinEntry&, int, const SkinFonts&) {
             // The glow's strokes sit 2.5 px in from the picture's edge, partly outside the
             // 4-px-inset panel, so the glow rings the panel's border.
             panel(c.p, c.r.adjusted(4, 4, -4, -4), kTeal, 8);
             glow(c.p, c.r.adjusted(1, 1, -1, -1), kTeal, 10);
         }},
    };
    return table;
}

}  // namespace

// True exactly when the painter table has this kind as a key.
bool isSkinKind(const QString& kind) { return painters().count(kind) != 0; }

QImage paintSkinPicture(const SkinEntry& entry, int frame, const SkinFonts& fonts) {
    const auto found = painters().find(entry.kind);
    // Also returns a null image for a frame outside 0..frames.size()−1, so painters can index
    // e.frames[frame] without checking.
    if (found == painters().end() || frame < 0 || frame >= entry.frames.size()) return {};
    Canvas canvas(entry);
    found->second(canvas, entry, frame, fonts);
    // Painting must end before the image is converted or returned. The conversion
    // un-premultiplies, so a half-transparent teal pixel is stored as teal with alpha 128.
    canvas.p.end();
    return canvas.image.convertToFormat(QImage::Format_ARGB32);
}
