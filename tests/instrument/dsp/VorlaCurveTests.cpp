/*
 * Checks the curve, LFO, exponent-anchor and pump-table code against closed forms written out
 * here. expectedProgress restates the bent path. CurveFixture points a VorlaCurveRecord at its own
 * position and LFO fields, so a test moves the inputs by assignment and reads the record's value
 * kinds. The LFO tests step each shape and compare every output with expectedLfo at the phase the
 * LFO holds after that step. VorlaExpAnchor is held to std::exp within a relative 1e-15 along
 * several argument paths, and the pump table to fixed entries and a stepwise rise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/zpParameterType.h"
#include "instrument/dsp/VorlaChannelBlock.h"
#include "instrument/dsp/VorlaCurve.h"

namespace {

using Rux::Vy::VorlaChannelBlock;
using Rux::Vy::VorlaCurveRecord;
using Rux::Vy::VorlaLfo;

// The bent path written out: g(x) = (exp(ln(e + 1) x) - 1) / e with
// e = |2s - 1|^3 x 10^7 + 0.2 (2s - 1 in single precision); above 0.5 the
// path bows above the line.
double expectedProgress(double x, double s, bool rising) {
    // 2s - 1 is formed in float, so the expected value rounds the shape as the record does. s =
    // 0.5 gives k = 0 and e = 0.2; s = 0 or 1 gives k = 1 and e = 1e7 + 0.2.
    const double k = std::fabs(static_cast<double>(2.0f * static_cast<float>(s) - 1.0f));
    const double e = k * k * k * 1e7 + 0.2;
    // g(0) = 0 and g(1) = 1 for any e, so every shape starts and ends on the endpoints; g lies
    // below the line in between.
    auto g = [&](double y) { return (std::pow(e + 1.0, y) - 1.0) / e; };
    const bool upper = s > 0.5;
    // Falling curves take the opposite branch, so in value both directions bow the same way: above
    // the straight line for s > 0.5.
    if (rising) return upper ? 1.0 - g(1.0 - x) : g(x);
    return upper ? g(x) : 1.0 - g(1.0 - x);
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// The record keeps pointers into this same object, so a copy of a fixture would still read the
// original's position and LFO fields.
struct CurveFixture {
    double position = 0.0;
    double lfoA = 0.0;
    double lfoB = 0.0;
    VorlaCurveRecord record;

    // select 0 makes the record read lfoA and any other value lfoB. With the default depth of 0
    // neither LFO changes the value.
    CurveFixture(double begin, double close, double shape, double depth = 0.0, int select = 0) {
        record.position = &position;
        record.lfoA = &lfoA;
        record.lfoB = &lfoB;
        record.begin = begin;
        record.close = close;
        record.setShapeParameter(shape);
        record.depth = depth;
        record.lfoSelect = select;
    }
};

TEST(VorlaCurve, EveryShapeFollowsTheBentPathBothWays) {
    const double shapes[] = {0.0, 0.1, 0.3, 0.5, 0.51, 0.7, 0.9, 1.0};
    const double positions[] = {0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 1.0};
    struct Run {
        double begin, close;
    };
    // Both directions, inside the range and across the full 0 to 1 span.
    const Run runs[] = {{0.2, 0.9}, {0.9, 0.2}, {0.0, 1.0}, {1.0, 0.0}};
    for (const Run& run : runs) {
        for (double s : shapes) {
            CurveFixture f(run.begin, run.close, s);
            for (double x : positions) {
                f.position = x;
                // Equal begin and close count as rising.
                const bool rising = run.close >= run.begin;
                const double want = run.begin + (run.close - run.begin) * expectedProgress(x, s, rising);
                EXPECT_NEAR(f.record.linear(), want, 1e-9)
                    << "begin " << run.begin << " close " << run.close << " shape " << s << " x " << x;
            }
        }
    }
}

TEST(VorlaCurve, ShapeExtremesAndAnchors) {
    // 0.5: almost straight (e = 0.2).
    EXPECT_NEAR(Rux::Vy::vorlaCurveProgress(0.5, 0.5, true), (std::sqrt(1.2) - 1.0) / 0.2, 1e-12);
    // 0 stays at the start until the very end; 1 reaches the end at once.
    EXPECT_LT(Rux::Vy::vorlaCurveProgress(0.6, 0.0, true), 0.01);
    // Shape 0 gives e ≈ 1e7, so progress at 0.9 is about 10^6.3 / 10^7 ≈ 0.2. At 0.6 it is about
    // 0.0016.
    EXPECT_LT(Rux::Vy::vorlaCurveProgress(0.9, 0.0, true), 0.25);
    // Shape 1 at 0.5 gives 1 - (sqrt(1e7) - 1) / 1e7 ≈ 1 - 0.0003.
    EXPECT_GT(Rux::Vy::vorlaCurveProgress(0.5, 1.0, true), 0.999);
    // Falling curves bow the same way in value: above the line for s > 0.5.
    CurveFixture up(0.0, 1.0, 0.8);
    CurveFixture down(1.0, 0.0, 0.8);
    up.position = down.position = 0.3;
    EXPECT_GT(up.record.linear(), 0.3);
    // Falling with s = 0.8 gives 1 - g(0.3), and g(0.3) is below 0.3.
    EXPECT_GT(down.record.linear(), 0.7);
    // Start equal to end gives that value whatever the shape.
    for (double s : {0.0, 0.5, 1.0}) {
        CurveFixture flat(0.4, 0.4, s);
        for (double x : {0.0, 0.3, 1.0}) {
            flat.position = x;
            EXPECT_DOUBLE_EQ(flat.record.linear(), 0.4);
        }
    }
}

TEST(VorlaCurve, ValueKindsMatchTheirFormulas) {
    struct Case {
        const char* kind;
        double begin, close, shape, depth, lfo, x;
        int select;
    };
    const Case cases[] = {
        {"linear", 0.2, 0.8, 0.5, 0.5, 0.4, 0.3, 0},
        {"linear", 0.2, 0.8, 0.5, -1.0, 1.0, 0.3, 1},  // clamped at 0
        {"gain", 0.7, 1.0, 0.5, 0.3, -0.5, 0.6, 0},
        {"gain", 0.7, 1.0, 0.2, 1.0, 1.0, 0.9, 1},     // clamped at 1
        {"squared", 0.1, 0.9, 0.7, 0.2, 0.5, 0.5, 0},
        {"semitone", 0.667, 0.667, 0.5, 0.0, 0.0, 0.5, 0},
        {"semitone", 0.0, 1.0, 0.5, 0.5, 0.3, 0.8, 1},
        {"sweep", 0.0, 0.9, 0.5, 0.0, 0.0, 1.0, 0},
        {"sweep", 0.0, 0.9, 0.3, 0.4, -0.7, 0.4, 1},
        {"filter", 0.4, 1.0, 0.6, 0.1, 0.2, 0.2, 0},
        {"rate", 0.6, 0.9, 0.5, 0.0, 0.0, 0.5, 0},
    };
    const double rate = 44100.0;
    for (const Case& c : cases) {
        CurveFixture f(c.begin, c.close, c.shape, c.depth, c.select);
        f.position = c.x;
        (c.select == 0 ? f.lfoA : f.lfoB) = c.lfo;
        (c.select == 0 ? f.lfoB : f.lfoA) = 99.0;  // the other LFO must not count
        const double p = c.begin + (c.close - c.begin) * expectedProgress(c.x, c.shape, c.close >= c.begin);
        const double l = c.lfo * c.depth;
        const std::string kind = c.kind;
        double got = 0.0;
        double want = 0.0;
        if (kind == "linear") {
            got = f.record.linear();
            want = clamp01(p + l);
        } else if (kind == "gain") {
            got = f.record.gain();
            // Gain scales the progress by (1 + lfo x depth) before squaring; squared adds the
            // offset instead.
            want = std::pow(clamp01(p * (l + 1.0)), 2.0);
        } else if (kind == "squared") {
            got = f.record.squared();
            want = std::pow(clamp01(p + l), 2.0);
        } else if (kind == "semitone") {
            got = f.record.semitone();
            // This maps 0..1 onto -24..+12 semitones, a ratio from 0.25 to 2. For begin = close =
            // 0.667 the exponent is -24 + 36 x 0.667 ≈ 0.012, so the ratio is almost 1.
            want = std::pow(1.0594631, -24.0 + 36.0 * clamp01(p + l));
        } else {
            // Each kind moves geometrically between its limits in Hz, and the result is divided by
            // the rate to give cycles per sample.
            const double lo = kind == "sweep" ? 25.0 : (kind == "filter" ? 15.0 : 0.1);
            const double hi = kind == "sweep" ? 10000.0 : (kind == "filter" ? 20000.0 : 30.0);
            const zpParameterType& type = kind == "sweep"    ? VorlaChannelBlock::sweepFrequencyType()
                                          : kind == "filter" ? VorlaChannelBlock::filterFrequencyType()
                                                             : VorlaChannelBlock::lfoRateType();
            got = f.record.frequency(type, rate);
            want = lo * std::pow(hi / lo, clamp01(p + l)) / rate;
        }
        // Relative tolerance, with an absolute floor for values near zero.
        EXPECT_NEAR(got, want, std::fabs(want) * 1e-5 + 1e-9) << kind << " begin " << c.begin;
    }
    // The default sweep runs from 25 Hz to about 5.49 kHz.
    CurveFixture sweep(0.0, 0.9, 0.5);
    sweep.position = 1.0;
    // A rate of 1 leaves Hz. Progress 1 gives 0.9, and 25 x 400^0.9 ≈ 25 x 219.7 ≈ 5493.
    EXPECT_NEAR(sweep.record.frequency(VorlaChannelBlock::sweepFrequencyType(), 1.0), 5493.0, 3.0);
    sweep.position = 0.0;
    EXPECT_NEAR(sweep.record.frequency(VorlaChannelBlock::sweepFrequencyType(), 1.0), 25.0, 1e-3);
}

TEST(VorlaCurve, HertzValuesMoveGeometricallyWithStrongerUpwardModulation) {
    const double rate = 48000.0;
    const auto& type = VorlaChannelBlock::sweepFrequencyType();
    // Here begin and close are Hz values, and the path moves geometrically between them: 110 x
    // 8^c.
    CurveFixture f(110.0, 880.0, 0.5);
    for (double x : {0.0, 0.4, 1.0}) {
        f.position = x;
        const double c = expectedProgress(x, 0.5, true);
        EXPECT_NEAR(f.record.frequency(type, rate) * rate, 110.0 * std::pow(8.0, c), 1e-6);
    }
    // Upwards: m = 1 + 10 x (lfo x depth); downwards: m = 1 + lfo x depth.
    f.position = 0.0;
    f.record.depth = 0.05;
    f.lfoA = 1.0;
    // Depth 0.05 with the LFO at +1 gives m = 1 + 10 x 0.05 = 1.5, so 165 Hz.
    EXPECT_NEAR(f.record.frequency(type, rate) * rate, 110.0 * 1.5, 1e-6);
    f.lfoA = -1.0;
    // At -1 the downward factor is 1 - 0.05 = 0.95, without the tenfold gain.
    EXPECT_NEAR(f.record.frequency(type, rate) * rate, 110.0 * 0.95, 1e-6);
    // Capped at 10 kHz.
    f.record.close = 1000.0;
    f.position = 1.0;
    f.record.depth = 1.0;
    f.lfoA = 1.0;
    // 1000 Hz x (1 + 10 x 1) = 11000 Hz, which the cap brings down to 10000.
    EXPECT_NEAR(f.record.frequency(type, rate) * rate, 10000.0, 1e-6);
    // Modulated below -1 (an LFO whose shape changed while its phase lay
    // outside the new shape's range): the frequency stops at 0, everywhere
    // along the path, and is never not a number.
    f.lfoA = -3.0;
    // m = 1 + (-3) x 1 = -2, below zero, so the frequency stops at 0 from any position.
    for (double x : {0.0, 0.3, 1.0}) {
        f.position = x;
        EXPECT_EQ(f.record.frequency(type, rate), 0.0) << x;
    }
}

TEST(VorlaCurve, InvertRunsFromEndBackToStart) {
    CurveFixture f(0.1, 0.7, 0.8);
    f.position = 0.25;
    const double normal = f.record.linear();
    f.record.setInverted(true);
    f.position = 0.25;
    const double inverted = f.record.linear();
    // Inverted, the curve runs from close to begin on the falling branch.
    EXPECT_NEAR(inverted, 0.7 + (0.1 - 0.7) * expectedProgress(0.25, 0.8, false), 1e-12);
    EXPECT_NE(normal, inverted);
    f.position = 0.0;
    EXPECT_NEAR(f.record.linear(), 0.7, 1e-12);
    // A new curve shape takes effect at the next evaluation.
    f.record.setShapeParameter(0.5);
    f.position = 0.5;
    EXPECT_NEAR(f.record.linear(), 0.7 - 0.6 * expectedProgress(0.5, 0.5, false), 1e-12);
}

// The LFO shapes written out as functions of the phase (width 0.1).
double expectedLfo(int shape, double p, double w) {
    switch (shape) {
        case VorlaLfo::Sine: return (2.0 - std::fabs(p)) * p;
        case VorlaLfo::Tri: return std::fabs(2.0 - std::fabs(p)) - 1.0;
        // From p = 1 to p = 1 + w the value falls from 1 to -1. With w = 0.1 that edge is 0.1 of a
        // 2.1-long cycle.
        case VorlaLfo::Saw: return p >= 1.0 ? std::fabs(p - (w + 1.0)) * 2.0 / w - 1.0 : p;
        // A flat top from 0 to 1 - w and a flat bottom below -w, joined by straight edges of width
        // w.
        case VorlaLfo::Square:
            if (p > 0.0 && p < 1.0 - w) return 1.0;
            if (p >= 1.0 - w) return std::fabs(p - 1.0) * 2.0 / w - 1.0;
            if (p < -w) return -1.0;
            return p * 2.0 / w + 1.0;
        case VorlaLfo::Pump: {
            // The phase is wrapped to [0, 1) and scaled onto the 500 entries, with linear
            // interpolation between neighbours. The max keeps a negative fmod result at 0, and q
            // stays below 499, so n + 1 is at most 499.
            const double q = std::max(std::fmod(p * 0.25 + 0.5, 1.0), 0.0) * 499.0;
            const int n = static_cast<int>(q);
            const double f = q - n;
            return ((1.0 - f) * Rux::Vy::kVorlaPumpTable[n] + f * Rux::Vy::kVorlaPumpTable[n + 1]) * 7.692308;
        }
        default: return 0.0;
    }
}

TEST(VorlaLfo, EveryShapeMatchesItsFormulaAndPeriod) {
    struct Case {
        int16_t shape;
        double startPhase, lo, hi;
    };
    const Case cases[] = {
        {VorlaLfo::Sine, -1.0, -1.0, 1.0},
        {VorlaLfo::Tri, 2.0, -1.0, 1.0},
        {VorlaLfo::Saw, -1.0, -1.0, 1.0},
        {VorlaLfo::Square, 0.0, -1.0, 1.0},
        {VorlaLfo::Pump, 0.0, 0.0, 1.0},
    };
    // The increment is in cycles per step: 1/200 repeats every 200 steps, and the loop covers
    // three periods to check this.
    const int period = 200;
    for (const Case& c : cases) {
        VorlaLfo lfo;
        lfo.shape = c.shape;
        lfo.resetPhase();
        EXPECT_EQ(lfo.phase, c.startPhase);
        lfo.increment = 1.0 / period;
        lfo.amplitude = 0.5;
        std::vector<double> out;
        double lo = 1e9;
        double hi = -1e9;
        for (int i = 0; i < 3 * period; ++i) {
            const double v = lfo.step();
            // Amplitude 0.5 halves the shape; lo and hi undo it to compare with the unit range.
            ASSERT_NEAR(v, 0.5 * expectedLfo(c.shape, lfo.phase, 0.1), 1e-12) << "shape " << c.shape;
            out.push_back(v);
            lo = std::min(lo, v / 0.5);
            hi = std::max(hi, v / 0.5);
        }
        for (int i = 0; i < period; ++i) EXPECT_NEAR(out[i], out[i + period], 1e-9) << "shape " << c.shape;
        EXPECT_GE(lo, c.lo - 1e-9);
        EXPECT_LE(hi, c.hi + 1e-9);
        // The swing must cover 90 percent of the expected span, so a shape stuck near one value
        // fails.
        EXPECT_GT(hi - lo, 0.9 * (c.hi - c.lo)) << "shape " << c.shape;
    }
    // Sine peaks at the quarter period; Pump's peak is about 0.998.
    VorlaLfo sine;
    // 50 steps make a quarter cycle. From phase -1 the value reads 0 after one quarter and 1 after
    // two.
    sine.increment = 0.25 / 50.0;
    sine.amplitude = 1.0;
    sine.resetPhase();
    double v = 0.0;
    for (int i = 0; i < 50; ++i) v = sine.step();
    EXPECT_NEAR(v, 0.0, 1e-9);
    for (int i = 0; i < 50; ++i) v = sine.step();
    EXPECT_NEAR(v, 1.0, 1e-9);
    VorlaLfo pump;
    pump.shape = VorlaLfo::Pump;
    pump.amplitude = 1.0;
    pump.increment = 1.0 / 5000.0;
    double peak = 0.0;
    for (int i = 0; i < 5000; ++i) peak = std::max(peak, pump.step());
    // One full cycle of 5000 steps; the peak is t[498] x 7.692308 ≈ 0.9978.
    EXPECT_NEAR(peak, 0.998, 0.001);
    // Unknown shapes give 0.
    VorlaLfo other;
    // 9 is none of the listed shapes.
    other.shape = 9;
    other.amplitude = 1.0;
    EXPECT_EQ(other.step(), 0.0);
}

TEST(VorlaLfo, SawFallsWithAShortRisingEdge) {
    VorlaLfo saw;
    saw.shape = VorlaLfo::Saw;
    saw.amplitude = 1.0;
    saw.increment = 1.0 / 2100.0;  // 2100 samples per cycle
    saw.resetPhase();
    int rising = 0;
    double previous = saw.step();
    for (int i = 0; i < 2100; ++i) {
        const double v = saw.step();
        if (v > previous) ++rising;
        previous = v;
    }
    // Rising edge: w / (w + 2) of the cycle = 100 samples.
    EXPECT_NEAR(rising, 100, 2);
}

TEST(VorlaExpAnchor, StaysWithinUnitsInTheLastPlaceOfExpAlongEveryPath) {
    // Paths of arguments: slow ramps that stay in one grid cell, steps of
    // the grid and around half of it, and far ends of the range.
    const double grid = 1.0 / Rux::Vy::VorlaExpAnchor::kGrid;
    struct Path {
        const char* name;
        double from;
        double step;
        int count;
    };
    const Path paths[] = {
        {"slow rise", 0.0, 1e-6, 20000},
        {"slow fall", 2.3, -3e-7, 20000},
        {"steps of the grid", -1.0, grid, 600},
        {"steps of half the grid", -1.0, grid * 0.5, 600},
        {"steps just past half the grid", -1.0, grid * 0.5001, 600},
        {"large arguments", 600.0, 1e-3, 300},
        {"small results", -700.0, 1e-3, 300},
    };
    for (const Path& path : paths) {
        Rux::Vy::VorlaExpAnchor e;
        double worst = 0.0;
        for (int i = 0; i < path.count; ++i) {
            const double x = path.from + path.step * i;
            const double exact = std::exp(x);
            // Relative error, so results near e^-700 are judged on the same scale as large ones.
            worst = std::max(worst, std::fabs(e(x) - exact) / exact);
        }
        EXPECT_LT(worst, 1e-15) << path.name;
    }
    // Jumping back and forth over many grid cells.
    Rux::Vy::VorlaExpAnchor e;
    for (int i = 0; i < 100; ++i) {
        // Each call jumps about 6 from the last one, across many cells.
        const double x = (i % 2 ? 3.0 : -3.0) + i * 1e-4;
        EXPECT_NEAR(e(x) / std::exp(x), 1.0, 1e-15) << x;
    }
    // The value depends on the argument alone, not on the ones before.
    Rux::Vy::VorlaExpAnchor fresh;
    // e carries state from all the calls above and fresh has none. Exact equality shows the result
    // depends only on the argument.
    EXPECT_EQ(e(1.2345), fresh(1.2345));
    // Non-finite arguments pass through as std::exp gives them, and the
    // anchor recovers afterwards.
    EXPECT_TRUE(std::isnan(e(std::nan(""))));
    EXPECT_EQ(e(INFINITY), INFINITY);
    EXPECT_EQ(e(-INFINITY), 0.0);
    EXPECT_NEAR(e(0.5) / std::exp(0.5), 1.0, 1e-15);
}

TEST(VorlaPumpTable, StepsUpToItsPeakAndBack) {
    const auto& t = Rux::Vy::kVorlaPumpTable;
    EXPECT_FLOAT_EQ(t[0], 0.026254f);
    EXPECT_FLOAT_EQ(t[11], 0.026254f);
    EXPECT_FLOAT_EQ(t[12], 0.010343f);
    EXPECT_FLOAT_EQ(t[498], 0.129715f);
    EXPECT_FLOAT_EQ(t[499], 0.026254f);
    // From entry 12 to the peak at 498 the table never falls.
    for (int i = 13; i < 499; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
    // The reciprocal of the peak is close to the 7.692308 scale in expectedLfo, which leaves the
    // Pump peak just under 1.
    EXPECT_NEAR(1.0 / t[498], 7.709209, 1e-5);
}

} // namespace
