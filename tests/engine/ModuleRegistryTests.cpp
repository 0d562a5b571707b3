// The module registry: the built-in names and kinds, first registration wins,
// creation by exact name, and the neutral "VyPart" module.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPart.h"
#include "engine/VyPatch.h"

namespace {

using namespace Rux::Vy;

// Scans the entries in registration order and returns the first exact name match, or -1; the order
// checks compare these positions.
int32_t indexOf(const char* name) {
    ModuleTypeRegistry& registry = moduleTypeRegistry();
    for (int32_t i = 0; i < registry.size(); ++i)
        if (std::string(registry.entry(i).name) == name) return i;
    return -1;
}

// Every test type creates a real VyPart, so creation succeeds and the record can be freed
// normally.
zpDSP* createProductSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createVyPart(parent, streamInfo);
}

// A factory that always returns null, for a registered type whose module cannot be made.
zpDSP* createNothing(rux::Node*, zpStreamInfo*) { return nullptr; }

// Runs first in this file: registered before the built-ins (when nothing in the
// process created a module by name yet), a product type keeps its place in
// front, and its first creation still brings in the built-in list.
TEST(ModuleRegistry, ProductTypesRegisteredFirstKeepPriorityAndTheBuiltInsStillArrive) {
    // fresh is true only when the built-ins were not yet registered; the order and override checks
    // below are valid only then.
    const bool fresh = !moduleTypeRegistry().builtInsRegistered();
    registerModuleType("TestProductSynth", createProductSynth, ModuleKindInstrument);
    // A product module replacing a built-in name that is not available here.
    registerModuleType("Vinyl", createProductSynth, ModuleKindEffect);
    // Registering a type on its own must not bring in the built-in list.
    EXPECT_FALSE(fresh && moduleTypeRegistry().builtInsRegistered()) << "registering never triggers the list";

    PartRecord product;
    // The first creation by name is expected to register the built-ins.
    createModuleByName(&product, "TestProductSynth", nullptr, nullptr);
    ASSERT_NE(product.module, nullptr);
    EXPECT_TRUE(moduleTypeRegistry().builtInsRegistered());
    EXPECT_EQ(product.kind, ModuleKindInstrument);

    PartRecord builtIn;
    createModuleByName(&builtIn, "VyPart", nullptr, nullptr);
    ASSERT_NE(builtIn.module, nullptr);

    // Only in a fresh process does the product entry sit ahead of the built-ins and keep the name
    // "Vinyl".
    if (fresh) {
        EXPECT_LT(indexOf("TestProductSynth"), indexOf("VyPart"));
        PartRecord reverb;
        createModuleByName(&reverb, "Vinyl", nullptr, nullptr);
        EXPECT_NE(reverb.module, nullptr) << "the first registration of a name wins";
        // freeContents releases the module made into the record.
        reverb.freeContents();
    }
    product.freeContents();
    builtIn.freeContents();
}

TEST(ModuleRegistry, BuiltInListHasEveryNameWithItsKind) {
    // The index of each inner list is the kind its names are expected to have, 0 to 4.
    const std::vector<std::vector<const char*>> byKind = {
        {"VocalSynth", "AlternationControl", "LegatoIntervalControl", "DrumPlayer", "FilterGroup",
         "PhrasePlayer", "RexPlayer", "SustainResonance", "SympatheticResonance"},
        {"Arpeggiator", "ChordDetection", "ChordProcessor", "PolyPhraseSeq", "ControllerToNote",
         "KillerMasterGroove", "LoopAutomator", "MidiChord", "MidiTransformer", "MonoPianoRoll",
         "MonoStepSequencer", "SimpleDrumSequencer", "SliceSequencer", "TestArp", "Thru", "TuningScales",
         "PolyArp"},
        {"AudioInputSynth", "VintageBassline", "ElectricPianoModel", "FMSynth", "PhysicalModel", "Preview",
         "Sampler", "Scratcher", "SlicePlayer", "Stretcher", "SuperAnalog", "TestSynth", "TonewheelOrgan",
         "VocalCords", "AnaloguePoly", "DrumSynth", "BasslineMKII", "TuningReference"},
        {"AmpSimulator", "Harmonizer"},
        {"VyPart", "AudioInput", "AudioRecorder", "BeatCutter", "ChannelRouter", "Chorus", "ChordDisplay",
         "Compressor", "ConvolutionLeslie", "Decimator", "DeEsser", "Delay", "Distortion", "Dyn3Compressor",
         "DynamicDelay", "FinalDelay", "EconomyReverb", "Enhancer", "Ensemble", "FilterTapDelay", "Flanger",
         "FrequencyShifter", "FuzzWah", "Gate", "GrainCloud", "GraphicEQ", "KillEQ", "Maximizer", "Metronome",
         "MultiChorus", "MultiTapDelay", "MultiTapSurround", "NonLinearReverb", "Oscilloscope", "ParametricEQ",
         "Phaser", "Pumper", "RotarySpeaker", "SafetyLimiter", "SaturationFilter", "Spectral", "SpringReverb",
         "StereoPanTrim", "StereoReverb", "StereoSurroundPan", "StereoWidth", "SurroundDownmix", "SurroundPan",
         "SurroundParametricEQ", "SurroundReverb", "SurroundTester", "TalkBox", "TapeDelay", "ThreeBandEQ",
         "TranceGate", "TubeDrive", "VintageChorus", "VintageFilter", "VintageFlanger", "VintagePhaser",
         "VintageTremolo", "Vinyl", "Vocoder", "DravoDelay", "DiffuserDelay", "DiffusorDelayMKII",
         "PitchShifter", "Transient", "VocalDoubler", "Stutter", "Slicer", "AutoTune", "VocalHarmonizer",
         "PitchDetector", "MIDIVocoder", "DiodeClip", "HalfTime"},
    };
    // Registration is called whether or not the list is in already; each name must still be found
    // once with its kind.
    registerBuiltInModuleTypes();
    ModuleTypeRegistry& registry = moduleTypeRegistry();
    std::map<std::string, int> seen;
    for (int kind = 0; kind < 5; ++kind) {
        for (const char* name : byKind[static_cast<size_t>(kind)]) {
            ModuleTypeEntry e{};
            ASSERT_TRUE(registry.find(name, &e)) << name;
            EXPECT_EQ(e.kind, kind) << name;
            ++seen[name];
        }
    }
    // The map size counts distinct names, so it equals kBuiltInModuleTypeCount only if the lists
    // hold no duplicates and miss none.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kBuiltInModuleTypeCount));

    // Registration order: the neutral part, the instruments, the MIDI effect,
    // the effects, the MIDI modules.
    const int32_t first = indexOf("VyPart");
    EXPECT_EQ(indexOf("AudioInputSynth"), first + 1);
    EXPECT_LT(indexOf("VocalSynth"), indexOf("BasslineMKII"));
    EXPECT_EQ(indexOf("AmpSimulator"), indexOf("BasslineMKII") + 1);
    EXPECT_EQ(indexOf("AudioInput"), indexOf("AmpSimulator") + 1);
    EXPECT_LT(indexOf("Harmonizer"), indexOf("HalfTime"));
    EXPECT_LT(indexOf("TuningReference"), indexOf("HalfTime"));
    EXPECT_EQ(indexOf("AlternationControl"), indexOf("HalfTime") + 1);
    EXPECT_LT(indexOf("PolyArp"), registry.size());
    EXPECT_GT(indexOf("PolyArp"), indexOf("Arpeggiator"));
}

TEST(ModuleRegistry, FirstRegistrationOfANameWinsAndKindDecidesMidi) {
    registerModuleType("TestDrop", createProductSynth, ModuleKindEffect);
    // The second registration of "TestDrop" changes nothing, so the effect kind from the first
    // remains.
    registerModuleType("TestDrop", createProductSynth, ModuleKindInstrument);
    ModuleTypeEntry e{};
    ASSERT_TRUE(moduleTypeRegistry().find("TestDrop", &e));
    EXPECT_EQ(e.kind, ModuleKindEffect);

    // Kinds outside 0 to 4, 7 and -1, are kept as given; receivesMidi is expected to be 1 exactly
    // for kinds 0 to 3.
    const std::pair<const char*, int> kinds[] = {{"TestKind0", 0}, {"TestKind1", 1}, {"TestKind2", 2},
                                                 {"TestKind3", 3}, {"TestKind4", 4}, {"TestKind7", 7},
                                                 {"TestKindNeg", -1}};
    for (const auto& [name, kind] : kinds) {
        registerModuleType(name, createProductSynth, kind);
        PartRecord r;
        createModuleByName(&r, name, nullptr, nullptr);
        ASSERT_NE(r.module, nullptr) << name;
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.receivesMidi, kind >= 0 && kind <= 3 ? 1 : 0) << name;
        r.freeContents();
    }
}

// The program's module library: here it holds one module.
ModuleCreateFunction lookupVocoderOnly(const char* name) {
    // Returns the factory for "Vocoder" only, and null for every other name.
    return std::string(name) == "Vocoder" ? createProductSynth : nullptr;
}

TEST(ModuleRegistry, BuiltInTypesTakeTheirModulesFromTheInstalledLookupAtTheirPlace) {
    // Whether or not the built-ins are in already (the lookup is normally
    // installed when the program loads, before any creation).
    setBuiltInModuleCreateLookup(lookupVocoderOnly);
    registerBuiltInModuleTypes();
    const int32_t place = indexOf("Vocoder");
    // Vocoder stays at its list position, right before DravoDelay.
    EXPECT_EQ(place + 1, indexOf("DravoDelay"));
    ModuleTypeEntry entry{};
    ASSERT_TRUE(moduleTypeRegistry().find("Vocoder", &entry));
    // The entry's factory is the one the lookup returned, and its kind still comes from the
    // built-in list.
    EXPECT_EQ(entry.create, &createProductSynth);
    EXPECT_EQ(entry.kind, ModuleKindEffect);
    PartRecord made;
    createModuleByName(&made, "Vocoder", nullptr, nullptr);
    EXPECT_NE(made.module, nullptr);
    made.freeContents();
    // A built-in name the lookup does not know resolves and makes nothing.
    PartRecord missing;
    // The lookup does not know FMSynth, so the record gets the type name but no module.
    createModuleByName(&missing, "FMSynth", nullptr, nullptr);
    EXPECT_EQ(missing.module, nullptr);
    EXPECT_STREQ(missing.typeName, "FMSynth");
    // A later registration of a built-in name changes nothing: the first wins.
    registerModuleType("DravoDelay", createProductSynth, ModuleKindInstrument);
    ASSERT_TRUE(moduleTypeRegistry().find("DravoDelay", &entry));
    // DravoDelay keeps its built-in factory and effect kind, not the later registration.
    EXPECT_NE(entry.create, &createProductSynth);
    EXPECT_EQ(entry.kind, ModuleKindEffect);
    // Removes the lookup so the following tests see none.
    setBuiltInModuleCreateLookup(nullptr);
}

TEST(ModuleRegistry, CreationNeedsTheExactNameAndReportsModulesThatCannotBeMade) {
    // A separate char array gives the same text at a different address, so names are matched by
    // content.
    const char name[] = {'V', 'y', 'P', 'a', 'r', 't', 0};  // not the registry's pointer
    PartRecord made;
    createModuleByName(&made, name, nullptr, nullptr);
    ASSERT_NE(made.module, nullptr);
    // The stored type name is the registry's own text, not the caller's pointer.
    EXPECT_NE(made.typeName, name) << "the registry's text is stored";
    EXPECT_STREQ(made.typeName, "VyPart");
    EXPECT_EQ(made.receivesMidi, 0);
    made.freeContents();

    // Matching is exact: different case, a trailing space, the empty string and an unknown name
    // all miss.
    for (const char* unknown : {"vypart", "VyPart ", "", "NoSuchModule"}) {
        PartRecord r;
        // Kind 42 marks the record, so any write by a failed lookup would show.
        r.kind = 42;
        createModuleByName(&r, unknown, nullptr, nullptr);
        EXPECT_EQ(r.module, nullptr) << unknown;
        EXPECT_EQ(r.typeName, nullptr);
        EXPECT_EQ(r.kind, 42) << "an unknown name leaves the record untouched";
    }

    // The name is registered but its factory returns null, so no module is made.
    registerModuleType("TestUnavailable", createNothing, ModuleKindInstrument);
    PartRecord failed;
    createModuleByName(&failed, "TestUnavailable", nullptr, nullptr);
    EXPECT_EQ(failed.module, nullptr);
    // A module type of the list whose module is not in this build.
    PartRecord sampler;
    // Sampler is a built-in name; with no lookup installed it is expected to make no module.
    createModuleByName(&sampler, "Sampler", nullptr, nullptr);
    EXPECT_EQ(sampler.module, nullptr);
}

TEST(VyPartModule, PassesAudioThroughAndOutputIsSilentExactlyWhenInputIs) {
    zpDSP* part = createVyPart(nullptr, nullptr);
    // The neutral part exposes no parameters.
    EXPECT_EQ(part->getNumParameters(true), 0);
    float left[4] = {0.1f, -0.2f, 0.3f, -0.4f};
    float right[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float* io[2] = {left, right};
    struct Row {
        uint32_t in;
        uint32_t out;
    };
    // Each row pairs input flags with expected output flags: OutputSilent stays set only when
    // InputSilent is set, and other bits such as ClearOutputs and Format4 pass through unchanged.
    const Row rows[] = {
        {BlockFlags::OutputSilent, 0},
        {BlockFlags::InputSilent | BlockFlags::OutputSilent, BlockFlags::InputSilent | BlockFlags::OutputSilent},
        {BlockFlags::InputSilent | BlockFlags::OutputSilent | BlockFlags::ClearOutputs,
         BlockFlags::InputSilent | BlockFlags::OutputSilent | BlockFlags::ClearOutputs},
        {BlockFlags::OutputSilent | BlockFlags::Format4, BlockFlags::Format4},
    };
    for (const Row& row : rows) {
        uint32_t flags = row.in;
        // The same buffers serve as input and output, four frames, processed in place.
        part->process(ProcessBlockArgs{io, io, 4, &flags, 0});
        EXPECT_EQ(flags, row.out) << std::hex << row.in;
    }
    // After four blocks the samples are unchanged, since passing audio through in place leaves
    // them as they were.
    EXPECT_FLOAT_EQ(left[3], -0.4f);
    EXPECT_FLOAT_EQ(right[0], 1.0f);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    // A note-on sent to processMidi returns false.
    EXPECT_FALSE(part->processMidi(noteOn, 0, true));
    // release frees the part made by createVyPart.
    part->release();
}

} // namespace
