// The rise synth's time base and block process: which notes start and end a
// rise and how long it lasts, the rise position from the note-on and from the
// host's bar grid, the fade-in, the per-frame position buffer, the hand-over
// to the Drop, the de-click tail, MIDI channel 2 chords, the data ids, and
// robustness against a broken host transport.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "instrument/dsp/VorlaSynth.h"
#include "platform/Random.h"
#include "resources/RuxResources.h"
#include "tests/instrument/dsp/VorlaSynthTestRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

using Rux::Vy::VorlaChannelBlock;
using Rux::Vy::VorlaSynth;
using rux::test::SynthRig;

namespace {

// Status bytes the synth sends to the Drop probe. frameOf looks them up to find when the Drop was
// started (note-on) and when it was returned to pass-through (note-off).
constexpr uint8_t kDropNoteOn = 0x90;
constexpr uint8_t kDropNoteOff = 0x80;

// Reads the rise position that the synth publishes for the displays. The answer must be exactly
// one float (4 bytes). A null answer gives NaN, so any check on the value fails instead of reading
// through null.
float risePositionAnswer(VorlaSynth& synth) {
    int32_t size = 0;
    const auto* p = static_cast<const float*>(synth.getData(VorlaSynth::kDataRisePosition, &size));
    EXPECT_EQ(size, 4);
    return p ? *p : NAN;
}

}  // namespace

// ---------------------------------------------------------------------------
// Notes and rise length

TEST(VorlaSynthRise, RiseLengthFollowsTheNoteOctaveAndTheBarLength) {
    struct Case {
        int note;
        double quarterNotesPerBar;
        float beats;
    };
    // From the table: below note 84 the length is a number of bars that halves per octave. Notes
    // 12 to 23 give 32 bars, and note 60 gives 2 bars (8 beats in 4/4, 6 in 3/4). From note 84 up
    // it is a fixed beat count, so 84 gives 2 beats in 3/4 and 4/4 alike, and notes 120 and up
    // stay at 0.25 beats.
    const Case cases[] = {
        {12, 4, 128}, {23, 4, 128}, {24, 4, 64},    {36, 4, 32},    {48, 4, 16},  {60, 4, 8},
        {71, 4, 8},   {72, 4, 4},   {84, 4, 2},     {96, 4, 1},     {108, 4, 0.5f}, {120, 4, 0.25f},
        {127, 4, 0.25f}, {60, 3, 6}, {72, 3, 3},    {84, 3, 2},     {36, 7, 56},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh rig, so the previous case's rise and bar length do not carry
        // over.
        SynthRig rig(44100.0f, 120.0, c.quarterNotesPerBar);
        rig.noteOn(c.note);
        EXPECT_EQ(rig.synth->riseState(), VorlaSynth::Running) << c.note;
        EXPECT_FLOAT_EQ(rig.synth->riseLengthBeats(), c.beats) << c.note << " in " << c.quarterNotesPerBar;
    }
    // At 120 BPM a beat is 22050 samples.
    SynthRig rig;
    // Note 60 is 8 beats x 22050 = 176400 samples.
    rig.noteOn(60);
    EXPECT_EQ(rig.synth->riseLengthSamples(), 176400);
    // Releasing first makes note 127 start its own rise rather than retune the held one. Its 0.25
    // beats are 5512.5 samples, reported as 5512.
    rig.noteOff(60);
    rig.noteOn(127);
    EXPECT_EQ(rig.synth->riseLengthSamples(), 5512);
}

TEST(VorlaSynthRise, NoteSixtyRisesOverTwoBarsAndHandsOverToTheDrop) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    rig.noteOn(60);
    EXPECT_EQ(rig.drop.frameOf(kDropNoteOff), 0) << "the Drop returns to pass-through at the rise start";
    // 176400 frames end on the last frame whose position is still below 1: frame 176399 sits at
    // 176399/176400.
    rig.render(176400, 4096);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Running);
    EXPECT_NEAR(synth.risePosition(), 176399.0 / 176400.0, 1e-12);
    // The next block holds frame 176400, at position 1, so the rise ends inside this block.
    rig.render(4096, 4096);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
    EXPECT_DOUBLE_EQ(synth.risePosition(), 1.0);
    // The last running frame reaches position 1; the Drop starts right after it,
    // inside the block: the synth splits its call there.
    EXPECT_EQ(rig.drop.frameOf(kDropNoteOn), 176401);
    // The split at the hand-over neither drops nor repeats frames: the Drop sees every frame once,
    // only in more calls.
    EXPECT_EQ(rig.drop.framesProcessed, 176400 + 4096);
    EXPECT_FLOAT_EQ(risePositionAnswer(synth), 1.0f);

    // The end sound goes on while the Drop is not silent; its silence ends the rise.
    rig.render(1024, 512);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
    // Only the Drop's silence answer moves the synth from Ended to Idle, after which the published
    // position is -1.
    rig.drop.silent = 1;
    rig.render(512, 512);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Idle);
    EXPECT_FLOAT_EQ(risePositionAnswer(synth), -1.0f);
}

TEST(VorlaSynthRise, NotesBelowTwelveAndOtherStatusesStartNothing) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    // Notes 0 to 11 are accepted (send returns true), but they start no rise and send the Drop
    // nothing.
    for (int note : {0, 5, 11}) {
        EXPECT_TRUE(rig.send(0x90, note, 100));
        EXPECT_EQ(synth.riseState(), VorlaSynth::Idle) << note;
    }
    EXPECT_TRUE(rig.drop.messages.empty());
    EXPECT_FLOAT_EQ(risePositionAnswer(synth), -1.0f);
    // With no rise running, the output stays at exact silence.
    rig.render(2048);
    EXPECT_EQ(rux::test::peakDb(rig.left), rux::test::kSilenceDb);

    // Accepted and ignored: control and program changes; refused: the rest.
    EXPECT_TRUE(rig.send(0xB0, 1, 64));
    EXPECT_TRUE(rig.send(0xC3, 5, 0));
    // Aftertouch, pressure, pitch bend, system statuses and unknown codes are all refused.
    for (int status : {0x00, 0x0F, 0x30, 0xA0, 0xD0, 0xE0, 0xF0})
        EXPECT_FALSE(rig.send(status, 60, 100)) << status;
    EXPECT_EQ(synth.riseState(), VorlaSynth::Idle);

    // The engine's note-on codes act like 0x90; velocity 0 releases.
    for (int status : {0x10, 0x60, 0x90}) {
        // Each code starts a rise and, at velocity 0, ends it. Every pass therefore leaves the
        // state at Ended, and the next code starts anew from there.
        EXPECT_TRUE(rig.send(status, 72, 90));
        EXPECT_EQ(synth.riseState(), VorlaSynth::Running) << status;
        EXPECT_TRUE(rig.send(status, 72, 0));
        EXPECT_EQ(synth.riseState(), VorlaSynth::Ended) << status;
    }
}

TEST(VorlaSynthRise, PositionRisesLinearlyAndIsReportedForTheDisplays) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    EXPECT_FLOAT_EQ(risePositionAnswer(synth), -1.0f) << "idle";
    rig.noteOn(72);  // 4 beats: 88200 samples
    const double length = 88200.0;
    int64_t done = 0;
    // Thirty blocks of 441 frames cover 13230 of the 88200 samples, so the rise never ends in this
    // loop.
    for (int b = 0; b < 30; ++b) {
        rig.render(441, 441);
        done += 441;
        // Every frame's position is in the buffer, one step per frame.
        const float* buffer = synth.positionBuffer();
        // The buffer holds only the last block, from index 0: frame k of block b sits at (441 b +
        // k) / 88200.
        for (int k = 0; k < 441; ++k)
            ASSERT_NEAR(buffer[k], (done - 441 + k) / length, 1e-6) << "block " << b << " frame " << k;
        // The published value is that of the block's last frame, (done - 1) / 88200.
        EXPECT_NEAR(risePositionAnswer(synth), (done - 1) / length, 1e-6);
    }
    // While Invert is on the displays see 1 - position.
    rig.set(VorlaSynth::Inverted, 1.0f);
    // At done = 13230 the position is 13229/88200, about 0.150, so the displays get about 0.850.
    EXPECT_NEAR(risePositionAnswer(synth), 1.0 - (done - 1) / length, 1e-6);
    // Data id 1032 stops the rise.
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataStop, nullptr, 0));
    // Stopping skips the Ended state and goes straight to Idle.
    EXPECT_EQ(synth.riseState(), VorlaSynth::Idle);
    EXPECT_FLOAT_EQ(risePositionAnswer(synth), -1.0f);
}

TEST(VorlaSynthRise, OnsetFadesInOverTenMillisecondsFromZero) {
    // Two rates check that the fade lasts ten milliseconds rather than a fixed frame count: 441
    // frames at 44.1 kHz, 480 at 48 kHz.
    for (float rate : {44100.0f, 48000.0f}) {
        SynthRig rig(rate);
        rig.useConstantNoise();
        rig.noteOn(60);
        rig.render(2048, 64);
        const double fadeFrames = rate / 100.0;  // 441 at 44.1 kHz
        const float level = SynthRig::kConstantLevel;
        // The fade starts at exactly zero on the note-on frame.
        EXPECT_EQ(rig.left[0], 0.0f);
        EXPECT_EQ(rig.right[0], 0.0f);
        for (int k = 0; k < 2048; ++k) {
            // A linear ramp k / fadeFrames, capped at 1. At 44.1 kHz, frame 220 expects about half
            // of kConstantLevel.
            const double expected = level * std::min(1.0, k / fadeFrames);
            ASSERT_NEAR(rig.left[k], expected, 1e-4) << rate << " frame " << k;
            ASSERT_NEAR(rig.right[k], expected, 1e-4) << rate << " frame " << k;
        }
        EXPECT_FLOAT_EQ(rig.synth->fadeGain(), 1.0f);
    }
}

TEST(VorlaSynthRise, PositionBufferStaysContinuousWhenTheRiseEndsMidBlock) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    // 4410 entries are 0.1 s at 44.1 kHz, enough for each 2000-frame block below.
    ASSERT_EQ(synth.positionBufferSize(), 4410);
    rig.noteOn(127);  // 5512 samples
    const double length = 5512.0;
    std::vector<float> positions;
    // Six 2000-frame blocks span 12000 frames. The 5512-sample rise ends in block 2, and the rest
    // must hold position 1.
    for (int b = 0; b < 6; ++b) {
        rig.render(2000, 2000);
        positions.insert(positions.end(), synth.positionBuffer(), synth.positionBuffer() + 2000);
        // Silence set after block 3 takes effect in block 4, so blocks 4 and 5 show the buffer
        // after the synth went idle.
        if (b == 3) rig.drop.silent = 1;  // the synth goes idle; the position holds
        if (b == 4) {
            EXPECT_EQ(synth.riseState(), VorlaSynth::Idle);
        }
    }
    for (size_t i = 0; i < positions.size(); ++i) {
        // One continuous ramp across all blocks, i / 5512, held at 1 from frame 5512 on.
        const double expected = std::min(1.0, i / length);
        ASSERT_NEAR(positions[i], expected, 1e-6) << "frame " << i;
    }
    // No entry steps by more than one frame's advance: no zipper at the block rate.
    double largest = 0.0;
    for (size_t i = 1; i < positions.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(positions[i] - positions[i - 1])));
    // The largest step allowed is one frame's advance, 1/5512.
    EXPECT_LE(largest, 1.0 / length + 1e-6);
}

TEST(VorlaSynthRise, SecondNoteChangesLengthAndPitchButNotThePosition) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    rig.noteOn(60);
    rig.render(22050);
    // After 22050 frames the position is 22049/176400.
    const double before = synth.risePosition();
    rig.noteOn(74);  // octave 6: one bar, pitch class 2
    // The second note-on leaves the position as it was at that moment.
    EXPECT_DOUBLE_EQ(synth.risePosition(), before);
    EXPECT_FLOAT_EQ(synth.riseLengthBeats(), 4.0f);
    EXPECT_EQ(synth.triggerNote(), 74);
    // Only the first note's rise start reached the Drop.
    EXPECT_EQ(rig.drop.messages.size(), 1u) << "no new rise start";
    rig.render(512);
    // The elapsed frame count is kept and divided by the new 88200-sample length. Frame 22561
    // gives about 0.2558, which is not the old fraction carried on.
    EXPECT_NEAR(synth.risePosition(), (22050.0 + 511.0) / 88200.0, 1e-9);
    // The chord follows the new pitch class: D major's root, 587.33 Hz.
    EXPECT_NEAR(synth.channel(0).chordNotes[0].fixedFrequency * 44100.0, 587.3295, 1e-3);

    // Only the release of the latest trigger note ends the rise.
    rig.noteOff(60);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Running) << "releasing the first note does nothing";
    rig.noteOff(74);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
    // Ending hands over to the Drop, so the last message starts it.
    EXPECT_EQ(rig.drop.messages.back().status, kDropNoteOn);
}

TEST(VorlaSynthRise, NewRiseWhileSoundingDecaysTheLastSampleInsteadOfClicking) {
    SynthRig rig;
    rig.useConstantNoise();
    rig.noteOn(60);
    rig.render(2048, 512);
    rig.noteOff(60);  // the stand-in Drop passes the end sound on
    rig.render(512, 512);
    // With the fade done, the output sits at kConstantLevel.
    const float last = rig.left.back();
    ASSERT_NEAR(last, SynthRig::kConstantLevel, 1e-4);
    rig.clearOutput();
    rig.noteOn(60);
    rig.render(1024, 512);
    for (int k = 0; k < 1024; ++k) {
        // The old output decays by a factor of 0.99 per frame from its last value while the new
        // rise fades in, and the two add. At k = 0 this is last x 0.99 plus nothing.
        const double tail = last * std::pow(0.99, k + 1);
        const double fresh = SynthRig::kConstantLevel * std::min(1.0, k / 441.0);
        ASSERT_NEAR(rig.left[k], tail + fresh, 1e-4) << k;
    }
    // Every frame-to-frame step stays below 0.01, so there is no jump from the old level to the
    // new rise's zero.
    EXPECT_LT(rux::test::maxSampleStep(rig.left), 0.01);
}

TEST(VorlaSynthRise, PumperDucksOnTheBeatAndHoldsItsPhaseAfterANoteOnRise) {
    SynthRig rig;
    rig.useConstantNoise();
    // Full depth makes the dip easy to measure against the constant noise.
    rig.set(VorlaSynth::PumperDepth, 1.0f);
    rig.setStep(VorlaSynth::PumperRate, 6);  // "1/4": one beat
    rig.noteOn(60);
    // Four beats at 120 BPM.
    rig.render(4 * 22050, 512);
    // Gain relative to the constant level, per beat after the fade-in.
    for (int beat = 1; beat < 4; ++beat) {
        // Beat 0 is skipped because the fade-in would hide the dip there.
        const size_t start = static_cast<size_t>(beat) * 22050;
        float low = 10.0f;
        size_t lowAt = 0;
        for (size_t i = start; i < start + 22050; ++i)
            if (rig.left[i] < low) {
                low = rig.left[i];
                lowAt = i - start;
            }
        // At depth 1 the gain falls to about 0.08 of the level, within the first eighth of a beat
        // (2756 frames).
        EXPECT_NEAR(low / SynthRig::kConstantLevel, 0.08, 0.01) << beat;
        EXPECT_LT(lowAt, 22050u / 8) << "shortly after the beat";
        // Frame 21950 is 100 frames before the next beat.
        EXPECT_NEAR(rig.left[start + 21950] / SynthRig::kConstantLevel, 1.0, 0.02) << "recovered before the next";
        // The pumper gives both channels the same gain.
        EXPECT_NEAR(rig.left[start + 1000], rig.right[start + 1000], 1e-6);
    }
    // After the rise ends the sample counter stops: the pumper stays where it was.
    rig.noteOff(60);
    // Clearing makes index 0 the first frame after the rise ended.
    rig.clearOutput();
    rig.render(8192, 512);
    // From frame 200 on, the output is flat, so the pumper gain no longer changes once the rise is
    // over.
    for (size_t i = 200; i < rig.left.size(); ++i) ASSERT_NEAR(rig.left[i], rig.left.back(), 1e-5) << i;
}

TEST(VorlaSynthRise, ChordOfTheTriggerNoteAndAsHeldChordFromChannelTwoThroughThePatch) {
    // Registering the type under this name lets createModuleByName build the synth below.
    Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
    zpStreamInfo info;
    const float rate = 44100.0f;
    const int32_t block = 512;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    Rux::Vy::VyStreamManager streams;
    streams.configure(block, 2, 2);
    Rux::Vy::content store;
    auto patch = std::make_unique<Rux::Vy::VyPatch>(nullptr, &info, &store, nullptr, &streams);
    patch->keepChannel = 1;
    auto* record = new Rux::Vy::PartRecord();
    Rux::Vy::createModuleByName(record, "VorlaSynth", patch.get(), &info);
    // The module comes back through the record. The cast checks that it is a VorlaSynth.
    auto* synth = dynamic_cast<VorlaSynth*>(record->module);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(record->kind, Rux::Vy::ModuleKindInstrument);
    record->buildParameterEntries();
    ASSERT_TRUE(patch->insertPartRecord(0, record));
    patch->takePublishedChain();
    // The helper sends MIDI through the patch rather than to the synth directly, so the patch's
    // channel handling is part of the test.
    auto send = [&](int status, int note, int velocity) {
        const uint8_t m[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
        patch->midiEvent(m, 0, true);
    };
    // fixedFrequency is multiplied by the sample rate to give Hz.
    auto chordHz = [&](int i) { return synth->channel(0).chordNotes[i].fixedFrequency * rate; };
    auto chordGain = [&](int i) { return synth->channel(1).chordNotes[i].gain; };

    // Major chord of note 60.
    send(0x90, 60, 100);
    EXPECT_EQ(synth->riseState(), VorlaSynth::Running);
    // C major on note 60: C5, E5 and G5.
    EXPECT_NEAR(chordHz(0), 523.2511, 1e-3);
    EXPECT_NEAR(chordHz(1), 659.2551, 1e-3);
    EXPECT_NEAR(chordHz(2), 783.9909, 1e-3);
    // This release leaves the rise Ended before the channel-2 notes arrive.
    send(0x80, 60, 0);

    // AsHeld(Ch.2): notes 36..84 on channel 2 set the chord; they start no rise.
    synth->setParameter(VorlaSynth::ChordMode, 1.0f);
    // Channel-2 status 0x91. Of the four notes, only 48 and 55 lie within 36..84.
    send(0x91, 48, 100);
    send(0x91, 35, 100);  // outside 36..84
    send(0x91, 85, 100);
    send(0x91, 55, 100);
    EXPECT_EQ(synth->heldNotes().count, 2);
    // Still Ended from the release above: held notes start no rise.
    EXPECT_EQ(synth->riseState(), VorlaSynth::Ended);
    send(0x90, 62, 100);  // trigger, pitch class 2
    // For held note 48 and pitch class 2, the exponent is (12 + 2 + 3)/12 octaves above 440 Hz,
    // about 1174.66 Hz.
    auto expectedHz = [](int held, int pitchClass) { return 440.0 * std::pow(2.0, (held - 36 + pitchClass + 3) / 12.0); };
    EXPECT_NEAR(chordHz(0), expectedHz(48, 2), 1e-6);
    EXPECT_NEAR(chordHz(1), expectedHz(55, 2), 1e-6);
    // Only as many slots sound as notes are held, so the third slot stays at gain 0 with two.
    EXPECT_EQ(chordGain(0), 1.0);
    EXPECT_EQ(chordGain(1), 1.0);
    EXPECT_EQ(chordGain(2), 0.0);
    // Slots follow the order in which notes were pressed, not pitch: 48, 55, then 52 in slot 2.
    send(0x91, 52, 100);
    send(0x91, 84, 100);  // a fourth held note is not played
    EXPECT_EQ(chordGain(2), 1.0);
    EXPECT_NEAR(chordHz(2), expectedHz(52, 2), 1e-6);
    // Removing 48 moves 55 and 52 down one slot and lets the waiting 84 into slot 2.
    send(0x81, 48, 0);  // released: the chord moves up
    EXPECT_NEAR(chordHz(0), expectedHz(55, 2), 1e-6);
    EXPECT_NEAR(chordHz(2), expectedHz(84, 2), 1e-6);
    send(0x91, 55, 0);  // velocity 0 releases too
    // Two notes remain held: 52 and 84.
    EXPECT_EQ(synth->heldNotes().count, 2);
    // Running since the trigger note 62.
    EXPECT_EQ(synth->riseState(), VorlaSynth::Running) << "channel-2 releases end nothing";

    // In the other chord modes channel 2 plays like any channel.
    synth->setParameter(VorlaSynth::ChordMode, 0.0f);
    // With mode 0, the note-off of 62 ends the rise, and a channel-2 note-on then starts one.
    send(0x80, 62, 0);
    EXPECT_EQ(synth->riseState(), VorlaSynth::Ended);
    send(0x91, 64, 100);
    EXPECT_EQ(synth->riseState(), VorlaSynth::Running);
    EXPECT_EQ(synth->triggerNote(), 64);

    // Data id 1033 loads the fourteen noises through the patch's content
    // store from the compiled-in resources; it answers false all the same.
    ruxRegisterResources();
    // The file-open hook is swapped to the resource opener for the load only and restored right
    // after.
    const Rux::Vy::VyFileOpenFunction savedHook = Rux::Vy::vyFileOpenHook;
    Rux::Vy::vyFileOpenHook = &Rux::Vy::VyFile_QT::open;
    EXPECT_FALSE(synth->setData(VorlaSynth::kDataLoadNoises, nullptr, 0));
    Rux::Vy::vyFileOpenHook = savedHook;
    EXPECT_TRUE(synth->noiseStore().isLoaded());
    for (int i = 0; i < 14; ++i) {
        ASSERT_NE(synth->noiseStore().noise(i), nullptr) << i;
        // 176400 frames each, four seconds at 44.1 kHz.
        EXPECT_EQ(synth->noiseStore().noise(i)->frames, 176400) << i;
    }
    patch.reset();
}

// ---------------------------------------------------------------------------
// Host synchronisation

TEST(VorlaSynthRise, HostSyncedRisesEndTwoMillisecondsBeforeTheGridPointWithTheOffsets) {
    // 3/4 at 120 BPM; note 84 gives a rise of 2 beats. With the offset K =
    // sync offset + one bar, the grid point is where song position - K is a
    // multiple of 2 beats; the rise ends 0.004 beats (2 ms) before it.
    struct Case {
        const char* name;
        int bars;
        int fine;
        double endBeat;  // song position of the first ended frame
    };
    // With no offset, K is 3 (one 3/4 bar), so grid points lie where the position minus 3 is a
    // multiple of 2, at beats 1, 3 and so on. The rise then ends at 1 - 0.004 = 0.996. The other
    // end beats follow from each offset's K in the same way.
    const Case cases[] = {
        {"no offset", 0, 0, 0.996},
        {"-1 Bars", 9, 0, 1.996},
        {"+1 Bars", 10, 0, 1.996},
        {"-8 Bars", 2, 0, 0.996},
        {"+1/16", 0, 10, 1.246},
        {"+1/4", 0, 14, 1.996},
        {"-3/16", 0, 6, 0.246},
        {"-1/8T", 0, 8, 2.0 - 4.0 / 3.0 - 0.004},
        {"-1 Bars +1/16", 9, 10, 0.246},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig rig(44100.0f, 120.0, 3.0);
        VorlaSynth& synth = *rig.synth;
        rig.set(VorlaSynth::SyncMode, 1.0f);
        rig.setStep(VorlaSynth::SyncOffsetBars, c.bars);
        rig.setStep(VorlaSynth::SyncOffsetFine, c.fine);
        // The host is already playing when the note arrives, so the rise is placed on the grid.
        rig.play(0.0);
        rig.noteOn(84);
        rig.render(64, 64);
        // The position starts at the current phase of the grid, not at 0.
        const double k = synth.syncOffsetBeats() + 3.0;
        // This is the phase of frame 0 within the 2-beat cycle. Adding 200, a multiple of 2, keeps
        // fmod's argument positive. With no offset, (0.004 - 3 + 200) mod 2 = 1.004, so the buffer
        // starts at 0.502.
        double phase = std::fmod(0.004 - k + 200.0, 2.0) / 2.0;
        EXPECT_NEAR(synth.positionBuffer()[0], phase, 1e-5);
        // 44100 frames are a whole 2-beat cycle, so each case's end falls inside.
        rig.render(2 * 22050, 64);
        const double bps = 2.0 / 44100.0;
        // This finds the first frame at or past endBeat. For example, 0.996 beats at 2/44100 beats
        // per frame is 21961.8, so frame 21962. The 1e-6 keeps a value that is an integer but for
        // rounding from moving up one frame.
        const double expectedFrame = std::ceil(c.endBeat / bps - 1e-6);
        EXPECT_NEAR(static_cast<double>(rig.drop.frameOf(kDropNoteOn)), expectedFrame, 1.0);
        EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
    }
}

TEST(VorlaSynthRise, FromMidiCapturesTheGridFromNoteTwelve) {
    SynthRig rig(44100.0f, 120.0, 4.0);
    VorlaSynth& synth = *rig.synth;
    rig.set(VorlaSynth::SyncMode, 1.0f);
    // Step 1 of the bar offset: the setting the comment below calls FromMidi.
    rig.setStep(VorlaSynth::SyncOffsetBars, 1);
    rig.play(1.5);
    rig.noteOn(12);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Idle) << "note 12 only captures";
    // The captured point is the song position at the moment of the note, 1.5.
    EXPECT_FLOAT_EQ(synth.capturedPosition(), 1.5f);
    rig.noteOn(96);  // one beat, starting at the captured point
    rig.render(64, 64);
    // Frame 0 is at the captured 1.5. A one-beat rise ending 0.004 beats before the next grid
    // point reads 0.004 here and ends 0.996 beats later, at frame 21962.
    EXPECT_NEAR(synth.positionBuffer()[0], 0.004, 1e-5);
    rig.render(22050, 64);
    EXPECT_NEAR(static_cast<double>(rig.drop.frameOf(kDropNoteOn)), std::ceil(0.996 * 22050.0), 1.0);

    // Without FromMidi, note 12 starts a (long) rise like any other note.
    SynthRig plain;
    // The plain rig has sync mode off.
    plain.play(0.0);
    plain.noteOn(12);
    EXPECT_EQ(plain.synth->riseState(), VorlaSynth::Running);
}

TEST(VorlaSynthRise, HostJumpRestartsAHeldSyncedRiseAndReopensTheDrop) {
    SynthRig rig(44100.0f, 120.0, 4.0);
    VorlaSynth& synth = *rig.synth;
    rig.set(VorlaSynth::SyncMode, 1.0f);
    rig.play(0.0);
    rig.noteOn(96);  // one beat; K = 4 puts the grid point at beat 0.996
    // 30000 frames pass beat 0.996 (frame 21962), so the rise ends with the key still held.
    rig.render(30000, 512);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended) << "the grid wrapped while the key is held";
    const size_t messages = rig.drop.messages.size();
    const double back = 0.25;
    // After the jump back to 0.25, the grid point at 0.996 lies ahead again, and the held note's
    // rise restarts.
    rig.stream.setSongPosition(&back);
    synth.transportChanged(0x8, -2.0);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Running);
    // Exactly one new message is sent for the restart.
    ASSERT_EQ(rig.drop.messages.size(), messages + 1);
    EXPECT_EQ(rig.drop.messages.back().status, kDropNoteOff) << "the Drop passes the restarted rise";
    // A jump of less than a beat changes nothing.
    rig.render(30000, 512);
    // Ended again: 30000 frames from 0.25 pass the next grid point.
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
    // The jump reported here is 0.5 beats.
    synth.transportChanged(0x8, 0.5);
    EXPECT_EQ(synth.riseState(), VorlaSynth::Ended);
}

TEST(VorlaSynthRise, TempoZeroOrBarLengthZeroKeepTheLastValidTransport) {
    // Both timing paths are checked: rises timed from the note-on and rises synced to the host.
    for (bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "host sync" : "note on");
        SynthRig rig(44100.0f, 120.0, 4.0);
        VorlaSynth& synth = *rig.synth;
        if (synced) rig.set(VorlaSynth::SyncMode, 1.0f);
        rig.play(0.0);
        // The host now reports tempo 0 and a bar of 0 (or infinite) quarter notes.
        rig.stream.setTempo(0.0);
        // Each bad bar length (zero, infinite, NaN), reported together with tempo 0, leaves the
        // last valid 120 BPM in 4/4 in place.
        for (double bar : {0.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
            rig.stream.setQuarterNotesPerBar(&bar);
            synth.transportChanged(0x60, 0.0);
            EXPECT_FLOAT_EQ(synth.tempo(), 120.0f);
            EXPECT_FLOAT_EQ(synth.quarterNotesPerBar(), 4.0f);
            // 2 beats per second over 44100 samples per second.
            EXPECT_FLOAT_EQ(synth.beatsPerSample(), 2.0f / 44100.0f);
        }
        // Turning on the pumper brings its beat-rate gain into the finiteness check.
        rig.set(VorlaSynth::PumperDepth, 1.0f);
        rig.noteOn(60);
        // 8 beats: note 60 gives two bars of the kept 4 beats.
        EXPECT_FLOAT_EQ(synth.riseLengthBeats(), 8.0f);
        rig.render(8192, 512);
        EXPECT_TRUE(rux::test::allFinite(rig.left));
        EXPECT_TRUE(rux::test::allFinite(rig.right));
        EXPECT_GT(rux::test::rmsDb(rig.left), -80.0) << "still sounding";
        // The last entry of the last 512-frame block.
        const float p = synth.positionBuffer()[511];
        EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
    }
    // A host that never reported a valid transport gets 120 BPM in 4/4.
    SynthRig fresh(44100.0f, 0.0, 0.0);
    fresh.noteOn(60);
    EXPECT_FLOAT_EQ(fresh.synth->riseLengthBeats(), 8.0f);
    // 8 beats x 22050 samples at the default 120 BPM.
    EXPECT_EQ(fresh.synth->riseLengthSamples(), 176400);
    fresh.render(4096);
    EXPECT_TRUE(rux::test::allFinite(fresh.left));
}

// ---------------------------------------------------------------------------
// Data ids

namespace {

// Records, in order, the index of each user-data notification the synth sends its observer.
class UserDataProbe : public zpObserver {
public:
    void notify(rux::Node*, int32_t what, int32_t index, float, void*, int32_t) override {
        if (what == NotifyUserData) ids.push_back(index);
    }
    std::vector<int32_t> ids;
};

std::string textOf(VorlaSynth& synth, int32_t id) {
    int32_t size = -1;
    const auto* p = static_cast<const char*>(synth.getData(id, &size));
    if (!p) return size == 0 ? "<none>" : "<bad>";
    EXPECT_EQ(size, static_cast<int32_t>(std::strlen(p)) + 1);
    return p;
}

// Builds a chunk record: a 4-byte tag, then the path copied without its NUL and cut to fit, with
// zero padding after. The buffer gets at least 4 bytes for the tag write and is then cut or grown
// to size, so 259 drops the last padding byte and 261 adds one.
std::vector<uint8_t> chunkRecord(const char* path, int32_t size = VorlaSynth::kChunkSize, int32_t tag = 1089) {
    std::vector<uint8_t> r(static_cast<size_t>(std::max(size, 4)), 0);
    std::memcpy(r.data(), &tag, 4);
    if (path) std::memcpy(r.data() + 4, path, std::min(std::strlen(path), r.size() - 4));
    r.resize(static_cast<size_t>(size));
    return r;
}

}  // namespace

TEST(VorlaSynthRise, PatchNamePathAndChunkRecords) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    auto* probe = new UserDataProbe;
    synth.setObserver(probe);
    // Default texts: the name is the path without its leading slash.
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchPath), "/Default");
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "Default");

    const char path[] = "/Users/someone/Rises/Big Lift.bqx";
    // The name becomes the text after the last slash. Setting the path sends two user-data
    // notifications, indices 1030 then 1031.
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataPatchPath, path, sizeof path));
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "Big Lift.bqx");
    EXPECT_EQ(probe->ids, (std::vector<int32_t>{1030, 1031}));
    // Storing the stored text again (the caller hands back the answer of getData).
    int32_t ownSize = 0;
    const void* own = synth.getData(VorlaSynth::kDataPatchPath, &ownSize);
    // getData's own buffer is handed back, so the stored text is also the source of the copy. It
    // must come out unchanged.
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataPatchPath, own, ownSize));
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchPath), path);
    own = synth.getData(VorlaSynth::kDataPatchName, &ownSize);
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataPatchName, own, ownSize));
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "Big Lift.bqx");
    const char bare[] = {'N', 'o', 'S', 'l', 'a', 's', 'h'};  // without its NUL
    // Seven bytes without a terminator are still taken as the whole text. With no slash, the name
    // is the whole path.
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataPatchPath, bare, sizeof bare));
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchPath), "NoSlash");
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "NoSlash");
    // The single byte 'x' is too short for a name, so the name is cleared.
    EXPECT_TRUE(synth.setData(VorlaSynth::kDataPatchName, "x", 1));
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "<none>") << "below 2 bytes clears";

    // Chunk round trip.
    for (int32_t id : {VorlaSynth::kDataChunkA, VorlaSynth::kDataChunkK}) {
        // A 260-byte record with tag 1089.
        const std::vector<uint8_t> good = chunkRecord("/Presets/Rise One");
        EXPECT_TRUE(synth.setData(id, good.data(), static_cast<int32_t>(good.size())));
        // Loading a record sets the path, and the name follows it.
        EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "Rise One");
        int32_t size = 0;
        const auto* out = static_cast<const uint8_t*>(synth.getData(id, &size));
        // The 4-byte tag plus the 256-byte path field.
        ASSERT_EQ(size, 260);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 260), good);
        // The test frees the answer with delete[].
        delete[] out;
    }
    // Malformed records change nothing and are not reported as taken.
    const std::vector<std::vector<uint8_t>> bad = {
        chunkRecord("/a/Short", 259), chunkRecord("/a/Long", 261), chunkRecord("/a/Tag", 260, 1088)};
    // Records of 259 and 261 bytes, or with tag 1088, are refused. The path stays as the last good
    // record set it.
    for (const auto& r : bad) {
        EXPECT_FALSE(synth.setData(VorlaSynth::kDataChunkK, r.data(), static_cast<int32_t>(r.size())));
        EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchPath), "/Presets/Rise One");
    }
    std::vector<uint8_t> unterminated = chunkRecord(nullptr);
    // 256 non-zero bytes leave no room for a terminator in the path field.
    std::fill(unterminated.begin() + 4, unterminated.end(), 'a');
    EXPECT_FALSE(synth.setData(VorlaSynth::kDataChunkK, unterminated.data(), 260));
    // A path that cannot fit the record leaves its path field empty.
    const std::string longPath = "/" + std::string(300, 'p');
    // 301 characters plus the NUL do not fit the 256-byte field.
    synth.setData(VorlaSynth::kDataPatchPath, longPath.c_str(), static_cast<int32_t>(longPath.size() + 1));
    int32_t size = 0;
    const auto* out = static_cast<const uint8_t*>(synth.getData(VorlaSynth::kDataChunkK, &size));
    ASSERT_EQ(size, 260);
    int32_t tag = 0;
    std::memcpy(&tag, out, 4);
    EXPECT_EQ(tag, 1089);
    // All 256 bytes of the path field are zero; only the tag is written.
    EXPECT_EQ(std::count(out + 4, out + 260, 0), 256);
    delete[] out;
    // A null path clears both the path and the name.
    synth.setData(VorlaSynth::kDataPatchPath, nullptr, 0);
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchPath), "<none>");
    EXPECT_EQ(textOf(synth, VorlaSynth::kDataPatchName), "<none>");

    // The position buffer holds 0.1 s; unknown ids answer nothing.
    EXPECT_NE(synth.getData(VorlaSynth::kDataPositionBuffer, &size), nullptr);
    // One float per entry: 4 bytes x 4410.
    EXPECT_EQ(size, 4 * 4410);
    EXPECT_FALSE(synth.setData(4711, nullptr, 0));
    // Unknown ids give a null answer with size 0.
    EXPECT_EQ(synth.getData(4711, &size), nullptr);
    EXPECT_EQ(size, 0);
    // Without a content store the noises cannot load.
    EXPECT_FALSE(synth.setData(VorlaSynth::kDataLoadNoises, nullptr, 0));
    EXPECT_FALSE(synth.noiseStore().isLoaded());
}

// ---------------------------------------------------------------------------
// Block process robustness

TEST(VorlaSynthRise, BlocksAreFiniteAndAllocationFreeForExtremeAndRandomSettings) {
    // Block sizes from single frames up to the rig's prepared size of 4096.
    const int32_t blockSizes[] = {1, 64, 512, 4096};
    // Setting 0 puts every parameter at 0, setting 1 at 1, and setting 2 at random values. The
    // seed depends only on the block size, so each run repeats exactly.
    for (int setting = 0; setting < 3; ++setting) {
        for (int32_t block : blockSizes) {
            SCOPED_TRACE(testing::Message() << "setting " << setting << " block " << block);
            SynthRig rig;
            rig.useConstantNoise();
            rux::platform::Random random(static_cast<uint32_t>(block + 17));
            for (int i = 0; i < VorlaSynth::kNumParameters; ++i) {
                // The two sync offset parameters keep their defaults.
                if (i == VorlaSynth::SyncOffsetBars || i == VorlaSynth::SyncOffsetFine) continue;
                rig.set(i, setting == 0 ? 0.0f : setting == 1 ? 1.0f : random.nextUnit());
            }
            rig.play(0.0);
            // Note 108 on channel 2 comes before the trigger note 84.
            rig.noteOn(108, 1);
            rig.noteOn(84);
            // Reserving 30000 frames covers the 20000 rendered below, so render's resize stays
            // within capacity while allocations are counted.
            rig.left.reserve(30000);
            rig.right.reserve(30000);
            // Allocations are counted from here to the check below.
            rux::test::AllocationScope scope;
            rig.render(12000, block);
            // A release and a new rise both happen inside the counted span.
            rig.noteOff(84);
            rig.render(4000, block);
            rig.noteOn(72);
            rig.render(4000, block);
            EXPECT_EQ(scope.allocations(), 0u);
            EXPECT_TRUE(rux::test::allFinite(rig.left));
            EXPECT_TRUE(rux::test::allFinite(rig.right));
        }
    }
}

TEST(VorlaSynthRise, SoundingBlocksClearTheSilenceFlags) {
    SynthRig rig;
    float left[64] = {};
    float right[64] = {};
    float* outs[2] = {left, right};
    uint32_t flags = BlockFlags::OutputSilent | BlockFlags::ClearOutputs | BlockFlags::InputSilent;
    // The same buffers serve as inputs and outputs.
    rig.synth->process(ProcessBlockArgs{outs, outs, 64, &flags, 0});
    // An idle synth leaves the flags exactly as the host set them.
    EXPECT_EQ(flags, BlockFlags::OutputSilent | BlockFlags::ClearOutputs | BlockFlags::InputSilent) << "idle";
    rig.noteOn(72);
    rig.synth->process(ProcessBlockArgs{outs, outs, 64, &flags, 0});
    // A sounding block clears both output flags and keeps InputSilent.
    EXPECT_EQ(flags, BlockFlags::InputSilent);
}
