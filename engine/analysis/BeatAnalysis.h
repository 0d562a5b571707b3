#pragma once
// Beat analysis of a sample ("B3ta"): octave-band energies per short block, an
// attack curve, slices at the onsets (or at the sample's slice markers), a
// spectral classification of the slices into kick-like, snare-like and bright
// ones with up to sixteen slice groups, and a tempo.
//
// Slice players build it on their idle thread from the sample mixed to mono
// (monoInput) and link it into the sample's metadata chain; afterwards it is
// only read. Of all this only the tempo is stored with the sample: getRecord
// answers the 4-byte float record "B3ta", which Sample::addMetadata reads back.
//
// The analysis works at sample rates kMinRate .. kMaxRate (those the sample
// file reader accepts); for other rates it logs a message and analyses nothing
// (no blocks, one slice, tempo from length 120). The onset detector is used
// for clear attacks only within its own rate range; elsewhere the block onset
// curve cuts the slices.

#include "engine/Sample.h"

#include <cstdint>
#include <vector>

namespace Rux::Vy {

class BeatAnalysis : public Sample::Metadata {
public:
    static constexpr int kBandCount = 9;
    static constexpr int kGroupCount = 16;
    static constexpr double kMinRate = 1000.0;
    static constexpr double kMaxRate = 768000.0;

    // One analysis block of blockSize frames.
    struct BandBlock {
        float peak;               // largest |x + 1e-8| in the block
        float bands[kBandCount];  // band energies, lowest band first
        float env;                // natural log of the sum of bands 2..8
        float att;                // attack curve
        int32_t onset;            // refined onset frame, 0 = none
    };

    struct SliceRecord {
        float marker;             // the slice marker's value; -1 for detected slices
        int32_t start;
        int32_t position;         // start moved back to a zero crossing, or the marker
        float bands[kBandCount];  // band energies summed over the slice's blocks
        float peak;               // largest block peak in the slice
        int32_t group;            // 0 .. 15
        int32_t flags;            // kLow | kMid | kBright | kLong, 0 = too quiet
    };
    static_assert(sizeof(BandBlock) == 52 && sizeof(SliceRecord) == 60);

    enum SliceFlags : int32_t { kLow = 1, kMid = 2, kBright = 4, kLong = 8 };
    enum ClassIndex { kKick = 0, kSnare = 1, kShortBright = 2, kLongBright = 3 };

    // Analyses `mono` (the sample mixed to mono, as monoInput gives it) at
    // once; takes ownership of next. Reads no more frames than the sample's
    // data holds.
    BeatAnalysis(const float* mono, const Sample& sample, Sample::Metadata* next = nullptr);
    ~BeatAnalysis() override = default;

    // Record "B3ta": the tempo as a 4-byte float.
    const void* getRecord(int* id, int* size) const override;

    // The sample mixed to mono: a mono float sample's own data, otherwise the
    // channel sum (16-bit data scaled by 1/32768, 24-bit by 2^-23) in buffer.
    static const float* monoInput(const Sample& sample, std::vector<float>& buffer);
    // Frames the sample's data really holds (at most its frame count).
    static int32_t usableFrames(const Sample& sample);

    // The steps of the analysis, also run one by one by players that build an
    // analysis without slice markers.
    static void computeBandEnergies(BeatAnalysis& analysis, const float* x, int32_t frames, double rate);
    static void computeOnsetCurve(BeatAnalysis& analysis);
    static void findSlicesFromOnsets(BeatAnalysis& analysis, const float* x, double rate);
    static void findSlicesWithOnsetDetector(BeatAnalysis& analysis, const float* x, double rate);
    static void classifySlices(BeatAnalysis& analysis);
    static void guessTempoFromLength(BeatAnalysis& analysis, double rate);

    // Sharpens an onset found at block start p by looking for the first clear
    // step in the 1.5 windows around it; 0 when p - window < 1. Reads frames
    // below min(p + window, frames) only.
    static int32_t refineOnset(const float* x, int32_t frames, int32_t p, int32_t window);
    // Moves an onset at s back (at most 10 ms) to just after a sign change or
    // a near-silent sample; s when there is none or x[s] is near silent.
    static int32_t zeroCrossingBefore(const float* x, int32_t s, double rate);

    // Finds a calm end for the slice a .. *end (window w): the frame of the
    // last span whose two halves mirror each other best; *end becomes that
    // frame. Returns 0.2 s as a fraction of the new slice length, at most
    // 0.35; 0 for slices shorter than 3 windows. mono may be null (the
    // sample's own data is then read).
    static float computeSliceTail(const float* mono, const Sample& sample, double rate, int32_t a, int32_t* end,
                                  int32_t window);

    int32_t classRepresentative[4] = {0, 0, -1, -1};
    int32_t groupRepresentative[kGroupCount] = {};
    std::vector<BandBlock> blocks;  // blockCount used
    float overallPeak = 0.0f;
    float attackMaximum = 0.0f;
    int32_t blockCount = 0;
    int32_t frameCount = 0;
    int32_t blockSize = 0;
    std::vector<SliceRecord> slices;  // sliceCount + 1, the last one closes the sample
    int32_t sliceCount = 0;
    float tempo = 0.0f;           // beats per minute, 0 = not set
    float tempoFromLength = 0.0f; // beats per minute

private:
    void slicesFromMarkers(const Sample& sample, double rate);
    void setSlicesToWhole();
};

} // namespace Rux::Vy
