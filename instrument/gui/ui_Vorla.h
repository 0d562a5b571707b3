#pragma once
// The instrument editor's main form: the top bar (logo, info display, save,
// patch name with the preset arrows, randomise, invert and swap, the setup
// button, the maker's mark) over the frame that holds the pages. Object
// names are exact: prerendered pictures are found by them. The widgets
// belong to the Qt parent tree; the form record owns nothing.

class MultiPurposeDisplay;
class QWidget;
class zpFrame;
class zpPushButton;
class zpSoloMuteButton;

class Ui_Vorla {
public:
    zpFrame* BackFrame = nullptr;
    zpFrame* Logo = nullptr;
    zpPushButton* VorlaButton3 = nullptr;
    zpPushButton* PatchName = nullptr;
    zpPushButton* VorlaButton1 = nullptr;
    zpPushButton* VorlaButton2 = nullptr;
    MultiPurposeDisplay* MultiDisplay = nullptr;
    zpPushButton* SetupPageButton = nullptr;
    zpPushButton* VorlaButton4 = nullptr;
    zpFrame* zpFrame_1 = nullptr;
    zpFrame* PageFrame = nullptr;
    zpSoloMuteButton* MPButton1_2 = nullptr;
    zpFrame* AutoLED_41 = nullptr;
    zpSoloMuteButton* MPButton1_3 = nullptr;

    // Creates the widgets on form (named "Vorla" when it has no name yet,
    // 858 x 520), then labels and binds them.
    void setupUi(QWidget* form);
    // Tooltips, skin layers and "target" texts; setting a target binds the
    // widget at once.
    void retranslateUi(QWidget* form);
};

namespace Ui {
class Vorla : public Ui_Vorla {};
} // namespace Ui
