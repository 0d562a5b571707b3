#pragma once
// The sampler: the generic synth with a sample player as its sound source.
// A content item loaded by path (one audio file or a key-mapped sample set)
// gives each note its zone; the voice reads the zone's sample with linear
// interpolation, forwards or looping, through a four-pole low-pass ladder per
// channel. Registered as "Sampler".
//
// Pitch: the read rate is set at note start from the key, the zone's root
// key and the fine offsets, and then follows the voice's pitch destination
// (bend, transpose, fine tune, glide, Pitch routes) each control tick,
// relative to the pitch the voice rests at after note start.
//
// Content hand-off: setData (control thread) loads the new item and publishes
// it with one atomic store; a replaced item waits in a release queue. The
// audio thread only confirms, one queued item per block, that none of its
// voices plays the oldest queued item any more; the release itself happens
// on the control thread (idle, the next setData, or the destructor).

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyModuleRegistry.h"
#include "modules/synths/generic/LadderFilter.h"
#include "modules/synths/generic/VySynth.h"
#include "modules/synths/voice/SampleReleaseHandOver.h"

namespace Rux::Vy {

// Reads one sample at a rate, with linear interpolation and an optional loop.
// Reads 16-bit, 24-bit and 32-bit float data; anything else stops at once.
struct SampleCursor {
    const uint8_t* data;
    int32_t channels;
    int32_t format;
    int32_t position;    // frame index; -1 before the first frame
    int32_t loopEnd;     // exclusive
    int32_t loopLength;  // 0 = no loop
    float fraction;
    float step;          // frames per output sample; 0 once stopped
    float previousLeft, currentLeft, previousRight, currentRight;

    // Positions the cursor before the first frame of a sample at
    // 2^(semitones/12) x sample rate / output rate.
    void start(const Sample& sample, float semitones, float inverseOutputRate);
    // The next output sample (left, right; a mono sample gives both the same).
    void next(float& left, float& right);
    bool stopped() const { return step == 0.0f; }
    // Silent and stopped.
    void stop();

private:
    void read(int32_t frame);
};

struct SamplerVoice : VySynthVoice {
    float detune;               // the module's detune plus "Detune" routes
    VyContentItem* item;        // the item the voice plays (null: ends)
    SampleCursor cursor;
    LadderFilter filters[2];
    float noteStep;             // read rate of the note at rest
    float restFrequency;        // the voice's resting pitch, cycles per sample
    float lastLeft, lastRight;  // last filtered outputs
};

class Sampler : public VySynth {
public:
    static constexpr int32_t kContentRow = 195;

    Sampler(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Sampler() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void idle() override;

    const zpParameterType* matrixCellType(int32_t cell) override;
    float* extraDestination(VySynthVoice* voice, int32_t code) override;
    void startVoice(const SynthNoteEvent& event, bool glide) override;
    bool renderSource(VySynthVoice& voice, float* left, float* right, int32_t frames) override;
    void renderSourcePair(VySynthVoice& a, VySynthVoice& b, float* const buffers[4], int32_t frames,
                          bool stereo[2]) override;
    void voiceTicked(VySynthVoice& voice) override;

    // The item new notes play (null: none).
    VyContentItem* currentItem() const { return current_.load(std::memory_order_acquire); }
    // Items replaced and not yet released.
    int32_t queuedItems() const;

protected:
    void applyParameter(int32_t index, float value) override;

private:
    // Control thread: releases the queued item the audio thread has let go
    // of and offers the next one.

    float basePitch_ = 0.0f;
    std::atomic<float> detune_{0.5f};
    std::atomic<float> shape_{0.0f};
    std::atomic<float> sub_{0.0f};

    content* store_ = nullptr;
    std::atomic<VyContentItem*> current_{nullptr};
    std::string path_;
    // Replaced items, released once no voice plays them.
    SampleReleaseHandOver released_;
};

// The module registry's create function of "Sampler".
zpDSP* createSampler(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
