#include "host/vst3/VstContext.h"

#include <QDomDocument>
#include <QFile>

#include <cassert>
#include <cstring>
#include <thread>

#include "framework/ruxFactory.h"

namespace Steinberg::Vst {

namespace {

FUnknown* gLastProcessorContext = nullptr;
ruxPlugin::CInitObject* gSharedInitObject = nullptr;

} // namespace

void assertMainThread() {
    static const std::thread::id mainThread = std::this_thread::get_id();
    assert(std::this_thread::get_id() == mainThread && "VST 3 context state used off the host's main thread");
    (void)mainThread;
}

ContextRegistry<ruxPlugin::CPlugin>& pluginContextRegistry() {
    static ContextRegistry<ruxPlugin::CPlugin> registry;
    return registry;
}

ContextRegistry<RuxVstController>& controllerContextRegistry() {
    static ContextRegistry<RuxVstController> registry;
    return registry;
}

std::map<uint32_t, RuxVstProcess*>& processorTimerMap() {
    assertMainThread();
    static std::map<uint32_t, RuxVstProcess*> map;
    return map;
}

FUnknown* lastProcessorContext() {
    assertMainThread();
    return gLastProcessorContext;
}

void setLastProcessorContext(FUnknown* context) {
    assertMainThread();
    gLastProcessorContext = context;
}

ruxPlugin::CInitObject* sharedInitObject() {
    assertMainThread();
    return gSharedInitObject;
}

ruxPlugin::CInitObject* ensureSharedInitObject() {
    assertMainThread();
    if (gSharedInitObject == nullptr) {
        gSharedInitObject = rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }
    return gSharedInitObject;
}

void deleteSharedInitObject() {
    assertMainThread();
    delete gSharedInitObject;
    gSharedInitObject = nullptr;
}

QString readVstIdsValue(const char* key) {
    QFile file(QStringLiteral(":/") + QStringLiteral("PluginConfig.xml"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QDomDocument document;
    if (!document.setContent(&file)) return {};
    const QDomElement ids = document.documentElement().firstChildElement(QStringLiteral("VST_IDS"));
    if (ids.isNull()) return {};
    const QDomElement value = ids.firstChildElement(QString::fromUtf8(key));
    return value.isNull() ? QString() : value.text();
}

void readConfigFuid(int which, TUID out) {
    std::memset(out, 0, 16);
    const QByteArray text = readVstIdsValue(which == 1 ? "ControllerFUID" : "ProcessorFUID").toLatin1();
    if (text.size() != 32) return;
    auto hex = [&](int from, int count, bool& ok) { return text.mid(from, count).toULongLong(&ok, 16); };
    bool ok = true;
    bool part = false;
    const uint32_t a = static_cast<uint32_t>(hex(0, 8, part));
    ok = ok && part;
    const uint32_t b = static_cast<uint32_t>(hex(8, 4, part));
    ok = ok && part;
    const uint32_t c = static_cast<uint32_t>(hex(12, 4, part));
    ok = ok && part;
    unsigned char bytes[16] = {};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(a >> (8 * i));
    bytes[4] = static_cast<unsigned char>(b);
    bytes[5] = static_cast<unsigned char>(b >> 8);
    bytes[6] = static_cast<unsigned char>(c);
    bytes[7] = static_cast<unsigned char>(c >> 8);
    for (int i = 0; i < 8; ++i) {
        bytes[8 + i] = static_cast<unsigned char>(hex(16 + 2 * i, 2, part));
        ok = ok && part;
    }
    if (ok) std::memcpy(out, bytes, 16);
}

} // namespace Steinberg::Vst
