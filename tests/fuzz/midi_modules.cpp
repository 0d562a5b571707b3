// Every MIDI module of the roster, made by name in a patch with one
// downstream part, fed random events (any status, 1-52 bytes), setData
// blocks, parameter changes and blocks of random length. Nothing may crash,
// note events with keys 0..127 in give keys 0..127 out, and every phrase a
// phrase sequencer accepts keeps its bounds (at most 1024 or 64 events, a
// loop that starts at 0 or later and ends after it, finite times), and every
// step, drum and automation pattern a sequencer accepts keeps its field
// ranges.
//
// Input: byte 0 picks the module; then commands:
//   0: event    - size byte (1..52), then the bytes (data bytes masked to 0..127)
//   1: setData  - id byte (below 100 a data row index or data id, else one of
//                 the known codes), size byte (x 4 bytes), then the bytes;
//                 size byte 255 on a step pattern (26..37) or an automation
//                 pattern (40) gives a whole record (12480, or 3408 and 9552
//                 bytes by the low bit of the count byte that follows): the
//                 count byte's bytes, repeated to fill it
//   2: parameter - index byte, value byte (x / 255)
//   3: block    - frames byte (1..256 x 4)
//   4: idle

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/VyMidiPart.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/phrases/MonoPianoRoll.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "modules/midi/steps/SimpleDrumSequencer.h"
#include "modules/midi/slices/RexPlayer.h"
#include "modules/midi/slices/SliceSequencer.h"

namespace {

using namespace Rux::Vy;

// Set while the module under test is the slice sequencer: its slice events
// (0x60) and the note-offs that end them (0x80) carry byte keys 48 + slice,
// which slice players read above 127 too.
bool sliceKeys = false;

// The downstream part: checks the keys of the note events it gets.
class KeyCheck : public zpDSP {
public:
    using zpDSP::zpDSP;
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        const uint8_t s = m[0];
        const bool note = (s >= 0x10 && s <= 0x1F) || (s == 0x60 && !sliceKeys) || (s >= 0x80 && s <= 0x8F && !sliceKeys) ||
                          (s >= 0x90 && s <= 0x9F);
        if (note && m[1] > 127) {
            std::fprintf(stderr, "output key %d out of range\n", m[1]);
            std::abort();
        }
        return true;
    }
    int32_t process(const ProcessBlockArgs& a) override {
        if (!(*a.flags & BlockFlags::InputSilent)) *a.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
};

// setData ids that carry pointers from the patch itself, never outside data.
bool isPatchPointerId(int32_t id) {
    return id == kDataChainEntry || id == kDataPatchSettings || id == kDataOwningPatch;
}

const int32_t kCodes[] = {
    rux::fourCC("chnk"), rux::fourCC("Vyzz"), rux::fourCC("dfvl"), rux::fourCC("auqu"),
    rux::fourCC("mgrv"), rux::fourCC("acnt"), rux::fourCC("keyr"), rux::fourCC("curp"),
    rux::fourCC("lpfr"), rux::fourCC("grve"), rux::fourCC("carp"), rux::fourCC("scal"),
    rux::fourCC("play"), rux::fourCC("strt"), rux::fourCC("prer"), rux::fourCC("nwgr"),
    rux::fourCC("dmf2"), rux::fourCC("dels"), rux::fourCC("rand"), rux::fourCC("reco"),
    rux::fourCC("patt"), rux::fourCC("imai"), rux::fourCC("untr"), rux::fourCC("stop"),
    rux::fourCC("tran"), rux::fourCC("beat"), rux::fourCC("adds"), rux::fourCC("movs"),
    rux::fourCC("aush"), rux::fourCC("seve"),
};

// The bounds of a phrase the module accepted.
template <class Record>
void checkPhrase(const Record& r) {
    const bool ok = r.count >= 0 && r.count <= Record::kMaxEvents && r.loopStart >= 0.0f &&
                    r.loopEnd > r.loopStart && std::isfinite(r.loopEnd);
    bool finite = true;
    for (int32_t i = 0; i < r.count && ok; ++i)
        finite = finite && std::isfinite(r.events[i].time) && std::isfinite(r.events[i].length);
    if (!ok || !finite) {
        std::fprintf(stderr, "phrase out of bounds: count %d, loop %g..%g\n", r.count, r.loopStart, r.loopEnd);
        std::abort();
    }
}

[[noreturn]] void patternOutOfRange(const char* what, int32_t p) {
    std::fprintf(stderr, "%s pattern %d out of range\n", what, p);
    std::abort();
}

void checkSlicePattern(const SlicePattern& p) {
    bool ok = p.count >= 0 && p.count <= SlicePattern::kMaxEvents && p.loopStart >= 0.0f && p.loopEnd > p.loopStart &&
              p.loopEnd <= 16.0f;
    for (int32_t i = 0; i < p.count && ok; ++i) ok = std::isfinite(p.events[i].position) && std::isfinite(p.events[i].level);
    if (!ok) {
        std::fprintf(stderr, "slice pattern out of bounds: count %d, loop %g..%g\n", p.count, p.loopStart, p.loopEnd);
        std::abort();
    }
}

void checkPhrases(zpDSP* module) {
    if (auto* slices = dynamic_cast<SliceSequencer*>(module)) {
        for (int32_t v = 0; v < 12; ++v) checkSlicePattern(slices->variation(v));
    } else if (auto* rex = dynamic_cast<RexPlayer*>(module)) {
        for (int32_t v = 0; v < RexPlayer::kVariations; ++v) {
            const RexPattern& p = rex->variation(v);
            if (p.count < 0 || p.count > RexPattern::kMaxEvents || !(p.length > 0.0f)) {
                std::fprintf(stderr, "REX pattern out of bounds: count %d\n", p.count);
                std::abort();
            }
        }
    } else if (auto* chords = dynamic_cast<ChordProcessor*>(module)) {
        for (int32_t p = 0; p < kChordPhraseCount; ++p) {
            int32_t size = 0;
            chords->getData(ChordProcessor::RowPhrase1 + p, &size);
            const int32_t count = chords->editPhrase(p).count;
            if (count < 0 || count > kChordPhraseMaxEntries || size != (count + 1) * 12) {
                std::fprintf(stderr, "chord phrase %d out of bounds: count %d, %d bytes\n", p, count, size);
                std::abort();
            }
        }
    } else if (auto* poly = dynamic_cast<PolyPhraseSeq*>(module)) {
        for (int32_t p = 0; p < kPhraseCount; ++p) checkPhrase(poly->phrase(p));
    } else if (auto* mono = dynamic_cast<MonoPianoRoll*>(module)) {
        for (int32_t p = 0; p < kPhraseCount; ++p) checkPhrase(mono->phrase(p));
    } else if (auto* steps = dynamic_cast<MonoStepSequencer*>(module)) {
        // An accepted pattern is one the range checks leave as it is.
        for (int32_t p = 0; p < steps::kStepPatterns; ++p) {
            steps::StepPattern copy = steps->pattern(p);
            if (!steps::sanitizePattern(copy)) patternOutOfRange("step", p);
        }
    } else if (auto* drums = dynamic_cast<SimpleDrumSequencer*>(module)) {
        for (int32_t p = 0; p < drums::kDrumPatterns; ++p) {
            const drums::DrumPattern& d = drums->pattern(p);
            bool ok = std::isfinite(d.length) && d.length > 0.0f;
            for (const drums::DrumLane& l : d.lanes) {
                ok = ok && l.stepCount >= 1 && l.stepCount <= 16 && (l.used == 0 || l.used == 1);
                for (const drums::DrumStep& st : l.steps) ok = ok && (st.flags & ~1) == 0 && st.level >= -1 && st.level <= 2;
            }
            if (!ok) patternOutOfRange("drum", p);
        }
    } else if (auto* automator = dynamic_cast<LoopAutomator*>(module)) {
        automation::AutomationPattern copy = automator->pattern();
        automation::sanitizePattern(copy);
        if (std::memcmp(&copy, &automator->pattern(), sizeof(copy)) != 0) patternOutOfRange("automation", 0);
    }
}

// The size of a whole record that setData id of module takes (0 for none).
size_t wholeRecordSize(zpDSP* module, int32_t id, bool legacy) {
    if (dynamic_cast<MonoStepSequencer*>(module) && id >= 26 && id < 38) return sizeof(steps::StepPattern);
    if (dynamic_cast<LoopAutomator*>(module) && id == 40)
        return legacy ? static_cast<size_t>(automation::kLegacyPatternBytes) : sizeof(automation::AutomationPattern);
    return 0;
}

struct Rig {
    Rig() {
        registerModuleType("FuzzKeyCheck", createModuleUnder<KeyCheck>, ModuleKindInstrument);
        float rate = 48000.0f;
        int32_t block = 1024;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        info.setTempo(120.0);
        bool playing = true;
        info.setPlaying(&playing);
        streams.configure(1024, 2, 2);
    }
    zpStreamInfo info;
    VyStreamManager streams;
    float left[1024] = {};
    float right[1024] = {};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig();
    if (size < 1) return 0;
    int32_t count = 0;
    const MidiModuleRosterEntry* roster = midiModuleRoster(&count);
    if (count <= 0) return 0;
    const MidiModuleRosterEntry& entry = roster[data[0] % count];

    auto patch = std::make_unique<VyPatch>(nullptr, &rig->info, nullptr, nullptr, &rig->streams);
    auto add = [&](const char* type, int32_t nested) -> zpDSP* {
        auto* record = new PartRecord();
        createModuleByName(record, type, patch.get(), &rig->info);
        if (!record->module) {
            delete record;
            return nullptr;
        }
        record->buildParameterEntries();
        const int32_t position = patch->getPartCount();
        if (!patch->insertPartRecord(position, record)) {
            PartRecord::free(record);
            return nullptr;
        }
        if (nested) patch->setPartFlags(position, nested);
        return record->module;
    };
    zpDSP* module = add(entry.name, 1);
    if (!module) return 0;
    sliceKeys = dynamic_cast<SliceSequencer*>(module) != nullptr;
    add("FuzzKeyCheck", 0);
    patch->prepare(nullptr);

    auto render = [&](int32_t frames) {
        float* outs[2] = {rig->left, rig->right};
        rig->streams.beginBlock(nullptr, outs, frames, 0);
        uint32_t flags = 0;
        float** io = rig->streams.getScratchChannels();
        patch->process(ProcessBlockArgs{io, io, frames, &flags, 0});
        rig->streams.endBlock(frames, 0);
        rig->info.advance(frames);
    };
    render(64);

    size_t i = 1;
    auto next = [&]() -> int { return i < size ? data[i++] : -1; };
    int steps = 0;
    while (i < size && steps++ < 256) {
        switch (next() % 5) {
        case 0: {
            const int n = next();
            if (n < 0) break;
            const size_t len = static_cast<size_t>(n % 52 + 1);
            uint8_t event[52] = {};
            for (size_t k = 0; k < len && i < size; ++k) event[k] = data[i++];
            // Keys (and every data byte of raw messages) stay MIDI data bytes.
            for (size_t k = 1; k < 4; ++k) event[k] &= 0x7F;
            module->midiEvent(event, 0, false);
            break;
        }
        case 1: {
            const int which = next();
            const int n = next();
            if (which < 0 || n < 0) break;
            int32_t id = which < 100 ? which : kCodes[static_cast<size_t>(which) % (sizeof(kCodes) / sizeof(kCodes[0]))];
            if (isPatchPointerId(id)) break;
            // The piano roll reads files by path from these ids: no paths from the fuzzer.
            if ((id == 67 || id == 68) && dynamic_cast<MonoPianoRoll*>(module)) break;
            // The step sequencer keeps the target list it is handed (a pointer hand-over);
            // the slice sequencer reads files by path from 60 and 61.
            if (id == 61 && dynamic_cast<MonoStepSequencer*>(module)) break;
            if ((id == 60 || id == 61) && sliceKeys) break;
            const size_t whole = n == 255 && i < size ? wholeRecordSize(module, id, data[i] & 1) : 0;
            const size_t len = whole ? whole : std::min(static_cast<size_t>(n) * 4, size - i);
            // An exact-size copy, so reading past the given size is caught.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[len ? len : 1]);
            if (whole) {
                const size_t count = data[i++];
                const size_t have = std::min(count, size - i);
                for (size_t k = 0; k < whole; ++k) bytes[k] = have ? data[i + k % have] : 0;
                i += have;
            } else {
                if (len) std::memcpy(bytes.get(), data + i, len);
                i += len;
            }
            module->setData(id, len ? bytes.get() : nullptr, static_cast<int32_t>(len));
            checkPhrases(module);
            break;
        }
        case 2: {
            const int index = next();
            const int value = next();
            if (index < 0 || value < 0) break;
            module->setParameter(index % 80, static_cast<float>(value) / 255.0f);
            break;
        }
        case 3: {
            const int frames = next();
            render(frames < 0 ? 64 : (frames % 256 + 1) * 4);
            break;
        }
        default:
            module->idle();
            break;
        }
    }
    render(512);
    module->idle();
    return 0;
}
