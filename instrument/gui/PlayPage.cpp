/*
 * Builds the sound page's widgets from the row table, then gives them their texts and looks.
 * setupUi walks playpage::widgets() in order: create picks a widget class by role, applySettings
 * applies the role's defaults and then the row's own start values, and each row's store hands the
 * pointer back to the form record. retranslateUi later reads each widget back through load and
 * sets its tooltip, the look strings from looksOf and its target, all through translation. The
 * PlayPage constructor then pairs begin and close faders so that a paired move reaches the DSP
 * through secondParamChanged.
 */
#include "instrument/gui/PlayPage.h"

#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>
#include <QPalette>
#include <QSizePolicy>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "instrument/gui/CurveAdjust.h"
#include "instrument/gui/FaderWith2ndParam.h"
#include "instrument/gui/PlayPageTable.h"
#include "instrument/gui/VorlaComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

using playpage::Role;
using playpage::Widget;

namespace {

// Every user-visible string goes through this one context, including each look string, so
// translations are looked up under "PlayPage".
QString playTr(const char* text) { return QCoreApplication::translate("PlayPage", text); }

// Builds one widget font. Bold sets the flag and then weight 75 explicitly. Antialias only states
// a preference; the renderer may still draw without it.
QFont makeFont(const char* family, int pointSize, bool bold, bool antialias) {
    QFont font;
    font.setFamily(QString::fromLatin1(family));
    font.setPointSize(pointSize);
    if (bold) {
        font.setBold(true);
        font.setWeight(75);
    }
    if (antialias) font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Maps each role to the class it is built as; every role not listed becomes a plain zpFrame.
// applySettings static_casts the result by role, so a role moved to another class here must be
// moved there as well, or that cast is wrong.
QWidget* create(Role role, QWidget* parent) {
    switch (role) {
    case Role::CurveEditor:
        return new CurveAdjust(parent);
    case Role::BeginFader:
    case Role::CloseFader:
        return new FaderWith2ndParam(parent);
    case Role::DepthFader:
        return new zpFader(parent);
    case Role::LfoAButton:
    case Role::LfoBButton:
    case Role::SwitchButton:
    case Role::NotesButton:
    case Role::LockButton:
    case Role::TipNextButton:
    case Role::TipPrevButton:
        return new zpSoloMuteButton(parent);
    case Role::LevelKnob:
    case Role::SmallKnob:
        return new zpPoti(parent);
    case Role::SmallCombo:
    case Role::LargeCombo:
        return new VorlaComboBox(parent);
    default:
        return new zpFrame(parent);
    }
}

// Colours of every combo box: teal text and highlight, grey when disabled;
// the two boxes over black ground make their frame roles black as well.
QPalette comboPalette(bool black) {
    const QBrush teal(QColor(0, 223, 201)), dark(QColor(0, 0, 0)), grey(QColor(120, 120, 120)),
        blue(QColor(51, 153, 255));
    QPalette palette;
    const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    for (QPalette::ColorGroup group : groups) {
        if (black) {
            for (QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::Button, QPalette::Light, QPalette::Midlight, QPalette::Dark,
                  QPalette::Mid, QPalette::Base, QPalette::Window, QPalette::Shadow, QPalette::AlternateBase})
                palette.setBrush(group, role, dark);
        }
        // Example: with black set, the Disabled group gets black text and a blue highlight, while
        // Active and Inactive get teal text and highlight. Without black, disabled text is grey.
        const bool disabled = group == QPalette::Disabled;
        const QBrush& text = disabled ? (black ? dark : grey) : teal;
        palette.setBrush(group, QPalette::Text, text);
        palette.setBrush(group, QPalette::ButtonText, text);
        palette.setBrush(group, QPalette::Highlight, disabled ? blue : teal);
        palette.setBrush(group, QPalette::HighlightedText, dark);
    }
    return palette;
}

// Both fader kinds pass through here by their shared zpMeter base. The caller supplies only the
// start value and the begin-handle offset: 0 and 1 for begin and close faders, 0.5 and 2 for the
// depth fader.
void setupFader(zpMeter* fader, double value, int beginHandleOffset) {
    fader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fader->setAutomationLayer(6);
    fader->setValue(value);
    fader->setZeroValue(0);
    fader->setDefaultValue(0);
    fader->setCoronaLayer(3);
    fader->setBeginHandleOffset(beginHandleOffset);
    fader->setEndHandleOffset(3);
}

// Knob setup shared by both knob roles. The pointer sweeps from 34 to 325 degrees, is dragged up
// and down, and starts and resets at the middle value 0.5. The level knob passes automation layer
// 2 and no morph-disable layer; the small knob passes 5 and 2.
void setupKnob(zpPoti* knob, int automationLayer, int morphDisableLayer) {
    knob->setPosition(32);
    knob->setAutomation(-1);
    knob->setAutomationLayer(automationLayer);
    knob->setKnobMode(zpPoti::UpDown);
    knob->setMinAngle(34);
    knob->setMaxAngle(325);
    knob->setValue(0.5);
    knob->setZeroValue(0);
    knob->setDefaultValue(0.5);
    knob->setMorphOffset(QPoint(0, 0));
    knob->setMorphDisableLayer(morphDisableLayer);
    knob->setCoronaLayer(-1);
    knob->setCoronaBackgroundLayer(-1);
}

// A row maxVisibleItems of 0 or below falls back to 16 entries. The kBlackPalette flag selects
// comboPalette's black variant. Index -1 leaves no entry chosen. The 6 pt list font is applied
// unless the row carries kOwnListFont.
void setupCombo(VorlaComboBox* box, const Widget& row) {
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box->setMinimumSize(QSize(40, 0));
    box->setLayoutDirection(Qt::LeftToRight);
    box->setPalette(comboPalette(row.flags & playpage::kBlackPalette));
    box->setCurrentIndex(-1);
    box->setMaxVisibleItems(row.maxVisibleItems > 0 ? row.maxVisibleItems : 16);
    // The policy keeps its Qt 4 name, deprecated in Qt 5.15.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    box->setAutomationLayer(6);
    box->setFocusLayer(1);
    if (!(row.flags & playpage::kOwnListFont)) box->setListBoxFont(makeFont("Arial", 6, false, false));
}

// Sets checkability, checked state and value in that order. A row's own checked value, if it has
// one, is applied later in applySettings and wins over this.
void setupButton(zpSoloMuteButton* button, bool checkable, bool checked, double value) {
    button->setCheckable(checkable);
    button->setChecked(checked);
    button->setValue(value);
}

// The settings a widget takes from its role, then its own start values.
void applySettings(QWidget* widget, const Widget& row) {
    // Each cast below relies on create having built that class for the role. Roles with no case,
    // such as KnobPlate, RowLabel, EffectTitle, RuleLine, TipFrame and TipDisplay, keep their
    // constructed defaults here.
    switch (row.role) {
    case Role::Back:
        static_cast<zpFrame*>(widget)->setAutomationLayer(0);
        break;
    case Role::GroupFrameLfo:
    case Role::GroupFrameNoLfo:
    case Role::TipsLabel:
        widget->setFont(makeFont("MS Shell Dlg 2", 7, true, false));
        break;
    case Role::CurveEditor:
        static_cast<CurveAdjust*>(widget)->setAutomationLayer(6);
        break;
    case Role::BeginFader:
    case Role::CloseFader: {
        auto* fader = static_cast<FaderWith2ndParam*>(widget);
        setupFader(fader, 0, 1);
        fader->setInverted(true);
        fader->setMorphEnableLayer(-1);
        fader->setMorphDisableLayer(-1);
        // Only the begin fader loses the offset corona; the close fader keeps what its class sets.
        if (row.role == Role::BeginFader) fader->setEnableOffsetCorona(false);
        break;
    }
    case Role::DepthFader: {
        auto* fader = static_cast<zpFader*>(widget);
        setupFader(fader, 0.5, 2);
        fader->setHorizontal(true);
        fader->setInverted(false);
        fader->setEnableOffsetCorona(false);
        fader->setMorphEnableLayer(-1);
        fader->setMorphDisableLayer(-1);
        break;
    }
    case Role::LfoAButton:
    case Role::LfoBButton: {
        auto* button = static_cast<zpSoloMuteButton*>(widget);
        button->setFont(makeFont("Small Fonts", 6, false, false));
        // Both LFO buttons start checkable, checked and at value 1. looksOf draws that same state
        // lit on B and unlit on A.
        setupButton(button, true, true, 1);
        button->setAutomationLayer(6);
        break;
    }
    case Role::Led:
        static_cast<zpFrame*>(widget)->setAutomation(-1);
        static_cast<zpFrame*>(widget)->setAutomationLayer(1);
        break;
    case Role::LevelKnob:
        widget->setFont(makeFont("MS Reference Sans Serif", 6, true, true));
        setupKnob(static_cast<zpPoti*>(widget), 2, -1);
        break;
    case Role::SmallKnob:
        widget->setFont(makeFont("Arial", 6, true, true));
        setupKnob(static_cast<zpPoti*>(widget), 5, 2);
        break;
    case Role::SmallComboFrame:
    case Role::LargeComboFrame:
    case Role::LfoLabel:
        widget->setFont(makeFont("MS Reference Sans Serif", 6, false, false));
        break;
    case Role::SmallCombo:
    case Role::LargeCombo:
        setupCombo(static_cast<VorlaComboBox*>(widget), row);
        break;
    case Role::SwitchButton:
    case Role::NotesButton: {
        auto* button = static_cast<zpSoloMuteButton*>(widget);
        button->setFont(makeFont("Arial", 7, false, true));
        // Switch and notes buttons become checkable but keep their class's checked state and
        // value.
        button->setCheckable(true);
        button->setAutomationLayer(6);
        break;
    }
    case Role::LockButton: {
        auto* button = static_cast<zpSoloMuteButton*>(widget);
        button->setFont(makeFont("Arial", 7, false, false));
        setupButton(button, true, false, 0);
        button->setAutomationLayer(6);
        break;
    }
    case Role::TipNextButton:
    case Role::TipPrevButton: {
        auto* button = static_cast<zpSoloMuteButton*>(widget);
        button->setFont(makeFont("Arial", 8, false, true));
        setupButton(button, false, false, 0);
        break;
    }
    default:
        break;
    }
    // The form's own start values.
    if (row.checked != playpage::kRoleDefault) {
        // The qobject_cast turns a checked value on a non-button row into a no-op. Any non-zero
        // checked value counts as on.
        if (auto* button = qobject_cast<zpSoloMuteButton*>(widget)) button->setChecked(row.checked != 0);
    }
    // These are set by property name. On a class without a declared property of that name, Qt adds
    // a dynamic property instead of failing. kRoleValue and kRoleDefault leave the role's setting
    // in place.
    if (row.value != playpage::kRoleValue) widget->setProperty("value", row.value);
    if (row.automation != playpage::kRoleDefault) widget->setProperty("automation", row.automation);
}

using Looks = std::vector<std::pair<const char*, std::string>>;

// Every look string carries this prefix; the body is a chain of name[Type]=value; entries.
std::string look(std::string_view body) { return "#OBJECT#RenderData:" + std::string(body); }

// Formats two consecutive ints as "x y", the form a QPoint entry takes; for example {5, -13} gives
// "5 -13". xy must point at two readable ints.
std::string offset(const int* xy) { return std::to_string(xy[0]) + " " + std::to_string(xy[1]); }

// The look strings of a row, by role, with the row's text, picture and
// offsets put in.
Looks looksOf(const Widget& row) {
    // A null text or picture becomes empty, so its entry is still written, with an empty value,
    // instead of reading through null.
    const std::string text = row.text ? row.text : "";
    const std::string picture = row.picture ? row.picture : "";
    // Shared tail of all three fader handle looks, appended after each handle's picture.
    const std::string handle =
        "pixmapAlignment[Alignment]=Center;shadowOffset[QPoint]=-1 -1;shadowBlur[int]=3;shadowIntensity[int]=150;"
        "colorBR[QColor]=0xff000000;";
    const std::string led = "pixmapAnimation[QString]=png/AutomationLED/AutoLED1_00.png;";
    const std::string comboFrame =
        "pixmapAnimation[QString]=png/Elements/BorderedFrameGreenFull.png;pixmapAlignment[Alignment]=BottomCenter;"
        "bumpLeft[int]=5;bumpRight[int]=5;";
    // Switch and notes buttons differ only in their off picture. Both states share the bumps and
    // the row text; the text is 0xff00ffe4 when off and black when on, and the on picture is
    // always ButtonFrameOn.
    auto frameButton = [&](const char* offPicture) {
        const std::string tail = "bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;text[QString]=" +
                                 text + ";textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;textColor[QColor]=";
        return Looks{{"renderOffData", look("pixmapAnimation[QString]=" + std::string(offPicture) + ";" + tail +
                                            "0xff00ffe4;")},
                     {"renderOnData", look("pixmapAnimation[QString]=png/Buttons/ButtonFrameOn.png;" + tail +
                                           "0xff000000;")}};
    };
    // Example: side "Left" gives an off state of png/Buttons/ButtonLeftPinkOff.png with bumps of
    // 10 and 0xffcc19e0 text, and an on state of ButtonLeftPinkOn.png with bumps of 12 and black
    // text.
    auto tipButton = [&](const char* side) {
        auto one = [&](const char* state, int bump, const char* colour) {
            const std::string b = std::to_string(bump);
            return look("pixmapAnimation[QString]=png/Buttons/Button" + std::string(side) + "Pink" + state +
                        ".png;pixmapAlignment[Alignment]=Center;bumpLeft[int]=" + b + ";bumpTop[int]=" + b +
                        ";bumpRight[int]=" + b + ";bumpBottom[int]=" + b +
                        ";textAlignment[Alignment]=Center;textColor[QColor]=" + colour + ";");
        };
        return Looks{{"renderOffData", one("Off", 10, "0xffcc19e0")}, {"renderOnData", one("On", 12, "0xff000000")}};
    };

    switch (row.role) {
    case Role::Back:
        return {{"renderData", look("pixmapAnimation[QString]=png/PageBack.png;")},
                {"render2Data",
                 look("bumpLeft[int]=1;bumpTop[int]=1;bumpRight[int]=1;bumpBottom[int]=1;bumpShrink[QSize]=1 0;")}};
    case Role::GroupFrameLfo:
        return {{"renderData", look("pixmapAnimation[QString]=png/CurveFrame.png;pixmapOffset[QPoint]=1 1;"
                                    "pixmapAlignment[Alignment]=BottomCenter;text[QString]=" +
                                    text +
                                    ";textOffset[QPoint]=0 -2;textAlignment[Alignment]=TopCenter;"
                                    "textColor[QColor]=0xffdcdcdc;")}};
    case Role::GroupFrameNoLfo:
        return {{"renderData", look("pixmapAnimation[QString]=png/CurveFrameNoLFO.png;pixmapOffset[QPoint]=1 10;"
                                    "text[QString]=" +
                                    text +
                                    ";textOffset[QPoint]=0 -2;textAlignment[Alignment]=TopCenter;"
                                    "textColor[QColor]=0xffdcdcdc;")}};
    case Role::CurveEditor:
        return {{"renderData", look("pixmapAnimation[QString]=png/Elements/Dot.png;")},
                {"render2Data", look("pixmapAnimation[QString]=" + picture + ";" +
                                     ((row.flags & playpage::kPlainBack)
                                          ? std::string()
                                          : "bumpLeft[int]=4;bumpTop[int]=4;bumpRight[int]=4;bumpBottom[int]=4;"))}};
    case Role::BeginFader:
    case Role::CloseFader:
        return {{"renderData", look("pixmapAnimation[QString]=png/Fader/FaderHandle.png;" + handle)},
                {"render8Data", look("bumpShrink[QSize]=0 10;")}};
    case Role::DepthFader: {
        Looks looks{{"renderData", look("pixmapAnimation[QString]=png/Fader/FaderHandleVert.png;" + handle)}};
        // A depth fader row with kNoRender8 gets only the handle look.
        if (!(row.flags & playpage::kNoRender8))
            looks.push_back(
                {"render8Data", look("bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;")});
        return looks;
    }
    // The A button is lit while the selection is off, the B button while
    // it is on: one of the two always looks chosen.
    case Role::LfoAButton:
        return {{"renderOffData", look("pixmapAnimation[QString]=png/Buttons/A_ON.png;textOffset[QPoint]=1 0;"
                                       "textAlignment[Alignment]=Center;textColor[QColor]=0xffcc19e0;")},
                {"renderOnData", look("pixmapAnimation[QString]=png/Buttons/A_OFF.png;textOffset[QPoint]=1 0;"
                                      "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;")}};
    case Role::LfoBButton:
        return {{"renderOffData", look("pixmapAnimation[QString]=png/Buttons/B_OFF.png;"
                                       "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;")},
                {"renderOnData", look("pixmapAnimation[QString]=png/Buttons/B_ON.png;"
                                      "textAlignment[Alignment]=Center;textColor[QColor]=0xffcc19e0;")}};
    case Role::Led:
        return {{"renderData", look(led)}};
    case Role::LfoLabel:
        return {{"renderData", look("text[QString]=" + text +
                                    ";textAlignment[Alignment]=Center;textColor[QColor]=0xffaaaaaa;")}};
    case Role::SmallComboFrame:
        return {{"renderData",
                 look("text[QString]=" + text + ";textOffset[QPoint]=5 0;textAlignment[Alignment]=BottomLeft;")},
                {"render2Data", look(comboFrame)}};
    case Role::LargeComboFrame:
        return {{"renderData", look("text[QString]=" + text + ";textAlignment[Alignment]=BottomCenter;")},
                {"render2Data", look(comboFrame)}};
    case Role::SmallCombo:
        return {{"renderData", look("pixmapAnimation[QString]=png/Combo/ComboBack.png;bumpLeft[int]=6;bumpTop[int]=8;"
                                    "bumpRight[int]=20;bumpBottom[int]=2;text[QString]=%s;textOffset[QPoint]=5 0;"
                                    "textAlignment[Alignment]=CenterLeft;textColor[QColor]=0xff00ffe4;")}};
    case Role::LargeCombo: {
        const std::string blank = look("text[QString]= ;");
        // Example: a width of 48 picks the narrow background, while 49 and wider pick the normal
        // one.
        const char* back = row.width < 49 ? "png/Combo/BigComboNarrowBack.png" : "png/Combo/BigComboBack.png";
        return {{"renderData", blank},
                {"render2Data", look("pixmapAnimation[QString]=" + picture +
                                     ";pixmapOffset[QPoint]=0 1;pixmapAlignment[Alignment]=TopCenter;text[QString]= ;")},
                {"render3Data", look("pixmapAnimation[QString]=" + std::string(back) +
                                     ";pixmapAlignment[Alignment]=TopCenter;text[QString]= ;textOffset[QPoint]=0 5;"
                                     "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xff00ffe4;")},
                {"render8Data", blank},
                {"renderListBoxData", blank}};
    }
    case Role::LevelKnob: {
        Looks looks{
            {"renderData", look("pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=0 5;"
                                "pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=BottomCenter;")},
            {"render2Data", look(led + "pixmapOffset[QPoint]=1 -14;pixmapAlignment[Alignment]=BottomCenter;")},
            {"render3Data", look("pixmapAnimation[QString]=png/KnobUnidir/KnobBack.png;pixmapAlignment[Alignment]=Center;"
                                 "text[QString]=" +
                                 text +
                                 ";textOffset[QPoint]=0 1;textAlignment[Alignment]=BottomCenter;"
                                 "textColor[QColor]=0xffc8c8c8;")}};
        // kSecondLed adds a second LED layer at offset 5 -13, beside the first at 1 -14.
        if (row.flags & playpage::kSecondLed)
            looks.push_back(
                {"render5Data", look(led + "pixmapOffset[QPoint]=5 -13;pixmapAlignment[Alignment]=BottomCenter;")});
        return looks;
    }
    case Role::SmallKnob:
        // knobOffsets is read as three x y pairs: the pixmap offset from index 0, the text offset
        // from 2 and the LED offset from 4. A small knob row must therefore supply six ints.
        return {{"renderData", look("pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=" +
                                    offset(row.knobOffsets) +
                                    ";pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=Center;")},
                {"render3Data", look("pixmapAlignment[Alignment]=Center;text[QString]=" + text +
                                     ";textOffset[QPoint]=" + offset(row.knobOffsets + 2) +
                                     ";textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffc8c8c8;")},
                {"render5Data", look(led + "pixmapOffset[QPoint]=" + offset(row.knobOffsets + 4) +
                                     ";pixmapAlignment[Alignment]=BottomCenter;")}};
    case Role::SwitchButton:
        return frameButton("png/Buttons/ButtonFrameOff.png");
    case Role::NotesButton:
        return frameButton("png/Elements/BorderedFrameGreen.png");
    case Role::LockButton:
        return {{"renderOffData", look("pixmapAnimation[QString]=png/Buttons/LockOff.png;textOffset[QPoint]=0 1;"
                                       "textAlignment[Alignment]=Center;textColor[QColor]=0xff00ffe4;")},
                {"renderOnData", look("pixmapAnimation[QString]=png/Buttons/LockOn.png;textOffset[QPoint]=0 1;"
                                      "textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;")}};
    case Role::KnobPlate:
    case Role::RowLabel:
        return {{"renderData", look("pixmapAnimation[QString]=" + picture + ";")}};
    case Role::EffectTitle:
        return {{"renderData", look("pixmapAnimation[QString]=" + picture +
                                    ";textAlignment[Alignment]=Center;textColor[QColor]=0xff00ffe4;")}};
    case Role::RuleLine:
        return {{"renderData",
                 look("pixmapAnimation[QString]=png/Elements/HorLine.png;bumpLeft[int]=5;bumpRight[int]=5;")}};
    case Role::TipFrame:
        return {{"renderData", look("pixmapAnimation[QString]=png/Elements/TipFrame.png;bumpLeft[int]=5;bumpTop[int]=5;"
                                    "bumpRight[int]=5;bumpBottom[int]=5;")}};
    case Role::TipDisplay:
        return {{"renderData", look("pixmapAnimation[QString]=png/Tips/tip0000.png;")}};
    case Role::TipNextButton:
        return tipButton("Right");
    case Role::TipPrevButton:
        return tipButton("Left");
    case Role::TipsLabel:
        return {{"renderData", look("text[QString]=" + text +
                                    ";textAlignment[Alignment]=Center;textColor[QColor]=0xffdcdcdc;")}};
    }
    // A role with no case above gets no look strings, so retranslateUi sets none for it.
    return {};
}

}  // namespace

void Ui_PlayPage::setupUi(QWidget* form) {
    // A name already set on the form is kept.
    if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("PlayPage"));
    form->resize(858, 489);

    const auto rows = playpage::widgets();
    // Parents are always built before their children.
    std::unordered_map<std::string_view, QWidget*> built;
    built.reserve(rows.size());
    for (const Widget& row : rows) {
        QWidget* parent = form;
        if (row.parent) {
            auto it = built.find(row.parent);
            // A parent name not yet in the map falls back to the form without any error, so a
            // misspelt or later-listed parent silently places the widget on the form.
            if (it != built.end()) parent = it->second;
        }
        QWidget* widget = create(row.role, parent);
        widget->setObjectName(QString::fromLatin1(row.name));
        widget->setGeometry(row.x, row.y, row.width, row.height);
        applySettings(widget, row);
        // store writes the pointer into this record's member for the row; retranslateUi and the
        // PlayPage constructor read the widgets back from there.
        row.store(*this, widget);
        // emplace keeps the first widget under a name, so a later row with a duplicate name can
        // never become a parent.
        built.emplace(row.name, widget);
    }

    // Texts and looks come only after every widget exists and sits in its member, because
    // retranslateUi reaches widgets through load. Auto-connection runs last, over the object names
    // just set.
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_PlayPage::retranslateUi(QWidget* form) {
    form->setWindowTitle(playTr("Form"));
    // May be called again; each call sets every tooltip, look and target afresh from the rows.
    for (const Widget& row : playpage::widgets()) {
        QWidget* widget = row.load(*this);
        if (!widget) continue;
        if (row.tooltip) widget->setToolTip(playTr(row.tooltip));
        // Each look string is itself the translation key, so a translation can swap pictures or
        // colours along with the text. Untranslated strings pass through unchanged.
        for (const auto& [property, text] : looksOf(row)) widget->setProperty(property, playTr(text.c_str()));
        if (row.target) widget->setProperty("target", playTr(row.target));
    }
}

// Parameter indices per pair, begin first; for example, the SG pair's faders set 20 and 21. The
// entries follow no index order.
const PlayPage::FaderPair PlayPage::kFaderPairs[18] = {
    {&Ui_PlayPage::MPFaderNGB, &Ui_PlayPage::MPFaderNGC, 15, 16},
    {&Ui_PlayPage::MPFaderNSB, &Ui_PlayPage::MPFaderNSC, 70, 71},
    {&Ui_PlayPage::MPFaderNTB, &Ui_PlayPage::MPFaderNTC, 75, 76},
    {&Ui_PlayPage::MPFaderFCB, &Ui_PlayPage::MPFaderFCC, 40, 41},
    {&Ui_PlayPage::MPFaderMGB, &Ui_PlayPage::MPFaderMGC, 65, 66},
    {&Ui_PlayPage::MPFaderSGB, &Ui_PlayPage::MPFaderSGC, 20, 21},
    {&Ui_PlayPage::MPFaderSFB, &Ui_PlayPage::MPFaderSFC, 25, 26},
    {&Ui_PlayPage::MPFaderSSB, &Ui_PlayPage::MPFaderSSC, 30, 31},
    {&Ui_PlayPage::MPFaderFRB, &Ui_PlayPage::MPFaderFRC, 45, 46},
    {&Ui_PlayPage::MPFaderPNB, &Ui_PlayPage::MPFaderPNC, 50, 51},
    {&Ui_PlayPage::MPFaderCGB, &Ui_PlayPage::MPFaderCGC, 35, 36},
    {&Ui_PlayPage::MPFaderCSB, &Ui_PlayPage::MPFaderCSC, 55, 56},
    {&Ui_PlayPage::MPFaderCCB, &Ui_PlayPage::MPFaderCCC, 60, 61},
    {&Ui_PlayPage::MPFaderLRB, &Ui_PlayPage::MPFaderLRC, 80, 81},
    {&Ui_PlayPage::MPFaderLDB, &Ui_PlayPage::MPFaderLDC, 83, 84},
    {&Ui_PlayPage::MPFaderL2DB, &Ui_PlayPage::MPFaderL2DC, 86, 87},
    {&Ui_PlayPage::MPFaderEMB, &Ui_PlayPage::MPFaderEMC, 89, 90},
    {&Ui_PlayPage::MPFaderDSB, &Ui_PlayPage::MPFaderDSC, 114, 115},
};

PlayPage::PlayPage(QWidget* parent) : PageWithRootDSP(parent, nullptr) {
    // This must run first: the loops below read widget members that stay null until setupUi fills
    // them.
    setupUi(this);

    // Each fader carries its partner's index; with Shift held a move of
    // either reaches the page for the partner.
    for (const FaderPair& pair : kFaderPairs) {
        FaderWith2ndParam* begin = this->*pair.begin;
        FaderWith2ndParam* close = this->*pair.close;
        // Crossed on purpose: each fader holds its partner's index. For the first pair, the begin
        // fader gets 16 and the close fader gets 15.
        begin->secondParamIndex = pair.closeIndex;
        close->secondParamIndex = pair.beginIndex;
        // Both faders of a pair feed one slot. The param argument, not the sender, chooses which
        // parameter is set.
        connect(begin, &FaderWith2ndParam::change2ndParam, this, &PlayPage::secondParamChanged);
        connect(close, &FaderWith2ndParam::change2ndParam, this, &PlayPage::secondParamChanged);
    }

    // The five large combos switch to picture mode and repaint at once, after setupUi has already
    // given them their looks.
    for (VorlaComboBox* box : {MPBigCombo1, MPBigCombo2, MPBigCombo3, MPBigCombo4, MPBigCombo5}) {
        box->pictureMode = true;
        box->requestRepaint();
    }
}

// Stores the pointer only. Until it is set, or whenever it is set to null, secondParamChanged
// drops changes.
void PlayPage::setRootDSP(ruxPlugin::IDSPInterface* root) { rootDSP_ = root; }

void PlayPage::secondParamChanged(int param, double value) {
    // The value arrives as double and is narrowed to float for the DSP interface.
    if (rootDSP_) rootDSP_->setParameter(param, static_cast<float>(value));
}
