#pragma once
// One skin layer of a toolkit widget, configured by its property string
// (render language below), and the drawing of that layer: animation frames
// from the resource bundle, nine-patch fitting by the bump margins, tint,
// alignment, shadow, draw intensity and draw mode, and layer texts.

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include "zpRTAS/zpQtGUI/StringifyData.h"
#include "zpRTAS/zpQtGUI/zpPixmap.h"

class QFont;
class QPainter;
class QRect;
class QWidget;

// What a layer needs of the painter that owns it (the child painter of a
// skinned widget): the widget it paints (size, font, object name) and a way
// to ask for a repaint.
class RenderDataOwner {
public:
    virtual ~RenderDataOwner() = default;
    virtual QWidget* ownerWidget() const = 0;
    virtual void requestRepaint() = 0;
};

class RenderData : public StringifyData {
public:
    enum RenderMode { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };
    enum Alignment {
        TopLeft = 0,
        TopCenter,
        TopRight,
        CenterLeft,
        Center,
        CenterRight,
        BottomLeft,
        BottomCenter,
        BottomRight
    };

    // layerIndex: the 0-based position among the owner's layers (0..7 for a
    // widget's eight layers, 8..10 for the extra layers of push buttons).
    explicit RenderData(RenderDataOwner* owner = nullptr, int layerIndex = 0);
    ~RenderData() override;
    RenderData(const RenderData&) = delete;
    RenderData& operator=(const RenderData&) = delete;

    void setOwner(RenderDataOwner* owner, int layerIndex);
    RenderDataOwner* owner() const { return owner_; }
    QWidget* ownerWidget() const;
    int layerIndex() const { return layerIndex_; }

    // Property strings.
    QString className() const override;
    QString toString() const override;
    int fromString(const QString& text, bool requireHeader) override;
    bool readProperty(const QString& key, const QString& type, QTextStream& stream) override;
    bool readInfo(const QString& key, const QString& type, QTextStream& stream) override;
    bool runCommand(const QString& command) override;

    static Qt::Alignment alignmentToQtFlags(int alignment);

    // Fields of the render language.
    bool fakePixmap() const { return fakePixmap_; }
    void setFakePixmap(bool on) { fakePixmap_ = on; }
    bool transparentFakePixmap() const { return transparentFakePixmap_; }
    void setTransparentFakePixmap(bool on);
    const QString& pixmapAnimation() const { return pixmapAnimation_; }
    QPoint pixmapOffset() const { return pixmapOffset_; }
    void setPixmapOffset(QPoint offset) { pixmapOffset_ = offset; }
    int drawIntensity() const { return drawIntensity_; }
    void setDrawIntensity(int intensity) { drawIntensity_ = intensity; }
    RenderMode drawMode() const { return drawMode_; }
    void setDrawMode(RenderMode mode) { drawMode_ = mode; }
    int pixmapAlignment() const { return pixmapAlignment_; }
    void setPixmapAlignment(int alignment) { pixmapAlignment_ = alignment; }
    QPoint shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(QPoint offset) { shadowOffset_ = offset; }
    int shadowBlur() const { return shadowBlur_; }
    void setShadowBlur(int radius) { shadowBlur_ = radius; }
    int shadowIntensity() const { return shadowIntensity_; }
    void setShadowIntensity(int intensity) { shadowIntensity_ = intensity; }
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& colour) { shadowColor_ = colour; }
    int bumpLeft() const { return bumpLeft_; }
    int bumpTop() const { return bumpTop_; }
    int bumpRight() const { return bumpRight_; }
    int bumpBottom() const { return bumpBottom_; }
    void setBumps(int left, int top, int right, int bottom);
    QSize bumpShrink() const { return bumpShrink_; }
    void setBumpShrink(QSize shrink) { bumpShrink_ = shrink; }
    int bumpClipMode() const { return bumpClipMode_; }
    void setBumpClipMode(int mode) { bumpClipMode_ = mode; }
    const QString& text() const { return text_; }
    void setText(const QString& text) { text_ = text; }
    QPoint textOffset() const { return textOffset_; }
    void setTextOffset(QPoint offset) { textOffset_ = offset; }
    int textAlignment() const { return textAlignment_; }
    void setTextAlignment(int alignment) { textAlignment_ = alignment; }
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& colour) { textColor_ = colour; }
    QColor colorTL() const { return colorTL_; }
    void setColorTL(const QColor& colour) { colorTL_ = colour; }
    QColor colorBR() const { return colorBR_; }
    void setColorBR(const QColor& colour) { colorBR_ = colour; }
    int colorIntensity() const { return colorIntensity_; }
    void setColorIntensity(int intensity) { colorIntensity_ = intensity; }
    int gradientAngle() const { return gradientAngle_; }
    void setGradientAngle(int degrees) { gradientAngle_ = degrees; }
    bool prerender() const { return prerender_; }
    void setPrerender(bool on);
    const QString& formFolder() const { return formFolder_; }

    // Frames and prerendered picture.
    const QVector<zpPixmap>& frames() const { return frames_; }
    int frameCount() const { return frames_.size(); }
    // Puts image in front of the frames (pages show pictures made at run
    // time this way); the owner repaints when asked.
    void prependFrame(const zpPixmap& image) { frames_.prepend(image); }
    const zpPixmap& prerenderedImage() const { return prerenderedImage_; }
    // True when a text painter shows the prerendered picture in place of the
    // layer text: prerender is set and the picture was found. A missing
    // picture leaves the layer drawing its text.
    bool showsPrerenderedImage() const { return prerender_ && !prerenderedImage_.isNull(); }

    // Sets the animation: one picture, or numbered frames when the name holds
    // "00" (at most 1000); frames come through the image cache.
    void setPixmapAnimation(const QString& name);
    // Frame n (clamped to the last), the plain fake image, or a null image.
    zpPixmap framePixmap(int n);
    // The stretchable middle of a source image; an invalid rectangle (with
    // negative left) when all bumps are unset.
    QRect stretchRect(const QSize& source) const;
    zpPixmap fitToSize(const QImage& source, int width, int height) const;
    static QPoint alignmentOffset(const QSize& image, const QSize& container, int alignment);
    // Fits the image to the owner widget, aligns and draws it at position.
    void drawPixmap(QPainter* painter, const QImage& image, const QPoint& position) const;
    // Draws a fitted image with shadow, draw mode and draw intensity.
    void drawLayerImage(QPainter* painter, const QImage& image, const QPoint& position) const;
    zpPixmap fitAndAlign(const QImage& source, const QSize& target, QPoint& position) const;
    zpPixmap fitToOwner(const QImage& source, const QString& text, QPoint& position) const;
    void drawTextOnImage(zpPixmap& image, const QString& text, QPoint& position) const;

    // Prerendered pictures.
    QString prerenderName() const;
    zpPixmap renderPrerenderImage();

private:
    QSize ownerSize() const;
    void loadPrerenderedImage();
    void requestOwnerRepaint();
#ifdef RUX_PRERENDER_COMMAND
    void writePrerenderImage();
#endif

    RenderDataOwner* owner_ = nullptr;
    int layerIndex_ = 0;

    bool fakePixmap_ = false;
    bool transparentFakePixmap_ = false;
    QString pixmapAnimation_;
    QPoint pixmapOffset_{0, 0};
    int drawIntensity_ = 256;
    RenderMode drawMode_ = Normal;
    int pixmapAlignment_ = TopLeft;
    QPoint shadowOffset_{0, 0};
    int shadowBlur_ = 0;
    int shadowIntensity_ = 0;
    QColor shadowColor_{0, 0, 0};
    int bumpLeft_ = -1;
    int bumpTop_ = -1;
    int bumpRight_ = -1;
    int bumpBottom_ = -1;
    QSize bumpShrink_{0, 0};
    int bumpClipMode_ = 0;
    QString text_;
    QPoint textOffset_{0, 0};
    int textAlignment_ = TopLeft;
    QColor textColor_{255, 255, 255};
    QColor colorTL_{0, 0, 0};
    QColor colorBR_{255, 255, 255};
    int colorIntensity_ = 0;
    int gradientAngle_ = 0;
    bool prerender_ = false;

    QVector<zpPixmap> frames_;
    zpPixmap fakeImage_;
    zpPixmap prerenderedImage_;
    QString formFolder_;
};
