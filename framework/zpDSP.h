#pragma once
// Base of every DSP object: a named tree node that implements the DSP
// interfaces, keeps its parameters as normalised floats described by a static
// ParameterInfo table, finds parameters by key and reports changes to a single
// observer.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "framework/ParameterInfo.h"
#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"

class zpStreamInfo;

// The node with the parent-side interface; the host adapter derives only this.
// Every parent operation answers with the defaults (no data, no reaction).
class zpDSP_Parent : public rux::Node, public virtual ruxPlugin::IDSPParentInterface {
public:
    explicit zpDSP_Parent(rux::INode* parent = nullptr) : rux::Node(parent) {}
    ~zpDSP_Parent() override = default;

    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t index) override;
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotify(ruxPlugin::IDSPInterface* child, int32_t code) override;
};

class zpDSP : public zpDSP_Parent, public ruxPlugin::IDSPInterface, public ruxPlugin::IMIDIInterface {
public:
    // Names one parameter of one module (the attribute of a parameter key).
    class zpParameter : public rux::INode::IAttribute {
    public:
        zpParameter(ruxPlugin::IDSPInterface* owner, int32_t index) : owner(owner), index(index) {}
        ruxPlugin::IDSPInterface* owner;
        int32_t index;
    };

    // Enters itself as a child of parent when parent is not null.
    zpDSP(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    // Deletes the attributes, the values and the observer, then detaches the node.
    ~zpDSP() override;

    // Parent interface.
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override;

    // DSP interface.
    // Sends NotifySourceDestroyed to the observer, then deletes the module.
    void release() override;
    void setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    // Clears the outputs when the flags ask for it.
    int32_t process(const ProcessBlockArgs& args) override;
    int32_t hostCanDo(const char* capability) override;
    intptr_t hostVendorSpecific(int32_t code, intptr_t index, void* pointer, float option) override;
    int32_t getNumParameters(bool total) override;
    // Ignored outside 0..totalCount-1; otherwise stores and notifies the observer.
    void setParameter(int32_t index, float normalised) override;
    float getParameter(int32_t index) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* hasOffset) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t findChildParameterIndex(ruxPlugin::IDSPInterface* child, int32_t childIndex) override;

    // MIDI interface.
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // Passes the call to the observer.
    void idle() override;
    const uint8_t* getMidiOutput(int32_t index, int32_t numFrames, int32_t* size,
                                 int32_t* sampleOffset) override;

    // Node attributes: the parameters by key.
    rux::INode::IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    // Keeps the stream info when it is not null.
    virtual bool prepare(zpStreamInfo* streamInfo);
    // Module hook; unused by the base.
    virtual void processHook(float** inputs, float** outputs);
    // Whether the module's parameter values live in its owning patch (typed-in
    // values then start from the patch's stored part value); true by default.
    virtual bool moduleQuery();
    // Index of the row with that key, searched from hint to the end and then
    // from the start; -1 when there is none.
    virtual int32_t findParameterIndex(const char* key, int32_t hint);
    // Every value back to its table default, without notification.
    virtual void resetParametersToDefaults();
    virtual void onChildParameterChanged(zpDSP* child, int32_t index, float value);

    // Binds the table: values get the row defaults, keyed rows get attributes.
    void setParameterTable(const ParameterInfo* table, int32_t publicCount, int32_t totalCount);
    void setupParameter(int32_t index);

    zpDSP_Parent* getDspParent() const { return dspParent_; }
    zpStreamInfo* getStreamInfo() const { return streamInfo_; }
    // The module's single listener; the module owns it.
    zpObserver* getObserver() const { return observer_.load(std::memory_order_acquire); }
    // Takes ownership; a different observer held before is deleted.
    void setObserver(zpObserver* observer);

protected:
    zpDSP_Parent* dspParent_ = nullptr;
    zpStreamInfo* streamInfo_ = nullptr;
    // Written by automation and GUI threads while the audio thread reads them.
    std::atomic<float>* values_ = nullptr;
    const ParameterInfo* table_ = nullptr;
    int32_t publicCount_ = 0;
    int32_t totalCount_ = 0;
    std::map<std::string, zpParameter*> parametersByKey_;

private:
    void enterParameter(int32_t index);

    int32_t valuesCapacity_ = 0;
    std::atomic<zpObserver*> observer_{nullptr};
};

// A work buffer of floats: length samples plus extra guard samples.
struct FloatBuffer {
    FloatBuffer() = default;
    ~FloatBuffer();
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;

    // Reallocates when the total size changes, then zeroes the buffer.
    void resize(int32_t length, int32_t extra);

    float* data = nullptr;
    int32_t length = 0;
    int32_t extra = 0;
    uint8_t flag = 0;
};

namespace Rux::Vy {

class VySurround {
public:
    virtual ~VySurround() = default;
};

// Base of the audio effects: sample-rate values, the smoothing step of
// parameter ramps and the silence tail.
class VyEffect : public zpDSP, public VySurround {
public:
    VyEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    // Derives the rate values, the smoothing step and the tail length from the
    // stream; always resets the tail countdown.
    bool prepare(zpStreamInfo* streamInfo) override;

    // Applies the silence tail to a block: with input present the countdown is
    // restarted; with silent input it runs down by numFrames; once it has run
    // out the output-silent flag is set. Returns true when the block may be
    // skipped (tail over and no parameter ramp moving); otherwise the block is
    // to be processed and the output-silent flag is cleared.
    bool applySilenceTail(uint32_t* flags, int32_t numFrames, bool rampsMoving);

protected:
    int32_t tailCountdown = 0;
    int32_t tailLength = 8820;
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float smoothingStep = 32.0f / 44100.0f;
};

} // namespace Rux::Vy
