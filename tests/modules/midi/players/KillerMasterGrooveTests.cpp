// The master groove: presets and depth, step edits and the step order, the
// groove data in both byte orders, groove templates (sixteenth and eighth,
// both byte orders, refused images), the current step and the notifications.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/midi/players/KillerMasterGroove.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// Counts only the "updt" user-data notifications. The count is shared, so the test can still read
// it through its own pointer after the observer is handed to the groove.
struct GrooveUpdateCounter : zpObserver {
    explicit GrooveUpdateCounter(std::shared_ptr<int> c) : count(std::move(c)) {}
    void notify(rux::Node*, int32_t what, int32_t index, float, void*, int32_t) override {
        if (what == NotifyUserData && index == rux::fourCC("updt")) ++*count;
    }
    std::shared_ptr<int> count;
};

// Builds a rig holding one groove and prepares it before attaching the counter, so nothing sent
// while preparing is counted.
struct GrooveRig {
    GrooveRig() {
        groove = rig.add<KillerMasterGroove>("KillerMasterGroove");
        rig.prepare();
        groove->setObserver(new GrooveUpdateCounter(updates));
    }
    // A preset is picked by writing its number as a 4-byte integer.
    void preset(int32_t n) { groove->setData(KillerMasterGroove::kDataPreset, &n, 4); }
    void edit(int32_t operation, int32_t step, int32_t flags, float value) {
        // Each edit is sent as one EditRecord of operation, step, flags and value, with its last
        // field zero.
        const KillerMasterGroove::EditRecord r{operation, step, flags, value, 0};
        groove->setData(KillerMasterGroove::kDataEdit, &r, sizeof(r));
    }
    // Every groove block is 64 bytes, 16 floats of 4 bytes, one per step. The size is checked
    // before the 16 values are copied.
    std::vector<float> read(int32_t id) {
        int32_t size = 0;
        const auto* p = static_cast<const float*>(groove->getData(id, &size));
        EXPECT_EQ(size, 64);
        return p ? std::vector<float>(p, p + 16) : std::vector<float>();
    }
    // The reported size counts the terminating zero, so size − 1 characters are taken. "(none)"
    // stands for a missing name.
    std::string name() {
        int32_t size = 0;
        const auto* p = static_cast<const char*>(groove->getData(KillerMasterGroove::kDataGrooveName, &size));
        return p ? std::string(p, static_cast<size_t>(size) - 1) : std::string("(none)");
    }
    // Counts the "nwgr" messages the owner has received so far.
    int newGrooves() { return rig.owner()->countOf(rux::fourCC("nwgr")); }

    MidiRig rig;
    KillerMasterGroove* groove = nullptr;
    std::shared_ptr<int> updates = std::make_shared<int>(0);
};

// The default groove is named "1/16 Swing" and holds about 0.083333 at step 1. After preset 0,
// parameter 1 (depth) is swept.
TEST(KillerMasterGroove, PresetsScaledByDepth) {
    GrooveRig r;
    EXPECT_EQ(r.name(), "1/16 Swing");
    EXPECT_NEAR(r.read(9)[1], 0.083333f, 1e-6);
    r.preset(0);
    struct Case {
        float depth;
        float odd;  // effective offset of the odd steps
    };
    // Depth moves the odd steps linearly around the middle: offset = (2 × depth − 1) × 0.08325. So
    // depth 1 gives 0.08325, 0.5 gives 0 and 0 gives −0.08325, while the even steps stay at 0.
    for (const Case c : {Case{1.0f, 0.08325f}, Case{0.5f, 0.0f}, Case{0.0f, -0.08325f}}) {
        const int before = *r.updates;
        const int grooves = r.newGrooves();
        r.groove->setParameter(1, c.depth);
        const std::vector<float> e = r.read(KillerMasterGroove::kDataEffective);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(e[i], i % 2 ? c.odd : 0.0f, 1e-6) << c.depth << " step " << i;
        // Each depth change sends exactly one "updt" notification and one new groove to the owner.
        EXPECT_EQ(*r.updates, before + 1);
        EXPECT_EQ(r.newGrooves(), grooves + 1);
    }
    // Preset 4 replaces both the name and the values, with step 0 at −0.1.
    r.preset(4);
    EXPECT_EQ(r.name(), "Ahead");
    EXPECT_NEAR(r.read(9)[0], -0.1f, 1e-6);
    r.preset(5);  // no such preset: nothing changes
    EXPECT_EQ(r.name(), "Ahead");
}

TEST(KillerMasterGroove, StepEditsKeepTheOrderAndMarkTheName) {
    GrooveRig r;
    std::vector<float> zero(16, 0.0f);
    // Zeroing the groove first means only the threshold decides which neighbours move.
    r.groove->setData(KillerMasterGroove::kDataGroove, zero.data(), 64);
    // Operation 0 sets step 3 to 0.3, so it is played at 0.75 + 0.3 = 1.05 beats. Step 4 (grid
    // 1.0) is pushed to 1.05 − 1.0 = 0.05 so the two do not swap, while step 5 at 1.25 is still
    // later and stays.
    r.edit(0, 3, 0, 0.3f);
    std::vector<float> g = r.read(9);
    EXPECT_FLOAT_EQ(g[3], 0.3f);
    EXPECT_NEAR(g[4], 0.05f, 1e-6);  // 0.3 >= 0 + 0.25: pushed
    EXPECT_EQ(g[5], 0.0f);           // 0.3 < 0 + 0.5: left
    // Any edit marks the name with a trailing star.
    EXPECT_EQ(r.name(), "1/16 Swing*");

    // Operation 1 drags step 10 towards 0.5 with three flag values. Without flags the result is
    // clamped to 0.33333334, flag 2 turns 0.5 into 0.1, and flag 4 resets the step to 0.
    struct Drag {
        const char* what;
        int32_t flags;
        float value;
        float want;
    };
    for (const Drag d : {Drag{"clamped", 0, 0.5f, 0.33333334f}, Drag{"fine", 2, 0.5f, 0.1f},
                         Drag{"reset", 4, 0.5f, 0.0f}}) {
        r.edit(1, 10, d.flags, d.value);
        EXPECT_FLOAT_EQ(r.read(9)[10], d.want) << d.what;
    }
    // Drag of all steps relative to the backup taken by the set above.
    r.edit(1, 0, 1, -0.1f);
    // Flag 1 applies the drag to every step: step 3 goes from 0.3 to 0.2 and step 0 from 0 to
    // −0.1.
    g = r.read(9);
    EXPECT_NEAR(g[3], 0.2f, 1e-6);
    EXPECT_NEAR(g[0], -0.1f, 1e-6);
    EXPECT_EQ(r.name(), "1/16 Swing*");  // one star only

    // A name given with a star is modified; without one it is not.
    r.groove->setData(KillerMasterGroove::kDataGrooveName, "Mine*", 6);
    // A name written with a star (6 bytes with its terminating zero) sets the modified state; the
    // same name without the star clears it.
    EXPECT_TRUE(r.groove->modified());
    r.groove->setData(KillerMasterGroove::kDataGrooveName, "Mine", 5);
    EXPECT_FALSE(r.groove->modified());
    // A reset of step 1 still counts as an edit and puts the star back on the plain name.
    r.edit(0, 1, 4, 0.0f);
    EXPECT_EQ(r.name(), "Mine*");
}

// big reverses the four bytes of each float, giving the byte order opposite to the host's. The
// groove still reads back the intended values, −0.05 up to 0.10 in steps of 0.01.
TEST(KillerMasterGroove, GrooveDataInEitherByteOrder) {
    GrooveRig r;
    std::vector<float> values(16);
    for (int i = 0; i < 16; ++i) values[i] = 0.01f * static_cast<float>(i) - 0.05f;
    std::vector<uint8_t> big(64);
    for (int i = 0; i < 16; ++i) {
        uint8_t b[4];
        std::memcpy(b, &values[i], 4);
        for (int k = 0; k < 4; ++k) big[4 * i + k] = b[3 - k];
    }
    r.groove->setData(KillerMasterGroove::kDataGroove, big.data(), 64);
    EXPECT_EQ(r.read(KillerMasterGroove::kDataGroove), values);
    r.groove->setData(KillerMasterGroove::kDataGroove, values.data(), 60);  // wrong size: ignored
    EXPECT_EQ(r.read(9), values);
}

TEST(KillerMasterGroove, GrooveTemplates) {
    // Sixteenth template: one event per step; step 5's 0.3 is too far and counts as 0.
    std::vector<GrooveTemplateEvent> sixteenth;
    // Events lie 0.25 beat apart. The second value is the grid position plus the step's offset,
    // and the third is 0.2 after the grid; the expected groove is the offset itself.
    std::vector<float> sixteenthWant(16);
    for (int i = 0; i < 16; ++i) {
        // Odd steps get +0.05 and even steps −0.02. Step 5 gets 0.3, which the loader drops to 0.
        const double off = i == 5 ? 0.3 : (i % 2 ? 0.05 : -0.02);
        sixteenth.push_back({0.25 * i, 0.25 * i + off, 0.25 * i + 0.2});
        sixteenthWant[i] = i == 5 ? 0.0f : static_cast<float>(off);
    }
    // Eighth template: the odd steps are the average of their neighbours.
    std::vector<GrooveTemplateEvent> eighth;
    const double eighthOff[8] = {0.0, 0.04, -0.02, 0.06, 0.0, 0.02, 0.08, -0.04};
    for (int m = 0; m < 8; ++m) eighth.push_back({0.5 * m, 0.5 * m + eighthOff[m], 0.5 * m + 0.4});
    std::vector<float> eighthWant(16);
    for (int m = 0; m < 8; ++m) {
        eighthWant[2 * m] = static_cast<float>(eighthOff[m]);
        // Worked: step 1 = (0 + 0.04) / 2 = 0.02. Step 15 wraps to the first eighth: (−0.04 + 0) /
        // 2 = −0.02.
        eighthWant[2 * m + 1] = static_cast<float>(0.5 * (eighthOff[m] + eighthOff[(m + 1) % 8]));
    }
    // Eight bars of sixteenths: positions beyond 24 bits of ticks; the first bar is read.
    std::vector<GrooveTemplateEvent> longTemplate;
    // Only the first 16 events carry the small offsets 0, 0.01, 0.02, 0.03 repeating. The other
    // 112 carry 0.2, so reading past the first bar would change the result.
    for (int i = 0; i < 128; ++i) longTemplate.push_back({0.25 * i, 0.25 * i + (i < 16 ? 0.01 * (i % 4) : 0.2), 0.25 * i + 0.2});
    std::vector<float> longWant(16);
    for (int i = 0; i < 16; ++i) longWant[i] = 0.01f * static_cast<float>(i % 4);

    struct Case {
        const char* what;
        const std::vector<GrooveTemplateEvent>* events;
        int32_t length;
        const std::vector<float>* want;
    };
    const Case cases[] = {{"sixteenth", &sixteenth, 4, &sixteenthWant},
                          {"eighth", &eighth, 4, &eighthWant},
                          {"eight bars", &longTemplate, 32, &longWant}};
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bigEndian ? " big-endian" : " little-endian"));
            GrooveRig r;
            // The same events are encoded in either byte order, and both must give the same
            // groove.
            const std::vector<uint8_t> image = grooveTemplateImage(*c.events, c.length, bigEndian, 3);
            const std::vector<uint8_t> copy = image;
            const int grooves = r.newGrooves();
            EXPECT_TRUE(r.groove->setData(KillerMasterGroove::kDataTemplate, image.data(),
                                          static_cast<int32_t>(image.size())));
            EXPECT_EQ(image, copy);  // decoded in a copy of its own
            const std::vector<float> g = r.read(9);
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(g[i], (*c.want)[i], 1e-5) << "step " << i;
            // Each accepted template sends out exactly one new groove.
            EXPECT_EQ(r.newGrooves(), grooves + 1);
        }
    }
}

// Three images are refused: one byte short, cut to 40 bytes, and a template of length 0. Each
// leaves the groove as it was.
TEST(KillerMasterGroove, RefusedTemplatesLeaveTheGroove) {
    GrooveRig r;
    const std::vector<float> before = r.read(9);
    std::vector<uint8_t> good = grooveTemplateImage({{0.0, 0.1, 0.2}, {1.0, 1.1, 1.2}}, 4, false);
    std::vector<uint8_t> noLength = grooveTemplateImage({{0.0, 0.1, 0.2}}, 0, true);
    EXPECT_FALSE(r.groove->setData(KillerMasterGroove::kDataTemplate, good.data(),
                                   static_cast<int32_t>(good.size()) - 1));
    EXPECT_FALSE(r.groove->setData(KillerMasterGroove::kDataTemplate, good.data(), 40));
    EXPECT_FALSE(r.groove->setData(KillerMasterGroove::kDataTemplate, noLength.data(),
                                   static_cast<int32_t>(noLength.size())));
    // loadTemplate gives the reason, InvalidLength, where setData only reports false.
    EXPECT_EQ(r.groove->loadTemplate(noLength.data(), static_cast<int32_t>(noLength.size())),
              GrooveTemplateResult::InvalidLength);
    EXPECT_EQ(r.read(9), before);
    // A template without events changes nothing either.
    std::vector<uint8_t> none = grooveTemplateImage({}, 4, false);
    // An empty template is accepted (true) yet leaves the values unchanged.
    EXPECT_TRUE(r.groove->setData(KillerMasterGroove::kDataTemplate, none.data(), static_cast<int32_t>(none.size())));
    EXPECT_EQ(r.read(9), before);
}

TEST(KillerMasterGroove, CurrentStepOnlyWhileTheOwnerPlays) {
    GrooveRig r;
    int32_t size = -1;
    // getData writes 0 into size even when it returns nothing, which is why size starts at −1.
    EXPECT_EQ(r.groove->getData(KillerMasterGroove::kDataCurrentStep, &size), nullptr);
    EXPECT_EQ(size, 0);
    r.rig.owner()->answer(rux::fourCC("carp"), int32_t{0});
    EXPECT_EQ(r.groove->getData(KillerMasterGroove::kDataCurrentStep, &size), nullptr);
    // The step is reported only once the owner answers "carp" with 1; an answer of 0 still gives
    // nothing.
    r.rig.owner()->answer(rux::fourCC("carp"), int32_t{1});
    r.rig.stream().setSongPosition(5.3);  // sixteenth 21, step 5 of the bar
    // Worked: 5.3 beats × 4 = 21.2 sixteenths, truncated to 21, and 21 mod 16 = 5.
    const auto* step = static_cast<const int32_t*>(r.groove->getData(KillerMasterGroove::kDataCurrentStep, &size));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(*step, 5);
}

} // namespace
