#pragma once
// Helpers of the fader, meter and knob tests: the application on the
// offscreen platform, a binding that records what a value widget emits and
// calls its setters back synchronously (as the dispatcher does), mouse and
// wheel events with explicit buttons and modifiers, and measurements of a
// widget's look.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "../SkinTestSupport.h"
#include "zpRTAS/zpQtGUI/ChildPainter.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace valuewidgettest {

// Records the signals of a fader or knob as text ("begin", "value 0.3",
// "morph 0.2", "end", ...). While `bound`, valueChanged and
// changeMorphLength are written back into the widget at once.
template <typename Widget>
class Binding {
public:
    explicit Binding(Widget& widget) : widget_(widget) {
        QObject::connect(&widget, &Widget::valueChanged, [this](double v) {
            log << QStringLiteral("value %1").arg(v, 0, 'g', 6);
            values.push_back(v);
            if (bound) widget_.setValue(v);
        });
        QObject::connect(&widget, &Widget::changeMorphLength, [this](double v) {
            log << QStringLiteral("morph %1").arg(v, 0, 'g', 6);
            morphs.push_back(v);
            if (bound) widget_.setMorphLength(v);
        });
        QObject::connect(&widget, &Widget::beginValueChange, [this] { log << QStringLiteral("begin"); });
        QObject::connect(&widget, &Widget::endValueChange, [this] { log << QStringLiteral("end"); });
        QObject::connect(&widget, &Widget::unassignMorph, [this] { log << QStringLiteral("unassign"); });
        QObject::connect(&widget, &Widget::displayValueRequested, [this] { log << QStringLiteral("display"); });
    }
    // The log as one line, "begin, value 0.3, end".
    std::string text() const { return log.join(QStringLiteral(", ")).toStdString(); }
    void clear() {
        log.clear();
        values.clear();
        morphs.clear();
    }

    bool bound = true;
    QStringList log;
    std::vector<double> values;
    std::vector<double> morphs;

private:
    Widget& widget_;
};

inline void ensureApplication() { skintest::ensureApplication(); }

// A fixture's first member: the application exists before any widget member,
// and the application's look at the physical keys (which would add the Alt
// of an earlier test event) sees no key held while the fixture lives.
class ApplicationFirst {
public:
    ApplicationFirst() {
        ensureApplication();
        previous_ = zpApplication::setKeyboardModifiersQuery([] { return Qt::KeyboardModifiers(); });
    }
    ~ApplicationFirst() { zpApplication::setKeyboardModifiersQuery(previous_); }
    ApplicationFirst(const ApplicationFirst&) = delete;
    ApplicationFirst& operator=(const ApplicationFirst&) = delete;

private:
    zpApplication::KeyboardModifiersQuery previous_ = nullptr;
};

inline void press(QWidget& w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(&w, button, mods, pos);
}

inline void release(QWidget& w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(&w, button, mods, pos);
}

// A move with the given buttons held (QTest's move carries neither buttons
// nor modifiers).
inline void move(QWidget& w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
                 Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(w.mapToGlobal(pos)), Qt::NoButton, buttons, mods);
    QApplication::sendEvent(&w, &event);
}

// One wheel event of `delta` eighths of a degree (120 a notch).
inline void wheel(QWidget& w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false) {
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    const QPointF pos(w.width() / 2.0, w.height() / 2.0);
    QWheelEvent event(pos, QPointF(w.mapToGlobal(pos.toPoint())), QPoint(), angle, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// The widget's look as it goes to the screen: its cache, rebuilt.
template <typename Widget>
QImage look(Widget& w) {
    w.requestRepaint();
    w.updateCache();
    return w.cache();
}

// The rectangle of pixels whose alpha is not 0 (null when there are none).
inline QRect visibleRect(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
    return box;
}

// Solid frames whose red component codes their index (index x 8).
inline void addCodedFrames(skintest::ResourceSet& resources, const QString& folder, int count, int w, int h,
                           int digits = 2) {
    for (int i = 0; i < count; ++i)
        resources.add(QStringLiteral("png/%1/f%2.png").arg(folder).arg(i, digits, 10, QLatin1Char('0')),
                      skintest::png(skintest::solid(w, h, qRgb(i * 8, 100, 50))));
}

inline QString codedFramesName(const QString& folder) { return QStringLiteral("png/%1/f00.png").arg(folder); }

} // namespace valuewidgettest
