// The phrase sequencers on the audio thread: nothing allocates while they
// play, record and take edits; and an editor thread that edits, randomizes
// and imports phrases while blocks run never meets a half-written phrase
// (run under ThreadSanitizer by the test command).

#include <atomic>
#include <thread>

#include "tests/modules/midi/phrases/PhraseTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace phrasetests;

// A busy stretch of playing: phrase and transposing keys, pedal, controllers.
void playPhrases(ProcessorRig& r, int round) {
    r.send(0x90, static_cast<uint8_t>(36 + round % 3), 100);
    r.send(0x90, static_cast<uint8_t>(55 + round % 12), 90);
    r.send(0xB0, 64, round % 2 ? 127 : 0);
    // Sets parameter row round % 9 to one of 0, 0.25, 0.5, 0.75 or 1, so successive rounds touch
    // different rows and values.
    r.module->setParameter(round % 9, (round % 5) / 4.0f);
    // Block sizes range from 128 to 527 samples over the rounds.
    r.rig.render(128 + round % 400);
    r.send(0x80, static_cast<uint8_t>(55 + round % 12), 0);
    r.send(0xB0, 1, static_cast<uint8_t>(round % 128));
    r.rig.render(700);
    r.send(0x80, static_cast<uint8_t>(36 + round % 3), 0);
    r.rig.render(256);
}

TEST(PhraseSequencersRealtime, NothingAllocatesWhileTheyPlayRecordAndTakeEdits) {
    for (const char* type : {"PolyPhraseSeq", "MonoPianoRoll"}) {
        ProcessorRig r(type);
        r.start();
        const bool poly = std::string(type) == "PolyPhraseSeq";
        // The two types use different phrase rows and event layouts, so the phrase bytes and row
        // are chosen per type.
        const int32_t phraseRow = poly ? int32_t{PolyPhraseSeq::RowPhrase1} : int32_t{MonoPianoRoll::RowPhrase1};
        for (int32_t p = 0; p < 3; ++p) {
            if (poly) {
                const auto bytes = phraseBytes<PhraseEvent>({polyEvent(0.0f, 0.5f, 12), polyEvent(0.25f, 1.0f, 16, 0.6f, kPhraseGlide),
                                                            polyEvent(1.5f, 0.75f, 19), polyEvent(2.0f, 2.0f, 24)},
                                                           0.0f, 4.0f);
                r.module->setData(phraseRow + p, bytes.data(), static_cast<int32_t>(bytes.size()));
            } else {
                const auto bytes = phraseBytes<MonoPhraseEvent>({monoEvent(0.0f, 0.5f, 12), monoEvent(0.5f, 1.0f, 16, 0.6f, 2u),
                                                                monoEvent(1.5f, 0.75f, 19), monoEvent(2.5f, 1.5f, 24)},
                                                               0.0f, 4.0f);
                r.module->setData(phraseRow + p, bytes.data(), static_cast<int32_t>(bytes.size()));
            }
        }
        // The two rows set differ by type: repeat and groove for the poly sequencer, groove and
        // velocity humanizing for the roll.
        r.module->setParameter(poly ? int32_t{PolyPhraseSeq::RowNoteRepeat} : int32_t{MonoPianoRoll::RowGrooveMode}, 0.4f);
        r.module->setParameter(poly ? int32_t{PolyPhraseSeq::RowGrooveMode} : int32_t{MonoPianoRoll::RowHumanizeVelo}, 0.6f);
        for (int round = 0; round < 3; ++round) playPhrases(r, round);  // first use of every path
        const uint8_t on = 1;
        // Recording is switched on (id 65 or 72) and one block is rendered outside the counted
        // scope. Only the rounds after that are counted.
        r.module->setData(poly ? 65 : 72, &on, 1);
        r.rig.render(64);
        {
            rux::test::AllocationScope scope;
            for (int round = 3; round < 40; ++round) playPhrases(r, round);
            EXPECT_EQ(scope.allocations(), 0u) << type;
        }
        // An edit published by the control side is taken up without allocating.
        r.module->setData(phraseRow, phraseBytes<PhraseEvent>({polyEvent(0.0f, 1.0f, 5)}, 0.0f, 2.0f).data(), 44);
        {
            rux::test::AllocationScope scope;
            r.send(0x90, 36, 100);
            r.rig.render(512);
            r.rig.render(512);
            EXPECT_EQ(scope.allocations(), 0u) << type;
        }
        r.module->idle();
    }
}

// An editor that works the sequencer while blocks run on another thread.
template <class Edit>
void editWhilePlaying(const char* type, Edit edit) {
    // The rig runs at 48000 Hz and 140 BPM. The editor thread calls edit and idle() in a loop and
    // publishes how many rounds it has finished. The main thread waits for the first edit before
    // it starts rendering.
    MidiRig rig(48000.0f, false);
    zpDSP* module = rig.add(type, 1);
    RecordingModule* recorder = rig.add<RecordingModule>("MidiRecorder");
    rig.patch().setPartFlags(0, 1);
    rig.stream().setTempo(140.0);
    rig.prepare();
    rig.render(64);
    // Both flags are relaxed atomics. done ends the editor's loop and edits counts its rounds;
    // neither carries phrase data.
    std::atomic<bool> done{false};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            edit(module, i);
            module->idle();
            edits.store(i + 1, std::memory_order_relaxed);
        }
    });
    while (edits.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    const uint8_t keys[] = {36, 37, 38, 60, 64, 67};
    // The blocks go on until the editor has made its edits, however the
    // threads are scheduled (giving way once the minimum of blocks is played).
    for (int round = 0; round < 300 || edits.load(std::memory_order_relaxed) < 40; ++round) {
        // After the minimum number of blocks, the main thread yields each round so a slow editor
        // thread can reach 40 edits.
        if (round >= 300) std::this_thread::yield();
        const uint8_t m[3] = {static_cast<uint8_t>(round % 7 == 6 ? 0x80 : 0x90), keys[round % 6], 100};
        module->midiEvent(m, 0, false);
        rig.render(64 + (round * 37) % 512);
    }
    done = true;
    editor.join();
    module->idle();
    EXPECT_GT(recorder->log.size(), 0u) << type;
    // Every logged note-on (0x60) or note-off (0x80) must carry a key of at most 127, whatever
    // state the edits left behind.
    for (const LoggedEvent& e : recorder->log) {
        if (e.bytes[0] == 0x60 || e.bytes[0] == 0x80) {
            EXPECT_LE(e.bytes[1], 127) << type;
        }
    }
}

TEST(PhraseSequencersRealtime, AnEditorEditsRandomizesAndImportsWhilePhrasesPlay) {
    // Builds a MIDI file of eight notes (50, 53, … 71), each lasting 240 ticks with 120-tick gaps,
    // for the import edits.
    const std::vector<uint8_t> file = [] {
        MidiFileWriter writer(4096);
        writer.begin("t", "");
        for (int i = 0; i < 8; ++i) {
            writer.writeEvent(0x90, 50 + i * 3, 90);
            writer.tickAccumulator += 240.0;
            writer.writeEvent(0x80, 50 + i * 3, 0);
            writer.tickAccumulator += 120.0;
        }
        int length = 0;
        const uint8_t* bytes = writer.finish(&length);
        return std::vector<uint8_t>(bytes, bytes + length);
    }();

    editWhilePlaying("PolyPhraseSeq", [&](zpDSP* m, int i) {
        auto* seq = static_cast<PolyPhraseSeq*>(m);
        PolyPhraseSeqPatternModel* model = seq->patternModel();
        // The edits cycle through eight kinds: add, move, set note, randomize, import into phrase
        // i % 3, remove, toggle recording and a macro action. After each one, the editor reads ids
        // 69 and 78 and the item count.
        switch (i % 8) {
        case 0: model->addItem(0.25f * (i % 16), 10 + i % 30); break;
        case 1: model->moveItem(0, 0, 0.5f * (i % 8)); break;
        case 2: model->setItemValue(0, 1, PolyPhraseSeqPatternModel::PropNote, (i % 60) / 127.0f); break;
        case 3: model->randomize(); break;
        case 4: seq->multiPatternModel()->importMidiData(i % 3, file.data(), static_cast<int32_t>(file.size())); break;
        case 5: model->removeItem(0, 0); break;
        case 6: {
            const uint8_t on = (i / 8) % 2;
            m->setData(65, &on, 1);
            break;
        }
        default: model->performMacroAction(i % 8 == 7 ? 7 : 2, 0.0f); break;
        }
        int32_t size = 0;
        m->getData(69, &size);
        m->getData(78, &size);
        model->getNumItems();
    });

    editWhilePlaying("MonoPianoRoll", [&](zpDSP* m, int i) {
        // Packs one 16-byte four-word edit command and sends it to id 78.
        auto command = [m](int32_t c, int32_t index, int32_t value, int32_t flags) {
            const int32_t words[4] = {c, index, value, flags};
            m->setData(78, words, 16);
        };
        switch (i % 8) {
        case 0: command(0, i % 64, 10 + i % 20, 0); break;
        case 1: command(2, 0, 0, 0); break;
        case 2: command(18, 0, 0, 0); break;
        // Odd rounds write the file to id 65 and even rounds write it to id 70.
        case 3: m->setData(i % 2 ? 65 : 70, file.data(), static_cast<int32_t>(file.size())); break;
        case 4: command(6, 0, i % 100, 0); break;
        case 5: {
            const uint8_t on = (i / 8) % 2;
            m->setData(72, &on, 1);
            break;
        }
        case 6: command(14, i % 10, 0, 0); break;
        default: {
            // The value sent to id 88 runs from 2/16 to 11/16.
            const float end = static_cast<float>(2 + i % 10) / 16.0f;
            m->setData(88, &end, 4);
            break;
        }
        }
        int32_t size = 0;
        // After each edit, the editor reads ids 79 and 91 while blocks keep running.
        m->getData(79, &size);
        m->getData(91, &size);
    });
}

} // namespace
