#include "engine/analysis/StretchReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Rux::Vy {

int32_t StretchReader::lastIndex() const {
    if (channels <= 0 || frames <= 0) return -1;
    const int64_t total = static_cast<int64_t>(frames) * channels;
    if (total > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(total - channels);
}

int32_t StretchReader::stepOf(int head) const {
    const int32_t step = head < B1 ? stepA : stepB;
    return step > 0 ? channels : (step < 0 ? -channels : 0);
}

bool StretchReader::headAtEnd(int32_t endA, int32_t endB) const {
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
    fadePosition -= fadeStep + 1.0f;
    swapped = 1;
}

bool StretchReader::wrapHead(int head) {
    if (head < A1 || head > B2) return false;
    if (loopLength <= 0) {
        finished = 1;
        return false;
    }
    const int64_t moved = static_cast<int64_t>(index[head]) - static_cast<int64_t>(loopLength) * stepOf(head);
    // Kept inside the data also when the loop is longer than the data.
    index[head] = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, std::max(lastIndex(), 0)));
    return true;
}

template <typename T, bool Stereo, int Heads>
int32_t StretchReader::renderWith(const T* data, float* left, float* right, int32_t wanted, float speed) {
    const int32_t last = lastIndex();
    const int32_t endA = stepA >= 1 ? last : 0;
    const int32_t endB = stepB >= 1 ? last : 0;
    const float e = fadeRate * speed;
    const float half = speed * 0.5f;
    constexpr int kActive[4] = {A1, Heads == 4 ? A2 : -1, Heads >= 2 ? B1 : -1, Heads == 4 ? B2 : -1};

    for (int32_t k = 0; k < wanted; ++k) {
        float E = 0.0f, L = 0.0f;
        if constexpr (Heads >= 2) {
            const float p = fadePosition + e;
            fadePosition = p;
            if (p >= 0.5f) {
                finishCrossfade(e);
                return k;
            }
            const float p2 = p * p;
            E = c0 + c2 * p2;
            L = p * (c1 + c3 * p2);
        }

        float valueL[4] = {}, valueR[4] = {};
        for (int slot = 0; slot < 4; ++slot) {
            const int h = kActive[slot];
            if (h < 0) continue;
            const bool setA = h < B1;
            const int32_t step = stepOf(h);
            const int32_t end = setA ? endA : endB;
            const bool forward = (setA ? stepA : stepB) >= 1;
            for (int read = 0; read < 2; ++read) {
                phase[h] += half;
                while (phase[h] >= 1.0f) {
                    index[h] += step;
                    phase[h] -= 1.0f;
                    if ((forward ? index[h] >= end : index[h] <= end) && !wrapHead(h)) return k;
                }
                const int32_t i = index[h];
                int32_t n = i + step;
                if (n < 0 || n > last) n = i;  // the data end holds its last frame
                const float f = phase[h];
                const float a = static_cast<float>(data[i]);
                valueL[h] += a + f * (static_cast<float>(data[n]) - a);
                if constexpr (Stereo) {
                    const float b = static_cast<float>(data[i + 1]);
                    valueR[h] += b + f * (static_cast<float>(data[n + 1]) - b);
                }
            }
        }

        float outL, outR = 0.0f;
        if constexpr (Heads == 4) {
            const float out = E - L, in = E + L;
            outL = (valueL[A1] * gain[A1] + valueL[A2] * gain[A2]) * out +
                   (valueL[B1] * gain[B1] + valueL[B2] * gain[B2]) * in;
            if constexpr (Stereo)
                outR = (valueR[A1] * gain[A1] + valueR[A2] * gain[A2]) * out +
                       (valueR[B1] * gain[B1] + valueR[B2] * gain[B2]) * in;
        } else if constexpr (Heads == 2) {
            const float out = E - L, in = E + L;
            outL = valueL[A1] * gain[A1] * out + valueL[B1] * gain[B1] * in;
            if constexpr (Stereo) outR = valueR[A1] * gain[A1] * out + valueR[B1] * gain[B1] * in;
        } else {
            const float g = plainGain * gain[A1];
            outL = g * valueL[A1];
            if constexpr (Stereo) outR = g * valueR[A1];
        }
        left[k] = outL;
        if constexpr (Stereo) right[k] = outR;
    }
    return wanted;
}

int32_t StretchReader::render(float* left, float* right, int32_t wanted, float speed) {
    if (!left || wanted <= 0) return 0;
    const int32_t last = lastIndex();
    if (last < 0 || (!floatData && !int16Data)) {
        finished = 1;
        return 0;
    }
    const int32_t endA = stepA >= 1 ? last : 0;
    const int32_t endB = stepB >= 1 ? last : 0;
    if (swapped && headAtEnd(endA, endB)) {
        finished = 1;
        return 0;
    }

    // Bounded work per frame whatever the owner or the caller hands over.
    if (!(speed >= 0.0f)) speed = 0.0f;
    speed = std::min(speed, kMaxSpeed);
    for (int h = 0; h < 4; ++h) {
        index[h] = std::clamp(index[h], 0, last);
        if (!(phase[h] >= 0.0f && phase[h] < 1.0f)) phase[h] = 0.0f;
    }
    const float e = fadeRate * speed;
    if (!std::isfinite(fadePosition) || fadePosition < -0.5f - e) fadePosition = -0.5f - e;

    const int heads = (gain[A2] != 0.0f || gain[B2] != 0.0f) ? 4 : (fadeRate == 0.0f ? 1 : 2);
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
    return floatData ? dispatch(floatData) : dispatch(int16Data);
}

} // namespace Rux::Vy
