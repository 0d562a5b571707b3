#pragma once
// Line widgets: a frame whose content is an anti-aliased thick polyline with
// styled ends and joints, an optional fill towards a row or column and a
// three-colour scheme. The line is rasterized into an image of the widget's
// size and presented through layer 1 like any other layer image (fitted,
// aligned, with the layer's text, shadow and intensity); layers 8 to 2 are
// drawn under it as usual. zpLineUser adds what an editable line needs.

#include <QColor>
#include <QPointF>

#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

class zpLine : public zpFrame {
    Q_OBJECT
    Q_PROPERTY(double x0 READ x0 WRITE setX0)
    Q_PROPERTY(double y0 READ y0 WRITE setY0)
    Q_PROPERTY(double x1 READ x1 WRITE setX1)
    Q_PROPERTY(double y1 READ y1 WRITE setY1)
    Q_PROPERTY(double x2 READ x2 WRITE setX2)
    Q_PROPERTY(double y2 READ y2 WRITE setY2)
    Q_PROPERTY(double x3 READ x3 WRITE setX3)
    Q_PROPERTY(double y3 READ y3 WRITE setY3)
    Q_PROPERTY(double thickness READ thickness WRITE setThickness)
    Q_PROPERTY(LineEndStyle startStyle READ startStyle WRITE setStartStyle)
    Q_PROPERTY(LineEndStyle endStyle READ endStyle WRITE setEndStyle)
    Q_PROPERTY(LineEndStyle connectStyle READ connectStyle WRITE setConnectStyle)
    Q_PROPERTY(PolyLineFillStyle fillStyle READ fillStyle WRITE setFillStyle)
    Q_PROPERTY(QColor leftColor READ leftColor WRITE setLeftColor)
    Q_PROPERTY(QColor midColor READ midColor WRITE setMidColor)
    Q_PROPERTY(QColor rightColor READ rightColor WRITE setRightColor)
public:
    // The rasterizer's styles under the names the forms use.
    enum LineEndStyle { Flat = ::Flat, Round = ::Round, Peak = ::Peak };
    Q_ENUM(LineEndStyle)
    enum PolyLineFillStyle {
        NoFill = ::NoFill,
        FillTowardsY0 = ::FillTowardsY0,
        FillTowardsX0 = ::FillTowardsX0,
        NoFillCircular = ::Circular,
        FillTowardsY0Circular = ::CircularFillTowardsY0,
        FillTowardsX0Circular = ::CircularFillTowardsX0,
    };
    Q_ENUM(PolyLineFillStyle)

    static constexpr int kMaxPoints = 17;

    explicit zpLine(QWidget* parent = nullptr);
    ~zpLine() override;

    double x0() const { return x0_; }
    double y0() const { return y0_; }
    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }
    double x3() const { return x3_; }
    double y3() const { return y3_; }
    double thickness() const { return thickness_; }
    LineEndStyle startStyle() const { return startStyle_; }
    LineEndStyle endStyle() const { return endStyle_; }
    LineEndStyle connectStyle() const { return connectStyle_; }
    PolyLineFillStyle fillStyle() const { return fillStyle_; }
    QColor leftColor() const { return leftColor_; }
    QColor midColor() const { return midColor_; }
    QColor rightColor() const { return rightColor_; }

    void setX0(double v) { store(x0_, v); }
    void setY0(double v) { store(y0_, v); }
    void setX1(double v) { store(x1_, v); }
    void setY1(double v) { store(y1_, v); }
    void setX2(double v) { store(x2_, v); }
    void setY2(double v) { store(y2_, v); }
    void setX3(double v) { store(x3_, v); }
    void setY3(double v) { store(y3_, v); }
    void setThickness(double v) { store(thickness_, v); }
    void setStartStyle(LineEndStyle s) { store(startStyle_, s); }
    void setEndStyle(LineEndStyle s) { store(endStyle_, s); }
    void setConnectStyle(LineEndStyle s) { store(connectStyle_, s); }
    void setFillStyle(PolyLineFillStyle s) { store(fillStyle_, s); }
    void setLeftColor(const QColor& c) { store(leftColor_, c); }
    void setMidColor(const QColor& c) { store(midColor_, c); }
    void setRightColor(const QColor& c) { store(rightColor_, c); }

    // The points drawn by paintContent: the first pointCount of the buffer.
    // With a count of 3 the three point properties are copied in at each
    // paint. The count is held to 0..kMaxPoints.
    QPointF* pointBuffer() { return points_; }
    int pointCount() const { return pointCount_; }
    void setPointCount(int count);

    // Rasterizes the polyline through count points into an image of the
    // widget's size and presents it through layer.
    virtual void drawLine(QPainter* p, RenderData* layer, const QPointF* points, int count);

    void paintContent(QPainter* p) override;

private:
    // Every property write asks for a repaint, changed or not.
    template <typename T>
    void store(T& field, const T& value) {
        field = value;
        requestRepaint();
    }

    double x0_ = 0, y0_ = 0;
    double x1_ = 0, y1_ = 0;
    double x2_ = 10, y2_ = 10;
    double x3_ = 30, y3_ = 20;
    QPointF points_[kMaxPoints];
    int pointCount_ = 3;
    QColor leftColor_{Qt::black}, midColor_{Qt::black}, rightColor_{Qt::black};
    double thickness_ = 1.0;
    LineEndStyle startStyle_ = Flat, endStyle_ = Flat;
    LineEndStyle connectStyle_ = Peak;
    PolyLineFillStyle fillStyle_ = NoFill;
};

// An editable line: the layers of its drag handle, automation display and
// selection, and the tint of the handle (intensity in 1/256 steps).
class zpLineUser : public zpLine {
    Q_OBJECT
    Q_PROPERTY(int handleLayer READ handleLayer WRITE setHandleLayer)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(int selectionLayer READ selectionLayer WRITE setSelectionLayer)
    Q_PROPERTY(QColor handleColor READ handleColor WRITE setHandleColor)
    Q_PROPERTY(int handleColorIntensity READ handleColorIntensity WRITE setHandleColorIntensity)
public:
    explicit zpLineUser(QWidget* parent = nullptr);
    ~zpLineUser() override;

    int handleLayer() const { return handleLayer_; }
    int automationLayer() const { return userAutomationLayer_; }
    int selectionLayer() const { return selectionLayer_; }
    QColor handleColor() const { return handleColor_; }
    int handleColorIntensity() const { return handleColorIntensity_; }

    void setHandleLayer(int layer);          // held to 1..8
    virtual void setAutomationLayer(int layer);
    void setSelectionLayer(int layer);
    void setHandleColor(const QColor& colour);
    void setHandleColorIntensity(int intensity);  // held to 0..256

private:
    int handleColorIntensity_ = 0;
    QColor handleColor_{Qt::black};
    int handleLayer_ = 1;
    int userAutomationLayer_ = 0;
    int selectionLayer_ = 0;
};
