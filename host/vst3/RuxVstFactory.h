#pragma once
// The module's VST 3 identity and class factory: the class ids, names and
// texts read from the "VST_IDS" element of the compiled-in configuration,
// and the one factory of the module with its processor and controller
// classes.

#include <string>

#include "sdk/vst3/PluginFactory.h"

namespace Steinberg::Vst {

// Text of the first child element `key` of the first "VST_IDS" element
// below the document element of ":/PluginConfig.xml"; empty when the file
// cannot be read or parsed or either element is missing. Read anew each call.
std::string readVstIdsValue(const char* key);

// Class id from a 32-character text in the Windows class-id string form:
// characters 1-8 a 32-bit number stored low byte first, 9-12 and 13-16 two
// 16-bit numbers stored low byte first, 17-32 eight bytes in order. Any other
// length, or a character that is not a hex digit, gives all zero.
FUID fuidFromConfigText(const std::string& text);

// The configured class id: which = 0 "ProcessorFUID", 1 "ControllerFUID".
FUID readConfigFuid(int which);

struct VstIdentity {
    FUID processorClassId;
    FUID controllerClassId;
    int32 uniqueId = 0; // first four bytes of "VSTID2", little-endian
    std::string name;
    std::string version;
    std::string category;
};

// The module-wide identity values; empty until fillVstIdentity.
const VstIdentity& vstIdentity();
// Reads the identity values from the configuration.
void fillVstIdentity();

constexpr char kVstVersionText[] = "1.2.0.15ceeea";
constexpr char kVstSdkVersionText[] = "VST 3.7.7";

// The module's factory with one reference for the caller. Built at the first
// call, with the identity values read first, whichever entry point runs
// first; later calls hand out the same factory.
IPluginFactory* getRuxVstPluginFactory();
// The context the host gave the module's factory (setHostContext), or null.
FUnknown* ruxVstFactoryHostContext();
// Drops the module's own reference; the next call builds the factory again.
void releaseRuxVstPluginFactory();

// Create functions of the two classes; the processor and the controller
// define them. The result carries one reference; null when none can be made.
FUnknown* createRuxVstProcessInstance(void* context);
FUnknown* createRuxVstControllerInstance(void* context);

} // namespace Steinberg::Vst
