#pragma once
// The drum synthesizer, registered as "DrumSynth": one drum sound at a time,
// chosen by Instrument (eight kinds) and Model (a list per Instrument), made
// by up to ten synthesis layers per voice (kick, nine kick, two modal metal,
// two granular noise, three sample and one tone layer). The 265 hidden layer
// parameters come from the content folder's preset of the chosen Model, and
// eight macros, also defined there, move groups of them. A note transposes
// the pitched layers. A cacheable note is captured into a ten-second render
// cache and later notes with unchanged settings replay it.
//
// Threads. setParameter may come from any thread: it stores the value and
// marks the row; the audio thread converts marked rows (macros, Instrument
// and Model changes, layer settings) at its next block or MIDI event, so the
// converted settings, the macro slots and the voices are the audio thread's
// alone. The housekeeping path (idle) reads the preset and macro map of a
// requested Model into a record that the audio thread applies at its next
// block; it loads recordings (data id 283) into a new content set that new
// notes pick up, and releases a replaced set only once the audio thread has
// confirmed that no voice plays it. The fade voice, which completes a cut
// capture in the background, is handed over with acquire/release.
//
// Voices: the pool's voices carry only the head; each drum voice record (all
// ten layers) lives in a small set the module owns, found through the pool
// voice, plus the embedded fade voice.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/VyContent.h"
#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "modules/synths/drum/DrumLayers.h"
#include "platform/Random.h"

namespace Rux::Vy {

inline constexpr int32_t kDrumParameterCount = 281;
inline constexpr int32_t kDrumPublicParameterCount = 16;
inline constexpr int32_t kDrumLayerCount = 10;
inline constexpr int32_t kDrumMacroCount = 8;
inline constexpr int32_t kDrumMacroTargets = 7;
inline constexpr int32_t kDrumInstrumentCount = 8;
inline constexpr int32_t kDrumRecordingCount = 44;

// Data ids.
inline constexpr int32_t kDrumDataChangedByModule = 282;
inline constexpr int32_t kDrumDataContentRoot = 283;
inline constexpr int32_t kDrumDataName = 1030;
inline constexpr int32_t kDrumDataPath = 1031;
inline constexpr int32_t kDrumDataMacroName = 1040;  // 1040..1047
inline constexpr int32_t kDrumDataPitchText = 1050;
inline constexpr int32_t kDrumStateTag = 1089;
inline constexpr int32_t kDrumStateBytes = 260;

// Layers in their render order.
enum DrumLayer : int32_t {
    kDrumKick = 0,
    kDrumNineKick = 1,
    kDrumModal1 = 2,
    kDrumNoise1 = 3,
    kDrumModal2 = 4,
    kDrumNoise2 = 5,
    kDrumSample1 = 6,
    kDrumSample2 = 7,
    kDrumSample3 = 8,
    kDrumTone = 9,
};

// The Instrument and Model texts (the content folder's folder and file names).
const char* drumInstrumentName(int32_t instrument);
int32_t drumModelCount(int32_t instrument);
const char* drumModelName(int32_t instrument, int32_t model);
// The '|' list type of an Instrument's models.
const zpParameterType* drumModelListType(int32_t instrument);
// The module's static parameter table (281 rows).
const ParameterInfo* drumParameterTable();
// The MKtFreq/MKt2Freq value type: 30..1000 Hz, or 300..10000 Hz when tenfold.
const zpParameterType* drumModalFrequencyType(bool tenfold);

struct DrumMacroSlot {
    char name[32];
    int32_t count;
    int32_t param[kDrumMacroTargets];
    float min[kDrumMacroTargets];
    float max[kDrumMacroTargets];
    int32_t curve[kDrumMacroTargets];
};

// The recordings of one load: kept together, never changed once published.
struct DrumContentSet {
    VyContentItem* items[kDrumRecordingCount] = {};
    int32_t itemCount = 0;
    DrumRecording band100;
    DrumRecording noise[12], open[12], ride[12], cymbal[7];
    DrumBandSet noiseSet, openSet, rideSet;
    bool complete = false;  // every recording loaded with the right shape

    ~DrumContentSet();  // releases the items
};

// A preset and macro map as read from the content folder, waiting for the
// audio thread.
struct DrumPresetRecord {
    struct Target {
        int32_t slot, param, curve;
        float min, max, defaultValue;
        char name[32];
    };
    bool presetOpened = false;
    bool mapOpened = false;
    bool valueSet[kDrumParameterCount] = {};
    float values[kDrumParameterCount] = {};
    int32_t targetCount = 0;
    Target targets[kDrumMacroCount * kDrumMacroTargets] = {};
    int32_t pitchParameter = -1;  // -1: none given
};

// Reads preset ("Param %d: %f") and macro map lines into a record; values,
// parameter numbers and texts are bounded (see DrumContent.cpp).
void parseDrumPreset(const char* text, size_t length, DrumPresetRecord& record);
void parseDrumMacroMap(const char* text, size_t length, DrumPresetRecord& record);

// Everything a note takes from the module at its start.
struct DrumVoiceSettings {
    bool layerOn[kDrumLayerCount] = {};
    DrumKickSettings kick;
    DrumNineSettings nine;
    DrumModalSettings modal[2];
    DrumNoiseSettings noise[2];
    DrumSampleSettings sample[3];
    DrumToneSettings tone;
    float velocitySensitivity = 1.0f, volumeGain = 0.98f;
};

class DrumSynth : public zpDSP, public VyVoiceUser {
public:
    // One sounding note (see DrumVoice.cpp).
    struct Voice;

    static constexpr int32_t kVoiceSlots = 6;

    DrumSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~DrumSynth() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;
    void stopVoice(VyVoice* voice, int* report) override;
    VyVoice* unlinkVoice(VyVoice* voice) override;

    // Loads the 44 recordings under root + "Noises/"; true when all loaded
    // with the right shape.
    bool loadContent();

    // Inspection (tests).
    bool contentLoaded() const;
    int32_t instrument() const { return instrument_; }
    int32_t model() const { return model_; }
    const DrumMacroSlot& macroSlot(int32_t m) const { return macros_[m & 7]; }
    int32_t pitchParameter() const { return pitchParameter_; }
    bool layerSwitch(int32_t layer) const { return settings_.layerOn[layer]; }
    const DrumVoiceSettings& voiceSettings() const { return settings_; }
    bool cacheReady() const { return cacheReady_.load(std::memory_order_acquire); }
    int32_t captureFrames() const { return captureWrite_; }
    int32_t captureCapacity() const { return captureCapacity_; }
    const float* captureLeft() const { return captureLeft_.get(); }
    bool fadeVoiceInUse() const { return fadeInUse_.load(std::memory_order_acquire); }
    // Recording sets replaced and not yet released.
    int32_t retiredContentSets() const;
    Voice* voiceOf(VyVoice* pooled) const;

    // Shared with the voice.
    float inverseSampleRate() const { return inverseRate_; }
    float sampleRate() const { return sampleRate_; }

private:
    friend struct Voice;

    // Audio thread.
    void applyPending();
    void applyRow(int32_t index, float v);
    void setNow(int32_t index, float v);
    void convertLayerRow(int32_t index, float v);
    void applyMacro(int32_t slot, float x);
    void addMacroTarget(int32_t slot, int32_t param, float min, float max, int32_t curve, float defaultValue,
                        const char* name, bool keep);
    void applyPreset(const DrumPresetRecord& record);
    void noteOn(const uint8_t* message);
    void noteOff(int32_t note);
    void killAll();
    // Whether any voice is still held for a glide of the nine kick.
    bool voiceHeldForGlide() const;
    Voice* startVoice(int32_t renderState, const uint8_t* message, float ratio);
    void finishVoice(VyVoice* pooled);
    void copyToFadeVoice(Voice& voice);
    void confirmContentRelease();

    // Control thread.
    void loadPreset();
    void updatePitchText();
    void releaseConfirmedContent();
    void setNameText(const char* text, int32_t size);
    void setPathText(const char* text, int32_t size);

    void markRow(int32_t index);
    void interruptCapture(Voice& voice);
    void releaseAllVoices();

    // Parameter rows owned by this instance (Model list, X10 frequency types).
    ParameterInfo modelRows_[kDrumInstrumentCount]{};
    ParameterInfo modalFreqRows_[2][2]{};  // [layer][tenfold]
    std::atomic<int32_t> instrumentType_{0};
    std::atomic<bool> x10_[2]{};

    // Rows marked by setParameter, converted by the audio thread.
    std::atomic<uint32_t> dirty_[(kDrumParameterCount + 31) / 32]{};
    std::atomic<bool> cacheInvalid_{true};

    // Audio thread state.
    DrumVoiceSettings settings_;
    DrumMacroSlot macros_[kDrumMacroCount]{};
    int32_t pitchParameter_ = 0;
    int32_t instrument_ = 0;
    int32_t model_ = 0;
    int32_t velocityTarget_ = 0;
    float velocityDepth_ = 0.0f;
    bool oneShot_ = true;
    bool glideOff_ = false;
    float glideCoefficient_ = 0.0f;
    bool forceModel_ = false;
    int32_t lastPitchStep_ = -1;
    int32_t lastGlideNote_ = -1;
    bool cachePending_ = false;
    bool capturedByLive_ = false;
    std::atomic<bool> cacheReady_{false};
    int32_t captureWrite_ = 0;
    int32_t captureCapacity_ = 0;
    std::unique_ptr<float[]> captureLeft_, captureRight_;
    rux::platform::Random random_;

    // Voice records: the pool voice each slot serves (null: free).
    std::unique_ptr<Voice[]> slots_;
    VyVoice* slotOwner_[kVoiceSlots] = {};
    std::unique_ptr<Voice> fadeVoice_;
    std::atomic<bool> fadeInUse_{false};

    // Hand-overs between the threads.
    std::atomic<bool> loadRequested_{false};
    std::atomic<bool> restoring_{false};
    std::atomic<bool> changedByModule_{false};
    std::atomic<bool> pitchTextDirty_{true};
    std::atomic<int32_t> pitchParameterShared_{0};
    std::atomic<int32_t> modelShared_{0};
    std::atomic<int32_t> instrumentShared_{0};
    std::unique_ptr<DrumPresetRecord> pendingPreset_;
    std::atomic<int32_t> presetState_{0};  // 0 free, 1 ready for the audio thread
    char macroNames_[kDrumMacroCount][32] = {};  // control thread's copy for getData

    // Content.
    content* store_ = nullptr;
    std::string root_;
    std::atomic<DrumContentSet*> content_{nullptr};
    struct RetiredSet {
        DrumContentSet* set;
        RetiredSet* next;
    };
    RetiredSet* retired_ = nullptr;  // oldest first
    std::atomic<DrumContentSet*> offered_{nullptr};
    std::atomic<uint32_t> offeredGeneration_{0};
    std::atomic<uint32_t> confirmedGeneration_{0};

    // Texts (control thread).
    std::string name_ = "-";
    std::string path_ = "Default";
    char pitchText_[64] = {};
    char stateBlock_[kDrumStateBytes] = {};
    uint8_t changedAnswer_ = 0;

    // Rate-dependent.
    float sampleRate_ = 44100.0f;
    float inverseRate_ = 1.0f / 44100.0f;
    float fastRelease_ = 0.0f;
};

struct DrumSynth::Voice {
    VyVoice* pooled = nullptr;  // the pool voice (null for the fade voice)
    int32_t note = 0;
    int32_t poolState = 0;
    float priority = 0.0f;
    float velocityGain = 0.0f;
    int32_t renderState = 1;
    int32_t replayPosition = 0;
    float replayGain = 1.0f, replayFade = 1.0f;
    int32_t glideNote = -1;
    bool held = false;
    float elapsed = 0.0f;
    bool enabled[kDrumLayerCount] = {};
    float gain[kDrumLayerCount] = {};
    float decay[kDrumLayerCount] = {};
    float hold[kDrumLayerCount] = {};
    float releaseFactor[kDrumLayerCount] = {};
    bool latch[kDrumLayerCount] = {};
    float holdDecay[3] = {};
    float linearStep[3] = {};
    bool linearMode[3] = {};
    float toneFade = 1.0f, toneFadeStep = 0.0f;
    const DrumContentSet* content = nullptr;
    rux::platform::Random random;

    DrumKickLayer kick;
    DrumNineKickLayer nine;
    DrumModalLayer modal[2];
    DrumNoiseLayer noise[2];
    DrumSampleLayer sample[3];
    DrumToneVoiceLayer tone;

    void start(const uint8_t* message, DrumSynth& module, int32_t state, float ratio);
    void release(bool steal);
    void kill();
    // Adds into left/right (null in state 2); false once the voice has ended.
    bool render(float* left, float* right, int32_t frames, DrumSynth& module);
    void copyFrom(const Voice& other);
    // Writes note, state and priority into the pool voice.
    void syncHead();

private:
    bool renderLayers(float* captureLeft, float* captureRight, float* left, float* right, int32_t frames,
                      const DrumSynth& module);
};

// The module registry's create function of "DrumSynth".
zpDSP* createDrumSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
