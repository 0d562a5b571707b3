// What the nine delays share: a module that was never prepared passes its
// input; synced times through the tempo guard at tempos a host should not
// send; the texts of their tables; and rows whose type follows a switch in
// one instance only.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "modules/effects/delays/DiffusingDelay.h"
#include "modules/effects/delays/FilterTapDelay.h"
#include "modules/effects/delays/FinalDelay.h"
#include "modules/effects/delays/MultiTapDelay.h"
#include "modules/effects/delays/MultiTapSurround.h"
#include "modules/effects/delays/SyncedStereoDelay.h"
#include "modules/effects/delays/TapeDelay.h"
#include "platform/Random.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"

namespace delay_family_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using namespace Rux::Vy;

TEST(DelayFamily, AModuleNeverPreparedPassesItsInput) {
    for (const char* name : kDelayNames) {
        SCOPED_TRACE(name);
        EffectRig rig(createFunction(name), 48000.0f, 512);
        const StereoSignal input = noiseSignal(2048, 0.5f, 1);
        const StereoSignal out = rig.render(input);
        EXPECT_EQ(out.left, input.left);
        EXPECT_EQ(out.right, input.right);
        // In place, too.
        MultiSignal inPlace(2, 2048);
        inPlace[0] = input.left;
        inPlace[1] = input.right;
        const MultiSignal same = rig.renderChannels(inPlace, 0, nullptr, true);
        EXPECT_EQ(same[0], input.left);
    }
}

// A host rate of 0 is taken as the lowest rate the lines are sized for; its
// glides still never pass their targets within the long blocks prepared, so
// the values stay bounded (the tape heads on the tape) after every change.
TEST(DelayFamily, GlidesAtTheLowestRateAndLongestBlocksStayBounded) {
    for (const char* name : kDelayNames) {
        SCOPED_TRACE(name);
        EffectRig rig(createFunction(name), 0.0f, 8192);
        rig.prepare();
        rux::platform::Random random(11);
        for (int round = 0; round < 6; ++round) {
            for (int32_t i = 0; i < rig.module->getNumParameters(true); ++i)
                rig.module->setParameter(i, random.nextUnit());
            const StereoSignal out = rig.render(noiseSignal(8192 * 3, 0.5f, static_cast<uint32_t>(round + 1)));
            ASSERT_TRUE(allFinite(out.left)) << round;
            ASSERT_TRUE(allFinite(out.right)) << round;
            EXPECT_LT(peakWithin(out.left, 0, out.size()), 100.0f) << round;
        }
    }
}

// Each synced delay's time as it computes it, in samples or cells.
struct SyncedTime {
    const char* name;
    int32_t syncRow;  // -1: synced without a switch
    std::function<double(zpDSP&)> time;
};

const SyncedTime kSyncedTimes[] = {
    {"FinalDelay", 1, [](zpDSP& m) { return dynamic_cast<FinalDelay&>(m).targetRightOffset(); }},
    {"Delay", 1, [](zpDSP& m) { return dynamic_cast<SyncedStereoDelay&>(m).leftTime(); }},
    {"DynamicDelay", 1, [](zpDSP& m) { return dynamic_cast<SyncedStereoDelay&>(m).leftTime(); }},
    {"DiffuserDelay", -1, [](zpDSP& m) { return dynamic_cast<DiffusingDelay&>(m).tapB(); }},
    {"DiffusorDelayMKII", 1, [](zpDSP& m) { return dynamic_cast<DiffusingDelay&>(m).tapB(); }},
    {"MultiTapDelay", 0, [](zpDSP& m) { return dynamic_cast<MultiTapDelay&>(m).timeUnit(); }},
    {"MultiTapSurround", 0, [](zpDSP& m) { return dynamic_cast<MultiTapSurround&>(m).timeUnit(); }},
    {"FilterTapDelay", 0, [](zpDSP& m) { return dynamic_cast<FilterTapDelay&>(m).masterTime(); }},
    {"TapeDelay", 0, [](zpDSP& m) { return dynamic_cast<TapeDelay&>(m).delayCells(); }},
};

// At a tempo of 0, below 0 or not a number the last valid tempo stays; a
// tiny tempo is taken as 1 BPM and halved into the line, a fast one gives a
// short time. Every call returns, and the output stays finite.
TEST(DelayFamily, SyncedTimesGoThroughTheTempoGuard) {
    struct Tempo {
        double bpm;
        bool keeps;
    };
    const Tempo tempos[] = {{0.0, true}, {-1.0, true}, {std::numeric_limits<double>::quiet_NaN(), true},
                            {1e-9, false}, {1000.0, false}};
    for (const SyncedTime& s : kSyncedTimes) {
        for (const Tempo& t : tempos) {
            SCOPED_TRACE(testing::Message() << s.name << " at " << t.bpm << " BPM");
            EffectRig rig(createFunction(s.name), 44100.0f, 512);
            if (s.syncRow >= 0) rig.module->setParameter(s.syncRow, 1.0f);
            rig.prepare();
            const double before = s.time(*rig.module);
            // From the transport (the audio side), then from a parameter
            // change (the control side) that reads the tempo again.
            rig.setTempo(t.bpm);
            const double afterTransport = s.time(*rig.module);
            for (int32_t i = 0; i < rig.module->getNumParameters(true); ++i)
                rig.module->setParameter(i, rig.module->getParameter(i));
            const double after = s.time(*rig.module);
            EXPECT_EQ(after, afterTransport);
            EXPECT_TRUE(std::isfinite(after));
            EXPECT_GT(after, 0.0);
            if (t.keeps) {
                EXPECT_EQ(after, before);
            } else {
                EXPECT_NE(after, before);
            }
            const StereoSignal out = rig.render(noiseSignal(4096, 0.5f, 2));
            EXPECT_TRUE(allFinite(out.left));
            EXPECT_TRUE(allFinite(out.right));
        }
    }
}

TEST(DelayFamily, TableTexts) {
    struct Case {
        const char* name;
        int32_t row;
        float value;  // < 0: the row's default
        const char* text;
        const char* unit;  // nullptr: not checked
    };
    const Case cases[] = {
        {"FinalDelay", 0, 1.0f, "100:50", nullptr},
        {"FinalDelay", 0, 0.0f, "50:100", nullptr},
        {"FinalDelay", 2, -1.0f, "8D", nullptr},
        {"Delay", 4, 1.0f, "100:50", nullptr},
        {"Delay", 2, -1.0f, "4", nullptr},
        {"DynamicDelay", 4, 0.5f, "100:100", nullptr},
        {"DynamicDelay", 8, -1.0f, "-50", "%"},
        {"DiffuserDelay", 1, -1.0f, "1/16D", nullptr},
        {"DiffusorDelayMKII", 2, -1.0f, "1/16D", nullptr},
        {"MultiTapDelay", 3, -1.0f, "Tap 5", nullptr},
        {"MultiTapDelay", 4, -1.0f, "Input", nullptr},
        {"MultiTapDelay", 11, -1.0f, "<C>", nullptr},
        {"MultiTapDelay", 19, -1.0f, "L 100", nullptr},
        {"MultiTapSurround", 3, -1.0f, "Tap 5", nullptr},
        {"MultiTapSurround", 4, -1.0f, "Input", nullptr},
        {"MultiTapSurround", 27, -1.0f, "R 100", nullptr},
        {"FilterTapDelay", 1, -1.0f, "2", nullptr},
        {"FilterTapDelay", 3, -1.0f, "Linked", nullptr},
        {"FilterTapDelay", 34, -1.0f, "<C>", nullptr},
        {"FilterTapDelay", 35, -1.0f, "Bandpass", nullptr},
        {"TapeDelay", 1, -1.0f, "251", "ms"},
        {"TapeDelay", 31, -1.0f, "<C>", nullptr},
        {"TapeDelay", 2, -1.0f, "15.0", "ips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " row " << c.row);
        EffectRig rig(createFunction(c.name), 44100.0f, 512);
        const float x = c.value < 0.0f ? rig.module->getParameter(c.row) : c.value;
        EXPECT_EQ(rowText(*rig.module, c.row, x), c.text);
        if (c.unit) {
            EXPECT_EQ(rowUnit(*rig.module, c.row, x), c.unit);
        }
    }
}

// Rows whose type follows a Sync switch: each instance shows its own, and
// the free times show the time in use with the unit of the number shown.
TEST(DelayFamily, SyncSwitchedRowsBelongToTheirInstance) {
    struct Case {
        const char* name;
        int32_t sync, time;
        float value;
        const char* synced;
        const char* free;
        const char* freeUnit;
    };
    const Case cases[] = {
        {"FinalDelay", 1, 2, 0.44f, "8D", "775", "ms"},
        {"FinalDelay", 1, 2, 0.6f, "4D", "1.44", "s"},
        {"Delay", 1, 2, 0.3532f, "4", "500", "ms"},
        {"DynamicDelay", 1, 2, 0.9f, "6/4", "3.24", "s"},
        {"DiffusorDelayMKII", 1, 2, 0.4f, "1/16D", "161", "ms"},
        {"FilterTapDelay", 0, 1, 0.567f, "2", "600", "ms"},
        {"TapeDelay", 0, 1, 0.25f, "4T", "251", "ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.value);
        EffectRig synced(createFunction(c.name), 44100.0f, 512);
        EffectRig free(createFunction(c.name), 44100.0f, 512);
        synced.module->setParameter(c.sync, 1.0f);
        free.module->setParameter(c.sync, 0.0f);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(rowText(*synced.module, c.time, c.value), c.synced);
            EXPECT_EQ(rowText(*free.module, c.time, c.value), c.free);
            EXPECT_EQ(rowUnit(*free.module, c.time, c.value), c.freeUnit);
        }
    }
}

} // namespace
} // namespace delay_family_tests
