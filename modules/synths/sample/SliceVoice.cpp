// One triggered slice of the SlicePlayer: the slice's frames read forward or
// backward with the StretchReader (whose cross-fade serves the shortening
// fade and the mirrored tail), then the sample-voice output stage.
#include <algorithm>
#include <cmath>

#include "framework/zpStreamInfo.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "modules/synths/sample/Stretcher.h"

namespace Rux::Vy {

namespace {
constexpr float kSliceVoiceSemitone = 0.057762265f;
}

// Sets up one playback of a slice: it works out the read rate, how much of the slice to read, the
// direction and start point, and the tail or shortening fade, then primes the envelopes and output
// gains. `next` is read only to get the beat gap when the slice is reversed.
void SliceVoice::start(const uint8_t* event, const SliceRecord& slice, const SliceRecord& next, SlicePlayer& owner) {
    const SamplePlayerNote n = readSamplePlayerNote(event);
    module = &owner;
    sample = slice.sample;
    note = n.key;
    chokeable = 0;
    // A note marked exclusive stays unchokeable for 30 ms of output frames (1440 at 48 kHz).
    // `render` counts this down and then sets `chokeable`.
    exclusiveCountdown = n.exclusive ? static_cast<int32_t>(owner.sampleRate_ * 0.03f) : 0;
    seenChangeCount = 0;
    startDelay = 0;
    // Kept at 2 or more, because `readPeriod` divides by `oneMs - 1` when the reflection starts.
    oneMs = std::max(owner.oneMs_.load(std::memory_order_relaxed), 2);

    const int32_t frames = sample->frames;
    // The base rate is the sample's rate over the engine rate, so a 44.1 kHz sample in a 48 kHz
    // engine reads 0.91875 source frames per output frame.
    rateFactor = sample->sampleRate * owner.inverseRate_;
    const float c = slice.pitch;
    // The slice pitch bends the rate by the square of its distance from 0.5, keeping the sign.
    // With c = 1 the exponent is 0.25 × 5.5451775 ≈ 1.386, giving ×4. With c = 0 it gives ×0.25.
    if (c != 0.5f && std::isfinite(c)) rateFactor *= std::exp(std::fabs(c - 0.5f) * (c - 0.5f) * 5.5451775f);
    if (owner.useRootNote_ && sample->rootKey > 0) {
        const int32_t r = Stretcher::foldRootKey(sample->rootKey);
        // The folded root key moves the rate by its semitone distance from 60. For example, root
        // 72 folds to 60 (factor 1), and root 45 folds to 57 (factor 2^(3/12)).
        rateFactor *= std::exp(static_cast<float>(60 - r) * kSliceVoiceSemitone);
    }

    // The start is kept inside the sample for this voice only; the list is
    // not touched.
    const int32_t start = std::clamp(slice.start, 0, std::max(frames - 1, 0));
    // The end can't come before the start, and `len` stays at least 1, so the divisions and
    // products below never see zero.
    const int32_t end = std::clamp(slice.end, start, frames);
    const int32_t len = std::max(end - start, 1);
    // Maps the Length control from 0..1 to -1..1. Above +0.01 it gives a tail; below -0.01 it
    // gives a shortening fade; the dead zone around the centre gives neither.
    const float x = 2.0f * owner.length_ - 1.0f;
    int32_t length = len;
    int32_t q = 0;
    float fadeRate = 0.0f;
    if (x > 0.01f) {
        // The tail is a share of the slice. With x = 1, tail = 0.5 and len = 1000, q = 500 frames.
        // When that rounds below 1, no tail is used.
        q = static_cast<int32_t>(x * std::clamp(slice.tail, 0.0f, 1.0f) * static_cast<float>(len));
        // With a tail, the forward read runs from the start to `slice.rev`, less `oneMs` frames.
        // `readPeriod` later adds those `oneMs` frames back for the reflection.
        if (q >= 1) length = slice.rev - start - oneMs;
        else q = 0;
    } else if (x < -0.01f) {
        // Sets the fade rate per frame. At x = -1 the fade lasts 0.67 × len frames; near x = -0.02
        // it lasts about 1.317 × len.
        fadeRate = 1.0f / ((0.66f * x + 1.33f) * static_cast<float>(len));
    }
    length = std::max(length, 1);
    // When the read would run past the sample, it is cut to fit, also leaving room for the tail
    // frames.
    if (start + length > frames) length = frames - q - start;
    if (q > 0 && start + length + oneMs > frames) length = frames - start - oneMs;  // room for the reflection
    // A read shorter than two frames has no room to reflect, so the tail is dropped.
    if (length < 2) q = 0;
    length = std::clamp(length, 1, frames - start);
    tailFrames = q;

    // Treated as mono when the channel count is zero or less, so strides and offsets stay
    // positive.
    const int32_t channels = std::max(sample->channels, 1);
    reader = StretchReader{};
    float s = 0.0f;
    const size_t offset = static_cast<size_t>(start) * static_cast<size_t>(channels);
    // `s` is the per-format scale folded into the reader's coefficients and gain. Any other
    // `formatCode` leaves `s` at 0 and marks the reader finished, so the voice outputs silence.
    if (sample->formatCode == 32) {
        reader.floatData = static_cast<const float*>(sample->data) + offset;
        s = 0.5f;
    } else if (sample->formatCode == 16) {
        reader.int16Data = static_cast<const int16_t*>(sample->data) + offset;
        s = 1.0f / 65536.0f;
    }
    reader.channels = channels;
    reader.frames = length;
    reader.loopLength = 0;
    reader.stepA = reader.stepB = channels;
    reader.c0 = 0.5f * s;
    reader.c1 = 1.0f * s;
    reader.c2 = reader.c3 = 0.0f;
    reader.plainGain = s;
    reader.finished = s == 0.0f ? 1 : 0;

    // Clears both envelopes' stage offsets so nothing carries over from an earlier start of this
    // voice object. A nonzero Start then adds a short attack offset.
    for (float& o : ampEnvelope.stageOffsets) o = 0.0f;
    for (float& o : filterEnvelope.stageOffsets) o = 0.0f;
    ampEnvelope.stageOffsets[kStageAttack] = owner.start_ != 0.0f ? 0.025f : 0.0f;

    // Plays in reverse when the latch is set, or when a sequencer event carries a positive start.
    const bool reversed = owner.reverseLatch_ || (n.sequencer && n.start > 0.0f);
    if (reversed) {
        ampEnvelope.stageOffsets[kStageAttack] = 0.2f;
        // `D` is the span in beats that the reversed read should fill: the event's start, or else
        // the beat gap to the next slice.
        const float D = n.sequencer && n.start > 0.0f ? n.start : next.beat - slice.beat;
        const float E = owner.pitchRatio_ * rateFactor;
        const double samplesPerBeat = owner.streamInfo_ ? owner.streamInfo_->getSamplesPerBeat() : 22050.0;
        const double spanFrames = static_cast<double>(D) * samplesPerBeat;
        // `T` is that span in output frames; `F` is how many output frames the whole read lasts at
        // rate `E`. Example: samplesPerBeat 22050 and D = 0.5 give T = 11025. With E = 1 and
        // length 20000, the read is cut to 11025 frames (never below 8). With length 5000,
        // `startDelay` = 6025, so the read ends on the span.
        const int32_t T = std::isfinite(spanFrames) ? static_cast<int32_t>(std::clamp(spanFrames, 0.0, 1e9)) : 0;
        const double reach = E > 0.0f ? static_cast<double>(length) / E : 1e9;
        const int32_t F = static_cast<int32_t>(std::min(reach, 1e9));
        if (T > F) startDelay = T - F;
        else length = std::clamp(std::min(static_cast<int32_t>(std::min(T * static_cast<double>(E), 1e9)), length), 8, std::max(frames - start, 1));
        length = std::min(length, frames - start);
        reader.frames = length;
        for (int h = 0; h < 4; ++h) {
            // All four read heads start on the last frame and step back by one frame's worth of
            // channels.
            reader.index[h] = (length - 1) * channels;
            reader.phase[h] = 0.0f;
        }
        reader.stepA = reader.stepB = -channels;
        reader.gain[StretchReader::A1] = reader.gain[StretchReader::B1] = 1.0f;
        reader.fadePosition = -0.5f;
        reader.fadeRate = 0.0f;
    } else {
        const float st = owner.start_;
        // Start is cubed, so its low range is finely spread. Start = 0.5 begins at 0.125 × length.
        // The whole part sets the index and the fraction sets the phase, kept below 1.
        const double B = static_cast<double>(st) * st * st * length;
        const int32_t whole = std::clamp(static_cast<int32_t>(B), 0, length - 1);
        for (int h = 0; h < 4; ++h) {
            reader.index[h] = whole * channels;
            reader.phase[h] = std::clamp(static_cast<float>(B - whole), 0.0f, 0.99999994f);
        }
        reader.gain[StretchReader::A1] = reader.gain[StretchReader::B1] = 1.0f;
        reader.fadePosition = -0.5f;
        reader.fadeRate = fadeRate;
        // For the shortening fade, the reader's coefficients are swapped and B1 is silenced. Its
        // cross-fade then fades A out at `fadeRate` per frame.
        if (fadeRate > 0.0f) {
            reader.c0 = 0.7071f * s;
            reader.c1 = 1.0f * s;
            reader.c2 = -0.8284f * s;
            reader.c3 = 0.0f;
            reader.gain[StretchReader::B1] = 0.0f;
        }
    }

    pan = std::clamp(slice.pan, 0.0f, 1.0f);
    const float decayValue = owner.valueOf(SlicePlayer::Decay);
    // The slice's decay and, below, the event's decay shift the decay stage by their distance from
    // 1, scaled by the module's Decay value.
    ampEnvelope.stageOffsets[kStageDecay] = (slice.decay - 1.0f) * decayValue;
    float eventCutoff = 0.0f;
    if (n.sequencer) {
        // The event's pan is an offset around 0.5 added to the slice's pan.
        pan = std::clamp(pan + n.pan - 0.5f, 0.0f, 1.0f);
        // The cutoff offsets are in the log-frequency domain that `render` exponentiates. A value
        // of 1 adds nothing.
        eventCutoff = (n.cutoff - 1.0f) * 6.9f;
        ampEnvelope.stageOffsets[kStageDecay] += (n.decay - 1.0f) * decayValue;
        rateFactor *= std::exp(n.fine * kSliceVoiceSemitone);
    }
    cutoffOffset = (slice.cutoff - 1.0f) * 6.9f + eventCutoff;
    resonanceAmount = std::clamp(slice.resonance, 0.0f, 1.0f);
    // A non-finite or negative rate (for example after a huge pitch) becomes 0, which stops the
    // read instead of producing NaN.
    if (!std::isfinite(rateFactor) || rateFactor < 0.0f) rateFactor = 0.0f;

    const float velocity = static_cast<float>(n.velocity) / 127.0f;
    filterEnvelope.start(owner.filterEnvelope_, velocity, 0.0f);
    output.clear(190.0f * owner.inverseRate_);
    // Level goes with the square of `lev`: 0.5 × 0.5 × 4 = 1 at unit event gain.
    gain = n.gain * 4.0f * slice.lev * slice.lev;
    gainLevel = gain * owner.levelGain_;
    const float y = ampEnvelope.start(owner.ampEnvelope_, velocity, 0.0f);
    // Zero forces a control update at the first frame of the first `render` call.
    controlCountdown = 0;
    // Splits the envelope-scaled gain by pan; pan 0.5 gives both sides half.
    output.gainRight = y * gainLevel * pan;
    output.gainLeft = y * gainLevel - output.gainRight;
    readRate = owner.pitchRatio_ * rateFactor;
}

// A kill (state 0) sends the amp envelope to its fade-out stage, and a plain release (state 1) to
// its release stage. `render` keeps a released voice's level from rising above the level it had.
void SliceVoice::release(bool kill) {
    state = kill ? 0 : 1;
    filterEnvelope.enterStage(kStageRelease);
    ampEnvelope.enterStage(kill ? kStageFadeOut : kStageRelease);
}

// Fills up to `frames` from the reader and moves through the tail steps when the reader runs out
// early. The first stop of a forward read reflects it; the next end fades the reflected read out
// over `tailFrames`; after that the reader finishes. Returns the frames actually read and
// zero-fills the rest.
int32_t SliceVoice::readPeriod(float* left, float* right, int32_t frames) {
    int32_t written = 0;
    // Bounds the loop so that a reader returning zero frames while not finished can't spin
    // forever.
    int32_t guard = 2 * frames + 16;
    while (written < frames && --guard > 0) {
        if (reader.finished) break;
        const int32_t n = reader.render(left + written, right + written, frames - written, readRate);
        written += n;
        if (written >= frames) break;
        if (tailFrames == 0) {
            reader.finished = 1;
            break;
        }
        const int32_t channels = reader.channels;
        if (reader.stepB > 0) {
            // The mirrored tail: the read reflects at the slice's end within about 1 ms.
            reader.frames += oneMs;
            // The B heads restart at the second-to-last frame of the extended read and step
            // backwards, while A carries on. The cross-fade at 1/(oneMs-1) per frame turns the
            // output over to the mirrored read.
            const int32_t at = std::max(reader.frames - 2, 0) * channels;
            reader.index[StretchReader::B1] = reader.index[StretchReader::B2] = at;
            reader.phase[StretchReader::B1] = reader.phase[StretchReader::B2] = 0.0f;
            reader.stepB = -channels;
            reader.fadeRate = 1.0f / static_cast<float>(oneMs - 1);
            reader.finished = 0;
        } else if (reader.gain[StretchReader::B1] == 1.0f) {
            // The reflection is complete: the reflected read fades out over the tail.
            reader.gain[StretchReader::B1] = 0.0f;
            // Clearing `tailFrames` makes the next early stop finish the reader.
            reader.fadeRate = 1.0f / static_cast<float>(tailFrames);
            tailFrames = 0;
            reader.finished = 0;
        } else if (reader.finished) {
            break;
        }
    }
    if (written < frames) {
        std::fill(left + written, left + frames, 0.0f);
        std::fill(right + written, right + frames, 0.0f);
    }
    return written;
}

// Renders one block into `left`/`right` and returns false once the voice can be freed. Control
// values (pitch envelope, filter, gains) are recomputed every `kOutputControlPeriod` frames, and
// audio is read between those updates. Reads use the module's shared scratch buffers, which must
// hold `frames`.
bool SliceVoice::render(float* left, float* right, int32_t frames) {
    SlicePlayer& m = *module;
    if (startDelay > 0) {
        // A pending delay longer than the block skips the whole block; otherwise the output starts
        // at the delay's offset inside the block.
        if (startDelay >= frames) {
            startDelay -= frames;
            return true;
        }
        left += startDelay;
        right += startDelay;
        frames -= startDelay;
        startDelay = 0;
    }
    // A patch change is picked up once per change count: the level is recomputed and both
    // envelopes refresh their settings.
    if (m.changeCount_ != seenChangeCount) {
        seenChangeCount = m.changeCount_;
        // A released slice takes a lower Level but never a higher one: its
        // tail, kept quiet or silent by the Level it was released at, does
        // not come back up when a patch change raises Level.
        const float level = gain * m.levelGain_;
        gainLevel = state > 1 ? level : std::min(gainLevel, level);
        filterEnvelope.refresh();
        ampEnvelope.refresh();
    }
    float* scratchLeft = m.scratchLeft_.data;
    float* scratchRight = m.scratchRight_.data;
    const bool stereo = sample->channels == 2;
    int32_t done = 0;
    while (done < frames) {
        if (controlCountdown <= 0) {
            controlCountdown = kOutputControlPeriod;
            const float yf = filterEnvelope.advance();
            // The filter envelope also drives pitch. The exponent is clamped so that exp cannot
            // overflow, and a non-finite product falls back to 0.
            readRate = std::exp(std::clamp(yf * m.pitchEnvDepth_, -30.0f, 10.0f)) * m.pitchRatio_ * rateFactor;
            if (!std::isfinite(readRate)) readRate = 0.0f;
            const float omega =
                std::exp(std::clamp(m.smoothedCutoff_ + cutoffOffset + yf * m.filterEnvDepth_, -30.0f, 10.0f));
            // Resonance blends the module's damping toward 0.003; at full resonance the damping is
            // exactly 0.003.
            const float damping = m.damping_ + (0.003f - m.damping_) * resonanceAmount;
            const float gainFactor = output.updateFilter(m.outputSettings_, omega, damping, readRate, true);
            const float ya = ampEnvelope.advance();
            const float g = gainLevel * ya * gainFactor;
            output.rampTo((1.0f - pan) * g, pan * g);
        }
        const int32_t n = std::min(controlCountdown, frames - done);
        readPeriod(scratchLeft + done, scratchRight + done, n);
        output.run<OutputStageKind::Slice>(m.outputSettings_, scratchLeft + done, scratchRight + done, stereo,
                                           left + done, right + done, n);
        done += n;
        controlCountdown -= n;
    }
    // After the exclusive window has passed, an exclusive note from another voice can choke this
    // one.
    exclusiveCountdown -= frames;
    if (exclusiveCountdown < 0) chokeable = 1;
    // Priority grows with the state and the current output gains, so louder and still-held voices
    // rank higher.
    priority = static_cast<float>(state) + basePriority + output.gainLeft + output.gainRight;
    if (ampEnvelope.stage > kStageFadeOut) return false;
    // The reader can finish while the filter still rings. The voice lives on until the filter
    // state's energy drops below 1e-8.
    if (reader.finished) {
        float sum = 0.0f;
        for (const OutputStageChannel& ch : output.channel)
            sum += ch.band * ch.band + ch.low * ch.low + ch.dc1 * ch.dc1;
        if (sum < 1e-8f) return false;
    }
    return true;
}

} // namespace Rux::Vy
