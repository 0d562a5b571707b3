/*
 * Builds the per-parameter MIDI-learn context menu: each action pairs a module and parameter index
 * with the assignment table and is enabled only when both exist, and all but Learn also need an
 * existing assignment. Learn hands the table a pending full-range assignment that replaces any
 * other; Forget, Set Min, Set Max and Invert edit the stored one and emit dspStateChanged when the
 * table reports a change. CCorvexSuiteMidiLearn registers the five actions in menu order and keeps
 * its own list, which fillContextMenu turns into QActions wired to each action's trigger slot.
 */
#include "shell/gui/CCorvexSuiteMidiLearn.h"

#include <QAction>
#include <QMenu>

#include "framework/ParameterInfo.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"

// ---------------------------------------------------------------------------
// Actions

MidiLearnAction::MidiLearnAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex)
    : table_(table), module_(module), parameterIndex_(parameterIndex), enabled_(table && module) {}

bool MidiLearnAction::isAssigned(int32_t* controller) const {
    // findAssignment's result is passed through: 0 or more is the assigned controller, a negative
    // value means none; without a table or module -1 is reported.
    const int32_t list = (table_ && module_) ? table_->findAssignment(module_, parameterIndex_) : -1;
    if (controller) *controller = list;
    return list >= 0;
}

bool StartMidiLearnAction::trigger() {
    if (!enabled_) return false;
    // triggerStart and triggerEnd bracket the table changes below.
    emit triggerStart();
    int32_t hostIndex = -1;
    // The host index stays -1 unless the table's router is a Router.
    if (auto* router = dynamic_cast<Router*>(table_->router())) hostIndex = router->hostIndexOf(module_, parameterIndex_);
    CCorvexSuiteAssignment assignment(module_, parameterIndex_, hostIndex);
    assignment.min = 0.0f;
    assignment.max = 1.0f;
    // The pending assignment spans the whole range 0..1 with its current value at the midpoint and
    // is not a default one.
    assignment.current.store(0.5f, std::memory_order_relaxed);
    assignment.mode = 0;
    assignment.isDefault.store(false, std::memory_order_relaxed);
    // Replace-on-learn is set before the assignment is made pending.
    table_->setReplaceOnLearn(true);
    table_->setLearnPending(assignment);
    emit triggerEnd();
    return true;
}

ForgetMidiCCAction::ForgetMidiCCAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module,
                                       int32_t parameterIndex)
    : MidiLearnAction(table, module, parameterIndex) {
    // Short-circuit: when table or module is missing, isAssigned is not called and controller_
    // stays -1, which keeps the plain name in setName.
    enabled_ = enabled_ && isAssigned(&controller_);
}

void ForgetMidiCCAction::setName(const QString& name) {
    // With controller 7 assigned, "Forget MIDI CC" becomes "Forget MIDI CC 7"; this works because
    // named() calls setName after the constructor has filled controller_.
    MidiLearnAction::setName(controller_ == -1 ? name : name + QLatin1Char(' ') + QString::number(controller_));
}

bool ForgetMidiCCAction::trigger() {
    // Disabled without a table or module; an assignment gone meanwhile
    // (a state was loaded) is simply not there to remove.
    if (!table_ || !module_) return false;
    table_->forgetAssignment(module_, parameterIndex_);
    emit dspStateChanged();
    return true;
}

SetMinAction::SetMinAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex)
    : MidiLearnAction(table, module, parameterIndex) {
    enabled_ = enabled_ && isAssigned();
}

bool SetMinAction::trigger() {
    if (!enabled_) return false;
    // The end takes the module's current value of the parameter; dspStateChanged is emitted only
    // when the table reports a change, but the trigger counts as handled either way.
    if (table_->setAssignmentMinimum(module_, parameterIndex_, module_->getParameter(parameterIndex_)))
        emit dspStateChanged();
    return true;
}

SetMaxAction::SetMaxAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex)
    : MidiLearnAction(table, module, parameterIndex) {
    enabled_ = enabled_ && isAssigned();
}

bool SetMaxAction::trigger() {
    if (!enabled_) return false;
    if (table_->setAssignmentMaximum(module_, parameterIndex_, module_->getParameter(parameterIndex_)))
        emit dspStateChanged();
    return true;
}

InvertAction::InvertAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex)
    : MidiLearnAction(table, module, parameterIndex) {
    enabled_ = enabled_ && isAssigned();
}

bool InvertAction::trigger() {
    if (!enabled_) return false;
    if (table_->invertAssignmentRange(module_, parameterIndex_)) emit dspStateChanged();
    return true;
}

// ---------------------------------------------------------------------------
// The menu's controller

namespace {

template <class A>
A* named(A* action, const char* name) {
    // Returns the action with its derived type, so it can be passed straight to addAction after
    // being named.
    action->setName(QString::fromLatin1(name));
    return action;
}

} // namespace

CCorvexSuiteMidiLearn::CCorvexSuiteMidiLearn(rux::INode* parent, ruxPlugin::IDSPInterface* module,
                                             InstanceAssignments* table, long parameterIndex)
    : CCorvexSuiteController(parent, nullptr, nullptr, table, false),
      module_(module),
      parameterIndex_(static_cast<int32_t>(parameterIndex)) {
    const int32_t p = parameterIndex_;
    // Actions are registered in the order their menu items appear.
    addAction(QStringLiteral("Learn MIDI CC"), named(new StartMidiLearnAction(table, module, p), "Learn MIDI CC"));
    addAction(QStringLiteral("Forget MIDI CC"), named(new ForgetMidiCCAction(table, module, p), "Forget MIDI CC"));
    addAction(QStringLiteral("Set Min"), named(new SetMinAction(table, module, p), "Set Min"));
    addAction(QStringLiteral("Set Max"), named(new SetMaxAction(table, module, p), "Set Max"));
    addAction(QStringLiteral("Invert Range"), named(new InvertAction(table, module, p), "Invert Range"));
}

CCorvexSuiteMidiLearn::~CCorvexSuiteMidiLearn() = default;

void CCorvexSuiteMidiLearn::addAction(const QString& name, Action* action) {
    // menuActions_ keeps insertion order and no duplicates.
    if (action && !menuActions_.contains(action)) menuActions_.append(action);
    // A replaced action is deleted by the base: it leaves the menu first.
    if (Action* previous = this->action(name); previous && previous != action) menuActions_.removeAll(previous);
    CCorvexSuiteController::addAction(name, action);
}

void CCorvexSuiteMidiLearn::fillContextMenu(QMenu* menu) {
    if (!menu || !module_) return;
    const ParameterInfo* info = module_->getParameterInfo(parameterIndex_);
    // A null displayName gives an empty, disabled title item.
    if (!info || info->flags == 1 || info->flags == 3) return;

    QAction* title = menu->addAction(QString::fromUtf8(info->displayName ? info->displayName : ""));
    title->setEnabled(false);
    menu->addSeparator();
    for (Action* action : menuActions_) {
        // Items are parented to the menu, so they are deleted with it.
        auto* item = new QAction(action->getName(), menu);
        auto* learnAction = qobject_cast<MidiLearnAction*>(action);
        // Actions that are not MidiLearnActions are always enabled.
        item->setEnabled(learnAction ? learnAction->isEnabled() : true);
        // An item whose connection fails is deleted and left out of the menu.
        if (!connect(item, SIGNAL(triggered()), action, SLOT(trigger()))) {
            delete item;
            continue;
        }
        menu->addAction(item);
    }
}
