// The VST 3 state reader on arbitrary bytes, in both the processor's and the
// controller's wrapped-form offsets, with up to three persisted blocks.
#include <cstddef>
#include <cstdint>

#include "host/vst3/VstStateStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using rux::vst3::VstStateStream;
    const int32_t persisted = size > 0 ? data[0] % 4 : 0;
    for (const int64_t offset : {VstStateStream::kProcessorWrappedOffset, VstStateStream::kControllerWrappedOffset}) {
        rux::vst3::VstStateData state;
        if (VstStateStream::parse(data, size, offset, persisted, state)) {
            size_t total = state.values.size() * 4 + state.chunk.size() + state.midi.size() + state.gui.size();
            for (const auto& block : state.persisted) total += block.size();
            if (total > size) __builtin_trap();
        }
    }
    return 0;
}
