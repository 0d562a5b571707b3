// The processor and controller over a recording plug-in object: event
// splitting, hidden MIDI parameters, transport flags, state streams,
// parameters, MIDI mapping, texts, automation and instance lifetimes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstFactory.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/VstContext.h"
#include "sdk/vst3/VstStrings.h"
#include "tests/host/vst3/FakePluginSide.h"
#include "host/client/VstMiniHost.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::test::vst3;
using namespace rux::client::vst3;

namespace {

// One instance: processor and controller on one host context.
struct Instance {
    HostApplication* host;
    // The double cast recovers the concrete processor from the interface pointer that
    // createInstance returns.
    RuxVstProcess* processor = static_cast<RuxVstProcess*>(
        static_cast<IAudioProcessor*>(RuxVstProcess::createInstance(nullptr)));
    RuxVstController* controller = nullptr;
    // One handler per instance records the controller's begin, perform, end and restart calls for
    // the tests to inspect.
    ComponentHandler* handler = new ComponentHandler();

    // withController false builds a processor-only instance. The context defaults to a host with
    // no run loop, and the destructor releases whichever host is given.
    explicit Instance(bool withController = true, HostApplication* context = new HostApplication())
        : host(context) {
        if (withController) {
            controller = static_cast<RuxVstController*>(
                static_cast<IEditController*>(RuxVstController::createInstance(nullptr)));
        }
    }
    // Initializes the processor before the controller, then attaches the handler. It then sets up
    // realtime 32-bit processing at 48 kHz with blocks of up to 8192 frames and activates. Any
    // failing step returns false.
    bool init() {
        if (processor->initialize(ctx()) != kResultOk) return false;
        if (controller != nullptr) {
            if (controller->initialize(ctx()) != kResultOk) return false;
            controller->setComponentHandler(handler);
        }
        ProcessSetup setup{kRealtime, kSample32, 8192, 48000.0};
        return processor->setupProcessing(setup) == kResultOk && processor->setActive(true) == kResultOk;
    }
    // Teardown runs in reverse order: controller, then processor, then the handler and the host
    // that both halves used.
    ~Instance() {
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
        processor->terminate();
        static_cast<IAudioProcessor*>(processor)->release();
        handler->release();
        host->release();
    }
    FUnknown* ctx() const { return static_cast<IHostApplication*>(host); }
    FakePlugin* plugin() const { return static_cast<FakePlugin*>(processor->getPlugin()); }
};

// Swaps the calls out, so each call returns only the lines recorded since the previous one.
// Calling it and ignoring the result discards earlier lines.
std::vector<std::string> takeLog() {
    std::vector<std::string> calls;
    calls.swap(fakeLog().calls);
    return calls;
}

std::string text(const char16* s) { return utf16ToUtf8(s); }

// Plug-in objects made while it lives carry a GUI.
struct GuiOn {
    // Construct this before the Instance so its plug-in is made with a GUI. The destructor clears
    // the flag so later plug-ins get none.
    GuiOn() { fakeLog().withGui = true; }
    ~GuiOn() { fakeLog().withGui = false; }
};

} // namespace

TEST(VstProcessor, EventSplitting) {
    struct Point {
        ParamID id;
        int32 offset;
        double value;
    };
    // The cases run in order on one instance, so values carry over; "the value in force again"
    // relies on the previous case having set parameter 5 to 1. At one offset, MIDI comes before
    // parameters, and points follow queue order rather than id order (6 before 5). Items at or
    // past the block's end follow the last render. 4000 frames render as 1024, 1024, 1024 and 928,
    // while 1536 stays whole.
    const struct {
        const char* name;
        int32 frames;
        std::vector<int32> notes;  // note-on offsets
        std::vector<Point> points;
        std::vector<std::string> expected;
    } cases[] = {
        {"note and point at 100", 512, {100}, {{5, 100, 0.25}},
         {"render 100", "midi 90 3C 3F", "param 5 0.25", "render 412"}},
        {"point before note", 512, {60}, {{5, 50, 0.375}},
         {"render 50", "param 5 0.375", "render 10", "midi 90 3C 3F", "render 452"}},
        {"lower queue first", 64, {}, {{6, 10, 0.5}, {5, 10, 0.25}},
         {"render 10", "param 6 0.5", "param 5 0.25", "render 54"}},
        {"items at or past the end after the block", 64, {64}, {{5, 80, 1.0}},
         {"render 64", "midi 90 3C 3F", "param 5 1"}},
        // A point that repeats the value in force changes nothing: no split.
        {"the value in force again", 64, {}, {{5, 20, 1.0}, {6, 30, 0.75}},
         {"render 30", "param 6 0.75", "render 34"}},
        {"long block in pieces", 4000, {}, {}, {"render 1024", "render 1024", "render 1024", "render 928"}},
        {"1536 in one piece", 1536, {}, {}, {"render 1536"}},
        {"8192 frames", 8192, {}, {},
         {"render 1024", "render 1024", "render 1024", "render 1024", "render 1024", "render 1024", "render 1024",
          "render 1024"}},
    };
    Instance instance;
    ASSERT_TRUE(instance.init());
    // Two stereo input buses and one stereo output, with room for the largest case's 8192 frames.
    ProcessBlock block({2, 2}, {2}, 8192);
    for (const auto& c : cases) {
        block.inputEvents->clear();
        block.inputChanges->clear();
        for (const int32 offset : c.notes) {
            // Channel 0, pitch 60 and velocity 0.5 log as "midi 90 3C 3F": 0x3C is 60 and 0x3F is
            // 63.
            Event e = EventList::noteOn(offset, 0, 60, 0.5f);
            block.inputEvents->addEvent(e);
        }
        for (const auto& p : c.points) block.inputChanges->addPoint(p.id, p.offset, p.value);
        ProcessData& data = block.prepare(c.frames);
        // With no process context, no transport lines enter the log.
        data.processContext = nullptr;
        takeLog();
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        EXPECT_EQ(takeLog(), c.expected) << c.name;
    }
}

TEST(VstProcessor, MidiFromHiddenParametersAndEvents) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    ProcessBlock block({2}, {2}, 64);
    // Hidden ids are 9999 + channel * 130 + controller, which gives 16 * 130 = 2080 of them.
    // Controller 128 sends channel pressure and 129 sends pitch bend. So 9999 + 2 * 130 + 7 at 0.5
    // becomes CC 7 on channel 2 with value 0x3F. Pitch bend at 0.5 splits 8191 into LSB 0x7F and
    // MSB 0x3F.
    const struct {
        ParamID id;
        double value;
        const char* expected;  // null: nothing
    } points[] = {
        {9999 + 2 * 130 + 7, 0.5, "midi B2 07 3F"},
        {9999 + 129, 0.5, "midi E0 7F 3F"},
        {9999 + 129, 1.0, "midi E0 7F 7F"},
        {9999 + 15 * 130 + 128, 1.0, "midi DF 7F 00"},
        // A host's n / 127 in float arithmetic is n, not n - 1: the mod
        // wheel at 64 stays 64.
        {9999 + 1, double(64 / 127.0f), "midi B0 01 40"},
        {9999 + 1, double(100 / 127.0f), "midi B0 01 64"},
        {9999 + 129, double(8192 / 16383.0f), "midi E0 00 40"},
        {9999 + 2080, 1.0, nullptr},  // past the last hidden parameter
        {9000, 1.0, nullptr},         // neither public nor hidden
        // The program-change parameter without a program list (this plug-in
        // side has none) carries no program: the block passes nothing on.
        {9998, 0.5, nullptr},
        {9998, 1.0, nullptr},
    };
    // Each point sits alone at offset 0 of a 16-frame block, so a delivered message precedes a
    // single "render 16".
    for (const auto& p : points) {
        block.inputChanges->clear();
        block.inputChanges->addPoint(p.id, 0, p.value);
        takeLog();
        ProcessData& data = block.prepare(16);
        data.processContext = nullptr;
        instance.processor->process(data);
        std::vector<std::string> expected;
        if (p.expected != nullptr) expected.push_back(p.expected);
        expected.push_back("render 16");
        EXPECT_EQ(takeLog(), expected) << p.id;
    }

    // The menu's choice, set on the controller and then passed on as a
    // point, loaded when it was made: its point changes nothing.
    ASSERT_EQ(instance.controller->setParamNormalized(9998, 1.0), kResultOk);
    // The controller already set 9998 to 1.0, so the same value as a point is the value in force
    // and nothing reaches the MIDI side.
    block.inputChanges->clear();
    block.inputChanges->addPoint(9998, 0, 1.0);
    takeLog();
    {
        ProcessData& data = block.prepare(16);
        data.processContext = nullptr;
        instance.processor->process(data);
    }
    EXPECT_EQ(takeLog(), std::vector<std::string>{"render 16"});

    block.inputChanges->clear();
    Event pressure{};
    pressure.type = Event::kPolyPressureEvent;
    pressure.polyPressure = PolyPressureEvent{1, 64, 1.0f, -1};
    Event sysex{};
    sysex.type = Event::kDataEvent;
    static const uint8 bytes[3] = {0xF0, 0x01, 0xF7};
    sysex.data = DataEvent{3, DataEvent::kMidiSysEx, bytes};
    Event off = EventList::noteOff(0, 3, 61);
    Event cc{};
    cc.type = Event::kLegacyMIDICCOutEvent;
    cc.midiCCOut = LegacyMIDICCOutEvent{kPitchBend, 4, 0x12, 0x34};
    // All four events sit at offset 0 and reach the MIDI side in list order before one render.
    // Poly pressure on channel 1, pitch 64, pressure 1.0 logs "A1 40 7F". The three-byte sysex
    // takes the short path. The note-off logs velocity 0. The legacy pitch-bend out on channel 4
    // keeps its two data bytes.
    for (Event* e : {&pressure, &sysex, &off, &cc}) block.inputEvents->addEvent(*e);
    ProcessData& data = block.prepare(16);
    data.processContext = nullptr;
    takeLog();
    instance.processor->process(data);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"midi A1 40 7F", "midi F0 01 F7", "midi 83 3D 00", "midi E4 12 34",
                                                   "render 16"}));
}

// System-exclusive data events reach the MIDI side whole, with their size;
// other data and sizes that cannot be right are dropped.
TEST(VstProcessor, SystemExclusiveDataEventsKeepTheirSize) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    ProcessBlock block({2}, {2}, 64);
    static const uint8 volume[8] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7};
    static const uint8 gmOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const struct {
        const char* name;
        DataEvent data;
        const char* expected;  // null: dropped
    } cases[] = {
        {"master volume", {8, DataEvent::kMidiSysEx, volume}, "sysex 8: F0 7F 7F 04 01 00 40 F7"},
        {"General MIDI on", {6, DataEvent::kMidiSysEx, gmOn}, "sysex 6: F0 7E 7F 09 01 F7"},
        {"the host's size bounds the message", {4, DataEvent::kMidiSysEx, volume}, "sysex 4: F0 7F 7F 04"},
        {"one byte", {1, DataEvent::kMidiSysEx, volume}, "midi F0 00 00"},
        {"empty", {0, DataEvent::kMidiSysEx, volume}, nullptr},
        {"no bytes", {8, DataEvent::kMidiSysEx, nullptr}, nullptr},
        {"another data type", {8, 1, volume}, nullptr},
        {"a size beyond any message", {0xFFFFFFF0u, DataEvent::kMidiSysEx, volume}, nullptr},
    };
    // Each event sits at offset 4, so a delivered message appears between "render 4" and "render
    // 12". A dropped one still splits the block there.
    for (const auto& c : cases) {
        block.inputEvents->clear();
        Event e{};
        e.type = Event::kDataEvent;
        e.sampleOffset = 4;
        e.data = c.data;
        block.inputEvents->addEvent(e);
        ProcessData& data = block.prepare(16);
        data.processContext = nullptr;
        takeLog();
        instance.processor->process(data);
        std::vector<std::string> expected{"render 4"};
        if (c.expected != nullptr) expected.push_back(c.expected);
        expected.push_back("render 12");
        EXPECT_EQ(takeLog(), expected) << c.name;
    }
}

TEST(VstProcessor, MissingAndMonoInputs) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    // The fake renders left + right input into the left output.
    const struct {
        std::vector<int32> inputs;
        float expected;
    } cases[] = {{{}, 0.0f}, {{1}, 0.5f}, {{2}, 0.75f}};
    for (const auto& c : cases) {
        ProcessBlock block(c.inputs, {2}, 64);
        for (size_t bus = 0; bus < c.inputs.size(); ++bus) {
            for (int32 ch = 0; ch < c.inputs[bus]; ++ch) std::fill_n(block.input(0, ch), 64, ch == 0 ? 0.25f : 0.5f);
        }
        ProcessData& data = block.prepare(64);
        data.processContext = nullptr;
        instance.processor->process(data);
        // The last sample is checked, so the whole 64-frame block must have been rendered.
        EXPECT_EQ(block.output(0, 0)[63], c.expected) << c.inputs.size();
    }
}

TEST(VstProcessor, TransportFlags) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    ProcessBlock block({2}, {2}, 16);
    const uint32 valid = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    // The steps share one instance and run in order. Each expects only the flags that changed from
    // the previous step. The first call's 0x64 contains the 0x40 and 0x20 bits that later steps
    // show alone. A step whose context is invalid, or carries a zero tempo or denominator, logs
    // nothing.
    const struct {
        const char* name;
        uint32 state;
        double tempo;
        int32 numerator, denominator;
        std::vector<std::string> expected;
    } steps[] = {
        {"first running call", valid | ProcessContext::kPlaying, 120, 4, 4, {"transport 0x64"}},
        {"stop", valid, 120, 4, 4, {"transport 0x2"}},
        {"time signature alone", valid, 120, 3, 4, {"transport 0x40"}},
        {"tempo alone", valid, 90, 3, 4, {"transport 0x20"}},
        {"invalid tempo and signature keep the last ones", 0, 0, 0, 0, {}},
        {"tempo 0 and denominator 0 never arrive", valid, 0, 5, 0, {}},
    };
    for (const auto& s : steps) {
        // The context is reset each step, so only the fields set below are present.
        block.context = ProcessContext{};
        block.context.state = s.state;
        block.context.tempo = s.tempo;
        block.context.timeSigNumerator = s.numerator;
        block.context.timeSigDenominator = s.denominator;
        takeLog();
        instance.processor->process(block.prepare(16));
        std::vector<std::string> log = takeLog();
        // rfind with position 0 tests for a prefix, so only lines starting with "transport" are
        // kept.
        std::erase_if(log, [](const std::string& call) { return call.rfind("transport", 0) != 0; });
        EXPECT_EQ(log, s.expected) << s.name;
    }
}

TEST(VstState, ExampleStreamRoundTripsByteForByte) {
    // 130 values, a 260-byte chunk, an empty MIDI chunk, a 40-byte GUI block
    // and a 12-byte 'prst' block.
    GuiOn guiOn;
    Instance instance;
    ASSERT_TRUE(instance.init());
    FakePlugin* plugin = instance.plugin();
    ASSERT_NE(plugin->gui, nullptr);
    // Values are i / 130, so every parameter differs and a misplaced value would change the
    // stream.
    for (int i = 0; i < FakeRouter::kParams; ++i) plugin->router.values[i] = static_cast<float>(i) / 130.0f;
    plugin->chunks['chnk'] = std::string(260, 'c');
    plugin->chunks['midi'] = "";
    plugin->chunks['prst'] = std::string(12, 'p');
    plugin->gui->state = std::string(40, 'g');
    auto* first = new MemoryStream();
    ASSERT_EQ(instance.processor->getState(first), kResultOk);
    // 852 bytes are the count N (4), 130 floats (520), four block sizes (16), and then 260 + 0 +
    // 40 + 12 bytes of blocks.
    EXPECT_EQ(first->getSize(), 852);

    // Into a fresh instance through the processor, back out through both.
    Instance other;
    ASSERT_TRUE(other.init());
    first->seek(0, IBStream::kIBSeekSet, nullptr);
    takeLog();
    // Restoring first writes the router's 'sess' data and then restores the GUI exactly once with
    // the 40 bytes.
    ASSERT_EQ(other.processor->setState(first), kResultOk);
    const std::vector<std::string> log = takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "sess");
    EXPECT_EQ(std::count(log.begin(), log.end(), "gui restore 40"), 1);
    EXPECT_EQ(other.plugin()->gui->state, std::string(40, 'g'));
    auto* fromProcessor = new MemoryStream();
    auto* fromController = new MemoryStream();
    other.processor->getState(fromProcessor);
    other.controller->getState(fromController);
    // Both the processor and the controller must write the stream byte for byte as it was read.
    EXPECT_EQ(fromProcessor->bytes(), first->bytes());
    EXPECT_EQ(fromController->bytes(), first->bytes());

    // Without a GUI the block is empty: 40 bytes fewer.
    other.plugin()->gui->state.clear();
    auto* noGui = new MemoryStream();
    other.processor->getState(noGui);
    EXPECT_EQ(noGui->getSize(), 852 - 40);
    for (MemoryStream* s : {first, fromProcessor, fromController, noGui}) s->release();
}

TEST(VstState, BadStreamsRefusedAndEarlierStateKept) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    FakePlugin* plugin = instance.plugin();
    plugin->chunks['chnk'] = "earlier";
    plugin->router.values[0] = 0.125f;
    // le writes v's four bytes in host byte order; the expected values in these streams rely on
    // that order being little-endian.
    auto le = [](int32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string values = le(1) + std::string("\0\0\0\x3f", 4);  // N = 1, value 0.5
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut inside N", std::string("\x01\x00", 2)},
        {"N larger than the bytes left", le(1000) + std::string(8, '\0')},
        {"negative N", le(-1)},
        {"chunk size past the end", values + le(100) + "abc"},
        {"cut inside a size", values + std::string("\x05\x00", 2)},
        {"negative chunk size", values + le(-4)},
        {"VstW without room for N", std::string("VstW") + std::string(20, '\0')},
        {"CcnK without room for N", std::string("CcnK") + std::string(40, '\0')},
    };
    for (const auto& c : cases) {
        for (bool controller : {false, true}) {
            // Each bad stream goes to both the processor and the controller. Both must answer
            // kResultFalse and must reach the plug-in side with nothing, so no log line appears.
            auto* stream = new MemoryStream(c.bytes.data(), static_cast<int64>(c.bytes.size()));
            takeLog();
            const tresult result =
                controller ? instance.controller->setState(stream) : instance.processor->setState(stream);
            EXPECT_EQ(result, kResultFalse) << c.name;
            EXPECT_TRUE(takeLog().empty()) << c.name;
            stream->release();
        }
    }
    // After every refusal, the chunk and value set before the loop are unchanged.
    EXPECT_EQ(plugin->chunks['chnk'], "earlier");
    EXPECT_EQ(plugin->router.values[0], 0.125f);

    // A stream that ends after a complete field is an older, shorter state.
    const std::string shortState = values + le(3) + "new";
    auto* stream = new MemoryStream(shortState.data(), static_cast<int64>(shortState.size()));
    EXPECT_EQ(instance.processor->setState(stream), kResultOk);
    stream->release();
    EXPECT_EQ(plugin->chunks['chnk'], "new");
    EXPECT_EQ(plugin->router.values[0], 0.5f);
}

TEST(VstState, WrappedFormsFindN) {
    auto le = [](int32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The body is N = 1, the float 0.25 and four zero block sizes. The headers in front are "VstW"
    // plus 188 bytes for the processor, "VstW" plus 60 for the controller, and "CcnK" plus 72. The
    // bad-stream cases with 20 and 40 bytes after the tag are shorter than these.
    const std::string body = le(1) + std::string("\0\0\x80\x3e", 4) + le(0) + le(0) + le(0) + le(0);  // 0.25
    const struct {
        const char* name;
        std::string bytes;
        bool controller;
    } cases[] = {
        {"VstW for the processor", "VstW" + std::string(188, '\0') + body, false},
        {"VstW for the controller", "VstW" + std::string(60, '\0') + body, true},
        {"CcnK", "CcnK" + std::string(72, '\0') + body, false},
    };
    for (const auto& c : cases) {
        // A fresh instance per case, so value 0 can only read 0.25 if that case's stream put it
        // there.
        Instance instance;
        ASSERT_TRUE(instance.init());
        auto* stream = new MemoryStream(c.bytes.data(), static_cast<int64>(c.bytes.size()));
        EXPECT_EQ(c.controller ? instance.controller->setState(stream) : instance.processor->setState(stream),
                  kResultOk)
            << c.name;
        stream->release();
        EXPECT_EQ(instance.plugin()->router.values[0], 0.25f) << c.name;
    }
}

TEST(VstController, ParametersAndMidiMapping) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    RuxVstController& c = *instance.controller;
    // The DSP's, the hidden ones, and the program change (a VST 3 host).
    ASSERT_EQ(c.getParameterCount(), 2211);
    Steinberg::Vst::ParameterInfo info{};
    for (int32 i = 0; i < 2210; ++i) {
        ASSERT_EQ(c.getParameterInfo(i, info), kResultOk);
        // Index 130 onward maps to ids 9999 and up, and titles count from 0 within the hidden
        // range, so index 2209 is titled "2079".
        EXPECT_EQ(info.id, i < 130 ? ParamID(i) : ParamID(9999 + i - 130));
        if (i >= 130) {
            EXPECT_EQ(info.flags, 0x20 | Steinberg::Vst::ParameterInfo::kIsHidden) << i;
        }
    }
    c.getParameterInfo(130, info);
    EXPECT_EQ(text(info.title), "0");
    c.getParameterInfo(2209, info);
    EXPECT_EQ(text(info.title), "2079");
    // Last, the program-change parameter of the root unit's program list,
    // one step per program (here the single one).
    ASSERT_EQ(c.getParameterInfo(2210, info), kResultOk);
    EXPECT_EQ(info.id, ParamID(9998));
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(info.unitId, Steinberg::Vst::kRootUnitId);
    EXPECT_EQ(info.flags, Steinberg::Vst::ParameterInfo::kIsProgramChange | Steinberg::Vst::ParameterInfo::kIsList);
    EXPECT_EQ(c.getParameterInfo(2211, info), kResultFalse);

    // Bus 0, channel 2, controller 7 maps to 9999 + 2 * 130 + 7 = 10266. Channel 15, controller
    // 129 maps to 12078. Controller 130, bus 1, channel 16, and negative channels or controllers
    // are refused.
    const struct {
        int32 bus;
        int16 channel, controller;
        tresult result;
        ParamID id;
    } mappings[] = {
        {0, 2, 7, kResultOk, 10266}, {0, 0, 0, kResultOk, 9999},     {0, 15, 129, kResultOk, 12078},
        {0, 0, 130, kResultFalse, 0}, {1, 0, 7, kResultFalse, 0},    {0, 16, 7, kResultFalse, 0},
        {0, -1, 7, kResultFalse, 0},  {0, 0, -1, kResultFalse, 0},
    };
    for (const auto& m : mappings) {
        ParamID id = 0;
        EXPECT_EQ(c.getMidiControllerAssignment(m.bus, m.channel, m.controller, id), m.result);
        if (m.result == kResultOk) {
            EXPECT_EQ(id, m.id);
        }
    }
    // This instance was made without a GUI, so there is neither an editor nor a view.
    EXPECT_EQ(c.createView("editor"), nullptr);
    EXPECT_FALSE(c.hasEditor());
}

TEST(VstController, DecibelTexts) {
    // A standalone parameter, tested for its text conversion only.
    RuxVstParameter p(0, nullptr, false);
    const struct {
        double value;
        const char* text;
    } out[] = {{1.0, "0.00"}, {0.5, "-6.02"}, {0.00005, "-oo"}, {0.0001, "-oo"}};
    for (const auto& o : out) {
        String128 s{};
        p.toString(o.value, s);
        EXPECT_EQ(text(s), o.text) << o.value;
    }
    // "6" and "-6" both give 10^(-6/20) ≈ 0.501187, so typed text is read as an attenuation
    // whatever its sign.
    for (const char16* in : {u"6", u"-6"}) {
        ParamValue v = 0;
        ASSERT_TRUE(p.fromString(in, v));
        EXPECT_NEAR(v, 0.501187, 1e-6);
    }
    ParamValue v = 0;
    EXPECT_FALSE(p.fromString(u"loud", v));
}

TEST(VstController, UnitAndValueTextAgree) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    RuxVstController& c = *instance.controller;
    Steinberg::Vst::ParameterInfo info{};
    // Parameter 1 shows Hz below 1 kHz and kHz above: the unit goes with the value.
    c.getParameterInfo(1, info);
    // The unit field is empty for parameter 1 because its unit changes with the value. Normalized
    // 0 shows as 20 Hz and 1 as 20 kHz.
    EXPECT_EQ(text(info.units), "");
    String128 low{}, high{};
    c.getParamStringByValue(1, 0.0, low);
    c.getParamStringByValue(1, 1.0, high);
    EXPECT_EQ(text(low), "20.0 Hz");
    EXPECT_EQ(text(high), "20.0 kHz");
    // Parameter 0 has one unit at every value: in the unit field, and in
    // every text as well (hosts show the text alone).
    c.getParameterInfo(0, info);
    EXPECT_EQ(text(info.units), "dB");
    c.getParamStringByValue(0, 0.5, low);
    EXPECT_EQ(text(low), "0.50 dB");
    // Hidden ids have no value text.
    EXPECT_EQ(c.getParamStringByValue(9999, 0.5, low), kResultFalse);
}

TEST(VstController, EditsAndScale) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    auto* p = dynamic_cast<RuxVstParameter*>(instance.controller->parameters().getParameter(5));
    ASSERT_NE(p, nullptr);
    // With scale 0.5, an edit of 0.4 from the plug-in reaches the host as 0.4 / 0.5 = 0.8. The DSP
    // receives the unscaled 0.4.
    p->setScale(0.5f);
    takeLog();
    instance.processor->performEdit(5, 0.4f);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"param 5 0.4"}));
    ASSERT_EQ(instance.handler->calls.size(), 1u);
    EXPECT_EQ(instance.handler->calls[0].kind, ComponentHandler::Kind::Perform);
    EXPECT_NEAR(instance.handler->calls[0].value, 0.8, 1e-6);

    // Not automatable: the router only.
    instance.handler->calls.clear();
    // Parameter 7 is the one the router reports as not automatable, so the value changes but the
    // host hears nothing.
    instance.processor->childParameterChanged(nullptr, 7, 0.3f);
    EXPECT_TRUE(instance.handler->calls.empty());
    EXPECT_FLOAT_EQ(instance.plugin()->router.values[7], 0.3f);

    // From the host: scale x value reaches the DSP.
    instance.controller->setParamNormalized(5, 1.0);
    EXPECT_FLOAT_EQ(instance.plugin()->router.values[5], 0.5f);
    EXPECT_NEAR(instance.controller->getParamNormalized(5), 1.0, 1e-6);
}

TEST(VstInstances, InitObjectLifetimeAndInitialize) {
    FakeLog& log = fakeLog();
    // made is read first because earlier tests may already have created init objects.
    const int made = log.initObjectsMade;
    {
        Instance a;
        Instance b;
        ASSERT_TRUE(a.init());
        ASSERT_TRUE(b.init());
        // Two instances share one init object, and it lives until the last of them terminates.
        EXPECT_EQ(log.initObjectsMade, made + 1);
        EXPECT_EQ(a.processor->initialize(a.ctx()), kResultFalse);  // a second initialize
        EXPECT_EQ(a.processor->getBusCount(kAudio, kInput), 2);
        EXPECT_EQ(a.processor->getBusCount(kAudio, kOutput), 1);
        EXPECT_EQ(log.pluginsAlive, 2);
        a.controller->terminate();
        a.processor->terminate();
        EXPECT_EQ(log.initObjectsAlive, 1);
        EXPECT_EQ(b.controller->getProcessor(), b.processor);
        EXPECT_NE(b.processor->getPlugin(), nullptr);
    }
    EXPECT_EQ(log.initObjectsAlive, 0);
    {
        Instance c;
        ASSERT_TRUE(c.init());
        // Once the count of live init objects has reached zero, a new instance makes a fresh init
        // object.
        EXPECT_EQ(log.initObjectsMade, made + 2);
    }

    // A failed initialize leaves nothing behind.
    log.initHasInfo = false;
    {
        Instance d(false);
        EXPECT_EQ(d.processor->initialize(d.ctx()), kResultFalse);
        EXPECT_EQ(log.pluginsAlive, 0);
        EXPECT_TRUE(initializedProcessors().empty());
        EXPECT_EQ(log.initObjectsAlive, 0);
    }
    log.initHasInfo = true;
}

TEST(VstInstances, HousekeepingWithoutRunLoop) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    EXPECT_FALSE(instance.processor->usesRunLoop());
    const int before = fakeLog().idleCount;
    instance.controller->getParamNormalized(0);
    // Housekeeping is due every 40 ms, as the run-loop test shows. Right after init it has not
    // come due. After the 45 ms sleep, any controller call runs idle once.
    EXPECT_EQ(fakeLog().idleCount, before);  // not due yet
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    instance.controller->getParamNormalized(0);
    EXPECT_EQ(fakeLog().idleCount, before + 1);
}

TEST(VstInstances, HousekeepingOnTheHostRunLoop) {
    auto* loop = new RunLoop;
    {
        Instance instance(true, new HostApplication(loop));
        ASSERT_TRUE(instance.init());
        EXPECT_TRUE(instance.processor->usesRunLoop());
        ASSERT_EQ(loop->timerCount(), 1u);
        const int before = fakeLog().idleCount;
        fakeLog().idleThread = {};
        // At 39 ms the timer has not fired; 1 ms more fires it once on this thread. 400 ms more
        // add ten ticks, for 11 in all.
        loop->advance(39);
        EXPECT_EQ(fakeLog().idleCount, before);
        loop->advance(1);
        EXPECT_EQ(fakeLog().idleCount, before + 1);
        EXPECT_EQ(fakeLog().idleThread, std::this_thread::get_id());
        loop->advance(400);
        EXPECT_EQ(fakeLog().idleCount, before + 11);
        // The run loop's timer is the only driver: main-thread calls add none.
        std::this_thread::sleep_for(std::chrono::milliseconds(45));
        instance.controller->getParamNormalized(0);
        EXPECT_EQ(fakeLog().idleCount, before + 11);
        // terminate removes the timer, so further time on the loop runs nothing.
        instance.processor->terminate();
        EXPECT_EQ(loop->timerCount(), 0u);
        loop->advance(400);
        EXPECT_EQ(fakeLog().idleCount, before + 11);
    }

    // A run loop handed to the factory serves a host context without one.
    IPluginFactory* factory = getRuxVstPluginFactory();
    void* f3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &f3), kResultOk);
    // A host context without a run loop now gets the factory's loop. It is cleared afterwards so
    // that later tests are not affected.
    static_cast<IPluginFactory3*>(f3)->setHostContext(static_cast<Linux::IRunLoop*>(loop));
    {
        Instance instance;
        ASSERT_TRUE(instance.init());
        EXPECT_TRUE(instance.processor->usesRunLoop());
        EXPECT_EQ(loop->timerCount(), 1u);
        const int before = fakeLog().idleCount;
        loop->advance(40);
        EXPECT_EQ(fakeLog().idleCount, before + 1);
    }
    EXPECT_EQ(loop->timerCount(), 0u);
    static_cast<IPluginFactory3*>(f3)->setHostContext(nullptr);
    static_cast<IPluginFactory3*>(f3)->release();
    factory->release();
    loop->release();
}

// Hosts call some entry points from their process thread too (Ardour
// activates when an export starts and ends). There, with the housekeeping
// due, nothing of it runs: no idle, no GUI work, no freeing of what the audio
// thread retired; a state written there carries the GUI's state as the main
// thread read it last. The main thread's next call runs the housekeeping.
TEST(VstInstances, CallsFromAnotherThreadLeaveHousekeepingAndGuiToTheMainThread) {
    GuiOn guiOn;
    Instance instance;
    ASSERT_TRUE(instance.init());
    ASSERT_FALSE(instance.processor->usesRunLoop());
    instance.plugin()->gui->state = "pages";
    auto* saved = new MemoryStream();
    // This state is written on the main thread, which also reads the GUI's state. The other
    // thread's writes must carry that same state.
    ASSERT_EQ(instance.processor->getState(saved), kResultOk);
    fakeLog().offMainThread.clear();
    // The sleep makes housekeeping due throughout the other thread's calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    const int before = fakeLog().idleCount;
    auto* written = new MemoryStream();
    auto* fromController = new MemoryStream();
    std::thread host([&] {
        ProcessSetup setup{kOffline, kSample32, 1024, 44100.0};
        instance.processor->setActive(false);
        instance.processor->setupProcessing(setup);
        instance.processor->setActive(true);
        instance.processor->setProcessing(true);
        instance.processor->getState(written);
        saved->seek(0, IBStream::kIBSeekSet, nullptr);
        instance.processor->setState(saved);
        instance.controller->getState(fromController);
        saved->seek(0, IBStream::kIBSeekSet, nullptr);
        instance.controller->setState(saved);
        instance.controller->setComponentState(saved);
        instance.controller->setParamNormalized(5, 0.5);
        instance.controller->getParamNormalized(5);
        instance.processor->setProcessing(false);
    });
    host.join();
    EXPECT_EQ(fakeLog().idleCount, before);
    EXPECT_EQ(fakeLog().offMainThread, std::vector<std::string>{});
    EXPECT_EQ(written->bytes(), saved->bytes());
    EXPECT_EQ(fromController->bytes(), saved->bytes());
    EXPECT_FLOAT_EQ(instance.plugin()->router.values[5], 0.5f);

    // The main thread's next call runs the housekeeping that was skipped, once.
    instance.controller->getParamNormalized(0);
    EXPECT_EQ(fakeLog().idleCount, before + 1);
    EXPECT_EQ(fakeLog().idleThread, std::this_thread::get_id());
    for (MemoryStream* s : {saved, written, fromController}) s->release();
}

TEST(VstInstances, EditsFromTheAudioThreadReachTheHostOnTheMainThread) {
    auto* loop = new RunLoop;
    {
        Instance instance(true, new HostApplication(loop));
        ASSERT_TRUE(instance.init());
        std::vector<ComponentHandler::Call>& calls = instance.handler->calls;
        calls.clear();
        // A MIDI-learned controller or the DSP itself changes parameters
        // while the host's audio thread is in process.
        std::thread audio([&] {
            instance.processor->beginEdit(3);
            instance.processor->performEdit(3, 0.25f);
            instance.processor->endEdit(3);
            instance.processor->childParameterChanged(nullptr, 4, 0.5f);
            instance.processor->childParameterChanged(nullptr, 7, 0.5f); // not automatable
        });
        audio.join();
        // Nothing reaches the handler from the audio thread itself; the calls wait for the run
        // loop's next tick.
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(instance.plugin()->router.values[3], 0.25f);
        EXPECT_EQ(instance.plugin()->router.values[7], 0.5f);
        loop->advance(40);
        // The value the DSP set by itself is announced with the plug-in's
        // other own changes (a re-read in a VST 3 host), never as a lone
        // perform.
        ASSERT_EQ(calls.size(), 4u);
        const ComponentHandler::Kind kinds[] = {ComponentHandler::Kind::Begin, ComponentHandler::Kind::Perform,
                                                ComponentHandler::Kind::End, ComponentHandler::Kind::Restart};
        const int64 ids[] = {3, 3, 3, kParamValuesChanged};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(calls[i].kind, kinds[i]) << i;
            EXPECT_EQ(calls[i].id, ids[i]) << i;
        }
        EXPECT_DOUBLE_EQ(calls[1].value, 0.25);
        EXPECT_NEAR(instance.controller->getParamNormalized(4), 0.5, 1e-6);
    }
    loop->release();
}

// The housekeeping tells the host of the values the plug-in changed by itself
// (a preset loaded, the DSP setting its own rows), once, as values to read
// again; of the host's own values (points that change a value, parameter
// sets, a state) it tells nothing back.
TEST(VstInstances, OnlyValuesThePluginChangedItselfAreAnnounced) {
    auto* loop = new RunLoop;
    {
        Instance instance(true, new HostApplication(loop));
        ASSERT_TRUE(instance.init());
        std::vector<ComponentHandler::Call>& calls = instance.handler->calls;
        FakeRouter& router = instance.plugin()->router;
        auto* saved = new MemoryStream();
        ASSERT_EQ(instance.processor->getState(saved), kResultOk);

        ProcessBlock block({2, 2}, {2}, 256);
        // Points from the host, processed on another thread, leave parameter 2 at its last point's
        // value, 0.6.
        block.inputChanges->addPoint(2, 0, 0.3);
        block.inputChanges->addPoint(2, 100, 0.6);
        block.inputChanges->addPoint(5, 10, 0.9);
        std::thread audio([&] { instance.processor->process(block.prepare(256)); });
        audio.join();
        ASSERT_FLOAT_EQ(router.values[2], 0.6f);
        EXPECT_EQ(instance.controller->setParamNormalized(6, 0.25), kResultOk);
        loop->advance(40);
        EXPECT_TRUE(calls.empty());
        saved->seek(0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(instance.processor->setState(saved), kResultOk);
        ASSERT_FLOAT_EQ(router.values[2], 0.0f);
        loop->advance(40);
        // The host's points, its set of parameter 6 and the state restore are all the host's own
        // values, so nothing is announced.
        EXPECT_TRUE(calls.empty());

        // Changes made directly on the router are the plug-in's own. Two of them are announced as
        // a single restart, and the next tick has nothing left to announce.
        router.setParameter(2, 0.1f);
        router.setParameter(3, 0.2f);
        loop->advance(40);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, ComponentHandler::Kind::Restart);
        EXPECT_EQ(calls[0].id, kParamValuesChanged);
        loop->advance(40);
        EXPECT_EQ(calls.size(), 1u);
        saved->release();
    }
    loop->release();
}

// Without a run loop the housekeeping runs in the host's calls: not in one
// that changes a value, but in a set that repeats the value in force (Ardour
// hands the values it took from the processor back to the controller so).
TEST(VstInstances, ASetThatChangesNothingMayAnnounce) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    ASSERT_FALSE(instance.processor->usesRunLoop());
    std::vector<ComponentHandler::Call>& calls = instance.handler->calls;
    // The router's own change waits to be announced at the next housekeeping.
    instance.plugin()->router.setParameter(2, 0.1f);
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    calls.clear();
    // This set changes the value from its default, so no housekeeping runs and the handler stays
    // empty.
    EXPECT_EQ(instance.controller->setParamNormalized(3, 0.75), kResultOk);
    EXPECT_TRUE(calls.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    EXPECT_EQ(instance.controller->setParamNormalized(3, 0.75), kResultOk);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, ComponentHandler::Kind::Restart);
}

#ifndef NDEBUG
TEST(VstInstancesDeathTest, RegistriesAssertTheMainThread) {
    // Passes on the test's own thread. Clearing the registry from a new thread must abort with a
    // message containing "main thread". This only applies to builds without NDEBUG.
    assertMainThread();
    EXPECT_DEATH(std::thread([] { initializedProcessors().clear(); }).join(), "main thread");
}
#endif

TEST(VstProcessor, SmallAnswers) {
    Instance instance;
    ASSERT_TRUE(instance.init());
    RuxVstProcess& p = *instance.processor;
    // Only this exact string gets the extension answer. Vendor-specific calls with 'Qor!' answer
    // it only when the float argument is 1.0.
    EXPECT_EQ(p.canDo("HASQOREXTENSIONS"), RuxVstProcess::kExtensionAnswer);
    EXPECT_EQ(p.canDo("other"), 0);
    EXPECT_EQ(p.vendorSpecific('Qor!', 0, 0, nullptr, 1.0f), RuxVstProcess::kExtensionAnswer);
    EXPECT_EQ(p.vendorSpecific('Qor!', 0, 0, nullptr, 0.5f), 0);
    auto& latency = instance.plugin()->router.latency;
    latency = {64};
    EXPECT_EQ(p.getLatencySamples(), 64u);
    // A single entry reports 64 samples; adding a second entry makes the answer 0.
    latency = {64, 0};
    EXPECT_EQ(p.getLatencySamples(), 0u);
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    // Only two input buses and one output bus are accepted, matching the bus counts the processor
    // reports.
    EXPECT_EQ(p.setBusArrangements(two, 2, two, 1), kResultOk);
    EXPECT_EQ(p.setBusArrangements(two, 1, two, 1), kResultFalse);
    EXPECT_EQ(p.setBusArrangements(two, 2, two, 2), kResultFalse);
}
