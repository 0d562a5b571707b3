/*
 * Implements a diffusing tank of five chains, each with six allpass stages in series; chains 0..3
 * run side by side in four vector lanes and chain 4 as a scalar. Each frame feeds the previous
 * frame's chain outputs back through a sign butterfly, splits them into low, main and high bands
 * weighted by the decay gains, and adds the line's input. Decay, band and ambience values go
 * through atomics and are read each block. Room size and density go through a request counter and
 * are applied by process only at the silent point between a fade-out and a fade-in. After that
 * swap, delayed reads older than the swap are masked to zero until fresh_ reaches reach_.
 */
#include "modules/effects/reverbs/SurroundReverbTank.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

// Stage times in samples at 48 kHz. init scales them by rate / 48000, and updateStageOffsets
// additionally by room size; the last column is each chain's longest and sets its length.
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
    // Rates below 32000 are treated as 32000 for sizing. At 44100, chain 4 gets length 2 +
    // int(5227 * 0.91875) = 2 + 4802 = 4804, which becomes rows_.
    rate_ = rate >= kSurroundTankMinimumRate ? rate : kSurroundTankMinimumRate;
    rows_ = 0;
    for (int j = 0; j < kChains; ++j) {
        ReverbAllpassChain& c = chains_[j];
        c.length = 2 + static_cast<int32_t>(rate_ * (static_cast<float>(kStageTimes[j][5]) / 48000.0f));
        c.lastIndex = c.length - 1;
        c.tap3 = 0.0f;
        rows_ = std::max(rows_, c.length);
    }
    // Six stages with two copies of rows each. Every sample is written at row w and w + rows, so a
    // read at w + offset never needs to wrap. storage_ holds chains 0..3 interleaved per row;
    // storage4_ holds chain 4.
    storage_.assign(6 * 2 * static_cast<size_t>(rows_), Lanes{});
    storage4_.assign(6 * 2 * static_cast<size_t>(rows_), 0.0f);
    write_ = 0;
    lowIn_ = lowOut_ = highIn_ = highOut_ = outputs_ = tap3_ = Lanes{};
    lowIn4_ = lowOut4_ = highIn4_ = highOut4_ = output4_ = tap34_ = 0.0f;
    fadeOffset_ = fadeSlope_ = fadeGain_ = 0.0f;
    fresh_ = reach_ = 0;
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
    // The target lies below zero and run clamps ramp_ at 0, so the ramp reaches exactly 0 in
    // finite time, which is what process tests to end a fade phase.
    rampTarget_ = -0.2f;
    busy_.store(false, std::memory_order_relaxed);
    density_ = 1.0f;
    pendingDensity_.store(1.0f, std::memory_order_relaxed);
    // The per-frame ramp coefficient shrinks as the rate rises.
    rampRate_ = 89.37601f / rate_;
    updateStageGains();
    updateStageOffsets();
    ambienceA_.store(0.70625f, std::memory_order_relaxed);
    ambienceB_.store(0.70625f, std::memory_order_relaxed);
    updateDecayGains();
    // Default band cutoffs as fractions of Nyquist, for use until the owner sets its own.
    setLowBandCutoff(0.01f);
    setHighBandCutoff(0.9f);
    initialised_ = true;
}

void SurroundReverbTank::updateStageGains() {
    for (ReverbAllpassChain& c : chains_)
        for (int s = 0; s < 6; ++s) c.gains[static_cast<size_t>(s)] = density_ * kSurroundTankStageGains[s];
}

void SurroundReverbTank::updateStageOffsets() {
    // Room size maps to 0.01..1 of the stage times. For example, at 48000 Hz and room 0.5, r =
    // 24240, and chain 0's first stage gets 1 + int(479 * 0.505) = 242.
    const float r = (0.99f * roomSize_ + 0.01f) * rate_;
    for (int j = 0; j < kChains; ++j) {
        ReverbAllpassChain& c = chains_[j];
        for (int s = 0; s < 6; ++s) {
            const float t = static_cast<float>(kStageTimes[j][s]) / 48000.0f;
            // Offsets stay between 1 and lastIndex, so a read never returns the sample being
            // written and never goes past the chain's length.
            const int32_t offset = std::max(1, 1 + static_cast<int32_t>(r * t));
            c.offsets[static_cast<size_t>(s)] = std::min(offset, c.lastIndex);
        }
    }
}

// Once initialised, a change is only counted for process to apply behind a fade; before that, the
// pending values are applied at once. busy_ is cleared last, so process cannot start or finish a
// swap between a setter's busy_ store and its pending store.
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
    // With h = (1 + k) / 2, the form y = h(s - s1) + k y1 is a high-pass: a constant s gives y = k
    // y, which settles at 0.
    highH_.store((1.0f + k) * 0.5f, std::memory_order_relaxed);
}

void SurroundReverbTank::setLowBandCutoff(float w) {
    const float k = reverbBandCoefficient(w);
    lowK_.store(k, std::memory_order_relaxed);
    // With g = (1 - k) / 2, y = g(s + s1) + k y1 is a low-pass with unity gain at DC.
    lowG_.store((1.0f - k) * 0.5f, std::memory_order_relaxed);
}

template <bool Fading>
void SurroundReverbTank::run(float* const* line, int32_t numFrames) {
    // Scalars, and the same broadcast to every lane.
    if (!(Fading && fadeOutPhase_)) {
        decay_ = {mainGain_.load(std::memory_order_relaxed), lowGain_.load(std::memory_order_relaxed),
                  highGain_.load(std::memory_order_relaxed),  lowK_.load(std::memory_order_relaxed),
                  lowG_.load(std::memory_order_relaxed),      highK_.load(std::memory_order_relaxed),
                  highH_.load(std::memory_order_relaxed)};
    }
    const float mainGain = decay_.main, lowGain = decay_.low, highGain = decay_.high;
    const float A = ambienceA_.load(std::memory_order_relaxed);
    const float B = ambienceB_.load(std::memory_order_relaxed);
    const float lowK = decay_.lowK, lowG = decay_.lowG, highK = decay_.highK, highH = decay_.highH;
    const Lanes mainGainV = Lanes{} + mainGain, lowGainV = Lanes{} + lowGain, highGainV = Lanes{} + highGain;
    const Lanes AV = Lanes{} + A, BV = Lanes{} + B;
    const Lanes lowKV = Lanes{} + lowK, lowGV = Lanes{} + lowG, highKV = Lanes{} + highK, highHV = Lanes{} + highH;
    Lanes bias{};
    Lanes gains[6];
    float gains4[6];
    // Per stage and chain 0..3 where a read at write row 0 lands, and chain
    // 4's; per stage where its rows start.
    const float* reads[6][4];
    const float* reads4[6];
    // The offsets as lanes, to tell reads reaching past the fade's middle.
    Lanes offsets[6];
    float offsets4[6];
    Lanes* stages[6];
    float* stages4[6];
    const int32_t rows = rows_;
    // Within a stage, row r of chain j is float r * 4 + j. Adding w * 4 each frame gives row w +
    // offset, which, since w counts down, was written offset frames earlier.
    const float* samples = reinterpret_cast<const float*>(storage_.data());
    for (int k = 0; k < 6; ++k) {
        const size_t first = static_cast<size_t>(k) * 2 * static_cast<size_t>(rows);
        for (int j = 0; j < 4; ++j) {
            gains[k][j] = chains_[j].gains[static_cast<size_t>(k)];
            reads[k][j] = samples + (first + static_cast<size_t>(chains_[j].offsets[static_cast<size_t>(k)])) * 4 +
                          static_cast<size_t>(j);
            offsets[k][j] = static_cast<float>(chains_[j].offsets[static_cast<size_t>(k)]);
        }
        offsets4[k] = static_cast<float>(chains_[4].offsets[static_cast<size_t>(k)]);
        gains4[k] = chains_[4].gains[static_cast<size_t>(k)];
        reads4[k] = storage4_.data() + first + static_cast<size_t>(chains_[4].offsets[static_cast<size_t>(k)]);
        stages[k] = storage_.data() + first;
        stages4[k] = storage4_.data() + first;
    }
    // Each chain's bias is added to its input ahead of the first stage.
    for (int j = 0; j < 4; ++j) bias[j] = chains_[j].bias;
    const float bias4 = chains_[4].bias;
    int32_t w = write_;
    Lanes lowIn = lowIn_, lowOut = lowOut_, highIn = highIn_, highOut = highOut_, outputs = outputs_, tap3 = tap3_;
    float lowIn4 = lowIn4_, lowOut4 = lowOut4_, highIn4 = highIn4_, highOut4 = highOut4_, output4 = output4_,
          tap34 = tap34_;
    float e = 1.0f;
    const bool ramping = fading_;
    int32_t fresh = fresh_;
    float* const l0 = line[0];
    float* const l1 = line[1];
    float* const l2 = line[2];
    float* const l3 = line[3];
    float* const l4 = line[4];
    // The butterflies as one subtraction: {o0, o2, -o2, o0} - {o1, o3, o3, -o1}
    // is {o0 - o1, o2 - o3, -o2 - o3, o0 + o1}.
    using Bits = int32_t __attribute__((vector_size(16)));
    // XOR with INT32_MIN flips the sign bit, negating lane 2 of a and lane 3 of b.
    const Bits signA = {0, 0, INT32_MIN, 0}, signB = {0, 0, 0, INT32_MIN};

    for (int32_t i = 0; i < numFrames; ++i) {
        // Masking lasts while fresh, the count of frames since the swap, is below reach_, the
        // largest offset.
        const bool masked = Fading && fresh < reach_;
        Lanes freshV{};
        if constexpr (Fading) {
            if (ramping) {
                // Each frame ramp_ moves a fixed fraction toward -0.2 and is clamped at 0. The
                // gain is ramp * slope + offset: the fade-out runs from 1 to 0.00001, and the
                // fade-in from 0.00001 to 1.
                ramp_ += (rampTarget_ - ramp_) * rampRate_;
                if (ramp_ < 0.0f) ramp_ = 0.0f;
                fadeGain_ = ramp_ * fadeSlope_ + fadeOffset_;
                e = fadeGain_;
            }
            freshV = Lanes{} + static_cast<float>(fresh);
        }
        const Lanes a = reinterpret_cast<Lanes>(
            reinterpret_cast<Bits>(__builtin_shufflevector(outputs, outputs, 0, 2, 2, 0)) ^ signA);
        const Lanes b = reinterpret_cast<Lanes>(
            reinterpret_cast<Bits>(__builtin_shufflevector(outputs, outputs, 1, 3, 3, 1)) ^ signB);
        const Lanes s = a - b;
        // Chain 4's feedback is built from chains 0 and 1 only; its own output never feeds back
        // into any chain.
        const float s4 = -outputs[0] - outputs[1];
        const Lanes low = lowGV * (s + lowIn) + lowKV * lowOut;
        const Lanes high = highHV * (s - highIn) + highKV * highOut;
        lowIn = highIn = s;
        lowOut = low;
        highOut = high;
        const float low4 = lowG * (s4 + lowIn4) + lowK * lowOut4;
        const float high4 = highH * (s4 - highIn4) + highK * highOut4;
        lowIn4 = highIn4 = s4;
        lowOut4 = low4;
        highOut4 = high4;
        const Lanes feed = {l0[i], l1[i], l2[i], l3[i]};
        // The three bands, each weighted by its decay gain, plus the line's sample form each
        // chain's input.
        const Lanes u = low * lowGainV + s * mainGainV + high * highGainV + feed;
        const float u4 = low4 * lowGain + s4 * mainGain + high4 * highGain + l4[i];
        // While fading, both the input and every delayed read are scaled by e.
        Lanes in = Fading ? u * e + bias : u + bias;
        float in4 = Fading ? u4 * e + bias4 : u4 + bias4;
        const size_t at = static_cast<size_t>(w) * 4;
        auto stage = [&](int k) {
            const float* const* r = reads[k];
            Lanes delayed = {r[0][at], r[1][at], r[2][at], r[3][at]};
            float delayed4 = reads4[k][w];
            if constexpr (Fading) {
                delayed *= e;
                delayed4 *= e;
                // Written o samples ago: before the middle unless o <= fresh.
                if (masked) {
                    // The comparison yields all-ones bits in lanes whose offset is within fresh,
                    // so the AND zeroes only reads older than the swap.
                    delayed = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(delayed) & (offsets[k] <= freshV));
                    if (offsets4[k] > freshV[0]) delayed4 = 0.0f;
                }
            }
            // Allpass stage: out = delayed - g in, and in + g out is stored; out becomes the next
            // stage's input.
            const Lanes out = delayed - gains[k] * in;
            const Lanes written = in + gains[k] * out;
            stages[k][w] = written;
            stages[k][w + rows] = written;
            in = out;
            const float out4 = delayed4 - gains4[k] * in4;
            const float written4 = in4 + gains4[k] * out4;
            stages4[k][w] = written4;
            stages4[k][w + rows] = written4;
            in4 = out4;
        };
        stage(0);
        stage(1);
        stage(2);
        // The signal after three stages is the ambience tap.
        tap3 = in;
        tap34 = in4;
        stage(3);
        stage(4);
        stage(5);
        w = w > 0 ? w - 1 : rows - 1;
        // Each output is B times the previous frame's chain output plus A times this frame's tap;
        // outputs is updated only afterwards.
        const Lanes y = BV * outputs + AV * tap3;
        l0[i] = y[0];
        l1[i] = y[1];
        l2[i] = y[2];
        l3[i] = y[3];
        l4[i] = B * output4 + A * tap34;
        outputs = in;
        output4 = in4;
        if (masked) ++fresh;
    }
    fresh_ = fresh;
    write_ = w;
    lowIn_ = lowIn;
    lowOut_ = lowOut;
    highIn_ = highIn;
    highOut_ = highOut;
    outputs_ = outputs;
    tap3_ = tap3;
    lowIn4_ = lowIn4;
    lowOut4_ = lowOut4;
    highIn4_ = highIn4;
    highOut4_ = highOut4;
    output4_ = output4;
    tap34_ = tap34;
}

void SurroundReverbTank::process(float* const* line, int32_t numFrames) {
    // A size or density change starts fading the tank out with this block.
    if (!fading_ && requests_.load(std::memory_order_acquire) != applied_ && !busy_.load(std::memory_order_acquire)) {
        fading_ = true;
        fadeOutPhase_ = true;
        fadeOffset_ = 0.00001f;
        fadeSlope_ = 0.99999f;
        ramp_ = 1.0f;
    }
    // The fading variant also runs after a fade ends, as long as masking is still needed.
    fading_ || fresh_ < reach_ ? run<true>(line, numFrames) : run<false>(line, numFrames);
    for (int j = 0; j < 4; ++j) {
        // Filter outputs below 1e-15 are flushed so the recursion does not sink into denormals.
        if (std::fabs(lowOut_[j]) < 1e-15f) lowOut_[j] = 0.0f;
        if (std::fabs(highOut_[j]) < 1e-15f) highOut_[j] = 0.0f;
        chains_[j].tap3 = tap3_[j];
    }
    if (std::fabs(lowOut4_) < 1e-15f) lowOut4_ = 0.0f;
    if (std::fabs(highOut4_) < 1e-15f) highOut4_ = 0.0f;
    chains_[4].tap3 = tap34_;

    if (fading_) {
        // ramp_ at 0 ends a phase. After the fade-out, the swap waits until no setter is busy,
        // keeping the tank silent and retrying each block. After the fade-in, fading stops.
        if (ramp_ == 0.0f) {
            if (fadeOutPhase_) {
                if (!busy_.load(std::memory_order_acquire)) {
                    // Taking the counter now marks every request so far as served, since their
                    // latest pending values are read here; any later request starts a new fade.
                    applied_ = requests_.load(std::memory_order_acquire);
                    density_ = pendingDensity_.load(std::memory_order_relaxed);
                    updateStageGains();
                    roomSize_ = pendingRoomSize_.load(std::memory_order_relaxed);
                    updateStageOffsets();
                    fresh_ = 0;
                    reach_ = 0;
                    for (const ReverbAllpassChain& c : chains_)
                        for (const int32_t o : c.offsets) reach_ = std::max(reach_, o);
                    fadeOffset_ = 1.0f;
                    fadeSlope_ = -0.99999f;
                    fadeOutPhase_ = false;
                    ramp_ = 1.0f;
                }
            } else {
                fading_ = false;
            }
        }
    }
}

} // namespace Rux::Vy
