#pragma once
// An audio effect that passes its stereo input through unchanged and
// estimates the chord in the audio alongside: the low-passed, decimated mono
// signal is folded into a twelve-bin pitch-class profile by 2048-point Fourier
// analyses (two buffers half a buffer apart) and matched against major and
// minor triad templates. Each analysis gives a display line: twelve numerals
// 0..9 (the strength of C .. B), a blank and the chord name ("C", "Am").
//
// The line is formed on the audio thread into a lock-free ring and printed
// by idle at debug level 0 (it is the module's display). Nothing on the audio
// path allocates.

#include <cstdint>

#include "engine/dsp/Filters.h"
#include "framework/zpDSP.h"
#include "modules/midi/MidiThreadTools.h"

namespace Rux::Vy {

struct ChordResult {
    int32_t root = 0;  // pitch class, C = 0
    bool minor = false;
};

struct Chromagram {
    int32_t binCount = 12;
    float bins[12] = {};

    // The root pitch class of the best triad template (C = 0) and whether it
    // is minor. Without a result record the value returned is the root
    // counted from A.
    int32_t findChord(ChordResult* result) const;
};

class ChordDisplay : public VyEffect {
public:
    static constexpr int32_t kFftSize = 2048;
    static constexpr int32_t kLineBytes = 40;

    ChordDisplay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    // Prints the display lines the audio thread formed.
    void idle() override;

    int32_t decimation() const { return decimation_; }
    int32_t analysisCount() const { return analyses_; }
    const Chromagram& chromagram() const { return chroma_; }
    // The last line formed (audio thread's copy; for tests after a render).
    const char* lastLine() const { return lastLine_; }

    AudioDebugRing displayLines{0};

private:
    struct Buffer {
        float data[2 * kFftSize];
        int32_t position;
        float peak;
    };

    void take(Buffer& buffer, float y);
    void analyse(Buffer& buffer);

    ParallelAllpassFilter lowpass_;
    int32_t decimation_ = 6;
    int32_t countdown_ = 6;
    float decimatedRate_ = 7350.0f;
    Buffer a_{};
    Buffer b_{};
    float window_[kFftSize] = {};
    float magnitude_[820] = {};
    Chromagram chroma_;
    int32_t analyses_ = 0;
    char lastLine_[kLineBytes] = {};
};

zpDSP* createChordDisplay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
