/*
 * Wraps dlopen, dlsym and dlclose around one handle at a time, and records in error_ and
 * errorText_ why the latest open failed.
 */
#include "platform/DynamicLibrary.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace rux::platform {

DynamicLibrary::~DynamicLibrary() { close(); }

bool DynamicLibrary::open(const char* path) {
    close();
    error_ = Error::None;
    errorText_.clear();
    if (!path || !*path || !std::strchr(path, '/')) {
        // dlopen would search the library path for a bare name.
        error_ = Error::NotFound;
        errorText_ = "no library path given";
        return false;
    }
    // Checking the file first tells a missing file (NotFound) apart from one that exists but does
    // not load (Invalid).
    struct stat info {};
    if (::stat(path, &info) != 0) {
        const int code = errno;
        error_ = (code == ENOMEM || code == EMFILE || code == ENFILE) ? Error::OutOfMemory : Error::NotFound;
        errorText_ = std::strerror(code);
        return false;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at their first use.
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = Error::Invalid;
        errorText_ = text ? text : "could not load library";
        return false;
    }
    return true;
}

void DynamicLibrary::close() {
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

} // namespace rux::platform
