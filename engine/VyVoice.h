#pragma once
// The engine's voice pool and its clients.
//
// VyVoiceManager owns 1024 preallocated voices of 2048 zero bytes each. A
// polyphonic instrument takes part through its VyVoiceUser base: it requests a
// voice at note-on (allocateVoice), keeps its own list of sounding voices and
// hands each voice back when it has finished (freeVoice). Three limits decide
// which voice is sacrificed when voices run short: the user's own maximum, the
// patch's maximum and the pool's limit, which the engine lowers while the audio
// thread is overloaded. The pool takes the voice with the smallest priority
// value; the user's and the patch's maximum count only live voices (state
// above 0) and stop the one of the lowest state, then of the lowest base
// priority, then the oldest, so that the newest notes sound.
//
// Voice records. Each pool voice starts with the VyVoice head; the rest of its
// 2048 bytes belongs to the owning instrument:
//  - A record that fits derives from VyVoice and is reached with
//    voice->as<Record>(), which refuses at compile time a record that does
//    not fit in the block (size, alignment, virtual functions).
//  - A larger record (drum and analogue polysynth voices) lives out of line in
//    a VyVoiceStorage<Record> that the instrument owns: one record per pool
//    voice, allocated when the instrument is built (never on the audio
//    thread) and found through the voice's pool index.
//
// Everything here runs on the audio thread and allocates nothing after
// construction; there are no locks or atomics.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace Rux::Vy {

class VyVoiceManager;
class VyVoiceUser;

inline constexpr int32_t kPoolVoiceCount = 1024;
inline constexpr int32_t kPoolVoiceBytes = 2048;
inline constexpr size_t kPoolVoiceAlignment = 64;

// Whether an instrument's voice record can live inside a pool voice.
template <class Record>
inline constexpr bool fitsInPoolVoice =
    sizeof(Record) <= static_cast<size_t>(kPoolVoiceBytes) && alignof(Record) <= kPoolVoiceAlignment &&
    !std::is_polymorphic_v<Record> && std::is_trivially_destructible_v<Record>;

// The head of every pool voice.
struct VyVoice {
    int32_t note;             // key that started the voice (the instrument's business)
    int32_t state;            // 4 held, 3 sostenuto, 2 sustain, 1 released, 0 cut
    float priority;           // stealing key: smaller is taken first
    float basePriority;       // patch priority + user's priority setting
    VyVoice* nextInUser;      // link of the owning user's list
    VyVoice* nextInPatch;     // link of the owning patch's list
    VyVoiceUser* owner;       // null while free
    int32_t poolIndex;        // 0..1023, fixed (written when the pool hands the voice out)
    int32_t tag;              // tag of the request

    // The instrument's record that starts with this head.
    template <class Record>
    Record* as() {
        static_assert(std::is_base_of_v<VyVoice, Record>, "an in-block voice record derives from VyVoice");
        static_assert(sizeof(Record) <= static_cast<size_t>(kPoolVoiceBytes),
                      "voice record larger than a pool voice: keep it in a VyVoiceStorage");
        static_assert(alignof(Record) <= kPoolVoiceAlignment, "voice record needs more alignment than the pool gives");
        static_assert(!std::is_polymorphic_v<Record>, "a voice record has no virtual functions");
        static_assert(std::is_trivially_destructible_v<Record>, "pool voices are never destroyed");
        auto* record = static_cast<Record*>(this);
        assert(static_cast<void*>(record) == static_cast<void*>(this));
        return record;
    }
};

// Out-of-line voice records for instruments whose record is larger than a
// pool voice: one zero-initialised record per pool voice, allocated here (on
// the control thread, when the instrument is built).
template <class Record>
class VyVoiceStorage {
public:
    VyVoiceStorage() : records_(std::make_unique<Record[]>(static_cast<size_t>(kPoolVoiceCount))) {}

    // The record that belongs to a pool voice; null for a voice that is not
    // part of a pool.
    Record* recordOf(const VyVoice* voice) const {
        if (!voice || voice->poolIndex < 0 || voice->poolIndex >= kPoolVoiceCount) return nullptr;
        return &records_[static_cast<size_t>(voice->poolIndex)];
    }

private:
    std::unique_ptr<Record[]> records_;
};

// The voice-accounting fields of a patch, which the patch embeds and its
// parts' voice users maintain.
struct PatchVoiceAccounting {
    VyVoiceManager* voiceManager = nullptr;  // the engine's pool
    VyVoice* voiceHead = nullptr;  // the patch's voices, newest first, linked through nextInPatch
    int32_t voiceCount = 0;
    int32_t maxPolyphony = 32;     // 0 = no maximum
    int32_t priority = 1;          // base priority of the patch's voices
};

// The engine's voice pool.
class VyVoiceManager {
public:
    static constexpr int32_t kVoiceCount = kPoolVoiceCount;
    static constexpr int32_t kVoiceBytes = kPoolVoiceBytes;
    static constexpr int32_t kOverloadCap = 16;  // fewest voices the overload limiter allows

    struct Entry {
        VyVoice* voice;     // bound for life
        VyVoiceUser* user;  // null while free
        Entry* next;
        Entry* prev;
    };

    // 1024 zero-filled voices, free list in index order, all limits 1024.
    VyVoiceManager();
    virtual ~VyVoiceManager();
    VyVoiceManager(const VyVoiceManager&) = delete;
    VyVoiceManager& operator=(const VyVoiceManager&) = delete;

    // The engine's "Max Polyphony": maxPolyphony = min(n, 1024), limit recomputed.
    void setMaxPolyphony(int32_t n);

    // The overload limiter, once per block before rendering. Overloaded: the
    // cap becomes 16, or with more than 16 active voices the one with the
    // smallest priority is stopped (soft: its owner fades it; hard: it returns
    // to the pool at once) and the cap becomes the active count. Not
    // overloaded: the cap becomes 1024. Then limit = min(maxPolyphony, cap).
    void limitVoicesForCpuLoad(bool overloaded, bool soft, int32_t frames);

    // Takes a voice for user: from the free list while fewer than voiceLimit
    // are active, else the active voice with the smallest priority is taken
    // from its owner (unlinkVoice). The voice's priority becomes 999999.9.
    // Null only when the pool has neither a free nor an active voice.
    VyVoice* takeVoice(VyVoiceUser* user);

    // Puts an active voice back on the free list (ignored for a free voice).
    void returnVoice(VyVoice* voice);

    // The voice numbered index (null outside 0..1023).
    VyVoice* voiceAt(int32_t index) const;

    Entry entries[kVoiceCount];
    Entry* freeHead = nullptr;
    Entry* activeHead = nullptr;
    int32_t activeCount = 0;
    int32_t voiceLimit = kVoiceCount;    // how many may be active before a request steals
    int32_t maxPolyphony = kVoiceCount;  // configured maximum
    int32_t cpuCap = kVoiceCount;

private:
    Entry* lowestPriorityActive() const;

    std::byte* block_ = nullptr;
};

// The voice-pool client of a polyphonic instrument (a base alongside zpDSP).
class VyVoiceUser {
public:
    VyVoiceUser() = default;

    // Takes a voice out of this user (and its patch's list) without returning
    // it to the pool. Null, with nothing changed, when the user does not hold it.
    virtual VyVoice* unlinkVoice(VyVoice* voice);
    // Asks the user to stop a voice. The base version removes it from the
    // user's list and frees it at once; instruments fade it and free it later.
    // A non-null report receives the voice's note and state.
    virtual void stopVoice(VyVoice* voice, int* report);
    // Frees every voice still held.
    virtual ~VyVoiceUser();
    // Binds the user to its owning patch and the patch's pool; empties the list. Returns 0.
    virtual int attach(PatchVoiceAccounting* owningPatch);
    // Pops every voice from the list and frees it.
    virtual void freeAllVoices();
    // The voice request (user limit, pool, patch limit); the voice comes back
    // at the head of the user's list with state 4. Null only when not attached.
    virtual VyVoice* allocateVoice(int tag, int* report);
    // Returns a voice the caller has already taken out of the user's list: out
    // of the patch's list, back to the pool, user count - 1. Ignored for a
    // voice this user does not own.
    virtual void freeVoice(VyVoice* voice);
    // The user's maximum (0 = none).
    virtual void setMaxVoices(int maximum);
    // Added to the patch's base priority of each new voice.
    virtual void setPriority(int priority);

    VyVoiceUser(const VyVoiceUser&) = delete;
    VyVoiceUser& operator=(const VyVoiceUser&) = delete;

    PatchVoiceAccounting* patch = nullptr;
    VyVoiceManager* voiceManager = nullptr;
    VyVoice* voiceHead = nullptr;  // newest first, linked through nextInUser
    int32_t voiceCount = 0;
    int32_t maxVoices = 0;
    int32_t prioritySetting = 1;

protected:
    // Unlinks from the user's list; false when the voice is not in it.
    bool removeFromUserList(VyVoice* voice);
    // Unlinks from the patch's list (patch count - 1 when found).
    void removeFromPatchList(VyVoice* voice);
};

} // namespace Rux::Vy
