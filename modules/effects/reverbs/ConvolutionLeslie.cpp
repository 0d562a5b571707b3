/*
 * Reads a set of impulse responses from a sample in the patch's content store and convolves the
 * input with one response at a time, stepping through the set at a rate set by the single Speed
 * parameter. readConvolutionSeries averages the sample's channels and cuts its frames into
 * responses of loopLength frames each. The constructor keeps the content item only when that parse
 * succeeds. process keeps a mirrored input history and adds each response's dot product to both
 * outputs. useSeries swaps the set and recomputes the speed, which depends on the response count.
 */
#include "modules/effects/reverbs/ConvolutionLeslie.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Sample.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/reverbs/ReverbCommon.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kConvolutionLeslieTable[ConvolutionLeslie::kNumParameters] = {
    {0, "Speed", 0, 0.5f, "Speed", &zpTypes::Effects::percent, "", 0, nullptr},
};

// One value of the sample data as a float.
float convolutionValue(const uint8_t* p, int32_t format) {
    if (format == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    if (format == 24) {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                         (static_cast<uint32_t>(p[2]) << 16));
        // Sign-extends the 24-bit value, so bytes FF FF FF read as -1 and scale to about -1.2e-7.
        if (v & 0x800000) v -= 0x1000000;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    // Float data: not a number reads 0; values are bounded (at 16, far above
    // any response) so that no content drives the sum to infinity.
    float v;
    std::memcpy(&v, p, 4);
    if (!std::isfinite(v)) return 0.0f;
    return v > 16.0f ? 16.0f : (v < -16.0f ? -16.0f : v);
}

} // namespace

bool readConvolutionSeries(VyContentItem* item, ConvolutionSeries& series) {
    series = {};
    if (!item || item->kind != 1) return false;
    SampleZone* zone = static_cast<Sample*>(item)->findZone(60, 64);
    if (!zone || !zone->item || zone->item->kind != 1) return false;
    const auto* sample = static_cast<const Sample*>(zone->item);
    const int32_t format = sample->formatCode;
    // Any format code other than 16, 24 or 32 gives 0 bytes and rejects the sample.
    const int32_t bytes = format == 16 ? 2 : format == 24 ? 3 : format == 32 ? 4 : 0;
    const int32_t channels = sample->channels;
    const int32_t c = sample->loopLength;
    if (bytes == 0 || channels <= 0 || !sample->data || sample->size <= 0) return false;
    if (c < 1 || c > ConvolutionSeries::kMaxLength) return false;
    // Only the frames the data really holds.
    const int64_t present = static_cast<int64_t>(sample->size) / (static_cast<int64_t>(bytes) * channels);
    const int64_t frames = std::min<int64_t>(std::max(sample->frames, 0), present);
    // Only whole responses are kept: 1000 frames with c = 300 give f = 3, and the last 100 frames
    // are dropped.
    const int64_t f = frames / c;
    // Caps the series at 2^26 values.
    if (f < 1 || f * c > (int64_t{1} << 26)) return false;
    series.length = c;
    series.count = static_cast<int32_t>(f);
    series.data.assign(static_cast<size_t>(f * c), 0.0f);
    const auto* in = static_cast<const uint8_t*>(sample->data);
    const float scale = 1.0f / static_cast<float>(channels);
    for (int64_t i = 0; i < f * c; ++i) {
        float sum = 0.0f;
        // Value i of channel ch sits at byte (i * channels + ch) * bytes; the channels are summed
        // here and averaged by scale below.
        for (int32_t ch = 0; ch < channels; ++ch) sum += convolutionValue(in + (i * channels + ch) * bytes, format);
        series.data[static_cast<size_t>(i)] = sum * scale;
    }
    return true;
}

ConvolutionLeslie::ConvolutionLeslie(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kConvolutionLeslieTable, kNumParameters, kNumParameters);
    VyPatch* patch = owningPatchOf(parent);
    if (patch && patch->contentStore) {
        item_ = patch->contentStore->load(kContentName, true, false);
        // On failure series_ was already reset to empty, so the module stays silent and the item
        // is released.
        if (!readConvolutionSeries(item_, series_) && item_) {
            item_->release();
            item_ = nullptr;
        }
    }
}

ConvolutionLeslie::~ConvolutionLeslie() {
    if (item_) item_->release();
}

void ConvolutionLeslie::useSeries(ConvolutionSeries series) {
    // An inconsistent series is replaced by an empty one, which makes process return without
    // output.
    if (series.length < 1 || series.length > ConvolutionSeries::kMaxLength || series.count < 1 ||
        series.data.size() < static_cast<size_t>(series.length) * static_cast<size_t>(series.count))
        series = {};
    series_ = std::move(series);
    // Reapplies Speed because the speed scales with the new count.
    setParameter(0, getParameter(0));
}

void ConvolutionLeslie::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float x = unit(value);
    // Speed is counted in responses per sample: with count 9, x = 0.5 and 48 kHz, 10 * 10 * 0.25 /
    // 48000 gives 25 responses per second.
    speed_.store(static_cast<float>(series_.count + 1) * 10.0f * x * x / sampleRate, std::memory_order_relaxed);
}

bool ConvolutionLeslie::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    replayParameters();
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    write_ = 0;
    position_ = 0.0f;
    return true;
}

int32_t ConvolutionLeslie::process(const ProcessBlockArgs& args) {
    const int32_t f = series_.count;
    if (f < 1 || args.numFrames <= 0) return 0;
    if (passUnprepared(args, 2)) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const float speed = speed_.load(std::memory_order_relaxed);
    const auto count = static_cast<float>(f);
    if (silenceGate(flags, args.numFrames)) {
        // The position keeps advancing through silence so the sweep stays continuous; the check
        // below resets it to 0 if it is NaN or out of range.
        position_ = std::fmod(position_ + static_cast<float>(args.numFrames) * speed, count);
        if (!(position_ >= 0.0f && position_ < count)) position_ = 0.0f;
        return 0;
    }
    const int32_t c = series_.length;
    const float* data = series_.data.data();
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const Channels io = channels(args, offset, 2);
        int32_t w = write_;
        float position = position_;
        for (int32_t i = 0; i < frames; ++i) {
            const float x = (io.in[0][i] + io.in[1][i]) * 0.1f + static_cast<float>(nextRandom()) * 1.0e-6f;
            // Each input is stored at w and w + c, so history_ + w always gives c contiguous
            // values, newest first, without wrapping.
            history_[w] = x;
            history_[w + c] = x;
            const float* recent = history_ + w;
            // The write index runs downward, so recent[k] is the input from k samples ago.
            w = w > 0 ? w - 1 : c - 1;
            position += speed;
            if (position >= count) position -= count;
            if (!(position >= 0.0f && position < count)) position = 0.0f;
            // Only the integer part of position picks the response row; nothing blends between
            // neighbouring rows.
            const float* response = data + static_cast<size_t>(c) * static_cast<size_t>(position);
            const float y = reverbDot(response, recent, c);
            io.out[0][i] += y;
            io.out[1][i] += y;
        }
        // The state is stored after each piece so the next piece carries on from it.
        write_ = w;
        position_ = position;
    });
    return 0;
}

zpDSP* createConvolutionLeslie(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ConvolutionLeslie>(parent, streamInfo);
}

} // namespace Rux::Vy
