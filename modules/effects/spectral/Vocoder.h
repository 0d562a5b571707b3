#pragma once
// The two vocoder modules over the shared engine: "Vocoder" and
// "MIDIVocoder" have the same parameters and the same process; Vocoder
// restarts the filter bank's alternating input offset in every block.

#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/spectral/VocoderEngine.h"

namespace Rux::Vy {

class VocoderModule : public EffectModule {
public:
    VocoderModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool bankOffsetPerBlock);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    const VocoderEngine& engine() const { return engine_; }

private:
    VocoderEngine engine_;
};

class Vocoder : public VocoderModule {
public:
    Vocoder(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VocoderModule(parent, streamInfo, true) {}
};

class MIDIVocoder : public VocoderModule {
public:
    MIDIVocoder(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VocoderModule(parent, streamInfo, false) {}
};

zpDSP* createVocoder(rux::Node* parent, zpStreamInfo* streamInfo);
zpDSP* createMIDIVocoder(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
