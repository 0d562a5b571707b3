#pragma once
// TonewheelOrgan: twelve looped groups of eight tonewheel recordings from a
// content file (group = pitch class, channel = octave), mixed per group with
// integer weights into a ring at the content's rate and read out to the
// output rate with linear interpolation; a downward bend slows the wheels
// almost to a standstill. Held keys and drawbars set the weights: each held
// key and each drawbar at a position above 0 add the drawbar level of that
// position to the wheel at the key plus the drawbar's interval, folded into
// the 96 wheels by octaves; Leakage adds a common weight to every wheel.
// Registered as "TonewheelOrgan".
//
// Data: 11 the content path (false when it cannot be loaded or its record is
// not valid; the content in use then stays).
//
// Threads: setData and idle run on the control thread; the content is
// published with an atomic store and released once the audio thread has
// moved to the new one. Drawbars may be set on any thread; the audio thread
// recomputes the weights at its next block.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "engine/VyContent.h"
#include "framework/zpDSP.h"
#include "modules/synths/models/DeferredRelease.h"

namespace Rux::Vy {

// The organ's content record, checked against the data that holds it.
struct TonewheelContent {
    static constexpr int32_t kGroups = 12;
    static constexpr int32_t kRecordBytes = 112;

    VyContentItem* item = nullptr;  // one reference
    const int16_t* values = nullptr;
    float logRate = 0.0f;
    int32_t offsets[kGroups] = {};
    int32_t lengths[kGroups] = {};

    // Reads the record at the start of data (size bytes of 16-bit values).
    // False when it is too short, its rate is not finite or not within a
    // factor of 16 of 44.1 kHz, or a group's loop is empty, not whole frames
    // of eight values, or lies outside the data.
    bool read(const void* data, int32_t size);
};

class TonewheelOrgan : public zpDSP {
public:
    enum Row : int32_t {
        Drawbar1, Drawbar2, Drawbar3, Drawbar4, Drawbar5, Drawbar6, Drawbar7, Drawbar8, Drawbar9, Leakage, KeyClick,
        Content, kRowCount
    };
    static constexpr int32_t kPublicRows = 11;
    // The largest ring step (content samples per output frame).
    static constexpr float kMaxStep = 16.0f;
    static constexpr int32_t kLevels[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
    static constexpr int32_t kDrawbarIntervals[9] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

    TonewheelOrgan(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~TonewheelOrgan() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;

    // For tests: audio-side state.
    int32_t weight(int32_t group, int32_t channel) const { return weights_[group][channel]; }
    int32_t leakage() const { return leakage_.load(std::memory_order_relaxed); }
    int32_t heldNotes() const { return notes_.count; }
    float step() const;
    int32_t ringLength() const { return ringLength_; }
    size_t retiredContent() const { return release_.pending(); }

private:
    void recomputeWeights();
    bool renderGroups(int32_t at, int32_t n);
    void renderChunk(float* left, float* right, int32_t frames, bool& active);

    HeldNotes notes_;
    std::atomic<TonewheelContent*> content_{nullptr};
    content* store_ = nullptr;
    DeferredRelease release_;

    // Audio side.
    TonewheelContent* playing_ = nullptr;
    float rateFactor_ = 1.0f;
    float pitch_ = 1.0f;
    int32_t weights_[12][8] = {};
    int32_t positions_[12] = {};
    std::atomic<uint32_t> drawbarsChanged_{1};
    std::atomic<int32_t> leakage_{0};
    float* ring_ = nullptr;
    int32_t ringLength_ = 0;
    int32_t blockLimit_ = 0;
    int32_t writeIndex_ = 0, readIndex_ = 0;
    // Ring samples from the read index on that a sounding run wrote (the
    // ones after them are silent).
    int32_t liveAhead_ = 0;
    float fraction_ = 0.0f, held_ = 0.0f;
    float sampleRate_ = 44100.0f;
};

zpDSP* createTonewheelOrgan(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
