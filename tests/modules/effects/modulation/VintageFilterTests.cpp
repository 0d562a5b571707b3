// VintageFilter: the four-pole slope, self-oscillation, the walk between
// modes (and Output rising with it) and the cut-off coefficient.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modules/effects/modulation/VintageFilter.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"
#include "tests/support/SettingSwitch.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

// Every row of a setting moved at one frame.
std::vector<RowMove> wholeSetting(const std::vector<float>& values, size_t frame) {
    std::vector<RowMove> moves;
    for (size_t r = 0; r < values.size(); ++r) moves.push_back({frame, static_cast<int32_t>(r), values[r]});
    return moves;
}

float cutoffValue(double hz) { return static_cast<float>(std::log(hz / 20.0) / std::log(1000.0)); }

TEST(VintageFilter, FourPoleLowPassFallsTwentyFourDecibelsPerOctave) {
    for (float rate : {44100.0f, 48000.0f}) {
        auto levelAt = [&](double hz) {
            EffectRig rig(createFunction("VintageFilter"), rate, 512);
            rig.module->setParameter(1, cutoffValue(400.0));
            rig.module->setParameter(2, 0.0f);
            rig.prepare();
            const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate), rate, hz, 0.05f));
            return magnitudeAtFrequency(std::span(out.left).subspan(static_cast<size_t>(rate / 2)), rate, hz);
        };
        const double slope = levelAt(3200.0) - levelAt(1600.0);
        EXPECT_NEAR(slope, -24.0, 3.0) << rate;
    }
}

TEST(VintageFilter, FullResonanceOscillatesFromSilenceNearTheCutoff) {
    EffectRig rig(createFunction("VintageFilter"), 44100.0f, 512);
    rig.module->setParameter(1, cutoffValue(500.0));
    rig.module->setParameter(2, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.render(StereoSignal(44100 * 3));
    const std::span<const float> late = std::span(out.left).subspan(44100 * 2);
    EXPECT_TRUE(allFinite(out.left));
    EXPECT_GT(rmsDb(late), -30.0);
    EXPECT_LT(peakDb(late), 12.0);
    const double pitch = dominantFrequency(late, 44100.0, 50.0, 5000.0);
    EXPECT_GT(pitch, 500.0 / 1.5);
    EXPECT_LT(pitch, 500.0 * 1.5);
}

TEST(VintageFilter, LowPassToHighPassWalksThroughTheModesOneThirtySecondEach) {
    const float rate = 44100.0f;
    EffectRig rig(createFunction("VintageFilter"), rate, 64);
    rig.prepare();
    auto* filter = dynamic_cast<Rux::Vy::VintageFilter*>(rig.module.get());
    rig.module->setParameter(0, 1.0f);
    double entered[5] = {0.0, -1.0, -1.0, -1.0, -1.0};
    rig.render(noiseSignal(static_cast<size_t>(rate / 4), 0.3f), 0, nullptr, [&](size_t position) {
        const int32_t m = filter->currentMode();
        if (entered[m] < 0.0) entered[m] = static_cast<double>(position) / rate;
    });
    for (int m = 1; m < 5; ++m) {
        ASSERT_GE(entered[m], 0.0) << m;
        // One crossfade, plus at most two 64-frame blocks of switching.
        EXPECT_GE(entered[m] - entered[m - 1], 1.0 / 32.0 - 1e-3) << m;
        EXPECT_LE(entered[m] - entered[m - 1], 1.0 / 32.0 + 128.0 / rate + 1e-3) << m;
    }
    EXPECT_EQ(filter->currentMode(), 4);
    EXPECT_NEAR(filter->crossfade(), 0.0f, 1e-6f);
}

// LP24 silenced to HP at 0 dB at once, the cut-off at its top: the modes
// walked on the way pass the noise that the high-pass holds back, so the
// Output rising with them would play them loud. Output rises after the walk.
TEST(VintageFilter, OutputRisingWithAModeChangeWaitsForTheWalk) {
    const RenderPace pace{48000.0f, 1024};
    const StereoSignal in = noiseSignal(static_cast<size_t>(0.3f * pace.rate), 0.5f);
    const std::vector<RowMove> silentLowPass{{0, 1, 1.0f}, {0, 0, 0.0f}, {0, 10, 0.0f}};
    const std::vector<RowMove> highPass{{0, 1, 1.0f}, {0, 0, 1.0f}, {0, 10, 1.0f}};
    const ChangePeaks change = settingChangePeaks(createFunction("VintageFilter"), pace, in, silentLowPass, highPass,
                                                  static_cast<size_t>(0.06f * pace.rate));
    EXPECT_GT(change.louderHeld, 0.01f);
    EXPECT_LT(change.peak, 2.0f * change.louderHeld);
}

// A falling Output leads the rows that shape the filter: Output to 0 first,
// then one row per block, Env Depth from +100 % to -100 % among them, in
// high-pass. The envelope had held the cut-off at the top (0.00024); flipped
// at once, it opened the filter to the bottom while the Output was still
// falling (1.40 where both settings held play 0.00024 and 0).
TEST(VintageFilter, FallingOutputLeadsTheRowsThatOpenTheFilter) {
    const std::vector<float> closed = {1, 0, 0, 1, 1, 1, 0, 1, 0.08001953f, 1, 1};
    const std::vector<float> silent = {1, 1, 0.6053652f, 0, 0, 1, 0.8042848f, 0, 0, 0.09186071f, 0};
    const RenderPace pace{192000.0f, 64};
    const size_t at = 11520;
    std::vector<RowMove> held, moves{{at, 10, silent[10]}};
    for (size_t r = 0; r < closed.size(); ++r) held.push_back({0, static_cast<int32_t>(r), closed[r]});
    size_t frame = at;
    for (int32_t r : {0, 6, 1, 3, 9, 4, 8, 5, 7, 2}) moves.push_back({frame += 64, r, silent[static_cast<size_t>(r)]});
    const StereoSignal in = sineSignal(at + 11520, pace.rate, 997.0, 0.5f, 0.5);
    const StereoSignal out = renderMoves(createFunction("VintageFilter"), pace, in, held, moves);
    const StereoSignal before = renderMoves(createFunction("VintageFilter"), pace, in, held, {});
    EXPECT_LT(signalPeak(before, at), 0.001f);
    EXPECT_LT(signalPeak(out, at), 0.01f);
}

// High-pass to LP24 with every other row at once (after a stretch at a
// third setting and back): Env Depth to -100 % put the cut-off at the bottom
// while the walk still played the high-pass, at the new resonance of 95 %
// (1.08 on noise where the two settings held play 0.129 and 0.0001); the
// cut-off now moves after the walk.
TEST(VintageFilter, CutoffMovedWithTheModeWaitsForTheWalk) {
    const std::vector<float> highPass = {1, 0.959563f, 0, 0, 0.8679769f, 1, 0.7398908f, 0, 0, 0.9553819f, 1};
    const std::vector<float> other = {0.9483932f, 0, 0.2047487f, 1, 1, 0.7829829f, 0.1461837f, 0.8833582f,
                                      0.7213965f, 1, 0.3976562f};
    const std::vector<float> lowPass = {0, 0.6568804f, 1, 0, 0, 0, 0, 0.8805811f, 1, 0.8505508f, 0.7563707f};
    std::vector<RowMove> a, c, moves;
    for (size_t r = 0; r < highPass.size(); ++r) {
        const auto row = static_cast<int32_t>(r);
        a.push_back({0, row, highPass[r]});
        c.push_back({0, row, lowPass[r]});
        moves.push_back({3072, row, other[r]});
    }
    for (size_t r = 0; r < highPass.size(); ++r) moves.push_back({7168, static_cast<int32_t>(r), highPass[r]});
    for (size_t r = 0; r < highPass.size(); ++r) moves.push_back({11264, static_cast<int32_t>(r), lowPass[r]});
    const RenderPace pace{48000.0f, 1024};
    const StereoSignal in = noiseSignal(15360, 0.5f, 5);
    const auto create = createFunction("VintageFilter");
    const float held = std::max(signalPeak(renderMoves(create, pace, in, a, {}), 11264),
                                signalPeak(renderMoves(create, pace, in, c, {}), 11264));
    EXPECT_LT(signalPeak(renderMoves(create, pace, in, a, moves), 11264), 4.0f * held) << held << " held";
}

// Every row at once in blocks of 4096 frames, the Output rising with a mode
// change (BP silenced to HP): the walk's step and the rows' wait were
// decided once per block, so the Output rose through a whole block after
// the walk had ended while the rows that shape the filter still waited,
// and the high-pass played at the earlier setting's lower cut-off (1.03 on
// noise where the settings held play 0 and 0.17). Within the bound the
// preset-change rule sets.
TEST(VintageFilter, WholeSettingInLongBlocksStaysWithinTheSettingsHeld) {
    const std::vector<float> from = {0.7321391f, 1, 0.9204382f, 0.06323435f, 0.4029359f, 0,
                                     0.6789453f, 1, 0,          0,           0};
    const std::vector<float> to = {1, 1, 0.7764214f, 0, 0.6644795f, 1, 1, 0, 1, 0, 1};
    const RenderPace pace{48000.0f, 4096};
    const StereoSignal in = noiseSignal(4 * 4096, 0.5f, 5);
    const ChangePeaks change = settingChangePeaks(createFunction("VintageFilter"), pace, in, wholeSetting(from, 0),
                                                  wholeSetting(to, 0), 4096);
    EXPECT_GT(change.louderHeld, 0.01f);
    EXPECT_LE(change.peak, switchBound(change.louderHeld)) << change.louderHeld << " held";
}

// LP24 shut by the envelope (Env Depth -100 %) to a high-pass that the
// envelope opens, every row at once, blocks of 4096: the rows waited for
// the walk, so its last step took the high-pass in at the cut-off still
// shut and passed the whole input (1.30 on noise where the settings held
// play 0 and 0.23, 2.49 once the walk's steps no longer took a block each).
// Walking up, the rows now come with the last step.
TEST(VintageFilter, ShutLowPassToOpenHighPassTakesTheRowsWithTheLastStep) {
    const std::vector<float> open = {1, 0.6086612f, 0.4564043f, 0.863094f, 0.7071139f, 1, 0.9922483f, 0, 1, 1, 1};
    const std::vector<float> shut = {0.04657125f, 1, 1, 1, 0, 0.08239998f, 1, 1, 0, 0, 1};
    const RenderPace pace{22050.0f, 4096};
    const StereoSignal in = noiseSignal(5 * 4096, 0.5f, 5);
    const std::vector<RowMove> a = wholeSetting(open, 0);
    std::vector<RowMove> moves = wholeSetting(shut, 4096);
    for (const RowMove& m : wholeSetting(open, 12288)) moves.push_back(m);
    const auto create = createFunction("VintageFilter");
    const float held = std::max(signalPeak(renderMoves(create, pace, in, a, {}), 12288),
                                signalPeak(renderMoves(create, pace, in, wholeSetting(shut, 0), {}), 12288));
    EXPECT_LE(signalPeak(renderMoves(create, pace, in, a, moves), 12288), switchBound(held)) << held << " held";
}

TEST(VintageFilter, DefaultCutoffCoefficient) {
    EffectRig rig(createFunction("VintageFilter"), 44100.0f, 512);
    rig.prepare();
    auto* filter = dynamic_cast<Rux::Vy::VintageFilter*>(rig.module.get());
    EXPECT_NEAR(filter->smoothedCutoff(), 0.0126f, 5e-5f);
    rig.render(noiseSignal(44100, 0.3f));
    EXPECT_NEAR(filter->smoothedCutoff(), 0.0126f, 5e-5f);
}

} // namespace
