// The edit a press opens on a knob or fader ends exactly once, whatever
// takes the press's release: the MIDI-learn menu (the context menu event
// comes right after the press, and the menu's grab keeps the release), a
// hide, a focus loss or the window stopping being the active one. The
// release or hide that follows sends nothing more.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QFocusEvent>

#include <functional>

#include "zpFaderTestSupport.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"

namespace {

using namespace valuewidgettest;

// What takes the release away from the widget.
struct ReleaseTaker {
    const char* name;
    std::function<void(QWidget&)> take;
};

const ReleaseTaker kOpenEditReleaseTakers[] = {
    {"context menu",
     [](QWidget& w) {
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.mapToGlobal(QPoint(5, 5)));
         QApplication::sendEvent(&w, &event);
     }},
    {"hide", [](QWidget& w) { w.hide(); }},
    {"focus out",
     [](QWidget& w) {
         QFocusEvent event(QEvent::FocusOut, Qt::PopupFocusReason);
         QApplication::sendEvent(&w, &event);
     }},
    {"window deactivated",
     [](QWidget&) {
         // Another window of the application becomes the active one.
         static QWidget* other = new QWidget;
         other->show();
         QApplication::setActiveWindow(other);
     }},
};

// Records begin/end of any zpFrame widget.
struct OpenEditLog {
    explicit OpenEditLog(zpFrame& w) {
        QObject::connect(&w, &zpFrame::beginValueChange, [this] { log << "begin"; });
        QObject::connect(&w, &zpFrame::endValueChange, [this] { log << "end"; });
    }
    std::string text() const { return log.join(", ").toStdString(); }
    QStringList log;
};

template <class Widget>
void checkEveryReleaseTakerEndsOnce(Widget& widget, Qt::MouseButton button) {
    OpenEditLog gestures(widget);
    widget.resize(60, 60);
    for (const ReleaseTaker& taker : kOpenEditReleaseTakers) {
        SCOPED_TRACE(taker.name);
        widget.show();
        QApplication::setActiveWindow(&widget);
        gestures.log.clear();
        press(widget, {30, 30}, Qt::NoModifier, button);
        move(widget, {30, 20}, Qt::NoModifier, button);
        taker.take(widget);
        EXPECT_EQ(gestures.text(), "begin, end");
        // Whatever comes later closes nothing a second time.
        release(widget, {30, 20}, Qt::NoModifier, button);
        widget.hide();
        EXPECT_EQ(gestures.text(), "begin, end");
    }
}

} // namespace

TEST(OpenEdit, KnobPressedWithEitherButton) {
    ApplicationFirst application;
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(button == Qt::LeftButton ? "left" : "right");
        zpPoti knob;
        knob.setKnobMode(zpPoti::UpDown);
        checkEveryReleaseTakerEndsOnce(knob, button);
    }
}

TEST(OpenEdit, FaderDraggedWithTheLeftButton) {
    ApplicationFirst application;
    zpFader fader;
    fader.setValue(0.25);
    checkEveryReleaseTakerEndsOnce(fader, Qt::LeftButton);
}

// A right press on a fader opens no edit: the menu, the release and the hide
// that follow send nothing.
TEST(OpenEdit, FaderRightPressOpensNone) {
    ApplicationFirst application;
    zpFader fader;
    OpenEditLog gestures(fader);
    fader.resize(60, 60);
    fader.show();
    press(fader, {30, 30}, Qt::NoModifier, Qt::RightButton);
    kOpenEditReleaseTakers[0].take(fader);
    release(fader, {30, 30}, Qt::NoModifier, Qt::RightButton);
    fader.hide();
    EXPECT_EQ(gestures.text(), "");
}
