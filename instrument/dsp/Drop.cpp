#include "instrument/dsp/Drop.h"
#include "engine/VyModuleCreate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"
#include "platform/ZeroedMemory.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kDropParameterTable[Drop::kNumParameters] = {
    {0, "VolumeDropSpeed", 0, 0.7f, "Volume Decay", &zpTypes::percent, "", 0, nullptr},
    {1, "FilterDropSpeed", 0, 1.0f, "Filter Decay", &zpTypes::percent, "", 0, nullptr},
    {2, "PitchDropSpeed", 0, 1.0f, "Pitch Decay", &zpTypes::percent, "", 0, nullptr},
};

// Below this gain the drop is over.
constexpr float kSilenceGain = 1.0e-6f;

// The recording needs a few entries of room behind the write index for the
// interpolating read.
constexpr int32_t kRecordingGuard = 4;

// Factor per sample that halves a value every `seconds` (0 seconds: at once).
float halvingFactor(float seconds, float rate) {
    return std::pow(0.5f, 1.0f / (seconds * rate));
}

} // namespace

const ParameterInfo* Drop::defaultParameterTable() { return kDropParameterTable; }

Drop::Drop(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyEffect(parent, streamInfo) {
    if (streamInfo) {
        const float rate = streamInfo->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) rate_ = rate;
    }
    setParameterTable(kDropParameterTable, kNumParameters, kNumParameters);
    for (int32_t i = 0; i < kNumParameters; ++i) applyParameter(i, getParameter(i));
}

Drop::~Drop() {
    rux::platform::freeZeroed(recording_[0], static_cast<size_t>(length_) * sizeof(float));
    rux::platform::freeZeroed(recording_[1], static_cast<size_t>(length_) * sizeof(float));
}

void Drop::setParameter(int32_t index, float v) {
    if (index < 0 || index >= kNumParameters) return;
    VyEffect::setParameter(index, v);
    applyParameter(index, v);
}

void Drop::applyParameter(int32_t index, float v) {
    // Values outside 0..1 would make the speed grow, and the playback would
    // then overtake the recording.
    v = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    switch (index) {
    case VolumeDropSpeed:
        // Time constant exp(4 v - 4) x 2 seconds.
        gainFactor_ = std::exp(-0.5f * std::exp(4.0f - 4.0f * v) / rate_);
        break;
    case FilterDropSpeed:
        // The low-pass coefficient halves every 2.16 v^3 seconds.
        coefficientFactor_ = v <= 0.99f ? halvingFactor(v * v * v * 2.1600003f, rate_) : 1.0f;
        break;
    case PitchDropSpeed:
        // The playback speed halves every 100 v^3 seconds.
        speedFactor_ = v <= 0.99f ? halvingFactor(v * v * v * 100.0f, rate_) : 1.0f;
        break;
    default: break;
    }
}

bool Drop::prepare(zpStreamInfo* streamInfo) {
    VyEffect::prepare(streamInfo);
    if (streamInfo) {
        const float rate = streamInfo->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) rate_ = rate;
    }
    for (int32_t i = 0; i < kNumParameters; ++i) applyParameter(i, getParameter(i));

    const double frames = std::floor(static_cast<double>(rate_) * kRecordingSeconds);
    const int32_t length =
        frames > 0.0 && frames < static_cast<double>(std::numeric_limits<int32_t>::max())
            ? static_cast<int32_t>(frames)
            : 0;
    if (length != length_) {
        rux::platform::freeZeroed(recording_[0], static_cast<size_t>(length_) * sizeof(float));
        rux::platform::freeZeroed(recording_[1], static_cast<size_t>(length_) * sizeof(float));
        recording_[0] = recording_[1] = nullptr;
        length_ = 0;
        // Zeroed as they come: fresh zero pages, not resident until a drop
        // records into them.
        if (length > 0) {
            const size_t bytes = static_cast<size_t>(length) * sizeof(float);
            recording_[0] = static_cast<float*>(rux::platform::allocateZeroed(bytes));
            recording_[1] = static_cast<float*>(rux::platform::allocateZeroed(bytes));
            if (!recording_[0] || !recording_[1]) {
                rux::platform::freeZeroed(recording_[0], bytes);
                rux::platform::freeZeroed(recording_[1], bytes);
                recording_[0] = recording_[1] = nullptr;
                throw std::bad_alloc();
            }
        }
        length_ = length;
        recorded_ = 0;
    }
    // Only what a drop recorded since the last clearing is not zero.
    if (length_ > 0 && recorded_ > 0) {
        const int32_t dirty = std::min(length_, recorded_ + 1);
        std::fill(recording_[0], recording_[0] + dirty, 0.0f);
        std::fill(recording_[1], recording_[1] + dirty, 0.0f);
    }
    recorded_ = 0;

    rewind(0.0);
    state_ = Pass;
    previousState_ = Pass;
    lastSample_[0] = lastSample_[1] = 0.0f;
    return true;
}

void Drop::rewind(double readPosition) {
    gain_ = 1.0f;
    speed_ = 1.0f;
    coefficient_ = 1.0f;
    writeIndex_ = 0;
    readPosition_ = readPosition;
    lowPass_[0] = lowPass_[1] = 0.0f;
}

bool Drop::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    const bool noteOn = status == 0x10 || status == 0x60 || status == 0x90;
    if (!noteOn && status != 0x80) return false;
    if (noteOn && message[2] > 0) {
        if (state_ != Silent) state_ = Dropping;
        return true;
    }
    // Note-off: back to pass-through, ready to record a new drop.
    state_ = Pass;
    rewind(1.0);
    return true;
}

const void* Drop::getData(int32_t id, int32_t* size) {
    if (id != kSilentDataId) {
        if (size) *size = 0;
        return nullptr;
    }
    silentAnswer_ = state_ == Silent ? 1 : 0;
    if (size) *size = 1;
    return &silentAnswer_;
}

int32_t Drop::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    const int32_t n = args.numFrames;
    float* left = args.outputs && args.outputs[0] ? args.outputs[0] + args.offset : nullptr;
    float* right = args.outputs && args.outputs[1] ? args.outputs[1] + args.offset : nullptr;
    if (n <= 0 || !left || !right) return state_;

    switch (state_) {
    case Pass:
        lastSample_[0] = left[n - 1];
        lastSample_[1] = right[n - 1];
        break;

    case Silent:
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        break;

    case Dropping: {
        float* recLeft = recording_[0];
        float* recRight = recording_[1];
        // The per-frame states in locals: the output stores cannot touch them,
        // so they stay in registers.
        float lowPassLeft = lowPass_[0], lowPassRight = lowPass_[1];
        float gain = gain_, speed = speed_, coefficient = coefficient_;
        const float gainFactor = gainFactor_, speedFactor = speedFactor_, coefficientFactor = coefficientFactor_;
        int32_t writeIndex = writeIndex_;
        double readPosition = readPosition_;
        for (int32_t i = 0; i < n; ++i) {
            if (writeIndex >= length_ - kRecordingGuard) {
                // The recording is full: silent from here on.
                state_ = Silent;
                std::fill(left + i, left + n, 0.0f);
                std::fill(right + i, right + n, 0.0f);
                break;
            }
            // Record; the first entry is the last sample passed through, so
            // the playback joins the pass-through without a step.
            if (writeIndex == 0) {
                recLeft[0] = lastSample_[0];
                recRight[0] = lastSample_[1];
                writeIndex = 1;
            }
            recLeft[writeIndex] = left[i];
            recRight[writeIndex] = right[i];
            ++writeIndex;

            // Play back. The speed never exceeds 1, so the read stays behind
            // the write; the clamp only guards that.
            if (readPosition > static_cast<double>(writeIndex - 1)) readPosition = static_cast<double>(writeIndex - 1);
            const auto k = static_cast<int32_t>(readPosition);
            const auto f = static_cast<float>(readPosition - static_cast<double>(k));
            const float playedLeft = (1.0f - f) * recLeft[k] + f * recLeft[k + 1];
            const float playedRight = (1.0f - f) * recRight[k] + f * recRight[k + 1];
            readPosition += static_cast<double>(speed);

            // The first dropping frame starts the low-pass on the played
            // signal.
            if (state_ != previousState_) {
                lowPassLeft = playedLeft;
                lowPassRight = playedRight;
                previousState_ = state_;
            }
            lowPassLeft += (playedLeft - lowPassLeft) * coefficient;
            lowPassRight += (playedRight - lowPassRight) * coefficient;
            left[i] = lowPassLeft * gain;
            right[i] = lowPassRight * gain;

            gain *= gainFactor;
            speed *= speedFactor;
            coefficient *= coefficientFactor;
        }
        lowPass_[0] = lowPassLeft;
        lowPass_[1] = lowPassRight;
        gain_ = gain;
        speed_ = speed;
        coefficient_ = coefficient;
        writeIndex_ = writeIndex;
        if (writeIndex > recorded_) recorded_ = writeIndex;
        readPosition_ = readPosition;
        if (state_ == Dropping && gain_ < kSilenceGain) state_ = Silent;
        break;
    }
    default: break;
    }
    previousState_ = state_;
    return state_;
}

zpDSP* createDrop(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Drop>(parent, streamInfo);
}

} // namespace Rux::Vy
