// The grid-locked rhythm effects measured on rendered audio at 44.1 kHz and
// 120 BPM: the ducker's triggers and depth, the click's times, accents and
// reports, the slicer's patterns, the beat cutter's steps, repeats, pans and
// groove, and the trance gate's step lengths, swing and pattern data.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterType.h"
#include "modules/effects/rhythm/BeatCutter.h"
#include "modules/effects/rhythm/Metronome.h"
#include "modules/effects/rhythm/Pumper.h"
#include "modules/effects/rhythm/Slicer.h"
#include "modules/effects/rhythm/TranceGate.h"
#include "tests/modules/effects/rhythm/RhythmTestSupport.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::RhythmRig;
using rux::test::StereoSignal;

constexpr float kRhythmGridRate = 44100.0f;

// Frames at which a constant input starts to duck (the gain falls after
// having been at rest).
std::vector<size_t> duckStarts(const std::vector<float>& out) {
    // The two thresholds differ. The gain must have been at rest (0.999 or more) and then drop
    // below 0.99. A release that hovers just under unity therefore never counts as a new start.
    // The index kept is the first ducked frame, so a trigger on frame 0 shows up as 1.
    std::vector<size_t> starts;
    // Starts at 1 because each frame is compared with the one before it.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] >= 0.999f && out[i] < 0.99f) starts.push_back(i);
    return starts;
}

// --- Pumper ---------------------------------------------------------------

TEST(Pumper, QuarterGridDucksOnTheBeatAndTheShiftDelaysIt) {
    // Speed "1/4" (the default), a short release so the gain is at rest
    // again before the next beat.
    for (const bool shifted : {false, true}) {
        // The unshifted case is checked first, then the same grid moved by the shift parameter.
        SCOPED_TRACE(shifted);
        RhythmRig rig(createPumper, kRhythmGridRate, 64);
        rig.module->setParameter(3, 0.2f);  // release 50 ms
        if (shifted) rig.module->setParameter(6, 0.853553f);  // +50 ms
        rig.prepare();
        const StereoSignal out = rig.render(rux::test::constantSignal(90000, 1.0f));
        const std::vector<size_t> starts = duckStarts(out.left);
        std::vector<size_t> grid;
        // Starts before frame 1000 are dropped, so the unshifted beat-0 trigger (seen at 1) is
        // left out and grid[0] is the beat at 22050. When shifted, that first trigger moves to
        // 2205 and is kept.
        for (size_t s : starts)
            if (s > 1000) grid.push_back(s);
        ASSERT_GE(grid.size(), 3u);
        // Every beat, the one at 0 too, triggers on its frame (the gain
        // falls from the next); shifted by +50 ms each moves by 2205.
        if (!shifted) {
            // Only the unshifted run can be checked here, because its first start is the beat-0
            // trigger seen at frame 1.
            EXPECT_EQ(starts.front(), 1u);
        }
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(static_cast<double>(grid[k]), shifted ? 2205.0 + 22050.0 * k : 22050.0 * (k + 1), 2.0);
    }
}

// Over many beats and any block size the grid triggers come a whole beat
// apart to the sample, from the first: after a prepare at the song's start,
// and after the transport starts on a beat (song position 2).
TEST(Pumper, GridTriggersKeepTheirSpacingToTheSample) {
    for (const bool started : {false, true}) {
        for (float rate : {44100.0f, 48000.0f}) {
            // These block sizes put most beats in the middle of a block, so exact spacing shows
            // that the trigger position is carried across blocks.
            for (int32_t block : {1, 64, 100, 441}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << (started ? ", started" : ""));
                RhythmRig rig(createPumper, rate, block);
                rig.module->setParameter(3, 0.2f);  // release 50 ms
                rig.prepare();
                if (started) {
                    // Two quarter notes is a beat boundary, so the first trigger must still come
                    // on frame 0 after the transport starts.
                    rig.setSongPosition(2.0);
                    rig.setPlaying(true);
                }
                // Half a second is one beat at 120 BPM: 22050 frames at 44.1 kHz and 24000 at 48
                // kHz.
                const auto beat = static_cast<size_t>(rate / 2.0f);
                const StereoSignal out = rig.render(rux::test::constantSignal(beat * 24, 1.0f));
                const std::vector<size_t> starts = duckStarts(out.left);
                ASSERT_GE(starts.size(), 20u);
                EXPECT_EQ(starts[0], 1u);  // triggered on frame 0
                // Requires exact equality rather than a tolerance, so drift of even one frame over
                // 20 or more beats fails.
                for (size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k] - starts[k - 1], beat) << k;
            }
        }
    }
}

TEST(Pumper, DepthSetsTheFloor) {
    struct Case {
        float depth;
        float floorDb;
    };
    // Depth 1 should bottom out at 0.01 (-40 dB) on a constant 1.0 input. Depth 0 should never go
    // below 1.0 (0 dB).
    for (const Case c : {Case{1.0f, -40.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.depth);
        RhythmRig rig(createPumper, kRhythmGridRate, 64);
        rig.module->setParameter(0, c.depth);
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(50000, 0.5f);
        const StereoSignal out = rig.render(rux::test::constantSignal(50000, 1.0f));
        float lowest = 1.0f;
        for (float v : out.left) lowest = std::min(lowest, v);
        // The floor is read as the lowest output sample of the constant input, in dB.
        EXPECT_NEAR(20.0 * std::log10(lowest), c.floorDb, 0.5);
        // At depth 0 the output is also compared bit for bit on noise in a separate rig, so zero
        // depth must leave the audio untouched.
        if (c.depth == 0.0f) {
            RhythmRig same(createPumper, kRhythmGridRate, 64);
            same.module->setParameter(0, 0.0f);
            same.prepare();
            const StereoSignal passed = same.render(in);
            EXPECT_EQ(passed.left, in.left);
            EXPECT_EQ(passed.right, in.right);
        }
    }
}

TEST(Pumper, NotesTriggerAndANoteJustBeforeTheGridSuppressesIt) {
    // By MIDI only: a note-on ducks, a note-on with velocity 0 does not.
    {
        RhythmRig rig(createPumper, kRhythmGridRate, 64);
        // Parameter 5 at 0 is the MIDI-only trigger mode named in the comment above.
        rig.module->setParameter(5, 0.0f);
        rig.prepare();
        const uint8_t off[3] = {0x90, 60, 0};
        const uint8_t on[3] = {0x91, 60, 100};
        // A note-on with velocity 0 must be refused and must cause no ducking in the block that
        // follows.
        EXPECT_FALSE(rig.module->midiEvent(off, 0, false));
        const StereoSignal quiet = rig.render(rux::test::constantSignal(4096, 1.0f));
        EXPECT_EQ(duckStarts(quiet.left).size(), 0u);
        // The status byte 0x91 carries a different channel from the one refused above and is still
        // accepted.
        EXPECT_TRUE(rig.module->midiEvent(on, 0, false));
        const StereoSignal ducked = rig.render(rux::test::constantSignal(4096, 1.0f));
        EXPECT_LT(ducked.left[200], 0.5f);
    }
    // Auto: a note 98 samples before the beat at 22050 takes the beat's place.
    RhythmRig rig(createPumper, kRhythmGridRate, 64);
    rig.prepare();
    // 21952 is 98 frames before the beat at 22050.
    rig.render(rux::test::constantSignal(21952, 1.0f));
    const uint8_t on[3] = {0x90, 60, 100};
    // The note is sent at offset 0 of the next block, so it lands on frame 21952.
    rig.module->midiEvent(on, 0, false);
    rig.render(rux::test::constantSignal(576, 1.0f));  // to 22528
    int32_t size = 0;
    const auto* since = static_cast<const float*>(rig.module->getData(Pumper::kSinceTriggerId, &size));
    ASSERT_NE(since, nullptr);
    EXPECT_EQ(size, 4);
    // The report is in seconds. 576 frames back from 22528 is frame 21952, the note. If the beat
    // at 22050 had triggered again, the value would be about 478 frames.
    EXPECT_NEAR(*since * kRhythmGridRate, 576.0f, 1.0f);
}

TEST(Pumper, ChangeCounterCountsTheFiveEnvelopeRows) {
    RhythmRig rig(createPumper, kRhythmGridRate, 64);
    rig.prepare();
    auto counter = [&] {
        int32_t size = 0;
        // The counter is read as a 4-byte integer from the module's data.
        return *static_cast<const int32_t*>(rig.module->getData(Pumper::kChangeCounterId, &size));
    };
    const int32_t before = counter();
    // Each of the five envelope rows adds one per setParameter call, even when they are set one
    // after another.
    for (int32_t i = 0; i < 5; ++i) rig.module->setParameter(i, 0.3f);
    EXPECT_EQ(counter(), before + 5);
    // Rows 5 to 8 change parameters without moving the counter.
    for (int32_t i = 5; i < 9; ++i) rig.module->setParameter(i, 0.7f);
    EXPECT_EQ(counter(), before + 5);
    int32_t size = 0;
    // Data id 10 must give the same pointer as kChangeCounterId.
    EXPECT_EQ(rig.module->getData(10, &size), rig.module->getData(Pumper::kChangeCounterId, &size));
    // An unknown id returns null and also writes a size of 0.
    EXPECT_EQ(rig.module->getData(12, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Pumper, TempoThatIsNotUsableKeepsTheLastGrid) {
    RhythmRig rig(createPumper, kRhythmGridRate, 64);
    rig.module->setParameter(3, 0.2f);
    rig.prepare();
    // The host's position moves on at 120 BPM while its tempo value is unusable.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        // Each unusable value is written into the stream as the raw tempo and then announced with
        // a transport change. After all four, the grid must still run at the last usable tempo.
        rig.stream.setTempoRaw(&bad);
        rig.module->transportChanged(0x20, 0.0);
    }
    const StereoSignal out = rig.render(rux::test::constantSignal(70000, 1.0f));
    std::vector<size_t> grid;
    for (size_t s : duckStarts(out.left))
        if (s > 1000) grid.push_back(s);
    ASSERT_GE(grid.size(), 2u);
    // 22050 frames between triggers is the 120 BPM beat, so none of the bad values was taken up.
    EXPECT_NEAR(static_cast<double>(grid[1] - grid[0]), 22050.0, 2.0);
}

// --- Metronome ------------------------------------------------------------

// Frames at which a click starts (output leaves silence after at least 1000
// silent or decayed samples).
std::vector<size_t> clickStarts(const std::vector<float>& out) {
    std::vector<size_t> starts;
    // Starting the quiet count high lets a click on frame 0 count as a start.
    size_t quiet = 100000;
    for (size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 0.05f) {
            // A click counts only after 1000 quiet samples, so one click's own ringing above 0.05
            // is not counted twice.
            if (quiet >= 1000) starts.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

TEST(Metronome, FourFourClicksOnTheQuarterNotesWithTheFirstAccentedAnOctaveUp) {
    RhythmRig rig(createMetronome, kRhythmGridRate, 64);
    // Parameter 0 switches the click on. The report test below sends this state to the parent.
    rig.module->setParameter(0, 1.0f);
    rig.prepare();
    // Four beats plus 1000 frames hold clicks at 0, 22050, 44100, 66150 and 88200. That is five,
    // the last being the first beat of the next bar.
    const StereoSignal out = rig.renderSilence(4 * 22050 + 1000);
    const std::vector<size_t> starts = clickStarts(out.left);
    ASSERT_EQ(starts.size(), 5u);
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(static_cast<double>(starts[k]), 22050.0 * k, 1.0);
    auto fundamental = [&](size_t from) {
        // Each estimate uses the first 800 frames after a click starts.
        return rux::test::estimateFundamental(std::span<const float>(out.left).subspan(from, 800), kRhythmGridRate, 100.0, 3000.0);
    };
    EXPECT_NEAR(fundamental(starts[0]), 1000.0, 25.0);
    EXPECT_NEAR(fundamental(starts[1]), 500.0, 12.0);
    // The fifth click opens bar two, so it is accented like the first.
    EXPECT_NEAR(fundamental(starts[4]), 1000.0, 25.0);
    // The accented click must peak at least 2 dB above a normal one over their first 100 frames.
    EXPECT_GT(rux::test::peakDb(std::span<const float>(out.left).subspan(starts[0], 100)),
              rux::test::peakDb(std::span<const float>(out.left).subspan(starts[1], 100)) + 2.0);
}

TEST(Metronome, SevenEightClicksEveryEighthAndShortBarsAreSafe) {
    {
        RhythmRig rig(createMetronome, kRhythmGridRate, 64);
        rig.module->setParameter(0, 1.0f);
        // 3.5 quarter notes per bar is 7/8, so clicks come every eighth (11025 frames) and a bar
        // lasts 77175 frames.
        rig.setQuarterNotesPerBar(3.5);
        rig.prepare();
        // Eight eighths plus 500 frames hold nine clicks, at 0 through 88200.
        const StereoSignal out = rig.renderSilence(8 * 11025 + 500);
        const std::vector<size_t> starts = clickStarts(out.left);
        ASSERT_EQ(starts.size(), 9u);
        for (size_t k = 0; k < starts.size(); ++k) EXPECT_NEAR(static_cast<double>(starts[k]), 11025.0 * k, 1.0);
        // The eighth click opens the next bar: accented again.
        EXPECT_NEAR(rux::test::estimateFundamental(std::span<const float>(out.left).subspan(starts[7], 800), kRhythmGridRate, 100.0, 3000.0),
                    1000.0, 25.0);
    }
    // Bars under a quarter note (or none at all) neither hang nor divide by 0.
    for (double bar : {0.1, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        RhythmRig rig(createMetronome, kRhythmGridRate, 64);
        rig.module->setParameter(0, 1.0f);
        rig.prepare();
        // The bar length is set after prepare, so the module meets it while running rather than at
        // setup.
        rig.setQuarterNotesPerBar(bar);
        const StereoSignal out = rig.renderSilence(44100);
        EXPECT_TRUE(rux::test::allFinite(out.left));
        // Even with these bar lengths at least one click must sound.
        EXPECT_FALSE(clickStarts(out.left).empty());
    }
}

TEST(Metronome, ReportsPlayOncePerChange) {
    // This rig has a parent that records what the module sends, counted per data id.
    RhythmRig rig(createMetronome, kRhythmGridRate, 64, 120.0, true);
    rig.prepare();
    rig.renderSilence(640);
    // The state is reported only when it changes, so nothing is sent while the click stays off.
    EXPECT_EQ(rig.parent->count(Metronome::kPlayDataId), 0u);
    rig.module->setParameter(0, 1.0f);
    rig.renderSilence(640);
    ASSERT_EQ(rig.parent->count(Metronome::kPlayDataId), 1u);
    // The payload is one byte: 1 for on, 0 for off.
    EXPECT_EQ(rig.parent->sent.back().bytes, std::vector<uint8_t>{1});
    rig.module->setParameter(0, 0.0f);
    rig.renderSilence(640);
    ASSERT_EQ(rig.parent->count(Metronome::kPlayDataId), 2u);
    EXPECT_EQ(rig.parent->sent.back().bytes, std::vector<uint8_t>{0});
    // Level 0 while on: no click, but the state is reported.
    rig.module->setParameter(1, 0.0f);
    rig.module->setParameter(0, 1.0f);
    const StereoSignal out = rig.renderSilence(30000);
    // At level 0 the output is pure silence, yet turning it on still sends the third report.
    EXPECT_EQ(rux::test::peakDb(out.left), rux::test::amplitudeToDb(0.0));
    EXPECT_EQ(rig.parent->count(Metronome::kPlayDataId), 3u);
}

TEST(Metronome, OutputBusThreeWritesStreamTwoOfTheOwningPatch) {
    zpStreamInfo info;
    float rate = kRhythmGridRate;
    int32_t block = 4096;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    info.setTempo(120.0);
    // Two main channels and host channels 2..5 for aux streams 1 and 2.
    VyStreamManager streams;
    // One block size, two main channels and six host channels. Aux stream 2 maps to host channels
    // 4 and 5.
    streams.configure(block, 2, 6);
    ASSERT_TRUE(streams.setStreamEnabled(2, true));
    // The patch is given the stream manager, so the module can reach aux streams through it.
    VyPatch patch(nullptr, &info, nullptr, nullptr, &streams);
    rux::test::ModulePtr module(createMetronome(&patch, &info));
    module->setParameter(0, 1.0f);
    module->setParameter(6, 3.0f / 16.0f);  // Output Bus 3
    module->setStreamInfo(&info);
    std::vector<std::vector<float>> host(6, std::vector<float>(4096, 0.0f));
    float* outs[6];
    for (int c = 0; c < 6; ++c) outs[c] = host[static_cast<size_t>(c)].data();
    // The host output pointers are handed over before process, and endBlock follows it. Only
    // inside that bracket do the module's writes to stream 2 reach host[4] and host[5].
    streams.beginBlock(nullptr, outs, 4096, 0);
    std::vector<float> left(4096, 0.0f), right(4096, 0.0f);
    // Only the first two of the eight pointers are set. The same array serves as both input and
    // output.
    float* own[8] = {left.data(), right.data()};
    // The flags start as OutputSilent. The check below expects them to stay that way, because
    // nothing is written to the module's own outputs.
    uint32_t flags = BlockFlags::OutputSilent;
    module->process({own, own, 4096, &flags, 0});
    streams.endBlock(4096, 0);
    // Stream 2 sits on host channels 4 and 5; the main output stays silent.
    auto peakOf = [](const std::vector<float>& x) {
        float p = 0.0f;
        for (float v : x) p = std::max(p, std::fabs(v));
        return p;
    };
    EXPECT_GT(peakOf(host[4]), 0.1f);
    EXPECT_GT(peakOf(host[5]), 0.1f);
    EXPECT_EQ(peakOf(host[0]), 0.0f);
    EXPECT_EQ(peakOf(host[2]), 0.0f);
    // The module's own outputs stay silent and keep their flag.
    EXPECT_TRUE(flags & BlockFlags::OutputSilent);
    EXPECT_EQ(peakOf(left), 0.0f);
    // The module is released here, while the patch and stream manager it was built against are
    // still alive.
    module.reset();
}

// --- Slicer ---------------------------------------------------------------

constexpr float kSlicerSixteenth = 0.4f;  // StepLength "1/16": 8 steps a quarter note
// 2756.25 frames per step, so eight steps make a 22050-frame cycle.
constexpr double kSlicerStep = 22050.0 / 8.0;

TEST(Slicer, AABBReplaysStepsZeroAndOneAsStepsTwoAndThree) {
    RhythmRig rig(createSlicer, kRhythmGridRate, 64);
    rig.module->setParameter(1, kSlicerSixteenth);
    rig.prepare();
    // On a ramp each output value shows which input frame it was read from.
    const StereoSignal in = rux::test::rampSignal(3 * 22050, 1e-5f);
    const StereoSignal out = rig.render(in);
    // Second and third cycles, each step away from its crossfade.
    for (size_t cycle = 1; cycle < 3; ++cycle) {
        for (size_t step = 0; step < 8; ++step) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle << " step " << step);
            // The 300-frame offset skips each step's crossfade. Cycle 0 is left out because the
            // first step after prepare is silent.
            const auto from = static_cast<size_t>(cycle * 22050 + step * kSlicerStep + 300);
            // In each group of four steps, steps 2 and 3 replay steps 0 and 1 from 5512 frames
            // earlier. Steps 0 and 1 play live.
            const size_t delay = (step % 4) >= 2 ? static_cast<size_t>(2 * kSlicerStep) : 0;
            for (size_t i = from; i < from + 2000; i += 250)
                EXPECT_NEAR(out.left[i], in.left[i - delay], 2e-5f) << i;
        }
    }
}

TEST(Slicer, FirstStepAfterPrepareIsDryAndMixZeroIsTheInput) {
    RhythmRig rig(createSlicer, kRhythmGridRate, 64);
    rig.module->setParameter(1, kSlicerSixteenth);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(2700, 0.5f));
    // 2700 frames is inside the first 2756.25-frame step, which must be exactly zero.
    for (float v : out.left) ASSERT_EQ(v, 0.0f);

    RhythmRig dry(createSlicer, kRhythmGridRate, 64);
    // Parameter 2 at 0 is the mix; the output must equal the input bit for bit.
    dry.module->setParameter(2, 0.0f);
    dry.prepare();
    const StereoSignal in = rux::test::noiseSignal(30000, 0.5f);
    EXPECT_EQ(dry.render(in).left, in.left);
}

TEST(Slicer, FadePatternFallsOverTwoCycles) {
    RhythmRig rig(createSlicer, kRhythmGridRate, 64);
    rig.module->setParameter(0, 18.0f / 19.0f);  // "AABB Fd2"
    rig.module->setParameter(1, kSlicerSixteenth);
    rig.prepare();
    // Five quarter notes of constant 0.5 cover the fade cycles with a cycle to spare.
    const StereoSignal out = rig.render(rux::test::constantSignal(5 * 22050, 0.5f));
    // Cycles 2 and 3 (h = 0..15); step 0 of cycle 2 still fades in from cycle 1.
    for (size_t h = 1; h < 16; ++h) {
        // The middle of step h, counted from the start of cycle 2.
        const auto at = static_cast<size_t>(2 * 22050 + h * kSlicerStep + kSlicerStep / 2);
        // The level falls by 1/16 per step over 16 steps. At h = 8 the expected value is 0.5 × 0.5
        // = 0.25.
        EXPECT_NEAR(out.left[at], 0.5f * (1.0f - 0.0625f * h), 1e-4f) << h;
    }
}

TEST(Slicer, ReversedPatternsPlayBackwardsAndStayInTheirHistory) {
    // "<<<<": a rising input comes out falling inside each step.
    RhythmRig rig(createSlicer, kRhythmGridRate, 64);
    // Pattern index 16 of the parameter's range is the reversed pattern from the comment above.
    rig.module->setParameter(0, 16.0f / 19.0f);
    rig.module->setParameter(1, kSlicerSixteenth);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::rampSignal(2 * 22050, 1e-5f));
    // This is 500 frames into step 3 of cycle 1. A reversed step read from a rising ramp must be
    // lower 1000 frames later.
    const auto mid = static_cast<size_t>(22050 + 3 * kSlicerStep + 500);
    EXPECT_LT(out.left[mid + 1000], out.left[mid]);
    // Every step length and pattern, pre-roll included: finite output (and,
    // under the address sanitizer, no read outside the history).
    for (int32_t length = 0; length <= 10; ++length) {
        for (int32_t pattern : {11, 15, 16}) {
            RhythmRig r(createSlicer, kRhythmGridRate, 512);
            r.module->setParameter(0, pattern / 19.0f);
            r.module->setParameter(1, length / 10.0f);
            // A song position 3.7 quarter notes before zero makes the render start in pre-roll.
            r.setSongPosition(-3.7);
            r.prepare();
            const StereoSignal o = r.render(rux::test::noiseSignal(8 * 22050, 0.5f));
            ASSERT_TRUE(rux::test::allFinite(o.left)) << length << " " << pattern;
        }
    }
}

TEST(Slicer, PreRollPositionsWrapIntoTheCycle) {
    // A song position before the grid plays the same pattern as the grid
    // position one cycle later.
    RhythmRig early(createSlicer, kRhythmGridRate, 64);
    early.module->setParameter(1, kSlicerSixteenth);
    // The early rig starts two quarter notes before the grid. Its output must match the rig that
    // starts at zero, bit for bit.
    early.setSongPosition(-2.0);
    early.prepare();
    RhythmRig late(createSlicer, kRhythmGridRate, 64);
    late.module->setParameter(1, kSlicerSixteenth);
    late.prepare();
    const StereoSignal in = rux::test::noiseSignal(2 * 22050, 0.5f);
    EXPECT_EQ(early.render(in).left, late.render(in).left);
}

// --- BeatCutter -------------------------------------------------------------

constexpr double kCutterStep = 22050.0 / 4.0;  // "1/16 note"
// The early offset is in quarter notes: 44 frames out of a 22050-frame quarter.
constexpr double kCutterEarly = 44.0 / 22050.0;  // the grid runs 1 ms early (quarter notes)

TEST(BeatCutter, WithNoChanceTheInputPassesApartFromStepDipsAndDc) {
    RhythmRig rig(createBeatCutter, kRhythmGridRate, 64);
    rig.prepare();
    const StereoSignal in = rux::test::sineSignal(4 * 22050, kRhythmGridRate, 1000.0, 0.5f);
    const StereoSignal out = rig.render(in);
    float worst = 0.0f;
    for (size_t step = 1; step < 15; ++step) {
        // Each step is skipped for 150 frames past its start to avoid the dip at the step change,
        // then 5000 of its 5512.5 frames are compared.
        const auto from = static_cast<size_t>(step * kCutterStep + 150);
        worst = std::max(worst, rux::test::maxDifference(out.left, from, in.left, from, 5000));
        worst = std::max(worst, rux::test::maxDifference(out.right, from, in.right, from, 5000));
    }
    EXPECT_LT(worst, 0.02f);
}

TEST(BeatCutter, RepeatNowRepeatsEveryOddStep) {
    RhythmRig rig(createBeatCutter, kRhythmGridRate, 64);
    // Parameter 2 at 1 makes the repeat happen now.
    rig.module->setParameter(2, 1.0f);
    rig.prepare();
    const StereoSignal in = rux::test::sineSignal(4 * 22050, kRhythmGridRate, 1234.5, 0.5f);
    const StereoSignal out = rig.render(in);
    for (size_t step = 1; step < 12; ++step) {
        SCOPED_TRACE(step);
        const auto from = static_cast<size_t>(step * kCutterStep + 200);
        // Steps begin with the grid one millisecond early (the first at 0):
        // a repeat reads from where the step before began.
        auto begin = [](size_t k) { return k == 0 ? 0.0 : std::floor(k * kCutterStep - 44.0); };
        const auto delay = static_cast<size_t>((step & 1) ? begin(step) - begin(step - 1) : 0.0);
        float best = 1.0f;
        // Rounding can place the source one frame either side, so the closest of the three lags
        // counts.
        for (size_t d : {delay, delay + 1, delay > 0 ? delay - 1 : 0})
            best = std::min(best, rux::test::maxDifference(out.left, from, in.left, from - d, 4000));
        EXPECT_LT(best, 0.05f);
    }
    int32_t size = 0;
    // The step now playing is reported as a 4-byte integer.
    const auto* played = static_cast<const int32_t*>(rig.module->getData(BeatCutter::kPlayedStepId, &size));
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(size, 4);
}

TEST(BeatCutter, GatedStepsSwingThePanOutwards) {
    const float x = 0.4f;  // AutoPan a = 0.5 x^2 = 0.08
    const float a = 0.5f * x * x;
    RhythmRig rig(createBeatCutter, kRhythmGridRate, 64);
    // Parameter 6 at 1 gates the steps. Parameter 8 sets the AutoPan amount x.
    rig.module->setParameter(6, 1.0f);
    rig.module->setParameter(8, x);
    rig.prepare();
    const StereoSignal in = rux::test::sineSignal(3 * 22050, kRhythmGridRate, 1000.0, 0.5f);
    const StereoSignal out = rig.render(in);
    // The pan alternates sides and moves out by a on every second step: 0.42, 0.58, 0.34, 0.66,
    // 0.26, 0.74.
    const float expected[] = {0.5f - a, 0.5f + a, 0.5f - 2 * a, 0.5f + 2 * a, 0.5f - 3 * a, 0.5f + 3 * a};
    for (size_t step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        const auto from = static_cast<size_t>(step * kCutterStep + 200);
        const float l = rux::test::rmsOf(out.left, from, from + 1200);
        const float r = rux::test::rmsOf(out.right, from, from + 1200);
        const float p = expected[step];
        // The level ratio this pan law gives. At p = 0.42 it is 0.8236 / 0.6636 ≈ 1.24, louder on
        // the left. At p = 0.5 it is 1.
        EXPECT_NEAR(l / r, (1.0f - p * p) / (2.0f * p - p * p), 0.03f);
        // Gated: silent after a third of the step.
        EXPECT_LT(rux::test::rmsOf(out.left, from + 2400, from + 5000), 1e-3f);
    }
}

TEST(BeatCutter, StepsFollowTheGridItsGrooveAndTheTripletSpeed) {
    struct Case {
        float speed;
        double stepQuarters;
        bool groove;
    };
    // Speed 0.33 gives sixteenths (0.25 quarter notes) and 1.0 gives triplets (1/3 quarter note).
    // Groove is tested only with the sixteenths.
    for (const Case c : {Case{0.33f, 0.25, false}, Case{0.33f, 0.25, true}, Case{1.0f, 1.0 / 3.0, false}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " groove " << c.groove);
        RhythmRig rig(createBeatCutter, kRhythmGridRate, 64, 120.0, true);
        // The parent's groove table pushes every odd slot 0.05 quarter notes late, but only in the
        // groove case.
        for (int i = 0; i < 16; ++i) rig.parent->groove[i] = c.groove && (i & 1) ? 0.05f : 0.0f;
        rig.module->setParameter(0, c.speed);
        rig.prepare();
        rig.module->idle();
        auto* cutter = static_cast<BeatCutter*>(rig.module.get());
        std::vector<int32_t> played;
        // The played step is sampled once per 64-frame block.
        rig.render(rux::test::noiseSignal(2 * 88200, 0.5f), 0, nullptr, [&](size_t) {
            int32_t size = 0;
            played.push_back(*static_cast<const int32_t*>(cutter->getData(BeatCutter::kPlayedStepId, &size)));
        });
        ASSERT_GE(cutter->stepCount(), 20);
        // The log holds the newest first; step k of the grid started at
        // k x step + groove - 1 ms (the first step at 0).
        const int32_t n = cutter->stepCount();
        for (int32_t back = 0; back < 16; ++back) {
            // back = 0 is the newest logged step, k = n − 1. Earlier entries step back one grid
            // step each.
            const int32_t k = n - 1 - back;
            const double offset = c.groove && (k & 1) ? 0.05 : 0.0;
            // Without groove, step 20 of the sixteenths is expected at 5.0 − 0.002 ≈ 4.998 quarter
            // notes. With groove, an odd k adds 0.05.
            EXPECT_NEAR(cutter->stepLog()[back], k * c.stepQuarters + offset - kCutterEarly, 1e-3) << k;
        }
        // Steps per cycle: 16, or 12 for the triplets (one bar of 4/4).
        int32_t highest = 0;
        for (int32_t p : played) highest = std::max(highest, p);
        // The highest step index shows the cycle length: 15 for 16 sixteenths, 11 for 12 triplets.
        EXPECT_EQ(highest, c.stepQuarters < 0.3 ? 15 : 11);
    }
}

TEST(BeatCutter, WeightsTravelAsDataEighteen) {
    RhythmRig rig(createBeatCutter, kRhythmGridRate, 64);
    uint8_t weights[16];
    for (int i = 0; i < 16; ++i) weights[i] = static_cast<uint8_t>(i * 10);
    // The weights must be exactly 16 bytes, and only id 18 takes them.
    EXPECT_FALSE(rig.module->setData(18, weights, 15));
    EXPECT_FALSE(rig.module->setData(19, weights, 16));
    EXPECT_TRUE(rig.module->setData(18, weights, 16));
    int32_t size = 0;
    const void* back = rig.module->getData(18, &size);
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::memcmp(back, weights, 16), 0);
    // The 18 parameter rows stop below the data id 18, which has no value type.
    EXPECT_EQ(rig.module->getNumParameters(false), 18);
    EXPECT_EQ(rig.module->getParameterInfo(18)->type, nullptr);
}

// --- TranceGate -------------------------------------------------------------

// Frames at which the trance gate's step index changed, rendered one frame
// per block.
std::vector<size_t> tranceStepStarts(RhythmRig& rig, size_t frames) {
    std::vector<size_t> starts;
    int32_t last = -1;
    // Each call compares the current step index, data 46, with the previous call's. The first call
    // only seeds last.
    rig.render(rux::test::noiseSignal(frames, 0.1f), 0, nullptr, [&](size_t position) {
        int32_t size = 0;
        const int32_t step = *static_cast<const int32_t*>(rig.module->getData(46, &size));
        // With one-frame blocks, position − 1 is the frame at which the new step began.
        if (step != last && position > 0) starts.push_back(position - 1);
        last = step;
    });
    return starts;
}

TEST(TranceGate, SixteenthStepsAndSwing) {
    {
        RhythmRig rig(createTranceGate, kRhythmGridRate, 1);
        rig.prepare();
        const std::vector<size_t> starts = tranceStepStarts(rig, 60000);
        ASSERT_GE(starts.size(), 10u);
        // The average is taken over eight steps, starts[1] to starts[9], skipping the first step
        // after prepare. A sixteenth is 5512.5 frames.
        const double average = static_cast<double>(starts[9] - starts[1]) / 8.0;
        EXPECT_NEAR(average, 5512.5, 1.0);
    }
    RhythmRig rig(createTranceGate, kRhythmGridRate, 1);
    rig.module->setParameter(2, 1.0f);  // 66.7 %
    rig.prepare();
    const std::vector<size_t> starts = tranceStepStarts(rig, 2 * 44100);
    ASSERT_GE(starts.size(), 6u);
    // Step g runs from starts[g - 1] to starts[g]: even steps run slower,
    // odd ones faster, and every step start locks to the song again.
    for (size_t g = 2; g + 1 < starts.size(); g += 2) {
        const double even = static_cast<double>(starts[g] - starts[g - 1]);
        const double odd = static_cast<double>(starts[g + 1] - starts[g]);
        // At 66.7 % swing an even step lasts 5512.5 / (1 − 1/6) = 6615 frames, less 2 frames of
        // slack.
        EXPECT_GT(even, 5512.5 / (1.0 - 0.1666667) - 2.0);
        EXPECT_LT(odd, 5512.5);
    }
    // Two seconds is four quarter notes, or sixteen sixteenth steps.
    EXPECT_NEAR(static_cast<double>(starts.size()), 16.0, 1.0);
}

TEST(TranceGate, BuiltInPatternsDecodeAndNameRowZeroOfThisInstanceOnly) {
    RhythmRig rig(createTranceGate, kRhythmGridRate, 64);
    RhythmRig other(createTranceGate, kRhythmGridRate, 64);
    auto row0Text = [](RhythmRig& r, float x) {
        char text[zpParameterType::kTextBufferSize];
        // The value text that row 0's type gives for the normalised value x.
        r.module->getParameterInfo(0)->type->getValueText(text, sizeof text, x);
        return std::string(text);
    };
    EXPECT_EQ(row0Text(rig, 0.0f), "1");
    // Loading the built-in patterns takes no payload. It renames row 0's values on this instance
    // only; the other rig still shows "1".
    EXPECT_TRUE(rig.module->setData(TranceGate::kBuiltInId, nullptr, 0));
    EXPECT_EQ(row0Text(rig, 0.0f), "Straight");
    EXPECT_EQ(row0Text(rig, 1.0f), "Tech 6");
    EXPECT_EQ(row0Text(other, 0.0f), "1");

    struct Row {
        int32_t pattern;
        int32_t steps;
        int32_t step;
        uint8_t bytes[5];
    };
    // Each row gives a built-in pattern, its stored step count, one step index and that step's
    // five bytes.
    const Row rows[] = {
        {0, 16, 0, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}},
        {8, 4, 2, {0x4B, 0x4B, 0x4B, 0x4B, 0x96}},
        {8, 4, 7, {0x4B, 0x4B, 0x00, 0x4B, 0x96}},   // beyond its count, as stored
        {8, 4, 20, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}},
        {14, 28, 27, {0x68, 0x38, 0x4B, 0x90, 0x4B}},
        {18, 12, 6, {0x96, 0x4B, 0x70, 0x78, 0x28}},
        {31, 16, 15, {0x20, 0x60, 0x4B, 0x4B, 0x4B}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern);
        int32_t size = 0;
        // Built-in pattern n is read from data 50 + n. Byte 0 is the step count and step s takes
        // five bytes from offset 1 + 5s, so step 27 sits at 136.
        const auto* p = static_cast<const uint8_t*>(rig.module->getData(50 + r.pattern, &size));
        ASSERT_EQ(size, TranceGate::kPatternBytes);
        EXPECT_EQ(p[0], r.steps);
        EXPECT_EQ(std::memcmp(p + 1 + 5 * r.step, r.bytes, 5), 0);
        // Never edited: nothing under 13..44.
        EXPECT_EQ(rig.module->getData(13 + r.pattern, &size), nullptr);
    }
}

TEST(TranceGate, PatternDataIsCheckedAndStepCountsStayInRange) {
    RhythmRig rig(createTranceGate, kRhythmGridRate, 64);
    std::vector<uint8_t> pattern(TranceGate::kPatternBytes, 75);
    struct Case {
        int32_t id;
        uint8_t first;
        int32_t size;
        bool accepted;
    };
    // Id 13 takes a full pattern only with a count of 1 to 32 and a size of exactly 161. A single
    // byte is also accepted. Id 44 takes a one-step pattern in 6 bytes. Id 48 takes a count byte
    // of 1 to 32. Id 45 lies outside the edit range.
    const Case cases[] = {
        {13, 0, 161, false}, {13, 33, 161, false}, {13, 16, 162, false}, {13, 32, 161, true},
        {13, 16, 1, true},   {44, 1, 6, true},     {48, 0, 1, false},    {48, 33, 1, false},
        {48, 4, 1, true},    {45, 16, 161, false},
    };
    // Padding to 200 bytes keeps the 162-byte case inside the buffer.
    pattern.resize(200, 75);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << int(c.first) << " " << c.size);
        pattern[0] = c.first;
        EXPECT_EQ(rig.module->setData(c.id, pattern.data(), c.size), c.accepted);
    }
    int32_t size = 0;
    // Data 48 reads back the last count it accepted, 4.
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module->getData(48, &size)), 4);
    // Pattern 1 was reset by its one-byte set, then edited through 48; pattern 32 edited.
    EXPECT_NE(rig.module->getData(13, &size), nullptr);
    EXPECT_NE(rig.module->getData(44, &size), nullptr);
    // A stored count of 4 plays steps 0..3 whatever the song position.
    rig.prepare();
    // The song position is set after prepare and before the grid, to check that the step index
    // wraps into 0 to 3.
    rig.setSongPosition(-7.3);
    rig.render(rux::test::noiseSignal(44100, 0.5f), 0, nullptr, [&](size_t) {
        const int32_t step = *static_cast<const int32_t*>(rig.module->getData(46, &size));
        ASSERT_GE(step, 0);
        ASSERT_LT(step, 4);
    });
}

} // namespace
