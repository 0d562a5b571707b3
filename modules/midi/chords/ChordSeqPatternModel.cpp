/*
 * Presents the current chord phrase to a pattern editor as one lane of items, one item per step
 * start. Each item carries strum type, velocity and variant as normalised values. Every editing
 * method wraps its change in beforeEdit/afterEdit, which record per-phrase undo through lazily
 * made histories. Edits then call refresh or phraseChanged so the host re-reads the phrase, and
 * notifyLayoutChanged so the cached items are rebuilt on the next query. Moves and macros convert
 * the phrase into a PhraseNoteList in notes_, change the notes and write them back with
 * notesToPhrase. Randomize keeps a separate series history, so repeated presses always start from
 * the phrase as it was when the series began.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/midi/chords/ChordSeqModels.h"

namespace Rux::Vy {

namespace {

// Four bars of four beats. Positions are in beats from 0 to 16, and the editor's normalised
// positions are divided or multiplied by this span.
constexpr float kChordModelSpan = 16.0f;
const char* const kChordMacroNames[3] = {"Copy phrase to 4 bars", "Copy bar", "Paste bar"};
const char* const kChordRandomizeNames[3] = {"Arpeggio", "Velo", "Strum Type"};

// NaN and infinities map to 0. Other values are clamped to 0..1.
float chordModelUnit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// The value code trunc(value x 127 + 0.1) of a normalised value.
int32_t chordModelCode(float value) { return static_cast<int32_t>(chordModelUnit(value) * 127.0f + 0.1f); }

// The steps of the phrase that have an end, as notes; noteOf (when given)
// gets the note index of the step start at entry stepEntry (-1 when that
// step is not among them).
int32_t chordModelNotes(const ChordPhrase& p, PhraseNoteList& out, int32_t stepEntry = -1, int32_t* noteOf = nullptr) {
    // Both outputs are reset first, so a step that is skipped leaves noteOf at -1.
    out.count = 0;
    if (noteOf) *noteOf = -1;
    const int32_t count = chordPhraseCount(p);
    for (int32_t i = 0; i < count && out.count < kChordPhraseMaxNotes; ++i) {
        const ChordPhraseEntry& e = p.entries[i];
        // Steps with command 0 are never turned into notes, and neither are steps without a
        // matching end. The result can therefore hold fewer notes than there are items.
        if (e.status != kChordStepStart || e.command == 0) continue;
        const int32_t end = findNoteOff(p, i);
        if (end < 0) continue;
        if (i == stepEntry && noteOf) *noteOf = out.count;
        PhraseNote& n = out.notes[out.count++];
        n.start = e.time;
        n.length = p.entries[end].time - e.time;
        n.command = e.command;
        n.velocity = e.velocity;
        n.variant = e.variant;
        n.flags = e.flags;
    }
    return out.count;
}

// Ends beyond the four bars become 15.9999.
void chordModelClipEnds(PhraseNoteList& list) {
    // Example: a note starting at 15.5 with length 1 ends at 16.5, beyond the span, so its length
    // becomes 0.4999.
    for (int32_t i = 0; i < list.count; ++i) {
        PhraseNote& n = list.notes[i];
        if (n.start + n.length > kChordModelSpan) n.length = 15.9999f - n.start;
    }
}

// Removes entry i, moving the later ones down.
void chordModelRemoveEntry(ChordPhrase& p, int32_t i) {
    // After the shift the freed last slot is reset to a default entry. Indexes beyond count
    // therefore never hold a copy of a live entry.
    const int32_t count = chordPhraseCount(p);
    if (i < 0 || i >= count) return;
    std::memmove(&p.entries[i], &p.entries[i + 1], sizeof(ChordPhraseEntry) * static_cast<size_t>(count - i - 1));
    p.entries[count - 1] = ChordPhraseEntry{};
    p.count = count - 1;
}

// The item number of the step start at entry index (the step starts before it).
int32_t chordModelItemOf(const ChordPhrase& p, int32_t index) {
    // Counting only step starts gives the same numbering that rebuildItems uses for items_,
    // because rebuildItems pushes one item for every step start.
    int32_t k = 0;
    for (int32_t i = 0; i < index; ++i)
        if (p.entries[i].status == kChordStepStart) ++k;
    return k;
}

} // namespace

// setWallClock also clears every undo history, so no history exists yet built with an earlier
// clock. notes_[0] holds the phrase as read and notes_[1] the list being written back.
ChordSeqPatternModel::ChordSeqPatternModel(ChordSeqEditHost* host) : host_(host) {
    setWallClock(systemWallClockSeconds);
    randomizeHistory_ = std::make_unique<RandomizeHistory>(30, static_cast<int32_t>(sizeof(ChordPhrase)));
    scratch_ = std::make_unique<ChordPhrase>();
    notes_ = std::make_unique<PhraseNoteList[]>(2);
    items_.reserve(64);
}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

void ChordSeqPatternModel::setWallClock(WallClock clock) {
    clock_ = std::move(clock);
    // Each history is built with clock_, so the histories are dropped when the clock changes;
    // historyOf then makes new ones with the new clock. The pre-edit flags are cleared along with
    // them.
    for (auto& h : histories_) h.reset();
    std::fill(std::begin(preEdit_), std::end(preEdit_), false);
}

// An out-of-range phrase index is clamped, so a bad index edits the undo history of phrase 0 or of
// the last phrase.
UndoHistory& ChordSeqPatternModel::historyOf(int32_t p) {
    auto& h = histories_[std::clamp(p, 0, kChordPhraseCount - 1)];
    // Made on the first edit of the phrase: most phrases are never edited.
    if (!h) h = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(ChordPhrase)), clock_);
    return *h;
}

// Every edit, undo and view query goes through this clamp, so they all agree on which phrase they
// touch even if the host reports an out-of-range index.
int32_t ChordSeqPatternModel::currentIndex() const {
    return std::clamp(host_->currentPhrase(), 0, kChordPhraseCount - 1);
}

ChordPhrase& ChordSeqPatternModel::current() { return host_->editPhrase(currentIndex()); }

void ChordSeqPatternModel::beforeEdit() {
    // Any ordinary edit ends the current randomize series. randomize avoids this by calling
    // PatternUndoRecorder::beforeEdit directly.
    seriesStarted = false;
    const int32_t p = currentIndex();
    PatternUndoRecorder::beforeEdit(historyOf(p), &host_->editPhrase(p), p, preEdit_[p]);
}

void ChordSeqPatternModel::afterEdit() {
    const int32_t p = currentIndex();
    PatternUndoRecorder::afterEdit(historyOf(p), &host_->editPhrase(p), undoGroup_, p);
}

// The host is told to resync the player (true), and the cached items are marked stale.
void ChordSeqPatternModel::refresh() {
    host_->phraseChanged(currentIndex(), true);
    notifyLayoutChanged();
}

// loadState is used by undo, redo and randomize stepping to put a whole saved phrase back into the
// current slot.
void ChordSeqPatternModel::loadState(const ChordPhrase& state) {
    std::memcpy(static_cast<void*>(&current()), &state, sizeof(ChordPhrase));
    refresh();
}

// ---------------------------------------------------------------------------
// Listeners and the view

int32_t ChordSeqPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void ChordSeqPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

// Only a flag is set here; the items are rebuilt lazily on the next query. Listeners get notice 1
// for layout and notice 0 for playing data.
void ChordSeqPatternModel::notifyLayoutChanged() {
    viewDirty_ = true;
    listeners_.notify(1);
}

void ChordSeqPatternModel::notifyDataChanged() {
    playingDirty_ = true;
    listeners_.notify(0);
}

// This is a no-op unless notifyLayoutChanged has run since the last rebuild, so repeated getters
// between edits cost nothing.
void ChordSeqPatternModel::rebuildItems() {
    if (!viewDirty_) return;
    viewDirty_ = false;
    const ChordPhrase& p = current();
    // Entries 3 and 4 of the lane info carry the loop start and end in beats; getLaneInfo copies
    // lane_ out byte for byte.
    lane_[3] = p.loopStart;
    lane_[4] = p.loopEnd;
    items_.clear();
    const int32_t count = chordPhraseCount(p);
    for (int32_t i = 0; i < count; ++i) {
        const ChordPhraseEntry& e = p.entries[i];
        if (e.status != kChordStepStart) continue;
        const int32_t end = findNoteOff(p, i);
        PatternItem item;
        item.position = e.time;
        // A step without an end is drawn up to the loop end. Example: a start at 14 with loopEnd
        // 16 gives an item of length 2.
        if (end < 0) {
            item.length = p.loopEnd - e.time;
        } else {
            item.length = p.entries[end].time - e.time;
            // An end that sorts after its start but lies earlier in time is drawn as a sliver of
            // 0.1 beats rather than with a negative length.
            if (item.length < 0.0f) item.length = 0.1f;
        }
        // Word 2 marks a muted step and word 1 a playing one; setItemSwitch kind 2 toggles the
        // flag behind this.
        item.word = (e.flags & kChordStepMuted) ? 2u : 1u;
        // The three values line up with setItemValue properties 0, 1 and 2. Variant 0, 1 or 2
        // becomes 0, 0.5 or 1, and setItemValue maps those back through 2 * value + 0.5.
        item.values = {static_cast<float>(strumCodeOfCommand(e.command)) / 127.0f,
                       static_cast<float>(e.velocity) / 127.0f, static_cast<float>(e.variant) * 0.5f};
        items_.push_back(std::move(item));
    }
}

int32_t ChordSeqPatternModel::getNumLanes() {
    rebuildItems();
    return 1;
}

PatternLaneInfo ChordSeqPatternModel::getLaneInfo(int32_t) {
    rebuildItems();
    PatternLaneInfo info;
    static_assert(sizeof(lane_) == sizeof(info.bytes));
    std::memcpy(info.bytes, lane_, sizeof(lane_));
    return info;
}

int32_t ChordSeqPatternModel::getNumItems() {
    rebuildItems();
    return static_cast<int32_t>(items_.size());
}

// Maps the editor's property kinds to the value slots of an item: kind 0 is the strum type, kind 2
// the velocity and kind 6 the variant. Any other kind has no slot.
int32_t ChordSeqPatternModel::getPropertyIndex(int32_t kind) {
    switch (kind) {
    case 0: return 0;
    case 2: return 1;
    case 6: return 2;
    default: return -1;
    }
}

PatternItem ChordSeqPatternModel::getItem(int32_t, int32_t index) {
    rebuildItems();
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return PatternItem{};
    return items_[static_cast<size_t>(index)];
}

// The playing-items cache is refreshed when it is stale, but no playhead item is ever reported.
PatternItem ChordSeqPatternModel::getPlayheadItem(int32_t) {
    if (playingDirty_) {
        playingDirty_ = false;
        playingCount_ = host_->playingItems(playing_, kChordPhraseMaxEntries);
    }
    return PatternItem{};
}

// The host is always queried here, whatever the dirty flag says. At most 16 keys are reported, and
// the caller's buffer must hold 16.
int32_t ChordSeqPatternModel::getActiveKeys(int32_t* keys) {
    playingCount_ = std::clamp(host_->playingItems(playing_, kChordPhraseMaxEntries), 0, kChordPhraseMaxEntries);
    playingDirty_ = false;
    const int32_t n = std::min(playingCount_, 16);
    if (keys)
        for (int32_t i = 0; i < n; ++i) keys[i] = playing_[i];
    return n;
}

int32_t ChordSeqPatternModel::getCurrentPattern() { return host_->currentPhrase(); }

// ---------------------------------------------------------------------------
// Item edits

int32_t ChordSeqPatternModel::setItemValue(int32_t, int32_t k, int32_t property, float value) {
    // The undo snapshot is taken even when k names no step; in that case the method returns
    // without afterEdit.
    beforeEdit();
    ChordPhrase& p = current();
    const int32_t s = findStepStart(p, k);
    if (s < 0) return k;
    bool resync = false;
    switch (property) {
    case 0: {
        const int32_t end = findNoteOff(p, s);
        if (end < 0) break;
        // Example: a value of 0.5 gives code trunc(63.5 + 0.1) = 63. That matches no strum code,
        // so commandOfStrumCode falls back to command 8. A value of 1/127 gives code 1, which is
        // command 10.
        const uint8_t command = commandOfStrumCode(chordModelCode(value));
        p.entries[s].command = command;
        p.entries[end].command = command;
        resync = true;
        break;
    }
    case 1: p.entries[s].velocity = static_cast<uint8_t>(chordModelCode(value)); break;
    // Example: 0.3 becomes trunc(0.6 + 0.5) = 1, and 0.8 becomes trunc(1.6 + 0.5) = 2, so the
    // variant always stays in 0..2.
    case 2: p.entries[s].variant = static_cast<uint8_t>(2.0f * chordModelUnit(value) + 0.5f); break;
    default: break;
    }
    // Only a change of strum command asks the host to resync the player; velocity and variant
    // changes pass false.
    host_->phraseChanged(currentIndex(), resync);
    notifyLayoutChanged();
    afterEdit();
    return k;
}

bool ChordSeqPatternModel::setItemSwitch(int32_t, int32_t k, int32_t kind, bool on) {
    // Only kind 2, the mute switch, is handled; other kinds report success without touching the
    // phrase.
    if (kind != 2) return true;
    beforeEdit();
    ChordPhrase& p = current();
    const int32_t s = findStepStart(p, k);
    if (s < 0) return true;
    const int32_t end = findNoteOff(p, s);
    // The mute flag is set or cleared on both the start and the end entry, so both halves of the
    // step agree.
    auto apply = [on](ChordPhraseEntry& e) { e.flags = on ? (e.flags | kChordStepMuted) : (e.flags & ~kChordStepMuted); };
    apply(p.entries[s]);
    if (end >= 0) apply(p.entries[end]);
    host_->phraseChanged(currentIndex(), false);
    notifyLayoutChanged();
    afterEdit();
    return true;
}

int32_t ChordSeqPatternModel::resizeItem(int32_t, int32_t k, float length) {
    beforeEdit();
    ChordPhrase& p = current();
    const int32_t s = findStepStart(p, k);
    if (s < 0 || !std::isfinite(length)) return k;
    const int32_t end = findNoteOff(p, s);
    if (end < 0) return k;
    const float start = p.entries[s].time;
    // The end is placed 0.001 beats before start + length. It is also kept 0.001 beats before the
    // next later start with the same command, or before beat 16 if there is none. Example: start 2
    // and length 1 give 2.999, but a same-command start at 2.5 pulls it to 2.499.
    float e = start + length - 0.001f;
    float next = kChordModelSpan;
    const int32_t count = chordPhraseCount(p);
    for (int32_t i = 0; i < count; ++i) {
        const ChordPhraseEntry& other = p.entries[i];
        if (other.status == kChordStepStart && other.command == p.entries[s].command && other.time > start) {
            next = other.time;
            break;
        }
    }
    if (e >= next) e = next - 0.001f;
    p.entries[end].time = e;
    // The end entry's time has changed, so the entries are passed back through sortPhraseEntries
    // from the step start.
    sortPhraseEntries(p, s);
    host_->phraseChanged(currentIndex(), false);
    notifyLayoutChanged();
    afterEdit();
    return k;
}

int32_t ChordSeqPatternModel::moveItem(int32_t, int32_t, float) {
    // Plain moves are refused (-1); moves arrive through moveItemAndSetValue. Even so, the attempt
    // ends a randomize series.
    seriesStarted = false;
    return -1;
}

int32_t ChordSeqPatternModel::moveItemAndSetValue(int32_t, int32_t k, float position, bool keepValue, float value) {
    // When keepValue is set, nothing is edited and k is returned unchanged.
    if (keepValue) return k;
    beforeEdit();
    // Undo is recorded and the phrase refreshed only when the move succeeds. The return value is 0
    // in either case.
    if (moveStep(k, position, commandOfStrumCode(chordModelCode(value))) >= 0) {
        refresh();
        afterEdit();
    }
    return 0;
}

int32_t ChordSeqPatternModel::moveStep(int32_t k, float position, uint8_t command) {
    ChordPhrase& p = current();
    const int32_t s = findStepStart(p, k);
    if (s < 0 || !std::isfinite(position)) return -1;
    PhraseNoteList& list = notes_[0];
    int32_t note = -1;
    chordModelNotes(p, list, s, &note);
    if (note < 0) return -1;
    list.notes[note].start = position;
    list.notes[note].command = command;
    // resolveNoteOverlaps returns where the moved note ends up in the list, and that index is what
    // moveStep reports.
    note = resolveNoteOverlaps(list.notes, list.count, note);
    notesToPhrase(p, list.notes, list.count);
    return note;
}

int32_t ChordSeqPatternModel::removeItem(int32_t, int32_t k) {
    beforeEdit();
    const bool hadEnd = removeStep(k);
    if (hadEnd) {
        refresh();
    } else {
        // The player still gets the copy without the start.
        host_->phraseChanged(currentIndex(), false);
    }
    afterEdit();
    return -1;
}

// Returns whether a matching end was found. When there is none, only the start entry is removed.
bool ChordSeqPatternModel::removeStep(int32_t k) {
    ChordPhrase& p = current();
    const int32_t s = findStepStart(p, k);
    if (s < 0) return false;
    const int32_t end = findNoteOff(p, s);
    chordModelRemoveEntry(p, s);
    if (end < 0) return false;
    // Removing the start shifted every later entry down by one, so the end that was at index end
    // now sits at end - 1.
    chordModelRemoveEntry(p, end - 1);
    return true;
}

int32_t ChordSeqPatternModel::addItem(float position, int32_t kind) {
    beforeEdit();
    // kind is read as a strum code, so the new step's command comes from commandOfStrumCode. An
    // unknown kind falls back to command 8.
    const int32_t item = addStep(position, commandOfStrumCode(kind));
    if (item < 0) return -1;
    refresh();
    afterEdit();
    return item;
}

int32_t ChordSeqPatternModel::addStep(float position, uint8_t command) {
    ChordPhrase& p = current();
    if (!std::isfinite(position)) return -1;
    const int32_t count = chordPhraseCount(p);
    // A step takes two entries; a phrase holds 512.
    if (count + 2 > kChordPhraseMaxEntries) return -1;
    float next = 0.0f;
    bool hasNext = false;
    for (int32_t i = 0; i < count; ++i) {
        const ChordPhraseEntry& e = p.entries[i];
        if (e.status != kChordStepStart || e.command != command) continue;
        const int32_t end = findNoteOff(p, i);
        // A step is refused when its position lands inside an existing same-command step, from
        // 0.05 beats before that step's start to 0.01 beats before its end.
        if (end >= 0 && e.time - 0.05f < position && position < p.entries[end].time - 0.01f) return -1;
        if (e.time > position && (!hasNext || e.time < next)) {
            next = e.time;
            hasNext = true;
        }
    }
    // The new step is a sixteenth long, minus 0.001 beats. It is cut short 0.001 beats before the
    // nearest later same-command start. Example: position 1.0 with a same-command start at 1.2
    // gives an end of 1.199.
    float end = position + 0.249f;
    if (hasNext && next - 0.001f < end) end = next - 0.001f;
    int32_t velocity = 127;
    int32_t answer = 0;
    // The host's default velocity is used when it supplies one, clamped to 0..127; otherwise the
    // velocity is 127.
    if (host_->defaultVelocity(answer)) velocity = std::clamp(answer, 0, 127);

    p.count = count + 2;
    p.entries[count] = ChordPhraseEntry{kChordStepStart, command, static_cast<uint8_t>(velocity), 0, position, 0};
    p.entries[count + 1] = ChordPhraseEntry{kChordStepEnd, command, 0, 0, end, 0};
    // The new pair was appended at count and count + 1, then sorted. The item number is the count
    // of step starts before the index that sortPhraseEntries returns.
    const int32_t at = sortPhraseEntries(p, count);
    return chordModelItemOf(p, at);
}

void ChordSeqPatternModel::editGesture(int32_t command) {
    seriesStarted = false;
    switch (command) {
    case GestureBegin:
        gestureRunning_ = true;
        gesturePhrase_ = currentIndex();
        // The backup goes into the host's single gesture slot and is tagged with the phrase index,
        // so a cancel can check it still applies.
        std::memcpy(static_cast<void*>(&host_->gestureBackup()), &current(), sizeof(ChordPhrase));
        break;
    case GestureCancel:
        // Only a backup of this gesture's phrase goes back.
        if (!gestureRunning_ || gesturePhrase_ != currentIndex()) break;
        std::memcpy(static_cast<void*>(&current()), &host_->gestureBackup(), sizeof(ChordPhrase));
        refresh();
        break;
    case GestureEnd: gestureRunning_ = false; break;
    // A new undo group only raises the counter; afterEdit passes undoGroup_ on to the recorder
    // with each edit.
    case GestureNewUndoGroup: ++undoGroup_; break;
    default: break;
    }
}

void ChordSeqPatternModel::setLoopStart(float x) {
    if (!std::isfinite(x)) return;
    ChordPhrase& p = current();
    // x is a normalised position snapped to the nearest whole beat. Example: 0.3 gives floor(4.8 +
    // 0.5) = 5. The start is then kept at least one beat before the loop end. These loop changes
    // record no undo.
    float s = std::max(0.0f, std::floor(kChordModelSpan * x + 0.5f));
    s = std::min(s, p.loopEnd - 1.0f);
    p.loopStart = s;
    refresh();
}

void ChordSeqPatternModel::setLoopEnd(float x) {
    if (!std::isfinite(x)) return;
    ChordPhrase& p = current();
    // The end is snapped the same way from a clamped x, so 1.0 gives floor(16.5) = 16. It is then
    // kept at least one beat after the loop start.
    float e = std::floor(kChordModelSpan * std::clamp(x, 0.0f, 1.0f) + 0.5f);
    e = std::max(e, p.loopStart + 1.0f);
    p.loopEnd = e;
    refresh();
}

void ChordSeqPatternModel::previewNoteOn(int32_t) {}

void ChordSeqPatternModel::previewNoteOff() {}

float ChordSeqPatternModel::getPlayPosition() {
    // -1 signals that nothing is playing.
    if (!host_->isPlaying()) return -1.0f;
    const ChordPhrase& p = current();
    const float length = p.loopEnd - p.loopStart;
    float position = host_->playPositionBeats() * host_->speedFactor();
    // A position before the loop start is wrapped forward by one loop length. Example: with a loop
    // from 4 to 12, beat 2 becomes 10.
    if (position < p.loopStart) position += length;
    if (position <= -1.0f || !(length > 0.0f)) return position;
    // The result is normalised to the loop. Continuing the example, (10 - 4) / 8 = 0.75.
    return (position - p.loopStart) / length;
}

void ChordSeqPatternModel::getLoopRange(float* start, float* end) {
    const ChordPhrase& p = current();
    // The loop bounds are reported as fractions of the 16-beat span, the same scale that
    // setLoopStart and setLoopEnd accept.
    if (start) *start = p.loopStart / kChordModelSpan;
    if (end) *end = p.loopEnd / kChordModelSpan;
}

int32_t ChordSeqPatternModel::getHighestKey() { return 127; }

// ---------------------------------------------------------------------------
// Undo

bool ChordSeqPatternModel::canUndo() { return historyOf(currentIndex()).canUndo(); }

bool ChordSeqPatternModel::canRedo() { return historyOf(currentIndex()).canRedo(); }

void ChordSeqPatternModel::undo() {
    if (!canUndo()) return;
    // The history writes the restored phrase into scratch_, and loadState copies it into the
    // current phrase and refreshes.
    if (!historyOf(currentIndex()).undo(scratch_.get())) return;
    loadState(*scratch_);
}

void ChordSeqPatternModel::redo() {
    if (!canRedo()) return;
    if (!historyOf(currentIndex()).redo(scratch_.get())) return;
    loadState(*scratch_);
}

// ---------------------------------------------------------------------------
// Randomize

void ChordSeqPatternModel::randomize() {
    // A pending reset request raised elsewhere through the atomic flag is consumed exactly once
    // here. The flag is cleared in the same step that ends the series.
    if (randomizeReset_.exchange(false, std::memory_order_acq_rel)) seriesStarted = false;
    const int32_t p = currentIndex();
    // A series belongs to the phrase it started on.
    if (p != seriesPhrase_) seriesStarted = false;
    ChordPhrase& phrase = host_->editPhrase(p);
    // A new series saves the phrase as it is now as the series start, so every press in this
    // series begins from it.
    if (!seriesStarted) {
        randomizeHistory_->reset();
        randomizeHistory_->push(&phrase);
        seriesStarted = true;
        seriesPhrase_ = p;
    }
    // The recorder is called directly instead of through beforeEdit, because beforeEdit would
    // clear seriesStarted and end the series that was just set up.
    PatternUndoRecorder::beforeEdit(historyOf(p), &phrase, p, preEdit_[p]);
    // Each press restores the series start before randomizing, so the results vary the original
    // phrase rather than piling up on the previous result.
    if (randomizeHistory_->started())
        std::memcpy(static_cast<void*>(&phrase), randomizeHistory_->seriesStart(), sizeof(ChordPhrase));
    ChordSeqRandomize& randomizer = host_->randomizer();
    randomizer.setDepth(host_->parameterValue(kRowRandDepth));
    randomizer.setSwitches(host_->parameterValue(kRowRandPhrase) > 0.5f, host_->parameterValue(kRowRandVelo) > 0.5f,
                           host_->parameterValue(kRowRandType) > 0.5f);
    randomizer.randomizePhrase(phrase);
    refresh();
    // The result is pushed after the start state, which lets previousRandomization and
    // nextRandomization step between results of this series.
    randomizeHistory_->push(&phrase);
    afterEdit();
}

void ChordSeqPatternModel::previousRandomization() {
    // Stepping only works within a running series on the phrase where it started. A restored state
    // with no entries is not loaded.
    if (!seriesStarted || seriesPhrase_ != currentIndex() || randomizeHistory_->backSteps() <= 0) return;
    if (!randomizeHistory_->back(scratch_.get()) || scratch_->count < 1) return;
    loadState(*scratch_);
}

void ChordSeqPatternModel::nextRandomization() {
    if (!seriesStarted || seriesPhrase_ != currentIndex() || randomizeHistory_->forwardSteps() <= 0) return;
    if (!randomizeHistory_->forward(scratch_.get()) || scratch_->count < 1) return;
    loadState(*scratch_);
}

std::vector<NamedValue> ChordSeqPatternModel::getRandomizeControls() {
    std::vector<NamedValue> out;
    for (int32_t i = 0; i < 3; ++i)
        out.push_back(NamedValue{kChordRandomizeNames[i], i,
                                 host_->parameterValue(kRowRandPhrase + i) > 0.5f ? 1.0f : 0.0f});
    return out;
}

void ChordSeqPatternModel::setRandomizeControl(int32_t index, float value) {
    if (index < 0 || index > 2) return;
    host_->setParameterValue(kRowRandPhrase + index, value);
    seriesStarted = false;
}

int32_t ChordSeqPatternModel::getRandomizationSteps(bool forward) {
    // The back-step count is reported as never negative, while the forward count is passed through
    // as the history gives it.
    return forward ? randomizeHistory_->forwardSteps() : std::max(0, randomizeHistory_->backSteps());
}

void ChordSeqPatternModel::resetRandomizeHistory() { seriesStarted = false; }

// ---------------------------------------------------------------------------
// Macro actions

std::vector<NamedValue> ChordSeqPatternModel::getMacroActionNames() {
    // The macros take no parameter value, so each is listed with 0.
    std::vector<NamedValue> out;
    for (int32_t i = 0; i < 3; ++i) out.push_back(NamedValue{kChordMacroNames[i], i, 0.0f});
    return out;
}

void ChordSeqPatternModel::performMacroAction(int32_t index, float value) {
    // Each macro starts a new undo group and ends any randomize series.
    ++undoGroup_;
    seriesStarted = false;
    // value is read as a bar number clamped to -1..8 and truncated toward zero. Example: 2.0 gives
    // 2, and -1 gives trunc(-0.9) = 0. NaN gives 0.
    const int32_t bar = std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -1.0f, 8.0f) + 0.1f) : 0;
    switch (index) {
    case 0: copyPhraseToFourBars(); break;
    case 1: copyBar(bar); break;
    case 2: pasteBar(bar); break;
    default: break;
    }
}

void ChordSeqPatternModel::copyPhraseToFourBars() {
    beforeEdit();
    ChordPhrase& p = current();
    const float length = p.loopEnd - p.loopStart;
    if (length >= 1.0f) {
        PhraseNoteList& all = notes_[0];
        PhraseNoteList& out = notes_[1];
        chordModelNotes(p, all);
        out.count = 0;
        // Enough loop copies are made to cover the 16 beats. Example: a 4-beat loop gives 1 +
        // trunc(3.99) = 4 copies. A 3-beat loop gives 1 + trunc(5.323) = 6 copies, and notes of
        // the last copy that start at 16 or later are dropped.
        const int32_t copies = 1 + static_cast<int32_t>(kChordModelSpan / length - 0.01f);
        for (int32_t c = 0; c < copies; ++c) {
            for (int32_t i = 0; i < all.count; ++i) {
                const PhraseNote& n = all.notes[i];
                // Only notes starting inside the loop are repeated; each copy is shifted so that
                // the loop start lands on beat 0 + c * length.
                if (n.start < p.loopStart || !(n.start < p.loopEnd)) continue;
                const float start = n.start - p.loopStart + static_cast<float>(c) * length;
                // The copies end where a phrase's 256 steps are full.
                if (!(start < kChordModelSpan) || out.count >= kChordPhraseMaxNotes) continue;
                PhraseNote& copy = out.notes[out.count++];
                copy = n;
                copy.start = start;
            }
        }
        // Overlaps are resolved before the ends are clipped at 16. The loop is then widened to the
        // whole four bars, so the copies all play.
        resolveNoteOverlaps(out.notes, out.count, -1);
        p.loopStart = 0.0f;
        p.loopEnd = kChordModelSpan;
        chordModelClipEnds(out);
        notesToPhrase(p, out.notes, out.count);
        refresh();
    }
    afterEdit();
}

void ChordSeqPatternModel::copyBar(int32_t bar) {
    const ChordPhrase& p = current();
    PhraseNoteList& all = notes_[0];
    chordModelNotes(p, all);
    BarClipboard& clip = host_->barClipboard();
    clip.count = 0;
    // A bar is 4 beats. Notes whose start lies in [4 * bar, 4 * bar + 4) are stored with
    // bar-relative starts, and their lengths are kept even if they run past the bar. This only
    // fills the host clipboard, so no undo is recorded.
    const float from = 4.0f * static_cast<float>(bar);
    for (int32_t i = 0; i < all.count && clip.count < kBarClipboardNotes; ++i) {
        const PhraseNote& n = all.notes[i];
        if (n.start < from || !(n.start < from + 4.0f)) continue;
        PhraseNote& copy = clip.notes[clip.count++];
        copy = n;
        copy.start = n.start - from;
    }
}

void ChordSeqPatternModel::pasteBar(int32_t bar) {
    beforeEdit();
    const BarClipboard& clip = host_->barClipboard();
    if (clip.count > 0) {
        ChordPhrase& p = current();
        PhraseNoteList& all = notes_[0];
        PhraseNoteList& out = notes_[1];
        chordModelNotes(p, all);
        out.count = 0;
        const float from = 4.0f * static_cast<float>(bar);
        // The clipboard count is capped at its capacity before use; the output list is capped
        // separately by add.
        const int32_t clipCount = std::min(clip.count, kBarClipboardNotes);
        auto add = [&out](const PhraseNote& n) {
            if (out.count < kChordPhraseMaxNotes) out.notes[out.count++] = n;
        };
        auto pasteClip = [&] {
            for (int32_t i = 0; i < clipCount; ++i) {
                PhraseNote n = clip.notes[i];
                n.start = from + n.start;
                add(n);
            }
        };
        bool pasted = false;
        // Notes outside the bar are kept in order. The clipboard replaces all notes starting
        // inside the bar and is spliced in where the first of them stood.
        for (int32_t i = 0; i < all.count; ++i) {
            const PhraseNote& n = all.notes[i];
            const bool inside = n.start >= from && n.start < from + 4.0f;
            if (!inside) {
                add(n);
            } else if (!pasted) {
                pasteClip();
                pasted = true;
            }
        }
        // If the bar held no notes, the clipboard notes are appended after all the others.
        if (!pasted) pasteClip();
        chordModelClipEnds(out);
        notesToPhrase(p, out.notes, out.count);
        refresh();
    }
    afterEdit();
}

void ChordSeqPatternModel::revertPattern() {
    beforeEdit();
    const int32_t p = currentIndex();
    // The host's stored copy of this phrase replaces the edit copy, as one undoable edit.
    std::memcpy(static_cast<void*>(&host_->editPhrase(p)), &host_->storedPhrase(p), sizeof(ChordPhrase));
    refresh();
    afterEdit();
}

} // namespace Rux::Vy
