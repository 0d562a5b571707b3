// SurroundDownmix: the fold of a 5.1 block into the front pair as a gain
// matrix, the channel format it leaves, widths, output level and the glide
// of a change made during silence.

#include <gtest/gtest.h>

#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/spatial/SurroundDownmix.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;

using DownmixMatrix = std::vector<std::vector<double>>;

// Channels: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE.
void expectDownmixMatrix(const DownmixMatrix& got, const DownmixMatrix& want, double tolerance) {
    // Only the rows and columns of want are compared, so got may be larger.
    for (size_t i = 0; i < want.size(); ++i)
        for (size_t k = 0; k < want[i].size(); ++k)
            EXPECT_NEAR(got[i][k], want[i][k], tolerance) << "input " << i << " to output " << k;
}

// Identity with g on the diagonal; g = 0.1 is the -20 dB output case.
DownmixMatrix downmixIdentity(double g) {
    DownmixMatrix m(6, std::vector<double>(6, 0.0));
    for (size_t i = 0; i < 6; ++i) m[i][i] = g;
    return m;
}

TEST(SurroundDownmix, DefaultsFoldFiveOneIntoTheFrontPairAndClearTheFormat) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createSurroundDownmix, rate, 256);
        // Centre and LFE fold gains are squares: 0.708² ≈ 0.501, about -6 dB, and 0.316² ≈ 0.0999,
        // about -20 dB, as the two checks below pin.
        const double c = 0.708 * 0.708, e = 0.316 * 0.316;
        DownmixMatrix want(6, std::vector<double>(6, 0.0));
        // Front pair passes straight, and Ls folds into L and Rs into R at unity.
        want[0][0] = want[1][1] = want[2][0] = want[3][1] = 1.0;
        want[4][0] = want[4][1] = c;
        want[5][0] = want[5][1] = e;
        expectDownmixMatrix(rig.gainMatrix(6, rux::test::channelFormatFlags(6)), want, 1e-5);
        EXPECT_NEAR(c, 0.501, 1e-3);
        EXPECT_NEAR(e, 0.0999, 1e-4);

        std::vector<uint32_t> flags;
        rig.renderChannels(rux::test::multiNoise(6, 512, 0.5f), rux::test::channelFormatFlags(6), &flags);
        // After the fold the bits under mask 0x700000 must read zero in every block's flag word.
        for (uint32_t f : flags) EXPECT_EQ(f & 0x700000u, 0u);
    }
}

// One case: (row, normalised value) settings applied in order, the expected 6x6 matrix, and
// whether the output flags keep every bit of 0x700000 set.
struct DownmixCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> settings;
    DownmixMatrix want;
    bool keepsFormat;
};

TEST(SurroundDownmix, SwitchesWidthsAndOutputAsMatrices) {
    // Everything passes: switches off, levels at 1, widths at 100 %.
    const std::vector<std::pair<int32_t, float>> through = {{6, 0.0f}, {8, 0.0f}, {10, 0.0f}, {7, 1.0f}, {9, 1.0f}};
    // Appends after the baseline, so a later entry for the same row overrides it when the settings
    // are applied in order.
    auto with = [&](std::vector<std::pair<int32_t, float>> more) {
        std::vector<std::pair<int32_t, float>> s = through;
        s.insert(s.end(), more.begin(), more.end());
        return s;
    };
    DownmixMatrix narrow = downmixIdentity(1.0);
    // Front width 0: each front output is half of L plus half of R, the mid on both sides.
    narrow[0][0] = narrow[0][1] = narrow[1][0] = narrow[1][1] = 0.5;
    DownmixMatrix wide = downmixIdentity(1.0);
    // Front width 200: L = 1, R = 0 comes out as 1.5 on L and -0.5 on R.
    wide[0][0] = wide[1][1] = 1.5;
    wide[0][1] = wide[1][0] = -0.5;
    DownmixMatrix rearNarrow = downmixIdentity(1.0);
    rearNarrow[2][2] = rearNarrow[2][3] = rearNarrow[3][2] = rearNarrow[3][3] = 0.5;
    const DownmixCase cases[] = {
        {"identity", through, downmixIdentity(1.0), true},
        {"front width 0 %", with({{2, 0.0f}}), narrow, true},
        {"front width 200 %", with({{2, 1.0f}}), wide, true},
        {"rear width 0 %", with({{5, 0.0f}}), rearNarrow, true},
        {"output at 0 is -20 dB everywhere", with({{11, 0.0f}}), downmixIdentity(0.1), true},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const DownmixCase& tc : cases) {
            SCOPED_TRACE(testing::Message() << tc.name << " at " << rate);
            EffectRig rig(createSurroundDownmix, rate, 256);
            for (const auto& [index, value] : tc.settings) rig.module->setParameter(index, value);
            const uint32_t format = rux::test::channelFormatFlags(6);
            expectDownmixMatrix(rig.gainMatrix(6, format), tc.want, 1e-4);
            std::vector<uint32_t> flags;
            rig.renderChannels(rux::test::multiNoise(6, 256, 0.5f), format, &flags);
            // Only the last block's flag word is checked.
            EXPECT_EQ(flags.back() & 0x700000u, tc.keepsFormat ? 0x700000u : 0u);
        }
    }
}

TEST(SurroundDownmix, AChangeDuringSilenceGlidesInWithTheNextProcessedBlock) {
    // Blocks of 441 frames, ten milliseconds at 44.1 kHz.
    EffectRig rig(createSurroundDownmix, 44100.0f, 441);
    rig.prepare();
    rux::test::MultiSignal ones(6, 441);
    std::fill(ones[0].begin(), ones[0].end(), 1.0f);
    rig.renderChannels(ones);
    // Past the tail: the outputs are left alone.
    std::vector<uint32_t> flags;
    // A quarter second of silence flagged InputSilent, past the tail; the last block must report
    // OutputSilent.
    rig.renderChannels(rux::test::MultiSignal(6, 441 * 25), BlockFlags::InputSilent, &flags);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    // The change is made while the module is idle in silence.
    rig.module->setParameter(0, 0.0f);  // Front Left Level to -inf
    const rux::test::MultiSignal out = rig.renderChannels(ones);
    // The gain does not jump during silence: sample 0 of the next block still passes about 1, and
    // the glide has only begun by its end, between 0.5 and sample 0's level.
    EXPECT_GT(out[0][0], 0.99f);
    EXPECT_LT(out[0][440], out[0][0]);
    EXPECT_GT(out[0][440], 0.5f);
    // It arrives within a second.
    const rux::test::MultiSignal later = rig.renderChannels([&] {
        rux::test::MultiSignal s(6, 44100);
        std::fill(s[0].begin(), s[0].end(), 1.0f);
        return s;
    }());
    // After one more second of ones the level must be under 1e-4.
    EXPECT_LT(std::fabs(later[0].back()), 1e-4f);
}

TEST(SurroundDownmix, AnAbsentRearChannelReadsAsSilence) {
    EffectRig rig(createSurroundDownmix, 48000.0f, 256);
    rig.prepare();
    rux::test::MultiSignal in = rux::test::multiNoise(6, 256, 0.5f);
    // Ls marked absent; the expected L output is then L + 0.501 C + 0.0999 LFE with no Ls term.
    in.present[2] = false;
    const rux::test::MultiSignal out = rig.renderChannels(in, rux::test::channelFormatFlags(6));
    for (size_t i = 0; i < 256; ++i) {
        const float want = in[0][i] + 0.708f * 0.708f * in[4][i] + 0.316f * 0.316f * in[5][i];
        EXPECT_NEAR(out[0][i], want, 1e-5f) << i;
    }
}

} // namespace
