// The patch's part chain: block processing, click-free muting, solo and
// effect bypass, nesting, the copy-on-write hand-over between the control
// side and the audio thread, and an allocation-free audio path.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPart.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;

// Counts TestModule objects alive: the constructor adds one and the destructor takes one away.
// TearDown and the hand-over tests compare it with the number of parts that should exist, which
// shows exactly when the patch frees a replaced or removed module.
std::atomic<int> liveTestModules{0};
// The modules told to end their notes ('Vyen'), in order (audio thread).
std::vector<const void*> endNotesLog;

// A module that counts its calls and remembers the chain entry it was given.
class TestModule : public zpDSP {
public:
    // Every module a part creates passes through here, so liveTestModules goes up once per part
    // built by createModuleByName.
    TestModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
        liveTestModules.fetch_add(1);
    }
    ~TestModule() override { liveTestModules.fetch_sub(1); }

    // Handles three ids: the chain entry, the end-notes request and the patch settings. Any other
    // id reports false.
    bool setData(int32_t id, const void* data, int32_t size) override {
        // The size check accepts only a whole PartChainEntry. ContainerModule walks the entries
        // after the stored pointer, and the tests compare it with partChain.current() to see which
        // array the module was told about.
        if (id == kDataChainEntry && size == static_cast<int32_t>(sizeof(PartChainEntry))) {
            chainEntry = static_cast<PartChainEntry*>(const_cast<void*>(data));
            chainEntryUpdates.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // Logs this only once a chain entry has been set, otherwise nullptr. A module told to end
        // its notes before it was handed an entry therefore shows up as a null and breaks the log
        // comparisons.
        if (id == kDataEndNotes) {
            // A freed module would be a use after free here.
            endNotesLog.push_back(chainEntry ? this : nullptr);
            return true;
        }
        // Patch settings are accepted and otherwise ignored.
        return id == kDataPatchSettings;
    }
    // Counts preparations so a test can see idle() re-prepare a bypassed module, then defers to
    // the base class.
    bool prepare(zpStreamInfo* streamInfo) override {
        prepareCount.fetch_add(1, std::memory_order_relaxed);
        return zpDSP::prepare(streamInfo);
    }
    // Counts every call before rendering, always returning 0. A part that is skipped while
    // bypassed leaves its count unchanged, which is how the tests detect bypass.
    int32_t process(const ProcessBlockArgs& args) override {
        processCount.fetch_add(1, std::memory_order_relaxed);
        render(args);
        return 0;
    }
    // Default render touches neither the buffers nor the flags, so a plain part is transparent in
    // the chain.
    virtual void render(const ProcessBlockArgs&) {}

    PartChainEntry* chainEntry = nullptr;
    // These counters are atomic because the audio thread writes them while the test thread may
    // read them.
    std::atomic<int> chainEntryUpdates{0};
    std::atomic<int> prepareCount{0};
    std::atomic<int> processCount{0};
};

// An instrument: clears the outputs when asked to, then adds a constant level.
class ToneModule : public TestModule {
public:
    using TestModule::TestModule;
    // Writes both channels from the block offset. With ClearOutputs set it overwrites with level,
    // otherwise it adds level to what earlier instruments wrote. Levels 0.1, 0.2 and 0.4 sum to
    // 0.7 in the solo test.
    void render(const ProcessBlockArgs& a) override {
        for (int k = 0; k < 2; ++k) {
            float* out = a.outputs[k] + a.offset;
            for (int i = 0; i < a.numFrames; ++i)
                out[i] = (*a.flags & BlockFlags::ClearOutputs ? 0.0f : out[i]) + level;
        }
        *a.flags &= ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
    }
    float level = 0.5f;
};

// An effect: multiplies the signal by a gain.
class GainModule : public TestModule {
public:
    using TestModule::TestModule;
    // On silent input it returns at once, leaving the buffer and the OutputSilent flag as they
    // were. Otherwise it scales both channels and marks the output as sounding: a tone of 0.5
    // comes out as 0.25.
    void render(const ProcessBlockArgs& a) override {
        if (*a.flags & BlockFlags::InputSilent) return;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < a.numFrames; ++i) a.outputs[k][a.offset + i] *= gain;
        *a.flags &= ~BlockFlags::OutputSilent;
    }
    float gain = 0.5f;
};

// Records channel 0 of the blocks it sees.
class ProbeModule : public TestModule {
public:
    using TestModule::TestModule;
    // Stores at most 4096 frames; silent input is recorded as zeros rather than whatever the
    // buffer holds.
    void render(const ProcessBlockArgs& a) override {
        for (int i = 0; i < a.numFrames && i < static_cast<int>(last.size()); ++i)
            last[static_cast<size_t>(i)] =
                (*a.flags & BlockFlags::InputSilent) ? 0.0f : a.outputs[0][a.offset + i];
        // Marks the output as sounding only when the input was, so a probe never turns silence
        // into signal.
        if (!(*a.flags & BlockFlags::InputSilent)) *a.flags &= ~BlockFlags::OutputSilent;
    }
    // Sized for the largest block any test renders, which is 512 frames.
    std::vector<float> last = std::vector<float>(4096, 0.0f);
};

// A container (player or MIDI processor) that renders its nested entries.
class ContainerModule : public TestModule {
public:
    using TestModule::TestModule;
    // Renders through the parent patch; without a patch parent or before an entry was handed over
    // it renders nothing.
    void render(const ProcessBlockArgs& a) override {
        auto* patch = dynamic_cast<VyPatch*>(getDspParent());
        if (!patch || !chainEntry) return;
        const int32_t nested = chainEntry->nestedCount;
        // Starts at the entry right after its own and steps over each child's own nested range.
        // With a count of 3 and children [player(1), tone, effect], i goes 1 then 3, so the tone
        // is left to the nested player.
        for (int32_t i = 1; i <= nested && chainEntry[i].record; i += chainEntry[i].nestedCount + 1)
            patch->processChainEntry(a.outputs, a.numFrames, a.flags, a.offset, &chainEntry[i]);
    }
};

template <class M>
zpDSP* createTestModule(rux::Node* parent, zpStreamInfo* streamInfo) {
    // One factory per module class; the parent node is cast to the DSP parent the module
    // constructor expects.
    return new M(dynamic_cast<zpDSP_Parent*>(parent), streamInfo);
}

// Runs on every configure, so the same names are registered again each time a fixture is set up.
void registerTestModules() {
    registerModuleType("TestTone", createTestModule<ToneModule>, ModuleKindInstrument);
    // TestGain and TestMidiGain share GainModule and differ only in kind, which lets the
    // effect-bypass test tell audio effects from MIDI effects.
    registerModuleType("TestGain", createTestModule<GainModule>, ModuleKindEffect);
    registerModuleType("TestMidiGain", createTestModule<GainModule>, ModuleKindMidiEffect);
    // The probe is registered as a MIDI effect so effectBypass leaves it running while it measures
    // the chain.
    registerModuleType("TestProbe", createTestModule<ProbeModule>, ModuleKindMidiEffect);
    // The player and the processor are the same container class; only their kind decides how
    // muting treats their nested parts.
    registerModuleType("TestPlayer", createTestModule<ContainerModule>, ModuleKindPlayer);
    registerModuleType("TestProcessor", createTestModule<ContainerModule>, ModuleKindMidiProcessor);
}

class PartChainTest : public ::testing::Test {
protected:
    // Default rate and block: 32 / 48000 per sample means a full fade takes 1500 frames, just
    // under six blocks of 256.
    void SetUp() override { configure(48000.0f, 256); }

    void TearDown() override {
        // The patch is destroyed first so every part module it owns is gone before the counter is
        // checked.
        patch.reset();
        EXPECT_EQ(liveTestModules.load(), 0) << "every part module is released with the patch";
    }

    void configure(float sampleRate, int32_t blockSize) {
        registerTestModules();
        // Cleared before the reserve so the audio thread's push_back stays within capacity.
        endNotesLog.clear();
        endNotesLog.reserve(4096);  // the audio path allocates nothing
        // The old patch goes before info and streams, which it was built with, are changed.
        patch.reset();
        block = blockSize;
        // The stream info setters take pointers to the values.
        info.setSampleRate(&sampleRate);
        info.setBlockSize(&blockSize);
        streams.configure(blockSize, 2, 2);
        // Host buffers hold one block, which is what runBlock maps as the outputs.
        hostLeft.assign(static_cast<size_t>(blockSize), 0.0f);
        hostRight.assign(static_cast<size_t>(blockSize), 0.0f);
        patch = std::make_unique<VyPatch>(nullptr, &info, nullptr, nullptr, &streams);
    }

    // A new part of a registered type, appended to the chain.
    template <class M = TestModule>
    M* add(const char* type, int32_t nested = 0) {
        // The patch takes the record on a successful insert; a failed insert leaves it with the
        // caller.
        auto* record = new PartRecord();
        createModuleByName(record, type, patch.get(), &info);
        EXPECT_NE(record->module, nullptr) << type;
        record->buildParameterEntries();
        // Inserting at the current count appends.
        const int32_t position = patch->getPartCount();
        EXPECT_TRUE(patch->insertPartRecord(position, record));
        // Nesting is set only when asked for, after the part is in the chain.
        if (nested) patch->setPartFlags(position, nested);
        // Yields null if the module is not an M, which is why callers pick the template argument
        // to match the type name.
        return dynamic_cast<M*>(record->module);
    }

    PartRecord* record(int32_t index) {
        // Reads the chain the control side sees, under its read guard, and returns the record
        // pointer.
        PartChain::ReadGuard guard(patch->partChain);
        return patch->partChain.readable()[index].record;
    }

    // One engine block: map the host outputs, render the patch, fold.
    void runBlock(int32_t frames = -1) {
        // A negative count means one full block; 0 is passed through to test the empty block.
        if (frames < 0) frames = block;
        float* outs[2] = {hostLeft.data(), hostRight.data()};
        // Maps the host buffers as this block's outputs.
        streams.beginBlock(nullptr, outs, frames, 0);
        uint32_t flags = 0;
        // The same scratch channels serve as input and output, so the parts work in place.
        float** io = streams.getScratchChannels();
        // Flags start at 0 for every block.
        patch->process(ProcessBlockArgs{io, io, frames, &flags, 0});
        // endBlock runs after process so the patch's output reaches hostLeft and hostRight.
        streams.endBlock(frames, 0);
    }

    zpStreamInfo info;
    VyStreamManager streams;
    std::unique_ptr<VyPatch> patch;
    int32_t block = 256;
    std::vector<float> hostLeft, hostRight;
};

TEST_F(PartChainTest, RendersThePartsInChainOrderBlockByBlock) {
    // Tone 0.5 into gain 0.5 gives 0.25 at the probe on the first and last frame of each block.
    auto* tone = add<ToneModule>("TestTone");
    auto* gain = add<GainModule>("TestGain");
    auto* probe = add<ProbeModule>("TestProbe");
    patch->prepare(nullptr);

    for (int b = 0; b < 4; ++b) {
        runBlock();
        EXPECT_FLOAT_EQ(probe->last[0], 0.25f);
        EXPECT_FLOAT_EQ(probe->last[255], 0.25f);
        // Unity level and centre pan: the patch output carries the chain's signal.
        EXPECT_NEAR(hostLeft[100], 0.25f, 0.25f * 0.002f);
        EXPECT_NEAR(hostRight[100], 0.25f, 0.25f * 0.002f);
    }
    // Each part runs once per block: four blocks, four calls.
    EXPECT_EQ(tone->processCount.load(), 4);
    EXPECT_EQ(gain->processCount.load(), 4);
    // All three parts count as sounding.
    EXPECT_EQ(patch->soundingPartCount, 3);
    // Each module was told its own entry of the array being rendered.
    EXPECT_EQ(tone->chainEntry, &patch->partChain.current()[0]);
    EXPECT_EQ(probe->chainEntry, &patch->partChain.current()[2]);
}

TEST_F(PartChainTest, PatchBuiltFromStateTextProcessesBlockByBlock) {
    // The state lists five parts. The unknown type is dropped, the effect starts muted, and the
    // player claims 99 children although only the probe follows it.
    const char text[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<VyPatch Version=\"1.0\" id=\"patch\">\r\n"
        "\t<VyPart Type=\"TestTone\" Name=\"Lead\" id=\"tone\"/>\r\n"
        "\t<VyPart Type=\"TestGain\" Mute=\"On\"/>\r\n"
        "\t<VyPart Type=\"NoSuchModule\"/>\r\n"
        "\t<VyPart Type=\"TestPlayer\" Children=\"99\"/>\r\n"
        "\t<VyPart Type=\"TestProbe\"/>\r\n"
        "</VyPatch>\r\n";
    // The length passed leaves out the terminating zero.
    ASSERT_TRUE(patch->setData(rux::fourCC("chnk"), text, static_cast<int32_t>(sizeof(text) - 1)));
    ASSERT_EQ(patch->getPartCount(), 4) << "the unknown type leaves no gap";
    EXPECT_STREQ(patch->getPartName(0), "Lead");
    EXPECT_STREQ(patch->getPartType(3), "TestProbe");
    // After the unknown type is dropped the player sits at index 2 with one part behind it, so 99
    // is clamped to 1.
    EXPECT_EQ(patch->getPartFlags(2), 1) << "the player's children end with the chain";
    auto* probe = dynamic_cast<ProbeModule*>(patch->getPartModule(3));
    ASSERT_NE(probe, nullptr);

    patch->prepare(nullptr);
    // The loaded mute shows from the very first block: the probe reads the dry 0.5 with no fade.
    for (int b = 0; b < 3; ++b) {
        runBlock();
        EXPECT_FLOAT_EQ(probe->last[17], 0.5f) << "the muted effect passes the tone dry";
        EXPECT_NEAR(hostLeft[17], 0.5f, 0.5f * 0.002f);
    }
}

// One fade scenario; fadeFrames is the rate over 32, rounded up, or one block when that is
// shorter.
struct FadeCase {
    float sampleRate;
    int32_t blockSize;
    int32_t fadeFrames;  // length of a full cross-fade
};

// Reuses the chain fixture and reconfigures it per case.
class PartFadeTest : public PartChainTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(PartFadeTest, MutingCrossFadesToDryOverRateOver32AndBack) {
    const FadeCase c = GetParam();
    // Replaces the patch SetUp built with one at this case's rate and block size.
    configure(c.sampleRate, c.blockSize);
    add<ToneModule>("TestTone");  // dry signal 0.5
    auto* gain = add<GainModule>("TestGain");
    auto* probe = add<ProbeModule>("TestProbe");
    patch->prepare(nullptr);
    runBlock();
    // Fully wet before muting: 0.5 × 0.5.
    ASSERT_FLOAT_EQ(probe->last[0], 0.25f);

    PartRecord* r = record(1);
    // Muting is a plain write to the record, taken up by the next block.
    r->mute = 1;
    // Whole blocks needed to cover the fade: at 48000/256, (1500 + 255) / 256 = 6; at 44100/128,
    // 1379 frames take 11.
    const int32_t fadeBlocks = (c.fadeFrames + c.blockSize - 1) / c.blockSize;
    std::vector<float> out;
    for (int b = 0; b < fadeBlocks; ++b) {
        runBlock();
        out.insert(out.end(), probe->last.begin(), probe->last.begin() + c.blockSize);
    }
    // Linear from wet to dry at 32 / rate per sample (or one block at the least).
    const float perSample = std::min(32.0f / c.sampleRate, 1.0f / static_cast<float>(c.blockSize));
    // One step into the fade, wet 0.25 has moved toward dry 0.5 by a quarter of one step: 0.25 +
    // 0.25/1500 ≈ 0.25017 at 48000.
    EXPECT_NEAR(out[1], 0.25f + 0.25f * perSample, 1e-5f);
    if (fadeBlocks > 1) {
        // The last sample of the next-to-last block is still short of dry, so the fade does not
        // end a block early.
        EXPECT_LT(out[static_cast<size_t>(c.blockSize) * (fadeBlocks - 1) - 1], 0.5f - 1e-3f);
    }
    // The fade ends within two one-block steps of dry.
    EXPECT_NEAR(out.back(), 0.5f, 0.25f * 2.0f / static_cast<float>(c.blockSize));
    EXPECT_EQ(r->fadeState.load(), PartRecord::FadeBypassed) << "the fade ends after " << fadeBlocks << " blocks";

    // Bypassed: the module no longer runs and the signal passes dry.
    const int processed = gain->processCount.load();
    runBlock();
    EXPECT_EQ(gain->processCount.load(), processed);
    EXPECT_FLOAT_EQ(probe->last[10], 0.5f);

    // Idle resets the bypassed module; unmuted, it fades back in the same way.
    const int prepared = gain->prepareCount.load();
    // idle() re-prepares a bypassed module once and leaves it ready to fade back in.
    patch->idle();
    EXPECT_EQ(gain->prepareCount.load(), prepared + 1);
    EXPECT_EQ(r->fadeState.load(), PartRecord::FadeReady);
    r->mute = 0;
    // Unmuted, it takes as many blocks to return as it took to leave, ending Running.
    for (int b = 0; b < fadeBlocks; ++b) runBlock();
    EXPECT_EQ(r->fadeState.load(), PartRecord::FadeRunning);
    runBlock();
    // Fully wet again: 0.25.
    EXPECT_FLOAT_EQ(probe->last[10], 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Rates, PartFadeTest,
                         ::testing::Values(FadeCase{48000.0f, 256, 1500},  // six blocks
                                           FadeCase{44100.0f, 128, 1379},
                                           FadeCase{96000.0f, 512, 3000},
                                           // 32 / rate would finish inside one block: one block it is.
                                           FadeCase{8000.0f, 512, 512}));

// Two blocks are 512 of the 1500 fade frames, so fade reaches about 0.34. Unmuting then reverses
// from there, and the next block starts near 0.25 + 0.25 × 0.34 ≈ 0.335.
TEST_F(PartChainTest, UnmutingDuringAFadeOutFadesBackFromWhereItIs) {
    add<ToneModule>("TestTone");
    add<GainModule>("TestGain");
    auto* probe = add<ProbeModule>("TestProbe");
    patch->prepare(nullptr);
    PartRecord* r = record(1);
    r->mute = 1;
    runBlock();
    runBlock();
    const float reached = r->fade;
    EXPECT_GT(reached, 0.3f);
    r->mute = 0;
    runBlock();
    // Moving means the fade is travelling back toward wet, not restarting.
    EXPECT_EQ(r->fadeState.load(), PartRecord::FadeMoving);
    EXPECT_LT(r->fade, reached);
    EXPECT_NEAR(probe->last[0], 0.25f + 0.25f * reached, 1e-3f);
}

// The three tones sum to 0.1 + 0.2 + 0.4 = 0.7, passed at unity gain to the probe.
TEST_F(PartChainTest, SoloedInstrumentMutesLaterInstrumentsAtOnceAndEarlierOnesNextBlock) {
    auto* a = add<ToneModule>("TestTone");
    auto* b = add<ToneModule>("TestTone");
    auto* c = add<ToneModule>("TestTone");
    auto* gain = add<GainModule>("TestGain");
    auto* probe = add<ProbeModule>("TestProbe");
    a->level = 0.1f;
    b->level = 0.2f;
    c->level = 0.4f;
    gain->gain = 1.0f;
    patch->prepare(nullptr);
    runBlock();
    EXPECT_NEAR(probe->last[0], 0.7f, 1e-6f);

    // Soloing the middle tone must silence the other two instruments.
    record(1)->solo = 1;
    runBlock();
    // The earlier instrument already ran this block, so it starts fading only on the next block;
    // the later one starts fading within the same block.
    EXPECT_EQ(record(0)->fadeState.load(), PartRecord::FadeRunning);
    EXPECT_EQ(record(2)->fadeState.load(), PartRecord::FadeMoving);
    EXPECT_EQ(patch->instrumentSoloActive.load(), 1);
    runBlock();
    EXPECT_EQ(record(0)->fadeState.load(), PartRecord::FadeMoving);
    EXPECT_EQ(record(3)->fadeState.load(), PartRecord::FadeRunning) << "effects are not muted by solo";
    // Eight more blocks give both fades time to finish, leaving only the soloed 0.2.
    for (int i = 0; i < 8; ++i) runBlock();
    EXPECT_NEAR(probe->last[0], 0.2f, 1e-6f);

    // Solo released: the others come back.
    record(1)->solo = 0;
    // idle() runs after the solo is cleared, before the others fade back to 0.7.
    patch->idle();
    for (int i = 0; i < 8; ++i) runBlock();
    EXPECT_EQ(patch->instrumentSoloActive.load(), 0);
    EXPECT_NEAR(probe->last[0], 0.7f, 1e-6f);
}

// Tone 0.5 through two gains of 0.5 gives 0.125.
TEST_F(PartChainTest, EffectBypassFadesAudioEffectsToDryButKeepsMidiEffects) {
    add<ToneModule>("TestTone");  // 0.5
    add<GainModule>("TestGain");
    add<GainModule>("TestMidiGain");
    auto* probe = add<ProbeModule>("TestProbe");
    patch->prepare(nullptr);
    runBlock();
    EXPECT_FLOAT_EQ(probe->last[0], 0.125f);

    patch->effectBypass = 1;
    // Seven blocks cover the six-block fade at 48000/256 plus one more.
    for (int i = 0; i < 7; ++i) runBlock();
    EXPECT_EQ(record(1)->fadeState.load(), PartRecord::FadeBypassed);
    EXPECT_EQ(record(2)->fadeState.load(), PartRecord::FadeRunning);
    // Only the MIDI gain still halves the tone: 0.25.
    EXPECT_FLOAT_EQ(probe->last[0], 0.25f);
}

TEST_F(PartChainTest, BypassedProcessorStillRendersItsNestedPartsButABypassedPlayerDoesNot) {
    struct Row {
        const char* container;
        bool nestedPlaysWhenBypassed;
    };
    // Each row rebuilds the patch and nests one tone under a container of the given kind.
    for (const Row row : {Row{"TestProcessor", true}, Row{"TestPlayer", false}}) {
        SCOPED_TRACE(row.container);
        configure(48000.0f, 256);
        auto* container = add<ContainerModule>(row.container);
        auto* tone = add<ToneModule>("TestTone");
        // The container covers the tone, so the tone is reached only through
        // ContainerModule::render.
        patch->setPartFlags(0, 1);
        patch->prepare(nullptr);
        runBlock();
        EXPECT_EQ(container->processCount.load(), 1);
        EXPECT_EQ(tone->processCount.load(), 1) << "rendered by its container";

        record(0)->mute = 1;
        for (int i = 0; i < 8; ++i) runBlock();
        EXPECT_EQ(record(0)->fadeState.load(), PartRecord::FadeBypassed);
        const int containerRuns = container->processCount.load();
        const int toneRuns = tone->processCount.load();
        runBlock();
        EXPECT_EQ(container->processCount.load(), containerRuns);
        // A bypassed processor still gets its nested tone rendered, and the host hears 0.5. A
        // bypassed player does not, and the host hears silence.
        EXPECT_EQ(tone->processCount.load(), toneRuns + (row.nestedPlaysWhenBypassed ? 1 : 0));
        EXPECT_NEAR(hostLeft[5], row.nestedPlaysWhenBypassed ? 0.5f : 0.0f, 1e-3f);
    }
}

TEST_F(PartChainTest, MutedProcessorSwitchesOffWithinOneBlockWithoutCrossFade) {
    // A processor muted within a block goes straight to Bypassed, with no multi-block fade.
    add<ContainerModule>("TestProcessor");
    patch->prepare(nullptr);
    runBlock();
    record(0)->mute = 1;
    runBlock();
    EXPECT_EQ(record(0)->fadeState.load(), PartRecord::FadeBypassed);
}

// ---------------------------------------------------------------------------
// Nesting

struct NestCase {
    // Cases for normalizeNestedCounts: part kinds, raw counts in, counts expected out.
    const char* name;
    std::vector<int32_t> kinds;
    std::vector<int32_t> counts;
    std::vector<int32_t> expected;
};

TEST_F(PartChainTest, MidiPartsEndTheirNotesWhenBypassedRemovedOrPrepared) {
    // Chain: the player with the first tone nested, then a processor and a second tone at the top
    // level.
    auto* player = add<ContainerModule>("TestPlayer", 1);
    add<ToneModule>("TestTone");
    auto* processor = add<ContainerModule>("TestProcessor");
    add<ToneModule>("TestTone");
    patch->prepare(nullptr);
    endNotesLog.clear();
    runBlock();
    // After prepare, the MIDI parts (and only they) end what they had started.
    EXPECT_EQ(endNotesLog, (std::vector<const void*>{player, processor}));

    endNotesLog.clear();
    record(2)->mute = 1;  // a MIDI processor is bypassed within the block
    runBlock();
    EXPECT_EQ(endNotesLog, (std::vector<const void*>{processor}));
    endNotesLog.clear();
    // Muting the player starts a 1500-frame fade over six blocks, and the notes are ended only
    // when it completes.
    record(0)->mute = 1;  // a player fades out over 1/32 s first
    runBlock();
    EXPECT_TRUE(endNotesLog.empty());
    for (int b = 0; b < 8; ++b) runBlock();
    EXPECT_EQ(endNotesLog, (std::vector<const void*>{player})) << "once, when the fade is over";
    patch->idle();
    record(0)->mute = 0;
    record(2)->mute = 0;
    for (int b = 0; b < 8; ++b) runBlock();

    // A removed part ends its notes when the audio thread takes the edit, while
    // its module still lives; the parts that stay are left alone.
    endNotesLog.clear();
    // The removal alone ends nothing; the end-notes call arrives with the next block.
    ASSERT_TRUE(patch->removePart(2));
    EXPECT_TRUE(endNotesLog.empty());
    runBlock();
    // The processor is logged with its own pointer, not nullptr, because it still has its chain
    // entry when the audio thread takes the edit.
    EXPECT_EQ(endNotesLog, (std::vector<const void*>{processor}));
    endNotesLog.clear();
    runBlock();
    patch->idle();
    EXPECT_TRUE(endNotesLog.empty());
}

TEST(NormalizeNestedCounts, KeepsEveryRangeInsideItsContainer) {
    const int P = ModuleKindPlayer, M = ModuleKindMidiProcessor, I = ModuleKindInstrument,
              E = ModuleKindEffect;
    // Top-level processor: count 0 grows to cover the three parts after it. Huge counts: the outer
    // player is clamped to the two parts after it and the inner one to the single part left
    // inside.
    const NestCase cases[] = {
        {"processor at the top covers the rest", {M, I, E, E}, {0, 0, 0, 0}, {3, 0, 0, 0}},
        {"player clamped to the end", {P, I, I}, {9, 0, 0}, {2, 0, 0}},
        {"player inside a player stays inside", {P, P, I, I, E}, {3, 5, 0, 0, 0}, {3, 2, 0, 0, 0}},
        {"processor inside a player covers the player's rest", {P, M, I, E, E}, {3, 0, 0, 0, 0},
         {3, 2, 0, 0, 0}},
        {"negative counts become zero", {P, E, E}, {-5, -1, 0}, {0, 0, 0}},
        {"an effect cannot reach past the end", {E, E}, {7, 0}, {1, 0}},
        {"huge counts", {P, P, I}, {0x7FFFFFFF, 0x7FFFFFFF, 0}, {2, 1, 0}},
    };
    for (const NestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.kinds.size());
        std::vector<PartRecord> records(static_cast<size_t>(n));
        // The records live in the local vector, so the entries are marked not owning before the
        // array is destroyed.
        PartChainEntry* array = PartChain::allocateArray(n);
        for (int32_t i = 0; i < n; ++i) {
            records[static_cast<size_t>(i)].kind = c.kinds[static_cast<size_t>(i)];
            array[i].record = &records[static_cast<size_t>(i)];
            array[i].owns = 0;
            array[i].nestedCount = c.counts[static_cast<size_t>(i)];
        }
        VyPatch::normalizeNestedCounts(array, n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(array[i].nestedCount.load(), c.expected[static_cast<size_t>(i)]) << i;
        PartChain::destroyArray(array);
    }
}

TEST_F(PartChainTest, InsertAndRemoveKeepNestingAndBounds) {
    // A player with the tone nested under it, count 1.
    add("TestPlayer");
    add("TestTone");
    patch->setPartFlags(0, 1);
    auto* inserted = new PartRecord();
    createModuleByName(inserted, "TestGain", patch.get(), &info);
    inserted->buildParameterEntries();

    // Two parts, so position 3 is one past the append position and is refused.
    EXPECT_FALSE(patch->insertPartRecord(3, inserted)) << "position = count + 1";
    EXPECT_FALSE(patch->insertPartRecord(-1, inserted));
    // Directly after the player's last nested part: the range reaches it, so it nests.
    EXPECT_TRUE(patch->insertPartRecord(1, inserted));
    EXPECT_EQ(patch->getPartCount(), 3);
    EXPECT_EQ(patch->getPartFlags(0), 2);
    EXPECT_STREQ(patch->getPartType(1), "TestGain");

    // Appending after the player's range leaves it alone.
    add("TestGain");
    EXPECT_EQ(patch->getPartFlags(0), 2);
    EXPECT_EQ(patch->getPartCount(), 4);

    // Removing a nested part shrinks the container.
    EXPECT_FALSE(patch->removePart(4));
    EXPECT_FALSE(patch->removePart(-1));
    // Removing the nested tone at index 2 shrinks the player back to 1.
    EXPECT_TRUE(patch->removePart(2));
    EXPECT_EQ(patch->getPartFlags(0), 1);
    EXPECT_EQ(patch->getPartCount(), 3);
    EXPECT_STREQ(patch->getPartType(2), "TestGain");
    EXPECT_EQ(patch->findPartIndex(patch->getPartModule(2)), 2);
    // Indexes past the last part yield no module.
    EXPECT_EQ(patch->getPartModule(3), nullptr);
}

TEST_F(PartChainTest, PartFlagsRejectCountsThatLeaveTheChain) {
    add("TestPlayer");
    add("TestTone");
    add("TestTone");
    patch->setPartFlags(0, 2);
    EXPECT_EQ(patch->getPartFlags(0), 2);
    // Both edits are refused and leave the count at 2; negative counts for a part without children
    // leave it at 0.
    patch->setPartFlags(0, 3);   // would reach past the last part
    patch->setPartFlags(0, -1);  // would make walks stand still
    patch->setPartFlags(1, -7);
    EXPECT_EQ(patch->getPartFlags(0), 2);
    EXPECT_EQ(patch->getPartFlags(1), 0);
}

TEST_F(PartChainTest, LoadedChainWithOverrunningCountsIsClampedAndRenders) {
    // As read from state: a player claiming 50 children, an unfilled slot left over.
    PartChainEntry* array = PartChain::allocateArray(4);
    const char* types[] = {"TestPlayer", "TestTone", "TestProbe"};
    for (int i = 0; i < 3; ++i) {
        array[i].record = new PartRecord();
        createModuleByName(array[i].record, types[i], patch.get(), &info);
        array[i].record->buildParameterEntries();
    }
    array[0].nestedCount = 50;
    array[1].nestedCount = 1000;
    patch->installLoadedChain(array, 3);
    EXPECT_EQ(patch->getPartCount(), 3);
    // 50 is clamped to the two parts after the player, and the tone's 1000 to the single part left
    // inside the player.
    EXPECT_EQ(patch->getPartFlags(0), 2);
    EXPECT_EQ(patch->getPartFlags(1), 1);
    patch->prepare(nullptr);
    runBlock();
    runBlock();
    // The tone's 0.5 reaches the host through the player.
    EXPECT_NEAR(hostLeft[0], 0.5f, 1e-3f);
}

// ---------------------------------------------------------------------------
// Hand-over between the control side and the audio thread

TEST_F(PartChainTest, PublishingTwiceBeforeABlockFreesTheFirstArrayUnrendered) {
    // Builds a one-part chain as state loading would, with a fresh module.
    auto loaded = [&](const char* type) {
        PartChainEntry* array = PartChain::allocateArray(1);
        array[0].record = new PartRecord();
        createModuleByName(array[0].record, type, patch.get(), &info);
        array[0].record->buildParameterEntries();
        return array;
    };
    patch->installLoadedChain(loaded("TestTone"), 1);
    auto* first = dynamic_cast<TestModule*>(patch->getPartModule(0));
    patch->installLoadedChain(loaded("TestProbe"), 1);
    // Both chains' modules are alive: the first has been published but not yet freed.
    EXPECT_EQ(liveTestModules.load(), 2);

    runBlock();
    EXPECT_STREQ(patch->getPartType(0), "TestProbe");
    auto* probe = dynamic_cast<TestModule*>(patch->getPartModule(0));
    // Only the newest chain was taken, so the probe got exactly one chain-entry update and the
    // tone none.
    EXPECT_EQ(probe->chainEntryUpdates.load(), 1);
    EXPECT_EQ(probe->chainEntry, &patch->partChain.current()[0]);
    EXPECT_EQ(first->chainEntryUpdates.load(), 0) << "never handed to the audio thread";
    // Once the audio thread has moved on, the first one goes.
    runBlock();
    patch->idle();
    EXPECT_EQ(liveTestModules.load(), 1);
}

// A part removed from an array the audio thread has not taken yet may still
// be in the array it renders: it must outlive that array.
TEST_F(PartChainTest, PartRemovedBeforeTheAudioThreadTookTheEditLivesUntilItMovesOn) {
    // Tone and gain, rendered once so the audio thread holds that array.
    add("TestTone");
    add("TestGain");
    patch->prepare(nullptr);
    runBlock();                      // renders [tone, gain]
    add("TestProbe");                // published, not taken
    ASSERT_TRUE(patch->removePart(1));  // gain leaves the newest array...
    EXPECT_EQ(liveTestModules.load(), 3) << "...but the audio thread still renders it";
    // idle() must not free the gain while the audio thread may still render the older array.
    patch->idle();
    EXPECT_EQ(liveTestModules.load(), 3);
    runBlock();                      // takes [tone, probe]
    runBlock();
    patch->idle();
    EXPECT_EQ(liveTestModules.load(), 2);
}

TEST_F(PartChainTest, ReplacedPartLivesUntilTheAudioThreadHasMovedOn) {
    add("TestTone");
    add("TestGain");
    patch->prepare(nullptr);
    runBlock();
    EXPECT_EQ(liveTestModules.load(), 2);

    auto replacement = [&]() {
        auto* r = new PartRecord();
        createModuleByName(r, "TestProbe", patch.get(), &info);
        r->buildParameterEntries();
        return r;
    };
    // Live modules: tone, the old gain still rendered, and the new probe.
    ASSERT_TRUE(patch->replacePartRecord(1, replacement()));
    EXPECT_EQ(liveTestModules.load(), 3) << "the old part is still rendered";
    EXPECT_STREQ(patch->getPartType(1), "TestProbe");
    // The old array is handed back, but only idle() frees the gain.
    runBlock();  // takes the new array, hands the old one back
    EXPECT_EQ(liveTestModules.load(), 3);
    patch->idle();
    EXPECT_EQ(liveTestModules.load(), 2);

    // Replacing twice before a block: the part of the never-rendered array
    // and the one rendered now both go once the audio thread has moved on.
    ASSERT_TRUE(patch->replacePartRecord(1, replacement()));
    ASSERT_TRUE(patch->replacePartRecord(1, replacement()));
    EXPECT_EQ(liveTestModules.load(), 4);
    runBlock();
    runBlock();
    patch->idle();
    EXPECT_EQ(liveTestModules.load(), 2);
    // Index 2 is past the two parts, so the replacement is refused and the caller frees the
    // record.
    PartRecord* outOfRange = replacement();
    EXPECT_FALSE(patch->replacePartRecord(2, outOfRange));
    PartRecord::free(outOfRange);
}

TEST_F(PartChainTest, ZeroFrameBlockRunsTheUpdateButRendersNothing) {
    auto* tone = add<ToneModule>("TestTone");
    patch->prepare(nullptr);
    // Preparing leaves the chain marked dirty until a block takes it.
    EXPECT_EQ(patch->dirty.load(), 1);
    // A zero-frame block still picks up the pending chain but calls no module.
    runBlock(0);
    EXPECT_EQ(patch->dirty.load(), 0);
    EXPECT_EQ(tone->processCount.load(), 0);
    EXPECT_EQ(patch->partChain.current()[0].record->module, tone) << "the new chain was taken";
}

TEST_F(PartChainTest, MasterAuxPatchWithoutAuxMasterSetWorksInPlaceOnTheMainOutput) {
    add<ToneModule>("TestTone");
    // Without the aux master set, aux mode 1 renders in place on the main output.
    patch->useAuxMasterSet = 0;
    patch->prepare(nullptr);
    patch->auxEffectMode = 1;
    for (int i = 0; i < 2; ++i) runBlock();
    // The tone was added straight into the main output and nothing was mixed on top.
    EXPECT_FLOAT_EQ(hostLeft[7], 0.5f);
    EXPECT_FLOAT_EQ(hostRight[7], 0.5f);
}

TEST_F(PartChainTest, SendAuxPatchAppliesItsSendLevelToTheBus) {
    auto* probe = add<ProbeModule>("TestProbe");
    patch->prepare(nullptr);
    // Mode 2 takes its input from send bus 0, both channels filled with 0.8.
    patch->auxEffectMode = 2;  // "Send 1"
    patch->auxSendTarget = 0.5f;
    // Target and current are equal, so no ramp: 0.8 × 0.5 = 0.4 from the first frame.
    patch->auxSendCurrent = 0.5f;
    float* outs[2] = {hostLeft.data(), hostRight.data()};
    streams.beginBlock(nullptr, outs, block, 0);
    VyStreamManager::SendBus& bus = streams.getSendBus(0);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < block; ++i) bus.channels[k][i] = 0.8f;
    bus.writtenCount = 2;
    uint32_t flags = 0;
    // Null input and output pointers: the patch reads the send bus instead.
    patch->process(ProcessBlockArgs{nullptr, nullptr, block, &flags, 0});
    EXPECT_FLOAT_EQ(probe->last[3], 0.4f);
    // The patch's output stage zeroes the bus after using it.
    EXPECT_FLOAT_EQ(bus.channels[0][3], 0.0f) << "the bus is consumed by the patch's output stage";
    streams.endBlock(block, 0);
    EXPECT_NEAR(hostLeft[3], 0.4f, 0.4f * 0.002f);
}

TEST_F(PartChainTest, AudioPathAllocatesNothing) {
    add<ToneModule>("TestTone");
    // A processor and a VyPart part join the chain so that module kinds beyond the test ones run
    // under measurement.
    add("TestProcessor");
    add<GainModule>("TestGain");
    add("VyPart");
    patch->prepare(nullptr);
    runBlock();
    // A published chain waits to be taken inside the measured blocks.
    add("TestGain");

    rux::test::AllocationScope scope;
    runBlock();
    // Mute, solo and bypass all start fades inside the measured blocks, along with a zero-frame
    // block and a transport change.
    record(2)->mute = 1;
    record(0)->solo = 1;
    patch->effectBypass = 1;
    for (int i = 0; i < 10; ++i) runBlock();
    runBlock(0);
    patch->transportChanged(TransportFlags::TempoChanged, 0.0);
    EXPECT_EQ(scope.allocations(), 0u);
}

// One thread renders while another inserts, replaces and removes parts and a
// third reads them; run under ThreadSanitizer and AddressSanitizer.
TEST_F(PartChainTest, EditsWhileTheAudioThreadRendersAreSafe) {
    add<ToneModule>("TestTone");
    patch->prepare(nullptr);
    std::atomic<bool> stop{false};

    // The audio thread renders 64-frame blocks until stop is set.
    std::thread audio([&] {
        float* outs[2] = {hostLeft.data(), hostRight.data()};
        while (!stop.load()) {
            streams.beginBlock(nullptr, outs, 64, 0);
            uint32_t flags = 0;
            float** io = streams.getScratchChannels();
            patch->process(ProcessBlockArgs{io, io, 64, &flags, 0});
            streams.endBlock(64, 0);
        }
    });
    // The reader repeatedly lists part types while edits and rendering go on.
    std::thread reader([&] {
        while (!stop.load()) {
            const int32_t n = patch->getPartCount();
            for (int32_t i = 0; i < n; ++i) {
                (void)patch->getPartType(i);
                (void)patch->findPartIndex(nullptr);
            }
            std::this_thread::yield();
        }
    });

    const char* types[] = {"TestGain", "VyPart", "TestProbe", "TestProcessor", "TestPlayer"};
    auto make = [&](int i) {
        auto* r = new PartRecord();
        createModuleByName(r, types[i % 5], patch.get(), &info);
        r->buildParameterEntries();
        return r;
    };
    // Of each four steps, two insert, one replaces and one removes, the last only while more than
    // eight parts remain. The chain therefore grows, and idle() runs every sixteenth step.
    for (int i = 0; i < 1500; ++i) {
        const int32_t n = patch->getPartCount();
        switch (i % 4) {
            case 0:
            case 1: {
                PartRecord* r = make(i);
                // i % (n + 1) is always between 0 and n, the append position. Any refused record
                // is freed by the caller.
                if (!patch->insertPartRecord(i % (n + 1), r)) PartRecord::free(r);
                break;
            }
            case 2: {
                PartRecord* r = make(i + 1);
                if (!patch->replacePartRecord(i % n, r)) PartRecord::free(r);
                break;
            }
            case 3:
                // A pseudo-varied index, kept inside the chain by % n.
                if (n > 8) patch->removePart((i * 7) % n);
                break;
        }
        if (i % 16 == 0) patch->idle();
    }
    stop = true;
    audio.join();
    reader.join();
    // Two blocks and idle() let every handed-back part be freed before counting.
    runBlock();  // the last edit taken, so every replaced part is handed back
    runBlock();
    patch->idle();
    EXPECT_GT(patch->getPartCount(), 8);
    // VyPart parts are not TestModules and do not change liveTestModules, so they are subtracted
    // from the part count.
    EXPECT_EQ(liveTestModules.load(), patch->getPartCount() - [&] {
        int built = 0;
        for (int32_t i = 0; i < patch->getPartCount(); ++i)
            if (std::string(patch->getPartType(i)) == "VyPart") ++built;
        return built;
    }());
}

} // namespace
