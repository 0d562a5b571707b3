// The generic synth on the audio thread: no allocation after prepare, finite
// output for extreme and random settings at every block size and rate, and a
// release as long at every block size.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Random.h"
#include "tests/modules/synths/GenericTestSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::GenericTestSynth;
using synthrig::InstrumentRig;

namespace {

void playPhrase(InstrumentRig& rig, int64_t start) {
    // Six notes 700 samples apart on keys 40, 47 and on up to 75, with velocities 30 to 105; all
    // the later events are timed from start as well.
    for (int i = 0; i < 6; ++i) rig.noteOn(start + i * 700, 40 + i * 7, 30 + i * 15);
    // Next come the mod wheel, the sustain pedal down and up around the note-off for key 40,
    // channel pressure and a pitch event.
    rig.controllerAt(start + 1000, 1, 100);
    rig.controllerAt(start + 1500, 64, 127);
    rig.noteOff(start + 2000, 40);
    rig.controllerAt(start + 2500, 64, 0);
    rig.midiAt(start + 2600, 0xD0, 90, 0);
    rig.pitchEventAt(start + 2700, -0.5f, 2, 12, 0.5f);
    // Key 47 is released with an explicit 0x80 status, and controller 123 then ends all notes.
    rig.noteOff(start + 3000, 47, 0x80);
    rig.controllerAt(start + 3500, 123, 0);
}

} // namespace

TEST(GenericSynthRealtime, ProcessMidiAndSetParameterAllocateNothingAfterPrepare) {
    InstrumentRig rig(48000.0f, 256);
    auto* synth = rig.add<GenericTestSynth>("GenericTestSynth");
    rig.prepare();
    // A matrix that uses kernels, the part routes and the own LFOs.
    const int32_t cell = VySynth::kLeadingRows + VySynth::MatrixFirst;
    synth->setParameter(cell + 0, ModMatrixTypes::sourceList().fromStepIndex(kModSourceLfo1 + 2));
    synth->setParameter(cell + 1, ModMatrixTypes::modifierList().fromStepIndex(kModDrift));
    synth->setParameter(cell + 3, ModMatrixTypes::destinationListWithDetune().fromStepIndex(kModDestCutoff));
    // Everything up to the scope's start sets up the rig's own buffers and storage, so that only
    // the synth's work is counted inside the scope.
    rig.render(512);  // first blocks outside the scope (the rig's own buffers)
    rig.reserveOutput(4096);
    rig.noteOn(rig.now(), 60);  // the schedule's storage is reserved up front
    playPhrase(rig, rig.now() + 10);

    rux::test::AllocationScope scope;
    rig.render(4096);
    // All 196 rows are set inside the scope, which also covers rows that switch their display
    // type.
    for (int i = 0; i < 196; ++i) synth->setParameter(i, 0.37f);
    // A zero-frame process call with null buffers must not allocate either.
    synth->process(ProcessBlockArgs{nullptr, nullptr, 0, nullptr, 0});
    const uint8_t cc[3] = {0xB0, 121, 0};
    // Controller 121 reaches the synth directly, outside the rig's schedule.
    synth->midiEvent(cc, 0, false);
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST(GenericSynthRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("GenericTestSynth"), 100);
}

TEST(GenericSynthRealtime, FiniteForExtremeAndRandomSettingsAcrossRatesAndBlockSizes) {
    // A fixed seed makes the random settings the same on every run.
    rux::platform::Random random(11);
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const int32_t blocks[] = {1, 64, 512, 4096};
    int run = 0;
    for (int setting = 0; setting < 3; ++setting) {
        for (float rate : rates) {
            // Fifteen runs cycle through the four block sizes, so each rate meets more than one
            // block size across the three settings.
            const int32_t block = blocks[run++ % 4];
            SCOPED_TRACE(testing::Message() << "setting " << setting << " rate " << rate << " block " << block);
            InstrumentRig rig(rate, block);
            auto* synth = rig.add<GenericTestSynth>("GenericTestSynth");
            rig.prepare();
            for (int i = 0; i < synth->getNumParameters(true); ++i) {
                // Setting 0 sets every row to 0, setting 1 sets every row to 1.0, and setting 2
                // draws each row from the generator.
                const float v = setting == 0 ? 0.0f : setting == 1 ? 1.0f : random.nextUnit();
                synth->setParameter(i, v);
            }
            // The sweep also sets MidiMute, so it is put back to 0 before the phrase is played.
            synth->setParameter(VySynth::kLeadingRows + VySynth::MidiMute, 0.0f);
            playPhrase(rig, 0);
            // Single-sample blocks render only 6000 samples, which is enough to cover the phrase,
            // whose last event is at 3500.
            rig.render(block == 1 ? 6000 : 16384);
            EXPECT_TRUE(rux::test::allFinite(rig.left()));
            EXPECT_TRUE(rux::test::allFinite(rig.right()));
            // Beyond being finite, the output peak must stay under 60 dB.
            EXPECT_LT(rux::test::peakDb(rig.left()), 60.0);
        }
    }
}
