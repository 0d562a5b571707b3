/*
 * Builds the instrument's main form in code. setupUi creates every widget on the given form, with
 * its fixed position, font and automation settings, and then calls retranslateUi. retranslateUi
 * sets the tooltips and the string properties: the skin layers ("renderData", "renderOffData",
 * "renderOnData", "render8Data", "render2Data") and each widget's "target". Every member is
 * dereferenced there without a check, so retranslateUi may only run after setupUi. Each call
 * rewrites all tooltips, skins and targets.
 */
#include "instrument/gui/ui_Vorla.h"

#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace {

// Every tooltip and property text goes through the "Vorla" translation context, the skin strings
// included. With no translation installed, Qt returns the source text unchanged.
QString vorlaTr(const char* text) { return QCoreApplication::translate("Vorla", text, nullptr); }

// Stores the translated text as a string QVariant under the given property name. What that
// property does is up to the widget's own class.
void setText(QWidget* widget, const char* property, const char* text) {
    widget->setProperty(property, QVariant(vorlaTr(text)));
}

// The common tail of the buttons' skin layers.
#define RUX_BUMP10 "bumpLeft[int]=10;bumpTop[int]=10;bumpRight[int]=10;bumpBottom[int]=10;"
// The narrower tail is used only by the two switch buttons MPButton1_2 and MPButton1_3. Every
// other layer that has a tail uses RUX_BUMP10.
#define RUX_BUMP2 "bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;"

} // namespace

void Ui_Vorla::setupUi(QWidget* form) {
    // A name given by the caller is kept; only an unnamed form becomes "Vorla".
    if (form->objectName().isEmpty()) form->setObjectName(QString::fromUtf8("Vorla"));
    // Matches BackFrame, and PageFrame's bottom edge: 31 + 489 = 520.
    form->resize(858, 520);

    // The fonts, made once and shared.
    QFont logoFont;
    logoFont.setFamily(QString::fromUtf8("uni 05_64"));
    logoFont.setPointSize(15);
    logoFont.setStyleStrategy(QFont::PreferAntialias);
    // The small pixel font of the bar's buttons.
    QFont pixelFont;
    pixelFont.setFamily(QString::fromUtf8("uni 05_64"));
    pixelFont.setPointSize(6);
    // Shared by PatchName and MultiDisplay, the two 26-pixel-high text fields of the bar.
    QFont heavyFont;
    heavyFont.setFamily(QString::fromUtf8("Archivo Black"));
    heavyFont.setPointSize(7);
    heavyFont.setWeight(50);
    heavyFont.setStyleStrategy(QFont::PreferAntialias);
    // Used only by the two switch buttons.
    QFont switchFont;
    switchFont.setFamily(QString::fromUtf8("Arial"));
    switchFont.setPointSize(7);
    switchFont.setStyleStrategy(QFont::PreferAntialias);

    // Covers the whole form from 0,0. Every widget below except AutoLED_41 is its child, so their
    // rectangles are also form coordinates.
    BackFrame = new zpFrame(form);
    BackFrame->setObjectName(QString::fromUtf8("BackFrame"));
    BackFrame->setGeometry(QRect(0, 0, 858, 520));

    Logo = new zpFrame(BackFrame);
    Logo->setObjectName(QString::fromUtf8("Logo"));
    Logo->setGeometry(QRect(13, 5, 122, 23));
    Logo->setFont(logoFont);

    // The bar's small buttons sit at y 8 inside the 5..31 strip. Buttons 1, 2 and 4 and the invert
    // switch touch edge to edge: 611 + 14 = 625, 625 + 16 = 641, 641 + 28 = 669.
    VorlaButton3 = new zpPushButton(BackFrame);
    VorlaButton3->setObjectName(QString::fromUtf8("VorlaButton3"));
    VorlaButton3->setGeometry(QRect(369, 8, 18, 20));
    VorlaButton3->setFont(pixelFont);
    VorlaButton3->setCheckable(false);
    VorlaButton3->setAutomation(-1);
    VorlaButton3->setAutomationLayer(2);

    PatchName = new zpPushButton(BackFrame);
    PatchName->setObjectName(QString::fromUtf8("PatchName"));
    PatchName->setGeometry(QRect(388, 5, 222, 26));
    PatchName->setFont(heavyFont);

    VorlaButton1 = new zpPushButton(BackFrame);
    VorlaButton1->setObjectName(QString::fromUtf8("VorlaButton1"));
    VorlaButton1->setGeometry(QRect(611, 8, 14, 19));
    VorlaButton1->setFont(pixelFont);
    VorlaButton1->setCheckable(false);
    VorlaButton1->setChecked(false);
    VorlaButton1->setAutomation(-1);
    VorlaButton1->setAutomationLayer(2);

    VorlaButton2 = new zpPushButton(BackFrame);
    VorlaButton2->setObjectName(QString::fromUtf8("VorlaButton2"));
    VorlaButton2->setGeometry(QRect(625, 8, 16, 19));
    VorlaButton2->setFont(pixelFont);
    VorlaButton2->setCheckable(false);
    VorlaButton2->setAutomation(-1);
    VorlaButton2->setAutomationLayer(2);

    MultiDisplay = new MultiPurposeDisplay(BackFrame);
    MultiDisplay->setObjectName(QString::fromUtf8("MultiDisplay"));
    MultiDisplay->setGeometry(QRect(152, 5, 206, 26));
    MultiDisplay->setFont(heavyFont);

    // The only checkable zpPushButton, and it is not auto-exclusive, so it toggles on its own. It
    // gets no font: its two skin layers carry pictures and no text.
    SetupPageButton = new zpPushButton(BackFrame);
    SetupPageButton->setObjectName(QString::fromUtf8("SetupPageButton"));
    SetupPageButton->setGeometry(QRect(754, 8, 25, 19));
    SetupPageButton->setCheckable(true);
    SetupPageButton->setAutoExclusive(false);

    VorlaButton4 = new zpPushButton(BackFrame);
    VorlaButton4->setObjectName(QString::fromUtf8("VorlaButton4"));
    VorlaButton4->setGeometry(QRect(641, 8, 28, 19));
    VorlaButton4->setFont(pixelFont);
    VorlaButton4->setCheckable(false);
    VorlaButton4->setAutomation(-1);
    VorlaButton4->setAutomationLayer(2);

    // Placed right of the setup button: 754 + 25 = 779, then x 788 to 844.
    zpFrame_1 = new zpFrame(BackFrame);
    zpFrame_1->setObjectName(QString::fromUtf8("zpFrame_1"));
    zpFrame_1->setGeometry(QRect(788, 10, 56, 19));

    // Two columns wider than the form: they are clipped.
    PageFrame = new zpFrame(BackFrame);
    PageFrame->setObjectName(QString::fromUtf8("PageFrame"));
    // Starts just under the bar, at 5 + 26 = 31.
    PageFrame->setGeometry(QRect(0, 31, 860, 489));

    // The two switches differ only in that this one is checkable. MPButton1_3 starts at 714, one
    // pixel after this one's 669 + 44 = 713.
    MPButton1_2 = new zpSoloMuteButton(BackFrame);
    MPButton1_2->setObjectName(QString::fromUtf8("MPButton1_2"));
    MPButton1_2->setGeometry(QRect(669, 8, 44, 19));
    MPButton1_2->setFont(switchFont);
    MPButton1_2->setCheckable(true);
    MPButton1_2->setChecked(false);
    MPButton1_2->setValue(0.0);
    MPButton1_2->setAutomationLayer(6);

    // A child of the invert switch, so its rectangle is relative to that button. Its bottom, 12 +
    // 7 = 19, meets the button's 19-pixel height.
    AutoLED_41 = new zpFrame(MPButton1_2);
    AutoLED_41->setObjectName(QString::fromUtf8("AutoLED_41"));
    AutoLED_41->setGeometry(QRect(34, 12, 11, 7));
    AutoLED_41->setAutomation(-1);
    AutoLED_41->setAutomationLayer(1);

    MPButton1_3 = new zpSoloMuteButton(BackFrame);
    MPButton1_3->setObjectName(QString::fromUtf8("MPButton1_3"));
    MPButton1_3->setGeometry(QRect(714, 8, 36, 19));
    MPButton1_3->setFont(switchFont);
    MPButton1_3->setCheckable(false);
    MPButton1_3->setChecked(false);
    MPButton1_3->setValue(0.0);
    MPButton1_3->setAutomationLayer(6);

    // Runs last, so every property is set only once all widgets exist.
    retranslateUi(form);

    // Connects the form's slots named on_<object>_<signal>. It matches them against the object
    // names set above, so renaming a widget breaks such a connection.
    QMetaObject::connectSlotsByName(form);
}

void Ui_Vorla::retranslateUi(QWidget* form) {
    form->setWindowTitle(vorlaTr("Form"));

    // The same picture as PageFrame's.
    setText(BackFrame, "renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/VorlaBackground.png;");

    Logo->setToolTip(vorlaTr("theVorla: sound, skin and code made by the RuxWorks team"));
    setText(Logo, "renderData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Logo.png;textColor[QColor]=0xff2f9aff;");
    setText(Logo, "target", "./CS_Controller/ShowVersion");

    VorlaButton3->setToolTip(vorlaTr("Save Setting ( Shift: Save Without Dialog)"));
    setText(VorlaButton3, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonDiskOff.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;");
    setText(VorlaButton3, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonDiskOn.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;");
    // The controller's constructor registers "SavePatch". Its action takes the sending widget as
    // the dialog parent and does nothing if the sender is not a widget. Shift held saves over the
    // current preset in the user folder.
    setText(VorlaButton3, "target", "./VorlaController/SavePatch");

    PatchName->setToolTip(vorlaTr("See Settings Menu"));
    setText(PatchName, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Elements/BorderedFrameGreenBlack.png;"
            "pixmapAlignment[Alignment]=Center;" RUX_BUMP10
            "text[QString]=Default;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;");
    setText(PatchName, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Elements/BorderedFrameGreenBlack.png;"
            "pixmapAlignment[Alignment]=Center;" RUX_BUMP10
            "text[QString]=Default;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;");
    // Two paths joined by '|'. The second opens the preset menu, which requires a sender with a
    // parent widget. The menu pops up 3 pixels in from the field's left edge and 3 pixels above
    // its bottom: with height 26, at the field's global top + 23.
    setText(PatchName, "target", "./patch/synth/user:1030|./VorlaController/OpenPatchMenu");

    VorlaButton1->setToolTip(vorlaTr("Load previous preset"));
    // Only the two arrow buttons have this extra grey layer.
    setText(VorlaButton1, "render8Data",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonLeftGrey.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff564538;");
    setText(VorlaButton1, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonLeftOff.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;");
    setText(VorlaButton1, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonLeftOn.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;");
    // Stepping goes through the controller's preset browser, the same path as previous-program
    // steps.
    setText(VorlaButton1, "target", "./VorlaController/PresetLeft");

    VorlaButton2->setToolTip(vorlaTr("Load next preset"));
    setText(VorlaButton2, "render8Data",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonRightGrey.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff564538;");
    setText(VorlaButton2, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonRightOff.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;");
    setText(VorlaButton2, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonRightOn.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;");
    setText(VorlaButton2, "target", "./VorlaController/PresetRight");

    MultiDisplay->setToolTip(vorlaTr("Info Display"));
    setText(MultiDisplay, "renderData",
            "#OBJECT#RenderData:" RUX_BUMP10
            "text[QString]=Saw Tooth;textAlignment[Alignment]=Center;textColor[QColor]=0xff00e1c6;");
    // MultiDisplay's second layer adds the bordered frame picture. The first layer has no picture,
    // only the default text.
    setText(MultiDisplay, "render2Data",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Elements/BorderedFrameGreenBlack.png;"
            "pixmapAlignment[Alignment]=Center;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff007dff;");

    SetupPageButton->setToolTip(vorlaTr("Show setup page"));
    setText(SetupPageButton, "renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/WrenchOff.png;");
    setText(SetupPageButton, "renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/WrenchOn.png;");
    // A toggle action of the shell controller, paired with the button's checkable state.
    setText(SetupPageButton, "target", "./CS_Controller/SetupPage");

    VorlaButton4->setToolTip(vorlaTr("Create Random Patch, Yeah!"));
    setText(VorlaButton4, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonRandOff.png;"
            "textAlignment[Alignment]=Center;textColor[QColor]=0xffd531e7;");
    setText(VorlaButton4, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonRandOn.png;" RUX_BUMP10
            "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;");
    // Sends data id 131 to the DSP root with no payload. Nothing is sent while the controller has
    // no DSP root.
    setText(VorlaButton4, "target", "./VorlaController/Randomize");

    setText(zpFrame_1, "renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Labels/RUX.png;");

    setText(PageFrame, "renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/VorlaBackground.png;");

    MPButton1_2->setToolTip(vorlaTr("Swap All Start & End Values (Temporarily, Internally)"));
    setText(MPButton1_2, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Elements/BorderedFrameGreenBlack.png;" RUX_BUMP2
            "text[QString]=INVERT;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
            "textColor[QColor]=0xff00ffe4;prerender[bool]=1;");
    setText(MPButton1_2, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonFrameOn.png;" RUX_BUMP2
            "text[QString]=INVERT;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
            "textColor[QColor]=0xff000000;prerender[bool]=1;");
    // A bare name, unlike the "./Controller/Action" paths of the other targets. The LED below uses
    // the same name.
    setText(MPButton1_2, "target", "Inverted");

    setText(AutoLED_41, "renderData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/AutomationLED/AutoLED1_00.png;");
    // The LED shows the automation state of its button's own parameter.
    setText(AutoLED_41, "target", "Inverted");

    MPButton1_3->setToolTip(vorlaTr("Swap All Start & End Values (Permanently Applied To Parameters)"));
    setText(MPButton1_3, "renderOffData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Elements/BorderedFrameGreenBlack.png;" RUX_BUMP2
            "text[QString]=SWAP;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
            "textColor[QColor]=0xff00ffe4;prerender[bool]=1;");
    setText(MPButton1_3, "renderOnData",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/ButtonFrameOn.png;" RUX_BUMP2
            "text[QString]=SWAP;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
            "textColor[QColor]=0xff000000;prerender[bool]=1;");
    // Sends data id 134 to the DSP root with no payload, the same way as Randomize.
    setText(MPButton1_3, "target", "./VorlaController/FixPatch");
}
