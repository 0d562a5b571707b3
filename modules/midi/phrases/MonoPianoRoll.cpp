/*
 * Runs the monophonic piano roll module: a parameter table, a store of phrases edited on the
 * control side, and the data ids through which the editor and the owning patch drive it. Edits
 * change phrases_ and are published to playback by commitPhrase through exchange_. Recorder
 * operations queued from playback come back through drainRecorder, which readers and writers of
 * the store call first so that recorded notes land before the store is read or replaced.
 * setParameter stores a value, raises atomic flags for the view, groove and scale report, and
 * marks the row, so that applyMarked later runs applyParameter on it. idle consumes those flags,
 * publishing the view, sending the scale to the owner and notifying the observer, while getData
 * answers from atomic mirrors into reply buffers held as members.
 */
#include "modules/midi/phrases/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/MonoPhraseData.h"
#include "modules/midi/phrases/MonoPhraseRandomize.h"

namespace Rux::Vy {

namespace {

// The step strings set each row's step count. Speed has five entries, read by stepOf(v, 4) into
// kMonoSpeedFactors. Scale has Off, then a major and a minor entry per root; setParameter and the
// scal id decode that order.
const zpParameterTypeString monoRollSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const zpParameterTypeString monoRollSyncType("Bar|Beat|1/16|Off");
const zpParameterTypeString monoRollGrooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const zpParameterTypeString monoRollScaleType(
    "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const zpParameterTypeString monoRollGridType("1/32|1/16T|1/16|1/8T");
const zpParameterTypeString monoRollBarType("Bar 1+2|Bar 3+4");
const zpParameterTypeString monoRollPageType("Velocity|Filter|Decay|Pan|Glide");
const zpParameterTypeString monoRollRangeType("Trigger Phrase|Transpose Phrase|Play Notes");
const zpParameterTypeString monoRollToolType("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
const zpParameterTypeString monoRollFillType("Off|Auto Fill|While Held");
const zpParameterTypeInt monoRollPhraseType("%d", "", 0, 11, 1);
const zpParameterTypeInt monoRollKeyType("%d", "", 0, 64, 1);

// Data rows have no value type and default to 0. Fill rows share the fill-mode type and have their
// own defaults.
#define MONO_DATA_ROW(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, nullptr}
#define MONO_FILL_ROW(i, key, name, value) {i, key, 0, value, name, &monoRollFillType, "", 3, nullptr}

// The entry at index i must carry row i, since applyParameter, the Row constants and the
// constructor's default loop all index the table by row number.
const ParameterInfo kMonoPianoRollTable[MonoPianoRoll::kParameterCount] = {
    {0, "Active", 0, 1.0f, "Modul Active", &zpTypes::onOff, "", 3, nullptr},
    {1, "Latch", 0, 0.0f, "Latch On/Off", &zpTypes::onOff, "", 2, nullptr},
    {2, "Speed", 0, 0.5f, "Speed", &monoRollSpeedType, "", 2, nullptr},
    {3, "Sync", 0, 0.0f, "Sync Mode", &monoRollSyncType, "", 2, nullptr},
    {4, "GrooveDepth", 0, 1.0f, "Groove", &zpTypes::percent, "", 0, nullptr},
    {5, "GrooveMode", 0, 0.0f, "Groove Mode", &monoRollGrooveType, "", 2, nullptr},
    {6, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &zpTypes::percent, "", 0, nullptr},
    {7, "HumanizeTime", 0, 0.0f, "Humanize Timing", &zpTypes::percent, "", 0, nullptr},
    {8, "Scale", 0, 0.0f, "Scale", &monoRollScaleType, "", 2, nullptr},
    {9, "DUMMY1", 0, 0.0f, " ", nullptr, "", 0, nullptr},
    {10, "DUMMY2", 0, 0.0f, " ", nullptr, "", 0, nullptr},
    {11, "Grid", 0, 0.67f, "Edit Grid", &monoRollGridType, "", 3, nullptr},
    {12, "KeyFollow", 0, 1.0f, "KeyFollow", &zpTypes::onOff, "", 3, nullptr},
    {13, "PosFollow", 0, 1.0f, "Position Follow", &zpTypes::onOff, "", 3, nullptr},
    {14, "ViewPhrase", 0, 0.0f, "Edit Phrase Select", &monoRollPhraseType, "", 3, nullptr},
    {15, "ViewKey", 0, 1.0f, "Keyboard Shift", &monoRollKeyType, "", 3, nullptr},
    {16, "ViewBar", 0, 0.0f, "Edit Bar", &monoRollBarType, "", 3, nullptr},
    {17, "ViewPage", 0, 0.0f, "View Page", &monoRollPageType, "", 3, nullptr},
    {18, "NoteRange", 0, 0.0f, "Note Range", &monoRollRangeType, "", 2, nullptr},
    {19, "EditTool", 0, 0.34f, "Edit Tool", &monoRollToolType, "", 3, nullptr},
    {20, "RandDepth", 0, 0.5f, "T.E.L.U.K.Depth", &zpTypes::percent, "", 3, nullptr},
    {21, "RandParamReorder", 0, 1.0f, "T.E.L.U.K Phrase", &zpTypes::onOff, "", 3, nullptr},
    {22, "RandParamLev", 0, 0.0f, "T.E.L.U.K Level", &zpTypes::onOff, "", 3, nullptr},
    {23, "RandParamFilter", 0, 0.0f, "T.E.L.U.K Cutoff", &zpTypes::onOff, "", 3, nullptr},
    {24, "RandParamDecay", 0, 0.0f, "T.E.L.U.K Decay", &zpTypes::onOff, "", 3, nullptr},
    {25, "RandParamPan", 0, 0.0f, "T.E.L.U.K Pan", &zpTypes::onOff, "", 3, nullptr},
    {26, "RandParamGlide", 0, 0.0f, "T.E.L.U.K Glide", &zpTypes::onOff, "", 3, nullptr},
    MONO_DATA_ROW(27, "Phrase1", "Phrase 1"),
    MONO_DATA_ROW(28, "Phrase2", "Phrase 2"),
    MONO_DATA_ROW(29, "Phrase3", "Phrase 3"),
    MONO_DATA_ROW(30, "Phrase4", "Phrase 4"),
    MONO_DATA_ROW(31, "Phrase5", "Phrase 5"),
    MONO_DATA_ROW(32, "Phrase6", "Phrase 6"),
    MONO_DATA_ROW(33, "Phrase7", "Phrase 7"),
    MONO_DATA_ROW(34, "Phrase8", "Phrase 8"),
    MONO_DATA_ROW(35, "Phrase9", "Phrase 9"),
    MONO_DATA_ROW(36, "Phrase10", "Phrase 10"),
    MONO_DATA_ROW(37, "Phrase11", "Phrase 11"),
    MONO_DATA_ROW(38, "Phrase12", "Phrase 12"),
    MONO_DATA_ROW(39, "PhraseName1", "PhraseName 1"),
    MONO_DATA_ROW(40, "PhraseName2", "PhraseName 2"),
    MONO_DATA_ROW(41, "PhraseName3", "PhraseName 3"),
    MONO_DATA_ROW(42, "PhraseName4", "PhraseName 4"),
    MONO_DATA_ROW(43, "PhraseName5", "PhraseName 5"),
    MONO_DATA_ROW(44, "PhraseName6", "PhraseName 6"),
    MONO_DATA_ROW(45, "PhraseName7", "PhraseName 7"),
    MONO_DATA_ROW(46, "PhraseName8", "PhraseName 8"),
    MONO_DATA_ROW(47, "PhraseName9", "PhraseName 9"),
    MONO_DATA_ROW(48, "PhraseName10", "PhraseName 10"),
    MONO_DATA_ROW(49, "PhraseName11", "PhraseName 11"),
    MONO_DATA_ROW(50, "PhraseName12", "PhraseName 12"),
    MONO_FILL_ROW(51, "FillMode1", "Pattern 1 Mode", 0.0f),
    MONO_FILL_ROW(52, "FillMode2", "Pattern 2 Mode", 0.5f),
    MONO_FILL_ROW(53, "FillMode3", "Pattern 3 Mode", 0.0f),
    MONO_FILL_ROW(54, "FillMode4", "Pattern 4 Mode", 0.5f),
    MONO_FILL_ROW(55, "FillMode5", "Pattern 5 Mode", 0.0f),
    MONO_FILL_ROW(56, "FillMode6", "Pattern 6 Mode", 0.0f),
    MONO_FILL_ROW(57, "FillMode7", "Pattern 7 Mode", 0.5f),
    MONO_FILL_ROW(58, "FillMode8", "Pattern 8 Mode", 0.0f),
    MONO_FILL_ROW(59, "FillMode9", "Pattern 9 Mode", 0.5f),
    MONO_FILL_ROW(60, "FillMode10", "Pattern 10 Mode", 0.0f),
    MONO_FILL_ROW(61, "FillMode11", "Pattern 11 Mode", 0.5f),
    MONO_FILL_ROW(62, "FillMode12", "Pattern 12 Mode", 0.0f),
    {63, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, "", 0, nullptr},
};

#undef MONO_DATA_ROW
#undef MONO_FILL_ROW

// The beat factor for each Speed step: 1/1 Note gives 4.0, 1/4 Note gives 1.0 and 1/16 Note gives
// 0.25.
constexpr float kMonoSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// It is constexpr, so tags can serve as case labels in setData and getData.
constexpr int32_t kMonoTag(const char (&code)[5]) { return rux::fourCC(code); }

} // namespace

// kCadInfo is answered as 20 bytes for the CADi tag; kResetByte is the single byte answered for id
// 63.
const int32_t MonoPianoRoll::kCadInfo[5] = {0, 0, 1, 1, 2};
const uint8_t MonoPianoRoll::kResetByte = 1;

// ---------------------------------------------------------------------------
// Undo model

bool MonoPianoRollPatternModel::canUndo() { return module_->histories_[module_->editedPhrase()]->canUndo(); }
bool MonoPianoRollPatternModel::canRedo() { return module_->histories_[module_->editedPhrase()]->canRedo(); }
void MonoPianoRollPatternModel::undo() { module_->undoRedo(true); }
void MonoPianoRollPatternModel::redo() { module_->undoRedo(false); }

// ---------------------------------------------------------------------------
// Construction

MonoPianoRoll::MonoPianoRoll(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    guard_.window = 0.05f;
    patternModel_ = std::make_unique<MonoPianoRollPatternModel>(this);
    view_ = std::make_unique<PianoRollView>();
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        phrase::clear(phrases_[p], 0.0f, 8.0f);
        // Reverting a phrase never set returns it to this initial one (an
        // all-zero copy would bring back a loop from 0 to 0).
        saved_[p] = phrases_[p];
    }
    // The clipboard starts zeroed bytewise, unlike the other work records, which phrase::clear
    // sets up with 0 and 8.
    std::memset(static_cast<void*>(&clipboard_), 0, sizeof(clipboard_));
    phrase::clear(gestureCopy_, 0.0f, 8.0f);
    phrase::clear(scratch_, 0.0f, 8.0f);
    phrase::clear(working_, 0.0f, 8.0f);
    std::fill(std::begin(soundingTag_), std::end(soundingTag_), -1);
    eventList_.reserve(MonoPhraseRecord::kMaxEvents);
    // The defaults go through applyParameter so the fields match the table before prepare.
    // speedChanged_ is then cleared so no speed change is left pending.
    setParameterTable(kMonoPianoRollTable, kPublicParameters, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kMonoPianoRollTable[i].defaultValue);
    speedChanged_ = false;
    setWallClock(systemWallClockSeconds);
    // The randomize history and each undo history are all sized by one MonoPhraseRecord.
    randomizeHistory_ = std::make_unique<RandomizeHistory>(10, static_cast<int32_t>(sizeof(MonoPhraseRecord)));
    randomizer_ = std::make_unique<MonoPhraseRandomize>();
    // Each phrase is published once, so the exchange starts out holding every initial phrase.
    for (int32_t p = 0; p < kPhraseCount; ++p) commitPhrase(p);
}

MonoPianoRoll::~MonoPianoRoll() = default;

zpDSP* createMonoPianoRoll(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MonoPianoRoll>(parent, streamInfo);
}

void MonoPianoRoll::setWallClock(WallClock clock) {
    // Replacing the clock replaces every phrase's undo history, so all of their contents are lost,
    // and the pre-edit flags are cleared with them.
    for (auto& h : histories_) h = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(MonoPhraseRecord)), clock);
    std::fill(std::begin(preEdit_), std::end(preEdit_), false);
}

// ---------------------------------------------------------------------------
// Parameters

void MonoPianoRoll::setParameter(int32_t index, float normalised) {
    // Out-of-range rows are ignored before anything is stored. The value is stored first, the
    // row's flags are raised next, and the row is marked last, so that applyMarked runs
    // applyParameter on it later.
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    switch (index) {
    case RowScale:
        // receivingScale_ is set while a scale arrives through the scal id, so that change is not
        // reported back to the owner.
        if (!receivingScale_.load(std::memory_order_acquire)) {
            // Entry 0 is Off; after it, entries alternate major and minor per root. Entry 4 (c#m)
            // gives minor 1 and root (4 - 1) / 2 = 1.
            const int32_t entry = midi::stepOf(normalised, 24);
            scaleReportMinor_.store(entry > 0 && entry % 2 == 0 ? 1 : 0, std::memory_order_relaxed);
            scaleReportRoot_.store(entry > 0 ? (entry - 1) / 2 : 0, std::memory_order_relaxed);
            scaleReportPending_.store(true, std::memory_order_release);
        }
        viewRebuild_.store(true, std::memory_order_release);
        break;
    case RowViewPhrase:
        // The exchange is asked to make the newly viewed phrase current; the request is named for
        // the stopped case.
        exchange_.request(ReqCurrentIfStopped, midi::stepOf(normalised, 11));
        viewRebuild_.store(true, std::memory_order_release);
        break;
    case RowViewBar:
    case RowViewPage:
    case RowNoteRange: viewRebuild_.store(true, std::memory_order_release); break;
    case RowGrooveDepth:
    case RowGrooveMode: grooveDirty_.store(true, std::memory_order_release); break;
    default: break;
    }
    requests_.mark(index);
}

void MonoPianoRoll::applyMarked() {
    // Each marked row is applied once with its stored value, however often it was set since the
    // last drain.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

int32_t MonoPianoRoll::editedPhrase() const {
    // Before values_ exists, phrase 0 counts as edited.
    return values_ ? midi::stepOf(values_[RowViewPhrase].load(std::memory_order_relaxed), 11) : 0;
}

float MonoPianoRoll::editGrid() const {
    // Without values_, the grid row's default 0.67 is used.
    const float v = values_ ? values_[RowGrid].load(std::memory_order_relaxed) : 0.67f;
    return phrase::kMonoGridLengths[midi::stepOf(v, 3)];
}

void MonoPianoRoll::applyParameter(int32_t index, float v) {
    const bool on = v > 0.5f;
    switch (index) {
    case RowActive: active_ = on; break;
    case RowLatch:
        // Turning latch off stops playback only when no key is held, and it always ends free
        // running.
        if (latch_ && !on && playing_ && heldKeys_.count == 0) stopPlayback();
        if (latch_ && !on) freeRunning_ = false;
        latch_ = on;
        updateHoldState();
        break;
    case RowSpeed: {
        const float factor = kMonoSpeedFactors[midi::stepOf(v, 4)];
        // A change made while playing is passed on through speedChanged_; when stopped, the rates
        // are recomputed at once.
        if (factor != speedFactor_) {
            speedFactor_ = factor;
            if (playing_) speedChanged_ = true;
            else updateRates();
        }
        break;
    }
    case RowSync: sync_ = midi::stepOf(v, 3); break;
    case RowGrooveDepth: grooveDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowGrooveMode: {
        grooveMode_ = midi::stepOf(v, 7);
        swingStep_ = phrase::swingStepOf(grooveMode_);
        break;
    }
    case RowHumanizeVelo: humanize_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowScale: {
        const int32_t entry = midi::stepOf(v, 24);
        const phrase::ScaleChoice scale = phrase::scaleOfEntry(entry);
        scaleMode_ = scale.type;
        scaleRoot_ = scale.root;
        break;
    }
    case RowKeyFollow: keyFollow_ = on; break;
    case RowPosFollow: posFollow_ = on; break;
    case RowNoteRange: {
        const int32_t mode = midi::stepOf(v, 2);
        // Leaving Transpose Phrase drops any transposition.
        if (mode != TransposePhrase) transposition_ = 0;
        // Switching to Play Notes while unlatched, non-free-running playback runs with keys held:
        // if no held key lies below kKeyBase + 12, the keys are cleared and playback stops.
        if (mode == PlayNotes && noteRange_ != PlayNotes && playing_ && !latch_ && !freeRunning_ &&
            heldKeys_.count > 0) {
            bool trigger = false;
            for (int32_t i = 0; i < heldKeys_.count; ++i) trigger = trigger || heldKeys_.keys[i] < kKeyBase + 12;
            if (!trigger) {
                heldKeys_.clear();
                stopPlayback();
            }
        }
        noteRange_ = mode;
        break;
    }
    case RowRandDepth:
    case RowRandReorder:
    case RowRandLevel:
    case RowRandFilter:
    case RowRandDecay:
    case RowRandPan:
    // Any change to the randomizer's rows asks for the randomize series to restart.
    case RowRandGlide: seriesReset_.store(true, std::memory_order_release); break;
    default: break;
    }
}

bool MonoPianoRoll::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    // Marks are discarded before and after every row (except the dummies) is reapplied, so
    // applyMarked does not apply these values a second time.
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i == RowDummy1 || i == RowDummy2) continue;
        const float v = getParameter(i);
        zpDSP::setParameter(i, v);
        applyParameter(i, v);
    }
    requests_.discard();
    speedChanged_ = false;
    // The master groove is fetched before it is acquired, and the rates are updated after Speed
    // has been applied. The edited phrase then becomes current and is synced, and playback stops
    // before the mirrors are published.
    fetchMasterGroove();
    master_ = &masterGroove_.acquire();
    updateRates();
    current_ = editedPhrase();
    syncPlayingPhrase(true);
    stopPlayback();
    publishMirrors();
    return true;
}

void MonoPianoRoll::fetchMasterGroove() {
    int32_t n = 0;
    // Without an owner answer, masterGrooveFrom is given null and 0.
    const void* answer = ownerAnswer(kMonoTag("mgrv"), &n);
    masterGroove_.publish(phrase::masterGrooveFrom(answer, n));
}

// ---------------------------------------------------------------------------
// Control side: the store

void MonoPianoRoll::commitPhrase(int32_t p, bool structural) {
    if (p < 0 || p >= kPhraseCount) return;
    // The loop-start index is recomputed for the phrase each time it is committed.
    loopStartIndex_[p] = phrase::loopStartIndex(phrases_[p]);
    exchange_.publish(p, phrases_[p], structural);
}

const MonoPhraseEvent* MonoPianoRoll::recordedEvent() const {
    // Finds the event that has the flag 4 bit set by recorder inserts, whose note plus 48 equals
    // recordedKey_ and whose start lies within 0.0005 of recordedStart_. Returns null when none
    // matches.
    for (int32_t i = 0; i < working_.count; ++i) {
        const MonoPhraseEvent& e = working_.events[i];
        if ((e.flags & 4u) && e.note + 48 == recordedKey_ && std::fabs(e.time - recordedStart_) < 0.0005f) return &e;
    }
    return nullptr;
}

void MonoPianoRoll::applyRecorderOp(const RecorderOp& op, MonoPhraseRecord& r) const {
    const float grid = editGrid();
    // find matches note and time within 0.0005, and whether the flag 4 bit equals recorded. It
    // returns the first match, or -1.
    auto find = [&](bool recorded) {
        for (int32_t i = 0; i < r.count; ++i) {
            const MonoPhraseEvent& e = r.events[i];
            if (e.note != op.note || std::fabs(e.time - op.time) > 0.0005f) continue;
            if (recorded != ((e.flags & 4u) != 0)) continue;
            return i;
        }
        return -1;
    };
    switch (op.kind) {
    case RecorderOp::Insert: {
        // On a full phrase the op is dropped. The new event gets flag 4 and the op's flags, then
        // overlaps are resolved around it again.
        int32_t i = monophrase::insertEvent(r, op.time, op.note, op.level, grid);
        if (i < 0) return;
        r.events[i].flags |= 4u | op.flags;
        monophrase::resolveOverlaps(r, i, grid);
        break;
    }
    case RecorderOp::SetLength: {
        const int32_t i = find(true);
        if (i < 0) return;
        // A negative length keeps the current one. Op flag 2 clears the event's flag 4 bit.
        if (op.length >= 0.0f) r.events[i].length = op.length;
        if (op.flags & 2) r.events[i].flags &= ~4u;
        monophrase::resolveOverlaps(r, i, grid);
        break;
    }
    case RecorderOp::Delete: {
        // Delete removes only an event without the flag 4 bit.
        const int32_t i = find(false);
        if (i >= 0) phrase::removeEvent(r, i);
        break;
    }
    case RecorderOp::ClearMarks: monophrase::clearRecordingMarks(r); break;
    default: break;
    }
}

void MonoPianoRoll::drainRecorder() {
    // Ops are applied in queue order, and ops for phrase numbers outside the store are skipped.
    // Each touched phrase is committed once, after all ops.
    bool changed[kPhraseCount] = {};
    exchange_.drainRecorderOps([&](const RecorderOp& op) {
        if (op.phrase < 0 || op.phrase >= kPhraseCount) return;
        applyRecorderOp(op, phrases_[op.phrase]);
        changed[op.phrase] = true;
    });
    for (int32_t p = 0; p < kPhraseCount; ++p)
        if (changed[p]) {
            commitPhrase(p);
            viewRebuild_.store(true, std::memory_order_release);
        }
}

const void* MonoPianoRoll::ownerAnswer(int32_t id, int32_t* size) {
    int32_t n = 0;
    // Returns null with size 0 when there is no owning patch or it gives no answer.
    const void* answer = owningPatch ? owningPatch->getData(id, &n) : nullptr;
    if (size) *size = answer ? n : 0;
    return answer;
}

float MonoPianoRoll::defaultVelocity() {
    int32_t size = 0;
    const void* answer = ownerAnswer(kMonoTag("dfvl"), &size);
    // The owner's value must be exactly 4 bytes; it is clamped to 0..127 and scaled, so 100 gives
    // 0.787. Anything else gives 1.0.
    if (!answer || size != 4) return 1.0f;
    int32_t v = 127;
    std::memcpy(&v, answer, 4);
    return static_cast<float>(std::clamp(v, 0, 127)) / 127.0f;
}

int32_t MonoPianoRoll::fittedNote(int32_t note) const {
    // Reads the scale mirrors, not scaleMode_ and scaleRoot_.
    return phrase::fitToScale(note, transposition(), scaleModeMirror_.load(std::memory_order_relaxed),
                              scaleRootMirror_.load(std::memory_order_relaxed));
}

void MonoPianoRoll::notifyObserver(int32_t id) {
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, id, 0.0f, nullptr, 0);
}

bool MonoPianoRoll::importInto(MidiFileReader& reader, bool toAll) {
    // Pending recorder ops are applied first, so none land on the imported phrase afterwards. Both
    // paths clear eventList_, so a lane list serves at most one import.
    drainRecorder();
    if (!reader.valid()) {
        eventList_.clear();
        return false;
    }
    const int32_t e = editedPhrase();
    monophrase::convertMidi(phrases_[e], reader, editGrid(), barLengthMirror_.load(std::memory_order_relaxed),
                            eventList_);
    eventList_.clear();
    // The imported phrase becomes the edited phrase's revert point. With toAll, every phrase takes
    // it as both content and revert point.
    saved_[e] = phrases_[e];
    if (toAll) {
        for (int32_t p = 0; p < kPhraseCount; ++p) {
            phrases_[p] = phrases_[e];
            saved_[p] = phrases_[e];
            commitPhrase(p);
        }
    } else {
        commitPhrase(e);
    }
    publishEditView();
    return true;
}

void MonoPianoRoll::initialiseAll(float x) {
    // Stop is requested even when x is not finite, and in that case nothing else happens.
    exchange_.request(ReqStop);
    if (!std::isfinite(x)) return;
    // x is rounded to whole bars of 4. x 8.3 gives fmod 0.3 and trunc(2.075) = 2 bars. x 9 gives
    // fmod 1, which is above 0.5, so 1 - trunc(-2.25) = 3 bars.
    const float bars = std::fmod(x, 4.0f) <= 0.5f ? std::trunc(x / 4.0f) : 1.0f - std::trunc(-x / 4.0f);
    const float length = std::clamp(4.0f * bars, 4.0f, kPhraseSpan);
    drainRecorder();
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        MonoPhraseRecord& r = phrases_[p];
        phrase::clear(r, 0.0f, length);
        // Each phrase is cleared to that length and gets one note 12 at time 0, stretched to span
        // it when the insert succeeds.
        const int32_t i = monophrase::insertEvent(r, 0.0f, 12, 1.0f, editGrid());
        if (i >= 0) r.events[i].length = length;
        saved_[p] = r;
        commitPhrase(p);
    }
    // The view returns to phrase 0.
    setParameter(RowViewPhrase, 0.0f);
    publishEditView();
}

void MonoPianoRoll::setLoopEnd(float x) {
    drainRecorder();
    MonoPhraseRecord& r = phrases_[editedPhrase()];
    // x in 0..1 maps to 0..16, rounded to a whole step: x 0.3 gives floor(5.3) = 5. The end stays
    // at least 1 above loopStart.
    float e = std::floor(std::clamp(x, 0.0f, 1.0f) * 16.0f + 0.5f);
    if (e - r.loopStart < 1.0f) e = r.loopStart + 1.0f;
    r.loopEnd = e;
    // Any change to the loop by hand ends the randomize series.
    randomizeSeries_ = false;
    commitPhrase(editedPhrase());
    publishEditView();
}

void MonoPianoRoll::setLoopStart(float x) {
    drainRecorder();
    MonoPhraseRecord& r = phrases_[editedPhrase()];
    float s = std::floor(std::clamp(x, 0.0f, 1.0f) * 16.0f + 0.5f);
    // The negated test also turns a NaN into 0. The start stays at least 1 below loopEnd and never
    // goes below 0.
    if (!(s > 0.0f)) s = 0.0f;
    if (r.loopEnd - s < 1.0f) s = r.loopEnd - 1.0f;
    r.loopStart = std::max(0.0f, s);
    randomizeSeries_ = false;
    commitPhrase(editedPhrase());
    publishEditView();
}

// ---------------------------------------------------------------------------
// Data ids

bool MonoPianoRoll::setData(int32_t id, const void* data, int32_t size) {
    // Chain entries are tried first. After that, a negative size, or a positive size with null
    // data, counts as empty.
    if (storeChainEntry(id, data, size)) return true;
    if (size < 0 || (!data && size > 0)) size = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto readFloat = [&](float* out) {
        if (!bytes || size < 4) return false;
        std::memcpy(out, bytes, 4);
        return true;
    };
    if (id >= RowPhrase1 && id < RowPhrase1 + kPhraseCount) {
        drainRecorder();
        const int32_t p = id - RowPhrase1;
        // The row is read over the phrase, which becomes its own revert point and is published.
        monophrase::readData(phrases_[p], data, size);
        saved_[p] = phrases_[p];
        commitPhrase(p);
        publishEditView();
        return true;
    }
    if (id >= RowPhraseName1 && id < RowPhraseName1 + kPhraseCount) {
        // At most 125 characters; the 128-byte block the module answers is taken back as it is.
        return phrase::storePhraseName(names_[id - RowPhraseName1], bytes, size);
    }
    switch (id) {
    case 63: viewReset_.store(true, std::memory_order_release); return true;
    case 65:
    case 66:
    case 70:
    case kMonoTag("imai"): {
        // Empty input counts as handled, with nothing imported. Id 65 imports into the edited
        // phrase only; 66, 70 and imai import into every phrase.
        if (!bytes || size <= 0) return true;
        MidiFileReader reader(bytes, size);
        return importInto(reader, id != 65);
    }
    case 67:
    case 68: {
        if (!bytes || size <= 0) return true;
        // The path, never read past the given bytes.
        std::string path(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)));
        MidiFileReader reader(path.c_str());
        // The file at the path is imported: 68 into every phrase, 67 into the edited one.
        return importInto(reader, id == 68);
    }
    case 69: return false;
    case 71:
        eventList_.clear();
        // Only whole records are kept, so bytes worth 2.5 records give 2. Anything shorter than
        // one record leaves the list empty.
        if (bytes && size >= static_cast<int32_t>(sizeof(EventListRecord))) {
            const size_t n = static_cast<size_t>(size) / sizeof(EventListRecord);
            eventList_.resize(n);
            std::memcpy(static_cast<void*>(eventList_.data()), bytes, n * sizeof(EventListRecord));
        }
        return true;
    case 72:
    case kMonoTag("reco"): {
        // Recording is on when the first byte is nonzero. The selection is dropped and the
        // observer told before the request. Stopping ends the edit of the current phrase, starting
        // begins one on the edited phrase, and the view then moves to the current phrase at p /
        // 11.
        const bool on = bytes && size >= 1 && bytes[0] != 0;
        ++editCounter_;
        selectedEvent_ = -1;
        notifyObserver(kMonoTag("crev"));
        drainRecorder();
        exchange_.request(ReqRecord, on ? 1 : 0);
        if (!on) endPhraseEdit(currentPhrase());
        else beginPhraseEdit(editedPhrase());
        if (editedPhrase() != currentPhrase())
            setParameter(RowViewPhrase, static_cast<float>(currentPhrase()) * (1.0f / 11.0f));
        return true;
    }
    case 73:
    case kMonoTag("play"): exchange_.request(ReqPlay, editedPhrase()); return true;
    case 74:
    case kMonoTag("stop"): exchange_.request(ReqStop); return true;
    case 76: {
        float v = 0.0f;
        // The float trigger takes the value's step. The int form under patt needs exactly 4 bytes
        // and a phrase number in range.
        if (readFloat(&v)) exchange_.request(ReqTrigger, midi::stepOf(v, 11), 0);
        return true;
    }
    case kMonoTag("patt"): {
        if (!bytes || size != 4) return true;
        int32_t p = 0;
        std::memcpy(&p, bytes, 4);
        if (p >= 0 && p < kPhraseCount) exchange_.request(ReqTrigger, p, 1);
        return true;
    }
    case 77:
    case kMonoTag("untr"): exchange_.request(ReqRelease); return true;
    case 78: {
        // Four int32 values; fewer than 16 bytes are ignored.
        if (!bytes || size < 16) return true;
        int32_t c[4];
        std::memcpy(c, bytes, 16);
        editPhrase(c[0], c[1], c[2], c[3]);
        return true;
    }
    case 88: {
        float v = 0.0f;
        // Loop edits need a finite float of at least 4 bytes.
        if (readFloat(&v) && std::isfinite(v)) setLoopEnd(v);
        return true;
    }
    case 89: {
        float v = 0.0f;
        if (readFloat(&v) && std::isfinite(v)) setLoopStart(v);
        return true;
    }
    case 90: {
        float v = 0.0f;
        // Without a float, only the stop is requested.
        if (readFloat(&v)) initialiseAll(v);
        else exchange_.request(ReqStop);
        return true;
    }
    case kMonoTag("Vyzz"): exchange_.request(ReqDisabled); return true;
    case kMonoTag("keyr"): {
        int32_t v = 127;
        // Fewer than 4 bytes set highestKey_ to 127.
        if (bytes && size >= 4) std::memcpy(&v, bytes, 4);
        highestKey_ = v;
        return true;
    }
    case kMonoTag("nwgr"):
        grooveDirty_.store(true, std::memory_order_release);
        fetchMasterGroove();
        return true;
    // The reset flag is whether the first byte is nonzero; no bytes give 0.
    case kMonoTag("prer"): exchange_.request(ReqReset, bytes && size >= 1 && bytes[0] != 0 ? 1 : 0); return true;
    case kMonoTag("scal"): {
        if (!bytes || size != 8) return true;
        int32_t minor = 0, root = 0;
        std::memcpy(&minor, bytes, 4);
        std::memcpy(&root, bytes + 4, 4);
        // entry = 2 * root + minor + 1, with root taken mod 12: minor 1 and root 13 give 2 * 1 + 1
        // + 1 = 4, which is c#m. receivingScale_ is held across the change so setParameter does
        // not report it back. The change goes through the parent when there is one, otherwise
        // directly.
        const int32_t entry = 2 * phrase::positiveMod(root, 12) + (minor ? 1 : 0) + 1;
        const float value = monoRollScaleType.fromStepIndex(entry);
        receivingScale_.store(true, std::memory_order_release);
        if (dspParent_) static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->childParameterChanged(this, RowScale, value);
        else setParameter(RowScale, value);
        receivingScale_.store(false, std::memory_order_release);
        return true;
    }
    default: return false;
    }
}

const void* MonoPianoRoll::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size binds n to a local, so the code below can always write it.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= RowPhrase1 && id < RowPhrase1 + kPhraseCount) {
        drainRecorder();
        // The phrase is copied to scratch_ and that copy is returned, with the record's stored
        // size.
        scratch_ = phrases_[id - RowPhrase1];
        n = phrase::storedSize(scratch_);
        return &scratch_;
    }
    if (id >= RowPhraseName1 && id < RowPhraseName1 + kPhraseCount) {
        // Names are answered as their whole fixed block.
        n = kPhraseNameBytes;
        return names_[id - RowPhraseName1];
    }
    const bool playing = isPlaying();
    const float loopStart = loopStartMirror_.load(std::memory_order_relaxed);
    const float loopEnd = loopEndMirror_.load(std::memory_order_relaxed);
    // A position before loopStart moves forward one loop length: loop 2..6 with position 1 gives
    // 5.
    auto wrapped = [&] {
        float p = positionMirror_.load(std::memory_order_relaxed);
        if (p < loopStart) p += loopEnd - loopStart;
        return p;
    };
    switch (id) {
    case 63: n = 1; return &kResetByte;
    case 71:
        drainRecorder();
        monophrase::buildEventList(phrases_[editedPhrase()], editGrid(), eventList_);
        n = static_cast<int32_t>(eventList_.size() * sizeof(EventListRecord));
        return eventList_.empty() ? nullptr : eventList_.data();
    case 75:
    case kMonoTag("tran"):
        // Seven int32 values in 28 bytes; the fields filled with -1 are not tracked here.
        transportReply_[0] = -1;
        transportReply_[1] = runningMirror_.load(std::memory_order_relaxed);
        transportReply_[2] = recordingMirror_.load(std::memory_order_relaxed);
        transportReply_[3] = holdMirror_.load(std::memory_order_relaxed);
        transportReply_[4] = transportReply_[5] = transportReply_[6] = -1;
        n = 28;
        return transportReply_;
    case 79:
        drainRecorder();
        publishEditView();
        n = static_cast<int32_t>(sizeof(PianoRollView));
        return view_.get();
    case 80:
        // -1 while stopped.
        floatReply_ = playing ? wrapped() : -1.0f;
        n = 4;
        return &floatReply_;
    case 81:
        intReply_[0] = selectedEvent_;
        n = 4;
        return intReply_;
    case 83:
        if (lastInserted_ < 0) return nullptr;
        intReply_[0] = lastInserted_;
        n = 4;
        return intReply_;
    case 84:
        // The edit histories at a glance: snapshots held and steps back of each phrase.
        for (int32_t p = 0; p < kPhraseCount; ++p) historyReply_[p] = histories_[p]->count();
        // 18 ints in 72 bytes: the counts of phrases 0..11, then the steps back of phrases 0..5 at
        // indices 12..17.
        for (int32_t p = 0; p < 6; ++p) historyReply_[12 + p] = histories_[p]->stepsBack();
        n = 72;
        return historyReply_;
    case 85: {
        drainRecorder();
        const double tempo = streamInfo_ ? streamInfo_->getTempo() : 120.0;
        // The current phrase, clamped into range, is exported at the stream tempo, or at 120
        // without stream info. The writer's size lands in n.
        return monophrase::exportMidi(phrases_[std::clamp(currentPhrase(), 0, kPhraseCount - 1)], writer_, tempo, &n);
    }
    case 86:
        // The position as a fraction of the loop: loop 2..6 at 4 gives 0.5. -1 while stopped or
        // when the loop is empty.
        floatReply_ = playing && loopEnd > loopStart ? (wrapped() - loopStart) / (loopEnd - loopStart) : -1.0f;
        n = 4;
        return &floatReply_;
    case 91: {
        const int32_t first = firstSoundingMirror_.load(std::memory_order_relaxed);
        // The sounding event is given only while first is 0 or more, else -1; first follows it
        // either way.
        intReply_[0] = first >= 0 ? soundingEventMirror_.load(std::memory_order_relaxed) : -1;
        intReply_[1] = first;
        n = 8;
        return intReply_;
    }
    case 92:
        // Bit 1 when the randomize history can step back, bit 2 when it can step forward.
        intReply_[0] = (randomizeHistory_->backSteps() > 0 ? 1 : 0) | (randomizeHistory_->forwardSteps() > 0 ? 2 : 0);
        n = 4;
        return intReply_;
    // The pattern model object itself is answered, as 16 bytes.
    case 93: n = 16; return patternModel_.get();
    case kMonoTag("CADi"): n = 20; return kCadInfo;
    case kMonoTag("CADs"): {
        const int32_t first = firstSoundingMirror_.load(std::memory_order_relaxed);
        // The pitch class of the first sounding note plus 1, or 0 when first is negative: note 62
        // gives 3.
        intReply_[0] = first >= 0 ? first % 12 + 1 : 0;
        n = 4;
        return intReply_;
    }
    case kMonoTag("beat"):
        intReply_[0] = beatMirror_.load(std::memory_order_relaxed);
        n = 4;
        return intReply_;
    case kMonoTag("curp"):
        if (!playing) return nullptr;
        // The position from loopStart, without wrapping; null while stopped.
        floatReply_ = positionMirror_.load(std::memory_order_relaxed) - loopStart;
        n = 4;
        return &floatReply_;
    case kMonoTag("patt"):
        intReply_[0] = currentPhrase();
        n = 4;
        return intReply_;
    case kMonoTag("grve"): {
        // The 16 offsets, at 0, 0.25 .. 3.75, are recomputed only while grooveDirty_ is set, each
        // scaled by depth. Otherwise the last reply is returned as it is.
        if (grooveDirty_.load(std::memory_order_acquire)) {
            fetchMasterGroove();
            const MasterGroove master = masterGroove_.copyLatest();
            const int32_t mode = midi::stepOf(getParameter(RowGrooveMode), 7);
            const float depth = std::clamp(getParameter(RowGrooveDepth), 0.0f, 1.0f);
            const float bar = barLengthMirror_.load(std::memory_order_relaxed);
            for (int32_t i = 0; i < 16; ++i)
                grooveReply_[i] = depth * monoGrooveOffset(mode, 0.25f * static_cast<float>(i), bar,
                                                           master.valid ? master.curve : nullptr,
                                                           displayRandom_.nextUnit());
        }
        n = 64;
        return grooveReply_;
    }
    case kMonoTag("keyr"): {
        int32_t answerSize = 0;
        const void* answer = ownerAnswer(kMonoTag("keyr"), &answerSize);
        // 127 unless the owner answers exactly 4 bytes.
        highestKey_ = 127;
        if (answer && answerSize == 4) std::memcpy(&highestKey_, answer, 4);
        n = 4;
        return &highestKey_;
    }
    case kMonoTag("lpfr"):
        if (!playing) return nullptr;
        // The delay in samples from the wrapped position to loopEnd; null while stopped.
        intReply_[0] = phrase::sampleDelay(loopEnd - wrapped(), samplesPerUnitMirror_.load(std::memory_order_relaxed));
        n = 4;
        return intReply_;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Idle

void MonoPianoRoll::idle() {
    // Recorder ops and exchange results are taken in first, so the requests and the view below
    // work on the current store.
    drainRecorder();
    exchange_.collect();
    // A followed phrase switches the view and queues a patt notification, which is sent at the end
    // of idle.
    const int32_t follow = keyFollowPhrase_.exchange(-1, std::memory_order_acq_rel);
    if (follow >= 0 && follow != editedPhrase()) {
        setParameter(RowViewPhrase, static_cast<float>(follow) * (1.0f / 11.0f));
        pattRequest_.store(true, std::memory_order_release);
    }
    const int32_t bar = viewBarRequest_.exchange(-1, std::memory_order_acq_rel);
    if (bar >= 0) setParameter(RowViewBar, static_cast<float>(bar));
    // The scale report goes to the owner as two ints, minor then root: the same 8-byte form the
    // scal id accepts.
    if (scaleReportPending_.exchange(false, std::memory_order_acq_rel) && owningPatch) {
        const int32_t report[2] = {scaleReportMinor_.load(), scaleReportRoot_.load()};
        owningPatch->setData(kMonoTag("scal"), report, 8);
    }
    if (viewRebuild_.exchange(false, std::memory_order_acq_rel)) publishEditView();
    // A view reset restores the bar, tool and page defaults and sets the keyboard shift from the
    // lowest note, clamped to 0..1: lowest 32 gives 1 - 32 / 64 = 0.5, and an empty phrase gives
    // 1.
    if (viewReset_.exchange(false, std::memory_order_acq_rel)) {
        setParameter(RowViewBar, kMonoPianoRollTable[RowViewBar].defaultValue);
        const MonoPhraseRecord& r = phrases_[editedPhrase()];
        float shift = 1.0f;
        if (r.count > 0) {
            int32_t lowest = r.events[0].note;
            for (int32_t i = 1; i < r.count; ++i) lowest = std::min(lowest, r.events[i].note);
            shift = std::clamp(1.0f - static_cast<float>(lowest) / 64.0f, 0.0f, 1.0f);
        }
        setParameter(RowViewKey, shift);
        setParameter(RowEditTool, kMonoPianoRollTable[RowEditTool].defaultValue);
        setParameter(RowViewPage, kMonoPianoRollTable[RowViewPage].defaultValue);
    }
    // Notifications go out after the view work, and the base idle runs last.
    if (tranRequest_.exchange(false, std::memory_order_acq_rel)) notifyObserver(kMonoTag("tran"));
    if (pattRequest_.exchange(false, std::memory_order_acq_rel)) notifyObserver(kMonoTag("patt"));
    if (crevRequest_.exchange(false, std::memory_order_acq_rel)) notifyObserver(kMonoTag("crev"));
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
