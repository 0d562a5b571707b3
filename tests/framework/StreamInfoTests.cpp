/*
 * Tests the per-stream transport state object: its start-up values and its answer to interface
 * lookups. Sample rate and tempo feed the derived beats-per-sample and samples-per-beat values,
 * which advance then uses to move the song position. setTempoRaw stores the tempo without updating
 * the derived values. The file also checks that fields written by one thread can be read from
 * another, and that the loading thread id matches the thread running the tests.
 */
#include "framework/zpStreamInfo.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

TEST(zpStreamInfo, StartsWithTheInstanceDefaults) {
    zpStreamInfo info;
    EXPECT_FLOAT_EQ(info.getSampleRate(), 44100.0f);
    EXPECT_EQ(info.getBlockSize(), 8192);
    EXPECT_EQ(info.getNumInputs(), 2);
    EXPECT_EQ(info.getNumOutputs(), 2);
    EXPECT_DOUBLE_EQ(info.getSongPosition(), 0.0);
    EXPECT_DOUBLE_EQ(info.getBarGridOffset(), 0.0);
    EXPECT_DOUBLE_EQ(info.getQuarterNotesPerBar(), 4.0);
    EXPECT_DOUBLE_EQ(info.getTempo(), 120.0);
    // At 120 bpm there are 2 beats per second, so 2/44100 beats per sample, which is 22050 samples
    // per beat.
    EXPECT_DOUBLE_EQ(info.getBeatsPerSample(), 2.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 22050.0);
    EXPECT_FALSE(info.isPlaying());
    EXPECT_FALSE(info.isOffline());
    EXPECT_EQ(info.getAuxPointer1(), nullptr);
    EXPECT_EQ(info.getAuxPointer2(), nullptr);
}

TEST(zpStreamInfo, AnswersInterfaceOneWithItself) {
    zpStreamInfo info;
    const int one = 1, two = 2;
    // The interface id is passed by address. Id 1 returns the object itself, and the dynamic_cast
    // confirms that it is also the stream info interface. Id 2 returns null.
    rux::CInterfaceComponent* component = info.getInterface(&one);
    EXPECT_EQ(component, static_cast<rux::CInterfaceComponent*>(&info));
    EXPECT_EQ(dynamic_cast<ruxPlugin::IStreamInfoInterface*>(component),
              static_cast<ruxPlugin::IStreamInfoInterface*>(&info));
    EXPECT_EQ(info.getInterface(&two), nullptr);
}

TEST(zpStreamInfo, SampleRateAndTempoDeriveBeatValues) {
    zpStreamInfo info;
    const float rate = 48000.0f;
    EXPECT_FALSE(info.setSampleRate(&rate)); // the tempo itself stays 120
    EXPECT_FLOAT_EQ(info.getSampleRate(), 48000.0f);
    EXPECT_DOUBLE_EQ(info.getBeatsPerSample(), 1.0 / 24000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 24000.0);

    // Setting the tempo it already has reports no change. At 90 bpm there are 1.5 beats per
    // second, so 48000/1.5 = 32000 samples per beat.
    EXPECT_FALSE(info.setTempo(120.0));
    EXPECT_TRUE(info.setTempo(90.0));
    EXPECT_DOUBLE_EQ(info.getTempo(), 90.0);
    EXPECT_DOUBLE_EQ(info.getBeatsPerSample(), 1.5 / 48000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 32000.0);

    // A NaN on either side is never reported as a change.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(info.setTempo(nan));
    EXPECT_FALSE(info.setTempo(120.0));
    EXPECT_TRUE(info.setTempo(121.0));

    // The raw setter derives nothing.
    const double raw = 60.0;
    const double before = info.getBeatsPerSample();
    info.setTempoRaw(&raw);
    EXPECT_DOUBLE_EQ(info.getTempo(), 60.0);
    EXPECT_DOUBLE_EQ(info.getBeatsPerSample(), before);
}

TEST(zpStreamInfo, AdvanceMovesTheSongPositionInBeats) {
    zpStreamInfo info;
    const float rate = 48000.0f;
    info.setSampleRate(&rate);
    const double start = 3.5;
    info.setSongPosition(&start);
    // At 48000 Hz and 120 bpm, 24000 samples are one beat, so 3.5 becomes 4.5. Then 12000 samples
    // add 0.5 beat. advance returns the new position.
    EXPECT_DOUBLE_EQ(info.advance(24000), 4.5);
    EXPECT_DOUBLE_EQ(info.advance(12000), 5.0);
    EXPECT_DOUBLE_EQ(info.getSongPosition(), 5.0);
}

TEST(zpStreamInfo, FieldsWrittenOnOneThreadAreReadOnAnother) {
    zpStreamInfo info;
    // The writer counts the position up from 0 to 999 while the main thread reads the same fields
    // without any lock in the test.
    std::thread audio([&] {
        for (int i = 0; i < 1000; ++i) {
            const double position = i;
            const bool playing = (i & 1) != 0;
            info.setSongPosition(&position);
            info.setPlaying(&playing);
            info.setTempo(100.0 + i % 3);
        }
    });
    double last = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double position = info.getSongPosition();
        EXPECT_GE(position, last); // one writer counting up: never seen going back
        last = position;
        (void)info.getTempo();
        (void)info.isPlaying();
    }
    audio.join();
    // After the join, the last write must be visible: 999.0.
    EXPECT_DOUBLE_EQ(info.getSongPosition(), 999.0);
}

TEST(LoadingThreadId, IsTheThreadThatLoadedTheLibrary) {
    // The test program's static initialisation ran on the main thread, which runs the tests.
    EXPECT_EQ(loadingThreadId, rux::platform::currentThreadId());
    // A second thread must get a different id from the loading thread.
    int32_t other = 0;
    std::thread([&] { other = rux::platform::currentThreadId(); }).join();
    EXPECT_NE(other, loadingThreadId);
}

} // namespace
