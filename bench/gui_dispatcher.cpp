// A data announcement made off the GUI thread, through the announcing DSP's
// observer chain into the dispatcher, with 300 "/user:" records bound.

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "framework/ParameterInfo.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/Notification.h"

namespace {

const ParameterInfo kTable[1] = {{0, "Level", 0, 0.5f, "Level", &zpTypes::percent, "", 0, nullptr}};

class Source : public zpDSP {
public:
    explicit Source(zpDSP_Parent* parent) : zpDSP(parent, nullptr) { setParameterTable(kTable, 1, 1); }
};

class Quiet : public Notification {
public:
    using Notification::Notification;
    bool trigger() override { return true; }
};

void BM_AnnouncementOffTheGuiThread(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    zpDSP_Parent root;
    // Ten announcing objects; the measured one holds its share of the records.
    std::vector<std::unique_ptr<Source>> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(std::make_unique<Source>(&root));
    std::unique_ptr<Dispatcher> dispatcher;
    QObject widget;
    // The dispatcher's GUI thread is the one that makes it; the benchmark
    // announces from another.
    std::thread([&] {
        dispatcher = std::make_unique<Dispatcher>(&root);
        for (int i = 0; i < records; ++i) {
            Source* s = sources[static_cast<size_t>(i % 10)].get();
            dispatcher->addNotification(&widget, s, 1000 + i / 10, new Quiet(s, 1000 + i / 10, &widget), true);
        }
    }).join();
    Source* announcer = sources[3].get();
    zpObserver* chain = announcer->getObserver();
    for (auto _ : state) chain->notify(announcer, NotifyUserData, 1017, 0.0f, nullptr, 0);
    std::thread([&] { dispatcher.reset(); }).join();
}
BENCHMARK(BM_AnnouncementOffTheGuiThread)->Arg(300)->Arg(3000);

} // namespace
