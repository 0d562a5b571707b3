#pragma once
// A rotating speaker by convolution: the content item
// "tonewheels/leslie760.wav" of the owning patch's content store holds a
// series of short impulse responses around one revolution; the mono sum of
// the input is convolved with the response of the current rotor angle and
// the rotor steps through the series at a speed set by Speed. The wet signal
// is added to both outputs.
//
// Content is taken only when it is sound: a loop (the response length c) of
// 1 to 1024 frames and at least one whole response; stereo content is mixed
// to mono. Otherwise the module behaves as without content and passes its
// buffers untouched.

#include <atomic>
#include <cstdint>
#include <vector>

#include "modules/effects/delays/DelayEffect.h"

namespace Rux::Vy {

class VyContentItem;

// The response series read from a loaded item: mono float data of
// count x length frames.
struct ConvolutionSeries {
    static constexpr int32_t kMaxLength = 1024;
    std::vector<float> data;
    int32_t length = 0;  // c: frames of one response (the loop length)
    int32_t count = 0;   // f: whole responses in the data
};

// Reads the zone of note 60, velocity 64 of a loaded sample item into a
// series: 16-, 24-bit or float data (not a number read as 0, magnitudes
// bounded at 16), only the frames the item's data really holds, channels
// mixed to mono. False (series empty) when the item is not a
// sample or its loop length is outside 1..1024 or it holds no whole response.
bool readConvolutionSeries(VyContentItem* item, ConvolutionSeries& series);

class ConvolutionLeslie : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 1;
    static constexpr const char* kContentName = "tonewheels/leslie760.wav";

    ConvolutionLeslie(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~ConvolutionLeslie() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    bool hasContent() const { return series_.count > 0; }
    int32_t responseLength() const { return series_.length; }
    int32_t responseCount() const { return series_.count; }
    const float* response(int32_t i) const { return series_.data.data() + static_cast<size_t>(i) * static_cast<size_t>(series_.length); }
    float rotorPosition() const { return position_; }

    // Takes a series directly (tests and benchmarks; control side, before
    // prepare).
    void useSeries(ConvolutionSeries series);

private:
    VyContentItem* item_ = nullptr;
    ConvolutionSeries series_;
    std::atomic<float> speed_{0.0f};
    // The history twice over (entry i also at i + c): one contiguous read.
    float history_[2 * ConvolutionSeries::kMaxLength] = {};
    int32_t write_ = 0;
    float position_ = 0.0f;
};

zpDSP* createConvolutionLeslie(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
