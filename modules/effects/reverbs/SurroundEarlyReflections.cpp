/*
 * Runs the five early-reflection lines. Each block writes the input into a doubled ring per line
 * and replaces that input in place with the tank feed read behind it; while taps are active, it
 * also writes the gained sum of eight taps as the reflection. Setters store requests from the
 * control side. At a block's end, process notices an unapplied request and fades both outputs to
 * silence; it then lays out the new taps with apply once no setter is mid-store, and fades back
 * in. init must run first: it sizes the lines and applies the defaults directly before deferral
 * starts.
 */
#include "modules/effects/reverbs/SurroundEarlyReflections.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "modules/effects/reverbs/ReverbTables.h"

namespace Rux::Vy {

const float SurroundEarlyReflections::kLineWeights[kLines] = {5.76f, 5.76f, 4.0f, 6.84f, 6.84f};

namespace {

constexpr float kSurroundMinimumRate = 32000.0f;
// Per-second rate of the fade ramp. The ramp falls from 1 toward -0.2 and is clamped at 0, so it
// hits 0 when 1.2 e^(-89.376 t) = 0.2, that is t = ln 6 / 89.376, about 20 ms.
constexpr float kSurroundFadeSpeed = 89.37601f;

} // namespace

SurroundEarlyReflections::SurroundEarlyReflections() { init(44100.0f); }

void SurroundEarlyReflections::tapOffsets(int32_t type, int32_t line, float length, float rate, int32_t offsets[8],
                                          float gains[8]) {
    const bool pattern = type >= 1 && type < kTypes;
    // Tap times scale by 0.99 x length + 0.01, so length 1 keeps the table's times and length 0
    // leaves 1%. For example, 10 ms at 48 kHz is 480 samples at length 1 and 4 at length 0.
    const float scale = rate * (0.99f * length + 0.01f);
    for (int k = 0; k < 8; ++k) {
        offsets[k] = 0;
        gains[k] = 0.0f;
    }
    // Type 0 and out-of-range types leave every offset and gain at zero.
    if (!pattern) return;
    const SurroundErPatternTable& p = kSurroundErPatterns[type - 1];
    const float weight = p.commonWeight != 0.0f ? p.commonWeight : kLineWeights[line];
    const float level = line >= 3 ? p.levelSurround : p.level;
    for (int k = 0; k < 8; ++k) {
        offsets[k] = static_cast<int32_t>(p.lines[line].times[k] * 0.001f * scale);
        gains[k] = p.lines[line].gains[k] * weight * level;
    }
}

void SurroundEarlyReflections::init(float rate) {
    // Rates below 32 kHz are raised to 32 kHz; each line holds half a second plus two samples
    // (24002 at 48 kHz).
    rate_ = rate >= kSurroundMinimumRate ? rate : kSurroundMinimumRate;
    const int32_t length = 2 + static_cast<int32_t>(0.5f * rate_);
    for (ReverbTapDelay& l : lines_) l.resize(length);
    fadeGain_ = fadeOffset_ = fadeSlope_ = 0.0f;
    fading_ = false;
    requests_.store(0, std::memory_order_relaxed);
    applied_ = 0;
    ramp_ = 0.0f;
    rampTarget_ = -0.2f;
    rampRate_ = kSurroundFadeSpeed / rate_;
    busy_.store(false, std::memory_order_relaxed);
    // With initialised_ false, the setters below apply at once and leave requests_ and applied_ at
    // 0, so no crossfade follows init.
    initialised_ = false;
    tapsActive_ = true;
    fadeOutPhase_ = false;
    setPreDelay(0.0f);
    setReverbDelay(0.0f);
    setLength(1.0f);
    setType(0);
    initialised_ = true;
}

void SurroundEarlyReflections::requestUpdate() {
    // After init, a request only bumps the counter. busy_, raised by each setter before its store,
    // drops only after the counter moves; process neither starts a crossfade nor applies while it
    // is raised.
    if (initialised_) requests_.fetch_add(1, std::memory_order_release);
    else apply();
    busy_.store(false, std::memory_order_release);
}

void SurroundEarlyReflections::setPreDelay(float v) {
    busy_.store(true, std::memory_order_relaxed);
    // v = 1 gives 0.249 s, which is 11952 samples at 48 kHz; apply clamps the result to the line.
    preDelay_.store(static_cast<int32_t>(rate_ * 0.249f * v), std::memory_order_relaxed);
    requestUpdate();
}

void SurroundEarlyReflections::setReverbDelay(float v) {
    busy_.store(true, std::memory_order_relaxed);
    reverbDelay_.store(static_cast<int32_t>(rate_ * 0.249f * v), std::memory_order_relaxed);
    requestUpdate();
}

void SurroundEarlyReflections::setLength(float x) {
    busy_.store(true, std::memory_order_relaxed);
    length_.store(x, std::memory_order_relaxed);
    requestUpdate();
}

void SurroundEarlyReflections::setType(int32_t type) {
    busy_.store(true, std::memory_order_relaxed);
    type_.store(type, std::memory_order_relaxed);
    requestUpdate();
}

// Lays the taps out from the requested settings and puts them into force.
void SurroundEarlyReflections::apply() {
    const int32_t type = type_.load(std::memory_order_relaxed);
    const float length = length_.load(std::memory_order_relaxed);
    const bool pattern = type >= 1 && type < kTypes;
    for (int j = 0; j < kLines; ++j) {
        ReverbTapDelay& l = lines_[j];
        // Delays at or beyond the line length become its last index, and negative ones become 0.
        auto clampDelay = [&l](int32_t d) { return d >= l.length ? l.lastIndex : (d < 0 ? 0 : d); };
        l.baseDelay = clampDelay(preDelay_.load(std::memory_order_relaxed));
        l.reverbDelay = clampDelay(reverbDelay_.load(std::memory_order_relaxed));
        int32_t offsets[8];
        float gains[8];
        tapOffsets(type, j, length, rate_, offsets, gains);
        for (int k = 0; k < 8; ++k) {
            l.erTimes[static_cast<size_t>(k)] = offsets[k];
            l.pendingGains[static_cast<size_t>(k)] = gains[k];
        }
        // Lines are marked pending only when a pattern is selected.
        l.pending = pattern;
        l.updateTaps();
    }
}

void SurroundEarlyReflections::process(float* const* line, float* const* reflection, int32_t numFrames) {
    const int32_t length = lines_[0].length;
    const bool taps = tapsActive_;
    // In runs of up to 256 frames: the run's fade gains first, then each
    // line on its own.
    float fade[256];
    // fade holds one gain per frame of the run and is applied to every line, so all five fade
    // together; it is filled only while fading.
    for (int32_t start = 0; start < numFrames; start += 256) {
        const int32_t n = std::min<int32_t>(256, numFrames - start);
        const bool fading = fading_;
        if (fading) {
            for (int32_t i = 0; i < n; ++i) {
                ramp_ += (rampTarget_ - ramp_) * rampRate_;
                if (ramp_ < 0.0f) ramp_ = 0.0f;
                // Fade-out uses offset 0 and slope 1, so the gain equals the ramp and falls from 1
                // to 0. Fade-in uses offset 1 and slope -1, so the gain is 1 - ramp and rises from
                // 0 to 1.
                fadeGain_ = ramp_ * fadeSlope_ + fadeOffset_;
                fade[i] = fadeGain_;
            }
        }
        // Each line's write index is set from this one at the end of the run, so all lines write
        // at the same index.
        const int32_t w0 = lines_[0].writeIndex;
        for (int j = 0; j < kLines; ++j) {
            ReverbTapDelay& l = lines_[j];
            float* b = l.buffer.data;
            float* x = line[j] + start;
            float* er = reflection[j] + start;
            const int32_t feed = l.readOffsets[0];
            int32_t o[8];
            float g[8];
            for (int k = 0; k < 8; ++k) {
                o[k] = l.readOffsets[static_cast<size_t>(k) + 1];
                g[k] = l.activeGains[static_cast<size_t>(k)];
            }
            // Frame i writes at w0 - i, or at w0 + length - i once the write
            // index has wrapped (and a copy length further on), so within each
            // of those spans four frames write and read four neighbouring
            // samples, the latest frame lowest. In chunks short enough that no
            // frame reads a sample a later frame of its chunk overwrites, each
            // span's samples go in, then its feed and taps are read four
            // frames at a time.
            int32_t most = feed;
            for (int k = 0; k < 8; ++k) most = std::max(most, o[k]);
            // Writes of a chunk come before its reads. A copy written by a later frame j lands on
            // frame i's read at offset o when j - i = length - o, so chunks of length - most
            // frames keep j - i below that. With most = length - 1, each chunk is one frame; with
            // offsets under half the line, a 256-frame run is one chunk.
            const int32_t safe = length - most;  // at least 1: offsets end at the last index
            auto span = [&](int32_t from, int32_t to, int32_t top, auto tapsOn, auto fadeOn) {
                // Frames from..to-1 write at top - i and read at top - i + offset.
                using Lanes = float __attribute__((vector_size(16)));
                auto load = [](const float* q) {
                    Lanes v;
                    std::memcpy(&v, q, sizeof v);
                    // Four consecutive frames write at four descending addresses, so lanes are
                    // reversed both on load and on store to keep frame order.
                    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
                };
                auto store = [](float* q, Lanes v) { std::memcpy(q, &v, sizeof v); };
                int32_t i = from;
                for (; i + 4 <= to; i += 4) {
                    float* r = b + (top - i - 3);
                    const Lanes v = load(x + i);
                    // Each sample is stored twice, length apart, so a read at write position +
                    // offset needs no wrap.
                    store(r, v);
                    store(r + length, v);
                }
                for (; i < to; ++i) {
                    b[top - i] = x[i];
                    b[top - i + length] = x[i];
                }
                for (i = from; i + 4 <= to; i += 4) {
                    const float* r = b + (top - i - 3);
                    Lanes f{};
                    if constexpr (decltype(fadeOn)::value) std::memcpy(&f, fade + i, sizeof f);
                    const Lanes fed = load(r + feed);
                    if constexpr (decltype(fadeOn)::value) store(x + i, fed * f);
                    else store(x + i, fed);
                    if constexpr (decltype(tapsOn)::value) {
                        const Lanes sum = load(r + o[0]) * g[0] + load(r + o[1]) * g[1] + load(r + o[2]) * g[2] +
                                          load(r + o[3]) * g[3] + load(r + o[4]) * g[4] + load(r + o[5]) * g[5] +
                                          load(r + o[6]) * g[6] + load(r + o[7]) * g[7];
                        if constexpr (decltype(fadeOn)::value) store(er + i, sum * f);
                        else store(er + i, sum);
                    }
                }
                for (; i < to; ++i) {
                    const float* r = b + (top - i);
                    if constexpr (decltype(fadeOn)::value) {
                        x[i] = r[feed] * fade[i];
                    } else {
                        x[i] = r[feed];
                    }
                    if constexpr (decltype(tapsOn)::value) {
                        const float sum = r[o[0]] * g[0] + r[o[1]] * g[1] + r[o[2]] * g[2] + r[o[3]] * g[3] +
                                          r[o[4]] * g[4] + r[o[5]] * g[5] + r[o[6]] * g[6] + r[o[7]] * g[7];
                        if constexpr (decltype(fadeOn)::value) {
                            er[i] = sum * fade[i];
                        } else {
                            er[i] = sum;
                        }
                    }
                }
            };
            auto runLine = [&](auto tapsOn, auto fadeOn) {
                // Frames 0 to w0 write at w0 - i; later frames have wrapped and write at w0 +
                // length - i.
                const int32_t wrap = std::min(n, w0 + 1);  // frames before the write index wraps
                for (int32_t from = 0; from < n; from += safe) {
                    const int32_t to = std::min(n, from + safe);
                    if (from < wrap) span(from, std::min(to, wrap), w0, tapsOn, fadeOn);
                    if (to > wrap) span(std::max(from, wrap), to, w0 + length, tapsOn, fadeOn);
                }
            };
            using On = std::true_type;
            using Off = std::false_type;
            // Each combination of taps and fading is a separate instantiation, so the per-sample
            // loops carry no branch on either.
            taps ? (fading ? runLine(On{}, On{}) : runLine(On{}, Off{}))
                 : (fading ? runLine(Off{}, On{}) : runLine(Off{}, Off{}));
            // The index moves down by n, wrapping by one line length: w0 = 100, n = 256 and length
            // 24002 give 23846.
            const int32_t w = w0 >= n ? w0 - n : w0 - n + length;
            l.writeIndex = w;
        }
    }

    // The crossfade advances only at block ends. Once the fade-out reaches 0, the outputs stay
    // silent until no setter is busy. applied_ is read before apply, so a request that arrives
    // meanwhile starts another crossfade later.
    if (fading_) {
        if (ramp_ == 0.0f) {
            if (fadeOutPhase_) {
                if (!busy_.load(std::memory_order_acquire)) {
                    applied_ = requests_.load(std::memory_order_acquire);
                    apply();
                    tapsActive_ = lines_[0].active;
                    fadeOffset_ = 1.0f;
                    fadeSlope_ = -1.0f;
                    fadeOutPhase_ = false;
                    ramp_ = 1.0f;
                }
            } else {
                fading_ = false;
            }
        }
    } else if (requests_.load(std::memory_order_acquire) != applied_ && !busy_.load(std::memory_order_acquire)) {
        fading_ = true;
        fadeOutPhase_ = true;
        fadeOffset_ = 0.0f;
        fadeSlope_ = 1.0f;
        ramp_ = 1.0f;
    }
}

} // namespace Rux::Vy
