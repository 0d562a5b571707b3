// The patch's own parameters: the 'Vyps' settings block, the parameter
// effects and their edge cases, the switched parameter-info rows kept per
// patch, and the data ids.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/VyPatchParameters.h"
#include "tests/engine/PatchTestModules.h"

namespace {

using namespace patchtest;

// Reads a field of the 116-byte block at its byte offset.
template <class T>
T field(const PatchPartSettings& block, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof(T));
    return value;
}

struct LayoutCase {
    int32_t parameter;  // -1: none, the value after prepare
    float value;
    size_t offset;
    bool isInt;
    double expected;
};

TEST_F(PatchFixture, SettingsBlockLayout) {
    // Construction values.
    EXPECT_EQ(field<int32_t>(patch->partSettings, 28), -1);
    for (size_t offset : {32u, 36u, 44u, 48u}) EXPECT_FLOAT_EQ(field<float>(patch->partSettings, offset), 1.0f);
    // prepare fills in the derived fields. knobChanges is read after prepare, so the check at the
    // end counts only the changes made by the cases.
    patch->prepare(nullptr);
    const int32_t knobChanges = patch->partSettings.knobChangeCounter;

    // All rows share one patch and run in order, so a row sees whatever earlier rows left behind.
    // Some rows set the same value again only to read another offset. Traced examples: the default
    // level gain is 8 * 0.3536 * 0.3536 ≈ 1.0002. Level 1.0 gives 8 * 0.25 = 2.0. Glide 0.02 gives
    // exp(-2.928) * 25 * 0.02 ≈ 0.0268. Keyswitch 4/32 = 0.125 reads back as 3, and 0 reads back
    // as -1. A modulation depth of 0.8 in Amp mode gives 2 * 0.8 - 1 = 0.6, not the 0.5 expected,
    // because the 0.5 comes from the Amp routing itself.
    const LayoutCase cases[] = {
        {-1, 0.0f, 44, false, 8.0 * 0.3536 * 0.3536},  // level gain from Level 0.7072, LevelTrim 0.5
        {-1, 0.0f, 48, false, 1.0},                     // master gain from MasterVolume 0.5
        {-1, 0.0f, 52, false, 1.0},                     // glide time factor at 0.5
        {41, 0.3f, 0, false, 0.3},
        {46, 0.9f, 20, false, 0.9},
        {80, 4.0f / 32.0f, 28, true, 3},                // keyswitch 3
        {80, 0.0f, 28, true, -1},                       // none
        {18, 0.25f, 32, false, 0.25},
        {19, 0.75f, 36, false, 0.75},
        {3, 1.0f, 44, false, 8.0 * 0.25},
        {73, 0.25f, 48, false, 0.25},
        {38, 0.02f, 52, false, std::exp(-0.48 * 6.1) * 25.0 * 0.02},
        {36, 1.0f, 56, true, 2},                        // Mono
        {37, 0.67f, 60, true, 2},                       // Legato
        {57, 0.75f, 64, true, 10},
        {57, 0.75f, 68, true, 1},
        {57, 0.75f, 96, false, 0.75},
        {57, 0.25f, 64, true, 1},
        {57, 0.25f, 68, true, 10},
        {57, 0.25f, 96, false, 0.75},
        {70, 0.9f, 80, true, 8},
        {70, 0.9f, 84, true, 2},
        {70, 0.9f, 104, false, 0.6},
        {58, 0.2f, 72, true, 2},                        // Pitch ...
        {59, 1.0f, 100, false, 0.5 * 0.5 * 2.7725887},  // ... one octave up
        {71, 0.4f, 88, true, 3},                        // Cutoff ...
        {72, 0.75f, 108, false, (0.5 + 0.0625) * 3.80045},
        {71, 0.8f, 88, true, 5},                        // Amp: depth 2v - 1
        {71, 0.8f, 108, false, 0.5},
        {0, 1.0f, 44, false, 0.0},                      // muted: no level,
        {0, 1.0f, 32, false, 0.0},                      // no part sends,
        {0, 1.0f, 36, false, 0.0},                      // no part outputs
    };
    // The counter is sampled before each set. Every row that sets a parameter must advance
    // settingsChangeCounter, even when the field it reads does not change.
    for (const LayoutCase& c : cases) {
        const int32_t counter = patch->settingsChangeCounter.load();
        if (c.parameter >= 0) patch->setParameter(c.parameter, c.value);
        // isInt picks the read. Both kinds widen to double, so one tolerance of 1e-4 covers
        // integer and float fields.
        const double got = c.isInt ? field<int32_t>(patch->partSettings, c.offset)
                                   : field<float>(patch->partSettings, c.offset);
        EXPECT_NEAR(got, c.expected, 1e-4) << "parameter " << c.parameter << " offset " << c.offset;
        if (c.parameter >= 0) {
            EXPECT_GT(patch->settingsChangeCounter.load(), counter) << c.parameter;
        }
    }
    EXPECT_EQ(field<int32_t>(patch->partSettings, 24), knobChanges + 2) << "two knob changes";
}

// Records the notifications of a patch.
struct Recorder : zpObserver {
    // Keeps only NotifyParameterChanged events, in arrival order, as (index, value) pairs. All
    // other notifications are dropped.
    void notify(rux::Node*, int32_t what, int32_t index, float value, void*, int32_t) override {
        if (what == NotifyParameterChanged) seen.push_back({index, value});
    }
    std::vector<std::pair<int32_t, float>> seen;
};

TEST_F(PatchFixture, ParameterEdgeCases) {
    patch->prepare(nullptr);
    auto* recorder = new Recorder;
    patch->setObserver(recorder);

    // KeyLow never passes KeyHigh and the other way round.
    patch->setParameter(PatchParam::KeyHigh, 0.5f);
    // KeyHigh is already 0.5, so the request for KeyLow 0.8 is clamped down to 0.5.
    patch->setParameter(PatchParam::KeyLow, 0.8f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::KeyLow), 0.5f);
    patch->setParameter(PatchParam::KeyLow, 0.25f);
    // KeyLow is now 0.25, so KeyHigh 0.1 is raised to 0.25.
    patch->setParameter(PatchParam::KeyHigh, 0.1f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::KeyHigh), 0.25f);
    // Both ends then resolve to key 32, which gives a zone of one key.
    EXPECT_EQ(patch->keyZone.low, 32);
    EXPECT_EQ(patch->keyZone.high, 32);

    // Indices outside the table change nothing.
    recorder->seen.clear();
    // 129 is a valid data id (see DataIds) but not a parameter row. Neither call may emit a
    // notification.
    patch->setParameter(129, 1.0f);
    patch->setParameter(-1, 1.0f);
    EXPECT_TRUE(recorder->seen.empty());

    // Mod1Sync on: rate row 50 becomes the note-value list and is notified again.
    patch->setParameter(PatchParam::Mod1Sync, 1.0f);
    // Switching sync on emits at least two notifications: one for Mod1Sync itself, then one for
    // the rate row, whose type has changed. The rate row comes last.
    ASSERT_GE(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen.back().first, PatchParam::Mod1Rate);
    int32_t count = 0;
    // The synced list holds 16 note values, which is why the threading check below expects 15
    // steps.
    EXPECT_NE(patch->getParameterInfo(PatchParam::Mod1Rate)->type->getValueList(&count), nullptr);
    EXPECT_EQ(count, 16);
    patch->setParameter(PatchParam::Mod1Sync, 0.0f);
    // With sync off the rate row has no value list again.
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Rate)->type->getValueList(&count), nullptr);

    // Muting a "Master" aux patch keeps the level at LevelTrim * 0.7072.
    patch->setParameter(PatchParam::AuxEffectPatch, 0.2f);
    // Value 0.2 selects aux mode 1, the "Master" case.
    EXPECT_EQ(patch->auxEffectMode, 1);
    patch->setParameter(PatchParam::Mute, 1.0f);
    // In the layout test a plain mute drops the level gain to 0. Here it stays at the unmuted
    // default of about 1.0002, while the send's output bus goes to -1.
    EXPECT_NEAR(patch->partSettings.levelGain, 8.0f * 0.3536f * 0.3536f, 1e-4f);
    EXPECT_EQ(patch->sendOutput.outputBus.load(), -1);

    // Reading a meter resets the peaks.
    patch->peakSlots[0] = 0.5f;
    patch->peakSlots[2] = 0.25f;
    int32_t size = 0;
    // Id 132 returns two floats (8 bytes). Traced: the first is 1 + 0.14 * ln(max(0.5 * 0.5,
    // 0.25)) = 1 + 0.14 * ln 0.25 ≈ 0.806.
    const auto* stereo = static_cast<const float*>(patch->getData(132, &size));
    ASSERT_EQ(size, 8);
    EXPECT_NEAR(stereo[0], 1.0f + 0.14f * std::log(0.25f), 1e-5f);  // max(0.5 * 0.5, 0.25)
    // Id 131 now reads 0 because the read of id 132 cleared the peak slots.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(patch->getData(131, &size)), 0.0f);
}

TEST_F(PatchFixture, SwitchedRowsBelongToEachPatch) {
    auto other = newPatch();
    const ParameterInfo* shared = patchParameterTable();
    const zpParameterType* sharedRate = shared[PatchParam::Mod1Rate].type;
    for (VyPatch* p : {patch.get(), other.get()}) {
        EXPECT_FLOAT_EQ(p->getParameter(PatchParam::Mod1Rate), 0.8004f);
        EXPECT_FLOAT_EQ(p->getParameter(PatchParam::Mod2Rate), 0.5f);
    }
    // Three different switches are made on one patch only: Mod1Sync changes the rate row, Mod2Dest
    // Pitch changes the depth row, and row 87 (knob 1 Bipolar) changes row 41.
    patch->setParameter(PatchParam::Mod1Sync, 1.0f);
    patch->setParameter(PatchParam::Mod2Dest, 0.2f);  // Pitch
    patch->setParameter(87, 1.0f);                     // knob 1 "Bipolar"
    EXPECT_NE(patch->getParameterInfo(PatchParam::Mod1Rate)->type, other->getParameterInfo(PatchParam::Mod1Rate)->type);
    EXPECT_NE(patch->getParameterInfo(PatchParam::Mod2Depth)->type, other->getParameterInfo(PatchParam::Mod2Depth)->type);
    EXPECT_NE(patch->getParameterInfo(41)->type, other->getParameterInfo(41)->type);
    EXPECT_EQ(shared[PatchParam::Mod1Rate].type, sharedRate) << "the shared row is never written";
    EXPECT_FLOAT_EQ(shared[PatchParam::Mod1Rate].defaultValue, 0.8004f);

    // A knob in "Value" mode shows the text of its destination.
    auto p = patchFrom("<VyPatch><VyPart Type=\"StateSynth\"><Mode>Poly</Mode></VyPart>"
                       "<VyPart Type=\"StateGain\"><VyAssign Source=\"Edit3\" Dest=\"Mute\"/></VyPart>"
                       "<VyAssign Source=\"Edit2\" Dest=\"MonoMode\"/><Edit2Display>Value</Edit2Display>"
                       "<Edit3Display>Value</Edit3Display></VyPatch>");
    p->setParameter(PatchParam::MonoMode, 1.0f);
    char text[64];
    // Row 42 is knob Edit2, which the text assigns to MonoMode in Value display. Row 43 is Edit3,
    // assigned to the part's Mute. Row 44 is Edit4, which has no assignment.
    const ParameterInfo* knob = p->getParameterInfo(42);
    knob->type->getValueText(text, sizeof(text), 0.0f);
    EXPECT_STREQ(text, "Mono ") << "the destination's value with its (empty) unit";
    p->getParameterInfo(43)->type->getValueText(text, sizeof(text), 0.0f);
    EXPECT_STREQ(text, "On") << "an unmuted part";
    p->getParameterInfo(44)->type->getValueText(text, sizeof(text), 0.25f);
    EXPECT_STREQ(text, "25") << "a knob without assignment stays a percentage";

    // Two threads switching their own patches' rows see only their own types.
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i) {
            patch->setParameter(PatchParam::Mod1Sync, 1.0f);
            EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Rate)->type->getNumSteps(), 15);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        other->setParameter(PatchParam::Mod1Sync, 0.0f);
        EXPECT_EQ(other->getParameterInfo(PatchParam::Mod1Rate)->type->getNumSteps(), 0);
    }
    a.join();
}

TEST_F(PatchFixture, DataIds) {
    // Texts: size 0 means a text, kept with its terminator.
    EXPECT_TRUE(patch->setData(PatchParam::Author, "Ann", 0));
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(patch->getData(PatchParam::Author, &size)), "Ann");
    EXPECT_EQ(size, 4);
    // A null pointer with a nonzero size is refused.
    EXPECT_FALSE(patch->setData(PatchParam::Comment, nullptr, 5));
    const uint8_t logo[3] = {1, 0, 2};
    // A size other than 0 stores raw bytes. The embedded zero survives, and the size reads back as
    // 3.
    EXPECT_TRUE(patch->setData(PatchParam::LogoBitmap, logo, 3));
    EXPECT_EQ(std::memcmp(patch->getData(PatchParam::LogoBitmap, &size), logo, 3), 0);
    EXPECT_EQ(size, 3);

    // A MIDI message needs its three bytes.
    const uint8_t note[3] = {0x90, 60, 100};
    // Id 129 takes a three-byte MIDI message. Fewer bytes or a null pointer are refused. A success
    // marks the patch dirty.
    EXPECT_FALSE(patch->setData(129, note, 2));
    EXPECT_FALSE(patch->setData(129, nullptr, 3));
    EXPECT_TRUE(patch->setData(129, note, 3));
    EXPECT_TRUE(patch->dirty.load());

    // The "Vypp" id returns the patch object itself.
    EXPECT_EQ(patch->getData(rux::fourCC("Vypp"), &size), static_cast<void*>(patch.get()));
    patch->voiceAccounting.voiceCount = 5;
    // Id 134 returns two int32 values: the current voice count, and 32.
    const auto* voices = static_cast<const int32_t*>(patch->getData(134, &size));
    EXPECT_EQ(size, 8);
    EXPECT_EQ(voices[0], 5);
    EXPECT_EQ(voices[1], 32);
    // Id 137 yields null until partRequest is set. A read then returns data and consumes the
    // request, resetting it to 0.
    EXPECT_EQ(patch->getData(137, &size), nullptr);
    patch->partSettings.partRequest = 1;
    EXPECT_NE(patch->getData(137, &size), nullptr);
    EXPECT_EQ(patch->partSettings.partRequest, 0);
    // An unknown id returns null, sets size to 0, and is refused by setData too.
    EXPECT_EQ(patch->getData(rux::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(patch->setData(rux::fourCC("none"), note, 3));
}

} // namespace
