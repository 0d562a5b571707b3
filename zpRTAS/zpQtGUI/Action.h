#pragma once
// A named command that widgets and the dispatcher trigger, found by node path
// as an attribute of a controller node ("./VorlaController/SavePatch").
//
// Derived actions emit triggerStart() first and triggerEnd() last in their
// trigger(), and dspStateChanged() when the command changed the DSP's state.

#include <QObject>
#include <QString>

#include "framework/ruxNode.h"

Q_DECLARE_INTERFACE(rux::INode::IAttribute, "rux::INode::IAttribute")

class Action : public QObject, public rux::INode::IAttribute {
    Q_OBJECT
    Q_INTERFACES(rux::INode::IAttribute)
public:
    explicit Action(QObject* parent = nullptr);
    ~Action() override;

    virtual void setName(const QString& name);
    virtual QString getName() const;

signals:
    void triggerStart();
    void triggerEnd();
    void dspStateChanged();

public slots:
    // The command's work; true when it did it.
    virtual bool trigger() = 0;
    // The release half of a press-and-release binding; the base does nothing
    // and answers false.
    virtual bool untrigger();

private:
    QString name_;
};
