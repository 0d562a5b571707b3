#pragma once
// The instrument's editor window: the shell's editor window with the
// instrument's main form in its plug-in frame, the page actions "PlayPage"
// (the default page, opened inside PageFrame at once or on the first show)
// and "SetupPage" (a
// toggle, reached through the setup button), and the instrument's
// notification factory, which the dispatcher owns. Its window cannot be
// resized. One per plug-in instance, made on the first request for interface
// 1005; GUI thread only.
//
// Linking this file also registers the page creators "PlayPage" and
// "SetupPage" in the page factory for as long as the library is loaded.

#include "instrument/gui/ui_Vorla.h"
#include "shell/gui/CCorvexSuiteGUI.h"

class NotificationFactory;

// Casts by name reach the form part.
Q_DECLARE_INTERFACE(Ui_Vorla, "Ui_Vorla")

class VorlaGUI : public CCorvexSuiteGUI, public Ui_Vorla {
    Q_OBJECT
    Q_INTERFACES(Ui_Vorla)
public:
    // When the pages are built: at once (the default page opens inside the
    // constructor), or on the editor's first show or attach
    // (CCorvexSuiteGUI::showPages), which is what a plug-in instance does:
    // until then the editor has its size, its saved state and its
    // bindings outside the pages, but none of the pages' widgets and images.
    enum PageBuilding { PagesAtOnce, PagesOnFirstShow };

    // The arguments go unchanged to the shell editor, which uses only the first.
    VorlaGUI(ruxPlugin::CPlugin* plugin, int = 0, bool = false);
    VorlaGUI(ruxPlugin::CPlugin* plugin, PageBuilding building);
    ~VorlaGUI() override;

    // The factory the dispatcher was given (and deletes with itself).
    NotificationFactory* getNotificationFactory() const { return notificationFactory; }

public slots:
    void uncheckSetupPageButton();

private:
    NotificationFactory* notificationFactory = nullptr;
};
