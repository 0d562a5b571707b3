/*
 * Default bodies for the observer's optional operations, and out-of-line destructors for the
 * plug-in interface classes.
 */
#include "framework/ruxPluginInterfaces.h"

void zpObserver::idle() {}

bool zpObserver::wantsImmediateDelivery() { return false; }

zpObserver::~zpObserver() = default;

namespace ruxPlugin {

CInitObject::~CInitObject() = default;
CPlugin::~CPlugin() = default;
CExternalInterfaceAdapter::~CExternalInterfaceAdapter() = default;

} // namespace ruxPlugin
