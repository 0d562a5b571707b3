#pragma once
// Stereo reverb of the product patch: a pre-delay with early-reflection
// patterns, a tank of four cross-coupled allpass lines with three-band decay,
// and an output section (ER/tail balance, high cut, width, dry/wet).
//
// Settings that move delay taps (pre-delay, reverb delay, reflection pattern
// and length, room size, density) are applied behind a short fade-out/fade-in
// so that automating them never clicks. The reflection line, the tank's chain
// record, the ambience and decay rules and the Rev Time type are shared with
// the library's surround reverb (modules/effects/blocks/ReverbBlocks.h).

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "instrument/dsp/VorlaLanes.h"
#include "modules/effects/blocks/ReverbBlocks.h"

class zpStreamInfo;

namespace rux {
class Node;
}

namespace Rux::Vy {

// The two lanes exchanged.
#if RUX_VORLA_LANES_SSE2
inline FloatLanes swapped(FloatLanes a) { return FloatLanes(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 2, 0, 1))); }
#else
inline FloatLanes swapped(FloatLanes a) { return FloatLanes(a.right(), a.left()); }
#endif

// Pre-delay and early reflections of both channels, with a fade that hides
// changes of the tap layout.
class ReverbEarlyReflections {
public:
    static constexpr int kNumTypes = 16;  // 0 is "Off"

    // Sizes and clears both lines for the rate (at least 32000 Hz), resets the
    // fade and the settings (no delays, spread 1, type 0).
    void prepare(float rate);
    // Zeroes both lines and the fade gain (the settings stay).
    void clear();

    // Delays as fractions of 0.249 s (callers pass the squared parameter).
    void setPreDelay(float fraction);
    void setReverbDelay(float fraction);
    void setSpread(float spread);
    void setType(int32_t type);

    // While not running, settings take effect at once; while running they are
    // faded in at the next blocks.
    void setRunning(bool running) { running_ = running; }
    bool isRunning() const { return running_; }
    // A fade is running or a changed setting waits for one.
    bool fadePendingOrRunning() const;
    bool reflectionsActive() const { return reflectionsActive_; }
    // Longest read offset in force, in samples.
    int32_t longestOffset() const;

    // tankL/R in: the (width-matrixed) input; out: the pre-delayed signal.
    // erL/R receive the reflections (left untouched when reflections are off).
    void process(float* tankL, float* tankR, float* erL, float* erR, int32_t n);

    float sampleRate() const { return sampleRate_; }
    const ReverbTapDelay& line(int channel) const { return channel == 0 ? left_ : right_; }

private:
    void layoutTaps();
    void settingsChanged();
    void updateFade(float& gain);
    // A changed setting starts its fade (unless a setter is busy).
    void startFadeIfDue();
    // The fade's value has reached 0: the new layout comes in and fades in,
    // or the fade-in is over.
    void fadeReachedZero();
    // process's run of both lines, up to n frames: a fading run stops after
    // the frame whose fade value reaches 0. The frames run. The wide form is
    // the same code built for AVX2 (needs wideLanesAvailable()).
    int32_t runLines(float* tankL, float* tankR, float* erL, float* erR, int32_t n);
    int32_t runLinesWide(float* tankL, float* tankR, float* erL, float* erR, int32_t n);

    float sampleRate_ = 44100.0f;
    float spread_ = 1.0f;
    int32_t type_ = 0;
    float fadeGain_ = 1.0f;
    float fadeOffset_ = 0.0f;
    float fadeSign_ = 1.0f;
    bool fading_ = false;
    std::atomic<int32_t> settingsVersion_{0};
    int32_t appliedVersion_ = 0;
    float fadeValue_ = 0.0f;
    float fadeCoefficient_ = 89.37601f / 44100.0f;
    float fadeTarget_ = -0.2f;
    std::atomic<bool> busy_{false};
    bool running_ = false;
    bool reflectionsActive_ = false;
    bool fadeInPending_ = false;
    ReverbTapDelay left_;
    ReverbTapDelay right_;
};

template <bool Fading>
class ReverbTankFrames;

// Four feedback lines coupled through a sign matrix, with a three-band decay
// (main gain plus low- and high-shelf gains on one-pole filters).
class ReverbTank {
public:
    static constexpr int kLines = 4;

    // Sizes the lines for the rate (at least 32000 Hz) and resets every setting.
    void prepare(float rate);
    // Zeroes the lines, the filter states, the line outputs and the fade gain.
    void clear();

    void setRoomSize(float v);
    void setDensity(float v);
    void setMainDecay(float v);
    void setLowDecay(float v);
    void setHighDecay(float v);
    void setAmbience(float v);
    // Band corners as x = 2 f / sample rate.
    void setLowBand(float x);
    void setHighBand(float x);

    void setRunning(bool running) { running_ = running; }
    bool fadePendingOrRunning() const;

    float mainDecay() const { return mainDecay_; }
    float lowDecay() const { return lowDecay_; }
    float highDecay() const { return highDecay_; }
    const ReverbAllpassChain& line(int index) const { return lines_[static_cast<size_t>(index)]; }

    // In place: tank inputs in, tail out.
    void process(float* left, float* right, int32_t n);

    // Whether the next block can run on ReverbTankFrames<false> (no fade
    // running or waiting to start, lines sized).
    bool framesReady() const { return !fadePendingOrRunning() && storage_.data != nullptr; }

private:
    template <bool Fading>
    friend class ReverbTankFrames;

    void updateDecayGains();
    void updateStageGains();
    void updateStageOffsets();
    void settingsChanged();
    // As the early reflections' (density and room size come into force).
    void startFadeIfDue();
    void fadeReachedZero();
    // Up to n frames; a fading run stops after the frame whose fade value
    // reaches 0. The frames run.
    template <bool Fading>
    int32_t run(float* left, float* right, int32_t n);
    // run built for AVX2 (needs wideLanesAvailable()): the same arithmetic.
    template <bool Fading>
    int32_t runWide(float* left, float* right, int32_t n);

    float sampleRate_ = 44100.0f;
    float density_ = 1.0f;
    float requestedDensity_ = 1.0f;
    float roomSize_ = 1.0f;
    float requestedRoomSize_ = 1.0f;
    float mainDecay_ = 0.5f;
    float lowDecay_ = 0.5f;
    float highDecay_ = 0.5f;
    float fadeGain_ = 1.0f;
    float fadeOffset_ = 1.0f;
    float fadeSlope_ = 0.0f;
    float mainGain_ = 0.0f;
    float lowGain_ = 0.0f;
    float highGain_ = 0.0f;
    float ambienceA_ = 0.70625f;
    float ambienceB_ = 0.70625f;
    bool fading_ = false;
    std::atomic<int32_t> settingsVersion_{0};
    int32_t appliedVersion_ = 0;
    float fadeValue_ = 0.0f;
    float fadeCoefficient_ = 89.37601f / 44100.0f;
    float fadeTarget_ = -0.2f;
    std::atomic<bool> busy_{false};
    bool running_ = false;
    bool fadeInPending_ = false;
    std::array<ReverbAllpassChain, kLines> lines_;
    // The samples of the four lines, run side by side: per stage one buffer
    // of frames of four floats (one per line), bufferLength_ frames long (the
    // longest line) and written twice, at the write index and bufferLength_
    // frames later, so that a read at write index + offset never wraps. A
    // new size comes as zeroed memory that is resident only once written.
    FloatBuffer storage_;
    std::atomic<bool> written_{false};  // a block has run on storage_ since it was zeroed
    int32_t bufferLength_ = 0;
    int32_t writeIndex_ = 0;
    std::array<float, kLines> lowPrevIn_{};
    std::array<float, kLines> lowPrevOut_{};
    float lowCoefficient_ = 0.0f;
    float lowBandGain_ = 0.0f;
    std::array<float, kLines> highPrevIn_{};
    std::array<float, kLines> highPrevOut_{};
    float highCoefficient_ = 0.0f;
    float highBandGain_ = 0.0f;
    std::array<float, kLines> outputs_{};
};

class StereoReverbFrames;

class StereoReverb : public VyEffect, public ReverbParameterRows {
public:
    // Data ids.
    static constexpr int32_t kClearDataId = 18;

    StereoReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;

    // A block's output section (ER/tail balance, high cut, width, dry/wet),
    // run frame by frame after the tank: its buffers, ramps and states. The
    // two channels run in the two lanes of one register.
    struct OutputFrames {
        const float* inL;
        const float* inR;
        float* outL;
        float* outR;
        float* tankL;
        float* tankR;
        const float* erL;
        const float* erR;
        int32_t n;
        bool inputSilent;
        bool reflections;
        // Some gain is off its target: the gains ramp, by one rule at every
        // frame, so that where the blocks fall changes nothing.
        bool ramping;
        float step;  // the ramp step
        float erTarget, tailTarget, dryTarget, wetTarget;
        float a, g, outDirect, outCross;
        FloatLanes px, py;  // high cut: last input and output
        float er, tail, dry, wet;

        // A frame's increment of a gain: (target - gain) x the ramp step, or
        // none, with the gain at its target, once that is tiny.
        __attribute__((always_inline)) float increment(float& gain, float target) const {
            const float inc = (target - gain) * step;
            if (std::fabs(inc) < 1.0e-6f) {
                gain = target;
                return 0.0f;
            }
            return inc;
        }

        // Frame i from the tank's output of the frame: writes the output and
        // returns it. The ER and tail gains move before the frame uses them,
        // dry and wet after.
        __attribute__((always_inline)) FloatLanes frame(FloatLanes tankOut, int32_t i) {
            float dryInc = 0.0f;
            float wetInc = 0.0f;
            if (ramping) {
                const float erInc = increment(er, erTarget);
                er += erInc;
                const float tailInc = increment(tail, tailTarget);
                tail += tailInc;
                dryInc = increment(dry, dryTarget);
                wetInc = increment(wet, wetTarget);
            }
            FloatLanes wetIn = FloatLanes::both(tail) * tankOut;
            if (reflections) wetIn = wetIn + FloatLanes::both(er) * FloatLanes(erL[i], erR[i]);
            const FloatLanes y = (wetIn + px) * FloatLanes::both(g) + FloatLanes::both(a) * py;
            px = wetIn;
            py = y;
            const FloatLanes wide = y * FloatLanes::both(outDirect) + swapped(y) * FloatLanes::both(outCross);
            const FloatLanes out = FloatLanes::both(dry) * FloatLanes(inL[i], inR[i]) + FloatLanes::both(wet) * wide;
            out.store(outL[i], outR[i]);
            dry += dryInc;
            wet += wetInc;
            return out;
        }
        // Frame i with the tank's output in tankL/R[i].
        __attribute__((always_inline)) void frame(int32_t i) { frame(FloatLanes(tankL[i], tankR[i]), i); }
    };

    // process's work before the tank runs (input width, reflections) and the
    // set-up of the output section: false when the block ends there (silent,
    // or more frames than prepared for). The block's tank input is then in
    // block.tankL/R; it goes through the tank and OutputFrames::frame, then
    // finishBlock.
    bool startBlock(const ProcessBlockArgs& args, OutputFrames& block);
    // Keeps the output section's states and checks a silent input's tail.
    void finishBlock(OutputFrames block);

private:
    friend class StereoReverbFrames;

    // process's work; the wide form is the same code built for AVX2 (needs
    // wideLanesAvailable()).
    int32_t processRun(const ProcessBlockArgs& args);
    int32_t processWide(const ProcessBlockArgs& args);

public:

    // The static table that every instance starts from.
    static const ParameterInfo* defaultParameterTable();

    const ReverbEarlyReflections& earlyReflections() const { return earlyReflections_; }
    const ReverbTank& tank() const { return tank_; }

private:
    void setWidth(ReverbWidthMatrix& matrix, float v);
    int32_t tailRestart() const;

    // This instance's copy of the parameter table: changes of a default made
    // by one instance stay with it.
    std::array<ParameterInfo, kNumParameters> table_{};

    std::vector<float> tankLeft_;
    std::vector<float> tankRight_;
    std::vector<float> erLeft_;
    std::vector<float> erRight_;
    ReverbEarlyReflections earlyReflections_;
    ReverbTank tank_;
    std::atomic<bool> clearRequest_{false};
    float highCutCoefficient_ = 0.0f;
    float highCutGain_ = 0.5f;
    std::array<float, 2> highCutPrevIn_{};
    std::array<float, 2> highCutPrevOut_{};
    float dryTarget_ = 1.0f;
    float wetTarget_ = 0.0f;
    float erTarget_ = 1.0f;
    float tailTarget_ = 0.0f;
    float dry_ = 1.0f;
    float wet_ = 0.0f;
    float er_ = 1.0f;
    float tail_ = 0.0f;
    ReverbWidthMatrix inWidth_{1.0f, 0.0f};
    ReverbWidthMatrix outWidth_{1.0f, 0.0f};
    int32_t scratchSize_ = 0;
};

// Module registry create function: a new reverb, child of the parent when the
// parent is a DSP parent.
zpDSP* createStereoReverb(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
