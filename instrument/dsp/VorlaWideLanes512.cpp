// The kernels built for AVX-512 (F, VL, DQ, BW; without fused multiply-add,
// so every lane computes what the plain code computes); the processor is
// checked at run time (wideLanes512Available) before any of them is called.

#include "instrument/dsp/VorlaOscillator.h"
#include "instrument/dsp/VorlaStepKernel.h"

#if RUX_VORLA_WIDE_LANES_512

#include <immintrin.h>

namespace Rux::Vy {

namespace {

// stepKernel::insertStep (amplitude 1) with the 16 ring slots in two
// registers: each slot takes ring[k] + (fb * rowA[k] + fa * rowB[k]), as there.
inline void insertStep8(double* __restrict ring, int32_t ringPosition, const double* rows, double t) {
    using namespace stepKernel;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    if (!(t == t)) t = 0.0;
    const double u = t * kOversampling;
    int j = static_cast<int>(u);
    if (j > kOversampling) j = kOversampling;
    const double fa = u - j;
    const double fb = 1.0 - fa;
    // Ring slot m is (m - ringPosition) mod 16 samples ahead.
    const double* rowA = rows + j * kRowLength + (16 - ringPosition);
    const __m512d a = _mm512_set1_pd(fa);
    const __m512d b = _mm512_set1_pd(fb);
    for (int h = 0; h < 16; h += 8) {
        const __m512d step = _mm512_add_pd(_mm512_mul_pd(b, _mm512_loadu_pd(rowA + h)),
                                           _mm512_mul_pd(a, _mm512_loadu_pd(rowA + kRowLength + h)));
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
    const __m512d one = _mm512_set1_pd(1.0);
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
            // Wrapped lanes drop by one (the others subtract nothing); bit
            // 8 i + k tells that saw i of lane k wrapped. One loop over the
            // bits, saw by saw, so that each oscillator takes its steps in the
            // plain order; no branch per saw.
            alignas(64) double lanes[7][8];
            uint64_t bits = 0;
            for (int i = 0; i < 7; ++i) {
                p[i] = _mm512_mask_sub_pd(p[i], wrapped[i], p[i], one);
                _mm512_store_pd(lanes[i], p[i]);
                bits |= static_cast<uint64_t>(wrapped[i]) << (8 * i);
            }
            for (; bits != 0; bits &= bits - 1u) {
                const int b = __builtin_ctzll(bits);
                const int i = b >> 3;
                const int k = b & 7;
                insertStep8(ring[k], position[k], rows, lanes[i][k] / o[k]->increment[i]);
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
