#include "engine/VyFile.h"

#include <climits>

namespace Rux::Vy {

VyFileOpenFunction vyFileOpenHook = &VyFile_stdio::open;

int32_t VyFile::clipReadLength(int32_t length) const {
    if (length <= 0) return 0;
    const int64_t available = static_cast<int64_t>(size) - position;
    if (available <= 0) return 0;
    return length < available ? length : static_cast<int32_t>(available);
}

void VyFile::advanceAfterWrite(int32_t length) {
    if (length > 0) position = static_cast<int32_t>(
        static_cast<int64_t>(position) + length > INT32_MAX ? INT32_MAX : position + length);
    if (position > size) size = position;
}

VyFile* VyFile_stdio::open(const char* path, int write) {
    if (!path || !*path) return nullptr;
    std::FILE* stream = std::fopen(path, write ? "wb" : "rb");
    if (!stream) return nullptr;
    auto* file = new VyFile_stdio(stream);
    if (!write) {
        long length = -1;
        if (std::fseek(stream, 0, SEEK_END) == 0) length = std::ftell(stream);
        if (length < 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
            delete file;
            return nullptr;
        }
        file->size = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    }
    return file;
}

VyFile_stdio::~VyFile_stdio() {
    if (stream_) std::fclose(stream_);
}

bool VyFile_stdio::seek(int32_t offset) {
    position = offset;
    return offset >= 0 && std::fseek(stream_, offset, SEEK_SET) == 0;
}

int32_t VyFile_stdio::read(void* buffer, int32_t length) {
    const int32_t n = clipReadLength(length);
    if (n <= 0 || !buffer) return 0;
    position += n;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(n), stream_));
}

bool VyFile_stdio::write(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && !data)) return false;
    advanceAfterWrite(length);
    if (length == 0) return true;
    return std::fwrite(data, 1, static_cast<size_t>(length), stream_) == static_cast<size_t>(length);
}

bool DefaultVyPathHandler::mapPath(char*, int) { return false; }

VyFile* DefaultVyPathHandler::open(const char* path) { return vyFileOpenHook(path, 0); }

const char* DefaultVyPathHandler::getFolder(const char*) { return nullptr; }

} // namespace Rux::Vy
