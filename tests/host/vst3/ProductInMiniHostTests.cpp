// The whole product as a host runs it: the built bundle loaded in the mini
// host, its processor and controller made through the factory, audio
// rendered on an audio thread of its own while the host's run loop drives the
// housekeeping on the main thread. Random automation of every kind of
// parameter (the DSP's, and the hidden MIDI-mapped ones) and notes, at block
// sizes from 1 to 8192 frames: no allocation on the audio thread, every
// sample finite.

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Random.h"
#include "host/client/VstMiniHost.h"
#include "host/vst3/VstStateStream.h"
#include "sdk/vst3/MemoryStream.h"
#include "sdk/vst3/VstStrings.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Sanitizers.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::client::vst3;

namespace {

constexpr int32 kMaxBlock = 8192;
constexpr double kRate = 48000.0;

// One instance of the product over the bundle's factory. With a shared host
// context (one for every instance, as Ardour has) its two objects are also
// connected through the host's proxies, as Ardour connects them.
class ProductInstance {
public:
    // clock: the host's own clock, on which the housekeeping without a run
    // loop counts its interval.
    bool open(RunLoop* loop, HostApplication* shared = nullptr, SimulatedClock* clock = nullptr) {
        if (!module_.load(RUX_VST3_BUNDLE)) return false;
        factory_ = module_.factory();
        if (factory_ == nullptr) return false;
        if (shared != nullptr) shared->addRef();
        host_ = shared != nullptr ? shared : new HostApplication(loop, clock);
        PClassInfo info{};
        if (factory_->getClassInfo(0, &info) != kResultOk) return false;
        void* obj = nullptr;
        rux::test::AllocationScope scope;
        if (factory_->createInstance(info.cid, IComponent::iid, &obj) != kResultOk) return false;
        creationAllocations = scope.allocations();
        component_ = static_cast<IComponent*>(obj);
        if (component_->initialize(context()) != kResultOk) return false;
        TUID controllerId{};
        if (component_->getControllerClassId(controllerId) != kResultOk) return false;
        if (factory_->createInstance(controllerId, IEditController::iid, &obj) != kResultOk) return false;
        controller_ = static_cast<IEditController*>(obj);
        if (controller_->initialize(context()) != kResultOk) return false;
        if (shared != nullptr && !connect()) return false;
        if (component_->queryInterface(IAudioProcessor::iid, &obj) != kResultOk) return false;
        processor_ = static_cast<IAudioProcessor*>(obj);
        ProcessSetup setup{kRealtime, kSample32, kMaxBlock, kRate};
        return processor_->setupProcessing(setup) == kResultOk && component_->setActive(true) == kResultOk &&
               processor_->setProcessing(true) == kResultOk;
    }
    ~ProductInstance() {
        if (processor_ != nullptr) {
            processor_->setProcessing(false);
            component_->setActive(false);
            processor_->release();
        }
        for (ConnectionProxy* proxy : proxies_) {
            proxy->disconnect();
            proxy->release();
        }
        if (controller_ != nullptr) {
            controller_->terminate();
            controller_->release();
        }
        if (component_ != nullptr) {
            component_->terminate();
            component_->release();
        }
        if (host_ != nullptr) host_->release();
        if (factory_ != nullptr) factory_->release();
    }
    FUnknown* context() const { return static_cast<IHostApplication*>(host_); }
    IComponent* component() const { return component_; }
    IAudioProcessor* processor() const { return processor_; }
    IEditController* controller() const { return controller_; }
    // As Ardour loads a saved state: the component's, then the same bytes to
    // the controller; true when both take it.
    bool restore(const std::string& bytes) {
        auto* stream = new MemoryStream(bytes.data(), static_cast<int64>(bytes.size()));
        const bool taken = component_->setState(stream) == kResultOk &&
                           stream->seek(0, IBStream::kIBSeekSet, nullptr) == kResultOk &&
                           controller_->setComponentState(stream) == kResultOk;
        stream->release();
        return taken;
    }
    // What making the processor allocated: the bundle's operator new is this
    // program's counting one.
    size_t creationAllocations = 0;

private:
    bool connect() {
        void* obj = nullptr;
        if (component_->queryInterface(IConnectionPoint::iid, &obj) != kResultOk) return false;
        auto* componentPoint = static_cast<IConnectionPoint*>(obj);
        if (controller_->queryInterface(IConnectionPoint::iid, &obj) != kResultOk) {
            componentPoint->release();
            return false;
        }
        auto* controllerPoint = static_cast<IConnectionPoint*>(obj);
        proxies_.push_back(new ConnectionProxy(componentPoint));
        proxies_.push_back(new ConnectionProxy(controllerPoint));
        const bool connected = proxies_[0]->connect(controllerPoint) == kResultOk &&
                               proxies_[1]->connect(componentPoint) == kResultOk;
        componentPoint->release();
        controllerPoint->release();
        return connected;
    }

    VstModule module_;
    IPluginFactory* factory_ = nullptr;
    HostApplication* host_ = nullptr;
    std::vector<ConnectionProxy*> proxies_;
    IComponent* component_ = nullptr;
    IEditController* controller_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
};

// Random automation points (sorted per parameter) and notes for one block.
void fillBlock(ProcessBlock& block, int32 frames, const std::vector<ParamID>& ids, rux::platform::Random& random,
               std::vector<int16>& held) {
    block.inputChanges->clear();
    block.inputEvents->clear();
    block.outputEvents->clear();
    const int32 span = std::max(frames, 1);
    const int32 parameters = random.next() % 6;
    for (int32 p = 0; p < parameters; ++p) {
        // Two in three are DSP parameters, the rest hidden MIDI-mapped ones.
        const ParamID id = random.next() % 3 != 0 ? ids[size_t(random.next()) % 130]
                                                  : ids[130 + size_t(random.next()) % (ids.size() - 130)];
        const int32 points = 1 + random.next() % 3;
        // The places not drawn sort last (every drawn offset is below span).
        std::array<int32, 3> offsets{span, span, span};
        for (int32 k = 0; k < points; ++k) offsets[size_t(k)] = random.next() % span;
        std::sort(offsets.begin(), offsets.end());
        for (int32 k = 0; k < points; ++k) block.inputChanges->addPoint(id, offsets[size_t(k)], random.nextUnit());
    }
    // Notes off first, then on, in offset order.
    int32 at = 0;
    if (!held.empty() && random.next() % 4 == 0) {
        at = random.next() % span;
        Event off = EventList::noteOff(at, 0, held.back());
        block.inputEvents->addEvent(off);
        held.pop_back();
    }
    if (held.size() < 8 && random.next() % 3 == 0) {
        at = std::max(at, random.next() % span);
        const int16 pitch = static_cast<int16>(36 + random.next() % 61);
        Event on = EventList::noteOn(at, 0, pitch, 0.3f + 0.7f * random.nextUnit());
        block.inputEvents->addEvent(on);
        held.push_back(pitch);
    }
}

// The factory presets copied into a data folder of their own, which
// XDG_DATA_HOME names while the object lives.
class FactoryPresets {
public:
    FactoryPresets() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/rux-vst3-presets-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        const fs::path data = root_ / "data";
        std::error_code ec;
        fs::create_directories(data / "RuxWorks/theVorla", ec);
        fs::copy(RUX_FACTORY_PRESETS, data / "RuxWorks/theVorla/Presets", fs::copy_options::recursive, ec);
        if (ec) return;
        for (const auto& entry : fs::recursive_directory_iterator(data))
            if (entry.path().extension() == ".bqx") ++files;
        const char* previous = std::getenv("XDG_DATA_HOME");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) previous_ = previous;
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~FactoryPresets() {
        if (root_.empty()) return;
        if (hadPrevious_) setenv("XDG_DATA_HOME", previous_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    int32 files = 0;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The controller's program-change parameter (flags 0 when it has none).
ParameterInfo programParameter(IEditController* c) {
    for (int32 i = 0; i < c->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (c->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange)) return info;
    }
    return ParameterInfo{};
}

// The place of the program called name in the root unit's program list, or -1.
int32 programIndex(IEditController* c, const std::string& name) {
    void* obj = nullptr;
    if (c->queryInterface(IUnitInfo::iid, &obj) != kResultOk) return -1;
    auto* units = static_cast<IUnitInfo*>(obj);
    int32 found = -1;
    ProgramListInfo list{};
    if (units->getProgramListInfo(0, list) == kResultOk) {
        for (int32 k = 0; k < list.programCount && found < 0; ++k) {
            String128 text{};
            if (units->getProgramName(list.id, k, text) == kResultOk && Steinberg::utf16ToUtf8(text) == name) found = k;
        }
    }
    units->release();
    return found;
}

// The value the block's output changes give parameter id (the last point), or
// NaN when they hold none for it.
double reportedValue(ParameterChanges& changes, ParamID id) {
    for (int32 i = 0; i < changes.getParameterCount(); ++i) {
        IParamValueQueue* queue = changes.getParameterData(i);
        if (queue == nullptr || queue->getParameterId() != id || queue->getPointCount() == 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) return value;
    }
    return std::nan("");
}

// A host as Ardour 7 is towards an instance (found by trying it). It keeps
// three views of each public parameter: the controller's; its copy of the
// values (what its parameter reads return, saved as port values); and its
// own controls (what its editor shows and its automation starts from, saved
// as the controls' values).
// - Its own edit goes to the control and the copy, then to the controller,
//   and as a point to the processor's next block.
// - The plug-in's performEdit goes to the control, and as a point to the
//   processor's next block; to the copy only inside the plug-in's
//   beginEdit/endEdit (a lone performEdit left Ardour's port value behind).
// - Inside restartComponent(kParamValuesChanged) it reads every value; each
//   that differs from its copy goes to the copy, the control and, as a
//   point, to the processor.
// - A block's output parameter changes go to the copy only. Later, on its
//   main thread, it hands each value they changed back to the controller
//   (echo; Ardour does it some 40 ms after the block).
// It counts the restarts made while one of its own edits, of any instance,
// is in progress.
class ArdourLikeHost : public ComponentHandler {
public:
    ArdourLikeHost(IEditController* controller, int32 parameters, int* editsInProgress)
        : controller_(controller), editsInProgress_(editsInProgress) {
        for (int32 i = 0; i < parameters; ++i) copy.push_back(controller->getParamNormalized(ParamID(i)));
        controls = copy;
    }
    tresult restartComponent(int32 flags) override {
        if (*editsInProgress_ > 0) ++restartsInsideEdits;
        if (flags & kParamValuesChanged) {
            ++valueRestarts;
            for (size_t i = 0; i < copy.size(); ++i) {
                const double value = controller_->getParamNormalized(ParamID(i));
                if (value == copy[i]) continue;
                copy[i] = controls[i] = value;
                points_[ParamID(i)] = value;
            }
        }
        return ComponentHandler::restartComponent(flags);
    }
    tresult beginEdit(ParamID id) override {
        ++gestures_[id];
        return ComponentHandler::beginEdit(id);
    }
    tresult endEdit(ParamID id) override {
        if (gestures_[id] > 0) --gestures_[id];
        return ComponentHandler::endEdit(id);
    }
    tresult performEdit(ParamID id, ParamValue value) override {
        if (id < copy.size()) {
            controls[id] = value;
            if (gestures_[id] > 0) copy[id] = value;
            points_[id] = value;
        }
        return ComponentHandler::performEdit(id, value);
    }
    // A point for the processor's next block (the host's menu passing its
    // choice on).
    void queuePoint(ParamID id, double value) { points_[id] = value; }
    void edit(ParamID id, ParamValue value) {
        if (id < copy.size()) {
            copy[id] = controls[id] = value;
            points_[id] = value;
        }
        ++*editsInProgress_;
        EXPECT_EQ(controller_->setParamNormalized(id, value), kResultOk);
        --*editsInProgress_;
    }
    // One block on an audio thread of its own, with the points the host
    // queued and, when given, one on the program-change parameter.
    void process(IAudioProcessor* processor, ParamID programId = kNoParamId, double program = 0.0) {
        ProcessBlock block({2, 2}, {2}, 256);
        for (const auto& [id, value] : points_) block.inputChanges->addPoint(id, 0, value);
        points_.clear();
        if (programId != kNoParamId) block.inputChanges->addPoint(programId, 0, program);
        std::thread audio([&] { processor->process(block.prepare(256)); });
        audio.join();
        for (size_t i = 0; i < copy.size(); ++i) {
            const double reported = reportedValue(*block.outputChanges, ParamID(i));
            if (std::isnan(reported)) continue;
            if (reported != copy[i]) echoes_.push_back(ParamID(i));
            copy[i] = reported;
            lastReported[ParamID(i)] = reported;
        }
    }
    void echo() {
        for (const ParamID id : echoes_) EXPECT_EQ(controller_->setParamNormalized(id, copy[id]), kResultOk);
        echoes_.clear();
    }
    bool hasEchoes() const { return !echoes_.empty(); }
    // Every view of every public parameter agrees with the controller.
    void expectViewsAgree() const {
        for (size_t i = 0; i < copy.size(); ++i) {
            const double value = controller_->getParamNormalized(ParamID(i));
            EXPECT_NEAR(controls[i], value, 1e-6) << "control of parameter " << i;
            EXPECT_NEAR(copy[i], value, 1e-6) << "copy of parameter " << i;
        }
    }

private:
    IEditController* controller_;
    int* editsInProgress_;
    std::map<ParamID, double> points_;
    std::map<ParamID, int> gestures_;
    std::vector<ParamID> echoes_;

public:
    std::vector<double> copy;
    std::vector<double> controls;
    std::map<ParamID, double> lastReported;
    int restartsInsideEdits = 0;
    int valueRestarts = 0;
};

// Parameter 0's value in the state that the component (or, when it is null,
// the controller) writes.
double stateValue0(IComponent* component, IEditController* controller) {
    auto* stream = new MemoryStream();
    const tresult written = component != nullptr ? component->getState(stream) : controller->getState(stream);
    rux::vst3::VstStateData data;
    const bool parsed = written == kResultOk &&
                        rux::vst3::VstStateStream::parse(reinterpret_cast<const uint8_t*>(stream->bytes().data()),
                                                         stream->bytes().size(), 0, 0, data);
    stream->release();
    return parsed && !data.values.empty() ? data.values[0] : std::nan("");
}

// Counts Qt's warnings of a timer started or stopped on another thread than
// its object's while it lives.
class QtTimerWarnings {
public:
    QtTimerWarnings() {
        count_ = 0;
        previous_ = qInstallMessageHandler(&handle);
    }
    ~QtTimerWarnings() { qInstallMessageHandler(previous_); }
    int count() const { return count_.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("Timers cannot be"))) ++count_;
        if (previous_ != nullptr) previous_(type, context, text);
    }
    static inline std::atomic<int> count_{0};
    static inline QtMessageHandler previous_ = nullptr;
};

} // namespace

TEST(VstProduct, RandomAutomationAtEveryBlockSizeIsFiniteAndAllocatesNothing) {
    auto* loop = new RunLoop;
    ProductInstance product;
    ASSERT_TRUE(product.open(loop));
    // The bundle's allocations are seen, so a count of 0 below means none.
    EXPECT_GT(product.creationAllocations, 0u);
    ASSERT_EQ(loop->timerCount(), 1u);

    std::vector<ParamID> ids;
    const int32 count = product.controller()->getParameterCount();
    ASSERT_EQ(count, 130 + 2080 + 1);  // and the program change
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(product.controller()->getParameterInfo(i, info), kResultOk);
        // The program change loads presets, on the main thread: no automation.
        if (info.flags & ParameterInfo::kIsProgramChange) continue;
        ids.push_back(info.id);
    }

    const struct {
        int32 blockSize; // 0: a random size from 0 to 8192 each call
        int32 frames;    // at least this many frames in all
    } cases[] = {{1, 1024}, {64, 24000}, {512, 48000}, {4096, 48000}, {8192, 49152}, {0, 96000}};

    ProcessBlock block({2, 2}, {2}, kMaxBlock);
    block.context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                          ProcessContext::kProjectTimeMusicValid;
    block.context.sampleRate = kRate;
    block.context.tempo = 128.0;
    block.context.timeSigNumerator = 4;
    block.context.timeSigDenominator = 4;

    for (const auto& c : cases) {
        std::atomic<bool> done{false};
        size_t allocations = 0;
        int64 badSample = -1;
        float peak = 0.0f;
        int64 rendered = 0;
        // The audio thread: everything between process calls is the host's
        // own work and is not counted.
        std::thread audio([&] {
            rux::platform::Random random(static_cast<uint32_t>(1 + c.blockSize));
            std::vector<int16> held;
            while (rendered < c.frames) {
                const int32 n = c.blockSize > 0 ? c.blockSize : random.next() % (kMaxBlock + 1);
                fillBlock(block, n, ids, random, held);
                ProcessData& data = block.prepare(n);
                block.context.projectTimeSamples = rendered;
                block.context.projectTimeMusic = static_cast<double>(rendered) / kRate * 128.0 / 60.0;
                {
                    rux::test::AllocationScope scope;
                    product.processor()->process(data);
                    allocations += scope.allocations();
                }
                for (int32 ch = 0; ch < 2; ++ch) {
                    const float* out = block.output(0, ch);
                    for (int32 i = 0; i < n; ++i) {
                        if (!std::isfinite(out[i]) && badSample < 0) badSample = rendered + i;
                        peak = std::max(peak, std::abs(out[i]));
                    }
                }
                rendered += n;
            }
            done = true;
        });
        // The host's main thread meanwhile runs its run loop.
        while (!done) {
            loop->advance(40);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        audio.join();
        EXPECT_EQ(allocations, 0u) << "block size " << c.blockSize;
        EXPECT_EQ(badSample, -1) << "block size " << c.blockSize << ": first sample that is not finite";
        EXPECT_GT(peak, 0.0f) << "block size " << c.blockSize << ": silent throughout";
    }
    loop->release();
}

// A text that names no value is refused for every parameter (it used to set
// the current value and answer success); the text of a value reads back as
// that value.
TEST(VstProduct, ValueTextsThatNameNoValueAreRefused) {
    auto* loop = new RunLoop;
    {
        ProductInstance product;
        ASSERT_TRUE(product.open(loop));
        IEditController* controller = product.controller();
        for (ParamID id = 0; id < 130; ++id) {
            SCOPED_TRACE(id);
            ParamValue value = 0.25;
            String128 garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e', 0};
            String128 empty = {0};
            EXPECT_EQ(controller->getParamValueByString(id, garbage, value), kResultFalse);
            EXPECT_EQ(controller->getParamValueByString(id, empty, value), kResultFalse);
            EXPECT_EQ(value, 0.25);
            String128 shown = {};
            ASSERT_EQ(controller->getParamStringByValue(id, 0.37, shown), kResultOk);
            ASSERT_EQ(controller->getParamValueByString(id, shown, value), kResultOk);
            String128 again = {};
            ASSERT_EQ(controller->getParamStringByValue(id, value, again), kResultOk);
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(again)),
                      std::u16string(reinterpret_cast<const char16_t*>(shown)));
        }
    }
    loop->release();
}

// The mod wheel as Ardour passes it: CC 1 = 64 becomes a point of 64 / 127,
// in float arithmetic, on the parameter the controller maps it to. The
// default assignment moves Invert.
TEST(VstProduct, ModWheelAsAHostPassesIt) {
    auto* loop = new RunLoop;
    {
        ProductInstance product;
        ASSERT_TRUE(product.open(loop));
        HostMidiMapping mapping(product.controller());
        ASSERT_EQ(mapping.parameterFor(0, 1), ParamID(9999 + 1));
        constexpr ParamID kInvert = 112;
        EXPECT_LT(product.controller()->getParamNormalized(kInvert), 0.5);
        ProcessBlock block({2, 2}, {2}, 256);
        const uint8 wheel[3] = {0xB0, 0x01, 64};
        ASSERT_TRUE(mapping.addPoint(*block.inputChanges, 0, wheel));
        product.processor()->process(block.prepare(256));
        EXPECT_GT(product.controller()->getParamNormalized(kInvert), 0.5);
        // Down again below the middle.
        block.inputChanges->clear();
        const uint8 back[3] = {0xB0, 0x01, 63};
        ASSERT_TRUE(mapping.addPoint(*block.inputChanges, 0, back));
        product.processor()->process(block.prepare(256));
        EXPECT_LT(product.controller()->getParamNormalized(kInvert), 0.5);
    }
    loop->release();
}

// A VST 3 host's preset menu and its MIDI program changes: the root unit
// names the program list, which holds the factory presets, and the
// program-change parameter for it loads the one the host's menu sets on the
// controller, in the next housekeeping on the main thread, once, also when
// the host passes the same choice as a point. A point with no choice behind
// it is a MIDI program change n (as n / steps, from the audio thread): the
// MIDI side steps to the next or previous preset, as through VST 2.
TEST(VstProduct, HostPresetMenuListsAndLoadsTheFactoryPresets) {
    FactoryPresets presets;
    const int32 files = presets.files;
    ASSERT_GT(files, 1);

    auto* loop = new RunLoop;
    {
        ProductInstance product;
        ASSERT_TRUE(product.open(loop));
        IEditController* c = product.controller();
        void* obj = nullptr;
        ASSERT_EQ(c->queryInterface(IUnitInfo::iid, &obj), kResultOk);
        auto* units = static_cast<IUnitInfo*>(obj);
        UnitInfo root{};
        ASSERT_EQ(units->getUnitInfo(0, root), kResultOk);
        EXPECT_EQ(root.id, kRootUnitId);
        ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
        EXPECT_EQ(list.id, root.programListId);
        EXPECT_EQ(list.programCount, files);

        const ParameterInfo program = programParameter(c);
        ASSERT_NE(program.flags & ParameterInfo::kIsProgramChange, 0);
        EXPECT_EQ(program.unitId, kRootUnitId);
        ASSERT_EQ(program.stepCount, files - 1);

        // The inverted fall (Invert on) and the default sound (Invert off),
        // by name as the host's menu shows them.
        int32 fall = -1, standard = -1;
        for (int32 k = 0; k < list.programCount; ++k) {
            String128 name{};
            ASSERT_EQ(units->getProgramName(list.id, k, name), kResultOk);
            const std::string text = Steinberg::utf16ToUtf8(name);
            if (text == "Inverted Fall") fall = k;
            if (text == "Default") standard = k;
            String128 shown{};
            c->getParamStringByValue(program.id, double(k) / program.stepCount, shown);
            EXPECT_EQ(Steinberg::utf16ToUtf8(shown), text);
        }
        ASSERT_GE(fall, 0);
        ASSERT_GE(standard, 0);
        constexpr ParamID kInvert = 112;

        // Chosen on the controller: it loads inside the host's call; the
        // next housekeeping tells the host to read the values again.
        auto* handler = new ComponentHandler;
        c->setComponentHandler(handler);
        ASSERT_EQ(c->setParamNormalized(program.id, double(fall) / program.stepCount), kResultOk);
        EXPECT_TRUE(handler->calls.empty());
        EXPECT_GT(c->getParamNormalized(kInvert), 0.5);
        EXPECT_NEAR(c->getParamNormalized(program.id), double(fall) / program.stepCount, 1e-9);
        loop->advance(40);
        ASSERT_EQ(handler->calls.size(), 1u);
        EXPECT_EQ(handler->calls[0].kind, ComponentHandler::Kind::Restart);
        EXPECT_EQ(handler->calls[0].id, kParamValuesChanged);

        // The same choice as a point, a housekeeping later (a host that
        // passes it both ways), does not load it again over a change the
        // user made since; chosen again in the menu, it does.
        auto restarts = [&] {
            return std::count_if(handler->calls.begin(), handler->calls.end(), [](const ComponentHandler::Call& call) {
                return call.kind == ComponentHandler::Kind::Restart;
            });
        };
        handler->calls.clear();
        ASSERT_EQ(c->setParamNormalized(kInvert, 0.0), kResultOk);
        ProcessBlock block({2, 2}, {2}, 256);
        ASSERT_TRUE(block.inputChanges->addPoint(program.id, 0, double(fall) / program.stepCount));
        product.processor()->process(block.prepare(256));
        loop->advance(40);
        EXPECT_LT(c->getParamNormalized(kInvert), 0.5);
        EXPECT_EQ(restarts(), 0);
        ASSERT_EQ(c->setParamNormalized(program.id, double(fall) / program.stepCount), kResultOk);
        loop->advance(40);
        EXPECT_GT(c->getParamNormalized(kInvert), 0.5);
        EXPECT_EQ(restarts(), 1);

        // A MIDI program change as a host maps it (program n as its plain
        // value), passed as a point while the audio thread renders and the
        // main thread runs the host's run loop: a number above the last one
        // steps to the next preset instead of loading preset n, and the
        // controller still shows what is loaded.
        const int32 count = list.programCount;
        const int32 next = (fall + 1) % count;
        const int32 midiNumber = standard != next && standard > 0 ? standard : (next + 1) % count;
        ASSERT_GT(midiNumber, 0);
        const ParamValue midiProgram = c->plainParamToNormalized(program.id, midiNumber);
        EXPECT_NEAR(midiProgram, double(midiNumber) / program.stepCount, 1e-9);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            for (int32 n = 0; n < 400; ++n) {
                block.inputChanges->clear();
                if (n == 20) block.inputChanges->addPoint(program.id, 17, midiProgram);
                product.processor()->process(block.prepare(256));
            }
            done = true;
        });
        while (!done) {
            loop->advance(40);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        audio.join();
        loop->advance(40);
        EXPECT_NEAR(c->getParamNormalized(program.id), double(next) / program.stepCount, 1e-9);

        // The menu's choice set on the controller and passed as a point in
        // the same housekeeping period loads that program once, and no step
        // follows.
        handler->calls.clear();
        ASSERT_EQ(c->setParamNormalized(program.id, double(standard) / program.stepCount), kResultOk);
        block.inputChanges->clear();
        ASSERT_TRUE(block.inputChanges->addPoint(program.id, 0, double(standard) / program.stepCount));
        product.processor()->process(block.prepare(256));
        for (int32 k = 0; k < 3; ++k) loop->advance(40);
        EXPECT_NEAR(c->getParamNormalized(program.id), double(standard) / program.stepCount, 1e-9);
        EXPECT_LT(c->getParamNormalized(kInvert), 0.5);
        EXPECT_EQ(restarts(), 1);
        c->setComponentHandler(nullptr);
        handler->release();
        units->release();
    }
    loop->release();
}

// Ardour without a run loop (headless): its preset menu sets the choice on the
// controller, on its main thread, and passes it to the processor as a point;
// no housekeeping may run for a long time. The program loads inside the call,
// in the instance it was chosen for only; the next process call passes the
// new values to the host as output parameter changes, once; the host's own
// point loads nothing more; the housekeeping that comes later, never the
// call itself (Ardour holds its locks there), tells the host each value the
// preset changed as an edit (a re-read would find them in its copy already)
// and then asks it to read the values again.
TEST(VstProduct, PresetChosenWithoutRunLoopLoadsAtOnceInItsInstance) {
    FactoryPresets presets;
    ASSERT_GT(presets.files, 1);
    ProductInstance a, b;
    ASSERT_TRUE(a.open(nullptr));
    ASSERT_TRUE(b.open(nullptr));
    const ParameterInfo program = programParameter(a.controller());
    ASSERT_GT(program.stepCount, 0);
    const int32 fall = programIndex(a.controller(), "Inverted Fall");
    ASSERT_GE(fall, 0);
    constexpr ParamID kInvert = 112;
    ComponentHandler* handlers[2] = {new ComponentHandler, new ComponentHandler};
    a.controller()->setComponentHandler(handlers[0]);
    b.controller()->setComponentHandler(handlers[1]);

    const double choice = double(fall) / program.stepCount;
    ASSERT_EQ(a.controller()->setParamNormalized(program.id, choice), kResultOk);
    EXPECT_TRUE(handlers[0]->calls.empty());

    ProcessBlock block({2, 2}, {2}, 256);
    ASSERT_TRUE(block.inputChanges->addPoint(program.id, 0, choice));
    a.processor()->process(block.prepare(256));
    EXPECT_EQ(block.outputChanges->getParameterCount(), 130);
    EXPECT_GT(reportedValue(*block.outputChanges, kInvert), 0.5);
    block.inputChanges->clear();
    a.processor()->process(block.prepare(256));
    EXPECT_EQ(block.outputChanges->getParameterCount(), 0);
    b.processor()->process(block.prepare(256));
    EXPECT_EQ(block.outputChanges->getParameterCount(), 0);
    EXPECT_TRUE(handlers[0]->calls.empty());
    EXPECT_TRUE(handlers[1]->calls.empty());

    // The housekeeping that comes with the host's next calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    EXPECT_GT(a.controller()->getParamNormalized(kInvert), 0.5);
    EXPECT_LT(b.controller()->getParamNormalized(kInvert), 0.5);
    EXPECT_NEAR(a.controller()->getParamNormalized(program.id), choice, 1e-9);
    const std::vector<ComponentHandler::Call>& calls = handlers[0]->calls;
    ASSERT_EQ(calls.size() % 3, 1u);
    ASSERT_GE(calls.size(), 4u);
    std::vector<int64> told;
    for (size_t i = 0; i + 1 < calls.size(); i += 3) {
        EXPECT_EQ(calls[i].kind, ComponentHandler::Kind::Begin);
        EXPECT_EQ(calls[i + 1].kind, ComponentHandler::Kind::Perform);
        EXPECT_EQ(calls[i + 2].kind, ComponentHandler::Kind::End);
        EXPECT_EQ(calls[i + 1].id, calls[i].id);
        EXPECT_EQ(calls[i + 2].id, calls[i].id);
        EXPECT_NEAR(calls[i + 1].value, a.controller()->getParamNormalized(ParamID(calls[i].id)), 1e-6);
        told.push_back(calls[i].id);
    }
    EXPECT_NE(std::find(told.begin(), told.end(), int64(kInvert)), told.end());
    EXPECT_EQ(calls.back().kind, ComponentHandler::Kind::Restart);
    EXPECT_EQ(calls.back().id, kParamValuesChanged);
    EXPECT_TRUE(handlers[1]->calls.empty());
    for (int32 k = 0; k < 2; ++k) {
        (k == 0 ? a : b).controller()->setComponentHandler(nullptr);
        handlers[k]->release();
    }
}


// Ardour without a run loop (headless), a preset chosen in its menu and a
// value edited right after, when the housekeeping that tells it to read the
// preset's values is due (it comes with the host's calls). The host's edit
// is what the host shows, what the plug-in keeps and what the states hold:
// the host is never told to read values inside its edit, and when it is
// told, later, it reads the edited value; the output changes of a process
// call after the edit (the preset's report) carry the edited value. The
// same for a saved state set right after a preset. One instance, and two on
// one host context, each with a preset of its own and edited in turn.
TEST(VstProduct, HostEditRightAfterAPresetIsWhatBothSidesKeep) {
    FactoryPresets presets;
    ASSERT_GT(presets.files, 1);
    const std::array<const char*, 2> names{"Long Drop", "Inverted Fall"};
    const std::array<double, 2> edited{0.1, 0.2};
    struct Case {
        const char* what;
        // The host processes a block between the choice and the edit (the
        // preset's values reported before the edit, the choice's point
        // passed on); otherwise both come with the block after the edit.
        bool processedBefore;
        // The edit is a saved state set on the component (a session
        // reloaded, a preset file) rather than a parameter set.
        bool byState;
    };
    const Case cases[] = {
        {"parameter set, a block processed before it", true, false},
        {"parameter set before the next block", false, false},
        {"state set, a block processed before it", true, true},
    };
    for (const Case& test : cases) {
        for (const size_t count : {size_t(1), size_t(2)}) {
            SCOPED_TRACE(std::string(test.what) + ", " + std::to_string(count) + " instance(s)");
            auto* context = new HostApplication();
            std::vector<std::unique_ptr<ProductInstance>> instances;
            std::vector<ArdourLikeHost*> hosts;
            std::vector<std::string> saved;
            int editsInProgress = 0;
            for (size_t k = 0; k < count; ++k) {
                instances.push_back(std::make_unique<ProductInstance>());
                ASSERT_TRUE(instances[k]->open(nullptr, context));
            }
            const ParameterInfo program = programParameter(instances[0]->controller());
            ASSERT_GT(program.stepCount, 0);
            for (size_t k = 0; k < count; ++k) {
                IEditController* c = instances[k]->controller();
                hosts.push_back(new ArdourLikeHost(c, 130, &editsInProgress));
                c->setComponentHandler(hosts[k]);
            }
            auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(45)); };
            auto choice = [&](size_t k) {
                return double(programIndex(instances[k]->controller(), names[k])) / program.stepCount;
            };

            for (size_t k = 0; k < count; ++k) {
                ASSERT_GE(choice(k), 0.0) << names[k];
                hosts[k]->edit(0, edited[k]);
                hosts[k]->process(instances[k]->processor());
                auto* stream = new MemoryStream();
                ASSERT_EQ(instances[k]->component()->getState(stream), kResultOk);
                saved.emplace_back(stream->bytes().begin(), stream->bytes().end());
                stream->release();
            }
            wait();
            for (size_t k = 0; k < count; ++k) {
                hosts[k]->edit(program.id, choice(k));
                if (!test.processedBefore) continue;
                hosts[k]->process(instances[k]->processor(), program.id, choice(k));
                ASSERT_EQ(hosts[k]->lastReported.count(0), 1u) << names[k];
                ASSERT_GT(std::fabs(hosts[k]->lastReported[0] - edited[k]), 0.01) << names[k];
                hosts[k]->lastReported.clear();
            }
            wait();
            for (size_t k = 0; k < count; ++k) {
                if (!test.byState) {
                    hosts[k]->edit(0, edited[k]);
                    continue;
                }
                // As Ardour loads a state: the component's, then the same
                // bytes to the controller.
                auto* stream = new MemoryStream(saved[k].data(), static_cast<int64>(saved[k].size()));
                ++editsInProgress;
                EXPECT_EQ(instances[k]->component()->setState(stream), kResultOk);
                --editsInProgress;
                stream->seek(0, IBStream::kIBSeekSet, nullptr);
                EXPECT_EQ(instances[k]->controller()->setComponentState(stream), kResultOk);
                stream->release();
            }
            for (size_t k = 0; k < count; ++k) {
                if (test.processedBefore) hosts[k]->process(instances[k]->processor());
                else hosts[k]->process(instances[k]->processor(), program.id, choice(k));
            }
            // Later, a host call that changes nothing.
            wait();
            instances[0]->controller()->getParamNormalized(1);

            for (size_t k = 0; k < count; ++k) {
                SCOPED_TRACE(std::string("instance ") + std::to_string(k) + " (" + names[k] + ")");
                ArdourLikeHost& host = *hosts[k];
                IEditController* c = instances[k]->controller();
                EXPECT_EQ(host.restartsInsideEdits, 0);
                EXPECT_EQ(host.valueRestarts, 1);
                EXPECT_NEAR(host.controls[0], edited[k], 1e-6);
                EXPECT_NEAR(c->getParamNormalized(0), edited[k], 1e-6);
                EXPECT_NEAR(stateValue0(instances[k]->component(), nullptr), edited[k], 1e-6);
                EXPECT_NEAR(stateValue0(nullptr, c), edited[k], 1e-6);
                EXPECT_EQ(host.lastReported.count(0), test.processedBefore ? 0u : 1u);
                if (host.lastReported.count(0) != 0) {
                    EXPECT_NEAR(host.lastReported[0], edited[k], 1e-6);
                }
                host.expectViewsAgree();
            }
            for (size_t k = 0; k < hosts.size(); ++k) {
                instances[k]->controller()->setComponentHandler(nullptr);
                hosts[k]->release();
            }
            instances.clear();
            context->release();
        }
    }
}

// Values the plug-in changes by itself reach the host's own controls, not
// only its copy of the values, in a host that behaves as Ardour does
// (ArdourLikeHost): after the change, every view agrees with the controller,
// the state saved then holds the controls' values, and an instance that
// loads it (a reload) has them.
TEST(VstProduct, ValuesThePluginChangesReachTheHostsControls) {
    FactoryPresets presets;
    ASSERT_GT(presets.files, 1);
    enum class Change { MenuWithoutRunLoop, MenuTimerFirst, MidiProgramChange, ModWheel };
    const std::pair<Change, const char*> cases[] = {
        // Ardour headless: the block reports the preset's values to the
        // host's copy; the host hands them back some 40 ms later, which is
        // where it hears of them.
        {Change::MenuWithoutRunLoop, "a preset chosen in the host's menu, no run loop"},
        // The housekeeping's timer before the next block: the values are
        // announced before any output change could reach the host.
        {Change::MenuTimerFirst, "a preset chosen in the host's menu, the timer first"},
        // A point with no menu choice behind it: the MIDI side steps to the
        // next preset in the housekeeping.
        {Change::MidiProgramChange, "a MIDI program change"},
        // CC 1 = 64: its default assignment sets Invert from the audio
        // thread.
        {Change::ModWheel, "the mod wheel"},
    };
    constexpr ParamID kInvert = 112;
    for (const auto& [change, what] : cases) {
        SCOPED_TRACE(what);
        const bool runLoop = change != Change::MenuWithoutRunLoop;
        auto* loop = runLoop ? new RunLoop : nullptr;
        std::string saved;
        std::vector<double> savedControls;
        {
            ProductInstance product;
            ASSERT_TRUE(product.open(loop));
            IEditController* c = product.controller();
            const ParameterInfo program = programParameter(c);
            ASSERT_GT(program.stepCount, 0);
            int editsInProgress = 0;
            auto* host = new ArdourLikeHost(c, 130, &editsInProgress);
            c->setComponentHandler(host);
            const std::vector<double> before = host->controls;
            const double choice = double(programIndex(c, "Long Drop")) / program.stepCount;
            ASSERT_GE(choice, 0.0);
            switch (change) {
            case Change::MenuWithoutRunLoop:
                host->edit(program.id, choice);
                host->process(product.processor(), program.id, choice);
                EXPECT_EQ(host->lastReported.size(), 130u);
                std::this_thread::sleep_for(std::chrono::milliseconds(45));
                host->echo();
                break;
            case Change::MenuTimerFirst:
                host->edit(program.id, choice);
                loop->advance(40);
                host->process(product.processor(), program.id, choice);
                EXPECT_TRUE(host->lastReported.empty());
                break;
            case Change::MidiProgramChange:
                host->process(product.processor(), program.id, c->plainParamToNormalized(program.id, 5));
                loop->advance(40);
                break;
            case Change::ModWheel: {
                HostMidiMapping mapping(c);
                const ParamID wheel = mapping.parameterFor(0, 1);
                ASSERT_NE(wheel, kNoParamId);
                host->process(product.processor(), wheel, 64.0f / 127.0f);
                loop->advance(40);
                EXPECT_GT(host->controls[kInvert], 0.5);
                break;
            }
            }
            EXPECT_NE(host->controls, before);
            host->expectViewsAgree();
            EXPECT_EQ(host->restartsInsideEdits, 0);

            auto* stream = new MemoryStream();
            ASSERT_EQ(product.component()->getState(stream), kResultOk);
            saved.assign(stream->bytes().begin(), stream->bytes().end());
            stream->release();
            rux::vst3::VstStateData data;
            ASSERT_TRUE(rux::vst3::VstStateStream::parse(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(),
                                                         0, 0, data));
            ASSERT_EQ(data.values.size(), 130u);
            for (size_t i = 0; i < 130; ++i) EXPECT_NEAR(data.values[i], host->controls[i], 1e-6) << "parameter " << i;
            savedControls = host->controls;
            c->setComponentHandler(nullptr);
            host->release();
        }
        // A reload: another instance takes the saved state.
        {
            ProductInstance reloaded;
            ASSERT_TRUE(reloaded.open(loop));
            EXPECT_TRUE(reloaded.restore(saved));
            for (size_t i = 0; i < 130; ++i)
                EXPECT_NEAR(reloaded.controller()->getParamNormalized(ParamID(i)), savedControls[i], 1e-6)
                    << "parameter " << i;
        }
        if (loop != nullptr) loop->release();
    }
}

// A MIDI program change as VST 3 hosts pass it (a point on the
// program-change parameter with no choice of their preset menu behind it)
// is heard from its frame in a host with no run loop that makes no call on
// its main thread while it plays or exports (Ardour headless). Two
// instances that took one saved state render alike up to it. The host's
// next main-thread call (a save here) tells it the new values: every view
// agrees, and the state holds them. The block of the change allocates
// nothing.
TEST(VstProduct, MidiProgramChangeIsHeardAtItsFrameWithoutMainThreadCalls) {
    FactoryPresets presets;
    ASSERT_GT(presets.files, 1);
    std::string state;
    {
        ProductInstance source;
        ASSERT_TRUE(source.open(nullptr));
        auto* stream = new MemoryStream();
        ASSERT_EQ(source.component()->getState(stream), kResultOk);
        state.assign(stream->bytes().begin(), stream->bytes().end());
        stream->release();
    }
    constexpr int32 kBlock = 256, kBlocks = 12, kChangeBlock = 5, kOffset = 77;
    std::vector<float> rendered[2];
    for (int change = 0; change < 2; ++change) {
        ProductInstance product;
        ASSERT_TRUE(product.open(nullptr));
        ASSERT_TRUE(product.restore(state));
        IEditController* c = product.controller();
        const ParameterInfo program = programParameter(c);
        ASSERT_GT(program.stepCount, 0);
        int editsInProgress = 0;
        auto* host = new ArdourLikeHost(c, 130, &editsInProgress);
        c->setComponentHandler(host);
        const std::vector<double> before = host->controls;
        const double point = c->plainParamToNormalized(program.id, 3);
        ProcessBlock block({2, 2}, {2}, kBlock);
        size_t changeAllocations = 0;
        host->calls.clear();
        std::thread audio([&] {
            for (int32 b = 0; b < kBlocks; ++b) {
                block.inputChanges->clear();
                block.inputEvents->clear();
                if (b == 0) {
                    Event on = EventList::noteOn(0, 0, 48, 0.8f);
                    block.inputEvents->addEvent(on);
                }
                if (change == 1 && b == kChangeBlock) block.inputChanges->addPoint(program.id, kOffset, point);
                ProcessData& data = block.prepare(kBlock);
                rux::test::AllocationScope scope;
                product.processor()->process(data);
                if (b == kChangeBlock) changeAllocations = scope.allocations();
                for (int32 ch = 0; ch < 2; ++ch) {
                    const float* out = block.output(0, ch);
                    for (int32 f = 0; f < kBlock; ++f) rendered[change].push_back(out[f]);
                }
            }
        });
        audio.join();
        EXPECT_EQ(changeAllocations, 0u);
        if (change == 1) {
            EXPECT_EQ(host->calls.size(), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(45));
            auto* saved = new MemoryStream();
            ASSERT_EQ(product.component()->getState(saved), kResultOk);
            rux::vst3::VstStateData data;
            ASSERT_TRUE(rux::vst3::VstStateStream::parse(reinterpret_cast<const uint8_t*>(saved->bytes().data()),
                                                         saved->bytes().size(), 0, 0, data));
            saved->release();
            EXPECT_NE(host->controls, before);
            host->expectViewsAgree();
            ASSERT_EQ(data.values.size(), 130u);
            for (size_t i = 0; i < 130; ++i) EXPECT_NEAR(data.values[i], host->controls[i], 1e-6) << "parameter " << i;
        }
        c->setComponentHandler(nullptr);
        host->release();
    }
    ASSERT_EQ(rendered[0].size(), rendered[1].size());
    // Blocks of two channels one after the other: the first frame that differs.
    int32 first = kBlocks * kBlock;
    for (size_t i = 0; i < rendered[0].size(); ++i) {
        if (rendered[0][i] == rendered[1][i]) continue;
        first = std::min(first, static_cast<int32>((i / (2 * kBlock)) * kBlock + i % kBlock));
    }
    std::printf("[ figure   ] the program change at frame %d is heard from frame %d\n", kChangeBlock * kBlock + kOffset,
                first);
    EXPECT_EQ(first, kChangeBlock * kBlock + kOffset);
}

// Two preset choices in a row, "Long Drop" and then "Inverted Fall" 0, 5, 20
// or 50 ms later, in a host as Ardour is (ArdourLikeHost), with and without a
// run loop, handing the reported values back to the controller 40 ms after
// their block or not. Simulated time: the host's clock and run loop move
// only as the test moves them, so every run makes the same calls in the same
// order. A block every 5 ms carries the host's points, each choice among
// them as a point on the program-change parameter. The housekeeping runs 1 ms
// before the second choice or 1 ms after it: with a run loop its timer is
// due then; without one the host reads every value then (and right after
// the second choice, and every 50 ms after it). Every view ends on the second
// preset as an instance that loaded it alone has it: the first choice's point
// is never taken for a MIDI program change (which stepped on from the second
// preset), and values told for the first preset and handed back later do not
// land after the second. One instance per kind of host, brought back to the
// default preset and left alone for over a second before each run.
TEST(VstProduct, PresetChoicesInARowEndOnTheLast) {
    FactoryPresets presets;
    ASSERT_GT(presets.files, 1);
    std::vector<double> expected;
    double second = 0.0;
    {
        ProductInstance alone;
        ASSERT_TRUE(alone.open(nullptr));
        IEditController* c = alone.controller();
        const ParameterInfo program = programParameter(c);
        ASSERT_GT(program.stepCount, 0);
        second = double(programIndex(c, "Inverted Fall")) / program.stepCount;
        ASSERT_GE(second, 0.0);
        ASSERT_EQ(c->setParamNormalized(program.id, second), kResultOk);
        for (ParamID i = 0; i < 130; ++i) expected.push_back(c->getParamNormalized(i));
    }
    // The housekeeping is due every 40 ms from the start of a run; the second
    // choice comes 1 ms after the one at 120 ms or 1 ms before it.
    constexpr int kTick = 120;
    constexpr int kPeriod = 40;
    // A run's last millisecond.
    constexpr int kLast = 280;
    // Under ThreadSanitizer, which checks the hand-offs between the threads
    // here (the same in every case), the runs with values handed back, 5 and
    // 20 ms apart.
#if defined(RUX_THREAD_SANITIZER)
    const std::vector<bool> handBacks{true};
    const std::vector<int> gaps{5, 20};
#else
    const std::vector<bool> handBacks{false, true};
    const std::vector<int> gaps{0, 5, 20, 50};
#endif
    for (const bool runLoop : {false, true}) {
        auto* loop = runLoop ? new RunLoop : nullptr;
        SimulatedClock clock;
        {
            ProductInstance product;
            ASSERT_TRUE(product.open(loop, nullptr, &clock));
            IEditController* c = product.controller();
            const ParameterInfo program = programParameter(c);
            const double first = double(programIndex(c, "Long Drop")) / program.stepCount;
            const double standard = double(programIndex(c, "Default")) / program.stepCount;
            ASSERT_GE(first, 0.0);
            ASSERT_GE(standard, 0.0);
            auto advance = [&](int milliseconds) {
                clock.advance(milliseconds);
                if (loop != nullptr) loop->advance(uint64(milliseconds));
            };
            for (const bool handBack : handBacks) {
                for (const int gap : gaps) {
                    for (const bool housekeepingFirst : {true, false}) {
                        SCOPED_TRACE(std::string(runLoop ? "run loop" : "no run loop") +
                                     (handBack ? ", values handed back" : "") + ", " + std::to_string(gap) +
                                     " ms apart, housekeeping 1 ms " + (housekeepingFirst ? "before" : "after") +
                                     " the second choice");
                        int editsInProgress = 0;
                        auto* host = new ArdourLikeHost(c, 130, &editsInProgress);
                        c->setComponentHandler(host);
                        auto readAll = [&] {
                            for (ParamID i = 0; i < 130; ++i) c->getParamNormalized(i);
                            c->getParamNormalized(program.id);
                        };
                        auto choose = [&](double choice) {
                            host->edit(program.id, choice);
                            host->queuePoint(program.id, choice);
                        };
                        // Back to the default preset, then 1.2 s of
                        // housekeeping, a block with the first ones.
                        choose(standard);
                        for (int k = 0; k < 30; ++k) {
                            advance(kPeriod);
                            if (k < 3) host->process(product.processor());
                            c->getParamNormalized(0);
                            if (handBack) host->echo();
                        }
                        const int secondAt = housekeepingFirst ? kTick + 1 : kTick - 1;
                        const int firstAt = secondAt - gap;
                        std::vector<int> echoesDue;
                        for (int t = 0; t <= kLast; ++t) {
                            if (t > 0) advance(1);
                            if (!runLoop && housekeepingFirst && t == kTick) readAll();
                            if (t == firstAt) choose(first);
                            if (t == secondAt) {
                                choose(second);
                                readAll();
                            }
                            if (t % 5 == 2) {
                                host->process(product.processor());
                                if (handBack && host->hasEchoes()) echoesDue.push_back(t + 40);
                            }
                            if (!echoesDue.empty() && echoesDue.front() <= t) {
                                host->echo();
                                echoesDue.erase(echoesDue.begin());
                            }
                            if (t > secondAt && (t - secondAt) % 50 == 0) readAll();
                        }
                        EXPECT_NEAR(c->getParamNormalized(program.id), second, 1e-9);
                        for (ParamID i = 0; i < 130; ++i)
                            EXPECT_NEAR(c->getParamNormalized(i), expected[i], 1e-6) << "parameter " << i;
                        host->expectViewsAgree();
                        EXPECT_EQ(host->restartsInsideEdits, 0);
                        auto* stream = new MemoryStream();
                        ASSERT_EQ(product.component()->getState(stream), kResultOk);
                        rux::vst3::VstStateData data;
                        ASSERT_TRUE(rux::vst3::VstStateStream::parse(
                            reinterpret_cast<const uint8_t*>(stream->bytes().data()), stream->bytes().size(), 0, 0,
                            data));
                        stream->release();
                        ASSERT_EQ(data.values.size(), 130u);
                        for (size_t i = 0; i < 130; ++i)
                            EXPECT_NEAR(data.values[i], expected[i], 1e-6) << "saved parameter " << i;
                        c->setComponentHandler(nullptr);
                        host->release();
                        // The run's last millisecond, up to the next period.
                        advance(kPeriod - (kLast + 1) % kPeriod);
                    }
                }
            }
        }
        if (loop != nullptr) loop->release();
    }
}

// The product as Ardour drives it: no run loop, and some calls from its
// process thread (activation when an export starts and ends) and other
// threads. With the housekeeping due, none of it runs there: the editor's
// first idle starts a timer of the GUI's thread, which Qt refuses from
// another thread. The main thread's next call runs it.
TEST(VstProduct, CallsFromAnotherThreadStartNoTimerThere) {
    QtTimerWarnings warnings;
    ProductInstance product;
    ASSERT_TRUE(product.open(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    std::thread host([&] {
        product.component()->setActive(false);
        ProcessSetup setup{kOffline, kSample32, 1024, 44100.0};
        product.processor()->setupProcessing(setup);
        product.component()->setActive(true);
        auto* state = new MemoryStream();
        product.component()->getState(state);
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        product.component()->setState(state);
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        product.controller()->setState(state);
        product.controller()->setParamNormalized(0, 0.5);
        state->release();
    });
    host.join();
    EXPECT_EQ(warnings.count(), 0);
    product.controller()->getParamNormalized(0);
    EXPECT_EQ(warnings.count(), 0);
}
