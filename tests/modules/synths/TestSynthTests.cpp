// The test synth: pitch, velocity to amplitude, the render counter and its
// notifications, and the realtime checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/synths/generic/TestSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

// Test observer that records each render-count value the synth reports, so the test can check one
// notification per block.
class CountingObserver : public zpObserver {
public:
    explicit CountingObserver(std::vector<int>* counts) : counts_(counts) {}
    void notify(rux::Node*, int32_t what, int32_t index, float value, void*, int32_t) override {
        // Other notifications are ignored; the count arrives as a float and is truncated back to
        // int.
        if (what == NotifyUserData && index == kDataRenderCount) counts_->push_back(static_cast<int>(value));
    }

private:
    // Not owned; the vector must outlive the observer's use during rendering.
    std::vector<int>* counts_;
};

// Peak of (p - p^3) over -1..1.
const double kShapePeak = 2.0 / (3.0 * std::sqrt(3.0));

} // namespace

TEST(TestSynth, Note69Is440Hz) {
    InstrumentRig rig;
    rig.add("TestSynth");
    rig.prepare();
    rig.noteOn(0, 69, 100);
    rig.render(24000);
    EXPECT_NEAR(rig.frequency(0, 24000), 440.0, 0.3);
}

TEST(TestSynth, VelocitySetsTheAmplitudeAndReleaseDecays) {
    // The expected amplitudes follow velocity squared relative to 100: (127/100)^2 = 1.6129.
    for (const auto& [velocity, amplitude] : {std::pair{100, 1.0}, std::pair{127, 1.6129}}) {
        SCOPED_TRACE(velocity);
        InstrumentRig rig;
        rig.add("TestSynth");
        rig.prepare();
        rig.noteOn(0, 69, velocity);
        rig.noteOff(4800, 69);
        rig.render(4800 + 4800);
        // Dividing the peak of the first 4800 samples, before the note-off, by the shape's peak
        // leaves the amplitude, within 0.2%.
        EXPECT_NEAR(rig.peak(0, 4800) / kShapePeak, amplitude, amplitude * 0.002);
        EXPECT_EQ(rig.activeVoices(), 0);  // 0.99 per sample: silent after ~1400 samples
    }
}

TEST(TestSynth, EveryBlockCountsAndNotifiesAlsoWithoutVoices) {
    InstrumentRig rig(48000.0f, 256);
    auto* synth = rig.add<TestSynth>("TestSynth");
    rig.prepare();
    std::vector<int> counts;
    synth->setObserver(new CountingObserver(&counts));
    const int before = synth->renderCount();
    rig.render(256 * 4);
    // 1024 samples at 256 per block make four blocks, and each one notifies even though no note is
    // playing.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts.back(), before + 4);
    int32_t size = 0;
    const auto* value = static_cast<const int32_t*>(synth->getData(kDataRenderCount, &size));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(*value, before + 4);
    // An unknown id gives null and sets the size to 0.
    EXPECT_EQ(synth->getData(rux::fourCC("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0);
    // Only these exact statuses are handled.
    const uint8_t channelTwo[3] = {0x91, 60, 0};
    EXPECT_FALSE(synth->midiEvent(channelTwo, 0, false));
    const uint8_t pitch[3] = {0x30, 0, 0};
    EXPECT_TRUE(synth->midiEvent(pitch, 0, false));
}

// The returned length must exceed 1000 samples, which leaves margin below the roughly 1400 the
// decay takes.
TEST(TestSynthRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    // The release decays for about 1,400 samples below 1e-7.
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("TestSynth"), 1000);
}

TEST(TestSynthRealtime, NoAllocationAfterPrepareAndFiniteForAllSettings) {
    synthrig::expectNoAllocationAfterPrepare("TestSynth");
    synthrig::expectFiniteForAllSettings("TestSynth");
}
