/*
 * Plays a sliced loop as a timed pattern of slice notes, with one editable pattern per variation.
 * The control side edits the live_ patterns through setData (loop import, raw pattern data,
 * randomize, revert, copy, paste and single-event edits) and publishes each one with commit into
 * exchange_, together with requests for audition, resync and stop. On the audio side,
 * syncPlayingPattern copies the current variation's pattern into working_. handleScheduledEvent
 * sends the scheduler's head event and queues the next, so one slice event is pending at a time.
 * Keys at or above the split key start, stop and transpose the loop, and keys below it play single
 * slices. Atomic mirrors carry position, play state and the scheduled index back to getData.
 */
#include "modules/midi/slices/RexPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/SampleREX.h"
#include "engine/VyContent.h"
#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Each option list is indexed through midi::stepOf with its option count minus one. Speed picks
// from kRexSpeeds, Swing Mode from kRexSwingSteps and Quantize Grid from kRexGrids, in the listed
// order.
const zpParameterTypeString rexSpeedType("Half|Normal|Double");
const zpParameterTypeString rexSplitType(
    "Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only");
const zpParameterTypeString rexSwingType("1/32|1/16|1/8|1/4");
const zpParameterTypeString rexVariationType("Variation 1|Variation 2|Variation 3|Variation 4");
const zpParameterTypeString rexGridType("1/32|1/32T|1/16|1/16T");
const zpParameterTypeString rexSyncType("Off|On");
const zpParameterTypeString rexLengthType("Original|1 Bar|2 Bar|3 Bar|4 Bar");

// Rows 0 to 11 are public parameters with a type and a default. The data rows carry no type and
// put their group in the third field, where text rows use the 'text' four-character code.
#define REX_ROW(i, key, name, type, def) {i, key, 0, def, name, type, "", 0, nullptr}
#define REX_DATA(i, key, name, group) {i, key, group, 0.0f, name, nullptr, "", 0, nullptr}

const ParameterInfo kRexPlayerTable[RexPlayer::kParameterCount] = {
    REX_ROW(0, "Latch", "Latch On/Off", &zpTypes::onOff, 0.0f),
    REX_ROW(1, "Speed", "Speed", &rexSpeedType, 0.5f),
    REX_ROW(2, "SplitMode", "Split Mode", &rexSplitType, 0.3f),
    REX_ROW(3, "Keytrack", "Keytracking", &zpTypes::percent, 1.0f),
    REX_ROW(4, "Retrigger", "Retrigger", &zpTypes::onOff, 0.0f),
    REX_ROW(5, "SwingDepth", "Swing", &zpTypes::percent, 0.0f),
    REX_ROW(6, "SwingMode", "Swing Mode", &rexSwingType, 0.33f),
    REX_ROW(7, "CurVariation", "Current Variation", &rexVariationType, 0.0f),
    REX_ROW(8, "HQDepth", "Quantize Depth", &zpTypes::percent, 0.0f),
    REX_ROW(9, "HQGrid", "Quantize Grid", &rexGridType, 0.0f),
    REX_ROW(10, "HostSync", "Host Sync", &rexSyncType, 0.0f),
    REX_ROW(11, "Length", "Loop Length", &rexLengthType, 0.4f),
    REX_DATA(12, "VARIATION1", "Variation 1", 0),
    REX_DATA(13, "VARIATION2", "Variation 2", 0),
    REX_DATA(14, "VARIATION3", "Variation 3", 0),
    REX_DATA(15, "VARIATION4", "Variation 4", 0),
    REX_DATA(16, "VARIATIONNAME1", "Variation Name 1", rux::fourCC("text")),
    REX_DATA(17, "VARIATIONNAME2", "Variation Name 2", rux::fourCC("text")),
    REX_DATA(18, "VARIATIONNAME3", "Variation Name 3", rux::fourCC("text")),
    REX_DATA(19, "VARIATIONNAME4", "Variation Name 4", rux::fourCC("text")),
    REX_DATA(20, "IMPORT_REXFILE", "Import RexFile", rux::fourCC("text")),
};

#undef REX_ROW
#undef REX_DATA

// Each table is indexed by the step of its parameter. Split keys are MIDI notes: 0 lets every key
// start the loop and 128 lets none do. Swing steps and grids are in beats.
constexpr float kRexSpeeds[3] = {0.5f, 1.0f, 2.0f};
constexpr int32_t kRexSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
constexpr float kRexSwingSteps[4] = {0.125f, 0.25f, 0.5f, 1.0f};
constexpr float kRexGrids[4] = {0.125f, 0.1666667f, 0.25f, 0.3333333f};
// The ten randomizer plans, used in turn through randomizeCounter_. Each row switches the swap,
// repeat and reshuffle stages of randomize, in that order.
constexpr bool kRexPlan[10][3] = {{false, false, true}, {false, true, true}, {false, true, true},
                                  {true, false, false}, {false, false, true}, {true, false, true},
                                  {false, true, true},  {true, true, false},  {false, false, true},
                                  {true, true, true}};
// The number of swap attempts randomize makes before it restores the base.
constexpr int32_t kRexSwapTries = 64;

// Builds a slice event with kind byte 0x10, key 24 plus the slice index, velocity 100 and a float
// 1.0 at byte 12. Slice 0 sounds on key 24 and slice 5 on 29.
void rexEvent(RexEvent& e, int32_t slice, float position) {
    e = RexEvent();
    e.note[0] = 0x10;
    e.note[1] = static_cast<uint8_t>(24 + slice);
    e.note[2] = 100;
    const float one = 1.0f;
    std::memcpy(e.note + 12, &one, 4);
    e.slice = static_cast<uint8_t>(slice);
    e.position = position;
}

// Gives the position within a four-beat span, through slices::wrapInto.
float rexMod4(float x) { return static_cast<float>(slices::wrapInto(x, 4.0)); }

} // namespace

void RexPlayer::defaultPattern(RexPattern& p) {
    p = RexPattern();
    // Sixteen slices a quarter beat apart fill one four-beat pattern, so slice 15 starts at 3.75.
    for (int32_t k = 0; k < 16; ++k) rexEvent(p.events[k], k, 0.25f * static_cast<float>(k));
    p.count = 16;
    p.length = 4.0f;
}

RexPlayer::RexPlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPartArp(parent, streamInfo) {
    for (int32_t v = 0; v < kVariations; ++v) {
        // live_ starts empty while backup_ holds the default pattern, which Revert (data 23)
        // copies back.
        live_[v] = RexPattern();
        defaultPattern(backup_[v]);
        std::snprintf(names_[v], sizeof(names_[v]), "Variation %d", v + 1);
    }
    clipboard_ = RexPattern();
    working_ = RexPattern();
    setParameterTable(kRexPlayerTable, kPublicParameters, kParameterCount);
    // Each default is stored through the base setter and applied at once. discard then clears any
    // pending marks so they are not applied a second time.
    for (int32_t i = 0; i < RowVariation1; ++i) {
        zpDSP::setParameter(i, kRexPlayerTable[i].defaultValue);
        applyParameter(i, kRexPlayerTable[i].defaultValue);
    }
    requests_.discard();
    variation1Length_.store(live_[0].length, std::memory_order_relaxed);
    // Every variation is committed once, so the exchange holds a pattern for each.
    for (int32_t v = 0; v < kVariations; ++v) commit(v);
}

RexPlayer::~RexPlayer() = default;

zpDSP* createRexPlayer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<RexPlayer>(parent, streamInfo);
}

// ---------------------------------------------------------------------------
// Parameters

void RexPlayer::setParameter(int32_t index, float normalised) {
    // Every in-range index is marked, data rows included, but applyMarked only drains indices
    // below RowVariation1.
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void RexPlayer::applyMarked() {
    // midiEvent and process both call this first, so parameter changes land before an event or
    // block is handled.
    requests_.drain(RowVariation1, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

int32_t RexPlayer::currentVariation() const {
    // Falls back to variation 0 while no parameter values exist.
    return values_ ? midi::stepOf(values_[RowCurVariation].load(std::memory_order_relaxed), 3) : 0;
}

// Control-side counterpart of updatePlayLength. It reads the Length step from the stored value, or
// uses 2 while none exists. A nonzero step caps the length at that many bars when that is shorter:
// a 16-beat variation with 4-beat bars plays 8 beats at step 2 and all 16 at step 0. The result is
// never below a quarter beat.
float RexPlayer::playLengthFor(float variationLength) const {
    const int32_t step = values_ ? midi::stepOf(values_[RowLength].load(std::memory_order_relaxed), 4) : 2;
    const float bar = barLengthMirror_.load(std::memory_order_relaxed);
    float length = variationLength;
    if (step > 0 && static_cast<float>(step) * bar < length) length = static_cast<float>(step) * bar;
    return std::max(length, 0.25f);
}

// Counts the events that start inside the play length and stops at the first one past it, so
// positions must ascend. An event within 0.05 of the end is left out: with play length 4, an event
// at 3.96 is not counted.
int32_t RexPlayer::countInLength(const RexPattern& p, float playLength) {
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].position + 0.05f > playLength) return i;
    return p.count;
}

void RexPlayer::applyParameter(int32_t index, float v) {
    switch (index) {
    // Turning latch off while the loop plays with no key held stops it, since no release will come
    // to do so.
    case RowLatch: {
        const bool on = v > 0.5f;
        if (latch_ && !on && playing_ && heldKeys_.count == 0) stopPlayback();
        latch_ = on;
        break;
    }
    // A new speed changes the rates, so a playing loop is resynced at its position to reschedule
    // the pending event.
    case RowSpeed:
        speedFactor_ = kRexSpeeds[midi::stepOf(v, 2)];
        updateRates();
        if (playing_) resync(position_);
        break;
    // Loop Only maps to key 0 and Slices Only to key 128.
    case RowSplitMode: splitKey_ = kRexSplitKeys[midi::stepOf(v, 7)]; break;
    case RowKeytrack: keytrack_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowRetrigger: retrigger_ = v > 0.5f; break;
    case RowSwingDepth: swingDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowSwingMode: swingStep_ = kRexSwingSteps[midi::stepOf(v, 3)]; break;
    // Switching variation takes the new pattern and recomputes the play length. If the loop is
    // playing, the queue is then rebuilt from the current position.
    case RowCurVariation:
        current_ = midi::stepOf(v, 3);
        syncPlayingPattern(false);
        updatePlayLength();
        if (playing_) resync(position_);
        break;
    // Either quantize setting moves event times, so a playing loop is resynced.
    case RowQuantizeDepth:
    case RowQuantizeGrid:
        if (index == RowQuantizeDepth) quantizeDepth_ = std::clamp(v, 0.0f, 1.0f);
        else quantizeGrid_ = kRexGrids[midi::stepOf(v, 3)];
        if (playing_) resync(position_);
        break;
    // Host sync has a single step: 0 is Off and 1 is On.
    case RowHostSync: hostSync_ = midi::stepOf(v, 1) == 1; break;
    case RowLength:
        // A step of 0 keeps the variation's own length in updatePlayLength.
        lengthStep_ = midi::stepOf(v, 4);
        updatePlayLength();
        if (playing_) resync(position_);
        break;
    default: break;
    }
}

void RexPlayer::updateRates() {
    // Without stream info, the previous rates stay. transportChanged compares lastBeatsPerSample_
    // with the new value to detect a tempo change.
    if (!streamInfo_) return;
    rates_.read(*streamInfo_, speedFactor_);
    barLengthMirror_.store(rates_.barLength, std::memory_order_relaxed);
    lastBeatsPerSample_ = streamInfo_->getBeatsPerSample();
}

void RexPlayer::updatePlayLength() {
    // Every variation plays for variation 1's length, capped by the Length step in bars, kept
    // finite and kept at a quarter beat or more. The acquire load pairs with the release store in
    // commit.
    float length = variation1Length_.load(std::memory_order_acquire);
    if (lengthStep_ > 0 && static_cast<float>(lengthStep_) * rates_.barLength < length)
        length = static_cast<float>(lengthStep_) * rates_.barLength;
    playLength_ = std::max(slices::finiteOr(length, 4.0f), 0.25f);
    eventsInLength_ = countInLength(working_, playLength_);
    eventsInLengthMirror_.store(eventsInLength_, std::memory_order_relaxed);
}

// Applies every public parameter from its stored value, clearing marks before and after. It then
// forces a fresh copy of the current pattern and leaves the player stopped.
bool RexPlayer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    requests_.discard();
    updateRates();
    for (int32_t i = 0; i < RowVariation1; ++i) applyParameter(i, getParameter(i));
    requests_.discard();
    syncPlayingPattern(true);
    updatePlayLength();
    stopPlayback();
    return true;
}

// ---------------------------------------------------------------------------
// Control side

void RexPlayer::commit(int32_t v) {
    // Sanitizes the edited pattern before publishing it. Variation 1's length is stored first
    // because it sets the play length of every variation.
    if (v < 0 || v >= kVariations) return;
    slices::sanitize(live_[v]);
    if (v == 0) variation1Length_.store(live_[0].length, std::memory_order_release);
    exchange_.publish(v, live_[v], true);
}

void RexPlayer::lengthUpdate() {
    // Asks the audio side to recompute the play length and resync. Marking Length again makes
    // applyParameter run for it on the audio side after the new length is published.
    exchange_.request(ReqResync);
    // The Length parameter is announced again with its own value.
    setParameter(RowLength, getParameter(RowLength));
}

// bytes holds a path, read up to its first zero byte. An empty path, one of kMaxPathBytes or more,
// or a missing content store fails. Only an item of kind 1 that casts to SampleREX and has
// transients is used. A slice count above RexPattern::kMaxEvents imports nothing but still
// requests a resync.
bool RexPlayer::importRex(const uint8_t* bytes, int32_t size) {
    const size_t length = bytes && size > 0 ? strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : 0;
    content* store = owningPatch ? owningPatch->contentStore : nullptr;
    if (length == 0 || length >= static_cast<size_t>(kMaxPathBytes) || !store) return false;
    const std::string path(reinterpret_cast<const char*>(bytes), length);
    VyContentItem* item = store->load(path.c_str(), true, false);
    if (!item) return false;
    auto* loop = item->kind == 1 ? dynamic_cast<SampleREX*>(static_cast<Sample*>(item)) : nullptr;
    bool imported = false;
    if (loop && loop->transients && loop->transientCount > 0) {
        const int32_t n = loop->transientCount;
        if (n <= RexPattern::kMaxEvents) {
            RexPattern p;
            // Transient k becomes slice k at its beat; a non-finite beat becomes 0.
            for (int32_t k = 0; k < n; ++k) rexEvent(p.events[k], k, slices::finiteOr(loop->transients[k].beat, 0.0f));
            // The entry after the last transient gives the loop end. The end is rounded up to
            // whole four-beat bars when it lies more than 0.1 beyond one: 6 becomes 8, while 8.05
            // stays 8.05.
            float end = slices::finiteOr(loop->transients[n].beat, 4.0f);
            if (std::fmod(end, 4.0f) > 0.1f) end = 4.0f * (std::trunc(end / 4.0f) + 1.0f);
            p.length = end;
            p.count = n;
            // The import replaces every variation and its backup with the same pattern.
            for (int32_t v = 0; v < kVariations; ++v) {
                live_[v] = p;
                backup_[v] = p;
                commit(v);
            }
            imported = true;
        }
        lengthUpdate();
    }
    // The library use belongs to the loop's rendering; only the reference this load took is given back.
    item->release();
    return imported;
}

bool RexPlayer::setData(int32_t id, const void* data, int32_t size) {
    if (storeChainEntry(id, data, size)) return true;
    // A negative size, or a null buffer with a positive size, is treated as empty.
    if (size < 0 || (!data && size > 0)) size = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Pattern data replaces both the live pattern and its backup, but only when
    // slices::readRexPattern accepts it.
    if (id >= RowVariation1 && id < RowVariation1 + kVariations) {
        const int32_t v = id - RowVariation1;
        RexPattern p;
        if (!slices::readRexPattern(p, bytes, size)) return false;
        live_[v] = p;
        backup_[v] = p;
        commit(v);
        lengthUpdate();
        return true;
    }
    if (id >= RowVariationName1 && id < RowVariationName1 + kVariations) {
        // A name holds up to 127 characters in a zero-filled 128-byte buffer; longer text is
        // rejected and null data clears the name.
        const size_t length = bytes ? strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : 0;
        if (length > 127) return false;
        std::memset(names_[id - RowVariationName1], 0, 128);
        if (length) std::memcpy(names_[id - RowVariationName1], bytes, length);
        return true;
    }
    // Ids handled from here on act on the variation chosen by the Current Variation parameter.
    const int32_t c = currentVariation();
    switch (id) {
    case RowImportRex: return importRex(bytes, size);
    case 22: {
        RexPattern& p = live_[c];
        // Randomizes the live pattern, using the backup as its base.
        randomize(p, backup_[c]);
        commit(c);
        return true;
    }
    case 23:
        live_[c] = backup_[c];
        commit(c);
        return true;
    case 24: clipboard_ = live_[c]; return true;
    case 25:
        // Pasting an empty clipboard is accepted and changes nothing.
        if (clipboard_.count <= 0) return true;
        live_[c] = clipboard_;
        commit(c);
        return true;
    case 26: {
        // An event edit needs at least 16 bytes. The first three ints are the event index, the
        // operation and its argument, and the index must name an existing event.
        if (!bytes || size < 16) return false;
        int32_t r[3];
        std::memcpy(r, bytes, 12);
        RexPattern& p = live_[c];
        if (r[0] < 0 || r[0] >= p.count) return false;
        RexEvent& e = p.events[r[0]];
        switch (r[1]) {
        case 0: {
            // Sets the slice key to 24 plus the argument, wrapped to a byte. An argument of 10
            // gives 34, while -30 wraps to 250 and is rejected.
            const int32_t note = (24 + r[2]) & 0xFF;
            if (note > 127) return false;
            e.note[1] = static_cast<uint8_t>(note);
            commit(c);
            return true;
        }
        case 1:
            // Toggles bit 0 of flags, the mute bit that handleScheduledEvent and the view read.
            e.flags ^= 1u;
            commit(c);
            return true;
        case 2: {
            if (e.key() > 127) return false;
            // The audition lasts until the next event, or until the pattern end for the last one,
            // clamped to 1/16..4 beats; process plays it.
            const float next = r[0] + 1 < p.count ? p.events[r[0] + 1].position : p.length;
            exchange_.request(ReqAudition, e.key(), 0, std::clamp(next - e.position, 0.0625f, 4.0f));
            return true;
        }
        default: return false;
        }
    }
    // drainRequests turns this into an immediate stop, or a stop on release while keys are held.
    case rux::fourCC("Vyzz"): exchange_.request(ReqVyzz); return true;
    default: return false;
    }
}

const void* RexPlayer::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null. Replies point into member buffers, which the next call for the same id
    // overwrites.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= RowVariation1 && id < RowVariation1 + kVariations) {
        const RexPattern& p = live_[id - RowVariation1];
        // Copies 8 bytes plus 32 per event from the start of the pattern, so 16 events give 520
        // bytes.
        n = std::clamp(p.count, 0, RexPattern::kMaxEvents) * 32 + 8;
        std::memcpy(scratch_, &p, static_cast<size_t>(n));
        return scratch_;
    }
    if (id >= RowVariationName1 && id < RowVariationName1 + kVariations) {
        const char* name = names_[id - RowVariationName1];
        // The size includes the terminating zero.
        n = static_cast<int32_t>(strnlen(name, 127)) + 1;
        return name;
    }
    const bool playing = isPlaying();
    switch (id) {
    case 27: {
        // Builds the edit view of the current variation. For each event it holds the start after
        // quantize and swing, the slice number (key minus 24), and 1 when unmuted or 0 when muted.
        // count covers only the events inside the play length, but the arrays are filled for all
        // events.
        const RexPattern& p = live_[currentVariation()];
        view_ = RexView();
        view_.playLength = playLengthFor(variation1Length_.load(std::memory_order_relaxed));
        const int32_t count = countInLength(p, view_.playLength);
        view_.count = count;
        const float grid = kRexGrids[midi::stepOf(getParameter(RowQuantizeGrid), 3)];
        const float qDepth = getParameter(RowQuantizeDepth);
        const float step = kRexSwingSteps[midi::stepOf(getParameter(RowSwingMode), 3)];
        const float sDepth = getParameter(RowSwingDepth);
        auto startOf = [&](int32_t i) {
            float t = p.events[i].position;
            t += slices::quantizeShift(t, grid) * qDepth;
            return t + swingDelay(t, step) * sDepth;
        };
        for (int32_t i = 0; i < p.count; ++i) {
            view_.start[i] = startOf(i);
            view_.slice[i] = static_cast<float>(p.events[i].key()) - 24.0f;
            view_.unmuted[i] = (p.events[i].flags & 1u) ? 0.0f : 1.0f;
        }
        // An unmuted event lasts until the next unmuted one, a muted event until the next event,
        // and the last one until the pattern end. With events at 0, 1 (muted) and 2 in an 8-beat
        // pattern, and no swing or quantize, the durations are 2, 1 and 6.
        for (int32_t i = 0; i < p.count; ++i) {
            const bool muted = (p.events[i].flags & 1u) != 0;
            int32_t j = i + 1;
            if (!muted)
                while (j < p.count && (p.events[j].flags & 1u)) ++j;
            view_.duration[i] = j < p.count ? view_.start[j] - view_.start[i] : p.length - view_.start[i];
        }
        n = static_cast<int32_t>(sizeof(RexView));
        return &view_;
    }
    case 28:
        floatReply_ = playing ? positionMirror_.load(std::memory_order_relaxed) + 8.0f : -1.0f;
        n = 4;
        return &floatReply_;
    case 29: {
        const int32_t s = scheduledMirror_.load(std::memory_order_relaxed);
        // Reports the event before the scheduled one, which is the one last sent. A scheduled
        // index of 0 maps to the last event of the previous pass, and -1 is reported when stopped.
        intReply_[0] = playing ? (s == 0 ? eventsInLengthMirror_.load(std::memory_order_relaxed) - 1 : s - 1) : -1;
        n = 4;
        return intReply_;
    }
    case rux::fourCC("trig"):
        // Reports the split key, from 0 to 128.
        intReply_[0] = kRexSplitKeys[midi::stepOf(getParameter(RowSplitMode), 7)];
        n = 4;
        return intReply_;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Randomizer (data 22)

void RexPlayer::restoreSliceOrder(RexPattern& p, int32_t n) {
    // Puts each of the first n events back on its own key, 24 plus its index, with 80% chance, so
    // after a sort most slices again follow time order.
    for (int32_t i = 0; i < n; ++i)
        if (rand01() > 0.2f) p.events[i].note[1] = static_cast<uint8_t>(24 + i);
}

// Compares the tightest spacing among the first n events, the gap from the last one to the pattern
// end included, in the result and in the base. The result is rejected when its spacing falls below
// 70% of the base's: a base spacing of 0.25 allows down to 0.175, so two events left 0.125 apart
// are refused.
bool RexPlayer::randomizeRejected(const RexPattern& p, const RexPattern& base, int32_t n) const {
    auto smallestGap = [n](const RexPattern& r) {
        float gap = 10000.0f;
        for (int32_t i = 1; i < std::min(n, r.count); ++i) gap = std::min(gap, r.events[i].position - r.events[i - 1].position);
        return gap;
    };
    const float a = smallestGap(base), b = smallestGap(p);
    const float h = n > 0 && n <= base.count ? base.length - base.events[n - 1].position : 0.0f;
    const float g = n > 0 && n <= p.count ? p.length - p.events[n - 1].position : 0.0f;
    return std::min(h, a) * 0.7f > std::min(g, b);
}

void RexPlayer::randomize(RexPattern& p, const RexPattern& base) {
    // n counts the events inside the current play length. Plan rows 0, 3, 6 and 9 build on the
    // previous randomization, and the others restart from the base.
    const int32_t n = countInLength(p, playLengthFor(variation1Length_.load(std::memory_order_relaxed)));
    const int32_t f = randomizeCounter_;
    const bool* plan = kRexPlan[f];
    auto restore = [&] {
        // Copies the base events over p but keeps each event's current mute bit.
        const int32_t count = std::min(p.count, base.count);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t mute = p.events[i].flags & 1u;
            p.events[i] = base.events[i];
            p.events[i].flags = (p.events[i].flags & ~1u) | mute;
        }
    };
    if (f % 3 != 0) restore();
    if (plan[0]) {
        // Without a whole bar there is no distance to swap over.
        const int32_t bars = static_cast<int32_t>(p.length * 0.25f + 0.025f);
        if (bars > 0 && n > 0) {
            bool accepted = false;
            // Each attempt starts again from the base and makes one pass, or two when rand01
            // returns at least 2/3.
            for (int32_t attempt = 0; attempt < kRexSwapTries && !accepted; ++attempt) {
                restore();
                const int32_t passes = 1 + static_cast<int32_t>(1.5f * rand01());
                float l = 0.0f;
                for (int32_t pass = 0; pass < passes; ++pass) {
                    const float A = rand01(), B = rand01(), C = rand01();
                    for (int32_t j = 0; j < bars; ++j) {
                        // In each bar, a window of width o (up to 2 beats) at u in the first half
                        // swaps with one at t in the second half, moved by their distance rounded
                        // down to half a beat. With A 0.25, B 0 and C 0.5 in bar 0: o is 0.5, u is
                        // 0, t is 2.75 and l is 2.5. Events in [0, 0.5] move to [2.5, 3], and
                        // those in [2.75, 3.25] move to [0.25, 0.75].
                        const float o = 2.0f * A;
                        const float u = 4.0f * static_cast<float>(j) + (2.0f - o) * B;
                        const float t = 4.0f * static_cast<float>(j) + 2.0f + (2.0f - o) * C;
                        l = (t - u) - std::fmod(t - u, 0.5f);
                        for (int32_t i = 0; i < n; ++i) {
                            float& pos = p.events[i].position;
                            if (u <= pos && pos <= u + o) pos += l;
                            else if (t <= pos && pos <= t + o) pos -= l;
                        }
                    }
                    // Positions no longer ascend, so the first n events are sorted again before
                    // their keys are reassigned.
                    slices::sortEvents(p, -1, n);
                    restoreSliceOrder(p, n);
                }
                // Acceptance also needs the last shift computed, which is l from the final bar of
                // the final pass, to be at least 0.6 beats.
                accepted = !randomizeRejected(p, base, n) && l >= 0.6f;
            }
            if (!accepted) restore();
        }
    }
    // Repeat stage: each event after the first takes the previous event's key with 5% chance, and
    // with 2% chance the following event takes it too.
    if (plan[1]) {
        if (!plan[0]) restoreSliceOrder(p, n);
        for (int32_t i = 1; i < n; ++i) {
            const float r = rand01();
            if (r > 0.95f) {
                p.events[i].note[1] = p.events[i - 1].note[1];
                if (r > 0.98f && i < n - 1) p.events[i + 1].note[1] = p.events[i - 1].note[1];
            }
        }
    }
    // Reshuffle stage: about 20% of events get a random slice key from 24 to 24 plus n minus one.
    if (plan[2] && n > 0) {
        for (int32_t i = 0; i < n; ++i) {
            const float d = rand01();
            if (!(d > 0.8f)) continue;
            const uint8_t s = static_cast<uint8_t>(24 + static_cast<int32_t>((static_cast<float>(n) - 0.1f) * rand01()));
            p.events[i].note[1] = s;
            const float bar = rexMod4(p.events[i].position);
            // Stronger draws copy that key to every event at the same place within a four-beat
            // bar, found in a 0.1-beat window starting 0.05 earlier. An event at 4.5 also rekeys
            // events at 0.5, 8.5 and 12.5.
            if (d > 0.92f || (bar <= 3.3f && d > 0.85f)) {
                float u = p.events[i].position - 0.05f;
                if (u >= 0.0f) u = rexMod4(u);
                for (int32_t k = 0; k < p.count; ++k) {
                    const float q = rexMod4(p.events[k].position);
                    if (q > u && q < u + 0.1f) p.events[k].note[1] = s;
                }
            }
        }
    }
    // Moves to the next plan row, wrapping after ten.
    randomizeCounter_ = (f + 1) % 10;
}

// ---------------------------------------------------------------------------
// Audio thread

void RexPlayer::forward3(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t m[3] = {status, data1, data2};
    forwardMidiEvent(m);
}

// Returns true only when a new pattern was copied into working_. A variation change or force
// resets workingRevision_ to 0, so the take is not compared against the old variation's revision.
bool RexPlayer::syncPlayingPattern(bool force) {
    if (force || workingVariation_ != current_) {
        workingVariation_ = current_;
        workingRevision_ = 0;
    }
    const auto taken = exchange_.take(current_, working_, workingRevision_, [](const RecorderOp&, RexPattern&) {});
    if (taken == PhraseExchange<RexPattern>::Unchanged) return false;
    eventsInLength_ = countInLength(working_, playLength_);
    eventsInLengthMirror_.store(eventsInLength_, std::memory_order_relaxed);
    return true;
}

void RexPlayer::drainRequests() {
    // Runs on the audio side. An audition is stored for process to play, Vyzz stops now or on
    // release, and a resync recomputes the play length.
    exchange_.requests().drain([this](const PhraseRequest& r) {
        switch (r.kind) {
        case ReqAudition:
            pendingAudition_ = std::clamp(r.a, 0, 127);
            pendingAuditionBeats_ = r.f;
            break;
        case ReqVyzz:
            if (heldKeys_.count > 0) stopOnRelease_ = true;
            else stopPlayback();
            break;
        case ReqResync:
            updatePlayLength();
            if (playing_) resync(position_);
            break;
        default: break;
        }
    });
}

double RexPlayer::hostStart() const {
    // The loop follows the host only when the host runs and sync is on; otherwise it starts at 0.
    // The song position is folded into one bar, minus the play length if it lies beyond it. With
    // bar 4, play length 2 and song position 7, this gives 3 and then 1.
    if (!(hostRunning_ && hostSync_ && streamInfo_)) return 0.0;
    double p = slices::wrapInto(streamInfo_->getSongPosition(), rates_.barLength);
    if (p > playLength_) p -= playLength_;
    return p;
}

bool RexPlayer::midiEvent(const uint8_t* m, int32_t, bool) {
    if (!m) return false;
    applyMarked();
    const uint8_t kind = m[0] & 0xF0;
    // Messages of kind 0x30 are kept so stopPlayback can send the last one again, and are passed
    // on as well.
    if (kind == 0x30) {
        std::memcpy(lastBend_, m, sizeof(lastBend_));
        lastBendValid_ = true;
        return forwardMidiEvent(m);
    }
    if (kind != 0x90 && kind != 0x10 && kind != 0x80) return forwardMidiEvent(m);
    const int32_t key = m[1];
    if (key > 127) return true;
    // Note-ons of kind 0x90 or 0x10 with velocity start here; zero velocity falls through to the
    // release path.
    if ((kind == 0x90 || kind == 0x10) && m[2] > 0) {
        // Kind 0x10 carries a semitone offset, clamped to a signed byte and stored per key so the
        // matching release resolves to the same shifted key.
        const int32_t offset = kind == 0x10 ? std::clamp(midi::readInt(m, midi::kSemitoneAt), -128, 127) : 0;
        keyOffset_[key] = static_cast<int16_t>(offset);
        const int32_t k = key + offset;
        // Keys outside 0..127 play nothing.
        if (k < 0 || k > 127) return true;
        // At or above the split key, a note starts the loop, transposed by its distance from 24
        // keys above the split. With split 36, key 60 plays untransposed and key 48 an octave
        // down.
        if (k >= splitKey_) {
            heldKeys_.addNote(k);
            keyVelocity_ = m[2];
            transposition_ = static_cast<float>(k - splitKey_ - 24);
            // Without retrigger, more keys while playing only update velocity and transposition.
            if (playing_ && !retrigger_) return true;
            syncPlayingPattern(false);
            if (working_.count == 0) return true;
            playing_ = true;
            stopOnRelease_ = false;
            nextEvent_ = 0;
            // Playback restarts from event 0 at the host position when synced, and at 0 otherwise.
            resync(hostStart());
        } else if (k >= 24 && k - 24 < working_.count) {
            uint8_t e[32];
            midi::makeNoteOn(e, k, m[2]);
            forwardMidiEvent(e);
        }
        return true;
    }
    const int32_t k = key + keyOffset_[key];
    if (k < 0 || k > 127) return true;
    if (k >= splitKey_) {
        heldKeys_.removeNote(k);
        // Releasing the last held key stops the loop, unless latch holds it and no Vyzz stop is
        // pending.
        if (heldKeys_.count == 0 && !(latch_ && !stopOnRelease_)) stopPlayback();
    } else if (k >= 24 && k - 24 < working_.count) {
        forward3(0x80, static_cast<uint8_t>(k), 0);
    }
    return true;
}

void RexPlayer::transportChanged(uint32_t flags, double jump) {
    // Flag 2 stops playback and marks the host stopped; flag 4 marks it running. A jump beyond
    // 0.01 moves the loop to the host position when synced, or keeps the current one. Without a
    // jump, a change in beats per sample still resyncs, because the queued event's sample delay
    // was computed at the old rate.
    const double before = lastBeatsPerSample_;
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) updateRates();
    if (flags & 2) {
        hostRunning_ = false;
        stopPlayback();
    }
    if (flags & 4) hostRunning_ = true;
    if (jump > 0.01 || jump < -0.01) {
        const double p = hostRunning_ && hostSync_ ? hostStart() : position_;
        if (playing_) resync(p);
        else position_ = p;
    } else if (lastBeatsPerSample_ != before && playing_) {
        resync(position_);
    }
}

void RexPlayer::stopPlayback() {
    // Clears the queue, sends controller 123 (all notes off) and resends the last 0x30 message.
    // Setting lastSent_ to 255 keeps handleScheduledEvent from sending a note-off for a note that
    // is no longer sounding.
    playing_ = false;
    runCommand(SchedulerCommand::EmptyQueue, 0);
    forward3(0xB0, 123, 0);
    if (lastBendValid_) forwardMidiEvent(lastBend_);
    lastSent_ = 255;
    displayedEvent_ = -1;
    scheduledMirror_.store(-1, std::memory_order_relaxed);
}

void RexPlayer::resync(double p) {
    // Rebuilds the queue for position p; an empty pattern stops playback instead.
    if (working_.count == 0) {
        if (playing_) stopPlayback();
        return;
    }
    runCommand(SchedulerCommand::EmptyQueue, 0);
    const double length = playLength_;
    if (!std::isfinite(p)) p = 0.0;
    // Into [0, length] by whole lengths, however far off it came.
    if (p < 0.0) p += std::ceil(-p / length) * length;
    // With length 4, -5 becomes 3, 9 becomes 1 and 8 becomes 4, since the upper end is kept.
    if (p > length) p -= std::ceil((p - length) / length) * length;
    position_ = p;
    nextEvent_ = -1;
    // The next event is the first one inside the play length whose quantized time, without swing,
    // is no more than 0.001 before the position.
    for (int32_t i = 0; i < eventsInLength_; ++i) {
        const float t = working_.events[i].position;
        if (t + slices::quantizeShift(t, quantizeGrid_) * quantizeDepth_ > position_ - 0.001) {
            nextEvent_ = i;
            break;
        }
    }
    // When every event is earlier, event 0 comes on the next pass, so the position moves back one
    // length.
    if (nextEvent_ < 0 && position_ >= 0.0 && eventsInLength_ > 0) {
        position_ -= length;
        nextEvent_ = 0;
    }
    displayedEvent_ = -1;
    if (playing_) scheduleNextEvent();
}

void RexPlayer::scheduleNextEvent() {
    // Queues the single event nextEvent_, with a delay in samples from the block position after
    // swing and then quantize. Indices past the play length are not queued, and a time already
    // passed is sent with delay 0.
    if (working_.count == 0) {
        stopPlayback();
        return;
    }
    const int32_t i = nextEvent_;
    if (i < 0 || i >= working_.count || i >= std::max(eventsInLength_, 1)) return;
    scheduledEvent_ = i;
    scheduledMirror_.store(i, std::memory_order_relaxed);
    const RexEvent& e = working_.events[i];
    float t = e.position + swingDelay(e.position, swingStep_) * swingDepth_;
    t += slices::quantizeShift(t, quantizeGrid_) * quantizeDepth_;
    const int32_t due = std::max(0, phrase::sampleDelay(static_cast<double>(t) - position_, rates_.samplesPerUnit));
    displayedEvent_ = i;
    // Slice notes take the triggering key's velocity and a fine tune of transposition times
    // keytrack, so an octave down at 50% keytrack gives -6.
    if (e.kind() == 0x10) {
        uint8_t note[32] = {};
        std::memcpy(note, e.note, 16);
        note[2] = static_cast<uint8_t>(keyVelocity_);
        midi::writeFloat(note, midi::kFineAt, transposition_ * keytrack_);
        midi::writeFloat(note, midi::kGainAt, 1.0f);
        sendEvent(ScheduledEvent::note(note, due, i));
    } else if (e.kind() == 0x80) {
        sendEvent(ScheduledEvent::raw(0x80, e.note[1] & 0x7F, e.note[2] & 0x7F, due, i));
    }
}

void RexPlayer::handleScheduledEvent(int32_t) {
    // Sends the head event only if it is a note whose slice is unmuted, first releasing the
    // previous slice note so one slice sounds at a time. It then pops the head. Once the queue is
    // empty and the loop still plays, the following event is scheduled, wrapping to event 0 after
    // the last one inside the play length.
    ScheduledEvent* head = headEvent();
    if (!head) return;
    const int32_t i = scheduledEvent_;
    const bool muted = i >= 0 && i < working_.count && (working_.events[i].flags & 1u);
    if (!muted && head->kind() == ScheduledEvent::kNote) {
        if (lastSent_ <= 127) forward3(0x80, static_cast<uint8_t>(lastSent_), 0);
        uint8_t note[32];
        std::memcpy(note, head->bytes, 32);
        forwardMidiEvent(note);
        lastSent_ = note[1];
    }
    popHead();
    if (pendingCount() > 0 || !playing_) return;
    const int32_t n = std::max(eventsInLength_, 1);
    int32_t next = nextEvent_ + 1;
    if (next >= n) {
        next = 0;
        // The next pass of the loop starts one length on. The position is the block's start, so
        // comparing it with the first slice would replay slices that share a time in the same
        // block for ever: every wrap moves on by the length.
        position_ -= playLength_;
    }
    nextEvent_ = next;
    scheduleNextEvent();
}

int32_t RexPlayer::process(const ProcessBlockArgs& args) {
    // Marks, requests and a new pattern are taken before anything plays. Then a pending audition
    // starts, the queue is processed and the audition counts down. The position advances only
    // after that, so position_ is the block start throughout processScheduled.
    applyMarked();
    drainRequests();
    if (syncPlayingPattern(false)) {
        updatePlayLength();
        if (playing_) resync(position_);
    }
    if (pendingAudition_ >= 0) {
        if (auditionNote_ >= 0) forward3(0x80, static_cast<uint8_t>(auditionNote_), 0);
        uint8_t e[32];
        midi::makeNoteOn(e, pendingAudition_, 100);
        e[16] = 1;
        forwardMidiEvent(e);
        auditionNote_ = pendingAudition_;
        // The audition length in frames is its beats times rates_.samplesPerUnit.
        auditionFramesLeft_ = static_cast<int64_t>(pendingAuditionBeats_ * rates_.samplesPerUnit);
        pendingAudition_ = -1;
    }
    processScheduled(args);
    if (auditionNote_ >= 0) {
        auditionFramesLeft_ -= args.numFrames;
        if (auditionFramesLeft_ <= 0) {
            forward3(0x80, static_cast<uint8_t>(auditionNote_), 0);
            auditionNote_ = -1;
        }
    }
    position_ += static_cast<double>(args.numFrames) * rates_.unitsPerSample;
    // The mirrors are stored last, for getData on the control side.
    playingMirror_.store(playing_, std::memory_order_release);
    positionMirror_.store(static_cast<float>(position_), std::memory_order_relaxed);
    return 0;
}

} // namespace Rux::Vy
