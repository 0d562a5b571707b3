// Legato routing by interval over the nested parts, with delayed note-offs.

#include "modules/midi/LegatoIntervalControl.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

#include <algorithm>
#include <map>

namespace {

using namespace midiprocessors;

struct LegatoRig {
    explicit LegatoRig(int partCount, std::vector<std::pair<int32_t, float>> parameters = {}) {
        module = rig.add("LegatoIntervalControl", partCount);
        for (int i = 0; i < partCount; ++i) parts.push_back(rig.add<RecordingModule>("MidiRecorder"));
        rig.patch().setPartFlags(0, partCount);
        for (const auto& [index, value] : parameters) module->setParameter(index, value);
        rig.prepare();
        rig.render(64);
        clear();
    }
    void clear() {
        for (auto* p : parts) p->clear();
    }
    void on(int key) { module->midiEvent(note(key, 100).data(), 0, false); }
    void off(int key) {
        const uint8_t m[3] = {0x80, static_cast<uint8_t>(key), 0};
        module->midiEvent(m, 0, false);
    }
    // (part, first three bytes) of every event, part by part.
    std::vector<std::pair<int, std::vector<uint8_t>>> received() const {
        std::vector<std::pair<int, std::vector<uint8_t>>> out;
        for (size_t i = 0; i < parts.size(); ++i)
            for (const LoggedEvent& e : parts[i]->log) out.emplace_back(static_cast<int>(i), e.head());
        return out;
    }
    std::string currentName() {
        int32_t size = 0;
        return static_cast<const char*>(module->getData(6, &size));
    }

    MidiRig rig{48000.0f};
    zpDSP* module = nullptr;
    std::vector<RecordingModule*> parts;
};

using Received = std::vector<std::pair<int, std::vector<uint8_t>>>;

TEST(LegatoIntervalControl, IntervalsPickTheirParts) {
    struct Case {
        int held, played, part;
        const char* name;
    };
    const Case cases[] = {{-1, 60, 0, "Normal"},
                          {60, 64, 10, "Interval +4"},
                          {67, 60, 1, "Extra Down Interv."},
                          {60, 67, 12, "Extra Up Interv."},
                          {60, 57, 4, "Interval -3"}};
    for (const Case& c : cases) {
        LegatoRig r(13);
        if (c.held >= 0) r.on(c.held);
        r.clear();
        r.on(c.played);
        EXPECT_EQ(r.received(), (Received{{c.part, {0x10, static_cast<uint8_t>(c.played), 100}}})) << c.name;
        EXPECT_EQ(r.currentName(), c.name);
    }
    int32_t size = 0;
    LegatoRig complete(13);
    EXPECT_EQ(*static_cast<const uint8_t*>(complete.module->getData(7, &size)), 1);
}

TEST(LegatoIntervalControl, IncompleteLayoutSendsEverythingToTheFirstPart) {
    LegatoRig r(12);
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(r.module->getData(7, &size)), 0);
    EXPECT_EQ(size, 1);
    r.on(60);
    r.on(64);
    for (const auto& [part, bytes] : r.received()) EXPECT_EQ(part, 0);
}

TEST(LegatoIntervalControl, PreviousNoteEndsAfterTheWaitTime) {
    LegatoRig r(13, {{0, 0.05f}});  // 50 ms
    r.on(60);
    r.rig.render(100);
    r.on(64);
    const int64_t legatoAt = r.rig.now();
    r.rig.renderFrames(4000, 256);
    ASSERT_EQ(r.parts[0]->log.size(), 2u);
    EXPECT_EQ(r.parts[0]->log[1].head(), (std::vector<uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(r.parts[0]->log[1].sample - legatoAt, 2400);
}

TEST(LegatoIntervalControl, ReleasingTheUpperNoteReturnsToTheLowerOne) {
    LegatoRig r(13, {{0, 1.0f}});  // a long wait: nothing ends by itself here
    r.on(60);
    r.on(64);
    r.clear();
    r.off(64);
    // 60 is played again on the part of the downward interval -4 (part 3), and
    // the released note-off goes to every part.
    Received expected{{3, {0x10, 60, 100}}};
    for (int i = 0; i < 13; ++i) expected.push_back({i, {0x80, 64, 0}});
    std::sort(expected.begin(), expected.end());
    Received got = r.received();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST(LegatoIntervalControl, RepressingAPendingKeyCancelsItsNoteOffAndKeysStayListedOnce) {
    LegatoRig r(13, {{0, 1.0f}});
    auto* legato = dynamic_cast<LegatoIntervalControl*>(r.module);
    r.on(60);
    r.off(60);
    r.on(60);  // 60 released alone: its note-off went out at once
    r.on(62);  // 60 waits on part 0
    EXPECT_EQ(legato->pendingCount(), 1);
    r.off(62);  // back to 60: part of -2 differs from part 0, 60 is sent again
    r.on(62);
    r.on(60);   // 60 again while held elsewhere: still listed once
    EXPECT_EQ(legato->pendingCount(), 2);
    r.clear();
    // Every pending note-off reaches its part exactly once.
    r.rig.renderFrames(48000 + 4096, 4096);
    std::map<int, int> offs;
    for (const auto& [part, bytes] : r.received())
        if (bytes[0] == 0x80) ++offs[bytes[1]];
    for (const auto& [key, n] : offs) EXPECT_EQ(n, 1) << key;

    // The same key pressed again while its note-off waits on the same part only cancels it:
    // 60 (part 0), 64 (+4, part 10), 60 (-4, part 3; 64 waits on part 10), 64 (+4 again).
    LegatoRig s(13, {{0, 1.0f}});
    s.on(60);
    s.on(64);
    s.on(60);
    s.clear();
    s.on(64);
    EXPECT_TRUE(s.received().empty());
}

TEST(LegatoIntervalControl, TransposedKeysStayInsideTheKeyTables) {
    LegatoRig r(13);
    r.module->midiEvent(note(120, 100, 40).data(), 0, false);
    r.module->midiEvent(note(3, 100, -50).data(), 0, false);
    r.off(120);
    r.off(3);
    EXPECT_FALSE(r.received().empty());
}

} // namespace
