#pragma once
// A speaking filter over the parts nested under it: it renders them into its
// own buffers, takes the first as the noise (fricative) source and the rest
// as the voiced source, and filters both through an order-20 all-pole
// lattice whose reflection coefficients come from a table of 43 phonemes.
// Notes below 79 are sung (passed on, and they start the phoneme sequence);
// notes 79 to 121 pick phonemes directly. Phoneme changes glide at one step
// per millisecond; each queued phoneme takes effect at its exact sample.
//
// Data 8 is the phoneme sequence text ("l 10 80 ah 25": phoneme, glide in
// ms, then the next entry's delay in ms, ...). The names of applied phonemes
// go to debugLines, which idle prints.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/dsp/LinearPrediction.h"
#include "modules/midi/MidiThreadTools.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

struct VocalPhoneme {
    const char* name;
    int32_t duration;  // ms; 0 for sustained sounds
    int32_t mark;      // +120 voiced, -120 unvoiced, 0
    float gain;        // 0: no tract of its own
    const float* k;    // 20 reflection coefficients, or null
};

class VocalSynth : public VyMidiPart {
public:
    static constexpr int32_t kPhonemes = 43;
    static constexpr int32_t kOrder = 20;
    static constexpr int32_t kSequenceEntries = 64;
    static constexpr int32_t kQueueEntries = 64;
    static constexpr int32_t kTextRow = 8;
    static constexpr int32_t kStop = 0;
    static constexpr int32_t kStart = 42;

    struct SequenceEntry {
        int32_t delay;  // ms
        int32_t glide;  // ms
        int32_t phoneme;  // -1 ends the sequence
    };
    struct Sequence {
        SequenceEntry entries[kSequenceEntries];
    };

    VocalSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VocalSynth() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;

    static const VocalPhoneme& phoneme(int32_t index);
    // Index of a phoneme name, 0 ("STOP") when not in the table.
    static int32_t phonemeIndex(const char* name, size_t length);
    // Parses a sequence text of at most size bytes (up to its first zero)
    // into sequence, which keeps what the text does not set. At most 63
    // entries and the end mark.
    static void parseSequence(const char* text, size_t size, Sequence& sequence);

    // The sequence the audio thread plays (control side: the newest).
    Sequence sequence() const { return sequence_.copyLatest(); }
    const float* targetCoefficients() const { return target_ + 1; }
    const float* currentCoefficients() const { return current_ + 1; }
    int32_t interleave() const { return rows_; }
    float formantScale() const { return formantScale_.load(std::memory_order_relaxed); }
    bool silent() const { return silent_; }
    // The phoneme queued last, and the glide coefficient of the last applied tract.
    int32_t queuedPhoneme() const { return currentPhoneme_; }
    float glideCoefficient() const { return glide_; }

private:
    struct QueuedPhoneme {
        int32_t wait;  // samples
        int32_t glide;
        int32_t phoneme;
    };

    void push(int32_t delayMs, int32_t glide, int32_t phoneme);
    void queuePhoneme(int32_t delayMs, int32_t glide, int32_t phoneme);
    void applyPhoneme(int32_t glide, int32_t phoneme);
    void render(const ProcessBlockArgs& args, int32_t offset, int32_t frames);
    void clearQueue() { queueWrite_ = queueRead_ = 0; }

    float sampleRate_ = 44100.0f;
    float inverseSampleRate_ = 1.0f / 44100.0f;
    HeldNotes held_;
    PublishedRecord<Sequence> sequence_;
    std::vector<char> text_;  // control side
    QueuedPhoneme queue_[kQueueEntries] = {};
    int32_t queueWrite_ = 0;
    int32_t queueRead_ = 0;
    int32_t currentPhoneme_ = 0;
    int32_t blockSize_ = 1;
    std::vector<float> noiseL_, noiseR_, voicedL_, voicedR_;
    // Gain and coefficients, current and target (gain first).
    float current_[kOrder + 1] = {};
    float target_[kOrder + 1] = {};
    float glide_ = 0.05f;
    int32_t controlCountdown_ = 44;
    int32_t controlPeriod_ = 44;
    float voicing_ = 1.0f;
    bool silent_ = false;
    LatticeFilter left_;
    LatticeFilter right_;
    int32_t rows_ = 3;
    std::atomic<float> body_{0.0f};
    float bodyLeft_ = 0.0f, bodyRight_ = 0.0f;
    std::atomic<float> formantScale_{1.0f};
    float rateFactor_ = 1.0f;
    float dryFricative_ = 1.0f;
    float latticeFricative_ = 1.0f;
    bool lastStereo_ = false;
    int32_t tailCountdown_ = 0;
    int32_t tailLength_ = 4410;
};

zpDSP* createVocalSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
