/*
 * In-memory IBStream: a byte vector and a read/write position that seek may move past the end;
 * write grows the vector up to kMaxSize, and read copies only what lies before the end.
 */
#include "sdk/vst3/MemoryStream.h"

#include <cstring>

namespace Steinberg {

MemoryStream::MemoryStream(const void* data, int64 size) {
    // Null data, a non-positive size or one above kMaxSize give an empty stream instead.
    if (data && size > 0 && size <= kMaxSize) {
        const auto* bytes = static_cast<const char*>(data);
        data_.assign(bytes, bytes + size);
    }
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IBStream>(this, iid, obj)) return kResultOk;
    if (iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<FUnknown*>(static_cast<IBStream*>(this));
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytesRead) *numBytesRead = 0;
    // A zero-byte read with a null buffer is accepted and reads nothing.
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    const int64 available = getSize() - position_;
    // available is negative when seek put the position past the end, and then nothing is read;
    // with size 10, position 4 and 100 bytes asked, 6 are read.
    const int32 count = available <= 0 ? 0 : static_cast<int32>(available < numBytes ? available : numBytes);
    if (count > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (numBytesRead) *numBytesRead = count;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    if (numBytes == 0) return kResultOk;
    const int64 end = position_ + numBytes;
    if (end > kMaxSize) return kOutOfMemory;
    // Writing past a gap left by seek fills the gap with zeros: size 4, position 8 and 2 bytes
    // written give size 10 with bytes 4 to 7 zero.
    if (end > getSize()) data_.resize(static_cast<size_t>(end), 0);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(numBytes));
    position_ = end;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    switch (mode) {
    case kIBSeekSet: base = 0; break;
    case kIBSeekCur: base = position_; break;
    case kIBSeekEnd: base = getSize(); break;
    default: return kInvalidArgument;
    }
    // Positions outside 0 .. kMaxSize are refused; the position stays.
    if ((pos > 0 && base > kMaxSize - pos) || base + pos < 0 || base + pos > kMaxSize) return kInvalidArgument;
    position_ = base + pos;
    if (result) *result = position_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

void MemoryStream::clear() {
    data_.clear();
    position_ = 0;
}

} // namespace Steinberg
