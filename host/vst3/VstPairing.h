#pragma once
// How a processor and its controller find each other. Hosts may give every
// processor and controller one and the same host context, so the format's
// own means pair them: the host connects the two objects of an instance
// (IConnectionPoint::connect, directly or through proxies of its own), and
// over that connection the processor names itself in a message:
//
//   "theVorla.processor"  int "processor": the processor's process-unique id,
//                         int "library": libraryToken() of its code
//   "theVorla.who"        from the controller: asks its peer to send the
//                         message above (whichever side the host connects
//                         last, the pair is made)
//
// Messages are made by the host (IHostApplication::createInstance); a host
// that makes none gets a message object of the plug-in's own.

#include <cstdint>

#include "sdk/vst3/AudioEffect.h"

namespace Steinberg::Vst {

inline constexpr char kProcessorMessageId[] = "theVorla.processor";
inline constexpr char kWhoMessageId[] = "theVorla.who";

// Sends a message with id from `from` to its peer; with a processor id other
// than 0 it carries the processor attributes. kResultFalse without a peer.
tresult sendPairingMessage(const ComponentBase& from, const char* id, int64_t processorId);

// Whether message is the processor message of this copy of the code; its
// processor id then.
bool readProcessorMessage(IMessage* message, int64_t& processorId);
// Whether message is the question of a controller.
bool isWhoMessage(IMessage* message);

} // namespace Steinberg::Vst
