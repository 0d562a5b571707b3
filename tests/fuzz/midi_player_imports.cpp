// The Standard MIDI file imports of the phrase player, the drum player,
// chord detection and the chord sequencer over arbitrary bytes: byte 0 picks
// the module (its value mod 4) and the slot; the rest is the file. The slot
// is then triggered and played for a few blocks. Nothing may crash, the
// players give the stored bytes back unchanged (a refused file leaves the
// slot as it was), and a chord phrase never
// holds more than 512 entries.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/players/PhrasePlayers.h"

namespace {

template <class Player>
void importAndPlay(Player& player, int32_t slot, int32_t key, const uint8_t* file, int32_t size, bool keepsFile = true) {
    using namespace Rux::Vy;
    int32_t before = 0;
    const void* old = player.getData(Player::kFirstPhraseId + slot, &before);
    const bool taken = player.setData(Player::kFirstPhraseId + slot, file, size);
    int32_t stored = 0;
    const void* bytes = player.getData(Player::kFirstPhraseId + slot, &stored);
    // A refused file leaves the slot as it was (it was empty: the player is new).
    const int32_t want = taken ? size : before;
    const void* wanted = taken ? static_cast<const void*>(file) : old;
    if (keepsFile && (stored != want || (want > 0 && std::memcmp(bytes, wanted, static_cast<size_t>(want)) != 0))) {
        std::fprintf(stderr, "stored phrase bytes differ\n");
        std::abort();
    }
    const uint8_t on[3] = {0x90, static_cast<uint8_t>(key), 100};
    const uint8_t third[3] = {0x90, static_cast<uint8_t>(key + 3), 100};
    const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
    uint32_t flags = 0;
    player.midiEvent(on, 0, false);
    player.process(ProcessBlockArgs{nullptr, nullptr, 7, &flags, 0});
    player.midiEvent(third, 0, false);
    for (int block = 0; block < 4; ++block) player.process(ProcessBlockArgs{nullptr, nullptr, 4096, &flags, 0});
    player.midiEvent(off, 0, false);
    player.process(ProcessBlockArgs{nullptr, nullptr, 64, &flags, 0});
    player.idle();
}

// The chord sequencer imports into its current phrase (data id 43), plays
// it on a chord and exports it.
void importAndPlayChords(Rux::Vy::ChordProcessor& seq, int32_t slot, const uint8_t* file, int32_t size) {
    using namespace Rux::Vy;
    uint32_t flags = 0;
    const uint8_t select[3] = {0x90, static_cast<uint8_t>(36 + slot), 100};
    const uint8_t release[3] = {0x80, static_cast<uint8_t>(36 + slot), 0};
    seq.midiEvent(select, 0, false);
    seq.midiEvent(release, 0, false);
    seq.process(ProcessBlockArgs{nullptr, nullptr, 16, &flags, 0});
    seq.setData(ChordProcessor::DataImport, file, size);
    int32_t stored = 0;
    const auto* record = static_cast<const uint8_t*>(seq.getData(ChordProcessor::RowPhrase1 + slot, &stored));
    int32_t count = -1;
    if (record && stored >= 12) std::memcpy(&count, record, 4);
    if (count < 0 || count > 512 || stored != (count + 1) * 12) {
        std::fprintf(stderr, "chord phrase of %d entries in %d bytes\n", count, stored);
        std::abort();
    }
    const uint8_t keys[3] = {60, 64, 67};
    for (uint8_t k : keys) {
        const uint8_t on[3] = {0x90, k, 100};
        seq.midiEvent(on, 0, false);
    }
    for (int block = 0; block < 4; ++block) seq.process(ProcessBlockArgs{nullptr, nullptr, 4096, &flags, 0});
    int32_t exported = 0;
    seq.exportMidi(slot, &exported);
    for (uint8_t k : keys) {
        const uint8_t off[3] = {0x80, k, 0};
        seq.midiEvent(off, 0, false);
    }
    seq.process(ProcessBlockArgs{nullptr, nullptr, 256, &flags, 0});
    seq.idle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static PhrasePlayer* phrasePlayer = new PhrasePlayer(nullptr, &info);
    static DrumPlayer* drumPlayer = new DrumPlayer(nullptr, &info);
    static ChordDetection* detection = new ChordDetection(nullptr, &info);
    static ChordProcessor* chords = [] {
        auto* c = new ChordProcessor(nullptr, &info);
        c->prepare(&info);
        return c;
    }();
    if (size < 1 || size > (1u << 20)) return 0;
    const int32_t slot = (data[0] / 4) % 12;
    const auto fileSize = static_cast<int32_t>(size - 1);
    // An exact-size copy, so reading past the file is caught.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
    std::memcpy(file.get(), data + 1, size - 1);
    if (data[0] % 4 == 3) {
        importAndPlayChords(*chords, slot, file.get(), fileSize);
    } else if (data[0] % 4 == 1) {
        importAndPlay(*drumPlayer, slot, drumPlayer->baseKey() + slot, file.get(), fileSize);
    } else if (data[0] % 4 == 2) {
        detection->setParameter(ChordDetection::RowCurPhrase, static_cast<float>(slot) / 12.0f);
        importAndPlay(*detection, slot, 60, file.get(), fileSize, false);
    } else {
        const float current = static_cast<float>(slot) / 12.0f;
        phrasePlayer->setParameter(1, current);
        importAndPlay(*phrasePlayer, slot, 36 + slot, file.get(), fileSize);
    }
    return 0;
}
