#pragma once
// The set-ups the roster's modules need to make sound: content, a sample or
// switches, given to the rig before the module is made and after its
// parameters are set. Shared by the roster's sweeps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/VyContent.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/drum/DrumSynth.h"
#include "modules/synths/generic/VySynth.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "modules/synths/models/PhysicalModel.h"
#include "modules/synths/vocal/VocalCords.h"
#include "modules/synths/generic/Sampler.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/modules/synths/models/ModelTestSupport.h"

namespace rostersetup {

using namespace Rux::Vy;

inline content& rosterStore() {
    static content* store = new content();
    return *store;
}

// The drum synthesizer with its content folder, every layer on.
inline synthrig::ModuleSetup drumSetup(bool withContent) {
    synthrig::ModuleSetup setup;
    setup.allParameters = true;
    setup.beforeAdd = [](synthrig::InstrumentRig& rig) { rig.patch().contentStore = &rosterStore(); };
    setup.afterParameters = [withContent](synthrig::InstrumentRig&, zpDSP& module) {
        if (withContent) {
            const std::string root = RUX_DRUMKIT_DIR;
            ASSERT_TRUE(module.setData(kDrumDataContentRoot, root.c_str(), static_cast<int32_t>(root.size()) + 1));
        }
        for (int32_t row : {16, 253, 44, 79, 109, 144, 174, 193, 212, 231}) module.setParameter(row, 1.0f);
    };
    return setup;
}

// A sample player with a stereo loop of clicks over a tone loaded.
inline synthrig::ModuleSetup samplePlayerSetup(int32_t contentRow) {
    synthrig::ModuleSetup setup;
    setup.beforeAdd = [](synthrig::InstrumentRig& rig) {
        rig.patch().contentStore = &rosterStore();
        static const bool added = [] {
            auto clicks = synthrig::clicksAt(synthrig::beatFrames(8, 120.0, 48000.0), 48000.0);
            auto tone = synthrig::toneOf(220.0, 48000.0, 0.3f);
            synthrig::addTestSample(rosterStore(), {.name = "roster-loop", .frames = 8 * 24000, .channels = 2,
                                                    .loopEnd = 8 * 24000, .loopLength = 8 * 24000,
                                                    .value = [=](int32_t f, int32_t c) { return clicks(f, c) + tone(f, c); }});
            return true;
        }();
        (void)added;
    };
    setup.afterParameters = [contentRow](synthrig::InstrumentRig&, zpDSP& module) {
        ASSERT_TRUE(module.setData(contentRow, "roster-loop", 12));
        module.idle();
    };
    return setup;
}

// A module that plays one sample by path: a stereo sample in the roster's store.
inline synthrig::ModuleSetup sampleSetup(int32_t dataId) {
    synthrig::ModuleSetup setup;
    setup.beforeAdd = [](synthrig::InstrumentRig& rig) {
        content& store = rosterStore();
        static bool added = false;
        if (!added && (added = true))
            modeltest::addSample(store, {.name = "roster-sample", .frames = 48000, .channels = 2,
                                         .value = modeltest::sineWave(220.0, 48000.0)});
        rig.patch().contentStore = &store;
    };
    setup.afterParameters = [dataId](synthrig::InstrumentRig&, zpDSP& module) {
        ASSERT_TRUE(modeltest::setText(module, dataId, "roster-sample"));
    };
    return setup;
}

inline synthrig::ModuleSetup setupOf(const char* name) {
    if (std::strcmp(name, "DrumSynth") == 0) return drumSetup(true);
    if (std::strcmp(name, "Stretcher") == 0) return samplePlayerSetup(37);
    if (std::strcmp(name, "SlicePlayer") == 0) return samplePlayerSetup(30);
    if (std::strcmp(name, "Preview") == 0) return samplePlayerSetup(6);
    if (std::strcmp(name, "Sampler") == 0) return sampleSetup(Sampler::kContentRow);
    if (std::strcmp(name, "AudioInputSynth") == 0 || std::strcmp(name, "Harmonizer") == 0) {
        synthrig::ModuleSetup setup;  // they play the host's input
        setup.beforeAdd = [](synthrig::InstrumentRig& rig) { rig.setHostInputTone(220.0, 0.3); };
        return setup;
    }
    if (std::strcmp(name, "Scratcher") == 0) return sampleSetup(5);
    if (std::strcmp(name, "PhysicalModel") == 0) return sampleSetup(3);
    if (std::strcmp(name, "TonewheelOrgan") == 0) {
        synthrig::ModuleSetup setup;
        setup.beforeAdd = [](synthrig::InstrumentRig& rig) { rig.patch().contentStore = &rosterStore(); };
        setup.afterParameters = [](synthrig::InstrumentRig&, zpDSP& module) {
            ASSERT_TRUE(modeltest::setText(module, 11, RUX_TONEWHEEL_FILE));
        };
        return setup;
    }
    return {};
}

// The synths with random start phases or noise draw from a generator seeded
// per instance in making order: every render of a comparison gets the same
// seed, so that the renders differ by what the comparison varies alone.
inline void seedAlike(zpDSP* module, uint32_t seed) {
    if (auto* s = dynamic_cast<VySynth*>(module)) s->random().seed(seed);
    if (auto* s = dynamic_cast<VocalCords*>(module)) s->seedRandom(seed);
    if (auto* s = dynamic_cast<AnaloguePoly*>(module)) s->seedRandom(seed);
    if (auto* s = dynamic_cast<PhysicalModel*>(module)) s->random().seed(seed);
    if (auto* s = dynamic_cast<ElectricPianoModel*>(module)) s->random().seed(seed);
}

} // namespace rostersetup
