/*
 * Each trigger brackets its work with triggerStart() and triggerEnd() and leaves the switch itself
 * to the controller's openPageForAction or triggerAction. The DSP action hands the root to
 * whatever page comes back, and pageBuilt does the same for a page built later.
 */
#include "shell/gui/PageActions.h"

#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/Page.h"

bool CreatePageAction::trigger() {
    emit triggerStart();
    controller->openPageForAction(this, pageName);
    emit triggerEnd();
    return true;
}

bool CreatePageWithDSPAction::trigger() {
    emit triggerStart();
    // The page gets the DSP root after it was shown and restored from the cache.
    if (auto* page = dynamic_cast<PageWithRootDSP*>(controller->openPageForAction(this, pageName)))
        page->setRootDSP(rootDSP);
    emit triggerEnd();
    return true;
}

void CreatePageWithDSPAction::pageBuilt(Page* page) {
    if (auto* withRoot = dynamic_cast<PageWithRootDSP*>(page)) withRoot->setRootDSP(rootDSP);
}

bool TogglePageAction::trigger() {
    emit triggerStart();
    // A second trigger while the page is open closes it by running the remembered action.
    // returnAction is not changed here, so repeated toggles keep returning to the same action.
    if (controller->currentPageName() == pageName) {
        controller->triggerAction(returnAction);
        emit pageClosed();
    } else {
        // Going back to this action itself would only come here again.
        const QString last = controller->lastPageAction();
        if (!last.isEmpty() && last != getName()) returnAction = last;
        controller->openPageForAction(this, pageName);
    }
    emit triggerEnd();
    return true;
}

bool DefaultPageAction::trigger() {
    emit triggerStart();
    // busy stops recursion: if "_defaultpage_" leads back to this action, the nested call only
    // emits its two signals.
    if (!busy) {
        busy = true;
        controller->triggerAction(QStringLiteral("_defaultpage_"));
        busy = false;
    }
    emit triggerEnd();
    return true;
}
