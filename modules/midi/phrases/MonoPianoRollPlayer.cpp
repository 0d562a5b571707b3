// The player of the monophonic piano roll: MIDI input, block start,
// relocation, scheduling of one note at a time, the scheduled-event handler,
// groove, scale fitting and recording. All of it runs on the audio thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/MonoPhraseData.h"
#include "modules/midi/phrases/MonoPianoRoll.h"

namespace Rux::Vy {

namespace {

// Sixteen-entry curve passed to phrase::grooveOffset as the laid-back table. The two halves differ
// only at entry 13.
constexpr float kMonoLaidBack[16] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
                                     0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f, 0.0f, 0.2f};
// Sixteen-entry curve passed to phrase::grooveOffset as the ahead table.
constexpr float kMonoAhead[16] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f,
                                  0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};

// A note-on entry carries its played note at byte 40 and its lateness at byte 4.
constexpr int32_t kMonoEntryNoteAt = 40;
// scheduleNextEvent writes the lateness here with midi::writeFloat. handleScheduledEvent copies it
// back with memcpy and reads the played note from the note offset with readInt.
constexpr int32_t kMonoEntryLatenessAt = 4;

} // namespace

// Mode 7 ignores the position, bar length and master curve, and returns only the caller's random
// draw scaled by fixed factors. Every other mode goes to phrase::grooveOffset with this file's
// laid-back and ahead tables. master may be null; MonoPianoRoll::grooveOffset passes nullptr when
// no valid master curve is loaded.
float monoGrooveOffset(int32_t mode, float t, float barLength, const float* master, float random01) {
    if (mode == 7) return random01 * 32767.0f * 1.5259255e-6f;
    return phrase::grooveOffset(mode, t, barLength, master, kMonoLaidBack, kMonoAhead);
}

// ---------------------------------------------------------------------------
// Rates, reports, mirrors

void MonoPianoRoll::updateRates() {
    // Without stream info, rates_ and both mirrors keep their previous values.
    if (!streamInfo_) return;
    // Rates come from the host stream scaled by speedFactor_. Bar length and samples-per-unit are
    // mirrored with relaxed stores for readers on other threads.
    rates_.read(*streamInfo_, speedFactor_);
    barLengthMirror_.store(rates_.barLength, std::memory_order_relaxed);
    samplesPerUnitMirror_.store(static_cast<float>(rates_.samplesPerUnit), std::memory_order_relaxed);
}

void MonoPianoRoll::reportPlay() {
    // Only the stopped-to-playing edge is reported. Callers must therefore call this before
    // setting playing_.
    if (playing_ || !owningPatch) return;
    const uint8_t one = 1;
    // While the patch handles "play", transportChanged sees reentryGuard_ and skips its resync and
    // relocate.
    reentryGuard_ = true;
    owningPatch->setData(rux::fourCC("play"), &one, 1);
    reentryGuard_ = false;
}

void MonoPianoRoll::updateHoldState() {
    // Latch wins over free-running: 2 latched, 1 free-running, 0 neither. The release store of
    // tranRequest_ publishes the mirror.
    holdMirror_.store(latch_ ? 2 : (freeRunning_ ? 1 : 0), std::memory_order_relaxed);
    tranRequest_.store(true, std::memory_order_release);
}

void MonoPianoRoll::forward3(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t m[3] = {status, data1, data2};
    forwardMidiEvent(m);
}

int32_t MonoPianoRoll::playNote(int32_t note) const {
    // Scale fitting applies transposition_, scaleMode_ and scaleRoot_ to the phrase note. The
    // caller adds 48 to get the MIDI key.
    return phrase::fitToScale(note, transposition_, scaleMode_, scaleRoot_);
}

void MonoPianoRoll::publishMirrors() {
    // The current phrase and playing state use release stores. The remaining mirrors are relaxed.
    currentPhrase_.store(current_, std::memory_order_release);
    playingMirror_.store(playing_, std::memory_order_release);
    positionMirror_.store(static_cast<float>(position_), std::memory_order_relaxed);
    loopStartMirror_.store(working_.loopStart, std::memory_order_relaxed);
    loopEndMirror_.store(working_.loopEnd, std::memory_order_relaxed);
    transpositionMirror_.store(transposition_, std::memory_order_relaxed);
    scaleModeMirror_.store(scaleMode_, std::memory_order_relaxed);
    scaleRootMirror_.store(scaleRoot_, std::memory_order_relaxed);
    soundingEventMirror_.store(soundingEvent_, std::memory_order_relaxed);
    // -1 means nothing is sounding.
    firstSoundingMirror_.store(sounding_.count > 0 ? sounding_.keys[0] : -1, std::memory_order_relaxed);
    // lastBeat_ only changes while playing, so the beat mirror holds the last beat after a stop.
    // Adding 4 keeps slightly negative positions valid: position -0.5 gives 3.5, which is beat 3.
    if (playing_) lastBeat_ = static_cast<int32_t>(phrase::positiveFmod(static_cast<float>(position_) + 4.0f, 4.0f));
    beatMirror_.store(lastBeat_, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// MIDI input

bool MonoPianoRoll::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Marked changes are applied before any input is interpreted.
    applyMarked();
    // When inactive, all MIDI passes straight through.
    if (!active_) return forwardMidiEvent(message);
    return handleMidi(message);
}

bool MonoPianoRoll::handleMidi(const uint8_t* m) {
    const uint8_t status = m[0];
    const uint8_t kind = status & 0xF0;
    const int32_t key = m[1] & 0x7F;
    // Status nibble 0x10 is treated as a note-on just like 0x90.
    const bool noteOnKind = kind == 0x90 || kind == 0x10;
    if (noteOnKind && m[2] > 0) {
        // Keys below kKeyBase are swallowed without forwarding. The next 12 keys select phrases 0
        // to 11.
        if (key < kKeyBase) return true;
        const bool trigger = key < kKeyBase + 12;
        // While recording, with no editor trigger pending, notes feed the recorder. A non-trigger
        // key is also monitored: the previously monitored key gets a note-off first, so only one
        // monitored note sounds.
        if (recording_ && pendingTrigger_ < 0) {
            recordNote(key, m[2]);
            if (trigger) return true;
            if (monitored_ >= 0) forward3(0x80, static_cast<uint8_t>(monitored_), 0);
            monitored_ = key;
            return forwardMidiEvent(m);
        }
        // In PlayNotes mode, only trigger keys drive the player; other keys play through.
        if (!trigger && noteRange_ == PlayNotes) return forwardMidiEvent(m);
        const int32_t before = current_;
        if (trigger) {
            seriesReset_.store(true, std::memory_order_release);
            // The phrase index is the key's offset from kKeyBase, so kKeyBase+3 selects phrase 3.
            current_ = key - kKeyBase;
            currentPhrase_.store(current_, std::memory_order_release);
            syncPlayingPhrase(false);
        } else if (noteRange_ == TransposePhrase) {
            // kKeyBase+24 means no transposition. For example, kKeyBase+26 gives +2 and
            // kKeyBase+12 gives -12.
            const int32_t t = key - kKeyBase - 24;
            if (playing_ && t != transposition_) {
                // A long note is retuned in place instead of restarted. The early return skips
                // held-key tracking and relocation.
                if (longNote_) {
                    uint8_t retune[12];
                    phrase::retuneMessage(retune, t - transposition_);
                    transposition_ = t;
                    forwardMidiEvent(retune);
                    return true;
                }
                // Pending notes are dropped, but note-offs are kept, so the relocate below
                // reschedules with the new transposition.
                runCommand(SchedulerCommand::CancelAllButNoteOffs, 0);
            } else if (playing_) {
                stopRequest_ = false;
                return true;
            }
            transposition_ = t;
        }
        if (!trigger) viewRebuild_.store(true, std::memory_order_release);
        if (keyFollow_ && current_ != editedPhrase()) keyFollowPhrase_.store(current_, std::memory_order_release);
        // Held keys are tracked only when not free-running. Releasing the last held key is what
        // requests a stop.
        if (!freeRunning_) heldKeys_.addNote(key);
        triggerVelocity_ = m[2];
        if (!playing_) {
            // reportPlay must run while playing_ is still false, or it does nothing.
            reportPlay();
            playing_ = true;
            patchInputDisabled_ = false;
            guard_.clear();
            // A fresh start takes its position from the host via syncPosition in starting mode.
            // The start position is then sent to the DSP parent as "strt".
            position_ = syncPosition(true, false);
            if (dspParent_) {
                const float start = static_cast<float>(position_);
                static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("strt"), &start, 4);
            }
        } else if (current_ != before) {
            // A phrase change while playing resyncs to the host. A note-on with status 0x91
            // (channel 2) keeps the current position unchanged.
            position_ = syncPosition(false, status == 0x91);
        }
        playing_ = true;
        // relocate can stop playback on an empty phrase, so the stop request is cleared only if
        // playback survived.
        relocate();
        if (playing_) stopRequest_ = false;
        return true;
    }
    if (kind == 0x80 || (noteOnKind && m[2] == 0)) {
        if (key < kKeyBase) return true;
        const bool trigger = key < kKeyBase + 12;
        // While recording, releases go to the recorder; the monitored key is forgotten once it is
        // released.
        if (recording_ && pendingRelease_ < 0) {
            recordNote(key, 0);
            if (trigger) return true;
            if (monitored_ == key) monitored_ = -1;
            return forwardMidiEvent(m);
        }
        if (trigger || noteRange_ != PlayNotes) {
            heldKeys_.removeNote(key);
            // Releasing the last held key requests a stop, which the next beginBlock carries out.
            // Latch and free-running prevent this unless patch input was disabled while keys were
            // held.
            if (heldKeys_.count == 0 && ((!latch_ && !freeRunning_) || patchInputDisabled_)) {
                stopRequest_ = true;
                return true;
            }
            if (latch_) return true;
            // Pending events tagged with the key are cancelled. Every sounding note whose
            // soundingTag_ equals the key then gets a note-off.
            runCommand(SchedulerCommand::CancelTag, key);
            for (int32_t i = sounding_.count - 1; i >= 0; --i) {
                const int32_t s = sounding_.keys[i];
                if (soundingTag_[s] != key) continue;
                forward3(0x80, static_cast<uint8_t>(s), 0);
                sounding_.removeNote(s);
            }
            return true;
        }
        return forwardMidiEvent(m);
    }
    // All Sound Off (CC 120) and All Notes Off (CC 123) stop the player, and are still forwarded.
    if (kind == 0xB0 && (m[1] == 120 || m[1] == 123)) stopPlayback();
    return forwardMidiEvent(m);
}

// ---------------------------------------------------------------------------
// Requests and the block

void MonoPianoRoll::drainRequests() {
    // Requests queued by other threads are applied here. Triggers and releases are only stored as
    // pending, and become synthetic key events in beginBlock.
    exchange_.requests().drain([this](const PhraseRequest& r) {
        switch (r.kind) {
        case ReqTrigger:
            // A trigger with b set drops all held keys first. Phrase indices are clamped to
            // 0..kPhraseCount-1.
            if (r.b) heldKeys_.clear();
            pendingTrigger_ = std::clamp(r.a, 0, kPhraseCount - 1);
            break;
        case ReqRelease:
            // A release targets the phrase of the last editor trigger. It is ignored while
            // free-running.
            if (!freeRunning_) pendingRelease_ = lastEditorPhrase_;
            break;
        case ReqAudition: pendingAudition_ = r.a; break;
        case ReqAuditionRelease: pendingAuditionRelease_ = true; break;
        case ReqPlay:
            heldKeys_.clear();
            pendingTrigger_ = std::clamp(r.a, 0, kPhraseCount - 1);
            // ReqPlay starts the phrase free-running, so no held key is needed to keep it playing.
            freeRunning_ = true;
            updateHoldState();
            break;
        case ReqStop:
            freeRunning_ = false;
            recording_ = false;
            recordingMirror_.store(0, std::memory_order_relaxed);
            updateHoldState();
            stopPlayback();
            break;
        case ReqDisabled:
            // patchInputDisabled_ is set only if keys are held. Their later releases then force a
            // stop even when latched or free-running.
            if (heldKeys_.count > 0) patchInputDisabled_ = true;
            stopPlayback();
            break;
        case ReqReset:
            // A reset request acts only when a is nonzero.
            if (r.a) beginBlock(true);
            break;
        case ReqRecord: {
            recording_ = r.a != 0;
            recordingMirror_.store(recording_ ? 1 : 0, std::memory_order_relaxed);
            recordState_ = 0;
            RecorderOp op;
            op.kind = RecorderOp::ClearMarks;
            op.phrase = current_;
            postRecorder(op);
            tranRequest_.store(true, std::memory_order_release);
            // Ending a recording stops playback unless latch or free-running would keep it going.
            if (!recording_ && playing_ && !latch_ && !freeRunning_) stopPlayback();
            break;
        }
        case ReqClearTransposition: transposition_ = 0; break;
        case ReqStopIfPlaying:
            if (playing_) stopPlayback();
            break;
        case ReqCurrentIfStopped:
            // A phrase can be selected here only while stopped.
            if (!playing_) current_ = std::clamp(r.a, 0, kPhraseCount - 1);
            break;
        default: break;
        }
    });
}

bool MonoPianoRoll::syncPlayingPhrase(bool force) {
    // A phrase switch, or force, forgets the revision held for the previous phrase before taking
    // from the exchange.
    if (force || workingPhrase_ != current_) {
        workingPhrase_ = current_;
        workingRevision_ = 0;
    }
    // take also replays pending recorder ops into working_ through applyRecorderOp.
    const auto taken = exchange_.take(current_, working_, workingRevision_,
                                      [this](const RecorderOp& op, MonoPhraseRecord& r) { applyRecorderOp(op, r); });
    // Only a Restructured result returns true, and only that makes process relocate. A plain
    // content update still re-sanitizes and recomputes the loop start index.
    if (taken == PhraseExchange<MonoPhraseRecord>::Unchanged) return false;
    phrase::sanitizeCount(working_);
    workingLoopStart_ = phrase::loopStartIndex(working_);
    return taken == PhraseExchange<MonoPhraseRecord>::Restructured;
}

// The order matters. Requests are drained before beginBlock fires the triggers they leave pending.
// The phrase is synced and the master groove acquired before anything is scheduled. Scheduled
// events run before the position advances by this block.
int32_t MonoPianoRoll::process(const ProcessBlockArgs& args) {
    applyMarked();
    drainRequests();
    const bool moved = syncPlayingPhrase(false);
    master_ = &masterGroove_.acquire();
    if (playing_ && moved) relocate();
    beginBlock(false);
    processScheduled(args);
    const int32_t n = args.numFrames;
    const double span = static_cast<double>(working_.loopEnd) - working_.loopStart;
    if (!playing_) {
        if (running_ == 1) {
            running_ = 0;
            runningMirror_.store(0, std::memory_order_relaxed);
            tranRequest_.store(true, std::memory_order_release);
        }
    } else {
        if (running_ == 0) {
            running_ = 1;
            runningMirror_.store(1, std::memory_order_relaxed);
            tranRequest_.store(true, std::memory_order_release);
        }
        // While recording, or following position without a user gesture, the view bar switches
        // with hysteresis. Position 8.3 turns bar 1 on, and it stays on until the position drops
        // below 7.75.
        if (recording_ || (posFollow_ && !gestureMirror_.load(std::memory_order_relaxed))) {
            double p = position_;
            if (p < 0.0) p += span;
            const float e = static_cast<float>(std::fmod(p, static_cast<double>(kPhraseSpan)));
            const float bar = getParameter(RowViewBar);
            if (e > 8.25f && bar < 1.0f) viewBarRequest_.store(1, std::memory_order_release);
            else if (e < 7.75f && bar > 0.0f) viewBarRequest_.store(0, std::memory_order_release);
            // While a recorded key is held, its note grows live, rounded to the nearest grid step
            // and at least one step long. For example, with grid 0.25, a note at time 1.0 and e
            // 1.4: floor(1.525/0.25)=6, so 1.5-1.0 gives length 0.5.
            if (recording_ && (recordState_ & 1u)) {
                if (const MonoPhraseEvent* rec = recordedEvent()) {
                    const float grid = editGrid();
                    const float length = std::max(grid, std::floor((grid * 0.5f + e) / grid) * grid - rec->time);
                    if (length != rec->length) {
                        RecorderOp op;
                        op.kind = RecorderOp::SetLength;
                        op.phrase = current_;
                        op.note = rec->note;
                        op.time = rec->time;
                        op.length = length;
                        postRecorder(op);
                    }
                    viewRebuild_.store(true, std::memory_order_release);
                }
            }
        }
        // Position advances by this block's frames in phrase units. It wraps one span back when
        // scheduling is waiting for the wrap and loopEnd is reached, or when the phrase is empty
        // and the position passes loopEnd.
        position_ += static_cast<double>(n) * rates_.unitsPerSample;
        if ((waitingForWrap_ && position_ >= working_.loopEnd) || (working_.count == 0 && position_ > working_.loopEnd)) {
            position_ -= span;
            position_ = phrase::dropIntoLoop(position_, working_.loopEnd, span);
        }
    }
    // The trigger guard ages by the block's duration in seconds.
    guard_.age(static_cast<float>(n) * rates_.inverseSampleRate);
    publishMirrors();
    return 0;
}

void MonoPianoRoll::beginBlock(bool reset) {
    if (reset) {
        // A reset stops playback, drops pending triggers and auditions, and ends free-running.
        // Pending releases are left in place.
        if (stopRequest_ || playing_) stopPlayback();
        pendingTrigger_ = -1;
        pendingAudition_ = -1;
        speedChanged_ = false;
        if (freeRunning_) {
            freeRunning_ = false;
            updateHoldState();
        }
        return;
    }
    // A speed change goes through transportChanged with flag 4, which refreshes rates and resyncs
    // position before relocating again.
    if (playing_ && speedChanged_) {
        speedChanged_ = false;
        transportChanged(4, 0.0);
        relocate();
    }
    if (stopRequest_) stopPlayback();
    if (pendingTrigger_ >= 0) {
        const int32_t k = pendingTrigger_;
        pendingTrigger_ = -1;
        lastEditorPhrase_ = k;
        // The velocity is clamped to at least 1, because a zero velocity would be read as a
        // note-off by handleMidi.
        const uint8_t m[3] = {0x90, static_cast<uint8_t>(kKeyBase + k), static_cast<uint8_t>(std::clamp(triggerVelocity_, 1, 127))};
        handleMidi(m);
    }
    if (pendingRelease_ >= 0) {
        const int32_t k = pendingRelease_;
        pendingRelease_ = -1;
        const uint8_t m[3] = {0x80, static_cast<uint8_t>(kKeyBase + k), 0};
        handleMidi(m);
    }
    if (pendingAudition_ >= 0) {
        const int32_t a = pendingAudition_;
        pendingAudition_ = -1;
        lastAudition_ = a;
        // Auditions are sent at key a+48 only when that key lies in 0..127. For example, a=-48
        // sounds key 0, while a=80 is dropped.
        if (a >= -48 && a + 48 <= 127) {
            noteMessage_[0] = 0x60;
            noteMessage_[1] = static_cast<uint8_t>(a + 48);
            noteMessage_[2] = 100;
            noteMessage_[3] = 1;
            forwardMidiEvent(noteMessage_);
        }
    }
    if (pendingAuditionRelease_) {
        pendingAuditionRelease_ = false;
        // The release uses lastAudition_, so it ends the most recent audition even after
        // pendingAudition_ was cleared.
        if (lastAudition_ >= -48 && lastAudition_ + 48 <= 127)
            forward3(0x80, static_cast<uint8_t>(lastAudition_ + 48), 100);
    }
}

void MonoPianoRoll::transportChanged(uint32_t flags, double value) {
    // Rates refresh only when the host reports a positive tempo and beats per sample.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) updateRates();
    // Flag 2 stops playback and ends free-running. Flag 4 only marks the host as started.
    if (flags & 2) {
        hostStarted_ = false;
        freeRunning_ = false;
        stopPlayback();
    } else if (flags & 4) {
        hostStarted_ = true;
    }
    // A running player resyncs and relocates on flag 4 or a value beyond ±0.01, unless this call
    // arrives during a play report.
    if (!reentryGuard_ && playing_ && (value > 0.01 || value < -0.01 || (flags & 4))) {
        position_ = syncPosition(false, false);
        relocate();
    }
}

// ---------------------------------------------------------------------------
// Playback

void MonoPianoRoll::stopPlayback() {
    // Playback state is torn down even if the player was not playing. Only the playing-to-stopped
    // edge notifies the patch.
    stopRequest_ = false;
    if (playing_) {
        playing_ = false;
        if (owningPatch) {
            const uint8_t zero = 0;
            owningPatch->setData(rux::fourCC("play"), &zero, 1);
        }
    }
    runCommand(SchedulerCommand::EmptyQueue, 0);
    sounding_.clear();
    guard_.clear();
    // All Notes Off (CC 123) follows the queue purge, so notes whose note-offs were just discarded
    // still end.
    forward3(0xB0, 123, 0);
    running_ = 0;
    runningMirror_.store(0, std::memory_order_relaxed);
    updateHoldState();
}

double MonoPianoRoll::syncPosition(bool starting, bool keep) {
    // keep returns 0 when starting, otherwise the unchanged position.
    if (keep) return starting ? 0.0 : position_;
    // h is the host song position measured from the bar grid offset and scaled by speedFactor_.
    // Without stream info it is 0.
    const double h = streamInfo_ ? (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speedFactor_ : 0.0;
    double l = rates_.barLength;
    const double s = working_.loopStart;
    const double span = static_cast<double>(working_.loopEnd) - working_.loopStart;
    double c;
    switch (sync_) {
    case 0:
        // Mode 0 uses the loop span as the period when it lies between one bar and kPhraseSpan. A
        // result within 0.02 of the period is pulled back one period: with l 4, s 0 and h 7.99, c
        // is 3.99, so the position becomes -0.01, just ahead of the first event.
        if (l <= span && span <= kPhraseSpan) l = span;
        c = std::fmod(h, l) + s;
        return c > l - 0.02 ? c - l : c;
    case 1:
        // Mode 1 while running keeps the current bar and takes the phase within the bar from the
        // host. For example, position 9.5, l 4 and h 13.2 give 1.2+8=9.2.
        if (!starting) return std::fmod(h, l) + std::trunc(position_ / l) * l;
        c = std::fmod(h, l) + s;
        return c > l - 0.02 ? c - l : c;
    case 2:
        // Mode 2 does the same per beat: it keeps the whole beat and takes the host's fraction.
        if (!starting) return std::fmod(h, 1.0) + std::trunc(position_);
        c = std::fmod(h, 1.0) + s;
        return c > 0.98 ? c - 1.0 : c;
    default: return starting ? s : position_;
    }
}

void MonoPianoRoll::relocate() {
    const MonoPhraseRecord& f = working_;
    // An empty phrase stops playback unless recording.
    if (f.count == 0) {
        if (!recording_ && playing_) stopPlayback();
        return;
    }
    // Note-offs survive the cancel, so notes already sounding still end.
    runCommand(SchedulerCommand::CancelAllButNoteOffs, 0);
    // A phrase with fewer than 3 events and a first event longer than 3 units counts as a long
    // note. Transposition then retunes that note instead of restarting it.
    longNote_ = f.count < 3 && f.events[0].length > 3.0f;
    const double s = f.loopStart, e = f.loopEnd, span = e - s;
    // The position is folded into the loop, with 0.02 of tolerance before loopStart.
    position_ = phrase::liftIntoLoop(position_, s - 0.02, span);
    position_ = phrase::dropIntoLoop(position_, e, span);
    nextEvent_ = -1;
    // The next event is the first one at or up to 0.02 before the position, and before loopEnd.
    for (int32_t i = 0; i < f.count; ++i)
        if (f.events[i].time > position_ - 0.02 && f.events[i].time < e) {
            nextEvent_ = i;
            break;
        }
    // If nothing is left before loopEnd, a long note resumes its last event. Otherwise the
    // position is shifted back one span and playback restarts at the loop start event.
    if (nextEvent_ < 0) {
        const int32_t l = workingLoopStart_;
        if (longNote_) {
            for (int32_t i = f.count - 1; i >= std::max(l, 0); --i)
                if (f.events[i].time < e) {
                    nextEvent_ = i;
                    break;
                }
        } else if (position_ >= 0.0 && l >= 0) {
            position_ -= span;
            nextEvent_ = l;
        }
    }
    if (playing_) scheduleNextEvent();
}

float MonoPianoRoll::grooveOffset(float time) {
    // Only mode 7 draws a random number, so the other modes leave the random sequence untouched.
    const float draw = grooveMode_ == 7 ? static_cast<float>(random.next()) / 32767.0f : 0.0f;
    return monoGrooveOffset(grooveMode_, time, rates_.barLength, master_ && master_->valid ? master_->curve : nullptr, draw);
}

void MonoPianoRoll::scheduleNextEvent() {
    const MonoPhraseRecord& f = working_;
    if (f.count == 0) {
        if (!recording_) stopPlayback();
        return;
    }
    const int32_t i = nextEvent_;
    // An index past the events leaves nothing scheduled. process then wraps the position once
    // loopEnd is reached.
    if (i < 0 || i >= f.count) {
        waitingForWrap_ = true;
        return;
    }
    waitingForWrap_ = false;
    scheduledEvent_ = i;
    const MonoPhraseEvent& ev = f.events[i];
    const float span = f.loopEnd - f.loopStart;
    double u = ev.time + static_cast<double>(grooveOffset(ev.time) * grooveDepth_);
    lateness_ = 0.0f;
    // An event whose grooved time has already passed plays at once and records how late it was.
    // For example, position 2.1 and u 2.0 give lateness -0.1 and a delay of 0.
    if (u < position_) {
        lateness_ = static_cast<float>(u - position_);
        u = position_;
    }
    const int32_t onDelay = std::max(0, phrase::sampleDelay(u - position_, rates_.samplesPerUnit));
    const int32_t note = playNote(ev.note);
    const int32_t key = note + 48;
    int32_t velocity = 0;
    // Events with flag bit 1 get velocity 0. They still pass through handleScheduledEvent, so the
    // sequence advances, but they get no note-off.
    if (!(ev.flags & 1u)) {
        float v = phrase::finiteOr(ev.velocity, 0.0f);
        // Humanize blends the velocity toward a random value by a random fraction of up to
        // humanize_. For example, v 0.8, random value 0.4 and fraction 0.5 give 0.6, which becomes
        // 76.
        if (humanize_ > 0.0f) {
            const float r1 = static_cast<float>(random.next());
            const float r2 = static_cast<float>(random.next());
            const float b = r2 * humanize_ / 32767.0f;
            v = (1.0f - b) * v + (r1 / 32767.0f) * b;
        }
        velocity = phrase::clampToInt(127.0f * v, 0, 127);
    }
    const int32_t j = i + 1 < f.count ? i + 1 : 0;
    const MonoPhraseEvent& next = f.events[j];
    const bool glideNext = (next.flags & 2u) != 0;
    const int32_t nextNote = playNote(next.note);
    // The gap matters only when the next event glides. It runs from this note's end to the next
    // event's start, adding one span when the next event wraps to index 0. Without glide it is
    // 100, so the legato case below never matches.
    const float gap = glideNext ? (j > i ? next.time : span + next.time) - (ev.time + ev.length) : 100.0f;
    uint8_t bytes[32] = {};
    bytes[0] = ScheduledEvent::kNote;
    bytes[1] = static_cast<uint8_t>(key & 0xFF);
    bytes[2] = static_cast<uint8_t>(velocity);
    midi::writeFloat(bytes, kMonoEntryLatenessAt, lateness_);
    sendEvent(ScheduledEvent::note(bytes, onDelay, i, note));
    // The note entry is always queued. The note-off is queued only for audible keys within 0..127.
    if (velocity == 0 || key < 0 || key > 127) return;
    float end = ev.time + ev.length;
    const int32_t l = workingLoopStart_;
    // A note overhanging loopEnd is cut at loopEnd if the loop start event would arrive before the
    // overhang ends. For example, with loop 0..4, an event at 3.5 of length 1 overhangs by 0.5,
    // and a loop start event at 0.25 cuts it to 4.0.
    if (end > f.loopEnd && l >= 0 && f.events[l].time - f.loopStart < end - f.loopEnd) end = f.loopEnd;
    end += grooveOffset(end) * grooveDepth_;
    int32_t d = phrase::sampleDelay(static_cast<double>(end) - position_, rates_.samplesPerUnit);
    // When gliding into a different note with no gap, the note-off comes 10 samples late so the
    // notes overlap. Otherwise it comes 5 samples early.
    if (glideNext && nextNote != note && gap == 0.0f) d += 10;
    else d -= 5;
    // Never before its own note-on (a note of no length ends right after it).
    d = std::max({d, 0, onDelay});
    runCommand(SchedulerCommand::CancelLaterNoteOffsOfKey, key);
    sendEvent(ScheduledEvent::raw(0x80, static_cast<uint8_t>(key), 0, d, 0));
}

void MonoPianoRoll::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // Raw events carry their three MIDI bytes from byte 1. A raw event for the key being recorded
    // is dropped, so the held recorded note is not cut.
    if (head->kind() == ScheduledEvent::kRaw) {
        const uint8_t m[3] = {head->bytes[1], head->bytes[2], head->bytes[3]};
        popHead();
        if (recordState_ != 0 && m[1] == recordedKey_) return;
        forwardMidiEvent(m);
        if (m[0] == 0x80) {
            sounding_.removeNote(m[1]);
            crevRequest_.store(true, std::memory_order_release);
        }
        return;
    }
    // Entries that are neither raw nor notes are discarded.
    if (head->kind() != ScheduledEvent::kNote) {
        popHead();
        return;
    }
    const int32_t k = head->tag();
    const int32_t note = head->readInt(kMonoEntryNoteAt);
    const int32_t velocity = head->bytes[2];
    float lateness = 0.0f;
    std::memcpy(&lateness, head->bytes + kMonoEntryLatenessAt, 4);
    const MonoPhraseRecord& f = working_;
    // The tag is the event index. ev is null if the phrase changed size since scheduling, and such
    // entries are not sent.
    const MonoPhraseEvent* ev = k >= 0 && k < f.count ? &f.events[k] : nullptr;
    // Only events without flag bit 4 are replaced. relocate then reschedules against the edited
    // phrase.
    if (recording_ && recordState_ != 0 && ev && !(ev->flags & 4u)) {
        // Recording over existing notes replaces them while a key is held.
        RecorderOp op;
        op.kind = RecorderOp::Delete;
        op.phrase = current_;
        op.note = ev->note;
        op.time = ev->time;
        popHead();
        postRecorder(op);
        viewRebuild_.store(true, std::memory_order_release);
        relocate();
        return;
    }
    const int32_t key = note + 48;
    if (ev && key >= 0 && key <= 127) {
        std::memset(noteMessage_, 0, sizeof(noteMessage_));
        noteMessage_[0] = 0x60;
        noteMessage_[1] = static_cast<uint8_t>(key);
        noteMessage_[2] = static_cast<uint8_t>(velocity);
        noteMessage_[3] = 1;
        midi::writeFloat(noteMessage_, midi::kGainAt, 1.0f);
        midi::writeFloat(noteMessage_, 32, (ev->pan + 1.0f) * 0.5f);
        midi::writeFloat(noteMessage_, 36, ev->filter);
        midi::writeFloat(noteMessage_, 40, ev->decay);
        midi::writeFloat(noteMessage_, 44, lateness);
        midi::writeFloat(noteMessage_, 48, 1.0f);
        if (ev->flags & 2u) forward3(0xB0, 84, 128);
        // Notes more than 0.5 units late are guarded under k+1000, separately from on-time
        // triggers of the same event.
        const int32_t guardKey = lateness >= -0.5f ? k : k + 1000;
        const int32_t r = guard_.check(static_cast<float>(sampleOffset) * rates_.inverseSampleRate, guardKey, note);
        if (r == TriggerGuard::DoubleTrigger) {
            debugLines.post("PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", current_, k);
        } else {
            // Before each note-on the same key gets a note-off, carrying 128 when the guard
            // reports a retrigger.
            forward3(0x80, static_cast<uint8_t>(key), r == TriggerGuard::Retriggered ? 128 : 0);
            forwardMidiEvent(noteMessage_);
            // Only audible notes enter sounding_, tagged with their event index for release
            // handling in handleMidi.
            if (velocity != 0) {
                sounding_.addNote(key);
                soundingTag_[key] = k;
            }
        }
    }
    crevRequest_.store(true, std::memory_order_release);
    popHead();
    // After a stop, the note entry is consumed but nothing further is scheduled.
    if (!playing_) return;
    soundingEvent_ = nextEvent_;
    nextEvent_ = nextEvent_ + 1;
    // Past the last event, or at an event beyond loopEnd, the position moves back one span and
    // scheduling restarts at the loop start event. Each such wrap while recording clears the
    // recorder marks.
    if (nextEvent_ >= f.count || f.events[nextEvent_].time >= f.loopEnd) {
        position_ -= static_cast<double>(f.loopEnd) - f.loopStart;
        nextEvent_ = workingLoopStart_;
        if (recording_) {
            RecorderOp op;
            op.kind = RecorderOp::ClearMarks;
            op.phrase = current_;
            postRecorder(op);
        }
    }
    if (f.count == 0 && !recording_) stopPlayback();
    else if (f.count > 0) scheduleNextEvent();
}

// ---------------------------------------------------------------------------
// Recording

void MonoPianoRoll::postRecorder(const RecorderOp& op) {
    // The op is applied to working_ at once and posted through the exchange, then the loop start
    // index is recomputed from the edited events.
    applyRecorderOp(op, working_);
    exchange_.post(op);
    workingLoopStart_ = phrase::loopStartIndex(working_);
}

void MonoPianoRoll::recordNote(int32_t key, int32_t velocity) {
    // Keys below kKeyBase+12 are phrase triggers. They only set or clear bit 2 of recordState_;
    // bit 1 means a recorded note is held.
    const int32_t t = kKeyBase + 12;
    const float grid = editGrid();
    const float span = working_.loopEnd - working_.loopStart;
    auto recordPosition = [&] {
        // When stopped, the position comes from the host as if starting. Negative positions are
        // wrapped forward by one span.
        float p = static_cast<float>(playing_ ? position_ : syncPosition(true, false));
        if (p < 0.0f) p += span;
        return p;
    };
    if (velocity > 0) {
        if (key < t) {
            recordState_ |= 2u;
            return;
        }
        reportPlay();
        // A new key pressed while another recorded key is held is inserted as a glide.
        const bool glide = (recordState_ & 1u) && recordedKey_ != key;
        const float p = recordPosition();
        // For example, grid 0.25 and p 1.37 give q 1.25.
        const float q = std::floor(p / grid) * grid;  // the grid step the key fell in
        // A full phrase drops the note, after play has already been reported.
        if (working_.count >= MonoPhraseRecord::kMaxEvents) return;
        RecorderOp op;
        op.kind = RecorderOp::Insert;
        op.phrase = current_;
        op.note = key - 48;
        op.time = q;
        op.level = static_cast<float>(velocity) / 127.0f;
        op.flags = glide ? 2u : 0u;
        postRecorder(op);
        recordedStart_ = q;
        recordedKey_ = key;
        // Recording while stopped starts playback free-running at the recorded note, so releasing
        // the key doesn't stop it.
        if (!playing_) {
            position_ = q;  // from the recorded note on
            playing_ = true;
            freeRunning_ = true;
            patchInputDisabled_ = false;
            updateHoldState();
            if (owningPatch) {
                const uint8_t one = 1;
                reentryGuard_ = true;
                owningPatch->setData(rux::fourCC("play"), &one, 1);
                reentryGuard_ = false;
            }
        }
        recordState_ |= 1u;
    } else {
        if (key < t) {
            recordState_ &= ~2u;
            return;
        }
        reportPlay();
        // A release of anything but the held recorded key, or of a key whose event is gone, only
        // clears the held bit.
        const MonoPhraseEvent* rec = (recordState_ & 1u) && recordedKey_ == key ? recordedEvent() : nullptr;
        if (!rec) {
            if ((recordState_ & 1u) && recordedKey_ == key) recordState_ &= ~1u;
            viewRebuild_.store(true, std::memory_order_release);
            return;
        }
        const float p = recordPosition();
        RecorderOp op;
        op.kind = RecorderOp::SetLength;
        op.phrase = current_;
        op.note = rec->note;
        op.time = rec->time;
        // The length rounds to the nearest grid step, with a minimum of one step. For example,
        // grid 0.25, p 2.1 and time 1.25 give floor(8.9)=8, so 2.0-1.25 gives length 0.75.
        op.length = std::max(grid, std::floor((grid * 0.5f + p) / grid) * grid - rec->time);
        op.flags = 2;
        postRecorder(op);
        recordedKey_ = -1;
        if (!playing_) {
            position_ = p;
            playing_ = true;
            if (owningPatch) {
                const uint8_t one = 1;
                reentryGuard_ = true;
                owningPatch->setData(rux::fourCC("play"), &one, 1);
                reentryGuard_ = false;
            }
        }
        recordState_ &= ~1u;
    }
    // Both paths reschedule from the edited phrase and request a view rebuild.
    relocate();
    viewRebuild_.store(true, std::memory_order_release);
}

} // namespace Rux::Vy
