// The kernels built for AVX-512 (F, VL, DQ, BW; without fused multiply-add,
// so every lane computes what the plain code computes); the processor is
// checked at run time (wideLanes512Available) before any of them is called.

#include "instrument/dsp/VorlaFilterLanes.h"
#include "instrument/dsp/VorlaOscillator.h"
#include "instrument/dsp/VorlaStepKernel.h"

#if RUX_VORLA_WIDE_LANES_512

#include "instrument/dsp/VorlaWideKernels.h"

#include <immintrin.h>

namespace Rux::Vy::filterLanes {

// The AVX2 chain: here its state and inputs fit in the 32 vector registers.
void runLadderChain512(const LadderChainRun& run, int32_t first, int32_t last) { ladderChainKernel(run, first, last); }

}  // namespace Rux::Vy::filterLanes

namespace Rux::Vy {

namespace {

// stepKernel::addStep with the 16 ring slots in two registers (fa and fb in
// every lane): each slot takes ring[k] + (fb * rowA[k] + fa * rowB[k]).
inline void addStep8(double* __restrict ring, const double* rowA, __m512d fa, __m512d fb) {
    using stepKernel::kRowLength;
    for (int h = 0; h < 16; h += 8) {
        const __m512d step = _mm512_add_pd(_mm512_mul_pd(fb, _mm512_loadu_pd(rowA + h)),
                                           _mm512_mul_pd(fa, _mm512_loadu_pd(rowA + kRowLength + h)));
        _mm512_storeu_pd(ring + h, _mm512_add_pd(_mm512_loadu_pd(ring + h), step));
    }
}

}  // namespace

// Lane j runs the plain loop of o[j], as runMultiSawQuad does for four.
void VorlaOscillator::runMultiSawOct(VorlaOscillator* const* o, double* const* out, int32_t frames) {
    __m512d p[7];
    __m512d inc[7];
    for (int i = 0; i < 7; ++i) {
        p[i] = _mm512_set_pd(o[7]->phase[i], o[6]->phase[i], o[5]->phase[i], o[4]->phase[i], o[3]->phase[i],
                             o[2]->phase[i], o[1]->phase[i], o[0]->phase[i]);
        inc[i] = _mm512_set_pd(o[7]->increment[i], o[6]->increment[i], o[5]->increment[i], o[4]->increment[i],
                               o[3]->increment[i], o[2]->increment[i], o[1]->increment[i], o[0]->increment[i]);
    }
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d oversampling = _mm512_set1_pd(stepKernel::kOversampling);
    const __m256i lastRow = _mm256_set1_epi32(stepKernel::kOversampling);
    const __m512d half7 = _mm512_set1_pd(3.5);
    const __m512d scale = _mm512_set1_pd(0.571428);
    alignas(64) double driftLanes[8];
    for (int j = 0; j < 8; ++j) driftLanes[j] = 32.0 * o[j]->increment[0];
    const __m512d drift = _mm512_load_pd(driftLanes);
    const double* rows = stepRowTable();
    double* ring[8];
    int32_t position[8];
    double* target[8];
    for (int j = 0; j < 8; ++j) {
        ring[j] = o[j]->ring;
        position[j] = o[j]->ringPosition;
        target[j] = out[j];
    }
    for (int32_t n = 0; n < frames; ++n) {
        __mmask8 wrapped[7];
        __mmask8 any = 0;
        for (int i = 0; i < 7; ++i) {
            p[i] = _mm512_add_pd(p[i], inc[i]);
            wrapped[i] = _mm512_cmp_pd_mask(p[i], one, _CMP_GE_OQ);
            any |= wrapped[i];
        }
        if (any != 0) {
            // Wrapped lanes drop by one. stepKernel::insertStep's arithmetic
            // (amplitude 1) runs for the eight lanes of each wrapped saw at
            // once: the time of the step, clamped to 0..1 (NaN to 0), its
            // table row and the weights of the two rows; all of them first,
            // so that the saws' divisions overlap.
            alignas(64) double weightA[7][8];
            alignas(64) double weightB[7][8];
            alignas(32) int32_t row[7][8];
            for (int i = 0; i < 7; ++i) {
                const __mmask8 w = wrapped[i];
                if (w == 0) continue;
                p[i] = _mm512_mask_sub_pd(p[i], w, p[i], one);
                __m512d t = _mm512_div_pd(p[i], inc[i]);
                t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, zero, _CMP_LT_OQ), zero);
                t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, one, _CMP_GT_OQ), one);
                t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q), zero);
                const __m512d u = _mm512_mul_pd(t, oversampling);
                // (The all-lanes masks of the conversions keep GCC 12 from
                // warning about its own headers.)
                const __m256i j = _mm256_min_epi32(_mm512_maskz_cvttpd_epi32(0xff, u), lastRow);
                const __m512d fa = _mm512_sub_pd(u, _mm512_maskz_cvtepi32_pd(0xff, j));
                _mm512_store_pd(weightA[i], fa);
                _mm512_store_pd(weightB[i], _mm512_sub_pd(one, fa));
                _mm256_store_si256(reinterpret_cast<__m256i*>(row[i]), _mm256_slli_epi32(j, 5));
            }
            // Then the steps, saw by saw, so that each oscillator takes its
            // steps in the plain order.
            static_assert(stepKernel::kRowLength == 32);
            for (int i = 0; i < 7; ++i) {
                for (uint32_t bits = wrapped[i]; bits != 0; bits &= bits - 1u) {
                    const int k = __builtin_ctz(bits);
                    // Ring slot m is (m - position) mod 16 samples ahead.
                    addStep8(ring[k], rows + row[i][k] + (16 - position[k]), _mm512_set1_pd(weightA[i][k]),
                             _mm512_set1_pd(weightB[i][k]));
                }
            }
        }
        __m512d sum = _mm512_setzero_pd();
        for (int i = 0; i < 7; ++i) sum = _mm512_add_pd(sum, p[i]);
        const __m512d r = _mm512_set_pd(ring[7][position[7]], ring[6][position[6]], ring[5][position[5]],
                                        ring[4][position[4]], ring[3][position[3]], ring[2][position[2]],
                                        ring[1][position[1]], ring[0][position[0]]);
        alignas(64) double y[8];
        _mm512_store_pd(y, _mm512_sub_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_sub_pd(sum, half7), r), scale), drift));
        for (int j = 0; j < 8; ++j) {
            target[j][n] = y[j];
            ring[j][position[j]] = 0.0;
            position[j] = (position[j] + 1) & (kRingSize - 1);
        }
    }
    for (int j = 0; j < 8; ++j) o[j]->ringPosition = position[j];
    for (int i = 0; i < 7; ++i) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, p[i]);
        for (int j = 0; j < 8; ++j) o[j]->phase[i] = lanes[j];
    }
}

}  // namespace Rux::Vy

#endif
