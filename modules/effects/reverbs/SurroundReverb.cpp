/*
 * Implements a five-channel reverb module. setParameter clamps each normalised value to 0..1 and
 * turns it into a coefficient or gain target held in an atomic, or forwards it to the
 * early-reflection object er_ or the tank object tank_. prepare sizes the scratch buffers, resets
 * the filter state and replays every parameter so both objects start in step. process picks this
 * block's channel buffers and hands them to run. run spreads the inputs onto five lines, lets er_
 * and tank_ process them, blends reflections and tail, applies a one-pole high cut, then the
 * output width and the dry/wet mix, gliding each gain toward its target frame by frame.
 */
#include "modules/effects/reverbs/SurroundReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// PreDelay and ReverbDelay use a squared display type, and setParameter likewise passes x * x
// onward, so a normalised 0.5 reaches the reflections as 0.25.
const zpParameterTypeSquared kSurroundPreDelay("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeSquared kSurroundReverbDelay("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeW5RevT kSurroundRevTime("%.1f", "s", 0.45f, 144.0f);
const zpParameterTypeExp kSurroundFreqHigh(nullptr, "Hz", 2000.0f, 20000.0f);
const zpParameterTypeExp kSurroundFreqLow(nullptr, "Hz", 20.0f, 2000.0f);
// The step list for ERType; setParameter turns the normalised value into an index into it with
// toStepIndex.
const zpParameterTypeString kSurroundErTypes(
    "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|Scoring Stage|"
    "Philharmonic|Concert Hall|Large Church|Opera|Stage|Small Church");

// The first column runs 0..16 in the same order as the cases in setParameter; the constructor
// binds the table together with kPublicParameters.
const ParameterInfo kSurroundReverbTable[SurroundReverb::kNumParameters] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &kSurroundPreDelay, "", 0, nullptr},
    {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "RoomSize", 0, 1.0f, "Room Size", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "RTimeMain", 0, 0.5f, "Rev Time", &kSurroundRevTime, "", 0, nullptr},
    {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &kSurroundFreqHigh, "", 0, nullptr},
    {6, "HighCut", 0, 0.75f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "InWidth", 0, 0.5f, "Input Width", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {9, "ERType", 0, 0.0f, "ER Type", &kSurroundErTypes, "", 0, nullptr},
    {10, "ERSpread", 0, 1.0f, "ER Length", &zpTypes::Effects::percent, "", 0, nullptr},
    {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &kSurroundReverbDelay, "", 0, nullptr},
    {12, "Density", 0, 1.0f, "Density", &zpTypes::Effects::percent, "", 0, nullptr},
    {13, "Ambience", 0, 0.0f, "Ambience", &zpTypes::Effects::percent, "", 0, nullptr},
    {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &kSurroundFreqLow, "", 0, nullptr},
    {16, "OutWidth", 0, 0.5f, "Output Width", &zpTypes::Effects::biPercent, "", 0, nullptr},
};

using Lanes = float __attribute__((vector_size(16)));

// Loads four consecutive floats into one vector through memcpy, so any buffer pointer plus any
// frame index may be used without alignment.
inline Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Clamps to 0..1; a NaN fails x > 0 and becomes 0.
inline float surroundUnit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// One glide step of a gain: (target - current) x step, 0 below 1e-6.
inline float surroundStep(float target, float current, float step) {
    const float s = (target - current) * step;
    // Returning exactly 0 for a tiny step is the signal run uses to snap a gain onto its target,
    // so a glide ends after finitely many blocks instead of creeping toward the target forever.
    return std::fabs(s) < 0.000001f ? 0.0f : s;
}

} // namespace

SurroundReverb::SurroundReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kSurroundReverbTable, kPublicParameters, kNumParameters);
}

void SurroundReverb::setParameter(int32_t index, float value) {
    // Out-of-range indices are dropped before the base class stores anything.
    if (index < 0 || index >= totalCount_) return;
    // The base class keeps the raw value; only the derived coefficients use the clamped x.
    zpDSP::setParameter(index, value);
    const float x = surroundUnit(value);
    switch (index) {
        case PreDelay:
            er_.setPreDelay(x * x);
            break;
        case ERGain:
            // Complementary targets: x weights the reflections and 1 - x the tail, both shaped by
            // reverbMixCurve. run glides erGain_ and tailGain_ toward them.
            erTarget_.store(reverbMixCurve(x), std::memory_order_relaxed);
            tailTarget_.store(reverbMixCurve(1.0f - x), std::memory_order_relaxed);
            break;
        case RoomSize:
            tank_.setRoomSize(x);
            break;
        case RTimeMain:
            tank_.setRevTime(x);
            break;
        case RTimeHigh:
            tank_.setRevTimeHigh(x);
            break;
        case RTFreqHigh:
            // The cutoff as a fraction of Nyquist: the Hz value times 2 over the rate. For
            // example, 10000 Hz at 48000 Hz gives about 0.417.
            tank_.setHighBandCutoff(2.0f * kSurroundFreqHigh.toPlain(x) * inverseSampleRate);
            break;
        case HighCut: {
            const float k = reverbBandCoefficient(2.0f * zpTypes::Effects::highCut.toPlain(x) * inverseSampleRate);
            highK_.store(k, std::memory_order_relaxed);
            // With g = (1 - k) / 2, the filter in run, y = g(x + x1) + k y1, has unity gain at DC:
            // a constant x settles where y(1 - k) = (1 - k) x.
            highG_.store((1.0f - k) * 0.5f, std::memory_order_relaxed);
            break;
        }
        case Mix:
            // Same complementary pair as ERGain: dry follows x and wet follows 1 - x; run glides
            // dry_ and wet_ toward them.
            dryTarget_.store(reverbMixCurve(x), std::memory_order_relaxed);
            wetTarget_.store(reverbMixCurve(1.0f - x), std::memory_order_relaxed);
            break;
        case InWidth:
            // At 0.5 the matrix is the identity (a = 1, b = c = 0). Toward 1 each line takes in
            // its neighbours, ending at a = 0, b = 0.5. Toward 0 the own channel fades and a share
            // of the five-channel sum grows, ending at a = 0, c = 0.2.
            if (x >= 0.5f) {
                inA_.store(2.0f - 2.0f * x, std::memory_order_relaxed);
                inB_.store(x - 0.5f, std::memory_order_relaxed);
                inC_.store(0.0f, std::memory_order_relaxed);
            } else {
                inA_.store(2.0f * x, std::memory_order_relaxed);
                inB_.store(0.0f, std::memory_order_relaxed);
                inC_.store(0.2f * (1.0f - 2.0f * x), std::memory_order_relaxed);
            }
            break;
        case ERType:
            er_.setType(kSurroundErTypes.toStepIndex(x));
            break;
        case ERSpread:
            er_.setLength(x);
            break;
        case ReverbDelay:
            er_.setReverbDelay(x * x);
            break;
        case Density:
            tank_.setDensity(x);
            break;
        case Ambience:
            tank_.setAmbience(x);
            break;
        case RTimeLow:
            tank_.setRevTimeLow(x);
            break;
        case RTFreqLow:
            tank_.setLowBandCutoff(2.0f * kSurroundFreqLow.toPlain(x) * inverseSampleRate);
            break;
        case OutWidth: {
            const ReverbWidthMatrix m = reverbWidthMatrix(x);
            outG_.store(m.direct, std::memory_order_relaxed);
            outF_.store(m.cross, std::memory_order_relaxed);
            // W falls linearly with width: 1.4125 at 0, about 1.060 at 0.5, 0.7079 at 1. In run it
            // scales only the four non-centre wet outputs.
            outW_.store(1.4125f - 0.7046f * x, std::memory_order_relaxed);
            break;
        }
        default:
            break;
    }
}

bool SurroundReverb::setData(int32_t id, const void*, int32_t) {
    // Only this id is handled, and the payload is never read; any other id returns false.
    if (id != rux::fourCC("Vyzz")) return false;
    // The patch was disabled: long decays are shortened, the stored values stay.
    if (getParameter(RTimeMain) > 0.7f) tank_.setRevTime(0.7f);
    if (getParameter(RTimeLow) > 0.5f) tank_.setRevTimeLow(0.5f);
    if (getParameter(RTimeHigh) > 0.5f) tank_.setRevTimeHigh(0.5f);
    return true;
}

bool SurroundReverb::prepare(zpStreamInfo* streamInfo) {
    // The rate bounded to what the lines are sized for.
    DelayEffect::prepare(streamInfo);
    // The buffers only grow, so a later smaller block keeps the larger ones. A block longer than
    // capacity_ is zeroed in process rather than run.
    if (streamInfo_ && preparedBlockSize_ > capacity_) {
        capacity_ = preparedBlockSize_;
        for (FloatBuffer& b : scratch_) b.resize(capacity_ + 1, 0);
        zeros_.resize(capacity_ + 1, 0);
    }
    er_.init(sampleRate);
    tank_.init(sampleRate);
    for (int j = 0; j < 5; ++j) highIn_[j] = highOut_[j] = 0.0f;
    // init put both objects back at their defaults, so every parameter is replayed. Marking them
    // uninitialised first makes the tank apply size and density directly in requestUpdate instead
    // of queuing a fade.
    er_.setInitialised(false);
    tank_.setInitialised(false);
    replayParameters();
    er_.setInitialised(true);
    tank_.setInitialised(true);
    // The gains start on their targets, so the first block does not glide from stale values.
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    wet_ = wetTarget_.load(std::memory_order_relaxed);
    erGain_ = erTarget_.load(std::memory_order_relaxed);
    tailGain_ = tailTarget_.load(std::memory_order_relaxed);
    return true;
}

int32_t SurroundReverb::process(const ProcessBlockArgs& args) {
    if (args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    // Without host flags, a local word lets the rest of the method read and write flags the same
    // way.
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    const bool inFlight = er_.updatePending() || tank_.updatePending();
    if (silenceGate(flags, args.numFrames, inFlight)) return 0;
    // Only the channels the part has: a stereo or four-channel part keeps
    // its other buffers untouched.
    const int32_t channels = std::min(blockChannelCount(*flags), 5);
    // With five channels, the format field of the flags is replaced by a fixed value; all other
    // flag bits are kept.
    if (channels == 5) *flags = (*flags & ~BlockFlags::FormatMask) | 0x300000u;
    float* out[5] = {};
    const float* in[5] = {};
    for (int32_t c = 0; c < channels; ++c) {
        float* o = blockChannel(args.outputs, c);
        const float* i = blockChannel(args.inputs, c);
        // Pointers are shifted by the block offset; missing buffers, and every slot at or above
        // channels, stay null.
        out[c] = o ? o + args.offset : nullptr;
        in[c] = i ? i + args.offset : nullptr;
    }
    // Such a block would overrun the scratch buffers, so present outputs are zeroed and nothing is
    // processed.
    if (args.numFrames > capacity_) {
        for (float* o : out)
            if (o) std::memset(o, 0, static_cast<size_t>(args.numFrames) * sizeof(float));
    } else {
        for (const float*& i : in)
            if (!i) i = zeros_.data;
        run(in, out, args.numFrames);
    }
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

void SurroundReverb::run(const float* const* in, float* const* out, int32_t frames) {
    float* line[5];
    float* reflection[5];
    // Scratch buffers 0..4 hold the lines and 5..9 the reflections. Once the reflections are mixed
    // in, the latter also receive the outputs of absent channels.
    for (int j = 0; j < 5; ++j) {
        line[j] = scratch_[j].data;
        reflection[j] = scratch_[5 + j].data;
    }
    const float a = inA_.load(std::memory_order_relaxed);
    const float b = inB_.load(std::memory_order_relaxed);
    const float c = inC_.load(std::memory_order_relaxed);
    // Frames four at a time (x and y vectors of four frames), the rest one
    // by one (floats).
    auto spread = [a, b, c](const auto* x, auto* y) {
        const auto L = x[0], R = x[1], Ls = x[2], Rs = x[3], C = x[4];
        const auto S = L + R + Ls + Rs + C;
        const auto yL = ((Ls + C) * b + a * L + c * S) * 0.5f;
        const auto yR = ((Rs + C) * b + a * R + c * S) * 0.5f;
        const auto yC = ((L + R) * b + a * C + c * S) * 0.5f;
        const auto yLs = ((Rs + L) * b + a * Ls + c * S) * 0.5f;
        const auto yRs = ((Ls + R) * b + a * Rs + c * S) * 0.5f;
        const auto T = yL + yR + yC + yLs + yRs;
        y[0] = yL + T;
        y[1] = yR + T;
        y[2] = yC + T;
        y[3] = yLs + T;
        y[4] = yRs + T;
    };
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        Lanes x[5], y[5];
        for (int j = 0; j < 5; ++j) x[j] = loadLanes(in[j] + i);
        spread(x, y);
        for (int j = 0; j < 5; ++j) storeLanes(line[j] + i, y[j]);
    }
    for (; i < frames; ++i) {
        float x[5], y[5];
        for (int j = 0; j < 5; ++j) x[j] = in[j][i];
        spread(x, y);
        for (int j = 0; j < 5; ++j) line[j][i] = y[j];
    }
    // er_ gets the spread lines before tank_ overwrites them in place with the tail.
    er_.process(line, reflection, frames);
    tank_.process(line, frames);

    const float step = smoothingStep;
    const float erStep = surroundStep(erTarget_.load(std::memory_order_relaxed), erGain_, step);
    const float tailStep = surroundStep(tailTarget_.load(std::memory_order_relaxed), tailGain_, step);
    // A zero step means the gain is within the threshold of its target, so it is set exactly to
    // it.
    if (erStep == 0.0f) erGain_ = erTarget_.load(std::memory_order_relaxed);
    if (tailStep == 0.0f) tailGain_ = tailTarget_.load(std::memory_order_relaxed);
    float er = erGain_, tail = tailGain_;
    // The gains step frame by frame, four frames' gains to a vector.
    if (er_.tapsActive()) {
        for (i = 0; i + 4 <= frames; i += 4) {
            Lanes e, t;
            for (int n = 0; n < 4; ++n) {
                er += erStep;
                tail += tailStep;
                e[n] = er;
                t[n] = tail;
            }
            for (int j = 0; j < 5; ++j)
                storeLanes(line[j] + i, e * loadLanes(reflection[j] + i) + t * loadLanes(line[j] + i));
        }
        for (; i < frames; ++i) {
            er += erStep;
            tail += tailStep;
            for (int j = 0; j < 5; ++j) line[j][i] = er * reflection[j][i] + tail * line[j][i];
        }
    } else {
        for (i = 0; i + 4 <= frames; i += 4) {
            Lanes t;
            for (int n = 0; n < 4; ++n) {
                tail += tailStep;
                t[n] = tail;
            }
            for (int j = 0; j < 5; ++j) storeLanes(line[j] + i, loadLanes(line[j] + i) * t);
        }
        for (; i < frames; ++i) {
            tail += tailStep;
            for (int j = 0; j < 5; ++j) line[j][i] *= tail;
        }
        // Without active taps the reflections are skipped, and erGain_ jumps to its target so no
        // stale glide remains when taps return.
        er = erTarget_.load(std::memory_order_relaxed);
    }
    erGain_ = er;
    tailGain_ = tail;

    const float dryStep = surroundStep(dryTarget_.load(std::memory_order_relaxed), dry_, step);
    const float wetStep = surroundStep(wetTarget_.load(std::memory_order_relaxed), wet_, step);
    if (dryStep == 0.0f) dry_ = dryTarget_.load(std::memory_order_relaxed);
    if (wetStep == 0.0f) wet_ = wetTarget_.load(std::memory_order_relaxed);
    const float k = highK_.load(std::memory_order_relaxed);
    const float hg = highG_.load(std::memory_order_relaxed);
    const float g = outG_.load(std::memory_order_relaxed);
    const float f = outF_.load(std::memory_order_relaxed);
    const float W = outW_.load(std::memory_order_relaxed);
    float d = dry_, w = wet_;
    // Absent outputs go to the reflection buffers, free by now.
    float* o[5];
    for (int j = 0; j < 5; ++j) o[j] = out[j] ? out[j] : reflection[j];
    // The high cut of lines L, R, Ls, Rs side by side, the centre's alone.
    const Lanes kv = Lanes{} + k, hgv = Lanes{} + hg;
    Lanes x1 = {highIn_[0], highIn_[1], highIn_[3], highIn_[4]};
    Lanes y1 = {highOut_[0], highOut_[1], highOut_[3], highOut_[4]};
    float x1c = highIn_[2], y1c = highOut_[2];
    float* lL = line[0];
    float* lR = line[1];
    float* lC = line[2];
    float* lLs = line[3];
    float* lRs = line[4];
    for (i = 0; i < frames; ++i) {
        const Lanes x = {lL[i], lR[i], lLs[i], lRs[i]};
        const Lanes y = hgv * (x + x1) + kv * y1;
        x1 = x;
        y1 = y;
        const float xc = lC[i];
        const float C = hg * (xc + x1c) + k * y1c;
        x1c = xc;
        y1c = C;
        lL[i] = y[0];
        lR[i] = y[1];
        lLs[i] = y[2];
        lRs[i] = y[3];
        lC[i] = C;
    }
    // The output width and the mix on the cut lines, four frames at a time
    // (the gains stepping frame by frame), then the rest one by one.
    auto mix = [g, f, W](const auto* y, const auto* x, auto d, auto w, auto* z) {
        const auto L = y[0], R = y[1], C = y[2], Ls = y[3], Rs = y[4];
        const auto front0 = g * L + f * R, front1 = f * L + g * R;
        const auto rear0 = g * Ls + f * Rs, rear1 = f * Ls + g * Rs;
        const auto wW = w * W;
        z[0] = wW * (g * front0 + f * rear0) + d * x[0];
        z[1] = wW * (g * front1 + f * rear1) + d * x[1];
        z[2] = wW * (f * front0 + g * rear0) + d * x[2];
        z[3] = wW * (f * front1 + g * rear1) + d * x[3];
        z[4] = w * C + d * x[4];
    };
    for (i = 0; i + 4 <= frames; i += 4) {
        Lanes dv, wv, y[5], x[5], z[5];
        for (int n = 0; n < 4; ++n) {
            // Unlike the ER and tail gains, dry and wet use the value before stepping, so frame 0
            // gets dry_ and wet_ as stored.
            dv[n] = d;
            wv[n] = w;
            d += dryStep;
            w += wetStep;
        }
        for (int j = 0; j < 5; ++j) {
            y[j] = loadLanes(line[j] + i);
            x[j] = loadLanes(in[j] + i);
        }
        mix(y, x, dv, wv, z);
        for (int j = 0; j < 5; ++j) storeLanes(o[j] + i, z[j]);
    }
    for (; i < frames; ++i) {
        float y[5], x[5], z[5];
        for (int j = 0; j < 5; ++j) {
            y[j] = line[j][i];
            x[j] = in[j][i];
        }
        mix(y, x, d, w, z);
        for (int j = 0; j < 5; ++j) o[j][i] = z[j];
        d += dryStep;
        w += wetStep;
    }
    dry_ = d;
    wet_ = w;
    // The filter state goes back to line order, and outputs below 1e-15 are flushed to zero so the
    // recursion does not decay into denormals.
    const float states[5][2] = {{x1[0], y1[0]}, {x1[1], y1[1]}, {x1c, y1c}, {x1[2], y1[2]}, {x1[3], y1[3]}};
    for (int j = 0; j < 5; ++j) {
        highIn_[j] = states[j][0];
        highOut_[j] = std::fabs(states[j][1]) < 1e-15f ? 0.0f : states[j][1];
    }
}

// Creates the module as a child of parent through createModuleUnder.
zpDSP* createSurroundReverb(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SurroundReverb>(parent, streamInfo);
}

} // namespace Rux::Vy
