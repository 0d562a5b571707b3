#pragma once
// The byte layout in which the processor and the controller save and restore
// the plug-in's state. Little-endian throughout:
//
//   int32 N, N x float32 values, then int32 size + bytes for the sound chunk,
//   the MIDI chunk, the GUI block and each persisted data id in turn.
//
// Two wrapped forms are read as well: a stream that starts with "VstW" holds
// N at a fixed offset (one for the processor, one for the controller), and
// one that starts (there) with "CcnK" holds it at offset 76.
//
// parse reads from memory and trusts nothing: every count and size is bounded
// by the bytes actually left, and a stream that is cut inside a field is
// refused as a whole, so that nothing of it is applied.

#include <cstdint>
#include <string>
#include <vector>

namespace rux::vst3 {

struct VstStateData {
    std::vector<float> values;
    std::string chunk;
    std::string midi;
    std::string gui;
    // The blocks after the GUI block, in order of the persisted data ids.
    std::vector<std::string> persisted;
};

class VstStateStream {
public:
    // Offsets of N after a leading "VstW".
    static constexpr int64_t kProcessorWrappedOffset = 192;
    static constexpr int64_t kControllerWrappedOffset = 64;
    static constexpr int64_t kCcnkValueOffset = 76;

    // Fills out from size bytes. persistedCount blocks are expected after the
    // GUI block. A stream that ends right after a complete field gives empty
    // blocks for the fields that follow; a stream cut inside a field, a
    // negative N or a count or size larger than the bytes left gives false.
    static bool parse(const uint8_t* data, size_t size, int64_t wrappedOffset, int32_t persistedCount,
                      VstStateData& out);

    // Appends the stream form of state to out.
    static void write(const VstStateData& state, std::string& out);
};

} // namespace rux::vst3
