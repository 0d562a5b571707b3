// The instrument's editor: its main form against the form's transcription,
// and the editor as the product's plug-in object builds it (real DSP root,
// Router and controller): size, pages, the setup button, the bindings of the
// INVERT button and its LED, and the parameter keys and paths the forms use.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "framework/ruxFactory.h"
#include "framework/ruxNode.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/gui/PlayPage.h"
#include "instrument/gui/SetupPage.h"
#include "instrument/gui/VorlaGUI.h"
#include "instrument/plugin/VorlaController.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "shell/Router.h"
#include "shell/gui/BlurThread.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/PageActions.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

namespace {

// ---- the main form ----

struct Layer {
    // Name of the widget property holding one render layer.
    const char* property;
    // That layer's text as written in the table, before normalised() turns it into the widget's
    // form.
    const char* text;
};

// One row of the form table: what a widget must be called, what class it is, where it sits, its
// font, tooltip, target and render layers.
struct FormRow {
    const char* name;
    const char* className;
    // Empty means the widget sits directly on the form, which the check names "Vorla".
    const char* parent;  // "" for the form
    QRect geometry;
    // Empty means the row's font is not checked.
    const char* family;  // "" when the form sets no font
    int pointSize;
    // "*" means the tooltip need only be non-empty.
    const char* tooltip;
    // nullptr is compared as an empty target string.
    const char* target;  // nullptr when none is set
    std::vector<Layer> layers;
};

// Sets all four bump values to 10; as a string literal it joins the literal next to it into one
// layer text.
#define B10 "bumpLeft[int]=10;bumpTop[int]=10;bumpRight[int]=10;bumpBottom[int]=10;"
// Sets all four bump values to 2.
#define B2 "bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;"
// Opening of a render layer text whose next field is the pixmap animation path.
#define PX "#OBJECT#RenderData:pixmapAnimation[QString]="

// Built once on the first call and kept for the whole program; the rows follow the order the test
// lists the widgets in.
const std::vector<FormRow>& mainForm() {
    static const std::vector<FormRow> rows = {
        {"BackFrame", "zpFrame", "", {0, 0, 858, 520}, "", 0, "", nullptr,
         {{"renderData", PX "png/VorlaBackground.png;"}}},
        {"Logo", "zpFrame", "BackFrame", {13, 5, 122, 23}, "uni 05_64", 15, "*", "./CS_Controller/ShowVersion",
         {{"renderData", PX "png/Logo.png;textColor[QColor]=0xff2f9aff;"}}},
        {"VorlaButton3", "zpPushButton", "BackFrame", {369, 8, 18, 20}, "uni 05_64", 6,
         "Save Setting ( Shift: Save Without Dialog)", "./VorlaController/SavePatch",
         {{"renderOffData", PX "png/Buttons/ButtonDiskOff.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;"},
          {"renderOnData", PX "png/Buttons/ButtonDiskOn.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"}}},
        {"PatchName", "zpPushButton", "BackFrame", {388, 5, 222, 26}, "Archivo Black", 7, "See Settings Menu",
         "./patch/synth/user:1030|./VorlaController/OpenPatchMenu",
         {{"renderOffData", PX "png/Elements/BorderedFrameGreenBlack.png;pixmapAlignment[Alignment]=Center;" B10
                            "text[QString]=Default;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;"},
          {"renderOnData", PX "png/Elements/BorderedFrameGreenBlack.png;pixmapAlignment[Alignment]=Center;" B10
                           "text[QString]=Default;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;"}}},
        {"VorlaButton1", "zpPushButton", "BackFrame", {611, 8, 14, 19}, "uni 05_64", 6, "Load previous preset",
         "./VorlaController/PresetLeft",
         {{"render8Data", PX "png/Buttons/ButtonLeftGrey.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff564538;"},
          {"renderOffData", PX "png/Buttons/ButtonLeftOff.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;"},
          {"renderOnData", PX "png/Buttons/ButtonLeftOn.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"}}},
        {"VorlaButton2", "zpPushButton", "BackFrame", {625, 8, 16, 19}, "uni 05_64", 6, "Load next preset",
         "./VorlaController/PresetRight",
         {{"render8Data", PX "png/Buttons/ButtonRightGrey.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff564538;"},
          {"renderOffData", PX "png/Buttons/ButtonRightOff.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;"},
          {"renderOnData", PX "png/Buttons/ButtonRightOn.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"}}},
        {"MultiDisplay", "MultiPurposeDisplay", "BackFrame", {152, 5, 206, 26}, "Archivo Black", 7, "Info Display", nullptr,
         {{"renderData", "#OBJECT#RenderData:" B10 "text[QString]=Saw Tooth;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;"},
          {"render2Data", PX "png/Elements/BorderedFrameGreenBlack.png;pixmapAlignment[Alignment]=Center;" B10
                          "textAlignment[Alignment]=Center;textColor[QColor]=0xff007dff;"}}},
        {"SetupPageButton", "zpPushButton", "BackFrame", {754, 8, 25, 19}, "", 0, "Show setup page",
         "./CS_Controller/SetupPage",
         {{"renderOffData", PX "png/Buttons/WrenchOff.png;"}, {"renderOnData", PX "png/Buttons/WrenchOn.png;"}}},
        {"VorlaButton4", "zpPushButton", "BackFrame", {641, 8, 28, 19}, "uni 05_64", 6, "Create Random Patch, Yeah!",
         "./VorlaController/Randomize",
         {{"renderOffData", PX "png/Buttons/ButtonRandOff.png;textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;"},
          {"renderOnData", PX "png/Buttons/ButtonRandOn.png;" B10 "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"}}},
        {"zpFrame_1", "zpFrame", "BackFrame", {788, 10, 56, 19}, "", 0, "", nullptr,
         {{"renderData", PX "png/Labels/RUX.png;"}}},
        {"PageFrame", "zpFrame", "BackFrame", {0, 31, 860, 489}, "", 0, "", nullptr,
         {{"renderData", PX "png/VorlaBackground.png;"}}},
        {"MPButton1_2", "zpSoloMuteButton", "BackFrame", {669, 8, 44, 19}, "Arial", 7,
         "Swap All Start & End Values (Temporarily, Internally)", "Inverted",
         {{"renderOffData", PX "png/Elements/BorderedFrameGreenBlack.png;" B2 "text[QString]=INVERT;textOffset[QPoint]=0 1;"
                            "textAlignment[Alignment]=Center;textColor[QColor]=0xff00ffe4;prerender[bool]=1;"},
          {"renderOnData", PX "png/Buttons/ButtonFrameOn.png;" B2 "text[QString]=INVERT;textOffset[QPoint]=0 1;"
                           "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;prerender[bool]=1;"}}},
        // The LED inside the INVERT button shows that button's parameter.
        {"AutoLED_41", "zpFrame", "MPButton1_2", {34, 12, 11, 7}, "", 0, "", "Inverted",
         {{"renderData", PX "png/AutomationLED/AutoLED1_00.png;"}}},
        {"MPButton1_3", "zpSoloMuteButton", "BackFrame", {714, 8, 36, 19}, "Arial", 7,
         "Swap All Start & End Values (Permanently Applied To Parameters)", "./VorlaController/FixPatch",
         {{"renderOffData", PX "png/Elements/BorderedFrameGreenBlack.png;" B2 "text[QString]=SWAP;textOffset[QPoint]=0 1;"
                            "textAlignment[Alignment]=Center;textColor[QColor]=0xff00ffe4;prerender[bool]=1;"},
          {"renderOnData", PX "png/Buttons/ButtonFrameOn.png;" B2 "text[QString]=SWAP;textOffset[QPoint]=0 1;"
                           "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;prerender[bool]=1;"}}},
    };
    return rows;
}

// A layer text as the widget gives it back after reading it.
QString normalised(const char* text) {
    // Reads the text and writes it out again, so the expectation takes the same form as the
    // property the widget gives back, whatever spacing or order the table's text has.
    RenderData layer;
    layer.fromString(QString::fromUtf8(text), true);
    return layer.toString();
}

TEST(VorlaMainForm, WidgetsMatchTheFormTranscription) {
    shelltest::ensureApplication();
    QWidget form;
    Ui_Vorla ui;
    // setupUi builds every widget of the form on a plain QWidget.
    ui.setupUi(&form);
    EXPECT_EQ(form.objectName(), "Vorla");
    EXPECT_EQ(form.size(), QSize(858, 520));
    EXPECT_EQ(form.windowTitle(), "Form");

    // The form record holds the widgets in table order.
    const QWidget* inOrder[] = {ui.BackFrame,    ui.Logo,           ui.VorlaButton3, ui.PatchName, ui.VorlaButton1,
                                ui.VorlaButton2, ui.MultiDisplay,   ui.SetupPageButton, ui.VorlaButton4,
                                ui.zpFrame_1,    ui.PageFrame,      ui.MPButton1_2,  ui.AutoLED_41, ui.MPButton1_3};
    // The loop indexes both lists with one counter, so they must be the same length or inOrder[i]
    // would run past its end.
    ASSERT_EQ(std::size(inOrder), mainForm().size());
    for (size_t i = 0; i < mainForm().size(); ++i) {
        const FormRow& row = mainForm()[i];
        // Every failure inside the loop is reported with the row's widget name.
        SCOPED_TRACE(row.name);
        const QWidget* w = inOrder[i];
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), row.name);
        EXPECT_STREQ(w->metaObject()->className(), row.className);
        // A row with an empty parent sits directly on the form.
        EXPECT_EQ(w->parentWidget()->objectName(), *row.parent ? QString(row.parent) : QString("Vorla"));
        EXPECT_EQ(w->geometry(), row.geometry);
        if (*row.family) {
            EXPECT_EQ(w->font().family(), row.family);
            EXPECT_EQ(w->font().pointSize(), row.pointSize);
        }
        // A tooltip marked "*" only has to be present, not equal to a given text.
        if (std::string(row.tooltip) == "*")
            EXPECT_FALSE(w->toolTip().isEmpty()) << "a credits line";
        else
            EXPECT_EQ(w->toolTip(), row.tooltip);
        // A widget with no target property yields an invalid QVariant, whose string is empty,
        // matching the empty string used for nullptr.
        EXPECT_EQ(w->property("target").toString(), row.target ? row.target : "");
        // Layers not listed in a row are not checked.
        for (const Layer& layer : row.layers)
            EXPECT_EQ(w->property(layer.property).toString(), normalised(layer.text)) << layer.property;
    }

    // Settings the table lists beyond geometry and fonts.
    EXPECT_EQ(ui.Logo->font().styleStrategy(), QFont::PreferAntialias);
    EXPECT_EQ(ui.PatchName->font().weight(), 50);
    EXPECT_EQ(ui.PatchName->font().styleStrategy(), QFont::PreferAntialias);
    // The save, previous, next and random buttons share the same settings: not checkable,
    // automation -1 and automation layer 2.
    for (const zpPushButton* b : {ui.VorlaButton3, ui.VorlaButton1, ui.VorlaButton2, ui.VorlaButton4}) {
        EXPECT_FALSE(b->isCheckable()) << b->objectName().toStdString();
        EXPECT_EQ(b->automation(), -1) << b->objectName().toStdString();
        EXPECT_EQ(b->automationLayer(), 2) << b->objectName().toStdString();
    }
    EXPECT_TRUE(ui.SetupPageButton->isCheckable());
    EXPECT_FALSE(ui.SetupPageButton->autoExclusive());
    EXPECT_TRUE(ui.MPButton1_2->isCheckable());
    EXPECT_FALSE(ui.MPButton1_3->isCheckable());
    // Both solo/mute buttons start unchecked at value 0 with automation layer 6, though only
    // INVERT is checkable.
    for (const zpSoloMuteButton* b : {ui.MPButton1_2, ui.MPButton1_3}) {
        EXPECT_FALSE(b->isChecked());
        EXPECT_EQ(b->value(), 0.0);
        EXPECT_EQ(b->automationLayer(), 6);
    }
    EXPECT_EQ(ui.AutoLED_41->automation(), -1);
    EXPECT_EQ(ui.AutoLED_41->automationLayer(), 1);
}

// ---- the editor the plug-in builds ----

using PluginFactory = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>;

// Settings and data folders in a temporary folder for the whole program:
// the preset browser creates its user folder at start-up.
QTemporaryDir& privateFolders() {
    // Static, so one folder serves every test in the program; QTemporaryDir fills in the XXXXXX
    // part with a unique name.
    static QTemporaryDir dir(QDir::tempPath() + "/rux-vorla-editor-XXXXXX");
    return dir;
}

// Points the data and configuration environment variables and the QSettings paths into the
// temporary folder, so the tests write nothing into the user's real folders; it runs before the
// plug-in is created.
void usePrivateFolders() {
    QTemporaryDir& dir = privateFolders();
    // ASSERT_TRUE ends only this helper on failure; the callers go on.
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath("system-data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", dir.filePath("system-config").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system-config"));
    // Resets two of the standard folder bases: the first to an empty list, the second to the
    // system-data folder alone.
    setStandardFolderBases(5, {});
    setStandardFolderBases(6, {dir.filePath("system-data")});
}

// The init object is created once, on the first call, and shared by every test after that.
ruxPlugin::CInitObject* initObject() {
    static ruxPlugin::CInitObject* init = [] {
        // Without a display the offscreen platform is used, but a platform the environment already
        // sets is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }();
    return init;
}

// The plug-in is handed back through release() rather than deleted directly.
struct PluginDeleter {
    void operator()(ruxPlugin::CPlugin* p) const { p->release(); }
};

class VorlaEditor : public ::testing::Test {
protected:
    // Folders come first, then the init object and the application names, and only then the
    // plug-in, since the plug-in's start-up already uses them.
    void SetUp() override {
        usePrivateFolders();
        ASSERT_NE(initObject(), nullptr);
        QCoreApplication::setOrganizationName("RuxWorks");
        QCoreApplication::setApplicationName("theVorla");
        plugin.reset(PluginFactory::instance().create("RUXPluginInstance", &host));
        ASSERT_NE(plugin, nullptr);
        // The host is registered as an interface before the DSP and GUI interfaces are asked for.
        plugin->addInterface(&host);
        const int dspId = ruxPlugin::kDSPInterfaceId, guiId = ruxPlugin::kGUIInterfaceId;
        // Interfaces are looked up by an id passed by address; dynamic_cast gives null if the
        // result is not the expected type, which the ASSERTs catch.
        router = dynamic_cast<Router*>(plugin->getInterface(&dspId));
        ASSERT_NE(router, nullptr);
        gui = dynamic_cast<VorlaGUI*>(plugin->getInterface(&guiId));
        ASSERT_NE(gui, nullptr);
        // The plug-in's editor builds its pages when it is first opened.
        gui->showPages();
        controller = gui->getController();
    }
    // Blur workers and queued events are finished while the plug-in still exists; the second
    // processEvents handles what destroying it queued.
    void TearDown() override {
        BlurThread::waitForWorkers();
        QCoreApplication::processEvents();
        plugin.reset();
        QCoreApplication::processEvents();
    }
    // static_cast takes the factory's instance to be a VorlaPlugin.
    VorlaPlugin* vorla() const { return static_cast<VorlaPlugin*>(plugin.get()); }
    // Gives the flat index of the one parameter the widget is bound to; with none or several it
    // returns -100 minus the count, so -100 for none and -102 for two, values no index or -1 can
    // take.
    int32_t hostIndexOf(QObject* widget) const {
        const std::vector<zpDSP::zpParameter> bound = gui->getDispatcher()->connectionsOf(widget);
        if (bound.size() != 1) return -100 - static_cast<int32_t>(bound.size());
        return flatIndexOf(bound[0]);
    }
    // The instrument's flat index of a parameter of the root or of a module below it.
    int32_t flatIndexOf(const zpDSP::zpParameter& p) const {
        // A negative result means the router does not own the parameter.
        const int32_t own = router->hostIndexOf(p.owner, p.index);
        if (own >= 0) return own;
        auto* synth = static_cast<ruxPlugin::IDSPInterface*>(vorla()->getDSP()->synth());
        // The synth's own numbering starts 12 places into the flat list, so its index 91 becomes
        // 103; a parameter of anything else, or a negative index, gives -1.
        return p.owner == synth && p.index >= 0 ? p.index + 12 : -1;
    }

    shelltest::RecordingParent host;
    std::unique_ptr<ruxPlugin::CPlugin, PluginDeleter> plugin;
    Router* router = nullptr;
    VorlaGUI* gui = nullptr;
    CCorvexSuiteController* controller = nullptr;
};

TEST_F(VorlaEditor, OpensAtFixedSizeWithThePlayPageAndItsPartsWired) {
    EXPECT_EQ(gui->size(), QSize(858, 520));
    EXPECT_EQ(gui->PluginFrame->size(), QSize(858, 520));
    EXPECT_EQ(gui->PluginFrame->minimumSize(), QSize(858, 520));
    // Equal minimum and maximum sizes fix the frame's size.
    EXPECT_EQ(gui->PluginFrame->maximumSize(), QSize(858, 520)) << "the window cannot be resized";
    EXPECT_EQ(gui->PageFrame->parentWidget(), gui->BackFrame);
    EXPECT_EQ(gui->BackFrame->parentWidget(), gui->PluginFrame) << "the form is built on the plug-in frame";
    EXPECT_EQ(gui->PluginFrame->objectName(), "PluginFrame") << "the frame keeps its name";

    EXPECT_EQ(gui->PatchName->offLook().text(), "Default");
    EXPECT_EQ(gui->PatchName->onLook().text(), "Default");

    EXPECT_EQ(controller->defaultPageAction(), "PlayPage");
    EXPECT_EQ(controller->currentPageName(), "PlayPage");
    auto* play = qobject_cast<PlayPage*>(controller->currentPage());
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->parentWidget(), gui->PageFrame);
    EXPECT_EQ(controller->pageParent(), gui->PageFrame);
    EXPECT_EQ(controller->display(), gui->MultiDisplay);
    EXPECT_EQ(gui->MultiDisplay->textFormat(), "%n: %v %u");
    EXPECT_NE(qobject_cast<CreatePageWithDSPAction*>(controller->action("PlayPage")), nullptr);
    EXPECT_NE(qobject_cast<TogglePageAction*>(controller->action("SetupPage")), nullptr);
    // An empty return action for the setup page toggle.
    EXPECT_TRUE(qobject_cast<TogglePageAction*>(controller->action("SetupPage"))->getReturnAction().isEmpty());

    // With several bases the cast by name must give each base's own address, which for Ui_Vorla,
    // Ui_MainFrame and CCorvexSuiteGUI can differ from the editor's, so each is compared after a
    // static_cast.
    EXPECT_EQ(gui->qt_metacast("VorlaGUI"), static_cast<void*>(gui));
    EXPECT_EQ(gui->qt_metacast("Ui_Vorla"), static_cast<void*>(static_cast<Ui_Vorla*>(gui)));
    EXPECT_EQ(gui->qt_metacast("Ui_MainFrame"), static_cast<void*>(static_cast<Ui_MainFrame*>(gui)));
    EXPECT_EQ(gui->qt_metacast("CCorvexSuiteGUI"), static_cast<void*>(static_cast<CCorvexSuiteGUI*>(gui)));

    // One factory: the dispatcher owns it, the controller knows it.
    ASSERT_NE(gui->getNotificationFactory(), nullptr);
    EXPECT_EQ(gui->getDispatcher()->getNotificationFactory(), gui->getNotificationFactory());
    EXPECT_EQ(vorla()->getController()->getNotificationFactory(), gui->getNotificationFactory());
    EXPECT_EQ(vorla()->getController()->getGUI(), gui);
}

// Buttons smaller than their stretch margins (10 px on each side) show their
// pictures whole: the previous and next preset arrows, save, random and the
// two tip buttons, in each look, draw the picture as it is, every border
// included.
TEST_F(VorlaEditor, SmallButtonsShowTheirPicturesWhole) {
    // The four buttons of the main form and the two tip buttons, found by name anywhere below the
    // editor.
    const char* const names[] = {"VorlaButton1", "VorlaButton2", "VorlaButton3", "VorlaButton4", "MPPageTip",
                                 "MPPageTip_2"};
    for (const char* name : names) {
        auto* button = gui->findChild<zpPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        // Off, on and layer 8; a look without a first frame picture is skipped.
        for (RenderData* look : {&button->offLook(), &button->onLook(), &button->layer(8)}) {
            const zpPixmap picture = look->framePixmap(0);
            if (picture.isNull()) continue;
            SCOPED_TRACE(testing::Message() << name << " " << look->toString().toStdString());
            // Fitting the picture to the button's size must give the picture itself, pixel for
            // pixel, stretched nowhere.
            const QImage shown = look->fitToSize(picture, button->width(), button->height());
            EXPECT_EQ(shown.size(), button->size());
            // Both sides are converted to one pixel format first, so only the pixels decide the
            // comparison.
            EXPECT_TRUE(shown.convertToFormat(QImage::Format_ARGB32) == picture.convertToFormat(QImage::Format_ARGB32));
        }
    }
}

TEST_F(VorlaEditor, PatchNameAndPresetBrowserFollowThePatchPath) {
    VorlaDSP* dsp = vorla()->getDSP();
    PresetBrowser* browser = vorla()->getController()->getPresetBrowser();
    ASSERT_NE(browser, nullptr);
    const char path[] = "Rises/Big Lift";
    // sizeof takes in the closing null, so 15 bytes go out for the 14-character path.
    ASSERT_TRUE(static_cast<ruxPlugin::IDSPInterface*>(dsp)->setData(NotificationFactory::kPatchPath, path, sizeof path));
    // idle() lets the editor take up the new path: the name shows only the last part, while the
    // browser's item path has the ".bqx" ending.
    gui->idle();
    EXPECT_EQ(gui->PatchName->offLook().text(), "Big Lift");
    EXPECT_TRUE(browser->currentItemPath().endsWith("Rises/Big Lift.bqx")) << browser->currentItemPath().toStdString();

}

TEST_F(VorlaEditor, ClosingTheSetupPageFromInsideUnchecksTheSetupButton) {
    gui->SetupPageButton->click();
    EXPECT_TRUE(gui->SetupPageButton->isChecked());
    auto* setup = qobject_cast<SetupPage*>(controller->currentPage());
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->parentWidget(), gui->PageFrame);

    // The close comes from the page's own button, and events are processed before the checks so
    // any queued switch has run.
    setup->leaveSetupPage->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->currentPageName(), "PlayPage");
    EXPECT_FALSE(gui->SetupPageButton->isChecked());

    // Through the button again: open, close.
    gui->SetupPageButton->click();
    EXPECT_EQ(controller->currentPageName(), "SetupPage");
    gui->SetupPageButton->click();
    EXPECT_EQ(controller->currentPageName(), "PlayPage");
    EXPECT_FALSE(gui->SetupPageButton->isChecked());
}

TEST_F(VorlaEditor, InvertButtonAndItsLedShowTheInvertedParameter) {
    // Flat indices from the key order checked below: Inverted is 112, NoiseGainDepth 18.
    const int32_t inverted = 112, noiseGainDepth = 18;
    // Both the button and its LED are bound to exactly one parameter, and it is Inverted's.
    EXPECT_EQ(hostIndexOf(gui->MPButton1_2), inverted);
    EXPECT_EQ(hostIndexOf(gui->AutoLED_41), inverted);

    router->setAutomationState(noiseGainDepth, 1);
    // The LED stays at -1 while a different parameter is automated.
    EXPECT_EQ(gui->AutoLED_41->automation(), -1) << "another parameter's automation does not light it";
    router->setAutomationState(inverted, 1);
    EXPECT_EQ(gui->AutoLED_41->automation(), 1);
}

TEST_F(VorlaEditor, SetupPageControlsBindToTheSynthsParametersByPath) {
    ASSERT_TRUE(controller->triggerAction("SetupPage"));
    auto* setup = qobject_cast<SetupPage*>(controller->currentPage());
    ASSERT_NE(setup, nullptr);
    // By the key order below these are SyncMode 103, SyncOffsetBars 104, SyncOffsetFine 105,
    // TransposeUpSwitchNote 125 and LowCutFrequency 121.
    EXPECT_EQ(hostIndexOf(setup->SP_Combo1), 103);
    EXPECT_EQ(hostIndexOf(setup->SP_Combo2), 104);
    EXPECT_EQ(hostIndexOf(setup->SP_Combo3), 105);
    EXPECT_EQ(hostIndexOf(setup->SP_Combo5), 125);
    EXPECT_EQ(hostIndexOf(setup->paramPitchBendRange), 121);
    // A control with an empty target has no binding in the dispatcher.
    EXPECT_TRUE(gui->getDispatcher()->connectionsOf(setup->ShowTooltips).empty()) << "an empty target binds nothing";
    EXPECT_GT(setup->SP_Combo1->count(), 1) << "the choice list fills the box";
    EXPECT_EQ(setup->ShowTooltips->count(), 2);
}

TEST_F(VorlaEditor, EveryKeyResolvesThroughTheDSPRootAtItsFlatIndex) {
    // Each key's position in this list is its expected flat index; these first fifteen take 0 to
    // 14.
    std::vector<std::string> keys = {"MasterVolume",    "ReverbMode",      "ReverbTime",    "ReverbHighCut",
                                     "ReverbMix",       "DelayTime",       "DelayFeedback", "DelayHighCut",
                                     "DelayMix",        "VolumeDropSpeed", "FilterDropSpeed", "PitchDropSpeed",
                                     "NoiseGain",       "SweepGain",       "ChordGain"};
    // Thirteen groups of five suffixes, 65 keys, take 15 to 79; NoiseGain's Depth lands on 18.
    for (const char* group : {"NoiseGain", "SweepGain", "SweepFreq", "SweepOscShape", "ChordGain", "FilterFreq",
                              "FilterReso", "Pan", "ChordOscShape", "ChordFilterFreq", "MasterGain", "NoiseShape",
                              "NoiseTune"})
        for (const char* suffix : {"Begin", "Close", "Curve", "Depth", "LFO"}) keys.push_back(std::string(group) + suffix);
    // Four groups of three, 12 keys, take 80 to 91.
    for (const char* group : {"LFORate", "LFODepth", "LFO2Depth", "EffectMix"})
        for (const char* suffix : {"Begin", "Close", "Curve"}) keys.push_back(std::string(group) + suffix);
    // These 22 keys take 92 to 113, with SyncMode at 103 and Inverted at 112.
    for (const char* key : {"SweepOscMode", "ChordOscMode", "FilterMode", "FilterNoiseActive", "FilterSweepActive",
                            "FilterChordActive", "LFOShape", "LFOReserved", "LFO2Shape", "LFO2Reserved", "LFO2Rate",
                            "SyncMode", "SyncOffsetBars", "SyncOffsetFine", "ChordMode", "ChordTranspose",
                            "PumperRate", "PumperDepth", "FilterDistMode", "StereoWidth", "Inverted", "SweepFreqNotes"})
        keys.push_back(key);
    // Distortion's five keys take 114 to 118.
    for (const char* suffix : {"Begin", "Close", "Curve", "Depth", "LFO"}) keys.push_back(std::string("Distortion") + suffix);
    // These 11 keys take 119 to 129, with LowCutFrequency at 121 and TransposeUpSwitchNote at 125.
    for (const char* key : {"ChordFollowSweep", "MasterLowCut", "LowCutFrequency", "LockEffects", "LockDecay",
                            "LockPumper", "TransposeUpSwitchNote", "Unused1", "Unused2", "Unused3", "Unused4"})
        keys.push_back(key);
    // 15 + 65 + 12 + 22 + 5 + 11 = 130.
    ASSERT_EQ(keys.size(), 130u);

    auto* root = dynamic_cast<rux::INode*>(vorla()->getDSP());
    ASSERT_NE(root, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
        // A bare key with no path is looked up from the root.
        auto* p = dynamic_cast<zpDSP::zpParameter*>(rux::findAttributeByPath(root, keys[i]));
        ASSERT_NE(p, nullptr) << keys[i];
        EXPECT_EQ(flatIndexOf(*p), static_cast<int32_t>(i)) << keys[i];
    }

    // The synth's keys by path through the node names "patch" and "synth".
    auto* byPath = dynamic_cast<zpDSP::zpParameter*>(rux::findAttributeByPath(root, "./patch/synth/SyncMode"));
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(flatIndexOf(*byPath), 103);
    // 103 minus the offset of 12 gives the synth's own index 91.
    EXPECT_EQ(byPath->index, 103 - 12) << "the synth's own numbering";
    EXPECT_NE(rux::findNodeByPath(root, "patch/synth"), nullptr);
    // An unknown key below a real path gives null.
    EXPECT_EQ(rux::findAttributeByPath(root, "./patch/synth/NoSuchKey"), nullptr);
}

// ---- the editor's first open ----

// Two instances of the plug-in: one whose editor (interface 1005) builds its
// pages when it is first opened, as hosts get it, and one whose editor
// builds them at once, as the editor did before.
class EditorFirstOpen : public ::testing::Test {
protected:
    // Both plug-ins come from the same factory and the same host; the second one's editor is built
    // directly, so the test owns it.
    void SetUp() override {
        usePrivateFolders();
        ASSERT_NE(initObject(), nullptr);
        QCoreApplication::setOrganizationName("RuxWorks");
        QCoreApplication::setApplicationName("theVorla");
        for (auto* p : {&held, &atOnce}) {
            p->reset(PluginFactory::instance().create("RUXPluginInstance", &host));
            ASSERT_NE(*p, nullptr);
            (*p)->addInterface(&host);
            const int dspId = ruxPlugin::kDSPInterfaceId;
            ASSERT_NE((*p)->getInterface(&dspId), nullptr);
        }
        const int guiId = ruxPlugin::kGUIInterfaceId;
        heldGui = dynamic_cast<VorlaGUI*>(held->getInterface(&guiId));
        ASSERT_NE(heldGui, nullptr);
        // Built with PagesAtOnce, this editor builds its pages in its constructor.
        atOnceGui = new VorlaGUI(atOnce.get(), VorlaGUI::PagesAtOnce);
    }
    // The directly built editor is deleted before the plug-ins are released.
    void TearDown() override {
        BlurThread::waitForWorkers();
        QCoreApplication::processEvents();
        delete atOnceGui;
        held.reset();
        atOnce.reset();
        QCoreApplication::processEvents();
    }
    // The instrument's pages among the editor's widgets.
    static int pageCount(QWidget* gui) {
        return gui->findChildren<PlayPage*>().size() + gui->findChildren<SetupPage*>().size();
    }
    // saveState fills in the size; a null result becomes an empty array.
    static QByteArray saved(CCorvexSuiteGUI* gui) {
        int32_t size = 0;
        const char* data = gui->saveState(&size);
        return data ? QByteArray(data, size) : QByteArray();
    }
    // Compares the saved states as hex, so a failure shows readable bytes, then the controllers'
    // current page, last page action and page states.
    void expectSameEditorState(const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(saved(heldGui).toHex().toStdString(), saved(atOnceGui).toHex().toStdString());
        CCorvexSuiteController* a = heldGui->getController();
        CCorvexSuiteController* b = atOnceGui->getController();
        EXPECT_EQ(a->currentPageName(), b->currentPageName());
        EXPECT_EQ(a->lastPageAction(), b->lastPageAction());
        EXPECT_EQ(a->pageStates(), b->pageStates());
    }

    shelltest::RecordingParent host;
    std::unique_ptr<ruxPlugin::CPlugin, PluginDeleter> held, atOnce;
    VorlaGUI* heldGui = nullptr;
    VorlaGUI* atOnceGui = nullptr;
};

// Before the first open the editor has its size and the host sees the same
// saved editor state (the 852-byte example's block, and every restore) as
// from an editor with its pages built, but no page widgets; the first open
// builds the default page.
TEST_F(EditorFirstOpen, PagesWaitAndTheHostSeesNoDifference) {
    int32_t w = 0, h = 0;
    heldGui->getSize(&w, &h);
    EXPECT_EQ(QSize(w, h), QSize(858, 520));
    CCorvexSuiteController* controller = heldGui->getController();
    EXPECT_TRUE(controller->isPageHeld());
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(pageCount(heldGui), 0);
    EXPECT_EQ(pageCount(atOnceGui), 1);
    // Before its first open the held editor has fewer than a quarter of the other's widgets.
    EXPECT_LT(heldGui->findChildren<QWidget*>().size(), atOnceGui->findChildren<QWidget*>().size() / 4);
    EXPECT_FALSE(saved(heldGui).isEmpty());
    expectSameEditorState("fresh");

    // The host restores editor states before anyone opens the editor: the
    // setup page's, an empty one, presets.
    ASSERT_TRUE(atOnceGui->getController()->triggerAction("SetupPage"));
    const QByteArray setupState = saved(atOnceGui);
    ASSERT_TRUE(atOnceGui->getController()->triggerAction("SetupPage"));
    const QByteArray playState = saved(atOnceGui);
    const struct {
        const char* name;
        QByteArray state;
        // Passed to restoreState as its third argument.
        bool preset;
    } restores[] = {
        {"the setup page's", setupState, false},
        {"the play page's", playState, false},
        {"the setup page's again", setupState, false},
        {"a preset with the play page", playState, true},
        {"an empty one", QByteArray(), false},
        {"the setup page's after the empty one", setupState, false},
    };
    // Each restore goes to both editors, which must agree on the result and the state while the
    // held editor still builds no page.
    for (const auto& r : restores) {
        const bool a = heldGui->restoreState(r.state.constData(), r.state.size(), r.preset);
        const bool b = atOnceGui->restoreState(r.state.constData(), r.state.size(), r.preset);
        EXPECT_EQ(a, b) << r.name;
        expectSameEditorState(r.name);
        EXPECT_EQ(pageCount(heldGui), 0) << r.name;
    }

    // The first open builds the page the editor is on, and the state stays
    // the same; the pages switch on as they do in the other editor.
    heldGui->attach(nullptr, 0, 0);
    EXPECT_FALSE(controller->isPageHeld());
    // Each round toggles SetupPage in both editors, so the rounds alternate between pages while
    // each editor holds exactly one page widget.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Page* page = controller->currentPage();
        ASSERT_NE(page, nullptr);
        ASSERT_NE(atOnceGui->getController()->currentPage(), nullptr);
        EXPECT_STREQ(page->metaObject()->className(),
                     atOnceGui->getController()->currentPage()->metaObject()->className());
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(pageCount(heldGui), 1);
        // Only a play page is checked for its DSP root.
        if (auto* play = qobject_cast<PlayPage*>(page)) {
            EXPECT_EQ(play->rootDSP(), static_cast<ruxPlugin::IDSPInterface*>(static_cast<VorlaPlugin*>(held.get())->getDSP()));
        }
        expectSameEditorState("after the first open");
        ASSERT_TRUE(controller->triggerAction("SetupPage"));
        ASSERT_TRUE(atOnceGui->getController()->triggerAction("SetupPage"));
    }
    heldGui->detach();
}

// With no restores the first open shows the play page, and the held editor then has as many
// widgets as the one built at once.
TEST_F(EditorFirstOpen, TheFirstOpenShowsTheDefaultPageBoundToTheDSP) {
    CCorvexSuiteController* controller = heldGui->getController();
    heldGui->attach(nullptr, 0, 0);
    auto* play = qobject_cast<PlayPage*>(controller->currentPage());
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->parentWidget(), heldGui->PageFrame);
    EXPECT_TRUE(play->isVisible());
    EXPECT_EQ(play->rootDSP(), static_cast<ruxPlugin::IDSPInterface*>(static_cast<VorlaPlugin*>(held.get())->getDSP()));
    EXPECT_EQ(heldGui->findChildren<QWidget*>().size(), atOnceGui->findChildren<QWidget*>().size());
    expectSameEditorState("first open");
    heldGui->detach();
    // Showing the editor without a host window builds the pages as well.
    EXPECT_FALSE(controller->isPageHeld());
}

} // namespace
