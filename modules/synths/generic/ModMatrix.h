#pragma once
// The generic synth's modulation matrix and the compiled routes of its voices.
//
// A matrix row names a source, a modifier, an amount, a destination and a
// depth. The modifier is either a second source that scales the route ("via",
// codes 1..32) or one of 18 functions (codes 33..50) that shape the source
// over time or in value. When the matrix changes, each voice compiles every
// active row into a ModRoute: a kernel (function pointer; null for the plain
// multiply-add) with precomputed coefficients, evaluated once per control
// tick. Routes into the amplitude destination scale it instead of adding, so
// that an amplitude route never drives a voice negative.
//
// Rows are written by setParameter (any thread) and read by the audio thread
// when it compiles routes; their fields are atomics. Routes and kernels run
// on the audio thread only and allocate nothing.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "framework/zpParameterType.h"
#include "platform/Random.h"

namespace Rux::Vy {

// Source codes (the matrix's source list).
enum ModSource : int32_t {
    kModSourceNone = 0,
    kModSourceLfo1 = 1,
    kModSourceLfo4 = 4,
    kModSourceFilterEnv = 5,
    kModSourceAmpEnv = 6,
    kModSourcePitchBend = 7,
    kModSourceAftertouch = 8,
    kModSourcePolyPressure = 9,
    kModSourceModWheel = 10,
    kModSourceBreath = 11,
    kModSourceWheel3 = 12,
    kModSourceFoot = 13,
    kModSourceSustain = 14,
    kModSourceSoftPedal = 15,
    kModSourceKnob1 = 16,
    kModSourceKnob6 = 21,
    kModSourceBusA = 22,
    kModSourceBusB = 23,
    kModSourceGate = 24,
    kModSourceLegato = 25,
    kModSourceVelocity = 26,
    kModSourceReleaseVelocity = 27,
    kModSourceKey = 28,
    kModSourcePitch = 29,
    kModSourceConstant = 30,
    kModSourceAlternate = 31,
    kModSourceRandom = 32,
    kModSourceCount = 33,
};

// Modifier codes beyond the sources.
enum ModFunction : int32_t {
    kModSwitch = 33,
    kModOffset = 34,
    kModScale = 35,
    kModClipUp = 36,
    kModClipDown = 37,
    kModDrive = 38,
    kModWrap = 39,
    kModCrossfade = 40,
    kModCurve = 41,
    kModExp = 42,
    kModQuantize = 43,
    kModSampleHold = 44,
    kModDrift = 45,
    kModFadeIn = 46,
    kModFadeOut = 47,
    kModLag = 48,
    kModSmooth = 49,
    kModPeakHold = 50,
    kModModifierCount = 51,
};

// Destination codes.
enum ModDestination : int32_t {
    kModDestNone = 0,
    kModDestDelay = 1,
    kModDestPitch = 2,
    kModDestCutoff = 3,
    kModDestReso = 4,
    kModDestAmp = 5,
    kModDestPan = 6,
    kModDestFilterAttack = 7,   // 7..10: filter envelope stages 0, 1, 2, 4
    kModDestAmpAttack = 11,     // 11..14: amplitude envelope stages 0, 1, 2, 4
    kModDestLfo3Rate = 15,
    kModDestLfo4Rate = 16,
    kModDestBusA = 17,
    kModDestBusB = 18,
    kModDestCount = 19,         // codes from here on are the subclass's (19 "Detune")
};

// Flag of a source for amplitude routes: 0 unipolar, 1 bipolar, 2 pitch-like.
int32_t modSourceFlag(int32_t code);

// 3.80045 (y + sign(y) y^4) with y = 2x - 1: +-ln 2000 at the ends.
float quarticBipolarDepth(float x);

// The rate constant of a synth instance: K = ln(100 / control rate).
inline float modRateConstant(float controlRate);
// 0 when x > 0.99, else exp(K - ln(10000) x') with x' = x from 0.25 up and
// 2x - 0.25 below.
float modRateCoefficient(float x, float k);

struct ModRoute;
using ModKernel = void (*)(ModRoute& route, rux::platform::Random& random);

// A compiled route inside a voice.
struct ModRoute {
    ModKernel kernel;     // null: the inline plain route
    const float* source;
    const float* via;
    float k;
    float d;
    float* destination;
    float state;
    float state2;
    float base;

    // One control tick.
    void evaluate(rux::platform::Random& random) {
        if (kernel) kernel(*this, random);
        else *destination += *source * (*via * k + d);
    }
};

// Compiles a route. via may be null (no via); amount a is normalised, depth d
// scaled for the destination; rateK is the synth's K (per instance). A
// running state survives when the kernel stays the same.
void configureModRoute(ModRoute& route, const float* source, const float* via, float amount, float* destination,
                       float depth, int32_t operation, float rateK, rux::platform::Random& random);

class ModMatrixRow {
public:
    // Modulation times: exponential 0.01..100 s, "inf" from 0.99 up.
    class zpParameterTypeExpInf : public zpParameterTypeExp {
    public:
        zpParameterTypeExpInf();
        void getValueText(char* buffer, size_t size, float x) const override;
        void getUnitText(char* buffer, size_t size, float x) const override;
    };

    static constexpr int32_t kColumns = 5;

    std::atomic<int32_t> source{0};
    std::atomic<int32_t> modifier{0};
    std::atomic<float> amount{0.5f};
    std::atomic<int32_t> destination{0};
    std::atomic<float> depth{0.0f};
    std::atomic<int32_t> operation{0};
    std::atomic<float> rawDepth{0.5f};

    void clear();
};

class ModMatrix {
public:
    static constexpr int32_t kRows = 16;
    static constexpr int32_t kCells = kRows * ModMatrixRow::kColumns;

    ModMatrix() { clear(); }

    void clear();
    // Cell c = row x 5 + column, normalised value x, step index s of the
    // cell's list type. Recomputes the operation code and the active rows and
    // increments the change counter.
    void setCell(int32_t cell, float x, int32_t s);
    // The scaled depth of a raw depth for a destination.
    static float scaleDepth(int32_t destination, float raw);
    // The operation code of source, modifier and destination.
    static int32_t operationCode(int32_t source, int32_t modifier, int32_t destination);

    ModMatrixRow rows[kRows];
    std::atomic<int32_t> activeRows{0};
    std::atomic<int32_t> changeCounter{0};
};

// The value types of the matrix cells.
namespace ModMatrixTypes {
const zpParameterTypeString& sourceList();
const zpParameterTypeString& modifierList();
const zpParameterTypeString& destinationList();  // codes 0..18
const zpParameterTypeString& destinationListWithDetune();  // and 19 "Detune"
const zpParameterType& amountBipolar();
const zpParameterType& amountFactor();      // Scale, Drive, Wrap
const zpParameterTypeString& amountCrossfade();
const zpParameterType& amountSteps();       // Quantize
const ModMatrixRow::zpParameterTypeExpInf& amountTime();  // S&H .. Peak Hold
const zpParameterType& depthSemitones();    // Pitch
const zpParameterType& depthBipolar();
// The amount type for a modifier and the depth type for a destination.
const zpParameterType& amountFor(int32_t modifier);
const zpParameterType& depthFor(int32_t destination);
} // namespace ModMatrixTypes

inline float modRateConstant(float controlRate) {
    return controlRate > 0.0f ? std::log(100.0f / controlRate) : 0.0f;
}

} // namespace Rux::Vy
