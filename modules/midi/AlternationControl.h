#pragma once
// Rotating alternation of note layers: successive engine note-ons in a key
// range step through alternations 1, 2, 3 ...; a note within the minimum time
// of the last change keeps the current one, and after the timeout the first
// alternation comes back. The alternation either tags each note for the
// downstream sample layers ("Zones") or picks the one nested part that gets
// the note ("Parts").

#include <atomic>
#include <cstdint>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class AlternationControl : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 10;

    AlternationControl(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    // Rows 0 and 1 show the note-value list while their sync switch is on.
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    // 11: the current alternation (0-based).
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    int32_t minimumTime() const { return minTime_; }
    int32_t timeout() const { return timeout_; }

private:
    void applyParameter(int32_t index, float v);
    void applyRequests();
    void resetToFirst(int32_t elapsed);
    int32_t decodeTime(int32_t index);

    int32_t minTime_ = 0;
    int32_t timeout_ = 0;
    int32_t elapsed_ = 0;
    int32_t first_ = 0;
    int32_t resetAfter_ = 0;
    std::atomic<int32_t> current_{0};
    int32_t lowKeyMinus1_ = -1;
    int32_t highKeyPlus1_ = 128;
    bool parts_ = false;
    bool syncMin_ = false;
    bool syncMax_ = false;
    int32_t childCount_ = 0;
    int32_t currentOut_ = 0;
    midi::ParameterRequests requests_;
};

zpDSP* createAlternationControl(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
