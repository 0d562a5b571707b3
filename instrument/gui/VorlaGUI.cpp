#include "instrument/gui/VorlaGUI.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QLayout>

#include "framework/ruxFactory.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/gui/PlayPage.h"
#include "instrument/gui/SetupPage.h"
#include "shell/Router.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/PageActions.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

namespace {

Page* createPlayPage(QWidget* parent) { return new PlayPage(parent); }
Page* createSetupPage(QWidget* parent) { return new SetupPage(parent); }

const rux::ClassRegistrar<PageFactory> kPlayPageRegistrar("PlayPage", &createPlayPage);
const rux::ClassRegistrar<PageFactory> kSetupPageRegistrar("SetupPage", &createSetupPage);

} // namespace

VorlaGUI::VorlaGUI(ruxPlugin::CPlugin* plugin, int, bool) : VorlaGUI(plugin, PagesAtOnce) {}

VorlaGUI::VorlaGUI(ruxPlugin::CPlugin* plugin, PageBuilding building) : CCorvexSuiteGUI(plugin) {
    // The page actions go in before the default page opens, the factory
    // before the first target is bound.
    ruxPlugin::IDSPInterface* rootDSP = router ? router->getDSPRoot() : nullptr;
    controller->addAction(QStringLiteral("PlayPage"),
                          new CreatePageWithDSPAction(controller, rootDSP, QStringLiteral("PlayPage")));

    auto* setupToggle = new TogglePageAction(controller, QStringLiteral("SetupPage"));
    setupToggle->setReturnAction(QString());
    connect(setupToggle, SIGNAL(pageClosed()), this, SLOT(uncheckSetupPageButton()));
    controller->addAction(QStringLiteral("SetupPage"), setupToggle);

    controller->setDefaultPageAction(QStringLiteral("PlayPage"));

    notificationFactory = new NotificationFactory;
    dispatcher->setNotificationFactory(notificationFactory);

    Ui_Vorla::setupUi(PluginFrame);
    setGeometry(PluginFrame->geometry());

    MultiDisplay->setTextFormat(QStringLiteral("%n: %v %u"));
    controller->setDisplay(MultiDisplay);
    controller->setPageParent(PageFrame);

    // Both pages keep no state of their own, so they can wait for the first
    // show.
    if (building == PagesOnFirstShow) controller->holdPages({QStringLiteral("PlayPage"), QStringLiteral("SetupPage")});
    controller->triggerAction(controller->defaultPageAction());

    PluginFrame->setMinimumSize(PluginFrame->size());
    PluginFrame->setMaximumSize(PluginFrame->size());

    // A missing font falls back to the substitute of its family. Application
    // fonts live as long as the application object and every call adds
    // another copy: once per application object, not once per editor.
    static QPointer<QGuiApplication> fontAddedFor;
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        application && fontAddedFor != application) {
        QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/ArchivoBlack-Regular.ttf"));
        fontAddedFor = application;
    }

    if (QLayout* grid = layout()) grid->activate();
}

VorlaGUI::~VorlaGUI() = default;

void VorlaGUI::uncheckSetupPageButton() {
    if (SetupPageButton) SetupPageButton->setChecked(false);
}
