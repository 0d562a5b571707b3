// The player of the slice sequencer: MIDI input, requests at the block
// start, the start position, re-synchronisation, scheduling of one slice
// event at a time, the scheduled-event handler with groove, quantize and
// accent, and recording from keys. All of it runs on the audio thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/slices/SliceSequencer.h"

namespace Rux::Vy {

namespace {

// Passed to phrase::grooveOffset as its two 16-entry per-step tables for every groove mode except
// 7.
constexpr float kSliceLaidBack[16] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
                                      0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f};
constexpr float kSliceAhead[16] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f,
                                   0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};
// Speed factors picked by midi::stepOf(v, 4) for RowSpeed. The chosen factor feeds rates_.read and
// also scales the song position in startPosition.
constexpr float kSliceSpeeds[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Quantize grid sizes picked by midi::stepOf(v, 3) for RowQuantizeGrid and handed to
// slices::quantizeShift.
constexpr float kSliceQuantizeGrids[4] = {0.125f, 0.1666667f, 0.25f, 0.3333333f};
// Read back through head->readInt in handleScheduledEvent, where it only appears in the
// double-trigger debug line.
constexpr int32_t kSliceVariationAt = 40;  // the variation behind the tag of a scheduled slice

// position brought into [low, high) by whole spans (span > 0).
double sliceWrap(double position, double low, double high, double span) {
    // A non-finite position, or a span that is zero, negative or NaN (the negated comparison
    // catches NaN), falls back to low.
    if (!std::isfinite(position) || !(span > 0.0)) return low;
    // Example with low -0.02, high 4, span 4: position -5 gives ceil(4.98 / 4) = 2, so it moves up
    // by 8 to 3.
    if (position < low) position += std::ceil((low - position) / span) * span;
    // Example with high 4, span 4: position 9 gives floor(5 / 4 + 1) = 2, so it moves down by 8 to
    // 1. The +1 also moves a position exactly at high.
    if (position >= high) position -= std::floor((position - high) / span + 1.0) * span;
    return position;
}

} // namespace

// Mode 7 ignores t and the tables and scales the random draw instead. Every other mode goes to the
// shared groove code with the slice tables and the optional master curve, which may be null.
float sliceGrooveOffset(int32_t mode, float t, float barLength, const float* master, float random01) {
    if (mode == 7) return random01 * 32767.0f * 1.5259255e-6f;
    return phrase::grooveOffset(mode, t, barLength, master, kSliceLaidBack, kSliceAhead);
}

void SliceSequencer::publishTags() {
    // Copies all 208 tags into atomic mirrors. recordKey reads tagsMirror_[key - 48] from them.
    for (int32_t i = 0; i < 208; ++i) tagsMirror_[i].store(tags_[i], std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Parameters as the player uses them

void SliceSequencer::applyParameter(int32_t index, float v) {
    // Every switch row counts as on above 0.5.
    const bool on = v > 0.5f;
    switch (index) {
    case RowActive: active_ = on; break;
    case RowLatch:
        // Turning latch off during a run stops at once only when no key is held. Otherwise the
        // last release requests the stop, because the note-off path tests !latch_.
        if (latch_ && !on && playing_) {
            if (heldKeys_.count == 0) stopPlayback();
            // A run started by Play also loses that status, so from now on it ends on key release
            // like a keyed run.
            startedByPlay_ = false;
        }
        latch_ = on;
        updateRunMode();
        break;
    case RowSpeed: {
        const float factor = kSliceSpeeds[midi::stepOf(v, 4)];
        // While playing, the new rate is applied at the next block start by runPendingActions,
        // which re-reads rates and resyncs. When stopped it is applied at once.
        if (factor != speedFactor_) {
            speedFactor_ = factor;
            if (playing_) speedChanged_ = true;
            else updateRates();
        }
        break;
    }
    case RowSync: sync_ = midi::stepOf(v, 3); break;
    case RowGrooveDepth: grooveDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowGrooveMode:
        grooveMode_ = midi::stepOf(v, 7);
        // The swing step depends only on the groove mode, so it is recomputed here rather than per
        // event.
        swingStep_ = phrase::swingStepOf(grooveMode_);
        break;
    case RowQuantizeDepth:
    case RowQuantizeGrid:
        if (index == RowQuantizeDepth) quantizeDepth_ = std::clamp(v, 0.0f, 1.0f);
        else quantizeGrid_ = kSliceQuantizeGrids[midi::stepOf(v, 3)];
        // Quantize changes move every event's effective time, so the queued event must be dropped
        // and the next one found again.
        if (playing_) resync();
        break;
    case RowPosFollow: posFollow_ = on; break;
    case RowNoteRange: {
        const int32_t mode = midi::stepOf(v, 2);
        // Any transposition left over from TransposeLoop is dropped as soon as another mode is
        // chosen.
        if (mode != TransposeLoop) transposition_ = 0;
        // Switching to PlaySlices during an unlatched, key-held run: from now on upper keys are
        // forwarded (see the note-on path), so a run held only by transposition keys could never
        // be released and is stopped here.
        if (mode == PlaySlices && noteRange_ != PlaySlices && playing_ && !latch_ && !startedByPlay_ &&
            heldKeys_.count > 0) {
            bool variationKey = false;
            // A held key below kLowestKey + 12 is a variation key, which still holds the run in
            // PlaySlices.
            for (int32_t i = 0; i < heldKeys_.count; ++i) variationKey = variationKey || heldKeys_.keys[i] < kLowestKey + 12;
            if (!variationKey) {
                heldKeys_.clear();
                stopPlayback();
            }
        }
        noteRange_ = mode;
        break;
    }
    default: break;
    }
}

// Without stream info the previous rates stay. The bar length and samples per unit are mirrored
// for readers outside the audio thread.
void SliceSequencer::updateRates() {
    if (!streamInfo_) return;
    rates_.read(*streamInfo_, speedFactor_);
    barLengthMirror_.store(rates_.barLength, std::memory_order_relaxed);
    samplesPerBeatMirror_.store(static_cast<float>(rates_.samplesPerUnit), std::memory_order_relaxed);
}

void SliceSequencer::updateRunMode() {
    // Run mode: 2 latched, 1 started by Play, 0 held by keys. Latch wins over Play.
    runModeMirror_.store(latch_ ? 2 : (startedByPlay_ ? 1 : 0), std::memory_order_relaxed);
    tranFlag_.store(true, std::memory_order_release);
}

void SliceSequencer::reportPlay(bool on) {
    if (!owningPatch) return;
    const uint8_t b = on ? 1 : 0;
    // playGuard_ is set only while setData runs, so that transportChanged, which tests it, does
    // not reposition position_ during the report.
    playGuard_ = true;
    owningPatch->setData(rux::fourCC("play"), &b, 1);
    playGuard_ = false;
}

void SliceSequencer::forward3(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t m[3] = {status, data1, data2};
    forwardMidiEvent(m);
}

void SliceSequencer::publishMirrors() {
    // current_ and playing_ use release stores. The other mirrors are display values and use
    // relaxed stores.
    currentMirror_.store(current_, std::memory_order_release);
    playingMirror_.store(playing_, std::memory_order_release);
    positionMirror_.store(static_cast<float>(position_), std::memory_order_relaxed);
    loopStartMirror_.store(working_.loopStart, std::memory_order_relaxed);
    loopEndMirror_.store(working_.loopEnd, std::memory_order_relaxed);
    displayedMirror_.store(displayedEvent_, std::memory_order_relaxed);
    runningMirror_.store(running_, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// MIDI input

bool SliceSequencer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Marked changes are applied before the message is judged, so it sees the latest active_,
    // latch_ and note range.
    applyMarked();
    // An inactive sequencer passes every message through untouched.
    if (!active_) return forwardMidiEvent(message);
    return handleNoteInput(message);
}

void SliceSequencer::startPlaying(bool tellStart) {
    // A stop-on-release set by 'Vyzz' belongs to the run it interrupted.
    stopOnRelease_ = false;
    // The run is reported before playing_ is set.
    reportPlay(true);
    playing_ = true;
    // The pattern for current_ is taken before the start position is computed, because
    // startPosition reads its loop bounds.
    syncPlayingPattern(false);
    guard_.clear();
    position_ = startPosition(true, false);
    // Tells the parent the start position in sequencer units when the caller asks for it. The
    // transposition path passes false.
    if (tellStart && dspParent_) {
        const float start = static_cast<float>(position_);
        static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("strt"), &start, 4);
    }
    // resync finds and schedules the first event at or after the new position.
    resync();
}

bool SliceSequencer::handleNoteInput(const uint8_t* m) {
    // The high nibble is the message kind. 0x10 is treated as a note-on carrying a semitone offset
    // at midi::kSemitoneAt.
    const uint8_t kind = m[0] & 0xF0;
    if (kind == 0xB0) {
        // Controllers 120 and 123 stop playback and are still forwarded.
        if (m[1] == 120 || m[1] == 123) stopPlayback();
        return forwardMidiEvent(m);
    }
    if (kind != 0x10 && kind != 0x90 && kind != 0x80) return forwardMidiEvent(m);
    const int32_t k = m[1];
    if (k > 127) return true;
    // A note-on with velocity 0 falls through to the release path.
    const bool noteOn = (kind == 0x90 || kind == 0x10) && m[2] > 0;
    if (noteOn) {
        if (k < kLowestKey) return true;
        // While recording, live keys add slices instead of playing. Presses replayed from the
        // queue (deliveringQueued_) are exempt.
        if (recording_ && !deliveringQueued_) {
            recordKey(k, m[2]);
            return true;
        }
        const int32_t o = kind == 0x10 ? std::clamp(midi::readInt(m, midi::kSemitoneAt), -128, 127) : 0;
        // The offset is stored per incoming key so that its note-off, which carries no offset,
        // lands on the same shifted key. For example, key 50 with +3 plays 53, and its release of
        // 50 also releases 53.
        keyOffset_[k] = static_cast<int16_t>(o);
        const int32_t kk = k + o;
        // The per-key tables and the variation keys end at 127.
        if (kk < kLowestKey || kk > 127) return true;
        // The lowest 12 keys pick the variation: kk - kLowestKey gives 0..11.
        if (kk < kLowestKey + 12) {
            const int32_t v = kk - kLowestKey;
            const bool changed = v != current_;
            current_ = v;
            currentMirror_.store(v, std::memory_order_release);
            keyFollowVariation_.store(v, std::memory_order_release);
            pattFlag_.store(true, std::memory_order_release);
            // Play-started runs ignore key releases, so their keys are not tracked.
            if (!startedByPlay_) heldKeys_.addNote(kk);
            lastVelocity_ = m[2];
            if (changed) randomizeBaseReset_.store(true, std::memory_order_release);
            if (!playing_) {
                startPlaying(true);
            } else if (changed) {
                // A new variation while playing: take its pattern and recompute the start. Status
                // 0x91 asks startPosition to keep the current position.
                syncPlayingPattern(false);
                position_ = startPosition(false, m[0] == 0x91);
                resync();
            }
            // A new press cancels a stop that a release asked for earlier in the same block.
            if (playing_) stopRequest_ = false;
            return true;
        }
        // In PlaySlices, keys above the variation range are played elsewhere and are only
        // forwarded.
        if (noteRange_ == PlaySlices) return forwardMidiEvent(m);
        heldKeys_.addNote(kk);
        // Transposition is relative to key 60: key 67 gives +7 semitones, key 55 gives -5.
        transposition_ = kk - 60;
        if (!playing_) startPlaying(false);
        if (playing_) stopRequest_ = false;
        return true;
    }
    if (k < kLowestKey) return true;
    // Releases are recorded with velocity 0, which only matters for the erase key. Queued 0x80
    // releases are not recorded.
    if (recording_ && (kind != 0x80 || !deliveringQueued_)) {
        recordKey(k, 0);
        return true;
    }
    // Uses the offset stored by the matching note-on.
    const int32_t kk = k + keyOffset_[k];
    if (kk < kLowestKey || kk > 127) return true;
    if (kk >= kLowestKey + 12 && noteRange_ == PlaySlices) return forwardMidiEvent(m);
    heldKeys_.removeNote(kk);
    // The last release only requests the stop; runPendingActions carries it out at the next block
    // start. Play-started runs never stop this way, and latched runs only when stopOnRelease_ is
    // set.
    if (heldKeys_.count == 0 && !startedByPlay_ && (!latch_ || stopOnRelease_)) stopRequest_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Requests and the block

void SliceSequencer::drainRequests() {
    exchange_.requests().drain([this](const PhraseRequest& r) {
        switch (r.kind) {
        case ReqPress:
            // r.b clears held keys before the queued press, so the press becomes the only key.
            if (r.b) heldKeys_.clear();
            // Presses and releases are only queued here and become note messages in
            // runPendingActions.
            pressQueue_ = clampVariation(r.a);
            break;
        case ReqRelease:
            // Releases are dropped for Play-started runs and for negative variations.
            if (!startedByPlay_ && r.a >= 0) releaseQueue_ = clampVariation(r.a);
            break;
        case ReqPlayCommand:
            heldKeys_.clear();
            pressQueue_ = clampVariation(r.a);
            startedByPlay_ = true;
            updateRunMode();
            break;
        case ReqStop:
            startedByPlay_ = false;
            // A stop also ends recording and erasing.
            if (recording_) {
                recording_ = false;
                erase_ = false;
            }
            updateRunMode();
            stopPlayback();
            break;
        case ReqVyzz:
            // When keys are still held, the next release may request a stop even when latched (see
            // the note-off path). startPlaying clears this flag for a new run.
            if (heldKeys_.count > 0) stopOnRelease_ = true;
            stopPlayback();
            break;
        // A nonzero argument takes the full reset path of runPendingActions.
        case ReqReset: runPendingActions(r.a ? 1 : 0); break;
        case ReqRecord:
            recording_ = r.a != 0;
            erase_ = false;
            tranFlag_.store(true, std::memory_order_release);
            // Ending recording also ends an unlatched run, since recording started it without a
            // held key.
            if (!recording_ && playing_ && !latch_) stopPlayback();
            break;
        case ReqStopRecordingIfLatchOff:
            recording_ = false;
            erase_ = false;
            tranFlag_.store(true, std::memory_order_release);
            if (playing_ && !latch_) stopPlayback();
            break;
        case ReqAudition: pendingAudition_ = r.a; break;
        case ReqStopIfPlaying:
            if (playing_) stopPlayback();
            break;
        case ReqCurrentIfStopped:
            // While stopped, this only selects the variation that the next start will use.
            if (!playing_) current_ = clampVariation(r.a);
            break;
        default: break;
        }
    });
}

bool SliceSequencer::syncPlayingPattern(bool force) {
    // A new variation restarts from revision 0, so take has to deliver that variation's pattern
    // from scratch.
    if (force || workingVariation_ != current_) {
        workingVariation_ = current_;
        workingRevision_ = 0;
    }
    // Recorder ops queued for the pattern are applied through applyRecorderOp while it is taken.
    const auto taken = exchange_.take(current_, working_, workingRevision_,
                                      [this](const RecorderOp& op, SlicePattern& p) { applyRecorderOp(op, p); });
    if (taken == PhraseExchange<SlicePattern>::Unchanged) return false;
    // firstLoop_ caches where playback resumes after a wrap and must follow every pattern change.
    firstLoop_ = slices::loopStartIndex(working_);
    return true;
}

void SliceSequencer::runPendingActions(int32_t a) {
    // Reset: stop, drop queued presses and releases and any deferred speed change, and leave Play
    // mode.
    if (a != 0) {
        if (playing_ || stopRequest_) stopPlayback();
        pressQueue_ = releaseQueue_ = -1;
        speedChanged_ = false;
        if (startedByPlay_) startedByPlay_ = false;
        updateRunMode();
        return;
    }
    if (playing_ && speedChanged_) {
        speedChanged_ = false;
        // Flag 4 makes transportChanged refresh the rates and recompute the start position for the
        // new speed.
        transportChanged(4, 0.0);
        resync();
    }
    // Stops requested by key releases take effect here, before queued presses, so a press in the
    // same block can start a fresh run.
    if (stopRequest_) stopPlayback();
    if (pressQueue_ >= 0) {
        const int32_t n = pressQueue_;
        pressQueue_ = -1;
        if (!recording_) {
            // The queued variation becomes a note-on at kLowestKey + n. The last velocity is
            // clamped to 1..127, because 0 would read as a release.
            const uint8_t m[3] = {0x90, static_cast<uint8_t>(kLowestKey + n), static_cast<uint8_t>(std::clamp(lastVelocity_, 1, 127))};
            // deliveringQueued_ lets the replayed message past the recording check in
            // handleNoteInput.
            deliveringQueued_ = true;
            handleNoteInput(m);
            deliveringQueued_ = false;
            lastPressedAudio_ = n;
        }
    }
    if (releaseQueue_ >= 0) {
        const int32_t n = releaseQueue_;
        releaseQueue_ = -1;
        if (!recording_) {
            const uint8_t m[3] = {0x80, static_cast<uint8_t>(kLowestKey + n), 0};
            deliveringQueued_ = true;
            handleNoteInput(m);
            deliveringQueued_ = false;
        }
    }
    if (pendingAudition_ >= 0) {
        const int32_t slice = pendingAudition_;
        pendingAudition_ = -1;
        emitAudition(slice);
    }
}

void SliceSequencer::fillTrigger(const SliceEvent& e, int32_t velocity, float reverseLength) {
    trigger_ = SliceTriggerEvent();
    // Slices start at note 48, so slice 3 is note 51.
    trigger_.note = static_cast<uint8_t>(e.slice + 48);
    trigger_.velocity = static_cast<uint8_t>(velocity);
    // Pitch is in units of 24 semitones, rounded by adding 0.5 and truncating: 0.25 gives 6.5, so
    // 6.
    int32_t semitones = static_cast<int32_t>(e.pitch * 24.0f + 0.5f);
    if (noteRange_ == TransposeLoop) semitones += transposition_;
    trigger_.pitch = static_cast<float>(semitones);
    trigger_.decay = e.decay;
    trigger_.filter = e.filter;
    // Pan goes from -1..1 to 0..1: -1 gives 0, 0 gives 0.5.
    trigger_.pan = (e.pan + 1.0f) * 0.5f;
    trigger_.reverseLength = reverseLength;
}

void SliceSequencer::emitAudition(int32_t slice) {
    SliceEvent e;
    e.slice = slice;
    e.flags = SliceEvent::kAudition;
    // Velocity comes from the default event level, scaled to 0..127.
    fillTrigger(e, std::clamp(static_cast<int32_t>(e.level * 127.0f), 0, 127), 0.0f);
    forwardMidiEvent(reinterpret_cast<const uint8_t*>(&trigger_));
}

int32_t SliceSequencer::process(const ProcessBlockArgs& args) {
    // Order matters: parameters, then requests, then the pattern pickup and curves, and only then
    // pending actions and scheduled events, so queued presses see the current pattern.
    applyMarked();
    drainRequests();
    const bool changed = syncPlayingPattern(false);
    curvesNow_ = &curves_.acquire();
    if (playing_ && changed) resync();
    runPendingActions(0);
    processScheduled(args);
    const int32_t n = args.numFrames;
    if (playing_) {
        // The first playing block marks the run as running and flags the transport change.
        if (running_ == 0) {
            running_ = 1;
            tranFlag_.store(true, std::memory_order_release);
        }
        // The position advances in sequencer units by frames × unitsPerSample.
        position_ += static_cast<double>(n) * rates_.unitsPerSample;
        const double end = working_.loopEnd;
        const double span = static_cast<double>(working_.loopEnd) - working_.loopStart;
        // Only when no event is left before the loop end does the block wrap the position itself.
        // Example: end 4, span 4, position 4.3 gives floor(0.075 + 1) = 1, so 0.3.
        if (waitingForWrap_ && position_ >= end && span > 0.0)
            position_ -= std::floor((position_ - end) / span + 1.0) * span;
        // The view follows the playhead unless a gesture is in progress.
        if (posFollow_ && !gestureMirror_.load(std::memory_order_relaxed)) {
            double p = position_;
            // After a wrap the position can lie up to one span below zero, so one span is added
            // back for display.
            if (p < 0.0) p += span;
            const float f = static_cast<float>(slices::wrapInto(p, 16.0));
            const float zoom = getParameter(RowViewZoom);
            // w is the visible width on the 16-unit view, derived from the zoom parameter. The
            // left edge is (16 - w) × shift.
            const float w = 0.8066667f / (0.94958335f * zoom * zoom + 0.050416667f);
            const float shift = getParameter(RowViewShift);
            const float left = (16.0f - w) * shift;
            float next = -1.0f;
            // Once the playhead passes either edge by more than 0.1, the shift moves one page of w
            // / 16, clamped to 0..1.
            if (f > left + w + 0.1f) next = std::min(shift + w / 16.0f, 1.0f);
            else if (f < left - 0.1f) next = std::max(shift - w / 16.0f, 0.0f);
            // The request is stored as a fixed-point value in millionths.
            if (next >= 0.0f && next != shift)
                viewShiftRequest_.store(static_cast<int32_t>(next * 1.0e6f), std::memory_order_release);
        }
    } else if (running_ != 0) {
        running_ = 0;
        tranFlag_.store(true, std::memory_order_release);
    }
    // The trigger guard ages by the block length in seconds.
    guard_.age(static_cast<float>(n) * rates_.inverseSampleRate);
    publishMirrors();
    return 0;
}

void SliceSequencer::transportChanged(uint32_t flags, double value) {
    // Rates are refreshed only when tempo and beats per sample are both positive.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) updateRates();
    // Flag 2 stops the run and leaves Play mode.
    if (flags & 2) {
        startedByPlay_ = false;
        stopPlayback();
    }
    // Jumps larger than 0.01, or flag 4, reposition a running sequence, except while the run is
    // being reported.
    if (!playGuard_ && playing_ && (value > 0.01 || value < -0.01 || (flags & 4))) {
        position_ = startPosition(false, false);
        resync();
    }
}

// ---------------------------------------------------------------------------
// Playback

void SliceSequencer::stopPlayback() {
    // Any pending stop request is consumed even when already stopped.
    stopRequest_ = false;
    if (playing_) {
        playing_ = false;
        // The stop is reported only on a real transition.
        reportPlay(false);
    }
    // Queued events are dropped and an all-notes-off is forwarded, so no slice keeps sounding
    // after the stop.
    runCommand(SchedulerCommand::EmptyQueue, 0);
    guard_.clear();
    forward3(0xB0, 123, 0);
    crevFlag_.store(true, std::memory_order_release);
    // -1 means no event is displayed.
    displayedEvent_ = -1;
    running_ = 0;
    runningMirror_.store(0, std::memory_order_relaxed);
    updateRunMode();
}

double SliceSequencer::startPosition(bool starting, bool keep) {
    // keep only applies to an already running sequence. Starting always computes a fresh position.
    if (keep && !starting) return position_;
    // h is the song position relative to the bar grid, scaled by the speed factor.
    const double h = streamInfo_ ? (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speedFactor_ : 0.0;
    double l = rates_.barLength;
    const double s = working_.loopStart;
    const double span = static_cast<double>(working_.loopEnd) - working_.loopStart;
    double p;
    switch (sync_) {
    case 0:
        // Sync 0: a loop at least one bar long (and at most kMaxSpan) wraps over its own span.
        // Example: bar 4, span 8, h 10 gives 2 + loopStart.
        if (l <= span && span <= slices::kMaxSpan) l = span;
        p = slices::wrapInto(h, l) + s;
        // A position within 0.02 of the end moves one length back, just before the start. Example:
        // 3.99 with length 4 gives -0.01.
        return p > l - 0.02 ? p - l : p;
    case 1:
        // Sync 1 when running: keeps the current bar index and takes only the phase within the bar
        // from the song.
        p = starting ? slices::wrapInto(h, l) + s : slices::wrapInto(h, l) + std::trunc(position_ / l) * l;
        return p > l - 0.02 ? p - l : p;
    case 2:
        // Sync 2 works per unit: the song's fractional phase is added to the whole part of the
        // current position.
        if (!starting) return slices::wrapInto(h, 1.0) + std::trunc(position_);
        p = slices::wrapInto(h, 1.0) + s;
        return p > 0.98 ? p - 1.0 : p;
    // Any other sync value starts at the loop start and otherwise keeps the position.
    default: return starting ? s : position_;
    }
}

float SliceSequencer::grooveOffset(float t) {
    // Only mode 7 draws a random number, so the other modes leave the generator untouched.
    const float draw = grooveMode_ == 7 ? static_cast<float>(random.next()) / 32767.0f : 0.0f;
    // The master groove curve is used only when the acquired curves mark it valid.
    const bool master = curvesNow_ && curvesNow_->grooveValid;
    return sliceGrooveOffset(grooveMode_, t, rates_.barLength, master ? curvesNow_->groove : nullptr, draw);
}

float SliceSequencer::accentAt(double position) const {
    if (!curvesNow_ || !curvesNow_->accentValid) return 1.0f;
    // The position is wrapped to 4 units and then mapped onto 16 accent steps. Example: 1.3 gives
    // x = 5.2.
    const float x = static_cast<float>(slices::wrapInto(slices::wrapInto(position, 4.0) * 4.0, 16.0));
    const int32_t i = std::clamp(static_cast<int32_t>(x), 0, 15);
    const float f = x - static_cast<float>(i);
    // Linear interpolation between neighbouring steps, with step 15 blending into step 0. For x =
    // 5.2: 0.8 × accent[5] + 0.2 × accent[6].
    return (1.0f - f) * curvesNow_->accent[i] + f * curvesNow_->accent[(i + 1) % 16];
}

void SliceSequencer::resync() {
    // An empty pattern has nothing to schedule, so a running sequence stops.
    if (working_.count == 0) {
        if (playing_) stopPlayback();
        return;
    }
    runCommand(SchedulerCommand::EmptyQueue, 0);
    const double s = working_.loopStart, e = working_.loopEnd, span = e - s;
    // The position is brought into [loopStart - 0.02, loopEnd), matching the 0.02 tolerance used
    // for events.
    position_ = sliceWrap(position_, s - 0.02, e, span);
    nextEvent_ = -1;
    // Picks the first event, in array order, whose quantized time lies after position - 0.02 and
    // before the loop end.
    for (int32_t i = 0; i < working_.count; ++i) {
        const float t = working_.events[i].position;
        const double shifted = t + slices::quantizeShift(t, quantizeGrid_) * quantizeDepth_;
        if (shifted > position_ - 0.02 && shifted < e) {
            nextEvent_ = i;
            break;
        }
    }
    // With nothing ahead, the position moves back one span so that firstLoop_ lies ahead. This is
    // skipped for negative positions and when no loop event exists.
    if (nextEvent_ < 0 && position_ >= 0.0 && firstLoop_ >= 0) {
        position_ -= span;
        nextEvent_ = firstLoop_;
    }
    if (playing_) scheduleNextEvent();
}

void SliceSequencer::scheduleNextEvent() {
    if (working_.count == 0) {
        if (playing_) stopPlayback();
        return;
    }
    const int32_t i = nextEvent_;
    if (i < 0 || i >= working_.count) {
        // No valid next event: process wraps the position itself once it passes the loop end.
        waitingForWrap_ = true;
        return;
    }
    waitingForWrap_ = false;
    scheduledEvent_ = i;
    const float t = working_.events[i].position;
    const float shifted = t + slices::quantizeShift(t, quantizeGrid_) * quantizeDepth_;
    // Due time in units: the groove-shifted quantized time minus the position.
    const double due = static_cast<double>(grooveOffset(shifted) * grooveDepth_) + shifted - position_;
    // Late events are clamped to offset 0, so they fire at the block start instead of being lost.
    const int32_t offset = std::max(0, phrase::sampleDelay(due, rates_.samplesPerUnit));
    uint8_t note[32] = {};
    note[0] = 0x10;
    // Byte 2 carries the accent velocity at the current position. The handler multiplies it by the
    // event level.
    note[2] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(accentAt(position_) * 127.0f), 0, 127));
    // The tag is the event index and the variation is current_. handleScheduledEvent reads both
    // back.
    sendEvent(ScheduledEvent::note(note, offset, i, current_));
}

void SliceSequencer::recordKey(int32_t key, int32_t velocity) {
    // The top variation key does not record. It switches erasing on while held and off on release.
    if (key == kLowestKey + 11) {
        erase_ = velocity > 0;
        return;
    }
    // Keys below the slices (36..46) have no slice to record.
    if (velocity <= 0 || key < 48 || key > 127) return;
    if (!playing_) {
        // Starting from a stopped state mirrors startPlaying, but without the 'strt' report.
        reportPlay(true);
        playing_ = true;
        stopOnRelease_ = false;
        syncPlayingPattern(false);
        position_ = startPosition(true, false);
        resync();
    }
    // A full pattern silently ignores further keys.
    if (working_.count >= SlicePattern::kMaxEvents) return;
    const float g = editGrid();
    // Clamped into [0, loopEnd - 0.05], then rounded to the nearest edit grid line. Example: grid
    // 0.25, t 1.13 gives trunc(5.02) × 0.25 = 1.25.
    float t = std::clamp(static_cast<float>(position_), 0.0f, std::max(0.0f, working_.loopEnd - 0.05f));
    t = std::trunc((t + g / 2.0f) / g) * g;
    const int32_t slice = key - 48;
    RecorderOp op;
    op.kind = RecorderOp::Insert;
    op.phrase = current_;
    op.note = slice;
    op.time = t;
    op.level = defaultLevelMirror_.load(std::memory_order_relaxed);
    op.flags = tagsMirror_[slice].load(std::memory_order_relaxed);
    // The op is applied to the local copy at once and posted so the other side can apply the same
    // op.
    applyRecorderOp(op, working_);
    exchange_.post(op);
    firstLoop_ = slices::loopStartIndex(working_);
    resync();
    // The recorded slice is auditioned at the next block start.
    pendingAudition_ = slice;
    crevFlag_.store(true, std::memory_order_release);
}

void SliceSequencer::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // Shows the event that was scheduled, whether or not it sounds.
    displayedEvent_ = scheduledEvent_;
    const int32_t e = head->tag();
    // The variation is only used for the debug line.
    const int32_t g = head->readInt(kSliceVariationAt);
    // Only note events whose tag indexes the current pattern are played. Muted or stale events
    // still advance the sequence below.
    const bool isSlice = head->kind() == ScheduledEvent::kNote && e >= 0 && e < working_.count;
    if (isSlice && !(working_.events[e].flags & SliceEvent::kMuted)) {
        const SliceEvent ev = working_.events[e];
        // Erase mode deletes the event instead of playing it, then resyncs, because the indices
        // after it have shifted.
        if (recording_ && erase_) {
            RecorderOp op;
            op.kind = RecorderOp::Delete;
            op.phrase = current_;
            op.note = ev.slice;
            op.time = ev.position;
            applyRecorderOp(op, working_);
            exchange_.post(op);
            firstLoop_ = slices::loopStartIndex(working_);
            // The head is popped here, because the return skips the normal advance.
            popHead();
            crevFlag_.store(true, std::memory_order_release);
            resync();
            return;
        }
        // Velocity is the accent byte times the event level, masked to 8 bits and capped at 127
        // below. Example: 100 × 0.8 gives 80.
        const int32_t velocity = static_cast<int32_t>(head->bytes[2] * ev.level) & 0xFF;
        const uint8_t note = static_cast<uint8_t>(ev.slice + 48);
        // A zero velocity sends a note-off instead of a trigger.
        if (velocity == 0) {
            forward3(0x80, note, 0x80);
        } else {
            float reverse = 0.0f;
            if (ev.flags & SliceEvent::kReverse) {
                // The next trigger's time. For the last event it is the first event moved forward
                // by loopEnd.
                const double u = e + 1 < working_.count ? working_.events[e + 1].position
                                                        : working_.events[0].position + working_.loopEnd;
                // Beats from this slice's trigger time to the next one's, whatever block the slice falls in.
                const float v = static_cast<float>(u) + grooveOffset(static_cast<float>(u)) * grooveDepth_;
                const float t = ev.position + slices::quantizeShift(ev.position, quantizeGrid_) * quantizeDepth_;
                const float now = t + grooveOffset(t) * grooveDepth_;
                // Reverse length is the distance from this trigger's groove and quantize time to
                // the next one's.
                reverse = v + slices::quantizeShift(v, quantizeGrid_) * quantizeDepth_ - now;
            }
            fillTrigger(ev, std::min(velocity, 127), reverse);
            // The guard is checked at the event's time within the block, in seconds.
            const int32_t check = guard_.check(static_cast<float>(sampleOffset) * rates_.inverseSampleRate, e, note);
            if (check == TriggerGuard::DoubleTrigger) {
                debugLines.post("SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]", g, e);
            } else {
                // A retrigger first releases the sounding note.
                if (check == TriggerGuard::Retriggered) forward3(0x80, note, 0x80);
                forwardMidiEvent(reinterpret_cast<const uint8_t*>(&trigger_));
            }
        }
    }
    popHead();
    if (!playing_) return;
    // Past the last event, or at an event beyond the loop end, playback resumes at firstLoop_ and
    // the position moves back one span. If there is no loop event, next becomes -1 and scheduling
    // waits for the wrap.
    int32_t next = nextEvent_ + 1;
    if (next >= working_.count || working_.loopEnd <= working_.events[next].position) {
        if (firstLoop_ >= 0) position_ -= static_cast<double>(working_.loopEnd) - working_.loopStart;
        next = firstLoop_;
    }
    nextEvent_ = next;
    scheduleNextEvent();
    crevFlag_.store(true, std::memory_order_release);
}

} // namespace Rux::Vy
