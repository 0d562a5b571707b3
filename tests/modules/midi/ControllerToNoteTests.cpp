// Pedals and a user controller played as notes, with velocities from the pedal speed.

#include "modules/midi/ControllerToNote.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace midiprocessors;

using Heads = std::vector<std::vector<uint8_t>>;

// At 44100 Hz with the defaults, pedal down sends a note-on of velocity 64 before the controller
// itself, and pedal up sends a velocity-0 0x90 for that key before it; controller 7 passes alone.
TEST(ControllerToNote, SustainDownAndUpWithDefaults) {
    ProcessorRig r("ControllerToNote", 44100.0f);
    r.start();
    r.send(0xB0, 64, 127);
    r.rig.render(1000);
    r.send(0xB0, 64, 0);
    r.send(0xB0, 66, 100);  // sostenuto: 37
    r.send(0xB0, 67, 100);  // soft: 39
    r.send(0xB0, 1, 100);   // user controller 1: 60
    r.send(0xB0, 7, 100);   // not a pedal
    EXPECT_EQ(r.heads(), (Heads{{0x10, 35, 64}, {0xB0, 64, 127}, {0x90, 35, 0}, {0xB0, 64, 0},
                               {0x10, 37, 64}, {0xB0, 66, 100}, {0x10, 39, 64}, {0xB0, 67, 100},
                               {0x10, 60, 64}, {0xB0, 1, 100}, {0xB0, 7, 100}}));
}

TEST(ControllerToNote, UpNoteVelocityFollowsThePedalSpeed) {
    struct Case {
        int32_t gap;
        int velocity;
    };
    // |100 - 20| x 0.1 x 44100 / gap, clamped to 1..127.
    for (const Case& c : {Case{4410, 80}, Case{441, 127}}) {
        ProcessorRig r("ControllerToNote", 44100.0f);
        r.module->setParameter(1, 73.0f / 128.0f);  // Sus Up: 72
        r.start();
        r.send(0xB0, 64, 100);
        r.rig.renderFrames(c.gap, 441);
        r.send(0xB0, 64, 20);
        const Heads h = r.heads();
        // Down: the up note ends, the down note sounds; up: the reverse.
        ASSERT_EQ(h.size(), 6u);
        EXPECT_EQ(h[0], (std::vector<uint8_t>{0x90, 72, 0}));
        EXPECT_EQ(h[1], (std::vector<uint8_t>{0x10, 35, 64}));
        // The trailing byte is 0 on the down note and 1 on the up note.
        EXPECT_EQ(r.recorder->log[1].bytes[midi::kTrailingAt], 0);
        EXPECT_EQ(h[3], (std::vector<uint8_t>{0x90, 35, 0}));
        EXPECT_EQ(h[4], (std::vector<uint8_t>{0x10, 72, static_cast<uint8_t>(c.velocity)}));
        EXPECT_EQ(r.recorder->log[4].bytes[midi::kTrailingAt], 1);
    }
}

TEST(ControllerToNote, AssignmentChangeSilencesOnceAndTheTriggerPlaysTheUserPair) {
    ProcessorRig r("ControllerToNote");
    r.start();
    r.module->setParameter(0, 0.5f);
    r.rig.render(64);
    r.rig.render(64);
    // The assignment change sends controller 123 once, although two blocks are rendered.
    EXPECT_EQ(r.heads(), (Heads{{0xB0, 123, 0}}));
    r.recorder->clear();
    r.module->setParameter(8, 65.0f / 128.0f);  // User Off: 64
    r.rig.render(64);
    r.recorder->clear();
    // Row 9 acts as the trigger: on plays note 60, off ends it and plays the User Off key 64.
    r.module->setParameter(9, 1.0f);
    r.rig.render(64);
    r.module->setParameter(9, 0.0f);
    r.rig.render(64);
    EXPECT_EQ(r.heads(), (Heads{{0x10, 60, 64}, {0x90, 60, 0}, {0x10, 64, 64}}));
}

} // namespace
