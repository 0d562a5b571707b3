// Sustain resonance: the pedal sounds the held keys, decayed by their age.

#include "modules/midi/SustainResonance.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

#include <cmath>

namespace {

using namespace midiprocessors;

TEST(SustainResonance, PedalSoundsHeldKeysDecayedByTheirAge) {
    struct Case {
        int key;
        int velocity;
        float level;
    };
    // Held 2 s at defaults: velocity falls by 1 per second (x 1.4141 an octave
    // up); the level by exp(-0.1141776 x t) below the 2.5 s slow delay, and a
    // quarter as fast beyond it.
    const float k72 = 2.0f * std::exp(12.0f * 0.028875f);
    const Case cases[] = {{60, 98, std::exp(-0.1141776f * 2.0f)}, {72, 97, std::exp(-0.1141776f * ((k72 - 2.5f) * 0.25f + 2.5f))}};
    for (const Case& c : cases) {
        ProcessorRig r("SustainResonance");
        r.start();
        r.send(note(c.key, 100, 3));
        r.rig.renderFrames(96000, 4000);
        EXPECT_TRUE(r.recorder->log.empty()) << "consumed while the pedal is up";
        r.send(0xB0, 64, 127);
        ASSERT_EQ(r.recorder->log.size(), 2u);
        const LoggedEvent& e = r.recorder->log[0];
        EXPECT_EQ(e.bytes[1], c.key);
        EXPECT_EQ(e.bytes[2], c.velocity);
        EXPECT_EQ(semitonesOf(e), 3);
        EXPECT_NEAR(gainOf(e), c.level, 1e-4f);
        EXPECT_EQ(r.recorder->log[1].head(), (std::vector<uint8_t>{0xB0, 64, 127}));
    }
}

TEST(SustainResonance, PedalTwiceSoundsOnceAndNoteOffsPassOnlyAtPedalUp) {
    ProcessorRig r("SustainResonance");
    r.start();
    r.send(note(60, 100));
    r.send(note(64, 100));
    r.send(0x80, 64, 0);
    r.send(0xB0, 64, 127);
    r.send(0xB0, 64, 100);
    r.send(note(67, 90));  // passes while the pedal is down
    r.send(0x80, 67, 0);
    r.send(0xB0, 64, 0);
    EXPECT_EQ(r.heads(), (std::vector<std::vector<uint8_t>>{{0x10, 60, 100},
                                                           {0xB0, 64, 127},
                                                           {0xB0, 64, 100},
                                                           {0x10, 67, 90},
                                                           // the notes sent end by their note-offs before the all-notes-off
                                                           {0x80, 60, 0},
                                                           {0x80, 67, 0},
                                                           {0xB0, 123, 0},
                                                           {0xB0, 64, 0}}));
}

} // namespace
