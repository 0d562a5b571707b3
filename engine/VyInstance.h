#pragma once
// The root of the sound engine: one object per plug-in instance. It owns the
// resources every patch shares (the content store, the voice pool and the bus
// manager), keeps a lock-free list of live patches, renders them once per
// audio block, routes incoming MIDI to them and holds the engine-wide settings
// (master volume and tuning, polyphony, CPU budget, controller defaults).
//
// Threads: process, processMidi and transportChanged run on the audio thread;
// idle on the GUI timer; everything else on the main thread. The patch list is
// pushed at its head by compare-and-swap and unlinked only by the audio thread;
// unlinked patches go through a release stack to idle, which destroys them, so
// no patch is ever freed on the audio thread or while it can still be reached.

#include <atomic>
#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"

class zpStreamInfo;

namespace Rux::Vy {

class content;
class VyPatch;
class VyVoiceManager;
class VyStreamManager;

class VyInstance : public zpDSP {
public:
    // A listed patch. States: 0 new, 1 active, 2 removing (MIDI input already
    // disabled), 3 remove now.
    struct PatchListNode {
        VyPatch* patch = nullptr;
        // Written by the audio thread when it unlinks a node while other
        // threads may walk the list.
        std::atomic<PatchListNode*> next{nullptr};
        std::atomic<int32_t> state{0};
        // Link of the release stack; next stays intact for walkers that
        // still stand on the unlinked node.
        PatchListNode* releaseNext = nullptr;
    };

    // Program-change bookkeeping of one MIDI channel. The audio thread records
    // a change in pending (bank * 128 + program, -1 when nothing is pending)
    // with one atomic store, so idle always takes bank and program together.
    struct MidiChannelProgramState {
        int32_t lastBank = 0;
        int32_t lastProgram = -1;
        int32_t bank = 0;  // 14-bit bank from controllers 0 and 32 (audio thread)
        std::atomic<int32_t> pending{-1};
    };

    static constexpr int32_t kEngineParameterCount = 15;   // rows 0-14 are values
    static constexpr int32_t kEngineTableRows = 23;        // rows 15-22 are the view-group names
    static constexpr int32_t kViewGroupCount = 8;
    // The index under which a master-volume system-exclusive message reports
    // the new volume (onChildParameterChanged with the instance itself).
    static constexpr int32_t kMasterVolumeParameter = 73;

    VyInstance(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VyInstance() override;

    VyInstance(const VyInstance&) = delete;
    VyInstance& operator=(const VyInstance&) = delete;

    // ---- zpDSP overrides ----
    bool prepare(zpStreamInfo* streamInfo) override;
    // index >= 0: the child's setParameter(index, value).
    void onChildParameterChanged(zpDSP* child, int32_t index, float value) override;

    // ---- engine operations ----
    // Builds an unlisted patch from patch state XML; null (and the half-built
    // patch released) when the patch rejects the text.
    virtual VyPatch* createPatch(const void* xml, int32_t size);
    virtual VyPatch* loadPatchFromContent(const char* name);
    // Prepares the patch and pushes it onto the list (rendered from the next block).
    virtual void addPatch(VyPatch* patch);
    // Marks a patch for removal (mode 0: removing, its MIDI input disabled
    // first; mode 1: remove now). False when it is not listed.
    virtual bool removePatch(VyPatch* patch, int32_t mode);
    // Hook after all patches rendered; empty here.
    virtual void postProcess(int32_t numFrames, int32_t offset);
    virtual int32_t dataIdForByte(uint8_t n);
    virtual void setEngineParameter(int32_t index, float normalised);
    virtual float getEngineParameter(int32_t index);
    // Row index of the engine table (0-22).
    virtual const ParameterInfo* getEngineParameterInfo(int32_t index);
    // Hook called by idle once per channel and recorded change; empty here.
    virtual void onProgramChanged(int32_t channel, int32_t bank, int32_t program, bool unchanged);
    // Hook for General MIDI system messages (0 off, 1 on, 2 General MIDI 2); empty here.
    virtual void setGeneralMidiMode(int32_t mode);

    // Makes one patch current (copying the mixer settings over from the old
    // one, which is then removed).
    void setPatch(VyPatch* patch);
    void setMaxCpuUsage(float normalised);

    // ---- parent interface ----
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    // ---- DSP interface ----
    void transportChanged(uint32_t transportFlags, double value) override;
    // Renders every listed patch; returns the block's duration in counter ticks.
    int32_t process(const ProcessBlockArgs& args) override;

    // ---- MIDI interface ----
    // A three-byte message (processMidiMessage with size 3).
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    // A message of size bytes; system-exclusive messages are recognised only
    // from the bytes actually there.
    bool processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;

    // ---- accessors ----
    content* getContent() const { return content_; }
    VyVoiceManager* getVoiceManager() const { return voices_; }
    VyStreamManager* getStreamManager() const { return streams_; }
    VyPatch* getCurrentPatch(int32_t index) const {
        return index >= 0 && index < currentPatchCount_ ? currentPatches_[index] : nullptr;
    }
    VyPatch* getLastCreatedPatch() const { return lastCreatedPatch_; }
    bool isPatchListChanged() const { return patchListChanged_.load(std::memory_order_acquire) != 0; }
    bool isSoloActive() const { return soloActive_ != 0; }
    int64_t getLowTicksPerFrame() const { return lowTicksPerFrame_.load(std::memory_order_relaxed); }
    int64_t getHighTicksPerFrame() const { return highTicksPerFrame_.load(std::memory_order_relaxed); }
    // -1 off, 0 armed, else note * 256 + velocity of the captured note-on.
    int32_t getCapturedNote() const { return capturedNote_.load(std::memory_order_acquire); }
    void setCapturedNote(int32_t value) { capturedNote_.store(value, std::memory_order_release); }
    void setSwallowCapturedNote(bool swallow) { swallowCapturedNote_.store(swallow ? 1 : 0); }
    // Stored engine values as the Vyin element texts and SysEx reach them.
    float getMasterVolume() const { return masterVolume_; }
    float getMasterFineTune() const { return masterFineTune_; }
    float getMasterTranspose() const { return masterTranspose_; }
    int32_t getKnobDefaultController(int32_t knob) const {
        return knob >= 0 && knob < 6 ? knobDefaultCC_[knob] : 0;
    }
    int32_t getKeyswitchStart(int32_t which) const {
        return which >= 0 && which < 2 ? keyswitchStart_[which] : 0;
    }
    const char* getViewGroupName(int32_t index) const {
        return index >= 0 && index < kViewGroupCount ? viewGroupNames_[index] : nullptr;
    }

    // Walks the listed patches from the head (any thread).
    template <typename F>
    void forEachListedPatch(F&& f) const {
        for (PatchListNode* n = patchListHead_.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
            f(n->patch);
    }

protected:
    // Audio thread: starts new patches, unlinks removed ones onto the release stack.
    void updatePatchList();
    void unlinkNode(PatchListNode* node, PatchListNode* previous);
    void pushReleased(PatchListNode* node);
    void applySysEx(const uint8_t* message);
    void setViewGroupName(int32_t index, const char* bytes, int32_t size);
    void setPatchParameterOnAll(int32_t index, float value);

    content* content_ = nullptr;
    uint8_t ownsContent_ = 1;
    VyVoiceManager* voices_ = nullptr;
    VyStreamManager* streams_ = nullptr;
    float** scratchTable_ = nullptr;
    std::atomic<PatchListNode*> patchListHead_{nullptr};
    std::atomic<PatchListNode*> releaseStack_{nullptr};
    std::atomic<uint8_t> patchListChanged_{0};
    VyPatch** currentPatches_ = nullptr;
    int32_t currentPatchCount_ = 0;
    std::atomic<VyPatch*> lastCreatedPatch_{nullptr};  // add and remove may run on different threads
    MidiChannelProgramState channels_[16];
    std::atomic<int32_t> programChangeCounter_{0};
    int32_t lastReportedProgramChange_ = 0;
    char* viewGroupNames_[kViewGroupCount] = {};
    char* xmlText_ = nullptr;
    float masterVolume_ = 0.5f;
    float masterFineTune_ = 0.5f;
    float masterTranspose_ = 0.5f;
    float bypassAllFX_ = 0.0f;
    int32_t knobDefaultCC_[6] = {};
    int32_t keyswitchStart_[2] = {};
    int32_t octaveDisplay_ = 0;
    int32_t maxPolyphony_ = 1024;
    std::atomic<uint8_t> soloActive_{0};
    std::atomic<uint8_t> swallowCapturedNote_{0};
    std::atomic<int32_t> capturedNote_{-1};
    std::atomic<int64_t> lowTicksPerFrame_{0};
    std::atomic<int64_t> highTicksPerFrame_{0};
    std::atomic<int64_t> lastBlockTicks_{0};
    std::atomic<int32_t> largestBlock_{0};
    float maxCpuUsage_ = 1.0f;
};

} // namespace Rux::Vy
