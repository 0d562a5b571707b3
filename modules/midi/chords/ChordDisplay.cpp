/*
 * Estimates the chord in stereo audio while passing that audio through unchanged. The constructor
 * builds a Hann window and calls prepare, which derives the decimation factor and resets both
 * analysis buffers. process mixes the input to mono, low-passes it, and feeds one sample in every
 * decimation_ to both buffers through take. When a buffer is full and loud enough, analyse runs
 * the FFT, folds the magnitudes into twelve pitch-class bins, picks a chord with
 * Chromagram::findChord, and posts a display line that idle drains on the control side.
 */
#include "modules/midi/chords/ChordDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/ComplexFft.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordTables.h"

namespace Rux::Vy {

namespace {

// Weights are indexed upward from the strongest bin. The first three templates score major triads
// and the last three minor ones, which findChord reports through best > 2.
struct ChromaTemplate {
    int32_t offset;      // the root below the strongest bin
    float weights[12];   // bins above the strongest bin
};

const ChromaTemplate kChromaChordTemplates[6] = {
    {0, {1.1f, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}},
    {4, {1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0}},
    {7, {1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1.0f, 0, 0}},
    {0, {1.0f, 0, 0, 1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0}},
    {3, {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 0}},
    {7, {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0}},
};

constexpr int32_t kChromaMagnitudes = 820;

} // namespace

// Takes the strongest bin (the lowest index on ties) and scores each template as a weighted sum of
// the bins read upward from it. The first template with the highest positive score wins; template
// 0 stays when no score is above 0. Example: strongest bin E (4) with template 1 winning gives
// root (4 - 4 + 12) % 12 = 0, C major; without a result record the return is (0 + 3) % 12 = 3.
int32_t Chromagram::findChord(ChordResult* result) const {
    int32_t a = 0;
    for (int32_t i = 1; i < 12; ++i)
        if (bins[i] > bins[a]) a = i;
    int32_t best = 0;
    float bestScore = 0.0f;
    for (int32_t t = 0; t < 6; ++t) {
        float score = 0.0f;
        for (int32_t k = 0; k < 12; ++k) score += bins[(a + k) % 12] * kChromaChordTemplates[t].weights[k];
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    const int32_t root = (a - kChromaChordTemplates[best].offset + 12) % 12;
    if (!result) return (root + 3) % 12;
    result->root = root;
    result->minor = best > 2;
    return root;
}

ChordDisplay::ChordDisplay(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyEffect(parent, streamInfo) {
    for (int32_t i = 0; i < kFftSize; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize));
    lowpass_.init();
    prepare(streamInfo);
}

bool ChordDisplay::prepare(zpStreamInfo* streamInfo) {
    VyEffect::prepare(streamInfo);
    const float rate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // Example: at 44100 Hz, 44100 × 0.000125 = 5.51 rounds to 6, giving a decimated rate of 7350;
    // at 96000 Hz the factor is 12. The low-pass cutoff below shrinks in the same proportion.
    decimation_ = std::max(1, static_cast<int32_t>(std::trunc(rate * 0.000125f + 0.5f)));
    countdown_ = decimation_;
    decimatedRate_ = rate / static_cast<float>(decimation_);
    lowpass_.init();
    lowpass_.setCutoff(0.47f / static_cast<float>(decimation_));
    std::memset(a_.data, 0, sizeof(a_.data));
    std::memset(b_.data, 0, sizeof(b_.data));
    // Buffer a starts half full, with its first half zero, so the two buffers complete alternately
    // every 1024 decimated samples.
    a_.position = kFftSize / 2;
    b_.position = 0;
    a_.peak = b_.peak = 0.0f;
    return true;
}

int32_t ChordDisplay::process(const ProcessBlockArgs& args) {
    const int32_t n = args.numFrames;
    if (n <= 0) return 0;
    const bool silent = args.flags && (*args.flags & BlockFlags::InputSilent);
    // Output silence is cleared whenever the input is not flagged silent, even when the input
    // pointers below are missing.
    if (args.flags && !silent) *args.flags &= ~BlockFlags::OutputSilent;
    if (!args.inputs || !args.inputs[0]) return 0;
    const float* left = args.inputs[0] + args.offset;
    const float* right = (args.inputs[1] ? args.inputs[1] : args.inputs[0]) + args.offset;
    if (args.outputs) {
        for (int32_t c = 0; c < 2; ++c) {
            const float* in = c == 0 ? left : right;
            float* out = args.outputs[c] ? args.outputs[c] + args.offset : nullptr;
            if (out && out != in) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const double x = (static_cast<double>(left[i]) + static_cast<double>(right[i]) + 1e-8) * 0.5;
        const auto y = static_cast<float>(lowpass_.tick(x));
        // The filter runs on every sample, but only every decimation_-th output is kept.
        if (--countdown_ > 0) continue;
        countdown_ = decimation_;
        take(a_, y);
        take(b_, y);
    }
    return 0;
}

void ChordDisplay::take(Buffer& buffer, float y) {
    buffer.peak = std::max(buffer.peak, std::fabs(y));
    buffer.data[2 * buffer.position] = y * window_[buffer.position];
    buffer.data[2 * buffer.position + 1] = 0.0f;
    if (++buffer.position < kFftSize) return;
    // A buffer whose peak never rose above 0.001 is dropped unanalysed, so a quiet passage leaves
    // the last line and the analysis count unchanged.
    if (buffer.peak > 0.001f) analyse(buffer);
    buffer.position = 0;
    buffer.peak = 0.0f;
}

void ChordDisplay::analyse(Buffer& buffer) {
    complexFft(buffer.data, kFftSize, false, nullptr, 0.0f, 0);
    for (int32_t k = 0; k < kChromaMagnitudes; ++k) {
        const float re = buffer.data[2 * k];
        const float im = buffer.data[2 * k + 1];
        magnitude_[k] = std::sqrt(re * re + im * im);
    }
    std::fill(std::begin(chroma_.bins), std::end(chroma_.bins), 0.0f);
    const float spacing = decimatedRate_ / static_cast<float>(kFftSize);
    const auto k0 = static_cast<int32_t>(std::trunc(143360.0f / decimatedRate_ + 0.5f));
    // Bins below k0 are skipped. At a decimated rate of 7350 the spacing is about 3.59 per bin and
    // k0 = trunc(19.50 + 0.5) = 20. Each bin adds its magnitude multiplied by the magnitudes at
    // half and a quarter of its index, so a partial counts most when energy also lies one and two
    // octaves below.
    for (int32_t k = std::max(1, k0); k < kChromaMagnitudes; ++k) {
        const float f = static_cast<float>(k) * spacing;
        const auto pitch = static_cast<int32_t>(std::trunc(std::log(f) * 17.31234f - 35.8763f));
        const int32_t pc = ((pitch % 12) + 12) % 12;
        chroma_.bins[pc] += magnitude_[k] * magnitude_[k / 2] * magnitude_[k / 4];
    }
    ChordResult chord;
    chroma_.findChord(&chord);
    // The chord is found on the raw bins; scaling to the largest bin only shapes the numerals.
    float g = 0.0f;
    for (float v : chroma_.bins) g = std::max(g, v);
    if (g > 0.0f)
        for (float& v : chroma_.bins) v *= 1.0f / g;

    char line[kLineBytes];
    int32_t at = 0;
    for (float v : chroma_.bins) {
        // Each numeral is round(9 × sqrt(v)): v = 1 gives 9 and v = 0.5 gives 6.
        const long digit = std::lrint(std::sqrt(std::max(0.0f, v)) * 9.0f);
        line[at++] = static_cast<char>('0' + std::clamp<long>(digit, 0, 9));
    }
    line[at++] = ' ';
    for (const char* r = kChordRootNames[chord.root]; *r; ++r) line[at++] = *r;
    if (chord.minor) line[at++] = 'm';
    line[at] = 0;
    // Line length: twelve numerals, a blank, the root name, an optional 'm' and a terminator, well
    // inside kLineBytes.
    std::memcpy(lastLine_, line, sizeof(lastLine_));
    displayLines.post("%s", line);
    ++analyses_;
}

void ChordDisplay::idle() {
    displayLines.drain();
    VyEffect::idle();
}

zpDSP* createChordDisplay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ChordDisplay>(parent, streamInfo);
}

} // namespace Rux::Vy
