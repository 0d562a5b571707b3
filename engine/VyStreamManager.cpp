/*
 * Maps the engine's output streams onto the host's channel buffers for each block, then folds
 * unused surround channels into left and right. configure sizes every buffer and points each
 * stream's slots at the shared sink, with slots 4 and 5 on the stream's own fold buffers.
 * beginBlock clears the host outputs and binds enabled aux streams and the main output to host
 * channels. getStreamChannels gives writers a slot table, sending streams that are off to the main
 * output, and raises written counts. endBlock reads those counts and where slots 4 and 5 point to
 * decide what to fold, so each block must run beginBlock, then any getStreamChannels calls, then
 * endBlock.
 */
#include "engine/VyStreamManager.h"

#include <algorithm>
#include <cstring>

namespace Rux::Vy {

namespace {

// About 1/sqrt(2): the centre is added to both left and right at roughly -3 dB each.
constexpr float kCentreFold = 0.7071067f;
// The LFE is added to each side at a tenth of its level.
constexpr float kLfeFold = 0.1f;

// L, Ls and Lc: the slots that share the single left buffer of a stereo pair.
constexpr int kLeftSlots[3] = {0, 2, 6};
constexpr int kRightSlots[3] = {1, 3, 7};

// Host channel of each slot (L R Ls Rs C LFE Lc Rc) by main width; -1: none.
constexpr int8_t kSurroundMap[9][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1},  // unused
    {-1, -1, -1, -1, -1, -1, -1, -1},  // unused
    {0, 1, 0, 1, -1, -1, 0, 1},        // stereo (not used for surround)
    {0, 2, 0, 2, 1, -1, 0, 2},
    {0, 1, 2, 3, -1, -1, 0, 1},
    {0, 2, 3, 4, 1, -1, 0, 2},
    {0, 2, 3, 4, 1, 5, 0, 2},
    {0, 4, 5, 6, 2, -1, 1, 3},
    {0, 4, 5, 6, 2, 7, 1, 3},
};

// The caller keeps offset + numFrames inside the buffer; a null channel or a count of zero or less
// does nothing.
void clearRange(float* channel, int offset, int numFrames) {
    if (channel != nullptr && numFrames > 0) {
        std::memset(channel + offset, 0, sizeof(float) * static_cast<size_t>(numFrames));
    }
}

// left += source * gain, right += source * gain, then the source is cleared.
void foldInto(float* left, float* right, float* source, float gain, int offset, int numFrames) {
    // A null left or right is skipped, but the source is still zeroed. Fold buffers are never
    // cleared in beginBlock, so this zeroing is what stops them from accumulating across blocks.
    if (source == nullptr) return;
    float* s = source + offset;
    float* l = left != nullptr ? left + offset : nullptr;
    float* r = right != nullptr ? right + offset : nullptr;
    for (int i = 0; i < numFrames; ++i) {
        const float v = s[i] * gain;
        if (l != nullptr) l[i] += v;
        if (r != nullptr) r[i] += v;
        s[i] = 0.0f;
    }
}

} // namespace

VyStreamManager::VyStreamManager() = default;

VyStreamManager::~VyStreamManager() = default;

int VyStreamManager::hostChannelOfSlot(int width, int slot) {
    // Widths 0 and 1 are accepted but their rows hold only -1.
    if (width < 0 || width > 8 || slot < 0 || slot >= kMaxChannels) return -1;
    return kSurroundMap[width][slot];
}

float* VyStreamManager::hostChannel(float** out, int index) const {
    // A null result is how beginBlock and endBlock detect a host channel that does not exist.
    if (out == nullptr || index < 0 || index >= numOutputs) return nullptr;
    return out[index];
}

void VyStreamManager::configure(int blockSize, int numInputsIn, int numOutputsIn) {
    numInputs = numInputsIn;
    numOutputs = std::max(0, numOutputsIn);
    // The width comes from the input count: 1 input gives 2, 6 gives 6 and 10 gives 8; surround is
    // set only above 2 inputs.
    mainWidth = std::clamp(std::max(2, numInputsIn), 2, kMaxChannels);
    surround = numInputsIn > 2 ? 1 : 0;
    blockSize_ = std::max(1, blockSize);

    sink_.resize(blockSize_, 0);
    for (int k = 0; k < kMaxChannels; ++k) {
        scratchBuffers_[k].resize(blockSize_, 0);
        workBuffers_[k].resize(blockSize_, 0);
        auxMasterBuffers_[k].resize(blockSize_, 0);
        scratchChannels[k] = scratchBuffers_[k].data;
        workChannels[k] = workBuffers_[k].data;
        auxMasterChannels[k] = auxMasterBuffers_[k].data;
    }
    auxMasterCount = 0;
    for (int bus = 0; bus < kNumSendBuses; ++bus) {
        for (int k = 0; k < kMaxChannels; ++k) {
            sendBuffers_[bus][k].resize(blockSize_, 0);
            sendBuses[bus].channels[k] = sendBuffers_[bus][k].data;
        }
        sendBuses[bus].writtenCount = 0;
    }
    for (StreamRecord& stream : streams) {
        stream.foldC.resize(blockSize_, 0);
        stream.foldLfe.resize(blockSize_, 0);
        // Every slot starts on the sink, so a write before the first beginBlock lands in an
        // internal buffer.
        for (int k = 0; k < kMaxChannels; ++k) stream.channels[k] = sink_.data;
        stream.channels[4] = stream.foldC.data;
        stream.channels[5] = stream.foldLfe.data;
        stream.writtenCount = 0;
        stream.activeThisBlock = false;
        stream.toMain = false;
    }
    workBuffer.resize(blockSize_, 0);
}

void VyStreamManager::beginBlock(float** in, float** out, int numFrames, int offset) {
    inputs = in;
    offset = std::max(0, offset);
    numFrames = std::max(0, numFrames);
    // A single snapshot per block keeps getStreamChannels and endBlock in agreement even if the
    // switch is flipped mid-block.
    auxToMainThisBlock_ = auxToMain.load(std::memory_order_relaxed) != 0;

    // 1. Clear the host's main outputs (and the internal sink) over the block.
    for (int h = 0; h < mainWidth; ++h) clearRange(hostChannel(out, h), offset, numFrames);
    // The sink holds only blockSize floats, so it is cleared only up to its end.
    clearRange(sink_.data, offset, std::min(numFrames, blockSize_ - offset));

    // 2. Written counts of the send buses and of the aux-master set.
    for (SendBus& bus : sendBuses) bus.writtenCount = 0;
    auxMasterCount = 0;

    // 3. Aux streams that are on and whose two host channels exist.
    for (int k = 1; k < kNumStreams; ++k) {
        StreamRecord& stream = streams[k];
        stream.writtenCount = 0;
        stream.toMain = false;
        stream.activeThisBlock = false;
        if (stream.enabled.load(std::memory_order_relaxed) == 0) continue;
        // Aux stream k takes the pair after the main channels: at width 2, stream 1 gets host
        // channels 2 and 3; at width 6, stream 3 gets 10 and 11.
        float* left = hostChannel(out, mainWidth + 2 * k - 2);
        float* right = hostChannel(out, mainWidth + 2 * k - 1);
        if (left == nullptr || right == nullptr) continue;
        for (int slot : kLeftSlots) stream.channels[slot] = left;
        for (int slot : kRightSlots) stream.channels[slot] = right;
        stream.channels[4] = stream.foldC.data;
        stream.channels[5] = stream.foldLfe.data;
        // The main-output loop above covers only the first mainWidth channels, so each aux pair is
        // cleared here.
        clearRange(left, offset, numFrames);
        clearRange(right, offset, numFrames);
        stream.activeThisBlock = true;
    }

    // 4. The main output.
    StreamRecord& main = streams[0];
    main.toMain = false;
    main.activeThisBlock = true;
    main.channels[4] = main.foldC.data;
    main.channels[5] = main.foldLfe.data;
    if (surround == 0) {
        float* left = hostChannel(out, 0);
        float* right = hostChannel(out, 1);
        // A missing host left or right sends that side's slots to the sink.
        for (int slot : kLeftSlots) main.channels[slot] = left != nullptr ? left : sink_.data;
        for (int slot : kRightSlots) main.channels[slot] = right != nullptr ? right : sink_.data;
        main.writtenCount = 2;
    } else {
        main.writtenCount = mainWidth;
        // Example at width 4: C and LFE have no host channel and stay on the fold buffers, while
        // Lc and Rc share host channels 0 and 1.
        for (int slot = 0; slot < kMaxChannels; ++slot) {
            const int h = kSurroundMap[mainWidth][slot];
            float* host = h >= 0 ? hostChannel(out, h) : nullptr;
            if (host != nullptr) {
                main.channels[slot] = host;
            } else if (slot != 4 && slot != 5) {
                main.channels[slot] = sink_.data;
            }
        }
    }
}

float** VyStreamManager::getStreamChannels(int stream, int numChannels) {
    const int count = std::clamp(numChannels, 0, kMaxChannels);
    if (stream < 1) {
        if (stream == 0 && useAuxMasterSet.load(std::memory_order_relaxed) != 0) {
            auxMasterCount = std::max(auxMasterCount, count);
            return auxMasterChannels;
        }
        // Negative stream numbers, and any number past the last stream below, fall back to the
        // main output.
        stream = 0;
    }
    if (stream >= kNumStreams) stream = 0;

    StreamRecord& main = streams[0];
    StreamRecord& record = streams[stream];
    // The copy happens only on the stream's first request in the block; later requests reuse the
    // main pointers, since writtenCount is no longer 0.
    if (stream != 0 && record.writtenCount == 0 &&
        (!record.activeThisBlock || auxToMainThisBlock_)) {
        std::copy(std::begin(main.channels), std::end(main.channels), std::begin(record.channels));
        record.toMain = true;
    }
    record.writtenCount = std::max(record.writtenCount, count);
    // A stream rendering into the main output widens it, so that its centre
    // and LFE are folded (and cleared) at the end of the block.
    if (record.toMain) main.writtenCount = std::max(main.writtenCount, count);
    return record.channels;
}

void VyStreamManager::endBlock(int numFrames, int offset) {
    offset = std::max(0, offset);
    // Fold buffers are block-sized: stay inside them.
    numFrames = std::min(std::max(0, numFrames), blockSize_ - offset);
    if (numFrames <= 0) return;

    StreamRecord& main = streams[0];
    if (surround != 0) {
        // In surround, a fold happens only when the slot never found a host channel.
        if (main.channels[5] == main.foldLfe.data) {
            foldInto(main.channels[0], main.channels[1], main.channels[5], kLfeFold, offset, numFrames);
        }
        // Only width 4 has no C channel in the table; a host lacking the
        // channel the table names is treated the same way.
        if (main.channels[4] == main.foldC.data) {
            foldInto(main.channels[0], main.channels[1], main.channels[4], kCentreFold, offset,
                     numFrames);
        }
    } else {
        // In stereo, a count above 3 means some writer reached slot 4, and above 5 means it
        // reached slot 5.
        if (main.writtenCount > 3) {
            foldInto(main.channels[0], main.channels[1], main.channels[4], kCentreFold, offset,
                     numFrames);
        }
        if (main.writtenCount > 5) {
            foldInto(main.channels[0], main.channels[1], main.channels[5], kLfeFold, offset, numFrames);
        }
    }

    // With aux-to-main on, every aux stream rendered through the main slots, which were folded
    // above.
    if (auxToMainThisBlock_) return;
    for (int k = 1; k < kNumStreams; ++k) {
        StreamRecord& stream = streams[k];
        // A stream that rendered into the main output was folded with it, and a writer of 3 or
        // fewer channels never reaches slot 4.
        if (!stream.activeThisBlock || stream.toMain || stream.writtenCount <= 3) continue;
        foldInto(stream.channels[0], stream.channels[1], stream.channels[4], kCentreFold, offset,
                 numFrames);
        if (stream.writtenCount == 8) {
            foldInto(stream.channels[0], stream.channels[1], stream.channels[5], kLfeFold, offset,
                     numFrames);
        } else if (stream.writtenCount > 5) {
            // Six or seven channels: the LFE is not heard on an aux stream,
            // but it must not pile up in its buffer from block to block.
            clearRange(stream.channels[5], offset, numFrames);
        }
    }
}

bool VyStreamManager::setStreamEnabled(int stream, bool on) {
    // Record 0 is the main output, which is always active and cannot be switched.
    if (stream < 1 || stream >= kNumStreams) return false;
    streams[stream].enabled.store(on ? 1 : 0, std::memory_order_relaxed);
    return true;
}

bool VyStreamManager::isStreamEnabled(int stream) const {
    if (stream < 1 || stream >= kNumStreams) return false;
    return streams[stream].enabled.load(std::memory_order_relaxed) != 0;
}

bool VyStreamManager::setHostChannelEnabled(int channel, bool on) {
    if (channel < mainWidth) return false;
    // Example: at width 2, channel 5 gives (5 - 2) / 2 + 1 = 2.
    const int64_t stream = (static_cast<int64_t>(channel) - mainWidth) / 2 + 1;
    if (stream >= kNumStreams) return false;
    return setStreamEnabled(static_cast<int>(stream), on);
}

} // namespace Rux::Vy
