#pragma once
// Shared pieces of the step and drum sequencer tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace steptest {

using midiharness::LoggedEvent;

// (sample, status, key, velocity) of the events of a log whose status has
// one of the given high nibbles.
struct Hit {
    int64_t sample;
    int status, key, velocity;
    bool operator==(const Hit& o) const {
        return sample == o.sample && status == o.status && key == o.key && velocity == o.velocity;
    }
};

inline std::vector<Hit> hits(const std::vector<LoggedEvent>& log, std::initializer_list<int> kinds) {
    std::vector<Hit> out;
    for (const LoggedEvent& e : log)
        for (int k : kinds)
            if ((e.bytes[0] & 0xF0) == k) out.push_back(Hit{e.sample, e.bytes[0], e.bytes[1], e.bytes[2]});
    return out;
}

inline std::vector<int> keysOf(const std::vector<Hit>& h) {
    std::vector<int> keys;
    for (const Hit& x : h) keys.push_back(x.key);
    return keys;
}

inline std::vector<int64_t> samplesOf(const std::vector<Hit>& h) {
    std::vector<int64_t> s;
    for (const Hit& x : h) s.push_back(x.sample);
    return s;
}

} // namespace steptest

inline std::ostream& operator<<(std::ostream& os, const steptest::Hit& h) {
    return os << "{" << h.sample << ", 0x" << std::hex << h.status << std::dec << ", " << h.key << ", " << h.velocity
              << "}";
}
