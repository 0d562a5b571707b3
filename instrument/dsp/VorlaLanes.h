#pragma once
// Two values processed side by side: the left and the right channel's copy of
// one quantity. The channel blocks run the same per-sample arithmetic on both
// channels; doing it in the two lanes of one register lets the processor work
// on both dependency chains at once. Every operation is the plain IEEE
// operation on each lane (no fused or reordered arithmetic), so a computation
// on lanes gives, lane by lane, bit for bit what the same computation gives on
// plain doubles or floats.

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RUX_VORLA_LANES_SSE2 1
#endif

namespace Rux::Vy {

// Whether this processor runs the kernels built for four-lane registers
// (AVX2); they give bit for bit what the two-lane code gives.
bool wideLanesAvailable();
// Whether the kernels built for AVX-512 (F, VL, DQ, BW) run here as well;
// they give bit for bit what the others give.
bool wideLanes512Available();
// Off: the plain kernels run on every processor (tests hold the two paths to
// each other this way).
void setWideLanesAllowed(bool allowed);
// Off: the AVX2 kernels run where the AVX-512 ones would (the same for them).
void setWideLanes512Allowed(bool allowed);

#if RUX_VORLA_LANES_SSE2

// Lane masks: all bits set where a comparison holds.
struct DoubleMask {
    __m128d m;
};

struct DoubleLanes {
    __m128d v;

    DoubleLanes() : v(_mm_setzero_pd()) {}
    explicit DoubleLanes(__m128d x) : v(x) {}
    DoubleLanes(double left, double right) : v(_mm_set_pd(right, left)) {}
    // The same value in both lanes.
    static DoubleLanes both(double x) { return DoubleLanes(_mm_set1_pd(x)); }

    void store(double& left, double& right) const {
        _mm_storel_pd(&left, v);
        _mm_storeh_pd(&right, v);
    }
    double left() const { return _mm_cvtsd_f64(v); }
    double right() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

inline DoubleLanes operator+(DoubleLanes a, DoubleLanes b) { return DoubleLanes(_mm_add_pd(a.v, b.v)); }
inline DoubleLanes operator-(DoubleLanes a, DoubleLanes b) { return DoubleLanes(_mm_sub_pd(a.v, b.v)); }
inline DoubleLanes operator*(DoubleLanes a, DoubleLanes b) { return DoubleLanes(_mm_mul_pd(a.v, b.v)); }
inline DoubleLanes operator-(DoubleLanes a) { return DoubleLanes(_mm_xor_pd(a.v, _mm_set1_pd(-0.0))); }
inline DoubleLanes absolute(DoubleLanes a) { return DoubleLanes(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)); }
inline DoubleMask operator<(DoubleLanes a, DoubleLanes b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline DoubleMask operator>(DoubleLanes a, DoubleLanes b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline DoubleMask operator>=(DoubleLanes a, DoubleLanes b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline DoubleMask operator|(DoubleMask a, DoubleMask b) { return {_mm_or_pd(a.m, b.m)}; }
// Whether the mask is set in either lane.
inline bool any(DoubleMask mask) { return _mm_movemask_pd(mask.m) != 0; }
// Whether the lanes compare equal in both lanes.
inline bool allEqual(DoubleLanes a, DoubleLanes b) { return _mm_movemask_pd(_mm_cmpeq_pd(a.v, b.v)) == 3; }
// Per lane: mask ? a : b.
inline DoubleLanes select(DoubleMask mask, DoubleLanes a, DoubleLanes b) {
    return DoubleLanes(_mm_or_pd(_mm_and_pd(mask.m, a.v), _mm_andnot_pd(mask.m, b.v)));
}
// Per lane v < lo ? lo : (v > hi ? hi : v) for lo <= hi, NaN passing through:
// maxpd and minpd answer their second operand when the comparison fails.
inline DoubleLanes clampTo(DoubleLanes v, double lo, double hi) {
    return DoubleLanes(_mm_min_pd(_mm_set1_pd(hi), _mm_max_pd(_mm_set1_pd(lo), v.v)));
}

struct FloatMask {
    __m128 m;
};

// Two floats in the low lanes of a register (the upper two lanes carry zeros).
struct FloatLanes {
    __m128 v;

    FloatLanes() : v(_mm_setzero_ps()) {}
    explicit FloatLanes(__m128 x) : v(x) {}
    FloatLanes(float left, float right) : v(_mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right))) {}
    static FloatLanes both(float x) { return FloatLanes(_mm_set1_ps(x)); }

    void store(float& left, float& right) const {
        _mm_store_ss(&left, v);
        _mm_store_ss(&right, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    float left() const { return _mm_cvtss_f32(v); }
    float right() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }
};

inline FloatLanes operator+(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_add_ps(a.v, b.v)); }
inline FloatLanes operator-(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_sub_ps(a.v, b.v)); }
inline FloatLanes operator*(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_mul_ps(a.v, b.v)); }
inline FloatLanes absolute(FloatLanes a) { return FloatLanes(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)); }
inline FloatMask operator<(FloatLanes a, FloatLanes b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline FloatMask operator>=(FloatLanes a, FloatLanes b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline FloatLanes select(FloatMask mask, FloatLanes a, FloatLanes b) {
    return FloatLanes(_mm_or_ps(_mm_and_ps(mask.m, a.v), _mm_andnot_ps(mask.m, b.v)));
}

// Conversions with the rounding of the scalar casts.
inline FloatLanes toFloat(DoubleLanes a) { return FloatLanes(_mm_cvtpd_ps(a.v)); }
inline DoubleLanes toDouble(FloatLanes a) { return DoubleLanes(_mm_cvtps_pd(a.v)); }

// Masks set in the lanes whose flag is true.
inline DoubleMask doubleMask(bool left, bool right) {
    return {_mm_castsi128_pd(_mm_set_epi64x(right ? -1 : 0, left ? -1 : 0))};
}
inline FloatMask floatMask(bool left, bool right) {
    return {_mm_castsi128_ps(_mm_set_epi32(0, 0, right ? -1 : 0, left ? -1 : 0))};
}

#else

// Portable form: two plain values, the same operations lane by lane.
struct DoubleMask {
    bool m[2];
};

struct DoubleLanes {
    double v[2];

    DoubleLanes() : v{0.0, 0.0} {}
    DoubleLanes(double left, double right) : v{left, right} {}
    static DoubleLanes both(double x) { return DoubleLanes(x, x); }

    void store(double& left, double& right) const {
        left = v[0];
        right = v[1];
    }
    double left() const { return v[0]; }
    double right() const { return v[1]; }
};

inline DoubleLanes operator+(DoubleLanes a, DoubleLanes b) { return {a.v[0] + b.v[0], a.v[1] + b.v[1]}; }
inline DoubleLanes operator-(DoubleLanes a, DoubleLanes b) { return {a.v[0] - b.v[0], a.v[1] - b.v[1]}; }
inline DoubleLanes operator*(DoubleLanes a, DoubleLanes b) { return {a.v[0] * b.v[0], a.v[1] * b.v[1]}; }
inline DoubleLanes operator-(DoubleLanes a) { return {-a.v[0], -a.v[1]}; }
inline DoubleLanes absolute(DoubleLanes a) { return {std::fabs(a.v[0]), std::fabs(a.v[1])}; }
inline DoubleMask operator<(DoubleLanes a, DoubleLanes b) { return {{a.v[0] < b.v[0], a.v[1] < b.v[1]}}; }
inline DoubleMask operator>(DoubleLanes a, DoubleLanes b) { return {{a.v[0] > b.v[0], a.v[1] > b.v[1]}}; }
inline DoubleMask operator>=(DoubleLanes a, DoubleLanes b) { return {{a.v[0] >= b.v[0], a.v[1] >= b.v[1]}}; }
inline DoubleMask operator|(DoubleMask a, DoubleMask b) { return {{a.m[0] || b.m[0], a.m[1] || b.m[1]}}; }
inline bool any(DoubleMask mask) { return mask.m[0] || mask.m[1]; }
inline bool allEqual(DoubleLanes a, DoubleLanes b) { return a.v[0] == b.v[0] && a.v[1] == b.v[1]; }
inline DoubleLanes select(DoubleMask mask, DoubleLanes a, DoubleLanes b) {
    return {mask.m[0] ? a.v[0] : b.v[0], mask.m[1] ? a.v[1] : b.v[1]};
}
inline DoubleLanes clampTo(DoubleLanes v, double lo, double hi) {
    auto one = [&](double x) { return x < lo ? lo : (x > hi ? hi : x); };
    return {one(v.v[0]), one(v.v[1])};
}

struct FloatMask {
    bool m[2];
};

struct FloatLanes {
    float v[2];

    FloatLanes() : v{0.0f, 0.0f} {}
    FloatLanes(float left, float right) : v{left, right} {}
    static FloatLanes both(float x) { return FloatLanes(x, x); }

    void store(float& left, float& right) const {
        left = v[0];
        right = v[1];
    }
    float left() const { return v[0]; }
    float right() const { return v[1]; }
};

inline FloatLanes operator+(FloatLanes a, FloatLanes b) { return {a.v[0] + b.v[0], a.v[1] + b.v[1]}; }
inline FloatLanes operator-(FloatLanes a, FloatLanes b) { return {a.v[0] - b.v[0], a.v[1] - b.v[1]}; }
inline FloatLanes operator*(FloatLanes a, FloatLanes b) { return {a.v[0] * b.v[0], a.v[1] * b.v[1]}; }
inline FloatLanes absolute(FloatLanes a) { return {std::fabs(a.v[0]), std::fabs(a.v[1])}; }
inline FloatMask operator<(FloatLanes a, FloatLanes b) { return {{a.v[0] < b.v[0], a.v[1] < b.v[1]}}; }
inline FloatMask operator>=(FloatLanes a, FloatLanes b) { return {{a.v[0] >= b.v[0], a.v[1] >= b.v[1]}}; }
inline FloatLanes select(FloatMask mask, FloatLanes a, FloatLanes b) {
    return {mask.m[0] ? a.v[0] : b.v[0], mask.m[1] ? a.v[1] : b.v[1]};
}

inline FloatLanes toFloat(DoubleLanes a) { return {static_cast<float>(a.v[0]), static_cast<float>(a.v[1])}; }
inline DoubleLanes toDouble(FloatLanes a) { return {static_cast<double>(a.v[0]), static_cast<double>(a.v[1])}; }

inline DoubleMask doubleMask(bool left, bool right) { return {{left, right}}; }
inline FloatMask floatMask(bool left, bool right) { return {{left, right}}; }

#endif

// The same helpers on plain values, so that one template serves both forms.
inline double absolute(double x) { return std::fabs(x); }
inline float absolute(float x) { return std::fabs(x); }
inline double select(bool mask, double a, double b) { return mask ? a : b; }
inline float select(bool mask, float a, float b) { return mask ? a : b; }

// Mixed operands: a plain value stands for the same value in both lanes.
inline DoubleLanes operator+(DoubleLanes a, double b) { return a + DoubleLanes::both(b); }
inline DoubleLanes operator+(double a, DoubleLanes b) { return DoubleLanes::both(a) + b; }
inline DoubleLanes operator-(DoubleLanes a, double b) { return a - DoubleLanes::both(b); }
inline DoubleLanes operator-(double a, DoubleLanes b) { return DoubleLanes::both(a) - b; }
inline DoubleLanes operator*(DoubleLanes a, double b) { return a * DoubleLanes::both(b); }
inline DoubleLanes operator*(double a, DoubleLanes b) { return DoubleLanes::both(a) * b; }
inline DoubleMask operator<(DoubleLanes a, double b) { return a < DoubleLanes::both(b); }
inline DoubleMask operator>(DoubleLanes a, double b) { return a > DoubleLanes::both(b); }
inline DoubleLanes select(DoubleMask mask, double a, double b) {
    return select(mask, DoubleLanes::both(a), DoubleLanes::both(b));
}
inline DoubleLanes select(DoubleMask mask, double a, DoubleLanes b) { return select(mask, DoubleLanes::both(a), b); }

inline FloatLanes operator+(FloatLanes a, float b) { return a + FloatLanes::both(b); }
inline FloatLanes operator+(float a, FloatLanes b) { return FloatLanes::both(a) + b; }
inline FloatLanes operator-(FloatLanes a, float b) { return a - FloatLanes::both(b); }
inline FloatLanes operator-(float a, FloatLanes b) { return FloatLanes::both(a) - b; }
inline FloatLanes operator*(FloatLanes a, float b) { return a * FloatLanes::both(b); }
inline FloatLanes operator*(float a, FloatLanes b) { return FloatLanes::both(a) * b; }
inline FloatMask operator<(FloatLanes a, float b) { return a < FloatLanes::both(b); }
inline FloatMask operator>=(FloatLanes a, float b) { return a >= FloatLanes::both(b); }
inline FloatLanes select(FloatMask mask, float a, FloatLanes b) { return select(mask, FloatLanes::both(a), b); }
inline FloatLanes select(FloatMask mask, FloatLanes a, float b) { return select(mask, a, FloatLanes::both(b)); }

} // namespace Rux::Vy
