// The built bundle as hosts really run it: every instance's processor and
// controller initialised with one shared host context and connected through
// the host's proxies (Ardour's way); instances made and ended in every
// order, each with its own parameters, state, host edits and editor; the
// component terminated and initialised again under a live controller.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/client/VstMiniHost.h"
#include "sdk/vst3/VstStrings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::client::vst3;

// A namespace of its own: the test sources are compiled in batches.
namespace product_shared {

constexpr int32 kBlock = 256;
constexpr double kRate = 48000.0;
// The product's "Inverted" switch: MIDI controller 1 moves it through the
// default assignment, which the plug-in announces to the host (a re-read of
// the values) as a change it made itself.
constexpr ParamID kInverted = 112;

template <class T>
T* ask(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
}

// The bundle, loaded once for the program (hosts keep a module loaded).
struct Bundle {
    VstModule module;
    IPluginFactory* factory = nullptr;
    TUID processorId{};
    Bundle() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!module.load(RUX_VST3_BUNDLE)) return;
        factory = module.factory();
        PClassInfo info{};
        if (factory != nullptr && factory->getClassInfo(0, &info) == kResultOk)
            std::memcpy(processorId, info.cid, sizeof(TUID));
    }
};

Bundle& bundle() {
    static auto* b = new Bundle();
    return *b;
}

// One instance made as Ardour makes it.
struct ProductMember {
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    ComponentHandler* handler = new ComponentHandler();
    ConnectionProxy* componentProxy = nullptr;
    ConnectionProxy* controllerProxy = nullptr;

    // state, when given, is loaded as hosts load a saved instance: into the
    // component and the controller before processing is set up.
    bool start(FUnknown* context, const std::string& saved = {}) {
        Bundle& b = bundle();
        void* obj = nullptr;
        if (b.factory == nullptr || b.factory->createInstance(b.processorId, IComponent::iid, &obj) != kResultOk)
            return false;
        component = static_cast<IComponent*>(obj);
        if (component->initialize(context) != kResultOk) return false;
        TUID controllerId{};
        if (component->getControllerClassId(controllerId) != kResultOk ||
            b.factory->createInstance(controllerId, IEditController::iid, &obj) != kResultOk)
            return false;
        controller = static_cast<IEditController*>(obj);
        if (controller->initialize(context) != kResultOk) return false;
        controller->setComponentHandler(handler);
        auto* componentPoint = ask<IConnectionPoint>(component);
        auto* controllerPoint = ask<IConnectionPoint>(controller);
        componentProxy = new ConnectionProxy(componentPoint);
        controllerProxy = new ConnectionProxy(controllerPoint);
        const bool connected = componentProxy->connect(controllerPoint) == kResultOk &&
                               controllerProxy->connect(componentPoint) == kResultOk;
        componentPoint->release();
        controllerPoint->release();
        if (!connected) return false;
        if (!saved.empty() && (!load(saved) || !loadController(saved))) return false;
        // The processor's state goes to the controller, as hosts do.
        auto* state = new MemoryStream();
        component->getState(state);
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(state);
        state->release();
        processor = ask<IAudioProcessor>(component);
        ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
        return processor != nullptr && processor->setupProcessing(setup) == kResultOk &&
               component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultOk;
    }
    void end(bool controllerFirst = true) {
        if (processor != nullptr) {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
            processor = nullptr;
        }
        for (ConnectionProxy** proxy : {&componentProxy, &controllerProxy}) {
            if (*proxy == nullptr) continue;
            (*proxy)->disconnect();
            (*proxy)->release();
            *proxy = nullptr;
        }
        auto endController = [&] {
            if (controller == nullptr) return;
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
            controller = nullptr;
        };
        if (controllerFirst) endController();
        if (component != nullptr) {
            component->terminate();
            component->release();
            component = nullptr;
        }
        endController();
        if (handler != nullptr) handler->release();
        handler = nullptr;
    }
    ~ProductMember() { end(); }

    // One block with MIDI controller 1 at full on channel 1: the default
    // assignment turns it into an edit of the Inverted switch.
    bool playController(ProcessBlock& block, uint8 value) {
        block.inputChanges->clear();
        block.inputEvents->clear();
        block.inputChanges->addPoint(9999 + 1, 0, value / 127.0);
        ProcessData& data = block.prepare(kBlock);
        data.processContext = nullptr;
        return processor->process(data) == kResultOk;
    }
    std::string state() const {
        auto* stream = new MemoryStream();
        component->getState(stream);
        std::string bytes(stream->bytes().begin(), stream->bytes().end());
        stream->release();
        return bytes;
    }
    bool load(const std::string& bytes) {
        auto* stream = new MemoryStream(bytes.data(), static_cast<int64>(bytes.size()));
        const bool loaded = component->setState(stream) == kResultOk;
        stream->release();
        return loaded;
    }
    bool loadController(const std::string& bytes) {
        auto* stream = new MemoryStream(bytes.data(), static_cast<int64>(bytes.size()));
        const bool loaded = controller->setState(stream) == kResultOk;
        stream->release();
        return loaded;
    }
    bool setUpAgain() {
        processor->setProcessing(false);
        component->setActive(false);
        return component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultOk;
    }
    std::vector<float> renderSilence(int blocks) { return renderNote(blocks, -1); }
    // blocks blocks with note 84 at noteOffset of the first (none when
    // negative): the left and right samples in turn.
    std::vector<float> renderNote(int blocks, int32 noteOffset = 16) {
        ProcessBlock block({2, 2}, {2}, kBlock);
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            block.inputChanges->clear();
            block.inputEvents->clear();
            block.outputEvents->clear();
            if (b == 0 && noteOffset >= 0) {
                Event on = EventList::noteOn(noteOffset, 0, 84, 0.8f);
                block.inputEvents->addEvent(on);
            }
            ProcessData& data = block.prepare(kBlock);
            data.processContext = nullptr;
            EXPECT_EQ(processor->process(data), kResultOk);
            for (int32 i = 0; i < kBlock; ++i) {
                out.push_back(block.output(0, 0)[i]);
                out.push_back(block.output(0, 1)[i]);
            }
        }
        return out;
    }
    // A render as a host runs it, the left channel: frames frames in blocks
    // of blockLength after a first one of firstBlock; note 84 on at frame
    // noteOn and off at noteOff (none when negative); point, when given, at
    // its frame.
    struct Point {
        ParamID id = 0;
        int64 frame = -1;
        double value = 0.0;
    };
    std::vector<float> renderLeft(int64 frames, int32 firstBlock, int32 blockLength, int64 noteOn, int64 noteOff,
                                  const Point* point = nullptr) {
        ProcessBlock block({2, 2}, {2}, std::max(firstBlock, blockLength));
        std::vector<float> out;
        for (int64 at = 0; at < frames;) {
            const int32 n = static_cast<int32>(std::min<int64>(at == 0 ? firstBlock : blockLength, frames - at));
            const auto inBlock = [&](int64 frame) { return frame >= at && frame < at + n; };
            block.inputChanges->clear();
            block.inputEvents->clear();
            if (inBlock(noteOn)) {
                Event on = EventList::noteOn(static_cast<int32>(noteOn - at), 0, 84, 0.8f);
                block.inputEvents->addEvent(on);
            }
            if (inBlock(noteOff)) {
                Event off = EventList::noteOff(static_cast<int32>(noteOff - at), 0, 84);
                block.inputEvents->addEvent(off);
            }
            if (point != nullptr && inBlock(point->frame))
                block.inputChanges->addPoint(point->id, static_cast<int32>(point->frame - at), point->value);
            ProcessData& data = block.prepare(n);
            data.processContext = nullptr;
            EXPECT_EQ(processor->process(data), kResultOk);
            out.insert(out.end(), block.output(0, 0), block.output(0, 0) + n);
            at += n;
        }
        return out;
    }
};

// The instance seed's block, the last of a state: int32 4, then the seed.
std::string seedBlock(const std::string& state) {
    if (state.size() < 8 || state.compare(state.size() - 8, 4, std::string("\x04\0\0\0", 4)) != 0) return {};
    return state.substr(state.size() - 4);
}

void runHousekeeping(RunLoop* loop) { loop->advance(40); }

// What one instance does stays in that instance: a host value set through
// its controller, an edit its DSP reports, its state, its editor.
void expectOwn(const std::vector<ProductMember*>& live, size_t who, RunLoop* loop, bool withEditor,
               const std::string& where) {
    SCOPED_TRACE(where + ", instance " + std::to_string(who));
    ProductMember& m = *live[who];
    // A host value.
    std::vector<double> before;
    for (ProductMember* other : live) before.push_back(other->controller->getParamNormalized(5));
    const double value = 0.2 + 0.15 * static_cast<double>(who);
    ASSERT_EQ(m.controller->setParamNormalized(5, value), kResultOk);
    EXPECT_NEAR(m.controller->getParamNormalized(5), value, 1e-6);
    for (size_t k = 0; k < live.size(); ++k) {
        if (k != who) {
            EXPECT_EQ(live[k]->controller->getParamNormalized(5), before[k]) << "instance " << k;
        }
    }
    // The state of each instance carries its own value.
    const std::string mine = m.state();
    for (size_t k = 0; k < live.size(); ++k) {
        if (k != who && before[k] != value) {
            EXPECT_NE(live[k]->state(), mine) << "instance " << k;
        }
    }

    // A change the DSP makes from MIDI reaches this instance's host handler
    // only.
    for (ProductMember* other : live) other->handler->calls.clear();
    ProcessBlock block({2, 2}, {2}, kBlock);
    ASSERT_TRUE(m.playController(block, 127));
    runHousekeeping(loop);
    for (size_t k = 0; k < live.size(); ++k) {
        const auto& calls = live[k]->handler->calls;
        const bool told = std::any_of(calls.begin(), calls.end(), [](const ComponentHandler::Call& c) {
            return c.kind == ComponentHandler::Kind::Restart && (c.id & kParamValuesChanged) != 0;
        });
        EXPECT_EQ(told, k == who) << "instance " << k;
    }
    EXPECT_GT(m.controller->getParamNormalized(kInverted), 0.5);
    ASSERT_TRUE(m.playController(block, 0));
    runHousekeeping(loop);

    if (!withEditor) return;
    IPlugView* view = m.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    ViewRect rect{};
    EXPECT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.getWidth(), 858);
    EXPECT_EQ(rect.getHeight(), 520);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(1)), "X11EmbedWindowID"), kResultOk);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

void everyProductOrder(int n, std::vector<int>& sequence, std::vector<int>& started, std::vector<int>& ended,
                const std::function<void(const std::vector<int>&)>& visit) {
    if (static_cast<int>(sequence.size()) == 2 * n) return visit(sequence);
    for (int i = 0; i < n; ++i) {
        if (started[i]) continue;
        started[i] = 1;
        sequence.push_back(i);
        everyProductOrder(n, sequence, started, ended, visit);
        sequence.pop_back();
        started[i] = 0;
        break;  // instances are alike: only the first unstarted one starts
    }
    for (int i = 0; i < n; ++i) {
        if (!started[i] || ended[i]) continue;
        ended[i] = 1;
        sequence.push_back(-1 - i);
        everyProductOrder(n, sequence, started, ended, visit);
        sequence.pop_back();
        ended[i] = 0;
    }
}

} // namespace product_shared

using namespace product_shared;

// Two, then three instances of the bundle on one host context, made and
// ended in every order (controller or component terminated first in turn):
// each keeps its own values, state, host edits and editor, an editor opens
// after the other instances went, and ending the last one ends cleanly.
TEST(ProductSharedContext, InstancesMadeAndEndedInEveryOrder) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    for (const int n : {2, 3}) {
        std::vector<int> sequence, started(static_cast<size_t>(n)), ended(static_cast<size_t>(n));
        everyProductOrder(n, sequence, started, ended, [&](const std::vector<int>& order) {
            std::string where = std::to_string(n) + " instances:";
            for (int step : order) where += step >= 0 ? " +" + std::to_string(step) : " -" + std::to_string(-1 - step);
            std::vector<std::unique_ptr<ProductMember>> members(static_cast<size_t>(n));
            std::vector<ProductMember*> live;
            int step = 0;
            for (int event : order) {
                ++step;
                const bool starting = event >= 0;
                if (starting) {
                    auto& m = members[static_cast<size_t>(event)];
                    m = std::make_unique<ProductMember>();
                    ASSERT_TRUE(m->start(context)) << where;
                    live.push_back(m.get());
                } else {
                    ProductMember* m = members[static_cast<size_t>(-1 - event)].get();
                    live.erase(std::find(live.begin(), live.end(), m));
                    m->end(step % 2 == 0);
                }
                // Editors open after every end (the instances left behind)
                // and, for three instances, only there: they are slow.
                for (size_t who = 0; who < live.size(); ++who) {
                    expectOwn(live, who, loop, !starting || (n == 2 && who + 1 == live.size()),
                              where + ", step " + std::to_string(step));
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        });
    }
    host->release();
    loop->release();
}

// The component is terminated and initialised again three times while its
// controller stays initialised; the controller is called in between and
// afterwards (parameters, values, texts both ways, state, editor), then the
// same with the controller terminated first and initialised again.
TEST(ProductReinitialise, ComponentAgainUnderALiveController) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    for (const bool controllerFirst : {false, true}) {
        SCOPED_TRACE(controllerFirst ? "controller terminated first" : "controller stays");
        ProductMember m;
        ASSERT_TRUE(m.start(context));
        m.processor->setProcessing(false);
        m.component->setActive(false);
        IEditController* c = m.controller;
        auto callEverything = [&](bool initialised) {
            const int32 count = c->getParameterCount();
            EXPECT_EQ(count, 130 + 2080 + 1);  // public, hidden, program change
            int32 answered = 0;
            for (int32 i = 0; i < count; ++i) {
                Steinberg::Vst::ParameterInfo info{};
                if (c->getParameterInfo(i, info) != kResultOk) continue;
                ++answered;
                c->getParamNormalized(info.id);
                if (i < 130) {
                    String128 text{};
                    c->getParamStringByValue(info.id, 0.5, text);
                    ParamValue value = 0.0;
                    c->getParamValueByString(info.id, text, value);
                    c->normalizedParamToPlain(info.id, 0.5);
                    c->plainParamToNormalized(info.id, 0.5);
                }
            }
            if (initialised) {
                EXPECT_EQ(answered, count);
            }
            c->setParamNormalized(5, 0.625);
            auto* stream = new MemoryStream();
            c->getState(stream);
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            c->setState(stream);
            stream->release();
            IPlugView* view = c->createView("editor");
            if (!initialised) {
                EXPECT_EQ(view, nullptr);
                return;
            }
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(1)), "X11EmbedWindowID"), kResultOk);
            QCoreApplication::processEvents();
            view->removed();
            view->release();
            EXPECT_NEAR(c->getParamNormalized(5), 0.625, 1e-6);
        };
        if (controllerFirst) c->terminate();
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(m.component->terminate(), kResultOk);
            if (!controllerFirst) callEverything(false);
            ASSERT_EQ(m.component->initialize(context), kResultOk);
            if (!controllerFirst) callEverything(true);
        }
        if (controllerFirst) {
            ASSERT_EQ(c->initialize(context), kResultOk);
            c->setComponentHandler(m.handler);
            callEverything(true);
        }
        m.end();
    }
    host->release();
    loop->release();
}

// The random state (the oscillators' start phases) belongs to the instance
// and travels in its state: an instance loaded from a state renders what the
// saved one rendered, sample for sample, however many instances the host
// made before it and in whatever order, with the state set before or after
// processing starts; two fresh instances never render alike; a state saved
// before the seed was part of it loads as before (its values, the instance's
// own seed).
TEST(ProductSeed, TheStateCarriesTheSeedAndAReloadRendersTheSameSamples) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    constexpr int kBlocks = 60;
    constexpr ParamID kReverbMix = 4;

    auto original = std::make_unique<ProductMember>();
    ASSERT_TRUE(original->start(context));
    ASSERT_EQ(original->controller->setParamNormalized(kReverbMix, 0.3), kResultOk);
    const std::string saved = original->state();
    // Set up again, as hosts do before a render: the value is in place from
    // the first sample on, as it is in an instance loaded with it.
    ASSERT_TRUE(original->setUpAgain());
    const std::vector<float> expected = original->renderNote(kBlocks);
    const std::string seed = seedBlock(saved);
    ASSERT_EQ(seed.size(), 4u);
    float peak = 0.0f;
    for (float v : expected) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 1e-3f);

    // Two fresh instances: their own seeds, other samples.
    auto fresh = std::make_unique<ProductMember>();
    ASSERT_TRUE(fresh->start(context));
    ASSERT_EQ(fresh->controller->setParamNormalized(kReverbMix, 0.3), kResultOk);
    const std::string freshSeed = seedBlock(fresh->state());
    EXPECT_EQ(freshSeed.size(), 4u);
    EXPECT_NE(freshSeed, seed);
    EXPECT_NE(fresh->renderNote(kBlocks), expected);

    // Reloads: more instances made before it, or none, the original ended
    // or alive, the state set before processing is set up, or after some
    // blocks (then set up again, as hosts do before they render).
    struct Reload {
        const char* name;
        int before;
        bool endOriginal;
        bool afterProcessing;
    };
    for (const Reload& r : {Reload{"with the original alive", 0, false, false},
                            Reload{"after two more fresh instances", 2, false, false},
                            Reload{"the original ended", 1, true, false},
                            Reload{"into a processing instance", 0, false, true}}) {
        SCOPED_TRACE(r.name);
        std::vector<std::unique_ptr<ProductMember>> others;
        for (int k = 0; k < r.before; ++k) {
            others.push_back(std::make_unique<ProductMember>());
            ASSERT_TRUE(others.back()->start(context));
        }
        if (r.endOriginal) original.reset();
        ProductMember reloaded;
        if (r.afterProcessing) {
            ASSERT_TRUE(reloaded.start(context));
            reloaded.renderSilence(8);
            ASSERT_TRUE(reloaded.load(saved));
            ASSERT_TRUE(reloaded.loadController(saved));
            ASSERT_TRUE(reloaded.setUpAgain());
        } else {
            ASSERT_TRUE(reloaded.start(context, saved));
        }
        EXPECT_EQ(seedBlock(reloaded.state()), seed);
        const std::vector<float> got = reloaded.renderNote(kBlocks);
        ASSERT_EQ(got.size(), expected.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) differ += got[i] != expected[i];
        EXPECT_EQ(differ, 0u);
        // A fresh instance made while the state's seed is live gets another.
        ProductMember another;
        ASSERT_TRUE(another.start(context));
        EXPECT_NE(seedBlock(another.state()), seed);
    }

    // A state without the seed's block (as saved before it existed): its
    // values load, the instance keeps its own seed.
    const std::string old = saved.substr(0, saved.size() - 8);
    ProductMember loaded;
    ASSERT_TRUE(loaded.start(context));
    const std::string ownSeed = seedBlock(loaded.state());
    ASSERT_TRUE(loaded.load(old));
    EXPECT_NEAR(loaded.controller->getParamNormalized(kReverbMix), 0.3, 1e-6);
    EXPECT_EQ(seedBlock(loaded.state()), ownSeed);
    EXPECT_NE(ownSeed, seed);
    fresh.reset();
    original.reset();
    host->release();
    loop->release();
}

// A note sounds from its event's offset in the block on, and an event whose
// offset lies at or past the block's end (which no host should send) from
// the block's end on: the plug-in never sounds before the host's note, and
// sounds early only by what the host's offset lies past its own block.
TEST(ProductEvents, ANoteSoundsFromItsOffsetOrFromTheBlockEndAtTheEarliest) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    for (const int32 offset : {0, 16, 100, product_shared::kBlock - 1, product_shared::kBlock, product_shared::kBlock + 15, 3 * product_shared::kBlock}) {
        SCOPED_TRACE("note-on at offset " + std::to_string(offset));
        ProductMember m;
        ASSERT_TRUE(m.start(context));
        const std::vector<float> out = m.renderNote(4, offset);
        // Silence is below 1e-15 here; a note's first sample, in either
        // channel, is well above 1e-9 whatever phase the instance's seed
        // gives its oscillators (it can be below 1e-5).
        size_t onset = out.size() / 2;
        for (size_t i = 0; i < out.size(); ++i) {
            if (std::fabs(out[i]) > 1e-9f) {
                onset = i / 2;
                break;
            }
        }
        EXPECT_EQ(onset, static_cast<size_t>(std::min(offset, product_shared::kBlock)) + 1);
    }
    host->release();
    loop->release();
}

// Hosts send the values they hold again at times of their own (Ardour after
// it re-reads them, for one): a point that repeats the value in force leaves
// the render sample for sample as it was, wherever it falls; a point that
// changes the value changes the render from its offset on.
TEST(ProductEvents, APointRepeatingTheValueInForceLeavesTheRenderAsItWas) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    constexpr int32 kBlock = product_shared::kBlock;
    constexpr int kBlocks = 120;
    constexpr int kPointBlock = 4;
    constexpr int32 kPointOffset = 5;
    std::string saved;
    {
        ProductMember original;
        ASSERT_TRUE(original.start(context));
        saved = original.state();
    }
    // The left channel of a note with a point of parameter 0 (Master Volume)
    // at kPointOffset of block kPointBlock (none when point is 0).
    auto render = [&](int point) {
        ProductMember m;
        EXPECT_TRUE(m.start(context, saved));
        const double current = m.controller->getParamNormalized(0);
        // 1: the value in force; 2: the same a float step off, as a host's
        // own conversions give it back; 3: another value.
        const double value = point == 1   ? current
                             : point == 2 ? std::nextafter(static_cast<float>(current), 2.0f)
                                          : current * 0.5;
        const ProductMember::Point at{0, int64(kPointBlock * kBlock + kPointOffset), value};
        return m.renderLeft(int64(kBlocks) * kBlock, kBlock, kBlock, kBlock + 16, -1, point > 0 ? &at : nullptr);
    };
    const std::vector<float> plain = render(0);
    const std::vector<float> repeated = render(1);
    const std::vector<float> rounded = render(2);
    const std::vector<float> changed = render(3);
    EXPECT_EQ(repeated, plain);
    EXPECT_EQ(rounded, plain);
    const auto firstDifference = [&](const std::vector<float>& a) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != plain[i]) return i;
        return a.size();
    };
    // The master gain moves towards the new value from the point on.
    const size_t pointFrame = size_t(kPointBlock * kBlock + kPointOffset);
    EXPECT_GE(firstDifference(changed), pointFrame);
    EXPECT_LE(firstDifference(changed), pointFrame + 1);
    host->release();
    loop->release();
}

// Hosts do not always start a render at the same place of their block grid
// (Ardour's exports of one session start at alignments 16 frames apart): the
// same session renders the same samples whatever the first block's length.
TEST(ProductEvents, ARenderDoesNotDependOnWhereTheHostsBlocksFall) {
    ASSERT_NE(bundle().factory, nullptr) << bundle().module.error();
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    std::string saved;
    {
        ProductMember original;
        ASSERT_TRUE(original.start(context));
        saved = original.state();
    }
    // The host test's session: note 84 from 0.5 s to 2.5 s, 4 s in all.
    constexpr int64 kNoteOn = 22050;
    constexpr int64 kNoteOff = 110250;
    constexpr int64 kFrames = 176400;
    auto render = [&](int32 first) {
        ProductMember m;
        EXPECT_TRUE(m.start(context, saved));
        return m.renderLeft(kFrames, first, 1024, kNoteOn, kNoteOff);
    };
    const std::vector<float> reference = render(256);
    for (const int32 first : {272, 240, 16, 512, 1024}) {
        SCOPED_TRACE("first block of " + std::to_string(first) + " frames");
        EXPECT_EQ(render(first), reference);
    }
    host->release();
    loop->release();
}
