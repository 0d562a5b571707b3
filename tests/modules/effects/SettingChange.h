#pragma once
// A module's rows changed at once from one setting to another, as a preset
// change sets them, against the two settings held from prepare: the peak of
// the change from its frame on, and the louder of the two settings' peaks
// over the same frames.

#include <algorithm>
#include <vector>

#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/roster/Roster.h"

namespace rux::test {

struct ChangePeaks {
    float peak = 0.0f;
    float louderHeld = 0.0f;
};

// The rows of `a` set before prepare (their frames unused), every row of
// `b` set at frame `at`.
inline ChangePeaks settingChangePeaks(EffectRig::CreateFunction create, const RenderPace& pace,
                                      const StereoSignal& input, const std::vector<RowMove>& a,
                                      const std::vector<RowMove>& b, size_t at) {
    const StereoSignal heldA = renderMoves(create, pace, input, a, {});
    const StereoSignal heldB = renderMoves(create, pace, input, b, {});
    std::vector<RowMove> moves = b;
    for (RowMove& m : moves) m.frame = at;
    const StereoSignal out = renderMoves(create, pace, input, a, moves);
    return {signalPeak(out, at), std::max(signalPeak(heldA, at), signalPeak(heldB, at))};
}

} // namespace rux::test
