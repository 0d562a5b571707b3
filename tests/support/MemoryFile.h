#pragma once
// Files that live in memory, for tests and fuzz targets that make modules
// write files: set Rux::Vy::vyFileOpenHook to rux::test::openInMemory. A file
// opened for writing starts empty; its bytes stay in memoryFiles() under its
// path after it is closed, so a test can read back what a module wrote.
// Opening for reading gives the bytes written under that path (empty when
// there are none).

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyFile.h"

namespace rux::test {

using MemoryFileBytes = std::shared_ptr<std::vector<uint8_t>>;

// The bytes of every file opened through openInMemory, by path.
inline std::map<std::string, MemoryFileBytes>& memoryFiles() {
    static std::map<std::string, MemoryFileBytes> files;
    return files;
}

// A file that lives in memory: writes grow it, reads return what was written.
class MemoryFile : public Rux::Vy::VyFile {
public:
    explicit MemoryFile(MemoryFileBytes bytes) : bytes_(std::move(bytes)) {
        size = static_cast<int32_t>(bytes_->size());
    }
    bool seek(int32_t offset) override {
        position = offset;
        return offset >= 0 && offset <= size;
    }
    int32_t read(void* buffer, int32_t length) override {
        const int32_t n = clipReadLength(length);
        if (n <= 0 || position < 0) return 0;
        std::memcpy(buffer, bytes_->data() + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    bool write(const void* data, int32_t length) override {
        if (length < 0 || position < 0 || length > (1 << 24)) return false;
        const size_t end = static_cast<size_t>(position) + static_cast<size_t>(length);
        if (end > bytes_->size()) bytes_->resize(end);
        if (length) std::memcpy(bytes_->data() + position, data, static_cast<size_t>(length));
        advanceAfterWrite(length);
        return true;
    }

private:
    MemoryFileBytes bytes_;
};

inline Rux::Vy::VyFile* openInMemory(const char* path, int write) {
    const std::string key = path ? path : "";
    MemoryFileBytes& bytes = memoryFiles()[key];
    if (!bytes || write) bytes = std::make_shared<std::vector<uint8_t>>();
    return new MemoryFile(bytes);
}

} // namespace rux::test
