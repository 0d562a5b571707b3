// The drum synthesizer's content folder: the recordings under "Noises/",
// and per Instrument and Model a preset (".adss") and a macro map (".adsm")
// under "Content/<Instrument>/<Model>".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/Sample.h"
#include "engine/VyFile.h"
#include "modules/synths/drum/DrumSynth.h"

namespace Rux::Vy {

namespace {

// 1 << 20 is 1,048,576 bytes; a larger text file is rejected rather than read in part.
constexpr int32_t kDrumTextFileLimit = 1 << 20;

// Reads a whole text file through the engine's file hook; false when it
// cannot be opened, is empty or too big.
bool drumReadTextFile(const std::string& path, std::string& text) {
    // With no hook installed, the file counts as unopenable; the unique_ptr deletes the returned
    // file on every return path.
    std::unique_ptr<VyFile> file(vyFileOpenHook ? vyFileOpenHook(path.c_str(), 0) : nullptr);
    if (!file) return false;
    const int32_t size = file->getSize();
    // A negative size and any size over the limit are both refused.
    if (size < 0 || size > kDrumTextFileLimit) return false;
    text.resize(static_cast<size_t>(size));
    // A zero-length file succeeds with empty text, and the read is skipped.
    if (size == 0) return true;
    const int32_t got = file->read(text.data(), size);
    // A short read trims the text to the bytes actually read; a negative count leaves it empty,
    // but the function still returns true.
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return true;
}

// Calls f(line, length) for every line (without its end-of-line bytes) as a
// NUL-terminated copy of at most 1023 characters.
template <class F>
void drumForEachLine(const char* text, size_t length, F&& f) {
    // A longer line is cut to 1023 characters; the rest of it is skipped, because the next start
    // is taken from the line's real end.
    char line[1024];
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
        const size_t n = std::min(end - start, sizeof line - 1);
        std::memcpy(line, text + start, n);
        line[n] = '\0';
        // A NUL inside the line ends it.
        f(line, std::strlen(line));
        // A CR LF pair is consumed as one break; a lone CR or LF is one break. So "a\r\nb" gives
        // "a","b", "a\n\nb" gives "a","","b", and a final newline adds no empty line.
        start = end + (end + 1 < length && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}

// True for the empty string and for lines holding only space, tab, vertical tab or form feed. CR
// and LF never reach it, because lines are already split.
bool drumBlankLine(const char* line) {
    for (const char* p = line; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\v' && *p != '\f') return false;
    return true;
}

// Appended straight after root_ with no separator inserted.
const char* const kDrumNoiseFolder = "Noises/";

} // namespace

// ---------------------------------------------------------------------------
// Text formats

void parseDrumPreset(const char* text, size_t length, DrumPresetRecord& record) {
    // Set even when no line matches, so a readable but empty preset still counts as opened.
    record.presetOpened = true;
    drumForEachLine(text, length, [&](const char* line, size_t) {
        int k = -1;
        float v = -1.0f;
        // Only "Param <int>: <float>" lines count. For example, "Param 3: 0.75" sets values[19] to
        // 0.75 and marks it set.
        if (std::sscanf(line, "Param %d: %f", &k, &v) < 2) return;
        // !(v > -1) also rejects NaN.
        if (k < 0 || !(v > -1.0f)) return;
        // Preset index k lands at 16 + k, so the preset never fills the first 16 slots, and k must
        // stay below count - 16.
        if (k >= kDrumParameterCount - 16) return;
        // Values are clamped to the normalised range.
        record.values[16 + k] = std::clamp(v, 0.0f, 1.0f);
        record.valueSet[16 + k] = true;
    });
}

// Reads the macro map: each Macro line becomes one target in record.targets, and a Pitch line
// selects the pitch parameter.
void parseDrumMacroMap(const char* text, size_t length, DrumPresetRecord& record) {
    record.mapOpened = true;
    long long offset = 0;
    int32_t perSlot[kDrumMacroCount] = {};
    // Per-slot counts start from targets already in the record, so the per-slot cap includes them.
    for (int32_t t = 0; t < record.targetCount; ++t) ++perSlot[record.targets[t].slot];
    drumForEachLine(text, length, [&](const char* line, size_t) {
        int value = 0;
        // A blank line ends a block: the parameter offset goes back to 0.
        if (drumBlankLine(line)) {
            offset = 0;
            return;
        }
        // The offset is added to later Param numbers. For example, "ParamOffset 40" followed by
        // "Macro 2 Param 5 …" targets parameter 45.
        if (std::sscanf(line, "ParamOffset %d", &value) == 1) {
            offset = value;
            return;
        }
        int m = -1, p = -1, curve = -1;
        float min = -1.0f, max = -1.0f, def = -1.0f;
        char name[32] = {};
        // The name is one word, cut to 31 characters.
        const int got = std::sscanf(line, "Macro %d Param %d %f %f %d Def %f %31s", &m, &p, &min, &max, &curve, &def, name);
        // Six fields suffice, so the name is optional and stays empty. A negative macro or curve,
        // a negative summed parameter, or min, max or default at or below -1 rejects the line.
        if (got >= 6 && m >= 0 && offset + p >= 0 && min > -1.0f && max > -1.0f && curve >= 0 && def > -1.0f) {
            const long long param = offset + p;
            // A line that passes the format checks is still dropped when the macro is out of
            // range, the parameter is beyond the count, the slot already has kDrumMacroTargets
            // targets, or the whole table is full.
            if (m < kDrumMacroCount && param < kDrumParameterCount && perSlot[m] < kDrumMacroTargets &&
                record.targetCount < kDrumMacroCount * kDrumMacroTargets) {
                DrumPresetRecord::Target& t = record.targets[record.targetCount++];
                t.slot = m;
                t.param = static_cast<int32_t>(param);
                t.min = std::clamp(min, 0.0f, 1.0f);
                t.max = std::clamp(max, 0.0f, 1.0f);
                t.curve = curve;
                t.defaultValue = std::clamp(def, 0.0f, 1.0f);
                std::memcpy(t.name, name, sizeof t.name);
                t.name[sizeof t.name - 1] = '\0';
                // Counts the new target toward its slot's cap.
                ++perSlot[m];
            }
        }
        // Checked on every line, independent of the Macro parse. The result must fall in
        // 1..count-1, and a later Pitch line overrides an earlier one.
        int q = -1;
        if (std::sscanf(line, "Pitch %d", &q) == 1 && q > 0 && offset + q < kDrumParameterCount && offset + q > 0)
            record.pitchParameter = static_cast<int32_t>(offset + q);
    });
}

// ---------------------------------------------------------------------------
// Presets (housekeeping path)

void DrumSynth::loadPreset() {
    // The pending record is reset first, so nothing from the previous instrument or model survives
    // a missing file.
    DrumPresetRecord& record = *pendingPreset_;
    record = DrumPresetRecord{};
    const int32_t instrument = instrumentShared_.load(std::memory_order_relaxed);
    const int32_t model = modelShared_.load(std::memory_order_relaxed);
    // For example, base becomes root_ + "Content/<instrument>/<model>", and the two extensions are
    // appended to it.
    std::string base = root_ + "Content/" + drumInstrumentName(instrument) + "/" + drumModelName(instrument, model);
    std::string text;
    // The macro map is read only when the preset opened. With no root_, the record stays at its
    // defaults with neither file opened.
    if (!root_.empty() && drumReadTextFile(base + ".adss", text)) {
        parseDrumPreset(text.data(), text.size(), record);
        if (drumReadTextFile(base + ".adsm", text)) parseDrumMacroMap(text.data(), text.size(), record);
    }
    // The names getData answers, as the audio thread will set them.
    std::memset(macroNames_, 0, sizeof macroNames_);
    bool named[kDrumMacroCount] = {};
    // Names are used only when both files opened. For each slot, the first target in file order
    // supplies the name, and later targets for that slot are skipped.
    if (record.presetOpened && record.mapOpened) {
        for (int32_t t = 0; t < record.targetCount; ++t) {
            const DrumPresetRecord::Target& x = record.targets[t];
            if (named[x.slot]) continue;
            named[x.slot] = true;
            std::memcpy(macroNames_[x.slot], x.name, sizeof macroNames_[x.slot]);
        }
    }
    // The release store publishes the record and the names to any reader that acquires
    // presetState_ and sees 1.
    presetState_.store(1, std::memory_order_release);
    // One notification goes out per macro slot, with data id kDrumDataMacroName + m. The observer
    // is fetched on each pass, and nothing is sent when there is none.
    for (int32_t m = 0; m < kDrumMacroCount; ++m)
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyUserData, kDrumDataMacroName + m, 0.0f, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Recordings

bool DrumSynth::contentLoaded() const {
    // The acquire pairs with the acq_rel exchange in loadContent, so a non-null set is seen fully
    // built. It reports true only when every recording loaded.
    const DrumContentSet* set = content_.load(std::memory_order_acquire);
    return set && set->complete;
}

// Builds a new recording set and swaps it in. The set is published even when a load fails; it is
// then marked incomplete, and contentLoaded reports false.
bool DrumSynth::loadContent() {
    if (root_.empty() || !store_) return false;
    auto set = std::make_unique<DrumContentSet>();
    char name[32];
    bool ok = true;
    // Index to file: 0 is the 100 Hz band, 1–12 are NoiseBand00–11, 13–24 OP00–11, 25–36 RD00–11,
    // and 37 on are CY00 onward. For example, i = 14 gives "OP01.wav". The loop stops at the first
    // failure.
    for (int32_t i = 0; i < kDrumRecordingCount && ok; ++i) {
        if (i == 0)
            std::snprintf(name, sizeof name, "NoiseBand100Hz.wav");
        else if (i <= 12)
            std::snprintf(name, sizeof name, "NoiseBand%02d.wav", i - 1);
        else if (i <= 24)
            std::snprintf(name, sizeof name, "OP%02d.wav", i - 13);
        else if (i <= 36)
            std::snprintf(name, sizeof name, "RD%02d.wav", i - 25);
        else
            std::snprintf(name, sizeof name, "CY%02d.wav", i - 37);
        const std::string path = root_ + kDrumNoiseFolder + name;
        VyContentItem* item = store_->load(path.c_str(), true, false);
        if (!item) {
            ok = false;
            break;
        }
        // A non-Sample item gives null here and so fails the shape check below.
        auto* sample = dynamic_cast<Sample*>(item);
        // 16-bit frames; every recording stereo but the 100 Hz band.
        const bool shaped = sample && sample->formatCode == 16 && sample->frames > 1 && sample->data &&
                            static_cast<int64_t>(sample->frames) * sample->channels * 2 <= sample->size &&
                            (i == 0 ? sample->channels >= 1 : sample->channels == 2);
        // This item was never stored in items, so it is released here rather than with the set.
        if (!shaped) {
            item->release();
            ok = false;
            break;
        }
        set->items[set->itemCount++] = item;
        // The recording points into the sample's own data, which stays valid while the set holds
        // the item.
        DrumRecording r{static_cast<const int16_t*>(sample->data), sample->frames, sample->channels};
        if (i == 0)
            set->band100 = r;
        else if (i <= 12)
            set->noise[i - 1] = r;
        else if (i <= 24)
            set->open[i - 13] = r;
        else if (i <= 36)
            set->ride[i - 25] = r;
        else
            set->cymbal[i - 37] = r;
    }
    set->complete = ok;
    if (ok) {
        // A band set's length is the shortest of its twelve bands, so any position below frames is
        // in range for every band. Noise bands loop; OP and RD play once. CY recordings get no
        // band set.
        auto makeSet = [](const DrumRecording* bands, bool loop, DrumBandSet& out) {
            out.frames = bands[0].frames;
            for (int32_t b = 0; b < 12; ++b) {
                out.bands[b] = bands[b].data;
                out.frames = std::min(out.frames, bands[b].frames);
            }
            out.loop = loop;
        };
        makeSet(set->noise, true, set->noiseSet);
        makeSet(set->open, false, set->openSet);
        makeSet(set->ride, false, set->rideSet);
    }
    // The acq_rel exchange publishes the new set and hands back the previous one for retirement.
    DrumContentSet* old = content_.exchange(set.release(), std::memory_order_acq_rel);
    if (old) {
        // Old sets are appended at the tail, so they retire in load order, and only the head is
        // ever offered.
        auto* node = new RetiredSet{old, nullptr};
        RetiredSet** tail = &retired_;
        while (*tail) tail = &(*tail)->next;
        *tail = node;
        // When nothing is offered yet, the head is offered under a new generation. It can only be
        // freed once confirmedGeneration_ matches that generation.
        if (!offered_.load(std::memory_order_relaxed)) {
            offered_.store(retired_->set, std::memory_order_release);
            offeredGeneration_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    return ok;
}

int32_t DrumSynth::retiredContentSets() const {
    int32_t n = 0;
    // Walks the whole list: linear in the number of retired sets.
    for (const RetiredSet* r = retired_; r; r = r->next) ++n;
    return n;
}

// Frees retired sets from the head, one per confirmed generation, until one is unconfirmed or
// still in use.
void DrumSynth::releaseConfirmedContent() {
    while (retired_) {
        DrumContentSet* offered = offered_.load(std::memory_order_relaxed);
        // Stops when nothing is offered or the offered generation has not been confirmed yet.
        if (!offered || confirmedGeneration_.load(std::memory_order_acquire) != offeredGeneration_.load(std::memory_order_relaxed))
            return;
        // The fade voice, completing a capture on this thread, may still read it.
        if (fadeInUse_.load(std::memory_order_acquire) && fadeVoice_->content == offered) return;
        // Unlinks the head, then deletes both the set and its node.
        RetiredSet* node = retired_;
        retired_ = node->next;
        delete node->set;
        delete node;
        // The next set is offered under a fresh generation, so each set needs its own
        // confirmation; an empty list offers null and leaves the generation alone.
        offered_.store(retired_ ? retired_->set : nullptr, std::memory_order_release);
        if (retired_) offeredGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
}

} // namespace Rux::Vy
