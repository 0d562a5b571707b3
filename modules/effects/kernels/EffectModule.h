#pragma once
// The shared base of the effect modules, over VyEffect: per-instance
// parameter rows, parameter replay in prepare, the silent-input and tail
// gates with the output scan of ringing modules, the prepared block size
// (longer blocks are processed in pieces of it), the tempo guard and a
// per-instance random source.
//
// Threads: setParameter, getParameterInfo, getData and setData run on the
// control side, process on the audio thread. Values the two sides share are
// atomics (relaxed for values, release/acquire for change counters and busy
// flags); the row copies, the tail countdown and the random state belong to
// one side only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/zpDSP.h"
#include "modules/effects/kernels/TempoGuard.h"
#include "platform/Random.h"

namespace Rux::Vy {

class EffectModule : public VyEffect {
public:
    // The largest block a module prepares for; the stream's block size is
    // clamped to 1..kMaxPreparedBlock.
    static constexpr int32_t kMaxPreparedBlock = 8192;
    static constexpr float kOutputTailLevel = 0.000001f;

    EffectModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    // VyEffect prepare, the prepared block size and the tempo from the stream.
    bool prepare(zpStreamInfo* streamInfo) override;

    int32_t preparedBlockSize() const { return preparedBlockSize_; }

    // Reseeds the instance's random source (tests use a fixed seed).
    void seedRandom(uint32_t seed) { random_.seed(seed); }

    // What a gated block does.
    enum class InFlight {
        ClearSilent,  // work in flight: process, output-silent cleared
        KeepSilent,   // work in flight: process, output-silent left set
    };

protected:
    // Binds a private copy of the static table: this instance's rows may
    // change their value type without touching the table or other instances.
    void bindParameterTable(const ParameterInfo* table, int32_t publicCount, int32_t totalCount);
    // Points this instance's row at another value type (control side).
    void setRowType(int32_t index, const zpParameterType* type);
    // Changes this instance's default of a row (control side); the static
    // table and other instances keep theirs.
    void setRowDefault(int32_t index, float normalised);

    // Applies every parameter again with its stored value (store and notify
    // included); count < 0 means the total count.
    void replayParameters(int32_t count = -1);

    // Silent input and tail at the start of process. Returns true when the
    // block is skipped: input flagged silent, countdown run out and no work
    // in flight; the output-silent flag is then set and nothing is written.
    bool silenceGate(uint32_t* flags, int32_t numFrames, bool workInFlight = false,
                     InFlight mode = InFlight::ClearSilent);
    // Ringing modules, after a processed block whose input was flagged
    // silent: a sample of output channel 0 or 1 above 1e-6 in magnitude
    // reloads the countdown.
    void scanOutputTail(float* const* outputs, int32_t offset, int32_t numFrames, bool inputSilent);
    void setTailLength(int32_t samples) { tailLength = samples; }

    // Calls fn(offset, frames) for consecutive pieces of at most the prepared
    // block size covering the block.
    template <class Fn>
    void forEachPiece(int32_t offset, int32_t numFrames, Fn&& fn) const {
        while (numFrames > 0) {
            const int32_t n = numFrames < preparedBlockSize_ ? numFrames : preparedBlockSize_;
            fn(offset, n);
            offset += n;
            numFrames -= n;
        }
    }

    // A uniform integer 0..32767, and the same scaled by 1/32767.
    int nextRandom() { return random_.next(); }
    float nextRandomUnit() { return random_.nextUnit(); }

    // Re-reads tempo and bar length from the stream (the last valid values stay).
    void updateTempo() { tempo_.update(streamInfo_); }
    const TempoGuard& tempo() const { return tempo_; }

    int32_t preparedBlockSize_ = 1024;

private:
    std::unique_ptr<ParameterInfo[]> rows_;
    TempoGuard tempo_;
    rux::platform::Random random_;
};

// A normalised parameter value limited to 0..1 (not a number gives 0).
inline float effectUnitValue(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// A channel pointer of a block, null when the array or the channel is absent.
inline float* blockChannel(float* const* channels, int32_t index) {
    return channels ? channels[index] : nullptr;
}

} // namespace Rux::Vy
