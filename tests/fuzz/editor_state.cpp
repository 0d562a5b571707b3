// The editor's state block as hosts hand it back: random bytes go to
// isReadableState and to restoreState of a controller with two pages, one of
// them open. Both must agree, a refused block must leave page and cache as
// they were, and an accepted one must save and read back.

#include <QApplication>
#include <QDataStream>
#include <QWidget>

#include <cstddef>
#include <cstdint>

#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/Page.h"
#include "shell/gui/PageActions.h"

namespace {

// Reads its cached state back as a text.
class FuzzPage : public Page {
public:
    using Page::Page;
    bool saveState(QDataStream& out) override {
        out << kept;
        return true;
    }
    bool restoreState(QDataStream& in) override {
        in >> kept;
        return in.status() == QDataStream::Ok;
    }
    QString kept;
};

Page* makePage(QWidget* parent) { return new FuzzPage(parent); }

struct Rig {
    Rig() : controller(nullptr, nullptr, nullptr, nullptr, false) {
        area.resize(64, 48);
        controller.setPageParent(&area);
        PageFactory::instance().registerCreator("FuzzPage", makePage);
        PageFactory::instance().registerCreator("FuzzOther", makePage);
        controller.addAction("A", new CreatePageAction(&controller, "FuzzPage"));
        controller.addAction("B", new TogglePageAction(&controller, "FuzzOther"));
        controller.setDefaultPageAction("A");
    }
    QWidget area;
    CCorvexSuiteController controller;
};

Rig& rig() {
    static Rig* made = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return new Rig;
    }();
    return *made;
}

} // namespace

// fontconfig, loaded by the platform set-up, keeps its caches until exit.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    CCorvexSuiteController& c = r.controller;
    // What the editor's idle does: page switches post events to the page area.
    QCoreApplication::sendPostedEvents();
    if (!c.currentPage()) c.triggerAction("A");
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const bool readable = CCorvexSuiteController::isReadableState(bytes);

    const QString pageBefore = c.currentPageName();
    const auto cacheBefore = c.pageStates();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_3);
    const bool restored = c.restoreState(in, size > 0 && (data[0] & 1));
    if (restored != readable) __builtin_trap();
    if (!restored) {
        if (c.currentPageName() != pageBefore || c.pageStates() != cacheBefore) __builtin_trap();
        return 0;
    }
    // What was accepted saves into a block that reads whole.
    QByteArray back;
    {
        QDataStream out(&back, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_3);
        c.saveState(out);
    }
    if (!CCorvexSuiteController::isReadableState(back)) __builtin_trap();
    return 0;
}
