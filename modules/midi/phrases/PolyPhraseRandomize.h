#pragma once
// The randomizer of the polyphonic phrase sequencer: it splits a phrase into
// chord layers and monophonic lines, regrows each from built-in rhythm and
// pitch-contour templates chosen near the voice's own character, mixes the
// result back with the voice, re-attaches the chord notes and moves the
// notes into a related scale; its lane switches vary the level, cutoff,
// decay and pan of every event. It runs on the editor's thread and keeps
// its working phrases on the heap.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/midi/phrases/PhraseRecords.h"
#include "platform/Random.h"

namespace Rux::Vy {

class PolyPhraseRandomize {
public:
    static constexpr int32_t kRhythmRows = 22;
    static constexpr int32_t kContourRows = 32;
    static constexpr int32_t kScales = 14;

    PolyPhraseRandomize();
    virtual ~PolyPhraseRandomize();

    // Depth (0..1; its class 0.1, 0.5 or 1.0) and the switches Phrase,
    // Level, Cutoff, Decay, Pan.
    void configure(float depth, bool phrase, bool level, bool cutoff, bool decay, bool pan);
    // Rewrites the phrase (its loop stays).
    void randomizePhrase(PhraseRecord& phrase);

    struct Key {
        int32_t scale;
        int32_t root;
    };
    // The scale and root that leave the fewest notes outside.
    static Key findKey(const PhraseRecord& phrase);
    // Template features: density, length, movement, range.
    const float* features(int32_t row) const { return features_[row]; }
    float depthClass() const { return class_; }

    // The generator of the draws (seeded per instance; tests seed it).
    rux::platform::Random random;

private:
    using Voice = std::vector<PhraseEvent>;

    float u();
    float s();
    float h();
    void reorderPhrase(PhraseRecord& p);
    void regrowVoice(Voice& voice);
    int32_t chooseRhythm(const PhraseRecord& v, float spread);
    int32_t chooseContour(const PhraseRecord& v, float spread);
    void buildTemplate(PhraseRecord& out, int32_t rhythm, int32_t contour);
    void combine(PhraseRecord& out, const PhraseRecord& base, const PhraseRecord& donor, float chance);
    void retune(PhraseRecord& g, const PhraseRecord& v);
    void fold(PhraseRecord& p, float at);
    void lanePass(PhraseRecord& p);

    float class_ = 0.1f;
    float depth_ = 0.5f;
    bool switches_[5] = {true, false, false, false, false};
    float features_[kContourRows][4] = {};
    // The phrase being randomized (its loop and levels).
    const PhraseRecord* source_ = nullptr;
    float loopStart_ = 0.0f;
    float loopEnd_ = 8.0f;
    // Working phrases, allocated once.
    std::unique_ptr<PhraseRecord> work_[8];
};

} // namespace Rux::Vy
