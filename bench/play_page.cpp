// Opening the play page: building its 295 widgets, binding them through a
// dispatcher over the real instrument root, and painting the page once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>

#include "engine/VyModuleRegistry.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/gui/PlayPage.h"
#include "resources/RuxResources.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// The DSP root's parent: takes the reports and ignores them.
class QuietParent : public ruxPlugin::CExternalInterfaceAdapter, public zpDSP_Parent {
public:
    // The adapter base is built with the DSP-parent interface id; both callbacks discard what they
    // receive.
    QuietParent() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
    void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t, float) override {}
    void childNotify(ruxPlugin::IDSPInterface*, int32_t) override {}
};

// Creates the application once per process, picking the offscreen platform unless QT_QPA_PLATFORM
// is already set, then registers the compiled-in resources and the VorlaSynth and Drop module
// types.
void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because Qt requires them to stay valid for as long as the
    // application exists.
    static int argc = 1;
    static char name[] = "bench_play_page";
    static char* argv[] = {name, nullptr};
    // The application is never deleted; later calls find it through QApplication::instance().
    new zpApplication(argc, argv);
    ruxRegisterResources();
    Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
    Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);
}

void BM_OpenPlayPage(benchmark::State& state) {
    ensureApplication();
    zpStreamInfo info;
    QuietParent parent;
    // The root is released only after the block below ends, so the dispatcher and host are
    // destroyed while it still exists.
    auto* root = new VorlaDSP(&parent, &info);
    {
        Dispatcher dispatcher(root);
        dispatcher.setNotificationFactory(new NotificationFactory);
        QWidget host;
        // The dispatcher's address is stored as a property on the host widget, which each page
        // gets as its parent.
        host.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
        QImage image(858, 489, QImage::Format_ARGB32_Premultiplied);
        for (auto _ : state) {
            auto* page = new PlayPage(&host);
            page->setRootDSP(root);
            image.fill(Qt::black);
            page->render(&image);
            benchmark::DoNotOptimize(image.constBits());
            // Deleting the page is left out of the timing; each iteration builds, binds and paints
            // a fresh page.
            state.PauseTiming();
            delete page;
            state.ResumeTiming();
        }
    }
    root->release();
}
BENCHMARK(BM_OpenPlayPage)->Unit(benchmark::kMillisecond);

}  // namespace
