/*
 * Declares the skinned push button's properties and slots. Eleven string properties hold the skin
 * looks: layers 1 to 8, where layer 1 is the off look, plus the on, disabled and hover looks. Each
 * setter reparses one look through readLook and repaints. value() is derived from the checked
 * state, while the last received value and its offset are kept apart in lastValue_ and
 * valueOffset_. Press handling follows paramChangeMode, the wheel is off until useWheel is set,
 * and context-menu, hover and drag events leave as signals.
 */
#pragma once
// The bindable push button: a Qt push button whose whole look comes from
// skin layers (ChildPainterButton). It is bound to a 0/1 or three-state
// parameter, or to an action through Qt's clicked(), pressed() and
// released(). A click toggles a checkable button as usual and reports the new
// state with valueChanged; the binding's setValue confirms or corrects the
// state without signals. The wheel and the Hold mode only emit requests.

#include <QPoint>
#include <QPushButton>
#include <QString>

#include "zpRTAS/zpQtGUI/widgets/ChildPainterButton.h"

// QPushButton supplies the click and checked logic; ChildPainterButton supplies the layers that
// paint() and paintContent forward to.
class zpPushButton : public QPushButton, public ChildPainterButton {
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(ParamChangeModes paramChangeMode READ paramChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ useWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ animationSpeed WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ drawHoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ triStateLayer WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledData WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)
public:
    // None: a plain button reporting its toggles. OneShot: also 1.0 on every release. Hold: 1.0 on
    // press and 0.0 on release, with the base press, move and release handling skipped.
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

    explicit zpPushButton(QWidget* parent = nullptr);
    ~zpPushButton() override;

    ParamChangeModes paramChangeMode() const { return paramChangeMode_; }
    // Read from the checked state only, so a three-state button at its middle step reports 0.0;
    // lastValue() holds what the binding sent.
    double value() const { return isChecked() ? 1.0 : 0.0; }
    int automation() const { return automationState(); }
    bool useWheel() const { return useWheel_; }
    QString render2Data() const { return layer(2).toString(); }
    QString render3Data() const { return layer(3).toString(); }
    QString render4Data() const { return layer(4).toString(); }
    QString render5Data() const { return layer(5).toString(); }
    QString render6Data() const { return layer(6).toString(); }
    QString render7Data() const { return layer(7).toString(); }
    QString render8Data() const { return layer(8).toString(); }
    // The off look is stored as layer 1.
    QString renderOffData() const { return layer(1).toString(); }
    QString renderOnData() const { return onLook_.toString(); }
    QString renderDisabledData() const { return disabledLook_.toString(); }
    QString renderHoverData() const { return hoverLook_.toString(); }
    void setAnimationSpeed(int ms);
    void setDrawHoverBeforeDown(bool on);
    void setTriStateLayer(int layerNumber);

    bool isDownOrChecked() override { return isDown() || isChecked(); }
    void requestRepaint() override { ChildPainter::requestRepaint(); }
    bool paint(QPaintEvent* event) override;
    void paintContent(QPainter* p) override { ChildPainterButton::paintContent(p); }

    // The value last passed to setValue, before any offset.
    double lastValue() const { return lastValue_; }
    // Clamped to -1..1 when set.
    double valueOffset() const { return valueOffset_; }
    // Wheel travel in parameter units; reset on each press and each time it passes the threshold.
    float wheelSum() const { return wheelSum_; }

signals:
    // 0 or 1 for a two-state button, 0, 0.5 or 1.0 for a three-state one.
    void valueChanged(double value);
    // The position is in global coordinates.
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    // The button accepts the event after the signal returns.
    void dragAndDropEvent(QEvent* e);

public slots:
    void setRenderOffDataString(QString s) { readLook(1, s); }
    void setRenderOnDataString(QString s) { readLook(kOnLook, s); }
    void setRenderDisabledDataString(QString s) { readLook(kDisabledLook, s); }
    void setRenderHoverDataString(QString s) { readLook(kHoverLook, s); }
    void setRender2DataString(QString s) { readLook(2, s); }
    void setRender3DataString(QString s) { readLook(3, s); }
    void setRender4DataString(QString s) { readLook(4, s); }
    void setRender5DataString(QString s) { readLook(5, s); }
    void setRender6DataString(QString s) { readLook(6, s); }
    void setRender7DataString(QString s) { readLook(7, s); }
    void setRender8DataString(QString s) { readLook(8, s); }
    // Both store into ChildPainterButton and repaint.
    void setAutomationLayer(int layerNumber);
    void setAutomation(int state);
    void setParamChangeMode(ParamChangeModes pcm) { paramChangeMode_ = pcm; }
    // Off by default: wheel events are only passed on to the parent.
    void setUseWheel(bool on) { useWheel_ = on; }
    void animationTimerExpired();
    // Never emits valueChanged; the state is changed with signals blocked.
    virtual void setValue(double value);
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);
    // Connected to toggled() in the constructor, and also called by the wheel with the state it
    // asks for.
    void buttonToggled(bool on);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Parses a skin string into the look of that number and repaints.
    void readLook(int number, const QString& s);
    // Sets the checked state and the three-state step for the value y
    // without letting a signal out.
    void showValue(double y);
    // Draws a look's text (or its prerendered picture); true when it drew.
    bool drawLookText(QPainter& painter, RenderData& look);

    int pressY_ = 0;
    ParamChangeModes paramChangeMode_ = None;
    double valueOffset_ = 0.0;
    // Starts at 0, so an offset set before any value is applied to 0.
    double lastValue_ = 0.0;
    // Only setValue looks at it; setValueOffset applies the offset regardless.
    bool enableOffsetCorona_ = false;
    // Set on press and cleared on release; tells a double-click whether a press is still open.
    bool mouseDown_ = false;
    bool useWheel_ = false;
    float wheelSum_ = 0.0f;
};
