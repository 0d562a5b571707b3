#pragma once
// What the processor and the controller share of their state calls: the
// plug-in state gathered into a VstStateStream and applied from one, and the
// transfer of the stream's bytes to and from the host's IBStream.

#include <string>

#include "framework/ruxPluginInterfaces.h"
#include "host/vst3/VstStateStream.h"
#include "sdk/vst3/VstInterfaces.h"

namespace Steinberg::Vst {

// Four-character code with the first character in the most significant byte.
constexpr int32_t fourCC(const char (&text)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
                                (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3])));
}

// States larger than this are refused.
inline constexpr size_t kMaxStateBytes = size_t(256) << 20;
// At most this many persisted data ids are asked for.
inline constexpr int32_t kMaxPersistedIds = 64;

// The bytes from the stream's position to its end; false when the stream
// fails or holds more than kMaxStateBytes.
bool readStream(IBStream* stream, std::string& out);
// False when the stream does not take every byte.
bool writeStream(IBStream* stream, const std::string& bytes);

// The persisted data ids of the router (getStateDataId until 0).
std::vector<int32_t> persistedIds(ruxPlugin::IDSPInterface* router);

// Gathers the state of a plug-in object, its router and its GUI (both may be
// null).
rux::vst3::VstStateData collectState(ruxPlugin::CPlugin* plugin, ruxPlugin::IDSPInterface* router,
                                     ruxPlugin::IRTASGUIInterface* gui);

} // namespace Steinberg::Vst
