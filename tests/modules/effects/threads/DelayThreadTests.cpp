// The delays with everything the control side may do while process runs:
// parameters (the sync switches and times included), row texts, "Vyzz",
// "PTCC", the clear request and controller 120, while the audio side
// processes and takes tempo changes from the transport, valid or not.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "framework/ruxTypes.h"
#include "framework/zpParameterType.h"
#include "modules/effects/EffectModuleTypes.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"

namespace delay_thread_tests {
namespace {

using namespace Rux::Vy;

// Each name must match a roster entry exactly, or the assertion further down ends the whole test
// at that name.
const char* const kDelayThreadNames[] = {"FinalDelay",       "Delay",          "DynamicDelay",
                                         "DiffuserDelay",    "DiffusorDelayMKII", "MultiTapDelay",
                                         "MultiTapSurround", "FilterTapDelay", "TapeDelay"};

TEST(DelayThreads, ControlSideChangesWhileProcessTakesTempoChanges) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (const char* name : kDelayThreadNames) {
        SCOPED_TRACE(name);
        const EffectModuleRosterEntry* entry = nullptr;
        // The search runs over the full roster and keeps the last match. The entry stays null when
        // the name is absent.
        for (int32_t i = 0; i < count; ++i)
            if (std::string(roster[i].name) == name) entry = &roster[i];
        ASSERT_NE(entry, nullptr);
        rux::test::EffectRig rig(entry->create, 48000.0f, 256);
        rig.prepare();
        zpDSP* module = rig.module.get();
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        // The lambda captures the rig's module and the flags by reference, so the thread must be
        // joined before the next name's rig replaces them.
        std::thread control([&] {
            rux::platform::Random random(7);
            const int32_t n = module->getNumParameters(true);
            // One of these three ids is picked at random each round and sent with no data: null
            // pointer, zero length.
            const int32_t ids[] = {rux::fourCC("Vyzz"), rux::fourCC("PTCC"), 11};
            // This is a controller message on the first channel, controller 120 with value 0,
            // delivered at offset 0.
            const uint8_t allSoundOff[3] = {0xB0, 120, 0};
            char text[zpParameterType::kTextBufferSize];
            while (!done.load(std::memory_order_acquire)) {
                const int32_t index = random.next() % n;
                module->setParameter(index, random.nextUnit());
                // The row formatted here is chosen independently of the row just set. Text is
                // built only when the row has info and a type.
                if (const ParameterInfo* info = module->getParameterInfo(random.next() % n); info && info->type)
                    info->type->getValueWithUnitText(text, sizeof text, random.nextUnit());
                module->setData(ids[random.next() % 3], nullptr, 0);
                module->midiEvent(allSoundOff, 0, false);
                rounds.fetch_add(1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
        // Each tempo holds for ten blocks, cycling through the seven values. For example, block 30
        // picks index 3, so NaN is set, and block 70 wraps back to 120.
        const double tempos[] = {120.0, 0.0, 87.5, std::numeric_limits<double>::quiet_NaN(), 300.0, -1.0, 1e-9};
        rux::test::MultiSignal in = rux::test::multiNoise(5, 256, 0.5f);
        rux::test::MultiSignal out(5, 256);
        // Only the first five pointers are filled. The other three stay null.
        float* ins[8] = {};
        float* outs[8] = {};
        for (int c = 0; c < 5; ++c) {
            ins[c] = in[static_cast<size_t>(c)].data();
            outs[c] = out[static_cast<size_t>(c)].data();
        }
        bool finite = true;
        // At least 300 blocks, and on until the control side has made 60
        // rounds, however the threads are scheduled.
        for (int block = 0; block < 300 || rounds.load(std::memory_order_acquire) < 60; ++block) {
            if (block % 10 == 0) rig.setTempo(tempos[(block / 10) % 7]);
            uint32_t flags = 0x300000u;
            module->process({ins, outs, 256, &flags, 0});
            // One non-finite sample anywhere keeps the flag false for the rest of this module's
            // run.
            for (const auto& ch : out.channels)
                for (float v : ch) finite = finite && std::isfinite(v);
            // Once the minimum block count is reached, the audio side gives way so the control
            // thread can finish its rounds.
            if (block >= 300) std::this_thread::yield();
        }
        // The thread is stopped and joined before the flag is checked, so no call overlaps the
        // rig's destruction.
        done.store(true, std::memory_order_release);
        control.join();
        EXPECT_TRUE(finite);
    }
}

} // namespace
} // namespace delay_thread_tests
