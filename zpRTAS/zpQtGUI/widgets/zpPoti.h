#pragma once
// The toolkit's rotary control: a skinned knob whose picture is an animation
// strip, with optional arcs for the value range, the modulation offset and
// the morph range, a marker that may orbit the centre, and caution and
// automation layers. Drags (by angle or by vertical or horizontal travel) and
// wheel turns become value requests; the knob never sets its own value on a
// user action and expects the binding to call setValue back synchronously.
//
// Angles run clockwise from straight down, 0..2 pi inside and in whole
// degrees in the properties. "f" is the displayed value: 1 - value when
// inverted.

#include <QPoint>

#include "zpRTAS/zpQtGUI/zpFrame.h"

class QMouseEvent;
class QPainter;
class QWheelEvent;
class QHideEvent;

class zpPoti : public zpFrame {
    Q_OBJECT
public:
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    Q_ENUM(KnobMode)
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    Q_ENUM(ReleaseMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

private:
    Q_PROPERTY(KnobMode knobMode READ knobMode WRITE setKnobMode)
    Q_PROPERTY(int minAngle READ minAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ maxAngle WRITE setMaxAngle)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ resolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool continuousDial READ continuousDial WRITE setcontinuousDial)
    Q_PROPERTY(int continuousDialSteps READ continuousDialSteps WRITE setcontinuousDialSteps)
    Q_PROPERTY(ReleaseMode releaseMode READ releaseMode WRITE setReleaseMode)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ coronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(QPoint knobOffset READ knobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ knobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
    Q_PROPERTY(int cautionLayer READ cautionLayer WRITE setCautionLayerProperty)
    Q_PROPERTY(int caution READ caution WRITE setCautionProperty)

public:
    explicit zpPoti(QWidget* parent = nullptr, const char* name = nullptr);
    ~zpPoti() override;

    // Emits by edit mode: the value, the value with the morph end kept, or
    // the morph length.
    virtual void requestValue(double x);
    virtual void emitValueChangedBy(double by);

    void setPosition(int pos) override;
    void paintContent(QPainter* painter) override;
    bool paint(QPaintEvent* event) override;

    // Repeated ineffective wheel events multiply the step; the count stops
    // growing at this bound (even the finest step times the bound spans the
    // whole range, so the bound never shortens a step that could matter).
    static constexpr int kWheelRepeatLimit = 3072;

    // The knob angle (radians, clockwise from straight down) of a widget
    // point, and the angle of a value.
    double knobAngle(double x, double y) const;
    double valueAngle(double v) const;

    KnobMode knobMode() const { return knobMode_; }
    ReleaseMode releaseMode() const { return releaseMode_; }
    int minAngle() const { return minAngle_; }
    int maxAngle() const { return maxAngle_; }
    double value() const { return value_; }
    double zeroValue() const { return zeroValue_; }
    double defaultValue() const { return defaultValue_; }
    double resolution() const { return resolution_; }
    double minWidth() const { return minWidth_; }
    bool inverted() const { return inverted_; }
    bool continuousDial() const { return continuousDial_; }
    int continuousDialSteps() const { return continuousDialSteps_; }
    double morphLength() const { return morphLength_; }
    bool showMorph() const { return showMorph_; }
    QPoint morphOffset() const { return morphOffset_; }
    int morphEnableLayer() const { return morphEnableLayer_; }
    int morphDisableLayer() const { return morphDisableLayer_; }
    int coronaLayer() const { return coronaLayer_; }
    int coronaBackgroundLayer() const { return coronaBackgroundLayer_; }
    bool enableOffsetCorona() const { return enableOffsetCorona_; }
    OffsetCoronaType offsetCoronaType() const { return offsetCoronaType_; }
    QPoint knobOffset() const { return knobOffset_; }
    int knobRadius() const { return knobRadius_; }
    double valueOffset() const { return valueOffset_; }
    int cautionLayer() const { return cautionLayer_; }
    int caution() const { return caution_; }
    int wheelRepeatCounter() const { return wheelRepeat_; }
    int editMode() const { return editMode_; }

    void setCautionLayerProperty(int layer);
    void setCautionProperty(int caution);

signals:
    void changeMorphLength(double value);
    void unassignMorph();
    void displayValueRequested();
    void valueChangedBy(double, double by);

public slots:
    void setKnobMode(KnobMode mode) { knobMode_ = mode; }
    void setReleaseMode(ReleaseMode mode) { releaseMode_ = mode; }
    void setMinAngle(int angle);
    void setMaxAngle(int angle);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int r);
    void setInverted(bool inv);
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setcontinuousDial(bool continuousDial) { continuousDial_ = continuousDial; }
    void setcontinuousDialSteps(int continuousDialSteps) { continuousDialSteps_ = continuousDialSteps; }
    void setResolution(double value) { resolution_ = value; }
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void setMinWidth(double width);
    void setValueOffset(double off);
    void setZeroValue(double value);
    void setDefaultValue(double value);
    void setValue(double value) override;

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // Hidden in the middle of a drag (the editor closed): the release will
    // never come, so the edit is closed here.
    void closeOpenEdit() override;

private:
    void chooseEditMode(Qt::KeyboardModifiers modifiers);
    double currentValue() const { return editMode_ == 3 ? value_ + morphLength_ : value_; }
    double displayedValue() const { return inverted_ ? 1.0 - value_ : value_; }
    // Layer 1's frame count for the value <-> position mapping (1 for a fake
    // image).
    int positionFrames() const;
    // Draws the layer's image masked to the wedge between values lo and hi.
    void paintArc(QPainter* painter, RenderData& data, double lo, double hi, QPoint centreOffset);
    void paintOnOrbit(QPainter* painter, RenderData& data);
    static int normalisedAngle(int angle);

    double value_ = 0.5;
    KnobMode knobMode_ = Default;
    ReleaseMode releaseMode_ = doNothing;
    int minAngle_ = 30;
    int maxAngle_ = 330;
    int continuousDialSteps_ = -1;
    bool continuousDial_ = false;
    bool inverted_ = false;
    bool dragging_ = false;
    bool showMorph_ = false;
    int morphEnableLayer_ = 0;
    int morphDisableLayer_ = 0;
    double morphLength_ = 0;
    QPoint morphOffset_{0, 0};
    QPoint knobOffset_{0, 0};
    int knobRadius_ = 0;
    int wheelRepeat_ = 0;
    int referenceY_ = -1;
    int referenceX_ = -1;
    double referenceValue_ = 0;
    double valueOffset_ = 0;
    double zeroValue_ = 0;
    double defaultValue_ = 0.5;
    double resolution_ = double(0.005f);
    double minWidth_ = 0.02;
    int caution_ = 0;
    int cautionLayer_ = -1;
    int coronaLayer_ = -1;
    int coronaBackgroundLayer_ = -1;
    bool enableOffsetCorona_ = false;
    OffsetCoronaType offsetCoronaType_ = Relative;
    int editMode_ = 0;
};
