// The engine instance: engine settings and their state text, the CPU limiter,
// the patch list and its hand-over to the audio thread, MIDI routing, program
// changes and system-exclusive messages.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyInstance.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "tests/support/AllocationCounter.h"

using namespace Rux::Vy;

namespace {

constexpr int32_t kBlock = 512;

// An instance whose hooks record their calls.
class TestInstance : public VyInstance {
public:
    // Reserving room lets setParameter record up to 64 calls without growing the vector, so
    // BlocksAndMidiAllocateNothing can run the SysEx path that ends here inside its allocation
    // scope.
    TestInstance(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyInstance(parent, streamInfo) {
        ownParameters.reserve(64);  // recorded from the audio path, which must not allocate
    }

    // One recorded program-change report. Defaulted equality lets a whole vector of reports be
    // compared in a single EXPECT_EQ.
    struct Program {
        int32_t channel, bank, program;
        bool unchanged;
        bool operator==(const Program&) const = default;
    };
    // Reports are appended in the order the instance delivers them.
    // ProgramChangesAreReportedOnIdle expects none until idle runs.
    void onProgramChanged(int32_t channel, int32_t bank, int32_t program, bool unchanged) override {
        programs.push_back({channel, bank, program, unchanged});
    }
    // Records the General MIDI mode set by a SysEx message: the cases expect 1 for General MIDI
    // on, 2 for General MIDI 2 on and 0 for off.
    void setGeneralMidiMode(int32_t mode) override { midiModes.push_back(mode); }
    // Records the instance's own parameter writes. This is how SysEx master volume and tuning
    // messages become visible to the tests, as an index and a normalized value.
    void setParameter(int32_t index, float value) override { ownParameters.push_back({index, value}); }

    // Overwrites the instance's record of the last block, its cost in ticks and its largest size,
    // so the next process call runs the CPU limiter as if that block had cost this much. The block
    // after that is measured again, so the cap recovers once the override is not repeated.
    void setLastBlock(int64_t ticks, int32_t largest) {
        lastBlockTicks_ = ticks;
        largestBlock_ = largest;
    }
    // Counts the patches forEachListedPatch visits. A removed patch is still visited until the
    // next block unlinks it.
    int32_t listedCount() const {
        int32_t n = 0;
        forEachListedPatch([&](VyPatch*) { ++n; });
        return n;
    }
    // Scans the whole list without stopping at a match. Returns true when the given patch is among
    // the visited entries.
    bool isListed(const VyPatch* patch) const {
        bool found = false;
        forEachListedPatch([&](VyPatch* p) { found = found || p == patch; });
        return found;
    }

    // Filled only by onProgramChanged. Tests clear it between checks.
    std::vector<Program> programs;
    std::vector<int32_t> midiModes;
    struct Parameter {
        int32_t index;
        float value;
    };
    std::vector<Parameter> ownParameters;
};

// Counts the source-destroyed notices of the patches it watches.
class ReleaseCounter : public zpObserver {
public:
    // Holds a pointer to the fixture's counter rather than a count of its own, so all watched
    // patches add to one total.
    explicit ReleaseCounter(std::atomic<int>* count) : count_(count) {}
    void notify(rux::Node*, int32_t what, int32_t, float, void*, int32_t) override {
        // Other notices are ignored, so the count covers destruction only. The exact-count checks
        // in the tests rest on this.
        if (what == NotifySourceDestroyed) ++*count_;
    }

private:
    std::atomic<int>* count_;
};

// A part that counts the notes and data it receives.
class NoteCounter : public zpDSP {
public:
    explicit NoteCounter(zpDSP_Parent* parent) : zpDSP(parent, nullptr) {}
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        // Masking off the channel nibble counts note-on status bytes on every channel. Other
        // messages are accepted but not counted.
        if ((m[0] & 0xF0) == VyPatch::kNoteOnEventStatus) ++notes;
        return true;
    }
    // Accepts only the "Vysd" id and counts each one, so
    // ContentRenameAndReloadReachTheCurrentPatch can see a reload reach this part. Any other id
    // returns false.
    bool setData(int32_t id, const void*, int32_t) override {
        if (id == rux::fourCC("Vysd")) ++reloads;
        return id == rux::fourCC("Vysd");
    }
    std::atomic<int> notes{0};
    int reloads = 0;
};

// A part that writes a constant into the first two channels.
class ConstantSource : public zpDSP {
public:
    explicit ConstantSource(zpDSP_Parent* parent) : zpDSP(parent, nullptr) {}
    // Fills the requested frames from args.offset on both channels. It then reports through the
    // flags that the outputs hold sound and must not be cleared.
    // ListedPatchesRenderIntoTheHostOutputs expects 0.5 at both ends of the host block.
    int32_t process(const ProcessBlockArgs& args) override {
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < args.numFrames; ++i) args.outputs[ch][args.offset + i] = 0.5f;
        *args.flags &= ~(BlockFlags::OutputSilent | BlockFlags::ClearOutputs);
        return 0;
    }
};

// Every test gets a fresh instance on a 48 kHz, 512-frame stream with two inputs and two outputs.
// It also gets two zeroed host channel buffers, each one block long.
class InstanceTest : public ::testing::Test {
protected:
    InstanceTest() {
        const float rate = 48000.0f;
        const int32_t block = kBlock;
        const int32_t two = 2;
        streamInfo.setSampleRate(&rate);
        streamInfo.setBlockSize(&block);
        streamInfo.setNumInputs(&two);
        streamInfo.setNumOutputs(&two);
        instance = std::make_unique<TestInstance>(nullptr, &streamInfo);
        // The instance has no parent, and prepare takes the same stream info. The CPU budgets
        // checked later follow from its 48000 Hz rate.
        instance->prepare(&streamInfo);
        for (auto& channel : host) channel.assign(kBlock, 0.0f);
        // The outputs point into the host vectors, which are never resized, so the pointers stay
        // valid. processBlock writes through them and the tests read host.
        outputs[0] = host[0].data();
        outputs[1] = host[1].data();
    }
    // Resetting in the body destroys the instance, and every patch it still holds, while released
    // is still alive. Members are destroyed in reverse order, so without this released would be
    // gone before instance and the observers would count into a destroyed atomic.
    ~InstanceTest() override { instance.reset(); }

    // A patch built on the instance's services (not listed).
    VyPatch* makePatch() {
        // Uses the same content store, voice manager and stream manager as the instance, so the
        // patch shares voices and streams with the listed patches. It is not listed until addPatch
        // or setPatch.
        return new VyPatch(instance.get(), &streamInfo, instance->getContent(), instance->getVoiceManager(),
                           instance->getStreamManager());
    }
    // An unlisted patch with one instrument part.
    VyPatch* makePlayingPatch(NoteCounter** part = nullptr) {
        VyPatch* patch = makePatch();
        // A one-entry chain: the record carries the part module and its type, and it goes into
        // slot 0 before the chain is installed on the patch.
        PartChainEntry* array = PartChain::allocateArray(1);
        auto* record = new PartRecord;
        auto* counter = new NoteCounter(patch);
        record->module = counter;
        record->typeName = "Counter";
        // Kind 2 with receivesMidi set gives a part that MIDI reaches, as the note counts in the
        // MIDI tests show. ConstantSource uses kind 3 and leaves receivesMidi unset.
        record->kind = 2;
        record->receivesMidi = 1;
        record->buildParameterEntries();
        array[0].record = record;
        patch->installLoadedChain(array, 1);
        if (part) *part = counter;
        return patch;
    }
    // The same, listed and taken over by one block.
    VyPatch* addPlayingPatch(NoteCounter** part = nullptr) {
        // The block after addPatch makes the audio thread take the patch over. Tests therefore
        // start from a patch that is listed and has been rendered once.
        VyPatch* patch = makePlayingPatch(part);
        instance->addPatch(patch);
        processBlock();
        return patch;
    }
    // Each call installs a new counter observer on the patch, and all of them add to the fixture's
    // released total.
    void watch(VyPatch* patch) { patch->setObserver(new ReleaseCounter(&released)); }

    // Runs with no inputs, offset 0 and cleared flags, and returns what process returns. frames
    // defaults to a full block, the size of the host buffers.
    int32_t processBlock(int32_t frames = kBlock) {
        uint32_t flags = 0;
        return instance->process(ProcessBlockArgs{nullptr, outputs, frames, &flags, 0});
    }
    // Packs up to three bytes into a zero-padded three-byte message, so a program change written
    // {0xC0, 9} is sent as C0 09 00. Bus and external flag go straight to processMidi.
    bool midi(std::initializer_list<int> bytes, int32_t bus = 0, bool external = true) {
        uint8_t m[3] = {0, 0, 0};
        size_t i = 0;
        for (int b : bytes) m[i++] = static_cast<uint8_t>(b);
        return instance->processMidi(m, bus, external);
    }
    // A message in a heap block of exactly its size.
    bool sized(std::initializer_list<int> bytes) {
        // The block is exactly the message length, so a read past the given size leaves the
        // allocation instead of landing in padding.
        std::unique_ptr<uint8_t[]> m(new uint8_t[bytes.size()]);
        size_t i = 0;
        for (int b : bytes) m[i++] = static_cast<uint8_t>(b);
        return instance->processMidiMessage(m.get(), static_cast<int32_t>(bytes.size()), 0, true);
    }

    // Must outlive instance, because the instance and its patches were built with a pointer to it.
    zpStreamInfo streamInfo;
    std::unique_ptr<TestInstance> instance;
    std::vector<float> host[2];
    float* outputs[2] = {};
    // Incremented by ReleaseCounter each time a watched patch sends its destroyed notice.
    std::atomic<int> released{0};
};

// ---------------------------------------------------------------------------
// Engine settings

TEST_F(InstanceTest, ResourcesAndSettingsStartAtTheirDefaults) {
    // A new instance has content, stream and voice managers. Its voice pool reaches index 1023,
    // and all three voice limits are 1024 before any setting is touched.
    ASSERT_NE(instance->getContent(), nullptr);
    ASSERT_NE(instance->getStreamManager(), nullptr);
    VyVoiceManager* voices = instance->getVoiceManager();
    ASSERT_NE(voices, nullptr);
    EXPECT_EQ(voices->voiceLimit, 1024);
    EXPECT_EQ(voices->cpuCap, 1024);
    EXPECT_EQ(voices->maxPolyphony, 1024);
    EXPECT_NE(voices->voiceAt(1023), nullptr);

    // Each of the six knob rows holds its default controller number over 119, so 91 becomes 91/119
    // ≈ 0.765. The two keyswitch rows hold 24/127 and 84/127, matching the integer getters below.
    const float defaults[15] = {0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 91.0f / 119, 93.0f / 119, 74.0f / 119,
                                71.0f / 119, 73.0f / 119, 72.0f / 119, 24.0f / 127, 84.0f / 127, 0.5f, 1.0f};
    for (int32_t i = 0; i < 15; ++i) EXPECT_NEAR(instance->getEngineParameter(i), defaults[i], 1e-6) << i;
    const int32_t knobs[6] = {91, 93, 74, 71, 73, 72};
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(instance->getKnobDefaultController(k), knobs[k]);
    EXPECT_EQ(instance->getKeyswitchStart(0), 24);
    EXPECT_EQ(instance->getKeyswitchStart(1), 84);
    // Row 13 at its 0.5 default gives octave base 3.
    EXPECT_EQ(zpParameterTypeNote::noteOctaveBase.load(), 3);

    const ParameterInfo* row = instance->getEngineParameterInfo(14);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->key, "MaxCPUUsage");
    EXPECT_STREQ(row->displayName, "Max CPU Usage");
    // Row 22 is the last view group name. It has a key but no display name and no type, and
    // reading row 15, the first name, as a value gives 0.
    const ParameterInfo* name = instance->getEngineParameterInfo(22);
    EXPECT_STREQ(name->key, "ViewGroupName8");
    EXPECT_EQ(name->displayName, nullptr);
    EXPECT_EQ(name->type, nullptr);
    EXPECT_EQ(instance->getEngineParameter(15), 0.0f);
    EXPECT_EQ(instance->dataIdForByte(2), 31);
}

// Setting an engine row writes through to the listed patch: row 0 to parameter 73, row 1 to 75,
// row 2 to 74 and row 4 to 84. Row 0 also sets the master volume.
TEST_F(InstanceTest, EngineParametersReachTheListedPatches) {
    VyPatch* patch = addPlayingPatch();
    struct Case {
        int32_t row, patchIndex;
        float value;
    } const cases[] = {{0, 73, 0.25f}, {1, 75, 0.75f}, {2, 74, 0.625f}, {4, 84, 1.0f}};
    for (const Case& c : cases) {
        instance->setEngineParameter(c.row, c.value);
        EXPECT_FLOAT_EQ(instance->getEngineParameter(c.row), c.value);
        EXPECT_FLOAT_EQ(patch->getParameter(c.patchIndex), c.value);
    }
    EXPECT_FLOAT_EQ(instance->getMasterVolume(), 0.25f);
}

TEST_F(InstanceTest, MaxPolyphonyAndOctaveDisplay) {
    const zpParameterType* type = instance->getEngineParameterInfo(3)->type;
    // Row 3 is stepped. fromStepIndex(100) gives the row value meaning 100 voices, and setting it
    // moves both maxPolyphony and voiceLimit to 100 while the row reads back the same value.
    instance->setEngineParameter(3, type->fromStepIndex(100));
    EXPECT_EQ(instance->getVoiceManager()->maxPolyphony, 100);
    EXPECT_EQ(instance->getVoiceManager()->voiceLimit, 100);
    EXPECT_FLOAT_EQ(instance->getEngineParameter(3), type->fromStepIndex(100));

    // Row 13 sets the shared octave base used for note display: 0.0 gives 0, 0.5 gives 3 and 1.0
    // gives 4.
    instance->setEngineParameter(13, 0.0f);
    EXPECT_EQ(zpParameterTypeNote::noteOctaveBase.load(), 0);
    instance->setEngineParameter(13, 1.0f);
    EXPECT_EQ(zpParameterTypeNote::noteOctaveBase.load(), 4);
    EXPECT_FLOAT_EQ(instance->getEngineParameter(13), 1.0f);
    instance->setEngineParameter(13, 0.5f);
    EXPECT_EQ(zpParameterTypeNote::noteOctaveBase.load(), 3);

    instance->setEngineParameter(15, 1.0f);  // not a value row: nothing happens
    instance->setEngineParameter(-1, 1.0f);
}

// The cases fit a low budget of 20 + 70·x percent and a high budget 10 points above it. Each is
// turned into clock ticks per frame at 48000 Hz and truncated. With a 10 MHz clock, x = 0.5 gives
// 55 %: 10e6 × 0.55 / 48000 ≈ 114.6, so 114 ticks; 65 % gives 135.
TEST_F(InstanceTest, CpuBudgetFromMaxCpuUsage) {
    const double ticksPerSecond = static_cast<double>(rux::platform::highResolutionFrequency());
    struct Case {
        float x;
        double percent;
    } const cases[] = {{0.0f, 20.0}, {0.5f, 55.0}, {1.0f, 90.0}};
    for (const Case& c : cases) {
        instance->setMaxCpuUsage(c.x);
        EXPECT_EQ(instance->getLowTicksPerFrame(),
                  static_cast<int64_t>(ticksPerSecond * c.percent * 0.01 / 48000.0));
        EXPECT_EQ(instance->getHighTicksPerFrame(),
                  static_cast<int64_t>(ticksPerSecond * (c.percent + 10.0) * 0.01 / 48000.0));
        EXPECT_FLOAT_EQ(instance->getEngineParameter(14), c.x);
    }
}

// A voice user that records which stop its voices get.
class StopRecorder : public VyVoiceUser {
public:
    // Counts soft stops before passing them to the base class, so the limiter test can tell a
    // release through stopVoice from a voice stopped another way.
    void stopVoice(VyVoice* voice, int* report) override {
        ++softStops;
        VyVoiceUser::stopVoice(voice, report);
    }
    int softStops = 0;
};

TEST_F(InstanceTest, CpuLimiterStopsVoicesOnlyWhileOverloaded) {
    VyVoiceManager* voices = instance->getVoiceManager();
    const int64_t budget = instance->getLowTicksPerFrame();
    const int64_t soft = instance->getHighTicksPerFrame();

    // Overloaded without active voices: no limiting.
    instance->setLastBlock(budget * kBlock * 4, kBlock);
    // Four times the low budget over a full block is an overload, but with no active voice the
    // limiter leaves the cap at 1024.
    processBlock();
    EXPECT_EQ(voices->cpuCap, 1024);

    // Ties the user to the instance's voice manager, so the 20 voices allocated below count in its
    // activeCount.
    PatchVoiceAccounting accounting;
    accounting.voiceManager = voices;
    accounting.maxPolyphony = 0;
    StopRecorder user;
    user.attach(&accounting);
    for (int i = 0; i < 20; ++i) ASSERT_NE(user.allocateVoice(0, nullptr), nullptr);
    ASSERT_EQ(voices->activeCount, 20);

    // Ticks are judged per frame over the 512-frame block. Above the high budget one voice is
    // stopped outright without stopVoice. Between the low and high budgets one voice goes through
    // stopVoice. In both cases the cap drops to the voices left, 19 and then 18, and voiceLimit
    // follows it.
    struct Case {
        const char* what;
        int64_t ticks;
        int32_t active, cap, softStops;
    } const cases[] = {
        {"far over budget: a voice is stopped at once", soft * kBlock + 1, 19, 19, 0},
        {"within the soft band: a voice is released", (budget + soft) / 2 * kBlock + 1, 18, 18, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user.softStops = 0;
        instance->setLastBlock(c.ticks, kBlock);
        processBlock();
        EXPECT_EQ(voices->activeCount, c.active);
        EXPECT_EQ(voices->cpuCap, c.cap);
        EXPECT_EQ(voices->voiceLimit, c.cap);
        EXPECT_EQ(user.softStops, c.softStops);
    }
    // The block just processed was cheap: the cap returns to 1024.
    processBlock();
    // This time process measured its own block, found it under budget, and the cap returned to
    // 1024.
    EXPECT_EQ(voices->cpuCap, 1024);
    EXPECT_EQ(voices->voiceLimit, 1024);
    // Frees the remaining voices before user and accounting go out of scope.
    user.freeAllVoices();
}

// ---------------------------------------------------------------------------
// Patch list

TEST_F(InstanceTest, PatchesAreListedRenderedAndReleasedOnIdle) {
    VyPatch* patch = addPlayingPatch();
    watch(patch);
    EXPECT_TRUE(instance->isListed(patch));
    EXPECT_FALSE(instance->isPatchListChanged());

    // removePatch returns true for a listed patch, sets its parameter 85 to 1 at once and marks
    // the list changed. Unlinking waits for the next block.
    EXPECT_TRUE(instance->removePatch(patch, 0));
    EXPECT_FLOAT_EQ(patch->getParameter(85), 1.0f);  // MIDI input disabled at once
    EXPECT_TRUE(instance->isPatchListChanged());
    EXPECT_TRUE(instance->isListed(patch));          // until the next block

    processBlock();
    EXPECT_FALSE(instance->isListed(patch));
    // The block unlinked the patch but did not release it. The first idle releases it, and a
    // second idle has nothing left to release.
    EXPECT_EQ(released.load(), 0);                   // never on the audio thread
    instance->idle();
    EXPECT_EQ(released.load(), 1);
    instance->idle();
    EXPECT_EQ(released.load(), 1);
}

TEST_F(InstanceTest, ListedPatchesRenderIntoTheHostOutputs) {
    VyPatch* patch = makePatch();
    PartChainEntry* array = PartChain::allocateArray(1);
    auto* record = new PartRecord;
    record->module = new ConstantSource(patch);
    record->typeName = "Constant";
    // Kind 3 with no MIDI flag: a part that only renders.
    record->kind = 3;
    record->buildParameterEntries();
    array[0].record = record;
    patch->installLoadedChain(array, 1);
    instance->addPatch(patch);
    // Eight blocks are 4096 frames, well past the 1500-frame fade-in, so both ends of the block
    // read the full 0.5.
    for (int i = 0; i < 8; ++i) processBlock();  // past the part's fade-in (1500 frames)
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(host[ch][0], 0.5f, 1e-3) << ch;
        EXPECT_NEAR(host[ch][kBlock - 1], 0.5f, 1e-3) << ch;
    }
    instance->removePatch(patch, 1);
    processBlock();
    // After removal the block renders no patch. Frame 10 is 0 because process clears the host
    // outputs first.
    EXPECT_EQ(host[0][10], 0.0f);  // outputs are cleared at the start of every block
}

// removePatch fails for a patch that was never added, yet it still sets the changed flag, which
// the next block clears. The test releases the patch itself because the instance never held it.
TEST_F(InstanceTest, RemovingAnUnlistedPatchFailsButMarksTheList) {
    VyPatch* patch = makePatch();
    EXPECT_FALSE(instance->removePatch(patch, 1));
    EXPECT_TRUE(instance->isPatchListChanged());
    processBlock();
    EXPECT_FALSE(instance->isPatchListChanged());
    patch->release();
}

TEST_F(InstanceTest, IdleReleasesOnePatchPerCall) {
    VyPatch* a = addPlayingPatch();
    VyPatch* b = addPlayingPatch();
    VyPatch* c = addPlayingPatch();
    watch(a);
    watch(b);
    watch(c);
    instance->removePatch(a, 1);
    instance->removePatch(c, 1);
    // One block unlinks both a and c, leaving only b. Each idle then releases a single pending
    // patch, so it takes two idles to release both.
    processBlock();
    EXPECT_EQ(instance->listedCount(), 1);
    EXPECT_TRUE(instance->isListed(b));
    instance->idle();
    EXPECT_EQ(released.load(), 1);
    instance->idle();
    EXPECT_EQ(released.load(), 2);
}

TEST_F(InstanceTest, SetPatchCarriesTheMixerSettingsOver) {
    VyPatch* first = makePatch();
    instance->setPatch(first);
    processBlock();
    // Mixer settings on the first patch: level, pan, MIDI channel and UI group.
    first->setParameter(3, 0.3f);    // Level
    first->setParameter(4, 0.2f);    // Pan
    first->setParameter(20, 0.25f);  // MidiChannel
    first->setParameter(112, 0.5f);  // UiGroup
    watch(first);

    VyPatch* second = makePatch();
    // setPatch makes the new patch current at once and copies those four parameters from the old
    // one. The old patch gets parameter 85 set to 1, like a removed patch. The list swap happens
    // on the next block, and the old patch is released on idle.
    instance->setPatch(second);
    EXPECT_EQ(instance->getCurrentPatch(0), second);
    for (int32_t index : {3, 4, 20, 112}) EXPECT_FLOAT_EQ(second->getParameter(index), first->getParameter(index));
    EXPECT_FLOAT_EQ(first->getParameter(85), 1.0f);
    processBlock();
    EXPECT_FALSE(instance->isListed(first));
    EXPECT_TRUE(instance->isListed(second));
    instance->idle();
    EXPECT_EQ(released.load(), 1);
}

TEST_F(InstanceTest, RemovingTheSoloedPatchEndsSolo) {
    VyPatch* soloed = addPlayingPatch();
    VyPatch* other = addPlayingPatch();
    // Parameter 1 of a listed patch turns solo on. The other listed patch then reads 1 at its
    // parameter 86.
    soloed->setParameter(1, 1.0f);
    EXPECT_TRUE(instance->isSoloActive());
    EXPECT_FLOAT_EQ(other->getParameter(86), 1.0f);
    instance->removePatch(soloed, 1);
    processBlock();
    // Unlinking the soloed patch ends solo on that block and sets the other patch's parameter 86
    // back to 0.
    EXPECT_FALSE(instance->isSoloActive());
    EXPECT_FLOAT_EQ(other->getParameter(86), 0.0f);
}

TEST_F(InstanceTest, CreatePatchFromStateText) {
    // Text that does not parse gives no patch and leaves no last-created patch.
    EXPECT_EQ(instance->createPatch("not a patch", 11), nullptr);
    EXPECT_EQ(instance->getLastCreatedPatch(), nullptr);

    instance->setEngineParameter(0, 0.25f);
    const char text[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VyPatch>\r\n</VyPatch>\r\n";
    // A bare patch root element is enough. The size leaves out the literal's terminator.
    VyPatch* patch = instance->createPatch(text, static_cast<int32_t>(sizeof text - 1));
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(instance->getLastCreatedPatch(), patch);
    // A new patch takes the current engine rows: its parameter 73 matches row 0, set to 0.25
    // above.
    EXPECT_FLOAT_EQ(patch->getParameter(73), 0.25f);
    EXPECT_FALSE(instance->isListed(patch));
    instance->addPatch(patch);
    // Adding the last-created patch clears getLastCreatedPatch and lists the patch without waiting
    // for a block.
    EXPECT_EQ(instance->getLastCreatedPatch(), nullptr);
    EXPECT_TRUE(instance->isListed(patch));

    // A null path and a path that is not found both give no patch.
    EXPECT_EQ(instance->loadPatchFromContent(nullptr), nullptr);
    EXPECT_EQ(instance->loadPatchFromContent("/no/such/patch.xml"), nullptr);
}

// One thread adds patches while another removes the newest ones and the audio
// thread unlinks them: added patches stay listed, removed ones are released
// exactly once.
TEST_F(InstanceTest, AddingWhileTheHeadIsRemovedKeepsEveryAddedPatch) {
    constexpr int kPatches = 120;
    std::vector<VyPatch*> patches;
    for (int i = 0; i < kPatches; ++i) {
        patches.push_back(makePatch());
        watch(patches.back());
    }
    std::atomic<bool> adding{true};
    std::atomic<int> added{0};
    // added publishes how many patches are in, so this thread removes patch i only after the adder
    // has added it.
    std::thread adder([&] {
        for (int i = 0; i < kPatches; ++i) {
            instance->addPatch(patches[i]);
            added = i + 1;
            std::this_thread::yield();
        }
        adding = false;
    });
    std::thread audio([&] {
        float left[kBlock], right[kBlock];
        float* out[2] = {left, right};
        // Renders blocks as long as the adder runs, unlinking removed patches while new ones are
        // still being pushed onto the list.
        while (adding.load()) {
            uint32_t flags = 0;
            instance->process(ProcessBlockArgs{nullptr, out, kBlock, &flags, 0});
        }
    });
    // Remove every even patch right after it was added, most often while it is the head.
    for (int i = 0; i < kPatches; i += 2) {
        while (added.load() <= i) std::this_thread::yield();
        // Each even patch has already been added, so removePatch must succeed even while the audio
        // thread unlinks or the adder pushes at the same moment.
        EXPECT_TRUE(instance->removePatch(patches[i], 1));
    }
    adder.join();
    audio.join();
    // Blocks run after the threads end take over any removals the audio thread had not yet seen.
    processBlock();
    processBlock();

    EXPECT_EQ(instance->listedCount(), kPatches / 2);
    for (int i = 0; i < kPatches; ++i) EXPECT_EQ(instance->isListed(patches[i]), i % 2 == 1) << i;
    // idle releases one patch per call, so 120 calls cover the 60 removed patches.
    for (int i = 0; i < kPatches; ++i) instance->idle();
    EXPECT_EQ(released.load(), kPatches / 2);
    instance.reset();  // releases the listed ones
    EXPECT_EQ(released.load(), kPatches);
}

// a has been unlinked but not yet released by idle, and b is still listed. Destroying the instance
// releases both, each exactly once.
TEST_F(InstanceTest, DestructionReleasesListedAndPendingPatches) {
    VyPatch* a = addPlayingPatch();
    VyPatch* b = addPlayingPatch();
    watch(a);
    watch(b);
    instance->removePatch(a, 1);
    processBlock();
    instance.reset();
    EXPECT_EQ(released.load(), 2);
}

// ---------------------------------------------------------------------------
// MIDI

TEST_F(InstanceTest, MidiIsRoutedToThePatchesOfItsBus) {
    NoteCounter* onA = nullptr;
    NoteCounter* onB = nullptr;
    addPlayingPatch(&onA);
    VyPatch* second = addPlayingPatch(&onB);
    // Parameter 21 at 1/8 puts the second patch on bus B, which is bus index 1.
    second->setParameter(21, 1.0f / 8.0f);  // bus "B"

    EXPECT_TRUE(midi({0x90, 60, 100}, 0));
    EXPECT_EQ(onA->notes.load(), 1);
    EXPECT_EQ(onB->notes.load(), 0);
    EXPECT_TRUE(midi({0x90, 62, 100}, 1));
    EXPECT_EQ(onB->notes.load(), 1);
    // midiEvent takes a size but no bus. The note reaches the first patch, whose count becomes 2.
    EXPECT_TRUE(instance->midiEvent(std::vector<uint8_t>{0x90, 64, 90}.data(), 5, false));  // always bus 0
    EXPECT_EQ(onA->notes.load(), 2);

    // A null message is rejected, and so are the status bytes 0xF8 and 0xFF. False means the
    // message was not passed on.
    EXPECT_FALSE(instance->processMidi(nullptr, 0, true));
    EXPECT_FALSE(midi({0xF8, 0, 0}));  // system real-time: not passed on
    EXPECT_FALSE(midi({0xFF, 0, 0}));
}

TEST_F(InstanceTest, CapturedNoteIsRecordedOnceWhenArmed) {
    NoteCounter* part = nullptr;
    addPlayingPatch(&part);
    midi({0x90, 60, 100});
    EXPECT_EQ(instance->getCapturedNote(), -1);  // capture off

    // Setting 0 arms capture. A velocity-0 note-on and a non-external note both leave it at 0.
    instance->setCapturedNote(0);
    midi({0x90, 61, 0});            // velocity 0: not captured
    midi({0x90, 62, 90}, 0, false);  // not external
    EXPECT_EQ(instance->getCapturedNote(), 0);
    midi({0x90, 63, 80});
    // The first qualifying note is stored as note × 256 + velocity: 63 × 256 + 80 = 16208. Later
    // notes do not overwrite it.
    EXPECT_EQ(instance->getCapturedNote(), 63 * 256 + 80);
    midi({0x90, 64, 70});
    EXPECT_EQ(instance->getCapturedNote(), 63 * 256 + 80);
    EXPECT_EQ(part->notes.load(), 4);

    // With swallowing on, the captured note is not passed to the part, though processMidi still
    // returns true. The next note reaches the part again.
    instance->setSwallowCapturedNote(true);
    instance->setCapturedNote(0);
    EXPECT_TRUE(midi({0x90, 65, 60}));
    EXPECT_EQ(part->notes.load(), 4);  // swallowed
    midi({0x90, 66, 60});
    EXPECT_EQ(part->notes.load(), 5);
}

TEST_F(InstanceTest, ProgramChangesAreReportedOnIdle) {
    NoteCounter* part = nullptr;
    VyPatch* patch = addPlayingPatch(&part);
    midi({0xB0, 0, 2});   // bank MSB
    midi({0xB0, 32, 5});  // bank LSB
    // Bank select on channel 0 builds bank MSB × 128 + LSB = 2 × 128 + 5 = 261 for the program
    // change that follows.
    midi({0xC0, 7});
    midi({0xC0, 9});      // the later change on the same channel wins
    midi({0xC3, 1});
    EXPECT_TRUE(instance->programs.empty());
    // Bank select and program change never reach the patch. The instance keeps the latest program
    // per channel and reports it on idle.
    EXPECT_EQ(patch->receivedEventCount, 0);  // bank and program messages stop here
    instance->idle();
    // Channel 3 never received a bank select, so its bank is 0.
    EXPECT_EQ(instance->programs, (std::vector<TestInstance::Program>{{0, 2 * 128 + 5, 9, false}, {3, 0, 1, false}}));

    instance->programs.clear();
    // A change is reported once: an idle with nothing new reports nothing.
    instance->idle();
    EXPECT_TRUE(instance->programs.empty());
    // Sending program 9 again on channel 0 is reported with unchanged set, and the bank is still
    // 261.
    midi({0xC0, 9});
    instance->idle();
    EXPECT_EQ(instance->programs, (std::vector<TestInstance::Program>{{0, 2 * 128 + 5, 9, true}}));
    (void)part;
}

TEST_F(InstanceTest, SystemExclusiveMessagesAreReadFromTheBytesThere) {
    VyPatch* patch = addPlayingPatch();
    // Each case gives the raw bytes and whether the patch should still receive them. It also gives
    // which own parameter should be written, with what value, and which General MIDI mode should
    // be set.
    struct Case {
        const char* what;
        std::vector<int> bytes;
        bool passedOn;
        int32_t parameter;  // own parameter set (-1: none)
        float value;
        int32_t midiMode;   // -1: none
    } const cases[] = {
        {"master volume", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, false, 73,
         static_cast<float>(8192.0 * 16385.0 / 268435456.0), -1},
        {"master volume, full", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F}, false, 73,
         static_cast<float>(16383.0 * 16385.0 / 268435456.0), -1},
        {"master fine tuning", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60}, false, 75, 12288.0f / 16384.0f, -1},
        {"master coarse tuning", {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x40}, false, 74, 0.5f, -1},
        {"master coarse tuning below the range", {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x10}, false, 74, 0.0f, -1},
        {"another device control id is swallowed", {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40}, false, -1, 0, -1},
        {"a data byte above 0x7F", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x80, 0x40}, true, -1, 0, -1},
        {"cut short after the id", {0xF0, 0x7F, 0x7F, 0x04, 0x01}, true, -1, 0, -1},
        {"three bytes", {0xF0, 0x7F, 0x7F}, true, -1, 0, -1},
        {"General MIDI off", {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, false, -1, 0, 0},
        {"General MIDI 2 on", {0xF0, 0x7E, 0x7F, 0x09, 0x03}, false, -1, 0, 2},
        {"General MIDI on", {0xF0, 0x7E, 0x7F, 0x09, 0x01}, false, -1, 0, 1},
        {"General MIDI cut short", {0xF0, 0x7E, 0x7F, 0x09}, true, -1, 0, -1},
        {"another SysEx", {0xF0, 0x41, 0x10, 0x42, 0x12}, true, -1, 0, -1},
    };
    // Device-control values come LSB first, then MSB. For volume, 00 40 is 0x40 × 128 = 8192,
    // scaled by 16385 / 2^28 to about 0.50003. 7F 7F gives 16383 × 16385 / 2^28 = (16384² − 1) /
    // 2^28, just under 1. Fine tuning divides by 16384, so 00 60 is 12288 / 16384 = 0.75. Coarse
    // tuning maps 40 to 0.5 and puts 10, below its range, at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance->ownParameters.clear();
        instance->midiModes.clear();
        const int32_t before = patch->receivedEventCount;
        // Copied into a block of the case's exact size, so a read past a cut-short message would
        // leave the allocation.
        std::unique_ptr<uint8_t[]> m(new uint8_t[c.bytes.size()]);
        for (size_t i = 0; i < c.bytes.size(); ++i) m[i] = static_cast<uint8_t>(c.bytes[i]);
        EXPECT_TRUE(instance->processMidiMessage(m.get(), static_cast<int32_t>(c.bytes.size()), 0, true));
        // Handled SysEx (volume, tuning, other device-control ids, General MIDI modes) is kept
        // from the patch. Cut-short, out-of-range and foreign messages reach it as one event.
        // processMidiMessage returns true in every case.
        EXPECT_EQ(patch->receivedEventCount - before, c.passedOn ? 1 : 0);
        if (c.parameter < 0) {
            EXPECT_TRUE(instance->ownParameters.empty());
        } else {
            ASSERT_EQ(instance->ownParameters.size(), 1u);
            EXPECT_EQ(instance->ownParameters[0].index, c.parameter);
            EXPECT_FLOAT_EQ(instance->ownParameters[0].value, c.value);
        }
        if (c.midiMode < 0) {
            EXPECT_TRUE(instance->midiModes.empty());
        } else {
            EXPECT_EQ(instance->midiModes, std::vector<int32_t>{c.midiMode});
        }
    }
    // The last coarse tuning case left transpose at 0. Fine tuning keeps the 0.75 from its case.
    EXPECT_FLOAT_EQ(instance->getMasterTranspose(), 0.0f);
    EXPECT_FLOAT_EQ(instance->getMasterFineTune(), 0.75f);
    // Through the three-byte interface a SysEx is never taken for a complete one.
    EXPECT_TRUE(sized({0xF0, 0x7E, 0x7F}));
}

// Random messages of random sizes, each in a heap block of exactly its size.
TEST_F(InstanceTest, RandomMessagesNeverCrash) {
    addPlayingPatch();
    VyPatch* other = addPlayingPatch();
    // Parameter 20 at 0.5 changes the second patch's MIDI channel, so channel filtering is
    // exercised too.
    other->setParameter(20, 0.5f);
    rux::platform::Random random(99);
    for (int i = 0; i < 30000; ++i) {
        // Sizes run from 1 to 9 bytes. Every third message starts as SysEx and every fifth gets
        // 0x7F as its second byte, steering many into the universal SysEx paths.
        const int size = 1 + random.next() % 9;
        std::unique_ptr<uint8_t[]> m(new uint8_t[static_cast<size_t>(size)]);
        for (int k = 0; k < size; ++k) m[k] = static_cast<uint8_t>(random.next() & 0xFF);
        if (i % 3 == 0) m[0] = 0xF0;
        if (i % 5 == 0 && size > 1) m[1] = 0x7F;
        // processMidi reads three bytes, so it gets only messages of at least that size. Buses 0
        // to 8 and both external flags are tried.
        if (size >= 3) {
            instance->processMidi(m.get(), random.next() % 9, (i & 1) != 0);
        }
        instance->processMidiMessage(m.get(), size, random.next() % 9, (i & 1) != 0);
        // Every 500 messages, a block and an idle take over pending changes and deliver program
        // reports.
        if (i % 500 == 0) {
            processBlock();
            instance->idle();
        }
    }
    SUCCEED();
}

TEST_F(InstanceTest, BlocksAndMidiAllocateNothing) {
    NoteCounter* part = nullptr;
    VyPatch* a = addPlayingPatch(&part);
    VyPatch* b = makePatch();
    // b is added but not yet taken over, so the first measured block must take it over without
    // allocating.
    instance->addPatch(b);  // taken over inside the measured block
    watch(a);
    const uint8_t sysEx[7] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x10, 0x20};

    // Counts heap allocations while the scope lives. Blocks, a note, bank select, program change,
    // pitch bend, a master volume SysEx and a removal all fall inside it.
    rux::test::AllocationScope scope;
    processBlock();
    midi({0x90, 60, 100});
    midi({0xB0, 0, 1});
    midi({0xC0, 3});
    midi({0xE0, 0, 64});
    instance->processMidiMessage(sysEx, 7, 0, true);
    processBlock();
    instance->removePatch(a, 1);
    processBlock();  // unlinks a (released later, on idle)
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(part->notes.load(), 1);
    // a was unlinked, but no idle ran, so nothing has been released yet.
    EXPECT_EQ(released.load(), 0);
}

// ---------------------------------------------------------------------------
// Data

TEST_F(InstanceTest, EngineStateTextIsWrittenAndReadBack) {
    instance->setEngineParameter(0, 0.25f);
    instance->setEngineParameter(14, 0.5f);
    // Id 17 is the third view group name. The five bytes have no terminator and are stored as
    // "Drums".
    const char name[] = {'D', 'r', 'u', 'm', 's'};  // no terminator
    ASSERT_TRUE(instance->setData(17, name, 5));

    int32_t size = 0;
    const auto* text = static_cast<const char*>(instance->getData(rux::fourCC("Vyin"), &size));
    ASSERT_NE(text, nullptr);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<VyInstance>\r\n"
        "\t<MasterVolume>0.2500</MasterVolume>\r\n"
        "\t<MasterFineTune>0.5000</MasterFineTune>\r\n"
        "\t<MasterTranspose>0.5000</MasterTranspose>\r\n"
        "\t<MaxPolyphony>1.0000</MaxPolyphony>\r\n"
        "\t<MaxCPUUsage>0.5000</MaxCPUUsage>\r\n"
        "\t<ViewGroupName3>Drums</ViewGroupName3>\r\n"
        "</VyInstance>\r\n";
    // Values are written with four decimals, one tab-indented element per line, with CRLF endings.
    // Row 4 and the unset names are left out.
    EXPECT_EQ(std::string(text, static_cast<size_t>(size)), expected);
    // The buffer holds a terminator just past the reported size.
    EXPECT_EQ(text[size], '\0');

    // A second instance on the same stream, never prepared, reads the text back into equal rows
    // and the same name.
    TestInstance copy(nullptr, &streamInfo);
    EXPECT_TRUE(copy.setData(rux::fourCC("Vyin"), text, size));
    for (int32_t row : {0, 1, 2, 3, 14}) EXPECT_FLOAT_EQ(copy.getEngineParameter(row), instance->getEngineParameter(row));
    EXPECT_STREQ(copy.getViewGroupName(2), "Drums");
}

TEST_F(InstanceTest, EngineStateElementsAreMatchedWithoutRegardToCase) {
    struct Case {
        const char* what;
        const char* text;
        float volume, bypass;
        const char* name1;  // null: no name
    } const cases[] = {
        {"lower-case names, BypassAllFX accepted",
         "<vyinstance><mastervolume>0.125</mastervolume><BYPASSALLFX>1</BYPASSALLFX>"
         "<viewgroupname1>Keys &amp; Pads</viewgroupname1><Other>3</Other></vyinstance>",
         0.125f, 1.0f, "Keys & Pads"},
        {"an element without text takes the row default", "<VyInstance><MasterVolume/></VyInstance>", 0.5f, 0.0f,
         "Old"},
        {"another root element is ignored", "<Patch><MasterVolume>0.9</MasterVolume></Patch>", 0.3f, 0.0f, "Old"},
        {"malformed text is ignored", "MasterVolume 0.9", 0.3f, 0.0f, "Old"},
        {"an empty name clears it", "<VyInstance><ViewGroupName1></ViewGroupName1></VyInstance>", 0.3f, 0.0f,
         nullptr},
    };
    // Each case starts from volume 0.3, row 4 at 0 and first name "Old", so a case that changes
    // nothing still shows those values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance->setEngineParameter(0, 0.3f);
        instance->setEngineParameter(4, 0.0f);
        instance->setData(15, "Old", 3);
        EXPECT_TRUE(instance->setData(rux::fourCC("Vyin"), c.text, static_cast<int32_t>(std::strlen(c.text))));
        EXPECT_FLOAT_EQ(instance->getEngineParameter(0), c.volume);
        EXPECT_FLOAT_EQ(instance->getEngineParameter(4), c.bypass);
        if (c.name1) {
            EXPECT_STREQ(instance->getViewGroupName(0), c.name1);
        } else {
            EXPECT_EQ(instance->getViewGroupName(0), nullptr);
        }
    }
    // Null data with size 0 still returns true.
    EXPECT_TRUE(instance->setData(rux::fourCC("Vyin"), nullptr, 0));
}

TEST_F(InstanceTest, OutOfRangeEngineStateValuesAreKeptToTheirRows) {
    const struct {
        const char* text;
        float volume, cpu;
    } cases[] = {
        {"<VyInstance><MaxCPUUsage>1e30</MaxCPUUsage><MasterVolume>-7</MasterVolume></VyInstance>", 0.0f, 1.0f},
        {"<VyInstance><MaxCPUUsage>-1e30</MaxCPUUsage><MasterVolume>nan</MasterVolume></VyInstance>", 0.5f, 0.0f},
    };
    // Values are limited to each row's range: 1e30 becomes 1, and -7 and -1e30 become 0. nan takes
    // the row default of 0.5. The high CPU budget derived from row 14 stays positive and under
    // 2^40 ticks per frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(instance->setData(rux::fourCC("Vyin"), c.text, static_cast<int32_t>(std::strlen(c.text))));
        EXPECT_FLOAT_EQ(instance->getEngineParameter(0), c.volume);
        EXPECT_FLOAT_EQ(instance->getEngineParameter(14), c.cpu);
        EXPECT_GT(instance->getHighTicksPerFrame(), 0);
        EXPECT_LT(instance->getHighTicksPerFrame(), int64_t{1} << 40);
    }
}

TEST_F(InstanceTest, ViewGroupNamesAreStoredTerminated) {
    int32_t size = -1;
    // An unset name gives null and a size of 0.
    EXPECT_EQ(instance->getData(15, &size), nullptr);
    EXPECT_EQ(size, 0);

    const char bytes[] = {'B', 'a', 's', 's'};
    // Four bytes without a terminator are stored with one added, so the size is 5. Five bytes that
    // already end in a terminator also give 5, not 6.
    EXPECT_TRUE(instance->setData(22, bytes, 4));
    const auto* name = static_cast<const char*>(instance->getData(22, &size));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Bass");
    EXPECT_EQ(size, 5);

    EXPECT_TRUE(instance->setData(22, "Lead", 5));  // with its terminator
    EXPECT_STREQ(static_cast<const char*>(instance->getData(22, &size)), "Lead");
    EXPECT_EQ(size, 5);

    EXPECT_TRUE(instance->setData(22, "X", 1));  // below 2 bytes: cleared
    EXPECT_EQ(instance->getData(22, &size), nullptr);
    // Id 23 is past the last name row, 22, so it is refused.
    EXPECT_FALSE(instance->setData(23, "Bass", 4));
    EXPECT_EQ(instance->getData(23, &size), nullptr);
}

TEST_F(InstanceTest, AuxSwitchesCheckSizeAndStream) {
    VyStreamManager* streams = instance->getStreamManager();
    const uint8_t on = 1;
    // auxM takes exactly one byte and sets auxToMain. A size of 2 or a null pointer is refused.
    EXPECT_TRUE(instance->setData(rux::fourCC("auxM"), &on, 1));
    EXPECT_EQ(streams->auxToMain.load(), 1);
    EXPECT_FALSE(instance->setData(rux::fourCC("auxM"), &on, 2));
    EXPECT_FALSE(instance->setData(rux::fourCC("auxM"), nullptr, 1));

    // auxo takes two 32-bit words: host channel, then the on flag. The cases fit aux stream =
    // channel / 2, so 5 gives 2 and 63 gives 31. Channel 64 and above is refused. Main and
    // negative channels are accepted but switch no stream, and fewer than 8 bytes are refused.
    struct Case {
        int32_t channel, on;
        int32_t size;
        bool result;
        int32_t stream;  // aux stream switched on (0: none)
    } const cases[] = {
        {2, 1, 8, true, 1},     // first host channel after the main pair
        {5, 1, 8, true, 2},
        {63, 1, 8, true, 31},   // the last aux stream
        {64, 1, 8, false, 0},   // beyond the aux streams
        {1000000, 1, 8, false, 0},
        {1, 1, 8, true, 0},     // a main channel
        {-7, 1, 8, true, 0},
        {2, 1, 4, false, 0},    // too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " size " << c.size);
        // Aux streams from 1 up are switched off before each case, so the check below sees only
        // what this call switched on.
        for (int k = 1; k < VyStreamManager::kNumStreams; ++k) streams->setStreamEnabled(k, false);
        const int32_t words[2] = {c.channel, c.on};
        EXPECT_EQ(instance->setData(rux::fourCC("auxo"), words, c.size), c.result);
        for (int k = 1; k < VyStreamManager::kNumStreams; ++k) EXPECT_EQ(streams->isStreamEnabled(k), k == c.stream);
    }
    // Null data and an unknown id are both refused.
    EXPECT_FALSE(instance->setData(rux::fourCC("auxo"), nullptr, 8));
    EXPECT_FALSE(instance->setData(rux::fourCC("none"), nullptr, 0));
}

// Records each content notice as its kind followed by the name, or an empty string for a null
// name.
class NameObserver : public ContentObserver {
public:
    void notify(int kind, const char* name) override { calls.push_back(std::to_string(kind) + (name ? name : "")); }
    std::vector<std::string> calls;
};

TEST_F(InstanceTest, ContentRenameAndReloadReachTheCurrentPatch) {
    NoteCounter* part = nullptr;
    VyPatch* patch = makePlayingPatch(&part);
    instance->setPatch(patch);
    processBlock();

    // Vysd reaches the current patch's parts, and the counter part accepts it once.
    EXPECT_TRUE(instance->setData(rux::fourCC("Vysd"), nullptr, 0));
    EXPECT_EQ(part->reloads, 1);

    content* store = instance->getContent();
    NameObserver observer;
    store->observer = &observer;
    // Registers old.wav, then clears the notices the registration produced, so only the rename's
    // calls are checked.
    store->registerItem(new VyContentItem("old.wav", nullptr, 0, store), true, false);
    observer.calls.clear();
    const char* names[2] = {"old.wav", "new.wav"};
    // Vysr data is two C-string pointers, old name then new. The rename sends kind 1 for the old
    // name, then kind 0 for the new one, and the head of the shared list takes the new name.
    EXPECT_TRUE(instance->setData(rux::fourCC("Vysr"), names, sizeof names));
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"1old.wav", "0new.wav"}));
    EXPECT_STREQ(store->sharedHead->name, "new.wav");

    const char* unknown[2] = {"missing.wav", "other.wav"};
    // Renaming a name that is not in the store returns false.
    EXPECT_FALSE(instance->setData(rux::fourCC("Vysr"), unknown, sizeof unknown));
    // The observer is a local. Unhooking it stops the store from calling it after this test body
    // ends.
    store->observer = nullptr;
}

} // namespace
