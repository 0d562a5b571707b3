/*
 * Produces the worn-record effect. setParameter maps each control into atomics: drive gain and
 * filter, saturation mix, noise level, crackle spacing, tone, hold and release. processPiece reads
 * these once per piece. prepare replays the parameters and builds both drive paths at the
 * resulting setting. process runs the silent-input tail, draws the first pop countdown and
 * restarts the crackle countdown when asked. processPiece then drives the noise envelope from the
 * input, adds the possibly crossfading drive term, and builds rumble, pops and crackle from the
 * instance's random draws. The crossfade state is touched only on the audio side.
 */
#include "modules/effects/drive/Vinyl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/EqBand.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp vinylFreqType(nullptr, "Hz", 50.0f, 5000.0f);
const zpParameterTypeExp vinylToneType(nullptr, "Hz", 3500.0f, 14000.0f);
const zpParameterTypeExp vinylTimeType(nullptr, "s", 0.01f, 10.0f);

// Pops (index 8) has no case in setParameter; processPiece reads its stored value directly.
const ParameterInfo kVinylTable[] = {
    {0, "Drive", 0, 0.0f, "Drive", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Freq", 0, 0.5f, "Freq", &vinylFreqType, "", 0, nullptr},
    {2, "Reso", 0, 0.5f, "Reso", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Saturation", 0, 0.5f, "Saturation", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Wide", 0, 1.0f, "Wide", &zpTypes::Effects::onOff, "", 0, nullptr},
    {5, "Noise", 0, 0.5f, "Noise Level", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "Density", 0, 0.5f, "Density", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Tone", 0, 1.0f, "Tone", &vinylToneType, "", 0, nullptr},
    {8, "Pops", 0, 0.33f, "Pops", &zpTypes::Effects::percent, "", 0, nullptr},
    {9, "Hold", 0, 0.334f, "Hold", &vinylTimeType, "", 0, nullptr},
    {10, "Release", 0, 0.667f, "Release", &vinylTimeType, "", 0, nullptr},
};

// A click of this kind scales (u - clickP), which lies in (-clickP, 0), so its factor reaches at
// most 0.08 x 40 = 3.2 in magnitude.
constexpr float kVinylClickScale = 40.0f;
// The longest countdown a crackle or pop may ask for (keeps int conversions
// in range whatever the rate).
constexpr float kVinylMaxCountdown = 1e9f;

// Zero, negative and NaN sample counts give 0. Larger counts are capped at 1e9, below the int32
// limit of about 2.147e9, before the cast.
int32_t vinylCountdown(float samples) {
    if (!(samples > 0.0f)) return 0;
    return static_cast<int32_t>(std::min(samples, kVinylMaxCountdown));
}

} // namespace

Vinyl::Vinyl(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kVinylTable, 11, 11);
}

void Vinyl::applyDrive() {
    const float drive = unitValue(getParameter(0));
    const float reso = unitValue(getParameter(2));
    driveGain_.store(drive * drive * (16.0f - 4.8f * reso), std::memory_order_relaxed);
    driveDamping_.store(1.0f - 0.7f * reso, std::memory_order_relaxed);
}

void Vinyl::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float fs = sampleRate;
    switch (index) {
        case 0:
        case 2:
            applyDrive();
            break;
        case 1:
            // 2 pi f / rate: 50 Hz at 48 kHz gives about 0.0065 and 5 kHz about 0.654. The cap at
            // 1 bounds the coefficient at low rates.
            driveFrequency_.store(std::min(1.0f, 2.0f * std::numbers::pi_v<float> * vinylFreqType.toPlain(v) / fs),
                                  std::memory_order_relaxed);
            break;
        case 3:
            // The term in drivePathTerms is (1 - mix) |hp| + mix x 4 hp^2. Saturation 0 therefore
            // gives only the square term, and Saturation 1 only the rectified one.
            saturationMix_.store(1.0f - v * v, std::memory_order_relaxed);
            break;
        case 4:
            // With Wide on, the right channel's drive term is subtracted, so it enters the two
            // channels in opposite polarity.
            wideSign_.store(v >= 0.5f ? -1.0f : 1.0f, std::memory_order_relaxed);
            break;
        case 5:
            // Quadratic below 0.5 and steeper above; both branches give 0.25 at 0.5, and 1 gives
            // 2.75. The retrigger restarts the crackle countdown at the next block.
            noiseLevel_.store(v < 0.5f ? v * v : 10.0f * (v - 0.5f) * (v - 0.5f) + 0.25f, std::memory_order_relaxed);
            retrigger_.store(true, std::memory_order_relaxed);
            break;
        case 6:
            // Interval in seconds: Density 0 gives about 5.4 s and 1 about 0.05 s. Click
            // probability runs from 0.01 to 0.08.
            crackleInterval_.store(std::exp(1.69f - 4.69f * v), std::memory_order_relaxed);
            clickProbability_.store(0.07f * v + 0.01f, std::memory_order_relaxed);
            break;
        case 7: {
            noiseDamping_.store((v + 1.0f) * 0.35f, std::memory_order_relaxed);
            toneRandom_.store(0.5f * v + 0.16f, std::memory_order_relaxed);
            const float a = vinylToneType.toPlain(v) / fs;
            // With a = Tone / rate at 48 kHz, 3.5 kHz gives a = 0.073 and coefficient about 0.45,
            // and 14 kHz gives about 1.27.
            toneCoeff_.store((6.7f - 8.0f * a) * a, std::memory_order_relaxed);
            retrigger_.store(true, std::memory_order_relaxed);
            break;
        }
        case 9:
            holdSamples_.store(vinylCountdown(vinylTimeType.toPlain(v) * fs), std::memory_order_relaxed);
            break;
        case 10: {
            // r runs from about 230 at Release 0 to 0.23 at 1. The envelope is multiplied by
            // exp(-r / rate) each sample, so it falls by e^-r per second.
            const float r = std::exp(5.44f - 6.9077f * v);
            releaseCoeff_.store(std::exp(-r / fs), std::memory_order_relaxed);
            break;
        }
        default:
            break;
    }
}

void Vinyl::followDrive(const DriveSetting& asked) {
    // An unchanged setting does nothing. During a crossfade only the newest setting is kept and
    // queued, so one crossfade runs at a time and the latest setting wins.
    if (asked == driveAsked_) return;
    driveAsked_ = asked;
    if (fading_)
        driveQueued_ = true;
    else
        startCrossfade();
}

void Vinyl::startCrossfade() {
    // The incoming path starts from rest: states carried over from another
    // setting ring far above either setting.
    DrivePath& incoming = drivePaths_[1 - live_];
    // The incoming slot is rebuilt with zeroed states. fade_ = 1 keeps the output on the old path
    // at first.
    incoming = DrivePath{driveAsked_};
    fade_ = 1.0f;
    fading_ = true;
    driveQueued_ = false;
}

bool Vinyl::setData(int32_t id, const void* data, int32_t size) {
    // This one id caps the hold at one second. If the stored Release is above 0.5, it also sets
    // the release rate to 7.3 per second. The next setParameter of those indices overwrites both
    // values.
    if (id == rux::fourCC("Vyzz")) {
        const auto second = static_cast<int32_t>(sampleRate);
        if (holdSamples_.load(std::memory_order_relaxed) > second) holdSamples_.store(second, std::memory_order_relaxed);
        if (getParameter(10) > 0.5f) releaseCoeff_.store(std::exp(-7.3f / sampleRate), std::memory_order_relaxed);
        return true;
    }
    return EffectModule::setData(id, data, size);
}

bool Vinyl::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (auto& s : noiseState_) s[0] = s[1] = 0.0f;
    rumble_[0] = rumble_[1] = 0.0f;
    crackleCountdown_ = 0;
    rumbleCoeff_ = 500.0f * inverseSampleRate;
    // Parameters are replayed first, so the atomics read below hold the current settings. Both
    // paths then start at that setting with no fade.
    replayParameters();
    // The drive starts at its setting; later moves crossfade at the
    // equaliser ramp's rate (rates below 32 kHz as 32 kHz).
    driveAsked_ = DriveSetting{driveFrequency_.load(std::memory_order_relaxed),
                               driveDamping_.load(std::memory_order_relaxed),
                               driveGain_.load(std::memory_order_relaxed),
                               saturationMix_.load(std::memory_order_relaxed)};
    live_ = 0;
    drivePaths_[0] = DrivePath{driveAsked_};
    drivePaths_[1] = DrivePath{driveAsked_};
    fade_ = 0.0f;
    fading_ = driveQueued_ = false;
    fadeRate_ = EqBand::kRampRateHz / std::max(sampleRate, EqBand::kMinSampleRate);
    rumbleAmplitude_ = 0.25f * noiseLevel_.load(std::memory_order_relaxed);
    envelope_ = 0.0f;
    // The hold starts already spent, so the envelope is in release until the input first sounds.
    holdCounter_ = holdSamples_.load(std::memory_order_relaxed);
    // The first pop cycle is drawn by the first block, so that the random
    // sequence does not depend on how often the module was prepared.
    popPending_ = true;
    popCountdown_ = 0;
    popPhase_ = -1;
    drift_ = 0.0f;
    popGate_ = 0.0f;
    // Drift leaks toward rest at 32 per second: about 0.00067 per sample at 48 kHz.
    driftLeak_ = 32.0f * inverseSampleRate;
    return true;
}

int32_t Vinyl::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t& flags = *args.flags;
    // On silent input the tail counts down by block. Once it runs out the output is marked silent,
    // but processing goes on, clearing the mark, until the noise envelope is below 1e-4, so the
    // noise fades out instead of stopping.
    if (flags & BlockFlags::InputSilent) {
        if (tailCountdown > 0) tailCountdown -= args.numFrames;
        if (tailCountdown <= 0) {
            flags |= BlockFlags::OutputSilent;
            if (envelope_ < 1e-4f) return 0;
        }
    } else {
        tailCountdown = tailLength;
    }
    flags &= ~BlockFlags::OutputSilent;
    if (popPending_) {
        popPending_ = false;
        popCountdown_ = vinylCountdown(draw() * sampleRate);
    }
    const float interval = crackleInterval_.load(std::memory_order_relaxed);
    // Restarts the crackle countdown at once when Noise or Tone moved, or when a countdown drawn
    // under a longer interval exceeds the current one.
    if (retrigger_.exchange(false, std::memory_order_relaxed) ||
        static_cast<float>(crackleCountdown_) > sampleRate * interval)
        crackleCountdown_ = 0;
    // Keeps the rumble no louder than the fading envelope allows, checked once per block.
    rumbleAmplitude_ = std::min(rumbleAmplitude_, 0.4f * envelope_);
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Vinyl::drivePathTerms(DrivePath& path, const float* x, float* term) {
    const float f = path.setting.frequency;
    const float satMix = path.setting.saturation;
    const float damping = path.setting.damping;
    for (int c = 0; c < 2; ++c) {
        float* s = path.state[c];
        // A state-variable filter with coefficient f: hp is the high-pass output, s[0] the band
        // state and s[1] the low state. Lower damping feeds back less band and rings more.
        const float hp = x[c] - damping * s[0] - s[1];
        s[0] += f * hp;
        s[1] += f * s[0];
        const float a = std::fabs(hp);
        // Worked: |hp| = 0.1 with mix 1 and gain 16 gives 16 x 0.04 = 0.64; mix 0 gives 1.6.
        term[c] = path.setting.gain * (a + satMix * (4.0f * a * a - a));
    }
}

void Vinyl::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const float noiseLevel = noiseLevel_.load(std::memory_order_relaxed);
    const int32_t holdSamples = holdSamples_.load(std::memory_order_relaxed);
    const float release = releaseCoeff_.load(std::memory_order_relaxed);
    // Checked once per piece, so a setting moved mid-piece starts its crossfade at the next piece.
    followDrive({driveFrequency_.load(std::memory_order_relaxed), driveDamping_.load(std::memory_order_relaxed),
                 driveGain_.load(std::memory_order_relaxed), saturationMix_.load(std::memory_order_relaxed)});
    const float wide = wideSign_.load(std::memory_order_relaxed);
    const float pops = unitValue(getParameter(8));
    const float popAmount = 4.0f * pops * pops;
    const float clickP = clickProbability_.load(std::memory_order_relaxed);
    const float interval = crackleInterval_.load(std::memory_order_relaxed);
    const float toneC = toneCoeff_.load(std::memory_order_relaxed);
    const float toneRandom = toneRandom_.load(std::memory_order_relaxed);
    const float noiseDamping = noiseDamping_.load(std::memory_order_relaxed);
    const float fs = sampleRate;

    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        float L = (in[0] ? in[0][i] : 0.0f) + 1e-8f;
        float R = (in[1] ? in[1][i] : 0.0f) + 1e-8f;
        // Only the channel sum is tested, so a loud input with opposite polarity in the two
        // channels counts as quiet. A sounding frame sets the envelope to the noise level,
        // restarts the hold and lifts a low rumble to 0.4 x level.
        if (std::fabs(L + R) > 0.003f) {
            envelope_ = noiseLevel;
            holdCounter_ = 0;
            if (rumbleAmplitude_ < 0.2f * noiseLevel) rumbleAmplitude_ = 0.4f * noiseLevel;
        } else if (holdCounter_ < holdSamples) {
            ++holdCounter_;
        } else {
            envelope_ *= release;
        }
        const float x[2] = {L, R};
        float term[2];
        drivePathTerms(drivePaths_[live_], x, term);
        if (fading_) {
            // The ramp of the equaliser designs: toward -0.2, held at 0.
            fade_ += (EqBand::kRampFloor - fade_) * fadeRate_;
            // The target lies below 0, so the clamp brings fade_ to exactly 0 after a finite
            // number of frames, and the swap below takes place.
            if (fade_ < 0.0f) fade_ = 0.0f;
            float incoming[2];
            drivePathTerms(drivePaths_[1 - live_], x, incoming);
            for (int c = 0; c < 2; ++c) term[c] = incoming[c] + fade_ * (term[c] - incoming[c]);
            if (fade_ == 0.0f) {
                // The incoming path becomes the live one, and a queued setting starts its
                // crossfade from it.
                live_ = 1 - live_;
                fading_ = false;
                if (driveQueued_) startCrossfade();
            }
        }
        L += term[0];
        R += wide * term[1];

        // One draw per frame feeds the pop, the rumble noise and the click test. A pop or crackle
        // event replaces it with fresh draws.
        float u = draw();
        --popCountdown_;
        // A pop event comes when a cycle ends or the countdown reaches the mid-cycle phase. It
        // kicks the drift by an amount scaled by Pops and the envelope, and a new cycle lasts (u +
        // 0.8) x rate samples.
        if (popCountdown_ < 0 || popCountdown_ == popPhase_) {
            drift_ += (u - 0.5f) * popAmount * envelope_;
            if (popCountdown_ < 0) popCountdown_ = vinylCountdown((u + 0.8f) * fs);
            u = draw();
            // A draw above 0.75 gives phase -1, so no mid-cycle event. popGate_ is 1 for an odd
            // phase, -1 included, and sends the drift into the rumble; otherwise the drift goes
            // into the crackle filter.
            popPhase_ = u > 0.75f ? -1 : static_cast<int32_t>(0.04f * fs * u + 0.02f);
            popGate_ = (popPhase_ & 1) != 0 ? 1.0f : 0.0f;
        }
        drift_ += (1e-8f - drift_) * driftLeak_;
        // The same filter form with damping 1 and coefficient 500 / rate. Its low output goes to
        // both channels alike.
        rumble_[0] += rumbleCoeff_ *
                      ((drift_ * popGate_ + (u - 0.5f)) * rumbleAmplitude_ + 1e-8f - rumble_[0] - rumble_[1]);
        rumble_[1] += rumbleCoeff_ * rumble_[0];
        L += rumble_[1];
        R += rumble_[1];

        float clickL = 1e-8f;
        float clickR = 1e-8f;
        // A small click taken from the rumble states, sum for left and difference for right, so
        // the two channels differ.
        if (u < clickP) {
            const float k = (u - clickP) * kVinylClickScale;
            clickL = k * (rumble_[0] + rumble_[1]);
            clickR = k * (rumble_[1] - rumble_[0]);
        }
        // A crackle event draws the tone coefficient, scaled down by up to toneRandom. It moves
        // the rumble a third of the way toward 0.4 x envelope x u. The next gap is u^4 x interval,
        // so short gaps are most likely, and each channel gets its own click.
        if (--crackleCountdown_ < 0) {
            noiseCoeff_ = toneC * (1.0f - (1.0f - u) * toneRandom);
            rumbleAmplitude_ += (0.4f * envelope_ * u - rumbleAmplitude_) * 0.33f;
            crackleCountdown_ = vinylCountdown(u * u * u * u * interval * fs);
            const float u1 = draw();
            const float u2 = draw();
            clickL = u1 * u1 * u * u * envelope_;
            clickR = u2 * u2 * u * u * envelope_;
        }
        const float click[2] = {clickL, clickR};
        float low[2];
        for (int c = 0; c < 2; ++c) {
            float* s = noiseState_[c];
            // The crackle filter takes the clicks, plus the drift while the pop gate is shut; only
            // its low output is added.
            const float input = (1.0f - popGate_) * drift_ + click[c];
            const float hp = input - noiseDamping * s[0] - s[1];
            s[0] += noiseCoeff_ * hp;
            s[1] += noiseCoeff_ * s[0];
            low[c] = s[1];
        }
        if (out[0]) out[0][i] = L + low[0];
        if (out[1]) out[1][i] = R + low[1];
    }
}

zpDSP* createVinyl(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Vinyl>(parent, streamInfo);
}

} // namespace Rux::Vy
