/*
 * A stereo delay built on SyncedStereoDelay whose twelve rows add three envelope controls to the
 * shared ones. setParameter turns the Env > Fbk and Env > Mix rows into an amount and base pair
 * each, and Env Rate into a per-sample coefficient, all stored atomically. It then always hands
 * the row to the base, which stores and applies it. "PTCC" data is routed back through
 * setParameter to switch Sync off.
 */
#include "modules/effects/delays/DynamicDelay.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kDynamicDelayMode("Mono|Stereo|Cross");
const zpParameterTypeDelayTime kDynamicDelayTimeMs("%.0f", "ms", 1.0f, 4000.0f);
const zpParameterTypeString kDynamicDelayTimeSynced("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const zpParameterTypeExp kDynamicDelayEnvelopeRate(nullptr, "s", 0.01f, 1.0f);

const ParameterInfo kDynamicDelayTable[DynamicDelay::kNumParameters] = {
    {0, "Mode", 0, 0.0f, "Mode", &kDynamicDelayMode, "", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &kDynamicDelayTimeSynced, "", 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Ratio", 0, 0.5f, "Ratio", &zpTypes::Effects::leftRightRatio, "Balance of left and right delay times", 0,
     nullptr},
    {5, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {8, "EnvFbk", 0, 0.25f, "Env > Fbk", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {9, "EnvMix", 0, 0.0f, "Env > Mix", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {10, "EnvRate", 0, 0.5f, "Env Rate", &kDynamicDelayEnvelopeRate, "", 0, nullptr},
    {11, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Amount and base of an envelope row: u = x - 0.5, amount 40 u |u|, base
// 1 - 2.2 u above the middle and 1 below it.
inline void dynamicDelayEnvelopeLaw(float x, std::atomic<float>& amount, std::atomic<float>& base) {
    // Worked: x 0.25 gives u -0.25, amount -2.5, base 1; x 0.5 gives amount 0, base 1; x 1 gives
    // amount 10, base -0.1.
    const float u = x - 0.5f;
    amount.store(40.0f * u * std::fabs(u), std::memory_order_relaxed);
    base.store(u > 0.0f ? 1.0f - 2.2f * u : 1.0f, std::memory_order_relaxed);
}

} // namespace

// Mix names the base's wet row; the note list serves while Sync is on, the 1 to 4000 ms type while
// it is off.
DynamicDelay::DynamicDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : SyncedStereoDelay(parent, streamInfo, true, Mix, &kDynamicDelayTimeSynced, &kDynamicDelayTimeMs) {
    bindParameterTable(kDynamicDelayTable, kNumParameters, kNumParameters);
}

void DynamicDelay::setParameter(int32_t index, float x) {
    // An index outside the table returns before anything is stored, including the base's own
    // handling.
    if (index < 0 || index >= totalCount_) return;
    const float v = unit(x);
    // Only the three envelope rows need derived values here; every other row, Mix included, is
    // handled by the base call below.
    switch (index) {
        case EnvFbk:
            dynamicDelayEnvelopeLaw(v, feedbackAmount_, feedbackBase_);
            break;
        case EnvMix:
            dynamicDelayEnvelopeLaw(v, mixAmount_, mixBase_);
            break;
        case EnvRate:
            // With r = e^(5 - 4v) per second the coefficient is 1 - e^(-r/fs): v 0.5 gives r about
            // 20.1, about 4.19e-4 at 48 kHz; v 0 gives r about 148, v 1 about 2.72. It uses the
            // sample rate in force at the call.
            envelopeCoefficient_.store(1.0f - std::exp(-std::exp(5.0f - 4.0f * v) / sampleRate),
                                       std::memory_order_relaxed);
            break;
        default:
            break;
    }
    // Stores, notifies, applies the shared rows and counts the change.
    SyncedStereoDelay::setParameter(index, x);
}

bool DynamicDelay::setData(int32_t id, const void* data, int32_t size) {
    // Handled here alone and reported as taken; the id never reaches the base.
    if (id == rux::fourCC("PTCC")) {
        // Leaves tempo sync: Sync reads 0, the time becomes the free time.
        setParameter(Sync, 0.0f);
        return true;
    }
    // Any other id is left to the base.
    return SyncedStereoDelay::setData(id, data, size);
}

zpDSP* createDynamicDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DynamicDelay>(parent, streamInfo);
}

} // namespace Rux::Vy
