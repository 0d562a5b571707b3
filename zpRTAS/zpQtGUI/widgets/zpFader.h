#pragma once
// The editable meter: mouse drags and wheel turns become value requests.
// The fader never sets its own value on a user action; it emits the value it
// wants (valueChanged, changeMorphLength, between beginValueChange and
// endValueChange) and the binding calls setValue back, synchronously. Some
// steps read the value again right after emitting and rely on that.
//
// Modifiers: Alt+click resets to the default, Ctrl drags at a quarter of the
// pointer's speed, Shift makes wheel steps ten times finer; with the morph
// range shown, Shift edits the morph length and a plain drag keeps the morph
// end in place.

#include "zpRTAS/zpQtGUI/widgets/zpMeter.h"

class QMouseEvent;
class QWheelEvent;
class QHideEvent;

class zpFader : public zpMeter {
    Q_OBJECT
public:
    explicit zpFader(QWidget* parent = nullptr, const char* name = nullptr);
    ~zpFader() override;

    bool paint(QPaintEvent* event) override;

    // Repeated ineffective wheel events multiply the step; the count stops
    // growing at this bound (even the finest step times the bound spans the
    // whole range, so the bound never shortens a step that could matter).
    static constexpr int kWheelRepeatLimit = 3072;

    int wheelRepeatCounter() const { return wheelRepeat_; }
    int editMode() const { return editMode_; }

signals:
    void displayValueRequested();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // Hidden in the middle of a drag (the editor closed): the release will
    // never come, so the edit is closed here.
    void closeOpenEdit() override;

    // Emits by edit mode: the value, the value with the morph end kept, or
    // the morph length.
    void requestValue(double x);

private:
    void chooseEditMode(Qt::KeyboardModifiers modifiers);
    // The value the gestures edit: the morph end while editing the length.
    double currentValue() const { return editMode_ == 3 ? value_ + morphLength_ : value_; }
    void dragTo(const QPoint& point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

    int wheelRepeat_ = 0;
    bool dragging_ = false;
    double anchor_ = 0;
    bool anchorSet_ = false;
    int editMode_ = 1;
};
