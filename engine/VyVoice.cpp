#include "engine/VyVoice.h"

#include <new>

#include "platform/ZeroedMemory.h"

namespace Rux::Vy {

namespace {
constexpr float kUnrenderedPriority = 999999.9f;  // a requested voice not yet rendered
constexpr size_t kPoolBytes = static_cast<size_t>(kPoolVoiceCount) * static_cast<size_t>(kPoolVoiceBytes);
// Fresh pages, so aligned to a page.
static_assert(kPoolBytes >= rux::platform::kPageBlockBytes, "the voice pool comes as whole pages");

struct LimitCandidate {
    VyVoice* voice;  // null when no voice is live
    int32_t live;    // live voices of the list
};

// The voice a limit stops, from a list linked newest first. Only live voices
// (state above 0) count and can be taken: a stopped voice that is still
// fading has made its room already. The candidate is the voice of the lowest
// state (released before pedal-held before held), then of the lowest base
// priority (the patch's and the instrument's priority setting), then the
// oldest. The level part of a voice's priority is not weighed: a note of a
// burst still in its attack is not a quiet note, and the newest notes are
// the ones to sound.
LimitCandidate limitCandidate(VyVoice* head, VyVoice* VyVoice::*next) {
    LimitCandidate c{nullptr, 0};
    for (VyVoice* voice = head; voice; voice = voice->*next) {
        if (voice->state <= 0) continue;
        ++c.live;
        if (!c.voice || voice->state < c.voice->state ||
            (voice->state == c.voice->state && voice->basePriority <= c.voice->basePriority))
            c.voice = voice;
    }
    return c;
}
} // namespace

// ---------------------------------------------------------------------------
// VyVoiceManager

// The pool comes as fresh zero pages, and a voice is written only once it is
// handed out (numbered then): an instance that plays a few voices keeps a
// few pages of the 2 MB pool resident, not all of them.
VyVoiceManager::VyVoiceManager() {
    block_ = static_cast<std::byte*>(rux::platform::allocateZeroed(kPoolBytes));
    if (!block_) throw std::bad_alloc();
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        auto* voice = reinterpret_cast<VyVoice*>(block_ + static_cast<size_t>(i) * kVoiceBytes);
        entries[i] = Entry{voice, nullptr, i + 1 < kVoiceCount ? &entries[i + 1] : nullptr, nullptr};
    }
    freeHead = &entries[0];
}

VyVoiceManager::~VyVoiceManager() { rux::platform::freeZeroed(block_, kPoolBytes); }

void VyVoiceManager::setMaxPolyphony(int32_t n) {
    maxPolyphony = n < kVoiceCount ? n : kVoiceCount;
    voiceLimit = maxPolyphony < cpuCap ? maxPolyphony : cpuCap;
}

VyVoiceManager::Entry* VyVoiceManager::lowestPriorityActive() const {
    Entry* lowest = activeHead;
    for (Entry* entry = activeHead; entry; entry = entry->next) {
        if (entry->voice->priority < lowest->voice->priority) lowest = entry;  // ties: nearer the head
    }
    return lowest;
}

void VyVoiceManager::limitVoicesForCpuLoad(bool overloaded, bool soft, int32_t frames) {
    (void)frames;  // passed through by the engine, not needed here
    if (!overloaded) {
        cpuCap = kVoiceCount;
    } else if (activeCount <= kOverloadCap) {
        cpuCap = kOverloadCap;
    } else {
        Entry* victim = lowestPriorityActive();
        VyVoice* voice = victim->voice;
        VyVoiceUser* owner = victim->user;
        if (soft) {
            if (owner) owner->stopVoice(voice, nullptr);
        } else {
            if (owner) owner->unlinkVoice(voice);
            returnVoice(voice);
        }
        cpuCap = activeCount;
    }
    voiceLimit = maxPolyphony < cpuCap ? maxPolyphony : cpuCap;
}

VyVoice* VyVoiceManager::takeVoice(VyVoiceUser* user) {
    Entry* entry = nullptr;
    if ((activeCount < voiceLimit || !activeHead) && freeHead) {
        entry = freeHead;
        freeHead = entry->next;
        ++activeCount;
        entry->prev = nullptr;
        entry->next = activeHead;
        if (activeHead) activeHead->prev = entry;
        activeHead = entry;
    } else if (activeHead) {
        entry = lowestPriorityActive();
        if (entry->user) entry->user->unlinkVoice(entry->voice);
    } else {
        return nullptr;
    }
    entry->user = user;
    entry->voice->poolIndex = static_cast<int32_t>(entry - entries);
    entry->voice->owner = user;
    entry->voice->priority = kUnrenderedPriority;
    return entry->voice;
}

void VyVoiceManager::returnVoice(VyVoice* voice) {
    if (!voice || voice->poolIndex < 0 || voice->poolIndex >= kVoiceCount) return;
    Entry* entry = &entries[voice->poolIndex];
    if (entry->voice != voice || !entry->user) return;  // not ours, or already free
    voice->owner = nullptr;
    entry->user = nullptr;
    --activeCount;
    if (entry->prev) entry->prev->next = entry->next;
    else activeHead = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    entry->prev = nullptr;
    entry->next = freeHead;
    freeHead = entry;
}

VyVoice* VyVoiceManager::voiceAt(int32_t index) const {
    if (index < 0 || index >= kVoiceCount) return nullptr;
    entries[index].voice->poolIndex = index;
    return entries[index].voice;
}

// ---------------------------------------------------------------------------
// VyVoiceUser

VyVoiceUser::~VyVoiceUser() { VyVoiceUser::freeAllVoices(); }

bool VyVoiceUser::removeFromUserList(VyVoice* voice) {
    VyVoice** link = &voiceHead;
    while (*link && *link != voice) link = &(*link)->nextInUser;
    if (!*link) return false;
    *link = voice->nextInUser;
    voice->nextInUser = nullptr;
    return true;
}

void VyVoiceUser::removeFromPatchList(VyVoice* voice) {
    if (!patch) return;
    VyVoice** link = &patch->voiceHead;
    while (*link && *link != voice) link = &(*link)->nextInPatch;
    if (!*link) return;
    *link = voice->nextInPatch;
    voice->nextInPatch = nullptr;
    --patch->voiceCount;
}

VyVoice* VyVoiceUser::unlinkVoice(VyVoice* voice) {
    if (!voice || !removeFromUserList(voice)) return nullptr;
    removeFromPatchList(voice);
    --voiceCount;
    return voice;
}

void VyVoiceUser::stopVoice(VyVoice* voice, int* report) {
    if (!voice) return;
    if (report) {
        report[0] = voice->note;
        report[1] = voice->state;
    }
    if (!removeFromUserList(voice)) return;  // not ours: freeing it would corrupt the pool
    freeVoice(voice);
}

int VyVoiceUser::attach(PatchVoiceAccounting* owningPatch) {
    patch = owningPatch;
    voiceManager = owningPatch ? owningPatch->voiceManager : nullptr;
    voiceCount = 0;
    voiceHead = nullptr;
    return 0;
}

void VyVoiceUser::freeAllVoices() {
    while (voiceHead) {
        VyVoice* voice = voiceHead;
        voiceHead = voice->nextInUser;
        voice->nextInUser = nullptr;
        freeVoice(voice);
    }
}

VyVoice* VyVoiceUser::allocateVoice(int tag, int* report) {
    (void)report;  // every caller passes null
    if (!voiceManager) return nullptr;

    // 1. The user's own limit.
    ++voiceCount;
    if (maxVoices != 0 && voiceCount > maxVoices) {
        const LimitCandidate c = limitCandidate(voiceHead, &VyVoice::nextInUser);
        if (c.live + 1 > maxVoices && c.voice) stopVoice(c.voice, nullptr);
    }

    // 2. The pool (free, or stolen from any user).
    VyVoice* voice = voiceManager->takeVoice(this);
    if (!voice) {
        --voiceCount;
        return nullptr;
    }

    // 3. Into the user's list.
    voice->nextInUser = voiceHead;
    voiceHead = voice;
    voice->state = 4;
    voice->tag = tag;

    // 4. The patch's limit (its list does not hold the new voice yet).
    voice->nextInPatch = nullptr;
    if (patch) {
        ++patch->voiceCount;
        if (patch->maxPolyphony != 0 && patch->voiceCount > patch->maxPolyphony) {
            const LimitCandidate c = limitCandidate(patch->voiceHead, &VyVoice::nextInPatch);
            if (c.live + 1 > patch->maxPolyphony && c.voice && c.voice->owner) c.voice->owner->stopVoice(c.voice, nullptr);
        }
        // 5. Into the patch's list.
        voice->nextInPatch = patch->voiceHead;
        patch->voiceHead = voice;
        voice->basePriority = static_cast<float>(patch->priority + prioritySetting);
    } else {
        voice->basePriority = static_cast<float>(prioritySetting);
    }
    return voice;
}

void VyVoiceUser::freeVoice(VyVoice* voice) {
    if (!voice || voice->owner != this || !voiceManager) return;
    removeFromPatchList(voice);
    voiceManager->returnVoice(voice);
    --voiceCount;
}

void VyVoiceUser::setMaxVoices(int maximum) { maxVoices = maximum; }

void VyVoiceUser::setPriority(int priority) { prioritySetting = priority; }

} // namespace Rux::Vy
