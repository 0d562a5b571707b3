/*
 * A tempo-locked stereo step gate. Each grid step reads five bytes from the selected pattern and
 * turns them into a gain envelope, a pan position and filter settings. The filter is off, a
 * state-variable low, band or high pass, or a six-stage all-pass phaser. The new step's voice is
 * crossfaded against the previous one. setParameter and setData run on the control side: they
 * store atomics and copy pattern bytes into the atomic mirror live_. startStep and process read
 * only those atomics and mirrors. idle copies groove offsets into grooveMirror_, which shifts step
 * boundaries. prepare must run before process, because it resets the step clock and sets the
 * rate-dependent values.
 */
#include "modules/effects/rhythm/TranceGate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Display type for the Pattern row, numbered 1 to 32; setParameter maps it to an index from 0 to
// 31.
const zpParameterTypeInt kTranceGatePatternNumber("%d", "", 1, 32, 1);
// Pattern names, one per entry of kTranceGateBuiltIns and in the same order; only loadBuiltIns
// attaches them to row 0.
const zpParameterTypeString kTranceGatePatternNames(
    "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|Rand Pan|Shorter|Longer|"
    "Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|Trance 1|Trance 2|Trance 3|Trance 4|Trance 5|"
    "Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|Tech 5|Tech 6");
// Rate choices; the order must match kTranceGateStepsPerQuarter index for index, because
// setParameter uses the chosen index straight into that array.
const zpParameterTypeString kTranceGateRates(
    "1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|1/8 note|1/16 note|1/32 note|"
    "1/2 triplet|1/4 triplet|1/8 triplet|1/16 triplet|1/32 triplet");
// Swing is shown from 50 to 66.67 %, but setParameter stores v * 0.1666667, so the stored value
// stays between 0 and 1/6.
const zpParameterTypeFloat kTranceGateSwing("%.1f", "%", 50.0f, 66.6667f);
// The position of each name is the mode number that process and startStep test: 0 off, 1 LP, 2 BP,
// 3 HP, 4 phaser.
const zpParameterTypeString kTranceGateModes("Off|LP|BP|HP|Phaser");
// LFO wave choices; the order must match kTranceGateLfoSteps.
const zpParameterTypeString kTranceGateLfo(
    "Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|10 steps|11 steps|12 steps|16 steps|"
    "24 steps|32 steps|48 steps|64 steps|96 steps|128 steps|192 steps|256 steps");

// Steps per quarter note for each rate. A 1/16 note gives 4. Dotted lengths are 1.5 times longer,
// so 1/16 dotted gives 4 / 1.5 = 2.667. Triplet lengths are 2/3 as long, so 1/16 triplet gives 6.
constexpr float kTranceGateStepsPerQuarter[15] = {0.3333333f, 0.6666667f, 1.3333334f, 2.6666667f, 5.3333335f,
                                                  0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 0.75f, 1.5f, 3.0f, 6.0f, 12.0f};
// LFO cycle length in steps. Entry 0 makes startStep draw a random LFO value for each step instead
// of following a cosine.
constexpr int32_t kTranceGateLfoSteps[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};

// Rows 0 to 12 are the typed, visible controls. Rows 13 to 44 carry no type; their ids are the
// pattern slots that setData and getData handle as ids 13 to 44.
const ParameterInfo kTranceGateTable[] = {
    {0, "Pattern", 0, 0.0f, "Pattern", &kTranceGatePatternNumber, "", 2, nullptr},
    {1, "Rate", 0, 0.58f, "Rate", &kTranceGateRates, "", 2, nullptr},
    {2, "Swing", 0, 0.0f, "Swing", &kTranceGateSwing, "", 0, nullptr},
    {3, "Attack", 0, 0.25f, "Attack", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Gate", 0, 0.5f, "Hold", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "Release", 0, 0.25f, "Release", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "FilterMode", 0, 0.25f, "Filter Mode", &kTranceGateModes, "", 2, nullptr},
    {7, "Cutoff", 0, 0.5f, "Cutoff", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {8, "Reso", 0, 0.5f, "Resonance", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {9, "EnvMod", 0, 0.5f, "Env Mod", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {10, "LfoMod", 0, 0.0f, "LFO Mod", &zpTypes::Effects::percent, "", 0, nullptr},
    {11, "LfoSteps", 0, 0.0f, "LFO Wave", &kTranceGateLfo, "", 2, nullptr},
    {12, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {13, "Pattern1", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {14, "Pattern2", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {15, "Pattern3", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {16, "Pattern4", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {17, "Pattern5", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {18, "Pattern6", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {19, "Pattern7", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {20, "Pattern8", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {21, "Pattern9", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {22, "Pattern10", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {23, "Pattern11", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {24, "Pattern12", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {25, "Pattern13", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {26, "Pattern14", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {27, "Pattern15", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {28, "Pattern16", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {29, "Pattern17", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {30, "Pattern18", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {31, "Pattern19", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {32, "Pattern20", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {33, "Pattern21", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {34, "Pattern22", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {35, "Pattern23", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {36, "Pattern24", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {37, "Pattern25", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {38, "Pattern26", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {39, "Pattern27", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {40, "Pattern28", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {41, "Pattern29", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {42, "Pattern30", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {43, "Pattern31", 0, 0.0f, "", nullptr, "", 0, nullptr},
    {44, "Pattern32", 0, 0.0f, "", nullptr, "", 0, nullptr},
};

// The built-in patterns: the step count, then 32 steps of five bytes (gate
// length, cutoff, damping, level, pan), in hexadecimal.
const char* const kTranceGateBuiltIns[32] = {
    // Straight
    "104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Pulse
    "104B4B4B604B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B20"
    "4B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B28"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Pumper
    "104B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B284B4B4B4B4B4B684B4B4B4B4B4B4B50"
    "4B4B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B184B4B4B4B4B4B604B4B4B4B4B4B4B48"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Marching
    "10804B4B704B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B284B4B38"
    "4B964B4B584B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B184B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Fader
    "104B4B4B204B4B4B4B204B4B4B4B384B4B4B4B384B4B4B4B4B4B4B4B4B604B4B4B4B684B4B4B4B80"
    "4B4B4B4B964B4B4B4B804B4B4B4B784B4B4B4B584B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B10"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Offbeats
    "104B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B"
    "4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Off+Pan
    "104B4B4B004B4058504B684B4B4B004B4B684B4B304B4B4B004B4B784B4B684B4B4B004B68504B4B"
    "284B4B4B004B60484B4B704B4B4B004B88704B4B284B4B4B004B7068284B68004B4B004B58684B4B"
    "284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // L/R Pan
    "104B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B"
    "964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B"
    "964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // LL/RR Pan
    "044B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B004B"
    "964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B"
    "964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Slow Pan
    "104B4B4B4B964B4B4B4B804B4B4B4B704B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B"
    "204B4B4B4B004B4B4B4B104B4B4B4B184B4B4B4B284B4B4B4B4B4B4B4B4B584B4B4B4B784B4B4B4B"
    "804B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Rand Pan
    "104B4B4B4B784B4B4B4B684B4B4B4B304B4B4B4B284B4B4B4B704B4B4B4B884B4B4B4B784B4B4B4B"
    "284B4B4B4B384B4B4B4B4B4B4B4B4B4B4B4B4B4B784B4B4B4B704B4B4B4B4B4B4B4B4B304B4B4B4B"
    "184B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Shorter
    "10964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B"
    "4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Longer
    "10004B4B4B4B284B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B404B4B4B4B684B4B4B4B964B4B4B"
    "4B004B4B4B4B384B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B304B4B4B4B684B4B4B4B964B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Reverse
    "10784B4B2070584B4B3860384B4B604B204B4B964B00964860384B4B4B4B28604B4B3820784B4B38"
    "20684B4B4B584B4B4B58604B4B4B6868204B4B807000962868704B4B4B4868004B4B386088502020"
    "504B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Random
    "1C584B48602018604B1840406038603068484B608820484B104B3828484800784B38304B184B4B58"
    "204B3068284B6830185868684B4B1888285860684B504B4B20081838600830586060588028603838"
    "4B4B4B80204B40604B784B4B4B964B4B4B4B4B4B4B782828284B4B4B28204B804030704B4B304818"
    "4B584B20684B204B58784B205850184B68384B904B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Keyed 1
    "083838964B2828504B4B3896969660682050504B580020704B6828404B4B6896966060280068504B"
    "504B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Keyed 2
    "10704820704B4B004B004B10884B384B28964B4B4B804B28584B4B4B4B004B18964B284B30684B4B"
    "4B784B28684B004B4B484B30964B284B38804B4B4B964B4B784B4B4B4B004B10964B4B4B38704B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Half Time
    "10964B4B4B7800004B204B9668204B20004B4B304B964B4B4B70004B20384B964B184B18004B4B30"
    "4B9638304B70004B4B284B9658684B20004B4B284B9668204B80004B4B204B9660284B20004B4B30"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // 12-Step
    "0C964B4B6070284B4B4B4B504B4B284B304B4B4B28104B204B4B384B18604B964B707828204B4B4B"
    "4B384B4B4B4B684B4B4B684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Ducked
    "1018284B304B961060584B004B4B284B004B4B4B4B384B4B604B68204B684B004B4B4B4B004B4B4B"
    "4B184B4B4B4B96004B684B004B4B4B4B004B4B4B4B004B4B4B4B304B4B4B4B38204B4B4B80186858"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 1
    "10784B4B4B4B304B4B4B4B4B4B4B4B4B4B4B4B20684B4B4B28284B4B4B4B4B4B4B4B4B4B804B4B4B"
    "4B4B4B4B004B4B4B4B20684B4B4B4B4B784B4B4B4B4B4B4B004B504B4B384B704B4B484B684B4B30"
    "284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 2
    "10964B4B6070004B4B4B20704B4B3810964B4B6078004B4B4B20964B4B6068004B4B4B284B4B4B30"
    "10964B4B6880004B4B4B10964B4B5880004B4B4B28584B4B4B30964B4B6870004B4B4B4B4B4B4B4B"
    "604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 3
    "10964B4B966820284B284B4B4B4B384B964B4B962018184B284B584B4B404B18584B3048604B4B78"
    "28964B4B9670204B4B304B4B4B4B384B964B4B9620184B4B204B4B4B4B484B004B4B304B304B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 4
    "1096287860704B4B284B384B4B4B4B184B4B684B284B4B4B4B589618506870384B28584B4B4B384B"
    "404B4B584B304B4B4B4B304B4B4B4B4B96184B60684B4B304B304B4B504B304B4B684B384B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 5
    "10784B4B4B2000484B407800584B3830404B4B4B70964B4B4B3800584B387018484B4B38584B4B4B"
    "70884B4B4B30284B4B387020604B4B308058684B70104B4B4B3028504B4B60684B4B4B30204B4B4B"
    "604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Trance 6
    "1096684B50289648404B30004B4B4B386896284B3096504B4B48004B4B4B3896964B4B48964B4B4B"
    "38384B4B4B48964B4B4B4B004B4B4B4B4B4B4B4B4B96964B4B4B184B4B4B006048384B5070384B4B"
    "964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 1
    "10680040604B4B284B40584B58484B68967830788000784B286810604B4B5850384B4B4B58084B4B"
    "3880384B4B204B38304B384B58204B4B30684B4B7078484B4B784B284B2860004B4B284B60704B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 2
    "10687068787000380000007000304B200048584B0070784B70680008001000104B50204B70687068"
    "20004B4B2800687028686800284B200018784B284B964B7068280078701800804B4B2868004B4B28"
    "004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 3
    "10004B4B10184B284B4B70004B4B10207870104B70004B4B10284B96304B70004B4B082870604B4B"
    "68004B4B08283828284B68004B4B202878784B4B60004B4B10284B604B4B60004B4B10287830304B"
    "684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 4
    "10965048604B384B584B60284B4B4B709670707088204B4B4078304B4B287096684B506038504B50"
    "40184B4B4B289668405820384B4B4B18284B4B38109658885820184B4B4B30284B4B58404B4B4B68"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 5
    "104B0070304B4B404B30389660284B284B8880602030804B4B304B584B404020584B304040308018"
    "4B4B000040504B3878406818684B50684B800050784B684B4B6820502830604B304B4B5820604B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
    // Tech 6
    "104B4800304B4B284B30384B96284B284B4B38602030804B4B304B184B404020804B304040784B18"
    "4B4B380040504B584B406818184B50684B800050784B4B4B4B6820202830604B304B4B5820604B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B",
};

// Reads one hex character. Any character outside 0-9, A-F and a-f gives 0, so malformed text
// produces zero bytes instead of an error.
inline int tranceGateHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

} // namespace

// Every pattern starts with 16 steps and all remaining bytes set to 75, and each is published to
// live_ at once, so startStep never reads an unset mirror.
TranceGate::TranceGate(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kTranceGateTable, 13, 45);
    for (int32_t p = 0; p < kPatterns; ++p) {
        patterns_[p][0] = 16;
        // In startStep each step byte is divided by 150, so 75 gives 0.5 for gate, damping and
        // pan. Level becomes 75 * 0.0266667 = 2.0; at centre pan that splits to 1.0 per channel.
        std::memset(&patterns_[p][1], 75, kPatternBytes - 1);
        publishPattern(p);
    }
    // Groove offsets are zero until idle first copies real ones, so step boundaries fall exactly
    // on the grid.
    for (auto& o : grooveMirror_) o.store(0.0f, std::memory_order_relaxed);
    groove_.idleCountdown = 1;
}

// The audio side reads patterns only through live_; any change to patterns_ has no audible effect
// until this copy runs.
void TranceGate::publishPattern(int32_t p) {
    for (int32_t b = 0; b < kPatternBytes; ++b) live_[p][b].store(patterns_[p][b], std::memory_order_relaxed);
}

// Replaces all 32 patterns with the built-in text. Byte b is built from characters 2b and 2b+1,
// high nibble first; for example 'A','3' gives 10 * 16 + 3 = 163. Bytes past the end of a string
// are set to 75.
void TranceGate::loadBuiltIns() {
    builtInsLoaded_ = true;
    for (int32_t p = 0; p < kPatterns; ++p) {
        // A built-in pattern counts as unedited, so getData returns nothing for its slot id.
        edited_[p] = false;
        const char* text = kTranceGateBuiltIns[p];
        const size_t length = std::strlen(text);
        for (int32_t b = 0; b < kPatternBytes; ++b) {
            const size_t k = static_cast<size_t>(2 * b);
            // k + 1 < length requires both characters of the pair; an odd trailing character is
            // ignored and that byte becomes 75.
            patterns_[p][b] = k + 1 < length
                                  ? static_cast<uint8_t>(tranceGateHexDigit(text[k]) * 16 + tranceGateHexDigit(text[k + 1]))
                                  : 75;
        }
        publishPattern(p);
    }
    // This instance's row 0 shows the names; other instances keep their numbers.
    setRowType(0, &kTranceGatePatternNames);
}

// Indexes outside the table are ignored. The base class keeps the normalised value, and each case
// then converts rhythmUnit(x) into the value the audio side uses.
void TranceGate::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0: {
            // Rounds to the nearest of 32 patterns: v = 0.5 gives 15.5 + 0.5 = 16. The min keeps v
            // = 1 at 31. The change counter only advances when the index actually changes.
            const int32_t p = std::min(static_cast<int32_t>(31.0f * v + 0.5f), 31);
            if (pattern_.exchange(p, std::memory_order_relaxed) != p)
                changeCounter_.fetch_add(1, std::memory_order_release);
            break;
        }
        case 1:
            // rhythmChoice(v, 14) selects one of the 15 entries.
            rate_.store(kTranceGateStepsPerQuarter[rhythmChoice(v, 14)], std::memory_order_relaxed);
            break;
        case 2:
            // startStep multiplies the increment by 1 + swing on odd grid steps and by 1 - swing
            // on even ones, so even steps last longer.
            swing_.store(v * 0.1666667f, std::memory_order_relaxed);
            break;
        case 3:
            // Ramp speed relative to the step: v = 1 gives 1, so the attack fills the whole step.
            // v = 0.5 gives exp(1.725) ≈ 5.6, so the attack ends about 18 % into the step. v = 0
            // gives about 992, which is nearly instant.
            attackSpeed_.store(std::exp(6.9f * (1.0f - v) * (1.0f - v)), std::memory_order_relaxed);
            break;
        case 4:
            // Maps to -1..1. In startStep a positive hold pushes each step's gate point toward the
            // step end, and a negative hold pulls it toward the start.
            hold_.store(2.0f * v - 1.0f, std::memory_order_relaxed);
            break;
        case 5: {
            // Below 0.1 the curve steepens: v = 0 gives r = -0.3. The per-sample decay rate is
            // exp(6.3 - 6.3r) per second. v = 1 gives a 1 s time constant, v = 0.5 about 43 ms,
            // and v = 0 about 0.28 ms. The result depends on sampleRate at the time of the call.
            const float r = v >= 0.1f ? v : 4.0f * v - 0.3f;
            release_.store(std::exp(-std::exp(6.3f - 6.3f * r) / sampleRate), std::memory_order_relaxed);
            break;
        }
        case 6:
            // Mode numbers are as in kTranceGateModes.
            mode_.store(rhythmChoice(v, 4), std::memory_order_relaxed);
            break;
        case 7: {
            const float a = v - 0.5f;
            // Cutoff offset in log-frequency units, added to K in startStep. a runs from -0.5 to
            // 0.5, so the ends give ±8. v = 0.75 gives (6 + 4) * 0.25 = 2.5. Near the centre the
            // curve is flatter.
            cutoffOffset_.store((24.0f * std::fabs(a) + 4.0f) * a, std::memory_order_relaxed);
            break;
        }
        case 8:
            // Runs from 1 at v = 0 to -1 at v = 1. startStep uses it to bend each step's damping
            // byte, the same way hold bends the gate byte.
            resonance_.store(1.0f - 2.0f * v, std::memory_order_relaxed);
            break;
        case 9:
            // Scales from -1.5 to 1.5. It multiplies d, the log input energy of the finished step,
            // in startStep's K.
            envMod_.store(3.0f * (v - 0.5f), std::memory_order_relaxed);
            break;
        case 10:
            // LFO depth rises quadratically from 0 to 4, in the same log-frequency units as K.
            lfoMod_.store(4.0f * v * v, std::memory_order_relaxed);
            break;
        case 11:
            lfoSteps_.store(kTranceGateLfoSteps[rhythmChoice(v, 20)], std::memory_order_relaxed);
            break;
        case 12:
            // Only a target: process moves mix_ toward it each sample.
            mixTarget_.store(v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

// Ids 13 to 44 write a pattern slot. Id 48 sets the running pattern's step count, id 49 marks the
// running pattern as edited, and kBuiltInId loads the built-ins. Each accepted write publishes to
// live_ or bumps changeCounter_, or both, so the audio side and any observers see the change.
bool TranceGate::setData(int32_t id, const void* data, int32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= 13 && id <= 44) {
        const int32_t p = id - 13;
        // Null or at most one byte resets the slot to the default: 16 steps, bytes of 75. A null
        // pointer with a larger size is refused and the slot keeps its bytes.
        if (size <= 1 || !bytes) {
            if (size > 1) return false;
            patterns_[p][0] = 16;
            std::memset(&patterns_[p][1], 75, kPatternBytes - 1);
            edited_[p] = false;
        } else {
            // The step count must be 1 to kMaxSteps, and the data must fit in kPatternBytes.
            if (bytes[0] < 1 || bytes[0] > kMaxSteps || size > kPatternBytes) return false;
            // Only size bytes are copied; a short write leaves the remaining bytes of the slot as
            // they were.
            std::memcpy(patterns_[p], bytes, static_cast<size_t>(size));
            edited_[p] = true;
        }
        publishPattern(p);
        changeCounter_.fetch_add(1, std::memory_order_release);
        return true;
    }
    if (id == 48) {
        // The running pattern's step count: 1..32, anything else is refused.
        if (!bytes || size < 1 || bytes[0] < 1 || bytes[0] > kMaxSteps) return false;
        // pattern_ is the pattern index last set through parameter 0.
        const int32_t p = pattern_.load(std::memory_order_relaxed);
        patterns_[p][0] = bytes[0];
        publishPattern(p);
        // Falls through to the id 49 handling, so the count change also marks the pattern edited
        // and bumps the counter.
        id = 49;
    }
    // Changes no bytes. It only flags the running pattern as edited, so getData returns it under
    // its slot id, and bumps the change counter.
    if (id == 49) {
        edited_[pattern_.load(std::memory_order_relaxed)] = true;
        changeCounter_.fetch_add(1, std::memory_order_release);
        return true;
    }
    if (id == kBuiltInId) {
        loadBuiltIns();
        return true;
    }
    return false;
}

// n aliases the caller's size, or a local when size is null, so every path can write it without a
// check.
const void* TranceGate::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    // An unedited slot returns nothing with size 0. Ids 50 to 81 return the same 32 patterns
    // unconditionally.
    if (id >= 13 && id <= 44 && edited_[id - 13]) {
        n = kPatternBytes;
        return patterns_[id - 13];
    }
    if (id >= 50 && id <= 81) {
        n = kPatternBytes;
        return patterns_[id - 50];
    }
    // Id 46 reports the current step index, 47 the change counter and 48 the running pattern's
    // step count. Each is written into the single publishedInt_, so the returned pointer's value
    // is replaced by the next such call.
    if (id == 46 || id == 47 || id == 48) {
        if (id == 46) publishedInt_ = stepIndex_.load(std::memory_order_relaxed);
        if (id == 47) publishedInt_ = changeCounter_.load(std::memory_order_acquire);
        if (id == 48) publishedInt_ = patterns_[pattern_.load(std::memory_order_relaxed)][0];
        n = 4;
        return &publishedInt_;
    }
    n = 0;
    return nullptr;
}

// When the groove refresh reports new offsets, all kOffsetCount + 1 values are copied into the
// atomic mirror. startStep reads the mirror up to index 16.
void TranceGate::idle() {
    zpDSP::idle();
    if (groove_.idleRefresh(dspParent_)) {
        for (int32_t i = 0; i <= GrooveOffset::kOffsetCount; ++i)
            grooveMirror_[i].store(groove_.offsets[i], std::memory_order_relaxed);
    }
}

// Tempo is updated on every transport change. The groove's steps per bar are recomputed only when
// flag bit 0x40 is set.
void TranceGate::transportChanged(uint32_t flags, double) {
    updateTempo();
    if (flags & 0x40u) {
        groove_.setQuarterNotesPerBar(tempo().quarterNotesPerBar());
        grooveSteps_.store(groove_.stepsPerBar, std::memory_order_relaxed);
    }
}

// phase_ starts at 1.0 with an increment of 1, so the first processed sample pushes the phase past
// 1 and starts a step at once.
bool TranceGate::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    groove_.setQuarterNotesPerBar(tempo().quarterNotesPerBar());
    grooveSteps_.store(groove_.stepsPerBar, std::memory_order_relaxed);
    phase_ = 1.0;
    increment_ = 1.0;
    attackRamp_ = 1.0;
    holdPoint_ = 0.0;
    current_ = Voice{};
    previous_ = Voice{};
    lastInput_[0] = lastInput_[1] = 0.0f;
    // 628.31854 is 2π * 100. At 48 kHz the base is ln(0.01309) ≈ -4.34, which startStep adds to K
    // for the phaser coefficient.
    phaserBase_ = std::log(628.31854f / sampleRate);
    // A tiny non-zero start, so the first step's energy reading is defined.
    energy_ = 1e-8;
    // Runs after the sample rate is known; the release coefficient computed in setParameter
    // divides by sampleRate.
    replayParameters();
    // Mix starts at its target with no ramp.
    mix_ = mixTarget_.load(std::memory_order_relaxed);
    stepIndex_.store(0, std::memory_order_relaxed);
    return true;
}

// Zeroes the state-variable filter state (band, low and the shared lastInput_), the phaser state,
// or both, in both voices. process calls it after each block for the filter types the current mode
// does not use, so switching modes starts them from silence.
void TranceGate::clearFilters(bool svf, bool phaser) {
    for (Voice* v : {&current_, &previous_}) {
        if (svf) {
            v->band[0] = v->band[1] = v->low[0] = v->low[1] = 0.0f;
        }
        if (phaser) {
            for (auto& ch : v->phaser)
                for (float& s : ch) s = 0.0f;
        }
    }
    if (svf) lastInput_[0] = lastInput_[1] = 0.0f;
}

// Called when phase_ passes 1. The finished voice becomes previous_, which process fades out over
// the new step. current_ is rebuilt from the pattern bytes, the parameters, the LFO and the last
// step's input energy. The increment is set so the phase reaches 1 at the next grid or groove
// boundary.
void TranceGate::startStep(int32_t frameIndex) {
    const float fs = sampleRate;
    const double m = increment_ * energy_;
    // m is roughly the average input power of the last step, because increment_ is about one over
    // its length in samples. 9.21034 = ln(10000), so d = ln(m / 0.0001). m = 0.01 gives d ≈ 4.6.
    // Anything below 1e-4 gives 0.
    const double d = m >= 0.0001 ? std::log(m) + 9.21034 : 0.0;

    // The old voice keeps its filter state and level, so its tail continues through previous_.
    previous_ = current_;
    // The new voice's filters start from zero.
    for (auto& ch : current_.phaser)
        for (float& s : ch) s = 0.0f;
    current_.band[0] = current_.band[1] = current_.low[0] = current_.low[1] = 0.0f;

    const double spq = tempo().samplesPerQuarter(fs);
    // p is the song position in quarter notes at this frame of the block.
    const double p = rhythmGridPosition(streamInfo_) + frameIndex / spq;
    const double rate = rate_.load(std::memory_order_relaxed);
    // Steps are recognised 0.05 quarter notes early.
    auto g = static_cast<int64_t>((p + 0.05) * rate);
    // The cast truncates toward zero, so negative positions are moved one grid step down.
    if (p < 0.0) g -= 1;
    // h is the end of this step in quarters. For rate 4 and p = 2.3: g = int(2.35 * 4) = 9, so h =
    // 10 / 4 = 2.5.
    const double h = static_cast<double>(g + 1) / rate;
    const double fourH = 4.0 * h;
    // s is the sixteenth-note index of h: h = 2.5 gives 4h = 10.0, so s = 10.
    const auto s = static_cast<int64_t>(fourH);
    // A groove step count of 0 cannot happen here (at least 1), and a
    // position before the grid wraps into the bar.
    const int32_t j = rhythmWrapIndex(s, std::max(1, grooveSteps_.load(std::memory_order_relaxed))) & 15;
    // t is the fraction of the way into sixteenth s. j is at most 15, so j + 1 reaches 16 and the
    // mirror needs at least 17 entries.
    const double t = fourH - static_cast<double>(s);
    const double o0 = grooveMirror_[j].load(std::memory_order_relaxed);
    const double o1 = grooveMirror_[j + 1].load(std::memory_order_relaxed);
    // H is the step end shifted by the groove offset, interpolated linearly between sixteenths j
    // and j+1.
    const double H = h + o0 + (o1 - o0) * t;

    phase_ = 0.0;
    attackRamp_ = 0.0;
    const double swing = swing_.load(std::memory_order_relaxed);
    // The increment is one over the samples left until H, scaled by swing. Example: at 120 bpm and
    // 48 kHz spq = 24000; with H - p = 0.2 that is 4800 samples, so the base increment is 1/4800.
    // An odd g with swing 0.1 multiplies it by 1.1.
    double inc = 1.0 / ((H - p) * spq) * ((g & 1) ? 1.0 + swing : 1.0 - swing);
    // A groove that puts H at or behind p, or a non-finite value, would stall or reverse the
    // phase. 0.01 gives a 100-sample step instead.
    if (!(inc > 0.0) || !std::isfinite(inc)) inc = 0.01;
    increment_ = inc;

    const int32_t pattern = std::clamp(pattern_.load(std::memory_order_relaxed), 0, kPatterns - 1);
    // The count byte is clamped to 1..kMaxSteps, so a bad byte cannot push the index outside the
    // pattern.
    const int32_t count = std::clamp<int32_t>(live_[pattern][0].load(std::memory_order_relaxed), 1, kMaxSteps);
    // The grid index wraps into the pattern, so a 12-step pattern cycles every 12 grid steps. Byte
    // k of step u sits at 1 + 5u + k.
    const int32_t u = rhythmWrapIndex(g, count);
    stepIndex_.store(u, std::memory_order_relaxed);
    float b[5];
    for (int32_t k = 0; k < 5; ++k) b[k] = live_[pattern][1 + 5 * u + k].load(std::memory_order_relaxed);

    const float hold = hold_.load(std::memory_order_relaxed);
    const float h0 = b[0] / 150.0f;
    // holdPoint_ is the phase at which release begins. A gate byte of 75 gives h0 = 0.5. hold =
    // 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; hold = -0.5 gives 0.25.
    holdPoint_ = hold >= 0.0f ? h0 + hold * (1.0f - h0) : h0 * (hold + 1.0f);
    const float res = resonance_.load(std::memory_order_relaxed);
    const float e0 = b[2] / 150.0f;
    // The damping byte is bent by resonance the same way, giving E.
    const float E = res >= 0.0f ? e0 + res * (1.0f - e0) : e0 * (res + 1.0f);
    const float pan = b[4] / 150.0f;
    // The level byte times 0.0266667 (1/37.5) is scaled by 1 - (pan - 0.5)². Level 75 at centre
    // gives 2.0. At pan 0 the factor is 0.75, giving 1.5. process then splits it by 1 - pan and
    // pan.
    current_.level = (1.0f - (pan - 0.5f) * (pan - 0.5f)) * b[3] * 0.0266667f;
    current_.pan = pan;

    const int32_t lfoSteps = lfoSteps_.load(std::memory_order_relaxed);
    float lfo = 0.0f;
    // A cosine over the LFO cycle: wrapped index 0 gives -1, and halfway through gives +1. With 0
    // steps, nextRandom() is scaled by 2/32767 and shifted down by 1.
    if (lfoSteps > 0)
        lfo = -std::cos(6.2831853f * static_cast<float>(rhythmWrapIndex(g, lfoSteps)) / static_cast<float>(lfoSteps));
    else
        lfo = static_cast<float>(nextRandom()) * 2.0f / 32767.0f - 1.0f;
    // K is a natural-log frequency; w = exp(K) and f = 100w / fs. Byte 75 with no offsets gives K
    // = 3.45, w ≈ 31.5 and f ≈ 0.066 at 48 kHz.
    const float K = b[1] * 6.9f / 150.0f + cutoffOffset_.load(std::memory_order_relaxed) +
                    lfo * lfoMod_.load(std::memory_order_relaxed) +
                    envMod_.load(std::memory_order_relaxed) * static_cast<float>(d);
    // Starts a fresh energy sum for the next step's d.
    energy_ = 0.0;

    // The first-order all-pass coefficient follows the same K, scaled by phaserBase_ and e^-1.9.
    // It is clamped at -0.99.
    current_.c = std::max(-0.99f, 1.0f - std::exp(K + phaserBase_ - 1.9f));
    // Feedback comes from E, shaped by a bell that peaks at K = 3.9 and is zero once |K - 3.9| ≥
    // √10 ≈ 3.16.
    current_.feedback = (E - 1.0f) * 0.9f * std::max(0.0f, 1.0f - 0.1f * (K - 3.9f) * (K - 3.9f));
    // Depth moves around 0.5, opposite to the feedback.
    current_.depth = 0.5f - 0.175f * current_.feedback;

    // Damping: E = 1 gives q = 1.4 and E = 0 gives 0.07. Cutoffs below w = 1 are held at 1, and
    // the shortfall is added to q instead.
    float q = 1.4f - 1.33f * (1.0f - E * E);
    float w = std::exp(K);
    if (w < 1.0f) {
        q += 1.0f - w;
        w = 1.0f;
    }
    float f = 100.0f * w / fs;
    // The frequency coefficient is kept below 1.95 - 0.8q. When it exceeds that, q is drawn toward
    // 0.74 by up to the full excess and f is re-clamped. In HP mode the level is also divided by 1
    // + excess.
    const float limit = 1.95f - 0.8f * q;
    if (f > limit) {
        const float x = f - limit;
        if (mode_.load(std::memory_order_relaxed) == 3) current_.level /= x + 1.0f;
        q = q + std::min(x, 1.0f) * (0.74f - q);
        f = std::min(f, 1.95f - 0.8f * q);
    }
    current_.f = f;
    current_.q = q;
}

// With no flags nothing happens. Otherwise each sample advances the phase and the attack ramp, and
// starts a step when the phase passes 1. It then decays both voice levels, mixes the chosen filter
// of each voice weighted by gain and pan, and blends the result with the input.
int32_t TranceGate::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const float attack = attackSpeed_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    // While silenceGate holds, the step clock, attack ramp and level decay still run per sample,
    // so the rhythm stays aligned when audio returns. Filters are cleared.
    if (silenceGate(args.flags, args.numFrames)) {
        // The step clock keeps following the song without output.
        mix_ = mixTarget_.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < args.numFrames; ++i) {
            phase_ += increment_;
            attackRamp_ += increment_ * attack;
            if (phase_ > 1.0) startStep(i);
            if (phase_ > holdPoint_) current_.level = current_.level * release + 1e-8f;
            previous_.level = previous_.level * release + 1e-8f;
        }
        clearFilters(true, true);
        return 0;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    const int32_t mode = mode_.load(std::memory_order_relaxed);
    const float target = mixTarget_.load(std::memory_order_relaxed);
    float mixStep = (target - mix_) * smoothingStep;
    // Mix is slewed by a per-sample step. A step below 1e-6, or a NaN, snaps mix_ to the target.
    if (!(std::fabs(mixStep) >= 1e-6f)) {
        mix_ = target;
        mixStep = 0.0f;
    }
    for (int32_t k = 0; k < args.numFrames; ++k) {
        const int32_t i = args.offset + k;
        phase_ += increment_;
        attackRamp_ += increment_ * attack;
        // The attack gain is the ramp capped at 1.
        float a = static_cast<float>(std::min(attackRamp_, 1.0));
        if (phase_ > 1.0) {
            startStep(k);
            // A new step begins silent and ramps up through attackRamp_.
            a = 0.0f;
        }
        float x[2] = {in[0] ? in[0][i] : 0.0f, in[1] ? in[1][i] : 0.0f};
        // In phaser mode a tiny constant is added to both channels before the all-pass chain and
        // the energy sum.
        if (mode == 4) {
            x[0] += 1e-8f;
            x[1] += 1e-8f;
        }
        energy_ += static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1];
        // The previous voice decays every sample. The current one decays only after its hold
        // point. The 1e-8 added keeps both levels from reaching exactly zero.
        previous_.level = previous_.level * release + 1e-8f;
        if (phase_ > holdPoint_) current_.level = current_.level * release + 1e-8f;
        const float gC = a * current_.level;
        // The previous voice also fades linearly with 1 - phase and reaches zero at the end of the
        // new step.
        const auto gP = static_cast<float>((1.0 - phase_) * previous_.level);
        mix_ += mixStep;
        const float mix = mix_;
        const float wC[2] = {gC * (1.0f - current_.pan), gC * current_.pan};
        const float wP[2] = {gP * (1.0f - previous_.pan), gP * previous_.pan};
        float y[2];
        if (mode == 0) {
            // With no filter, gain is applied directly: mix 0 passes x unchanged, and mix 1 gives
            // x times the summed voice gains.
            for (int c = 0; c < 2; ++c) y[c] = x[c] * (1.0f + mix * (wC[c] + wP[c] - 1.0f));
        } else if (mode == 4) {
            for (int c = 0; c < 2; ++c) {
                float wet = 0.0f;
                for (int v = 0; v < 2; ++v) {
                    Voice& voice = v == 0 ? previous_ : current_;
                    float* st = voice.phaser[c];
                    // st[0] holds the previous chain input and st[1..6] the outputs of the six
                    // stages. The last stage output is fed back, scaled by the voice's feedback.
                    float chainIn = x[c] - voice.feedback * st[6];
                    float prevIn = st[0];
                    st[0] = chainIn;
                    for (int s = 1; s <= 6; ++s) {
                        // A first-order all-pass: y = c(y_prev - in) + in_prev. Each stage's
                        // output is the next stage's input.
                        const float yOut = voice.c * (st[s] - chainIn) + prevIn;
                        prevIn = st[s];
                        st[s] = yOut;
                        chainIn = yOut;
                    }
                    // Depth blends the dry input with the chain output before the voice gain is
                    // applied.
                    const float ph = x[c] + voice.depth * (st[6] - x[c]);
                    wet += (v == 0 ? wP[c] : wC[c]) * ph;
                }
                y[c] = x[c] + mix * (wet - x[c]);
            }
        } else {
            for (int c = 0; c < 2; ++c) {
                float wet = 0.0f;
                for (int v = 0; v < 2; ++v) {
                    Voice& voice = v == 0 ? previous_ : current_;
                    // A state-variable filter step driven by the previous and current inputs
                    // together. The high-pass term uses lastInput_, and the band integrator adds
                    // x. lastInput_ is shared by both voices.
                    const float hp = lastInput_[c] - voice.q * voice.band[c] - voice.low[c];
                    voice.band[c] += voice.f * (hp + x[c] + 1e-8f);
                    voice.low[c] += voice.f * voice.band[c];
                    // Mode 1 takes low pass, mode 2 band pass, and mode 3 the high-pass term plus
                    // x.
                    const float o = mode == 1 ? voice.low[c] : (mode == 2 ? voice.band[c] : hp + x[c]);
                    wet += (v == 0 ? wP[c] : wC[c]) * o;
                }
                // The summed filtered signal is halved before blending.
                y[c] = x[c] + mix * (0.5f * wet - x[c]);
            }
            lastInput_[0] = x[0];
            lastInput_[1] = x[1];
        }
        // A missing output channel is skipped, not written.
        if (out[0]) out[0][i] = y[0];
        if (out[1]) out[1][i] = y[1];
    }
    // Clears the state of the filters not used this block, so a later switch to them starts from
    // zero.
    if (mode == 0)
        clearFilters(true, true);
    else if (mode == 4)
        clearFilters(true, false);
    else
        clearFilters(false, true);
    // Runs after the block is written, over this block's output range, with the input-silent flag.
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

// Factory that builds a TranceGate under the given parent node.
zpDSP* createTranceGate(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TranceGate>(parent, streamInfo);
}

} // namespace Rux::Vy
