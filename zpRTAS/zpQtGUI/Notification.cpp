/*
 * Constructs a notification that stores its DSP object, data id and target.
 */
#include "zpRTAS/zpQtGUI/Notification.h"

Notification::Notification(ruxPlugin::IDSPInterface* dsp, int id, QObject* target)
    : dsp(dsp), id(id), target(target) {}

Notification::~Notification() = default;
