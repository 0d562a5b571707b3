#pragma once
// The effect test rig is shared with the module library's effect tests.
#include "tests/modules/effects/EffectRig.h"
