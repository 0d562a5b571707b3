// The analysis taps: the oscilloscope's rendered columns and its refusals,
// and AudioInput under a real patch with a stream manager: host input added
// at the level, the meter and its read.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/spectral/AudioInput.h"
#include "modules/effects/spectral/Oscilloscope.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// The buffer holds two values per column and starts filled with 123, so any value the module did
// not write stays visible. At least one pair is allocated even for zero or negative counts. The
// data comes back whether or not the request was accepted.
std::vector<int16_t> renderColumns(zpDSP& m, int32_t columns, bool* accepted = nullptr) {
    std::vector<int16_t> data(static_cast<size_t>(2 * std::max(columns, 1)), 123);
    OscilloscopeRequest request{columns, data.data()};
    const bool ok = m.setData(0, &request, 16);
    if (accepted) *accepted = ok;
    return data;
}

TEST(Oscilloscope, SilenceAndFullScaleSines) {
    EffectRig rig(createOscilloscope, 44100.0f, 512);
    rig.prepare();
    StereoSignal out(4096);
    std::vector<uint32_t> flags;
    rig.renderInto(StereoSignal(4096), out, BlockFlags::InputSilent, &flags);
    // After silent input the module adds no flags of its own; the last block reports only
    // InputSilent.
    EXPECT_EQ(flags.back(), BlockFlags::InputSilent);
    // All values must be 0, replacing the 123 fill, so a silent render still writes every column.
    for (int16_t v : renderColumns(*rig.module, 100)) EXPECT_EQ(v, 0);

    rig.render(rux::test::sineSignal(8192, 44100.0, 60.0, 1.0f));
    const std::vector<int16_t> columns = renderColumns(*rig.module, 100);
    int largest = 0;
    for (int16_t v : columns) largest = std::max(largest, std::abs(static_cast<int>(v)));
    // The largest column value for a full-scale sine is 32760 ± 2.
    EXPECT_NEAR(largest, 32760, 2);
    // The newest column sits just before an upward crossing: near 0, rising.
    EXPECT_LE(columns[198], 0);
}

// The requests are refused for a size of 8, for data index 1, for 1000 columns and for −1 columns.
// 999 columns is accepted.
TEST(Oscilloscope, RefusesOtherSizesAndMoreThan999Columns) {
    EffectRig rig(createOscilloscope, 44100.0f, 512);
    rig.prepare();
    std::vector<int16_t> data(2000, 55);
    OscilloscopeRequest request{10, data.data()};
    EXPECT_FALSE(rig.module->setData(0, &request, 8));
    EXPECT_FALSE(rig.module->setData(1, &request, 16));
    request.columns = 1000;
    EXPECT_FALSE(rig.module->setData(0, &request, 16));
    request.columns = -1;
    EXPECT_FALSE(rig.module->setData(0, &request, 16));
    // A refused request leaves the caller's buffer exactly as it was.
    for (int16_t v : data) ASSERT_EQ(v, 55);
    bool accepted = false;
    renderColumns(*rig.module, 999, &accepted);
    EXPECT_TRUE(accepted);
}

// A patch with a stream manager whose host input is the test's signal.
class HostInputRig {
public:
    // The rig runs at 48000 Hz with blocks of 4800 frames (100 ms). The stream manager is handed
    // to the patch, so AudioInput takes its host input from whatever beginBlock supplied.
    explicit HostInputRig(int32_t inputs) {
        float rate = 48000.0f;
        int32_t block = kBlock;
        info_.setSampleRate(&rate);
        info_.setBlockSize(&block);
        streams_.configure(kBlock, inputs, 2);
        patch_ = std::make_unique<VyPatch>(nullptr, &info_, nullptr, nullptr, &streams_);
        module_ = createAudioInput(patch_.get(), &info_);
        module_->setStreamInfo(&info_);
    }
    ~HostInputRig() { module_->release(); }

    zpDSP& module() { return *module_; }
    void prepare() { module_->setStreamInfo(&info_); }

    // One block: host channels host0/host1, part input part; returns the left output.
    std::vector<float> render(const std::vector<float>& host, const std::vector<float>& part, uint32_t* flags) {
        // The host and part signals are copied so the module can write over its buffers without
        // changing the caller's vectors.
        std::vector<float> h0 = host, h1 = host, p0 = part, p1 = part;
        std::vector<float> o0(part.size()), o1(part.size());
        float* hostIn[2] = {h0.data(), h1.data()};
        float* hostOut[2] = {o0.data(), o1.data()};
        std::vector<float> sink0(part.size()), sink1(part.size());
        float* sinks[2] = {sink0.data(), sink1.data()};
        // The host input for the block has to be set before process runs, or the module would read
        // the previous block's input.
        streams_.beginBlock(hostIn, sinks, static_cast<int>(part.size()), 0);
        float* in[8] = {p0.data(), p1.data()};
        module_->process({in, hostOut, static_cast<int32_t>(part.size()), flags, 0});
        return o0;
    }

    float meter() {
        int32_t size = 0;
        // The meter is a single float, 4 bytes.
        const auto* v = static_cast<const float*>(module_->getData(AudioInput::kDataMeter, &size));
        EXPECT_EQ(size, 4);
        return *v;
    }

    static constexpr int32_t kBlock = 4800;

private:
    zpStreamInfo info_;
    VyStreamManager streams_;
    std::unique_ptr<VyPatch> patch_;
    zpDSP* module_ = nullptr;
};

// Level 0.5 gives unity gain on the host input, 1.0 gives ×4, and 0 mutes it. The output is
// gain·host + part.
TEST(AudioInput, LevelAddsTheHostInputToThePartsOwn) {
    struct Case {
        float level;
        float gain;
    };
    for (const Case& c : {Case{0.5f, 1.0f}, Case{1.0f, 4.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.level);
        HostInputRig rig(2);
        rig.module().setParameter(0, c.level);
        rig.prepare();
        std::vector<float> host(HostInputRig::kBlock), part(HostInputRig::kBlock);
        for (size_t i = 0; i < host.size(); ++i) {
            host[i] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
            part[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 3000.0 * static_cast<double>(i) / 48000.0));
        }
        uint32_t flags = 0;
        rig.render(host, part, &flags);  // the DC blocker settles
        const std::vector<float> out = rig.render(host, part, &flags);
        // The DC blocker's 20 Hz corner shifts a 1 kHz tone by about 2 % of its size.
        const float tolerance = 0.025f * (0.25f * c.gain + 0.1f);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], c.gain * host[i] + part[i], tolerance) << i;
        // The meter reads 0.15·ln(peak)+1 of the host input after the gain. At level 0.5: 0.15·ln
        // 0.25 + 1 ≈ 0.792. When muted, the 1e-8 floor gives ≈ −1.763.
        EXPECT_NEAR(rig.meter(), c.gain > 0.0f ? std::log(0.25f * c.gain + 1e-8f) * 0.15f + 1.0f : std::log(1e-8f) * 0.15f + 1.0f, 1e-3f);
    }
}

TEST(AudioInput, MeterReadsAndRepeats) {
    struct Case {
        float peak;
        float meter;
    };
    // The expected readings follow 0.15·ln(peak)+1. A peak of 0.1 gives 0.6546, and a peak of 0
    // hits the floor at −1.7631.
    for (const Case& c : {Case{1.0f, 1.0f}, Case{0.1f, 0.6546f}, Case{0.0f, -1.7631f}}) {
        SCOPED_TRACE(c.peak);
        HostInputRig rig(2);
        std::vector<float> host(HostInputRig::kBlock, 0.0f), part(HostInputRig::kBlock, 0.0f);
        host[10] = c.peak;
        // Both silent bits start set. Since the part input is all zeros, OutputSilent should stay
        // set only when the host impulse is 0 too.
        uint32_t flags = BlockFlags::InputSilent | BlockFlags::OutputSilent;
        rig.render(host, part, &flags);
        EXPECT_EQ((flags & BlockFlags::OutputSilent) != 0, c.peak == 0.0f);
        EXPECT_NEAR(rig.meter(), c.meter, 1e-3f);
        EXPECT_NEAR(rig.meter(), c.meter, 1e-3f);  // a read before the next block: the same
    }
}

} // namespace
