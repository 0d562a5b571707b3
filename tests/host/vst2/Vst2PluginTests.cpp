// The built library driven through VST 2.4 calls only, as a Linux host
// drives it: the effect record, the product's answers (host kinds, canDo,
// vendor calls, versions), parameters and texts against the VST 3 side of the
// same library, chunks, program changes by MIDI, the host's time info, and
// calls a careless host makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Sanitizers.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "host/vst2/Vst2HostInfo.h"
#include "sdk/vst3/VstStrings.h"
#include "tests/host/vst2/Vst2TestHost.h"
#include "host/client/VstMiniHost.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/TempFolder.h"

using namespace rux::test::vst2;

namespace {

constexpr int32 kExtensionAnswer = 0x51A3C0DE;
// Making an instance takes seconds under ThreadSanitizer, which checks the
// threads' hand-offs here, not the lifetimes: fewer rounds there.
#if defined(RUX_THREAD_SANITIZER)
constexpr int kInstanceRounds = 8;
#else
constexpr int kInstanceRounds = 100;
#endif
constexpr int32 kSyncModeIndex = VorlaDSP::kSynthFirst + Rux::Vy::VorlaSynth::SyncMode;

class Vst2PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usePrivateFolders(); }
    void SetUp() override { ASSERT_TRUE(host.load()) << host.error(); }

    std::unique_ptr<Effect> make() {
        AEffect* e = host.create();
        return e != nullptr ? std::make_unique<Effect>(e) : nullptr;
    }
    // Runs the housekeeping that the 40 ms timer of a VST 3 host would run.
    static void idle(Effect& effect) {
        std::this_thread::sleep_for(std::chrono::milliseconds(45));
        effect.call(effIdle);
    }

    Vst2Host host;
};

std::string yolProgramPath(Effect& effect, float program) {
    char* text = nullptr;
    const intptr answer = effect.call(effVendorSpecific, fourCC('Y', 'o', 'l', '!'), fourCC('g', 'N', 'A', 'M'), &text, program);
    EXPECT_EQ(answer, kExtensionAnswer);
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

TEST_F(Vst2PluginTest, EffectRecordAndProductAnswers) {
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    AEffect* e = effect->e;
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, 0x6C725674);  // "tVrl" from the low byte up
    EXPECT_EQ(e->version, 1215);
    EXPECT_EQ(e->numParams, 130);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_NE(e->flags & effFlagsProgramChunks, 0);
    EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
    EXPECT_NE(e->flags & effFlagsIsSynth, 0);
    EXPECT_NE(e->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(e->flags & effFlagsCanDoubleReplacing, 0);

    effect->call(effOpen);
    EXPECT_EQ(effect->call(effGetVstVersion), 2400);
    EXPECT_EQ(effect->call(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(effect->call(effGetVendorVersion), 0x0102000F);
    EXPECT_EQ(effect->text(effGetEffectName), "theVorla");
    EXPECT_EQ(effect->text(effGetProductString), "theVorla");
    EXPECT_FALSE(effect->text(effGetVendorString).empty());
    EXPECT_EQ(effect->call(effGetNumMidiInputChannels), 16);
    EXPECT_EQ(effect->call(effSetProcessPrecision, 0, kVstProcessPrecision64), 0);
    EXPECT_EQ(effect->call(effSetProcessPrecision, 0, kVstProcessPrecision32), 1);
    // The editor opens into the host's window (none off screen) and reports
    // its size.
    EXPECT_EQ(effect->call(effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)), 1);
    ERect* rect = nullptr;
    EXPECT_EQ(effect->call(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_GT(rect->right - rect->left, 0);
    EXPECT_GT(rect->bottom - rect->top, 0);
    effect->call(effEditClose);

    const struct {
        const char* text;
        intptr answer;
    } canDo[] = {
        {"hasYolExtensions", kExtensionAnswer + 1}, {"HASYOLEXTENSIONS", kExtensionAnswer + 1},
        {"hasyolExtensions", kExtensionAnswer + 1}, {"receiveVstMidiEvent", 1},
        {"ReceiveVstEvents", 1},                    {"receiveVSTTimeInfo", 1},
        {"sendVstEvents", -1},                      {"sendVstMidiEvent", -1},
        {"sendSysexToThrumpadPro", -1},             {"midiProgramNames", -1},
        {"bypass", -1},                             {"offline", 1},
        {"somethingElse", 0},                       {"", 0},
    };
    for (const auto& c : canDo) EXPECT_EQ(effect->call(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
    effect->call(effMainsChanged, 0, 1);
    EXPECT_EQ(effect->call(effCanDo, 0, 0, const_cast<char*>("offline")), 0);  // while processing
    effect->call(effMainsChanged, 0, 0);

    // The processor class id; a null pointer gets nothing.
    const int32 stCA = fourCC('s', 't', 'C', 'A');
    const int32 fuid = fourCC('F', 'U', 'I', 'D');
    EXPECT_EQ(effect->call(effVendorSpecific, stCA, fuid, nullptr), 0);
    unsigned char id[16] = {};
    EXPECT_EQ(effect->call(effVendorSpecific, fourCC('s', 't', 'C', 'a'), fuid, id), 1);
    const unsigned char expected[16] = {0x7e, 0x0c, 0x1f, 0x5b, 0x2d, 0x9a, 0x63, 0x4e,
                                        0xb8, 0xc4, 0xf0, 0xa1, 0xd7, 0xe2, 0x9c, 0x35};
    EXPECT_EQ(std::vector<unsigned char>(id, id + 16), std::vector<unsigned char>(expected, expected + 16));
    EXPECT_EQ(effect->call(effVendorSpecific, stCA, fourCC('W', 'h', 'e', 'e'), nullptr, 1.0f), 1);
    EXPECT_EQ(effect->call(effVendorSpecific, fourCC('a', 'b', 'c', 'd'), 0, id), 0);
    // 'Qor!' with option 1.0 reaches the processor's extension answer.
    EXPECT_EQ(effect->call(effVendorSpecific, fourCC('Q', 'o', 'r', '!'), 0, nullptr, 1.0f), kExtensionAnswer);

    // The current program's relative preset path, the same as program 0's.
    const std::string current = yolProgramPath(*effect, -1.0f);
    EXPECT_FALSE(current.empty());
    EXPECT_EQ(current, yolProgramPath(*effect, 0.0f));
    EXPECT_NE(yolProgramPath(*effect, 1.0f), current);

    // Pins and speakers: no inputs, one stereo output pair.
    VstPinProperties pin{};
    EXPECT_EQ(effect->call(effGetInputProperties, 0, 0, &pin), 0);
    ASSERT_EQ(effect->call(effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(pin.arrangementType, kSpeakerArrStereo);
    ASSERT_EQ(effect->call(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_EQ(effect->call(effGetOutputProperties, 2, 0, &pin), 0);
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    ASSERT_EQ(effect->call(effGetSpeakerArrangement, 0, reinterpret_cast<intptr>(&in), &out), 1);
    EXPECT_EQ(in->numChannels, 0);
    EXPECT_EQ(out->type, kSpeakerArrStereo);
    EXPECT_EQ(out->numChannels, 2);
    VstSpeakerArrangement stereo{};
    stereo.type = kSpeakerArrStereo;
    stereo.numChannels = 2;
    EXPECT_EQ(effect->call(effSetSpeakerArrangement, 0, 0, &stereo), 1);
    stereo.numChannels = 6;
    EXPECT_EQ(effect->call(effSetSpeakerArrangement, 0, 0, &stereo), 0);
}

TEST_F(Vst2PluginTest, HostKindDecidesTheProgramList) {
    const struct {
        const char* product;
        bool programChangeHost;
    } cases[] = {{"ORVANEL", true}, {"kvd", true}, {"Cubase 12", false}, {"", false}, {"WaveLab", false}};
    for (const auto& c : cases) {
        host.product = c.product;
        auto effect = make();
        ASSERT_NE(effect, nullptr);
        effect->call(effOpen);
        if (c.programChangeHost) {
            EXPECT_GT(effect->e->numPrograms, 1) << c.product;
            // At start no preset is loaded (the default sound plays): the
            // host learns of no program, not of its first one.
            EXPECT_EQ(effect->call(effGetProgram), -1) << c.product;
            EXPECT_EQ(effect->text(effGetProgramName, 0, 64), "") << c.product;
            // Programs are the presets, stepped by effSetProgram.
            const std::string second = effect->text(effGetProgramNameIndexed, 1, 64);
            EXPECT_FALSE(second.empty());
            effect->call(effSetProgram, 0, 1);
            EXPECT_EQ(effect->call(effGetProgram), 1);
        } else {
            EXPECT_EQ(effect->e->numPrograms, 1) << c.product;
            EXPECT_EQ(effect->text(effGetProgramNameIndexed, 0, 64), "default");
            // The controller refuses: only the stored program number moves.
            effect->call(effSetProgram, 0, 0);
            EXPECT_EQ(effect->call(effGetProgram), 0);
            effect->call(effSetProgram, 0, 5);  // not in the list
            EXPECT_EQ(effect->call(effGetProgram), 0);
        }
    }
}

TEST_F(Vst2PluginTest, ParametersAndTextsMatchTheVst3Side) {
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    effect->call(effOpen);

    // The VST 3 side of the same library, as a VST 3 host sees it.
    using namespace rux::client::vst3;
    VstModule module;
    ASSERT_TRUE(module.load(RUX_VST3_BUNDLE)) << module.error();
    IPluginFactory* factory = module.factory();
    ASSERT_NE(factory, nullptr);
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    auto* application = new HostApplication();
    ASSERT_EQ(component->initialize(static_cast<IHostApplication*>(application)), kResultOk);
    TUID controllerId = {};
    component->getControllerClassId(controllerId);
    ASSERT_EQ(factory->createInstance(controllerId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(application)), kResultOk);

    int32 listed = 0;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo p{};
        ASSERT_EQ(controller->getParameterInfo(i, p), kResultOk);
        // Neither the hidden controller parameters nor a VST 3 host's
        // program change have a VST 2 counterpart.
        if (p.flags & (0x20 | Steinberg::Vst::ParameterInfo::kIsProgramChange)) continue;
        const int32 index = listed++;
        ASSERT_LT(index, effect->e->numParams);
        EXPECT_EQ(effect->text(effGetParamName, index).substr(0, 31),
                  Steinberg::utf16ToUtf8(p.title).substr(0, 31));
        EXPECT_EQ(effect->call(effCanBeAutomated, index), (p.flags & 1) ? 1 : 0);
        for (float v : {0.0f, 0.37f, 1.0f}) {
            effect->e->setParameter(effect->e, index, v);
            EXPECT_FLOAT_EQ(effect->e->getParameter(effect->e, index), v) << index;
            // The VST 3 text, less the unit the label carries, fitted.
            Steinberg::String128 text = {};
            controller->getParamStringByValue(p.id, v, text);
            std::string display = Steinberg::utf16ToUtf8(text);
            const std::string units = Steinberg::utf16ToUtf8(p.units);
            if (!units.empty() && display.size() > units.size() &&
                display.compare(display.size() - units.size(), units.size(), units) == 0)
                display.erase(display.size() - units.size());
            EXPECT_EQ(effect->text(effGetParamDisplay, index), Steinberg::Vst::fitVst2ParameterText(display, 8))
                << index;
            EXPECT_EQ(effect->text(effGetParamLabel, index), Steinberg::Vst::fitVst2ParameterText(units, 8)) << index;
        }
        VstParameterProperties props{};
        ASSERT_EQ(effect->call(effGetParameterProperties, index, 0, &props), 1);
        EXPECT_EQ(std::string(props.label), Steinberg::utf16ToUtf8(p.title));
        if (p.stepCount == 0) {
            EXPECT_EQ(props.flags, kVstParameterCanRamp);
        } else if (p.stepCount == 1) {
            EXPECT_EQ(props.flags, kVstParameterIsSwitch);
        } else {
            EXPECT_EQ(props.flags, kVstParameterUsesFloatStep) << index;
        }
    }
    EXPECT_EQ(listed, 130);

    // Text to value; a text that names no value changes nothing and fails.
    char text[] = "50";
    EXPECT_EQ(effect->call(effString2Parameter, 0, 0, nullptr), 0);
    effect->call(effString2Parameter, 0, 0, text);
    const float before = effect->e->getParameter(effect->e, 0);
    char garbage[] = "garbage";
    char empty[] = "";
    EXPECT_EQ(effect->call(effString2Parameter, 0, 0, garbage), 0);
    EXPECT_EQ(effect->call(effString2Parameter, 0, 0, empty), 0);
    EXPECT_EQ(effect->e->getParameter(effect->e, 0), before);

    // The chunk is the VST 3 state of the same values.
    auto* stream = new Steinberg::MemoryStream();
    for (int32 i = 0; i < 130; ++i) controller->setParamNormalized(i, effect->e->getParameter(effect->e, i));
    ASSERT_EQ(component->getState(stream), kResultOk);
    const std::vector<char> chunk = effect->chunk();
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(chunk.size(), stream->bytes().size());
    // The parameter block (count and values) is the same byte for byte.
    ASSERT_GE(chunk.size(), size_t(4 + 130 * 4));
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + 4 + 130 * 4, stream->bytes().begin()));
    stream->release();

    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    application->release();
    factory->release();
}

// What a host reads to show and automate the parameters. A stepped one gives
// its steps on the 0..1 value the host sends (no integer range, which hosts
// take for the value's own), and a host slider at step k shows the k-th
// choice. Every display and label, at any value, fits the format's 8-byte
// field whole.
TEST_F(Vst2PluginTest, HostSlidersAndTextsAgreeWithTheParameters) {
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    effect->call(effOpen);
    std::vector<int32> stepped;
    for (int32 index = 0; index < effect->e->numParams; ++index) {
        VstParameterProperties props{};
        ASSERT_EQ(effect->call(effGetParameterProperties, index, 0, &props), 1);
        EXPECT_EQ(props.flags & kVstParameterUsesIntegerMinMax, 0) << index;
        if (props.flags & kVstParameterUsesFloatStep) {
            stepped.push_back(index);
            const int32 steps = static_cast<int32>(std::lround(1.0 / props.stepFloat));
            EXPECT_FLOAT_EQ(props.stepFloat * static_cast<float>(steps), 1.0f) << index;
            EXPECT_EQ(props.largeStepFloat, props.stepFloat) << index;
            // Each step of the host's slider is a choice of its own; half a
            // step either side still shows it.
            std::vector<std::string> shown;
            for (int32 k = 0; k <= steps; ++k) {
                effect->e->setParameter(effect->e, index, static_cast<float>(k) * props.stepFloat);
                shown.push_back(effect->text(effGetParamDisplay, index));
                if (k > 0) {
                    effect->e->setParameter(effect->e, index, (static_cast<float>(k) - 0.4f) * props.stepFloat);
                    EXPECT_EQ(effect->text(effGetParamDisplay, index), shown.back()) << index << " step " << k;
                }
            }
            std::vector<std::string> distinct = shown;
            std::sort(distinct.begin(), distinct.end());
            EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << index;
        }
        for (int32 i = 0; i <= 100; ++i) {
            effect->e->setParameter(effect->e, index, static_cast<float>(i) / 100.0f);
            EXPECT_LE(effect->text(effGetParamDisplay, index).size(), 7u) << index << " at " << i;
        }
        EXPECT_LE(effect->text(effGetParamLabel, index).size(), 7u) << index;
    }
    EXPECT_EQ(stepped, (std::vector<int32>{1, 5, 92, 93, 94, 98, 100, 102, 104, 105, 106, 107, 108, 110, 125}));
}

TEST_F(Vst2PluginTest, CarelessCallsAnswerZero) {
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    AEffect* e = effect->e;
    // Before effOpen.
    EXPECT_EQ(effect->call(effGetVstVersion), 0);
    EXPECT_EQ(effect->call(effCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 0);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.0f);
    float l[64] = {1.0f}, r[64] = {1.0f};
    float* outs[2] = {l, r};
    e->processReplacing(e, nullptr, outs, 64);
    EXPECT_EQ(l[0], 0.0f);
    // A null effect.
    EXPECT_EQ(e->dispatcher(nullptr, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    e->processReplacing(nullptr, nullptr, outs, 64);
    e->setParameter(nullptr, 0, 0.5f);
    EXPECT_EQ(e->getParameter(nullptr, 0), 0.0f);

    effect->start();
    // Null pointers where texts and records belong.
    for (int32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay, effGetProgramName, effGetProgramNameIndexed,
                         effGetEffectName, effGetVendorString, effGetProductString, effCanDo, effGetChunk, effSetChunk,
                         effProcessEvents, effGetParameterProperties, effGetInputProperties, effGetOutputProperties,
                         effEditGetRect, effSetSpeakerArrangement, effGetSpeakerArrangement, effString2Parameter,
                         effSetProgramName, effVendorSpecific}) {
        EXPECT_EQ(effect->call(opcode, 0, 16, nullptr), 0) << opcode;
    }
    EXPECT_EQ(effect->call(effGetParamName, 130, 0, l), 0);
    EXPECT_EQ(effect->call(effGetParamName, -1, 0, l), 0);
    e->setParameter(e, 5000, 0.5f);
    EXPECT_EQ(e->getParameter(e, -3), 0.0f);
    double* doubles[2] = {nullptr, nullptr};
    e->processDoubleReplacing(e, nullptr, doubles, 16);

    // Chunks that are empty, cut short or not ours change nothing.
    e->setParameter(e, 7, 0.3f);
    const std::vector<char> before = effect->chunk();
    ASSERT_GT(before.size(), 8u);
    std::vector<char> cut(before.begin(), before.end() - 3);
    std::vector<char> foreign(before.size(), 'x');
    std::vector<char> fewer = before;
    fewer[0] = 5;  // five values: not this plug-in's state
    EXPECT_EQ(effect->call(effSetChunk, 0, 0, const_cast<char*>(before.data())), 0);
    EXPECT_EQ(effect->call(effSetChunk, 0, -4, const_cast<char*>(before.data())), 0);
    EXPECT_EQ(effect->call(effSetChunk, 0, static_cast<intptr>(cut.size()), cut.data()), 0);
    EXPECT_EQ(effect->call(effSetChunk, 1, static_cast<intptr>(foreign.size()), foreign.data()), 0);
    EXPECT_EQ(effect->call(effSetChunk, 0, static_cast<intptr>(fewer.size()), fewer.data()), 0);
    EXPECT_EQ(effect->chunk(), before);
    EXPECT_FLOAT_EQ(e->getParameter(e, 7), 0.3f);
    EXPECT_EQ(effect->call(effSetChunk, 0, static_cast<intptr>(before.size()), const_cast<char*>(before.data())), 1);

    // After effClose the record stays and answers nothing.
    effect->close();
    EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 0);
    e->processReplacing(e, nullptr, outs, 64);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
}

TEST_F(Vst2PluginTest, ChunkRestoredIntoASecondInstanceRendersTheSame) {
    const rux::test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string chunk = dir.file("chunk.bin"), first = dir.file("first.raw"), second = dir.file("second.raw");
    const std::string helper = RUX_VST2_HELPER;
    ASSERT_EQ(std::system((helper + " save " + chunk + " " + first).c_str()), 0);
    ASSERT_EQ(std::system((helper + " load " + chunk + " " + second).c_str()), 0);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    };
    // A project reloaded twice renders the same audio, sample for sample.
    const std::string third = dir.file("third.raw");
    ASSERT_EQ(std::system((helper + " load " + chunk + " " + third).c_str()), 0);
    const std::vector<float> a = read(first), b = read(second), c = read(third);
    ASSERT_EQ(a.size(), size_t(2 * (44100 + 22050)));
    EXPECT_GT(rux::test::peakDb(a), -60.0);
    EXPECT_EQ(b, c);
    // The instance the chunk came from sounds the same, sample for sample:
    // what the restore set while the plug-in was off is in force at once.
    ASSERT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_TRUE(a == b) << "largest difference " << worst;
}

TEST_F(Vst2PluginTest, ProgramChangesByMidiStepThroughThePresets) {
    // A MIDI program change steps to the next preset when its number rises
    // (127 to 0 included) and to the previous one when it falls; no editor is
    // open, so only the plug-in itself can know where it stands. The host's
    // own controls follow each preset: a VST 2 host learns a value the
    // plug-in changed from audioMasterAutomate (Ardour's controls from
    // nothing else, not from a display update).
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    effect->start();
    AEffect* e = effect->e;
    std::vector<float> controls;
    for (int32 i = 0; i < e->numParams; ++i) controls.push_back(e->getParameter(e, i));
    ASSERT_FALSE(controls.empty());
    host.calls.clear();
    std::vector<float> l, r;
    std::vector<std::string> names;
    for (uint8_t program : {126, 127, 0, 127, 126, 125}) {
        SCOPED_TRACE(int(program));
        const std::vector<float> before = controls;
        effect->midi({{0xC0, program, 0}});
        effect->render(512, 512, l, r);
        idle(*effect);
        idle(*effect);
        names.push_back(effect->text(effGetProgramName));
        for (const HostCall& call : host.calls) {
            if (call.opcode == audioMasterAutomate && call.index >= 0 && call.index < e->numParams)
                controls[static_cast<size_t>(call.index)] = call.opt;
        }
        host.calls.clear();
        EXPECT_NE(controls, before);
        for (int32 i = 0; i < e->numParams; ++i)
            EXPECT_NEAR(controls[static_cast<size_t>(i)], e->getParameter(e, i), 1e-6) << "parameter " << i;
    }
    // The presets in list order, by name.
    std::vector<std::string> list;
    for (int32 i = 0; i < 200; ++i) {
        const std::string path = yolProgramPath(*effect, static_cast<float>(i));
        if (path.empty()) break;
        list.push_back(path.substr(path.rfind('/') + 1));
    }
    ASSERT_GE(list.size(), 4u);
    const auto first = std::find(list.begin(), list.end(), names[0]);
    ASSERT_NE(first, list.end()) << names[0];
    const size_t at = static_cast<size_t>(first - list.begin());
    auto item = [&](size_t step) { return list[(at + step) % list.size()]; };
    const std::vector<std::string> expected = {item(0), item(1), item(2), item(1), item(0), item(list.size() - 1)};
    EXPECT_EQ(names, expected);
}

TEST_F(Vst2PluginTest, MidiProgramChangeIsHeardAtItsFrameWithoutIdleCalls) {
    // A host that makes no main-thread call while it plays or exports
    // (Ardour headless): the program change is heard from its frame all the
    // same. Two instances that took one saved state render alike up to it.
    // When the host calls again, the values it is told are the plug-in's.
    std::vector<char> state;
    {
        auto source = make();
        ASSERT_NE(source, nullptr);
        source->call(effOpen);
        state = source->chunk();
        ASSERT_FALSE(state.empty());
    }
    constexpr int32 kBefore = 2048, kOffset = 100, kAfter = 2048;
    std::vector<float> left[2], right[2];
    std::vector<float> controls, values;
    for (int change = 0; change < 2; ++change) {
        auto effect = make();
        ASSERT_NE(effect, nullptr);
        effect->call(effOpen);
        ASSERT_EQ(effect->call(effSetChunk, 0, static_cast<intptr>(state.size()), state.data()), 1);
        effect->start(44100.0f, 512);
        AEffect* e = effect->e;
        controls.clear();
        for (int32 i = 0; i < e->numParams; ++i) controls.push_back(e->getParameter(e, i));
        host.calls.clear();
        effect->midi({{0x90, 48, 100}});
        effect->render(kBefore, 512, left[change], right[change]);
        if (change == 1) effect->midi({{0xC0, 3, 0}}, kOffset);
        effect->render(kAfter, 512, left[change], right[change]);
        if (change == 0) continue;
        for (const HostCall& call : host.calls) EXPECT_NE(call.opcode, audioMasterAutomate);
        // The host's next idle call tells it every value that changed.
        idle(*effect);
        for (const HostCall& call : host.calls) {
            if (call.opcode == audioMasterAutomate && call.index >= 0 && call.index < e->numParams)
                controls[static_cast<size_t>(call.index)] = call.opt;
        }
        for (int32 i = 0; i < e->numParams; ++i) values.push_back(e->getParameter(e, i));
    }
    ASSERT_EQ(left[0].size(), left[1].size());
    size_t first = 0;
    while (first < left[0].size() && left[0][first] == left[1][first] && right[0][first] == right[1][first]) ++first;
    std::printf("[ figure   ] the program change at frame %d is heard from frame %zu\n", kBefore + kOffset, first);
    EXPECT_EQ(first, static_cast<size_t>(kBefore + kOffset));
    ASSERT_EQ(controls.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(controls[i], values[i], 1e-6) << "parameter " << i;
}

TEST_F(Vst2PluginTest, ValuesMovedByMidiReachTheHostAsWholeEdits) {
    // The mod wheel moves Invert through its default assignment. The host
    // hears of it from the main thread's housekeeping as an edit of its own,
    // begin, automate and end, as of the plug-in's other own changes (a lone
    // automate call left a host's copy of the values behind), and its
    // controls then show what the plug-in holds.
    constexpr int32 kInvert = VorlaDSP::kSynthFirst + Rux::Vy::VorlaSynth::Inverted;
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    effect->start();
    AEffect* e = effect->e;
    ASSERT_LT(kInvert, e->numParams);
    std::vector<float> l, r;
    for (const uint8_t wheel : {uint8_t(64), uint8_t(0)}) {
        SCOPED_TRACE(int(wheel));
        host.calls.clear();
        effect->midi({{0xB0, 0x01, wheel}});
        effect->render(512, 512, l, r);
        idle(*effect);
        std::vector<int32> told;
        for (const HostCall& call : host.calls)
            if (call.index == kInvert) told.push_back(call.opcode);
        EXPECT_EQ(told, (std::vector<int32>{audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit}));
        const auto automate = std::find_if(host.calls.begin(), host.calls.end(), [](const HostCall& call) {
            return call.opcode == audioMasterAutomate && call.index == kInvert;
        });
        ASSERT_NE(automate, host.calls.end());
        EXPECT_NEAR(automate->opt, e->getParameter(e, kInvert), 1e-6);
        EXPECT_EQ(e->getParameter(e, kInvert) > 0.5f, wheel >= 64);
    }
}

namespace {

// Where a rise ends: with the Drop's decays at 0 the sound falls at once, so
// the end is the first 2 ms window more than 20 dB below the loudest of the
// 100 ms before it (the rise itself is too flat and noisy near its end for
// its loudest window to mark the end).
double riseEndSeconds(const std::vector<float>& left) {
    constexpr size_t kWindow = 88;
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow)
        levels.push_back(rux::test::rmsDb(std::span<const float>(left).subspan(at, kWindow)));
    for (size_t w = 50; w < levels.size(); ++w) {
        const double before = *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(w - 50),
                                                levels.begin() + static_cast<std::ptrdiff_t>(w));
        if (before > -40.0 && levels[w] < before - 20.0) return static_cast<double>(w * kWindow) / 44100.0;
    }
    return 0.0;
}

// Host sync on, reverb, delay and the Drop's decays off: the rows a synced
// rise test sets, as (VST 2 index = VST 3 id, value).
const std::pair<int32, float> kSyncedRiseSettings[] = {
    {kSyncModeIndex, 1.0f}, {4, 0.0f}, {8, 0.0f}, {9, 0.0f}, {10, 0.0f}, {11, 0.0f}};

} // namespace

TEST_F(Vst2PluginTest, HostTimeInfoDrivesASyncedRiseToItsBar) {
    // 4/4 at 120 BPM: note 60 asks for a two-bar rise, which on the host's
    // grid ends 2 ms before the bar line at beat 12. Started at beat 6 it
    // lasts 3 s, at beat 7 half a second less: the host's position moves the
    // end. The VST 3 entry of the same library gives the same ends.
    auto vst2End = [&](double startBeat) {
        auto effect = make();
        EXPECT_NE(effect, nullptr);
        if (!effect) return 0.0;
        host.timeAvailable = true;
        host.time = VstTimeInfo{};
        host.time.sampleRate = 44100.0;
        host.time.tempo = 120.0;
        host.time.ppqPos = startBeat;
        host.time.barStartPos = 4.0;
        host.time.timeSigNumerator = 4;
        host.time.timeSigDenominator = 4;
        host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
        effect->call(effOpen);
        for (const auto& [index, value] : kSyncedRiseSettings) effect->e->setParameter(effect->e, index, value);
        effect->start();
        std::vector<float> l, r;
        effect->midi({{0x90, 60, 100}});
        effect->render(static_cast<int32>(3.5 * 44100), 512, l, r);
        host.timeAvailable = false;
        return riseEndSeconds(l);
    };

    using namespace rux::client::vst3;
    VstModule module;
    ASSERT_TRUE(module.load(RUX_VST3_BUNDLE)) << module.error();
    auto vst3End = [&](double startBeat) {
        IPluginFactory* factory = module.factory();
        PClassInfo info{};
        void* obj = nullptr;
        if (factory == nullptr || factory->getClassInfo(0, &info) != kResultOk ||
            factory->createInstance(info.cid, IComponent::iid, &obj) != kResultOk) {
            ADD_FAILURE() << "no VST 3 processor";
            return 0.0;
        }
        auto* component = static_cast<IComponent*>(obj);
        auto* application = new HostApplication();
        component->initialize(static_cast<IHostApplication*>(application));
        IAudioProcessor* processor = nullptr;
        component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        double end = 0.0;
        if (processor != nullptr) {
            ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
            processor->setupProcessing(setup);
            component->setActive(true);
            processor->setProcessing(true);
            ProcessBlock block({}, {2}, 512);
            ProcessContext& c = block.context;
            c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                      ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
            c.sampleRate = 44100.0;
            c.tempo = 120.0;
            c.timeSigNumerator = 4;
            c.timeSigDenominator = 4;
            c.projectTimeMusic = startBeat;
            c.barPositionMusic = 4.0;
            for (const auto& [id, value] : kSyncedRiseSettings) block.inputChanges->addPoint(static_cast<ParamID>(id), 0, value);
            Event note = EventList::noteOn(0, 0, 60, 100.0f / 127.0f);
            block.inputEvents->addEvent(note);
            std::vector<float> left;
            for (int32 done = 0; done < static_cast<int32>(3.5 * 44100); done += 512) {
                processor->process(block.prepare(512));
                left.insert(left.end(), block.output(0, 0), block.output(0, 0) + 512);
                block.inputChanges->clear();
                block.inputEvents->clear();
                c.projectTimeSamples += 512;
                c.projectTimeMusic += 512.0 / 44100.0 * 2.0;
                c.barPositionMusic = std::trunc(c.projectTimeMusic / 4.0) * 4.0;
            }
            end = riseEndSeconds(left);
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        component->terminate();
        component->release();
        application->release();
        factory->release();
        return end;
    };

    const double ends[] = {vst2End(6.0), vst2End(7.0), vst3End(6.0), vst3End(7.0)};
    std::printf("[ figure   ] host-synchronised rise ends at %.3f s / %.3f s through VST 2, %.3f s / %.3f s through "
                "VST 3 (bar line at 3.0 / 2.5 s)\n",
                ends[0], ends[1], ends[2], ends[3]);
    for (int path = 0; path < 2; ++path) {
        EXPECT_NEAR(ends[2 * path], 3.0, 0.02) << (path == 0 ? "VST 2" : "VST 3");
        EXPECT_NEAR(ends[2 * path + 1], 2.5, 0.02) << (path == 0 ? "VST 2" : "VST 3");
    }
}

TEST_F(Vst2PluginTest, AudioThreadPathAllocatesNothing) {
    auto effect = make();
    ASSERT_NE(effect, nullptr);
    host.timeAvailable = true;
    host.time = VstTimeInfo{};
    host.time.sampleRate = 44100.0;
    host.time.tempo = 128.0;
    host.time.timeSigNumerator = 4;
    host.time.timeSigDenominator = 4;
    host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    effect->start();
    std::vector<float> l(4096), r(4096);
    float* outs[2] = {l.data(), r.data()};
    // Warm up: first notes, controllers and bend.
    VstMidiEvent events[6] = {};
    const uint8_t messages[6][3] = {{0x90, 60, 100}, {0xB0, 1, 64}, {0xE0, 0, 80}, {0xD0, 50, 0}, {0x80, 60, 0}, {0xB0, 7, 90}};
    std::vector<char> storage(sizeof(VstEvents) + 6 * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = 6;
    for (int i = 0; i < 6; ++i) {
        events[i].type = kVstMidiType;
        events[i].byteSize = sizeof(VstMidiEvent);
        events[i].deltaFrames = i * 100;
        for (int k = 0; k < 3; ++k) events[i].midiData[k] = static_cast<char>(messages[i][k]);
        eventSlots(list)[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    uint8_t sysex[8] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7};
    VstMidiSysexEvent sx{};
    sx.type = kVstSysExType;
    sx.byteSize = sizeof sx;
    sx.dumpBytes = 8;
    sx.sysexDump = reinterpret_cast<char*>(sysex);
    std::vector<char> sysexStorage(sizeof(VstEvents) + sizeof(VstEvent*));
    auto* sysexList = reinterpret_cast<VstEvents*>(sysexStorage.data());
    sysexList->numEvents = 1;
    sysexList->events[0] = reinterpret_cast<VstEvent*>(&sx);
    auto block = [&](int32 frames) {
        effect->call(effProcessEvents, 0, 0, list);
        effect->call(effProcessEvents, 0, 0, sysexList);
        effect->e->processReplacing(effect->e, nullptr, outs, frames);
        effect->e->setParameter(effect->e, 2, 0.4f);
        effect->e->getParameter(effect->e, 2);
    };
    host.calls.reserve(100000);  // the host's own records allocate nothing either
    for (int i = 0; i < 20; ++i) block(512);
    {
        // The counter sees the library's allocations: a chunk allocates.
        rux::test::AllocationScope scope;
        effect->chunk();
        EXPECT_GT(scope.allocations(), 0u);
    }
    std::thread audio([&] {
        rux::test::AllocationScope scope;
        for (int i = 0; i < 50; ++i) block(i % 2 ? 4096 : 333);
        EXPECT_EQ(scope.allocations(), 0u);
    });
    audio.join();
    host.timeAvailable = false;
    // Controllers the instrument has learned reach the host as automation
    // (from the main thread's housekeeping).
    idle(*effect);
    EXPECT_TRUE(std::any_of(host.calls.begin(), host.calls.end(),
                            [](const HostCall& c) { return c.opcode == audioMasterAutomate; }));
}

TEST_F(Vst2PluginTest, HundredInstancesOpenProcessClose) {
    // One instance stays open throughout, as in a host's project: the
    // library's shared objects are made once.
    auto keeper = make();
    ASSERT_NE(keeper, nullptr);
    keeper->call(effOpen);
    std::vector<float> l, r;
    for (int i = 0; i < kInstanceRounds; ++i) {
        auto effect = make();
        ASSERT_NE(effect, nullptr);
        effect->start(48000.0f, 256);
        effect->midi({{0x90, static_cast<uint8_t>(40 + i % 40), 90}});
        l.clear();
        r.clear();
        effect->render(256, 256, l, r);
        effect->call(effMainsChanged, 0, 0);
        effect->close();
    }
}
