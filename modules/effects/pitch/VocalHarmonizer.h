#pragma once
// Derives up to four harmony voices from a monophonic lead: each voice is a
// correction voice tuned to an interval chosen in one of six modes (scale
// steps in a key, chromatic steps, a fixed note, steps along the chord held
// on MIDI, or the chord's root, plain or kept in the scale), with its own
// level, pan, formant shift and delay. The harmonies pass an optional
// three-band equaliser and are mixed in stereo with the dry lead. "gTxt"
// reads the triad recognised from the held notes, "tune" the deviation.
// A voice's delay changes by a crossfade every 20 ms; its gains glide, and
// one raised while its delay is on the way waits for the delay to arrive.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/pitch/AutoTuneVoice.h"

namespace Rux::Vy {

class VocalHarmonizer : public EffectModule, public AutoTuneVoiceUser {
public:
    static constexpr int32_t kVoices = 4;
    enum Mode : int32_t { Scale = 0, Chroma = 1, Fixed = 2, Triad = 3, Root = 4, RootScale = 5 };

    VocalHarmonizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    float targetFrequency(int32_t voice, bool voiced, float f, float elapsedMs) override;

    // The target shift of a voice (semitones) for a sung frequency, by the
    // voice's mode and interval and the current key, scale and triad.
    float targetShift(int32_t voice, float f) const;

    int32_t interval(int32_t voice) const { return interval_[voice].load(std::memory_order_relaxed); }
    int32_t triadIndex() const { return triad_.load(std::memory_order_relaxed); }
    float delayTarget(int32_t voice) const { return delayTarget_[voice].load(std::memory_order_relaxed); }
    float panLeft(int32_t voice) const { return panLeft_[voice].load(std::memory_order_relaxed); }
    float panRight(int32_t voice) const { return panRight_[voice].load(std::memory_order_relaxed); }
    int32_t heldNotes() const { return tracker_.count; }

private:
    struct DelayLine {
        std::vector<float> buffer;
        int32_t writeIndex = 0;
        float delayOut = 0.0f, delayIn = 0.0f;
        float position = 0.0f, increment = 0.0f;
    };
    struct Band {
        PeakingBiquad left, right;
        float gain = 1.0f, frequency = 1000.0f;
    };

    void updatePan(int32_t voice);
    void updateDelay(int32_t voice);
    void designBands(bool reset);
    // The voices' gains at their pan gains, no glide.
    void snapVoiceGains();
    // One frame's step of a voice gain toward goal over the smoothing time;
    // a step too small to matter puts it at goal (and gives 0).
    float voiceGainStep(float& current, float goal) const;

    AutoTuneVoice voices_[kVoices];
    AutoTuneRings rings_;
    CurrentOrLastTriad tracker_;
    std::atomic<int32_t> triad_{0};
    std::atomic<bool> hasTriadName_{false};
    char triadName_[16] = {};
    DelayLine lines_[kVoices];
    std::atomic<float> delayTarget_[kVoices] = {};
    std::atomic<int32_t> mode_[kVoices] = {};
    std::atomic<int32_t> interval_[kVoices] = {};
    std::atomic<bool> resetShift_[kVoices] = {};
    float applied_[kVoices] = {};
    float voicedTime_[kVoices] = {};
    std::atomic<float> panLeft_[kVoices] = {}, panRight_[kVoices] = {};
    float voiceGain_[kVoices][2] = {};  // audio side: the pan gains as they glide
    std::atomic<float> formant_[kVoices] = {};
    std::atomic<float> delayDepth_{0.0f}, pitchDepth_{0.0f};
    std::atomic<int32_t> range_{2};
    std::atomic<bool> rangeChanged_{false};
    std::atomic<int32_t> key_{7}, scale_{1}, split_{7};
    std::atomic<float> reference_{440.0f}, smooth_{31.6f}, slowSmooth_{138.0f};
    std::atomic<bool> sync_{true};
    std::atomic<float> samplesPerBeat_{22050.0f};
    SmoothedValue harmLevel_, leadLevel_, eqMix_;
    std::atomic<float> bandGainTarget_[3] = {}, bandFrequencyTarget_[3] = {};
    Band bands_[3];
    int32_t eqCountdown_ = 1, eqPeriod_ = 44;
    std::atomic<float> deviation_{0.0f};
    float meter_ = 0.5f;
};

zpDSP* createVocalHarmonizer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
