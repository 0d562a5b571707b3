#pragma once
// The instrument's page for sound: a control for every parameter of the rise
// synth but the setup page's, each bound by its target text.

#include "shell/gui/Page.h"

namespace ruxPlugin {
class IDSPInterface;
}

class Ui_PlayPage {
public:
    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

class PlayPage : public PageWithRootDSP, public Ui_PlayPage {
    Q_OBJECT
public:
    explicit PlayPage(QWidget* parent);

    void setRootDSP(ruxPlugin::IDSPInterface* root) override;

public slots:
    // A paired fader moved its partner: set the partner's flat parameter.
    void secondParamChanged(int param, double value);

private:
    ruxPlugin::IDSPInterface* rootDSP = nullptr;
};
