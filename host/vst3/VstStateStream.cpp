/*
 * Reads and writes the little-endian state layout. Reader is a bounds-checked cursor over memory
 * that refuses any read past the end without moving. readBlock and putBlock handle the
 * size-prefixed blocks. parse first follows an optional wrapper to find N, then reads the values,
 * the three blocks and persistedCount persisted blocks; write emits the same order with no
 * wrapper.
 */
#include "host/vst3/VstStateStream.h"

#include <cstring>

namespace rux::vst3 {

namespace {

constexpr int32_t kVstW = 0x57747356;  // "VstW" read as a little-endian int32
constexpr int32_t kCcnK = 0x4B6E6343;  // "CcnK"

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }
    bool seek(int64_t position) {
        // Seeking to exactly size is allowed; the next read then fails, or a block there reads as
        // empty.
        if (position < 0 || static_cast<uint64_t>(position) > size_) return false;
        pos_ = static_cast<size_t>(position);
        return true;
    }
    bool int32(int32_t& value) {
        if (left() < 4) return false;
        const uint8_t* p = data_ + pos_;
        // Assembled byte by byte, so the result depends neither on the machine's byte order nor on
        // alignment.
        value = static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                     (uint32_t{p[3]} << 24));
        pos_ += 4;
        return true;
    }
    bool bytes(size_t count, std::string& out) {
        if (left() < count) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One size-prefixed block. True for a complete block and for a stream that
// ends exactly where the block would start (an empty block).
bool readBlock(Reader& in, std::string& out) {
    out.clear();
    // A stream that stops right after a complete field still parses, with this block empty.
    if (in.atEnd()) return true;
    int32_t size = 0;
    // A negative size is refused rather than cast to a huge size_t.
    if (!in.int32(size) || size < 0) return false;
    return in.bytes(static_cast<size_t>(size), out);
}

void putInt32(std::string& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

void putBlock(std::string& out, const std::string& block) {
    putInt32(out, static_cast<int32_t>(block.size()));
    out.append(block);
}

} // namespace

bool VstStateStream::parse(const uint8_t* data, size_t size, int64_t wrappedOffset, int32_t persistedCount,
                           VstStateData& out) {
    out = VstStateData{};
    // Null data with size 0 is an empty stream, and the first int32 read then fails.
    if (data == nullptr && size != 0) return false;
    Reader in(data, size);
    int32_t n = 0;
    if (!in.int32(n)) return false;
    if (n == kVstW) {
        // Wrappers chain: after VstW, the value at wrappedOffset may itself be CcnK, which sends
        // the read on to kCcnkValueOffset, also counted from the stream start.
        if (!in.seek(wrappedOffset) || !in.int32(n)) return false;
    }
    if (n == kCcnK) {
        if (!in.seek(kCcnkValueOffset) || !in.int32(n)) return false;
    }
    // Comparing n with left()/4 instead of n*4 with left() cannot overflow: with 10 bytes left, n
    // = 3 fails because 10/4 is 2. It also guarantees that every int32 read in the loop below
    // succeeds.
    if (n < 0 || static_cast<size_t>(n) > in.left() / 4) return false;
    out.values.resize(static_cast<size_t>(n));
    for (auto& value : out.values) {
        int32_t bits = 0;
        in.int32(bits);
        std::memcpy(&value, &bits, sizeof value);
    }
    if (!readBlock(in, out.chunk) || !readBlock(in, out.midi) || !readBlock(in, out.gui)) return false;
    // A negative count expects no persisted blocks.
    out.persisted.resize(static_cast<size_t>(persistedCount > 0 ? persistedCount : 0));
    for (auto& block : out.persisted) {
        if (!readBlock(in, block)) return false;
    }
    return true;
}

void VstStateStream::write(const VstStateData& state, std::string& out) {
    // write appends and does not clear out. The float bits are copied with memcpy, so NaN payloads
    // and signs survive exactly.
    putInt32(out, static_cast<int32_t>(state.values.size()));
    for (const float value : state.values) {
        int32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        putInt32(out, bits);
    }
    putBlock(out, state.chunk);
    putBlock(out, state.midi);
    putBlock(out, state.gui);
    for (const auto& block : state.persisted) putBlock(out, block);
}

} // namespace rux::vst3
