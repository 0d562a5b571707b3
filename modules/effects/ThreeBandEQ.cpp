#include "modules/effects/ThreeBandEQ.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

void zpParameterTypeQ::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, format_ ? format_ : "%.2f", 1.0 / (2.0 - 1.9 * static_cast<double>(x)));
}

double zpParameterTypeQ::fromText(const char* text, double x) const {
    float q = 0.5f + 9.5f * static_cast<float>(x);
    if (text) std::sscanf(text, "%f", &q);
    if (!(q >= 0.5f)) return 0.0;
    if (q > 10.0f) return 1.0;
    return (2.0 - 1.0 / q) * 0.5263158;
}

namespace {

const zpParameterTypeCutBoost kBandGain("%+.1f", "dB", -15.0f, 15.0f);
const zpParameterTypeExp kThreeBandEQLowFreq(nullptr, "Hz", 20.0f, 1000.0f);
const zpParameterTypeExp kMidFreq(nullptr, "Hz", 40.0f, 16000.0f);
const zpParameterTypeQ kMidQ("%.2f", nullptr, 0.5f, 10.0f);
const zpParameterTypeExp kThreeBandEQHighFreq(nullptr, "Hz", 2000.0f, 20000.0f);
const zpParameterTypeCutBoost kThreeBandEQOutput("%+.1f", "dB", -20.0f, 20.0f);

const ParameterInfo kThreeBandEQTable[] = {
    {0, "LowGain", 0, 0.5f, "Low Gain", &kBandGain, "", 0, nullptr},
    {1, "LowFreq", 0, 0.5f, "Low Freq", &kThreeBandEQLowFreq, "", 0, nullptr},
    {2, "MidGain", 0, 0.5f, "Mid Gain", &kBandGain, "", 0, nullptr},
    {3, "MidFreq", 0, 0.5f, "Mid Freq", &kMidFreq, "", 0, nullptr},
    {4, "MidQ", 0, 0.5f, "Mid Q", &kMidQ, "", 0, nullptr},
    {5, "HighGain", 0, 0.5f, "High Gain", &kBandGain, "", 0, nullptr},
    {6, "HighFreq", 0, 0.5f, "High Freq", &kThreeBandEQHighFreq, "", 0, nullptr},
    {7, "Output", 0, 0.5f, "Output", &kThreeBandEQOutput, "", 0, nullptr},
};

constexpr float kFlatMid = 0.01f;
constexpr float kStateFloor = 0.00000001f;
// The mid frequency's law: 40 Hz x 400^x3.
constexpr float kMidFreqLog = 5.9914645f;  // ln 400
// A falling gain's speed-up while moves are ordered.
constexpr float kFallSpeedUp = 3.0f;
// The longest a move waits for the moves before it.
constexpr float kMaxWaitSeconds = 0.1f;

bool isGainRow(int32_t r) { return r == 0 || r == 2 || r == 5 || r == 7; }

} // namespace

ThreeBandEQ::ThreeBandEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kThreeBandEQTable, 8, 8);
}

// The filter values of the rows x0 .. x7, in Value order.
void ThreeBandEQ::design(const float* x, float* v) const {
    const float fs = sampleRate;
    {
        const float g = 1.725f * (x[0] - 0.5f);
        const float f = 20.0f * std::exp(3.912023f * x[1]);
        v[kL] = 13.0f * f / (fs * std::exp(g));
        v[aL] = (std::exp(2.0f * g) - 1.0f) / 2.0f;
    }
    {
        const float a = (std::exp(3.45f * (x[2] - 0.5f)) - 1.0f) / 2.0f;
        const float r = a >= 0.0f ? 1.75f - 1.7f * x[4] : 3.5f - 3.4f * x[4];
        const float f = kMidFreq.toPlain(x[3]);
        const float c = std::cos(2.0f * std::numbers::pi_v<float> * f / fs);
        const float b = r * (1.0f - c) / 2.0f;
        v[aM] = a;
        v[rM] = r;
        v[vM] = std::sqrt(b * b + 2.0f * (1.0f - c)) - b;
    }
    {
        const float g = 1.725f * (x[5] - 0.5f);
        const float u = 2000.0f * std::exp(2.302585f * x[6]) / fs;
        const float w = 3.14f * u - 2.0f * u * u;
        const float eg = std::exp(g);
        v[kH] = std::min(1.0f, w * (0.7f * w * (1.0f - eg) + eg));
        v[aH] = (std::exp(2.0f * g) - 1.0f) / 2.0f;
    }
    // The output gain on a log scale.
    v[gOut] = 4.6052f * x[7] - 2.3026f;
}

void ThreeBandEQ::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    float x[8], v[kValues];
    for (int32_t i = 0; i < 8; ++i) x[i] = getParameter(i);
    design(x, v);
    for (int32_t i = 0; i < kValues; ++i) values_[i].setTarget(v[i]);
    rows_[index].setTarget(x[index]);
    changed_.store(true, std::memory_order_release);
}

bool ThreeBandEQ::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    replayParameters();
    for (SmoothedValue& v : values_) v.snap();
    for (SmoothedValue& x : rows_) x.snap();
    midFrom_ = midTo_ = rows_[3].current;
    waited_ = 0;
    maxWaitFrames_ = static_cast<int32_t>(kMaxWaitSeconds * sampleRate);
    for (Channel& c : ch_) c = Channel{};
    changed_.store(false, std::memory_order_release);
    return true;
}

int32_t ThreeBandEQ::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames, changed_.load(std::memory_order_acquire))) return 0;
    const float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    if (!in[0] || !in[1] || !out[0] || !out[1]) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const float* pin[2] = {in[0] + offset, in[1] + offset};
        float* pout[2] = {out[0] + offset, out[1] + offset};
        processPiece(pin, pout, frames);
    });
    return 0;
}

// The mid boost's share left on its way: the larger share of the peak's
// gain that either end's peak gives at the frequency reached (the rows x3
// and x4 there), squared, so that a boost swept across the input is not
// heard louder than where it comes from or goes to.
float ThreeBandEQ::midShareOnTheWay(float x3, float x4) const {
    const float q = 1.0f / (1.75f - 1.7f * x4);  // the boost's resonance, as design() damps it
    const auto share = [&](float end) {
        const float s = 2.0f * q * std::sinh(kMidFreqLog * (x3 - end));  // q (f / f0 - f0 / f)
        return 1.0f / (1.0f + s * s);
    };
    const float s = std::max(share(midFrom_), share(midTo_));
    return s * s;
}

// Orders the moves of the rows for this piece: the gains that fall (faster)
// first, then the frequencies and the Q, then the gains that rise, each
// kind waiting for the ones before it (for kMaxWaitSeconds at most, so that
// a frequency swept on by automation delays a rise but never keeps it from
// happening). Returns whether a row moves.
bool ThreeBandEQ::orderMoves(int32_t frames) {
    // A new move of the mid frequency starts where the peak is: a boost held
    // down on the way so far is kept down, and rises from there last.
    const float midTarget = rows_[3].getTarget();
    if (midTarget != midTo_) {
        if (midFrom_ != midTo_ && rows_[2].current > 0.5f)
            rows_[2].current = 0.5f + (rows_[2].current - 0.5f) * midShareOnTheWay(rows_[3].current, rows_[4].current);
        midFrom_ = rows_[3].current;
        midTo_ = midTarget;
    }
    const float fallStep = std::min(kFallSpeedUp * smoothingStep, 1.0f / static_cast<float>(frames));
    bool moving = false, quieter = false, across = false;
    for (int32_t r = 0; r < 8; ++r) {
        SmoothedValue& x = rows_[r];
        const bool gain = isGainRow(r);
        const bool falls = gain && x.getTarget() < x.current;
        if (!x.beginBlock(falls ? fallStep : smoothingStep)) continue;
        moving = true;
        quieter |= falls;
        across |= !gain;
    }
    if (!moving) {
        midFrom_ = midTo_;
        waited_ = 0;
        return false;
    }
    bool held = false;
    if ((quieter || across) && waited_ < maxWaitFrames_) {
        for (int32_t r = 0; r < 8; ++r) {
            SmoothedValue& x = rows_[r];
            const bool gain = isGainRow(r);
            const bool later = gain ? x.increment > 0.0f : quieter;
            if (later && x.increment != 0.0f) {
                x.increment = 0.0f;
                held = true;
            }
        }
    }
    waited_ = held ? waited_ + frames : 0;
    return true;
}

void ThreeBandEQ::processPiece(const float* const* in, float* const* out, int32_t frames) {
    // In a transition the rows glide and the filter values follow them: a
    // shelf's corner and a peak's frequency glide on a log scale with their
    // gains in dB, as the rows set them. Filter values gliding linearly on
    // their own pass through curves far above both settings (a low shelf's
    // corner rising past the input while its boost is still high, a mid
    // peak swept across it). The moves run in turn (orderMoves) and a mid
    // boost moving across is held down on its way.
    bool transition = false;
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        if (orderMoves(frames)) {
            changed_.store(true, std::memory_order_release);
            transition = true;
        } else {
            for (SmoothedValue& v : values_) v.snap();
        }
    }
    const bool mid = transition || std::fabs(values_[aM].getTarget()) > kFlatMid;
    const bool midMoves = transition && midFrom_ != midTo_;
    float g = std::exp(values_[gOut].current);
    for (int32_t i = 0; i < frames; ++i) {
        if (transition) {
            float x[8], v[kValues];
            for (int32_t r = 0; r < 8; ++r) x[r] = rows_[r].next();
            if (midMoves && x[2] > 0.5f) x[2] = 0.5f + (x[2] - 0.5f) * midShareOnTheWay(x[3], x[4]);
            design(x, v);
            for (int32_t k = 0; k < kValues; ++k) values_[k].current = v[k];
        }
        const float kl = values_[kL].current, al = values_[aL].current, v = values_[vM].current;
        const float am = values_[aM].current, kh = values_[kH].current, ah = values_[aH].current;
        if (transition) g = std::exp(values_[gOut].current);
        float damping = values_[rM].current;
        if (transition) {
            const float e = 1.98f - v;
            damping = std::min(damping, e + 0.3f * e * e * e + 0.15f * e * e * e * e * e);
        }
        for (int c = 0; c < 2; ++c) {
            Channel& s = ch_[c];
            const float x = in[c][i];
            float y = x;
            if (mid) {
                const float m = x + s.x1;
                s.x1 = x;
                s.s1 = s.s1 + v * (damping * (am * m + 0.00000001f - s.s1) - s.s2);
                s.s2 = s.s2 + v * s.s1;
                y = x + s.s1;
            }
            const float n = y + s.y1;
            s.y1 = y;
            s.low += kl * (al * n - s.low);
            s.high += kh * (n - s.high);
            out[c][i] = g * (y + s.low + ah * (2.0f * y - s.high));
        }
    }
    for (Channel& s : ch_) {
        if (!mid) s.s1 = s.s2 = s.x1 = 0.0f;
        if (std::fabs(s.low) < kStateFloor) s.low = 0.0f;
        if (std::fabs(s.high) < kStateFloor) s.high = 0.0f;
    }
}

bool ThreeBandEQ::setData(int32_t id, const void* data, int32_t size) {
    if (id != 9 || !data || size < static_cast<int32_t>(sizeof(int32_t))) return false;
    int32_t n = 0;
    std::memcpy(&n, data, sizeof n);
    // The curve buffer holds 512 points.
    if (n < 1 || n > kMaxCurvePoints) return false;
    curvePoints_.store(n, std::memory_order_relaxed);
    return true;
}

const float* ThreeBandEQ::curve(int32_t* size) {
    const int32_t n = curvePoints_.load(std::memory_order_relaxed) - 1;  // highest index, 0..511
    float x[7];
    for (int32_t i = 0; i < 7; ++i) x[i] = getParameter(i);
    const float am = (std::exp(3.45f * (x[2] - 0.5f)) - 1.0f) / 2.0f;
    const float nf = static_cast<float>(n);
    if (std::fabs(am) > kFlatMid) {
        const float p = (0.867f * x[3] + 0.1f) * nf;
        const float width = std::exp(6.0f * x[4] - 9.0f);
        for (int32_t k = 0; k <= n; ++k) {
            const float d = static_cast<float>(k) - p;
            curve_[k] = (30.0f * x[2] - 15.0f) / (1.0f + width * d * d);
        }
    } else {
        std::fill(curve_, curve_ + n + 1, 0.0f);
    }
    const auto i = static_cast<int32_t>((0.5663f * x[1] + 0.1f) * nf);
    const auto j = static_cast<int32_t>((0.3333f * x[6] + 0.5667f) * nf);
    const float hl = 15.0f * (x[0] - 0.5f);
    const float hh = 15.0f * (x[5] - 0.5f);
    auto add = [&](int32_t k, float v) {
        if (k >= 0 && k <= n) curve_[k] += v;
    };
    add(i, hl);
    add(j, hh);
    int32_t k = 0;
    if (n > 0) {
        // Without a step (one point) the shelves only set their own points.
        const float step = 3.0f / nf;
        for (float g = 1.0f - step; g > 0.0f; g -= step) {
            ++k;
            add(i + k, g * g * hl);
            add(i - k, (2.0f - g * g) * hl);
            add(j - k, g * g * hh);
            add(j + k, (2.0f - g * g) * hh);
        }
    }
    for (int32_t p = 0; p < i - k && p <= n; ++p) curve_[p] += 2.0f * hl;
    for (int32_t p = std::max(j + k + 1, 0); p <= n; ++p) curve_[p] += 2.0f * hh;
    // The size covers every value written.
    *size = (n + 1) * static_cast<int32_t>(sizeof(float));
    return curve_;
}

const void* ThreeBandEQ::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& bytes = size ? *size : unused;
    bytes = 0;
    if (id == 9) {
        answer_ = curvePoints_.load(std::memory_order_relaxed);
        bytes = sizeof answer_;
        return &answer_;
    }
    if (id == 10) return curve(&bytes);
    if (id == 11) {
        const double n = curvePoints_.load(std::memory_order_relaxed) - 1;
        markers_[0] = 0;
        markers_[1] = static_cast<int32_t>(0.5663 * n + 0.5);
        markers_[2] = static_cast<int32_t>(0.1 * n + 0.5);
        markers_[3] = static_cast<int32_t>(0.9677 * n + 0.5);
        markers_[4] = static_cast<int32_t>(0.6667 * n + 0.5);
        markers_[5] = static_cast<int32_t>(n);
        bytes = sizeof markers_;
        return markers_;
    }
    return nullptr;
}

zpDSP* createThreeBandEQ(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ThreeBandEQ>(parent, streamInfo);
}

} // namespace Rux::Vy
