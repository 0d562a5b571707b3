/*
 * Reads the steady clock as nanoseconds since its epoch, so the frequency is fixed at 10^9 per
 * second.
 */
#include "platform/Clock.h"

#include <chrono>

namespace rux::platform {

int64_t highResolutionCounter() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t highResolutionFrequency() {
    return 1000000000;
}

} // namespace rux::platform
