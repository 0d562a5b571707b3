/*
 * Keeps one process-wide, append-only list of module types behind a mutex and builds parts from it
 * by name. Product types are appended through registerModuleType. The built-in table is appended
 * once, on the first createModuleByName or registerBuiltInModuleTypes, and skips names already
 * taken. Each built-in's create function is resolved when it is appended: first the table's own,
 * then the lookup, then a stub that makes nothing. Setting the lookup later re-resolves only the
 * stubbed entries. Creation copies the entry under the lock and calls its create function after
 * releasing it.
 */
#include "engine/VyModuleRegistry.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/VyPart.h"
#include "engine/VyPatch.h"

namespace Rux::Vy {

namespace {

struct RegistryStorage {
    // Guards the list against two control threads registering or creating at
    // the same time (two plug-in instances loading at once). Never taken on
    // the audio thread; create functions run outside it.
    mutable std::mutex mutex;
    // Registration order, only ever appended to. push_back may reallocate, so a pointer from
    // findLocked is valid only while the mutex is held.
    std::vector<ModuleTypeEntry> entries;
    // Set once registerBuiltInsLocked has appended the table; never cleared.
    bool builtInsRegistered = false;
    // Where the built-in types' modules come from (the module library of the
    // program); null while the program holds none.
    BuiltInModuleCreateLookup lookup = nullptr;
};

// Constructed on its first call, which is thread-safe since C++11. A registration made during
// static initialization of another translation unit therefore finds it ready, whatever the
// initialization order.
RegistryStorage& storage() {
    static RegistryStorage instance;
    return instance;
}

// Built-in types whose modules the program does not hold: they resolve by
// name and make nothing, so the patch reports a failed creation.
zpDSP* createNotAvailable(rux::Node*, zpStreamInfo*) { return nullptr; }

// Linear, case-sensitive search. Because appendLocked rejects duplicates, the match is the only
// entry of that name. The caller holds the mutex and passes a non-null name.
const ModuleTypeEntry* findLocked(const RegistryStorage& s, const char* name) {
    for (const ModuleTypeEntry& e : s.entries)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

void appendLocked(RegistryStorage& s, const char* name, ModuleCreateFunction create, int kind) {
    // A null name or an already registered name is ignored silently, so the first registration
    // wins. For example, a product "Delay" registered before the built-ins keeps the built-in
    // "Delay" out.
    if (!name || findLocked(s, name)) return;
    s.entries.push_back(ModuleTypeEntry{name, create, kind});
}

// The built-in types in registration order: the neutral part, the
// instruments, the MIDI effect, the effects and last the MIDI modules. Only
// the neutral part is the engine's own; the program's module library gives
// the create functions of the others.
struct BuiltIn {
    const char* name;
    ModuleCreateFunction create;
    int32_t kind;
};

constexpr ModuleCreateFunction none = nullptr;

const BuiltIn kBuiltIns[] = {
    {"VyPart", createVyPart, ModuleKindEffect},
    // Instruments.
    {"AudioInputSynth", none, ModuleKindInstrument},
    {"VintageBassline", none, ModuleKindInstrument},
    {"ElectricPianoModel", none, ModuleKindInstrument},
    {"FMSynth", none, ModuleKindInstrument},
    {"PhysicalModel", none, ModuleKindInstrument},
    {"Preview", none, ModuleKindInstrument},
    {"Sampler", none, ModuleKindInstrument},
    {"Scratcher", none, ModuleKindInstrument},
    {"SlicePlayer", none, ModuleKindInstrument},
    {"Stretcher", none, ModuleKindInstrument},
    {"SuperAnalog", none, ModuleKindInstrument},
    {"TestSynth", none, ModuleKindInstrument},
    {"TonewheelOrgan", none, ModuleKindInstrument},
    {"VocalCords", none, ModuleKindInstrument},
    {"VocalSynth", none, ModuleKindPlayer},
    {"AnaloguePoly", none, ModuleKindInstrument},
    {"DrumSynth", none, ModuleKindInstrument},
    {"BasslineMKII", none, ModuleKindInstrument},
    {"AmpSimulator", none, ModuleKindMidiEffect},
    // Effects.
    {"AudioInput", none, ModuleKindEffect},
    {"AudioRecorder", none, ModuleKindEffect},
    {"BeatCutter", none, ModuleKindEffect},
    {"ChannelRouter", none, ModuleKindEffect},
    {"Chorus", none, ModuleKindEffect},
    {"ChordDisplay", none, ModuleKindEffect},
    {"Compressor", none, ModuleKindEffect},
    {"ConvolutionLeslie", none, ModuleKindEffect},
    {"Decimator", none, ModuleKindEffect},
    {"DeEsser", none, ModuleKindEffect},
    {"Delay", none, ModuleKindEffect},
    {"Distortion", none, ModuleKindEffect},
    {"Dyn3Compressor", none, ModuleKindEffect},
    {"DynamicDelay", none, ModuleKindEffect},
    {"FinalDelay", none, ModuleKindEffect},
    {"EconomyReverb", none, ModuleKindEffect},
    {"Enhancer", none, ModuleKindEffect},
    {"Ensemble", none, ModuleKindEffect},
    {"FilterTapDelay", none, ModuleKindEffect},
    {"Flanger", none, ModuleKindEffect},
    {"FrequencyShifter", none, ModuleKindEffect},
    {"FuzzWah", none, ModuleKindEffect},
    {"Gate", none, ModuleKindEffect},
    {"GrainCloud", none, ModuleKindEffect},
    {"GraphicEQ", none, ModuleKindEffect},
    {"Harmonizer", none, ModuleKindMidiEffect},
    {"KillEQ", none, ModuleKindEffect},
    {"Maximizer", none, ModuleKindEffect},
    {"Metronome", none, ModuleKindEffect},
    {"MultiChorus", none, ModuleKindEffect},
    {"MultiTapDelay", none, ModuleKindEffect},
    {"MultiTapSurround", none, ModuleKindEffect},
    {"NonLinearReverb", none, ModuleKindEffect},
    {"Oscilloscope", none, ModuleKindEffect},
    {"ParametricEQ", none, ModuleKindEffect},
    {"Phaser", none, ModuleKindEffect},
    {"Pumper", none, ModuleKindEffect},
    {"RotarySpeaker", none, ModuleKindEffect},
    {"SafetyLimiter", none, ModuleKindEffect},
    {"SaturationFilter", none, ModuleKindEffect},
    {"Spectral", none, ModuleKindEffect},
    {"SpringReverb", none, ModuleKindEffect},
    {"StereoPanTrim", none, ModuleKindEffect},
    {"StereoReverb", none, ModuleKindEffect},
    {"StereoSurroundPan", none, ModuleKindEffect},
    {"StereoWidth", none, ModuleKindEffect},
    {"SurroundDownmix", none, ModuleKindEffect},
    {"SurroundPan", none, ModuleKindEffect},
    {"SurroundParametricEQ", none, ModuleKindEffect},
    {"SurroundReverb", none, ModuleKindEffect},
    {"SurroundTester", none, ModuleKindEffect},
    {"TalkBox", none, ModuleKindEffect},
    {"TapeDelay", none, ModuleKindEffect},
    {"ThreeBandEQ", none, ModuleKindEffect},
    {"TranceGate", none, ModuleKindEffect},
    {"TubeDrive", none, ModuleKindEffect},
    {"TuningReference", none, ModuleKindInstrument},
    {"VintageChorus", none, ModuleKindEffect},
    {"VintageFilter", none, ModuleKindEffect},
    {"VintageFlanger", none, ModuleKindEffect},
    {"VintagePhaser", none, ModuleKindEffect},
    {"VintageTremolo", none, ModuleKindEffect},
    {"Vinyl", none, ModuleKindEffect},
    {"Vocoder", none, ModuleKindEffect},
    {"DravoDelay", none, ModuleKindEffect},
    {"DiffuserDelay", none, ModuleKindEffect},
    {"DiffusorDelayMKII", none, ModuleKindEffect},
    {"PitchShifter", none, ModuleKindEffect},
    {"Transient", none, ModuleKindEffect},
    {"VocalDoubler", none, ModuleKindEffect},
    {"Stutter", none, ModuleKindEffect},
    {"Slicer", none, ModuleKindEffect},
    {"AutoTune", none, ModuleKindEffect},
    {"VocalHarmonizer", none, ModuleKindEffect},
    {"PitchDetector", none, ModuleKindEffect},
    {"MIDIVocoder", none, ModuleKindEffect},
    {"DiodeClip", none, ModuleKindEffect},
    {"HalfTime", none, ModuleKindEffect},
    // MIDI modules: players, then MIDI processors.
    {"AlternationControl", none, ModuleKindPlayer},
    {"LegatoIntervalControl", none, ModuleKindPlayer},
    {"DrumPlayer", none, ModuleKindPlayer},
    {"FilterGroup", none, ModuleKindPlayer},
    {"PhrasePlayer", none, ModuleKindPlayer},
    {"RexPlayer", none, ModuleKindPlayer},
    {"SustainResonance", none, ModuleKindPlayer},
    {"SympatheticResonance", none, ModuleKindPlayer},
    {"Arpeggiator", none, ModuleKindMidiProcessor},
    {"ChordDetection", none, ModuleKindMidiProcessor},
    {"ChordProcessor", none, ModuleKindMidiProcessor},
    {"PolyPhraseSeq", none, ModuleKindMidiProcessor},
    {"ControllerToNote", none, ModuleKindMidiProcessor},
    {"KillerMasterGroove", none, ModuleKindMidiProcessor},
    {"LoopAutomator", none, ModuleKindMidiProcessor},
    {"MidiChord", none, ModuleKindMidiProcessor},
    {"MidiTransformer", none, ModuleKindMidiProcessor},
    {"MonoPianoRoll", none, ModuleKindMidiProcessor},
    {"MonoStepSequencer", none, ModuleKindMidiProcessor},
    {"SimpleDrumSequencer", none, ModuleKindMidiProcessor},
    {"SliceSequencer", none, ModuleKindMidiProcessor},
    {"TestArp", none, ModuleKindMidiProcessor},
    {"Thru", none, ModuleKindMidiProcessor},
    {"TuningScales", none, ModuleKindMidiProcessor},
    {"PolyArp", none, ModuleKindMidiProcessor},
};

// Ties the table to kBuiltInModuleTypeCount (123): adding or removing a row needs that constant
// changed too.
static_assert(sizeof(kBuiltIns) / sizeof(kBuiltIns[0]) == kBuiltInModuleTypeCount);

// Never returns null, so createModuleByName never treats a built-in as unknown. The stub also
// marks the entries that setBuiltInModuleCreateLookup may re-resolve.
ModuleCreateFunction builtInCreate(const RegistryStorage& s, const BuiltIn& b) {
    if (b.create) return b.create;
    ModuleCreateFunction create = s.lookup ? s.lookup(b.name) : nullptr;
    return create ? create : createNotAvailable;
}

void registerBuiltInsLocked(RegistryStorage& s) {
    if (s.builtInsRegistered) return;
    // Reserves for the case where no built-in name is taken yet; names skipped by appendLocked
    // leave the extra room unused.
    s.entries.reserve(s.entries.size() + kBuiltInModuleTypeCount);
    for (const BuiltIn& b : kBuiltIns) appendLocked(s, b.name, builtInCreate(s, b), b.kind);
    s.builtInsRegistered = true;
}

} // namespace

int32_t ModuleTypeRegistry::size() const {
    std::lock_guard<std::mutex> lock(storage().mutex);
    return static_cast<int32_t>(storage().entries.size());
}

ModuleTypeEntry ModuleTypeRegistry::entry(int32_t index) const {
    std::lock_guard<std::mutex> lock(storage().mutex);
    // at() throws std::out_of_range for an index outside the list; a negative index becomes a huge
    // size_t and throws too. The lock_guard releases the mutex during the throw.
    return storage().entries.at(static_cast<size_t>(index));
}

bool ModuleTypeRegistry::find(const char* name, ModuleTypeEntry* out) const {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(storage().mutex);
    const ModuleTypeEntry* e = findLocked(storage(), name);
    // out may be null to test presence only.
    if (e && out) *out = *e;
    return e != nullptr;
}

bool ModuleTypeRegistry::builtInsRegistered() const {
    std::lock_guard<std::mutex> lock(storage().mutex);
    return storage().builtInsRegistered;
}

ModuleTypeRegistry& moduleTypeRegistry() {
    static ModuleTypeRegistry registry;
    storage();  // the list itself exists from the first use on
    return registry;
}

void registerModuleType(const char* name, ModuleCreateFunction create, int kind) {
    RegistryStorage& s = storage();
    std::lock_guard<std::mutex> lock(s.mutex);
    appendLocked(s, name, create, kind);
}

void setBuiltInModuleCreateLookup(BuiltInModuleCreateLookup lookup) {
    RegistryStorage& s = storage();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lookup = lookup;
    // Before registration the stored lookup is enough: registerBuiltInsLocked consults it while
    // appending the table.
    if (!s.builtInsRegistered) return;
    for (const BuiltIn& b : kBuiltIns) {
        for (ModuleTypeEntry& e : s.entries) {
            // Names are compared as pointers, so only entries appended from this table match, and
            // a product type registered under the same text is left alone. Entries already holding
            // a real function are kept. For example, a lookup that knows "Chorus" turns its stub
            // into the real function, while an unknown "Vinyl" gets the stub again.
            if (e.name != b.name || e.create != createNotAvailable) continue;
            e.create = builtInCreate(s, b);
            break;
        }
    }
}

void registerBuiltInModuleTypes() {
    RegistryStorage& s = storage();
    std::lock_guard<std::mutex> lock(s.mutex);
    registerBuiltInsLocked(s);
}

void createModuleByName(PartRecord* record, const char* typeName, rux::Node* parent,
                        zpStreamInfo* streamInfo) {
    if (!record || !typeName) return;
    ModuleTypeEntry found{};
    {
        RegistryStorage& s = storage();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Built-ins go in only now, after any types already registered by the product, which is
        // what lets those take precedence.
        registerBuiltInsLocked(s);
        const ModuleTypeEntry* e = findLocked(s, typeName);
        // An entry registered with a null create function counts as unknown and leaves record
        // untouched, just like a missing name.
        if (!e || !e->create) return;
        found = *e;
    }
    record->typeName = found.name;
    record->module = found.create(parent, streamInfo);
    record->kind = found.kind;
    // Kinds 0 to 3 receive MIDI; for example, an effect (kind 4) gets 0. A stubbed built-in still
    // stores its name and kind, but with a null module.
    record->receivesMidi = (found.kind >= ModuleKindPlayer && found.kind <= ModuleKindMidiEffect) ? 1 : 0;
}

} // namespace Rux::Vy
