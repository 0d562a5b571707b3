#pragma once
// The versioned envelope around the plug-in's 'chnk' and 'midi' state
// chunks, in the serialisation of a Qt data stream at version 9 (big-endian):
//
//   int32       format           102000000
//   string      product name     32-bit byte count + UTF-16BE code units
//   int32       content version
//   byte array  payload          32-bit count + bytes (0xFFFFFFFF: null)
//   byte array  assignments      only in 'midi' envelopes of a plug-in with
//                                MIDI assignments
//   int32       tag              0xDEADBEEF
//
// Plain C++ with no Qt, so that the reader can be fuzzed on its own. Every
// count is checked against the bytes actually there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PluginStateEnvelope {
public:
    static constexpr int32_t kFormat = 102000000;
    static constexpr uint32_t kTag = 0xDEADBEEFu;
    // Content versions above this come from a newer plug-in.
    static constexpr int32_t kMaxContentVersion = 102000000;

    // A byte array field: absent (null) or bytes.
    struct Bytes {
        bool isNull = true;
        std::vector<char> data;
    };

    int32_t format = kFormat;
    std::u16string productName;
    int32_t contentVersion = 0;
    Bytes payload;
    bool hasAssignments = false;
    Bytes assignments;

    // True when the last four of size bytes are the tag (and there is more).
    static bool hasTag(const char* data, int32_t size);

    // The envelope's bytes.
    std::vector<char> write() const;

    // Reads format, product name and content version; false when they do not
    // fit before the tag. The reader keeps its place for readBody.
    bool readHeader(const char* data, int32_t size);
    // After readHeader: the payload and, when withAssignments and more than
    // the tag is left, the assignments. False when a field does not fit
    // before the tag.
    bool readBody(bool withAssignments);

private:
    bool readInt32(int32_t* value);
    bool readBytes(Bytes* out);
    bool readString(std::u16string* out);

    const unsigned char* data_ = nullptr;
    size_t end_ = 0;  // the bytes before the tag
    size_t pos_ = 0;
};
