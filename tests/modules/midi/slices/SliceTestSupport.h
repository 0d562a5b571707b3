#pragma once
// The slice sequencer and the REX player under test: rigs with a recorder
// downstream, builders of slice patterns and their stored bytes, the slice
// events the recorder got, and fake REX loops rendered through test entry
// points of the REX renderer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/SampleREX.h"
#include "engine/VyContent.h"
#include "engine/analysis/BeatAnalysis.h"
#include "framework/ruxTypes.h"
#include "modules/midi/slices/RexPlayer.h"
#include "modules/midi/slices/SliceRecords.h"
#include "modules/midi/slices/SliceSequencer.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"
#include "tests/support/TempFolder.h"

namespace slicetests {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;


inline SliceEvent sliceEvent(float position, int32_t slice, float level = 1.0f, uint32_t flags = 0) {
    SliceEvent e;
    e.position = position;
    e.slice = slice;
    e.level = level;
    e.flags = flags;
    return e;
}

// The stored bytes of a variation: count, loop end, events and (unless
// withoutStart) the loop start.
inline std::vector<uint8_t> variationBytes(const std::vector<SliceEvent>& events, float loopEnd = 4.0f,
                                           float loopStart = 0.0f, bool withoutStart = false) {
    const int32_t count = static_cast<int32_t>(events.size());
    std::vector<uint8_t> b(8 + events.size() * 48 + (withoutStart ? 0 : 4));
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopEnd, 4);
    if (count) std::memcpy(b.data() + 8, events.data(), events.size() * 48);
    if (!withoutStart) std::memcpy(b.data() + 8 + events.size() * 48, &loopStart, 4);
    return b;
}

inline std::vector<uint8_t> patternBytes(const SlicePattern& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof(SlicePattern));
}

// A module of type T with a recorder downstream, at 48 kHz and 120 BPM
// (24000 samples a beat), prepared and one block rendered.
template <class T>
struct Rig : ProcessorRig {
    explicit Rig(const char* type) : ProcessorRig(type) {
        module_ = dynamic_cast<T*>(module);
        rig.stream().setTempo(120.0);
        start();
    }
    void renderTo(int64_t sample, int32_t block = 512) {
        while (rig.now() < sample) rig.render(static_cast<int32_t>(std::min<int64_t>(block, sample - rig.now())));
    }
    bool data(int32_t id, const std::vector<uint8_t>& bytes) {
        return module->setData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    template <class V>
    bool value(int32_t id, const V& v) {
        return module->setData(id, &v, static_cast<int32_t>(sizeof(V)));
    }
    std::vector<uint8_t> answer(int32_t id) {
        int32_t size = 0;
        const void* p = module->getData(id, &size);
        const auto* b = static_cast<const uint8_t*>(p);
        return p ? std::vector<uint8_t>(b, b + size) : std::vector<uint8_t>();
    }
    T* module_ = nullptr;
};
using SliceRig = Rig<SliceSequencer>;
using RexRig = Rig<RexPlayer>;

// The long slice events (0x60) the recorder got, with the sample they came at.
struct Slice {
    int64_t sample;
    SliceTriggerEvent event;
};
inline std::vector<Slice> slicesHeard(const RecordingModule& r) {
    std::vector<Slice> out;
    for (const LoggedEvent& e : r.log)
        if (e.bytes[0] == 0x60) {
            Slice s{e.sample, {}};
            std::memcpy(&s.event, e.bytes, sizeof(SliceTriggerEvent));
            out.push_back(s);
        }
    return out;
}

// Every event as (sample, first three bytes).
inline std::vector<std::pair<int64_t, std::vector<uint8_t>>> heads(const RecordingModule& r) { return r.events(3); }

// ---------------------------------------------------------------------------
// Fake REX loops: slice k starts at starts[k] beats; its audio is chosen by
// kinds[k] (0 a low thump, 1 a noisy mid crack, 2 a bright tick), so a beat
// analysis classifies them apart.

struct FakeRex {
    std::vector<float> starts;
    std::vector<int> kinds;
    int32_t sliceFrames = 11025;
};
FakeRex& fakeRex();

// Installs the test entry points for the life of the object and writes a
// file with the REX extension, in a folder of the object's own, for the
// content store to open.
class FakeRexLoop {
public:
    explicit FakeRexLoop(FakeRex loop, const char* name = "loop.rx2");
    ~FakeRexLoop();
    const std::string& path() const { return path_; }

private:
    rux::test::TempFolder folder_;
    std::string path_;
};

} // namespace slicetests
