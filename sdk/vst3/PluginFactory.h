#pragma once
// The module's class factory (IPluginFactory3): a factory record and a list
// of classes, each with its records and create function.

#include <vector>

#include "sdk/vst3/FObject.h"

namespace Steinberg {

class CPluginFactory : public FObject, public IPluginFactory3 {
public:
    // Makes one object of a class; the result carries one reference.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    ~CPluginFactory() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // Adds a class; the Unicode record is made from the 8-bit one (UTF-8).
    // False for a null create function or a class id taken already.
    bool registerClass(const PClassInfo2& info, CreateFunction create, void* context = nullptr);
    bool isClassRegistered(const FUID& cid) const;

    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override { return static_cast<int32>(classes_.size()); }
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    FUnknown* getHostContext() const { return hostContext_; }

private:
    struct ClassEntry {
        PClassInfo2 info2;
        PClassInfoW infoW;
        CreateFunction create;
        void* context;
    };
    const ClassEntry* entry(int32 index) const;

    PFactoryInfo factoryInfo_;
    std::vector<ClassEntry> classes_;
    FUnknown* hostContext_ = nullptr;
};

} // namespace Steinberg
