// The setup page on its own: its form against the transcription, the
// show-tooltips box and the stored setting, and the fade between the two
// background pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeLine>

#include <memory>
#include <vector>

#include "instrument/gui/SetupPage.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// Prefix that opens every layer string carrying a picture; the picture path follows it through
// adjacent string-literal joining.
#define PX "#OBJECT#RenderData:pixmapAnimation[QString]="
// The two layers every drop-down row expects; the "%s" in the renderData text is part of the
// expected string, so the widget's property must hold it literally too.
#define DROP_DOWN                                                                                                     \
    {{"renderData", "#OBJECT#RenderData:pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;"                     \
                    "textOffset[QPoint]=-2 -1;textAlignment[Alignment]=Center;"},                                     \
     {"render8Data", PX "png/Setup/SetupDropDownMenu.png;bumpLeft[int]=15;bumpRight[int]=15;"                         \
                     "textAlignment[Alignment]=Center;"}}
// The argument must be a string literal, because it is spliced in by adjacent literal joining; all
// labels share intensity 150, top-centre text and prerendering.
#define LABEL(text)                                                                                                   \
    {{"render8Data", "#OBJECT#RenderData:drawIntensity[int]=150;text[QString]=" text                                  \
                     ";textAlignment[Alignment]=TopCenter;prerender[bool]=1;"}}
// The Off and On layers differ only in their picture and in the On layer's explicit opaque black
// text colour.
#define FILE_BUTTON(text)                                                                                             \
    {{"renderOffData", PX "png/Setup/SetupPageButtonOff.png;pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;"      \
                       "bumpRight[int]=10;text[QString]=" text                                                        \
                       ";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;prerender[bool]=1;"},                \
     {"renderOnData", PX "png/Setup/SetupPageButtonOn.png;pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;"        \
                      "bumpRight[int]=10;text[QString]=" text                                                         \
                      ";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"        \
                      "prerender[bool]=1;"}}

// One widget property name and the RenderData string expected in it, compared after normalising.
struct Layer {
    const char* property;
    const char* text;
};

// One widget of the page, in the order setupForm lists it. target nullptr and "" both end up
// compared with an empty string, so this test cannot tell them apart. A pointSize of 0 is skipped
// like -1, since only sizes above zero are checked.
struct Row {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    const char* target;  // nullptr: none set
    const char* tooltip;
    const char* family;  // "" when no font is set
    int pointSize;       // -1: the default size
    bool bold;
    std::vector<Layer> layers;
};

// Built once, on the first call, as a function-local static and handed out by reference; the row
// order must match the inOrder array in WidgetsMatchTheFormTranscription, index by index.
const std::vector<Row>& setupForm() {
    static const std::vector<Row> rows = {
        {"background", "zpFrame", "SetupPage", {0, 0, 860, 480}, nullptr, "", "", 0, false, {}},
        {"SetupBox", "zpFrame", "background", {131, 66, 606, 291}, nullptr, "", "", 0, false,
         {{"renderData", PX "png/Setup/KeshSetupBackground.png;bumpLeft[int]=50;bumpTop[int]=50;bumpRight[int]=50;"
                         "bumpBottom[int]=50;"},
          {"render8Data", "#OBJECT#RenderData:drawIntensity[int]=150;textAlignment[Alignment]=TopCenter;"}}},
        {"leaveSetupPage", "zpPushButton", "SetupBox", {564, 21, 20, 20}, "./CS_Controller/SetupPage",
         "Leave Setup Page", "Arial", 10, true,
         {{"render2Data", PX "png/PageSwitch/SetupX.png;drawIntensity[int]=0;pixmapAlignment[Alignment]=Center;"},
          {"renderOffData", PX "png/Buttons/XOff.png;pixmapAlignment[Alignment]=Center;"},
          {"renderOnData", PX "png/Buttons/XOn.png;pixmapAlignment[Alignment]=Center;"}}},
        {"ShowTooltips", "zpComboBox", "SetupBox", {252, 83, 81, 21}, "", "Show Tooltips When Hovering Over Controls",
         "Arial", 8, false, DROP_DOWN},
        {"ShowTooltipLabel", "zpFrame", "SetupBox", {236, 50, 111, 18}, nullptr, "", "Arial", -1, true,
         LABEL("SHOW TOOLTIPS")},
        {"CCLabel", "zpFrame", "SetupBox", {391, 50, 119, 18}, nullptr, "", "Arial", -1, true, LABEL("MIDI ASSIGNMENTS")},
        {"resetButton", "zpPushButton", "SetupBox", {425, 141, 51, 24}, "./CS_Controller/ResetAssignments",
         "Click To Reset All MIDI Assignments To Default", "Arial", 8, false, FILE_BUTTON("Reset")},
        {"saveButton", "zpPushButton", "SetupBox", {425, 111, 51, 24}, "./CS_Controller/SaveAssignments",
         "Click To Save A MIDI Assignment File", "Arial", 8, false, FILE_BUTTON("Save")},
        {"loadButton", "zpPushButton", "SetupBox", {425, 81, 51, 24}, "./CS_Controller/LoadAssignments",
         "Click To Load A MIDI Assignment File", "Arial", 8, false, FILE_BUTTON("Load")},
        {"SP_Combo1", "CCorvexSuiteComboBox", "SetupBox", {100, 80, 81, 21}, "./patch/synth/SyncMode", "Sync Mode",
         "Arial", 8, false, DROP_DOWN},
        {"SP_Combo2", "CCorvexSuiteComboBox", "SetupBox", {100, 130, 81, 21}, "./patch/synth/SyncOffsetBars",
         "Sync Offset (Bar-Shift) / Reference Position By MIDI\n(Draw a C-1 note event just where your Downbeat is!)",
         "Arial", 8, false, DROP_DOWN},
        {"SP_Combo3", "CCorvexSuiteComboBox", "SetupBox", {100, 150, 81, 21}, "./patch/synth/SyncOffsetFine",
         "Sync Offset (Fractions) / Reference Position By MIDI\n(Draw a C-1 note event just where your Downbeat is!)",
         "Arial", 8, false, DROP_DOWN},
        {"SP_Label2", "zpFrame", "SetupBox", {106, 50, 71, 18}, nullptr, "", "Arial", -1, true, LABEL("SYNC")},
        {"SP_Label1", "zpFrame", "SetupBox", {106, 102, 71, 13}, nullptr, "", "Arial", 7, true, LABEL("MODE")},
        {"SP_Label3", "zpFrame", "SetupBox", {106, 172, 71, 13}, nullptr, "", "Arial", 7, true, LABEL("OFFSET")},
        {"LowCutLabel", "zpFrame", "SetupBox", {234, 117, 121, 18}, "", "", "Arial", -1, true,
         LABEL("LOW CUT FREQUENCY")},
        {"paramPitchBendRange", "zpPoti", "SetupBox", {260, 136, 71, 50}, "LowCutFrequency", "", "Arial", 7, true,
         {{"renderData", PX "png/Setup/setup_dial/SetUpDialCorona0000.png;pixmapOffset[QPoint]=0 -5;"
                         "pixmapAlignment[Alignment]=TopCenter;"},
          {"render5Data", PX "png/AutomationLED/AutoLEDsmall00.png;pixmapOffset[QPoint]=-7 -4;"
                          "pixmapAlignment[Alignment]=BottomRight;"},
          {"render6Data", PX "png/Setup/setup_dial/BehindSetupDial.png;pixmapOffset[QPoint]=0 2;"
                          "pixmapAlignment[Alignment]=TopCenter;"}}},
        {"ChromLabel", "zpFrame", "SetupBox", {160, 208, 286, 18}, nullptr, "", "Arial", -1, true,
         LABEL("CHROMATIC PLAYING (SWEEP/CHORD) :")},
        {"ChromLabel2", "zpFrame", "SetupBox", {167, 230, 143, 18}, nullptr, "", "Arial", -1, true,
         LABEL("Transpose Notes Below...")},
        {"SP_Combo5", "CCorvexSuiteComboBox", "SetupBox", {314, 227, 46, 21}, "./patch/synth/TransposeUpSwitchNote",
         "Avoids octave-jumps when going from one note to another.\nHint: If you play in E, you typically want this "
         "to be B,C or D.",
         "Arial", 8, false, DROP_DOWN},
        {"ChromLabel3", "zpFrame", "SetupBox", {360, 230, 85, 18}, nullptr, "", "Arial", -1, true,
         LABEL("...1 Octave Up.")},
    };
    return rows;
}

// Parses the expected text into a RenderData and prints it back, so the widget property is
// compared with RenderData's own rendering of the string rather than with the literal's spelling.
QString normalised(const char* text) {
    RenderData layer;
    layer.fromString(QString::fromUtf8(text), true);
    return layer.toString();
}

// A single-colour picture the size of the page, 860 by 480, used as either background in the fade
// tests.
QImage filled(QRgb colour) {
    QImage image(860, 480, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The settings of both scopes in a temporary folder.
class SetupPageTest : public ::testing::Test {
protected:
    // Points both settings scopes, through the environment and through QSettings::setPath, at the
    // "user" and "system" subfolders of the temporary folder. The organisation and application
    // names are set so that a QSettings built from the application's names opens the same files
    // that store and stored use.
    void SetUp() override {
        shelltest::ensureApplication();
        // Stops the test before any path is redirected if the temporary folder could not be made.
        ASSERT_TRUE(dirs.isValid());
        QCoreApplication::setOrganizationName("RuxWorks");
        QCoreApplication::setApplicationName("theVorla");
        const QString user = dirs.filePath("user"), system = dirs.filePath("system");
        qputenv("XDG_CONFIG_HOME", user.toUtf8());
        qputenv("XDG_CONFIG_DIRS", system.toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, user);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system);
    }
    // setShowTooltips is called statically, so the flag outlives each page; putting it back to
    // true keeps an Off choice from leaking into later tests.
    void TearDown() override { zpApplication::setShowTooltips(true); }

    // Writes the flag into exactly the given scope, leaving the other scope as it was.
    static void store(QSettings::Scope scope, bool on) {
        QSettings s(scope, "RuxWorks", "theVorla");
        s.setValue("ShowTooltips", on);
    }
    // Fallbacks are off so a user-scope read never returns the system value; an invalid QVariant
    // therefore means the key is absent from that scope alone.
    static QVariant stored(QSettings::Scope scope) {
        QSettings s(scope, "RuxWorks", "theVorla");
        s.setFallbacksEnabled(false);
        return s.value("ShowTooltips");
    }

    // Created per test and removed with its contents when the fixture is destroyed, so no stored
    // setting carries over between tests.
    QTemporaryDir dirs;
};

// The page's identity and size, then every widget against its row, then the combo-box limits, font
// details and fade time line settings.
TEST_F(SetupPageTest, WidgetsMatchTheFormTranscription) {
    SetupPage page(nullptr);
    EXPECT_EQ(page.objectName(), "SetupPage");
    EXPECT_EQ(page.size(), QSize(860, 480));
    EXPECT_EQ(page.qt_metacast("SetupPage"), static_cast<void*>(&page));
    // qt_metacast returns the address of the requested base subobject, so comparing with
    // static_cast checks the pointer adjustment for each base of the page.
    EXPECT_EQ(page.qt_metacast("Ui_SetupPage"), static_cast<void*>(static_cast<Ui_SetupPage*>(&page)));
    EXPECT_EQ(page.qt_metacast("FullScreenPage"), static_cast<void*>(static_cast<FullScreenPage*>(&page)));

    // Must list the members in the same order as setupForm; the size assertion below catches a
    // missing entry, while a swap shows up as a name mismatch.
    const QWidget* inOrder[] = {page.background,  page.SetupBox,    page.leaveSetupPage, page.ShowTooltips,
                                page.ShowTooltipLabel, page.CCLabel, page.resetButton, page.saveButton,
                                page.loadButton,  page.SP_Combo1,   page.SP_Combo2,  page.SP_Combo3,
                                page.SP_Label2,   page.SP_Label1,   page.SP_Label3,  page.LowCutLabel,
                                page.paramPitchBendRange, page.ChromLabel, page.ChromLabel2, page.SP_Combo5,
                                page.ChromLabel3};
    ASSERT_EQ(std::size(inOrder), setupForm().size());
    for (size_t i = 0; i < setupForm().size(); ++i) {
        const Row& row = setupForm()[i];
        // Tags every failure inside this iteration with the row's name.
        SCOPED_TRACE(row.name);
        const QWidget* w = inOrder[i];
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), row.name);
        EXPECT_STREQ(w->metaObject()->className(), row.className);
        // Every widget here has a parent; for background it is the page itself, whose object name
        // is SetupPage.
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(w->geometry(), row.geometry);
        EXPECT_EQ(w->toolTip(), row.tooltip);
        EXPECT_EQ(w->property("target").toString(), row.target ? row.target : "");
        // The font is only checked when a family is given, so background, with an empty family,
        // skips it; a size of -1 skips only the size check, and bold is still compared.
        if (*row.family) {
            EXPECT_EQ(w->font().family(), row.family);
            if (row.pointSize > 0) {
                EXPECT_EQ(w->font().pointSize(), row.pointSize);
            }
            EXPECT_EQ(w->font().bold(), row.bold);
        }
        // Every listed layer is compared; streaming the property name tells which layer of the row
        // failed.
        for (const Layer& layer : row.layers)
            EXPECT_EQ(w->property(layer.property).toString(), normalised(layer.text)) << layer.property;
    }

    struct BoxLimits {
        const QComboBox* box;
        int maxVisible, maxCount;
    };
    // SP_Combo5 is expected to keep the maximum count of a freshly made QComboBox, so Qt's default
    // is taken from one instead of being written as a number.
    for (const BoxLimits& b : {BoxLimits{page.ShowTooltips, 3, 4}, BoxLimits{page.SP_Combo1, 3, 4},
                               BoxLimits{page.SP_Combo2, 25, 21}, BoxLimits{page.SP_Combo3, 22, 18},
                               BoxLimits{page.SP_Combo5, 20, QComboBox().maxCount()}}) {
        SCOPED_TRACE(b.box->objectName().toStdString());
        EXPECT_EQ(b.box->maxVisibleItems(), b.maxVisible);
        EXPECT_EQ(b.box->maxCount(), b.maxCount);
        // Only the comparison with the deprecated AdjustToMinimumContentsLength is shielded from
        // deprecation warnings.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        EXPECT_EQ(b.box->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLength);
        QT_WARNING_POP
    }
    EXPECT_TRUE(page.paramPitchBendRange->font().kerning());
    EXPECT_EQ(page.ShowTooltipLabel->font().weight(), 75);
    // The fade runs for 1000 ms on an OutCurve easing, and its time line has no QObject parent.
    EXPECT_EQ(page.fadeTimeLine()->duration(), 1000);
    EXPECT_EQ(page.fadeTimeLine()->easingCurve().type(), QEasingCurve::OutCurve);
    EXPECT_EQ(page.fadeTimeLine()->parent(), nullptr);
}

// Each inner block destroys its page before the settings are changed, so every new page reads the
// settings afresh in its constructor.
TEST_F(SetupPageTest, TooltipBoxFollowsTheStoredSettingAndWritesTheUserScope) {
    {
        SetupPage page(nullptr);
        ASSERT_EQ(page.ShowTooltips->count(), 2);
        EXPECT_EQ(page.ShowTooltips->itemText(0), "Off");
        EXPECT_EQ(page.ShowTooltips->itemText(1), "On");
        // With no value in either scope, the box starts on On and the global flag is on.
        EXPECT_EQ(page.ShowTooltips->currentText(), "On") << "stored nowhere: on";
        EXPECT_TRUE(zpApplication::showTooltips());
        EXPECT_EQ(stored(QSettings::UserScope), QVariant(true)) << "the selection wrote the setting back once";
    }
    // Clears the user value written by the first page, so the next page sees only the system
    // scope.
    QSettings(QSettings::UserScope, "RuxWorks", "theVorla").remove("ShowTooltips");

    store(QSettings::SystemScope, false);
    {
        SetupPage page(nullptr);
        EXPECT_EQ(page.ShowTooltips->currentText(), "Off") << "the system scope is honoured";
        EXPECT_FALSE(zpApplication::showTooltips());
        // Off is index 0, which is already current, so selecting it raises no change and nothing
        // reaches the user scope.
        EXPECT_FALSE(stored(QSettings::UserScope).isValid()) << "index 0 was current already: nothing written";

        // A real change of index flips the global flag and stores the choice in the user scope.
        page.ShowTooltips->setCurrentIndex(1);
        EXPECT_TRUE(zpApplication::showTooltips());
        EXPECT_EQ(stored(QSettings::UserScope), QVariant(true)) << "the user's choice wins from now on";

        page.ShowTooltips->setCurrentIndex(0);
        EXPECT_FALSE(zpApplication::showTooltips()) << "choosing Off hides every tooltip";
        EXPECT_EQ(stored(QSettings::UserScope), QVariant(false));
        EXPECT_EQ(stored(QSettings::SystemScope), QVariant(false)) << "the system scope is never written";

        // The slot is called directly with indices the box doesn't have: only 1 turns tooltips on,
        // and 7 or -1 turn them off.
        page.onShowToolTipsOnOff(1);
        EXPECT_TRUE(zpApplication::showTooltips());
        page.onShowToolTipsOnOff(7);
        EXPECT_FALSE(zpApplication::showTooltips()) << "any index but 1 is off";
        page.onShowToolTipsOnOff(-1);
        EXPECT_FALSE(zpApplication::showTooltips());
    }
    // A page made after all the others is checked only for picking up Off from the settings left
    // behind.
    SetupPage reopened(nullptr);
    EXPECT_EQ(reopened.ShowTooltips->currentText(), "Off");
}

// The fade lowers layer 1's intensity from 255 to 0 without ever rising, and asks for a repaint
// only when the truncated intensity changes.
TEST_F(SetupPageTest, FadeOnlyFallsAndRepaintsOnlyOnChange) {
    SetupPage page(nullptr);
    // Setting the unaltered picture fills layer 1 with one frame but leaves the time line stopped.
    page.setUnalteredBackground(filled(0xffff0000));
    EXPECT_EQ(page.layer(1).frameCount(), 1);
    EXPECT_EQ(page.fadeTimeLine()->state(), QTimeLine::NotRunning) << "only the blurred picture starts the fade";

    // The time line is stopped at once so the test can drive onTimeLine by hand with exact values.
    page.setBackground(filled(0xff0000ff));
    EXPECT_EQ(page.layer(2).frameCount(), 1);
    EXPECT_EQ(page.fadeTimeLine()->state(), QTimeLine::Running);
    page.fadeTimeLine()->stop();

    page.onTimeLine(0.0);
    EXPECT_EQ(page.layer(1).drawIntensity(), 255);
    int last = 255;
    // 400 steps are finer than the 256 intensity levels, so many steps repeat the last value;
    // these must not ask for a repaint.
    for (int step = 1; step <= 400; ++step) {
        // Clears any pending repaint request, so the check after onTimeLine sees only what that
        // call asked for.
        page.updateCache();
        ASSERT_FALSE(page.isRepaintRequested());
        const qreal value = page.fadeTimeLine()->easingCurve().valueForProgress(step / 400.0);
        page.onTimeLine(value);
        const int now = page.layer(1).drawIntensity();
        EXPECT_LE(now, last) << "step " << step;
        // The intensity is truncated, not rounded: a value of 0.5 gives (1 - 0.5) * 255 = 127.5,
        // stored as 127.
        EXPECT_EQ(now, static_cast<int>((1.0 - value) * 255.0));
        EXPECT_EQ(page.isRepaintRequested(), now != last) << "step " << step;
        last = now;
    }
    // At step 400 the progress is 1.0, the eased value is 1 and the intensity reaches 0.
    EXPECT_EQ(last, 0);

    // The same truncated value again: nothing to repaint.
    page.updateCache();
    page.onTimeLine(0.5);
    page.updateCache();
    // 0.5 + 1e-6 gives about 127.4997, which truncates to the same 127 as 0.5, so no repaint is
    // requested.
    page.onTimeLine(0.5 + 1e-6);
    EXPECT_FALSE(page.isRepaintRequested());

    // A whole run of the time line ends at zero.
    page.fadeTimeLine()->setCurrentTime(0);
    page.onTimeLine(0.0);
    // setCurrentTime emits valueChanged even on a stopped time line; the expectation holds only if
    // that value reaches the page and drives layer 1 to 0.
    page.fadeTimeLine()->setCurrentTime(1000);
    EXPECT_EQ(page.layer(1).drawIntensity(), 0);
}

// Null pictures are still stored as one frame per layer, and the page is then painted halfway
// through the fade; the test passes if none of this fails.
TEST_F(SetupPageTest, NullPicturesAreStoredWithoutHarm) {
    SetupPage page(nullptr);
    page.setUnalteredBackground(QImage());
    page.setBackground(QImage());
    EXPECT_EQ(page.layer(1).frameCount(), 1);
    EXPECT_EQ(page.layer(2).frameCount(), 1);
    page.fadeTimeLine()->setCurrentTime(500);
    page.updateCache();
    page.resize(860, 480);
    page.show();
    page.repaint();
    // Delivers the events queued by show and repaint, so any paint of the null pictures happens
    // inside the test.
    QCoreApplication::processEvents();
}

} // namespace
