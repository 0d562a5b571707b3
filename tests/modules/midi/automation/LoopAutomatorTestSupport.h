#pragma once
// A destination part for the loop automator tests: one parameter, "Level",
// whose every change is logged with the absolute sample at which it came
// (the part is nested under the automator, so the block is cut at each
// change), and an observer that keeps the notification codes of kind 5.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "framework/ParameterInfo.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace autotest {

struct ValueAt {
    int64_t sample;
    float value;
    bool operator==(const ValueAt& o) const { return sample == o.sample && value == o.value; }
};

class LevelProbe : public zpDSP {
public:
    LevelProbe(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
        static const ParameterInfo table[1] = {{0, "Level", 0, 0.25f, "Level", &zpTypes::percent, "", 0, nullptr}};
        setParameterTable(table, 1, 1);
        log.reserve(1 << 16);
    }
    int32_t process(const ProcessBlockArgs& args) override {
        block_ = midiharness::blockStartSample();
        cursor_ = args.offset + args.numFrames;
        return 0;
    }
    void setParameter(int32_t index, float value) override {
        zpDSP::setParameter(index, value);
        const int64_t start = midiharness::blockStartSample();
        if (log.size() < log.capacity()) log.push_back(ValueAt{start + (block_ == start ? cursor_ : 0), value});
    }
    std::vector<ValueAt> log;

private:
    int64_t block_ = -1;
    int32_t cursor_ = 0;
};

inline zpDSP* createLevelProbe(rux::Node* parent, zpStreamInfo* streamInfo) {
    return Rux::Vy::createModuleUnder<LevelProbe>(parent, streamInfo);
}

inline void registerLevelProbe() {
    midiharness::registerHarnessModules();
    static const bool once = [] {
        Rux::Vy::registerModuleType("AutoLaneProbe", createLevelProbe, Rux::Vy::ModuleKindInstrument);
        return true;
    }();
    (void)once;
}

class CodeObserver : public zpObserver {
public:
    void notify(rux::Node*, int32_t what, int32_t index, float, void*, int32_t) override {
        if (what == 5) codes.push_back(index);
    }
    int count(int32_t code) const {
        int n = 0;
        for (int32_t c : codes) n += c == code;
        return n;
    }
    std::vector<int32_t> codes;
};

} // namespace autotest

inline std::ostream& operator<<(std::ostream& os, const autotest::ValueAt& v) {
    return os << "{" << v.sample << ", " << v.value << "}";
}
