// The MIDI transformer: curve mapping, conversion, replacement, smoothing and its monitor.

#include "modules/midi/MidiTransformer.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace midiprocessors;

// List values of the event-type list (9 entries) and the convert list (4).
float typeValue(int index) { return index / 8.0f; }
float convertValue(int index) { return index / 3.0f; }
enum { NotePitch, NoteVel, PitchBend, Aftertouch, ModWheel, Expression, Sustain };

struct TransformCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> parameters;
    std::vector<uint8_t> input;  // 3 bytes, or a note event's first bytes
    std::vector<std::vector<uint8_t>> expected;
};

class TransformerCases : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformerCases, MapAndRoute) {
    const TransformCase& c = GetParam();
    ProcessorRig r("MidiTransformer");
    for (const auto& [index, value] : c.parameters) r.module->setParameter(index, value);
    r.start();
    if (c.input[0] == 0x10)
        r.send(note(c.input[1], c.input[2]));
    else
        r.send(c.input.data());
    EXPECT_EQ(r.heads(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransformerCases,
    ::testing::Values(
        // Velocity 64 maps through the identity curve to int(127 x 63/126 + 0.5).
        TransformCase{"DefaultsKeepVelocity", {}, {0x10, 60, 64}, {{0x10, 60, 64}}},
        TransformCase{"CurveScalesController",
                      {{0, typeValue(ModWheel)}, {12, 0.5f}},
                      {0xB0, 1, 127},
                      {{0xB0, 1, 64}}},
        TransformCase{"BelowX0IsDropped", {{0, typeValue(ModWheel)}, {5, 0.2f}}, {0xB0, 1, 10}, {}},
        TransformCase{"OtherEventsPass", {{0, typeValue(ModWheel)}}, {0xB0, 7, 10}, {{0xB0, 7, 10}}},
        TransformCase{"AftertouchRewritesData1", {{0, typeValue(Aftertouch)}, {12, 0.0f}, {10, 0.0f}, {8, 0.0f}},
                      {0xD0, 100, 0}, {{0xD0, 0, 0}}},
        TransformCase{"WheelToExpression",
                      {{0, typeValue(ModWheel)}, {3, convertValue(1)}, {4, typeValue(Expression)}},
                      {0xB0, 1, 127},
                      {{0xB0, 11, 127}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiTransformer, WheelToPitchBendCarriesPlusOne) {
    ProcessorRig r("MidiTransformer");
    r.module->setParameter(0, typeValue(ModWheel));
    r.module->setParameter(3, convertValue(1));
    r.module->setParameter(4, typeValue(PitchBend));
    r.start();
    r.send(0xB0, 1, 127);
    // Convert On: the wheel becomes an engine pitch-bend event, no controller goes out.
    ASSERT_EQ(r.recorder->log.size(), 1u);
    EXPECT_EQ(r.recorder->log[0].bytes[0], 0x30);
    EXPECT_FLOAT_EQ(midi::readFloat(r.recorder->log[0].bytes, 4), 1.0f);
}

TEST(MidiTransformer, ReplaceGivesNotesTheWheelPositionAndOffsetAddsToIt) {
    ProcessorRig r("MidiTransformer");
    r.module->setParameter(0, typeValue(ModWheel));
    r.module->setParameter(3, convertValue(2));
    r.module->setParameter(4, typeValue(NoteVel));
    r.start();
    r.send(0xB0, 1, 32);
    r.send(note(60, 100));
    EXPECT_EQ(r.heads(), (std::vector<std::vector<uint8_t>>{{0xB0, 1, 32}, {0x10, 60, 32}}));

    // Offset: e = 2 x current + own - 1; the wheel at 96 (0.756) lifts velocity 64 (0.5) to 1.
    r.module->setParameter(3, convertValue(3));
    r.send(0xB0, 1, 96);
    r.send(note(60, 64));
    EXPECT_EQ(r.heads().back(), (std::vector<uint8_t>{0x10, 60, 127}));
    // Pitch as the output: the semitone offset moves the key to the mapped pitch.
    r.module->setParameter(4, typeValue(NotePitch));
    r.module->setParameter(3, convertValue(2));
    r.send(0xB0, 1, 72);
    r.send(note(60, 64));
    EXPECT_EQ(semitonesOf(r.recorder->log.back()), 12);
}

TEST(MidiTransformer, SmoothingMovesAtMostOneStepPerFrame) {
    // Smooth 0.1 at 44.1 kHz: 1/44101 per frame, about one second over the range,
    // one emitted controller per block while moving.
    ProcessorRig r("MidiTransformer", 44100.0f);
    r.module->setParameter(0, typeValue(ModWheel));
    r.module->setParameter(2, 0.1f);
    r.start();
    auto* t = dynamic_cast<MidiTransformer*>(r.module);
    r.send(0xB0, 1, 127);
    EXPECT_EQ(r.recorder->log.size(), 1u);  // the event itself, at the current value
    r.rig.render(441);
    EXPECT_NEAR(t->currentValue(), 441.0f / 44101.0f, 1e-6f);
    EXPECT_EQ(r.recorder->log.size(), 2u);
    r.rig.renderFrames(44100 - 441, 441);
    EXPECT_LT(t->currentValue(), 1.0f);
    EXPECT_EQ(r.recorder->log.size(), 101u);
    r.rig.render(441);
    EXPECT_FLOAT_EQ(t->currentValue(), 1.0f);
    EXPECT_EQ(r.recorder->log.back().head(), (std::vector<uint8_t>{0xB0, 1, 127}));
    r.rig.render(441);
    EXPECT_EQ(r.recorder->log.size(), 102u) << "nothing more once the target is reached";
}

TEST(MidiTransformer, MonitorTextsAndValues) {
    ProcessorRig r("MidiTransformer");
    r.start();
    auto text = [&] {
        int32_t size = 0;
        return std::string(static_cast<const char*>(r.module->getData(15, &size)));
    };
    r.send(note(60, 100, 2));
    EXPECT_EQ(text(), "Note 62, vel = 100");
    r.send(0x90, 61, 0);
    EXPECT_EQ(text(), "Note Off 61");
    r.send(0xE0, 0, 64);
    EXPECT_EQ(text(), "Pitch Bend = 0");
    r.send(0xB0, 7, 99);
    EXPECT_EQ(text(), "Controller 7 = 99");
    r.send(0xD0, 33, 0);
    EXPECT_EQ(text(), "Aftertouch = 33");
    r.send(0xC0, 5, 0);
    EXPECT_EQ(text(), "");
    int32_t size = 0;
    const auto* values = static_cast<const float*>(r.module->getData(14, &size));
    ASSERT_EQ(size, 8);
    EXPECT_NEAR(values[0], 99.0f / 126.0f, 1e-6f);
}

} // namespace
