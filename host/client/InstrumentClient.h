#pragma once
// An instrument plug-in driven the way a host drives it, behind one small
// interface: the VST 2.4 client loads a library through dlopen and
// VSTPluginMain and speaks only the VST 2.4 calls; the VST 3 client loads a
// bundle through GetPluginFactory and speaks the VST 3 interfaces. The render
// tool and the tests play the instrument through either.
//
// Call order: load, start, then any number of parameter and MIDI calls and
// process calls, then stop (the destructor stops and unloads). MIDI messages
// are collected for the next process call, at an offset inside it.

#include <cstdint>
#include <memory>
#include <string>

namespace rux::client {

// The host's transport at the start of a block.
struct Transport {
    double sampleRate = 44100.0;
    double tempo = 120.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    int64_t samplePosition = 0;  // from the song start
    bool playing = true;
    // The position in quarter notes and the last bar line at or before it
    // (a host whose tempo or time signature changes knows them from its
    // song); below 0: worked out from samplePosition at this tempo and
    // time signature.
    double quarterPosition = -1.0;
    double barStart = -1.0;
};

class InstrumentClient {
public:
    virtual ~InstrumentClient() = default;
    // Loads the plug-in at path and makes one instance; false with a message in error.
    virtual bool load(const std::string& path, std::string* error) = 0;
    // Sample rate, largest block and activation; false when the plug-in refuses.
    virtual bool start(double sampleRate, int32_t maxBlock) = 0;
    virtual int32_t parameterCount() = 0;
    // The parameter's name as the plug-in reports it ("" when out of range).
    virtual std::string parameterName(int32_t index) = 0;
    // A normalised value 0..1, applied from the next block on.
    virtual bool setParameter(int32_t index, float value) = 0;
    // One MIDI message of size bytes at frame offset of the next block; false
    // when it cannot be passed (the client keeps at most a few hundred).
    virtual bool addMidi(int32_t offset, const uint8_t* bytes, int32_t size) = 0;
    // Renders frames (at most maxBlock) into left and right.
    virtual void process(float* left, float* right, int32_t frames, const Transport& transport) = 0;
    // The host's idle time, after each block (housekeeping on the main thread).
    virtual void idle(int32_t milliseconds) = 0;
    virtual void stop() = 0;
    // The instance's state as hosts save it with a project (VST 2: the bank
    // chunk; VST 3: the component's state); empty when the plug-in gives none.
    virtual std::string saveState() = 0;
    // Loads a state that saveState gave, as hosts load a project (before
    // start); false when the plug-in refuses it.
    virtual bool loadState(const std::string& state) = 0;
};

std::unique_ptr<InstrumentClient> makeVst2Client();
std::unique_ptr<InstrumentClient> makeVst3Client();

// The library the VST 3 client loads from a bundle:
// <bundle>/Contents/x86_64-linux/<stem>.so.
std::string vst3BundleLibrary(const std::string& bundle);

// Index of the parameter called name: a decimal index, or a name equal to the
// plug-in's parameter name, compared without regard to case and blanks; -1
// when none.
int32_t findParameter(InstrumentClient& client, const std::string& name);

} // namespace rux::client
