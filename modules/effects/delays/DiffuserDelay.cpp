/*
 * Registers the diffusing echo: a list of 17 note values, a table of five parameter rows, the
 * mapping of those rows onto DiffusingDelay's roles, and a factory.
 */
#include "modules/effects/delays/DiffuserDelay.h"

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

// One entry per divisor in DiffusingDelay::kDivisors, in the same order. A stored value picks its
// entry through choice(v, 16).
const zpParameterTypeString kDiffuserDelayNotes(
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4");

const ParameterInfo kDiffuserDelayTable[DiffuserDelay::kNumParameters] = {
    {0, "Mix", 0, 0.4f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Delay", 0, 0.4f, "Delay", &kDiffuserDelayNotes, "", 0, nullptr},
    {2, "Fdbk", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "HiDamp", 0, 0.35f, "High Damp", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Diffusion", 0, 0.4f, "Diffusion", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Row numbers for mix, sync, delay, feedback, high damp, low cut, pan, width and diffusion. A -1
// marks a role this module lacks, and setParameter never matches it, since it rejects negative
// indices.
constexpr DiffusingDelay::Rows kDiffuserDelayRows{0, -1, 1, 2, 3, -1, -1, -1, 4};

} // namespace

DiffuserDelay::DiffuserDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : DiffusingDelay(parent, streamInfo, false, kDiffuserDelayRows, &kDiffuserDelayNotes, nullptr) {
    bindParameterTable(kDiffuserDelayTable, kNumParameters, kNumParameters);
}

// Factory called by the module registry.
zpDSP* createDiffuserDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DiffuserDelay>(parent, streamInfo);
}

} // namespace Rux::Vy
