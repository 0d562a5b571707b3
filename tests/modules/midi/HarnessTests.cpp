// The harness's own checks that later MIDI tests rely on: the SMF dumps and
// the fake owner's answers and records.

#include <gtest/gtest.h>

#include "engine/MidiFile.h"
#include "modules/midi/VyMidiPart.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// The dumps must agree on the events the writer produced. Advancing the accumulator by 480 puts
// the note-off 480 ticks after the note-on. midicsv numbers tracks from 1, so the same events
// appear there on track 1.
TEST(MidiHarness, StandardMidiFileReadsTheSameInMidoAndMidicsv) {
    MidiFileWriter writer(4096);
    writer.begin("Phrase", "");
    writer.writeEvent(0x90, 60, 100);
    writer.tickAccumulator += 480.0;
    writer.writeEvent(0x80, 60, 0);
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    ASSERT_NE(bytes, nullptr);

    const auto mido = dumpWithMido(bytes, length);
    const auto csv = dumpWithMidicsv(bytes, length);
    // Each dump is empty when its tool cannot run, and the check needs both dumps, so a machine
    // missing either tool skips the test rather than failing it.
    if (!mido || !csv) GTEST_SKIP() << "mido or midicsv is not installed";
    EXPECT_NE(mido->find("0 0 note_on channel=0 note=60 velocity=100"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("0 480 note_off channel=0 note=60 velocity=0"), std::string::npos) << *mido;
    EXPECT_NE(csv->find("1, 0, Note_on_c, 0, 60, 100"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("1, 480, Note_off_c, 0, 60, 0"), std::string::npos) << *csv;
}

TEST(MidiHarness, FakeOwnerAnswersQueriesAndRecordsNotifications) {
    MidiRig rig;
    auto* arp = rig.add<TestArp>("TestArp");
    ASSERT_EQ(arp->getOwningPatch(), &rig.patch());
    const int32_t keyRange = 96;
    // The fake owner stores the four bytes of keyRange under the id. getData then hands them back
    // with size 4, the size of an int32_t.
    rig.owner()->answer(rux::fourCC("keyr"), keyRange);
    int32_t size = 0;
    const void* answer = arp->getOwningPatch()->getData(rux::fourCC("keyr"), &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(answer), 96);
    const uint8_t playing = 1;
    arp->getOwningPatch()->setData(rux::fourCC("play"), &playing, 1);
    // countOf counts the setData calls the owner recorded for an id, so one call with "play" gives
    // 1.
    EXPECT_EQ(rig.owner()->countOf(rux::fourCC("play")), 1);

    // Passing false builds the real patch rather than the fake owner, so the same query returns no
    // data.
    MidiRig plain(48000.0f, false);
    auto* other = plain.add<TestArp>("TestArp");
    EXPECT_EQ(other->getOwningPatch()->getData(rux::fourCC("keyr"), &size), nullptr)
        << "the real patch answers none of these";
}

} // namespace
