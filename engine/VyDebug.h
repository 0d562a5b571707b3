#pragma once
// The engine's debug print.
//
// vyDebugPrintf (level, format, ...) prints "[Vy] <text>\n" through the
// platform's debugger output when level is 0 (errors) or shares a bit with the
// process-wide debug mask. Levels in use: 0 errors, 1 object lifetimes,
// 4 patch-state reading, 32 content loading.
//
// Thread-safe: the text is formatted on the caller's stack and the mask is an
// atomic. It is still NOT meant for the audio thread: formatting and the
// debugger output may block or take long. Release builds must never call it
// from audio-thread code paths (process, render and MIDI-event paths); use it
// from loading, housekeeping and other control-side code only.

#include <cstdint>

namespace Rux::Vy {

void vyDebugPrintf(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The process-wide debug mask (0 at start; the patch state's Debug element sets it).
int vyDebugMask();
void setVyDebugMask(int mask);

} // namespace Rux::Vy
