/*
 * Returns the kernel thread id, asked for once per thread and then cached.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace rux::platform {

int32_t currentThreadId() {
    thread_local int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
    return id;
}

} // namespace rux::platform
