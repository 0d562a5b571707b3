// The players and chord modules on the audio thread: nothing allocates while
// they play and take published phrases; and an editor thread that loads
// phrases, names and parameters while blocks run never meets a half-loaded
// phrase (run under ThreadSanitizer by the test command).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiFile.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordDisplay.h"
#include "modules/midi/players/PhrasePlayers.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

// A phrase of `notes` notes a sixteenth apart from key `base`, with a controller.
std::vector<uint8_t> busyPhrase(int notes, int base) {
    // Each note lasts 90 ticks followed by 30 ticks of gap, so a note starts every 120 ticks. Keys
    // step by 5 modulo 24: note 5 plays base + 1, and every key stays within base to base + 23.
    // The leading controller makes the controller path run too.
    MidiFileWriter writer(8192);
    writer.begin("busy", "");
    writer.writeEvent(0xB0, 1, 40);
    for (int i = 0; i < notes; ++i) {
        writer.writeEvent(0x90, base + (i * 5) % 24, 90);
        writer.pendingTicks = 90;
        writer.writeEvent(0x80, base + (i * 5) % 24, 0);
        writer.pendingTicks = 30;
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// A module under test: its type name, the id of its first phrase slot, and three keys that trigger
// it.
struct PlayerKind {
    const char* type;
    int32_t firstPhraseId;
    uint8_t keys[3];
};

const PlayerKind kRealtimePlayers[] = {
    {"PhrasePlayer", PhrasePlayer::kFirstPhraseId, {36, 43, 48}},
    {"DrumPlayer", DrumPlayer::kFirstPhraseId, {36, 37, 38}},
    {"ChordDetection", ChordDetection::kFirstPhraseId, {57, 60, 64}},
};

// Each round presses all three keys and renders 200 to 799 frames, so events land at different
// block offsets. It then releases one key, moves parameter 3 through 0, 1/3, 2/3 and 1, and
// releases the rest.
void playRound(ProcessorRig& r, const PlayerKind& kind, int round) {
    for (uint8_t k : kind.keys) r.send(0x90, k, static_cast<uint8_t>(80 + round % 40));
    r.rig.render(200 + (round * 53) % 600);
    r.send(0x80, kind.keys[round % 3], 0);
    r.module->setParameter(3, (round % 4) / 3.0f);
    r.rig.render(512);
    for (uint8_t k : kind.keys) r.send(0x80, k, 0);
    r.rig.render(128);
}

// The three rounds before the scope let each path do its first-use work outside the count. The 27
// counted rounds and the transport stop must then allocate nothing.
TEST(PlayersRealtime, NothingAllocatesWhilePlayingOrTakingPhrases) {
    for (const PlayerKind& kind : kRealtimePlayers) {
        ProcessorRig r(kind.type);
        r.start();
        for (int32_t p = 0; p < 3; ++p) {
            const auto file = busyPhrase(64, 36 + p);
            r.module->setData(kind.firstPhraseId + p, file.data(), static_cast<int32_t>(file.size()));
        }
        for (int round = 0; round < 3; ++round) playRound(r, kind, round);  // first use of every path
        {
            rux::test::AllocationScope scope;
            for (int round = 3; round < 30; ++round) playRound(r, kind, round);
            r.module->transportChanged(TransportFlags::Stopped, 0.0);
            EXPECT_EQ(scope.allocations(), 0u) << kind.type;
        }
        // The new phrase is loaded outside the scope, so only its uptake while playing is counted.
        const auto file = busyPhrase(8, 50);
        r.module->setData(kind.firstPhraseId, file.data(), static_cast<int32_t>(file.size()));
        {
            rux::test::AllocationScope scope;
            playRound(r, kind, 31);
            EXPECT_EQ(scope.allocations(), 0u) << kind.type << " taking a published phrase";
        }
        r.module->idle();
    }

    // ChordDisplay is checked on audio: 100 blocks of a 0.3-amplitude sine advancing 0.05 radian
    // per sample, with the same buffers as input and output. analysisCount shows it did analyse.
    zpStreamInfo info;
    const float rate = 48000.0f;
    info.setSampleRate(&rate);
    ChordDisplay display(nullptr, &info);
    std::vector<float> left(512), right(512);
    float* io[2] = {left.data(), right.data()};
    {
        rux::test::AllocationScope scope;
        for (int block = 0; block < 100; ++block) {
            for (int i = 0; i < 512; ++i)
                left[i] = right[i] = static_cast<float>(0.3 * std::sin(0.05 * (block * 512 + i)));
            uint32_t flags = 0;
            display.process(ProcessBlockArgs{io, io, 512, &flags, 0});
        }
        EXPECT_EQ(scope.allocations(), 0u) << "ChordDisplay";
    }
    EXPECT_GT(display.analysisCount(), 0);
}

// Each player runs at 150 BPM while an editor thread keeps replacing slots 0 and 1. The thread
// also writes a name at the id 12 past the first phrase, toggles parameter 0, reads a slot back
// and calls idle.
TEST(PlayersRealtime, AnEditorLoadsPhrasesWhileTheyPlay) {
    const std::vector<uint8_t> files[2] = {busyPhrase(16, 40), busyPhrase(5, 60)};
    for (const PlayerKind& kind : kRealtimePlayers) {
        MidiRig rig(48000.0f, false);
        zpDSP* module = rig.add(kind.type, 1);
        RecordingModule* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        rig.stream().setTempo(150.0);
        rig.prepare();
        rig.render(64);
        module->setData(kind.firstPhraseId, files[0].data(), static_cast<int32_t>(files[0].size()));
        std::atomic<bool> done{false};
        // Relaxed order suffices because these two only pace the loops and guard no other data.
        std::atomic<int> edits{0};
        std::thread editor([&] {
            const std::string name = "phrase";
            for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
                const std::vector<uint8_t>& f = files[i % 2];
                module->setData(kind.firstPhraseId + i % 2, f.data(), static_cast<int32_t>(f.size()));
                module->setData(kind.firstPhraseId + 12, name.c_str(), static_cast<int32_t>(name.size() + 1));
                module->setParameter(0, (i % 2) ? 1.0f : 0.0f);
                int32_t size = 0;
                module->getData(kind.firstPhraseId + i % 2, &size);
                module->idle();
                edits.store(i + 1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });
        while (edits.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
        // The blocks go on until the editor has made its edits, however the
        // threads are scheduled (giving way once the minimum of blocks is played).
        for (int round = 0; round < 200 || edits.load(std::memory_order_relaxed) < 30; ++round) {
            // Past 200 rounds the audio loop yields each round, so the editor gets time to reach
            // its 30 edits.
            if (round >= 200) std::this_thread::yield();
            const uint8_t key = kind.keys[round % 3];
            // Every fifth round sends a note-off instead of a note-on, so keys are held and
            // released in shifting patterns.
            const uint8_t m[3] = {static_cast<uint8_t>(round % 5 == 4 ? 0x80 : 0x90), key, 100};
            module->midiEvent(m, 0, false);
            rig.render(64 + (round * 37) % 512);
        }
        done = true;
        editor.join();
        module->idle();
        EXPECT_GT(recorder->log.size(), 0u) << kind.type;
        for (const LoggedEvent& e : recorder->log) {
            if (e.bytes[0] == 0x10 || e.bytes[0] == 0x80) {
                // Every note produced or passed on must keep a MIDI key of at most 127.
                EXPECT_LE(e.bytes[1], 127) << kind.type;
            }
        }
    }
}

} // namespace
