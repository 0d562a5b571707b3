/*
 * Implements the shared effect base: each instance gets its own random seed, and the prepared
 * block size and tempo are read when the module is built and again in prepare. Parameter rows are
 * copied per instance so their types and defaults can be changed for that instance alone. The
 * silence gate and output scan share tailCountdown: the gate counts it down over flagged-silent
 * input, and the scan reloads it when a ringing output is still audible.
 */
#include "modules/effects/kernels/EffectModule.h"

#include <algorithm>
#include <cmath>

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Distinct, reproducible seeds for the instances of a process.
uint32_t nextInstanceSeed() {
    // A process-wide counter mixed by xor-shifts and multiplies, so instances built in the same
    // order get the same distinct seeds.
    static std::atomic<uint32_t> counter{0};
    uint32_t x = counter.fetch_add(1, std::memory_order_relaxed) + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

EffectModule::EffectModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyEffect(parent, streamInfo), random_(nextInstanceSeed()) {
    // With no stream info the block size keeps its default of 1024.
    if (streamInfo) {
        preparedBlockSize_ = std::clamp(streamInfo->getBlockSize(), 1, kMaxPreparedBlock);
        tempo_.update(streamInfo);
    }
}

bool EffectModule::prepare(zpStreamInfo* streamInfo) {
    VyEffect::prepare(streamInfo);
    // Reads the base's streamInfo_ after the base prepare, not the argument.
    if (streamInfo_) {
        preparedBlockSize_ = std::clamp(streamInfo_->getBlockSize(), 1, kMaxPreparedBlock);
        tempo_.update(streamInfo_);
    }
    return true;
}

void EffectModule::bindParameterTable(const ParameterInfo* table, int32_t publicCount, int32_t totalCount) {
    // A negative total is taken as 0, which clears the rows and binds a null table.
    totalCount = std::max(totalCount, 0);
    if (table && totalCount > 0) {
        rows_ = std::make_unique<ParameterInfo[]>(static_cast<size_t>(totalCount));
        std::copy(table, table + totalCount, rows_.get());
    } else {
        rows_.reset();
    }
    setParameterTable(rows_.get(), publicCount, totalCount);
}

void EffectModule::setRowType(int32_t index, const zpParameterType* type) {
    // Indices outside 0..totalCount_-1, or calls before a table is bound, are ignored.
    if (rows_ && index >= 0 && index < totalCount_) rows_[index].type = type;
}

void EffectModule::setRowDefault(int32_t index, float normalised) {
    if (rows_ && index >= 0 && index < totalCount_) rows_[index].defaultValue = normalised;
}

void EffectModule::replayParameters(int32_t count) {
    if (count < 0 || count > totalCount_) count = totalCount_;
    for (int32_t i = 0; i < count; ++i) setParameter(i, getParameter(i));
}

bool EffectModule::silenceGate(uint32_t* flags, int32_t numFrames, bool workInFlight, InFlight mode) {
    uint32_t unused = 0;
    // With no flags the input counts as not silent, so the countdown is reloaded every block.
    uint32_t& f = flags ? *flags : unused;
    if (!(f & BlockFlags::InputSilent)) {
        tailCountdown = tailLength;
    } else if (tailCountdown > 0) {
        // Example: tailLength 4800 and silent blocks of 512 leave -320 after ten blocks, so the
        // eleventh is the first one gated.
        tailCountdown -= numFrames;
    } else {
        f |= BlockFlags::OutputSilent;
        if (!workInFlight) return true;
        // ClearSilent falls through and clears the flag it just set.
        if (mode == InFlight::KeepSilent) return false;
    }
    f &= ~BlockFlags::OutputSilent;
    return false;
}

void EffectModule::scanOutputTail(float* const* outputs, int32_t offset, int32_t numFrames, bool inputSilent) {
    if (!inputSilent || !outputs || numFrames <= 0) return;
    for (int32_t ch = 0; ch < 2; ++ch) {
        const float* out = outputs[ch];
        if (!out) continue;
        for (int32_t i = 0; i < numFrames; ++i) {
            // offset indexes into each channel, matching the piece given to forEachPiece.
            if (std::fabs(out[offset + i]) > kOutputTailLevel) {
                tailCountdown = tailLength;
                return;
            }
        }
    }
}

} // namespace Rux::Vy
