#pragma once
// The phrase sequencers under test: a module with a recorder downstream,
// builders of phrase records and their binary forms, and readers of the
// notes the recorder got.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyDebug.h"
#include "framework/ruxTypes.h"
#include "platform/DebugOutput.h"
#include "modules/midi/phrases/MonoPhraseRandomize.h"
#include "modules/midi/phrases/MonoPianoRoll.h"
#include "modules/midi/phrases/PhraseRecords.h"
#include "modules/midi/phrases/PolyPhraseModels.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace phrasetests {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

// A poly event from its main fields (pan 0.5, cutoff 1, decay 1).
inline PhraseEvent polyEvent(float time, float length, int32_t note, float level = 0.7f, uint32_t flags = 0) {
    return PhraseEvent{time, length, note, level, 0.5f, 1.0f, 1.0f, flags};
}

inline MonoPhraseEvent monoEvent(float time, float length, int32_t note, float velocity = 1.0f, uint32_t flags = 0) {
    MonoPhraseEvent e{time, length, note, velocity, 0.0f, 0.0f, 1.0f, 1.0f, flags};
    return e;
}

// A phrase record on the heap.
inline std::unique_ptr<PhraseRecord> polyPhrase(const std::vector<PhraseEvent>& events, float loopStart = 0.0f,
                                                float loopEnd = 8.0f) {
    auto r = std::make_unique<PhraseRecord>();
    phrase::clear(*r, loopStart, loopEnd);
    for (const PhraseEvent& e : events) r->events[r->count++] = e;
    return r;
}

inline std::unique_ptr<MonoPhraseRecord> monoPhrase(const std::vector<MonoPhraseEvent>& events, float loopStart = 0.0f,
                                                    float loopEnd = 8.0f) {
    auto r = std::make_unique<MonoPhraseRecord>();
    phrase::clear(*r, loopStart, loopEnd);
    for (const MonoPhraseEvent& e : events) r->events[r->count++] = e;
    return r;
}

template <class Record>
std::vector<int32_t> notesOf(const Record& r) {
    std::vector<int32_t> n;
    for (int32_t i = 0; i < r.count; ++i) n.push_back(r.events[i].note);
    return n;
}

// FNV-1a of the stored bytes of a phrase (header and count events).
template <class Record>
uint64_t fingerprint(const Record& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < phrase::storedSize(r); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The binary form of a phrase: header and events.
template <class Event>
std::vector<uint8_t> phraseBytes(const std::vector<Event>& events, float loopStart, float loopEnd) {
    std::vector<uint8_t> b(12 + sizeof(Event) * events.size());
    const int32_t count = static_cast<int32_t>(events.size());
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopEnd, 4);
    std::memcpy(b.data() + 8, &loopStart, 4);
    if (!events.empty()) std::memcpy(b.data() + 12, events.data(), sizeof(Event) * events.size());
    return b;
}

template <class Record>
std::vector<uint8_t> recordBytes(const Record& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof(Record));
}

// A note the recorder got: the engine's long note (0x60) or a raw note-off.
struct Heard {
    int64_t sample;
    uint8_t status;
    int32_t key;
    int32_t velocity;
    bool operator==(const Heard& o) const {
        return sample == o.sample && status == o.status && key == o.key && velocity == o.velocity;
    }
};

inline std::vector<Heard> heard(const RecordingModule& r, bool offs = true) {
    std::vector<Heard> out;
    for (const LoggedEvent& e : r.log) {
        if (e.bytes[0] == 0x60 || (offs && e.bytes[0] == 0x80))
            out.push_back(Heard{e.sample, e.bytes[0], e.bytes[1], e.bytes[2]});
    }
    return out;
}

inline std::vector<Heard> noteOns(const RecordingModule& r) { return heard(r, false); }

inline std::string describe(const std::vector<Heard>& h) {
    std::string s;
    for (const Heard& x : h)
        s += std::to_string(x.sample) + ": " + std::to_string(x.status) + " " + std::to_string(x.key) + " " +
             std::to_string(x.velocity) + "\n";
    return s;
}

inline int countStatus(const RecordingModule& r, uint8_t status, int32_t data1 = -1) {
    int n = 0;
    for (const LoggedEvent& e : r.log) n += e.bytes[0] == status && (data1 < 0 || e.bytes[1] == data1);
    return n;
}

// A sequencer with a recorder downstream at 48 kHz and 120 BPM (24000
// samples per phrase unit at "1/4 Note"), prepared and one block rendered.
template <class Module>
struct SequencerRig : ProcessorRig {
    explicit SequencerRig(const char* type, float rate = 48000.0f) : ProcessorRig(type, rate) {
        seq = dynamic_cast<Module*>(module);
        rig.stream().setTempo(120.0);
        start();
    }
    // Renders in blocks of 512 until the given absolute sample.
    void renderTo(int64_t sample, int32_t block = 512) {
        while (rig.now() < sample) rig.render(static_cast<int32_t>(std::min<int64_t>(block, sample - rig.now())));
    }
    bool data(int32_t id, const void* bytes, int32_t size) { return module->setData(id, bytes, size); }
    bool data(int32_t id, const std::vector<uint8_t>& bytes) {
        return module->setData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    template <class T>
    bool dataValue(int32_t id, const T& v) {
        return module->setData(id, &v, static_cast<int32_t>(sizeof(T)));
    }
    template <class T>
    T answer(int32_t id, int32_t* sizeOut = nullptr) {
        int32_t size = -7;
        const void* p = module->getData(id, &size);
        if (sizeOut) *sizeOut = size;
        T v{};
        if (p && size >= static_cast<int32_t>(sizeof(T))) std::memcpy(&v, p, sizeof(T));
        return v;
    }
    Module* seq = nullptr;
};

using PolyRig = SequencerRig<PolyPhraseSeq>;
using MonoRig = SequencerRig<MonoPianoRoll>;

inline constexpr int32_t tag(const char (&code)[5]) { return rux::fourCC(code); }

// Captures the engine's debug lines of level 128 while it lives.
class DebugCapture {
public:
    DebugCapture() : mask_(vyDebugMask()) {
        setVyDebugMask(mask_ | 128);
        previous_ = rux::platform::setDebugOutputSink(&DebugCapture::sink, this, &previousContext_);
    }
    ~DebugCapture() {
        rux::platform::setDebugOutputSink(previous_, previousContext_);
        setVyDebugMask(mask_);
    }
    std::string text;

private:
    static void sink(const char* line, void* self) { static_cast<DebugCapture*>(self)->text += line; }
    int mask_;
    rux::platform::DebugOutputSink previous_ = nullptr;
    void* previousContext_ = nullptr;
};

// The float of an engine field of a logged event.
inline float fieldOf(const LoggedEvent& e, int32_t at) {
    float v;
    std::memcpy(&v, e.bytes + at, 4);
    return v;
}

} // namespace phrasetests
