#include "zpRTAS/zpQtGUI/Dispatcher.h"

Dispatcher::Dispatcher(QObject* parent) : QObject(parent) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::disableNotify() { notifyEnabled_ = false; }

void Dispatcher::enableNotify() {
    notifyEnabled_ = true;
    emit valuesResent();
}

void Dispatcher::setAutomationState(ruxPlugin::IDSPInterface* module, long index, int32_t state) {
    emit automationStateChanged(module, index, state);
}
