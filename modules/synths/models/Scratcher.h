#pragma once
// Scratcher: one loaded sample and, per MIDI key, an optional scratch: a
// position curve that moves the play point back and forth through the sample
// (a turntable hand movement, in beats of the sample) and a fade curve that
// gates it (a crossfader). A note-on plays its key's scratch once; curve time
// runs in beats of the host tempo. Keys 60, 62 and 64 carry built-in
// scratches. Registered as "Scratcher".
//
// Data: 5 the content path; 6 + 3k, 7 + 3k the position and fade curve texts
// of key k; 8 + 3k its name; 391 (read) the table of curve pointers; 392
// (write) {int32 key; int32 which; const ScratchCurve*}: a copy of the given
// curve replaces that curve (the caller keeps its own).
//
// Threads: setData, getData and idle run on the control thread. Curves and
// the sample are published with atomic stores; replaced ones are freed on
// the control thread once the audio thread has let go of them.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "framework/zpDSP.h"
#include "modules/synths/models/DeferredRelease.h"
#include "modules/synths/models/ScratchCurve.h"

namespace Rux::Vy {

class Sample;

class Scratcher : public zpDSP {
public:
    enum Row : int32_t { Level, Start, Speed, Pitch, VelPitch, Content, kFirstKeyRow, kRowCount = 390 };
    static constexpr int32_t kPublicRows = 5;
    static constexpr int32_t kCurveTableId = 391;
    static constexpr int32_t kCurveHandOverId = 392;

    struct CurveHandOver {
        int32_t key;
        int32_t which;  // 0 position, 1 fade
        const ScratchCurve* curve;
    };

    Scratcher(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Scratcher() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;

    // For tests: audio-side state.
    double playPosition() const { return position_; }
    float curveTime() const { return x_; }
    float level() const { return level_; }
    size_t retiredObjects() const { return release_.pending(); }

private:
    bool setCurve(int32_t key, int32_t which, ScratchCurve* curve);
    void loadBuiltInScratches();
    void evaluateCurves(float x, float& delta, float& fade);
    void applyTempo();

    std::atomic<ScratchCurve*> curves_[128][2] = {};
    HeapBuffer names_[128];
    std::string text_;
    const ScratchCurve* curveTable_[128][2] = {};
    std::atomic<Sample*> sample_{nullptr};
    content* store_ = nullptr;
    DeferredRelease release_;

    // Audio side.
    Sample* playing_ = nullptr;
    const ScratchCurve* activePosition_ = nullptr;
    const ScratchCurve* activeFade_ = nullptr;
    ScratchCursor positionCursor_, fadeCursor_;
    float previousValue_ = 0.0f;
    float x_ = 0.0f;
    double position_ = 0.0;
    float levelTarget_ = 0.0f, level_ = 0.0f, smoothing_ = 0.0f;
    float levelSmoothing_ = 0.0f;  // the level's: smoothing_, faster after all sound off
    float pitchFactor_ = 1.0f, pitchChange_ = 0.0f;
    float s1_[2] = {}, s2_[2] = {}, dc_[2] = {};

    // From the parameters (written on any thread, read by the audio thread).
    std::atomic<float> levelGain_{1.0f}, start_{0.0f}, speedStep_{0.0f}, pitchToSpeed_{1.0f}, velocityToPitch_{0.0f};
    std::atomic<float> beatsPerSecond_{2.0f}, secondsPerBeat_{0.5f};
    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;
};

zpDSP* createScratcher(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
