/*
 * Runs the tube drive's controls and per-sample loop. setParameter turns Drive, Headroom and
 * Output into targets for the two ratio-gliding gains, and Saturation into a pre-emphasis
 * coefficient, passing each to the audio side through relaxed atomics. prepare resets the filter
 * states, replays the parameters and then snaps the glides, so a stream starts at its settings.
 * Each piece begins the glides once, then runs both channels per frame through pre-emphasis, bias
 * and shaper, DC removal, output gain and de-emphasis.
 */
#include "modules/effects/drive/TubeDrive.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kTubeDriveTable[] = {
    {0, "Drive", 0, 0.0f, "Drive", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Headroom", 0, 0.5f, "Headroom", &zpTypes::Effects::driveHeadroom, "", 0, nullptr},
    {2, "Saturation", 0, 0.5f, "Saturation", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &zpTypes::Effects::cutBoost, "", 0, nullptr},
};

} // namespace

// The per-frame ratio is (goal / current) raised to the smoothing step, so N frames cover N x step
// of the distance in log gain; current 1, goal 4 and step 0.01 give about 1.0140 per frame. It is
// recomputed at each block from where the gain then stands.
void RatioGlide::beginBlock(float smoothingStep) {
    const float goal = target.load(std::memory_order_relaxed);
    ratio = 1.0f;
    // Snaps when this block's step is under kGlideSnap, or when either gain is not positive and
    // the log would be undefined; the negated tests make a NaN snap too.
    if (!(std::fabs((goal - current) * smoothingStep) >= kGlideSnap) || !(goal > 0.0f && current > 0.0f)) {
        current = goal;
        return;
    }
    ratio = std::exp(std::log(goal / current) * smoothingStep);
}

TubeDrive::TubeDrive(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kTubeDriveTable, 4, 4);
}

// No constant term, so e = 0 gives 0; e = 0.5 gives about 0.198 and e = 1 about 0.993.
float TubeDrive::deEmphasisFor(float e) {
    return e * ((((e - 0.862f) * e + 0.4452f) * e + 0.1599f) * e + 0.25f);
}

// The polynomial is odd; the even harmonics come from the -0.22 bias added before it in
// processPiece. shape(-0.22) is about -0.21891, which is kRestLevel, and shape(2) is about 1.2732.
float TubeDrive::shape(float y) {
    y = limitMagnitude(y, 2.0f);
    const float y2 = y * y;
    return y * (1.0f - 0.1025f * y2 + 0.002914f * y2 * y2);
}

// Case 0 derives both gains from Drive, Headroom and Output together, so cases 1 and 3 store their
// value and then re-enter case 0 with the stored Drive.
void TubeDrive::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    switch (index) {
        case 0: {
            const float d = unitValue(getParameter(0));
            const float hv = unitValue(getParameter(1));
            const float ov = unitValue(getParameter(3));
            const float H = headroom_.load(std::memory_order_relaxed);
            // d = 0 gives b = 0.072 and c = 0.15 / 0.072 = 2.083; d = 1 gives b = 1.572 and c =
            // 0.5 - log10(1.572) = 0.303. Both branches give 1.5 at b = 0.1.
            const float b = d * d * d + 0.5f * d + 0.072f;
            const float c = b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
            inputGain_.setTarget((2.0f * (b - 0.072f) * hv + 0.072f) * H);
            // The output gain divides by the H that the input gain multiplies by, so their product
            // holds no H. exp((ov - 0.5) x 4.6) runs from about 0.1 to about 10.
            outputGain_.setTarget(std::exp((ov - 0.5f) * 4.6f) * (6.66667f / H) * c);
            break;
        }
        case 1:
            // Headroom 0 gives 24 e^2 (about 177), 0.5 gives 24 and 1 gives about 3.25.
            headroom_.store(24.0f * std::exp(2.0f - 4.0f * unitValue(normalised)), std::memory_order_relaxed);
            setParameter(0, getParameter(0));
            break;
        case 2: {
            // Saturation 0 asks for a corner near 19,930, 0.5 about 2,230 and 1 about 250.
            const float f = std::exp(9.9f - 4.38f * unitValue(normalised));
            // At low rates the corner is held below the Nyquist frequency.
            const float e = onePoleBelowNyquist(f, sampleRate);
            preEmphasis_.setTarget(e);
            break;
        }
        case 3:
            setParameter(0, getParameter(0));
            break;
        default:
            break;
    }
}

bool TubeDrive::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (int c = 0; c < 2; ++c) {
        pre_[c] = de_[c] = 0.0f;
        // The DC state starts at the shaper's output for the bias alone, so the first frame of
        // silence comes out as zero.
        dc_[c] = kRestLevel;
    }
    dcCoeff_ = 250.0f * inverseSampleRate;
    // Replayed before the snaps, so the snaps copy targets of the current settings.
    replayParameters();
    inputGain_.snap();
    outputGain_.snap();
    preEmphasis_.snap();
    return true;
}

int32_t TubeDrive::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // On a gated block the glides jump to their targets and the DC states return to rest, so the
    // next sounding block starts settled.
    if (silenceGate(args.flags, args.numFrames)) {
        inputGain_.snap();
        outputGain_.snap();
        preEmphasis_.snap();
        dc_[0] = dc_[1] = kRestLevel;
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void TubeDrive::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    inputGain_.beginBlock(smoothingStep);
    outputGain_.beginBlock(smoothingStep);
    const bool emphasisMoves = preEmphasis_.beginBlock(smoothingStep);
    // Kept for the whole piece unless the pre-emphasis is gliding.
    float de = deEmphasisFor(preEmphasis_.current);
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float gin = inputGain_.current;
        const float gout = outputGain_.current;
        const float pe = preEmphasis_.current;
        // While the corner glides the de-emphasis follows the pre-emphasis
        // at every frame, so the pair keeps cancelling.
        if (emphasisMoves) de = deEmphasisFor(pe);
        for (int c = 0; c < 2; ++c) {
            const float x = (in[c] ? in[c][i] : 0.0f) + 1e-8f;
            // pre_ is a one-pole low-pass of x, so x - pre_ is the high part; adding three times
            // it raises the highs up to four-fold.
            pre_[c] += (x - pre_[c]) * pe;
            const float y = (x + 3.0f * (x - pre_[c])) * gin - 0.22f;
            float z = shape(y);
            // The follower tracks the mean that the bias puts into the shaper's output, and
            // subtracting it leaves zero for silence.
            dc_[c] += (z - dc_[c]) * dcCoeff_;
            z -= dc_[c];
            const float w = z * gout;
            de_[c] += (w - de_[c]) * de;
            // This equals 0.25 w + 0.75 de_, so the highs fall to a quarter, undoing the four-fold
            // rise at the pre-emphasis.
            if (out[c]) out[c][i] = w - 0.75f * (w - de_[c]);
        }
        inputGain_.next();
        outputGain_.next();
        preEmphasis_.next();
    }
}

zpDSP* createTubeDrive(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TubeDrive>(parent, streamInfo);
}

} // namespace Rux::Vy
