// One note of the Stretcher: grains placed by the module's mode, read by the
// StretchReader, then the sample-voice output stage.
#include <algorithm>
#include <cmath>

#include "engine/analysis/BeatAnalysis.h"
#include "engine/analysis/PitchAnalysis.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/sample/Stretcher.h"

namespace Rux::Vy {

namespace {

// Turns semitones into a natural-log exponent, so exp(P * kStretchSemitone) equals 2^(P / 12); for
// example, P = 12 gives w = 2 and P = -12 gives w = 0.5.
constexpr float kStretchSemitone = 0.057762265f;  // ln 2 / 12
constexpr float kStretchMiddleC = 261.62558f;
// Bounds of the searches along the pitch grid, so that a far jump costs a
// bounded amount of work per grain.
constexpr int32_t kStretchGridSteps = 4096;

// Each of the four reader coefficients is scaled by the sample format's gain s. A format the
// reader cannot play (s = 0) therefore gets all-zero coefficients.
void setStretchCoefficients(StretchReader& reader, float m, float k, float l, float j, float s) {
    reader.c0 = m * s;
    reader.c1 = k * s;
    reader.c2 = l * s;
    reader.c3 = j * s;
}

// reader.index counts interleaved values, so dividing by the channel count gives whole frames, and
// the fractional phase is added to that. For example, a stereo index of 200 with phase 0.25 gives
// frame 100.25. The max guards a zero channel count.
double stretchHeadPosition(const StretchReader& reader, int head) {
    const int32_t channels = std::max(reader.channels, 1);
    return static_cast<double>(reader.index[head] / channels) + static_cast<double>(reader.phase[head]);
}

// The negated comparison also turns NaN into 0. The frame is clamped to the last playable frame,
// or to 0 when there are no frames. The phase stays just below 1, so the whole and fractional
// parts never disagree.
void setStretchHead(StretchReader& reader, int head, double position) {
    if (!(position >= 0.0)) position = 0.0;
    const double whole = std::floor(position);
    const int64_t frame = std::min<int64_t>(static_cast<int64_t>(whole), std::max(reader.frames - 1, 0));
    reader.index[head] = static_cast<int32_t>(frame * reader.channels);
    reader.phase[head] = std::clamp(static_cast<float>(position - whole), 0.0f, 0.99999994f);
}

} // namespace

// Falls back to 256 when there is no pitch analysis or the value is not finite. The clamp keeps
// every period at least 1 frame, so the grid walks below always advance.
float StretcherVoice::period(double x) const {
    // The pitch track holds its last entry beyond its end.
    const float p = pitch ? pitch->periodAt(x) : 256.0f;
    return std::isfinite(p) ? std::clamp(p, 1.0f, 65536.0f) : 256.0f;
}

// Looks up the pitch point whose hop contains frame f. Positions outside the track read the first
// point's confidence, and a voice without pitch analysis reads 0.
float StretcherVoice::voicingAt(double f) const {
    if (!pitch) return 0.0f;
    const int64_t i = static_cast<int64_t>(f) / PitchAnalysis::kHop;
    if (i < 0 || i > pitch->lastIndex()) return pitch->points()[0].confidence;
    return pitch->points()[i].confidence;
}

// In Varispeed (mode 4) the reader's A1 head is reported instead of playPosition.
double StretcherVoice::reportedPosition() const {
    return mode == 4 ? stretchHeadPosition(reader, StretchReader::A1) : playPosition;
}

// Copies the content's sample and analysis pointers into the voice, so the note keeps reading the
// record it started with after the module publishes a newer one.
void StretcherVoice::start(const uint8_t* event, double position, bool late, Stretcher& owner,
                           const StretcherContent& content) {
    const SamplePlayerNote n = readSamplePlayerNote(event);
    module = &owner;
    sample = content.sample;
    beats = content.beats;
    pitch = content.pitch;
    sliceCount = beats ? beats->sliceCount : 0;
    sliceIndex = 0;
    sliceStart = 0.0;
    timedGrain = 0;
    endFaded = 0;

    note = n.key;
    chokeable = 0;
    exclusive = n.exclusive ? 1 : 0;
    seenChangeCount = 0;
    // Starting the smoothed formant at its target avoids a glide at note start.
    smoothedFormant = owner.formant_;

    const float rootKey = static_cast<float>(owner.rootKey_.load(std::memory_order_relaxed));
    const float fineTune = std::isfinite(sample->fineTune) ? sample->fineTune : 0.0f;
    // The offset is in semitones from the root key. For example, key 64 with no transpose or fine
    // tuning on root 60 gives +4.
    pitchOffset = static_cast<float>(n.key + n.transpose) + n.fine + fineTune - rootKey;
    bendCompensation = 0.0f;
    // The ratio of the sample's rate to the engine's rate; a 48000 Hz sample at 44100 Hz gives
    // about 1.088.
    rateRatio = sample->sampleRate * owner.inverseRate_;

    // KeyPan.
    panOffset = 0.0f;
    // Pan offset grows with the square of the setting. For example, setting 10 at key 72 gives 12
    // * 100 / 1200 = 1.0, and key 60 is always centred.
    if (owner.keyPan_ >= 1 && owner.keyPan_ <= 10) {
        const float t = static_cast<float>(owner.keyPan_);
        panOffset = static_cast<float>(n.key - 60) * t * t / 1200.0f;
    } else if (owner.keyPan_ == 11) {
        // The stored sign starts at 0.5 and flips on each note, so successive notes alternate
        // between offsets of -0.5 and +0.5.
        owner.keyPanSign_ = -owner.keyPanSign_;
        panOffset = owner.keyPanSign_;
    } else if (owner.keyPan_ == 12) {
        // The generator's value is scaled by 1/32767 and shifted down by 0.5 to centre it.
        panOffset = static_cast<float>(owner.random.next()) * (1.0f / 32767.0f) - 0.5f;
    }

    // The stage offsets are reset so that a previous note on this voice object leaves no offset
    // behind.
    for (float& o : ampEnvelope.stageOffsets) o = 0.0f;
    for (float& o : filterEnvelope.stageOffsets) o = 0.0f;
    // Sequencer events carry their own gain, pan, cutoff and decay. A decay of 1 leaves the Decay
    // stage unchanged.
    if (n.sequencer) {
        eventGain = n.gain;
        panOffset += n.pan - 0.5f;
        cutoffOffset = (n.cutoff - 1.0f) * 7.6009f;
        ampEnvelope.stageOffsets[kStageDecay] = (n.decay - 1.0f) * owner.valueOf(Stretcher::Decay);
    } else {
        eventGain = 1.0f;
        cutoffOffset = 0.0f;
    }

    // Region and loop.
    startAtNote = owner.start_;
    playPosition = grainMark = position;
    loopMode = owner.playMode_;
    const double regionStart = owner.regionStart_.load(std::memory_order_relaxed);
    const double region = owner.regionEnd_.load(std::memory_order_relaxed) - regionStart;
    loopLengthFraction = owner.loopLengthFraction_.load(std::memory_order_relaxed);
    loopEndFraction = owner.loopEndFraction_.load(std::memory_order_relaxed);
    const double frames = sample->frames;
    // The +0.1 keeps a product just below an integer from truncating one frame short. For example,
    // region 0.5, loop fraction 0.25 and 88200 frames give 11025 frames.
    loopLength = loopMode != 0 ? static_cast<int32_t>(region * loopLengthFraction * frames + 0.1) : 0;
    loopEnd = static_cast<int32_t>((region * loopEndFraction + regionStart) * frames);
    loopEnd = std::clamp(loopEnd, 0, sample->frames);
    // In loop mode 1, loops shorter than 44 frames are stretched to 44, unless the end itself lies
    // before frame 45; then looping is switched off.
    if (loopMode == 1 && loopLength < 44) {
        if (loopEnd < 45) {
            loopLength = 0;
            loopMode = 0;
        } else {
            loopLength = 44;
        }
    }
    // A loop can never be longer than the frames before its end. A zero length plays the note as a
    // one-shot.
    loopLength = std::clamp(loopLength, 0, loopEnd);
    if (loopLength == 0) loopMode = 0;

    // Reader.
    const int32_t channels = std::max(sample->channels, 1);
    // s is the per-format output scale. It is kept as plainGain so that placeGrainPolyphonic can
    // rescale the coefficients it recomputes for each grain.
    float s;
    reader = StretchReader{};
    if (sample->formatCode == 32) {
        reader.floatData = static_cast<const float*>(sample->data);
        s = 0.5f;
    } else if (sample->formatCode == 16) {
        reader.int16Data = static_cast<const int16_t*>(sample->data);
        s = 1.0f / 65536.0f;
    } else {
        s = 0.0f;  // a format the reader cannot play: the voice ends at once
    }
    reader.channels = channels;
    // The reader's frame count is the loop end, so reading stops or wraps there rather than at the
    // sample's end.
    reader.frames = loopEnd;
    reader.loopLength = loopLength;
    reader.stepA = reader.stepB = channels;
    setStretchHead(reader, StretchReader::A1, position);
    setStretchHead(reader, StretchReader::B1, position);
    // Both heads of each pair start together, but only A1 and B1 are heard until a grain sets the
    // second heads' gains.
    reader.index[StretchReader::A2] = reader.index[StretchReader::A1];
    reader.index[StretchReader::B2] = reader.index[StretchReader::B1];
    reader.gain[StretchReader::A1] = reader.gain[StretchReader::B1] = 1.0f;
    reader.gain[StretchReader::A2] = reader.gain[StretchReader::B2] = 0.0f;
    // placeGrainPitchSynchronous uses fadePosition + 0.5, which is 0 for the first grain.
    reader.fadePosition = -0.5f;
    reader.finished = s == 0.0f ? 1 : 0;
    reader.plainGain = s;

    const float w = std::exp((owner.totalPitch_ + pitchOffset) * kStretchSemitone);

    mode = owner.mode_;
    // Modes 0 to 2 need pitch analysis and mode 0 also needs beat slices; without them the voice
    // falls back to Cyclic (3).
    if (mode < 3 && !pitch) mode = 3;
    if (mode == 0 && (!beats || sliceCount <= 0)) mode = 3;

    // Mode 1 starts with one fade per pitch period scaled by w, and mode 2 uses a middle-C carrier
    // scaled by w. Mode 3 multiplies the grain rate by w only for upward shifts, and mode 4 does
    // not fade. Mode 0 gives 50 / sampleRate, for example 1/882 per frame at 44100 Hz.
    switch (mode) {
    case 1: reader.fadeRate = w / period(position); break;
    case 2: reader.fadeRate = owner.inverseRate_ * kStretchMiddleC / rateRatio * w; break;
    case 3: reader.fadeRate = owner.grainRate_ * (w > 1.0f ? w : 1.0f); break;
    case 4: reader.fadeRate = 0.0f; break;
    default: reader.fadeRate = 50.0f / sample->sampleRate; break;
    }
    if (!std::isfinite(reader.fadeRate) || reader.fadeRate < 0.0f) reader.fadeRate = 0.0f;
    // Cyclic gets its own coefficient set. The other modes start from the set that
    // placeGrainPolyphonic uses when c = 0.
    if (mode == 3) setStretchCoefficients(reader, 0.7071f, 1.0f, -0.8284f, 0.0f, s);
    else setStretchCoefficients(reader, 0.5f, 1.5f, 0.0f, -2.0f, s);

    const float velocity = static_cast<float>(n.velocity) / 127.0f;
    filterEnvelope.start(owner.filterEnvelope_, velocity, 0.0f);
    output.clear(250.0f * owner.inverseRate_);
    ampEnvelope.stageOffsets[kStageAttack] = late ? 0.05f : 0.0f;
    const float a = ampEnvelope.start(owner.ampEnvelope_, velocity, 0.0f);

    // Frames of sample advanced per output frame. This depends on speed and rate ratio only, never
    // on pitch.
    positionIncrement = owner.playbackRate_ * rateRatio;
    modeGain = mode == 3 ? 0.7f : (mode == 0 ? 0.85f : 1.0f);
    levelCursor.attach(&owner.levelCurve_);
    panCursor.attach(&owner.panCurve_);
    const float level = levelCursor.valueAt(position);
    levelGain = owner.levelGain_;
    // The level curve's value is squared here and again at every control update in render.
    amplitude = a * eventGain * levelGain * modeGain * level * level;
    pan = std::clamp(panCursor.valueAt(position) + panOffset, 0.0f, 1.0f);
    output.gainLeft = amplitude * (1.0f - pan);
    output.gainRight = amplitude * pan;
    controlCountdown = 0;
    readRate = w * rateRatio;
    formantFactor = 0.0f;
    controlPosition = static_cast<float>(position);
}

// State 0 marks a killed voice and 1 a released one. The filter envelope always enters its
// release, while the amplitude envelope fades out on a kill.
void StretcherVoice::release(bool kill) {
    state = kill ? 0 : 1;
    filterEnvelope.enterStage(kStageRelease);
    ampEnvelope.enterStage(kill ? kStageFadeOut : kStageRelease);
}

// Recomputes the loop from the module's current fractions. Unlike start, the length is only
// clamped to at least 1 frame, and looping still turns off when the end lies before frame 45.
void StretcherVoice::updateLoop() {
    const Stretcher& m = *module;
    loopLengthFraction = m.loopLengthFraction_.load(std::memory_order_relaxed);
    loopEndFraction = m.loopEndFraction_.load(std::memory_order_relaxed);
    const double regionStart = m.regionStart_.load(std::memory_order_relaxed);
    const double region = m.regionEnd_.load(std::memory_order_relaxed) - regionStart;
    const double frames = sample->frames;
    int32_t length = static_cast<int32_t>(loopLengthFraction * region * frames + 0.1);
    const int32_t end = std::clamp(static_cast<int32_t>((loopEndFraction * region + regionStart) * frames), 0,
                                   sample->frames);
    if (length < 44) {
        if (end < 45) {
            loopLength = 0;
            loopMode = 0;
            return;
        }
        length = 44;
    }
    length = std::clamp(length, 1, std::max(end, 1));
    loopLength = length;
    loopEnd = end;
    // A position past the new end moves back by whole loop lengths. For example, end 1000, length
    // 200 and position 1050 give 1050 - ceil(50 / 200) * 200 = 850. grainMark moves by the same
    // amount to keep the grain grid aligned.
    if (playPosition >= loopEnd) {
        const double back = std::ceil((playPosition - loopEnd + 1e-9) / loopLength) * loopLength;
        playPosition -= back;
        grainMark -= back;
    }
    reader.frames = loopEnd;
    reader.loopLength = loopLength;
    const int32_t last = (loopEnd - 1) * reader.channels;
    // Heads before B1 step by stepA and the others by stepB. Each head at or past the last frame
    // is pulled back by whole loops, converted to interleaved values.
    for (int h = 0; h < 4; ++h) {
        const int32_t step = h < StretchReader::B1 ? reader.stepA : reader.stepB;
        const int32_t size = loopLength * std::abs(step);
        if (size <= 0) continue;
        while (reader.index[h] >= last && reader.index[h] - size >= 0) reader.index[h] -= size;
        reader.index[h] = std::max(reader.index[h], 0);
    }
}

// Starts the next grain on the B pair at frame f, with B1 at full gain and B2 silent, and hands
// the reader the fade rate. A start past the end wraps when looping; otherwise the grain stays at
// the current A1 head.
void StretcherVoice::placeNewPair(double f, float fadeRate, double grainLength) {
    if (!(f >= 0.0)) f = 0.0;
    const double oldHead = stretchHeadPosition(reader, StretchReader::A1);
    if (f >= loopEnd) {
        if (loopMode == 1 && loopLength > 0) f -= std::ceil((f - loopEnd + 1e-9) / loopLength) * loopLength;
        else f = oldHead;
        f = std::max(f, 0.0);
    }
    reader.gain[StretchReader::B2] = 0.0f;
    reader.gain[StretchReader::B1] = 1.0f;
    reader.fadeRate = fadeRate;
    reader.stepB = reader.channels;
    setStretchHead(reader, StretchReader::B1, f);
    reader.index[StretchReader::B2] = reader.index[StretchReader::B1];
    reader.phase[StretchReader::B2] = reader.phase[StretchReader::B1];
    // For one-shots, a backward jump from a head that would reach the end within a grain gets an
    // almost zero fade rate. A forward grain that would run past the end gets a rate that finishes
    // the fade at the end. For example, I = 900 and J = 1000 give 0.01.
    if (loopMode == 0) {
        const double H = oldHead, I = f, J = loopEnd;
        if (H > I && H + grainLength >= J) reader.fadeRate = 1e-6f;
        else if (H <= I && I + grainLength >= J && J > I) reader.fadeRate = static_cast<float>(1.0 / (J - I));
    }
}

// Finds the beat slice holding the position, stepping the index one slice at a time, which is
// cheap while playback moves on.
void StretcherVoice::placeGrainPolyphonic(float o) {
    const Stretcher& m = *module;
    const double t = std::min(playPosition, static_cast<double>(loopEnd) - 1.0);
    const auto& slices = beats->slices;
    while (sliceIndex + 1 < sliceCount && t >= slices[static_cast<size_t>(sliceIndex) + 1].start) ++sliceIndex;
    while (sliceIndex > 0 && t < slices[static_cast<size_t>(sliceIndex)].start) --sliceIndex;
    const double S = slices[static_cast<size_t>(sliceIndex)].start;
    const double E = sliceIndex + 1 < sliceCount ? slices[static_cast<size_t>(sliceIndex) + 1].start : sample->frames;
    sliceStart = S;

    // The grain may be no longer than (1 - transientsRaw_) of the slice, and no shorter than 1 ms.
    // Its length is then rounded up to whole pitch periods. For example, r = 0.01 and N = 30 give
    // D = 3, b = 120 and u = 1/120.
    double r = m.grainRate_;
    const double longest = std::max((1.0 - m.transientsRaw_) * (E - S), 0.001 * sample->sampleRate);
    if (r <= 0.0 || 1.0 / r > longest) r = 1.0 / longest;
    const double N = period(t);
    const double D = std::floor(1.0 / (r * N));
    double b = (D + 1.0) * N;
    double u = 1.0 / b;

    // Aligns the new start with the pitch grid by walking from the A1 head in whole periods toward
    // t. If the walk hits the step bound it falls back to t. The walk is skipped after a timed
    // grain, which has already set its start.
    double f = stretchHeadPosition(reader, StretchReader::A1);
    if (!timedGrain) {
        int32_t steps = 0;
        if (f < t) {
            while (f < t && ++steps < kStretchGridSteps) f += period(f);
        } else {
            f -= period(f);
            for (;;) {
                const double next = f - period(f);
                if (!(next > t) || ++steps >= kStretchGridSteps) break;
                f = next;
            }
        }
        if (steps >= kStretchGridSteps) f = t;
    }
    timedGrain = 0;

    // c blends the coefficient sets by how unvoiced the frame is, but only when the effective rate
    // differs from 1. Confidence 1 gives c = 0, the starting set, and confidence 0.75 or less
    // gives c = 1, the Cyclic set. Outside the sample, c is 0.5.
    float c = 0.0f;
    if (std::fabs(o * m.playbackRate_ - 1.0f) > 1e-8f) {
        if (f < 0.0 || f >= sample->frames) c = 0.5f;
        else c = std::clamp(4.0f - 4.0f * std::fabs(voicingAt(f)), 0.0f, 1.0f);
    }
    setStretchCoefficients(reader, 0.5f + 0.2071f * c, 1.5f - 0.5f * c, -0.8284f * c, 2.0f * c - 2.0f,
                           reader.plainGain);

    // When less than 1.5 grains remain before the slice end and more than 32 frames are left, a
    // timed grain is cut so it ends exactly at the transient. Otherwise f moves back by periods
    // until two grains fit before the end, but never before the slice start.
    if (m.transientsAmount_ > 0.0f) {
        const double A = (E - t) / positionIncrement;
        if (A < 1.5 * b / o && E - t > 32.0) {
            timedGrain = 1;
            b = A * o + 1.0;
            u = 1.0 / b;
            f = std::max(S, E - o * A);
        } else {
            int32_t steps = 0;
            while (f > 0.0 && f + 2.0 * b >= E && ++steps < kStretchGridSteps) f -= period(f);
            f = std::max(S, f);
        }
    }
    placeNewPair(f, static_cast<float>(u), b);
}

void StretcherVoice::placeGrainCyclic() {
    Stretcher& m = *module;
    float r = m.grainRate_;
    // The random spread multiplies the rate by exp of a random exponent scaled by random_. With
    // random_ at 0 every grain keeps grainRate_. The grain starts at the play position and lasts
    // 1/r frames.
    if (m.random_ > 0.0f)
        r *= std::exp((static_cast<float>(m.random.next()) * 6.1037e-05f - 1.0f) * m.random_);
    if (!(r > 0.0f)) r = 1.0f;
    placeNewPair(playPosition, r, 1.0 / r);
}

void StretcherVoice::placeGrainPitchSynchronous(float w, float e, float o) {
    const double h = std::min(playPosition, static_cast<double>(loopEnd) - 1.0);
    const bool looped = loopMode == 1 && loopLength > 0;
    // unwrapped looks up positions pulled below zero by a loop wrap one loop length later. wrap
    // folds positions past the end back into the loop.
    auto unwrapped = [&](double v) { return v < 0.0 && loopLength > 0 ? v + loopLength : v; };
    auto wrap = [&](double v) {
        if (looped && v >= loopEnd) v -= std::ceil((v - loopEnd + 1e-9) / loopLength) * loopLength;
        return v;
    };
    double v = grainMark;
    double D = period(unwrapped(v));
    int32_t steps = 0;
    // Advances the grain mark one pitch period at a time to the last mark before h. The step bound
    // makes it jump straight to h after a long seek.
    while (v + D < h) {
        if (++steps >= kStretchGridSteps) {
            v = h;
            grainMark = v;
            break;
        }
        v += D;
        grainMark = v;
        D = period(unwrapped(v));
    }
    v = wrap(v);
    // B1 reads within the period in proportion to the fade position, scaled by D * e / w, and B2
    // reads one period later. U cross-fades between them by how far playPosition lies into the
    // period. For example, v = 1000, D = 100 and playPosition 1025 give gains of 0.75 and 0.25.
    const double H = std::max(wrap((reader.fadePosition + 0.5) * D * e / w + v), 0.0);
    const double H2 = std::max(wrap(H + D), 0.0);
    const float U = std::clamp(static_cast<float>((playPosition - v) / D), 0.0f, 1.0f);
    reader.stepB = reader.channels;
    setStretchHead(reader, StretchReader::B1, H);
    setStretchHead(reader, StretchReader::B2, H2);
    reader.gain[StretchReader::B1] = 1.0f - U;
    reader.gain[StretchReader::B2] = U;
    // Mode 1 fades once per source period scaled by w / e. Mode 2 fades at a middle-C carrier
    // scaled by w and divided by the read rate.
    float rate = mode == 1 ? w / (period(h) * e) : w * kStretchMiddleC * module->inverseRate_ / o;
    if (!std::isfinite(rate) || rate <= 0.0f) rate = 1e-3f;
    reader.fadeRate = rate;
}

bool StretcherVoice::render(float* left, float* right, int32_t frames) {
    Stretcher& m = *module;
    float* scratchLeft = m.scratchLeft_.data;
    float* scratchRight = m.scratchRight_.data;

    // Runs only after a parameter change. A Start change shifts the position by its share of the
    // region; for example, +0.1 over a full 100000-frame region moves it 10000 frames.
    if (m.changeCount_ != seenChangeCount) {
        seenChangeCount = m.changeCount_;
        positionIncrement = m.playbackRate_ * rateRatio;
        if (m.start_ != startAtNote) {
            const double regionStart = m.regionStart_.load(std::memory_order_relaxed);
            const double region = m.regionEnd_.load(std::memory_order_relaxed) - regionStart;
            playPosition = std::max(playPosition + region * (m.start_ - startAtNote) * sample->frames, 0.0);
            if (loopMode == 1 && loopLength > 0 && playPosition >= loopEnd)
                playPosition -= std::ceil((playPosition - loopEnd + 1e-9) / loopLength) * loopLength;
            grainMark = playPosition;
            startAtNote = m.start_;
        }
        // A released voice takes a lower Level and a shorter Release but
        // never a higher or a longer one: a tail kept quiet, or ended within
        // a tick, by the setting it was released under does not come back
        // when a patch change raises Level or Release (and opens the filter).
        levelGain = state > 1 ? m.levelGain_ : std::min(levelGain, m.levelGain_);
        // States above 1 are held notes. A released voice keeps its old release line whenever that
        // line is lower than the refreshed one at the current phase.
        const bool releasing = state <= 1 && ampEnvelope.stage == kStageRelease;
        const float multiplier = ampEnvelope.multiplier, addend = ampEnvelope.addend;
        filterEnvelope.refresh();
        ampEnvelope.refresh();
        if (releasing && ampEnvelope.stage == kStageRelease) {
            const float phase = ampEnvelope.phase;
            if (phase * multiplier + addend < phase * ampEnvelope.multiplier + ampEnvelope.addend) {
                ampEnvelope.multiplier = multiplier;
                ampEnvelope.addend = addend;
            }
        }
    }
    // The formant moves 10% of the way to its target per block, and snaps to 0 so it does not
    // linger as a denormal.
    smoothedFormant += (m.formant_ - smoothedFormant) * 0.1f;
    if (std::fabs(smoothedFormant) < 1e-8f) smoothedFormant = 0.0f;
    // Only loop mode 1 follows loop edits while the note plays.
    if (loopMode == 1 && (m.loopLengthFraction_.load(std::memory_order_relaxed) != loopLengthFraction ||
                          m.loopEndFraction_.load(std::memory_order_relaxed) != loopEndFraction))
        updateLoop();

    const float P = m.totalPitch_ + pitchOffset;
    const float w = std::exp(P * kStretchSemitone);
    // The formant factor applies to the pitch-synchronous modes only. Those modes read at the
    // formant rate and let the grain placement carry the pitch, while Varispeed folds speed into
    // the read rate.
    const float e = (mode == 1 || mode == 2) ? std::exp(P * m.formantKeyscale_ + smoothedFormant) : 0.0f;
    float o;
    if (mode == 1 || mode == 2) o = e * rateRatio;
    else if (mode == 4) o = w * m.playbackRate_ * rateRatio;
    else o = w * rateRatio;
    if (!std::isfinite(o) || o < 0.0f) o = 0.0f;
    readRate = o;
    formantFactor = e;

    const double blockStartPosition = playPosition;
    int32_t written = 0;
    // The guard bounds the loop if the reader keeps returning no frames.
    int32_t guard = 2 * frames + 16;
    // Each chunk the reader renders short of the block is followed by a new grain placed for the
    // current mode.
    while (written < frames && !reader.finished && --guard > 0) {
        const int32_t n = reader.render(scratchLeft + written, scratchRight + written, frames - written, o);
        playPosition += n * positionIncrement;
        if (loopMode == 1 && loopLength > 0 && playPosition >= loopEnd) {
            const double back = std::ceil((playPosition - loopEnd + 1e-9) / loopLength) * loopLength;
            playPosition -= back;
            grainMark -= back;
        }
        written += n;
        if (reader.finished) {
            // Pitch-synchronous modes end with a linear fade over up to 1 ms, for example 44
            // frames at 44100 Hz. The last frame falls to 1 / (c + 1).
            if (mode == 1 || mode == 2) {
                const int32_t c = std::min(written, static_cast<int32_t>(1.0f / m.inverseRate_ * 0.001f));
                const float step = 1.0f / static_cast<float>(c + 1);
                for (int32_t j = 0; j < c; ++j) {
                    const float g = 1.0f - step * static_cast<float>(j + 1);
                    scratchLeft[written - c + j] *= g;
                    scratchRight[written - c + j] *= g;
                }
            }
            break;
        }
        if (written >= frames) break;
        switch (mode) {
        case 0: placeGrainPolyphonic(o); break;
        case 1:
        case 2: placeGrainPitchSynchronous(w, e, o); break;
        default: placeGrainCyclic(); break;
        }
    }
    // Frames after the reader finished are silenced before the output stage.
    if (written < frames) {
        std::fill(scratchLeft + written, scratchLeft + frames, 0.0f);
        std::fill(scratchRight + written, scratchRight + frames, 0.0f);
    }

    // Output stage, control updates every 32 samples.
    const bool stereo = sample->channels == 2;
    // controlPosition follows the sample position at each control tick, so the level and pan
    // curves are read where the audio is.
    controlPosition = static_cast<float>(blockStartPosition);
    int32_t done = 0;
    while (done < frames) {
        if (controlCountdown <= 0) {
            controlCountdown = kOutputControlPeriod;
            const float yf = filterEnvelope.advance();
            // The cutoff is an exponent built from the smoothed cutoff, the event offset, the
            // filter envelope and key tracking, clamped to -30..10 before exp.
            const float omega = std::exp(std::clamp(
                m.smoothedCutoff_ + cutoffOffset + yf * m.filterEnvDepth_ + P * m.keyTracking_, -30.0f, 10.0f));
            const float gainFactor = output.updateFilter(m.outputSettings_, omega, m.damping_, o, m.holdLimit_);
            const float ya = ampEnvelope.advance();
            const float level = levelCursor.valueAt(controlPosition);
            pan = std::clamp(panCursor.valueAt(controlPosition) + panOffset, 0.0f, 1.0f);
            amplitude = levelGain * eventGain * modeGain * level * level * ya * gainFactor;
            output.rampTo(amplitude * (1.0f - pan), amplitude * pan);
            controlPosition += static_cast<float>(kOutputControlPeriod * positionIncrement);
        }
        const int32_t n = std::min(controlCountdown, frames - done);
        output.run<OutputStageKind::Stretcher>(m.outputSettings_, scratchLeft + done, scratchRight + done, stereo,
                                               left + done, right + done, n);
        done += n;
        controlCountdown -= n;
    }

    // The voice becomes chokeable only once it has rendered.
    chokeable = exclusive;
    // Priority ranks held voices above released ones, and louder ones higher.
    priority = static_cast<float>(state) + basePriority + amplitude;
    // The voice ends once its amplitude envelope passes fade-out, or once the reader has finished
    // and every filter state has settled below 1e-6.
    if (ampEnvelope.stage > kStageFadeOut) return false;
    if (reader.finished) {
        bool quiet = true;
        for (const OutputStageChannel& ch : output.channel)
            quiet = quiet && std::fabs(ch.dc1) + std::fabs(ch.dc2) <= 1e-6f && std::fabs(ch.band) + std::fabs(ch.low) <= 1e-6f;
        if (quiet) return false;
    }
    return true;
}

} // namespace Rux::Vy
