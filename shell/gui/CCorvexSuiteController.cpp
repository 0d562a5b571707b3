#include "shell/gui/CCorvexSuiteController.h"

#include "zpRTAS/zpQtGUI/Action.h"

CCorvexSuiteController::CCorvexSuiteController(rux::INode* parent, ruxPlugin::CPlugin* plugin,
                                               ruxPlugin::IDSPInterface* dsp, InstanceAssignments* assignments,
                                               bool /*withAssignmentActions*/)
    : QObject(nullptr), rux::Node(parent), plugin_(plugin), dsp_(dsp), assignments_(assignments) {}

CCorvexSuiteController::~CCorvexSuiteController() {
    const QMap<QString, Action*> actions = actions_;
    actions_.clear();
    for (Action* a : actions) delete a;
}

void CCorvexSuiteController::addAction(QString name, Action* action) {
    Action* previous = actions_.value(name, nullptr);
    actions_.insert(name, action);
    if (previous && previous != action) delete previous;
}

rux::INode::IAttribute* CCorvexSuiteController::findAttribute(const std::string& key) const {
    return actions_.value(QString::fromStdString(key), nullptr);
}

bool CCorvexSuiteController::hasAttribute(const std::string& key) const {
    return actions_.contains(QString::fromStdString(key));
}
