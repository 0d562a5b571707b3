#pragma once
// The instrument's DSP root: the shell DSP root holding the product patch
// (rise synth, Drop, delay, reverb) with its own block chain in place of the
// engine's: the synth (which runs the Drop), delay and reverb on a copy, the
// two mixed along the synth's effect-mix curve, a low cut per channel and a
// smoothed master gain. It owns the product's 130-parameter index map:
//   0..8    its own rows (master volume, reverb and delay settings)
//   9..11   the Drop's rows 0..2
//   12..129 the rise synth's rows 0..117
// and the product's data ids (randomize, patch path, tip index, swap, state
// record). MIDI posted from GUI threads waits in a single-producer,
// single-consumer ring until the next block.
//
// Values set from other threads while audio runs wait for the audio thread:
// a set stores the value in its row's slot and marks the row pending; the
// audio thread applies every pending row, in index order, at the start of
// its next block (and once more at the end of a block if any arrived). Sets
// on the audio thread (inside process, or between the pieces of a host's
// block) apply at once. A set on another thread applies at once only when
// it can claim the instance while no block has started for a while
// (kAudioQuietSeconds), so that loads during playback never touch the
// modules under a running block.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/zpDSP.h"
#include "instrument/dsp/VorlaFilter.h"
#include "platform/LiveSeeds.h"
#include "platform/Random.h"
#include "shell/CCorvexSuiteDSP.h"

namespace Rux::Vy {
class VorlaSynth;
class StereoReverb;
}

class VorlaDSP : public CCorvexSuiteDSP {
public:
    static constexpr int32_t kOwnParameters = 9;
    static constexpr int32_t kNumParameters = 130;
    static constexpr int32_t kDropFirst = 9;
    static constexpr int32_t kSynthFirst = 12;

    enum Parameter : int32_t {
        MasterVolume = 0,
        ReverbMode,
        ReverbTime,
        ReverbHighCut,
        ReverbMix,
        DelayTime,
        DelayFeedback,
        DelayHighCut,
        DelayMix,
    };

    // Data ids.
    static constexpr int32_t kDataRandomize = 131;
    static constexpr int32_t kDataPatchPath = 132;
    static constexpr int32_t kDataTipIndex = 133;
    static constexpr int32_t kDataSwapStartEnd = 134;
    static constexpr int32_t kDataSession = rux::fourCC("sess");
    static constexpr int32_t kDataChunkA = rux::fourCC("chna");
    static constexpr int32_t kDataChunkK = rux::fourCC("chnk");
    // The instance's seed (its randomizer and its oscillators' start phases),
    // saved with its state after the shell's preset path: a uint32,
    // little-endian. A state without it leaves the instance's own seed.
    static constexpr int32_t kDataInstanceSeed = rux::fourCC("seed");

    static constexpr uint32_t kSynthSeedMask = 0x9E3779B9u;

    static constexpr int32_t kRingSlots = 32;
    // The longest message a ring slot holds; longer ones are refused whole.
    static constexpr int32_t kRingMessageBytes = 64;
    static constexpr int32_t kReverbPresetCount = 4;
    static constexpr int32_t kReverbPresetRows = 14;
    // The reverb rows a preset sets, in the order of a preset's values.
    static const int32_t kReverbPresetTargets[kReverbPresetRows];
    static const float kReverbPresets[kReverbPresetCount][kReverbPresetRows];
    // The first own index of each of the eighteen start/end pairs that swap exchanges.
    static const int32_t kSwapPairs[18];
    // How long after the start of the last block a set from another thread
    // still leaves its value to the audio thread.
    static constexpr double kAudioQuietSeconds = 0.2;

    VorlaDSP(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IStreamInfoInterface* streamInfo);
    ~VorlaDSP() override;
    VorlaDSP(const VorlaDSP&) = delete;
    VorlaDSP& operator=(const VorlaDSP&) = delete;

    // ---- DSP interface ----
    void setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) override;
    // Blocks longer than the scratch length run in pieces of it.
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    float getParameter(int32_t index) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;

    // ---- parent interface ----
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    // The shell's ids, then kDataInstanceSeed.
    int32_t getStateDataId(int32_t index) override;

    // ---- MIDI ----
    // Control change 1 is dropped (it reaches Invert through the default
    // assignment); everything else goes to the patch.
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    // System-exclusive messages go to the engine with their size (master
    // volume, General MIDI); others as processMidi.
    bool processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) override;
    bool postMidi(const uint8_t* message) override;
    bool postMidiMessage(const uint8_t* message, int32_t size) override;
    void processPendingMidi() override;
    // The engine reports the settings a system-exclusive message changed as
    // its own parameters: its master volume sets Master Volume (full volume
    // is the default level); its tuning has no row in this instrument.
    void onChildParameterChanged(zpDSP* child, int32_t index, float value) override;

    bool prepare(zpStreamInfo* streamInfo) override;
    // Controller 1 moves the synth's Invert row.
    void addDefaultAssignments(InstanceAssignments* table) override;

    // ---- for the owner and tests ----
    Rux::Vy::VorlaSynth* synth() const { return synth_; }
    zpDSP* drop() const { return drop_; }
    zpDSP* delay() const { return delay_; }
    zpDSP* reverb() const { return reverb_; }
    int32_t tipIndex() const { return tipIndex_.load(std::memory_order_relaxed); }
    // True while a value set from another thread waits for the audio thread.
    bool isPending(int32_t index) const;
    int32_t scratchLength() const { return scratchLength_; }
    float targetGain() const { return targetGain_.load(std::memory_order_relaxed); }
    float currentGain() const { return currentGain_; }
    // Low-cut corner in Hz.
    double lowCutHz() const { return lowCutCutoff_.load(std::memory_order_relaxed) * sampleRate_; }
    bool hasPositionBuffer() const { return positionBuffer_ != nullptr; }
    // The randomizer's generator (GUI thread only).
    rux::platform::Random& randomGenerator() { return random_; }
    // Seeds this instance's generators, the synth's included (with seed ^
    // kSynthSeedMask), at once: its seed from now on (tests; no block may run
    // meanwhile).
    void seedGenerators(uint32_t seed);
    // How long after the start of the last block a set from another thread
    // still leaves its value to the audio thread: kAudioQuietSeconds unless
    // set here (tests, so that "audio runs" does not end with the wall
    // clock under load; before other threads use the instance).
    void setAudioQuietSeconds(double seconds);
    // The seed of this instance's generators: a fresh instance's differs
    // from every other live instance's; a state brings its own along.
    uint32_t instanceSeed() const { return seed_.load(std::memory_order_relaxed); }
    // The seeds of the live instances.
    static rux::platform::LiveSeeds& liveSeeds();
    // A copy of the patch path (kDataPatchPath) or the synth's patch name
    // (VorlaSynth::kDataPatchName), taken under the lock that patch loads
    // hold while they rewrite both; read within the stored size. False, and
    // an empty text, when there is none. Not for the audio thread.
    bool copyPatchText(int32_t id, std::string& text);

private:
    void processPiece(float** inputs, float** outputs, int32_t frames, uint32_t flags, int32_t offset);
    // The effect mix, the low cut and the master gain of a piece; the wide
    // form is the same code built for AVX2 (needs wideLanesAvailable()).
    void mixPiece(float* left, float* right, const float* wetLeft, const float* wetRight, int32_t n);
    void mixPieceWide(float* left, float* right, const float* wetLeft, const float* wetRight, int32_t n);
    // The reverb's block (on args) and mixPieceWide in one frame loop, for a
    // reverb whose tank runs no fade: the same result as the reverb's process
    // followed by mixPieceWide.
    void mixPieceWideWithReverb(float* left, float* right, Rux::Vy::StereoReverb& reverb,
                                const ProcessBlockArgs& args);
    // The same built for AVX-512 (needs Rux::Vy::wideLanes512Available()).
    void mixPieceWide512WithReverb(float* left, float* right, Rux::Vy::StereoReverb& reverb,
                                   const ProcessBlockArgs& args);
    void mixWithReverb(float* left, float* right, Rux::Vy::StereoReverb& reverb, const ProcessBlockArgs& args);
    // mixPiece's loop; wetFrames.frame(i) returns frame i of the wet signal
    // (left, right), called for every frame in order.
    template <class WetFrames>
    __attribute__((always_inline)) inline void mixRun(float* left, float* right, int32_t n, WetFrames& wetFrames);
    void applyReverbPreset(float v);
    void updateLowCut();
    // The modules' side of a set (no stored root value, no notification).
    void applyParameter(int32_t index, float v);
    // Applies v now when this is the audio thread inside process or the
    // instance can be claimed, else leaves it pending for the audio thread.
    void handOver(int32_t index, float v);
    // Claims the instance for a setter outside process: on the thread that
    // runs the blocks whenever no block runs, on others only when none has
    // started for kAudioQuietSeconds either.
    bool claimForSetter();
    // Applies what is pending while this thread can claim the instance.
    void applyPendingIfQuiet();
    // Applies every pending row in index order; by the owner of the instance.
    void applyPending();
    void randomize();
    void swapStartAndEnd();
    // Takes seed as this instance's seed: the randomizers at once, the
    // oscillators' phases on the audio side (they restart from it).
    void setInstanceSeed(uint32_t seed);
    void notifyData(int32_t id);

    Rux::Vy::VorlaSynth* synth_ = nullptr;
    zpDSP* drop_ = nullptr;
    zpDSP* delay_ = nullptr;
    zpDSP* reverb_ = nullptr;

    std::atomic<int32_t> tipIndex_{0};

    // Who may touch the modules now: nobody, the audio thread in process,
    // or a setter on another thread applying at once.
    enum Owner : int32_t { OwnerNone = 0, OwnerAudio, OwnerSetter };
    std::atomic<int32_t> owner_{OwnerNone};
    // highResolutionCounter() at the start of the last block.
    std::atomic<int64_t> lastBlockTicks_{INT64_MIN / 4};
    int64_t quietTicks_ = 0;
    // Identifies the thread that ran the last block (see threadToken()).
    std::atomic<uintptr_t> audioThread_{0};
    // Per row: the newest value set from another thread (high 32 bits) and
    // a pending flag (bit 0); the flag is cleared only if the slot is
    // unchanged since the value was applied.
    std::atomic<uint64_t> slots_[kNumParameters] = {};
    static constexpr int32_t kPendingWords = (kNumParameters + 63) / 64;
    std::atomic<uint64_t> pendingRows_[kPendingWords] = {};
    // Set after a row is marked: the audio thread's one look per block.
    std::atomic<uint32_t> pendingAny_{0};
    // The instance whose process runs on this thread, if any.
    static thread_local const VorlaDSP* processing_;
    // Held while the patch path and name are rewritten or copied; recursive
    // because the rewrite notifies observers that may copy at once.
    std::recursive_mutex textMutex_;

    struct RingSlot {
        int32_t size = 0;
        uint8_t bytes[kRingMessageBytes] = {};
    };
    RingSlot ring_[kRingSlots];
    std::atomic<int32_t> ringWrite_{0};
    std::atomic<int32_t> ringRead_{0};

    std::atomic<float> targetGain_{1.0f};
    float currentGain_ = 1.0f;
    float gainCoefficient_ = 200.0f / 44100.0f;

    FloatBuffer scratch_[2];
    int32_t scratchLength_ = 0;
    const float* positionBuffer_ = nullptr;
    double sampleRate_ = 44100.0;
    std::atomic<double> lowCutCutoff_{10.0 / 44100.0};
    Rux::Vy::VorlaFilter lowCut_[2];

    // The state record handed out by getData 'chna'/'chnk' (valid until the next call).
    std::array<uint8_t, 260> chunk_{};

    rux::platform::Random random_;
    std::atomic<uint32_t> seed_{0};
    // Set with a new seed: the audio side restarts the phases from it.
    std::atomic<uint32_t> phasesPending_{0};
};
