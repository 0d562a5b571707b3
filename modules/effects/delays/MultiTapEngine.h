#pragma once
// The five-tap delay behind MultiTapDelay and MultiTapSurround: the input
// sum, band-limited by a high cut and a low cut, is written into two lines
// (the input line holds it alone, the feedback line also the feedback); five
// taps read them back at fractions of one master time (free up to 4 s on a
// square law, or locked to the host tempo) and add into two or five outputs.
// One feedback route takes the signal at one tap ("From") and feeds it back
// at another tap's position or at the input ("To"). Tap and route changes
// crossfade between the old and the new read positions; a module may ask
// instead for route changes that let the old loop go before the new one
// forms, and for cut filters that glide (see Layout).

#include <atomic>
#include <cstdint>

#include "framework/zpParameterType.h"
#include "modules/effects/blocks/CrossfadeTap.h"
#include "modules/effects/delays/DelayEffect.h"

namespace Rux::Vy {

// The time type of the master delay and the tap rows: a time in seconds (a
// square law for the master row), or sixteenth notes while synced. Each
// module instance owns its objects and keeps them at its own settings.
class zpParameterTypeDelay : public zpParameterTypeFloat {
public:
    zpParameterTypeDelay();

    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;

    void set(float maximum, bool synced, bool squared);
    float maximum() const { return maximum_.load(std::memory_order_relaxed); }
    bool synced() const { return synced_.load(std::memory_order_relaxed); }

private:
    float seconds(float x) const;

    std::atomic<float> maximum_{4.0f};
    std::atomic<bool> synced_{false};
    std::atomic<bool> squared_{false};
};

template <int N>
class MultiTapEngine : public DelayEffect {
public:
    static constexpr int32_t kTaps = 5;

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // The preset's tap values, the route answer and the time-fits answer.
    const void* getData(int32_t id, int32_t* size) override;

    // Audio and control side values, for tests.
    float timeUnit() const { return unit_.load(std::memory_order_relaxed); }
    float dryTarget() const { return dryTarget_.load(std::memory_order_relaxed); }
    float wetGain() const { return wet_.load(std::memory_order_relaxed); }
    float feedbackTarget() const { return feedbackTarget_.load(std::memory_order_relaxed); }
    int32_t tapDelay(int32_t tap) const { return taps_[tap].current; }
    float tapRequestedGain(int32_t tap, int c) const { return taps_[tap].requestedGain(c); }
    int32_t lineLength() const { return length_; }

    // The table layout of a module.
    struct Layout {
        int32_t centre;      // Center Output row, -1 without one
        int32_t mix;         // Mix row
        int32_t firstTap;    // first row of tap 1
        int32_t tapStride;   // rows per tap (on, time, level, pan[, rear])
        int32_t preset;      // the hidden Preset row
        int32_t presetCount; // entries of the preset list
        const float* presets;  // presetCount x (kTaps x tapStride) values
        bool quietPreset;    // the Preset row is stored without notification
        // A route change lets the old loop go before the new one forms: the
        // feedback falls to 0 over the first half of the route fade, the
        // route moves there, and the feedback glides up from 0 after it.
        bool routeLetsGo = false;
        // Low Cut and High Cut glide to a new frequency as the gains do
        // (else they take it at the next block).
        bool cutsGlide = false;
        // The taps choose between the feedback and the input line by the To
        // position the route used over the piece (else by the To it reaches
        // at the piece's end, which a tap has not yet followed).
        bool tapsFollowRoute = false;
    };

protected:
    MultiTapEngine(zpDSP_Parent* parent, zpStreamInfo* streamInfo, const Layout& layout);

    // Points the time rows of this instance's table at its own time types.
    void bindTimeTypes();

private:
    enum Row : int32_t { Sync = 0, Delay, Feedback, From, To, LowCut, HighCut };
    int32_t tapRow(int32_t tap, int32_t field) const { return layout_.firstTap + layout_.tapStride * tap + field; }
    void updateTimeTypes();
    void updateTap(int32_t tap);
    void commit(float ramp);
    template <int C, bool Fade>
    void route(const Channels& io, int32_t frames, float dryStep, float rampStep, float feedbackStep,
               float routeStep, float lowCutStep, float highCutStep);

    const Layout layout_;
    zpParameterTypeDelay masterType_;
    zpParameterTypeDelay tapType_;

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{true};
    std::atomic<bool> timeFits_{true};
    std::atomic<bool> resetDone_{false};
    std::atomic<float> unit_{0.0f};
    std::atomic<int32_t> requestedFrom_{0}, requestedTo_{0};
    std::atomic<float> feedbackTarget_{0.0f}, dryTarget_{1.0f};
    std::atomic<float> wet_{0.0f};
    std::atomic<float> centre_{0.0f};
    std::atomic<float> lowCut_{0.0f}, highCut_{1.0f};

    // Audio side (and prepare).
    FloatBuffer inputLine_, feedbackLine_;
    int32_t length_ = 0;
    int32_t write_ = 0;
    int32_t currentFrom_ = 0, targetFrom_ = 0, currentTo_ = 0, targetTo_ = 0;
    float routePosition_ = 0.0f;
    float feedback_ = 0.0f, dry_ = 1.0f, ramp_ = 0.0f;
    float inHigh_ = 0.0f, inLow_ = 0.0f, fbHigh_ = 0.0f, fbLow_ = 0.0f;
    float lowCutNow_ = 0.0f, highCutNow_ = 1.0f;  // the coefficients in use
    CrossfadeTap<N> taps_[kTaps];
};

} // namespace Rux::Vy
