// Rotating alternation: tags for the sample layers or the choice of one nested part.

#include "modules/midi/AlternationControl.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

#include <cmath>

namespace {

using namespace midiprocessors;

int32_t tagOf(const LoggedEvent& e) { return midi::readInt(e.bytes, midi::kAlternationAt); }

struct Step {
    int32_t framesBefore;  // rendered before the note
    int key;
};

struct AltCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> parameters;
    std::vector<Step> notes;
    std::vector<int32_t> tags;
};

class AlternationCases : public ::testing::TestWithParam<AltCase> {};

TEST_P(AlternationCases, TagsNotesWithTheCurrentAlternation) {
    const AltCase& c = GetParam();
    ProcessorRig r("AlternationControl");
    for (const auto& [index, value] : c.parameters) r.module->setParameter(index, value);
    r.start();
    for (const Step& s : c.notes) {
        r.rig.renderFrames(s.framesBefore, 4096);
        r.send(note(s.key, 100));
    }
    std::vector<int32_t> tags;
    for (const LoggedEvent& e : r.recorder->log) tags.push_back(tagOf(e));
    EXPECT_EQ(tags, c.tags);
}

// 48 kHz: the minimum time is 31.6 ms (1517 samples), the timeout 3 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlternationCases,
    ::testing::Values(
        AltCase{"StepsAndTimesOut", {}, {{0, 60}, {4800, 60}, {4800, 60}, {240000, 60}}, {1, 2, 3, 1}},
        // The second note within the minimum time keeps the alternation and does
        // not restart the time: the third, 40 ms after the first, advances.
        AltCase{"WithinMinimumTime", {}, {{0, 60}, {4800, 60}, {480, 60}, {1440, 60}}, {1, 2, 2, 3}},
        AltCase{"FirstThreeResetAfterTwo", {{2, 2.0f / 8.0f}, {3, 2.0f / 8.0f}},
                {{0, 60}, {4800, 60}, {4800, 60}, {4800, 60}}, {3, 4, 3, 4}},
        // Low key 48 .. high key 72: keys outside are tagged but do not advance.
        AltCase{"OutsideTheRange", {{6, 48.0f / 127.0f}, {7, 72.0f / 127.0f}},
                {{0, 60}, {4800, 40}, {4800, 80}, {4800, 60}}, {1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlternationControl, PartsDestinationRoutesToOneNestedPart) {
    MidiRig rig(48000.0f);
    zpDSP* alt = rig.add("AlternationControl", 3);
    RecordingModule* parts[3];
    for (auto*& p : parts) p = rig.add<RecordingModule>("MidiRecorder");
    rig.patch().setPartFlags(0, 3);
    alt->setParameter(5, 1.0f);
    rig.prepare();
    rig.render(64);
    for (auto* p : parts) p->clear();
    for (int i = 0; i < 4; ++i) {
        rig.renderFrames(4800, 4096);
        alt->midiEvent(note(60 + i, 100).data(), 0, false);
    }
    EXPECT_EQ(parts[0]->log.size(), 2u);
    EXPECT_EQ(parts[1]->log.size(), 1u);
    EXPECT_EQ(parts[2]->log.size(), 1u);
    EXPECT_EQ(parts[0]->log[1].bytes[1], 63);
    // A muted target drops its note; other events reach every part.
    rig.record(2)->mute = 1;  // the second nested part, next in turn
    rig.renderFrames(4800, 4096);
    alt->midiEvent(note(70, 100).data(), 0, false);
    EXPECT_EQ(parts[1]->log.size(), 1u);
    const uint8_t bend[3] = {0xE0, 0, 64};
    alt->midiEvent(bend, 0, false);
    EXPECT_EQ(parts[0]->log.back().head(), (std::vector<uint8_t>{0xE0, 0, 64}));
}

TEST(AlternationControl, SyncedTimesFollowTheTempo) {
    ProcessorRig r("AlternationControl");
    r.module->setParameter(8, 1.0f);
    r.module->setParameter(0, 6.0f / 18.0f);  // "16": a quarter of a beat
    r.start();
    auto* alt = dynamic_cast<AlternationControl*>(r.module);
    EXPECT_EQ(alt->minimumTime(), 6000);
    int32_t steps = 0;
    r.module->getParameterInfo(0)->type->getValueList(&steps);
    EXPECT_EQ(steps, 19);
    r.module->setParameter(8, 0.0f);
    r.rig.render(64);
    EXPECT_NEAR(alt->minimumTime(), 0.001 * std::pow(1000.0, 6.0 / 18.0) * 48000.0, 1.0);
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(r.module->getData(11, &size)), 0);
    EXPECT_EQ(size, 4);
}

} // namespace
