#pragma once
// The plug-in's VST 3 editor view. It builds no GUI of its own: the GUI
// (interface 1005 of the plug-in object) exists from initialisation (its
// pages are built when it is first attached), and the view embeds it into
// the host's window, passes the host's key events to the
// toolkit's focus widget and resizes the host's window when the GUI changes
// size. The editor has a fixed size: the host cannot resize it.
//
// On Linux there is no global event loop: while attached, the view drives
// the toolkit from the run loop of the host's frame, with a handler on the
// file descriptor of the toolkit's X connection and a short timer. VST 2
// hosts, which offer no run loop, pump it through processEvents at effEditIdle.
//
// Threads: the host's GUI thread only.

#include <cstdint>
#include <string>

#include "framework/ruxPluginInterfaces.h"
#include "sdk/vst3/EditorView.h"

namespace Steinberg::Vst {

// The native window queries the view needs; windows are X11 window ids.
class RuxVstWindowSystem {
public:
    virtual ~RuxVstWindowSystem() = default;
    // The file descriptor of the toolkit's display connection; -1 when none.
    virtual int connectionFd() = 0;
    // The top-level window that holds window; 0 when there is none.
    virtual uintptr_t topLevelWindow(uintptr_t window) = 0;
    // The class name of the window (the class part of WM_CLASS), empty when
    // it has none.
    virtual std::string windowClass(uintptr_t window) = 0;
    // false when the window cannot be asked.
    virtual bool windowSize(uintptr_t window, int32& width, int32& height) = 0;
    // Resizes the window, keeping its position.
    virtual void resizeWindow(uintptr_t window, int32 width, int32 height) = 0;

    // The X11 implementation over the toolkit's own X connection; it knows no
    // windows (and no descriptor) when the toolkit does not run on X.
    static RuxVstWindowSystem& native();
};

class RuxVstView : public EditorView, public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    // How often the toolkit's own timers and posted events are served.
    static constexpr Linux::TimerInterval kEventTimerMilliseconds = 10;

    // The view rectangle is (0, 0, GUI width, GUI height). windows null: the
    // native window system. The GUI stays the plug-in object's. A view of
    // our own controller finds the GUI through the controller at each use
    // (the processor may end its plug-in object and make a new one while the
    // view lives); a view of any other controller keeps gui.
    RuxVstView(EditController* controller, ruxPlugin::IRTASGUIInterface* gui, RuxVstWindowSystem* windows = nullptr);

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // True only for "X11EmbedWindowID".
    tresult isPlatformTypeSupported(FIDString type) override;
    // kResultFalse also when the plug-in instance has ended (its GUI is gone).
    tresult attached(void* parent, FIDString type) override;
    // Nothing when not attached.
    tresult removed() override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    // The size cannot change from the host's side: kResultOk only for the
    // view's own size.
    tresult onSize(ViewRect* newSize) override;
    // Takes the frame's run loop; while attached, the handlers move to it.
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    // Sets the rectangle to the view's size (kResultTrue).
    tresult checkSizeConstraint(ViewRect* rect) override;

    // Linux::IEventHandler and Linux::ITimerHandler: run the toolkit's events.
    void onFDIsSet(Linux::FileDescriptor fd) override;
    void onTimer() override;

    // The GUI has a new size (the processor's timer, after a resize request
    // of the DSP): resizes the host's window to fit.
    void resizeTo(int32 width, int32 height, int32 previousWidth, int32 previousHeight);

    // Runs the toolkit's pending events (nothing without an application).
    static void processEvents();
    // A key event for the toolkit's focus widget: kResultTrue only when a
    // focus widget accepted it.
    static tresult sendKey(bool press, char16 key, int16 keyCode, int16 modifiers);

    bool hasRunLoop() const { return runLoop_ != nullptr; }

protected:
    ~RuxVstView() override;
    void attachedToParent() override;
    void removedFromParent() override;

private:
    // The plug-in instance of the controller is still registered (its GUI
    // still exists).
    bool instanceAlive() const;
    // The GUI as it is now, null when the instance has none.
    ruxPlugin::IRTASGUIInterface* gui() const;
    // The instance's plug-in generation now (0 for another controller).
    uint64_t generation() const;
    void registerHandlers();
    void unregisterHandlers();
    void releaseRunLoop();

    ruxPlugin::IRTASGUIInterface* gui_ = nullptr;
    // The generation of the GUI attached last: only that GUI is detached.
    uint64_t attachedGeneration_ = 0;
    RuxVstWindowSystem* windows_ = nullptr;
    Linux::IRunLoop* runLoop_ = nullptr;
    bool fdHandlerRegistered_ = false;
    bool timerRegistered_ = false;
};

} // namespace Steinberg::Vst
