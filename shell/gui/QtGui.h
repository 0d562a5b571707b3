#pragma once
// The base that turns a Qt widget into an editor a host can show inside one of
// its own windows. The host adapter holds it as a ruxPlugin::IRTASGUIInterface
// and hands it a native window of the host (an X window id on X11) to live
// in; it asks for its size in physical pixels and pumps it from its timer.
//
// On X11 the editor's native window becomes a child of the host's window
// (with the embedded flag that makes Qt speak XEmbed focus and activation),
// placed at the given position with its physical size. Platforms without
// native windows (offscreen) have nothing to re-parent: the widget is only
// shown and hidden.
//
// GUI thread only: the thread that owns the application object and the
// host's window.

#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "framework/ruxPluginInterfaces.h"

class QWindow;
class zpMousePressHook;

// The interface part of the editor, with what the host told it.
class zpRTASGUI : public ruxPlugin::IRTASGUIInterface {
public:
    int32_t x = 0;         // position passed to the last attach
    int32_t y = 0;
    int32_t hostType = 0;  // passed to setHostTypeFlag; not read by the editor
};

Q_DECLARE_INTERFACE(zpRTASGUI, "zpRTASGUI")

namespace rux {

class QtGui : public QWidget, public zpRTASGUI {
    Q_OBJECT
    Q_INTERFACES(zpRTASGUI)
public:
    // A frameless widget without parent, click focus, hidden.
    QtGui();
    // Hides open menus and the editor's windows, and gives the host's window
    // back.
    ~QtGui() override;

    // ruxPlugin::IRTASGUIInterface
    void release() override;
    // The logical size times the integer device pixel ratio.
    void getSize(int32_t* width, int32_t* height) override;
    void setPosition(int32_t, int32_t) override {}
    void setHostTypeFlag(int32_t flag) override { hostType = flag; }
    // A null parentWindow makes the editor a top-level window again.
    void attach(void* parentWindow, int32_t x, int32_t y) override;
    void detach() override;
    // Sends Qt's posted events, processes pending window-system events and
    // flushes the deferred repaints.
    void idle() override;
    void setParameter(int32_t, float) override {}
    void setAutomationState(int32_t, int32_t) override {}
    int32_t getParameterAt(int32_t, int32_t) override { return -1; }
    // Repaints everything visible; the rectangle is not used.
    void setRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    // Kept by the application object, when that is the toolkit's.
    void setApplicationValue(int32_t value) override;
    bool restoreState(const char* data, long bytes, bool isPreset) override;
    const char* saveState(int32_t* size) override;

    // Hands the hook to the toolkit's application object (not owned); with
    // any other application object nothing is stored.
    void setMousePressHook(zpMousePressHook* hook);

    // Makes the native window a child of parentWindow at (x, y) in physical
    // pixels, with its physical size, and gives the widget the focus.
    void reparent(void* parentWindow, int32_t x, int32_t y);
    // Hides every open menu and every top-level window that belongs to this
    // editor (the editor included).
    void closePopups();

    // The host window the editor lives in, 0 when none.
    uintptr_t hostWindow() const { return hostWindow_; }

protected:
    // Gives the native window back to the desktop's root.
    void unparent();

private:
    int devicePixelRatioInt() const;

    QWindow* foreignParent_ = nullptr;  // owned; wraps the host's window
    uintptr_t hostWindow_ = 0;
};

} // namespace rux
