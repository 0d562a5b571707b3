#include "modules/effects/kernels/BiquadStage.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/DesignRange.h"

namespace Rux::Vy {

void BiquadStage::init(float sampleRate) {
    if (!(sampleRate >= 32000.0f)) sampleRate = 32000.0f;
    designer_.init(sampleRate);
    designer_.smoothing = 0;
    std::fill(std::begin(state_), std::end(state_), 0.0);
    std::fill(std::begin(olderState_), std::end(olderState_), 0.0);
    const float flat[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::copy(flat, flat + 5, c_);
    std::copy(flat, flat + 5, q_);
    for (int i = 0; i < 5; ++i) designedC_[i].store(flat[i], std::memory_order_relaxed);
    reached_ = pending_ = designPointOf(designer_);
    publishPoint(reached_, std::memory_order_relaxed);
    designedActive_.store(false, std::memory_order_relaxed);
    active_ = pendingActive_ = ramping_ = false;
    glide_.init(sampleRate);
    glide_.setCrossfadingShapes(svf_);
    applied_ = designCount_.load(std::memory_order_relaxed);
    hold_.store(false, std::memory_order_relaxed);
    running_ = true;
}

bool BiquadStage::design(float frequency, float bandwidth, float gainDb, int32_t type, bool active) {
    const EqDesignPoint before = designPointOf(designer_);
    const EqCoefficients was = designer_.target;
    // Frequency laws that reach the Nyquist frequency at low rates are held
    // at the design ceiling.
    designer_.design(designFraction(frequency), bandwidth, gainDb, type, active);
    const EqCoefficients& t = designer_.target;
    const float c[5] = {t.b0, t.b1, t.b2, t.a1, t.a2};
    const bool on = designer_.targetActive != 0;
    const EqDesignPoint point = designPointOf(designer_);
    // The design in force again (a row set to its own value, or to another
    // value of the same step): no ramp, so nothing that follows waits for one.
    if (running_ && point.frequency == before.frequency && point.bandwidth == before.bandwidth &&
        point.gainDb == before.gainDb && point.type == before.type && point.active == before.active &&
        t.b0 == was.b0 && t.b1 == was.b1 && t.b2 == was.b2 && t.a1 == was.a1 && t.a2 == was.a2)
        return false;
    if (!running_) {
        // Not processing now: the design applies at once.
        std::copy(c, c + 5, c_);
        std::copy(c, c + 5, q_);
        reached_ = pending_ = point;
        active_ = pendingActive_ = on;
        ramping_ = false;
    }
    // The five coefficients are one set: the audio side takes them only when
    // no store was under way while it read them (an even, unchanged sequence).
    // The values are stored with release and read with acquire, so that the
    // odd count is seen before any of them and none is read after the
    // closing count (no fences, which the thread sanitizer cannot follow).
    designSequence_.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < 5; ++i) designedC_[i].store(c[i], std::memory_order_release);
    publishPoint(point, std::memory_order_release);
    designedActive_.store(on, std::memory_order_release);
    designSequence_.fetch_add(1, std::memory_order_release);
    hold_.store(false, std::memory_order_relaxed);
    if (running_) {
        designCount_.fetch_add(1, std::memory_order_release);
    } else {
        applied_ = designCount_.load(std::memory_order_relaxed);
    }
    return true;
}

void BiquadStage::publishPoint(const EqDesignPoint& point, std::memory_order order) {
    designedFrequency_.store(point.frequency, order);
    designedBandwidth_.store(point.bandwidth, order);
    designedGainDb_.store(point.gainDb, order);
    designedType_.store(point.type, order);
}

void BiquadStage::filterSteady(float* first, float* second, int32_t frames) {
    if (svf_) {
        const EqSvfCoefficients form = eqSvfOf(c_);
        for (int32_t i = 0; i < frames; ++i) {
            first[i] = static_cast<float>(eqSvfTick(form, state_, first[i]));
            second[i] = static_cast<float>(eqSvfTick(form, state_ + 2, second[i]));
        }
        return;
    }
    const double c0 = c_[0], c1 = c_[1], c2 = c_[2], c3 = c_[3], c4 = c_[4];
    double a1 = state_[0], a2 = state_[1], b1 = state_[2], b2 = state_[3];
    for (int32_t i = 0; i < frames; ++i) {
        const double xa = first[i], xb = second[i];
        const double ya = c0 * xa + a1;
        const double yb = c0 * xb + b1;
        a1 = c1 * xa + c3 * ya + a2;
        b1 = c1 * xb + c3 * yb + b2;
        a2 = c2 * xa + c4 * ya;
        b2 = c2 * xb + c4 * yb;
        first[i] = static_cast<float>(ya);
        second[i] = static_cast<float>(yb);
    }
    state_[0] = a1;
    state_[1] = a2;
    state_[2] = b1;
    state_[3] = b2;
}

void BiquadStage::takeDesign() {
    const int32_t count = designCount_.load(std::memory_order_acquire);
    if (count == applied_ || hold_.load(std::memory_order_relaxed)) return;
    const uint32_t before = designSequence_.load(std::memory_order_acquire);
    float q[5];
    for (int j = 0; j < 5; ++j) q[j] = designedC_[j].load(std::memory_order_acquire);
    EqDesignPoint point;
    point.frequency = designedFrequency_.load(std::memory_order_acquire);
    point.bandwidth = designedBandwidth_.load(std::memory_order_acquire);
    point.gainDb = designedGainDb_.load(std::memory_order_acquire);
    point.type = designedType_.load(std::memory_order_acquire);
    const bool on = designedActive_.load(std::memory_order_acquire);
    point.active = on;
    // A set read while a design was being stored waits for the next block.
    if ((before & 1u) != 0 || designSequence_.load(std::memory_order_relaxed) != before) return;
    std::copy(q, q + 5, q_);
    if (ramping_)
        glide_.redirect(c_, point, q_);
    else
        glide_.start(reached_, c_, point, q_);
    EqDesignGlide::changeRoles(glide_.takeShapeEvent(), state_, olderState_);
    pending_ = point;
    applied_ = count;
    pendingActive_ = on;
    ramping_ = true;
}

void BiquadStage::processBlock(float* first, float* second, int32_t frames) {
    if (!first || !second) frames = 0;
    const bool wasRamping = ramping_;
    if (ramping_ && svf_) {
        float older[5];
        float share = 0.0f;
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t event = glide_.stepShapes(c_, older, &share);
            if (event != EqDesignGlide::kKeepShapes) EqDesignGlide::changeRoles(event, state_, olderState_);
            const EqSvfCoefficients form = eqSvfOf(c_);
            const double xa = first[i], xb = second[i];
            double ya = eqSvfTick(form, state_, xa);
            double yb = eqSvfTick(form, state_ + 2, xb);
            if (share > 0.0f) {
                // A change of shape: the two filters' outputs crossfaded.
                const EqSvfCoefficients olderForm = eqSvfOf(older);
                ya += share * (eqSvfTick(olderForm, olderState_, xa) - ya);
                yb += share * (eqSvfTick(olderForm, olderState_ + 2, xb) - yb);
            }
            first[i] = static_cast<float>(ya);
            second[i] = static_cast<float>(yb);
        }
    } else if (ramping_) {
        double* s = state_;
        for (int32_t i = 0; i < frames; ++i) {
            glide_.step(c_);
            const double c0 = c_[0], c1 = c_[1], c2 = c_[2], c3 = c_[3], c4 = c_[4];
            const double xa = first[i], xb = second[i];
            const double ya = c0 * xa + s[0];
            s[0] = c1 * xa + c3 * ya + s[1];
            s[1] = c2 * xa + c4 * ya;
            const double yb = c0 * xb + s[2];
            s[2] = c1 * xb + c3 * yb + s[3];
            s[3] = c2 * xb + c4 * yb;
            first[i] = static_cast<float>(ya);
            second[i] = static_cast<float>(yb);
        }
    }
    if (ramping_) {
        if (glide_.done()) {
            std::copy(q_, q_ + 5, c_);
            std::fill(std::begin(olderState_), std::end(olderState_), 0.0);
            reached_ = pending_;
            active_ = pendingActive_;
            ramping_ = false;
        }
    } else if (active_ && frames > 0) {
        filterSteady(first, second, frames);
    } else if (glide_.ordered() && !active_) {
        // Switched out: switched in again, it starts from rest, not from
        // what it held when it went out.
        std::fill(std::begin(state_), std::end(state_), 0.0);
    }
    if (!wasRamping || redirecting_) takeDesign();
    for (double& v : state_)
        if (std::fabs(v) < kFlushLevel) v = 0.0;
    for (double& v : olderState_)
        if (std::fabs(v) < kFlushLevel) v = 0.0;
}

} // namespace Rux::Vy
