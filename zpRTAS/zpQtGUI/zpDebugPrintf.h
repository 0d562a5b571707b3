#pragma once
// printf-style diagnostics of the GUI toolkit and the shell, sent to the
// debugger output (standard error on Linux, or the sink a test installs).

// Formats into a 512-byte buffer (longer text is cut at 511 characters) and
// sends it as it stands; no line end is added. Answers 0.
int zpDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
