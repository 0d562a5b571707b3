// The chord sequencer on the audio thread: nothing allocates while it plays
// strums and arpeggio commands, changes chords and takes published phrases;
// and an editor thread that loads, edits, randomizes and exports phrases
// while a phrase plays (run under ThreadSanitizer by the test command).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordSeqModels.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

// Sixteen steps of strums (both directions) and arpeggio commands, each a
// quarter of a unit long.
ChordPhrase busyChordPhrase(int variation) {
    static const uint8_t commands[] = {14, 48, 60, 10, 12, 5, 62, 74, 8, 49, 64, 58, 60, 52, 72, 75};
    ChordPhrase p;
    clearChordPhrase(p);
    for (int i = 0; i < 16; ++i) {
        const uint8_t c = commands[(i + variation) % 16];
        const float t = 0.25f * static_cast<float>(i);
        p.entries[p.count++] = ChordPhraseEntry{kChordStepStart, c, 100, static_cast<uint8_t>(i % 3), t, 0};
        p.entries[p.count++] = ChordPhraseEntry{kChordStepEnd, c, 0, 0, t + 0.2f, 0};
    }
    sortPhraseEntries(p, -1);
    return p;
}

TEST(ChordProcessorRealtime, NothingAllocatesWhilePlayingOrTakingPhrases) {
    ProcessorRig r("ChordProcessor");
    r.start();
    auto* m = static_cast<ChordProcessor*>(r.module);
    for (int p = 0; p < 2; ++p) {
        const ChordPhrase phrase = busyChordPhrase(p);
        m->setData(22 + p, &phrase, chordPhraseBytes(phrase));
    }
    const uint8_t chords[3][3] = {{60, 64, 67}, {57, 60, 64}, {62, 65, 69}};
    auto round = [&](int n) {
        for (uint8_t k : chords[n % 3]) r.send(0x90, k, static_cast<uint8_t>(70 + n % 50));
        if (n % 4 == 0) r.send(0x90, 37, 100);  // phrase 2
        r.rig.render(300 + (n * 41) % 700);
        m->setParameter(ChordProcessor::RowChordLayout, (n % 8) / 7.0f);
        r.rig.render(512);
        for (uint8_t k : chords[n % 3]) r.send(0x80, k, 0);
        if (n % 4 == 0) r.send(0x80, 37, 0);
        r.rig.render(64);
    };
    m->setParameter(ChordProcessor::RowLatch, 1.0f);
    for (int n = 0; n < 3; ++n) round(n);  // first use of every path
    {
        rux::test::AllocationScope scope;
        for (int n = 3; n < 40; ++n) round(n);
        EXPECT_EQ(scope.allocations(), 0u);
    }
    const ChordPhrase other = busyChordPhrase(5);
    m->setData(22, &other, chordPhraseBytes(other));
    {
        rux::test::AllocationScope scope;
        round(41);
        m->transportChanged(TransportFlags::Stopped, 0.0);
        EXPECT_EQ(scope.allocations(), 0u) << "taking a published phrase";
    }
    EXPECT_GT(r.recorder->log.size(), 100u);
    m->idle();
}

TEST(ChordProcessorRealtime, AnEditorLoadsEditsAndExportsWhileAPhrasePlays) {
    MidiRig rig(48000.0f, false);
    auto* m = static_cast<ChordProcessor*>(rig.add("ChordProcessor", 1));
    RecordingModule* recorder = rig.add<RecordingModule>("MidiRecorder");
    rig.patch().setPartFlags(0, 1);
    rig.prepare();
    rig.render(64);
    const ChordPhrase first = busyChordPhrase(0);
    m->setData(22, &first, chordPhraseBytes(first));
    m->setParameter(ChordProcessor::RowLatch, 1.0f);
    std::atomic<bool> done{false};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            if (i % 3 == 0) {
                const ChordPhrase p = busyChordPhrase(i % 16);
                m->setData(22, &p, chordPhraseBytes(p));
            } else {
                // An edit of the current phrase through the editor's hooks.
                ChordPhrase& e = m->editPhrase(m->currentPhrase());
                if (e.count > 2) {
                    e.entries[(i * 2) % e.count].velocity = static_cast<uint8_t>(1 + i % 127);
                    e.loopEnd = 2.0f + static_cast<float>(i % 3);
                }
                m->phraseChanged(m->currentPhrase(), true);
            }
            if (i % 7 == 3) m->patternModel()->randomize();
            int32_t size = 0;
            m->exportMidi(0, &size);
            m->getData(22, &size);
            m->getData(rux::fourCC("curp"), &size);
            m->setParameter(ChordProcessor::RowSpeed, (i % 5) / 4.0f);
            m->idle();
            edits.store(i + 1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    while (edits.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    const uint8_t start[3] = {0x90, 60, 100};
    m->midiEvent(start, 0, false);
    // The blocks go on until the editor has made its edits, however the
    // threads are scheduled (giving way once the minimum of blocks is played).
    for (int round = 0; round < 200 || edits.load(std::memory_order_relaxed) < 30; ++round) {
        if (round >= 200) std::this_thread::yield();
        if (round % 50 == 25) {
            const uint8_t change[3] = {0x90, static_cast<uint8_t>(57 + round % 7), 100};
            m->midiEvent(change, 0, false);
        }
        rig.render(64 + (round * 37) % 512);
    }
    done = true;
    editor.join();
    m->idle();
    EXPECT_GT(recorder->log.size(), 0u);
    for (const LoggedEvent& e : recorder->log)
        if (e.bytes[0] == 0x10 || e.bytes[0] == 0x80) {
            EXPECT_LE(e.bytes[1], 127);
        }
}

} // namespace
