// An installed bundle (scripts/install-test.sh installs the build into a
// temporary prefix and runs this test on it) finds the factory presets of its
// own prefix: a host that steps programs sees them as the program list.
// Without RUX_INSTALLED_VST3 the test is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "host/client/VstMiniHost.h"
#include "sdk/vst3/RuxVstInterfaces.h"
#include "sdk/vst3/VstStrings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A host that steps presets by program change (host type 4).
class ProgramHost : public rux::client::vst3::HostApplication, public IVstHostType {
public:
    // IVstHostType is answered here and a reference is added before the pointer is handed out.
    // Every other iid, and a null obj, goes to the base host application.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj != nullptr && iidEqual(iid, IVstHostType::iid)) {
            addRef();
            *obj = static_cast<IVstHostType*>(this);
            return kResultOk;
        }
        return HostApplication::queryInterface(iid, obj);
    }
    int32 getHostType() override { return 4; }
};

// Walks the factory's classes in index order and returns the first one of the given category that
// createInstance accepts for iid. Classes whose info or creation fails are skipped, and null means
// none matched. The caller releases the result.
template <class I>
I* create(IPluginFactory* factory, const char* category, const TUID iid) {
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo info{};
        void* obj = nullptr;
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, category) == 0 &&
            factory->createInstance(info.cid, iid, &obj) == kResultOk) {
            return static_cast<I*>(obj);
        }
    }
    return nullptr;
}

} // namespace

TEST(InstalledBundle, FindsTheFactoryPresetsOfItsPrefix) {
    const char* bundle = std::getenv("RUX_INSTALLED_VST3");
    const char* presets = std::getenv("RUX_INSTALLED_PRESETS");
    if (bundle == nullptr || presets == nullptr) GTEST_SKIP() << "no installed bundle given (scripts/install-test.sh)";
    std::set<std::string> names;
    // Collects the stem of each .bqx file anywhere below the presets root. A set counts equal
    // names in different folders once, which matters for the program count compared below.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(presets)) {
        if (entry.path().extension() == ".bqx") names.insert(entry.path().stem().string());
    }
    ASSERT_FALSE(names.empty()) << "no factory presets below " << presets;

    rux::client::vst3::VstModule module;
    ASSERT_TRUE(module.load(bundle)) << module.error();
    IPluginFactory* factory = module.factory();
    ASSERT_NE(factory, nullptr);
    // The host is reference counted: it is created here and its last reference is dropped by the
    // release at the end.
    auto* host = new ProgramHost;
    FUnknown* context = static_cast<IHostApplication*>(host);
    auto* component = create<IComponent>(factory, "Audio Module Class", IComponent::iid);
    auto* controller = create<IEditController>(factory, "Component Controller Class", IEditController::iid);
    ASSERT_NE(component, nullptr);
    ASSERT_NE(controller, nullptr);
    // The component and controller are initialized on the same host context, component first. Each
    // later call relies on this step having succeeded.
    ASSERT_EQ(component->initialize(context), kResultOk);
    ASSERT_EQ(controller->initialize(context), kResultOk);

    void* obj = nullptr;
    ASSERT_EQ(controller->queryInterface(IUnitInfo::iid, &obj), kResultOk);
    auto* units = static_cast<IUnitInfo*>(obj);
    // Only the first program list is checked. Its program count must equal the number of distinct
    // preset names, and each program name must be one of them.
    ASSERT_GE(units->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, static_cast<int32>(names.size()));
    for (int32 i = 0; i < list.programCount; ++i) {
        String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, i, name), kResultOk);
        EXPECT_EQ(names.count(utf16ToUtf8(name)), 1u) << utf16ToUtf8(name);
    }
    // Interfaces are released in reverse order of use: the unit info first, then controller and
    // component after terminate, and the factory and host last.
    units->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    factory->release();
    host->release();
}
