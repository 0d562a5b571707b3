// Hosts as they really behave, over a recording plug-in object: one host
// context for every processor and controller (Ardour's way), connected
// through the host's proxies; instances made and ended in every order; a
// component terminated and initialised again under a live controller; the
// root unit, bus arrangements and process context requirements.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/client/VstMiniHost.h"
#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/RuxVstView.h"
#include "host/vst3/VstContext.h"
#include "sdk/vst3/VstStrings.h"
#include "tests/host/vst3/FakePluginSide.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::test::vst3;
using namespace rux::client::vst3;

// A namespace of its own: the test sources are compiled in batches.
namespace shared_context {

// Plug-in objects made in this scope carry a GUI.
struct WithGui {
    WithGui() { fakeLog().withGui = true; }
    ~WithGui() { fakeLog().withGui = false; }
};

// A host context that makes no messages: the plug-in's own carry the pairing.
class MessagelessHost : public HostApplication {
public:
    tresult createInstance(TUID, TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return kResultFalse;
    }
};

FUnknown* asContext(HostApplication* host) { return static_cast<IHostApplication*>(host); }

// One instance as a host makes it on a context it shares with every other:
// processor, then controller, both initialised with that context, then
// connected through two proxies (Ardour's order).
struct Member {
    RuxVstProcess* processor =
        static_cast<RuxVstProcess*>(static_cast<IAudioProcessor*>(RuxVstProcess::createInstance(nullptr)));
    RuxVstController* controller =
        static_cast<RuxVstController*>(static_cast<IEditController*>(RuxVstController::createInstance(nullptr)));
    ComponentHandler* handler = new ComponentHandler();
    ConnectionProxy* componentProxy = nullptr;
    ConnectionProxy* controllerProxy = nullptr;
    bool ended = false;

    bool initialize(FUnknown* context) {
        if (processor->initialize(context) != kResultOk) return false;
        if (controller->initialize(context) != kResultOk) return false;
        return controller->setComponentHandler(handler) == kResultOk;
    }
    bool connect() {
        componentProxy = new ConnectionProxy(processor);
        controllerProxy = new ConnectionProxy(controller);
        return componentProxy->connect(controller) == kResultOk && controllerProxy->connect(processor) == kResultOk;
    }
    bool start(FUnknown* context) { return initialize(context) && connect(); }
    // Disconnected, then terminated (the controller first, or the
    // processor first) and released.
    void end(bool controllerFirst = true) {
        if (ended) return;
        ended = true;
        for (ConnectionProxy* proxy : {componentProxy, controllerProxy}) {
            if (proxy == nullptr) continue;
            proxy->disconnect();
            proxy->release();
        }
        componentProxy = controllerProxy = nullptr;
        if (controllerFirst) {
            controller->terminate();
            processor->terminate();
        } else {
            processor->terminate();
            controller->terminate();
        }
        controller->release();
        static_cast<IAudioProcessor*>(processor)->release();
        handler->release();
    }
    ~Member() { end(); }
    FakePlugin* plugin() const { return static_cast<FakePlugin*>(processor->getPlugin()); }
};

std::vector<std::string> takeCalls() {
    std::vector<std::string> calls;
    calls.swap(fakeLog().calls);
    return calls;
}

// Everything a host sees of one instance reaches that instance only: the
// pairing, an edit from its processor, a value and a state through its
// controller, its editor.
void expectOwnInstance(const std::vector<Member*>& live, size_t who, const std::string& where) {
    SCOPED_TRACE(where + ", instance " + std::to_string(who));
    Member& m = *live[who];
    ASSERT_NE(m.plugin(), nullptr);
    EXPECT_EQ(m.controller->getProcessor(), m.processor);
    EXPECT_EQ(m.processor->getController(), m.controller);
    for (Member* other : live) other->handler->calls.clear();

    // An edit made in this instance's editor (through its processor) reaches
    // its own host handler only.
    const float value = 0.125f + 0.0625f * static_cast<float>(who);
    m.processor->beginEdit(5);
    m.processor->performEdit(5, value);
    m.processor->endEdit(5);
    for (size_t k = 0; k < live.size(); ++k) {
        const auto& calls = live[k]->handler->calls;
        if (k != who) {
            EXPECT_TRUE(calls.empty()) << "instance " << k << " got the edit";
            continue;
        }
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].kind, ComponentHandler::Kind::Perform);
        EXPECT_EQ(calls[1].id, 5);
        EXPECT_DOUBLE_EQ(calls[1].value, value);
    }

    // A host value through the controller reaches this plug-in object only.
    std::vector<float> before;
    for (Member* other : live) before.push_back(other->plugin()->router.values[3]);
    const double hostValue = 0.25 + 0.125 * static_cast<double>(who);
    EXPECT_EQ(m.controller->setParamNormalized(3, hostValue), kResultOk);
    EXPECT_FLOAT_EQ(m.plugin()->router.values[3], static_cast<float>(hostValue));
    EXPECT_DOUBLE_EQ(m.controller->getParamNormalized(3), static_cast<float>(hostValue));
    for (size_t k = 0; k < live.size(); ++k)
        if (k != who) {
            EXPECT_EQ(live[k]->plugin()->router.values[3], before[k]) << "instance " << k;
        }

    // A state through the controller is this instance's, both ways.
    m.plugin()->chunks['chnk'] = "instance " + std::to_string(who);
    auto* stream = new MemoryStream();
    EXPECT_EQ(m.controller->getState(stream), kResultOk);
    const std::string mine = "instance " + std::to_string(who);
    EXPECT_NE(std::search(stream->bytes().begin(), stream->bytes().end(), mine.begin(), mine.end()),
              stream->bytes().end());
    m.plugin()->chunks['chnk'] = "changed";
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(m.controller->setState(stream), kResultOk);
    EXPECT_EQ(m.plugin()->chunks['chnk'], mine);
    for (size_t k = 0; k < live.size(); ++k)
        if (k != who) {
            EXPECT_NE(live[k]->plugin()->chunks['chnk'], mine) << "instance " << k;
        }
    stream->release();

    // Its editor opens on its own GUI.
    ASSERT_NE(m.plugin()->gui, nullptr);
    EXPECT_EQ(m.controller->getGui(), static_cast<ruxPlugin::IRTASGUIInterface*>(m.plugin()->gui.get()));
    IPlugView* view = m.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    auto* parent = reinterpret_cast<void*>(uintptr_t(0x1000 + who));
    takeCalls();
    EXPECT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultOk);
    EXPECT_EQ(view->removed(), kResultOk);
    char attach[64];
    std::snprintf(attach, sizeof attach, "gui attach %p 0 0", parent);
    const std::vector<std::string> log = takeCalls();
    EXPECT_NE(std::find(log.begin(), log.end(), std::string(attach)), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("gui detach")), log.end());
    view->release();
}

void expectAllOwn(const std::vector<Member*>& live, const std::string& where) {
    for (size_t who = 0; who < live.size(); ++who) expectOwnInstance(live, who, where);
    // The shared init object lives exactly while an instance does.
    EXPECT_EQ(fakeLog().initObjectsAlive, live.empty() ? 0 : 1) << where;
}

// Every order of making and ending n instances: sequences of n starts and n
// ends in which each instance starts before it ends.
void everyOrder(int n, std::vector<int>& sequence, std::vector<int>& started, std::vector<int>& ended,
                const std::function<void(const std::vector<int>&)>& visit) {
    if (static_cast<int>(sequence.size()) == 2 * n) {
        visit(sequence);
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (!started[i]) {
            started[i] = 1;
            sequence.push_back(i);
            everyOrder(n, sequence, started, ended, visit);
            sequence.pop_back();
            started[i] = 0;
            break;  // instances are alike: only the first unstarted one starts
        }
    }
    for (int i = 0; i < n; ++i) {
        if (started[i] && !ended[i]) {
            ended[i] = 1;
            sequence.push_back(-1 - i);
            everyOrder(n, sequence, started, ended, visit);
            sequence.pop_back();
            ended[i] = 0;
        }
    }
}

std::string describe(const std::vector<int>& sequence) {
    std::string text;
    for (int step : sequence) text += step >= 0 ? "+" + std::to_string(step) + " " : "-" + std::to_string(-1 - step) + " ";
    return text;
}

} // namespace shared_context

using namespace shared_context;

// Two, then three instances on one shared host context (with proxies as
// hosts make them), started and ended in every order, each end either
// controller first or processor first: each instance's edits, values, state
// and editor are its own throughout, and the init object lives while any
// instance does.
TEST(VstSharedContext, InstancesStartedAndEndedInEveryOrderStayApart) {
    WithGui gui;
    for (const int n : {2, 3}) {
        std::vector<int> sequence, started(static_cast<size_t>(n)), ended(static_cast<size_t>(n));
        int orders = 0;
        everyOrder(n, sequence, started, ended, [&](const std::vector<int>& order) {
            ++orders;
            const std::string where = std::to_string(n) + " instances: " + describe(order);
            auto* context = new HostApplication();
            std::vector<std::unique_ptr<Member>> members(static_cast<size_t>(n));
            std::vector<Member*> live;
            int step = 0;
            for (int event : order) {
                ++step;
                if (event >= 0) {
                    members[static_cast<size_t>(event)] = std::make_unique<Member>();
                    ASSERT_TRUE(members[static_cast<size_t>(event)]->start(asContext(context))) << where;
                    live.push_back(members[static_cast<size_t>(event)].get());
                } else {
                    Member* m = members[static_cast<size_t>(-1 - event)].get();
                    live.erase(std::find(live.begin(), live.end(), m));
                    m->end(/*controllerFirst*/ step % 2 == 0);
                }
                expectAllOwn(live, where + "after step " + std::to_string(step));
                if (HasFatalFailure()) return;
            }
            context->release();
        });
        EXPECT_EQ(orders, n == 2 ? 3 : 15);
    }
    EXPECT_EQ(fakeLog().initObjectsAlive, 0);
    EXPECT_EQ(fakeLog().pluginsAlive, 0);
}

// A host that makes every processor first and every controller after them
// (the controllers cannot know which is theirs until the host connects
// them), with a context that makes no messages, and one that connects the
// two objects directly: the connection pairs each controller with its own
// processor.
TEST(VstSharedContext, TheConnectionPairsWhatInitialiseCouldNot) {
    WithGui gui;
    for (const bool messageless : {false, true}) {
        for (const bool proxies : {true, false}) {
            SCOPED_TRACE(std::string(messageless ? "no host messages" : "host messages") +
                         (proxies ? ", proxies" : ", direct"));
            HostApplication* context = messageless ? new MessagelessHost() : new HostApplication();
            std::vector<std::unique_ptr<Member>> members;
            for (int i = 0; i < 3; ++i) members.push_back(std::make_unique<Member>());
            for (auto& m : members) ASSERT_EQ(m->processor->initialize(asContext(context)), kResultOk);
            for (auto& m : members) {
                ASSERT_EQ(m->controller->initialize(asContext(context)), kResultOk);
                m->controller->setComponentHandler(m->handler);
            }
            // Before the connection a controller holds a processor that has no
            // controller yet; the host's connection is what counts.
            for (size_t i = 0; i < members.size(); ++i) {
                auto& m = *members[i];
                if (proxies) {
                    ASSERT_TRUE(m.connect());
                } else {
                    ASSERT_EQ(m.processor->connect(m.controller), kResultOk);
                    ASSERT_EQ(m.controller->connect(m.processor), kResultOk);
                }
                EXPECT_EQ(m.controller->getProcessor(), m.processor) << i;
            }
            std::vector<Member*> live;
            for (auto& m : members) live.push_back(m.get());
            expectAllOwn(live, "all connected");
            if (!proxies) {
                for (auto& m : members) {
                    m->processor->disconnect(m->controller);
                    m->controller->disconnect(m->processor);
                }
            }
            for (auto& m : members) m->end();
            context->release();
        }
    }
    EXPECT_EQ(fakeLog().initObjectsAlive, 0);
}

// A message that names a processor of another copy of the library, or none,
// pairs nothing.
TEST(VstSharedContext, ForeignPairingMessagesAreIgnored) {
    auto* context = new HostApplication();
    Member a;
    Member b;
    ASSERT_TRUE(a.start(asContext(context)));
    ASSERT_TRUE(b.start(asContext(context)));
    auto* message = new HostMessage();
    message->setMessageID("theVorla.processor");
    message->getAttributes()->setInt("processor", b.processor->getId());
    message->getAttributes()->setInt("library", 12345);
    a.controller->notify(message);
    EXPECT_EQ(a.controller->getProcessor(), a.processor);
    message->getAttributes()->setInt("library", 0);
    message->getAttributes()->setInt("processor", 0);
    a.controller->notify(message);
    EXPECT_EQ(a.controller->getProcessor(), a.processor);
    message->release();
    a.end();
    b.end();
    context->release();
}

// The component is terminated and initialised again, three times, while its
// controller stays initialised and is called in between and afterwards:
// every call reaches the processor's present plug-in object (or, while it
// has none, answers without one), never the one that went. Then the same
// with the controller terminated first and initialised again afterwards.
TEST(VstReinitialise, ComponentAgainUnderALiveController) {
    WithGui gui;
    for (const bool controllerGoesFirst : {false, true}) {
        SCOPED_TRACE(controllerGoesFirst ? "controller terminated first" : "controller stays");
        auto* context = new HostApplication();
        Member m;
        ASSERT_TRUE(m.start(asContext(context)));
        // An editor open across the rounds.
        IPlugView* openView = m.controller->createView("editor");
        ASSERT_NE(openView, nullptr);
        ASSERT_EQ(openView->attached(reinterpret_cast<void*>(uintptr_t(0x2000)), "X11EmbedWindowID"), kResultOk);
        if (controllerGoesFirst) m.controller->terminate();

        auto callEverything = [&](bool hasPlugin) {
            IEditController* c = m.controller;
            const int32 count = c->getParameterCount();
            for (int32 i = 0; i < count; ++i) {
                Steinberg::Vst::ParameterInfo info{};
                const tresult r = c->getParameterInfo(i, info);
                if (hasPlugin) {
                    EXPECT_EQ(r, kResultOk) << i;
                }
                c->getParamNormalized(info.id);
            }
            String128 text{};
            c->getParamStringByValue(1, 0.5, text);
            ParamValue value = 0;
            char16 input[] = u"12";
            c->getParamValueByString(1, input, value);
            c->normalizedParamToPlain(1, 0.5);
            c->plainParamToNormalized(1, 0.5);
            c->setParamNormalized(2, 0.75);
            c->setParamNormalized(9999 + 7, 0.5);
            EXPECT_DOUBLE_EQ(c->getParamNormalized(9999 + 7), 0.5);
            auto* stream = new MemoryStream();
            c->getState(stream);
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            c->setState(stream);
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            c->setComponentState(stream);
            stream->release();
            IPlugView* view = c->createView("editor");
            if (!hasPlugin) {
                EXPECT_EQ(view, nullptr);
                return;
            }
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x3000)), "X11EmbedWindowID"), kResultOk);
            view->removed();
            view->release();
            EXPECT_FLOAT_EQ(m.plugin()->router.values[2], 0.75f);
        };

        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(m.processor->terminate(), kResultOk);
            EXPECT_EQ(fakeLog().pluginsAlive, 0);
            if (!controllerGoesFirst) {
                EXPECT_FALSE(m.controller->isInstanceRegistered());
                callEverything(false);
                // The init object stays while the controller lives.
                EXPECT_EQ(fakeLog().initObjectsAlive, 1);
            }
            ASSERT_EQ(m.processor->initialize(asContext(context)), kResultOk);
            EXPECT_EQ(fakeLog().pluginsAlive, 1);
            if (!controllerGoesFirst) {
                EXPECT_EQ(m.controller->getProcessor(), m.processor);
                EXPECT_TRUE(m.controller->isInstanceRegistered());
                callEverything(true);
            }
        }
        if (controllerGoesFirst) {
            ASSERT_EQ(m.controller->initialize(asContext(context)), kResultOk);
            EXPECT_EQ(m.controller->getProcessor(), m.processor);
            m.controller->setComponentHandler(m.handler);
            callEverything(true);
        }
        // The editor opened before the rounds showed a GUI that is gone: its
        // removal leaves the present GUI alone.
        takeCalls();
        openView->removed();
        const std::vector<std::string> log = takeCalls();
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("gui detach")), 0);
        openView->release();
        m.end();
        context->release();
    }
    EXPECT_EQ(fakeLog().pluginsAlive, 0);
    EXPECT_EQ(fakeLog().initObjectsAlive, 0);
}

TEST(VstUnits, TheRootUnitHasANameAndNoParent) {
    auto* context = new HostApplication();
    Member m;
    ASSERT_TRUE(m.start(asContext(context)));
    ASSERT_EQ(m.controller->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(m.controller->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(utf16ToUtf8(unit.name), "Root");
    m.end();
    context->release();
}

// One main bus per direction: the two stereo inputs keep their names, the
// second as an auxiliary bus; one main output and the event input.
TEST(VstBuses, OneMainBusPerDirection) {
    auto* context = new HostApplication();
    Member m;
    ASSERT_TRUE(m.start(asContext(context)));
    const struct {
        MediaType type;
        BusDirection direction;
        int32 index;
        const char* name;
        BusType busType;
    } buses[] = {{kAudio, kInput, 0, "In1", kMain},
                 {kAudio, kInput, 1, "In2", kAux},
                 {kAudio, kOutput, 0, "MainOut1", kMain},
                 {kEvent, kInput, 0, "Event Input", kMain}};
    EXPECT_EQ(m.processor->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(m.processor->getBusCount(kAudio, kOutput), 1);
    for (const auto& b : buses) {
        BusInfo info{};
        ASSERT_EQ(m.processor->getBusInfo(b.type, b.direction, b.index, info), kResultOk) << b.name;
        EXPECT_EQ(utf16ToUtf8(info.name), b.name);
        EXPECT_EQ(info.busType, b.busType) << b.name;
    }
    m.end();
    context->release();
}

// Only stereo buses: any other arrangement is refused, so the host keeps
// stereo; and whatever channels the host hands over are written or cleared.
TEST(VstBuses, OnlyStereoArrangementsAndEveryChannelWritten) {
    auto* context = new HostApplication();
    Member m;
    ASSERT_TRUE(m.start(asContext(context)));
    IAudioProcessor* p = m.processor;
    const SpeakerArrangement stereo = SpeakerArr::kStereo;
    const SpeakerArrangement mono = SpeakerArr::kMono;
    const SpeakerArrangement surround51 = 0x3F;  // L R C LFE Ls Rs
    const struct {
        const char* name;
        std::vector<SpeakerArrangement> inputs, outputs;
        tresult result;
    } cases[] = {
        {"stereo everywhere", {stereo, stereo}, {stereo}, kResultOk},
        {"5.1 output", {stereo, stereo}, {surround51}, kResultFalse},
        {"mono output", {stereo, stereo}, {mono}, kResultFalse},
        {"mono input", {mono, stereo}, {stereo}, kResultFalse},
        {"5.1 second input", {stereo, surround51}, {stereo}, kResultFalse},
        {"empty output", {stereo, stereo}, {0}, kResultFalse},
        {"one input bus", {stereo}, {stereo}, kResultFalse},
    };
    for (const auto& c : cases) {
        std::vector<SpeakerArrangement> ins = c.inputs, outs = c.outputs;
        EXPECT_EQ(p->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                        static_cast<int32>(outs.size())),
                  c.result)
            << c.name;
        for (int32 bus = 0; bus < 2; ++bus) {
            SpeakerArrangement arrangement = 0;
            ASSERT_EQ(p->getBusArrangement(kInput, bus, arrangement), kResultOk);
            EXPECT_EQ(arrangement, stereo) << c.name;
        }
        SpeakerArrangement out = 0;
        ASSERT_EQ(p->getBusArrangement(kOutput, 0, out), kResultOk);
        EXPECT_EQ(out, stereo) << c.name;
        BusInfo info{};
        ASSERT_EQ(m.processor->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
        EXPECT_EQ(info.channelCount, 2) << c.name;
    }

    // A host that hands over six channels on the main output and a second
    // output bus of its own anyway: the two main channels are rendered, every
    // other channel is cleared.
    ProcessBlock block({2, 2}, {6, 2}, 64);
    const float garbage = std::nanf("");
    for (int32 bus = 0; bus < 2; ++bus)
        for (int32 ch = 0; ch < (bus == 0 ? 6 : 2); ++ch) std::fill_n(block.output(bus, ch), 64, garbage);
    std::fill_n(block.input(0, 0), 64, 0.25f);
    std::fill_n(block.input(0, 1), 64, 0.5f);
    ProcessData& data = block.prepare(64);
    data.processContext = nullptr;
    ASSERT_EQ(p->process(data), kResultOk);
    // The fake renders left + right input into the left output.
    EXPECT_EQ(block.output(0, 0)[0], 0.75f);
    EXPECT_EQ(block.output(0, 0)[63], 0.75f);
    // (The main right channel is the DSP's, which the fake leaves alone.)
    for (int32 bus = 0; bus < 2; ++bus) {
        for (int32 ch = bus == 0 ? 2 : 0; ch < (bus == 0 ? 6 : 2); ++ch) {
            for (int32 i = 0; i < 64; ++i) ASSERT_EQ(block.output(bus, ch)[i], 0.0f) << bus << "/" << ch << " " << i;
            EXPECT_TRUE(data.outputs[bus].silenceFlags & (uint64(1) << ch)) << bus << "/" << ch;
        }
    }
    m.end();
    context->release();
}

// The processor names exactly what it reads of the host's process context.
TEST(VstProcessContext, RequirementsNameWhatTheTransportReads) {
    auto* context = new HostApplication();
    Member m;
    ASSERT_TRUE(m.start(asContext(context)));
    void* obj = nullptr;
    ASSERT_EQ(m.processor->queryInterface(IProcessContextRequirements::iid, &obj), kResultOk);
    auto* requirements = static_cast<IProcessContextRequirements*>(obj);
    EXPECT_EQ(requirements->getProcessContextRequirements(),
              uint32(kNeedTempo | kNeedTimeSignature | kNeedTransportState | kNeedProjectTimeMusic |
                     kNeedBarPositionMusic));
    requirements->release();

    // A host that fills exactly those fields (and leaves every other one
    // garbage) drives the transport as a complete context does.
    std::vector<std::string> logs[2];
    for (const bool complete : {true, false}) {
        Member other;
        ASSERT_TRUE(other.start(asContext(context)));
        ProcessBlock block({2, 2}, {2}, 16);
        ProcessContext& c = block.context;
        std::memset(&c, complete ? 0 : 0x7F, sizeof c);
        c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                  ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
        c.tempo = 120.0;
        c.timeSigNumerator = 4;
        c.timeSigDenominator = 4;
        c.projectTimeMusic = 6.0;
        c.barPositionMusic = 4.0;
        takeCalls();
        ASSERT_EQ(other.processor->process(block.prepare(16)), kResultOk);
        std::vector<std::string> log = takeCalls();
        std::erase_if(log, [](const std::string& call) { return call.rfind("transport", 0) != 0; });
        EXPECT_EQ(log.size(), 1u) << (complete ? "complete" : "only the needs");
        logs[complete ? 0 : 1] = log;
        other.end();
    }
    EXPECT_EQ(logs[0], logs[1]);
    m.end();
    context->release();
}
