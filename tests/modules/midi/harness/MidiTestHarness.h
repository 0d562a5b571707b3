#pragma once
// Test harness of the MIDI module tests (linked as rux_midi_test_harness).
//
// - FakeOwner: a patch that also answers the owner queries the real patch
//   leaves unanswered ('dfvl', 'auqu', 'mgrv', 'acnt', 'keyr', 'curp', 'lpfr',
//   'grve', 'carp') with values a test sets, and records the notifications
//   modules send upward ('play', 'scal', 'strt', 'prer', 'nwgr'). Being a
//   VyPatch it answers 'Vypp' and 136 and renders its part chain as usual.
// - RecordingModule: a downstream part ("MidiRecorder", an instrument;
//   "MidiRecorderFx", a MIDI-taking effect; "MidiRecorderPlayer", kind 0;
//   "MidiRecorderEffect", an audio effect) that logs every event it gets as
//   (absolute sample, bytes) and every process call; logging never allocates.
// - MidiRig: a patch (fake owner or plain VyPatch) with stream info, stream
//   manager and host buffers: add parts by type name, send MIDI, render
//   blocks. The rig's absolute sample clock stamps the recorders' logs.
// - StreamDriver: sample rate, tempo, transport and song position.
// - ManualClock: an injectable wall clock for UndoHistory.
// - seedModuleRandom: seeds a MIDI module's own generator.
// - renderScenario / expectBlockSizeInvariant: the same input events at
//   blocks of 1, 7, 64, 512 and 4096 frames must give identical absolute event
//   times and bytes (the rig cuts a host block at each input event, as the
//   plug-in's processor does).
// - SMF checks: a Standard MIDI file dumped by mido (tests/engine/
//   midi_file_check.py under /usr/bin/python3) and by midicsv, and files a
//   test describes in a short table, written by mido (smf_table.py).
// - grooveTemplateImage: an encoded groove template (either byte order) from
//   events given in beats, for the groove readers.
// - PatternModelDriver: drives a sequencer's pattern model as an editor
//   does: records the listener codes, and checks that an edit undoes, redoes
//   and reverts to byte-exact records, and that a randomize series browses
//   back and forward to byte-exact records.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/editing/UndoHistory.h"

namespace midiharness {

using namespace Rux::Vy;

// Registers the harness's own module types (once).
void registerHarnessModules();

// The absolute sample at which the block being rendered starts.
int64_t blockStartSample();
void setBlockStartSample(int64_t sample);

// Bytes of an event by its status: 32 for engine note events (0x10-0x1F),
// 52 for long note events (0x60), 8 for engine retune and pitch-bend events
// (0x20, 0x30), else 3.
int32_t eventSize(uint8_t status);

struct LoggedEvent {
    int64_t sample = 0;
    int32_t size = 0;
    uint8_t bytes[52] = {};

    std::vector<uint8_t> head(int32_t n = 3) const {
        return std::vector<uint8_t>(bytes, bytes + std::min(n, size));
    }
    bool operator==(const LoggedEvent& o) const;
};
std::string describe(const std::vector<LoggedEvent>& events);

struct ProcessCall {
    int64_t sample;
    int32_t frames;
    double songPosition;  // the stream info's, during the call
};

class RecordingModule : public zpDSP {
public:
    static constexpr size_t kCapacity = 1 << 16;

    RecordingModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    // (sample, first n bytes) of every event, for table comparisons.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> events(int32_t n = 3) const;
    void clear();

    std::vector<LoggedEvent> log;        // capacity reserved up front
    std::vector<ProcessCall> processCalls;
    size_t overflow = 0;

private:
    int64_t cursorBlock_ = -1;
    int32_t cursor_ = 0;  // frames rendered in the current block
};

class FakeOwner : public VyPatch {
public:
    FakeOwner(zpStreamInfo* streamInfo, VyStreamManager* streams);

    // Answers getData id with a copy of size bytes.
    void answer(int32_t id, const void* data, int32_t size);
    template <class T>
    void answer(int32_t id, const T& value) {
        answer(id, &value, static_cast<int32_t>(sizeof(T)));
    }

    const void* getData(int32_t id, int32_t* size) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    struct Notification {
        int32_t id;
        int32_t size;
        uint8_t bytes[64];
    };
    // Notifications received ('play', 'scal', 'strt', 'prer', 'nwgr'), in
    // order; capacity reserved up front.
    std::vector<Notification> notifications;
    int countOf(int32_t id) const;

private:
    std::map<int32_t, std::vector<uint8_t>> answers_;
};

class StreamDriver {
public:
    explicit StreamDriver(zpStreamInfo& info) : info_(info) {}
    void setSampleRate(float rate);
    void setTempo(double bpm);
    void setPlaying(bool playing);
    void setSongPosition(double quarterNotes);
    void setQuarterNotesPerBar(double quarterNotes);
    double songPosition() { return info_.getSongPosition(); }
    void advance(int32_t frames) { info_.advance(frames); }

private:
    zpStreamInfo& info_;
};

class MidiRig {
public:
    static constexpr int32_t kMaxBlock = 4096;

    explicit MidiRig(float sampleRate = 48000.0f, bool fakeOwner = true);
    ~MidiRig();

    VyPatch& patch() { return *patch_; }
    FakeOwner* owner() { return owner_; }
    zpStreamInfo& info() { return info_; }
    StreamDriver& stream() { return driver_; }

    // Appends a part made by name; nested = the number of following parts it
    // holds. Returns the module (null when the type is unknown).
    zpDSP* add(const char* type, int32_t nested = 0);
    template <class M>
    M* add(const char* type, int32_t nested = 0) {
        return dynamic_cast<M*>(add(type, nested));
    }
    PartRecord* record(int32_t index);
    void prepare() { patch_->prepare(nullptr); }

    // A message through the patch's MIDI input (the real route).
    void sendMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // One block (at most kMaxBlock frames); advances the clock and, while
    // playing, the song position.
    void render(int32_t frames);
    // Renders frames in blocks of blockSize.
    void renderFrames(int64_t frames, int32_t blockSize);

    int64_t now() const { return now_; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    uint32_t lastFlags() const { return lastFlags_; }

private:
    zpStreamInfo info_;
    StreamDriver driver_{info_};
    VyStreamManager streams_;
    std::unique_ptr<VyPatch> patch_;
    FakeOwner* owner_ = nullptr;
    std::vector<float> left_, right_;
    int64_t now_ = 0;
    uint32_t lastFlags_ = 0;
};

// A wall clock a test moves by hand.
class ManualClock {
public:
    explicit ManualClock(double start = 1000.0) : seconds_(std::make_shared<double>(start)) {}
    WallClock clock() const {
        auto s = seconds_;
        return [s] { return *s; };
    }
    void advance(double seconds) { *seconds_ += seconds; }
    double now() const { return *seconds_; }

private:
    std::shared_ptr<double> seconds_;
};

// Seeds the generator of a MIDI module; false for other modules.
bool seedModuleRandom(zpDSP* module, uint32_t seed);

// An input event of a scenario, sent through the patch's MIDI input.
struct TimedInput {
    int64_t sample;
    uint8_t status, data1, data2;
};

// Builds the parts of a scenario in a fresh rig and returns the recorder to read.
using ScenarioSetup = std::function<RecordingModule*(MidiRig&)>;

struct ScenarioOptions {
    float sampleRate = 48000.0f;
    double tempo = 120.0;
    bool playing = false;
    uint32_t seed = 1;           // every MIDI module's generator
    int32_t compareBytes = 3;    // bytes of each event compared
};

// Renders totalFrames in host blocks of blockSize, cut at every input event.
std::vector<LoggedEvent> renderScenario(int32_t blockSize, const ScenarioSetup& setup,
                                        const std::vector<TimedInput>& inputs, int64_t totalFrames,
                                        const ScenarioOptions& options = {});
// Expects identical events at blocks of 1, 7, 64, 512 and 4096 frames;
// returns the events at 512.
std::vector<LoggedEvent> expectBlockSizeInvariant(const ScenarioSetup& setup,
                                                  const std::vector<TimedInput>& inputs,
                                                  int64_t totalFrames,
                                                  const ScenarioOptions& options = {});

// A Standard MIDI file as mido reads it (midi_file_check.py dump), or nothing
// when /usr/bin/python3 with mido is not available.
std::optional<std::string> dumpWithMido(const uint8_t* bytes, int32_t size);
// The file as midicsv prints it, or nothing when midicsv is not installed.
std::optional<std::string> dumpWithMidicsv(const uint8_t* bytes, int32_t size);

// A Standard MIDI file written by mido from a table of lines (format 0/1,
// division, tracks, name, tempo, time signature, note-on, note-off, note-on
// with velocity 0, controller, truncation; see smf_table.py), or nothing
// when mido is not available.
std::optional<std::vector<uint8_t>> smfFromTable(const std::string& table);

// One event of a groove template: the window start and end and the target
// position, in beats (stored as signed ticks of 1/960000 beat).
struct GrooveTemplateEvent {
    double start;
    double target;
    double end;
    uint8_t velocity = 100;
};

// The encoded image of a groove template of lengthBeats beats: little-endian
// or big-endian form, extra bytes before the first record, the records of the
// events (first time = start, second = target, third = end).
std::vector<uint8_t> grooveTemplateImage(const std::vector<GrooveTemplateEvent>& events, int32_t lengthBeats,
                                         bool bigEndian, uint8_t extra = 0);

// A pattern model driven as an editor drives it. The operations are given as
// callables, so that models built on the editing interfaces and sequencers
// edited through data ids are driven alike; snapshot returns the bytes of
// the pattern being edited (a whole record).
class PatternModelDriver {
public:
    using Bytes = std::vector<uint8_t>;
    struct Operations {
        std::function<Bytes()> snapshot;
        std::function<bool()> canUndo;
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void()> revert;      // may be empty
        std::function<void()> randomize;   // may be empty
        std::function<void()> back;
        std::function<void()> forward;
    };

    explicit PatternModelDriver(Operations operations) : ops_(std::move(operations)) {}

    // The operations of a model built on the editing interfaces.
    static Operations operationsOf(NewUndoableSequencerDataModel* undoable, MacroActionSequencerDataModel* macros,
                                   RandomizableSequencerDataModel* randomizable, std::function<Bytes()> snapshot);

    // A listener that records every code it gets, in order.
    static int record(void* user, int32_t code);
    std::vector<int32_t> codes;

    // Applies edit; expects the record to change, undo to give back the
    // record before it byte for byte and redo the record after it. Returns
    // the record after the edit.
    Bytes expectEditUndoRedo(const std::function<void()>& edit);
    // Reverts and expects the given record (the pattern as last loaded).
    void expectRevertTo(const Bytes& saved);
    // Seeds the randomizer (seed), randomizes rounds times, then expects
    // back to give each earlier result and forward the later ones, byte for
    // byte. Returns the results.
    std::vector<Bytes> expectRandomizeBrowse(int rounds, const std::function<void()>& seed);

private:
    Operations ops_;
};

} // namespace midiharness
