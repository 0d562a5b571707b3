#pragma once
// Data notifications: an action that brings one widget up to date from one
// data item of a DSP object, and the factory interface through which the
// dispatcher makes them for "/user:" and "/idle:" target entries.

#include <string>

#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/Action.h"

class Notification : public Action {
    Q_OBJECT
public:
    Notification(ruxPlugin::IDSPInterface* dsp, int id, QObject* target);
    ~Notification() override;

    ruxPlugin::IDSPInterface* dsp;  // the object that holds the data
    int id;                         // the data id
    QObject* target;                // the widget or object to update
};

class UserNotificationFactory {
public:
    virtual ~UserNotificationFactory() = default;
    // The notification for (widget, entry text, dsp, data id); null when the
    // id is not served. The caller owns the result.
    virtual Notification* create(QObject* widget, std::string entry, ruxPlugin::IDSPInterface* dsp, int id) = 0;
};
