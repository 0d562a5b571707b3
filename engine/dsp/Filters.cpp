/*
 * Computes coefficients and clears histories for the small filter records; their per-sample work
 * runs inline, so these routines are needed only at set-up, on a parameter change or on reset.
 */
#include "engine/dsp/Filters.h"

#include "engine/dsp/DesignRange.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace Rux::Vy {

void PeakingBiquad::setup(float frequency, float gain, float sampleRate, bool reset) {
    if (!(gain > 0.0f) || !std::isfinite(gain)) gain = 1.0f;
    // The frequency is passed on as a fraction of Nyquist (2 f / sampleRate); a non-positive rate
    // skips that check and designs with w = 0.
    if (sampleRate > 0.0f) checkDesignFraction(2.0 * frequency / sampleRate);
    const float w = (sampleRate > 0.0f) ? 2.0f * std::numbers::pi_v<float> * frequency / sampleRate : 0.0f;
    // 0.625 is 1 / (2 x 0.8), the bandwidth term for Q 0.8; each coefficient is then divided by n,
    // so the implied a0 is 1.
    const float alpha = 0.625f * std::sin(w);
    const float A = std::sqrt(gain);
    const float n = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / n;
    b1 = a1 = -2.0f * std::cos(w) / n;
    b2 = (1.0f - alpha * A) / n;
    a2 = (1.0f - alpha / A) / n;
    if (reset) x1 = x2 = y1 = y2 = 0.0f;
}

void ParallelAllpassFilter::init() {
    x1 = x2 = y1A = y2A = y1B = y2B = b = 0.0;
    bias = -1e-10;
    setCutoff(0.5f);
}

void ParallelAllpassFilter::setCutoff(float cutoff) {
    checkDesignFraction(cutoff);
    // The negated test also catches a NaN cutoff, which becomes 0.0004.
    if (!(cutoff >= 0.0004f)) cutoff = 0.0004f;
    cutoff = std::min(cutoff, 0.999f);
    const double w = static_cast<double>(cutoff) * std::numbers::pi / 2.0;
    // Warp coefficient: at cutoff 0.5, w = pi/4 and alpha = 0, so k1A = k1B = 0 and k2A, k2B are
    // -0.1489 and -0.6017, the unwarped prototype; 2.2978 and 3.2034 are 2 (1 + 0.1489) and 2 (1 +
    // 0.6017).
    alpha = (std::cos(w) - std::sin(w)) / (std::cos(w) + std::sin(w));
    const double a2 = alpha * alpha;
    prototypeA = 0.1489;
    prototypeB = 0.6017;
    double c = 1.0 / (0.1489 * a2 + 1.0);
    k1A = 2.2978 * alpha * c;
    k2A = -(a2 + 0.1489) * c;
    c = 1.0 / (0.6017 * a2 + 1.0);
    k1B = 3.2034 * alpha * c;
    k2B = -(a2 + 0.6017) * c;
}

void HilbertTransformer::reset() {
    static constexpr float kChainA[6] = {0.06383595f, 0.42210123f, 0.73875016f,
                                         0.89827627f, 0.96340972f, 0.98931813f};
    static constexpr float kChainB[6] = {0.22562177f, 0.60083312f, 0.83503032f,
                                         0.93838328f, 0.97909510f, 0.99672395f};
    std::fill(std::begin(state), std::end(state), 0.0f);
    sign[0] = 1.0f;
    sign[1] = -1.0f;
    sign[2] = -1.0f;
    sign[3] = 1.0f;
    cleared[0] = cleared[1] = 0;
    offset = -1e-10f;
    std::copy(std::begin(kChainA), std::end(kChainA), coeffA);
    std::copy(std::begin(kChainB), std::end(kChainB), coeffB);
}

void SvfNode::reset() {
    zero = 0.0f;
    state = 0.0f;
    input = &zero;
    output = &zero;
}

void StateVariableFilter::reset() {
    mode = 1;
    antiDenormal[0] = antiDenormal[1] = 1e-8f;
    // Every node, wired or not, is pointed back at its own zero sample.
    for (SvfNode& node : nodes) node.reset();
}

} // namespace Rux::Vy
