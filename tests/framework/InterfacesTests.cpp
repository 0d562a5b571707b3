// Plug-in interface conventions: interface lookup on a plug-in object and the
// channel count of a block.

#include <gtest/gtest.h>

#include "framework/ruxPluginInterfaces.h"

namespace {

// Each case pairs a flags word with the channel count that blockChannelCount must return. Only the
// highest set bit from 0x100000 to 0x800000 decides the result: 0x700000 and 0x500000 both give 6,
// because 0x400000 is their highest such bit. A word with none of these bits gives 2, whatever the
// lower bits hold.
TEST(BlockFlagsTest, ChannelCountFollowsHighestFormatBit) {
    struct Case {
        uint32_t flags;
        int32_t channels;
    };
    const Case cases[] = {
        {0x0, 2},
        {BlockFlags::InputSilent | BlockFlags::OutputSilent | BlockFlags::ClearOutputs, 2},
        {0x100000, 4},
        {0x100000 | BlockFlags::ClearOutputs, 4},
        {0x300000, 5},
        {0x200000, 5},
        {0x700000, 6},
        {0x500000, 6},
        {0xF00000, 8},
        {0x800000, 8},
        {0x0FFFFF, 2},  // bits below the format field do not count
    };
    for (const Case& tc : cases) EXPECT_EQ(blockChannelCount(tc.flags), tc.channels) << std::hex << tc.flags;
}

// Registered under the post-init id and also implementing the post-init interface. It counts
// calls, so the test can see that the call landed on this member.
class TestPostInit : public rux::CInterfaceComponent, public ruxPlugin::IPostInitInterface {
public:
    TestPostInit() : rux::CInterfaceComponent(ruxPlugin::kPostInitInterfaceId) {}
    void postInit() override { ++calls; }
    int calls = 0;
};

class TestPlugin : public ruxPlugin::CPlugin {
public:
    // Members are built before the constructor body runs, so the registered component already
    // exists. As a by-value member, it lives exactly as long as the plugin.
    TestPlugin() { addInterface(&postInit); }
    void release() override {}
    void idle() override {}
    void guiIdle() override {}
    bool setChunk(int32_t, const char*, int32_t) override { return false; }
    const char* getChunk(int32_t, int32_t* size) override {
        *size = 0;
        return nullptr;
    }
    bool hasIncompatibleSettings() override { return false; }
    TestPostInit postInit;
};

TEST(PluginInterfacesTest, PluginHandsOutComponentsByIdAndNothingForUnservedIds) {
    TestPlugin plugin;
    auto* component = plugin.getInterface(&ruxPlugin::kPostInitInterfaceId);
    auto* postInit = dynamic_cast<ruxPlugin::IPostInitInterface*>(component);
    ASSERT_NE(postInit, nullptr);
    postInit->postInit();
    EXPECT_EQ(plugin.postInit.calls, 1);

    // None of these ids is registered by this plugin, so each lookup must give null.
    for (const int32_t id : {ruxPlugin::kVendorInitInterfaceId, ruxPlugin::kParameterPropertiesInterfaceId,
                             ruxPlugin::kStreamInfoInterfaceId, ruxPlugin::kGUIInterfaceId})
        EXPECT_EQ(plugin.getInterface(&id), nullptr) << id;
}

} // namespace
