// The 54 presets and macro maps: per Instrument and Model the layers its
// kind needs and their settings, eight named macros and, for pitched
// models, the pitch parameter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "modules/synths/drum/DrumSynth.h"
#include "tools/drumkitgen/DrumKit.h"

namespace drumkit {

namespace {

// One row a macro moves. The key must match a row at index 16 or above in the drum parameter
// table. makeModels turns spread into a lo..hi range around that row's preset value and clips the
// range to 0..1.
struct Target {
    const char* key;
    float spread;  // the macro moves the row by this much either way
};

// One named macro slot. A slot may drive several rows, and each row becomes its own Macro line
// carrying the same slot number.
struct Macro {
    const char* name;
    std::vector<Target> targets;
};

// One preset. Its settings are applied after kindSettings, so they override both the table
// defaults and the kind's layer strings. macros must hold exactly eight entries, or makeModels
// fails for this model.
struct ModelRecipe {
    const char* instrument;
    const char* model;
    const char* settings;  // "Key=value ..." over the layer rows' defaults
    std::vector<Macro> macros;
    const char* pitchKey;  // null: not pitched
    const char* summary;
};

// Macro sets by kind.
std::vector<Macro> kickMacros() {
    // The order of the entries is the slot number written to the macro map, 0 to 7. Every key here
    // must be a known row, or makeModels stops with "unknown macro target".
    return {{"Pitch", {{"KFreq", 0.3f}}},        {"Decay", {{"KDecay", 0.25f}}},
            {"Punch", {{"KPunch", 0.4f}, {"KAttack", 0.4f}, {"KPitchSpeedTweak", 0.5f}}},
            {"Click", {{"KClick", 0.6f}, {"KHarm05", 0.4f}}},
            {"Sweep", {{"KStartFreq", 0.3f}}},   {"Speed", {{"KPitchSpeed", 0.4f}}},
            {"Drive", {{"KDist", 0.6f}}},        {"Harmonics", {{"KHarm", 0.5f}, {"KHarmDecay", 0.4f}}}};
}
// Used by the two Kick models that kindSettings builds on kNine instead of the kick layer, so
// every target is an MK9 row.
std::vector<Macro> nineMacros() {
    return {{"Pitch", {{"MK9Freq", 0.3f}}},        {"Decay", {{"MK9Decay", 0.25f}}},
            {"Attack", {{"MK9HiLev", 0.4f}, {"MK9PulseLev", 0.4f}, {"MK9NoiseLev", 0.5f}}}, {"Body", {{"MK9BodyLevel", 0.3f}}},
            {"Sweep", {{"MK9StartFreq", 0.3f}}},   {"Speed", {{"MK9PitchSpeed", 0.4f}}},
            {"Drive", {{"MK9Sat", 0.4f}, {"MK9PostSat", 0.4f}}}, {"Tone", {{"MK9Alpha", 0.4f}, {"MK9MidLev", 0.3f}}}};
}
// Mixes body (MKt) and noise (MGn) rows. Decay, Drop and Attack each move two rows, so those slots
// write two Macro lines each.
std::vector<Macro> snareMacros() {
    return {{"Tune", {{"MKtFreq", 0.1f}}},       {"Body", {{"MKtLevel", 0.4f}}},
            {"Snappy", {{"MGnLevel", 0.3f}}},   {"Decay", {{"MGnDecay", 0.2f}, {"MKtDecay", 0.2f}}},
            {"Colour", {{"MGnDensity", 0.4f}}}, {"Ring", {{"MKtHarmLevel", 0.5f}}},
            {"Drop", {{"MKtPitch", 0.3f}, {"MKtPitchDecay", 0.6f}}}, {"Attack", {{"MGnSpike", 0.4f}, {"MKtSpike", 0.4f}}}};
}
// Every target is on the noise layer, which is the only layer kindSettings switches on for claps.
// Spacing and Claps have the narrowest spreads in this file, 0.15 and 0.11, so they stay close to
// each model's value.
std::vector<Macro> clapMacros() {
    return {{"Spacing", {{"MGnGrainSpeed", 0.15f}}}, {"Claps", {{"MGnGrainSpeedEnvDepth", 0.11f}}},
            {"Tail", {{"MGnGrainDecay", 0.3f}}},      {"Tone", {{"MGnMidFreq", 0.4f}}},
            {"Width", {{"MGnBandWidth", 0.4f}}},      {"Ring", {{"MGnFilterReso", 0.6f}}},
            {"Colour", {{"MGnDensity", 0.4f}}},       {"Decay", {{"MGnDecay", 0.25f}}}};
}
// Shared by all Hi-Hat models. Targets split between the noise (MGn) and sample (MSm1) layers that
// kHatNoise and kHatMetal switch on.
std::vector<Macro> hatMacros() {
    return {{"Decay", {{"MGnDecay", 0.2f}, {"MSm1Decay", 0.2f}}}, {"Tone", {{"MGnMidFreq", 0.3f}}},
            {"Tune", {{"MSm1Tune", 0.4f}}},                       {"Metal", {{"MSm1Level", 0.3f}}},
            {"Noise", {{"MGnLevel", 0.3f}}},                      {"Bright", {{"MSm1FilterFreq", 0.3f}}},
            {"Band", {{"MGnDensity", 0.4f}}},                     {"Ring", {{"MGnFilterReso", 0.6f}}}};
}
// Identical to hatMacros except for slot 7, which is Spread on MGnTune instead of Ring on
// MGnFilterReso.
std::vector<Macro> cymbalMacros() {
    return {{"Decay", {{"MGnDecay", 0.2f}, {"MSm1Decay", 0.2f}}}, {"Tone", {{"MGnMidFreq", 0.3f}}},
            {"Tune", {{"MSm1Tune", 0.4f}}},                       {"Metal", {{"MSm1Level", 0.3f}}},
            {"Noise", {{"MGnLevel", 0.3f}}},                      {"Bright", {{"MSm1FilterFreq", 0.3f}}},
            {"Band", {{"MGnDensity", 0.4f}}},                     {"Spread", {{"MGnTune", 0.4f}}}};
}
// For toms and most percussion models. Every target is a modal-layer (MKt) row, even though
// kindSettings also switches on the tone layer for these kinds.
std::vector<Macro> modalMacros() {
    return {{"Tune", {{"MKtFreq", 0.08f}}},       {"Decay", {{"MKtDecay", 0.25f}}},
            {"Drop", {{"MKtPitch", 0.3f}, {"MKtPitchDecay", 0.6f}}}, {"Overtones", {{"MKtHarmLevel", 0.5f}}},
            {"Tone", {{"MKtHarmHigh", 0.3f}, {"MKtHarmDamp", 0.3f}}}, {"Attack", {{"MKtSpike", 0.5f}}},
            {"FM", {{"MKtFM", 0.4f}}},            {"Drive", {{"MKtDist", 0.5f}}}};
}
// Body reaches MKtLevel, a modal-layer row. The models that use this set (Stick, Cowbell, Clave)
// get both the modal and tone layers from kindSettings.
std::vector<Macro> toneMacros() {
    return {{"Tune", {{"MRmFreq1", 0.05f}}},       {"Decay", {{"MRmDec1", 0.3f}, {"MRmDec2", 0.3f}}},
            {"Ring", {{"MRmDec3", 0.3f}}},         {"Drive", {{"MRmClip", 0.3f}}},
            {"Bright", {{"MRmLP", 0.3f}}},         {"Low", {{"MRmHP", 0.3f}}},
            {"Body", {{"MKtLevel", 0.4f}}},        {"Noise", {{"MRmNoise", 0.5f}}}};
}
// Used by Tambourine and Shaker. Jingle moves MSm1Level, and those two models switch the sample
// layer on in their own settings.
std::vector<Macro> shakerMacros() {
    return {{"Decay", {{"MGnDecay", 0.25f}}},      {"Tone", {{"MGnMidFreq", 0.3f}}},
            {"Speed", {{"MGnGrainSpeed", 0.2f}}},  {"Grain", {{"MGnGrainDecay", 0.3f}}},
            {"Noise", {{"MGnLevel", 0.3f}}},       {"Band", {{"MGnDensity", 0.4f}}},
            {"Ring", {{"MGnFilterReso", 0.6f}}},   {"Jingle", {{"MSm1Level", 0.3f}}}};
}

// Common layer settings.
const char* const kKick = "KOn=1 KLevel=0.72 KHold=0.12 KDecay=0.38 KFreq=0.3 KStartFreq=0.55 KPitchSpeed=0.5 ";
// Each layer string ends in a space so the strings can be joined directly. apply splits on single
// spaces and skips the empty items this leaves.
const char* const kNine = "MK9On=1 MK9Level=0.7 MK9Hold=0.1 MK9Decay=0.35 MK9Freq=0.3 MK9StartFreq=0.5 MK9NoiseLev=0.3 MK9NoiseDec=0.9 MK9NoiseLP=0.8 ";
const char* const kSnareBody = "MKtOn=1 MKtLevel=0.75 MKtFreq=0.16 MKtDecay=0.25 MKtRelease=0.3 MKtAttack=0 MKtHarmLevel=0.6 MKtPitch=0.1 ";
// Appended after kSnareBody, so snares run the body and noise layers together.
const char* const kSnareNoise =
    "MGnOn=1 MGnLevel=0.7 MGnHold=0.02 MGnDecay=0.45 MGnMidFreq=0.6 MGnBandWidth=0.9 MGnGrainMode=0 MGnGrainSpeedEnvDepth=0 "
    "MGnGrainDecay=0.55 MGnDensity=0.75 MGnSpike=0.5 ";
// The clap's grain settings. The recipes vary MGnGrainSpeedEnvDepth around the 0.34 set here.
const char* const kClap =
    "MGnOn=1 MGnLevel=0.8 MGnHold=0 MGnDecay=0.55 MGnMidFreq=0.55 MGnBandWidth=0.6 MGnBandpass=0.6 MGnGrainMode=0 "
    "MGnGrainSpeed=0.62 MGnGrainSpeedVari=0.2 MGnGrainSpeedEnvDepth=0.34 MGnGrainSpeedDecay=0.5 MGnGrainDecay=0.35 "
    "MGnDensity=0.6 MGnSpike=0.5 ";
// Used for hats, rides and crashes, always followed by kHatMetal.
const char* const kHatNoise =
    "MGnOn=1 MGnLevel=0.6 MGnHold=0 MGnDecay=0.25 MGnMidFreq=0.85 MGnBandWidth=0.5 MGnGrainMode=0 MGnGrainSpeedEnvDepth=0 "
    "MGnGrainDecay=0.4 MGnDensity=1 MGnSpike=0.5 ";
const char* const kHatMetal =
    "MSm1On=1 MSm1Sample=0 MSm1Level=0.28 MSm1Hold=0 MSm1Decay=0.2 MSm1HoldDecay=0.2 MSm1FilterFreq=0.6 MSm1FadeIn=0 ";
// Toms and percussion start from this modal base. Each model's own settings add its frequency,
// decay and pitch values.
const char* const kModal = "MKtOn=1 MKtLevel=0.8 MKtAttack=0 MKtRelease=0.4 ";
// Only switches the MRm layer on. Its other rows keep their table defaults unless a model sets
// them.
const char* const kTone = "MRmOn=1 ";

// Builds a new list on each call. Entry order is the order of the ModelContent items in the output
// and in the help listing. A non-null pitchKey names the row written as the Pitch line.
std::vector<ModelRecipe> recipes() {
    return {
        // Kicks: a kick layer (or the nine kick), body 40-60 Hz.
        {"Kick", "Hybrid", "", kickMacros(), "KFreq", "swept sine kick with a touch of harmonics"},
        {"Kick", "Trancy", "KFreq=0.4 KDecay=0.34 KStartFreq=0.6 KPunch=0.8", kickMacros(), "KFreq", "tight, punchy kick"},
        {"Kick", "Vintage", "MK9NineMode=0.33 MK9Freq=0.25 MK9Decay=0.4", nineMacros(), "MK9Freq", "soft analogue kick"},
        {"Kick", "Classic", "MK9NineMode=0.7 MK9Freq=0.35", nineMacros(), "MK9Freq", "tight analogue kick with attack noise"},
        {"Kick", "Hard 1", "KFreq=0.45 KDist=0.35 KPunch=0.9", kickMacros(), "KFreq", "hard kick, mild distortion"},
        {"Kick", "Hard 2", "KFreq=0.5 KDist=0.5 KDistType=1", kickMacros(), "KFreq", "hard kick, alternative shaper"},
        {"Kick", "Clipped", "KFreq=0.4 KDist=0.5", kickMacros(), "KFreq", "clipped kick"},
        {"Kick", "Driven", "KFreq=0.35 KDist=0.55 KRumble=0.3", kickMacros(), "KFreq", "driven kick with rumble"},
        {"Kick", "Realish A", "KFreq=0.3 KStartFreq=0.45 KHarm=0.3", kickMacros(), "KFreq", "acoustic-like kick"},
        {"Kick", "Realish B", "KFreq=0.55 KStartFreq=0.4 KHarm=0.2 KClick=0.3", kickMacros(), "KFreq", "acoustic-like kick, higher"},
        // Snares: modal body plus noise.
        {"Snare", "Vintage", "", snareMacros(), nullptr, "body and noise"},
        {"Snare", "Classic", "MKtFreq=0.19 MGnMidFreq=0.7", snareMacros(), nullptr, "brighter body and noise"},
        {"Snare", "Realish", "MKtSpectrum=1 MGnDecay=0.5", snareMacros(), nullptr, "acoustic-like snare"},
        {"Snare", "Ringy", "MKtDecay=0.4 MKtHarmLevel=0.9", snareMacros(), nullptr, "ringing body"},
        {"Snare", "Comp A", "MGnLevel=0.8 MKtLevel=0.6", snareMacros(), nullptr, "noisy snare"},
        {"Snare", "Comp B", "MGnMidFreq=0.5 MKtFreq=0.14", snareMacros(), nullptr, "darker snare"},
        {"Snare", "Bandpass", "MGnBandpass=0.9 MGnBandWidth=0.6", snareMacros(), nullptr, "band-passed snare"},
        // Claps: Count mode, 3 to 5 grains.
        {"Clap", "Noisy", "MGnGrainSpeedEnvDepth=0.3", clapMacros(), nullptr, "three-hand clap"},
        {"Clap", "Clappy", "MGnGrainSpeedEnvDepth=0.45 MGnBandpass=0.2", clapMacros(), nullptr, "five-hand clap"},
        {"Clap", "Clicky", "MGnGrainSpeedEnvDepth=0.25 MGnGrainDecay=0.25", clapMacros(), nullptr, "three-hand short clap"},
        // Hi-hats: noise and sample layers, closed.
        {"Hi-Hat", "Vintage", "", hatMacros(), nullptr, "closed hat"},
        {"Hi-Hat", "Noisy", "MGnLevel=0.7 MSm1Level=0.2", hatMacros(), nullptr, "noisy closed hat"},
        {"Hi-Hat", "Classic", "MSm1Sample=0.14", hatMacros(), nullptr, "metallic closed hat"},
        {"Hi-Hat", "Classic 2", "MSm1Sample=0.2 MGnDecay=0.2", hatMacros(), nullptr, "short closed hat"},
        {"Hi-Hat", "Electric", "MSm1Clip=0.5 MSm1ClipLPFreq=0.8", hatMacros(), nullptr, "clipped square hat"},
        {"Hi-Hat", "Complex", "MSm1Sample=0.27 MGnSpektrum=0.2", hatMacros(), nullptr, "open-band metal hat"},
        {"Hi-Hat", "Bandpass", "MGnBandpass=0.9 MGnBandWidth=0.7", hatMacros(), nullptr, "band-passed hat"},
        // Rides: noise and sample layers, long.
        {"Ride", "Classic", "MGnSpektrum=0.4 MGnDecay=0.75 MGnHold=0.1 MGnGrainMode=1 MGnGrainSpeed=1 MSm1Decay=0.7 MSm1Hold=0.1 MSm1HoldDecay=0.8", cymbalMacros(), nullptr, "ride"},
        {"Ride", "Vintage", "MGnSpektrum=0.4 MGnDecay=0.7 MGnGrainMode=1 MGnGrainSpeed=1 MSm1Sample=0.07 MSm1Decay=0.7 MSm1HoldDecay=0.8", cymbalMacros(), nullptr, "darker ride"},
        {"Ride", "Complex", "MGnSpektrum=0.2 MGnDecay=0.7 MGnGrainMode=1 MGnGrainSpeed=1 MSm1Sample=0.2 MSm1Decay=0.72 MSm1HoldDecay=0.8", cymbalMacros(), nullptr, "ride with open-hat metal"},
        {"Ride", "Bandpass", "MGnSpektrum=0.4 MGnBandpass=0.9 MGnDecay=0.7 MGnGrainMode=1 MGnGrainSpeed=1 MSm1Decay=0.7 MSm1HoldDecay=0.8", cymbalMacros(), nullptr, "band-passed ride"},
        // Crashes: noise and sample layers, the one-shot crashes.
        {"Crash", "Vintage", "MSm1Sample=0.34 MSm1Level=0.35 MSm1Decay=0.8 MSm1HoldDecay=0.9 MSm1Hold=0.2 MGnDecay=0.78 MGnGrainMode=2 MGnGrainSpeed=1", cymbalMacros(), nullptr, "crash"},
        {"Crash", "Classic", "MSm1Sample=0.4 MSm1Level=0.35 MSm1Decay=0.8 MSm1HoldDecay=0.9 MSm1Hold=0.2 MGnDecay=0.78 MGnGrainMode=2 MGnGrainSpeed=1", cymbalMacros(), nullptr, "bright crash"},
        {"Crash", "Noisy", "MSm1Sample=0.34 MSm1Level=0.3 MSm1Decay=0.78 MSm1HoldDecay=0.9 MGnLevel=0.8 MGnDecay=0.8 MGnGrainMode=2 MGnGrainSpeed=1", cymbalMacros(), nullptr, "noisy crash"},
        {"Crash", "Complex", "MSm1Sample=0.4 MSm1Level=0.35 MSm1Decay=0.8 MSm1HoldDecay=0.9 MSm1Tune=0.6 MGnDecay=0.78 MGnGrainMode=2 MGnGrainSpeed=1", cymbalMacros(), nullptr, "pitched-up crash"},
        {"Crash", "Bandpass", "MSm1Sample=0.34 MSm1Level=0.35 MSm1Decay=0.8 MSm1HoldDecay=0.9 MGnBandpass=0.9 MGnDecay=0.78 MGnGrainMode=2 MGnGrainSpeed=1", cymbalMacros(), nullptr, "band-passed crash"},
        // Toms: modal and tone layers, pitched.
        {"Tom", "Classic", "MKtFreq=0.09 MKtDecay=0.5 MKtPitch=0.1 MRmLev1=0.3 MRmLev2=0.2 MRmLev3=0.1 MRmFreq1=0.01", modalMacros(), "MKtFreq", "tom"},
        {"Tom", "Realish", "MKtFreq=0.08 MKtDecay=0.55 MKtSpectrum=1 MRmLev1=0.25 MRmLev2=0.2 MRmLev3=0.1 MRmFreq1=0.005", modalMacros(), "MKtFreq", "acoustic-like tom"},
        {"Tom", "Vintage", "MKtFreq=0.1 MKtDecay=0.45 MKtPitch=0.2 MRmLev1=0.3 MRmLev2=0.2 MRmLev3=0.1 MRmFreq1=0.01", modalMacros(), "MKtFreq", "analogue tom"},
        {"Tom", "Pitchy", "MKtFreq=0.11 MKtDecay=0.5 MKtPitch=0.4 MKtPitchDecay=0.5 MRmLev1=0.3 MRmLev2=0.2 MRmLev3=0.1 MRmFreq1=0.015", modalMacros(), "MKtFreq", "tom with a pitch drop"},
        // Percussion: modal and tone layers.
        {"Percussion", "Rim Shot", "MKtFreq=0.45 MKtDecay=0.1 MKtHarmLevel=0.9 MRmFreq1=0.12 MRmDec1=0.2 MRmDec2=0.2 MRmDec3=0.2", modalMacros(), nullptr, "rim shot"},
        {"Percussion", "Stick", "MKtFreq=0.6 MKtDecay=0.05 MKtLevel=0.5 MRmFreq1=0.4 MRmDec1=0.15 MRmDec2=0.15 MRmDec3=0.1", toneMacros(), nullptr, "stick click"},
        {"Percussion", "Rim", "MKtFreq=0.5 MKtLevel=0.65 MKtDecay=0.12 MKtHarmLevel=1 MRmLev1=0.3", modalMacros(), nullptr, "rim"},
        {"Percussion", "Cowbell", "MKtFreq=0.5 MKtLevel=0.4 MKtDecay=0.35 MRmFreq1=0.12 MRmFreq2=0.025 MRmDec1=0.45 MRmDec2=0.45 MRmLev3=0.2", toneMacros(), "MRmFreq1", "cowbell"},
        {"Percussion", "Clave", "MKtFreq=0.8 MKtLevel=0.4 MKtDecay=0.15 MRmFreq1=0.6 MRmDec1=0.25 MRmDec2=0.2 MRmDec3=0.2", toneMacros(), nullptr, "clave"},
        {"Percussion", "Conga Hi", "MKtFreq=0.25 MKtSpectrum=1 MKtDecay=0.4 MRmLev1=0.2 MRmFreq1=0.07", modalMacros(), "MKtFreq", "high conga"},
        {"Percussion", "Conga", "MKtFreq=0.18 MKtSpectrum=1 MKtDecay=0.45 MRmLev1=0.2 MRmFreq1=0.05", modalMacros(), "MKtFreq", "conga"},
        {"Percussion", "Bongo", "MKtFreq=0.35 MKtSpectrum=1 MKtDecay=0.3 MRmLev1=0.2 MRmFreq1=0.1", modalMacros(), "MKtFreq", "bongo"},
        {"Percussion", "Tambourine", "MGnOn=1 MGnLevel=0.5 MGnHold=0.05 MGnDecay=0.4 MGnMidFreq=0.8 MGnDensity=0.9 MGnGrainMode=2 MGnGrainSpeed=0.55 MGnBandpass=0.2 MSm1On=1 MSm1Sample=0.2 MSm1Level=0.25 MSm1Hold=0.05 MSm1Decay=0.35 MSm1HoldDecay=0.4 MKtFreq=0.9 MKtLevel=0.3 MKtDecay=0.3 MRmOn=0", shakerMacros(), nullptr, "tambourine"},
        {"Percussion", "Shaker", "MGnOn=1 MGnLevel=0.6 MGnHold=0.05 MGnDecay=0.35 MGnMidFreq=0.8 MGnDensity=0.9 MGnGrainMode=2 MGnGrainSpeed=0.5 MSm1On=1 MSm1Level=0.15 MSm1Hold=0 MSm1Decay=0.3 MKtOn=0 MRmOn=0", shakerMacros(), nullptr, "shaker"},
        {"Percussion", "Darbuka", "MKtFreq=0.22 MKtSpectrum=1 MKtDecay=0.35 MKtPitch=0.2 MRmLev1=0.2 MRmFreq1=0.06", modalMacros(), "MKtFreq", "darbuka"},
        {"Percussion", "Timpani", "MKtFreq=0.07 MKtDecay=0.65 MKtPitch=0.05 MRmLev1=0.2 MRmFreq1=0.005", modalMacros(), "MKtFreq", "timpani"},
        {"Percussion", "Tabla", "MKtFreq=0.26 MKtDecay=0.45 MKtPitch=0.25 MKtPitchDecay=0.6 MRmLev1=0.2 MRmFreq1=0.08", modalMacros(), "MKtFreq", "tabla"},
        {"Percussion", "FM-Synth", "MKtFreq=0.2 MKtDecay=0.4 MKtFM=0.3 MKtFMModFreq=0.5 MRmLev1=0.2 MRmFreq1=0.05", modalMacros(), "MKtFreq", "FM percussion"},
    };
}

// The layers each kind switches on (before the model's own settings).
std::string kindSettings(const std::string& instrument, const std::string& model) {
    // Vintage and Classic kicks use the nine kick layer, and every other kick uses the kick layer.
    // The layer not used is switched off explicitly, so only one kick layer is on whatever its
    // table default is.
    if (instrument == "Kick") return model == "Vintage" || model == "Classic" ? std::string(kNine) + "KOn=0 " : std::string(kKick) + "MK9On=0 ";
    // Every non-kick kind starts with both kick layers off.
    std::string s = "KOn=0 MK9On=0 ";
    if (instrument == "Snare") return s + kSnareBody + kSnareNoise;
    if (instrument == "Clap") return s + kClap;
    if (instrument == "Hi-Hat") return s + kHatNoise + kHatMetal;
    // These come after kHatNoise, and a later key overwrites an earlier one in apply. So rides and
    // crashes end with MGnDensity 0.85 instead of 1 and MGnMidFreq 0.75 instead of 0.85.
    if (instrument == "Ride" || instrument == "Crash") return s + kHatNoise + kHatMetal + "MGnDensity=0.85 MGnMidFreq=0.75 ";
    // Any instrument not matched above (in the recipes, Tom and Percussion) gets the modal and
    // tone layers. Models such as Shaker then switch layers off again with MKtOn=0 or MRmOn=0 in
    // their own settings.
    return s + kModal + kTone;
}

} // namespace

// Appends one ModelContent per recipe to out. On the first error it returns false and fills error;
// contents already appended stay in out.
bool makeModels(std::vector<ModelContent>& out, std::string& error) {
    // Rows 0 to 15 of the table take no part anywhere below: the key map, the defaults and the
    // preset lines all start at row 16.
    const ParameterInfo* table = Rux::Vy::drumParameterTable();
    std::map<std::string, int32_t> rows;
    for (int32_t i = 16; i < Rux::Vy::kDrumParameterCount; ++i) rows[table[i].key] = i;
    // Parses "Key=value" items separated by spaces into values by row index. An item without '='
    // or with a key not in rows sets error and returns false at once, leaving earlier items of the
    // same text already written.
    auto apply = [&](const std::string& text, std::vector<float>& values) {
        size_t pos = 0;
        while (pos < text.size()) {
            // find returns npos after the last space, and the min with text.size() lets the last
            // item run to the end of the text.
            const size_t end = std::min(text.find(' ', pos), text.size());
            const std::string item = text.substr(pos, end - pos);
            // After the last item pos goes past the end, which ends the loop.
            pos = end + 1;
            // Two spaces in a row produce an empty item, which is skipped.
            if (item.empty()) continue;
            const size_t eq = item.find('=');
            const std::string key = item.substr(0, eq);
            const auto row = rows.find(key);
            if (eq == std::string::npos || row == rows.end()) {
                error = "unknown setting '" + item + "'";
                return false;
            }
            // The text after '=' goes through std::stof. If a key repeats, the last value wins,
            // which is how a model's settings replace its kind's.
            values[static_cast<size_t>(row->second)] = std::stof(item.substr(eq + 1));
        }
        return true;
    };
    for (const ModelRecipe& r : recipes()) {
        // A fresh vector for each model. Rows 0 to 15 stay 0 and are never written; the remaining
        // rows start from the table defaults.
        std::vector<float> values(Rux::Vy::kDrumParameterCount, 0.0f);
        for (int32_t i = 16; i < Rux::Vy::kDrumParameterCount; ++i) values[static_cast<size_t>(i)] = table[i].defaultValue;
        // Kind settings must go first so the model's settings can override them. Because of the
        // short-circuit, a failing kind string stops before the model string is read.
        if (!apply(kindSettings(r.instrument, r.model), values) || !apply(r.settings, values)) {
            // Appends which preset failed to the message apply left, e.g. "unknown setting 'X=1'
            // in Kick/Hybrid".
            error += std::string(" in ") + r.instrument + "/" + r.model;
            return false;
        }
        ModelContent m;
        m.instrument = r.instrument;
        m.model = r.model;
        m.summary = r.summary;
        char line[256];
        for (int32_t i = 16; i < Rux::Vy::kDrumParameterCount; ++i) {
            // One line per row from 16 up, numbered from 0 with six decimals. Row 20 holding 0.38
            // gives "Param 4: 0.380000".
            std::snprintf(line, sizeof line, "Param %d: %.6f\n", i - 16, static_cast<double>(values[static_cast<size_t>(i)]));
            m.preset += line;
        }
        m.macroMap = "ParamOffset\t0\n";
        // Checked before any Macro line is written; a failing model is never pushed to out.
        if (r.macros.size() != 8) {
            error = std::string("not eight macros in ") + r.instrument + "/" + r.model;
            return false;
        }
        // Each Target produces one tab-separated line. The slot is the macro's position in the
        // vector, and several lines can share a slot.
        for (size_t slot = 0; slot < r.macros.size(); ++slot) {
            for (const Target& t : r.macros[slot].targets) {
                const auto row = rows.find(t.key);
                if (row == rows.end()) {
                    error = std::string("unknown macro target ") + t.key;
                    return false;
                }
                // The range is built around the row's final value after both settings strings. One
                // macro set therefore fits every model of a kind.
                const float v = values[static_cast<size_t>(row->second)];
                // Example: KFreq 0.3 with spread 0.3 gives lo 0 and hi 0.6. For Hi-Hat, MGnDensity
                // is 1 (kHatNoise) with spread 0.4, giving lo 0.6 and hi 1.
                const float lo = std::max(v - t.spread, 0.0f), hi = std::min(v + t.spread, 1.0f);
                // def is where the preset value sits inside lo..hi: 0.5 for the KFreq case, 1.0
                // for the clipped MGnDensity case. A zero-width range falls back to 0.5.
                const float def = hi > lo ? (v - lo) / (hi - lo) : 0.5f;
                // The row is written as its absolute table index, not the 16-based number used in
                // the preset lines. The fixed 0 sits between hi and the Def field.
                std::snprintf(line, sizeof line, "Macro\t%zu\tParam\t%d\t%.6f\t%.6f\t0\tDef\t%.6f\t%s\n", slot, row->second,
                              static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(def), r.macros[slot].name);
                m.macroMap += line;
            }
        }
        // Only models with a pitchKey get this line, again with the absolute row index of that
        // key.
        if (r.pitchKey) {
            std::snprintf(line, sizeof line, "Pitch\t%d\n", rows[r.pitchKey]);
            m.macroMap += line;
        }
        out.push_back(std::move(m));
    }
    return true;
}

} // namespace drumkit
