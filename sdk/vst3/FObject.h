#pragma once
// Reference counting shared by our implementation classes. A class that
// implements several interfaces derives from FObject and puts
// RUX_VST_REFCOUNT in its body, so that addRef and release of every interface
// part reach the one counter.

#include <atomic>

#include "sdk/vst3/VstInterfaces.h"

namespace Steinberg {

class FObject {
public:
    FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject() = default;

    uint32 refAdd() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 refRelease() {
        const uint32 count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete this;
        return count;
    }
    uint32 refCount() const { return refCount_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32> refCount_{1}; // the creator's reference
};

// Answers a query for interface I of self: stores the I part and adds a
// reference. I must be unambiguous from T.
template <class I, class T>
bool queryAs(T* self, const TUID iid, void** obj) {
    if (!iidEqual(iid, I::iid)) return false;
    *obj = static_cast<I*>(self);
    self->addRef();
    return true;
}

// Answers a query on an object that lives inside its owner and counts no
// references: only interface I (and FUnknown), no reference added.
template <class I>
tresult answerOnly(I* self, const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (iidEqual(iid, I::iid) || iidEqual(iid, FUnknown::iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace Steinberg

#define RUX_VST_REFCOUNT                               \
    ::Steinberg::uint32 addRef() override { return refAdd(); } \
    ::Steinberg::uint32 release() override { return refRelease(); }
