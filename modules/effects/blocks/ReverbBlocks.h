#pragma once
// Pieces of the reverbs' early-reflection units and tanks that the product's
// stereo reverb and the library's surround reverb share: the mix curve, the
// width matrix and the band coefficient, the multi-tap line of the
// reflections with its tap layout, the allpass chain record of a tank, the
// ambience and three-band decay gains of a tank head, the Rev Time value
// type, and the two reverbs' common parameter rows.

#include <array>
#include <cstdint>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"

namespace Rux::Vy {

// The parameter rows of the stereo and the surround reverb, in table order.
struct ReverbParameterRows {
    static constexpr int32_t kNumParameters = 17;

    enum Parameter : int32_t {
        PreDelay = 0,
        ERGain,
        RoomSize,
        RTimeMain,
        RTimeHigh,
        RTFreqHigh,
        HighCut,
        Mix,
        InWidth,
        ERType,
        ERSpread,
        ReverbDelay,
        Density,
        Ambience,
        RTimeLow,
        RTFreqLow,
        OutWidth,
    };
};

// The mix curve of the reverbs' gains: 1 at 0, 0.70625 at 0.5, 0 at 1
// (1 - 1.35 x^2 + 0.35 x^3).
inline float reverbMixCurve(float x) { return 1.0f - 1.35f * x * x + 0.35f * x * x * x; }

// Direct and cross gain of a stereo width setting (input and output alike):
// near mono at 0, almost unchanged at 0.5, wider than the source at 1.
struct ReverbWidthMatrix {
    float direct;
    float cross;
};
ReverbWidthMatrix reverbWidthMatrix(float v);

// One-pole coefficient k for a corner given as x = 2 f / sample rate
// (limited to 0.0004 .. 0.999): k = (cos t - sin t) / (cos t + sin t),
// t = x pi / 2.
float reverbBandCoefficient(float x);

// One line of an early-reflection unit: a delay line with a feed tap (the
// pre-delay plus the reverb delay, into the tank) and eight weighted
// reflection taps.
class ReverbTapDelay {
public:
    static constexpr int kTaps = 8;

    // Sizes and clears the line (not for the audio thread). The buffer holds
    // every sample twice (at i and i + length), so reads never wrap; a new
    // size comes as zeroed memory that is resident only once written.
    void resize(int32_t newLength);
    // Zeroes the samples, the write index and the reflection output.
    void clear();
    // Puts the pending layout into force: read offset 0 = base + reverb
    // delay, read offsets 1..8 = base + tap time, each limited to the last
    // index; the pending gains and flag become the active ones and the
    // reflection sum restarts at 0.
    void updateTaps();

    int32_t baseDelay = 0;    // pre-delay in samples
    int32_t reverbDelay = 0;  // added to the base delay for tap 0
    std::array<int32_t, kTaps> erTimes{};
    std::array<float, kTaps> pendingGains{};
    bool active = false;   // reflections on (in force)
    bool pending = false;  // reflections on (pending layout)
    std::array<int32_t, kTaps + 1> readOffsets{};
    float erOutput = 0.0f;
    std::array<float, kTaps> activeGains{};
    FloatBuffer buffer;  // 2 x length samples
    int32_t length = 0;
    int32_t lastIndex = 0;
    int32_t writeIndex = 0;
};

// One line of a tank: six allpass stages in series sharing one length; it
// holds its stage gains and read offsets, its length (which bounds the
// offsets) and the output of its stage 3. The samples live with the tank.
class ReverbAllpassChain {
public:
    static constexpr int kStages = 6;

    std::array<float, kStages> gains{};
    std::array<int32_t, kStages> offsets{};
    float tap3 = 0.0f;      // output of stage 3
    float bias = 1.0e-18f;  // added to the line input against denormals
    int32_t length = 0;
    int32_t lastIndex = 0;
};

// The ambience gains of a tank head: A weights the middle of each chain,
// B its end (both 0.70625 at 0.5).
struct ReverbAmbienceGains {
    float a;
    float b;
};
inline ReverbAmbienceGains reverbAmbienceGains(float x) { return {reverbMixCurve(x), reverbMixCurve(1.0f - x)}; }

// The three-band decay of a tank head from its rev time m, rev time low l
// and rev time high h (0..1): main 0.7 m; low and high 0.7 (2 v - 1) x
// (1 - m above the centre, else m).
struct ReverbDecayGains {
    float main;
    float low;
    float high;
};
inline ReverbDecayGains reverbDecayGains(float m, float l, float h) {
    return {0.7f * m, 0.7f * (2.0f * l - 1.0f) * (l > 0.5f ? 1.0f - m : m),
            0.7f * (2.0f * h - 1.0f) * (h > 0.5f ? 1.0f - m : m)};
}

// The reverbs' decay-time display type: (x + 0.45) / (1 - x) seconds,
// "+inf" above 0.99; a typed time t gives (t - 0.45) / (t + 1).
class zpParameterTypeW5RevT : public zpParameterTypeFloat {
public:
    zpParameterTypeW5RevT(const char* format, const char* unit, float minimum, float maximum)
        : zpParameterTypeFloat(format, unit, minimum, maximum) {}
    void getValueText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
};

// The name the product's reverb has always used for it.
using zpParameterTypeW2RevT = zpParameterTypeW5RevT;

} // namespace Rux::Vy
