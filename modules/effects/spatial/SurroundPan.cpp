/*
 * Re-pans five block channels through a 5x5 gain matrix and adds a gain-scaled L+R feed to the
 * LFE. The matrix is built from the divergence spreads, a circle panner turned by a fixed offset
 * plus an optional LFO phase, a centre fold and a master blend. setParameter stores each control
 * into atomics, and applyRate turns the rate row into a phase step per control block. process
 * keeps the phase, either free-running or derived from song position when synced, and hands pieces
 * to processPiece. processPiece calls updateGains at control block boundaries and ramps the gains
 * linearly toward the new matrix, while prepare snaps the matrix with no ramp.
 */
#include "modules/effects/spatial/SurroundPan.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace E = zpTypes::Effects;

// Option order sets the meaning: setParameter treats a value of 0.5 or more as the second entry,
// which swaps the two rear outputs.
const zpParameterTypeString kSurroundPanRearOrder("LR|RL");
const zpParameterTypeString kSurroundPanAuto("Off|Left|Right");

// Row index is the case number that setParameter dispatches on, so rows must keep this order.
const ParameterInfo kSurroundPanTable[] = {
    {0, "LRCmix", 0, 1.0f, "LRC Mix", &E::percent, "", 0, nullptr},
    {1, "FrontDivergence", 0, 1.0f, "Front Divergence", &E::percent, "", 0, nullptr},
    {2, "RearDivergence", 0, 1.0f, "Rear Divergence", &E::percent, "", 0, nullptr},
    {3, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", &E::percent, "", 0, nullptr},
    {4, "Center", 0, 1.0f, "Center Level", &E::percent, "", 0, nullptr},
    {5, "MasterDivergence", 0, 1.0f, "Master Divergence", &E::percent, "", 0, nullptr},
    {6, "RearOrder", 0, 0.0f, "Rear Channel Order", &kSurroundPanRearOrder, "", 0, nullptr},
    {7, "LFELevel", 0, 0.0f, "LFE Level", &E::levelTo12dB, "", 0, nullptr},
    {8, "Rotate", 0, 0.5f, "Rotate", &E::biPercent, "", 0, nullptr},
    {9, "Auto", 0, 0.0f, "Auto", &kSurroundPanAuto, "", 0, nullptr},
    {10, "Sync", 0, 0.0f, "Sync", &E::onOff, "", 0, nullptr},
    {11, "Rate", 0, 0.5f, "Rate", &E::lfoRate, "", 0, nullptr},
};

// Must equal the number of rows in the table above; it is passed as both counts to
// bindParameterTable.
constexpr int32_t kSurroundPanRows = 12;

// Circle position of each block channel L, R, Ls, Rs, C (fifths of a turn).
constexpr int32_t kSurroundPanPosition[SurroundPan::kChannels] = {0, 3, 1, 2, 4};

// Frames mixed per pass in processPiece; it also sizes the stack scratch arrays there.
constexpr int32_t kSurroundPanChunk = 64;

// y[n] = sum over the inputs a of (g[a] + (t0 + n) s[a]) x[a][n], four frames
// at a time so that the compiler packs them.
void surroundPanMix(const float* const* x, const float* g, const float* s, float t0, float* y, int32_t m) {
    int32_t n = 0;
    // Main loop covers whole groups of four: with m = 70 it handles 68 frames and the tail loop
    // handles the last 2.
    for (; n + 4 <= m; n += 4) {
        const float base = t0 + static_cast<float>(n);
        for (int32_t j = 0; j < 4; ++j) {
            const float t = base + static_cast<float>(j);
            y[n + j] = (g[0] + t * s[0]) * x[0][n + j] + (g[1] + t * s[1]) * x[1][n + j] +
                       (g[2] + t * s[2]) * x[2][n + j] + (g[3] + t * s[3]) * x[3][n + j] +
                       (g[4] + t * s[4]) * x[4][n + j];
        }
    }
    for (; n < m; ++n) {
        const float t = t0 + static_cast<float>(n);
        y[n] = (g[0] + t * s[0]) * x[0][n] + (g[1] + t * s[1]) * x[1][n] + (g[2] + t * s[2]) * x[2][n] +
               (g[3] + t * s[3]) * x[3][n] + (g[4] + t * s[4]) * x[4][n];
    }
}

// Clamps to 0..1; a NaN fails the comparison and becomes 0.
float surroundPanUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Spreads the unit distribution of each input over the five speakers:
// spread[i][j] is the share of input i on speaker j (block order).
void surroundPanDivergence(float lrc, float f, float e, float d, float spread[5][5]) {
    // Both weights come from the LRC mix: g scales the L and R shares, and c scales how much of L
    // or R goes to the centre.
    const float g = panWeight(1.0f - lrc);
    const float c = panWeight(1.0f - 0.333332f * (1.0f - lrc));
    // Each input is run as a unit impulse through the same linear spread, so row i holds that
    // input's share on every speaker.
    for (int32_t i = 0; i < 5; ++i) {
        float u[5] = {};
        u[i] = 1.0f;
        const float uL = u[0], uR = u[1], uLs = u[2], uRs = u[3], uC = u[4];
        // s3 is the front total split evenly over L, R and C; front divergence f = 1 keeps fl, fr
        // and fc as they are, while f = 0 makes all three s3.
        const float s3 = ((g + c) * (uL + uR) + uC) / 3.0f;
        const float fl = f * g * uL + (1.0f - f) * s3;
        const float fr = f * g * uR + (1.0f - f) * s3;
        const float fc = f * (c * (uL + uR) + uC) + (1.0f - f) * s3;
        // Rear divergence e = 1 keeps Ls and Rs apart, and e = 0 averages them.
        const float bls = e * uLs + (1.0f - e) * (uLs + uRs) * 0.5f;
        const float brs = e * uRs + (1.0f - e) * (uLs + uRs) * 0.5f;
        // Front-rear divergence d pairs each front side with its rear: for input Ls with e = d = 1
        // the row is 1 on Ls only, and with d = 0 it is 0.5 on L and 0.5 on Ls.
        spread[i][0] = d * fl + (1.0f - d) * (fl + bls) * 0.5f;
        spread[i][2] = d * bls + (1.0f - d) * (fl + bls) * 0.5f;
        spread[i][1] = d * fr + (1.0f - d) * (fr + brs) * 0.5f;
        spread[i][3] = d * brs + (1.0f - d) * (fr + brs) * 0.5f;
        // The centre takes no part in the front-rear pairing.
        spread[i][4] = fc;
    }
}

} // namespace

SurroundPan::SurroundPan(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // The control block scales with the rate: 48 kHz gives 69 frames, and the max keeps it at
    // least 1 for rates below about 689 Hz.
    controlBlock_ = std::max(1, static_cast<int32_t>(sampleRate * 64.0f / 44100.0f));
    inverseControlBlock_ = 1.0f / static_cast<float>(controlBlock_);
    bindParameterTable(kSurroundPanTable, kSurroundPanRows, kSurroundPanRows);
    // SpatialChannels scratch, sized to the prepared block; prepare resizes it again.
    channels_.resize(preparedBlockSize_);
}

// The phase spans -1..1, so one LFO cycle moves it by 2, which is why both branches double the
// rate. The result is the phase step per control block: at 44.1 kHz with 64 frames, 1 Hz free
// gives 64 x 2 x 1 / 44100 ≈ 0.0029.
void SurroundPan::applyRate() {
    const float v = getParameter(11);
    const float n = static_cast<float>(controlBlock_);
    // cyclesPerBeat2_ is also read by process to derive the phase from song position when synced.
    const float cycles2 = 2.0f * kLfoSyncCyclesPerBeat[lfoSyncIndex(v)];
    cyclesPerBeat2_.store(cycles2, std::memory_order_relaxed);
    float increment;
    if (sync_.load(std::memory_order_relaxed)) {
        // Refreshes the tempo before converting beats to samples; transportChanged reruns this
        // path.
        updateTempo();
        increment = n * cycles2 * static_cast<float>(tempo().quarterNotesPerSample(sampleRate));
    } else {
        increment = n * 2.0f * panLfoRateHz(v) * inverseSampleRate;
    }
    phaseIncrement_.store(increment, std::memory_order_relaxed);
}

void SurroundPan::setParameter(int32_t index, float normalised) {
    // Out-of-range indices return before the base class stores anything.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = surroundPanUnit(getParameter(index));
    switch (index) {
        case 0: lrcMix_.store(v, std::memory_order_relaxed); break;
        case 1: frontDivergence_.store(v, std::memory_order_relaxed); break;
        case 2: rearDivergence_.store(v, std::memory_order_relaxed); break;
        case 3: frontRearDivergence_.store(v, std::memory_order_relaxed); break;
        // Stored as 0..100; updateGains divides by 100 again.
        case 4: centre_.store(100.0f * v, std::memory_order_relaxed); break;
        case 5: masterDivergence_.store(v, std::memory_order_relaxed); break;
        case 6: rearOrderRL_.store(v >= 0.5f, std::memory_order_relaxed); break;
        // Square law up to 2: v = 0.5 gives 0.5.
        case 7: lfeTarget_.store(2.0f * v * v, std::memory_order_relaxed); break;
        // Maps 0..1 to -100..100; updateGains divides by 100, so 0.5 adds nothing to the position.
        case 8: rotate_.store((v - 0.5f) * 200.0f, std::memory_order_relaxed); break;
        case 9: {
            // Rounds to nearest: v = 0.5 gives step 1 (Left, -0.5), and v = 1 gives step 2 (Right,
            // +0.5).
            const int32_t step = std::min(2, static_cast<int32_t>(2.0f * v + 0.5f));
            auto_.store(step == 0 ? 0.0f : step == 1 ? -0.5f : 0.5f, std::memory_order_relaxed);
            break;
        }
        case 10: {
            const bool on = v >= 0.5f;
            sync_.store(on, std::memory_order_relaxed);
            // The rate row's value type follows sync. Re-setting row 11 runs applyRate under the
            // new type, so the phase step matches the mode.
            setRowType(11, on ? static_cast<const zpParameterType*>(&E::panSyncedRate) : &E::lfoRate);
            setParameter(11, getParameter(11));
            break;
        }
        case 11: applyRate(); break;
        default: break;
    }
}

void SurroundPan::transportChanged(uint32_t transportFlags, double value) {
    EffectModule::transportChanged(transportFlags, value);
    // Tempo or position changes alter the synced step, so row 11 is re-applied; free rates do not
    // depend on the transport.
    if (sync_.load(std::memory_order_relaxed)) setParameter(11, getParameter(11));
}

bool SurroundPan::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    channels_.resize(preparedBlockSize_);
    // A countdown of 1 makes the first processPiece loop update the gains at once.
    controlCountdown_ = 1;
    phase_ = 1.0f;
    controlBlock_ = std::max(1, static_cast<int32_t>(sampleRate * 64.0f / 44100.0f));
    inverseControlBlock_ = 1.0f / static_cast<float>(controlBlock_);
    // Replays every stored parameter into the atomics before the snap, so the first matrix
    // reflects current settings; the pending flag is cleared because the snap covers it.
    replayParameters();
    recomputePending_ = false;
    updateGains(true);
    return true;
}

void SurroundPan::updateGains(bool snap) {
    // Position b: rotation spans -1..1, and the auto term adds (phase + 1) x direction, at most ±1
    // since the phase stays within -1..1.
    float b = rotate_.load(std::memory_order_relaxed) / 100.0f;
    const float direction = auto_.load(std::memory_order_relaxed);
    // With auto off, the phase is parked at 1 for when auto is switched on.
    if (direction != 0.0f)
        b += (phase_ + 1.0f) * direction;
    else
        phase_ = 1.0f;
    float r[kCirclePositions];
    circlePanGains(b, 1.0f, r);

    float spread[kChannels][kChannels];
    surroundPanDivergence(lrcMix_.load(std::memory_order_relaxed), frontDivergence_.load(std::memory_order_relaxed),
                          rearDivergence_.load(std::memory_order_relaxed),
                          frontRearDivergence_.load(std::memory_order_relaxed), spread);
    float next[kChannels][kChannels];
    // next[i][k] sums, over each speaker j that input i is spread to, that share times the circle
    // gain for the step from j's position to k's, so the whole spread turns by b.
    for (int32_t i = 0; i < kChannels; ++i) {
        for (int32_t k = 0; k < kChannels; ++k) {
            float sum = 0.0f;
            for (int32_t j = 0; j < kChannels; ++j)
                sum += r[(kSurroundPanPosition[j] - kSurroundPanPosition[k] + kCirclePositions) % kCirclePositions] *
                       spread[i][j];
            next[i][k] = sum;
        }
    }
    // n is 0 at full centre level; h adds the centre share into L and R, and g scales the centre
    // itself.
    const float n = 1.0f - centre_.load(std::memory_order_relaxed) / 100.0f;
    const float g = panWeight(n);
    const float h = panWeight(1.0f - 0.5008f * n);
    const bool swapRears = rearOrderRL_.load(std::memory_order_relaxed);
    const float m = masterDivergence_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < kChannels; ++i) {
        float* row = next[i];
        row[0] += h * row[4];
        row[1] += h * row[4];
        row[4] *= g;
        // Swaps output columns after rotation and centre folding.
        if (swapRears) std::swap(row[2], row[3]);
        // Master divergence blends toward a flat 0.2 on every output: m = 0 gives 0.2 everywhere,
        // and m = 0.5 turns a gain of 1 into 0.6.
        for (int32_t k = 0; k < kChannels; ++k) row[k] = m * row[k] + (1.0f - m) * 0.2f;
    }
    const float lfe = lfeTarget_.load(std::memory_order_relaxed);
    // Snap sets the matrix directly with zero steps; prepare uses it, and so does process after
    // silence.
    if (snap) {
        for (int32_t i = 0; i < kChannels; ++i)
            for (int32_t k = 0; k < kChannels; ++k) {
                gains_[i][k] = next[i][k];
                steps_[i][k] = 0.0f;
            }
        lfeGain_ = lfe;
        lfeStep_ = 0.0f;
        moving_ = false;
        return;
    }
    bool moving = false;
    for (int32_t i = 0; i < kChannels; ++i)
        for (int32_t k = 0; k < kChannels; ++k) {
            // Steps reach the new matrix after one control block: going from 0 to 1 over 64 frames
            // gives 1/64 per frame.
            steps_[i][k] = (next[i][k] - gains_[i][k]) * inverseControlBlock_;
            moving |= steps_[i][k] != 0.0f;
        }
    lfeStep_ = (lfe - lfeGain_) * inverseControlBlock_;
    // moving_ lets processPiece use zero steps when neither the matrix nor the LFE target changes.
    moving_ = moving || lfeStep_ != 0.0f;
}

int32_t SurroundPan::process(const ProcessBlockArgs& args) {
    // Without a flags word nothing is touched.
    if (!args.flags) return 0;
    const bool synced = sync_.load(std::memory_order_relaxed);
    const float increment = phaseIncrement_.load(std::memory_order_relaxed);
    // While the gate reports silence, a free LFO keeps advancing by the block's share of the
    // per-control-block step. The matrix is then snapped, with no ramp, when sound returns.
    if (silenceGate(args.flags, args.numFrames)) {
        if (!synced && args.numFrames > 0) {
            phase_ += static_cast<float>(args.numFrames) * increment * inverseControlBlock_;
            // Wraps back into -1..1: 1.3 becomes -0.7, and 3.5 becomes -0.5.
            if (phase_ > 1.0f) phase_ -= 2.0f * std::floor((phase_ + 1.0f) * 0.5f);
        }
        recomputePending_ = true;
        return 0;
    }
    // Synced phase comes straight from song position relative to the bar grid: at 1.25 beats with
    // one cycle per beat (cyclesPerBeat2_ = 2), x = 3.5, folded is 1.5 and the phase is 0.5.
    if (synced && streamInfo_) {
        const double x = (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) *
                             static_cast<double>(cyclesPerBeat2_.load(std::memory_order_relaxed)) +
                         1.0;
        const double folded = x - 2.0 * std::floor(x * 0.5);
        // A non-finite position sets the phase to 1.
        phase_ = std::isfinite(folded) ? static_cast<float>(folded - 1.0) : 1.0f;
    }
    if (recomputePending_) {
        recomputePending_ = false;
        updateGains(true);
        // After a snap, the next update waits controlBlock_ - 1 frames instead of firing at once.
        controlCountdown_ = controlBlock_;
    }
    *args.flags |= BlockFlags::Format4 | BlockFlags::Format5 | BlockFlags::Format6;
    if (args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // The countdown and gains carry across pieces, so a ramp continues over piece boundaries.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(args, offset, frames); });
    return 0;
}

void SurroundPan::processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames) {
    const float* in[kChannels];
    float* out[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) in[c] = channels_.input(args, c, offset);
    for (int32_t c = 0; c < kChannels; ++c) out[c] = channels_.output(args, c, offset);
    // Channel 5 is the LFE, handled apart from the 5x5 matrix.
    const float* inE = channels_.input(args, 5, offset);
    float* outE = channels_.output(args, 5, offset);
    int32_t i = 0;
    while (i < frames) {
        if (controlCountdown_ <= 1) {
            // One more than the control block, so the run below lasts exactly controlBlock_
            // frames.
            controlCountdown_ = controlBlock_ + 1;
            // Each update advances the LFO by one control block's phase step.
            phase_ += phaseIncrement_.load(std::memory_order_relaxed);
            if (phase_ > 1.0f) phase_ -= 2.0f * std::floor((phase_ + 1.0f) * 0.5f);
            updateGains(false);
        }
        // The frames up to the next update.
        const int32_t run = std::min(frames - i, controlCountdown_ - 1);
        controlCountdown_ -= run;
        // The gains ramp linearly over the run: frame n of the run (from 1)
        // uses gain + n x step.
        float g[kChannels][kChannels];
        float st[kChannels][kChannels];
        for (int32_t a = 0; a < kChannels; ++a)
            for (int32_t k = 0; k < kChannels; ++k) {
                // Transposed so that each output k gets a row of gains over the five inputs, the
                // layout surroundPanMix reads.
                g[k][a] = gains_[a][k];
                st[k][a] = moving_ ? steps_[a][k] : 0.0f;
            }
        const float lfeStep = moving_ ? lfeStep_ : 0.0f;
        for (int32_t done = 0; done < run;) {
            const int32_t m = std::min(kSurroundPanChunk, run - done);
            const float* x[kChannels] = {in[0] + i, in[1] + i, in[2] + i, in[3] + i, in[4] + i};
            const float t0 = static_cast<float>(done + 1);
            // Into a scratch block first: outputs may be the inputs.
            float y[kChannels][kSurroundPanChunk];
            float e[kSurroundPanChunk];
            for (int32_t k = 0; k < kChannels; ++k) surroundPanMix(x, g[k], st[k], t0, y[k], m);
            for (int32_t n = 0; n < m; ++n)
                e[n] = inE[i + n] + (x[0][n] + x[1][n]) * (lfeGain_ + (t0 + static_cast<float>(n)) * lfeStep);
            for (int32_t k = 0; k < kChannels; ++k) std::copy(y[k], y[k] + m, out[k] + i);
            std::copy(e, e + m, outE + i);
            i += m;
            done += m;
        }
        const auto frames = static_cast<float>(run);
        for (int32_t a = 0; a < kChannels; ++a)
            for (int32_t k = 0; k < kChannels; ++k) gains_[a][k] = g[k][a] + frames * st[k][a];
        lfeGain_ += frames * lfeStep;
    }
}

zpDSP* createSurroundPan(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SurroundPan>(parent, streamInfo);
}

} // namespace Rux::Vy
