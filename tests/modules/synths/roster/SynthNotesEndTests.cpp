// Every synth of the roster: after each way a part's notes can be cut off
// from their keys (transport stop, relocation, mute then idle, bypass,
// prepare, part removal, controllers 123, 120 and 121), no note stays on:
// the output falls below -90 dBFS within the release the synth gives (short
// releases chosen where it has settings for them) and one block more, and
// every voice goes back to the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "engine/VyPatch.h"
#include "framework/ruxPluginInterfaces.h"
#include "modules/synths/SynthModuleTypes.h"
#include "tests/modules/synths/roster/RosterSetups.h"

using namespace Rux::Vy;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;
constexpr double kSilence = 3.1622777e-5;  // -90 dBFS
constexpr int kKeys[] = {46, 53, 60};  // 46 also starts the slice player's sequence preview
constexpr double kCut = 0.025;  // all sound off: below -90 dBFS within 25 ms

enum class Step { TransportStop, Relocation, MuteThenIdle, Bypass, Prepare, PartRemoval, AllNotesOff, AllSoundOff, Reset };

struct StepCase {
    Step step;
    const char* name;
    bool sendsNoteOffs;  // the keys' note-offs still come, after the step
};

const StepCase kSteps[] = {
    {Step::TransportStop, "transport stop", true},
    {Step::Relocation, "relocation", true},
    {Step::MuteThenIdle, "mute then idle", false},
    {Step::Bypass, "bypass", false},  // the note-offs come while it is bypassed
    {Step::Prepare, "prepare", false},
    {Step::PartRemoval, "part removal", false},
    {Step::AllNotesOff, "controller 123", false},
    {Step::AllSoundOff, "controller 120", false},
    {Step::Reset, "controller 121 after the pedal", false},
};

// The release a synth gives its notes, in seconds, with the settings made
// by its hook: the longest fade a released note gets at the defaults, or at
// the shortest settings where the synth has them.
struct SynthCase {
    const char* name;
    double release;
    void (*shortRelease)(zpDSP& module);
};

void none(zpDSP&) {}

// Hits that end at their note-off (Oneshot off), the modal metal and
// granular noise layers at their shortest release; the sample layers'
// release is fixed (a time constant of 48.6 ms).
void drumShortRelease(zpDSP& module) {
    module.setParameter(6, 0.0f);
    for (int32_t row : {49, 84, 114, 149}) module.setParameter(row, 0.0f);
}

// Only the notes sound (the input's Thru off), at the shortest Release.
void audioInputNotesOnly(zpDSP& module) {
    module.setParameter(5, 0.0f);
    module.setParameter(7, 0.0f);
    module.setParameter(10, 0.0f);
}

// The Preview auditions content by its Play switch and takes no notes:
// with Play off, no step may start a sound.
void previewStopped(zpDSP& module) { module.setParameter(0, 0.0f); }

const SynthCase kSynths[] = {
    {"Sampler", 0.15, none},              // the amplitude envelope's default release
    {"FMSynth", 0.05, none},              // 0.99 a sample
    {"AudioInputSynth", 0.05, audioInputNotesOnly},
    {"TestSynth", 0.05, none},            // 0.99 a sample
    {"DrumSynth", 0.1, drumShortRelease},
    {"SuperAnalog", 0.15, none},          // the amplitude envelope's default release
    {"BasslineMKII", 0.15, none},         // a time constant of 10 ms
    {"VocalCords", 0.1, none},
    {"Harmonizer", 0.05, none},
    {"VocalSynth", 0.05, none},
    {"VintageBassline", 0.05, none},
    {"AnaloguePoly", 0.1, none},
    {"Stretcher", 0.05, none},
    {"SlicePlayer", 0.2, none},
    {"Preview", 0.05, previewStopped},
    {"Scratcher", 0.1, none},             // the level's time constant of 10 ms
    {"TonewheelOrgan", 0.05, none},
    {"PhysicalModel", 0.25, none},        // 0.999 a sample
    {"ElectricPianoModel", 0.05, none},
};

// Frames from `from` to the last sample above -90 dBFS on either channel (0: none).
int64_t soundingFor(const synthrig::InstrumentRig& rig, int64_t from, int64_t to) {
    const auto l = rig.leftSpan(from, to);
    const auto r = rig.rightSpan(from, to);
    for (int64_t i = static_cast<int64_t>(l.size()) - 1; i >= 0; --i)
        if (std::fabs(l[static_cast<size_t>(i)]) > kSilence || std::fabs(r[static_cast<size_t>(i)]) > kSilence) return i + 1;
    return 0;
}

void playThrough(const SynthCase& synth, const StepCase& c) {
    SCOPED_TRACE(testing::Message() << synth.name << ", " << c.name);
    const synthrig::ModuleSetup setup = rostersetup::setupOf(synth.name);
    synthrig::InstrumentRig rig(kRate, kBlock);
    if (setup.beforeAdd) setup.beforeAdd(rig);
    zpDSP* module = rig.add(synth.name);
    ASSERT_NE(module, nullptr);
    if (c.step == Step::Bypass) {
        ASSERT_NE(rig.add("Sampler"), nullptr);  // soloed, silent without a sample
    }
    // The settings before prepare, so that none is still gliding, and again
    // after the content (which may start the Preview).
    synth.shortRelease(*module);
    rig.prepare();
    if (setup.afterParameters) setup.afterParameters(rig, *module);
    synth.shortRelease(*module);
    const bool playing = true;
    rig.info().setPlaying(&playing);
    rig.patch().transportChanged(TransportFlags::Started, 0.0);

    if (c.step == Step::Reset) rig.controllerAt(rig.now(), 64, 127);
    for (int key : kKeys) rig.noteOn(rig.now() + 16, key, 100);
    rig.render(static_cast<int64_t>(0.15 * kRate));
    auto noteOffs = [&] {
        for (int key : kKeys) rig.noteOff(rig.now(), key);
    };
    // Longer than a part's cross-fade (1/32 s, or the largest host block).
    const int64_t fade = synthrig::InstrumentRig::kMaxBlock + kBlock;
    VyPatch& patch = rig.patch();
    switch (c.step) {
    case Step::TransportStop: {
        const bool stopped = false;
        rig.info().setPlaying(&stopped);
        patch.transportChanged(TransportFlags::Stopped, 0.0);
        break;
    }
    case Step::Relocation: {
        const double position = 64.0;
        rig.info().setSongPosition(&position);
        patch.transportChanged(TransportFlags::Relocated, position);
        break;
    }
    case Step::MuteThenIdle:
        patch.setPartParameterByIndex(0, kPartMuteId, 1.0);
        rig.render(fade);
        patch.idle();
        patch.setPartParameterByIndex(0, kPartMuteId, 0.0);
        break;
    case Step::Bypass:
        // Another part soloed: this one fades out to bypass and the idle
        // resets it; it comes back when the solo ends.
        patch.setPartParameterByIndex(1, kPartSoloId, 1.0);
        rig.render(fade);
        noteOffs();
        rig.render(kBlock);
        patch.idle();
        patch.setPartParameterByIndex(1, kPartSoloId, 0.0);
        break;
    case Step::Prepare: rig.prepare(); break;
    case Step::PartRemoval:
        ASSERT_TRUE(patch.removePart(0));
        rig.render(kBlock);
        patch.idle();
        break;
    case Step::AllNotesOff: rig.controllerAt(rig.now(), 123, 0); break;
    case Step::AllSoundOff: rig.controllerAt(rig.now(), 120, 0); break;
    case Step::Reset:
        noteOffs();  // held by the pedal
        rig.controllerAt(rig.now(), 121, 0);
        break;
    }
    if (c.sendsNoteOffs) noteOffs();
    // From here the notes have all they get: they end within the release.
    const int64_t done = rig.now();
    const double allowed = c.step == Step::AllSoundOff ? kCut : synth.release;
    const int64_t end = done + static_cast<int64_t>((allowed + 0.1) * kRate) + kBlock;
    rig.render(end - done);
    for (int i = 0; i < 4; ++i) patch.idle();  // retired parts are freed
    const int64_t sounding = soundingFor(rig, done, end);
    EXPECT_LE(sounding, static_cast<int64_t>(allowed * kRate) + kBlock)
        << "sounds for " << 1000.0 * static_cast<double>(sounding) / kRate << " ms";
    EXPECT_EQ(rig.activeVoices(), 0);
}

} // namespace

TEST(SynthNotesEnd, EveryNoteOfEverySynthEndsAfterEachWayItsKeysAreCutOff) {
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    ASSERT_EQ(count, static_cast<int32_t>(std::size(kSynths)));
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_STREQ(roster[i].name, kSynths[i].name);
        for (const StepCase& c : kSteps) playThrough(kSynths[i], c);
    }
}
