#pragma once
// printf-style diagnostics of the GUI toolkit and the shell, sent to the
// debugger output (standard error on Linux, or the sink a test installs).

// Formats into a 512-byte buffer (longer text is cut at 511 characters) and
// sends it as it stands; no line end is added. Answers 0.
int zpDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A checked connection of a toolkit constructor: a failure is reported as
// "%s(%d): assertion %s\n" to the debugger output and, after a line break, to
// standard error; construction goes on.
void zpReportFailedConnection(bool connected, const char* file, int line, const char* expression);

#define ZP_CHECKED_CONNECT(expression) \
    zpReportFailedConnection(static_cast<bool>(expression), __FILE__, __LINE__, #expression)
