#pragma once
// Channel access of the surround and spatial modules: only the channels a
// block gives are touched. A missing input channel reads as silence (a
// zeroed buffer) and a missing output channel is written into a scratch
// buffer nobody reads, so the per-frame loops need no tests. Both buffers
// hold one prepared piece (EffectModule::forEachPiece).

#include <cstdint>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class SpatialChannels {
public:
    // Sizes both buffers for pieces of up to frames (control side, before
    // process runs).
    void resize(int32_t frames) {
        const size_t n = static_cast<size_t>(frames > 0 ? frames : 1);
        if (zeros_.size() != n) {
            zeros_.assign(n, 0.0f);
            scratch_.assign(n, 0.0f);
        }
    }

    // Input channel ch of the block from offset on, zeros when absent.
    const float* input(const ProcessBlockArgs& args, int32_t ch, int32_t offset) const {
        const float* p = blockChannel(args.inputs, ch);
        return p ? p + offset : zeros_.data();
    }
    // Output channel ch of the block from offset on, scratch when absent.
    float* output(const ProcessBlockArgs& args, int32_t ch, int32_t offset) {
        float* p = blockChannel(args.outputs, ch);
        return p ? p + offset : scratch_.data();
    }
    static bool hasOutput(const ProcessBlockArgs& args, int32_t ch) { return blockChannel(args.outputs, ch) != nullptr; }

private:
    std::vector<float> zeros_;
    std::vector<float> scratch_;
};

} // namespace Rux::Vy
