#pragma once
// Loading of shared libraries at run time (dlopen/dlsym/dlclose).
//
// A library is opened only from an explicit path: a name without a folder
// separator is refused instead of being looked up along the library search
// path, so that no other file of the same name can be picked up.

#include <string>

namespace rux::platform {

class DynamicLibrary {
public:
    enum class Error {
        None,
        NotFound,    // no file at the path (or no path given)
        OutOfMemory, // the system ran out of memory or file handles
        Invalid,     // the file exists but could not be loaded as a library
    };

    DynamicLibrary() = default;
    ~DynamicLibrary(); // closes the library
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the library at path (closing one opened before); false on failure,
    // with error() and errorText() telling why.
    bool open(const char* path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The system's handle of the open library (dlopen's), or null.
    void* nativeHandle() const { return handle_; }

    Error error() const { return error_; }
    const std::string& errorText() const { return errorText_; }

private:
    void* handle_ = nullptr;
    Error error_ = Error::None;
    std::string errorText_;
};

} // namespace rux::platform
