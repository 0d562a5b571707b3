#pragma once
// An IBStream over a growable block of memory: what hosts hand to getState
// and setState, and what the plug-in uses to copy state between its parts.

#include <vector>

#include "sdk/vst3/FObject.h"

namespace Steinberg {

class MemoryStream : public FObject, public IBStream {
public:
    MemoryStream() = default;
    // A stream over a copy of the given bytes, positioned at the start.
    MemoryStream(const void* data, int64 size);

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const char* getData() const { return data_.data(); }
    int64 getSize() const { return static_cast<int64>(data_.size()); }
    const std::vector<char>& bytes() const { return data_; }
    void clear();

    // Streams larger than this are refused by write.
    static constexpr int64 kMaxSize = int64(1) << 30;

private:
    std::vector<char> data_;
    int64 position_ = 0;
};

} // namespace Steinberg
