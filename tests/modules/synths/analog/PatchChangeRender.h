#pragma once
// A patch change on an analogue-style synth, rendered for one case: the
// module from prepare with one setting of every row, a chord struck at
// frame 0 and released one frame before the change, every row set to the
// other setting at the change, and the chord struck again at `strike`
// (never when negative). Answers the peak over frames from..end.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/modules/synths/InstrumentRig.h"

namespace analogtest {

template <class Module>
double patchChangePeak(const char* name, float rate, int32_t block, const std::vector<float>& before,
                       const std::vector<float>& after, int64_t change, int64_t strike, int64_t from, int64_t end) {
    constexpr int kChord[] = {48, 60, 67, 76};
    synthrig::InstrumentRig rig(rate, block);
    Module* module = rig.add<Module>(name);
    const auto set = [&](const std::vector<float>& s) {
        for (size_t r = 0; r < s.size(); ++r) module->setParameter(static_cast<int32_t>(r), s[r]);
    };
    set(before);
    rig.prepare();
    for (int key : kChord) rig.noteOn(0, key, 100);
    for (int key : kChord) rig.noteOff(change - 1, key);
    rig.render(change);
    set(after);
    if (strike >= change) {
        rig.render(strike - change);
        for (int key : kChord) rig.noteOn(strike, key, 100);
    }
    rig.render(end - rig.now());
    return rig.peak(from, end);
}

}  // namespace analogtest
