/*
 * Builds test samples in memory and registers them with a content store. addSample fills an
 * interleaved buffer from a SampleRecipe's value callback in 16-bit, 24-bit or float form, and
 * sineWave supplies such a callback. setText hands a nul-terminated string to a module's setData.
 * ContentRig puts its store into the rig's patch when it is constructed, before any module is
 * added.
 */
#pragma once
// Shared by the instrument-model tests: samples registered with a content
// store as loaded files would be, and a rig whose patch has that store.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "tests/modules/synths/InstrumentRig.h"

namespace modeltest {

struct SampleRecipe {
    const char* name;
    // The defaults describe one second of mono float at 48 kHz; a null value leaves every sample
    // at zero.
    int32_t frames = 48000;
    int32_t channels = 1;
    int32_t format = 32;
    float rate = 48000.0f;
    std::function<float(int32_t frame, int32_t channel)> value;
};

inline Rux::Vy::Sample* addSample(Rux::Vy::content& store, const SampleRecipe& recipe) {
    auto* s = new Rux::Vy::Sample(recipe.name, &store);
    const int32_t n = recipe.frames * recipe.channels;
    const int32_t bytes = recipe.format / 8;
    // calloc zeroes the buffer; frames are interleaved, with the channel index varying fastest.
    auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), static_cast<size_t>(bytes)));
    for (int32_t f = 0; f < recipe.frames; ++f)
        for (int32_t c = 0; c < recipe.channels; ++c) {
            const float v = recipe.value ? recipe.value(f, c) : 0.0f;
            uint8_t* p = data + static_cast<size_t>(f * recipe.channels + c) * static_cast<size_t>(bytes);
            if (recipe.format == 16) {
                // For example, 0.5 x 32767 = 16383.5, which rounds to even, giving 16384.
                const auto i = static_cast<int16_t>(std::lrint(v * 32767.0f));
                std::memcpy(p, &i, 2);
            } else if (recipe.format == 24) {
                // Stored as the low three bytes, little-endian: 0.5 gives 4194304, written as
                // bytes 00 00 40.
                const auto i = static_cast<int32_t>(std::lrint(v * 8388607.0f));
                p[0] = static_cast<uint8_t>(i);
                p[1] = static_cast<uint8_t>(i >> 8);
                p[2] = static_cast<uint8_t>(i >> 16);
            } else {
                std::memcpy(p, &v, 4);
            }
        }
    s->data = data;
    s->size = n * bytes;
    s->frames = recipe.frames;
    s->channels = recipe.channels;
    s->formatCode = static_cast<int8_t>(recipe.format);
    s->sampleRate = recipe.rate;
    store.registerItem(s, true, false);
    return s;
}

inline std::function<float(int32_t, int32_t)> sineWave(double hz, double rate, float amplitude = 0.5f) {
    // Captured by value; the channel is ignored, so every channel gets the same wave, and 1000 Hz
    // at 48000 repeats every 48 frames.
    return [=](int32_t f, int32_t) {
        return amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * f / rate));
    };
}

inline bool setText(zpDSP& module, int32_t id, const char* text) {
    // The length counts the terminating nul, so "pluck" passes 6.
    return module.setData(id, text, static_cast<int32_t>(std::strlen(text)) + 1);
}

// Distance of f from a reference in cents.
inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// A rig whose patch has a content store (the store outlives the rig).
struct ContentRig {
    // Declared before rig, so it is constructed first and destroyed last.
    Rux::Vy::content store;
    synthrig::InstrumentRig rig;
    explicit ContentRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        rig.patch().contentStore = &store;
    }
};

} // namespace modeltest
