#pragma once
// Linear prediction: reflection coefficients from an autocorrelation
// (Levinson-Durbin) and the all-pole lattice filter that resynthesises from
// them (talk box, vocoders, vocal synth, rotary speaker).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Rux::Vy {

inline constexpr int kPredictionOrder = 48;

// Reflection coefficients k[0..47] of the predictor for the autocorrelation
// R[0..48], with a 0.1 % white-noise correction of R[0]. Returns the residual
// gain sqrt(E), or 0 as soon as the prediction error falls below 1e-20 (also
// for an all-zero or non-finite R); the coefficients from the order where it
// stopped on are then 0.
float levinsonDurbin(float k[kPredictionOrder], const float R[kPredictionOrder + 1]);

// All-pole lattice synthesis filter, one sample at a time or over fixed
// blocks of 720 samples. With several rows the samples are interleaved: each
// sample advances the rotating row index (wrapping at the row count) and uses
// that row's state, so each row filters every rows-th sample.
class LatticeFilter {
public:
    static constexpr int kBlockSize = 720;
    static constexpr int kMaxOrder = 256;
    static constexpr int kMaxRows = 64;

    LatticeFilter() = default;
    ~LatticeFilter() = default;
    LatticeFilter(const LatticeFilter&) = delete;
    LatticeFilter& operator=(const LatticeFilter&) = delete;

    // Stores rows, the gain pointer and the coefficient pointer (order
    // entries; both must outlive the filter's use). The state is reallocated
    // and cleared only when order or rows change. False (and nothing
    // changed) for an order outside 0..kMaxOrder or rows outside
    // 1..kMaxRows; allocates, so not for the audio thread when the shape
    // changes.
    bool setup(const float* coefficients, int order, const float* gain, int rows);

    // Filters kBlockSize samples in place. Without set-up the block is left
    // alone.
    void processBlock(float* samples);

    // One step: the next row, x times the gain through the lattice; returns
    // the output. Without set-up x comes back unchanged.
    float process(float x) {
        if (!state_ || !gain_ || (order_ > 0 && !coefficients_)) return x;
        if (++rowIndex_ >= rows_) rowIndex_ = 0;
        float* row = state_.get() + static_cast<size_t>(rowIndex_) * (static_cast<size_t>(order_) + 1);
        const float* k = coefficients_;
        float e = x * *gain_;
        for (int i = order_ - 1; i >= 0; --i) {
            e -= k[i] * row[i];
            row[i + 1] = k[i] * e + row[i];
        }
        row[0] = e;
        return e;
    }

    // Zeroes every state row and restarts the row rotation (allocates nothing).
    void clear();

    int order() const { return order_; }
    int rows() const { return rows_; }
    int rowIndex() const { return rowIndex_; }
    const float* stateRow(int row) const { return state_.get() + static_cast<size_t>(row) * (order_ + 1); }

private:
    int rows_ = 0;
    int rowIndex_ = 0;
    int order_ = -1;
    const float* gain_ = nullptr;
    const float* coefficients_ = nullptr;
    std::unique_ptr<float[]> state_;  // (rows + 2) x (order + 1)
    float* extraRow0_ = nullptr;      // the two rows after the state rows
    float* extraRow1_ = nullptr;
};

} // namespace Rux::Vy
