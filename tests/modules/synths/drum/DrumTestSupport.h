#pragma once
// The drum synthesizer in the instrument rig: made by name with the built
// content folder (drumkitgen's output, RUX_DRUMKIT_DIR) or without content,
// models chosen through the module's own path (parameter, idle, next block),
// and the measurements the drum tests share.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/VyContent.h"
#include "modules/synths/drum/DrumSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"

namespace drumtest {

using Rux::Vy::DrumSynth;

inline const char* drumKitDir() { return RUX_DRUMKIT_DIR; }

// One content store for the whole program: the recordings are loaded once
// and shared by every rig.
inline Rux::Vy::content& sharedStore() {
    static Rux::Vy::content* store = new Rux::Vy::content();
    return *store;
}

struct DrumRig {
    synthrig::InstrumentRig rig;
    DrumSynth* synth = nullptr;

    explicit DrumRig(bool withContent = true, float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        rig.patch().contentStore = &sharedStore();
        synth = rig.add<DrumSynth>("DrumSynth");
        rig.prepare();
        if (withContent) loadContent();
    }
    bool loadContent() {
        const std::string root = drumKitDir();
        return synth->setData(Rux::Vy::kDrumDataContentRoot, root.c_str(), static_cast<int32_t>(root.size()) + 1);
    }
    // The housekeeping call and one short block, so that a requested preset
    // is read and applied.
    void settle() {
        synth->idle();
        rig.render(64);
        synth->idle();
    }
    void select(int32_t instrument, int32_t model) {
        const zpParameterType* list = Rux::Vy::drumModelListType(instrument);
        synth->setParameter(0, synth->getParameterInfo(0)->type->fromStepIndex(instrument));
        rig.render(16);
        synth->setParameter(1, list->fromStepIndex(model));
        rig.render(16);
        settle();
    }
    // Every layer off (to try one layer alone).
    void allLayersOff() {
        for (int32_t row : {16, 253, 44, 79, 109, 144, 174, 193, 212, 231}) synth->setParameter(row, 0.0f);
        for (int32_t m = 0; m < 8; ++m) synth->setParameter(8 + m, synth->getParameter(8 + m));
    }
    void set(const char* key, float value) {
        for (int32_t i = 0; i < synth->getNumParameters(true); ++i)
            if (std::strcmp(synth->getParameterInfo(i)->key, key) == 0) {
                synth->setParameter(i, value);
                return;
            }
        ADD_FAILURE() << "no row " << key;
    }
    // Plays one note at the rig's current time and renders it; the rendered
    // frames are what the note made.
    std::vector<float> playNote(int note, int velocity, double seconds, bool right = false) {
        rig.clearOutput();
        rig.midiAt(rig.now(), 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
        rig.midiAt(rig.now() + 480, 0x80, static_cast<uint8_t>(note), 64);
        rig.render(static_cast<int64_t>(seconds * rig.sampleRate()));
        return right ? rig.right() : rig.left();
    }
    // Lets every voice end (and a capture complete) before the next note.
    void rest(double seconds = 0.05) {
        rig.controllerAt(rig.now(), 120, 0);
        rig.render(static_cast<int64_t>(seconds * rig.sampleRate()));
        for (int i = 0; i < 400 && synth->fadeVoiceInUse(); ++i) synth->idle();
        rig.render(64);
        rig.clearOutput();
    }
};

// Power-weighted spectral centroid in Hz.
inline double centroid(std::span<const float> x, double rate) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, rate);
    double num = 0.0, den = 0.0;
    for (size_t k = 1; k < s.binCount(); ++k) {
        const double p = s.magnitudes[k] * s.magnitudes[k];
        num += p * s.binFrequency(k);
        den += p;
    }
    return den > 0.0 ? num / den : 0.0;
}

// Seconds after which the 10 ms RMS stays below peak RMS - dropDb.
inline double decayTime(std::span<const float> x, double rate, double dropDb) {
    const auto window = static_cast<size_t>(rate * 0.01);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= x.size(); start += window) {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i) sum += static_cast<double>(x[i]) * x[i];
        levels.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    double peak = 0.0;
    for (double l : levels) peak = std::max(peak, l);
    const double limit = peak * std::pow(10.0, -dropDb / 20.0);
    size_t last = 0;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > limit) last = i + 1;
    return static_cast<double>(last * window) / rate;
}

// Energies of third-octave bands from 50 Hz to 16 kHz, in dB.
inline std::vector<double> bandLevels(std::span<const float> x, double rate) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, rate);
    std::vector<double> bands;
    for (double lo = 50.0; lo < 16000.0; lo *= std::pow(2.0, 1.0 / 3.0)) {
        const double hi = lo * std::pow(2.0, 1.0 / 3.0);
        double e = 0.0;
        for (size_t k = 1; k < s.binCount(); ++k) {
            const double f = s.binFrequency(k);
            if (f >= lo && f < hi) e += s.magnitudes[k] * s.magnitudes[k];
        }
        bands.push_back(10.0 * std::log10(e + 1e-20));
    }
    return bands;
}

} // namespace drumtest
