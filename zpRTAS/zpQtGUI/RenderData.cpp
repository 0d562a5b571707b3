/*
 * Keeps one drawing layer's settings for an owner widget. toString writes them as key[type]=value;
 * entries after the base class's text, and readProperty parses a single key's value back. Modes
 * and alignments travel by name through the tables below, colours as hex numbers, and points and
 * sizes as two integers. Reading a whole text requests a repaint of the owner. Prerendered
 * pictures are looked up in the process-wide pixmap cache under a name built from the layer index
 * and the widget's object name. When the PRERENDER command is built in, they can also be rendered
 * from the widget and saved as PNG files under the form folder.
 */
#include "zpRTAS/zpQtGUI/RenderData.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <array>
#include <utility>

#include "zpRTAS/zpQtGUI/PixmapCache.h"

namespace {

// The names are indexed by RenderMode value: readProperty stores the matching index as the mode,
// so the order must stay aligned with those values.
constexpr std::array<const char*, 4> kRenderModeNames = {"Normal", "Hardlight", "Subtract", "AboveText"};
// The names are indexed by the alignment value that toString writes and readProperty stores.
constexpr std::array<const char*, 9> kAlignmentNames = {"TopLeft",     "TopCenter",  "TopRight",
                                                        "CenterLeft",  "Center",     "CenterRight",
                                                        "BottomLeft",  "BottomCenter", "BottomRight"};

// Built once on first use; readProperty's lambda falls back to TopLeft for names missing from it.
const QHash<QString, int>& alignmentsByName() {
    static const QHash<QString, int> table = [] {
        QHash<QString, int> names;
        for (size_t i = 0; i < kAlignmentNames.size(); ++i) names.insert(QLatin1String(kAlignmentNames[i]), int(i));
        return names;
    }();
    return table;
}

// Values out of range are written as "unknown", which reads back as TopLeft; renderModeName's
// "unknown" reads back as Normal.
QString alignmentName(int alignment) {
    if (alignment < 0 || alignment >= int(kAlignmentNames.size())) return QStringLiteral("unknown");
    return QLatin1String(kAlignmentNames[size_t(alignment)]);
}

QString renderModeName(int mode) {
    if (mode < 0 || mode >= int(kRenderModeNames.size())) return QStringLiteral("unknown");
    return QLatin1String(kRenderModeNames[size_t(mode)]);
}

// A missing or unreadable number gives 0.
int readInt(QTextStream& stream) {
    int value = 0;
    stream >> value;
    return value;
}

QPoint readPoint(QTextStream& stream) {
    const int x = readInt(stream);
    const int y = readInt(stream);
    return {x, y};
}

// Only the low 24 bits count, taken as 0xRRGGBB, and the colour is always opaque, so the ff alpha
// byte added by colourText is dropped on reading.
QColor readColour(QTextStream& stream) {
    const auto value = static_cast<unsigned>(readInt(stream));
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

// Forces the alpha byte to ff, so rgb(51, 102, 153) is written as 0xff336699.
QString colourText(const QColor& colour) {
    return QStringLiteral("0x") + QString::number(colour.rgb() | 0xff000000u, 16);
}

QString pointText(const QPoint& point) { return QString::number(point.x()) + QLatin1Char(' ') + QString::number(point.y()); }

} // namespace

RenderData::RenderData(RenderDataOwner* owner, int layerIndex) : owner_(owner), layerIndex_(layerIndex) {}

RenderData::~RenderData() = default;

void RenderData::setOwner(RenderDataOwner* owner, int layerIndex) {
    owner_ = owner;
    layerIndex_ = layerIndex;
}

QWidget* RenderData::ownerWidget() const { return owner_ ? owner_->ownerWidget() : nullptr; }

// Without an owner or widget the size is (-1, -1), which renderPrerenderImage rejects.
QSize RenderData::ownerSize() const {
    const QWidget* widget = ownerWidget();
    return widget ? widget->size() : QSize(-1, -1);
}

void RenderData::requestOwnerRepaint() {
    if (owner_) owner_->requestRepaint();
}

QString RenderData::className() const { return QStringLiteral("RenderData"); }

// Values outside the nine positions map to AlignJustify.
Qt::Alignment RenderData::alignmentToQtFlags(int alignment) {
    switch (alignment) {
    case TopLeft: return Qt::AlignLeft | Qt::AlignTop;
    case TopCenter: return Qt::AlignHCenter | Qt::AlignTop;
    case TopRight: return Qt::AlignRight | Qt::AlignTop;
    case CenterLeft: return Qt::AlignLeft | Qt::AlignVCenter;
    case Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case CenterRight: return Qt::AlignRight | Qt::AlignVCenter;
    case BottomLeft: return Qt::AlignLeft | Qt::AlignBottom;
    case BottomCenter: return Qt::AlignHCenter | Qt::AlignBottom;
    case BottomRight: return Qt::AlignRight | Qt::AlignBottom;
    default: return Qt::AlignJustify;
    }
}

// Booleans are written as 1 or 0 and modes and alignments by name, and this class's entries follow
// the base class's text.
QString RenderData::toString() const {
    QString out;
    auto entry = [&out](const char* key, const char* type, const QString& value) {
        out += QLatin1String(key) + QLatin1Char('[') + QLatin1String(type) + QStringLiteral("]=") + value +
               QLatin1Char(';');
    };
    const auto number = [](int v) { return QString::number(v); };
    entry("fakePixmap", "bool", number(fakePixmap_ ? 1 : 0));
    entry("transparentFakePixmap", "bool", number(transparentFakePixmap_ ? 1 : 0));
    entry("pixmapAnimation", "QString", escape(pixmapAnimation_));
    entry("pixmapOffset", "QPoint", pointText(pixmapOffset_));
    entry("drawIntensity", "int", number(drawIntensity_));
    entry("drawMode", "RenderMode", renderModeName(drawMode_));
    entry("pixmapAlignment", "Alignment", alignmentName(pixmapAlignment_));
    entry("shadowOffset", "QPoint", pointText(shadowOffset_));
    entry("shadowBlur", "int", number(shadowBlur_));
    entry("shadowIntensity", "int", number(shadowIntensity_));
    entry("shadowColor", "QColor", colourText(shadowColor_));
    entry("bumpLeft", "int", number(bumpLeft_));
    entry("bumpTop", "int", number(bumpTop_));
    entry("bumpRight", "int", number(bumpRight_));
    entry("bumpBottom", "int", number(bumpBottom_));
    entry("bumpShrink", "QSize", QString::number(bumpShrink_.width()) + QLatin1Char(' ') +
                                     QString::number(bumpShrink_.height()));
    entry("bumpClipMode", "int", number(bumpClipMode_));
    entry("text", "QString", escape(text_));
    entry("textOffset", "QPoint", pointText(textOffset_));
    entry("textAlignment", "Alignment", alignmentName(textAlignment_));
    entry("textColor", "QColor", colourText(textColor_));
    entry("colorTL", "QColor", colourText(colorTL_));
    entry("colorBR", "QColor", colourText(colorBR_));
    entry("colorIntensity", "int", number(colorIntensity_));
    entry("gradientAngle", "int", number(gradientAngle_));
    entry("prerender", "bool", number(prerender_ ? 1 : 0));
    return StringifyData::toString() + out;
}

// The repaint is requested whatever result the base returns.
int RenderData::fromString(const QString& text, bool requireHeader) {
    const int result = StringifyData::fromString(text, requireHeader);
    requestOwnerRepaint();
    return result;
}

// Returns false for unknown keys. Values are read from stream, and text values take the rest of it
// with readAll. Keys that go through setters get their side effects: a changed transparency drops
// the fake image, and switching prerender on passes the animation through again.
bool RenderData::readProperty(const QString& key, const QString&, QTextStream& stream) {
    auto alignmentByName = [](const QString& name) { return alignmentsByName().value(name, TopLeft); };
    if (key == QLatin1String("fakePixmap")) fakePixmap_ = readInt(stream) != 0;
    else if (key == QLatin1String("transparentFakePixmap")) setTransparentFakePixmap(readInt(stream) != 0);
    else if (key == QLatin1String("pixmapAnimation")) setPixmapAnimation(stream.readAll());
    else if (key == QLatin1String("pixmapOffset")) pixmapOffset_ = readPoint(stream);
    else if (key == QLatin1String("drawIntensity")) drawIntensity_ = readInt(stream);
    else if (key == QLatin1String("drawMode")) {
        // A name missing from the table leaves Normal.
        const QString name = stream.readAll();
        drawMode_ = Normal;
        for (size_t i = 0; i < kRenderModeNames.size(); ++i)
            if (name == QLatin1String(kRenderModeNames[i])) drawMode_ = RenderMode(i);
    } else if (key == QLatin1String("pixmapAlignment")) pixmapAlignment_ = alignmentByName(stream.readAll());
    else if (key == QLatin1String("shadowOffset")) shadowOffset_ = readPoint(stream);
    else if (key == QLatin1String("shadowBlur")) shadowBlur_ = readInt(stream);
    else if (key == QLatin1String("shadowIntensity")) shadowIntensity_ = readInt(stream);
    else if (key == QLatin1String("shadowColor")) shadowColor_ = readColour(stream);
    else if (key == QLatin1String("bumpLeft")) bumpLeft_ = readInt(stream);
    else if (key == QLatin1String("bumpTop")) bumpTop_ = readInt(stream);
    else if (key == QLatin1String("bumpRight")) bumpRight_ = readInt(stream);
    else if (key == QLatin1String("bumpBottom")) bumpBottom_ = readInt(stream);
    else if (key == QLatin1String("bumpShrink")) {
        // The size is read as two integers like a point, width first.
        const QPoint shrink = readPoint(stream);
        bumpShrink_ = QSize(shrink.x(), shrink.y());
    } else if (key == QLatin1String("bumpClipMode")) bumpClipMode_ = readInt(stream);
    else if (key == QLatin1String("text")) text_ = stream.readAll();
    else if (key == QLatin1String("textOffset")) textOffset_ = readPoint(stream);
    else if (key == QLatin1String("textAlignment")) textAlignment_ = alignmentByName(stream.readAll());
    else if (key == QLatin1String("textColor")) textColor_ = readColour(stream);
    else if (key == QLatin1String("colorTL")) colorTL_ = readColour(stream);
    else if (key == QLatin1String("colorBR")) colorBR_ = readColour(stream);
    else if (key == QLatin1String("colorIntensity")) colorIntensity_ = readInt(stream);
    else if (key == QLatin1String("gradientAngle")) gradientAngle_ = readInt(stream);
    else if (key == QLatin1String("prerender")) setPrerender(readInt(stream) != 0);
    else return false;
    return true;
}

// Handles only FormFolder. The trailing slash lets writePrerenderImage append "prerendered/"
// directly: "forms" becomes "forms/".
bool RenderData::readInfo(const QString& key, const QString&, QTextStream& stream) {
    if (key != QLatin1String("FormFolder")) return false;
    formFolder_ = stream.readLine();
    if (!formFolder_.endsWith(QLatin1Char('/'))) formFolder_ += QLatin1Char('/');
    return true;
}

// CLEARCACHE empties the cache shared by every layer, so the next loadPrerenderedImage for any
// name loads it again. True means the command was handled.
bool RenderData::runCommand(const QString& command) {
    if (command == QLatin1String("CLEARCACHE")) {
        pixmapCache().clear();
        return true;
    }
#ifdef RUX_PRERENDER_COMMAND
    if (command == QLatin1String("PRERENDER")) {
        writePrerenderImage();
        return true;
    }
#endif
    return false;
}

// The cached fake image is dropped only when the setting actually changes.
void RenderData::setTransparentFakePixmap(bool on) {
    if (on != transparentFakePixmap_) fakeImage_ = zpPixmap();
    transparentFakePixmap_ = on;
}

void RenderData::setBumps(int left, int top, int right, int bottom) {
    bumpLeft_ = left;
    bumpTop_ = top;
    bumpRight_ = right;
    bumpBottom_ = bottom;
}

// Switching on passes the current animation through setPixmapAnimation again so it is handled with
// prerender on; switching off changes only the flag.
void RenderData::setPrerender(bool on) {
    prerender_ = on;
    if (on) setPixmapAnimation(pixmapAnimation_);
}

QString RenderData::prerenderName() const {
    QString name = QStringLiteral("prerendered");
    if (layerIndex_ >= 1) name += QString::number(layerIndex_ + 1);
    const QWidget* widget = ownerWidget();
    name += QLatin1Char('_') + (widget ? widget->objectName() : QString()) + QStringLiteral(".png");
    return name;
}

// Each name is loaded from resources at most once until the cache is cleared; a hit copies the
// cached image.
void RenderData::loadPrerenderedImage() {
    const QString key = prerenderName();
    const auto found = pixmapCache().find(key);
    if (found != pixmapCache().end()) {
        prerenderedImage_ = found->second;
        return;
    }
    // A missing picture is cached as a null image so that it is not looked
    // for again.
    prerenderedImage_ = zpPixmap::fromResource(key);
    pixmapCacheInsert(key) = prerenderedImage_;
}

// Activates layouts from the outermost ancestor down to the widget and delivers posted events, so
// the widget has its laid-out size before that size is read.
zpPixmap RenderData::renderPrerenderImage() {
    if (QWidget* widget = ownerWidget()) {
        QVector<QWidget*> chain;
        for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) chain.prepend(w);
        for (QWidget* w : chain)
            if (w->layout()) w->layout()->activate();
        if (widget->layout()) widget->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, 0);
    }
    const QSize size = ownerSize();
    // A side under 1 or over maxSide, including the (-1, -1) of a layer without an owner, gives a
    // null image.
    if (size.width() < 1 || size.height() < 1 || size.width() > zpPixmap::maxSide || size.height() > zpPixmap::maxSide)
        return {};
    zpPixmap image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter painter(&image);
    const zpPixmap frame = framePixmap(0);
    // Frame 0 is drawn only when there is a frame or text; otherwise the picture stays
    // transparent.
    if (!frame.isNull() || !text_.isEmpty()) drawPixmap(&painter, frame, pixmapOffset_);
    // The painter is ended before the image is returned, so all of its drawing has reached the
    // image.
    painter.end();
    return image;
}

#ifdef RUX_PRERENDER_COMMAND
// Does nothing unless prerender is on. The picture is rendered now rather than taken from the
// cache. It is saved as non-premultiplied ARGB32 PNG under the form folder's prerendered folder,
// which is created when absent; an empty form folder means the current directory.
void RenderData::writePrerenderImage() {
    if (!prerender_) return;
    // The picture is named after the widget: a name that could leave the
    // prerendered folder is refused.
    const QWidget* widget = ownerWidget();
    const QString objectName = widget ? widget->objectName() : QString();
    if (objectName.contains(QLatin1Char('/')) || objectName.contains(QLatin1String(".."))) return;

    const zpPixmap image = renderPrerenderImage();
    const QString name = prerenderName();
    QDir formDir(formFolder_.isEmpty() ? QStringLiteral(".") : formFolder_);
    if (!formDir.exists(QStringLiteral("prerendered"))) formDir.mkdir(QStringLiteral("prerendered"));
    image.convertToFormat(QImage::Format_ARGB32).save(formFolder_ + QStringLiteral("prerendered/") + name, "PNG");
}
#endif
