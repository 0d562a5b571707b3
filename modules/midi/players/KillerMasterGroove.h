#pragma once
// The master groove: sixteen timing offsets (in beats), one per sixteenth
// note of a bar, that the sequencers read to shift their notes. The module
// renders nothing and passes no MIDI; an editor and the surrounding engine
// change and read it through data ids. Every change notifies the observer
// ('updt') and sends 'nwgr' to the owning patch, which makes the sequencers
// take the groove again.
//
// Threads: parameters and data ids arrive from the GUI or host thread; the
// audio thread never touches the groove. Readers get pointers into the
// module's arrays (ids 9 and 10) or a scratch copy (id 5).

#include <cstdint>
#include <string>

#include "engine/VyPart.h"
#include "engine/dsp/GrooveTemplate.h"

namespace Rux::Vy {

class VyPatch;

class KillerMasterGroove : public VyPart {
public:
    static constexpr int32_t kSteps = 16;
    static constexpr int32_t kParameterCount = 8;
    static constexpr int32_t kPublicParameterCount = 2;
    static constexpr float kDragLimit = 0.33333334f;

    // Data ids.
    static constexpr int32_t kDataGroove = 5;
    static constexpr int32_t kDataAccentName = 6;
    static constexpr int32_t kDataGrooveName = 7;
    static constexpr int32_t kDataGrooveDirect = 9;
    static constexpr int32_t kDataEffective = 10;
    static constexpr int32_t kDataTemplate = 11;
    static constexpr int32_t kDataPreset = 12;
    static constexpr int32_t kDataCurrentStep = 13;
    static constexpr int32_t kDataEdit = 14;

    // Edit record of data id 14.
    struct EditRecord {
        int32_t operation;  // 0 set, 1 drag relative to the backup
        int32_t step;
        int32_t flags;      // bit 0 all steps, bit 1 fine, bit 2 reset to zero
        float value;
        int32_t reserved;
    };
    static_assert(sizeof(EditRecord) == 20);

    KillerMasterGroove(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    // 5 groove, 6 accent name, 7 groove name, 11 groove template, 12 preset,
    // 14 step edit. A groove template that is too short or has no length is
    // refused (false) and leaves the groove as it was.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // 5 scratch copy of the groove, 9 the groove, 10 the effective groove,
    // 6 and 7 the names, 13 the current sixteenth while the owner plays.
    const void* getData(int32_t id, int32_t* size) override;

    // Decodes a groove template (a copy of the caller's bytes) into the
    // groove; the parser's result (Ok when the groove was taken).
    GrooveTemplateResult loadTemplate(const uint8_t* bytes, int32_t size);
    // Pushes neighbours so that no step starts before an earlier late step
    // or after a later early one; step `protectedStep` (or none for -1) is
    // left alone.
    void keepStepOrder(int32_t protectedStep);

    const float* groove() const { return groove_; }
    const float* effective() const { return effective_; }
    const std::string& grooveName() const { return grooveName_; }
    bool modified() const { return modified_; }

private:
    void applyDepth();
    void notifyUpdate();
    void sendNewGroove();
    void markModified();

    float effective_[kSteps] = {};
    float scratch_[kSteps] = {};
    float groove_[kSteps] = {};
    float backup_[kSteps] = {};
    std::string accentName_;
    std::string grooveName_;
    bool hasAccentName_ = false;
    bool hasGrooveName_ = false;
    bool modified_ = false;
    float depth_ = 0.5f;
    int32_t currentStep_ = 0;
};

zpDSP* createKillerMasterGroove(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
