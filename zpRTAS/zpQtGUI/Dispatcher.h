#pragma once
// The GUI's parameter binder: widgets report edit gestures through its
// signals, and it hands value notifications and automation states back to the
// widgets bound to a parameter.

#include <QObject>

#include <cstdint>

#include "framework/ruxPluginInterfaces.h"

class Dispatcher : public QObject {
    Q_OBJECT
public:
    explicit Dispatcher(QObject* parent = nullptr);
    ~Dispatcher() override;

    // The notification switch: while it is off, value notifications are not
    // passed to the widgets.
    bool isNotifyEnabled() const { return notifyEnabled_; }
    virtual void disableNotify();
    // Switches notifications back on and re-sends the current value of every
    // bound parameter.
    virtual void enableNotify();

    // Hands an automation state to the widgets bound to (module, index).
    virtual void setAutomationState(ruxPlugin::IDSPInterface* module, long index, int32_t state);

signals:
    void beginValueChange(ruxPlugin::IDSPInterface* module, long index);
    void valueChanged(ruxPlugin::IDSPInterface* module, long index, float value);
    void endValueChange(ruxPlugin::IDSPInterface* module, long index);
    void stateChanged();
    void automationStateRequested(ruxPlugin::IDSPInterface* module, long index);
    void someValueChanged(ruxPlugin::IDSPInterface* module, long index, float value);

    // Emitted by setAutomationState for the widgets bound to (module, index).
    void automationStateChanged(ruxPlugin::IDSPInterface* module, long index, int state);
    // Emitted by enableNotify: bound widgets re-read their parameter's value.
    void valuesResent();

private:
    bool notifyEnabled_ = true;
};
