// The history-based rhythm effects measured on rendered audio at 44.1 kHz
// and 120 BPM: the grain cloud's grains, delays and pitch, the stutter's
// repeats and freeze, the half-time loop and its tempo frame, and the
// recorder's take, loop, overview and WAV export (checked again with sox,
// sndfile-info and a python3 struct script when they are installed).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/VyFile.h"
#include "modules/effects/rhythm/AudioRecorder.h"
#include "modules/effects/rhythm/GrainCloud.h"
#include "modules/effects/rhythm/HalfTime.h"
#include "modules/effects/rhythm/Stutter.h"
#include "tests/modules/effects/rhythm/RhythmTestSupport.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace Rux::Vy;
using rux::test::RhythmRig;
using rux::test::StereoSignal;

constexpr float kRhythmBufferRate = 44100.0f;

std::span<const float> rhythmPart(const std::vector<float>& x, size_t from, size_t count) {
    return std::span<const float>(x).subspan(from, count);
}

// --- GrainCloud -------------------------------------------------------------

TEST(GrainCloud, ProbabilityZeroStartsNoGrain) {
    RhythmRig rig(createGrainCloud, kRhythmBufferRate, 256);
    rig.module->setParameter(5, 0.0f);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(44100, 0.5f));
    EXPECT_EQ(static_cast<GrainCloud*>(rig.module.get())->grainsStarted(), 0);
    EXPECT_LT(rux::test::peakDb(out.left), -100.0);
}

TEST(GrainCloud, LongGrainsKeepAllEightVoicesBusy) {
    RhythmRig rig(createGrainCloud, kRhythmBufferRate, 256);
    rig.module->setParameter(2, 1.0f);  // 800 %
    rig.prepare();
    rig.render(rux::test::noiseSignal(44100, 0.5f));
    auto* cloud = static_cast<GrainCloud*>(rig.module.get());
    EXPECT_GE(cloud->soundingGrains(), 7);  // one may have just ended before its next tick
    // Ten ticks a second, but a busy voice skips its tick: far fewer grains.
    EXPECT_LT(cloud->grainsStarted(), 10);
}

TEST(GrainCloud, DelayZeroForwardsReplaysOneSampleLater) {
    RhythmRig rig(createGrainCloud, kRhythmBufferRate, 256);
    rig.module->setParameter(17, 0.0f);  // high cut at 1 kHz would blur the lag
    rig.module->setParameter(17, 1.0f);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(44100, 0.5f);
    const StereoSignal out = rig.render(in);
    EXPECT_GT(static_cast<GrainCloud*>(rig.module.get())->grainsStarted(), 5);
    // Normalised cross-correlation: the strongest lag is one sample.
    int bestLag = -1;
    double best = 0.0;
    for (int lag = 0; lag < 6; ++lag) {
        double c = 0.0;
        for (size_t i = 8820; i < 44100; ++i) c += static_cast<double>(out.left[i]) * in.left[i - static_cast<size_t>(lag)];
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 1);
}

TEST(GrainCloud, PitchUpAnOctaveDoublesTheFundamental) {
    RhythmRig rig(createGrainCloud, kRhythmBufferRate, 256);
    rig.module->setParameter(7, 1.0f);  // +12 semitones
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::sineSignal(2 * 44100, kRhythmBufferRate, 220.0, 0.5f));
    EXPECT_NEAR(rux::test::dominantFrequency(rhythmPart(out.left, 44100, 32768), kRhythmBufferRate, 100.0, 2000.0), 440.0, 6.0);
}

TEST(GrainCloud, NoReadLeavesTheHistoryAtTheLongestSettings) {
    // The longest delays, random and alternating delays, pitched forwards
    // grains (whose start grows by their length) and long overlapping grains:
    // the start offset passes 16 s and wraps. Under the address sanitizer a
    // read outside the history fails the test.
    RhythmRig rig(createGrainCloud, kRhythmBufferRate, 512);
    const std::pair<int32_t, float> settings[] = {{1, 0.0f},  {2, 1.0f},  {7, 1.0f},  {8, 1.0f},  {11, 1.0f},
                                                  {12, 1.0f}, {13, 1.0f}, {14, 1.0f}, {15, 1.0f}, {6, 1.0f}};
    for (const auto& [index, value] : settings) rig.module->setParameter(index, value);
    rig.prepare();
    static_cast<GrainCloud*>(rig.module.get())->seedRandom(7);
    for (int round = 0; round < 4; ++round) {
        const StereoSignal out = rig.render(rux::test::noiseSignal(44100, 0.5f, static_cast<uint32_t>(round + 1)));
        ASSERT_TRUE(rux::test::allFinite(out.left));
        ASSERT_TRUE(rux::test::allFinite(out.right));
        for (int32_t p = 0; p < 19; ++p) rig.module->setParameter(p, static_cast<float>((p * 7 + round * 3) % 11) / 10.0f);
    }
}

// Feedback 100 %: at 0.5 s the rate falls to 1 Hz (grains of two periods,
// 2 s long), at 1 s the length falls to 0.157 with the pitch moved. The long
// grains still sounding overlap the new short ones beyond what the new
// length's feedback gain allows for; the loop must stay within 12 dB of the
// three settings held (at 48 kHz, full-scale noise, the chances seeded).
TEST(GrainCloud, FeedbackStaysBoundedWhileGrainsOfALongerSettingSound) {
    const std::vector<std::vector<std::pair<int32_t, float>>> stages = {
        {{14, 1.0f}}, {{1, 0.0f}, {6, 0.561f}}, {{2, 0.157f}, {7, 0.0f}, {8, 0.695f}}};
    const size_t moves[] = {0, 23936, 48000};
    const StereoSignal noise = rux::test::noiseSignal(3 * 48000, 1.0f, 3);
    auto render = [&](size_t heldStages) {
        rux::test::EffectRig rig(createGrainCloud, 48000.0f, 64);
        static_cast<GrainCloud*>(rig.module.get())->seedRandom(1);
        for (size_t k = 0; k < std::max<size_t>(heldStages, 1); ++k)
            for (const auto& [row, value] : stages[k]) rig.module->setParameter(row, value);
        rig.prepare();
        const StereoSignal out = rig.render(noise, 0, nullptr, [&](size_t at) {
            for (size_t k = 1; k < stages.size() && heldStages == 0; ++k)
                if (at == moves[k])
                    for (const auto& [row, value] : stages[k]) rig.module->setParameter(row, value);
        });
        return std::max(rux::test::peakMagnitude(out.left), rux::test::peakMagnitude(out.right));
    };
    const double loudest = std::max({render(1), render(2), render(3)});
    EXPECT_LE(render(0), 4.0 * loudest);
}

// --- Stutter ----------------------------------------------------------------

constexpr double kStutterInterval = 22050.0 / 4.0;  // "1/16" at 120 BPM

TEST(Stutter, TwoStepsRepeatTheFirstHalfOfEachInterval) {
    RhythmRig rig(createStutter, kRhythmBufferRate, 64);
    rig.module->setParameter(2, 0.0f);  // 2 steps
    rig.prepare();
    const double f = 1000.0;
    const StereoSignal in = rux::test::sineSignal(8 * 5513, kRhythmBufferRate, f, 0.5f);
    const StereoSignal out = rig.render(in);
    const double step = kStutterInterval / 2.0;
    for (int interval = 2; interval < 7; ++interval) {
        SCOPED_TRACE(interval);
        for (int half = 0; half < 2; ++half) {
            // The read at an offset of (half x step) samples, 0.25 of a sample
            // later through the read window.
            const double delay = half * step + 0.25;
            const auto from = static_cast<size_t>(interval * kStutterInterval + half * step + 400);
            float worst = 0.0f;
            for (size_t i = from; i < from + 2000; ++i) {
                const double expected = 0.5 * std::sin(2.0 * 3.14159265358979 * f * (static_cast<double>(i) - delay) / kRhythmBufferRate);
                worst = std::max(worst, std::fabs(out.left[i] - static_cast<float>(expected)));
            }
            EXPECT_LT(worst, 0.03f);
        }
    }
}

TEST(Stutter, FreezeFallsFortyDecibelsOverItsDecayAndTheTailIsOnePointOneSeconds) {
    RhythmRig rig(createStutter, kRhythmBufferRate, 64);
    rig.module->setParameter(6, 0.3f);          // Freeze Decay 0.49 s
    rig.module->setParameter(8, 12.0f / 18.0f); // Freeze Vol 0 dB
    rig.prepare();
    const float decay = 0.05f * std::pow(2000.0f, 0.3f);
    const StereoSignal in = rux::test::sineSignal(4 * 44100, kRhythmBufferRate, 700.0, 0.5f);
    rig.render(StereoSignal(static_cast<size_t>(0)));
    StereoSignal first(22050);
    std::copy(in.left.begin(), in.left.begin() + 22050, first.left.begin());
    std::copy(in.right.begin(), in.right.begin() + 22050, first.right.begin());
    rig.render(first);
    rig.module->setParameter(7, 1.0f);
    StereoSignal rest(in.size() - 22050);
    std::copy(in.left.begin() + 22050, in.left.end(), rest.left.begin());
    std::copy(in.right.begin() + 22050, in.right.end(), rest.right.begin());
    const StereoSignal out = rig.render(rest);
    // Frozen from the next interval (at 22050 + 5512.5); level one step into
    // it against one decay time later.
    const auto t0 = static_cast<size_t>(kStutterInterval + kStutterInterval / 4);
    const auto t1 = t0 + static_cast<size_t>(decay * kRhythmBufferRate);
    const double start = rux::test::rmsDb(rhythmPart(out.left, t0, 1000));
    const double later = rux::test::rmsDb(rhythmPart(out.left, t1, 1000));
    EXPECT_NEAR(later - start, -40.0, 4.0);

    // The tail: silent input keeps the module running for 1.1 s.
    RhythmRig tail(createStutter, kRhythmBufferRate, 441);
    tail.prepare();
    tail.render(rux::test::noiseSignal(44100, 0.5f));
    std::vector<uint32_t> flags;
    tail.render(StereoSignal(2 * 44100), BlockFlags::InputSilent, &flags);
    size_t firstSilent = flags.size();
    for (size_t b = 0; b < flags.size(); ++b)
        if (flags[b] & BlockFlags::OutputSilent) {
            firstSilent = b;
            break;
        }
    // 1.1 s after the last repeat that still sounded above 1e-6.
    const double seconds = static_cast<double>(firstSilent) * 441.0 / kRhythmBufferRate;
    EXPECT_GE(seconds, 1.09);
    EXPECT_LE(seconds, 1.35);
}

// --- HalfTime ---------------------------------------------------------------

TEST(HalfTime, OffIsTheInputAndModeTwoHalvesTheFundamental) {
    {
        RhythmRig rig(createHalfTime, kRhythmBufferRate, 256);
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(44100, 0.5f);
        const StereoSignal out = rig.render(in);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
    RhythmRig rig(createHalfTime, kRhythmBufferRate, 256);
    rig.module->setParameter(0, 1.0f);
    rig.module->setParameter(1, 11.0f / 14.0f);  // "1 Bar"
    rig.module->setParameter(2, 0.5f);           // "2"
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::sineSignal(3 * 88200, kRhythmBufferRate, 880.0, 0.5f));
    // The middle of the second bar plays its first half at half speed.
    EXPECT_NEAR(rux::test::dominantFrequency(rhythmPart(out.left, 88200 + 22050, 32768), kRhythmBufferRate, 100.0, 2000.0), 440.0, 5.0);
    // Twice the mean over the read step and the wet gain of 0.5: unity level.
    EXPECT_NEAR(rux::test::rmsDb(rhythmPart(out.left, 88200 + 22050, 32768)), rux::test::amplitudeToDb(0.5 / std::sqrt(2.0)), 1.0);
}

TEST(HalfTime, SlowTempoCountsDoubleAndUnusableTemposKeepTheLast) {
    RhythmRig rig(createHalfTime, kRhythmBufferRate, 256);
    rig.module->setParameter(0, 1.0f);
    rig.prepare();
    auto* halfTime = static_cast<HalfTime*>(rig.module.get());
    EXPECT_EQ(halfTime->tempoMultiplier(), 1.0);
    struct Case {
        double bpm;
        double multiplier;
    };
    for (const Case c : {Case{40.0, 2.0}, Case{100.0, 1.0}, Case{12.0, 8.0}, Case{0.0, 8.0}, Case{-1.0, 8.0},
                         Case{std::numeric_limits<double>::infinity(), 8.0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 8.0}}) {
        SCOPED_TRACE(c.bpm);
        rig.stream.setTempoRaw(&c.bpm);
        rig.module->transportChanged(0x20, 0.0);
        EXPECT_EQ(halfTime->tempoMultiplier(), c.multiplier);
    }
    const StereoSignal out = rig.render(rux::test::noiseSignal(44100, 0.5f));
    EXPECT_TRUE(rux::test::allFinite(out.left));
}

// --- AudioRecorder ------------------------------------------------------------

TEST(AudioRecorder, CapacityAndDefaultCompensationStoreTheInputExactly) {
    RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
    auto* recorder = static_cast<AudioRecorder*>(rig.module.get());
    EXPECT_EQ(recorder->capacity(), 1411200);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(10000, 0.5f);
    const StereoSignal out = rig.render(in);
    EXPECT_EQ(out.left, in.left);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(recorder->ring()[2 * i], in.left[i]);
        ASSERT_EQ(recorder->ring()[2 * i + 1], in.right[i]);
    }
}

TEST(AudioRecorder, PlayInMidBarRecordsToTheBarLineThenLoopsTheLastBars) {
    RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
    rig.module->setParameter(0, 0.0f);  // 1 Bar
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(4 * 88200, 0.5f);
    StereoSignal out(in.size());
    const size_t playAt = 88200 + 44100 + 256 * 3;
    rig.renderInto(in, out, 0, nullptr, [&](size_t position) {
        if (position == (playAt / 256) * 256) rig.module->setParameter(1, 1.0f);
    });
    // Up to the bar line at 176400 the input passes; then the last bar loops.
    EXPECT_EQ(rux::test::maxDifference(out.left, 0, in.left, 0, 176400), 0.0f);
    for (size_t k = 0; k < 88200; k += 97) {
        ASSERT_EQ(out.left[176400 + k], in.left[88200 + k]) << k;
        ASSERT_EQ(out.right[176400 + 88200 + k], in.right[88200 + k]) << k;
    }
    int32_t size = 0;
    const float progress = *static_cast<const float*>(rig.module->getData(7, &size));
    EXPECT_GT(progress, 0.0f);
    EXPECT_LE(progress, 1.0f);
}

// Recorded with CompensateVolume at its bottom (the inverse gain held at
// 100, the gain 0) and played after a move to 0.427 (gain 0.729): the loop
// came out at 73 times its input.
TEST(AudioRecorder, AStretchRecordedWithTheGainAtItsBottomPlaysNoLouderThanItCameIn) {
    for (float recorded : {0.0f, 0.05f}) {
        SCOPED_TRACE(recorded);
        RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
        rig.module->setParameter(0, 0.0f);  // 1 Bar
        rig.module->setParameter(2, recorded);
        rig.prepare();
        const StereoSignal in = rux::test::noiseSignal(3 * 88200, 0.5f);
        StereoSignal out(in.size());
        rig.renderInto(in, out, 0, nullptr, [&](size_t position) {
            if (position == 256 * 350) {  // just past the first bar line
                rig.module->setParameter(1, 1.0f);  // Play from the next bar line
                rig.module->setParameter(2, 0.427015f);
            }
        });
        EXPECT_LE(rux::test::peakMagnitude(std::span<const float>(out.left).subspan(176400)), 0.5f);
        EXPECT_GT(rux::test::peakMagnitude(std::span<const float>(out.left).subspan(176400)), 0.0f);
    }
}

TEST(AudioRecorder, OverviewShowsFullScaleAndLiftsQuietSignals) {
    struct Case {
        float level;
        int16_t shown;
    };
    for (const Case c : {Case{1.0f, 32767}, Case{0.1f, static_cast<int16_t>((1.0 - std::pow(0.9, 8.0)) * 32767.0)},
                         Case{3.0f, 32767}}) {
        SCOPED_TRACE(c.level);
        RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
        rig.prepare();
        rig.render(rux::test::constantSignal(2 * 88200, c.level));
        int32_t size = 0;
        const auto* entries = static_cast<const int16_t*>(rig.module->getData(6, &size));
        ASSERT_EQ(size, 4 * 160);
        int16_t highest = 0;
        for (int32_t i = 0; i < 160; ++i) highest = std::max(highest, entries[2 * i + 1]);
        EXPECT_NEAR(highest, c.shown, 1);
    }
    RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
    for (int32_t p : {0, -1, 321}) EXPECT_FALSE(rig.module->setData(9, &p, 4)) << p;
    int32_t p = 320;
    EXPECT_FALSE(rig.module->setData(9, &p, 3));
    EXPECT_TRUE(rig.module->setData(9, &p, 4));
    rig.prepare();
    rig.render(rux::test::constantSignal(88200, 0.5f));
    int32_t size = 0;
    EXPECT_NE(rig.module->getData(6, &size), nullptr);
    EXPECT_EQ(size, 4 * 320);
}

uint32_t recorderLe32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string recorderRun(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

TEST(AudioRecorder, ExportWritesTheLastBarsAsA24BitWaveWithAnAcidChunk) {
    VyFileOpenFunction saved = vyFileOpenHook;
    vyFileOpenHook = rux::test::openInMemory;
    RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
    rig.module->setParameter(0, 0.0f);  // 1 Bar
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(2 * 88200 + 1000, 0.5f);
    rig.render(in);
    // The path arrives without a terminating zero: it is read within its size.
    const char path[] = {'t', 'a', 'k', 'e'};
    ASSERT_TRUE(rig.module->setData(8, path, 4));
    vyFileOpenHook = saved;
    const std::vector<uint8_t>& file = *rux::test::memoryFiles().at("take");
    // 36-byte header, data chunk of one bar, 32-byte acid chunk.
    const size_t frames = 88200;
    ASSERT_EQ(file.size(), 36 + 8 + frames * 6 + 32);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(recorderLe32(file, 4), file.size() - 8);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(recorderLe32(file, 24), 44100u);
    const size_t acid = 44 + frames * 6;
    EXPECT_EQ(std::memcmp(file.data() + acid, "acid", 4), 0);
    EXPECT_EQ(recorderLe32(file, acid + 4), 24u);
    float bpm = 0.0f;
    std::memcpy(&bpm, file.data() + acid + 28, 4);
    EXPECT_EQ(bpm, 120.0f);
    // The samples: the last complete bar (88200..176400) within 2 LSB.
    for (size_t i = 0; i < frames; i += 101) {
        const size_t at = 44 + 6 * i;
        const auto raw = static_cast<int32_t>(recorderLe32(file, at) << 8) >> 8;
        ASSERT_NEAR(raw / 8388608.0, in.left[88200 + i], 2.0 / 8388608.0) << i;
    }

    // The same bytes through independent tools, where installed.
    if (std::system("command -v soxi >/dev/null 2>&1 && command -v sndfile-info >/dev/null 2>&1 && "
                    "command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox, sndfile-info or python3 missing";
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string name = folder.file("take.wav");
    {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const std::string quoted = "'" + name + "'";
    EXPECT_EQ(recorderRun("soxi -c " + quoted), "2\n");
    EXPECT_EQ(recorderRun("soxi -r " + quoted), "44100\n");
    EXPECT_EQ(recorderRun("soxi -b " + quoted), "24\n");
    EXPECT_EQ(recorderRun("soxi -s " + quoted), "88200\n");
    const std::string info = recorderRun("sndfile-info " + quoted + " 2>&1");
    EXPECT_NE(info.find("Channels      : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate   : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("acid"), std::string::npos) << info;
    // sox decodes the samples (first frames, as text) close to the recording.
    const std::string decoded = recorderRun("sox " + quoted + " -t dat - trim 0s 4s 2>/dev/null");
    std::vector<double> values;
    for (size_t pos = 0; pos < decoded.size();) {
        const size_t end = decoded.find('\n', pos);
        const std::string line = decoded.substr(pos, end - pos);
        pos = end == std::string::npos ? decoded.size() : end + 1;
        if (line.empty() || line[0] == ';') continue;
        double t = 0, l = 0, r = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &t, &l, &r) == 3) {
            values.push_back(l);
            values.push_back(r);
        }
    }
    ASSERT_EQ(values.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(values[2 * i], in.left[88200 + i], 3.0 / 8388608.0);
        EXPECT_NEAR(values[2 * i + 1], in.right[88200 + i], 3.0 / 8388608.0);
    }
    // The acid chunk and the RIFF size through python3's struct module.
    const std::string scriptName = folder.file("acid.py");
    {
        std::ofstream f(scriptName);
        f << "import struct, sys\n"
             "d = open(sys.argv[1], 'rb').read()\n"
             "assert struct.unpack('<I', d[4:8])[0] == len(d) - 8\n"
             "i = 12\n"
             "while i < len(d):\n"
             "    cid, size = struct.unpack('<4sI', d[i:i + 8])\n"
             "    if cid == b'acid':\n"
             "        f, root, _, _, beats, den, num, tempo = struct.unpack('<IHHfIHHf', d[i + 8:i + 8 + size])\n"
             "        print(size, f, den, num, tempo)\n"
             "    i += 8 + size + (size & 1)\n";
    }
    const std::string acidText = recorderRun("python3 '" + scriptName + "' " + quoted);
    EXPECT_EQ(acidText, "24 5 4 4 120.0\n");
}

TEST(AudioRecorder, ExportFailsWithoutAFileOrPath) {
    VyFileOpenFunction saved = vyFileOpenHook;
    vyFileOpenHook = [](const char*, int) -> VyFile* { return nullptr; };
    RhythmRig rig(createAudioRecorder, kRhythmBufferRate, 256);
    rig.prepare();
    rig.render(rux::test::noiseSignal(88200, 0.5f));
    EXPECT_FALSE(rig.module->setData(8, "take.wav", 9));
    EXPECT_FALSE(rig.module->setData(8, nullptr, 0));
    vyFileOpenHook = saved;
}

} // namespace
