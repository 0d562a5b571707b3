#pragma once
// The polyphonic arpeggiator: up to six arpeggios at once, one per key, each
// built from the key with added scale intervals and octaves (poly mode), or
// one arpeggio over all held keys (mono mode). Voices that start while
// another runs join it on its next step, so all arpeggios share one grid.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "modules/midi/Arpeggiator.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"
#include "platform/Random.h"

namespace Rux::Vy {

class PolyArp : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 20;
    static constexpr int32_t kVoices = 6;
    static constexpr int32_t kNever = 1000000;
    enum Mode : int32_t { Up = 0, Down, UpDown, UpAlt, DownAlt, RandomMode };

    // One arpeggio.
    class ComplexArp {
    public:
        enum State : int32_t { Idle = 0, Armed = 1, Running = 2 };
        enum Slot : int32_t { NoteOn = 0, NoteOff = 1, Rest = 3 };

        struct Counter {
            int32_t first = kNever;
            int32_t second = kNever;
            int32_t toggle = 0;
            int32_t counter = 0;
            // Fires at 0 and reloads alternately with first and second; then counts down.
            bool fire();
        };

        void arm(int32_t key);
        void start(int32_t phase, double startOffset, float swingAmount, float gateAmount);
        void resetPattern();
        void stop();
        void computeNext();
        void tick(int32_t offset);
        void setNotes(const ArpNoteList& list);
        // Takes over the running state of another voice, without its sounding key.
        void copyRunningState(const ComplexArp& other);
        void buildNoteSet(int32_t key);

        int32_t root = 0;
        bool releasePending = false;
        double elapsedBeats = 0.0;
        int32_t state = Idle;
        bool stopAtNext = false;
        bool resync = false;
        Counter breaks, combine, accent;
        int32_t resetPeriod = 2;
        int32_t swingPhase = 0;
        float gate = 0.52f;
        float swing = 0.0f;
        int32_t soundingKey = -1;
        int32_t samplesToNext = 99999999;
        int32_t slotKind = NoteOn;
        int32_t nextKey = -1;
        int32_t nextVelocity = 90;
        bool accentNow = false;
        PolyArp* owner = nullptr;
        double beatsPerSample = 0.0;
        double samplesPerBeat = 0.0;
        double stepLength = 0.25;
        int32_t eventCounter = 0;
        int32_t restShift = 0;
        int32_t combineCountdown = 0;
        double remainder = 0.0;
        HeldNotes notes;

    private:
        void resetCounters();
    };

    PolyArp(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    void setParameter(int32_t index, float normalised) override;
    // 'stld': the activity LED level.
    const void* getData(int32_t id, int32_t* size) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    int32_t process(const ProcessBlockArgs& args) override;

    // The key moved into the selected scale.
    int32_t scaleNote(int32_t key) const;

    const ComplexArp& voice(int32_t i) const { return voices_[i]; }

private:
    friend class ComplexArp;

    void applyParameter(int32_t index, float v);
    void applyMarked();
    void handleNoteOn(int32_t key, int32_t velocity, const uint8_t* event);
    void handleNoteOff(int32_t key);
    int32_t chooseVoice() const;
    int32_t nextEventTime() const;
    bool anyVoiceIn(int32_t state) const;
    void sendNoteOn(int32_t key, int32_t velocity);
    void sendNoteOff(int32_t key);
    void send(uint8_t status, uint8_t data1, uint8_t data2);

    ComplexArp voices_[kVoices];
    ArpNoteList notes_;
    uint8_t soundingCounters_[128] = {};
    double rate_ = 0.25;
    int32_t mode_ = Up;
    bool active_ = true;
    bool polyMode_ = true;
    int32_t scale_ = 0;
    float swing_ = 0.0f;
    float gate_ = 0.52f;
    bool addInterval_[6] = {};
    bool addOctave_[3] = {};
    bool pedalPoly_ = false;
    bool pedalMono_ = false;
    bool resetFlag_ = false;
    bool rearmFlag_ = false;
    bool resyncFlag_ = false;
    std::atomic<bool> stepFlag_{false};
    std::atomic<bool> anySounding_{false};
    float ledLevel_ = 0.0f;
    midi::ParameterRequests requests_;
};

zpDSP* createPolyArp(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
