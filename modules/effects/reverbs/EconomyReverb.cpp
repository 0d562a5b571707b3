/*
 * Implements the low-cost stereo reverb. setParameter turns each normalised row into atomic
 * targets and coefficients, and process runs run() over the pieces of each block on the audio
 * side. run band-limits the summed input, diffuses it through allpass stages whose positions share
 * one circular buffer, feeds four damped tank lines, and mixes tap differences into two wet sides
 * with smoothed width, dry and wet gains. A Size or Pre-Delay change only raises retapPending_ and
 * a hold. process calls updateTaps once the wet ramp has fallen under 0.01, and run keeps the wet
 * target at 0 until the hold has counted down.
 */
#include "modules/effects/reverbs/EconomyReverb.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared kEconomyPreDelay("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeSquared kEconomyTime("%.1f", "s", 0.5f, 10.0f);

const ParameterInfo kEconomyReverbTable[EconomyReverb::kNumParameters] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &kEconomyPreDelay, "", 0, nullptr},
    {1, "RevTime", 0, 0.5f, "Time", &kEconomyTime, "", 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {3, "HighCut", 0, 0.75f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {4, "Damping", 0, 0.75f, "Damping", &zpTypes::Effects::highCut, "", 0, nullptr},
    {5, "Size", 0, 1.0f, "Size", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Added to the summed input and again after the low cut, so the values fed to the filters and the
// allpass line do not settle at exact zero.
constexpr float kEconomyBias = 1.0e-8f;

} // namespace

EconomyReverb::EconomyReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kEconomyReverbTable, kNumParameters, kNumParameters);
}

float EconomyReverb::cutoffCoefficient(int32_t index, float x) const {
    const ParameterInfo& row = kEconomyReverbTable[index];
    return reverbOnePole(row.type->toPlain(x) * inverseSampleRate);
}

void EconomyReverb::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    const float before = getParameter(index);
    zpDSP::setParameter(index, value);
    const float v = unit(value);
    switch (index) {
        case 0:
        case 5:
            // A change of 0.001 or less, or a repeat of the same value, neither retaps nor mutes.
            if (std::fabs(v - unit(before)) > 0.001f) {
                retapPending_.store(true, std::memory_order_release);
                // The hold is in frames: 0.2 s for Pre-Delay and 0.5 s for Size, e.g. 9600 or
                // 24000 at 48 kHz. process subtracts each piece's frames from it.
                hold_.store(static_cast<int32_t>((index == 0 ? 0.2f : 0.5f) * sampleRate), std::memory_order_relaxed);
            }
            break;
        case 1: {
            // Feedback t runs from 0 at v = 0 to about 0.918 at v = 1, and the two last allpass
            // gains follow it. At v = 0.5: t ≈ 0.7135, k ≈ 0.408, gainA ≈ 0.758, gainB ≈ 0.708.
            const float t = 1.0f - std::exp(-2.5f * v);
            const float k = 0.5f * (t + 0.5f * (t - t * t));
            feedback_.store(t, std::memory_order_relaxed);
            gainA_.store(k + 0.35f, std::memory_order_relaxed);
            gainB_.store(k + 0.3f, std::memory_order_relaxed);
            break;
        }
        case 2:
            lowCut_.store(cutoffCoefficient(2, v), std::memory_order_relaxed);
            break;
        case 3:
            // Above 0.99 the coefficient is 1, so the one-pole follows its input exactly and the
            // stage has no effect; Damping below does the same.
            highCut_.store(v > 0.99f ? 1.0f : cutoffCoefficient(3, v), std::memory_order_relaxed);
            break;
        case 4:
            damping_.store(v > 0.99f ? 1.0f : cutoffCoefficient(4, v), std::memory_order_relaxed);
            break;
        case 6:
            // Stored inverted: v = 0 gives 0.5 and v = 1 gives 0. Mix is re-applied because the
            // wet gain depends on Width.
            widthTarget_.store(0.5f - 0.5f * v, std::memory_order_relaxed);
            setParameter(7, getParameter(7));
            break;
        case 7:
            applyMix(v);
            break;
        default:
            break;
    }
}

void EconomyReverb::applyMix(float m) {
    const float width = stored(6);
    // Dry falls as 1 − m². The wet curve 2m² meets m at m = 0.5, so it is continuous there. For m
    // = 0.5 and Width 0.5 this gives dry 0.75 and wet (0.37 − 0.05)·0.5 = 0.16.
    dryTarget_.store(1.0f - m * m, std::memory_order_relaxed);
    wetTarget_.store((0.37f - 0.1f * width) * (m >= 0.5f ? m : 2.0f * m * m), std::memory_order_relaxed);
}

void EconomyReverb::updateTaps() {
    retapPending_.store(false, std::memory_order_relaxed);
    const float s = stored(5);
    // Size maps to 0.45..0.99 of the tank length. At 48 kHz the tank holds 9600 frames, and s = 1
    // gives L = 9504.
    tankDelay_ = (0.45f + 0.54f * (2.0f * s - s * s)) * static_cast<float>(tankLength_);
    const float u = 0.181f * tankDelay_;
    const auto preDelay = static_cast<int32_t>(kEconomyPreDelay.toPlain(stored(0)) * 0.001f * sampleRate);
    const int32_t steps[7] = {static_cast<int32_t>(0.1706f * u), static_cast<int32_t>(0.2586f * u),
                              static_cast<int32_t>(0.3344f * u), static_cast<int32_t>(0.4271f * u),
                              static_cast<int32_t>(0.7309f * u), static_cast<int32_t>(u), preDelay + 1};
    const int32_t length = diffusion_.length;
    // p[0] stays where the walk is, and each later position lies one step further. The six u-steps
    // sum to about 2.92·u, which is at most 0.105 of the rate, and the pre-delay is at most 0.25
    // of it. Both stay under the 0.5 s line, so one subtraction wraps each position.
    for (int32_t k = 1; k < 8; ++k) {
        int32_t p = walk_.p[k - 1] + steps[k - 1];
        if (p >= length) p -= length;
        walk_.p[k] = p;
    }
    walk_.markSmallest();
}

int32_t EconomyReverb::lineDelay(int32_t line) const {
    float product = tankDelay_;
    for (int32_t i = 0; i < line; ++i) product *= 0.79f;
    return static_cast<int32_t>(product);
}

bool EconomyReverb::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    wrapLimit_ = static_cast<int32_t>(0.5f * sampleRate);
    diffusion_.resize(wrapLimit_ + 1, 0);
    walk_ = {};
    setTailLength(wrapLimit_);
    tankLength_ = static_cast<int32_t>(0.2f * sampleRate);
    tankWrite_ = 0;
    for (FloatBuffer& line : tank_) line.resize(tankLength_, 0);
    high_ = low_ = 0.0f;
    for (float& d : d_) d = 0.0f;
    // Rows are applied again at the new rate, and the ramps then jump to their targets with no
    // increment, so the first block neither fades in nor out. updateTaps then clears any retap
    // request, and the hold is zeroed so that block is not muted.
    replayParameters();
    width_.current = widthTarget_.load(std::memory_order_relaxed);
    dry_.current = dryTarget_.load(std::memory_order_relaxed);
    wet_.current = wetTarget_.load(std::memory_order_relaxed);
    width_.increment = dry_.increment = wet_.increment = 0.0f;
    updateTaps();
    hold_.store(0, std::memory_order_relaxed);
    return true;
}

int32_t EconomyReverb::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    const bool pending = retapPending_.load(std::memory_order_acquire);
    // Taken before silenceGate, so the output scan is skipped only when the input is silent and
    // the tail had already run out on entry.
    const bool ranOut = inputSilent && tailCountdown <= 0;
    if (silenceGate(flags, args.numFrames, pending, InFlight::KeepSilent)) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        // Taps move only while the wet ramp is below 0.01, so the jump in diffusion positions is
        // not heard. Until then, run ramps the wet gain toward 0.
        if (retapPending_.load(std::memory_order_acquire) && wet_.current < 0.01f) updateTaps();
        if (hold_.load(std::memory_order_relaxed) > 0) hold_.fetch_sub(frames, std::memory_order_relaxed);
        run(channels(args, offset, 2), frames);
    });
    if (!ranOut) scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

void EconomyReverb::run(const Channels& io, int32_t frames) {
    const int32_t tankLength = tankLength_;
    int32_t w = tankWrite_;
    // Read positions of the block, each product formed from the previous one.
    const float l0 = tankDelay_;
    const float l1 = 0.79f * l0;
    const float l2 = 0.79f * l1;
    const float l3 = 0.79f * l2;
    const float la = 0.72f * l3;
    const float lb = 0.79f * la;
    // The read index lies int(delay) frames behind w and is wrapped once. Every delay is at most
    // 0.99 of the tank length, so one addition suffices.
    auto back = [&](float delay) {
        const int32_t r = w - static_cast<int32_t>(delay);
        return r < 0 ? r + tankLength : r;
    };
    // Each read index advances with w after w's pre-increment, so a read at r0 returns the value
    // written int(l0) frames earlier.
    int32_t r0 = back(l0), r1 = back(l1), r2 = back(l2), r3 = back(l3), ra = back(la), rb = back(lb);

    // Wet heads to 0 while a retap waits or the hold runs; width and dry keep their targets.
    const bool muted = retapPending_.load(std::memory_order_relaxed) || hold_.load(std::memory_order_relaxed) > 0;
    width_.begin(widthTarget_.load(std::memory_order_relaxed), smoothingStep);
    dry_.begin(dryTarget_.load(std::memory_order_relaxed), smoothingStep);
    wet_.begin(muted ? 0.0f : wetTarget_.load(std::memory_order_relaxed), smoothingStep);

    const float t = feedback_.load(std::memory_order_relaxed);
    const float gA = gainA_.load(std::memory_order_relaxed);
    const float gB = gainB_.load(std::memory_order_relaxed);
    const float lowCut = lowCut_.load(std::memory_order_relaxed);
    const float highCut = highCut_.load(std::memory_order_relaxed);
    const float damping = damping_.load(std::memory_order_relaxed);
    // Four fixed 0.5 stages, then the two gains that depend on Time.
    const float gains[6] = {0.5f, 0.5f, 0.5f, 0.5f, gA, gB};
    float* buf = diffusion_.data;
    float* line0 = tank_[0].data;
    float* line1 = tank_[1].data;
    float* line2 = tank_[2].data;
    float* line3 = tank_[3].data;
    float h = high_, l = low_;
    float d0 = d_[0], d1 = d_[1], d2 = d_[2], d3 = d_[3];
    ReverbWrapWalk<8> walk = walk_;
    const int32_t wrapLimit = wrapLimit_;
    auto advance = [tankLength](int32_t& r) {
        if (++r >= tankLength) r = 0;
    };

    for (int32_t i = 0; i < frames; ++i) {
        const float inL = io.in[0][i];
        const float inR = io.in[1][i];
        const float x = inL + inR + kEconomyBias;
        // h low-passes the mono sum at High Cut, l low-passes h at Low Cut, and h − l keeps the
        // band between them.
        h += highCut * (x - h);
        l += lowCut * (h - l);
        float in = h - l + kEconomyBias;
        // Each allpass stage reads its delayed value at p[k] and writes its input mix at p[k−1],
        // so all six stages share the one buffer.
        for (int32_t k = 1; k <= 6; ++k) {
            const float g = gains[k - 1];
            const float y = buf[walk.p[k]] - g * in;
            buf[walk.p[k - 1]] = in + g * y;
            in = y;
        }
        // The diffused signal goes in at p6 and comes out at p7, the pre-delay step further on.
        buf[walk.p[6]] = in;
        const float s = buf[walk.p[7]];
        walk.step(wrapLimit);

        if (++w >= tankLength) w = 0;
        // Each line takes s − t·(d_i − ½·Σd): minus t times the Householder mix of the four damped
        // outputs.
        const float y = s + 0.5f * t * (d0 + d1 + d2 + d3);
        line0[w] = y - t * d0;
        line1[w] = y - t * d1;
        line2[w] = y - t * d2;
        line3[w] = y - t * d3;
        advance(r0);
        advance(r1);
        advance(r2);
        advance(r3);
        advance(ra);
        advance(rb);
        // Damping one-poles on the feedback path; a coefficient of 1 passes the tap unchanged.
        d0 += damping * (line0[r0] - d0);
        d1 += damping * (line1[r1] - d1);
        d2 += damping * (line2[r2] - d2);
        d3 += damping * (line3[r3] - d3);
        const float a = line2[rb] - line2[r2];
        const float b = line3[r3] - line3[ra];

        const float width = width_.next();
        const float dry = dry_.next();
        const float wet = wet_.next();
        // A width of 0.5 (stored from v = 0) makes both sides s + (a + b)/2. A width of 0 (v = 1)
        // leaves s + b on the left and s + a on the right.
        const float c = width * (a - b);
        io.out[0][i] = wet * (s + b + c) + dry * inL;
        io.out[1][i] = wet * (s + a - c) + dry * inR;
    }
    // The loop works on local copies, and the state goes back to the members only after the block.
    tankWrite_ = w;
    walk_ = walk;
    high_ = h;
    low_ = l;
    d_[0] = d0;
    d_[1] = d1;
    d_[2] = d2;
    d_[3] = d3;
}

zpDSP* createEconomyReverb(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<EconomyReverb>(parent, streamInfo);
}

} // namespace Rux::Vy
