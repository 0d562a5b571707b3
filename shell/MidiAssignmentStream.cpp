/*
 * Encodes and decodes MIDI assignment records as a big-endian byte stream. Reader walks a raw
 * buffer, and its position moves only after a field is known to fit. The put helpers append the
 * same field forms, so what write produces reads back through read field for field. read builds
 * into a local vector and hands it over only when every record has parsed.
 */
#include "shell/MidiAssignmentStream.h"

#include <cstring>

namespace MidiAssignmentStream {

namespace {

// The smallest record: five int32 / float fields, two more, and an empty string.
constexpr size_t kMinRecordBytes = 7 * 4;
// Length word that marks a null string, as distinct from an empty one with length 0.
constexpr uint32_t kNullString = 0xFFFFFFFFu;

class Reader {
public:
    Reader(const char* data, size_t size) : data_(reinterpret_cast<const uint8_t*>(data)), size_(size) {}

    size_t left() const { return size_ - pos_; }

    // Assembles four bytes, most significant first; with too few bytes neither value nor position
    // changes.
    bool u32(uint32_t& value) {
        if (left() < 4) return false;
        const uint8_t* p = data_ + pos_;
        value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        pos_ += 4;
        return true;
    }

    bool i32(int32_t& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        value = static_cast<int32_t>(bits);
        return true;
    }

    bool f32(float& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        // The bits are copied rather than converted, so the IEEE pattern round-trips exactly.
        std::memcpy(&value, &bits, sizeof(value));
        return true;
    }

    ReadStatus string(QString& value) {
        uint32_t bytes = 0;
        if (!u32(bytes)) return ReadStatus::Truncated;
        if (bytes == kNullString) {
            value = QString();
            return ReadStatus::Ok;
        }
        // An odd byte count cannot hold whole UTF-16 units, and it is Malformed even when the data
        // is also short, because this check comes first.
        if (bytes % 2 != 0) return ReadStatus::Malformed;
        if (bytes > left()) return ReadStatus::Truncated;
        const int units = static_cast<int>(bytes / 2);
        value.resize(units);
        QChar* out = value.data();
        const uint8_t* p = data_ + pos_;
        // Example: bytes 00 48 00 69 with length 4 give two units, "Hi".
        for (int i = 0; i < units; ++i) out[i] = QChar(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
        pos_ += bytes;
        return ReadStatus::Ok;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void putU32(QByteArray& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

void putF32(QByteArray& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    putU32(out, bits);
}

void putString(QByteArray& out, const QString& value) {
    if (value.isNull()) {
        putU32(out, kNullString);
        return;
    }
    putU32(out, static_cast<uint32_t>(value.size()) * 2u);
    for (const QChar c : value) {
        const char16_t unit = c.unicode();
        const char bytes[2] = {static_cast<char>(unit >> 8), static_cast<char>(unit)};
        out.append(bytes, 2);
    }
}

} // namespace

ReadStatus read(const char* data, size_t size, std::vector<MidiAssignmentRecord>& records) {
    records.clear();
    if (size == 0) return ReadStatus::Ok;
    Reader in(data, size);
    int32_t count = 0;
    if (!in.i32(count)) return ReadStatus::Truncated;
    if (count < 0 || count > kMaxRecords) return ReadStatus::TooManyRecords;
    // Checking count against left()/kMinRecordBytes before reserve keeps a made-up count from
    // reserving more than the data could hold. With 100 bytes after the count, at most 3 records
    // (100/28) pass.
    if (static_cast<size_t>(count) > in.left() / kMinRecordBytes) return ReadStatus::Truncated;

    std::vector<MidiAssignmentRecord> parsed;
    parsed.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        MidiAssignmentRecord r;
        if (!in.i32(r.list)) return ReadStatus::Truncated;
        if (const ReadStatus s = in.string(r.modulePath); s != ReadStatus::Ok) return s;
        if (!in.i32(r.parameter) || !in.i32(r.mode) || !in.f32(r.minimum) || !in.f32(r.maximum) ||
            !in.i32(r.hostIndex))
            return ReadStatus::Truncated;
        parsed.push_back(std::move(r));
    }
    // Assigned only after the loop, so on any early return records stays empty from the clear
    // above.
    records = std::move(parsed);
    return ReadStatus::Ok;
}

QByteArray write(const std::vector<MidiAssignmentRecord>& records) {
    QByteArray out;
    putU32(out, static_cast<uint32_t>(records.size()));
    for (const MidiAssignmentRecord& r : records) {
        // Signed fields are written by bit pattern, so a hostIndex of -1 goes out as FF FF FF FF
        // and i32 reads it back as -1.
        putU32(out, static_cast<uint32_t>(r.list));
        putString(out, r.modulePath);
        putU32(out, static_cast<uint32_t>(r.parameter));
        putU32(out, static_cast<uint32_t>(r.mode));
        putF32(out, r.minimum);
        putF32(out, r.maximum);
        putU32(out, static_cast<uint32_t>(r.hostIndex));
    }
    return out;
}

} // namespace MidiAssignmentStream
