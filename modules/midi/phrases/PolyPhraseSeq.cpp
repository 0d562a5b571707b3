/*
 * Implements the control side of a polyphonic phrase sequencer module: its parameter table,
 * construction, parameter handling, the phrase store, the data-id get and set interface and the
 * idle pass. setParameter stores a value, raises atomic flags and marks the index; applyMarked
 * later runs applyParameter for each marked index. Edits go into phrases_ and reach the other side
 * through exchange_.publish in commitPhrase. Recorder ops queued in exchange_ are folded into
 * phrases_ by drainRecorder, which runs before any phrase is read, replaced or exported. Getters
 * answer from atomic mirrors, and idle turns the raised flags into owner reports and observer
 * notifications.
 */
#include "modules/midi/phrases/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/PolyPhraseData.h"
#include "modules/midi/phrases/PolyPhraseModels.h"
#include "modules/midi/phrases/PolyPhraseRandomize.h"

namespace Rux::Vy {

namespace {

// Every step count passed to midi::stepOf in this file is the entry count of its list minus one:
// here five speeds use stepOf(v, 4) and index kPolySpeedFactors.
const zpParameterTypeString polyPhraseSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const zpParameterTypeString polyPhraseSyncType("Bar|Beat|1/16|Off");
const zpParameterTypeString polyPhraseGrooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
// Entry 0 is Off; after it each root has a major entry and then a minor entry, so the "scal"
// handler computes entry = 2*root + 1 + minor. For example, D minor (root 2) gives 6, which is
// "dm".
const zpParameterTypeString polyPhraseScaleType(
    "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const zpParameterTypeString polyPhraseGridType("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
const zpParameterTypeString polyPhraseRangeType("Trigger Phrase|Transpose Phrase|Play Notes");
const zpParameterTypeString polyPhraseFillType("Off|Auto Fill|While Held");
// Shared by MaxNoteLength and NoteRepeat and read through kPolyNoteLengths. The last entry, "Off",
// maps to the very large length 10000.
const zpParameterTypeString polyPhraseLengthType("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
const zpParameterTypeString polyPhraseRepeatModeType("Al Equal|Decrease|Increase|Alt On|Alt Off");
const zpParameterTypeString polyPhraseAccentType("Bar|2/4|1/4|1/8|2+4|OffBeat");

// Data rows carry no value type. Fill rows all share polyPhraseFillType. The field layout is the
// same as in the hand-written rows.
#define POLY_DATA_ROW(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, ""}
#define POLY_FILL_ROW(i, key, name) {i, key, 0, 0.0f, name, &polyPhraseFillType, "", 3, ""}

// The first field of each row equals its position, and the table is indexed directly by parameter
// index. Rows must stay in order, because the constructor applies the default of row i to
// parameter i.
const ParameterInfo kPolyPhraseSeqTable[PolyPhraseSeq::kParameterCount] = {
    {0, "Active", 0, 1.0f, "Modul Active", &zpTypes::onOff, "", 3, ""},
    {1, "Latch", 0, 0.0f, "Latch On/Off", &zpTypes::onOff, "", 2, ""},
    {2, "Speed", 0, 0.5f, "Speed", &polyPhraseSpeedType, "", 2, ""},
    {3, "Sync", 0, 0.0f, "Sync Mode", &polyPhraseSyncType, "", 2, ""},
    {4, "GrooveDepth", 0, 1.0f, "Groove", &zpTypes::percent, "", 0, ""},
    {5, "GrooveMode", 0, 0.0f, "Groove Mode", &polyPhraseGrooveType, "", 2, ""},
    {6, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &zpTypes::percent, "", 0, ""},
    {7, "HumanizeTime", 0, 0.0f, "Humanize Timing", &zpTypes::percent, "", 0, ""},
    {8, "Scale", 0, 0.0f, "Scale", &polyPhraseScaleType, "", 2, ""},
    {9, "DUMMY1", 0, 0.0f, " ", nullptr, "", 0, ""},
    {10, "DUMMY2", 0, 0.0f, " ", nullptr, "", 0, ""},
    {11, "Grid", 0, 0.67f, "Edit Grid", &polyPhraseGridType, "", 3, ""},
    {12, "NoteRange", 0, 0.5f, "Note Range", &polyPhraseRangeType, "", 2, ""},
    {13, "RandDepth", 0, 0.5f, "T.E.L.U.K.Depth", &zpTypes::percent, "", 3, ""},
    {14, "RandParamReorder", 0, 1.0f, "T.E.L.U.K Phrase", &zpTypes::onOff, "", 3, ""},
    {15, "RandParamLev", 0, 0.0f, "T.E.L.U.K Level", &zpTypes::onOff, "", 3, ""},
    {16, "RandParamFilter", 0, 0.0f, "T.E.L.U.K Cutoff", &zpTypes::onOff, "", 3, ""},
    {17, "RandParamDecay", 0, 0.0f, "T.E.L.U.K Decay", &zpTypes::onOff, "", 3, ""},
    {18, "RandParamPan", 0, 0.0f, "T.E.L.U.K Pan", &zpTypes::onOff, "", 3, ""},
    POLY_DATA_ROW(19, "Phrase1", "Phrase 1"),
    POLY_DATA_ROW(20, "Phrase2", "Phrase 2"),
    POLY_DATA_ROW(21, "Phrase3", "Phrase 3"),
    POLY_DATA_ROW(22, "Phrase4", "Phrase 4"),
    POLY_DATA_ROW(23, "Phrase5", "Phrase 5"),
    POLY_DATA_ROW(24, "Phrase6", "Phrase 6"),
    POLY_DATA_ROW(25, "Phrase7", "Phrase 7"),
    POLY_DATA_ROW(26, "Phrase8", "Phrase 8"),
    POLY_DATA_ROW(27, "Phrase9", "Phrase 9"),
    POLY_DATA_ROW(28, "Phrase10", "Phrase 10"),
    POLY_DATA_ROW(29, "Phrase11", "Phrase 11"),
    POLY_DATA_ROW(30, "Phrase12", "Phrase 12"),
    POLY_DATA_ROW(31, "PhraseName1", "PhraseName 1"),
    POLY_DATA_ROW(32, "PhraseName2", "PhraseName 2"),
    POLY_DATA_ROW(33, "PhraseName3", "PhraseName 3"),
    POLY_DATA_ROW(34, "PhraseName4", "PhraseName 4"),
    POLY_DATA_ROW(35, "PhraseName5", "PhraseName 5"),
    POLY_DATA_ROW(36, "PhraseName6", "PhraseName 6"),
    POLY_DATA_ROW(37, "PhraseName7", "PhraseName 7"),
    POLY_DATA_ROW(38, "PhraseName8", "PhraseName 8"),
    POLY_DATA_ROW(39, "PhraseName9", "PhraseName 9"),
    POLY_DATA_ROW(40, "PhraseName10", "PhraseName 10"),
    POLY_DATA_ROW(41, "PhraseName11", "PhraseName 11"),
    POLY_DATA_ROW(42, "PhraseName12", "PhraseName 12"),
    POLY_FILL_ROW(43, "FillMode1", "Pattern 1 Mode"),
    POLY_FILL_ROW(44, "FillMode2", "Pattern 2 Mode"),
    POLY_FILL_ROW(45, "FillMode3", "Pattern 3 Mode"),
    POLY_FILL_ROW(46, "FillMode4", "Pattern 4 Mode"),
    POLY_FILL_ROW(47, "FillMode5", "Pattern 5 Mode"),
    POLY_FILL_ROW(48, "FillMode6", "Pattern 6 Mode"),
    POLY_FILL_ROW(49, "FillMode7", "Pattern 7 Mode"),
    POLY_FILL_ROW(50, "FillMode8", "Pattern 8 Mode"),
    POLY_FILL_ROW(51, "FillMode9", "Pattern 9 Mode"),
    POLY_FILL_ROW(52, "FillMode10", "Pattern 10 Mode"),
    POLY_FILL_ROW(53, "FillMode11", "Pattern 11 Mode"),
    POLY_FILL_ROW(54, "FillMode12", "Pattern 12 Mode"),
    {55, "MaxNoteLength", 0, 1.0f, "Max Note Length", &polyPhraseLengthType, "", 0, ""},
    {56, "NoteRepeat", 0, 1.0f, "Note Repeat", &polyPhraseLengthType, "", 0, ""},
    {57, "NoteRepeatMode", 0, 0.2f, "Note Repeat Mode", &polyPhraseRepeatModeType, "", 0, ""},
    {58, "NoteRepeatModeDepth", 0, 0.0f, "Note Repeat Depth", &zpTypes::percent, "", 0, ""},
    {59, "VeloOffset", 0, 0.5f, "Velocity", &zpTypes::biPercent, "", 0, ""},
    {60, "Dynamics", 0, 0.5f, "Dynamics", &zpTypes::biPercent, "", 0, ""},
    {61, "Accentuate", 0, 0.0f, "Note Repeat", &zpTypes::percent, "", 0, ""},
    {62, "AccentuateMode", 0, 0.0f, "Note Repeat", &polyPhraseAccentType, "", 0, ""},
};

#undef POLY_DATA_ROW
#undef POLY_FILL_ROW

// Indexed by the Speed entry. The 1/4 Note entry maps to 1.0, so 1/1 Note is 4.0 and 1/16 Note is
// 0.25.
constexpr float kPolySpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// The values follow the Length list in the same units, with 1/4 at 1.0. So 1/32 is 0.125, 1/8 is
// 0.5, 2/4 is 2.0, and the triplet 1/32T is two thirds of 0.125.
constexpr float kPolyNoteLengths[9] = {0.0833333f, 0.125f, 0.1666667f, 0.25f, 0.3333333f, 0.5f, 1.0f, 2.0f, 10000.0f};
// Indexed by the AccentuateMode entry. Entries 4 (2+4) and 5 (OffBeat) reuse the periods 1.0 and
// 0.5, and applyParameter also sets offBeat_ for them.
constexpr float kPolyAccentPeriods[6] = {4.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.5f};

// Pitch class -> first and last 'CADs' cell.
constexpr int8_t kPolyChordCells[12][2] = {{0, 3},   {5, 6},   {8, 11},  {13, 14}, {16, 19}, {24, 27},
                                           {29, 30}, {32, 35}, {37, 38}, {40, 43}, {45, 46}, {48, 51}};

// Being constexpr, the tag value can serve as a case label in the setData and getData switches
// next to the plain numeric ids.
constexpr int32_t kPolyTag(const char (&code)[5]) { return rux::fourCC(code); }

} // namespace

// Returned as the 20-byte "CADi" answer, which is five four-byte values. The 52 matches the cell
// count behind "CADs": kPolyChordCells reaches cell 51, and the 208-byte answer is 52 four-byte
// cells.
const int32_t PolyPhraseSeq::kCadInfo[5] = {4, 0, 1, 52, 5};

// ---------------------------------------------------------------------------
// Construction

PolyPhraseSeq::PolyPhraseSeq(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    guard_.window = 0.05f;
    // Every phrase starts empty with bounds 0 and 8. Only the first one is then seeded with eight
    // events derived from the index i.
    for (int32_t p = 0; p < kPhraseCount; ++p) phrase::clear(phrases_[p], 0.0f, 8.0f);
    PhraseRecord& first = phrases_[0];
    for (int32_t i = 0; i < 8; ++i)
        first.events[i] = PhraseEvent{static_cast<float>(i), 2.0f, 3 * i, 0.7f, 0.5f, 1.0f, 1.0f, 0};
    // The events are written directly into the array, so the count has to be set by hand to cover
    // them.
    first.count = 8;
    // The saved copies are taken after the seeding, so they match the starting phrases.
    for (int32_t p = 0; p < kPhraseCount; ++p) saved_[p] = phrases_[p];
    phrase::clear(clipboard_, 0.0f, 8.0f);
    clipboard_.count = 0;
    phrase::clear(gestureCopy_, 0.0f, 8.0f);
    phrase::clear(scratch_, 0.0f, 8.0f);
    phrase::clear(working_, 0.0f, 8.0f);
    phrase::clear(processed_, 0.0f, 8.0f);
    // Each of the kKeyTableSize entries holds 48 + k, k % 12, k / 12 + 1 and 0. For example, k =
    // 13 gives 61, 1, 2, 0. getData id 84 returns the table as raw bytes.
    for (int32_t k = 0; k < kKeyTableSize; ++k) {
        keyTable_[k][0] = 48 + k;
        keyTable_[k][1] = k % 12;
        keyTable_[k][2] = k / 12 + 1;
        keyTable_[k][3] = 0;
    }
    std::fill(std::begin(soundingMap_), std::end(soundingMap_), -1);
    std::snprintf(nameText_, sizeof(nameText_), "Pattern 1");
    std::snprintf(transposeText_, sizeof(transposeText_), "C");
    // Reserving once lets importMidi and buildEventList refill eventList_ up to kMaxEvents records
    // without growing it.
    eventList_.reserve(PhraseRecord::kMaxEvents);

    // The models exist before any parameter is applied, because notifyLayout and the getData ids
    // 80 and 81 hand them out.
    patternModel_ = std::make_unique<PolyPhraseSeqPatternModel>(this);
    patternModel_->notifyLayoutChanged();
    multiModel_ = std::make_unique<PolyPhraseSeqMultiPatternModel>(this);
    randomizer_ = std::make_unique<PolyPhraseRandomize>();
    setParameterTable(kPolyPhraseSeqTable, kPublicParameters, kParameterCount);
    // The defaults go straight to applyParameter, bypassing setParameter. This marks no requests
    // and raises none of the scale-report, randomize or groove flags; data and dummy rows fall
    // through to the default branch.
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kPolyPhraseSeqTable[i].defaultValue);
    // The processed copy is forced to rebuild, and any resync raised while the Speed default was
    // applied is dropped. commitAll then publishes every phrase once.
    processedDirty_ = true;
    resyncRequest_ = false;
    commitAll();
}

PolyPhraseSeq::~PolyPhraseSeq() = default;

zpDSP* createPolyPhraseSeq(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PolyPhraseSeq>(parent, streamInfo);
}

// ---------------------------------------------------------------------------
// Parameters

void PolyPhraseSeq::setParameter(int32_t index, float normalised) {
    // An out-of-range index is ignored before anything is stored or marked.
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // A Scale change that does not come from the "scal" handler is queued as a report for the
    // owning patch, which idle sends. The receivingScale_ guard keeps a scale that the patch sent
    // from being echoed back to it.
    if (index == RowScale && !receivingScale_.load(std::memory_order_acquire)) {
        const int32_t entry = midi::stepOf(normalised, 24);
        const phrase::ScaleChoice scale = phrase::scaleOfEntry(entry);
        scaleReportType_.store(scale.type, std::memory_order_relaxed);
        scaleReportRoot_.store(scale.root, std::memory_order_relaxed);
        // The release store follows the relaxed type and root stores, so idle's acq_rel exchange
        // of the pending flag also sees them.
        scaleReportPending_.store(true, std::memory_order_release);
    }
    // Any of the depth row and the five switch rows, in index order from RandDepth to RandPan,
    // requests a randomizer reset.
    if (index >= RowRandDepth && index <= RowRandPan) randomizeReset_.store(true, std::memory_order_release);
    if (index == RowGrooveDepth || index == RowGrooveMode) grooveDirty_.store(true, std::memory_order_release);
    // Only the mark is set here; the value takes effect when applyMarked runs applyParameter for
    // it.
    requests_.mark(index);
}

void PolyPhraseSeq::applyMarked() {
    // Each drained index is applied with the value stored now, so several changes to one index
    // collapse into its latest value.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

float PolyPhraseSeq::editGrid() const {
    // Without stored values, the fallback is 0.67, which is the Grid default in the table.
    const float v = values_ ? values_[RowGrid].load(std::memory_order_relaxed) : 0.67f;
    return phrase::kPolyGridLengths[midi::stepOf(v, 12)];
}

void PolyPhraseSeq::applyParameter(int32_t index, float v) {
    // On/off rows count as on strictly above 0.5.
    const bool on = v > 0.5f;
    switch (index) {
    case RowActive:
        // Switching off while playing only requests a stop; the flag is handled where stopRequest_
        // is read.
        if (active_ && !on && playing_) stopRequest_ = true;
        active_ = on;
        break;
    case RowLatch:
        // Releasing latch stops playback at once only when no key is held. With keys down,
        // playback continues and only the hold state is updated.
        if (latch_ && !on && playing_ && heldKeys_.count == 0) {
            stopPlayback();
            sustained_ = false;
        }
        latch_ = on;
        updateHoldState();
        break;
    case RowSpeed: {
        const float factor = kPolySpeedFactors[midi::stepOf(v, 4)];
        // Only a real change acts. While playing, the rate update is deferred through
        // resyncRequest_; otherwise the rates are recomputed now.
        if (factor != speedFactor_) {
            speedFactor_ = factor;
            if (playing_) resyncRequest_ = true;
            else updateRates();
        }
        break;
    }
    case RowSync: sync_ = midi::stepOf(v, 3); break;
    case RowGrooveDepth: grooveDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowGrooveMode: {
        grooveMode_ = midi::stepOf(v, 7);
        swingLength_ = phrase::swingStepOf(grooveMode_);
        break;
    }
    case RowHumanizeVelo: humanize_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowScale: {
        const int32_t entry = midi::stepOf(v, 24);
        const phrase::ScaleChoice scale = phrase::scaleOfEntry(entry);
        // The new scale reaches the pattern view through patternChanged_, which idle turns into a
        // layout notification.
        paramType_ = scale.type;
        paramRoot_ = scale.root;
        patternChanged_.store(true, std::memory_order_release);
        break;
    }
    case RowNoteRange: {
        const int32_t mode = midi::stepOf(v, 2);
        // Any mode other than TransposePhrase drops the transposition back to 0.
        if (mode != TransposePhrase) transposition_ = 0;
        // Entering PlayNotes while unlatched, unsustained playback runs from held keys checks
        // whether any held key lies in kKeyBase .. kKeyBase + 11. If none does, playback stops and
        // the held keys are cleared.
        if (mode == PlayNotes && noteRange_ != PlayNotes && playing_ && !latch_ && !sustained_ &&
            heldKeys_.count > 0) {
            bool phraseKey = false;
            for (int32_t i = 0; i < heldKeys_.count; ++i)
                phraseKey = phraseKey || (heldKeys_.keys[i] >= kKeyBase && heldKeys_.keys[i] < kKeyBase + 12);
            if (!phraseKey) {
                stopPlayback();
                heldKeys_.clear();
            }
        }
        noteRange_ = mode;
        transposeTextChanged_.store(true, std::memory_order_release);
        break;
    }
    case RowMaxNoteLength:
        // The note-length and repeat rows all mark the processed copy dirty, so the next rebuild
        // picks them up.
        maxLength_ = kPolyNoteLengths[midi::stepOf(v, 8)];
        processedDirty_ = true;
        break;
    case RowNoteRepeat:
        repeatLength_ = kPolyNoteLengths[midi::stepOf(v, 8)];
        processedDirty_ = true;
        break;
    case RowNoteRepeatMode:
        repeatMode_ = midi::stepOf(v, 4);
        processedDirty_ = true;
        break;
    case RowNoteRepeatDepth:
        repeatDepth_ = std::clamp(v, 0.0f, 1.0f);
        processedDirty_ = true;
        break;
    // Maps 0..1 onto -1..1: 0.5 gives 0, and 0.75 gives 0.5.
    case RowVeloOffset: veloOffset_ = 2.0f * std::clamp(v, 0.0f, 1.0f) - 1.0f; break;
    case RowDynamics: {
        const float x = std::clamp(v, 0.0f, 1.0f);
        // The curve is not continuous. At or below 0.5 the result is 2x, from 0 to 1. Above 0.5
        // one more is added, so 0.5 gives 1.0, 0.6 gives 2.2 and 1.0 gives 3.0.
        dynamics_ = 2.0f * x + (x > 0.5f ? 1.0f : 0.0f);
        break;
    }
    case RowAccentuate: accentAmount_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowAccentuateMode: {
        const int32_t mode = midi::stepOf(v, 5);
        accentPeriod_ = kPolyAccentPeriods[mode];
        offBeat_ = mode >= 4;
        break;
    }
    default: break;
    }
}

bool PolyPhraseSeq::prepare(zpStreamInfo* streamInfo) {
    // Queued requests are dropped both before and after the loop, so applyMarked does not apply
    // these values a second time. The base setParameter stores each value without this class's
    // flags or marks.
    VyMidiPartArp::prepare(streamInfo);
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i == RowDummy1 || i == RowDummy2) continue;
        const float v = getParameter(i);
        zpDSP::setParameter(i, v);
        applyParameter(i, v);
    }
    requests_.discard();
    fetchMasterGroove();
    master_ = &masterGroove_.acquire();
    updateRates();
    // This converts 2048 samples into phrase units. At 22050 samples per unit the limit is about
    // 0.093; without a positive rate it falls back to 0.1.
    recordStepLimit_ = rates_.samplesPerUnit > 0.0f ? 2048.0f / rates_.samplesPerUnit : 0.1f;
    syncPlayingPhrase(true);
    stopPlayback();
    publishMirrors();
    return true;
}

// ---------------------------------------------------------------------------
// Control side: the store

void PolyPhraseSeq::commitPhrase(int32_t p, bool structural) {
    if (p < 0 || p >= kPhraseCount) return;
    // The loop-start index is cached for phrase p before the record is handed to exchange_.
    loopStartIndex_[p] = phrase::loopStartIndex(phrases_[p]);
    exchange_.publish(p, phrases_[p], structural);
}

void PolyPhraseSeq::storePhrase(int32_t p, const PhraseRecord& record) {
    if (p < 0 || p >= kPhraseCount) return;
    // Pending recorder ops are applied to the old content and committed before the new record
    // replaces it, so none land on the replacement afterwards.
    drainRecorder();
    phrases_[p] = record;
    phrase::sanitizeCount(phrases_[p]);
    phrase::sanitizeLoop(phrases_[p]);
    commitPhrase(p);
    notifyLayout();
}

void PolyPhraseSeq::commitAll() {
    for (int32_t p = 0; p < kPhraseCount; ++p) commitPhrase(p);
}

void PolyPhraseSeq::notifyLayout() {
    if (patternModel_) patternModel_->notifyLayoutChanged();
}

// An event matches when it has the same note, a time within 0.0005 and the requested recording
// mark; the first match wins. Length changes and flag changes target marked events, while deletes
// target only unmarked ones.
void PolyPhraseSeq::applyRecorderOp(const RecorderOp& op, PhraseRecord& r) const {
    auto find = [&](bool recorded) {
        for (int32_t i = 0; i < r.count; ++i) {
            const PhraseEvent& e = r.events[i];
            if (e.note != op.note || std::fabs(e.time - op.time) > 0.0005f) continue;
            if (recorded != ((e.flags & kPhraseRecording) != 0)) continue;
            return i;
        }
        return -1;
    };
    switch (op.kind) {
    case RecorderOp::Insert:
        // An inserted event always carries the recording mark on top of the op's flags.
        polyphrase::insertRecorded(r, op.time, op.note, op.level, op.length, kPhraseRecording | op.flags);
        break;
    case RecorderOp::SetLength: {
        // A new length leaves the order as it is; only the event's own overlaps change.
        const int32_t i = find(true);
        if (i < 0) return;
        // A negative length leaves the length unchanged. Flag bit 1 clears every flag, and bit 2
        // clears only the recording mark.
        if (op.length >= 0.0f) r.events[i].length = op.length;
        if (op.flags & 1) r.events[i].flags = 0;
        if (op.flags & 2) r.events[i].flags &= ~kPhraseRecording;
        polyphrase::resolveOverlapsOf(r, i);
        break;
    }
    case RecorderOp::Delete: {
        const int32_t i = find(false);
        // A delete that matches nothing leaves the phrase unchanged.
        if (i >= 0) phrase::removeEvent(r, i);
        break;
    }
    case RecorderOp::ClearMarks:
        for (int32_t i = 0; i < r.count; ++i) r.events[i].flags &= ~kPhraseRecording;
        break;
    default: break;
    }
}

void PolyPhraseSeq::drainRecorder() {
    // Ops naming a phrase outside 0..kPhraseCount-1 are dropped. Each phrase that changed is
    // committed once after all ops, and the layout is notified at most once.
    bool changed[kPhraseCount] = {};
    exchange_.drainRecorderOps([&](const RecorderOp& op) {
        if (op.phrase < 0 || op.phrase >= kPhraseCount) return;
        applyRecorderOp(op, phrases_[op.phrase]);
        changed[op.phrase] = true;
    });
    bool any = false;
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        if (!changed[p]) continue;
        commitPhrase(p);
        any = true;
    }
    if (any) notifyLayout();
}

const void* PolyPhraseSeq::ownerAnswer(int32_t id, int32_t* size) {
    int32_t n = 0;
    // Without an owning patch or an answer, the result is nullptr with size 0. The owner's size is
    // reported only when an answer exists.
    const void* answer = owningPatch ? owningPatch->getData(id, &n) : nullptr;
    if (size) *size = answer ? n : 0;
    return answer;
}

int32_t PolyPhraseSeq::defaultVelocityLevel() {
    int32_t size = 0;
    const void* answer = ownerAnswer(kPolyTag("dfvl"), &size);
    // Only an answer of exactly four bytes is used, clamped to 0..127; for example, 200 becomes
    // 127. Anything else gives 127.
    if (answer && size == 4) {
        int32_t v = 0;
        std::memcpy(&v, answer, 4);
        return std::clamp(v, 0, 127);
    }
    return 127;
}

void PolyPhraseSeq::setPhraseFromData(int32_t p, const void* data, int32_t size) {
    drainRecorder();
    PhraseRecord& r = phrases_[p];
    // Data that cannot be read leaves an empty phrase with bounds 0 and 4 rather than the 0 and 8
    // used at construction. The saved copy then follows whatever was loaded.
    if (!polyphrase::readBinary(r, data, size, true)) phrase::clear(r, 0.0f, 4.0f);
    polyphrase::stripControllerEvents(r);
    saved_[p] = r;
    commitPhrase(p);
    patternChanged_.store(true, std::memory_order_release);
}

bool PolyPhraseSeq::importMidi(int32_t p, const uint8_t* bytes, int32_t size) {
    drainRecorder();
    // A negative p imports into phrase 0 and then copies the result into every other phrase. An
    // unreadable file returns false and leaves all phrases untouched.
    const int32_t target = p < 0 ? 0 : clampPhrase(p);
    MidiFileReader reader(bytes, size);
    if (!reader.valid()) {
        eventList_.clear();
        return false;
    }
    polyphrase::convertMidi(phrases_[target], reader, editGrid(), eventList_, true);
    // eventList_ serves only as scratch for the conversion, so it is emptied again right after.
    eventList_.clear();
    saved_[target] = phrases_[target];
    if (p < 0) {
        for (int32_t q = 0; q < kPhraseCount; ++q) {
            if (q == target) continue;
            phrases_[q] = phrases_[target];
            saved_[q] = saved_[target];
        }
        commitAll();
    } else {
        commitPhrase(target);
    }
    notifyLayout();
    return true;
}

const uint8_t* PolyPhraseSeq::exportMidi(int32_t p, int32_t* size) {
    drainRecorder();
    // Without stream info, the export uses a tempo of 120.
    const double tempo = streamInfo_ ? streamInfo_->getTempo() : 120.0;
    return polyphrase::exportMidi(phrases_[clampPhrase(p)], writer_, tempo, size);
}

const EventListRecord* PolyPhraseSeq::buildEventList(int32_t p, int32_t* size) {
    drainRecorder();
    polyphrase::buildEventList(phrases_[clampPhrase(p)], editGrid(), eventList_);
    // The size is in bytes, the record count times the record size. The returned pointer lives in
    // eventList_, so the next call that refills or clears it changes what it points to.
    if (size) *size = static_cast<int32_t>(eventList_.size() * sizeof(EventListRecord));
    return eventList_.empty() ? nullptr : eventList_.data();
}

void PolyPhraseSeq::setEventList(const uint8_t* bytes, int32_t size) {
    eventList_.clear();
    if (!bytes || size <= 0) return;
    // Integer division drops a trailing partial record, and only whole records are copied.
    const int32_t n = size / static_cast<int32_t>(sizeof(EventListRecord));
    eventList_.resize(static_cast<size_t>(n));
    std::memcpy(static_cast<void*>(eventList_.data()), bytes, static_cast<size_t>(n) * sizeof(EventListRecord));
}

int32_t PolyPhraseSeq::activeEvents(int32_t* out) const {
    // The count is read with acquire and clamped to 0..16 before the relaxed reads of the entries.
    // A null out still returns the count.
    const int32_t n = std::clamp(activeCount_.load(std::memory_order_acquire), 0, 16);
    for (int32_t i = 0; i < n; ++i)
        if (out) out[i] = activeList_[i].load(std::memory_order_relaxed);
    return n;
}

int32_t PolyPhraseSeq::fittedKey(int32_t note) const {
    // Phrase notes are raised by 48 before fitting; note 0 becomes key 48.
    return phrase::fitToScale(note + 48, transposition(), scaleType(), scaleRoot());
}

void PolyPhraseSeq::fetchMasterGroove() {
    int32_t n = 0;
    const void* answer = ownerAnswer(kPolyTag("mgrv"), &n);
    // A parsed groove is published even when the owner gives no answer; masterGrooveFrom then
    // receives nullptr and 0.
    masterGroove_.publish(phrase::masterGrooveFrom(answer, n));
}

// ---------------------------------------------------------------------------
// Data ids

bool PolyPhraseSeq::setData(int32_t id, const void* data, int32_t size) {
    // Chain entries are tried first. After that, a negative size or null data with a positive size
    // is treated as size 0, so the byte checks below read nothing.
    if (storeChainEntry(id, data, size)) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 0 || (!data && size > 0)) size = 0;
    // A name change on the current phrase raises nameTextChanged_, which idle reports to the
    // observer as id 82.
    if (id >= RowPhrase1 && id < RowPhrase1 + kPhraseCount) {
        setPhraseFromData(id - RowPhrase1, data, size);
        return true;
    }
    if (id >= RowPhraseName1 && id < RowPhraseName1 + kPhraseCount) {
        if (!phrase::storePhraseName(names_[id - RowPhraseName1], bytes, size)) return false;
        if (id - RowPhraseName1 == currentPhrase()) nameTextChanged_.store(true, std::memory_order_release);
        return true;
    }
    switch (id) {
    // Each transport request is accepted both under a plain numeric id and under a tag.
    case 65:
    case kPolyTag("reco"): {
        // The first byte switches recording on. The default quantum of 0.015625 is used unless the
        // owner's answer starts with a nonzero byte. In that case the edit grid is halved until it
        // is at most 0.4, so a grid of 1.0 becomes 0.25 and a grid of 0.25 stays.
        const bool on = size >= 1 && bytes[0] != 0;
        float quantum = 0.015625f;
        if (on) {
            int32_t n = 0;
            const auto* answer = static_cast<const uint8_t*>(ownerAnswer(kPolyTag("auqu"), &n));
            if (answer && n >= 1 && answer[0] != 0) {
                quantum = editGrid();
                while (quantum > 0.4f) quantum *= 0.5f;
            }
        }
        exchange_.request(ReqRecord, on ? 1 : 0, 0, quantum);
        return true;
    }
    case 66:
    case kPolyTag("play"): exchange_.request(ReqPlay); return true;
    case 67:
    case kPolyTag("stop"): exchange_.request(ReqStop); return true;
    case kPolyTag("Vyzz"): exchange_.request(ReqDisabled); return true;
    case kPolyTag("imai"):
        // Empty data reports success without importing; otherwise the import result for the
        // current phrase is returned.
        return !(bytes && size > 0) || importMidi(currentPhrase(), bytes, size);
    case kPolyTag("keyr"): {
        int32_t v = 127;
        // Fewer than four bytes leave the default of 127.
        if (bytes && size >= 4) std::memcpy(&v, bytes, 4);
        keyRange_ = v;
        return true;
    }
    case kPolyTag("nwgr"):
        grooveDirty_.store(true, std::memory_order_release);
        fetchMasterGroove();
        return true;
    case kPolyTag("patt"): {
        // Anything other than exactly four bytes holding a valid index is ignored, but still
        // reported as handled.
        if (!bytes || size != 4) return true;
        int32_t p = 0;
        std::memcpy(&p, bytes, 4);
        if (p >= 0 && p < kPhraseCount) exchange_.request(ReqStartPhrase, p);
        return true;
    }
    case kPolyTag("prer"): exchange_.request(ReqReset, size >= 1 && bytes[0] != 0 ? 1 : 0); return true;
    case kPolyTag("scal"): {
        if (!bytes || size != 8) return true;
        int32_t minor = 0, root = 0;
        std::memcpy(&minor, bytes, 4);
        std::memcpy(&root, bytes + 4, 4);
        // The root wraps into 0..11 first, so root 14 with minor set gives 2*2+1+1 = 6. The guard
        // stays set across both the parent path and the direct path, so setParameter queues no
        // report back to the patch.
        const int32_t entry = 2 * phrase::positiveMod(root, 12) + 1 + (minor ? 1 : 0);
        const float value = polyPhraseScaleType.fromStepIndex(entry);
        receivingScale_.store(true, std::memory_order_release);
        if (dspParent_) static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->childParameterChanged(this, RowScale, value);
        else setParameter(RowScale, value);
        receivingScale_.store(false, std::memory_order_release);
        return true;
    }
    default: return false;
    }
}

float PolyPhraseSeq::wrappedPosition() const {
    // A position before the loop start is moved forward by one loop length: start 4, end 8 and
    // position 2 give 6.
    const float s = loopStartMirror_.load(std::memory_order_relaxed);
    const float e = loopEndMirror_.load(std::memory_order_relaxed);
    float p = positionMirror_.load(std::memory_order_relaxed);
    if (p < s) p += e - s;
    return p;
}

const void* PolyPhraseSeq::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size pointer writes into a local sink, so every branch can set n unconditionally.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= RowPhrase1 && id < RowPhrase1 + kPhraseCount) {
        drainRecorder();
        // The answer is a copy in scratch_, which the next phrase request overwrites.
        scratch_ = phrases_[id - RowPhrase1];
        n = phrase::storedSize(scratch_);
        return &scratch_;
    }
    if (id >= RowPhraseName1 && id < RowPhraseName1 + kPhraseCount) {
        n = kPhraseNameBytes;
        return names_[id - RowPhraseName1];
    }
    const bool playing = isPlaying();
    const float loopStart = loopStartMirror_.load(std::memory_order_relaxed);
    const float loopEnd = loopEndMirror_.load(std::memory_order_relaxed);
    switch (id) {
    case 68:
    case kPolyTag("tran"):
        // There are seven four-byte slots, 28 bytes in total. Only slots 1 to 3 carry state; the
        // others are -1.
        transportReply_[0] = -1;
        transportReply_[1] = runningMirror_.load(std::memory_order_relaxed);
        transportReply_[2] = recordingMirror_.load(std::memory_order_relaxed);
        transportReply_[3] = holdMirror_.load(std::memory_order_relaxed);
        transportReply_[4] = transportReply_[5] = transportReply_[6] = -1;
        n = 28;
        return transportReply_;
    case 69:
        floatReply_ = playing ? wrappedPosition() : -1.0f;
        n = 4;
        return &floatReply_;
    case 75:
        // This is the fraction of the loop already played: start 0, end 8 and position 2 give
        // 0.25. It is -1 when stopped or when the loop is empty.
        floatReply_ = playing && loopEnd > loopStart
                          ? (positionMirror_.load(std::memory_order_relaxed) - loopStart) / (loopEnd - loopStart)
                          : -1.0f;
        n = 4;
        return &floatReply_;
    case 78: {
        const int32_t first = firstSoundingMirror_.load(std::memory_order_relaxed);
        // The previous event is reported only when a first sounding index exists; otherwise both
        // values are -1.
        intReply_[0] = first >= 0 ? previousEventMirror_.load(std::memory_order_relaxed) : -1;
        intReply_[1] = first;
        n = 8;
        return intReply_;
    }
    // The model object itself is returned, with its object size as the answer size.
    case 80: n = static_cast<int32_t>(sizeof(PolyPhraseSeqPatternModel)); return patternModel_.get();
    case 81: n = static_cast<int32_t>(sizeof(PolyPhraseSeqMultiPatternModel)); return multiModel_.get();
    case 82: {
        const char* name = names_[std::clamp(currentPhrase(), 0, kPhraseCount - 1)];
        std::memset(nameText_, 0, sizeof(nameText_));
        // At most 15 characters go into the zero-filled 16-byte buffer, so the text always ends
        // with a zero. An empty name becomes "Pattern N" with N = index + 1.
        if (name[0]) std::memcpy(nameText_, name, std::min<size_t>(15, std::strlen(name)));
        else {
            char text[32];
            std::snprintf(text, sizeof(text), "Pattern %d", std::clamp(currentPhrase(), 0, kPhraseCount - 1) + 1);
            std::memcpy(nameText_, text, std::min<size_t>(15, std::strlen(text)));
        }
        n = 16;
        return nameText_;
    }
    case 83:
        std::memset(transposeText_, 0, sizeof(transposeText_));
        std::snprintf(transposeText_, sizeof(transposeText_), "%s", phrase::noteName(transposition() + 60));
        n = 16;
        return transposeText_;
    case 84: n = static_cast<int32_t>(sizeof(keyTable_)); return keyTable_;
    case 85:
        intReply_[0] = lastTransposeKeyMirror_.load(std::memory_order_relaxed);
        n = 4;
        return intReply_;
    case 86:
        drainRecorder();
        // Recorder ops are drained first, so the total counts their effect on the stored sizes.
        totalSizeReply_ = 0;
        for (const PhraseRecord& r : phrases_) totalSizeReply_ += phrase::storedSize(r);
        n = 4;
        return &totalSizeReply_;
    case kPolyTag("grve"): {
        // The curve is recomputed only after a groove row or "nwgr" marks it dirty. Each recompute
        // draws a new value from displayRandom_ for every point.
        if (grooveDirty_.exchange(false, std::memory_order_acq_rel)) {
            // The display curve: the offset at 0, 0.25, .. 3.75 times the depth.
            fetchMasterGroove();
            const int32_t mode = midi::stepOf(getParameter(RowGrooveMode), 7);
            const float depth = std::clamp(getParameter(RowGrooveDepth), 0.0f, 1.0f);
            const MasterGroove master = masterGroove_.copyLatest();
            const float bar = barLengthMirror_.load(std::memory_order_relaxed);
            for (int32_t i = 0; i < 16; ++i)
                grooveReply_[i] = depth * polyGrooveOffset(mode, 0.25f * static_cast<float>(i), bar,
                                                           master.valid ? master.curve : nullptr,
                                                           displayRandom_.nextUnit());
        }
        n = 64;
        return grooveReply_;
    }
    case kPolyTag("CADi"): n = 20; return kCadInfo;
    case kPolyTag("CADs"): {
        const uint32_t mask = pitchClassMirror_.load(std::memory_order_relaxed);
        std::fill(std::begin(cadsReply_), std::end(cadsReply_), 0);
        // Each set bit lights its pitch class's cell range in the 52 cells. For example, bit 1
        // sets cells 5 and 6, while cells outside every range, such as 4, stay 0.
        for (int32_t pc = 0; pc < 12; ++pc)
            if (mask & (1u << pc))
                for (int32_t c = kPolyChordCells[pc][0]; c <= kPolyChordCells[pc][1]; ++c) cadsReply_[c] = 1;
        n = 208;
        return cadsReply_;
    }
    case kPolyTag("beat"):
        intReply_[0] = beatMirror_.load(std::memory_order_relaxed);
        n = 4;
        return intReply_;
    case kPolyTag("curp"):
        // With playback stopped, this id and "lpfr" return nullptr with size 0.
        if (!playing) return nullptr;
        floatReply_ = positionMirror_.load(std::memory_order_relaxed) - loopStart;
        n = 4;
        return &floatReply_;
    case kPolyTag("lpfr"):
        if (!playing) return nullptr;
        // The distance from the wrapped position to the loop end is converted into a sample delay.
        intReply_[0] = phrase::sampleDelay(loopEnd - wrappedPosition(), samplesPerUnitMirror_.load(std::memory_order_relaxed));
        n = 4;
        return intReply_;
    case kPolyTag("patt"):
        intReply_[0] = currentPhrase();
        n = 4;
        return intReply_;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Idle

void PolyPhraseSeq::idle() {
    // Recorder ops and exchange results are processed before the flags are read. Both scale
    // reports can go out in one pass, each sending the type minus one and then the root.
    drainRecorder();
    exchange_.collect();
    if (patternChanged_.exchange(false, std::memory_order_acq_rel)) notifyLayout();
    if (patternListChanged_.exchange(false, std::memory_order_acq_rel) && multiModel_) multiModel_->notifyPatternChanged();
    if (owningPatch) {
        if (scaleBroadcast_.exchange(false, std::memory_order_acq_rel)) {
            const int32_t report[2] = {scaleTypeMirror_.load() - 1, scaleRootMirror_.load()};
            owningPatch->setData(kPolyTag("scal"), report, 8);
        }
        if (scaleReportPending_.exchange(false, std::memory_order_acq_rel)) {
            const int32_t report[2] = {scaleReportType_.load() - 1, scaleReportRoot_.load()};
            owningPatch->setData(kPolyTag("scal"), report, 8);
        }
    }
    if (zpObserver* observer = getObserver()) {
        if (tranChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, kPolyTag("tran"), 0.0f, nullptr, 0);
        if (nameTextChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, 82, 0.0f, nullptr, 0);
        if (transposeTextChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, 83, 0.0f, nullptr, 0);
    }
    // The base idle runs last, after this class's reports and notifications.
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
