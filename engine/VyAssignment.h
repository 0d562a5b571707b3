#pragma once
// Controller assignments of a patch: a source slot (a MIDI controller, a Smart
// Knob, a keyswitch key, a drum pad or an automation lane) holds a chain of
// assignments, each of which maps the source value onto one parameter of a
// part (or of the patch itself) by its mode.
//
// The chains are read on the audio thread (MIDI input) while the control side
// changes them, so the links are atomics and an assignment that has been
// unlinked is deleted only later, once no reader can still hold it (see
// VyPatch::retireAssignments).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Rux::Vy {

struct PartRecord;

// How an assignment maps its source value (the "Mode" texts of the state).
enum VyAssignMode : int32_t {
    AssignModeNone = 0,      // min + (max - min) * x
    AssignModeSwitch = 1,    // max from 0.5 up, else min
    AssignModeRelative = 2,  // an offset on the destination's raw value
    AssignModeProportional = 3,
    AssignModeCurrent = 4,
    AssignModeTrigger = 5,
    AssignModeToggle = 6,
    AssignModeHeld = 7,
    AssignModeVelocity = 8,
    AssignModeGlide = 9,
    AssignModeDrumPad = 10,
    AssignModeCount = 11,
};

// The five source tables of a patch.
enum VyAssignSource : int32_t {
    AssignSourceController = 0,  // 0..127 controllers, 128 pitch bend, 129 bend up, 130 bend down, 131 pressure
    AssignSourceSmartKnob = 1,
    AssignSourceKeyswitch = 2,
    AssignSourceDrumPad = 3,
    AssignSourceAutoLane = 4,
    AssignSourceCount = 5,
};

inline constexpr int32_t kControllerSlots = 132;
inline constexpr int32_t kSmartKnobSlots = 6;
inline constexpr int32_t kKeyswitchSlots = 32;
inline constexpr int32_t kDrumPadSlots = 16;
inline constexpr int32_t kAutoLaneSlots = 12;

inline constexpr int32_t kPitchBendSlot = 128;
inline constexpr int32_t kBendUpSlot = 129;
inline constexpr int32_t kBendDownSlot = 130;
inline constexpr int32_t kChannelPressureSlot = 131;

// The value of map that means "leave the destination alone".
inline constexpr float kAssignNoChange = -1.0f;

class VyAssignment {
public:
    VyAssignment() = default;
    // Deletes the nextInSource successor first, so deleting the first
    // assignment of a slot deletes the whole chain. To delete one assignment
    // alone, clear its nextInSource first.
    virtual ~VyAssignment();
    VyAssignment(const VyAssignment&) = delete;
    VyAssignment& operator=(const VyAssignment&) = delete;

    // Links other behind the last assignment of this chain.
    virtual void append(VyAssignment* other);

    // Maps a source value by the mode and returns the value to set, or
    // kAssignNoChange. Key sources pass x >= 0 for a press and x < 0 for a
    // release. An inactive assignment changes nothing; an active one loses its
    // isDefault mark.
    float map(float x);

    // The Relative offset this assignment adds to its destination's raw value.
    float relativeOffset() const { return 2.0f * (min + (max - min) * current.load(std::memory_order_relaxed)) - 1.0f; }

    VyAssignment* next() const { return nextInSource.load(std::memory_order_acquire); }

    std::atomic<VyAssignment*> nextInSource{nullptr};
    std::atomic<VyAssignment*> nextOnDestination{nullptr};
    uint8_t active = 1;
    PartRecord* destination = nullptr;
    int32_t parameter = -1;  // parameter index, 'mute' / 'solo', or -1 for none
    float min = 0.0f;
    float max = 1.0f;
    // Written by whichever thread maps a value while others read it.
    std::atomic<float> current{0.5f};
    int32_t mode = AssignModeNone;
    std::atomic<uint8_t> isDefault{0};
};

// The number of slots of a source table (0 for an unknown table).
int32_t assignSourceSlotCount(int32_t source);

// The "Mode" text of a mode; null for mode 0 and for unknown modes.
const char* assignModeText(int32_t mode);

// The mode named by a "Mode" text (by its first characters); AssignModeNone
// for a null, empty or unknown text.
int32_t parseAssignMode(const char* text);

// Writes the "Source" text of a slot ("CC7", "Edit1", "Keyswitch3",
// "DrumPad16", "AutoLane12") into buffer; an empty text for an unknown table.
void formatAssignSource(char* buffer, size_t size, int32_t source, int32_t slot);

// Reads a "Source" text. The table is chosen by the second character ('C'
// controllers, 'd' Smart Knobs, 'e' keyswitches, 'r' drum pads, 'u' automation
// lanes) and the number follows the table's prefix; the numbers of all but the
// controllers are 1-based. *source receives the table (-1 when none is
// recognised) and *slot the 0-based slot; the result is false when the text
// names no table or the number is missing or outside the table.
bool parseAssignSource(const char* text, int32_t* source, int32_t* slot);

} // namespace Rux::Vy
