/*
 * Builds the five-tap surround delay on top of MultiTapEngine<5>: a 35-row parameter table, a
 * six-entry preset table and a Layout tell the engine where each row sits. The constructor hands
 * the layout to the engine, binds the table and then points the time rows at the instance's own
 * time types. Rows 0 to 6 are the shared controls, 7 and 8 are Center Output and Mix, 9 to 33 are
 * five taps of five rows each, and 34 is the Preset row. createMultiTapSurround leaves the
 * construction to createModuleUnder.
 */
#include "modules/effects/delays/MultiTapSurround.h"

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

// The rows' static time type; each instance points its rows at its own.
const zpParameterTypeDelay kMultiTapSurroundTime;
// From offers only the five taps, while To puts Input first, so a To choice one past a From choice
// names the same tap.
const zpParameterTypeString kMultiTapSurroundFrom("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zpParameterTypeString kMultiTapSurroundTo("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// Its six names must stay in the order of the six 25-value blocks of kMultiTapSurroundPresets and
// match presetCount 6 in the layout.
const zpParameterTypeString kMultiTapSurroundPresetList("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");

// Each entry's first field is its own index, and the tap rows follow the layout's firstTap 9 and
// tapStride 5: field f of tap t (from 0) sits at row 9 + 5t + f, so Tap 3 Pan is 9 + 10 + 3 = 22.
// Center Output at 7 and Mix at 8 match the layout's centre and mix.
const ParameterInfo kMultiTapSurroundTable[MultiTapSurround::kNumParameters] = {
    {0, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "From", 0, 1.0f, "From", &kMultiTapSurroundFrom, "", 0, nullptr},
    {4, "To", 0, 0.0f, "To", &kMultiTapSurroundTo, "", 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {7, "CentreOutput", 0, 0.0f, "Center Output", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "Mix", 0, 0.25f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {9, "Tap1", 0, 1.0f, "Tap 1", &zpTypes::Effects::onOff, "", 0, nullptr},
    {10, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {11, "Tap1Level", 0, 1.0f, "Tap 1 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {12, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {13, "Tap1Rear", 0, 0.0f, "Tap 1 Rear", &zpTypes::Effects::percent, "", 0, nullptr},
    {14, "Tap2", 0, 1.0f, "Tap 2", &zpTypes::Effects::onOff, "", 0, nullptr},
    {15, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {16, "Tap2Level", 0, 1.0f, "Tap 2 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {17, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {18, "Tap2Rear", 0, 0.0f, "Tap 2 Rear", &zpTypes::Effects::percent, "", 0, nullptr},
    {19, "Tap3", 0, 1.0f, "Tap 3", &zpTypes::Effects::onOff, "", 0, nullptr},
    {20, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {21, "Tap3Level", 0, 1.0f, "Tap 3 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {22, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {23, "Tap3Rear", 0, 0.0f, "Tap 3 Rear", &zpTypes::Effects::percent, "", 0, nullptr},
    {24, "Tap4", 0, 1.0f, "Tap 4", &zpTypes::Effects::onOff, "", 0, nullptr},
    {25, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {26, "Tap4Level", 0, 1.0f, "Tap 4 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {27, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {28, "Tap4Rear", 0, 0.0f, "Tap 4 Rear", &zpTypes::Effects::percent, "", 0, nullptr},
    {29, "Tap5", 0, 1.0f, "Tap 5", &zpTypes::Effects::onOff, "", 0, nullptr},
    {30, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", &kMultiTapSurroundTime, "", 0, nullptr},
    {31, "Tap5Level", 0, 1.0f, "Tap 5 Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {32, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &zpTypes::Effects::pan, "", 0, nullptr},
    {33, "Tap5Rear", 0, 0.0f, "Tap 5 Rear", &zpTypes::Effects::percent, "", 0, nullptr},
    {34, "Preset", 0, 0.0f, "Preset", &kMultiTapSurroundPresetList, "", 0, nullptr},
};

// Rows 9 to 33 of each preset (per tap: on, time, level, pan, rear), as
// single-precision values as written ("Four Taps" holds a pan of 1.1).
const float kMultiTapSurroundPresets[6 * 25] = {
    // "Init"
    1.0f, 0.25f, 1.0f, 0.5f, 0.5f,  1.0f, 0.375f, 1.0f, 0.5f, 0.5f,  1.0f, 0.625f, 1.0f, 0.0f, 0.5f,
    1.0f, 0.75f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    // "One Tap"
    1.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    // "Ping-Pong"
    1.0f, 0.5f, 1.0f, 0.0f, 0.5f,  1.0f, 1.0f, 1.0f, 1.0f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    // "Shuffle"
    1.0f, 0.667f, 1.0f, 0.5f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    0.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    // "L-C-R"
    1.0f, 0.25f, 1.0f, 0.0f, 0.0f,  1.0f, 0.5f, 1.0f, 0.5f, 0.0f,  1.0f, 0.75f, 1.0f, 1.0f, 0.0f,
    0.0f, 1.0f, 1.0f, 0.5f, 0.5f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
    // "Four Taps"
    1.0f, 0.25f, 1.0f, 0.0f, 0.0f,  1.0f, 0.5f, 1.0f, 1.1f, 0.0f,  1.0f, 0.75f, 1.0f, 0.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f,  0.0f, 1.0f, 1.0f, 0.5f, 0.5f,
};

// A quiet Preset row; route changes let the old loop go, the cuts glide and
// the taps choose their line by the route in use.
constexpr MultiTapEngine<5>::Layout kMultiTapSurroundLayout{
    7, 8, 9, 5, 34, 6, kMultiTapSurroundPresets, true, true, true, true};

} // namespace

// The engine receives the layout before any row is bound.
MultiTapSurround::MultiTapSurround(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : MultiTapEngine<5>(parent, streamInfo, kMultiTapSurroundLayout) {
    // Only the first 34 rows are public, which leaves row 34, Preset, hidden.
    bindParameterTable(kMultiTapSurroundTable, kNumPublic, kNumParameters);
    // bindTimeTypes repoints rows of the table bound just above, so the two calls must stay in
    // this order.
    bindTimeTypes();
}

// The only way the module is created from outside.
zpDSP* createMultiTapSurround(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MultiTapSurround>(parent, streamInfo);
}

} // namespace Rux::Vy
