// The loop automator's editor side: edit commands, selections, view data and
// undo. Control side only; the audio thread learns of every change through
// the published pattern and the request ring.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "modules/midi/automation/LoopAutomator.h"

namespace Rux::Vy {

using namespace automation;

namespace {

// Non-finite input (NaN, infinity) becomes 0 rather than being clamped. Finite values are held to
// -100..100, the range every edit path in this file writes.
float loopEditClamp(float v) { return std::isfinite(v) ? std::clamp(v, -100.0f, 100.0f) : 0.0f; }

// Half-open test: the first fields are inclusive and the end fields exclusive, so a rect with
// firstStep == endStep contains no cell.
bool rectContains(const StepSelectionRect& r, int32_t lane, int32_t step) {
    return step >= r.firstStep && step < r.endStep && lane >= r.firstLane && lane < r.endLane;
}

// End bounds may equal the step or lane count because they are exclusive. A rect shifted wholly
// off the grid collapses to an empty one: steps 3..5 moved by -10 become 0..0.
StepSelectionRect clampedRect(int32_t step, int32_t lane, int32_t endStep, int32_t endLane) {
    StepSelectionRect r;
    r.firstStep = std::clamp(step, 0, kAutomationSteps);
    r.firstLane = std::clamp(lane, 0, kAutomationLanes);
    r.endStep = std::clamp(endStep, 0, kAutomationSteps);
    r.endLane = std::clamp(endLane, 0, kAutomationLanes);
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Undo model

bool LoopAutomatorPatternModel::canUndo() { return module_->history_->canUndo(); }
bool LoopAutomatorPatternModel::canRedo() { return module_->history_->canRedo(); }
void LoopAutomatorPatternModel::undo() { module_->undoRedo(true); }
void LoopAutomatorPatternModel::redo() { module_->undoRedo(false); }

void LoopAutomator::undoRedo(bool undo) {
    AutomationPattern snapshot;
    if (undo) {
        // An undo or redo returns here with nothing changed when the history has nothing in that
        // direction or the snapshot fetch fails.
        if (!history_->canUndo() || !history_->undo(&snapshot)) return;
    } else {
        if (!history_->canRedo() || !history_->redo(&snapshot)) return;
    }
    // The selection is dropped first. The snapshot is sanitized before it becomes the live
    // pattern, then it is published, playback is requested for every lane (-1), and the view is
    // rebuilt.
    selectionCount_ = 0;
    sanitizePattern(snapshot);
    pattern_ = snapshot;
    publish();
    requestStart(false, -1);
    buildDisplay();
}

// Only the first call while baselineRecorded_ is false pushes anything: the pattern as it stood
// before the edit, tagged with gesture -2 and the true flag. Later calls leave the history to
// recordUndoStep.
void LoopAutomator::beginUndo() {
    if (baselineRecorded_) return;
    baselineRecorded_ = true;
    history_->push(&pattern_, -2, 0, true);
}

// Each step is tagged with the current gesture_, so all edits made between two increments of
// gesture_ carry the same tag.
void LoopAutomator::recordUndoStep() { history_->push(&pattern_, gesture_, 0, false); }

// ---------------------------------------------------------------------------
// Content and lanes

void LoopAutomator::contentCheck(int32_t lane, bool notifyNonEmpty) {
    // The lane's hasPoints is recomputed from its steps and published before any start or stop
    // request, so the audio thread already holds the new content. A lane that just emptied is
    // stopped and always reported. A lane that just gained its first point is started but only
    // reported when notifyNonEmpty. An unchanged state sends nothing.
    AutomationLane& a = pattern_.lanes[lane];
    const bool was = a.hasPoints != 0;
    const bool now = laneHasPoints(a);
    a.hasPoints = now ? 1 : 0;
    publish();
    if (was && !now) {
        requestStop(lane);
        laneContentChanged_.store(true, std::memory_order_release);
    } else if (!was && now) {
        requestStart(false, lane);
        if (notifyNonEmpty) laneContentChanged_.store(true, std::memory_order_release);
    }
}

void LoopAutomator::refreshAll(bool notify) {
    // Marks lanes that gained content in this pass, so the later passes can tell new content from
    // old.
    bool became[kAutomationLanes] = {};
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        AutomationLane& a = pattern_.lanes[l];
        const bool was = a.hasPoints != 0;
        a.hasPoints = laneHasPoints(a) ? 1 : 0;
        became[l] = !was && a.hasPoints;
    }
    // A single publish covers every lane, before any request is sent.
    publish();
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        const bool activeSwitch = getParameter(RowLaneActive1 + l) > 0.5f;
        // A lane that gained content is always reported but only started when its active switch is
        // on. Every empty lane is asked to stop, even one that was already empty.
        if (became[l]) {
            laneContentChanged_.store(true, std::memory_order_release);
            if (activeSwitch) requestStart(true, l);
        } else if (!pattern_.lanes[l].hasPoints) {
            requestStop(l);
        }
    }
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        const bool activeSwitch = getParameter(RowLaneActive1 + l) > 0.5f;
        // Constant-mode lanes that are switched on, hold points and are not running are started
        // here. Lanes started in the previous loop are skipped so no lane is requested twice.
        if (midi::stepOf(getParameter(RowLaneMode1 + l), 2) == Constant && activeSwitch && !laneRunning(l) &&
            !became[l] && pattern_.lanes[l].hasPoints)
            requestStart(true, l);
    }
    recordUndoStep();
    buildDisplay();
    if (notify) laneContentChanged_.store(true, std::memory_order_release);
}

void LoopAutomator::setViewLaneParameter(int32_t lane) {
    // The view lane is stored as lane/8 after clamping to 0..8, giving nine positions: lane 3
    // becomes 0.375.
    setParameter(RowViewLane, static_cast<float>(std::clamp(lane, 0, 8)) / 8.0f);
}

// ---------------------------------------------------------------------------
// Selection

bool LoopAutomator::inSelection(int32_t lane, int32_t step) const {
    // A cell is selected when any rect contains it. Rects may overlap. With a count of zero
    // nothing is selected.
    for (int32_t i = 0; i < selectionCount_; ++i)
        if (rectContains(selection_[i], lane, step)) return true;
    return false;
}

void LoopAutomator::revertSelection() {
    // With no selection the whole pattern, lane settings included, goes back to reference_.
    // Otherwise only the selected step cells are copied back and lane fields stay as they are.
    if (selectionCount_ == 0) {
        pattern_ = reference_;
        return;
    }
    for (int32_t l = 0; l < kAutomationLanes; ++l)
        for (int32_t s = 0; s < kAutomationSteps; ++s)
            if (inSelection(l, s)) pattern_.lanes[l].steps[s] = reference_.lanes[l].steps[s];
}

void LoopAutomator::transformSelection(int32_t type) {
    // The average is taken only over selected cells whose bit 1 is set. Unset cells are neither
    // counted nor changed.
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t l = 0; l < kAutomationLanes; ++l)
        for (int32_t s = 0; s < kAutomationSteps; ++s)
            if (inSelection(l, s) && (pattern_.lanes[l].steps[s].flags & 1)) {
                sum += pattern_.lanes[l].steps[s].value;
                ++count;
            }
    const float average = count ? sum / static_cast<float>(count) : 0.0f;
    // The ramps divide by count - 1, so fewer than two points leave the selection untouched.
    if ((type == 5 || type == 6) && count < 2) return;
    int32_t i = 0;
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        for (int32_t s = 0; s < kAutomationSteps; ++s) {
            if (!inSelection(l, s)) continue;
            AutomationStep& step = pattern_.lanes[l].steps[s];
            if (!(step.flags & 1)) continue;
            float& v = step.value;
            switch (type) {
            case 0: v = 0.0f; break;
            // Random values are clamped like every other result.
            case 1: v = static_cast<float>(random.next()) * 0.006103702f - 100.0f; break;
            case 2: v = average; break;
            // This spreads values away from the average with truncation: average 10 and value 30
            // give trunc(20 * 1.5) + 10 = 40. Type 4 pulls them toward it the same way.
            case 3: v = loopEditClamp(std::trunc((v - average) * 1.5f) + average); break;
            case 4: v = loopEditClamp(std::trunc((v - average) * 0.7f) + average); break;
            // With count 3, the ramp gives -100, 0 and 100 in visiting order.
            case 5: v = -100.0f + 200.0f * static_cast<float>(i) / static_cast<float>(count - 1); break;
            case 6: v = 100.0f - 200.0f * static_cast<float>(i) / static_cast<float>(count - 1); break;
            default: break;
            }
            // Every visited point is clamped again. Any type outside 0..6 therefore only clamps.
            v = loopEditClamp(v);
            // i counts only points, in lane order and then step order, so a ramp over several
            // lanes runs through one lane's points before the next lane's.
            ++i;
        }
    }
}

void LoopAutomator::dragSelectedValues(int32_t distance, bool zero, bool fine) {
    // Values come from drag_, the copy taken when the drag began, so repeated calls with a growing
    // distance do not build on each other. A coarse distance of 10 lowers each value by 19.3.
    const float f = fine ? 0.43f : 1.93f;
    for (int32_t l = 0; l < kAutomationLanes; ++l)
        for (int32_t s = 0; s < kAutomationSteps; ++s) {
            if (!inSelection(l, s) || !(pattern_.lanes[l].steps[s].flags & 1)) continue;
            pattern_.lanes[l].steps[s].value =
                zero ? 0.0f : loopEditClamp(drag_.lanes[l].steps[s].value - static_cast<float>(distance) * f);
        }
}

void LoopAutomator::placeMarkedSteps(const AutomationPattern& copy, int32_t dLane, int32_t dStep) {
    for (int32_t l = 0; l < kAutomationLanes; ++l)
        for (int32_t s = 0; s < kAutomationSteps; ++s) {
            const AutomationStep& from = copy.lanes[l].steps[s];
            // Only cells marked with bit 2 in the copy are placed. Marked cells without a point
            // clear their target, so empty parts of the copied area also overwrite.
            if (!(from.flags & 2)) continue;
            const int32_t tl = l + dLane, ts = s + dStep;
            // Targets shifted off the grid are dropped rather than wrapped.
            if (tl < 0 || tl >= kAutomationLanes || ts < 0 || ts >= kAutomationSteps) continue;
            AutomationStep& to = pattern_.lanes[tl].steps[ts];
            if (from.flags & 1) {
                // The target's flags become exactly 1, dropping any other bits it held.
                to.flags = 1;
                to.value = loopEditClamp(from.value);
            } else {
                to = AutomationStep{};
            }
        }
}

void LoopAutomator::invertSelection() {
    // The grids are indexed [step][lane] to match the step-major scan below.
    bool selected[kAutomationSteps][kAutomationLanes] = {};
    bool covered[kAutomationSteps][kAutomationLanes] = {};
    for (int32_t s = 0; s < kAutomationSteps; ++s)
        for (int32_t l = 0; l < kAutomationLanes; ++l) selected[s][l] = inSelection(l, s);
    StepSelectionRect rects[kMaxSelectionRects];
    int32_t count = 0;
    // Free cells are covered greedily: each new rect first extends across lanes while cells are
    // free, then over following steps while its whole lane span stays free. An empty selection
    // inverts to one rect over the grid. A full selection inverts to a count of zero.
    for (int32_t s = 0; s < kAutomationSteps; ++s) {
        for (int32_t l = 0; l < kAutomationLanes; ++l) {
            if (selected[s][l] || covered[s][l]) continue;
            // More rectangles than the selection holds: the selection stays.
            if (count == kMaxSelectionRects) return;
            int32_t endLane = l;
            while (endLane < kAutomationLanes && !selected[s][endLane] && !covered[s][endLane]) ++endLane;
            int32_t endStep = s + 1;
            for (; endStep < kAutomationSteps; ++endStep) {
                bool free = true;
                for (int32_t k = l; k < endLane && free; ++k) free = !selected[endStep][k] && !covered[endStep][k];
                if (!free) break;
            }
            for (int32_t x = s; x < endStep; ++x)
                for (int32_t k = l; k < endLane; ++k) covered[x][k] = true;
            rects[count++] = StepSelectionRect{s, l, endStep, endLane};
        }
    }
    std::memcpy(selection_, rects, sizeof(StepSelectionRect) * static_cast<size_t>(count));
    selectionCount_ = count;
}

// Only bit 1 (the point) is cleared. Values and other bits such as the copy mark remain. Cells
// outside the grid are skipped, so rects that were never clamped are tolerated.
void LoopAutomator::eraseSelectionArea(const StepSelectionRect* rects, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t l = rects[i].firstLane; l < rects[i].endLane; ++l)
            for (int32_t s = rects[i].firstStep; s < rects[i].endStep; ++s)
                if (l >= 0 && l < kAutomationLanes && s >= 0 && s < kAutomationSteps)
                    pattern_.lanes[l].steps[s].flags &= ~1;
}

void LoopAutomator::moveRectangles(int32_t value, int32_t alt) {
    // The low byte of value is the step shift and the next byte the lane shift. A byte of 128 or
    // more becomes 128 minus the byte: 0x0182 gives dx = 128 - 130 = -2 and dy = 1. This relies on
    // command 21 having filled drag_ and savedSelection_.
    int32_t dx = value & 0xFF;
    int32_t dy = (value >> 8) & 0xFF;
    if (dx >= 128) dx = 128 - dx;
    if (dy >= 128) dy = 128 - dy;
    beginUndo();
    selectionCount_ = savedSelectionCount_;
    // The selection is rebuilt from the saved rects on every call, so successive calls with
    // growing offsets do not compound.
    for (int32_t i = 0; i < savedSelectionCount_; ++i) {
        const StepSelectionRect& r = savedSelection_[i];
        selection_[i] = clampedRect(r.firstStep + dx, r.firstLane + dy, r.endStep + dx, r.endLane + dy);
    }
    int32_t flags[kAutomationLanes];
    // hasPoints is kept from the live pattern rather than from drag_, so refreshAll compares the
    // new content against what the audio thread currently has.
    for (int32_t l = 0; l < kAutomationLanes; ++l) flags[l] = pattern_.lanes[l].hasPoints;
    pattern_ = drag_;
    for (int32_t l = 0; l < kAutomationLanes; ++l) pattern_.lanes[l].hasPoints = flags[l];
    // The target area is cleared. The source area is also cleared unless alt is nonzero, in which
    // case the points are copied instead of moved.
    eraseSelectionArea(selection_, selectionCount_);
    if (alt == 0) eraseSelectionArea(savedSelection_, savedSelectionCount_);
    // Points from drag_ inside the saved selection land shifted. Points shifted off the grid are
    // lost.
    for (int32_t l = 0; l < kAutomationLanes; ++l)
        for (int32_t s = 0; s < kAutomationSteps; ++s) {
            const AutomationStep& from = drag_.lanes[l].steps[s];
            if (!(from.flags & 1)) continue;
            bool inside = false;
            for (int32_t i = 0; i < savedSelectionCount_ && !inside; ++i) inside = rectContains(savedSelection_[i], l, s);
            const int32_t tl = l + dy, ts = s + dx;
            if (!inside || tl < 0 || tl >= kAutomationLanes || ts < 0 || ts >= kAutomationSteps) continue;
            pattern_.lanes[tl].steps[ts].flags = 1;
            pattern_.lanes[tl].steps[ts].value = from.value;
        }
    refreshAll(true);
}

// ---------------------------------------------------------------------------
// Commands

void LoopAutomator::applyEditCommand(const LaneEditCommand& c) {
    // Commands must lie in 1..47 and carry a non-negative step. c.lane is relative to the view:
    // with view 3, c.lane 2 addresses lane 5. stepOk is checked only by commands that index a
    // step.
    if (c.command < 1 || c.command > 47 || c.step < 0) return;
    const int32_t view = viewLane();
    const int32_t L = view + c.lane;
    const bool laneOk = c.lane >= 0 && L >= 0 && L < kAutomationLanes;
    const bool stepOk = c.step < kAutomationSteps;
    // Only called after laneOk has been checked.
    auto lane = [&]() -> AutomationLane& { return pattern_.lanes[L]; };
    switch (c.command) {
    case 1: {
        if (!laneOk || !stepOk) return;
        AutomationStep& s = lane().steps[c.step];
        // With alt 0, a point is removed unless its step is the one most recently added by command
        // 2 or 13 since the last command 4. With alt set, the value is zeroed without an undo
        // baseline. An undo step is recorded even when nothing changed.
        if (c.alt == 0) {
            if ((s.flags & 1) && c.step != lastAdded_) {
                beginUndo();
                s.flags &= ~1;
                contentCheck(L, false);
            }
        } else if (s.flags & 1) {
            s.value = 0.0f;
            publish();
        }
        buildDisplay();
        recordUndoStep();
        return;
    }
    case 2: {
        // An existing point is left alone. A new point keeps whatever value the cell already held.
        if (!laneOk || !stepOk || (lane().steps[c.step].flags & 1)) return;
        beginUndo();
        lastAdded_ = c.step;
        lane().steps[c.step].flags |= 1;
        contentCheck(L, true);
        recordUndoStep();
        buildDisplay();
        return;
    }
    case 3: {
        if (!laneOk || !stepOk || !(lane().steps[c.step].flags & 1)) return;
        beginUndo();
        lane().steps[c.step].flags &= ~1;
        contentCheck(L, false);
        recordUndoStep();
        buildDisplay();
        return;
    }
    case 4:
        // A new gesture gives later undo steps a new tag and forgets the last added step.
        ++gesture_;
        lastAdded_ = -1;
        return;
    case 5:
    case 6:
    case 7:
        if (!laneOk) return;
        beginUndo();
        // Command 5 flips option bit 1 (shown as ping-pong), command 6 flips bit 2 (shown as
        // follow), and command 7 toggles smooth.
        if (c.command == 5) lane().options ^= 1u;
        else if (c.command == 6) lane().options ^= 2u;
        else lane().smooth = lane().smooth ? 0 : 1;
        publish();
        recordUndoStep();
        buildDisplay();
        return;
    // Commands 8 and 9 move the view by one within 0..8. Command 10 jumps to c.lane, which
    // setViewLaneParameter clamps.
    case 8: setViewLaneParameter(std::max(view - 1, 0)); return;
    case 9: setViewLaneParameter(std::min(view + 1, 8)); return;
    case 10: setViewLaneParameter(c.lane); return;
    case 11: {
        if (!laneOk || !stepOk) return;
        beginUndo();
        const float f = c.fine ? 0.43f : 1.93f;
        // A single point is dragged from dragStartValue_, which command 12 or 13 set. Only
        // existing points change, and alt zeroes them.
        if (!draggingSelection_) {
            AutomationStep& s = lane().steps[c.step];
            if (s.flags & 1) s.value = c.alt ? 0.0f : loopEditClamp(dragStartValue_ - static_cast<float>(c.value) * f);
        } else {
            dragSelectedValues(c.value, c.alt > 0, c.fine > 0);
        }
        publish();
        recordUndoStep();
        buildDisplay();
        return;
    }
    case 12: {
        if (!laneOk || !stepOk) return;
        ++gesture_;
        // Pressing inside the selection starts a selection drag from a fresh copy in drag_.
        // Without extend, a single step is dragged from its current value. With extend, the
        // pressed lane's whole row becomes the selection and is dragged.
        if (inSelection(L, c.step)) {
            draggingSelection_ = true;
            drag_ = pattern_;
            return;
        }
        if (c.extend == 0) {
            draggingSelection_ = false;
            dragStartValue_ = lane().steps[c.step].value;
            return;
        }
        selection_[0] = StepSelectionRect{0, L, kAutomationSteps, L + 1};
        selectionCount_ = 1;
        notifyObserver(rux::fourCC("disp"));
        draggingSelection_ = true;
        drag_ = pattern_;
        buildDisplay();
        return;
    }
    case 13: {
        if (!laneOk || !stepOk) return;
        beginUndo();
        draggingSelection_ = false;
        AutomationStep& s = lane().steps[c.step];
        // The value is written even to a cell without a point. It becomes the start value for a
        // following command 11.
        s.value = loopEditClamp(static_cast<float>(c.value));
        dragStartValue_ = s.value;
        if (!(s.flags & 1)) {
            lastAdded_ = c.step;
            s.flags |= 1;
            contentCheck(L, false);
            buildDisplay();
        }
        publish();
        recordUndoStep();
        return;
    }
    case 14:
    case 15: {
        if (!laneOk) return;
        beginUndo();
        AutomationLane& a = lane();
        // The start stays below the end and the end above the start, so the loop always spans at
        // least one step: with end 8, a requested start of 10 becomes 7. A running lane is
        // restarted.
        if (c.command == 14) a.loopStart = std::clamp(c.step, 0, a.loopEnd - 1);
        else a.loopEnd = std::clamp(c.step, a.loopStart + 1, kAutomationSteps);
        publish();
        recordUndoStep();
        if (laneRunning(L)) requestStart(false, L);
        buildDisplay();
        return;
    }
    case 16: return;
    case 17:
        if (!laneOk || c.value < 0 || c.value >= kResolutionCount) return;
        beginUndo();
        lane().resolution = c.value;
        publish();
        recordUndoStep();
        if (laneRunning(L)) requestStart(false, L);
        buildDisplay();
        return;
    case 18: {
        if (!laneOk || !stepOk) return;
        // The low byte is the width in steps and the higher bits the height in lanes: 0x0204
        // selects 4 steps by 2 lanes from this cell. A zero width or a height below 1 clears the
        // selection.
        const int32_t w = c.value & 0xFF;
        const int32_t h = c.value >> 8;
        if (w == 0 || h < 1) {
            selectionCount_ = 0;
        } else {
            selection_[0] = clampedRect(c.step, L, c.step + w, L + std::min(h, kAutomationLanes));
            selectionCount_ = 1;
        }
        notifyObserver(rux::fourCC("disp"));
        return;
    }
    case 19: {
        // Scrolling is ignored while the countdown is positive. After a move the countdown is set
        // to a tenth of the sample rate, e.g. 4800 at 48000. A value below 1 scrolls toward lane
        // 0.
        if (scrollCountdown_.load(std::memory_order_relaxed) > 0) return;
        const int32_t next = c.value < 1 ? view - 1 : view + 1;
        if (next < 0 || next > 8) return;
        setViewLaneParameter(next);
        scrollCountdown_.store(static_cast<int32_t>(sampleRateMirror_.load(std::memory_order_relaxed) * 0.1f),
                               std::memory_order_relaxed);
        return;
    }
    case 20: moveRectangles(c.value, c.alt); return;
    case 21:
        // This takes the snapshots that command 20 moves from.
        drag_ = pattern_;
        std::memcpy(savedSelection_, selection_, sizeof(selection_));
        savedSelectionCount_ = selectionCount_;
        return;
    case 22:
        ++gesture_;
        beginUndo();
        // refreshAll records the undo step and rebuilds the view after the revert.
        revertSelection();
        refreshAll(false);
        return;
    case 30:
        selection_[0] = StepSelectionRect{0, 0, kAutomationSteps, kAutomationLanes};
        selectionCount_ = 1;
        notifyObserver(rux::fourCC("disp"));
        return;
    case 31:
        invertSelection();
        notifyObserver(rux::fourCC("disp"));
        return;
    case 32:
        selectionCount_ = 0;
        notifyObserver(rux::fourCC("disp"));
        return;
    case 45: {
        // The copy origin is the smallest first lane and the smallest first step over all rects,
        // which may come from different rects. With no selection the origin is 0,0 and every cell
        // is cleared.
        int32_t baseLane = selectionCount_ ? kAutomationLanes : 0;
        int32_t baseStep = selectionCount_ ? kAutomationSteps : 0;
        for (int32_t i = 0; i < selectionCount_; ++i) {
            baseLane = std::min(baseLane, selection_[i].firstLane);
            baseStep = std::min(baseStep, selection_[i].firstStep);
        }
        moveBaseLane_ = baseLane;
        moveBaseStep_ = baseStep;
        moveSource_ = pattern_;
        for (int32_t l = 0; l < kAutomationLanes; ++l)
            for (int32_t s = 0; s < kAutomationSteps; ++s) {
                AutomationStep& step = moveSource_.lanes[l].steps[s];
                // Selected cells are marked with bit 2 and keep their point and value. Every other
                // cell is cleared.
                if (inSelection(l, s)) step.flags |= 2;
                else step = AutomationStep{};
            }
        return;
    }
    case 46: {
        ++gesture_;
        beginUndo();
        int32_t lane0 = selectionCount_ ? kAutomationLanes : 0;
        int32_t step0 = selectionCount_ ? kAutomationSteps : 0;
        for (int32_t i = 0; i < selectionCount_; ++i) {
            lane0 = std::min(lane0, selection_[i].firstLane);
            step0 = std::min(step0, selection_[i].firstStep);
        }
        // The offset is the current selection's origin minus the copied origin: copied at lane 1
        // step 4 and now at lane 2 step 0, the offset is +1 lane and -4 steps.
        placeMarkedSteps(moveSource_, lane0 - moveBaseLane_, step0 - moveBaseStep_);
        refreshAll(false);
        return;
    }
    case 47:
        ++gesture_;
        beginUndo();
        for (int32_t l = 0; l < kAutomationLanes; ++l)
            for (int32_t s = 0; s < kAutomationSteps; ++s)
                if (inSelection(l, s)) pattern_.lanes[l].steps[s] = AutomationStep{};
        refreshAll(false);
        return;
    default: break;
    }
    // Commands 23..29 map to transform types 0..6.
    if (c.command >= 23 && c.command <= 29) {
        ++gesture_;
        beginUndo();
        transformSelection(c.command - 23);
        refreshAll(false);
        return;
    }
    // Commands 33..44 select a whole row by absolute lane, not relative to the view.
    if (c.command >= 33 && c.command <= 44) {
        const int32_t row = c.command - 33;
        selection_[0] = StepSelectionRect{0, row, kAutomationSteps, row + 1};
        selectionCount_ = 1;
        notifyObserver(rux::fourCC("disp"));
    }
}

// ---------------------------------------------------------------------------
// View data

void LoopAutomator::buildDisplay() {
    const int32_t view = viewLane();
    // Four records cover the view lane and the three after it. Near the end the last lane repeats.
    for (int32_t k = 0; k < 4; ++k) {
        const AutomationLane& a = pattern_.lanes[std::min(view + k, kAutomationLanes - 1)];
        LaneDisplayRecord& d = display_[k];
        // The wrap fields keep what an earlier build left when no walk passes
        // the loop end.
        const int32_t wrapValue = d.wrapValue, wrapRest = d.wrapRest, wrapTarget = d.wrapTarget, first = d.firstValue;
        d = LaneDisplayRecord{};
        d.wrapValue = wrapValue;
        d.wrapRest = wrapRest;
        d.wrapTarget = wrapTarget;
        d.firstValue = first;
        d.hasPoints = a.hasPoints ? 1 : 0;
        d.loopStart = a.loopStart;
        d.loopEnd = a.loopEnd;
        d.resolution = a.resolution;
        d.pingPong = (a.options & 1) ? 1 : 0;
        d.smooth = a.smooth;
        d.follow = (a.options & 2) ? 1 : 0;
        d.viewLane = k == 0 ? view : 0;
        int32_t firstPoint = -1;
        for (int32_t s = 0; s < kAutomationSteps; ++s)
            if (a.steps[s].flags & 1) {
                firstPoint = s;
                break;
            }
        // Each point inside the loop walks forward at most span steps, wrapping to loopStart,
        // until it meets a point. n is the distance to that point, and w is the distance at which
        // the walk wrapped. Loop 0..8 with points at 6 and 2: from 6 the walk wraps after 2 steps
        // and reaches 2 after 4, so n = 4 and w = 2. A lone point walks back onto itself.
        const int32_t span = a.loopEnd - a.loopStart;
        for (int32_t s = 0; s < kAutomationSteps; ++s) {
            LaneDisplayStep& out = d.steps[s];
            const AutomationStep& step = a.steps[s];
            if (!(step.flags & 1)) continue;
            out.hasPoint = 1;
            // The integer value is truncated toward zero.
            out.value = static_cast<int32_t>(step.value);
            out.valueFloat = step.value;
            const bool inside = s >= a.loopStart && s < a.loopEnd;
            if (!inside) {
                // Points outside the loop get -1 and take no part in the wrap fields.
                out.stepsToNext = -1;
                continue;
            }
            ++d.pointsInLoop;
            int32_t n = 0, w = -1, x = s;
            for (int32_t i = 0; i < span; ++i) {
                ++n;
                if (x + 1 >= a.loopEnd) {
                    x = a.loopStart;
                    if (w < 0) w = n;
                } else {
                    ++x;
                }
                if (a.steps[x].flags & 1) break;
            }
            const float next = a.steps[x].value;
            out.stepsToNext = n;
            out.nextValue = static_cast<int32_t>(next);
            // A segment that crosses the loop end shows only its part up to the wrap, with the
            // rest kept in wrapRest. Without ping-pong, wrapValue is the value interpolated at the
            // loop end: for values 0 and 40 with w = 2 and n = 4, it is 20.
            if (w >= 0) {
                out.stepsToNext = w;
                d.wrapRest = n - w;
                if (a.options & 1) {
                    d.wrapValue = static_cast<int32_t>(step.value);
                    d.firstValue = firstPoint >= 0 ? static_cast<int32_t>(a.steps[firstPoint].value) : 0;
                } else {
                    d.wrapValue = static_cast<int32_t>(static_cast<float>(w) / static_cast<float>(n) * (next - step.value)) +
                                  static_cast<int32_t>(step.value);
                    d.wrapTarget = static_cast<int32_t>(next);
                }
            }
        }
    }
    publishCurrentSteps();
    notifyObserver(rux::fourCC("disp"));
}

void LoopAutomator::publishCurrentSteps() {
    const int32_t view = viewLane();
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t lane = std::min(view + k, kAutomationLanes - 1);
        const int32_t last = laneLastStep(lane);
        // A lane shows its last step only when it has points, is running and that step is
        // non-negative. Otherwise it shows -1.
        currentSteps_[k] = pattern_.lanes[lane].hasPoints && laneRunning(lane) && last >= 0 ? last : -1;
    }
    notifyObserver(rux::fourCC("crst"));
}

} // namespace Rux::Vy
