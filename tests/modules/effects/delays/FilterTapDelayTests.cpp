// FilterTapDelay on rendered audio: synced master and tap times, the linked
// feedback time, the default texts, no modulation at the middle of Mod
// Depth in every mode, a tap's band-pass, and "Vyzz".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/delays/FilterTapDelay.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace filter_tap_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using Rux::Vy::FilterTapDelay;
using Row = FilterTapDelay::Row;
using Field = FilterTapDelay::TapField;

const float kRates[] = {44100.0f, 48000.0f};

// Only `tap` on, unfiltered unless told; no feedback; wet only.
void soloTap(zpDSP& m, int32_t tap, bool filtered = false) {
    for (int32_t k = 0; k < FilterTapDelay::kTaps; ++k)
        m.setParameter(FilterTapDelay::tapRow(k, Field::TapOn), k == tap ? 1.0f : 0.0f);
    if (!filtered) m.setParameter(FilterTapDelay::tapRow(tap, Field::TapFilter), 0.0f);
    m.setParameter(Row::Feedback, 0.0f);
    m.setParameter(Row::Mix, 1.0f);
}

TEST(FilterTapDelay, SyncedQuarterNoteAndTapOneAtAnEighthOfIt) {
    for (float rate : kRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("FilterTapDelay"), rate, 512);
        rig.module->setParameter(Row::MasterDelay, 6.0f / 16.0f);  // "4"
        soloTap(*rig.module, 0);  // tap 1 at 12.5 %, panned left
        rig.prepare();
        auto& delay = moduleOf<FilterTapDelay>(rig);
        EXPECT_EQ(rowText(*rig.module, Row::MasterDelay), "4");
        EXPECT_EQ(delay.masterTime(), 0.5f * rate);
        EXPECT_EQ(delay.tapDelay(0), static_cast<int32_t>(0.125f * 0.5f * rate));
        if (rate == 44100.0f) {
            EXPECT_EQ(delay.tapDelay(0), 2756);
        }
        settle(rig);
        const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(0.1f * rate)));
        EXPECT_EQ(firstAbove(out.left), delay.tapDelay(0));
        EXPECT_LT(peakWithin(out.right, 0, out.size()), 1e-6f);
    }
}

TEST(FilterTapDelay, DefaultsReadTwoAndLinkedAndTheLinkedTimeFollowsTheMaster) {
    struct Case {
        double tempo;
        bool synced;
        const char* master;
        float masterSeconds;
    };
    const Case cases[] = {
        {120.0, true, "2", 1.0f},
        {60.0, true, "2", 2.0f},
        // "8/4" at 60 BPM (8 s) halved to 4 s, at 50 BPM (9.6 s) twice to 2.4 s.
        {60.0, true, "8/4", 4.0f},
        {50.0, true, "8/4", 2.4f},
        // Free: 0.05 x 80^0.567 s.
        {120.0, false, "600", 0.05f * std::pow(80.0f, 0.567f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " BPM, " << c.master);
        EffectRig rig(createFunction("FilterTapDelay"), 44100.0f, 512, c.tempo);
        rig.module->setParameter(Row::Sync, c.synced ? 1.0f : 0.0f);
        if (std::string(c.master) == "8/4") rig.module->setParameter(Row::MasterDelay, 1.0f);
        rig.prepare();
        EXPECT_EQ(rowText(*rig.module, Row::MasterDelay), c.master);
        if (!c.synced) {
            EXPECT_EQ(rowUnit(*rig.module, Row::MasterDelay, rig.module->getParameter(Row::MasterDelay)), "ms");
        }
        EXPECT_EQ(rowText(*rig.module, Row::FeedbackDelay), "Linked");
        auto& delay = moduleOf<FilterTapDelay>(rig);
        EXPECT_NEAR(delay.masterTime(), c.masterSeconds * 44100.0f, 2.0f);
        EXPECT_EQ(delay.feedbackTime(), static_cast<int32_t>(delay.masterTime()));
    }
}

// A 1 kHz sine through tap 1: at Mod Depth 0.5 its pitch holds in every
// modulation mode; the same reading catches a real modulation.
TEST(FilterTapDelay, ModDepthAtTheMiddleGivesNoModulationInAnyMode) {
    auto deviation = [](float mode, float depth) {
        EffectRig rig(createFunction("FilterTapDelay"), 44100.0f, 512);
        soloTap(*rig.module, 0);
        rig.module->setParameter(Row::ModMode, mode);
        rig.module->setParameter(Row::ModRate, 0.6f);  // 6.5 Hz
        rig.module->setParameter(Row::ModDepth, depth);
        rig.prepare();
        const StereoSignal out = rig.render(sineSignal(44100, 44100.0, 1000.0, 0.5f));
        const auto f = modulation::windowedFrequency(std::span(out.left).subspan(22050), 44100.0, 882);
        double worst = 0.0;
        for (double hz : f) worst = std::max(worst, std::fabs(hz / 1000.0 - 1.0));
        return worst;
    };
    for (int mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_LT(deviation(static_cast<float>(mode) / 5.0f, 0.5f), 0.002);
    }
    EXPECT_GT(deviation(0.2f, 0.3f), 0.02);
    EXPECT_GT(deviation(1.0f, 0.3f), 0.02);
}

TEST(FilterTapDelay, TapThreeAloneIsABandPassNearItsCutoff) {
    for (float rate : kRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("FilterTapDelay"), rate, 512);
        soloTap(*rig.module, 2, true);  // band-pass at 40 x 400^0.4 = 439 Hz
        rig.prepare();
        const StereoSignal in = noiseSignal(static_cast<size_t>(3.0f * rate), 0.5f, 8);
        const StereoSignal out = rig.render(in);
        const size_t fft = 8192;
        const auto skip = static_cast<size_t>(rate);
        const auto db = modulation::transferDb(std::span(in.left).subspan(skip), std::span(out.left).subspan(skip), fft);
        const auto low = static_cast<size_t>(100.0 * fft / rate);
        const auto high = static_cast<size_t>(3000.0 * fft / rate);
        const size_t best = static_cast<size_t>(std::max_element(db.begin() + static_cast<long>(low), db.begin() + static_cast<long>(high)) - db.begin());
        EXPECT_NEAR(static_cast<double>(best) * rate / fft, 439.0, 43.9);
        // A band-pass: an octave and more away it is well down.
        EXPECT_LT(db[best / 4], db[best] - 12.0);
        EXPECT_LT(db[best * 4], db[best] - 12.0);
    }
}

// A preset change that opens a tap's filter (Cutoff from its bottom to its
// top) as Mix falls to dry and the pitch shifter and high cut go off: the
// tap's filter glides to its new cutoff with the gains instead of meeting
// states built up at the old one, so the change is no louder than about
// the louder setting held.
TEST(FilterTapDelay, APresetChangeOpeningATapsCutoffStaysWithinTheSettingsHeld) {
    const auto tap = [](int32_t field) { return FilterTapDelay::tapRow(0, field); };
    std::vector<RowMove> a = {
        {0, Row::Sync, 0.0f},       {0, Row::MasterDelay, 0.0f},   {0, Row::Feedback, 0.0f},
        {0, Row::FeedbackDelay, 0.0f}, {0, Row::HighCut, 0.58f},   {0, Row::ModMode, 1.0f},  // "Pitch"
        {0, Row::ModRate, 0.0f},    {0, Row::ModDepth, 0.0f},      {0, Row::MasterCutoff, 0.0f},
        {0, Row::MasterReso, 0.0f}, {0, Row::Mix, 1.0f},
        {0, tap(Field::TapDelay), 0.0f}, {0, tap(Field::TapLevel), 1.0f}, {0, tap(Field::TapPan), 1.0f},
        {0, tap(Field::TapFilter), 1.0f},  // "Highpass"
        {0, tap(Field::TapCutoff), 0.124f}, {0, tap(Field::TapReso), 0.555f},
    };
    for (int32_t k = 1; k < FilterTapDelay::kTaps; ++k) a.push_back({0, FilterTapDelay::tapRow(k, Field::TapOn), 0.0f});
    const std::vector<RowMove> change = {{0, Row::HighCut, 1.0f}, {0, Row::ModMode, 0.0f},
                                         {0, Row::MasterCutoff, 1.0f}, {0, Row::Mix, 0.0f}};
    std::vector<RowMove> b = a;
    b.insert(b.end(), change.begin(), change.end());
    const auto peakFrom = [](const StereoSignal& x, size_t from) {
        return std::max(peakWithin(x.left, from, x.size()), peakWithin(x.right, from, x.size()));
    };
    for (const RenderPace pace : {RenderPace{48000.0f, 1024}, RenderPace{192000.0f, 1024}}) {
        SCOPED_TRACE(pace);
        const auto at = static_cast<size_t>(0.064f * pace.rate);  // on a block start
        const StereoSignal in = noiseSignal(at + static_cast<size_t>(0.08f * pace.rate), 0.5f, 5);
        std::vector<RowMove> moves = change;
        for (RowMove& m : moves) m.frame = at;
        const StereoSignal moved = renderMoves(createFunction("FilterTapDelay"), pace, in, a, moves);
        const float heldA = peakFrom(renderMoves(createFunction("FilterTapDelay"), pace, in, a, {}), at);
        const float heldB = peakFrom(renderMoves(createFunction("FilterTapDelay"), pace, in, b, {}), at);
        EXPECT_LT(peakFrom(moved, at), 2.0f * std::max(heldA, heldB)) << heldA << " and " << heldB << " held";
    }
}

// Taps 1 and 2 at the same time in opposite phase: their sum is silent.
// From a setting with tap 2 silent the master moves to 4 s and, while tap
// 1's delay fades there, back with tap 2 raised: tap 2 starts at once at
// the old time, so tap 1 must turn its fade round rather than run on to
// 4 s and wait there, or tap 2 plays alone.
TEST(FilterTapDelay, AChangeBackWhileATapsDelayFadesTurnsTheFadeRound) {
    const auto tap = [](int32_t k, int32_t field) { return FilterTapDelay::tapRow(k, field); };
    std::vector<RowMove> a = {{0, Row::Sync, 0.0f},     {0, Row::MasterDelay, 0.0f},  // 50 ms
                              {0, Row::Feedback, 0.0f}, {0, Row::Mix, 1.0f}};
    for (int32_t k = 0; k < FilterTapDelay::kTaps; ++k) {
        a.push_back({0, tap(k, Field::TapOn), k < 2 ? 1.0f : 0.0f});
        a.push_back({0, tap(k, Field::TapDelay), 1.0f});
        a.push_back({0, tap(k, Field::TapLevel), 0.35f});
        a.push_back({0, tap(k, Field::TapPhase), k == 1 ? 1.0f : 0.0f});
        a.push_back({0, tap(k, Field::TapPan), 0.5f});
        a.push_back({0, tap(k, Field::TapFilter), 0.0f});
    }
    std::vector<RowMove> start = a;
    start.push_back({0, tap(1, Field::TapLevel), 0.0f});
    const RenderPace pace{48000.0f, 256};
    const size_t away = 4864, back = 8704, frames = 12544;  // on block starts
    const std::vector<RowMove> moves = {{away, Row::MasterDelay, 1.0f},
                                        {back, Row::MasterDelay, 0.0f},
                                        {back, tap(1, Field::TapLevel), 0.35f}};
    const StereoSignal in = sineSignal(frames, pace.rate, 997.0, 0.5f, 0.5);
    const StereoSignal held = renderMoves(createFunction("FilterTapDelay"), pace, in, a, {});
    const StereoSignal moved = renderMoves(createFunction("FilterTapDelay"), pace, in, start, moves);
    // One tap alone plays about 0.49 here.
    EXPECT_LT(signalPeak(held, back), 1e-3f);
    EXPECT_LT(signalPeak(moved, back), 0.1f);
}

// A tap that fades out keeps its filter as it was, the cutoff LFO's factor
// included: a resonant high-pass at 9 kHz faded out (Mix to dry) as the
// cutoff LFO's depth goes to its top does not sweep up to its limit and
// ring on the way.
TEST(FilterTapDelay, ATapFadingOutKeepsItsFilterAsItWas) {
    const auto tap = [](int32_t field) { return FilterTapDelay::tapRow(0, field); };
    std::vector<RowMove> a = {{0, Row::Sync, 0.0f},          {0, Row::MasterDelay, 0.0f},
                              {0, Row::Feedback, 0.0f},      {0, Row::MasterCutoff, 0.57f},
                              {0, Row::MasterReso, 0.41f},   {0, Row::Mix, 0.79f},
                              {0, Row::CutoffRate, 1.0f},    {0, Row::CutoffDepth, 0.15f},
                              {0, tap(Field::TapDelay), 0.0f}, {0, tap(Field::TapLevel), 1.0f},
                              {0, tap(Field::TapPan), 0.5f},   {0, tap(Field::TapFilter), 1.0f},  // "Highpass"
                              {0, tap(Field::TapCutoff), 0.89f}, {0, tap(Field::TapReso), 0.99f}};
    for (int32_t k = 1; k < FilterTapDelay::kTaps; ++k) a.push_back({0, FilterTapDelay::tapRow(k, Field::TapOn), 0.0f});
    std::vector<RowMove> b = a;
    b.push_back({0, Row::Mix, 0.0f});
    b.push_back({0, Row::CutoffDepth, 1.0f});
    const size_t at = 3072;
    const StereoSignal in = noiseSignal(at + 3840, 0.5f, 5);
    const rux::test::ChangePeaks p = settingChangePeaks(createFunction("FilterTapDelay"), {48000.0f, 64}, in, a, b, at);
    EXPECT_LT(p.peak, 1.25f * p.louderHeld) << p.louderHeld << " held";
}

// The cutoff LFO, taken once per block, sweeps a resonant high-pass at
// full depth and 10 Hz across the tone: at large blocks its cutoff moves by
// up to 30 times from one block to the next, and the filter must follow
// that evenly instead of meeting the states built up at the old cutoff at
// the block's first frame (5.76 at 44.1 kHz, block 1024, and 6.45 at
// 96 kHz, block 4096, where the same sweep at block 32 plays 0.72 and
// 0.95). The sweep is coarser at large blocks, so it plays within 12 dB.
TEST(FilterTapDelay, TheCutoffSweepAtLargeBlocksStaysNearWhatItPlaysAtSmallOnes) {
    const auto tap = [](int32_t field) { return FilterTapDelay::tapRow(0, field); };
    std::vector<RowMove> setting = {{0, Row::Sync, 0.0f},           {0, Row::MasterDelay, 0.0f},
                                    {0, Row::Feedback, 0.0f},       {0, Row::MasterCutoff, 1.0f},
                                    {0, Row::MasterReso, 1.0f},     {0, Row::Mix, 1.0f},
                                    {0, Row::CutoffRate, 1.0f},     {0, Row::CutoffDepth, 1.0f},
                                    {0, tap(Field::TapDelay), 0.0f}, {0, tap(Field::TapLevel), 0.5f},
                                    {0, tap(Field::TapPan), 0.5f},   {0, tap(Field::TapFilter), 1.0f},  // "Highpass"
                                    {0, tap(Field::TapCutoff), 1.0f}, {0, tap(Field::TapReso), 0.0f}};
    for (int32_t k = 1; k < FilterTapDelay::kTaps; ++k) setting.push_back({0, FilterTapDelay::tapRow(k, Field::TapOn), 0.0f});
    const auto create = createFunction("FilterTapDelay");
    for (float rate : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        const StereoSignal in = sineSignal(static_cast<size_t>(3.0f * rate), rate, 997.0, 0.5f, 0.5);
        const auto skip = static_cast<size_t>(0.2f * rate);
        const float small = signalPeak(renderMoves(create, {rate, 32}, in, setting, {}), skip);
        for (int32_t block : {1024, 4096}) {
            const float large = signalPeak(renderMoves(create, {rate, block}, in, setting, {}), skip);
            EXPECT_LT(large, 4.0f * small) << "block " << block << ": " << large << " against " << small;
        }
    }
}

TEST(FilterTapDelay, VyzzLimitsTheFeedbackToNinetyPercent) {
    for (float feedback : {1.0f, 0.95f, 0.5f}) {
        SCOPED_TRACE(feedback);
        EffectRig rig(createFunction("FilterTapDelay"), 44100.0f, 512);
        rig.module->setParameter(Row::Feedback, feedback);
        rig.prepare();
        auto& delay = moduleOf<FilterTapDelay>(rig);
        EXPECT_EQ(delay.feedbackTarget(), feedback);
        EXPECT_TRUE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
        EXPECT_EQ(delay.feedbackTarget(), std::min(feedback, 0.9f));
        // The stored value stays.
        EXPECT_EQ(rig.module->getParameter(Row::Feedback), feedback);
    }
}

// Preset changes at once between two whole settings (every row), each on
// the render's own history: at 22.05 kHz, block 1024, A to B then back to A
// moves the master time (4 s to a synced 125 ms) and the master cutoff up
// at full resonance, and burst to 4.39 where the settings held play 0.5
// and 0.15 (every glide finished within the block, a straight ramp, with
// the cutoff LFO's depth a jump); at 192 kHz, block 7, on noise, A to B
// opens the high cut from its lowest at once: 1.48 against held 0.36 and
// 0.27. The render must stay within 12 dB (4 x) of the louder.
TEST(FilterTapDelay, APresetChangeStaysWithinTheSettingsHeldAtSmallAndLargeBlocks) {
    struct Case {
        RenderPace pace;
        bool sine;
        std::vector<float> from, to;
        size_t toAt, backAt;  // back to `from` at backAt, if not 0
    };
    // A tap at 0 % in the second, faded out by its Mix 0, goes back to
    // the first's 4 s at a resonant high-pass while the second's cutoff LFO
    // depth glides away.
    const std::vector<float> fadedOut = {
        0.0f, 1.0f, 1.0f, 0.3389691f, 0.0f, 1.0f, 0.6983246f, 0.0f, 0.5343791f, 0.1180456f, 0.2215644f, 0.0f,
        1.0f, 0.9914243f, 1.0f, 0.8041322f, 0.0f, 0.7194128f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.6850185f,
        0.6610919f, 1.0f, 1.0f, 0.4779504f, 0.0f, 0.0f, 0.2635884f, 1.0f, 0.9608142f, 0.3432111f, 0.9411298f,
        1.0f, 0.3165685f, 0.6498612f, 0.3788873f, 1.0f, 0.2567217f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3226112f,
        0.0f, 0.8910489f, 0.0f, 0.7067171f, 0.8381298f, 0.9870906f, 0.7784967f, 0.0f, 0.008484146f, 0.0f, 1.0f,
        1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.9978637f, 0.0f, 1.0f,
        1.0f, 0.0f, 1.0f, 0.4689169f};
    const std::vector<float> fadedOutTo = {
        0.0f, 0.6613666f, 0.8218024f, 1.0f, 0.0f, 0.0f, 0.7594226f, 0.9371319f, 1.0f, 1.0f, 0.3602405f,
        0.6499832f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1479843f, 0.0f, 1.0f,
        1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.8410596f, 1.0f, 1.0f, 1.0f, 0.491409f, 0.07794427f, 1.0f, 1.0f,
        1.0f, 0.5461898f, 0.9155553f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.3025605f, 1.0f, 0.0f, 0.0f, 0.0f,
        0.0f, 0.0f, 0.0f, 0.8822291f, 1.0f, 0.0f, 0.8186895f, 0.0f, 1.0f, 0.0f, 0.07684561f, 1.0f, 0.0f,
        0.8691366f, 0.2048708f, 0.6335032f, 1.0f, 0.0f, 1.0f, 0.3253273f, 1.0f, 0.0f, 0.0f, 1.0f};
    const Case cases[] = {
        {{22050.0f, 1024}, true,
         {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.503647f, 1.0f, 0.0f, 0.0f, 0.9679861f, 1.0f, 0.4512772f, 1.0f, 1.0f, 1.0f,
          1.0f, 0.0f, 1.0f, 0.0f, 0.4890896f, 0.09439375f, 1.0f, 1.0f, 1.0f, 0.7654347f, 1.0f, 0.0f, 0.4897305f,
          1.0f, 0.9406415f, 0.0f, 0.0f, 0.0f, 0.1482894f, 0.7603686f, 0.3516037f, 1.0f, 0.2354503f, 1.0f,
          0.6068606f, 0.2873623f, 0.0f, 1.0f, 0.2370983f, 0.0f, 0.4713584f, 1.0f, 0.1548814f, 0.0f, 1.0f,
          0.4928434f, 0.2381359f, 0.9853817f, 1.0f, 1.0f, 1.0f, 0.0f, 0.3266091f, 0.0f, 0.06961272f, 0.6254463f,
          0.0f, 0.3123569f, 0.4316538f, 1.0f, 0.695883f, 0.0f, 0.2252571f, 0.336375f, 0.0f, 0.4571062f, 0.6550493f,
          1.0f, 0.7315287f, 0.0f, 1.0f, 1.0f, 0.0f},
         {0.0f, 1.0f, 0.0f, 0.08963286f, 1.0f, 1.0f, 0.1829585f, 0.6107059f, 0.0f, 0.0f, 0.64626f, 0.7567064f,
          0.474105f, 0.0f, 0.23249f, 0.2952361f, 0.8307138f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5641957f,
          0.7290872f, 1.0f, 1.0f, 1.0f, 0.0f, 0.2994171f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.9853511f, 1.0f,
          1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.03122044f, 0.0f, 0.7019257f, 1.0f, 0.4094058f, 1.0f, 1.0f,
          0.09845271f, 0.0f, 0.0f, 0.0f, 0.2620014f, 1.0f, 0.0f, 1.0f, 0.8080691f, 0.6838588f, 0.0f, 1.0f,
          0.8679159f, 0.2658772f, 0.7270119f, 0.0f, 0.0f, 0.5826288f, 0.9831232f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f,
          0.0f, 0.2973418f, 1.0f},
         2048, 4096},
        {{192000.0f, 7}, false,
         {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.8420362f, 0.0f, 0.0f, 1.0f, 0.2927641f, 1.0f,
          0.9125645f, 1.0f, 0.1935179f, 0.9949339f, 1.0f, 0.0f, 0.0f, 0.8413953f, 0.678579f, 1.0f, 0.5953856f,
          0.1380963f, 0.4239631f, 0.0f, 0.0f, 0.0f, 0.1733757f, 0.7826472f, 0.0f, 0.0f, 0.5391705f, 1.0f,
          0.1751457f, 0.04742577f, 0.0f, 0.8048036f, 0.2253487f, 0.0f, 0.3360088f, 0.0f, 0.7171544f, 0.0f, 0.0f,
          0.1962951f, 0.0f, 0.9039583f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.628071f, 1.0f, 0.0f, 1.0f, 1.0f,
          1.0f, 0.0f, 1.0f, 0.0f, 0.6552935f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5035554f, 0.1430708f, 1.0f,
          1.0f, 1.0f},
         {0.0f, 0.7432478f, 0.3344523f, 0.6672567f, 0.1634571f, 1.0f, 0.3252358f, 0.2167119f, 1.0f, 0.0f, 0.0f,
          0.4496902f, 0.0f, 0.7788934f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5233619f, 0.9450057f, 1.0f, 0.2172308f,
          1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.4191717f, 1.0f, 1.0f, 0.4329356f, 1.0f, 0.0f, 1.0f, 1.0f,
          0.4533219f, 0.0f, 0.6466567f, 0.0466628f, 1.0f, 0.9236122f, 0.0f, 0.0f, 0.4336375f, 0.0f, 1.0f, 0.0f,
          1.0f, 0.7049776f, 1.0f, 0.0f, 0.30665f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.1907102f,
          1.0f, 0.7815485f, 0.0f, 0.7856685f, 0.0f, 0.0f, 1.0f, 0.0f, 0.08166754f, 1.0f, 1.0f, 1.0f, 0.03668325f,
          0.0f},
         11522, 0},
        {{96000.0f, 1024}, true, fadedOut, fadedOutTo, 6144, 14336},
        // The same at 192 kHz: the tap has come down to 5 % of the level it
        // goes back to.
        {{192000.0f, 1024}, true, fadedOut, fadedOutTo, 12288, 27648},
    };
    const auto rows = [](const std::vector<float>& v, size_t at) {
        std::vector<RowMove> r;
        for (size_t i = 0; i < v.size(); ++i) r.push_back({at, static_cast<int32_t>(i), v[i]});
        return r;
    };
    const auto create = createFunction("FilterTapDelay");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pace);
        const size_t at = c.backAt ? c.backAt : c.toAt;
        const size_t length =
            at + std::max(static_cast<size_t>(0.08f * c.pace.rate), 2 * static_cast<size_t>(c.pace.block));
        const StereoSignal in =
            c.sine ? sineSignal(length, c.pace.rate, 997.0, 0.5f, 0.5) : noiseSignal(length, 0.5f, 5);
        std::vector<RowMove> moves = rows(c.to, c.toAt);
        if (c.backAt) for (RowMove m : rows(c.from, c.backAt)) moves.push_back(m);
        const float held = std::max(signalPeak(renderMoves(create, c.pace, in, rows(c.from, 0), {}), at),
                                    signalPeak(renderMoves(create, c.pace, in, rows(c.to, 0), {}), at));
        const float peak = signalPeak(renderMoves(create, c.pace, in, rows(c.from, 0), moves), at);
        EXPECT_LE(peak, 4.0f * held) << "peak " << peak << ", held " << held;
    }
}

} // namespace
} // namespace filter_tap_delay_tests
