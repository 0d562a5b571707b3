#pragma once
// The reverb's tank and output section one frame at a time, their state held
// in locals over a block: StereoReverb runs its blocks with them, and a caller
// whose own per-frame work follows the reverb (the instrument's effect mix)
// can run both in one loop, so that the processor overlaps the two recursions.

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "instrument/dsp/StereoReverb.h"

namespace Rux::Vy {

namespace reverbLanes {

// Filter states this small are flushed to zero.
inline float flushTiny(float x) { return std::fabs(x) < 1.0e-15f ? 0.0f : x; }

// Four floats processed together: the four lines of the tank.
#if defined(__GNUC__) || defined(__clang__)
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
inline Float4 splat(float x) { return Float4{x, x, x, x}; }
// Values this small are flushed to zero.
inline Float4 flushTiny4(Float4 x) {
    const Int4 keep = (x >= splat(1.0e-15f)) | (x <= splat(-1.0e-15f));
    return reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & keep);
}
#else
struct Float4 {
    float v[4];
    float operator[](int i) const { return v[i]; }
    friend Float4 operator+(Float4 a, Float4 b) { return {a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}; }
    friend Float4 operator-(Float4 a, Float4 b) { return {a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}; }
    friend Float4 operator*(Float4 a, Float4 b) { return {a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}; }
};
inline Float4 splat(float x) { return Float4{{x, x, x, x}}; }
inline Float4 flushTiny4(Float4 x) {
    return {{flushTiny(x.v[0]), flushTiny(x.v[1]), flushTiny(x.v[2]), flushTiny(x.v[3])}};
}
#endif

inline Float4 makeFloat4(float a, float b, float c, float d) {
#if defined(__GNUC__) || defined(__clang__)
    return Float4{a, b, c, d};
#else
    return Float4{{a, b, c, d}};
#endif
}

inline Float4 loadFloat4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloat4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// The tank's feedback matrix on the four line outputs o:
// (o0 - o1, o2 - o3, -o2 - o3, o0 + o1). The vector form adds sign-flipped
// lanes, which IEEE arithmetic defines as the same subtraction.
inline Float4 feedbackMatrix(Float4 o) {
#if defined(__GNUC__) || defined(__clang__)
    const Int4 signA = {0, 0, INT32_MIN, 0};
    const Int4 signB = {INT32_MIN, INT32_MIN, INT32_MIN, 0};
    const Float4 a = __builtin_shufflevector(o, o, 0, 2, 2, 0);
    const Float4 b = __builtin_shufflevector(o, o, 1, 3, 3, 1);
    return reinterpret_cast<Float4>(reinterpret_cast<Int4>(a) ^ signA) +
           reinterpret_cast<Float4>(reinterpret_cast<Int4>(b) ^ signB);
#else
    return makeFloat4(o[0] - o[1], o[2] - o[3], -o[2] - o[3], o[0] + o[1]);
#endif
}

} // namespace reverbLanes

// The tank's arithmetic over a block: the constructor loads the state, step
// runs one frame (tank input in, tail out), finish stores the state back.
template <bool Fading>
class ReverbTankFrames {
public:
    static constexpr int S = ReverbAllpassChain::kStages;
    static constexpr int kLines = ReverbTank::kLines;

    __attribute__((always_inline)) explicit ReverbTankFrames(ReverbTank& tank) : t_(tank) {
        using namespace reverbLanes;
        const size_t stageSize = 2 * static_cast<size_t>(tank.bufferLength_) * kLines;
        // Per stage: its buffer, the read offsets of the four lines (in floats,
        // from the write position) and the stage gain, the same in every line.
        for (int st = 0; st < S; ++st) {
            buffers_[st] = tank.storage_.data + static_cast<size_t>(st) * stageSize;
            for (int k = 0; k < kLines; ++k)
                readOffsets_[st][k] = tank.lines_[static_cast<size_t>(k)].offsets[static_cast<size_t>(st)] * kLines + k;
            gains_[st] = splat(tank.lines_[0].gains[static_cast<size_t>(st)]);
        }
        mirror_ = tank.bufferLength_ * kLines;
        lastIndex_ = tank.bufferLength_ - 1;
        tank.written_.store(true, std::memory_order_relaxed);
        w_ = tank.writeIndex_;
        o_ = loadFloat4(tank.outputs_.data());
        lpIn_ = loadFloat4(tank.lowPrevIn_.data());
        lpOut_ = loadFloat4(tank.lowPrevOut_.data());
        hpIn_ = loadFloat4(tank.highPrevIn_.data());
        hpOut_ = loadFloat4(tank.highPrevOut_.data());
        mainGain_ = splat(tank.mainGain_);
        lowGain_ = splat(tank.lowGain_);
        highGain_ = splat(tank.highGain_);
        aL_ = splat(tank.lowCoefficient_);
        gL_ = splat(tank.lowBandGain_);
        aH_ = splat(tank.highCoefficient_);
        gH_ = splat(tank.highBandGain_);
        A_ = splat(tank.ambienceA_);
        B_ = splat(tank.ambienceB_);
        bias_ = splat(tank.lines_[0].bias);
        d_ = splat(1.0f);
        taps_ = splat(0.0f);
    }

    // One frame: the input as (left, right, left, right), the four line
    // outputs' mix returned (left is lane 0 + lane 2, right lane 1 + lane 3).
    __attribute__((always_inline)) reverbLanes::Float4 core(reverbLanes::Float4 in) {
        using namespace reverbLanes;
        if constexpr (Fading) {
            ReverbTank& t = t_;
            t.fadeValue_ += (t.fadeTarget_ - t.fadeValue_) * t.fadeCoefficient_;
            if (t.fadeValue_ < 0.0f) t.fadeValue_ = 0.0f;
            t.fadeGain_ = t.fadeValue_ * t.fadeSlope_ + t.fadeOffset_;
            d_ = splat(t.fadeGain_);
        }
        const Float4 o = o_;
        // Feedback matrix, then the two band filters of every path.
        const Float4 x = feedbackMatrix(o);
        const Float4 h = flushTiny4((x - hpIn_) * gH_ + aH_ * hpOut_);
        const Float4 l = flushTiny4((x + lpIn_) * gL_ + aL_ * lpOut_);
        hpIn_ = x;
        lpIn_ = x;
        hpOut_ = h;
        lpOut_ = l;
        Float4 u = mainGain_ * x + lowGain_ * l + highGain_ * h + in;
        if constexpr (Fading) u = u * d_;
        Float4 v = u + bias_;

        const int32_t at = w_ * kLines;
        for (int st = 0; st < S; ++st) {
            float* frame = buffers_[st] + at;
            const int32_t* r = readOffsets_[st];
            Float4 read = makeFloat4(frame[r[0]], frame[r[1]], frame[r[2]], frame[r[3]]);
            if constexpr (Fading) read = read * d_;
            const Float4 y = read - gains_[st] * v;
            const Float4 stored = v + gains_[st] * y;
            storeFloat4(frame, stored);
            storeFloat4(frame + mirror_, stored);
            v = y;
            if (st == 2) taps_ = y;
        }
        // Outputs from the previous line outputs and this sample's stage-3 taps.
        o_ = v;
        w_ = w_ == 0 ? lastIndex_ : w_ - 1;
        return o * B_ + taps_ * A_;
    }

    // One frame in place: tank input in, tail out.
    __attribute__((always_inline)) void step(float& left, float& right) {
        using namespace reverbLanes;
        const Float4 q = core(makeFloat4(left, right, left, right));
        left = q[0] + q[2];
        right = q[1] + q[3];
    }

    // One frame on the two channels' lanes.
    __attribute__((always_inline)) FloatLanes step(FloatLanes in) {
        using namespace reverbLanes;
#if RUX_VORLA_LANES_SSE2 && (defined(__GNUC__) || defined(__clang__))
        const Float4 v = reinterpret_cast<Float4>(in.v);
        const Float4 q = core(__builtin_shufflevector(v, v, 0, 1, 0, 1));
        const Float4 zero = splat(0.0f);
        const Float4 sum = __builtin_shufflevector(q, zero, 0, 1, 4, 4) + __builtin_shufflevector(q, zero, 2, 3, 4, 4);
        return FloatLanes(reinterpret_cast<__m128>(sum));
#else
        float left = in.left(), right = in.right();
        step(left, right);
        return FloatLanes(left, right);
#endif
    }

    // ran: whether any frame was stepped.
    __attribute__((always_inline)) void finish(bool ran) {
        using namespace reverbLanes;
        ReverbTank& t = t_;
        t.writeIndex_ = w_;
        storeFloat4(t.outputs_.data(), o_);
        storeFloat4(t.lowPrevIn_.data(), lpIn_);
        storeFloat4(t.lowPrevOut_.data(), lpOut_);
        storeFloat4(t.highPrevIn_.data(), hpIn_);
        storeFloat4(t.highPrevOut_.data(), hpOut_);
        if (ran)
            for (int k = 0; k < kLines; ++k) t.lines_[static_cast<size_t>(k)].tap3 = taps_[k];
    }

private:
    using Float4 = reverbLanes::Float4;
    ReverbTank& t_;
    float* buffers_[S];
    int32_t readOffsets_[S][kLines];
    Float4 gains_[S];
    int32_t mirror_;
    int32_t lastIndex_;
    int32_t w_;
    Float4 o_, lpIn_, lpOut_, hpIn_, hpOut_;
    Float4 mainGain_, lowGain_, highGain_, aL_, gL_, aH_, gH_, A_, B_, bias_, d_, taps_;
};

// A block of StereoReverb::process over the caller's frame loop, for blocks
// whose tank runs no fade (ReverbTank::framesReady): frame(i) writes the
// reverb's output of frame i and returns it; frames go in order, then finish. The result is
// the same as process's.
class StereoReverbFrames {
public:
    // block: as StereoReverb::startBlock filled it.
    __attribute__((always_inline)) StereoReverbFrames(StereoReverb& reverb, const StereoReverb::OutputFrames& block)
        : reverb_(reverb), block_(block), tank_(reverb.tank_) {}

    __attribute__((always_inline)) FloatLanes frame(int32_t i) {
        return block_.frame(tank_.step(FloatLanes(block_.tankL[i], block_.tankR[i])), i);
    }

    __attribute__((always_inline)) void finish() {
        tank_.finish(block_.n > 0);
        reverb_.finishBlock(block_);
    }

private:
    StereoReverb& reverb_;
    StereoReverb::OutputFrames block_;
    ReverbTankFrames<false> tank_;
};

} // namespace Rux::Vy
