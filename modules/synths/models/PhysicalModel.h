#pragma once
// PhysicalModel: a plucked string. Each voice excites a recirculating delay
// line with the content's sample for its note and velocity, tunes the loop
// with an integer delay and a first-order allpass for the fraction (a
// shortened integer delay stretches the overtones: Inharmonic), damps it with
// a one-pole low-pass and decays by a factor per sample. A string already
// ringing glides to a new Damping or Inharmonic over 20 ms. Delay lines come
// from a RealtimeBufferCache: a voice that finds no free buffer waits
// silently until the next idle top-up. Registered as "PhysicalModel".
//
// Data: 3 the content path (a sample or a sample map); a null path clears
// it; a path that cannot be loaded answers false and keeps the content.
//
// Threads: setData and idle on the control thread. The content is published
// with an atomic store; the one it replaces is released once no voice reads
// it any more.

#include <atomic>
#include <cstdint>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "modules/synths/generic/Sampler.h"
#include "modules/synths/models/DeferredRelease.h"
#include "modules/synths/models/RealtimeBufferCache.h"
#include "platform/Random.h"

namespace Rux::Vy {

// The loaded content with its key map.
struct PhysicalModelContent {
    VyContentItem* item = nullptr;  // one reference
    SampleMap* map = nullptr;
};

class PhysicalModel : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t { Formant, Damping, Inharmonic, Content, kRowCount };
    static constexpr int32_t kPublicRows = 3;

    struct Voice : VyVoice {
        SampleCursor excitation;
        const PhysicalModelContent* content;  // null once the excitation has ended
        float amplitude, decay;
        RealtimeBufferCache::Buffer* buffer;
        int32_t writeIndex, readIndex;
        float firstPassGain;
        float allpass, allpassIn, allpassOut, lowpass, damping;
        float noiseScale;
        int32_t seenChange;
        float frequency;
        // The loop's tuning in force (damping coefficient above, stretch in
        // samples taken from the integer delay) and the glide towards the
        // module's: steps left, samples to the next step, the change per step.
        float stretch;
        int32_t glideSteps, stepLeft;
        float dampingStep, stretchStep;
        float dampingTarget, stretchTarget;
        bool tuned;  // false until the first retune (a new voice takes the tuning at once)
    };

    PhysicalModel(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~PhysicalModel() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;
    VyVoice* unlinkVoice(VyVoice* voice) override;
    void stopVoice(VyVoice* voice, int* report) override;

    RealtimeBufferCache& cache() { return cache_; }
    // The excitation noise's generator (tests seed it).
    rux::platform::Random& random() { return random_; }
    size_t retiredContent() const { return release_.pending(); }
    // Voices of this module holding a delay buffer.
    int32_t voicesWithBuffer() const;

private:
    bool renderVoice(Voice& v, float* left, float* right, int32_t frames);
    void retune(Voice& v);
    void glide(Voice& v);
    void tune(Voice& v, float damping, float stretch);
    void renderLoop(Voice& v, float* left, float* right, int32_t frames);
    void freeEveryVoice();

    RealtimeBufferCache cache_;
    std::atomic<PhysicalModelContent*> content_{nullptr};
    content* store_ = nullptr;
    DeferredRelease release_;
    rux::platform::Random random_;

    std::atomic<int32_t> changeCounter_{0};
    std::atomic<float> formantOffset_{0.0f}, damping_{0.955f}, inharmonicity_{0.0f};
    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;
    int32_t glideStepFrames_ = 22, glideSteps_ = 20;
};

zpDSP* createPhysicalModel(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
