#pragma once
// The instrument's setup page: sync mode and offsets, the low-cut frequency,
// the note below which chromatic playing transposes up an octave, whether
// tooltips are shown, and the MIDI assignment file buttons. A full-screen
// page: the editor's sharp snapshot fades over one second into the blurred
// copy behind the dialog box. Object names are exact: prerendered pictures
// are found by them. GUI thread only.

#include <QImage>
#include <QTimeLine>

#include "shell/gui/Page.h"

class CCorvexSuiteComboBox;
class QWidget;
class zpComboBox;
class zpPoti;
class zpPushButton;

// The page's form, as the form compiler writes it: the widgets in creation
// order.
class Ui_SetupPage {
public:
    zpFrame* background = nullptr;
    zpFrame* SetupBox = nullptr;
    zpPushButton* leaveSetupPage = nullptr;
    zpComboBox* ShowTooltips = nullptr;
    zpFrame* ShowTooltipLabel = nullptr;
    zpFrame* CCLabel = nullptr;
    zpPushButton* resetButton = nullptr;
    zpPushButton* saveButton = nullptr;
    zpPushButton* loadButton = nullptr;
    CCorvexSuiteComboBox* SP_Combo1 = nullptr;
    CCorvexSuiteComboBox* SP_Combo2 = nullptr;
    CCorvexSuiteComboBox* SP_Combo3 = nullptr;
    zpFrame* SP_Label2 = nullptr;
    zpFrame* SP_Label1 = nullptr;
    zpFrame* SP_Label3 = nullptr;
    zpFrame* LowCutLabel = nullptr;
    zpPoti* paramPitchBendRange = nullptr;
    zpFrame* ChromLabel = nullptr;
    zpFrame* ChromLabel2 = nullptr;
    CCorvexSuiteComboBox* SP_Combo5 = nullptr;
    zpFrame* ChromLabel3 = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

Q_DECLARE_INTERFACE(Ui_SetupPage, "Ui_SetupPage")

class SetupPage : public FullScreenPage, public Ui_SetupPage {
    Q_OBJECT
    Q_INTERFACES(Ui_SetupPage)
public:
    explicit SetupPage(QWidget* parent = nullptr);
    ~SetupPage() override;

    // The fade of the sharp snapshot.
    QTimeLine* fadeTimeLine() { return &fadeLine; }

public slots:
    // Layer 1's intensity follows (1 - value) x 255, truncated; a repaint
    // only when it changed.
    void onTimeLine(qreal value);
    // The blurred copy: in front of layer 2, then the fade starts.
    void setBackground(QImage px) override;
    // The sharp snapshot: in front of layer 1.
    void setUnalteredBackground(QImage px) override;
    // Index 1 is "On"; any other index turns tooltips off.
    void onShowToolTipsOnOff(int index);

private:
    QTimeLine fadeLine;
};
