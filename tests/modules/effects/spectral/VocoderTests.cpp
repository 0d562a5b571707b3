// Vocoder and MIDIVocoder (one engine), both methods: the mix levels, the
// envelopes and their times at each rate, the LPC part of a silent carrier,
// the formants a noise carrier takes on, the decimation factor, the band
// count, the first frames after prepare and preset changes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>

#include "modules/effects/spectral/Vocoder.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/SettingSwitch.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

struct Variant {
    const char* name;
    EffectRig::CreateFunction create;
    float mode;  // 0 frame method ("Digital"), 1 bank method ("Analog")
};
const Variant kVariants[] = {{"Vocoder frame", createVocoder, 0.0f},
                             {"Vocoder bank", createVocoder, 1.0f},
                             {"MIDIVocoder frame", createMIDIVocoder, 0.0f},
                             {"MIDIVocoder bank", createMIDIVocoder, 1.0f}};

const VocoderEngine& engineOf(EffectRig& rig) { return dynamic_cast<VocoderModule&>(*rig.module).engine(); }

// Only the given level rows (10..14) up.
void levelsOnly(zpDSP& m, std::initializer_list<std::pair<int, float>> levels) {
    for (int i = 10; i <= 14; ++i) m.setParameter(i, 0.0f);
    for (auto [index, value] : levels) m.setParameter(index, value);
}

// Noise through two resonators: a modulator with formants at f1 and f2.
std::vector<float> twoFormants(size_t frames, double rate, double f1, double f2) {
    const StereoSignal noise = rux::test::noiseSignal(frames, 0.5f, 21);
    std::vector<float> out(frames);
    double s[2][2] = {};
    const double fs[2] = {f1, f2};
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 2; ++k) {
            const double r = 0.995, c = 2.0 * r * std::cos(2.0 * M_PI * fs[k] / rate);
            const double y = noise.left[i] * (1.0 - r) + c * s[k][0] - r * r * s[k][1];
            s[k][1] = s[k][0];
            s[k][0] = y;
            sum += y;
        }
        out[i] = static_cast<float>(sum);
    }
    return out;
}

TEST(Vocoder, OutputsAreIdenticalAndTheMixLevelsPassTheirInputs) {
    const StereoSignal in = rux::test::noiseSignal(9600, 0.5f, 3);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        auto render = [&](std::initializer_list<std::pair<int, float>> levels, bool modulatorRight, bool defaults) {
            EffectRig rig(v.create, 48000.0f, 512);
            rig.module->setParameter(1, v.mode);
            rig.module->setParameter(0, modulatorRight ? 1.0f : 0.0f);
            if (!defaults) levelsOnly(*rig.module, levels);
            rig.prepare();
            return rig.render(in);
        };
        const StereoSignal out = render({}, false, true);
        EXPECT_EQ(out.left, out.right);
        EXPECT_GT(rux::test::rmsDb(out.left), -60.0);
        // Carrier only: 4 v^2 = 2.25 at 0.75.
        const StereoSignal carrier = render({{14, 0.75f}}, false, false);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(carrier.left[i], 2.25f * in.right[i], 1e-5f) << i;
        // Modulator only, at unity; with "Right" the roles swap.
        const StereoSignal modulator = render({{10, 0.5f}}, false, false);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(modulator.left[i], in.left[i], 1e-5f) << i;
        const StereoSignal swapped = render({{10, 0.5f}}, true, false);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(swapped.left[i], in.right[i], 1e-5f) << i;
        const StereoSignal silent = render({}, false, false);
        EXPECT_LT(rux::test::peakDb(silent.left), -100.0);
    }
}

TEST(Vocoder, ReleaseAtTheTopFreezesTheEnvelopes) {
    EffectRig rig(createVocoder, 48000.0f, 480);
    rig.module->setParameter(8, 0.99f);
    rig.prepare();
    EXPECT_EQ(engineOf(rig).releaseCoefficient(), 0.0f);
    rig.render(rux::test::noiseSignal(9600, 0.5f));
    std::vector<float> before;
    for (int b = 0; b < engineOf(rig).activeBands(); ++b) before.push_back(engineOf(rig).bandEnvelope(b));
    rig.render(StereoSignal(9600));
    for (int b = 0; b < engineOf(rig).activeBands(); ++b) EXPECT_EQ(engineOf(rig).bandEnvelope(b), before[static_cast<size_t>(b)]) << b;
    EXPECT_GT(before[0], 0.0f);
}

TEST(Vocoder, SilentCarrierGivesASilentFramePart) {
    for (auto create : {createVocoder, createMIDIVocoder}) {
        EffectRig rig(create, 44100.0f, 512);
        rig.module->setParameter(1, 0.0f);
        levelsOnly(*rig.module, {{12, 1.0f}});
        rig.prepare();
        StereoSignal in = rux::test::noiseSignal(44100, 0.5f);
        std::fill(in.right.begin(), in.right.end(), 0.0f);
        const StereoSignal out = rig.render(in);
        EXPECT_LT(rux::test::peakDb(out.left), -80.0);
    }
}

TEST(Vocoder, NoiseCarrierTakesOnTheModulatorsFormants) {
    const double rate = 48000.0, f1 = 700.0, f2 = 2000.0;
    StereoSignal in(96000);
    in.left = twoFormants(in.size(), rate, f1, f2);
    in.right = rux::test::noiseSignal(in.size(), 0.5f, 8).right;
    for (auto create : {createVocoder, createMIDIVocoder}) {
        // Frame method: the output's spectral envelope peaks near the formants.
        {
            EffectRig rig(create, static_cast<float>(rate), 512);
            rig.module->setParameter(1, 0.0f);
            levelsOnly(*rig.module, {{12, 0.5f}});
            rig.prepare();
            const StereoSignal out = rig.render(in);
            const rux::test::Spectrum s = rux::test::magnitudeSpectrum(std::span<const float>(out.left).subspan(24000), rate);
            // Smoothed over +-60 Hz; the strongest peak below and above 1200 Hz.
            auto smoothed = [&](size_t bin) {
                const auto w = static_cast<size_t>(60.0 / s.binFrequency(1));
                double sum = 0.0;
                for (size_t k = bin - w; k <= bin + w; ++k) sum += s.magnitudes[k];
                return sum;
            };
            auto peakBetween = [&](double lo, double hi) {
                double best = 0.0, where = 0.0;
                for (size_t k = static_cast<size_t>(lo / s.binFrequency(1)); s.binFrequency(k) < hi; ++k)
                    if (smoothed(k) > best) {
                        best = smoothed(k);
                        where = s.binFrequency(k);
                    }
                return where;
            };
            EXPECT_NEAR(peakBetween(300.0, 1200.0), f1, 0.1 * f1);
            EXPECT_NEAR(peakBetween(1200.0, 4000.0), f2, 0.1 * f2);
        }
        // Bank method: the bands holding the formants carry the largest
        // envelopes of their neighbourhoods.
        {
            EffectRig rig(create, static_cast<float>(rate), 512);
            rig.module->setParameter(5, 1.0f);  // linear spacing
            rig.module->setParameter(8, 0.99f);  // envelopes hold their peaks
            rig.prepare();
            rig.render(in);
            const VocoderEngine& e = engineOf(rig);
            // Bands from 100 Hz to 6 kHz, linear: centre of band j.
            const int n = e.activeBands();
            auto centre = [&](int j) { return 100.0 + j * (6000.0 - 100.0) / (n - 1); };
            auto loudestBand = [&](double lo, double hi) {
                int best = -1;
                for (int j = 0; j < n; ++j)
                    if (centre(j) >= lo && centre(j) <= hi && (best < 0 || e.bandEnvelope(j) > e.bandEnvelope(best))) best = j;
                return best;
            };
            const double spacing = (6000.0 - 100.0) / (n - 1);
            EXPECT_NEAR(centre(loudestBand(100.0, 1300.0)), f1, spacing);
            EXPECT_NEAR(centre(loudestBand(1300.0, 4000.0)), f2, spacing);
        }
    }
}

TEST(Vocoder, DecimationFactorByRate) {
    const std::pair<float, int> cases[] = {{22050.0f, 1}, {44100.0f, 2}, {48000.0f, 2}, {96000.0f, 4}};
    for (auto [rate, factor] : cases) {
        EffectRig rig(createMIDIVocoder, rate, 512);
        rig.prepare();
        EXPECT_EQ(engineOf(rig).decimation(), factor) << rate;
        // Below 44 kHz the vocoder path still sounds.
        const StereoSignal out = rig.render(rux::test::noiseSignal(8192, 0.5f));
        EXPECT_GT(rux::test::rmsDb(std::span<const float>(out.left).subspan(4096)), -50.0) << rate;
    }
}

// The envelopes step once per control step (about 22 to 24 kHz at every
// rate): Attack at its top rises over the same time at 48 and 192 kHz. The
// band envelope on a tone after 50 ms, as a share of it after 400 ms
// (Release at its top: the envelopes only rise).
TEST(Vocoder, EnvelopeTimesAreTheSameAtEveryRate) {
    double share[2] = {};
    const float rates[2] = {48000.0f, 192000.0f};
    for (int k = 0; k < 2; ++k) {
        EffectRig rig(createMIDIVocoder, rates[k], 512);
        rig.module->setParameter(7, 1.0f);
        rig.module->setParameter(8, 1.0f);
        rig.prepare();
        const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(0.4f * rates[k]), rates[k], 997.0, 0.5f);
        const size_t early = static_cast<size_t>(0.05f * rates[k]) / 512 * 512;
        const VocoderEngine& e = engineOf(rig);
        auto loudest = [&] {
            float m = 0.0f;
            for (int b = 0; b < e.activeBands(); ++b) m = std::max(m, e.bandEnvelope(b));
            return static_cast<double>(m);
        };
        double atEarly = 0.0;
        rig.render(in, 0, nullptr, [&](size_t position) {
            if (position == early) atEarly = loudest();
        });
        share[k] = atEarly / loudest();
    }
    EXPECT_GT(share[0], 0.2);
    EXPECT_NEAR(share[1], share[0], 0.05) << "48 kHz " << share[0];
}

TEST(Vocoder, RaisingBandsClearsOnlyTheAddedBands) {
    EffectRig rig(createVocoder, 48000.0f, 512);
    rig.module->setParameter(2, 0.3f);  // 10 bands
    rig.prepare();
    rig.render(rux::test::noiseSignal(4800, 0.5f));
    const VocoderEngine& e = engineOf(rig);
    ASSERT_EQ(e.activeBands(), 10);
    rig.module->setParameter(2, 0.0f);  // 4 bands
    rig.render(rux::test::noiseSignal(4800, 0.5f, 2));
    const float kept = e.bandState(8, 2);
    EXPECT_NE(kept, 0.0f);
    rig.module->setParameter(2, 0.2f);  // 8 bands: 4..7 cleared, 8 and 9 untouched
    float* none[8] = {};
    uint32_t flags = 0;
    rig.module->process({none, none, 0, &flags, 0});
    EXPECT_EQ(e.activeBands(), 8);
    for (int b = 4; b < 8; ++b)
        for (int s = 0; s < 4; ++s) EXPECT_EQ(e.bandState(b, s), 0.0f) << b;
    EXPECT_EQ(e.bandState(8, 2), kept);
    EXPECT_NE(e.bandState(0, 2), 0.0f);
}

TEST(Vocoder, TheFirstFramesAllocateNothing) {
    for (auto create : {createVocoder, createMIDIVocoder}) {
        EffectRig rig(create, 48000.0f, 480);
        rig.module->setParameter(1, 0.0f);
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(4800, 0.5f);
        StereoSignal out(in.size());
        rux::test::AllocationScope scope;
        rig.renderInto(in, out);
        EXPECT_EQ(scope.allocations(), 0u);
    }
}

using Rows = std::array<float, 15>;

// A preset change on the way from one setting to another: the peak of the
// output from the change on, and the louder of the two settings held from
// prepare over the same frames. The rows arrive at once atSeconds in (on a
// block start), or one per block from there in the given order.
struct ChangePeaks {
    double changed, louder;
};
ChangePeaks peaksOfChange(EffectRig::CreateFunction create, float rate, int32_t block, bool sine, const Rows& from,
                          const Rows& to, std::initializer_list<int> order = {}, float atSeconds = 0.06f) {
    const size_t at = static_cast<size_t>(atSeconds * rate) / static_cast<size_t>(block) * static_cast<size_t>(block);
    const size_t length = at + order.size() * static_cast<size_t>(block) + static_cast<size_t>(0.08f * rate);
    const StereoSignal in =
        sine ? rux::test::sineSignal(length, rate, 997.0, 0.5f, 0.5) : rux::test::noiseSignal(length, 0.5f, 5);
    auto peakAfter = [&](const Rows& first, const Rows* second) {
        EffectRig rig(create, rate, block);
        for (int r = 0; r < 15; ++r) rig.module->setParameter(r, first[static_cast<size_t>(r)]);
        rig.prepare();
        auto next = order.begin();
        const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
            if (!second || position < at) return;
            if (order.size() == 0 && position == at)
                for (int r = 0; r < 15; ++r) rig.module->setParameter(r, (*second)[static_cast<size_t>(r)]);
            if (next != order.end()) {
                rig.module->setParameter(*next, (*second)[static_cast<size_t>(*next)]);
                ++next;
            }
        });
        return rux::test::peakMagnitude(std::span<const float>(out.left).subspan(at));
    };
    return {peakAfter(from, &to), std::max(peakAfter(from, nullptr), peakAfter(to, nullptr))};
}

// A preset change that raises a level row while the envelopes still hold
// the level the previous attack and release gave (fast attack before, slow
// attack and fast release after): the switched render peaks no higher than
// 6 dB above the louder of the two settings held from prepare.
TEST(Vocoder, ALevelRaisedOverEnvelopesOfTheSettingBeforeStaysWithinBothSettings) {
    struct Case {
        const char* name;
        EffectRig::CreateFunction create;
        float rate;
        bool sine;
        Rows from, to;
    };
    const Case cases[] = {
        // Vocoder Hi from 0 to the top over the high-band envelope.
        {"high band, noise", createVocoder, 48000.0f, false,
         {1, 0, 1, 0, 1, 0.0886f, 1, 0, 0, 0, 0.0635f, 0, 0, 0, 0},
         {0.2747f, 0, 0.0584f, 0.9696f, 1, 1, 1, 1, 0, 0, 0.635f, 0, 0.1893f, 1, 0.165f}},
        // Vocoder Mix from 0 over the band envelopes, more bands after.
        {"bands, sine", createMIDIVocoder, 192000.0f, true,
         {0, 1, 0, 0, 0.8512f, 0, 0, 0, 0.5333f, 0.8071f, 0, 0.0227f, 0, 0.6497f, 0},
         {0, 0.7217f, 1, 0, 0.6319f, 0, 0.0385f, 1, 0, 1, 0.3314f, 0.47f, 1, 0.6343f, 1}},
        // Vocoder Hi from near 0 to its top, from the bank to the frame
        // method, the attack and release far slower: the high band's
        // envelope had measured the bank's band (the louder by far) and fell
        // from there at the slow release over the frame method's (68.8
        // against held 21.3 and 10.8).
        {"high band to the frame method's, slower release", createMIDIVocoder, 22050.0f, false,
         {1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0.2634358f, 0.01287881f, 0},
         {0.8579058f, 0.3098239f, 1, 0, 0, 1, 0, 1, 0.9216895f, 1, 0, 0.02487259f, 0, 1, 1}},
        // Vocoder Hi from 0 to near its top with Release at its top in both
        // and an attack far slower after: the high band's envelope, cleared
        // at the change, rose again at the fast attack while Carrier Mix
        // fell, and held that (146 against held 10.8 and 35.8).
        {"high band held, slower attack", createMIDIVocoder, 48000.0f, false,
         {1, 1, 1, 0.9823298f, 1, 0, 0, 0, 1, 0, 1, 0.5370037f, 0.3852962f, 0, 1},
         {0, 0.4181951f, 1, 0.363628f, 0, 0.5719779f, 1, 0.8786889f, 1, 0.09564501f, 1, 0.5624561f, 1, 0.9308451f,
          0.05682547f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChangePeaks p = peaksOfChange(c.create, c.rate, 64, c.sine, c.from, c.to);
        EXPECT_LT(p.changed, 2.0 * p.louder) << "held " << p.louder;
    }
}

// Preset changes that rang or clicked far over both settings held: the
// change peaks within 12 dB of the louder (full scale counting as within).
TEST(Vocoder, APresetChangeStaysWithinBothSettings) {
    struct Case {
        const char* name;
        float rate;
        int32_t block;
        bool sine;
        Rows from, to;
        std::initializer_list<int> order;  // empty: every row at once
        float atSeconds = 0.06f;
    };
    const Case cases[] = {
        // Resonance to its top with Formant Shift and the bands moved: the
        // bands' damping fell at once while the envelopes the modulator
        // bands measured at their old places were still up.
        {"resonance raised", 48000.0f, 1024, true,
         {0, 0.9723502f, 1, 1, 0.3900571f, 0, 0, 0, 1, 0.4259163f, 0, 1, 0.937376f, 1, 0.5013581f},
         {0, 0.857387f, 1, 1, 0.9576403f, 1, 1, 0, 0, 0.02084414f, 1, 0, 1, 0.414655f, 0},
         {}},
        // Bank to frame method: the frame method's first frames, filled in
        // part and pre-emphasised with the bank's follower state.
        {"to the frame method", 192000.0f, 1024, true,
         {0, 0.857387f, 1, 1, 0.9576403f, 1, 1, 0, 0, 0.02084414f, 1, 0, 1, 0.414655f, 0},
         {0, 0, 1, 1, 0.4223151f, 0, 1, 1, 0, 0.5716422f, 0.8460951f, 1, 1, 1, 1},
         {}},
        // Modulator Hi up while Vocoder Hi and Vocoder Mix fall: each
        // glided on its own, both high paths were heard at once.
        {"levels crossing", 48000.0f, 64, false,
         {0, 0, 1, 1, 0, 0.7874081f, 1, 1, 0, 1, 1, 0, 1, 1, 0},
         {0, 0.4929655f, 0, 0.1941893f, 0, 0, 0, 0.4095584f, 0, 0, 1, 1, 0, 0, 1},
         {},
         0.14f},
        // Modulator from left to right: the inputs swapped at once, a step
        // into the modulator's and the carrier's filters and the dry paths.
        {"modulator swapped", 192000.0f, 1024, true,
         {0, 1, 0, 0.3706168f, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0.924253f},
         {1, 0.9743339f, 0.343028f, 0.7548143f, 1, 0.52266f, 0.2581866f, 1, 0, 0, 1, 0.1820429f, 1, 0.002349925f, 1},
         {}},
        // Low Band down one row per block after faster envelopes: a carrier
        // band moved onto the tone rang at the envelope its modulator band
        // measured (ringing) at its old place.
        {"bands moved onto a partial", 48000.0f, 64, true,
         {0.8521073f, 1, 0.04644917f, 0.972747f, 0.9897458f, 1, 0, 1, 1, 1, 0.869808f, 0, 1, 0.6139714f, 1},
         {0, 1, 0, 0, 0, 0.4840541f, 0.03064058f, 0, 0, 1, 1, 0.9370403f, 1, 1, 0},
         {2, 8, 5, 6, 7, 9, 10, 14, 3, 1, 13, 4, 12, 11, 0}},
        // From the frame method to the bank with Resonance at its top, then
        // Low Band from its top to its bottom, one row per block: the bank
        // started from rest struck by the carrier mid-tone, and the bands
        // moved rang on at their new places with what they held.
        {"to the bank, bands moved", 48000.0f, 1024, true,
         {0.09906308f, 0, 0, 1, 0.8733482f, 0.0225837f, 0.1504868f, 0, 0.06295969f, 0, 1, 0.372631f, 0.2964263f, 1, 0},
         {1, 1, 0, 0, 0, 0.007934812f, 1, 0, 0.6403089f, 0.1705679f, 0.12125f, 0, 1, 0, 1},
         {0, 13, 8, 14, 9, 10, 6, 4, 12, 1, 7, 3, 5, 11, 2}},
        // To Release at its top (the envelopes hold what they measure)
        // with Resonance raised and the bands moved: the envelopes the wide
        // bands before measured were held under the narrow ones for good.
        {"to held envelopes", 48000.0f, 1024, true,
         {0.5793329f, 1, 0, 0, 0.5537584f, 1, 0, 0.05807672f, 0, 0.8928495f, 0.5995056f, 0.3448286f, 0, 0, 1},
         {1, 0.8193915f, 0, 0.841731f, 0, 1, 1, 1, 1, 0.03271584f, 0.0209357f, 0, 0.8822596f, 1, 1},
         {},
         0.23f},
        // To an attack far slower with Release at its top in both: the
        // high band's envelope held the peaks the fast attack caught, under
        // Vocoder Hi raised from 0 to near its top.
        {"to a slower attack over held envelopes", 48000.0f, 7, false,
         {1, 1, 1, 0.9823298f, 1, 0, 0, 0, 1, 0, 1, 0.5370037f, 0.3852962f, 0, 1},
         {0, 0.4181951f, 1, 0.363628f, 0, 0.5719779f, 1, 0.8786889f, 1, 0.09564501f, 1, 0.5624561f, 1, 0.9308451f,
          0.05682547f},
         {},
         0.14f},
        // From the frame method to the bank, Low Band down three blocks
        // later (a block is 46 ms): the moved bands started from rest and
        // the bank's inputs stepped down to rise again, which rang the
        // others, and Release at its top held what they rang with.
        {"bands moved in a running bank", 22050.0f, 1024, true,
         {0, 0, 0, 1, 0.7875606f, 1, 0, 0, 0.9956969f, 0, 0, 1, 1, 0.3700369f, 0.4610431f},
         {0, 0.6234321f, 0.7585986f, 0.7499313f, 1, 1, 0.210181f, 0.5404523f, 1, 0, 1, 0.7793817f, 0, 1, 1},
         {1, 11, 10, 3, 8, 13, 14, 12, 0, 2, 6, 7, 5, 4, 9},
         0.14f},
        // From the frame method to the bank with Modulator Hi falling from
        // its top: the modulator's high band moved at once to the bank's,
        // far louder (its pre-emphasis), under the Modulator Hi before.
        {"to the bank's high band", 22050.0f, 64, false,
         {0, 0.286813f, 0, 0, 0, 0, 0, 1, 0.9500412f, 0, 0, 1, 0, 0.3308512f, 1},
         {1, 1, 0.6073489f, 0, 0, 0.5875729f, 1, 1, 0, 1, 1, 0, 1, 0.5784783f, 1},
         {},
         0.14f},
        // Attack from its slowest to its fastest while Vocoder Hi falls from
        // its top: the high band's envelope rose at once under it.
        {"to a faster attack under Vocoder Hi", 22050.0f, 1024, false,
         {0.9486984f, 1, 0, 0.4039125f, 0.7686087f, 0.2103336f, 0, 1, 0, 0, 0, 0, 0, 1, 0.5542161f},
         {0, 0.1219825f, 0, 1, 0.557268f, 1, 1, 0, 0, 1, 1, 0, 0.6622822f, 0.1355632f, 0},
         {},
         0.14f},
        // Resonance from its bottom to its top at once, Release slow but not
        // at its top: the damping fell over 20 ms on the running bands,
        // which rang up far over what they settle to (6.81 against held
        // 0.208 and 1.07).
        {"resonance raised under a slow release", 48000.0f, 4096, true,
         {1, 1, 0.9925535f, 1, 0.1671499f, 0.5220191f, 0, 0.3210547f, 0.1641896f, 1, 0, 0.2282479f, 1, 0.6086612f, 0},
         {0.820246f, 1, 0.9223609f, 0.0659505f, 0.3758049f, 0, 1, 0, 0.6013367f, 0.2612385f, 0.01641896f, 1, 1,
          0.06161687f, 0},
         {},
         0.14f},
        // Resonance from its top to its bottom as the first row of a preset
        // arriving row by row, Release slow: the envelopes the resonant
        // bands measured were heard at the new, higher band gain (13.3
        // against held 1.52 and 2.00).
        {"resonance lowered first, row by row", 48000.0f, 4096, true,
         {0, 0.8999909f, 0.458327f, 0.8658101f, 0.6800134f, 0, 1, 0, 0.9411908f, 0.2081057f, 0.3769036f, 0, 1, 1, 0},
         {0, 1, 1, 1, 1, 0, 0, 0.5770134f, 0, 0.5329753f, 1, 0.5999634f, 0, 0.3169653f, 0},
         {6, 14, 11, 5, 7, 12, 1, 10, 4, 8, 0, 13, 2, 3, 9},
         0.14f},
        // Four log bands to 2 kHz at Formant +12 to 24 linear ones to 8 kHz
        // at -12 with Release at its top: the top band's modulator moved an
        // octave above the highest place measured and kept that band's
        // level (on the tone), its carrier moved onto the tone (16.8
        // against held 4.4 and 5.6, for good).
        {"a band moved beyond the places measured", 48000.0f, 4096, true,
         {0.09784234f, 0.6308176f, 0, 0, 0, 0, 0, 0.5728019f, 0.5857418f, 1, 0.09460738f, 1, 1, 0, 0},
         {0.06164739f, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0.3724174f, 1, 0.1837825f, 1},
         {},
         0.14f},
        // Frame method, Formant Shift from +12 to near 0 while Vocoder Mix
        // falls from its top: a frame made in the first milliseconds put
        // the new formants on the tone at the Vocoder Mix before (23.0
        // against held 3.75 and 2.0, for a frame).
        {"formants moved as Vocoder Mix falls", 192000.0f, 1024, true,
         {0, 0.1965392f, 1, 0, 0, 0.7867977f, 0.9094211f, 1, 1, 1, 0, 1, 1, 1, 1},
         {0, 0, 1, 1, 0, 1, 0, 0.8512528f, 0, 0.4627522f, 1, 1, 0, 1, 0},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChangePeaks p =
            peaksOfChange(createMIDIVocoder, c.rate, c.block, c.sine, c.from, c.to, c.order, c.atSeconds);
        EXPECT_LE(p.changed, rux::test::switchBound(static_cast<float>(p.louder))) << "held " << p.louder;
    }
}

// Formant Shift alone from +12 to -5.7 semitones on the bank, Resonance at
// its top, a fast attack and a slow release: the modulator bands move by
// more than an octave and start from rest, and their narrow filters struck
// at once by the tone rang far over their level (4.26 against held 1.07 and
// 0.176). The change stays within 6 dB of the louder setting held.
TEST(Vocoder, AFormantShiftDoesNotRingTheModulatorBandsItMoves) {
    const Rows to = {0.820246f, 1, 0.9223609f, 0.0659505f, 0.3758049f, 0, 1, 0, 0.6013367f, 0.2612385f, 0.01641896f,
                     1, 1, 0.06161687f, 0};
    Rows from = to;
    from[9] = 1.0f;
    for (int32_t block : {64, 4096}) {
        const ChangePeaks p = peaksOfChange(createVocoder, 44100.0f, block, true, from, to, {}, 0.2f);
        EXPECT_LT(p.changed, 2.0 * p.louder) << "block " << block << ", held " << p.louder;
    }
}

// A sound that starts at once on the first frame after prepare: the high
// bands at Modulator Hi's top (+32 dB) and the resonant bands struck from
// rest rang 20 to 40 dB over the steady level. The first 60 ms peak within
// 12 dB of the steady level after them, with either method.
TEST(Vocoder, ASoundStartingOnTheFirstFrameStaysWithinItsSteadyLevel) {
    struct Case {
        const char* name;
        float rate;
        Rows rows;
    };
    const Case cases[] = {
        {"modulator highs at the top", 192000.0f,
         {1, 1, 0.2910855f, 0.1619923f, 1, 0, 0.6687826f, 0.5978271f, 0.7183142f, 0, 0.1524094f, 1, 0, 0, 0.1065096f}},
        {"resonant bands, vocoder highs", 48000.0f,
         {0.4412366f, 0.8768273f, 1, 0.1724601f, 0.809595f, 0.2353893f, 0.9529405f, 0, 0.2772607f, 0, 0, 0, 1, 1, 0}},
    };
    for (auto create : {createVocoder, createMIDIVocoder})
        for (const Case& c : cases)
            for (float mode : {0.0f, 1.0f}) {
                SCOPED_TRACE(std::string(c.name) + (mode > 0.5f ? ", bank" : ", frame"));
                EffectRig rig(create, c.rate, 64);
                for (int r = 0; r < 15; ++r) rig.module->setParameter(r, r == 1 ? mode : c.rows[static_cast<size_t>(r)]);
                rig.prepare();
                const auto at = static_cast<size_t>(0.06f * c.rate);
                const StereoSignal out = rig.render(rux::test::sineSignal(2 * at, c.rate, 997.0, 0.5f, 0.5));
                const std::span<const float> left(out.left);
                const double start = rux::test::peakMagnitude(left.first(at));
                const double steady = rux::test::peakMagnitude(left.subspan(at));
                EXPECT_LE(start, rux::test::startBound(static_cast<float>(steady))) << "steady " << steady;
            }
}

} // namespace
