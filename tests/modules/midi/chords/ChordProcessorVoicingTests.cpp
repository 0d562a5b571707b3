// The chord sequencer's chord inside the module: held keys recognised and
// voiced under the module's parameters, and the held-note policy on a chord
// change while a phrase plays every pool note.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordRecognition.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace Rux::Vy;
using midiprocessors::ProcessorRig;

struct ChordVoicingRig : ProcessorRig {
    ChordVoicingRig() : ProcessorRig("ChordProcessor") {
        chords = static_cast<ChordProcessor*>(module);
        start();
    }
    void set(int32_t row, float v) {
        module->setParameter(row, v);
        rig.render(64);
    }
    void press(int key) {
        send(0x90, static_cast<uint8_t>(key), 100);
        rig.render(64);
    }
    void lift(int key) {
        send(0x80, static_cast<uint8_t>(key), 0);
        rig.render(64);
    }
    std::string chordName() {
        int32_t size = 0;
        const auto* text = static_cast<const char*>(module->getData(ChordProcessor::DataChordName, &size));
        return text ? std::string(text, strnlen(text, 16)) : std::string();
    }
    std::vector<int> voices() const {
        std::vector<int> out;
        for (int s = 0; s < kChordVoiceSlots; ++s) out.push_back(chords->voiceNote(s));
        return out;
    }
    // One step of `command` from 0 to 3 units in a loop of 4.
    void loadStep(int command) {
        uint8_t record[36] = {};
        const int32_t count = 2;
        const float loopStart = 0.0f, loopEnd = 4.0f, on = 0.0f, off = 3.0f;
        std::memcpy(record, &count, 4);
        std::memcpy(record + 4, &loopStart, 4);
        std::memcpy(record + 8, &loopEnd, 4);
        const uint8_t start[4] = {0x90, static_cast<uint8_t>(command), 100, 0};
        const uint8_t end[4] = {0x80, static_cast<uint8_t>(command), 0, 0};
        std::memcpy(record + 12, start, 4);
        std::memcpy(record + 16, &on, 4);
        std::memcpy(record + 24, end, 4);
        std::memcpy(record + 28, &off, 4);
        EXPECT_TRUE(module->setData(ChordProcessor::RowPhrase1, record, sizeof(record)));
        rig.render(64);
    }
    ChordProcessor* chords = nullptr;
};

TEST(ChordProcessorVoicing, HeldKeysAreRecognisedAndVoicedUnderTheModulesParameters) {
    {
        ChordVoicingRig r;
        for (int key : {52, 55, 60}) r.press(key);  // E3 G3 C4
        EXPECT_EQ(r.chords->chordRoot(), 0);
        EXPECT_EQ(r.chords->chordType(), 0);
        EXPECT_EQ(r.chordName(), "C");
        EXPECT_EQ(r.voices(), (std::vector<int>{36, 43, 52, 60, 67, 76, 84, 0, 0, 0}));
    }
    {
        // Create, Major, 7th/6th "Many": G4 gives G maj7; Guitar voices it.
        ChordVoicingRig r;
        r.set(ChordProcessor::RowChordMode, 0.5f);
        r.set(ChordProcessor::RowScale, 0.0f);
        r.set(ChordProcessor::RowAdd76, 1.0f);
        r.set(ChordProcessor::RowChordLayout, 2.0f / 7.0f);
        r.press(67);
        EXPECT_EQ(r.chords->chordRoot(), 7);
        EXPECT_EQ(r.chords->chordType(), 6);
        EXPECT_EQ(r.chordName(), "Gmaj7");
        EXPECT_EQ(r.voices(), (std::vector<int>{43, 50, 54, 59, 62, 67, 0, 0, 0, 0}));
    }
    {
        // Detect/Correct in C minor: C E G becomes C min.
        ChordVoicingRig r;
        r.set(ChordProcessor::RowChordMode, 1.0f);
        for (int key : {60, 64, 67}) r.press(key);
        EXPECT_EQ(r.chordName(), "Cmin");
    }
}

TEST(ChordProcessorVoicing, HeldNotePolicyOnAChordChangeWhilePlaying) {
    // Piano, a step of command 74 sounding every pool note of C7
    // (36 43 52 55 58 60 64, sent 24 up at "0 Oct."); the keys change to
    // C major, which leaves slot 4 (the seventh, 58) empty.
    struct Case {
        const char* what;
        float policy;
        bool seventhEnds;
    };
    const Case cases[] = {
        {"Kept", 0.0f, false},
        {"Choked", 0.5f, true},
        {"Retuned: the emptied slot ends instead of sliding to key 0", 1.0f, true},
    };
    for (const Case& k : cases) {
        ChordVoicingRig r;
        r.set(ChordProcessor::RowChordLayout, 1.0f / 7.0f);
        r.set(ChordProcessor::RowCorrectMode, k.policy);
        r.loadStep(74);
        for (int key : {60, 64, 67, 70}) r.send(0x90, static_cast<uint8_t>(key), 100);
        r.rig.render(2048);
        ASSERT_TRUE(r.chords->isPlaying()) << k.what;
        std::vector<int> sounding;
        for (const auto& e : r.recorder->log)
            if (e.bytes[0] == 0x10) sounding.push_back(e.bytes[1]);
        ASSERT_EQ(sounding, (std::vector<int>{60, 67, 76, 79, 82, 84, 88})) << k.what;

        r.recorder->clear();
        r.send(0x80, 70, 0);
        r.send(0x90, 72, 100);
        r.rig.render(64);
        bool seventhOff = false, retuned = false;
        for (const auto& e : r.recorder->log) {
            if (e.bytes[0] == 0x80 && e.bytes[1] == 82) seventhOff = true;
            if ((e.bytes[0] & 0xF0) == 0x20) retuned = true;
        }
        EXPECT_EQ(seventhOff, k.seventhEnds) << k.what;
        EXPECT_FALSE(retuned) << k.what << ": only the seventh changed";
    }
}

} // namespace
