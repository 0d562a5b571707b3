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
    if (written < 0) return 0;
    rux::platform::debugOutput(buffer);
    return 0;
}
