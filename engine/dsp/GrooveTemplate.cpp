/*
 * Decodes groove templates in place. Every header field is read into locals and the image is
 * checked before anything is written. The header is then replaced by tag, length and count, and
 * each encoded record is rewritten as four floats nearer the start of the image. The big-endian
 * count byte selects the byte order. Times are scaled to quarter notes and velocities to 0..1.
 */
#include "engine/dsp/GrooveTemplate.h"

#include <cstring>

namespace Rux::Vy {
namespace {

constexpr int32_t kTagOffset = 39;
constexpr int32_t kLengthLE = 53;
constexpr int32_t kLengthBE = 57;
constexpr int32_t kCountLE = 61;
constexpr int32_t kCountBE = 68;
constexpr int32_t kExtraOffset = 72;
constexpr float kTicksToQuarters = 1.0416667e-6f;  // 1 / 960000
constexpr float kVelocityScale = 0.007874016f;     // 1 / 127

// Bytes are combined as unsigned so the top byte can move into bit 31 without signed overflow.
int32_t readLE32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

int32_t readBE32(const uint8_t* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

void writeFloat(uint8_t* image, int32_t word, float value) { std::memcpy(image + 4 * word, &value, 4); }

} // namespace

const char* grooveTemplateResultText(GrooveTemplateResult result) {
    switch (result) {
    case GrooveTemplateResult::Ok: return "Groove template read";
    case GrooveTemplateResult::TooShort: return "Groove template is too short";
    case GrooveTemplateResult::InvalidLength: return "Groove template has no length";
    }
    // Reached only for a value outside the three named results.
    return "Groove template is damaged";
}

GrooveTemplateResult parseGrooveTemplate(uint8_t* image, int32_t size) {
    if (!image || size < kGrooveTemplateHeaderSize) return GrooveTemplateResult::TooShort;
    // The count is a single byte, so there are at most 255 events; a zero big-endian count byte
    // selects the little-endian form.
    const bool bigEndian = image[kCountBE] != 0;
    const int32_t count = bigEndian ? image[kCountBE] : image[kCountLE];
    const int32_t extra = image[kExtraOffset];
    const int32_t length = bigEndian ? readBE32(image + kLengthBE) : readLE32(image + kLengthLE);
    // At most 255 records of 43 bytes: no overflow in 32 bits.
    if (size - kGrooveTemplateHeaderSize - extra < kGrooveEventRecordSize * count)
        return GrooveTemplateResult::TooShort;
    // Tested after the size, so a short image reports TooShort even when its length is also bad.
    if (length <= 0) return GrooveTemplateResult::InvalidLength;

    const uint8_t tag0 = image[kTagOffset];
    const uint8_t tag1 = image[kTagOffset + 1];
    image[0] = tag0;
    image[1] = tag1;
    writeFloat(image, 1, static_cast<float>(length));
    // Decoded event i covers bytes 12 + 16 i to 27 + 16 i; event 2 already covers the encoded
    // length bytes 53..60, which is why length and count were read first.
    std::memcpy(image + 8, &count, 4);
    for (int32_t i = 0; i < count; ++i) {
        // Read the whole record before writing: the decoded words trail it.
        const uint8_t* r = image + kGrooveTemplateHeaderSize + extra + kGrooveEventRecordSize * i;
        int32_t first, second, third;
        uint8_t velocity;
        if (bigEndian) {
            first = readBE32(r + 4);
            second = readBE32(r + 12);
            third = readBE32(r + 20);
            velocity = r[33];
        } else {
            first = readLE32(r);
            second = readLE32(r + 8);
            third = readLE32(r + 16);
            velocity = r[32];
        }
        // Word 3 + 4 i is byte 12 + 16 i, which stays below the encoded record start 86 + d + 43 i
        // for every i.
        const int32_t word = 3 + 4 * i;
        writeFloat(image, word, static_cast<float>(first) * kTicksToQuarters);
        writeFloat(image, word + 1, static_cast<float>(third) * kTicksToQuarters);
        // The third time goes to word + 1 and the second time to word + 2, matching GrooveEvent's
        // field order; 960000 ticks give 1.0, and velocity 127 gives 1.0.
        writeFloat(image, word + 2, static_cast<float>(second) * kTicksToQuarters);
        writeFloat(image, word + 3, static_cast<float>(velocity) * kVelocityScale);
    }
    return GrooveTemplateResult::Ok;
}

} // namespace Rux::Vy
