/*
 * Adapts the host's bank of chord phrases to a list-of-patterns interface and fans change notices
 * out to the module's editors. Selection always reflects the host's current phrase. Copy, paste
 * and clear work directly on the host's edit phrases and its pattern clipboard. Paste and clear
 * also end the pattern model's randomize series and ask it to rebuild its layout. MIDI import is
 * inert, and export is passed on to the host. ChordSeqEditors::deliver turns a set of change flags
 * into calls on the pattern and phrase-set models.
 */
#include <cstring>

#include "modules/midi/chords/ChordSeqModels.h"

namespace Rux::Vy {

namespace {
// A phrase index is valid in 0..kChordPhraseCount-1; every index-taking method below silently
// ignores anything outside that range.
bool chordSetValidPhrase(int32_t index) { return index >= 0 && index < kChordPhraseCount; }
} // namespace

ChordSeqMultiPatternModel::ChordSeqMultiPatternModel(ChordSeqEditHost* host, ChordSeqPatternModel* patternModel)
    : host_(host), patternModel_(patternModel) {}

int32_t ChordSeqMultiPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void ChordSeqMultiPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

void ChordSeqMultiPatternModel::notifyPatternChanged() { listeners_.notify(0); }

void ChordSeqMultiPatternModel::notifyPatternListChanged() { listeners_.notify(1); }

// Only one phrase can be selected, so count is always 1. The index is stored in selected_ so that
// the returned pointer stays valid after the call.
const int32_t* ChordSeqMultiPatternModel::getSelectedPatterns(int32_t* count) {
    selected_ = host_->currentPhrase();
    if (count) *count = 1;
    return &selected_;
}

int32_t ChordSeqMultiPatternModel::getCurrentPattern() { return host_->currentPhrase(); }

const char* ChordSeqMultiPatternModel::getPatternLabel(int32_t) { return ""; }

// The second argument is ignored. Whether the key counts as remotely started is taken from the
// host rather than the caller.
void ChordSeqMultiPatternModel::selectPattern(int32_t index, int32_t) {
    if (!chordSetValidPhrase(index)) return;
    host_->queuePatternKey(index, host_->startedRemotely());
}

// A release is queued only for locally started selections, which pairs it with the local case of
// selectPattern.
void ChordSeqMultiPatternModel::releasePatternSelect() {
    if (!host_->startedRemotely()) host_->queuePatternKeyRelease();
}

// The whole fixed-size ChordPhrase record is copied byte for byte, including entries beyond count.
void ChordSeqMultiPatternModel::copyPattern(int32_t index) {
    if (!chordSetValidPhrase(index)) return;
    std::memcpy(static_cast<void*>(&host_->patternClipboard()), &host_->editPhrase(index), sizeof(ChordPhrase));
}

void ChordSeqMultiPatternModel::pastePattern(int32_t index) {
    if (!chordSetValidPhrase(index)) return;
    std::memcpy(static_cast<void*>(&host_->editPhrase(index)), &host_->patternClipboard(), sizeof(ChordPhrase));
    host_->phraseChanged(index, true);
    // A randomize series no longer starts from what the phrase holds.
    if (patternModel_) {
        patternModel_->resetRandomizeHistory();
        patternModel_->notifyLayoutChanged();
    }
}

void ChordSeqMultiPatternModel::clearPattern(int32_t index) {
    if (!chordSetValidPhrase(index)) return;
    // Only the count is zeroed; the stale entries stay in the record but fall outside
    // chordPhraseCount.
    host_->editPhrase(index).count = 0;
    host_->phraseChanged(index, true);
    if (patternModel_) {
        patternModel_->resetRandomizeHistory();
        patternModel_->notifyLayoutChanged();
    }
}

// The chord sequencer imports MIDI files only through its data id.
void ChordSeqMultiPatternModel::importMidiData(int32_t, const uint8_t*, int32_t) {}

void ChordSeqMultiPatternModel::setEventList(const uint8_t*, int32_t) {}

void ChordSeqMultiPatternModel::importMidiFile(int32_t, const char*) {}

const uint8_t* ChordSeqMultiPatternModel::exportMidiFile(int32_t pattern, int32_t* size) {
    // size is zeroed first so that every early return reports 0 bytes.
    if (size) *size = 0;
    if (!chordSetValidPhrase(pattern)) return nullptr;
    int32_t n = 0;
    const uint8_t* bytes = host_->exportMidi(pattern, &n);
    // A null buffer or a non-positive length from the host is treated as nothing to export.
    if (!bytes || n <= 0) return nullptr;
    if (size) *size = n;
    return bytes;
}

const uint8_t* ChordSeqMultiPatternModel::getEventList(int32_t, int32_t* size) {
    if (size) *size = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The module's editors

ChordSeqEditors::~ChordSeqEditors() {
    // The two models are released explicitly before host_.
    pattern_.reset();
    phraseSet_.reset();
    host_.reset();
}

// Each flag triggers one notice independently, and the randomize reset runs before the layout
// notice. With phraseData and randomizeReset both set, the series is cleared first, so a redraw
// caused by the layout notice already sees the new state.
void ChordSeqEditors::deliver(bool phraseData, bool playingItems, bool phraseSet, bool randomizeReset) {
    if (randomizeReset) pattern_->resetRandomizeHistory();
    if (phraseData) pattern_->notifyLayoutChanged();
    if (playingItems) pattern_->notifyDataChanged();
    if (phraseSet) phraseSet_->notifyPatternChanged();
}

} // namespace Rux::Vy
