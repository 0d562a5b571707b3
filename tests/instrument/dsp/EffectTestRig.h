#pragma once
// The effect test rig is shared with the module library's effect tests.
#include "tests/modules/effects/EffectRig.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/Random.h"

namespace rux::test {

// A change made between two blocks, before the block at frame.
struct ChangeAt {
    size_t frame;
    std::function<void(EffectRig&)> apply;
};

// Renders the input as a host cutting its blocks anywhere would: blocks of
// length frames (0: lengths drawn from 1..900), each change made before the
// block at its frame (changes in frame order; a block ends there).
inline StereoSignal renderCutAt(EffectRig& rig, const StereoSignal& in, int32_t length,
                                const std::vector<ChangeAt>& changes) {
    rux::platform::Random lengths(5);
    StereoSignal out(in.size());
    float* inputs[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* outputs[2] = {out.left.data(), out.right.data()};
    size_t next = 0;
    for (size_t done = 0; done < in.size();) {
        for (; next < changes.size() && changes[next].frame == done; ++next) changes[next].apply(rig);
        size_t n = length > 0 ? static_cast<size_t>(length) : 1 + lengths.next() % 900;
        n = std::min(n, in.size() - done);
        if (next < changes.size()) n = std::min(n, changes[next].frame - done);
        uint32_t flags = 0;
        rig.module->process({inputs, outputs, static_cast<int32_t>(n), &flags, static_cast<int32_t>(done)});
        done += n;
    }
    return out;
}

// The first frame where two signals differ in either channel, or their size.
inline size_t firstDifference(const StereoSignal& a, const StereoSignal& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return i;
    return std::min(a.size(), b.size());
}

} // namespace rux::test
