#pragma once
// Debugger output: the place where diagnostic lines go when no debugger is
// attached. On Linux that is standard error; tests can install a sink to
// capture the lines instead.

namespace rux::platform {

using DebugOutputSink = void (*)(const char* text, void* context);

// Sends the text as it stands (no line end is added).
void debugOutput(const char* text);

// Replaces where debugOutput writes to; a null sink restores standard error.
// Returns the previous sink (and its context through previousContext).
DebugOutputSink setDebugOutputSink(DebugOutputSink sink, void* context,
                                   void** previousContext = nullptr);

} // namespace rux::platform
