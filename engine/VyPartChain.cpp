// The part records, the chain arrays and their hand-over between the control
// side and the audio thread, the nested-count rules and the per-part
// rendering with click-free muting.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// PartRecord

void PartRecord::buildParameterEntries() {
    const int32_t n = module ? std::max(module->getNumParameters(false), 0) : 0;
    // The values are read before the new entries are in place: a module may
    // answer getParameter from this very record.
    auto* fresh = new PartParameterEntry[static_cast<size_t>(n) + 2];
    for (int32_t i = 0; i < n; ++i) fresh[i].value = module->getParameter(i);
    fresh[n].value = mute ? 1.0f : 0.0f;
    fresh[n + 1].value = solo ? 1.0f : 0.0f;
    delete[] entries;
    entries = fresh;
    count = n;
}

PartParameterEntry* PartRecord::entryFor(int32_t paramIndex) {
    if (!entries) return nullptr;
    if (paramIndex >= 0 && paramIndex < count) return &entries[paramIndex];
    if (paramIndex == kPartMuteId) return &entries[count];
    if (paramIndex == kPartSoloId) return &entries[count + 1];
    return nullptr;
}

void PartRecord::setDisplayName(const char* text) {
    char* copy = nullptr;
    if (text) {
        const size_t n = std::strlen(text) + 1;
        copy = new char[n];
        std::memcpy(copy, text, n);
    }
    char* old = displayName;
    displayName = copy;
    delete[] old;
}

void PartRecord::freeContents() {
    if (module) module->release();
    module = nullptr;
    delete[] displayName;
    displayName = nullptr;
    delete[] entries;
    entries = nullptr;
}

void PartRecord::free(PartRecord* record) {
    if (!record) return;
    record->freeContents();
    delete record;
}

// ---------------------------------------------------------------------------
// PartChain

struct PartChain::Header {
    int64_t count;            // entries, terminator included
    PartChainEntry* next;     // link in the retired and waiting lists
    int64_t passCountSeen;    // an untaken array: the pass count when it was unlinked
    int64_t reserved;
};

PartChain::Header* PartChain::headerOf(const PartChainEntry* array) {
    return reinterpret_cast<Header*>(const_cast<PartChainEntry*>(array)) - 1;
}

PartChainEntry* PartChain::allocateArray(int32_t partCount) {
    static_assert(sizeof(Header) % alignof(PartChainEntry) == 0);
    const int64_t n = static_cast<int64_t>(std::max(partCount, 0)) + 1;
    void* memory = ::operator new(sizeof(Header) + static_cast<size_t>(n) * sizeof(PartChainEntry));
    auto* header = new (memory) Header{n, nullptr, 0, 0};
    auto* entries = reinterpret_cast<PartChainEntry*>(header + 1);
    for (int64_t i = 0; i < n; ++i) new (&entries[i]) PartChainEntry();
    return entries;
}

int64_t PartChain::arraySize(const PartChainEntry* array) {
    return array ? headerOf(array)->count : 0;
}

void PartChain::destroyArray(PartChainEntry* array) {
    if (!array) return;
    Header* header = headerOf(array);
    const int64_t n = header->count;
    for (int64_t i = 0; i < n; ++i) {
        if (array[i].owns == 1 && array[i].record) PartRecord::free(array[i].record);
        array[i].~PartChainEntry();
    }
    header->~Header();
    ::operator delete(header);
}

PartChain::~PartChain() { clear(); }

void PartChain::publish(PartChainEntry* newArray) {
    freeRetired();
    std::lock_guard<std::mutex> lock(controlMutex_);
    latest_.store(newArray, std::memory_order_seq_cst);
    // Whatever is still pending was never taken by the audio thread: an
    // exchange either hands it to us or the audio thread took it first.
    PartChainEntry* untaken = pending_.exchange(newArray, std::memory_order_seq_cst);
    if (untaken) {
        // It was never rendered, but the parts it owns (those the new array
        // dropped) may still be in the array the audio thread renders now.
        // A pass that began before the exchange may still be switching to
        // such an array; the pass after it finds the new array pending, so
        // two passes on, none of them can be rendered any more.
        Header* header = headerOf(untaken);
        header->passCountSeen = passCount_.load(std::memory_order_seq_cst);
        header->next = awaitingTake_;
        awaitingTake_ = untaken;
    }
    collect();
}

PartChainEntry* PartChain::takePending(DroppedRecord dropped) {
    PartChainEntry* taken = pending_.exchange(nullptr, std::memory_order_seq_cst);
    if (!taken) {
        passCount_.fetch_add(1, std::memory_order_seq_cst);
        return nullptr;
    }
    PartChainEntry* replaced = current_.load(std::memory_order_relaxed);
    current_.store(taken, std::memory_order_release);
    if (replaced && dropped) {
        // Neither array is freed before the replaced one is parked below and
        // the pass is counted, so every record of both is still alive here.
        const int64_t n = arraySize(replaced);
        const int64_t m = arraySize(taken);
        for (int64_t i = 0; i < n; ++i) {
            PartRecord* r = replaced[i].record;
            if (!r) continue;
            bool kept = false;
            for (int64_t j = 0; j < m && !kept; ++j) kept = taken[j].record == r;
            if (!kept) dropped(r);
        }
    }
    if (replaced) {
        // Push onto the retired list; the control side empties it as a whole.
        Header* header = headerOf(replaced);
        PartChainEntry* head = retired_.load(std::memory_order_relaxed);
        do {
            header->next = head;
        } while (!retired_.compare_exchange_weak(head, replaced, std::memory_order_release,
                                                 std::memory_order_relaxed));
    }
    // From here on the replaced array is no longer rendered.
    passCount_.fetch_add(1, std::memory_order_seq_cst);
    return taken;
}

void PartChain::freeRetired() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    PartChainEntry* list = retired_.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        PartChainEntry* next = headerOf(list)->next;
        discard(list);
        list = next;
    }
    collect();
}

void PartChain::discard(PartChainEntry* array) {
    headerOf(array)->next = unreclaimed_;
    unreclaimed_ = array;
}

void PartChain::destroyList(PartChainEntry* list) {
    while (list) {
        PartChainEntry* next = headerOf(list)->next;
        destroyArray(list);
        list = next;
    }
}

void PartChain::collect() {
    // Untaken arrays whose parts the audio thread can no longer reach.
    const int64_t passes = passCount_.load(std::memory_order_seq_cst);
    PartChainEntry** link = &awaitingTake_;
    while (PartChainEntry* array = *link) {
        Header* header = headerOf(array);
        if (passes >= header->passCountSeen + 2) {
            *link = header->next;
            discard(array);
        } else {
            link = &header->next;
        }
    }
    if (!unreclaimed_) return;
    // Every array on the list is unreachable through readable() already; a
    // moment without readers means nobody can still be looking at one. Readers
    // are short, so wait briefly; otherwise leave the arrays for the next call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (readers_.load(std::memory_order_seq_cst) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::yield();
    }
    PartChainEntry* list = unreclaimed_;
    unreclaimed_ = nullptr;
    destroyList(list);
}

void PartChain::clear() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    destroyList(retired_.exchange(nullptr, std::memory_order_acquire));
    destroyList(unreclaimed_);
    unreclaimed_ = nullptr;
    destroyList(awaitingTake_);
    awaitingTake_ = nullptr;
    PartChainEntry* pending = pending_.exchange(nullptr, std::memory_order_acq_rel);
    PartChainEntry* current = current_.exchange(nullptr, std::memory_order_acq_rel);
    latest_.store(nullptr, std::memory_order_seq_cst);
    destroyArray(pending);
    if (current != pending) destroyArray(current);
    partCount_.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Nested counts

void VyPatch::normalizeNestedCounts(PartChainEntry* entries, int32_t n) {
    if (!entries || n <= 0) return;
    struct Open {
        int32_t start;
        int32_t count;
    };
    std::vector<Open> open;
    open.push_back({-1, n});
    for (int32_t j = 0; j < n; ++j) {
        while (open.size() > 1 && open.back().start + open.back().count < j) open.pop_back();
        const int32_t end = open.back().start + open.back().count;  // last entry of the container
        const int32_t room = std::max(end - j, 0);
        PartChainEntry& e = entries[j];
        if (!e.record) {
            e.nestedCount = 0;
            continue;
        }
        const int32_t nested = std::clamp(e.nestedCount.load(std::memory_order_relaxed), 0, room);
        switch (e.record->kind) {
            case ModuleKindPlayer:
                e.nestedCount = nested;
                open.push_back({j, nested});
                break;
            case ModuleKindMidiProcessor:
                e.nestedCount = room;
                break;
            default:
                e.nestedCount = nested;
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Channel buffers

int32_t VyPatch::copyChannels(float** scratch, float** io, int32_t offset, int32_t frames,
                              uint32_t flags) {
    const int32_t c = blockChannelCount(flags);
    if (frames <= 0) return c;
    for (int32_t k = 0; k < c; ++k)
        if (scratch[k] && io[k])
            std::memcpy(scratch[k], io[k] + offset, static_cast<size_t>(frames) * sizeof(float));
    return c;
}

float VyPatch::crossfadeChannels(float** scratch, float** io, int32_t offset, int32_t frames,
                                 uint32_t flags, int32_t savedCount, float start, float step) {
    const int32_t c = blockChannelCount(flags);
    for (int32_t k = 0; k < c; ++k) {
        float* out = io[k];
        if (!out) continue;
        out += offset;
        if (k < savedCount) {
            const float* dry = scratch[k];
            if (!dry) continue;
            for (int32_t i = 0; i < frames; ++i) {
                const float y = out[i];
                out[i] = y + (dry[i] - y) * (start + static_cast<float>(i) * step);
            }
        } else {
            // A channel the module added has no dry signal: it fades to silence.
            for (int32_t i = 0; i < frames; ++i) out[i] *= 1.0f - (start + static_cast<float>(i) * step);
        }
    }
    return start + static_cast<float>(frames) * step;
}

void VyPatch::applyGainRamp(float* out, const float* in, int32_t frames, float gain, float step) {
    for (int32_t i = 0; i < frames; ++i) out[i] = in[i] * (gain + static_cast<float>(i) * step);
}

// ---------------------------------------------------------------------------
// Rendering one entry

void VyPatch::processChainEntry(float** io, int32_t frames, uint32_t* flags, int32_t offset,
                                PartChainEntry* entry) {
    PartRecord* r = entry ? entry->record : nullptr;
    if (!r || !r->module) return;
    zpDSP* module = r->module;

    bool isMuted = r->mute != 0;
    if (r->kind == ModuleKindInstrument) {
        if (r->solo) {
            instrumentSoloActive.store(1, std::memory_order_relaxed);
            instrumentSoloSeen = 1;
        } else if (instrumentSoloActive.load(std::memory_order_relaxed)) {
            isMuted = true;
        }
    }
    if (r->kind == ModuleKindEffect && effectsBypassed) isMuted = true;

    const ProcessBlockArgs args{io, io, frames, flags, offset};
    float** scratch = streamManager ? streamManager->getWorkChannels() : nullptr;
    int32_t state = r->fadeState.load(std::memory_order_acquire);

    if (!isMuted) {
        if (state == PartRecord::FadeRunning) {
            module->process(args);
        } else if (state == PartRecord::FadeBypassed) {
            if (!(*flags & BlockFlags::InputSilent)) *flags &= ~BlockFlags::OutputSilent;
        } else {
            if (state == PartRecord::FadeReady) {
                r->fadeState.store(PartRecord::FadeMoving, std::memory_order_relaxed);
                r->fade = r->kind == ModuleKindMidiProcessor ? 0.0f : 1.0f;
            }
            if (!scratch) {
                // Nowhere to keep the dry signal: switch in at once.
                module->process(args);
                r->fade = 0.0f;
                r->fadeState.store(PartRecord::FadeRunning, std::memory_order_relaxed);
            } else {
                const int32_t saved = copyChannels(scratch, io, offset, frames, *flags);
                module->process(args);
                const float step = r->fade - static_cast<float>(frames) * fadeStep > 0.0f
                                       ? -fadeStep
                                       : -r->fade / static_cast<float>(frames);
                r->fade = crossfadeChannels(scratch, io, offset, frames, *flags, saved, r->fade, step);
                if (r->fade < 0.001f) r->fadeState.store(PartRecord::FadeRunning, std::memory_order_relaxed);
            }
        }
    } else {
        if (state == PartRecord::FadeRunning) {
            r->fadeState.store(PartRecord::FadeMoving, std::memory_order_relaxed);
            r->fade = 0.0f;
            state = PartRecord::FadeMoving;
        }
        if (state == PartRecord::FadeMoving) {
            const int32_t saved = scratch ? copyChannels(scratch, io, offset, frames, *flags) : 0;
            module->process(args);
            if (r->kind == ModuleKindMidiProcessor || !scratch) {
                r->fade = 1.0f;
            } else {
                const float step = r->fade + static_cast<float>(frames) * fadeStep >= 1.0f
                                       ? (1.0f - r->fade) / static_cast<float>(frames)
                                       : fadeStep;
                r->fade = crossfadeChannels(scratch, io, offset, frames, *flags, saved, r->fade, step);
            }
            if (r->fade > 0.999f) {
                // The module runs no more until it is reset: what it started ends now.
                endNotesOfPart(r);
                r->fadeState.store(PartRecord::FadeBypassed, std::memory_order_release);
                partReachedBypass.store(1, std::memory_order_release);
            }
        } else {
            // Bypassed: the module does not run; the signal passes unchanged.
            if (!(*flags & BlockFlags::InputSilent)) *flags &= ~BlockFlags::OutputSilent;
            const int32_t nested = entry->nestedCount.load(std::memory_order_relaxed);
            if (r->kind == ModuleKindPlayer) {
                for (int32_t i = 1; i <= nested && entry[i].record; ++i)
                    if (entry[i].record->solo) instrumentSoloSeen = 1;
            } else if (r->kind == ModuleKindMidiProcessor) {
                // A bypassed MIDI processor lets the parts nested after it play.
                for (int32_t i = 1; i <= nested && entry[i].record;
                     i += entry[i].nestedCount.load(std::memory_order_relaxed) + 1)
                    processChainEntry(io, frames, flags, offset, &entry[i]);
            }
        }
    }

    if (!(*flags & BlockFlags::OutputSilent)) {
        *flags &= ~BlockFlags::InputSilent;
        ++soundingPartCount;
    }
}

} // namespace Rux::Vy
