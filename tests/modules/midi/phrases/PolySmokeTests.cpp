/*
 * Two smoke tests that start a processor at 48 kHz, press key 36 and print every event the
 * recorder logs over five seconds. They assert nothing, so they pass as long as the phrase modules
 * run.
 */
#include "modules/midi/phrases/PolyPhraseSeq.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {
using namespace midiprocessors;

TEST(PolySmoke, DefaultPhrasePlays) {
    ProcessorRig r("PolyPhraseSeq", 48000.0f);
    r.start();
    r.send(0x90, 36, 100);
    r.rig.renderFrames(48000 * 5, 512);
    for (const LoggedEvent& e : r.recorder->log) {
        std::printf("%lld: %02X %d %d\n", (long long)e.sample, e.bytes[0], e.bytes[1], e.bytes[2]);
    }
}
}
namespace {
TEST(MonoSmoke, PhrasePlays) {
    ProcessorRig r("MonoPianoRoll", 48000.0f);
    r.start();
    float x = 4.0f;
    r.module->setData(90, &x, 4);
    r.module->idle();
    r.rig.render(64);
    // Drops what the setup render logged, so the printout starts at the note.
    r.recorder->clear();
    r.send(0x90, 36, 100);
    r.rig.renderFrames(48000 * 5, 512);
    for (const LoggedEvent& e : r.recorder->log) {
        std::printf("%lld: %02X %d %d\n", (long long)e.sample, e.bytes[0], e.bytes[1], e.bytes[2]);
    }
}
}
