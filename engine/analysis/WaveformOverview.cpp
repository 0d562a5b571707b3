/*
 * Summarises a sample's interleaved 16-bit or float data as one minimum/maximum pair per block,
 * built once in the constructor, and turns any range of it into per-column peaks for drawing.
 * viewOf caps the frame count at what the data block holds, and the constructor and the
 * short-range path read data only through it. getPeaks picks peaksFromPairs when the range spans
 * at least one pair per column, otherwise peaksFromData. peaksFromData rereads the sample and
 * multiplies by the same displayGain the constructor baked into the pairs, so both paths draw at
 * one scale.
 */
#include "engine/analysis/WaveformOverview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Rux::Vy {

namespace {

// The sample's interleaved data as the overview reads it: 16-bit integers or
// 32-bit floats, with no more frames than the data block holds.
struct SampleData {
    const void* values = nullptr;
    int32_t frames = 0;
    int32_t channels = 0;
    bool isFloat = false;

    int64_t total() const { return static_cast<int64_t>(frames) * channels; }
};

SampleData viewOf(const Sample* sample) {
    SampleData view;
    // Any missing piece or other format leaves the default view, whose total() is 0; every caller
    // treats that as no data.
    if (!sample || !sample->data || sample->channels <= 0 || sample->frames <= 0 || sample->size <= 0) return view;
    int bytes = 0;
    if (sample->formatCode == 16) bytes = 2;
    else if (sample->formatCode == 32) bytes = 4;
    else return view;
    // Whole frames the data block holds: size 1000 with 16-bit stereo gives 1000 / 4 = 250, so a
    // sample claiming 300 frames is read as 250.
    const int64_t present = sample->size / (static_cast<int64_t>(bytes) * sample->channels);
    view.frames = static_cast<int32_t>(std::min<int64_t>(sample->frames, present));
    if (view.frames <= 0) return SampleData{};
    view.values = sample->data;
    view.channels = sample->channels;
    view.isFloat = bytes == 4;
    return view;
}

int16_t clampToInt16(double v) {
    if (!(v == v)) return 0;  // NaN
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);  // truncates toward zero
}

// A column value from the sample data: truncated toward zero, except that a
// value of magnitude below 1 is first moved half a step away from zero.
int16_t dataColumnValue(double v) {
    // 0.3 becomes 0.8 and gives 0, 0.7 becomes 1.2 and gives 1, -0.6 becomes -1.1 and gives -1;
    // 1.7 is left alone and gives 1.
    if (v > -1.0 && v < 1.0) v += v < 0.0 ? -0.5 : 0.5;
    return clampToInt16(v);
}

} // namespace

void scanMinMax(const float* values, int64_t n, float* minimum, float* maximum) {
    float lo = *minimum;
    float hi = *maximum;
    int64_t i = 0;
#if defined(__SSE2__)
    // The vector path needs at least 8 values; the scalar loop below finishes what the 8-wide loop
    // leaves, or does all of a shorter run.
    if (n >= 8) {
        // min/max with the new value first keep the running value when the
        // new one is NaN, exactly like the scalar comparisons below.
        __m128 lo0 = _mm_set1_ps(lo), lo1 = lo0;
        __m128 hi0 = _mm_set1_ps(hi), hi1 = hi0;
        for (; i + 8 <= n; i += 8) {
            const __m128 a = _mm_loadu_ps(values + i);
            const __m128 b = _mm_loadu_ps(values + i + 4);
            lo0 = _mm_min_ps(a, lo0);
            lo1 = _mm_min_ps(b, lo1);
            hi0 = _mm_max_ps(a, hi0);
            hi1 = _mm_max_ps(b, hi1);
        }
        alignas(16) float l[8], h[8];
        _mm_store_ps(l, lo0);
        _mm_store_ps(l + 4, lo1);
        _mm_store_ps(h, hi0);
        _mm_store_ps(h + 4, hi1);
        for (int k = 0; k < 8; ++k) {
            lo = l[k] < lo ? l[k] : lo;
            hi = h[k] > hi ? h[k] : hi;
        }
    }
#endif
    for (; i < n; ++i) {
        const float v = values[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    *minimum = lo;
    *maximum = hi;
}

void scanMinMax(const int16_t* values, int64_t n, int16_t* minimum, int16_t* maximum) {
    int16_t lo = *minimum;
    int16_t hi = *maximum;
    int64_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i lo0 = _mm_set1_epi16(lo), lo1 = lo0;
        __m128i hi0 = _mm_set1_epi16(hi), hi1 = hi0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8));
            lo0 = _mm_min_epi16(a, lo0);
            lo1 = _mm_min_epi16(b, lo1);
            hi0 = _mm_max_epi16(a, hi0);
            hi1 = _mm_max_epi16(b, hi1);
        }
        alignas(16) int16_t l[16], h[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), lo0);
        _mm_store_si128(reinterpret_cast<__m128i*>(l + 8), lo1);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), hi0);
        _mm_store_si128(reinterpret_cast<__m128i*>(h + 8), hi1);
        for (int k = 0; k < 16; ++k) {
            lo = std::min(lo, l[k]);
            hi = std::max(hi, h[k]);
        }
    }
#endif
    for (; i < n; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    *minimum = lo;
    *maximum = hi;
}

WaveformOverview::WaveformOverview(const Sample* owner, Sample::Metadata* nextRecord)
    : Sample::Metadata(kId, nextRecord), sample(owner) {
    const SampleData view = viewOf(owner);
    const int64_t total = view.total();
    // With no readable data, pairs stays null and pairCount 0, and getPeaks then writes nothing.
    if (total <= 0) return;
    // Values per block are 40 frames times the channel count, e.g. 80 for stereo; blocks is the
    // ceiling of total / block.
    const int64_t block = static_cast<int64_t>(kBlockFrames) * view.channels;
    const int64_t blocks = (total + block - 1) / block;
    if (blocks > std::numeric_limits<int32_t>::max() - 1) return;
    // total / block + 1 entries equals blocks when the last block is partial and is one more when
    // it is full, so every block has a slot.
    pairs = static_cast<Pair*>(std::malloc(static_cast<size_t>(total / block + 1) * sizeof(Pair)));
    if (!pairs) return;
    pairCount = static_cast<int32_t>(blocks);

    // Each block's scan also takes the first sample of the next block.
    float peak = 0.001f;
    int32_t p = 0;
    if (view.isFloat) {
        const auto* values = static_cast<const float*>(view.values);
        for (int64_t i = 0; i < total; i += block, ++p) {
            // lo and hi start inverted so the first value replaces them; beyond +-1 a value
            // saturates to +-32767, inside it is truncated, e.g. 0.5 gives 16383.
            float lo = 1.0f, hi = -1.0f;
            // Each scan takes the block plus one value of the next but stops at the end: with
            // total 200 and block 80 the counts are 81, 81 and 40.
            scanMinMax(values + i, std::min(i + block + 1, total) - i, &lo, &hi);
            pairs[p].minimum = lo <= -1.0f ? int16_t(-32767) : static_cast<int16_t>(32767.0f * lo);
            pairs[p].maximum = hi >= 1.0f ? int16_t(32767) : static_cast<int16_t>(32767.0f * hi);
            peak = std::max(peak, std::max(hi, -lo));
        }
    } else {
        const auto* values = static_cast<const int16_t*>(view.values);
        for (int64_t i = 0; i < total; i += block, ++p) {
            int16_t lo = 32767, hi = -32768;
            scanMinMax(values + i, std::min(i + block + 1, total) - i, &lo, &hi);
            pairs[p].minimum = lo;
            pairs[p].maximum = hi;
            peak = std::max(peak, std::max(static_cast<float>(hi), -static_cast<float>(lo)));
        }
        peak /= 32768.0f;
    }

    // An infinite peak leaves a gain of 0: the pairs then draw flat.
    displayGain = 1.0f / std::sqrt(peak);
    for (int32_t k = 0; k < pairCount; ++k) {
        pairs[k].minimum = clampToInt16(static_cast<float>(pairs[k].minimum) * displayGain);
        pairs[k].maximum = clampToInt16(static_cast<float>(pairs[k].maximum) * displayGain);
    }
}

WaveformOverview::~WaveformOverview() { std::free(pairs); }

void WaveformOverview::getPeaks(double start, double length, float scale, int32_t columns, Pair* out) const {
    if (pairCount <= 0 || !pairs || columns <= 0 || !out) return;
    // Fractions outside the sample are drawn as the nearest range inside it.
    start = std::isfinite(start) ? std::clamp(start, 0.0, 1.0) : 0.0;
    length = std::isfinite(length) ? std::clamp(length, 0.0, 1.0) : 0.0;
    // With 1000 pairs and length 0.25 the range is 250 pairs, so 200 columns draw from the pairs
    // and 400 columns go back to the data.
    const auto range = static_cast<int32_t>(static_cast<double>(pairCount) * length);
    if (range >= columns) peaksFromPairs(start, range, scale, columns, out);
    else peaksFromData(start, length, scale, columns, out);
}

void WaveformOverview::peaksFromPairs(double start, int32_t range, float scale, int32_t columns, Pair* out) const {
    const double f = static_cast<double>(scale) / 65536.0;
    const int64_t first = std::min<int64_t>(static_cast<int64_t>(pairCount * start), pairCount - 1);
    const int64_t lastPair = pairCount - 1;
    int64_t cursor = first;
    for (int32_t j = 0; j < columns; ++j) {
        // Column j ends at pair first + range x j / columns and starts where the previous column
        // stopped, so column 0 holds only the first pair: with first 100, range 250 and 200
        // columns, columns 0 to 2 take pairs 100 to 102 and column 199 ends at 348.
        const int64_t last = std::min(lastPair, first + static_cast<int64_t>(range) * j / columns);
        if (cursor > last) {  // the range ran past the last pair
            out[j] = Pair{0, 0};
            continue;
        }
        int16_t lo = 32767, hi = -32768;
        for (; cursor <= last; ++cursor) {
            lo = std::min(lo, pairs[cursor].minimum);
            hi = std::max(hi, pairs[cursor].maximum);
        }
        const double m = lo * f;
        const double M = hi * f;
        // Every m above -1 moves down and every M below 1 moves up half a step before truncation
        // toward zero: M 0.6 gives 1, M -5.0 gives -4, M 3.7 gives 3.
        out[j].minimum = clampToInt16(m > -1.0 ? m - 0.5 : m);
        out[j].maximum = clampToInt16(M < 1.0 ? M + 0.5 : M);
    }
}

void WaveformOverview::peaksFromData(double start, double length, float scale, int32_t columns, Pair* out) const {
    // Reads the sample at draw time, so it must still be valid; without readable data every column
    // is zeroed.
    const SampleData view = viewOf(sample);
    if (view.frames <= 0) {
        std::fill(out, out + columns, Pair{0, 0});
        return;
    }
    const int64_t frames = view.frames;
    const int64_t channels = view.channels;
    const int64_t s = std::min<int64_t>(static_cast<int64_t>(static_cast<double>(frames) * start), frames);
    // Float 1.0 at gain 2 and scale 1000 gives 1000; integer 32767 gives 32767 x 1000 / 65536 x 2,
    // also about 1000.
    const double f = view.isFloat ? static_cast<double>(displayGain) * scale / 2.0
                                  : static_cast<double>(scale) / 65536.0 * displayGain;
    const double span = static_cast<double>(frames) * length;
    int64_t columnStart = s;
    for (int32_t j = 0; j < columns; ++j) {
        // Column j ends at frame s + span x j / columns, or s + 1 while that offset is 0; span 10
        // over 40 columns keeps offset 0 for columns 0 to 3.
        const auto offset = static_cast<int64_t>(span * j / columns);
        const int64_t end = std::min(frames, offset != 0 ? s + offset : s + 1);
        if (columnStart >= end) {
            out[j] = Pair{0, 0};
        } else if (view.isFloat) {
            float lo = 1.0f, hi = -1.0f;
            scanMinMax(static_cast<const float*>(view.values) + columnStart * channels, (end - columnStart) * channels,
                       &lo, &hi);
            out[j] = Pair{dataColumnValue(lo * f), dataColumnValue(hi * f)};
        } else {
            int16_t lo = 32767, hi = -32768;
            scanMinMax(static_cast<const int16_t*>(view.values) + columnStart * channels,
                       (end - columnStart) * channels, &lo, &hi);
            out[j] = Pair{dataColumnValue(lo * f), dataColumnValue(hi * f)};
        }
        // The next column starts on this column's last frame, so neighbours share a frame and a
        // column with no new frames redraws it instead of going blank.
        columnStart = end > 0 ? end - 1 : 0;
    }
}

} // namespace Rux::Vy
