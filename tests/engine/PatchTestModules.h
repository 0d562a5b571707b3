/*
 * Provides the part modules and the fixture that the patch tests share. TestPartModule stores
 * copies of its text and binary data rows and keeps the patch-settings pointer it is handed;
 * ToneSource and GainEffect add processing on top of it. registerModules binds all three classes
 * to type names and kinds. PatchFixture sets up a 48000 Hz stream with 128-frame blocks and a
 * fresh VyPatch for each test, and TearDown checks through liveModules that resetting the patch
 * destroyed every module it created.
 */
#pragma once
// Small part modules for the patch tests of parameters, assignments and state:
// a tone source and a gain effect with typed, list, stepped, text and binary
// parameters, registered under their own type names, and a patch fixture
// that renders blocks through a stream manager.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace patchtest {

using namespace Rux::Vy;

// Constructions minus destructions of TestPartModule and its subclasses; as an inline variable
// there is one counter for every translation unit that includes this header.
inline std::atomic<int> liveModules{0};

// Parameters: 0 Gain (percent), 1 Mode (list "-|Poly|Mono"), 2 Steps
// (integer 0..127), then the data rows 3 Label (text) and 4 Blob (binary).
inline const ParameterInfo kModuleTable[5] = {
    {0, "Gain", 0, 0.5f, "Gain", &zpTypes::percent, "", 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &zpTypes::VyPatch::monoMode, "", 0, nullptr},
    {2, "Steps", 0, 0.0f, "Steps", &zpTypes::VyPatch::keyLowFade, "", 0, nullptr},
    {3, "Label", rux::fourCC("text"), 0.0f, nullptr, nullptr, "", 0, nullptr},
    {4, "Blob", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
};

// Base class for all three registered types, and the player type itself, which has no process
// override here.
class TestPartModule : public zpDSP {
public:
    TestPartModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
        // The 3 matches the three numeric rows (Gain, Mode, Steps) and the 5 the full table, rows
        // 3 and 4 being the data rows.
        setParameterTable(kModuleTable, 3, 5);
        liveModules.fetch_add(1);
    }
    ~TestPartModule() override { liveModules.fetch_sub(1); }

    // Keeps the settings pointer and size without copying, accepts chain entries without storing
    // anything, copies rows 3 and 4 into label and blob, and returns false for every other id.
    bool setData(int32_t id, const void* data, int32_t size) override {
        if (id == kDataPatchSettings) {
            settings = static_cast<const PatchPartSettings*>(data);
            settingsSize = size;
            return true;
        }
        if (id == kDataChainEntry) return true;
        if (id == 3 || id == 4) {
            auto& store = id == 3 ? label : blob;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // A text row given with size 0 is read as a C string and stored with its terminator,
            // so "ab" becomes 3 bytes.
            if (id == 3 && size == 0 && data) size = static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) + 1;
            // A null pointer empties the row, whatever size was passed.
            store.assign(bytes, bytes + (data ? size : 0));
            return true;
        }
        return false;
    }
    // Rows 3 and 4 report their stored size and any other id reports 0; an empty row returns
    // nullptr, just as an unknown id does.
    const void* getData(int32_t id, int32_t* size) override {
        const std::vector<uint8_t>* store = id == 3 ? &label : (id == 4 ? &blob : nullptr);
        *size = store ? static_cast<int32_t>(store->size()) : 0;
        return store && !store->empty() ? store->data() : nullptr;
    }

    std::vector<uint8_t> label, blob;
    // Borrowed: stored as given and never freed here.
    const PatchPartSettings* settings = nullptr;
    int32_t settingsSize = 0;
};

// An instrument: replaces (or adds to) the signal with its Gain value.
class ToneSource : public TestPartModule {
public:
    using TestPartModule::TestPartModule;
    // Adds Gain to every frame of both outputs, starting from 0 when the block asks for cleared
    // outputs, so Gain 0.5 turns a cleared block into all 0.5; both flags are then dropped because
    // the outputs now hold signal.
    int32_t process(const ProcessBlockArgs& a) override {
        const float level = getParameter(0);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < a.numFrames; ++i) {
                float& y = a.outputs[k][a.offset + i];
                y = (*a.flags & BlockFlags::ClearOutputs ? 0.0f : y) + level;
            }
        *a.flags &= ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
        return 0;
    }
};

// An effect: multiplies the signal by twice its Gain value.
class GainEffect : public TestPartModule {
public:
    using TestPartModule::TestPartModule;
    // Silent input returns at once, leaving outputs and flags untouched; otherwise it scales by 2
    // x Gain, so the default 0.5 passes the signal unchanged and 0.25 halves it.
    int32_t process(const ProcessBlockArgs& a) override {
        if (*a.flags & BlockFlags::InputSilent) return 0;
        const float gain = 2.0f * getParameter(0);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < a.numFrames; ++i) a.outputs[k][a.offset + i] *= gain;
        *a.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
};

template <class M>
zpDSP* create(rux::Node* parent, zpStreamInfo* streamInfo) {
    // A parent that is not a zpDSP_Parent reaches the module as a null pointer through the
    // dynamic_cast.
    return new M(dynamic_cast<zpDSP_Parent*>(parent), streamInfo);
}

// Runs in every SetUp, so the same three names are registered once per test.
inline void registerModules() {
    registerModuleType("StateSynth", create<ToneSource>, ModuleKindInstrument);
    registerModuleType("StateGain", create<GainEffect>, ModuleKindEffect);
    registerModuleType("StatePlayer", create<TestPartModule>, ModuleKindPlayer);
}

class PatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registerModules();
        float rate = 48000.0f;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        // Two channels, matching the fixed two-channel loops of ToneSource and GainEffect.
        streams.configure(block, 2, 2);
        left.assign(static_cast<size_t>(block), 0.0f);
        right.assign(static_cast<size_t>(block), 0.0f);
        patch = newPatch();
    }
    void TearDown() override {
        // The patch must go first so that its modules are destroyed before the counter is read.
        patch.reset();
        EXPECT_EQ(liveModules.load(), 0) << "every part module is released with its patch";
    }

    std::unique_ptr<VyPatch> newPatch() {
        // Only the stream info and the stream manager are given; the other three arguments are
        // null.
        return std::make_unique<VyPatch>(nullptr, &info, nullptr, nullptr, &streams);
    }

    // A patch built from state text (the text is copied into an exact-size block).
    std::unique_ptr<VyPatch> patchFrom(const std::string& text) {
        auto p = newPatch();
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // On a failed setState the test is marked failed, but the patch is still returned.
        EXPECT_TRUE(p->setState(bytes.data(), static_cast<int32_t>(bytes.size()), false, false));
        return p;
    }

    static std::string stateOf(VyPatch& p) {
        int32_t size = 0;
        const char* text = p.getState(&size);
        // Exactly size bytes are copied, so no terminator is needed; a null text gives an empty
        // string.
        return text ? std::string(text, static_cast<size_t>(size)) : std::string();
    }

    PartRecord* record(VyPatch& p, int32_t index) {
        // The guard covers only the lookup, and the returned record pointer is used after it is
        // released.
        PartChain::ReadGuard guard(p.partChain);
        return p.partChain.readable()[index].record;
    }
    template <class M = TestPartModule>
    M* module(VyPatch& p, int32_t index) {
        // Yields null when the module is not an M.
        return dynamic_cast<M*>(p.getPartModule(index));
    }

    // One engine block into the host channels.
    void runBlock(VyPatch& p) {
        float* outs[2] = {left.data(), right.data()};
        // left and right reach the stream manager only as host outputs; the patch processes in
        // place on the scratch channels, with flags and offset starting at 0.
        streams.beginBlock(nullptr, outs, block, 0);
        uint32_t flags = 0;
        float** io = streams.getScratchChannels();
        p.process(ProcessBlockArgs{io, io, block, &flags, 0});
        streams.endBlock(block, 0);
    }

    zpStreamInfo info;
    VyStreamManager streams;
    // SetUp sizes the host buffers and the stream manager from this value.
    int32_t block = 128;
    std::vector<float> left, right;
    std::unique_ptr<VyPatch> patch;
};

} // namespace patchtest
