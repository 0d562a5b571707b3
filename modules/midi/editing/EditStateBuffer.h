#pragma once
// Opaque editor state kept by the pattern models: blobs by id, each stored as
// a length-prefixed copy. The library only stores them; the editor reads them
// back. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Rux::Vy {

class EditStateBuffer {
public:
    virtual ~EditStateBuffer();
    // Replaces the blob under id by a copy of length bytes (an int32 length
    // followed by the bytes). Ignored for a negative length or null data with
    // a positive length.
    virtual void storeState(int32_t id, const void* data, int32_t length);

    // The stored buffer (length prefix and bytes), or null.
    const std::vector<uint8_t>* find(int32_t id) const;
    size_t size() const { return buffers_.size(); }

private:
    std::map<int32_t, std::vector<uint8_t>> buffers_;
};

} // namespace Rux::Vy
