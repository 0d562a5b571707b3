#pragma once
// The actions that switch pages on the shell controller. Each is made without
// a parent and owned by the controller once registered; each emits
// triggerStart() first and triggerEnd() last and answers true.
//
// Only these actions may be triggered by a restored editor state: a state
// block comes from the host and must not run file dialogs or reset the
// assignments.

#include <QString>

#include "zpRTAS/zpQtGUI/Action.h"

class CCorvexSuiteController;

namespace ruxPlugin {
class IDSPInterface;
}

class Page;

class PageAction : public Action {
    Q_OBJECT
public:
    explicit PageAction(CCorvexSuiteController* controller) : controller(controller) {}
    // The page this action opened while pages were held was built now
    // (CCorvexSuiteController::showPages).
    virtual void pageBuilt(Page*) {}

protected:
    CCorvexSuiteController* controller;
};

// Opens pageName.
class CreatePageAction : public PageAction {
    Q_OBJECT
public:
    CreatePageAction(CCorvexSuiteController* controller, const QString& pageName)
        : PageAction(controller), pageName(pageName) {}
public slots:
    bool trigger() override;

protected:
    QString pageName;
};

// Opens pageName and hands a PageWithRootDSP the DSP root, after the page
// was shown and its cached state restored.
class CreatePageWithDSPAction : public PageAction {
    Q_OBJECT
public:
    CreatePageWithDSPAction(CCorvexSuiteController* controller, ruxPlugin::IDSPInterface* rootDSP,
                            const QString& pageName)
        : PageAction(controller), rootDSP(rootDSP), pageName(pageName) {}
    // A held page gets the DSP root when it is built.
    void pageBuilt(Page* page) override;
public slots:
    bool trigger() override;

protected:
    ruxPlugin::IDSPInterface* rootDSP;
    QString pageName;
};

// Opens pageName and remembers the action that opened the page it replaced;
// triggered while pageName is open, it triggers that action again and
// emits pageClosed().
class TogglePageAction : public PageAction {
    Q_OBJECT
public:
    TogglePageAction(CCorvexSuiteController* controller, const QString& pageName)
        : PageAction(controller), pageName(pageName) {}
    virtual void setReturnAction(const QString& name) { returnAction = name; }
    QString getReturnAction() const { return returnAction; }
public slots:
    bool trigger() override;
signals:
    void pageClosed();

protected:
    QString pageName;
    QString returnAction;
};

// "ShowDefaultPage": triggers "_defaultpage_".
class DefaultPageAction : public PageAction {
    Q_OBJECT
public:
    using PageAction::PageAction;
public slots:
    bool trigger() override;

private:
    bool busy = false;  // a default page action that names this action again
};
