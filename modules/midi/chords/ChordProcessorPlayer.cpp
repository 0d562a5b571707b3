// The chord sequencer's player: MIDI input, the block, the start and stop of
// the sequence, synchronisation, step scheduling and the play commands on the
// chord pool. All of it runs on the audio thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordProcessor.h"

namespace Rux::Vy {

namespace {

// Sixteen values each for the two tables that phrase::grooveOffset receives for the groove modes
// other than 0 and 7.
constexpr float kChordLaidBack[16] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
                                      0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f};
constexpr float kChordAhead[16] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f,
                                   0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};

// Arpeggio steps per pool size 1..10: A sets 0..3, then B sets 0..1.
constexpr int8_t kChordArpSteps[10][6][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}, {2, 2, 2, 2}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}, {1, 2, 1, 2}, {3, 4, 3, 4}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}, {1, 2, 3, 2}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}, {1, 2, 3, 2}, {4, 5, 6, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}, {1, 2, 3, 2}, {4, 5, 6, 7}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}, {1, 2, 3, 4}, {5, 6, 7, 8}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}, {2, 3, 4, 5}, {6, 7, 8, 9}},
};

// Kinds of the step timers and the chord change (the message status of the
// queued kind-0x80 event; never a MIDI status the queue treats as a note-off).
constexpr uint8_t kChordStepStartTimer = 0x01;
// Kinds in the second byte of a raw queued event, read by handleScheduledEvent.
constexpr uint8_t kChordStepEndTimer = 0x02;
constexpr uint8_t kChordChangeTimer = 0x03;
constexpr uint8_t kChordMutedTimer = 0x04;
// Queue groups (tags).
constexpr int32_t kChordGroupChordNotes = 0;
// Group 1 holds the scheduled steps that resync cancels, group 3 the delayed strum notes and group
// 4 the delayed chord changes.
constexpr int32_t kChordGroupSteps = 1;
constexpr int32_t kChordGroupStrum = 3;
constexpr int32_t kChordGroupChange = 4;

// Pool sizes outside 1..10 and sets outside 0..5 give index 0, and the step wraps at 4. For
// example, pool 5, set 2, step 6 reads {1, 2, 1, 2}[2] = 1.
int32_t chordArpeggioStep(int32_t poolSize, int32_t set, int32_t step) {
    if (poolSize < 1 || poolSize > 10 || set < 0 || set > 5) return 0;
    return kChordArpSteps[poolSize - 1][set][step & 3];
}

} // namespace

// ---------------------------------------------------------------------------
// Rates, reports, mirrors

void ChordProcessor::updateRates() {
    // Without stream info the previous rates stay.
    if (streamInfo_) rates_.read(*streamInfo_, 1.0f);
}

// Sends one byte, 1 for playing and 0 for stopped, to the owning patch under "play". Nothing is
// sent without a patch.
void ChordProcessor::reportPlay(bool playing) {
    if (!owningPatch) return;
    const uint8_t byte = playing ? 1 : 0;
    owningPatch->setData(rux::fourCC("play"), &byte, 1);
}

void ChordProcessor::deriveHoldState() {
    // Latch gives 2, a remote start 1 and otherwise 0.
    holdState_ = latch_ ? 2 : (startedRemotely_ ? 1 : 0);
    holdMirror_.store(holdState_, std::memory_order_relaxed);
    tranChanged_.store(true, std::memory_order_release);
}

void ChordProcessor::forward3(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t m[3] = {status, data1, data2};
    forwardMidiEvent(m);
}

// Runs at the end of every block. Flags and the current phrase are stored with release ordering,
// plain values with relaxed ordering.
void ChordProcessor::publishMirrors() {
    currentPhraseMirror_.store(current_, std::memory_order_release);
    playingMirror_.store(playing_, std::memory_order_release);
    startedRemotelyMirror_.store(startedRemotely_, std::memory_order_release);
    positionMirror_.store(static_cast<float>(position_), std::memory_order_relaxed);
    chordRootMirror_.store(root_, std::memory_order_relaxed);
    chordTypeMirror_.store(type_, std::memory_order_relaxed);
    inputVelocityMirror_.store(inputVelocity_, std::memory_order_relaxed);
    spreadMirror_.store(lastSpread_, std::memory_order_relaxed);
    for (int32_t s = 0; s < kVoiceSlots; ++s) voiceMirror_[s].store(voices_[s], std::memory_order_relaxed);
    octaveShiftMirror_.store(octaveShift_, std::memory_order_relaxed);
    sampleRateMirror_.store(rates_.sampleRate, std::memory_order_relaxed);
    samplesPerBeatMirror_.store(rates_.samplesPerUnit, std::memory_order_relaxed);
    barBeatsMirror_.store(rates_.barLength, std::memory_order_relaxed);
    if (streamInfo_) tempoMirror_.store(streamInfo_->getTempo(), std::memory_order_relaxed);
    const ChordPhrase& w = working_;
    const double span = static_cast<double>(w.loopEnd) - w.loopStart;
    // The position is shown in phrase units within the loop, measured from the loop start. While
    // armed, it shows where a start would begin.
    if (playing_ || armed_) {
        // Within the loop in phrase units (armed: where a start would begin).
        const double p = (playing_ ? position_ : syncPosition(true)) * speed_;
        curpMirror_.store(static_cast<float>(phrase::liftIntoLoop(p, w.loopStart, span) - w.loopStart),
                          std::memory_order_relaxed);
        curpValid_.store(true, std::memory_order_release);
    } else {
        curpValid_.store(false, std::memory_order_release);
    }
    // Samples to the loop end from the position brought into the loop (after
    // the last step the position runs one loop below the loop start).
    if (playing_) {
        // The distance from the position, brought into the loop, to the loop end in position units
        // is converted to samples by phrase::sampleDelay.
        const double hi = static_cast<double>(w.loopEnd) / speed_;
        const double wrapped = phrase::liftIntoLoop(position_, w.loopStart / speed_, span / speed_);
        loopFramesMirror_.store(phrase::sampleDelay(hi - wrapped, rates_.samplesPerUnit), std::memory_order_relaxed);
    } else {
        loopFramesMirror_.store(0, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------
// MIDI input

bool ChordProcessor::midiEvent(const uint8_t* message, int32_t, bool) {
    // A null message is refused. Before anything else, applyMarked runs. While inactive, every
    // message passes through untouched.
    if (!message) return false;
    applyMarked();
    if (!active_) return forwardMidiEvent(message);
    handleInput(message);
    return true;
}

// internalNote_ marks only the one message handled by this call and is cleared at once.
bool ChordProcessor::handleInput(const uint8_t* m) {
    const bool internal = internalNote_;
    internalNote_ = false;
    const uint8_t status = m[0];
    const uint8_t kind = status & 0xF0;
    // All Sound Off (120) and All Notes Off (123) on the first channel stop the sequence and are
    // passed on.
    if (status == 0xB0 && (m[1] == 120 || m[1] == 123)) {
        stopSequence();
        return forwardMidiEvent(m);
    }
    // Messages other than notes and the 0x10 message pass through.
    if (kind != 0x80 && kind != 0x90 && status != 0x10) return forwardMidiEvent(m);
    int32_t key = m[1];
    // The 0x10 message shifts its key by the value read at kSemitoneAt, masked to 0..255.
    if (status == 0x10) key = (key + midi::readInt(m, midi::kSemitoneAt)) & 0xFF;
    // Keys below the split are swallowed: they are neither handled nor forwarded.
    if (key < kSplitKey) return true;
    if (kind == 0x80 || m[2] == 0) {
        noteOffInput(key);
        return true;
    }
    noteOnInput(key, m[2], internal);
    return true;
}

// Only the release of the last held key acts. Outside phrase mode, and when not playing, the chord
// is released and the reference forget count starts.
void ChordProcessor::noteOffInput(int32_t key) {
    heldKeys_.removeNote(key);
    if (heldKeys_.count != 0) return;
    if (!phraseMode_ && !playing_) {
        referenceForget_ = 0;
        releaseChord();
    }
    // fullRelease_ makes the next note-on restart the velocity maximum.
    fullRelease_ = true;
    // A running or armed sequence that is neither latched nor started remotely gets a countdown.
    // process stops it once the countdown passes kReleaseStopSamples, unless a note-on cancels it
    // first.
    if ((playing_ || armed_) && !latch_ && !startedRemotely_) {
        referenceForget_ = 0;
        releaseCountdown_ = 0;
    }
    armed_ = false;
}

// The input velocity is the highest since the last full release. For example, 80, then 100, then
// 70 gives 100.
void ChordProcessor::noteOnInput(int32_t key, int32_t velocity, bool internal) {
    armed_ = false;
    patternKeyVelocity_ = static_cast<uint8_t>(velocity);
    if (fullRelease_) {
        inputVelocity_ = 0;
        fullRelease_ = false;
    }
    // Internal pattern keys are not added to the held keys.
    if (!internal) heldKeys_.addNote(key);
    releaseCountdown_ = -1;
    inputVelocity_ = std::max(inputVelocity_, velocity);
    if (chordMode_ == ModeCreate) createChord(false);
    else detectChord();
    writeChordName();
    // The twelve keys above the split choose the phrase, so kSplitKey + 3 chooses phrase 3. Only a
    // change reloads the working copy and, while playing, resyncs.
    if (key >= kSplitKey && key < kSplitKey + 12) {
        const int32_t p = key - kSplitKey;
        const bool changed = p != current_;
        current_ = p;
        currentPhraseMirror_.store(current_, std::memory_order_release);
        phraseNameChanged_.store(true, std::memory_order_release);
        if (changed) syncPlayingPhrase(true);
        if (playing_ && changed) resync();
        phraseDataChanged_.store(true, std::memory_order_release);
        phraseSetChanged_.store(true, std::memory_order_release);
    }
    // applyChord uses the delays from earlier gestures, and updateGestureStats may change them
    // afterwards.
    applyChord();
    updateGestureStats();
}

// When not playing, a chord in phrase mode with a nonzero change delay is queued after the first
// chord delay. Its queued notes later start the sequence in handleScheduledEvent. While playing in
// phrase mode, a delayed change is queued only once until voiceChord clears the pending flag, and
// the sequence is not armed. An immediate change updates the sounding voices and resyncs.
void ChordProcessor::applyChord() {
    bool arm = true;
    if (!playing_) {
        if (phraseMode_ && chordChangeDelay_ > 0) scheduleChordChange(firstChordDelay_);
        else voiceChord();
    } else if (phraseMode_) {
        arm = false;
        if (chordChangeDelay_ > 0) {
            if (!chordChangePending_) {
                scheduleChordChange(chordChangeDelay_);
                chordChangePending_ = true;
            }
        } else {
            voiceChord();
            handleChangedVoices();
            resync();
        }
    } else {
        voiceChord();
    }
    if (!arm) return;
    // The play report goes out once per run, until stopSequence clears announcedPlay_.
    armed_ = true;
    if (!announcedPlay_) {
        reportPlay(true);
        announcedPlay_ = true;
    }
    debugLines.post("PLAY !!!!");
}

void ChordProcessor::scheduleChordChange(int32_t delay) {
    // A negative delay is treated as 0. The change lives in its own group, so cancelling steps or
    // strum notes leaves it queued.
    sendEvent(ScheduledEvent::raw(kChordChangeTimer, 10, 0, std::max(delay, 0), kChordGroupChange));
}

// ---------------------------------------------------------------------------
// Requests and the block

void ChordProcessor::syncPlayingPhrase(bool force) {
    // A phrase switch, or force, resets the revision to 0 before the take.
    if (force || workingPhrase_ != current_) {
        workingPhrase_ = current_;
        workingRevision_ = 0;
    }
    exchange_.take(current_, working_, workingRevision_, [](const RecorderOp&, ChordPhrase&) {});
    // A count outside 0..kChordPhraseMaxEntries makes the working phrase empty, so that loops over
    // its entries stay in bounds.
    if (working_.count < 0 || working_.count > kChordPhraseMaxEntries) working_.count = 0;
}

void ChordProcessor::drainRequests() {
    // Requests only change state or record pattern keys. blockPrelude turns the recorded keys into
    // input afterwards.
    exchange_.requests().drain([this](const PhraseRequest& r) {
        switch (r.kind) {
        // A remote play forgets the held keys and queues the current phrase's key as an internal
        // note, so the key is not held.
        case ReqPlay:
            heldKeys_.clear();
            pendingPatternKeyOn_ = current_;
            pendingPatternKeyInternal_ = true;
            startedRemotely_ = true;
            deriveHoldState();
            break;
        case ReqStop:
            startedRemotely_ = false;
            stopSequence();
            deriveHoldState();
            break;
        case ReqDisabled: stopSequence(); break;
        case ReqReset: blockPrelude(r.a != 0); break;
        case ReqResync:
            if (playing_ && r.a == current_) resync();
            break;
        case ReqPatternKey:
            pendingPatternKeyOn_ = std::clamp(r.a, 0, kChordPhraseCount - 1);
            pendingPatternKeyInternal_ = r.b != 0 || startedRemotely_;
            break;
        case ReqPatternKeyRelease:
            // The release refers to the last key played by blockPrelude and is ignored while
            // started remotely.
            if (!startedRemotely_) pendingPatternKeyOff_ = lastPatternKey_ - kSplitKey;
            break;
        default: break;
        }
    });
}

// With stopArgument set, the block stops and drops any remote start. Otherwise it handles a
// pending resync and then the recorded pattern key on and off, as note messages through
// handleInput. The revoice request is handled on both paths.
void ChordProcessor::blockPrelude(bool stopArgument) {
    if (stopArgument) {
        if (playing_) stopSequence();
        resyncRequest_ = false;
        if (startedRemotely_) {
            startedRemotely_ = false;
            deriveHoldState();
        }
    } else {
        if (playing_ && resyncRequest_) {
            resyncRequest_ = false;
            updateRates();
            resync();
        }
        if (pendingPatternKeyOn_ >= 0) {
            const int32_t key = kSplitKey + pendingPatternKeyOn_;
            pendingPatternKeyOn_ = -1;
            // Set just before handleInput, which reads and clears it.
            internalNote_ = pendingPatternKeyInternal_;
            pendingPatternKeyInternal_ = false;
            // The velocity is at least 1, so handleInput does not read the note-on as a note-off.
            const uint8_t m[3] = {0x90, static_cast<uint8_t>(key), std::max<uint8_t>(patternKeyVelocity_, 1)};
            handleInput(m);
            lastPatternKey_ = key;
        }
        if (pendingPatternKeyOff_ >= 0) {
            const uint8_t m[3] = {0x80, static_cast<uint8_t>(kSplitKey + pendingPatternKeyOff_), 0};
            pendingPatternKeyOff_ = -1;
            handleInput(m);
        }
    }
    if (revoiceRequest_) {
        // In create mode the last chord key is reused, because a revoice has no new key.
        if (chordMode_ == ModeCreate) createChord(true);
        else if (chordMode_ == ModeDetectCorrect) detectChord();
        voiceChord();
        revoiceRequest_ = false;
        resync();
        writeChordName();
    }
}

// process keeps this order: requests and the prelude come before the queued events, which may
// start the sequence at their sample offset. The position then advances by the whole block, so a
// start at offset 100 in a block of 256 ends the block 156 samples past the synced position.
int32_t ChordProcessor::process(const ProcessBlockArgs& args) {
    applyMarked();
    master_ = masterGroove_.acquire();
    syncPlayingPhrase(false);
    drainRequests();
    blockPrelude(false);
    processScheduled(args);
    const int32_t n = args.numFrames;
    advanceChordTimers(n);
    if (playing_) position_ += static_cast<double>(n) * rates_.unitsPerSample;
    // The release countdown cancels itself at -1 once it has stopped the sequence.
    if (releaseCountdown_ >= 0) {
        releaseCountdown_ += n;
        if (releaseCountdown_ > kReleaseStopSamples) {
            stopSequence();
            releaseCountdown_ = -1;
        }
    }
    const int32_t running = playing_ ? 1 : 0;
    if (running != running_) {
        running_ = running;
        runningMirror_.store(running_, std::memory_order_relaxed);
        tranChanged_.store(true, std::memory_order_release);
    }
    // Playing items are computed only while playing, so stopSequence clears their count.
    if (playing_) computePlayingItems();
    publishMirrors();
    return 0;
}

void ChordProcessor::computePlayingItems() {
    const ChordPhrase& w = working_;
    double p = position_;
    if (p < w.loopStart / speed_) p += (static_cast<double>(w.loopEnd) - w.loopStart) / speed_;
    int32_t count = 0;
    int32_t item = 0;
    const int32_t n = chordPhraseCount(w);
    for (int32_t i = 0; i < n; ++i) {
        const ChordPhraseEntry& e = w.entries[i];
        if (e.status != kChordStepStart) continue;
        const int32_t k = item++;
        if (e.flags & kChordStepMuted) continue;
        const int32_t end = findNoteOff(w, i);
        if (end < 0) continue;
        if (e.time / speed_ <= p && p < w.entries[end].time / speed_ + 0.01 && count < kPlayingItemCapacity)
            playingItems_[count++] = static_cast<uint8_t>(k);
    }
    playingItemCount_ = count;
    for (int32_t i = 0; i < count; ++i) playingItemMirror_[i].store(playingItems_[i], std::memory_order_relaxed);
    playingItemCountMirror_.store(count, std::memory_order_release);
    playingItemChanged_.store(true, std::memory_order_release);
}

void ChordProcessor::transportChanged(uint32_t flags, double) {
    // Rates are reread only when tempo and beats per sample are positive.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) updateRates();
    // Flag 2 stops. Flag 8 while playing moves the position to the song position and reschedules.
    if (flags & 2) {
        stopSequence();
    } else if (playing_ && (flags & 8)) {
        position_ = syncPosition(false);
        resync();
    }
}

// ---------------------------------------------------------------------------
// Start and stop

void ChordProcessor::startSequence(int32_t sampleOffset) {
    // The position is kept relative to the start of the block.
    position_ = syncPosition(true) - static_cast<double>(sampleOffset) * rates_.unitsPerSample;
    // Without a playable entry the sequence does not start, and playing_ stays false.
    nextEntry_ = findFirstPlayable(working_);
    if (nextEntry_ < 0) return;
    playing_ = true;
    debugLines.post("running now");
    // The arpeggio index, the ping-pong direction, the counters and the loaded steps restart with
    // every start.
    arpIndex_ = 0;
    pingPongUp_ = true;
    counterA_ = counterB_ = counterC_ = 0;
    std::fill(std::begin(arpSteps_), std::end(arpSteps_), 0);
    resync();
}

// The play report is withdrawn only if it was sent. stopSequence empties the whole queue and sends
// All Notes Off (123) on the first channel. It forgets the note memory and sounding slots, so
// later releases send nothing, and it clears lastChordKey_.
void ChordProcessor::stopSequence() {
    if (playing_) {
        playing_ = false;
        if (announcedPlay_) reportPlay(false);
        announcedPlay_ = false;
    }
    phraseNameChanged_.store(true, std::memory_order_release);
    referenceForget_ = 0;
    armed_ = false;
    deriveHoldState();
    chordChangePending_ = false;
    runCommand(SchedulerCommand::EmptyQueue, 0);
    lastStrumTag_ = -1;
    forward3(0xB0, 123, 0);
    for (auto& row : noteMemory_) std::fill(std::begin(row), std::end(row), -1);
    std::fill(std::begin(sounding_), std::end(sounding_), -1);
    revoiceRequest_ = false;
    lastChordKey_ = -1;
    playingItemCount_ = 0;
    playingItemCountMirror_.store(0, std::memory_order_release);
    playingItemChanged_.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Position and scheduling

double ChordProcessor::syncPosition(bool withStart) const {
    // x is the song position from the bar grid in phrase units. The result is divided by speed_
    // back into position units, and a non-finite result falls back to the loop start.
    const double x = streamInfo_ ? (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speed_ : 0.0;
    const ChordPhrase& w = working_;
    const double loop = static_cast<double>(w.loopEnd) - w.loopStart;
    const double start = w.loopStart;
    const double bar = rates_.barLength;
    const double current = position_ * speed_;
    double y;
    switch (sync_) {
    // Bar sync wraps by the loop length when it is between one bar and 16, and by the bar
    // otherwise. With bar 4, loop 8 and start 0, x = 13 gives 5. A result within 0.02 of the
    // length is moved one length back, so x = 7.99 gives -0.01.
    case SyncBar: {
        const double l = loop >= bar && loop <= 16.0 ? loop : bar;
        y = phrase::positiveFmod(static_cast<float>(x), static_cast<float>(l)) + start;
        if (y > l - 0.02) y -= l;
        break;
    }
    // Without start, the place in the bar is kept in the current bar of the position. With bar 4,
    // a position of 9.3 and x = 17.5, this gives 2 * 4 + 1.5 = 9.5.
    case SyncBeat:
        if (withStart) {
            y = std::fmod(x, bar) + start;
            if (y > bar - 0.02) y -= bar;
        } else {
            y = std::fmod(x, bar) + std::trunc(current / bar) * bar;
        }
        break;
    // The fraction of a unit is added to the start, or to the whole units of the position.
    case SyncSixteenth:
        if (withStart) {
            y = std::fmod(x, 1.0) + start;
            if (y > 0.98) y -= 1.0;
        } else {
            y = std::fmod(x, 1.0) + std::trunc(current);
        }
        break;
    default: y = withStart ? start : current; break;
    }
    if (!std::isfinite(y)) y = start;
    return y / speed_;
}

// An empty phrase, a phrase with no playable entry, a loop shorter than 1, or a loop beyond 1e6
// stops the sequence.
void ChordProcessor::resync() {
    const ChordPhrase& w = working_;
    const int32_t first = findFirstPlayable(w);
    const double loop = static_cast<double>(w.loopEnd) - w.loopStart;
    // Loops beyond any phrase length count as unplayable, like short ones.
    const bool sane = std::fabs(w.loopStart) < 1.0e6f && std::fabs(w.loopEnd) < 1.0e6f;
    if (first < 0 || chordPhraseCount(w) == 0 || !(loop >= 1.0) || !sane) {
        if (playing_) stopSequence();
        return;
    }
    runCommand(SchedulerCommand::CancelTag, kChordGroupSteps);
    const double lo = w.loopStart / speed_;
    const double hi = w.loopEnd / speed_;
    const double span = loop / speed_;
    // The position is brought into the loop before searching.
    position_ = phrase::liftIntoLoop(position_, lo, span);
    if (position_ >= hi) position_ = phrase::dropIntoLoop(position_, hi, span);
    if (position_ >= hi) position_ -= span;
    // The search looks back by the chord change delay plus 0.02. A step that falls due while a
    // chord change is delayed is still scheduled, at delay 0. For example, 800 samples at 1/24000
    // units per sample looks back 0.053.
    const double after = position_ - chordChangeDelay_ * rates_.unitsPerSample - 0.02;
    int32_t next = -1;
    const int32_t n = chordPhraseCount(w);
    for (int32_t i = 0; i < n; ++i) {
        const ChordPhraseEntry& e = w.entries[i];
        if (!isPlayableEntry(e)) continue;
        const double t = e.time / speed_;
        if (t > after && t < hi) {
            next = i;
            break;
        }
    }
    // With no entry left in this pass, the position moves one loop back and the first playable
    // entry comes next.
    if (next < 0 && position_ >= 0.0) {
        position_ -= span;
        next = first;
    }
    nextEntry_ = next;
    debugLines.post("resync pos = %f, event = %d", position_, nextEntry_);
    if (next < 0) return;
    // The start is scheduled together with its end, if there is one.
    scheduleEntry(next);
    const int32_t end = findNoteOff(w, next);
    if (end >= 0) scheduleEntry(end);
}

float ChordProcessor::grooveOffset(float t) {
    float offset;
    // Mode 0 follows the master curve, or nothing without one. Mode 7 is random within 0..0.05.
    // Other modes use the tables above.
    if (grooveMode_ == 0) offset = master_.valid ? phrase::grooveCurveAt(master_.curve, t, 4.0f) : 0.0f;
    else if (grooveMode_ == 7) offset = static_cast<float>(random.next()) * 0.05f / 32767.0f;
    else offset = phrase::grooveOffset(grooveMode_, t, 4.0f, nullptr, kChordLaidBack, kChordAhead);
    // A groove moves a step by at most a beat: a curve from outside can
    // never hold a step at the same sample for ever.
    return std::isfinite(offset) ? std::clamp(offset, -1.0f, 1.0f) : 0.0f;
}

void ChordProcessor::scheduleEntry(int32_t index) {
    const ChordPhrase& w = working_;
    // A playing sequence with an empty phrase stops, and nothing is scheduled while not playing.
    // Only starts and ends are scheduled.
    if (!playing_ || chordPhraseCount(w) == 0) {
        if (playing_) stopSequence();
        return;
    }
    if (index < 0 || index >= chordPhraseCount(w)) return;
    const ChordPhraseEntry& e = w.entries[index];
    if (e.status != kChordStepStart && e.status != kChordStepEnd) return;
    const float t = e.time / speed_;
    // The delay is the step time, plus groove times depth, minus the position, plus up to
    // humanizeTiming_ * 0.1 at random. Times already passed become delay 0.
    double beats = t + grooveOffset(t) * grooveDepth_ - position_;
    if (humanizeTiming_ > 0.0f)
        beats += static_cast<double>(random.next()) * humanizeTiming_ * 0.1 / 32767.0;
    const int32_t delay = std::max(0, phrase::sampleDelay(std::max(beats, 0.0), rates_.samplesPerUnit));
    const bool muted = (e.flags & kChordStepMuted) != 0;
    const bool start = e.status == kChordStepStart;
    const uint8_t timer = muted ? kChordMutedTimer : (start ? kChordStepStartTimer : kChordStepEndTimer);
    // The word packs the variant in bits 0..7, the start flag at bit 8 and the entry index from
    // bit 16. For example, variant 2, a start and index 5 give 0x50102.
    const int32_t word = (e.variant & 0xFF) | (start ? 0x100 : 0) | (index << 16);
    sendEvent(ScheduledEvent::raw(timer, e.command, e.velocity, delay, kChordGroupSteps, word));
}

// Takes the next start entry after the current one, muted ones included. Past the last start, or
// at the loop end, it returns to the first playable entry and moves the position one loop back, so
// that entry's time lies ahead again.
void ChordProcessor::planNextStep() {
    const ChordPhrase& w = working_;
    const int32_t n = chordPhraseCount(w);
    int32_t next = -1;
    for (int32_t i = std::max(nextEntry_ + 1, 0); i < n; ++i) {
        if (w.entries[i].status == kChordStepStart) {
            next = i;
            break;
        }
    }
    const double span = (static_cast<double>(w.loopEnd) - w.loopStart) / speed_;
    if (next < 0 || !(w.entries[next].time < w.loopEnd)) {
        next = findFirstPlayable(w);
        if (next < 0) return;
        position_ -= span;
    }
    nextEntry_ = next;
    scheduleEntry(next);
    const int32_t end = findNoteOff(w, next);
    if (end >= 0) scheduleEntry(end);
}

// ---------------------------------------------------------------------------
// Scheduled events

void ChordProcessor::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // The head is copied before popHead.
    const ScheduledEvent e = *head;
    popHead();
    if (e.kind() == ScheduledEvent::kNote) {
        const int32_t note = e.bytes[1];
        const int32_t velocity = e.bytes[2];
        // Chord notes of group 0 fill the pool. Outside phrase mode they are also forwarded. In
        // phrase mode the first one starts the sequence at its sample offset.
        if (e.tag() == kChordGroupChordNotes) {
            if (pool_.count < kVoiceSlots) pool_.insert(note, velocity);
            if (!phraseMode_) {
                uint8_t out[midi::kNoteEventSize];
                std::memcpy(out, e.bytes, sizeof(out));
                forwardMidiEvent(out);
            } else if (!playing_) {
                startSequence(sampleOffset);
            }
            return;
        }
        // A delayed note of a strum.
        const int32_t command = e.readInt(40) & 0x7F;
        lastStrumTag_ = command;
        playPoolNote(command, note, velocity, 0, sampleOffset);
        return;
    }
    if (e.kind() != ScheduledEvent::kRaw) return;
    const uint8_t timer = e.bytes[1];
    const int32_t command = e.bytes[2];
    const int32_t velocity = e.bytes[3];
    const int32_t word = e.readInt(4);
    switch (timer) {
    case kChordStepStartTimer:
        armed_ = false;
        // Once the release countdown has reached the stop limit, steps no longer sound, but
        // planning continues.
        if (!(releaseCountdown_ >= kReleaseStopSamples)) {
            releaseCommand(command);
            playCommand(command, velocity, word & 0xFF, sampleOffset);
        }
        if (playing_) planNextStep();
        break;
    case kChordMutedTimer:
        // A muted start plans the next step, and a muted end does nothing.
        if ((word & 0x100) && playing_) planNextStep();
        break;
    case kChordStepEndTimer: releaseCommand(command); break;
    case kChordChangeTimer:
        // A delayed change voices the chord. While playing in phrase mode it also updates the
        // sounding voices and reschedules.
        voiceChord();
        if (playing_ && phraseMode_) {
            handleChangedVoices();
            resync();
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Play commands

int32_t ChordProcessor::velocityOf(int32_t entryVelocity, int32_t inputVelocity, float h,
                                   rux::platform::Random& rng) {
    // An entry velocity of 90 passes the input velocity unchanged. For example, entry 45 with
    // input 100 gives 50. Entry 127 with input 127 gives 179, capped at 127. Humanize then blends
    // in a random velocity, as in voiceChord.
    int32_t v = std::min(127, static_cast<int32_t>(static_cast<float>(entryVelocity) / 90.0f *
                                                   static_cast<float>(inputVelocity)));
    if (h > 0.0f)
        v = static_cast<int32_t>((1.0f - h) * static_cast<float>(v) +
                                 h * static_cast<float>(rng.next()) * 127.0f / 32767.0f);
    return std::clamp(v, 0, 127);
}

int32_t ChordProcessor::commandVelocity(int32_t entryVelocity, int32_t inputVelocity) {
    return velocityOf(entryVelocity, inputVelocity, humanizeVelocity_, random);
}

int32_t ChordProcessor::strumOffsetOf(int32_t variant, int32_t k, int32_t note, int32_t root, float sampleRate,
                                      float strumStep, rux::platform::Random& rng, bool& rootSeen,
                                      int32_t& accumulator) {
    // In variant 0 the offsets grow at random. The first note whose pitch class is the root plays
    // at 0, and the notes after it count from there. Other variants space notes evenly: at 48000
    // Hz with a step of 0.02, each note lies 960 samples after the previous one.
    if (variant == 0) {
        // Each note up to half a strum step after the previous one; the
        // first root plays at once and starts the count again.
        if (!rootSeen && phrase::positiveMod(note, 12) == root) {
            rootSeen = true;
            accumulator = 0;
            return 0;
        }
        accumulator += static_cast<int32_t>(sampleRate * static_cast<float>(rng.next()) / 65535.0f * strumStep);
        return accumulator;
    }
    return static_cast<int32_t>(static_cast<float>(k) * sampleRate * strumStep);
}

// The player's form uses the live root, sample rate and strum step.
int32_t ChordProcessor::strumOffset(int32_t variant, int32_t k, int32_t note, bool& rootSeen, int32_t& accumulator) {
    return strumOffsetOf(variant, k, note, root_, rates_.sampleRate, strumStep_, random, rootSeen, accumulator);
}

void ChordProcessor::playPoolNote(int32_t command, int32_t note, int32_t velocity, int32_t delay,
                                  int32_t sampleOffset) {
    if (command < 0 || command >= kCommandRows) return;
    // A delay of 1 or more queues the note in the strum group with its command, at that many
    // samples after the block start. handleScheduledEvent plays it later with delay 0.
    if (delay >= 1) {
        midi::makeNoteOn(noteEvent_, note & 0xFF, velocity);
        sendEvent(ScheduledEvent::note(noteEvent_, sampleOffset + delay, kChordGroupStrum, command));
        return;
    }
    const int32_t out = note + transpose_;
    // Notes transposed out of 0..127 are neither sent nor remembered.
    if (out < 0 || out > 127) return;
    midi::makeNoteOn(noteEvent_, out, velocity);
    forwardMidiEvent(noteEvent_);
    // The untransposed note is remembered in the command's row for releaseCommand. If no slot is
    // free, the last one is reused. Voice slots holding the same note are marked as sounding.
    int32_t* row = noteMemory_[command];
    int32_t slot = kVoiceSlots - 1;
    for (int32_t i = 0; i < kVoiceSlots; ++i) {
        if (row[i] < 0) {
            slot = i;
            break;
        }
    }
    row[slot] = note;
    for (int32_t s = 0; s < kVoiceSlots; ++s)
        if (voices_[s] == note) sounding_[s] = note;
}

void ChordProcessor::releaseCommand(int32_t command) {
    if (command < 0 || command >= kCommandRows) return;
    // Queued strum notes are cancelled only when this command started the last strum.
    if (command == lastStrumTag_) runCommand(SchedulerCommand::CancelTag, kChordGroupStrum);
    int32_t* row = noteMemory_[command];
    for (int32_t i = 0; i < kVoiceSlots; ++i) {
        if (row[i] < 0) continue;
        const int32_t note = row[i];
        row[i] = -1;
        const int32_t out = note + transpose_;
        if (out >= 0 && out <= 127) forward3(0x80, static_cast<uint8_t>(out), 0);
        for (int32_t s = 0; s < kVoiceSlots; ++s)
            if (sounding_[s] == note) sounding_[s] = -1;
    }
}

// Any strum still queued is cancelled first. Each note gets its own humanized velocity and its own
// offset. Notes with offset 0 sound at once, and the others are queued.
void ChordProcessor::strum(int32_t command, int32_t from, int32_t velocity, int32_t variant, int32_t sampleOffset) {
    runCommand(SchedulerCommand::CancelTag, kChordGroupStrum);
    const int32_t n = pool_.count;
    bool rootSeen = false;
    int32_t accumulator = 0;
    int32_t k = 0;
    for (int32_t j = from; j < n; ++j, ++k) {
        const int32_t position = variant == 2 ? n - 1 - (j - from) : j;
        const int32_t note = pool_.sorted[position].note + 12 * octaveShift_;
        const int32_t offset = strumOffset(variant, k, note, rootSeen, accumulator);
        playPoolNote(command, note, commandVelocity(velocity, inputVelocity_), offset, sampleOffset);
    }
}

void ChordProcessor::playIndex(int32_t command, int32_t index, int32_t velocity, int32_t sampleOffset) {
    // Indices outside the pool are ignored, so wrapped indices past a small pool play nothing.
    if (index < 0 || index >= pool_.count) return;
    const int32_t note = pool_.sorted[index].note + 12 * octaveShift_;
    playPoolNote(command, note, commandVelocity(velocity, inputVelocity_), 0, sampleOffset);
}

void ChordProcessor::loadArpeggio(int32_t set, bool setsB) {
    // A sets are rows 0..3 of the table, and B sets are rows 4 and 5.
    for (int32_t i = 0; i < 4; ++i) arpSteps_[i] = chordArpeggioStep(pool_.count, setsB ? 4 + set : set, i);
}

void ChordProcessor::playCommand(int32_t command, int32_t velocity, int32_t variant, int32_t sampleOffset) {
    // octaveShift_ is cleared at the start of every command.
    octaveShift_ = 0;
    const int32_t n = pool_.count;
    if (n <= 0 || command < 0 || command > 101) return;
    // Each wrap moves by a single pool length. With one note, wrapUp(0 + 2) gives 1, which
    // playIndex ignores.
    auto wrapUp = [n](int32_t i) { return i > n - 1 ? i - n : i; };
    auto wrapDown = [n](int32_t i) { return i < 0 ? i + n : i; };
    auto playAt = [&](int32_t i) { playIndex(command, i, velocity, sampleOffset); };
    auto second = [&](int32_t i) {
        if (n >= 2) playAt(i);
    };
    // Commands up to 7 strum from the second pool note, 14 to 22 from the first, and 84 to 94 play
    // pool index command - 84. Commands 36 to 58 only move the arpeggio index, and 60 to 101 play
    // at it.
    if (command <= 7) {
        strum(command, 1, velocity, variant, sampleOffset);
        return;
    }
    if (command >= 14 && command <= 22) {
        strum(command, 0, velocity, variant, sampleOffset);
        return;
    }
    if (command >= 84 && command <= 94) {
        playAt(command - 84);
        return;
    }
    switch (command) {
    case 8:
    case 9: playAt(0); return;
    case 10:
    case 11:
        loadArpeggio(0, true);
        // Commands 10 to 13 share counterB_ and counterC_ with commands 50 and 51.
        arpIndex_ = arpSteps_[counterB_];
        counterB_ = (counterB_ + 1) & 3;
        playAt(arpIndex_);
        return;
    case 12:
    case 13:
        loadArpeggio(1, true);
        arpIndex_ = arpSteps_[counterC_];
        counterC_ = (counterC_ + 1) & 3;
        playAt(arpIndex_);
        return;
    case 36: arpIndex_ = 0; return;
    case 37: arpIndex_ = n < 2 ? n - 1 : 1; return;
    case 38: arpIndex_ = std::max(n - 1, 0); return;
    case 39: arpIndex_ = std::max(n - 2, 0); return;
    case 40:
    case 41: arpIndex_ = wrapUp(arpIndex_ + (command == 40 ? 1 : 2)); return;
    case 42:
    case 43: arpIndex_ = wrapDown(arpIndex_ - (command == 42 ? 1 : 2)); return;
    case 44:
    case 45:
        // Index 0 is skipped going up. With 4 notes, 3 + 1 wraps to 0 and becomes 1.
        arpIndex_ = wrapUp(arpIndex_ + (command == 44 ? 1 : 2));
        if (arpIndex_ == 0) arpIndex_ = 1;
        if (arpIndex_ > n - 1) arpIndex_ = n - 1;
        return;
    case 46:
    case 47:
        arpIndex_ = wrapDown(arpIndex_ - (command == 46 ? 1 : 2));
        // Landing on 0 going down jumps to the top, so index 0 is skipped.
        if (arpIndex_ == 0) arpIndex_ = n - 1;
        return;
    case 48:
    case 49:
        loadArpeggio(command - 48, false);
        arpIndex_ = arpSteps_[counterA_];
        counterA_ = (counterA_ + 1) & 3;
        // Command 49 avoids the lowest note when the pool has more than one.
        if (command == 49 && arpIndex_ == 0 && n > 1) arpIndex_ = 1;
        return;
    case 50:
        loadArpeggio(2, false);
        arpIndex_ = arpSteps_[counterB_];
        counterB_ = (counterB_ + 1) & 3;
        return;
    case 51:
        loadArpeggio(3, false);
        arpIndex_ = arpSteps_[counterC_];
        counterC_ = (counterC_ + 1) & 3;
        return;
    case 52:
        // A random index in 0..n-1: at most n - 0.1, which truncates to n - 1. Command 53 picks
        // from 1..n-1 the same way.
        arpIndex_ = static_cast<int32_t>(static_cast<float>(random.next()) / 32767.0f * (static_cast<float>(n) - 0.1f));
        return;
    case 53:
        arpIndex_ = n == 1 ? 0
                           : 1 + static_cast<int32_t>(static_cast<float>(random.next()) / 32767.0f *
                                                      (static_cast<float>(n) - 1.1f));
        return;
    case 54: octaveShift_ = 1; return;
    case 55: octaveShift_ = -1; return;
    case 58:
        // Ping-pong bounces without repeating the ends. From 0 with 3 notes it gives 1, 2, 1, 0,
        // 1, 2.
        if (pingPongUp_) {
            if (++arpIndex_ > n - 1) {
                arpIndex_ = std::max(n - 2, 0);
                pingPongUp_ = false;
            }
        } else if (--arpIndex_ < 0) {
            arpIndex_ = n > 1 ? 1 : 0;
            pingPongUp_ = true;
        }
        return;
    case 60:
    case 61:
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
    case 101: playAt(arpIndex_); return;
    case 62:
    case 63:
        playAt(arpIndex_);
        // The second note is the next index, wrapping to 0, and it sounds only with two or more
        // notes.
        second(arpIndex_ + 1 > n - 1 ? 0 : arpIndex_ + 1);
        return;
    case 64:
    case 65:
        playAt(arpIndex_);
        second(wrapUp(arpIndex_ + 2));
        return;
    case 66:
    case 67: {
        playAt(arpIndex_);
        int32_t i = arpIndex_ + 1 > n - 1 ? 0 : arpIndex_ + 1;
        // Commands 66 to 69 never add index 0 as the second note; 1 is used instead.
        second(i == 0 ? 1 : i);
        return;
    }
    case 68:
    case 69: {
        playAt(arpIndex_);
        const int32_t i = wrapUp(arpIndex_ + 2);
        second(i == 0 ? 1 : i);
        return;
    }
    case 70:
    case 71:
        playAt(arpIndex_);
        // Commands 70 and 71 add the lowest note, and 72 and 73 the highest, unless the index is
        // already there.
        if (arpIndex_ >= 1) second(0);
        return;
    case 72:
    case 73:
        playAt(arpIndex_);
        if (arpIndex_ < n - 1) second(n - 1);
        return;
    case 74:
        for (int32_t i = 0; i < n; ++i) playAt(i);
        return;
    case 75:
        // Command 75 plays all but the lowest note, or the one note of a single-note pool.
        for (int32_t i = n == 1 ? 0 : 1; i < n; ++i) playAt(i);
        return;
    default: return;
    }
}

} // namespace Rux::Vy
