// Random property strings into a skin layer: every header, token shape,
// escape and number form, then written back and read once more.

#include <QGuiApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

void ensureApplication() {
    static QGuiApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "render_data";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    RenderData layer;
    layer.fromString(text, true);
    layer.fromString(text, false);
    RenderData copy;
    copy.fromString(layer.toString(), true);
    if (copy.toString() != layer.toString()) __builtin_trap();
    return 0;
}
