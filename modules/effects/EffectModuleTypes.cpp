#include "modules/effects/EffectModuleTypes.h"

#include "modules/effects/ChannelRouter.h"
#include "modules/effects/StereoPanTrim.h"

namespace Rux::Vy {

namespace {

// One line per module, in registration order.
const EffectModuleRosterEntry kRoster[] = {
    {"ChannelRouter", createChannelRouter, ModuleKindEffect, 6, 6},
    {"StereoPanTrim", createStereoPanTrim, ModuleKindEffect, 8, 8},
};

} // namespace

const EffectModuleRosterEntry* effectModuleRoster(int32_t* count) {
    if (count) *count = static_cast<int32_t>(sizeof(kRoster) / sizeof(kRoster[0]));
    return kRoster;
}

void registerEffectModuleTypes() {
    for (const EffectModuleRosterEntry& e : kRoster) registerModuleType(e.name, e.create, e.kind);
}

} // namespace Rux::Vy
