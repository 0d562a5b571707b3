#pragma once
// The shell's controller node: a node of the DSP tree (the editor names it
// "CS_Controller") that owns a table of named actions, which target paths
// such as "./CS_Controller/ShowVersion" reach through its attribute lookup.
//
// GUI thread only.

#include <QMap>
#include <QObject>
#include <QString>

#include <string>

#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"

class Action;
class InstanceAssignments;

class CCorvexSuiteController : public QObject, public rux::Node {
    Q_OBJECT
public:
    // Enters itself among parent's children. plugin and dsp may be null (the
    // MIDI-learn menu's controller has neither); none of them is owned.
    CCorvexSuiteController(rux::INode* parent, ruxPlugin::CPlugin* plugin, ruxPlugin::IDSPInterface* dsp,
                           InstanceAssignments* assignments, bool withAssignmentActions);
    // Deletes every registered action, in name order.
    ~CCorvexSuiteController() override;

    // Registers action under name and takes it over; an action registered
    // under that name before is replaced and deleted.
    virtual void addAction(QString name, Action* action);

    // The registered action's attribute part, or null; adds nothing.
    rux::INode::IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    Action* action(const QString& name) const { return actions_.value(name, nullptr); }
    InstanceAssignments* assignments() const { return assignments_; }

protected:
    ruxPlugin::CPlugin* plugin_;
    ruxPlugin::IDSPInterface* dsp_;
    InstanceAssignments* assignments_;
    QMap<QString, Action*> actions_;
};
