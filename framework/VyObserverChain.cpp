/*
 * Fans one DSP object's notifications out to a lock-free list of observers, holding back its
 * parameter changes made off the loading thread until idle, and links a GUI control to that list
 * through a proxy. A proxy's attach joins the chain, creating one when the module has none. notify
 * walks the list under a WalkGuard. detach clears the proxy's places, then waitForWalks blocks
 * until walks that may still hold it have ended. notify fills the cache and the pending flag, and
 * idle empties them.
 */
#include "framework/VyObserverChain.h"

#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Thread.h"

#include <thread>

namespace Rux::Vy {

// The id is the four-character code itself, so getParameterInfo can match an index against it
// directly.
const ParameterInfo muteParameterInfo = {rux::fourCC("mute"), "Mute/Bypass", 0, 0.0f, "Mute/Bypass",
                                         &zpTypes::onOff, nullptr, ParameterFlags::PartSwitch, nullptr};
const ParameterInfo soloParameterInfo = {rux::fourCC("solo"), "Solo", 0, 0.0f, "Solo",
                                         &zpTypes::onOff, nullptr, ParameterFlags::PartSwitch, nullptr};

namespace {
// idle's tests are written as !(v >= 0), so any slot value below zero, or NaN, reads as empty.
constexpr float kNothingPending = -1.0f;
// Walks of any chain that the calling thread is inside.
thread_local int32_t walkDepth = 0;
} // namespace

// Counts one walk in the slot of the epoch it started in. The epoch is read
// again after counting: a walk whose epoch moved on meanwhile may not have been
// seen by a waiting writer, so it steps back and counts in the new slot.
class VyObserverChain::WalkGuard {
public:
    // Example: epoch 4 gives slot 0. If a writer bumps the epoch to 5 between the load and the
    // count, the recheck fails, slot 0 is decremented, and the loop counts in slot 1 instead.
    explicit WalkGuard(VyObserverChain& chain) : chain_(chain) {
        for (;;) {
            const uint32_t epoch = chain_.epoch_.load();
            slot_ = epoch & 1u;
            chain_.walkers_[slot_].fetch_add(1);
            if (chain_.epoch_.load() == epoch) break;
            chain_.walkers_[slot_].fetch_sub(1);
        }
        ++walkDepth;
    }
    ~WalkGuard() {
        --walkDepth;
        chain_.walkers_[slot_].fetch_sub(1);
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    VyObserverChain& chain_;
    uint32_t slot_ = 0;
};

void VyObserverChain::waitForWalks() {
    if (walkDepth > 0) return;
    // Bumping the epoch sends every later walk to the other slot, so only walks counted under the
    // old parity are waited for. The depth check lets an observer detach from inside its own
    // notification.
    const uint32_t old = epoch_.fetch_add(1) & 1u;
    while (walkers_[old].load() != 0) std::this_thread::yield();
}

VyObserverChain::VyObserverChain(rux::Node* source) : source_(source) {
    auto* dsp = dynamic_cast<ruxPlugin::IDSPInterface*>(source);
    count_ = (dsp ? dsp->getNumParameters(true) : 0) + 2;
    if (count_ < 2) count_ = 2;
    cache_ = new std::atomic<float>[static_cast<size_t>(count_)];
    for (int32_t i = 0; i < count_; ++i) cache_[i].store(kNothingPending, std::memory_order_relaxed);
}

VyObserverChain::~VyObserverChain() {
    ObserverNode* node = head_.load();
    while (node) {
        // On failure the weak CAS reloads node with the current head, and the loop retries.
        if (head_.compare_exchange_weak(node, node->next)) {
            delete node;
            node = head_.load();
        }
    }
    delete[] cache_;
}

void VyObserverChain::addObserver(zpObserver* observer) {
    if (!observer) return;
    for (ObserverNode* node = head_.load(); node; node = node->next) {
        zpObserver* expected = nullptr;
        // A place cleared by a detach is reused before a new node is pushed. Adding the same
        // observer twice takes two places.
        if (node->observer.compare_exchange_strong(expected, observer)) return;
    }
    auto* node = new ObserverNode;
    node->observer.store(observer);
    node->next = head_.load();
    while (!head_.compare_exchange_weak(node->next, node)) {
    }
}

void VyObserverChain::notify(rux::Node* source, int32_t what, int32_t index, float value, void* data,
                             int32_t size) {
    ObserverNode* first = head_.load();
    if (!first) return;
    WalkGuard walk(*this);

    // Only the source's own parameter changes made off the loading thread are deferred. Every
    // other notification, and every change made on the loading thread, goes out to all observers
    // at once.
    const bool cached = what == NotifyParameterChanged && source == source_ && index >= 0 &&
                        index < count_ - 2 && rux::platform::currentThreadId() != loadingThreadId;
    if (cached) {
        cache_[index].store(value, std::memory_order_relaxed);
        // The release store publishes the cache write above to the acquire exchange in idle.
        pending_.store(1, std::memory_order_release);
    }
    for (ObserverNode* node = first; node; node = node->next) {
        zpObserver* observer = node->observer.load();
        if (!observer) continue;
        // Observers that want immediate delivery hear cached changes now as well, and idle later
        // skips them.
        if (!cached || observer->wantsImmediateDelivery())
            observer->notify(source, what, index, value, data, size);
    }
}

void VyObserverChain::idle() {
    ObserverNode* first = head_.load();
    if (!first) return;
    // The flag is cleared before the scan, so a change cached during the scan sets it again and is
    // delivered by the next idle.
    if (pending_.exchange(0, std::memory_order_acquire) == 0) return;
    WalkGuard walk(*this);
    for (int32_t i = 0; i < count_; ++i) {
        if (!(cache_[i].load(std::memory_order_relaxed) >= 0.0f)) continue;
        // Taking the slot with an exchange loses no value written meanwhile.
        const float value = cache_[i].exchange(kNothingPending, std::memory_order_relaxed);
        if (!(value >= 0.0f)) continue;
        for (ObserverNode* node = first; node; node = node->next) {
            zpObserver* observer = node->observer.load();
            if (observer && !observer->wantsImmediateDelivery())
                observer->notify(source_, NotifyParameterChanged, i, value, nullptr, 0);
        }
    }
}

bool VyObserverChain::wantsImmediateDelivery() { return false; }

} // namespace Rux::Vy

// ---------------------------------------------------------------------------
// zpDSPProxy

zpDSPProxy::zpDSPProxy(zpObserver* target, zpDSP* dsp) : dsp_(dsp), target_(target) {}

zpDSPProxy::~zpDSPProxy() { detach(); }

// When the module already has an observer that is not a chain, chain stays null and the proxy
// joins nothing.
void zpDSPProxy::attach() {
    zpDSP* dsp = getDSP();
    if (!dsp) return;
    auto* chain = dynamic_cast<Rux::Vy::VyObserverChain*>(dsp->getObserver());
    if (!dsp->getObserver()) {
        chain = new Rux::Vy::VyObserverChain(dsp);
        dsp->setObserver(chain);
    }
    if (chain) chain->addObserver(this);
}

void zpDSPProxy::detach() {
    zpDSP* dsp = getDSP();
    if (!dsp) return;
    auto* chain = dynamic_cast<Rux::Vy::VyObserverChain*>(dsp->getObserver());
    if (!chain) return;
    bool cleared = false;
    for (ObserverNode* node = chain->firstNode(); node; node = node->next) {
        zpObserver* expected = this;
        if (node->observer.compare_exchange_strong(expected, nullptr)) cleared = true;
    }
    // A walk on another thread may still be about to call this proxy.
    if (cleared) chain->waitForWalks();
}

void zpDSPProxy::notify(rux::Node* source, int32_t what, int32_t index, float value, void* data,
                        int32_t size) {
    zpDSP* dsp = getDSP();
    // Only notifications from its own module reach the target. Any NotifySourceDestroyed clears
    // the module, so later detach and getParameterInfo calls do nothing.
    if (dsp && source == static_cast<rux::Node*>(dsp) && target_)
        target_->notify(source, what, index, value, data, size);
    if (what == NotifySourceDestroyed) setDSP(nullptr);
}

void zpDSPProxy::idle() {
    if (target_) target_->idle();
}

const ParameterInfo* zpDSPProxy::getParameterInfo(int32_t index) {
    // These codes are checked first, so they answer even without a module.
    if (index == rux::fourCC("mute")) return &Rux::Vy::muteParameterInfo;
    if (index == rux::fourCC("solo")) return &Rux::Vy::soloParameterInfo;
    zpDSP* dsp = getDSP();
    return dsp ? dsp->getParameterInfo(index) : nullptr;
}
