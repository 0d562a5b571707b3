/*
 * Runs a stereo spring reverb. The control side turns normalised rows into atomic targets, and the
 * audio thread ramps toward them once per block. prepare sizes the rings and the tank from the
 * sample rate, picks the decimation factor and the response, and starts every ramp at its target.
 * process splits each block into pieces and calls run, which keeps all delay positions, filter
 * states and the decimation ring in members between calls. A pre-delay change mutes the wet side
 * until three things have happened: the wet gain has faded, the read position has moved, and 0.1 s
 * of frames have passed since the change.
 */
#include "modules/effects/reverbs/SpringReverb.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/reverbs/ReverbTables.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared kSpringPreDelay("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeExp kSpringTime("%.1f", "s", 1.0f, 10.0f);

const ParameterInfo kSpringReverbTable[SpringReverb::kNumParameters] = {
    {0, "PreDelay", 0, 0.1f, "Pre Delay", &kSpringPreDelay, "", 0, nullptr},
    {1, "RevTime", 0, 0.6f, "Time", &kSpringTime, "", 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Width", 0, 0.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// A tiny constant added to the summed input and to the shelf output, so neither path is fed exact
// zeros.
constexpr float kSpringBias = 1.0e-8f;

} // namespace

SpringReverb::SpringReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    antiAlias_.init();
    interpolation_.init();
    bindParameterTable(kSpringReverbTable, kNumParameters, kNumParameters);
}

void SpringReverb::setParameter(int32_t index, float value) {
    // Out-of-range rows are ignored; before is the row's previous value, read before the store so
    // a pre-delay move can be measured.
    if (index < 0 || index >= totalCount_) return;
    const float before = unit(getParameter(index));
    zpDSP::setParameter(index, value);
    const float v = unit(value);
    switch (index) {
        case 0:
            // Moves under 0.001 leave the pre-delay alone. Otherwise run ramps wet toward 0 while
            // pending or hold is set, process moves the read position once wet is below 0.0001,
            // and hold keeps the mute for 0.1 s of frames from now.
            if (std::fabs(v - before) > 0.001f) {
                hold_.store(static_cast<int32_t>(0.1f * sampleRate), std::memory_order_relaxed);
                preDelayPending_.store(true, std::memory_order_release);
            }
            break;
        case 1:
            // Tank feedback gain spans 0.5 at v = 0 to 0.9 at v = 1; the Diffusion row is replayed
            // because g2 also reads this row.
            tankGainTarget_.store(0.4f * v + 0.5f, std::memory_order_relaxed);
            setParameter(3, getParameter(3));
            break;
        case 2: {
            // Corner is 100 Hz plus 1000 v^2 Hz (350 Hz at v = 0.5). The shelf gain 4(1 - v)^2 - 1
            // goes from 3 at v = 0 (lows x4), through 0 at v = 0.5, to -1 at v = 1, where z + s x
            // shelf removes the low-passed part entirely.
            const float corner = 100.0f + 1000.0f * v * v;
            cornerTarget_.store(reverbOnePole(corner * inverseSampleRate), std::memory_order_relaxed);
            shelfTarget_.store(4.0f * (1.0f - v) * (1.0f - v) - 1.0f, std::memory_order_relaxed);
            break;
        }
        case 3:
            // g1 drives stages 1 and 2 and g2 stages 3 and 4; g2 also scales with Time: Time 0.6
            // and Diffusion 1 give (0.09 + 0.25) x 2 = 0.68.
            g1Target_.store(0.5f * v, std::memory_order_relaxed);
            g2Target_.store((0.15f * stored(1) + 0.25f) * (v + 1.0f), std::memory_order_relaxed);
            break;
        case 4:
            // Width 0.5 (v = 0) folds both tank taps equally into each side, giving mono; 0 (v =
            // 1) keeps F left and G right. Mix is replayed because its wet level reads the Width
            // row.
            widthTarget_.store(0.5f - 0.5f * v, std::memory_order_relaxed);
            setParameter(kMixRow, getParameter(kMixRow));
            break;
        case kMixRow:
            applyMix(v);
            break;
        default:
            break;
    }
}

void SpringReverb::applyMix(float m) {
    const float width = stored(4);
    // Dry falls as 1 - m^2. Wet rises as m^2 up to m = 0.5 and as 0.5 m beyond; both give 0.25 at
    // m = 0.5, so the curve is continuous. At m = 1 and Width 0, wet is 0.4 x 0.5 = 0.2 and dry is
    // 0.
    dryTarget_.store(1.0f - m * m, std::memory_order_relaxed);
    wetTarget_.store((0.4f - 0.07f * width) * (m <= 0.5f ? m * m : 0.5f * m), std::memory_order_relaxed);
}

bool SpringReverb::setData(int32_t id, const void*, int32_t) {
    // Only "PTCC" is accepted. The row is stored through zpDSP::setParameter, which skips
    // applyMix, so the targets are written here with the values applyMix(1) would give.
    if (id != rux::fourCC("PTCC")) return false;
    // Fully wet, for this instance only: its own row default and value.
    setRowDefault(kMixRow, 1.0f);
    zpDSP::setParameter(kMixRow, 1.0f);
    dryTarget_.store(0.0f, std::memory_order_relaxed);
    wetTarget_.store(0.2f - 0.035f * stored(4), std::memory_order_relaxed);
    return true;
}

void SpringReverb::updatePreDelay() {
    preDelayPending_.store(false, std::memory_order_relaxed);
    // Milliseconds from the row become samples. tankLengthFloat_ is refreshed here too, so prepare
    // relies on this call to carry its new tank length into run.
    preDelay_ = static_cast<int32_t>(kSpringPreDelay.toPlain(stored(0)) * 0.001f * sampleRate);
    tankLengthFloat_ = static_cast<float>(tankLength_);
}

bool SpringReverb::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    write_ = 0;
    // The input ring holds 0.65 s, which also sets the tail length. Each tank line holds 0.2 s
    // plus one sample, so tankLength_ is a valid index.
    wrapLimit_ = static_cast<int32_t>(0.65f * sampleRate);
    input_.resize(wrapLimit_ + 1, 0);
    setTailLength(wrapLimit_);
    tankWrite_ = 0;
    tankLength_ = static_cast<int32_t>(0.2f * sampleRate);
    for (FloatBuffer& line : tank_) line.resize(tankLength_ + 1, 0);
    shelfState_ = 0.0f;
    for (float& d : d_) d = 0.0f;
    damping_ = reverbOnePole(2500.0f * inverseSampleRate);
    for (ParallelAllpassFilter* f : {&antiAlias_, &interpolation_}) {
        f->init();
        f->setCutoff(11000.0f * inverseSampleRate);
    }
    held_ = 0.0f;
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    countdown_ = 1;
    ringPosition_ = 1;
    factor_ = 3;
    // The decimation factor is 3 up to 64 kHz and doubles each time the rate is halved. At 96 kHz,
    // r = 48 kHz and the factor is 6, so table B is used; 44.1 kHz keeps factor 3 with table A.
    float r = sampleRate;
    while (r > 64000.0f) {
        r *= 0.5f;
        factor_ *= 2;
    }
    table_ = r > 46000.0f ? kSpringResponseB : kSpringResponseA;
    taps_ = r > 46000.0f ? 266 : 244;
    replayParameters();
    const float step = smoothingStep;
    // Every ramp starts at its target with no increment, so the first block after prepare does not
    // glide from stale values.
    for (auto [ramp, target] : {std::pair{&width_, &widthTarget_}, std::pair{&dry_, &dryTarget_},
                                std::pair{&wet_, &wetTarget_}, std::pair{&tankGain_, &tankGainTarget_},
                                std::pair{&g1_, &g1Target_}, std::pair{&g2_, &g2Target_},
                                std::pair{&corner_, &cornerTarget_}, std::pair{&shelf_, &shelfTarget_}}) {
        *ramp = {target->load(std::memory_order_relaxed), 0.0f};
    }
    (void)step;
    // Hold is cleared here and the pending flag inside updatePreDelay, so a fresh start is not
    // muted.
    hold_.store(0, std::memory_order_relaxed);
    updatePreDelay();
    return true;
}

int32_t SpringReverb::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    const bool pending = preDelayPending_.load(std::memory_order_acquire);
    // Computed before silenceGate, so the tail scan at the end is skipped only when the input was
    // already silent with the tail run out on entry.
    const bool ranOut = inputSilent && tailCountdown <= 0;
    if (silenceGate(flags, args.numFrames, pending, InFlight::KeepSilent)) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        // The pre-delay moves only once the wet ramp is near zero, so the jump is not heard; the
        // check repeats per piece as the fade progresses.
        if (preDelayPending_.load(std::memory_order_acquire) && wet_.current < 0.0001f) updatePreDelay();
        if (hold_.load(std::memory_order_relaxed) > 0) hold_.fetch_sub(frames, std::memory_order_relaxed);
        run(channels(args, offset, 2), frames);
    });
    if (!ranOut) scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

void SpringReverb::run(const Channels& io, int32_t frames) {
    const int32_t n = input_.length;
    const int32_t wrapLimit = wrapLimit_;
    // Every position counts down one per frame and wraps to the top index, so a read at write + d
    // returns what was written d frames earlier. reduce subtracts one length, which is enough for
    // sums below twice the length.
    auto reduce = [](int32_t p, int32_t length) { return p >= length ? p - length : p; };
    auto down = [wrapLimit](int32_t& p) {
        if (--p < 0) p = wrapLimit;
    };
    int32_t wp = write_;
    int32_t p0 = reduce(wp + preDelay_, n);
    // The input taps are the pre-delay and 38 ms beyond it. The allpass chain shares this ring,
    // starting 0.29 s past the write, beyond the 250 + 38 ms the input reads reach.
    int32_t p1 = reduce(p0 + static_cast<int32_t>(0.038f * sampleRate), n);
    int32_t t[5];
    t[0] = reduce(wp + static_cast<int32_t>(0.29f * sampleRate), n);
    // Allpass stage delays shrink by 0.72 per stage: at 48 kHz the tank is 9600 samples, giving
    // 2640, 1900, 1368 and 985.
    const float a = 0.275f * tankLengthFloat_;
    float stageDelay = a;
    for (int32_t k = 1; k <= 4; ++k) {
        t[k] = reduce(t[k - 1] + static_cast<int32_t>(stageDelay), n);
        stageDelay *= 0.72f;
    }
    const int32_t tankLength = tankLength_;
    const int32_t tankSpan = tankLength + 1;
    const float tl = tankLengthFloat_;
    // The line delays are tl, 0.72 tl, 0.72^2 tl and 0.72^3 tl (9600, 6912, 4976 and 3583 at 48
    // kHz). ro, 5% of the shortest (179), is the short tap for F and G.
    const float tl1 = 0.72f * tl;
    const float tl2 = 0.72f * tl1;
    const float tl3 = 0.72f * tl2;
    const float tlo = 0.05f * tl3;
    int32_t h = tankWrite_;
    int32_t rm = reduce(h + static_cast<int32_t>(tl), tankSpan);
    int32_t rl = reduce(h + static_cast<int32_t>(tl1), tankSpan);
    int32_t rK = reduce(h + static_cast<int32_t>(tl2), tankSpan);
    int32_t rk = reduce(h + static_cast<int32_t>(tl3), tankSpan);
    int32_t ro = reduce(h + static_cast<int32_t>(tlo), tankSpan);
    auto tankDown = [tankLength](int32_t& p) {
        if (--p < 0) p = tankLength;
    };

    const float step = smoothingStep;
    // Wet aims at 0 while a pre-delay move is pending or held; every other ramp heads for its
    // target.
    const bool muted = preDelayPending_.load(std::memory_order_relaxed) || hold_.load(std::memory_order_relaxed) > 0;
    g1_.begin(g1Target_.load(std::memory_order_relaxed), step);
    g2_.begin(g2Target_.load(std::memory_order_relaxed), step);
    tankGain_.begin(tankGainTarget_.load(std::memory_order_relaxed), step);
    corner_.begin(cornerTarget_.load(std::memory_order_relaxed), step);
    shelf_.begin(shelfTarget_.load(std::memory_order_relaxed), step);
    width_.begin(widthTarget_.load(std::memory_order_relaxed), step);
    dry_.begin(dryTarget_.load(std::memory_order_relaxed), step);
    wet_.begin(muted ? 0.0f : wetTarget_.load(std::memory_order_relaxed), step);

    float* buf = input_.data;
    float* line0 = tank_[0].data;
    float* line1 = tank_[1].data;
    float* line2 = tank_[2].data;
    float* line3 = tank_[3].data;
    float d0 = d_[0], d1 = d_[1], d2 = d_[2], d3 = d_[3];
    const float damping = damping_;
    float s = shelfState_;
    float held = held_;
    int32_t countdown = countdown_;
    int32_t position = ringPosition_;
    const int32_t factor = factor_;
    const float* table = table_;
    const int32_t taps = taps_;

    for (int32_t i = 0; i < frames; ++i) {
        const float inL = io.in[0][i];
        const float inR = io.in[1][i];
        buf[wp] = inL + inR + kSpringBias;
        down(wp);
        const float x = 0.5f * buf[p1] + buf[p0];
        down(p0);
        down(p1);
        const float y = processParallelAllpass(antiAlias_, x);
        // Every factor-th frame, the anti-aliased sample enters the ring, written twice 1000 apart
        // so ring_ + position is one run, newest first. held becomes its dot product with the
        // response and is repeated between updates, then smoothed by the interpolation filter.
        // With at most 266 taps, position + taps stays under 2000.
        if (--countdown <= 0) {
            countdown = factor;
            if (--position < 0) position = kRingLength - 1;
            ring_[position] = y;
            ring_[position + kRingLength] = y;
            held = reverbDot(table, ring_ + position, taps);
        }
        const float z = processParallelAllpass(interpolation_, held);
        // s is a one-pole low-pass at the Low Cut corner; adding s x shelf lifts or removes the
        // lows.
        s += corner_.current * (z - s);
        const float X = z + (s * shelf_.current + kSpringBias);
        corner_.next();
        shelf_.next();

        float in = X;
        // Four Schroeder allpass stages in the input ring: each reads its delayed sample at t[k]
        // and writes at t[k - 1], and t[4] is only moved.
        for (int32_t k = 1; k <= 4; ++k) {
            const float g = k <= 2 ? g1_.current : g2_.current;
            const float yk = buf[t[k]] - g * in;
            buf[t[k - 1]] = in + g * yk;
            down(t[k - 1]);
            in = yk;
        }
        down(t[4]);
        g1_.next();
        g2_.next();
        const float g = tankGain_.next();
        tankDown(h);
        const float v = 0.5f * (in + g * (d0 + d1 + d2 + d3));
        line0[h] = v - g * d0;
        line1[h] = v - g * d1;
        line2[h] = v - g * d2;
        line3[h] = v - g * d3;
        tankDown(rm);
        tankDown(rl);
        tankDown(rK);
        tankDown(rk);
        tankDown(ro);
        d0 = line0[rm];
        const float F = line0[ro];
        d1 = line1[rl];
        const float G = line1[ro];
        d2 += damping * (line2[rK] - d2);
        d3 += damping * (line3[rk] - d3);

        const float width = width_.next();
        const float dry = dry_.next();
        const float wet = wet_.next();
        // c moves part of each tap to the other side: width 0.5 gives both sides X + (F + G) / 2,
        // and width 0 keeps F left and G right.
        const float c = width * (G - F);
        io.out[0][i] = wet * (X + F + c) + dry * inL;
        io.out[1][i] = wet * (X + G - c) + dry * inR;
    }
    write_ = wp;
    tankWrite_ = h;
    d_[0] = d0;
    d_[1] = d1;
    d_[2] = d2;
    d_[3] = d3;
    shelfState_ = s;
    held_ = held;
    countdown_ = countdown;
    ringPosition_ = position;
}

zpDSP* createSpringReverb(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SpringReverb>(parent, streamInfo);
}

} // namespace Rux::Vy
