/*
 * Hosts twelve variations of slice patterns, edited on the control side and handed to playback as
 * sanitized copies. Edits land in live_[v]; commit sanitizes that pattern, publishes it through
 * exchange_ and flags the display, which buildDisplayData later rebuilds from the edit variation.
 * setData and getData dispatch numbered and four-character ids to imports, transport requests,
 * clipboard and randomize steps, and read-outs of atomic mirrors. Recorded notes arrive as queued
 * ops, so most paths call drainRecorder to fold them into live_ before reading or replacing a
 * pattern. idle does the same, then turns flags set elsewhere into parameter changes and observer
 * notifications.
 */
#include "modules/midi/slices/SliceSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/MidiFile.h"
#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyModuleCreate.h"
#include "engine/analysis/BeatAnalysis.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Label lists of the stepped parameters; a row's stored value selects a label by its position in
// the list.
const zpParameterTypeString sliceSeqSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const zpParameterTypeString sliceSeqSyncType("Bar|Beat|1/16|Off");
const zpParameterTypeString sliceSeqGrooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const zpParameterTypeString sliceSeqQuantizeType("1/32|1/16T|1/16|1/8T");
// Edit Variation counts 0..11, one step per stored variation; Keyboard Shift counts 0..42.
const zpParameterTypeInt sliceSeqVariationType("%d", "", 0, 11, 1);
const zpParameterTypeInt sliceSeqKeyType("%d", "", 0, 42, 1);
const zpParameterTypeString sliceSeqShowType("Level|Pitch|Filter|Decay|Pan|Reverse");
const zpParameterTypeString sliceSeqGridType("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
const zpParameterTypeString sliceSeqToolType("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
const zpParameterTypeString sliceSeqRangeType("Trigger Loop|Transp.Loop|Play Slices");

// SLICE_ROW builds a typed row with its default, SLICE_DATA a row with no type for byte data, and
// SLICE_TEXT the same marked with the text four-character code. Rows with no type are skipped when
// defaults are applied.
#define SLICE_ROW(i, key, name, type, def, flags) {i, key, 0, def, name, type, "", flags, nullptr}
#define SLICE_DATA(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, nullptr}
#define SLICE_TEXT(i, key, name) {i, key, rux::fourCC("text"), 0.0f, name, nullptr, "", 0, nullptr}

// Each entry's first field repeats its index in the table, so rows must stay in this order.
const ParameterInfo kSliceSequencerTable[SliceSequencer::kParameterCount] = {
    SLICE_ROW(0, "Active", "Modul Active", &zpTypes::onOff, 1.0f, 3),
    SLICE_ROW(1, "Latch", "Latch On/Off", &zpTypes::onOff, 0.0f, 2),
    SLICE_ROW(2, "Speed", "Speed", &sliceSeqSpeedType, 0.5f, 2),
    SLICE_ROW(3, "Sync", "Sync Mode", &sliceSeqSyncType, 0.0f, 2),
    SLICE_ROW(4, "Keytrack", "Keytracking", &zpTypes::percent, 1.0f, 0),
    SLICE_ROW(5, "GrooveDepth", "Groove", &zpTypes::percent, 1.0f, 0),
    SLICE_ROW(6, "GrooveMode", "Groove Mode", &sliceSeqGrooveType, 0.0f, 2),
    SLICE_ROW(7, "HQDepth", "Quantize Depth", &zpTypes::percent, 0.0f, 0),
    SLICE_ROW(8, "HQGrid", "Quantize Grid", &sliceSeqQuantizeType, 0.67f, 2),
    SLICE_DATA(9, "DUMMY1", ""),
    SLICE_DATA(10, "DUMMY2", ""),
    SLICE_ROW(11, "ViewVari", "Edit Variation", &sliceSeqVariationType, 0.0f, 3),
    SLICE_ROW(12, "ViewShift", "Display Shift", &zpTypes::percent, 0.0f, 3),
    SLICE_ROW(13, "ViewZoom", "Display Zoom", &zpTypes::percent, 0.01f, 3),
    SLICE_ROW(14, "ViewKey", "Keyboard Shift", &sliceSeqKeyType, 1.0f, 3),
    SLICE_ROW(15, "ViewParam", "Show Parameter", &sliceSeqShowType, 0.0f, 3),
    SLICE_ROW(16, "AutoGrid", "Edit Grid", &sliceSeqGridType, 0.5f, 3),
    SLICE_ROW(17, "KeyFollow", "KeyFollow", &zpTypes::onOff, 1.0f, 3),
    SLICE_ROW(18, "PosFollow", "Position Follow", &zpTypes::onOff, 1.0f, 3),
    SLICE_ROW(19, "EditTool", "Edit Tool", &sliceSeqToolType, 0.0f, 3),
    SLICE_ROW(20, "RandParamDepth", "T.E.L.U.K Depth", &zpTypes::percent, 0.3f, 3),
    SLICE_ROW(21, "RandParamReorder", "T.E.L.U.K Reorder", &zpTypes::onOff, 1.0f, 3),
    SLICE_ROW(22, "RandParamLev", "T.E.L.U.K Level", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(23, "RandParamPit", "T.E.L.U.K Pitch", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(24, "RandParamFil", "T.E.L.U.K Filter", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(25, "RandParamDec", "T.E.L.U.K Decay", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(26, "RandParamPan", "T.E.L.U.K Pan", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(27, "RandParamRev", "T.E.L.U.K Reverse", &zpTypes::onOff, 0.0f, 3),
    SLICE_ROW(28, "NoteRange", "Note Range", &sliceSeqRangeType, 0.0f, 2),
    SLICE_DATA(29, "VARIATION1", "Variation 1"),
    SLICE_DATA(30, "VARIATION2", "Variation 2"),
    SLICE_DATA(31, "VARIATION3", "Variation 3"),
    SLICE_DATA(32, "VARIATION4", "Variation 4"),
    SLICE_DATA(33, "VARIATION5", "Variation 5"),
    SLICE_DATA(34, "VARIATION6", "Variation 6"),
    SLICE_DATA(35, "VARIATION7", "Variation 7"),
    SLICE_DATA(36, "VARIATION8", "Variation 8"),
    SLICE_DATA(37, "VARIATION9", "Variation 9"),
    SLICE_DATA(38, "VARIATION10", "Variation 10"),
    SLICE_DATA(39, "VARIATION11", "Variation 11"),
    SLICE_DATA(40, "VARIATION12", "Variation 12"),
    SLICE_DATA(41, "SLICE_TAGS", "Slice Tags"),
    SLICE_TEXT(42, "VARIATIONNAME1", "Variation Name 1"),
    SLICE_TEXT(43, "VARIATIONNAME2", "Variation Name 2"),
    SLICE_TEXT(44, "VARIATIONNAME3", "Variation Name 3"),
    SLICE_TEXT(45, "VARIATIONNAME4", "Variation Name 4"),
    SLICE_TEXT(46, "VARIATIONNAME5", "Variation Name 5"),
    SLICE_TEXT(47, "VARIATIONNAME6", "Variation Name 6"),
    SLICE_TEXT(48, "VARIATIONNAME7", "Variation Name 7"),
    SLICE_TEXT(49, "VARIATIONNAME8", "Variation Name 8"),
    SLICE_TEXT(50, "VARIATIONNAME9", "Variation Name 9"),
    SLICE_TEXT(51, "VARIATIONNAME10", "Variation Name 10"),
    SLICE_TEXT(52, "VARIATIONNAME11", "Variation Name 11"),
    SLICE_TEXT(53, "VARIATIONNAME12", "Variation Name 12"),
    SLICE_TEXT(54, "IMPORT_REXFILE", "Import RexFile"),
    SLICE_DATA(55, "RESET_NONSAVEABLE_PARAMS", ""),
};

#undef SLICE_ROW
#undef SLICE_DATA
#undef SLICE_TEXT

// Edit grids in beats, in the order of sliceSeqGridType: a sixteenth is 0.25, a triplet sixteenth
// 0.1666667. Off maps to a near-zero grid rather than 0.
constexpr float kSliceEditGrids[7] = {0.00001f, 0.0625f, 0.125f, 0.25f, 0.0833333f, 0.1666667f, 0.3333333f};

// The visible span in beats of the editor at a zoom value (16 at zoom 0).
float sliceVisibleSpan(float zoom) { return 0.8066667f / (0.94958335f * zoom * zoom + 0.050416667f); }

} // namespace

// Returned unchanged, as 20 bytes, for 'CADi'.
const int32_t SliceSequencer::kCadInfo[5] = {5, 4, 1, 3, 1};
// The single byte getData returns for the reset row.
const uint8_t SliceSequencer::kResetByte = 1;

// ---------------------------------------------------------------------------
// Undo model

bool SliceSequencerPatternModel::canUndo() { return module_->canUndoEdit(); }
// The model keeps no history of its own: each call goes to the module's edit undo.
bool SliceSequencerPatternModel::canRedo() { return module_->canRedoEdit(); }
void SliceSequencerPatternModel::undo() { module_->undoEdit(); }
void SliceSequencerPatternModel::redo() { module_->redoEdit(); }

// ---------------------------------------------------------------------------
// Construction

SliceSequencer::SliceSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    guard_.window = 0.05f;
    // getData id 87 hands out this model.
    patternModel_ = std::make_unique<SliceSequencerPatternModel>(this);
    // Every variation starts empty, together with its backup, and is named Variation 1 to
    // Variation 12.
    for (int32_t v = 0; v < slices::kVariations; ++v) {
        slices::clear(live_[v]);
        slices::clear(backup_[v]);
        std::snprintf(names_[v], sizeof(names_[v]), "Variation %d", v + 1);
    }
    slices::clear(source_);
    slices::clear(clipboard_);
    slices::clear(scratch_);
    slices::clear(randomizeBase_);
    slices::clear(working_);
    // Room for one extras record per event, the most that getData 62 can push.
    eventList_.reserve(SlicePattern::kMaxEvents);
    setParameterTable(kSliceSequencerTable, kPublicParameters, kParameterCount);
    // Defaults go both to the stored value and directly to applyParameter. Rows without a type
    // hold data and get no default.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (kSliceSequencerTable[i].type == nullptr) continue;
        zpDSP::setParameter(i, kSliceSequencerTable[i].defaultValue);
        applyParameter(i, kSliceSequencerTable[i].defaultValue);
    }
    // The defaults are already applied, so leftover marks are dropped rather than applied again by
    // applyMarked.
    requests_.discard();
    speedChanged_ = false;
    // The first 'aush' then measures the zoom change from the default zoom.
    previousZoom_ = kSliceSequencerTable[RowViewZoom].defaultValue;
    // Ten randomize steps, each one a whole SlicePattern.
    randomizeHistory_ = std::make_unique<RandomizeHistory>(10, static_cast<int32_t>(sizeof(SlicePattern)));
    // Creates the per-variation undo histories.
    setWallClock(systemWallClockSeconds);
    // Playback receives the cleared patterns before any data arrives, and the display starts from
    // them.
    commitAll();
    buildDisplayData();
    zoomGuard_ = false;
}

SliceSequencer::~SliceSequencer() = default;

zpDSP* createSliceSequencer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SliceSequencer>(parent, streamInfo);
}

// Replaces every variation's undo history with an empty one that uses clock, so all earlier undo
// steps are lost; the firstSnapshot_ flags are cleared with them.
void SliceSequencer::setWallClock(WallClock clock) {
    for (auto& h : histories_) h = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(SlicePattern)), clock);
    std::fill(std::begin(firstSnapshot_), std::end(firstSnapshot_), false);
}

// ---------------------------------------------------------------------------
// Parameters (any thread: stored here, decoded on the audio thread)

void SliceSequencer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    // Keeps the zoom from before this change so adjustShiftAfterZoom can rescale the shift from
    // the old zoom to the new one.
    if (index == RowViewZoom) previousZoom_ = getParameter(RowViewZoom);
    // Read before the store, so a real change of variation can be told from a repeat.
    const int32_t previousVariation = editVariation();
    zpDSP::setParameter(index, normalised);
    switch (index) {
    case RowViewVari:
        // Only a new variation invalidates the randomize base. The flag is consumed on the control
        // side by setData and idle, which own randomizeBaseValid_.
        if (editVariation() != previousVariation) randomizeBaseReset_.store(true, std::memory_order_release);
        // The request carries the variation just selected.
        exchange_.request(ReqCurrentIfStopped, editVariation());
        viewChanged_.store(true, std::memory_order_release);
        break;
    case RowQuantizeDepth:
    case RowQuantizeGrid:
    case RowViewParam: viewChanged_.store(true, std::memory_order_release); break;
    case RowGrooveDepth:
    // Groove changes only mark the groove reply stale; 'grve' recomputes it on its next read.
    case RowGrooveMode: grooveDirty_.store(true, std::memory_order_release); break;
    default: break;
    }
    // Every accepted row is marked for applyMarked, which decodes it later with the value stored
    // at that time.
    requests_.mark(index);
}

void SliceSequencer::applyMarked() {
    // Each marked row is applied once with its current value, so several sets between drains cost
    // a single applyParameter.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

int32_t SliceSequencer::editVariation() const {
    // Maps the normalised row onto 0..11; with no stored values yet, variation 0. Callers write
    // step v as v x 0.09090909, so variation 3 is written as 0.2727.
    return values_ ? midi::stepOf(values_[RowViewVari].load(std::memory_order_relaxed), 11) : 0;
}

float SliceSequencer::editGrid() const {
    const float v = values_ ? values_[RowAutoGrid].load(std::memory_order_relaxed) : 0.5f;
    return kSliceEditGrids[midi::stepOf(v, 6)];
}

bool SliceSequencer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    requests_.discard();
    // Re-applies every typed row except the two dummies. Marks are discarded before and after, so
    // nothing is applied twice.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i == RowDummy1 || i == RowDummy2 || kSliceSequencerTable[i].type == nullptr) continue;
        applyParameter(i, getParameter(i));
    }
    requests_.discard();
    speedChanged_ = false;
    // Curves are fetched and published before acquire, so playback starts with the owner's current
    // groove and accent.
    fetchCurves();
    curvesNow_ = &curves_.acquire();
    defaultLevelMirror_.store(defaultLevel(), std::memory_order_relaxed);
    updateRates();
    syncPlayingPattern(true);
    stopPlayback();
    publishMirrors();
    return true;
}

// Asks the owning patch for the groove ('mgrv') and accent ('acnt') curves, each taken only when
// exactly 64 bytes (16 floats) arrive; a missing curve keeps its valid flag false. Before
// publishing, non-finite groove values become 0, and accents become 1 when non-finite and are then
// forced into 0..1.
void SliceSequencer::fetchCurves() {
    Curves c;
    int32_t n = 0;
    if (const void* g = ownerAnswer(rux::fourCC("mgrv"), &n); g && n == 64) {
        std::memcpy(c.groove, g, 64);
        c.grooveValid = true;
    }
    if (const void* a = ownerAnswer(rux::fourCC("acnt"), &n); a && n == 64) {
        std::memcpy(c.accent, a, 64);
        c.accentValid = true;
    }
    for (float& v : c.groove) v = slices::finiteOr(v, 0.0f);
    for (float& v : c.accent) v = std::clamp(slices::finiteOr(v, 1.0f), 0.0f, 1.0f);
    curves_.publish(c);
}

// ---------------------------------------------------------------------------
// Control side: the store

void SliceSequencer::commit(int32_t v, bool structural) {
    // Ignores variations outside 0..11. The live pattern is sanitized in place before publishing,
    // so the control side and playback hold the same values.
    if (v < 0 || v >= slices::kVariations) return;
    slices::sanitize(live_[v]);
    exchange_.publish(v, live_[v], structural);
    viewChanged_.store(true, std::memory_order_release);
}

// Publishes all twelve variations, each with commit's default structural flag.
void SliceSequencer::commitAll() {
    for (int32_t v = 0; v < slices::kVariations; ++v) commit(v);
}

void SliceSequencer::applyRecorderOp(const RecorderOp& op, SlicePattern& p) const {
    switch (op.kind) {
    case RecorderOp::Insert: {
        // A full pattern drops the recorded note without notice.
        if (p.count >= SlicePattern::kMaxEvents) return;
        SliceEvent e;
        e.position = op.time;
        e.slice = op.note;
        // The op's flags become the event's tag.
        e.tag = static_cast<int32_t>(op.flags);
        e.level = op.level;
        p.events[p.count++] = e;
        // The new event is appended and the whole pattern is re-sorted by position.
        slices::sortEvents(p, -1);
        break;
    }
    case RecorderOp::Delete:
        // Removes only the first event with the op's slice within half a thousandth of a beat of
        // its time.
        for (int32_t i = 0; i < p.count; ++i)
            if (p.events[i].slice == op.note && std::fabs(p.events[i].position - op.time) < 0.0005f) {
                deleteEvent(p, i);
                break;
            }
        break;
    default: break;
    }
}

void SliceSequencer::drainRecorder() {
    // Ops for variations outside 0..11 are dropped. Each touched variation is committed once after
    // all queued ops, not once per op.
    bool changed[slices::kVariations] = {};
    exchange_.drainRecorderOps([&](const RecorderOp& op) {
        if (op.phrase < 0 || op.phrase >= slices::kVariations) return;
        applyRecorderOp(op, live_[op.phrase]);
        changed[op.phrase] = true;
    });
    for (int32_t v = 0; v < slices::kVariations; ++v)
        if (changed[v]) commit(v);
}

const void* SliceSequencer::ownerAnswer(int32_t id, int32_t* size) {
    int32_t n = 0;
    // No owning patch, or no answer, gives nullptr with size 0.
    const void* answer = owningPatch ? owningPatch->getData(id, &n) : nullptr;
    if (size) *size = answer ? n : 0;
    return answer;
}

float SliceSequencer::defaultLevel() {
    int32_t size = 0;
    const void* answer = ownerAnswer(rux::fourCC("dfvl"), &size);
    // The owner answers a velocity as a 4-byte int, clamped to 0..127 and divided by 127, so 100
    // gives 0.787. Any other answer means full level.
    if (!answer || size != 4) return 1.0f;
    int32_t v = 127;
    std::memcpy(&v, answer, 4);
    return static_cast<float>(std::clamp(v, 0, 127)) * 0.007874016f;
}

void SliceSequencer::notifyObserver(int32_t id) {
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, id, 0.0f, nullptr, 0);
}

void SliceSequencer::buildDisplayData() {
    // Shows the edit variation; the Show Parameter step 0..5 picks which value column is filled.
    const SlicePattern& p = live_[editVariation()];
    const int32_t show = midi::stepOf(getParameter(RowViewParam), 5);
    display_.count = p.count;
    display_.loopEnd = p.loopEnd;
    display_.loopStart = p.loopStart;
    int32_t highest = -1;
    // All 208 slots are written and those past count are zeroed, so stale events never reach the
    // editor.
    for (int32_t i = 0; i < SlicePattern::kMaxEvents; ++i) {
        const bool used = i < p.count;
        const SliceEvent& e = p.events[i];
        display_.position[i] = used ? e.position : 0.0f;
        // Every event is drawn a sixteenth (0.25 beats) long, and only the muted bit is passed in
        // flags.
        display_.length[i] = used ? 0.25f : 0.0f;
        display_.slice[i] = used ? e.slice : 0;
        display_.flags[i] = used ? static_cast<int32_t>(e.flags & SliceEvent::kMuted) : 0;
        int32_t value = 0;
        if (used) {
            switch (show) {
            case 0: value = static_cast<int32_t>(e.level * 100.0f); break;
            // Bipolar values map onto 0..100: pitch -0.5 gives 25, and pan 0 gives 50.
            case 1: value = static_cast<int32_t>((e.pitch + 1.0f) * 50.0f); break;
            case 2: value = static_cast<int32_t>(e.filter * 100.0f); break;
            case 3: value = static_cast<int32_t>(e.decay * 100.0f); break;
            case 4: value = static_cast<int32_t>((e.pan + 1.0f) * 50.0f); break;
            // Step 5, Reverse, shows 100 for reversed events and 0 otherwise.
            default: value = (e.flags & SliceEvent::kReverse) ? 100 : 0; break;
            }
            highest = std::max(highest, e.slice);
        }
        display_.value[i] = std::clamp(value, 0, 100);
    }
    // One more than the highest slice used: slices 0..11 give 12, and no events give 0.
    display_.sliceRange = highest + 1;
    notifyObserver(rux::fourCC("vwpt"));
    notifyObserver(rux::fourCC("rand"));
}

void SliceSequencer::zoomToLoop() {
    const float end = live_[editVariation()].loopEnd;
    // Solves sliceVisibleSpan for the loop end: zoom = sqrt((0.8066667 / end - 0.050416667) /
    // 0.94958335). A 4-beat loop gives about 0.399. A 16-beat loop gives 0, raised to the 0.01
    // floor, as is a zero or negative end.
    const float a = end > 0.0f ? 0.8066667f / end : 0.0f;
    const float zoom = a >= 0.050416667f ? std::sqrt((a - 0.050416667f) * 1.0530934f) : 0.0f;
    // zoomGuard_ makes adjustShiftAfterZoom do nothing while this zoom is being set.
    zoomGuard_ = true;
    setParameter(RowViewZoom, std::max(zoom, 0.01f));
    zoomGuard_ = false;
}

void SliceSequencer::adjustShiftAfterZoom() {
    if (zoomGuard_) return;
    const float z0 = previousZoom_;
    float z1 = getParameter(RowViewZoom);
    if (z1 == 0.0f) z1 = 0.00001f;
    const float w0 = sliceVisibleSpan(z0), w1 = sliceVisibleSpan(z1);
    // When the new width covers all 16 beats there is nothing to scroll, and the shift stays as it
    // is.
    if (!(16.0f - w1 > 0.0f)) return;
    // Keeps the view's centre in place. The shift is a fraction of the scrollable 16 - width
    // beats, so the centre is (16 - w0) x shift + w0 / 2, and the new shift puts that centre in
    // the middle of w1. Example: w0 = 8 at shift 0.5 centres on beat 8, and w1 = 4 then gives (4 +
    // 4 - 2) / 12 = 0.5.
    const float shift = ((16.0f - w0) * getParameter(RowViewShift) + w0 * 0.5f - w1 * 0.5f) / (16.0f - w1);
    setParameter(RowViewShift, std::clamp(slices::finiteOr(shift, 0.0f), 0.0f, 1.0f));
}

void SliceSequencer::copyVariationToAll() {
    // Variation 0 becomes every variation, every backup and the source pattern, and all twelve are
    // published.
    for (int32_t v = 1; v < slices::kVariations; ++v) live_[v] = live_[0];
    for (int32_t v = 0; v < slices::kVariations; ++v) backup_[v] = live_[v];
    source_ = live_[0];
    commitAll();
}

// ---------------------------------------------------------------------------
// Slicing a loop (data 54)

bool SliceSequencer::importLoop(const uint8_t* bytes, int32_t size) {
    // The row is text in the patch state: a path, never read past the bytes given.
    bool loaded = false;
    // strnlen stops at size, so a path without a terminator ends at the last byte given.
    const size_t length = bytes && size > 0 ? strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : 0;
    content* store = owningPatch ? owningPatch->contentStore : nullptr;
    // The path must be non-empty and shorter than kMaxPathBytes, and a content store must exist.
    if (length > 0 && length < static_cast<size_t>(kMaxPathBytes) && store) {
        const std::string path(reinterpret_cast<const char*>(bytes), length);
        // The store's rexBackToBack option is cleared for this one load and restored after it.
        const uint8_t option = store->rexBackToBack;
        store->rexBackToBack = 0;
        VyContentItem* item = store->load(path.c_str(), true, false);
        store->rexBackToBack = option;
        if (item) {
            // Queued recorder ops are folded in before the edit variation is replaced.
            drainRecorder();
            const int32_t e = editVariation();
            loaded = importLoopAnalysis(item, e);
            if (loaded) {
                // The pattern was replaced, so the randomize base no longer describes it.
                randomizeBaseValid_ = false;
                commit(e);
                buildDisplayData();
            }
            // The item is released whether or not the import succeeded.
            item->release();
        }
    }
    // The view is fitted to the loop even when nothing was loaded.
    zoomToLoop();
    return loaded;
}

bool SliceSequencer::importLoopAnalysis(VyContentItem* item, int32_t v) {
    // Only content of kind 1, a sample with at least one transient, can be sliced. More than 208
    // transients return false and change nothing.
    auto* sample = item && item->kind == 1 ? static_cast<Sample*>(item) : nullptr;
    if (!sample || !sample->transients || sample->transientCount <= 0) return false;
    const int32_t n = sample->transientCount;
    if (n > SlicePattern::kMaxEvents) return false;
    // A stored beat analysis is used when present; otherwise one is built from a mono copy and
    // placed in front of the sample's metadata. Without either, every slice gets tag 0.
    BeatAnalysis* analysis = dynamic_cast<BeatAnalysis*>(sample->findMetadata(rux::fourCC("B3ta")));
    if (!analysis && sample->data && sample->frames > 0) {
        std::vector<float> buffer;
        const float* mono = BeatAnalysis::monoInput(*sample, buffer);
        if (mono) {
            analysis = new BeatAnalysis(mono, *sample, sample->metadata);
            sample->metadata = analysis;
        }
    }
    // The loop end comes from the last transient at or below 16 beats, rounded to whole 4-beat
    // bars, with more than half a beat left over rounding up: 7.75 gives 8, 8.25 gives 8, and 8.75
    // gives 12.
    float c = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float t = slices::finiteOr(sample->transients[i].beat, 0.0f);
        if (t <= 16.0f) c = std::max(c, t);
    }
    const float bars = std::trunc(c / 4.0f);
    const float loopEnd = std::fmod(c, 4.0f) > 0.5f ? 4.0f * (bars + 1.0f) : 4.0f * bars;
    SlicePattern p;
    slices::clear(p);
    p.loopEnd = loopEnd;
    p.loopStart = 0.0f;
    int32_t searchFrom = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float t = slices::finiteOr(sample->transients[i].beat, 0.0f);
        // Transients past 16 beats, or within a tenth of a beat of the loop end, get no event.
        if (!(t <= 16.0f && t + 0.1f < loopEnd)) continue;
        int32_t klass = 0;
        if (analysis) {
            const int32_t frame = sample->transients[i].frame;
            // The matching analysis slice is the one whose position or start equals the
            // transient's frame. The search resumes after the last match and ends at the first
            // slice starting after the frame, so it relies on both lists ascending by frame.
            for (int32_t k = searchFrom; k < analysis->sliceCount; ++k) {
                const auto& s = analysis->slices[static_cast<size_t>(k)];
                if (s.position == frame || s.start == frame) {
                    klass = s.flags;
                    searchFrom = k + 1;
                    break;
                }
                if (s.start > frame) break;
            }
        }
        SliceEvent e;
        e.position = t;
        // Slices are numbered in the order of the kept transients, and tags_ is filled at the same
        // index.
        e.slice = p.count;
        e.tag = klass;
        tags_[p.count] = static_cast<uint8_t>(klass & 0xFF);
        p.events[p.count++] = e;
    }
    // A last transient within the first half beat gives a loop end of 0, which is replaced here by
    // 4.
    if (p.loopEnd <= 0.0f) p.loopEnd = 4.0f;
    // Stored but not committed; importLoop commits and redraws.
    live_[v] = p;
    publishTags();
    return true;
}

// ---------------------------------------------------------------------------
// MIDI import (data 57-61, 'imai')

void SliceSequencer::importMidi(MidiFileReader& reader, int32_t target, bool slicePlayer, bool storeTags) {
    // The import takes the bar length from the mirror and writes straight into the target
    // variation; finishMidiImport commits.
    SliceImportOptions options;
    options.slicePlayerMode = slicePlayer;
    options.storeTags = storeTags;
    options.barLength = barLengthMirror_.load(std::memory_order_relaxed);
    // importTag_ keeps the last controller-119 tag across imports, so a file without one takes the
    // tag the previous import ended with.
    importSliceMidi(live_[target], reader, eventList_, options, importTag_, tags_);
    // The extras set by data 62 serve one import only.
    eventList_.clear();
    if (storeTags) publishTags();
}

void SliceSequencer::finishMidiImport(int32_t id) {
    const int32_t e = editVariation();
    // Slice-player imports (59, 'imai') went into variation 0, which is then copied to every
    // variation and backup. Other imports back up the edit variation first. Ids 58 and 61 then run
    // copyVariationToAll, which spreads variation 0, while 57 and 60 commit the edit variation
    // alone.
    if (id == 59 || id == rux::fourCC("imai")) {
        copyVariationToAll();
    } else {
        backup_[e] = live_[e];
        if (id == 58 || id == 61) copyVariationToAll();
        else commit(e);
    }
    // Every import invalidates the randomize base, redraws the editor and fits the view to the new
    // loop.
    randomizeBaseValid_ = false;
    buildDisplayData();
    zoomToLoop();
}

// ---------------------------------------------------------------------------
// Data ids

bool SliceSequencer::setData(int32_t id, const void* data, int32_t size) {
    // Ids claimed by storeChainEntry go no further.
    if (storeChainEntry(id, data, size)) return true;
    // A negative size, or a null pointer with a positive size, counts as no bytes, so every later
    // length check fails on it.
    if (size < 0 || (!data && size > 0)) size = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Consumes the reset that setParameter sets when the edit variation changes.
    if (randomizeBaseReset_.exchange(false, std::memory_order_acq_rel)) randomizeBaseValid_ = false;
    if (id >= RowVariation1 && id < RowVariation1 + slices::kVariations) {
        const int32_t v = id - RowVariation1;
        SlicePattern p;
        // Bytes that cannot hold a pattern return false and leave the variation untouched.
        // Accepted bytes replace both the live and the backup copy.
        if (!slices::readPattern(p, bytes, size)) return false;
        drainRecorder();
        live_[v] = p;
        backup_[v] = p;
        commit(v);
        buildDisplayData();
        return true;
    }
    if (id >= RowVariationName1 && id < RowVariationName1 + slices::kVariations) {
        const size_t length = bytes ? strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : 0;
        // A name must fit in 127 bytes. The 128-byte buffer is zeroed first so the copy stays
        // terminated, and no bytes give an empty name.
        if (length > 127) return false;
        char* name = names_[id - RowVariationName1];
        std::memset(name, 0, 128);
        if (length) std::memcpy(name, bytes, length);
        return true;
    }
    // Returns false when the four bytes at offset at lie past size, or when the float read there
    // is not finite.
    auto readFloat = [&](int32_t at, float* out) {
        if (!bytes || size < at + 4) return false;
        std::memcpy(out, bytes + at, 4);
        return std::isfinite(*out);
    };
    switch (id) {
    case 0:
        drainRecorder();
        // Id 0 reverts, after folding in the queued recorder ops.
        revert();
        return true;
    case RowSliceTags:
        // Tags are accepted only as exactly one byte per slice, 208 bytes in all.
        if (!bytes || size != 208) return false;
        std::memcpy(tags_, bytes, 208);
        publishTags();
        return true;
    case RowImportRex: return importLoop(bytes, size);
    // The reset itself is carried out in idle.
    case RowReset: viewReset_.store(true, std::memory_order_release); return true;
    case 57:
    case 58:
    case 59:
    case rux::fourCC("imai"):
    case 60:
    case 61: {
        if (!bytes || size <= 0) return false;
        drainRecorder();
        // Ids 60 and 61 carry a file path, bounded like the loop path; the other ids carry the
        // file's bytes.
        const bool fromPath = id == 60 || id == 61;
        std::string path;
        if (fromPath) {
            const size_t length = strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
            if (length == 0 || length >= static_cast<size_t>(kMaxPathBytes)) return false;
            path.assign(reinterpret_cast<const char*>(bytes), length);
        }
        MidiFileReader reader = fromPath ? MidiFileReader(path.c_str()) : MidiFileReader(bytes, size);
        if (!reader.valid()) {
            // A file that cannot be read leaves every variation as it was.
            eventList_.clear();
            return false;
        }
        // Slice-player imports always fill variation 0 and store tags; the others fill the edit
        // variation.
        const bool slicePlayer = id == 59 || id == rux::fourCC("imai");
        importMidi(reader, slicePlayer ? 0 : editVariation(), slicePlayer, slicePlayer);
        finishMidiImport(id);
        return true;
    }
    case 62:
        eventList_.clear();
        // Takes whole records only, at most 208: 100 bytes give two 44-byte records and the last
        // 12 bytes are ignored. Fewer than 44 bytes leave the list empty.
        if (bytes && size >= static_cast<int32_t>(sizeof(SliceEventExtras))) {
            const size_t n = std::min<size_t>(static_cast<size_t>(size) / sizeof(SliceEventExtras), SlicePattern::kMaxEvents);
            eventList_.resize(n);
            std::memcpy(static_cast<void*>(eventList_.data()), bytes, n * sizeof(SliceEventExtras));
        }
        return true;
    case 63:
    case rux::fourCC("reco"): {
        if (!bytes || size < 1) return false;
        drainRecorder();
        // editCounter_ advances on every record toggle and labels the undo snapshot.
        ++editCounter_;
        const bool on = bytes[0] != 0;
        const int32_t current = currentVariation();
        // Turning recording on marks where undo starts. Turning it off after a recording stores
        // the playing variation's pattern as one undo step.
        if (on) markUndoStart(current);
        else if (recordingControl_) histories_[current]->push(&live_[current], editCounter_, current, false);
        recordingControl_ = on;
        recordingMirror_.store(on ? 1 : 0, std::memory_order_relaxed);
        exchange_.request(ReqRecord, on ? 1 : 0);
        notifyObserver(rux::fourCC("tran"));
        // The editor follows the playing variation, written as step v x 0.09090909.
        if (current != editVariation()) setParameter(RowViewVari, static_cast<float>(current) * 0.09090909f);
        return true;
    }
    case 64:
    case rux::fourCC("play"): exchange_.request(ReqPlayCommand, editVariation()); return true;
    case 65:
    case rux::fourCC("stop"):
        // Stopping during a recording stores the same undo step as switching recording off.
        if (recordingControl_) {
            drainRecorder();
            const int32_t current = currentVariation();
            histories_[current]->push(&live_[current], editCounter_, current, false);
            recordingControl_ = false;
            recordingMirror_.store(0, std::memory_order_relaxed);
        }
        exchange_.request(ReqStop);
        return true;
    case 67:
    case rux::fourCC("patt"): {
        int32_t v = -1;
        // Id 67 takes a normalised float mapped onto 0..11; 'patt' takes an int that must already
        // lie in 0..11. The last request field tells the two forms apart.
        if (id == 67) {
            float f = 0.0f;
            if (!readFloat(0, &f)) return false;
            v = midi::stepOf(f, 11);
        } else {
            if (!bytes || size != 4) return false;
            std::memcpy(&v, bytes, 4);
            if (v < 0 || v >= slices::kVariations) return false;
        }
        exchange_.request(ReqPress, v, id == 67 ? 0 : 1);
        // Remembered so that a later release ('untr', 68) names the same variation.
        lastPressed_ = v;
        // Pressing a pattern ends recording on the control side and notifies 'tran'.
        if (recordingControl_) {
            recordingControl_ = false;
            recordingMirror_.store(0, std::memory_order_relaxed);
            exchange_.request(ReqStopRecordingIfLatchOff);
            notifyObserver(rux::fourCC("tran"));
        }
        return true;
    }
    case 68:
    case rux::fourCC("untr"): exchange_.request(ReqRelease, lastPressed_); return true;
    case 69: drainRecorder(); randomizeEdit(); return true;
    case 70:
    case 71: {
        drainRecorder();
        const int32_t e = editVariation();
        // Id 70 steps back and 71 steps forward through the randomize history into the edit
        // variation. Only a successful step commits and redraws.
        const bool ok = id == 70 ? randomizeHistory_->backSteps() > 0 && randomizeHistory_->back(&live_[e])
                                 : randomizeHistory_->forwardSteps() > 0 && randomizeHistory_->forward(&live_[e]);
        if (ok) {
            commit(e);
            buildDisplayData();
        }
        return true;
    }
    // Id 73 copies the edit variation by value, so later edits do not reach the clipboard.
    case 73: drainRecorder(); clipboard_ = live_[editVariation()]; return true;
    case 74:
    case 75: {
        drainRecorder();
        const int32_t e = editVariation();
        randomizeBaseValid_ = false;
        if (id == 74) {
            // Pasting an empty clipboard changes nothing, but still returns true.
            if (clipboard_.count <= 0) return true;
            live_[e] = clipboard_;
        } else {
            slices::clear(live_[e]);
            // Clearing the variation that is playing also asks playback to stop.
            if (e == currentVariation()) exchange_.request(ReqStopIfPlaying);
        }
        commit(e);
        buildDisplayData();
        return true;
    }
    case 79: {
        if (!bytes || size < 20) return false;
        // Five int32 words. Words 2 and 3 are reinterpreted as float coordinates, and a non-finite
        // one rejects the command.
        int32_t c[5];
        std::memcpy(c, bytes, 20);
        float x = 0.0f, y = 0.0f;
        std::memcpy(&x, &c[2], 4);
        std::memcpy(&y, &c[3], 4);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        drainRecorder();
        editCommand(c[0], c[1], x, y, c[4]);
        return true;
    }
    case 86: zoomToLoop(); return true;
    // The request value is 1 when the first byte is nonzero, and 0 when it is zero or absent.
    case rux::fourCC("prer"): exchange_.request(ReqReset, bytes && size >= 1 && bytes[0] != 0 ? 1 : 0); return true;
    case rux::fourCC("Vyzz"): exchange_.request(ReqVyzz); return true;
    case rux::fourCC("adds"):
    case rux::fourCC("movs"): {
        float n = 0.0f, position = 0.0f;
        // Exactly 8 bytes: a slice number and a position, both floats.
        if (size != 8 || !readFloat(0, &n) || !readFloat(4, &position)) return false;
        drainRecorder();
        if (id == rux::fourCC("adds")) sliceAdded(n, position);
        else sliceMoved(n, position);
        return true;
    }
    case rux::fourCC("dels"): {
        // Exactly 4 bytes: the slice number as an int.
        if (!bytes || size != 4) return false;
        int32_t n = 0;
        std::memcpy(&n, bytes, 4);
        drainRecorder();
        sliceDeleted(n);
        return true;
    }
    case rux::fourCC("aush"): adjustShiftAfterZoom(); return true;
    case rux::fourCC("nwgr"):
        // The groove reply is marked stale and the curves are refetched at once.
        grooveDirty_.store(true, std::memory_order_release);
        fetchCurves();
        return true;
    default: return false;
    }
}

const void* SliceSequencer::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // n aliases *size, or a local when size is null, and starts at 0, so every failing path
    // reports no bytes.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= RowVariation1 && id < RowVariation1 + slices::kVariations) {
        drainRecorder();
        const SlicePattern& p = live_[id - RowVariation1];
        const int32_t count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
        // Variation bytes use the stored layout that readPattern accepts: count and loop end, the
        // used events, then the loop start. They are built in scratch_ and overwritten by the next
        // variation read. Example: 2 events give 8 + 96 bytes, the loop start at offset 104, and
        // 108 bytes in all.
        auto* out = reinterpret_cast<uint8_t*>(&scratch_);
        std::memcpy(out, &p, static_cast<size_t>(8 + count * 48));
        std::memcpy(out + 8 + count * 48, &p.loopStart, 4);
        n = count * 48 + 12;
        return out;
    }
    if (id >= RowVariationName1 && id < RowVariationName1 + slices::kVariations) {
        const char* name = names_[id - RowVariationName1];
        // The name's length, at most 127, plus its terminator.
        n = static_cast<int32_t>(strnlen(name, 127)) + 1;
        return name;
    }
    const bool playing = isPlaying();
    const float loopStart = loopStartMirror_.load(std::memory_order_relaxed);
    const float loopEnd = loopEndMirror_.load(std::memory_order_relaxed);
    const float span = loopEnd - loopStart;
    // Moves a position before the loop start up by one loop span: with a loop of 2..6, position 1
    // gives 5.
    auto wrapped = [&] {
        float p = positionMirror_.load(std::memory_order_relaxed);
        if (p < loopStart) p += span;
        return p;
    };
    switch (id) {
    case RowSliceTags: n = 208; return tags_;
    case RowReset: n = 1; return &kResetByte;
    case 62: {
        drainRecorder();
        const SlicePattern& p = live_[editVariation()];
        eventList_.clear();
        // One extras record per unmuted event inside the loop, using the same muted and loop tests
        // as exportSliceMidi. For slices 0..79 the records therefore line up with the exported
        // note-ons, and importSliceMidi applies them only when the counts agree.
        for (int32_t i = 0; i < p.count; ++i) {
            const SliceEvent& e = p.events[i];
            if ((e.flags & SliceEvent::kMuted) || e.position < p.loopStart || e.position >= p.loopEnd) continue;
            SliceEventExtras x;
            x.pitch = e.pitch;
            x.decay = e.decay;
            x.filter = e.filter;
            x.pan = e.pan;
            x.reverse = (e.flags & SliceEvent::kReverse) ? 1.0f : 0.0f;
            x.grid = editGrid();
            eventList_.push_back(x);
        }
        n = static_cast<int32_t>(eventList_.size() * sizeof(SliceEventExtras));
        // When no event qualifies, the reply is nullptr with size 0.
        return eventList_.empty() ? nullptr : eventList_.data();
    }
    case 66:
    case rux::fourCC("tran"):
        // Seven int32 fields, 28 bytes; the fields without a value are -1.
        transportReply_[0] = -1;
        transportReply_[1] = runningMirror_.load(std::memory_order_relaxed);
        transportReply_[2] = recordingMirror_.load(std::memory_order_relaxed);
        transportReply_[3] = runModeMirror_.load(std::memory_order_relaxed);
        transportReply_[4] = transportReply_[5] = transportReply_[6] = -1;
        n = 28;
        return transportReply_;
    case 72:
        // Bit 1 is set when a randomize step back exists, bit 2 when a step forward exists.
        intReply_[0] = (randomizeHistory_->backSteps() > 0 ? 1 : 0) | (randomizeHistory_->forwardSteps() > 0 ? 2 : 0);
        n = 4;
        return intReply_;
    case 80: drainRecorder(); n = static_cast<int32_t>(sizeof(SliceDisplayData)); return &display_;
    case 81:
        // -1 when stopped.
        floatReply_[0] = playing ? positionMirror_.load(std::memory_order_relaxed) + 8.0f : -1.0f;
        n = 4;
        return floatReply_;
    case 82:
        // Loop progress in 0..1: a loop of 0..4 at position 3 gives 0.75. Gives -1 when stopped or
        // when the span is empty.
        floatReply_[0] = playing && span > 0.0f ? (wrapped() - loopStart) / span : -1.0f;
        n = 4;
        return floatReply_;
    case 83:
        // -1 unless the playing variation is the one shown in the editor.
        intReply_[0] = playing && currentVariation() == editVariation() ? displayedMirror_.load(std::memory_order_relaxed) : -1;
        n = 4;
        return intReply_;
    case 85: {
        const SlicePattern& p = live_[editVariation()];
        // Loop bounds as fractions of the 16-beat editor range: a loop end of 8 gives 0.5.
        floatReply_[0] = p.loopStart / 16.0f;
        floatReply_[1] = p.loopEnd / 16.0f;
        n = 8;
        return floatReply_;
    }
    case 87: n = 16; return patternModel_.get();
    case 88: {
        drainRecorder();
        int32_t answerSize = 0;
        // Tags are first refreshed from the owner's 'dmf2' file: its controller-119 values fill
        // tags_ in order, up to 208. The playing variation is then exported at the stream tempo,
        // or 120 without a stream, and the bytes belong to writer_.
        const void* answer = ownerAnswer(rux::fourCC("dmf2"), &answerSize);
        if (answer && answerSize > 0) {
            MidiFileReader reader(answer, answerSize);
            reader.mergeTracks();
            const int32_t total = reader.trackCount() > 0 ? reader.eventCount(0) : 0;
            const MidiFileEvent* events = total > 0 ? reader.events(0) : nullptr;
            int32_t next = 0;
            for (int32_t i = 0; i < total && next < 208; ++i)
                if (events[i].status >= 0xB0 && events[i].status <= 0xBF && events[i].data1 == 119)
                    tags_[next++] = events[i].data2;
            publishTags();
        }
        const double tempo = streamInfo_ ? streamInfo_->getTempo() : 120.0;
        return exportSliceMidi(live_[clampVariation(currentVariation())], tags_, writer_, tempo, &n);
    }
    case rux::fourCC("CADi"): n = 20; return kCadInfo;
    case rux::fourCC("CADs"): {
        if (!playing || !(loopEnd > 0.0f)) {
            intReply_[0] = intReply_[1] = intReply_[2] = 0;
        } else {
            const float p = positionMirror_.load(std::memory_order_relaxed);
            // The position wrapped into the loop, in sixteenths modulo 64, becomes a 1-based bar,
            // beat and sixteenth. Example: 5.75 beats in an 8-beat loop is sixteenth 23, giving
            // bar 2, beat 2, sixteenth 4.
            const int32_t c = static_cast<int32_t>(slices::wrapInto(loopEnd + p, loopEnd) * 4.0) % 64;
            intReply_[0] = c / 16 + 1;
            intReply_[1] = (c / 4) % 4 + 1;
            intReply_[2] = c % 4 + 1;
        }
        n = 12;
        return intReply_;
    }
    case rux::fourCC("beat"):
        // The whole beat 0..3 within a four-beat bar, or -1 when stopped.
        intReply_[0] = playing ? static_cast<int32_t>(slices::wrapInto(positionMirror_.load() + 4.0f, 4.0)) : -1;
        n = 4;
        return intReply_;
    case rux::fourCC("curp"):
        if (!playing) return nullptr;
        // Beats since the loop start; nullptr when stopped.
        floatReply_[0] = wrapped() - loopStart;
        n = 4;
        return floatReply_;
    case rux::fourCC("lpfr"):
        if (!playing) return nullptr;
        // Samples left until the loop end, truncated: 0.5 beats at 22050 samples per beat gives
        // 11025.
        floatReply_[0] = std::trunc((loopEnd - wrapped()) * samplesPerBeatMirror_.load(std::memory_order_relaxed));
        n = 4;
        return floatReply_;
    case rux::fourCC("grve"): {
        // Recomputed only after a groove change: 16 offsets at sixteenth steps from 0 to 3.75
        // beats, scaled by depth. Otherwise the last values are returned.
        if (grooveDirty_.exchange(false, std::memory_order_acq_rel)) {
            fetchCurves();
            const Curves c = curves_.copyLatest();
            const int32_t mode = midi::stepOf(getParameter(RowGrooveMode), 7);
            const float depth = std::clamp(getParameter(RowGrooveDepth), 0.0f, 1.0f);
            for (int32_t i = 0; i < 16; ++i)
                grooveReply_[i] = depth * sliceGrooveOffset(mode, 0.25f * static_cast<float>(i),
                                                            barLengthMirror_.load(std::memory_order_relaxed),
                                                            c.grooveValid ? c.groove : nullptr, editRandom_.nextUnit());
        }
        n = 64;
        return grooveReply_;
    }
    case rux::fourCC("keyr"): {
        int32_t answerSize = 0;
        const void* answer = ownerAnswer(rux::fourCC("keyr"), &answerSize);
        // 127 unless the owner answers exactly 4 bytes.
        keyReply_ = 127;
        if (answer && answerSize == 4) std::memcpy(&keyReply_, answer, 4);
        n = 4;
        return &keyReply_;
    }
    case rux::fourCC("patt"):
        intReply_[0] = currentVariation();
        n = 4;
        return intReply_;
    case rux::fourCC("seve"):
        intReply_[0] = selectedEvent_;
        n = 4;
        return intReply_;
    case rux::fourCC("trig"):
        intReply_[0] = kLowestKey;
        n = 4;
        return intReply_;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Idle

void SliceSequencer::idle() {
    // Recorded ops are folded in before anything else here reads live_.
    drainRecorder();
    exchange_.collect();
    curves_.collect();
    // The randomize reset from setParameter is consumed here too, in case no setData came in
    // between.
    if (randomizeBaseReset_.exchange(false, std::memory_order_acq_rel)) randomizeBaseValid_ = false;
    defaultLevelMirror_.store(defaultLevel(), std::memory_order_relaxed);
    // -1 means no request; a variation chosen elsewhere is written back as step v x 0.09090909.
    const int32_t follow = keyFollowVariation_.exchange(-1, std::memory_order_acq_rel);
    if (follow >= 0 && follow != editVariation()) setParameter(RowViewVari, static_cast<float>(follow) * 0.09090909f);
    // Shift requests arrive in millionths: 250000 sets a shift of 0.25.
    const int32_t shift = viewShiftRequest_.exchange(-1, std::memory_order_acq_rel);
    if (shift >= 0) setParameter(RowViewShift, static_cast<float>(shift) * 1.0e-6f);
    // However many changes arrived, the display is rebuilt only once.
    if (viewChanged_.exchange(false, std::memory_order_acq_rel)) buildDisplayData();
    if (viewReset_.exchange(false, std::memory_order_acq_rel)) {
        // The reset re-stores these rows with their present values, which marks each one for
        // applyParameter again, and then fits the view to the loop.
        for (int32_t row : {RowViewShift, RowEditTool, RowViewKey, RowViewParam}) setParameter(row, getParameter(row));
        zoomToLoop();
    }
    // Flags set elsewhere become observer notifications here.
    if (crevFlag_.exchange(false, std::memory_order_acq_rel)) notifyObserver(rux::fourCC("crev"));
    if (tranFlag_.exchange(false, std::memory_order_acq_rel)) notifyObserver(rux::fourCC("tran"));
    if (pattFlag_.exchange(false, std::memory_order_acq_rel)) notifyObserver(rux::fourCC("patt"));
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
