#pragma once
// How the phrase sequencers share their phrases between the control side (the
// editor, data ids, the patch state, the randomizer, MIDI import) and the
// audio thread (the player and the recorder) without a lock:
//
// - The control side owns the phrase store and edits it. After each edit it
//   publishes a copy of the phrase (PublishedRecord); at the start of every
//   block the audio thread takes the newest copy of the phrase it plays into
//   its own working copy and relocates. The player never sees a half-written
//   phrase.
// - The recorder changes the working copy on the audio thread and hands each
//   change to the control side as a small operation (a ring the control side
//   drains before it edits and at idle), which applies it to its store with
//   the same code. Each published copy names how many operations it folds
//   in; the audio thread replays the newer ones it has made itself, so a
//   copy published in between does not undo a recorded note.
// - Requests the audio thread must carry out (starts, stops, auditions,
//   recording switches) travel in a ControlRequestRing to the start of the
//   next block.

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/midi/MidiThreadTools.h"
#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy {

// A change the recorder made to the phrase it plays.
struct RecorderOp {
    enum Kind : int32_t {
        Insert = 1,          // a new event (time, note, level, length, flags)
        SetLength = 2,       // the recorded event of note at time: length (< 0: unchanged), flags
        Delete = 3,          // the event of note at time
        ClearMarks = 4,      // every event loses its being-recorded mark
    };
    int32_t kind = 0;
    int32_t phrase = 0;
    int32_t note = 0;
    uint32_t flags = 0;
    float time = 0.0f;
    float length = 0.0f;
    float level = 0.0f;
    uint32_t sequence = 0;
};

// A request of the control side to the audio thread; the module defines the
// kinds and arguments.
struct PhraseRequest {
    int32_t kind = 0;
    int32_t a = 0;
    int32_t b = 0;
    float f = 0.0f;
};

template <class Record>
struct PublishedPhrase {
    Record phrase;
    uint64_t revision = 0;       // counts the publications of this phrase
    uint32_t recorderOps = 0;    // recorder operations folded into it
    bool structural = true;      // events moved, came or went: the player relocates
};

template <class Record>
class PhraseExchange {
public:
    static constexpr uint32_t kOpCapacity = 1024;
    using Requests = ControlRequestRing<PhraseRequest, 256>;

    PhraseExchange() : log_(new RecorderOp[kOpCapacity]) {}
    PhraseExchange(const PhraseExchange&) = delete;
    PhraseExchange& operator=(const PhraseExchange&) = delete;

    // ---- control side

    // Publishes phrase p as it stands in the store. structural: the order,
    // times or number of events may have changed (the player relocates);
    // otherwise only values of events changed.
    void publish(int32_t p, const Record& phrase, bool structural = true) {
        if (p < 0 || p >= kPhraseCount) return;
        const uint64_t revision = ++revisions_[p];
        const uint32_t applied = applied_;
        published_[p].publishInPlace([&](PublishedPhrase<Record>& out) {
            std::memcpy(static_cast<void*>(&out.phrase), &phrase, sizeof(Record));
            out.revision = revision;
            out.recorderOps = applied;
            out.structural = structural;
        });
    }

    // Hands every waiting recorder operation to apply (op); returns how many.
    template <class F>
    int drainRecorderOps(F&& apply) {
        return ops_.drain([&](const RecorderOp& op) {
            applied_ = op.sequence + 1;
            apply(op);
        });
    }

    // Frees the copies the audio thread has let go.
    void collect() {
        for (auto& p : published_) p.collect();
    }

    bool request(const PhraseRequest& r) { return requests_.push(r); }
    bool request(int32_t kind, int32_t a = 0, int32_t b = 0, float f = 0.0f) {
        return requests_.push(PhraseRequest{kind, a, b, f});
    }

    // ---- audio thread

    enum Taken : int32_t { Unchanged = 0, ValuesChanged = 1, Restructured = 2 };

    // Takes the newest copy of phrase p. When it is newer than the one the
    // working copy came from (revision), copies it into working and replays
    // the recorder operations it lacks through replay (op, working).
    // Restructured when the player must relocate.
    template <class F>
    Taken take(int32_t p, Record& working, uint64_t& revision, F&& replay) {
        if (p < 0 || p >= kPhraseCount) return Unchanged;
        const PublishedPhrase<Record>& copy = published_[p].acquire();
        if (copy.revision == revision) return Unchanged;
        const bool wasAnother = revision == 0 || copy.revision != revision + 1;
        revision = copy.revision;
        std::memcpy(static_cast<void*>(&working), &copy.phrase, sizeof(Record));
        const uint32_t from = copy.recorderOps;
        if (produced_ - from <= kOpCapacity) {
            for (uint32_t s = from; s != produced_; ++s) {
                const RecorderOp& op = log_[s % kOpCapacity];
                if (op.sequence == s && op.phrase == p) replay(op, working);
            }
        }
        return copy.structural || wasAnother ? Restructured : ValuesChanged;
    }

    // Hands a recorder operation to the control side.
    void post(RecorderOp op) {
        op.sequence = produced_++;
        log_[op.sequence % kOpCapacity] = op;
        if (!ops_.push(op)) droppedOps_.fetch_add(1, std::memory_order_relaxed);
    }

    Requests& requests() { return requests_; }

    uint32_t droppedOps() const { return droppedOps_.load(std::memory_order_relaxed); }

private:
    PublishedRecord<PublishedPhrase<Record>> published_[kPhraseCount];
    Requests requests_;
    ControlRequestRing<RecorderOp, kOpCapacity> ops_;
    uint64_t revisions_[kPhraseCount] = {};  // control side
    uint32_t applied_ = 0;                   // control side
    std::unique_ptr<RecorderOp[]> log_;      // audio side
    uint32_t produced_ = 0;                  // audio side
    std::atomic<uint32_t> droppedOps_{0};
};

} // namespace Rux::Vy
