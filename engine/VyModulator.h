#pragma once
// Multi-point modulators (the LFOs of patches and sample synths):
// ModulatorParams holds the settings and the breakpoint shape of one
// modulator; ModulatorState is the run state of one voice's modulator,
// started and advanced from its params.
//
// Shape data block (setShapeData, and the block shapeBlock answers):
// byte 0 version (1); byte 1 byte-swap flag (non-zero: the floats are stored
// in the opposite byte order); bytes 2-7 the header bytes byte A, point
// count, loop start, byte B (the release point), step count, byte C; from
// byte 8 point count pairs {float32 x; float32 y}, x in 0..1, y in -1..1.
//
// Threads: setParameter and setShapeData may run on any thread; they write
// relaxed atomics that the audio thread reads. start, nextSegment and
// advance run on the audio thread only (they also use the params' random
// generator and shared phases).

#include <atomic>
#include <cstdint>

#include "platform/Random.h"

class zpStreamInfo;

namespace Rux::Vy {

class ModulatorParams {
public:
    static constexpr int kMaxPoints = 33;
    static constexpr int kHeaderSize = 8;
    static constexpr int kMinShapeSize = 24;  // header and two points

    // Header byte positions.
    enum Header : int {
        kVersion = 0,
        kReserved = 1,
        kByteA = 2,
        kPointCount = 3,
        kLoopStart = 4,
        kByteB = 5,
        kStepCount = 6,
        kByteC = 7,
    };

    struct Point {
        std::atomic<float> x{1.0f};
        std::atomic<float> y{0.0f};
    };

    ModulatorParams();
    virtual ~ModulatorParams();
    ModulatorParams(const ModulatorParams&) = delete;
    ModulatorParams& operator=(const ModulatorParams&) = delete;

    // The default shape: one triangle cycle (0,0) (0.25,1) (0.75,-1) (1,0).
    // Returns the point count (4).
    int reset();
    // 0 On, 1 Mode (ramp/step), 2 Sync, 3 Rate, 4 Key Trig ("Off", "1st",
    // "On"), 5 Delay, 6 Fade, 7 Random Rate, 8 Random Depth, 9 Random Start.
    void setParameter(int index, float normalised);
    // Loads a shape data block; returns its point count. A block that is
    // shorter than 24 bytes, of another version, with a point count outside
    // 2..33 or shorter than its points resets the shape (and returns 4).
    // Coordinates are clamped to their ranges (NaN becomes 0).
    int setShapeData(const uint8_t* data, int size);
    // The shape as a block: the 8 header bytes and the points, in native byte
    // order; *size = 8 + 8 * point count.
    const uint8_t* shapeBlock(int32_t* size) const;

    // Owner's timing: timeScale multiplies the rate into the per-step time,
    // fadeBase scales the delay and fade settings, baseRate is the rate of
    // one cycle per second in cycles per frame. Recomputes the rate; the
    // delay and fade settings take the new fadeBase when set again.
    void setTiming(float timeScale, float fadeBase, float baseRate, zpStreamInfo* streamInfo);
    // Recomputes the rate from the stored setting (for example after a tempo change).
    void updateRate();
    // Once per block: the tempo-synced phase follows the song position, the
    // free-running phase advances by numFrames cycles of the rate.
    void advance(int numFrames);

    // The point count clamped to 2..33, for readers.
    int pointCount() const;
    float pointX(int index) const;
    float pointY(int index) const;
    uint8_t header(int index) const { return shape_.header[index & 7].load(std::memory_order_relaxed); }
    double getTimeStep() const { return timeStep.load(std::memory_order_relaxed); }
    double getCycleRate() const { return cycleRate.load(std::memory_order_relaxed); }
    rux::platform::Random& random() { return random_; }

    // Settings, written by setParameter and setTiming.
    std::atomic<int32_t> changeCounter{0};  // incremented by every setter
    std::atomic<float> timeScale{1.0f};
    std::atomic<float> fadeBase{1.0f};
    std::atomic<float> baseRate{1.0f};
    std::atomic<uint8_t> fadeOn{0};  // the modulator's "On" switch
    std::atomic<uint8_t> stepMode{0};
    std::atomic<uint8_t> tempoSync{0};
    std::atomic<float> rate{0.5f};  // normalised setting
    std::atomic<float> fadeDelay{0.0f};
    std::atomic<float> fadeStep{1.0f};
    std::atomic<float> speedSpread{0.0f};
    std::atomic<float> levelSpread{0.0f};
    std::atomic<float> phaseSpread{0.0f};
    std::atomic<int32_t> restartMode{0};  // 0 "Off", 1 "1st", 2 "On"
    std::atomic<zpStreamInfo*> streamInfo{nullptr};
    std::atomic<double> cycleRate{0.0};      // cycles per frame
    std::atomic<double> timeStep{0.0};       // timeScale * cycleRate
    std::atomic<double> syncedFactor{0.25};  // cycles per quarter note
    // Phases shared by all voices (audio thread).
    double freePhase = 0.0;
    double syncedPhase = 0.0;

private:
    struct ShapeStorage {
        std::atomic<uint8_t> header[kHeaderSize];
        Point points[kMaxPoints];
    };
    static_assert(sizeof(std::atomic<uint8_t>) == 1 && sizeof(Point) == 8,
                  "the shape block is answered in place");

    double tempo() const;

    ShapeStorage shape_;
    rux::platform::Random random_;
};

// The run state of one voice's modulator. The voice evaluates
// (value + slope * timeLeft) * fade level, counting timeLeft down by timeStep
// per tick and calling nextSegment when it falls below 0.
struct ModulatorState {
    float value = 0.0f;     // level at the end of the current segment
    float slope = 0.0f;     // level change per unit of remaining time
    float timeLeft = 0.0f;  // time left in the segment
    float timeStep = 0.0f;  // per tick: speed factor x the params' time step
    float fadeLevel = 0.0f;
    float fadeStep = 0.0f;
    int32_t segment = 0;
    float levelFactor = 1.0f;
    float speedFactor = 1.0f;
    ModulatorParams* params = nullptr;
    int32_t changeCount = 0;  // the params' change counter when started

    // Starts the modulator for a new note (firstNote: the only held note);
    // returns its first value.
    float start(ModulatorParams& params, bool firstNote);
    // Moves to the next breakpoint segment (looping or holding at the end).
    void nextSegment();
    // Note-off: when the shape's release point (header byte B) lies before
    // its last point, the modulator jumps to the start of the segment that
    // begins at that point and runs on from there.
    void jumpToReleasePoint();
    // One control tick: fades in (a negative fade level holds the output at
    // 0 as a delay), counts timeLeft down by timeStep (moving to the next
    // segment when it falls below 0) and returns the modulator value.
    float tick() { return tickScaled(1.0f); }
    // The same with timeLeft counted down by rateFactor x timeStep.
    float tickScaled(float rateFactor);

private:
    void loadSegment(int index, int count);
    void holdLast(int count);
    void drawRandomFactors();
};

} // namespace Rux::Vy
