/*
 * Runs a key-driven drum step sequencer whose patterns hold one row of steps per drum lane. Keys
 * 36 to 59 play single lanes through the key table, and keys 60 to 75 select, start or chain
 * patterns. The control side edits the pattern bank directly and republishes a full copy after
 * each change; it marks parameter rows and pushes requests into a ring. The audio thread takes the
 * newest bank copy, applies the marked rows and drains the ring at each block start and before
 * each MIDI input. Playback keeps one scheduled event per lane; each event that fires plays its
 * hit and schedules that lane's next step. Changes seen on the audio thread are raised as notice
 * bits, which idle forwards to the observer and the editor models.
 */
#include "modules/midi/steps/SimpleDrumSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

using namespace drums;

namespace {

// Item order matters: applyParameter maps the speed items to factors 0.5, 1 and 2. startPosition
// treats sync item 0 as alignment to the pattern length, item 1 as alignment to the beat and item
// 2 as free running.
const zpParameterTypeString drumSeqSpeedType("Half|Normal|Double");
const zpParameterTypeString drumSeqSyncType("Beat|1/16|Off");
const zpParameterTypeString drumSeqChainType("Off|On");

// Typed rows carry a default and a value type; data rows have neither and store nothing through
// the parameter path.
#define DRUM_ROW(i, key, name, type, def, flags) {i, key, 0, def, name, type, "", flags, nullptr}
#define DRUM_DATA(i, key, name) {i, key, 0, 0.0f, name, nullptr, "", 0, nullptr}

// Each row's index must equal its position, because setParameter and applyParameter address rows
// by index and the Row constants must match it.
const ParameterInfo kSimpleDrumTable[SimpleDrumSequencer::kParameterCount] = {
    DRUM_ROW(0, "Active", "Active", &zpTypes::onOff, 1.0f, 3),
    DRUM_ROW(1, "Play", "Play", &zpTypes::onOff, 0.0f, 2),
    DRUM_ROW(2, "Stop", "Stop", &zpTypes::onOff, 0.0f, 2),
    DRUM_ROW(3, "Latch", "Latch", &zpTypes::onOff, 0.0f, 2),
    DRUM_ROW(4, "GrooveDepth", "Groove", &zpTypes::percent, 0.0f, 0),
    DRUM_ROW(5, "Speed", "Speed", &drumSeqSpeedType, 0.5f, 2),
    DRUM_ROW(6, "Sync", "Sync Mode", &drumSeqSyncType, 0.0f, 2),
    DRUM_ROW(7, "Triplets", "Triplets", &zpTypes::onOff, 0.0f, 2),
    DRUM_ROW(8, "Dynamics", "Dynamics", &zpTypes::percent, 0.5f, 0),
    DRUM_ROW(9, "Solo1", "Kick Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(10, "Solo2", "Snare Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(11, "Solo3", "Rim Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(12, "Solo4", "Clap Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(13, "Solo5", "Closed Hihat Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(14, "Solo6", "Open Hihat Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(15, "Solo7", "Hi Tom Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(16, "Solo8", "Lo Tom Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(17, "Solo9", "Ride Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(18, "Solo10", "Crash Solo", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(19, "Mute1", "Kick Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(20, "Mute2", "Snare Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(21, "Mute3", "Rim Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(22, "Mute4", "Clap Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(23, "Mute5", "Closed Hihat Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(24, "Mute6", "Open Hihat Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(25, "Mute7", "Hi Tom Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(26, "Mute8", "Lo Tom Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(27, "Mute9", "Ride Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(28, "Mute10", "Crash Mute", &zpTypes::onOff, 0.0f, 0),
    DRUM_ROW(29, "DUMMY1", " ", nullptr, 0.0f, 0),
    DRUM_ROW(30, "DUMMY2", " ", nullptr, 0.0f, 0),
    DRUM_ROW(31, "PattChaining", "Pattern Chaining", &drumSeqChainType, 1.0f, 3),
    DRUM_ROW(32, "NoteOffResponse", "NoteOff Response ", &zpTypes::onOff, 0.0f, 3),
    DRUM_DATA(33, "Patt1", "Patt 1"), DRUM_DATA(34, "Patt2", "Patt 2"), DRUM_DATA(35, "Patt3", "Patt 3"),
    DRUM_DATA(36, "Patt4", "Patt 4"), DRUM_DATA(37, "Patt5", "Patt 5"), DRUM_DATA(38, "Patt6", "Patt 6"),
    DRUM_DATA(39, "Patt7", "Patt 7"), DRUM_DATA(40, "Patt8", "Patt 8"), DRUM_DATA(41, "Patt9", "Patt 9"),
    DRUM_DATA(42, "Patt10", "Patt 10"), DRUM_DATA(43, "Patt11", "Patt 11"), DRUM_DATA(44, "Patt12", "Patt 12"),
    DRUM_DATA(45, "Patt13", "Patt 13"), DRUM_DATA(46, "Patt14", "Patt 14"), DRUM_DATA(47, "Patt15", "Patt 15"),
    DRUM_DATA(48, "Patt16", "Patt 16"),
    DRUM_DATA(49, "RESET_NONSAVEABLE_PARAMS", ""),
};

#undef DRUM_ROW
#undef DRUM_DATA

// Input key 36..51 -> lane (1-based); 0 no lane.
constexpr int32_t kDrumKeyLanes[24] = {1, 3, 2, 4, 2, 8, 5, 8, 5, 7, 6, 7, 7, 10, 7, 9, 0, 0, 0, 0, 0, 0, 0, 0};

// getPatternLabel shows these labels; label p belongs to the pattern that input key 60 + p
// selects.
const char* const kDrumPatternLabels[16] = {"1 - C3",  "2 - C#3",  "3 - D3",  "4 - D#3",  "5 - E3",  "6 - F3",
                                            "7 - F#3", "8 - G3",   "9 - G#3", "10 - A3",  "11 - A#3", "12 - B3",
                                            "13 - C4", "14 - C#4", "15 - D4", "16 - D#4"};

// The guard keeps a due time that should land on a whole sample from truncating one sample early
// through rounding error.
constexpr double kDrumDueGuard = 1e-4;

// Converts a distance in beats to a sample offset from the block start. For example, 0.25 beats at
// 22050 samples per beat gives 5512.5001, which becomes 5512.
int32_t drumDue(double beats, double samplesPerBeat) {
    const double x = beats * samplesPerBeat + kDrumDueGuard;
    // The negated test also catches NaN, so due times that are past or invalid play at offset 0.
    if (!(x > 0.0)) return 0;
    if (x > 1.0e9) return 1000000000;
    return static_cast<int32_t>(x);
}

// x mod m into [0, m).
double drumWrap(double x, double m) {
    // fmod of an infinite or NaN input yields NaN, which would spread into the lane positions.
    if (!std::isfinite(x)) return 0.0;
    double r = std::fmod(x, m);
    // fmod keeps the sign of x, so drumWrap(-0.5, 4) gives -0.5 and then 3.5.
    if (r < 0.0) r += m;
    return r;
}

} // namespace

// getData returns this byte for the reset row.
const uint8_t SimpleDrumSequencer::kResetByte = 1;

// ---------------------------------------------------------------------------
// Construction

SimpleDrumSequencer::SimpleDrumSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPartArp(parent, streamInfo) {
    // applyParameter on the speed row in the loop below replaces this initial trigger window.
    guard_.window = 0.05f;
    patternModel_ = std::make_unique<SimpleDrumSeqPatternModel>(this);
    multiModel_ = std::make_unique<SimpleDrumSeqMultiPatternModel>(this);
    bank_ = std::make_unique<DrumBank>();
    // Each pattern slot starts from its factory content before the first publish.
    for (int32_t p = 0; p < kDrumPatterns; ++p) factoryPattern(p, bank_->patterns[p]);
    // The clipboard starts as an empty pattern in the sixteen-step layout.
    clearPattern(clipboard_, false);
    // A copy must be published before it is acquired, so shared_ points at valid data before any
    // audio call.
    published_ = std::make_unique<PublishedRecord<DrumBank>>();
    publish();
    shared_ = &published_->acquire();
    // A position of -100 and a last-played step of -1 stand for a stopped lane with no step shown.
    for (int32_t l = 0; l < kDrumLanes; ++l) {
        position_[l] = -100.0;
        lastPlayed_[l] = -1;
        lastPlayedMirror_[l].store(-1, std::memory_order_relaxed);
    }
    // An order of -1 means the pattern is not part of the chain.
    for (auto& c : chainMirror_) c.store(-1, std::memory_order_relaxed);
    setParameterTable(kSimpleDrumTable, kPublicParameters, kParameterCount);
    // Play and Stop are momentary and act only through setParameter's requests, so they take no
    // default here.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != RowPlay && i != RowStop) applyParameter(i, kSimpleDrumTable[i].defaultValue);
    // The defaults may have set the speed flag; prepare reads the clock anyway, so no extra
    // realign is queued.
    speedChanged_ = false;
    notifyModels();
}

SimpleDrumSequencer::~SimpleDrumSequencer() = default;

// Builds the module under the given parent node.
zpDSP* createSimpleDrumSequencer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SimpleDrumSequencer>(parent, streamInfo);
}

// Every edit republishes the whole bank; the audio thread sees the change only at its next
// acquire.
void SimpleDrumSequencer::publish() {
    published_->publishInPlace([&](DrumBank& out) { std::memcpy(static_cast<void*>(&out), bank_.get(), sizeof(DrumBank)); });
}

// Sets the pattern model's layout flag and raises the notices; bit 16 makes idle refresh the
// multi-pattern model.
void SimpleDrumSequencer::notifyModels() {
    patternModel_->notifyLayoutChanged();
    raise(NoticePdch | NoticePtch | (1u << 16));
}

// ---------------------------------------------------------------------------
// Parameters

void SimpleDrumSequencer::springBack(int32_t index) {
    // The qualified call stores 0 without re-entering this class's setParameter, so it pushes no
    // second request.
    zpDSP::setParameter(index, 0.0f);
    // The control springs back on the module's own part of the patch.
    if (owningPatch) {
        // The patch's own copy of the value is reset as well, so Play and Stop behave as buttons
        // in the patch.
        const int32_t part = owningPatch->findPartIndex(this);
        if (part >= 0) owningPatch->setPartParameterByIndex(part, index, 0.0);
    }
}

// Out-of-range indexes are ignored; every other row is stored first and then handled.
void SimpleDrumSequencer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // Only a value above 0.5 triggers anything; the control then springs back to 0.
    if (index == RowPlay) {
        if (normalised > 0.5f) {
            requestRing_.push(Request{ReqPlay, 0});
            springBack(RowPlay);
        }
        return;
    }
    if (index == RowStop) {
        if (normalised > 0.5f) {
            requestRing_.push(Request{ReqStopControl, 0});
            springBack(RowStop);
        }
        return;
    }
    // Mirrors are updated at once, so control-side reads see the new triplet or chaining state
    // before the audio thread applies the row.
    if (index == RowTriplets) tripletsMirror_.store(normalised > 0.5f, std::memory_order_release);
    if (index == RowChaining) chainingMirror_.store(midi::stepOf(normalised, 1) != 0, std::memory_order_release);
    // The audio thread picks up the marked row in applyMarked and reads the value stored at that
    // time.
    requests_.mark(index);
}

// Each marked row is applied once with its latest stored value, however often it changed in
// between.
void SimpleDrumSequencer::applyMarked() {
    requests_.drain(kParameterCount, [this](int32_t i) {
        if (i != RowPlay && i != RowStop) applyParameter(i, getParameter(i));
    });
}

// Lane states are 0 for normal, 1 for soloed, 2 for muted, 3 for silenced by another lane's solo
// and 4 for soloed but muted. Lanes in a state below 2 play. For example, with lane 2 soloed and
// lane 5 muted, lane 2 gets 1, lane 5 gets 2 and every other lane gets 3.
void SimpleDrumSequencer::updateLaneStates() {
    bool anySolo = false;
    for (bool s : solo_) anySolo |= s;
    for (int32_t l = 0; l < kDrumLanes; ++l) {
        int32_t state;
        if (!anySolo) state = mute_[l] ? 2 : 0;
        else if (solo_[l]) state = mute_[l] ? 4 : 1;
        else state = mute_[l] ? 2 : 3;
        laneStates_[l] = state;
        laneStateMirror_[l].store(state, std::memory_order_release);
    }
    raise(NoticeLaneStates);
}

void SimpleDrumSequencer::updatePlayMode() {
    // Play mode 2 means latched, 1 means started by the Play control and 0 means it runs while
    // keys are held.
    playMode_ = latch_ ? 2 : (startedByPlay_ ? 1 : 0);
    playModeMirror_.store(playMode_, std::memory_order_release);
    startedByPlayMirror_.store(startedByPlay_, std::memory_order_release);
    raise(NoticeRun);
}

void SimpleDrumSequencer::applyParameter(int32_t index, float v) {
    const bool on = v > 0.5f;
    switch (index) {
    case RowActive: active_ = on; break;
    case RowLatch: {
        const bool was = latch_;
        latch_ = on;
        // When latch is turned off during playback, the sequencer stops at once if no keys are
        // held. Otherwise it stops when drumMidi sees the last key released, because
        // startedByPlay_ is now false.
        if (was && !on && running_) {
            if (held_.count == 0) stop();
            startedByPlay_ = false;
        }
        updatePlayMode();
        break;
    }
    case RowGroove: grooveDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowDynamics: dynamics_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowSpeed: {
        // A factor of 0.5, 1 or 2 scales beat lengths in readClock; the trigger window narrows as
        // steps get closer together.
        const int32_t item = midi::stepOf(v, 2);
        const double factor = item == 0 ? 0.5 : (item == 2 ? 2.0 : 1.0);
        guard_.window = item == 0 ? 0.08f : (item == 2 ? 0.02f : 0.04f);
        if (factor != speed_) {
            speed_ = factor;
            // preBlock re-reads the clock and realigns on the next block, because the scheduled
            // due times were computed at the old speed.
            speedChanged_ = true;
        }
        break;
    }
    case RowSync: sync_ = midi::stepOf(v, 2); break;
    case RowTriplets:
        // Both layouts span four beats: 12 steps of 1/3 beat or 16 steps of 1/4 beat. realign
        // recomputes the next steps and does nothing while stopped.
        stepLength_ = on ? 1.0 / 3.0 : 0.25;
        stepsPerPattern_ = on ? 12 : 16;
        tripletsMirror_.store(on, std::memory_order_release);
        realign(0.0);
        patternModel_->notifyLayoutChanged();
        raise(NoticePdch | NoticePtch | (1u << 16));
        break;
    case RowChaining:
        chaining_ = midi::stepOf(v, 1) != 0;
        chainingMirror_.store(chaining_, std::memory_order_release);
        break;
    case RowNoteOffResponse: noteOffResponse_ = on; break;
    default:
        // Solo rows and mute rows each hold one contiguous row per lane, so the row offset is the
        // lane index.
        if (index >= RowSolo1 && index < RowSolo1 + kDrumLanes) {
            solo_[index - RowSolo1] = on;
            updateLaneStates();
        } else if (index >= RowMute1 && index < RowMute1 + kDrumLanes) {
            mute_[index - RowMute1] = on;
            updateLaneStates();
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Clock and transport

void SimpleDrumSequencer::readClock() {
    // Without stream info, the previous clock values stay in effect.
    if (!streamInfo_) return;
    sampleRate_ = streamInfo_->getSampleRate();
    if (!(sampleRate_ > 0.0)) sampleRate_ = 44100.0;
    const double spb = streamInfo_->getSamplesPerBeat();
    const double bps = streamInfo_->getBeatsPerSample();
    // Speed scales the beat rather than the tempo. At double speed, 22050 samples per beat becomes
    // 11025, so steps come twice as often.
    if (spb > 0.0) samplesPerBeat_ = spb / speed_;
    if (bps > 0.0) beatsPerSample_ = bps * speed_;
    double bar = streamInfo_->getQuarterNotesPerBar();
    // An invalid bar length falls back to 4, then the loops fold it into 2 to 7 beats: 12 becomes
    // 6, 16 becomes 4, and 1 becomes 2.
    if (!(bar > 0.0) || !std::isfinite(bar)) bar = 4.0;
    while (bar > 7.0) bar *= 0.5;
    while (bar < 2.0) bar *= 2.0;
    barLength_ = bar;
}

bool SimpleDrumSequencer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    // Pending marks are dropped because the loop below applies every stored value directly.
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != RowDummy1 && i != RowDummy2 && i != RowPlay && i != RowStop) applyParameter(i, getParameter(i));
    // The clock is read after the rows are applied, so it uses the current speed.
    readClock();
    speedChanged_ = false;
    shared_ = &published_->acquire();
    // stop empties the scheduler queue and resets positions, so playback after prepare starts
    // fresh.
    stop();
    return true;
}

double SimpleDrumSequencer::startPosition(bool starting, bool keep) {
    // With keep set, a start begins at 0 and a switch resumes at lastPosition_, ignoring the host.
    if (keep) return starting ? 0.0 : lastPosition_;
    // The host position is measured from the bar grid and scaled by speed, in the same beat units
    // as the lane positions.
    const double x = streamInfo_ ? (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speed_ : 0.0;
    switch (sync_) {
    // Sync item 0 aligns to the pattern length, falling back to the bar length when the pattern is
    // shorter than a bar or longer than 16 beats.
    case 0: {
        double length = patternLength();
        if (length < barLength_ || length > 16.0) length = barLength_;
        const double r = drumWrap(x, length);
        // A position within 0.02 beat of the end becomes slightly negative, so step 0 still fires.
        // For example, length 4 and x = 7.99 give r = 3.99, which becomes -0.01.
        return r > length - 0.02 ? r - length : r;
    }
    case 1: {
        // Sync item 1 takes only the host's position within the beat.
        const double f = drumWrap(x, 1.0);
        // On a start, a fraction above 0.98 becomes slightly negative for the same reason as
        // above.
        if (starting) return f > 0.98 ? f - 1.0 : f;
        // On a switch, the whole beats of the current position are kept and only the fraction
        // follows the host. For example, lastPosition_ 2.7 with host x 9.3 gives 2.3.
        return f + std::trunc(lastPosition_);
    }
    default: return starting ? 0.0 : lastPosition_;
    }
}

void SimpleDrumSequencer::transportChanged(uint32_t flags, double value) {
    VyMidiPartArp::transportChanged(flags, value);
    // The clock is re-read only when the host reports a usable tempo.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) readClock();
    // Flag 2 marks a host stop and flag 4 a host start; startPosition uses hostPlaying_ to decide
    // whether to follow the host.
    if (flags & 2) {
        hostPlaying_ = false;
        stop();
    } else if (flags & 4) {
        hostPlaying_ = true;
    }
    // A jump of more than 0.01 beat, or a host start, moves every lane to the host-derived
    // position.
    if (running_ && (std::fabs(value) > 0.01 || (flags & 4))) {
        const double r = startPosition(false, false);
        for (double& p : position_) p = r;
        lastPosition_ = r;
        realign(0.0);
    }
}

// ---------------------------------------------------------------------------
// Playback (audio thread)

void SimpleDrumSequencer::stop() {
    // Clears the pending chain switch and stop request together with the running state, so nothing
    // left over acts after a restart.
    changePending_ = false;
    stopRequested_ = false;
    running_ = false;
    runningMirror_.store(false, std::memory_order_release);
    guard_.clear();
    chainClear();
    for (double& p : position_) p = -100.0;
    lastPosition_ = 0.0;
    SchedulerCommand c;
    c.subCode = SchedulerCommand::EmptyQueue;
    // Removes every scheduled lane event, which ends the lanes' self-rescheduling chain.
    sendEvent(c);
    const uint8_t off[3] = {0xB0, 0x7B, 0x00};
    // Sends all-notes-off on channel 1 downstream, so hits already sent do not hang.
    forwardMidiEvent(off);
    runningIndicator_ = 0;
    runningIndicatorMirror_.store(0, std::memory_order_release);
    updatePlayMode();
    patternModel_->notifyDataChanged();
    raise(NoticeCech);
}

void SimpleDrumSequencer::realign(double offset) {
    // While stopped there is nothing to reschedule; positions are set on the next start.
    if (!running_) return;
    SchedulerCommand c;
    c.subCode = SchedulerCommand::EmptyQueue;
    sendEvent(c);
    // The 0.02-beat tolerance is converted into steps by dividing by the step length; with
    // quarter-beat steps it is 0.08 step.
    const double e = 0.02 / stepLength_;
    const double length = patternLength();
    for (int32_t l = 0; l < kDrumLanes && running_; ++l) {
        // Every lane restarts from lane 0's position, so all lanes realign in step.
        double p = position_[0];
        if (p < -e) p += std::ceil((-e - p) / length) * length;
        if (p >= length) p -= std::floor(p / length) * length;
        if (!std::isfinite(p)) p = 0.0;
        position_[l] = p;
        // The offset shifts the position to the event's point within the block. A step whose start
        // is within e of the position is played now rather than skipped: at quarter-beat steps, p
        // = 1.01 gives x = 4.04 and next step 4, while p = 1.1 gives x = 4.4 and next step 5.
        const double x = std::max(p + offset, 0.0) / stepLength_;
        const int32_t step = static_cast<int32_t>(std::min(x, 1.0e6));
        int32_t next = (x - step) <= e ? step : step + 1;
        // Past the last step, the lane wraps to step 0 and its position is moved back one pattern
        // length, so due times stay relative to the new cycle.
        if (next >= stepsPerPattern_) {
            next = 0;
            position_[l] -= length;
        }
        nextStep_[l] = next;
        scheduleLaneStep(l);
    }
}

void SimpleDrumSequencer::scheduleLaneStep(int32_t lane) {
    if (!running_) return;
    // Clamping keeps the step index inside the lane's step array even if nextStep_ holds a stale
    // value.
    const int32_t s = std::clamp(nextStep_[lane], 0, kDrumSteps - 1);
    const double t = s * stepLength_;
    // The swing offset depends on where the step falls inside its half beat. The first quarter of
    // the half beat rises as f / 3, and the second falls from 1/12. At t = 0.25 the offset is
    // 0.0833 beat; a triplet step at t = 1/3 gets 0.0556. The offset is then scaled by the groove
    // depth.
    const double f = std::fmod(t, 0.5);
    const int32_t q = static_cast<int32_t>(4.0 * f);
    const double w = q == 0 ? 0.333333 * f : (q == 1 ? 0.08333325 - (f - 0.25) * 0.333333 : 0.0);
    // Due is measured from the current lane position, which process advances only after the
    // scheduled events of the block have run.
    const int32_t due = drumDue(t + w * grooveDepth_ - position_[lane], samplesPerBeat_);
    const DrumLane& l = playing().lanes[lane];
    const DrumStep& step = l.steps[s];
    uint8_t e[midi::kNoteEventSize] = {};
    // The event is scheduled even for an empty or silenced step, with key 0. Its firing keeps the
    // lane's chain of events going and updates the playhead.
    e[0] = 0x10;
    e[3] = 1;
    midi::writeFloat(e, midi::kGainAt, 1.0f);
    midi::writeInt(e, 20, s);
    // A lane with no hits at all plays at level 0. With dynamics 0.5, level 0 gives velocity 64,
    // level 1 gives 96, and higher levels give 127.
    if ((step.flags & 1) && laneStates_[lane] < 2) {
        const int32_t level = l.used ? step.level : 0;
        int32_t velocity = 127;
        if (level == 0) velocity = 127 - static_cast<int32_t>(dynamics_ * 126.0f);
        else if (level == 1) velocity = 127 - static_cast<int32_t>(dynamics_ * 63.0f);
        e[1] = static_cast<uint8_t>(48 + lane);
        e[2] = static_cast<uint8_t>(std::clamp(velocity, 1, 127));
    }
    // The lane is passed as the event tag, which handleScheduledEvent uses to find the lane to
    // continue.
    sendEvent(ScheduledEvent::note(e, due, lane));
    // Advancing here means the next call schedules the following step; the wrap subtracts the
    // pattern length as in realign.
    if (++nextStep_[lane] >= stepsPerPattern_) {
        nextStep_[lane] = 0;
        position_[lane] -= patternLength();
    }
    patternModel_->notifyDataChanged();
    raise(NoticeCech);
}

void SimpleDrumSequencer::handleScheduledEvent(int32_t n) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // The head is copied before popHead, so the fields stay readable after the queue changes.
    const ScheduledEvent ev = *head;
    popHead();
    if (ev.kind() != ScheduledEvent::kNote) return;
    const int32_t lane = ev.tag();
    if (lane < 0 || lane >= kDrumLanes) return;
    // A chain switch decided on the previous event takes effect here. This event is dropped, and
    // every lane restarts from lastPosition_ shifted by this event's offset in the block, now
    // reading the new pattern.
    if (changePending_) {
        for (double& p : position_) p = lastPosition_;
        realign(n * beatsPerSample_);
        patternModel_->notifyLayoutChanged();
        raise(NoticePdch | NoticePtch | (1u << 16));
        changePending_ = false;
        return;
    }
    // The step index stored at byte 20 by scheduleLaneStep drives the editor's playhead.
    const int32_t step = ev.readInt(20);
    lastPlayed_[lane] = step;
    lastPlayedMirror_[lane].store(step, std::memory_order_relaxed);
    const int32_t key = ev.bytes[1];
    const int32_t velocity = ev.bytes[2];
    if (key) {
        // The trigger guard receives the event time in seconds and a per-lane id. Recorded hits go
        // out as a full note event; a retrigger sends a note-off for the key; any other result is
        // blocked and logged.
        const int32_t result = guard_.check(static_cast<float>(n / sampleRate_), lane * 100, velocity);
        if (result == TriggerGuard::Recorded) {
            uint8_t hit[midi::kLongNoteEventSize] = {};
            hit[0] = 0x60;
            hit[1] = static_cast<uint8_t>(key);
            hit[2] = static_cast<uint8_t>(velocity);
            hit[3] = 1;
            midi::writeFloat(hit, 12, 1.0f);
            hit[16] = 1;
            midi::writeFloat(hit, 32, 0.5f);
            midi::writeFloat(hit, 36, 1.0f);
            midi::writeFloat(hit, 40, 1.0f);
            forwardMidiEvent(hit);
            raise(NoticeLane1 << lane);
        } else if (result == TriggerGuard::Retriggered) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0x80};
            forwardMidiEvent(off);
        } else {
            debugLines.post("DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]", current_, lane);
        }
    }
    // A pattern may only advance after one of its middle steps has played, so a freshly started
    // pattern is not skipped at once.
    if (chaining_ && step > 0 && step < stepsPerPattern_ - 1) midPattern_ = true;
    // The switch is decided when the last lane reaches the last step, which is the end of the
    // pattern cycle.
    if (running_ && chaining_ && midPattern_ && lane == kDrumLanes - 1 && step == stepsPerPattern_ - 1) {
        // The next pattern is the one with the smallest chain order above the current one's,
        // wrapping to the smallest overall. With orders p3 = 0, p7 = 1 and p1 = 2, current 7 leads
        // to 1, and current 1 leads to 3.
        const int32_t mine = chain_.order[current_];
        int32_t best = -1, bestOrder = 0;
        for (int32_t p = 0; p < kDrumPatterns; ++p) {
            const int32_t o = chain_.order[p];
            if (o < 0 || (mine >= 0 && o <= mine)) continue;
            if (best < 0 || o < bestOrder) best = p, bestOrder = o;
        }
        if (best < 0) {
            for (int32_t p = 0; p < kDrumPatterns; ++p) {
                const int32_t o = chain_.order[p];
                if (o >= 0 && (best < 0 || o < bestOrder)) best = p, bestOrder = o;
            }
        }
        midPattern_ = false;
        if (best >= 0 && best != current_) {
            current_ = best;
            currentMirror_.store(current_, std::memory_order_release);
            changePending_ = true;
        }
    }
    if (running_) scheduleLaneStep(lane);
}

void SimpleDrumSequencer::publishChain() {
    for (int32_t p = 0; p < kDrumPatterns; ++p) chainMirror_[p].store(chain_.order[p], std::memory_order_release);
    raise(NoticePtch | (1u << 16));
}

void SimpleDrumSequencer::chainAppend(int32_t p) {
    // Orders grow with each append, so chained patterns play in the order their keys were pressed.
    chain_.order[p] = chain_.next++;
    publishChain();
}

void SimpleDrumSequencer::chainRemove(int32_t p) {
    chain_.order[p] = -1;
    publishChain();
}

void SimpleDrumSequencer::chainClear() {
    // Resetting the counter makes the next append the first entry of a new chain.
    for (int32_t& o : chain_.order) o = -1;
    chain_.next = 0;
    publishChain();
}

int32_t SimpleDrumSequencer::chainedCount() const {
    int32_t n = 0;
    // A pattern counts as chained when its order is 0 or more.
    for (int32_t o : chain_.order) n += o >= 0;
    return n;
}

bool SimpleDrumSequencer::drumMidi(const uint8_t* m) {
    const uint8_t status = m[0];
    const uint8_t kind = status & 0xF0;
    // Controller messages pass through; all-sound-off and all-notes-off also stop playback.
    if (kind == 0xB0) {
        if (m[1] == 120 || m[1] == 123) stop();
        return forwardMidiEvent(m);
    }
    // Status 0x10 is accepted as a note-on alongside 0x90, and a velocity of 0 counts as a
    // note-off.
    const bool noteOn = (kind == 0x90 || kind == 0x10) && m[2] > 0;
    const bool noteOff = kind == 0x80 || ((kind == 0x90 || kind == 0x10) && m[2] == 0);
    if (!noteOn && !noteOff) return forwardMidiEvent(m);
    const int32_t key = m[1] & 0x7F;
    // Notes outside 36 to 75 are consumed without output.
    if (key < 36 || key >= 76) return true;
    if (key < 60) {
        // The table maps keys 36 to 59 to 1-based lanes, so entry 0 gives -1 and the note is
        // dropped. Muted or solo-silenced lanes are dropped too.
        const int32_t lane = kDrumKeyLanes[key - 36] - 1;
        if (lane < 0 || laneStates_[lane] >= 2) return true;
        if (noteOn) {
            uint8_t e[midi::kNoteEventSize];
            midi::makeNoteOn(e, 48 + lane, m[2]);
            forwardMidiEvent(e);
            raise(NoticeLane1 << lane);
        } else if (noteOffResponse_) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(48 + lane), 0x80};
            forwardMidiEvent(off);
        }
        return true;
    }
    // Keys 60 to 75 address patterns 0 to 15.
    const int32_t p = key - 60;
    if (noteOn) {
        lastVelocity_ = m[2];
        // With chaining, each pressed pattern joins the chain. While other keys are held, or a
        // Play-started run already chains several patterns, the pattern only waits for its turn
        // and playback does not switch.
        if (chaining_) {
            chainAppend(p);
            if (held_.count > 0 || (startedByPlay_ && running_ && chainedCount() > 1)) {
                if (!startedByPlay_) held_.addNote(key);
                return true;
            }
        }
        // Keys are tracked only in key-held mode; after Play, releases must not stop playback.
        if (!startedByPlay_) held_.addNote(key);
        const int32_t previous = current_;
        current_ = p;
        currentMirror_.store(p, std::memory_order_release);
        bool place = false;
        double position = 0.0;
        if (!running_) {
            running_ = true;
            runningMirror_.store(true, std::memory_order_release);
            // A start clears a stop request left from before.
            stopPending_ = false;
            midPattern_ = false;
            // A start follows the host position only while the host is playing; otherwise it
            // begins at 0.
            position = startPosition(true, !hostPlaying_);
            place = true;
        } else if (p != previous) {
            // A note-on with status 0x91 keeps the current position on a switch instead of
            // following the host.
            position = startPosition(false, status == 0x91);
            place = true;
        }
        if (place) {
            for (double& x : position_) x = position;
            lastPosition_ = position;
            realign(0.0);
        }
        // Any note-on during playback cancels a stop asked for by an earlier release in the same
        // block.
        if (running_) stopRequested_ = false;
        if (p != previous) {
            patternModel_->notifyLayoutChanged();
            raise(NoticePdch | NoticePtch | (1u << 16));
        }
        return true;
    }
    held_.removeNote(key);
    if (chaining_) chainRemove(p);
    // A stop is requested only after the last key is released, and only when the run is unlatched
    // and key-started, or when a stop is pending.
    if (held_.count == 0 && running_ && ((!latch_ && !startedByPlay_) || stopPending_)) stopRequested_ = true;
    return true;
}

void SimpleDrumSequencer::preBlock(int32_t reset) {
    // A non-zero reset stops playback and drops every queued editor action.
    if (reset != 0) {
        if (stopRequested_ || running_) stop();
        queuedPress_ = queuedRelease_ = queuedAudition_ = queuedSelect_ = -1;
        speedChanged_ = false;
        if (startedByPlay_) {
            startedByPlay_ = false;
            updatePlayMode();
        }
        return;
    }
    // The speed change is applied before the stop check and queued presses, so a restart uses the
    // new clock.
    if (speedChanged_) {
        speedChanged_ = false;
        readClock();
        realign(0.0);
    }
    // A stop requested by a release is carried out here, before queued presses, so a press in the
    // same block restarts playback.
    if (stopRequested_) stop();
    if (queuedPress_ >= 0) {
        const int32_t p = queuedPress_;
        queuedPress_ = -1;
        // Queued presses and releases are replayed as MIDI through drumMidi, so they follow
        // exactly the key path. Status 0x92 is not 0x91, so a switch follows the host position.
        const uint8_t m[3] = {0x92, static_cast<uint8_t>(60 + p), static_cast<uint8_t>(std::clamp(lastVelocity_, 1, 127))};
        drumMidi(m);
        lastPressed_ = p;
    }
    if (queuedRelease_ >= 0) {
        const int32_t p = queuedRelease_;
        queuedRelease_ = -1;
        const uint8_t m[3] = {0x80, static_cast<uint8_t>(60 + p), 0};
        drumMidi(m);
    }
    // Values below the pattern count select one pattern and restart the chain with it. Higher
    // values toggle a pattern's chain membership.
    if (queuedSelect_ >= 0) {
        const int32_t q = queuedSelect_;
        queuedSelect_ = -1;
        if (q < kDrumPatterns) {
            const int32_t previous = current_;
            chainClear();
            current_ = q;
            if (running_ && q != previous) {
                for (double& x : position_) x = lastPosition_;
                realign(0.0);
            }
            if (chaining_) chainAppend(q);
        } else {
            const int32_t p = std::clamp(q - kDrumPatterns, 0, kDrumPatterns - 1);
            // The first pattern added to an empty chain is always appended; after that, a chained
            // pattern is removed and an unchained one added.
            if (chainedCount() == 0 || chain_.order[p] < 0) chainAppend(p);
            else chainRemove(p);
            // When the chain has become empty, the toggled pattern becomes the current one.
            if (chainedCount() == 0) current_ = p;
        }
        currentMirror_.store(current_, std::memory_order_release);
        patternModel_->notifyLayoutChanged();
        raise(NoticePdch | NoticePtch | (1u << 16));
    }
    if (queuedAudition_ >= 0) {
        const int32_t lane = queuedAudition_;
        queuedAudition_ = -1;
        if (lane < kDrumLanes && laneStates_[lane] < 2) {
            uint8_t e[midi::kNoteEventSize];
            // An audition plays the lane at the level-1 velocity and is skipped for muted or
            // silenced lanes.
            midi::makeNoteOn(e, 48 + lane, 127 - static_cast<int32_t>(dynamics_ * 63.0f));
            e[midi::kTrailingAt] = 1;
            forwardMidiEvent(e);
        }
    }
}

// Runs on the audio thread at each block start; requests are carried out in the order they were
// pushed.
void SimpleDrumSequencer::drainRequests() {
    requestRing_.drain([this](const Request& r) {
        switch (r.kind) {
        case ReqPlay:
            // Play presses the current pattern only when stopped and clears held keys, so a later
            // key release cannot stop the run.
            if (!running_) queuedPress_ = current_;
            held_.clear();
            startedByPlay_ = true;
            updatePlayMode();
            break;
        case ReqReleaseAllPress:
            held_.clear();
            // A non-zero argument presses the current pattern again after the held keys are
            // cleared.
            if (r.a) queuedPress_ = current_;
            break;
        case ReqRelease:
            // Releases are ignored for Play-started runs.
            if (!startedByPlay_) queuedRelease_ = lastPressed_;
            break;
        // The stop command always stops; the stop control stops only while running and also raises
        // a stop notice.
        case ReqStopCommand:
            startedByPlay_ = false;
            updatePlayMode();
            stop();
            break;
        case ReqStopControl:
            startedByPlay_ = false;
            updatePlayMode();
            if (running_) stop();
            raise(NoticeStop);
            break;
        case ReqAudition:
            if (r.a >= 0 && r.a < kDrumLanes) queuedAudition_ = r.a;
            break;
        // The clamp keeps selections inside the two ranges preBlock understands.
        case ReqSelect: queuedSelect_ = std::clamp(r.a, 0, 2 * kDrumPatterns - 1); break;
        case ReqStopRequest:
            // Remembers that keys were held when the stop arrived; a later start clears the flag.
            if (held_.count > 0) stopPending_ = true;
            stop();
            break;
        // The reset argument is the byte sent with the "prer" data id.
        case ReqPreBlock: preBlock(r.a); break;
        case ReqRealign: realign(0.0); break;
        case ReqLaneUsed: laneUsedChanged(r.a); break;
        default: break;
        }
    });
}

void SimpleDrumSequencer::laneUsedChanged(int32_t lane) {
    if (!running_ || lane < 0 || lane >= kDrumLanes) return;
    // A lane that just got its first hit is placed at lane 0's position before the lanes are
    // rescheduled.
    position_[lane] = position_[0];
    realign(0.0);
}

bool SimpleDrumSequencer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Marked rows and the newest bank are taken first, so a key press uses the latest edits.
    applyMarked();
    shared_ = &published_->acquire();
    // While inactive, every message passes through untouched.
    if (!active_) return forwardMidiEvent(message);
    return drumMidi(message);
}

int32_t SimpleDrumSequencer::process(const ProcessBlockArgs& args) {
    // Order per block: parameters, bank, requests and queued actions, then the scheduled events,
    // then the position advance.
    applyMarked();
    shared_ = &published_->acquire();
    drainRequests();
    preBlock(0);
    const int32_t result = processScheduled(args);
    const int32_t n = args.numFrames;
    // Positions advance by the block length in beats. At 120 BPM and 44.1 kHz, a 512-frame block
    // adds about 0.0232 beat.
    if (running_) {
        if (runningIndicator_ != 1) {
            runningIndicator_ = 1;
            runningIndicatorMirror_.store(1, std::memory_order_release);
            raise(NoticeRun);
        }
        const double d = n * beatsPerSample_;
        for (double& p : position_) p += d;
        lastPosition_ += d;
        lastPositionMirror_.store(lastPosition_, std::memory_order_relaxed);
        lanePositionMirror_.store(static_cast<float>(position_[0]), std::memory_order_relaxed);
    } else if (runningIndicator_ != 0) {
        runningIndicator_ = 0;
        runningIndicatorMirror_.store(0, std::memory_order_release);
        raise(NoticeRun);
    }
    // The trigger guard's history is aged by the block duration in seconds.
    guard_.age(static_cast<float>(n / sampleRate_));
    return result;
}

// ---------------------------------------------------------------------------
// Data ids (control side)

bool SimpleDrumSequencer::setData(int32_t id, const void* data, int32_t size) {
    if (storeChainEntry(id, data, size)) return true;
    // A pattern is decoded into a copy first, so a failed read leaves the bank unchanged.
    if (id >= RowPatt1 && id < RowPatt1 + kDrumPatterns) {
        DrumPattern p = bank_->patterns[id - RowPatt1];
        if (!readExchange(static_cast<const uint8_t*>(data), size, p)) return false;
        bank_->patterns[id - RowPatt1] = p;
        publish();
        notifyModels();
        return true;
    }
    switch (id) {
    case RowReset: resetRequested_.store(true, std::memory_order_release); return true;
    // Numbered ids and their four-character aliases push the same requests and are carried out on
    // the audio thread.
    case 51: requestRing_.push(Request{ReqReleaseAllPress, data ? 1 : 0}); return true;
    case 52:
    case rux::fourCC("untr"): requestRing_.push(Request{ReqRelease, 0}); return true;
    case 53:
    case rux::fourCC("play"): requestRing_.push(Request{ReqPlay, 0}); return true;
    case 54:
    case rux::fourCC("stop"): requestRing_.push(Request{ReqStopCommand, 0}); return true;
    // An audition needs exactly four bytes holding the lane index; other sizes are accepted but
    // ignored.
    case 55:
        if (data && size == 4) {
            int32_t lane;
            std::memcpy(&lane, data, 4);
            requestRing_.push(Request{ReqAudition, lane});
        }
        return true;
    case rux::fourCC("prer"):
        // The preBlock request takes a single byte as its reset argument.
        if (data && size == 1) requestRing_.push(Request{ReqPreBlock, *static_cast<const uint8_t*>(data)});
        return true;
    case rux::fourCC("Vyzz"): requestRing_.push(Request{ReqStopRequest, 0}); return true;
    default: return false;
    }
}

const void* SimpleDrumSequencer::getData(int32_t id, int32_t* size) {
    auto answer = [&](const void* p, int32_t n) {
        if (size) *size = n;
        return p;
    };
    // The pattern is encoded into the shared exchange buffer, which the next pattern request
    // overwrites.
    if (id >= RowPatt1 && id < RowPatt1 + kDrumPatterns)
        return answer(exchange_, writeExchange(bank_->patterns[id - RowPatt1], exchange_));
    switch (id) {
    case RowReset: return answer(&kResetByte, 1);
    case 56:
        for (int32_t l = 0; l < kDrumLanes; ++l) laneStateReply_[l] = laneState(l);
        return answer(laneStateReply_, sizeof(laneStateReply_));
    // The two models are handed out as raw blocks of fixed size.
    case 67: return answer(patternModel_.get(), 7136);
    case 68: return answer(multiModel_.get(), 112);
    case 69:
    case rux::fourCC("tran"):
        // Only fields 1 and 3 of the transport reply are refreshed; the others keep their last
        // values.
        if (runningIndicatorMirror_.load(std::memory_order_acquire) >= 0)
            transportReply_[1] = runningIndicatorMirror_.load(std::memory_order_acquire);
        transportReply_[3] = playModeMirror_.load(std::memory_order_acquire);
        return answer(transportReply_, sizeof(transportReply_));
    // Gives the whole beat within four beats: a position of -0.01 gives 3, and 5.2 gives 1. While
    // stopped, the last value is kept.
    case rux::fourCC("beat"):
        if (isRunning())
            beatReply_ = static_cast<int32_t>(drumWrap(lastPositionMirror_.load(std::memory_order_relaxed) + 4.0, 4.0));
        return answer(&beatReply_, 4);
    case rux::fourCC("curp"):
        // While stopped, no playhead position is reported.
        if (!isRunning()) return answer(nullptr, 0);
        positionReply_ = lanePositionMirror_.load(std::memory_order_relaxed);
        return answer(&positionReply_, 4);
    default: return answer(nullptr, 0);
    }
}

void SimpleDrumSequencer::idle() {
    // Releases published bank copies that the audio thread has moved past.
    published_->collect();
    // Notice bits are taken and cleared in one step, so a bit raised meanwhile is kept for the
    // next idle.
    const uint32_t notices = notices_.exchange(0, std::memory_order_acq_rel);
    if (notices & (1u << 16)) {
        multiModel_->notifyPatternListChanged();
        multiModel_->notifyPatternChanged();
    }
    // Each raised bit becomes one observer call with its data id; lane bits map to ids 57 upward.
    if (zpObserver* o = getObserver()) {
        auto send = [&](uint32_t bit, int32_t code) {
            if (notices & bit) o->notify(this, 5, code, 0.0f, nullptr, 0);
        };
        send(NoticeLaneStates, 56);
        send(NoticeRun, 69);
        send(NoticeStop, 54);
        send(NoticeCech, rux::fourCC("cech"));
        send(NoticePtch, rux::fourCC("ptch"));
        send(NoticePdch, rux::fourCC("pdch"));
        for (int32_t l = 0; l < kDrumLanes; ++l) send(NoticeLane1 << l, 57 + l);
    }
    // The base class idle runs after the notices are forwarded.
    VyMidiPartArp::idle();
}

// ---------------------------------------------------------------------------
// Pattern model (editor thread)

int32_t SimpleDrumSeqPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void SimpleDrumSeqPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

void SimpleDrumSeqPatternModel::rebuildIfNeeded() {
    // The item tables are rebuilt only after a layout notice; otherwise reads return the cached
    // items.
    if (!layoutChanged_.exchange(false, std::memory_order_acq_rel)) return;
    const bool triplets = owner_->triplets();
    const float stepLength = triplets ? 1.0f / 3.0f : 0.25f;
    itemCount_ = triplets ? 12 : 16;
    // Rebuilds from the current pattern, using the step count and step length of the present
    // triplet setting.
    const DrumPattern& p = owner_->pattern(owner_->currentPattern());
    for (int32_t l = 0; l < kDrumLanes; ++l) {
        PatternLaneInfo& info = laneInfo_[l];
        info = PatternLaneInfo{};
        midi::writeFloat(info.bytes, 0, 1.0f);
        midi::writeFloat(info.bytes, 4, stepLength);
        midi::writeInt(info.bytes, 20, p.lanes[l].used);
        for (int32_t j = 0; j < itemCount_; ++j) {
            const DrumStep& s = p.lanes[l].steps[j];
            PatternItem& item = items_[l][j];
            item.position = j * stepLength;
            item.length = stepLength;
            item.word = static_cast<uint32_t>(s.flags & 1);
            // Levels -1 to 2 map to values 0, 1/3, 2/3 and 1; setItemValue maps them back.
            item.values.assign(1, (s.level + 1) * 0.33333334f);
        }
    }
}

int32_t SimpleDrumSeqPatternModel::getNumLanes() {
    rebuildIfNeeded();
    return kDrumLanes;
}

PatternLaneInfo SimpleDrumSeqPatternModel::getLaneInfo(int32_t lane) {
    rebuildIfNeeded();
    if (lane < 0 || lane >= kDrumLanes) return PatternLaneInfo{};
    return laneInfo_[lane];
}

int32_t SimpleDrumSeqPatternModel::getNumItems() {
    rebuildIfNeeded();
    return itemCount_;
}

PatternItem SimpleDrumSeqPatternModel::getItem(int32_t lane, int32_t index) {
    rebuildIfNeeded();
    if (lane < 0 || lane >= kDrumLanes || index < 0 || index >= itemCount_) return PatternItem{};
    return items_[lane][index];
}

PatternItem SimpleDrumSeqPatternModel::getPlayheadItem(int32_t lane) {
    // Playhead items are refreshed only after a data notice from the audio thread.
    if (dataChanged_.exchange(false, std::memory_order_acq_rel)) {
        const bool running = owner_->isRunning();
        const float stepLength = owner_->triplets() ? 1.0f / 3.0f : 0.25f;
        const DrumPattern& p = owner_->pattern(owner_->currentPattern());
        for (int32_t l = 0; l < kDrumLanes; ++l) {
            PatternItem& item = playhead_[l];
            // While running, each lane shows its last played step; while stopped, a position of -1
            // hides the playhead.
            if (running) {
                const int32_t step = std::clamp(owner_->lastPlayedStep(l), 0, kDrumSteps - 1);
                item.position = step * stepLength;
                item.length = stepLength;
                item.word = static_cast<uint32_t>(p.lanes[l].steps[step].flags & 1);
                item.values.assign(1, 100.0f);
            } else {
                item.position = -1.0f;
                item.length = 0.0f;
                item.word = 0;
                item.values.assign(1, 0.0f);
            }
        }
    }
    if (lane < 0 || lane >= kDrumLanes) return PatternItem{};
    return playhead_[lane];
}

int32_t SimpleDrumSeqPatternModel::getCurrentPattern() { return owner_->currentPattern(); }

int32_t SimpleDrumSeqPatternModel::setItemValue(int32_t lane, int32_t index, int32_t propertyKind, float value) {
    // Only property kind 0 carries a level; every outcome returns 1.
    if (propertyKind != 0) return 1;
    if (lane < 0 || lane >= kDrumLanes || index < 0 || index >= kDrumSteps || !std::isfinite(value)) return 1;
    // Edits go straight into the control-side bank of the current pattern and reach playback
    // through publish.
    DrumPattern& p = owner_->bank_->patterns[owner_->currentPattern()];
    // Value 1 gives level 2 and value 0 gives level -1; results are clamped to -1 to 2.
    p.lanes[lane].steps[index].level = std::clamp(static_cast<int32_t>(3.0f * value - 1.0f), -1, 2);
    owner_->publish();
    owner_->notifyModels();
    return 1;
}

bool SimpleDrumSeqPatternModel::setItemSwitch(int32_t lane, int32_t index, int32_t propertyKind, bool on) {
    if (propertyKind != 1) return true;
    if (lane < 0 || lane >= kDrumLanes || index < 0 || index >= kDrumSteps) return true;
    DrumPattern& p = owner_->bank_->patterns[owner_->currentPattern()];
    DrumLane& l = p.lanes[lane];
    if (on) l.steps[index].flags |= 1;
    else l.steps[index].flags ^= 1;
    const int32_t wasUsed = l.used;
    // The used flag is recomputed as the OR of every step's hit bit.
    l.used = 0;
    for (const DrumStep& s : l.steps) l.used |= s.flags & 1;
    owner_->publish();
    owner_->notifyModels();
    // A lane that just got its first hit asks for its own realignment; every other edit realigns
    // all lanes.
    if (!wasUsed && l.used) owner_->requestRing_.push(SimpleDrumSequencer::Request{SimpleDrumSequencer::ReqLaneUsed, lane});
    else owner_->requestRing_.push(SimpleDrumSequencer::Request{SimpleDrumSequencer::ReqRealign, 0});
    return true;
}

// ---------------------------------------------------------------------------
// Multi-pattern model (editor thread)

int32_t SimpleDrumSeqMultiPatternModel::addListener(PatternListenerCallback callback, void* user) {
    return listeners_.add(callback, user);
}

void SimpleDrumSeqMultiPatternModel::removeListener(PatternListenerCallback callback, void* user) {
    listeners_.remove(callback, user);
}

const int32_t* SimpleDrumSeqMultiPatternModel::getSelectedPatterns(int32_t* count) {
    int32_t n = 0;
    // Chained patterns are listed in index order, not in chain order.
    if (owner_->chaining())
        for (int32_t p = 0; p < kDrumPatterns; ++p)
            if (owner_->chainOrder(p) >= 0) selected_[n++] = p;
    // Without a chain, the current pattern is the only one selected.
    if (n == 0) {
        selected_[0] = owner_->currentPattern();
        n = 1;
    }
    if (count) *count = n;
    return selected_;
}

int32_t SimpleDrumSeqMultiPatternModel::getCurrentPattern() { return owner_->currentPattern(); }

const char* SimpleDrumSeqMultiPatternModel::getPatternLabel(int32_t index) {
    label_[0] = 0;
    // The label is copied into the model's buffer; an index out of range gives an empty string.
    if (index >= 0 && index < kDrumPatterns) std::snprintf(label_, sizeof(label_), "%s", kDrumPatternLabels[index]);
    return label_;
}

void SimpleDrumSeqMultiPatternModel::selectPattern(int32_t index, int32_t flags) {
    if (index < 0) return;
    const bool chaining = owner_->chaining();
    int32_t q;
    // Flag bit 1 with chaining on asks for a chain toggle, which preBlock recognises by the offset
    // of one pattern count.
    if ((flags & 1) && chaining) q = (index % kDrumPatterns) + kDrumPatterns;
    else q = index % kDrumPatterns;
    owner_->requestRing_.push(SimpleDrumSequencer::Request{SimpleDrumSequencer::ReqSelect, q});
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int32_t index) {
    if (index < 0 || index >= kDrumPatterns) return;
    // Copying changes only the control-side clipboard and notifies the observer directly from the
    // editor thread.
    owner_->clipboard_ = owner_->bank_->patterns[index];
    listeners_.notify(1);
    if (zpObserver* o = owner_->getObserver()) o->notify(owner_, 5, rux::fourCC("ptch"), 0.0f, nullptr, 0);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int32_t index) {
    if (index < 0 || index >= kDrumPatterns) return;
    owner_->bank_->patterns[index] = owner_->clipboard_;
    owner_->publish();
    // A paste may replace the playing pattern, so the lanes are rescheduled against the new steps.
    owner_->requestRing_.push(SimpleDrumSequencer::Request{SimpleDrumSequencer::ReqRealign, 0});
    owner_->notifyModels();
}

void SimpleDrumSeqMultiPatternModel::clearPattern(int32_t index) {
    if (index < 0 || index >= kDrumPatterns) return;
    // The cleared pattern takes the step layout of the present triplet setting.
    drums::clearPattern(owner_->bank_->patterns[index], owner_->triplets());
    owner_->publish();
    owner_->notifyModels();
}

} // namespace Rux::Vy
