/*
 * Implements modulator settings and each voice's run state for that modulator. Setters on any
 * thread clamp their inputs, store relaxed atomics, recompute the cycle rate and time step from
 * rate, sync and tempo, and bump changeCounter. Once per block, advance moves the shared free and
 * synced phases. Each ModulatorState starts from one of those phases (or 0) and finds the
 * breakpoint segment that holds it. It then counts timeLeft down through the segments, looping
 * from the loop start or holding the last point. timeLeft and segment lengths are measured on the
 * shape's x axis, where one cycle runs from 0 to 1.
 */
#include "engine/VyModulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Cycles per quarter note of the synced rate choices "8/4", "6/4", "5/4",
// "4/4", "3/4", "1T", "2", "4D", "2T", "4", "8D", "4T", "8", "16D", "8T", "16".
constexpr double kSyncedFactors[16] = {0.125, 1.0 / 6.0, 0.2, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0,
                                       0.75,  1.0,       4.0 / 3.0, 1.5, 2.0, 8.0 / 3.0, 3.0, 4.0};

// Default timing until the owner sets its own: one step per frame at 44.1 kHz.
constexpr float kDefaultSampleRate = 44100.0f;

// Bounds the segment search of nextSegment, so that a loop of zero-length
// segments (or a step far longer than the loop) cannot hang the audio thread.
constexpr int kMaxSegmentSteps = 4 * ModulatorParams::kMaxPoints;

float clampUnit(float x) {
    if (!(x >= 0.0f)) return 0.0f;  // NaN and below
    return x > 1.0f ? 1.0f : x;
}

float clampRange(float v, float low, float high) {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, low, high);
}

// Reads the 4 bytes at bytes as a float, reversing their order first when swap is set.
float readFloat(const uint8_t* bytes, bool swap) {
    uint8_t b[4];
    if (swap) {
        b[0] = bytes[3];
        b[1] = bytes[2];
        b[2] = bytes[1];
        b[3] = bytes[0];
    } else {
        std::memcpy(b, bytes, 4);
    }
    float v;
    std::memcpy(&v, b, 4);
    return v;
}

// Fractional part in [0, 1); 0 for values that are not finite.
double wrapPhase(double phase) {
    if (!std::isfinite(phase)) return 0.0;
    phase -= std::floor(phase);
    // Rounding can make a tiny negative input come out as exactly 1.0 (floor gives -1), so that
    // case is folded back to 0.
    return phase >= 1.0 ? 0.0 : phase;
}

// (1 + u * f(u)): the shared curve of the delay and fade settings, 0 .. 10.
float delayCurve(float x) {
    // Example: x 0 gives 0, x 0.5 gives 1, and x 0.75 gives u 0.25 and 1 + 0.25 * (1 + 2) = 2.5.
    // Above the midpoint the cubic term makes the curve steep, and x 1 gives 10.
    const float u = x - 0.5f;
    return 1.0f + u * (u < 0.0f ? 2.0f : 64.0f * u * u + 2.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// ModulatorParams

ModulatorParams::ModulatorParams() {
    // These timing defaults must be stored before updateRate, which reads timeScale and baseRate.
    // With the default rate 0.5 the free factor is 1, so cycleRate is 1/44100 cycles per frame.
    timeScale.store(1.0f, kRelaxed);
    fadeBase.store(kDefaultSampleRate, kRelaxed);
    baseRate.store(1.0f / kDefaultSampleRate, kRelaxed);
    reset();
    updateRate();
}

ModulatorParams::~ModulatorParams() = default;

int ModulatorParams::reset() {
    // The header sets point count 4, loop start 0 and release point 3. Since the release point
    // equals count - 1, jumpToReleasePoint leaves the default shape running. Slots past the fourth
    // get x = 1 and y = 0.
    static constexpr uint8_t kHeader[kHeaderSize] = {1, 0, 33, 4, 0, 3, 0, 0};
    static constexpr float kTriangle[4][2] = {{0.0f, 0.0f}, {0.25f, 1.0f}, {0.75f, -1.0f}, {1.0f, 0.0f}};
    for (int i = 0; i < kHeaderSize; ++i) shape_.header[i].store(kHeader[i], kRelaxed);
    for (int i = 0; i < kMaxPoints; ++i) {
        shape_.points[i].x.store(i < 4 ? kTriangle[i][0] : 1.0f, kRelaxed);
        shape_.points[i].y.store(i < 4 ? kTriangle[i][1] : 0.0f, kRelaxed);
    }
    changeCounter.fetch_add(1, kRelaxed);
    return 4;
}

int ModulatorParams::setShapeData(const uint8_t* data, int size) {
    if (data == nullptr || size < kMinShapeSize || data[0] != 1) return reset();
    const int count = data[kPointCount];
    // The points must fit the slots and be present in the block.
    if (count < 2 || count > kMaxPoints || size < kHeaderSize + 8 * count) return reset();

    // Slots that the old shape used but the new one does not go back to x = 1, as reset leaves
    // them.
    const int oldCount = std::min<int>(shape_.header[kPointCount].load(kRelaxed), kMaxPoints);
    for (int i = count; i < oldCount; ++i) shape_.points[i].x.store(1.0f, kRelaxed);
    // Version and swap flag (bytes 0 and 1) are not copied: the stored header keeps 1 and 0 from
    // reset, so shapeBlock answers native byte order.
    for (int i = kByteA; i < kHeaderSize; ++i) shape_.header[i].store(data[i], kRelaxed);
    const bool swap = data[kReserved] != 0;
    const uint8_t* p = data + kHeaderSize;
    // Each point is 8 bytes: x at p, y at p + 4. Example: 3 points need at least 8 + 24 = 32
    // bytes.
    for (int i = 0; i < count; ++i, p += 8) {
        shape_.points[i].x.store(clampRange(readFloat(p, swap), 0.0f, 1.0f), kRelaxed);
        shape_.points[i].y.store(clampRange(readFloat(p + 4, swap), -1.0f, 1.0f), kRelaxed);
    }
    changeCounter.fetch_add(1, kRelaxed);
    return count;
}

const uint8_t* ModulatorParams::shapeBlock(int32_t* size) const {
    if (size != nullptr) *size = kHeaderSize + 8 * pointCount();
    // Answers the storage in place; the static_assert in the header keeps its layout equal to the
    // block format.
    return reinterpret_cast<const uint8_t*>(&shape_);
}

int ModulatorParams::pointCount() const {
    return std::clamp<int>(shape_.header[kPointCount].load(kRelaxed), 2, kMaxPoints);
}

float ModulatorParams::pointX(int index) const {
    return shape_.points[std::clamp(index, 0, kMaxPoints - 1)].x.load(kRelaxed);
}

float ModulatorParams::pointY(int index) const {
    return shape_.points[std::clamp(index, 0, kMaxPoints - 1)].y.load(kRelaxed);
}

void ModulatorParams::setParameter(int index, float normalised) {
    const float x = clampUnit(normalised);
    const bool on = x >= 0.5f;
    switch (index) {
    case 0: fadeOn.store(on ? 1 : 0, kRelaxed); break;
    case 1: stepMode.store(on ? 1 : 0, kRelaxed); break;
    case 2:
        tempoSync.store(on ? 1 : 0, kRelaxed);
        updateRate();
        break;
    case 3:
        rate.store(x, kRelaxed);
        updateRate();
        break;
    // Thresholds: x below 0.25 gives 0 ("Off"), 0.25 to below 0.75 gives 1 ("1st"), and 0.75 or
    // more gives 2 ("On").
    case 4: restartMode.store(std::min(2, static_cast<int>(2.0f * x + 0.5f)), kRelaxed); break;
    case 5: fadeDelay.store(delayCurve(x) * fadeBase.load(kRelaxed), kRelaxed); break;
    // x 0 makes the curve 0 and fadeStep 1, a fade-in of one tick. Larger settings lengthen it by
    // fadeBase times the curve.
    case 6: fadeStep.store(1.0f / (delayCurve(x) * fadeBase.load(kRelaxed) + 1.0f), kRelaxed); break;
    case 7: speedSpread.store(x * x * 1.1513f, kRelaxed); break;
    case 8: levelSpread.store(2.0f * x, kRelaxed); break;
    case 9: phaseSpread.store(x, kRelaxed); break;
    // Unknown indices leave changeCounter unchanged.
    default: return;
    }
    changeCounter.fetch_add(1, kRelaxed);
}

double ModulatorParams::tempo() const {
    zpStreamInfo* info = streamInfo.load(kRelaxed);
    const double t = info != nullptr ? info->getTempo() : 120.0;
    // A missing stream info or a tempo that is not positive and finite falls back to 120.
    return (t > 0.0 && std::isfinite(t)) ? t : 120.0;
}

void ModulatorParams::updateRate() {
    const float x = rate.load(kRelaxed);
    // Rounds to the nearest of the 16 choices. Example: x 0.5 gives index 8, which is 0.75.
    const double synced = kSyncedFactors[std::min(15, static_cast<int>(15.0f * x + 0.5f))];
    syncedFactor.store(synced, kRelaxed);
    const double u = static_cast<double>(x) - 0.5;
    // The free factor runs from 0.01 at x 0 through 1 at x 0.5 to 1 + 0.5 * (36.02 + 1.98) = 20 at
    // x 1.
    const double free = 1.0 + u * (u < 0.0 ? 1.98 : 144.08 * u * u + 1.98);
    // Synced example: factor 0.25 at 120 bpm gives 0.25 * 2 = 0.5 cycles per second, which is then
    // scaled by baseRate.
    const double factor = tempoSync.load(kRelaxed) != 0 ? synced * tempo() / 60.0 : free;
    const double cycles = static_cast<double>(baseRate.load(kRelaxed)) * factor;
    cycleRate.store(cycles, kRelaxed);
    timeStep.store(static_cast<double>(timeScale.load(kRelaxed)) * cycles, kRelaxed);
}

void ModulatorParams::setTiming(float scale, float base, float cyclesPerFrame, zpStreamInfo* info) {
    timeScale.store(std::isfinite(scale) ? scale : 1.0f, kRelaxed);
    fadeBase.store(std::isfinite(base) ? base : kDefaultSampleRate, kRelaxed);
    baseRate.store(std::isfinite(cyclesPerFrame) ? cyclesPerFrame : 1.0f / kDefaultSampleRate, kRelaxed);
    // A null info keeps the previously stored stream info.
    if (info != nullptr) streamInfo.store(info, kRelaxed);
    updateRate();
    changeCounter.fetch_add(1, kRelaxed);
}

void ModulatorParams::advance(int numFrames) {
    if (zpStreamInfo* info = streamInfo.load(kRelaxed)) {
        const double position = info->getSongPosition() - info->getBarGridOffset();
        // Adding 8 keeps the fmod argument positive for small negative positions; wrapPhase
        // handles anything further out. Without stream info, syncedPhase keeps its last value.
        syncedPhase = wrapPhase(std::fmod(position * syncedFactor.load(kRelaxed) + 8.0, 1.0));
    }
    // Example: 512 frames at 1/44100 cycles per frame advance the phase by about 0.0116.
    freePhase = wrapPhase(freePhase + static_cast<double>(numFrames) * cycleRate.load(kRelaxed));
}

// ---------------------------------------------------------------------------
// ModulatorState

void ModulatorState::drawRandomFactors() {
    rux::platform::Random& random = params->random();
    speedFactor = 1.0f;
    const float speedSpread = params->speedSpread.load(kRelaxed);
    if (speedSpread > 0.0f) {
        const double v = static_cast<double>(random.next()) * 32769.0 / 536870912.0 - 1.0;  // -1 .. 1
        speedFactor = static_cast<float>(std::exp(v * speedSpread));
    }
    levelFactor = 1.0f;
    const float levelSpread = params->levelSpread.load(kRelaxed);
    // Example: a unit draw of 0.25 with levelSpread 2 gives levelFactor 0.5.
    if (levelSpread > 0.0f) levelFactor = 1.0f - random.nextUnit() * levelSpread;
    // Redrawn at start and at every loop wrap, so each voice and each cycle gets its own speed.
    timeStep = static_cast<float>(speedFactor * params->getTimeStep());
}

// Only value, slope and segment are set; callers set timeLeft. value + slope * timeLeft gives y0
// when timeLeft equals the length and y1 at 0. Example: segment (0.25,1) to (0.75,-1) gives value
// -1 and slope 4.
void ModulatorState::loadSegment(int index, int count) {
    index = std::clamp(index, 0, count - 2);
    segment = index;
    const float x0 = params->pointX(index);
    const float x1 = params->pointX(index + 1);
    const float y0 = params->pointY(index);
    const float y1 = params->pointY(index + 1);
    if (params->stepMode.load(kRelaxed) != 0) {
        value = y0 * levelFactor;
        slope = 0.0f;
    } else {
        value = y1 * levelFactor;
        const float length = x1 - x0;
        slope = length > 0.0f ? levelFactor * (y0 - y1) / length : 0.0f;
    }
}

void ModulatorState::holdLast(int count) {
    segment = count - 1;
    value = params->pointY(count - 1) * levelFactor;
    slope = 0.0f;
    // Waits about 100 ticks before nextSegment runs again and, starting from count, re-checks the
    // loop start.
    timeLeft = timeStep * 100.0f;
}

float ModulatorState::start(ModulatorParams& p, bool firstNote) {
    params = &p;
    changeCount = p.changeCounter.load(kRelaxed);
    drawRandomFactors();

    const int count = p.pointCount();
    const int loopStart = p.header(ModulatorParams::kLoopStart);
    const int restart = p.restartMode.load(kRelaxed);
    double phase = 0.0;
    // A loop start after point 0 always forces phase 0, whatever the Key Trig setting.
    if (restart == 2 || loopStart > 0) {
        phase = 0.0;
    } else if (restart == 1) {
        // "1st": the first held note restarts the shared free phase, and later notes join it
        // wherever it has reached.
        if (firstNote) p.freePhase = 0.0;
        phase = p.freePhase;
    } else {
        phase = p.tempoSync.load(kRelaxed) != 0 ? p.syncedPhase : p.freePhase;
    }

    const float phaseSpread = p.phaseSpread.load(kRelaxed);
    if (phaseSpread > 0.0f) {
        double g = static_cast<double>(p.random().nextUnit()) * phaseSpread;
        const int steps = p.header(ModulatorParams::kStepCount);
        // In step mode the offset snaps to whole steps. Example: 4 steps and g 0.6 give floor(2.4)
        // / 4 = 0.5.
        if (p.stepMode.load(kRelaxed) != 0 && steps > 1) g = std::floor(g * steps) / steps;
        phase += g;
    }
    phase = wrapPhase(phase);

    // The last breakpoint at or before the phase: estimated, then corrected.
    const float ph = static_cast<float>(phase);
    // Example, triangle with phase 0.5: the estimate is int(2 * 0.5) = 1. pointX(2) = 0.75 is
    // above 0.5, so i stays 1 and timeLeft is 0.25, giving -1 + 4 * 0.25 = 0.
    int i = std::clamp(static_cast<int>((count - 2) * phase), 0, count - 2);
    while (i > 0 && p.pointX(i) > ph) --i;
    while (i < count - 2 && p.pointX(i + 1) <= ph) ++i;
    timeLeft = p.pointX(i + 1) - ph;
    loadSegment(i, count);

    if (p.fadeOn.load(kRelaxed) == 0) {
        // With "On" off, fadeStep 0 keeps fadeLevel at 0, so every tick returns 0.
        fadeLevel = 0.0f;
        fadeStep = 0.0f;
        return 0.0f;
    }
    const float delay = p.fadeDelay.load(kRelaxed);
    fadeStep = p.fadeStep.load(kRelaxed);
    if (delay <= 0.0f && fadeStep >= 1.0f) {
        fadeLevel = 1.0f;
        return value + slope * timeLeft;
    }
    // A negative start level holds the modulator at 0 for the delay.
    fadeLevel = -fadeStep * delay;
    return 0.0f;
}

float ModulatorState::tickScaled(float rateFactor) {
    if (fadeLevel < 1.0f) {
        fadeLevel += fadeStep;
        // During the delay timeLeft is not counted down, so the shape starts moving only once the
        // delay ends.
        if (fadeLevel < 0.0f) return 0.0f;
        if (fadeLevel > 1.0f) fadeLevel = 1.0f;
    }
    timeLeft -= rateFactor * timeStep;
    // The overshoot (negative timeLeft) is carried into the next segment, because nextSegment adds
    // that segment's length to it.
    if (timeLeft < 0.0f) nextSegment();
    return (timeLeft * slope + value) * fadeLevel;
}

void ModulatorState::nextSegment() {
    if (params == nullptr) return;
    ModulatorParams& p = *params;
    const int count = p.pointCount();
    const int loopStart = p.header(ModulatorParams::kLoopStart);
    // segment is -1 when jumpToReleasePoint targets point 0.
    int i = std::max(0, segment + 1);
    for (int steps = 0; steps < kMaxSegmentSteps; ++steps) {
        if (i > count - 2) {
            // A loop needs a whole segment to start from.
            if (loopStart > count - 2) {
                holdLast(count);
                return;
            }
            i = loopStart;
            // Loop wraps redraw the random speed and level factors.
            drawRandomFactors();
        }
        const float length = p.pointX(i + 1) - p.pointX(i);
        if (length > 0.0f) timeLeft += length;
        if (timeLeft > 0.0f) {
            loadSegment(i, count);
            return;
        }
        // Example: timeLeft -0.01 entering a segment of length 0.5 gives 0.49. A negative sum
        // skips on to the following segment.
        ++i;  // zero-length segment, or the step passed it entirely
    }
    holdLast(count);
}

void ModulatorState::jumpToReleasePoint() {
    if (params == nullptr) return;
    const int count = params->pointCount();
    const int releasePoint = params->header(ModulatorParams::kByteB);
    // The release point must begin a segment, so it must be below count - 1. The header byte is
    // unsigned, so it is never negative.
    if (releasePoint >= count - 1) return;
    // nextSegment moves on from segment + 1 with the time left of the
    // segment it enters: start that segment from its beginning.
    segment = releasePoint - 1;
    timeLeft = 0.0f;
    nextSegment();
}

} // namespace Rux::Vy
