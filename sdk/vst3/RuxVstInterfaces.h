#pragma once
// Our own interfaces between the VST 3 processor and controller and the
// VST 2 wrapper that hosts them. Except for the preset-state interface they
// are plain: no reference counting; queryInterface hands out a pointer to a
// part of the answering object, used only during the call that asked for it.

#include <cstdint>

#include "sdk/vst3/VstInterfaces.h"

namespace Steinberg::Vst {

// The state call with the VST 2 wrapper's preset flag. It is deliberately
// not part of IComponent, whose slots hosts call by number.
class IRuxVstPresetState : public FUnknown {
public:
    virtual tresult setState(IBStream* state, TBool isPreset) = 0;
    RUX_VST_INTERFACE_ID(0x6A0E93D2, 0x4C7B41F8, 0x9E25B1D7, 0x3F48C60A);
};

class IVstHostType {
public:
    virtual int32 getHostType() = 0;
    RUX_VST_INTERFACE_ID(0x295B7CC9, 0xF4014FE7, 0x9EEEFEA2, 0x0380E0D4);
};

// The VST 2 host's vendor-specific call, offered by the wrapper's context.
class IVstHostVendorSpecific {
public:
    virtual intptr_t vendorSpecific(int32 code, intptr_t index, intptr_t value, void* ptr, float opt) = 0;
    RUX_VST_INTERFACE_ID(0x5C4F177E, 0x522C49A2, 0x8FE9FB33, 0x0CDD97D4);
};

class IVstSetCurrentProgram {
public:
    virtual void setCurrentProgram(int32 index) = 0;
    RUX_VST_INTERFACE_ID(0x995BE012, 0x257D4B7E, 0x08B7AC06, 0xAAF46B94);
};

class IVstParameterProperties {
public:
    // properties: the VST 2 parameter-properties record of the wrapper.
    virtual bool getParameterProperties(int32 index, void* properties) = 0;
    RUX_VST_INTERFACE_ID(0x096D39B5, 0x321F4889, 0xA4B39AD3, 0x4C5EAB32);
};

class IVstProgramChange {
public:
    virtual bool setProgram(int32 index) = 0;
    RUX_VST_INTERFACE_ID(0x55D0700D, 0x118F4F5D, 0x8B10EE79, 0x4A596780);
};

class IVstGetProgramName {
public:
    // size: in, the buffer's size in bytes; out, the bytes written.
    virtual bool getProgramName(int32 index, char* buffer, int32* size, bool longLimit, bool path) = 0;
    RUX_VST_INTERFACE_ID(0x640D448B, 0xBB754E90, 0x0AE49D65, 0x79CC1B30);
};

// A host's own clock (milliseconds, steady), offered through the host
// context by a host that keeps time of its own, such as one that renders
// faster or slower than real time, or a test host with a simulated clock.
// Without a run loop the processor counts its 40 ms housekeeping interval on
// it; without this interface, on the system's steady clock.
class IRuxHostClock {
public:
    virtual int64 getMilliseconds() = 0;
    RUX_VST_INTERFACE_ID(0x3C6B1E27, 0x91D44A0F, 0xB5E2C873, 0x0D4F9A61);
};

class IVstPostInit {
public:
    virtual bool postInit() = 0;
    RUX_VST_INTERFACE_ID(0xB0717284, 0xEDED4355, 0x9C41295D, 0xB4AD1193);
};

} // namespace Steinberg::Vst

class IRuxVstHasEditor {
public:
    virtual bool hasEditor() = 0;
    RUX_VST_INTERFACE_ID(0x8DE4324C, 0xD0F44B38, 0xB1877FA4, 0x51C309F7);
};
