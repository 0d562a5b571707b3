// The kernels on four-lane registers: the ladder chain and the multi-saw
// oscillator. This file alone is built for AVX2 (without fused multiply-add,
// so every lane computes what the plain code computes); the processor is
// checked at run time (wideLanesAvailable) before any of them is called.

#include "instrument/dsp/VorlaFilterLanes.h"
#include "instrument/dsp/VorlaOscillator.h"
#include "instrument/dsp/VorlaStepKernel.h"

#if RUX_VORLA_WIDE_LANES

#include <immintrin.h>

#include <cstddef>

namespace Rux::Vy::filterLanes {

namespace {

// Every helper here has internal linkage: nothing built for AVX2 may stand
// in for a function of the same name in the rest of the program.
struct QuadMask {
    __m256d m;
};

struct Quad {
    __m256d v;

    Quad() : v(_mm256_setzero_pd()) {}
    explicit Quad(__m256d x) : v(x) {}
    Quad(double x) : v(_mm256_set1_pd(x)) {}  // NOLINT: literals mix with lanes
};

inline Quad operator+(Quad a, Quad b) { return Quad(_mm256_add_pd(a.v, b.v)); }
inline Quad operator-(Quad a, Quad b) { return Quad(_mm256_sub_pd(a.v, b.v)); }
inline Quad operator*(Quad a, Quad b) { return Quad(_mm256_mul_pd(a.v, b.v)); }
inline Quad operator-(Quad a) { return Quad(_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))); }
inline Quad absolute(Quad a) { return Quad(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)); }
inline QuadMask operator<(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline QuadMask operator>(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Quad select(QuadMask mask, Quad a, Quad b) { return Quad(_mm256_blendv_pd(b.v, a.v, mask.m)); }
// As clampCutoff on plain values, NaN passing through.
inline Quad clampCutoff(Quad v) {
    return Quad(_mm256_min_pd(_mm256_set1_pd(0.99), _mm256_max_pd(_mm256_set1_pd(4e-6), v.v)));
}

inline void gatherQuad(Quad& field, double b0, double b1, double m0, double m1) {
    field = Quad(_mm256_set_pd(m1, m0, b1, b0));
}
inline void scatterQuad(Quad& field, double& b0, double& b1, double& m0, double& m1) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, field.v);
    b0 = lanes[0];
    b1 = lanes[1];
    m0 = lanes[2];
    m1 = lanes[3];
}

}  // namespace

void runLadderChain(const LadderChainRun& run, int32_t first, int32_t last) {
    // Only the filters' data is read and written here: their update steps
    // (inline functions of their header) run in the caller's code.
    VorlaFilter& b0 = *run.brightness[0];
    VorlaFilter& b1 = *run.brightness[1];
    VorlaFilter& m0 = *run.main[0];
    VorlaFilter& m1 = *run.main[1];
    LadderInputs<Quad> in;
    LadderState<Quad> st;
    visitInputs(in, gatherQuad, b0, b1, m0, m1);
    visitState(st, gatherQuad, b0, b1, m0, m1);
    const __m128d chordMask = _mm_castsi128_pd(
        _mm_set_epi64x(run.chordToFilter[1] ? -1 : 0, run.chordToFilter[0] ? -1 : 0));
    // The chord signals of the two steps before stay in registers: the main
    // filters' input waits on the older one.
    static_assert(kLadderChainLag == 2);
    __m128d olderChord = _mm_loadu_pd(run.chordSignal[first - 2]);
    __m128d newerChord = _mm_loadu_pd(run.chordSignal[first - 1]);
    for (int32_t t = first; t < last; ++t) {
        const double* v = run.values + static_cast<ptrdiff_t>(t) * run.stride;
        // The main input: the routed layers, then the chord layer.
        const __m128d routed = _mm_loadu_pd(run.routed[t - 2]);
        const __m128d withChord = _mm_add_pd(routed, olderChord);
        const __m128d mainInput = _mm_blendv_pd(routed, withChord, chordMask);
        const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set_pd(run.chord[1][t], run.chord[0][t])),
                                               mainInput, 1);
        const __m256d y = ladderSample(in, st, Quad(x)).v;
        const __m128d chordSignal = _mm_mul_pd(_mm256_castpd256_pd128(y), _mm_set1_pd(v[run.chordGainCurve]));
        _mm_storeu_pd(run.chordSignal[t], chordSignal);
        _mm_storeu_pd(run.filtered[t - 2], _mm256_extractf128_pd(y, 1));
        olderChord = newerChord;
        newerChord = chordSignal;
    }
    visitState(st, scatterQuad, b0, b1, m0, m1);
}

}  // namespace Rux::Vy::filterLanes

namespace Rux::Vy {

void VorlaOscillator::insertStepWide(double* ring, int32_t ringPosition, const double* rows, double t, double a) {
    stepKernel::insertStep(ring, ringPosition, rows, t, a);
}

// Lane j runs the plain loop of o[j]: its phases and sum in the same order,
// its steps inserted saw by saw into its own ring.
void VorlaOscillator::runMultiSawQuad(VorlaOscillator* const* o, double* const* out, int32_t frames) {
    __m256d p[7];
    __m256d inc[7];
    for (int i = 0; i < 7; ++i) {
        p[i] = _mm256_set_pd(o[3]->phase[i], o[2]->phase[i], o[1]->phase[i], o[0]->phase[i]);
        inc[i] = _mm256_set_pd(o[3]->increment[i], o[2]->increment[i], o[1]->increment[i], o[0]->increment[i]);
    }
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half7 = _mm256_set1_pd(3.5);
    const __m256d scale = _mm256_set1_pd(0.571428);
    const __m256d drift = _mm256_set_pd(32.0 * o[3]->increment[0], 32.0 * o[2]->increment[0],
                                        32.0 * o[1]->increment[0], 32.0 * o[0]->increment[0]);
    const double* rows = stepRowTable();
    // The rings and their positions in locals.
    double* ring[4];
    int32_t position[4];
    double* target[4];
    for (int j = 0; j < 4; ++j) {
        ring[j] = o[j]->ring;
        position[j] = o[j]->ringPosition;
        target[j] = out[j];
    }
    for (int32_t n = 0; n < frames; ++n) {
        __m256d wrapped = _mm256_setzero_pd();
        for (int i = 0; i < 7; ++i) {
            p[i] = _mm256_add_pd(p[i], inc[i]);
            wrapped = _mm256_or_pd(wrapped, _mm256_cmp_pd(p[i], one, _CMP_GE_OQ));
        }
        if (_mm256_movemask_pd(wrapped) != 0) {
            // Every wrapped lane drops by one (the others subtract 0, which
            // leaves them as they are); bit 4 i + j tells that saw i of lane
            // j wrapped. The bits run saw by saw, so that each oscillator
            // takes its steps in the plain order (the lanes' rings are their
            // own).
            alignas(32) double lanes[7][4];
            uint32_t bits = 0;
            for (int i = 0; i < 7; ++i) {
                const __m256d w = _mm256_cmp_pd(p[i], one, _CMP_GE_OQ);
                p[i] = _mm256_sub_pd(p[i], _mm256_and_pd(w, one));
                _mm256_store_pd(lanes[i], p[i]);
                bits |= static_cast<uint32_t>(_mm256_movemask_pd(w)) << (4 * i);
            }
            for (; bits != 0; bits &= bits - 1u) {
                const int b = __builtin_ctz(bits);
                const int i = b >> 2;
                const int j = b & 3;
                stepKernel::insertStep(ring[j], position[j], rows, lanes[i][j] / o[j]->increment[i], 1.0);
            }
        }
        __m256d sum = _mm256_setzero_pd();
        for (int i = 0; i < 7; ++i) sum = _mm256_add_pd(sum, p[i]);
        const __m256d r = _mm256_set_pd(ring[3][position[3]], ring[2][position[2]], ring[1][position[1]],
                                        ring[0][position[0]]);
        alignas(32) double y[4];
        _mm256_store_pd(y, _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(sum, half7), r), scale), drift));
        for (int j = 0; j < 4; ++j) {
            target[j][n] = y[j];
            ring[j][position[j]] = 0.0;
            position[j] = (position[j] + 1) & (kRingSize - 1);
        }
    }
    for (int j = 0; j < 4; ++j) o[j]->ringPosition = position[j];
    for (int i = 0; i < 7; ++i) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, p[i]);
        for (int j = 0; j < 4; ++j) o[j]->phase[i] = lanes[j];
    }
}

// The seven saws' phases in lanes 0-3 and 4-6 of two registers; the eighth
// lane stays at phase 0 with increment 0 and never wraps. Steps are inserted
// saw by saw in the plain code's order, and the sum adds the phases in it too.
void VorlaOscillator::runMultiSawWide(double* out, int32_t frames) {
    __m256d low = _mm256_loadu_pd(phase);
    __m256d high = _mm256_set_pd(0.0, phase[6], phase[5], phase[4]);
    const __m256d lowIncrement = _mm256_loadu_pd(increment);
    const __m256d highIncrement = _mm256_set_pd(0.0, increment[6], increment[5], increment[4]);
    const __m256d one = _mm256_set1_pd(1.0);
    const double x = increment[0];
    const double* rows = stepRowTable();
    for (int32_t n = 0; n < frames; ++n) {
        low = _mm256_add_pd(low, lowIncrement);
        high = _mm256_add_pd(high, highIncrement);
        const int wrapped = _mm256_movemask_pd(_mm256_cmp_pd(low, one, _CMP_GE_OQ)) |
                            (_mm256_movemask_pd(_mm256_cmp_pd(high, one, _CMP_GE_OQ)) << 4);
        if (wrapped != 0) {
            alignas(32) double p[8];
            _mm256_store_pd(p, low);
            _mm256_store_pd(p + 4, high);
            for (int i = 0; i < 7; ++i) {
                if ((wrapped >> i) & 1) {
                    p[i] -= 1.0;
                    stepKernel::insertStep(ring, ringPosition, rows, p[i] / increment[i], 1.0);
                }
            }
            low = _mm256_load_pd(p);
            high = _mm256_load_pd(p + 4);
        }
        const __m128d p01 = _mm256_castpd256_pd128(low);
        const __m128d p23 = _mm256_extractf128_pd(low, 1);
        const __m128d p45 = _mm256_castpd256_pd128(high);
        const __m128d p6 = _mm256_extractf128_pd(high, 1);
        double sum = 0.0;
        sum += _mm_cvtsd_f64(p01);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(p01, p01));
        sum += _mm_cvtsd_f64(p23);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(p23, p23));
        sum += _mm_cvtsd_f64(p45);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(p45, p45));
        sum += _mm_cvtsd_f64(p6);
        out[n] = (sum - 3.5 - ring[ringPosition]) * 0.571428 - 32.0 * x;
        ring[ringPosition] = 0.0;
        ringPosition = (ringPosition + 1) & (kRingSize - 1);
    }
    alignas(32) double p[8];
    _mm256_store_pd(p, low);
    _mm256_store_pd(p + 4, high);
    for (int i = 0; i < 7; ++i) phase[i] = p[i];
}

}  // namespace Rux::Vy

#endif
