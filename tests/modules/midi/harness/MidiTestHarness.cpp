/*
 * Test support for MIDI modules: MidiRig builds a patch over its own stream info and stream
 * manager, adds modules by registered name and renders blocks while counting absolute samples.
 * RecordingModule, placed in such a patch, logs each MIDI event it receives with a sample position
 * taken from the shared block-start counter, which render sets. FakeOwner can stand in as the
 * patch, capturing a fixed set of notifications and answering data requests from canned bytes.
 * renderScenario cuts host blocks at input times, and expectBlockSizeInvariant compares the logs
 * across block sizes. Further helpers run Python mido or midicsv through the shell on temporary
 * MIDI files, drive undo, revert and randomize on sequencer models, and build groove template byte
 * images.
 */
#include "tests/modules/midi/harness/MidiTestHarness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "engine/VyModuleCreate.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/VyMidiPart.h"

namespace midiharness {

namespace {

// Absolute sample at which the current block starts; written by MidiRig::render and read by
// RecordingModule, and shared by every rig in the process.
std::atomic<int64_t> gBlockStart{0};

// One factory serves all four recorder names registered below.
zpDSP* createRecorder(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<RecordingModule>(parent, streamInfo);
}

// Only these notification ids are captured by FakeOwner; any other id goes on to VyPatch::setData.
bool isRecordedNotification(int32_t id) {
    return id == rux::fourCC("play") || id == rux::fourCC("scal") || id == rux::fourCC("strt") ||
           id == rux::fourCC("prer") || id == rux::fourCC("nwgr");
}

// mkstemp reserves a unique name, and the file is then reopened as a stream. Null bytes or a size
// of zero or less leave it empty, and callers remove the file.
std::filesystem::path writeTemp(const uint8_t* bytes, int32_t size) {
    char name[] = "/tmp/midiharness_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::ofstream out(name, std::ios::binary);
    if (bytes && size > 0) out.write(reinterpret_cast<const char*>(bytes), size);
    return name;
}

// Collects all of the command's output. A failed popen or a non-zero exit status gives nullopt, so
// callers treat a failing tool like a missing one.
std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return text;
}

} // namespace

// The recorder is registered under four module kinds so a test can place it in any slot; every
// MidiRig constructor calls this.
void registerHarnessModules() {
    registerModuleType("MidiRecorder", createRecorder, ModuleKindInstrument);
    registerModuleType("MidiRecorderFx", createRecorder, ModuleKindMidiEffect);
    registerModuleType("MidiRecorderPlayer", createRecorder, ModuleKindPlayer);
    registerModuleType("MidiRecorderEffect", createRecorder, ModuleKindEffect);
}

int64_t blockStartSample() { return gBlockStart.load(std::memory_order_relaxed); }
void setBlockStartSample(int64_t sample) { gBlockStart.store(sample, std::memory_order_relaxed); }

// Number of bytes copied per event, chosen by the status byte: 32 for 0x10 through 0x1F, 52 for
// 0x60, 8 for 0x20 and 0x30, and 3 otherwise. A note-on 0x90 therefore copies 3 bytes, and 52 is
// the largest size, which renderScenario's clearing loop matches.
int32_t eventSize(uint8_t status) {
    if (status >= 0x10 && status <= 0x1F) return 32;
    if (status == 0x60) return 52;
    if (status == 0x20 || status == 0x30) return 8;
    return 3;
}

// The whole byte buffer is compared, not just size bytes, which is why renderScenario zeroes the
// bytes past compareBytes before comparing.
bool LoggedEvent::operator==(const LoggedEvent& o) const {
    return sample == o.sample && size == o.size && std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0;
}

// Writes one line per event, its sample followed by at most its first three bytes in hex, for use
// in failure messages.
std::string describe(const std::vector<LoggedEvent>& events) {
    std::ostringstream s;
    for (const LoggedEvent& e : events) {
        s << e.sample << ":";
        char hex[4];
        for (int32_t i = 0; i < std::min(e.size, 3); ++i) {
            std::snprintf(hex, sizeof(hex), " %02X", e.bytes[i]);
            s << hex;
        }
        s << "\n";
    }
    return s.str();
}

// ---------------------------------------------------------------------------
// RecordingModule

RecordingModule::RecordingModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    // Capacity is fixed here; process and midiEvent stop adding at it rather than growing the
    // vectors.
    log.reserve(kCapacity);
    processCalls.reserve(kCapacity);
}

// The end of the span just processed becomes the stamp for events that arrive later in the same
// block. With a block start of 1024, offset 0 and 64 frames, such an event is logged at 1088.
int32_t RecordingModule::process(const ProcessBlockArgs& args) {
    const int64_t start = blockStartSample();
    cursorBlock_ = start;
    cursor_ = args.offset + args.numFrames;
    if (processCalls.size() < processCalls.capacity())
        processCalls.push_back(ProcessCall{start + args.offset, args.numFrames,
                                           getStreamInfo() ? getStreamInfo()->getSongPosition() : 0.0});
    // When the input is not marked silent, the output-silent flag is cleared so the block is not
    // reported as silent.
    if (args.flags && !(*args.flags & BlockFlags::InputSilent)) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

bool RecordingModule::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Once the log is full, events are counted in overflow and still accepted.
    if (log.size() >= log.capacity()) {
        ++overflow;
        return true;
    }
    const int64_t start = blockStartSample();
    LoggedEvent e;
    // If process has not yet run in this block, cursorBlock_ still holds an older start, so the
    // event is stamped at the block start itself.
    e.sample = start + (cursorBlock_ == start ? cursor_ : 0);
    e.size = eventSize(message[0]);
    std::memcpy(e.bytes, message, static_cast<size_t>(e.size));
    log.push_back(e);
    return true;
}

// Only the chain-entry and patch-settings ids are accepted; every other id returns false.
bool RecordingModule::setData(int32_t id, const void*, int32_t) {
    return id == kDataChainEntry || id == kDataPatchSettings;
}

std::vector<std::pair<int64_t, std::vector<uint8_t>>> RecordingModule::events(int32_t n) const {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> out;
    // Each event's sample is paired with the bytes head(n) gives.
    for (const LoggedEvent& e : log) out.emplace_back(e.sample, e.head(n));
    return out;
}

// Empties both logs and the overflow count so one module can be reused between phases of a test.
void RecordingModule::clear() {
    log.clear();
    processCalls.clear();
    overflow = 0;
}

// ---------------------------------------------------------------------------
// FakeOwner

FakeOwner::FakeOwner(zpStreamInfo* streamInfo, VyStreamManager* streams)
    : VyPatch(nullptr, streamInfo, nullptr, nullptr, streams) {
    // Notifications are capped at this reserved 4096; setData stops storing at capacity.
    notifications.reserve(4096);
}

// Stores a copy under the id, replacing any earlier answer; getData returns this copy ahead of
// VyPatch.
void FakeOwner::answer(int32_t id, const void* data, int32_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    answers_[id] = std::vector<uint8_t>(b, b + size);
}

const void* FakeOwner::getData(int32_t id, int32_t* size) {
    auto it = answers_.find(id);
    if (it != answers_.end()) {
        if (size) *size = static_cast<int32_t>(it->second.size());
        return it->second.data();
    }
    return VyPatch::getData(id, size);
}

bool FakeOwner::setData(int32_t id, const void* data, int32_t size) {
    if (isRecordedNotification(id)) {
        if (notifications.size() < notifications.capacity()) {
            Notification n{id, size, {}};
            // At most 64 bytes of a notification are kept; a captured id returns true even when
            // the list is full.
            if (data && size > 0) std::memcpy(n.bytes, data, static_cast<size_t>(std::min(size, 64)));
            notifications.push_back(n);
        }
        return true;
    }
    return VyPatch::setData(id, data, size);
}

int FakeOwner::countOf(int32_t id) const {
    int n = 0;
    for (const Notification& x : notifications) n += x.id == id;
    return n;
}

// ---------------------------------------------------------------------------
// StreamDriver

void StreamDriver::setSampleRate(float rate) { info_.setSampleRate(&rate); }
void StreamDriver::setTempo(double bpm) { info_.setTempo(bpm); }
void StreamDriver::setPlaying(bool playing) { info_.setPlaying(&playing); }
void StreamDriver::setSongPosition(double quarterNotes) { info_.setSongPosition(&quarterNotes); }
void StreamDriver::setQuarterNotesPerBar(double quarterNotes) { info_.setQuarterNotesPerBar(&quarterNotes); }

// ---------------------------------------------------------------------------
// MidiRig

MidiRig::MidiRig(float sampleRate, bool fakeOwner) {
    // Registers the recorder types, gives the stream info kMaxBlock as its block size and a tempo
    // of 120, and sizes the two output buffers. When fakeOwner is set, the patch is a FakeOwner
    // and owner_ keeps a plain pointer to it.
    registerHarnessModules();
    int32_t block = kMaxBlock;
    info_.setSampleRate(&sampleRate);
    info_.setBlockSize(&block);
    info_.setTempo(120.0);
    streams_.configure(kMaxBlock, 2, 2);
    left_.assign(kMaxBlock, 0.0f);
    right_.assign(kMaxBlock, 0.0f);
    if (fakeOwner) {
        auto owner = std::make_unique<FakeOwner>(&info_, &streams_);
        owner_ = owner.get();
        patch_ = std::move(owner);
    } else {
        patch_ = std::make_unique<VyPatch>(nullptr, &info_, nullptr, nullptr, &streams_);
    }
    // The block-start counter is global, so it is reset to keep an earlier rig's count from
    // leaking into this one.
    setBlockStartSample(0);
}

// The patch is destroyed first in the body, before the stream info and stream manager it was given
// are destroyed, whatever the member order.
MidiRig::~MidiRig() { patch_.reset(); }

// An unknown type name gives nullptr. Otherwise the part is appended after the existing parts, and
// a non-zero nested value is set as its part flags. The returned module belongs to the record held
// by the patch.
zpDSP* MidiRig::add(const char* type, int32_t nested) {
    auto* record = new PartRecord();
    createModuleByName(record, type, patch_.get(), &info_);
    if (!record->module) {
        delete record;
        return nullptr;
    }
    record->buildParameterEntries();
    const int32_t position = patch_->getPartCount();
    if (!patch_->insertPartRecord(position, record)) {
        PartRecord::free(record);
        return nullptr;
    }
    if (nested) patch_->setPartFlags(position, nested);
    return record->module;
}

PartRecord* MidiRig::record(int32_t index) {
    // Reads the part chain under its read guard; index is not range-checked.
    PartChain::ReadGuard guard(patch_->partChain);
    return patch_->partChain.readable()[index].record;
}

void MidiRig::sendMidi(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t message[3] = {status, data1, data2};
    // The three bytes go to the patch at offset 0, ahead of the next render.
    patch_->processMidi(message, 0, false);
}

// Frames are clamped to 0 through kMaxBlock, and now_ and the transport advance by the clamped
// count. A single call therefore never renders more than kMaxBlock frames.
void MidiRig::render(int32_t frames) {
    frames = std::clamp(frames, 0, kMaxBlock);
    setBlockStartSample(now_);
    float* outs[2] = {left_.data(), right_.data()};
    streams_.beginBlock(nullptr, outs, frames, 0);
    uint32_t flags = 0;
    float** io = streams_.getScratchChannels();
    patch_->process(ProcessBlockArgs{io, io, frames, &flags, 0});
    streams_.endBlock(frames, 0);
    lastFlags_ = flags;
    now_ += frames;
    if (info_.isPlaying()) info_.advance(frames);
}

// Splits a long run into blocks; 4800 frames at 256 give 18 blocks of 256 and a last block of 192.
void MidiRig::renderFrames(int64_t frames, int32_t blockSize) {
    while (frames > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, blockSize));
        render(n);
        frames -= n;
    }
}

// Only modules that are VyMidiPart can be seeded; any other module returns false.
bool seedModuleRandom(zpDSP* module, uint32_t seed) {
    auto* part = dynamic_cast<VyMidiPart*>(module);
    if (!part) return false;
    part->random.seed(seed);
    return true;
}

// ---------------------------------------------------------------------------
// Scenarios

std::vector<LoggedEvent> renderScenario(int32_t blockSize, const ScenarioSetup& setup,
                                        const std::vector<TimedInput>& inputs, int64_t totalFrames,
                                        const ScenarioOptions& options) {
    // Each run gets a fresh rig starting at sample 0. Every part is seeded with the same seed
    // before prepare, so runs with different block sizes draw the same random numbers.
    MidiRig rig(options.sampleRate);
    rig.stream().setTempo(options.tempo);
    rig.stream().setPlaying(options.playing);
    RecordingModule* recorder = setup(rig);
    EXPECT_NE(recorder, nullptr);
    if (!recorder) return {};
    for (int32_t i = 0; i < rig.patch().getPartCount(); ++i) seedModuleRandom(rig.patch().getPartModule(i), options.seed);
    rig.prepare();

    size_t next = 0;
    int64_t t = 0;
    while (t < totalFrames) {
        // Ends the current host block on the next multiple of blockSize: with t = 100 and
        // blockSize = 64, blockEnd is 128.
        const int64_t blockEnd = std::min(totalFrames, (t / blockSize + 1) * blockSize);
        // The host block is cut at each input event, which is sent before the piece it starts.
        while (t < blockEnd) {
            // Inputs are expected in sample order; every input due at or before t is sent before
            // the piece starting at t.
            while (next < inputs.size() && inputs[next].sample <= t) {
                const TimedInput& in = inputs[next++];
                rig.sendMidi(in.status, in.data1, in.data2);
            }
            int64_t end = blockEnd;
            // An input inside the block cuts the piece short. An input at 100 with 64-frame blocks
            // gives pieces 64 to 100 and then 100 to 128, with the input sent between them.
            if (next < inputs.size() && inputs[next].sample < end) end = inputs[next].sample;
            rig.render(static_cast<int32_t>(end - t));
            t = end;
        }
    }
    std::vector<LoggedEvent> out = recorder->log;
    for (LoggedEvent& e : out) {
        // Only the compared bytes count.
        for (int32_t i = options.compareBytes; i < 52; ++i) e.bytes[i] = 0;
        e.size = std::min(e.size, options.compareBytes);
    }
    return out;
}

std::vector<LoggedEvent> expectBlockSizeInvariant(const ScenarioSetup& setup,
                                                  const std::vector<TimedInput>& inputs,
                                                  int64_t totalFrames, const ScenarioOptions& options) {
    // Block size 512 is the reference, and sizes 1, 7, 64 and 4096 must give the same log; the
    // reference is returned for further checks.
    const std::vector<LoggedEvent> reference = renderScenario(512, setup, inputs, totalFrames, options);
    for (int32_t block : {1, 7, 64, 4096}) {
        const std::vector<LoggedEvent> events = renderScenario(block, setup, inputs, totalFrames, options);
        EXPECT_TRUE(events == reference) << "block size " << block << " gives\n"
                                         << describe(events) << "instead of\n" << describe(reference);
    }
    return reference;
}

// ---------------------------------------------------------------------------
// Standard MIDI file checks

std::optional<std::string> dumpWithMido(const uint8_t* bytes, int32_t size) {
    // Returns nullopt when python3 or mido is unavailable so a test can skip. Otherwise it runs
    // the check script from the source tree on a temporary copy of the bytes, then deletes that
    // copy.
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) return std::nullopt;
    const std::filesystem::path script =
        std::filesystem::path(RUX_SOURCE_DIR) / "tests" / "engine" / "midi_file_check.py";
    const std::filesystem::path file = writeTemp(bytes, size);
    auto text = runCommand("/usr/bin/python3 '" + script.string() + "' dump '" + file.string() + "' 2>&1");
    std::filesystem::remove(file);
    return text;
}

std::optional<std::string> dumpWithMidicsv(const uint8_t* bytes, int32_t size) {
    // Returns nullopt when midicsv is not installed; otherwise it returns the tool's output with
    // stderr merged in.
    if (std::system("command -v midicsv >/dev/null 2>&1") != 0) return std::nullopt;
    const std::filesystem::path file = writeTemp(bytes, size);
    auto text = runCommand("midicsv '" + file.string() + "' 2>&1");
    std::filesystem::remove(file);
    return text;
}

// Needs python3 with mido. The table text goes to one temporary file and the script writes the
// MIDI file to another; the output is read back only if the command succeeded, and both files are
// removed.
std::optional<std::vector<uint8_t>> smfFromTable(const std::string& table) {
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) return std::nullopt;
    const std::filesystem::path script =
        std::filesystem::path(RUX_SOURCE_DIR) / "tests" / "modules" / "midi" / "harness" / "smf_table.py";
    const std::filesystem::path tableFile = writeTemp(reinterpret_cast<const uint8_t*>(table.data()),
                                                      static_cast<int32_t>(table.size()));
    // Created empty first so the script gets a unique path that already exists.
    const std::filesystem::path out = writeTemp(nullptr, 0);
    const auto result = runCommand("/usr/bin/python3 '" + script.string() + "' '" + tableFile.string() + "' '" +
                                   out.string() + "' 2>&1");
    std::filesystem::remove(tableFile);
    std::optional<std::vector<uint8_t>> bytes;
    if (result) {
        std::ifstream in(out, std::ios::binary);
        bytes = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(out);
    return bytes;
}

// ---------------------------------------------------------------------------
// Pattern-model driver

PatternModelDriver::Operations PatternModelDriver::operationsOf(NewUndoableSequencerDataModel* undoable,
                                                                MacroActionSequencerDataModel* macros,
                                                                RandomizableSequencerDataModel* randomizable,
                                                                std::function<Bytes()> snapshot) {
    // A lambda is set only for each interface given; a missing one leaves its std::function empty,
    // and calling it throws. The lambdas hold raw pointers, so the models must outlive the
    // Operations.
    Operations o;
    o.snapshot = std::move(snapshot);
    if (undoable) {
        o.canUndo = [undoable] { return undoable->canUndo(); };
        o.undo = [undoable] { undoable->undo(); };
        o.redo = [undoable] { undoable->redo(); };
    }
    if (macros) o.revert = [macros] { macros->revertPattern(); };
    if (randomizable) {
        o.randomize = [randomizable] { randomizable->randomize(); };
        o.back = [randomizable] { randomizable->previousRandomization(); };
        o.forward = [randomizable] { randomizable->nextRandomization(); };
    }
    return o;
}

// Listener callback whose user pointer is the driver itself; every code is appended to codes, and
// 0 is returned.
int PatternModelDriver::record(void* user, int32_t code) {
    static_cast<PatternModelDriver*>(user)->codes.push_back(code);
    return 0;
}

// The edit must change the snapshot; undo must then restore the earlier snapshot exactly and redo
// the later one, which is returned.
PatternModelDriver::Bytes PatternModelDriver::expectEditUndoRedo(const std::function<void()>& edit) {
    const Bytes before = ops_.snapshot();
    edit();
    const Bytes after = ops_.snapshot();
    EXPECT_NE(before, after) << "the edit changes the record";
    EXPECT_TRUE(ops_.canUndo()) << "an edit can be undone";
    ops_.undo();
    EXPECT_TRUE(ops_.snapshot() == before) << "undo gives back the record before the edit";
    ops_.redo();
    EXPECT_TRUE(ops_.snapshot() == after) << "redo gives back the record after the edit";
    return after;
}

void PatternModelDriver::expectRevertTo(const Bytes& saved) {
    ASSERT_TRUE(ops_.revert);
    ops_.revert();
    EXPECT_TRUE(ops_.snapshot() == saved) << "revert gives back the pattern as loaded";
}

// Randomizes rounds times and keeps each snapshot, then steps back rounds minus one times and
// forward again, checking each stop. With 3 rounds it goes back to result 1 and then 0, and
// forward to 1 and then 2.
std::vector<PatternModelDriver::Bytes> PatternModelDriver::expectRandomizeBrowse(int rounds,
                                                                               const std::function<void()>& seed) {
    std::vector<Bytes> results;
    if (!ops_.randomize) {
        ADD_FAILURE() << "no randomize operation";
        return results;
    }
    if (seed) seed();
    for (int i = 0; i < rounds; ++i) {
        ops_.randomize();
        results.push_back(ops_.snapshot());
    }
    for (int i = rounds - 2; i >= 0; --i) {
        ops_.back();
        EXPECT_TRUE(ops_.snapshot() == results[static_cast<size_t>(i)]) << "back to result " << i;
    }
    for (int i = 1; i < rounds; ++i) {
        ops_.forward();
        EXPECT_TRUE(ops_.snapshot() == results[static_cast<size_t>(i)]) << "forward to result " << i;
    }
    return results;
}

namespace {

void putGrooveWord(std::vector<uint8_t>& image, size_t at, int32_t v, bool bigEndian) {
    const auto u = static_cast<uint32_t>(v);
    // Writes four bytes, most significant first when bigEndian: 0x01020304 becomes 01 02 03 04 in
    // big-endian order and 04 03 02 01 in little-endian order.
    for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(u >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// Rounds beats times 960000 to the nearest tick, so 0.5 beats gives 480000.
int32_t grooveTicks(double beats) { return static_cast<int32_t>(std::llround(beats * 960000.0)); }

} // namespace

std::vector<uint8_t> grooveTemplateImage(const std::vector<GrooveTemplateEvent>& events, int32_t lengthBeats,
                                         bool bigEndian, uint8_t extra) {
    // The image is 86 + extra bytes plus 43 per event; one event with extra = 0 gives 129 bytes.
    // The event count and the length word sit at different offsets depending on byte order.
    std::vector<uint8_t> image(86 + extra + 43 * events.size(), 0);
    image[39] = 'g';
    image[40] = 't';
    image[61] = bigEndian ? 0 : static_cast<uint8_t>(events.size());
    image[68] = bigEndian ? static_cast<uint8_t>(events.size()) : 0;
    image[72] = extra;
    putGrooveWord(image, bigEndian ? 57 : 53, lengthBeats, bigEndian);
    for (size_t i = 0; i < events.size(); ++i) {
        // Each event's three tick words lie 8 bytes apart, moved 4 bytes further in for big-endian
        // images.
        const size_t r = 86 + extra + 43 * i + (bigEndian ? 4 : 0);
        putGrooveWord(image, r, grooveTicks(events[i].start), bigEndian);
        putGrooveWord(image, r + 8, grooveTicks(events[i].target), bigEndian);
        putGrooveWord(image, r + 16, grooveTicks(events[i].end), bigEndian);
        // The velocity offset is measured from the record start without the big-endian shift of 4,
        // giving 32 or 33.
        image[86 + extra + 43 * i + (bigEndian ? 33 : 32)] = events[i].velocity;
    }
    return image;
}

} // namespace midiharness
