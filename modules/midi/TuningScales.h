#pragma once
// A MIDI processor that re-tunes engine note-ons by a scale table of up to
// 128 degrees (two tables, A and B, chosen by parameter or by playing
// direction), through the note's semitone offset ("Transpose") or its fine
// offset only ("Re-pitch only").

#include <atomic>
#include <cstdint>
#include <string>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/MidiThreadTools.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class TuningScales : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 9;
    static constexpr int32_t kPublicParameterCount = 5;
    static constexpr int32_t kScaleValues = 129;  // the marker 1.0, then degrees 0..127

    // Both tables; element 0 of each is the marker 1.0.
    struct ScaleSet {
        float scale[2][kScaleValues];
    };

    TuningScales(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    // 5, 6 scale data; 7, 8 comments; 10, 11 tuning files; 14, 15 rotations;
    // 'Vypc' the chain entry. Control side, except 'Vypc'.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // 5, 6 scale data; 7, 8 comments; 12 suggested length; 13 last degree.
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

private:
    void applyParameter(int32_t index, float v);
    void applyRequests();
    bool loadTuningFile(int32_t which, const void* data, int32_t size);
    void rotate(bool down);
    int32_t controlLength();

    // Audio thread.
    bool repitchOnly_ = false;
    int32_t length_ = 12;
    int32_t root_ = 0;
    int32_t selection_ = 0;
    int32_t lastKey_ = 0;
    int32_t currentScale_ = 0;
    float depth_ = 1.0f;
    std::atomic<int32_t> lastDegree_{0};
    PublishedRecord<ScaleSet> scales_;
    midi::ParameterRequests requests_;

    // Control side.
    float suggestedLength_ = 0.0f;
    std::string comment_[2];
    bool hasComment_[2] = {false, false};
    float scaleOut_[kScaleValues] = {};
    int32_t degreeOut_ = 0;
};

zpDSP* createTuningScales(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
