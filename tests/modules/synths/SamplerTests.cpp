// The sampler: pitch from key, root and the voice's pitch, loops, one-shots,
// content paths and their release, sample formats, the ladder filter, and the
// generic synth's data reaching a sampler part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyPatchParameters.h"
#include "modules/synths/generic/Sampler.h"
#include "platform/Random.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Like the fixture material but with 24-bit support and no tempo; value has no default and is
// called for every frame and channel.
struct SampleSpec {
    const char* name;
    int32_t frames = 48000;
    int32_t channels = 1;
    int32_t format = 32;
    float rate = 48000.0f;
    int32_t loopEnd = 0;
    int32_t loopLength = 0;
    int32_t rootKey = 60;
    std::function<float(int32_t frame, int32_t channel)> value;
};

// A sample registered with the store under its name, as a loaded file would be.
Sample* addSample(content& store, const SampleSpec& spec) {
    auto* s = new Sample(spec.name, &store);
    const int32_t n = spec.frames * spec.channels;
    const int32_t bytes = spec.format / 8;
    // Exactly n elements, with no padding past the reported size.
    auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), static_cast<size_t>(bytes)));
    for (int32_t f = 0; f < spec.frames; ++f)
        for (int32_t c = 0; c < spec.channels; ++c) {
            const float v = spec.value(f, c);
            uint8_t* p = data + static_cast<size_t>(f * spec.channels + c) * bytes;
            if (spec.format == 16) {
                const auto i = static_cast<int16_t>(std::lrint(v * 32767.0f));
                std::memcpy(p, &i, 2);
            } else if (spec.format == 24) {
                // 24-bit values are scaled by 8388607 and stored low byte first in three bytes;
                // 0.5 becomes 4194304.
                const auto i = static_cast<int32_t>(std::lrint(v * 8388607.0f));
                p[0] = static_cast<uint8_t>(i);
                p[1] = static_cast<uint8_t>(i >> 8);
                p[2] = static_cast<uint8_t>(i >> 16);
            } else {
                std::memcpy(p, &v, 4);
            }
        }
    s->data = data;
    s->size = n * bytes;
    s->frames = spec.frames;
    s->channels = spec.channels;
    s->formatCode = static_cast<int8_t>(spec.format);
    s->sampleRate = spec.rate;
    s->loopEnd = spec.loopEnd;
    s->loopLength = spec.loopLength;
    s->rootKey = spec.rootKey;
    store.registerItem(s, true, false);
    return s;
}

std::function<float(int32_t, int32_t)> sine(double hz, double rate = 48000.0, float amplitude = 0.5f) {
    return [=](int32_t f, int32_t) { return amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * f / rate)); };
}

// The size counts the terminating null.
bool setPath(zpDSP& sampler, const char* path) {
    return sampler.setData(Sampler::kContentRow, path, static_cast<int32_t>(std::strlen(path)) + 1);
}

// Returns an empty string when there is no data or its size is 0.
std::string pathOf(zpDSP& sampler) {
    int32_t size = 0;
    const auto* text = static_cast<const char*>(sampler.getData(Sampler::kContentRow, &size));
    return text && size > 0 ? std::string(text) : std::string();
}

// A rig whose patch has a content store, with one sampler in it.
struct SamplerRig {
    content store;  // outlives the rig
    InstrumentRig rig;
    Sampler* sampler = nullptr;

    explicit SamplerRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        rig.patch().contentStore = &store;
        sampler = rig.add<Sampler>("Sampler");
        rig.prepare();
    }
    // Block rows follow the synth's leading rows, so their indices are offset by kLeadingRows.
    void set(int32_t blockRow, float value) { sampler->setParameter(VySynth::kLeadingRows + blockRow, value); }
};

} // namespace

TEST(Sampler, KeyAndRootSetTheRateAndThePitchDestinationMovesIt) {
    struct Case {
        int32_t root;
        int key;
        float semitonesRow;  // Semitones row (0.5 = 0)
        float bend;          // the patch's pitch event, range 2 up
        double hz;
    } cases[] = {
        {60, 72, 0.5f, 0.0f, 880.0},
        {0, 60, 0.5f, 0.0f, 440.0},  // no root given: 60
        {0, 72, 0.5f, 0.0f, 880.0},
        {60, 60, 0.5f + 0.5f / 12.0f * 7.0f, 0.0f, 440.0 * std::exp2(7.0 / 12.0)},  // transpose +7
        {60, 60, 0.5f, 1.0f, 440.0 * std::exp2(2.0 / 12.0)},                       // bend +2 while sounding
    };
    // Each case gets a fresh rig. The sample is a 440 Hz sine looped over its full second, so the
    // key's distance from the root sets the pitch: root 60 and key 72 give one octave up, 880 Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "root " << c.root << " key " << c.key << " bend " << c.bend);
        SamplerRig r;
        addSample(r.store, {.name = "sine", .loopEnd = 48000, .loopLength = 48000, .rootKey = c.root, .value = sine(440.0)});
        ASSERT_TRUE(setPath(*r.sampler, "sine"));
        // The row is 0.5 at no transpose and moves 0.5/12 per semitone, so +7 is 0.5 + 7/24 ≈
        // 0.792.
        r.set(VySynth::Semitones, c.semitonesRow);
        r.rig.noteOn(0, c.key);
        // The bend arrives at frame 2400, before the measured window from 4800 begins.
        if (c.bend != 0.0f) r.rig.pitchEventAt(2400, c.bend, 2, 2, 0.0f);
        r.rig.render(24000);
        // A tolerance of 0.0006 of the frequency is about one cent, since 2^(1/1200) − 1 ≈
        // 0.000578.
        EXPECT_NEAR(r.rig.frequency(4800, 24000), c.hz, c.hz * 0.0006);  // 1 cent
    }
}

TEST(Sampler, GlideMovesTheReadRateFromThePreviousNote) {
    SamplerRig r;
    addSample(r.store, {.name = "sine", .loopEnd = 48000, .loopLength = 48000, .value = sine(440.0)});
    ASSERT_TRUE(setPath(*r.sampler, "sine"));
    r.set(VySynth::GlideMode, 1.0f);   // On
    r.set(VySynth::GlideTime, 0.3f);  // well under a second
    r.rig.noteOn(0, 60);
    // The note-off and the new note share a frame, so the glide starts from key 60's rate.
    r.rig.noteOff(9600, 60);
    r.rig.noteOn(9600, 72);
    r.rig.render(96000);
    // Just after the new note the pitch is still below 700 Hz, short of 880; by frame 72000 it has
    // reached 880 within 0.6 Hz.
    EXPECT_LT(r.rig.frequency(9700, 10700), 700.0);  // still near the previous note
    EXPECT_NEAR(r.rig.frequency(72000, 96000), 880.0, 0.6);
}

TEST(Sampler, LoopRepeatsTheFramesBeforeItsEnd) {
    SamplerRig r;
    rux::platform::Random random(5);
    std::vector<float> noise(5000);
    for (float& v : noise) v = random.nextUnit() - 0.5f;
    // loopEnd 5000 with loopLength 1000 makes frames 4000 to 4999 the loop.
    addSample(r.store, {.name = "loop", .frames = 5000, .loopEnd = 5000, .loopLength = 1000,
                        .value = [&](int32_t f, int32_t) { return noise[static_cast<size_t>(f)]; }});
    ASSERT_TRUE(setPath(*r.sampler, "loop"));
    r.rig.noteOn(0, 60);
    r.rig.render(9000);
    const auto& out = r.rig.left();
    // After the first pass the output repeats frames 4000..4999 (same output
    // 1000 frames apart) and never the frames before the loop.
    double diff = 0.0, level = 0.0, early = 0.0;
    // From frame 5100 the first pass is over. Samples 1000 apart must match, while samples 2500
    // apart, not a multiple of the loop length, must differ by at least half the level.
    for (int i = 5100; i < 8900; ++i) {
        diff += std::pow(out[i] - out[i - 1000], 2);
        level += std::pow(out[i], 2);
        early += std::pow(out[i] - out[i - 2500], 2);
    }
    EXPECT_LT(diff, level * 1e-4);
    EXPECT_GT(early, level * 0.5);
    // A looping voice is still active after 9000 frames.
    EXPECT_EQ(r.rig.activeVoices(), 1);
}

TEST(Sampler, OneShotVoiceEndsWhenItsSampleRunsOutBeforeTheRelease) {
    SamplerRig r;
    // 4800 frames is 0.1 s, with no loop.
    addSample(r.store, {.name = "shot", .frames = 4800, .value = sine(440.0)});
    ASSERT_TRUE(setPath(*r.sampler, "shot"));
    r.set(VySynth::AmpEnvFirst + 14, 1.0f);  // release 100 s
    r.rig.noteOn(0, 60);
    r.rig.noteOff(2400, 60);
    // At frame 4000 the note is released but the sample has not yet run out; by 9600 it has, so
    // the 100 s release is cut short.
    r.rig.render(4000);
    EXPECT_EQ(r.rig.activeVoices(), 1);
    r.rig.render(5600);
    EXPECT_EQ(r.rig.activeVoices(), 0);
    EXPECT_LT(r.rig.peak(5000, 9600), 1e-5);
}

TEST(Sampler, ContentPaths) {
    SamplerRig r;
    Sample* a = addSample(r.store, {.name = "a", .value = sine(440.0)});
    // An empty path and a null pointer with size 0 are both rejected.
    EXPECT_FALSE(setPath(*r.sampler, ""));
    EXPECT_FALSE(r.sampler->setData(Sampler::kContentRow, nullptr, 0));
    ASSERT_TRUE(setPath(*r.sampler, "a"));
    // Loading adds one reference, so the count is 2.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_TRUE(setPath(*r.sampler, "a"));  // already loaded: no second reference
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(pathOf(*r.sampler), "a");

    // A failed load keeps the previous item and path, and a retry loads again.
    EXPECT_FALSE(setPath(*r.sampler, "missing.wav"));
    // The second attempt is a real retry, and it fails again without touching the loaded sample.
    EXPECT_FALSE(setPath(*r.sampler, "missing.wav"));
    EXPECT_EQ(r.sampler->currentItem(), a);
    EXPECT_EQ(pathOf(*r.sampler), "a");
    // A note after the failures still plays a, with a peak above 0.01.
    r.rig.noteOn(0, 60);
    r.rig.render(4800);
    EXPECT_GT(r.rig.peak(100, 4800), 0.01);

    // A path without a terminator inside its size is taken up to the size.
    addSample(r.store, {.name = "b", .value = sine(220.0)});
    // Size 1 covers only "b", so the rest of the text is ignored.
    EXPECT_TRUE(r.sampler->setData(Sampler::kContentRow, "bxyz", 1));
    EXPECT_EQ(pathOf(*r.sampler), "b");
}

TEST(Sampler, ReplacedContentIsReleasedOnceItsLastVoiceHasEnded) {
    SamplerRig r;
    Sample* a = addSample(r.store, {.name = "a", .value = sine(440.0)});
    Sample* b = addSample(r.store, {.name = "b", .value = sine(660.0)});
    r.set(VySynth::AmpEnvFirst + 14, 0.2f);  // short release
    ASSERT_TRUE(setPath(*r.sampler, "a"));
    r.rig.noteOn(0, 60);
    r.rig.render(2048);
    // Switching to b while a's note sounds queues a instead of releasing it.
    ASSERT_TRUE(setPath(*r.sampler, "b"));
    r.rig.noteOn(r.rig.now(), 64);  // plays b
    r.rig.render(4096);
    // Here idle() still finds a's voice alive, so a stays queued and its count stays 2.
    r.sampler->idle();
    EXPECT_EQ(r.sampler->queuedItems(), 1);  // a still sounds
    EXPECT_EQ(a->refCount, 2);

    r.rig.noteOff(r.rig.now(), 60);
    // 24000 frames is half a second, enough for the short release to end a's voice.
    r.rig.render(24000);
    ASSERT_EQ(r.rig.activeVoices(), 1);  // only b's note
    r.sampler->idle();
    EXPECT_EQ(r.sampler->queuedItems(), 0);
    // The queue is emptied by idle() before the store's upkeep runs; after both, a's count is back
    // to 1.
    r.store.upkeep();
    EXPECT_EQ(a->refCount, 1);  // only the test's own reference
    EXPECT_EQ(b->refCount, 2);
}

TEST(Sampler, SampleFormatsPlayAtTheSameLevel) {
    double reference = 0.0;
    // The first combination, 32-bit mono, sets the reference level that every other format and
    // channel count must match within 0.05 dB.
    for (int format : {32, 16, 24}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << format << " bit, " << channels << " channels");
            SamplerRig r;
            addSample(r.store, {.name = "s", .channels = channels, .format = format, .value = sine(440.0)});
            ASSERT_TRUE(setPath(*r.sampler, "s"));
            r.rig.noteOn(0, 60);
            r.rig.render(24000);
            const double level = r.rig.rms(4800, 24000);
            if (reference == 0.0) reference = level;
            EXPECT_NEAR(rux::test::amplitudeToDb(level / reference), 0.0, 0.05);
            // The right side must match the measured level within 0.05 dB, mono samples included.
            EXPECT_NEAR(rux::test::rmsDb(r.rig.rightSpan(4800, 24000)), rux::test::amplitudeToDb(level), 0.05);
        }
    }
}

TEST(Sampler, StereoSamplesKeepTheirSides) {
    SamplerRig r;
    // Channel 0 carries the sine and channel 1 is silent.
    addSample(r.store, {.name = "lr", .channels = 2, .value = [](int32_t f, int32_t c) {
                            return c == 0 ? 0.5f * static_cast<float>(std::sin(2.0 * kPi * 440.0 * f / 48000.0)) : 0.0f;
                        }});
    ASSERT_TRUE(setPath(*r.sampler, "lr"));
    r.rig.noteOn(0, 60);
    r.rig.render(9600);
    EXPECT_GT(r.rig.peak(100, 9600), 0.01);
    // A level below −100 dB on the right means nothing of channel 0 reaches that side.
    EXPECT_LT(rux::test::peakDb(r.rig.rightSpan(100, 9600)), -100.0);
}

TEST(Sampler, NotesWithoutContentOrZoneStaySilent) {
    SamplerRig r;
    // With no path set, a note starts no voice and the output stays exactly zero.
    r.rig.noteOn(0, 60);
    r.rig.render(2048);
    EXPECT_EQ(r.rig.activeVoices(), 0);
    EXPECT_EQ(r.rig.peak(0, 2048), 0.0);
    // Data a cursor cannot read (an unknown format) ends the voice at once.
    addSample(r.store, {.name = "odd", .format = 32, .value = sine(440.0)})->formatCode = 8;
    ASSERT_TRUE(setPath(*r.sampler, "odd"));
    r.rig.noteOn(r.rig.now(), 60);
    r.rig.render(2048);
    EXPECT_EQ(r.rig.activeVoices(), 0);
}

TEST(Sampler, OtherDataIdsReachTheGenericSynth) {
    SamplerRig r;
    const int32_t nameId = VySynth::kLeadingRows + VySynth::AmpEnvName;
    // Size 6 covers "Pluck" and its terminator.
    ASSERT_TRUE(r.sampler->setData(nameId, "Pluck", 6));
    int32_t size = 0;
    const auto* text = static_cast<const char*>(r.sampler->getData(nameId, &size));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Pluck");
    // The patch's part settings record reaches a sampler part.
    EXPECT_EQ(&r.sampler->partSettings(), &r.rig.patch().partSettings);
    PatchPartSettings other{};
    // Four bytes are fewer than the record needs, so the call fails and the shared address is
    // unchanged.
    EXPECT_FALSE(r.sampler->setData(kDataPatchSettings, &other, 4));  // too small
    EXPECT_EQ(&r.sampler->partSettings(), &r.rig.patch().partSettings);
}

TEST(SamplerLadder, FallsTowards24DbPerOctaveAndStaysBoundedAtFullResonance) {
    // Feeds a sine of amplitude 0.1 for one second at 48 kHz and returns the output-to-input power
    // ratio in dB over the second half, after the filter has settled.
    auto gainAt = [](double hz, float omega, float resonance) {
        LadderFilter f{};
        f.clear();
        f.setCutoff(omega, resonance);
        double in = 0.0, out = 0.0;
        for (int i = 0; i < 48000; ++i) {
            const float x = 0.1f * static_cast<float>(std::sin(2.0 * kPi * hz * i / 48000.0));
            const float y = f.process(x);
            if (i >= 24000) {
                in += double(x) * x;
                out += double(y) * y;
            }
        }
        return 10.0 * std::log10(out / in);
    };
    // This sets a cutoff of 200 Hz at 48 kHz, about 0.0262 radians per sample.
    const float omega = static_cast<float>(2.0 * kPi * 200.0 / 48000.0);
    // 3200 and 6400 Hz are four and five octaves above the cutoff, so the drop between them shows
    // the slope, ideally 24 dB per octave, accepted from 20 to 26.
    const double octave = gainAt(3200.0, omega, 0.0) - gainAt(6400.0, omega, 0.0);
    EXPECT_GT(octave, 20.0);
    EXPECT_LT(octave, 26.0);
    EXPECT_NEAR(gainAt(20.0, omega, 0.0), 0.0, 0.5);  // unity below the cutoff

    // Full resonance with a loud input: bounded, finite.
    LadderFilter f{};
    f.clear();
    f.setCutoff(omega, 1.0f);
    rux::platform::Random random(3);
    float peak = 0.0f;
    for (int i = 0; i < 96000; ++i) {
        // Noise of ±2 plays for the first second, then a second of silence in which only the
        // resonance could ring.
        const float y = f.process(i < 48000 ? 4.0f * (random.nextUnit() - 0.5f) : 0.0f);
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    // Every sample must be finite, and the peak must stay under 20, ten times the input's peak of
    // 2.
    EXPECT_LT(peak, 20.0f);
}

TEST(SamplerRealtime, NoAllocationAfterPrepareAndFiniteForAllSettings) {
    // The store is declared before any rig so the shared store outlives each of them.
    content store;  // shared by the rigs, outlives them
    addSample(store, {.name = "s", .channels = 2, .format = 24, .loopEnd = 40000, .loopLength = 30000,
                      .value = sine(300.0)});
    synthrig::ModuleSetup setup;
    setup.beforeAdd = [&](InstrumentRig& rig) { rig.patch().contentStore = &store; };
    // In the all-settings check this runs after every row has been set, so MidiMute is brought
    // back to 0 and the path is loaded after the sweep.
    setup.afterParameters = [](InstrumentRig&, zpDSP& module) {
        module.setParameter(VySynth::kLeadingRows + VySynth::MidiMute, 0.0f);
        ASSERT_TRUE(setPath(module, "s"));
    };
    synthrig::expectNoAllocationAfterPrepare("Sampler", setup);
    synthrig::expectFiniteForAllSettings("Sampler", setup);
}

// The helper compares releases at blocks of 1, 64, 512 and 4096 frames; the result must be within
// 520 samples, about 11 ms, of 17280.
TEST(SamplerRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    content store;
    addSample(store, {.name = "s", .loopEnd = 40000, .loopLength = 30000, .value = sine(300.0)});
    synthrig::ModuleSetup setup;
    setup.beforeAdd = [&](InstrumentRig& rig) { rig.patch().contentStore = &store; };
    setup.afterParameters = [](InstrumentRig&, zpDSP& module) {
        ASSERT_TRUE(setPath(module, "s"));
        // A release of 0.36 s: 17,280 samples at 48 kHz.
        const int32_t row = VySynth::kLeadingRows + VySynth::AmpEnvFirst + 14;
        double v = 0.0;
        // valueOfText turns the text 0.36 into the row value the release needs.
        ASSERT_TRUE(module.getParameterInfo(row)->type->valueOfText("0.36", &v));
        module.setParameter(row, static_cast<float>(v));
    };
    // The sound is below -120 dB a little before the release's nominal end.
    EXPECT_NEAR(static_cast<double>(synthrig::expectReleaseLengthIndependentOfBlockSize("Sampler", setup)), 17280.0,
                520.0);
}

TEST(Sampler, PatchPanOffsetMovesASamplerPart) {
    // The patch derives the offset from an LFO routed to "Pan" whose Source Mix
    // is above the middle: (0.5 - depth) * (2 * mix - 1); writing the field
    // itself does not last past the patch's next update. Pan 0.5 + offset
    // gives right/left = pan / (1 - pan) (9.5 dB at +-0.25); the LFO's own
    // pan route moves it a little around that.
    struct Case {
        float sourceMix, depth;
        double rightOverLeft;
    } cases[] = {
        {1.0f, 0.25f, 3.0},        // +0.25
        {1.0f, 0.75f, 1.0 / 3.0},  // -0.25
        {0.75f, 0.0f, 3.0},        // +0.25
        {0.4f, 0.0f, 1.0},         // mix below the middle: no offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mix " << c.sourceMix << " depth " << c.depth);
        SamplerRig r;
        addSample(r.store, {.name = "sine", .loopEnd = 48000, .loopLength = 48000, .value = sine(440.0)});
        ASSERT_TRUE(setPath(*r.sampler, "sine"));
        VyPatch& patch = r.rig.patch();
        patch.setParameter(PatchParam::Mod1Dest, 1.0f);  // "Pan"
        patch.setParameter(PatchParam::Mod1Source, c.sourceMix);
        patch.setParameter(PatchParam::Mod1Depth, c.depth);
        r.rig.noteOn(0, 60);
        r.rig.render(24000);
        const double leftDb = rux::test::rmsDb(r.rig.leftSpan(4800, 24000));
        const double rightDb = rux::test::rmsDb(r.rig.rightSpan(4800, 24000));
        // A left level above −60 dB confirms the note sounds before the two sides are compared.
        ASSERT_GT(leftDb, -60.0);
        // 1.2 dB of slack covers the LFO's own movement of the pan.
        EXPECT_NEAR(rightDb - leftDb, 20.0 * std::log10(c.rightOverLeft), 1.2);
    }
}
