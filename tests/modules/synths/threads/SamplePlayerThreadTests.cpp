// The sample players with their control thread and their audio thread apart
// (run under ThreadSanitizer and AddressSanitizer): content loaded, slice
// lists edited, texts read back and the view records read on one thread
// while the other plays notes and renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "engine/VyContent.h"
#include "modules/synths/sample/Preview.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "modules/synths/sample/Stretcher.h"
#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/support/ThreadHandOver.h"

using namespace Rux::Vy;

namespace {

// Registers two samples built from one signal: clicks at the frames synthrig::beatFrames gives for
// four beats at 120 BPM, plus a 330 Hz tone. "a" is 96000 frames (two seconds at 48 kHz), two
// channels, looped over its whole length. "b" is 48000 frames with no loop fields set.
void addLoops(content& store) {
    const auto clicks = synthrig::clicksAt(synthrig::beatFrames(4, 120.0, 48000.0), 48000.0);
    const auto tone = synthrig::toneOf(330.0, 48000.0, 0.3f);
    // Captures by copy, so the lambda holds its own clicks and tone and does not refer to the
    // locals.
    const auto mix = [=](int32_t f, int32_t c) { return clicks(f, c) + tone(f, c); };
    synthrig::addTestSample(store, {.name = "a", .frames = 96000, .channels = 2, .loopEnd = 96000,
                                    .loopLength = 96000, .value = mix});
    synthrig::addTestSample(store, {.name = "b", .frames = 48000, .value = mix});
}

// Overlapping notes through the whole run, on the keys of the first slices.
void scheduleNotes(synthrig::InstrumentRig& rig, int64_t frames) {
    // The loop stops 2048 frames short, so the latest note-off (t + 1200) still lands inside the
    // scheduled span. Notes start every 512 frames and are held for 1200, so two or three overlap
    // at any moment on keys 48 to 53.
    for (int64_t t = 0; t < frames - 2048; t += 512) {
        const int key = 48 + static_cast<int>(t / 512) % 6;
        rig.noteOn(t, key);
        rig.noteOff(t + 1200, key);
    }
    // Reserves 48000 frames beyond the span for the blocks rendered after it.
    rig.reserveOutput(frames + 48000);
}

} // namespace

TEST(SamplePlayerThreads, StretcherLoadsAndViewEditsWhileNotesPlay) {
    content store;
    addLoops(store);
    synthrig::InstrumentRig rig(48000.0f, 256);
    rig.patch().contentStore = &store;
    auto* stretcher = rig.add<Stretcher>("Stretcher");
    rig.prepare();
    stretcher->setParameter(Stretcher::Mode, 1.0f);  // Varispeed: several voices
    // The size of 2 counts the name and its terminating null.
    ASSERT_TRUE(stretcher->setData(Stretcher::Content, "a", 2));
    constexpr int64_t kFrames = 48000;
    scheduleNotes(rig, kFrames);

    // The notes play, then blocks go on until the control side has made its
    // rounds (four loads among them), however the threads are scheduled.
    rux::platform::Random random(3);
    int32_t loads = 0;
    // Only rounds with i % 6 == 0 load content. Within the 24 guaranteed rounds that is i = 0, 6,
    // 12 and 18, which is what EXPECT_GE(loads, 4) relies on. The first load picks "b", so each
    // load changes the content.
    rux::test::playWhileControlling(24, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        if (i % 6 == 0) {
            EXPECT_TRUE(stretcher->setData(Stretcher::Content, loads % 2 ? "a" : "b", 2));
            ++loads;
        }
        // The second value stays below 0.5 and the third at or above it, so the pair stays ordered
        // whatever the generator returns.
        const double view[5] = {1.0, random.nextUnit() * 0.5, 0.5 + random.nextUnit() * 0.5, random.nextUnit(), 1.0};
        stretcher->setData(Stretcher::ViewData, view, 104);
        const int32_t points[4] = {2, random.next() % 2, 4000, 0};
        stretcher->setData(Stretcher::LevelCurve, points, 16);
        int32_t size = 0;
        // The record is read on the control thread while the audio thread renders. Its position
        // must still be at most 1.0 and its first breakpoint frame at least 1.
        const auto* record = static_cast<const StretcherViewData*>(stretcher->getData(Stretcher::ViewData, &size));
        EXPECT_LE(record->playPosition, 1.0);
        const auto* curve = static_cast<const BreakpointPair*>(record->levelCurve);
        EXPECT_GE(curve[0].frame, 1);
        stretcher->setParameter(Stretcher::Mode, (i % 5) * 0.25f);
        stretcher->setParameter(Stretcher::Start, random.nextUnit());
        stretcher->setParameter(Stretcher::Pitch, random.nextUnit());
        stretcher->idle();
        std::this_thread::yield();
    });
    EXPECT_GE(loads, 4);
    // After 96000 more frames every scheduled note has ended. Each pass then renders a block
    // before idle, and the bound allows eight blocks plus one per load.
    rig.render(96000);
    for (int i = 0; i < 8 + loads && stretcher->queuedSamples() > 0; ++i) {
        rig.render(256);
        stretcher->idle();
    }
    EXPECT_EQ(stretcher->queuedSamples(), 0);
}

TEST(SamplePlayerThreads, SliceEditsTextsAndLoadsWhileNotesAndPreviewsPlay) {
    content store;
    addLoops(store);
    synthrig::InstrumentRig rig(48000.0f, 256);
    rig.patch().contentStore = &store;
    auto* player = rig.add<SlicePlayer>("SlicePlayer");
    rig.prepare();
    ASSERT_TRUE(player->setData(SlicePlayer::Content, "a", 2));
    // Four slice rows whose frame fields step by 24000 across the 96000 frames of "a".
    const std::string text =
        "v30 4 slices 4000000 uBeats: x\r\n0 0 0 24000 24000 100 0 500 0\tA\r\n1000000 24000 24000 48000 48000 100 1 "
        "500 0\tA\r\n2000000 48000 48000 72000 72000 100 2 500 0\tA\r\n3000000 72000 72000 96000 96000 100 1 500 0\tA";
    constexpr int64_t kFrames = 48000;
    scheduleNotes(rig, kFrames);
    const int32_t fromSlice = 0;
    ASSERT_TRUE(player->setData(39, &fromSlice, 4));

    // The notes play, then blocks go on until the control side has been
    // through every kind of edit, the content load included, however the
    // threads are scheduled.
    rux::platform::Random random(5);
    int32_t edits = 0;
    // 27 rounds are three passes through the nine cases, so each kind of edit runs at least three
    // times.
    rux::test::playWhileControlling(27, [&] { rig.render(kFrames); }, [&] { rig.render(256); }, [&](int32_t i) {
        switch (i % 9) {
        case 0: player->setData(SlicePlayer::SliceInfo, text.c_str(), int32_t(text.size()) + 1); break;
        case 1: {
            const double x = random.nextUnit();
            player->setData(45, &x, 8);
            break;
        }
        case 2: {
            const double x = random.nextUnit();
            player->setData(48, &x, 8);
            break;
        }
        case 3: {
            // Starts from the neutral record so that only the pitch differs between rounds.
            SliceRecord r = neutralSliceRecord();
            r.pitch = random.nextUnit();
            player->setData(49, &r, sizeof(r));
            break;
        }
        case 4: {
            // The low end is drawn below 0.4 and the high end at or above 0.6, so the range never
            // inverts.
            const double range[2] = {random.nextUnit() * 0.4, 0.6 + random.nextUnit() * 0.4};
            player->setData(52, range, 16);
            break;
        }
        case 5: {
            const int32_t n = random.next() % 4;
            player->setData(47, &n, 4);
            player->setData(38, &n, 4);
            break;
        }
        case 6:
            // Gives one of 0.1, 0.15 or 0.2.
            player->setParameter(SlicePlayer::OriginalTempo, 0.1f + 0.05f * (random.next() % 3));
            player->setData(43, nullptr, 0);
            break;
        case 7:
            // Within the 27 guaranteed rounds this fires only at i = 7, which reloads "a". Later
            // rounds (34, 61, ...) alternate between "b" and "a".
            if (i % 27 == 7) player->setData(SlicePlayer::Content, i % 2 ? "a" : "b", 2);
            break;
        default: break;
        }
        ++edits;
        // The GUI's reading: the view record's array, the text and the export.
        int32_t size = 0;
        const auto* view = static_cast<const SliceViewData*>(player->getData(44, &size));
        float beats = 0.0f;
        // Sums sliceCount + 1 entries of the view record's array. A non-finite sum shows a bad
        // value read while the audio thread runs.
        for (int32_t k = 0; k <= view->sliceCount; ++k) beats += view->slices[k].beat;
        EXPECT_TRUE(std::isfinite(beats));
        player->getData(SlicePlayer::SliceInfo, &size);
        player->getData(42, &size);
        player->setParameter(SlicePlayer::Extension, random.nextUnit());
        player->idle();
        std::this_thread::yield();
    });
    EXPECT_GE(edits, 27);
    // The long render ends every note. A single idle afterwards may still leave one retired list.
    rig.render(96000);
    player->idle();
    EXPECT_LE(player->retiredLists(), 1u);
}

TEST(SamplePlayerThreads, PreviewPathsAndParametersWhileItRenders) {
    content store;
    addLoops(store);
    synthrig::InstrumentRig rig(48000.0f, 256);
    rig.patch().contentStore = &store;
    auto* preview = rig.add<Preview>("Preview");
    rig.prepare();
    // Leaves room for 64 blocks beyond the 24000 frames. No notes are scheduled, so the preview
    // renders on its own.
    rig.reserveOutput(24000 + 64 * 256);
    rux::platform::Random random(9);
    rux::test::playWhileControlling(20, [&] { rig.render(24000); }, [&] { rig.render(256); }, [&](int32_t i) {
        // Loads "b" at i = 0 and 10 and "a" at i = 5 and 15, within the guaranteed rounds.
        if (i % 5 == 0) preview->setData(Preview::Content, i % 2 ? "a" : "b", 2);
        preview->setParameter(i % 5, random.nextUnit());
        int32_t size = 0;
        preview->getData(9, &size);
        std::this_thread::yield();
    });
}
