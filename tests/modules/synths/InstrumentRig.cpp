/*
 * Drives one engine patch the way a host does. Events queued by frame go either through the
 * patch's MIDI input or straight to the first module added. Each block is processed through the
 * stream manager, and the host buffers are appended to the recorded channels. render cuts blocks
 * so that none crosses a pending event, which lets deliverDue hand each event over at the start of
 * the block at its frame. now_ counts frames since construction and recordedFrom_ is the frame
 * where left_ and right_ begin, so spans and measurements take absolute frames.
 */
#include "tests/modules/synths/InstrumentRig.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleRegistry.h"
#include "modules/synths/SynthModuleTypes.h"
#include "tests/modules/synths/GenericTestSynth.h"
#include "tests/support/AudioMeasure.h"

namespace synthrig {

using namespace Rux::Vy;

InstrumentRig::InstrumentRig(float sampleRate, int32_t blockSize)
    : sampleRate_(sampleRate), blockSize_(std::clamp(blockSize, 1, kMaxBlock)) {
    registerGenericTestSynth();
    // The stream info gets kMaxBlock rather than the host block size, so blocks set later or cut
    // at events never exceed the block size held in info_.
    int32_t maxBlock = kMaxBlock;
    info_.setSampleRate(&sampleRate);
    info_.setBlockSize(&maxBlock);
    info_.setTempo(120.0);
    streams_.configure(kMaxBlock, 2, 2);
    hostLeft_.assign(kMaxBlock, 0.0f);
    hostRight_.assign(kMaxBlock, 0.0f);
    pool_ = std::make_unique<VyVoiceManager>();
    patch_ = std::make_unique<VyPatch>(nullptr, &info_, nullptr, pool_.get(), &streams_);
    events_.reserve(256);
}

// The patch is destroyed first, while the pool, stream manager and stream info it was given still
// exist.
InstrumentRig::~InstrumentRig() { patch_.reset(); }

zpDSP* InstrumentRig::add(const char* type) {
    auto* record = new PartRecord();
    createModuleByName(record, type, patch_.get(), &info_);
    if (!record->module) {
        delete record;
        return nullptr;
    }
    record->buildParameterEntries();
    if (!patch_->insertPartRecord(patch_->getPartCount(), record)) {
        PartRecord::free(record);
        return nullptr;
    }
    // Only the first module added becomes the target of eventAt's events; with no module, those
    // events are dropped.
    if (!module_) module_ = record->module;
    return record->module;
}

void InstrumentRig::prepare() { patch_->prepare(nullptr); }

void InstrumentRig::setHostInputTone(double hz, float amplitude) {
    inputHz_ = hz;
    inputAmplitude_ = amplitude;
    // The input buffers are allocated only here, and renderBlock fills and passes them only while
    // hz > 0.
    inputLeft_.assign(kMaxBlock, 0.0f);
    inputRight_.assign(kMaxBlock, 0.0f);
}

void InstrumentRig::setBlockSize(int32_t frames) { blockSize_ = std::clamp(frames, 1, kMaxBlock); }

void InstrumentRig::midiAt(int64_t sample, uint8_t status, uint8_t data1, uint8_t data2) {
    Scheduled e{sample, false, 3, {}};
    e.bytes[0] = status;
    e.bytes[1] = data1;
    e.bytes[2] = data2;
    events_.push_back(e);
    // Stable sorting keeps events at the same frame in the order they were scheduled.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.sample < b.sample; });
}

void InstrumentRig::eventAt(int64_t sample, const void* event, int32_t size) {
    // Size is clamped to 0..64 so the copy fits bytes; a null event queues that many zero bytes.
    Scheduled e{sample, true, std::clamp(size, 0, 64), {}};
    if (event) std::memcpy(e.bytes, event, static_cast<size_t>(e.size));
    events_.push_back(e);
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.sample < b.sample; });
}

void InstrumentRig::pitchEventAt(int64_t sample, float bend, int upRange, int downRange, float tuningOffset) {
    VyPatch::TuningEvent event{};
    event.status = VyPatch::kTuningEventStatus;
    event.bendRangeUp = static_cast<uint8_t>(upRange);
    event.bendRangeDown = static_cast<uint8_t>(downRange);
    event.pitchBend = bend;
    event.tuningOffset = tuningOffset;
    eventAt(sample, &event, sizeof(event));
}

void InstrumentRig::deliverDue() {
    size_t n = 0;
    // Every event at or before now_ goes out at offset 0. This includes an event scheduled before
    // frames already rendered, which lands at the start of the next block.
    while (n < events_.size() && events_[n].sample <= now_) {
        const Scheduled& e = events_[n++];
        if (e.direct) {
            if (module_) module_->midiEvent(e.bytes, 0, false);
        } else {
            patch_->processMidi(e.bytes, 0, false);
        }
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
}

void InstrumentRig::renderBlock(int32_t frames) {
    float* outs[2] = {hostLeft_.data(), hostRight_.data()};
    std::fill_n(hostLeft_.begin(), frames, 0.0f);
    std::fill_n(hostRight_.begin(), frames, 0.0f);
    float* ins[2] = {inputLeft_.data(), inputRight_.data()};
    if (inputHz_ > 0.0) {
        // Phase comes from the absolute frame, so the tone stays continuous across blocks of any
        // size; 1000 Hz at 48 kHz steps about 0.1309 radians per frame.
        const double step = 2.0 * 3.14159265358979323846 * inputHz_ / static_cast<double>(sampleRate_);
        for (int32_t i = 0; i < frames; ++i)
            inputLeft_[static_cast<size_t>(i)] = inputRight_[static_cast<size_t>(i)] =
                inputAmplitude_ * static_cast<float>(std::sin(step * static_cast<double>(now_ + i)));
    }
    streams_.beginBlock(inputHz_ > 0.0 ? ins : nullptr, outs, frames, 0);
    uint32_t flags = 0;
    float** io = streams_.getScratchChannels();
    // The patch processes the scratch channels in place, and the host buffers are copied into the
    // recording only after endBlock.
    patch_->process(ProcessBlockArgs{io, io, frames, &flags, 0});
    streams_.endBlock(frames, 0);
    left_.insert(left_.end(), hostLeft_.begin(), hostLeft_.begin() + frames);
    right_.insert(right_.end(), hostRight_.begin(), hostRight_.begin() + frames);
    now_ += frames;
    if (info_.isPlaying()) info_.advance(frames);
}

void InstrumentRig::render(int64_t frames) {
    const int64_t end = now_ + frames;
    while (now_ < end) {
        deliverDue();
        int64_t blockEnd = std::min(end, now_ + blockSize_);
        // A pending event inside the block ends the block at that event's frame, at least one
        // frame on. For example, at now_ 0 with block size 512, an event at 100 gives a 100-frame
        // block, then delivery, then the rest.
        if (!events_.empty() && events_.front().sample < blockEnd) blockEnd = std::max(events_.front().sample, now_ + 1);
        renderBlock(static_cast<int32_t>(blockEnd - now_));
    }
}

std::span<const float> InstrumentRig::leftSpan(int64_t from, int64_t to) const {
    const int64_t size = static_cast<int64_t>(left_.size());
    // With recordedFrom_ 1000 and 500 recorded frames, (900, 2000) clamps to indices 0..500, which
    // are frames 1000..1500; to never falls below from.
    from = std::clamp(from - recordedFrom_, int64_t{0}, size);
    to = std::clamp(to - recordedFrom_, from, size);
    return std::span<const float>(left_.data() + from, static_cast<size_t>(to - from));
}

std::span<const float> InstrumentRig::rightSpan(int64_t from, int64_t to) const {
    const int64_t size = static_cast<int64_t>(right_.size());
    from = std::clamp(from - recordedFrom_, int64_t{0}, size);
    to = std::clamp(to - recordedFrom_, from, size);
    return std::span<const float>(right_.data() + from, static_cast<size_t>(to - from));
}

double InstrumentRig::rms(int64_t from, int64_t to) const {
    const auto x = leftSpan(from, to);
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double InstrumentRig::peak(int64_t from, int64_t to) const {
    double p = 0.0;
    for (float v : leftSpan(from, to)) p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

double InstrumentRig::frequency(int64_t from, int64_t to) const {
    return rux::test::estimateFundamental(leftSpan(from, to), sampleRate_, 20.0, 8000.0);
}

int64_t InstrumentRig::firstAbove(double threshold, int64_t from) const {
    const auto x = leftSpan(from, now_);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return std::max(from, recordedFrom_) + static_cast<int64_t>(i);
    return -1;
}

void InstrumentRig::reserveOutput(int64_t frames) {
    left_.reserve(left_.size() + static_cast<size_t>(std::max<int64_t>(frames, 0)));
    right_.reserve(right_.size() + static_cast<size_t>(std::max<int64_t>(frames, 0)));
}

void InstrumentRig::clearOutput() {
    left_.clear();
    right_.clear();
    recordedFrom_ = now_;
}

} // namespace synthrig
