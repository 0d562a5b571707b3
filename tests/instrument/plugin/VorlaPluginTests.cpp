// The product's init and plug-in objects built as a host builds them (class
// registry, interfaces by number), the whole instrument's state round trip and
// controller 1, and the module types the plug-in library makes by name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/ruxFactory.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/plugin/VorlaInitObject.h"
#include "instrument/plugin/VorlaController.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "modules/library/ModuleLibrary.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using PluginFactory = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>;

// Makes the product's init object through the class registry, as a host would. The static
// initialiser runs on the first call only, so every test in the process shares one object. Before
// creating it, the offscreen platform is chosen when QT_QPA_PLATFORM is empty, so widgets can be
// made without a display; a platform already set in the environment is kept.
ruxPlugin::CInitObject* initObject() {
    static ruxPlugin::CInitObject* init = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }();
    return init;
}

// Passes the interface number by address, as getInterface takes it. The dynamic_cast yields null
// when the returned component is not a T, so a null result covers both an unknown number and an
// interface of another type.
template <class T>
T* ask(rux::CMappedInterfaceCompound* plugin, int id) {
    return dynamic_cast<T*>(plugin->getInterface(&id));
}

// Ends a plug-in through release() rather than delete, so unique_ptr leaves the end of the object
// to its own reference counting.
struct PluginDeleter {
    void operator()(ruxPlugin::CPlugin* p) const { p->release(); }
};

class VorlaPluginTest : public ::testing::Test {
protected:
    // Every plug-in here is made after the init object, as a host makes them; a null init object
    // stops the test before make() is reached.
    void SetUp() override { ASSERT_NE(initObject(), nullptr); }
    // Creates the plug-in by its registered class name with the recording host as its adapter,
    // then adds the host as an interface too. On a failed creation the null pointer is returned
    // without the addInterface call, which is why callers assert on it.
    std::unique_ptr<ruxPlugin::CPlugin, PluginDeleter> make() {
        std::unique_ptr<ruxPlugin::CPlugin, PluginDeleter> plugin(
            PluginFactory::instance().create("RUXPluginInstance", &host));
        if (plugin) plugin->addInterface(&host);
        return plugin;
    }
    // Renders frames through the Router, a note at the start.
    static std::vector<float> render(ruxPlugin::CPlugin* plugin, int32_t frames) {
        // Interface 1002 answers the Router's DSP interface, and 1 the stream info it is handed.
        auto* router = ask<ruxPlugin::IDSPInterface>(plugin, 1002);
        auto* info = ask<ruxPlugin::IStreamInfoInterface>(plugin, 1);
        const int32_t block = 512;
        // The block size goes into the stream info before the Router takes it, so processing runs
        // in 512-frame blocks and not the 8192 the info starts with.
        info->setBlockSize(&block);
        router->setStreamInfo(info);
        // Fixed generator seeds make two renders of the same state equal sample for sample, which
        // the round-trip test compares exactly.
        static_cast<VorlaPlugin*>(plugin)->getDSP()->seedGenerators(9);
        // A note-on on MIDI channel 1, note 84, velocity 100, sent before the first block so the
        // note sounds from the start.
        const uint8_t on[3] = {0x90, 84, 100};
        ask<ruxPlugin::IMIDIInterface>(plugin, 3)->processMidi(on, 0, true);
        std::vector<float> out, l(block), r(block);
        // Rounds up to whole blocks: 8192 frames at 512 give 16 blocks, while 1000 frames would
        // give 2 blocks and 1024 samples.
        for (int32_t done = 0; done < frames; done += block) {
            float* outs[2] = {l.data(), r.data()};
            uint32_t flags = BlockFlags::ClearOutputs;
            router->process(ProcessBlockArgs{outs, outs, block, &flags, 0});
            // Only the left channel is kept, so the result holds one float per rendered frame.
            out.insert(out.end(), l.begin(), l.end());
        }
        return out;
    }
    // Records the parameter changes the plug-in reports to its host; the controller-one test reads
    // them back.
    shelltest::RecordingParent host;
};

TEST_F(VorlaPluginTest, BuildsTheDSPSideOnceOnTheFirstRequest) {
    auto plugin = make();
    ASSERT_NE(plugin, nullptr);
    // Before anything asks for interface 1002, interface 4 has no DSP object to answer with.
    EXPECT_EQ(ask<ruxPlugin::IDSPAsyncMidiInterface>(plugin.get(), 4), nullptr);
    // The plug-in info at 1004 is answered by the init object, not by a plug-in instance.
    EXPECT_EQ(ask<ruxPlugin::IRTASPluginInfoInterface>(plugin.get(), 1004), nullptr);
    EXPECT_NE(ask<ruxPlugin::IRTASPluginInfoInterface>(initObject(), 1004), nullptr);
    auto* info = ask<ruxPlugin::IStreamInfoInterface>(plugin.get(), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(info->getSampleRate(), 44100.0f);
    EXPECT_DOUBLE_EQ(info->getTempo(), 120.0);
    EXPECT_EQ(info->getBlockSize(), 8192);
    // A null interface number returns null instead of being read.
    EXPECT_EQ(plugin->getInterface(nullptr), nullptr);
    const int self = 7;
    // Number 7 returns the plug-in object itself.
    EXPECT_EQ(plugin->getInterface(&self), plugin.get());

    auto* first = ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    auto* second = ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    ASSERT_NE(first, nullptr);
    // A second request returns the same object, so the DSP side is built only once.
    EXPECT_EQ(first, second);
    auto* dsp = static_cast<VorlaPlugin*>(plugin.get())->getDSP();
    // Once built, interface 4 is the DSP object itself.
    EXPECT_EQ(ask<ruxPlugin::IDSPAsyncMidiInterface>(plugin.get(), 4), static_cast<ruxPlugin::IDSPAsyncMidiInterface*>(dsp));
    EXPECT_NE(ask<ruxPlugin::IMIDIInterface>(plugin.get(), 3), nullptr);
    EXPECT_EQ(first->getNumParameters(false), 130);
}

TEST_F(VorlaPluginTest, BuildsTheEditorOnceAfterTheDSPSideAndOnlyOnTheApplicationThread) {
    const int guiId = ruxPlugin::kGUIInterfaceId;
    auto early = make();
    // Without a DSP side the editor is refused.
    EXPECT_EQ(early->getInterface(&guiId), nullptr) << "no DSP side yet";

    auto plugin = make();
    ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    // Non-null start value, so a null afterwards shows the call ran on the other thread and
    // returned null.
    rux::CInterfaceComponent* fromThread = reinterpret_cast<rux::CInterfaceComponent*>(1);
    std::thread other([&] { fromThread = plugin->getInterface(&guiId); });
    other.join();
    EXPECT_EQ(fromThread, nullptr) << "widgets are never made off the application's thread";

    auto* gui = ask<CCorvexSuiteGUI>(plugin.get(), 1005);
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->thread(), QCoreApplication::instance()->thread());
    // A second request returns the same editor.
    EXPECT_EQ(ask<CCorvexSuiteGUI>(plugin.get(), 1005), gui);
    EXPECT_EQ(ask<ruxPlugin::IRTASGUIInterface>(plugin.get(), 1005), static_cast<ruxPlugin::IRTASGUIInterface*>(gui));
    EXPECT_EQ(static_cast<VorlaPlugin*>(plugin.get())->getController()->getGUI(), gui);
    EXPECT_EQ(gui->getRouter(), static_cast<VorlaPlugin*>(plugin.get())->getRouter());
    // The idle call must run with the editor in place.
    plugin->guiIdle();
}

TEST_F(VorlaPluginTest, AStateFromANewerVersionOpensTheEditorsIncompatibleSettingsPage) {
    // Counts its triggers; trigger returns true each time, since the count after the increment is
    // always above zero.
    struct Counting : Action {
        bool trigger() override { return ++count > 0; }
        int count = 0;
    };
    auto plugin = make();
    ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    auto* gui = ask<CCorvexSuiteGUI>(plugin.get(), 1005);
    ASSERT_NE(gui, nullptr);
    auto* page = new Counting;
    // Registered under the page's name, so the editor's switch to that page reaches this action.
    gui->getController()->addAction("IncompatibleSettingsPage", page);

    // format, "theVorla", content version 102000001, null payload, tag
    std::vector<char> envelope;
    // Appends a 32-bit value big-endian, most significant byte first.
    auto be = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) envelope.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be(102000000);
    // The name's length in bytes: eight characters at two bytes each make 16.
    be(16);
    // Each character is written as two bytes, a zero byte and then the character, matching the
    // big-endian 16-bit text the envelope holds.
    for (char c : std::string("theVorla")) {
        envelope.push_back(0);
        envelope.push_back(c);
    }
    be(102000001);
    be(0xFFFFFFFFu);
    be(0xDEADBEEFu);
    // The envelope is accepted even though its newer content version means nothing from it is
    // applied.
    EXPECT_TRUE(plugin->setChunk(rux::fourCC("chnk"), envelope.data(), static_cast<int32_t>(envelope.size())));
    // The page switch is posted, so it only happens when the event loop turns.
    EXPECT_EQ(page->count, 0) << "one event-loop turn later";
    QCoreApplication::processEvents();
    EXPECT_EQ(page->count, 1);
}

TEST_F(VorlaPluginTest, AGoodStateLoadedBeforeTheIncompatiblePageCameUpKeepsTheEditorsPage) {
    auto plugin = make();
    ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    auto* gui = ask<CCorvexSuiteGUI>(plugin.get(), 1005);
    ASSERT_NE(gui, nullptr);
    // Lets the editor settle on its first page before the states are swapped.
    QCoreApplication::processEvents();
    int32_t size = 0;
    // getChunk hands back a buffer the caller owns; the unique_ptr of const char[] frees it with
    // delete[].
    std::unique_ptr<const char[]> good(plugin->getChunk(rux::fourCC("chnk"), &size));
    ASSERT_NE(good, nullptr);
    const std::vector<char> goodChunk(good.get(), good.get() + size);
    // The same envelope from a newer version: taken, nothing applied.
    std::vector<char> newer = goodChunk;
    const uint32_t version = 102000001;
    // Four bytes of format, four of name length and 16 of name put the content version at byte 24,
    // so the copy needs at least 28 bytes to change it.
    ASSERT_GE(newer.size(), 28u);
    for (int i = 0; i < 4; ++i) newer[24 + i] = static_cast<char>(version >> (24 - 8 * i));
    // Looks for the page name "PlayPage" in the editor's saved state, written as 16 bytes of
    // big-endian 16-bit text.
    const auto editorPage = [&] {
        int32_t bytes = 0;
        const char* state = gui->saveState(&bytes);
        const std::string text = state ? std::string(state, static_cast<size_t>(bytes)) : std::string();
        return text.find(std::string("\0P\0l\0a\0y\0P\0a\0g\0e", 16)) != std::string::npos;
    };
    ASSERT_TRUE(editorPage());

    // Both loads before the event loop turns (a host that restores two
    // states in a row, or has no run loop between them).
    ASSERT_TRUE(plugin->setChunk(rux::fourCC("chnk"), newer.data(), static_cast<int32_t>(newer.size())));
    // The newer state sets the incompatible flag; the good load right after clears it.
    ASSERT_TRUE(plugin->hasIncompatibleSettings());
    ASSERT_TRUE(plugin->setChunk(rux::fourCC("chnk"), goodChunk.data(), static_cast<int32_t>(goodChunk.size())));
    EXPECT_FALSE(plugin->hasIncompatibleSettings());
    QCoreApplication::processEvents();
    // The page switch the newer state posted must not come up once a good state has replaced it.
    EXPECT_TRUE(editorPage()) << "the page of a state no longer loaded came up";

    // With the turn between them, the page comes and goes.
    ASSERT_TRUE(plugin->setChunk(rux::fourCC("chnk"), newer.data(), static_cast<int32_t>(newer.size())));
    QCoreApplication::processEvents();
    // With a turn of the event loop between the loads, the incompatible page is shown first.
    EXPECT_EQ(gui->getController()->lastPageAction(), "IncompatibleSettingsPage");
    ASSERT_TRUE(plugin->setChunk(rux::fourCC("chnk"), goodChunk.data(), static_cast<int32_t>(goodChunk.size())));
    QCoreApplication::processEvents();
    // The following good load brings the play page back.
    EXPECT_TRUE(editorPage());
}

TEST_F(VorlaPluginTest, ControllerOneMovesInvertThroughTheDefaultAssignment) {
    auto plugin = make();
    auto* router = ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    auto* midi = ask<ruxPlugin::IMIDIInterface>(plugin.get(), 3);
    // Controller 1 on MIDI channel 1 at its highest value, 127.
    const uint8_t cc1[3] = {0xB0, 1, 127};
    midi->processMidi(cc1, 0, true);
    // The table reports the value to the host, which sets it through the Router.
    ASSERT_FALSE(host.changed.empty());
    EXPECT_EQ(host.changed.back().index, 112);
    router->setParameter(112, host.changed.back().value);
    // A full controller-one value reaches the synth's Inverted parameter as 1.
    EXPECT_FLOAT_EQ(static_cast<VorlaPlugin*>(plugin.get())->getDSP()->synth()->getParameter(
                        Rux::Vy::VorlaSynth::Inverted), 1.0f);
}

TEST_F(VorlaPluginTest, StateChunkRoundTripsIntoAFreshInstance) {
    std::vector<char> state;
    std::vector<float> values(130);
    std::vector<float> first;
    {
        auto plugin = make();
        auto* router = ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
        // sizeof counts the terminating zero, so the path is sent with its terminator.
        const char path[] = "User/Wide";
        router->setData(VorlaDSP::kDataPatchPath, path, sizeof path);
        // Every parameter goes through setParameter once with its own value before any is changed.
        for (int32_t i = 0; i < 130; ++i) router->setParameter(i, router->getParameter(i));
        router->setParameter(12 + Rux::Vy::VorlaSynth::StereoWidth, 1.0f);
        router->setParameter(5, 0.6f);
        // The values are kept apart from the chunk and set again on the fresh instance after the
        // chunk is loaded.
        for (int32_t i = 0; i < 130; ++i) values[static_cast<size_t>(i)] = router->getParameter(i);
        int32_t size = 0;
        const char* chunk = plugin->getChunk(VorlaDSP::kDataChunkK, &size);
        ASSERT_NE(chunk, nullptr);
        state.assign(chunk, chunk + size);
        // The chunk buffer belongs to the caller and is freed with delete[].
        delete[] chunk;
        // Rendered inside the block, so the first plug-in is released before the fresh one is
        // made.
        first = render(plugin.get(), 8192);
    }
    auto plugin = make();
    auto* router = ask<ruxPlugin::IDSPInterface>(plugin.get(), 1002);
    // The fresh instance takes the saved chunk before its parameters are set again.
    ASSERT_TRUE(plugin->setChunk(VorlaDSP::kDataChunkK, state.data(), static_cast<int32_t>(state.size())));
    for (int32_t i = 0; i < 130; ++i) router->setParameter(i, values[static_cast<size_t>(i)]);
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(router->getData(VorlaDSP::kDataPatchPath, &size)), "User/Wide");
    // The fixed seeds make the two outputs comparable sample for sample.
    EXPECT_EQ(render(plugin.get(), 8192), first);
    // Above -60 dB, so the equality above is not two silent renders matching.
    EXPECT_GT(rux::test::rmsDb(first), -60.0);
}

TEST(VorlaInitObjectPlatform, KeepsAChosenPlatformAndPicksOneOtherwise) {
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "wayland");
    // A platform already chosen is kept: null means no choice is made.
    EXPECT_EQ(VorlaInitObject::choosePlatform(), nullptr);
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    // With neither a Wayland nor an X display the offscreen platform is picked.
    EXPECT_STREQ(VorlaInitObject::choosePlatform(), "offscreen");
    qputenv("DISPLAY", ":0");
    // An X display alone picks xcb.
    EXPECT_STREQ(VorlaInitObject::choosePlatform(), "xcb");
    // isNull tells an unset variable from one set to an empty value, so the earlier state is
    // restored exactly.
    if (display.isNull()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", display);
    if (saved.isNull()) qunsetenv("QT_QPA_PLATFORM");
    else qputenv("QT_QPA_PLATFORM", saved);
}

// The registry of a process that loaded the plug-in library, in order: the
// init object's two types, then the built-in list.
struct ExpectedType {
    const char* name;
    int32_t kind;
};

// One-letter kinds keep the table rows short.
constexpr int32_t P = Rux::Vy::ModuleKindPlayer, M = Rux::Vy::ModuleKindMidiProcessor,
                  I = Rux::Vy::ModuleKindInstrument, X = Rux::Vy::ModuleKindMidiEffect,
                  E = Rux::Vy::ModuleKindEffect;

// The order is the registry's order; the check below compares entry by entry.
const ExpectedType kExpectedTypes[] = {
    {"VorlaSynth", I}, {"Drop", E}, {"VyPart", E},
    // Instruments, and the MIDI effect of the drive family.
    {"AudioInputSynth", I}, {"VintageBassline", I}, {"ElectricPianoModel", I}, {"FMSynth", I},
    {"PhysicalModel", I}, {"Preview", I}, {"Sampler", I}, {"Scratcher", I}, {"SlicePlayer", I},
    {"Stretcher", I}, {"SuperAnalog", I}, {"TestSynth", I}, {"TonewheelOrgan", I}, {"VocalCords", I},
    {"VocalSynth", P}, {"AnaloguePoly", I}, {"DrumSynth", I}, {"BasslineMKII", I}, {"AmpSimulator", X},
    // Effects.
    {"AudioInput", E}, {"AudioRecorder", E}, {"BeatCutter", E}, {"ChannelRouter", E}, {"Chorus", E},
    {"ChordDisplay", E}, {"Compressor", E}, {"ConvolutionLeslie", E}, {"Decimator", E}, {"DeEsser", E},
    {"Delay", E}, {"Distortion", E}, {"Dyn3Compressor", E}, {"DynamicDelay", E}, {"FinalDelay", E},
    {"EconomyReverb", E}, {"Enhancer", E}, {"Ensemble", E}, {"FilterTapDelay", E}, {"Flanger", E},
    {"FrequencyShifter", E}, {"FuzzWah", E}, {"Gate", E}, {"GrainCloud", E}, {"GraphicEQ", E},
    {"Harmonizer", X}, {"KillEQ", E}, {"Maximizer", E}, {"Metronome", E}, {"MultiChorus", E},
    {"MultiTapDelay", E}, {"MultiTapSurround", E}, {"NonLinearReverb", E}, {"Oscilloscope", E},
    {"ParametricEQ", E}, {"Phaser", E}, {"Pumper", E}, {"RotarySpeaker", E}, {"SafetyLimiter", E},
    {"SaturationFilter", E}, {"Spectral", E}, {"SpringReverb", E}, {"StereoPanTrim", E},
    {"StereoReverb", E}, {"StereoSurroundPan", E}, {"StereoWidth", E}, {"SurroundDownmix", E},
    {"SurroundPan", E}, {"SurroundParametricEQ", E}, {"SurroundReverb", E}, {"SurroundTester", E},
    {"TalkBox", E}, {"TapeDelay", E}, {"ThreeBandEQ", E}, {"TranceGate", E}, {"TubeDrive", E},
    {"TuningReference", I}, {"VintageChorus", E}, {"VintageFilter", E}, {"VintageFlanger", E},
    {"VintagePhaser", E}, {"VintageTremolo", E}, {"Vinyl", E}, {"Vocoder", E}, {"DravoDelay", E},
    {"DiffuserDelay", E}, {"DiffusorDelayMKII", E}, {"PitchShifter", E}, {"Transient", E},
    {"VocalDoubler", E}, {"Stutter", E}, {"Slicer", E}, {"AutoTune", E}, {"VocalHarmonizer", E},
    {"PitchDetector", E}, {"MIDIVocoder", E}, {"DiodeClip", E}, {"HalfTime", E},
    // MIDI modules.
    {"AlternationControl", P}, {"LegatoIntervalControl", P}, {"DrumPlayer", P}, {"FilterGroup", P},
    {"PhrasePlayer", P}, {"RexPlayer", P}, {"SustainResonance", P}, {"SympatheticResonance", P},
    {"Arpeggiator", M}, {"ChordDetection", M}, {"ChordProcessor", M}, {"PolyPhraseSeq", M},
    {"ControllerToNote", M}, {"KillerMasterGroove", M}, {"LoopAutomator", M}, {"MidiChord", M},
    {"MidiTransformer", M}, {"MonoPianoRoll", M}, {"MonoStepSequencer", M}, {"SimpleDrumSequencer", M},
    {"SliceSequencer", M}, {"TestArp", M}, {"Thru", M}, {"TuningScales", M}, {"PolyArp", M},
};
// Adding a built-in type without a row here fails the build: the table must hold the init object's
// two types plus every built-in.
static_assert(sizeof(kExpectedTypes) / sizeof(kExpectedTypes[0]) == 2 + Rux::Vy::kBuiltInModuleTypeCount);

int fileOpens = 0;
// Counts each open and returns null, so registration can open no real file while it is watched.
Rux::Vy::VyFile* countFileOpen(const char*, int) {
    ++fileOpens;
    return nullptr;
}

// In a fresh process (the registry is process-wide): the init object, then
// the built-in list as the first part made by name registers it.
int checkFreshRegistry() {
    using namespace Rux::Vy;
    // Exits with 2 unless the init object exists and the built-ins are not yet registered, since
    // the check needs a registry the built-ins have not reached.
    if (!initObject() || moduleTypeRegistry().builtInsRegistered()) return 2;
    // The file-open hook is swapped only for the registration and restored right after it.
    const VyFileOpenFunction savedHook = vyFileOpenHook;
    vyFileOpenHook = countFileOpen;
    // Counts the allocations made while the built-in list registers.
    rux::test::AllocationScope scope;
    registerBuiltInModuleTypes();
    const size_t allocations = scope.allocations();
    vyFileOpenHook = savedHook;
    int failures = 0;
    // At most one allocation and no file opened show that registering makes no modules.
    if (allocations > 1 || fileOpens != 0) {
        std::fprintf(stderr, "registering allocated %zu times and opened %d files\n", allocations, fileOpens);
        ++failures;
    }
    ModuleTypeRegistry& registry = moduleTypeRegistry();
    const int32_t expected = static_cast<int32_t>(sizeof(kExpectedTypes) / sizeof(kExpectedTypes[0]));
    if (registry.size() != expected) {
        std::fprintf(stderr, "%d types registered, %d expected\n", registry.size(), expected);
        ++failures;
    }
    // Bounded by both counts, so a short registry is reported without reading past its end.
    for (int32_t i = 0; i < expected && i < registry.size(); ++i) {
        const ModuleTypeEntry e = registry.entry(i);
        const ModuleCreateFunction library = moduleLibraryCreateFunction(e.name);
        // Entries 0 to 2 are the init object's two types and the engine's own part, which have no
        // library create function to compare with.
        const bool libraryType = i > 2;  // the init object's two and the engine's own part come before
        if (std::string(e.name) != kExpectedTypes[i].name || e.kind != kExpectedTypes[i].kind ||
            (libraryType && (!library || e.create != library))) {
            std::fprintf(stderr, "entry %d: \"%s\" kind %d, \"%s\" kind %d expected%s\n", i, e.name, e.kind,
                         kExpectedTypes[i].name, kExpectedTypes[i].kind,
                         libraryType && e.create != library ? ", not the library's module" : "");
            ++failures;
        }
    }
    // Exit code 0 on success, 1 on any mismatch.
    return failures == 0 ? 0 : 1;
}

TEST(PluginModuleTypesDeathTest, InitObjectTypesThenTheBuiltInListInOrderRegisteredWithoutMakingModules) {
    // The threadsafe style runs the check in a newly started process, so the registry is fresh
    // there whatever earlier tests registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the registry is process-wide
    // The child's exit code carries the result; any output is ignored.
    EXPECT_EXIT(std::exit(checkFreshRegistry()), ::testing::ExitedWithCode(0), "");
}

TEST(PluginModuleTypes, EveryTypeNameMakesItsModuleInAPatch) {
    using namespace Rux::Vy;
    ASSERT_NE(initObject(), nullptr);
    zpStreamInfo info;
    float rate = 48000.0f;
    int32_t block = 512;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    VyStreamManager streams;
    // The stream manager gets the same 512-frame block as the stream info.
    streams.configure(block, 2, 2);
    VyVoiceManager voices;
    VyPatch patch(nullptr, &info, nullptr, &voices, &streams);
    for (const ExpectedType& type : kExpectedTypes) {
        SCOPED_TRACE(type.name);
        PartRecord record;
        // Each name from the table must create its module into the record, with the type name and
        // kind the table gives.
        createModuleByName(&record, type.name, &patch, &info);
        ASSERT_NE(record.module, nullptr);
        EXPECT_STREQ(record.typeName, type.name);
        EXPECT_EQ(record.kind, type.kind);
        // Freeing the record's contents also clears its module pointer, which the next line
        // checks.
        record.freeContents();
        EXPECT_EQ(record.module, nullptr);
    }
}

} // namespace
