/*
 * Fills the plug-in information record: defaults first, then what the configuration's Info/RTAS
 * section gives. Four-character codes are packed into integers, repeated flag elements are ORed
 * together, and name texts are cut to fit their buffers on UTF-8 boundaries. Construction also
 * registers resource and image sets and installs a mouse query that answers 0. Only after the
 * configuration has named the application does it create a logger registry and build its streams.
 */
#include "shell/CCorvexSuiteInitObject.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <cstring>

#include "framework/ruxLogger.h"
#include "framework/ruxTypes.h"
#include "resources/RuxResources.h"
#include "shell/CCorvexSuiteLoggerRegistry.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// The maker's name as the configuration's vendor text gives it.
constexpr char kDefaultVendorNames[] = "RuxWorks\nRUX";
constexpr char kDefaultProductNames[] = "CS unknown\nUnkn";

void copyText(char* dst, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    // A text that fits, terminator included, is copied whole. With capacity 4 and bytes 61 62 C3
    // A9, n starts at 3; src[3] is a continuation byte, so n drops to 2 and "ab" is kept.
    if (n >= capacity) {
        // Cut to fit, never inside a UTF-8 sequence.
        n = capacity - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The first character in the most significant byte; missing ones are zero.
int32_t packCode(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    uint32_t code = 0;
    // "CSpl" packs to 'C' << 24 | 'S' << 16 | 'p' << 8 | 'l', and "ab" gives 0x61620000;
    // characters past the fourth are ignored.
    for (int i = 0; i < 4; ++i) code = (code << 8) | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0u);
    return static_cast<int32_t>(code);
}

// The data of the element's first child as a text node; empty without one.
QString elementText(const QDomElement& element) {
    // A missing element, or one whose first child is not text, gives an empty string.
    return element.firstChild().toText().data();
}

QString childText(const QDomElement& parent, const char* name) {
    return elementText(parent.firstChildElement(QString::fromLatin1(name)));
}

int32_t childInt(const QDomElement& parent, const char* name) {
    // Empty or non-numeric text reads as 0.
    return childText(parent, name).toInt(nullptr, 10);
}

// OR of the values of every child element of that name.
int32_t orOfChildren(const QDomElement& parent, const char* name) {
    int32_t bits = 0;
    const QString tag = QString::fromLatin1(name);
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
        bits |= elementText(e).toInt(nullptr, 10);
    return bits;
}

// Answers 0 to every query, whatever the arguments.
intptr_t neverForwardMouse(int32_t, intptr_t, intptr_t, void*, float) { return 0; }

} // namespace

void PluginInfoRecord::setDefaults() {
    productId = rux::fourCC("CSpl");
    vendorId = rux::fourCC("Qvem");
    productVersion = 1;
    categories = 2048;
    inputStemFormat = 1;
    outputStemFormat = 1;
    sidechainStemFormat = -100;
    numMidiChannels = 0;
    infoText[0] = '\0';
    copyText(productNames, sizeof(productNames), kDefaultProductNames);
    copyText(vendorNames, sizeof(vendorNames), kDefaultVendorNames);
    auxOutputNames[0] = '\0';
    features = 0;
}

CCorvexSuiteInitObject::CCorvexSuiteInitObject() : ruxPlugin::CInitObject(ruxPlugin::kPluginInfoInterfaceId) {
    // Registering a set that is registered already changes nothing.
    ruxRegisterResources();
    ruxRegisterShellImageSets();
    zpApplication::setHostMouseQuery(neverForwardMouse);
    // Defaults go in first, so a document that cannot be read, or that lacks Info or RTAS, leaves
    // them in place.
    info_.setDefaults();
    QFile file(QStringLiteral(":/PluginConfig.xml"));
    readConfiguration(&file, &info_);
    // Made after readConfiguration, which sets the organisation and application names that the
    // registry's settings lookups use.
    auto* registry = new CCorvexSuiteLoggerRegistry();
    registry->recreateStreams();
}

CCorvexSuiteInitObject::~CCorvexSuiteInitObject() {
    delete loggerRegistry;
    clearInterfaces();
}

bool CCorvexSuiteInitObject::readConfiguration(QIODevice* device, PluginInfoRecord* record) {
    if (!device || !record) return false;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return false;
    QDomDocument document;
    const bool parsed = document.setContent(device);
    device->close();
    if (!parsed) return false;

    const QDomElement info = document.documentElement().firstChildElement(QStringLiteral("Info"));
    if (info.isNull()) return false;
    QString productName = childText(info, "SettingsProductName");
    // A SettingsProductName that is missing or empty falls back to Name.
    if (productName.isEmpty()) productName = childText(info, "Name");
    const QDomElement rtas = info.firstChildElement(QStringLiteral("RTAS"));
    // Both early returns come before any field is written, so the record stays untouched.
    if (rtas.isNull()) return false;

    // From here on each field is overwritten: a missing element sets a number to 0 and a name to
    // empty.
    record->productId = packCode(childText(rtas, "productID"));
    record->vendorId = packCode(childText(rtas, "vendorID"));
    record->productVersion = childInt(rtas, "productVersion");
    record->inputStemFormat = childInt(rtas, "inputStemFormat");
    record->outputStemFormat = childInt(rtas, "outputStemFormat");
    record->sidechainStemFormat = childInt(rtas, "sidechainStemFormat");
    record->numMidiChannels = childInt(rtas, "numMidiChannels");
    record->infoText[0] = '\0';
    record->features = orOfChildren(rtas, "feature");
    record->categories = orOfChildren(rtas, "productCategory");
    copyText(record->productNames, sizeof(record->productNames), childText(rtas, "productNames").toUtf8().constData());
    copyText(record->vendorNames, sizeof(record->vendorNames), childText(rtas, "vendorNames").toUtf8().constData());
    copyText(record->auxOutputNames, sizeof(record->auxOutputNames),
             childText(rtas, "auxOutputNames").toUtf8().constData());

    // Set only after a complete read.
    QCoreApplication::setOrganizationName(QStringLiteral("RuxWorks"));
    QCoreApplication::setApplicationName(productName);
    return true;
}
