#include "instrument/gui/PlayPage.h"

#include "framework/ruxPluginInterfaces.h"

void Ui_PlayPage::setupUi(QWidget* form) {
    if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("PlayPage"));
    form->resize(858, 489);
    retranslateUi(form);
}

void Ui_PlayPage::retranslateUi(QWidget* form) { form->setWindowTitle(QStringLiteral("Form")); }

PlayPage::PlayPage(QWidget* parent) : PageWithRootDSP(parent, nullptr) { setupUi(this); }

void PlayPage::setRootDSP(ruxPlugin::IDSPInterface* root) { rootDSP = root; }

void PlayPage::secondParamChanged(int param, double value) {
    if (rootDSP) rootDSP->setParameter(param, static_cast<float>(value));
}
