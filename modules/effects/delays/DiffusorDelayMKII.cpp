/*
 * Declares the second diffusing echo's parameter table and builds the module on the shared
 * DiffusingDelay engine with the mk2 switch on. The table, the row map and both Delay types are
 * handed to the base together, and the base switches the Delay row between the two types on Sync.
 */
#include "modules/effects/delays/DiffusorDelayMKII.h"

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kDiffusorMkIINotes(
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4");
// The free Delay type, 1 to 1000 ms on a squared law; the base uses it while Sync is off.
const zpParameterTypeSquared kDiffusorMkIIMs("%.0f", "ms", 1.0f, 1000.0f);

const ParameterInfo kDiffusorMkIITable[DiffusorDelayMKII::kNumParameters] = {
    {0, "Mix", 0, 0.4f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Delay", 0, 0.4f, "Delay", &kDiffusorMkIINotes, "", 0, nullptr},
    {3, "Fdbk", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "HiDamp", 0, 0.35f, "High Damp", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "LoCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {6, "Pan", 0, 0.5f, "Pan", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {7, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "Diffusion", 0, 0.4f, "Diffusion", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Each field gives the table row its control sits on; the table lists Mix through Diffusion in the
// Rows field order, so every field is its own position 0 to 8.
constexpr DiffusingDelay::Rows kDiffusorMkIIRows{0, 1, 2, 3, 4, 5, 6, 7, 8};

} // namespace

DiffusorDelayMKII::DiffusorDelayMKII(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : DiffusingDelay(parent, streamInfo, true, kDiffusorMkIIRows, &kDiffusorMkIINotes, &kDiffusorMkIIMs) {
    bindParameterTable(kDiffusorMkIITable, kNumParameters, kNumParameters);
}

zpDSP* createDiffusorDelayMKII(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DiffusorDelayMKII>(parent, streamInfo);
}

} // namespace Rux::Vy
