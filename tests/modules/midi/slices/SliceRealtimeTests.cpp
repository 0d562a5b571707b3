// The slice sequencer and the REX player on the audio thread: nothing
// allocates while they play, record and take edits; and an editor thread
// that edits, records, randomizes and imports while a variation plays never
// meets a half-written pattern (run under ThreadSanitizer by the test
// command).

#include <atomic>
#include <thread>

#include "engine/MidiFile.h"
#include "tests/modules/midi/slices/SliceTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace slicetests;

std::vector<SliceEvent> busyVariation(int n) {
    std::vector<SliceEvent> events;
    for (int i = 0; i < n; ++i) {
        SliceEvent e = sliceEvent(0.125f * static_cast<float>(i), i % 12, 0.4f + 0.03f * static_cast<float>(i % 16),
                                  i % 5 == 4 ? SliceEvent::kReverse : (i % 7 == 6 ? SliceEvent::kMuted : 0u));
        e.pitch = 0.05f * static_cast<float>(i % 5);
        events.push_back(e);
    }
    return events;
}

// One round holds a key from 36..38 and a key from 60..64, moves one of the first nine parameters,
// and renders an uneven block of 128..527 frames. It then releases the upper key, sends controller
// 1 and renders again, and finally releases the lower key. The round number shifts every choice,
// so successive rounds hit different keys, parameters and block boundaries.
void playSlices(ProcessorRig& r, int round) {
    r.send(0x90, static_cast<uint8_t>(36 + round % 3), 100);
    r.send(0x90, static_cast<uint8_t>(60 + round % 5), 90);
    r.module->setParameter(round % 9, static_cast<float>(round % 5) / 4.0f);
    r.rig.render(128 + round % 400);
    r.send(0x80, static_cast<uint8_t>(60 + round % 5), 0);
    r.send(0xB0, 1, static_cast<uint8_t>(round % 128));
    r.rig.render(700);
    r.send(0x80, static_cast<uint8_t>(36 + round % 3), 0);
    r.rig.render(256);
}

// Rounds 0..2 run outside any AllocationScope, so work done on first use is not counted. Only the
// later rounds, the held keys and the taking up of an edit must show zero allocations.
TEST(SliceRealtime, NothingAllocatesWhileTheyPlayRecordAndTakeEdits) {
    {
        ProcessorRig r("SliceSequencer");
        r.start();
        r.rig.owner()->answer(rux::fourCC("acnt"), std::array<float, 16>{1.0f, 0.5f, 0.8f, 0.6f});
        r.module->setData(rux::fourCC("nwgr"), nullptr, 0);
        // Rows 29, 30 and 31 are variations 1..3. Each gets 32 events spanning beats 0..3.875
        // inside a 4-beat loop.
        for (int32_t v = 0; v < 3; ++v) {
            const auto bytes = variationBytes(busyVariation(32), 4.0f);
            r.module->setData(29 + v, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        r.module->setParameter(SliceSequencer::RowGrooveMode, 2.0f / 7.0f);
        r.module->setParameter(SliceSequencer::RowQuantizeDepth, 0.5f);
        for (int round = 0; round < 3; ++round) playSlices(r, round);
        const uint8_t on = 1;
        r.module->setData(63, &on, 1);
        r.rig.render(64);
        {
            // The scope counts allocations made while it lives, so the expectation must be checked
            // before it closes.
            rux::test::AllocationScope scope;
            for (int round = 3; round < 30; ++round) playSlices(r, round);
            r.send(0x90, 36, 100);
            r.send(0x90, 47, 100);
            r.rig.render(4096);
            r.send(0x80, 47, 0);
            EXPECT_EQ(scope.allocations(), 0u);
        }
        // An edit published by the control side is taken up without allocating.
        const auto bytes = variationBytes({sliceEvent(0.0f, 1), sliceEvent(0.5f, 2)}, 2.0f);
        // The edit replaces the busy variation 1 with two events and a 2-beat loop. It is handed
        // over here on the test thread, outside the scope, so only its pickup during the renders
        // below is measured.
        r.module->setData(29, bytes.data(), static_cast<int32_t>(bytes.size()));
        {
            rux::test::AllocationScope scope;
            r.send(0x90, 36, 100);
            r.rig.render(512);
            r.rig.render(512);
            EXPECT_EQ(scope.allocations(), 0u);
        }
        // idle runs after both scopes have closed, so any control-side work it does is not
        // counted.
        r.module->idle();
    }
    {
        ProcessorRig r("RexPlayer");
        r.start();
        RexPattern p;
        RexPlayer::defaultPattern(p);
        // 520 bytes are sent: an 8-byte header plus 16 events of 32 bytes (sizeof(RexEvent) is
        // asserted as 32 elsewhere).
        r.module->setData(RexPlayer::RowVariation1, &p, 8 + 32 * 16);
        r.module->setParameter(RexPlayer::RowSwingDepth, 0.6f);
        for (int round = 0; round < 3; ++round) playSlices(r, round);
        // Four int32 values make the 16 bytes sent to row 26. They are sent between the scopes, so
        // only the render that follows is measured.
        const int32_t audition[4] = {3, 2, 0, 0};
        {
            rux::test::AllocationScope scope;
            for (int round = 3; round < 30; ++round) playSlices(r, round);
            EXPECT_EQ(scope.allocations(), 0u);
        }
        r.module->setData(26, audition, 16);
        {
            rux::test::AllocationScope scope;
            r.rig.render(512);
            EXPECT_EQ(scope.allocations(), 0u);
        }
    }
}

TEST(SliceRealtime, AnEditorEditsRecordsRandomizesAndImportsWhileAVariationPlays) {
    // The file holds eight notes, keys 48..55, each 240 ticks long. Each note is preceded by
    // controller 119 with value i % 3.
    const std::vector<uint8_t> file = [] {
        MidiFileWriter writer(4096);
        writer.begin("t", "");
        for (int i = 0; i < 8; ++i) {
            writer.writeEvent(0xB0, 119, i % 3);
            writer.writeEvent(0x90, 48 + i, 90);
            writer.tickAccumulator += 240.0;
            writer.writeEvent(0x80, 48 + i, 0);
        }
        int length = 0;
        const uint8_t* bytes = writer.finish(&length);
        return std::vector<uint8_t>(bytes, bytes + length);
    }();
    MidiRig rig(48000.0f, false);
    auto* seq = rig.add<SliceSequencer>("SliceSequencer", 1);
    RecordingModule* recorder = rig.add<RecordingModule>("MidiRecorder");
    rig.patch().setPartFlags(0, 1);
    rig.stream().setTempo(140.0);
    const auto bytes = variationBytes(busyVariation(24), 4.0f);
    seq->setData(29, bytes.data(), static_cast<int32_t>(bytes.size()));
    // Latch keeps the variation running between key presses, so the editor always edits a playing
    // pattern.
    seq->setParameter(SliceSequencer::RowLatch, 1.0f);
    rig.prepare();
    rig.render(64);
    std::atomic<bool> done{false};
    std::atomic<int> edits{0};
    // The value of i % 8 picks the action. Cases 0..2 send a 20-byte row-79 command: a kind at
    // offset 0, x at offset 8 and y at offset 12, with the other bytes zero. The other cases touch
    // row 69, import the file at row 57, toggle 'reco', undo, or reload variation 1. 'reco' is off
    // when i = 5 and on when i = 13, because (i / 8) % 2 flips every eight actions. After each
    // action the thread calls idle and publishes the count of completed actions.
    std::thread editor([&] {
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            uint8_t command[20] = {};
            // i % 5 picks the kind while i % 8 picks the action. Over any 40 consecutive actions
            // every kind therefore meets each of the three command cases once.
            const int32_t kinds[] = {4, 3, 5, 10, 1};
            const int32_t c = kinds[i % 5];
            const float x = 0.25f * static_cast<float>(i % 14), y = static_cast<float>(i % 9);
            std::memcpy(command, &c, 4);
            std::memcpy(command + 8, &x, 4);
            std::memcpy(command + 12, &y, 4);
            switch (i % 8) {
            case 0:
            case 1:
            case 2: seq->setData(79, command, 20); break;
            case 3: seq->setData(69, nullptr, 0); break;
            case 4: seq->setData(57, file.data(), static_cast<int32_t>(file.size())); break;
            case 5: {
                const uint8_t on = (i / 8) % 2;
                seq->setData(rux::fourCC("reco"), &on, 1);
                break;
            }
            case 6: seq->patternModel()->undo(); break;
            default: seq->setData(29, bytes.data(), static_cast<int32_t>(bytes.size())); break;
            }
            seq->idle();
            edits.store(i + 1, std::memory_order_relaxed);
        }
    });
    while (edits.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    const uint8_t keys[] = {36, 52, 55, 60, 47, 49};
    // The blocks go on until the editor has made its edits, however the
    // threads are scheduled (giving way once the minimum of blocks is played).
    for (int round = 0; round < 300 || edits.load(std::memory_order_relaxed) < 40; ++round) {
        if (round >= 300) std::this_thread::yield();
        // Every seventh round (round % 7 == 6) sends a note-off; the others send note-ons on six
        // keys. Blocks run 64..575 frames, because (round * 37) % 512 walks the sizes unevenly.
        const uint8_t m[3] = {static_cast<uint8_t>(round % 7 == 6 ? 0x80 : 0x90), keys[round % 6], 100};
        seq->midiEvent(m, 0, false);
        rig.render(64 + (round * 37) % 512);
    }
    done = true;
    editor.join();
    seq->idle();
    EXPECT_GT(recorder->log.size(), 0u);
    for (int32_t v = 0; v < 12; ++v) {
        const SlicePattern& p = seq->variation(v);
        // A half-written pattern would show up here as a count outside 0..208 or a loop that does
        // not span forward. All 12 variations are checked after the editor has joined.
        EXPECT_TRUE(p.count >= 0 && p.count <= 208 && p.loopEnd > p.loopStart) << v;
    }
}

} // namespace
