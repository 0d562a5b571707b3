#pragma once
// Base of an editor view (IPlugView): the view rectangle, the host's parent
// window while attached, the host's frame and the edit controller the view
// belongs to. attached and removed keep the parent window and call
// attachedToParent and removedFromParent, which tell the controller
// (editorAttached, editorRemoved); a derived view embeds its window there.
//
// References: the view holds one on its controller and one on the frame.
// Threads: the host's GUI thread only.

#include "sdk/vst3/FObject.h"

namespace Steinberg::Vst {

class EditController;

class EditorView : public FObject, public IPlugView {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // No platform by default.
    tresult isPlatformTypeSupported(FIDString type) override;
    // kResultFalse for a null parent or a platform type the view refuses.
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool) override { return kResultFalse; }
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }

    EditController* getController() const { return controller_; }
    const ViewRect& getRect() const { return rect_; }
    void setRect(const ViewRect& rect) { rect_ = rect; }
    void* getParent() const { return parent_; }
    bool isAttached() const { return parent_ != nullptr; }
    IPlugFrame* getFrame() const { return frame_; }

protected:
    // controller may be null; rect null gives an empty rectangle.
    explicit EditorView(EditController* controller, const ViewRect* rect = nullptr);
    ~EditorView() override;

    // After the parent window was stored: tells the controller.
    virtual void attachedToParent();
    // After the parent window was cleared: tells the controller.
    virtual void removedFromParent();

    ViewRect rect_{};
    void* parent_ = nullptr;
    IPlugFrame* frame_ = nullptr;
    EditController* controller_ = nullptr;
};

} // namespace Steinberg::Vst
