/*
 * Renders stretched or slice-played audio by reading up to four heads through interleaved data.
 * render checks and repairs the owner's fields (indices, phases, speed, fade position), picks one,
 * two or four heads and the channel layout, and hands off to a renderWith instance built for the
 * sample type, stereo and head count. renderWith copies the head state into locals, steps and
 * wraps each head, interpolates, mixes along the cross-fade curve and writes the state back before
 * every return. A completed fade calls finishCrossfade and returns early, and the next render
 * first checks through headAtEnd whether a head already sits at the data end.
 */
#include "engine/analysis/StretchReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Rux::Vy {

int32_t StretchReader::lastIndex() const {
    // Zero or negative channels or frames leave nothing to read, and a value count past int32 is
    // refused the same way. Example: 100 stereo frames hold 200 values, and the last frame starts
    // at 198.
    if (channels <= 0 || frames <= 0) return -1;
    const int64_t total = static_cast<int64_t>(frames) * channels;
    if (total > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(total - channels);
}

int32_t StretchReader::stepOf(int head) const {
    // Only the sign of the set's step is used; its size becomes one frame, so a head moves whole
    // frames.
    const int32_t step = head < B1 ? stepA : stepB;
    return step > 0 ? channels : (step < 0 ? -channels : 0);
}

bool StretchReader::headAtEnd(int32_t endA, int32_t endB) const {
    // All four heads are checked, also those that the one- and two-head modes leave unused.
    for (int h = 0; h < 4; ++h) {
        const bool setA = h < B1;
        const int32_t end = setA ? endA : endB;
        const bool forward = (setA ? stepA : stepB) >= 1;
        if (forward ? index[h] >= end : index[h] <= end) return true;
    }
    return false;
}

void StretchReader::finishCrossfade(float fadeStep) {
    index[A1] = index[B1];
    phase[A1] = phase[B1];
    gain[A1] = gain[B1];
    index[A2] = index[B2];
    phase[A2] = phase[B2];
    gain[A2] = gain[B2];
    stepA = stepB;
    // The position that crossed 0.5 moves back by the step that carried it over plus the full
    // range. Example: p = 0.5 with step 0.01 becomes -0.51, and the next frame adds 0.01 back to
    // -0.5.
    fadePosition -= fadeStep + 1.0f;
    // Makes the next render check the promoted heads against the data end before reading.
    swapped = 1;
}

bool StretchReader::wrapHead(int head) {
    if (head < A1 || head > B2) return false;
    if (loopLength <= 0) {
        finished = 1;
        return false;
    }
    // loopLength is in frames and stepOf gives plus or minus channels, so the product is the loop
    // in values. Example: a stereo loop of 1000 frames moves a forward head from 5000 to 3000 and
    // a backward one the other way.
    const int64_t moved = static_cast<int64_t>(index[head]) - static_cast<int64_t>(loopLength) * stepOf(head);
    // Kept inside the data also when the loop is longer than the data.
    index[head] = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, std::max(lastIndex(), 0)));
    return true;
}

template <typename T, bool Stereo, int Heads>
int32_t StretchReader::renderWith(const T* data, float* left, float* right, int32_t wanted, float speed) {
    const int32_t last = lastIndex();
    // The fade advances by fadeRate per output frame at speed 1, so faster playback finishes a
    // cross-fade in fewer output frames.
    const float e = fadeRate * speed;
    // Each output frame reads every head twice, so each read advances the phase by half the speed:
    // speed 1.5 moves 0.75 frames per read.
    const float half = speed * 0.5f;
    constexpr int kCount = Heads == 4 ? 4 : Heads;
    // Heads in processing order: A1, A2, B1, B2 (or A1, B1; or A1 alone).
    constexpr int kHeads[4] = {A1, Heads == 4 ? A2 : B1, Heads == 4 ? B1 : -1, Heads == 4 ? B2 : -1};

    // Positions live in locals (the outputs could alias the fields) and go
    // back to the fields on every way out.
    int32_t at[kCount], step[kCount], end[kCount];
    bool forward[kCount];
    float ph[kCount], g[kCount];
    for (int slot = 0; slot < kCount; ++slot) {
        const int h = kHeads[slot];
        const bool setA = h < B1;
        at[slot] = index[h];
        ph[slot] = phase[h];
        g[slot] = gain[h];
        step[slot] = stepOf(h);
        forward[slot] = (setA ? stepA : stepB) >= 1;
        // A forward head meets its end at the last frame, a backward one at index 0.
        end[slot] = forward[slot] ? last : 0;
    }
    const int64_t loop = loopLength;
    float fade = fadePosition;
    auto store = [&]() {
        fadePosition = fade;
        for (int slot = 0; slot < kCount; ++slot) {
            index[kHeads[slot]] = at[slot];
            phase[kHeads[slot]] = ph[slot];
        }
    };

    for (int32_t k = 0; k < wanted; ++k) {
        float E = 0.0f, L = 0.0f;
        if constexpr (Heads >= 2) {
            // The fade advances before any read; reaching 0.5 returns k without writing frame k,
            // so the count covers finished frames only.
            const float p = fade + e;
            fade = p;
            if (p >= 0.5f) {
                store();
                finishCrossfade(e);
                return k;
            }
            // E and L are the even and odd parts of the cross-fade curve; at p = 0 both sets get
            // E.
            const float p2 = p * p;
            E = c0 + c2 * p2;
            L = p * (c1 + c3 * p2);
        }

        float valueL[kCount] = {}, valueR[kCount] = {};
        for (int slot = 0; slot < kCount; ++slot) {
            for (int read = 0; read < 2; ++read) {
                ph[slot] += half;
                // A loop, since half the speed can span several frames; kMaxSpeed limits this to
                // 32 steps per read.
                while (ph[slot] >= 1.0f) {
                    at[slot] += step[slot];
                    ph[slot] -= 1.0f;
                    // A forward head never rests on the last frame: reaching it wraps at once, so
                    // that frame is read only as the partner of the one before.
                    if (forward[slot] ? at[slot] >= end[slot] : at[slot] <= end[slot]) {
                        // As wrapHead, kept inside the data.
                        if (loop <= 0) {
                            store();
                            finished = 1;
                            return k;
                        }
                        at[slot] = static_cast<int32_t>(
                            std::clamp<int64_t>(at[slot] - loop * step[slot], 0, std::max(last, 0)));
                    }
                }
                const int32_t i = at[slot];
                int32_t n = i + step[slot];
                if (n < 0 || n > last) n = i;  // the data end holds its last frame
                const float f = ph[slot];
                const float a = static_cast<float>(data[i]);
                valueL[slot] += a + f * (static_cast<float>(data[n]) - a);
                if constexpr (Stereo) {
                    // i + 1 is the second channel of the same frame; the stereo path runs only for
                    // two channels.
                    const float b = static_cast<float>(data[i + 1]);
                    valueR[slot] += b + f * (static_cast<float>(data[n + 1]) - b);
                }
            }
        }

        float outL, outR = 0.0f;
        if constexpr (Heads == 4) {
            const float out = E - L, in = E + L;
            // Slots 0 and 1 (set A) follow the outgoing curve, slots 2 and 3 (set B) the incoming
            // one; each head's gain scales its two summed reads.
            outL = (valueL[0] * g[0] + valueL[1] * g[1]) * out + (valueL[2] * g[2] + valueL[3] * g[3]) * in;
            if constexpr (Stereo)
                outR = (valueR[0] * g[0] + valueR[1] * g[1]) * out + (valueR[2] * g[2] + valueR[3] * g[3]) * in;
        } else if constexpr (Heads == 2) {
            const float out = E - L, in = E + L;
            outL = valueL[0] * g[0] * out + valueL[1] * g[1] * in;
            if constexpr (Stereo) outR = valueR[0] * g[0] * out + valueR[1] * g[1] * in;
        } else {
            // Without cross-fading the single head gets plainGain on top of its own gain.
            const float pg = plainGain * g[0];
            outL = pg * valueL[0];
            if constexpr (Stereo) outR = pg * valueR[0];
        }
        left[k] = outL;
        if constexpr (Stereo) right[k] = outR;
    }
    // Gains and steps are never changed here, only indices, phases and the fade position.
    store();
    return wanted;
}

int32_t StretchReader::render(float* left, float* right, int32_t wanted, float speed) {
    // A null left buffer or a non-positive count writes nothing and leaves the state unchanged.
    if (!left || wanted <= 0) return 0;
    const int32_t last = lastIndex();
    // No data or no frames ends the sound at once.
    if (last < 0 || (!floatData && !int16Data)) {
        finished = 1;
        return 0;
    }
    const int32_t endA = stepA >= 1 ? last : 0;
    const int32_t endB = stepB >= 1 ? last : 0;
    // After a cross-fade the owner may have placed set B; a head already at or beyond its end
    // leaves nothing to read.
    if (swapped && headAtEnd(endA, endB)) {
        finished = 1;
        return 0;
    }

    // Bounded work per frame whatever the owner or the caller hands over.
    if (!(speed >= 0.0f)) speed = 0.0f;
    // The line before turns NaN and negative speeds into 0, which holds the heads in place; the
    // cap bounds the stepping loop.
    speed = std::min(speed, kMaxSpeed);
    for (int h = 0; h < 4; ++h) {
        // Indices outside the data and phases that are NaN or outside 0..1 are reset before any
        // read.
        index[h] = std::clamp(index[h], 0, last);
        if (!(phase[h] >= 0.0f && phase[h] < 1.0f)) phase[h] = 0.0f;
    }
    const float e = fadeRate * speed;
    // The fade position never starts below -0.5 minus one step, and a NaN resets there, so the
    // first frame sits at -0.5 or later.
    if (!std::isfinite(fadePosition) || fadePosition < -0.5f - e) fadePosition = -0.5f - e;

    // Any non-zero second-head gain selects four heads; otherwise a zero fade rate selects the
    // single plain head.
    const int heads = (gain[A2] != 0.0f || gain[B2] != 0.0f) ? 4 : (fadeRate == 0.0f ? 1 : 2);
    // Two channels without a right buffer render only the first channel, into left.
    const bool stereo = channels == 2 && right;
    auto dispatch = [&](const auto* data) -> int32_t {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
        if (stereo) {
            if (heads == 4) return renderWith<T, true, 4>(data, left, right, wanted, speed);
            if (heads == 2) return renderWith<T, true, 2>(data, left, right, wanted, speed);
            return renderWith<T, true, 1>(data, left, right, wanted, speed);
        }
        if (heads == 4) return renderWith<T, false, 4>(data, left, right, wanted, speed);
        if (heads == 2) return renderWith<T, false, 2>(data, left, right, wanted, speed);
        return renderWith<T, false, 1>(data, left, right, wanted, speed);
    };
    // Float data wins when both pointers are set.
    return floatData ? dispatch(floatData) : dispatch(int16Data);
}

} // namespace Rux::Vy
