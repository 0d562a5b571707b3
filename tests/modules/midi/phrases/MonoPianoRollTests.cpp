// The monophonic piano roll as a module and its phrase data: keys, Note
// Range modes, hold, recording, data ids, the monophonic insert rule, loops
// and the 64-event bound.

#include <array>

#include "modules/midi/phrases/MonoPhraseData.h"
#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// Same as the player helper, but it writes to phrase row p, so several phrases can be loaded into
// one rig.
void loadMono(MonoRig& r, const std::vector<MonoPhraseEvent>& events, float loopStart = 0.0f, float loopEnd = 4.0f,
              int32_t p = 0) {
    r.data(MonoPianoRoll::RowPhrase1 + p, phraseBytes(events, loopStart, loopEnd));
    r.rig.render(64);
    r.recorder->clear();
}

// With Note Range 0, key 40 selects phrase 4, which puts the phrase keys from 36 upward, and key
// 30 does nothing. In Transpose mode (0.5), key 60 is the zero point, so 48 gives -12. In Play
// Notes mode (1.0), the key is forwarded as a single note-on and nothing starts.
TEST(MonoPianoRoll, KeysSelectTransposeOrPassThrough) {
    struct Case {
        const char* name;
        float noteRange;
        uint8_t key;
        bool starts;
        int32_t phrase;
        int32_t transposition;
        int forwarded;
    };
    const Case cases[] = {
        {"key 30 is swallowed", 0.0f, 30, false, 0, 0, 0},
        {"key 40 makes phrase 4 current and starts it", 0.0f, 40, true, 4, 0, 0},
        {"Transpose: key 60 plays untransposed", 0.5f, 60, true, 0, 0, 0},
        {"Transpose: key 48 is an octave down", 0.5f, 48, true, 0, -12, 0},
        {"Play Notes: key 60 passes", 1.0f, 60, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        MonoRig r("MonoPianoRoll");
        // All twelve phrases hold a note 12, so any phrase key that starts playback produces key
        // 60 plus the transposition.
        for (int32_t p = 0; p < 12; ++p) loadMono(r, {monoEvent(0.0f, 1.0f, 12)}, 0.0f, 4.0f, p);
        r.module->setParameter(MonoPianoRoll::RowNoteRange, c.noteRange);
        // One block is rendered after the parameter change, and the recorder is cleared, so only
        // the key press under test is counted.
        r.rig.render(64);
        r.recorder->clear();
        r.send(0x90, c.key, 100);
        r.rig.render(64);
        EXPECT_EQ(r.seq->isPlaying(), c.starts) << c.name;
        EXPECT_EQ(r.seq->currentPhrase(), c.phrase) << c.name;
        EXPECT_EQ(r.seq->transposition(), c.transposition) << c.name;
        EXPECT_EQ(countStatus(*r.recorder, 0x90), c.forwarded) << c.name;
        if (c.starts) {
            ASSERT_FALSE(noteOns(*r.recorder).empty()) << c.name;
            EXPECT_EQ(noteOns(*r.recorder)[0].key, 60 + c.transposition) << c.name;
        }
    }
}

// A 4-unit note is still sounding when key 63 arrives at 12000 samples, so transposition becomes
// +3. The only output is one event with first byte 0x20 whose float field at offset 4 is 3.0. No
// new note-on or note-off is sent.
TEST(MonoPianoRoll, ALongNoteIsRetunedNotRestarted) {
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowNoteRange, 0.5f);
    loadMono(r, {monoEvent(0.0f, 4.0f, 12)});
    r.send(0x90, 60, 100);
    r.renderTo(r.rig.now() + 12000);
    r.recorder->clear();
    r.send(0x90, 63, 100);
    r.rig.render(512);
    ASSERT_EQ(r.recorder->log.size(), 1u) << describe(heard(*r.recorder));
    EXPECT_EQ(r.recorder->log[0].bytes[0], 0x20);
    EXPECT_FLOAT_EQ(fieldOf(r.recorder->log[0], 4), 3.0f);
    EXPECT_EQ(r.seq->transposition(), 3);
}

// After release, playback stops in the next block, not at once. That block sends one controller
// 123 and a "play" notification whose first byte is 0.
TEST(MonoPianoRoll, ReleasingKeysStopsOrHoldsByLatch) {
    MonoRig r("MonoPianoRoll");
    loadMono(r, {monoEvent(0.0f, 1.0f, 12), monoEvent(2.0f, 1.0f, 14)});
    r.send(0x90, 36, 100);
    r.rig.render(64);
    r.send(0x80, 36, 0);
    EXPECT_TRUE(r.seq->isPlaying()) << "the stop waits for the next block";
    r.recorder->clear();
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    EXPECT_EQ(countStatus(*r.recorder, 0xB0, 123), 1);
    const auto& n = r.rig.owner()->notifications;
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().id, tag("play"));
    EXPECT_EQ(n.back().bytes[0], 0);

    // With latch on, press and release happen before any render, yet playback continues across two
    // blocks.
    r.module->setParameter(MonoPianoRoll::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.send(0x80, 36, 0);
    r.rig.render(64);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying()) << "latched";

    // Three keys held without latch: releasing one ends nothing.
    r.module->setParameter(MonoPianoRoll::RowLatch, 0.0f);
    // Controller 123 is sent into the module before the three-key case, and latch is switched off
    // first.
    r.send(0xB0, 123, 0);
    for (int32_t p : {1, 2}) loadMono(r, {monoEvent(0.0f, 1.0f, 12), monoEvent(2.0f, 1.0f, 14)}, 0.0f, 4.0f, p);
    for (uint8_t k : {36, 37, 38}) r.send(0x90, k, 100);
    r.rig.render(64);
    r.recorder->clear();
    // Releasing 37 while 36 and 38 are still held stops nothing and sends no note-off.
    r.send(0x80, 37, 0);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying());
    EXPECT_EQ(countStatus(*r.recorder, 0x80), 0);
}

// The phrase plays for 2.25 units (54000 samples), then key 37 switches to phrase 1 while the song
// position is set to 0.75. Phrase 1's note 19 plays as key 67.
TEST(MonoPianoRoll, APhraseKeyOnChannelTwoKeepsThePosition) {
    for (const uint8_t status : {uint8_t{0x91}, uint8_t{0x90}}) {
        MonoRig r("MonoPianoRoll");
        loadMono(r, {monoEvent(0.0f, 0.5f, 12), monoEvent(3.0f, 0.5f, 14)}, 0.0f, 4.0f, 0);
        loadMono(r, {monoEvent(0.5f, 0.5f, 16), monoEvent(3.0f, 0.5f, 19)}, 0.0f, 4.0f, 1);
        r.send(0x90, 36, 100);
        r.renderTo(r.rig.now() + 2 * 24000 + 6000);
        r.recorder->clear();
        r.rig.stream().setSongPosition(0.75);
        const int64_t at = r.rig.now();
        r.send(status, 37, 100);
        r.renderTo(r.rig.now() + 3 * 24000);
        const auto ons = noteOns(*r.recorder);
        ASSERT_FALSE(ons.empty());
        EXPECT_EQ(ons[0].key, 67);
        // Channel 2 keeps 2.25 (the note at 3 in 0.75 units); channel 1 takes 0.75 from the song position.
        EXPECT_EQ(ons[0].sample - at, status == 0x91 ? 18000 : 54000);
    }
}

TEST(MonoPianoRoll, RecordingPlaysThroughAndGlidesIntoAnOverlappingKey) {
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    loadMono(r, {monoEvent(0.0f, 0.25f, 0)}, 0.0f, 4.0f);
    const uint8_t on = 1;
    r.data(72, &on, 1);
    r.rig.render(64);
    // Both keys are sent with no render in between, so the three events checked below are
    // forwarded as the keys arrive.
    r.send(0x90, 60, 100);
    r.send(0x90, 62, 90);
    const auto h = r.recorder->events();
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h[0].second, (std::vector<uint8_t>{0x90, 60, 100})) << "played through";
    EXPECT_EQ(h[1].second, (std::vector<uint8_t>{0x80, 60, 0})) << "the held note ends first";
    EXPECT_EQ(h[2].second, (std::vector<uint8_t>{0x90, 62, 90}));
    r.send(0x80, 62, 0);
    r.send(0x80, 60, 0);
    r.rig.render(64);
    r.module->idle();
    const MonoPhraseRecord& p = r.seq->phrase(0);
    bool glides = false;
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].note == 14) glides = (p.events[i].flags & 2u) != 0;
    EXPECT_TRUE(glides) << "the second recorded note glides";
    EXPECT_TRUE(r.seq->isPlaying()) << "recording started the phrase";
}

// Data id 63 answers a single byte of 1. Writing that byte back makes the next idle() put rows 15,
// 16, 17 and 19 to the values checked below. Row 15 gets 1 - 16/64 = 0.75.
TEST(MonoPianoRoll, ResetDataIdResetsTheViewAtIdle) {
    MonoRig r("MonoPianoRoll");
    loadMono(r, {monoEvent(0.0f, 1.0f, 16)});
    for (int32_t row : {15, 16, 17, 19}) r.module->setParameter(row, 1.0f);
    int32_t size = 0;
    const auto* flag = static_cast<const uint8_t*>(r.module->getData(63, &size));
    ASSERT_EQ(size, 1);
    EXPECT_EQ(*flag, 1);
    r.data(63, flag, 1);
    r.module->idle();
    EXPECT_EQ(r.module->getParameter(16), 0.0f);
    EXPECT_FLOAT_EQ(r.module->getParameter(15), 1.0f - 16.0f / 64.0f);
    EXPECT_EQ(r.module->getParameter(17), 0.0f);
    EXPECT_FLOAT_EQ(r.module->getParameter(19), 0.34f);
}

TEST(MonoPianoRoll, DisabledInputIsForgottenAtTheNextStart) {
    MonoRig r("MonoPianoRoll");
    loadMono(r, {monoEvent(0.0f, 1.0f, 12)});
    r.module->setParameter(MonoPianoRoll::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.rig.render(64);
    // Sending tag "Vyzz" with no bytes stops even a latched phrase. The next start's press and
    // release must latch it again.
    r.data(tag("Vyzz"), nullptr, 0);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    r.send(0x80, 36, 0);
    r.send(0x90, 36, 100);
    r.send(0x80, 36, 0);
    r.rig.render(64);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying()) << "latched again after a new start";
}

// Each getData call that returns null still writes 0 to the size, which overwrites the -1 set
// beforehand.
TEST(MonoPianoRoll, AnswersAlwaysCarryTheirSize) {
    MonoRig r("MonoPianoRoll");
    int32_t size = -1;
    EXPECT_EQ(r.module->getData(69, &size), nullptr);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(r.module->getData(83, &size), nullptr) << "no event inserted yet";
    EXPECT_EQ(size, 0);
    // "keyr" answers 127 until the owner answers 96 for it.
    EXPECT_EQ(r.answer<int32_t>(tag("keyr"), &size), 127);
    EXPECT_EQ(size, 4);
    r.rig.owner()->answer(tag("keyr"), int32_t{96});
    EXPECT_EQ(r.answer<int32_t>(tag("keyr"), &size), 96);
    EXPECT_FALSE(r.data(69, nullptr, 0));
    EXPECT_FLOAT_EQ(r.answer<float>(80), -1.0f);
    EXPECT_FLOAT_EQ(r.answer<float>(86), -1.0f);
    EXPECT_EQ(r.module->getData(tag("curp"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(r.module->getData(tag("lpfr"), &size), nullptr);
    // Id 79 answers 98332 bytes and id 93 answers 16 bytes; only the sizes are checked.
    r.module->getData(79, &size);
    EXPECT_EQ(size, 98332);
    r.module->getData(93, &size);
    EXPECT_EQ(size, 16);
    EXPECT_EQ((r.answer<std::array<int32_t, 2>>(91)[0]), -1);

    // A 125-byte name is taken at id 39. At id 40, any size of 126 is refused, whatever the bytes
    // are.
    const std::string ok(125, 'a'), longer(126, 'b');
    EXPECT_TRUE(r.data(39, ok.c_str(), 125));
    EXPECT_FALSE(r.data(40, longer.c_str(), 126));
    EXPECT_FALSE(r.data(40, "short", 126)) << "any name given with size 126 is refused";
}

// Inserting at 1.0 returns index 1 and also writes 1 to last.
TEST(MonoPhraseData, InsertingKeepsTheLineMonophonic) {
    // A note at 1.0 into a note at 0.5 of length 1.0 cuts it to 0.5; a note
    // at 1.1 that starts under the new one goes.
    auto p = monoPhrase({monoEvent(0.5f, 1.0f, 3), monoEvent(1.1f, 0.2f, 5)});
    int32_t last = -1;
    const int32_t at = monophrase::insertEvent(*p, 1.0f, 7, 1.0f, 0.25f, &last);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(last, 1);
    ASSERT_EQ(p->count, 2);
    EXPECT_FLOAT_EQ(p->events[0].length, 0.5f);
    EXPECT_EQ(p->events[1].note, 7);
    // At 0.6 the remaining 0.1 would be shorter than the grid: the note goes.
    auto q = monoPhrase({monoEvent(0.5f, 1.0f, 3)});
    // The 0.5 note would keep 0.6 - 0.5 = 0.1, which is under the 0.25 grid, so it is removed,
    // leaving only note 7.
    monophrase::insertEvent(*q, 0.6f, 7, 1.0f, 0.25f);
    ASSERT_EQ(q->count, 1);
    EXPECT_EQ(q->events[0].note, 7);
    // Sorting 2, 1, 1, 0 tracking index 0 returns 3.
    auto s = monoPhrase({monoEvent(2, 0, 0), monoEvent(1, 0, 1), monoEvent(1, 0, 2), monoEvent(0, 0, 3)});
    // The times 2, 1, 1, 0 are sorted ascending. The tracked event (time 2, at index 0) ends up
    // last, at index 3.
    EXPECT_EQ(monophrase::sortEvents(*s, 0), 3);
    // The 65th event is refused.
    auto full = std::make_unique<MonoPhraseRecord>();
    phrase::clear(*full, 0.0f, 16.0f);
    // The phrase is filled with 64 quarter-unit notes over a 16-unit loop, so the next insert has
    // no room and returns -1.
    for (int32_t i = 0; i < 64; ++i) full->events[full->count++] = monoEvent(i * 0.25f, 0.25f, 1);
    EXPECT_EQ(monophrase::insertEvent(*full, 16.5f, 3, 1.0f, 0.25f), -1);
    EXPECT_EQ(full->count, 64);
}

TEST(MonoPhraseData, LoopsAndLoopStartIndexes) {
    MonoRig r("MonoPianoRoll");
    loadMono(r, {monoEvent(0, 1, 0), monoEvent(4, 1, 1), monoEvent(8, 1, 2)}, 8.0f, 12.0f);
    float x = 0.5f;
    // Loop 8..12. A value of 0.5 at id 88 gives loopEnd 9, and 0.02 at id 89 gives loopStart 0.
    r.dataValue(88, x);
    EXPECT_EQ(r.seq->phrase(0).loopEnd, 9.0f) << "one unit after the start";
    x = 0.02f;
    r.dataValue(89, x);
    EXPECT_EQ(r.seq->phrase(0).loopStart, 0.0f);
    auto a = monoPhrase({monoEvent(0, 1, 0), monoEvent(4, 1, 1), monoEvent(8, 1, 2)}, 4.0f, 8.0f);
    // loopStartIndex returns the index of the event at loopStart: 4.0 gives index 1, and 4.5,
    // where no event sits, gives -1.
    EXPECT_EQ(phrase::loopStartIndex(*a), 1);
    a->loopStart = 4.5f;
    EXPECT_EQ(phrase::loopStartIndex(*a), -1);

    // Initialising all phrases: one note of key 60 over the whole loop.
    const struct {
        float x, loop;
    } inits[] = {{6.4f, 8.0f}, {4.3f, 4.0f}, {40.0f, 16.0f}, {0.2f, 4.0f}};
    for (const auto& i : inits) {
        // Each value written to id 90 resets every phrase. Phrases 0 and 11 are checked for one
        // note 12 filling the listed loop length, for example x 6.4 gives 8 and x 40 gives 16.
        r.dataValue(90, i.x);
        for (int32_t p : {0, 11}) {
            ASSERT_EQ(r.seq->phrase(p).count, 1) << i.x;
            EXPECT_EQ(r.seq->phrase(p).loopEnd, i.loop) << i.x;
            EXPECT_EQ(r.seq->phrase(p).events[0].length, i.loop) << i.x;
            EXPECT_EQ(r.seq->phrase(p).events[0].note, 12) << i.x;
        }
    }
}

TEST(MonoPhraseData, PhraseDataIsReadOnlyAsFarAsItGoes) {
    MonoRig r("MonoPianoRoll");
    // A record that announces more events than it carries: only those given.
    auto bytes = phraseBytes<MonoPhraseEvent>({monoEvent(0, 1, 1), monoEvent(1, 1, 2), monoEvent(2, 1, 3)}, 0, 4);
    int32_t announced = 60;
    // The count field is overwritten with 60, while only three events follow it.
    std::memcpy(bytes.data(), &announced, 4);
    r.data(27, bytes);
    EXPECT_EQ(notesOf(r.seq->phrase(0)), (std::vector<int32_t>{1, 2, 3}));
    // More than a record: at most 64 events, nothing read past 2316 bytes.
    std::vector<uint8_t> huge(4000, 0);
    const int32_t many = 1000;
    std::memcpy(huge.data(), &many, 4);
    const float end = 4.0f;
    std::memcpy(huge.data() + 4, &end, 4);
    r.data(27, huge);
    EXPECT_EQ(r.seq->phrase(0).count, 64);
    // A phrase answers count x 36 + 12 bytes and comes back byte for byte.
    loadMono(r, {monoEvent(0.25f, 1.0f, 7, 0.5f, 2u), monoEvent(2.0f, 0.5f, 9)}, 0.0f, 4.0f);
    int32_t size = 0;
    const auto* answer = static_cast<const uint8_t*>(r.module->getData(27, &size));
    // Two events give 2 × 36 + 12 = 84 bytes.
    ASSERT_EQ(size, 2 * 36 + 12);
    const std::vector<uint8_t> copy(answer, answer + size);
    // The answer of phrase 0 is written into phrase 1 (id 28), and the two records must match byte
    // for byte.
    r.data(28, copy);
    EXPECT_EQ(recordBytes(r.seq->phrase(1)), recordBytes(r.seq->phrase(0)));
    // Edit commands with indexes outside the phrase change nothing.
    const auto before = recordBytes(r.seq->phrase(0));
    // Command 9 is sent with index -5 before the loop.
    const int32_t gesture[4] = {9, -5, 0, 0};
    r.data(78, gesture, 16);
    for (int32_t command : {1, 2, 3, 4, 5, 6, 7, 13}) {
        for (int32_t bad : {-5, 2, 100000}) {
            // The phrase holds 2 events, so indexes -5, 2 and 100000 are all outside it. For
            // command 1, the fourth word carries the bad value too.
            const int32_t c[4] = {command, bad, 50, command == 1 ? bad : 0};
            r.data(78, c, 16);
        }
    }
    EXPECT_EQ(recordBytes(r.seq->phrase(0)), before);
    const int32_t shortCommand[3] = {0, 1, 2};
    r.data(78, shortCommand, 12);
    EXPECT_EQ(recordBytes(r.seq->phrase(0)), before) << "a command of fewer than 16 bytes is not read";
}

} // namespace
