// The editor's notifications while other threads change the instrument: a
// loader thread loads patches into the DSP root (its chunk record or its
// patch path, then its 130 values, as a real load does) while the audio
// thread renders a running rise and the GUI thread steps the tip index and
// runs the host's idle ticks that deliver the patch name, tip, curve levels
// and rise position. Run under
// ThreadSanitizer and AddressSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/instrument/gui/EditorIntegrationSupport.h"

namespace {

using namespace vorlatest;

struct Patch {
    std::string name;
    std::string path;
    std::vector<char> record;  // the DSP root's chunk record (empty: load by path)
    std::vector<float> values;  // the 130 flat parameters
};

// Two patches that differ in every curve group and in name.
std::array<Patch, 2> makePatches(Instrument& instrument) {
    std::array<Patch, 2> patches;
    const struct {
        const char* path;
        const char* name;
        float begin, close;
    } made[2] = {{"Factory/Rises/Alpha Sweep", "Alpha Sweep", 0.125f, 0.875f},
                 {"User/A much longer name for the second patch", "A much longer name for the second patch", 0.75f,
                  0.25f}};
    for (int k = 0; k < 2; ++k) {
        Patch& p = patches[k];
        p.path = made[k].path;
        p.name = made[k].name;
        p.values.resize(VorlaDSP::kNumParameters);
        for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) p.values[i] = instrument.router->getParameter(i);
        for (int g = 0; g < 18; ++g) {
            const int32_t flat = VorlaDSP::kSynthFirst + curveBeginParameter(g);
            p.values[flat] = made[k].begin;
            p.values[flat + 1] = made[k].close;
        }
    }
    // The first patch travels as the root's chunk record, the second by path.
    instrument.router->setData(VorlaDSP::kDataPatchPath, patches[0].path.c_str(),
                               static_cast<int32_t>(patches[0].path.size() + 1));
    int32_t size = 0;
    const auto* record = static_cast<const char*>(instrument.router->getData(VorlaDSP::kDataChunkK, &size));
    if (record && size > 0) patches[0].record.assign(record, record + size);
    return patches;
}

// A load of p on the calling thread: the patch text, then the values.
void load(Instrument& instrument, const Patch& p) {
    ruxPlugin::IDSPInterface* router = instrument.router;
    if (!p.record.empty())
        router->setData(VorlaDSP::kDataChunkK, p.record.data(), static_cast<int32_t>(p.record.size()));
    else
        router->setData(VorlaDSP::kDataPatchPath, p.path.c_str(), static_cast<int32_t>(p.path.size() + 1));
    for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) router->setParameter(i, p.values[i]);
}

TEST(EditorStress, PatchLoadsOnAnotherThreadWhileIdlesDeliverTheNotifications) {
    Instrument instrument;
    ASSERT_NE(instrument.gui, nullptr);
    ASSERT_NE(instrument.dispatcher->getNotificationFactory(), nullptr);
    BoundWidgets widgets(instrument.gui->PluginFrame);
    const std::array<Patch, 2> patches = makePatches(instrument);
    ASSERT_FALSE(patches[0].record.empty());
    const std::set<QString> names = {QString::fromStdString(patches[0].name),
                                     QString::fromStdString(patches[1].name)};

    const int32_t block = 256;
    instrument.prepare(block);
    instrument.noteOn();
    instrument.tick();

    AudioThread audio(instrument, block);
    audio.start();
    std::atomic<bool> loading{true};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        for (int i = 0; i < 120; ++i) {
            load(instrument, patches[i % 2]);
            ++loads;
            std::this_thread::yield();
        }
        loading = false;
    });

    int ticks = 0;
    std::set<int> dotPlaces;
    std::vector<std::string> wrong;
    // Until the loads are done and the rise has run for a while (about
    // 0.4 s of audio: the dot moves a few pixels).
    while (loading.load() || ticks < 20 || audio.blocks() < 64) {
        // The controller steps the tip on the GUI thread.
        const int32_t tip = ticks % 3 == 0 ? -(ticks % 29) : ticks % 17;
        if (ticks % 2 == 0) instrument.router->setData(VorlaDSP::kDataTipIndex, &tip, sizeof tip);
        instrument.tick();
        QCoreApplication::processEvents();
        ++ticks;
        for (const QString& text : {widgets.name->offLook().text(), widgets.name->onLook().text()})
            if (!names.count(text) && text != "Default" && wrong.size() < 5) wrong.push_back(text.toStdString());
        const int picture = widgets.tip->position();
        if ((picture < 0 || picture > 11) && wrong.size() < 5) wrong.push_back("tip " + std::to_string(picture));
        for (CurveAdjust* c : widgets.curves) {
            const float s = c->startLevel();
            if ((s < 0.0f || s > 1.0f || std::isnan(s)) && wrong.size() < 5) wrong.push_back("level " + std::to_string(s));
        }
        dotPlaces.insert(widgets.curves[0]->markerX());
    }
    loader.join();
    // Rows set from outside reach the rise synth through the audio thread:
    // two more blocks after the last load take them all in before it stops.
    const int blocksAfterLoads = audio.blocks();
    while (audio.blocks() < blocksAfterLoads + 2) std::this_thread::yield();
    audio.stop();
    EXPECT_EQ(loads.load(), 120);
    EXPECT_TRUE(wrong.empty()) << "seen: " << (wrong.empty() ? "" : wrong.front());

    // The next tick shows the patch loaded last everywhere.
    const int32_t lastTip = -1;
    instrument.router->setData(VorlaDSP::kDataTipIndex, &lastTip, sizeof lastTip);
    instrument.tick();
    const Patch& last = patches[1];
    EXPECT_EQ(widgets.name->offLook().text().toStdString(), last.name);
    EXPECT_EQ(widgets.name->onLook().text().toStdString(), last.name);
    EXPECT_EQ(widgets.tip->position(), 11);  // -1 of twelve pictures
    for (int g = 0; g < 18; ++g) {
        const int32_t flat = VorlaDSP::kSynthFirst + curveBeginParameter(g);
        EXPECT_FLOAT_EQ(widgets.curves[g]->startLevel(), instrument.router->getParameter(flat)) << g;
        EXPECT_FLOAT_EQ(widgets.curves[g]->endLevel(), instrument.router->getParameter(flat + 1)) << g;
    }
    // The rise ran during the loads: the dot was drawn and travelled.
    dotPlaces.erase(CurveAdjust::kHiddenMarker);
    EXPECT_GE(dotPlaces.size(), 2u);
}

// Widgets that go while announcements keep coming from other threads: each
// editor opening binds the same notifications anew, and closing it drops
// them, with the loader and the audio thread running throughout.
TEST(EditorStress, WidgetsComeAndGoWhileAnotherThreadAnnounces) {
    Instrument instrument;
    ASSERT_NE(instrument.gui, nullptr);
    const std::array<Patch, 2> patches = makePatches(instrument);
    const int32_t block = 256;
    instrument.prepare(block);
    instrument.noteOn();

    AudioThread audio(instrument, block);
    audio.start();
    std::atomic<bool> running{true};
    std::thread loader([&] {
        for (int i = 0; running.load(); ++i) {
            load(instrument, patches[i % 2]);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 12; ++round) {
        BoundWidgets widgets(instrument.gui->PluginFrame);
        for (int i = 0; i < 4; ++i) instrument.tick();
        const QString text = widgets.name->offLook().text();
        EXPECT_TRUE(text == QString::fromStdString(patches[0].name) ||
                    text == QString::fromStdString(patches[1].name))
            << text.toStdString();
    }
    running = false;
    loader.join();
    audio.stop();
    instrument.tick();
}

} // namespace
