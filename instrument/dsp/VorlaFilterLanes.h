#pragma once
// The per-sample arithmetic of the ladder filter and of the distortion unit,
// written once for a plain value (one filter) and for two lanes (the left and
// right channel's filters side by side), and the runners that keep the state
// of such a pair in registers over a run of samples.

#include "instrument/dsp/VorlaFilter.h"
#include "instrument/dsp/VorlaLanes.h"

namespace Rux::Vy::filterLanes {

// ---------------------------------------------------------------- ladder

// What one sample of the ladder reads (fixed between coefficient updates)...
template <typename V>
struct LadderInputs {
    V feedback, targetCutoff, threshold, inputOffset;
    V mix[5];
};

// ... and what it carries to the next sample.
template <typename V>
struct LadderState {
    V smoothedCutoff, levelGain, envelope, previousInput;
    V resonator[2];
    V stages[4];
};

// Calls visit(field, the member of each filter) for every field.
template <typename V, typename Visit, typename... Filters>
void visitInputs(LadderInputs<V>& in, Visit visit, Filters&... f) {
    visit(in.feedback, f.feedback...);
    visit(in.targetCutoff, f.targetCutoff...);
    visit(in.threshold, f.threshold...);
    visit(in.inputOffset, f.inputOffset...);
    for (int i = 0; i < 5; ++i) visit(in.mix[i], f.mix[i]...);
}

template <typename V, typename Visit, typename... Filters>
void visitState(LadderState<V>& st, Visit visit, Filters&... f) {
    visit(st.smoothedCutoff, f.smoothedCutoff...);
    visit(st.levelGain, f.levelGain...);
    visit(st.envelope, f.envelope...);
    visit(st.previousInput, f.previousInput...);
    for (int i = 0; i < 2; ++i) visit(st.resonator[i], f.resonator[i]...);
    for (int i = 0; i < 4; ++i) visit(st.stages[i], f.stages[i]...);
}

template <typename V>
inline V flushed(V v) {
    return select(absolute(v) < 1e-18, 0.0, v);
}

inline double clampCutoff(double v) { return v < 4e-6 ? 4e-6 : (v > 0.99 ? 0.99 : v); }
inline DoubleLanes clampCutoff(DoubleLanes v) { return clampTo(v, 4e-6, 0.99); }

// What a sample of the ladder derives from its smoothed cutoff: fixed while
// the smoothing has settled and the inputs stay as they are.
template <typename V>
struct LadderCoefficients {
    V G, k;
    V halfOneMinusGG;  // (1 - G^2) / 2
    V twoG;        // 2 G
    V negGG;       // -G G
};

// The steps of one sample: flushing the tiny states, smoothing the cutoff
// (and deriving the coefficients from it), then the loop and the stages.
template <typename V>
inline void ladderFlush(LadderState<V>& st) {
    for (V& s : st.stages) s = flushed(s);
    st.resonator[0] = flushed(st.resonator[0]);
    st.resonator[1] = flushed(st.resonator[1]);
}

template <typename V>
inline LadderCoefficients<V> ladderSmoothing(const LadderInputs<V>& in, LadderState<V>& st) {
    const V w = clampCutoff(in.targetCutoff) * 0.05 + st.smoothedCutoff * 0.95;
    st.smoothedCutoff = w;
    st.levelGain = select(in.threshold > w, 1.0, 0.001);

    const V g = w - 0.5;
    const V g2 = g * g;
    LadderCoefficients<V> c;
    c.G = g * (g2 * (g2 * -2.20061887388 - 1.14241727129) - 1.57685700256);
    c.k = (1.0 - c.G) * 0.5;
    // Halving is exact: x (1 - G^2) 0.5 is x times this, bit for bit, and
    // the resonance loop below has one multiplication less to wait for.
    c.halfOneMinusGG = (1.0 - c.G * c.G) * 0.5;
    c.twoG = 2.0 * c.G;
    c.negGG = -c.G * c.G;
    return c;
}

template <typename V>
inline V ladderCore(const LadderInputs<V>& in, LadderState<V>& st, const LadderCoefficients<V>& c, V x) {
    // Resonance loop, clipped at +-4.
    const V o = (in.feedback - 0.04 * st.envelope) * c.halfOneMinusGG;
    const V q = (2.72 * o + 0.64) * o + 1.0;
    const V t = x + in.inputOffset;
    V& m1 = st.resonator[0];
    V& m2 = st.resonator[1];
    const V oq = o * q;
    const V o2 = oq * (oq + 2.0 - q) * (m1 + t);
    const V v = absolute(m1 + o2 + 4.0) - absolute(m1 + o2 - 4.0);
    const V u = v * 0.5;
    m1 = c.twoG * u + m2;
    m2 = c.negGG * u - o2;
    st.envelope = v * v * 0.00125 + st.levelGain * 0.005 + st.envelope * 0.995;

    // Four one-pole stages.
    const V z = u + t;
    V in1 = z;
    V inPrevious = st.previousInput;
    for (V& s : st.stages) {
        const V old = s;
        s = (in1 + inPrevious - 2.0 * s) * c.k + s;
        inPrevious = old;
        in1 = s;
    }
    st.previousInput = z;

    return in.mix[0] * z + in.mix[1] * st.stages[0] + in.mix[2] * st.stages[1] + in.mix[3] * st.stages[2] +
           in.mix[4] * st.stages[3];
}

// One sample of the ladder after the coefficient update.
template <typename V>
inline V ladderSample(const LadderInputs<V>& in, LadderState<V>& st, V x) {
    ladderFlush(st);
    const LadderCoefficients<V> c = ladderSmoothing(in, st);
    return ladderCore(in, st, c, x);
}

// ---------------------------------------------------------------- distortion

// F: the value type (float or FloatLanes), M: its condition type.
template <typename F, typename M>
struct DistortionInputs {
    F dryGain, driveGain, bias, secondBias, outputGain, holdGain, rectifyGain, holdRate;
    F inputHighPassA, inputHighPassG, lowPassA, lowPassG, secondHighPassA, secondHighPassG;
    M useDrive;  // the mode's mask is set
};

template <typename F>
struct DistortionState {
    F inputHighPassX, inputHighPassY, lowPassX, lowPassY, secondHighPassX, secondHighPassY;
    F holdPhase, heldValue;
};

template <typename F, typename M, typename Visit, typename... Units>
void visitInputs(DistortionInputs<F, M>& in, Visit visit, Units&... d) {
    visit(in.dryGain, d.dryGain...);
    visit(in.driveGain, d.driveGain...);
    visit(in.bias, d.bias...);
    visit(in.secondBias, d.secondBias...);
    visit(in.outputGain, d.outputGain...);
    visit(in.holdGain, d.holdGain...);
    visit(in.rectifyGain, d.rectifyGain...);
    visit(in.holdRate, d.holdRate...);
    visit(in.inputHighPassA, d.inputHighPass.a...);
    visit(in.inputHighPassG, d.inputHighPass.g...);
    visit(in.lowPassA, d.lowPass.a...);
    visit(in.lowPassG, d.lowPass.g...);
    visit(in.secondHighPassA, d.secondHighPass.a...);
    visit(in.secondHighPassG, d.secondHighPass.g...);
}

template <typename F, typename Visit, typename... Units>
void visitState(DistortionState<F>& st, Visit visit, Units&... d) {
    visit(st.inputHighPassX, d.inputHighPass.x1...);
    visit(st.inputHighPassY, d.inputHighPass.y1...);
    visit(st.lowPassX, d.lowPass.x1...);
    visit(st.lowPassY, d.lowPass.y1...);
    visit(st.secondHighPassX, d.secondHighPass.x1...);
    visit(st.secondHighPassY, d.secondHighPass.y1...);
    visit(st.holdPhase, d.holdPhase...);
    visit(st.heldValue, d.heldValue...);
}

template <typename F>
inline F flushedFloat(F v) {
    return select(absolute(v) < 1e-18f, 0.0f, v);
}

// One-pole high-pass and low-pass steps on a (last input, last output) pair.
template <typename F>
inline F highPassStep(F a, F g, F& x1, F& y1, F x) {
    y1 = flushedFloat(y1);
    const F y = (x - x1) * g + a * y1;
    x1 = x;
    y1 = y;
    return y;
}

template <typename F>
inline F lowPassStep(F a, F g, F& x1, F& y1, F x) {
    y1 = flushedFloat(y1);
    const F y = (x + x1) * g + a * y1;
    x1 = x;
    y1 = y;
    return y;
}

// One sample of the distortion after the mode and gain updates.
template <typename F, typename M>
inline F distortionSample(const DistortionInputs<F, M>& in, DistortionState<F>& st, F x) {
    const F v = 0.2f * highPassStep(in.inputHighPassA, in.inputHighPassG, st.inputHighPassX, st.inputHighPassY, x);
    const F r = lowPassStep(in.lowPassA, in.lowPassG, st.lowPassX, st.lowPassY, v);
    const F a = select(in.useDrive, r * in.driveGain + in.secondBias, 0.0f) + in.bias;
    const F a2 = absolute(a + 1.0f) - absolute(a - 1.0f);
    const F shaped = absolute(r * in.rectifyGain) + (12.0f - a2 * a2) * a2 * 0.015f;
    const F e =
        highPassStep(in.secondHighPassA, in.secondHighPassG, st.secondHighPassX, st.secondHighPassY, shaped);
    const F y = v * in.dryGain + e;

    // Sample and hold for the Resample mode.
    st.holdPhase = st.holdPhase + in.holdRate;
    const M wrap = st.holdPhase >= 0.5f;
    st.heldValue = select(wrap, y, st.heldValue);
    st.holdPhase = select(wrap, st.holdPhase - 1.0f, st.holdPhase);
    return st.heldValue * in.holdGain + y * in.outputGain;
}

// ---------------------------------------------------------------- pairs

inline void gatherDouble(DoubleLanes& field, double left, double right) { field = DoubleLanes(left, right); }
inline void scatterDouble(DoubleLanes& field, double& left, double& right) { field.store(left, right); }
inline void gatherFloat(FloatLanes& field, float left, float right) { field = FloatLanes(left, right); }
inline void scatterFloat(FloatLanes& field, float& left, float& right) { field.store(left, right); }

// How many of the next samples (at most limit) of two units count down only:
// none while either has an update due, else as many as the smaller countdown
// (a sample with the countdown at c > 0 leaves c - 1).
template <typename Unit>
inline int32_t pairQuietSamples(const Unit& a, const Unit& b, int32_t limit) {
    if (a.updateDue() || b.updateDue()) return 0;
    const int32_t c = a.countdown < b.countdown ? a.countdown : b.countdown;
    return c < limit ? c : limit;
}

// Two ladder filters over a run of samples, their state held in lanes. The
// owner sets each filter's cutoff and resonance before every sample and calls
// finish at the end of the run, which writes the state back.
class LadderPair {
public:
    LadderPair(VorlaFilter& a, VorlaFilter& b) : a_(a), b_(b) { load(); }
    LadderPair(const LadderPair&) = delete;
    LadderPair& operator=(const LadderPair&) = delete;

    DoubleLanes process(DoubleLanes x) {
        if (a_.updateDue() || b_.updateDue()) {
            // The filters' own update, on their members, as process runs it.
            finish();
            a_.prepareSample();
            b_.prepareSample();
            load();
            settled_ = false;
        } else {
            --a_.countdown;
            --b_.countdown;
        }
        return processQuiet(x);
    }

    // How many of the next samples (at most limit) only count down: no
    // update is due in them. countDown(n) counts n of them down at once;
    // processQuiet then runs each of them, with the same result as process.
    int32_t quietSamples(int32_t limit) const { return pairQuietSamples(a_, b_, limit); }
    void countDown(int32_t samples) {
        a_.countdown -= samples;
        b_.countdown -= samples;
    }
    DoubleLanes processQuiet(DoubleLanes x) {
        ladderFlush(st_);
        // Once the smoothed cutoff stops moving, every sample until the next
        // update derives the same coefficients from it: they are kept.
        if (!settled_) {
            const DoubleLanes before = st_.smoothedCutoff;
            coefficients_ = ladderSmoothing(in_, st_);
            settled_ = allEqual(st_.smoothedCutoff, before);
        }
        return ladderCore(in_, st_, coefficients_, x);
    }

    void finish() { visitState(st_, scatterDouble, a_, b_); }

private:
    void load() {
        visitInputs(in_, gatherDouble, a_, b_);
        visitState(st_, gatherDouble, a_, b_);
    }

    VorlaFilter& a_;
    VorlaFilter& b_;
    LadderInputs<DoubleLanes> in_;
    LadderState<DoubleLanes> st_;
    LadderCoefficients<DoubleLanes> coefficients_;
    bool settled_ = false;
};

// Two distortion units over a run of samples, in the manner of LadderPair
// (the owner sets each unit's drive before every sample).
class DistortionPair {
public:
    DistortionPair(VorlaDistortion& a, VorlaDistortion& b) : a_(a), b_(b) { load(); }
    DistortionPair(const DistortionPair&) = delete;
    DistortionPair& operator=(const DistortionPair&) = delete;

    FloatLanes process(FloatLanes x) {
        if (a_.updateDue() || b_.updateDue()) {
            finish();
            a_.prepareSample();
            b_.prepareSample();
            load();
        } else {
            --a_.countdown;
            --b_.countdown;
        }
        return processQuiet(x);
    }

    // As LadderPair's.
    int32_t quietSamples(int32_t limit) const { return pairQuietSamples(a_, b_, limit); }
    void countDown(int32_t samples) {
        a_.countdown -= samples;
        b_.countdown -= samples;
    }
    FloatLanes processQuiet(FloatLanes x) { return distortionSample(in_, st_, x); }

    void finish() { visitState(st_, scatterFloat, a_, b_); }

private:
    void load() {
        visitInputs(in_, gatherFloat, a_, b_);
        in_.useDrive = floatMask(a_.mask != 0, b_.mask != 0);
        visitState(st_, gatherFloat, a_, b_);
    }

    VorlaDistortion& a_;
    VorlaDistortion& b_;
    DistortionInputs<FloatLanes, FloatMask> in_;
    DistortionState<FloatLanes> st_;
};

// ---------------------------------------------------------------- chains

// The brightness and the main ladders of both channels, in the four lanes of
// one AVX2 register: at step t the brightness filters take frame t while the
// main filters take frame t - kLadderChainLag, whose input needs the
// brightness output of that frame. Two frames apart, the main input waits on
// a brightness output of two steps before: the steps overlap instead of
// running the whole brightness ladder and then the main one. Frames are pairs
// (left, right).
constexpr int32_t kLadderChainLag = 2;
struct LadderChainRun {
    VorlaFilter* brightness[2];
    VorlaFilter* main[2];
    // Curve values per frame (stride doubles apart) and the columns read.
    const double* values;
    int32_t stride;
    int32_t chordGainCurve;
    const double* chord[2];     // brightness inputs, one array per channel
    const double (*routed)[2];  // main inputs without the chord layer
    bool chordToFilter[2];      // whether the chord layer joins the main input
    double (*chordSignal)[2];   // brightness output times the chord gain
    double (*filtered)[2];      // main output
};

// Steps first..last - 1 of the run (kLadderChainLag <= first): chordSignal
// must be there for the frames first - kLadderChainLag..first - 1; writes
// chordSignal[first..last - 1] and filtered[first - kLadderChainLag..last - 1 -
// kLadderChainLag]. The caller runs the filters' update steps: step first may
// have updated the coefficients, the steps after it only count down. Needs
// wideLanesAvailable(). It is built for AVX2 and reads and writes only the
// filters' data: it calls no inline function of a header, so no copy of one
// built for AVX2 can stand in for the plain one at link time.
void runLadderChain(const LadderChainRun& run, int32_t first, int32_t last);

}  // namespace Rux::Vy::filterLanes
