#pragma once
// The engine's output buses: the main output (up to 8 surround channels), 31
// stereo aux output streams ("Out 2" .. "Out 32"), four send buses and the
// scratch channel table that every patch renders into. At the start of each
// block the streams are mapped onto the host's output channels; at the end
// surplus surround channels are folded into left and right.
//
// Internal channel slots of every 8-pointer set: 0 L, 1 R, 2 Ls, 3 Rs, 4 C,
// 5 LFE, 6 Lc, 7 Rc. Slots 0, 2, 6 are left slots, 1, 3, 7 right slots.
//
// Threads: configure runs while no block is being processed; beginBlock,
// getStreamChannels and endBlock run on the audio thread. The switches
// (stream enabled, aux-to-main, aux-master set) may be flipped from any
// thread; the audio thread takes them once per block at beginBlock.
// Nothing here allocates except configure.

#include <atomic>
#include <cstdint>

#include "framework/zpDSP.h"

namespace Rux::Vy {

class VyStreamManager : public VySurround {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kNumStreams = 32;  // record 0 is the main output
    static constexpr int kNumSendBuses = 4;

    struct SendBus {
        float* channels[kMaxChannels] = {};
        int32_t writtenCount = 0;
    };

    struct StreamRecord {
        float* channels[kMaxChannels] = {};
        FloatBuffer foldC;    // slot 4 while no host channel takes C
        FloatBuffer foldLfe;  // slot 5 while no host channel takes LFE
        std::atomic<uint8_t> enabled{0};
        int32_t writtenCount = 0;
        // Taken at beginBlock: enabled and both host channels exist.
        bool activeThisBlock = false;
        // Renders into the main output in this block.
        bool toMain = false;
    };

    VyStreamManager();
    ~VyStreamManager() override;
    VyStreamManager(const VyStreamManager&) = delete;
    VyStreamManager& operator=(const VyStreamManager&) = delete;

    // Stores the counts, derives the main width (max(2, numInputs), at most 8)
    // and sizes and zeroes every buffer to blockSize floats.
    void configure(int blockSize, int numInputs, int numOutputs);

    // Clears the host's main outputs over [offset, offset + numFrames), maps
    // the enabled aux streams and the main output onto host channels and
    // resets the written counts. Host channels at or beyond numOutputs (or
    // null) are never touched: an aux stream without both of its host
    // channels renders into the main output, a main slot without a host
    // channel writes into an internal buffer.
    void beginBlock(float** in, float** out, int numFrames, int offset);

    // Folds surplus surround channels into left and right.
    void endBlock(int numFrames, int offset);

    // The eight channel pointers of output stream `stream` (0 main, 1..31 aux)
    // for a writer of numChannels channels; raises the stream's written count.
    // A stream that is off (or aux-to-main is set) renders into the main
    // output. With the aux-master set switched on, stream 0 answers that set.
    float** getStreamChannels(int stream, int numChannels);

    // Enables or disables aux stream `stream` (1..31); false outside that range.
    bool setStreamEnabled(int stream, bool on);
    bool isStreamEnabled(int stream) const;
    // The host-channel form: a channel at or beyond the main width switches
    // aux stream (channel - width) / 2 + 1; false when it names no aux stream.
    bool setHostChannelEnabled(int channel, bool on);

    void setAuxToMain(bool on) { auxToMain.store(on ? 1 : 0, std::memory_order_relaxed); }
    void setUseAuxMasterSet(bool on) { useAuxMasterSet.store(on ? 1 : 0, std::memory_order_relaxed); }

    int32_t getBlockSize() const { return blockSize_; }
    int32_t getMainWidth() const { return mainWidth; }
    bool isSurround() const { return surround != 0; }
    float** getInputs() const { return inputs; }
    float** getScratchChannels() { return scratchChannels; }
    float** getWorkChannels() { return workChannels; }
    float* getWorkBuffer() { return workBuffer.data; }
    SendBus& getSendBus(int index) { return sendBuses[index & 3]; }
    StreamRecord& getStream(int index) { return streams[(index >= 0 && index < kNumStreams) ? index : 0]; }
    float** getAuxMasterChannels() { return auxMasterChannels; }
    int32_t getAuxMasterCount() const { return auxMasterCount; }

    // Host channel of each internal slot for main widths 3..8 (-1: none).
    static int hostChannelOfSlot(int width, int slot);

    // Fields, in the order the engine describes them.
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t mainWidth = 2;
    uint8_t surround = 0;
    float** inputs = nullptr;
    SendBus sendBuses[kNumSendBuses];
    StreamRecord streams[kNumStreams];
    std::atomic<uint8_t> auxToMain{0};
    float* scratchChannels[kMaxChannels] = {};
    float* workChannels[kMaxChannels] = {};
    float* auxMasterChannels[kMaxChannels] = {};
    std::atomic<uint8_t> useAuxMasterSet{0};
    int32_t auxMasterCount = 0;
    FloatBuffer workBuffer;

private:
    float* hostChannel(float** out, int index) const;

    int32_t blockSize_ = 0;
    bool auxToMainThisBlock_ = false;
    FloatBuffer scratchBuffers_[kMaxChannels];
    FloatBuffer workBuffers_[kMaxChannels];
    FloatBuffer auxMasterBuffers_[kMaxChannels];
    FloatBuffer sendBuffers_[kNumSendBuses][kMaxChannels];
    // Takes main left/right slots that have no host channel; cleared per block.
    FloatBuffer sink_;
};

} // namespace Rux::Vy
