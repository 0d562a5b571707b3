#pragma once
// The resampling reader of the time-stretching and slice-playing players.
//
// Up to four read heads move through interleaved sample data at a fractional
// speed. Every output frame reads each head twice, half a speed-step apart,
// with linear interpolation, and sums the two reads (so the owner's head
// gains usually hold 0.5). Set A (heads A1, A2) is the outgoing grain and set
// B (B1, B2) the incoming one; while the fade position runs from -0.5 to 0.5
// the two sets cross-fade along the curve
//     incoming = E + L, outgoing = E - L,
//     E = c0 + c2 p^2, L = p (c1 + c3 p^2)   at fade position p.
// When the fade completes, set B becomes set A and render returns early so
// that the owner can place set B on the next grain. A head that reaches the
// end of the data in its direction jumps back by the loop length, or ends the
// sound when there is no loop.
//
// Modes: four heads when the A2 or B2 gain is non-zero; otherwise two heads
// (A1, B1) with a fade rate, one head (A1, scaled by plainGain) without.
//
// The owner sets every field; the reader changes only the indices, phases,
// the fade position and the two flags. Steps are +channels (forward) or
// -channels (backward) by sign. render allocates nothing and never reads
// outside frames x channels values: interpolation at the last frame of the
// data holds that frame, and indices are kept inside the data.

#include <cstdint>

namespace Rux::Vy {

class StretchReader {
public:
    enum Head { A1 = 0, A2 = 1, B1 = 2, B2 = 3 };
    // The largest speed render follows; higher speeds are read at this one.
    static constexpr float kMaxSpeed = 64.0f;

    // Writes up to wanted frames at speed (frames of data per output frame,
    // >= 0) and returns the number written: fewer when a cross-fade
    // completes or the sound ends (finished), 0 when a new grain starts with
    // a head already at the end. Stereo data writes left and right; any other
    // channel count writes the first channel to left only.
    int32_t render(float* left, float* right, int32_t wanted, float speed);

    // Set B becomes set A; the fade position steps back by fadeStep + 1.
    void finishCrossfade(float fadeStep);
    // Moves a head that reached the data end back by the loop length; false
    // (and finished set) when there is no loop.
    bool wrapHead(int head);
    // False when all four heads lie strictly inside the data in their set's
    // direction (forward: index < endA/endB, backward: index > endA/endB).
    bool headAtEnd(int32_t endA, int32_t endB) const;

    int32_t channels = 0;
    int32_t frames = 0;
    int32_t loopLength = 0;        // frames; 0 = the sound ends at the data end
    int32_t index[4] = {};         // sample index (frame x channels) per head
    float phase[4] = {};           // 0 <= phase < 1 between the head's frame and the next
    int32_t stepA = 0;
    int32_t stepB = 0;
    float gain[4] = {};
    float fadePosition = -0.5f;
    float fadeRate = 0.0f;         // per output frame at speed 1; 0 = no cross-fading
    uint8_t finished = 0;
    uint8_t swapped = 0;
    const float* floatData = nullptr;
    const int16_t* int16Data = nullptr;  // read when there is no float data, as raw values
    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
    float plainGain = 0.0f;

private:
    template <typename T, bool Stereo, int Heads>
    int32_t renderWith(const T* data, float* left, float* right, int32_t wanted, float speed);
    // Sample index of the last frame, -1 when there is nothing to read.
    int32_t lastIndex() const;
    // The step of a head's set as the reader applies it: +channels, -channels or 0.
    int32_t stepOf(int head) const;
};

} // namespace Rux::Vy
