/*
 * Adapts a PolyPhraseSeq to a pattern editor through two models. The pattern model edits the
 * current phrase: each edit drains the recorder, records the phrase in that phrase's undo history
 * through beforeEdit, changes the record with polyphrase functions, commits through refresh and
 * closes with afterEdit. While a gesture is open, moves and note changes mark events order-pending
 * instead of sorting them, and GestureSort settles them. Display items are cached and rebuilt on
 * demand after layout changes. A randomization series keeps its own history for stepping back and
 * forth. The multi-pattern model selects, copies, pastes, clears, imports and exports whole
 * phrases, and passes playback changes to the audio side through the module's request exchange.
 */
#include "modules/midi/phrases/PolyPhraseModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"
#include "framework/ruxTypes.h"
#include "modules/midi/phrases/PolyPhraseData.h"
#include "modules/midi/phrases/PolyPhraseRandomize.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"

namespace Rux::Vy {

namespace {

// Positions match the cases of performMacroAction.
const char* const kPolyMacroNames[8] = {
    "Quantize phrase as grid",         "Fix event length as grid",         "Move 1 octave up",
    "Move 1 octave down",              "Transpose events to minor triad", "Transpose events to major triad",
    "Fix phrase as current transposition", "Copy Phrase to 4 Bars",
};
// In the order of the parameters that follow RowRandPhrase, which getRandomizeControls and
// setRandomizeControl offset by index.
const char* const kPolyRandomizeNames[5] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};

// NaN and infinities become 0 and all else is clamped to 0..1, so the value can be scaled to a
// note or stored as a lane.
float polyModelUnit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

} // namespace

// ---------------------------------------------------------------------------
// Pattern model

PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PolyPhraseSeq* module) : module_(module) {
    // setWallClock also drops all undo histories, so none exists before the first edit.
    setWallClock(systemWallClockSeconds);
    // The randomize series history keeps up to 30 whole phrase records.
    randomizeHistory_ = std::make_unique<RandomizeHistory>(30, static_cast<int32_t>(sizeof(PhraseRecord)));
    // Undo, redo and series stepping write into this buffer, which is then copied into the phrase.
    scratch_ = std::make_unique<PhraseRecord>();
    items_.reserve(64);
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

// Histories made with the old clock are dropped and the pre-edit marks reset, so the next edit of
// each phrase starts a new history that uses this clock.
void PolyPhraseSeqPatternModel::setWallClock(WallClock clock) {
    clock_ = std::move(clock);
    for (auto& h : histories_) h.reset();
    std::fill(std::begin(preEdit_), std::end(preEdit_), false);
}

UndoHistory& PolyPhraseSeqPatternModel::historyOf(int32_t p) {
    // Out-of-range phrase indices are clamped onto the first or last history.
    auto& h = histories_[std::clamp(p, 0, kPhraseCount - 1)];
    // Made on the first edit of the phrase: most phrases are never edited.
    if (!h) h = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(PhraseRecord)), clock_);
    return *h;
}

rux::platform::Random& PolyPhraseSeqPatternModel::randomGenerator() { return module_->randomizer()->random; }

int32_t PolyPhraseSeqPatternModel::currentIndex() const {
    return std::clamp(module_->currentPhrase(), 0, kPhraseCount - 1);
}

PhraseRecord& PolyPhraseSeqPatternModel::current() { return module_->phrases_[currentIndex()]; }

// The recorder is drained first, so recorded notes are in the phrase before the snapshot. Clearing
// seriesStarted makes the next randomize start a new series from the edited phrase.
void PolyPhraseSeqPatternModel::beforeEdit() {
    module_->drainRecorder();
    seriesStarted = false;
    const int32_t p = currentIndex();
    PatternUndoRecorder::beforeEdit(historyOf(p), &module_->phrases_[p], p, preEdit_[p]);
}

void PolyPhraseSeqPatternModel::afterEdit() {
    const int32_t p = currentIndex();
    PatternUndoRecorder::afterEdit(historyOf(p), &module_->phrases_[p], undoGroup_, p);
}

// structural is passed on to commitPhrase; the layout notice also marks the cached items for a
// rebuild.
void PolyPhraseSeqPatternModel::refresh(bool structural) {
    module_->commitPhrase(currentIndex(), structural);
    notifyLayoutChanged();
}

// During a gesture the index is returned unchanged and the event only marked; otherwise the edited
// event is protected while overlaps are resolved.
int32_t PolyPhraseSeqPatternModel::resolve(int32_t index) {
    PhraseRecord& r = current();
    if (gestureOpen_) {
        if (index >= 0 && index < r.count) r.events[index].flags |= kPhraseOrderPending;
        return index;
    }
    return polyphrase::resolveOverlaps(r, index);
}

bool PolyPhraseSeqPatternModel::validIndex(int32_t index) { return index >= 0 && index < current().count; }

int32_t PolyPhraseSeqPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void PolyPhraseSeqPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

// Listeners get 1 for a layout change and 0 for a data change. Only a layout change rebuilds
// items, but both refresh the active keys.
void PolyPhraseSeqPatternModel::notifyLayoutChanged() {
    itemsDirty_ = true;
    activeDirty_ = true;
    listeners_.notify(1);
}

void PolyPhraseSeqPatternModel::notifyDataChanged() {
    activeDirty_ = true;
    listeners_.notify(0);
}

// Rebuilds only when a layout change marked the cache. Controller events (128 and above) produce
// no item.
void PolyPhraseSeqPatternModel::rebuildItems() {
    if (!itemsDirty_) return;
    itemsDirty_ = false;
    module_->drainRecorder();
    const PhraseRecord& r = current();
    // Slots 3 and 4 of the lane bytes carry the loop bounds.
    lane_[3] = r.loopStart;
    lane_[4] = r.loopEnd;
    items_.clear();
    for (int32_t i = 0; i < r.count && static_cast<int32_t>(items_.size()) < PhraseRecord::kMaxEvents; ++i) {
        const PhraseEvent& e = r.events[i];
        if (e.note >= 128) continue;
        PatternItem item;
        item.position = e.time;
        item.length = e.length;
        item.word = 1u + (e.flags & kPhraseMuted);
        const float fitted = static_cast<float>(module_->fittedKey(e.note) - 48);
        // The order of values matches the slots getPropertyIndex returns. The note and fitted key
        // are divided by 127, and the other lanes are stored as they are.
        item.values = {static_cast<float>(e.note) / 127.0f, e.level, fitted / 127.0f, e.cutoff, e.decay, e.pan};
        items_.push_back(std::move(item));
    }
}

int32_t PolyPhraseSeqPatternModel::getNumLanes() {
    rebuildItems();
    return 1;
}

PatternLaneInfo PolyPhraseSeqPatternModel::getLaneInfo(int32_t) {
    rebuildItems();
    PatternLaneInfo info;
    std::memcpy(info.bytes, lane_, sizeof(lane_));
    return info;
}

int32_t PolyPhraseSeqPatternModel::getNumItems() {
    rebuildItems();
    return static_cast<int32_t>(items_.size());
}

int32_t PolyPhraseSeqPatternModel::getPropertyIndex(int32_t kind) {
    switch (kind) {
    case PropNote: return 0;
    case PropFittedNote: return 2;
    case PropLevel: return 1;
    case PropCutoff: return 3;
    case PropDecay: return 4;
    case PropPan: return 5;
    default: return -1;
    }
}

PatternItem PolyPhraseSeqPatternModel::getItem(int32_t, int32_t index) {
    rebuildItems();
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return PatternItem{};
    return items_[static_cast<size_t>(index)];
}

PatternItem PolyPhraseSeqPatternModel::getPlayheadItem(int32_t) {
    // Only refreshes the cached active keys when a notice marked them stale; the item returned is
    // always empty.
    if (activeDirty_) activeCount_ = module_->activeEvents(activeKeys_);
    activeDirty_ = false;
    return PatternItem{};
}

int32_t PolyPhraseSeqPatternModel::getActiveKeys(int32_t* keys) {
    // Always queries the module. keys must have room for every active key the module reports.
    activeCount_ = module_->activeEvents(activeKeys_);
    activeDirty_ = false;
    if (keys) std::memcpy(keys, activeKeys_, sizeof(int32_t) * static_cast<size_t>(activeCount_));
    return activeCount_;
}

int32_t PolyPhraseSeqPatternModel::getCurrentPattern() { return module_->currentPhrase(); }

int32_t PolyPhraseSeqPatternModel::setItemValue(int32_t, int32_t index, int32_t kind, float value) {
    beforeEdit();
    if (!validIndex(index)) return -1;
    PhraseEvent& e = current().events[index];
    const float v = polyModelUnit(value);
    switch (kind) {
    case PropNote:
        // The 0.1 absorbs float error before truncation: 0.5 becomes 63.6, so note 63.
        e.note = static_cast<int32_t>(v * 127.0f + 0.1f);
        // A new note value can create overlaps with that note's events, so it goes through
        // resolve. Only a note change makes the commit structural.
        index = resolve(index);
        break;
    case PropLevel: e.level = v; break;
    case PropCutoff: e.cutoff = v; break;
    case PropDecay: e.decay = v; break;
    case PropPan: e.pan = v; break;
    default: return index;
    }
    refresh(kind == PropNote);
    afterEdit();
    return index;
}

bool PolyPhraseSeqPatternModel::setItemSwitch(int32_t, int32_t index, int32_t kind, bool on) {
    beforeEdit();
    // Only the level property toggles the mute flag; true is returned in every case.
    if (!validIndex(index) || kind != PropLevel) return true;
    PhraseEvent& e = current().events[index];
    e.flags = on ? (e.flags | kPhraseMuted) : (e.flags & ~kPhraseMuted);
    refresh();
    afterEdit();
    return true;
}

int32_t PolyPhraseSeqPatternModel::resizeItem(int32_t, int32_t index, float delta) {
    beforeEdit();
    if (!validIndex(index) || !std::isfinite(delta)) return -1;
    PhraseEvent& e = current().events[index];
    // The new end is capped at kPhraseSpan. Example: time 15, length 1, delta 2 gives end 16 and
    // length 1. A result shorter than the edit grid is ignored, though overlaps are still
    // resolved.
    const float length = std::min(e.time + e.length + delta, kPhraseSpan) - e.time;
    if (length >= module_->editGrid()) e.length = length;
    index = resolve(index);
    refresh();
    afterEdit();
    return index;
}

int32_t PolyPhraseSeqPatternModel::moveItem(int32_t, int32_t index, float position) {
    beforeEdit();
    if (!validIndex(index) || !std::isfinite(position)) return -1;
    PhraseRecord& r = current();
    // Positions are clamped to ±kPhraseSpan before the event is sorted in.
    r.events[index].time = std::clamp(position, -kPhraseSpan, kPhraseSpan);
    if (gestureOpen_) {
        r.events[index].flags |= kPhraseOrderPending;
    } else {
        index = polyphrase::sortEvents(r, index);
        index = polyphrase::resolveOverlaps(r, index);
    }
    refresh();
    afterEdit();
    return index;
}

int32_t PolyPhraseSeqPatternModel::moveItemAndSetValue(int32_t lane, int32_t index, float position, bool keepValue,
                                                       float value) {
    // With keepValue nothing moves and the index is returned unchanged.
    if (keepValue) return index;
    beforeEdit();
    if (!validIndex(index) || !std::isfinite(position)) return -1;
    current().events[index].note = static_cast<int32_t>(polyModelUnit(value) * 127.0f + 0.1f);
    // moveItem runs beforeEdit again, then sorts and refreshes.
    return moveItem(lane, index, position);
}

int32_t PolyPhraseSeqPatternModel::removeItem(int32_t, int32_t index) {
    beforeEdit();
    if (!validIndex(index)) return -1;
    phrase::removeEvent(current(), index);
    refresh();
    afterEdit();
    // Returns -1 whether or not an event was removed.
    return -1;
}

int32_t PolyPhraseSeqPatternModel::addItem(float position, int32_t note) {
    beforeEdit();
    PhraseRecord& r = current();
    // Returns 0 when the phrase is full or the position is not finite.
    if (r.count >= PhraseRecord::kMaxEvents) return 0;
    if (!std::isfinite(position)) return 0;
    // The new event's level is the module's default velocity over 127, and its length is the edit
    // grid.
    const float level = static_cast<float>(module_->defaultVelocityLevel()) / 127.0f;
    const int32_t index = polyphrase::insertEvent(r, std::clamp(position, -kPhraseSpan, kPhraseSpan), note, level,
                                                  !gestureOpen_, module_->editGrid());
    // The index may be -1 when the new event lost an overlap at its start.
    module_->lastInserted_ = index;
    refresh();
    afterEdit();
    return index;
}

void PolyPhraseSeqPatternModel::editGesture(int32_t command) {
    const int32_t p = currentIndex();
    switch (command) {
    case GestureBegin:
        module_->drainRecorder();
        // Snapshots the phrase so that GestureCancel can restore it.
        module_->gestureCopy_ = module_->phrases_[p];
        gestureOpen_ = true;
        break;
    case GestureCancel:
        // Restores the snapshot but leaves the gesture open until GestureEnd.
        module_->phrases_[p] = module_->gestureCopy_;
        refresh();
        break;
    case GestureSort: {
        PhraseRecord& r = current();
        // The full sort and resolve settle every event marked pending during the gesture and clear
        // the marks.
        polyphrase::sortEvents(r, -1);
        polyphrase::resolveOverlaps(r, -1);
        refresh();
        break;
    }
    case GestureEnd: gestureOpen_ = false; break;
    case GestureNewUndoGroup: ++undoGroup_; break;
    default: break;
    }
}

void PolyPhraseSeqPatternModel::setLoopStart(float x) {
    module_->drainRecorder();
    seriesStarted = false;
    PhraseRecord& r = current();
    // x in 0..1 maps onto whole units of 0..16: 0.3 gives floor(4.8 + 0.5) = 5. The start is kept
    // at least one unit below the loop end and never below 0.
    float s = std::max(0.0f, std::floor(16.0f * polyModelUnit(x) + 0.5f));
    s = std::min(s, r.loopEnd - 1.0f);
    r.loopStart = std::max(0.0f, s);
    refresh();
}

void PolyPhraseSeqPatternModel::setLoopEnd(float x) {
    module_->drainRecorder();
    seriesStarted = false;
    PhraseRecord& r = current();
    float e = std::floor(16.0f * polyModelUnit(x) + 0.5f);
    // The end is kept at least one unit past the loop start.
    e = std::max(e, r.loopStart + 1.0f);
    r.loopEnd = e;
    refresh();
}

void PolyPhraseSeqPatternModel::previewNoteOn(int32_t key) { module_->exchange_.request(PolyPhraseSeq::ReqAudition, key); }

void PolyPhraseSeqPatternModel::previewNoteOff() { module_->exchange_.request(PolyPhraseSeq::ReqAuditionRelease); }

float PolyPhraseSeqPatternModel::getPlayPosition() {
    if (!module_->isPlaying()) return -1.0f;
    // Loop bounds come from the atomic mirrors. The result is the fraction of the loop played, or
    // -1 when stopped or when the loop is empty.
    const float s = module_->loopStartMirror_.load(std::memory_order_relaxed);
    const float e = module_->loopEndMirror_.load(std::memory_order_relaxed);
    if (!(e > s)) return -1.0f;
    return (module_->wrappedPosition() - s) / (e - s);
}

void PolyPhraseSeqPatternModel::getLoopRange(float* start, float* end) {
    const PhraseRecord& r = current();
    // Divided by kPhraseSpan, so the editor sees the loop as 0..1.
    if (start) *start = r.loopStart / kPhraseSpan;
    if (end) *end = r.loopEnd / kPhraseSpan;
}

int32_t PolyPhraseSeqPatternModel::getHighestKey() {
    int32_t size = 0;
    const void* answer = module_->ownerAnswer(rux::fourCC("keyr"), &size);
    // Only a 4-byte answer is taken as the key; anything else gives 127.
    if (!answer || size != 4) return 127;
    int32_t v = 127;
    std::memcpy(&v, answer, 4);
    return v;
}

std::vector<NamedValue> PolyPhraseSeqPatternModel::getMacroActionNames() {
    std::vector<NamedValue> out;
    for (int32_t i = 0; i < 8; ++i) out.push_back(NamedValue{kPolyMacroNames[i], i, 0.0f});
    return out;
}

void PolyPhraseSeqPatternModel::performMacroAction(int32_t index, float) {
    // Each macro call starts a new undo group, even for an out-of-range index.
    ++undoGroup_;
    if (index < 0 || index > 7) return;
    beforeEdit();
    PhraseRecord& r = current();
    switch (index) {
    case 0:
        polyphrase::quantize(r, module_->editGrid());
        polyphrase::resolveOverlaps(r, -1);
        break;
    // Resolving overlaps cuts each event off where a later event of its note begins and caps ends
    // at kPhraseSpan.
    case 1: polyphrase::resolveOverlaps(r, -1); break;
    case 2: polyphrase::shiftOctave(r, false); break;
    case 3: polyphrase::shiftOctave(r, true); break;
    case 4:
    case 5:
        polyphrase::snapToTriad(r, index == 4);
        polyphrase::resolveOverlaps(r, -1);
        break;
    case 6:
        // The module's transposition is written into the notes, then cleared on the audio side and
        // in the mirror, so it is not applied a second time.
        polyphrase::applyTransposition(r, module_->transposition(), module_->scaleType(), module_->scaleRoot());
        module_->exchange_.request(PolyPhraseSeq::ReqClearTransposition);
        module_->transpositionMirror_.store(0, std::memory_order_relaxed);
        break;
    // A false result leaves the phrase unchanged; the refresh and undo record still follow.
    case 7: polyphrase::copyToFourBars(r); break;
    default: break;
    }
    refresh();
    afterEdit();
}

void PolyPhraseSeqPatternModel::revertPattern() {
    module_->drainRecorder();
    const int32_t p = currentIndex();
    // Restores the saved copy; nothing is recorded in the undo history.
    module_->phrases_[p] = module_->saved_[p];
    refresh();
}

bool PolyPhraseSeqPatternModel::canUndo() { return historyOf(currentIndex()).canUndo(); }

bool PolyPhraseSeqPatternModel::canRedo() { return historyOf(currentIndex()).canRedo(); }

void PolyPhraseSeqPatternModel::undo() {
    if (!canUndo()) return;
    module_->drainRecorder();
    const int32_t p = currentIndex();
    // The history writes the restored phrase into scratch_, and the phrase is replaced only when
    // that succeeds.
    if (!historyOf(p).undo(scratch_.get())) return;
    module_->phrases_[p] = *scratch_;
    refresh();
}

void PolyPhraseSeqPatternModel::redo() {
    if (!canRedo()) return;
    module_->drainRecorder();
    const int32_t p = currentIndex();
    if (!historyOf(p).redo(scratch_.get())) return;
    module_->phrases_[p] = *scratch_;
    refresh();
}

void PolyPhraseSeqPatternModel::randomize() {
    module_->drainRecorder();
    // Consumes a pending reset request from the module, which ends the series.
    if (module_->randomizeReset_.exchange(false, std::memory_order_acq_rel)) seriesStarted = false;
    const int32_t p = currentIndex();
    PhraseRecord& r = module_->phrases_[p];
    // A new series resets the history and stores the phrase as its start.
    if (!seriesStarted) {
        randomizeHistory_->reset();
        randomizeHistory_->push(&r);
        seriesStarted = true;
    }
    PatternUndoRecorder::beforeEdit(historyOf(p), &r, p, preEdit_[p]);
    // Each call starts again from the series start, so randomizations do not build on each other
    // and every step uses the same original.
    if (randomizeHistory_->started()) std::memcpy(static_cast<void*>(&r), randomizeHistory_->seriesStart(), sizeof(PhraseRecord));
    PolyPhraseRandomize& randomizer = *module_->randomizer();
    randomizer.configure(module_->getParameter(PolyPhraseSeq::RowRandDepth),
                         module_->getParameter(PolyPhraseSeq::RowRandPhrase) > 0.5f,
                         module_->getParameter(PolyPhraseSeq::RowRandLevel) > 0.5f,
                         module_->getParameter(PolyPhraseSeq::RowRandCutoff) > 0.5f,
                         module_->getParameter(PolyPhraseSeq::RowRandDecay) > 0.5f,
                         module_->getParameter(PolyPhraseSeq::RowRandPan) > 0.5f);
    randomizer.randomizePhrase(r);
    refresh();
    // Pushed after the commit, so back and forward step through the phrases as they were
    // committed.
    randomizeHistory_->push(&r);
    afterEdit();
}

void PolyPhraseSeqPatternModel::previousRandomization() {
    if (!seriesStarted || randomizeHistory_->backSteps() <= 0) return;
    module_->drainRecorder();
    // A stored record with no events is not applied.
    if (!randomizeHistory_->back(scratch_.get()) || scratch_->count < 1) return;
    module_->phrases_[currentIndex()] = *scratch_;
    refresh();
}

void PolyPhraseSeqPatternModel::nextRandomization() {
    if (!seriesStarted || randomizeHistory_->forwardSteps() <= 0) return;
    module_->drainRecorder();
    if (!randomizeHistory_->forward(scratch_.get()) || scratch_->count < 1) return;
    module_->phrases_[currentIndex()] = *scratch_;
    refresh();
}

std::vector<NamedValue> PolyPhraseSeqPatternModel::getRandomizeControls() {
    std::vector<NamedValue> out;
    for (int32_t i = 0; i < 5; ++i)
        out.push_back(NamedValue{kPolyRandomizeNames[i], i,
                                 module_->getParameter(PolyPhraseSeq::RowRandPhrase + i) > 0.5f ? 1.0f : 0.0f});
    return out;
}

void PolyPhraseSeqPatternModel::setRandomizeControl(int32_t index, float value) {
    if (index < 0 || index > 4) return;
    module_->setParameter(PolyPhraseSeq::RowRandPhrase + index, value);
}

int32_t PolyPhraseSeqPatternModel::getRandomizationSteps(bool forward) {
    // backSteps is reported as at least 0.
    return forward ? randomizeHistory_->forwardSteps() : std::max(0, randomizeHistory_->backSteps());
}

// The next randomize starts a new series from the phrase as it then stands.
void PolyPhraseSeqPatternModel::resetRandomizeHistory() { seriesStarted = false; }

// ---------------------------------------------------------------------------
// Multi-pattern model

PolyPhraseSeqMultiPatternModel::PolyPhraseSeqMultiPatternModel(PolyPhraseSeq* module) : module_(module) {}

int32_t PolyPhraseSeqMultiPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void PolyPhraseSeqMultiPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

void PolyPhraseSeqMultiPatternModel::notifyPatternChanged() { listeners_.notify(0); }

void PolyPhraseSeqMultiPatternModel::notifyPatternListChanged() { listeners_.notify(1); }

// Only the current phrase is ever selected. The index is held in selected_, so the returned
// pointer stays valid after the call.
const int32_t* PolyPhraseSeqMultiPatternModel::getSelectedPatterns(int32_t* count) {
    selected_ = module_->currentPhrase();
    if (count) *count = 1;
    return &selected_;
}

int32_t PolyPhraseSeqMultiPatternModel::getCurrentPattern() { return module_->currentPhrase(); }

const char* PolyPhraseSeqMultiPatternModel::getPatternLabel(int32_t index) {
    if (index < 0 || index >= kPhraseCount) return "";
    int32_t size = 0;
    // Phrase names are stored in consecutive data rows starting at RowPhraseName1.
    return static_cast<const char*>(module_->getData(PolyPhraseSeq::RowPhraseName1 + index, &size));
}

void PolyPhraseSeqMultiPatternModel::selectPattern(int32_t index, int32_t) {
    if (index < 0 || index >= kPhraseCount) return;
    // The index is published with release ordering before the audio side is asked to start that
    // phrase.
    module_->currentPhrase_.store(index, std::memory_order_release);
    module_->exchange_.request(PolyPhraseSeq::ReqStartPhrase, index);
    notifyPatternChanged();
    module_->notifyLayout();
}

void PolyPhraseSeqMultiPatternModel::releasePatternSelect() {
    module_->exchange_.request(PolyPhraseSeq::ReqReleasePhrase);
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int32_t index) {
    if (index < 0 || index >= kPhraseCount) return;
    module_->drainRecorder();
    module_->clipboard_ = module_->phrases_[index];
}

void PolyPhraseSeqMultiPatternModel::pastePattern(int32_t index) {
    // An empty clipboard is not pasted. A paste ends the randomize series, because the phrase it
    // started from was replaced.
    if (index < 0 || index >= kPhraseCount || module_->clipboard_.count < 1) return;
    module_->drainRecorder();
    module_->phrases_[index] = module_->clipboard_;
    module_->commitPhrase(index);
    module_->notifyLayout();
    module_->patternModel()->resetRandomizeHistory();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int32_t index) {
    if (index < 0 || index >= kPhraseCount) return;
    module_->drainRecorder();
    PhraseRecord& r = module_->phrases_[index];
    const float s = r.loopStart, e = r.loopEnd;
    // Clears the events but keeps the phrase's loop bounds.
    phrase::clear(r, s, e);
    module_->commitPhrase(index);
    module_->exchange_.request(PolyPhraseSeq::ReqStopIfPlaying);
    module_->notifyLayout();
    module_->patternModel()->resetRandomizeHistory();
}

void PolyPhraseSeqMultiPatternModel::importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length) {
    // Only indices of kPhraseCount or more are rejected here; negative ones reach importMidi as
    // they are.
    if (pattern >= kPhraseCount || !bytes || length <= 0) return;
    module_->importMidi(pattern, bytes, length);
}

void PolyPhraseSeqMultiPatternModel::setEventList(const uint8_t* bytes, int32_t length) {
    module_->setEventList(bytes, length);
}

void PolyPhraseSeqMultiPatternModel::importMidiFile(int32_t pattern, const char* path) {
    if (pattern >= kPhraseCount || !path) return;
    module_->drainRecorder();
    // A negative pattern imports into phrase 0, then copies it and its saved copy to every other
    // phrase before committing all of them.
    const int32_t target = pattern < 0 ? 0 : pattern;
    MidiFileReader reader(path);
    polyphrase::convertMidi(module_->phrases_[target], reader, module_->editGrid(), module_->eventList_, false);
    // The event list applies to one import and is cleared after use.
    module_->eventList_.clear();
    module_->saved_[target] = module_->phrases_[target];
    if (pattern < 0) {
        for (int32_t q = 1; q < kPhraseCount; ++q) {
            module_->phrases_[q] = module_->phrases_[0];
            module_->saved_[q] = module_->saved_[0];
        }
        module_->commitAll();
    } else {
        module_->commitPhrase(target);
    }
    module_->notifyLayout();
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportMidiFile(int32_t pattern, int32_t* size) {
    if (size) *size = 0;
    if (pattern < 0 || pattern >= kPhraseCount) return nullptr;
    return module_->exportMidi(pattern, size);
}

const uint8_t* PolyPhraseSeqMultiPatternModel::getEventList(int32_t pattern, int32_t* size) {
    if (size) *size = 0;
    if (pattern < 0 || pattern >= kPhraseCount) return nullptr;
    return reinterpret_cast<const uint8_t*>(module_->buildEventList(pattern, size));
}

bool PolyPhraseSeqMultiPatternModel::loadPatternBinary(int32_t pattern, const uint8_t* record, int32_t recordSize,
                                                       const char* name, int32_t keyOffset, float levelScale) {
    if (pattern < 0 || pattern >= kPhraseCount) return false;
    module_->drainRecorder();
    PhraseRecord& r = module_->phrases_[pattern];
    // The key offset and level scale apply only after a successful read. On failure the phrase is
    // left as it was but is still stripped, saved and committed.
    if (polyphrase::readBinary(r, record, recordSize)) {
        for (int32_t i = 0; i < r.count; ++i) {
            r.events[i].note = midi::addClamped(r.events[i].note, keyOffset);
            r.events[i].level *= levelScale;
        }
    }
    polyphrase::stripControllerEvents(r);
    module_->saved_[pattern] = r;
    module_->commitPhrase(pattern);
    module_->patternChanged_.store(true, std::memory_order_release);
    // The name length is capped at 4096 bytes, and a null name is stored as an empty string.
    const int32_t length = name ? static_cast<int32_t>(strnlen(name, 4096)) : 0;
    return module_->setData(PolyPhraseSeq::RowPhraseName1 + pattern, name ? name : "", length);
}

} // namespace Rux::Vy
