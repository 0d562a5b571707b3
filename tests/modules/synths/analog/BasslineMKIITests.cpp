// BasslineMKII: pitch, aliasing and waveforms on rendered audio, its note
// handling (note-offs in disguise, glides, retriggers, forgotten notes), the
// amplitude decay, the boost that tracks the note, the state block and the
// path and name texts, value texts and the silent flag. The roster's tests
// run the realtime checks on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VyPatch.h"
#include "framework/ruxNode.h"
#include "modules/synths/analog/BasslineMKII.h"
#include "modules/synths/generic/VySynth.h"
#include "tests/modules/synths/HarmonicMeasure.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/analog/PatchChangeRender.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

using BasslineRow = BasslineMKII::Row;
constexpr int32_t kBasslineChunk = rux::fourCC("chnk");
constexpr int32_t kBasslineChunkA = rux::fourCC("chna");

// A module in a rig with the filter open and no envelopes moving the tone:
// Cutoff fully open, no filter envelope, no resonance, a sustained level.
struct BasslineRig {
    InstrumentRig rig;
    BasslineMKII* module = nullptr;

    explicit BasslineRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        module = rig.add<BasslineMKII>("BasslineMKII");
        rig.prepare();
        set(BasslineRow::Cutoff, 1.0f);
        set(BasslineRow::EnvMod, 0.5f);
        set(BasslineRow::Reso, 0.0f);
        set(BasslineRow::AmpDecay, 1.0f);
    }
    void set(int32_t row, float value) { module->setParameter(row, value); }
    void direct(std::initializer_list<uint8_t> bytes) {
        uint8_t message[3] = {};
        std::copy(bytes.begin(), bytes.end(), message);
        module->midiEvent(message, 0, false);
    }
    // An internal note-on at a frequency in Hz (key plus fine offset).
    void noteAtHz(int64_t sample, double hz) {
        SynthNoteEvent e{};
        e.status = 0x10;
        const double semitones = 12.0 * std::log2(hz / 110.0) + 69.0;
        e.note = static_cast<uint8_t>(std::floor(semitones));
        e.velocity = 100;
        e.fineOffset = static_cast<float>(semitones - std::floor(semitones));
        e.gain = 1.0f;
        rig.eventAt(sample, &e, sizeof(e));
    }
};

double basslineRelativeDb(std::span<const float> x, double rate, double f0, int harmonic) {
    return rux::test::magnitudeAtFrequency(x, rate, harmonic * f0) - rux::test::magnitudeAtFrequency(x, rate, f0);
}

std::string basslineText(zpDSP& module, int32_t id, int32_t* size = nullptr) {
    int32_t n = -1;
    const auto* text = static_cast<const char*>(module.getData(id, &n));
    if (size) *size = n;
    return text ? std::string(text) : std::string("<null>");
}

bool basslineSetText(zpDSP& module, int32_t id, const std::string& text) {
    return module.setData(id, text.c_str(), static_cast<int32_t>(text.size()) + 1);
}

std::vector<uint8_t> basslineChunk(int32_t marker, const std::string& path, size_t size = BasslineMKII::kChunkBytes) {
    std::vector<uint8_t> block(size, 0);
    if (size >= 4) std::memcpy(block.data(), &marker, 4);
    if (size > 4) std::memcpy(block.data() + 4, path.data(), std::min(path.size(), size - 4));
    return block;
}

} // namespace

TEST(BasslineMKII, Note69SoundsAt110Hz) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        BasslineRig r(rate);
        ASSERT_NE(r.module, nullptr);
        r.rig.noteOn(0, 69);
        r.rig.render(static_cast<int64_t>(rate * 0.5f));
        EXPECT_NEAR(r.rig.frequency(static_cast<int64_t>(rate * 0.1f), r.rig.now()), 110.0, 0.05);
    }
}

TEST(BasslineMKII, SawOf3kHzAt44kHzKeepsEveryAliasFortyDbDown) {
    BasslineRig r(44100.0f);
    r.set(BasslineRow::Wave, 0.375f);
    r.noteAtHz(0, 3000.0);
    r.rig.render(4410 + 32768);
    const auto content = synthrig::harmonicContent(r.rig.leftSpan(4410, 4410 + 32768), 44100.0, 3000.0);
    std::printf("[ figure   ] BasslineMKII saw 3 kHz at 44.1 kHz: worst non-harmonic %.1f dB (at %.0f Hz)\n",
                content.worstRelativeDb(), content.worstOtherHz);
    EXPECT_LT(content.worstRelativeDb(), -40.0);
}

TEST(BasslineMKII, WaveformRunsFromSawThroughSquareToSine) {
    struct Case {
        float wave;
        double second, third;  // dB relative to the fundamental
        double tolerance;
    } cases[] = {
        {0.375f, -6.0, -9.5, 1.5},  // plain saw: 1/n
        {0.75f, -60.0, -9.5, 1.5},  // square: odd harmonics (the even ones tested below their bound)
        {0.875f, -60.0, -18.5, 6.5},  // half-way to the sine: a quarter of the square under it
        {1.0f, -60.0, -60.0, 0.0},  // sine (bounds only)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        BasslineRig r;
        r.set(BasslineRow::Wave, c.wave);
        r.rig.noteOn(0, 69);
        r.rig.render(24000);
        const auto x = r.rig.leftSpan(4800, 24000);
        const double second = basslineRelativeDb(x, 48000.0, 110.0, 2);
        const double third = basslineRelativeDb(x, 48000.0, 110.0, 3);
        if (c.second > -30.0) EXPECT_NEAR(second, c.second, c.tolerance);
        else EXPECT_LT(second, -30.0);
        if (c.third > -30.0) EXPECT_NEAR(third, c.third, c.tolerance);
        else EXPECT_LT(third, -30.0);
    }
}

TEST(BasslineMKII, VelocityZeroAndKeysZeroAndOneAreNoteOffs) {
    BasslineRig r;
    r.rig.noteOn(0, 60);
    r.rig.midiAt(9600, 0x90, 60, 0);
    r.rig.render(48000);
    EXPECT_GT(r.rig.rms(4800, 9600), 0.001);
    EXPECT_LT(r.rig.peak(38400, 48000), 1e-6) << "released by the note-on of velocity 0";
    EXPECT_EQ(r.module->heldNoteCount(), 0);

    for (uint8_t key : {0, 1}) {
        SCOPED_TRACE(int(key));
        BasslineRig k;
        k.direct({0x90, key, 100});
        k.rig.render(4800);
        EXPECT_EQ(k.module->heldNoteCount(), 0);
        EXPECT_LT(k.rig.peak(0, 4800), 1e-9) << "no note starts";
    }
}

TEST(BasslineMKII, AmpDecayAboveTheTopSustainsWhileTheKeyIsHeld) {
    for (float decay : {1.0f, 0.996f, 0.88413f}) {
        SCOPED_TRACE(decay);
        BasslineRig r;
        r.set(BasslineRow::AmpDecay, decay);
        r.rig.noteOn(0, 69);
        r.rig.render(96000);
        const double early = rux::test::rmsDb(r.rig.leftSpan(9600, 19200));
        const double late = rux::test::rmsDb(r.rig.leftSpan(86400, 96000));
        if (decay > 0.995f) EXPECT_NEAR(late, early, 0.2);
        else EXPECT_LT(late, early - 6.0);
    }
}

TEST(BasslineMKII, DriveMovedAtOnceStaysWithinBothDrivesHeld) {
    // A held note, Drive moved from one end to the other at one frame: while
    // the drive's gains glide, the output stays within the louder of the two
    // Drives held over the same frames (the clip drive's make-up and the
    // overdrive's limit follow the gliding gains).
    constexpr int64_t kChange = 4800, kAfter = 4800;
    struct Case {
        float driveType;  // 0 Overdrive, 1 Clip
        float from, to;
    } cases[] = {{1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driveType);
        const auto render = [&](float from, float to) {
            BasslineRig r;
            r.set(BasslineRow::DriveType, c.driveType);
            r.set(BasslineRow::Drive, from);
            r.rig.noteOn(0, 45);
            r.rig.render(kChange);
            r.set(BasslineRow::Drive, to);
            r.rig.render(kAfter);
            return r.rig.peak(kChange, kChange + kAfter);
        };
        const double held = std::max(render(c.from, c.from), render(c.to, c.to));
        EXPECT_LT(render(c.from, c.to), 1.12 * held);
    }
}

TEST(BasslineMKII, OverlappingNotesGlideAndReturnWithoutRestartingTheEnvelopes) {
    BasslineRig r;
    r.set(BasslineRow::AmpDecay, 0.88413f);
    r.rig.noteOn(0, 69);
    r.rig.render(24000);
    const float decayBefore = r.module->decayValue();
    r.rig.noteOn(24000, 81);
    r.rig.render(240);
    EXPECT_LT(r.module->decayValue(), decayBefore) << "the decay runs on";
    EXPECT_LT(r.module->currentFrequency(), r.module->targetFrequency()) << "gliding up";
    r.rig.noteOff(48000, 81);
    r.rig.render(72000 - 24240);
    EXPECT_NEAR(r.rig.frequency(12000, 24000), 110.0, 0.1);
    EXPECT_NEAR(r.rig.frequency(36000, 48000), 220.0, 0.2);
    EXPECT_NEAR(r.rig.frequency(60000, 72000), 110.0, 0.2) << "back to the older note";
    EXPECT_EQ(r.module->heldNoteCount(), 1);

    // With RetriggerEnv the second note restarts the envelopes and jumps.
    BasslineRig t;
    t.set(BasslineRow::AmpDecay, 0.88413f);
    t.set(BasslineRow::RetriggerEnv, 1.0f);
    t.rig.noteOn(0, 69);
    t.rig.noteOn(24000, 81);
    t.rig.render(24001);
    EXPECT_GT(t.module->decayValue(), 0.999f);
    EXPECT_EQ(t.module->currentFrequency(), t.module->targetFrequency());
}

TEST(BasslineMKII, HeldNotesAreForgottenOnceTheSoundHasDecayed) {
    BasslineRig r;
    r.set(BasslineRow::AmpDecay, 0.0f);  // 11 ms
    r.rig.noteOn(0, 69);
    r.rig.render(24000);
    EXPECT_EQ(r.module->heldNoteCount(), 0) << "the key is down, the sound is gone";
    r.rig.noteOn(r.rig.now(), 81);
    r.rig.render(960);
    EXPECT_GT(r.rig.peak(24000, 24960), 0.01) << "a new note, not a silent glide";
    EXPECT_EQ(r.module->heldNoteCount(), 1);
}

TEST(BasslineMKII, BoostFollowsTheNoteAndItsEnvelopeSweepsDown) {
    // Boost 24 dB at four times the note: the fourth harmonic dominates at any note.
    for (int note : {69, 81}) {
        SCOPED_TRACE(note);
        BasslineRig r;
        r.set(BasslineRow::Wave, 0.375f);
        r.set(BasslineRow::EQGain, 0.5f);
        r.set(BasslineRow::EQFreq, static_cast<float>(std::log(4.0) / std::log(240.0)));
        r.rig.noteOn(0, note);
        r.rig.render(24000);
        const double f0 = 110.0 * std::exp2((note - 69) / 12.0);
        EXPECT_NEAR(rux::test::dominantFrequency(r.rig.leftSpan(4800, 24000), 48000.0, 50.0, 5000.0), 4 * f0, 2.0);
    }
    // EQEnv 0.5 leaves the centre where it is; above it the centre starts
    // (1 + 100 h^4) times higher and falls back with the filter decay (the
    // setting also lowers the static ratio: Boost Freq less 0.5 h^2).
    BasslineRig flat;
    flat.rig.noteOn(0, 69);
    flat.rig.render(64);
    EXPECT_NEAR(flat.module->boostRatio(), 15.49f, 0.01f);
    flat.rig.render(24000);
    EXPECT_NEAR(flat.module->boostRatio(), 15.49f, 0.01f);

    BasslineRig sweep;
    sweep.set(BasslineRow::EQEnv, 0.9f);  // h = 0.8: 41.96 times, static ratio 240^(0.5 - 0.32)
    sweep.rig.noteOn(0, 69);
    sweep.rig.render(1);
    const float ratio = static_cast<float>(std::pow(240.0, 0.18));
    EXPECT_NEAR(sweep.module->boostRatio(), 41.96f * ratio, 0.5f * ratio);
    float previous = sweep.module->boostRatio();
    for (int i = 0; i < 10; ++i) {
        sweep.rig.render(2400);
        EXPECT_LT(sweep.module->boostRatio(), previous);
        previous = sweep.module->boostRatio();
    }
    EXPECT_NEAR(previous, ratio, 0.2f * ratio);
}

TEST(BasslineMKII, StateBlockHoldsThePathAndRoundTrips) {
    BasslineRig a;
    ASSERT_TRUE(basslineSetText(*a.module, BasslineMKII::kDataPath, "Presets/Bass\\Acid Line"));
    int32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(a.module->getData(kBasslineChunk, &size));
    ASSERT_EQ(size, 260);
    int32_t marker = 0;
    std::memcpy(&marker, block, 4);
    EXPECT_EQ(marker, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "Presets/Bass\\Acid Line");
    for (int i = 4 + 22; i < 260; ++i) ASSERT_EQ(block[i], 0) << "NUL-padded";
    const std::vector<uint8_t> copy(block, block + size);

    BasslineRig b;
    EXPECT_TRUE(b.module->setData(kBasslineChunkA, copy.data(), 260));
    EXPECT_EQ(basslineText(*b.module, BasslineMKII::kDataPath), "Presets/Bass\\Acid Line");
    EXPECT_EQ(basslineText(*b.module, BasslineMKII::kDataName), "Acid Line");

    // A path longer than the block keeps its first 255 characters.
    const std::string longPath(300, 'p');
    ASSERT_TRUE(basslineSetText(*a.module, BasslineMKII::kDataPath, longPath));
    block = static_cast<const uint8_t*>(a.module->getData(kBasslineChunk, &size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 4)), longPath.substr(0, 255));
    // A block whose 256 path bytes hold no NUL gives a path of 256 characters.
    const auto full = basslineChunk(1089, std::string(256, 'q'));
    EXPECT_TRUE(b.module->setData(kBasslineChunk, full.data(), 260));
    EXPECT_EQ(basslineText(*b.module, BasslineMKII::kDataPath), std::string(256, 'q'));
}

TEST(BasslineMKII, ARefusedStateBlockAnswersFalseAndChangesNothing) {
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } cases[] = {
        {"short", basslineChunk(1089, "Other", 259)},
        {"long", basslineChunk(1089, "Other", 261)},
        {"foreign marker", basslineChunk(1088, "Other")},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        for (int32_t id : {kBasslineChunk, kBasslineChunkA}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << (id == kBasslineChunk ? "chnk" : "chna"));
            BasslineRig r;
            ASSERT_TRUE(basslineSetText(*r.module, BasslineMKII::kDataPath, "Kept/Path"));
            EXPECT_FALSE(r.module->setData(id, c.block.empty() ? nullptr : c.block.data(),
                                           static_cast<int32_t>(c.block.size())));
            EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataPath), "Kept/Path");
            EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataName), "Path");
        }
    }
}

TEST(BasslineMKII, PathNamesTheModuleAfterItsLastSeparator) {
    BasslineRig r;
    EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataPath), "Default");
    EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataName), "Default");
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"a/b\\c", "c"}, {"dir\\sub/x.wav", "x.wav"}, {"noslash", "noslash"}, {"ends/", ""}, {"/abs", "/abs"},
        {"//two", "two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(basslineSetText(*r.module, BasslineMKII::kDataPath, c.path));
        int32_t size = 0;
        EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataPath, &size), c.path);
        EXPECT_EQ(size, static_cast<int32_t>(std::strlen(c.path)) + 1);
        EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataName, &size), c.name);
        EXPECT_EQ(size, static_cast<int32_t>(std::strlen(c.name)) + 1);
    }
    // Texts are read within their size; a block under two bytes clears.
    ASSERT_TRUE(r.module->setData(BasslineMKII::kDataPath, "abcdef", 3));
    EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataPath), "abc");
    ASSERT_TRUE(r.module->setData(BasslineMKII::kDataPath, "x", 1));
    int32_t size = -1;
    EXPECT_EQ(r.module->getData(BasslineMKII::kDataPath, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataName, &size), "");
    EXPECT_EQ(size, 1);
    const std::string longName(700, 'n');
    ASSERT_TRUE(basslineSetText(*r.module, BasslineMKII::kDataName, longName));
    EXPECT_EQ(basslineText(*r.module, BasslineMKII::kDataName), longName.substr(0, 511));
    EXPECT_FALSE(r.module->setData(1032, "x", 2));
    EXPECT_EQ(r.module->getData(1032, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(BasslineMKII, ParameterTableAndValueTexts) {
    BasslineRig r;
    ASSERT_EQ(r.module->getNumParameters(true), 24);
    ASSERT_EQ(r.module->getNumParameters(false), 24);
    const struct {
        int32_t row;
        float value;
        const char* text;
    } cases[] = {
        {BasslineRow::Wave, 0.0f, "Saw Oct"},         {BasslineRow::Wave, 0.23f, "30%Oct 70%Sw"}, {BasslineRow::Wave, 0.335f, "Saw"},
        {BasslineRow::Wave, 0.44f, "70%Sw 30%Squ"},   {BasslineRow::Wave, 0.665f, "Square"},      {BasslineRow::Wave, 0.77f, "70%Sq 30%Sn"},
        {BasslineRow::Wave, 0.995f, "Sine"},          {BasslineRow::EQEnv, 0.5f, "Off"},          {BasslineRow::EQEnv, 0.75f, "Freq 50%"},
        {BasslineRow::EQEnv, 0.2f, "Gain 60%"},       {BasslineRow::Attack, 0.5f, "Neutral"},     {BasslineRow::Attack, 1.0f, "100% Hard"},
        {BasslineRow::Attack, 0.4f, "20% Soft"},      {BasslineRow::StartPhaseMode, 1.0f, "180 Degr"},
        {BasslineRow::DriveType, 1.0f, "Clip"},       {BasslineRow::EQFreq, 0.5f, "* 15.5"},      {BasslineRow::Level, 1.0f, "+6.0"},
        {BasslineRow::EnvMod, 0.75f, "+50"},          {BasslineRow::PitchBendRange, 0.2f, "2"},   {BasslineRow::EQGain, 1.0f, "48.0"},
    };
    char text[zpParameterType::kTextBufferSize];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " value " << c.value);
        const ParameterInfo* info = r.module->getParameterInfo(c.row);
        ASSERT_NE(info, nullptr);
        info->type->getValueText(text, sizeof(text), c.value);
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_STREQ(r.module->getParameterInfo(BasslineRow::AmpDecay)->displayName, "Amp Decay");
    EXPECT_FLOAT_EQ(r.module->getParameterInfo(BasslineRow::AmpDecay)->defaultValue, 0.88413f);
    EXPECT_EQ(r.module->getParameterInfo(BasslineRow::FilterDecay)->group, 2);
}

TEST(BasslineMKII, MidiAnswersAndTheSilentFlag) {
    BasslineRig r;
    for (uint8_t status : {0x80, 0x90, 0xB0}) {
        const uint8_t m[3] = {status, 1, 0};
        EXPECT_TRUE(r.module->midiEvent(m, 0, false)) << int(status);
    }
    VyPatch::TuningEvent tuning{0x30, 2, 2, 0, 0.0f, 0.0f};
    EXPECT_TRUE(r.module->midiEvent(reinterpret_cast<const uint8_t*>(&tuning), 0, false));
    for (uint8_t status : {0xA0, 0xC0, 0xD0, 0xE0, 0x40}) {
        const uint8_t m[3] = {status, 1, 0};
        EXPECT_FALSE(r.module->midiEvent(m, 0, false)) << int(status);
    }

    // Nothing held and no tail: the output-silent flag stays as it was.
    float left[256] = {}, right[256] = {};
    float* outs[2] = {left, right};
    uint32_t flags = BlockFlags::OutputSilent;
    r.module->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    EXPECT_EQ(flags, BlockFlags::OutputSilent);
    // A note clears it; once the sound and its tail are gone it is left alone again.
    r.set(BasslineRow::AmpDecay, 0.0f);
    r.direct({0x90, 45, 100});
    r.module->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    EXPECT_EQ(flags, 0u);
    r.direct({0x80, 45, 0});
    for (int i = 0; i < 2000; ++i) {
        flags = BlockFlags::OutputSilent;
        r.module->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    }
    EXPECT_EQ(flags, BlockFlags::OutputSilent);
}

TEST(BasslineMKII, ANoteStruckSoonAfterAPatchChangeDoesNotCarryTheTailRungBeforeIt) {
    // A note released under one setting (resonant, high-pass at its top),
    // every row changed a frame later to one whose attack starts eight
    // times up, and the note struck again 8 ms after the release: the tail
    // still ringing in the filter from before the change was heard through
    // that attack (4.9 against 0.23 and 0.04 with either setting held).
    const std::vector<float> a = {0.378f, 0.360f, 1, 1, 0, 0.031f, 0.114f, 0.232f, 0.207f, 1, 0.728f, 1,
                                  0.006f, 1, 0.576f, 1, 0, 0, 0.013f, 0.155f, 1, 0, 0, 1};
    const std::vector<float> c = {1, 0, 0.002f, 0, 1, 1, 0.728f, 0, 0, 1, 1, 0,
                                  1, 0, 1, 0.186f, 0, 0, 0.967f, 0, 0.262f, 1, 0.833f, 0.501f};
    constexpr int64_t kRelease = 3000, kStrike = kRelease + 168, kEnd = kStrike + 2205;
    const auto render = [&](const std::vector<float>& before, const std::vector<float>& after) {
        return analogtest::patchChangePeak<BasslineMKII>("BasslineMKII", 22050.0f, 7, before, after, kRelease,
                                                          kStrike, kStrike, kEnd);
    };
    const double held = std::max(render(a, a), render(c, c));
    EXPECT_LT(render(a, c), 4.0 * held) << "held " << held;
}

TEST(BasslineMKII, ANoteStruckJustAfterLevelFellStartsAtTheNewLevel) {
    // Level from its top to 0 with an attack that starts eight times up,
    // and the note struck again 3.5 ms later: the gain still gliding down
    // from the louder setting played that attack at the level before.
    BasslineRig r(48000.0f, 7);
    r.set(BasslineRow::Level, 1.0f);
    r.rig.noteOn(0, 45, 100);
    r.rig.noteOff(4799, 45);
    r.rig.render(4800);
    const double before = r.rig.peak(0, 4800);
    r.set(BasslineRow::Level, 0.0f);
    r.set(BasslineRow::Attack, 1.0f);
    r.rig.render(168);
    r.rig.noteOn(r.rig.now(), 45, 100);
    const int64_t strike = r.rig.now();
    r.rig.render(2400);
    EXPECT_LT(r.rig.peak(strike, r.rig.now()), 0.2 * before) << "before " << before;
}
