// The mono step sequencer's own editor: the sprite lists the view copies from
// its skin sheet, the mouse commands and the pop-up menus. Control side only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/midi/steps/MonoStepSequencer.h"

namespace Rux::Vy {

using namespace steps;

namespace {
// Rows are 53 pixels high and step columns 26 wide, in the drawn grid and in the mouse code alike,
// so a hit test and the sprite under it use the same grid.
constexpr int32_t kStepRowHeight = 53;
constexpr int32_t kStepColumnWidth = 26;
constexpr int32_t kStepGridRows = 4;
// Pixel advance after each digit sprite in addNumberElements, indexed by the digit 0..9 just
// drawn.
constexpr int32_t kFigureWidths[10] = {4, 4, 5, 5, 5, 4, 5, 4, 4, 4};
// Shade offset for a step column: 0 for positions 0..3 of each group of eight and 15 for 4..7. The
// double modulo keeps negative k in range, so k = -1 gives 7 and so 15.
int32_t stepMarkerShade(int32_t k) { return ((k % 8) + 8) % 8 < 4 ? 0 : 15; }
} // namespace

int32_t MonoStepSequencer::firstShownStep() const {
    // The view-step parameter picks a page of sixteen steps, and the page times 16 is the first
    // step shown. It is 0 when no parameter values are attached.
    return midi::stepOf(values_ ? values_[RowViewStep].load(std::memory_order_relaxed) : 0.0f, 3) * 16;
}

int32_t MonoStepSequencer::firstShownLane() const {
    return midi::stepOf(values_ ? values_[RowViewLane].load(std::memory_order_relaxed) : 0.0f, 4);
}

// Maps a grid row to a lane of the pattern being edited. The row is offset by the first shown lane
// and clamped into the lane range.
StepLane& MonoStepSequencer::editedLane(int32_t row) {
    const int32_t lane = std::clamp(firstShownLane() + row, 0, kStepLanes - 1);
    return store_->bank.patterns[clampPattern(currentPattern())].lanes[lane];
}

// Sets the value here and marks the index, so applyMarked on the playing side applies it at its
// next block or MIDI event.
void MonoStepSequencer::setViewParameter(int32_t index, float value) {
    zpDSP::setParameter(index, value);
    requests_.mark(index);
}

// Rebuilds only when something marked the display dirty since the last build.
const SpriteElement* MonoStepSequencer::gridList() {
    if (displayDirty_.load(std::memory_order_acquire)) buildDisplayList();
    return grid_.get();
}

// Adds one sprite copy: a source rectangle l,t,r,b on the skin sheet, drawn at x,y. Elements past
// the capacity are dropped.
void MonoStepSequencer::addElement(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x, int32_t y) {
    if (gridCount_ >= kGridElements - 1) return;  // the last place keeps the terminator
    grid_[gridCount_++] = SpriteElement{l, t, r, b, x, y};
}

// Draws the loop of a used lane on the shown page: the end marker, the start marker and a thin bar
// under each step inside the loop. With loopStart 20, loopEnd 36 and first 16, s is 4 and e is 20.
// The end marker is then off the page, the start marker sits at x 104, and steps 4..15 get bars.
void MonoStepSequencer::addLoopRangeElements(int32_t row, const StepLane& lane) {
    if (!lane.header.used) return;
    const int32_t first = firstShownStep();
    const int32_t s = lane.header.loopStart - first;
    const int32_t e = lane.header.loopEnd - first;
    // No part of the loop falls on this page.
    if (s > 15 || e <= 0) return;
    const int32_t y = kStepRowHeight * row + 4;
    if (e <= 16) {
        const int32_t g = stepMarkerShade(e - 1);
        addElement(100, 423 + g, 104, 432 + g, 26 * e - 4, y);
    }
    if (s >= 0) {
        const int32_t g = stepMarkerShade(s);
        addElement(0, 423 + g, 4, 432 + g, 26 * s, y);
    }
    for (int32_t i = std::max(s, 0); i < std::min(e, 16); ++i) {
        const int32_t g = stepMarkerShade(i);
        addElement(0, 423 + g, 26, 424 + g, 26 * i, y);
    }
}

// Draws a signed number as a sign sprite, three digits and a closing sprite, advancing x by each
// digit's width. Magnitudes above 999 show as 999. For -57 the minus sprite is drawn, then the
// digits 0, 5 and 7.
void MonoStepSequencer::addNumberElements(int32_t a, int32_t x, int32_t y, int32_t sh) {
    const int32_t f = sh + 25;
    const int32_t m = std::min(std::abs(a), 999);
    addElement(f, a < 0 ? 66 : 61, sh + 30, a < 0 ? 70 : 65, x, y + 1);
    const int32_t h = m / 100, t = (m / 10) % 10, u = m % 10;
    int32_t cx = x + 4;
    addElement(f, 6 * h, sh + 29, 6 * h + 5, cx, y);
    cx += kFigureWidths[h];
    addElement(f, 6 * t, sh + 29, 6 * t + 5, cx, y);
    cx += kFigureWidths[t];
    addElement(f, 6 * u, sh + 29, 6 * u + 5, cx, y);
    cx += kFigureWidths[u];
    addElement(f, 78, sh + 30, 83, cx, y);
}

void MonoStepSequencer::buildDisplayList() {
    // The flag is cleared before building, so a mark made while the list is being built leaves it
    // dirty for another pass instead of being lost.
    displayDirty_.store(false, std::memory_order_release);
    gridCount_ = 0;
    const int32_t first = firstShownStep();
    const int32_t viewLane = firstShownLane();
    for (int32_t r = 0; r < kStepGridRows; ++r) {
        const StepLane& lane = editedLane(r);
        const StepLaneHeader& h = lane.header;
        const int32_t y0 = 17 + kStepRowHeight * r;
        addLoopRangeElements(r, lane);
        const int32_t rate = std::clamp(h.rate, 0, kRateCount - 1);
        addElement(29, 247 + 10 * rate, 57, 258 + 10 * rate, 422, y0 - 13);
        const int32_t mode = std::clamp(h.playMode, 0, 1);
        addElement(29, 311 + 8 * mode, 57, 320 + 8 * mode, 422, y0);
        // The lane scroller's source strip starts at 26.5 pixels per lane and spans the four shown
        // lanes, so its position follows firstShownLane.
        addElement(176, static_cast<int32_t>(26.5 * viewLane), 190, 1 + static_cast<int32_t>(26.5 * (viewLane + 4)), 454,
                   static_cast<int32_t>(26.5 * viewLane));
        for (int32_t c = 0; c < 16; ++c) {
            const StepRecord& s = lane.steps[first + c];
            // Columns 4..7 and 12..15 take their sprites from a copy of the sheet 90 pixels to the
            // right, which shades the steps in groups of four.
            const int32_t sh = (c & 4) ? 90 : 0;
            const int32_t x0 = 5 + kStepColumnWidth * c;
            const bool on = (s.flags & 1) && h.used;
            if (h.type == 0) {
                if (!on) {
                    addElement(sh, 0, sh + 22, 13, x0 - 3, y0 + 1);
                    continue;
                }
                const int32_t g = std::clamp(s.gate, 0, kGateCount - 1);
                addElement(sh + 57, 9 * g, sh + 80, 9 * g + 9, x0 - 4, y0 - 9);
                // Velocity 1..127 is bucketed into sprite rows 1..19 by (v + 6) / 7. Velocity 64
                // gives row 10.
                const int32_t v = (std::clamp(s.velocity, 1, 127) + 6) / 7;
                addElement(sh, 13 * v, sh + 22, 13 * v + 13, x0 - 3, y0 + 1);
                const bool negative = s.note < 0;
                addElement(sh + 25, negative ? 66 : 61, sh + 30, negative ? 70 : 65, x0, y0 + 20);
                const int32_t mag = std::min(std::abs(s.note), 99);
                addElement(sh + 25, 6 * (mag / 10), sh + 29, 6 * (mag / 10) + 5, x0 + 5, y0 + 19);
                addElement(sh + 25, 6 * (mag % 10), sh + 29, 6 * (mag % 10) + 5, x0 + 10, y0 + 19);
                const int32_t chord = std::clamp(s.chord, 0, kChordCount - 1);
                addElement(sh + 33, 9 * chord + 2, sh + 55, 9 * chord + 11, x0 - 2, y0 + 27);
            } else {
                if (!on) {
                    addElement(sh, 325, sh + 15, 351, x0 + 1, y0 - 6);
                    continue;
                }
                addElement(sh, 299, sh + 15, 325, x0 + 1, y0 - 6);
                // An automation value of -1..1 becomes a bar of up to 12 pixels, drawn downward
                // from row 390 when negative and upward when positive. Value 0.5 gives v 6 and
                // source rows 383..390.
                const int32_t v = static_cast<int32_t>(12.0f * s.value);
                if (v < 0) addElement(sh, 390, sh + 15, 390 - v, x0 + 1, y0 + 7);
                else addElement(sh, 389 - v, sh + 15, 390, x0 + 1, y0 + 6 - v);
                // The value is also printed as a percentage, so 0.5 shows as 50.
                addNumberElements(static_cast<int32_t>(100.0f * s.value), x0 - 3, y0 + 25, sh);
            }
        }
    }
    // Writes the terminator after the last element, then clears the rest so nothing from a longer
    // earlier list remains.
    grid_[gridCount_] = SpriteElement{};
    for (int32_t i = gridCount_ + 1; i < kGridElements; ++i) grid_[i] = SpriteElement{};
    // Counter that the view reads through the rder data id to see that the list changed.
    ++redraw_;
}

// While running, places one marker per shown, used and active lane at that lane's current step
// relative to the page. lastShown_ holds each lane's last offset, so the list can tell whether any
// marker moved.
void MonoStepSequencer::buildPlayheadList() {
    int32_t n = 0;
    bool changed = false;
    if (isRunning()) {
        const int32_t first = firstShownStep();
        const int32_t viewLane = firstShownLane();
        const StepPattern& p = store_->bank.patterns[clampPattern(currentPattern())];
        for (int32_t r = 0; r < kStepGridRows; ++r) {
            const int32_t lane = viewLane + r;
            if (lane >= kStepLanes || !p.lanes[lane].header.used) continue;
            if (values_ && values_[RowLaneActive1 + lane].load(std::memory_order_relaxed) <= 0.5f) continue;
            const int32_t d = laneStep(lane) - first;
            if (d != lastShown_[lane]) {
                changed = true;
                lastShown_[lane] = d;
            }
            // The offset is recorded before the page check, so a lane that moves between off-page
            // steps still counts as a change.
            if (d < 0 || d > 15 || n >= kPlayheadElements - 1) continue;
            const int32_t sh = d % 8 > 3 ? 90 : 0;
            if (p.lanes[lane].header.type == 0)
                playhead_[n++] = SpriteElement{sh, 260, sh + 22, 273, 26 * d + 2, 18 + kStepRowHeight * r};
            else
                playhead_[n++] = SpriteElement{sh, 351, sh + 15, 377, 26 * d + 6, 11 + kStepRowHeight * r};
        }
    }
    for (int32_t i = n; i < kPlayheadElements; ++i) playhead_[i] = SpriteElement{};
    // When running and no lane's offset changed, the first element's left edge is set to -2.
    if (!changed && isRunning()) playhead_[0].left = -2;
}

// Fills the shared menu block for one kind: 0 gates, 1 transposition, 2 chords, and any other kind
// the rates. The view reads it through the menu data id while menuOpen_ is set.
void MonoStepSequencer::openMenu(int32_t kind) {
    *menu_ = EditMenuBlock{};
    menu_->kind = kind;
    auto fill = [&](const char* const* names, int32_t count) {
        for (int32_t i = 0; i < count; ++i) std::snprintf(menu_->items[i], 32, "%s", names[i]);
    };
    switch (kind) {
    case 0: fill(kStepGateNames, kGateCount); break;
    case 1:
        // Builds 49 items from +24 down to -24. Item i means 24 - i semitones, the same mapping
        // menuAnswer applies.
        for (int32_t i = 0; i <= 48; ++i) {
            const int32_t v = 24 - i;
            if (v > 0) std::snprintf(menu_->items[i], 32, "+%d", v);
            else std::snprintf(menu_->items[i], 32, "%d", v);
        }
        break;
    case 2: fill(kStepChordNames, kChordCount); break;
    default: fill(kStepRateNames, kRateCount); break;
    }
    menuOpen_ = true;
}

// Hit-tests a press. hit_ ends as -3 for nothing, -1 or -2 for the loop start or end marker, or
// the step index. click_ is set only in the zones where a release toggles the step.
void MonoStepSequencer::mouseDown(int32_t x, int32_t y) {
    menuOpen_ = false;
    hit_ = -3;
    dragStartY_ = y;
    click_ = false;
    // Positions outside the four rows hit nothing.
    if (x < 0 || y < 0 || y >= kStepGridRows * kStepRowHeight) return;
    const int32_t row = y / kStepRowHeight;
    hitRow_ = row;
    StepLane& lane = editedLane(row);
    const int32_t top = kStepRowHeight * row;
    const int32_t first = firstShownStep();
    // In the right-hand column, the top band opens the rate menu. The band below toggles the play
    // mode and asks the playing side to recompute loop lengths.
    if (x >= 423 && x <= 449) {
        if (y > top && y < top + 18) {
            openMenu(3);
        } else if (y > top + 18 && y < top + 27) {
            lane.header.playMode = lane.header.playMode ? 0 : 1;
            publishPattern(currentPattern());
            requestRing_.push(Request{ReqLoopLengths, 0});
            buildDisplayList();
        }
        return;
    }
    if (x >= 455 && x <= 467) {
        // Multiplying by 0.03773585 divides by 26.5, the scroller's pixels per lane, and gives a
        // lane index 0..7. With lanes 0..3 shown, a click at y 150 gives k 5, so next is 2 and
        // lanes 2..5 are shown with lane 5 at the bottom.
        const int32_t k = static_cast<int32_t>(y * 0.03773585);
        const int32_t viewLane = firstShownLane();
        int32_t next = viewLane;
        if (k < 4 && k < viewLane) next = k;
        if (k >= 4 && k >= viewLane + 4) next = std::min(k - 3, 4);
        if (next != viewLane) {
            // The view-lane parameter runs 0..4, so each lane step is a quarter of the normalised
            // range.
            setViewParameter(RowViewLane, next * 0.25f);
            buildDisplayList();
        }
        return;
    }
    // The top band of a row holds the loop markers. A press within a few pixels of either marker
    // picks it for dragMarker.
    if (y > top + 2 && y < top + 11) {
        const int32_t a = 26 * (lane.header.loopStart - first);
        const int32_t b = 26 * (lane.header.loopEnd - first);
        if (x >= a - 2 && x < a + 7) {
            hit_ = -1;
            return;
        }
        if (x > b - 7 && x < b + 2) {
            hit_ = -2;
            return;
        }
    }
    if (x >= 16 * kStepColumnWidth) return;  // right of the sixteenth column
    const int32_t step = first + x / kStepColumnWidth;
    // Note lanes split each column into zones: velocity (click or drag), then the gate,
    // transposition and chord menus. Automation lanes take any press below the top band as a value
    // click or drag.
    if (lane.header.type == 0) {
        if (y > top + 20 && y < top + 35) {
            hit_ = step;
            dragStartValue_ = static_cast<float>(lane.steps[step].velocity);
            click_ = true;
        } else if (y > top + 5 && y < top + 18) {
            hit_ = step;
            openMenu(0);
        } else if (y > top + 35 && y < top + 41) {
            hit_ = step;
            openMenu(1);
        } else if (y > top + 42 && y < top + 50) {
            hit_ = step;
            openMenu(2);
        }
    } else if (y > top + 7) {
        hit_ = step;
        dragStartValue_ = lane.steps[step].value;
        click_ = true;
    }
}

// Moves the picked marker to the step boundary nearest x: x 100 gives floor(113 / 26) = 4 steps
// past the first shown step. The start stays below the end, and the end stays above the start and
// at most 64.
void MonoStepSequencer::dragMarker(int32_t x) {
    // After a page flip, drags are ignored until holdOff_ runs out. process counts it down by
    // block size, so the marker does not jump again at once.
    if (holdOff_.load(std::memory_order_relaxed) > 0 || (hit_ != -1 && hit_ != -2)) return;
    StepLane& lane = editedLane(hitRow_);
    StepLaneHeader& h = lane.header;
    const int32_t first = firstShownStep();
    const int32_t p = static_cast<int32_t>(std::floor((x + 13) / 26.0)) + first;
    bool flip = false;
    int32_t page = 0;
    if (hit_ == -1) {
        h.loopStart = std::max(0, std::min(p, h.loopEnd - 1));
        flip = h.loopStart < first || h.loopStart >= first + 16;
        page = h.loopStart / 16;
    } else {
        h.loopEnd = std::min(64, std::max(p, h.loopStart + 1));
        flip = h.loopEnd <= first || h.loopEnd > first + 16;
        page = (h.loopEnd - 1) / 16;
    }
    publishPattern(currentPattern());
    requestRing_.push(Request{ReqRealign, 0});
    // A marker moved off the page turns the view to the page that holds it; pages are thirds of
    // the normalised range. The hold lasts half a second of samples.
    if (flip) {
        setViewParameter(RowViewStep, page / 3.0f);
        holdOff_.store(static_cast<int32_t>(sampleRate_ * 0.5), std::memory_order_relaxed);
    }
    buildDisplayList();
}

// A drag changes only a step that is on in a used lane.
void MonoStepSequencer::dragValue(int32_t y) {
    if (hit_ < 0) return;
    StepLane& lane = editedLane(hitRow_);
    StepRecord& s = lane.steps[std::clamp(hit_, 0, kStepsPerLane - 1)];
    if (!lane.header.used || !(s.flags & 1)) return;
    if (lane.header.type == 0) {
        // A note-lane drag that starts below the velocity zone, in the transposition or chord
        // area, changes nothing.
        if (dragStartY_ > kStepRowHeight * hitRow_ + 38) return;
        // Velocity rises one unit per two pixels moved up, so from 100, 20 pixels up gives 110,
        // clamped to 1..127. 64-bit arithmetic keeps large pixel distances from overflowing.
        const int64_t v = static_cast<int64_t>(dragStartValue_) - (static_cast<int64_t>(y) - dragStartY_) / 2;
        s.velocity = static_cast<int32_t>(std::clamp<int64_t>(v, 1, 127));
    } else {
        // Automation values move 0.02 per pixel, so 50 pixels cross half the range, clamped to
        // -1..1.
        const double v = dragStartValue_ - (static_cast<double>(y) - dragStartY_) * 0.02;
        s.value = static_cast<float>(std::clamp(v, -1.0, 1.0));
    }
    publishPattern(currentPattern());
    buildDisplayList();
}

// Release ends any hold-off. A click on a step toggles its on bit and recomputes whether the lane
// has any step on. A lane that just became used while running is asked to sync its position to the
// other lanes.
void MonoStepSequencer::mouseUp() {
    holdOff_.store(0, std::memory_order_relaxed);
    if (hit_ >= 0 && click_) {
        StepLane& lane = editedLane(hitRow_);
        StepRecord& s = lane.steps[std::clamp(hit_, 0, kStepsPerLane - 1)];
        s.flags ^= 1;
        const int32_t wasUsed = lane.header.used;
        lane.header.used = laneHasSteps(lane) ? 1 : 0;
        publishPattern(currentPattern());
        if (!wasUsed && lane.header.used && isRunning())
            requestRing_.push(Request{ReqSyncRealign, std::clamp(firstShownLane() + hitRow_, 0, kStepLanes - 1)});
        click_ = false;
    }
    buildDisplayList();
}

void MonoStepSequencer::menuAnswer(int32_t kind, int32_t item) {
    StepLane& lane = editedLane(hitRow_);
    // The rate applies to the whole lane, so it needs no picked step. The other kinds change the
    // step in hit_.
    if (kind == 3) {
        if (item < 0 || item >= kRateCount) return;
        lane.header.rate = item;
        publishPattern(currentPattern());
        requestRing_.push(Request{ReqRealign, 0});
        buildDisplayList();
        return;
    }
    if (hit_ < 0) return;
    StepRecord& s = lane.steps[std::clamp(hit_, 0, kStepsPerLane - 1)];
    switch (kind) {
    case 0:
        if (item < 0 || item >= kGateCount) return;
        s.gate = item;
        break;
    case 1:
        if (item < 0 || item > 48) return;
        s.note = 24 - item;
        break;
    case 2:
        if (item < 0 || item >= kChordCount) return;
        s.chord = item;
        break;
    default: return;
    }
    publishPattern(currentPattern());
    buildDisplayList();
}

// Runs lane and pattern commands for the row under y. 10 clears the lane's steps; 11 and 12 copy
// and paste the lane; 13 restores it from backup_, which setData fills on load. 14 clears every
// lane and its used flag; 15 and 16 copy and paste the pattern; 17 restores the pattern. Copies
// change nothing, so they return before publishing.
void MonoStepSequencer::laneCommand(int32_t command, int32_t y) {
    const int32_t p = clampPattern(currentPattern());
    StepPattern& pattern = store_->bank.patterns[p];
    const int32_t row = std::clamp(y / kStepRowHeight, 0, kStepGridRows - 1);
    const int32_t laneIndex = std::clamp(firstShownLane() + row, 0, kStepLanes - 1);
    StepLane& lane = pattern.lanes[laneIndex];
    switch (command) {
    case 10:
        for (StepRecord& s : lane.steps) s = StepRecord{};
        break;
    case 11: laneClip_ = lane; return;
    case 12: lane = laneClip_; break;
    case 13: lane = backup_->patterns[p].lanes[laneIndex]; break;
    case 14:
        for (StepLane& l : pattern.lanes) {
            l.header.used = 0;
            for (StepRecord& s : l.steps) s = StepRecord{};
        }
        break;
    case 15: *patternClip_ = pattern; return;
    case 16: pattern = *patternClip_; break;
    case 17: pattern = backup_->patterns[p]; break;
    default: return;
    }
    publishPattern(currentPattern());
    requestRing_.push(Request{ReqRealign, 0});
    buildDisplayList();
}

// Decodes the edit data id's three integers: 3 press, 1 marker drag, 2 value drag, 0 release. 18
// is a menu answer with x as the menu kind and y as the item, and 10..17 are lane commands.
void MonoStepSequencer::handleEditCommand(int32_t command, int32_t x, int32_t y) {
    switch (command) {
    case 0: mouseUp(); break;
    case 1: dragMarker(x); break;
    case 2: dragValue(y); break;
    case 3: mouseDown(x, y); break;
    case 18: menuAnswer(x, y); break;
    default:
        if (command >= 10 && command <= 17) laneCommand(command, y);
        break;
    }
}

} // namespace Rux::Vy
