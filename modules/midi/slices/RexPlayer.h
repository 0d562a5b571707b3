#pragma once
// The REX loop player: plays the slices of a REX loop as notes (slice k is
// note 24 + k) to the parts nested under it, which make the sound. A key at
// or above the split key starts the loop, transposed by the key and scaled
// by Keytrack; keys from 24 up to the split key play single slices. Four
// variations hold the slice order; swing, quantize, speed, host sync, a
// shorter loop length and a randomizer change how they play. Monophonic:
// every slice cuts the previous one.
//
// Threads: as the slice sequencer, the variations belong to the control
// side and are published to the player; requests (auditions, 'Vyzz', length
// updates) travel to the start of the next block.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/phrases/PhraseExchange.h"
#include "modules/midi/phrases/PhrasePlayerHelpers.h"
#include "modules/midi/slices/SliceRecords.h"

namespace Rux::Vy {

class VyContentItem;

// The view record of data id 27.
struct RexView {
    int32_t count = 0;
    float playLength = 0.0f;
    float start[92] = {};
    float duration[92] = {};
    float slice[92] = {};
    float unmuted[92] = {};
};
static_assert(sizeof(RexView) == 1480);

class RexPlayer : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 21;
    static constexpr int32_t kPublicParameters = 12;
    static constexpr int32_t kVariations = 4;
    static constexpr int32_t kMaxPathBytes = 1024;

    enum Row : int32_t {
        RowLatch = 0, RowSpeed, RowSplitMode, RowKeytrack, RowRetrigger, RowSwingDepth, RowSwingMode,
        RowCurVariation, RowQuantizeDepth, RowQuantizeGrid, RowHostSync, RowLength,
        RowVariation1 = 12, RowVariationName1 = 16, RowImportRex = 20,
    };

    RexPlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~RexPlayer() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void handleScheduledEvent(int32_t sampleOffset) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t) override { return 0; }
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    // ---- control side
    const RexPattern& variation(int32_t v) const { return live_[clampVariation(v)]; }
    const RexPattern& backup(int32_t v) const { return backup_[clampVariation(v)]; }
    rux::platform::Random& editRandom() { return editRandom_; }
    bool isPlaying() const { return playingMirror_.load(std::memory_order_acquire); }

    // The default pattern: 16 slices a sixteenth apart over one bar.
    static void defaultPattern(RexPattern& p);

private:
    enum RequestKind : int32_t { ReqAudition = 1, ReqVyzz, ReqResync };

    static int32_t clampVariation(int32_t v) { return std::clamp(v, 0, kVariations - 1); }

    // ---- control side
    void commit(int32_t v);
    bool importRex(const uint8_t* bytes, int32_t size);
    void lengthUpdate();
    void randomize(RexPattern& p, const RexPattern& base);
    void restoreSliceOrder(RexPattern& p, int32_t n);
    bool randomizeRejected(const RexPattern& p, const RexPattern& base, int32_t n) const;
    int32_t currentVariation() const;
    float playLengthFor(float variationLength) const;
    static int32_t countInLength(const RexPattern& p, float playLength);
    float rand01() { return static_cast<float>(editRandom_.next()) / 32767.0f; }

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    bool syncPlayingPattern(bool force);
    void updatePlayLength();
    void updateRates();
    void stopPlayback();
    void resync(double p);
    void scheduleNextEvent();
    double hostStart() const;
    void forward3(uint8_t status, uint8_t data1, uint8_t data2);

    // ---- control-side store
    RexPattern live_[kVariations];
    RexPattern backup_[kVariations];
    RexPattern clipboard_;
    uint8_t scratch_[sizeof(RexPattern)] = {};
    char names_[kVariations][128] = {};
    RexView view_;
    int32_t randomizeCounter_ = 0;
    rux::platform::Random editRandom_;
    int32_t intReply_[2] = {};
    float floatReply_ = 0.0f;
    PhraseExchange<RexPattern> exchange_;

    // ---- player (audio thread)
    RexPattern working_;
    uint64_t workingRevision_ = 0;
    int32_t workingVariation_ = -1;
    bool playing_ = false;
    double position_ = 0.0;
    int32_t current_ = 0;
    int32_t nextEvent_ = 0;
    int32_t scheduledEvent_ = -1;
    int32_t displayedEvent_ = -1;
    int32_t lastSent_ = 255;
    int32_t keyVelocity_ = 100;
    float transposition_ = 0.0f;
    bool stopOnRelease_ = false;
    bool hostRunning_ = false;
    uint8_t lastBend_[12] = {};
    bool lastBendValid_ = false;
    phrase::PlayerRates rates_;
    double lastBeatsPerSample_ = 0.0;
    float speedFactor_ = 1.0f;
    int32_t splitKey_ = 36;
    float keytrack_ = 1.0f;
    bool retrigger_ = false;
    bool latch_ = false;
    float swingDepth_ = 0.0f;
    float swingStep_ = 0.25f;
    float quantizeDepth_ = 0.0f;
    float quantizeGrid_ = 0.125f;
    bool hostSync_ = false;
    int32_t lengthStep_ = 2;
    float playLength_ = 4.0f;
    int32_t eventsInLength_ = 0;
    int16_t keyOffset_[128] = {};
    HeldNotes heldKeys_;
    int32_t auditionNote_ = -1;
    int64_t auditionFramesLeft_ = 0;
    int32_t pendingAudition_ = -1;
    float pendingAuditionBeats_ = 0.0f;
    midi::ParameterRequests requests_;

    // ---- mirrors
    std::atomic<bool> playingMirror_{false};
    std::atomic<float> positionMirror_{0.0f};
    std::atomic<int32_t> scheduledMirror_{-1};
    std::atomic<int32_t> eventsInLengthMirror_{0};
    std::atomic<float> barLengthMirror_{4.0f};
    std::atomic<float> variation1Length_{4.0f};
};

zpDSP* createRexPlayer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
