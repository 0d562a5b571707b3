/*
 * Analyses a sample for slicing and tempo and keeps the result as a metadata record. A mono signal
 * is split into frequency bands per block by a cascade of half-band stages, and a log envelope of
 * the upper bands gives an onset curve. Slices come from the sample's markers, from an
 * OnsetDetector when the curve shows clear attacks, or from peaks of the curve; the tempo comes
 * from the sample, the detector or the length. classifySlices then flags slices, picks class
 * representatives and merges slices into groups, reading the blocks and slices the earlier steps
 * left.
 */
#include "engine/analysis/BeatAnalysis.h"

#include "engine/VyDebug.h"
#include "engine/analysis/OnsetDetector.h"
#include "framework/ruxTypes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <memory>
#include <utility>

namespace Rux::Vy {

namespace {

// Added to every input value before filtering and detection.
constexpr double kInputOffset = 1e-8;
// Start of every energy sum, so no sum is zero.
constexpr double kEnergyStart = 1e-8;
// Input beyond this magnitude (60 dB above full scale) is limited, and
// non-finite input is silenced, so that every step stays finite.
constexpr float kInputLimit = 1000.0f;

bool rateSupported(double rate) {
    return rate >= BeatAnalysis::kMinRate && rate <= BeatAnalysis::kMaxRate;
}

// An unsupported format gives 0, which makes usableFrames answer 0.
int bytesPerValue(int formatCode) {
    switch (formatCode) {
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// One channel value of frame f as a float: 16-bit scaled by 1/32768 (or raw
// integers with raw set), 24-bit by 2^-23 (or raw), float as it is.
float valueAt(const uint8_t* data, int formatCode, int64_t index, bool raw) {
    // index counts channel values, frame × channels + channel; raw skips the scaling where only
    // relative levels matter.
    if (formatCode == 16) {
        int16_t v;
        std::memcpy(&v, data + 2 * index, 2);
        return raw ? static_cast<float>(v) : static_cast<float>(v) * (1.0f / 32768.0f);
    }
    if (formatCode == 24) {
        const uint8_t* p = data + 3 * index;
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                         (static_cast<uint32_t>(p[2]) << 16));
        // Sign-extends the 24-bit value: bytes FF FF FF give -1.
        if (v & 0x800000) v -= 0x1000000;
        return raw ? static_cast<float>(v) : static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    float v;
    std::memcpy(&v, data + 4 * index, 4);
    return v;
}

// Polyphase half-band pair of the band split (two allpass paths in z^2).
struct HalfBandStage {
    double a0 = 0, a1 = 0, c0 = 0, c1 = 0, previous = 0;
    double energy = kEnergyStart;

    // Takes one value and returns the lower half-band sum h + r of two allpass paths; the upper
    // half h - r is not returned, but its square is added to energy. A stage fed every second
    // sample runs at half rate.
    double run(double g) {
        const double h = 0.208 * g + a1;
        a1 = a0;
        a0 = g - 0.208 * h;
        const double r = 0.682 * previous + c1;
        c1 = c0;
        c0 = previous - 0.682 * r;
        previous = g;
        const double upper = h - r;
        energy += upper * upper;
        return h + r;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Input

int32_t BeatAnalysis::usableFrames(const Sample& sample) {
    // Frames actually present in size bytes, capped by the declared frame count; 0 for any missing
    // or unsupported field.
    const int width = bytesPerValue(sample.formatCode);
    if (!sample.data || sample.size <= 0 || sample.channels <= 0 || width == 0 || sample.frames <= 0) return 0;
    const int64_t present = static_cast<int64_t>(sample.size) / (static_cast<int64_t>(width) * sample.channels);
    return static_cast<int32_t>(std::min<int64_t>(sample.frames, present));
}

const float* BeatAnalysis::monoInput(const Sample& sample, std::vector<float>& buffer) {
    const int32_t frames = usableFrames(sample);
    if (frames <= 0) {
        buffer.clear();
        return nullptr;
    }
    // Mono float data is used in place; any other layout is mixed into buffer, channels summed,
    // not averaged.
    if (sample.formatCode == 32 && sample.channels == 1) return static_cast<const float*>(sample.data);
    buffer.assign(static_cast<size_t>(frames), 0.0f);
    const auto* data = static_cast<const uint8_t*>(sample.data);
    const int channels = sample.channels;
    for (int32_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += valueAt(data, sample.formatCode, static_cast<int64_t>(f) * channels + c, false);
        buffer[static_cast<size_t>(f)] = sum;
    }
    return buffer.data();
}

// ---------------------------------------------------------------------------
// Construction

BeatAnalysis::BeatAnalysis(const float* mono, const Sample& sample, Sample::Metadata* nextRecord)
    : Sample::Metadata(rux::fourCC("B3ta"), nextRecord) {
    // A null mono gives frameCount 0 and so no blocks.
    frameCount = mono ? usableFrames(sample) : 0;
    tempo = std::isfinite(sample.tempo) && sample.tempo > 0.0f ? sample.tempo : 0.0f;
    tempoFromLength = 0.0f;
    const double rate = sample.sampleRate;

    // An unsupported rate gets one slice over the whole sample and 120 as tempo unless the sample
    // has its own.
    if (!rateSupported(rate)) {
        vyDebugPrintf(0, "Beat analysis: unsupported sample rate (%.0f Hz), the sample is not analysed",
                      std::isfinite(rate) ? rate : 0.0);
        setSlicesToWhole();
        tempoFromLength = 120.0f;
        if (tempo == 0.0f) tempo = 120.0f;
        return;
    }

    // Work on a cleaned copy only when the input holds values that would
    // overflow the sums.
    std::vector<float> cleaned;
    const float* x = mono;
    for (int32_t i = 0; i < frameCount; ++i) {
        // The negated test also catches NaN and infinities; the copy is made once, at the first
        // such value.
        if (!(std::fabs(mono[i]) <= kInputLimit)) {
            cleaned.assign(mono, mono + frameCount);
            for (float& v : cleaned)
                if (!(std::fabs(v) <= kInputLimit)) v = std::isnan(v) ? 0.0f : std::copysign(kInputLimit, v);
            x = cleaned.data();
            break;
        }
    }

    computeBandEnergies(*this, x, frameCount, rate);

    if (blockCount > 0) {
        // Four beats over the whole length, trimmed frames included, folded by octaves into
        // 60-150. Example: 2 s at 44100 Hz gives 240 / 2 = 120; 8 s gives 30, doubled to 60.
        const double length = static_cast<double>(frameCount) + std::max(sample.trimmedFrames, 0);
        double t = 240.0 * rate / length;
        while (t < 60.0) t *= 2.0;
        while (t > 150.0) t /= 2.0;
        tempoFromLength = static_cast<float>(t);
    } else {
        tempoFromLength = 120.0f;
    }

    if (sample.transientCount > 0 && sample.transients) {
        slicesFromMarkers(sample, rate);
    } else {
        computeOnsetCurve(*this);
        bool clearAttacks = false;
        // A clear attack is a block away from both ends whose attack exceeds the floor
        // findSlicesFromOnsets uses.
        if (blockCount > 40) {
            const float floor = std::max(0.1f * attackMaximum, 3.0f);
            for (int32_t i = 20; i < blockCount - 20 && !clearAttacks; ++i)
                clearAttacks = blocks[static_cast<size_t>(i)].att > floor;
        }
        if (clearAttacks) findSlicesWithOnsetDetector(*this, x, rate);
        else findSlicesFromOnsets(*this, x, rate);
    }

    // Only when neither the sample nor the detector gave a tempo.
    if (tempo == 0.0f) guessTempoFromLength(*this, rate);
    classifySlices(*this);
}

// Exposes the tempo field with the size of that one field.
const void* BeatAnalysis::getRecord(int* outId, int* outSize) const {
    if (outId) *outId = id;
    if (outSize) *outSize = static_cast<int>(sizeof(tempo));
    return &tempo;
}

void BeatAnalysis::setSlicesToWhole() {
    // One slice plus the end entry; every slice list ends with an entry at frameCount, so slice i
    // spans to the start of entry i + 1.
    slices.assign(2, SliceRecord{});
    slices[0] = {-1.0f, 0, 0, {}, 0.0f, 0, 0};
    slices[1] = {-1.0f, frameCount, frameCount, {}, 0.0f, 0, 0};
    sliceCount = 1;
}

void BeatAnalysis::slicesFromMarkers(const Sample& sample, double rate) {
    // Marker slices closer than 50 ms (at least one frame) to the previous start are dropped, e.g.
    // 2205 frames at 44100 Hz.
    const int32_t spacing = std::max(static_cast<int32_t>(0.05 * rate), 1);
    slices.clear();
    slices.push_back({0.0f, 0, 0, {}, 0.0f, 0, 0});
    // Marker 0 is not read; the first slice starts at frame 0 with beat 0.
    for (int32_t i = 1; i < sample.transientCount; ++i) {
        const Sample::Transient& marker = sample.transients[i];
        // Markers at or past the end would start slices outside the sample.
        if (marker.frame >= frameCount) continue;
        if (static_cast<int64_t>(marker.frame) > static_cast<int64_t>(slices.back().start) + spacing)
            slices.push_back({marker.beat, marker.frame, marker.frame, {}, 0.0f, 0, 0});
    }
    sliceCount = static_cast<int32_t>(slices.size());
    // Reads the marker at transientCount for the end beat, so the marker array must hold
    // transientCount + 1 entries.
    slices.push_back({sample.transients[sample.transientCount].beat, frameCount, frameCount, {}, 0.0f, 0, 0});
}

// ---------------------------------------------------------------------------
// Band energies and onset curve

void BeatAnalysis::computeBandEnergies(BeatAnalysis& a, const float* x, int32_t frames, double rate) {
    a.blocks.clear();
    a.blockCount = 0;
    a.overallPeak = 0.0f;
    a.frameCount = frames;
    if (!rateSupported(rate) || !x || frames <= 0) {
        a.blockSize = 0;
        return;
    }
    // Example: 44100 Hz gives floor(15.4) - 7 = 8 stages and 128-frame blocks; 96000 Hz gives 9
    // stages and 256-frame blocks.
    const int stagesCount = static_cast<int>(std::log2(rate)) - 7;
    const int32_t size = 1 << (stagesCount - 1);
    a.blockSize = size;
    // Fewer than 20 blocks leaves blockCount 0 and blocks empty.
    if (frames < 20 * static_cast<int64_t>(size)) return;
    // One spare block beyond the whole blocks.
    a.blocks.assign(static_cast<size_t>(frames / size) + 1, BandBlock{});

    HalfBandStage stages[16];  // 12 at the highest rate
    double residual = kEnergyStart;
    float peak = 0.0f;
    int32_t counter = 0;
    // A trailing partial block is not analysed.
    const int32_t whole = frames / size * size;
    for (int32_t n = 0; n < whole; ++n) {
        const double g = static_cast<double>(x[n]) + kInputOffset;
        peak = std::max(peak, static_cast<float>(std::fabs(g)));
        double low = stages[0].run(g);
        int s = 1;
        // Stage s runs only when the low s bits of counter are all set, once every 2^s samples, on
        // the previous stage's output; the loop stops at the first stage not due.
        for (; s < stagesCount; ++s) {
            const int32_t mask = (1 << s) - 1;
            if ((counter & mask) != mask) break;
            low = stages[s].run(low);
        }
        // The residual takes the last stage's low output once per block, when counter is size - 1.
        if (s == stagesCount) residual += low * low;

        if (++counter == size) {
            BandBlock& b = a.blocks[static_cast<size_t>(a.blockCount)];
            // Band k is the upper half of the stage running at rate / 2^(S-k);
            // band 0 is what is left below the last stage. Bands above the
            // ninth (above ~24 kHz at high rates) are not kept.
            double scale = 1.0;
            // Band weights rise by 4 per band, from 1 for the residual; bands above stagesCount
            // keep the zero of BandBlock{}.
            for (int k = 0; k < kBandCount; ++k, scale *= 4.0) {
                double e = 0.0;
                if (k == 0) e = residual;
                else if (k <= stagesCount) e = stages[stagesCount - k].energy;
                else break;
                b.bands[k] = static_cast<float>(scale * e);
            }
            residual = kEnergyStart;
            for (int i = 0; i < stagesCount; ++i) stages[i].energy = kEnergyStart;
            // The peak includes kInputOffset, being taken from g.
            b.peak = peak;
            a.overallPeak = std::max(a.overallPeak, peak);
            peak = 0.0f;
            counter = 0;
            ++a.blockCount;
        }
    }

    // The two lowest bands fall slowly.
    for (int32_t i = 1; i < a.blockCount; ++i)
        for (int k = 0; k < 2; ++k) {
            const float previous = a.blocks[static_cast<size_t>(i - 1)].bands[k];
            float& v = a.blocks[static_cast<size_t>(i)].bands[k];
            // A fall is halved per block: previous 10 and new 2 give 6.
            if (v < previous) v = previous + (v - previous) / 2.0f;
        }
}

void BeatAnalysis::computeOnsetCurve(BeatAnalysis& a) {
    a.attackMaximum = 0.0f;
    const int32_t n = a.blockCount;
    for (int32_t i = 0; i < n; ++i) a.blocks[static_cast<size_t>(i)].att = 0.0f;
    // Needs more than 12 blocks for the two six-block windows; otherwise every att stays 0.
    if (n <= 12) return;
    std::vector<double> env(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        BandBlock& b = a.blocks[static_cast<size_t>(i)];
        double sum = 0.0;
        for (int k = 2; k < kBandCount; ++k) sum += b.bands[k];
        // Bands 0 and 1 are left out; the floor keeps the log finite for silent blocks.
        env[static_cast<size_t>(i)] = std::log(std::max(sum, 1e-30));
        b.env = static_cast<float>(env[static_cast<size_t>(i)]);
    }
    // Att[j] = sum of Env[j+1 .. j+6] - sum of Env[j-5 .. j].
    double after = 0.0;
    double before = 0.0;
    for (int k = 1; k <= 6; ++k) after += env[static_cast<size_t>(6 + k)];
    for (int k = 1; k <= 6; ++k) before += env[static_cast<size_t>(k)];
    double maximum = 0.0;
    // att exists for blocks 6 to n - 7, and both windows slide one block per turn; at j = 7 after
    // covers 8-13 and before 2-7.
    for (int32_t j = 6; j <= n - 7; ++j) {
        if (j > 6) {
            after += env[static_cast<size_t>(j + 6)] - env[static_cast<size_t>(j)];
            before += env[static_cast<size_t>(j)] - env[static_cast<size_t>(j - 6)];
        }
        const double att = after - before;
        a.blocks[static_cast<size_t>(j)].att = static_cast<float>(att);
        // attackMaximum is never below 0, since maximum starts there.
        maximum = std::max(maximum, att);
    }
    a.attackMaximum = static_cast<float>(maximum);
}

// ---------------------------------------------------------------------------
// Slices

int32_t BeatAnalysis::refineOnset(const float* x, int32_t frames, int32_t p, int32_t w) {
    // p is a block-based onset and w the search half-width. The steepest step before p - w/2 is
    // compared with the steepest after it; when the later part is steeper, the first frame whose
    // step or level clearly exceeds the earlier part is the onset.
    const int64_t b = static_cast<int64_t>(p) - w;
    const int64_t m = static_cast<int64_t>(p) - w / 2;
    // Too near the start: answers 0, which callers drop as a slice start.
    if (b < 1) return 0;
    const int64_t stop = std::min<int64_t>(static_cast<int64_t>(p) + w, frames);
    double e = 0.0;
    double d = 0.0;
    for (int64_t k = b; k < m && k < stop; ++k) {
        e = std::max(e, static_cast<double>(std::fabs(x[k] - x[k - 1])));
        d = std::max(d, static_cast<double>(std::fabs(x[k])));
    }
    double c = 0.0;
    for (int64_t k = m; k < stop; ++k) c = std::max(c, static_cast<double>(std::fabs(x[k] - x[k - 1])));
    // Nothing steeper after the midpoint: p stays.
    if (e >= c) return p;
    // Step threshold midway between e and c when e is at least c/4, else 2e; e 0.01 and c 0.2 give
    // 0.02.
    e = e >= c / 4.0 ? (e + c) / 2.0 : 2.0 * e;
    d = 2.0 * d;
    for (int64_t k = m; k < stop; ++k)
        if (std::fabs(x[k] - x[k - 1]) > e || std::fabs(x[k]) > d) return static_cast<int32_t>(k);
    // No frame passed either threshold: the window's end.
    return static_cast<int32_t>(static_cast<int64_t>(p) + w);
}

int32_t BeatAnalysis::zeroCrossingBefore(const float* x, int32_t s, double rate) {
    const float v = x[s];
    // A quiet or NaN frame is kept as the cut.
    if (!(std::fabs(v) >= 0.003f)) return s;
    // Searches back at most 10 ms, e.g. 441 frames at 44100 Hz.
    const int32_t limit = static_cast<int32_t>(0.01 * rate);
    for (int32_t step = 0; step < limit; ++step) {
        const int32_t k = s - step;
        if (k < 1) break;
        const float before = x[k - 1];
        // Answers the frame right after a sign change or a near-silent value.
        if ((before < 0.0f) != (v < 0.0f) || std::fabs(before) < 0.01f) return k;
    }
    return s;
}

void BeatAnalysis::findSlicesFromOnsets(BeatAnalysis& a, const float* x, double rate) {
    // Same floor as in the constructor; each block the threshold moves a tenth of the way back
    // toward it.
    const float floor = std::max(0.1f * a.attackMaximum, 3.0f);
    float threshold = floor;
    int32_t since = 0;
    float retrigger = 1e8f;
    const int32_t n = a.blockCount;
    for (int32_t j = 0; j <= n - 21; ++j) {
        BandBlock& b = a.blocks[static_cast<size_t>(j)];
        b.onset = 0;
        ++since;
        // After an onset six blocks are ignored, and up to the twentieth an onset needs an attack
        // above four times the last one.
        if (since <= 6 || (since <= 20 && b.att <= retrigger)) continue;
        threshold += (floor - threshold) * 0.1f;
        const BandBlock& next = a.blocks[static_cast<size_t>(j + 1)];
        const float loud = 0.03f * a.overallPeak;
        // Audible when this block or the next peaks above 3% of the overall peak; at the last
        // index only this block counts.
        const bool audible = b.peak > loud || (j < n - 21 && next.peak > loud);
        // An onset must pass the threshold and beat the next block's attack; the threshold then
        // jumps to this attack.
        if (b.att > threshold && b.att > next.att && audible) {
            b.onset = refineOnset(x, a.frameCount, j * a.blockSize, 3 * a.blockSize);
            threshold = b.att;
            since = 0;
            retrigger = 4.0f * b.att;
        }
    }

    a.slices.clear();
    a.slices.push_back({-1.0f, 0, 0, {}, 0.0f, 0, 0});
    // Only onsets of blocks 20 to n - 21 become slices; onsets refined to 0 or to the end are
    // dropped.
    for (int32_t j = 20; j <= n - 21; ++j) {
        const int32_t s = a.blocks[static_cast<size_t>(j)].onset;
        if (s <= 0 || s >= a.frameCount) continue;
        a.slices.push_back({-1.0f, s, zeroCrossingBefore(x, s, rate), {}, 0.0f, 0, 0});
    }
    a.sliceCount = static_cast<int32_t>(a.slices.size());
    a.slices.push_back({-1.0f, a.frameCount, a.frameCount, {}, 0.0f, 0, 0});
}

void BeatAnalysis::findSlicesWithOnsetDetector(BeatAnalysis& a, const float* x, double rate) {
    auto detector = std::make_unique<OnsetDetector>();
    // Without a detector at this rate the block onsets are used.
    if (!detector->setup(rate)) {
        vyDebugPrintf(32, "Beat analysis: no onset detector at %.0f Hz, slicing at the block onsets", rate);
        findSlicesFromOnsets(a, x, rate);
        return;
    }
    const int32_t frames = a.frameCount;
    const int32_t spacing = static_cast<int32_t>(0.05 * rate);
    struct Kept {
        int32_t frame;
        float strength;
    };
    std::vector<Kept> kept;
    kept.reserve(3);
    kept.push_back({0, 1.0f});
    // A peak must come more than 50 ms after the last kept one. In the first 10000 frames the
    // strength needed falls from 0.075 toward 0.025, e.g. 0.065 at frame 2000; later, and during
    // the flush, it is 0.025.
    auto accept = [&](int32_t q, float s, bool fixedThreshold) {
        if (static_cast<int64_t>(q) <= static_cast<int64_t>(kept.back().frame) + spacing) return;
        const double needed = fixedThreshold || q > 10000 ? 0.025 : 0.075 - 5e-6 * q;
        if (s > needed) kept.push_back({q, s});
    };
    for (int32_t i = 0; i < frames; ++i) {
        int32_t position = i;
        float strength = 0.0f;
        // position starts at the current frame; when process reports a peak, position and strength
        // describe it.
        if (detector->process(static_cast<float>(x[i] + kInputOffset), position, &strength, false))
            accept(position, strength, false);
    }
    // A flush may release two pending peaks, one per call.
    for (int call = 0; call < 3; ++call) {
        int32_t position = frames;
        float strength = 0.0f;
        if (!detector->process(0.0f, position, &strength, true)) break;
        accept(position, strength, true);
    }
    while (kept.size() > 1 && kept.back().frame > frames - spacing) kept.pop_back();

    // Starts within 50 ms of the end were just dropped, but the slice at frame 0 stays.
    a.slices.clear();
    for (const Kept& k : kept) a.slices.push_back({-1.0f, k.frame, k.frame, {}, 0.0f, 0, 0});
    a.sliceCount = static_cast<int32_t>(a.slices.size());
    a.slices.push_back({-1.0f, frames, frames, {}, 0.0f, 0, 0});

    if (a.tempo == 0.0f) {
        int32_t phase = 0;
        double beatsPerSecond = 0.0;
        double confidence = 0.0;
        detector->estimateTempo(phase, beatsPerSecond, confidence);
        const double t = 60.0 * beatsPerSecond;
        // The detector's tempo counts only between 60 and 180 BPM and with at least four slices;
        // otherwise the length estimate is used.
        a.tempo = t < 60.0 || t > 180.0 || a.sliceCount < 4 ? a.tempoFromLength : static_cast<float>(t);
    }
}

void BeatAnalysis::guessTempoFromLength(BeatAnalysis& a, double rate) {
    if (!rateSupported(rate)) {
        a.tempo = 120.0f;
        return;
    }
    // Halves the length until at most 0.75 s and takes that as one beat: 3 s becomes 1.5 then
    // 0.75, giving 80 BPM; 0.75 s or less keeps rate / 2 frames, 120 BPM.
    double seconds = a.frameCount / rate;
    double framesPerBeat = rate / 2.0;
    while (seconds > 0.75) {
        seconds /= 2.0;
        framesPerBeat = seconds * rate;
    }
    a.tempo = static_cast<float>(60.0 * rate / framesPerBeat);
}

// ---------------------------------------------------------------------------
// Classification

namespace {

struct Features {
    double f[5];
};

// Sum over all bands scaled by 1e-12; its results are only compared with each other.
double squaredDistance(const BeatAnalysis::SliceRecord& a, const BeatAnalysis::SliceRecord& b) {
    double sum = 0.0;
    for (int k = 0; k < BeatAnalysis::kBandCount; ++k) {
        const double d = static_cast<double>(a.bands[k]) - b.bands[k];
        sum += d * d;
    }
    return sum * 1e-12;
}

} // namespace

void BeatAnalysis::classifySlices(BeatAnalysis& a) {
    const int32_t count = a.sliceCount;
    // Needs the end entry after the last slice for slice lengths.
    if (count < 2 || static_cast<int32_t>(a.slices.size()) < count + 1) return;
    auto& sl = a.slices;
    // Kick and snare default to slice 0; the bright classes start unset and are filled below.
    a.classRepresentative[kKick] = 0;
    a.classRepresentative[kSnare] = 0;
    a.classRepresentative[kShortBright] = -1;
    a.classRepresentative[kLongBright] = -1;

    // 1. Band sums and peaks per slice.
    std::vector<char> received(static_cast<size_t>(count), 0);
    int32_t current = -1;
    for (int32_t b = 0; b < a.blockCount; ++b) {
        const int64_t blockStart = static_cast<int64_t>(b) * a.blockSize;
        // A block belongs to the last slice starting at or before its first frame; blocks before
        // the first slice are skipped.
        if (current + 1 < count && blockStart >= sl[static_cast<size_t>(current + 1)].start) {
            ++current;
            SliceRecord& s = sl[static_cast<size_t>(current)];
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.peak = 0.0f;
            received[static_cast<size_t>(current)] = 1;
        }
        if (current < 0) continue;
        SliceRecord& s = sl[static_cast<size_t>(current)];
        const BandBlock& block = a.blocks[static_cast<size_t>(b)];
        for (int k = 0; k < kBandCount; ++k) s.bands[k] += block.bands[k];
        s.peak = std::max(s.peak, block.peak);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (received[static_cast<size_t>(i)]) continue;
        SliceRecord& s = sl[static_cast<size_t>(i)];
        // A slice that got no block takes the sums of the slice before it, or zeros for slice 0.
        if (i > 0) {
            std::copy(std::begin(sl[static_cast<size_t>(i - 1)].bands), std::end(sl[static_cast<size_t>(i - 1)].bands),
                      s.bands);
            s.peak = sl[static_cast<size_t>(i - 1)].peak;
        } else {
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.peak = 0.0f;
        }
    }

    // 2. Features, normalised over all slices.
    std::vector<Features> features(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const float* b = sl[static_cast<size_t>(i)].bands;
        double* f = features[static_cast<size_t>(i)].f;
        // f[0] low energy doubled, f[1] middle bands, f[2] high bands with band 7 doubled, f[3]
        // the band where half the energy is reached, f[4] slice length in frames.
        f[0] = 2.0 * (static_cast<double>(b[0]) + b[1]);
        f[1] = static_cast<double>(b[2]) + b[3] + b[4] + b[5];
        f[2] = static_cast<double>(b[6]) + 2.0 * b[7] + b[8];
        double total = 0.0;
        for (int k = 0; k < kBandCount; ++k) total += b[k];
        f[3] = 8.0;
        double below = 0.0;  // C_k = b1 + ... + b_k
        for (int k = 1; k <= 8; ++k) {
            below += b[k - 1];
            const double nextBand = b[k];
            // Fractional band index: bands 1 and 3 with the rest 0 give total 4, half 2; at k = 1
            // below is 1 and the next band 3, so f[3] = (2 - 1) / 3 ≈ 0.33. It stays 8 when bands
            // 0-8 never reach half.
            if (total / 2.0 <= below + nextBand) {
                f[3] = nextBand != 0.0 ? (k - 1) + (total / 2.0 - below) / nextBand : k - 1;
                break;
            }
        }
        f[4] = static_cast<double>(sl[static_cast<size_t>(i + 1)].start) - sl[static_cast<size_t>(i)].start;
    }
    for (int n = 0; n < 5; ++n) {
        double high = 0.0;
        double low = -1.0;
        for (const Features& x : features) {
            high = std::max(high, x.f[n]);
            // low starts at -1 so the first value sets it.
            if (x.f[n] < low || low < 0.0) low = x.f[n];
        }
        // Each feature is scaled to 0..1 over all slices; a feature equal everywhere becomes 0.
        for (Features& x : features) x.f[n] = high > low ? (x.f[n] - low) / (high - low) : 0.0;
    }

    // 3. Flags and class representatives.
    double bestSnare = 0.0;
    double bestKick = 0.0;
    double bestShort = 0.0;
    double bestLong = 0.0;
    int32_t* rep = a.classRepresentative;
    for (int32_t i = 0; i < count; ++i) {
        SliceRecord& s = sl[static_cast<size_t>(i)];
        const double* f = features[static_cast<size_t>(i)].f;
        // Slices below 3% of the overall peak get no flags and cannot be representatives.
        if (s.peak < 0.03f * a.overallPeak) {
            s.flags = 0;
            continue;
        }
        // Low when half the energy lies in the lowest quarter of the normalised range or the low
        // feature is strong; else bright near the top, mid between. Strong middle or high energy
        // adds kMid or kBright.
        int32_t flags = f[3] < 0.25 || f[0] > 0.6 ? kLow : f[3] > 0.9 ? kBright : kMid;
        if (f[1] > 0.9) flags |= kMid;
        if (f[2] > 0.7) flags |= kBright;
        // Any kMid flag makes a snare candidate, else kLow a kick; the rest are bright, split by
        // length at half the normalised range.
        if (flags & kMid) {
            const double score = f[1] - (f[2] + f[0]) / 4.0;
            // A score must exceed 0 and the best so far; with none the default stays.
            if (score > bestSnare) {
                bestSnare = score;
                rep[kSnare] = i;
            }
        } else if (flags & kLow) {
            const double score = f[0] - (f[1] + f[2]) / 4.0;
            if (score > bestKick) {
                bestKick = score;
                rep[kKick] = i;
            }
        } else {
            const double score = f[2] - (f[1] + f[0]) / 2.0;
            int own;
            if (f[4] <= 0.5) {
                own = kShortBright;
                if (score > bestShort) {
                    bestShort = score;
                    rep[kShortBright] = i;
                }
            } else {
                flags |= kLong;
                own = kLongBright;
                if (score > bestLong) {
                    bestLong = score;
                    rep[kLongBright] = i;
                }
            }
            // A bright slice whose own class still has no representative becomes the long-bright
            // one.
            if (rep[own] < 0) rep[kLongBright] = i;
        }
        s.flags = flags;
    }
    // Unset bright classes borrow from each other, falling back to slice 0.
    if (rep[kShortBright] < 0) rep[kShortBright] = rep[kLongBright] >= 0 ? rep[kLongBright] : 0;
    if (rep[kLongBright] < 0) rep[kLongBright] = rep[kShortBright];

    // 4. Group list: the class representatives, then every other slice.
    constexpr size_t kMergeLimit = 64;
    // The four representatives may repeat a slice; every other slice follows in order, and -1 pads
    // the list to kGroupCount.
    std::vector<int32_t> list(rep, rep + 4);
    for (int32_t i = 0; i < count; ++i)
        if (i != rep[0] && i != rep[1] && i != rep[2] && i != rep[3]) list.push_back(i);
    while (list.size() < kGroupCount) list.push_back(-1);
    const size_t listed = list.size();
    // Each merge round compares every pair, so only the first 64 entries take part.
    if (list.size() > kMergeLimit) list.resize(kMergeLimit);
    // Group labels start as slice indices and are relabelled as entries merge.
    for (int32_t i = 0; i < count; ++i) sl[static_cast<size_t>(i)].group = i;

    // 5. Merge the closest entries down to sixteen.
    while (list.size() > kGroupCount) {
        double best = HUGE_VAL;
        size_t bi = 0;
        size_t bj = 4;
        // j starts at 4, so at most one entry of a pair is a class representative, and those four
        // are never absorbed.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = 4; j < list.size(); ++j) {
                if (j == i) continue;
                const double d = squaredDistance(sl[static_cast<size_t>(list[i])], sl[static_cast<size_t>(list[j])]);
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        size_t absorbed = bj;
        size_t keeper = bi;
        // Between two ordinary entries the louder stays; on equal peaks the entry at bi is
        // absorbed.
        if (bi >= 4 && !(sl[static_cast<size_t>(list[bj])].peak < sl[static_cast<size_t>(list[bi])].peak)) {
            absorbed = bi;
            keeper = bj;
        }
        const int32_t gone = list[absorbed];
        const int32_t stays = list[keeper];
        for (int32_t i = 0; i < count; ++i)
            if (sl[static_cast<size_t>(i)].group == gone) sl[static_cast<size_t>(i)].group = stays;
        // The absorbed entry is replaced by the last one, so order past position 4 is lost until
        // the sort below.
        list[absorbed] = list.back();
        list.pop_back();
    }

    // 6. Entries 4-15 by falling low band (empty entries last).
    auto lowFeature = [&](int32_t slice) { return slice < 0 ? -HUGE_VAL : features[static_cast<size_t>(slice)].f[0]; };
    // Twelve bubble passes suffice to order the twelve entries 4-15 by falling f[0], with empty
    // (-1) entries last.
    for (int pass = 0; pass < 12; ++pass)
        for (size_t i = 4; i + 1 < kGroupCount; ++i)
            if (lowFeature(list[i + 1]) > lowFeature(list[i])) std::swap(list[i], list[i + 1]);
    std::copy(list.begin(), list.begin() + kGroupCount, a.groupRepresentative);

    for (int32_t i = 0; i < count; ++i) {
        SliceRecord& s = sl[static_cast<size_t>(i)];
        // A slice's group becomes the list position of its label.
        int32_t found = -1;
        for (int g = 0; g < kGroupCount && found < 0; ++g)
            if (list[static_cast<size_t>(g)] == s.group) found = g;
        if (found < 0 && listed > kMergeLimit) {
            // Slices beyond those that took part in merging join the group
            // whose representative is closest in band sums.
            double best = HUGE_VAL;
            for (int g = 0; g < kGroupCount; ++g) {
                if (list[static_cast<size_t>(g)] < 0) continue;
                const double d = squaredDistance(s, sl[static_cast<size_t>(list[static_cast<size_t>(g)])]);
                if (d < best) {
                    best = d;
                    found = g;
                }
            }
        }
        // A slice matching no entry ends in group 0.
        s.group = std::max(found, 0);
    }
}

// ---------------------------------------------------------------------------
// Slice tail

float BeatAnalysis::computeSliceTail(const float* mono, const Sample& sample, double rate, int32_t a, int32_t* end,
                                     int32_t w) {
    // a is the slice start, *end its end (capped at the usable frames) and w the symmetry window.
    // Searches the last 50 ms, at most a quarter of the slice, for the frame around which the
    // signal is most nearly mirror-symmetric, moves *end there and answers a value that falls as
    // the slice grows.
    if (!end || !rateSupported(rate) || a < 0 || w < 0) return 0.0f;
    const int32_t frames = usableFrames(sample);
    const int64_t e0 = std::min<int64_t>(*end, frames);
    // Slices shorter than three windows stay unchanged and answer 0.
    if (e0 - a < 3 * static_cast<int64_t>(w)) return 0.0f;
    const int64_t h = w / 2;
    const int64_t last = e0 - h - 1;
    const int64_t span = std::min<int64_t>(static_cast<int64_t>(0.05 * rate), (last - a) / 4);
    const int64_t first = last - span - h;  // lowest frame read; highest is e0 - 1
    if (first < 0 || last < a) return 0.0f;

    std::vector<float> mixed;
    const float* x = mono;
    if (!x) {
        if (sample.formatCode == 32 && sample.channels == 1) {
            x = static_cast<const float*>(sample.data);
        } else {
            // Only frames from first to e0 are mixed; raw integers suffice, as only the comparison
            // below uses them.
            mixed.assign(static_cast<size_t>(e0), 0.0f);
            const auto* data = static_cast<const uint8_t*>(sample.data);
            for (int64_t f = first; f < e0; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < sample.channels; ++c)
                    sum += valueAt(data, sample.formatCode, f * sample.channels + c, true);
                mixed[static_cast<size_t>(f)] = sum;
            }
            x = mixed.data();
        }
    }

    int64_t winner = last - span;
    double smallest = HUGE_VAL;
    for (int64_t i = last - span; i <= last; ++i) {
        double d = 0.0;
        // Sum of |x[i+l] - x[i-l]| over the window; the smallest sum wins, the earliest on ties.
        for (int64_t l = -h; l < h; ++l) d += std::fabs(x[i + l] - x[i - l]);
        if (d < smallest) {
            smallest = d;
            winner = i;
        }
    }
    *end = static_cast<int32_t>(winner + h);
    // Example: a one-second slice at 44100 Hz answers 0.2 × 44100 / 44100 = 0.2; slices under
    // about 0.57 s hit the 0.35 cap.
    return static_cast<float>(std::min(0.2 * rate / static_cast<double>(winner + h - a), 0.35));
}

} // namespace Rux::Vy
