#pragma once
// Several listeners on one DSP object, and on which thread they hear of a
// change: parameter changes made on the library's loading thread (the host's
// user-interface thread) reach every listener at once; changes made on any
// other thread (audio, host automation) are kept in a per-parameter cache and
// delivered by the flush (idle), which the housekeeping timer runs on the
// user-interface thread. Everything else is delivered at once, on the thread
// that sent it.
//
// The listener list is lock-free: nodes are only pushed at the head and only
// freed with the chain, and a node's observer changes only by compare-and-swap,
// so a reader can walk the list while another thread adds or clears listeners.
// Walks are counted per epoch: a listener that leaves the chain waits until
// every walk that may still have seen it is over, after which it may be freed.
// Walkers never wait; only the leaving side does.

#include <atomic>
#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/ruxPluginInterfaces.h"

class zpDSP;

struct ObserverNode {
    ObserverNode* next = nullptr;
    std::atomic<zpObserver*> observer{nullptr}; // null: the place is free
};

namespace Rux::Vy {

class VyObserverChain : public zpObserver {
public:
    // count = the source's total parameter count + 2; nothing cached.
    explicit VyObserverChain(rux::Node* source);
    // Frees the nodes and the cache; the observers are not deleted.
    ~VyObserverChain() override;

    VyObserverChain(const VyObserverChain&) = delete;
    VyObserverChain& operator=(const VyObserverChain&) = delete;

    // Puts the observer in the first free node, or pushes a new node.
    void addObserver(zpObserver* observer);

    void notify(rux::Node* source, int32_t what, int32_t index, float value, void* data,
                int32_t size) override;
    // Delivers each cached change once, with its last value, in index order.
    void idle() override;
    bool wantsImmediateDelivery() override;

    // Waits until no walk that started before the call is still running. A
    // thread that is itself inside a walk of any chain does not wait (it
    // would wait for itself).
    void waitForWalks();

    rux::Node* getSource() const { return source_; }
    // The first node of the list (newest first), for walking it.
    ObserverNode* firstNode() const { return head_.load(std::memory_order_seq_cst); }

private:
    class WalkGuard;

    std::atomic<ObserverNode*> head_{nullptr};
    std::atomic<uint32_t> epoch_{0};
    std::atomic<int32_t> walkers_[2] = {0, 0}; // walks running, by epoch parity
    rux::Node* source_;
    int32_t count_;
    std::atomic<uint8_t> pending_{0};
    std::atomic<float>* cache_; // per parameter the last undelivered value, -1: none
};

// The parameter records that stand for the part switches 'mute' and 'solo'
// in parameter notifications and parameter-info requests.
extern const ParameterInfo muteParameterInfo;
extern const ParameterInfo soloParameterInfo;

} // namespace Rux::Vy

// A GUI control's link to one module: attaches to the module's observer chain
// and passes what the module reports on to the control's own observer.
class zpDSPProxy : public zpObserver {
public:
    explicit zpDSPProxy(zpObserver* target = nullptr, zpDSP* dsp = nullptr);
    // Detaches from the module's chain.
    ~zpDSPProxy() override;

    zpDSPProxy(const zpDSPProxy&) = delete;
    zpDSPProxy& operator=(const zpDSPProxy&) = delete;

    void setDSP(zpDSP* dsp) { dsp_.store(dsp, std::memory_order_release); }
    zpDSP* getDSP() const { return dsp_.load(std::memory_order_acquire); }
    void setTarget(zpObserver* target) { target_ = target; }
    zpObserver* getTarget() const { return target_; }

    // Gives the module an observer chain when it has none, and joins it.
    void attach();
    // Frees every place of this proxy in the module's chain.
    void detach();

    void notify(rux::Node* source, int32_t what, int32_t index, float value, void* data,
                int32_t size) override;
    void idle() override;

    // The 'mute' and 'solo' records for those indexes, else the module's row
    // (null without a module).
    const ParameterInfo* getParameterInfo(int32_t index);

private:
    std::atomic<zpDSP*> dsp_; // null once the module is destroyed
    zpObserver* target_;
};
