/*
 * Keeps the preset path, and the name derived from it, as zero-terminated heap strings beside the
 * engine instance; every other data id goes to the engine instance. Setting the path always
 * derives the name again, and each change is announced to the observer as user data. The state id
 * 'prst' sets the path and then reports the name to the program-name sink.
 */
#include "shell/CCorvexSuiteDSP.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <cstring>

#include "engine/VyPatch.h"
#include "framework/zpStreamInfo.h"

namespace {

// A zero-terminated copy of size bytes (one more byte when they do not end
// in a zero of their own).
char* copyBytes(const void* data, int32_t size) {
    // Allocates size + 1 bytes and writes the zero at index size even when the caller's bytes
    // already end in one; size must not be negative.
    auto* copy = new char[static_cast<size_t>(size) + 1];
    std::memcpy(copy, data, static_cast<size_t>(size));
    copy[size] = '\0';
    return copy;
}

} // namespace

CCorvexSuiteDSP::CCorvexSuiteDSP(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IStreamInfoInterface* streamInfo)
    : Rux::Vy::VyInstance(dynamic_cast<zpDSP_Parent*>(parent), dynamic_cast<zpStreamInfo*>(streamInfo)),
      rux::CInterfaceComponent(ruxPlugin::kDSPInterfaceId) {
    static const char kDefaultPath[] = "/Default";
    // sizeof counts the terminator, giving 9 bytes, so the path becomes "/Default" and the derived
    // name "Default".
    setData(DataIdPresetPath, kDefaultPath, static_cast<int32_t>(sizeof(kDefaultPath)));
    QFile file(QStringLiteral(":/PluginConfig.xml"));
    configureFromDocument(&file);
}

CCorvexSuiteDSP::~CCorvexSuiteDSP() {
    delete[] presetName_;
    delete[] presetPath_;
}

void CCorvexSuiteDSP::addDefaultAssignments(InstanceAssignments*) {}

bool CCorvexSuiteDSP::configureFromDocument(QIODevice* device) {
    // A device that is already open is read as it is; in either case it is closed after parsing.
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return false;
    QDomDocument document;
    const bool parsed = document.setContent(device);
    device->close();
    if (!parsed) return false;
    const QDomElement configure = document.documentElement().firstChildElement(QStringLiteral("ConfigureVyInstance"));
    if (configure.isNull()) return false;

    QString text;
    QTextStream out(&text);
    // Each child node, element or text, is written back as XML with no indentation, so the patch
    // text is the element's inner content.
    for (QDomNode child = configure.firstChild(); !child.isNull(); child = child.nextSibling()) child.save(out, 0);
    out.flush();
    // The engine reads patch text as UTF-8 bytes.
    const QByteArray bytes = text.toUtf8();
    configuredPatch_ = createPatch(bytes.constData(), static_cast<int32_t>(bytes.size()));
    if (!configuredPatch_) return false;
    // Listed, the engine instance owns it and renders it.
    addPatch(configuredPatch_);
    return true;
}

void CCorvexSuiteDSP::notifyData(int32_t id) {
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, id, 0.0f, nullptr, 0);
}

void CCorvexSuiteDSP::storeName(const char* bytes, int32_t size) {
    delete[] presetName_;
    // Fewer than two bytes, such as an empty string with its zero, clears the name.
    presetName_ = (bytes && size >= 2) ? copyBytes(bytes, size) : nullptr;
    notifyData(DataIdPresetName);
}

bool CCorvexSuiteDSP::setData(int32_t id, const void* data, int32_t size) {
    switch (id) {
    case DataIdPresetName:
        storeName(static_cast<const char*>(data), size);
        return true;
    case DataIdPresetPath: {
        delete[] presetPath_;
        presetPath_ = (data && size >= 2) ? copyBytes(data, size) : nullptr;
        // The name is the part after the last '/'.
        const char* name = presetPath_ ? presetPath_ : "";
        // With no path the name is "", which gives size 1 and so clears the name; the path "/a/b"
        // gives the name "b" with size 2.
        if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
        storeName(name, static_cast<int32_t>(std::strlen(name)) + 1);
        notifyData(DataIdPresetPath);
        return true;
    }
    case DataIdReportPresetName:
        if (programNameSink_) programNameSink_->programNameChanged(presetName_);
        return true;
    case DataIdPresetState:
        setData(DataIdPresetPath, data, size);
        // Reports the name derived from the new path at once.
        setData(DataIdReportPresetName, nullptr, 0);
        return true;
    default:
        return Rux::Vy::VyInstance::setData(id, data, size);
    }
}

const void* CCorvexSuiteDSP::getData(int32_t id, int32_t* size) {
    const char* text = nullptr;
    if (id == DataIdPresetName) text = presetName_;
    else if (id == DataIdPresetPath || id == DataIdPresetState) text = presetPath_;
    // An id with no stored text goes to the engine instance, so a cleared name or path is answered
    // there.
    if (!text) return Rux::Vy::VyInstance::getData(id, size);
    if (size) *size = static_cast<int32_t>(std::strlen(text)) + 1;
    return text;
}

// Only index 0 names a state id; the 0 given for any other index ends the list.
int32_t CCorvexSuiteDSP::getStateDataId(int32_t index) { return index == 0 ? DataIdPresetState : 0; }

void CCorvexSuiteDSP::setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) {
    prepare(dynamic_cast<zpStreamInfo*>(streamInfo));
}

int32_t CCorvexSuiteDSP::process(const ProcessBlockArgs& args) {
    processPendingMidi();
    return Rux::Vy::VyInstance::process(args);
}

bool CCorvexSuiteDSP::postMidi(const uint8_t*) { return true; }

void CCorvexSuiteDSP::processPendingMidi() {}
