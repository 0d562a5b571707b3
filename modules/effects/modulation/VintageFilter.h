#pragma once
// Stereo resonant four-pole filter with saturating feedback. Its five modes
// (LP24, LP18, LP12, BP, HP) are taps of one cascade, and a mode change
// crossfades through the neighbouring modes (a rising Output and the rows
// that shape the filter wait for the walk, walking up for its last step; a
// far falling Output leads them, up to 0.1 s). An envelope follower and an LFO (free or locked to the song
// position) move the cut-off in octaves at about 2 kHz. The filter runs at twice the sample rate with an all-pass
// decimator; a DC blocker follows. Its tail lasts while the output rings.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class VintageFilter : public ModulationEffect {
public:
    VintageFilter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // Audio side, for tests.
    float smoothedCutoff() const { return cutoff_; }
    int32_t currentMode() const { return mode_; }
    float crossfade() const { return crossfade_; }
    float lfoPhase() const { return phase_; }

private:
    struct Channel {
        float y[4] = {};
        float previousInput = 0.0f;
        float taps[6] = {};
        float d1[2] = {};  // decimator branches: first delay
        float d2[2] = {};  // second delay
        float previousHalf = 0.0f;
        float dc = 0.0f;
    };

    // The rows that shape the filter, as the audio side applies them.
    struct Shape {
        int32_t mode = 0;
        float cutoff = 0.0f, resonance = 0.5f, fat = 1.0f, envelopeDepth = 0.0f, lfoDepth = 0.0f;
    };

    void applyRate();
    Shape requestedShape() const;
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, float increment);

    // Written by setParameter, read by process.
    std::atomic<int32_t> modeTarget_{0};
    std::atomic<float> cutoffTarget_{0.0f};
    std::atomic<float> resonance_{0.5f};
    std::atomic<float> fat_{1.0f};
    std::atomic<float> envelopeDepth_{0.0f};
    std::atomic<float> attack_{0.0f};
    std::atomic<float> release_{0.0f};
    std::atomic<float> lfoDepth_{0.0f};
    std::atomic<float> increment_{0.0f};  // per control interval
    std::atomic<float> syncFactor_{2.0f};
    std::atomic<bool> sync_{false};
    SmoothedValue output_;

    // Audio side.
    Shape shape_;
    int32_t heldFrames_ = 0;  // the shape held back while a falling Output leads
    int32_t walkFrames_ = 0;  // and while the modes walk
    int32_t mode_ = 0;
    float crossfade_ = 0.0f;
    float cutoff_ = 0.0f;
    float g_ = 0.45f;
    float gStep_ = 0.0f;
    int32_t countdown_ = 1;
    int32_t interval_ = 22;
    float tracker_ = 0.0f;
    float trackerRate_ = 0.0f;
    float sumOfSquares_ = 0.0001f;
    float envelope_ = 0.0001f;
    float phase_ = 0.0f;
    float dcRate_ = 0.0f;
    Channel channels_[2];
};

zpDSP* createVintageFilter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
