// The VST 3 layer against the binary interface hosts expect: interface ids,
// vtable slots (from the member pointers and by calling through raw slots),
// and the base classes' rules for references, buses, parameters, units and
// streams.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/vst3/EditController.h"
#include "sdk/vst3/MemoryStream.h"
#include "sdk/vst3/RuxVstInterfaces.h"
#include "sdk/vst3/VstStrings.h"
#include "host/client/VstMiniHost.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using rux::client::vst3::callSlot;

namespace {

// Renders 16 bytes as uppercase hex in memory order, two digits per byte, so a byte 0xA5 becomes
// "A5".
std::string hex(const char* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Slot number of a virtual member function (Itanium ABI: the member pointer
// holds 1 + the byte offset of the slot).
template <class M>
int slotOf(M pmf) {
    // Mirrors the two-word member pointer: the code word, then the this adjustment; for a virtual
    // function the code word is 1 plus the slot's byte offset, so on 64-bit slot 2 gives 17 and
    // (17 - 1) / 8 = 2.
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // Fails to compile where a member pointer is not exactly these two words.
    static_assert(sizeof(M) == sizeof(Rep));
    std::memcpy(&rep, &pmf, sizeof(rep));
    return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

} // namespace

// Each interface id's 16 bytes are compared in memory order with the expected hex; the name labels
// a failing row.
TEST(VstLayer, InterfaceIdsMatchTheirPublishedBytes) {
    const struct {
        const char* name;
        const char* iid;
        const char* expected;
    } cases[] = {
        {"FUnknown", FUnknown::iid, "0000000000000000C000000000000046"},
        {"IPluginBase", IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
        {"IPluginFactory", IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {"IComponent", IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
        {"IAudioProcessor", IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IProcessContextRequirements", IProcessContextRequirements::iid, "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IEditController", IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IEditController2", IEditController2::iid, "7F4EFE59F3204967AC27A3AEAFB63038"},
        {"IConnectionPoint", IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
        {"IMessage", IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"},
        {"IAttributeList", IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
        {"IUnitInfo", IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
        {"IMidiMapping", IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"IProgramListData", IProgramListData::iid, "8683B01F7B354F70A2651DEC353AF4FF"},
        {"IBStream", IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"IComponentHandler", IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IPlugView", IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
        {"IPlugFrame", IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
        {"IParameterChanges", IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
        {"IParamValueQueue", IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
        {"IEventList", IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
        {"IHostApplication", IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
        {"IRunLoop", Linux::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
        {"ITimerHandler", Linux::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
        {"IEventHandler", Linux::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
        {"IComponentHandler2", IComponentHandler2::iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
        {"IUnitHandler", IUnitHandler::iid, "4B5147F84654486B8DAB30BA163A3C56"},
        {"IPlugInterfaceSupport", IPlugInterfaceSupport::iid, "4FB58B9E9EAA4E0FAB361C1CCCB56FEA"},
        {"IVstHostType", IVstHostType::iid, "295B7CC9F4014FE79EEEFEA20380E0D4"},
        {"IRuxVstHasEditor", IRuxVstHasEditor::iid, "8DE4324CD0F44B38B1877FA451C309F7"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.iid), c.expected) << c.name;
}

// Numbering runs across inheritance: queryInterface, addRef and release take slots 0–2, and a
// derived interface continues after its base, so IPluginFactory2's first own method follows
// IPluginFactory's last at 6.
TEST(VstLayer, MethodsSitInTheirVtableSlots) {
    const struct {
        const char* name;
        int slot;
        int expected;
    } cases[] = {
        {"FUnknown::queryInterface", slotOf(&FUnknown::queryInterface), 0},
        {"FUnknown::release", slotOf(&FUnknown::release), 2},
        {"IPluginBase::terminate", slotOf(&IPluginBase::terminate), 4},
        {"IPluginFactory::createInstance", slotOf(&IPluginFactory::createInstance), 6},
        {"IPluginFactory2::getClassInfo2", slotOf(&IPluginFactory2::getClassInfo2), 7},
        {"IPluginFactory3::getClassInfoUnicode", slotOf(&IPluginFactory3::getClassInfoUnicode), 8},
        {"IPluginFactory3::setHostContext", slotOf(&IPluginFactory3::setHostContext), 9},
        {"IComponent::getControllerClassId", slotOf(&IComponent::getControllerClassId), 5},
        {"IComponent::activateBus", slotOf(&IComponent::activateBus), 10},
        {"IComponent::setActive", slotOf(&IComponent::setActive), 11},
        {"IComponent::setState", slotOf(&IComponent::setState), 12},
        {"IComponent::getState", slotOf(&IComponent::getState), 13},
        {"IRuxVstPresetState::setState", slotOf(&IRuxVstPresetState::setState), 3},
        {"IAudioProcessor::setBusArrangements", slotOf(&IAudioProcessor::setBusArrangements), 3},
        {"IAudioProcessor::setupProcessing", slotOf(&IAudioProcessor::setupProcessing), 7},
        {"IAudioProcessor::process", slotOf(&IAudioProcessor::process), 9},
        {"IAudioProcessor::getTailSamples", slotOf(&IAudioProcessor::getTailSamples), 10},
        {"IProcessContextRequirements::get", slotOf(&IProcessContextRequirements::getProcessContextRequirements), 3},
        {"IEditController::setComponentState", slotOf(&IEditController::setComponentState), 5},
        {"IEditController::getParameterInfo", slotOf(&IEditController::getParameterInfo), 9},
        {"IEditController::getParamNormalized", slotOf(&IEditController::getParamNormalized), 14},
        {"IEditController::setComponentHandler", slotOf(&IEditController::setComponentHandler), 16},
        {"IEditController::createView", slotOf(&IEditController::createView), 17},
        {"IEditController2::openAboutBox", slotOf(&IEditController2::openAboutBox), 5},
        {"IConnectionPoint::notify", slotOf(&IConnectionPoint::notify), 5},
        {"IMessage::getAttributes", slotOf(&IMessage::getAttributes), 5},
        {"IAttributeList::getBinary", slotOf(&IAttributeList::getBinary), 10},
        {"IUnitInfo::getProgramPitchName", slotOf(&IUnitInfo::getProgramPitchName), 10},
        {"IUnitInfo::setUnitProgramData", slotOf(&IUnitInfo::setUnitProgramData), 14},
        {"IMidiMapping::getMidiControllerAssignment", slotOf(&IMidiMapping::getMidiControllerAssignment), 3},
        {"IProgramListData::setProgramData", slotOf(&IProgramListData::setProgramData), 5},
        {"IBStream::tell", slotOf(&IBStream::tell), 6},
        {"IComponentHandler::restartComponent", slotOf(&IComponentHandler::restartComponent), 6},
        {"IPlugView::isPlatformTypeSupported", slotOf(&IPlugView::isPlatformTypeSupported), 3},
        {"IPlugView::attached", slotOf(&IPlugView::attached), 4},
        {"IPlugView::removed", slotOf(&IPlugView::removed), 5},
        {"IPlugView::onWheel", slotOf(&IPlugView::onWheel), 6},
        {"IPlugView::onKeyDown", slotOf(&IPlugView::onKeyDown), 7},
        {"IPlugView::onKeyUp", slotOf(&IPlugView::onKeyUp), 8},
        {"IPlugView::getSize", slotOf(&IPlugView::getSize), 9},
        {"IPlugView::onSize", slotOf(&IPlugView::onSize), 10},
        {"IPlugView::onFocus", slotOf(&IPlugView::onFocus), 11},
        {"IPlugView::setFrame", slotOf(&IPlugView::setFrame), 12},
        {"IPlugView::canResize", slotOf(&IPlugView::canResize), 13},
        {"IRunLoop::registerEventHandler", slotOf(&Linux::IRunLoop::registerEventHandler), 3},
        {"IRunLoop::registerTimer", slotOf(&Linux::IRunLoop::registerTimer), 5},
        {"IEventHandler::onFDIsSet", slotOf(&Linux::IEventHandler::onFDIsSet), 3},
        {"IPlugView::checkSizeConstraint", slotOf(&IPlugView::checkSizeConstraint), 14},
        {"IPlugFrame::resizeView", slotOf(&IPlugFrame::resizeView), 3},
        {"IParameterChanges::addParameterData", slotOf(&IParameterChanges::addParameterData), 5},
        {"IParamValueQueue::addPoint", slotOf(&IParamValueQueue::addPoint), 6},
        {"IEventList::addEvent", slotOf(&IEventList::addEvent), 5},
        {"IHostApplication::createInstance", slotOf(&IHostApplication::createInstance), 4},
        {"IRunLoop::unregisterTimer", slotOf(&Linux::IRunLoop::unregisterTimer), 6},
        {"ITimerHandler::onTimer", slotOf(&Linux::ITimerHandler::onTimer), 3},
        {"IComponentHandler2::finishGroupEdit", slotOf(&IComponentHandler2::finishGroupEdit), 6},
        {"IUnitHandler::notifyProgramListChange", slotOf(&IUnitHandler::notifyProgramListChange), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

namespace {

// A processor that records which of its operations a raw slot call reached.
class RecordingEffect : public AudioEffect {
public:
    // One stereo audio output, one stereo audio input, one event input with 16 channels and
    // controller class 1, 2, 3, 4; the raw-slot test reads these back.
    RecordingEffect() {
        addAudioOutput(u"Out", SpeakerArr::kStereo);
        addAudioInput(u"In", SpeakerArr::kStereo);
        addEventInput(u"Events", 16);
        setControllerClass(FUID(1, 2, 3, 4));
    }
    // Each override records its name, so a raw slot call shows which method it reached.
    tresult setState(IBStream*) override {
        last = "setState";
        return kResultOk;
    }
    tresult getState(IBStream*) override {
        last = "getState";
        return kResultOk;
    }
    tresult process(ProcessData& data) override {
        last = "process";
        frames = data.numSamples;
        return kResultOk;
    }
    std::string last;
    // Stays -1 until process runs.
    int32 frames = -1;
};

class SmallController : public EditControllerEx1 {
public:
    // Gain has id 7 and is continuous; Mode has id 9 and 3 steps; then one root unit and program
    // list 1 holding one program.
    SmallController() {
        parameters_.addParameter(u"Gain", u"dB", 0, 0.5, ParameterInfo::kCanAutomate, 7);
        parameters_.addParameter(u"Mode", nullptr, 3, 0.0, ParameterInfo::kCanAutomate, 9);
        addUnit(new Unit(u"Root", kRootUnitId));
        auto* list = new ProgramList(u"Programs", 1);
        list->addProgram(u"First");
        addProgramList(list);
    }
};

} // namespace

// Operations go through raw vtable slot numbers rather than virtual calls, so a method in the
// wrong slot gives a wrong result here.
TEST(VstLayer, ProcessorAnswersThroughRawSlots) {
    auto* effect = new RecordingEffect;
    void* component = nullptr;
    ASSERT_EQ(effect->queryInterface(IComponent::iid, &component), kResultOk);
    void* processor = nullptr;
    // Slot 0 is queryInterface; the processor interface comes from the same object and holds a
    // reference released near the end.
    ASSERT_EQ(callSlot<tresult>(component, 0, IAudioProcessor::iid, &processor), kResultOk);

    EXPECT_EQ(callSlot<tresult>(component, 3, static_cast<FUnknown*>(nullptr)), kResultOk); // initialize
    TUID cid{};
    EXPECT_EQ(callSlot<tresult>(component, 5, static_cast<char*>(cid)), kResultOk);
    EXPECT_TRUE(FUID::fromTUID(cid) == FUID(1, 2, 3, 4));
    // Slot 7 counts buses: one audio output and one event input.
    EXPECT_EQ(callSlot<int32>(component, 7, int32(kAudio), int32(kOutput)), 1);
    EXPECT_EQ(callSlot<int32>(component, 7, int32(kEvent), int32(kInput)), 1);
    BusInfo info{};
    EXPECT_EQ(callSlot<tresult>(component, 8, int32(kAudio), int32(kOutput), int32(0), &info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(utf16ToUtf8(info.name), "Out");
    // Index 1 is past the only audio output and -1 is negative; both are refused.
    EXPECT_EQ(callSlot<tresult>(component, 8, int32(kAudio), int32(kOutput), int32(1), &info), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(component, 8, int32(kEvent), int32(kInput), int32(-1), &info), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(component, 10, int32(kAudio), int32(kInput), int32(0), TBool(0)), kResultOk);
    EXPECT_EQ(callSlot<tresult>(component, 11, TBool(1)), kResultOk);
    callSlot<tresult>(component, 12, static_cast<IBStream*>(nullptr));
    EXPECT_EQ(effect->last, "setState");
    callSlot<tresult>(component, 13, static_cast<IBStream*>(nullptr));
    EXPECT_EQ(effect->last, "getState");

    SpeakerArrangement mono = SpeakerArr::kMono;
    EXPECT_EQ(callSlot<tresult>(processor, 3, &mono, int32(1), &mono, int32(1)), kResultOk);
    // Two input arrangements against one declared input bus are refused; the accepted mono
    // arrangement is then read back from the output through slot 4.
    EXPECT_EQ(callSlot<tresult>(processor, 3, &mono, int32(2), &mono, int32(1)), kResultFalse);
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(callSlot<tresult>(processor, 4, int32(kOutput), int32(0), &arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kMono);
    // Only 32-bit samples are supported, and setupProcessing below refuses a 64-bit setup and
    // keeps an accepted one.
    EXPECT_EQ(callSlot<tresult>(processor, 5, int32(kSample32)), kResultTrue);
    EXPECT_EQ(callSlot<tresult>(processor, 5, int32(kSample64)), kResultFalse);
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(callSlot<tresult>(processor, 7, &setup), kResultFalse);
    setup.symbolicSampleSize = kSample32;
    EXPECT_EQ(callSlot<tresult>(processor, 7, &setup), kResultOk);
    EXPECT_EQ(effect->getProcessSetup().maxSamplesPerBlock, 512);
    ProcessData data{};
    data.numSamples = 33;
    EXPECT_EQ(callSlot<tresult>(processor, 9, &data), kResultOk);
    EXPECT_EQ(effect->last, "process");
    EXPECT_EQ(effect->frames, 33);
    // Slot 10 is getTailSamples, with no tail by default.
    EXPECT_EQ(callSlot<uint32>(processor, 10), kNoTail);

    EXPECT_EQ(callSlot<tresult>(component, 4), kResultOk); // terminate removes the buses
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 0);
    // The extra references from both queries are released through their own slots, so the final
    // release reaches 0 and frees the object.
    callSlot<uint32>(processor, 2);
    callSlot<uint32>(component, 2);
    EXPECT_EQ(effect->release(), 0u);
}

TEST(VstLayer, ControllerAnswersThroughRawSlots) {
    auto* controller = new SmallController;
    void* edit = nullptr;
    ASSERT_EQ(controller->queryInterface(IEditController::iid, &edit), kResultOk);
    void* units = nullptr;
    // Unit info is queried from the edit interface and released through its own slot at the end.
    ASSERT_EQ(callSlot<tresult>(edit, 0, IUnitInfo::iid, &units), kResultOk);

    EXPECT_EQ(callSlot<int32>(edit, 8), 2);
    ParameterInfo info{};
    // Index 1 is the second parameter added (id 9, 3 steps); index 2 is out of range and refused.
    EXPECT_EQ(callSlot<tresult>(edit, 9, int32(1), &info), kResultOk);
    EXPECT_EQ(info.id, 9u);
    EXPECT_EQ(info.stepCount, 3);
    EXPECT_EQ(callSlot<tresult>(edit, 9, int32(2), &info), kResultFalse);
    // Slot 15 sets and slot 14 reads a normalized value; an id that was never added, 8, is
    // refused.
    EXPECT_EQ(callSlot<tresult>(edit, 15, ParamID(7), 0.25), kResultOk);
    EXPECT_DOUBLE_EQ(callSlot<double>(edit, 14, ParamID(7)), 0.25);
    EXPECT_EQ(callSlot<tresult>(edit, 15, ParamID(8), 0.25), kResultFalse);
    // For the 3-step parameter, normalized 1.0 is plain 3.0 and plain 2.0 is normalized 2/3.
    EXPECT_DOUBLE_EQ(callSlot<double>(edit, 12, ParamID(9), 1.0), 3.0); // normalizedParamToPlain
    EXPECT_DOUBLE_EQ(callSlot<double>(edit, 13, ParamID(9), 2.0), 2.0 / 3.0);
    String128 text{};
    // Slot 10 formats a value: 0.5 of the 3-step parameter shows as "2".
    EXPECT_EQ(callSlot<tresult>(edit, 10, ParamID(9), 0.5, static_cast<char16*>(text)), kResultOk);
    EXPECT_EQ(utf16ToUtf8(text), "2");
    // No editor exists, so createView returns null.
    EXPECT_EQ(callSlot<IPlugView*>(edit, 17, "editor"), nullptr);

    // One unit, and slot 5 reports one program list; slot 7 names programs, refusing index 1 in a
    // list of one.
    EXPECT_EQ(callSlot<int32>(units, 3), 1);
    EXPECT_EQ(callSlot<int32>(units, 5), 1);
    EXPECT_EQ(callSlot<tresult>(units, 7, ProgramListID(1), int32(0), static_cast<char16*>(text)), kResultOk);
    EXPECT_EQ(utf16ToUtf8(text), "First");
    EXPECT_EQ(callSlot<tresult>(units, 7, ProgramListID(1), int32(1), static_cast<char16*>(text)), kResultFalse);

    // The host-side handler records each call, so performEdit and the program-list notice must
    // arrive in that order.
    auto* handler = new rux::client::vst3::ComponentHandler;
    EXPECT_EQ(callSlot<tresult>(edit, 16, static_cast<IComponentHandler*>(handler)), kResultOk);
    controller->performEdit(7, 0.75);
    EXPECT_EQ(controller->notifyProgramListChange(1, 0), kResultOk);
    ASSERT_EQ(handler->calls.size(), 2u);
    EXPECT_EQ(handler->calls[0].value, 0.75);
    EXPECT_EQ(handler->calls[1].kind, rux::client::vst3::ComponentHandler::Kind::ProgramListChange);
    callSlot<tresult>(edit, 4); // terminate drops the handler's reference
    // Once terminate has dropped the controller's reference, the test's own is the last.
    EXPECT_EQ(handler->release(), 0u);
    callSlot<uint32>(units, 2);
    callSlot<uint32>(edit, 2);
    EXPECT_EQ(controller->release(), 0u);
}

// An unknown id is refused and leaves the output null; each supported id adds exactly one
// reference, giving a count of 2, released again before the next.
TEST(VstLayer, QueriesFollowTheReferenceRules) {
    auto* effect = new RecordingEffect;
    void* obj = nullptr;
    const TUID unknownId = RUX_VST_IID(1, 2, 3, 4);
    EXPECT_EQ(effect->queryInterface(unknownId, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    for (const char* iid : {FUnknown::iid, IPluginBase::iid, IComponent::iid, IAudioProcessor::iid,
                            IConnectionPoint::iid, IProcessContextRequirements::iid}) {
        ASSERT_EQ(effect->queryInterface(iid, &obj), kResultOk) << hex(iid);
        EXPECT_NE(obj, nullptr);
        EXPECT_EQ(effect->refCount(), 2u);
        static_cast<FUnknown*>(obj)->release();
    }
    EXPECT_EQ(effect->release(), 0u);
}

TEST(VstLayer, ConnectionPointsPairOnceAndMessagesComeFromTheHost) {
    auto* host = new rux::client::vst3::HostApplication;
    auto* a = new RecordingEffect;
    auto* b = new SmallController;
    a->initialize(static_cast<IHostApplication*>(host));
    // A second initialize is refused; connecting the same peer twice is refused, and a null peer
    // is an invalid argument.
    EXPECT_EQ(a->initialize(static_cast<IHostApplication*>(host)), kResultFalse);
    EXPECT_EQ(a->connect(static_cast<IConnectionPoint*>(b)), kResultOk);
    EXPECT_EQ(a->connect(static_cast<IConnectionPoint*>(b)), kResultFalse);
    EXPECT_EQ(a->connect(nullptr), kInvalidArgument);
    IMessage* message = a->allocateMessage();
    ASSERT_NE(message, nullptr);
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    // Message attributes round-trip an integer under a key.
    EXPECT_EQ(message->getAttributes()->setInt("n", 5), kResultOk);
    int64 n = 0;
    EXPECT_EQ(message->getAttributes()->getInt("n", n), kResultOk);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(a->sendMessage(message), kResultFalse); // the base class ignores notes
    message->release();
    EXPECT_EQ(a->disconnect(static_cast<IConnectionPoint*>(b)), kResultOk);
    // Disconnecting an already disconnected peer is refused.
    EXPECT_EQ(a->disconnect(static_cast<IConnectionPoint*>(b)), kResultFalse);
    // After terminate, each of the three objects ends at a count of zero.
    a->terminate();
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);
    EXPECT_EQ(host->release(), 0u);
}

TEST(VstLayer, ParameterAndUnitContainersRefuseDuplicateIds) {
    ParameterContainer params;
    // A second parameter with id 1 is refused and the count stays at 1.
    EXPECT_NE(params.addParameter(u"A", nullptr, 0, 0.0, 0, 1), nullptr);
    EXPECT_EQ(params.addParameter(u"B", nullptr, 0, 0.0, 0, 1), nullptr);
    EXPECT_EQ(params.getParameterCount(), 1);
    Parameter* p = params.getParameter(1);
    ASSERT_NE(p, nullptr);
    // Out-of-range normalized values are clamped to 1.0, while NaN is refused and leaves the value
    // as it was.
    EXPECT_TRUE(p->setNormalized(2.0));
    EXPECT_EQ(p->getNormalized(), 1.0);
    EXPECT_FALSE(p->setNormalized(std::nan("")));
    ParamValue v = -1;
    // Text that is not a number is refused; numeric text parses to its value.
    EXPECT_FALSE(p->fromString(u"abc", v));
    EXPECT_TRUE(p->fromString(u"0.25", v));
    EXPECT_DOUBLE_EQ(v, 0.25);

    auto* controller = new SmallController;
    // A second root unit and a second program list with id 1 are refused, leaving one unit.
    EXPECT_FALSE(controller->addUnit(new Unit(u"Again", kRootUnitId)));
    EXPECT_FALSE(controller->addProgramList(new ProgramList(u"Again", 1)));
    EXPECT_EQ(controller->getUnitCount(), 1);
    controller->release();
}

// The mini host's parameter changes keep every point the host adds, in the
// order added, making room beyond what they were made with (a block of a
// dense song); what a plug-in adds through the interface takes only the
// room there is, so that the process call allocates nothing.
TEST(VstLayer, HostParameterChangesMakeRoomForTheHostsPointsOnly) {
    // Starts with less room than the 5 parameters × 5 points added below, so addPoint has to grow
    // it.
    auto* changes = new rux::client::vst3::ParameterChanges(2, 2);
    for (ParamID id = 0; id < 5; ++id)
        for (int32 k = 0; k < 5; ++k) ASSERT_TRUE(changes->addPoint(id, 10 - k, 0.1 * id + 0.01 * k));
    ASSERT_EQ(changes->getParameterCount(), 5);
    for (int32 i = 0; i < 5; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->getParameterId(), ParamID(i));
        ASSERT_EQ(queue->getPointCount(), 5);
        for (int32 k = 0; k < 5; ++k) {
            int32 offset = -1;
            ParamValue value = -1.0;
            ASSERT_EQ(queue->getPoint(k, offset, value), kResultOk);
            EXPECT_EQ(offset, 10 - k);
            EXPECT_DOUBLE_EQ(value, 0.1 * i + 0.01 * k);
        }
    }
    // Capacities after growth, which the interface must now fill but never exceed.
    const int32 queues = changes->queueCapacity(), points = changes->pointCapacity();
    EXPECT_GE(queues, 5);
    EXPECT_GE(points, 5);
    int32 index = -1;
    // Queues added through the interface fill the remaining room; one more returns null instead of
    // growing.
    for (ParamID id = 100; changes->getParameterCount() < queues; ++id) ASSERT_NE(changes->addParameterData(id, index), nullptr);
    EXPECT_EQ(changes->addParameterData(999, index), nullptr);
    IParamValueQueue* last = changes->getParameterData(queues - 1);
    for (int32 k = 0; k < points; ++k) ASSERT_EQ(last->addPoint(k, 0.5, index), kResultOk);
    // A point beyond the queue's capacity is refused.
    EXPECT_NE(last->addPoint(points, 0.5, index), kResultOk);
    // clear empties the changes but keeps both capacities, so the next block reuses the same
    // storage.
    changes->clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(changes->queueCapacity(), queues);
    EXPECT_EQ(changes->pointCapacity(), points);
    changes->release();
}

TEST(VstLayer, MemoryStreamKeepsReadsAndSeeksInsideItsBytes) {
    auto* stream = new MemoryStream;
    void* raw = nullptr;
    ASSERT_EQ(stream->queryInterface(IBStream::iid, &raw), kResultOk);
    char bytes[5] = {1, 2, 3, 4, 5};
    int32 done = 0;
    // Slots on the stream: read 3, write 4, seek 5, tell 6.
    EXPECT_EQ(callSlot<tresult>(raw, 4, static_cast<void*>(bytes), int32(5), &done), kResultOk);
    EXPECT_EQ(done, 5);
    int64 pos = -1;
    // Six bytes back from the end of 5 would be -1, so the seek is refused and tell still reports
    // 5.
    EXPECT_EQ(callSlot<tresult>(raw, 5, int64(-6), int32(IBStream::kIBSeekEnd), &pos), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(raw, 6, &pos), kResultOk);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(callSlot<tresult>(raw, 5, int64(-2), int32(IBStream::kIBSeekEnd), &pos), kResultOk);
    EXPECT_EQ(pos, 3);
    char in[8] = {};
    // Reading 8 bytes from position 3 of 5 returns only 2, starting with the byte valued 4.
    EXPECT_EQ(callSlot<tresult>(raw, 3, static_cast<void*>(in), int32(8), &done), kResultOk);
    EXPECT_EQ(done, 2); // only the bytes that are there
    EXPECT_EQ(in[0], 4);
    EXPECT_EQ(stream->read(in, -1, &done), kInvalidArgument);
    // Seek mode 7 is not a valid mode, and 2^62 is refused as a position.
    EXPECT_EQ(stream->seek(3, 7, nullptr), kInvalidArgument);
    EXPECT_EQ(stream->seek(int64(1) << 62, IBStream::kIBSeekSet, nullptr), kInvalidArgument);
    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(stream->seek(8, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_EQ(stream->write(bytes, 1, nullptr), kResultOk);
    ASSERT_EQ(stream->getSize(), 9);
    // Byte 6 lies in the gap between the old end at 5 and the write at 8, so it reads as zero.
    EXPECT_EQ(stream->getData()[6], 0);
    EXPECT_EQ(stream->getData()[8], 1);
    callSlot<uint32>(raw, 2);
    EXPECT_EQ(stream->release(), 0u);
}

// The unit count includes the terminator: 128 units hold 127 characters; a surrogate pair needs
// two units plus the terminator, so it fits in 5 but not 4; a cut sequence becomes one U+FFFD, an
// encoded surrogate one per byte.
TEST(VstLayer, TextsAreCutToTheirFieldsWithoutSplittingCharacters) {
    const struct {
        std::string utf8;
        int32 units;
        std::u16string expected;
    } cases16[] = {
        {"abc", 128, u"abc"},
        {std::string(200, 'x'), 128, std::u16string(127, u'x')},
        {"ab\xF0\x9F\x8E\xB9", 4, u"ab"},       // the surrogate pair does not fit
        {"ab\xF0\x9F\x8E\xB9", 5, u"ab\U0001F3B9"},
        {"a\xC3", 8, u"a\uFFFD"},                 // cut sequence
        {"\xED\xA0\x80", 8, u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    };
    for (const auto& c : cases16) {
        char16 field[128];
        copyUtf8ToString16(field, c.units, c.utf8);
        EXPECT_EQ(std::u16string(field), c.expected) << c.utf8;
    }
    char small[4];
    // A 4-byte buffer holds 3 bytes plus the terminator; the 2-byte é would be split, so it is
    // dropped whole, while plain ASCII is simply cut to "abc".
    copyString8(small, sizeof(small), "ab\xC3\xA9");
    EXPECT_STREQ(small, "ab");
    copyString8(small, sizeof(small), "abcdef");
    EXPECT_STREQ(small, "abc");
    // A character beyond 16 bits, stored as a surrogate pair, becomes one 4-byte UTF-8 sequence.
    EXPECT_EQ(utf16ToUtf8(u"V\u00e9\U0001F3B9"), "V\xC3\xA9\xF0\x9F\x8E\xB9");
}
