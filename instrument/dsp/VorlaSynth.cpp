// The rise synth's time base and block process: notes and rise length, the
// rise position from the note-on or from the host's bar grid, the two channel
// blocks turned into a stereo signal, the hand-over to the Drop, the de-click
// tail, the data ids and the display notifications.

#include "instrument/dsp/VorlaSynth.h"
#include "engine/VyModuleCreate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/VyInstance.h"
#include "engine/VyPatch.h"
#include "framework/zpStreamInfo.h"
#include "platform/Clock.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Rise length in beats by the note's octave (index note / 12); entries below 0
// are multiples of the bar length, the others plain beats.
constexpr float kOctaveBars[] = {0.0f, 32.0f, 16.0f, 8.0f, 4.0f, 2.0f, 1.0f};
constexpr float kOctaveBeats[] = {2.0f, 1.0f, 0.5f, 0.25f};

constexpr int32_t kChordChannel = 1;  // MIDI channel 2
constexpr int32_t kHeldNoteLow = 36;
constexpr int32_t kHeldNoteHigh = 84;

// Largest tempo and bar length taken from the host.
constexpr double kMaxTempo = 100000.0;
constexpr double kMaxQuarterNotesPerBar = 100000.0;

bool validTransportValue(double v, double limit) { return std::isfinite(v) && v > 0.0 && v <= limit; }

}  // namespace

VorlaSynth::VorlaSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo) {
    left_.noise = &noise_;
    right_.noise = &noise_;
    // Each instance starts its oscillators at phases of its own, so that
    // two instances playing the same rise do not add up coherently.
    seedGenerators(rux::platform::nextInstanceSeed());
    setParameterTable(parameterTable(), kNumParameters, kNumParameters);
    const char defaultPath[] = "/Default";
    setData(kDataPatchPath, defaultPath, static_cast<int32_t>(sizeof(defaultPath)));
}

void VorlaSynth::seedGenerators(uint32_t seed) {
    drawChannelSeeds(seed);
    restartPhases();
}

void VorlaSynth::drawChannelSeeds(uint32_t seed) {
    seed_ = seed;
    random_.seed(seed);
    const auto high = static_cast<uint32_t>(random_.next());
    const uint32_t left = (high << 15) ^ static_cast<uint32_t>(random_.next());
    const uint32_t right = (static_cast<uint32_t>(random_.next()) << 15) ^ static_cast<uint32_t>(random_.next());
    channelSeeds_.store(uint64_t{left} << 32 | right, std::memory_order_release);
}

void VorlaSynth::restartPhases() {
    const uint64_t seeds = channelSeeds_.load(std::memory_order_acquire);
    left_.random.seed(static_cast<uint32_t>(seeds >> 32));
    right_.random.seed(static_cast<uint32_t>(seeds));
    for (VorlaChannelBlock* block : {&left_, &right_})
        for (VorlaOscillator& o : block->oscillators) o.modeInEffect = -1;
}

VorlaSynth::~VorlaSynth() {
    delete[] patchName_;
    delete[] patchPath_;
    delete[] positionBuffer_;
    // The noise store hands its noises to its release queue.
}

zpDSP* createVorlaSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VorlaSynth>(parent, streamInfo);
}

// ---------------------------------------------------------------------------
// Stream and transport

bool VorlaSynth::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    if (streamInfo_) {
        const float rate = streamInfo_->getSampleRate();
        if (std::isfinite(rate) && rate > 0.0f) sampleRate_ = rate;
    }
    left_.prepare(sampleRate_);
    right_.prepare(sampleRate_);
    // Whatever ran before, the phases from here on follow from the seeds: a
    // host that prepares a reloaded instance once or three times, before or
    // after its state, hears the same.
    restartPhases();
    sampleCounter_ = 0;
    position_ = 0.0;
    capturedPosition_ = 0.0f;
    heldNotes_.clear();
    pumperGain_ = 1.0f;
    applyAllParameters();

    const auto count = static_cast<int32_t>(static_cast<double>(sampleRate_) * 0.1);
    if (count != positionCount_) {
        delete[] positionBuffer_;
        positionBuffer_ = count > 0 ? new float[static_cast<size_t>(count)] : nullptr;
        positionCount_ = count > 0 ? count : 0;
    }
    if (positionBuffer_) std::fill(positionBuffer_, positionBuffer_ + positionCount_, 0.0f);
    tail_[0] = tail_[1] = 0.0f;
    lastSample_[0] = lastSample_[1] = 0.0f;
    pumperSmoothing_ = VorlaOutput::pumperSmoothing(sampleRate_);
    fadeStep_ = VorlaOutput::fadeStep(sampleRate_);
    publishedPosition_.store(0.0f, std::memory_order_relaxed);
    return true;
}

void VorlaSynth::fetchTransport() {
    if (!streamInfo_) {
        if (quarterNotesPerBar_ <= 0.0f) quarterNotesPerBar_ = 4.0f;
        return;
    }
    // A tempo or bar length of 0 (a host reporting tempo 0 or a time signature
    // with denominator 0) would divide by zero in the position arithmetic: the
    // last valid values stay in force.
    const double tempo = streamInfo_->getTempo();
    const bool tempoValid = validTransportValue(tempo, kMaxTempo);
    if (tempoValid) tempo_ = static_cast<float>(tempo);
    const double quarterNotes = streamInfo_->getQuarterNotesPerBar();
    const float previousQuarterNotes = quarterNotesPerBar_;
    if (validTransportValue(quarterNotes, kMaxQuarterNotesPerBar))
        quarterNotesPerBar_ = static_cast<float>(quarterNotes);
    else if (quarterNotesPerBar_ <= 0.0f)
        quarterNotesPerBar_ = 4.0f;
    const double beatsPerSample = streamInfo_->getBeatsPerSample();
    if (tempoValid && validTransportValue(beatsPerSample, 1.0))
        beatsPerSample_ = beatsPerSample;
    else
        beatsPerSample_ = static_cast<double>(tempo_) / 60.0 / static_cast<double>(sampleRate_);
    beatsPerSecond_ = tempo_ / 60.0f;
    hostPlaying_ = streamInfo_->isPlaying() ? 1 : 0;
    // Bar offsets are counted in bars of the current length.
    if (quarterNotesPerBar_ != previousQuarterNotes) recomputeSyncOffset();
}

void VorlaSynth::transportChanged(uint32_t, double value) {
    fetchTransport();
    if (std::fabs(value) > 1.0 && hostSync_ && keyHeld_) {
        // The host jumped: the held rise starts again from the grid, and the
        // Drop returns to pass-through as at every rise start.
        state_.store(Running, std::memory_order_relaxed);
        position_ = 0.0;
        publishedPosition_.store(0.0f, std::memory_order_relaxed);
        sendToDrop(dropNoteOff_);
    }
}

int32_t VorlaSynth::riseLengthSamples() const {
    // Samples per beat from tempo and rate, exact for the usual values.
    const double samplesPerBeat = 60.0 * static_cast<double>(sampleRate_) / static_cast<double>(tempo_);
    const double samples = static_cast<double>(riseLengthBeats_) * samplesPerBeat;
    if (!(samples >= 1.0)) return 1;
    if (samples >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(samples);
}

// ---------------------------------------------------------------------------
// MIDI

bool VorlaSynth::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    if (status < 0x10 || status > 0xCF) return false;
    const int32_t channel = status & 0x0F;
    const int32_t note = message[1];
    const int32_t velocity = message[2];
    switch (status & 0xF0) {
    case 0x10:  // the engine's note-on events
    case 0x60:
    case 0x90:
        if (note > 127) return false;
        if (velocity > 0)
            noteOn(channel, note);
        else
            noteOff(channel, note);
        return true;
    case 0x80:
        if (note > 127) return false;
        noteOff(channel, note);
        return true;
    case 0xB0:
    case 0xC0:
        return true;  // accepted, nothing to do
    default:
        return false;
    }
}

void VorlaSynth::restartCoefficients() {
    // The oscillators' and the main filter's 32-sample grid starts again at
    // each note-on and note-off rather than at every block start, so that
    // where a host divides its blocks changes nothing in what is rendered
    // (Ardour starts the exports of one session at block alignments 16
    // frames apart).
    left_.restartCoefficients();
    right_.restartCoefficients();
}

void VorlaSynth::noteOn(int32_t channel, int32_t note) {
    restartCoefficients();
    if (channel == kChordChannel && chordMode_ == VorlaChannelBlock::kChordModeAsHeld) {
        if (note >= kHeldNoteLow && note <= kHeldNoteHigh) heldNotes_.addNote(note - kHeldNoteLow);
        updatePitch();
        return;
    }
    if (fromMidi_ && note == 12 && hostPlaying_) {
        if (streamInfo_)
            capturedPosition_ =
                static_cast<float>(streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset());
        return;
    }
    if (note < 12) return;

    keyHeld_ = 1;
    if (quarterNotesPerBar_ == 0.0f) VorlaSynth::transportChanged(0, 0.0);

    const int32_t octave = note / 12;
    if (octave < 7)
        riseLengthBeats_ = kOctaveBars[octave] * quarterNotesPerBar_;
    else
        riseLengthBeats_ = kOctaveBeats[std::min(octave - 7, 3)];

    if (riseState() == Running)
        triggerNote_ = note;
    else
        startRise(note);

    lastPitchClass_ = note % 12;
    updatePitch();
}

void VorlaSynth::noteOff(int32_t channel, int32_t note) {
    restartCoefficients();
    if (channel == kChordChannel && chordMode_ == VorlaChannelBlock::kChordModeAsHeld) {
        if (note >= kHeldNoteLow && note <= kHeldNoteHigh) heldNotes_.removeNote(note - kHeldNoteLow);
        updatePitch();
        return;
    }
    if (note != triggerNote_) return;
    keyHeld_ = 0;
    state_.store(Ended, std::memory_order_relaxed);
    sendToDrop(dropNoteOn_);
}

void VorlaSynth::startRise(int32_t note) {
    // Whatever still sounds decays from its last sample instead of stopping.
    tail_[0] += lastSample_[0];
    tail_[1] += lastSample_[1];
    state_.store(Running, std::memory_order_relaxed);
    position_ = 0.0;
    publishedPosition_.store(0.0f, std::memory_order_relaxed);
    sampleCounter_ = 0;
    fadeGain_ = 0.0f;
    pumperGain_ = 1.0f;
    triggerNote_ = note;
    sendToDrop(dropNoteOff_);
    const bool copySweep = getParameter(ChordFollowSweep) < 0.5f;
    for (VorlaChannelBlock* b : {&left_, &right_}) {
        b->mainFilter.mode = filterMode_;
        b->lfoB.resetPhase();
        b->chordFollowsSweep = copySweep ? 1 : 0;
    }
}

void VorlaSynth::updatePitch() {
    VorlaChannelBlock::PitchSettings s;
    s.pitchClass = lastPitchClass_;
    s.switchNote = switchNote_;
    s.sweepNotes = sweepNotes();
    s.sweepBeginNote = sweepNoteStep(getParameter(SweepFreqBegin));
    s.sweepCloseNote = sweepNoteStep(getParameter(SweepFreqClose));
    s.chordMode = chordMode_;
    s.chordTranspose = chordTranspose_;
    s.heldNotes = &heldNotes_;
    s.sampleRate = sampleRate_;
    left_.updatePitch(s);
    right_.updatePitch(s);
}

void VorlaSynth::sendToDrop(const uint8_t* message) {
    if (drop_) drop_->midiEvent(message, 0, false);
}

// ---------------------------------------------------------------------------
// Block process

void VorlaSynth::runDrop(float** outputs, int32_t offset, int32_t frames) {
    if (!drop_ || frames <= 0) return;
    uint32_t flags = 0;
    drop_->process(ProcessBlockArgs{outputs, outputs, frames, &flags, offset});
}

int32_t VorlaSynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    const int32_t n = args.numFrames;
    float* outLeft = args.outputs && args.outputs[0] ? args.outputs[0] + args.offset : nullptr;
    float* outRight = args.outputs && args.outputs[1] ? args.outputs[1] + args.offset : nullptr;
    if (n <= 0 || !outLeft || !outRight) return 0;

    std::fill(outLeft, outLeft + n, 0.0f);
    std::fill(outRight, outRight + n, 0.0f);

    const double lfoBIncrement = static_cast<double>(tempo_) / (static_cast<double>(lfoBPeriod_) * 60.0 * sampleRate_);
    left_.lfoB.increment = lfoBIncrement;
    right_.lfoB.increment = lfoBIncrement;

    // Beat position of the block's first frame on the host's grid.
    const bool synced = hostSync_ && hostPlaying_ && streamInfo_;
    const double beatsPerSample = beatsPerSample_;
    double gridBeat = 0.0;
    if (synced) {
        const double k = fromMidi_ ? static_cast<double>(capturedPosition_)
                                   : static_cast<double>(syncOffset_) + quarterNotesPerBar_;
        gridBeat = streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset() - k;
        if (!std::isfinite(gridBeat)) gridBeat = 0.0;
    }
    const double riseBeats = riseLengthBeats_;
    const double riseSamples = riseLengthSamples();
    // The rise ends 2 ms before the grid point.
    const double earlyBeats = static_cast<double>(beatsPerSecond_) * 0.002;

    const int32_t stateAtStart = riseState();
    int32_t state = stateAtStart;
    int32_t endFrame = -1;
    // The frames run in runs of up to kRun: first the time base of each frame,
    // then the two channel blocks over the run, then the output stage.
    constexpr int32_t kRun = VorlaChannelBlock::kMaxPairFrames;
    constexpr int32_t kAhead = VorlaChannelBlock::kAnchorSpacing;
    // The rise position at frame i, from the position of the frame before
    // and the frames counted so far (both moved on): the run's frames, and
    // the frames after it as they will be unless something changes first.
    auto step = [&](int32_t i, int32_t& frameState, double& position, int32_t& counter, int32_t& ended) {
        if (frameState != Running) return;
        double p;
        if (synced && riseBeats > 0.0) {
            double phase = std::fmod(earlyBeats + gridBeat + i * beatsPerSample + 100.0 * riseBeats, riseBeats);
            if (phase < 0.0) phase += riseBeats;
            p = static_cast<float>(phase / riseBeats);
            if (p < position) {
                frameState = Ended;
                p = 1.0;
                ended = i;
            }
            ++counter;
        } else {
            p = static_cast<double>(counter) / riseSamples;
            ++counter;
            if (p > 1.0) {
                frameState = Ended;
                p = 1.0;
                ended = i;
            }
        }
        position = p;
    };
    double positions[kRun + kAhead];
    float gains[kRun];
    float left[kRun];
    float right[kRun];
    double pans[kRun];
    const float pumperDepth = pumperDepth_;
    const float stereoWidth = stereoWidth_;
    for (int32_t runStart = 0; runStart < n; runStart += kRun) {
        const int32_t count = std::min(kRun, n - runStart);
        for (int32_t j = 0; j < count; ++j) {
            const int32_t i = runStart + j;
            const double beat = synced ? gridBeat + i * beatsPerSample : beatsPerSample * sampleCounter_;
            // At depth 0 the target is 1 (as pumperTarget gives it).
            const float pumperTarget =
                pumperDepth == 0.0f ? 1.0f : VorlaOutput::pumperTarget(beat, pumperPeriod_, pumperDepth);
            pumperGain_ += (pumperTarget - pumperGain_) * pumperSmoothing_;

            step(i, state, position_, sampleCounter_, endFrame);
            // Running or ended, the blocks play at the rise position (held
            // after the rise).
            positions[j] = position_;
            // One entry per frame: the effect mix follows the rise sample by
            // sample and holds the last position after the rise.
            if (i < positionCount_) positionBuffer_[i] = static_cast<float>(position_);
            gains[j] = pumperGain_ * fadeGain_;
            if (fadeGain_ < 1.0f) fadeGain_ = std::min(1.0f, fadeGain_ + fadeStep_);
        }

        // The state only leaves Idle at a note-on, between blocks.
        if (state == Idle) continue;
        {
            int32_t aheadState = state;
            double aheadPosition = position_;
            int32_t aheadCounter = sampleCounter_;
            int32_t aheadEnd = -1;
            for (int32_t j = count; j < count + kAhead; ++j) {
                step(runStart + j, aheadState, aheadPosition, aheadCounter, aheadEnd);
                positions[j] = aheadPosition;
            }
        }
        VorlaChannelBlock::processPair(left_, right_, positions, count, left, right, pans);
        for (int32_t j = 0; j < count; ++j) {
            float wideLeft = 0.0f;
            float wideRight = 0.0f;
            VorlaOutput::stereoWidth(stereoWidth, left[j], right[j], wideLeft, wideRight);
            float panLeft = 1.0f;
            float panRight = 1.0f;
            VorlaOutput::panFactors(pans[j], panLeft, panRight);
            outLeft[runStart + j] = panLeft * gains[j] * wideLeft;
            outRight[runStart + j] = panRight * gains[j] * wideRight;
        }
    }
    // A stop requested from another thread during the block is kept.
    if (state != stateAtStart) {
        int32_t expected = stateAtStart;
        state_.compare_exchange_strong(expected, state, std::memory_order_relaxed);
    }

    // The Drop runs in place; when the rise ended inside this block it starts
    // dropping exactly at the end frame.
    if (endFrame >= 0) {
        runDrop(args.outputs, args.offset, endFrame);
        sendToDrop(dropNoteOn_);
        runDrop(args.outputs, args.offset + endFrame, n - endFrame);
    } else {
        runDrop(args.outputs, args.offset, n);
    }

    if (riseState() == Ended && drop_) {
        int32_t size = 0;
        const auto* silent = static_cast<const uint8_t*>(drop_->getData(kDropSilentDataId, &size));
        if (silent && size > 0 && *silent != 0) state_.store(Idle, std::memory_order_relaxed);
    }

    // De-click: a tail left by a new rise start decays into the output.
    float* outs[2] = {outLeft, outRight};
    for (int32_t c = 0; c < 2; ++c) {
        float* out = outs[c];
        lastSample_[c] = out[n - 1];
        float tail = tail_[c];
        if (tail == 0.0f) continue;
        for (int32_t i = 0; i < n; ++i) {
            if (std::fabs(tail) > 1e-6f) {
                tail *= 0.99f;
                out[i] += tail;
            } else {
                tail = 0.0f;
            }
        }
        tail_[c] = tail;
    }

    if (riseState() != Idle && args.flags) *args.flags &= ~(BlockFlags::OutputSilent | BlockFlags::ClearOutputs);
    publishedPosition_.store(static_cast<float>(position_), std::memory_order_relaxed);
    return 0;
}

// ---------------------------------------------------------------------------
// Data

void VorlaSynth::storeText(char** destination, const void* data, int32_t size) {
    // Copied before the old text goes: the bytes may be the stored text itself.
    char* copy = nullptr;
    if (data && size >= 2) {
        copy = new char[static_cast<size_t>(size) + 1];
        std::memcpy(copy, data, static_cast<size_t>(size));
        copy[size] = '\0';  // terminated even when the bytes were not
    }
    delete[] *destination;
    *destination = copy;
}

content* VorlaSynth::findContentStore() const {
    for (rux::INode* node = getParent(); node; node = node->getParent()) {
        if (auto* patch = dynamic_cast<VyPatch*>(node); patch && patch->contentStore) return patch->contentStore;
        if (auto* instance = dynamic_cast<VyInstance*>(node)) return instance->getContent();
    }
    return nullptr;
}

bool VorlaSynth::setData(int32_t id, const void* data, int32_t size) {
    zpObserver* observer = getObserver();
    switch (id) {
    case kDataPatchName:
        storeText(&patchName_, data, size);
        if (observer) observer->notify(this, NotifyUserData, kDataPatchName, 0.0f, nullptr, 0);
        return true;
    case kDataPatchPath: {
        storeText(&patchPath_, data, size);
        const char* path = patchPath_ ? patchPath_ : "";
        const char* slash = std::strrchr(path, '/');
        const char* name = slash ? slash + 1 : path;
        setData(kDataPatchName, name, static_cast<int32_t>(std::strlen(name)) + 1);
        if (observer) observer->notify(this, NotifyUserData, kDataPatchPath, 0.0f, nullptr, 0);
        return true;
    }
    case kDataStop:
        state_.store(Idle, std::memory_order_relaxed);
        return true;
    case kDataLoadNoises:
        noise_.load(findContentStore());
        return false;
    case kDataRandomize:
        randomize();
        return true;
    case kDataChunkA:
    case kDataChunkK: {
        // Only a well-formed record is taken; a malformed one is refused
        // rather than reported as loaded.
        if (!data || size != kChunkSize) return false;
        int32_t tag = 0;
        std::memcpy(&tag, data, sizeof tag);
        if (tag != kChunkTag) return false;
        const char* path = static_cast<const char*>(data) + 4;
        const void* end = std::memchr(path, 0, kChunkPathBytes);
        if (!end) return false;
        const auto length = static_cast<int32_t>(static_cast<const char*>(end) - path);
        return setData(kDataPatchPath, path, length + 1);
    }
    default:
        return false;
    }
}

const void* VorlaSynth::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& bytes = size ? *size : unused;
    bytes = 0;
    switch (id) {
    case kDataPatchName:
    case kDataPatchPath: {
        const char* text = id == kDataPatchName ? patchName_ : patchPath_;
        if (!text) return nullptr;
        bytes = static_cast<int32_t>(std::strlen(text)) + 1;
        return text;
    }
    case kDataPositionBuffer:
        bytes = 4 * positionCount_;
        return positionBuffer_;
    case kDataRisePosition: {
        if (riseState() == Idle) {
            positionAnswer_ = -1.0f;
        } else {
            const float p = publishedPosition_.load(std::memory_order_relaxed);
            positionAnswer_ = getParameter(Inverted) > 0.5f ? 1.0f - p : p;
        }
        bytes = 4;
        return &positionAnswer_;
    }
    case kDataChunkA:
    case kDataChunkK: {
        // A new record; the caller frees it with delete[]. A path that does
        // not fit the record's 256 bytes with its NUL leaves the field empty.
        auto* record = new uint8_t[kChunkSize]();
        std::memcpy(record, &kChunkTag, sizeof kChunkTag);
        if (patchPath_) {
            const size_t length = std::strlen(patchPath_);
            if (length < static_cast<size_t>(kChunkPathBytes)) std::memcpy(record + 4, patchPath_, length);
        }
        bytes = kChunkSize;
        return record;
    }
    default:
        return nullptr;
    }
}

void VorlaSynth::idle() {
    if (zpObserver* observer = getObserver()) {
        for (int32_t g = 0; g < kNumCurveGroups; ++g) {
            if (displayFlags_[g].exchange(0, std::memory_order_relaxed))
                observer->notify(this, NotifyUserData, kDataDisplayFirst + g, 0.0f, nullptr, 0);
        }
    }
    zpDSP::idle();
}

}  // namespace Rux::Vy
