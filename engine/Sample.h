#pragma once
// Samples: interleaved audio with its format, loop, root key, tempo, transient
// markers and a chain of analysis records.
//
// Format codes of the data:
//   16  16-bit signed integers, host byte order
//   24  24-bit signed integers, 3 bytes little-endian
//   32  32-bit float, nominal range -1..1 (every 32-bit and floating-point
//       file is read into this form; REX loops and rendered regions use it too)
// While a file is being read the code may also be 8, 48 (32-bit float) or 64
// (64-bit float), and negative for little-endian data in a big-endian
// container; a finished sample only holds 16, 24 or 32.

#include "engine/VyContent.h"

#include <cstdint>

namespace Rux::Vy {

// One key/velocity zone of a sample map.
struct SampleZone {
    VyContentItem* item = nullptr;  // a sample
    int32_t rootKey = 60;           // 0 and below: none given
    float pitchOffset = 0.0f;       // semitones
    float gain = 1.0f;              // linear
    int32_t reserved = 0;
    uint8_t lowKey = 0;
    uint8_t highKey = 127;
    uint8_t lowVelocity = 0;
    uint8_t highVelocity = 127;
    SampleZone* next = nullptr;
};

// Everything that maps a key and velocity to a zone.
class SampleMap {
public:
    virtual ~SampleMap() = default;
    virtual SampleZone* findZone(int key, int velocity) = 0;
};

class Sample : public VyContentItem, public SampleMap {
public:
    // An analysis record of the sample's chain; destroying a record destroys
    // the rest of the chain after it.
    class Metadata {
    public:
        explicit Metadata(int32_t id, Metadata* next = nullptr) : id(id), next(next) {}
        virtual ~Metadata();
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;
        // The base answers its id, size 0 and null.
        virtual const void* getRecord(int* id, int* size) const;

        int32_t id;
        Metadata* next;
    };

    struct Transient {
        int32_t frame;
        float beat;
    };

    // An empty sample (no data) named by a copy of name.
    Sample(const char* name, content* store);
    ~Sample() override;

    // A sample answers its own zone for every key and velocity.
    SampleZone* findZone(int key, int velocity) override;

    // Replaces *text (std::malloc'd, freed with std::free) with
    // "%d bit, %d channel, %d Hz, %.1f sec (%d frames)" [", %.1f bpm"].
    void makeInfoText(char** text) const;
    // 16- and 24-bit data become 32-bit float (with one spare silent frame);
    // other codes are left alone.
    void convertToFloat();
    // Takes a record of the maker's metadata chunk ('B3ta' tempo, 'PitA').
    void addMetadata(int id, int size, const void* data, bool swap);
    // First record of the chain with the id, or null.
    Metadata* findMetadata(int32_t id) const;

    // Replaces the transient array with count + 1 zeroed entries; false when
    // memory runs out (the sample then has none).
    bool allocateTransients(int32_t count);

    float sampleRate = 44100.0f;
    int32_t channels = 0;
    int32_t frames = 0;
    int8_t formatCode = 0;
    int8_t shownBitDepth = 0;
    int32_t trimmedFrames = 0;
    int32_t loopEnd = 0;  // exclusive end frame
    int32_t loopLength = 0;
    float loopEndFraction = 0.0f;
    int32_t rootKey = 60;
    float fineTune = 0.0f;  // semitones
    float tempo = 0.0f;     // beats per minute, 0 = not known
    int32_t transientCount = 0;
    Transient* transients = nullptr;  // transientCount + 1 entries
    uint8_t hasMinf = 0;
    uint8_t* makerChunk = nullptr;    // copy of the maker's metadata chunk
    int32_t makerChunkSize = 0;
    Metadata* metadata = nullptr;     // head of the analysis chain
    SampleZone zone;
};

} // namespace Rux::Vy
