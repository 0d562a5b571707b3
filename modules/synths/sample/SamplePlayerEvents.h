#pragma once
// The fields of the engine's note events as the sample players read them:
// the internal note-on 0x10 (32 bytes) and the sequencers' note-on 0x60 (52
// bytes, with pan, cutoff factor, decay factor and a start value in beats),
// and the per-note pitch event 0x20.

#include <cstdint>
#include <cstring>

namespace Rux::Vy {

struct SamplePlayerNote {
    int32_t status = 0;       // high nibble
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t transpose = 0;    // semitones
    float fine = 0.0f;        // semitones
    float gain = 1.0f;
    bool exclusive = false;
    int32_t slice = 0;        // 0 none, else slice index + 1
    bool sequencer = false;   // 0x60: the fields below are the event's
    float pan = 0.5f;
    float cutoff = 1.0f;
    float decay = 1.0f;
    float start = 0.0f;       // beats; negative: the note began that long ago
};

inline float samplePlayerFloatAt(const uint8_t* e, int32_t at) {
    float v;
    std::memcpy(&v, e + at, 4);
    return v == v ? v : 0.0f;  // NaN reads as 0
}

inline int32_t samplePlayerIntAt(const uint8_t* e, int32_t at) {
    int32_t v;
    std::memcpy(&v, e + at, 4);
    return v;
}

// Reads a 0x10 or 0x60 event.
inline SamplePlayerNote readSamplePlayerNote(const uint8_t* e) {
    SamplePlayerNote n;
    n.status = e[0] & 0xF0;
    n.key = e[1];
    n.velocity = e[2] & 0x7F;
    n.transpose = samplePlayerIntAt(e, 4);
    n.fine = samplePlayerFloatAt(e, 8);
    n.gain = samplePlayerFloatAt(e, 12);
    n.exclusive = e[16] != 0;
    n.slice = samplePlayerIntAt(e, 20);
    if (n.status == 0x60) {
        n.sequencer = true;
        n.pan = samplePlayerFloatAt(e, 32);
        n.cutoff = samplePlayerFloatAt(e, 36);
        n.decay = samplePlayerFloatAt(e, 40);
        n.start = samplePlayerFloatAt(e, 44);
    }
    return n;
}

// Writes a 0x10 event into 32 bytes.
inline void writeSamplePlayerNote(uint8_t* e, int32_t key, int32_t velocity, bool exclusive, int32_t slice) {
    std::memset(e, 0, 32);
    e[0] = 0x10;
    e[1] = static_cast<uint8_t>(key);
    e[2] = static_cast<uint8_t>(velocity);
    const float gain = 1.0f;
    std::memcpy(e + 12, &gain, 4);
    e[16] = exclusive ? 1 : 0;
    std::memcpy(e + 20, &slice, 4);
}

// The per-note pitch event 0x20: byte 1 the key, byte 2 its flags (bit 0
// every key, bit 1 the key's pitch class), the amount in semitones at byte 8.
inline constexpr uint8_t kNotePitchAllKeys = 0x01;
inline constexpr uint8_t kNotePitchClass = 0x02;

} // namespace Rux::Vy
