/*
 * Writes and reads Standard MIDI Files. The writer fills one buffer allocated up front: begin lays
 * down the file and first track headers, each event, tempo or text is prefixed by the delta built
 * from pendingTicks and tickAccumulator, newTrack closes the current track by patching its length
 * and opens another, and finish closes the last one and hands back the buffer. The reader parses a
 * whole file image into up to 32 per-track event vectors, copying SysEx and meta payloads into one
 * store sized from the file so that event pointers stay valid until the next parse or clear;
 * mergeTracks then interleaves the tracks by time.
 */
#include "engine/MidiFile.h"

#include "engine/VyFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Rux::Vy {

namespace {

// 14 bytes of "MThd" chunk plus the 8-byte "MTrk" chunk header.
constexpr int kHeaderBytes = 22;        // "MThd" header and the first "MTrk" header
// Four 7-bit groups hold 28 bits.
constexpr uint32_t kMaxDelta = 0x0FFFFFFF; // largest 4-byte variable-length quantity
constexpr int kMaxTextBytes = 127;

} // namespace

// ---------------------------------------------------------------------------
// Writer

MidiFileWriter::MidiFileWriter(int bufferSize) : capacity_(bufferSize - 32) {
    // A bufferSize under 32 gives a negative capacity_, which turns begin, newTrack and finish
    // into no-ops.
    if (bufferSize > 0) buffer_.assign(static_cast<size_t>(bufferSize), 0);
}

void MidiFileWriter::put(uint8_t byte) {
    // The capacity checks keep every write inside the buffer; this is the last guard.
    if (static_cast<size_t>(length_) < buffer_.size()) buffer_[static_cast<size_t>(length_++)] = byte;
}

// Writes at a fixed offset without moving length_, to patch header fields and track lengths.
void MidiFileWriter::putBigEndian(uint32_t value, int bytes, int32_t at) {
    for (int i = 0; i < bytes; ++i) {
        size_t index = static_cast<size_t>(at + i);
        if (index < buffer_.size()) buffer_[index] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

void MidiFileWriter::writeDelta() {
    uint32_t whole = 0;
    if (tickAccumulator >= 1) {
        double w = std::floor(tickAccumulator);
        tickAccumulator -= w;
        whole = w >= kMaxDelta ? kMaxDelta : static_cast<uint32_t>(w);
    }
    uint64_t delta = uint64_t(whole) + uint64_t(pendingTicks > 0 ? pendingTicks : 0);
    pendingTicks = 0;
    if (delta > kMaxDelta) delta = kMaxDelta;
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(delta & 0x7F);
        delta >>= 7;
    } while (delta != 0 && n < 4);
    while (n > 1) put(static_cast<uint8_t>(groups[--n] | 0x80));
    put(groups[0]);
}

void MidiFileWriter::begin(const char* trackName, const char* notice) {
    if (capacity_ < 0) return;
    // The 6 is the header chunk length; the zero track length is patched by closeTrack.
    static const uint8_t header[kHeaderBytes] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                                 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    length_ = 0;
    for (uint8_t b : header) put(b);
    trackStart_ = kHeaderBytes;
    runningStatus_ = 0;
    pendingTicks = 0;
    // Starting at 0.5 makes each whole part the nearest tick.
    tickAccumulator = 0.5;
    ticksPerBeat = 480.0;
    // Both texts sit at delta 0, the notice first.
    writeText(notice, 2);
    writeText(trackName, 3);
}

void MidiFileWriter::writeEvent(int status, int data1, int data2) {
    // The check happens before writing, so one event may start at capacity_ and end in the 32
    // bytes kept back.
    if (length_ > capacity_ || status < 0x80 || status > 0xEF) return;
    writeDelta();
    // Running status: the status byte is omitted when it repeats; meta events reset runningStatus_
    // to 0 so the next channel message restates it.
    if (status != runningStatus_) {
        put(static_cast<uint8_t>(status));
        runningStatus_ = status;
    }
    // Data bytes are 7 bits; a set top bit would read as a status byte.
    put(static_cast<uint8_t>(data1 & 0x7F));
    // Only 0xC0-0xDF satisfy this test, giving program change and channel pressure a single data
    // byte.
    if ((status & 0x60) != 0x40) put(static_cast<uint8_t>(data2 & 0x7F));
}

void MidiFileWriter::writeTempo(double bpm) {
    if (length_ > capacity_ || !(bpm > 0)) return;
    runningStatus_ = 0;
    writeDelta();
    // Microseconds per quarter note, 500000 at 120 bpm, clamped to 24 bits and at least 1.
    double micros = std::trunc(60000000.0 / bpm);
    uint32_t value = micros >= 0xFFFFFF ? 0xFFFFFFu : micros < 1 ? 1u : static_cast<uint32_t>(micros);
    put(0xFF);
    put(0x51);
    put(0x03);
    for (int shift = 16; shift >= 0; shift -= 8) put(static_cast<uint8_t>(value >> shift));
}

void MidiFileWriter::writeText(const char* text, int metaType) {
    if (!text) return;
    // The length goes out as a single byte, so a text keeps at most 127 bytes,
    // cut before a UTF-8 continuation byte rather than inside a character.
    size_t n = std::strlen(text);
    if (n > kMaxTextBytes) {
        // text[127] exists here because the string is longer than 127 bytes.
        n = kMaxTextBytes;
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    // A text that does not fit is skipped whole.
    if (int64_t(length_) + int64_t(n) > capacity_) return;
    runningStatus_ = 0;
    writeDelta();
    put(0xFF);
    put(static_cast<uint8_t>(metaType & 0x7F));
    put(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(text[i]));
}

void MidiFileWriter::closeTrack() {
    // The end-of-track meta event comes either after the pending time or at delta 0.
    if (endAtPendingTime) writeDelta();
    else put(0x00);
    put(0xFF);
    put(0x2F);
    put(0x00);
    // The track length counts the bytes after its 8-byte header and goes into that header's length
    // field.
    putBigEndian(static_cast<uint32_t>(length_ - trackStart_), 4, trackStart_ - 4);
}

void MidiFileWriter::newTrack(const char* trackName) {
    // Needs begin to have run.
    if (capacity_ < 0 || length_ < kHeaderBytes || length_ > capacity_) return;
    closeTrack();
    // Format 1, one more track.
    putBigEndian(1, 2, 8);
    uint32_t tracks = (uint32_t(buffer_[10]) << 8) | buffer_[11];
    putBigEndian(tracks + 1, 2, 10);
    put('M');
    put('T');
    put('r');
    put('k');
    for (int i = 0; i < 4; ++i) put(0);
    // The new track's length stays zero until closeTrack patches it.
    trackStart_ = length_;
    runningStatus_ = 0;
    pendingTicks = 0;
    // Timing restarts for each track; ticksPerBeat keeps its value.
    tickAccumulator = 0.5;
    writeText(trackName, 3);
}

const uint8_t* MidiFileWriter::finish(int* length) {
    // With both begin texts null only the header exists, so this returns null.
    if (capacity_ < 0 || length_ <= kHeaderBytes) {
        if (length) *length = 0;
        return nullptr;
    }
    closeTrack();
    if (length) *length = length_;
    return buffer_.data();
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Variable-length quantity of at most 4 bytes, all inside the track.
bool readQuantity(const uint8_t* p, uint32_t end, uint32_t& pos, uint32_t& value) {
    // Fails when the quantity runs past end or has more than four bytes.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        uint8_t b = p[pos++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

} // namespace

MidiFileReader::MidiFileReader(const void* data, int size) { parse(data, size); }

MidiFileReader::MidiFileReader(const char* path) {
    // On any failure the reader keeps its defaults and valid() is false.
    if (!path || !vyFileOpenHook) return;
    std::unique_ptr<VyFile> file(vyFileOpenHook(path, 0));
    if (!file) return;
    int32_t size = file->getSize();
    if (size <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32_t got = file->read(bytes.data(), size);
    // The file is closed before parsing, and only the bytes actually read are parsed.
    file.reset();
    if (got <= 0) return;
    parse(bytes.data(), got);
}

void MidiFileReader::clear() {
    valid_ = false;
    format_ = 0;
    trackCount_ = 0;
    trackName_ = nullptr;
    division_ = 0;
    tempo_ = 0;
    quarterNotesPerBar_ = 0;
    // Swapping with an empty vector releases the memory, not just the size.
    for (auto& track : tracks_) std::vector<MidiFileEvent>().swap(track);
    store_.reset();
    storeSize_ = storeUsed_ = 0;
}

int MidiFileReader::eventCount(int track) const {
    return track >= 0 && track < trackCount_ ? static_cast<int>(tracks_[track].size()) : 0;
}

const MidiFileEvent* MidiFileReader::events(int track) const {
    return track >= 0 && track < trackCount_ && !tracks_[track].empty() ? tracks_[track].data() : nullptr;
}

const uint8_t* MidiFileReader::keep(uint8_t prefix, bool withPrefix, const uint8_t* bytes, uint32_t length) {
    // Every event's bytes come from the file, so the store (sized from the
    // file) always has room; the check only guards that.
    size_t need = size_t(length) + (withPrefix ? 1 : 0) + 1;
    if (storeUsed_ + need > storeSize_) return nullptr;
    uint8_t* out = store_.get() + storeUsed_;
    size_t at = 0;
    if (withPrefix) out[at++] = prefix;
    if (length) std::memcpy(out + at, bytes, length);
    out[at + length] = 0;
    storeUsed_ += need;
    return out;
}

void MidiFileReader::append(std::vector<MidiFileEvent>& events, const MidiFileEvent& event) {
    // Room for 32 events first, then growth by the current size, at most 1024 at a time.
    if (events.size() == events.capacity()) {
        size_t capacity = events.capacity();
        // Capacity grows 32, 64, 128 up to 1024, then by 1024 each time: 2048, 3072.
        events.reserve(capacity == 0 ? 32 : capacity + std::min<size_t>(capacity, 1024));
    }
    events.push_back(event);
}

bool MidiFileReader::parse(const void* dataIn, int size) {
    clear();
    const uint8_t* data = static_cast<const uint8_t*>(dataIn);
    // 22 bytes hold the header chunk and one track header.
    if (!data || size < 22 || std::memcmp(data, "MThd", 4) != 0) return false;
    const uint32_t total = static_cast<uint32_t>(size);

    // Each event needs at least 3 bytes and adds at most 2 bytes to its data.
    storeSize_ = size_t(total) * 2 + 16;
    store_.reset(new uint8_t[storeSize_]);

    format_ = data[9];
    // The track count is 16 bits: a file of 256 tracks or more must not read
    // as one of none or a few.
    int tracks = (int(data[10]) << 8) | data[11];
    // Tracks past the 32nd are ignored.
    if (tracks > kMaxTracks) tracks = kMaxTracks;
    division_ = (data[12] & 0x80) ? data[13] * 15 : (int(data[12]) << 8) | data[13];
    // A zero division is rejected because event times divide by it.
    if (division_ == 0) {
        clear();
        return false;
    }
    valid_ = true;
    if (tracks < 1) return true;

    // The first chunk follows the header chunk, whose length is taken from bytes 6-7 of its length
    // field.
    uint32_t pos = 8 + ((uint32_t(data[6]) << 8) | data[7]);
    for (int t = 0; t < tracks; ++t) {
        // Set before each chunk so that clear can reset the tracks read so far.
        trackCount_ = t + 1;
        if (pos > total || total - pos < 8 || std::memcmp(data + pos, "MTrk", 4) != 0) {
            clear();
            return false;
        }
        // Only the low 24 bits of the 32-bit length field are used.
        uint32_t length = (uint32_t(data[pos + 5]) << 16) | (uint32_t(data[pos + 6]) << 8) | data[pos + 7];
        pos += 8;
        // A track overrunning the file or failing to parse clears everything.
        if (length > total - pos || !parseTrack(data + pos, length, tracks_[t])) {
            clear();
            return false;
        }
        pos += length;
    }
    return true;
}

bool MidiFileReader::parseTrack(const uint8_t* p, uint32_t end, std::vector<MidiFileEvent>& events) {
    uint32_t pos = 0;
    uint64_t ticks = 0;
    int running = 0;
    while (pos < end) {
        uint32_t delta = 0;
        if (!readQuantity(p, end, pos, delta)) return false;
        // 64-bit ticks cannot overflow however many deltas add up.
        ticks += delta;
        if (pos >= end) return false;
        MidiFileEvent event{};
        // Time in quarter notes: 960 ticks at division 480 is 2.0.
        event.time = double(ticks) / division_;
        uint8_t b = p[pos];
        // SysEx is stored with F0 in front, counted in length, and does not change running status.
        if (b == 0xF0) {
            ++pos;
            uint32_t length = 0;
            if (!readQuantity(p, end, pos, length) || length > end - pos) return false;
            event.status = 0xF0;
            event.data = keep(0xF0, true, p + pos, length);
            if (!event.data) return false;
            event.length = static_cast<int32_t>(length + 1);
            pos += length;
            append(events, event);
            continue;
        }
        if (b == 0xFF) {
            ++pos;
            if (pos >= end) return false;
            uint8_t type = p[pos++];
            uint32_t length = 0;
            if (!readQuantity(p, end, pos, length) || length > end - pos) return false;
            const uint8_t* bytes = p + pos;
            pos += length;
            // Meta types are 7-bit; anything else could pass for a channel status.
            if (type & 0x80) continue;
            event.status = type;
            event.data = keep(0, false, bytes, length);
            if (!event.data) return false;
            event.length = static_cast<int32_t>(length);
            // Type 0 takes its second byte, types 0x20 and 0x21 their first.
            if (type == 0x00 && length >= 2) {
                event.data1 = bytes[1];
            } else if ((type == 0x20 || type == 0x21) && length >= 1) {
                event.data1 = bytes[0];
            } else if (type == 0x51) {
                uint32_t micros = length >= 3 ? (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2] : 0;
                // The first tempo in the file sets tempo_, and every later tempo event carries
                // that first value, not its own.
                if (tempo_ == 0 && micros > 0) tempo_ = static_cast<float>(60000000.0 / micros);
                event.value = tempo_;
            } else if (type == 0x58) {
                if (quarterNotesPerBar_ == 0 && length >= 2)
                    quarterNotesPerBar_ = static_cast<float>(bytes[0] * 4.0 / std::ldexp(1.0, bytes[1] & 31));
                event.value = quarterNotesPerBar_;
            } else if (type == 0x03 && !trackName_) {
                // The first track name across all tracks, pointing into the store.
                trackName_ = reinterpret_cast<const char*>(event.data);
            }
            append(events, event);
            // Bytes after an end-of-track event are not read.
            if (type == 0x2F) return true; // end of track
            continue;
        }
        // A data byte reuses the previous status; one before any status fails, since running
        // starts at 0.
        if (b & 0x80) {
            running = b;
            ++pos;
        }
        int kind = running & 0xF0;
        // Status bytes 0xF1-0xFE are rejected.
        if (kind < 0x80 || kind > 0xE0) return false;
        uint32_t bytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (end - pos < bytes) return false;
        event.status = static_cast<uint8_t>(running);
        event.data1 = p[pos];
        if (bytes == 2) event.data2 = p[pos + 1];
        pos += bytes;
        append(events, event);
    }
    return true;
}

void MidiFileReader::mergeTracks() {
    if (trackCount_ < 2) return;
    // A track stops contributing at its end-of-track event or at any event timed at or past
    // kNever.
    constexpr double kNever = 99999999.9;
    size_t next[kMaxTracks] = {};
    size_t total = 0;
    for (int t = 0; t < trackCount_; ++t) total += tracks_[t].size();
    std::vector<MidiFileEvent> merged;
    merged.reserve(total);
    for (;;) {
        int best = -1;
        for (int t = 0; t < trackCount_; ++t) {
            const auto& events = tracks_[t];
            if (next[t] >= events.size()) continue;
            const MidiFileEvent& e = events[next[t]];
            if (e.status == 0x2F || e.time >= kNever) continue;
            // The strict comparison sends equal times to the lower track, and each track keeps its
            // own order.
            if (best < 0 || e.time < tracks_[best][next[best]].time) best = t;
        }
        if (best < 0) break;
        merged.push_back(tracks_[best][next[best]++]);
    }
    // Only track 0's end-of-track event is appended, after every merged event.
    if (next[0] < tracks_[0].size() && tracks_[0][next[0]].status == 0x2F) merged.push_back(tracks_[0][next[0]]);
    for (int t = 0; t < trackCount_; ++t) std::vector<MidiFileEvent>().swap(tracks_[t]);
    // trackName_ still points into the store, which merging leaves alone.
    tracks_[0] = std::move(merged);
    trackCount_ = 1;
}

} // namespace Rux::Vy
