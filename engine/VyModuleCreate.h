#pragma once
// The body every module create function shares: the module is made under its
// parent, which is the owning patch. A DSP parent becomes the module's DSP
// parent and node parent; any other node only its node parent.

#include "framework/ruxNode.h"
#include "framework/zpDSP.h"

namespace Rux::Vy {

template <class Module>
zpDSP* createModuleUnder(rux::Node* parent, zpStreamInfo* streamInfo) {
    auto* dspParent = dynamic_cast<zpDSP_Parent*>(parent);
    auto* module = new Module(dspParent, streamInfo);
    if (parent && !dspParent) {
        module->setParent(parent);
        parent->addChild(module);
    }
    return module;
}

} // namespace Rux::Vy
