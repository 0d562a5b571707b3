#pragma once
// A monophonic line over nested parts that hold recorded legato transitions:
// a note that starts while the previous one is held goes to the part recorded
// for that interval, a detached note to the "Normal" part, larger intervals
// to optional "Extra Down" and "Extra Up" parts. The previous note is
// released on its own part only after a wait time.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class LegatoIntervalControl : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 5;

    LegatoIntervalControl(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    // 'Vypc': stores the entry and counts the nested parts.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // 6: the name of the current part (100 bytes); 7: layout complete (1 byte).
    const void* getData(int32_t id, int32_t* size) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    int32_t process(const ProcessBlockArgs& args) override;

    int32_t partForInterval(int32_t key, int32_t previous) const;
    int32_t pendingCount() const { return pendingCount_; }

private:
    struct Pending {
        int32_t part = -1;
        int32_t delay = 0;
        bool pending = false;
    };

    void applyParameter(int32_t index, float v);
    void applyRequests();
    void countParts();
    void updateLayout();
    void scheduleNoteOff(int32_t key, int32_t part);
    void cancelNoteOff(int32_t key);
    void sendToPart(int32_t part, const uint8_t* event);
    void startNote(int32_t key, int32_t previous, const uint8_t* event);

    float waitMs_ = 0.0f;
    bool extraLow_ = true;
    bool extraHigh_ = true;
    int32_t down_ = -5;
    int32_t up_ = 5;
    int32_t childCount_ = 0;
    std::atomic<bool> layoutComplete_{false};
    std::atomic<int32_t> currentPart_{-1};
    int32_t lastKey_ = -1;
    MonoNoteStack stack_;
    int32_t keyPart_[128];
    Pending pending_[128];
    uint8_t pendingKeys_[128] = {};
    int32_t pendingCount_ = 0;
    float sampleRate_ = 44100.0f;
    char text_[100] = {};
    uint8_t layoutOut_ = 0;
    midi::ParameterRequests requests_;
};

zpDSP* createLegatoIntervalControl(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
