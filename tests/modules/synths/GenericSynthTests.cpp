// The generic synth through its test subclass, in a patch.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/modules/synths/GenericTestSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::GenericTestSynth;
using synthrig::InstrumentRig;

namespace {

constexpr int32_t L = VySynth::kLeadingRows;

double semitonesBetween(double f, double reference) { return 12.0 * std::log2(f / reference); }

// Sets a block row from a step index of its own value type.
void setStep(VySynth& synth, int32_t row, int32_t step) {
    const ParameterInfo* info = synth.getParameterInfo(L + row);
    synth.setParameter(L + row, info->type->fromStepIndex(step));
}

struct Fixture {
    explicit Fixture(float rate = 48000.0f) : rig(rate) {
        synth = rig.add<GenericTestSynth>("GenericTestSynth");
        rig.prepare();
    }
    InstrumentRig rig;
    GenericTestSynth* synth = nullptr;
};

} // namespace

TEST(GenericSynth, Note69PlaysAtTheExpectedPitch) {
    Fixture f;
    ASSERT_NE(f.synth, nullptr);
    f.rig.noteOn(0, 69);
    f.rig.render(24000);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(4800, 24000), 440.0), 0.0, 0.01);
    EXPECT_EQ(f.rig.activeVoices(), 1);
}
