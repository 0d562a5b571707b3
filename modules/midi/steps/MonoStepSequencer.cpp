/*
 * Runs the mono step sequencer: its parameter table, pattern store, playback and data ids.
 * Control-side edits change store_ and then call publishPattern or publishExtras; the playing side
 * picks up the newest copies in takeShared at each block or MIDI event. Actions that must run on
 * the playing side go through requestRing_, which is drained at the start of process. Held keys
 * 36..47 pick the pattern and start playback, and each used lane then keeps a beat position and a
 * step. scheduleLaneStep queues one event per step, and handling that event in
 * handleScheduledEvent plays the step and queues the next. process integrates lane positions after
 * the queue has run.
 */
#include "modules/midi/steps/MonoStepSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

using namespace steps;

namespace {

// Menu texts for list parameters. applyParameter decodes the item index, so the order of items
// matters.
const zpParameterTypeString monoStepGrooveType("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
const zpParameterTypeString monoStepPitchType("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const zpParameterTypeString monoStepRootType("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const zpParameterTypeString monoStepScaleType("From Master|Chromatic|Major|Minor|Major b7|Blues");
const zpParameterTypeString monoStepLaneType("Notes|Automation");
const zpParameterTypeString monoStepSpeedType("Half|Normal|Double");
const zpParameterTypeString monoStepViewStepType("1-16|17-32|33-48|49-64");
// First shown lane 0..4, so the four rows reach the eighth lane.
const zpParameterTypeInt monoStepViewLaneType("%d", "", 0, 4, 1);
const zpParameterTypeInt monoStepViewPatternType("%d", "", 0, 12, 1);

#define STEP_ROW(i, key, name, type, def, flags) {i, key, 0, def, name, type, "", flags, nullptr}
#define STEP_DATA(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, nullptr}
#define STEP_TEXT(i, key, name) {i, key, rux::fourCC("text"), 0.0f, name, nullptr, "", 0, nullptr}

// Indexed by parameter id, so each row's first field must equal its position. Rows 26..37 carry
// pattern data and rows 38..49 carry names through the data ids; neither has a value type.
const ParameterInfo kMonoStepTable[MonoStepSequencer::kParameterCount] = {
    STEP_ROW(0, "Active", "Modul Active", &zpTypes::onOff, 1.0f, 3),
    STEP_ROW(1, "Latch", "Latch", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(2, "MasterGrooveDepth", "Master Groove", &zpTypes::percent, 1.0f, 0),
    STEP_ROW(3, "GrooveMode", "Groove Mode", &monoStepGrooveType, 0.0f, 2),
    STEP_ROW(4, "GrooveDepth", "Groove", &zpTypes::percent, 0.0f, 0),
    STEP_ROW(5, "HumanizeDepth", "Humanize Depth", &zpTypes::percent, 0.0f, 0),
    STEP_ROW(6, "Pitch", "Root Note", &monoStepPitchType, 0.0f, 2),
    STEP_ROW(7, "ScaleRoot", "Scale Root", &monoStepRootType, 0.0f, 2),
    STEP_ROW(8, "ScaleType", "Scale Type", &monoStepScaleType, 0.0f, 2),
    STEP_ROW(9, "LaneActive1", "Lane 1 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(10, "LaneActive2", "Lane 2 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(11, "LaneActive3", "Lane 3 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(12, "LaneActive4", "Lane 4 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(13, "LaneActive5", "Lane 5 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(14, "LaneActive6", "Lane 6 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(15, "LaneActive7", "Lane 7 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(16, "LaneActive8", "Lane 8 Active", &zpTypes::onOff, 1.0f, 2),
    STEP_ROW(17, "LaneType1", "Lane 1 Type", &monoStepLaneType, 0.0f, 2),
    STEP_ROW(18, "LaneType2", "Lane 2 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(19, "LaneType3", "Lane 3 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(20, "LaneType4", "Lane 4 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(21, "LaneType5", "Lane 5 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(22, "LaneType6", "Lane 6 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(23, "LaneType7", "Lane 7 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(24, "LaneType8", "Lane 8 Type", &monoStepLaneType, 1.0f, 2),
    STEP_ROW(25, "Speed", "Speed", &monoStepSpeedType, 0.5f, 2),
    STEP_DATA(26, "Patt1", "Patt 1"), STEP_DATA(27, "Patt2", "Patt 2"), STEP_DATA(28, "Patt3", "Patt 3"),
    STEP_DATA(29, "Patt4", "Patt 4"), STEP_DATA(30, "Patt5", "Patt 5"), STEP_DATA(31, "Patt6", "Patt 6"),
    STEP_DATA(32, "Patt7", "Patt 7"), STEP_DATA(33, "Patt8", "Patt 8"), STEP_DATA(34, "Patt9", "Patt 9"),
    STEP_DATA(35, "Patt10", "Patt 10"), STEP_DATA(36, "Patt11", "Patt 11"), STEP_DATA(37, "Patt12", "Patt 12"),
    STEP_TEXT(38, "PattName1", "PattName 1"), STEP_TEXT(39, "PattName2", "PattName 2"),
    STEP_TEXT(40, "PattName3", "PattName 3"), STEP_TEXT(41, "PattName4", "PattName 4"),
    STEP_TEXT(42, "PattName5", "PattName 5"), STEP_TEXT(43, "PattName6", "PattName 6"),
    STEP_TEXT(44, "PattName7", "PattName 7"), STEP_TEXT(45, "PattName8", "PattName 8"),
    STEP_TEXT(46, "PattName9", "PattName 9"), STEP_TEXT(47, "PattName10", "PattName 10"),
    STEP_TEXT(48, "PattName11", "PattName 11"), STEP_TEXT(49, "PattName12", "PattName 12"),
    STEP_ROW(50, "ViewStep", "Edit Steps Select", &monoStepViewStepType, 0.0f, 3),
    STEP_ROW(51, "ViewLane", "View Lane", &monoStepViewLaneType, 0.0f, 3),
    STEP_ROW(52, "ViewPattern", "Edit Pattern Select", &monoStepViewPatternType, 0.0f, 3),
    STEP_DATA(53, "CurOutputs", "Current Outputs"),
    STEP_DATA(54, "RESET_NONSAVEABLE_PARAMS", ""),
};

#undef STEP_ROW
#undef STEP_DATA
#undef STEP_TEXT

// Timing curves for the Laid Back and Ahead groove modes, one entry per sixteenth of a bar, read
// through tableCurve.
constexpr float kLaidBackTable[16] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f,
                                      0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};
constexpr float kAheadTable[16] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
                                   0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f};

// Due offsets are computed from positions integrated block by block; this
// keeps the rounding of a step exactly on a sample from depending on the
// block sizes that led to it.
constexpr double kStepDueGuard = 1e-4;

// Converts a time in beats to a sample offset. Non-positive or NaN input gives 0, and huge input
// saturates at 1e9. At 22050 samples per beat, 0.5 beats gives 11025.0001, so 11025 results even
// if the product lands just below it.
int32_t stepDue(double beats, double samplesPerBeat) {
    const double x = beats * samplesPerBeat + kStepDueGuard;
    if (!(x > 0.0)) return 0;
    if (x > 1.0e9) return 1000000000;
    return static_cast<int32_t>(x);
}

// Reads a 16-entry curve at beat position t. The position inside the bar is turned into sixteenths
// and interpolated between neighbouring entries, with entry 15 wrapping to 0. With a 4-beat bar, t
// 1.125 gives x 4.5, halfway between entries 4 and 5.
float tableCurve(const float* table, double t, double barLength) {
    const double x = std::fmod(std::fmod(t, barLength) * 4.0, 16.0);
    const int32_t i = std::clamp(static_cast<int32_t>(x), 0, 15);
    const double f = x - i;
    return static_cast<float>((1.0 - f) * table[i] + f * table[(i + 1) & 15]);
}

} // namespace

// Answer to the CADi data id.
const int32_t MonoStepSequencer::kCadInfo[5] = {0, 0, 1, 1, 2};
const uint8_t MonoStepSequencer::kResetByte = 1;

// Only pattern 0 gets default content; the backup and both clipboards start from empty lanes. The
// target list below stays in use until data id 61 supplies another. Publishing before takeShared
// gives the playing side copies to acquire. The defaults are applied directly because no marks
// have been drained yet.
MonoStepSequencer::MonoStepSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPartArp(parent, streamInfo) {
    store_ = std::make_unique<Shared>();
    backup_ = std::make_unique<StepBank>();
    patternClip_ = std::make_unique<StepPattern>();
    scratch_ = std::make_unique<StepPattern>();
    ownTargets_ = std::make_unique<AutomationTargetList>();
    grid_ = std::make_unique<SpriteElement[]>(kGridElements);
    menu_ = std::make_unique<EditMenuBlock>();
    slotMenus_ = std::make_unique<EditMenuBlock[]>(8);
    for (int32_t p = 0; p < kStepPatterns; ++p) {
        if (p == 0) defaultFirstPattern(store_->bank.patterns[p]);
        else resetPattern(store_->bank.patterns[p]);
        for (StepLane& l : backup_->patterns[p].lanes) resetLane(l, 0);
        std::snprintf(names_[p], sizeof(names_[p]), "Pattern %d", p + 1);
    }
    for (StepLane& l : patternClip_->lanes) resetLane(l, 0);
    resetLane(laneClip_, 0);
    // The constructor's target list: three placeholder targets.
    AutomationTargetList& t = *ownTargets_;
    t.count = 3;
    const char* targetNames[3] = {"Electric Piano", "Bass Synth", "Drum Module"};
    const int32_t counts[3] = {5, 3, 4};
    const char* formats[3] = {"Param %d", "Prm %d", "P %d"};
    for (int32_t i = 0; i < 3; ++i) {
        std::snprintf(t.names[i], 32, "%s", targetNames[i]);
        t.parameterCounts[i] = counts[i];
        for (int32_t k = 0; k < counts[i]; ++k) std::snprintf(t.parameterNames[i][k], 32, formats[i], k + 1);
    }
    targets_ = ownTargets_.get();
    for (auto& r : publishedPatterns_) r = std::make_unique<PublishedRecord<StepPattern>>();
    publishedExtras_ = std::make_unique<PublishedRecord<Extras>>();
    publish();
    takeShared();
    setParameterTable(kMonoStepTable, kPublicParameters, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kMonoStepTable[i].defaultValue);
    // -1 marks a lane that has played no step yet.
    for (auto& m : laneStepMirror_) m.store(-1, std::memory_order_relaxed);
    buildDisplayList();
    fillSlotMenus();
}

MonoStepSequencer::~MonoStepSequencer() = default;

zpDSP* createMonoStepSequencer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MonoStepSequencer>(parent, streamInfo);
}

void MonoStepSequencer::publish() {
    for (int32_t p = 0; p < kStepPatterns; ++p) publishPattern(p);
    publishExtras();
}

// Copies the store's pattern into its published record. The playing side sees it at its next
// takeShared.
void MonoStepSequencer::publishPattern(int32_t p) {
    p = clampPattern(p);
    publishedPatterns_[p]->publishInPlace([&](StepPattern& out) { out = store_->bank.patterns[p]; });
}

void MonoStepSequencer::publishExtras() {
    publishedExtras_->publishInPlace([&](Extras& out) {
        std::memcpy(out.slots, store_->slots, sizeof(out.slots));
        std::memcpy(out.masterGroove, store_->masterGroove, sizeof(out.masterGroove));
    });
}

void MonoStepSequencer::notifyObserver(int32_t what, int32_t index, float value) {
    if (zpObserver* o = getObserver()) o->notify(this, what, index, value, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Parameters

void MonoStepSequencer::setParameter(int32_t index, float normalised) {
    // A lane-type change also rewrites that lane's type in the pattern being edited and
    // republishes it. Every accepted index is marked so the playing side applies it.
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    if (index >= RowLaneType1 && index < RowLaneType1 + kStepLanes) {
        const int32_t lane = index - RowLaneType1;
        const int32_t type = midi::stepOf(normalised, 1);
        StepLaneHeader& h = store_->bank.patterns[clampPattern(currentPattern())].lanes[lane].header;
        if (h.type != type) {
            h.type = type;
            publishPattern(currentPattern());
        }
    }
    if ((index >= RowLaneActive1 && index < RowLaneType1 + kStepLanes) || index == RowViewStep ||
        index == RowViewLane || index == RowViewPattern)
        markDisplay();
    requests_.mark(index);
}

// Runs on the playing side: each index marked since the last drain is applied with its current
// value.
void MonoStepSequencer::applyMarked() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

void MonoStepSequencer::applyParameter(int32_t index, float v) {
    const bool on = v > 0.5f;
    switch (index) {
    case RowActive: active_ = on; break;
    case RowLatch:
        // Turning latch off while running with no key held stops playback, as a release would.
        if (latch_ && !on && running_ && held_.count == 0) {
            latch_ = on;
            stop();
        }
        latch_ = on;
        break;
    case RowMasterGroove: masterDepth_ = v; break;
    case RowGrooveMode: {
        // Items 0..3 are swing with grids from a 1/32 to a 1/4 note in beats. Items 4 and 5 are
        // the table curves, which have no grid.
        grooveMode_ = midi::stepOf(v, 5);
        const float grids[4] = {0.125f, 0.25f, 0.5f, 1.0f};
        grooveGrid_ = grooveMode_ < 4 ? grids[grooveMode_] : 0.0f;
        break;
    }
    case RowGrooveDepth: grooveDepth_ = v; break;
    case RowHumanize: humanize_ = v; break;
    case RowScaleRoot: {
        const int32_t item = midi::stepOf(v, 12);
        // Item 0 and item 1 both give root 0.
        scaleRoot_ = item == 0 ? 0 : item - 1;
        break;
    }
    case RowScaleType: {
        const int32_t item = midi::stepOf(v, 5);
        scaleType_ = item == 0 ? 0 : item - 1;
        break;
    }
    case RowSpeed: {
        const int32_t item = midi::stepOf(v, 2);
        // Half, Normal and Double map to 0.5, 1 and 2. readClock divides samples per beat by this
        // factor, so the clock is read again before the lanes are realigned to the new pace.
        const double factor = item == 0 ? 0.5 : (item == 2 ? 2.0 : 1.0);
        if (factor != speed_) {
            speed_ = factor;
            if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) readClock();
            realignLanes();
        }
        break;
    }
    default:
        if (index >= RowLaneActive1 && index < RowLaneActive1 + kStepLanes) laneActive_[index - RowLaneActive1] = on;
        break;
    }
}

// ---------------------------------------------------------------------------
// Stream and transport

void MonoStepSequencer::readClock() {
    // Speed scales the clock. The bar length is folded into 2..7 quarter notes by halving or
    // doubling: 12 becomes 6, 1 becomes 2, and a missing or non-finite value gives 4.
    if (!streamInfo_) return;
    sampleRate_ = streamInfo_->getSampleRate();
    const double spb = streamInfo_->getSamplesPerBeat();
    const double bps = streamInfo_->getBeatsPerSample();
    if (spb > 0.0) samplesPerBeat_ = spb / speed_;
    if (bps > 0.0) beatsPerSample_ = bps * speed_;
    double bar = streamInfo_->getQuarterNotesPerBar();
    if (!(bar > 0.0) || !std::isfinite(bar)) bar = 4.0;
    while (bar > 7.0) bar *= 0.5;
    while (bar < 2.0) bar *= 2.0;
    barLength_ = bar;
}

// Pending marks are dropped and every parameter is applied directly. The clock and snapshots are
// then read and playback stopped, so a prepared module starts silent.
bool MonoStepSequencer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, getParameter(i));
    readClock();
    takeShared();
    stop();
    return true;
}

void MonoStepSequencer::transportChanged(uint32_t flags, double value) {
    VyMidiPartArp::transportChanged(flags, value);
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) readClock();
    // Transport flag bit 1 stops playback.
    if (flags & 2) stop();
}

// ---------------------------------------------------------------------------
// Playback (audio thread)

double MonoStepSequencer::rate(int32_t lane) const {
    return kStepRates[std::clamp(playing().lanes[lane].header.rate, 0, kRateCount - 1)];
}

// Marks every lane unplaced with position -100, empties the event queue and forgets pending
// note-offs. It then sends All Notes Off (controller 123) on channel 1, because the queued
// note-offs are gone.
void MonoStepSequencer::stop() {
    running_ = false;
    runningMirror_.store(false, std::memory_order_release);
    for (int32_t l = 0; l < kStepLanes; ++l) {
        lanes_[l].position = -100.0;
        laneStepMirror_[l].store(-1, std::memory_order_relaxed);
    }
    SchedulerCommand c;
    c.subCode = SchedulerCommand::EmptyQueue;
    sendEvent(c);
    std::fill(std::begin(pendingNoteOffs_), std::end(pendingNoteOffs_), 0);
    const uint8_t off[3] = {0xB0, 0x7B, 0x00};
    forwardMidiEvent(off);
    markDisplay();
}

void MonoStepSequencer::updateLoopLengths() {
    for (int32_t l = 0; l < kStepLanes; ++l) {
        const StepLaneHeader& h = playing().lanes[l].header;
        // Loop length in beats is the number of loop steps, at least 1, times the lane's step
        // length.
        lanes_[l].loopLength = std::max(1, h.loopEnd - h.loopStart) * rate(l);
    }
}

// Finds the position of the first used lane that has been placed (above -99), for a lane being
// placed to follow. With none, playback stops and -100 is returned, so callers check running_
// afterwards.
double MonoStepSequencer::syncLanePosition() {
    for (int32_t l = 0; l < kStepLanes; ++l)
        if (playing().lanes[l].header.used && lanes_[l].position > -99.0) return lanes_[l].position;
    stop();
    return -100.0;
}

void MonoStepSequencer::realignLanes() {
    if (!running_) return;
    SchedulerCommand c;
    // Cancelling everything but note-offs lets sounding notes end on time while each lane's next
    // step is scheduled afresh.
    c.subCode = SchedulerCommand::CancelAllButNoteOffs;
    sendEvent(c);
    updateLoopLengths();
    for (int32_t l = 0; l < kStepLanes && running_; ++l) {
        const StepLaneHeader& h = playing().lanes[l].header;
        LaneState& s = lanes_[l];
        if (!h.used) {
            s.position = -100.0;
            continue;
        }
        if (s.position < -99.0) {
            s.position = syncLanePosition();
            if (!running_) return;
        }
        const double r = rate(l);
        auto stepAt = [&](double p) {
            // Forward lanes take the next step unless the position is within a hundredth of a step
            // past a boundary. With r 0.25, p 0.75 gives floor(3.99) = 3 and p 0.76 gives 4.
            // Backward lanes take floor(p / r).
            return static_cast<int32_t>(std::floor(s.direction ? p / r : (p + 0.99 * r) / r));
        };
        int32_t step = stepAt(s.position);
        // Whole loops are taken off at once, so a lane far outside its loop
        // lands inside it.
        if (step >= h.loopEnd) {
            // With r 0.25, a 16-step loop of 4 beats and position 5.0, step is 20 and over is
            // ceil(5 × 0.25 / 4) = 1. The position drops to 1.0 and the step to 4.
            const double over = std::ceil((step - h.loopEnd + 1) * r / s.loopLength);
            s.position -= over * s.loopLength;
            step = stepAt(s.position);
        }
        if (step < h.loopStart) {
            const double under = std::ceil((h.loopStart - step) * r / s.loopLength);
            s.position += under * s.loopLength;
            step = stepAt(s.position);
        }
        step = std::clamp(step, h.loopStart, h.loopEnd - 1);
        s.step = step;
        scheduleLaneStep(l);
    }
}

// Kind 0 reads a table curve, and kind 2 scales a random value by the step length. Kind 1 gives
// swing for modes 0..3, and a fifth of the Laid Back or Ahead curve for modes 4 and 5.
float MonoStepSequencer::grooveOffset(int32_t kind, int32_t mode, double t, double r, double barLength,
                                      const float* table, int32_t random) {
    if (kind == 0) return tableCurve(table, t, barLength);
    if (kind == 2) return static_cast<float>(random * r * 2.1362956e-5);
    if (mode < 4) {
        const float grids[4] = {0.125f, 0.25f, 0.5f, 1.0f};
        return swingDelay(static_cast<float>(t), grids[std::clamp(mode, 0, 3)]);
    }
    return 0.2f * tableCurve(mode == 4 ? kLaidBackTable : kAheadTable, t, barLength);
}

double MonoStepSequencer::effectivePosition(int32_t lane) const {
    // The lane's position at the block start as seen after its last turn in
    // this block.
    const LaneState& s = lanes_[lane];
    // Gives the block-start position from which integrating the whole block in the current
    // direction reaches the same end that process computes. Forward, pos - 2db + nb equals
    // process's pos - db + (n - d)b.
    const double turn = 2.0 * s.directionChange * beatsPerSample_;
    return s.direction ? s.position + turn : s.position - turn;
}

void MonoStepSequencer::scheduleLaneStep(int32_t lane) {
    if (!running_) return;
    const StepLane& l = playing().lanes[lane];
    if (!l.header.used) return;
    LaneState& s = lanes_[lane];
    const double r = rate(lane);
    const int32_t stepIndex = std::clamp(s.step, 0, kStepsPerLane - 1);
    const double t0 = stepIndex * r;
    // The step's nominal time t0 is shifted three times: by the master groove curve times its
    // depth, by the chosen groove mode times its depth, and by humanize noise. due is the distance
    // from the lane's position to that time, with the sign flipped for backward lanes.
    const double t1 = t0 + grooveOffset(0, 0, t0, r, barLength_, extras_->masterGroove, 0) * masterDepth_;
    const double t2 = t1 + (grooveMode_ < 6 && grooveDepth_ > 0.0f
                                ? grooveOffset(1, grooveMode_, t1, r, barLength_, nullptr, 0) * grooveDepth_
                                : 0.0);
    const double t3 = humanize_ > 0.0f ? t2 + random.next() * r * humanize_ * 2.1362956e-5 : t2;
    const double p = effectivePosition(lane);
    const int32_t due = stepDue(s.direction ? p - t3 : t3 - p, samplesPerBeat_);
    const StepRecord& step = l.steps[stepIndex];
    if ((step.flags & 1) && laneActive_[lane] && l.header.type <= 1) {
        if (l.header.type == 0) {
            uint8_t e[midi::kNoteEventSize];
            // The event's key byte carries the step index, which handleScheduledEvent reads back
            // from bytes[1] to find the step to play.
            midi::makeNoteOn(e, stepIndex, 0);
            sendEvent(ScheduledEvent::note(e, due, lane));
        } else {
            uint8_t head[3] = {0, 0, 0};
            uint8_t tail[12] = {};
            // Automation steps carry the step's note and value fields in the event tail.
            std::memcpy(tail, &step.note, 4);
            std::memcpy(tail + 4, &step.value, 4);
            sendEvent(ScheduledEvent::automation(head, due, lane, tail));
        }
    } else if ((step.flags & 1) && laneActive_[lane]) {
        return;  // a lane of another type schedules nothing
    } else {
        // An off step, or a step in an inactive lane, still gets a placeholder event with status 0
        // at its due time. The lane keeps advancing without sounding.
        sendEvent(ScheduledEvent::raw(0, 0, 0, due, lane));
    }
}

void MonoStepSequencer::playNoteStep(const StepRecord& step, int32_t octaveShift, int32_t sampleOffset) {
    // Converts the step's gate length from beats to samples.
    const int32_t gate = stepDue(kStepGates[std::clamp(step.gate, 0, kGateCount - 1)], samplesPerBeat_);
    const int32_t chord = std::clamp(step.chord, 0, kChordCount - 1);
    // Chord 0 plays the single note; any other chord plays the six offsets of its kStepChords row.
    const int32_t count = chord == 0 ? 1 : 6;
    int32_t keys[6];
    int32_t sounded = 0;
    const int32_t scale = std::clamp(scaleType_, 0, kScaleCount - 1);
    for (int32_t i = 0; i < count; ++i) {
        int32_t key = step.note + 24 + inputRoot_ + octaveShift + kStepChords[chord][i];
        // Keys on the input root's pitch class stay as they are; others take a scale offset looked
        // up by pitch class relative to the scale root. Roots count from A, three semitones below
        // C's 0, hence the +3: root 3 (C) and key 62 give index 2.
        if (((key - inputRoot_) % 12 + 12) % 12 != 0) key += kStepScales[scale][((key - scaleRoot_ + 3) % 12 + 12) % 12];
        // Keys outside the MIDI range are not sent.
        if (key < 0 || key > 127) continue;
        // Sending a note-off first retriggers a key that is still sounding.
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
        forwardMidiEvent(off);
        uint8_t on[midi::kNoteEventSize];
        midi::makeNoteOn(on, key, std::clamp(step.velocity, 1, 127));
        forwardMidiEvent(on);
        // The queue is searched only when a note-off of the key is pending.
        if (pendingNoteOffs_[key] > 0) {
            SchedulerCommand c;
            c.subCode = SchedulerCommand::CancelNoteOffsOfKey;
            c.argument = static_cast<uint8_t>(key);
            sendEvent(c);
            pendingNoteOffs_[key] = 0;
        }
        keys[sounded++] = key;
    }
    // The note-off is due a gate length after the step itself.
    for (int32_t i = 0; i < sounded; ++i) {
        // Tag -1 keeps the note-off from advancing a lane when it is handled. The count lets a
        // later step on the same key cancel it.
        sendEvent(ScheduledEvent::raw(0x80, static_cast<uint8_t>(keys[i]), 0, sampleOffset + gate, -1));
        ++pendingNoteOffs_[keys[i]];
    }
}

void MonoStepSequencer::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // The head is copied and popped before handling, because playing a step and scheduling the
    // next both push new events into the same queue.
    const ScheduledEvent e = *head;
    popHead();
    int32_t lane = -1;
    switch (e.kind()) {
    case ScheduledEvent::kNote: {
        lane = e.tag();
        if (lane >= 0 && lane < kStepLanes) {
            const int32_t stepIndex = std::clamp<int32_t>(e.bytes[1], 0, kStepsPerLane - 1);
            const int32_t octave = std::clamp(extras_->slots[lane][1], 0, 5);
            playNoteStep(playing().lanes[lane].steps[stepIndex], 12 * octave, sampleOffset);
        }
        break;
    }
    case ScheduledEvent::kRaw:
        if (e.bytes[1] != 0) {
            const uint8_t m[3] = {e.bytes[1], e.bytes[2], e.bytes[3]};
            // A queued note-off that fires lowers the key's pending count.
            if (e.bytes[1] == 0x80 && pendingNoteOffs_[e.bytes[2] & 0x7F] > 0) --pendingNoteOffs_[e.bytes[2] & 0x7F];
            forwardMidiEvent(m);
        }
        lane = e.tag();
        break;
    case ScheduledEvent::kAutomation: lane = e.tag(); break;
    default: return;
    }
    if (!running_ || lane < 0 || lane >= kStepLanes) return;
    const StepLaneHeader& h = playing().lanes[lane].header;
    if (!h.used) return;
    LaneState& s = lanes_[lane];
    const double r = rate(lane);
    // Mirrors the step just handled for the editor's playhead.
    laneStepMirror_[lane].store(s.step, std::memory_order_relaxed);
    // Every advance moves the lane on by one step inside a valid loop.
    const int32_t loopStart = std::clamp(h.loopStart, 0, kStepsPerLane - 1);
    const int32_t loopEnd = std::clamp(h.loopEnd, loopStart + 1, kStepsPerLane);
    if (s.direction == 0) {
        ++s.step;
        if (s.step >= loopEnd) {
            // Play mode 0 wraps to the loop start and pulls the position back by one loop. Play
            // mode 1 turns, so in a loop of steps 0..3 the ends play twice: 0 1 2 3 3 2 1 0 0 1.
            if (h.playMode == 0) {
                s.position -= s.loopLength;
                s.step = loopStart;
            } else {
                s.direction = 1;
                s.position += r;
                // The turn's sample offset lets effectivePosition and process split this block at
                // the turn.
                s.directionChange = sampleOffset;
                s.step = loopEnd - 1;
            }
        }
    } else {
        --s.step;
        if (s.step < loopStart) {
            s.direction = 0;
            s.position -= r;
            s.directionChange = sampleOffset;
            s.step = loopStart;
        }
    }
    scheduleLaneStep(lane);
}

bool MonoStepSequencer::handleNoteInput(const uint8_t* m) {
    const uint8_t kind = m[0] & 0xF0;
    // Only note messages are taken; everything else passes through.
    if (kind != 0x90 && kind != 0x10 && kind != 0x80) return forwardMidiEvent(m);
    const int32_t key = m[1] & 0x7F;
    const bool on = kind != 0x80 && m[2] > 0;
    // Note-ons at key 60 and above set the input root's pitch class and are not passed on. Other
    // keys outside 36..47 are swallowed too.
    if (on && key >= 60) {
        inputRoot_ = key % 12;
        return true;
    }
    if (key < 36 || key > 47) return true;
    if (on) {
        held_.addNote(key);
        const int32_t before = current_;
        // Keys 36..47 select patterns 0..11.
        current_ = key - 36;
        currentMirror_.store(current_, std::memory_order_release);
        const bool wasRunning = running_;
        if (!wasRunning) {
            // A start clears a stop request left from before.
            stopPending_ = false;
            // A start from stop puts every lane at position 0, going forward.
            for (LaneState& s : lanes_) {
                s.position = 0.0;
                s.direction = 0;
                s.directionChange = 0;
            }
        }
        if (before != current_) {
            updateLoopLengths();
            markDisplay();
        }
        // A new pattern while running realigns the lanes to its loops without resetting their
        // positions.
        if (!wasRunning || before != current_) {
            running_ = true;
            runningMirror_.store(true, std::memory_order_release);
            realignLanes();
        }
        return true;
    }
    held_.removeNote(key);
    // The last release stops playback unless latch holds it. A stop requested while keys were held
    // also takes effect now.
    if (held_.count == 0 && running_ && (!latch_ || stopPending_)) {
        stopPending_ = false;
        stop();
    }
    return true;
}

bool MonoStepSequencer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Marks and snapshots are taken before each message, so pattern selection sees the latest
    // edits.
    applyMarked();
    takeShared();
    if (!active_) return forwardMidiEvent(message);
    return handleNoteInput(message);
}

// Acquires the newest published copy of every pattern and of the extras. When the playing
// pattern's copy changed, loop lengths are recomputed from it.
void MonoStepSequencer::takeShared() {
    const StepPattern* before = live_[current_];
    for (int32_t p = 0; p < kStepPatterns; ++p) live_[p] = &publishedPatterns_[p]->acquire();
    extras_ = &publishedExtras_->acquire();
    if (live_[current_] != before) updateLoopLengths();
}

void MonoStepSequencer::drainRequests() {
    requestRing_.drain([this](const Request& r) {
        switch (r.kind) {
        case ReqRealign: realignLanes(); break;
        case ReqStop: stop(); break;
        case ReqStopRequest:
            // A stop request waits until the held keys are released.
            if (held_.count > 0) stopPending_ = true;
            else stop();
            break;
        case ReqSyncRealign:
            if (running_ && r.lane >= 0 && r.lane < kStepLanes) {
                // Position -100 makes realignLanes place this lane at another used lane's
                // position.
                lanes_[r.lane].position = -100.0;
                lanes_[r.lane].direction = 0;
            }
            realignLanes();
            break;
        case ReqLoopLengths: updateLoopLengths(); break;
        case ReqAllNotesOff: {
            const uint8_t off[3] = {0xB0, 0x7B, 0x00};
            forwardMidiEvent(off);
            break;
        }
        default: break;
        }
    });
}

int32_t MonoStepSequencer::process(const ProcessBlockArgs& args) {
    applyMarked();
    takeShared();
    drainRequests();
    // Turn offsets are zeroed before the queue runs, so the integration below counts only turns
    // within this block.
    for (LaneState& s : lanes_) s.directionChange = 0;
    const int32_t result = processScheduled(args);
    const int32_t n = args.numFrames;
    if (running_) {
        for (int32_t l = 0; l < kStepLanes; ++l) {
            if (!playing().lanes[l].header.used) continue;
            LaneState& s = lanes_[l];
            const double d = s.directionChange, b = beatsPerSample_;
            // A forward lane that turned at d moves back over the first d samples and forward over
            // the rest. With n 512 and d 100 it moves 312 samples' worth of beats; with no turn, d
            // is 0 and it moves n samples' worth.
            if (s.direction == 0) s.position = s.position - d * b + (n - d) * b;
            else s.position = s.position + d * b - (n - d) * b;
        }
    }
    const int32_t hold = holdOff_.load(std::memory_order_relaxed);
    // The edit hold-off counts down by the samples processed.
    if (hold > 0) holdOff_.store(std::max(0, hold - n), std::memory_order_relaxed);
    (void)result;
    return std::max(0, hold - n);
}

// ---------------------------------------------------------------------------
// Data ids

bool MonoStepSequencer::setData(int32_t id, const void* data, int32_t size) {
    // Chain entries are tried first.
    if (storeChainEntry(id, data, size)) return true;
    if (id >= RowPatt1 && id < RowPatt1 + kStepPatterns) {
        if (!data || size <= 0) return false;
        const int32_t p = id - RowPatt1;
        // At most one record is taken; a short block fills the start of it.
        StepPattern incoming = store_->bank.patterns[p];
        std::memcpy(&incoming, data, std::min<size_t>(static_cast<size_t>(size), sizeof(StepPattern)));
        // The loaded record is checked, and it also becomes the backup that the lane and pattern
        // restore commands copy from.
        sanitizePattern(incoming);
        store_->bank.patterns[p] = incoming;
        backup_->patterns[p] = incoming;
        publishPattern(p);
        markDisplay();
        return true;
    }
    if (id >= RowPattName1 && id < RowPattName1 + kStepPatterns) {
        if (!data || size <= 0) return true;
        const char* text = static_cast<const char*>(data);
        const size_t length = strnlen(text, static_cast<size_t>(size));
        // Names need fewer than 62 bytes. Longer ones are ignored, but the call still succeeds.
        if (size < 62 && length < 62) {
            std::memcpy(names_[id - RowPattName1], text, length);
            names_[id - RowPattName1][length] = 0;
        }
        return true;
    }
    switch (id) {
    case RowCurOutputs: {
        if (!data || size <= 0) return true;
        int32_t slots[kStepLanes][2];
        // A short block overwrites only the leading slot values. Targets are clamped into the
        // current list and the second value to 0..127.
        std::memcpy(slots, store_->slots, sizeof(slots));
        std::memcpy(slots, data, std::min<size_t>(static_cast<size_t>(size), sizeof(slots)));
        const int32_t targets = targets_ ? std::clamp(targets_->count, 0, 128) : 0;
        for (auto& s : slots) {
            s[0] = std::clamp(s[0], 0, std::max(0, targets - 1));
            s[1] = std::clamp(s[1], 0, 127);
        }
        std::memcpy(store_->slots, slots, sizeof(slots));
        publishExtras();
        fillSlotMenus();
        return true;
    }
    case RowReset: resetRequested_.store(true, std::memory_order_release); return true;
    case 56:
    case 57:
        // A MIDI file does not become a step pattern: nothing is taken.
        return false;
    case 59: {
        // Master groove is 16 floats; non-finite entries become 0.
        if (!data || size < 64) return false;
        float table[16];
        std::memcpy(table, data, sizeof(table));
        for (float& v : table)
            if (!std::isfinite(v)) v = 0.0f;
        std::memcpy(store_->masterGroove, table, sizeof(table));
        publishExtras();
        return true;
    }
    case 60:
    case rux::fourCC("edit"): {
        // Three 32-bit integers: command, x, y.
        if (!data || size < 12) return true;
        int32_t c[3];
        std::memcpy(c, data, sizeof(c));
        handleEditCommand(c[0], c[1], c[2]);
        return true;
    }
    case 61:
        if (data && size >= static_cast<int32_t>(sizeof(AutomationTargetList))) {
            // The caller's list is kept by pointer and read again on later menu builds.
            targets_ = static_cast<const AutomationTargetList*>(data);
            fillSlotMenus();
        }
        return true;
    case rux::fourCC("Vyzz"): requestRing_.push(Request{ReqStopRequest, 0}); return true;
    default: break;
    }
    // slA1..slA4 set the target of the first four slots. Notes are silenced first, so nothing
    // keeps sounding on the old target.
    if (id >= rux::fourCC("slA1") && id <= rux::fourCC("slA4") && data && size >= 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        const int32_t slot = id - rux::fourCC("slA1");
        const int32_t targets = targets_ ? std::clamp(targets_->count, 0, 128) : 0;
        requestRing_.push(Request{ReqAllNotesOff, 0});
        store_->slots[slot][0] = std::clamp(v, 0, std::max(0, targets - 1));
        publishExtras();
        fillSlotMenus();
        return true;
    }
    // slB1..slB4 set the second slot value, which note lanes use as an octave (clamped to 0..5
    // when played).
    if (id >= rux::fourCC("slB1") && id <= rux::fourCC("slB4") && data && size >= 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        requestRing_.push(Request{ReqAllNotesOff, 0});
        store_->slots[id - rux::fourCC("slB1")][1] = std::clamp(v, 0, 127);
        publishExtras();
        fillSlotMenus();
        return true;
    }
    return false;
}

const void* MonoStepSequencer::getData(int32_t id, int32_t* size) {
    auto answer = [&](const void* p, int32_t n) {
        if (size) *size = n;
        return p;
    };
    // Patterns are answered from a copy in scratch_, which the next such query overwrites.
    if (id >= RowPatt1 && id < RowPatt1 + kStepPatterns) {
        *scratch_ = store_->bank.patterns[id - RowPatt1];
        return answer(scratch_.get(), sizeof(StepPattern));
    }
    if (id >= RowPattName1 && id < RowPattName1 + kStepPatterns) {
        const char* n = names_[id - RowPattName1];
        return answer(n, static_cast<int32_t>(std::strlen(n)) + 1);
    }
    switch (id) {
    case RowCurOutputs: return answer(store_->slots, sizeof(store_->slots));
    case RowReset: return answer(&kResetByte, 1);
    case rux::fourCC("CADi"): return answer(kCadInfo, sizeof(kCadInfo));
    case rux::fourCC("ele1"): return answer(gridList(), kGridElements * sizeof(SpriteElement));
    case rux::fourCC("ele2"):
        // The playhead list is rebuilt on each query.
        buildPlayheadList();
        return answer(playhead_, sizeof(playhead_));
    case rux::fourCC("menu"): return menuOpen_ ? answer(menu_.get(), sizeof(EditMenuBlock)) : answer(nullptr, 0);
    case rux::fourCC("rder"): return answer(&redraw_, 4);
    default: break;
    }
    if (id >= rux::fourCC("slA1") && id <= rux::fourCC("slA4")) {
        fillSlotMenus();
        return answer(&slotMenus_[2 * (id - rux::fourCC("slA1"))], sizeof(EditMenuBlock));
    }
    if (id >= rux::fourCC("slB1") && id <= rux::fourCC("slB4")) {
        fillSlotMenus();
        return answer(&slotMenus_[2 * (id - rux::fourCC("slB1")) + 1], sizeof(EditMenuBlock));
    }
    return answer(nullptr, 0);
}

void MonoStepSequencer::idle() {
    for (auto& r : publishedPatterns_) r->collect();
    publishedExtras_->collect();
    // A reset request from the RESET data id is carried out here, on the control side, by setting
    // the three view parameters to 0.
    if (resetRequested_.exchange(false, std::memory_order_acq_rel)) {
        setParameter(RowViewStep, 0.0f);
        setParameter(RowViewLane, 0.0f);
        setParameter(RowViewPattern, 0.0f);
    }
    if (displayDirty_.load(std::memory_order_acquire)) buildDisplayList();
    VyMidiPartArp::idle();
}

// Builds two menus per slot for the first four lanes. Menu a lists the target names. Menu b lists
// octaves C0..C5 for a note lane, or the selected target's parameter names for an automation lane.
void MonoStepSequencer::fillSlotMenus() {
    const AutomationTargetList* t = targets_;
    const int32_t targets = t ? std::clamp(t->count, 0, 127) : 0;
    const StepPattern& p = store_->bank.patterns[clampPattern(currentPattern())];
    for (int32_t k = 0; k < 4; ++k) {
        EditMenuBlock& a = slotMenus_[2 * k];
        EditMenuBlock& b = slotMenus_[2 * k + 1];
        a = EditMenuBlock{};
        b = EditMenuBlock{};
        for (int32_t i = 0; i < targets; ++i) std::memcpy(a.items[i], t->names[i], 31);
        a.selected = std::clamp(store_->slots[k][0], 0, std::max(0, targets - 1));
        if (p.lanes[k].header.type == 0) {
            for (int32_t i = 0; i < 6; ++i) std::snprintf(b.items[i], 32, "C%d", i);
        } else if (a.selected < targets) {
            const int32_t n = std::clamp(t->parameterCounts[a.selected], 0, 127);
            for (int32_t i = 0; i < n; ++i) std::memcpy(b.items[i], t->parameterNames[a.selected][i], 31);
        }
        b.selected = store_->slots[k][1];
    }
}

} // namespace Rux::Vy
