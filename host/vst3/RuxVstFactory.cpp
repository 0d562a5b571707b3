/*
 * Reads the plug-in's identity from the compiled-in XML configuration and builds the module's one
 * class factory from it. readVstIdsValue opens and parses the resource anew on each call and
 * returns one text below "VST_IDS". fuidFromConfigText turns a 32-hex-digit text into a class id,
 * and fillVstIdentity fills the shared identity record from these texts. getRuxVstPluginFactory,
 * under factoryMutex, builds the factory on its first call and registers the processor and
 * controller classes. releaseRuxVstPluginFactory clears gFactory, so the next get re-reads the
 * identity and builds a new factory.
 */
#include "host/vst3/RuxVstFactory.h"

#include <QDomDocument>
#include <QFile>

#include <cstring>
#include <mutex>

#include "resources/RuxResources.h"
#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

namespace {

// Configuration files are a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxConfigurationBytes = 4 * 1024 * 1024;

// Function-local static, built on first use; fillVstIdentity overwrites its fields each time a
// factory is built.
VstIdentity& identity() {
    static VstIdentity value;
    return value;
}

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

// Holds the module's own reference; read and written only while factoryMutex is held.
CPluginFactory* gFactory = nullptr;

// Accepts either letter case; -1 marks any other character, which makes fuidFromConfigText return
// an all-zero id.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each class record allows many instances and carries the SDK version text.
PClassInfo2 classRecord(const FUID& cid, const char* category, const std::string& name, uint32 flags,
                        const std::string& subCategories, const std::string& version) {
    PClassInfo2 info{};
    cid.toTUID(info.cid);
    info.cardinality = kManyInstances;
    copyString8(info.category, sizeof(info.category), category);
    copyString8(info.name, sizeof(info.name), name);
    info.classFlags = flags;
    copyString8(info.subCategories, sizeof(info.subCategories), subCategories);
    copyString8(info.vendor, sizeof(info.vendor), "");
    copyString8(info.version, sizeof(info.version), version);
    copyString8(info.sdkVersion, sizeof(info.sdkVersion), kVstSdkVersionText);
    return info;
}

} // namespace

// Stand-ins until the processor and controller classes are linked in; their
// own (strong) definitions replace these.
__attribute__((weak)) FUnknown* createRuxVstProcessInstance(void*) { return nullptr; }
__attribute__((weak)) FUnknown* createRuxVstControllerInstance(void*) { return nullptr; }

std::string readVstIdsValue(const char* key) {
    if (!key) return {};
    ruxRegisterResources();
    QFile file(QStringLiteral(":/PluginConfig.xml"));
    // An unreadable or oversized resource yields an empty text, as does a parse failure below.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigurationBytes) return {};
    QDomDocument document;
    if (!document.setContent(&file)) return {};
    const QDomElement ids = document.documentElement().firstChildElement(QStringLiteral("VST_IDS"));
    if (ids.isNull()) return {};
    const QDomElement value = ids.firstChildElement(QString::fromUtf8(key));
    if (value.isNull()) return {};
    return value.text().toUtf8().toStdString();
}

FUID fuidFromConfigText(const std::string& text) {
    if (text.size() != 32) return {};
    uint8 digits[32];
    for (size_t i = 0; i < 32; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return {};
        digits[i] = static_cast<uint8>(d);
    }
    // Each output byte comes from two hex digits, high digit first: "4F" gives 4*16+15 = 79.
    auto byteAt = [&](size_t i) { return static_cast<char>(digits[2 * i] * 16 + digits[2 * i + 1]); };
    // Text bytes 0-3, 4-5 and 6-7 are numbers stored low byte first.
    static constexpr size_t order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    TUID bytes;
    // Swaps the first three fields into stored order; text beginning "01020304" gives TUID bytes
    // 04 03 02 01.
    for (size_t i = 0; i < 8; ++i) bytes[i] = byteAt(order[i]);
    for (size_t i = 8; i < 16; ++i) bytes[i] = byteAt(i);
    return FUID::fromTUID(bytes);
}

FUID readConfigFuid(int which) {
    // Any value other than 1 reads the processor id.
    return fuidFromConfigText(readVstIdsValue(which == 1 ? "ControllerFUID" : "ProcessorFUID"));
}

const VstIdentity& vstIdentity() { return identity(); }

void fillVstIdentity() {
    VstIdentity& id = identity();
    id.processorClassId = readConfigFuid(0);
    id.controllerClassId = readConfigFuid(1);
    const std::string code = readVstIdsValue("VSTID2");
    uint32 unique = 0;
    // Packs up to four characters low byte first: "ABCD" gives 0x44434241. A shorter text leaves
    // the high bytes zero.
    for (size_t i = 0; i < 4 && i < code.size(); ++i) unique |= uint32(static_cast<uint8>(code[i])) << (8 * i);
    id.uniqueId = static_cast<int32>(unique);
    id.name = readVstIdsValue("Name");
    id.version = kVstVersionText;
    id.category = readVstIdsValue("Category");
}

IPluginFactory* getRuxVstPluginFactory() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // Each later call adds one reference for its caller.
    if (gFactory) {
        gFactory->addRef();
        return gFactory;
    }
    // The class records need the identity values, whichever entry point ran
    // first.
    fillVstIdentity();
    const VstIdentity& id = vstIdentity();

    PFactoryInfo info{};
    copyString8(info.vendor, sizeof(info.vendor), "RuxWorks");
    copyString8(info.url, sizeof(info.url), "https://www.ruxworks.com");
    copyString8(info.email, sizeof(info.email), "support@ruxworks.com");
    info.flags = PFactoryInfo::kUnicode;

    auto* factory = new CPluginFactory(info);
    factory->registerClass(
        classRecord(id.processorClassId, "Audio Module Class", id.name, kDistributable, id.category, id.version),
        createRuxVstProcessInstance);
    factory->registerClass(classRecord(id.controllerClassId, "Component Controller Class", id.name, 0, "", id.version),
                           createRuxVstControllerInstance);
    gFactory = factory; // the module's own reference
    gFactory->addRef(); // the caller's
    return gFactory;
}

FUnknown* ruxVstFactoryHostContext() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // Null before the first factory is built and after a release.
    return gFactory ? gFactory->getHostContext() : nullptr;
}

void releaseRuxVstPluginFactory() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // Only the module's reference is dropped here; callers release their own.
    if (gFactory) gFactory->release();
    gFactory = nullptr;
}

} // namespace Steinberg::Vst
