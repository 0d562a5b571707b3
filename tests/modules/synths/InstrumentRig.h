#pragma once
// A small test rig for instrument modules: one engine patch with a voice pool
// and stream manager, a module made by its registered name, MIDI and engine
// events scheduled at sample offsets, and the rendered stereo output kept
// whole so that tests can measure it with tests/support/AudioMeasure.h.
//
//   synthrig::InstrumentRig rig(48000.0f);
//   auto* synth = rig.add<MySynth>("MySynth");   // any registered type
//   rig.prepare();
//   rig.noteOn(0, 69, 100);                     // at sample 0, through the patch
//   rig.noteOff(24000, 69);
//   rig.render(48000);                          // host blocks of blockSize
//   double f = rig.frequency(4800, 24000);      // Hz of the left channel
//
// Events at the same sample keep their order; a host block is cut at each
// event, which is delivered before the frames it starts. midiAt goes through
// the patch's MIDI input (note-ons become the patch's internal 0x10 event
// with zone gain and transposition); eventAt hands any event (for example the
// pitch event 0x30 or a hand-made 0x10) straight to the module.
//
// The rig registers the generic synth's test subclass ("GenericTestSynth");
// every other type comes from the module library.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"

namespace synthrig {

class InstrumentRig {
public:
    static constexpr int32_t kMaxBlock = 4096;

    explicit InstrumentRig(float sampleRate = 48000.0f, int32_t blockSize = 512);
    ~InstrumentRig();
    InstrumentRig(const InstrumentRig&) = delete;
    InstrumentRig& operator=(const InstrumentRig&) = delete;

    // Appends a part made by name; null when the type is unknown or made nothing.
    zpDSP* add(const char* type);
    template <class M>
    M* add(const char* type) {
        return dynamic_cast<M*>(add(type));
    }
    // The patch's prepare (modules get prepare, 'Vyps' and the pitch event).
    void prepare();

    Rux::Vy::VyPatch& patch() { return *patch_; }
    Rux::Vy::VyVoiceManager& pool() { return *pool_; }
    zpStreamInfo& info() { return info_; }
    zpDSP* module() { return module_; }
    float sampleRate() const { return sampleRate_; }
    // Host block length used by render (1..kMaxBlock).
    void setBlockSize(int32_t frames);
    void setTempo(double bpm) { info_.setTempo(bpm); }
    // A host input for the modules that play it: a sine of hz at amplitude
    // on both channels (0 Hz: no input, the default).
    void setHostInputTone(double hz, float amplitude);

    // Scheduled input (sample = absolute frame from the rig's start).
    void midiAt(int64_t sample, uint8_t status, uint8_t data1, uint8_t data2);
    void noteOn(int64_t sample, int key, int velocity = 100) { midiAt(sample, 0x90, uint8_t(key), uint8_t(velocity)); }
    void noteOff(int64_t sample, int key, int velocity = 64) { midiAt(sample, 0x80, uint8_t(key), uint8_t(velocity)); }
    void controllerAt(int64_t sample, int number, int value) { midiAt(sample, 0xB0, uint8_t(number), uint8_t(value)); }
    // Any event straight to the module (at most 64 bytes).
    void eventAt(int64_t sample, const void* event, int32_t size);
    // The patch's pitch event: bend -1..1 with its ranges, and a tuning offset in semitones.
    void pitchEventAt(int64_t sample, float bend, int upRange, int downRange, float tuningOffset);

    // Renders frames more (events due inside are delivered on time).
    void render(int64_t frames);
    int64_t now() const { return now_; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    // left[from, to) (clamped to what was rendered).
    std::span<const float> leftSpan(int64_t from, int64_t to) const;
    std::span<const float> rightSpan(int64_t from, int64_t to) const;

    // Measurements of the left channel between two frames.
    double rms(int64_t from, int64_t to) const;
    double peak(int64_t from, int64_t to) const;
    double frequency(int64_t from, int64_t to) const;  // fundamental, Hz
    // First frame from `from` on whose |sample| exceeds threshold; -1 if none.
    int64_t firstAbove(double threshold, int64_t from = 0) const;
    // Active voices of the rig's pool.
    int32_t activeVoices() const { return pool_->activeCount; }
    // Reserves room for that many more recorded frames (so that rendering
    // them allocates nothing in the rig itself).
    void reserveOutput(int64_t frames);
    // Forgets the recorded output (the time keeps running).
    void clearOutput();

private:
    struct Scheduled {
        int64_t sample;
        bool direct;
        int32_t size;
        uint8_t bytes[64];
    };
    void deliverDue();
    void renderBlock(int32_t frames);

    float sampleRate_;
    int32_t blockSize_;
    zpStreamInfo info_;
    Rux::Vy::VyStreamManager streams_;
    std::unique_ptr<Rux::Vy::VyVoiceManager> pool_;
    std::unique_ptr<Rux::Vy::VyPatch> patch_;
    zpDSP* module_ = nullptr;
    std::vector<Scheduled> events_;
    std::vector<float> hostLeft_, hostRight_;
    std::vector<float> inputLeft_, inputRight_;
    double inputHz_ = 0.0;
    float inputAmplitude_ = 0.0f;
    std::vector<float> left_, right_;
    int64_t now_ = 0;
    int64_t recordedFrom_ = 0;
};

} // namespace synthrig
