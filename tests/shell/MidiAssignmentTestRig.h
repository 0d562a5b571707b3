#pragma once
// A small DSP tree for the MIDI assignment tests: a root with the modules
// "synth" and "synth/filter" below it, a host-side parent that records the
// values sent to it, and a Qt application for the table's timer.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/zpDSP.h"
#include "shell/InstanceAssignments.h"
#include "tests/shell/ShellTestSupport.h"

namespace shelltest {

// The test program's one application object, shared with the other shell
// tests (which need a GUI application).
inline void ensureQtApplication() { ensureApplication(); }

// A module with eight plain parameters that records the messages it is handed
// (into preallocated storage).
class ProbeModule : public zpDSP {
public:
    explicit ProbeModule(zpDSP_Parent* parent, const char* name) : zpDSP(parent, nullptr) {
        setName(name);
        setParameterTable(kRows, 8, 8);
        calls.reserve(64);
    }

    struct Call {
        bool viaProcessMidi;
        uint8_t status, data1, data2;
    };

    bool processMidi(const uint8_t* m, int32_t, bool) override { return record(true, m); }
    bool midiEvent(const uint8_t* m, int32_t, bool) override { return record(false, m); }

    std::vector<Call> calls;

private:
    bool record(bool viaProcessMidi, const uint8_t* m) {
        if (calls.size() < calls.capacity()) calls.push_back({viaProcessMidi, m[0], m[1], m[2]});
        return true;
    }

    static constexpr ParameterInfo kRows[8] = {
        {0, "p0", 0, 0.0f, "P0", nullptr, "", 0, nullptr}, {1, "p1", 0, 0.0f, "P1", nullptr, "", 0, nullptr},
        {2, "p2", 0, 0.0f, "P2", nullptr, "", 0, nullptr}, {3, "p3", 0, 0.0f, "P3", nullptr, "", 0, nullptr},
        {4, "p4", 0, 0.0f, "P4", nullptr, "", 0, nullptr}, {5, "p5", 0, 0.0f, "P5", nullptr, "", 0, nullptr},
        {6, "p6", 0, 0.0f, "P6", nullptr, "", 0, nullptr}, {7, "p7", 0, 0.0f, "P7", nullptr, "", 0, nullptr},
    };
};

// The host adapter's side: records childParameterChanged.
class HostParent : public ruxPlugin::IDSPParentInterface {
public:
    struct Change {
        ruxPlugin::IDSPInterface* source;
        int32_t index;
        float value;
    };
    HostParent() { changes.reserve(64); }
    bool setData(int32_t, const void*, int32_t) override { return false; }
    const void* getData(int32_t, int32_t* size) override {
        if (size) *size = 0;
        return nullptr;
    }
    int32_t getStateDataId(int32_t) override { return 0; }
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override {
        if (changes.size() < changes.capacity()) changes.push_back({child, index, value});
    }
    void childNotify(ruxPlugin::IDSPInterface*, int32_t) override {}
    std::vector<Change> changes;
};

struct Rig {
    Rig() {
        ensureQtApplication();
        rootCell = &root;
        table = std::make_unique<InstanceAssignments>(&host, &router, &root, &rootCell);
    }

    ProbeModule root{nullptr, "root"};
    ProbeModule synth{&root, "synth"};
    ProbeModule filter{&synth, "filter"};
    ProbeModule router{nullptr, "router"};  // stands in for the Router's DSP interface
    HostParent host;
    ruxPlugin::IDSPInterface* rootCell = nullptr;
    std::unique_ptr<InstanceAssignments> table;

    bool send(uint8_t status, uint8_t data1, uint8_t data2, bool external = true) {
        const uint8_t m[3] = {status, data1, data2};
        return table->processMidi(m, 0, external);
    }
    bool add(int32_t list, ruxPlugin::IDSPInterface* module, int32_t parameter, float min = 0.0f,
             float max = 1.0f, int32_t hostIndex = -1) {
        CCorvexSuiteAssignment a(module, parameter, hostIndex);
        a.min = min;
        a.max = max;
        return table->addAssignment(list, a);
    }
    void armLearn(ruxPlugin::IDSPInterface* module, int32_t parameter) {
        table->setReplaceOnLearn(true);
        table->setLearnPending(CCorvexSuiteAssignment(module, parameter));
    }
};

} // namespace shelltest
