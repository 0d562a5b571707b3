// The chord sequencer end to end under the fake owner: phrases played on the
// chord pool at exact sample times (strum variants, arpeggio commands, all
// notes at once, release before re-trigger, Sync Bar), the same events at
// every block size; the release countdown and latch; the data ids, the
// parameter rows and the phrases in the patch state.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

struct ChordStep {
    uint8_t command;
    float start;
    float end;  // < 0: no step end
    uint8_t velocity = 90;
    uint8_t variant = 0;
    int32_t flags = 0;
};

std::vector<uint8_t> chordStepsRecord(const std::vector<ChordStep>& steps, float loopStart, float loopEnd) {
    ChordPhrase p;
    clearChordPhrase(p);
    p.loopStart = loopStart;
    p.loopEnd = loopEnd;
    for (const ChordStep& s : steps) {
        p.entries[p.count++] = ChordPhraseEntry{kChordStepStart, s.command, s.velocity, s.variant, s.start, s.flags};
        if (s.end >= 0.0f) p.entries[p.count++] = ChordPhraseEntry{kChordStepEnd, s.command, 0, 0, s.end, 0};
    }
    sortPhraseEntries(p, -1);
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + chordPhraseBytes(p));
}

// The module under test with a recorder nested under it; humanising off so
// that velocities and times are exact.
ScenarioSetup chordScenario(std::vector<uint8_t> record, std::vector<std::pair<int32_t, float>> rows = {}) {
    return [record = std::move(record), rows = std::move(rows)](MidiRig& rig) {
        zpDSP* m = rig.add("ChordProcessor", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        m->setParameter(ChordProcessor::RowHumanizeDepth, 0.0f);
        for (const auto& [row, value] : rows) m->setParameter(row, value);
        m->setData(ChordProcessor::RowPhrase1, record.data(), static_cast<int32_t>(record.size()));
        return recorder;
    };
}

// (sample, status, key, velocity) of the note events, in order.
using ChordNoteRow = std::tuple<int64_t, int, int, int>;
std::vector<ChordNoteRow> chordNotesOf(const std::vector<LoggedEvent>& events, int64_t until = INT64_MAX) {
    std::vector<ChordNoteRow> out;
    for (const LoggedEvent& e : events) {
        if (e.sample >= until) continue;
        if (e.bytes[0] == 0x10) out.emplace_back(e.sample, 0x10, e.bytes[1], e.bytes[2]);
        if (e.bytes[0] == 0x80) out.emplace_back(e.sample, 0x80, e.bytes[1], 0);
    }
    return out;
}

std::string chordRowsText(const std::vector<ChordNoteRow>& rows) {
    std::string s;
    for (const auto& [t, st, k, v] : rows)
        s += std::to_string(t) + " " + std::to_string(st) + " " + std::to_string(k) + " " + std::to_string(v) + "\n";
    return s;
}

// C4 alone gives C major; voiced "Wide" it is 36 43 52 60 67 76 84, played
// at "0 Oct." (+24): 60 67 76 84 91 100 108. 120 BPM at 48 kHz: a beat is
// 24000 samples; the strum step at Chord Time 0.01 s is 96 samples.
constexpr int kChordOut[7] = {60, 67, 76, 84, 91, 100, 108};

TEST(ChordProcessorPlayback, StrumsArpeggioCommandsAndAllNotesAtExactSamples) {
    const auto record = chordStepsRecord({{14, 0.0f, 0.5f, 90, 1},
                                          {14, 1.0f, 1.5f, 90, 2},
                                          {48, 2.0f, 2.1f},
                                          {60, 2.25f, 2.5f},
                                          {48, 2.5f, 2.6f},
                                          {61, 2.75f, 2.9f},
                                          {74, 3.0f, 3.5f, 45}},
                                         0.0f, 4.0f);
    const auto events = expectBlockSizeInvariant(chordScenario(record), {{0, 0x90, 60, 100}}, 97000);
    std::vector<ChordNoteRow> want;
    for (int k = 0; k < 7; ++k) want.emplace_back(96 * k, 0x10, kChordOut[k], 100);  // variant 1 upwards
    for (int k = 0; k < 7; ++k) want.emplace_back(12000, 0x80, kChordOut[k], 0);
    for (int k = 0; k < 7; ++k) want.emplace_back(24000 + 96 * k, 0x10, kChordOut[6 - k], 100);  // variant 2 down
    for (int k = 0; k < 7; ++k) want.emplace_back(36000, 0x80, kChordOut[6 - k], 0);
    // 48 sets the index (0, then 1) and plays nothing; 60 and 61 play it.
    want.emplace_back(54000, 0x10, kChordOut[0], 100);
    want.emplace_back(60000, 0x80, kChordOut[0], 0);
    want.emplace_back(66000, 0x10, kChordOut[1], 100);
    want.emplace_back(69600, 0x80, kChordOut[1], 0);
    // 74: every pool note at one sample (velocity 45 / 90 x 100).
    for (int k = 0; k < 7; ++k) want.emplace_back(72000, 0x10, kChordOut[k], 50);
    for (int k = 0; k < 7; ++k) want.emplace_back(84000, 0x80, kChordOut[k], 0);
    // The loop comes round at 4 beats.
    want.emplace_back(96000, 0x10, kChordOut[0], 100);
    want.emplace_back(96096, 0x10, kChordOut[1], 100);
    want.emplace_back(96192, 0x10, kChordOut[2], 100);
    EXPECT_EQ(chordNotesOf(events, 96200), want) << chordRowsText(chordNotesOf(events, 96200));
}

TEST(ChordProcessorPlayback, FirstRootStrumsAtOnceAndRetriggerReleasesFirst) {
    // Variant 0: the root first at offset 0, every further note at most half
    // a strum step later than the one before.
    const auto strum = chordStepsRecord({{14, 0.0f, 0.5f, 90, 0}}, 0.0f, 4.0f);
    const auto strummed = chordNotesOf(expectBlockSizeInvariant(chordScenario(strum), {{0, 0x90, 60, 100}}, 12000));
    ASSERT_EQ(strummed.size(), 7u) << chordRowsText(strummed);
    EXPECT_EQ(strummed[0], ChordNoteRow(0, 0x10, 60, 100));
    for (size_t i = 1; i < strummed.size(); ++i) {
        const int64_t gap = std::get<0>(strummed[i]) - std::get<0>(strummed[i - 1]);
        EXPECT_GE(gap, 0);
        EXPECT_LE(gap, 48);
    }

    // A bass step without an end, every beat: each re-trigger releases the
    // note it started before.
    const auto bass = chordStepsRecord({{8, 0.0f, -1.0f}}, 0.0f, 1.0f);
    const auto rows = chordNotesOf(expectBlockSizeInvariant(chordScenario(bass), {{0, 0x90, 60, 100}}, 50000));
    const std::vector<ChordNoteRow> want = {{0, 0x10, 60, 100},     {24000, 0x80, 60, 0}, {24000, 0x10, 60, 100},
                                            {48000, 0x80, 60, 0}, {48000, 0x10, 60, 100}};
    EXPECT_EQ(rows, want) << chordRowsText(rows);
}

TEST(ChordProcessorPlayback, SyncBarPlacesTheStartInTheHostBar) {
    // Host at bar 3 beat 2 (9 quarter notes): the position becomes 1 beat and
    // the step at 0 is planned for the next loop, 3 beats later.
    const auto record = chordStepsRecord({{8, 0.0f, 0.5f}}, 0.0f, 4.0f);
    ScenarioOptions playing;
    playing.playing = true;
    const ScenarioSetup base = chordScenario(record);
    const ScenarioSetup setup = [&](MidiRig& rig) {
        rig.stream().setSongPosition(9.0);
        return base(rig);
    };
    const auto rows = chordNotesOf(expectBlockSizeInvariant(setup, {{0, 0x90, 60, 100}}, 90000, playing));
    const std::vector<ChordNoteRow> want = {{72000, 0x10, 60, 100}, {84000, 0x80, 60, 0}};
    EXPECT_EQ(rows, want) << chordRowsText(rows);
}

TEST(ChordProcessorPlayback, CommandsBeyondTheTableAndManualModePlayOnlyTheirSteps) {
    // Any command byte may come from saved state: those above 101 play and
    // release nothing (and never index the note memory out of its rows).
    // "Manual" still runs phrases.
    const auto record = chordStepsRecord({{130, 0.0f, 0.5f}, {255, 0.5f, 0.75f}, {8, 1.0f, 1.5f}, {200, 2.0f, -1.0f}},
                                         0.0f, 4.0f);
    const auto rows = chordNotesOf(expectBlockSizeInvariant(
        chordScenario(record, {{ChordProcessor::RowMode, 0.0f}}), {{0, 0x90, 60, 100}}, 60000));
    const std::vector<ChordNoteRow> want = {{24000, 0x10, 60, 100}, {36000, 0x80, 60, 0}};
    EXPECT_EQ(rows, want) << chordRowsText(rows);
}

TEST(ChordProcessorPlayback, ReleaseStopsAfterTheCountdownUnlessLatched) {
    const auto record = chordStepsRecord({{8, 0.0f, 0.5f}, {8, 1.0f, 1.5f}, {8, 2.0f, 2.5f}}, 0.0f, 4.0f);
    for (bool latch : {false, true}) {
        const auto events = renderScenario(
            512, chordScenario(record, {{ChordProcessor::RowLatch, latch ? 1.0f : 0.0f}}),
            {{0, 0x90, 60, 100}, {30000, 0x80, 60, 0}}, 60000);
        int notesAfter = 0;
        bool stopped = false;
        for (const LoggedEvent& e : events) {
            if (e.sample >= 30000 && e.bytes[0] == 0x10) ++notesAfter;
            // Stopping sends "all notes off" within the countdown's block.
            if (e.bytes[0] == 0xB0 && e.bytes[1] == 123 && e.sample >= 30000) {
                stopped = true;
                EXPECT_LE(e.sample, 30100 + 512) << describe(events);
            }
        }
        EXPECT_EQ(stopped, !latch);
        EXPECT_EQ(notesAfter, latch ? 1 : 0) << describe(events);
    }
}

// ---------------------------------------------------------------------------
// Frame

struct ChordRig {
    ChordRig() : p("ChordProcessor") {
        module = static_cast<ChordProcessor*>(p.module);
        module->setParameter(ChordProcessor::RowHumanizeDepth, 0.0f);
        p.start();
    }
    bool data(int32_t id, const void* bytes, int32_t size) { return module->setData(id, bytes, size); }
    std::vector<uint8_t> answer(int32_t id) {
        int32_t n = 0;
        const auto* b = static_cast<const uint8_t*>(module->getData(id, &n));
        return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
    }
    ProcessorRig p;
    ChordProcessor* module = nullptr;
};

TEST(ChordProcessorFrame, ParameterRowsDefaultsAndDataIds) {
    ChordRig r;
    EXPECT_EQ(r.module->getNumParameters(true), 39);
    EXPECT_EQ(r.module->getNumParameters(false), 20);
    EXPECT_STREQ(r.module->getParameterInfo(17)->displayName, "Keep/Choke/Retune wrong held Notes");
    EXPECT_STREQ(r.module->getParameterInfo(34)->displayName, "T.E.L.U.K. Depth");
    EXPECT_STREQ(r.module->getParameterInfo(22)->key, "Phrase1");

    // Phrase records: whole records round-trip; 513 entries give the empty phrase.
    const auto record = chordStepsRecord({{14, 0.0f, 0.5f, 90, 1}, {8, 1.0f, 1.25f}}, 0.0f, 8.0f);
    EXPECT_TRUE(r.data(22 + 5, record.data(), static_cast<int32_t>(record.size())));
    EXPECT_EQ(r.answer(22 + 5), record);
    std::vector<uint8_t> tooMany = record;
    const int32_t count = 513;
    std::memcpy(tooMany.data(), &count, 4);
    r.data(22 + 5, tooMany.data(), static_cast<int32_t>(tooMany.size()));
    EXPECT_EQ(r.answer(22 + 5), chordStepsRecord({}, 0.0f, 4.0f));
    EXPECT_EQ(r.answer(22).size(), 12u);

    const std::vector<uint8_t> shortBlock(63, 1), block(64, 2);
    EXPECT_FALSE(r.data(40, shortBlock.data(), 63));
    EXPECT_TRUE(r.data(40, block.data(), 64));
    // 'scal' and 'prer' of another size are refused and change nothing.
    EXPECT_FALSE(r.data(rux::fourCC("scal"), block.data(), 7));
    EXPECT_FALSE(r.data(rux::fourCC("scal"), block.data(), 9));
    EXPECT_FALSE(r.data(rux::fourCC("prer"), block.data(), 2));
    EXPECT_FALSE(r.data(rux::fourCC("prer"), nullptr, 0));
    EXPECT_FLOAT_EQ(r.module->getParameter(ChordProcessor::RowChordMode), 0.0f);
    EXPECT_FALSE(r.data(rux::fourCC("nope"), block.data(), 4));
    EXPECT_EQ(r.answer(rux::fourCC("CADs")), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(r.answer(rux::fourCC("CADi")).size(), 20u);
    EXPECT_TRUE(r.answer(47).empty());  // position only while playing
    EXPECT_TRUE(r.answer(rux::fourCC("lpfr")).empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.answer(50).data())), "Pattern 1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.answer(41).data())), "C");
}

TEST(ChordProcessorFrame, IncomingScaleSetsTheRowsAndIsNotSentBack) {
    ChordRig r;
    auto* owner = static_cast<FakeOwner*>(&r.p.rig.patch());
    const int32_t scal[2] = {1, 14};
    EXPECT_TRUE(r.data(rux::fourCC("scal"), scal, 8));
    r.module->idle();
    EXPECT_FLOAT_EQ(r.module->getParameter(ChordProcessor::RowChordMode), 0.5f);
    EXPECT_FLOAT_EQ(r.module->getParameter(ChordProcessor::RowScale), 1.0f);
    EXPECT_NEAR(r.module->getParameter(ChordProcessor::RowRoot), 2.0f / 11.0f, 1e-6f);
    EXPECT_EQ(owner->countOf(rux::fourCC("scal")), 0);
    // A Root written by hand in Create mode is announced.
    r.module->setParameter(ChordProcessor::RowRoot, 4.0f / 11.0f);
    r.module->idle();
    EXPECT_EQ(owner->countOf(rux::fourCC("scal")), 1);
}

TEST(ChordProcessorFrame, KeysBelowTheSplitAreSwallowedAndPatternKeysSelectPhrases) {
    ChordRig r;
    const uint8_t low[3] = {0x90, 35, 100};
    r.p.send(low);
    r.p.rig.render(256);
    EXPECT_TRUE(r.p.recorder->log.empty());
    struct Case {
        int key;
        int32_t phrase;
    };
    for (const Case c : {Case{36, 0}, Case{47, 11}, Case{40, 4}}) {
        r.p.send(0x90, static_cast<uint8_t>(c.key), 100);
        r.p.send(0x80, static_cast<uint8_t>(c.key), 0);
        r.p.rig.render(64);
        const auto patt = r.answer(rux::fourCC("patt"));
        ASSERT_EQ(patt.size(), 4u);
        int32_t p = -1;
        std::memcpy(&p, patt.data(), 4);
        EXPECT_EQ(p, c.phrase) << c.key;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.answer(50).data())),
                  "Pattern " + std::to_string(c.phrase + 1));
    }
    // A remote start plays the current phrase; 'stop' ends it.
    const auto record = chordStepsRecord({{8, 0.0f, 0.5f}}, 0.0f, 4.0f);
    r.data(22 + 4, record.data(), static_cast<int32_t>(record.size()));
    r.data(ChordProcessor::DataPlay, nullptr, 0);
    r.p.rig.render(256);
    EXPECT_TRUE(r.module->isPlaying());
    EXPECT_EQ(r.answer(rux::fourCC("CADs")), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
    // 256 samples into the loop of 4 beats at 24000 samples a beat.
    auto number = [&](int32_t id, auto zero) {
        const auto bytes = r.answer(id);
        EXPECT_EQ(bytes.size(), 4u) << id;
        decltype(zero) v = zero;
        if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
        return v;
    };
    // After the only step the position runs one loop below the loop start
    // (data id 47 tells it as it is); 'curp' and 'lpfr' count within the loop.
    EXPECT_NEAR(number(47, 0.0f), 256.0f / 24000.0f - 4.0f, 1e-5f);
    EXPECT_NEAR(number(rux::fourCC("curp"), 0.0f), 256.0f / 24000.0f, 1e-6f);
    EXPECT_EQ(number(rux::fourCC("lpfr"), int32_t{0}), 4 * 24000 - 256);
    r.data(rux::fourCC("stop"), nullptr, 0);
    r.p.rig.render(256);
    EXPECT_FALSE(r.module->isPlaying());
    // 'prer' 1 stops a remote start at the next block.
    r.data(ChordProcessor::DataPlay, nullptr, 0);
    r.p.rig.render(256);
    ASSERT_TRUE(r.module->isPlaying());
    EXPECT_TRUE(r.module->startedRemotely());
    const uint8_t one = 1;
    EXPECT_TRUE(r.data(rux::fourCC("prer"), &one, 1));
    EXPECT_TRUE(r.module->isPlaying());
    r.p.rig.render(64);
    EXPECT_FALSE(r.module->isPlaying());
    EXPECT_FALSE(r.module->startedRemotely());
    EXPECT_EQ(r.module->holdState(), 0);
}

TEST(ChordProcessorFrame, EveryStopEndsALatchedSequence) {
    struct Case {
        const char* what;
        std::function<void(ChordRig&)> stop;
    };
    const std::vector<Case> cases = {
        {"control change 123", [](ChordRig& r) { r.p.send(0xB0, 123, 0); }},
        {"control change 120", [](ChordRig& r) { r.p.send(0xB0, 120, 0); }},
        {"'Vyzz'", [](ChordRig& r) { r.data(rux::fourCC("Vyzz"), nullptr, 0); }},
        {"data id 45", [](ChordRig& r) { r.data(ChordProcessor::DataStop, nullptr, 0); }},
        {"host stop", [](ChordRig& r) { r.module->transportChanged(TransportFlags::Stopped, 0.0); }},
        {"Latch off with no key", [](ChordRig& r) { r.module->setParameter(ChordProcessor::RowLatch, 0.0f); }},
    };
    const auto record = chordStepsRecord({{8, 0.0f, 0.5f}, {8, 1.0f, 1.5f}}, 0.0f, 4.0f);
    for (const Case& c : cases) {
        ChordRig r;
        r.module->setParameter(ChordProcessor::RowLatch, 1.0f);
        r.data(22, record.data(), static_cast<int32_t>(record.size()));
        r.p.send(0x90, 60, 100);
        r.p.send(0x80, 60, 0);
        r.p.rig.render(512);
        ASSERT_TRUE(r.module->isPlaying()) << c.what;
        r.p.recorder->clear();
        c.stop(r);
        r.p.rig.render(64);
        EXPECT_FALSE(r.module->isPlaying()) << c.what;
        bool allOff = false;
        for (const LoggedEvent& e : r.p.recorder->log) allOff |= e.bytes[0] == 0xB0 && e.bytes[1] == 123;
        EXPECT_TRUE(allOff) << c.what << "\n" << describe(r.p.recorder->log);
        r.p.rig.render(48000);
        for (const LoggedEvent& e : r.p.recorder->log) EXPECT_NE(e.bytes[0], 0x10) << c.what;
    }
}

TEST(ChordProcessorFrame, PhrasesRoundTripAsHexThroughThePatchState) {
    MidiRig a(48000.0f, false);
    zpDSP* source = a.add("ChordProcessor");
    ASSERT_NE(source, nullptr);
    for (int32_t p = 0; p < 12; ++p) {
        const auto record = chordStepsRecord({{static_cast<uint8_t>(8 + p), 0.25f * p, 0.25f * p + 0.5f, 90,
                                               static_cast<uint8_t>(p % 3), p % 2}},
                                             0.0f, 4.0f + p);
        source->setData(22 + p, record.data(), static_cast<int32_t>(record.size()));
    }
    int32_t size = 0;
    const char* text = a.patch().getState(&size);
    ASSERT_NE(text, nullptr);
    const std::string state(text, static_cast<size_t>(size));
    EXPECT_NE(state.find("<Phrase12>"), std::string::npos) << state;
    MidiRig b(48000.0f, false);
    ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(state.data()), size, false, false));
    zpDSP* loaded = b.patch().getPartModule(0);
    for (int32_t row = 22; row < 34; ++row) {
        int32_t n1 = 0, n2 = 0;
        const auto* d1 = static_cast<const uint8_t*>(source->getData(row, &n1));
        const auto* d2 = static_cast<const uint8_t*>(loaded->getData(row, &n2));
        ASSERT_EQ(n1, n2) << row;
        EXPECT_EQ(std::vector<uint8_t>(d1, d1 + n1), std::vector<uint8_t>(d2, d2 + n2)) << row;
    }
}

} // namespace
