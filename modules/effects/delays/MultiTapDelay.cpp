/*
 * Sets up the five-tap stereo delay as a configuration of MultiTapEngine<2>: its parameter types,
 * a 29-row parameter table, 17 preset tap patterns and the Layout that tells the engine where the
 * Mix, tap and Preset rows sit and which route and filter behaviour to use. The constructor binds
 * the table, then moves the Delay and tap-time rows from the static time type to the instance's
 * own, whose ranges follow Sync and Delay. Parameter mapping, audio and preset lookup all happen
 * in the engine; createMultiTapDelay builds the module under a parent node.
 */
#include "modules/effects/delays/MultiTapDelay.h"

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

// The rows' static time type; each instance points its rows at its own.
const zpParameterTypeDelay kMultiTapDelayTime;
// The engine maps From with choice(v, 4), so these five names are indices 0 to 4; the loop then
// reads at that tap's offset.
const zpParameterTypeString kMultiTapDelayFrom("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// One entry more than From: index 0 (Input) makes the engine inject feedback at offset 0, and
// index n uses tap n's offset.
const zpParameterTypeString kMultiTapDelayTo("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// Seventeen names, one per 20-value block of kMultiTapDelayPresets in the same order; the Preset
// row's value picks the block that getData returns under the Preset data id.
const zpParameterTypeString kMultiTapDelayPresetList(
    "Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|Four Autopan|Five Fade|"
    "Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|Three Slow|Three Early|Three Swung");

// Mix at 7, taps from 8 in steps of four and Preset at 28 are the positions the layout gives the
// engine; within a tap the order on, time, level, pan matches the engine's tap fields. Tap times
// are fractions of the master: unsynced Delay 0.5 is 0.5² × 4 s = 1 s, so tap 1 at 0.25 sits at
// 0.25 s. The Init block repeats these defaults.
const ParameterInfo kMultiTapDelayTable[MultiTapDelay::kNumParameters] = {
    {0, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "From", 0, 1.0f, "From", &kMultiTapDelayFrom, "", 0, nullptr},
    {4, "To", 0, 0.0f, "To", &kMultiTapDelayTo, "", 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {7, "Mix", 0, 0.25f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "Tap1", 0, 1.0f, "Tap 1", &zpTypes::Effects::onOff, "", 0, nullptr},
    {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {12, "Tap2", 0, 1.0f, "Tap 2", &zpTypes::Effects::onOff, "", 0, nullptr},
    {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {16, "Tap3", 0, 1.0f, "Tap 3", &zpTypes::Effects::onOff, "", 0, nullptr},
    {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {20, "Tap4", 0, 1.0f, "Tap 4", &zpTypes::Effects::onOff, "", 0, nullptr},
    {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {24, "Tap5", 0, 1.0f, "Tap 5", &zpTypes::Effects::onOff, "", 0, nullptr},
    {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", &kMultiTapDelayTime, "", 0, nullptr},
    {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {28, "Preset", 0, 0.0f, "Preset", &kMultiTapDelayPresetList, "", 0, nullptr},
};

// Rows 8 to 27 of each preset (per tap: on, time, level, pan), as single-
// precision values as written.
const float kMultiTapDelayPresets[17 * 20] = {
    // "Init"
    1.0f, 0.25f, 1.0f, 0.5f,  1.0f, 0.375f, 1.0f, 0.5f,  1.0f, 0.625f, 1.0f, 0.0f,
    1.0f, 0.75f, 1.0f, 1.0f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "One Tap"
    1.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    // "Ping Pong"
    1.0f, 0.5f, 1.0f, 0.0f,  1.0f, 1.0f, 1.0f, 1.0f,  0.0f, 1.0f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    // "Shuffle"
    1.0f, 0.667f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    // "L-C-R"
    1.0f, 0.333f, 1.0f, 0.0f,  1.0f, 0.667f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 1.0f,
    0.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    // "Four Taps"
    1.0f, 0.25f, 1.0f, 0.5f,  1.0f, 0.5f, 1.0f, 0.5f,  1.0f, 0.75f, 1.0f, 0.5f,
    1.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f,
    // "Four-And Pan"
    1.0f, 0.25f, 0.7f, 0.5f,  1.0f, 0.5f, 1.0f, 0.0f,  1.0f, 0.75f, 1.0f, 0.3f,
    1.0f, 0.875f, 1.0f, 0.7f,  1.0f, 1.0f, 1.0f, 1.0f,
    // "Four Swing Pan"
    1.0f, 0.313f, 0.7f, 0.5f,  1.0f, 0.5f, 1.0f, 0.0f,  1.0f, 0.666f, 1.0f, 0.3f,
    1.0f, 0.813f, 0.7f, 0.7f,  1.0f, 1.0f, 1.0f, 1.0f,
    // "Four Autopan"
    1.0f, 0.25f, 1.0f, 0.0f,  1.0f, 0.5f, 1.0f, 0.5f,  1.0f, 0.75f, 1.0f, 1.0f,
    0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "Five Fade"
    1.0f, 0.125f, 1.0f, 1.0f,  1.0f, 0.25f, 1.0f, 1.0f,  1.0f, 0.375f, 0.7f, 0.7f,
    1.0f, 0.5f, 0.7f, 0.3f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "Checkin' It Out"
    1.0f, 0.125f, 0.7f, 1.0f,  1.0f, 0.25f, 0.7f, 1.0f,  1.0f, 0.375f, 1.0f, 0.5f,
    1.0f, 0.75f, 0.7f, 1.0f,  1.0f, 1.0f, 0.7f, 0.0f,
    // "House Pattern"
    1.0f, 0.25f, 0.7f, 0.5f,  1.0f, 0.5f, 1.0f, 0.7f,  1.0f, 0.625f, 0.7f, 0.5f,
    1.0f, 0.875f, 1.0f, 0.3f,  1.0f, 1.0f, 1.0f, 1.0f,
    // "Gallop Cloud"
    1.0f, 0.438f, 0.7f, 0.5f,  1.0f, 0.6f, 1.0f, 0.7f,  1.0f, 0.775f, 1.0f, 0.0f,
    1.0f, 0.888f, 0.7f, 1.0f,  1.0f, 1.0f, 1.0f, 0.2f,
    // "Three Fast"
    1.0f, 0.125f, 1.0f, 1.0f,  1.0f, 0.25f, 1.0f, 1.0f,  0.0f, 0.75f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "Three Slow"
    1.0f, 0.25f, 1.0f, 1.0f,  1.0f, 0.5f, 1.0f, 1.0f,  0.0f, 0.75f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "Three Early"
    1.0f, 0.25f, 1.0f, 1.0f,  1.0f, 0.75f, 1.0f, 1.0f,  0.0f, 0.75f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,
    // "Three Swung"
    1.0f, 0.313f, 1.0f, 1.0f,  1.0f, 0.813f, 1.0f, 1.0f,  0.0f, 0.75f, 1.0f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f,
};

// A Preset row stored with notification; route changes let the old loop go, the cuts glide and
// the taps choose their line by the route in use.
constexpr MultiTapEngine<2>::Layout kMultiTapDelayLayout{
    -1, 7, 8, 4, 28, 17, kMultiTapDelayPresets, false, true, true, true};

} // namespace

// Layout values in order: no centre row (-1), Mix row 7, first tap row 8, four rows per tap,
// Preset row 28, 17 presets with their table, then the four switches described above it.
MultiTapDelay::MultiTapDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : MultiTapEngine<2>(parent, streamInfo, kMultiTapDelayLayout) {
    // The first 28 rows are public and Preset is the 29th; bindTimeTypes comes after, since it
    // retypes rows of this table and reads its Delay value.
    bindParameterTable(kMultiTapDelayTable, kNumPublic, kNumParameters);
    // Gives this instance its own time types, so instances with different Sync or Delay settings
    // show their own ranges.
    bindTimeTypes();
}

// Builds a MultiTapDelay under the given parent through the shared module creation helper.
zpDSP* createMultiTapDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MultiTapDelay>(parent, streamInfo);
}

} // namespace Rux::Vy
