/*
 * Builds a band-limited step table once, lays it out in rows for fast ring updates, and renders
 * seven oscillator modes in which every phase wrap or level flip adds a correction step into a
 * 16-slot ring, read and cleared one slot per sample at ringPosition. Coefficients come from
 * frequency and shape every kCoefficientInterval samples. A change of mode restarts the phases and
 * ring at the next sample. The run functions give the same samples as repeated process calls, but
 * split the frames into spans between coefficient updates. Multi-saw oscillators whose modes and
 * countdowns agree run side by side in vector lanes.
 */
#include "instrument/dsp/VorlaOscillator.h"

#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaStepKernel.h"

#include "platform/Random.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Rux::Vy {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn64 = 4.15888308335967185650;
constexpr double kSemitoneLn = 0.057762262689509396;  // ln 2 / 12
// Floor for every increment and the master frequency; step times are computed as phase /
// increment, so a floor above zero keeps those divisions finite.
constexpr double kMinIncrement = 2e-6;
constexpr double kMaxFrequency = 0.498;
constexpr double kMaxSlaveIncrement = 0.49998;

// Cutoff of the band-limiting sinc in cycles per sample: its first zeros lie
// 1.125 samples (72 entries) from the centre.
constexpr double kStepCutoff = 1.0 / (2.0 * 1.125);
constexpr double kHalfWidth = 8.0;  // samples on each side of the step

// Band-limiting impulse, zero outside ±kHalfWidth samples. At t = 0 the window is 0.42 + 0.5 +
// 0.08 = 1, and at t = ±8 it is 0.42 - 0.5 + 0.08 = 0, so the impulse fades to zero at the edges.
double windowedSinc(double t) {
    if (std::fabs(t) >= kHalfWidth) return 0.0;
    const double a = 2.0 * kStepCutoff * t;
    // The a == 0 test avoids 0/0 at the centre, where the sinc's limit is 1.
    const double sinc = a == 0.0 ? 1.0 : std::sin(kPi * a) / (kPi * a);
    // Blackman window over the 16 samples.
    const double w = 0.42 + 0.5 * std::cos(kPi * t / kHalfWidth) + 0.08 * std::cos(2.0 * kPi * t / kHalfWidth);
    return sinc * w;
}

// Integrates the impulse into a smooth step, normalises it to end at 1, and stores step minus the
// ideal step. Entry i lies (i - 512) / 64 samples from the centre.
std::array<double, VorlaOscillator::kStepTableSize> makeStepTable() {
    constexpr int kEntries = VorlaOscillator::kStepTableSize;
    constexpr int kPerSample = VorlaOscillator::kStepOversampling;
    constexpr int kSub = 16;  // integration steps per entry
    std::array<double, kEntries> integral{};
    // Running integral of the impulse from -8 samples, midpoint rule.
    double sum = 0.0;
    // Each entry spans 1/64 sample, split into 16 midpoint slices.
    const double dt = 1.0 / (kPerSample * kSub);
    integral[0] = 0.0;
    for (int i = 1; i < kEntries; ++i) {
        // t0 is the start of entry i - 1's interval, so integral[i] holds the area from -8 samples
        // up to (i - 512) / 64 samples. For example, i = 1 covers -8 to -8 + 1/64.
        const double t0 = (i - 1 - 8 * kPerSample) / static_cast<double>(kPerSample);
        for (int s = 0; s < kSub; ++s) sum += windowedSinc(t0 + (s + 0.5) * dt) * dt;
        integral[static_cast<size_t>(i)] = sum;
    }
    // Entry 1024 is +8 samples, the whole window; dividing by this area makes the step end at
    // exactly 1, so the correction settles at 0.
    const double total = integral[static_cast<size_t>(16 * kPerSample)];
    std::array<double, kEntries> table{};
    for (int i = 0; i < kEntries; ++i) {
        const double step = i >= 16 * kPerSample ? 1.0 : integral[static_cast<size_t>(i)] / total;
        table[static_cast<size_t>(i)] = step - 1.0;
    }
    // Pins entry 0 to exactly -1 and the centre to exactly -0.5; rows read entries up to 1025, and
    // the last four are forced to 0 so a step leaves no residue in the ring.
    table[0] = -1.0;
    table[8 * kPerSample] = -0.5;
    for (int i = kEntries - 4; i < kEntries; ++i) table[static_cast<size_t>(i)] = 0.0;
    return table;
}

// NaN passes through unchanged because both comparisons are false; callers test for NaN
// themselves.
double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fractional part in [0, 1), also for negative input: frac(-0.25) = 0.75.
double frac(double v) { return v - std::floor(v); }

}  // namespace

const double* VorlaOscillator::stepTable() {
    static const std::array<double, kStepTableSize> table = makeStepTable();
    return table.data();
}

namespace {

// The step table laid out for insertStep: row j holds entries j, j + 64, ..,
// j + 960 (one per ring slot) twice over, so that the 16 entries a step adds
// to the ring, rotated to the ring position, lie side by side.
constexpr int kRowLength = 2 * VorlaOscillator::kRingSize;
// insertStep reads rows j and j + 1 with j up to 64, so 66 rows are needed; row 65's last entry is
// 65 + 64 * 15 = 1025, the table's final index.
constexpr int kRows = VorlaOscillator::kStepOversampling + 2;

const double* stepRows() {
    static const std::array<double, kRows * kRowLength> rows = [] {
        const double* table = VorlaOscillator::stepTable();
        std::array<double, kRows * kRowLength> r{};
        for (int j = 0; j < kRows; ++j) {
            for (int m = 0; m < kRowLength; ++m) {
                // Doubling each row lets a read starting at offset 16 - ringPosition take 16
                // contiguous values with the wrap already done. With ringPosition 3, slot k = 3
                // reads m = 16, n = 0, the entry for the current sample.
                const int n = m & (VorlaOscillator::kRingSize - 1);
                r[static_cast<size_t>(j * kRowLength + m)] =
                    table[j + VorlaOscillator::kStepOversampling * n];
            }
        }
        return r;
    }();
    return rows.data();
}

}  // namespace

VorlaOscillator::VorlaOscillator() {
    stepRows();  // builds the shared tables outside the audio thread
}

// Phases and ring are left alone: modeInEffect -1 makes the next process or processRun restart,
// and countdown 0 recomputes the increments at that same sample, replacing the 0.02 placeholders.
void VorlaOscillator::prepare() {
    modeInEffect = -1;
    for (double& i : increment) i = 0.02;
    for (double& l : squareLevel) l = 1.0;
    pulseThreshold = 0.5;
    pulseOffset = 0.0;
    countdown = 0;
}

// Each of the seven phases gets a new start, the ring is emptied and a square starts in its low
// half, first rising at its next wrap.
void VorlaOscillator::restart() {
    modeInEffect = mode;
    // frac keeps each start phase in [0, 1) whatever the scaled random value is.
    for (double& p : phase) p = random ? frac(random->next() * (1.0 / 32768.0)) : 0.0;
    ringPosition = 0;
    high = 0;
    level = -0.5;
    for (double& r : ring) r = 0.0;
}

// Writes only the entries the current mode reads; the others keep their previous values.
void VorlaOscillator::updateCoefficients() {
    double x = clampTo(frequency, kMinIncrement, kMaxFrequency);
    // clampTo returns NaN unchanged, so this check must follow it.
    if (!(x == x)) x = kMinIncrement;  // NaN frequency
    // A NaN shape counts as 0; b maps shape 0..1 to 0..2, and c keeps it just under 2.
    const double b = shape == shape ? 2.0 * shape : 0.0;
    const double c = clampTo(b, 0.0, 1.999);
    const double d = c * kLn64;
    switch (mode) {
        case SawSync:
        case SquareSync:
            increment[0] = x;
            // The slave increment is exp(c * kLn64) times the master's; at shape 0, c = 0 and the
            // slave runs at the master's rate.
            increment[1] = clampTo(std::exp(d) * x, kMinIncrement, kMaxSlaveIncrement);
            break;
        case SawXMod:
        case SquareXMod:
            increment[0] = x;
            // At shape 0 the base slave rate is a semitone below the master;
            // crossModulatedIncrement scales it every sample.
            increment[2] = std::exp(d - kSemitoneLn) * x;
            break;
        case SquarePWM:
            increment[0] = x;
            // The pulse is high for the first pulseThreshold of each cycle. For example, shape
            // 0.25 gives c = 0.5, pulseOffset 0.247 and threshold 0.747.
            pulseOffset = std::min(c, 1.0) * 0.494;
            pulseThreshold = pulseOffset + 0.5;
            break;
        case SquareMulti:
        case SawMulti: {
            // Each square flips sign at every wrap, so a period takes two wraps; doubling x keeps
            // the pitch at frequency.
            if (mode == SquareMulti) x = std::min(2.0 * x, kMaxFrequency);
            // For example, shape 0.25 gives k = 0.5x and increments x, x ± 0.0055x, x ± 0.0145x
            // and x ± 0.0265x; the pairs cancel, so the seven always sum to 7x.
            const double k = clampTo(b, 0.01, 0.999) * x;
            increment[0] = x;
            increment[1] = x + 0.011 * k;
            increment[2] = x - 0.011 * k;
            increment[3] = x + 0.029 * k;
            increment[4] = x - 0.029 * k;
            increment[5] = x + 0.053 * k;
            increment[6] = x - 0.053 * k;
            break;
        }
        default: break;
    }
}

void VorlaOscillator::insertStep(double t, double a) {
    // Ties the class constants to the kernel's, so both use the same ring and row layout.
    static_assert(kRingSize == 16 && kRowLength == stepKernel::kRowLength &&
                  kStepOversampling == stepKernel::kOversampling);
#if RUX_VORLA_WIDE_LANES
    // The wide kernel is chosen at run time when the processor supports it; otherwise the plain
    // kernel adds the same 16 terms.
    if (wideLanesAvailable()) {
        insertStepWide(ring, ringPosition, stepRows(), t, a);
        return;
    }
#endif
    stepKernel::insertStep(ring, ringPosition, stepRows(), t, a);
}

const double* VorlaOscillator::stepRowTable() { return stepRows(); }

double VorlaOscillator::crossModulatedIncrement() {
    // Master phase p1 bends the slave's rate along a sine-like curve.
    const double q = 2.0 * phase[0] - 1.0;
    const double q2 = q * q;
    const double s1 = q * (1.570794852 + q2 * (-0.645920978 + q2 * (0.079487663 - 0.004362476 * q2)));
    const double u = s1 * s1 - 0.5;
    const double w = 1.0 + u * (0.489587976162675 + 0.1163201917937 * u);
    return clampTo(w * w * increment[2], kMinIncrement, kMaxSlaveIncrement);
}

// Each branch advances its phases and inserts a step for every discontinuity, timed as the phase
// past the crossing divided by the increment. It then reads this sample's ring slot and clears it
// for reuse 16 samples later.
template <int32_t M>
inline double VorlaOscillator::sampleOf() {
    [[maybe_unused]] const double x = increment[0];
    double out = 0.0;
    if constexpr (M == SawSync) {
        const double si = increment[1];
        phase[0] += x;
        phase[1] += si;
        if (phase[0] >= 1.0) {
            phase[0] -= 1.0;
            const double g = phase[0];
            // Converts the master's overshoot into slave phase. With x = 0.01, si = 0.03 and the
            // master reaching 1.004: g = 0.004, the reset was 0.4 samples ago, and h = 0.012.
            const double h = si * g / x;
            double f = phase[1] - h;  // slave at the reset
            // The slave also wrapped before the reset: its own step goes first, with f + h being
            // its overshoot past that wrap.
            if (f >= 1.0) {
                f -= 1.0;
                insertStep((f + h) / si, 1.0);
            }
            phase[1] = h;
            // The reset drops the slave from f to 0; saw modes subtract the ring, so amplitude f
            // is the size of the drop.
            insertStep(g / x, f);
        } else if (phase[1] >= 1.0) {
            phase[1] -= 1.0;
            insertStep(phase[1] / si, 1.0);
        }
        // Subtracting 8 * si shifts the ramp back by the 8 samples the ring's steps lag, so ramp
        // and drops line up.
        out = phase[1] - 0.5 - ring[ringPosition] - 8.0 * si;
    } else if constexpr (M == SawXMod) {
        phase[0] += x;
        if (phase[0] >= 1.0) phase[0] -= 1.0;
        const double si = crossModulatedIncrement();
        increment[1] = si;
        phase[1] += si;
        if (phase[1] >= 1.0) {
            phase[1] -= 1.0;
            insertStep(phase[1] / si, 1.0);
        }
        out = phase[1] - 0.5 - ring[ringPosition] - 8.0 * si;
    } else if constexpr (M == SquareSync) {
        const double si = increment[1];
        phase[0] += x;
        phase[1] += si;
        if (phase[0] >= 1.0) {
            phase[0] -= 1.0;
            const double g = phase[0];
            const double h = si * g / x;
            const double f = phase[1] - h;  // slave at the reset
            // If high and the slave passed 0.5 before the reset, it falls and then rises at the
            // reset. If high otherwise, it stays high with no step. If low, it rises at its own
            // wrap or at the reset. After a reset the square is always high.
            if (high) {
                if (f >= 0.5) {
                    insertStep((phase[1] - 0.5) / si, -1.0);
                    insertStep(g / x, 1.0);
                }
            } else if (f >= 1.0) {
                insertStep((f - 1.0 + h) / si, 1.0);
            } else {
                insertStep(g / x, 1.0);
            }
            high = 1;
            level = 0.5;
            phase[1] = h;
        } else if (high && phase[1] >= 0.5) {
            insertStep((phase[1] - 0.5) / si, -1.0);
            high = 0;
            level = -0.5;
        } else if (!high && phase[1] >= 1.0) {
            phase[1] -= 1.0;
            insertStep(phase[1] / si, 1.0);
            high = 1;
            level = 0.5;
        }
        out = level + ring[ringPosition];
    } else if constexpr (M == SquareXMod) {
        phase[0] += x;
        if (phase[0] >= 1.0) phase[0] -= 1.0;
        const double si = crossModulatedIncrement();
        increment[1] = si;
        phase[1] += si;
        if (high && phase[1] >= 0.5) {
            insertStep((phase[1] - 0.5) / si, -1.0);
            high = 0;
            level = -0.5;
        }
        if (phase[1] >= 1.0) {
            phase[1] -= 1.0;
            insertStep(phase[1] / si, 1.0);
            high = 1;
            level = 0.5;
        }
        out = level + ring[ringPosition];
    } else if constexpr (M == SquarePWM) {
        phase[0] += x;
        if (high && phase[0] >= pulseThreshold) {
            insertStep((phase[0] - pulseThreshold) / x, -1.0);
            high = 0;
            level = -0.5;
        }
        if (phase[0] >= 1.0) {
            phase[0] -= 1.0;
            insertStep(phase[0] / x, 1.0);
            high = 1;
            level = 0.5;
        }
        // The level is +0.5 for the fraction threshold of the cycle and -0.5 for the rest, so its
        // mean is threshold - 0.5 = pulseOffset; subtracting that removes the offset.
        out = level + ring[ringPosition] - pulseOffset;
    } else if constexpr (M == SquareMulti) {
        double sum = 0.0;
        for (int i = 0; i < 7; ++i) {
            phase[i] += increment[i];
            if (phase[i] >= 1.0) {
                phase[i] -= 1.0;
                // The level changes by 2, but the step is inserted at half that, and the ring is
                // weighted 0.4 = 2 * 0.2 to match. From 1 to -1, the sum term falls by 0.4 while
                // the ring slot gives about +0.4, holding the old value.
                insertStep(phase[i] / increment[i], -squareLevel[i]);
                squareLevel[i] = -squareLevel[i];
            }
            sum += squareLevel[i];
        }
        out = 0.2 * sum + 0.4 * ring[ringPosition];
    }
    // Cleared after reading, so the slot is empty when it comes round as the slot 16 samples
    // ahead.
    ring[ringPosition] = 0.0;
    ringPosition = (ringPosition + 1) & (kRingSize - 1);
    return out;
}

// Callers keep a span inside one coefficient interval, so the increments stay fixed over the loop.
template <int32_t M>
void VorlaOscillator::runMode(double* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) out[i] = sampleOf<M>();
}

// Seven detuned saws; the phases and increments stay in locals over the run.
template <>
void VorlaOscillator::runMode<VorlaOscillator::SawMulti>(double* out, int32_t frames) {
    // sampleOf has no SawMulti branch; process reaches this with frames 1. Phases and increments
    // live in locals and are written back at the end.
    double p[7];
    double inc[7];
    for (int i = 0; i < 7; ++i) {
        p[i] = phase[i];
        inc[i] = increment[i];
    }
    const double x = inc[0];
    for (int32_t n = 0; n < frames; ++n) {
        double sum = 0.0;
        for (int i = 0; i < 7; ++i) {
            p[i] += inc[i];
            if (p[i] >= 1.0) {
                p[i] -= 1.0;
                insertStep(p[i] / inc[i], 1.0);
            }
            sum += p[i];
        }
        // The -3.5 removes the mean of seven phases in [0, 1). The increments sum to 7x, so the
        // 8-sample lag is 56x, and times 0.571428 (about 4/7) that gives 32x.
        out[n] = (sum - 3.5 - ring[ringPosition]) * 0.571428 - 32.0 * x;
        ring[ringPosition] = 0.0;
        ringPosition = (ringPosition + 1) & (kRingSize - 1);
    }
    for (int i = 0; i < 7; ++i) phase[i] = p[i];
}

double VorlaOscillator::process() {
    if (mode != modeInEffect) restart();
    // The reload comes before the decrement, so each update covers 32 samples, the first using the
    // new coefficients.
    if (countdown <= 0) {
        updateCoefficients();
        countdown = kCoefficientInterval;
    }
    --countdown;
    switch (mode) {
        case SawSync: return sampleOf<SawSync>();
        case SawXMod: return sampleOf<SawXMod>();
        case SawMulti: {
            double out = 0.0;
            runMode<SawMulti>(&out, 1);
            return out;
        }
        case SquareSync: return sampleOf<SquareSync>();
        case SquareXMod: return sampleOf<SquareXMod>();
        case SquarePWM: return sampleOf<SquarePWM>();
        case SquareMulti: return sampleOf<SquareMulti>();
        default: return 0.0;
    }
}

// frequencies and shapes are read only at update frames. With countdown 10 on entry and 64 frames,
// the spans are 10, 32 and 22, and entries 10 and 42 are read.
void VorlaOscillator::processRun(const double* frequencies, const double* shapes, int32_t frames, double* out) {
    // Between coefficient updates the frequency and the shape are not read:
    // the samples of such a span run in one loop of the mode's own code.
    for (int32_t i = 0; i < frames;) {
        if (mode != modeInEffect) restart();
        if (countdown <= 0) {
            frequency = frequencies[i];
            shape = shapes[i];
            updateCoefficients();
            countdown = kCoefficientInterval;
        }
        const int32_t span = std::min(countdown, frames - i);
        countdown -= span;
        double* o = out + i;
        switch (mode) {
            case SawSync: runMode<SawSync>(o, span); break;
            case SawXMod: runMode<SawXMod>(o, span); break;
            case SawMulti:
#if RUX_VORLA_WIDE_LANES
                if (wideLanesAvailable()) {
                    runMultiSawWide(o, span);
                    break;
                }
#endif
                runMode<SawMulti>(o, span);
                break;
            case SquareSync: runMode<SquareSync>(o, span); break;
            case SquareXMod: runMode<SquareXMod>(o, span); break;
            case SquarePWM: runMode<SquarePWM>(o, span); break;
            case SquareMulti: runMode<SquareMulti>(o, span); break;
            default:
                // An unknown mode outputs zeros while countdown still advances.
                std::fill(o, o + span, 0.0);
                break;
        }
        i += span;
    }
    // Leaves the last frame's values as a per-frame process loop would; zero frames changes
    // nothing.
    if (frames > 0) {
        frequency = frequencies[frames - 1];
        shape = shapes[frames - 1];
    }
}

// Each lane runs the plain loop of its oscillator: the phases and the sum in
// the same order, the steps inserted saw by saw into the lane's own ring.
void VorlaOscillator::runMultiSawPair(VorlaOscillator& a, VorlaOscillator& b, double* outA, double* outB,
                                      int32_t frames) {
    DoubleLanes p[7];
    DoubleLanes inc[7];
    for (int i = 0; i < 7; ++i) {
        p[i] = DoubleLanes(a.phase[i], b.phase[i]);
        inc[i] = DoubleLanes(a.increment[i], b.increment[i]);
    }
    const DoubleLanes one = DoubleLanes::both(1.0);
    const DoubleLanes drift(32.0 * a.increment[0], 32.0 * b.increment[0]);
    for (int32_t n = 0; n < frames; ++n) {
        DoubleMask wrapped = doubleMask(false, false);
        for (int i = 0; i < 7; ++i) {
            p[i] = p[i] + inc[i];
            // Collects a wrap in either lane; most samples skip the scalar path below.
            wrapped = wrapped | (p[i] >= one);
        }
        if (any(wrapped)) {
            double pa[7];
            double pb[7];
            for (int i = 0; i < 7; ++i) p[i].store(pa[i], pb[i]);
            // Wraps are handled in scalar code, a's saws and then b's, each in index order, so
            // each ring receives the same steps in the same order as runMode<SawMulti>.
            for (int i = 0; i < 7; ++i) {
                if (pa[i] >= 1.0) {
                    pa[i] -= 1.0;
                    a.insertStep(pa[i] / a.increment[i], 1.0);
                }
            }
            for (int i = 0; i < 7; ++i) {
                if (pb[i] >= 1.0) {
                    pb[i] -= 1.0;
                    b.insertStep(pb[i] / b.increment[i], 1.0);
                }
            }
            for (int i = 0; i < 7; ++i) p[i] = DoubleLanes(pa[i], pb[i]);
        }
        DoubleLanes sum;
        // Summed from zero in index order, as in the scalar loop, so both lanes round the same
        // way.
        for (int i = 0; i < 7; ++i) sum = sum + p[i];
        const DoubleLanes ring(a.ring[a.ringPosition], b.ring[b.ringPosition]);
        ((sum - 3.5 - ring) * 0.571428 - drift).store(outA[n], outB[n]);
        for (VorlaOscillator* o : {&a, &b}) {
            o->ring[o->ringPosition] = 0.0;
            o->ringPosition = (o->ringPosition + 1) & (kRingSize - 1);
        }
    }
    for (int i = 0; i < 7; ++i) p[i].store(a.phase[i], b.phase[i]);
}

void VorlaOscillator::processRunPair(VorlaOscillator& a, VorlaOscillator& b, const double* frequenciesA,
                                     const double* frequenciesB, const double* shapesA, const double* shapesB,
                                     int32_t frames, double* outA, double* outB) {
    int32_t i = 0;
    // Side by side while both play the multi-saw with their updates in step.
    while (i < frames && a.mode == SawMulti && b.mode == SawMulti && a.countdown == b.countdown) {
        for (VorlaOscillator* o : {&a, &b}) {
            if (o->mode != o->modeInEffect) o->restart();
        }
        if (a.countdown <= 0) {
            a.frequency = frequenciesA[i];
            a.shape = shapesA[i];
            a.updateCoefficients();
            b.frequency = frequenciesB[i];
            b.shape = shapesB[i];
            b.updateCoefficients();
            a.countdown = b.countdown = kCoefficientInterval;
        }
        const int32_t span = std::min(a.countdown, frames - i);
        a.countdown -= span;
        b.countdown -= span;
        runMultiSawPair(a, b, outA + i, outB + i, span);
        i += span;
    }
    // Reached only when the loop never ran, so each oscillator renders all frames on its own.
    if (i < frames) {
        a.processRun(frequenciesA + i, shapesA + i, frames - i, outA + i);
        b.processRun(frequenciesB + i, shapesB + i, frames - i, outB + i);
    } else if (frames > 0) {
        a.frequency = frequenciesA[frames - 1];
        a.shape = shapesA[frames - 1];
        b.frequency = frequenciesB[frames - 1];
        b.shape = shapesB[frames - 1];
    }
}

void VorlaOscillator::processRunGroup(VorlaOscillator* const* o, const double* const* frequencies,
                                      const double* const* shapes, double* const* out, int32_t count,
                                      int32_t frames) {
    // Clamps count to 0..8 and rounds it down to even: 5 becomes 4, 9 becomes 8 and -3 becomes 0.
    // Oscillators beyond count are not touched.
    count = std::clamp(count, 0, kMaxGroup) & ~1;
    if (count == 0) return;
#if RUX_VORLA_WIDE_LANES
    // Quads need count 4 or 8; the eight-lane path needs exactly 8.
    const bool quads = count % 4 == 0 && wideLanesAvailable();
#endif
#if RUX_VORLA_WIDE_LANES_512
    const bool octs = count == 8 && wideLanes512Available();
#endif
    // As in processRunPair, once every oscillator agrees with o[0] this stays true for the rest of
    // the frames.
    auto inStep = [&] {
        for (int32_t k = 0; k < count; ++k)
            if (o[k]->mode != SawMulti || o[k]->countdown != o[0]->countdown) return false;
        return true;
    };
    int32_t i = 0;
    while (i < frames && inStep()) {
        for (int32_t k = 0; k < count; ++k) {
            if (o[k]->mode != o[k]->modeInEffect) o[k]->restart();
        }
        // All countdowns are equal here, so o[0]'s decides the update for every oscillator.
        if (o[0]->countdown <= 0) {
            for (int32_t k = 0; k < count; ++k) {
                o[k]->frequency = frequencies[k][i];
                o[k]->shape = shapes[k][i];
                o[k]->updateCoefficients();
                o[k]->countdown = kCoefficientInterval;
            }
        }
        const int32_t span = std::min(o[0]->countdown, frames - i);
        // One output pointer per oscillator, offset to this span; count never exceeds kMaxGroup.
        double* spanOut[kMaxGroup];
        for (int32_t k = 0; k < count; ++k) {
            o[k]->countdown -= span;
            spanOut[k] = out[k] + i;
        }
#if RUX_VORLA_WIDE_LANES_512
        if (octs) {
            runMultiSawOct(o, spanOut, span);
            i += span;
            continue;
        }
#endif
#if RUX_VORLA_WIDE_LANES
        if (quads) {
            for (int32_t k = 0; k < count; k += 4) runMultiSawQuad(o + k, spanOut + k, span);
            i += span;
            continue;
        }
#endif
        for (int32_t k = 0; k < count; k += 2) runMultiSawPair(*o[k], *o[k + 1], spanOut[k], spanOut[k + 1], span);
        i += span;
    }
    // Pairs 2k and 2k + 1 each go through processRunPair, which may still run a pair side by side
    // when its two oscillators agree.
    if (i < frames) {
        for (int32_t k = 0; k < count; k += 2)
            processRunPair(*o[k], *o[k + 1], frequencies[k] + i, frequencies[k + 1] + i, shapes[k] + i,
                           shapes[k + 1] + i, frames - i, out[k] + i, out[k + 1] + i);
    } else if (frames > 0) {
        for (int32_t k = 0; k < count; ++k) {
            o[k]->frequency = frequencies[k][frames - 1];
            o[k]->shape = shapes[k][frames - 1];
        }
    }
}

} // namespace Rux::Vy
