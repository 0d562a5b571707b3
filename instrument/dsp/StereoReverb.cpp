/*
 * Stereo reverb built from an early-reflection stage and a four-line tank, mixed frame by frame
 * into the outputs. Each block runs in a fixed order. The input goes through the input width
 * matrix into the tank feeds. The early-reflection lines replace each feed in place with its
 * pre-delayed tap and write the reflections into separate buffers. The tank then processes the
 * feeds in place, and OutputFrames combines everything per frame. Changes to room size, density
 * and reflection layout made while running are counted in atomic settings versions. The audio
 * thread applies them at the zero point of a fade-out and then fades back in. A tail countdown
 * decides when silent input may skip processing.
 */
#include "instrument/dsp/StereoReverb.h"
#include "instrument/dsp/StereoReverbFrames.h"
#include "engine/VyModuleCreate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaLanes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

using namespace reverbLanes;

namespace {

// Lines and coefficients never run below this rate.
constexpr float kMinimumRate = 32000.0f;

// A rate below 32000 Hz, and also NaN, gives 32000. For example, 22050 Hz sizes its lines as if it
// ran at 32000 Hz.
float limitedRate(float rate) { return rate >= kMinimumRate ? rate : kMinimumRate; }

// Fade speed: each half of a fade lasts about 20 ms.
constexpr float kFadeSpeed = 89.37601f;

// Longest pre-delay and reverb delay.
constexpr float kMaxDelaySeconds = 0.249f;

// Early-reflection patterns: per channel the tap times in seconds and the
// tap gains (before the pattern's scale).
struct ReflectionChannel {
    // Tap times in seconds, which layoutTaps turns into samples with the spread stretch.
    float times[ReverbTapDelay::kTaps];
    // Tap gains, which layoutTaps multiplies by patternScale before storing them as pending.
    float gains[ReverbTapDelay::kTaps];
};
struct ReflectionPattern {
    // Index 0 is the left line and 1 the right.
    ReflectionChannel channels[2];
};

// Row type - 1 belongs to reflection type type. Type 0 ("Off") has no row, because layoutTaps
// returns before it reads the table.
const ReflectionPattern kReflectionPatterns[ReverbEarlyReflections::kNumTypes - 1] = {
    // 1 Booth
    {{{{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034f},
       {0.416268f, 0.3470376f, -0.121492f, 0.15068f, 0.127512f, 0.142088f, -0.175008f, 0.097736f}},
      {{0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f},
       {0.234724f, 0.2518f, 0.202096f, 0.148612f, 0.158508f, 0.18666f, 0.090272f, 0.0974f}}}},
    // 2 Club
    {{{{0.015354f, 0.017f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
       {0.1422125f, 0.1161275f, 0.3036975f, 0.1612275f, 0.2220425f, -0.154325f, 0.1599325f, 0.236285f}},
      {{0.015438f, 0.017042f, 0.018104f, 0.01875f, 0.019042f, 0.023f, 0.02875f, 0.032f},
       {0.2060325f, 0.12955f, 0.253185f, -0.2482775f, 0.2365575f, 0.2584875f, 0.255235f, 0.1632825f}}}},
    // 3 Room
    {{{{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
       {0.364812f, -0.176834f, 0.2099265f, 0.1694595f, 0.166943f, -0.137109f, 0.1696555f, -0.1349145f}},
      {{0.01225f, 0.013646f, 0.014729f, 0.01975f, 0.020729f, 0.027667f, 0.034833f, 0.040208f},
       {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.2529695f, 0.1635165f, 0.100359f, 0.1281035f}}}},
    // 4 Small Chamber
    {{{{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
       {-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.15744f, 0.121092f, 0.111846f}},
      {{0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.04275f, 0.042813f},
       {0.20493f, 0.264588f, -0.22086f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}}}},
    // 5 Medium Chamber
    {{{{0.020146f, 0.020375f, 0.023f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
       {0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.15105f, 0.151746f, -0.172632f}},
      {{0.019354f, 0.019479f, 0.024188f, 0.026f, 0.026271f, 0.030396f, 0.035458f, 0.04275f},
       {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}}}},
    // 6 Large Chamber
    {{{{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.04075f, 0.041479f, 0.043042f},
       {-0.267375f, -0.501264f, 0.142107f, -0.21633f, 0.322197f, 0.211893f, 0.341289f, 0.177672f}},
      {{0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.03225f, 0.043792f},
       {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}}}},
    // 7 Small Studio
    {{{{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
       {0.180549f, 0.347706f, -0.248955f, -0.24078f, 0.236928f, -0.224709f, -0.214347f, 0.182229f}},
      {{0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f},
       {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}}}},
    // 8 Large Studio
    {{{{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
       {0.06667f, 0.6264825f, -0.1345675f, 0.0621475f, 0.0730175f, 0.0499375f, -0.0846125f, 0.0968125f}},
      {{0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f},
       {0.1827825f, -0.1119275f, 0.112315f, -0.080805f, 0.0777925f, 0.070135f, 0.68695f, 0.08127f}}}},
    // 9 Scoring Stage
    {{{{0.023688f, 0.025667f, 0.027042f, 0.0275f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
       {0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.29552f, -0.21756f, -0.186888f, -0.201176f}},
      {{0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041f, 0.043938f},
       {0.2653768f, 0.241312f, -0.2496664f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}}}},
    // 10 Philharmonic
    {{{{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
       {0.161795f, 0.19957f, 0.173365f, 0.3221f, 0.234675f, 0.209875f, 0.12926f, 0.116805f}},
      {{0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f},
       {-0.261195f, -0.44557f, -0.23712f, 0.11816f, 0.139145f, -0.1563f, 0.149265f, -0.145535f}}}},
    // 11 Concert Hall
    {{{{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.0475f, 0.049896f, 0.056708f},
       {0.3419455f, 0.18835f, 0.32171f, 0.195195f, 0.10665f, -0.0703f, 0.069975f, 0.130455f}},
      {{0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f},
       {0.122508f, 0.325435f, 0.39808f, -0.2463f, 0.160495f, 0.15921f, 0.098165f, 0.107265f}}}},
    // 12 Church
    {{{{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
       {0.0521952f, 0.3348352f, 0.2774272f, 0.1395232f, -0.06632f, 0.2286368f, 0.1427744f, 0.0784576f}},
      {{0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f},
       {0.0504832f, 0.0965248f, 0.3109184f, 0.1113376f, -0.068176f, 0.2501184f, 0.1048672f, -0.1138016f}}}},
    // 13 Opera House
    {{{{0.0201f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
       {0.168929f, 0.127635f, 0.18534f, 0.12822f, -0.1015f, 0.257315f, 0.13755f, -0.131815f}},
      {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f},
       {-0.15994f, 0.14304f, 0.14654f, -0.22723f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}}}},
    // 14 Vintage 1
    {{{{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f},
       {0.3f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}},
      {{0.034f, 0.066f, 0.082f, 0.09f, 0.098f, 0.0f, 0.0f, 0.0f},
       {0.3f, 0.16f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}}},
    // 15 Vintage 2
    {{{{0.1f, 0.13f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f},
       {0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}},
      {{0.1f, 0.148f, 0.162f, 0.17f, 0.178f, 0.0f, 0.0f, 0.0f},
       {0.2f, 0.1f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}}},
};

// Patterns 1 to 13 are scaled by 2, the two vintage patterns by 10^(3/20).
float patternScale(int32_t type) { return type <= 13 ? 2.0f : 1.41253f; }

// Line lengths of the tank in seconds (plus two samples).
constexpr float kTankLineSeconds[ReverbTank::kLines] = {0.07097916f, 0.07514583f, 0.095895834f,
                                                        0.107895836f};

// Stage times of the tank at room size 1, per line.
constexpr float kTankStageSeconds[ReverbTank::kLines][ReverbAllpassChain::kStages] = {
    {0.010145833f, 0.014979167f, 0.022270832f, 0.032645833f, 0.048104167f, 0.07097916f},
    {0.010604166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f},
    {0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f},
    {0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f},
};

// Stage gains at density 1.
constexpr float kTankStageGains[ReverbAllpassChain::kStages] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};


// The write index counts downward and wraps from 0 to lastIndex. With lastIndex 9, index 5 gives 4
// and index 0 gives 9.
inline int32_t nextWriteIndex(int32_t writeIndex, int32_t lastIndex) {
    return writeIndex == 0 ? lastIndex : writeIndex - 1;
}

// Exponential parameter mapping: minimum * (maximum / minimum)^v.
float expPlain(float minimum, float maximum, float v) {
    // v 0 gives minimum and v 1 gives maximum. For example, 2000, 20000 and v 0.5 give 2000 *
    // sqrt(10), about 6325.
    return minimum * std::pow(maximum / minimum, v);
}

} // namespace

// ---------------------------------------------------------------------------
// ReverbEarlyReflections

void ReverbEarlyReflections::prepare(float rate) {
    // All lengths and coefficients below use the limited rate, not the stream's own rate.
    sampleRate_ = limitedRate(rate);
    // Half a second plus two samples, so 22052 at 44100 Hz. The delay setters clamp their sample
    // counts to this line's lastIndex.
    const int32_t length = 2 + static_cast<int32_t>(0.5f * sampleRate_);
    left_.resize(length);
    right_.resize(length);
    fading_ = false;
    fadeInPending_ = false;
    fadeValue_ = 0.0f;
    fadeGain_ = 1.0f;
    fadeOffset_ = 0.0f;
    fadeSign_ = 1.0f;
    // Versions counted before this prepare do not start a fade.
    appliedVersion_ = settingsVersion_.load();
    // A one-pole step per frame, about 0.00203 at 44100 Hz, so the fade's length in frames grows
    // with the rate.
    fadeCoefficient_ = kFadeSpeed / sampleRate_;
    // Both delays stay at 0 until the parameters are applied again, which StereoReverb::prepare
    // does.
    for (ReverbTapDelay* line : {&left_, &right_}) {
        line->baseDelay = 0;
        line->reverbDelay = 0;
    }
    spread_ = 1.0f;
    // Type 0 makes layoutTaps clear the taps, so the reflections start off.
    type_ = 0;
    layoutTaps();
    // Puts the layout into force at once, without a fade, and takes the active flag from the left
    // line.
    left_.updateTaps();
    right_.updateTaps();
    reflectionsActive_ = left_.active;
}

// Only the line contents are cleared; the tap layout stays.
void ReverbEarlyReflections::clear() {
    left_.clear();
    right_.clear();
    // A fade still running when this is called goes on at gain 0, since its value times sign 0
    // plus offset 0 is 0. This lasts until its value reaches 0, and fadeReachedZero then sets sign
    // and offset again.
    fadeGain_ = 0.0f;
    fadeOffset_ = 0.0f;
    fadeSign_ = 0.0f;
}

void ReverbEarlyReflections::setPreDelay(float fraction) {
    // Set first, so that the audio thread does not start or finish a fade while the lines are half
    // updated.
    busy_.store(true);
    // fraction is v squared from setParameter. For example, at 44100 Hz, fraction 1 gives
    // int(10980.9) = 10980 samples, and v 0.5 (fraction 0.25) gives 2745.
    const int32_t samples = static_cast<int32_t>(sampleRate_ * kMaxDelaySeconds * fraction);
    for (ReverbTapDelay* line : {&left_, &right_}) line->baseDelay = std::clamp(samples, 0, line->lastIndex);
    settingsChanged();
}

void ReverbEarlyReflections::setReverbDelay(float fraction) {
    // Same scheme as the pre-delay, but it sets the reverbDelay field of each line.
    busy_.store(true);
    const int32_t samples = static_cast<int32_t>(sampleRate_ * kMaxDelaySeconds * fraction);
    for (ReverbTapDelay* line : {&left_, &right_}) line->reverbDelay = std::clamp(samples, 0, line->lastIndex);
    settingsChanged();
}

void ReverbEarlyReflections::setSpread(float spread) {
    busy_.store(true);
    spread_ = spread;
    layoutTaps();
    settingsChanged();
}

void ReverbEarlyReflections::setType(int32_t type) {
    busy_.store(true);
    // Out-of-range types are clamped, so setType(-3) selects type 0 and a large value selects the
    // last type.
    type_ = std::clamp(type, 0, kNumTypes - 1);
    layoutTaps();
    settingsChanged();
}

void ReverbEarlyReflections::layoutTaps() {
    // spread 1 turns a tap time in seconds into that many seconds of samples, and spread 0 keeps 1
    // % of it. For example, at 44100 Hz a time of 0.034 s gives 1499 samples at spread 1 and 757
    // at spread 0.5.
    const float stretch = sampleRate_ * (0.99f * spread_ + 0.01f);
    for (int channel = 0; channel < 2; ++channel) {
        ReverbTapDelay& line = channel == 0 ? left_ : right_;
        // Type 0 clears the times and gains and marks nothing as pending.
        if (type_ <= 0) {
            line.erTimes.fill(0);
            line.pendingGains.fill(0.0f);
            line.pending = false;
            continue;
        }
        const ReflectionChannel& pattern = kReflectionPatterns[type_ - 1].channels[channel];
        const float scale = patternScale(type_);
        for (int k = 0; k < ReverbTapDelay::kTaps; ++k) {
            // Never negative, so that a read stays behind the write index.
            line.erTimes[static_cast<size_t>(k)] = std::max(0, static_cast<int32_t>(stretch * pattern.times[k]));
            line.pendingGains[static_cast<size_t>(k)] = pattern.gains[k] * scale;
        }
        line.pending = true;
    }
}

// Ends a setter (busy is set): while stopped the lines take the new layout at
// once; while running the settings version asks the audio thread for a fade.
void ReverbEarlyReflections::settingsChanged() {
    // While stopped, as during StereoReverb::prepare, there is no audio to fade, so the lines
    // change at once.
    if (!running_) {
        left_.updateTaps();
        right_.updateTaps();
        reflectionsActive_ = left_.active;
    } else {
        // While running, only the version moves. The audio thread sees it in startFadeIfDue once
        // busy_ is cleared below.
        settingsVersion_.fetch_add(1);
    }
    // Cleared after the version bump, so the audio thread finds the bump together with busy_ still
    // set and waits.
    busy_.store(false);
}

bool ReverbEarlyReflections::fadePendingOrRunning() const {
    // True from the moment a setter bumps the version until the fade-in ends. startBlock then
    // keeps processing silent input so that the change completes.
    return fading_ || settingsVersion_.load() != appliedVersion_;
}

int32_t ReverbEarlyReflections::longestOffset() const {
    // The maximum over both lines and every read offset, including the pre-delay tap. tailRestart
    // adds it to the base tail.
    int32_t longest = 0;
    for (const ReverbTapDelay* line : {&left_, &right_})
        for (int32_t offset : line->readOffsets) longest = std::max(longest, offset);
    return longest;
}

inline void ReverbEarlyReflections::updateFade(float& gain) {
    // The value moves a fixed fraction of its distance to fadeTarget_ each frame and is never
    // allowed below 0.
    fadeValue_ += (fadeTarget_ - fadeValue_) * fadeCoefficient_;
    if (fadeValue_ < 0.0f) fadeValue_ = 0.0f;
    // While fading out (sign 1, offset 0) the gain equals the value and falls from 1 towards 0.
    // While fading in (sign -1, offset 1) the gain is 1 - value and rises from 0 towards 1.
    fadeGain_ = fadeValue_ * fadeSign_ + fadeOffset_;
    gain = fadeGain_;
}

namespace {

// Runs one channel's line over frames [from, from + n) of a piece (n at most
// kErChunk): writes the input, reads the pre-delayed tap and, when active,
// the reflections, scaled by gains (null: no fade). The frames go in runs
// that neither wrap the write index nor write a slot that a later frame of
// the run still reads (a run shorter than the line's length less its longest
// offset), so each run first writes all its frames and then reads each tap
// as one contiguous stretch, in reverse frame order: reflection sums add the
// taps in the same order as a frame-by-frame loop, so the result is the same.
constexpr int32_t kErChunk = 64;

// The buffer holds each sample twice, at w and at w + length. A read from base plus any offset up
// to lastIndex therefore stays contiguous and never has to wrap.
__attribute__((always_inline)) inline void runTapLine(ReverbTapDelay& line, float* io, float* er, const float* gains,
                                                      bool active, int32_t n) {
    float* buffer = line.buffer.data;
    const int32_t length = line.length;
    const auto& offsets = line.readOffsets;
    // Offset 0 is the pre-delay tap, and the reflection taps follow from index 1. Without
    // reflections, only the pre-delay tap limits the run length.
    int32_t longest = offsets[0];
    if (active)
        for (size_t k = 1; k < offsets.size(); ++k) longest = std::max(longest, offsets[k]);
    // For example, length 22052 with longest offset 10980 allows runs of 11072 frames. The max
    // with 1 keeps every run at least one frame long.
    const int32_t safe = std::max(length - longest, 1);
    int32_t w = line.writeIndex;
    float acc[kErChunk];
    for (int32_t done = 0; done < n;) {
        // w + 1 stops a run at index 0, so the writes never wrap inside a run. For example, w 5
        // allows at most 6 frames.
        const int32_t m = std::min({n - done, safe, w + 1});
        // Frame done + i is written at w - i; base[j] is frame done + m - 1 - j.
        for (int32_t i = 0; i < m; ++i) buffer[w - i] = buffer[w - i + length] = io[done + i];
        // The lowest slot written in this run, which holds the run's last frame.
        const float* base = buffer + (w - (m - 1));
        if (active) {
            for (int32_t j = 0; j < m; ++j) acc[j] = 0.0f;
            // m4 is m rounded down to a multiple of 4 and is handled in Float4 lanes; the 0 to 3
            // remaining frames run one by one.
            const int32_t m4 = m & ~3;
            for (size_t k = 0; k < ReverbTapDelay::kTaps; ++k) {
                const float g = line.activeGains[k];
                const Float4 g4 = splat(g);
                const float* src = base + offsets[k + 1];
                for (int32_t j = 0; j < m4; j += 4)
                    storeFloat4(acc + j, loadFloat4(acc + j) + g4 * loadFloat4(src + j));
                for (int32_t j = m4; j < m; ++j) acc[j] += g * src[j];
            }
            // Reflections and the pre-delay tap take the same per-frame fade gains.
            if (gains) {
                for (int32_t i = 0; i < m; ++i) er[done + i] = acc[m - 1 - i] * gains[done + i];
            } else {
                for (int32_t i = 0; i < m; ++i) er[done + i] = acc[m - 1 - i];
            }
        }
        const float* pre = base + offsets[0];
        if (gains) {
            for (int32_t i = 0; i < m; ++i) io[done + i] = pre[m - 1 - i] * gains[done + i];
        } else {
            for (int32_t i = 0; i < m; ++i) io[done + i] = pre[m - 1 - i];
        }
        done += m;
        // Steps past the run; when that would go below 0, it wraps to lastIndex.
        w = w - m < 0 ? line.lastIndex : w - m;
    }
    line.writeIndex = w;
}

} // namespace

// Returns the frames it ran. While fading, it stops at the frame where the fade value reaches 0,
// so that process can call fadeReachedZero before the next frame.
__attribute__((always_inline)) inline int32_t ReverbEarlyReflections::runLines(float* tankL, float* tankR,
                                                                                float* erL, float* erR, int32_t n) {
    const bool active = reflectionsActive_;
    // Read once per call. Any change to fading_ or reflectionsActive_ comes from fadeReachedZero,
    // which runs only after this returns.
    const bool fading = fading_;
    float fadeGains[kErChunk];
    for (int32_t from = 0; from < n;) {
        int32_t m = std::min(kErChunk, n - from);
        bool reachedZero = false;
        if (fading) {
            // All gains of the piece are computed before the lines run. A value reaching 0 at
            // frame i shortens the piece to i + 1 frames.
            for (int32_t i = 0; i < m && !reachedZero; ++i) {
                updateFade(fadeGains[i]);
                if (fadeValue_ <= 0.0f) {
                    reachedZero = true;
                    m = i + 1;
                }
            }
        }
        const float* gains = fading ? fadeGains : nullptr;
        runTapLine(left_, tankL + from, erL + from, gains, active, m);
        runTapLine(right_, tankR + from, erR + from, gains, active, m);
        from += m;
        if (reachedZero) return from;
    }
    return n;
}

#if RUX_VORLA_WIDE_LANES
// The same code built for AVX2. process picks it when wideLanesAvailable says the processor has
// wide lanes.
__attribute__((target("avx2")))
#endif
int32_t ReverbEarlyReflections::runLinesWide(float* tankL, float* tankR, float* erL, float* erR, int32_t n) {
    return runLines(tankL, tankR, erL, erR, n);
}

void ReverbEarlyReflections::startFadeIfDue() {
    // No change is waiting, or a setter is still writing: nothing starts.
    if (settingsVersion_.load() == appliedVersion_ || busy_.load()) return;
    fading_ = true;
    fadeInPending_ = true;
    fadeOffset_ = 0.0f;
    fadeSign_ = 1.0f;
    // A fade-out begins at gain 1 (value 1, sign 1, offset 0).
    fadeValue_ = 1.0f;
}

void ReverbEarlyReflections::fadeReachedZero() {
    // fadeInPending_ is true while fading out. It is false once the fade-in has run, whose value
    // reaching 0 means the gain is back at 1.
    if (!fadeInPending_) {
        // Faded in; a setting changed meanwhile starts the next fade.
        fading_ = false;
        startFadeIfDue();
    } else if (!busy_.load()) {
        // Takes the newest version, so several changes made during one fade-out come in with a
        // single fade-in.
        appliedVersion_ = settingsVersion_.load();
        left_.updateTaps();
        right_.updateTaps();
        reflectionsActive_ = left_.active;
        // Sign -1 with offset 1 makes the gain 1 - value, which rises from 0.
        fadeOffset_ = 1.0f;
        fadeSign_ = -1.0f;
        fadeInPending_ = false;
        fadeValue_ = 1.0f;
    }
    // While a setter is busy the fade stays at 0, and the next frame looks again.
}

// The fade runs frame by frame, however the blocks fall: a changed setting
// starts it at the next frame, the new layout comes in at the frame after the
// one where the fade-out reaches 0, and the fade-in ends where it reaches 1.
void ReverbEarlyReflections::process(float* tankL, float* tankR, float* erL, float* erR, int32_t n) {
    // Without line storage the tank receives silence and the reflection buffers are left
    // unwritten.
    if (!left_.buffer.data || !right_.buffer.data) {
        std::fill(tankL, tankL + n, 0.0f);
        std::fill(tankR, tankR + n, 0.0f);
        return;
    }
    if (!fading_) startFadeIfDue();
    for (int32_t done = 0; done < n;) {
        // Read before the run, because fadeReachedZero at the end of a stretch can switch the
        // reflections off.
        const bool active = reflectionsActive_;
        const int32_t m = wideLanesAvailable() ? runLinesWide(tankL + done, tankR + done, erL + done, erR + done, n - done)
                                               : runLines(tankL + done, tankR + done, erL + done, erR + done, n - done);
        done += m;
        // Keeps the last reflection value of the stretch on each line.
        if (active) {
            left_.erOutput = erL[done - 1];
            right_.erOutput = erR[done - 1];
        }
        if (fading_ && fadeValue_ <= 0.0f) fadeReachedZero();
    }
}

// ---------------------------------------------------------------------------
// ReverbTank

void ReverbTank::prepare(float rate) {
    // The same rate limit as the early reflections.
    sampleRate_ = limitedRate(rate);
    bufferLength_ = 0;
    for (int k = 0; k < kLines; ++k) {
        ReverbAllpassChain& line = lines_[static_cast<size_t>(k)];
        line.length = 2 + static_cast<int32_t>(sampleRate_ * kTankLineSeconds[k]);
        line.lastIndex = line.length - 1;
        line.tap3 = 0.0f;
        // The longest line, 4760 samples at 44100 Hz, sets the common length.
        bufferLength_ = std::max(bufferLength_, line.length);
    }
    // Reads stay within each line's own length, so one common buffer length
    // changes nothing of what a line hears. Storage of the same size that no
    // block has written since it was zeroed is zero already: a host's
    // set-up calls, which prepare several times, leave its pages untouched.
    const int32_t samples = ReverbAllpassChain::kStages * 2 * bufferLength_ * kLines;
    // written_ is only cleared here, so the storage is zeroed again after any block has run since
    // the last prepare.
    if (storage_.length != samples || written_.load(std::memory_order_relaxed)) storage_.resize(samples, 0);
    written_.store(false, std::memory_order_relaxed);
    writeIndex_ = 0;
    // Requested and applied values start equal, so no fade is due.
    density_ = requestedDensity_ = 1.0f;
    roomSize_ = requestedRoomSize_ = 1.0f;
    mainDecay_ = lowDecay_ = highDecay_ = 0.5f;
    ambienceA_ = ambienceB_ = reverbMixCurve(0.5f);
    setLowBand(0.01f);
    setHighBand(0.9f);
    updateDecayGains();
    // Gains and offsets come straight from the defaults here, without a fade.
    updateStageGains();
    updateStageOffsets();
    lowPrevIn_.fill(0.0f);
    lowPrevOut_.fill(0.0f);
    highPrevIn_.fill(0.0f);
    highPrevOut_.fill(0.0f);
    outputs_.fill(0.0f);
    fading_ = false;
    fadeInPending_ = false;
    fadeValue_ = 0.0f;
    fadeGain_ = 1.0f;
    fadeOffset_ = 1.0f;
    fadeSlope_ = 0.0f;
    appliedVersion_ = settingsVersion_.load();
    // The same per-frame step as the early-reflection fade.
    fadeCoefficient_ = kFadeSpeed / sampleRate_;
}

void ReverbTank::clear() {
    // Clears every line's storage; the stage gains and offsets stay as they are.
    if (storage_.data) std::fill(storage_.data, storage_.data + storage_.length, 0.0f);
    writeIndex_ = 0;
    for (ReverbAllpassChain& line : lines_) line.tap3 = 0.0f;
    lowPrevIn_.fill(0.0f);
    lowPrevOut_.fill(0.0f);
    highPrevIn_.fill(0.0f);
    highPrevOut_.fill(0.0f);
    outputs_.fill(0.0f);
    // The fade gain, offset and slope go to 0, the same scheme as ReverbEarlyReflections::clear.
    fadeGain_ = 0.0f;
    fadeOffset_ = 0.0f;
    fadeSlope_ = 0.0f;
}

void ReverbTank::setRoomSize(float v) {
    // Marks a setter as busy before storing the request, so the audio thread cannot take half of
    // it.
    busy_.store(true);
    requestedRoomSize_ = v;
    // While stopped the size applies at once. While running it only takes effect in
    // fadeReachedZero, at the fade's zero point.
    if (!running_) {
        roomSize_ = v;
        updateStageOffsets();
    }
    settingsChanged();
}

void ReverbTank::setDensity(float v) {
    busy_.store(true);
    // Applied the same way as the room size: at once while stopped, otherwise at the fade's zero
    // point.
    requestedDensity_ = v;
    if (!running_) {
        density_ = v;
        updateStageGains();
    }
    settingsChanged();
}

void ReverbTank::settingsChanged() {
    // Only a running tank counts versions; while stopped, the setters have already applied the
    // value.
    if (running_) settingsVersion_.fetch_add(1);
    busy_.store(false);
}

bool ReverbTank::fadePendingOrRunning() const {
    return fading_ || settingsVersion_.load() != appliedVersion_;
}

void ReverbTank::setMainDecay(float v) {
    // Decay changes apply at once and never start a fade.
    mainDecay_ = v;
    updateDecayGains();
}

void ReverbTank::setLowDecay(float v) {
    lowDecay_ = v;
    updateDecayGains();
}

void ReverbTank::setHighDecay(float v) {
    highDecay_ = v;
    updateDecayGains();
}

void ReverbTank::setAmbience(float v) {
    // Applies at once: the two ambience gains come from reverbAmbienceGains.
    const ReverbAmbienceGains gains = reverbAmbienceGains(v);
    ambienceA_ = gains.a;
    ambienceB_ = gains.b;
}

void ReverbTank::setLowBand(float x) {
    // x is a frequency as a fraction of half the rate, as computed in StereoReverb::setParameter.
    lowCoefficient_ = reverbBandCoefficient(x);
    // The low band gain is (1 - c) / 2.
    lowBandGain_ = (1.0f - lowCoefficient_) * 0.5f;
}

void ReverbTank::setHighBand(float x) {
    highCoefficient_ = reverbBandCoefficient(x);
    // The high band gain is (1 + c) / 2, the mirror of the low band.
    highBandGain_ = (1.0f + highCoefficient_) * 0.5f;
}

void ReverbTank::updateDecayGains() {
    // All three decay gains are recomputed together, since reverbDecayGains takes the main, low
    // and high settings at once.
    const ReverbDecayGains gains = reverbDecayGains(mainDecay_, lowDecay_, highDecay_);
    mainGain_ = gains.main;
    lowGain_ = gains.low;
    highGain_ = gains.high;
}

void ReverbTank::updateStageGains() {
    for (ReverbAllpassChain& line : lines_)
        for (int s = 0; s < ReverbAllpassChain::kStages; ++s)
            line.gains[static_cast<size_t>(s)] = density_ * kTankStageGains[s];
}

void ReverbTank::updateStageOffsets() {
    // Room size 1 uses the stage times in full, and room size 0 uses 1 % of them.
    const float r = (0.99f * roomSize_ + 0.01f) * sampleRate_;
    for (int k = 0; k < kLines; ++k) {
        ReverbAllpassChain& line = lines_[static_cast<size_t>(k)];
        for (int s = 0; s < ReverbAllpassChain::kStages; ++s) {
            const int32_t offset = std::max(1, 1 + static_cast<int32_t>(r * kTankStageSeconds[k][s]));
            line.offsets[static_cast<size_t>(s)] = std::min(offset, line.lastIndex);
        }
    }
}

// Inlined into runWide as well, where it is built for AVX2: the processor
// gathers the four lines' reads with fewer instructions.
template <bool Fading>
__attribute__((always_inline)) inline int32_t ReverbTank::run(float* left, float* right, int32_t n) {
    // frames carries the tank's per-frame state through the loop. finish hands it back and is told
    // whether any frame ran.
    ReverbTankFrames<Fading> frames(*this);
    int32_t i = 0;
    while (i < n) {
        frames.step(left[i], right[i]);
        ++i;
        // The fading variant stops right after the frame at which fadeValue_ reaches 0. The caller
        // then handles the zero point before the next frame.
        if constexpr (Fading) {
            if (fadeValue_ <= 0.0f) break;
        }
    }
    frames.finish(i > 0);
    return i;
}

#if RUX_VORLA_WIDE_LANES
// With wide lanes this is built for AVX2; otherwise runWide is plain run.
template <bool Fading>
__attribute__((target("avx2"))) int32_t ReverbTank::runWide(float* left, float* right, int32_t n) {
    return run<Fading>(left, right, n);
}
#else
template <bool Fading>
int32_t ReverbTank::runWide(float* left, float* right, int32_t n) {
    return run<Fading>(left, right, n);
}
#endif

void ReverbTank::startFadeIfDue() {
    // The same rule as for the early reflections: a waiting version and no busy setter.
    if (settingsVersion_.load() == appliedVersion_ || busy_.load()) return;
    fading_ = true;
    fadeInPending_ = true;
    fadeOffset_ = 1.0e-5f;
    fadeSlope_ = 0.99999f;
    // The fade starts at value 1, with offset 1e-5 and slope 0.99999.
    fadeValue_ = 1.0f;
}

void ReverbTank::fadeReachedZero() {
    if (!fadeInPending_) {
        fading_ = false;
        startFadeIfDue();
    } else if (!busy_.load()) {
        // Room size and density come into force, and the tank fades in.
        appliedVersion_ = settingsVersion_.load();
        density_ = requestedDensity_;
        roomSize_ = requestedRoomSize_;
        updateStageGains();
        updateStageOffsets();
        // Offset and slope switch for the fade-in, the mirror of the fade-out.
        fadeOffset_ = 1.0f;
        fadeSlope_ = -0.99999f;
        fadeInPending_ = false;
        fadeValue_ = 1.0f;
    }
}

// Fades frame by frame, as the early reflections do.
void ReverbTank::process(float* left, float* right, int32_t n) {
    // Without storage the tank outputs silence.
    if (!storage_.data) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
    if (!fading_) startFadeIfDue();
    // Checked once per block.
    const bool wide = wideLanesAvailable();
    for (int32_t done = 0; done < n;) {
        float* l = left + done;
        float* r = right + done;
        const int32_t m = n - done;
        // The template is chosen again for each stretch, since a stretch can end at a fade's zero
        // point and change fading_.
        if (fading_)
            done += wide ? runWide<true>(l, r, m) : run<true>(l, r, m);
        else
            done += wide ? runWide<false>(l, r, m) : run<false>(l, r, m);
        // The zero point is handled here, between frames.
        if (fading_ && fadeValue_ <= 0.0f) fadeReachedZero();
    }
}

// ---------------------------------------------------------------------------
// zpParameterTypeW2RevT

// ---------------------------------------------------------------------------
// StereoReverb

namespace {

// A squared 0 to 250 ms display, matching the v squared that setParameter passes to the delay
// setters.
const zpParameterTypeSquared kDelayMsType("%.0f", "ms", 0.0f, 250.0f);
const zpParameterTypeW2RevT kRevTimeType("%.1f", "s", 0.45f, 144.0f);
const zpParameterTypeExp kFreqHighType(nullptr, "Hz", 2000.0f, 20000.0f);
const zpParameterTypeExp kHighCutType(nullptr, "Hz", 1000.0f, 20000.0f);
const zpParameterTypeExp kFreqLowType(nullptr, "Hz", 20.0f, 2000.0f);
// One name for each reflection type, with "Off" at index 0 and the pattern rows following in the
// same order.
const zpParameterTypeString kERTypeType(
    "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|"
    "Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|Vintage 1|Vintage 2");

const ParameterInfo kStereoReverbParameterTable[StereoReverb::kNumParameters] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &kDelayMsType, "", 0, nullptr},
    {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &zpTypes::percent, "", 0, nullptr},
    {2, "RoomSize", 0, 1.0f, "Room Size", &zpTypes::percent, "", 0, nullptr},
    {3, "RTimeMain", 0, 0.5f, "Rev Time", &kRevTimeType, "", 0, nullptr},
    {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &zpTypes::biPercent, "", 0, nullptr},
    {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &kFreqHighType, "", 0, nullptr},
    {6, "HighCut", 0, 0.75f, "High Cut", &kHighCutType, "", 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &zpTypes::percent, "", 0, nullptr},
    {8, "InWidth", 0, 0.5f, "Input Width", &zpTypes::biPercent, "", 0, nullptr},
    {9, "ERType", 0, 0.0f, "ER Type", &kERTypeType, "", 2, nullptr},
    {10, "ERSpread", 0, 1.0f, "ER Length", &zpTypes::percent, "", 0, nullptr},
    {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &kDelayMsType, "", 0, nullptr},
    {12, "Density", 0, 1.0f, "Density", &zpTypes::percent, "", 0, nullptr},
    {13, "Ambience", 0, 0.0f, "Ambience", &zpTypes::percent, "", 0, nullptr},
    {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &zpTypes::biPercent, "", 0, nullptr},
    {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &kFreqLowType, "", 0, nullptr},
    {16, "OutWidth", 0, 0.5f, "Output Width", &zpTypes::biPercent, "", 0, nullptr},
};

// The list index of a normalised ER Type value.
int32_t erTypeIndex(float v) {
    const int32_t steps = ReverbEarlyReflections::kNumTypes - 1;
    // Rounds to the nearest step and clamps. For example, with 15 steps, v 0.5 gives int(8.0) = 8,
    // and v -1 gives 0.
    return std::clamp(static_cast<int32_t>(static_cast<float>(steps) * v + 0.5f), 0, steps);
}

} // namespace

const ParameterInfo* StereoReverb::defaultParameterTable() { return kStereoReverbParameterTable; }

StereoReverb::StereoReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyEffect(parent, streamInfo) {
    // A copy of the table for each instance, so that setData("PTCC") can change this instance's
    // Mix default only.
    std::copy(std::begin(kStereoReverbParameterTable), std::end(kStereoReverbParameterTable), table_.begin());
    // Prepared at 44100 Hz here, so both stages have storage before the first prepare.
    earlyReflections_.prepare(44100.0f);
    tank_.prepare(44100.0f);
    setParameterTable(table_.data(), kNumParameters, kNumParameters);
}

// The matrix's direct and cross gains come from reverbWidthMatrix.
void StereoReverb::setWidth(ReverbWidthMatrix& matrix, float v) { matrix = reverbWidthMatrix(v); }

void StereoReverb::setParameter(int32_t index, float v) {
    if (index < 0 || index >= kNumParameters) return;
    VyEffect::setParameter(index, v);
    switch (index) {
    // The square matches kDelayMsType. For example, v 0.5 passes 0.25, a quarter of the longest
    // delay.
    case PreDelay: earlyReflections_.setPreDelay(v * v); break;
    case ERGain:
        // The reflection and tail targets use the curve on v and on 1 - v, so they move in
        // opposite directions. The per-frame ramp then moves er_ and tail_ towards them.
        erTarget_ = reverbMixCurve(v);
        tailTarget_ = reverbMixCurve(1.0f - v);
        break;
    case RoomSize: tank_.setRoomSize(v); break;
    case RTimeMain: tank_.setMainDecay(v); break;
    case RTimeHigh: tank_.setHighDecay(v); break;
    // Converts the frequency to a fraction of half the rate. For example, at 44100 Hz, v 0 gives 2
    // * 2000 / 44100, about 0.0907.
    case RTFreqHigh: tank_.setHighBand(2.0f * expPlain(2000.0f, 20000.0f, v) * inverseSampleRate); break;
    case HighCut:
        highCutCoefficient_ = reverbBandCoefficient(2.0f * expPlain(1000.0f, 20000.0f, v) * inverseSampleRate);
        // The same gain form as the tank's low band, (1 - c) / 2.
        highCutGain_ = (1.0f - highCutCoefficient_) * 0.5f;
        break;
    case Mix:
        // dry takes the curve on v and wet the curve on 1 - v.
        dryTarget_ = reverbMixCurve(v);
        wetTarget_ = reverbMixCurve(1.0f - v);
        break;
    case InWidth: setWidth(inWidth_, v); break;
    case ERType: earlyReflections_.setType(erTypeIndex(v)); break;
    case ERSpread: earlyReflections_.setSpread(v); break;
    case ReverbDelay: earlyReflections_.setReverbDelay(v * v); break;
    case Density: tank_.setDensity(v); break;
    case Ambience: tank_.setAmbience(v); break;
    case RTimeLow: tank_.setLowDecay(v); break;
    case RTFreqLow: tank_.setLowBand(2.0f * expPlain(20.0f, 2000.0f, v) * inverseSampleRate); break;
    case OutWidth: setWidth(outWidth_, v); break;
    default: break;
    }
}

// Returns true for the ids it knows and false for any other.
bool StereoReverb::setData(int32_t id, const void*, int32_t) {
    if (id == kClearDataId) {
        // Only sets a flag; the clearing itself runs on the audio thread at the start of the next
        // block.
        clearRequest_.store(true);
        return true;
    }
    if (id == rux::fourCC("Vyzz")) {
        // Caps the decay for a short tail; the stored parameters stay.
        if (getParameter(RTimeMain) > 0.7f) tank_.setMainDecay(0.7f);
        if (getParameter(RTimeLow) > 0.5f) tank_.setLowDecay(0.5f);
        if (getParameter(RTimeHigh) > 0.5f) tank_.setHighDecay(0.5f);
        return true;
    }
    if (id == rux::fourCC("PTCC")) {
        // Fully wet. The new Mix default belongs to this instance's table only.
        table_[Mix].defaultValue = 1.0f;
        // Stores Mix as 1 through VyEffect only, so the curve in setParameter is not applied here.
        VyEffect::setParameter(Mix, 1.0f);
        // A tiny negative target, set directly. A later Mix change or prepare replaces it with the
        // curve value.
        dryTarget_ = -std::ldexp(1.0f, -25);
        wetTarget_ = 1.0f;
        return true;
    }
    return false;
}

bool StereoReverb::prepare(zpStreamInfo* streamInfo) {
    VyEffect::prepare(streamInfo);
    if (streamInfo) {
        const int32_t blockSize = streamInfo->getBlockSize();
        // The scratch buffers only grow; a smaller block size keeps the larger buffers.
        if (blockSize > scratchSize_) {
            for (std::vector<float>* buffer : {&tankLeft_, &tankRight_, &erLeft_, &erRight_})
                buffer->assign(static_cast<size_t>(blockSize), 0.0f);
            scratchSize_ = blockSize;
        }
    }
    earlyReflections_.prepare(sampleRate);
    // Both stages are sized for sampleRate and reset to their defaults.
    tank_.prepare(sampleRate);
    highCutPrevIn_.fill(0.0f);
    highCutPrevOut_.fill(0.0f);

    // Every setting at once, without fades.
    earlyReflections_.setRunning(false);
    tank_.setRunning(false);
    // The stages are stopped during this loop, so every stored parameter applies at once, bumps no
    // version and starts no fade.
    for (int32_t i = 0; i < kNumParameters; ++i) setParameter(i, getParameter(i));
    earlyReflections_.setRunning(true);
    tank_.setRunning(true);
    // The mix gains jump to their targets, so the first block does not ramp.
    dry_ = dryTarget_;
    wet_ = wetTarget_;
    er_ = erTarget_;
    tail_ = tailTarget_;
    return true;
}

// Silence after which the tail may stop: the base tail plus the longest delay
// in force, so that a long pre-delay is not cut off before it sounds.
int32_t StereoReverb::tailRestart() const { return tailLength + earlyReflections_.longestOffset(); }

int32_t StereoReverb::process(const ProcessBlockArgs& args) {
    // The choice of AVX2 code is made again on every block.
    return Rux::Vy::wideLanesAvailable() ? processWide(args) : processRun(args);
}

#if RUX_VORLA_WIDE_LANES
__attribute__((target("avx2")))
#endif
int32_t StereoReverb::processWide(const ProcessBlockArgs& args) {
    // The same block code, built for AVX2 when wide lanes are compiled in.
    return processRun(args);
}

__attribute__((always_inline)) inline int32_t StereoReverb::processRun(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    OutputFrames block;
    // A false result means the block is skipped or its outputs are already zeroed.
    if (!startBlock(args, block)) return 0;
    tank_.process(block.tankL, block.tankR, block.n);
    // block.frame mixes one frame at a time, which is also how the ramps and the high-cut state
    // advance.
    for (int32_t i = 0; i < block.n; ++i) block.frame(i);
    finishBlock(block);
    // The result is always 0.
    return 0;
}

bool StereoReverb::startBlock(const ProcessBlockArgs& args, OutputFrames& block) {
    uint32_t noFlags = 0;
    // Without a flags pointer, the flag updates go to a local and are lost.
    uint32_t& flags = args.flags ? *args.flags : noFlags;
    const int32_t n = args.numFrames;
    if (n <= 0 || !args.inputs || !args.outputs) return false;
    const float* inL = args.inputs[0] + args.offset;
    const float* inR = args.inputs[1] + args.offset;
    float* outL = args.outputs[0] + args.offset;
    float* outR = args.outputs[1] + args.offset;

    // exchange consumes the request, so each request clears the stages once.
    if (clearRequest_.exchange(false)) {
        earlyReflections_.clear();
        tank_.clear();
        for (std::vector<float>* buffer : {&tankLeft_, &tankRight_, &erLeft_, &erRight_})
            std::fill(buffer->begin(), buffer->end(), 0.0f);
        highCutPrevIn_.fill(0.0f);
        highCutPrevOut_.fill(0.0f);
    }

    const bool inputSilent = (flags & BlockFlags::InputSilent) != 0;
    if (!inputSilent) {
        // Sound in the input restarts the tail.
        tailCountdown = tailRestart();
        flags &= ~BlockFlags::OutputSilent;
    } else if (tailCountdown >= 1) {
        // For example, a restart of 50000 frames with blocks of 512 still processes 98 silent
        // blocks, the last of which leaves the count at -176.
        tailCountdown -= n;
        flags &= ~BlockFlags::OutputSilent;
    } else {
        flags |= BlockFlags::OutputSilent;
        // A fade that is due or running still gets processed while silent, so a setting changed
        // during silence finishes its change.
        if (!earlyReflections_.fadePendingOrRunning() && !tank_.fadePendingOrRunning()) return false;
        flags &= ~BlockFlags::OutputSilent;
    }

    // A block longer than the scratch buffers produces silence rather than running past them.
    if (n > scratchSize_) {
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return false;
    }

    float* tankL = tankLeft_.data();
    float* tankR = tankRight_.data();
    float* erL = erLeft_.data();
    float* erR = erRight_.data();

    const float inDirect = inWidth_.direct, inCross = inWidth_.cross;
    for (int32_t i = 0; i < n; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        // The width matrix mixes each side with the other: direct gain on its own side, cross gain
        // on the other.
        tankL[i] = l * inDirect + r * inCross;
        tankR[i] = r * inDirect + l * inCross;
    }

    // After this, the tank feeds hold the pre-delayed signal and the reflection buffers hold the
    // reflections, if they are active.
    earlyReflections_.process(tankL, tankR, erL, erR, n);

    const bool reflections = earlyReflections_.reflectionsActive();
    // Without reflections the ER gain is at its target.
    if (!reflections) er_ = erTarget_;

    block.inL = inL;
    block.inR = inR;
    block.outL = outL;
    block.outR = outR;
    block.tankL = tankL;
    block.tankR = tankR;
    block.erL = erL;
    block.erR = erR;
    block.n = n;
    block.inputSilent = inputSilent;
    block.reflections = reflections;
    // The ramp flag is set only if some gain has not yet reached its target.
    block.ramping = er_ != erTarget_ || tail_ != tailTarget_ || dry_ != dryTarget_ || wet_ != wetTarget_;
    block.step = smoothingStep;
    block.erTarget = erTarget_;
    block.tailTarget = tailTarget_;
    block.dryTarget = dryTarget_;
    block.wetTarget = wetTarget_;
    block.a = highCutCoefficient_;
    block.g = highCutGain_;
    block.outDirect = outWidth_.direct;
    block.outCross = outWidth_.cross;
    // Left and right high-cut states are packed together so frame can run both channels in one set
    // of lanes.
    block.px = FloatLanes(highCutPrevIn_[0], highCutPrevIn_[1]);
    block.py = FloatLanes(highCutPrevOut_[0], highCutPrevOut_[1]);
    block.er = er_;
    block.tail = tail_;
    block.dry = dry_;
    block.wet = wet_;
    return true;
}

void StereoReverb::finishBlock(OutputFrames block) {
    // The high-cut state and the ramped gains are carried over to the next block.
    highCutPrevIn_ = {block.px.left(), block.px.right()};
    highCutPrevOut_ = {block.py.left(), block.py.right()};
    er_ = block.er;
    tail_ = block.tail;
    dry_ = block.dry;
    wet_ = block.wet;

    // A silent input whose output still rises above 1e-6 restarts the countdown, so an audible
    // tail is not cut off.
    if (block.inputSilent) {
        for (int32_t i = 0; i < block.n; ++i) {
            if (std::fabs(block.outL[i]) > 1.0e-6f || std::fabs(block.outR[i]) > 1.0e-6f) {
                tailCountdown = tailRestart();
                break;
            }
        }
    }
}

// The module registry create function for "StereoReverb".
zpDSP* createStereoReverb(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<StereoReverb>(parent, streamInfo);
}

} // namespace Rux::Vy
