#pragma once
// Tuning files (Scala ".scl" and AnaMark-style ".tun") converted to the
// engine's 648-byte tuning table, which replaces the file's text in the
// content store.

#include <cstdint>

namespace Rux::Vy {

// The data of a tuning content item, host byte order.
struct TuningTable {
    // Scala: number of scale degrees (0 .. 128); ".tun": the highest note given.
    int32_t count;
    int32_t reserved; // 0
    // offset[k] = pitch of degree (or note) k in semitones minus k.
    float offset[128];
    char description[128]; // NUL-terminated
};
static_assert(sizeof(TuningTable) == 648, "the tuning table is 648 bytes");

// Scala text -> table. Only lines ended by a line feed are read.
TuningTable parseScalaTuning(const char* text, int size);

// ".tun" text -> table. The one ".tun" parser of the engine.
TuningTable parseTunTuning(const char* text, int size);

// The content store's form of parseTunTuning: takes a std::malloc'd text of
// *size bytes and returns a std::malloc'd table in its place (*size becomes
// 648; the text is freed). When memory runs out, null is returned and the
// text is kept.
void* parseTuningText(void* text, int32_t* size);

} // namespace Rux::Vy
