// The SlicePlayer's slice list as text (data id 31) and as a Standard MIDI
// File with one note per slice (data ids 41, 42 and 'dmf2').
//
// Text: a header "v30 <count> slices <total micro-beats> uBeats: ..." and
// one line per slice, each starting with CR LF: uBeat cue start end rev
// tail(x1000) tag lev(x1000) mute, a TAB and the sample's name. Reading
// stays within the given length; frames are kept inside the sample, tags
// within 0..2, and numbers missing from a line read as 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/MidiFile.h"
#include "engine/analysis/BeatAnalysis.h"
#include "modules/synths/sample/SlicePlayer.h"

namespace Rux::Vy {

namespace {

// Every byte below 0x20 ends a run, so CR, LF, TAB and NUL all close a header, a line's numbers or
// a name.
bool sliceTextControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

} // namespace

// Parses text in writeSliceText's form into a new list for the current sample; a short or
// out-of-range header, or no sample, returns false and leaves the list unchanged.
bool SlicePlayer::readSliceText(const char* data, int32_t size) {
    if (!data || size < 8) return false;
    const size_t length = strnlen(data, static_cast<size_t>(size));
    const std::string text(data, length);  // the parse never reads beyond the given bytes
    // While the content's sample is missing, the text is only kept in pendingText_ (copied again
    // only when it differs) and reported as accepted.
    if (missingName_) {
        if (!pendingText_ || text != pendingText_) {
            std::free(pendingText_);
            pendingText_ = static_cast<char*>(std::malloc(text.size() + 1));
            if (pendingText_) std::memcpy(pendingText_, text.c_str(), text.size() + 1);
        }
        return true;
    }
    Sample* sample = currentSample();
    if (!sample || text.size() < 2) return false;

    int version = 0, count = 0, totalMicroBeats = 8000000;
    // Reading after the leading 'v', "v30 4 slices 8000000 uBeats:" gives version 30, count 4 and
    // 8000000 micro-beats, that is 8 beats.
    const int fields = std::sscanf(text.c_str() + 1, "%d %d %*s %d", &version, &count, &totalMicroBeats);
    if (fields < 2 || version < 30 || version > 39 || count < 1 || count > kMaxSlices) return false;
    if (fields < 3) totalMicroBeats = 8000000;

    size_t at = 1;
    while (at < text.size() && !sliceTextControl(text[at])) ++at;
    const int32_t frames = sample->frames;
    auto* records = new SliceRecord[static_cast<size_t>(count) + 1];
    for (int32_t i = 0; i < count; ++i) {
        while (at < text.size() && (text[at] <= 0x20 || static_cast<unsigned char>(text[at]) >= 0x80)) ++at;
        size_t lineEnd = at;
        while (lineEnd < text.size() && !sliceTextControl(text[lineEnd])) ++lineEnd;
        const std::string line = text.substr(at, lineEnd - at);
        // Zeroed first, so numbers missing from a line stay 0.
        int v[9] = {};
        std::sscanf(line.c_str(), "%d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &v[8]);
        SliceRecord r = neutralSliceRecord();
        r.beat = static_cast<float>(v[0]) * 0.000001f;
        r.cue = std::clamp(v[1], 0, frames);
        r.start = std::clamp(v[2], 0, frames);
        r.end = std::clamp(v[3], 0, frames);
        r.rev = std::clamp(v[4], 0, frames);
        // Tail and lev are stored in thousandths, so 250 reads as 0.25.
        r.tail = std::clamp(static_cast<float>(v[5]) * 0.001f, 0.0f, 1.0f);
        r.tag = std::clamp(v[6], 0, 2);
        r.lev = std::clamp(static_cast<float>(v[7]) * 0.001f, 0.0f, 2.0f);
        r.mute = v[8] != 0 ? 1 : 0;
        // The name after the TAB is skipped below, so each slice plays the current sample whatever
        // name its line carries.
        r.sample = sample;
        records[i] = r;
        // Past the TAB and the path, to the end of the line.
        at = lineEnd;
        if (at < text.size() && text[at] == '\t') {
            ++at;
            while (at < text.size() && !sliceTextControl(text[at])) ++at;
        }
    }
    // The terminator holds the total beats, and all its frames sit at the sample's length.
    SliceRecord terminator = neutralSliceRecord();
    terminator.beat = static_cast<float>(totalMicroBeats) * 0.000001f;
    terminator.cue = terminator.start = terminator.end = terminator.rev = frames;
    terminator.sample = sample;
    records[count] = terminator;
    // The total sixteenths follow the list's total beats.
    totalSixteenths_.store(4.0f * terminator.beat, std::memory_order_relaxed);
    // setSlices takes ownership of the new[] array.
    setSlices(records, count);
    return true;
}

// The text lives in text_; its length counts the NUL, and the pointer stays valid until the next
// call.
const char* SlicePlayer::writeSliceText(int32_t* length) {
    *length = 0;
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return nullptr;
    std::string out;
    char line[160];
    std::snprintf(line, sizeof(line), "v30 %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path",
                  list->count, static_cast<int>(list->records[list->count].beat * 1000000.0));
    out += line;
    for (int32_t i = 0; i < list->count; ++i) {
        const SliceRecord& r = list->records[i];
        // Each line begins with CR LF, so the header carries no line break. Tail and lev are
        // truncated, so 0.2999 writes 299 and reads back as 0.299.
        std::snprintf(line, sizeof(line), "\r\n%8d %6d %6d %6d %6d %d %d %d %d\t",
                      static_cast<int>(static_cast<double>(r.beat) * 1000000.0), r.cue, r.start, r.end, r.rev,
                      static_cast<int>(r.tail * 1000.0f), r.tag, static_cast<int>(r.lev * 1000.0f), r.mute ? 1 : 0);
        out += line;
        if (r.sample && r.sample->name) out += r.sample->name;
    }
    text_.assign(out.begin(), out.end());
    text_.push_back('\0');
    *length = static_cast<int32_t>(text_.size());
    return text_.data();
}

// Each note is held for its slice's length in beats. The file is copied into midiExport_ and stays
// valid until the next call.
const uint8_t* SlicePlayer::exportMidi(bool limitTo80, int32_t* length) {
    *length = 0;
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return nullptr;
    const SliceRecord* r = list->records;
    const int32_t count = list->count;
    const Sample* sample = currentSample();
    const auto* analysis =
        sample ? dynamic_cast<const BeatAnalysis*>(sample->findMetadata(rux::fourCC("B3ta"))) : nullptr;
    // analysed is the highest index the search may reach, so slices[search] stays in range; -1
    // turns the lookup off.
    const int32_t analysed =
        analysis ? std::min(analysis->sliceCount, static_cast<int32_t>(analysis->slices.size()) - 1) : -1;

    MidiFileWriter writer(kMidiExportBytes);
    writer.begin("Slice Sequence", nullptr);
    int32_t search = 0;
    for (int32_t j = 0; j < count; ++j) {
        // Slice j plays key 48+j and wraps to the next channel every 128 notes: j 80 gives a 128,
        // channel 1, key 0.
        const int32_t a = 48 + j;
        const int32_t channel = a / 128;
        if (channel > 15) break;
        const int32_t key = a % 128;
        int32_t f = 0;
        if (analysis && analysed >= 0) {
            while (search < analysed && analysis->slices[static_cast<size_t>(search)].position < r[j].start) ++search;
            const BeatAnalysis::SliceRecord& s = analysis->slices[static_cast<size_t>(search)];
            if (s.position == r[j].start) f = s.flags != 0 ? s.flags : -1;
        }
        int32_t value;
        // Flags that agree with the tag are kept, otherwise the tag's code is written: tag 1 with
        // flags 6 keeps 6, with flags 1 writes 2.
        if (f == -1) value = 0;
        else if (r[j].tag == 0) value = (f & 3) == 1 ? f : 1;
        else if (r[j].tag == 1) value = (f & 2) != 0 ? f : 2;
        else value = (f & 3) == 0 ? f : 4;
        writer.writeEvent(0xB0 + channel, 119, value);
        writer.writeEvent(0x90 + channel, key, 100);
        // With limitTo80, slice 79 (key 127) ends the file: time runs to the loop's end and the
        // track ends there without a note off.
        if (limitTo80 && a == 127) {
            const double beats = static_cast<double>(r[count].beat) - r[j].beat;
            if (std::isfinite(beats)) writer.tickAccumulator += beats * writer.ticksPerBeat;
            writer.endAtPendingTime = true;  // the track ends at the loop's end
            break;
        }
        // For the last slice, r[j + 1] is the terminator; a non-finite length adds no time.
        const double beats = static_cast<double>(r[j + 1].beat) - r[j].beat;
        if (std::isfinite(beats)) writer.tickAccumulator += beats * writer.ticksPerBeat;
        writer.writeEvent(0x90 + channel, key, 0);
    }
    int32_t n = 0;
    const uint8_t* bytes = writer.finish(&n);
    // Cleared first so a failed finish leaves no stale export.
    midiExport_.clear();
    if (!bytes || n <= 0) return nullptr;
    midiExport_.assign(bytes, bytes + n);
    *length = n;
    return midiExport_.data();
}

} // namespace Rux::Vy
