/*
 * Builds in-memory samples registered with a content store, plus the signals and the onset search
 * that the sample-player tests use. addTestSample fills an interleaved calloc'd buffer from the
 * material's value function, as clamped 16-bit integers or raw floats, then sets the Sample's
 * fields and registers it. toneOf and clicksAt return such value functions, beatFrames supplies
 * the positions for clicksAt, and onsetsAbove finds the clicks again in rendered output.
 */
#include "tests/modules/synths/SampleFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace synthrig {

namespace {
constexpr double kFixturePi = 3.14159265358979323846;
}

Rux::Vy::Sample* addTestSample(Rux::Vy::content& store, const TestSampleMaterial& material) {
    auto* s = new Rux::Vy::Sample(material.name, &store);
    const int32_t n = material.frames * material.channels;
    const int32_t bytes = material.format / 8;
    // Two zeroed elements are allocated beyond the size reported in the Sample.
    auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n) + 2, static_cast<size_t>(bytes)));
    for (int32_t f = 0; f < material.frames; ++f)
        for (int32_t c = 0; c < material.channels; ++c) {
            const float v = material.value ? material.value(f, c) : 0.0f;
            // The buffer is interleaved: frame f, channel c sits at element f × channels + c.
            uint8_t* p = data + static_cast<size_t>(f * material.channels + c) * bytes;
            if (material.format == 16) {
                // The value is clamped to ±1 before scaling; 0.5 gives 16383.5, which lrint rounds
                // to 16384.
                const auto i = static_cast<int16_t>(std::lrint(std::fmax(-1.0f, std::fmin(1.0f, v)) * 32767.0f));
                std::memcpy(p, &i, 2);
            } else {
                std::memcpy(p, &v, 4);
            }
        }
    s->data = data;
    s->size = n * bytes;
    s->frames = material.frames;
    s->channels = material.channels;
    s->formatCode = static_cast<int8_t>(material.format);
    s->shownBitDepth = static_cast<int8_t>(material.format);
    s->sampleRate = material.rate;
    s->loopEnd = material.loopEnd;
    s->loopLength = material.loopLength;
    s->rootKey = material.rootKey;
    s->tempo = material.tempo;
    store.registerItem(s, true, false);
    return s;
}

std::function<float(int32_t, int32_t)> toneOf(double hz, double rate, float amplitude) {
    // The lambda captures by value, so it stays usable after the caller's arguments are gone; the
    // channel argument is ignored, so every channel gets the same tone.
    return [=](int32_t f, int32_t) {
        return amplitude * static_cast<float>(std::sin(2.0 * kFixturePi * hz * f / rate));
    };
}

std::function<float(int32_t, int32_t)> clicksAt(std::vector<int32_t> frames, double rate, float amplitude) {
    // Each click lasts 4 ms, which is 192 frames at 48 kHz.
    const auto length = static_cast<int32_t>(rate * 0.004);
    return [=](int32_t f, int32_t) {
        // The first listed click that covers f wins; overlapping clicks are not summed.
        for (int32_t start : frames) {
            const int32_t d = f - start;
            if (d >= 0 && d < length)
                return amplitude * static_cast<float>(std::exp(-d / (0.001 * rate)) *
                                                      std::sin(2.0 * kFixturePi * 2000.0 * d / rate + 0.5));
        }
        return 0.0f;
    };
}

std::vector<int32_t> beatFrames(int32_t beats, double bpm, double rate) {
    std::vector<int32_t> frames;
    // At 120 bpm and 48 kHz, beat b falls on frame 24000 × b.
    for (int32_t b = 0; b < beats; ++b) frames.push_back(static_cast<int32_t>(std::lround(b * 60.0 / bpm * rate)));
    return frames;
}

std::vector<int64_t> onsetsAbove(const std::vector<float>& x, double threshold, int64_t gap) {
    std::vector<int64_t> onsets;
    // Starting at gap lets a loud first sample count as an onset. Every loud sample resets the
    // count, so dips inside a click shorter than gap add no onsets.
    int64_t quiet = gap;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (quiet >= gap) onsets.push_back(static_cast<int64_t>(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

} // namespace synthrig
