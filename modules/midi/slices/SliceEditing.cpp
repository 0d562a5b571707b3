// Editing of the slice sequencer's variations on the control side: the
// editor's gestures and macros, undo, the T.E.L.U.K randomizer and the slice
// player's own slice edits. Every edit ends by publishing the variation,
// which the player takes at the start of its next block.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/midi/slices/SliceSequencer.h"

namespace Rux::Vy {

namespace {

// Randomizer plan by counter: swap, repeat, substitute.
constexpr bool kSlicePlan[10][3] = {{false, false, true}, {false, true, true}, {false, true, true},
                                    {true, false, false}, {false, false, true}, {true, false, true},
                                    {false, true, true},  {true, true, false},  {false, false, true},
                                    {true, true, true}};
// Number of swap attempts the randomizer makes before it gives up and restores the pattern it
// started from. Each attempt re-rolls from that same copy.
constexpr int32_t kSliceSwapTries = 64;

// Returns the event only when i lies below both count and kMaxEvents, so an overgrown count never
// indexes past the array. Otherwise it returns null.
SliceEvent* eventAt(SlicePattern& p, int32_t i) {
    return i >= 0 && i < std::min(p.count, SlicePattern::kMaxEvents) ? &p.events[i] : nullptr;
}

// Folds a beat position through slices::wrapInto with a span of 4, so events at the same place in
// different bars compare equal. The randomizer uses this to spread a change across bars.
float sliceMod4(float x) { return static_cast<float>(slices::wrapInto(x, 4.0)); }

// v moved by q (-1..1) at depth d, kept in 0..1.
float sliceNudge(float v, float q, float d) {
    // A positive q moves v toward 1 by q*d of the remaining headroom; a negative q scales v toward
    // 0. For example, v 0.5, q 0.5, d 1 gives 0.75, and q -0.5 gives 0.25. With d 0, v comes back
    // unchanged.
    v = q >= 0.0f ? v + q * d * (1.0f - v) : v * (1.0f + q * d);
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

// Takes one snapshot of the variation, tagged -2, before its first edit. firstSnapshot_ stops
// later calls from taking another, and an out-of-range v is ignored.
void SliceSequencer::markUndoStart(int32_t v) {
    if (v < 0 || v >= slices::kVariations || firstSnapshot_[v]) return;
    histories_[v]->push(&live_[v], -2, v, true);
    firstSnapshot_[v] = true;
}

void SliceSequencer::pushUndo(int32_t v) {
    if (v < 0 || v >= slices::kVariations) return;
    UndoHistory& h = *histories_[v];
    // A redo back to the newest snapshot leaves a reload pending that would
    // swallow this edit's snapshot: let it go first, so the edit can be undone.
    if (h.reloadPending() && h.stepsBack() == 0) h.push(&live_[editVariation()], editCounter_, v, false);
    // The edit's own snapshot, tagged with editCounter_.
    h.push(&live_[editVariation()], editCounter_, v, false);
}

// Both queries look only at the history of the variation being edited.
bool SliceSequencer::canUndoEdit() const { return histories_[editVariation()]->canUndo(); }
bool SliceSequencer::canRedoEdit() const { return histories_[editVariation()]->canRedo(); }

void SliceSequencer::undoEdit() {
    drainRecorder();
    const int32_t e = editVariation();
    // Clearing the flag makes the next randomize take its base from the pattern as it stands after
    // this undo.
    randomizeBaseValid_ = false;
    UndoHistory& h = *histories_[e];
    // The count test keeps the oldest snapshot as a floor. With 2 snapshots, undo works at
    // stepsBack 0 (2 >= 2) but not at stepsBack 1 (2 >= 3 fails). Only a successful step is
    // committed and redrawn.
    if (h.count() >= h.stepsBack() + 2 && h.undo(&live_[e])) {
        commit(e);
        buildDisplayData();
    }
}

void SliceSequencer::redoEdit() {
    drainRecorder();
    const int32_t e = editVariation();
    randomizeBaseValid_ = false;
    UndoHistory& h = *histories_[e];
    // Redo needs at least one step already taken back.
    if (h.stepsBack() > 0 && h.redo(&live_[e])) {
        commit(e);
        buildDisplayData();
    }
}

void SliceSequencer::revert() {
    const int32_t e = editVariation();
    randomizeBaseValid_ = false;
    // Copies the backup over the live variation wholesale and publishes it.
    live_[e] = backup_[e];
    commit(e);
    buildDisplayData();
}

void SliceSequencer::deleteEvent(SlicePattern& p, int32_t i) const {
    // The count is clamped to capacity before shifting. For example, count 3 and i 0 moves events
    // 1 and 2 down to slots 0 and 1, sets count to 2, and resets slot 2 to a default SliceEvent,
    // so no stale event sits past count.
    const int32_t count = std::min(p.count, SlicePattern::kMaxEvents);
    if (i < 0 || i >= count) return;
    for (int32_t k = i; k + 1 < count; ++k) p.events[k] = p.events[k + 1];
    p.count = count - 1;
    p.events[count - 1] = SliceEvent();
}

// ---------------------------------------------------------------------------
// Gestures (data 79)

void SliceSequencer::editCommand(int32_t command, int32_t index, float x, float y, int32_t flags) {
    // Command codes: 0 selects, 1 drags, 3 sets a step value, 4 adds, 5 deletes, 6 and 7 audition
    // by event or by slice, 9 runs a macro, 10 toggles mute, 11 and 12 set loop start and end, and
    // 13 ends a gesture. Every command clears randomizeBaseValid_, so the next randomize starts
    // from the edited pattern.
    const int32_t e = editVariation();
    SlicePattern& p = live_[e];
    randomizeBaseValid_ = false;
    const bool validEvent = index >= 0 && index < std::min(p.count, SlicePattern::kMaxEvents);
    switch (command) {
    case 0:
        ++editCounter_;
        // Selection stores the event's position and slice. moveEvent then treats x as an offset
        // from that position and compares its new slice against that slice.
        selectedEvent_ = validEvent ? index : -1;
        if (validEvent) {
            selectedPosition_ = p.events[index].position;
            selectedSlice_ = p.events[index].slice;
        }
        break;
    case 1:
        gesture_ = true;
        gestureMirror_.store(true, std::memory_order_relaxed);
        markUndoStart(e);
        moveEvent(index, x, y, flags);
        break;
    case 3:
        // Only the first step of a gesture bumps editCounter_, so every step of one drag passes
        // the same counter value to pushUndo. Command 13 clears gesture_, so the next drag gets a
        // new value.
        if (!gesture_) ++editCounter_;
        gesture_ = true;
        gestureMirror_.store(true, std::memory_order_relaxed);
        markUndoStart(e);
        // y carries the flag bits; a value out of the int range sets none.
        setStepValue(index, x, std::fabs(y) < 2.0e9f ? static_cast<int32_t>(y) : 0);
        pushUndo(e);
        commit(e, false);
        buildDisplayData();
        break;
    case 4:
        ++editCounter_;
        markUndoStart(e);
        // The undo start is marked before the add, so it exists even when addEvent refuses.
        if (addEvent(x, y)) {
            pushUndo(e);
            commit(e);
            buildDisplayData();
        }
        break;
    case 5:
        ++editCounter_;
        markUndoStart(e);
        if (!validEvent) break;
        deleteEvent(p, index);
        pushUndo(e);
        commit(e);
        buildDisplayData();
        break;
    case 6:
    case 7: {
        int32_t slice = index;
        if (command == 6) {
            if (!validEvent) break;
            slice = p.events[index].slice;
        }
        // Slices above 127 - 48 are not auditioned; command 7 takes the slice number directly from
        // index.
        if (slice < 0 || slice > 127 - 48) break;
        exchange_.request(ReqAudition, slice);
        break;
    }
    case 9:
        ++editCounter_;
        macro(index);
        break;
    case 10:
        markUndoStart(e);
        if (!validEvent) break;
        // XOR, so repeating the command unmutes the event.
        if (SliceEvent* muted = eventAt(p, index)) muted->flags ^= SliceEvent::kMuted;
        pushUndo(e);
        commit(e, false);
        buildDisplayData();
        break;
    case 11:
    case 12: {
        // x in 0..1 maps onto 0..16 beats, so 0.5 is beat 8. Start is held a quarter beat below
        // the end (never below 0), and end a quarter beat above the start.
        const float beats = std::clamp(x, 0.0f, 1.0f) * 16.0f;
        if (command == 11) p.loopStart = std::min(beats, std::max(0.0f, p.loopEnd - 0.25f));
        else p.loopEnd = std::max(beats, p.loopStart + 0.25f);
        commit(e);
        buildDisplayData();
        break;
    }
    case 13:
        gesture_ = false;
        gestureMirror_.store(false, std::memory_order_relaxed);
        break;
    default: break;
    }
}

void SliceSequencer::moveEvent(int32_t index, float x, float y, int32_t flags) {
    const int32_t e = editVariation();
    SlicePattern& p = live_[e];
    p.count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    if (index < 0 || index >= p.count) return;
    const float g = editGrid();
    SliceEvent& ev = p.events[index];
    const float top = static_cast<float>(SlicePattern::kMaxEvents - 1);
    // y picks the slice, clamped to 0..kMaxEvents-1. NaN or infinity falls back to slice 0.
    ev.slice = static_cast<int32_t>(std::isfinite(y) ? std::clamp(y, 0.0f, top) : 0.0f);
    // The drop position is the selected position plus the drag x, held in 0..15.95.
    float w = std::max(0.0f, std::min(x + selectedPosition_, 15.95f));
    // Snaps to the nearest grid line unless flag bit 2 is set. With g 0.25, w 1.1 becomes
    // trunc(1.225 / 0.25) * 0.25 = 1.0.
    if (!(flags & 2)) w = std::trunc((w + g / 2.0f) / g) * g;
    // If the drag changed the slice and landed within max(g/2, 0.1) of where it started, the old
    // position is kept. This stops a mostly vertical drag from shifting the event in time.
    if (ev.slice != selectedSlice_ && std::fabs(selectedPosition_ - w) <= std::max(g / 2.0f, 0.1f)) w = selectedPosition_;
    ev.position = w;
    // The index sortEvents returns for the dragged event becomes the selection.
    selectedEvent_ = slices::sortEvents(p, index);
    pushUndo(e);
    commit(e);
    buildDisplayData();
}

void SliceSequencer::setStepValue(int32_t i, float x, int32_t flags) {
    SlicePattern& p = live_[editVariation()];
    p.count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    if (i < 0 || i >= p.count) return;
    // show picks the lane: 0 level, 1 pitch, 2 filter, 3 decay, 4 pan, and 5 the reverse flag.
    // Flag bit 1 widens the range from event i to every event.
    const int32_t show = midi::stepOf(getParameter(RowViewParam), 5);
    const int32_t from = (flags & 1) ? 0 : i;
    const int32_t to = (flags & 1) ? p.count : i + 1;
    auto field = [&](SliceEvent& ev) -> float* {
        switch (show) {
        case 0: return &ev.level;
        case 1: return &ev.pitch;
        case 2: return &ev.filter;
        case 3: return &ev.decay;
        case 4: return &ev.pan;
        default: return nullptr;
        }
    };
    // Bit 4 resets the lane to its default across the range. Any show outside 0..4 clears the
    // reverse flag.
    if (flags & 4) {
        const float level = defaultLevel();
        for (int32_t k = from; k < to; ++k) {
            SliceEvent& ev = p.events[k];
            switch (show) {
            case 0: ev.level = level; break;
            case 1: ev.pitch = 0.0f; break;
            case 2: ev.filter = 1.0f; break;
            case 3: ev.decay = 1.0f; break;
            case 4: ev.pan = 0.0f; break;
            default: ev.flags &= ~SliceEvent::kReverse; break;
            }
        }
    } else if (show == 5) {
        for (int32_t k = from; k < to; ++k) {
            // Reverse is a switch: x above 0.5 sets it, anything else clears it.
            if (x > 0.5f) p.events[k].flags |= SliceEvent::kReverse;
            else p.events[k].flags &= ~SliceEvent::kReverse;
        }
    } else {
        const bool bipolar = show == 1 || show == 4;
        float v = std::clamp(x, 0.0f, 1.0f);
        if (bipolar) v = 2.0f * v - 1.0f;
        // The target for event i becomes a delta added to each event in range, so a whole-lane
        // drag keeps the lane's shape. For example, bipolar x 0.75 gives v 0.5; if event i's pitch
        // is 0.2, d is 0.3, and another event at 0.9 clamps to 1. Bit 2 instead steps by 0.01 in
        // the direction x moved since the last call.
        const float d = (flags & 2) ? (x > lastStepValue_ ? 0.01f : -0.01f) : v - *field(p.events[i]);
        for (int32_t k = from; k < to; ++k) {
            float* f = field(p.events[k]);
            *f = bipolar ? std::clamp(*f + d, -1.0f, 1.0f) : std::clamp(*f + d, 0.0f, 1.0f);
        }
    }
    // Kept for the direction test of the next fine step.
    lastStepValue_ = x;
}

bool SliceSequencer::addEvent(float x, float y) {
    SlicePattern& p = live_[editVariation()];
    // Rejects negative x, NaN, and anything within 0.05 beat of the loop end.
    if (!(x >= 0.0f) || x > p.loopEnd - 0.05f) return false;  // NaN too
    const float g = editGrid();
    const float position = std::trunc((x + g / 2.0f) / g) * g;
    // The first event within max(g/2, 0.02) of the snapped position is replaced. Because the
    // capacity check comes after that delete, a full pattern can still swap an event.
    const float near = std::max(g / 2.0f, 0.02f);
    for (int32_t i = 0; i < p.count; ++i)
        if (std::fabs(p.events[i].position - position) < near) {
            deleteEvent(p, i);
            break;
        }
    if (p.count >= SlicePattern::kMaxEvents) return false;
    SliceEvent ev;
    ev.position = position;
    const float top = static_cast<float>(SlicePattern::kMaxEvents - 1);
    ev.slice = static_cast<int32_t>(std::isfinite(y) ? std::clamp(y, 0.0f, top) : 0.0f);
    ev.level = defaultLevel();
    p.events[p.count++] = ev;
    // sortEvents puts the appended event into position order.
    slices::sortEvents(p, -1);
    return true;
}

// ---------------------------------------------------------------------------
// Macros

void SliceSequencer::macro(int32_t m) {
    // Macro 0 reverts to the backup, 1 resets every lane, 3 to 8 reset one lane each (level,
    // decay, filter, pitch, pan, reverse), and 9 doubles the loop. 2 and other values do nothing.
    const int32_t e = editVariation();
    switch (m) {
    case 0: revert(); break;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        markUndoStart(e);
        resetStepValues(m);
        pushUndo(e);
        commit(e, false);
        buildDisplayData();
        break;
    case 9: doubleLoop(); break;
    default: break;
    }
}

void SliceSequencer::resetStepValues(int32_t m) {
    SlicePattern& p = live_[editVariation()];
    p.count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    const float level = defaultLevel();
    for (int32_t i = 0; i < p.count; ++i) {
        SliceEvent& ev = p.events[i];
        if (m == 1 || m == 3) ev.level = level;
        if (m == 1 || m == 4) ev.decay = 1.0f;
        if (m == 1 || m == 5) ev.filter = 1.0f;
        if (m == 1 || m == 6) ev.pitch = 0.0f;
        if (m == 1 || m == 7) ev.pan = 0.0f;
        if (m == 1 || m == 8) ev.flags &= ~SliceEvent::kReverse;
    }
}

void SliceSequencer::doubleLoop() {
    const int32_t e = editVariation();
    markUndoStart(e);
    SlicePattern& p = live_[e];
    const int32_t n = p.count;
    const float span = p.loopEnd - p.loopStart;
    const float doubled = p.loopEnd + span;
    // Doubles only when there are events, twice their count fits, and the new end lands in 4..16
    // beats. Loop 0..4 gives span 4 and end 8; loop 0..12 would end at 24 and is refused. The undo
    // start is marked even when refused.
    if (!(n > 0 && 2 * n <= SlicePattern::kMaxEvents && doubled >= 4.0f && doubled <= 16.0f)) return;
    const int32_t first = slices::loopStartIndex(p);
    const int32_t end = slices::loopEndIndex(p);
    // Events past the loop end are dropped, then each event from the loop's first to its end is
    // copied span beats later. With loop 0..4, an event at 1.5 gets a copy at 5.5.
    p.count = end;
    if (first >= 0)
        for (int32_t i = first; i < end && p.count < SlicePattern::kMaxEvents; ++i) {
            SliceEvent copy = p.events[i];
            copy.position += span;
            p.events[p.count++] = copy;
        }
    p.loopEnd = doubled;
    pushUndo(e);
    commit(e);
    zoomToLoop();
    buildDisplayData();
}

// ---------------------------------------------------------------------------
// Randomizer (data 69)

void SliceSequencer::randomizeEdit() {
    const int32_t e = editVariation();
    ++editCounter_;
    markUndoStart(e);
    // The first randomize after any other edit resets the randomizer's history and keeps the
    // current pattern as base. Each result is then pushed after it.
    if (!randomizeBaseValid_) {
        randomizeHistory_->reset();
        randomizeBase_ = live_[e];
        randomizeHistory_->push(&live_[e]);
        randomizeBaseValid_ = true;
    }
    randomize(live_[e]);
    slices::sanitize(live_[e]);
    pushUndo(e);
    commit(e);
    randomizeHistory_->push(&live_[e]);
    buildDisplayData();
}

void SliceSequencer::restoreSliceOrder(SlicePattern& p) {
    // Each event whose roll exceeds 0.2 is set back to the slice equal to its index, pulling the
    // pattern toward playing slices in order.
    for (int32_t i = 0; i < p.count; ++i)
        if (rand01() > 0.2f) p.events[i].slice = i;
}

bool SliceSequencer::randomizeRejected(const SlicePattern& p, const SlicePattern& base) const {
    // Gives the smallest gap between neighbouring events, or 10000 for fewer than two. Positions
    // are read in index order, so sorted events are assumed.
    auto smallestGap = [](const SlicePattern& r) {
        float gap = 10000.0f;
        for (int32_t i = 1; i < r.count; ++i) gap = std::min(gap, r.events[i].position - r.events[i - 1].position);
        return gap;
    };
    const float a = smallestGap(base), b = smallestGap(p);
    // h and g are the space from the last event to the end of its 4-beat bar: a last event at
    // 15.25 gives 0.75.
    const float h = base.count > 0 ? std::fmod(16.0f - base.events[base.count - 1].position, 4.0f) : 0.0f;
    const float g = p.count > 0 ? std::fmod(16.0f - p.events[p.count - 1].position, 4.0f) : 0.0f;
    const bool firstOk = base.count == 0 || p.count == 0 || base.events[0].position <= 1.0f ||
                         std::fabs(base.events[0].position - p.events[0].position) <= 1.0f;
    // Rejects when the smaller of the result's tail and gap falls below 0.7 of the base's. It also
    // rejects when the base's first event sits after beat 1 and the result's first moved more than
    // a beat. For example, base gap 0.25 and tail 0.75 set the floor at 0.175, so a result with a
    // 0.125 gap is rejected.
    return !(std::min(g, b) >= 0.7f * std::min(h, a) && firstOk);
}

void SliceSequencer::randomize(SlicePattern& p) {
    p.count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    const float depth = std::clamp(getParameter(RowRandDepth), 0.0f, 1.0f);
    // Squaring keeps low depths gentle: depth 0.5 gives 0.25.
    const float e2 = depth * depth;
    const bool reorder = getParameter(RowRandReorder) > 0.5f;
    if (reorder && depth > 0.0f) {
        const int32_t f = randomizeCounter_;
        // The counter picks a row of kSlicePlan. It is wrapped modulo 10 at the end of this branch
        // and advances only while reordering runs.
        const bool* plan = kSlicePlan[f];
        // Rows whose counter is not a multiple of 3 restart from the saved base; rows 0, 3, 6 and
        // 9 build on the previous result.
        if (f % 3 != 0 && randomizeBaseValid_) p = randomizeBase_;
        if (plan[0]) {
            // Without a whole bar there is no distance to swap over.
            const int32_t bars = static_cast<int32_t>(p.loopEnd * 0.25f + 0.025f);
            if (bars > 0) {
                const SlicePattern base = p;
                bool accepted = false;
                for (int32_t attempt = 0; attempt < kSliceSwapTries && !accepted; ++attempt) {
                    p = base;
                    // At depth 0 this is a single pass; greater depth allows more.
                    const int32_t passes = 1 + static_cast<int32_t>(rand01() * (2.5f * e2 + 0.5f));
                    float l = 0.0f;
                    for (int32_t pass = 0; pass < passes; ++pass) {
                        const float A = rand01(), B = rand01(), C = rand01();
                        for (int32_t j = 0; j < bars; ++j) {
                            // In each bar j, two windows of width o = 2A lie in the bar's first
                            // and second halves. Events in the first window move forward by l and
                            // those in the second move back by l, where l is their distance cut to
                            // a multiple of 0.5. For example, A 0.25, B 0.5, C 0 give o 0.5, u
                            // 4j+0.75, t 4j+2 and l 1.0.
                            const float o = 2.0f * A;
                            const float u = 4.0f * static_cast<float>(j) + (2.0f - o) * B;
                            const float t = 4.0f * static_cast<float>(j) + 2.0f + (2.0f - o) * C;
                            l = (t - u) - std::fmod(t - u, 0.5f);
                            for (int32_t i = 0; i < p.count; ++i) {
                                float& pos = p.events[i].position;
                                if (u <= pos && pos <= u + o) pos += l;
                                else if (t <= pos && pos <= t + o) pos -= l;
                            }
                        }
                        slices::sortEvents(p, -1);
                        restoreSliceOrder(p);
                    }
                    // An attempt is kept only if it passes randomizeRejected and the last bar's
                    // shift l was at least 0.6. Since l is a multiple of 0.5, that means a full
                    // beat.
                    accepted = !randomizeRejected(p, base) && l >= 0.6f;
                }
                if (!accepted) p = base;
            }
        }
        if (plan[1]) {
            // When no swap ran, slice order is restored first. Each event copies its predecessor's
            // slice when r > 0.99 - 0.4·e2 (0.59 at full depth), and above 0.99 - 0.15·e2 (0.84)
            // also passes it to the next event.
            if (!plan[0]) restoreSliceOrder(p);
            for (int32_t i = 1; i < p.count; ++i) {
                const float r = rand01();
                if (r > 0.99f - 0.4f * e2) {
                    p.events[i].slice = p.events[i - 1].slice;
                    if (r > 0.99f - 0.15f * e2 && i < p.count - 1) p.events[i + 1].slice = p.events[i - 1].slice;
                }
            }
        }
        if (plan[2] && p.count > 0) {
            for (int32_t i = 0; i < p.count; ++i) {
                const float m = rand01();
                if (!(m > 0.95f - 0.3f * e2)) continue;
                // s lies in 0..count-1; the 0.1 keeps a roll of 1 from reaching count. At full
                // depth the substitute threshold is 0.65.
                const int32_t s = static_cast<int32_t>((static_cast<float>(p.count) - 0.1f) * rand01());
                p.events[i].slice = s;
                const float bar = sliceMod4(p.events[i].position);
                // Rolls above 0.92, or above 0.85 on events outside the last 0.7 beat of their
                // bar, give the same slice to events at that place in every bar, within a 0.1
                // window starting 0.05 before. A position below 0.05 leaves u negative and
                // unwrapped.
                if (m > 0.92f || (bar <= 3.3f && m > 0.85f)) {
                    float u = p.events[i].position - 0.05f;
                    if (u >= 0.0f) u = sliceMod4(u);
                    for (int32_t k = 0; k < p.count; ++k) {
                        const float q = sliceMod4(p.events[k].position);
                        if (q > u && q < u + 0.1f) p.events[k].slice = s;
                    }
                }
            }
        }
        randomizeCounter_ = (f + 1) % 10;
    }
    // Lane randomizing runs whether or not reordering did. Bipolar pitch and pan are mapped to
    // 0..1 for sliceNudge and back.
    const bool lev = getParameter(RowRandLevel) > 0.5f, pit = getParameter(RowRandPitch) > 0.5f;
    const bool fil = getParameter(RowRandFilter) > 0.5f, dec = getParameter(RowRandDecay) > 0.5f;
    const bool pan = getParameter(RowRandPan) > 0.5f, rev = getParameter(RowRandReverse) > 0.5f;
    for (int32_t i = 0; i < p.count; ++i) {
        SliceEvent& ev = p.events[i];
        if (lev) ev.level = sliceNudge(ev.level, 2.0f * rand01() - 1.0f, depth);
        if (pit) ev.pitch = 2.0f * sliceNudge((ev.pitch + 1.0f) * 0.5f, 2.0f * rand01() - 1.0f, depth) - 1.0f;
        if (fil) ev.filter = sliceNudge(ev.filter, 2.0f * rand01() - 1.0f, depth);
        if (dec) ev.decay = sliceNudge(ev.decay, 2.0f * rand01() - 1.0f, depth);
        if (pan) ev.pan = 2.0f * sliceNudge((ev.pan + 1.0f) * 0.5f, 2.0f * rand01() - 1.0f, depth) - 1.0f;
        if (rev) {
            const float q = 2.0f * rand01() - 1.0f;
            // Reverse is set when q exceeds 1 - depth; at depth 0.5, q must pass 0.5. Unless q is
            // -0.6 or lower, the same choice is written to events at that place in other bars.
            const bool reversed = q > 1.0f - depth;
            if (reversed) ev.flags |= SliceEvent::kReverse;
            else ev.flags &= ~SliceEvent::kReverse;
            if (q > -0.6f) {
                float u = ev.position - 0.05f;
                if (u >= 0.0f) u = sliceMod4(u);
                for (int32_t k = 0; k < p.count; ++k) {
                    const float w = sliceMod4(p.events[k].position);
                    if (k == i || !(w > u && w < u + 0.1f)) continue;
                    if (reversed) p.events[k].flags |= SliceEvent::kReverse;
                    else p.events[k].flags &= ~SliceEvent::kReverse;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The slice player's own edits ('adds', 'dels', 'movs')

namespace {

// True when each event j plays slice j; an empty pattern counts as in order.
bool sliceInOrder(const SlicePattern& p) {
    for (int32_t j = 0; j < p.count; ++j)
        if (p.events[j].slice != j) return false;
    return true;
}

} // namespace

// A variation still in order gets a new event for slice n at index n, and later events shift up
// with their slices renumbered. For example, order 0,1,2 with n 1 becomes 0,1,2,3, with the new
// event at index 1. Other variations move references at or above n up by one, stopping at
// kMaxEvents - 1.
void SliceSequencer::sliceAdded(float nf, float position) {
    if (!(nf >= 0.0f && nf < static_cast<float>(SlicePattern::kMaxEvents))) return;
    const int32_t n = static_cast<int32_t>(nf);
    for (SlicePattern& p : live_) {
        if (sliceInOrder(p) && n <= p.count && p.count < SlicePattern::kMaxEvents) {
            for (int32_t k = p.count; k > n; --k) {
                p.events[k] = p.events[k - 1];
                p.events[k].slice = k;
            }
            SliceEvent ev;
            ev.position = position;
            ev.slice = n;
            p.events[n] = ev;
            ++p.count;
        } else {
            for (int32_t i = 0; i < p.count; ++i)
                if (p.events[i].slice >= n && p.events[i].slice < SlicePattern::kMaxEvents - 1) ++p.events[i].slice;
        }
    }
    // Publishes every variation, since any of them may have changed.
    commitAll();
    buildDisplayData();
}

void SliceSequencer::sliceDeleted(int32_t n) {
    if (n < 0 || n >= SlicePattern::kMaxEvents) return;
    for (SlicePattern& p : live_) {
        // Walks backward so a deletion does not skip the following event. Higher references then
        // shift down to close the gap.
        for (int32_t i = p.count - 1; i >= 0; --i)
            if (p.events[i].slice == n) deleteEvent(p, i);
        for (int32_t i = 0; i < p.count; ++i)
            if (p.events[i].slice > n) --p.events[i].slice;
    }
    commitAll();
    buildDisplayData();
}

void SliceSequencer::sliceMoved(float nf, float position) {
    if (!(nf >= 0.0f && nf < static_cast<float>(SlicePattern::kMaxEvents))) return;
    const int32_t n = static_cast<int32_t>(nf);
    for (SlicePattern& p : live_)
        if (n < p.count && sliceInOrder(p) && std::fabs(position - p.events[n].position) < 0.25f)
            p.events[n].position = position;
    commitAll();
    buildDisplayData();
}

} // namespace Rux::Vy
