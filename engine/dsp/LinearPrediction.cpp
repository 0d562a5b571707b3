/*
 * Runs the Levinson-Durbin recursion in double precision to turn an autocorrelation into
 * reflection coefficients, and runs the lattice filter that uses them. setup sizes and clears the
 * per-row state. process and processBlock then feed each sample through the row chosen by the
 * rotating index, and clear zeroes that state without reallocating.
 */
#include "engine/dsp/LinearPrediction.h"

#include <cmath>
#include <new>

namespace Rux::Vy {

float levinsonDurbin(float k[kPredictionOrder], const float R[kPredictionOrder + 1]) {
    constexpr double kMinError = 1e-20;
    // Two predictor rows swap roles at each order, so the update reads the old coefficients while
    // it writes the new ones.
    double rows[2][kPredictionOrder] = {};
    double* a = rows[0];
    double* next = rows[1];
    double E = 1.001 * static_cast<double>(R[0]);
    for (int i = 0; i < kPredictionOrder; ++i) {
        double acc = R[i + 1];
        for (int j = 0; j < i; ++j) acc += a[j] * static_cast<double>(R[i - j]);
        // Also stops on a non-finite error.
        if (!(std::fabs(E) >= kMinError)) {
            for (int j = i; j < kPredictionOrder; ++j) k[j] = 0.0f;
            return 0.0f;
        }
        const double ki = -acc / E;
        k[i] = static_cast<float>(ki);
        for (int j = 0; j < i; ++j) next[j] = a[j] + ki * a[i - 1 - j];
        next[i] = ki;
        std::swap(a, next);
        // Example: R[0] = 1 and R[1] = 0.5 give E = 1.001, k[0] = -0.5 / 1.001 = -0.4995 and,
        // after the first order, E = 0.7512.
        E *= 1.0 - ki * ki;
    }
    return E >= kMinError ? static_cast<float>(std::sqrt(E)) : 0.0f;
}

bool LatticeFilter::setup(const float* coefficients, int order, const float* gain, int rows) {
    if (order < 0 || order > kMaxOrder || rows < 1 || rows > kMaxRows) return false;
    gain_ = gain;
    coefficients_ = coefficients;
    if (order == order_ && rows == rows_ && state_) return true;
    const size_t width = static_cast<size_t>(order) + 1;
    // Allocates (rows + 2) x (order + 1) floats, e.g. 66 x 257 at the limits; on failure the old
    // state is already released, so the filter passes audio through until a later setup succeeds.
    state_.reset(new (std::nothrow) float[(static_cast<size_t>(rows) + 2) * width]);
    if (!state_) {
        order_ = -1;
        rows_ = 0;
        return false;
    }
    order_ = order;
    rows_ = rows;
    rowIndex_ = 0;
    extraRow0_ = state_.get() + static_cast<size_t>(rows) * width;
    extraRow1_ = extraRow0_ + width;
    for (size_t i = 0; i < (static_cast<size_t>(rows) + 2) * width; ++i) state_[i] = 0.0f;
    return true;
}

void LatticeFilter::clear() {
    rowIndex_ = 0;
    if (!state_) return;
    const size_t n = (static_cast<size_t>(rows_) + 2) * (static_cast<size_t>(order_) + 1);
    for (size_t i = 0; i < n; ++i) state_[i] = 0.0f;
}

void LatticeFilter::processBlock(float* s) {
    if (!s || !state_ || !gain_ || (order_ > 0 && !coefficients_)) return;
    const float g = *gain_;
    const float* k = coefficients_;
    const size_t width = static_cast<size_t>(order_) + 1;
    for (int n = 0; n < kBlockSize; ++n) {
        if (rows_ > 1) {
            // The index moves before it is used, so after setup or clear the first sample goes to
            // row 1, and row 0 comes last in each cycle.
            if (++rowIndex_ >= rows_) rowIndex_ = 0;
        }
        float* state = state_.get() + static_cast<size_t>(rowIndex_) * width;
        float c = g * s[n];
        // With order 1 this reduces to y = g x - k0 y[n-1], and state[0] keeps the previous
        // output.
        for (int i = order_ - 1; i >= 0; --i) {
            c -= k[i] * state[i];
            state[i + 1] = k[i] * c + state[i];
        }
        state[0] = c;
        s[n] = c;
    }
}

} // namespace Rux::Vy
