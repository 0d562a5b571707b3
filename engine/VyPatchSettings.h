#pragma once
// The settings block a patch hands to each of its parts as data 'Vyps'
// (116 bytes). The patch passes the address of its own block, so a part may
// keep the pointer and read the live values at its next block.

#include <cstddef>
#include <cstdint>

namespace Rux::Vy {

struct PatchPartSettings {
    float knobValues[6];          //   0 Smart Knob 1..6 (Edit1..Edit6)
    int32_t knobChangeCounter;    //  24 increased on every knob change
    int32_t currentKeyswitch;     //  28 -1 none, else 0..31
    float partSendsGain;          //  32 0 while the patch is muted
    float partOutputsGain;        //  36 0 while the patch is muted
    uint8_t partRequest;          //  40 set by a part, read and cleared by getData 137
    uint8_t unused[3];            //  41
    float levelGain;              //  44 from Level, LevelTrim and Mute
    float masterGain;             //  48 from MasterVolume
    float glideTimeFactor;        //  52 from GlideTime
    int32_t monoMode;             //  56 0 "-", 1 Poly, 2 Mono
    int32_t glideMode;            //  60 0 "-", 1 Off, 2 Legato, 3 On
    int32_t lfo1PrimarySource;    //  64
    int32_t lfo1SecondarySource;  //  68
    int32_t lfo1Destination;      //  72 0 none, 2 Pitch, 3 Cutoff, 4 Reso, 5 Amp, 6 Pan
    int32_t lfo1AmplitudeMode;    //  76 0, 3 or 4
    int32_t lfo2PrimarySource;    //  80
    int32_t lfo2SecondarySource;  //  84
    int32_t lfo2Destination;      //  88
    int32_t lfo2AmplitudeMode;    //  92
    float lfo1SourceMix;          //  96
    float lfo1Depth;              // 100
    float lfo2SourceMix;          // 104
    float lfo2Depth;              // 108
    float panModulationOffset;    // 112
};

static_assert(sizeof(PatchPartSettings) == 116, "the 'Vyps' block is 116 bytes");
static_assert(offsetof(PatchPartSettings, knobChangeCounter) == 24);
static_assert(offsetof(PatchPartSettings, currentKeyswitch) == 28);
static_assert(offsetof(PatchPartSettings, partSendsGain) == 32);
static_assert(offsetof(PatchPartSettings, partRequest) == 40);
static_assert(offsetof(PatchPartSettings, levelGain) == 44);
static_assert(offsetof(PatchPartSettings, glideTimeFactor) == 52);
static_assert(offsetof(PatchPartSettings, lfo1PrimarySource) == 64);
static_assert(offsetof(PatchPartSettings, lfo2PrimarySource) == 80);
static_assert(offsetof(PatchPartSettings, lfo1SourceMix) == 96);
static_assert(offsetof(PatchPartSettings, panModulationOffset) == 112);

inline constexpr int32_t kPatchPartSettingsSize = static_cast<int32_t>(sizeof(PatchPartSettings));

} // namespace Rux::Vy
