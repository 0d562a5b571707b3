// Every way the editor sets a value on the GUI thread, with audio rendering
// on its own thread throughout: the play page's knobs, faders, curve editor,
// combo box and button, the setup page's combo boxes and dial (some bound to
// the rise synth's own rows, "./patch/synth/..."), a fader that moves its
// partner with Shift held, and patch loads chosen from the preset menu. The
// values reach the modules only through the DSP root's hand-over to the
// audio thread; run under ThreadSanitizer, a write to a module from the GUI
// thread is a reported race.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "instrument/plugin/VorlaController.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/ruxBqx.h"
#include "tests/instrument/gui/EditorIntegrationSupport.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

using namespace vorlatest;
using Rux::Vy::VorlaSynth;

bool setsShiftHeld = false;
Qt::KeyboardModifiers setsKeyState() { return setsShiftHeld ? Qt::ShiftModifier : Qt::NoModifier; }

// A widget of the editor and what it is bound to.
struct EditorSetWidget {
    const char* name;
    int32_t flat;  // the instrument's flat index of its parameter
    bool onSetupPage;
};

constexpr int32_t kEditorSetsSynthRow = VorlaDSP::kSynthFirst;
const EditorSetWidget kEditorSetWidgets[] = {
    {"MPKnob2", 13, false},                                           // knob, a root row
    {"MPFaderSGB", 20, false},                                        // paired fader
    {"MPCurveAdjust2", 22, false},                                    // curve editor
    {"MPCombo2_10", kEditorSetsSynthRow + VorlaSynth::SweepOscMode, false},     // combo box
    {"MPButton1_2", kEditorSetsSynthRow + VorlaSynth::Inverted, false},         // button
    {"SP_Combo1", kEditorSetsSynthRow + VorlaSynth::SyncMode, true},            // bound to ./patch/synth/...
    {"SP_Combo2", kEditorSetsSynthRow + VorlaSynth::SyncOffsetBars, true},
    {"SP_Combo3", kEditorSetsSynthRow + VorlaSynth::SyncOffsetFine, true},
    {"SP_Combo5", kEditorSetsSynthRow + VorlaSynth::TransposeUpSwitchNote, true},
    {"paramPitchBendRange", kEditorSetsSynthRow + VorlaSynth::LowCutFrequency, true},  // dial, a root row
};

// Two settings files in the user's preset folder that differ in every
// curve group.
void writeEditorSetsPresets(VorlaController& controller, Instrument& instrument) {
    for (int k = 0; k < 2; ++k) {
        auto* data = new ruxBqxData;
        data->addRef();
        for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) data->values.push_back(instrument.router->getParameter(i));
        for (int32_t i = 0; i < 90; ++i) data->values[VorlaDSP::kSynthFirst + i] = k == 0 ? 0.25f : 0.75f;
        const std::string path =
            controller.presetFolder().toStdString() + (k == 0 ? "Sets Low.bqx" : "Sets High.bqx");
        ruxBqxWriter writer(rux::fourCC("tVrl"));
        EXPECT_TRUE(writer.write(data, path.c_str())) << path;
        data->release();
    }
    controller.getPresetBrowser()->rescan();
}

} // namespace

TEST(EditorSets, GuiThreadSetsReachTheModulesOnlyThroughTheRootsHandOver) {
    // The preset folder of this run, not the user's.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const auto previousQuery = zpApplication::setKeyboardModifiersQuery(&setsKeyState);

    Instrument instrument;
    ASSERT_NE(instrument.gui, nullptr);
    VorlaController* controller = static_cast<VorlaPlugin*>(instrument.plugin.get())->getController();
    ASSERT_NE(controller, nullptr);
    writeEditorSetsPresets(*controller, instrument);
    PresetBrowser* browser = controller->getPresetBrowser();
    ASSERT_EQ(browser->itemCount(), 2);

    const int32_t block = 128;
    instrument.prepare(block);
    instrument.noteOn();
    AudioThread audio(instrument, block);
    audio.start();

    // Rounds of sets through the widgets of one page, each widget's value
    // signal as a gesture emits it; every eighth round a preset chosen from
    // the menu; the host's idle between rounds. The last round sets 0.6.
    auto drive = [&](const std::vector<const EditorSetWidget*>& page, bool presets) {
        std::vector<QObject*> widgets;
        for (const EditorSetWidget* w : page) {
            QObject* found = instrument.gui->findChild<QObject*>(QString::fromLatin1(w->name));
            EXPECT_NE(found, nullptr) << w->name;
            if (found) widgets.push_back(found);
        }
        const double steps[] = {0.0, 0.3, 1.0, 0.6};
        const int start = audio.blocks();
        for (int round = 0; round < 40 || audio.blocks() < start + 100; ++round) {
            const double v = steps[round % 4];
            // The paired fader moves its partner too when Shift is held.
            setsShiftHeld = round % 2 == 1;
            for (QObject* w : widgets)
                QMetaObject::invokeMethod(w, "valueChanged", Qt::DirectConnection, Q_ARG(double, v));
            setsShiftHeld = false;
            if (presets && round % 8 == 0) browser->loadPatchByIndex(static_cast<unsigned>(round / 8 % 2));
            instrument.tick();
            QCoreApplication::processEvents();
        }
        for (QObject* w : widgets)
            QMetaObject::invokeMethod(w, "valueChanged", Qt::DirectConnection, Q_ARG(double, 0.6));
    };
    std::vector<const EditorSetWidget*> playPage, setupPage;
    for (const EditorSetWidget& w : kEditorSetWidgets) (w.onSetupPage ? setupPage : playPage).push_back(&w);
    drive(playPage, true);
    // The setup page is built when it is first opened.
    instrument.gui->getController()->triggerAction("SetupPage");
    drive(setupPage, false);
    // The values set last reach the modules by the next block.
    const int seen = audio.blocks();
    while (audio.blocks() < seen + 2) std::this_thread::yield();
    audio.stop();
    zpApplication::setKeyboardModifiersQuery(previousQuery);
    if (previousDataHome.isEmpty()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", previousDataHome);

    for (const EditorSetWidget& w : kEditorSetWidgets) {
        const float moduleValue = w.flat >= VorlaDSP::kSynthFirst
                                      ? instrument.dsp->synth()->getParameter(w.flat - VorlaDSP::kSynthFirst)
                                      : instrument.router->getParameter(w.flat);
        EXPECT_FLOAT_EQ(moduleValue, 0.6f) << w.name;
        EXPECT_FALSE(instrument.dsp->isPending(w.flat)) << w.name;
    }
}
