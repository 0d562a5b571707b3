// The chord processor: each engine note-on becomes one event per active chord note.

#include "modules/midi/MidiChord.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace midiprocessors;

// One parameterised chord case: the parameters set before start, the note sent and the events
// expected back.
struct ChordCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> parameters;
    NoteEvent input;
    // Each pair is checked in the order the recorder logged the events, so the chord notes must
    // arrive in this order.
    std::vector<std::array<int32_t, 2>> expected;  // (semitone offset, velocity) per event
};

class MidiChordCases : public ::testing::TestWithParam<ChordCase> {};

TEST_P(MidiChordCases, ForwardsOneEventPerChordNote) {
    const ChordCase& c = GetParam();
    ProcessorRig r("MidiChord");
    for (const auto& [index, value] : c.parameters) r.module->setParameter(index, value);
    r.start();
    r.send(c.input);
    // The size is asserted before the loop indexes the log, so a short log fails here rather than
    // reading past its end.
    ASSERT_EQ(r.recorder->log.size(), c.expected.size()) << describe(r.recorder->log);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const LoggedEvent& e = r.recorder->log[i];
        // The chord keeps the incoming key and carries each interval in the semitone offset field
        // instead.
        EXPECT_EQ(e.bytes[1], c.input[1]) << "the key itself never changes";
        EXPECT_EQ(semitonesOf(e), c.expected[i][0]) << i;
        // The velocity offset acts on the first chord note only. At 0 it subtracts 64, so 20
        // becomes -44 and is held at 1. At 1 it adds 64, so 100 becomes 164 and is held at 127.
        EXPECT_EQ(e.bytes[2], c.expected[i][1]) << i;
    }
}

// Velocity offsets: normalised 0 is -64, 1 is +64.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiChordCases,
    ::testing::Values(ChordCase{"Defaults", {}, note(60, 100), {{0, 100}, {3, 100}, {7, 100}}},
                      ChordCase{"IncomingOffsetAdds", {}, note(60, 100, 2), {{2, 100}, {5, 100}, {9, 100}}},
                      ChordCase{"VelocityNeverZero", {{3, 0.0f}}, note(60, 20), {{0, 1}, {3, 20}, {7, 20}}},
                      ChordCase{"VelocityAtMost127", {{3, 1.0f}}, note(60, 100), {{0, 127}, {3, 100}, {7, 100}}},
                      ChordCase{"SixthNoteOnly",
                                {{0, 0.0f}, {4, 0.0f}, {8, 0.0f}, {20, 1.0f}, {21, 1.0f}},
                                note(60, 100),
                                {{24, 100}}},
                      ChordCase{"NoNoteOn", {{0, 0.0f}, {4, 0.0f}, {8, 0.0f}}, note(60, 100), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fine offset on a chord note adds to the incoming fine value. Events other than note-ons are
// forwarded unchanged and only once.
TEST(MidiChord, FineOffsetsAddAndOtherEventsPassOnce) {
    ProcessorRig r("MidiChord");
    r.module->setParameter(6, 1.0f);  // note 2: +1 semitone fine
    r.start();
    r.send(note(60, 100, 0, 0.25f));
    r.send(0x80, 60, 0);
    r.send(0xB0, 1, 5);
    // Five events: three chord notes (0, 3 and 7 by default) from the one engine note-on, then the
    // note-off and the controller once each.
    ASSERT_EQ(r.recorder->log.size(), 5u);
    EXPECT_FLOAT_EQ(fineOf(r.recorder->log[0]), 0.25f);
    // Note 2 adds its +1 to the incoming 0.25, which gives 1.25.
    EXPECT_FLOAT_EQ(fineOf(r.recorder->log[1]), 1.25f);
    EXPECT_EQ(r.heads()[3], (std::vector<uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(r.heads()[4], (std::vector<uint8_t>{0xB0, 1, 5}));
}

} // namespace
