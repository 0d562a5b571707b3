// The rise synth runs its two channel blocks together over runs of frames
// (processPair). These tests hold that path to the plain one, a block and a
// sample at a time: the same samples bit for bit and the same state after.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/Sample.h"
#include "instrument/dsp/VorlaChannelBlock.h"
#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaNoise.h"
#include "platform/Random.h"
#include "tests/support/AllocationCounter.h"

namespace {

using Rux::Vy::Sample;
using Rux::Vy::VorlaChannelBlock;
using Rux::Vy::VorlaCurveValues;
using Rux::Vy::VorlaNoiseStore;
using Rux::Vy::setWideLanes512Allowed;
using Rux::Vy::setWideLanesAllowed;

constexpr double kRate = 44100.0;

// A float noise with frames frames of channels channels of random values.
Sample* makeNoise(int frames, int channels, rux::platform::Random& random) {
    auto* s = new Sample("noise", nullptr);
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    auto* data = static_cast<float*>(std::calloc(count, sizeof(float)));
    for (size_t i = 0; i < count; ++i) data[i] = 2.0f * random.nextUnit() - 1.0f;
    s->data = data;
    s->size = static_cast<int32_t>(count * sizeof(float));
    s->frames = frames;
    s->channels = channels;
    s->formatCode = 32;
    return s;
}

// Fourteen noises of different lengths (the shorter ones loop inside the
// longest), two of them mono.
void fillStore(VorlaNoiseStore& store) {
    rux::platform::Random random(77);
    for (int i = 0; i < VorlaNoiseStore::kNumNoises; ++i)
        store.setNoise(i, makeNoise(300 + 97 * i, i % 6 == 4 ? 1 : 2, random));
}

// Every setting of a block drawn from seed; config 0 sets them all to 0,
// config 1 all to 1.
void configure(VorlaChannelBlock& b, int config, uint32_t seed) {
    rux::platform::Random random(seed);
    auto pick = [&]() -> double {
        if (config == 0) return 0.0;
        if (config == 1) return 1.0;
        return random.nextUnit();
    };
    auto pickInt = [&](int count) { return std::min(count - 1, static_cast<int>(pick() * count)); };
    b.prepare(kRate);
    b.noiseGainOffset = static_cast<float>(pick());
    b.sweepGainOffset = static_cast<float>(pick());
    b.chordGainOffset = static_cast<float>(pick());
    b.noiseToFilter = pick() > 0.5;
    b.sweepToFilter = pick() > 0.5;
    b.chordToFilter = pick() > 0.5;
    b.chordFollowsSweep = pick() > 0.5;
    b.mainFilter.mode = pickInt(23);
    static const int kDistortionModes[] = {0, 1, 2, 3, 5};
    b.distortion.mode = kDistortionModes[pickInt(5)];
    b.lfoA.shape = static_cast<int16_t>(pickInt(4));
    b.lfoB.shape = static_cast<int16_t>(pickInt(5));
    b.lfoB.increment = 0.0001 + pick() * 0.001;
    const int chordMode = pickInt(7);
    for (int i = 0; i < 3; ++i) b.oscillators[i].mode = chordMode;
    b.oscillators[3].mode = pickInt(7);
    for (int c = 0; c < VorlaChannelBlock::kNumCurves; ++c) {
        auto& curve = b.curves[c];
        curve.begin = pick();
        curve.close = pick();
        curve.setShapeParameter(pick());
        curve.depth = 2.0 * pick() - 1.0;
        curve.lfoSelect = pick() > 0.5;
        curve.setInverted(pick() > 0.5);
    }
    VorlaChannelBlock::PitchSettings s;
    s.pitchClass = pickInt(12);
    s.chordMode = pickInt(4);
    s.chordTranspose = (pickInt(5) - 2) * 12;
    s.sampleRate = kRate;
    b.updatePitch(s);
}

// A left and a right block on one noise store.
struct BlockPair {
    BlockPair(int config, bool withNoise) {
        fillStore(store);
        // Config 2 and up: the two channels differ in every setting.
        configure(left, config, 100u + static_cast<uint32_t>(config));
        configure(right, config, (config < 2 ? 100u : 200u) + static_cast<uint32_t>(config));
        if (withNoise) left.noise = right.noise = &store;
    }
    void restartCoefficients() {
        left.restartCoefficients();
        right.restartCoefficients();
    }

    VorlaNoiseStore store;
    VorlaChannelBlock left{0};
    VorlaChannelBlock right{1};
};

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// The state that carries from one sample to the next, compared bit for bit.
void expectSameState(const VorlaChannelBlock& a, const VorlaChannelBlock& b, int config) {
    for (const auto* f : {&a.mainFilter, &a.brightnessFilter}) {
        const auto* g = f == &a.mainFilter ? &b.mainFilter : &b.brightnessFilter;
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameBits(f->stages[i], g->stages[i])) << config;
        EXPECT_TRUE(sameBits(f->resonator[0], g->resonator[0])) << config;
        EXPECT_TRUE(sameBits(f->resonator[1], g->resonator[1])) << config;
        EXPECT_TRUE(sameBits(f->envelope, g->envelope)) << config;
        EXPECT_TRUE(sameBits(f->smoothedCutoff, g->smoothedCutoff)) << config;
        EXPECT_TRUE(sameBits(f->previousInput, g->previousInput)) << config;
        EXPECT_EQ(f->countdown, g->countdown) << config;
    }
    EXPECT_TRUE(sameBits(a.distortion.lowPass.y1, b.distortion.lowPass.y1)) << config;
    EXPECT_TRUE(sameBits(a.distortion.secondHighPass.y1, b.distortion.secondHighPass.y1)) << config;
    EXPECT_TRUE(sameBits(a.distortion.heldValue, b.distortion.heldValue)) << config;
    EXPECT_TRUE(sameBits(a.distortion.holdPhase, b.distortion.holdPhase)) << config;
    EXPECT_EQ(a.distortion.countdown, b.distortion.countdown) << config;
    for (int o = 0; o < 4; ++o) {
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(sameBits(a.oscillators[o].phase[i], b.oscillators[o].phase[i])) << config;
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(sameBits(a.oscillators[o].ring[i], b.oscillators[o].ring[i])) << config;
    }
    EXPECT_TRUE(sameBits(a.lfoA.phase, b.lfoA.phase)) << config;
    EXPECT_TRUE(sameBits(a.lfoB.phase, b.lfoB.phase)) << config;
    EXPECT_TRUE(sameBits(a.lfoOutput[0], b.lfoOutput[0])) << config;
    EXPECT_TRUE(sameBits(a.lfoOutput[1], b.lfoOutput[1])) << config;
    EXPECT_TRUE(sameBits(a.position, b.position)) << config;
}

// Every curve flat and without LFO depth but one, which moves without LFO
// depth: the pair path evaluates that one on its own.
void leaveOneCurveMoving(BlockPair& pair, int moving) {
    for (VorlaChannelBlock* b : {&pair.left, &pair.right}) {
        for (int c = 0; c < VorlaChannelBlock::kNumCurves; ++c) {
            auto& curve = b->curves[c];
            curve.depth = 0.0;
            if (c == moving) {
                curve.begin = 0.1;
                curve.close = 0.9;
            } else {
                curve.close = curve.begin;
            }
        }
    }
}

void expectRunsMatchTheSingleSamplePath() {
    // Configs 12 and 13 leave only the sweep frequency or the noise tuning moving.
    for (int config = 0; config < 14; ++config) {
        const bool withNoise = config != 3;
        BlockPair single(config < 12 ? config : 5, withNoise);
        BlockPair paired(config < 12 ? config : 5, withNoise);
        if (config >= 12) {
            const int moving = config == 12 ? VorlaChannelBlock::SweepFreqCurve : VorlaChannelBlock::NoiseTuneCurve;
            leaveOneCurveMoving(single, moving);
            leaveOneCurveMoving(paired, moving);
        }

        // A held start, the rise, and the held end; blocks of 512 frames cut
        // into runs of 1 to 32 frames.
        // (Runs read the positions of the frames after them as well.)
        const int total = 7000;
        std::vector<double> positions(static_cast<size_t>(total + VorlaChannelBlock::kAnchorSpacing));
        for (size_t i = 0; i < positions.size(); ++i)
            positions[i] = std::clamp((static_cast<int>(i) - 600) / 5000.0, 0.0, 1.0);
        rux::platform::Random runs(31u + static_cast<uint32_t>(config));
        VorlaCurveValues values;
        float outLeft[VorlaChannelBlock::kMaxPairFrames];
        float outRight[VorlaChannelBlock::kMaxPairFrames];
        double pan[VorlaChannelBlock::kMaxPairFrames];
        int mismatches = 0;
        for (int i = 0; i < total;) {
            if (i % 512 == 0) {
                single.restartCoefficients();
                paired.restartCoefficients();
            }
            int n = 1 + runs.next() % VorlaChannelBlock::kMaxPairFrames;
            n = std::min({n, total - i, 512 - i % 512});
            VorlaChannelBlock::processPair(paired.left, paired.right, &positions[static_cast<size_t>(i)], n, outLeft,
                                           outRight, pan);
            for (int j = 0; j < n; ++j) {
                single.left.position = single.right.position = positions[static_cast<size_t>(i + j)];
                const float l = single.left.processSample(values, false);
                const float r = single.right.processSample(values, true);
                const double p = single.left.panValue();
                if (!sameBits(l, outLeft[j]) || !sameBits(r, outRight[j]) || !sameBits(p, pan[j])) {
                    if (++mismatches <= 3)
                        ADD_FAILURE() << "config " << config << " frame " << i + j << ": " << l << " " << r << " " << p
                                      << " vs " << outLeft[j] << " " << outRight[j] << " " << pan[j];
                }
            }
            i += n;
        }
        EXPECT_EQ(mismatches, 0) << "config " << config;
        expectSameState(single.left, paired.left, config);
        expectSameState(single.right, paired.right, config);
        EXPECT_TRUE(sameBits(single.store.position, paired.store.position)) << config;
    }
}

TEST(VorlaChannelPair, RunsMatchTheSingleSamplePathBitForBit) { expectRunsMatchTheSingleSamplePath(); }

// Processors with AVX2 but without AVX-512 run the AVX2 kernels.
TEST(VorlaChannelPair, Avx2KernelsMatchTheSingleSamplePathBitForBit) {
    setWideLanes512Allowed(false);
    expectRunsMatchTheSingleSamplePath();
    setWideLanes512Allowed(true);
}

// Processors without AVX2 run the plain kernels of the pair path.
TEST(VorlaChannelPair, PlainKernelsMatchTheSingleSamplePathBitForBit) {
    setWideLanesAllowed(false);
    expectRunsMatchTheSingleSamplePath();
    setWideLanesAllowed(true);
}

// Every curve without LFO depth and with the bend shape, Pan moving from 0
// to 1: the curves are drawn between anchor frames.
void drawEveryCurve(BlockPair& pair, double shape) {
    for (VorlaChannelBlock* b : {&pair.left, &pair.right}) {
        for (auto& curve : b->curves) {
            curve.depth = 0.0;
            curve.setShapeParameter(shape);
        }
        b->curves[VorlaChannelBlock::PanCurve].begin = 0.0;
        b->curves[VorlaChannelBlock::PanCurve].close = 1.0;
    }
}

// The positions of a rise of riseFrames frames from its frame first to its
// frame last, and the anchor spacing's frames after them.
std::vector<double> risePositions(int first, int last, int riseFrames) {
    std::vector<double> positions;
    for (int i = first; i < last + VorlaChannelBlock::kAnchorSpacing; ++i)
        positions.push_back(std::min(1.0, static_cast<double>(i) / riseFrames));
    return positions;
}

// Curves without LFO depth are drawn between anchor frames: the Pan value,
// read straight off its curve, stays within the drawing tolerance of the
// exact one, and the samples within a hair of the single-sample path, for
// gentle and steep bends near the steep end of long and short rises.
TEST(VorlaChannelPair, DrawnCurvesStayWithinTheirToleranceOfTheExactCurves) {
    struct Case {
        double shape;
        int riseFrames;
    };
    const Case cases[] = {{0.5, 200000}, {0.0, 200000}, {1.0, 200000}, {0.8, 20000}, {0.97, 3000}, {0.03, 3000}};
    for (const Case& c : cases) {
        BlockPair single(5, true);
        BlockPair paired(5, true);
        drawEveryCurve(single, c.shape);
        drawEveryCurve(paired, c.shape);
        const int first = std::max(0, c.riseFrames - 6000);
        const int last = c.riseFrames + 500;
        const std::vector<double> positions = risePositions(first, last, c.riseFrames);

        VorlaCurveValues values;
        float outLeft[VorlaChannelBlock::kMaxPairFrames];
        float outRight[VorlaChannelBlock::kMaxPairFrames];
        double pan[VorlaChannelBlock::kMaxPairFrames];
        double panDeviation = 0.0;
        double sampleDeviation = 0.0;
        double peak = 0.0;
        const int total = last - first;
        for (int i = 0; i < total; i += VorlaChannelBlock::kMaxPairFrames) {
            if (i % 512 == 0) {
                single.restartCoefficients();
                paired.restartCoefficients();
            }
            const int n = std::min(VorlaChannelBlock::kMaxPairFrames, total - i);
            VorlaChannelBlock::processPair(paired.left, paired.right, &positions[static_cast<size_t>(i)], n, outLeft,
                                           outRight, pan);
            for (int j = 0; j < n; ++j) {
                single.left.position = single.right.position = positions[static_cast<size_t>(i + j)];
                const float l = single.left.processSample(values, false);
                const float r = single.right.processSample(values, true);
                panDeviation = std::max(panDeviation, std::abs(single.left.panValue() - pan[j]));
                sampleDeviation = std::max({sampleDeviation, std::abs(static_cast<double>(l) - outLeft[j]),
                                            std::abs(static_cast<double>(r) - outRight[j])});
                peak = std::max({peak, std::abs(static_cast<double>(l)), std::abs(static_cast<double>(r))});
            }
        }
        EXPECT_LE(panDeviation, VorlaChannelBlock::kDrawTolerance * 1.001) << "shape " << c.shape;
        // Far below audibility: -100 dB of the run's peak.
        EXPECT_GT(peak, 1e-3) << "shape " << c.shape;
        EXPECT_LE(sampleDeviation, 1e-5 * peak) << "shape " << c.shape;
        if (c.shape == 0.5) {
            EXPECT_GT(panDeviation, 0.0) << "the gentle curve is drawn";
        }
    }
}

// Hosts divide their blocks anywhere, and every event or parameter point
// cuts one: where the runs are cut changes no sample of the drawn curves.
TEST(VorlaChannelPair, DrawnCurvesDoNotDependOnWhereTheRunsAreCut) {
    for (const double shape : {0.5, 0.8, 0.03}) {
        constexpr int kRise = 20000;
        const std::vector<double> positions = risePositions(kRise - 6000, kRise + 500, kRise);
        const int total = static_cast<int>(positions.size()) - VorlaChannelBlock::kAnchorSpacing;
        // Runs of 64 frames, then runs of 1 to 64; both start again at the
        // notes (every 4096 frames).
        std::vector<float> outputs[2];
        std::vector<double> pans[2];
        rux::platform::Random lengths(5);
        for (int cut = 0; cut < 2; ++cut) {
            BlockPair pair(5, true);
            drawEveryCurve(pair, shape);
            float outLeft[VorlaChannelBlock::kMaxPairFrames];
            float outRight[VorlaChannelBlock::kMaxPairFrames];
            double pan[VorlaChannelBlock::kMaxPairFrames];
            for (int i = 0; i < total;) {
                if (i % 4096 == 0) pair.restartCoefficients();
                int n = cut == 0 ? VorlaChannelBlock::kMaxPairFrames
                                 : 1 + static_cast<int>(lengths.next() % VorlaChannelBlock::kMaxPairFrames);
                n = std::min({n, total - i, 4096 - i % 4096});
                VorlaChannelBlock::processPair(pair.left, pair.right, &positions[static_cast<size_t>(i)], n, outLeft,
                                               outRight, pan);
                for (int j = 0; j < n; ++j) {
                    outputs[cut].push_back(outLeft[j]);
                    outputs[cut].push_back(outRight[j]);
                    pans[cut].push_back(pan[j]);
                }
                i += n;
            }
        }
        ASSERT_EQ(outputs[1].size(), outputs[0].size());
        const auto sample = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin());
        EXPECT_TRUE(sample.first == outputs[0].end())
            << "shape " << shape << ": first difference at frame " << (sample.first - outputs[0].begin()) / 2;
        const auto panned = std::mismatch(pans[0].begin(), pans[0].end(), pans[1].begin());
        EXPECT_TRUE(panned.first == pans[0].end())
            << "shape " << shape << ": first Pan difference at frame " << (panned.first - pans[0].begin());
    }
}

TEST(VorlaChannelPair, RunsAllocateNothing) {
    BlockPair pair(5, true);
    std::vector<double> positions(VorlaChannelBlock::kMaxPairFrames + VorlaChannelBlock::kAnchorSpacing, 0.5);
    float outLeft[VorlaChannelBlock::kMaxPairFrames];
    float outRight[VorlaChannelBlock::kMaxPairFrames];
    double pan[VorlaChannelBlock::kMaxPairFrames];
    rux::test::AllocationScope scope;
    for (int i = 0; i < 64; ++i)
        VorlaChannelBlock::processPair(pair.left, pair.right, positions.data(), VorlaChannelBlock::kMaxPairFrames,
                                       outLeft, outRight, pan);
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace
