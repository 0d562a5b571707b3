// The drum step sequencer: pads, solo and mute, chaining, triplets,
// dynamics, the double-trigger guard, sync, the exchange form of its
// patterns, the Play and Stop controls and its two models.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/ruxTypes.h"
#include "modules/midi/steps/SimpleDrumSequencer.h"
#include "tests/modules/midi/steps/StepTestSupport.h"

namespace {

using namespace midiharness;
using namespace steptest;
using namespace Rux::Vy;
using namespace Rux::Vy::drums;

// An optional module goes before the sequencer. After one 64-sample block the log is cleared, so
// each test starts at sample 64 with an empty log; that is why hit times below carry an offset of
// 64.
struct DrumRig {
    MidiRig rig;
    SimpleDrumSequencer* seq = nullptr;
    RecordingModule* rec = nullptr;
    explicit DrumRig(const char* before = nullptr) {
        if (before) rig.add(before);
        seq = rig.add<SimpleDrumSequencer>("SimpleDrumSequencer", 1);
        rec = rig.add<RecordingModule>("MidiRecorder");
        rig.prepare();
        rig.render(64);
        rec->clear();
    }
    // Patterns go in through their exchange form (writeExchange) at data id 33 + p, the same path
    // a stored patch uses.
    void load(int32_t p, const DrumPattern& pattern) {
        uint8_t bytes[kMaxExchangeBytes];
        const int32_t n = writeExchange(pattern, bytes);
        ASSERT_TRUE(seq->setData(33 + p, bytes, n));
    }
    void set(int32_t index, float v) { seq->setParameter(index, v); }
    std::vector<Hit> drumHits() const { return hits(rec->log, {0x60}); }
};

// A pattern with lane steps on at the given levels ("." off, '1'..'3').
DrumPattern drumPattern(std::initializer_list<std::pair<int, const char*>> lanes) {
    DrumPattern p;
    clearPattern(p, false);
    for (const auto& [lane, text] : lanes) {
        for (int s = 0; s < 16 && text[s]; ++s)
            if (text[s] >= '1' && text[s] <= '3') p.lanes[lane].steps[s] = DrumStep{1, text[s] - '1'};
        p.lanes[lane].used = 1;
    }
    return p;
}

// Keys 38 and 40 both reach the Snare lane (key 49) and 36 the Kick (48); 52, 59, 30 and 80 give
// nothing.
TEST(SimpleDrumSequencer, PadKeysPlayTheirLanesAndOthersAreConsumed) {
    DrumRig r;
    for (uint8_t key : {38, 40, 36, 52, 59, 30, 80}) r.rig.sendMidi(0x90, key, 90);
    r.rig.render(256);
    const std::vector<Hit> on = hits(r.rec->log, {0x10, 0x90});
    EXPECT_EQ(keysOf(on), (std::vector<int>{49, 49, 48})) << "Snare twice, Kick; the others do nothing";
}

// Kick soloed, lane 2 muted. The 40-byte state at id 56 holds ten int32 values, one per lane: 1
// for the soloed lane, 2 for the muted one, 3 for the rest.
TEST(SimpleDrumSequencer, SoloAndMuteStates) {
    DrumRig r;
    r.set(SimpleDrumSequencer::RowSolo1, 1.0f);
    r.set(SimpleDrumSequencer::RowMute1 + 1, 1.0f);
    r.rig.render(64);
    int32_t size = 0;
    const auto* states = static_cast<const int32_t*>(r.seq->getData(56, &size));
    ASSERT_EQ(size, 40);
    EXPECT_EQ(std::vector<int32_t>(states, states + 10), (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3, 3, 3, 3}));
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(96000, 512);
    r.rig.sendMidi(0x90, 38, 100);  // the Snare pad: muted
    r.rig.render(64);
    for (const Hit& h : r.drumHits()) EXPECT_EQ(h.key, 48) << "only the soloed Kick plays";
    // Key 60 starts at sample 128 (64 + 64), and the Kick falls on each beat of 24000 samples
    // through the four-beat, 96000-sample pattern.
    EXPECT_EQ(samplesOf(r.drumHits()), (std::vector<int64_t>{128, 24128, 48128, 72128, 96128}));
    EXPECT_TRUE(hits(r.rec->log, {0x10}).empty());
}

// Key 60 chains pattern 1 and key 62 pattern 3. Each lasts 96000 samples, so the chain plays 1, 3,
// 1; after 62 is released only pattern 1 repeats.
TEST(SimpleDrumSequencer, HeldKeysChainPatternsAndReleaseLeavesTheChain) {
    DrumRig r;
    r.load(0, drumPattern({{0, "3..............."}}));
    r.load(2, drumPattern({{1, "3..............."}}));
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.render(64);
    r.rig.sendMidi(0x90, 62, 100);
    r.rig.renderFrames(96000 * 2 + 1000, 512);
    std::vector<Hit> h = r.drumHits();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(keysOf(h), (std::vector<int>{48, 49, 48})) << "pattern 1, pattern 3, pattern 1";
    EXPECT_EQ(samplesOf(h), (std::vector<int64_t>{64, 64 + 96000, 64 + 192000}));
    r.rig.sendMidi(0x80, 62, 0);
    r.rec->clear();
    r.rig.renderFrames(96000 * 2, 512);
    EXPECT_EQ(keysOf(r.drumHits()), (std::vector<int>{48, 48}));
}

// With triplets on, each step is a third of a beat, 8000 samples, so 12 steps fill the
// 96000-sample pattern. Full dynamics turns levels 0, 1, 2 into velocities 1, 64, 127.
TEST(SimpleDrumSequencer, TripletsDynamicsAndSwing) {
    DrumRig r;
    r.load(0, drumPattern({{0, "1231231231231231"}}));
    r.set(SimpleDrumSequencer::RowDynamics, 1.0f);
    r.set(SimpleDrumSequencer::RowTriplets, 1.0f);
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(96000, 500);
    std::vector<Hit> h = r.drumHits();
    ASSERT_EQ(h.size(), 12u) << "12 steps of a third of a beat";
    for (size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i].sample - h[0].sample, static_cast<int64_t>(8000 * i));
        EXPECT_EQ(h[i].velocity, (std::vector<int>{1, 64, 127})[i % 3]) << i;
    }
    r.rig.sendMidi(0x80, 60, 0);
    r.rig.render(64);
    r.set(SimpleDrumSequencer::RowDynamics, 0.0f);
    r.set(SimpleDrumSequencer::RowTriplets, 0.0f);
    r.set(SimpleDrumSequencer::RowGroove, 1.0f);
    r.rec->clear();
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(24000, 500);
    h = r.drumHits();
    ASSERT_EQ(h.size(), 4u);
    for (const Hit& x : h) EXPECT_EQ(x.velocity, 127);
    // Swing on the 0.25-beat grid: the off-beat sixteenths come 0.08333325 of a beat late.
    EXPECT_EQ(h[1].sample - h[0].sample, 6000 + 1999);
    EXPECT_EQ(h[2].sample - h[0].sample, 12000);
}

// At 480 BPM a beat is 6000 samples and a sixteenth step 1500, inside the 40 ms guard. The rig is
// prepared again after the tempo change.
TEST(SimpleDrumSequencer, DoubleTriggersAreBlockedOrEndTheNote) {
    DrumRig r;
    r.rig.stream().setTempo(480.0);  // 1500 samples a step: 31 ms
    r.rig.prepare();
    r.load(0, drumPattern({{0, "3322............"}}));
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(6000, 500);
    // Step 2 repeats step 1 within 40 ms: blocked (the entry's age starts
    // again); step 3 comes with another velocity: a note-off instead; step 4
    // repeats step 3: blocked.
    const std::vector<Hit> h = hits(r.rec->log, {0x60, 0x80});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], (Hit{64, 0x60, 48, 127}));
    EXPECT_EQ(h[1], (Hit{64 + 3000, 0x80, 48, 0x80}));
}

// With Sync Off, step 5 of lane 2 comes exactly one beat, 24000 samples, after the start at 64.
TEST(SimpleDrumSequencer, SyncOffStartsAtTheFirstStepBeatFollowsTheSongPosition) {
    DrumRig r;
    r.load(0, drumPattern({{1, "....3..........."}}));
    r.set(SimpleDrumSequencer::RowSync, 1.0f);  // Off
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(30000, 512);
    ASSERT_EQ(r.drumHits().size(), 1u);
    EXPECT_EQ(r.drumHits()[0].sample, 64 + 24000);
    r.rig.sendMidi(0x80, 60, 0);
    r.rig.render(64);

    r.set(SimpleDrumSequencer::RowSync, 0.0f);  // Beat
    r.rig.stream().setPlaying(true);
    r.rig.stream().setSongPosition(5.0);
    // With Beat sync and the song at beat 5, the pattern is placed at 5 modulo 4, so step 5's hit
    // falls on the key's own sample.
    r.seq->transportChanged(4, 0.0);
    r.rec->clear();
    const int64_t at = r.rig.now();
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.render(512);
    ASSERT_EQ(r.drumHits().size(), 1u) << "song position 5 modulo 4: step 5 is due at once";
    EXPECT_EQ(r.drumHits()[0].sample, at);
}

// All 16 stored patterns survive a read, write and read through the exchange form. An empty
// pattern takes 148 bytes, and one off step of level 0 adds 8 more.
TEST(SimpleDrumSequencer, ExchangeFormRoundTripsAndShortDataIsRefused) {
    DrumRig r;
    int32_t size = 0;
    for (int p = 0; p < 16; ++p) {
        const auto* bytes = static_cast<const uint8_t*>(r.seq->getData(33 + p, &size));
        const std::vector<uint8_t> copy(bytes, bytes + size);
        ASSERT_TRUE(r.seq->setData(33 + p, copy.data(), size));
        const auto* back = static_cast<const uint8_t*>(r.seq->getData(33 + p, &size));
        EXPECT_EQ(std::vector<uint8_t>(back, back + size), copy) << p;
    }
    DrumPattern empty;
    clearPattern(empty, false);
    uint8_t bytes[kMaxExchangeBytes];
    EXPECT_EQ(writeExchange(empty, bytes), 148);
    // An off step of level 0 is written with its mask bit and read back at level 2.
    DrumPattern odd = empty;
    odd.lanes[3].steps[9].level = 0;
    const int32_t n = writeExchange(odd, bytes);
    EXPECT_EQ(n, 156);
    ASSERT_TRUE(r.seq->setData(40, bytes, n));
    EXPECT_EQ(r.seq->pattern(7).lanes[3].steps[9].level, 2);
    EXPECT_EQ(r.seq->pattern(7).lanes[3].steps[9].flags, 0);
    // Shorter than its masks say: refused, the pattern stays.
    const DrumPattern before = r.seq->pattern(1);
    const int32_t full = writeExchange(r.seq->pattern(0), bytes);
    // Cuts from nothing up to one byte short of a full record, including 147, one below the empty
    // pattern's 148. Each is refused, and pattern 1 must be left unchanged.
    for (int32_t cut : {0, 1, 147, full - 1}) {
        std::vector<uint8_t> part(bytes, bytes + cut);
        EXPECT_FALSE(r.seq->setData(34, part.empty() ? nullptr : part.data(), cut)) << cut;
    }
    EXPECT_EQ(std::memcmp(&before, &r.seq->pattern(1), sizeof(DrumPattern)), 0);
}

TEST(SimpleDrumSequencer, PatternsTravelAsHexThroughThePatchState) {
    DrumRig a;
    a.load(5, drumPattern({{0, "3.2.1..........3"}, {9, "...............1"}}));
    int32_t size = 0;
    // The state is taken as a C string, up to its first terminator.
    const std::string text(a.rig.patch().getState(&size));
    MidiRig b;
    ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                                   false, false));
    auto* seq = dynamic_cast<SimpleDrumSequencer*>(b.patch().getPartModule(0));
    ASSERT_NE(seq, nullptr);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(std::memcmp(&seq->pattern(p), &a.seq->pattern(p), sizeof(DrumPattern)), 0) << p;
}

// RowPlay set on part 1 reads back as 0 at once, while parameter 1 of part 0 stays 1. Rendering
// then shows the press took effect.
TEST(SimpleDrumSequencer, PlaySpringsBackOnItsOwnPartAndAStartForgetsTheStopRequest) {
    DrumRig r("LoopAutomator");  // the first part: its parameter 1 is LaneActive1, on
    VyPatch& patch = r.rig.patch();
    ASSERT_EQ(patch.findPartIndex(r.seq), 1);
    patch.setPartParameterByIndex(1, SimpleDrumSequencer::RowPlay, 1.0);
    EXPECT_EQ(patch.getPartParameter(1, SimpleDrumSequencer::RowPlay), 0.0);
    EXPECT_EQ(patch.getPartParameter(0, 1), 1.0) << "the other part is left alone";
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isRunning());
    // Data id "stop" halts at once with no key held.
    r.seq->setData(rux::fourCC("stop"), nullptr, 0);
    r.rig.render(512);
    EXPECT_FALSE(r.seq->isRunning());

    r.set(SimpleDrumSequencer::RowLatch, 1.0f);
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.render(512);
    r.seq->setData(rux::fourCC("Vyzz"), nullptr, 0);  // a key is held: a stop is pending
    r.rig.render(512);
    EXPECT_FALSE(r.seq->isRunning());
    r.rig.sendMidi(0x80, 60, 0);
    r.rig.sendMidi(0x90, 60, 100);  // a new start
    r.rig.render(512);
    r.rig.sendMidi(0x80, 60, 0);
    r.rig.render(512);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isRunning()) << "latched: the old stop request is gone";
}

// Data id 67 hands out the same pattern model object as patternModel(): 10 lanes of 16 items. Step
// 5 sits at beat 1.0 (index 4 × 0.25) and lasts a quarter beat.
TEST(SimpleDrumSequencer, PatternModelsPresentAndEditTheCurrentPattern) {
    DrumRig r;
    int32_t size = 0;
    auto* model = static_cast<SimpleDrumSeqPatternModel*>(const_cast<void*>(r.seq->getData(67, &size)));
    ASSERT_EQ(model, r.seq->patternModel());
    EXPECT_EQ(model->getNumLanes(), 10);
    EXPECT_EQ(model->getNumItems(), 16);
    const PatternItem item = model->getItem(1, 4);  // Snare, step 5 of factory pattern 1
    EXPECT_FLOAT_EQ(item.position, 1.0f);
    EXPECT_FLOAT_EQ(item.length, 0.25f);
    EXPECT_EQ(item.word, 1u);
    ASSERT_EQ(item.values.size(), 1u);
    EXPECT_FLOAT_EQ(item.values[0], 2.0f / 3.0f);
    EXPECT_TRUE(model->getItem(10, 0).values.empty()) << "out of range";

    // setItemSwitch toggles: the first call turns the off step on, and the same call later turns
    // it off again.
    EXPECT_TRUE(model->setItemSwitch(1, 5, 1, false));  // an off step: switched on
    EXPECT_EQ(r.seq->pattern(0).lanes[1].steps[5].flags, 1);
    // A value of 1/3 is stored as level 0.
    model->setItemValue(1, 5, 0, 1.0f / 3.0f);
    EXPECT_EQ(r.seq->pattern(0).lanes[1].steps[5].level, 0);
    model->setItemSwitch(1, 5, 1, false);
    EXPECT_EQ(r.seq->pattern(0).lanes[1].steps[5].flags, 0);

    auto* multi = r.seq->multiPatternModel();
    // Labels pair the pattern number with its key, from C3 for pattern 1 to D#4 for pattern 16;
    // index 16 is past the list and gives an empty label.
    EXPECT_STREQ(multi->getPatternLabel(0), "1 - C3");
    EXPECT_STREQ(multi->getPatternLabel(15), "16 - D#4");
    EXPECT_STREQ(multi->getPatternLabel(16), "");
    // Keys are held in the order 64 then 61, yet the selection comes back ascending as indices 1
    // and 4.
    r.rig.sendMidi(0x90, 64, 100);  // pattern 5
    r.rig.sendMidi(0x90, 61, 100);  // pattern 2 joins the chain
    r.rig.render(64);
    int32_t count = 0;
    const int32_t* selected = multi->getSelectedPatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(selected[0], 1);
    EXPECT_EQ(selected[1], 4);
    multi->copyPattern(4);
    multi->pastePattern(9);
    EXPECT_EQ(std::memcmp(&r.seq->pattern(9), &r.seq->pattern(4), sizeof(DrumPattern)), 0);
    multi->clearPattern(9);
    EXPECT_EQ(r.seq->pattern(9).lanes[0].used, 0);
}

// A double-speed pattern lasts 24000 samples at 240 BPM. Key 63 joins the chain at 3000, key 60 is
// released at 40000, Snare pad 38 comes at 50000, and key 63 is released at 52000.
TEST(SimpleDrumSequencer, SameEventsAtAnyBlockSizeWithSwingTripletsAndChains) {
    // 240 BPM at double speed: a pattern lasts 24000 samples.
    ScenarioOptions options;
    options.tempo = 240.0;
    const ScenarioSetup setup = [](MidiRig& rig) {
        auto* seq = rig.add<SimpleDrumSequencer>("SimpleDrumSequencer", 1);
        seq->setParameter(SimpleDrumSequencer::RowGroove, 0.7f);
        seq->setParameter(SimpleDrumSequencer::RowDynamics, 0.4f);
        seq->setParameter(SimpleDrumSequencer::RowSpeed, 1.0f);
        return rig.add<RecordingModule>("MidiRecorder");
    };
    const std::vector<TimedInput> inputs = {{10, 0x90, 60, 100}, {3000, 0x90, 63, 90}, {40000, 0x80, 60, 0},
                                            {50000, 0x90, 38, 80}, {52000, 0x80, 63, 0}};
    const std::vector<LoggedEvent> events = expectBlockSizeInvariant(setup, inputs, 60000, options);
    EXPECT_GT(events.size(), 50u);
    // A second run with triplets and full swing on key 61 alone, which must also give the same
    // events at every block size.
    const ScenarioSetup triplets = [](MidiRig& rig) {
        auto* seq = rig.add<SimpleDrumSequencer>("SimpleDrumSequencer", 1);
        seq->setParameter(SimpleDrumSequencer::RowTriplets, 1.0f);
        seq->setParameter(SimpleDrumSequencer::RowGroove, 1.0f);
        seq->setParameter(SimpleDrumSequencer::RowSpeed, 1.0f);
        return rig.add<RecordingModule>("MidiRecorder");
    };
    EXPECT_GT(expectBlockSizeInvariant(triplets, {{0, 0x90, 61, 100}}, 30000, options).size(), 20u);
}

} // namespace
