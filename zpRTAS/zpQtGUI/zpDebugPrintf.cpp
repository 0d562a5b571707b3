/*
 * Formats diagnostics into a fixed stack buffer and hands them to the platform's debug output; a
 * failed connection check also goes to standard error.
 */
#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"

#include "platform/DebugOutput.h"

#include <cstdarg>
#include <cstdio>

int zpDebugPrintf(const char* format, ...) {
    if (!format) return 0;
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A formatting error sends nothing, while truncated text is still sent as cut.
    if (written < 0) return 0;
    rux::platform::debugOutput(buffer);
    return 0;
}

void zpReportFailedConnection(bool connected, const char* file, int line, const char* expression) {
    if (connected) return;
    zpDebugPrintf("%s(%d): assertion %s\n", file, line, expression);
    std::fprintf(stderr, "\n%s(%d): assertion %s\n", file, line, expression);
}
