#pragma once
// What the players of both phrase sequencers (the polyphonic phrase sequencer
// and the monophonic piano roll) do alike: the stream rates in phrase units,
// the groove curves, the master groove of the owner, the scale of a Scale
// parameter entry, phrase names and the retune message of a transposition.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/zpStreamInfo.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy::phrase {

// The rates a player counts phrase units in: a phrase unit is a quarter note
// at speed factor 1. The bar is folded into 2..7 quarter notes (4 when the
// host tells none).
struct PlayerRates {
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    double unitsPerSample = 0.0;
    double samplesPerUnit = 22050.0;
    float barLength = 4.0f;

    // Takes what info tells that is usable; the rest stays as it was.
    void read(zpStreamInfo& info, float speedFactor) {
        const float rate = info.getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) {
            sampleRate = rate;
            inverseSampleRate = 1.0f / rate;
        }
        const double bps = info.getBeatsPerSample();
        const double spb = info.getSamplesPerBeat();
        if (bps > 0.0 && spb > 0.0 && std::isfinite(bps) && std::isfinite(spb)) {
            unitsPerSample = bps * speedFactor;
            samplesPerUnit = spb / speedFactor;
        }
        double bar = info.getQuarterNotesPerBar();
        if (!(bar > 0.0) || !std::isfinite(bar)) bar = 4.0;
        while (bar > 7.0) bar *= 0.5;
        while (bar < 2.0) bar *= 2.0;
        barLength = static_cast<float>(bar);
    }
};

// The master groove curve of the owner ('mgrv': 16 floats), as a player reads it.
struct MasterGroove {
    float curve[16] = {};
    bool valid = false;
};

inline MasterGroove masterGrooveFrom(const void* answer, int32_t size) {
    MasterGroove m;
    m.valid = answer && size == 64;
    if (m.valid) std::memcpy(m.curve, answer, 64);
    return m;
}

// A 16-point curve over one bar, read at time t with linear interpolation
// (the last point leads back to the first).
inline float grooveCurveAt(const float* curve, float t, float barLength) {
    const float s = positiveFmod(positiveFmod(t, barLength > 0.0f ? barLength : 4.0f) * 4.0f, 16.0f);
    const int32_t i = std::clamp(static_cast<int32_t>(s), 0, 15);
    const float f = s - static_cast<float>(i);
    return (1.0f - f) * curve[i] + f * curve[(i + 1) % 16];
}

// The groove offset at time t before the depth for the modes both players
// share: 0 the master curve when given, 1..4 swing, 5 the laid-back curve and
// 6 the ahead curve (both at a fifth of their values). Any other mode: 0.
inline float grooveOffset(int32_t mode, float t, float barLength, const float* master, const float* laidBack,
                          const float* ahead) {
    switch (mode) {
    case 0: return master ? grooveCurveAt(master, t, barLength) : 0.0f;
    case 1: return swingDelay(t, 0.125f);
    case 2: return swingDelay(t, 0.25f);
    case 3: return swingDelay(t, 0.5f);
    case 4: return swingDelay(t, 1.0f);
    case 5: return grooveCurveAt(laidBack, t, barLength) * 0.2f;
    case 6: return grooveCurveAt(ahead, t, barLength) * 0.2f;
    default: return 0.0f;
    }
}

// The swing step of a groove mode (0..7); 0 where the mode does not swing.
inline float swingStepOf(int32_t grooveMode) {
    constexpr float kSwing[8] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
    return kSwing[grooveMode];
}

// The scale of a Scale parameter entry (0..24): 0 none, then major and minor
// on each of the 12 roots.
struct ScaleChoice {
    int32_t type = 0;
    int32_t root = 0;
};

inline ScaleChoice scaleOfEntry(int32_t entry) {
    return {entry == 0 ? 0 : (entry % 2 ? 1 : 2), entry == 0 ? 0 : (entry - 1) / 2};
}

// Stores a phrase name given as NUL-terminated text of at most 125
// characters, or as the 128-byte block the module answers. False (and the
// name unchanged) when it is longer.
inline bool storePhraseName(char* name, const uint8_t* bytes, int32_t size) {
    if (size > kPhraseNameMaxLength && size != kPhraseNameBytes) return false;
    const size_t length = bytes ? strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : 0;
    if (length > static_cast<size_t>(kPhraseNameMaxLength)) return false;
    std::memset(name, 0, kPhraseNameBytes);
    if (length) std::memcpy(name, bytes, length);
    return true;
}

// The message that moves the notes sounding downstream by change semitones.
inline void retuneMessage(uint8_t (&message)[12], int32_t change) {
    std::memset(message, 0, sizeof(message));
    message[0] = 0x20;
    const float semitones = static_cast<float>(change);
    std::memcpy(message + 4, &semitones, 4);
    const uint16_t one = 1;
    std::memcpy(message + 8, &one, 2);
}

} // namespace Rux::Vy::phrase
