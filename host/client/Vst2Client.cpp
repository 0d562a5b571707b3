// The VST 2.4 client: the library opened with dlopen, VSTPluginMain called
// with our host callback, and the effect driven only through its dispatcher,
// setParameter and processReplacing. The host callback answers the time info
// from the transport of the block being processed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/client/InstrumentClient.h"
#include "platform/DynamicLibrary.h"
#include "sdk/vst2/Vst2Abi.h"

namespace rux::client {

using namespace rux::vst2;

namespace {

// Upper bound on events per block; addMidi refuses more until process empties the list.
constexpr int32_t kMaxVst2Events = 512;
// One pool for all SysEx bytes of a block, handed out in order and reset by process.
constexpr size_t kSysExBytes = 64 * 1024;

class Vst2Client;
// The client whose VSTPluginMain is running: the effect calls back before
// VSTPluginMain has returned the record the client is found by.
thread_local Vst2Client* tLoading = nullptr;

class Vst2Client final : public InstrumentClient {
public:
    // Processing is stopped before effClose, and effClose is sent only when load got as far as
    // effOpen.
    ~Vst2Client() override {
        stop();
        if (effect_ != nullptr && opened_) dispatch(effClose);
        effect_ = nullptr;
    }

    bool load(const std::string& path, std::string* error) override {
        auto fail = [&](const std::string& text) {
            if (error != nullptr) *error = text;
            return false;
        };
        if (!library_.open(path.c_str())) return fail(library_.errorText());
        using Main = AEffect* (*)(HostCallback);
        auto main = reinterpret_cast<Main>(library_.symbol("VSTPluginMain"));
        if (main == nullptr) return fail("the library has no VSTPluginMain");
        // The plug-in may call back from inside VSTPluginMain, before resvd1 can point at this
        // client, so the callback finds it through tLoading meanwhile.
        tLoading = this;
        AEffect* effect = main(&Vst2Client::callback);
        tLoading = nullptr;
        if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr) {
            return fail("VSTPluginMain gave no effect");
        }
        if (effect->processReplacing == nullptr || !(effect->flags & effFlagsCanReplacing)) {
            return fail("the effect cannot process replacing");
        }
        // From here on the callback finds the client through resvd1; it is set before effOpen so
        // callbacks made during effOpen already use it.
        effect->resvd1 = reinterpret_cast<intptr>(this);
        effect_ = effect;
        dispatch(effOpen);
        opened_ = true;
        return true;
    }

    bool start(double sampleRate, int32_t maxBlock) override {
        // Needs a loaded effect and a block of at least one frame.
        if (effect_ == nullptr || maxBlock < 1) return false;
        sampleRate_ = sampleRate;
        maxBlock_ = maxBlock;
        // Channel counts reported by the plug-in are clamped to 0..64 before buffers are sized.
        const auto channels = [](int32 n) { return static_cast<size_t>(std::clamp<int32>(n, 0, 64)); };
        inputs_.assign(channels(effect_->numInputs), std::vector<float>(static_cast<size_t>(maxBlock), 0.0f));
        // At least two output buffers, so process can copy left and right even from a plug-in with
        // one or no outputs.
        outputs_.assign(std::max<size_t>(channels(effect_->numOutputs), 2),
                        std::vector<float>(static_cast<size_t>(maxBlock), 0.0f));
        // The pointer arrays are taken once the buffers exist; the buffers are not resized
        // afterwards, so the pointers stay valid.
        for (auto& c : inputs_) inputPointers_.push_back(c.data());
        for (auto& c : outputs_) outputPointers_.push_back(c.data());
        // Event storage is sized here so addMidi and process never allocate.
        events_.resize(kMaxVst2Events);
        midi_.resize(kMaxVst2Events);
        sysEx_.resize(kMaxVst2Events);
        sysExBytes_.resize(kSysExBytes);
        eventList_.resize(sizeof(VstEvents) + sizeof(VstEvent*) * kMaxVst2Events);
        // Sample rate and block size are sent while the effect is still off; then it is switched
        // on and processing starts.
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        dispatch(effSetBlockSize, 0, maxBlock);
        dispatch(effMainsChanged, 0, 1);
        dispatch(effStartProcess);
        active_ = true;
        return true;
    }

    int32_t parameterCount() override { return effect_ != nullptr ? effect_->numParams : 0; }

    std::string parameterName(int32_t index) override {
        if (effect_ == nullptr || index < 0 || index >= effect_->numParams) return "";
        // Hosts hand a larger buffer than the 8 characters of the convention.
        char name[kVstMaxLabelLen + 1] = {};
        // The extra room takes names longer than the 8-character convention; the last byte is
        // forced to a terminator after the call.
        dispatch(effGetParamName, index, 0, name);
        name[kVstMaxLabelLen] = '\0';
        return name;
    }

    bool setParameter(int32_t index, float value) override {
        if (effect_ == nullptr || effect_->setParameter == nullptr || index < 0 || index >= effect_->numParams) {
            return false;
        }
        // Parameters go straight to the effect's setParameter, not through the dispatcher.
        effect_->setParameter(effect_, index, value);
        return true;
    }

    bool addMidi(int32_t offset, const uint8_t* bytes, int32_t size) override {
        // Only after start, since the event storage is sized there.
        if (!active_ || bytes == nullptr || size < 1 || eventCount_ >= kMaxVst2Events) return false;
        VstEvent* e = nullptr;
        // A first byte of 0xF0 marks SysEx; its bytes are copied into the shared pool at
        // sysExUsed_.
        if (bytes[0] == 0xF0) {
            if (sysExUsed_ + static_cast<size_t>(size) > sysExBytes_.size()) return false;
            VstMidiSysexEvent& s = sysEx_[static_cast<size_t>(eventCount_)];
            s = VstMidiSysexEvent{};
            s.type = kVstSysExType;
            // byteSize counts the record without its first two 32-bit fields, type and byteSize.
            s.byteSize = static_cast<int32>(sizeof(VstMidiSysexEvent) - 8);
            s.deltaFrames = offset;
            s.dumpBytes = size;
            s.sysexDump = reinterpret_cast<char*>(sysExBytes_.data() + sysExUsed_);
            std::memcpy(s.sysexDump, bytes, static_cast<size_t>(size));
            sysExUsed_ += static_cast<size_t>(size);
            e = reinterpret_cast<VstEvent*>(&s);
        } else {
            // Short messages hold at most 3 bytes; a 1- or 2-byte message leaves the rest zero.
            if (size > 3) return false;
            VstMidiEvent& m = midi_[static_cast<size_t>(eventCount_)];
            m = VstMidiEvent{};
            m.type = kVstMidiType;
            m.byteSize = static_cast<int32>(sizeof(VstMidiEvent) - 8);
            m.deltaFrames = offset;
            std::memcpy(m.midiData, bytes, static_cast<size_t>(size));
            e = reinterpret_cast<VstEvent*>(&m);
        }
        // midi_, sysEx_ and events_ share the index eventCount_, so each slot is used by one kind
        // of event only.
        events_[static_cast<size_t>(eventCount_++)] = e;
        return true;
    }

    void process(float* left, float* right, int32_t frames, const Transport& t) override {
        // An inactive client or a frame count outside 1..maxBlock_ leaves left and right
        // unwritten.
        if (!active_ || frames <= 0 || frames > maxBlock_) return;
        fillTime(t);
        if (eventCount_ > 0) {
            auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
            list->numEvents = eventCount_;
            list->reserved = 0;
            // The pointer array is written from the events member onward, over the room the buffer
            // was sized with.
            std::memcpy(reinterpret_cast<char*>(list) + offsetof(VstEvents, events), events_.data(),
                        sizeof(VstEvent*) * static_cast<size_t>(eventCount_));
            // Events reach the effect before processReplacing, in the same block.
            dispatch(effProcessEvents, 0, 0, list);
        }
        // The counters reset here, so the MIDI of one addMidi batch goes to exactly one block.
        eventCount_ = 0;
        sysExUsed_ = 0;
        // Outputs are cleared first so channels the plug-in does not write read as silence; the
        // inputs are zero buffers nothing writes to.
        for (auto& c : outputs_) std::fill(c.begin(), c.begin() + frames, 0.0f);
        effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), frames);
        // Only the first two output channels are returned.
        std::memcpy(left, outputs_[0].data(), sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(right, outputs_[1].data(), sizeof(float) * static_cast<size_t>(frames));
    }

    // The milliseconds are not used; one effIdle per call.
    void idle(int32_t) override {
        if (effect_ != nullptr) dispatch(effIdle);
    }

    void stop() override {
        // Returns at once when not active, so stop may be called twice, and the destructor relies
        // on this.
        if (!active_) return;
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
        active_ = false;
    }

    std::string saveState() override {
        // Only plug-ins that declare program chunks are asked; index 0 requests the bank chunk,
        // which is copied out of the plug-in's memory.
        if (effect_ == nullptr || !(effect_->flags & effFlagsProgramChunks)) return {};
        void* data = nullptr;
        const intptr size = dispatch(effGetChunk, 0, 0, &data);
        return data != nullptr && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                           : std::string();
    }

    bool loadState(const std::string& state) override {
        if (effect_ == nullptr || state.empty()) return false;
        // Index 0 hands the data over as a bank chunk; the dispatcher's result decides success.
        return dispatch(effSetChunk, 0, static_cast<intptr>(state.size()), const_cast<char*>(state.data())) != 0;
    }

private:
    // Requires effect_ to be set.
    intptr dispatch(int32 opcode, int32 index = 0, intptr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    void fillTime(const Transport& t) {
        // Example: sample 88200 at 44100 Hz and 120 bpm is 2 seconds, 4 beats, so 4.0 quarter
        // notes.
        const double quarters = t.quarterPosition >= 0.0
                                    ? t.quarterPosition
                                    : static_cast<double>(t.samplePosition) / t.sampleRate * t.tempo / 60.0;
        // Bar length in quarter notes: 4/4 gives 4, 6/8 gives 3.
        const double bar = t.numerator * 4.0 / t.denominator;
        time_ = VstTimeInfo{};
        time_.samplePos = static_cast<double>(t.samplePosition);
        time_.sampleRate = t.sampleRate;
        time_.ppqPos = quarters;
        time_.tempo = t.tempo;
        time_.barStartPos =
            t.barStart >= 0.0 ? t.barStart : static_cast<double>(static_cast<int64_t>(quarters / bar)) * bar;
        time_.timeSigNumerator = t.numerator;
        time_.timeSigDenominator = t.denominator;
        // Quarter position, tempo, bar and time signature are always marked valid, since fillTime
        // fills each of them.
        time_.flags = (t.playing ? kVstTransportPlaying : 0) | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                      kVstTimeSigValid;
    }

    intptr answer(int32 opcode, int32 /*index*/, intptr value, void* ptr) {
        switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetTime:
            // The effect receives a pointer to time_, which fillTime refreshed for the block being
            // processed.
            return reinterpret_cast<intptr>(&time_);
        case audioMasterGetSampleRate:
            // The sample rate is returned as an integer, truncated.
            return static_cast<intptr>(sampleRate_);
        case audioMasterGetBlockSize:
            return maxBlock_;
        case audioMasterWantMidi:
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterIOChanged:
            return 1;
        case audioMasterGetCurrentProcessLevel:
            // 2 while active, 1 otherwise.
            return active_ ? 2 : 1;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            if (ptr == nullptr) return 0;
            // Copying is limited to one byte less than the VST vendor string length.
            std::strncpy(static_cast<char*>(ptr), opcode == audioMasterGetVendorString ? "rux" : "render",
                         kVstMaxVendorStrLen - 1);
            return 1;
        case audioMasterGetVendorVersion:
            return 1;
        case audioMasterCanDo: {
            if (ptr == nullptr) return 0;
            const char* text = static_cast<const char*>(ptr);
            // Only these four capabilities are claimed; any other query answers 0.
            for (const char* can : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "supplyIdle"}) {
                if (std::strcmp(text, can) == 0) return 1;
            }
            return 0;
        }
        default:
            (void)value;
            return 0;
        }
    }

    static intptr callback(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float) {
        // Answered before any lookup, so a version query works even before the client can be
        // found.
        if (opcode == audioMasterVersion) return kVstVersion;
        Vst2Client* self = effect != nullptr && effect->resvd1 != 0 ? reinterpret_cast<Vst2Client*>(effect->resvd1)
                                                                    : tLoading;
        // Unknown effects with no loading client get 0.
        return self != nullptr ? self->answer(opcode, index, value, ptr) : 0;
    }

    // Declared first, so it is destroyed after every other member.
    platform::DynamicLibrary library_;
    AEffect* effect_ = nullptr;
    bool opened_ = false;
    bool active_ = false;
    double sampleRate_ = 44100.0;
    int32_t maxBlock_ = 0;
    VstTimeInfo time_{};
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPointers_, outputPointers_;
    std::vector<VstEvent*> events_;
    std::vector<VstMidiEvent> midi_;
    std::vector<VstMidiSysexEvent> sysEx_;
    std::vector<uint8_t> sysExBytes_;
    // Holds the VstEvents header followed by kMaxVst2Events pointers.
    std::vector<char> eventList_;  // a VstEvents record with room for kMaxVst2Events pointers
    int32_t eventCount_ = 0;
    size_t sysExUsed_ = 0;
};

} // namespace

// The client does nothing until load is called.
std::unique_ptr<InstrumentClient> makeVst2Client() { return std::make_unique<Vst2Client>(); }

} // namespace rux::client
