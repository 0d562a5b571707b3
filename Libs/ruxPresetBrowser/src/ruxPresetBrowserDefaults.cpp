/*
 * Implements the host program interfaces on top of the owner's PresetBrowser: program changes
 * become loadPatchByIndex calls, run directly or queued to the browser's thread, and program names
 * and paths are read from the browser's published list and copied into host buffers. Every entry
 * point asks getPresetBrowser() first and answers false, 0 or -1 without a browser.
 */
#include "Libs/ruxPresetBrowser/src/ruxPresetBrowserDefaults.h"

#include <QMetaObject>
#include <QThread>

#include <cstring>

namespace ruxPresetBrowser {
namespace {

bool copyText(const QString& text, char* dst, uint32_t* size) {
    if (!size) return false;
    // A missing size pointer is left untouched; the other empty cases set *size to 0.
    if (text.isEmpty() || !dst || *size == 0) {
        *size = 0;
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    const auto length = static_cast<uint32_t>(bytes.size());
    if (length < *size) {
        // The byte array ends with a zero, so length + 1 bytes include the terminator.
        std::memcpy(dst, bytes.constData(), length + 1);
        *size = length;
    } else {
        // Example: *size 8 and "Drums/Kick" (10 bytes) give "Drums/K" plus a zero, and *size stays
        // 8.
        std::memcpy(dst, bytes.constData(), *size - 1);
        dst[*size - 1] = 0;
    }
    return true;
}

} // namespace

bool ProgramChangeDefaultImpl::programChange(int32_t index) {
    PresetBrowser* browser = getPresetBrowser();
    if (!browser) return false;
    // A negative index becomes a huge unsigned value, which loadPatchByIndex rejects.
    if (QThread::currentThread() == browser->thread()) return browser->loadPatchByIndex(static_cast<unsigned>(index));
    // The load itself runs later on the browser's thread; what can be known
    // now is whether the program exists.
    if (index < 0 || index >= browser->itemCount()) return false;
    // The result only says whether the call was queued; whether the preset file still exists is
    // checked later on the browser's thread.
    return QMetaObject::invokeMethod(browser, "loadPatchByIndex", Qt::QueuedConnection,
                                     Q_ARG(unsigned int, static_cast<unsigned>(index)));
}

int32_t ProgramChangeDefaultImpl::getCurrentProgram() {
    PresetBrowser* browser = getPresetBrowser();
    return browser ? browser->currentProgram() : -1;
}

int32_t ProgramListDefaultImpl::getProgramCount() {
    PresetBrowser* browser = getPresetBrowser();
    return browser ? browser->itemCount() : 0;
}

int32_t ProgramListDefaultImpl::getProgramName(int32_t index, char* dst, uint32_t* size) {
    PresetBrowser* browser = getPresetBrowser();
    return copyText(browser ? browser->itemName(index) : QString(), dst, size) ? 1 : 0;
}

bool ProgramListDefaultImpl::getProgramPath(int32_t index, char* dst, uint32_t* size) {
    PresetBrowser* browser = getPresetBrowser();
    return copyText(browser ? browser->itemPath(index) : QString(), dst, size);
}

bool LoadDefaultPresetImpl::loadDefaultPreset() {
    PresetBrowser* browser = getPresetBrowser();
    if (!browser || browser->itemCount() == 0) return false;
    // indexOfItem gives 0 when no "Default" exists, so the first preset loads.
    return browser->loadPatchByIndex(browser->indexOfItem(QStringLiteral("Default")));
}

} // namespace ruxPresetBrowser
