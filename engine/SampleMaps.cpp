/*
 * Builds key and velocity zone lists for sampled instruments from two inputs: SFZ text and HALion
 * binary program data. Both constructors parse their input, resolve each sample path against the
 * folder of the map's content name, load it through the content store (keeping only items of kind
 * 1), and add a SampleZone with insertZone. insertZone keeps the list sorted by low key, then low
 * velocity. findZone returns the first covering zone in that order, so where zones overlap the
 * earliest-sorted one wins. The map owns its zones and the sample items they reference. HALion
 * lookups share one file-scope candidate index across all maps.
 */
#include "engine/SampleMaps.h"

#include "engine/VyContent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// Zone list

SampleZoneMap::SampleZoneMap(const char* name) : VyContentItem(name, nullptr, 0, nullptr) {}

// Unlinks from the head, deletes each zone and releases the sample reference it took over at
// insertZone.
SampleZoneMap::~SampleZoneMap() {
    while (SampleZone* zone = zones_) {
        zones_ = zone->next;
        if (zone->item) zone->item->release();
        delete zone;
    }
}

// Both ranges are inclusive, so a zone with keys 60..64 matches key 64. The walk follows sort
// order, so the first match is the zone with the smallest low key and low velocity.
SampleZone* SampleZoneMap::findZone(int key, int velocity) {
    for (SampleZone* zone = zones_; zone; zone = zone->next)
        if (zone->lowKey <= key && key <= zone->highKey && zone->lowVelocity <= velocity &&
            velocity <= zone->highVelocity)
            return zone;
    return nullptr;
}

// The map stores a heap copy of zone and takes over its item reference. The order key ranks low
// key first. For example, low key 59 with velocity 127 gives 7679, which sorts before low key 60
// with velocity 0 at 7680. Because the walk uses <=, an equal key goes after the existing zones,
// so among duplicates the one added first is found first.
void SampleZoneMap::insertZone(const SampleZone& zone) {
    auto* added = new SampleZone(zone);
    const int order = added->lowKey * 128 + added->lowVelocity;
    SampleZone** link = &zones_;
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= order) link = &(*link)->next;
    added->next = *link;
    *link = added;
    ++zoneCount_;
}

namespace {

// The folder of a content name, up to and including its last '/' or '\\'.
std::string folderOf(const char* name) {
    // A null name gives an empty folder, so sample paths are used as given.
    if (!name) return {};
    std::string_view n(name);
    // For example, "kits/piano.sfz" gives "kits/". A name without any separator gives an empty
    // string.
    size_t slash = n.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(n.substr(0, slash + 1));
}

// Loads a sample through the store; null (and nothing kept) for other kinds of content.
VyContentItem* loadSample(content* store, const std::string& path) {
    if (!store || path.empty()) return nullptr;
    VyContentItem* item = store->load(path.c_str(), true, false);
    // Items of any other kind are released here, so the caller owns the single reference only when
    // non-null is returned.
    if (item && item->kind != 1) {
        item->release();
        item = nullptr;
    }
    return item;
}

uint8_t clampToMidi(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }

// ---------------------------------------------------------------------------
// SFZ

struct SfzRecord {
    // The defaults cover the full key and velocity range, with centre 60 and full key tracking. A
    // new group starts from these values.
    int lokey = 0;
    int hikey = 127;
    int lovel = 0;
    int hivel = 127;
    int keycenter = 60;
    int transpose = 0;
    double keytrack = 100;
    double tune = 0;
    double volume = 0;
    std::string sample;
};

class SfzScanner {
public:
    // Works on a counted buffer that needs no terminating NUL. Every read stops at end_.
    SfzScanner(const char* text, size_t size) : p_(text), end_(text + size) {}

    bool atEnd() const { return p_ >= end_; }
    char peek() const { return *p_; }
    void advance() { ++p_; }
    const char* position() const { return p_; }

    bool startsWith(std::string_view word) const {
        return static_cast<size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
    }
    void skip(size_t n) { p_ += n; }

    // Any control byte except tab ends a line. isSpace treats every byte up to ' ' as space,
    // including NUL and the line ends.
    static bool isLineEnd(char c) { return static_cast<uint8_t>(c) < ' ' && c != '\t'; }
    static bool isSpace(char c) { return static_cast<uint8_t>(c) <= ' '; }

    void skipLine() {
        while (p_ < end_ && !isLineEnd(*p_)) ++p_;
    }
    void skipToken() {
        while (p_ < end_ && !isSpace(*p_)) ++p_;
    }

    // Digits with '-' toggling the sign, up to the first other character.
    int readSignedDigits() {
        // Each '-' anywhere among the digits flips the sign, so "--5" reads 5. The value is capped
        // at 100000000 so the int cast cannot overflow. With no digits the result is 0 and the
        // position does not move.
        bool negative = false;
        long long value = 0;
        for (; p_ < end_; ++p_) {
            if (*p_ == '-') negative = !negative;
            else if (*p_ >= '0' && *p_ <= '9') value = std::min(value * 10 + (*p_ - '0'), 100000000LL);
            else break;
        }
        return static_cast<int>(negative ? -value : value);
    }

    // An integer, or a note name with an octave (c4 = 60).
    int readNoteValue() {
        // Holds the semitone offset of each letter, indexed from 'a'. OR-ing with 0x20 also
        // accepts upper-case letters.
        static const int kNotes[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
        if (p_ < end_) {
            char c = *p_;
            char lower = static_cast<char>(c | 0x20);
            if (lower >= 'a' && lower <= 'g') {
                int note = kNotes[lower - 'a'];
                ++p_;
                if (p_ < end_ && *p_ == '#') {
                    ++note;
                    ++p_;
                } else if (p_ < end_ && *p_ == 'b') {
                    --note;
                    ++p_;
                }
                const int octave = readSignedDigits();
                // Examples: "c4" gives 12*5+0 = 60, "a#3" gives 12*4+10 = 58, and "c-1" gives 0.
                // No range check happens here; zone bounds are clamped later.
                return 12 * (octave + 1) + note;
            }
        }
        return readSignedDigits();
    }

    // Digits with one '.', '-' toggling the sign, up to the first other character.
    double readDecimal() {
        // A second '.' ends the number. Example: "-12.5" reads -12.5. The integer part is capped
        // at 1e9, and each fraction digit adds at a tenfold smaller scale.
        bool negative = false;
        bool point = false;
        double value = 0;
        double scale = 1;
        for (; p_ < end_; ++p_) {
            char c = *p_;
            if (c == '-') negative = !negative;
            else if (c == '.' && !point) point = true;
            else if (c >= '0' && c <= '9') {
                if (point) {
                    scale *= 0.1;
                    value += (c - '0') * scale;
                } else {
                    value = std::min(value * 10 + (c - '0'), 1e9);
                }
            } else break;
        }
        return negative ? -value : value;
    }

    // The value of "sample=": to the end of the line, or, when a later '='
    // follows a space, up to the word before that '=' (without the spaces in
    // front of it).
    std::string readSamplePath() {
        // The path may contain spaces. For "my file.wav lokey=60" the first space follows "my" and
        // the '=' belongs to "lokey". The scan steps back to the 'l', then drops the space before
        // it, giving "my file.wav". Leaving p_ there lets the main loop read lokey next. With no
        // later '=', any trailing spaces stay in the value.
        const char* start = p_;
        const char* lineEnd = start;
        while (lineEnd < end_ && *lineEnd != '\t' && *lineEnd != '\r' && *lineEnd != '\n' && *lineEnd != 0) ++lineEnd;
        const char* valueEnd = lineEnd;
        const char* firstSpace = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(lineEnd - start)));
        if (firstSpace) {
            const char* equals =
                static_cast<const char*>(std::memchr(firstSpace, '=', static_cast<size_t>(lineEnd - firstSpace)));
            if (equals) {
                const char* wordStart = equals;
                while (wordStart > firstSpace && wordStart[-1] != ' ') --wordStart;
                valueEnd = wordStart;
                while (valueEnd > start && valueEnd[-1] == ' ') --valueEnd;
            }
        }
        p_ = valueEnd;
        return std::string(start, valueEnd);
    }

private:
    const char* p_;
    const char* end_;
};

bool isAbsolute(const std::string& path) {
    // A path counts as absolute when it starts with a slash or backslash, or with any character
    // from 'A' upward followed by ':'.
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[0] >= 'A' && path[1] == ':'));
}

} // namespace

// Opcodes before any header, or after a <group>, go into group. Each <region> starts as a copy of
// the current group, and its opcodes override the copied ones. A pending region is committed only
// when the next header or the end of text is reached.
SampleMapSFZ::SampleMapSFZ(const char* name, const char* text, int size, content* store) : SampleZoneMap(name) {
    if (!text || size <= 0) return;
    const std::string folder = folderOf(name);
    SfzRecord group;
    SfzRecord region;
    bool regionPending = false;
    SfzRecord* target = &group;

    // A region without a sample path, or whose sample does not load, adds no zone. pitchOffset is
    // in semitones: transpose 2 and tune 50 cents give 2.5. gain converts decibels to amplitude:
    // volume -6 gives 10^-0.3, about 0.501. A keytrack of 0 stores root key 0.
    auto flush = [&] {
        if (!regionPending) return;
        regionPending = false;
        if (region.sample.empty()) return;
        const std::string path = isAbsolute(region.sample) ? region.sample : folder + region.sample;
        VyContentItem* sample = loadSample(store, path);
        if (!sample) return;
        SampleZone zone;
        zone.item = sample;
        zone.rootKey = region.keytrack != 0 ? region.keycenter : 0;
        zone.pitchOffset = static_cast<float>(region.transpose + region.tune * 0.01);
        zone.gain = static_cast<float>(std::pow(10.0, region.volume * 0.05));
        zone.reserved = 0;
        zone.lowKey = clampToMidi(region.lokey);
        zone.highKey = clampToMidi(region.hikey);
        zone.lowVelocity = clampToMidi(region.lovel);
        zone.highVelocity = clampToMidi(region.hivel);
        insertZone(zone);
    };

    SfzScanner s(text, static_cast<size_t>(size));
    while (!s.atEnd()) {
        const char c = s.peek();
        // Any '/' starts a comment that runs to the end of the line.
        if (c == '/') {
            s.skipLine();
        } else if (SfzScanner::isSpace(c)) {
            s.advance();
        } else if (c == '<') {
            if (s.startsWith("<group>")) {
                flush();
                group = SfzRecord();
                target = &group;
                s.skip(7);
            } else if (s.startsWith("<region>")) {
                flush();
                region = group;
                regionPending = true;
                target = &region;
                s.skip(8);
            } else {
                // Other headers are ignored.
                while (!s.atEnd() && s.peek() != '>' && !SfzScanner::isSpace(s.peek())) s.advance();
                if (!s.atEnd() && s.peek() == '>') s.advance();
            }
        } else if (s.startsWith("key=")) {
            s.skip(4);
            // "key=" sets the low key, high key and pitch centre together. A later lokey, hikey or
            // pitch_keycenter can still override them.
            target->lokey = target->hikey = target->keycenter = s.readNoteValue();
        } else if (s.startsWith("lokey=")) {
            s.skip(6);
            target->lokey = s.readNoteValue();
        } else if (s.startsWith("hikey=")) {
            s.skip(6);
            target->hikey = s.readNoteValue();
        } else if (s.startsWith("pitch_keycenter=")) {
            s.skip(16);
            target->keycenter = s.readNoteValue();
        } else if (s.startsWith("lovel=")) {
            s.skip(6);
            target->lovel = s.readNoteValue();
        } else if (s.startsWith("hivel=")) {
            s.skip(6);
            target->hivel = s.readNoteValue();
        } else if (s.startsWith("transpose=")) {
            s.skip(10);
            target->transpose = s.readNoteValue();
        } else if (s.startsWith("tune=")) {
            s.skip(5);
            target->tune = s.readDecimal();
        } else if (s.startsWith("volume=")) {
            s.skip(7);
            target->volume = s.readDecimal();
        } else if (s.startsWith("pitch_keytrack=")) {
            s.skip(15);
            target->keytrack = s.readDecimal();
        } else if (s.startsWith("sample=")) {
            s.skip(7);
            target->sample = s.readSamplePath();
        } else {
            // Skips up to whitespace. A value that contains spaces is then scanned again as
            // further tokens.
            s.skipToken(); // other opcodes
        }
    }
    // Commits the last region, since no header follows it.
    flush();
}

// ---------------------------------------------------------------------------
// HALion

namespace {

// Bounded big-endian reads from a chunk body; every read fails outside it.
struct BodyReader {
    const uint8_t* p;
    int64_t n;

    // Written as at <= n - bytes so the check cannot overflow. has(n, 0) is true, which afterText
    // relies on at the very end of the body.
    bool has(int64_t at, int64_t bytes) const { return at >= 0 && bytes >= 0 && at <= n - bytes; }
    bool u8(int64_t at, uint8_t& v) const {
        if (!has(at, 1)) return false;
        v = p[at];
        return true;
    }
    bool be32(int64_t at, uint32_t& v) const {
        if (!has(at, 4)) return false;
        v = (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
        return true;
    }
    bool i32(int64_t at, int32_t& v) const {
        uint32_t u;
        if (!be32(at, u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool f32(int64_t at, float& v) const {
        uint32_t u;
        if (!be32(at, u)) return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool f64(int64_t at, double& v) const {
        uint32_t hi, lo;
        if (!be32(at, hi) || !be32(at + 4, lo)) return false;
        uint64_t u = (uint64_t(hi) << 32) | lo;
        std::memcpy(&v, &u, 8);
        return true;
    }
    // Index just past the NUL of the text at `at`, or -1 when it has none inside.
    int64_t afterText(int64_t at) const {
        if (!has(at, 0)) return -1;
        const void* nul = std::memchr(p + at, 0, static_cast<size_t>(n - at));
        return nul ? static_cast<const uint8_t*>(nul) - p + 1 : -1;
    }
};

// The lookup candidate that found the last sample, remembered across programs.
int halionCandidate = 0;

VyContentItem* findHalionSample(content* store, const std::string& folder, std::string samplePath) {
    std::replace(samplePath.begin(), samplePath.end(), '\\', '/');
    const size_t slash = samplePath.rfind('/');
    const std::string fileName = slash == std::string::npos ? samplePath : samplePath.substr(slash + 1);
    std::string lastFolderAndName = fileName;
    if (slash != std::string::npos) {
        // A leading '/' has no folder before it. Without this guard, slash - 1 would wrap to npos
        // and rfind would find the same slash again.
        const size_t before = slash == 0 ? std::string::npos : samplePath.rfind('/', slash - 1);
        lastFolderAndName = samplePath.substr(before == std::string::npos ? 0 : before + 1);
    }
    // rfind with position 0 works as a prefix test.
    if (lastFolderAndName.rfind("samples/", 0) == 0 || lastFolderAndName.rfind("Samples/", 0) == 0)
        lastFolderAndName.erase(0, 8);
    // For "D:/Lib/Piano/A0.wav" the candidates are folder+"Piano/A0.wav",
    // folder+"samples/Piano/A0.wav", folder+"A0.wav" and folder+"samples/A0.wav". They are tried
    // cyclically from halionCandidate.
    const std::string candidates[4] = {folder + lastFolderAndName, folder + "samples/" + lastFolderAndName,
                                       folder + fileName, folder + "samples/" + fileName};
    for (int i = 0; i < 4; ++i) {
        const int candidate = (halionCandidate + i) % 4;
        if (VyContentItem* sample = loadSample(store, candidates[candidate])) {
            halionCandidate = candidate;
            return sample;
        }
    }
    return nullptr;
}

} // namespace

SampleMapHalion::SampleMapHalion(const char* name, const uint8_t* data, int size, content* store)
    : SampleZoneMap(name) {
    // Input without the 68 bytes or the "HaPa" tag gives an empty map. The header length is read
    // as big-endian, and chunks begin right after the header.
    if (!data || size < 68 || std::memcmp(data + 60, "HaPa", 4) != 0) return;
    const BodyReader file{data, size};
    const std::string folder = folderOf(name);
    uint32_t headerLength = 0;
    file.be32(64, headerLength);
    // Chunks are walked while they start more than 1000 bytes before the end;
    // each body is bounded by the bytes the file holds.
    for (int64_t offset = 68 + int64_t(headerLength); offset < int64_t(size) - 1000;) {
        uint32_t chunkSize = 0;
        if (!file.be32(offset + 4, chunkSize)) break;
        const int64_t body = offset + 8;
        // Each chunk is a 4-byte id, a big-endian 4-byte size and its body. Once the size has been
        // read, the id bytes are known to lie inside the data. Only "HaSm" chunks make zones.
        if (std::memcmp(data + offset, "HaSm", 4) == 0) {
            // The body is cut to the bytes left in the file, so a chunk size that runs past the
            // end only shortens what can be read.
            const BodyReader zoneBody{data + body, std::min<int64_t>(chunkSize, size - body)};
            const int64_t sizeField = chunkSize & 0xFFFF;

            int32_t version = 0;
            const int64_t afterPath = zoneBody.afterText(8);
            const int64_t q = afterPath < 0 ? -1 : zoneBody.afterText(afterPath);
            // A version below 4111 selects layout A. There, all fields lie at fixed distances
            // after q, the end of the second NUL-terminated text that follows the path at body
            // offset 8. Otherwise the key fields are placed from the low 16 bits of the chunk
            // size. For example, size 0x00010600 gives 1536 - 1312 = 224, so the low key is at
            // 1381. A negative base just makes the reads fail.
            const bool layoutA = zoneBody.i32(0, version) && version < 4111;
            const int64_t keys = layoutA ? q : sizeField - 1312;
            uint8_t lowKey, highKey, lowVelocity, highVelocity, root;
            int32_t fixedPitch, octave, semitone;
            float fine;
            double level;
            // The zone is skipped unless every field lies inside the body.
            const bool read =
                q >= 0 && zoneBody.u8(keys + (layoutA ? 687 : 1157), lowKey) &&
                zoneBody.u8(keys + (layoutA ? 691 : 1161), highKey) &&
                zoneBody.u8(keys + (layoutA ? 695 : 1165), lowVelocity) &&
                zoneBody.u8(keys + (layoutA ? 699 : 1169), highVelocity) &&
                zoneBody.u8(q + (layoutA ? 715 : 39), root) && zoneBody.i32(q + (layoutA ? 764 : 52), fixedPitch) &&
                zoneBody.i32(q + (layoutA ? 700 : 40), octave) && zoneBody.i32(q + (layoutA ? 772 : 44), semitone) &&
                zoneBody.f32(q + (layoutA ? 616 : 48), fine) && zoneBody.f64(q + (layoutA ? 584 : 0), level);
            if (read) {
                // Example: octave 5, semitone 0 and fine 0.5 give 0. Octave 4, semitone 2 and fine
                // 0 give -11.
                const double pitchOffset = (double(octave) - 5) * 12 + semitone + 2.0 * fine - 1;
                const float gain = static_cast<float>(level);
                // Zones with a high velocity of 0, a level that is not positive or NaN, or
                // non-finite values are dropped.
                if (highVelocity != 0 && level > 0 && std::isfinite(gain) && std::isfinite(pitchOffset)) {
                    // q >= 0 proved that the path at offset 8 ends with a NUL inside the body.
                    const char* path = reinterpret_cast<const char*>(zoneBody.p + 8);
                    if (VyContentItem* sample = findHalionSample(store, folder, path)) {
                        SampleZone zone;
                        zone.item = sample;
                        // The root key is taken only when fixedPitch is 0; otherwise it is 0.
                        zone.rootKey = fixedPitch == 0 ? static_cast<int8_t>(root) : 0;
                        zone.pitchOffset = static_cast<float>(pitchOffset);
                        zone.gain = gain;
                        zone.lowKey = lowKey;
                        zone.highKey = highKey;
                        zone.lowVelocity = lowVelocity;
                        zone.highVelocity = highVelocity;
                        insertZone(zone);
                    }
                }
            }
        }
        // The next chunk starts right after the body, with no padding. chunkSize is unsigned, so
        // each step moves at least 8 bytes forward and the loop ends.
        offset = body + int64_t(chunkSize);
    }
}

} // namespace Rux::Vy
