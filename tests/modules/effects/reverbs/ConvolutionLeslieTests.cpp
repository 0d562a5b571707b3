// The convolution rotary speaker with the generated impulse-response series:
// loading through the owning patch, the plain convolution at Speed 0, the
// rotor's turning rate, and content it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/Sample.h"
#include "modules/effects/reverbs/ConvolutionLeslie.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// The dynamic_cast to a reference throws std::bad_cast if the rig's module is not a
// ConvolutionLeslie, so a wrong factory fails the test outright.
ConvolutionLeslie& leslieOf(EffectRig& rig) { return dynamic_cast<ConvolutionLeslie&>(*rig.module); }

TEST(ConvolutionLeslie, LoadsTheGeneratedSeriesThroughItsPatch) {
    // The roster parent supplies the owning patch the content is read from; the checks expect 30
    // responses of 512 samples each and a single parameter.
    EffectRig rig(createConvolutionLeslie, 44100.0f, 512, 120.0, rux::test::rosterParent());
    ConvolutionLeslie& leslie = leslieOf(rig);
    ASSERT_TRUE(leslie.hasContent());
    EXPECT_EQ(leslie.responseLength(), 512);
    EXPECT_EQ(leslie.responseCount(), 30);
    EXPECT_EQ(rig.module->getNumParameters(true), 1);
}

TEST(ConvolutionLeslie, SpeedZeroIsAPlainConvolutionWithTheFirstResponse) {
    EffectRig rig(createConvolutionLeslie, 44100.0f, 256, 120.0, rux::test::rosterParent());
    // Speed is set before prepare, so the first rendered block already runs at 0.
    rig.module->setParameter(0, 0.0f);
    rig.prepare();
    ConvolutionLeslie& leslie = leslieOf(rig);
    // Seeding with 99 matches the Random(99) below, so the reference line gets the same small
    // noise draws in the same order.
    leslie.seedRandom(99);
    const StereoSignal in = rux::test::noiseSignal(4096, 0.5f, 4);
    const StereoSignal out = rig.render(in);
    // The same line, the same noise draws.
    rux::platform::Random random(99);
    std::vector<double> line(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        line[i] = (static_cast<double>(in.left[i]) + in.right[i]) * 0.1 + random.next() * 1e-6;
    const float* h = leslie.response(0);
    double worst = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        double y = 0.0;
        // Direct convolution with the first 512 taps of response 0. The k <= i limit treats input
        // before frame 0 as silence, which matches a rig that starts from cleared state.
        for (size_t k = 0; k < 512 && k <= i; ++k) y += h[k] * line[i - k];
        worst = std::max(worst, std::fabs(y - out.left[i]));
        // The output is mono, so the two channels must be exactly equal, not just close.
        ASSERT_EQ(out.left[i], out.right[i]);
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(ConvolutionLeslie, EnvelopeTurnsAtTheRotorRate) {
    const float rate = 44100.0f;
    // The two speeds differ by a factor of two, so the expected rate, which goes as speed squared,
    // differs by four.
    for (float speed : {0.5f, 1.0f}) {
        SCOPED_TRACE(speed);
        EffectRig rig(createConvolutionLeslie, rate, 512, 120.0, rux::test::rosterParent());
        rig.module->setParameter(0, speed);
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::sineSignal(static_cast<size_t>(rate * 4), rate, 300.0, 0.5f));
        // RMS envelope in windows of one period of the sine, its mean
        // removed; count its rising crossings over the last 3 s.
        const size_t window = 147;
        std::vector<double> env;
        // Starting at `rate` skips the first second, and the remaining 3 s give about 900 whole
        // windows.
        for (size_t s = static_cast<size_t>(rate); s + window <= out.size(); s += window) {
            double e = 0.0;
            for (size_t i = s; i < s + window; ++i) e += static_cast<double>(out.left[i]) * out.left[i];
            env.push_back(std::sqrt(e / window));
        }
        // The envelope repeats once per revolution (whatever its shape within
        // one): its fundamental.
        double mean = 0.0;
        for (double e : env) mean += e / static_cast<double>(env.size());
        std::vector<float> centred;
        for (double e : env) centred.push_back(static_cast<float>(e - mean));
        // The envelope is sampled once per window, which is 44100 / 147 = 300 Hz, and the
        // fundamental is searched between 1 and 20 Hz.
        const double measured = rux::test::estimateFundamental(centred, rate / static_cast<double>(window), 1.0, 20.0);
        // At speed 1 this is 31 × 10 / 30 ≈ 10.33 Hz; at speed 0.5 it is a quarter of that, ≈ 2.58
        // Hz. The tolerance is 5 %.
        const double expected = 31.0 * 10.0 * speed * speed / 30.0;
        EXPECT_NEAR(measured, expected, 0.05 * expected);
    }
}

TEST(ConvolutionLeslie, MissingContentPassesItsBuffersUntouched) {
    rux::test::ContentPatch empty("/nonexistent-folder");
    rux::test::RigParent parent;
    // The parent answers the owning-patch query with a patch whose folder does not exist, so no
    // series can load.
    parent.answer(kDataOwningPatch, empty.patch.get());
    EffectRig rig(createConvolutionLeslie, 44100.0f, 256, 120.0, &parent);
    EXPECT_FALSE(leslieOf(rig).hasContent());
    EXPECT_EQ(rig.module->getNumParameters(true), 1);
    rig.prepare();
    StereoSignal out(1024);
    // Prefilling with 7 makes any write by the module visible.
    std::fill(out.left.begin(), out.left.end(), 7.0f);
    std::fill(out.right.begin(), out.right.end(), 7.0f);
    // An arbitrary flag word that must come back unchanged as the last returned value.
    uint32_t flags = 0x1234;
    std::vector<uint32_t> returned;
    rig.renderInto(rux::test::noiseSignal(1024, 0.5f), out, flags, &returned);
    for (float v : out.left) ASSERT_EQ(v, 7.0f);
    EXPECT_EQ(returned.back(), flags);
}

// A sample item in memory with the given layout (16-bit data of values).
Sample* sampleItem(int32_t channels, int32_t frames, int32_t loopLength, int32_t storedFrames) {
    // The caller owns the item and deletes it. `size` counts only storedFrames, so storedFrames
    // below frames models data shorter than the frame count.
    auto* s = new Sample("item", nullptr);
    s->channels = channels;
    s->frames = frames;
    s->formatCode = 16;
    s->loopLength = loopLength;
    s->loopEnd = loopLength;
    s->size = storedFrames * channels * 2;
    // The max with 1 keeps the allocation nonzero even when there is no data.
    s->data = std::calloc(static_cast<size_t>(std::max(s->size, 1)), 1);
    auto* values = static_cast<int16_t*>(s->data);
    // Samples alternate -8192 (even) and 16384 (odd). In mono the first value reads -8192 / 32768
    // = -0.25. In stereo, frame 0 holds both values, whose mean is 4096 / 32768 = 0.125.
    for (int32_t i = 0; i < storedFrames * channels; ++i) values[i] = static_cast<int16_t>(i % 2 ? 16384 : -8192);
    return s;
}

TEST(ConvolutionLeslie, ReaderAcceptsOnlySoundContent) {
    struct Case {
        const char* what;
        int32_t channels, frames, loop, stored;
        bool accepted;
        int32_t count;
    };
    // The accepted counts are frames / loop: 2048 / 512 = 4, 1024 / 256 = 4, and 2048 / 1024 = 2.
    const Case cases[] = {
        {"mono, 4 responses", 1, 2048, 512, 2048, true, 4},
        {"stereo mixed to mono", 2, 1024, 256, 1024, true, 4},
        {"loop of 1024", 1, 2048, 1024, 2048, true, 2},
        {"no loop", 1, 2048, 0, 2048, false, 0},
        {"loop of 1025", 1, 4096, 1025, 4096, false, 0},
        {"fewer frames than the loop", 1, 300, 512, 300, false, 0},
        {"data shorter than its frame count", 1, 2048, 512, 400, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample* s = sampleItem(c.channels, c.frames, c.loop, c.stored);
        ConvolutionSeries series;
        EXPECT_EQ(readConvolutionSeries(s, series), c.accepted);
        // A refused item must leave the series count at 0.
        EXPECT_EQ(series.count, c.count);
        if (c.accepted) {
            EXPECT_EQ(series.length, c.loop);
            EXPECT_EQ(series.data.size(), static_cast<size_t>(c.loop) * static_cast<size_t>(c.count));
            // Stereo: the mean of the two channels.
            const float expected = c.channels == 2 ? (16384.0f - 8192.0f) / 2.0f / 32768.0f : -8192.0f / 32768.0f;
            EXPECT_FLOAT_EQ(series.data[0], expected);
        }
        delete s;
    }
    ConvolutionSeries series;
    EXPECT_FALSE(readConvolutionSeries(nullptr, series));
    // Float data: huge values are bounded, non-numbers read as 0.
    Sample* s = sampleItem(1, 2, 1, 2);
    s->formatCode = 32;
    std::free(s->data);
    s->data = std::malloc(8);
    s->size = 8;
    const float values[2] = {1e30f, NAN};
    std::memcpy(s->data, values, 8);
    ASSERT_TRUE(readConvolutionSeries(s, series));
    // 1e30 is bounded to 16 and NaN reads as 0.
    EXPECT_EQ(series.data[0], 16.0f);
    EXPECT_EQ(series.data[1], 0.0f);
    delete s;
}

} // namespace
