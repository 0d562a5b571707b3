// The MIDI part frame in a real patch: downstream rendering with click-free
// muting, solo and bypass, MIDI forwarding, and the mirroring test module.

#include <gtest/gtest.h>

#include "modules/midi/VyMidiPart.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

TEST(TestArpModule, MirrorsNoteKeysAndLeavesTheCallersEventAlone) {
    MidiRig rig;
    auto* arp = rig.add<TestArp>("TestArp", 1);
    auto* recorder = rig.add<RecordingModule>("MidiRecorder");
    ASSERT_NE(arp, nullptr);
    ASSERT_NE(recorder, nullptr);
    rig.prepare();
    rig.render(64);
    recorder->clear();  // the patch's tuning event

    const uint8_t noteOn[3] = {0x90, 60, 100};
    arp->midiEvent(noteOn, 0, false);
    EXPECT_EQ(noteOn[1], 60);
    ASSERT_EQ(recorder->log.size(), 1u);
    EXPECT_EQ(recorder->log[0].head(), (std::vector<uint8_t>{0x90, 67, 100}));
}

} // namespace
