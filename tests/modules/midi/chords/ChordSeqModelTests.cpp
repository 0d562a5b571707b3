// The chord sequencer's editor models against a stand-in module: item edits,
// macro actions, undo, redo, revert and the randomize series byte for byte,
// the phrase-set model and the phrase generator with its bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "modules/midi/chords/ChordSeqModels.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;

// The control side of a chord sequencer as the models see it.
class ChordModelHost final : public ChordSeqEditHost {
public:
    // Starts the randomizer rows at depth 0.5, phrase and velocity 1 and type 0. The randomize
    // tests begin from these values, and some tests overwrite single rows before calling
    // randomize.
    ChordModelHost() : phrases(new ChordPhrase[kChordPhraseCount]), stored(new ChordPhrase[kChordPhraseCount]) {
        rows[ChordSeqPatternModel::kRowRandDepth] = 0.5f;
        rows[ChordSeqPatternModel::kRowRandPhrase] = 1.0f;
        rows[ChordSeqPatternModel::kRowRandVelo] = 1.0f;
        rows[ChordSeqPatternModel::kRowRandType] = 0.0f;
    }

    // The models ask for the phrase to edit through this, so tests switch phrases just by
    // assigning current.
    int32_t currentPhrase() const override { return current; }
    ChordPhrase& editPhrase(int32_t p) override { return phrases[p]; }
    const ChordPhrase& storedPhrase(int32_t p) const override { return stored[p]; }
    ChordPhrase& patternClipboard() override { return clipboard; }
    ChordPhrase& gestureBackup() override { return backup; }
    BarClipboard& barClipboard() override { return bar; }
    // Every notification is logged with its resync flag, so tests can check the last one, such as
    // a resync after addItem or phrase 7 after a paste.
    void phraseChanged(int32_t p, bool resync) override { changes.push_back({p, resync}); }
    bool isPlaying() const override { return playing; }
    float playPositionBeats() const override { return position; }
    float speedFactor() const override { return speed; }
    // Copies at most capacity entries of playingList and returns how many it copied; for
    // playingList {2, 0} and a 16-slot buffer that is 2.
    int32_t playingItems(uint8_t* items, int32_t capacity) const override {
        const int32_t n = std::min<int32_t>(static_cast<int32_t>(playingList.size()), capacity);
        std::copy_n(playingList.begin(), n, items);
        return n;
    }
    bool startedRemotely() const override { return remote; }
    // Randomizer parameters are read from and written to rows by index, which is how
    // setRandomizeControl becomes visible to the tests.
    float parameterValue(int32_t index) const override { return rows[index]; }
    void setParameterValue(int32_t index, float value) override { rows[index] = value; }
    // A negative dfvl means no default velocity is offered; with it, addItem writes velocity 127,
    // and after dfvl = 90 new steps get 90.
    bool defaultVelocity(int32_t& velocity) override {
        if (dfvl < 0) return false;
        velocity = dfvl;
        return true;
    }
    // Pattern requests flagged internal are logged as 100 + p, external ones as p, and releases as
    // -1, so one integer log keeps all three kinds apart.
    void queuePatternKey(int32_t p, bool internal) override { keys.push_back(internal ? 100 + p : p); }
    void queuePatternKeyRelease() override { keys.push_back(-1); }
    // Records which phrase was asked for; a phrase with entries yields the four exportBytes and
    // size 4, and an empty phrase yields nullptr and size 0.
    const uint8_t* exportMidi(int32_t p, int32_t* size) override {
        exported = p;
        *size = phrases[p].count > 0 ? 4 : 0;
        return phrases[p].count > 0 ? exportBytes : nullptr;
    }
    // Handing out the host's own generator lets tests seed its random source right before a model
    // randomizes.
    ChordSeqRandomize& randomizer() override { return generator; }

    // Loads phrase p as the module's setData does: edit copy, then stored copy.
    void load(int32_t p, const ChordPhrase& phrase) {
        // Since both copies hold equal bytes after loading, a revert lands exactly on the phrase
        // as loaded.
        phrases[p] = phrase;
        stored[p] = phrase;
    }
    // Takes a raw copy of the whole edit phrase, padding included, which is what the byte-exact
    // undo, redo and randomize comparisons use.
    std::vector<uint8_t> bytes(int32_t p) const {
        const auto* b = reinterpret_cast<const uint8_t*>(&phrases[p]);
        return std::vector<uint8_t>(b, b + sizeof(ChordPhrase));
    }

    // phrases are the editable copies; stored copies are returned by storedPhrase and are what a
    // revert must reproduce.
    std::unique_ptr<ChordPhrase[]> phrases, stored;
    ChordPhrase clipboard, backup;
    BarClipboard bar;
    ChordSeqRandomize generator;
    int32_t current = 0;
    bool playing = false, remote = false;
    float position = 0.0f, speed = 1.0f;
    // The items that playingItems reports; empty unless a test fills it.
    std::vector<uint8_t> playingList;
    // Indexed with ChordSeqPatternModel::kRow constants; any row a test does not set stays 0.
    float rows[39] = {};
    int32_t dfvl = -1;
    std::vector<int32_t> keys;
    struct Change {
        int32_t phrase;
        bool resync;
    };
    std::vector<Change> changes;
    // Stays -1 until exportMidi has been asked for some phrase.
    int32_t exported = -1;
    uint8_t exportBytes[4] = {'M', 'T', 'h', 'd'};
};

// One step given by start and end positions rather than start and length; velocity defaults to 100
// when a brace list leaves it out.
struct ChordModelStep {
    float start, end;
    uint8_t command;
    uint8_t velocity = 100;
};

// Converts each step to a PhraseNote whose length is end minus start, with the last two fields 0,
// and writes them with notesToPhrase. For example {2.0, 2.5, 8} becomes start 2, length 0.5,
// command 8, velocity 100; the loop defaults to 0..4.
ChordPhrase chordModelPhraseOf(const std::vector<ChordModelStep>& steps, float loopStart = 0.0f, float loopEnd = 4.0f) {
    ChordPhrase p;
    p.loopStart = loopStart;
    p.loopEnd = loopEnd;
    std::vector<PhraseNote> notes;
    for (const ChordModelStep& s : steps) notes.push_back(PhraseNote{s.start, s.end - s.start, s.command, s.velocity, 0, 0});
    notesToPhrase(p, notes.data(), static_cast<int32_t>(notes.size()));
    return p;
}

// Steps of a phrase as {start, end, command} for table comparisons.
std::vector<ChordModelStep> chordModelStepsOf(const ChordPhrase& p) {
    // Walks the entries in stored order and keeps only those whose status is kChordStepStart,
    // pairing each with its end from findNoteOff, so indexes into the result follow entry order
    // and not time.
    std::vector<ChordModelStep> out;
    for (int32_t i = 0; i < p.count; ++i) {
        if (p.entries[i].status != kChordStepStart) continue;
        const int32_t end = findNoteOff(p, i);
        // A missing end shows up as end -1, which is how tests can recognize a step with no end
        // entry.
        out.push_back(ChordModelStep{p.entries[i].time, end < 0 ? -1.0f : p.entries[end].time, p.entries[i].command,
                                p.entries[i].velocity});
    }
    return out;
}

struct ChordModelFixture : ::testing::Test {
    // Both models share one host, and the set model also gets the pattern model. Seeding the
    // generator with 7 makes every randomization here repeatable.
    ChordModelFixture() {
        model = std::make_unique<ChordSeqPatternModel>(&host);
        set = std::make_unique<ChordSeqMultiPatternModel>(&host, model.get());
        model->setWallClock(clock.clock());
        host.generator.random().seed(7);
    }
    // The lambda reads host.current on each call, so snapshots follow whichever phrase is current
    // at that moment, not the one current when the driver was built.
    midiharness::PatternModelDriver driver() {
        return midiharness::PatternModelDriver(midiharness::PatternModelDriver::operationsOf(
            model.get(), model.get(), model.get(), [this] { return host.bytes(host.current); }));
    }
    ChordModelHost host;
    midiharness::ManualClock clock;
    std::unique_ptr<ChordSeqPatternModel> model;
    std::unique_ptr<ChordSeqMultiPatternModel> set;
};

TEST(ChordSeqStrumTypes, CodesOfCommandsAndCommandsOfCodes) {
    // Expected strum codes for commands 0..24; 23 and 24 map to -1, and so does 101 below.
    const int32_t expected[] = {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, -1, -1};
    for (int32_t c = 0; c < 25; ++c) EXPECT_EQ(strumCodeOfCommand(c), expected[c]) << "command " << c;
    EXPECT_EQ(strumCodeOfCommand(101), -1);
    // Maps codes 0..5 back to commands and feeds -1 as the seventh case; both -1 and code 0 give
    // command 8.
    const uint8_t written[] = {8, 10, 12, 5, 14, 8, 8};
    for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(commandOfStrumCode(k == 6 ? -1 : k), written[k]) << "code " << k;
}

TEST_F(ChordModelFixture, AddItemWritesAStepOrRefusesACoveredPosition) {
    // Lane 1 at 2.0 becomes item 0 with command 10 and a length of 0.249, so it ends at 2.249.
    EXPECT_EQ(model->addItem(2.0f, 1), 0);
    auto steps = chordModelStepsOf(host.phrases[0]);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].command, 10);
    EXPECT_EQ(steps[0].velocity, 127);  // no 'dfvl' answer
    EXPECT_FLOAT_EQ(steps[0].end, 2.249f);
    ASSERT_FALSE(host.changes.empty());
    // Adding a step must ask the host for a resync, not just report a change.
    EXPECT_TRUE(host.changes.back().resync);

    // 2.1 lies inside the step of command 10: refused; another command fits.
    EXPECT_EQ(model->addItem(2.1f, 1), -1);
    // From here on the host offers 90, so later steps take it instead of 127.
    host.dfvl = 90;
    // Lane 4 writes command 14, whose steps don't overlap the command-10 step, so the same
    // position is accepted.
    EXPECT_EQ(model->addItem(2.1f, 4), 1);
    // An earlier step of command 10 ends 0.001 before the next start.
    EXPECT_EQ(model->addItem(1.9f, 1), 0);
    steps = chordModelStepsOf(host.phrases[0]);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_FLOAT_EQ(steps[0].start, 1.9f);
    EXPECT_FLOAT_EQ(steps[0].end, 1.999f);
    EXPECT_EQ(steps[0].velocity, 90);
    EXPECT_EQ(steps[2].command, 14);
    // Three steps, each a start and an end entry, give six entries.
    EXPECT_EQ(host.phrases[0].count, 6);
}

TEST_F(ChordModelFixture, AStepIsRefusedWhenThePhraseHas511Or512Entries) {
    // The entries alternate between status 0x80 and 0x90 on command 8 and come in pairs 0.005
    // apart, 0.01 per pair. Each count is tried in turn on a freshly loaded phrase.
    for (int32_t filled : {510, 511, 512}) {
        ChordPhrase p;
        p.loopEnd = 16.0f;
        for (int32_t i = 0; i < filled; ++i)
            p.entries[i] = ChordPhraseEntry{static_cast<uint8_t>(i % 2 ? 0x80 : 0x90), 8, 100, 0,
                                            0.01f * static_cast<float>(i / 2) + (i % 2 ? 0.005f : 0.0f), 0};
        p.count = filled;
        host.load(0, p);
        // A new step needs two entries: 510 + 2 = 512 fits, while 511 or 512 entries refuse it and
        // leave the count as it was.
        const int32_t item = model->addItem(15.0f, 4);
        if (filled == 510) {
            EXPECT_GE(item, 0);
            EXPECT_EQ(host.phrases[0].count, 512);
        } else {
            EXPECT_EQ(item, -1) << filled << " entries";
            EXPECT_EQ(host.phrases[0].count, filled);
        }
    }
}

TEST_F(ChordModelFixture, ItemViewValuesSwitchAndResize) {
    host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 8}, {2.0f, 2.5f, 8}, {1.0f, 1.5f, 12}}, 0.0f, 8.0f));
    // A step without an end reaches to the loop end.
    ChordPhrase& p = host.phrases[0];
    // A start entry at 6.0 with command 5 and no matching end is appended by hand;
    // notifyLayoutChanged makes the model read the phrase again.
    p.entries[p.count++] = ChordPhraseEntry{0x90, 5, 64, 2, 6.0f, 0};
    model->notifyLayoutChanged();
    ASSERT_EQ(model->getNumItems(), 4);
    // The step without an end runs from 6.0 to the loop end 8.0, giving length 2. Command 5 has
    // strum code 3 in the table above, so values[0] is 3/127.
    EXPECT_FLOAT_EQ(model->getItem(0, 3).length, 2.0f);
    EXPECT_FLOAT_EQ(model->getItem(0, 3).values[0], 3.0f / 127.0f);
    EXPECT_FLOAT_EQ(model->getItem(0, 3).values[2], 1.0f);
    // The lane info bytes are read as six floats, of which words 0, 1 and 4 are checked.
    const PatternLaneInfo lane = model->getLaneInfo(0);
    float words[6];
    std::memcpy(words, lane.bytes, sizeof(words));
    EXPECT_EQ(words[0], 1.0f);
    EXPECT_EQ(words[1], 0.25f);
    EXPECT_EQ(words[4], 8.0f);
    EXPECT_EQ(model->getPropertyIndex(6), 2);
    EXPECT_EQ(model->getPropertyIndex(1), -1);

    // Strum type code 4 writes command 14 into the start and the end.
    EXPECT_EQ(model->setItemValue(0, 0, 0, 4.0f / 127.0f), 0);
    EXPECT_EQ(chordModelStepsOf(p)[0].command, 14);
    EXPECT_EQ(p.entries[findNoteOff(p, findStepStart(p, 0))].command, 14);
    EXPECT_FLOAT_EQ(model->getItem(0, 0).values[0], 4.0f / 127.0f);
    // A velocity value of 0.5 gives 63, since 0.5 × 127 = 63.5 is stored as 63.
    model->setItemValue(0, 1, 1, 0.5f);
    EXPECT_EQ(chordModelStepsOf(p)[1].velocity, 63);
    model->setItemValue(0, 1, 2, 1.0f);
    EXPECT_EQ(p.entries[findStepStart(p, 1)].variant, 2);
    // A step without an end keeps its command.
    model->setItemValue(0, 3, 0, 0.0f);
    EXPECT_EQ(chordModelStepsOf(p)[3].command, 5);

    // The mute switch sets kChordStepMuted on the end entry, and the item word goes from 1 to 2
    // and back when it is cleared.
    EXPECT_TRUE(model->setItemSwitch(0, 2, 2, true));
    EXPECT_EQ(model->getItem(0, 2).word, 2u);
    EXPECT_EQ(p.entries[findNoteOff(p, findStepStart(p, 2))].flags & kChordStepMuted, kChordStepMuted);
    model->setItemSwitch(0, 2, 2, false);
    EXPECT_EQ(model->getItem(0, 2).word, 1u);

    // Resizing stops 0.001 before the next step of the command, or at 15.999.
    model->resizeItem(0, 0, 5.0f);  // command 14 now: no later step of it
    EXPECT_FLOAT_EQ(chordModelStepsOf(p)[0].end, 4.999f);
    // 20.0 lies past the limit, so the end is clamped to 15.999.
    model->resizeItem(0, 0, 20.0f);
    EXPECT_FLOAT_EQ(chordModelStepsOf(p)[0].end, 15.999f);
    // Once the step is command 8 again, the command-8 step at 2.0 caps the resize at 1.999.
    model->setItemValue(0, 0, 0, 0.0f);  // back to command 8
    model->resizeItem(0, 0, 5.0f);
    EXPECT_FLOAT_EQ(chordModelStepsOf(p)[0].end, 1.999f);
    EXPECT_EQ(model->moveItem(0, 0, 3.0f), -1);
}

TEST_F(ChordModelFixture, MoveRemoveAndLoopPoints) {
    host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 8}, {2.0f, 3.0f, 8}, {1.0f, 1.5f, 12}}, 0.0f, 8.0f));
    ChordPhrase& p = host.phrases[0];
    // Moving item 1 to 3.0 with the flag set returns 1 and keeps three steps.
    EXPECT_EQ(model->moveItemAndSetValue(0, 1, 3.0f, true, 0.0f), 1);
    EXPECT_EQ(chordModelStepsOf(p).size(), 3u);
    // Moving the step at 1.0 (item 1) onto 2.5 as a bass step: it stays, the
    // bass step it starts inside is shortened to end before it.
    EXPECT_EQ(model->moveItemAndSetValue(0, 1, 2.5f, false, 0.0f), 0);
    auto steps = chordModelStepsOf(p);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_FLOAT_EQ(steps[1].start, 2.0f);
    // The overlapped step is cut 0.0001 before the moved one, a smaller gap than the 0.001 used by
    // addItem and resizeItem.
    EXPECT_FLOAT_EQ(steps[1].end, 2.4999f);
    EXPECT_FLOAT_EQ(steps[2].start, 2.5f);
    EXPECT_EQ(steps[2].command, 8);

    // removeItem reports -1 here while still removing the step: two steps remain, four entries.
    EXPECT_EQ(model->removeItem(0, 0), -1);
    EXPECT_EQ(chordModelStepsOf(p).size(), 2u);
    EXPECT_EQ(p.count, 4);

    // Loop values arrive normalized over 16 units: 0.125 × 16 = 2.0.
    model->setLoopEnd(0.125f);
    EXPECT_EQ(p.loopEnd, 2.0f);
    // 0.5 × 16 = 8 would pass the end at 2, so the start is clamped to 2 − 1 = 1.
    model->setLoopStart(0.5f);  // at most one unit before the end
    EXPECT_EQ(p.loopStart, 1.0f);
    model->setLoopEnd(0.0f);  // at least one unit after the start
    EXPECT_EQ(p.loopEnd, 2.0f);
    float s = 0, e = 0;
    // The range is reported back normalized: 1/16 and 2/16.
    model->getLoopRange(&s, &e);
    EXPECT_FLOAT_EQ(s, 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(e, 2.0f / 16.0f);

    // Play position: position x speed, wrapped once when before the loop.
    p.loopStart = 0.0f;
    p.loopEnd = 4.0f;
    // -1 means the host is not playing.
    EXPECT_EQ(model->getPlayPosition(), -1.0f);
    host.playing = true;
    host.position = 1.5f;
    host.speed = 2.0f;
    // With position 1.5 and speed 2.0 the product is 3.0, which the model reports as 0.75 for a
    // 0..4 loop.
    EXPECT_FLOAT_EQ(model->getPlayPosition(), 0.75f);
    host.playingList = {2, 0};
    int32_t keys[16];
    // The active keys come straight from playingItems, in playingList order.
    EXPECT_EQ(model->getActiveKeys(keys), 2);
    EXPECT_EQ(keys[0], 2);
}

TEST_F(ChordModelFixture, CopyPhraseToFourBarsAndBars) {
    host.load(0, chordModelPhraseOf({{0.0f, 0.5f, 8}, {1.0f, 2.5f, 14}, {3.5f, 4.0f, 8}}, 0.0f, 3.0f));
    // Macro 0 stretches the 0..3 loop to 0..16 by repeating the steps inside it every 3 units; the
    // step at 3.5 lies outside the loop and is dropped.
    model->performMacroAction(0, 0.0f);
    ChordPhrase& p = host.phrases[0];
    EXPECT_EQ(p.loopStart, 0.0f);
    EXPECT_EQ(p.loopEnd, 16.0f);
    // The two steps inside the 3-unit loop, six times; the copy at 16 is not kept.
    std::vector<float> bass, strums;
    for (const ChordModelStep& s : chordModelStepsOf(p)) (s.command == 8 ? bass : strums).push_back(s.start);
    EXPECT_EQ(bass, (std::vector<float>{0, 3, 6, 9, 12, 15}));
    EXPECT_EQ(strums, (std::vector<float>{1, 4, 7, 10, 13}));
    // The last copy is the bass step at 15 of length 0.5, ending at 15.5.
    EXPECT_FLOAT_EQ(chordModelStepsOf(p).back().end, 15.5f);

    // Copy bar 1 and paste it over bar 3.
    model->performMacroAction(1, 1.0f);
    EXPECT_EQ(host.bar.count, 3);
    EXPECT_FLOAT_EQ(host.bar.notes[0].start, 0.0f);
    // Pasting at bar 3 replaces its 12, 13 and 15 with 12, 14 and 15, the bar-1 notes shifted by
    // 8.
    model->performMacroAction(2, 3.0f);
    std::vector<float> bar3;
    for (const ChordModelStep& s : chordModelStepsOf(p))
        if (s.start >= 12.0f) bar3.push_back(s.start);
    EXPECT_EQ(bar3, (std::vector<float>{12.0f, 14.0f, 15.0f}));

    // Copies stop where the phrase's 256 steps are full.
    std::vector<ChordModelStep> many;
    // Twenty alternating steps in a 0..1 loop make 40 entries; filling 16 units would need 640, so
    // copying stops at 512.
    for (int32_t i = 0; i < 20; ++i) many.push_back({0.04f * static_cast<float>(i), 0.04f * static_cast<float>(i) + 0.02f, static_cast<uint8_t>(i % 2 ? 8 : 10)});
    host.load(1, chordModelPhraseOf(many, 0.0f, 1.0f));
    host.current = 1;
    model->performMacroAction(0, 0.0f);
    EXPECT_EQ(host.phrases[1].count, 512);
}

TEST_F(ChordModelFixture, PasteBarWithAnEmptyClipboardOnlyTakesThePreEditSnapshot) {
    host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 8}}));
    const auto before = host.bytes(0);
    // With nothing copied the phrase bytes don't change, yet a history entry is taken; it alone is
    // not enough for canUndo.
    model->performMacroAction(2, 0.0f);
    EXPECT_EQ(host.bytes(0), before);
    EXPECT_EQ(model->historyOf(0).count(), 1);
    EXPECT_FALSE(model->canUndo());
}

TEST_F(ChordModelFixture, UndoRedoRevertAndGestureCancelAreByteExact) {
    host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 8}, {1.0f, 2.0f, 14}}));
    // Seven edits that each take a different path through the model, ending with the stretch
    // macro.
    const std::vector<std::function<void()>> edits = {
        [&] { model->addItem(2.0f, 2); },
        [&] { model->setItemValue(0, 0, 1, 0.2f); },
        [&] { model->setItemSwitch(0, 1, 2, true); },
        [&] { model->resizeItem(0, 0, 0.5f); },
        [&] { model->moveItemAndSetValue(0, 0, 3.0f, false, 3.0f / 127.0f); },
        [&] { model->removeItem(0, 0); },
        [&] { model->performMacroAction(0, 0.0f); },
    };
    // Each edit on a fresh model: after an undo and a redo the next edit's
    // push only settles the history.
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        // A new model per edit keeps earlier histories from leaking into each case.
        model = std::make_unique<ChordSeqPatternModel>(&host);
        model->setWallClock(clock.clock());
        auto fresh = driver();
        // The driver logs the model's notifications into its codes, and the last code is expected
        // to be 1.
        model->addListener(&midiharness::PatternModelDriver::record, &fresh);
        host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 8}, {1.0f, 2.0f, 14}}));
        // Opening a new undo group first makes the edit an undo step of its own.
        model->editGesture(GestureNewUndoGroup);
        fresh.expectEditUndoRedo(edits[i]);
        EXPECT_FALSE(fresh.codes.empty());
        EXPECT_EQ(fresh.codes.back(), 1);
        model->removeListener(&midiharness::PatternModelDriver::record, &fresh);
    }
    // model is now the one left by the last edit, so the revert runs after the macro edit.
    auto d = driver();
    model->addListener(&midiharness::PatternModelDriver::record, &d);
    d.expectRevertTo([&] {
        const auto* b = reinterpret_cast<const uint8_t*>(&host.stored[0]);
        return std::vector<uint8_t>(b, b + sizeof(ChordPhrase));
    }());
    EXPECT_TRUE(model->canUndo());  // the revert is a step of its own

    // A cancelled gesture puts the phrase back as it was at its start.
    const auto start = host.bytes(0);
    // Cancel comes before End, so End has nothing left to commit and the phrase is back to its
    // bytes at Begin.
    model->editGesture(GestureBegin);
    model->addItem(3.0f, 0);
    model->editGesture(GestureCancel);
    model->editGesture(GestureEnd);
    EXPECT_EQ(host.bytes(0), start);
}

TEST_F(ChordModelFixture, RandomizeSeriesBrowsesByteExactAndStaysWithItsPhrase) {
    host.load(0, chordModelPhraseOf({{0.0f, 1.0f, 14}, {1.0f, 2.0f, 8}, {2.0f, 2.5f, 10}, {3.0f, 3.5f, 5}}));
    auto d = driver();
    // Seeding 11 before each draw makes the five results repeatable.
    const auto results = d.expectRandomizeBrowse(5, [&] { host.generator.random().seed(11); });
    EXPECT_EQ(model->getRandomizationSteps(true), 0);
    EXPECT_EQ(model->getRandomizationSteps(false), 5);  // the series start is one
    // The series starts over from the same base: a new result after browsing
    // back is made from the phrase as loaded, not from the one shown.
    host.generator.random().seed(11);
    model->previousRandomization();
    model->randomize();
    EXPECT_EQ(host.bytes(0), results[0]);
    EXPECT_EQ(model->getRandomizationSteps(true), 0);

    // Another phrase starts its own series: phrase 0's start never lands in it.
    host.load(3, chordModelPhraseOf({{0.0f, 0.5f, 12}}));
    host.current = 3;
    // With the phrase row at 0 the commands stay, so phrase 3's only step keeps command 12.
    host.rows[ChordSeqPatternModel::kRowRandPhrase] = 0.0f;
    model->randomize();
    auto steps = chordModelStepsOf(host.phrases[3]);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].command, 12);

    // A randomizer row change starts a new series.
    host.current = 0;
    // Control 1 is written to the kRowRandVelo row of the host.
    model->setRandomizeControl(1, 0.0f);
    EXPECT_EQ(host.rows[ChordSeqPatternModel::kRowRandVelo], 0.0f);
    const auto controls = model->getRandomizeControls();
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[2].name, "Strum Type");
    EXPECT_EQ(controls[0].value, 0.0f);
}

TEST_F(ChordModelFixture, LevelVariationAloneKeepsEveryStep) {
    // Velocities 1, 127, 2 and 60 sit at both ends of the range.
    ChordPhrase p = chordModelPhraseOf({{0.0f, 1.0f, 14, 1}, {1.0f, 2.0f, 8, 127}, {2.0f, 2.5f, 10, 2}, {3.0f, 3.5f, 5, 60}});
    host.load(0, p);
    host.rows[ChordSeqPatternModel::kRowRandPhrase] = 0.0f;
    host.rows[ChordSeqPatternModel::kRowRandDepth] = 1.0f;
    bool changed = false;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // Each seed starts a series of its own before randomizing.
        model->resetRandomizeHistory();
        host.generator.random().seed(seed);
        model->randomize();
        const ChordPhrase& r = host.phrases[0];
        // Count, status, command and time must stay equal entry for entry; only velocities may
        // move, start velocities never below 1.
        ASSERT_EQ(r.count, p.count);
        for (int32_t i = 0; i < r.count; ++i) {
            EXPECT_EQ(r.entries[i].status, p.entries[i].status);
            EXPECT_EQ(r.entries[i].command, p.entries[i].command);
            EXPECT_EQ(r.entries[i].time, p.entries[i].time);
            if (r.entries[i].status == kChordStepStart) {
                EXPECT_GE(r.entries[i].velocity, 1);
            }
            changed |= r.entries[i].velocity != p.entries[i].velocity;
        }
    }
    EXPECT_TRUE(changed);
}

TEST(ChordSeqRandomizeGenerate, FullLevelReplacesEveryGroupByItsLane) {
    ChordSeqRandomize r;
    // Any depth of 0.9 or more is reported as level 1.0.
    r.setDepth(0.9f);
    EXPECT_EQ(r.level(), 1.0f);
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        ChordPhrase p = chordModelPhraseOf({{0.0f, 0.5f, 14}, {1.0f, 1.5f, 14}, {2.0f, 2.5f, 14}, {3.0f, 3.5f, 14}});
        r.random().seed(seed);
        r.generate(p);
        std::set<int32_t> commands;
        for (const ChordModelStep& s : chordModelStepsOf(p)) commands.insert(s.command);
        EXPECT_TRUE(commands.count(8)) << "bass steps in place of the strums, seed " << seed;
        // Only the five commands that commandOfStrumCode writes may appear.
        for (int32_t c : commands) EXPECT_TRUE(c == 8 || c == 10 || c == 12 || c == 5 || c == 14) << c;
        // A straight phrase gets lanes on the sixteenth grid.
        for (const ChordModelStep& s : chordModelStepsOf(p)) EXPECT_EQ(s.start * 4.0f, std::round(s.start * 4.0f));
        // The upper or full strums all come from lane 3's one command.
        EXPECT_FALSE(commands.count(5) && commands.count(14));
        // The range of a phrase whose last entry lies in bar 1 ends at 4.
        EXPECT_EQ(r.loopRangeEnd(), 4.0f);
        for (const ChordModelStep& s : chordModelStepsOf(p)) EXPECT_LT(s.start, 4.0f);
    }
}

TEST(ChordSeqRandomizeGenerate, EmptyPhrasesHighCommandsAndTheBounds) {
    ChordSeqRandomize r;
    r.setDepth(0.1f);
    // An empty phrase: lanes over 0..16, written only before its loop end.
    ChordPhrase empty;
    // Only the loop end is set, so the lanes may still run past 4 while written steps stop before
    // 3.
    empty.loopEnd = 3.0f;
    r.random().seed(3);
    r.generate(empty);
    EXPECT_GT(empty.count, 0);
    float latest = 0.0f;
    for (int32_t k = 0; k < ChordSeqRandomize::kLaneCount; ++k)
        for (int32_t i = 0; i < r.lane(k).count; ++i) latest = std::max(latest, r.lane(k).notes[i].start);
    EXPECT_GT(latest, 4.0f);
    for (const ChordModelStep& s : chordModelStepsOf(empty)) EXPECT_LT(s.start, 3.0f);
    EXPECT_EQ(empty.loopEnd, 3.0f);

    // Commands above 22 are never collected.
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        // Commands 30 and 48 must never come back in the result.
        ChordPhrase p = chordModelPhraseOf({{0.0f, 1.0f, 30}, {1.0f, 2.0f, 8}, {2.0f, 2.5f, 48}});
        r.random().seed(seed);
        r.generate(p);
        for (const ChordModelStep& s : chordModelStepsOf(p)) EXPECT_LE(s.command, 22);
    }

    // 255 full strums on a triplet grid: group 4 holds 150, the lanes run on
    // the triplet grid, and no result holds more than 512 entries.
    std::vector<ChordModelStep> triplets;
    // Three steps share each time (i / 3) / 6 with commands 14, 15 and 16 in turn, so 85 times on
    // the sixth grid make 255 steps and 510 entries.
    for (int32_t i = 0; i < 255; ++i) {
        const float t = static_cast<float>(i / 3) / 6.0f;
        triplets.push_back({t, t + 0.1f, static_cast<uint8_t>(14 + i % 3)});
    }
    const ChordPhrase dense = chordModelPhraseOf(triplets, 0.0f, 16.0f);
    ASSERT_EQ(dense.count, 510);
    bool filled = false;
    for (float depth : {0.1f, 0.5f, 1.0f}) {
        r.setDepth(depth);
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            ChordPhrase p = dense;
            r.random().seed(seed);
            r.generate(p);
            EXPECT_LE(p.count, 512);
            EXPECT_LE(r.group(4).count, ChordSeqRandomize::kListCapacity);
            filled |= p.count == 512;
            for (int32_t k = 0; k < ChordSeqRandomize::kLaneCount; ++k)
                for (int32_t i = 0; i < r.lane(k).count; ++i) {
                    // Lane starts times 6 must be within 0.001 of a whole number.
                    const float sixths = r.lane(k).notes[i].start * 6.0f;
                    ASSERT_NEAR(sixths, std::round(sixths), 1e-3) << "a triplet phrase gets triplet lanes";
                }
        }
    }
    // A dense draw: five full lanes would write about 760 entries.
    ChordPhrase p = dense;
    r.setDepth(1.0f);
    // Seed 850 at depth 1 is a draw that fills the phrase to exactly 512 entries.
    r.random().seed(850);
    r.generate(p);
    EXPECT_EQ(p.count, 512);
    filled |= p.count == 512;
    EXPECT_TRUE(filled);
}

TEST(ChordSeqRandomizeGenerate, ListOperations) {
    using Note = ChordSeqRandomize::Note;
    ChordSeqRandomize::NoteList list;
    for (const Note& n : {Note{0.0f, 1.0f, 8, 100, 0, 0}, Note{0.00005f, 0.5f, 8, 90, 0, 0},
                          Note{0.5f, 0.5f, 8, 80, 0, 0}, Note{0.5f, 0.5f, 10, 70, 0, 0}, Note{1.0f, 0.5f, 8, 60, 0, 0}})
        list.add(n);
    // Three of the five notes remain: the first command-8 note, the command-10 note at 0.5 and the
    // command-8 note at 1.0.
    ChordSeqRandomize::removeDuplicateNotes(list);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.notes[0].velocity, 100);
    EXPECT_EQ(list.notes[1].command, 10);
    EXPECT_EQ(list.notes[2].velocity, 60);

    ChordSeqRandomize::NoteList full;
    // add stops taking notes at kListCapacity, well below 200.
    for (int32_t i = 0; i < 200; ++i) full.add(Note{static_cast<float>(i), 0.5f, 8, 100, 0, 0});
    EXPECT_EQ(full.count, ChordSeqRandomize::kListCapacity);

    // mixNotes: x above 0.5 with a losing draw keeps the group.
    rux::platform::Random random(1);
    ChordSeqRandomize::NoteList group = list;
    ChordSeqRandomize::NoteList lane;
    lane.add(Note{0.1f, 0.2f, 12, 1, 0, 0});
    for (int32_t i = 0; i < 20; ++i) {
        ChordSeqRandomize::NoteList g = list;
        // With x 0.9 each result either keeps the group's count or has the lane's single note.
        ChordSeqRandomize::mixNotes(g, lane, 0.9f, random);
        EXPECT_TRUE(g.count == list.count || g.count == 1);
    }
    // Nearest borrowing takes whole donor notes.
    ChordSeqRandomize::borrowNotes(group, lane, random);
    for (int32_t i = 0; i < group.count; ++i)
        EXPECT_TRUE(group.notes[i].command == 12 || group.notes[i].velocity == list.notes[i].velocity);
}

TEST_F(ChordModelFixture, PhraseSetSelectsCopiesPastesClearsAndExports) {
    host.load(2, chordModelPhraseOf({{0.0f, 1.0f, 8}}, 1.0f, 8.0f));
    host.current = 5;
    int32_t count = 0;
    // With nothing else chosen, the selection is just the host's current phrase 5.
    const int32_t* selected = set->getSelectedPatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(*selected, 5);
    EXPECT_EQ(set->getCurrentPattern(), 5);
    // Labels are empty, including for index 99.
    EXPECT_STREQ(set->getPatternLabel(3), "");
    EXPECT_STREQ(set->getPatternLabel(99), "");

    set->selectPattern(4, 0);
    set->releasePatternSelect();
    host.remote = true;
    set->selectPattern(6, 0);
    set->releasePatternSelect();
    set->selectPattern(12, 0);
    // Of the three selections, 4 is logged as external, 12 as internal 106, and the remote
    // selection of 6 adds nothing.
    EXPECT_EQ(host.keys, (std::vector<int32_t>{4, -1, 106}));

    // A never-filled clipboard empties the phrase.
    set->pastePattern(2);
    EXPECT_EQ(host.phrases[2].count, 0);
    // Apart from an empty phrase, the paste leaves the loop end at 4.
    EXPECT_EQ(host.phrases[2].loopEnd, 4.0f);
    host.load(2, chordModelPhraseOf({{0.0f, 1.0f, 8}}, 1.0f, 8.0f));
    set->copyPattern(2);
    set->pastePattern(7);
    // Copy then paste must reproduce phrase 2 byte for byte in phrase 7 and report phrase 7.
    EXPECT_EQ(std::memcmp(&host.phrases[7], &host.phrases[2], sizeof(ChordPhrase)), 0);
    EXPECT_TRUE(host.changes.back().phrase == 7);
    set->clearPattern(7);
    EXPECT_EQ(host.phrases[7].count, 0);
    EXPECT_EQ(host.phrases[7].loopStart, 1.0f);  // the loop stays
    EXPECT_EQ(host.phrases[7].loopEnd, 8.0f);

    int32_t size = -1;
    // Export passes through to the host and returns its four bytes for a phrase that has entries.
    EXPECT_NE(set->exportMidiFile(2, &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(host.exported, 2);
    EXPECT_EQ(set->exportMidiFile(7, &size), nullptr);
    EXPECT_EQ(size, 0);
    // A negative index yields nullptr.
    EXPECT_EQ(set->exportMidiFile(-1, &size), nullptr);
    EXPECT_EQ(set->getEventList(2, &size), nullptr);
    EXPECT_EQ(size, 0);
    set->importMidiData(0, nullptr, 10);
    EXPECT_EQ(set->addListener(&midiharness::PatternModelDriver::record, nullptr), 1);
}

} // namespace
