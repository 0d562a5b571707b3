#pragma once
// The hand-over of replaced samples between a sample player's control side
// and its audio thread. The control side queues each sample it replaces and
// offers the oldest one to the audio thread under a new offer generation; the
// audio thread confirms that generation once no voice plays the offered
// sample, and the control side then passes the sample on to the content store
// (or releases it) and offers the next one. One sample is on offer at a time.
//
// Threads: retire, offerNext, releaseConfirmed and queued run on the control
// side; offer and confirmUnplayed on the audio thread. The offer generation
// is published with release after the offered pointer and read with acquire
// before it; the confirmation is published with release and read with
// acquire before the sample leaves the queue.

#include <atomic>
#include <cstdint>

#include "engine/VyContent.h"
#include "engine/VyVoice.h"

namespace Rux::Vy {

class SampleReleaseHandOver {
public:
    // Control side: queues a replaced sample (a null one is ignored).
    void retire(VyContentItem* sample) { queue_.push(sample); }

    // Control side: offers the oldest queued sample unless one is on offer.
    void offerNext() {
        if (offered_.load(std::memory_order_relaxed) || queue_.empty()) return;
        offered_.store(queue_.head->item, std::memory_order_relaxed);
        offeredGeneration_.store(offeredGeneration_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Control side: once the audio thread has confirmed the offered sample,
    // hands it to store (released directly without one) and offers the next.
    void releaseConfirmed(content* store) {
        VyContentItem* item = offered_.load(std::memory_order_relaxed);
        if (!item ||
            confirmedGeneration_.load(std::memory_order_acquire) != offeredGeneration_.load(std::memory_order_relaxed))
            return;
        ContentReleaseQueue::Node* node = queue_.head;
        queue_.head = node->next;
        delete node;
        if (store) store->releaseQueue.push(item);
        else item->release();
        offered_.store(nullptr, std::memory_order_relaxed);
        offerNext();
    }

    // Control side: replaced samples not yet released.
    int32_t queued() const {
        int32_t n = 0;
        for (const ContentReleaseQueue::Node* node = queue_.head; node != queue_.tail; node = node->next) ++n;
        return n;
    }

    // Audio thread: the current offer generation, read before the module
    // loads its published records for the block.
    uint32_t offer() const { return offeredGeneration_.load(std::memory_order_acquire); }

    // Audio thread: confirms the generation read by offer() when none of the
    // voices from head on (of type Voice, whose member names the sample it
    // plays) plays the offered sample.
    template <class Voice, class Item>
    void confirmUnplayed(uint32_t offer, VyVoice* head, Item* Voice::*member) {
        if (offer == confirmedGeneration_.load(std::memory_order_relaxed)) return;
        const VyContentItem* offered = offered_.load(std::memory_order_relaxed);
        bool playing = false;
        for (VyVoice* v = head; v && !playing; v = v->nextInUser) playing = static_cast<Voice*>(v)->*member == offered;
        if (!playing) confirmedGeneration_.store(offer, std::memory_order_release);
    }

private:
    std::atomic<VyContentItem*> offered_{nullptr};
    std::atomic<uint32_t> offeredGeneration_{0};
    std::atomic<uint32_t> confirmedGeneration_{0};
    ContentReleaseQueue queue_;  // its destructor releases every sample still waiting
};

} // namespace Rux::Vy
