#pragma once
// The MIDI-learn context menu of one parameter: a controller node whose
// actions learn a MIDI controller for the parameter, forget its assignment,
// set the assigned range's ends from the parameter's current value or swap
// them. Made anew for every context-menu request and deleted with its actions.
//
// GUI thread only.

#include <QList>
#include <QString>

#include <cstdint>

#include "shell/gui/CCorvexSuiteController.h"
#include "zpRTAS/zpQtGUI/Action.h"

class QMenu;

// An action bound to one (module, parameter) pair and the assignment table;
// enabled when both exist (some actions ask for an assignment as well).
class MidiLearnAction : public Action {
    Q_OBJECT
public:
    MidiLearnAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex);

    bool isEnabled() const { return enabled_; }

protected:
    // Whether the table holds an assignment of the pair; its list (the
    // controller number) in *controller when asked.
    bool isAssigned(int32_t* controller = nullptr) const;

    InstanceAssignments* table_;
    ruxPlugin::IDSPInterface* module_;
    int32_t parameterIndex_;
    bool enabled_;
};

// "Learn MIDI CC": the next assignable controller message is assigned to the
// parameter, replacing its other assignments.
class StartMidiLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

// "Forget MIDI CC" (+ " " and the controller number when assigned).
class ForgetMidiCCAction : public MidiLearnAction {
    Q_OBJECT
public:
    ForgetMidiCCAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex);
    void setName(const QString& name) override;
    int32_t assignedController() const { return controller_; }
public slots:
    bool trigger() override;

private:
    int32_t controller_ = -1;
};

// "Set Min", "Set Max": the assigned range's end takes the parameter's value.
class SetMinAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMinAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex);
public slots:
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMaxAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex);
public slots:
    bool trigger() override;
};

// "Invert Range": swaps the assigned range's ends.
class InvertAction : public MidiLearnAction {
    Q_OBJECT
public:
    InvertAction(InstanceAssignments* table, ruxPlugin::IDSPInterface* module, int32_t parameterIndex);
public slots:
    bool trigger() override;
};

class CCorvexSuiteMidiLearn : public CCorvexSuiteController {
    Q_OBJECT
public:
    CCorvexSuiteMidiLearn(rux::INode* parent, ruxPlugin::IDSPInterface* module, InstanceAssignments* table,
                          long parameterIndex);
    ~CCorvexSuiteMidiLearn() override;

    // Puts the action into the menu list, then registers it.
    void addAction(const QString& name, Action* action) override;

    // Adds the parameter's name (disabled), a separator and one item per
    // action; nothing for a parameter without a description or whose flags
    // are 1 or 3 (no MIDI learn for those).
    void fillContextMenu(QMenu* menu);

    const QList<Action*>& menuActions() const { return menuActions_; }

private:
    ruxPlugin::IDSPInterface* module_;
    int32_t parameterIndex_;
    QList<Action*> menuActions_;
};
