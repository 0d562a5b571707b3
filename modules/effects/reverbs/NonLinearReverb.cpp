/*
 * Implements the two-shape non-linear reverb. Both channels are written interleaved into one
 * circular input buffer, walked downward two floats per frame, and the dry output and the
 * pre-delayed reverb input are read from it at float offsets. setParameter and setData turn rows
 * into atomic targets and raise rebuildPending_ or dryPending_. process applies a rebuild once the
 * wet ramp is below 0.01 and a new dry delay once the dry ramp is. run<Reverse> then does the
 * per-frame work of the current shape on one diffusion buffer laid out by updateTaps.
 */
#include "modules/effects/reverbs/NonLinearReverb.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Column 0 is the multiplier g and columns 1..5 are section lengths in units of g. Rows 0..3 use g
// = 1, rows 4 and 5 use g = 2, and row 6 uses g = 3.
const int32_t NonLinearReverb::kGateTable[7][6] = {
    {1, 1512, 378, 252, 216, 168}, {1, 1680, 336, 280, 240, 210}, {1, 2520, 504, 360, 315, 280},
    {1, 3465, 693, 495, 385, 315}, {2, 2520, 504, 360, 315, 280}, {2, 3465, 693, 495, 385, 315},
    {3, 2520, 504, 360, 315, 280},
};

namespace {

const zpParameterTypeSquared kNonLinearDryDelay("%.0f", "ms", 0.0f, 1500.0f);
const zpParameterTypeSquared kNonLinearPreDelay("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeSquared kNonLinearTime("%.0f", "ms", 0.0f, 1000.0f);
const zpParameterTypeString kNonLinearShapes("Gated|Reverse");

const ParameterInfo kNonLinearReverbTable[NonLinearReverb::kNumParameters] = {
    {0, "DryDelay", 0, 0.0f, "Dry Delay", &kNonLinearDryDelay, "", 0, nullptr},
    {1, "PreDelay", 0, 0.0f, "Pre-Delay", &kNonLinearPreDelay, "", 0, nullptr},
    {2, "RevTime", 0, 0.5f, "Time", &kNonLinearTime, "", 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "LowCut", 0, 0.5f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {5, "HighCut", 0, 0.75f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Shape", 0, 0.0f, "Shape", &kNonLinearShapes, "", 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

constexpr float kNonLinearBias = 1.0e-8f;
constexpr int32_t kNonLinearReverseSteps[17] = {479,  719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                                2447, 3607, 659,  967,  1433, 2113, 3119, 4603};
constexpr int32_t kNonLinearGatedSteps[6] = {659, 971, 1433, 2113, 3119, 4603};

} // namespace

NonLinearReverb::NonLinearReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kNonLinearReverbTable, kNumParameters, kNumParameters);
}

NonLinearReverb::GatedLayout NonLinearReverb::gatedLayout(float time, float rate) {
    GatedLayout layout{};
    // e grows with Time² and the rate. At Time 1 and 48 kHz, e = 34368, which gives row 2 and g =
    // 13.
    const float e = 0.716f * time * time * rate;
    const auto te = static_cast<int32_t>(e);
    // 7560 is 3·2520, so past row 6 (g = 3 on row 2's lengths) the row-2 lengths keep scaling with
    // g = te/2520. Below it, the row is te/1100, capped at 6.
    if (e > 7560.0f) {
        layout.row = 2;
        layout.g = te / 2520;
    } else {
        layout.row = std::min(te / 1100, 6);
        layout.g = kGateTable[layout.row][0];
    }
    // h scales the six diffusion steps as g·rate/480000 and never drops under 0.005. With g = 13
    // at 48 kHz, h = 1.3.
    const float h = std::max(static_cast<float>(layout.g) * rate / 480000.0f, 0.005f);
    layout.taps[0] = 0;
    for (int32_t k = 1; k <= 6; ++k)
        layout.taps[k] = layout.taps[k - 1] + static_cast<int32_t>(static_cast<float>(kNonLinearGatedSteps[k - 1]) * h);
    // At Time 1 and 48 kHz, taps 1..6 run from 856 to 16763, and the sections add 13·(2520, 504,
    // 360, 315, 280), ending at 68490.
    for (int32_t k = 7; k <= 11; ++k) layout.taps[k] = layout.taps[k - 1] + layout.g * kGateTable[layout.row][k - 6];
    return layout;
}

void NonLinearReverb::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    const float before = unit(getParameter(index));
    zpDSP::setParameter(index, value);
    const float v = unit(value);
    // The comparison uses normalised values. Dry Delay requests a new delay even when its value is
    // unchanged.
    const bool changed = std::fabs(v - before) > 0.001f;
    switch (index) {
        case 0:
            dryPending_.store(true, std::memory_order_release);
            break;
        case 1:
        case 7:
            if (changed) rebuildPending_.store(true, std::memory_order_release);
            break;
        case 2:
            if (changed) {
                // The hold lasts 1.2·v seconds, e.g. 28800 frames at v = 0.5 and 48 kHz, and keeps
                // the wet target at 0 past the rebuild.
                hold_.store(static_cast<int32_t>(1.2f * v * sampleRate), std::memory_order_relaxed);
                rebuildPending_.store(true, std::memory_order_release);
            }
            break;
        case 4:
            lowCut_.store(reverbOnePole(zpTypes::Effects::lowCut.toPlain(v) * inverseSampleRate),
                          std::memory_order_relaxed);
            break;
        case 5:
            highCut_.store(v > 0.99f ? 1.0f : reverbOnePole(zpTypes::Effects::highCut.toPlain(v) * inverseSampleRate),
                           std::memory_order_relaxed);
            break;
        case 6:
            // Uses the same inverted mapping as the wet balance needs. Mix is re-applied because
            // its wet gain depends on Width.
            widthTarget_.store(0.5f - 0.5f * v, std::memory_order_relaxed);
            setParameter(kMixRow, getParameter(kMixRow));
            break;
        case kMixRow:
            applyMix(v);
            break;
        // Diffusion (row 3) has no case: run reads stored(3) at the start of every block.
        default:
            break;
    }
}

void NonLinearReverb::applyMix(float m) {
    const float width = stored(6);
    dryTarget_.store(1.0f - m * m, std::memory_order_relaxed);
    // Dry is 1 − m². Wet is m above 0.5 and 2m² below, scaled by 0.1 − 0.04·Width. For m = 0.5 and
    // Width 0.5 this gives dry 0.75 and wet 0.04.
    wetTarget_.store((0.1f - 0.04f * width) * (m >= 0.5f ? m : 2.0f * m * m), std::memory_order_relaxed);
}

bool NonLinearReverb::setData(int32_t id, const void*, int32_t) {
    // Only the PTCC id is taken; data and size are ignored, and any other id returns false.
    if (id != rux::fourCC("PTCC")) return false;
    // Fully wet, for this instance only: its own row default and value.
    setRowDefault(kMixRow, 1.0f);
    // The base setParameter skips this class's switch, so the targets are written directly. They
    // equal what applyMix(1) gives: dry 0 and wet 0.1 − 0.04·Width.
    zpDSP::setParameter(kMixRow, 1.0f);
    dryTarget_.store(0.0f, std::memory_order_relaxed);
    wetTarget_.store(0.1f - 0.04f * stored(6), std::memory_order_relaxed);
    return true;
}

void NonLinearReverb::updateDryDelay() {
    // Doubled because input_ holds two floats per frame. At 48 kHz, 1500 ms is 72000 frames or
    // 144000 floats, inside the 158402-float buffer.
    dryDelay_ = 2 * static_cast<int32_t>(kNonLinearDryDelay.toPlain(stored(0)) * 0.001f * sampleRate);
}

void NonLinearReverb::updateTaps() {
    rebuildPending_.store(false, std::memory_order_relaxed);
    preDelay_ = 2 * static_cast<int32_t>(kNonLinearPreDelay.toPlain(stored(1)) * 0.001f * sampleRate);
    reverse_ = stored(7) >= 0.5f;
    const float v = stored(2);
    const int32_t length = diffusion_.length;
    // One subtraction is enough. Reverse steps sum to 29131·b, at most about 1.52 of the rate, and
    // Gated taps stay under the longest tap that prepare sized the line for.
    auto reduce = [length](int32_t p) { return p >= length ? p - length : p; };
    if (reverse_) {
        const float m = std::max(v, 0.04f);
        // At Time 1 and 48 kHz, b = 2.5. The floor of 0.04 keeps b above 0 (0.004 at 48 kHz).
        const float b = m * m * sampleRate / 19200.0f;
        for (int32_t k = 1; k < 18; ++k)
            walk_.p[k] = reduce(walk_.p[k - 1] + static_cast<int32_t>(static_cast<float>(kNonLinearReverseSteps[k - 1]) * b));
        walk_.used = 18;
        walk_.markSmallest();
    } else {
        const GatedLayout layout = gatedLayout(v, sampleRate);
        gateRow_ = layout.row;
        gateMultiplier_ = layout.g;
        // While started_ is false, run writes zero into p6 and leaves P and Q at 0 until the
        // walk's marker reads 11.
        started_ = false;
        for (int32_t k = 0; k < 12; ++k) walk_.p[k] = reduce(layout.taps[k]);
        walk_.used = 12;
        walk_.marker = 0;
    }
}

bool NonLinearReverb::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    const auto span = static_cast<int32_t>(1.65f * sampleRate);
    // The Gated taps at the longest Time must fit: above about 68 kHz they
    // need more than 1.65 s of line.
    wrapLimit_ = std::max(span, gatedLayout(1.0f, sampleRate).taps[11] + 1);
    diffusion_.resize(wrapLimit_ + 1, 0);
    walk_ = {};
    // The buffer holds 2·span + 2 floats, and inputWrap_ is its last index, which is odd. Writing
    // starts at 1, every added offset is even and the length is even, so w, r and q stay odd and
    // index − 1 is never negative.
    inputWrap_ = 2 * span + 1;
    input_.resize(2 * span + 2, 0);
    inputWrite_ = 1;
    setTailLength(2 * span + 1);
    s1_ = s2_ = low_ = 0.0f;
    // Rows are applied again at the new rate; the ramps then jump to their targets, and taps, hold
    // and dry delay are set directly, so the first block is neither faded nor muted.
    replayParameters();
    width_ = {widthTarget_.load(std::memory_order_relaxed), 0.0f};
    dry_ = {dryTarget_.load(std::memory_order_relaxed), 0.0f};
    wet_ = {wetTarget_.load(std::memory_order_relaxed), 0.0f};
    updateTaps();
    // Set after updateTaps, so after prepare the Gated sections run from the first frame.
    started_ = true;
    hold_.store(0, std::memory_order_relaxed);
    updateDryDelay();
    dryPending_.store(false, std::memory_order_relaxed);
    return true;
}

int32_t NonLinearReverb::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    const bool pending =
        rebuildPending_.load(std::memory_order_acquire) || dryPending_.load(std::memory_order_acquire);
    const bool ranOut = inputSilent && tailCountdown <= 0;
    if (silenceGate(flags, args.numFrames, pending, InFlight::KeepSilent)) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        // The dry delay moves only once the dry ramp, held at 0 by run while dryPending_ is set,
        // is below 0.01. It is applied before any rebuild in the same piece.
        if (dryPending_.load(std::memory_order_acquire) && dry_.current < 0.01f) {
            dryPending_.store(false, std::memory_order_relaxed);
            updateDryDelay();
        }
        if (rebuildPending_.load(std::memory_order_acquire) && wet_.current < 0.01f) updateTaps();
        if (hold_.load(std::memory_order_relaxed) > 0) hold_.fetch_sub(frames, std::memory_order_relaxed);
        const Channels io = channels(args, offset, 2);
        // The shape is read per piece, so a rebuild earlier in this piece already selects the new
        // run.
        reverse_ ? run<true>(io, frames) : run<false>(io, frames);
    });
    if (!ranOut) scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

template <bool Reverse>
void NonLinearReverb::run(const Channels& io, int32_t frames) {
    float* stereo = input_.data;
    const int32_t stereoLength = input_.length;
    const int32_t stereoWrap = inputWrap_;
    int32_t w = inputWrite_;
    // Writes move downward two floats per frame, so the index D floats above w holds the frame
    // written D/2 frames ago. With D = 0, the current frame is read, since it is written before
    // the reads.
    int32_t q = w + dryDelay_;
    if (q >= stereoLength) q -= stereoLength;
    int32_t r = w + preDelay_;
    if (r >= stereoLength) r -= stereoLength;
    auto down2 = [stereoWrap](int32_t& p) {
        p -= 2;
        if (p < 0) p = stereoWrap;
    };

    const float d = stored(3);
    // All allpass gains scale with k. Diffusion 1 gives G 0.69..0.19 and R 0.64..0.14, and
    // Diffusion 0 scales them by 0.4.
    const float k = 0.4f + 0.6f * d;
    const float G[6] = {0.69f * k, 0.59f * k, 0.49f * k, 0.39f * k, 0.29f * k, 0.19f * k};
    const float R[6] = {0.64f * k, 0.54f * k, 0.44f * k, 0.34f * k, 0.24f * k, 0.14f * k};
    const float storedWidth = widthTarget_.load(std::memory_order_relaxed);
    // Reverse remaps the stored width 0.5..0 to 0..0.33.
    width_.begin(Reverse ? 0.33f - 0.66f * storedWidth : storedWidth, smoothingStep);
    dry_.begin(dryPending_.load(std::memory_order_relaxed) ? 0.0f : dryTarget_.load(std::memory_order_relaxed),
               smoothingStep);
    const bool muted = rebuildPending_.load(std::memory_order_relaxed) || hold_.load(std::memory_order_relaxed) > 0;
    wet_.begin(muted ? 0.0f : wetTarget_.load(std::memory_order_relaxed), smoothingStep);

    const float hc = highCut_.load(std::memory_order_relaxed);
    const float lc = lowCut_.load(std::memory_order_relaxed);
    // Reverse feeds four times the input gain of Gated.
    const float scale = Reverse ? 8.0f : 2.0f;
    float* line = diffusion_.data;
    ReverbWrapWalk<18> walk = walk_;
    const int32_t wrapLimit = wrapLimit_;
    float s1 = s1_, s2 = s2_, low = low_;
    bool started = started_;
    // One allpass on the shared line, reading at p[n] and writing at p[n−1].
    auto stage = [&](int32_t n, float g, float in) {
        const float y = line[walk.p[n]] - g * in;
        line[walk.p[n - 1]] = in + g * y;
        return y;
    };

    for (int32_t i = 0; i < frames; ++i) {
        stereo[w] = io.in[0][i];
        stereo[w - 1] = io.in[1][i];
        down2(w);
        // The mono sum of the pre-delayed frame: left at r, right at r − 1.
        const float a = stereo[r] + stereo[r - 1];
        down2(r);
        const float x = scale * a + kNonLinearBias;
        // Two one-poles in series form the high cut; low tracks s2 at Low Cut and is subtracted
        // from it.
        s1 += hc * (x - s1);
        s2 += hc * (s1 - s2);
        low += lc * (s2 - low);
        const float u = s2 - low + kNonLinearBias;

        float outWetL, outWetR;
        const float width = width_.next();
        if constexpr (Reverse) {
            float y = u;
            // Stages 1..5 give side. Stages 6..11 continue from it with the R gains to give main,
            // and stages 12..17 run side again with the G gains.
            for (int32_t n = 1; n <= 5; ++n) y = stage(n, G[n - 1], y);
            const float side = y;
            for (int32_t n = 6; n <= 11; ++n) y = stage(n, R[n - 6], y);
            const float main = y;
            y = side;
            for (int32_t n = 12; n <= 17; ++n) y = stage(n, G[n - 12], y);
            const float s = y;
            outWetL = main - width * s;
            // Only the right side is scaled by 1.155.
            outWetR = 1.155f * (main + width * s);
        } else {
            float y = u;
            for (int32_t n = 1; n <= 6; ++n) y = stage(n, G[n - 1], y);
            float P = 0.0f, Q = 0.0f;
            if (started) {
                // Each section slot is rewritten from xs and the next slot's value, and P and Q
                // combine the four read values with xs.
                line[walk.p[6]] = y;
                const float xs = y - line[walk.p[7]];
                const float a8 = line[walk.p[8]];
                const float a9 = line[walk.p[9]];
                const float a10 = line[walk.p[10]];
                const float a11 = line[walk.p[11]];
                line[walk.p[7]] = a8 + xs;
                line[walk.p[8]] = xs + a9;
                line[walk.p[9]] = xs + a10;
                line[walk.p[10]] = xs + a11;
                P = a8 + xs - a9 + a11;
                Q = a8 + xs - a9 + a10;
            } else {
                line[walk.p[6]] = 0.0f;
            }
            // A width of 0.5 (v = 0) makes both sides (P + Q)/2, while a width of 0 leaves P on
            // the left and Q on the right.
            const float c = width * (P - Q);
            outWetL = P - c;
            outWetR = Q + c;
        }
        walk.step(wrapLimit);
        if constexpr (!Reverse) {
            // started turns true the first time the marker reads 11 after a step.
            if (!started && walk.marker == 11) started = true;
        }

        const float dry = dry_.next();
        const float wet = wet_.next();
        // Dry comes from the delayed frame: left at q, right at q − 1.
        io.out[0][i] = dry * stereo[q] + wet * outWetL;
        io.out[1][i] = dry * stereo[q - 1] + wet * outWetR;
        down2(q);
    }
    inputWrite_ = w;
    walk_ = walk;
    s1_ = s1;
    s2_ = s2;
    low_ = low;
    started_ = started;
}

zpDSP* createNonLinearReverb(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<NonLinearReverb>(parent, streamInfo);
}

} // namespace Rux::Vy
