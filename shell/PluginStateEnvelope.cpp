/*
 * Writes and reads the state envelope laid out in the header. write puts the fields in the
 * documented order and appends the tag. Reading takes two calls, readHeader then readBody, which
 * share data_, pos_ and end_. end_ stops every field read four bytes short of the buffer, so no
 * field can run into the tag.
 */
#include "shell/PluginStateEnvelope.h"

namespace {

constexpr uint32_t kNullCount = 0xFFFFFFFFu;

void putUint32(std::vector<char>& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void putBytes(std::vector<char>& out, const PluginStateEnvelope::Bytes& bytes) {
    if (bytes.isNull) {
        putUint32(out, kNullCount);
        return;
    }
    putUint32(out, static_cast<uint32_t>(bytes.data.size()));
    out.insert(out.end(), bytes.data.begin(), bytes.data.end());
}

uint32_t getUint32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

} // namespace

bool PluginStateEnvelope::hasTag(const char* data, int32_t size) {
    // size > 4 demands at least one byte before the tag, and only the last four bytes are
    // inspected.
    return data && size > 4 && getUint32(reinterpret_cast<const unsigned char*>(data) + size - 4) == kTag;
}

std::vector<char> PluginStateEnvelope::write() const {
    std::vector<char> out;
    out.reserve(32 + productName.size() * 2 + payload.data.size() + assignments.data.size());
    putUint32(out, static_cast<uint32_t>(format));
    // The name's length is written in bytes, two per code unit; a name "AB" goes out as 00 00 00
    // 04 00 41 00 42.
    putUint32(out, static_cast<uint32_t>(productName.size() * 2));
    for (char16_t c : productName) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    putUint32(out, static_cast<uint32_t>(contentVersion));
    putBytes(out, payload);
    if (hasAssignments) putBytes(out, assignments);
    putUint32(out, kTag);
    return out;
}

bool PluginStateEnvelope::readInt32(int32_t* value) {
    if (end_ - pos_ < 4) return false;
    *value = static_cast<int32_t>(getUint32(data_ + pos_));
    pos_ += 4;
    return true;
}

bool PluginStateEnvelope::readBytes(Bytes* out) {
    int32_t raw = 0;
    if (!readInt32(&raw)) return false;
    const auto count = static_cast<uint32_t>(raw);
    if (count == kNullCount) {
        out->isNull = true;
        out->data.clear();
        return true;
    }
    // Compared with the bytes left before the tag, so a huge count other than the null marker is
    // refused instead of reading past the end.
    if (count > end_ - pos_) return false;
    out->isNull = false;
    out->data.assign(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return true;
}

bool PluginStateEnvelope::readString(std::u16string* out) {
    int32_t raw = 0;
    if (!readInt32(&raw)) return false;
    const auto count = static_cast<uint32_t>(raw);
    out->clear();
    // A null string and an empty one both read back as an empty u16string.
    if (count == kNullCount) return true;
    if ((count & 1u) != 0 || count > end_ - pos_) return false;
    out->reserve(count / 2);
    for (uint32_t i = 0; i < count; i += 2)
        out->push_back(static_cast<char16_t>((data_[pos_ + i] << 8) | data_[pos_ + i + 1]));
    pos_ += count;
    return true;
}

bool PluginStateEnvelope::readHeader(const char* data, int32_t size) {
    data_ = reinterpret_cast<const unsigned char*>(data);
    pos_ = 0;
    end_ = 0;
    if (!hasTag(data, size)) return false;
    // Set only once the tag is found; when hasTag fails, end_ stays 0, so readBody's first
    // readInt32 fails.
    end_ = static_cast<size_t>(size) - 4;
    return readInt32(&format) && readString(&productName) && readInt32(&contentVersion);
}

bool PluginStateEnvelope::readBody(bool withAssignments) {
    if (!data_ || !readBytes(&payload)) return false;
    hasAssignments = false;
    assignments = Bytes{};
    // Assignments are optional: with fewer than four bytes before the tag they are taken as
    // absent, not as a truncated field.
    if (withAssignments && end_ - pos_ >= 4) {
        if (!readBytes(&assignments)) return false;
        hasAssignments = true;
    }
    return true;
}
