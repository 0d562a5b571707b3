#pragma once
// A MIDI part that decides which notes reach the parts nested under it:
// up to three conditions (A, B, C) test a source (key, velocity, controllers,
// playing speed, legato interval, held notes, a random value, smart knobs,
// keyswitch, a custom controller) against a range with soft edges; the
// product of their factors is the level of a passing note. The trigger mode
// sounds notes on note-on, note-off, key release or when condition A becomes
// true. The group transposes, tunes and overrides the bend ranges of what it
// passes, renders the nested parts into its own buffers and mixes them
// through its send/output stage (level, pan, output, four sends).
//
// Threads: midiEvent, process and 'Vypc' run on the audio thread; parameters,
// getData, 49/"reci" and 'Vyps' on the control side. A take-over of another
// part's settings (49/"reci") is applied by idle, on the control side.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "engine/VySendAndOutput.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

struct PatchPartSettings;

class FilterGroup : public VyMidiPart {
public:
    static constexpr int32_t kParameters = 47;
    static constexpr int32_t kTakeOverId = ('r' << 24) | ('e' << 16) | ('c' << 8) | 'i';
    static constexpr int32_t kChainEntryId = ('V' << 24) | ('y' << 16) | ('p' << 8) | 'c';
    static constexpr int32_t kPartSettingsId = ('V' << 24) | ('y' << 16) | ('p' << 8) | 's';
    static constexpr int32_t kWorkChannels = 8;

    // The internal note event (status 0x10), as the patch sends it.
    struct NoteEvent {
        uint8_t status;
        uint8_t key;
        uint8_t velocity;
        uint8_t zero;
        int32_t pitchOffset;
        float extra1;
        float gain;
        uint8_t noNoteOff;
        uint8_t reserved[3];
        float extra2;
        uint8_t unused[8];
    };
    static_assert(sizeof(NoteEvent) == 32, "the patch's note event layout");

    FilterGroup(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~FilterGroup() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    void idle() override;

    // The factor condition c (0..2) took from the last event that carried its source.
    float conditionFactor(int32_t c) const { return conditions_[c].factor; }

private:
    struct Condition {
        std::atomic<int32_t> active{0};
        std::atomic<int32_t> source{0};
        std::atomic<float> low{0.0f};
        std::atomic<float> lowFade{0.0f};   // low + fade low, at most 1
        std::atomic<float> high{1.0f};
        std::atomic<float> highFade{1.0f};  // high - fade high, at least 0
        std::atomic<int32_t> customCC{0};
        bool ccMatched = false;
        float factor = 0.0f;
        std::atomic<float> display{-1.0f};
    };
    struct HeldRecord {
        uint8_t key = 0;
        uint8_t velocity = 0;
        float heldTime = 0.0f;
        float gain = 0.0f;
        NoteEvent event{};
    };
    enum EventClass { NoteOn, NoteOff, Sustain, Soft, ModWheel, SmartKnob, Refresh, Other };
    struct Classified {
        EventClass kind = Other;
        int32_t key = -1;
        int32_t velocity = 0;
        int32_t value = 0;
        bool internalNote = false;
        bool controlChange = false;
        int32_t controller = -1;
    };

    Classified classify(const uint8_t* message);
    // Evaluates the active conditions for an event; the gain of the event.
    float evaluate(const Classified& e);
    bool evaluateCondition(int32_t c, const Classified& e, float* gain);
    void track(const uint8_t* message, const Classified& e, float gain);
    void record(int32_t key, int32_t velocity, float gain, const NoteEvent* event);
    int32_t findHeld(int32_t key) const;
    void makeNotes(const uint8_t* message, const Classified& e, float aBefore);
    void sendNote(int32_t key, int32_t velocity, float heldTime, float gain, const NoteEvent* from, bool noNoteOff);
    void resendController(int32_t c);
    void recomputeSpeedUse();
    void sendMidiEventInternal(uint8_t status, uint8_t data1, uint8_t data2);
    void applyTakeOver();

    // Control side settings.
    Condition conditions_[3];
    std::atomic<bool> filtering_{true};
    std::atomic<int32_t> triggerMode_{0};
    std::atomic<int32_t> velocitySource_{0};
    std::atomic<float> levelDecay_{1.0f};
    std::atomic<float> velocityDecay_{1.0f};
    std::atomic<int32_t> transpose_{0};
    std::atomic<float> fineTune_{0.0f};
    std::atomic<int32_t> bendUp_{0};
    std::atomic<int32_t> bendDown_{0};
    std::atomic<bool> outputToPatch_{true};
    std::atomic<bool> pitchResend_{false};
    std::atomic<bool> controllerResend_[3] = {};  // controllers 1, 64, 67
    std::atomic<bool> speedInUse_{false};
    std::atomic<bool> timersRunning_{false};
    std::atomic<PatchPartSettings*> partControls_{nullptr};
    float displayReply_[3] = {-1.0f, -1.0f, -1.0f};
    // This instance's Range Low and High rows, typed by each condition's source.
    ParameterInfo rangeRows_[3][2] = {};
    // Take-over: the other part's values, taken on the control side.
    float takeOver_[29] = {};
    std::atomic<bool> takeOverPending_{false};
    std::atomic<bool> takeOverDue_{false};

    // Audio side.
    float inverseRate_ = 1.0f / 44100.0f;
    HeldRecord held_[128];
    int32_t heldCount_ = 0;
    double keyTimers_[128];
    HeldRecord lastReleased_;
    int32_t previousKey_ = -1;
    HeldNotes heldKeys_;
    HeldNotes deferred_;
    VySendAndOutput stage_;
    FloatBuffer work_[kWorkChannels];
    float* workChannels_[kWorkChannels] = {};
    float aFactorBefore_ = 0.0f;
    bool sustainDown_ = false;
    int32_t lastKnobCount_ = 0;
    int32_t lastKeyswitch_ = 0;
    uint8_t lastPitch_[3] = {};
    float lastPitchTuning_ = 0.0f;
    uint8_t controllerValue_[3] = {};  // last values of controllers 1, 64, 67
    int32_t lastKey_ = 0;
    uint8_t stageSignal_ = 0;
};

zpDSP* createFilterGroup(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
