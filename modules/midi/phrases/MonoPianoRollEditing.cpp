// Piano-roll editing of the monophonic piano roll: the edit commands of data
// id 78, undo and redo, the macro actions, the randomize command and the
// flat view of the edited phrase. All of it runs on the editor's thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "modules/midi/phrases/MonoPhraseData.h"
#include "modules/midi/phrases/MonoPhraseRandomize.h"
#include "modules/midi/phrases/MonoPianoRoll.h"

namespace Rux::Vy {

// Pushes a snapshot of the phrase as it stands before the change, tagged -2, but only on the first
// call for a phrase; once preEdit_ is set for that phrase, later calls return without pushing.
void MonoPianoRoll::beginPhraseEdit(int32_t p) {
    p = clampPhrase(p);
    if (preEdit_[p]) return;
    preEdit_[p] = true;
    histories_[p]->push(&phrases_[p], -2, p, true);
}

// Pushes the phrase after the change under the current editCounter_. Every path through here also
// clears randomizeSeries_, so the next randomize command reads the phrase as it now is.
void MonoPianoRoll::endPhraseEdit(int32_t p) {
    p = clampPhrase(p);
    randomizeSeries_ = false;
    histories_[p]->push(&phrases_[p], editCounter_, p, false);
}

// The recorder is drained first so that notes recorded while looping are already in phrases_
// before the history overwrites them. The restored state passes through scratch_ and reaches the
// phrase only when the history call succeeds; it is then committed as a structural change.
void MonoPianoRoll::undoRedo(bool undo) {
    drainRecorder();
    randomizeSeries_ = false;
    const int32_t p = editedPhrase();
    UndoHistory& h = *histories_[p];
    if (undo ? !h.canUndo() : !h.canRedo()) return;
    if (!(undo ? h.undo(&scratch_) : h.redo(&scratch_))) return;
    phrases_[p] = scratch_;
    commitPhrase(p);
    publishEditView();
}

void MonoPianoRoll::publishEditView() {
    PianoRollView& v = *view_;
    const int32_t p = editedPhrase();
    const MonoPhraseRecord& r = phrases_[p];
    // The page row is read as one of five steps (0..4); step 4, the glide page, falls to each
    // switch's default branch.
    const int32_t page = midi::stepOf(getParameter(RowViewPage), 4);
    v.zero = 0;
    // The count is clamped to 0..kMaxEvents, so the loop below never reads past the events array,
    // even when the record holds a bad count.
    v.count = std::clamp(r.count, 0, MonoPhraseRecord::kMaxEvents);
    v.loopEnd = r.loopEnd;
    v.loopStart = r.loopStart;
    // Events are stored in phrase units; a shown start of 8 means the second half is in view.
    v.shownHalfStart = getParameter(RowViewBar) <= 0.5f ? 0.0f : 8.0f;
    v.editedPhrase = p;
    v.selectedEvent = selectedEvent_;
    // A non-finite value becomes 0 and is clamped into the int range, so the conversion below
    // stays defined.
    auto pageValue = [](float x) { return phrase::clampToInt(phrase::finiteOr(x, 0.0f), INT32_MIN, INT32_MAX); };
    for (int32_t i = 0; i < v.count; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        v.times[i] = e.time;
        v.lengths[i] = e.length;
        v.notes[i] = e.note;
        // Shows the note as the player would play it, after transposition and scale fitting,
        // alongside the stored note.
        v.playedNotes[i] = fittedNote(e.note);
        switch (page) {
        case PageVelocity: v.pageValues[i] = pageValue(e.velocity * 100.0f); break;
        case PageFilter: v.pageValues[i] = pageValue(e.filter * 100.0f); break;
        case PageDecay: v.pageValues[i] = pageValue(e.decay * 100.0f); break;
        // Maps pan -1..1 onto 0..100; for example, a pan of 0.2 shows as 60.
        case PagePan: v.pageValues[i] = pageValue((e.pan + 1.0f) * 50.0f); break;
        default: v.pageValues[i] = (e.flags & 2u) ? 100 : 2; break;
        }
        v.flags[i] = e.flags;
    }
    notifyObserver(rux::fourCC("vwpt"));
    notifyObserver(rux::fourCC("rand"));
}

// Copies the whole phrase, then removes every event outside the half in view. The walk runs
// backwards so that a removal does not shift an unvisited event into the current index.
// Second-half events are moved down by 8, so an event at 10.5 is stored as 2.5.
void MonoPianoRoll::copyBarHalf() {
    const MonoPhraseRecord& e = phrases_[editedPhrase()];
    const bool second = getParameter(RowViewBar) > 0.5f;
    clipboard_ = e;
    for (int32_t i = clipboard_.count - 1; i >= 0; --i) {
        MonoPhraseEvent& ev = clipboard_.events[i];
        if (second ? ev.time < 8.0f : ev.time >= 8.0f) phrase::removeEvent(clipboard_, i);
        else if (second) ev.time -= 8.0f;
    }
}

// Empties the half in view, then adds the clipboard's events there, moving them up by 8 for the
// second half. The loop stops at the first event that addEventCopy fails to place.
void MonoPianoRoll::pasteBarHalf() {
    MonoPhraseRecord& e = phrases_[editedPhrase()];
    const bool second = getParameter(RowViewBar) > 0.5f;
    const float grid = editGrid();
    for (int32_t i = e.count - 1; i >= 0; --i)
        if (second ? e.events[i].time >= 8.0f : e.events[i].time < 8.0f) phrase::removeEvent(e, i);
    for (int32_t i = 0; i < clipboard_.count; ++i) {
        MonoPhraseEvent c = clipboard_.events[i];
        if (second) c.time += 8.0f;
        if (monophrase::addEventCopy(e, c, grid, &lastInserted_) < 0) break;
    }
}

// Each action, including an unknown one, is bracketed as one undo step, committed and republished.
void MonoPianoRoll::macroAction(int32_t action) {
    const int32_t p = editedPhrase();
    MonoPhraseRecord& e = phrases_[p];
    beginPhraseEdit(p);
    switch (action) {
    case 0: e = saved_[p]; break;
    case 1: monophrase::shiftNotes(e, 12); break;
    case 2: monophrase::shiftNotes(e, -12); break;
    case 3:
        // Writes the fitted notes into the phrase. The player's transposition is then cleared, so
        // the player does not transpose these notes a second time.
        for (int32_t i = 0; i < e.count; ++i) e.events[i].note = std::clamp(fittedNote(e.events[i].note), 0, 127);
        exchange_.request(ReqClearTransposition);
        // Zeroes the mirror at once, so control-side reads of the transposition see 0 before the
        // player handles the request.
        transpositionMirror_.store(0, std::memory_order_relaxed);
        break;
    case 4: monophrase::snapToTriad(e, true); break;
    case 5: monophrase::snapToTriad(e, false); break;
    case 6: copyBarHalf(); break;
    case 7: pasteBarHalf(); break;
    case 8: monophrase::fixEventLengths(e, editGrid()); break;
    case 9: {
        const int32_t page = midi::stepOf(getParameter(RowViewPage), 4);
        for (int32_t i = 0; i < e.count; ++i) {
            MonoPhraseEvent& ev = e.events[i];
            switch (page) {
            // Velocity is inverted but floored at 0.08; for example, 0.95 becomes 0.08 instead of
            // 0.05.
            case PageVelocity: ev.velocity = std::max(1.0f - ev.velocity, 0.08f); break;
            case PageFilter: ev.filter = 1.0f - ev.filter; break;
            case PageDecay: ev.decay = 1.0f - ev.decay; break;
            case PagePan: ev.pan = -ev.pan; break;
            default: ev.flags ^= 2u; break;
            }
        }
        break;
    }
    default: break;
    }
    commitPhrase(p);
    endPhraseEdit(p);
    publishEditView();
}

// In flags, bit 0 selects every event, bit 1 nudges by ±0.01 toward the drawn value, and bit 2
// resets to defaults. editCounter_ advances only at the start of a gesture, so a whole stroke
// shares one counter value.
void MonoPianoRoll::draw(int32_t index, int32_t value, int32_t flags) {
    MonoPhraseRecord& e = phrases_[editedPhrase()];
    const int32_t page = midi::stepOf(getParameter(RowViewPage), 4);
    if (!gesture_) ++editCounter_;
    gesture_ = true;
    gestureMirror_.store(true, std::memory_order_relaxed);
    const bool all = flags & 1;
    if (!all) {
        // A single-event draw with a bad index returns after the gesture has started but before
        // anything changes.
        if (index < 0 || index >= e.count) return;
        selectedEvent_ = index;
        notifyObserver(rux::fourCC("crev"));
    }
    float step;
    if (flags & 2) {
        step = lastDrawnValue_ < value ? 0.01f : -0.01f;
    } else {
        float current = 0.0f;
        if (index >= 0 && index < e.count) {
            const MonoPhraseEvent& ev = e.events[index];
            switch (page) {
            case PageVelocity: current = ev.velocity; break;
            case PageFilter: current = ev.filter; break;
            case PageDecay: current = ev.decay; break;
            case PagePan: current = (ev.pan + 1.0f) * 0.5f; break;
            default: current = 0.0f; break;
            }
        }
        // The step is taken from the touched event, and the same step moves every event in range.
        // For example, velocity 0.4 drawn to 70 gives a step of 0.3, so the result is 0.7. With
        // pan -0.5, the current value is 0.25; drawn to 75, the step is 0.5 and the pan becomes
        // 0.5.
        step = static_cast<float>(value) * 0.01f - current;
    }
    const int32_t first = all ? 0 : index;
    // When all is set and the phrase is empty, last is -1 and the loop does nothing.
    const int32_t last = all ? e.count - 1 : index;
    const float velocity = (flags & 4) ? defaultVelocity() : 0.0f;
    beginPhraseEdit(editedPhrase());
    for (int32_t i = first; i <= last; ++i) {
        MonoPhraseEvent& ev = e.events[i];
        if (flags & 4) {
            switch (page) {
            case PageVelocity: ev.velocity = velocity; break;
            case PageFilter: ev.filter = 1.0f; break;
            case PageDecay: ev.decay = 1.0f; break;
            case PagePan: ev.pan = 0.0f; break;
            default: ev.flags &= ~2u; break;
            }
            continue;
        }
        switch (page) {
        case PageVelocity: ev.velocity = std::clamp(ev.velocity + step, 0.008f, 1.0f); break;
        case PageFilter: ev.filter = std::clamp(ev.filter + step, 0.0f, 1.0f); break;
        case PageDecay: ev.decay = std::clamp(ev.decay + step, 0.0f, 1.0f); break;
        case PagePan: ev.pan = 2.0f * std::clamp((ev.pan + 1.0f) * 0.5f + step, 0.0f, 1.0f) - 1.0f; break;
        default: ev.flags = value >= 1 ? (ev.flags | 2u) : (ev.flags & ~2u); break;
        }
    }
    endPhraseEdit(editedPhrase());
    lastDrawnValue_ = value;
    // The commit is non-structural, because drawing changes only event values and never moves
    // events.
    commitPhrase(editedPhrase(), false);
    publishEditView();
}

void MonoPianoRoll::randomizeEdited() {
    const int32_t p = editedPhrase();
    MonoPhraseRecord& e = phrases_[p];
    ++editCounter_;
    beginPhraseEdit(p);
    // The atomic flag, once consumed, forces a new series to start.
    if (seriesReset_.exchange(false, std::memory_order_acq_rel)) randomizeSeries_ = false;
    if (!randomizeSeries_) {
        // A new series records the phrase as its starting point.
        randomizeHistory_->reset();
        randomizeHistory_->push(&e);
        randomizeSeries_ = true;
    }
    // When the history holds a series start, that start is copied back over the phrase, so each
    // randomize works from the same base rather than from the previous result.
    if (randomizeHistory_->started()) std::memcpy(static_cast<void*>(&e), randomizeHistory_->seriesStart(), sizeof(MonoPhraseRecord));
    // The switch order here is the order that configure receives: reorder, level, filter, decay,
    // pan, glide.
    const bool switches[6] = {getParameter(RowRandReorder) > 0.5f, getParameter(RowRandLevel) > 0.5f,
                              getParameter(RowRandFilter) > 0.5f,  getParameter(RowRandDecay) > 0.5f,
                              getParameter(RowRandPan) > 0.5f,     getParameter(RowRandGlide) > 0.5f};
    randomizer_->configure(getParameter(RowRandDepth), switches, editGrid());
    randomizer_->randomizePhrase(e);
    endPhraseEdit(p);
    commitPhrase(p);
    // The result is pushed after the commit, so commands 19 and 20 can step back and forth through
    // the results.
    randomizeHistory_->push(&e);
    publishEditView();
}

void MonoPianoRoll::editPhrase(int32_t command, int32_t index, int32_t value, int32_t flags) {
    // Draining first makes each command act on a phrase that already holds the notes recorded
    // while looping.
    drainRecorder();
    lastInserted_ = -1;
    const int32_t p = editedPhrase();
    MonoPhraseRecord& e = phrases_[p];
    const float g = editGrid();
    const bool validEvent = index >= 0 && index < e.count;
    switch (command) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 13:
    case 14:
    case 16:
    case 17:
    // These commands end any randomize series; the others leave randomizeSeries_ as it is.
    case 25: randomizeSeries_ = false; break;
    default: break;
    }
    // The tail of the commands that move events: publication and the view.
    auto tail = [&] {
        // Event moves can change which event sits at the loop start, so the index is recomputed
        // before publishing.
        loopStartIndex_[p] = phrase::loopStartIndex(e);
        commitPhrase(p);
        publishEditView();
    };
    // A drag of an event takes one undo step for the whole gesture and, unless
    // it accumulates, starts each move from the phrase as the gesture found
    // it. True when index names an event of the phrase.
    auto dragEvent = [&] {
        if (!gesture_) ++editCounter_;
        gesture_ = true;
        gestureMirror_.store(true, std::memory_order_relaxed);
        if (!cumulative_) e = gestureCopy_;
        return index >= 0 && index < e.count;
    };
    switch (command) {
    case 0: {
        ++editCounter_;
        beginPhraseEdit(p);
        // Inserts note value at grid index times g; for example, with g 0.25, index 6 places the
        // note at 1.5.
        monophrase::insertEvent(e, static_cast<float>(index) * g, value, defaultVelocity(), g, &lastInserted_);
        endPhraseEdit(p);
        tail();
        break;
    }
    case 1: {
        ++editCounter_;
        if (!cumulative_) e = gestureCopy_;
        // A bad source index in flags still commits and republishes the restored gesture copy.
        if (flags < 0 || flags >= e.count) {
            tail();
            break;
        }
        beginPhraseEdit(p);
        MonoPhraseEvent copy = e.events[flags];
        copy.time = static_cast<float>(index) * g;
        copy.note = value;
        const int32_t at = monophrase::addEventCopy(e, copy, g, &lastInserted_);
        if (at >= 0) selectedEvent_ = at;
        endPhraseEdit(p);
        tail();
        break;
    }
    case 2:
        ++editCounter_;
        // The selection is cleared even when the index is invalid and nothing is removed.
        selectedEvent_ = -1;
        notifyObserver(rux::fourCC("crev"));
        if (!validEvent) break;
        beginPhraseEdit(p);
        phrase::removeEvent(e, index);
        endPhraseEdit(p);
        tail();
        break;
    case 3: {
        if (!dragEvent()) {
            tail();
            break;
        }
        selectedEvent_ = index;
        notifyObserver(rux::fourCC("crev"));
        beginPhraseEdit(p);
        // The new end, value times g, is capped at the phrase span. With g 0.25 and an event at
        // 1.0, value 8 gives a length of 1.0, while value 4 gives 0, which is below one grid step
        // and is not applied.
        const float length = std::min(static_cast<float>(value) * g, kPhraseSpan) - e.events[index].time;
        if (length >= g) e.events[index].length = length;
        monophrase::resolveOverlaps(e, index, g, &lastInserted_);
        endPhraseEdit(p);
        tail();
        break;
    }
    case 4: {
        if (!dragEvent()) {
            tail();
            break;
        }
        beginPhraseEdit(p);
        e.events[index].time = static_cast<float>(value) * g;
        e.events[index].note = flags;
        // Sorting can move the event, so the index that sortEvents returns, and then the one
        // resolveOverlaps returns, becomes the selection.
        int32_t at = monophrase::sortEvents(e, index);
        at = monophrase::resolveOverlaps(e, at, g, &lastInserted_);
        selectedEvent_ = at;
        notifyObserver(rux::fourCC("crev"));
        endPhraseEdit(p);
        tail();
        break;
    }
    case 5:
        ++editCounter_;
        if (!validEvent) break;
        selectedEvent_ = index;
        notifyObserver(rux::fourCC("crev"));
        beginPhraseEdit(p);
        // Bit 0 of the flags is toggled. Events keep their places, so the commit is
        // non-structural.
        e.events[index].flags ^= 1u;
        endPhraseEdit(p);
        commitPhrase(p, false);
        publishEditView();
        break;
    case 6: {
        ++editCounter_;
        if (!validEvent) break;
        selectedEvent_ = index;
        notifyObserver(rux::fourCC("crev"));
        // The value is clamped to 8..100 before use; on the pan page, 8 gives -0.84 and 100 gives
        // 1.0. The glide page reads the unclamped value and sets bit 2 from 51 upward.
        const float v = static_cast<float>(std::clamp(value, 8, 100));
        MonoPhraseEvent& ev = e.events[index];
        beginPhraseEdit(p);
        switch (midi::stepOf(getParameter(RowViewPage), 4)) {
        case PageVelocity: ev.velocity = v / 100.0f; break;
        case PageFilter: ev.filter = v / 100.0f; break;
        case PageDecay: ev.decay = v / 100.0f; break;
        case PagePan: ev.pan = v * 0.02f - 1.0f; break;
        default: ev.flags = value >= 51 ? (ev.flags | 2u) : (ev.flags & ~2u); break;
        }
        endPhraseEdit(p);
        commitPhrase(p, false);
        publishEditView();
        break;
    }
    case 7: draw(index, value, flags); break;
    case 8:
        ++editCounter_;
        // Ends the gesture and cumulative mode, so the next drag or draw starts a new undo step.
        gesture_ = false;
        cumulative_ = false;
        gestureMirror_.store(false, std::memory_order_relaxed);
        break;
    case 9:
        ++editCounter_;
        gesture_ = true;
        gestureMirror_.store(true, std::memory_order_relaxed);
        // Stores the snapshot that non-cumulative drags restart from on every move.
        gestureCopy_ = e;
        selectedEvent_ = index;
        notifyObserver(rux::fourCC("crev"));
        break;
    case 13:
        ++editCounter_;
        if (selectedEvent_ >= 0 && selectedEvent_ < e.count) {
            beginPhraseEdit(p);
            e.events[selectedEvent_].flags ^= 2u;
            endPhraseEdit(p);
        }
        notifyObserver(rux::fourCC("crev"));
        commitPhrase(p, false);
        publishEditView();
        break;
    case 14:
        ++editCounter_;
        // Only macro actions 0..9 are passed on.
        if (index >= 0 && index <= 9) macroAction(index);
        break;
    case 15: clipboard_ = e; break;
    case 16:
        // The clear takes no undo step and asks the player to stop if it is playing.
        phrase::clear(e, 0.0f, 4.0f);
        exchange_.request(ReqStopIfPlaying);
        commitPhrase(p);
        publishEditView();
        break;
    case 17:
        // An empty clipboard leaves the phrase untouched; otherwise the whole phrase is replaced
        // without an undo step.
        if (clipboard_.count < 1) break;
        e = clipboard_;
        tail();
        break;
    case 18: randomizeEdited(); break;
    case 19:
        if (randomizeHistory_->backSteps() > 0 && randomizeHistory_->back(&e)) tail();
        break;
    case 20:
        if (randomizeHistory_->forwardSteps() > 0 && randomizeHistory_->forward(&e)) tail();
        break;
    // Index carries the note to audition.
    case 21: exchange_.request(ReqAudition, index); break;
    case 22: exchange_.request(ReqAuditionRelease); break;
    case 23: cumulative_ = false; break;
    case 24:
        cumulative_ = true;
        // Switching to cumulative mode restores the gesture's starting phrase; later drags then
        // build on their own previous result.
        e = gestureCopy_;
        commitPhrase(p);
        publishEditView();
        break;
    case 25:
        ++editCounter_;
        gesture_ = true;
        gestureMirror_.store(true, std::memory_order_relaxed);
        // Starts a gesture from the current phrase without changing the selection.
        gestureCopy_ = e;
        break;
    default: break;
    }
}

} // namespace Rux::Vy
