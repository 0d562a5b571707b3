#pragma once
// Encoded groove templates (the groove module's timing and velocity
// patterns), decoded in place.
//
// Encoded image: byte 39 and 40 copied to decoded bytes 0 and 1; template
// length as signed 32-bit at 53 (little-endian form) and 57 (big-endian
// form); event count at byte 61 (little-endian form) or byte 68 (big-endian
// form, selected when non-zero); extra offset d at byte 72; event record i
// (43 bytes) at 86 + d + 43 i. Little-endian records hold the first, second
// and third time at bytes 0, 8 and 16 and the velocity at byte 32; big-endian
// records hold them at 4, 12, 20 and 33. Times are in 1/960000 quarter
// notes, velocities 0..127.
//
// Decoded layout (GrooveTemplateHeader followed by `count` GrooveEvent
// records; the decoded array trails the encoded records, so decoding in
// place never overwrites unread bytes).

#include <cstdint>

namespace Rux::Vy {

struct GrooveTemplateHeader {
    uint8_t tag[2];     // encoded bytes 39 and 40
    uint8_t unused[2];  // left as they were
    float length;       // template length as stored
    int32_t count;      // event count
};

struct GrooveEvent {
    float firstTime;   // quarter notes
    float thirdTime;   // quarter notes
    float secondTime;  // quarter notes
    float velocity;    // byte / 127
};

static_assert(sizeof(GrooveTemplateHeader) == 12 && sizeof(GrooveEvent) == 16);

enum class GrooveTemplateResult {
    Ok,
    TooShort,       // the image ends before its header or its last event record
    InvalidLength,  // the template length is not positive
};

// Short text for a result ("Groove template is too short", ...).
const char* grooveTemplateResultText(GrooveTemplateResult result);

inline constexpr int32_t kGrooveTemplateHeaderSize = 86;
inline constexpr int32_t kGrooveEventRecordSize = 43;

// Decodes the image of `size` bytes in place. The image is checked as a
// whole first: one that is too short for its header, its extra offset and
// its event records, or has a template length of 0 or less, is refused and
// left untouched.
GrooveTemplateResult parseGrooveTemplate(uint8_t* image, int32_t size);

} // namespace Rux::Vy
