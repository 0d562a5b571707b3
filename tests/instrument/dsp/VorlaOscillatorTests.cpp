#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaOscillator.h"
#include "platform/Random.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::VorlaOscillator;
using Rux::Vy::setWideLanes512Allowed;
using Rux::Vy::setWideLanesAllowed;

constexpr double kRate = 44100.0;

std::vector<float> render(VorlaOscillator& o, size_t n, size_t skip = 256) {
    for (size_t i = 0; i < skip; ++i) o.process();
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(o.process());
    return out;
}

VorlaOscillator makeOscillator(int mode, double hz, double shape, rux::platform::Random* random = nullptr) {
    VorlaOscillator o;
    o.random = random;
    o.prepare();
    o.mode = mode;
    o.frequency = hz / kRate;
    o.shape = shape;
    return o;
}

// Strongest component that is not a harmonic of f (aliases fold back between
// the harmonics), relative to the fundamental, in dB; its frequency goes to
// *where when given.
double aliasingDb(const std::vector<float>& x, double f, double* where = nullptr) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, kRate);
    const double binWidth = s.binFrequency(1);
    double fundamental = 0.0;
    double worst = 0.0;
    for (size_t b = 1; b < s.binCount(); ++b) {
        const double hz = s.binFrequency(b);
        const double k = std::round(hz / f);
        const bool nearHarmonic = k >= 1.0 && std::fabs(hz - k * f) <= 25.0 * binWidth;
        if (std::fabs(hz - f) <= 25.0 * binWidth) fundamental = std::max(fundamental, s.magnitudes[b]);
        if (!nearHarmonic && hz > 30.0 && s.magnitudes[b] > worst) {
            worst = s.magnitudes[b];
            if (where) *where = hz;
        }
    }
    return 20.0 * std::log10(std::max(worst, 1e-15) / fundamental);
}

TEST(VorlaOscillator, StepTableIsABandLimitedStepMinusTheStep) {
    const double* t = VorlaOscillator::stepTable();
    EXPECT_EQ(t[0], -1.0);
    EXPECT_EQ(t[512], -0.5);
    for (int i = 1022; i < 1026; ++i) EXPECT_EQ(t[i], 0.0);
    // Ripples: small around -1 before the centre, around 0 after it.
    double before = 0.0;
    double after = 0.0;
    for (int i = 0; i < 440; ++i) before = std::max(before, std::fabs(t[i] + 1.0));
    for (int i = 584; i < 1026; ++i) after = std::max(after, std::fabs(t[i]));
    EXPECT_LT(before, 0.1);
    EXPECT_LT(after, 0.1);
    // Steepest around the centre: the impulse's first zeros about 72 entries out.
    EXPECT_LT(t[512 - 72], -0.95);
    EXPECT_GT(t[512 + 72], -0.05);
}

TEST(VorlaOscillator, EveryModePlaysItsFrequency) {
    rux::platform::Random random(3);
    for (int mode = 0; mode < VorlaOscillator::kNumModes; ++mode) {
        for (double shape : {0.0, 0.3}) {
            VorlaOscillator o = makeOscillator(mode, 220.0, shape, &random);
            const std::vector<float> out = render(o, 16384);
            ASSERT_TRUE(rux::test::allFinite(out));
            EXPECT_LT(rux::test::peakDb(out), 6.0) << "mode " << mode;
            EXPECT_GT(rux::test::rmsDb(out), -20.0) << "mode " << mode;
            // The cross-modulated square spends unequal time high and low.
            double mean = 0.0;
            for (float v : out) mean += v;
            EXPECT_LT(std::fabs(mean / static_cast<double>(out.size())), 0.15) << "mode " << mode;
            // With a sync shape the fundamental gets weak; measured at shape 0.
            // SquareMulti runs its phases at twice the rate and flips at each wrap.
            if (shape == 0.0) {
                EXPECT_NEAR(rux::test::estimateFundamental(out, kRate, 50.0, 2000.0), 220.0, 220.0 * 0.02)
                    << "mode " << mode;
            }
        }
    }
}

TEST(VorlaOscillator, HighSweepAliasingStaysFarBelowTheFundamental) {
    // Single-voice modes at the top of the default sweep and near 10 kHz.
    struct Case {
        int mode;
        double shape;
        double hz;
        double limitDb;
    };
    const Case cases[] = {
        {VorlaOscillator::SawSync, 0.0, 5490.0, -70.0},
        {VorlaOscillator::SquarePWM, 0.0, 5490.0, -70.0},
        {VorlaOscillator::SquareSync, 0.0, 5490.0, -70.0},
        {VorlaOscillator::SawSync, 0.0, 9710.0, -70.0},
    };
    for (const Case& c : cases) {
        VorlaOscillator o = makeOscillator(c.mode, c.hz, c.shape);
        const std::vector<float> out = render(o, 32768);
        double where = 0.0;
        const double db = aliasingDb(out, c.hz, &where);
        std::printf("[ aliasing ] mode %d at %.0f Hz: strongest alias %.1f dB below the fundamental (at %.0f Hz)\n",
                    c.mode, c.hz, -db, where);
        EXPECT_LT(db, c.limitDb) << "mode " << c.mode << " at " << c.hz;
    }
    // A naive (uncorrected) saw at the same frequency for comparison.
    std::vector<float> naive(32768);
    double p = 0.0;
    for (float& v : naive) {
        p += 5490.0 / kRate;
        if (p >= 1.0) p -= 1.0;
        v = static_cast<float>(p - 0.5);
    }
    const double naiveDb = aliasingDb(naive, 5490.0);
    std::printf("[ aliasing ] naive saw at 5490 Hz: strongest alias %.1f dB below the fundamental\n", -naiveDb);
    VorlaOscillator o = makeOscillator(VorlaOscillator::SawSync, 5490.0, 0.0);
    EXPECT_LT(aliasingDb(render(o, 32768), 5490.0), naiveDb - 20.0);
}

TEST(VorlaOscillator, RisingSweepLeavesNoAliasesBelowItsFundamental) {
    // A saw or square has nothing below its fundamental, so whatever a window
    // of a rising 2 -> 10 kHz sweep holds there has folded back from above
    // the Nyquist frequency. The coefficients are renewed every sample here:
    // the 32-sample steps of the frequency would add their own sidebands.
    for (int mode : {VorlaOscillator::SawSync, VorlaOscillator::SquarePWM, VorlaOscillator::SquareSync}) {
        VorlaOscillator o = makeOscillator(mode, 2000.0, 0.0);
        const size_t total = 2 * 44100;
        std::vector<float> out(total);
        for (size_t i = 0; i < total; ++i) {
            o.frequency = 2000.0 * std::pow(5.0, static_cast<double>(i) / total) / kRate;
            o.countdown = 0;
            out[i] = static_cast<float>(o.process());
        }
        double worst = -300.0;
        for (size_t start = 4096; start + 4096 <= total; start += 8192) {
            std::span<const float> window(out.data() + start, 4096);
            const double f0 = 2000.0 * std::pow(5.0, (start + 2048.0) / total);
            const rux::test::Spectrum sp = rux::test::magnitudeSpectrum(window, kRate);
            double fundamental = 0.0;
            double below = 0.0;
            for (size_t b = 1; b < sp.binCount(); ++b) {
                const double hz = sp.binFrequency(b);
                if (std::fabs(hz - f0) < 0.05 * f0) fundamental = std::max(fundamental, sp.magnitudes[b]);
                if (hz > 50.0 && hz < 0.8 * f0) below = std::max(below, sp.magnitudes[b]);
            }
            worst = std::max(worst, 20.0 * std::log10(std::max(below, 1e-15) / fundamental));
        }
        std::printf("[ aliasing ] mode %d, sweep 2-10 kHz: strongest alias below the fundamental %.1f dB under it\n",
                    mode, -worst);
        EXPECT_LT(worst, -80.0) << "mode " << mode;
    }
}

TEST(VorlaOscillator, SyncShapeRunsTheSlaveUpToSixOctavesFaster) {
    for (int mode : {VorlaOscillator::SawSync, VorlaOscillator::SquareSync}) {
        VorlaOscillator plain = makeOscillator(mode, 100.0, 0.0);
        const std::vector<float> a = render(plain, 32768);
        EXPECT_NEAR(rux::test::dominantFrequency(a, kRate, 20.0), 100.0, 2.0) << mode;
        // The caller passes half of the shape value to the single-voice
        // modes, so 0.5 is the top: 64 times the master.
        VorlaOscillator synced = makeOscillator(mode, 100.0, 0.5);
        const std::vector<float> b = render(synced, 32768);
        EXPECT_NEAR(rux::test::dominantFrequency(b, kRate, 1000.0), 6400.0, 120.0) << mode;
        // Still periodic at the master's rate (441 samples).
        double product = 0.0;
        double energy = 0.0;
        for (size_t i = 0; i + 441 < b.size(); ++i) {
            product += static_cast<double>(b[i]) * b[i + 441];
            energy += static_cast<double>(b[i]) * b[i];
        }
        EXPECT_GT(product / energy, 0.99) << mode;
    }
}

TEST(VorlaOscillator, ModeChangeRestartsWithRandomPhases) {
    rux::platform::Random random(11);
    VorlaOscillator a = makeOscillator(VorlaOscillator::SawMulti, 300.0, 0.5, &random);
    VorlaOscillator b = makeOscillator(VorlaOscillator::SawMulti, 300.0, 0.5, &random);
    const std::vector<float> x = render(a, 512, 0);
    const std::vector<float> y = render(b, 512, 0);
    double difference = 0.0;
    for (size_t i = 0; i < x.size(); ++i) difference = std::max(difference, static_cast<double>(std::fabs(x[i] - y[i])));
    EXPECT_GT(difference, 0.1);
    for (double p : a.phase) {
        EXPECT_GE(p, 0.0);
        EXPECT_LT(p, 1.0);
    }
    // A mode change clears the correction ring and restarts.
    a.mode = VorlaOscillator::SquarePWM;
    a.process();
    EXPECT_EQ(a.modeInEffect, VorlaOscillator::SquarePWM);
    // An unknown mode is silent.
    a.mode = 9;
    EXPECT_EQ(a.process(), 0.0);
}

TEST(VorlaOscillator, ExtremeInputsStayFinite) {
    rux::platform::Random random(5);
    const double frequencies[] = {0.0, 1e-9, 0.25, 0.5, 3.0, -1.0, NAN};
    const double shapes[] = {0.0, 0.5, 1.0, -2.0, 5.0, NAN};
    for (int mode = 0; mode < VorlaOscillator::kNumModes; ++mode) {
        for (double f : frequencies) {
            for (double s : shapes) {
                VorlaOscillator o;
                o.random = &random;
                o.prepare();
                o.mode = mode;
                o.frequency = f;
                o.shape = s;
                // The first 8 samples after a restart lack the correction of
                // earlier steps; bounded from then on.
                for (int i = 0; i < 300; ++i) {
                    const double v = o.process();
                    ASSERT_TRUE(std::isfinite(v)) << mode << " " << f << " " << s;
                    if (i >= 16) {
                        ASSERT_LT(std::fabs(v), 8.0) << mode << " " << f << " " << s;
                    }
                }
            }
        }
    }
}

} // namespace

// Runs (frequency and shape read at the coefficient updates only, the mode's
// loop over each span, the wide kernels where the processor has them) give
// bit for bit what process gives sample by sample, through fast sweeps that
// wrap the phases often and shapes that move.
static void expectRunsMatchProcess() {
    for (int mode = 0; mode < VorlaOscillator::kNumModes; ++mode) {
        rux::platform::Random seedA(7u), seedB(7u);
        VorlaOscillator single = makeOscillator(mode, 100.0, 0.0, &seedA);
        VorlaOscillator run = makeOscillator(mode, 100.0, 0.0, &seedB);
        rux::platform::Random lengths(3u + static_cast<uint32_t>(mode));
        constexpr int kFrames = 6000;
        std::vector<double> frequencies(kFrames), shapes(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            const double x = static_cast<double>(i) / kFrames;
            frequencies[static_cast<size_t>(i)] = (30.0 + 20000.0 * x * x) / kRate;
            shapes[static_cast<size_t>(i)] = 0.5 + 0.5 * std::sin(40.0 * x);
        }
        int mismatches = 0;
        double out[32];
        for (int i = 0; i < kFrames;) {
            const int n = std::min(1 + lengths.next() % 32, kFrames - i);
            run.processRun(&frequencies[static_cast<size_t>(i)], &shapes[static_cast<size_t>(i)], n, out);
            for (int j = 0; j < n; ++j) {
                single.frequency = frequencies[static_cast<size_t>(i + j)];
                single.shape = shapes[static_cast<size_t>(i + j)];
                const double expected = single.process();
                if (std::memcmp(&expected, &out[j], sizeof expected) != 0 && ++mismatches <= 3)
                    ADD_FAILURE() << "mode " << mode << " frame " << i + j << ": " << expected << " vs " << out[j];
            }
            i += n;
        }
        EXPECT_EQ(mismatches, 0) << "mode " << mode;
        for (int k = 0; k < 7; ++k) EXPECT_EQ(single.phase[k], run.phase[k]) << "mode " << mode << " saw " << k;
        EXPECT_EQ(single.ringPosition, run.ringPosition) << "mode " << mode;
    }
}

TEST(VorlaOscillator, RunsMatchProcessBitForBit) { expectRunsMatchProcess(); }

// The plain kernels, as processors without AVX2 run them.
TEST(VorlaOscillator, PlainRunsMatchProcessBitForBit) {
    setWideLanesAllowed(false);
    expectRunsMatchProcess();
    setWideLanesAllowed(true);
}

// Pair runs (a left and a right copy of a voice, each with its own
// frequencies) give what each oscillator gives alone, with the updates in
// step (the multi-saw pair in lanes), out of step, and in another mode.
TEST(VorlaOscillator, PairRunsMatchProcessBitForBit) {
    struct Case {
        int mode;
        int32_t countdownOffset;  // b's countdown ahead of a's
    };
    for (const Case c : {Case{VorlaOscillator::SawMulti, 0}, Case{VorlaOscillator::SawMulti, 5},
                         Case{VorlaOscillator::SquareMulti, 0}}) {
        rux::platform::Random seeds[4] = {rux::platform::Random(7u), rux::platform::Random(9u),
                                          rux::platform::Random(7u), rux::platform::Random(9u)};
        VorlaOscillator singleA = makeOscillator(c.mode, 100.0, 0.0, &seeds[0]);
        VorlaOscillator singleB = makeOscillator(c.mode, 100.0, 0.0, &seeds[1]);
        VorlaOscillator pairA = makeOscillator(c.mode, 100.0, 0.0, &seeds[2]);
        VorlaOscillator pairB = makeOscillator(c.mode, 100.0, 0.0, &seeds[3]);
        singleB.countdown = pairB.countdown = c.countdownOffset;
        constexpr int kFrames = 4000;
        std::vector<double> fa(kFrames), fb(kFrames), sa(kFrames), sb(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            const double x = static_cast<double>(i) / kFrames;
            const auto k = static_cast<size_t>(i);
            fa[k] = (30.0 + 20000.0 * x * x) / kRate;
            fb[k] = 1.3 * fa[k];
            sa[k] = 0.5 + 0.5 * std::sin(40.0 * x);
            sb[k] = 0.5 + 0.5 * std::cos(30.0 * x);
        }
        rux::platform::Random lengths(5u);
        int mismatches = 0;
        double outA[64], outB[64];
        for (int i = 0; i < kFrames;) {
            const int n = std::min(1 + lengths.next() % 64, kFrames - i);
            const auto k = static_cast<size_t>(i);
            VorlaOscillator::processRunPair(pairA, pairB, &fa[k], &fb[k], &sa[k], &sb[k], n, outA, outB);
            for (int j = 0; j < n; ++j) {
                const auto m = static_cast<size_t>(i + j);
                singleA.frequency = fa[m];
                singleA.shape = sa[m];
                singleB.frequency = fb[m];
                singleB.shape = sb[m];
                const double a = singleA.process();
                const double b = singleB.process();
                if ((std::memcmp(&a, &outA[j], sizeof a) != 0 || std::memcmp(&b, &outB[j], sizeof b) != 0) &&
                    ++mismatches <= 3)
                    ADD_FAILURE() << "mode " << c.mode << " frame " << i + j << ": " << a << " " << b << " vs "
                                  << outA[j] << " " << outB[j];
            }
            i += n;
        }
        EXPECT_EQ(mismatches, 0) << "mode " << c.mode;
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(singleA.phase[k], pairA.phase[k]) << "mode " << c.mode;
            EXPECT_EQ(singleB.phase[k], pairB.phase[k]) << "mode " << c.mode;
        }
        EXPECT_EQ(singleA.countdown, pairA.countdown);
        EXPECT_EQ(singleB.countdown, pairB.countdown);
    }
}

// Group runs give what each oscillator gives alone: eight multi-saws in step
// (four to a register on AVX2 processors), one of them out of step, a group
// of four, and a group with another mode among them.
static void expectGroupRunsMatchProcess() {
    struct Case {
        int count;
        int outOfStep;  // index whose countdown is ahead, or -1
        int otherMode;  // index playing SawSync, or -1
    };
    for (const Case c : {Case{8, -1, -1}, Case{8, 5, -1}, Case{4, -1, -1}, Case{8, -1, 2}}) {
        constexpr int kFrames = 3000;
        std::vector<rux::platform::Random> seeds;
        for (int k = 0; k < 2 * c.count; ++k) seeds.emplace_back(static_cast<uint32_t>(11 + k % c.count));
        std::vector<VorlaOscillator> single, group;
        std::vector<std::vector<double>> f(static_cast<size_t>(c.count)), s(static_cast<size_t>(c.count));
        for (int k = 0; k < c.count; ++k) {
            const int mode = k == c.otherMode ? VorlaOscillator::SawSync : VorlaOscillator::SawMulti;
            single.push_back(makeOscillator(mode, 100.0, 0.0, &seeds[static_cast<size_t>(k)]));
            group.push_back(makeOscillator(mode, 100.0, 0.0, &seeds[static_cast<size_t>(c.count + k)]));
            if (k == c.outOfStep) single.back().countdown = group.back().countdown = 7;
            auto& fk = f[static_cast<size_t>(k)];
            auto& sk = s[static_cast<size_t>(k)];
            for (int i = 0; i < kFrames; ++i) {
                const double x = static_cast<double>(i) / kFrames;
                fk.push_back((30.0 + 15000.0 * x * x) * (1.0 + 0.07 * k) / kRate);
                sk.push_back(0.5 + 0.5 * std::sin((20.0 + k) * x));
            }
        }
        rux::platform::Random lengths(17u);
        int mismatches = 0;
        std::vector<std::vector<double>> out(static_cast<size_t>(c.count), std::vector<double>(64));
        for (int i = 0; i < kFrames;) {
            const int n = std::min(1 + lengths.next() % 64, kFrames - i);
            VorlaOscillator* o[VorlaOscillator::kMaxGroup];
            const double* fr[VorlaOscillator::kMaxGroup];
            const double* sr[VorlaOscillator::kMaxGroup];
            double* outRows[VorlaOscillator::kMaxGroup];
            for (int k = 0; k < c.count; ++k) {
                const auto kk = static_cast<size_t>(k);
                o[k] = &group[kk];
                fr[k] = &f[kk][static_cast<size_t>(i)];
                sr[k] = &s[kk][static_cast<size_t>(i)];
                outRows[k] = out[kk].data();
            }
            VorlaOscillator::processRunGroup(o, fr, sr, outRows, c.count, n);
            for (int k = 0; k < c.count; ++k) {
                const auto kk = static_cast<size_t>(k);
                for (int j = 0; j < n; ++j) {
                    single[kk].frequency = f[kk][static_cast<size_t>(i + j)];
                    single[kk].shape = s[kk][static_cast<size_t>(i + j)];
                    const double expected = single[kk].process();
                    if (std::memcmp(&expected, &out[kk][static_cast<size_t>(j)], sizeof expected) != 0 &&
                        ++mismatches <= 3)
                        ADD_FAILURE() << "case " << c.count << "/" << c.outOfStep << "/" << c.otherMode << " osc " << k
                                      << " frame " << i + j;
                }
            }
            i += n;
        }
        EXPECT_EQ(mismatches, 0);
        for (int k = 0; k < c.count; ++k) {
            const auto kk = static_cast<size_t>(k);
            for (int i = 0; i < 7; ++i) EXPECT_EQ(single[kk].phase[i], group[kk].phase[i]) << "osc " << k;
            EXPECT_EQ(single[kk].ringPosition, group[kk].ringPosition) << "osc " << k;
            EXPECT_EQ(single[kk].countdown, group[kk].countdown) << "osc " << k;
        }
    }
}

TEST(VorlaOscillator, GroupRunsMatchProcessBitForBit) { expectGroupRunsMatchProcess(); }

// The same on processors with AVX2 but without AVX-512 (four to a register;
// with AVX-512 the eight run in one register).
TEST(VorlaOscillator, QuadGroupRunsMatchProcessBitForBit) {
    setWideLanes512Allowed(false);
    expectGroupRunsMatchProcess();
    setWideLanes512Allowed(true);
}

// The same on processors without AVX2 (pairs of lanes).
TEST(VorlaOscillator, PlainGroupRunsMatchProcessBitForBit) {
    setWideLanesAllowed(false);
    expectGroupRunsMatchProcess();
    setWideLanesAllowed(true);
}
