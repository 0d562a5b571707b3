#pragma once
// Onset detector and tempo estimation for a mono signal.
//
// The detector splits the signal into eight bands with a cascade of seven
// complementary filter stages, compares for each band the energy of the last
// ~12 ms (short window) with the 30 ms before it (long window), sums the
// weighted excess into an onset function and picks its peaks with fixed
// spacings (25 ms to confirm a peak, 50 ms to merge neighbours). Confirmed
// onsets are reported one by one and the first 128 are kept with their band
// values; estimateTempo then searches bar lengths between 1.333 s and 4 s
// that fit those onsets (regular grids, a kick/snare backbeat and the
// repetition of spectral shapes one bar later).
//
// Use: allocate on the heap (the record holds its rings, about 1.1 MB), call
// setup once with the rate, feed every sample (plus 1e-8) with its index, then
// flush with sample 0 and the flushing flag until process returns false, and
// ask for the tempo. Nothing allocates after construction.
//
// Supported rates are kMinRate .. kMaxRate: below, the delay lengths of the
// first stage and its 8 kHz corner no longer exist; above, the 30 ms window no
// longer fits its ring. setup refuses other rates.

#include <cstdint>

namespace Rux::Vy {

class OnsetDetector {
public:
    static constexpr int kStages = 7;
    static constexpr int kBands = 8;
    static constexpr int kStageRingSize = 1024;
    static constexpr int kWindowRingSize = 8064;
    static constexpr int kMaxOnsets = 128;
    static constexpr int kMaxCandidates = 16;
    static constexpr double kMinRate = 22050.0;
    static constexpr double kMaxRate = 268800.0;

    struct Onset {
        int32_t position;
        double bands[kBands];  // short-window sums at the peak, band 7 lowest
        float strength;
    };

    struct TempoCandidate {
        int32_t position;
        float barLength;  // frames
        float strength;
        float score;
    };

    // The rings are left unset here (setup fills the parts it uses), so that
    // making a detector costs no pass over its megabyte.
    OnsetDetector() {}

    // Constants, filters and delay lengths for the rate, then reset. False
    // (and the detector unusable) for rates outside kMinRate .. kMaxRate.
    bool setup(double rate);
    // Clears rings, peak picking, onsets and the sample counter.
    void reset();

    // Feeds one sample at index position (nothing happens before a
    // successful setup). True when an onset is confirmed:
    // position then holds its frame and *strength its strength (0 .. 0.9999).
    // A flushing call (sample 0) releases pending peaks; it may confirm two,
    // one per call, so flush until it returns false.
    bool process(float sample, int32_t& position, float* strength, bool flushing);

    // Bar start (frame), beats per second (four beats per bar, 0 when nothing
    // was fed) and confidence 0..1.
    void estimateTempo(int32_t& phase, double& beatsPerSecond, double& confidence);

    // Strength of an onset-function value (piecewise linear over decades).
    static float strengthOf(double value);

    // Onset list queries.
    int onsetIndexAtOrAfter(int64_t position) const;
    int nearestOnsetIndex(int64_t position) const;
    int32_t lastPosition() const { return sampleCounter - 1; }
    bool bandVectorAt(int64_t position, double* vector) const;
    double similarityRun(int start, int end, int count) const;
    double gridFit(double beat, double origin, int lastIndex) const;
    double scoreBarLength(int64_t position, double barLength) const;
    bool hasOffbeatPattern(int64_t position, double barLength) const;

    // Tempo candidates.
    void addTempoCandidate(double barLength, double strength, double score, int32_t position);
    void tryBarLength(int32_t origin, double barLength, double score, int lastIndex);
    void addBarMultiples(double strength, double score, double beat, int32_t position, int64_t end,
                         int32_t minBar, int32_t maxBar);
    void searchBarLengths(int32_t minBar, int32_t maxBar);
    void penaliseCandidates();
    void pickBestCandidate(double& confidence, int32_t& phase, double& barLength) const;

    // Read access for callers and tests.
    int onsetCount() const { return onsets; }
    const Onset& onset(int index) const { return onsetList[index]; }
    int candidateCount() const { return candidates; }
    const TempoCandidate& candidate(int index) const { return candidateList[index]; }
    int32_t delayLength(int stage) const { return stages[stage].delay; }
    int32_t longWindowLength() const { return longLength; }
    int32_t shortWindowLength(int band) const { return windows[band].shortLength; }

private:
    struct Stage {
        double ring[kStageRingSize];
        int32_t ringPos = 0;
        int32_t delay = 0;
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // times the section's output gain 2
        double c0 = 0, c1 = 0, c2 = 0;  // c2 times 2: firstOrder holds D rather than 2 D
        double passGain = 1;            // 1 + 4 c0 b0: the input's direct share of the low output
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, previousY = 0, firstOrder = 0;
    };

    struct Window {
        double longRing[kWindowRingSize];
        double longSum = 1;
        double shortRing[kWindowRingSize];
        int32_t shortLength = 1;
        int32_t shortPos = 0;
        double shortSum = 1;
        double expectedRatio = 1;
        double weight = 0;
    };

    struct Peak {
        int32_t position;  // -1 = none
        double value;
        double bands[kBands];
    };

    void clearRings();
    void initWindows();
    void output(const Peak& peak, int32_t& position, float* strength, bool& confirmed);

    double rate = 44100.0;
    bool ready = false;  // setup succeeded
    Stage stages[kStages];
    Window windows[kBands];
    int32_t longLength = 1;
    int32_t longPos = 0;

    double onsetValue = 0.0;
    Peak candidatePeak{};
    Peak heldPeak{};
    int32_t state = 0;

    Onset onsetList[kMaxOnsets];
    int32_t onsets = 0;
    int32_t sampleCounter = 0;

    TempoCandidate candidateList[kMaxCandidates];
    int32_t candidates = 0;

    int32_t proximity = 0;       // 80 ms
    int32_t startSnap = 0;       // 15 ms
    int32_t attenuation = 0;     // 100 ms
    int32_t lastOutput = 0;      // starts 50 ms before frame 0
    int32_t confirmSpacing = 0;  // 25 ms
    int32_t mergeSpacing = 0;    // 50 ms
};

} // namespace Rux::Vy
