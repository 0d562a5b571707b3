/*
 * Turns matrix rows into compiled routes and provides the matrix's row bookkeeping and cell value
 * types. Each of the 18 modifier functions gets two kernels from one shared term, an adding form
 * and a scaling form, gathered into a table indexed by code minus kModSwitch. configureModRoute
 * chooses the kernel from the operation code and precomputes k, d, base and state from the
 * normalised amount, keeping running state while the kernel stays the same. setCell writes a row's
 * atomics, rederives its depth and operation, updates activeRows and bumps changeCounter.
 */
#include "modules/synths/generic/ModMatrix.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstdio>

namespace Rux::Vy {

namespace {

// ln(10000): rate coefficients fall by a factor of 10000 as the amount runs from 0 to 1.
constexpr float kLnTenThousand = 9.21034f;
// The crossfade bump 1 - a - a² is near zero at a = 0.618 (1 - 0.618 - 0.382), so cutting it there
// leaves no step.
constexpr float kCrossfadeWindow = 0.618f;
// Routes with no source or via read this, so kernels can dereference without checks.
const float kZeroValue = 0.0f;

// Scales next() by 2/kMax and subtracts 1: 0 maps to -1, kMax to +1.
float randomBipolar(rux::platform::Random& random) {
    return static_cast<float>(random.next()) * (2.0f / static_cast<float>(rux::platform::Random::kMax)) - 1.0f;
}

// The term t of a function modifier (the adding form's contribution).
template <int Code>
inline float functionTerm(ModRoute& r, float s, rux::platform::Random& random) {
    // s is the source value, r.k the amount's coefficient and r.d the depth; r.state and r.state2
    // carry values across ticks for the time-based codes.
    if constexpr (Code == kModSwitch) {
        return s > r.k ? r.d : 0.0f;
    } else if constexpr (Code == kModOffset) {
        return (s + r.k) * r.d;
    } else if constexpr (Code == kModScale) {
        return s * r.d * r.k;
    } else if constexpr (Code == kModClipUp) {
        return std::min(s, r.k) * r.d;
    } else if constexpr (Code == kModClipDown) {
        return std::max(s, r.k) * r.d;
    } else if constexpr (Code == kModDrive) {
        return std::clamp(s * r.k, -1.0f, 1.0f) * r.d;
    } else if constexpr (Code == kModWrap) {
        // The +101 keeps fmod's argument positive for usual inputs; u over 0..4 folds into a
        // triangle, so s·k = 0 gives u = 1 and w = 0, and s·k = 1 gives w = 1.
        float u = std::fmod(s * r.k + 101.0f, 4.0f);
        if (u < 0.0f) u += 4.0f;
        const float w = u < 2.0f ? u - 1.0f : 3.0f - u;
        return w * r.d;
    } else if constexpr (Code == kModCrossfade) {
        const float x = (s - r.state) * r.k;
        const float a = std::fabs(x);
        return (a > kCrossfadeWindow ? 0.0f : 1.0f - a - x * x) * r.d;
    } else if constexpr (Code == kModCurve) {
        // With state 0, c is 0 and the term is ((s³ - s)k + s)d; with state 1, c = sign(s). Both
        // forms keep s = 0 and s = ±1 fixed, and k blends between the identity and the cubic.
        const float c = r.state == 0.0f ? 0.0f : (s > 0.0f ? 1.0f : -1.0f);
        const float e = s - c;
        return ((e * e * e + c - s) * r.k + s) * r.d;
    } else if constexpr (Code == kModExp) {
        return (std::exp(s * r.k) - 1.0f) * r.d;
    } else if constexpr (Code == kModQuantize) {
        // With 2 steps (k ≈ 1, state 0, d doubled) s in [0,1) gives +d and s in [-1,0) gives -d;
        // with 3 steps (k ≈ 1.5, state 0.5) s = -1, 0, 1 give -d, 0, +d.
        return (std::floor(s * r.k + r.state) + 0.5f - r.state) * r.d;
    } else if constexpr (Code == kModSampleHold) {
        // state counts down by k per tick; when it reaches zero it gains 1 and latches s, so a
        // value is held for about 1/k ticks. With k = 0 the first sample is held for good.
        r.state -= r.k;
        if (r.state > 0.0f) return r.state2 * r.d;
        r.state += 1.0f;
        r.state2 = s;
        return s * r.d;
    } else if constexpr (Code == kModDrift) {
        // state2 glides toward the random target in state; once within 0.1, a new target is drawn.
        r.state2 += (r.state - r.state2) * r.k;
        if (std::fabs(r.state - r.state2) < 0.1f) r.state = randomBipolar(random);
        return s * r.d * r.state2;
    } else if constexpr (Code == kModFadeIn) {
        if (r.state < 1.0f) r.state = std::min(1.0f, r.state + r.k);
        return r.state * r.state * r.d * s;
    } else if constexpr (Code == kModFadeOut) {
        if (r.state > 0.0f) r.state = std::max(0.0f, r.state - r.k);
        return r.state * r.state * r.d * s;
    } else if constexpr (Code == kModLag) {
        // A slew limiter moving at most k per tick.
        if (std::fabs(s - r.state) <= r.k) r.state = s;
        else r.state += s > r.state ? r.k : -r.k;
        return r.state * r.d;
    } else if constexpr (Code == kModSmooth) {
        // A one-pole follower; the 1e-8 offset keeps state away from denormals.
        r.state += (s + 1e-8f - r.state) * r.k;
        return r.state * r.d;
    } else {
        static_assert(Code == kModPeakHold);
        // Rises at once to a new peak, then falls by the one-pole rule.
        if (s > r.state) r.state = s;
        else r.state += (s + 1e-8f - r.state) * r.k;
        return r.state * r.d;
    }
}

template <int Code>
void addingKernel(ModRoute& r, rux::platform::Random& random) {
    *r.destination += functionTerm<Code>(r, *r.source, random);
}

template <int Code>
void scalingKernel(ModRoute& r, rux::platform::Random& random) {
    const float s = *r.source;
    const float t = functionTerm<Code>(r, s, random);
    float f;
    if constexpr (Code == kModExp) {
        // Exp ignores base: f = 1 + (e^(sk) - 1)d.
        f = t + 1.0f;
    } else if constexpr (Code == kModFadeIn || Code == kModFadeOut) {
        // state² blends from no effect (f = 1) at state 0 to s·d + base at state 1.
        f = (s * r.d + r.base - 1.0f) * r.state * r.state + 1.0f;
    } else if constexpr (Code == kModWrap) {
        f = t + r.base;
        // Gains of 1 or more leave the destination untouched.
        if (f >= 1.0f) return;
    } else {
        f = t + r.base;
    }
    *r.destination *= std::max(0.0f, f);
}

// x = via·k + d. The factor 1 - |x| + x·s is 1 - |x| for s = 0 and 1 for s = 1 when x > 0.
void viaGainKernel(ModRoute& r, rux::platform::Random&) {
    const float x = *r.via * r.k + r.d;
    *r.destination *= std::max(0.0f, 1.0f - std::fabs(x) + x * *r.source);
}

// For negative x the gain falls from 1 at s = 0 toward 1 + x at s = 1.
void viaAttenuateKernel(ModRoute& r, rux::platform::Random&) {
    const float x = *r.via * r.k + r.d;
    *r.destination *= std::max(0.0f, x * *r.source + 1.0f);
}

void amplitudeKernel3(ModRoute& r, rux::platform::Random&) {
    const float v = *r.via;
    const float x = v * r.k + r.d;
    *r.destination *= std::max(0.0f, x * *r.source + r.base + v * r.state2);
}

// A quadratic in s: state is the s² coefficient and d + via·k the linear one.
void amplitudeKernel4(ModRoute& r, rux::platform::Random&) {
    const float s = *r.source;
    *r.destination *= std::max(0.0f, (s * r.state + r.d + *r.via * r.k) * s + r.base);
}

struct KernelPair {
    ModKernel adding;
    ModKernel scaling;
};

// Entry i holds the kernels of code i + kModSwitch.
template <int... Codes>
constexpr auto makeKernelTable(std::integer_sequence<int, Codes...>) {
    return std::array<KernelPair, sizeof...(Codes)>{
        KernelPair{addingKernel<Codes + kModSwitch>, scalingKernel<Codes + kModSwitch>}...};
}

const auto kFunctionKernels = makeKernelTable(std::make_integer_sequence<int, kModPeakHold - kModSwitch + 1>{});

struct CrossfadeWindow {
    float centre;
    float width;
};

// Entry n/m, in amountCrossfade's order, has centre (n-1)/(m-1) and width m-1, so m windows tile
// 0..1. For 2/3, k = 2·0.618 and the bump vanishes once |s - 0.5| exceeds 0.5.
const CrossfadeWindow kCrossfadeWindows[20] = {
    {0.0f, 1.0f},   {1.0f, 1.0f},                                                             // 1/2, 2/2
    {0.0f, 2.0f},   {0.5f, 2.0f},    {1.0f, 2.0f},                                            // thirds
    {0.0f, 3.0f},   {0.333f, 3.0f},  {0.667f, 3.0f}, {1.0f, 3.0f},                            // quarters
    {0.0f, 4.0f},   {0.25f, 4.0f},   {0.5f, 4.0f},   {0.75f, 4.0f}, {1.0f, 4.0f},             // fifths
    {0.0f, 5.0f},   {0.2f, 5.0f},    {0.4f, 5.0f},   {0.6f, 5.0f},  {0.8f, 5.0f}, {1.0f, 5.0f}  // sixths
};

} // namespace

// Bipolar (1): the LFOs 1..4, the buses and Random; pitch-like (2): pitch bend, key and pitch;
// every other code is unipolar.
int32_t modSourceFlag(int32_t code) {
    switch (code) {
    case 1: case 2: case 3: case 4: case kModSourceBusA: case kModSourceBusB: case kModSourceRandom: return 1;
    case kModSourcePitchBend: case kModSourceKey: case kModSourcePitch: return 2;
    default: return 0;
    }
}

// x = 1 gives 3.80045·2 ≈ 7.60 and x = 0.5 gives 0; x = 0.75 gives 3.80045·0.5625 ≈ 2.14.
float quarticBipolarDepth(float x) {
    const float y = 2.0f * x - 1.0f;
    const float y4 = y * y * y * y;
    return 3.80045f * (y + (y < 0.0f ? -y4 : y4));
}

// e^K is 100/control rate, so x = 0.5 gives 1/control rate per tick and x = 0 gives ten times
// 100/control rate. Below 0.25 the slope doubles, and x' meets x at 0.25.
float modRateCoefficient(float x, float k) {
    if (x > 0.99f) return 0.0f;
    const float xp = x >= 0.25f ? x : 2.0f * x - 0.25f;
    return std::exp(k - kLnTenThousand * xp);
}

void configureModRoute(ModRoute& route, const float* source, const float* via, float a, float* destination,
                       float d, int32_t operation, float rateK, rux::platform::Random& random) {
    // A shared write target for every route without a destination.
    static float sink = 0.0f;
    route.source = source ? source : &kZeroValue;
    route.destination = destination ? destination : &sink;
    route.d = d;
    const ModKernel previous = route.kernel;
    // b maps the amount to -1..1 and g to 1..10 quadratically, the range amountFactor shows.
    const float b = 2.0f * a - 1.0f;
    const float g = 9.0f * a * a + 1.0f;

    bool scaling = false;
    int32_t code = operation;
    // Codes from 256 up are the scaling forms, with the function in the low byte. Below 512 (all
    // unipolar) a negative depth keeps base at 1, so the gain only falls from 1; at 512 and above
    // base is 1 - |d|.
    if (operation >= 256) {
        scaling = true;
        route.base = (operation < 512 && d < 0.0f) ? 1.0f : 1.0f - std::fabs(d);
        code = operation & 255;
    }

    // With via and a = 1, k = d and d becomes 0, so the output is s·via·d; with a = 0, k = -d,
    // giving s·d·(1 - via). Without via, via points at k = 0 and the route adds s·d.
    auto plain = [&]() {
        route.kernel = nullptr;
        if (via) {
            route.via = via;
            route.k = b * route.d;
            if (b > 0.0f) route.d = (1.0f - b) * route.d;
        } else {
            route.k = 0.0f;
            route.via = &route.k;
        }
    };

    if (code >= kModSwitch && code <= kModPeakHold) {
        const KernelPair& pair = kFunctionKernels[static_cast<size_t>(code - kModSwitch)];
        route.kernel = scaling ? pair.scaling : pair.adding;
        route.via = &route.k;
        // Running state is reset only when the kernel changes, including a switch between adding
        // and scaling forms. Retuning the amount mid-note keeps it.
        const bool restart = route.kernel != previous;
        switch (code) {
        case kModSwitch: route.k = 1.98f * a - 0.99f; break;
        case kModOffset: case kModClipUp: case kModClipDown: route.k = b; break;
        case kModScale: case kModDrive: case kModWrap: route.k = g; break;
        case kModCrossfade: {
            // Rounds the amount to one of the 20 window entries.
            const int entry = std::clamp(static_cast<int>(19.0f * a + 0.5f), 0, 19);
            route.state = kCrossfadeWindows[entry].centre;
            route.k = kCrossfadeWindows[entry].width * kCrossfadeWindow;
            break;
        }
        case kModCurve:
            route.state = a >= 0.5f ? 1.0f : 0.0f;
            route.k = std::fabs(b);
            break;
        case kModExp: route.k = (a - 0.5f) * 4.60517f; break;
        case kModQuantize: {
            const int h = std::clamp(static_cast<int>(30.0f * a + 0.5f), 0, 30);
            // h + 2 is the step count (2..32, as amountSteps shows). Dividing d by h + 1 puts the
            // outer levels at ±d.
            route.k = static_cast<float>(h + 2) * 0.5f - 0.000001f;
            route.state = (h & 1) ? 0.5f : 0.0f;
            route.d = 2.0f * route.d / static_cast<float>(h + 1);
            break;
        }
        case kModSampleHold:
        case kModFadeIn:
        case kModFadeOut:
            // S&H starts at 0 so its first tick latches; fade-out starts at full level.
            if (restart) route.state = code == kModFadeOut ? 1.0f : 0.0f;
            // Unlike modRateCoefficient, this has no steeper segment below 0.25; from 0.99 up k is
            // 0, the "inf" setting.
            route.k = a > 0.99f ? 0.0f : std::exp(rateK - kLnTenThousand * a);
            break;
        case kModDrift:
            // Target and current start equal, so the first tick draws a new target.
            if (restart) route.state = route.state2 = randomBipolar(random);
            route.k = modRateCoefficient(a, rateK);
            break;
        case kModLag:
        case kModSmooth:
            // Starting at the current source value avoids a jump on the first tick.
            if (restart) route.state = *route.source;
            route.k = modRateCoefficient(a, rateK);
            break;
        default:  // Peak Hold
            if (restart) route.state = *route.source;
            route.k = 2.0f * modRateCoefficient(a, rateK);
            break;
        }
        return;
    }

    switch (code) {
    case 1:
    case 2:
        // Code 2 with negative depth attenuates from unity; otherwise the gain kernel applies.
        route.kernel = (code == 2 && d < 0.0f) ? viaAttenuateKernel : viaGainKernel;
        if (via) {
            route.via = via;
            route.k = b * d;
            // With a = 1, k = d and d becomes 0, so x = via·d.
            if (a > 0.0f) route.d = d - route.k;
        } else {
            route.k = 0.0f;
            route.via = &route.k;
        }
        return;
    case 3:
        route.kernel = amplitudeKernel3;
        route.via = via ? via : &kZeroValue;
        route.k = (a - 0.5f) * d;
        // The via term lowers the gain by |k|·v, while base leaves headroom for d's swing.
        route.state2 = -std::fabs(route.k);
        route.d = (1.0f - a) * d;
        route.base = 1.0f - std::fabs(route.d);
        return;
    case 4: {
        route.kernel = amplitudeKernel4;
        route.via = via ? via : &kZeroValue;
        route.base = d < 0.0f ? 1.0f : 1.0f - 2.0f * d * (1.0f - a);
        route.k = (a - 0.5f) * d;
        const float t = (d >= 0.0f ? 2.5f - 3.0f * a : 1.5f - a) * d;
        // Example d = 0.5, a = 0.5: t = 0.5, so state 0.5 and base 0.5 give a gain of 0.5 at s = 0
        // and 1 at s = 1. With d = -0.5, t = -0.5 gives d = -1, state 0.5 and base 1: 1 at s = 0,
        // 0.5 at s = 1.
        if (t > 0.0f) {
            route.d = 0.0f;
            route.state = t;
        } else {
            route.d = 2.0f * t;
            route.state = -t;
        }
        return;
    }
    default: plain(); return;
    }
}

// ---------------------------------------------------------------------------
// Rows

ModMatrixRow::zpParameterTypeExpInf::zpParameterTypeExpInf() : zpParameterTypeExp(nullptr, "s", 0.01f, 100.0f) {}

// From 0.99 up the rate coefficient is zero, so the value shows as "inf" with no unit.
void ModMatrixRow::zpParameterTypeExpInf::getValueText(char* buffer, size_t size, float x) const {
    if (x >= 0.99f) {
        if (buffer && size) std::snprintf(buffer, size, "inf");
        return;
    }
    zpParameterTypeExp::getValueText(buffer, size, x);
}

void ModMatrixRow::zpParameterTypeExpInf::getUnitText(char* buffer, size_t size, float x) const {
    if (x >= 0.99f) {
        if (buffer && size) buffer[0] = '\0';
        return;
    }
    zpParameterTypeExp::getUnitText(buffer, size, x);
}

// A normalised 0.5 is the centre of the bipolar ranges; rawDepth 0.5 scales to 0 for every
// destination, matching depth.
void ModMatrixRow::clear() {
    source = 0;
    modifier = 0;
    amount = 0.5f;
    destination = 0;
    depth = 0.0f;
    operation = 0;
    rawDepth = 0.5f;
}

void ModMatrix::clear() {
    for (ModMatrixRow& row : rows) row.clear();
    activeRows = 0;
    changeCounter = 0;
}

float ModMatrix::scaleDepth(int32_t destination, float x) {
    switch (destination) {
    // Squared around the centre, reaching ±ln 2 at the ends; LFO rates reach ±ln 10 and the
    // default ±1.
    case kModDestPitch: return 2.7725887f * std::fabs(x - 0.5f) * (x - 0.5f);
    case kModDestCutoff: return quarticBipolarDepth(x);
    case kModDestLfo3Rate:
    case kModDestLfo4Rate: return (x - 0.5f) * 4.60517f;
    default: return 2.0f * x - 1.0f;
    }
}

// Example with Amp as destination: an LFO source with no modifier has flag 1 and gives 1
// (viaGainKernel); Velocity gives 2; Pitch gives 0, the plain route. A function modifier gives 256
// + code if every flag is 0, else 512 + code.
int32_t ModMatrix::operationCode(int32_t source, int32_t modifier, int32_t destination) {
    if (destination != kModDestAmp) return modifier >= kModSwitch ? modifier : 0;
    const int32_t f = modSourceFlag(source) | modSourceFlag(modifier < kModSwitch ? modifier : 0);
    if (modifier >= kModSwitch) return (f == 0 ? 256 : 512) + modifier;
    if (f == 2) return 0;
    return f == 0 ? 2 : 1;
}

// Columns: source, modifier, amount, destination, depth. List columns take step index s, the
// others x.
void ModMatrix::setCell(int32_t cell, float x, int32_t s) {
    if (cell < 0 || cell >= kCells) return;
    if (!std::isfinite(x)) x = 0.0f;
    const int32_t r = cell / ModMatrixRow::kColumns;
    ModMatrixRow& row = rows[r];
    switch (cell % ModMatrixRow::kColumns) {
    case 0: row.source = std::clamp(s, 0, kModSourceCount - 1); break;
    case 1: row.modifier = std::clamp(s, 0, kModModifierCount - 1); break;
    case 2: row.amount = x; break;
    case 3:
        // Depth scaling depends on the destination, so a new destination rescales the stored raw
        // depth.
        row.destination = std::max(s, 0);
        row.depth = scaleDepth(row.destination, row.rawDepth);
        break;
    default:
        row.rawDepth = x;
        row.depth = scaleDepth(row.destination, x);
        break;
    }
    row.operation = operationCode(row.source, row.modifier, row.destination);

    // activeRows is one past the highest row with a destination. With rows 0 and 5 set it is 6;
    // clearing row 5 scans down and gives 1, while clearing a lower row leaves it unchanged.
    int32_t active = activeRows;
    if (row.destination != kModDestNone) {
        if (active < r + 1) active = r + 1;
    } else if (active == r + 1) {
        active = 0;
        for (int32_t i = r - 1; i >= 0; --i) {
            if (rows[i].destination != kModDestNone) {
                active = i + 1;
                break;
            }
        }
    }
    activeRows = active;
    changeCounter.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Cell types

namespace ModMatrixTypes {

// Positions in these '|' lists are the codes; modifierList appends the functions after the sources
// so Switch..Peak Hold land on 33..50.
#define RUX_MOD_SOURCES                                                                                 \
    "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|Breath Ctl|" \
    "Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|"   \
    "Legato|Vel|Off Vel|Key|Pitch|Constant|Alternate|Random"
#define RUX_MOD_DESTINATIONS                                                                            \
    "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|"       \
    "Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B"

// Built once on first call and shared after.
const zpParameterTypeString& sourceList() {
    static const zpParameterTypeString type(RUX_MOD_SOURCES);
    return type;
}

const zpParameterTypeString& modifierList() {
    static const zpParameterTypeString type(RUX_MOD_SOURCES "|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|"
                                                            "X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|"
                                                            "Fade Out|Lag|Smooth|Peak Hold");
    return type;
}

const zpParameterTypeString& destinationList() {
    static const zpParameterTypeString type(RUX_MOD_DESTINATIONS);
    return type;
}

const zpParameterTypeString& destinationListWithDetune() {
    static const zpParameterTypeString type(RUX_MOD_DESTINATIONS "|Detune");
    return type;
}

const zpParameterType& amountBipolar() {
    static const zpParameterTypeBiPercent type("%+.1f", "%", -100.0f, 100.0f);
    return type;
}

const zpParameterType& amountFactor() {
    static const zpParameterTypeSquared type("%.2f", "x", 1.0f, 10.0f);
    return type;
}

const zpParameterTypeString& amountCrossfade() {
    static const zpParameterTypeString type(
        "1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6");
    return type;
}

const zpParameterType& amountSteps() {
    static const zpParameterTypeInt type("%d", "steps", 2, 32, 1);
    return type;
}

const ModMatrixRow::zpParameterTypeExpInf& amountTime() {
    static const ModMatrixRow::zpParameterTypeExpInf type;
    return type;
}

const zpParameterType& depthSemitones() {
    static const zpParameterTypeBiSquared type("%+.2f", "semi", -12.0f, 12.0f);
    return type;
}

const zpParameterType& depthBipolar() { return amountBipolar(); }

// Matches how configureModRoute reads the amount: the 1..10 factor, the 20 crossfade windows,
// 2..32 steps or a time.
const zpParameterType& amountFor(int32_t modifier) {
    switch (modifier) {
    case kModScale: case kModDrive: case kModWrap: return amountFactor();
    case kModCrossfade: return amountCrossfade();
    case kModQuantize: return amountSteps();
    default: return modifier >= kModSampleHold && modifier <= kModPeakHold ? amountTime() : amountBipolar();
    }
}

// Pitch depths show as ±12 semitones; every other destination uses the bipolar percent type.
const zpParameterType& depthFor(int32_t destination) {
    return destination == kModDestPitch ? depthSemitones() : depthBipolar();
}

} // namespace ModMatrixTypes

} // namespace Rux::Vy
