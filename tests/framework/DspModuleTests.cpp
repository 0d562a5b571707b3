/*
 * Exercises the zpDSP module base through a TestModule built on a four-row parameter table and a
 * LogObserver that records notifications, and also tests the VyEffect and FloatBuffer helpers.
 * Parameter values start from the table defaults, and setParameter stores a value and notifies the
 * observer only for indices in range. release notifies the observer that the module is ending,
 * then deletes the module and then the observer. A parent module hears of child parameter changes
 * through childParameterChanged, while VyEffect derives its sample-rate, smoothing and tail values
 * from a stream and uses its silence tail to decide when a silent block may be skipped.
 */
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Row 1 has no key; "Gain" appears twice so lookups from a hint can tell the rows apart.
const ParameterInfo kTable[] = {
    {0, "Gain", 0, 0.1f, "Gain", nullptr, "", 0, nullptr},
    {1, nullptr, 0, 0.2f, "Hidden", nullptr, "", 0, nullptr},
    {2, "Pan", 0, 0.3f, "Pan", nullptr, "", 0, nullptr},
    {3, "Gain", 0, 0.4f, "Gain 2", nullptr, "", 0, nullptr},
};
// Number of rows in kTable; the module exposes the first 3 as public and all 4 when hidden ones
// are counted.
constexpr int32_t kCount = 4;

// One notification as the observer received it.
struct Event {
    rux::Node* source;
    int32_t what;
    int32_t index;
    float value;
};

// Records what it is told into an event list and, with its own destruction,
// into a shared log; both outlive the observer.
struct LogObserver : zpObserver {
    // Both pointers are borrowed, and the observer writes through them, including from its
    // destructor.
    LogObserver(std::vector<std::string>* log, std::vector<Event>* events) : log(log), events(events) {}
    ~LogObserver() override { log->push_back("observer deleted"); }
    void notify(rux::Node* source, int32_t what, int32_t index, float value, void*, int32_t) override {
        events->push_back({source, what, index, value});
        log->push_back("notify " + std::to_string(what));
    }
    void idle() override { log->push_back("idle"); }
    std::vector<std::string>* log;
    std::vector<Event>* events;
};

struct TestModule : zpDSP {
    explicit TestModule(zpDSP_Parent* parent = nullptr, zpStreamInfo* stream = nullptr,
                        std::vector<std::string>* log = nullptr)
        : zpDSP(parent, stream), log(log) {
        setParameterTable(kTable, 3, kCount);
    }
    ~TestModule() override {
        if (log) log->push_back("module deleted");
    }
    // Keeps the last child report so the tests can check what childParameterChanged passed on.
    void onChildParameterChanged(zpDSP* child, int32_t index, float value) override {
        lastChild = child;
        lastChildIndex = index;
        lastChildValue = value;
    }
    std::vector<std::string>* log;
    zpDSP* lastChild = nullptr;
    int32_t lastChildIndex = -1;
    float lastChildValue = 0.0f;
};

TEST(zpDSP, BindsTableValuesAndKeyedAttributes) {
    TestModule module;
    // false counts only the public parameters, true counts every row.
    EXPECT_EQ(module.getNumParameters(false), 3);
    EXPECT_EQ(module.getNumParameters(true), kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        EXPECT_FLOAT_EQ(module.getParameter(i), kTable[i].defaultValue);
        EXPECT_EQ(module.getParameterInfo(i), &kTable[i]);
    }

    // A repeated key names the later row; the row without key has no attribute.
    auto* gain = dynamic_cast<zpDSP::zpParameter*>(module.findAttribute("Gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->index, 3);
    // owner is the module seen through its plugin interface.
    EXPECT_EQ(gain->owner, static_cast<ruxPlugin::IDSPInterface*>(&module));
    EXPECT_TRUE(module.hasAttribute("Pan"));
    EXPECT_FALSE(module.hasAttribute("Hidden"));
    EXPECT_EQ(module.findAttribute(""), nullptr);
}

TEST(zpDSP, DefaultInterfaceAnswers) {
    TestModule module;
    int32_t size = 99;
    // Without overrides, the base refuses data and MIDI, reports no offset and no state id, and
    // zeroes the size and offset flag it is handed (99, 7 and 5 here).
    EXPECT_FALSE(module.setData(1, "x", 1));
    EXPECT_EQ(module.getData(1, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(module.getStateDataId(0), 0);
    int32_t hasOffset = 7;
    EXPECT_FLOAT_EQ(module.getParameterOffset(0, &hasOffset), 0.0f);
    EXPECT_EQ(hasOffset, 0);
    EXPECT_TRUE(module.isParameterAutomatable(0));
    EXPECT_EQ(module.findChildParameterIndex(&module, 0), -1);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_FALSE(module.processMidi(noteOn, 0, false));
    size = 5;
    EXPECT_EQ(module.getMidiOutput(0, 64, &size, nullptr), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(zpDSP, SetParameterStoresAndNotifiesOnlyInsideTheRange) {
    std::vector<std::string> log;
    std::vector<Event> events;
    TestModule module;
    // The observer is handed over as a raw new; the release test shows the module deleting it.
    module.setObserver(new LogObserver(&log, &events));

    // -1 and kCount fall just outside 0..kCount-1, so nothing is stored and no event is sent.
    for (int32_t index : {-1, kCount}) {
        module.setParameter(index, 0.9f);
        EXPECT_TRUE(events.empty()) << index;
    }
    for (int32_t i = 0; i < kCount; ++i) EXPECT_FLOAT_EQ(module.getParameter(i), kTable[i].defaultValue);

    module.setParameter(3, 0.9f); // a non-public parameter is still a parameter
    EXPECT_FLOAT_EQ(module.getParameter(3), 0.9f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, static_cast<rux::Node*>(&module));
    EXPECT_EQ(events[0].what, NotifyParameterChanged);
    EXPECT_EQ(events[0].index, 3);
    EXPECT_FLOAT_EQ(events[0].value, 0.9f);

    // Back to the defaults without telling anyone.
    module.setParameter(0, 1.0f);
    // The reset restores every default but sends nothing: the count stays at 2, one event from
    // index 3 and one from index 0.
    module.resetParametersToDefaults();
    for (int32_t i = 0; i < kCount; ++i) EXPECT_FLOAT_EQ(module.getParameter(i), kTable[i].defaultValue);
    EXPECT_EQ(events.size(), 2u);

    module.idle(); // passed on to the observer
    EXPECT_EQ(log.back(), "idle");
}

// The search starts at the hint and wraps past the end. From hint 1, rows 1 and 2 miss Gain and
// row 3 hits, while Pan from hint 3 passes Gain at rows 3 and 0 before it finds row 2. Hints
// outside the rows still find Gain at row 0.
TEST(zpDSP, FindParameterIndexSearchesFromTheHintThenWraps) {
    TestModule module;
    struct Case {
        const char* key;
        int32_t hint;
        int32_t expected;
    };
    const Case cases[] = {
        {"Gain", 0, 0},  {"Gain", 1, 3},   {"Gain", 3, 3},       {"Gain", 4, 0},
        {"Gain", 99, 0}, {"Gain", -5, 0},  {"Pan", 3, 2},        {"Pan", 0, 2},
        {"Hidden", 0, -1}, {"gain", 0, -1}, {nullptr, 0, -1},
    };
    // Hidden is only a name, since its row has no key, so it is not found; keys compare
    // case-sensitively, and a null key finds nothing.
    for (const Case& c : cases)
        EXPECT_EQ(module.findParameterIndex(c.key, c.hint), c.expected)
            << (c.key ? c.key : "null") << " hint " << c.hint;
}

TEST(zpDSP, ProcessClearsEveryOutputChannelOfTheStream) {
    // process works on kBlock frames starting kOffset into each buffer; eight channels always
    // exist, so only the stream's output count limits the clearing.
    constexpr int32_t kFrames = 16, kOffset = 4, kBlock = 8;
    for (int32_t outputs : {2, 8}) {
        zpStreamInfo stream;
        stream.setNumOutputs(&outputs);
        TestModule module(nullptr, &stream);

        float buffers[8][kFrames];
        float* channels[8];
        for (int ch = 0; ch < 8; ++ch) {
            channels[ch] = buffers[ch];
            for (float& s : buffers[ch]) s = 1.0f;
        }
        uint32_t flags = BlockFlags::ClearOutputs | BlockFlags::InputSilent;
        // With ClearOutputs set, channels below the output count are zeroed in frames 4 through
        // 11, and the bit is consumed while InputSilent stays.
        module.process({channels, channels, kBlock, &flags, kOffset});
        EXPECT_EQ(flags, BlockFlags::InputSilent) << outputs;

        for (int ch = 0; ch < 8; ++ch)
            for (int32_t i = 0; i < kFrames; ++i) {
                const bool cleared = ch < outputs && i >= kOffset && i < kOffset + kBlock;
                ASSERT_FLOAT_EQ(buffers[ch][i], cleared ? 0.0f : 1.0f)
                    << outputs << " outputs, channel " << ch << " frame " << i;
            }

        // Without the bit nothing is touched.
        flags = 0;
        for (float& s : buffers[0]) s = 1.0f;
        module.process({channels, channels, kBlock, &flags, kOffset});
        EXPECT_FLOAT_EQ(buffers[0][kOffset], 1.0f);
    }
}

TEST(zpDSP, ReleaseNotifiesBeforeModuleAndObserverAreDeleted) {
    std::vector<std::string> log;
    std::vector<Event> events;
    auto* module = new TestModule(nullptr, nullptr, &log);
    module->setObserver(new LogObserver(&log, &events));
    // node is kept only to compare the event's source after the module is gone.
    rux::Node* node = module;
    // release sends NotifySourceDestroyed with index -1 and value 0 while the module still lives,
    // then the module's destructor runs, then the observer is deleted.
    module->release();

    const std::vector<std::string> expected = {"notify 0", "module deleted", "observer deleted"};
    EXPECT_EQ(log, expected);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, node);
    EXPECT_EQ(events[0].what, NotifySourceDestroyed);
    EXPECT_EQ(events[0].index, -1);
    EXPECT_FLOAT_EQ(events[0].value, 0.0f);
}

TEST(zpDSP, ChildrenEnterTheTreeAndReportToTheParentModule) {
    TestModule parent;
    {
        TestModule child(&parent);
        EXPECT_EQ(child.getDspParent(), &parent);
        EXPECT_EQ(child.getParent(), static_cast<rux::INode*>(&parent));
        // The child constructor put it under the parent, and leaving the scope removes it again.
        EXPECT_EQ(parent.findChildren("").size(), 1u);

        // childParameterChanged hands the report unchanged to the parent's
        // onChildParameterChanged.
        parent.childParameterChanged(&child, 2, 0.7f);
        EXPECT_EQ(parent.lastChild, &child);
        EXPECT_EQ(parent.lastChildIndex, 2);
        EXPECT_FLOAT_EQ(parent.lastChildValue, 0.7f);
    }
    EXPECT_TRUE(parent.findChildren("").empty());
}

TEST(zpDSP, SetStreamInfoPreparesWithTheStream) {
    zpStreamInfo stream;
    TestModule module;
    module.setStreamInfo(&stream);
    EXPECT_EQ(module.getStreamInfo(), &stream);
    module.setStreamInfo(nullptr); // a null stream keeps the one there is
    EXPECT_EQ(module.getStreamInfo(), &stream);
}

// Exposes the effect's fields to the tests.
struct TestEffect : Rux::Vy::VyEffect {
    using VyEffect::VyEffect;
    using VyEffect::inverseSampleRate;
    using VyEffect::sampleRate;
    using VyEffect::smoothingStep;
    using VyEffect::tailCountdown;
    using VyEffect::tailLength;
};

TEST(VyEffect, PrepareDerivesRateValuesSmoothingAndTail) {
    struct Case {
        float rate;
        int32_t block;
        float smoothing;
        int32_t tail;
    };
    // Smoothing is 32/rate per sample unless that value times the block size exceeds 1, in which
    // case it is 1/block: 32/48000 x 512 is about 0.34 and is kept, while x 8192 is about 5.5,
    // giving 1/8192. The tail is a fifth of a second, 9600 at 48000 and 8820 at 44100.
    const Case cases[] = {
        {48000.0f, 8192, 1.0f / 8192.0f, 9600},         // 32/48000 x 8192 > 1: one block per ramp
        {48000.0f, 512, 32.0f * (1.0f / 48000.0f), 9600},
        {44100.0f, 8192, 1.0f / 8192.0f, 8820},
        // A rate that is no positive number keeps the one before (here the
        // default), and a block size of 0 limits nothing.
        {0.0f, 0, 32.0f / 44100.0f, 8820},
        {NAN, 512, 32.0f / 44100.0f, 8820},
        {-48000.0f, -1, 32.0f / 44100.0f, 8820},
    };
    for (const Case& c : cases) {
        zpStreamInfo stream;
        stream.setSampleRate(&c.rate);
        stream.setBlockSize(&c.block);
        TestEffect effect(nullptr, &stream);
        // Rates that are not positive leave the 44100 default in place.
        const float rate = c.rate > 0.0f ? c.rate : 44100.0f;
        EXPECT_FLOAT_EQ(effect.sampleRate, rate);
        EXPECT_FLOAT_EQ(effect.inverseSampleRate, 1.0f / rate);
        EXPECT_FLOAT_EQ(effect.smoothingStep, c.smoothing) << c.rate << "/" << c.block;
        EXPECT_EQ(effect.tailLength, c.tail);
        EXPECT_EQ(effect.tailCountdown, 0);
        EXPECT_EQ(effect.getStreamInfo(), &stream);
    }

    // Without a stream the 44100 defaults stand.
    TestEffect unprepared(nullptr, nullptr);
    EXPECT_FLOAT_EQ(unprepared.sampleRate, 44100.0f);
    EXPECT_FLOAT_EQ(unprepared.smoothingStep, 32.0f / 44100.0f);
    EXPECT_EQ(unprepared.tailLength, 8820);
}

TEST(VyEffect, SilenceTailRunsDownThenLetsBlocksBeSkipped) {
    zpStreamInfo stream;
    const float rate = 48000.0f;
    stream.setSampleRate(&rate);
    TestEffect effect(nullptr, &stream);
    constexpr uint32_t silentIn = BlockFlags::InputSilent;
    constexpr uint32_t silentOut = BlockFlags::OutputSilent;

    struct Step {
        uint32_t flagsIn;
        bool rampsMoving;
        bool skip;
        uint32_t flagsOut;
        int32_t countdown;
    };
    // Each call passes 4096 frames. A block with input clears OutputSilent and restarts the
    // countdown at 9600, and each silent block subtracts 4096 and clears OutputSilent. The third
    // silent block is still processed because 1408 remained before it. Once the countdown is at or
    // below 0 (-2688 here) and no ramp moves, the call returns true and sets OutputSilent without
    // counting further.
    const Step steps[] = {
        {0, false, false, 0, 9600},                                 // input present: tail restarts
        {silentIn, false, false, silentIn, 9600 - 4096},
        {silentIn | silentOut, false, false, silentIn, 9600 - 8192}, // processed: output flag cleared
        {silentIn, false, false, silentIn, 9600 - 12288},
        {silentIn, false, true, silentIn | silentOut, 9600 - 12288}, // tail over: skip
        {silentIn, true, false, silentIn, 9600 - 12288},             // a ramp still moves: process
        {silentOut, false, false, 0, 9600},                          // input back
    };
    int n = 0;
    for (const Step& s : steps) {
        uint32_t flags = s.flagsIn;
        EXPECT_EQ(effect.applySilenceTail(&flags, 4096, s.rampsMoving), s.skip) << "step " << n;
        EXPECT_EQ(flags, s.flagsOut) << "step " << n;
        EXPECT_EQ(effect.tailCountdown, s.countdown) << "step " << n;
        ++n;
    }

    effect.prepare(&stream); // preparing again resets the countdown
    EXPECT_EQ(effect.tailCountdown, 0);
}

TEST(FloatBuffer, ResizeReallocatesOnlyForANewTotalAndAlwaysZeroes) {
    FloatBuffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0);

    // resize(length, extra) holds length + extra zeroed floats, 12 here.
    buffer.resize(10, 2);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 10);
    EXPECT_EQ(buffer.extra, 2);
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(buffer.data[i], 0.0f);

    float* before = buffer.data;
    for (int i = 0; i < 12; ++i) buffer.data[i] = 1.0f;
    buffer.flag = 1;
    buffer.resize(11, 1); // same total: same memory, new split, zeroed
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.length, 11);
    EXPECT_EQ(buffer.extra, 1);
    // Resizing also resets flag to 0.
    EXPECT_EQ(buffer.flag, 0);
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(buffer.data[i], 0.0f);

    // A new total of 100 is sized and zeroed.
    buffer.resize(100, 0);
    EXPECT_EQ(buffer.length, 100);
    for (int i = 0; i < 100; ++i) ASSERT_FLOAT_EQ(buffer.data[i], 0.0f);

    buffer.resize(0, 0); // nothing to size: the buffer stays
    EXPECT_EQ(buffer.length, 100);
}

} // namespace
