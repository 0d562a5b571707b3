// The drum synthesizer module and its voice: velocity gain, kill and
// release fades, the render cache (also when a capturing voice is killed or
// stolen), Instrument and Model changes, a preset applied without
// allocation, the data ids, the state block, the nine kick's legato glide
// and each instance's own random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/ruxTypes.h"
#include "tests/modules/synths/drum/DrumTestSupport.h"
#include "tests/support/AllocationCounter.h"

using namespace Rux::Vy;
using drumtest::DrumRig;

namespace {

constexpr float kSynthRate = 48000.0f;

DrumSynth::Voice* firstVoice(DrumSynth& synth) { return synth.voiceOf(synth.voiceHead); }

std::string text(DrumSynth& synth, int32_t id) {
    int32_t size = 0;
    const auto* p = static_cast<const char*>(synth.getData(id, &size));
    return p ? std::string(p) : std::string("<null>");
}

// A modal note whose second modulator is noise from the voice's generator.
std::vector<float> drumNoisyModalNote(DrumRig& d) {
    d.allLayersOff();
    d.set("MKtOn", 1.0f);
    d.set("MKtFM2", 0.3f);
    d.set("MKtFM2ModShape", 1.0f);  // all noise
    return d.playNote(48, 100, 0.1);
}

std::string drumDigest(const std::vector<float>& x) {
    uint64_t h = 1469598103934665603ull;
    for (float v : x) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        h = (h ^ bits) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

} // namespace

TEST(DrumVoice, FullVelocityGivesItsGainAndKillAndReleaseFade) {
    DrumRig d(true, kSynthRate, 64);
    d.allLayersOff();
    d.set("KOn", 1.0f);
    d.set("KHold", 1.0f);  // 500 ms
    d.set("Oneshot", 0.0f);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 127);
    d.rig.render(64);
    DrumSynth::Voice* v = firstVoice(*d.synth);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->velocityGain, 1.6129f * 0.98f, 1e-4f);
    d.rig.render(640);
    const float held = v->gain[kDrumKick];
    EXPECT_FLOAT_EQ(held, 1.0f);  // still in its hold time
    // Released: the hold ends and the kick decays by 0.99 a sample.
    d.rig.noteOff(d.rig.now(), 48);
    d.rig.render(64);
    EXPECT_NEAR(v->gain[kDrumKick], std::pow(0.99f, 64.0f), 1e-5f);
    // Controller 120: 0.95 a sample.
    const float before = v->gain[kDrumKick];
    d.rig.controllerAt(d.rig.now(), 120, 0);
    d.rig.render(64);
    EXPECT_NEAR(v->gain[kDrumKick], before * std::pow(0.95f, 64.0f), 1e-7f);

    // Velo 0: the gain does not depend on the velocity.
    d.rest();
    d.set("Velo", 0.0f);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 10);
    d.rig.render(64);
    EXPECT_NEAR(firstVoice(*d.synth)->velocityGain, 0.98f, 1e-5f);
}

TEST(DrumCache, RepeatedNoteReplaysTheCaptureScaledByItsVelocityAndStopsWhereItEnded) {
    DrumRig d(false);
    d.allLayersOff();
    d.set("MKtOn", 1.0f);
    d.set("MKtDecay", 0.2f);
    const std::vector<float> first = d.playNote(48, 100, 1.0);
    EXPECT_TRUE(d.synth->cacheReady());
    const int32_t captured = d.synth->captureFrames();
    ASSERT_GT(captured, 4800);
    ASSERT_LT(captured, 48000);
    const std::vector<float> second = d.playNote(48, 64, 1.0);
    EXPECT_EQ(d.rig.activeVoices(), 0);
    const float g1 = 100.0f * 100.0f * 1e-4f, g2 = 64.0f * 64.0f * 1e-4f;
    double worst = 0.0;
    for (size_t i = 0; i < first.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(first[i] / g1 - second[i] / g2)));
    EXPECT_LT(worst, 1e-6);
    // Nothing after the capture's end.
    for (size_t i = static_cast<size_t>(captured); i < second.size(); ++i) ASSERT_EQ(second[i], 0.0f);
}

TEST(DrumCache, NewPitchStepInvalidatesOnlyWithPitchedLayersOn) {
    for (bool pitched : {false, true}) {
        SCOPED_TRACE(pitched);
        DrumRig d;
        d.allLayersOff();
        d.set("MGnOn", 1.0f);
        d.set("MGnGrainMode", 0.0f);  // Count: cacheable
        d.set("MGnDecay", 0.2f);
        d.set("MGnHold", 0.0f);
        if (pitched) {
            d.set("MKtOn", 1.0f);
            d.set("MKtDecay", 0.1f);
        }
        d.playNote(48, 100, 1.0);
        ASSERT_TRUE(d.synth->cacheReady());
        d.rig.midiAt(d.rig.now(), 0x90, 55, 100);
        d.rig.render(32);
        DrumSynth::Voice* v = firstVoice(*d.synth);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->renderState, pitched ? 0 : 3);
    }
}

TEST(DrumCache, TenSecondCaptureEndsItsVoice) {
    DrumRig d(false, kSynthRate, 4096);
    d.allLayersOff();
    d.set("MKtOn", 1.0f);
    d.set("MKtDecay", 1.0f);
    d.set("MKtHarmLevel", 0.0f);
    d.set("MKtHold", 1.0f);
    d.rig.midiAt(0, 0x90, 48, 100);
    d.rig.render(static_cast<int64_t>(9.8 * kSynthRate));
    EXPECT_EQ(d.rig.activeVoices(), 1);
    d.rig.render(static_cast<int64_t>(0.4 * kSynthRate));
    EXPECT_EQ(d.rig.activeVoices(), 0);
    d.rig.render(64);
    EXPECT_TRUE(d.synth->cacheReady());
    EXPECT_LE(d.synth->captureFrames(), d.synth->captureCapacity());
    EXPECT_GT(d.synth->captureFrames(), static_cast<int32_t>(9.8 * kSynthRate));
}

TEST(DrumCache, NoteDuringACaptureHandsItToTheFadeVoice) {
    DrumRig d(false);
    d.allLayersOff();
    d.set("MKtOn", 1.0f);
    d.set("MKtDecay", 0.4f);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
    d.rig.render(4800);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
    d.rig.render(64);
    EXPECT_TRUE(d.synth->fadeVoiceInUse());
    EXPECT_FALSE(d.synth->cacheReady());
    EXPECT_EQ(firstVoice(*d.synth)->renderState, 1);  // renders normally meanwhile
    for (int i = 0; i < 400 && d.synth->fadeVoiceInUse(); ++i) d.synth->idle();
    EXPECT_FALSE(d.synth->fadeVoiceInUse());
    d.rig.render(64);
    EXPECT_TRUE(d.synth->cacheReady());
}

// A capture cut short by a kill or by the voice pool goes on in the fade
// voice: the cache holds the whole sound, not the kill fade or the cut.
TEST(DrumCache, CaptureOfAKilledOrStolenVoiceIsCompletedSoTheNextNoteReplaysTheWholeSound) {
    enum class Cut { Controller120, Controller123, PatchLimit, PoolTakesIt };
    const std::pair<Cut, const char*> cuts[] = {{Cut::Controller120, "controller 120"},
                                                {Cut::Controller123, "controller 123"},
                                                {Cut::PatchLimit, "stolen for the patch's limit"},
                                                {Cut::PoolTakesIt, "taken by the pool"}};
    for (const auto& [cut, name] : cuts) {
        SCOPED_TRACE(name);
        DrumRig d(false);
        d.allLayersOff();
        d.set("MKtOn", 1.0f);
        d.set("MKtDecay", 0.4f);
        const std::vector<float> whole = d.playNote(48, 100, 1.0);
        ASSERT_TRUE(d.synth->cacheReady());
        const int32_t wholeFrames = d.synth->captureFrames();
        d.set("MKtDecay", 0.4f);  // the same settings, captured again
        d.rest();

        d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
        d.rig.render(4800);
        ASSERT_EQ(firstVoice(*d.synth)->renderState, 0);
        VyVoiceUser other;  // another instrument asking for a voice
        PatchVoiceAccounting otherPatch;
        otherPatch.voiceManager = &d.rig.pool();
        otherPatch.maxPolyphony = 0;
        const int32_t patchLimit = d.rig.patch().voiceAccounting.maxPolyphony;
        const int32_t poolLimit = d.rig.pool().maxPolyphony;
        switch (cut) {
        case Cut::Controller120: d.rig.controllerAt(d.rig.now(), 120, 0); break;
        case Cut::Controller123: d.rig.controllerAt(d.rig.now(), 123, 0); break;
        case Cut::PatchLimit:
            d.rig.patch().voiceAccounting.maxPolyphony = 1;
            other.attach(&d.rig.patch().voiceAccounting);
            ASSERT_NE(other.allocateVoice(0, nullptr), nullptr);
            break;
        case Cut::PoolTakesIt:
            d.rig.pool().setMaxPolyphony(1);
            other.attach(&otherPatch);
            ASSERT_NE(other.allocateVoice(0, nullptr), nullptr);
            EXPECT_EQ(d.synth->voiceHead, nullptr);
            break;
        }
        d.rig.render(4800);
        other.freeAllVoices();
        d.rig.patch().voiceAccounting.maxPolyphony = patchLimit;
        d.rig.pool().setMaxPolyphony(poolLimit);
        for (int i = 0; i < 400 && d.synth->fadeVoiceInUse(); ++i) d.synth->idle();
        d.rig.render(64);
        ASSERT_TRUE(d.synth->cacheReady());
        EXPECT_NEAR(d.synth->captureFrames(), wholeFrames, 512);

        // The fade voice renders in chunks of its own, so the quiet end of
        // the tail (where each layer's fast release sets in at -60 dB) may
        // differ a little.
        d.rig.clearOutput();
        d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
        d.rig.midiAt(d.rig.now() + 480, 0x80, 48, 64);
        d.rig.render(64);
        ASSERT_EQ(firstVoice(*d.synth)->renderState, 3);  // replayed
        d.rig.render(static_cast<int64_t>(kSynthRate) - 64);
        const std::vector<float>& replay = d.rig.left();
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < whole.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(replay[i] - whole[i])));
            peak = std::max(peak, static_cast<double>(std::fabs(whole[i])));
        }
        EXPECT_LT(worst, 1e-3 * peak);
    }
}

// The housekeeping path reads a preset (it may allocate); the audio thread
// applies it at its next block, converting the rows and rebuilding the
// macros, while the fade voice completes a capture: none of that allocates.
TEST(DrumModule, PresetAppliedByTheAudioThreadAndTheFadeVoiceAllocateNothing) {
    DrumRig d(true, kSynthRate, 256);
    d.select(1, 0);  // Snare/Vintage
    d.rig.reserveOutput(static_cast<int64_t>(kSynthRate) * 4);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
    d.rig.render(2400);
    // Delivered inside counted blocks: a note that hands the capture to the
    // fade voice, and one while the fade voice runs.
    d.rig.midiAt(d.rig.now() + 100, 0x90, 48, 100);
    d.rig.midiAt(d.rig.now() + 1000, 0x90, 50, 90);

    size_t allocations = 0;
    {
        rux::test::AllocationScope scope;
        d.synth->setParameter(1, drumModelListType(1)->fromStepIndex(1));  // Snare/Classic
        d.rig.render(256);
        allocations += scope.allocations();
    }
    ASSERT_TRUE(d.synth->fadeVoiceInUse());
    d.synth->idle();  // reads the preset and macro map
    ASSERT_TRUE(d.synth->fadeVoiceInUse());
    ASSERT_NE(d.synth->getParameter(46), 0.19f);  // not applied yet
    {
        rux::test::AllocationScope scope;
        d.rig.render(256);
        EXPECT_FLOAT_EQ(d.synth->getParameter(46), 0.19f);  // the Classic's MKtFreq
        EXPECT_STREQ(d.synth->macroSlot(0).name, "Tune");
        EXPECT_GT(d.synth->macroSlot(7).count, 0);
        for (int32_t m = 0; m < 8; ++m) d.synth->setParameter(8 + m, 0.7f);
        d.rig.render(2048);
        for (int i = 0; i < 400 && d.synth->fadeVoiceInUse(); ++i) {
            d.synth->idle();
            d.rig.render(256);
        }
        allocations += scope.allocations();
    }
    EXPECT_FALSE(d.synth->fadeVoiceInUse());
    EXPECT_EQ(allocations, 0u);
}

TEST(DrumModule, InstrumentChangeResetsModelAndLoadsAtTheNextIdleButNotWhileRestoring) {
    DrumRig d;
    d.select(0, 4);
    EXPECT_EQ(d.synth->model(), 4);
    int32_t size = 0;
    d.synth->getData(kDrumDataChangedByModule, &size);  // clears
    d.synth->setParameter(0, d.synth->getParameterInfo(0)->type->fromStepIndex(1));
    d.rig.render(16);
    EXPECT_EQ(d.synth->model(), 0);
    EXPECT_EQ(d.synth->getParameter(1), 0.0f);
    EXPECT_STREQ(d.synth->macroSlot(0).name, "Pitch");  // the kick's macros until the load
    d.synth->idle();
    d.rig.render(16);
    EXPECT_STREQ(d.synth->macroSlot(0).name, "Tune");  // Snare/Vintage
    EXPECT_EQ(text(*d.synth, kDrumDataMacroName), "Tune");
    EXPECT_TRUE(d.synth->layerSwitch(kDrumModal1));
    EXPECT_FALSE(d.synth->layerSwitch(kDrumKick));
    EXPECT_EQ(*static_cast<const uint8_t*>(d.synth->getData(kDrumDataChangedByModule, &size)), 1);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(d.synth->getData(kDrumDataChangedByModule, &size)), 0);

    // Restoring: the Model stays, and the load keeps the macro values.
    d.synth->setParameter(8, 0.9f);
    d.rig.render(16);
    char block[kDrumStateBytes] = {};
    const int32_t tag = kDrumStateTag;
    std::memcpy(block, &tag, 4);
    std::strcpy(block + 4, "Kits/Snares/Ringy");
    EXPECT_TRUE(d.synth->setData(rux::fourCC("chnk"), block, kDrumStateBytes));
    EXPECT_EQ(text(*d.synth, kDrumDataName), "Ringy");
    d.synth->setParameter(0, d.synth->getParameterInfo(0)->type->fromStepIndex(2));
    d.synth->setParameter(1, drumModelListType(2)->fromStepIndex(1));
    d.rig.render(16);
    EXPECT_EQ(d.synth->model(), 1);
    d.settle();
    EXPECT_STREQ(d.synth->macroSlot(0).name, "Spacing");  // Clap/Clappy
    EXPECT_FLOAT_EQ(d.synth->getParameter(8), 0.9f);
    // The next load is not restoring any more: Model resets again.
    d.synth->setParameter(0, d.synth->getParameterInfo(0)->type->fromStepIndex(3));
    d.rig.render(16);
    EXPECT_EQ(d.synth->model(), 0);
}

TEST(DrumModule, SettingTheCurrentModelLoadsNothing) {
    DrumRig d;
    d.select(1, 2);
    d.synth->setParameter(8, 0.1f);
    d.rig.render(16);
    d.synth->setParameter(1, d.synth->getParameter(1));
    d.settle();
    EXPECT_FLOAT_EQ(d.synth->getParameter(8), 0.1f);
}

TEST(DrumModule, DataIdsAnswerTheTruth) {
    DrumRig d(false);
    DrumSynth& s = *d.synth;
    EXPECT_EQ(text(s, kDrumDataName), "Default");
    EXPECT_EQ(text(s, kDrumDataPath), "Default");
    EXPECT_TRUE(s.setData(kDrumDataPath, "a\\b/c/Name", 11));
    EXPECT_EQ(text(s, kDrumDataName), "Name");
    EXPECT_TRUE(s.setData(kDrumDataPath, "x", 1));
    EXPECT_EQ(text(s, kDrumDataPath), "<null>");
    // Long names are cut to 511 characters.
    const std::string longName(2000, 'n');
    EXPECT_TRUE(s.setData(kDrumDataName, longName.c_str(), 2001));
    EXPECT_EQ(text(s, kDrumDataName).size(), 511u);

    // The state block: written with the path, refused unless exactly right.
    s.setData(kDrumDataPath, "My/Kit", 7);
    int32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(s.getData(rux::fourCC("chnk"), &size));
    ASSERT_EQ(size, kDrumStateBytes);
    int32_t tag = 0;
    std::memcpy(&tag, block, 4);
    EXPECT_EQ(tag, kDrumStateTag);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "My/Kit");
    std::vector<uint8_t> copy(block, block + size);
    EXPECT_FALSE(s.setData(rux::fourCC("chnk"), copy.data(), size - 1));
    copy[0] = 0;
    EXPECT_FALSE(s.setData(rux::fourCC("chna"), copy.data(), size));
    copy[0] = block[0];
    EXPECT_TRUE(s.setData(rux::fourCC("chna"), copy.data(), size));

    // Content: a missing folder and an over-long root answer false, the kit true.
    EXPECT_FALSE(s.setData(kDrumDataContentRoot, "/no/such/folder/", 17));
    const std::string tooLong(5000, 'a');
    EXPECT_FALSE(s.setData(kDrumDataContentRoot, tooLong.c_str(), 5001));
    EXPECT_FALSE(s.contentLoaded());
    EXPECT_TRUE(d.loadContent());
    EXPECT_TRUE(s.contentLoaded());
    EXPECT_EQ(s.getData(12345, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(DrumModule, PitchTextNamesTheNoteOfThePitchParameter) {
    DrumRig d;
    d.select(0, 1);  // Kick/Trancy: pitch = KFreq
    EXPECT_EQ(d.synth->pitchParameter(), 21);
    d.set("KFreq", 0.5f);  // 55 Hz: A
    d.settle();
    EXPECT_EQ(text(*d.synth, kDrumDataPitchText), "A");
    d.set("KFreq", 0.6f);  // 60 Hz: Bb + 51 cents -> B - 49 cents
    d.settle();
    EXPECT_EQ(text(*d.synth, kDrumDataPitchText), "B - 49 cents");
}

TEST(DrumModule, WithoutContentOnlyTheModalLayersSound) {
    DrumRig d(false);
    for (const char* on : {"KOn", "MK9On", "MGnOn", "MSm1On", "MRmOn", "MKtOn"}) {
        d.allLayersOff();
        d.set(on, 1.0f);
        d.rest();
        const std::vector<float> x = d.playNote(48, 100, 0.2);
        if (std::strcmp(on, "MKtOn") == 0) {
            EXPECT_GT(rux::test::peakDb(x), -40.0) << on;
        } else {
            EXPECT_EQ(rux::test::peakDb(x), rux::test::kSilenceDb) << on;
        }
    }
}

TEST(DrumModule, ChoicesWithoutRecordingsAreSilentAndBandSetsWithoutThemPlayTheNoise) {
    DrumRig d;
    d.allLayersOff();
    d.set("MSm1On", 1.0f);
    d.set("MSm1Sample", drumParameterTable()[175].type->fromStepIndex(9));
    EXPECT_EQ(rux::test::peakDb(d.playNote(48, 100, 0.2)), rux::test::kSilenceDb);
    d.rest();
    d.allLayersOff();
    d.set("MGnOn", 1.0f);
    d.set("MGnGrainMode", 1.0f);
    const float sets[2] = {0.0f, 1.0f};  // "Noise" and "6"
    std::vector<float> out[2];
    for (int i = 0; i < 2; ++i) {
        d.set("MGnSpektrum", sets[i]);
        d.rest();
        out[i] = d.playNote(48, 100, 0.3);
    }
    EXPECT_GT(rux::test::peakDb(out[1]), -40.0);
    EXPECT_NEAR(drumtest::centroid(out[1], kSynthRate), drumtest::centroid(out[0], kSynthRate), 0.2 * drumtest::centroid(out[0], kSynthRate));
}

TEST(DrumModule, NineKickGlidesLegatoWithoutANewAttack) {
    DrumRig d;
    d.allLayersOff();
    d.set("MK9On", 1.0f);
    d.set("MK9Hold", 1.0f);
    d.set("MK9Decay", 0.8f);
    d.set("GlideTime", 0.3f);
    d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
    d.rig.render(9600);
    DrumSynth::Voice* v = firstVoice(*d.synth);
    ASSERT_NE(v, nullptr);
    const float body = v->nine.body;
    d.rig.midiAt(d.rig.now(), 0x90, 60, 100);
    d.rig.render(9600);
    EXPECT_EQ(d.rig.activeVoices(), 1);
    EXPECT_EQ(firstVoice(*d.synth), v);
    EXPECT_EQ(v->glideNote, 60);
    EXPECT_GT(v->nine.attackClock, 0.35f);  // the attack was not started again
    EXPECT_NEAR(v->nine.glideTarget, 2.0f * body, 0.05f);
    EXPECT_GT(v->nine.body, 1.5f * body);
}

TEST(DrumModule, VelocityMacroAtFourFifthsKeepsTheMacroValue) {
    DrumRig d;
    d.select(0, 1);
    d.synth->setParameter(5, drumParameterTable()[5].type->fromStepIndex(2));  // Param 2
    d.synth->setParameter(9, 0.3f);
    d.rig.render(16);
    const DrumMacroSlot& slot = d.synth->macroSlot(1);
    ASSERT_GT(slot.count, 0);
    const float expected = slot.min[0] + (slot.max[0] - slot.min[0]) * 0.3f;
    uint8_t on[16] = {0x10, 48, 0, 0};
    const float gain = 1.0f;
    std::memcpy(on + 12, &gain, 4);
    on[2] = 101;
    d.rig.eventAt(d.rig.now(), on, 16);
    d.rig.render(16);
    // 101/127 is just below 0.8: the offset is tiny.
    EXPECT_NEAR(d.synth->getParameter(slot.param[0]), expected, 0.01f);
    EXPECT_FLOAT_EQ(d.synth->getParameter(9), 0.3f);
}

TEST(DrumModule, RecordingsOfTheWrongShapeAreRefused) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/drumshapeXXXXXX";
    const fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "Noises");
    for (const auto& file : fs::directory_iterator(fs::path(drumtest::drumKitDir()) / "Noises"))
        fs::create_symlink(file.path(), root / "Noises" / file.path().filename());
    // A noise band that is mono: the layers read every band as stereo frames.
    fs::remove(root / "Noises" / "NoiseBand05.wav");
    fs::create_symlink(fs::path(drumtest::drumKitDir()) / "Noises" / "NoiseBand100Hz.wav", root / "Noises" / "NoiseBand05.wav");
    Rux::Vy::content store;
    synthrig::InstrumentRig rig;
    rig.patch().contentStore = &store;
    auto* synth = rig.add<DrumSynth>("DrumSynth");
    rig.prepare();
    const std::string text = root.string() + "/";
    EXPECT_FALSE(synth->setData(kDrumDataContentRoot, text.c_str(), static_cast<int32_t>(text.size()) + 1));
    EXPECT_FALSE(synth->contentLoaded());
    fs::remove_all(root);
}

TEST(DrumModule, SwingWithoutBiasStaysFinite) {
    DrumRig d;
    d.allLayersOff();
    d.set("MSm1On", 1.0f);
    d.set("MSm1Clip", 1.0f);     // Swing
    d.set("MSm1Release", 0.0f);  // the curve's bias
    const std::vector<float> x = d.playNote(48, 127, 0.3);
    EXPECT_TRUE(rux::test::allFinite(x));
    EXPECT_GT(rux::test::peakDb(x), -60.0);
}

// Each instance has its own generator, seeded by its place among the
// instances of the process: two instances with the same settings sound
// different, and a fresh process that makes them in the same order renders
// each one as before, whichever plays first.
TEST(DrumRandom, InstancesDifferAndRenderAgainInAFreshProcessWhicheverPlaysFirst) {
    const char* order = std::getenv("RUX_DRUM_RANDOM_ORDER");
    {
        DrumRig a(false), b(false);
        const bool bFirst = order && std::strcmp(order, "ba") == 0;
        std::vector<float> x, y;
        if (bFirst) y = drumNoisyModalNote(b);
        x = drumNoisyModalNote(a);
        if (!bFirst) y = drumNoisyModalNote(b);
        ASSERT_GT(rux::test::peakDb(x), -40.0);
        EXPECT_NE(drumDigest(x), drumDigest(y));
        if (order) {
            std::printf("drum-random %s %s\n", drumDigest(x).c_str(), drumDigest(y).c_str());
            return;
        }
    }
    // This program again, running only this test, once in each order.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = [&](const char* which) {
        const std::string command = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT ") +
                                    "RUX_DRUM_RANDOM_ORDER=" + which + " '" + self +
                                    "' --gtest_filter=DrumRandom.InstancesDiffer* 2>/dev/null";
        std::string line;
        if (std::FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p))
                if (std::strncmp(buffer, "drum-random ", 12) == 0) line = buffer;
            pclose(p);
        }
        return line;
    };
    const std::string first = run("ab"), second = run("ba");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// Pads and drum sequencers often send no note-off: on the kick models that
// glide, a hit whose note never ends must not silence the later ones, after
// its sound has ended, after controller 120 or 123 has ended it, or while it
// still sounds when the same key comes again (its note-off was lost).
TEST(DrumModule, HitsWithoutNoteOffAllSoundOnTheGlidingKicks) {
    struct Case {
        int32_t model;
        int32_t controller;  // ends the first hit; 0: its sound ends by itself; -1: the key again at once
    };
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 0}, Case{0, 123}, Case{2, 120}, Case{3, 123}, Case{0, -1},
                         Case{2, -1}, Case{3, -1}}) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " controller " << c.controller);
        DrumRig d;
        d.select(0, c.model);
        ASSERT_GE(d.synth->getParameter(7), 0.001f) << "glide is on";
        ASSERT_GT(d.synth->getParameter(253), 0.5f) << "the nine kick is on";
        d.rig.clearOutput();
        d.rig.midiAt(d.rig.now(), 0x90, 48, 100);
        d.rig.render(9600);
        const double first = d.rig.peak(0, 9600);
        ASSERT_GT(first, 0.1);
        if (c.controller > 0) {
            d.rig.controllerAt(d.rig.now(), c.controller, 0);
            d.rig.render(4800);
        } else if (c.controller < 0) {
            ASSERT_EQ(d.rig.activeVoices(), 1) << "the first hit still sounds";
        } else {
            d.rig.render(static_cast<int64_t>(8 * kSynthRate));
            ASSERT_EQ(d.rig.activeVoices(), 0) << "the first hit has ended";
        }
        const int64_t second = d.rig.now();
        d.rig.midiAt(second, 0x90, 48, 100);
        d.rig.render(9600);
        EXPECT_GT(d.rig.peak(second, second + 9600), 0.5 * first);
        const DrumSynth::Voice* newest = firstVoice(*d.synth);
        ASSERT_NE(newest, nullptr);
        EXPECT_EQ(newest->glideNote, -1) << "a hit of its own, not a glide";
    }
}
