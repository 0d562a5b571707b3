// The convolution rotary speaker's content reader, fed random sample items:
// channel count, sample format, frame count, loop length and data of any
// size. Whatever it accepts must be a sound series (a response length of 1
// to 1024 frames, at least one response, data for all of them), and a
// module running that series must stay finite.
//
// Input: byte 0 channels (0..3), byte 1 format (16, 24, 32 or another code),
// bytes 2-5 frames, bytes 6-9 loop length (little-endian int32), byte 10
// Speed; the rest is the sample data.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/Sample.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/reverbs/ConvolutionLeslie.h"

namespace {

int32_t readInt32(const uint8_t* p) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(p[b]) << (8 * b);
    return static_cast<int32_t>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11) return 0;
    auto* sample = new Rux::Vy::Sample("fuzz", nullptr);
    sample->channels = data[0] % 4;
    const int8_t formats[] = {16, 24, 32, 8};
    sample->formatCode = formats[data[1] % 4];
    sample->frames = readInt32(data + 2);
    sample->loopLength = readInt32(data + 6);
    const size_t bytes = size - 11;
    // An exact-size copy, so reading past the data is caught.
    sample->data = std::malloc(bytes ? bytes : 1);
    if (bytes) std::memcpy(sample->data, data + 11, bytes);
    sample->size = static_cast<int32_t>(bytes);

    Rux::Vy::ConvolutionSeries series;
    const bool accepted = Rux::Vy::readConvolutionSeries(sample, series);
    sample->release();
    if (!accepted) {
        if (series.count != 0 || !series.data.empty()) std::abort();
        return 0;
    }
    if (series.length < 1 || series.length > Rux::Vy::ConvolutionSeries::kMaxLength || series.count < 1 ||
        series.data.size() != static_cast<size_t>(series.length) * static_cast<size_t>(series.count))
        std::abort();

    zpStreamInfo info;
    float rate = 44100.0f;
    int32_t block = 256;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    zpDSP* module = Rux::Vy::createConvolutionLeslie(nullptr, &info);
    auto* leslie = dynamic_cast<Rux::Vy::ConvolutionLeslie*>(module);
    leslie->useSeries(std::move(series));
    module->setParameter(0, static_cast<float>(data[10]) / 255.0f);
    module->setStreamInfo(&info);
    static float left[256], right[256];
    for (int i = 0; i < 256; ++i) left[i] = right[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    float* io[2] = {left, right};
    for (int b = 0; b < 4; ++b) {
        uint32_t flags = 0;
        module->process({io, io, 256, &flags, 0});
    }
    for (int i = 0; i < 256; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
    module->release();
    return 0;
}
