// One sounding note of the drum synthesizer: the enabled layers side by
// side, each with its own gain envelope, mixed into the outputs and, while
// the note is captured, into the render cache.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/synths/drum/DrumLayerKernels.h"
#include "modules/synths/drum/DrumSynth.h"

namespace Rux::Vy {

namespace {

// renderLayers mixes in chunks of at most 128 frames so that its four stack buffers stay fixed in
// size; a longer block simply runs more chunks.
constexpr int32_t kDrumVoiceChunk = 128;
constexpr float kDrumThresholdKick = 0.0001f;
constexpr float kDrumThresholdLayer = 0.00005f;

// Kick, nine kick and tone use the coarser 0.0001 limit and every other layer 0.00005. The same
// limit decides whether a layer is rendered in a chunk and whether it is zeroed after the block.
inline float drumVoiceThreshold(int32_t layer) {
    return layer == kDrumKick || layer == kDrumNineKick || layer == kDrumTone ? kDrumThresholdKick : kDrumThresholdLayer;
}

} // namespace

// The fade voice has no pool voice, so for it this does nothing.
void DrumSynth::Voice::syncHead() {
    if (!pooled) return;
    pooled->note = note;
    pooled->state = poolState;
    pooled->priority = priority;
}

// Plain member-wise assignment: layer states, envelopes, random state and the content pointer all
// come along.
void DrumSynth::Voice::copyFrom(const Voice& other) { *this = other; }

// The state picks the path: 3 replays the render cache and sets up no layers, 0 captures while
// playing, 2 captures without output (see render), and others play live.
void DrumSynth::Voice::start(const uint8_t* message, DrumSynth& module, int32_t state, float ratio) {
    held = true;
    glideNote = -1;
    renderState = state;
    replayGain = 1.0f;
    replayFade = 1.0f;
    poolState = 4;
    note = message[1] & 0x7F;
    const auto w = static_cast<float>(message[2] & 0x7F);
    float level = 1.0f;
    // Bytes 12..15 of the message hold a float level. Anything outside 0..16 is clamped, and NaN
    // fails both tests and becomes 0. For example, 20 becomes 16 and -1 becomes 0.
    std::memcpy(&level, message + 12, sizeof level);
    if (!(level >= 0.0f && level <= 16.0f)) level = level > 16.0f ? 16.0f : 0.0f;
    const DrumVoiceSettings& s = module.settings_;
    const float velo = s.velocitySensitivity;
    // With full sensitivity (1) a velocity of 100 gives 100*100*0.0001 = 1.0, and 127 gives about
    // 1.61. With sensitivity 0 the gain is the level alone. Both are then scaled by volumeGain
    // (0.98 by default).
    velocityGain = (w * w * velo * 0.0001f + (1.0f - velo)) * level * s.volumeGain;
    // A fresh voice ranks above all others until its first render sets base+1 or base.
    priority = 999999.875f;
    if (state == 3) {
        replayPosition = 0;
        content = nullptr;
        syncHead();
        return;
    }
    // A capturing note rewrites the render cache from its start.
    if (state == 0) module.captureWrite_ = 0;
    elapsed = 0.0f;
    // The voice keeps this set for its whole life, even if a newer set is published meanwhile.
    content = module.content_.load(std::memory_order_acquire);
    const bool complete = content && content->complete;
    // Each voice gets its own generator state, drawn from the module's generator.
    random.seed(static_cast<uint32_t>(module.random_.next()) * 65537u + 1u);
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        const bool modal = l == kDrumModal1 || l == kDrumModal2;
        // Modal layers need no recordings, so they play even when content is missing or
        // incomplete. Every other layer requires a complete set, which also keeps content non-null
        // for the sample check below.
        enabled[l] = s.layerOn[l] && (modal || complete);
        latch[l] = false;
    }
    // A sample choice without a recording leaves its layer silent.
    for (int32_t k = 0; k < 3; ++k)
        if (enabled[kDrumSample1 + k] && (s.sample[k].sampleIndex > 6 || content->cymbal[s.sample[k].sampleIndex].empty()))
            enabled[kDrumSample1 + k] = false;

    // A disabled layer starts at gain 0, so the threshold checks in renderLayers skip it entirely.
    // Its release value is stored all the same.
    auto setEnvelope = [&](int32_t l, float decayFactor, float holdTime, float releaseValue) {
        gain[l] = enabled[l] ? 1.0f : 0.0f;
        decay[l] = enabled[l] ? decayFactor : 0.0f;
        hold[l] = enabled[l] ? holdTime : 0.0f;
        releaseFactor[l] = releaseValue;
    };
    setEnvelope(kDrumKick, s.kick.decay, s.kick.hold, 0.0f);
    setEnvelope(kDrumNineKick, s.nine.decay, s.nine.hold, 0.0f);
    setEnvelope(kDrumModal1, s.modal[0].decay, s.modal[0].hold, s.modal[0].release);
    setEnvelope(kDrumModal2, s.modal[1].decay, s.modal[1].hold, s.modal[1].release);
    setEnvelope(kDrumNoise1, s.noise[0].decay, s.noise[0].hold, s.noise[0].release);
    setEnvelope(kDrumNoise2, s.noise[1].decay, s.noise[1].hold, s.noise[1].release);
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t l = kDrumSample1 + k;
        setEnvelope(l, s.sample[k].decay, s.sample[k].hold, s.sample[k].release);
        holdDecay[k] = enabled[l] ? s.sample[k].holdDecay : 0.0f;
        linearStep[k] = s.sample[k].linearStep;
        linearMode[k] = s.sample[k].linearMode;
    }
    // The tone's gain never decays (factor 1, no hold); its level is set by toneFade, stepped only
    // on samples where tone.next reports over.
    setEnvelope(kDrumTone, 1.0f, 0.0f, 0.0f);
    toneFade = 1.0f;
    toneFadeStep = enabled[kDrumTone] ? s.tone.fadeStep : 0.0f;

    const float T = module.inverseRate_;
    const float rate = module.sampleRate_;
    if (enabled[kDrumKick]) kick.start(s.kick, ratio, T, rate, content->band100);
    // The nine kick reads the twelfth noise recording.
    if (enabled[kDrumNineKick]) nine.start(s.nine, ratio, T, rate, content->noise[11]);
    for (int32_t k = 0; k < 2; ++k)
        if (enabled[k == 0 ? kDrumModal1 : kDrumModal2]) modal[k].start(s.modal[k], ratio, T, rate);
    for (int32_t k = 0; k < 2; ++k) {
        if (!enabled[k == 0 ? kDrumNoise1 : kDrumNoise2]) continue;
        const int32_t set = s.noise[k].bandSet;
        // Sets without recordings of their own play the looping noise bands.
        const DrumBandSet& bands = set == 1 ? content->openSet : set == 2 ? content->rideSet : content->noiseSet;
        noise[k].start(s.noise[k], bands, T, rate, random);
    }
    for (int32_t k = 0; k < 3; ++k) {
        if (!enabled[kDrumSample1 + k]) continue;
        const int32_t index = s.sample[k].sampleIndex;
        // The sample index was already checked to be 0..6 with a non-empty recording, or the layer
        // was disabled.
        sample[k].start(s.sample[k], content->cymbal[index], index <= 4, T, rate);
    }
    if (enabled[kDrumTone]) tone.start(s.tone, ratio, T, rate, content->band100);
    syncHead();
}

// Releasing a capturing voice (state 0) makes it live (state 1), so render stops writing the
// cache. Latching every layer keeps the post-block fast release from overriding these decays.
// Clearing the holds makes decay apply from the next sample. At 0.99 per sample a gain of 1 falls
// below 0.0001 after about 917 samples.
void DrumSynth::Voice::release(bool steal) {
    if (renderState == 0) renderState = 1;
    for (bool& l : latch) l = true;
    poolState = 1;
    replayGain = 1.0f;
    replayFade = 0.99f;
    decay[kDrumKick] = decay[kDrumNineKick] = decay[kDrumTone] = 0.99f;
    for (int32_t l : {kDrumModal1, kDrumModal2})
        decay[l] = steal ? 0.99f : std::min(releaseFactor[l], decay[l]);
    for (int32_t l : {kDrumNoise1, kDrumNoise2, kDrumSample1, kDrumSample2, kDrumSample3})
        decay[l] = std::min(releaseFactor[l], decay[l]);
    for (float& h : hold) h = 0.0f;
    syncHead();
}

// At 0.95 per sample a gain of 1 falls below 0.0001 after about 180 samples. The hold decays are
// set too, so sample layers fade even while their layer reports not faded.
void DrumSynth::Voice::kill() {
    held = false;  // a killed voice is no glide target
    for (bool& l : latch) l = true;
    poolState = 0;
    for (float& h : hold) h = 0.0f;
    for (float& d : decay) d = 0.95f;
    for (float& d : holdDecay) d = 0.95f;
    replayGain = 1.0f;
    replayFade = 0.95f;
    syncHead();
}

// Each chunk mixes the layers in a fixed order: kick and nine kick into the left channel, copied
// to the right, then the stereo modal/noise pairs, the samples and the tone. The unscaled mix goes
// to the capture and the velocity-scaled mix to the outputs.
bool DrumSynth::Voice::renderLayers(float* captureLeft, float* captureRight, float* left, float* right, int32_t frames,
                                    const DrumSynth& module) {
    const float T = module.inverseRate_;
    float mixL[kDrumVoiceChunk], mixR[kDrumVoiceChunk], tmpL[kDrumVoiceChunk], tmpR[kDrumVoiceChunk];
    for (int32_t done = 0; done < frames; done += kDrumVoiceChunk) {
        const int32_t n = std::min(kDrumVoiceChunk, frames - done);
        std::fill_n(mixL, n, 0.0f);
        std::fill_n(mixR, n, 0.0f);
        const float t0 = elapsed;

        // Kick and nine kick (mono).
        if (gain[kDrumKick] >= kDrumThresholdKick) {
            kick.wrapPhases();
            float g = gain[kDrumKick];
            const float d = decay[kDrumKick], h = hold[kDrumKick];
            for (int32_t i = 0; i < n; ++i) {
                const float x = kick.next();
                // Decay starts once the end time of sample i passes the hold. For example, a hold
                // of 0.01 s at 44100 Hz leaves the first 441 samples undecayed.
                if (t0 + static_cast<float>(i + 1) * T > h) g *= d;
                mixL[i] += x * g;
            }
            gain[kDrumKick] = g;
        }
        if (gain[kDrumNineKick] >= kDrumThresholdKick) {
            nine.wrapPhases();
            float g = gain[kDrumNineKick];
            const float d = decay[kDrumNineKick], h = hold[kDrumNineKick];
            for (int32_t i = 0; i < n; ++i) {
                const float x = nine.next();
                if (t0 + static_cast<float>(i + 1) * T > h) g *= d;
                mixL[i] += x * g;
            }
            gain[kDrumNineKick] = g;
        }
        // The mono layers are copied to the right channel before the stereo layers add into both.
        std::copy_n(mixL, n, mixR);

        // Modal metal and granular noise (stereo), in their block order.
        for (int32_t pair = 0; pair < 2; ++pair) {
            const int32_t ml = pair == 0 ? kDrumModal1 : kDrumModal2;
            if (gain[ml] >= kDrumThresholdLayer) {
                modal[pair].render(tmpL, tmpR, n, random);
                float g = gain[ml];
                const float d = decay[ml], h = hold[ml];
                for (int32_t i = 0; i < n; ++i) {
                    if (t0 + static_cast<float>(i + 1) * T > h) g *= d;
                    mixL[i] += tmpL[i] * g;
                    mixR[i] += tmpR[i] * g;
                }
                gain[ml] = g;
            }
            const int32_t nl = pair == 0 ? kDrumNoise1 : kDrumNoise2;
            if (gain[nl] >= kDrumThresholdLayer) {
                float g = gain[nl];
                const float d = decay[nl], h = hold[nl];
                DrumNoiseLayer& layer = noise[pair];
                for (int32_t i = 0; i < n; ++i) {
                    float l, r;
                    layer.next(l, r);
                    if (t0 + static_cast<float>(i + 1) * T > h) g *= d;
                    mixL[i] += l * g;
                    mixR[i] += r * g;
                }
                gain[nl] = g;
            }
        }

        // Sample layers (they apply their gain themselves).
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t sl = kDrumSample1 + k;
            if (gain[sl] < kDrumThresholdLayer) continue;
            float g = gain[sl];
            const float d = decay[sl], h = hold[sl], hd = holdDecay[k], step = linearStep[k];
            const bool linear = linearMode[k];
            DrumSampleLayer& layer = sample[k];
            for (int32_t i = 0; i < n; ++i) {
                float l, r;
                // The gain falls by the layer's decay, or linearly by decay then step (clamped at
                // 0), only when the hold has passed and the layer reports faded. Otherwise it
                // falls by the hold decay.
                const bool faded = layer.next(g, l, r);
                mixL[i] += l;
                mixR[i] += r;
                if (t0 + static_cast<float>(i + 1) * T > h && faded)
                    g = linear ? std::max(g * d - step, 0.0f) : g * d;
                else
                    g *= hd;
            }
            gain[sl] = g;
        }

        // Tone layer (mono).
        if (gain[kDrumTone] * toneFade >= kDrumThresholdKick) {
            tone.wrapPhases();
            float g = gain[kDrumTone], fade = toneFade;
            const float d = decay[kDrumTone], step = toneFadeStep;
            for (int32_t i = 0; i < n; ++i) {
                bool over = false;
                const float x = tone.next(over);
                g *= d;
                // When the fade drops below 0.0001 it snaps to 0, so the next chunk's threshold
                // test skips the tone.
                if (over) {
                    fade += step;
                    if (fade < 0.0001f) fade = 0.0f;
                }
                const float y = g * fade * x;
                mixL[i] += y;
                mixR[i] += y;
            }
            gain[kDrumTone] = g;
            toneFade = fade;
        }
        elapsed = t0 + static_cast<float>(n) * T;

        // The cache stores the mix before velocity gain, so a replaying note applies its own
        // velocityGain.
        if (captureLeft) {
            std::copy_n(mixL, n, captureLeft + done);
            std::copy_n(mixR, n, captureRight + done);
        }
        if (left) {
            const float vg = velocityGain;
            for (int32_t i = 0; i < n; ++i) {
                left[done + i] += mixL[i] * vg;
                right[done + i] += mixR[i] * vg;
            }
        }
    }

    // After the block: silent layers stop, quiet ones fade out quickly.
    bool sounding = false;
    // A layer below its threshold is zeroed. An unlatched layer that drops under its fast limit
    // (0.00005 for samples 1 and 3, 0.001 for the rest) switches once to the module's fastRelease_
    // and is latched.
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        const float level = l == kDrumTone ? gain[l] * toneFade : gain[l];
        if (level < drumVoiceThreshold(l)) gain[l] = 0.0f;
        const float fastLimit = l == kDrumSample1 || l == kDrumSample3 ? 0.00005f : 0.001f;
        if (!latch[l] && (l == kDrumTone ? gain[l] * toneFade : gain[l]) < fastLimit) {
            decay[l] = module.fastRelease_;
            if (l >= kDrumSample1 && l <= kDrumSample3) holdDecay[l - kDrumSample1] = module.fastRelease_;
            latch[l] = true;
        }
        sounding = sounding || (l == kDrumTone ? gain[l] * toneFade : gain[l]) >= drumVoiceThreshold(l);
    }
    // While any layer sounds the priority is one above the pool voice's base priority; the fade
    // voice uses base 0.
    const float base = pooled ? pooled->basePriority : 0.0f;
    priority = sounding ? base + 1.0f : base;
    syncHead();
    return sounding;
}

bool DrumSynth::Voice::render(float* left, float* right, int32_t frames, DrumSynth& module) {
    if (frames <= 0) return true;
    // Replay reads the cache up to captureWrite_, scaled by velocityGain and by replayGain, which
    // falls by replayFade each sample (1 until release or kill). After a release at 0.99, it
    // passes 0.000001 in about 1375 samples.
    if (renderState == 3) {
        const float* capL = module.captureLeft_.get();
        const float* capR = module.captureRight_.get();
        const int32_t end = module.captureWrite_;
        const float vg = velocityGain;
        for (int32_t i = 0; i < frames; ++i) {
            if (replayPosition >= end) {
                priority = 0.0f;
                syncHead();
                return false;
            }
            left[i] += replayGain * vg * capL[replayPosition];
            right[i] += replayGain * vg * capR[replayPosition];
            ++replayPosition;
            replayGain *= replayFade;
            if (replayPosition >= end) {
                priority = 0.0f;
                syncHead();
                return false;
            }
        }
        const bool sounding = replayGain > 0.000001f;
        priority = sounding ? 1.0f : 0.0f;
        syncHead();
        return sounding;
    }
    // State 0 writes both the cache and the outputs; state 2 writes the cache only.
    if (renderState == 0 || renderState == 2) {
        const int32_t at = module.captureWrite_;
        // A block that would reach the capacity ends the voice silently, and captureWrite_ stays
        // where it was. For example, at 440900 of 441000 frames, a block of 128 stops it.
        if (at + frames >= module.captureCapacity_) {
            for (float& g : gain) g = 0.0f;
            priority = 0.0f;
            syncHead();
            return false;
        }
        const bool sounding = renderLayers(module.captureLeft_.get() + at, module.captureRight_.get() + at,
                                           renderState == 0 ? left : nullptr, renderState == 0 ? right : nullptr,
                                           frames, module);
        // The write position advances only after the whole block is rendered.
        module.captureWrite_ = at + frames;
        return sounding;
    }
    // A live voice renders straight to the outputs, with no capture.
    return renderLayers(nullptr, nullptr, left, right, frames, module);
}

} // namespace Rux::Vy
