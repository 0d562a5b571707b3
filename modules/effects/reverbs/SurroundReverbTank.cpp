#include "modules/effects/reverbs/SurroundReverbTank.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

const int32_t SurroundReverbTank::kStageTimes[kChains][ReverbAllpassChain::kStages] = {
    {479, 719, 1061, 1567, 2309, 3407}, {503, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603}, {739, 1093, 1613, 2381, 3511, 5179},
    {751, 1103, 1627, 2399, 3541, 5227},
};

namespace {

constexpr float kSurroundTankMinimumRate = 32000.0f;
constexpr float kSurroundTankStageGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

} // namespace

SurroundReverbTank::SurroundReverbTank() { init(44100.0f); }

void SurroundReverbTank::init(float rate) {
    rate_ = rate >= kSurroundTankMinimumRate ? rate : kSurroundTankMinimumRate;
    for (int j = 0; j < kChains; ++j) {
        ReverbAllpassChain& c = chains_[j];
        c.length = 2 + static_cast<int32_t>(rate_ * (static_cast<float>(kStageTimes[j][5]) / 48000.0f));
        c.lastIndex = c.length - 1;
        storage_[j].assign(6 * static_cast<size_t>(c.length + 1), 0.0f);
        write_[j] = 0;
        c.tap3 = 0.0f;
        lowIn_[j] = lowOut_[j] = highIn_[j] = highOut_[j] = 0.0f;
        outputs_[j] = 0.0f;
    }
    fadeOffset_ = fadeSlope_ = fadeGain_ = 0.0f;
    revTimeHigh_.store(0.5f, std::memory_order_relaxed);
    initialised_ = false;
    fadeOutPhase_ = false;
    roomSize_ = 1.0f;
    pendingRoomSize_.store(1.0f, std::memory_order_relaxed);
    revTime_.store(0.5f, std::memory_order_relaxed);
    revTimeLow_.store(0.5f, std::memory_order_relaxed);
    fading_ = false;
    requests_.store(0, std::memory_order_relaxed);
    applied_ = 0;
    ramp_ = 0.0f;
    rampTarget_ = -0.2f;
    busy_.store(false, std::memory_order_relaxed);
    density_ = 1.0f;
    pendingDensity_.store(1.0f, std::memory_order_relaxed);
    rampRate_ = 89.37601f / rate_;
    updateStageGains();
    updateStageOffsets();
    ambienceA_.store(0.70625f, std::memory_order_relaxed);
    ambienceB_.store(0.70625f, std::memory_order_relaxed);
    updateDecayGains();
    setLowBandCutoff(0.01f);
    setHighBandCutoff(0.9f);
    initialised_ = true;
}

void SurroundReverbTank::updateStageGains() {
    for (ReverbAllpassChain& c : chains_)
        for (int s = 0; s < 6; ++s) c.gains[static_cast<size_t>(s)] = density_ * kSurroundTankStageGains[s];
}

void SurroundReverbTank::updateStageOffsets() {
    const float r = (0.99f * roomSize_ + 0.01f) * rate_;
    for (int j = 0; j < kChains; ++j) {
        ReverbAllpassChain& c = chains_[j];
        for (int s = 0; s < 6; ++s) {
            const float t = static_cast<float>(kStageTimes[j][s]) / 48000.0f;
            const int32_t offset = std::max(1, 1 + static_cast<int32_t>(r * t));
            c.offsets[static_cast<size_t>(s)] = std::min(offset, c.lastIndex);
        }
    }
}

void SurroundReverbTank::requestUpdate() {
    if (initialised_) {
        requests_.fetch_add(1, std::memory_order_release);
    } else {
        density_ = pendingDensity_.load(std::memory_order_relaxed);
        roomSize_ = pendingRoomSize_.load(std::memory_order_relaxed);
        updateStageGains();
        updateStageOffsets();
    }
    busy_.store(false, std::memory_order_release);
}

void SurroundReverbTank::setRoomSize(float v) {
    busy_.store(true, std::memory_order_relaxed);
    pendingRoomSize_.store(v, std::memory_order_relaxed);
    requestUpdate();
}

void SurroundReverbTank::setDensity(float v) {
    busy_.store(true, std::memory_order_relaxed);
    pendingDensity_.store(v, std::memory_order_relaxed);
    requestUpdate();
}

void SurroundReverbTank::updateDecayGains() {
    const ReverbDecayGains g =
        reverbDecayGains(revTime_.load(std::memory_order_relaxed), revTimeLow_.load(std::memory_order_relaxed),
                         revTimeHigh_.load(std::memory_order_relaxed));
    mainGain_.store(g.main, std::memory_order_relaxed);
    lowGain_.store(g.low, std::memory_order_relaxed);
    highGain_.store(g.high, std::memory_order_relaxed);
}

ReverbDecayGains SurroundReverbTank::decayGains() const {
    return {mainGain_.load(std::memory_order_relaxed), lowGain_.load(std::memory_order_relaxed),
            highGain_.load(std::memory_order_relaxed)};
}

void SurroundReverbTank::setRevTime(float v) {
    revTime_.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void SurroundReverbTank::setRevTimeLow(float v) {
    revTimeLow_.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void SurroundReverbTank::setRevTimeHigh(float v) {
    revTimeHigh_.store(v, std::memory_order_relaxed);
    updateDecayGains();
}

void SurroundReverbTank::setAmbience(float v) {
    const ReverbAmbienceGains g = reverbAmbienceGains(v);
    ambienceA_.store(g.a, std::memory_order_relaxed);
    ambienceB_.store(g.b, std::memory_order_relaxed);
}

void SurroundReverbTank::setHighBandCutoff(float w) {
    const float k = reverbBandCoefficient(w);
    highK_.store(k, std::memory_order_relaxed);
    highH_.store((1.0f + k) * 0.5f, std::memory_order_relaxed);
}

void SurroundReverbTank::setLowBandCutoff(float w) {
    const float k = reverbBandCoefficient(w);
    lowK_.store(k, std::memory_order_relaxed);
    lowG_.store((1.0f - k) * 0.5f, std::memory_order_relaxed);
}

void SurroundReverbTank::process(float* const* line, int32_t numFrames) {
    const float mainGain = mainGain_.load(std::memory_order_relaxed);
    const float lowGain = lowGain_.load(std::memory_order_relaxed);
    const float highGain = highGain_.load(std::memory_order_relaxed);
    const float A = ambienceA_.load(std::memory_order_relaxed);
    const float B = ambienceB_.load(std::memory_order_relaxed);
    const float lowK = lowK_.load(std::memory_order_relaxed);
    const float lowG = lowG_.load(std::memory_order_relaxed);
    const float highK = highK_.load(std::memory_order_relaxed);
    const float highH = highH_.load(std::memory_order_relaxed);
    float* stage[kChains][6];
    for (int j = 0; j < kChains; ++j)
        for (int s = 0; s < 6; ++s)
            stage[j][s] = storage_[j].data() + static_cast<size_t>(s) * static_cast<size_t>(chains_[j].length + 1);

    for (int32_t i = 0; i < numFrames; ++i) {
        float e = 1.0f;
        if (fading_) {
            ramp_ += (rampTarget_ - ramp_) * rampRate_;
            if (ramp_ < 0.0f) ramp_ = 0.0f;
            fadeGain_ = ramp_ * fadeSlope_ + fadeOffset_;
            e = fadeGain_;
        }
        const float o0 = outputs_[0], o1 = outputs_[1], o2 = outputs_[2], o3 = outputs_[3];
        const float s[kChains] = {o0 - o1, o2 - o3, -o2 - o3, o0 + o1, -o0 - o1};
        for (int j = 0; j < kChains; ++j) {
            ReverbAllpassChain& c = chains_[j];
            const float x = s[j];
            const float low = lowG * (x + lowIn_[j]) + lowK * lowOut_[j];
            const float high = highH * (x - highIn_[j]) + highK * highOut_[j];
            lowIn_[j] = highIn_[j] = x;
            lowOut_[j] = low;
            highOut_[j] = high;
            const float u = low * lowGain + x * mainGain + high * highGain + line[j][i];
            float in = fading_ ? u * e + c.bias : u + c.bias;
            const int32_t w = write_[j];
            for (int k = 0; k < 6; ++k) {
                int32_t r = w + c.offsets[static_cast<size_t>(k)];
                if (r > c.lastIndex) r -= c.length;
                float* b = stage[j][k];
                const float delayed = fading_ ? b[r] * e : b[r];
                const float g = c.gains[static_cast<size_t>(k)];
                const float out = delayed - g * in;
                b[w] = in + g * out;
                in = out;
                if (k == 2) c.tap3 = out;
            }
            write_[j] = w > 0 ? w - 1 : c.lastIndex;
            line[j][i] = B * outputs_[j] + A * c.tap3;
            outputs_[j] = in;
        }
    }
    for (int j = 0; j < kChains; ++j) {
        if (std::fabs(lowOut_[j]) < 1e-15f) lowOut_[j] = 0.0f;
        if (std::fabs(highOut_[j]) < 1e-15f) highOut_[j] = 0.0f;
    }

    if (fading_) {
        if (ramp_ == 0.0f) {
            if (fadeOutPhase_) {
                if (!busy_.load(std::memory_order_acquire)) {
                    applied_ = requests_.load(std::memory_order_acquire);
                    density_ = pendingDensity_.load(std::memory_order_relaxed);
                    updateStageGains();
                    roomSize_ = pendingRoomSize_.load(std::memory_order_relaxed);
                    updateStageOffsets();
                    fadeOffset_ = 1.0f;
                    fadeSlope_ = -0.99999f;
                    fadeOutPhase_ = false;
                    ramp_ = 1.0f;
                }
            } else {
                fading_ = false;
            }
        }
    } else if (requests_.load(std::memory_order_acquire) != applied_ && !busy_.load(std::memory_order_acquire)) {
        fading_ = true;
        fadeOutPhase_ = true;
        fadeOffset_ = 0.00001f;
        fadeSlope_ = 0.99999f;
        ramp_ = 1.0f;
    }
}

} // namespace Rux::Vy
