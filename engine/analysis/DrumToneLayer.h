#pragma once
// The tone layer of the drum synthesizer: here only its three partial phases
// and their wrap at the start of a block; the synthesizer keeps the rest of
// the layer's state.

namespace Rux::Vy {

struct DrumToneLayer {
    float partialPhases[3] = {};  // in cycles

    // Brings each phase into 0 <= phase < 1 (x - floor(x)). A phase of
    // magnitude 2^31 or more, or one that is not a number, becomes 0.
    static void wrapPhases(DrumToneLayer& layer);
};

} // namespace Rux::Vy
