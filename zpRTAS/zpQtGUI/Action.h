#pragma once
// A named command that widgets and the dispatcher trigger, found by node path
// as an attribute of a controller node ("./VorlaController/SavePatch").

#include <QObject>
#include <QString>

#include "framework/ruxNode.h"

class Action : public QObject, public rux::INode::IAttribute {
    Q_OBJECT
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
    // The command's work; true when it did it. The base does nothing.
    virtual bool trigger();
    virtual bool untrigger();

private:
    QString name_;
};
