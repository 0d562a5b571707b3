#pragma once
// Shows and edits the shape of one curve group of the rise synth: the curve
// runs from the group's start level at the left edge to its end level at the
// right edge (0 at the bottom, 1 at the top), bent by the widget's value.
// A vertical drag or the wheel bends it; a dot follows the rise position.
// The background is layer 2, the curve is presented through layer 8 and the
// dot is layer 1.

#include "zpRTAS/zpQtGUI/widgets/zpLine.h"

class QMouseEvent;
class QWheelEvent;

class CurveAdjust : public zpLineUser {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
public:
    // x of the dot while it is hidden; any x above it is drawn.
    static constexpr int kHiddenMarker = -10;

    explicit CurveAdjust(QWidget* parent = nullptr);
    ~CurveAdjust() override;

    double value() const { return value_; }
    double defaultValue() const { return defaultValue_; }
    float startLevel() const { return startLevel_; }
    float endLevel() const { return endLevel_; }
    int markerX() const { return markerX_; }
    int markerY() const { return markerY_; }
    bool isDragging() const { return dragging_; }

    // The curve's value at horizontal position x (0 left edge, 1 right edge).
    double curveAt(double x) const;

    // Written by the group's start/end notification; asks for a repaint.
    void setLevels(float start, float end);
    // Top-left of the dot's image; asks for a repaint.
    void setMarker(int x, int y);
    // Places the dot over the curve at rise position p (0..1) for the
    // widget's current size; a negative or undefined position hides it.
    void placeMarker(float p);

    void paintContent(QPainter* p) override;

signals:
    void mouseReleased();

public slots:
    void setValue(double value) override;
    virtual void setDefaultValue(double defaultValue);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeOpenEdit() override;

private:
    bool dragging_ = false;
    double defaultValue_ = 0.5;
    double pressY_ = 0;
    double pressValue_ = 0;
    float startLevel_ = 0.0f;
    float endLevel_ = 1.0f;
    double value_ = 0.5;
    int markerX_ = kHiddenMarker;
    int markerY_ = kHiddenMarker;
};
