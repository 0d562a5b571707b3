#pragma once
// The application object in which the whole GUI lives. The product's init
// object makes one before any widget and deletes it with itself. The platform
// integration is whatever Qt picks for the process; nothing here asks for a
// particular one.
//
// Its notify adapts event delivery to life inside a host process: a press
// activates the plug-in window, Ctrl+click becomes a request for host
// automation, the Alt modifier that hosts swallow is restored, keys the
// plug-in has no use for stay with the host, tool tips are dropped while
// switched off, drops from outside copy, and deferred repaints are flushed
// after every outermost event.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>
#include <QString>

#include <cstdint>

class QWidget;

// Asked first about Ctrl+left presses; bit value 2 of the answer means the
// press was consumed (it is then accepted and not delivered).
class zpMousePressHook {
public:
    virtual int32_t mousePressed(QObject* receiver, QEvent* event) = 0;

protected:
    ~zpMousePressHook() = default;
};

class zpApplication : public QApplication {
    Q_OBJECT
public:
    // The host's answer whether a mouse-button message for one of our widgets
    // is to be forwarded to the widget's top-level window: called with the
    // code 'ICKD' and zero for every further argument; non-zero forwards.
    using HostMouseQuery = intptr_t (*)(int32_t code, intptr_t index, intptr_t value, void* pointer,
                                        float option);
    // The physical state of the modifier keys.
    using KeyboardModifiersQuery = Qt::KeyboardModifiers (*)();
    // Milliseconds since midnight, or a negative value when the time is
    // unknown; read for the repeat rule of the Up and Down keys.
    using TimeOfDayClock = int64_t (*)();

    zpApplication(int& argc, char** argv);
    ~zpApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The value the GUI interface's setApplicationValue passes on.
    void setApplicationValue(int32_t value) { applicationValue_ = value; }
    int32_t applicationValue() const { return applicationValue_; }

    // Not owned; null means no hook.
    void setMousePressHook(zpMousePressHook* hook) { mousePressHook_ = hook; }
    zpMousePressHook* mousePressHook() const { return mousePressHook_; }

    // Mouse events (press, release, double-click, move) being delivered now.
    int32_t mouseEventDepth() const { return mouseEventDepth_; }

    // Process-wide; null until someone sets it (no forwarding then).
    static void setHostMouseQuery(HostMouseQuery query);
    static HostMouseQuery hostMouseQuery();

    // Tool tips are shown while this is true (the default).
    static void setShowTooltips(bool show);
    static bool showTooltips();

    // Replace where the key state and the time of day come from; null
    // restores the defaults (Qt's keyboard query, the local clock). Each
    // answers the previous one.
    static KeyboardModifiersQuery setKeyboardModifiersQuery(KeyboardModifiersQuery query);
    static TimeOfDayClock setTimeOfDayClock(TimeOfDayClock clock);

signals:
    void deviceAttached(QString path);
    void deviceRemoved(QString path);
    void someValueChanged(QObject* changer);
    void requestAutomationAt(QWidget* widget, QPoint pos);

public slots:
    // Emits someValueChanged with the sender of the invoking signal.
    void someValueChanged(double val);

private:
    bool handleControlClick(QObject* receiver, QEvent* event);
    bool deliver(QObject* receiver, QEvent* event);

    zpMousePressHook* mousePressHook_ = nullptr;
    int32_t notifyNesting_ = 0;
    int32_t mouseEventDepth_ = 0;
    bool pressPending_ = false;
    QObject* pressedReceiver_ = nullptr;
    int32_t applicationValue_ = 0;
};

// Keeps the plug-in's modal dialogs modal against the host's windows: while
// one is up, mouse-button and wheel events of windows that are not ours are
// swallowed and the dialog is brought forward.
class zpAppNativeEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

// The physical Shift, Control and Alt state as Qt modifiers.
Qt::KeyboardModifiers currentKeyboardModifiers();

// Called once by the init object right after it made the application object:
// installs the process-wide native event filter.
void setupApplicationEnvironment();
