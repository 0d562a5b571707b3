/*
 * Records stereo input into a ring of interleaved samples while passing it through, follows the
 * tempo so that a stop lands on the next bar line, then loops the last bars or exports them to a
 * WAV file. The control side sets atomics through setParameter and setData, and process reads them
 * once per block. process writes the ring scaled by the inverse of CompensateVolume and, at every
 * overview step, hands the running minimum and maximum to overviewPoint, which fills three zoom
 * levels that getData reads back as a window. Entering Record while stopped counts a clear
 * request, which process carries out before its next block. Each clear bumps a generation number
 * that exportTo checks after it has copied.
 */
#include "modules/effects/rhythm/AudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/SampleFile.h"
#include "engine/VyFile.h"
#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// setParameter turns the three choices into 1, 2 and 4 bars through 1 << choice.
const zpParameterTypeString kRecorderBars("1 Bar|2 Bars|4 Bars");
// Ring cells per take-gain entry: takeGain_ keeps one maximum for each stretch of 512 interleaved
// cells, which is 256 stereo frames.
constexpr int32_t kTakeGainCells = 512;
// Inverse gain used when CompensateVolume is at or below 0.05. It equals 1 / (4 x 0.05 x 0.05), so
// the curve reaches it without a jump.
constexpr float kHeldInverseGain = 100.0f;

const zpParameterTypeString kRecorderMode("Record|Pause|Play");
const zpParameterTypeString kRecorderScroll("Per Bar|Continuous");

const ParameterInfo kAudioRecorderTable[] = {
    {0, "Bars", 0, 0.5f, "Bars", &kRecorderBars, "", 3, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &kRecorderMode, "", 3, nullptr},
    {2, "CompensateVolume", 0, 0.5f, "internal use only!", &zpTypes::Effects::levelTo12dB, "", 3, nullptr},
    {3, "OverviewScrollMode", 0, 0.0f, "Scroll Mode", &kRecorderScroll, "", 3, nullptr},
};

// Writes little-endian fields for the acid chunk, whatever the host byte order.
inline void recorderPut32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void recorderPut16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// An overview value as stored, kept inside the int16 range.
inline int16_t recorderOverviewValue(float v) {
    // The clamp keeps c x 32767 within -32767..32767, so the cast cannot overflow.
    const float c = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int16_t>(c * 32767.0f);
}

} // namespace

AudioRecorder::AudioRecorder(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // 32 floats per second of rate gives 16 seconds of interleaved stereo; prepare works it out
    // again for the prepared rate.
    capacity_ = static_cast<int32_t>(sampleRate) * 32;
    bindParameterTable(kAudioRecorderTable, 4, 4);
}

void AudioRecorder::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0:
            // Changing the bars changes the zoom level on display, so the counter tells the GUI to
            // read the overview again.
            bars_.store(1 << rhythmChoice(v, 2), std::memory_order_relaxed);
            updateCounter_.fetch_add(1, std::memory_order_release);
            break;
        case 1: {
            const int32_t mode = rhythmChoice(v, 2);
            // Only Record entered from Pause or Play starts a new take. The clear itself runs on
            // the audio thread at its next block.
            if (mode == 0 && stopped_.load(std::memory_order_relaxed))
                clearRequests_.fetch_add(1, std::memory_order_release);  // a new take
            stopped_.store(mode != 0, std::memory_order_release);
            play_.store(mode == 2, std::memory_order_release);
            break;
        }
        case 2:
            // Unity at the default of 0.5 (4 x 0.25). At v = 0.25 the gain is 0.25 and the inverse
            // gain 4, so the ring holds the input x 4 and plays back at input level.
            gain_.store(4.0f * v * v, std::memory_order_relaxed);
            inverseGain_.store(v <= 0.05f ? kHeldInverseGain : 1.0f / (4.0f * v * v), std::memory_order_relaxed);
            break;
        case 3:
            continuous_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void AudioRecorder::transportChanged(uint32_t, double) {
    updateTempo();
    // Overview points per sample. With 160 points and 88200 samples per bar the step is about
    // 0.00181, which is one point every 551.25 samples.
    const double spb = tempo().samplesPerBar(sampleRate);
    samplesPerBar_.store(spb, std::memory_order_relaxed);
    overviewStep_.store(points_.load(std::memory_order_relaxed) / spb, std::memory_order_relaxed);
}

bool AudioRecorder::setData(int32_t id, const void* data, int32_t size) {
    if (id == 8) {
        if (!data || size <= 0) return false;
        // The path is read within the data given.
        const auto* text = static_cast<const char*>(data);
        // strnlen stops at size, so data without a terminator is read no further than its length.
        const std::string path(text, strnlen(text, static_cast<size_t>(size)));
        return exportTo(path.c_str());
    }
    if (id == 9) {
        if (!data || size < 4) return false;
        int32_t p = 0;
        // memcpy reads the count without needing the data to be aligned.
        std::memcpy(&p, data, 4);
        // Counts outside 1..kMaxOverviewPoints are refused, which keeps every index within window_
        // and the overview rows.
        if (p < 1 || p > kMaxOverviewPoints) return false;
        points_.store(p, std::memory_order_release);
        return true;
    }
    return false;
}

const void* AudioRecorder::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    if (id == 5) {
        // The value is copied into a member so that the returned pointer stays valid after the
        // call.
        published_ = updateCounter_.load(std::memory_order_acquire);
        n = 4;
        return &published_;
    }
    if (id == 6) {
        const int32_t p = points_.load(std::memory_order_acquire);
        const int32_t b = bars_.load(std::memory_order_relaxed);
        // Level 0 serves 1 bar, level 1 serves 2 bars and level 2 serves 4 bars: the level whose P
        // points cover the bars on display.
        const int32_t level = b == 1 ? 0 : (b == 2 ? 1 : 2);
        const int32_t c = levelIndex_[level].load(std::memory_order_acquire);
        // c is the next entry to write, in 0..2P. Starting P entries back gives the last P points;
        // when c < P, c + P is the same entry in the second copy, so the read needs no wrap.
        int64_t start = c < p ? c + p : c - p;
        // In per-bar mode while recording, the start moves on by the part of the bar still to
        // come: (q - phase) / q bars, at P / b entries per bar. The window then ends at the next
        // bar line, and its unrecorded tail reads as the zeros that put() leaves ahead.
        if (!continuous_.load(std::memory_order_relaxed) && !stopped_.load(std::memory_order_relaxed)) {
            const double q = tempo().quarterNotesPerBar();
            start += static_cast<int64_t>((q - barPhase_.load(std::memory_order_relaxed)) / q * p / b);
        }
        for (int32_t k = 0; k < p; ++k) {
            // Entries wrap over the full 4P, so the per-bar shift can run past the second copy.
            const int32_t e = rhythmWrapIndex(start + k, 4 * p);
            window_[2 * k] = overview_[level][2 * e].load(std::memory_order_relaxed);
            window_[2 * k + 1] = overview_[level][2 * e + 1].load(std::memory_order_relaxed);
        }
        // The size is in bytes: two int16 values per point.
        n = 4 * p;
        return window_;
    }
    if (id == 7) {
        publishedProgress_ = -1.0f;
        // Loop progress runs from 0 to 1 and is -1 when nothing plays. Playback starts one loop of
        // cells behind the write index, so d equals loop there. For 2 bars of 88200 samples, loop
        // is 352800 cells, and d = 88200 gives 0.75.
        if (lastPlay_.load(std::memory_order_acquire) && capacity_ > 0) {
            const int32_t d = rhythmWrapIndex(static_cast<int64_t>(write_.load(std::memory_order_relaxed)) -
                                                  playIndex_.load(std::memory_order_relaxed),
                                              capacity_);
            const double loop = bars_.load(std::memory_order_relaxed) * 2.0 * samplesPerBar_.load(std::memory_order_relaxed);
            publishedProgress_ = static_cast<float>(1.0 - d / loop);
        }
        n = 4;
        return &publishedProgress_;
    }
    n = 0;
    return nullptr;
}

bool AudioRecorder::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    // At least 4 cells, so the ring and the take-gain rows are never empty.
    capacity_ = std::max(4, static_cast<int32_t>(sampleRate) * 32);
    ring_.resize(capacity_, 2);
    takeGain_.resize(capacity_ / kTakeGainCells + 1, 0);
    // Every stretch starts at an inverse gain of one.
    std::fill(takeGain_.data, takeGain_.data + capacity_ / kTakeGainCells + 1, 1.0f);
    write_.store(0, std::memory_order_relaxed);
    playIndex_.store(0, std::memory_order_relaxed);
    barStart_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    for (auto& level : overview_)
        for (auto& e : level) e.store(0, std::memory_order_relaxed);
    for (auto& i : levelIndex_) i.store(0, std::memory_order_relaxed);
    maximum_ = minimum_ = 0.0f;
    phase_ = 0.0;
    barPhase_.store(0.0, std::memory_order_relaxed);
    replayParameters();
    // This is read after replayParameters, so a clear request raised while Mode is replayed is not
    // carried out at the first block.
    clearsSeen_ = clearRequests_.load(std::memory_order_acquire);
    // The audio side starts in the state the control side already holds, so the first block runs
    // no stop-at-bar change.
    lastStopped_.store(stopped_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    lastPlay_.store(play_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    playing_ = false;
    // Publishes the samples per bar and the overview step for the new rate.
    transportChanged(0, 0.0);
    return true;
}

void AudioRecorder::clearTake() {
    std::fill(ring_.data, ring_.data + capacity_ + 2, 0.0f);
    std::fill(takeGain_.data, takeGain_.data + capacity_ / kTakeGainCells + 1, 1.0f);
    for (auto& level : overview_)
        for (auto& e : level) e.store(0, std::memory_order_relaxed);
    // The bump comes after the clear, so an export that copied before it sees a new generation and
    // fails.
    generation_.fetch_add(1, std::memory_order_release);
}

void AudioRecorder::overviewPoint(int32_t frameIndex) {
    const int32_t p = points_.load(std::memory_order_acquire);
    const int32_t b = bars_.load(std::memory_order_relaxed);
    const int32_t before = updateCounter_.load(std::memory_order_relaxed);
    // Running values beyond full scale show as full scale (past +-1 the
    // eighth-power curve would fold back).
    const float m = 1.0f - std::pow(1.0f - std::min(maximum_, 1.0f), 8.0f);
    const float nn = std::pow(std::max(minimum_, -1.0f) + 1.0f, 8.0f) - 1.0f;
    const int16_t hi = recorderOverviewValue(m);
    const int16_t lo = recorderOverviewValue(nn);
    // put writes the point at i and at i + 2P and zeroes the entry P ahead in both copies. A
    // P-entry window that reads past the newest point then finds silence, not a point from the
    // last pass.
    auto put = [&](int32_t level, int32_t i, int16_t low, int16_t high) {
        auto& a = overview_[level];
        for (int32_t e : {i, i + 2 * p}) {
            a[2 * e].store(low, std::memory_order_relaxed);
            a[2 * e + 1].store(high, std::memory_order_relaxed);
        }
        for (int32_t e : {i + p, (i + 3 * p) % (4 * p)}) {
            a[2 * e].store(0, std::memory_order_relaxed);
            a[2 * e + 1].store(0, std::memory_order_relaxed);
        }
    };
    auto at = [&](int32_t level, int32_t e, int k) { return overview_[level][2 * e + k].load(std::memory_order_relaxed); };
    // Taken modulo the current 2P, since setData 9 may have changed P after the index was stored.
    int32_t i1 = levelIndex_[0].load(std::memory_order_relaxed) % (2 * p);
    put(0, i1, lo, hi);
    maximum_ = minimum_ = 0.0f;
    // Every second level-0 point completes a pair, which becomes one level-1 point holding their
    // minimum and maximum. i1 is odd here, so i1 - 1 is its partner.
    if (i1 & 1) {
        int32_t i2 = levelIndex_[1].load(std::memory_order_relaxed) % (2 * p);
        put(1, i2, std::min(at(0, i1 - 1, 0), at(0, i1, 0)), std::max(at(0, i1 - 1, 1), at(0, i1, 1)));
        // In the same way, every second level-1 point becomes one level-2 point.
        if (i2 & 1) {
            const int32_t i4 = levelIndex_[2].load(std::memory_order_relaxed) % (2 * p);
            put(2, i4, std::min(at(1, i2 - 1, 0), at(1, i2, 0)), std::max(at(1, i2 - 1, 1), at(1, i2, 1)));
            levelIndex_[2].store(i4 + 1 >= 2 * p ? 0 : i4 + 1, std::memory_order_release);
            updateCounter_.fetch_add(1, std::memory_order_release);
        }
        i2 = i2 + 1 >= 2 * p ? 0 : i2 + 1;
        levelIndex_[1].store(i2, std::memory_order_release);
        if (b == 2) updateCounter_.fetch_add(1, std::memory_order_release);
    }
    i1 = i1 + 1 >= 2 * p ? 0 : i1 + 1;
    levelIndex_[0].store(i1, std::memory_order_release);
    // The counter moves when the level shown for the bar setting gains a point; level 2 moves it
    // whatever the setting.
    if (b == 1) updateCounter_.fetch_add(1, std::memory_order_release);
    // When the GUI is told of a new point, the bar position at this frame is stored for the
    // per-bar shift in getData.
    if (updateCounter_.load(std::memory_order_relaxed) != before) {
        const double qps = 1.0 / tempo().samplesPerQuarter(sampleRate);
        barPhase_.store(rhythmWrap(rhythmGridPosition(streamInfo_) + frameIndex * qps, tempo().quarterNotesPerBar()),
                        std::memory_order_relaxed);
    }
}

int32_t AudioRecorder::process(const ProcessBlockArgs& args) {
    // Nothing runs before prepare has sized the ring.
    if (!args.flags || capacity_ <= 0 || !ring_.data) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const int32_t clears = clearRequests_.load(std::memory_order_acquire);
    // A clear asked for by the control side runs here, before any cell of the block is written.
    if (clears != clearsSeen_) {
        clearsSeen_ = clears;
        clearTake();
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    const bool play = play_.load(std::memory_order_acquire);
    // Silent input passes as it is (nothing written) unless a loop plays;
    // the recording runs on with silence so the bars stay in place.
    const bool writeOutputs = !inputSilent || play;
    if (writeOutputs)
        *args.flags &= ~BlockFlags::OutputSilent;
    else
        *args.flags |= BlockFlags::OutputSilent;

    const int32_t frames = args.numFrames;
    const double spq = tempo().samplesPerQuarter(sampleRate);
    const double qnpb = tempo().quarterNotesPerBar();
    const double spb = spq * qnpb;
    samplesPerBar_.store(spb, std::memory_order_relaxed);
    const double step = points_.load(std::memory_order_relaxed) / spb;
    overviewStep_.store(step, std::memory_order_relaxed);
    // Position inside the bar, in quarter notes.
    const double barPos = rhythmWrap(rhythmGridPosition(streamInfo_), qnpb);
    const int32_t r = capacity_;
    int32_t w = write_.load(std::memory_order_relaxed);

    const bool wasStopped = lastStopped_.load(std::memory_order_relaxed);
    // While recording, barStart_ follows the ring index where the current bar began. At 1.5
    // quarters into a bar with 22050 samples per quarter, back is 66150 cells.
    if (!wasStopped) {
        // The ring position where the current bar began, wrapped fully.
        // (A millionth of a sample absorbs the rounding of positions that sit on a sample.)
        const int64_t back = 2 * static_cast<int64_t>(barPos * spq + 1e-6);
        barStart_.store(rhythmWrapIndex(static_cast<int64_t>(w) - back, r), std::memory_order_release);
    }
    const bool stopped = stopped_.load(std::memory_order_acquire);
    int32_t k = frames;
    // A stop takes effect at the next bar line. If the line falls inside this block, only the
    // frames before it are recorded and lastStopped_ follows. If it does not, the whole block is
    // recorded and the check repeats in the next block. Leaving the stop records at once.
    if (stopped != wasStopped) {
        if (stopped) {
            // With 4 quarters per bar, 3.9 quarters in and 22050 samples per quarter, toBar is
            // 2205 frames. That is more than a 512-frame block, so recording runs on.
            const auto toBar = static_cast<int64_t>((qnpb - barPos) * spq + 1e-6);
            if (toBar > frames) {
                k = frames;
            } else {
                // Clamped at zero, so a bar position already past the line stops at the start of
                // the block.
                k = static_cast<int32_t>(std::max<int64_t>(toBar, 0));
                lastStopped_.store(true, std::memory_order_release);
            }
        } else {
            k = frames;
            lastStopped_.store(false, std::memory_order_release);
        }
    } else if (stopped) {
        // Still stopped, so nothing is recorded in this block.
        k = 0;
    }

    const float g = gain_.load(std::memory_order_relaxed);
    const float h = inverseGain_.load(std::memory_order_relaxed);
    const int32_t b = bars_.load(std::memory_order_relaxed);
    float* ring = ring_.data;
    float* takeGain = takeGain_.data;
    const float* inL = inputSilent ? nullptr : blockChannel(args.inputs, 0);
    const float* inR = inputSilent ? nullptr : blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    int32_t playIndex = playIndex_.load(std::memory_order_relaxed);
    for (int32_t n = 0; n < frames; ++n) {
        const int32_t i = args.offset + n;
        const float xl = inL ? inL[i] : 0.0f;
        const float xr = inR ? inR[i] : 0.0f;
        float yl = xl;
        float yr = xr;
        if (n < k) {
            playing_ = false;
            // Stored times the inverse gain, so playing back times the gain in force gives the
            // input level again.
            ring[w] = xl * h;
            ring[w + 1] = xr * h;
            float& stretchGain = takeGain[w / kTakeGainCells];
            // The first write into a stretch resets its entry; later writes keep the largest
            // inverse gain seen.
            stretchGain = w % kTakeGainCells == 0 ? h : std::max(stretchGain, h);
            w += 2;
            if (w >= r) w = 0;
            const float m = (xl + xr) * h * 0.5f;
            maximum_ = std::max(maximum_, m);
            minimum_ = std::min(minimum_, m);
            phase_ += step;
            // Each whole overview step publishes the write index and turns the running extremes
            // into one overview point.
            if (phase_ >= 1.0) {
                phase_ -= 1.0;
                write_.store(w, std::memory_order_release);
                overviewPoint(n);
            }
        } else {
            // Not recording: the extremes and the phase start again, so the next recorded frame
            // begins a new point.
            maximum_ = minimum_ = 0.0f;
            phase_ = 0.0;
            if (play) {
                // Playback jumps to a new loop start when it begins or when it reaches the write
                // index, one loop of frames behind that index. The loop is halved until it fits in
                // half the ring, and the index is kept even so that left stays on even cells. At
                // 44100 Hz, 4 bars of 176400 samples take 2 x 705600 cells, equal to the ring
                // size, so no halving is needed.
                if (!playing_ || playIndex == w) {
                    int64_t loop = static_cast<int64_t>(spb) * b;
                    while (loop > 1 && 2 * loop > r) loop /= 2;
                    playIndex = rhythmWrapIndex(static_cast<int64_t>(w) - 2 * loop, r) & ~1;
                }
                // Stored with the inverse gain held at its top, a stretch
                // is louder than the gain in force when it was recorded can
                // undo: played at a later, higher gain it would come out up
                // to 40 dB above its input.
                const float stretchGain = takeGain[playIndex / kTakeGainCells];
                // With the inverse gain held at 100, the gain is capped at 1/100, so an input
                // stored x 100 plays back at input level.
                const float loopGain = stretchGain >= kHeldInverseGain ? std::min(g, 1.0f / stretchGain) : g;
                yl = ring[playIndex] * loopGain;
                yr = ring[playIndex + 1] * loopGain;
                playIndex += 2;
                if (playIndex >= r) playIndex = 0;
            }
            // When playing_ is false, the next played frame jumps to a new loop start.
            playing_ = play;
            lastPlay_.store(play, std::memory_order_relaxed);
        }
        if (writeOutputs) {
            if (outL) outL[i] = yl;
            if (outR) outR[i] = yr;
        }
    }
    // Counts only the cells actually recorded, which exportTo compares before and after its copy.
    written_.fetch_add(2 * k, std::memory_order_release);
    write_.store(w, std::memory_order_release);
    playIndex_.store(playIndex, std::memory_order_relaxed);
    return 0;
}

bool AudioRecorder::exportTo(const char* path) {
    if (!path || !*path || capacity_ <= 0 || !ring_.data || !vyFileOpenHook) return false;
    const int32_t r = capacity_;
    int32_t b = bars_.load(std::memory_order_relaxed);
    const double spb = samplesPerBar_.load(std::memory_order_relaxed);
    double length = spb * b;
    // Halved as in process until the stereo span of 2 x length cells fits in the ring.
    while (b > 1 && 2 * static_cast<int64_t>(length) > r) {
        b /= 2;
        length = spb * b;
    }
    // Frames to write, at most half the ring.
    const auto n = static_cast<int32_t>(std::min<double>(length, r / 2));
    if (n <= 0) return false;

    // Copy the span, then make sure the recording did not reach it meanwhile.
    const int32_t generation = generation_.load(std::memory_order_acquire);
    const int64_t writtenBefore = written_.load(std::memory_order_acquire);
    const int32_t w0 = write_.load(std::memory_order_acquire);
    // Once the stop has taken effect, the take ends at the write index. While recording, the span
    // ends at the start of the current bar, so only whole bars are written.
    const bool settled = stopped_.load(std::memory_order_acquire) && lastStopped_.load(std::memory_order_acquire);
    const int32_t end = settled ? w0 : barStart_.load(std::memory_order_acquire);
    const int32_t start = rhythmWrapIndex(static_cast<int64_t>(end) - 2 * static_cast<int64_t>(n), r);
    std::vector<float> samples(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < 2 * n; ++i) samples[static_cast<size_t>(i)] = ring_.data[(start + i) % r];
    // advanced is the number of cells recorded during the copy, and room is how far the write
    // index can move before it reaches the span's start. If recording got that far, the copy may
    // mix old and new audio. A new generation means the take was cleared.
    const int64_t advanced = written_.load(std::memory_order_acquire) - writtenBefore;
    const int32_t room = rhythmWrapIndex(static_cast<int64_t>(start) - w0, r);
    if (generation != generation_.load(std::memory_order_acquire) || (advanced > 0 && advanced >= room)) return false;

    VyFile* file = vyFileOpenHook(path, 1);
    if (!file) return false;
    // The writer owns the file from here: its destructor writes the RIFF size
    // and releases the file, once.
    WavFileWriter writer(file);
    if (!writer.writeHeader(1, 2, static_cast<int>(sampleRate), 24)) return false;
    if (!writer.writeData24(samples.data(), 2 * n)) return false;
    // The acid chunk holds a four-byte id, a body length of 24, then little-endian fields; the
    // last four body bytes hold the tempo as a float.
    uint8_t acid[32] = {};
    std::memcpy(acid, "acid", 4);
    recorderPut32(acid + 4, 24);
    recorderPut32(acid + 8, 5);
    recorderPut16(acid + 12, 0);
    recorderPut16(acid + 14, 0);
    // float 0 at 16, beats 0 at 20
    recorderPut16(acid + 24, 4);
    recorderPut16(acid + 26, 4);
    const auto bpm = static_cast<float>(tempo().tempo());
    std::memcpy(acid + 28, &bpm, 4);
    // Returns false if the chunk could not be written; the writer still releases the file.
    return writer.file && writer.file->write(acid, 32);
}

zpDSP* createAudioRecorder(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AudioRecorder>(parent, streamInfo);
}

} // namespace Rux::Vy
