#pragma once
// One tap of a multi-tap delay: reads a delay line that is written with a
// write index counting down, and adds the sample times one gain per output
// into N outputs. A new delay or new gains come in as a request from the
// control side; the audio side takes a request at the start of a fade and
// crossfades from the old read position and gains to the new ones over
// 1 / fade step samples, so that a change never jumps. Outputs whose gain is
// 0 are not touched.

#include <atomic>
#include <cstdint>

namespace Rux::Vy {

template <int N>
struct CrossfadeTap {
    static_assert(N == 2 || N == 5, "stereo or five-channel taps");

    int32_t current = 0;  // samples; what the tap plays when no fade runs
    int32_t target = 0;   // samples; where a running fade goes
    float gains[N] = {};
    float targetGains[N] = {};
    float position = 0.0f;  // 0: no fade running, else 0..1
    float fadeStep = 0.0f;

    // Control side: new gains and delay (the delay published last).
    void request(int32_t delay, const float (&newGains)[N]) {
        for (int c = 0; c < N; ++c) requestedGains[c].store(newGains[c], std::memory_order_relaxed);
        requested.store(delay, std::memory_order_release);
    }
    bool pending() const { return requested.load(std::memory_order_acquire) >= 0; }
    float requestedGain(int c) const { return requestedGains[c].load(std::memory_order_relaxed); }

    // Takes the latest request at once (no fade): delay and gains.
    void commit(float step) {
        const int32_t delay = requested.exchange(-1, std::memory_order_acq_rel);
        if (delay >= 0) current = target = delay;
        for (int c = 0; c < N; ++c) gains[c] = targetGains[c] = requestedGains[c].load(std::memory_order_relaxed);
        position = 0.0f;
        fadeStep = step;
    }

    // Adds n samples into outs[0..N) (each from the piece start) from line
    // (length samples), the write index at w at the piece start.
    void process(const float* line, int32_t length, int32_t w, int32_t n, float* const* outs) {
        if (position == 0.0f && !pending()) {
            playPlain(line, length, w, n, outs);
            return;
        }
        if (position == 0.0f) {
            const int32_t delay = requested.exchange(-1, std::memory_order_acq_rel);
            target = delay >= 0 ? delay : current;
            for (int c = 0; c < N; ++c) targetGains[c] = requestedGains[c].load(std::memory_order_relaxed);
            position = fadeStep;
        }
        float increment = fadeStep;
        if (fadeStep * static_cast<float>(n) + position > 1.0f) increment = (1.0f - position) / static_cast<float>(n);
        int32_t oldIndex = wrapped(w + current, length);
        int32_t newIndex = wrapped(w + target, length);
        float g[N], dg[N];
        for (int c = 0; c < N; ++c) {
            const float distance = targetGains[c] - gains[c];
            g[c] = gains[c] + position * distance;
            dg[c] = distance * increment;
        }
        float weight = position;
        for (int32_t i = 0; i < n; ++i) {
            const float a = line[oldIndex];
            const float sample = a + (line[newIndex] - a) * weight;
            for (int c = 0; c < N; ++c) {
                outs[c][i] += sample * g[c];
                g[c] += dg[c];
            }
            weight += increment;
            oldIndex = oldIndex > 0 ? oldIndex - 1 : length - 1;
            newIndex = newIndex > 0 ? newIndex - 1 : length - 1;
        }
        position = weight;
        if (position > 0.99f) {
            current = target;
            for (int c = 0; c < N; ++c) gains[c] = targetGains[c];
            position = 0.0f;
        }
    }

private:
    static int32_t wrapped(int32_t index, int32_t length) { return index >= length ? index - length : index; }

    // Adds sample x gain c into the outputs c of the mask.
    template <unsigned Mask>
    void addOutputs(const float* line, int32_t length, int32_t w, int32_t n, float* const* outs) const {
        int32_t index = wrapped(w + current, length);
        for (int32_t i = 0; i < n; ++i) {
            const float sample = line[index];
            for (int c = 0; c < N; ++c)
                if (Mask & (1u << c)) outs[c][i] += sample * gains[c];
            index = index > 0 ? index - 1 : length - 1;
        }
    }

    static bool sounds(float g) { return g != 0.0f; }

    void playPlain(const float* line, int32_t length, int32_t w, int32_t n, float* const* outs) const {
        if constexpr (N == 2) {
            if (sounds(gains[0]) || sounds(gains[1])) addOutputs<3u>(line, length, w, n, outs);
        } else {
            // The front pair, the centre and the rear pair, each only when it sounds.
            const bool front = sounds(gains[0]) || sounds(gains[1]);
            const bool centre = sounds(gains[4]);
            const bool rear = sounds(gains[2]) || sounds(gains[3]);
            const unsigned mask = (front ? 3u : 0u) | (rear ? 12u : 0u) | (centre ? 16u : 0u);
            switch (mask) {
                case 3u: addOutputs<3u>(line, length, w, n, outs); break;
                case 12u: addOutputs<12u>(line, length, w, n, outs); break;
                case 15u: addOutputs<15u>(line, length, w, n, outs); break;
                case 16u: addOutputs<16u>(line, length, w, n, outs); break;
                case 19u: addOutputs<19u>(line, length, w, n, outs); break;
                case 28u: addOutputs<28u>(line, length, w, n, outs); break;
                case 31u: addOutputs<31u>(line, length, w, n, outs); break;
                default: break;
            }
        }
    }

    std::atomic<int32_t> requested{0};  // samples; -1: no request pending
    std::atomic<float> requestedGains[N];
};

} // namespace Rux::Vy
