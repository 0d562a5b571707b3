/*
 * Declares the form record and the page built on it. Ui_PlayPage holds only a typed pointer per
 * widget, filled by setupUi through the table rows. PlayPage inherits both the page base and this
 * record, so its constructor runs setupUi on itself and then reaches the faders through the
 * pointers to members in kFaderPairs. Paired fader moves travel as an index and a value to
 * secondParamChanged, which forwards them to the DSP given by setRootDSP. That call must come
 * first for any change to land.
 */
#pragma once
// The instrument's page for sound: a control for every parameter of the rise
// synth but the setup page's, each bound by its target text. The widgets and
// their settings come from the rows of PlayPageTable.

#include "shell/gui/Page.h"

class CurveAdjust;
class FaderWith2ndParam;
class VorlaComboBox;
class zpFader;
class zpFrame;
class zpPoti;
class zpSoloMuteButton;
class QWidget;

namespace ruxPlugin {
class IDSPInterface;
}

// The form record: one pointer per widget, in creation order. The widgets
// belong to their Qt parents.
class Ui_PlayPage {
public:
    // Each member starts null and is written once, by its row's store during setupUi.
    // retranslateUi skips any row whose member is still null.
    zpFrame* Back = nullptr;
    zpFrame* MPFrame5 = nullptr;
    zpFrame* TipDisplay = nullptr;
    zpSoloMuteButton* MPPageTip = nullptr;
    zpSoloMuteButton* MPPageTip_2 = nullptr;
    zpFrame* LFOLabel_14 = nullptr;
    zpFrame* MPGroupFrame2 = nullptr;
    CurveAdjust* MPCurveAdjust2 = nullptr;
    zpFrame* AutoLED_6 = nullptr;
    // Paired with MPFaderSGB in kFaderPairs: the B fader sets index 20 and this C fader sets 21.
    // The record lists C before B, while the table lists B first.
    FaderWith2ndParam* MPFaderSGC = nullptr;
    FaderWith2ndParam* MPFaderSGB = nullptr;
    zpFader* MPFader5 = nullptr;
    zpSoloMuteButton* LFOButton1_3 = nullptr;
    zpSoloMuteButton* LFOButton1_8 = nullptr;
    zpFrame* AutoLED_19 = nullptr;
    zpFrame* AutoLED_20 = nullptr;
    zpFrame* MPGroupFrame3 = nullptr;
    CurveAdjust* MPCurveAdjust3 = nullptr;
    zpFrame* AutoLED_7 = nullptr;
    FaderWith2ndParam* MPFaderSFC = nullptr;
    FaderWith2ndParam* MPFaderSFB = nullptr;
    zpFader* MPFader8 = nullptr;
    zpSoloMuteButton* LFOButton1_12 = nullptr;
    zpSoloMuteButton* LFOButton1_14 = nullptr;
    zpFrame* AutoLED_21 = nullptr;
    zpFrame* AutoLED_22 = nullptr;
    zpFrame* MPGroupFrame10_2 = nullptr;
    CurveAdjust* MPCurveAdjust10 = nullptr;
    zpFrame* AutoLED_5 = nullptr;
    FaderWith2ndParam* MPFaderCCC = nullptr;
    FaderWith2ndParam* MPFaderCCB = nullptr;
    zpFader* MPFader30 = nullptr;
    zpSoloMuteButton* LFOButton1_17 = nullptr;
    zpSoloMuteButton* LFOButton1_23 = nullptr;
    zpFrame* AutoLED_31 = nullptr;
    zpFrame* AutoLED_32 = nullptr;
    zpFrame* MPComboFrame1 = nullptr;
    VorlaComboBox* MPCombo2_10 = nullptr;
    zpFrame* zpFrame_27 = nullptr;
    zpFrame* LFOLabel = nullptr;
    zpFrame* MPGroupFrame1_2 = nullptr;
    CurveAdjust* MPCurveAdjust1_2 = nullptr;
    zpFrame* AutoLED = nullptr;
    FaderWith2ndParam* MPFaderNSC = nullptr;
    FaderWith2ndParam* MPFaderNSB = nullptr;
    zpFader* MPFader3 = nullptr;
    zpSoloMuteButton* LFOButton1_6 = nullptr;
    zpSoloMuteButton* LFOButton1_27 = nullptr;
    zpFrame* AutoLED_25 = nullptr;
    zpFrame* AutoLED_26 = nullptr;
    zpFrame* MPComboFrame1_4 = nullptr;
    VorlaComboBox* MPCombo2_7 = nullptr;
    zpFrame* zpFrame_19 = nullptr;
    zpFrame* LFOLabel_4 = nullptr;
    zpFrame* LFOLabel_9 = nullptr;
    zpFrame* zpFrame_3 = nullptr;
    zpFrame* MPGroupFrame12 = nullptr;
    CurveAdjust* MPCurveAdjust12 = nullptr;
    zpFrame* AutoLED_2 = nullptr;
    FaderWith2ndParam* MPFaderNTC = nullptr;
    FaderWith2ndParam* MPFaderNTB = nullptr;
    zpFader* MPFader35 = nullptr;
    zpSoloMuteButton* LFOButton1_7 = nullptr;
    zpSoloMuteButton* LFOButton1_28 = nullptr;
    zpFrame* AutoLED_27 = nullptr;
    zpFrame* AutoLED_28 = nullptr;
    zpFrame* LFOLabel_3 = nullptr;
    zpFrame* MPGroupFrame5_2 = nullptr;
    CurveAdjust* MPCurveAdjust5 = nullptr;
    zpFrame* AutoLED_3 = nullptr;
    FaderWith2ndParam* MPFaderCGC = nullptr;
    FaderWith2ndParam* MPFaderCGB = nullptr;
    zpFader* MPFader14 = nullptr;
    zpSoloMuteButton* LFOButton1 = nullptr;
    zpSoloMuteButton* LFOButton1_25 = nullptr;
    zpFrame* AutoLED_50 = nullptr;
    zpFrame* AutoLED_51 = nullptr;
    zpFrame* LFOLabel_8 = nullptr;
    zpFrame* MPComboFrame1_3 = nullptr;
    VorlaComboBox* MPCombo2_5 = nullptr;
    zpFrame* zpFrame_18 = nullptr;
    zpFrame* zpFrame_2 = nullptr;
    zpSoloMuteButton* MPButton9 = nullptr;
    zpFrame* LFOLabel_2 = nullptr;
    zpFrame* LFOLabel_7 = nullptr;
    zpFrame* LFOLabel_6 = nullptr;
    zpPoti* MPKnob2 = nullptr;
    zpFrame* MPGroupFrame4 = nullptr;
    CurveAdjust* MPCurveAdjust4 = nullptr;
    zpFrame* AutoLED_8 = nullptr;
    FaderWith2ndParam* MPFaderSSC = nullptr;
    FaderWith2ndParam* MPFaderSSB = nullptr;
    zpFader* MPFader11 = nullptr;
    zpSoloMuteButton* LFOButton1_13 = nullptr;
    zpSoloMuteButton* LFOButton1_15 = nullptr;
    zpFrame* AutoLED_23 = nullptr;
    zpFrame* AutoLED_24 = nullptr;
    zpFrame* MPGroupFrame9_2 = nullptr;
    CurveAdjust* MPCurveAdjust9 = nullptr;
    zpFrame* AutoLED_4 = nullptr;
    FaderWith2ndParam* MPFaderCSC = nullptr;
    FaderWith2ndParam* MPFaderCSB = nullptr;
    zpFader* MPFader29 = nullptr;
    zpSoloMuteButton* LFOButton1_18 = nullptr;
    zpSoloMuteButton* LFOButton1_24 = nullptr;
    zpFrame* AutoLED_29 = nullptr;
    zpFrame* AutoLED_30 = nullptr;
    zpFrame* MPComboFrame1_2 = nullptr;
    VorlaComboBox* MPCombo2_11 = nullptr;
    zpFrame* zpFrame_11 = nullptr;
    zpFrame* MPGroupFrame1 = nullptr;
    CurveAdjust* MPCurveAdjust1 = nullptr;
    zpFrame* zpFrame_9 = nullptr;
    FaderWith2ndParam* MPFaderNGC = nullptr;
    FaderWith2ndParam* MPFaderNGB = nullptr;
    zpFader* MPFader3_2 = nullptr;
    zpSoloMuteButton* LFOButton1_2 = nullptr;
    zpSoloMuteButton* LFOButton1_26 = nullptr;
    zpFrame* zpFrame_13 = nullptr;
    zpFrame* zpFrame_14 = nullptr;
    zpFrame* zpFrame_4 = nullptr;
    zpPoti* MPKnob1 = nullptr;
    zpFrame* LFOLabel_5 = nullptr;
    zpPoti* MPKnob3_2 = nullptr;
    zpSoloMuteButton* MPButton3_2 = nullptr;
    zpSoloMuteButton* MPButton2 = nullptr;
    zpSoloMuteButton* MPButton1 = nullptr;
    zpFrame* MPComboFrame1_5 = nullptr;
    VorlaComboBox* MPCombo2_6 = nullptr;
    zpFrame* zpFrame_20 = nullptr;
    zpFrame* MPComboFrame1_6 = nullptr;
    VorlaComboBox* MPCombo2_8 = nullptr;
    zpFrame* zpFrame_21 = nullptr;
    zpFrame* MPGroupFrame7 = nullptr;
    CurveAdjust* MPCurveAdjust8 = nullptr;
    zpFrame* AutoLED_11 = nullptr;
    FaderWith2ndParam* MPFaderFRC = nullptr;
    FaderWith2ndParam* MPFaderFRB = nullptr;
    zpFader* MPFader23 = nullptr;
    zpSoloMuteButton* LFOButton1_9 = nullptr;
    zpSoloMuteButton* LFOButton1_20 = nullptr;
    zpFrame* AutoLED_37 = nullptr;
    zpFrame* AutoLED_38 = nullptr;
    zpFrame* MPGroupFrame6 = nullptr;
    CurveAdjust* MPCurveAdjust6 = nullptr;
    zpFrame* AutoLED_9 = nullptr;
    FaderWith2ndParam* MPFaderFCC = nullptr;
    FaderWith2ndParam* MPFaderFCB = nullptr;
    zpFader* MPFader17 = nullptr;
    zpSoloMuteButton* LFOButton1_4 = nullptr;
    zpSoloMuteButton* LFOButton1_16 = nullptr;
    zpFrame* AutoLED_33 = nullptr;
    zpFrame* AutoLED_34 = nullptr;
    zpPoti* MPKnob5 = nullptr;
    zpFrame* MPComboFrame7_5 = nullptr;
    // One of the five large combos that the constructor switches to picture mode.
    VorlaComboBox* MPBigCombo4 = nullptr;
    zpFrame* zpFrame_25 = nullptr;
    zpFrame* MPGroupFrame8 = nullptr;
    CurveAdjust* MPCurveAdjust7 = nullptr;
    zpFrame* AutoLED_12 = nullptr;
    FaderWith2ndParam* MPFaderPNC = nullptr;
    FaderWith2ndParam* MPFaderPNB = nullptr;
    zpFader* MPFader20 = nullptr;
    zpSoloMuteButton* LFOButton1_10 = nullptr;
    zpSoloMuteButton* LFOButton1_21 = nullptr;
    zpFrame* AutoLED_39 = nullptr;
    zpFrame* AutoLED_18 = nullptr;
    zpFrame* MPLabel8 = nullptr;
    zpFrame* MPGroupFrame11 = nullptr;
    CurveAdjust* MPCurveAdjust11 = nullptr;
    zpFrame* AutoLED_10 = nullptr;
    FaderWith2ndParam* MPFaderMGC = nullptr;
    FaderWith2ndParam* MPFaderMGB = nullptr;
    zpFader* MPFader33 = nullptr;
    zpSoloMuteButton* LFOButton1_5 = nullptr;
    zpSoloMuteButton* LFOButton1_19 = nullptr;
    zpFrame* AutoLED_35 = nullptr;
    zpFrame* AutoLED_36 = nullptr;
    zpFrame* MPGroupFrame16 = nullptr;
    CurveAdjust* MPCurveAdjust14 = nullptr;
    zpFrame* AutoLED_17 = nullptr;
    // The EM pair uses indices 89 and 90. Like the LR, LD and L2D pairs, it has no depth fader or
    // LFO buttons declared beside it in the record.
    FaderWith2ndParam* MPFaderEMC = nullptr;
    FaderWith2ndParam* MPFaderEMB = nullptr;
    zpFrame* AutoLED_48 = nullptr;
    zpFrame* AutoLED_49 = nullptr;
    zpFrame* MPLabel6 = nullptr;
    zpFrame* MPComboFrame7 = nullptr;
    VorlaComboBox* MPBigCombo5 = nullptr;
    zpFrame* zpFrame_26 = nullptr;
    zpFrame* MPLabel7 = nullptr;
    zpFrame* MPComboFrame1_7 = nullptr;
    VorlaComboBox* MPCombo2_9 = nullptr;
    zpFrame* zpFrame_22 = nullptr;
    zpFrame* MPGroupFrame13 = nullptr;
    CurveAdjust* MPCurveAdjust16 = nullptr;
    zpFrame* AutoLED_14 = nullptr;
    FaderWith2ndParam* MPFaderLRC = nullptr;
    FaderWith2ndParam* MPFaderLRB = nullptr;
    zpFrame* AutoLED_42 = nullptr;
    zpFrame* AutoLED_43 = nullptr;
    zpFrame* MPComboFrame7_2 = nullptr;
    VorlaComboBox* MPBigCombo1 = nullptr;
    zpFrame* zpFrame_15 = nullptr;
    zpFrame* MPGroupFrame14 = nullptr;
    CurveAdjust* MPCurveAdjust13 = nullptr;
    zpFrame* AutoLED_15 = nullptr;
    FaderWith2ndParam* MPFaderLDC = nullptr;
    FaderWith2ndParam* MPFaderLDB = nullptr;
    zpFrame* AutoLED_44 = nullptr;
    zpFrame* AutoLED_45 = nullptr;
    zpFrame* MPGroupFrame15 = nullptr;
    CurveAdjust* MPCurveAdjust15 = nullptr;
    zpFrame* AutoLED_16 = nullptr;
    FaderWith2ndParam* MPFaderL2DC = nullptr;
    FaderWith2ndParam* MPFaderL2DB = nullptr;
    zpFrame* AutoLED_46 = nullptr;
    zpFrame* AutoLED_47 = nullptr;
    zpFrame* MPComboFrame7_4 = nullptr;
    VorlaComboBox* MPBigCombo3 = nullptr;
    zpFrame* zpFrame_24 = nullptr;
    zpFrame* MPComboFrame7_3 = nullptr;
    VorlaComboBox* MPBigCombo2 = nullptr;
    zpFrame* zpFrame_23 = nullptr;
    zpFrame* LFOLabel_10 = nullptr;
    zpFrame* LFOLabel_11 = nullptr;
    zpFrame* LFOLabel_12 = nullptr;
    zpFrame* LFOLabel_13 = nullptr;
    zpFrame* zpFrame_1 = nullptr;
    zpPoti* MPKnob9 = nullptr;
    zpPoti* MPKnob11 = nullptr;
    zpPoti* MPKnob10 = nullptr;
    zpFrame* zpFrame_5 = nullptr;
    zpPoti* MPKnob6 = nullptr;
    zpPoti* MPKnob8 = nullptr;
    zpPoti* MPKnob7 = nullptr;
    zpFrame* zpFrame_6 = nullptr;
    zpPoti* MPKnob12 = nullptr;
    zpPoti* MPKnob14 = nullptr;
    zpPoti* MPKnob13 = nullptr;
    zpFrame* Line1 = nullptr;
    zpFrame* Line1_2 = nullptr;
    zpFrame* MPGroupFrame7_2 = nullptr;
    CurveAdjust* MPCurveAdjust16_2 = nullptr;
    zpFrame* AutoLED_13 = nullptr;
    // The DS pair's indices, 114 and 115, stand apart from every other pair, which all fall
    // between 15 and 90.
    FaderWith2ndParam* MPFaderDSC = nullptr;
    FaderWith2ndParam* MPFaderDSB = nullptr;
    zpFader* MPFader23_2 = nullptr;
    zpSoloMuteButton* LFOButton1_11 = nullptr;
    zpSoloMuteButton* LFOButton1_22 = nullptr;
    zpFrame* AutoLED_40 = nullptr;
    zpFrame* AutoLED_41 = nullptr;
    zpFrame* zpFrame_7 = nullptr;
    zpPoti* MPKnob16 = nullptr;
    zpPoti* MPKnob16_2 = nullptr;
    zpFrame* LFOLabel_15 = nullptr;
    zpFrame* zpFrame_10 = nullptr;
    zpFrame* zpFrame_12 = nullptr;
    zpFrame* zpFrame_16 = nullptr;
    zpFrame* zpFrame_17 = nullptr;
    zpFrame* zpFrame_28 = nullptr;
    zpFrame* AutoLED_52 = nullptr;
    zpFrame* AutoLED_53 = nullptr;
    zpFrame* AutoLED_54 = nullptr;
    zpFrame* AutoLED_55 = nullptr;
    zpFrame* AutoLED_56 = nullptr;
    zpFrame* AutoLED_57 = nullptr;
    zpFrame* AutoLED_58 = nullptr;
    zpFrame* AutoLED_59 = nullptr;
    zpFrame* AutoLED_60 = nullptr;
    zpFrame* AutoLED_61 = nullptr;
    zpFrame* AutoLED_62 = nullptr;
    zpFrame* AutoLED_63 = nullptr;
    zpFrame* AutoLED_64 = nullptr;
    zpFrame* AutoLED_65 = nullptr;
    zpFrame* AutoLED_66 = nullptr;
    zpFrame* AutoLED_67 = nullptr;
    zpFrame* AutoLED_68 = nullptr;
    zpFrame* AutoLED_69 = nullptr;
    zpFrame* AutoLED_70 = nullptr;
    zpFrame* AutoLED_71 = nullptr;
    zpFrame* AutoLED_72 = nullptr;
    zpFrame* AutoLED_73 = nullptr;
    zpFrame* AutoLED_74 = nullptr;
    zpFrame* AutoLED_75 = nullptr;
    zpFrame* AutoLED_76 = nullptr;
    zpFrame* AutoLED_77 = nullptr;
    zpFrame* AutoLED_78 = nullptr;
    zpFrame* MPComboFrame1_8 = nullptr;
    VorlaComboBox* MPCombo2_12 = nullptr;
    zpFrame* zpFrame_29 = nullptr;
    zpSoloMuteButton* MPButton3_3 = nullptr;
    zpFrame* zpFrame_30 = nullptr;
    zpSoloMuteButton* Lock1 = nullptr;
    zpSoloMuteButton* Lock2 = nullptr;
    zpSoloMuteButton* Lock3 = nullptr;

    // Builds the widgets with their settings, then sets the texts.
    void setupUi(QWidget* form);
    // Window title, tooltips, look strings and targets, each through
    // translation in the context "PlayPage". Setting a target binds the
    // widget when a dispatcher is above the form.
    void retranslateUi(QWidget* form);
};

// Inheriting Ui_PlayPage puts every widget member directly on the page. This lets kFaderPairs hold
// pointers to Ui_PlayPage members and apply them to this.
class PlayPage : public PageWithRootDSP, public Ui_PlayPage {
    Q_OBJECT
public:
    // Builds the form on itself, pairs the faders and switches the large combos to picture mode.
    // No DSP is attached yet, so fader pair changes are dropped until setRootDSP.
    explicit PlayPage(QWidget* parent);

    // Only stores the pointer; it may be called again to replace it, or with null to detach.
    void setRootDSP(ruxPlugin::IDSPInterface* root) override;
    // Null until setRootDSP is called.
    ruxPlugin::IDSPInterface* rootDSP() const { return rootDSP_; }

    // One curve group's faders and their flat parameter indices.
    struct FaderPair {
        // Pointers to members rather than to widgets, so one static table serves every page. They
        // are applied with ->* once setupUi has filled the members.
        FaderWith2ndParam* Ui_PlayPage::*begin;
        FaderWith2ndParam* Ui_PlayPage::*close;
        // beginIndex is handed to the close fader and closeIndex to the begin fader, each as its
        // secondParamIndex.
        int beginIndex;
        int closeIndex;
    };
    // The 18 pairs, in the order the constructor joins them.
    static const FaderPair kFaderPairs[18];

public slots:
    // A paired fader moved its partner: set the partner's flat parameter.
    void secondParamChanged(int param, double value);

private:
    // Set only through setRootDSP; while null, secondParamChanged does nothing.
    ruxPlugin::IDSPInterface* rootDSP_ = nullptr;
};
