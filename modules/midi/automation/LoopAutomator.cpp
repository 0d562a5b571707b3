/*
 * Runs twelve automation lanes over one pattern. Each lane has its own clock in clock units, and
 * the lanes turn their points into assignment values on the owning patch. Parameters are marked on
 * the control thread and applied on the audio thread, and pattern edits reach the audio thread as
 * a published record that process and midiEvent re-acquire. startLane places a lane's clock inside
 * its loop and calls scheduleStep to queue the next step. handleScheduledEvent applies the value
 * and calls advance, which moves the step and queues the following one, while glides queue
 * themselves tick by tick as stage-2 events. process also realigns follow lanes to the owner's
 * position and moves each lane clock on by the block.
 */
#include "modules/midi/automation/LoopAutomator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyAssignment.h"
#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

using namespace automation;

namespace {

const zpParameterTypeString loopAutoSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const zpParameterTypeString loopAutoModeType("Constnt|Key Held|Key Trig");
const zpParameterTypeString loopAutoKeyType("C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1");
const zpParameterTypeString loopAutoToolType("Smart Tool|Select Tool|Delete Tool");
const zpParameterTypeInt loopAutoViewType("%d", "", 0, 8, 1);

#define LOOP_ROW(i, key, name, type, def, flags) {i, key, 0, def, name, type, "", flags, nullptr}
#define LOOP_ACTIVE(i, n) LOOP_ROW(i, "LaneActive" #n, "Lane " #n " Active", &zpTypes::onOff, 1.0f, 0)
#define LOOP_MODE(i, n) LOOP_ROW(i, "LaneMode" #n, "Lane " #n " Run Mode", &loopAutoModeType, 0.0f, 3)
#define LOOP_KEY(i, n, def) LOOP_ROW(i, "LaneKey" #n, "Lane " #n " Trigger Key", &loopAutoKeyType, def, 3)
#define LOOP_NAME(i, n) {i, "LaneName" #n, rux::fourCC("text"), 0.0f, "Lane Name " #n, nullptr, "", 0, nullptr}

// Each entry's first field is its row number, and applyParameter, setData and getData select rows
// by those numbers.
const ParameterInfo kLoopAutomatorTable[LoopAutomator::kParameterCount] = {
    LOOP_ROW(0, "Active", "Modul Active", &zpTypes::onOff, 1.0f, 2),
    LOOP_ACTIVE(1, 1), LOOP_ACTIVE(2, 2), LOOP_ACTIVE(3, 3), LOOP_ACTIVE(4, 4), LOOP_ACTIVE(5, 5),
    LOOP_ACTIVE(6, 6), LOOP_ACTIVE(7, 7), LOOP_ACTIVE(8, 8), LOOP_ACTIVE(9, 9), LOOP_ACTIVE(10, 10),
    LOOP_ACTIVE(11, 11), LOOP_ACTIVE(12, 12),
    LOOP_ROW(13, "Speed", "Speed", &loopAutoSpeedType, 0.5f, 2),
    LOOP_ROW(14, "DUMMY1", " ", nullptr, 0.0f, 0),
    LOOP_ROW(15, "DUMMY2", " ", nullptr, 0.0f, 0),
    LOOP_MODE(16, 1), LOOP_MODE(17, 2), LOOP_MODE(18, 3), LOOP_MODE(19, 4), LOOP_MODE(20, 5), LOOP_MODE(21, 6),
    LOOP_MODE(22, 7), LOOP_MODE(23, 8), LOOP_MODE(24, 9), LOOP_MODE(25, 10), LOOP_MODE(26, 11), LOOP_MODE(27, 12),
    LOOP_KEY(28, 1, 0.0f), LOOP_KEY(29, 2, 0.091f), LOOP_KEY(30, 3, 0.182f), LOOP_KEY(31, 4, 0.273f),
    LOOP_KEY(32, 5, 0.364f), LOOP_KEY(33, 6, 0.455f), LOOP_KEY(34, 7, 0.546f), LOOP_KEY(35, 8, 0.637f),
    LOOP_KEY(36, 9, 0.728f), LOOP_KEY(37, 10, 0.819f), LOOP_KEY(38, 11, 0.909f), LOOP_KEY(39, 12, 1.0f),
    {40, "Patt1", 0, 0.0f, "Patt 1", nullptr, "", 0, nullptr},
    LOOP_NAME(41, 1), LOOP_NAME(42, 2), LOOP_NAME(43, 3), LOOP_NAME(44, 4), LOOP_NAME(45, 5), LOOP_NAME(46, 6),
    LOOP_NAME(47, 7), LOOP_NAME(48, 8), LOOP_NAME(49, 9), LOOP_NAME(50, 10), LOOP_NAME(51, 11), LOOP_NAME(52, 12),
    LOOP_ROW(53, "ViewLane", "View Lane", &loopAutoViewType, 0.0f, 3),
    LOOP_ROW(54, "EditTool", "Edit Tool", &loopAutoToolType, 0.0f, 3),
    {55, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, "", 0, nullptr},
};

#undef LOOP_ROW
#undef LOOP_ACTIVE
#undef LOOP_MODE
#undef LOOP_KEY
#undef LOOP_NAME

constexpr double kLoopDueGuard = 1e-4;

int32_t loopDue(double units, double samplesPerUnit) {
    // Converts clock units to samples. The guard lifts a result that lands just under a whole
    // sample, such as 99.99995, to 100 before truncation.
    const double x = units * samplesPerUnit + kLoopDueGuard;
    // Negative and NaN results give 0. Results above 1e9 are capped so the int conversion stays in
    // range.
    if (!(x > 0.0)) return 0;
    if (x > 1.0e9) return 1000000000;
    return static_cast<int32_t>(x);
}

// Maps the stored -100..100 range onto 0..1: -100 gives 0, 0 gives 0.5 and 100 gives 1.
float loopSent(float v) { return v * 0.005f + 0.5f; }

} // namespace

const int32_t LoopAutomator::kCadInfo[5] = {0, 0, 1, 1, 2};
const uint8_t LoopAutomator::kResetByte = 1;

// ---------------------------------------------------------------------------
// Construction

LoopAutomator::LoopAutomator(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    patternModel_ = std::make_unique<LoopAutomatorPatternModel>(this);
    history_ = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(AutomationPattern)));
    resetPattern(pattern_);
    moveSource_ = saved_ = reference_ = drag_ = pattern_;
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        std::snprintf(names_[l], sizeof(names_[l]), "Param %d", l + 1);
        lastStepMirror_[l].store(-1, std::memory_order_relaxed);
    }
    published_ = std::make_unique<PublishedRecord<AutomationPattern>>(pattern_);
    // shared_ is the record the audio thread plays until the next acquire.
    shared_ = &published_->acquire();
    setParameterTable(kLoopAutomatorTable, kPublicParameters, kParameterCount);
    // Forced off, so applying the Active row's default counts as a change from off.
    active_ = false;
    // Rows are applied in table order, so Active is set before the lane switches and modes. The
    // two dummy rows have no type and are skipped.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != RowDummy1 && i != RowDummy2) applyParameter(i, kLoopAutomatorTable[i].defaultValue);
    updateLaneTiming(-1);
    buildDisplay();
}

LoopAutomator::~LoopAutomator() = default;

zpDSP* createLoopAutomator(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<LoopAutomator>(parent, streamInfo);
}

void LoopAutomator::setWallClock(WallClock clock) {
    // A new history drops every recorded undo step, so the baseline is marked as not yet recorded.
    history_ = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(AutomationPattern)), clock);
    baselineRecorded_ = false;
}

void LoopAutomator::publish() { published_->publish(pattern_); }

int32_t LoopAutomator::viewLane() const {
    return midi::stepOf(values_ ? values_[RowViewLane].load(std::memory_order_relaxed) : 0.0f, 8);
}

// ---------------------------------------------------------------------------
// Parameters

void LoopAutomator::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    // Stores the value and marks the row. The audio thread applies marked rows in applyMarked at
    // its next block or MIDI event, so no lane state is touched here.
    zpDSP::setParameter(index, normalised);
    // View changes and lane-switch changes also raise flags that idle handles.
    if (index == RowViewLane) viewChanged_.store(true, std::memory_order_release);
    if (index >= RowLaneActive1 && index < RowLaneActive1 + kAutomationLanes)
        laneContentChanged_.store(true, std::memory_order_release);
    requests_.mark(index);
}

void LoopAutomator::applyMarked() {
    // Each drained row is applied with its value at drain time, not the value it had when it was
    // marked.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

void LoopAutomator::applyParameter(int32_t index, float v) {
    // Switch rows count any value above 0.5 as on.
    const bool on = v > 0.5f;
    if (index == RowActive) {
        const bool was = active_;
        active_ = on;
        // Only an off-to-on change starts lanes, and only the switched-on Constant lanes. The
        // other modes wait for their keys.
        if (on && !was) {
            for (int32_t l = 0; l < kAutomationLanes; ++l)
                if (mode_[l] == Constant && laneActive_[l]) startLane(true, l);
        } else if (!on) {
            // Turning off stops every lane and empties the queue.
            stopLane(-1);
        }
        return;
    }
    if (index >= RowLaneActive1 && index < RowLaneActive1 + kAutomationLanes) {
        const int32_t l = index - RowLaneActive1;
        laneActive_[l] = on;
        // A running lane that is switched off stops first. A lane switched on starts only if it is
        // Constant, idle and the module is active.
        if (!on && lanes_[l].running) stopLane(l);
        if (mode_[l] == Constant && !lanes_[l].running && on && active_) startLane(true, l);
        return;
    }
    if (index == RowSpeed) {
        const int32_t item = midi::stepOf(v, 4);
        const double factors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
        // Item 2 gives factor 1, item 0 gives 4 and item 4 gives 0.25. deriveClock divides samples
        // per beat by this factor.
        const double factor = factors[std::clamp(item, 0, 4)];
        if (factor != speed_) {
            speed_ = factor;
            // With zero flags and value this only re-derives the clock, without forwarding or
            // restarting, so the Constant lanes are restarted here.
            transportChanged(0, 0.0);
            for (int32_t l = 0; l < kAutomationLanes; ++l)
                if (mode_[l] == Constant && laneActive_[l]) startLane(true, l);
        }
        return;
    }
    if (index >= RowLaneMode1 && index < RowLaneMode1 + kAutomationLanes) {
        const int32_t l = index - RowLaneMode1;
        mode_[l] = midi::stepOf(v, 2);
        if (mode_[l] == Constant && !lanes_[l].running && laneActive_[l] && active_) {
            startLane(true, l);
            return;
        }
        // A lane that leaves Constant stops if it is running, and a Constant lane that is switched
        // off stops too.
        if ((mode_[l] != Constant && lanes_[l].running) || (mode_[l] == Constant && !laneActive_[l])) stopLane(l);
        return;
    }
    // Key indexes run 0..11. midiEvent compares 12 + index with the note number.
    if (index >= RowLaneKey1 && index < RowLaneKey1 + kAutomationLanes) key_[index - RowLaneKey1] = midi::stepOf(v, 11);
}

// ---------------------------------------------------------------------------
// Clock

void LoopAutomator::deriveClock() {
    if (!streamInfo_) return;
    const double rate = streamInfo_->getSampleRate();
    // A rate of zero or below keeps the previous one. The float mirror lets other threads read the
    // rate.
    if (rate > 0.0) sampleRate_ = rate;
    sampleRateMirror_.store(static_cast<float>(sampleRate_), std::memory_order_relaxed);
    const double spb = streamInfo_->getSamplesPerBeat();
    const double bps = streamInfo_->getBeatsPerSample();
    // With 24000 samples per beat and speed 2, one unit lasts 12000 samples, and unitsPerSample_
    // is its inverse.
    if (spb > 0.0) samplesPerUnit_ = spb / speed_;
    if (bps > 0.0) unitsPerSample_ = bps * speed_;
    double bar = streamInfo_->getQuarterNotesPerBar();
    // The bar is halved or doubled into 2..7 quarter notes: 12 becomes 6, 1.5 becomes 3, and
    // invalid values become 4.
    if (!(bar > 0.0) || !std::isfinite(bar)) bar = 4.0;
    while (bar > 7.0) bar *= 0.5;
    while (bar < 2.0) bar *= 2.0;
    barLength_ = bar;
    tempo_ = streamInfo_->getTempo();
}

bool LoopAutomator::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    // Lanes are stopped and the queue emptied before the clock is re-derived, so no event
    // scheduled under the old timing survives.
    stopLane(-1);
    deriveClock();
    // Pending marks are discarded because every row is re-applied below from its current value.
    requests_.discard();
    // The published pattern is re-acquired before loop times are recomputed from it.
    shared_ = &published_->acquire();
    updateLaneTiming(-1);
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != RowDummy1 && i != RowDummy2) applyParameter(i, getParameter(i));
    return true;
}

void LoopAutomator::transportChanged(uint32_t flags, double value) {
    // The base hears only real changes. The (0, 0.0) call from applyParameter comes here just to
    // re-derive the clock.
    if (flags != 0 || value != 0.0) VyMidiPartArp::transportChanged(flags, value);
    // The clock is re-derived only when tempo and beats per sample are both positive; otherwise
    // the last valid values are kept.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) deriveClock();
    // A position jump larger than 0.01 either way, or flag bit 2, restarts every switched-on lane
    // from the new position.
    if (value > 0.01 || value < -0.01 || (flags & 4))
        for (int32_t l = 0; l < kAutomationLanes; ++l)
            if (laneActive_[l]) startLane(true, l);
}

// ---------------------------------------------------------------------------
// Lanes (audio thread)

double LoopAutomator::stepLength(int32_t lane) const {
    // Clamped here as well, so any resolution value reads inside the table.
    return kAutomationStepLengths[std::clamp(playingLane(lane).resolution, 0, kResolutionCount - 1)];
}

void LoopAutomator::updateLaneTiming(int32_t lane) {
    // -1 covers every lane; any other value covers just that lane.
    for (int32_t l = lane < 0 ? 0 : lane; l < (lane < 0 ? kAutomationLanes : lane + 1); ++l) {
        const AutomationLane& a = playingLane(l);
        const double s = stepLength(l);
        // Resolution 2 (0.25) with loop 4..12 gives start 1.0, end 3.0 and length 2.0 units.
        lanes_[l].loopLength = (a.loopEnd - a.loopStart) * s;
        lanes_[l].loopEndTime = a.loopEnd * s;
        lanes_[l].loopStartTime = a.loopStart * s;
    }
}

double LoopAutomator::effectiveClock(int32_t lane) const {
    // The lane's clock at the block start as seen after its last turn in
    // this block.
    const LaneClock& c = lanes_[lane];
    // Moving forward from 10.0 at 0.001 units per sample and turning at frame 100, the lane is at
    // 10.1 at the turn. Going backwards from the reflected 10.2 gives the same 10.1 there, so due
    // offsets later in the block come out right.
    const double turn = 2.0 * c.turnFrame * unitsPerSample_;
    return c.direction ? c.clock + turn : c.clock - turn;
}

const void* LoopAutomator::ownerAnswer(int32_t id, int32_t* size) {
    *size = 0;
    if (!owningPatch) return nullptr;
    const void* p = owningPatch->getData(id, size);
    if (!p) *size = 0;
    return p;
}

void LoopAutomator::setChainActive(int32_t lane, bool active) {
    if (!owningPatch) return;
    // The assignment list for this lane's source is walked under the read guard.
    VyPatch::AssignmentReadGuard guard(*owningPatch);
    for (VyAssignment* a = owningPatch->firstAssignment(AssignSourceAutoLane, lane); a; a = a->next())
        a->active = active ? 1 : 0;
}

void LoopAutomator::applyLane(int32_t lane, float value) {
    if (owningPatch) owningPatch->applySlotAssignments(AssignSourceAutoLane, lane, value);
}

void LoopAutomator::sendAutomation(int32_t due, int32_t lane, int32_t stage, float value, uint8_t generation) {
    // The generation travels in byte 1, and stage, lane and value fill the tail that
    // handleScheduledEvent reads at 12, 16 and 20. The lane is also the tag, so CancelTag removes
    // the event.
    const uint8_t head[3] = {generation, 0, 0};
    uint8_t tail[12];
    std::memcpy(tail, &stage, 4);
    std::memcpy(tail + 4, &lane, 4);
    std::memcpy(tail + 8, &value, 4);
    sendEvent(ScheduledEvent::automation(head, due, lane, tail));
}

void LoopAutomator::startLane(bool restart, int32_t lane) {
    if (!active_) return;
    const int32_t first = lane < 0 ? 0 : lane;
    // -1 covers all lanes.
    const int32_t last = lane < 0 ? kAutomationLanes : std::min(lane + 1, kAutomationLanes);
    for (int32_t l = first; l < last; ++l) {
        LaneClock& c = lanes_[l];
        const AutomationLane& a = playingLane(l);
        SchedulerCommand cancel;
        cancel.subCode = SchedulerCommand::CancelTag;
        cancel.argument = static_cast<uint8_t>(l);
        // Everything already queued for the lane, glide ticks included, is cancelled before the
        // new schedule is built.
        sendEvent(cancel);
        c.ramp = LaneRamp{};
        c.nextRamp = LaneRamp{};
        if (!laneHasPoints(a)) {
            // A lane without points is parked at -100, which the clock search below skips through
            // its -99 test.
            c.clock = -100.0;
            continue;
        }
        // Without restart, only running lanes or Constant lanes are rescheduled.
        if (!(restart || c.running || mode_[l] == Constant)) continue;
        double clock = 0.0;
        // For all lanes (-1) the clock starts at 0. A single lane keeps its own clock if it is
        // running; otherwise it joins another running lane, then tries the owner's "curp" reply,
        // then falls back to the song position.
        if (lane >= 0) {
            if (c.running) {
                clock = c.clock;
            } else {
                bool found = false;
                for (int32_t o = 0; o < kAutomationLanes && !found; ++o) {
                    if (lanes_[o].running && laneHasPoints(playingLane(o)) && lanes_[o].clock > -99.0) {
                        clock = lanes_[o].clock;
                        found = true;
                    }
                }
                if (!found) {
                    int32_t n = 0;
                    const void* p = ownerAnswer(rux::fourCC("curp"), &n);
                    if (p && n == 4) {
                        float f;
                        std::memcpy(&f, p, 4);
                        clock = std::isfinite(f) ? f : 0.0;
                    } else if (streamInfo_) {
                        // The song position is taken relative to the bar grid, scaled into clock
                        // units and wrapped to one bar.
                        clock = std::fmod((streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speed_,
                                          barLength_);
                    }
                }
            }
        }
        // A restart forgets any turn made earlier in this block.
        c.turnFrame = 0;
        const double s = stepLength(l);
        // Gives the first step whose start lies at or after the clock, allowing 0.01 of a step.
        // With s 0.25, clocks 0.1 and 0.25 both give step 1, and clock 0.0 gives step 0.
        auto stepAt = [&](double x) { return static_cast<int32_t>(std::floor((x + 0.99 * s) / s)); };
        int32_t step = stepAt(clock);
        // A single loop length is taken off or added first, which covers a clock just past either
        // end.
        if (step >= a.loopEnd) {
            clock -= c.loopLength;
            step = stepAt(clock);
        }
        if (step < a.loopStart) {
            clock += c.loopLength;
            step = stepAt(clock);
        }
        if (step < a.loopStart || step >= a.loopEnd) {
            // Far outside the loop: brought into it whole loops at a time.
            const double from = c.loopStartTime - 0.99 * s;
            // The double fmod keeps the result non-negative for clocks before the loop start.
            clock = from + std::fmod(std::fmod(clock - from, c.loopLength) + c.loopLength, c.loopLength);
            step = std::clamp(stepAt(clock), a.loopStart, a.loopEnd - 1);
        }
        c.clock = clock;
        c.step = step;
        // Only a restart or a Constant lane becomes running and opens its assignments. Otherwise
        // the lane only gets its position, and scheduleStep queues nothing.
        if (restart || mode_[l] == Constant) {
            c.running = true;
            runningMirror_[l].store(true, std::memory_order_release);
            setChainActive(l, true);
        }
        c.lastStep = step;
        lastStepMirror_[l].store(step, std::memory_order_release);
        scheduleStep(l);
        // A catch-up glide is built only for a running smooth lane whose current step holds no
        // point.
        if (!c.running || (a.steps[step].flags & 1) || !a.smooth) continue;
        // Glide catch-up: the glide from the previous point, advanced to here.
        const int32_t span = a.loopEnd - a.loopStart;
        int32_t g = -1;
        // Searches backwards, wrapping inside the loop, for the nearest earlier point g.
        for (int32_t i = 1, x = step; i < span; ++i) {
            x = x - 1 < a.loopStart ? a.loopEnd - 1 : x - 1;
            if (a.steps[x].flags & 1) {
                g = x;
                break;
            }
        }
        if (g < 0) continue;
        int32_t n = 0, p = g, toHere = 0;
        // Walks forward from g to the next point p, counting n steps and recording in toHere how
        // many steps lead to the current one.
        for (int32_t i = 0; i < span; ++i) {
            p = p + 1 >= a.loopEnd ? a.loopStart : p + 1;
            ++n;
            if (p == step) toHere = n;
            if (a.steps[p].flags & 1) break;
        }
        // Sixteen ticks per clock unit, so a step length of 0.25 gets 4 ticks.
        const int32_t k = static_cast<int32_t>(s * 16.0);
        LaneRamp r;
        r.value = loopSent(a.steps[g].value);
        r.ticksLeft = k * n;
        r.samplesPerTick = loopDue(s / k, samplesPerUnit_);
        r.increment = (loopSent(a.steps[p].value) - r.value) / static_cast<float>(k * n);
        // Going from 0.5 to 1.0 over n 4 and k 4 gives increment 0.03125, and toHere 2 starts the
        // glide at 0.75 with 8 ticks left.
        for (int32_t i = 0; i < toHere; ++i) {
            r.ticksLeft -= k;
            r.value += k * r.increment;
        }
        r.generation = ++c.generation;
        c.ramp = r;
        // The first tick goes out at offset 0 under the new generation. Ticks from earlier
        // generations are dropped on arrival.
        sendAutomation(0, l, 2, r.value, r.generation);
    }
}

void LoopAutomator::stopLane(int32_t lane) {
    // For -1, every lane's ramps are cleared, each running lane is released to 0.5 and parked at
    // -100, and the whole queue is emptied.
    if (lane < 0) {
        for (int32_t l = 0; l < kAutomationLanes; ++l) {
            LaneClock& c = lanes_[l];
            c.ramp = LaneRamp{};
            c.nextRamp = LaneRamp{};
            if (!c.running) continue;
            c.running = false;
            runningMirror_[l].store(false, std::memory_order_release);
            c.clock = -100.0;
            applyLane(l, 0.5f);
            setChainActive(l, false);
        }
        SchedulerCommand empty;
        empty.subCode = SchedulerCommand::EmptyQueue;
        sendEvent(empty);
    } else if (lane < kAutomationLanes) {
        LaneClock& c = lanes_[lane];
        c.ramp = LaneRamp{};
        c.nextRamp = LaneRamp{};
        c.running = false;
        runningMirror_[lane].store(false, std::memory_order_release);
        SchedulerCommand cancel;
        cancel.subCode = SchedulerCommand::CancelTag;
        cancel.argument = static_cast<uint8_t>(lane);
        sendEvent(cancel);
        applyLane(lane, 0.5f);
        setChainActive(lane, false);
    }
    // idle republishes the current steps when it sees this flag.
    currentStepsChanged_.store(true, std::memory_order_release);
}

void LoopAutomator::scheduleStep(int32_t lane) {
    if (lane < 0 || lane >= kAutomationLanes) return;
    LaneClock& c = lanes_[lane];
    const AutomationLane& a = playingLane(lane);
    if (!c.running || !laneHasPoints(a)) return;
    const double s = stepLength(lane);
    const int32_t n = std::clamp(c.step, 0, kAutomationSteps - 1);
    // The step's start time in clock units.
    double t = n * s;
    const bool point = a.steps[n].flags & 1;
    if (point) {
        int32_t size = 0;
        const void* answer = ownerAnswer(rux::fourCC("grve"), &size);
        if (answer && size == 64) {
            float g[16];
            std::memcpy(g, answer, sizeof(g));
            // The bar position times 4, wrapped to 0..16, picks entries j and j+1 (with 15
            // wrapping to 0) and blends them by the fraction. For example, u 3.25 gives 0.75*g[3]
            // + 0.25*g[4]; a non-finite result leaves t unshifted.
            const double u = std::fmod(std::fmod(t, barLength_) * 4.0, 16.0);
            const int32_t j = std::clamp(static_cast<int32_t>(u), 0, 15);
            const double f = u - j;
            const double offset = (1.0 - f) * g[j] + f * g[(j + 1) & 15];
            if (std::isfinite(offset)) t += offset;
        }
    }
    const double clock = effectiveClock(lane);
    // The distance from the effective clock to t in the lane's direction, in samples. Clock 1.0, t
    // 1.25 and 1000 samples per unit give 250, and a step already behind the clock gives 0.
    const int32_t due = loopDue(c.direction ? clock - t : t - clock, samplesPerUnit_);
    if (!point) {
        // A step without a point queues only a kind-0x80 event with status 0, which advances the
        // lane at its time.
        sendEvent(ScheduledEvent::raw(0, 0, 0, due, lane));
    } else {
        const float v = a.steps[n].value;
        if (a.smooth) {
            // The glide to the next point is prepared apart from the one still
            // running, which goes on through all its ticks until this point's
            // event takes over.
            int32_t q = 0, x = n, dir = c.direction;
            // Follows the steps the lane will play next, turning at the ends under ping-pong,
            // until the next point x. q counts the steps to it, and x may be n itself after a full
            // pass.
            for (int32_t i = 0; i < 2 * kAutomationSteps + 2; ++i) {
                if (dir == 0) {
                    if (x + 1 >= a.loopEnd) {
                        if (a.options & 1) dir = 1;
                        else x = a.loopStart;
                    } else {
                        ++x;
                    }
                } else {
                    if (x - 1 < a.loopStart) dir = 0;
                    else --x;
                }
                ++q;
                if (a.steps[x].flags & 1) break;
            }
            // At least one tick per step.
            const int32_t k = std::max(1, static_cast<int32_t>(s * 16.0));
            LaneRamp r;
            r.value = loopSent(v);
            r.ticksLeft = k * q;
            r.samplesPerTick = loopDue(s / k, samplesPerUnit_);
            r.increment = (loopSent(a.steps[x].value) - r.value) / static_cast<float>(k * q);
            r.generation = ++c.generation;
            // The glide waits in nextRamp. The stage-1 event below carries the generation that
            // promotes it when the point is reached.
            c.nextRamp = r;
            sendAutomation(due, lane, 1, loopSent(v), r.generation);
        } else {
            // Without smoothing, both glides are cleared and the point goes out as stage 0, which
            // applies the value and advances with no ticks.
            c.ramp = LaneRamp{};
            c.nextRamp = LaneRamp{};
            sendAutomation(due, lane, 0, loopSent(v), 0);
        }
    }
    currentStepsChanged_.store(true, std::memory_order_release);
}

void LoopAutomator::advance(int32_t lane, int32_t offset) {
    if (lane < 0 || lane >= kAutomationLanes || !active_) return;
    LaneClock& c = lanes_[lane];
    const AutomationLane& a = playingLane(lane);
    if (!c.running || !laneHasPoints(a)) return;
    const double s = stepLength(lane);
    const int32_t n = c.step;
    // Records the step just played for the display mirror.
    c.lastStep = n;
    lastStepMirror_[lane].store(n, std::memory_order_release);
    if (c.direction == 0) {
        if (n + 1 < a.loopEnd) {
            c.step = n + 1;
        } else if (mode_[lane] == KeyTrig) {
            stopLane(lane);
            return;
        } else if (a.options & 1) {
            // Ping-pong keeps the step on the last step and records the turn frame for
            // effectiveClock.
            c.turnFrame = offset;
            c.direction = 1;
            c.clock += s;
        } else {
            // Wrapping takes one loop length off the clock, so the clock stays near the loop.
            c.clock -= c.loopLength;
            c.step = a.loopStart;
        }
    } else {
        if (n - 1 >= a.loopStart) {
            c.step = n - 1;
        } else {
            c.direction = 0;
            c.turnFrame = offset;
            c.step = a.loopStart;
            c.clock -= s;
        }
    }
    scheduleStep(lane);
}

void LoopAutomator::handleScheduledEvent(int32_t offset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // The head is copied and popped before any handling, because advance and sendAutomation insert
    // events that shift the queue.
    const ScheduledEvent e = *head;
    popHead();
    const int32_t lane = e.tag();
    switch (e.kind()) {
    case ScheduledEvent::kAutomation: {
        int32_t stage, slot;
        float value;
        std::memcpy(&stage, e.bytes + 12, 4);
        std::memcpy(&slot, e.bytes + 16, 4);
        std::memcpy(&value, e.bytes + 20, 4);
        // Events whose lane or slot lies outside 0..11 are consumed with no effect.
        if (lane < 0 || lane >= kAutomationLanes || slot < 0 || slot >= kAutomationLanes) return;
        LaneClock& c = lanes_[lane];
        const uint8_t generation = e.bytes[1];
        // Stage 1 is the point that starts a glide: the prepared nextRamp takes over when its
        // generation matches.
        if (stage == 1 && c.nextRamp.generation == generation && c.nextRamp.ticksLeft > 0) {
            c.ramp = c.nextRamp;
            c.nextRamp = LaneRamp{};
        }
        // A tick of a glide that a later point has taken over is dropped.
        if (stage == 2 && c.ramp.generation != generation) return;
        // Every point event sets this to 10, and each CADs read in getData takes 2 off.
        if (stage < 2) cads_.store(10, std::memory_order_relaxed);
        applyLane(slot, value);
        // Each applied glide start or tick queues the next tick samplesPerTick later, until
        // ticksLeft reaches zero.
        if (stage >= 1 && c.ramp.generation == generation && c.ramp.ticksLeft > 0) {
            --c.ramp.ticksLeft;
            c.ramp.value += c.ramp.increment;
            sendAutomation(c.ramp.samplesPerTick + offset, lane, 2, c.ramp.value, generation);
        }
        // Ticks never advance the lane. Only the single stage-0 or stage-1 event of each step
        // does.
        if (stage == 2) return;
        advance(lane, offset);
        return;
    }
    case ScheduledEvent::kRaw:
        // Status 1 is the resync event that process queues under kResyncTag. Every follow lane
        // with points restarts from its loop start.
        if (e.bytes[1] == 1) {
            for (int32_t l = 0; l < kAutomationLanes; ++l) {
                const AutomationLane& a = playingLane(l);
                if (!(a.options & 2) || !laneHasPoints(a)) continue;
                lanes_[l].direction = 0;
                lanes_[l].clock = lanes_[l].loopStartTime;
                startLane(false, l);
            }
            resyncOffset_ = kNoResync;
            return;
        }
        advance(lane, offset);
        return;
    case ScheduledEvent::kNote: advance(lane, offset); return;
    // Cancelled records of kind 0 end up here and are only consumed.
    default: return;
    }
}

bool LoopAutomator::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Marked parameters and pattern changes are taken in before the key is judged, as process
    // does.
    applyMarked();
    const AutomationPattern* before = shared_;
    shared_ = &published_->acquire();
    if (shared_ != before) updateLaneTiming(-1);
    if (active_) {
        const uint8_t kind = message[0] & 0xF0;
        const int32_t key = message[1] & 0x7F;
        // A 0x90 or 0x10 with velocity 0 counts as off.
        const bool on = (kind == 0x90 || kind == 0x10) && message[2] > 0;
        const bool off = kind == 0x80 || ((kind == 0x90 || kind == 0x10) && message[2] == 0);
        for (int32_t l = 0; l < kAutomationLanes; ++l) {
            if (12 + key_[l] != key) continue;
            // Key lanes start on note-on only when idle. Key Held lanes stop on note-off, while
            // Key Trig lanes run until their loop ends.
            if (on && mode_[l] != Constant && !lanes_[l].running) startLane(true, l);
            else if (off && mode_[l] == KeyHeld) stopLane(l);
        }
    }
    // Every message is passed on, whether or not it started or stopped a lane.
    return forwardMidiEvent(message);
}

void LoopAutomator::drainRequests() {
    requestRing_.drain([this](const Request& r) {
        switch (r.kind) {
        case ReqStart: startLane(r.flag != 0, r.lane); break;
        case ReqStop: stopLane(r.lane); break;
        case ReqStartAt:
            for (int32_t l = 0; l < kAutomationLanes; ++l) {
                if (!laneActive_[l]) continue;
                // startLane(false) keeps this clock only for a lane already running; an idle lane
                // searches for its own clock.
                lanes_[l].clock = r.value;
                startLane(false, l);
            }
            break;
        case ReqToggle: {
            const int32_t n = r.lane;
            // Values below 100 toggle that one lane. 100 + i toggles every Constant lane against
            // lane i's running state.
            const int32_t reference = n < 100 ? n : n - 100;
            if (reference < 0 || reference >= kAutomationLanes) break;
            const int32_t from = n < 100 ? n : 0;
            const int32_t to = n < 100 ? n + 1 : kAutomationLanes;
            const bool referenceRunning = lanes_[reference].running;
            for (int32_t l = from; l < to; ++l) {
                if (mode_[l] != Constant) continue;
                laneActive_[l] = !referenceRunning;
                if (!referenceRunning) startLane(true, l);
                else stopLane(l);
            }
            break;
        }
        default: break;
        }
    });
}

int32_t LoopAutomator::process(const ProcessBlockArgs& args) {
    applyMarked();
    const AutomationPattern* before = shared_;
    shared_ = &published_->acquire();
    if (shared_ != before) updateLaneTiming(-1);
    drainRequests();
    const int32_t n = args.numFrames;
    if (owningPatch) owningPatch->setData(rux::fourCC("prer"), nullptr, 0);
    int32_t size = 0;
    const void* curp = ownerAnswer(rux::fourCC("curp"), &size);
    if (curp && size == 4) {
        float p;
        std::memcpy(&p, curp, 4);
        // Follow lanes are realigned only on the first block that carries a "curp" reply.
        // following_ then stays true until the reply goes away.
        if (!following_ && std::isfinite(p)) {
            for (int32_t l = 0; l < kAutomationLanes; ++l) {
                const AutomationLane& a = playingLane(l);
                if (!(a.options & 2) || !laneHasPoints(a) || !laneActive_[l]) continue;
                LaneClock& c = lanes_[l];
                // The position is measured from the loop start and wrapped when it passes the loop
                // end. With start 1.0 and length 2.0, position 1.5 gives 2.5 as it stands, and
                // position 3.5 gives 1.0 + fmod(3.5, 2.0) = 2.5.
                double x = c.loopStartTime + p;
                if (x > c.loopStartTime + c.loopLength)
                    x = c.loopStartTime + std::fmod(x - c.loopStartTime, c.loopLength);
                c.clock = x;
                c.direction = 0;
                startLane(false, l);
            }
        }
        following_ = true;
    } else {
        following_ = false;
    }
    SchedulerCommand cancelResync;
    cancelResync.subCode = SchedulerCommand::CancelTag;
    cancelResync.argument = kResyncTag;
    if (!following_) {
        // When not following, a queued resync event is cancelled.
        if (resyncOffset_ != kNoResync) sendEvent(cancelResync);
        resyncOffset_ = kNoResync;
    } else {
        int32_t frames = 0;
        const void* lpfr = ownerAnswer(rux::fourCC("lpfr"), &frames);
        if (lpfr && frames == 4) {
            int32_t f;
            std::memcpy(&f, lpfr, 4);
            const int32_t d = std::max(0, f - 5);
            // The event is queued again only when it would come earlier than the one already
            // queued and falls within five blocks or 20000 samples. With n 256 and a reply of
            // 1005, d is 1000 and passes.
            if (d < resyncOffset_ && (d < 5 * n || d < 20000)) {
                sendEvent(cancelResync);
                sendEvent(ScheduledEvent::raw(1, 0, 0, d, kResyncTag));
                resyncOffset_ = d;
            }
        }
    }
    // While inactive, the queue still runs, so downstream parts render and pending events drain.
    if (!active_) return processScheduled(args);
    // Cleared so each turn is measured within this block.
    for (LaneClock& c : lanes_) c.turnFrame = 0;
    const int32_t result = processScheduled(args);
    for (int32_t l = 0; l < kAutomationLanes; ++l) {
        if (!laneHasPoints(playingLane(l))) continue;
        LaneClock& c = lanes_[l];
        // Each lane moves by the block in its final direction, corrected for a turn. With n 256
        // and a turn at frame 100, the lane moves a net 56 frames the new way.
        const double d = (n - 2.0 * c.turnFrame) * unitsPerSample_;
        c.clock += c.direction ? -d : d;
    }
    const int32_t countdown = scrollCountdown_.load(std::memory_order_relaxed);
    if (countdown > 0) scrollCountdown_.store(std::max(0, countdown - n), std::memory_order_relaxed);
    return result;
}

// ---------------------------------------------------------------------------
// Data ids (control side)

bool LoopAutomator::setData(int32_t id, const void* data, int32_t size) {
    // Chain entries are tried first, and any id they take stops here.
    if (storeChainEntry(id, data, size)) return true;
    if (id >= RowLaneName1 && id < RowLaneName1 + kAutomationLanes) {
        if (!data || size <= 0) return true;
        const char* text = static_cast<const char*>(data);
        const size_t length = strnlen(text, static_cast<size_t>(size));
        // A name is taken only when both the given size and the text stay under 62 bytes. Longer
        // names are ignored but still answered true.
        if (size < 62 && length < 62) {
            std::memcpy(names_[id - RowLaneName1], text, length);
            names_[id - RowLaneName1][length] = 0;
        }
        return true;
    }
    switch (id) {
    case RowPatt1: {
        AutomationPattern p;
        // A refused block leaves the pattern untouched and returns false.
        if (!loadPatternBlock(static_cast<const uint8_t*>(data), size, p)) return false;
        pattern_ = p;
        reference_ = p;
        history_->clear();
        // The loaded pattern is the start of the next undo history.
        baselineRecorded_ = false;
        // Selections are cleared, the pattern is published for the audio thread, and a restart of
        // every lane is requested.
        selectionCount_ = 0;
        publish();
        requestStart(false, -1);
        buildDisplay();
        return true;
    }
    case RowReset: resetRequested_.store(true, std::memory_order_release); return true;
    case 57:
        if (!data || size < 64) return false;
        std::memcpy(reserved57_, data, 64);
        return true;
    case 58:
    case rux::fourCC("edit"): {
        if (!data || size < static_cast<int32_t>(sizeof(LaneEditCommand))) return true;
        LaneEditCommand c;
        std::memcpy(&c, data, sizeof(c));
        applyEditCommand(c);
        return true;
    }
    case 63: {
        if (!data || size < 4) return true;
        int32_t n;
        std::memcpy(&n, data, 4);
        const int32_t reference = n < 100 ? n : n - 100;
        // Negative values and references beyond lane 11 are ignored but still answered true.
        if (n < 0 || reference >= kAutomationLanes) return true;
        const bool referenceRunning = laneRunning(reference);
        requestRing_.push(Request{ReqToggle, n, 0, 0.0f});
        const int32_t from = n < 100 ? n : 0;
        const int32_t to = n < 100 ? n + 1 : kAutomationLanes;
        // The switches show the new states; the audio thread sets them
        // itself as it starts and stops the lanes.
        for (int32_t l = from; l < to; ++l) {
            if (midi::stepOf(getParameter(RowLaneMode1 + l), 2) != Constant) continue;
            // The base setter does not mark the row, so applyParameter never runs for these
            // switches.
            zpDSP::setParameter(RowLaneActive1 + l, referenceRunning ? 0.0f : 1.0f);
        }
        return true;
    }
    case 64: return true;
    case rux::fourCC("Vyzz"): requestStop(-1); return true;
    case rux::fourCC("strt"):
        if (data && size == 4) {
            float p;
            std::memcpy(&p, data, 4);
            // Non-finite positions are dropped.
            if (std::isfinite(p)) requestRing_.push(Request{ReqStartAt, -1, 0, p});
        }
        return true;
    default: return false;
    }
}

const void* LoopAutomator::getData(int32_t id, int32_t* size) {
    auto answer = [&](const void* p, int32_t n) {
        if (size) *size = n;
        return p;
    };
    if (id >= RowLaneName1 && id < RowLaneName1 + kAutomationLanes) {
        const char* n = names_[id - RowLaneName1];
        return answer(n, static_cast<int32_t>(std::strlen(n)) + 1);
    }
    switch (id) {
    case RowPatt1:
        // The reply is a snapshot copy, so later edits to pattern_ do not change the bytes handed
        // out.
        saved_ = pattern_;
        return answer(&saved_, sizeof(saved_));
    case RowReset: return answer(&kResetByte, 1);
    case 59: return answer(display_, sizeof(display_));
    // Sixteen bytes per selection rectangle.
    case 60: return answer(selection_, 16 * selectionCount_);
    case 61:
        selectionCountReply_ = selectionCount_;
        return answer(&selectionCountReply_, 4);
    case 62: return answer(currentSteps_, 48);
    case 65:
        for (int32_t l = 0; l < kAutomationLanes; ++l) runningReply_[l] = laneRunning(l) ? 1 : 0;
        return answer(runningReply_, 12);
    case 66: return answer(patternModel_.get(), 16);
    case rux::fourCC("CADi"): return answer(kCadInfo, sizeof(kCadInfo));
    case rux::fourCC("CADs"): {
        int32_t v = cads_.load(std::memory_order_relaxed);
        // The compare-exchange loop keeps a stale value from overwriting a concurrent store of 10
        // from the audio thread. Starting from 10, successive reads return 8, 6, 4, 2 and then 0.
        while (v > 0 && !cads_.compare_exchange_weak(v, std::max(0, v - 2), std::memory_order_relaxed)) {
        }
        cadsReply_ = std::max(0, v - 2);
        return answer(&cadsReply_, 4);
    }
    default: return answer(nullptr, 0);
    }
}

void LoopAutomator::notifyObserver(int32_t code) {
    if (zpObserver* o = getObserver()) o->notify(this, 5, code, 0.0f, nullptr, 0);
}

void LoopAutomator::idle() {
    published_->collect();
    if (viewChanged_.exchange(false, std::memory_order_acq_rel)) buildDisplay();
    if (resetRequested_.exchange(false, std::memory_order_acq_rel)) {
        // The reset goes through setParameter, so the rows are marked, and a view lane change
        // rebuilds the display on the next idle.
        setParameter(RowViewLane, kLoopAutomatorTable[RowViewLane].defaultValue);
        setParameter(RowEditTool, kLoopAutomatorTable[RowEditTool].defaultValue);
    }
    if (laneContentChanged_.exchange(false, std::memory_order_acq_rel)) notifyObserver(rux::fourCC("lnct"));
    if (currentStepsChanged_.exchange(false, std::memory_order_acq_rel)) publishCurrentSteps();
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
