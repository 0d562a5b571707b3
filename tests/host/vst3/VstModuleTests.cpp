// The built bundle loaded as a host loads it: its entry points, its factory
// called through raw vtable slots, and the class records filled from the
// configuration even when no other entry point ran first.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/vst3/RuxVstFactory.h"
#include "sdk/vst3/VstStrings.h"
#include "host/client/VstMiniHost.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using rux::client::vst3::callSlot;
using rux::client::vst3::VstModule;

namespace {
std::string bytesOf(const FUID& id) {
    char text[33];
    id.toString(text);
    return text;
}
} // namespace

TEST(VstModule, ConfigurationClassIdTexts) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"5b1f0c7e9a2d4e63b8c4f0a1d7e29c35", "7e0c1f5b2d9a634eb8c4f0a1d7e29c35"},
        {"5B1F0C7E9A2D4E63B8C4F0A1D7E29C35", "7e0c1f5b2d9a634eb8c4f0a1d7e29c35"},
        {"5b1f0c7e9a2d4e63b8c4f0a1d7e29c3", "00000000000000000000000000000000"},   // 31 characters
        {"5b1f0c7e9a2d4e63b8c4f0a1d7e29c351", "00000000000000000000000000000000"}, // 33
        {"5b1f0c7e9a2d4e63b8c4f0a1d7e29cz5", "00000000000000000000000000000000"},  // not hex
        {"", "00000000000000000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(bytesOf(fuidFromConfigText(c.text)), c.bytes) << c.text;

    EXPECT_EQ(readVstIdsValue("Name"), "theVorla");
    EXPECT_EQ(readVstIdsValue("IsSynthEffect"), "");
    EXPECT_EQ(bytesOf(readConfigFuid(1)), "d6e2a8c40b1f7349a5e8d2c0b6f4a917");
}

TEST(VstModule, BundleExportsOnlyTheEntryPointsAndNestsModuleEntry) {
    VstModule module;
    ASSERT_TRUE(module.load(RUX_VST3_BUNDLE)) << module.error();
    EXPECT_NE(module.symbol("VSTPluginMain"), nullptr); // the same library serves VST 2 hosts
    EXPECT_EQ(module.symbol("_ZN9Steinberg3Vst15readVstIdsValueEPKc"), nullptr);
    auto entry = reinterpret_cast<bool (*)(void*)>(module.symbol("ModuleEntry"));
    auto exitFn = reinterpret_cast<bool (*)()>(module.symbol("ModuleExit"));
    EXPECT_TRUE(entry(nullptr)); // nested
    EXPECT_TRUE(exitFn());
    // The module's own entry stays open until the module is destroyed.
}

TEST(VstModule, FactoryCarriesTheConfiguredClassesThroughItsSlots) {
    VstModule module;
    ASSERT_TRUE(module.load(RUX_VST3_BUNDLE)) << module.error();
    IPluginFactory* factory = module.factory(); // the first entry point called
    ASSERT_NE(factory, nullptr);
    IPluginFactory* again = module.factory();
    EXPECT_EQ(again, factory);
    callSlot<uint32>(again, 2);

    void* f3 = nullptr;
    ASSERT_EQ(callSlot<tresult>(factory, 0, IPluginFactory3::iid, &f3), kResultOk);

    PFactoryInfo info{};
    EXPECT_EQ(callSlot<tresult>(f3, 3, &info), kResultOk);
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    EXPECT_GT(std::strlen(info.vendor), 0u);
    ASSERT_EQ(callSlot<int32>(f3, 4), 2);

    const struct {
        const char* cid;
        const char* category;
        uint32 flags;
        const char* subCategories;
    } classes[] = {
        {"7e0c1f5b2d9a634eb8c4f0a1d7e29c35", "Audio Module Class", kDistributable, "Instrument|Synth"},
        {"d6e2a8c40b1f7349a5e8d2c0b6f4a917", "Component Controller Class", 0, ""},
    };
    for (int32 i = 0; i < 2; ++i) {
        PClassInfo one{};
        ASSERT_EQ(callSlot<tresult>(f3, 5, i, &one), kResultOk);
        EXPECT_EQ(bytesOf(FUID::fromTUID(one.cid)), classes[i].cid);
        EXPECT_STREQ(one.category, classes[i].category);
        EXPECT_STREQ(one.name, "theVorla");
        EXPECT_EQ(one.cardinality, kManyInstances);
        PClassInfo2 two{};
        ASSERT_EQ(callSlot<tresult>(f3, 7, i, &two), kResultOk);
        EXPECT_EQ(std::memcmp(two.cid, one.cid, 16), 0);
        EXPECT_EQ(two.classFlags, classes[i].flags);
        EXPECT_STREQ(two.subCategories, classes[i].subCategories);
        EXPECT_STREQ(two.version, "1.2.0.15ceeea");
        EXPECT_STREQ(two.sdkVersion, "VST 3.7.7");
        PClassInfoW wide{};
        ASSERT_EQ(callSlot<tresult>(f3, 8, i, &wide), kResultOk);
        EXPECT_EQ(std::memcmp(wide.cid, one.cid, 16), 0);
        EXPECT_EQ(utf16ToUtf8(wide.name), "theVorla");
        EXPECT_EQ(utf16ToUtf8(wide.sdkVersion), "VST 3.7.7");
    }
    PClassInfo none{};
    EXPECT_EQ(callSlot<tresult>(f3, 5, int32(2), &none), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(f3, 5, int32(-1), &none), kInvalidArgument);

    void* obj = reinterpret_cast<void*>(1);
    const TUID unknownClass = RUX_VST_IID(1, 2, 3, 4);
    EXPECT_EQ(callSlot<tresult>(f3, 6, static_cast<const char*>(unknownClass),
                                static_cast<const char*>(IComponent::iid), &obj),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);

    auto* context = new rux::client::vst3::RunLoop;
    EXPECT_EQ(callSlot<tresult>(f3, 9, static_cast<FUnknown*>(static_cast<Linux::IRunLoop*>(context))), kResultOk);
    // The factory is the library's own and outlives this module object while
    // another part of the process holds the library: it is left without a
    // context, as it was found, or later instances would keep their
    // housekeeping on this loop.
    EXPECT_EQ(callSlot<tresult>(f3, 9, static_cast<FUnknown*>(nullptr)), kResultOk);
    callSlot<uint32>(f3, 2);
    callSlot<uint32>(factory, 2);
    context->release();
}
