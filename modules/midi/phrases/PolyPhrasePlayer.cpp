// The player of the polyphonic phrase sequencer: MIDI input, block start,
// relocation, scheduling of one phrase event at a time, the scheduled-event
// handler, groove, velocity shaping, the processed copy and recording. All
// of it runs on the audio thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/PolyPhraseData.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"

namespace Rux::Vy {

namespace {

// Sixteen-entry offset tables that polyGrooveOffset hands to phrase::grooveOffset for the modes it
// handles; mode 7 returns before either table is used.
constexpr float kPolyLaidBack[16] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
                                     0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f};
constexpr float kPolyAhead[16] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f,
                                  0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f};

// Byte 3 of a note-on entry marks a controller event; its key (any value)
// and its lateness travel at bytes 40 and 4.
constexpr int32_t kPolyEntryKeyAt = 40;
// The lateness float and the velocity int below are written into a note entry by scheduleNextEvent
// and read back by handleScheduledEvent, so both sides must use the same offsets.
constexpr int32_t kPolyEntryLatenessAt = 4;
constexpr int32_t kPolyEntryVelocityAt = 8;

} // namespace

float polyGrooveOffset(int32_t mode, float x, float barLength, const float* master, float random01) {
    if (mode == 7) return random01 * 0.05f;
    return phrase::grooveOffset(mode, x, barLength, master, kPolyLaidBack, kPolyAhead);
}

// ---------------------------------------------------------------------------
// Rates, reports, mirrors

void PolyPhraseSeq::updateRates() {
    // Without stream info the rates and their mirrors keep their last values.
    if (!streamInfo_) return;
    rates_.read(*streamInfo_, speedFactor_);
    barLengthMirror_.store(rates_.barLength, std::memory_order_relaxed);
    samplesPerUnitMirror_.store(static_cast<float>(rates_.samplesPerUnit), std::memory_order_relaxed);
}

// reportingPlay_ is set only for the duration of setData; transportChanged skips its position
// resync while it is set, so a transport notice arriving inside this call does not move the
// playhead.
void PolyPhraseSeq::reportPlay(bool playing) {
    if (!owningPatch) return;
    const uint8_t byte = playing ? 1 : 0;
    reportingPlay_ = true;
    owningPatch->setData(rux::fourCC("play"), &byte, 1);
    reportingPlay_ = false;
}

void PolyPhraseSeq::updateHoldState() {
    // Latch outranks sustain: 2 when latched, 1 when only sustained, 0 otherwise. The release
    // store on tranChanged_ comes after the relaxed mirror store so a reader that sees the flag
    // also sees the new value.
    holdMirror_.store(latch_ ? 2 : (sustained_ ? 1 : 0), std::memory_order_relaxed);
    tranChanged_.store(true, std::memory_order_release);
}

void PolyPhraseSeq::forward3(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t m[3] = {status, data1, data2};
    forwardMidiEvent(m);
}

// The phrase index and the playing state use release stores; the rest are relaxed mirrors for
// display.
void PolyPhraseSeq::publishMirrors() {
    currentPhrase_.store(current_, std::memory_order_release);
    playingMirror_.store(playing_, std::memory_order_release);
    positionMirror_.store(static_cast<float>(position_), std::memory_order_relaxed);
    loopStartMirror_.store(form_->loopStart, std::memory_order_relaxed);
    loopEndMirror_.store(form_->loopEnd, std::memory_order_relaxed);
    transpositionMirror_.store(transposition_, std::memory_order_relaxed);
    scaleTypeMirror_.store(effType_, std::memory_order_relaxed);
    scaleRootMirror_.store(effRoot_, std::memory_order_relaxed);
    lastTransposeKeyMirror_.store(lastTransposeKey_, std::memory_order_relaxed);
    previousEventMirror_.store(previousEvent_, std::memory_order_relaxed);
    firstSoundingMirror_.store(sounding_.count > 0 ? sounding_.keys[0] : -1, std::memory_order_relaxed);
    uint32_t mask = 0;
    // Each sounding key sets the bit of its pitch class: keys 60 and 64 set bits 0 and 4, a mask
    // of 0x11.
    for (int32_t i = 0; i < sounding_.count; ++i) mask |= 1u << (sounding_.keys[i] % 12);
    pitchClassMirror_.store(mask, std::memory_order_relaxed);
    // Adding 4 before the positive modulo maps slightly negative positions into range: -0.5
    // becomes 3.5, beat 3. While stopped lastBeat_ is not updated, so the mirror holds the last
    // beat.
    if (playing_) lastBeat_ = static_cast<int32_t>(phrase::positiveFmod(static_cast<float>(position_) + 4.0f, 4.0f));
    beatMirror_.store(lastBeat_, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// MIDI input

bool PolyPhraseSeq::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // When the module is inactive every message is forwarded untouched.
    applyMarked();
    if (!active_) return forwardMidiEvent(message);
    return handleMidi(message);
}

bool PolyPhraseSeq::handleMidi(const uint8_t* m) {
    const uint8_t status = m[0];
    const uint8_t kind = status & 0xF0;
    // Messages of this kind are passed on without being interpreted.
    if (kind == 0x30) return forwardMidiEvent(m);
    if (kind == 0xB0) {
        // Controller 64 is sustain: values above 100 count as pedal down. Releasing it while
        // playing stops playback only when nothing else holds the phrase (no latch, no held keys).
        // The pedal is consumed, not forwarded.
        if (m[1] == 64) {
            sustained_ = m[2] > 100;
            if (playing_ && m[2] <= 100 && !latch_ && heldKeys_.count == 0) stopPlayback();
            updateHoldState();
            return true;
        }
        // All-sound-off and all-notes-off stop the phrase and are still forwarded downstream.
        if (m[1] == 120 || m[1] == 123) stopPlayback();
        return forwardMidiEvent(m);
    }
    const bool noteOnKind = kind == 0x90 || kind == 0x10;
    // A note-on with velocity 0 is treated as a note-off.
    if (kind == 0x80 || (noteOnKind && m[2] == 0)) {
        const int32_t key = m[1] & 0x7F;
        // Keys below kKeyBase are swallowed; the next twelve select phrases, higher keys transpose
        // or are played through.
        if (key < kKeyBase) return true;
        const bool phraseKey = key < kKeyBase + 12;
        // While recording, releases go to the recorder instead of noteOff; phrase keys are
        // consumed and other keys are also forwarded so they are heard.
        if (recording_ && pendingRelease_ < 0) {
            recordNote(key, 0);
            return phraseKey ? true : forwardMidiEvent(m);
        }
        // In PlayNotes mode keys above the phrase range are played directly, not used to steer the
        // sequencer.
        if (noteRange_ == PlayNotes && !phraseKey) return forwardMidiEvent(m);
        noteOff(key);
        return true;
    }
    if (noteOnKind) {
        const int32_t key = m[1] & 0x7F;
        if (key < kKeyBase) return true;
        const bool phraseKey = key < kKeyBase + 12;
        // Same split as for releases: recording takes the key first, and only non-phrase keys
        // reach the output as well.
        if (recording_ && pendingStart_ < 0) {
            recordNote(key, m[2]);
            return phraseKey ? true : forwardMidiEvent(m);
        }
        if (noteRange_ == PlayNotes && !phraseKey) return forwardMidiEvent(m);
        noteOn(key, m[2], status);
        return true;
    }
    return forwardMidiEvent(m);
}

// Starts from the scale parameters; a positive code in column 3 of the key table overrides them.
// Odd codes give type 1 and even codes type 2, each pair sharing a root: code 1 gives type 1 root
// 0, code 2 type 2 root 0, code 5 type 1 root 2. Out-of-range indices, including -1, keep the
// parameters.
void PolyPhraseSeq::takeEffectiveScale(int32_t keyIndex) {
    effType_ = paramType_;
    effRoot_ = paramRoot_;
    if (keyIndex >= 0 && keyIndex < kKeyTableSize) {
        const int32_t code = keyTable_[keyIndex][3];
        if (code > 0) {
            effType_ = ((code + 1) % 2) + 1;
            effRoot_ = (code - 1) / 2;
        }
    }
    scaleBroadcast_.store(true, std::memory_order_release);
}

void PolyPhraseSeq::noteOn(int32_t key, int32_t velocity, uint8_t status) {
    // The scale is taken from the last transposing key so a phrase switch keeps the key's scale.
    takeEffectiveScale(lastTransposeKey_);
    if (key < kKeyBase + 12) {
        const int32_t p = key - kKeyBase;
        const bool changed = p != current_;
        current_ = p;
        currentPhrase_.store(p, std::memory_order_release);
        // Pulls the newly selected phrase into working_ before a form is chosen from it; while
        // recording the raw working copy is played, so recorded events are heard as entered.
        syncPlayingPhrase(false);
        if (!recording_) choosePlayingForm();
        else {
            form_ = &working_;
            formLoopStart_ = phrase::loopStartIndex(working_);
        }
        nameTextChanged_.store(true, std::memory_order_release);
        patternChanged_.store(true, std::memory_order_release);
        patternListChanged_.store(true, std::memory_order_release);
        // Keys pressed under sustain are not tracked, so releasing them later cannot stop the
        // phrase.
        if (!sustained_) heldKeys_.addNote(key);
        lastTriggerVelocity_ = velocity;
        // A fresh start takes its position from the host grid and tells the DSP parent where
        // playback began.
        if (!playing_) {
            playing_ = true;
            resetDuringHold_ = false;
            reportPlay(true);
            position_ = syncPosition(true, false);
            if (dspParent_) {
                const float start = static_cast<float>(position_);
                static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("strt"), &start, 4);
            }
        } else if (changed) {
            // Switching phrase while playing keeps the phrase time in step with the host; a status
            // byte of 0x91 makes syncPosition return the current position unchanged.
            position_ = syncPosition(false, status == 0x91);
        }
    } else {
        const int32_t k = key - kKeyBase - 12;
        takeEffectiveScale(k);
        // The key table maps the key to a note as column 1 plus twelve times column 2 above
        // kKeyBase; keys past the table map to themselves.
        const int32_t mapped = k < kKeyTableSize ? keyTable_[k][1] + 12 * keyTable_[k][2] + kKeyBase : key;
        const bool wasPlaying = playing_;
        if (noteRange_ == TransposePhrase) {
            lastTransposeKey_ = k;
            // The transposition is relative to kKeyBase + 24: a mapped note of kKeyBase + 26
            // transposes by +2.
            const int32_t t = mapped - kKeyBase - 24;
            transposeTextChanged_.store(true, std::memory_order_release);
            // Re-pressing the same transposition while playing changes nothing; the return also
            // skips the relocate below.
            if (wasPlaying && t == transposition_) return;
            // A short phrase keeps its long note sounding and retunes it by the difference, and
            // relocate is told not to restart it. Otherwise the queued events are cancelled so
            // relocate reschedules them at the new pitch.
            if (wasPlaying && shortPhrase_) {
                uint8_t retune[12];
                phrase::retuneMessage(retune, t - transposition_);
                forwardMidiEvent(retune);
                keepCurrentNote_ = true;
            } else if (wasPlaying) {
                runCommand(SchedulerCommand::CancelGenerated, 0);
            }
            transposition_ = t;
        }
        patternChanged_.store(true, std::memory_order_release);
        if (!sustained_) heldKeys_.addNote(key);
        lastTriggerVelocity_ = velocity;
        // A transposing key also starts playback when stopped, using the current phrase rather
        // than selecting one.
        if (!playing_) {
            syncPlayingPhrase(false);
            if (!recording_) choosePlayingForm();
            playing_ = true;
            resetDuringHold_ = false;
            reportPlay(true);
            position_ = syncPosition(true, false);
            if (dspParent_) {
                const float start = static_cast<float>(position_);
                static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("strt"), &start, 4);
            }
        }
    }
    // Every trigger relocates, so the next event is rescheduled from the possibly new position,
    // form and transposition; a new key also cancels a stop deferred from an earlier release.
    relocate();
    if (playing_) stopRequest_ = false;
}

void PolyPhraseSeq::noteOff(int32_t key) {
    heldKeys_.removeNote(key);
    // The last release does not stop at once: stopRequest_ is handled in beginBlock. A disable
    // that arrived while keys were held forces this stop even under latch or sustain.
    if (heldKeys_.count == 0 && ((!latch_ && !sustained_) || resetDuringHold_)) {
        stopRequest_ = true;
        return;
    }
    // Under latch, releasing a key leaves its notes sounding.
    if (latch_) return;
    // Drops queued events tagged with this key, then ends the sounding notes mapped to it.
    runCommand(SchedulerCommand::CancelTag, key);
    for (int32_t i = sounding_.count - 1; i >= 0; --i) {
        const int32_t s = sounding_.keys[i];
        if (soundingMap_[s] != key) continue;
        forward3(0x80, static_cast<uint8_t>(s), 0);
        sounding_.removeNote(s);
    }
}

// ---------------------------------------------------------------------------
// Requests and the block

void PolyPhraseSeq::drainRequests() {
    // Editor requests are applied in arrival order; start, release and audition are only stored
    // here and carried out by beginBlock.
    exchange_.requests().drain([this](const PhraseRequest& r) {
        switch (r.kind) {
        case ReqStartPhrase:
            heldKeys_.clear();
            // The clear lets the start from the editor begin without keyboard holds from before
            // it.
            pendingStart_ = std::clamp(r.a, 0, kPhraseCount - 1);
            break;
        case ReqReleasePhrase:
            // A release targets the phrase the editor last started, and is ignored under sustain.
            if (!sustained_ && lastEditorPhrase_ >= 0) pendingRelease_ = lastEditorPhrase_;
            break;
        case ReqAudition: pendingAudition_ = r.a; break;
        case ReqAuditionRelease: pendingAuditionRelease_ = true; break;
        case ReqPlay:
            heldKeys_.clear();
            // Play from the editor starts the current phrase with sustain on, so it keeps playing
            // without a held key.
            pendingStart_ = current_;
            sustained_ = true;
            updateHoldState();
            break;
        case ReqStop:
            sustained_ = false;
            if (recording_) {
                recording_ = false;
                recordingMirror_.store(0, std::memory_order_relaxed);
                tranChanged_.store(true, std::memory_order_release);
            }
            updateHoldState();
            stopPlayback();
            break;
        case ReqDisabled:
            // Marks a reset during a hold, so the next release of the held keys stops playback
            // even under latch or sustain.
            if (heldKeys_.count > 0) resetDuringHold_ = true;
            stopPlayback();
            break;
        case ReqReset:
            if (r.a) beginBlock(true);
            break;
        case ReqRecord: {
            recording_ = r.a != 0;
            recordingMirror_.store(recording_ ? 1 : 0, std::memory_order_relaxed);
            RecorderOp op;
            op.kind = RecorderOp::ClearMarks;
            op.phrase = current_;
            postRecorder(op);
            tranChanged_.store(true, std::memory_order_release);
            // A non-positive quantum from the editor falls back to 0.015625 units.
            recordQuantum_ = r.f > 0.0f ? r.f : 0.015625f;
            if (!recording_) phraseKeyHeld_ = false;
            // Leaving recording stops playback unless latch or sustain keeps it going;
            // processedDirty_ makes beginBlock choose the form again, since recording plays the
            // raw copy.
            if (!recording_ && playing_ && !latch_ && !sustained_) stopPlayback();
            processedDirty_ = true;
            break;
        }
        case ReqClearTransposition: transposition_ = 0; break;
        case ReqStopIfPlaying:
            if (playing_) stopPlayback();
            break;
        default: break;
        }
    });
}

bool PolyPhraseSeq::syncPlayingPhrase(bool force) {
    // A phrase change or force resets the revision to 0, so take copies the whole phrase instead
    // of applying only newer changes.
    if (force || workingPhrase_ != current_) {
        workingPhrase_ = current_;
        workingRevision_ = 0;
    }
    const auto taken = exchange_.take(current_, working_, workingRevision_,
                                      [this](const RecorderOp& op, PhraseRecord& r) { applyRecorderOp(op, r); });
    // Returns whether the playing events moved and relocation is needed; an unchanged phrase needs
    // nothing.
    if (taken == PhraseExchange<PhraseRecord>::Unchanged) return false;
    phrase::sanitizeCount(working_);
    if (form_ == &processed_ && !recording_) buildProcessedPhrase();
    formLoopStart_ = phrase::loopStartIndex(*form_);
    // A processed copy is rebuilt whole: its events are placed anew.
    return taken == PhraseExchange<PhraseRecord>::Restructured || form_ == &processed_;
}

void PolyPhraseSeq::choosePlayingForm() {
    // With both lengths at 10000 or more, no event would be split or shortened, so the working
    // copy plays as is. Recording always plays the working copy.
    if (recording_ || (repeatLength_ >= 10000.0f && maxLength_ >= 10000.0f)) {
        form_ = &working_;
    } else {
        buildProcessedPhrase();
        form_ = &processed_;
    }
    formLoopStart_ = phrase::loopStartIndex(*form_);
}

int32_t PolyPhraseSeq::process(const ProcessBlockArgs& args) {
    // Order matters: requests are applied and the phrase synced before the block starts, so
    // deferred starts see current data, and scheduled events run before the position advances.
    applyMarked();
    drainRequests();
    const bool moved = syncPlayingPhrase(false);
    master_ = &masterGroove_.acquire();
    if (playing_ && moved) relocate();
    beginBlock(false);
    processScheduled(args);
    const int32_t n = args.numFrames;
    if (playing_) {
        if (running_ != 1) {
            running_ = 1;
            runningMirror_.store(1, std::memory_order_relaxed);
            tranChanged_.store(true, std::memory_order_release);
        }
        // The position advances by the block's frames in phrase units after the events of this
        // block were handled.
        position_ += static_cast<double>(n) * rates_.unitsPerSample;
        const double span = static_cast<double>(form_->loopEnd) - form_->loopStart;
        // The position wraps here only when nothing is scheduled (waiting_) and it has passed the
        // loop end, or when the form is empty; otherwise handleScheduledEvent wraps it as the last
        // event plays.
        if ((waiting_ && position_ >= form_->loopEnd) || (form_->count == 0 && position_ > form_->loopEnd)) {
            position_ -= span;
            position_ = phrase::dropIntoLoop(position_, form_->loopEnd, span);
        }
    } else if (running_ == 1) {
        running_ = 0;
        runningMirror_.store(0, std::memory_order_relaxed);
        tranChanged_.store(true, std::memory_order_release);
    }
    // The trigger guard ages in seconds: frames times the inverse sample rate.
    guard_.age(static_cast<float>(n) * rates_.inverseSampleRate);
    if (recording_) recordGrowth(n);
    // The events of the playing form that sound now.
    int32_t count = 0;
    // At most 16 entries are published; the walk stops at a sounding key with no mapped event and
    // leaves out events still being recorded.
    for (int32_t i = 0; i < sounding_.count && count < 16; ++i) {
        const int32_t index = soundingMap_[sounding_.keys[i]];
        if (index < 0) break;
        if (index < form_->count && (form_->events[index].flags & kPhraseRecording)) continue;
        activeList_[count++].store(index, std::memory_order_relaxed);
    }
    activeCount_.store(count, std::memory_order_release);
    publishMirrors();
    return 0;
}

void PolyPhraseSeq::beginBlock(bool reset) {
    // A reset stops playback and drops all deferred start, audition and resync work, and releases
    // sustain.
    if (reset) {
        if (playing_ || stopRequest_) stopPlayback();
        pendingStart_ = -1;
        pendingAudition_ = -1;
        resyncRequest_ = false;
        if (sustained_) {
            sustained_ = false;
            updateHoldState();
        }
        return;
    }
    // Repeat or length settings changed while playing: the processed copy is rebuilt and a resync
    // is queued for the same block.
    if (playing_ && processedDirty_ && !stopRequest_) {
        choosePlayingForm();
        resyncRequest_ = true;
    }
    processedDirty_ = false;
    if (playing_ && resyncRequest_) {
        resyncRequest_ = false;
        // Flag 4 marks the host as playing and, while playing, re-reads the position from the host
        // before relocating.
        transportChanged(4, 0.0);
        relocate();
    }
    // A pending stop runs before a pending start, so a start in the same block begins from a clean
    // stop.
    if (stopRequest_) stopPlayback();
    if (pendingStart_ >= 0) {
        const int32_t p = pendingStart_;
        pendingStart_ = -1;
        lastEditorPhrase_ = p;
        // The deferred start goes through handleMidi as a phrase-key note-on; its velocity is kept
        // at 1 or more, since 0 would be read as a note-off.
        const uint8_t m[3] = {0x90, static_cast<uint8_t>(kKeyBase + p), static_cast<uint8_t>(std::clamp(lastTriggerVelocity_, 1, 127))};
        handleMidi(m);
    }
    if (pendingRelease_ >= 0) {
        const int32_t p = pendingRelease_;
        pendingRelease_ = -1;
        const uint8_t m[3] = {0x80, static_cast<uint8_t>(kKeyBase + p), 0};
        handleMidi(m);
    }
    if (pendingAudition_ >= 0) {
        const int32_t a = pendingAudition_;
        pendingAudition_ = -1;
        lastAudition_ = a;
        // The audition note is the index plus 48 and is skipped above 127: index 80 would give 128
        // and sends nothing.
        if (a + 48 <= 127) {
            noteMessage_[0] = 0x60;
            noteMessage_[1] = static_cast<uint8_t>(a + 48);
            noteMessage_[2] = 100;
            noteMessage_[3] = 1;
            forwardMidiEvent(noteMessage_);
        }
    }
    if (pendingAuditionRelease_) {
        pendingAuditionRelease_ = false;
        // The release uses the last audition index, with the same range check as its start.
        if (lastAudition_ + 48 <= 127) forward3(0x80, static_cast<uint8_t>(lastAudition_ + 48), 100);
    }
}

void PolyPhraseSeq::transportChanged(uint32_t flags, double value) {
    // Rates are read only when the host reports a positive tempo and a positive beats-per-sample.
    if (streamInfo_ && streamInfo_->getTempo() > 0.0 && streamInfo_->getBeatsPerSample() > 0.0) updateRates();
    if (flags & 2) {
        hostPlaying_ = false;
        stopPlayback();
    } else if (flags & 4) {
        hostPlaying_ = true;
    }
    // The position is re-read from the host on a host start or a jump larger than 0.01, but not
    // while reportPlay itself is talking to the host.
    if (playing_ && !reportingPlay_ && (value > 0.01 || value < -0.01 || (flags & 4))) {
        position_ = syncPosition(false, false);
        relocate();
    }
}

// ---------------------------------------------------------------------------
// Playback

void PolyPhraseSeq::stopPlayback() {
    // Runs in full even when not playing: the queue, the sounding list and the guard are cleared,
    // and all-notes-off (controller 123) is sent downstream.
    transposition_ = 0;
    stopRequest_ = false;
    if (playing_) {
        playing_ = false;
        reportPlay(false);
    }
    runCommand(SchedulerCommand::EmptyQueue, 0);
    sounding_.clear();
    guard_.clear();
    forward3(0xB0, 123, 0);
    running_ = 0;
    runningMirror_.store(0, std::memory_order_relaxed);
    updateHoldState();
    patternChanged_.store(true, std::memory_order_release);
}

// keep returns 0 from the start or the current position. Otherwise s is the host song position
// minus the bar-grid offset, scaled by the speed factor.
double PolyPhraseSeq::syncPosition(bool fromStart, bool keep) {
    if (keep) return fromStart ? 0.0 : position_;
    const double s = streamInfo_ ? (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) * speedFactor_ : 0.0;
    const double loopStart = form_->loopStart;
    const double span = static_cast<double>(form_->loopEnd) - form_->loopStart;
    double d = rates_.barLength;
    double c;
    switch (sync_) {
    case SyncBar:
        // The period is one bar, or the loop span when it lies between a bar and kPhraseSpan. A
        // phase within 0.02 of the period wraps back: with a period of 4, loop start 0 and s of
        // 7.99, c is 3.99 and becomes -0.01, just before the first event.
        if (span >= rates_.barLength && span <= kPhraseSpan) d = span;
        c = std::fmod(s, d) + loopStart;
        return c > d - 0.02 ? c - d : c;
    case SyncBeat:
        // When not starting, the bar of the current position is kept and only the phase comes from
        // the host: position 9.5, period 4 and s of 5 give 1 + 8 = 9.
        if (!fromStart) return std::fmod(s, d) + d * std::trunc(position_ / d);
        c = std::fmod(s, d) + loopStart;
        return c > d - 0.02 ? c - d : c;
    case SyncSixteenth:
        // Keeps the whole unit of the current position and takes only the fractional part from the
        // host.
        if (!fromStart) return std::fmod(s, 1.0) + std::trunc(position_);
        c = std::fmod(s, 1.0) + loopStart;
        return c > 0.98 ? c - 1.0 : c;
    default: return fromStart ? loopStart : position_;
    }
}

void PolyPhraseSeq::relocate() {
    const PhraseRecord& f = *form_;
    // An empty form cannot be scheduled: playback stops unless recording, which may still add
    // events.
    if (f.count == 0) {
        if (!recording_ && playing_) stopPlayback();
        return;
    }
    // Queued events are cancelled first, so the one event scheduled below is the only one pending.
    runCommand(SchedulerCommand::CancelGenerated, 0);
    // A short phrase has at most two events and a first event longer than 3 units.
    shortPhrase_ = f.count < 3 && f.events[0].length > 3.0f;
    const double span = static_cast<double>(f.loopEnd) - f.loopStart;
    // The position is brought inside the loop with 0.02 units of tolerance before the loop start.
    position_ = phrase::liftIntoLoop(position_, f.loopStart - 0.02, span);
    position_ = phrase::dropIntoLoop(position_, f.loopEnd, span);
    nextEvent_ = -1;
    for (int32_t i = 0; i < f.count; ++i) {
        // The next event is the first one within 0.02 before the position and before the loop end,
        // so an event due right now is not skipped.
        if (f.events[i].time > position_ - 0.02 && f.events[i].time < f.loopEnd) {
            nextEvent_ = i;
            break;
        }
    }
    if (nextEvent_ < 0) {
        // Past the last event, a short phrase goes back to its last event inside the loop, unless
        // a retune asked to keep the current note.
        if (shortPhrase_ && !keepCurrentNote_) {
            for (int32_t i = f.count - 1; i >= std::max(formLoopStart_, 0); --i) {
                if (f.events[i].time < f.loopEnd) {
                    nextEvent_ = i;
                    break;
                }
            }
        } else if (position_ >= 0.0 && formLoopStart_ >= 0) {
            // Otherwise it waits for the loop-start event, and the position is moved back one span
            // so it counts up to it.
            nextEvent_ = formLoopStart_;
            position_ -= span;
        }
    }
    if (playing_) scheduleNextEvent();
    // keepCurrentNote_ lasts for one relocation only.
    keepCurrentNote_ = false;
}

int32_t PolyPhraseSeq::playKey(int32_t note) const {
    // Phrase notes are stored 48 below the played key: note 12 plays around key 60 before
    // transposition and scale fitting.
    return phrase::fitToScale(note + 48, transposition_, effType_, effRoot_);
}

float PolyPhraseSeq::grooveOffset(float time) const {
    // The random draw, scaled by 1/32767, is taken only in mode 7; the master curve is passed only
    // when valid.
    const float draw = grooveMode_ == 7 ? static_cast<float>(const_cast<PolyPhraseSeq*>(this)->random.next()) / 32767.0f : 0.0f;
    return polyGrooveOffset(grooveMode_, time, rates_.barLength, master_ && master_->valid ? master_->curve : nullptr, draw);
}

void PolyPhraseSeq::scheduleNextEvent() {
    const PhraseRecord& f = *form_;
    if (f.count == 0) {
        if (!recording_) stopPlayback();
        return;
    }
    // With no event to schedule, waiting_ lets process wrap the position at the loop end.
    if (nextEvent_ < 0 || nextEvent_ >= f.count) {
        waiting_ = true;
        return;
    }
    waiting_ = false;
    const int32_t i = nextEvent_;
    scheduledEvent_ = i;
    const PhraseEvent& e = f.events[i];
    const bool controller = e.note >= 128;
    // Controllers (note 128 and above) are not grooved.
    double t = e.time + (controller ? 0.0 : static_cast<double>(grooveOffset(e.time) * grooveDepth_));
    lateness_ = 0.0f;
    // An event already due is sent now and its lateness recorded as a negative value: time 3.9 at
    // position 4.0 gives -0.1.
    if (t < position_) {
        lateness_ = static_cast<float>(t - position_);
        t = position_;
    }
    const int32_t onDelay = std::max(0, phrase::sampleDelay(t - position_, rates_.samplesPerUnit));
    const int32_t key = controller ? e.note : playKey(e.note);
    // The following event wraps to the first when this is the last; it decides glide and the
    // note-off timing.
    const int32_t j = i + 1 < f.count ? i + 1 : 0;
    const PhraseEvent& next = f.events[j];
    const bool glideNext = (next.flags & kPhraseGlide) != 0;
    const int32_t nextKey = next.note < 128 ? playKey(next.note) : next.note;
    float gap = 100.0f;
    // The gap between this note's end and the next start adds one loop span when the next event
    // wraps: a note ending at 3.75 before a next event at 0 in a 0-to-4 loop gives 0.25.
    if (glideNext && !controller)
        gap = next.time + (j == 0 ? f.loopEnd - f.loopStart : 0.0f) - (e.time + e.length);
    int32_t velocity = 0;
    // Muted and still-recording events get velocity 0 and are not heard.
    if (!(e.flags & (kPhraseMuted | kPhraseRecording))) {
        if (humanize_ <= 0.0f || controller) {
            velocity = phrase::clampToInt(e.level * 127.0f, 0, 127);
        } else {
            const float r1 = static_cast<float>(random.next());
            const float r2 = static_cast<float>(random.next());
            // Humanize blends the level with a random value by a random share h: with humanize 1
            // and r2 of 32767, h is 1 and the velocity is wholly random.
            const float h = r2 * humanize_ / 32767.0f;
            velocity = phrase::clampToInt(((1.0f - h) * e.level + h * r1 / 32767.0f) * 127.0f, 0, 127);
        }
    }
    velocity = std::clamp(velocity, 0, 127);
    uint8_t note[32] = {};
    note[0] = ScheduledEvent::kNote;
    note[1] = static_cast<uint8_t>(key & 0xFF);
    note[2] = static_cast<uint8_t>(velocity);
    // Byte 3 marks a controller entry for the handler.
    note[3] = controller ? 1 : 0;
    midi::writeFloat(note, kPolyEntryLatenessAt, lateness_);
    midi::writeInt(note, kPolyEntryVelocityAt, velocity);
    ScheduledEvent entry = ScheduledEvent::note(note, onDelay, i, key);
    sendEvent(entry);
    // Only audible, in-range notes get a note-off.
    if (velocity <= 0 || controller || key < 0 || key > 127) return;
    float end = e.time + e.length;
    // A note overhanging the loop end is cut at the loop end when its overhang reaches past where
    // the loop-start event begins, so it does not run into its own restart.
    if (end > f.loopEnd && formLoopStart_ >= 0 &&
        (f.events[formLoopStart_].time - f.loopStart) < (end - f.loopEnd))
        end = f.loopEnd;
    end += grooveOffset(end) * grooveDepth_;
    const double endUnits = end;
    int32_t offDelay = phrase::sampleDelay(endUnits - position_, rates_.samplesPerUnit);
    // A glide into a different key with no gap holds the note-off 10 samples longer so the notes
    // overlap; otherwise it ends 5 samples early so the next note starts clean.
    if (glideNext && nextKey != key && gap == 0.0f) offDelay += 10;
    else offDelay -= 5;
    // Never before its own note-on (a note of no length ends right after it).
    offDelay = std::max({offDelay, 0, onDelay});
    // Pending note-offs for this key are cleared so only the one queued next ends the note.
    runCommand(SchedulerCommand::CancelLaterNoteOffsOfKey, key);
    sendEvent(ScheduledEvent::raw(0x80, static_cast<uint8_t>(key), 0, offDelay, 0));
}

int32_t PolyPhraseSeq::processVelocity(int32_t velocity, float time) const {
    float v = static_cast<float>(velocity) / 127.0f;
    // Dynamics scales velocity around the middle: 0.75 with dynamics 2 becomes 1.0. The floor of
    // 1/126 keeps the note audible.
    v = std::clamp((v - 0.5f) * dynamics_ + 0.5f, 1.0f / 126.0f, 1.0f);
    v = std::clamp(v + veloOffset_, 1.0f / 126.0f, 1.0f);
    if (accentAmount_ > 0.0f) {
        const float p = accentPeriod_;
        // r is the distance to the nearest multiple of the accent period; within 0.01 counts as on
        // the grid.
        float r = std::fmod(time, p);
        if (r > p * 0.5f) r = std::fabs(r - p);
        bool onGrid = r < 0.01f;
        // With offBeat_ the even grid points lose their accent, so only odd multiples of the
        // period are accented.
        if (offBeat_ && std::fmod(std::trunc(time / p + 0.5f), 2.0f) == 0.0f) onGrid = false;
        // Accent amount 1 gives a factor of 1.9: on-grid notes are multiplied by it, off-grid
        // notes divided, within their bounds.
        const float factor = 0.9f * accentAmount_ + 1.0f;
        v = onGrid ? std::min(1.0f, v * factor) : std::max(1.0f / 127.0f, v / factor);
    }
    // The 0.01 keeps a value just under a whole step from truncating one lower.
    return std::clamp(static_cast<int32_t>(v * 127.0f + 0.01f), 0, 127);
}

void PolyPhraseSeq::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    // Raw entries with tag 0 are forwarded; a forwarded note-off also leaves the sounding list.
    if (head->kind() == ScheduledEvent::kRaw) {
        if (head->tag() == 0) {
            const uint8_t m[3] = {head->bytes[1], head->bytes[2], head->bytes[3]};
            forwardMidiEvent(m);
            if (m[0] == 0x80) sounding_.removeNote(m[1]);
        }
        popHead();
        patternChanged_.store(true, std::memory_order_release);
        return;
    }
    // Entries of other kinds are dropped.
    if (head->kind() != ScheduledEvent::kNote) {
        popHead();
        return;
    }
    const int32_t index = head->tag();
    const int32_t key = head->readInt(kPolyEntryKeyAt);
    const int32_t velocity = head->readInt(kPolyEntryVelocityAt);
    const bool controller = head->bytes[3] != 0;
    float lateness = 0.0f;
    std::memcpy(&lateness, head->bytes + kPolyEntryLatenessAt, 4);
    const PhraseRecord& f = *form_;
    // The index is checked against the current form, which may have changed since the entry was
    // queued.
    const PhraseEvent* e = index >= 0 && index < f.count ? &f.events[index] : nullptr;
    // While recording, a held phrase key turns playing into erasing; relocate then schedules the
    // next event, since this path skips the rescheduling below.
    if (recording_ && phraseKeyHeld_) {
        if (e && !(e->flags & kPhraseRecording)) {
            // Holding a phrase key while recording erases what the position passes.
            RecorderOp op;
            op.kind = RecorderOp::Delete;
            op.phrase = current_;
            op.note = e->note;
            op.time = e->time;
            postRecorder(op);
            patternChanged_.store(true, std::memory_order_release);
            popHead();
            relocate();
            return;
        }
    } else if (e && controller) {
        // Controllers send the level as the value: mod wheel as controller 1, sustain as
        // controller 64, and pitch bend with the level as low byte and the pan as high byte.
        const int32_t value = phrase::clampToInt(e->level, 0, 127);
        if (key == kModWheelNote) forward3(0xB0, 1, static_cast<uint8_t>(value));
        else if (key == kSustainNote) forward3(0xB0, 64, static_cast<uint8_t>(value));
        else if (key == kPitchBendNote)
            forward3(0xE0, static_cast<uint8_t>(value),
                     static_cast<uint8_t>(phrase::clampToInt(e->pan, 0, 127)));
    } else if (e && velocity > 0 && key >= 0 && key < 128) {
        std::memset(noteMessage_, 0, sizeof(noteMessage_));
        noteMessage_[0] = 0x60;
        noteMessage_[1] = static_cast<uint8_t>(key);
        // The stored velocity is shaped here, at play time, and kept at 1 or more so the note-on
        // is never read as a note-off.
        noteMessage_[2] = static_cast<uint8_t>(std::max(1, processVelocity(velocity, e->time)));
        noteMessage_[3] = 1;
        midi::writeFloat(noteMessage_, midi::kGainAt, 1.0f);
        midi::writeFloat(noteMessage_, 32, e->pan);
        midi::writeFloat(noteMessage_, 36, e->cutoff);
        midi::writeFloat(noteMessage_, 40, e->decay);
        midi::writeFloat(noteMessage_, 44, lateness);
        midi::writeFloat(noteMessage_, 48, 1.0f);
        // A glide event sends controller 84 ahead of its note.
        if (e->flags & kPhraseGlide) forward3(0xB0, 84, 0x80);
        // The guard sees the event time in seconds within the block; a double trigger is blocked
        // and logged, otherwise a note-off for the key goes out first so the new note starts
        // fresh.
        const int32_t answer = guard_.check(static_cast<float>(sampleOffset) * rates_.inverseSampleRate, index, key);
        if (answer == TriggerGuard::DoubleTrigger) {
            debugLines.post("PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", current_, index);
        } else {
            forward3(0x80, static_cast<uint8_t>(key), answer == TriggerGuard::Retriggered ? 0x80 : 0);
            forwardMidiEvent(noteMessage_);
            sounding_.addNote(key);
            soundingMap_[key] = index;
        }
    }
    popHead();
    patternChanged_.store(true, std::memory_order_release);
    // When stopped, nothing further is scheduled.
    if (!playing_) return;
    previousEvent_ = index;
    nextEvent_ = index + 1;
    // Past the last event or the loop end, the position moves back one span and the loop-start
    // event comes next. Only one phrase event is queued at a time, and each one schedules its
    // successor here.
    if (nextEvent_ >= f.count || f.events[nextEvent_].time >= f.loopEnd) {
        position_ -= static_cast<double>(f.loopEnd) - f.loopStart;
        nextEvent_ = formLoopStart_;
    }
    scheduleNextEvent();
}

// ---------------------------------------------------------------------------
// The processed copy

void PolyPhraseSeq::buildProcessedPhrase() {
    // Rebuilt whole from working_: events longer than the repeat length are split into repeats on
    // its grid, note lengths are capped at the maximum length, and controllers are copied as they
    // are.
    const PhraseRecord& src = working_;
    PhraseRecord& dst = processed_;
    dst.count = 0;
    dst.loopStart = src.loopStart;
    dst.loopEnd = src.loopEnd;
    const float r = repeatLength_;
    const float m = maxLength_;
    bool split = false;
    auto append = [&](PhraseEvent e) {
        // Only notes are capped; controller events keep their length.
        if (e.note <= 127 && e.length > m) e.length = m;
        dst.events[dst.count++] = e;
    };
    const int32_t n = std::clamp(src.count, 0, PhraseRecord::kMaxEvents);
    for (int32_t i = 0; i < n && dst.count < PhraseRecord::kMaxEvents; ++i) {
        const PhraseEvent& e = src.events[i];
        // Controllers and events no longer than the repeat length are copied unchanged.
        if (e.note > 127 || r >= e.length) {
            append(e);
            continue;
        }
        const float d = phrase::roundToGrid(e.time, r);
        const float end = phrase::roundToGrid(e.time + e.length, r);
        // The 0.1 absorbs rounding: a 0-to-1 event with repeat length 0.25 gives 4.1, so 4 repeats
        // at 0, 0.25, 0.5 and 0.75.
        const float repeats = (end - d) / r + 0.1f;
        // The copy holds at most 1024 events: no more repeats are made than fit.
        const int32_t count = repeats >= 2.0f ? static_cast<int32_t>(std::min(repeats, 2048.0f)) : 1;
        if (count < 2) {
            append(e);
            continue;
        }
        split = true;
        const int32_t last = count - 1;
        float level = e.level;
        for (int32_t l = 0; l < count && dst.count < PhraseRecord::kMaxEvents; ++l) {
            PhraseEvent x = e;
            x.time = d + static_cast<float>(l) * r;
            x.length = r;
            // The first repeat keeps the event's own start and shortens to the next grid point;
            // the last absorbs the difference between the real end and the grid end.
            if (l == 0) {
                x.time = e.time;
                x.length = r - (e.time - d);
            }
            if (l == last) x.length += (e.time + e.length) - end;
            float w = level;
            // Mode 1 fades out toward the last repeat, mode 2 fades in from the first, modes 3 and
            // 4 weaken alternate repeats to 0.2.
            switch (repeatMode_) {
            case 1: w = l == 0 ? level : level - static_cast<float>(l) * level / static_cast<float>(last); break;
            case 2: w = l < last ? level - static_cast<float>(count - l - 1) * level / static_cast<float>(last) : level; break;
            case 3: w = l % 2 == 0 ? 0.2f * level : level; break;
            case 4: w = l % 2 == 1 ? 0.2f * level : level; break;
            default: break;
            }
            // repeatDepth_ sets how far each repeat moves toward its target. level carries over,
            // so each target is computed from the previous repeat's level, not the source level.
            level = level + (w - level) * repeatDepth_;
            x.level = level;
            append(x);
        }
    }
    // Repeats of a long event can land after later source events, so a split copy is re-sorted by
    // time.
    if (split) {
        // A stable merge sort by time, in place through the scratch events.
        const int32_t count = dst.count;
        // A bottom-up merge sort: runs double in width each pass. Taking the right element only
        // when strictly earlier keeps equal times in their order.
        for (int32_t width = 1; width < count; width *= 2) {
            for (int32_t lo = 0; lo < count; lo += 2 * width) {
                const int32_t mid = std::min(lo + width, count);
                const int32_t hi = std::min(lo + 2 * width, count);
                int32_t a = lo, b = mid, k = lo;
                while (a < mid && b < hi)
                    mergeScratch_[k++] = dst.events[b].time < dst.events[a].time ? dst.events[b++] : dst.events[a++];
                while (a < mid) mergeScratch_[k++] = dst.events[a++];
                while (b < hi) mergeScratch_[k++] = dst.events[b++];
            }
            // Each pass copies the merged run back, so the next pass reads sorted runs of twice
            // the width.
            std::memcpy(static_cast<void*>(dst.events), mergeScratch_, sizeof(PhraseEvent) * static_cast<size_t>(count));
        }
    }
}

// ---------------------------------------------------------------------------
// Recording

void PolyPhraseSeq::postRecorder(const RecorderOp& op) {
    // The change is applied at once to the playing copy and posted through the exchange so the
    // editor's store gets the same operation; the loop-start index is re-read since the edit may
    // move events.
    applyRecorderOp(op, working_);
    exchange_.post(op);
    formLoopStart_ = phrase::loopStartIndex(*form_);
}

void PolyPhraseSeq::recordNote(int32_t key, int32_t velocity) {
    // While recording, phrase keys insert nothing: holding one makes playback erase events, and
    // pressing one sends all-notes-off.
    if (key < kKeyBase + 12) {
        phraseKeyHeld_ = velocity > 0;
        if (velocity > 0) forward3(0xB0, 123, 0);
        return;
    }
    form_ = &working_;
    const float q = recordQuantum_;
    const float span = working_.loopEnd - working_.loopStart;
    auto recordPosition = [&] {
        float p = static_cast<float>(playing_ ? position_ : syncPosition(true, false));
        // A negative position wraps forward by one span.
        if (p < 0.0f) p += span;
        return p;
    };
    if (velocity > 0) {
        // A full working copy ignores new notes.
        if (working_.count >= PhraseRecord::kMaxEvents) return;
        if (!playing_) reportPlay(true);
        const float p = recordPosition();
        float t = phrase::roundToGrid(p, q);
        // A note quantized to the last grid step or later wraps to the loop start: with loop end 4
        // and q 0.25, a time of 4 becomes 0.
        if (t > working_.loopEnd - q) t = working_.loopStart;
        RecorderOp op;
        op.kind = RecorderOp::Insert;
        op.phrase = current_;
        // The stored note is 48 below the key, undoing playKey's offset. The note starts one
        // quantum long and recordGrowth lengthens it while held.
        op.note = key - 48;
        op.time = t;
        op.level = static_cast<float>(velocity) / 127.0f;
        op.length = q;
        postRecorder(op);
        // Recording into a stopped sequencer starts playback at the note, with sustain on so it
        // keeps running.
        if (!playing_) {
            playing_ = true;
            position_ = t;
            sustained_ = true;
            reportPlay(true);
        }
    } else {
        if (!playing_) reportPlay(true);
        const float p = recordPosition();
        // The release finishes the first still-recording event of this note: length -1 is sent
        // when the note is shorter than one quantum or grew more than the step limit since the
        // last update.
        for (int32_t i = 0; i < working_.count; ++i) {
            const PhraseEvent& e = working_.events[i];
            if (!(e.flags & kPhraseRecording) || e.note != key - 48) continue;
            const float end = std::min(phrase::roundToGrid(p, q), working_.loopEnd);
            const float length = end - e.time;
            RecorderOp op;
            op.kind = RecorderOp::SetLength;
            op.phrase = current_;
            op.note = e.note;
            op.time = e.time;
            op.length = length >= q && length - e.length <= recordStepLimit_ ? length : -1.0f;
            op.flags = 1;
            postRecorder(op);
            break;
        }
        if (!playing_) {
            playing_ = true;
            position_ = p;
        }
    }
    // The working copy is the playing form here, so its loop start is re-read and the next event
    // rescheduled.
    formLoopStart_ = phrase::loopStartIndex(working_);
    relocate();
}

void PolyPhraseSeq::recordGrowth(int32_t numFrames) {
    const float q = recordQuantum_;
    // The step limit is twice this block's length in units, at least q + 0.01: 512 frames at
    // 5512.5 samples per unit give about 0.186.
    recordStepLimit_ = std::max(rates_.samplesPerUnit > 0.0 ? static_cast<float>(2.0 * numFrames / rates_.samplesPerUnit) : q,
                                q + 0.01f);
    const float span = working_.loopEnd - working_.loopStart;
    float p = static_cast<float>(playing_ ? position_ : syncPosition(true, false));
    if (p < 0.0f) p += span;
    const float g = phrase::roundToGrid(p, q);
    // The changes are gathered first: each one re-sorts the working copy.
    RecorderOp ops[16];
    int32_t n = 0;
    for (int32_t i = 0; i < working_.count && n < 16; ++i) {
        const PhraseEvent& e = working_.events[i];
        if (!(e.flags & kPhraseRecording)) continue;
        // When the position has wrapped before the event's start, the note runs to the loop end
        // and is marked as ended.
        const float target = g < e.time ? working_.loopEnd : g;
        const float length = target - e.time;
        // A length is taken only when at least one quantum, within the step limit and different
        // from the stored one.
        const bool take = length >= q && length - e.length <= recordStepLimit_ && length != e.length;
        const bool ends = g < e.time;
        if (!take && !ends) continue;
        RecorderOp& op = ops[n++];
        op.kind = RecorderOp::SetLength;
        op.phrase = current_;
        op.note = e.note;
        op.time = e.time;
        op.length = take ? length : -1.0f;
        op.flags = ends ? 2 : 0;
    }
    // Each post re-sorts the working copy, so indices from the scan above would no longer hold;
    // the ops were gathered first for that reason.
    for (int32_t i = 0; i < n; ++i) postRecorder(ops[i]);
    const bool changed = n > 0;
    // Only a length change needs the next event rescheduled.
    if (changed) relocate();
}

} // namespace Rux::Vy
