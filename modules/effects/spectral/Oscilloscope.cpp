/*
 * Keeps a quarter-second ring of L+R and marks the latest rising zero crossing as a fractional
 * trigger index. A setData request then renders min/max column pairs, working backward from that
 * trigger, into caller-supplied int16 data. The audio side writes the ring and trigger through
 * atomics, and render reads them.
 */
#include "modules/effects/spectral/Oscilloscope.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

Oscilloscope::Oscilloscope(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {}

bool Oscilloscope::prepare(zpStreamInfo* streamInfo) {
    // A null argument keeps the stream info already held.
    if (streamInfo) streamInfo_ = streamInfo;
    float rate = 44100.0f;
    if (streamInfo_ && streamInfo_->getSampleRate() > 0.0f) rate = static_cast<float>(streamInfo_->getSampleRate());
    renderRate_.store(rate, std::memory_order_relaxed);
    writeIndex_ = 0;
    const int32_t length = std::max(static_cast<int32_t>(rate * 0.25f), 1);
    // Reallocates only when the length changes, for example to 11025 samples at 44.1 kHz.
    if (length != ringLength_ || !ring_) {
        ring_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(length));
        ringLength_ = length;
    }
    for (int32_t i = 0; i < length; ++i) ring_[static_cast<size_t>(i)].store(0.0f, std::memory_order_relaxed);
    previous_ = 0.0f;
    trigger_.store(0.0f, std::memory_order_relaxed);
    return true;
}

int32_t Oscilloscope::process(const ProcessBlockArgs& args) {
    if (!ring_) return 0;
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    const int32_t length = ringLength_;
    const int32_t end = args.offset + args.numFrames;
    float trigger = trigger_.load(std::memory_order_relaxed);
    for (int32_t i = args.offset; i < end; ++i) {
        const float m = (inL ? inL[i] : 0.0f) + (inR ? inR[i] : 0.0f);
        // Rising crossing, interpolated: a previous value of -0.2 and a current value of 0.6 put
        // the trigger a quarter step past writeIndex_.
        if (previous_ * m <= 0.0f && m > 0.0f)
            trigger = static_cast<float>(writeIndex_) + previous_ / (previous_ - m);
        // Each slot holds the sum of two successive mixes.
        ring_[static_cast<size_t>(writeIndex_)].store(previous_ + m, std::memory_order_relaxed);
        if (++writeIndex_ >= length) writeIndex_ = 0;
        previous_ = m;
    }
    trigger_.store(trigger, std::memory_order_relaxed);
    return 0;
}

bool Oscilloscope::setData(int32_t id, const void* data, int32_t size) {
    if (id != 0 || size != 16 || !data) return false;
    const auto& request = *static_cast<const OscilloscopeRequest*>(data);
    // The column buffer holds 999 pairs; a larger or negative count is refused.
    if (request.columns < 0 || request.columns > kMaxColumns || (request.columns > 0 && !request.data)) return false;
    render(request);
    return true;
}

void Oscilloscope::render(const OscilloscopeRequest& request) {
    const int32_t n = request.columns;
    const float rate = renderRate_.load(std::memory_order_relaxed);
    const int32_t length = ringLength_;
    float peak = 0.0f;
    if (n > 0 && length > 0 && ring_) {
        // Each ring sample adds step to acc, and a column closes when acc reaches 1, so n columns
        // span rate/50 samples (20 ms). With 500 columns at 44.1 kHz, step ≈ 0.57 and each column
        // covers about 1.8 samples; at step 1, each column is one sample.
        const float step = std::min(50.0f / rate * static_cast<float>(n), 1.0f);
        auto r = static_cast<int32_t>(trigger_.load(std::memory_order_relaxed));
        if (r < 0 || r >= length) r = 0;
        float acc = 0.0f;
        float mn = 10.0f;
        float mx = -10.0f;
        // Filled from the right edge while reading the ring backward from the trigger, so the
        // crossing sits at the right.
        int32_t j = n - 1;
        while (j >= 0) {
            if (acc >= 1.0f) {
                columns_[j][0] = mn;
                columns_[j][1] = mx;
                acc -= 1.0f;
                peak = std::max({peak, -mn, mx});
                mn = 10.0f;
                mx = -10.0f;
                if (--j < 0) break;
            }
            if (r < 0) r = length - 1;
            const float s = ring_[static_cast<size_t>(r)].load(std::memory_order_relaxed);
            --r;
            acc += step;
            mn = std::min(mn, s);
            mx = std::max(mx, s);
        }
    }
    // Peaks above 1 are fitted into int16. Otherwise the display gain grows for quiet signals and
    // meets 32760 at a peak of 1; a peak of 0.05 scales by 343980.
    const float scale = peak > 1.0f ? 32760.0f / peak : 34398.0f / (peak + 0.05f);
    for (int32_t j = 0; j < n; ++j) {
        request.data[2 * j] = static_cast<int16_t>(std::trunc(scale * columns_[j][0]));
        request.data[2 * j + 1] = static_cast<int16_t>(std::trunc(scale * columns_[j][1]));
    }
}

zpDSP* createOscilloscope(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Oscilloscope>(parent, streamInfo);
}

} // namespace Rux::Vy
