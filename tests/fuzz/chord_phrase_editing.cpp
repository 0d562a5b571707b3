// The chord sequencer's editor models on any phrase record a saved state can
// hold: the record is loaded as the module loads it, then the editor's item
// edits, macro actions, undo, randomize and the phrase-set operations run on
// it in any order and with any arguments. Nothing may crash, and no phrase
// ever holds more than 512 entries.
//
// Input: two bytes (little-endian) giving the record's length, the record,
// then operations of six bytes each: an operation byte, a float argument and
// an item or phrase byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "modules/midi/chords/ChordSeqModels.h"

namespace {

using namespace Rux::Vy;

// Stands in for the sequencer module: phrases are the edit copies and stored the saved ones,
// playback always reports running at speed 1 with item 0 sounding, and the parameter rows are a
// plain array the randomize case writes before calling the model. Key queueing and MIDI export do
// nothing.
class ChordFuzzHost final : public ChordSeqEditHost {
public:
    ChordFuzzHost() : phrases(new ChordPhrase[kChordPhraseCount]), stored(new ChordPhrase[kChordPhraseCount]) {}
    int32_t currentPhrase() const override { return current; }
    ChordPhrase& editPhrase(int32_t p) override { return phrases[p]; }
    const ChordPhrase& storedPhrase(int32_t p) const override { return stored[p]; }
    ChordPhrase& patternClipboard() override { return clipboard; }
    ChordPhrase& gestureBackup() override { return backup; }
    BarClipboard& barClipboard() override { return bar; }
    void phraseChanged(int32_t, bool) override {}
    bool isPlaying() const override { return true; }
    float playPositionBeats() const override { return position; }
    float speedFactor() const override { return 1.0f; }
    // Reports one playing item, item 0, whenever there is room for it.
    int32_t playingItems(uint8_t* items, int32_t capacity) const override {
        if (capacity > 0) items[0] = 0;
        return capacity > 0 ? 1 : 0;
    }
    bool startedRemotely() const override { return false; }
    float parameterValue(int32_t index) const override { return rows[index % 39]; }
    void setParameterValue(int32_t index, float value) override { rows[index % 39] = value; }
    bool defaultVelocity(int32_t& velocity) override {
        velocity = dfvl;
        return true;
    }
    void queuePatternKey(int32_t, bool) override {}
    void queuePatternKeyRelease() override {}
    const uint8_t* exportMidi(int32_t, int32_t* size) override {
        *size = 0;
        return nullptr;
    }
    ChordSeqRandomize& randomizer() override { return generator; }

    std::unique_ptr<ChordPhrase[]> phrases, stored;
    ChordPhrase clipboard, backup;
    BarClipboard bar;
    ChordSeqRandomize generator;
    int32_t current = 0;
    float position = 0.0f;
    float rows[39] = {};
    // Default velocity handed to the model; case 22 moves it from -1000 (k = 0) to 75500 (k =
    // 255), far outside the MIDI range.
    int32_t dfvl = 127;
};

// The invariant of the target: any phrase whose count is negative or above kChordPhraseMaxEntries
// prints the count and aborts, so the crash shows the bad value.
void chordFuzzCheck(const ChordPhrase& p) {
    if (p.count < 0 || p.count > kChordPhraseMaxEntries) {
        std::fprintf(stderr, "phrase count %d\n", p.count);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Little-endian length: bytes 0x10 0x02 give 0x0210 = 528, cut down to what follows so the
    // load never reads past the input.
    size_t recordSize = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    if (recordSize > size) recordSize = size;

    ChordFuzzHost host;
    ChordPhrase loaded;
    loadChordPhrase(loaded, data, static_cast<int32_t>(recordSize));
    // Every edit and stored phrase starts from the same loaded record, so revert, undo and paste
    // on any phrase work on the fuzzed content.
    for (int32_t p = 0; p < kChordPhraseCount; ++p) {
        host.phrases[p] = loaded;
        host.stored[p] = loaded;
    }
    // A fixed seed makes randomize give the same result for the same input, so a crash found once
    // reproduces.
    host.generator.random().seed(1);
    ChordSeqPatternModel model(&host);
    // The multi-pattern model works through the pattern model it is given, so model must be made
    // first.
    ChordSeqMultiPatternModel set(&host, &model);
    data += recordSize;
    size -= recordSize;

    // Each operation takes six bytes; a tail shorter than six is ignored.
    for (; size >= 6; data += 6, size -= 6) {
        float x = 0.0f;
        // Copied rather than cast so the unaligned bytes are read legally; any bit pattern, NaN
        // and infinity included, reaches the model.
        std::memcpy(&x, data + 1, sizeof(x));
        const int32_t k = data[5];
        // Operation bytes 23, 47, 71 and so on fall to the default case.
        switch (data[0] % 24) {
        // k % 8 - 1 spans -1 to 6, so negative indices are tried too.
        case 0: model.addItem(x, k % 8 - 1); break;
        case 1: model.setItemValue(0, k, k % 4, x); break;
        case 2: model.setItemSwitch(0, k, 2, (k & 1) != 0); break;
        case 3: model.resizeItem(0, k, x); break;
        case 4: model.moveItemAndSetValue(0, k, x, false, static_cast<float>(k % 6) / 127.0f); break;
        case 5: model.removeItem(0, k); break;
        case 6: model.editGesture(k % 6); break;
        case 7: model.setLoopStart(x); break;
        case 8: model.setLoopEnd(x); break;
        case 9: model.performMacroAction(k % 4, x); break;
        case 10: model.revertPattern(); break;
        case 11: model.undo(); break;
        case 12: model.redo(); break;
        case 13:
            // Randomize reads its depth and switches from the host's rows, so they are set from x
            // and bits 0 to 2 of k just before the call.
            host.rows[ChordSeqPatternModel::kRowRandDepth] = x;
            host.rows[ChordSeqPatternModel::kRowRandPhrase] = (k & 1) ? 1.0f : 0.0f;
            host.rows[ChordSeqPatternModel::kRowRandVelo] = (k & 2) ? 1.0f : 0.0f;
            host.rows[ChordSeqPatternModel::kRowRandType] = (k & 4) ? 1.0f : 0.0f;
            model.randomize();
            break;
        case 14: model.previousRandomization(); break;
        case 15: model.nextRandomization(); break;
        case 16: host.current = k % kChordPhraseCount; break;
        case 17: set.copyPattern(k % 16); break;
        case 18: set.pastePattern(k % 16); break;
        case 19: set.clearPattern(k % 16); break;
        case 20: {
            for (int32_t i = 0; i < model.getNumItems(); ++i) model.getItem(0, i);
            model.getLaneInfo(0);
            break;
        }
        case 21:
            host.position = x;
            model.getPlayPosition();
            break;
        case 22: host.dfvl = static_cast<int32_t>(k) * 300 - 1000; break;
        default: {
            int32_t keys[16];
            model.getActiveKeys(keys);
            break;
        }
        }
        // All phrases are checked, not just the current one, since the set operations write to
        // other phrases.
        for (int32_t p = 0; p < kChordPhraseCount; ++p) chordFuzzCheck(host.phrases[p]);
    }
    return 0;
}
