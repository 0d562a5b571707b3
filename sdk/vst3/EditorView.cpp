/*
 * Base editor view that keeps its rectangle, the host's parent window and frame, and a counted
 * reference to its controller, and reports attach and remove to that controller through the
 * virtual hooks.
 */
#include "sdk/vst3/EditorView.h"

#include "sdk/vst3/EditController.h"

namespace Steinberg::Vst {

EditorView::EditorView(EditController* controller, const ViewRect* rect) : controller_(controller) {
    if (rect != nullptr) rect_ = *rect;
    // Balanced by the release in the destructor, so the controller outlives the view.
    if (controller_ != nullptr) controller_->addRef();
}

EditorView::~EditorView() {
    if (frame_ != nullptr) frame_->release();
    if (controller_ != nullptr) controller_->release();
}

tresult EditorView::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (queryAs<IPlugView>(this, iid, obj)) return kResultOk;
    // FUnknown is answered with the IPlugView part, the same pointer an IPlugView query gets.
    if (iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<FUnknown*>(static_cast<IPlugView*>(this));
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult EditorView::isPlatformTypeSupported(FIDString) { return kResultFalse; }

tresult EditorView::attached(void* parent, FIDString type) {
    // isPlatformTypeSupported is virtual: with the base answer kResultFalse every attach is
    // refused until a derived view accepts a type.
    if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    parent_ = parent;
    attachedToParent();
    return kResultOk;
}

tresult EditorView::removed() {
    // Cleared before the hook runs, so isAttached is already false inside removedFromParent.
    parent_ = nullptr;
    removedFromParent();
    return kResultOk;
}

tresult EditorView::getSize(ViewRect* size) {
    if (size == nullptr) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult EditorView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) return kInvalidArgument;
    rect_ = *newSize;
    return kResultOk;
}

tresult EditorView::setFrame(IPlugFrame* frame) {
    // Setting the frame already held changes nothing; a null frame drops the held one.
    if (frame == frame_) return kResultOk;
    if (frame != nullptr) frame->addRef();
    if (frame_ != nullptr) frame_->release();
    frame_ = frame;
    return kResultOk;
}

void EditorView::attachedToParent() {
    if (controller_ != nullptr) controller_->editorAttached(this);
}

void EditorView::removedFromParent() {
    if (controller_ != nullptr) controller_->editorRemoved(this);
}

} // namespace Steinberg::Vst
