#pragma once
// One row of a DSP module's static parameter table; row i describes
// parameter index i.

#include <cstdint>

class zpParameterType;

struct ParameterInfo {
    int32_t id;                   // equals the row index (or a four-character switch code)
    const char* key;              // lookup key for paths and assignments; null: no attribute
    int32_t group;                // GUI category; 0 in most tables
    float defaultValue;           // normalised 0..1
    const char* displayName;      // shown to users and hosts
    const zpParameterType* type;  // value type, may be null
    const char* description;      // longer text, usually empty
    int32_t flags;                // ParameterFlags bits
    const char* shortName;        // short host name, null: use displayName
};

namespace ParameterFlags {
// Not offered to the host for automation, no MIDI-learn menu.
inline constexpr int32_t NotAutomatable = 1;
// The part switch records ('mute', 'solo').
inline constexpr int32_t PartSwitch = 2;
// A part's routing and range parameters (NotAutomatable | 2).
inline constexpr int32_t PartRouting = 3;
} // namespace ParameterFlags
