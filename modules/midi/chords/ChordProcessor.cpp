// The chord sequencer's frame: parameters, data ids, the control-side phrase
// store and its publication, and idle.

#include "modules/midi/chords/ChordProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordSeqModels.h"
#include "modules/midi/chords/ChordTables.h"

namespace Rux::Vy {

namespace {

// The number of names sets the highest step the matching stepOf call asks for: 4 for the five
// speeds, 11 for the twelve roots.
const zpParameterTypeString chordProcSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const zpParameterTypeString chordProcSyncType("Bar|Beat|1/16|Off");
const zpParameterTypeString chordProcModeType("Detect|Create|Detect/Correct");
const zpParameterTypeString chordProcScaleType("Major|Minor");
const zpParameterTypeString chordProcRootType("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
const zpParameterTypeString chordProcAddType("Never|Few|Some|Many");
const zpParameterTypeString chordProcLayoutType("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
const zpParameterTypeString chordProcTransposeType("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
const zpParameterTypeString chordProcPlayModeType("Manual|Arpeggio");
const zpParameterTypeExp chordProcTimeType(nullptr, "s", 0.01f, 1.0f);
const zpParameterTypeString chordProcGrooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const zpParameterTypeString chordProcHumanizeType("Velocity|Timing|Velo+Time");
const zpParameterTypeString chordProcCorrectType("Kept|Choked|Retuned");
const zpParameterTypeString chordProcBassType("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
const zpParameterTypeString chordProcGridType("1/32|1/16T|1/16|1/8T|1/8");

// Phrase rows have no value type and a default of 0; their content travels as data through the
// phrase ids in setData and getData.
#define CHORD_PHRASE_ROW(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, ""}

// Rows are listed in index order, with the first field repeating each row's position. The DUMMY
// rows have no type, and prepare skips them.
const ParameterInfo kChordProcessorTable[ChordProcessor::kParameterCount] = {
    {0, "Active", 0, 1.0f, "Modul Active", &zpTypes::onOff, "", 3, ""},
    {1, "Latch", 0, 0.0f, "Latch", &zpTypes::onOff, "", 2, ""},
    {2, "Speed", 0, 0.5f, "Speed", &chordProcSpeedType, "", 2, ""},
    {3, "Sync", 0, 0.0f, "Sync Mode", &chordProcSyncType, "", 2, ""},
    {4, "ChordMode", 0, 0.0f, "Chord Definition Mode", &chordProcModeType, "", 2, ""},
    {5, "Scale", 0, 1.0f, "Scale Type", &chordProcScaleType, "", 2, ""},
    {6, "Root", 0, 0.0f, "Root Note", &chordProcRootType, "", 2, ""},
    {7, "Add76", 0, 0.0f, "Add 7th or 6th", &chordProcAddType, "", 2, ""},
    {8, "Add9", 0, 0.0f, "Add 9th", &chordProcAddType, "", 2, ""},
    {9, "ChordLayout", 0, 0.0f, "Chord Layout", &chordProcLayoutType, "", 2, ""},
    {10, "Transpose", 0, 0.25f, "Transpose", &chordProcTransposeType, "", 2, ""},
    {11, "Mode", 0, 1.0f, "Playing Mode", &chordProcPlayModeType, "", 2, ""},
    {12, "ChordTime", 0, 0.0f, "Chord Time", &chordProcTimeType, "", 0, ""},
    {13, "GrooveMode", 0, 0.0f, "Groove Mode", &chordProcGrooveType, "", 2, ""},
    {14, "GrooveDepth", 0, 1.0f, "Groove", &zpTypes::percent, "", 0, ""},
    {15, "HumanizeDepth", 0, 0.3f, "Humanize Depth", &zpTypes::percent, "", 0, ""},
    {16, "HumanizeMode", 0, 0.0f, "Humanize Mode", &chordProcHumanizeType, "", 2, ""},
    {17, "CorrectMode", 0, 0.5f, "Keep/Choke/Retune wrong held Notes", &chordProcCorrectType, "", 2, ""},
    {18, "BassLimit", 0, 5.0f / 12.0f, "Lowest Bass Key", &chordProcBassType, "", 2, ""},
    {19, "AutoInversion", 0, 1.0f, "Automatic Inversion", &zpTypes::onOff, "", 2, ""},
    {20, "DUMMY1", 0, 0.0f, " ", nullptr, "", 0, ""},
    {21, "DUMMY2", 0, 0.0f, " ", nullptr, "", 0, ""},
    CHORD_PHRASE_ROW(22, "Phrase1", "Phrase 1"),
    CHORD_PHRASE_ROW(23, "Phrase2", "Phrase 2"),
    CHORD_PHRASE_ROW(24, "Phrase3", "Phrase 3"),
    CHORD_PHRASE_ROW(25, "Phrase4", "Phrase 4"),
    CHORD_PHRASE_ROW(26, "Phrase5", "Phrase 5"),
    CHORD_PHRASE_ROW(27, "Phrase6", "Phrase 6"),
    CHORD_PHRASE_ROW(28, "Phrase7", "Phrase 7"),
    CHORD_PHRASE_ROW(29, "Phrase8", "Phrase 8"),
    CHORD_PHRASE_ROW(30, "Phrase9", "Phrase 9"),
    CHORD_PHRASE_ROW(31, "Phrase10", "Phrase 10"),
    CHORD_PHRASE_ROW(32, "Phrase11", "Phrase 11"),
    CHORD_PHRASE_ROW(33, "Phrase12", "Phrase 12"),
    {34, "RandDepth", 0, 0.5f, "T.E.L.U.K. Depth", &zpTypes::percent, "", 3, ""},
    {35, "RandParamReorder", 0, 1.0f, "T.E.L.U.K. Phrase", &zpTypes::onOff, "", 3, ""},
    {36, "RandParamVelo", 0, 1.0f, "T.E.L.U.K. Level", &zpTypes::onOff, "", 3, ""},
    {37, "RandParamType", 0, 0.0f, "T.E.L.U.K. Chord-Type", &zpTypes::onOff, "", 3, ""},
    {38, "Grid", 0, 0.5f, "Edit Grid", &chordProcGridType, "", 3, ""},
};

#undef CHORD_PHRASE_ROW

// Factor per Speed step: 1/1 Note gives 4.0, 1/4 Note gives 1.0 and 1/16 Note gives 0.25.
constexpr float kChordProcSpeeds[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};

// constexpr so that tags can serve as case labels in setData and getData.
constexpr int32_t chordProcTag(const char (&code)[5]) { return rux::fourCC(code); }

} // namespace

// The fixed 20-byte reply to "CADi".
const int32_t ChordProcessor::kCadInfo[5] = {0, 1, 2, 1, 4};

// ---------------------------------------------------------------------------
// Construction

ChordProcessor::ChordProcessor(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    // Every phrase record starts empty before any parameter is applied or any slot is published.
    for (int32_t p = 0; p < kChordPhraseCount; ++p) {
        clearChordPhrase(edit_[p]);
        clearChordPhrase(stored_[p]);
    }
    clearChordPhrase(clipboard_);
    clearChordPhrase(gestureBackup_);
    clearChordPhrase(exportPhrase_);
    clearChordPhrase(working_);
    for (auto& row : noteMemory_) std::fill(std::begin(row), std::end(row), -1);
    std::fill(std::begin(sounding_), std::end(sounding_), -1);
    std::fill(std::begin(reference_), std::end(reference_), -1);
    std::snprintf(chordNameReply_, sizeof(chordNameReply_), "C");
    std::snprintf(phraseNameReply_, sizeof(phraseNameReply_), "Pattern 1");
    for (int32_t i = 0; i < 7; ++i) transportReply_[i] = -1;
    setParameterTable(kChordProcessorTable, kPublicParameters, kParameterCount);
    // Every default goes through applyParameter so that the derived fields match the table; the
    // request flags this pass may raise are dropped just after.
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kChordProcessorTable[i].defaultValue);
    resyncRequest_ = revoiceRequest_ = false;
    // Each slot has a published record before the editors, created last, are constructed with this
    // object.
    for (int32_t p = 0; p < kChordPhraseCount; ++p) publishPhrase(p);
    editors_ = std::make_unique<ChordSeqEditors>(this);
}

ChordProcessor::~ChordProcessor() = default;

ChordSeqPatternModel* ChordProcessor::patternModel() { return editors_->patternModel(); }

ChordSeqMultiPatternModel* ChordProcessor::phraseSetModel() { return editors_->phraseSetModel(); }

zpDSP* createChordProcessor(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ChordProcessor>(parent, streamInfo);
}

// ---------------------------------------------------------------------------
// Parameters

void ChordProcessor::setParameter(int32_t index, float normalised) {
    // An out-of-range index is ignored: nothing is stored or marked.
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // A scale or root change is reported to the owner only outside Detect mode and not while a
    // received "scal" is being applied, so a received scale is never sent back; idle sends the
    // report.
    if ((index == RowScale || index == RowRoot) && !receivingScaleFlag_.load(std::memory_order_acquire)) {
        const int32_t mode = midi::stepOf(getParameter(RowChordMode), 2);
        if (mode != ModeDetect) {
            scaleReport_[0].store(midi::stepOf(getParameter(RowScale), 1), std::memory_order_relaxed);
            scaleReport_[1].store(midi::stepOf(getParameter(RowRoot), 11), std::memory_order_relaxed);
            // The values are stored before the release on the pending flag, so idle's acq_rel
            // exchange sees them.
            scaleReportPending_.store(true, std::memory_order_release);
        }
    }
    if (index == RowRandDepth) {
        const float v = std::clamp(normalised, 0.0f, 1.0f);
        randDepth_.store(v, std::memory_order_relaxed);
        // Depth falls into three levels: 0.2 gives 0.1, 0.5 gives 0.5 and 0.7 gives 1.0.
        randLevel_.store(v < 0.33f ? 0.1f : (v < 0.66f ? 0.5f : 1.0f), std::memory_order_relaxed);
    }
    if (index >= RowRandParamReorder && index <= RowRandParamType)
        randomizeReset_.store(true, std::memory_order_release);
    // The derived fields change only when applyMarked drains this mark.
    requests_.mark(index);
}

void ChordProcessor::applyMarked() {
    // Each marked row is applied with its current stored value, so several changes between drains
    // are applied once, with the latest value.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

float ChordProcessor::speedFactor() const {
    // Reads the stored Speed value directly; without value storage it falls back to 0.5, the table
    // default.
    const float v = values_ ? values_[RowSpeed].load(std::memory_order_relaxed) : 0.5f;
    return kChordProcSpeeds[midi::stepOf(v, 4)];
}

void ChordProcessor::applyParameter(int32_t index, float v) {
    // Switch rows count as on above 0.5.
    const bool on = v > 0.5f;
    bool revoice = false;
    switch (index) {
    case RowActive: active_ = on; break;
    case RowLatch:
        // Turning Latch off while playing with no keys held stops the sequence. latch_ is cleared
        // first so that stopSequence already sees latch off.
        if (latch_ && !on && playing_ && heldKeys_.count == 0) {
            latch_ = on;
            stopSequence();
        }
        latch_ = on;
        deriveHoldState();
        break;
    case RowSpeed: {
        const float s = kChordProcSpeeds[midi::stepOf(v, 4)];
        // A new speed while playing requests a resync rather than acting at once.
        if (s != speed_ && playing_) resyncRequest_ = true;
        speed_ = s;
        break;
    }
    case RowSync: sync_ = midi::stepOf(v, 3); break;
    case RowChordMode:
        chordMode_ = midi::stepOf(v, 2);
        applyCorrectMode();
        revoice = true;
        break;
    case RowScale: scale_ = midi::stepOf(v, 1); revoice = true; break;
    case RowRoot: keyRoot_ = midi::stepOf(v, 11); revoice = true; break;
    case RowAdd76:
    case RowAdd9:
        // Either row rebuilds the whole combination from both stored values, in the range 0..15.
        // Example: Add76 Some (2) and Add9 Few (1) give 1 + 4 × 2 = 9.
        combination_ = midi::stepOf(getParameter(RowAdd9), 3) + 4 * midi::stepOf(getParameter(RowAdd76), 3);
        revoice = true;
        break;
    case RowChordLayout: layout_ = midi::stepOf(v, 7); revoice = true; break;
    // Steps 0..4 become 12..60: -1 Oct. gives 12 and 3 Oct. gives 60.
    case RowTranspose: transpose_ = (midi::stepOf(v, 4) + 1) * 12; revoice = true; break;
    case RowMode: phraseMode_ = true; break;
    // Example: v = 0 gives 0.002, v = 0.5 gives 0.02 and v = 1 gives 0.2.
    case RowChordTime: strumStep_ = 0.01f * std::pow(100.0f, std::clamp(v, 0.0f, 1.0f)) * 0.2f; break;
    case RowGrooveMode: grooveMode_ = midi::stepOf(v, 7); break;
    case RowGrooveDepth: grooveDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowHumanizeDepth:
    case RowHumanizeMode: {
        const float d = std::clamp(getParameter(RowHumanizeDepth), 0.0f, 1.0f);
        const int32_t mode = midi::stepOf(getParameter(RowHumanizeMode), 2);
        // Velocity mode (0) zeroes timing and Timing mode (1) zeroes velocity. Velocity depth is
        // d^1.5, so the default 0.3 gives about 0.164.
        humanizeTiming_ = mode == 0 ? 0.0f : d;
        humanizeVelocity_ = mode == 1 ? 0.0f : d * std::sqrt(d);
        break;
    }
    case RowCorrectMode:
        correctMode_ = midi::stepOf(v, 2);
        applyCorrectMode();
        break;
    // Steps 0..12 give keys 24..36, named C1..C2 in the type.
    case RowBassLimit: bassLimit_ = midi::stepOf(v, 12) + 24; revoice = true; break;
    case RowAutoInversion: autoInversion_ = on; revoice = true; break;
    default: break;
    }
    // A voicing change only requests a revoice, and only while playing in phrase mode.
    if (revoice && playing_ && phraseMode_) revoiceRequest_ = true;
}

bool ChordProcessor::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    // Marks left from before are dropped, and again after the full pass, so the pass applies every
    // row exactly once.
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i == RowDummy1 || i == RowDummy2) continue;
        applyParameter(i, getParameter(i));
    }
    requests_.discard();
    // The groove is fetched into the slot before acquire, so master_ holds the owner's current
    // curve.
    fetchMasterGroove();
    master_ = masterGroove_.acquire();
    updateRates();
    // The playing phrase is synced and the sequence stopped before the mirrors are published.
    syncPlayingPhrase(true);
    stopSequence();
    publishMirrors();
    return true;
}

// ---------------------------------------------------------------------------
// Control side: the store

void ChordProcessor::publishPhrase(int32_t p) {
    // Out-of-range slots are ignored. Changes to edit_ reach the player only through this publish.
    if (p < 0 || p >= kChordPhraseCount) return;
    exchange_.publish(p, edit_[p]);
}

void ChordProcessor::phraseChanged(int32_t p, bool resync) {
    p = clampChordPhrase(p);
    publishPhrase(p);
    // The resync is queued through the exchange, not performed here.
    if (resync) exchange_.request(ReqResync, p);
}

void ChordProcessor::setPhraseFromData(int32_t p, const void* data, int32_t size) {
    // Expects p in 0..11, which the call in setData guarantees. stored_ takes the loaded state
    // too, and the flag lets idle notify the editors.
    loadChordPhrase(edit_[p], data, size);
    stored_[p] = edit_[p];
    phraseChanged(p, true);
    phraseDataChanged_.store(true, std::memory_order_release);
}

const void* ChordProcessor::ownerAnswer(int32_t id, int32_t* size) {
    int32_t n = 0;
    const void* answer = owningPatch ? owningPatch->getData(id, &n) : nullptr;
    // size is 0 whenever there is no answer, including when there is no owning patch.
    if (size) *size = answer ? n : 0;
    return answer;
}

void ChordProcessor::fetchMasterGroove() {
    int32_t n = 0;
    const void* answer = ownerAnswer(chordProcTag("mgrv"), &n);
    masterGroove_.publish(phrase::masterGrooveFrom(answer, n));
}

bool ChordProcessor::defaultVelocity(int32_t& velocity) {
    int32_t size = 0;
    const void* answer = ownerAnswer(chordProcTag("dfvl"), &size);
    // Only an exact 4-byte answer is accepted; otherwise velocity is left untouched.
    if (!answer || size != 4) return false;
    std::memcpy(&velocity, answer, 4);
    return true;
}

void ChordProcessor::queuePatternKey(int32_t p, bool internal) {
    exchange_.request(ReqPatternKey, clampChordPhrase(p), internal ? 1 : 0);
}

void ChordProcessor::queuePatternKeyRelease() { exchange_.request(ReqPatternKeyRelease); }

int32_t ChordProcessor::playingItems(uint8_t* items, int32_t capacity) const {
    // The mirrored count is clamped to the mirror's capacity and then to capacity, where a
    // negative capacity gives 0. With items null only the count is returned.
    const int32_t n = std::clamp(playingItemCountMirror_.load(std::memory_order_acquire), 0, kPlayingItemCapacity);
    const int32_t m = std::min(n, std::max(capacity, 0));
    for (int32_t i = 0; i < m; ++i)
        if (items) items[i] = playingItemMirror_[i].load(std::memory_order_relaxed);
    return m;
}

// ---------------------------------------------------------------------------
// Data ids

bool ChordProcessor::setData(int32_t id, const void* data, int32_t size) {
    // When storeChainEntry takes the id, nothing else is done.
    if (storeChainEntry(id, data, size)) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Negative sizes, and a null pointer with a positive size, become 0, so the handlers below see
    // no bytes.
    if (size < 0 || (!data && size > 0)) size = 0;
    if (id >= RowPhrase1 && id < RowPhrase1 + kChordPhraseCount) {
        setPhraseFromData(id - RowPhrase1, data, size);
        return true;
    }
    switch (id) {
    case DataBlock:
        if (!bytes || size < 64) return false;
        std::memcpy(dataBlock_, bytes, 64);
        return true;
    case DataImport:
        // Empty data is accepted without importing; otherwise the import's result is returned.
        return !(bytes && size > 0) || importMidi(currentPhrase(), bytes, size);
    case DataPlay:
    // The numeric id and the four-character tag queue the same request.
    case chordProcTag("play"): exchange_.request(ReqPlay); return true;
    case DataStop:
    case chordProcTag("stop"): exchange_.request(ReqStop); return true;
    case chordProcTag("Vyzz"): exchange_.request(ReqDisabled); return true;
    case chordProcTag("nwgr"):
        // The master groove changed: the player takes the new curve.
        fetchMasterGroove();
        return true;
    case chordProcTag("prer"):
        // A prelude request is one byte; anything else is refused.
        if (!bytes || size != 1) return false;
        exchange_.request(ReqReset, bytes[0] != 0 ? 1 : 0);
        return true;
    case chordProcTag("scal"): {
        // A scale is {int32 scale, int32 root}; anything else is refused.
        if (!bytes || size != 8) return false;
        int32_t scale = 0, root = 0;
        std::memcpy(&scale, bytes, 4);
        std::memcpy(&root, bytes + 4, 4);
        // Mode goes to step 1 (Create), any nonzero scale to Minor, and the root wraps into 0..11:
        // -1 gives 11 and 14 gives 2.
        const int32_t values[3][2] = {{RowChordMode, 1}, {RowScale, scale != 0 ? 1 : 0},
                                      {RowRoot, phrase::positiveMod(root, 12)}};
        const zpParameterTypeString* types[3] = {&chordProcModeType, &chordProcScaleType, &chordProcRootType};
        // The flag spans all three changes so that setParameter does not report this scale back to
        // the owner.
        receivingScaleFlag_.store(true, std::memory_order_release);
        for (int32_t i = 0; i < 3; ++i) {
            const float value = types[i]->fromStepIndex(values[i][1]);
            // With a parent the change goes through the parent; otherwise it is set here directly.
            if (dspParent_)
                static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->childParameterChanged(this, values[i][0], value);
            else
                setParameter(values[i][0], value);
        }
        receivingScaleFlag_.store(false, std::memory_order_release);
        return true;
    }
    default: return false;
    }
}

const void* ChordProcessor::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // n aliases either the caller's size or a local, so every path can set it; it stays 0 for null
    // replies.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= RowPhrase1 && id < RowPhrase1 + kChordPhraseCount) {
        const ChordPhrase& p = edit_[id - RowPhrase1];
        // The record itself is the saved form: 3 entries give (3 + 1) × 12 = 48 bytes.
        n = chordPhraseBytes(p);
        return &p;
    }
    const bool playing = isPlaying();
    switch (id) {
    case DataPatternModel: n = ChordSeqPatternModel::kReportedSize; return editors_->patternModel();
    case DataPhraseSetModel: n = ChordSeqEditors::kPhraseSetReportedSize; return editors_->phraseSetModel();
    case DataChordName: {
        // Clamping shows index 0 of each table while no chord (-1) is detected.
        const int32_t root = std::clamp(chordRoot(), 0, 11);
        const int32_t type = std::clamp(chordType(), 0, kChordTypeCount - 1);
        // Replies are written into member buffers, so a later call for the same id overwrites data
        // a caller may still hold.
        std::memset(chordNameReply_, 0, sizeof(chordNameReply_));
        std::snprintf(chordNameReply_, sizeof(chordNameReply_), "%s%s", kChordRootNames[root],
                      kChordTypeTable[type].suffix);
        n = 16;
        return chordNameReply_;
    }
    case DataSpread: {
        std::memset(spreadReply_, 0, sizeof(spreadReply_));
        const float mirrored = sampleRateMirror_.load(std::memory_order_relaxed);
        const float rate = mirrored > 0.0f ? mirrored : 44100.0f;
        std::snprintf(spreadReply_, sizeof(spreadReply_), "%d ms",
                      static_cast<int>(1000.0f * static_cast<float>(spreadMirror_.load(std::memory_order_relaxed)) / rate));
        n = 64;
        return spreadReply_;
    }
    case DataTransport:
    case chordProcTag("tran"):
        // Seven int32 fields, 28 bytes. Only running and hold are filled; the rest are -1.
        transportReply_[0] = -1;
        transportReply_[1] = runningMirror_.load(std::memory_order_relaxed);
        transportReply_[2] = -1;
        transportReply_[3] = holdMirror_.load(std::memory_order_relaxed);
        transportReply_[4] = transportReply_[5] = transportReply_[6] = -1;
        n = 28;
        return transportReply_;
    case DataPosition:
        // While stopped there is no reply, and size is 0.
        if (!playing) return nullptr;
        floatReply_ = positionMirror_.load(std::memory_order_relaxed);
        n = 4;
        return &floatReply_;
    case DataPhraseName:
        std::memset(phraseNameReply_, 0, sizeof(phraseNameReply_));
        // The phrase index is clamped to 0..11 and shown from 1, so index 0 gives "Pattern 1".
        std::snprintf(phraseNameReply_, sizeof(phraseNameReply_), "Pattern %d", std::clamp(currentPhrase(), 0, 11) + 1);
        n = 16;
        return phraseNameReply_;
    case chordProcTag("CADi"): n = 20; return kCadInfo;
    case chordProcTag("CADs"):
        // Root and type are sent one higher, so 0 means stopped.
        cadsReply_[0] = playing ? chordRoot() + 1 : 0;
        cadsReply_[1] = playing ? chordType() + 1 : 0;
        n = 8;
        return cadsReply_;
    case chordProcTag("curp"):
        // Without a valid mirrored value there is no reply.
        if (!curpValid_.load(std::memory_order_acquire)) return nullptr;
        floatReply_ = curpMirror_.load(std::memory_order_relaxed);
        n = 4;
        return &floatReply_;
    case chordProcTag("lpfr"):
        if (!playing) return nullptr;
        intReply_ = loopFramesMirror_.load(std::memory_order_relaxed);
        n = 4;
        return &intReply_;
    case chordProcTag("patt"):
        intReply_ = currentPhrase();
        n = 4;
        return &intReply_;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Idle

void ChordProcessor::idle() {
    exchange_.collect();
    masterGroove_.collect();
    // Without an owning patch the pending flag is not consumed, and the report waits until a patch
    // is present.
    if (owningPatch && scaleReportPending_.exchange(false, std::memory_order_acq_rel)) {
        const int32_t report[2] = {scaleReport_[0].load(), scaleReport_[1].load()};
        owningPatch->setData(chordProcTag("scal"), report, 8);
    }
    // Each flag is cleared as it is read, so every change reaches the editors once.
    editors_->deliver(phraseDataChanged_.exchange(false, std::memory_order_acq_rel),
                      playingItemChanged_.exchange(false, std::memory_order_acq_rel),
                      phraseSetChanged_.exchange(false, std::memory_order_acq_rel),
                      randomizeReset_.exchange(false, std::memory_order_acq_rel));
    if (zpObserver* observer = getObserver()) {
        // Without an observer these flags stay set and are reported once an observer appears.
        if (tranChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, chordProcTag("tran"), 0.0f, nullptr, 0);
        if (chordNameChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, DataChordName, 0.0f, nullptr, 0);
        if (phraseNameChanged_.exchange(false, std::memory_order_acq_rel))
            observer->notify(this, NotifyUserData, DataPhraseName, 0.0f, nullptr, 0);
    }
    // The base idle runs after this module's own work.
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
