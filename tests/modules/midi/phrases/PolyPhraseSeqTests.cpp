// The polyphonic phrase sequencer as a module: keys, transposition, Note
// Range modes, hold, data ids and their answers.

#include <array>

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// A one-event phrase 0 (note 12 at 0, one unit) on a loop of 4 units.
void oneNotePhrase(PolyRig& r, int32_t p = 0) {
    // Loads through the module's data interface at id RowPhrase1 + p rather than storePhrase, then
    // renders a block.
    r.data(PolyPhraseSeq::RowPhrase1 + p, phraseBytes<PhraseEvent>({polyEvent(0.0f, 1.0f, 12)}, 0.0f, 4.0f));
    r.rig.render(64);
}

TEST(PolyPhraseSeq, KeysStartPhrasesAndOthersAreSwallowedOrPassed) {
    struct Case {
        const char* name;
        float noteRange;        // normalised Note Range
        bool active;
        uint8_t key;
        bool starts;            // the phrase starts
        int32_t phrase;         // current phrase afterwards
        int forwardedNoteOns;   // raw note-ons the recorder got
    };
    // At Note Range 0.5, keys 36..47 select phrases 0..11 and key 35 is swallowed. At 1.0, key 40
    // still selects phrase 4 but key 60 passes raw. At 0.0, key 60 starts the current phrase. With
    // Active off, key 36 passes untouched.
    const Case cases[] = {
        {"Active off: passes through", 0.5f, false, 36, false, 0, 1},
        {"key 35 is swallowed", 0.5f, true, 35, false, 0, 0},
        {"key 36 starts phrase 0", 0.5f, true, 36, true, 0, 0},
        {"key 47 starts phrase 11", 0.5f, true, 47, true, 11, 0},
        {"Play Notes: key 60 passes", 1.0f, true, 60, false, 0, 1},
        {"Play Notes: key 40 starts phrase 4", 1.0f, true, 40, true, 4, 0},
        {"Trigger Phrase: key 60 starts the current phrase", 0.0f, true, 60, true, 0, 0},
    };
    for (const Case& c : cases) {
        PolyRig r("PolyPhraseSeq");
        // All twelve slots get the one-note phrase, so any phrase selected plays note 12.
        for (int32_t p = 0; p < 12; ++p) oneNotePhrase(r, p);
        r.module->setParameter(PolyPhraseSeq::RowNoteRange, c.noteRange);
        r.module->setParameter(PolyPhraseSeq::RowActive, c.active ? 1.0f : 0.0f);
        r.rig.render(64);
        r.recorder->clear();
        r.send(0x90, c.key, 100);
        r.rig.render(64);
        EXPECT_EQ(r.seq->isPlaying(), c.starts) << c.name;
        EXPECT_EQ(r.seq->currentPhrase(), c.phrase) << c.name;
        EXPECT_EQ(countStatus(*r.recorder, 0x90), c.forwardedNoteOns) << c.name;
        if (c.starts) {
            const auto ons = noteOns(*r.recorder);
            ASSERT_FALSE(ons.empty()) << c.name;
            EXPECT_EQ(ons[0].key, 60) << c.name << ": untransposed";
        }
    }
}

TEST(PolyPhraseSeq, TransposingKeysMoveThePhrase) {
    PolyRig r("PolyPhraseSeq");
    oneNotePhrase(r);
    const struct {
        uint8_t key;
        int32_t transposition;
        const char* text;
    } steps[] = {{60, 0, "C"}, {72, 12, "C"}, {48, -12, "C"}, {63, 3, "D#"}};
    // Key 60 is transposition 0, so each key's offset is key − 60. Id 83 answers the note name in
    // a 16-byte text.
    for (const auto& s : steps) {
        r.send(0x90, s.key, 100);
        r.rig.render(64);
        EXPECT_EQ(r.seq->transposition(), s.transposition) << int(s.key);
        int32_t size = 0;
        EXPECT_STREQ(static_cast<const char*>(r.module->getData(83, &size)), s.text);
        EXPECT_EQ(size, 16);
    }
    // Key 72 while playing: transposition +12, notes start at key 72.
    r.send(0x90, 72, 100);
    r.renderTo(r.rig.now() + 24000 * 4);
    r.recorder->clear();
    // Pressing it again changes nothing: no note is cut, none restarts.
    r.send(0x90, 72, 100);
    r.rig.render(64);
    // An empty log shows the repeated key caused no note-off and no restart.
    EXPECT_TRUE(r.recorder->log.empty());
    EXPECT_EQ(r.seq->transposition(), 12);
    r.renderTo(r.rig.now() + 24000 * 4);
    const auto ons = noteOns(*r.recorder);
    ASSERT_FALSE(ons.empty());
    EXPECT_EQ(ons[0].key, 72);
}

TEST(PolyPhraseSeq, SustainLatchAndAllNotesOffControlPlayback) {
    PolyRig r("PolyPhraseSeq");
    oneNotePhrase(r);
    // Controller 64 at 101 acts as pedal down and at 100 as pedal up.
    r.send(0xB0, 64, 101);
    r.send(0x90, 36, 100);
    r.send(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isPlaying()) << "the pedal holds the phrase";
    r.send(0xB0, 64, 100);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying()) << "lifting it with no key held stops";
    EXPECT_EQ(countStatus(*r.recorder, 0xB0, 64), 0) << "the pedal is consumed";

    r.module->setParameter(PolyPhraseSeq::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.send(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isPlaying()) << "latched";
    r.recorder->clear();
    // Controller 123 stops latched playback and is also passed on.
    r.send(0xB0, 123, 0);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    EXPECT_GE(countStatus(*r.recorder, 0xB0, 123), 1) << "controller 123 is forwarded";

    r.module->setParameter(PolyPhraseSeq::RowLatch, 0.0f);
    r.send(0x90, 36, 100);
    r.rig.render(64);
    r.send(0x80, 36, 0);
    r.rig.render(64);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying()) << "releasing the last key stops at the next block";
    // Each start and each stop reports to tag "play", so an even count leaves none unpaired.
    EXPECT_EQ(r.rig.owner()->countOf(tag("play")) % 2, 0) << "every start reported, every stop too";
}

TEST(PolyPhraseSeq, NamesAndAnswersWhileStopped) {
    PolyRig r("PolyPhraseSeq");
    const std::string ok(125, 'a'), tooLong(126, 'b');
    // Id 31 accepts 125 characters and answers with a 128-byte block. Id 32 rejects 126 characters
    // whatever the block length.
    EXPECT_TRUE(r.data(31, ok.c_str(), 125));
    EXPECT_FALSE(r.data(32, tooLong.c_str(), 126));
    EXPECT_FALSE(r.data(32, tooLong.c_str(), 127)) << "a text of 126 characters in a longer block";
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(r.module->getData(31, &size))), ok);
    EXPECT_EQ(size, 128);

    // While stopped these answers are empty: null with size 0, and -1 for ids 69 and 75.
    EXPECT_EQ(r.module->getData(tag("curp"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(r.module->getData(tag("lpfr"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FLOAT_EQ(r.answer<float>(69), -1.0f);
    EXPECT_FLOAT_EQ(r.answer<float>(75), -1.0f);
    EXPECT_EQ(r.answer<int32_t>(86), 12 * 12 + 8 * 32) << "the default phrase and eleven empty ones";
    // An unknown id is neither answered nor accepted.
    EXPECT_EQ(r.module->getData(12345, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(r.data(12345, nullptr, 0));

    // Id 68 answers seven int32 values, 28 bytes. Entry 1 is 0 while stopped and 1 while running.
    const auto transport = r.answer<std::array<int32_t, 7>>(68, &size);
    EXPECT_EQ(size, 28);
    EXPECT_EQ(transport[0], -1);
    EXPECT_EQ(transport[1], 0) << "not running";

    // While playing: position, fraction, samples to the loop end.
    r.send(0x90, 36, 100);
    // One unit into phrase 0, whose loop is 8 units here: position about 1.0, fraction 1/8, and 7
    // units (168000 samples) left to the loop end.
    r.renderTo(r.rig.now() + 24000);
    EXPECT_NEAR(r.answer<float>(69), 1.0f, 0.05f);
    EXPECT_NEAR(r.answer<float>(75), 1.0f / 8.0f, 0.01f);
    EXPECT_NEAR(r.answer<int32_t>(tag("lpfr")), 7 * 24000, 600);
    EXPECT_EQ((r.answer<std::array<int32_t, 7>>(68)[1]), 1);
}

TEST(PolyPhraseSeq, DisabledInputWhileKeysAreHeldStopsOnlyUntilTheNextStart) {
    PolyRig r("PolyPhraseSeq");
    oneNotePhrase(r);
    r.module->setParameter(PolyPhraseSeq::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.rig.render(64);
    // After this id arrives, playback stops even though latch is on.
    r.data(tag("Vyzz"), nullptr, 0);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    // A new start clears the flag: latched playback survives the release again.
    r.send(0x80, 36, 0);
    // The new press clears that state, so the release that follows leaves latched playback running
    // across two blocks.
    r.send(0x90, 36, 100);
    r.send(0x80, 36, 0);
    r.rig.render(64);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying());
}

TEST(PolyPhraseSeq, EditorStartsPlayAndStopTravelToTheNextBlock) {
    PolyRig r("PolyPhraseSeq");
    oneNotePhrase(r, 3);
    const int32_t three = 3;
    // Selecting phrase 3 is queued and plays only once the next block renders.
    r.dataValue(tag("patt"), three);
    EXPECT_FALSE(r.seq->isPlaying()) << "nothing happens before the next block";
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying());
    EXPECT_EQ(r.seq->currentPhrase(), 3);
    r.data(tag("stop"), nullptr, 0);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    // Id 66 starts playback held, which entry 3 of the id 68 answer reports as 1.
    r.data(66, nullptr, 0);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying());
    EXPECT_EQ((r.answer<std::array<int32_t, 7>>(68)[3]), 1) << "'play' holds the phrase (sustained)";
    const uint8_t reset = 1;
    // A 1 written to tag "prer" stops playback at the next block.
    r.data(tag("prer"), &reset, 1);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
}

} // namespace
