/*
 * Builds the setup page's widgets and their looks, and runs the page's fade and tooltip switch.
 * setupUi creates the frames, buttons, combo boxes and dial in the order of the form record, each
 * under a fixed object name. It then calls retranslateUi, which gives every widget its tooltip,
 * look strings and target, all passed through the SetupPage translation context. The SetupPage
 * constructor builds the form on itself, wires the fade time line to onTimeLine and fills the
 * tooltip box. setBackground starts that fade after placing the blurred copy on layer 2.
 */
#include "instrument/gui/SetupPage.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QFont>
#include <QMetaObject>
#include <QRect>
#include <QVariant>

#include "shell/gui/CCorvexSuiteGUI.h"
#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

namespace {

// With QTimeLine's default update interval of 40 ms, this gives about 25 intensity steps per fade.
constexpr int kFadeMs = 1000;

// Every look string and tooltip goes through here, with context SetupPage and no disambiguation;
// with no translator installed, the text comes back unchanged.
QString setupTr(const char* text) { return QCoreApplication::translate("SetupPage", text, nullptr); }

void setText(QWidget* widget, const char* property, const QString& text) { widget->setProperty(property, QVariant(text)); }

// Shared by every frame and label of the page; after this, only the font and the look strings
// differ between them.
zpFrame* makeFrame(QWidget* parent, const char* name, const QRect& geometry) {
    auto* frame = new zpFrame(parent);
    frame->setObjectName(QString::fromUtf8(name));
    frame->setGeometry(geometry);
    return frame;
}

zpPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const QFont& font) {
    auto* button = new zpPushButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    button->setFont(font);
    return button;
}

// One template serves both box classes, so all five boxes get the same settings. maxVisible caps
// the popup's visible rows and maxCount caps the items the box accepts.
template <class Box>
Box* makeBox(QWidget* parent, const char* name, const QRect& geometry, const QFont& font, int maxVisible,
             int maxCount) {
    auto* box = new Box(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(geometry);
    box->setFont(font);
    box->setMaxVisibleItems(maxVisible);
    // A maxCount of 0 keeps Qt's default limit, and SP_Combo5 is built that way. ShowTooltips gets
    // 4 and holds the two items the constructor inserts.
    if (maxCount > 0) box->setMaxCount(maxCount);
    // The policy the forms name; Qt 5.15 marks it deprecated but keeps it.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    return box;
}

// The label look: bold Arial with the label's text on layer 8, prerendered.
void labelLayer(zpFrame* label, const char* text) {
    // The whole string, label text included, is the translation key, so each label is its own
    // entry; for example, SYNC gives ...text[QString]=SYNC;textAlignment[Alignment]=TopCenter;...
    setText(label, "render8Data",
            setupTr((QByteArray("#OBJECT#RenderData:drawIntensity[int]=150;text[QString]=") + text +
                ";textAlignment[Alignment]=TopCenter;prerender[bool]=1;")
                   .constData()));
}

// The drop-down look of the five boxes.
void dropDownLayers(zpComboBox* box) {
    // The same three strings go to every box that calls this, so changing one look here changes
    // all of those drop-downs.
    setText(box, "renderData",
            setupTr("#OBJECT#RenderData:pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;"
               "textOffset[QPoint]=-2 -1;textAlignment[Alignment]=Center;"));
    setText(box, "render8Data",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupDropDownMenu.png;bumpLeft[int]=15;"
               "bumpRight[int]=15;textAlignment[Alignment]=Center;"));
    setText(box, "renderItemData", setupTr("#OBJECT#RenderData:textAlignment[Alignment]=Center;"));
}

// The look of the three assignment file buttons.
void fileButtonLayers(zpPushButton* button, const char* text) {
    const QByteArray name(text);
    setText(button, "renderOffData",
            setupTr(("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButtonOff.png;"
                "pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;text[QString]=" +
                name + ";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;prerender[bool]=1;")
                   .constData()));
    setText(button, "renderOnData",
            setupTr(("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButtonOn.png;"
                "pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;text[QString]=" +
                name +
                ";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"
                "prerender[bool]=1;")
                   .constData()));
}

} // namespace

void Ui_SetupPage::setupUi(QWidget* form) {
    // A name the caller set before setupUi is kept; the form takes "SetupPage" only when it has no
    // name yet.
    if (form->objectName().isEmpty()) form->setObjectName(QString::fromUtf8("SetupPage"));
    form->resize(860, 480);

    // Five fonts for five kinds of widget: closeFont for the close button, boxFont for boxes and
    // file buttons, labelFont and its 7-point copy for labels, and dialFont for the dial.
    QFont closeFont;
    closeFont.setFamily(QString::fromUtf8("Arial"));
    closeFont.setPointSize(10);
    closeFont.setBold(true);
    closeFont.setWeight(75);
    QFont boxFont;
    boxFont.setFamily(QString::fromUtf8("Arial"));
    boxFont.setPointSize(8);
    QFont labelFont;
    labelFont.setFamily(QString::fromUtf8("Arial"));
    labelFont.setBold(true);
    labelFont.setWeight(75);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    QFont smallLabelFont(labelFont);
    smallLabelFont.setPointSize(7);
    QFont dialFont;
    dialFont.setFamily(QString::fromUtf8("Arial"));
    dialFont.setPointSize(7);
    dialFont.setBold(true);
    dialFont.setWeight(75);
    dialFont.setKerning(true);
    dialFont.setStyleStrategy(QFont::PreferAntialias);

    // Creation order sets the stacking, because in Qt a later sibling is drawn above an earlier
    // one. Moving a line here changes which widget covers which where they overlap.
    background = makeFrame(form, "background", QRect(0, 0, 860, 480));
    SetupBox = makeFrame(background, "SetupBox", QRect(131, 66, 606, 291));
    leaveSetupPage = makeButton(SetupBox, "leaveSetupPage", QRect(564, 21, 20, 20), closeFont);
    ShowTooltips = makeBox<zpComboBox>(SetupBox, "ShowTooltips", QRect(252, 83, 81, 21), boxFont, 3, 4);
    ShowTooltipLabel = makeFrame(SetupBox, "ShowTooltipLabel", QRect(236, 50, 111, 18));
    ShowTooltipLabel->setFont(labelFont);
    CCLabel = makeFrame(SetupBox, "CCLabel", QRect(391, 50, 119, 18));
    CCLabel->setFont(labelFont);
    resetButton = makeButton(SetupBox, "resetButton", QRect(425, 141, 51, 24), boxFont);
    saveButton = makeButton(SetupBox, "saveButton", QRect(425, 111, 51, 24), boxFont);
    loadButton = makeButton(SetupBox, "loadButton", QRect(425, 81, 51, 24), boxFont);
    SP_Combo1 = makeBox<CCorvexSuiteComboBox>(SetupBox, "SP_Combo1", QRect(100, 80, 81, 21), boxFont, 3, 4);
    // SP_Combo2 shows up to 25 rows but accepts only 21 items, so its whole list fits without
    // scrolling; SP_Combo3 does the same with 22 and 18.
    SP_Combo2 = makeBox<CCorvexSuiteComboBox>(SetupBox, "SP_Combo2", QRect(100, 130, 81, 21), boxFont, 25, 21);
    SP_Combo3 = makeBox<CCorvexSuiteComboBox>(SetupBox, "SP_Combo3", QRect(100, 150, 81, 21), boxFont, 22, 18);
    SP_Label2 = makeFrame(SetupBox, "SP_Label2", QRect(106, 50, 71, 18));
    SP_Label2->setFont(labelFont);
    SP_Label1 = makeFrame(SetupBox, "SP_Label1", QRect(106, 102, 71, 13));
    SP_Label1->setFont(smallLabelFont);
    SP_Label3 = makeFrame(SetupBox, "SP_Label3", QRect(106, 172, 71, 13));
    SP_Label3->setFont(smallLabelFont);
    LowCutLabel = makeFrame(SetupBox, "LowCutLabel", QRect(234, 117, 121, 18));
    LowCutLabel->setFont(labelFont);
    // Built by hand because no helper takes a zpPoti; it uses the 7-point dialFont.
    paramPitchBendRange = new zpPoti(SetupBox);
    paramPitchBendRange->setObjectName(QString::fromUtf8("paramPitchBendRange"));
    paramPitchBendRange->setGeometry(QRect(260, 136, 71, 50));
    paramPitchBendRange->setFont(dialFont);
    ChromLabel = makeFrame(SetupBox, "ChromLabel", QRect(160, 208, 286, 18));
    ChromLabel->setFont(labelFont);
    ChromLabel2 = makeFrame(SetupBox, "ChromLabel2", QRect(167, 230, 143, 18));
    ChromLabel2->setFont(labelFont);
    SP_Combo5 = makeBox<CCorvexSuiteComboBox>(SetupBox, "SP_Combo5", QRect(314, 227, 46, 21), boxFont, 20, 0);
    ChromLabel3 = makeFrame(SetupBox, "ChromLabel3", QRect(360, 230, 85, 18));
    ChromLabel3->setFont(labelFont);

    // This must follow the creation of every widget, because retranslateUi dereferences each
    // member without a null check.
    retranslateUi(form);

    // Runs last so that every child already has its object name; it connects slots named
    // on_<object>_<signal> on the form.
    QMetaObject::connectSlotsByName(form);
}

void Ui_SetupPage::retranslateUi(QWidget* form) {
    form->setWindowTitle(setupTr("Form"));

    setText(SetupBox, "renderData",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/KeshSetupBackground.png;bumpLeft[int]=50;"
               "bumpTop[int]=50;bumpRight[int]=50;bumpBottom[int]=50;"));
    setText(SetupBox, "render8Data", setupTr("#OBJECT#RenderData:drawIntensity[int]=150;textAlignment[Alignment]=TopCenter;"));

    leaveSetupPage->setToolTip(setupTr("Leave Setup Page"));
    setText(leaveSetupPage, "render2Data",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/PageSwitch/SetupX.png;drawIntensity[int]=0;"
               "pixmapAlignment[Alignment]=Center;"));
    setText(leaveSetupPage, "renderOffData",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/XOff.png;pixmapAlignment[Alignment]=Center;"));
    setText(leaveSetupPage, "renderOnData",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Buttons/XOn.png;pixmapAlignment[Alignment]=Center;"));
    // The target names the controller's SetupPage, the name under which the page toggle is
    // registered.
    setText(leaveSetupPage, "target", setupTr("./CS_Controller/SetupPage"));

    ShowTooltips->setToolTip(setupTr("Show Tooltips When Hovering Over Controls"));
    dropDownLayers(ShowTooltips);
    // Bound to nothing: the page's slots drive it.
    setText(ShowTooltips, "target", QString());

    labelLayer(ShowTooltipLabel, "SHOW TOOLTIPS");
    labelLayer(CCLabel, "MIDI ASSIGNMENTS");

    resetButton->setToolTip(setupTr("Click To Reset All MIDI Assignments To Default"));
    fileButtonLayers(resetButton, "Reset");
    setText(resetButton, "target", setupTr("./CS_Controller/ResetAssignments"));
    saveButton->setToolTip(setupTr("Click To Save A MIDI Assignment File"));
    fileButtonLayers(saveButton, "Save");
    setText(saveButton, "target", setupTr("./CS_Controller/SaveAssignments"));
    loadButton->setToolTip(setupTr("Click To Load A MIDI Assignment File"));
    fileButtonLayers(loadButton, "Load");
    setText(loadButton, "target", setupTr("./CS_Controller/LoadAssignments"));

    SP_Combo1->setToolTip(setupTr("Sync Mode"));
    dropDownLayers(SP_Combo1);
    setText(SP_Combo1, "target", setupTr("./patch/synth/SyncMode"));
    SP_Combo2->setToolTip(setupTr("Sync Offset (Bar-Shift) / Reference Position By MIDI\n"
                             "(Draw a C-1 note event just where your Downbeat is!)"));
    dropDownLayers(SP_Combo2);
    setText(SP_Combo2, "target", setupTr("./patch/synth/SyncOffsetBars"));
    SP_Combo3->setToolTip(setupTr("Sync Offset (Fractions) / Reference Position By MIDI\n"
                             "(Draw a C-1 note event just where your Downbeat is!)"));
    dropDownLayers(SP_Combo3);
    setText(SP_Combo3, "target", setupTr("./patch/synth/SyncOffsetFine"));

    labelLayer(SP_Label2, "SYNC");
    labelLayer(SP_Label1, "MODE");
    labelLayer(SP_Label3, "OFFSET");
    labelLayer(LowCutLabel, "LOW CUT FREQUENCY");
    setText(LowCutLabel, "target", QString());

    // The dial's three layers: its corona picture on the base layer, the small automation LED on
    // layer 5 at the bottom right, and the picture behind the dial on layer 6, each moved by its
    // own offset.
    setText(paramPitchBendRange, "renderData",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/setup_dial/SetUpDialCorona0000.png;"
               "pixmapOffset[QPoint]=0 -5;pixmapAlignment[Alignment]=TopCenter;"));
    setText(paramPitchBendRange, "render5Data",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/AutomationLED/AutoLEDsmall00.png;"
               "pixmapOffset[QPoint]=-7 -4;pixmapAlignment[Alignment]=BottomRight;"));
    setText(paramPitchBendRange, "render6Data",
            setupTr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/setup_dial/BehindSetupDial.png;"
               "pixmapOffset[QPoint]=0 2;pixmapAlignment[Alignment]=TopCenter;"));
    // Bound by the bare name LowCutFrequency, without the ./patch/synth/ path that the boxes use.
    setText(paramPitchBendRange, "target", setupTr("LowCutFrequency"));

    labelLayer(ChromLabel, "CHROMATIC PLAYING (SWEEP/CHORD) :");
    labelLayer(ChromLabel2, "Transpose Notes Below...");

    SP_Combo5->setToolTip(setupTr("Avoids octave-jumps when going from one note to another.\n"
                             "Hint: If you play in E, you typically want this to be B,C or D."));
    dropDownLayers(SP_Combo5);
    // SP_Combo5 sits between ChromLabel2 (x 167 to 310) and ChromLabel3 (from x 360), so the row
    // reads "Transpose Notes Below..." then the note box then "...1 Octave Up."
    setText(SP_Combo5, "target", setupTr("./patch/synth/TransposeUpSwitchNote"));

    labelLayer(ChromLabel3, "...1 Octave Up.");
}

// setupUi must run first, because the lines after it use ShowTooltips.
SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent, nullptr), fadeLine(kFadeMs) {
    setupUi(this);
    fadeLine.setEasingCurve(QEasingCurve::OutCurve);  // the time line's ease-out shape
    connect(&fadeLine, SIGNAL(valueChanged(qreal)), this, SLOT(onTimeLine(qreal)));

    // Items go in before the connect. Inserting into the empty box moves its index from -1 to 0
    // and emits currentIndexChanged, which would otherwise write Off to the setting before it is
    // read.
    ShowTooltips->insertItem(0, setupTr("Off"));
    ShowTooltips->insertItem(1, setupTr("On"));
    connect(ShowTooltips, SIGNAL(currentIndexChanged(int)), this, SLOT(onShowToolTipsOnOff(int)));
    // With the setting on, the index moves from 0 to 1 and the slot writes true back. With it off,
    // the index is already 0, so no signal fires and nothing is written.
    ShowTooltips->setCurrentIndex(readShowTooltipsSetting() ? 1 : 0);
}

// Stopping here ends the ticks before the page's members and bases are destroyed, so onTimeLine is
// not reached during teardown.
SetupPage::~SetupPage() { fadeLine.stop(); }

void SetupPage::onTimeLine(qreal value) { fadeSharpLayer(value); }

void SetupPage::setBackground(QImage px) {
    // The blurred copy is placed before start, so the first fade step already has it behind the
    // sharp layer. QTimeLine::start does nothing while the fade is still running, so a second call
    // does not restart it.
    showOnLayer(2, px);
    fadeLine.start();
}

void SetupPage::setUnalteredBackground(QImage px) { showOnLayer(1, px); }

void SetupPage::onShowToolTipsOnOff(int index) { writeShowTooltipsSetting(index == 1); }
