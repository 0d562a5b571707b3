/*
 * Stores each editor blob as a fresh vector holding the int32 length, copied in host byte order,
 * followed by the bytes.
 */
#include "modules/midi/editing/EditStateBuffer.h"

#include <cstring>

namespace Rux::Vy {

EditStateBuffer::~EditStateBuffer() = default;

void EditStateBuffer::storeState(int32_t id, const void* data, int32_t length) {
    if (length < 0 || (!data && length > 0)) return;
    std::vector<uint8_t> buffer(sizeof(int32_t) + static_cast<size_t>(length));
    std::memcpy(buffer.data(), &length, sizeof(length));
    if (length > 0) std::memcpy(buffer.data() + sizeof(int32_t), data, static_cast<size_t>(length));
    // Assigning through the map replaces any earlier blob under the same id; a zero length stores
    // just the four-byte prefix.
    buffers_[id] = std::move(buffer);
}

const std::vector<uint8_t>* EditStateBuffer::find(int32_t id) const {
    auto it = buffers_.find(id);
    return it == buffers_.end() ? nullptr : &it->second;
}

} // namespace Rux::Vy
