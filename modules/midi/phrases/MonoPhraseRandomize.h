#pragma once
// The randomizer of the monophonic piano roll: it rebuilds a phrase from the
// built-in rhythm and pitch patterns nearest to the phrase's own character,
// moved into its key and octave and mixed back with it, and varies the
// per-note lanes (velocity, filter, decay, pan, glide). It runs on the
// editor's thread; its working phrases live on the heap.

#include <cstdint>
#include <memory>

#include "modules/midi/phrases/PhraseRecords.h"
#include "platform/Random.h"

namespace Rux::Vy {

class MonoPhraseRandomize {
public:
    MonoPhraseRandomize();
    ~MonoPhraseRandomize();

    // Depth 0..1 (its class 0.1, 0.5 or 1.0), the switches (recombine,
    // velocity, filter, decay, pan, glide) and the edit grid.
    void configure(float depth, const bool switches[6], float grid);
    void randomizePhrase(MonoPhraseRecord& phrase);

    // The steps, on the phrase being edited (source).
    void recombinePhrase(MonoPhraseRecord& phrase);
    int32_t pickRhythmPattern(const MonoPhraseRecord& source, float x);
    int32_t pickPitchPattern(const MonoPhraseRecord& source, float x);
    void buildPatternPhrase(MonoPhraseRecord& out, const MonoPhraseRecord& source, int32_t rhythm, int32_t pitch) const;
    void mixPhrases(MonoPhraseRecord& out, const MonoPhraseRecord& base, const MonoPhraseRecord& other, float p);
    void matchPhraseKey(const MonoPhraseRecord& source, MonoPhraseRecord& generated);
    void repeatPhraseHead(MonoPhraseRecord& phrase, float x) const;

    // Per pattern: density, average length, movement, range.
    const float* statistics(int32_t i) const { return stats_[i]; }
    float depthClass() const { return class_; }

    rux::platform::Random random;

private:
    float draw() { return static_cast<float>(random.next()); }

    float stats_[32][4] = {};
    float depth_ = 0.5f;
    float class_ = 0.5f;
    bool switches_[6] = {true, false, false, false, false, false};
    float grid_ = 0.25f;
    std::unique_ptr<MonoPhraseRecord> work_[4];
};

} // namespace Rux::Vy
