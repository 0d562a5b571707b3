#pragma once
// The play page's widgets, one row each in creation order: what is built
// where, what it is bound to, its tooltip and titles, and where a widget
// departs from the settings of its role. The settings every widget of a role
// shares, and the look strings built from a row's text and picture, are
// applied by role when the page is built (PlayPage.cpp).

#include <cstdint>
#include <span>

class QWidget;
class Ui_PlayPage;

namespace playpage {

enum class Role : uint8_t {
    Back,             // the page background
    GroupFrameLfo,    // curve group frame with LFO row
    GroupFrameNoLfo,  // curve group frame without
    CurveEditor,
    BeginFader,
    CloseFader,
    DepthFader,       // LFO depth of a curve group
    LfoAButton,
    LfoBButton,
    Led,              // automation LED
    LevelKnob,
    SmallKnob,
    KnobPlate,
    SmallComboFrame,
    LargeComboFrame,
    SmallCombo,
    LargeCombo,
    SwitchButton,     // FILTER, LOW CUT
    NotesButton,
    LockButton,
    TipFrame,
    TipDisplay,
    TipNextButton,
    TipPrevButton,
    LfoLabel,         // the "LFO" text below a group
    TipsLabel,
    RowLabel,         // the vertical row names
    EffectTitle,
    RuleLine,
};

// Per-widget departures from the role.
enum Flag : uint32_t {
    kNoRender8 = 1u << 0,     // depth fader without its bump layer
    kSecondLed = 1u << 1,     // level knob with a second LED on layer 5
    kBlackPalette = 1u << 2,  // combo box whose frame roles are all black
    kOwnListFont = 1u << 3,   // combo box keeping its own popup list font
    kPlainBack = 1u << 4,     // curve editor whose back picture is not stretched
};

constexpr int kRoleDefault = INT32_MIN;  // automation / checked: as the role sets it
constexpr double kRoleValue = -1.0;      // value: as the role sets it (no role uses a negative value)

struct Widget {
    const char* name;
    // Stores the built widget in its member of the form record (null when
    // the widget is not of the member's class).
    void (*store)(Ui_PlayPage& form, QWidget* widget);
    // The widget in that member.
    QWidget* (*load)(const Ui_PlayPage& form);
    Role role;
    const char* parent;  // null: the page itself
    int x, y, width, height;
    const char* target;   // null: none
    const char* tooltip;  // null: none
    const char* text;     // title, label or button text
    const char* picture;  // picture (labels, plates, curve backs) or first picture of a series (large boxes)
    int automation;       // start state, kRoleDefault: as the role
    double value;         // start value, kRoleValue: as the role
    int checked;          // 0 / 1, kRoleDefault: as the role
    int maxVisibleItems;  // combo boxes; 0: the boxes' 16
    uint32_t flags;
    // Small knobs: knob picture, label text and LED offsets (x, y each).
    int knobOffsets[6];
};

// The 295 rows in creation order.
std::span<const Widget> widgets();

}  // namespace playpage
