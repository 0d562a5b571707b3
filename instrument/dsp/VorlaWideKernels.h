#pragma once
// The ladder chain on four-lane registers, included by each file built for a
// wider instruction set (AVX2, AVX-512). Everything here has internal linkage:
// each such file keeps its own copy, and no copy can stand in for a function
// of the plain code at link time. Include it only from those files.

#include "instrument/dsp/VorlaFilterLanes.h"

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

// The body of runLadderChain, for each file built with wider registers.
inline void ladderChainKernel(const LadderChainRun& run, int32_t first, int32_t last) {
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

}  // namespace

}  // namespace Rux::Vy::filterLanes

