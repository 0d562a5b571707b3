/*
 * Plug-in factory that keeps registered classes with their create functions and contexts, and
 * answers the host's class queries by index in registration order. registerClass builds the 8-bit
 * and the UTF-16 class record once, so the getClassInfo calls only copy; createInstance finds a
 * class by id and hands out the asked interface.
 */
#include "sdk/vst3/PluginFactory.h"

#include <cstring>

#include "sdk/vst3/VstStrings.h"

namespace Steinberg {

namespace {
// Copies an 8-bit field of a record that may come without its terminating
// zero into a std::string.
std::string field(const char8* text, size_t size) { return std::string(text, strnlen(text, size)); }
} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo_(info) {
    // These three text fields get a zero in their last byte, so copies from getFactoryInfo end
    // there at the latest.
    factoryInfo_.vendor[sizeof(factoryInfo_.vendor) - 1] = '\0';
    factoryInfo_.url[sizeof(factoryInfo_.url) - 1] = '\0';
    factoryInfo_.email[sizeof(factoryInfo_.email) - 1] = '\0';
}

CPluginFactory::~CPluginFactory() {
    if (hostContext_) hostContext_->release();
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IPluginFactory3>(this, iid, obj) || queryAs<IPluginFactory2>(this, iid, obj) ||
        queryAs<IPluginFactory>(this, iid, obj) || queryAs<FUnknown>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context) {
    // A null create function or a class id already registered is refused; ids are compared as
    // FUIDs across all entries.
    if (!create || isClassRegistered(FUID::fromTUID(info.cid))) return false;
    ClassEntry e{};
    std::memcpy(e.info2.cid, info.cid, sizeof(TUID));
    e.info2.cardinality = info.cardinality;
    e.info2.classFlags = info.classFlags;
    // Each 8-bit field is read no further than its source size and written with the destination
    // size as bound.
    copyString8(e.info2.category, sizeof(e.info2.category), field(info.category, sizeof(info.category)));
    copyString8(e.info2.name, sizeof(e.info2.name), field(info.name, sizeof(info.name)));
    copyString8(e.info2.subCategories, sizeof(e.info2.subCategories),
                field(info.subCategories, sizeof(info.subCategories)));
    copyString8(e.info2.vendor, sizeof(e.info2.vendor), field(info.vendor, sizeof(info.vendor)));
    copyString8(e.info2.version, sizeof(e.info2.version), field(info.version, sizeof(info.version)));
    copyString8(e.info2.sdkVersion, sizeof(e.info2.sdkVersion), field(info.sdkVersion, sizeof(info.sdkVersion)));

    std::memcpy(e.infoW.cid, e.info2.cid, sizeof(TUID));
    e.infoW.cardinality = e.info2.cardinality;
    e.infoW.classFlags = e.info2.classFlags;
    // The wide record keeps category and subcategories as 8-bit text, copied bytewise; the other
    // texts are converted to UTF-16 within 64 characters.
    std::memcpy(e.infoW.category, e.info2.category, sizeof(e.infoW.category));
    std::memcpy(e.infoW.subCategories, e.info2.subCategories, sizeof(e.infoW.subCategories));
    copyUtf8ToString16(e.infoW.name, 64, e.info2.name);
    copyUtf8ToString16(e.infoW.vendor, 64, e.info2.vendor);
    copyUtf8ToString16(e.infoW.version, 64, e.info2.version);
    copyUtf8ToString16(e.infoW.sdkVersion, 64, e.info2.sdkVersion);
    e.create = create;
    e.context = context;
    classes_.push_back(e);
    return true;
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const {
    for (const auto& e : classes_)
        if (FUID::fromTUID(e.info2.cid) == cid) return true;
    return false;
}

const CPluginFactory::ClassEntry* CPluginFactory::entry(int32 index) const {
    // Negative and too large indexes alike give null, which the getClassInfo calls turn into
    // kInvalidArgument.
    if (index < 0 || static_cast<size_t>(index) >= classes_.size()) return nullptr;
    return &classes_[static_cast<size_t>(index)];
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    *info = factoryInfo_;
    return kResultOk;
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    const ClassEntry* e = entry(index);
    if (!info) return kInvalidArgument;
    if (!e) return kInvalidArgument;
    // The older record carries only the id, cardinality, category and name.
    std::memcpy(info->cid, e->info2.cid, sizeof(TUID));
    info->cardinality = e->info2.cardinality;
    std::memcpy(info->category, e->info2.category, sizeof(info->category));
    std::memcpy(info->name, e->info2.name, sizeof(info->name));
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    const ClassEntry* e = entry(index);
    if (!info || !e) return kInvalidArgument;
    *info = e->info2;
    return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    const ClassEntry* e = entry(index);
    if (!info || !e) return kInvalidArgument;
    *info = e->infoW;
    return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (const auto& e : classes_) {
        if (!iidEqual(e.info2.cid, cid)) continue;
        FUnknown* instance = e.create(e.context);
        if (!instance) return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        // The create function's reference is dropped once the query has run, so on success the
        // caller holds the reference queryInterface added; any failed query is reported as
        // kNoInterface.
        instance->release();
        if (result != kResultOk) *obj = nullptr;
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown* context) {
    // The new context is referenced before the old is released, so passing the held context again
    // does not free it; null clears it.
    if (context) context->addRef();
    if (hostContext_) hostContext_->release();
    hostContext_ = context;
    return kResultOk;
}

} // namespace Steinberg
