#pragma once
// One band of an equaliser (or a single filter stage) with ramped
// coefficient changes, and the ramped output gain of the parametric EQs.
//
// Coefficient sign convention of every EqBand set:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
// (the feedback coefficients carry the sign that is added). An inactive set
// is a pass-through that keeps its poles: b0 = 1, b1 = -a1, b2 = -a2.
//
// Band types: 0 first-order low-pass, 1 first-order high-pass, 2 second-order
// low-pass, 3 second-order high-pass, 4 peak, 5 low shelf, 6 high shelf; any
// other type is flat (b0 = 1, the rest 0) and inactive.
//
// Change protocol: design() (parameter side) computes a target set and bumps
// the pending-change counter; at the end of a processed block the owner calls
// endBlock(), which turns one pending change into a ramp of about 20 ms from
// the coefficients reached towards the target; per sample the owner calls
// stepRamp() while rampRunning is set. process() is a ready-made stereo/
// multichannel loop that follows this protocol; modules with their own filter
// form run the same steps themselves.
//
// No function allocates, locks or throws; design and run happen on the
// owner's threads in turn (the counters are plain integers).

#include <cstdint>

namespace Rux::Vy {

// One set of band coefficients (single precision, EqBand's sign convention).
struct EqCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

struct EqBand {
    static constexpr int kMaxChannels = 5;
    static constexpr float kRampRateHz = 89.37601f;  // ramp rate x sample rate
    static constexpr float kRampFloor = -0.2f;
    static constexpr float kMinSampleRate = 32000.0f;
    static constexpr int kFlatType = 7;

    // Filter state: two values per processed channel.
    double state[2 * kMaxChannels] = {};
    EqCoefficients current;
    EqCoefficients rampEnd;
    EqCoefficients delta;  // ramp-start set minus ramp-end set
    EqCoefficients target; // result of the latest design
    uint8_t currentActive = 0;
    uint8_t rampEndActive = 0;
    uint8_t targetActive = 0;
    int32_t pendingChanges = 0;
    int32_t acknowledgedChanges = 0;
    float rampPosition = 0.0f;
    float rampRate = 0.0f;
    float rampFloor = kRampFloor;
    uint8_t rampRunning = 0;
    uint8_t smoothing = 0;
    float sampleRate = 44100.0f;
    float frequency = 0.5f;  // fraction of the Nyquist frequency
    float bandwidth = 1.0f;  // 1 / Q
    float gainDb = 0.0f;
    int32_t type = kFlatType;

    // Flat band at sampleRate (raised to 32000 when lower or not a number),
    // state cleared; smoothing is enabled afterwards, so the first design
    // ramps from flat.
    void init(float sampleRate);

    // Clamps gainDb to [-48, 48] (|gain| < 0.1 dB becomes 0), frequency to
    // [0.0001, 0.999] and bandwidth to [0.0004, 5]; peak and shelf bands with
    // 0 dB are inactive whatever the flag says. With smoothing the target is
    // scheduled (see endBlock), otherwise applied at once (state untouched).
    void design(float frequency, float bandwidth, float gainDb, int32_t type, bool active);

    // Linear magnitude of the stored design at the n + 1 normalised
    // frequencies x[0..n] (fractions of Nyquist). At sample rates up to
    // 96000 this is the response of the band run at twice the rate (design
    // frequency halved, angle x pi/2). Always true.
    bool magnitudeResponse(const float* frequencies, float* magnitudes, int n) const;

    // True when the band changes its input: the current set is active or a
    // ramp towards an active set runs.
    bool isRunning() const { return currentActive != 0 || (rampRunning != 0 && rampEndActive != 0); }

    // One ramp step; when the ramp ends, the ramp-end set becomes current.
    // Call once per sample while rampRunning is set.
    void stepRamp();

    // Block-end duty: flushes state values below 1e-15 to 0 and starts a ramp
    // towards the target when a change is pending and no ramp runs.
    void endBlock();

    // Filters `channels` channels (at most kMaxChannels) of `frames` samples
    // in place (transposed direct form II, double-precision state), ramping
    // per sample, then runs endBlock(). A band that is not running leaves the
    // audio untouched.
    void process(float* const* channels, int channelCount, int frames);
};

// Computes the coefficient set of a design (double precision, parameters
// already clamped), without the pass-through rule for inactive sets.
EqCoefficients designEqCoefficients(double frequency, double bandwidth, double gainDb, int32_t type);

// The ramped output gain of the parametric EQs; same protocol as EqBand with
// one value.
struct EqGainStage {
    float current = 1.0f;
    float rampEnd = 1.0f;
    float delta = 0.0f;
    float target = 1.0f;
    uint8_t currentActive = 0;
    uint8_t rampEndActive = 0;
    uint8_t targetActive = 0;
    int32_t pendingChanges = 0;
    int32_t acknowledgedChanges = 0;
    float rampPosition = 0.0f;
    float rampRate = 0.0f;  // EqBand::kRampRateHz / rate, the rate floored at 32000 by the owner
    float rampFloor = EqBand::kRampFloor;
    uint8_t rampRunning = 0;
    uint8_t smoothing = 0;
    float gainDb = 0.0f;

    // Unity gain, inactive, no ramp; the ramp rate for sampleRate (floored
    // at 32000); smoothing enabled.
    void init(float sampleRate);
    // Clamps to [-48, 48] dB; |gain| < 0.1 dB becomes 0 and inactive.
    void setGainDb(float gainDb);
    void stepRamp();
    void endBlock();
};

} // namespace Rux::Vy
