/*
 * Parses a region list into RegionLine entries, merging a line whose start, in and out equal those
 * of the line before into the other channel slot of that region. It then mixes the listed source
 * files into one zeroed, interleaved float buffer owned by the region sample. addSource opens each
 * source through vyFileOpenHook and probes its header with SampleFileReadDataLater, falling back
 * to headerless big-endian PCM. renderProToolsRegions builds the region, picks a free .wav name in
 * the session folder and writes it with WavFileWriter. It then names the region by the mapped path
 * and optionally registers it with the store. A region that ends with no frames is released and
 * null is returned.
 */
#include "engine/RegionRenderer.h"

#include "engine/SampleFile.h"
#include "engine/VyContent.h"
#include "engine/VyDebug.h"
#include "engine/VyFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Rux::Vy {
namespace {

// Lowest list rate the constructor accepts; a lower or unparsed rate leaves the region empty.
constexpr double kMinRegionRate = 40000;
// A mix longer than rate times this many seconds leaves the region empty, before anything is
// allocated.
constexpr double kMaxSeconds = 1000;

// One region: start is its timeline frame and [in, out) its source frames. Either path slot may
// stay empty, for example when only one channel was listed.
struct RegionLine {
    int64_t start = 0;
    int64_t in = 0;
    int64_t out = 0;
    std::string path[2]; // left (or mono), right
};

// Lines reach here already split on '\n' with a trailing '\r' removed, so only spaces and tabs
// need skipping.
void skipBlanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A decimal number: digits with an optional sign and fraction.
bool readNumber(std::string_view& s, double& value) {
    skipBlanks(s);
    size_t i = 0;
    bool negative = false;
    // The sign is consumed even when no digits follow; the function then returns false and s keeps
    // only the skipped blanks, because the prefix is removed only on success.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    double v = 0;
    bool digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // The integer part saturates at 1e15, so a run of twenty nines gives 1e15 instead of
        // growing toward infinity.
        v = std::min(v * 10 + (s[i] - '0'), 1e15);
        digits = true;
    }
    // A fraction alone is a number: ".5" gives 0.5, and "7." gives 7 with the dot consumed.
    if (i < s.size() && s[i] == '.') {
        double scale = 1;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            scale *= 0.1;
            v += (s[i] - '0') * scale;
            digits = true;
        }
    }
    if (!digits) return false;
    s.remove_prefix(i);
    value = negative ? -v : v;
    return true;
}

// Truncates toward zero: "12.9" gives 12 and "-0.5" gives 0.
bool readFrame(std::string_view& s, int64_t& value) {
    double v = 0;
    if (!readNumber(s, v)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

// 0 for a left channel path, 1 for a right one, -1 for neither.
int channelOfPath(std::string_view path) {
    // Tests that marker sits right before a three-character extension: for "take.L.wav" it
    // compares characters 4..6 with ".L.". A four-letter extension such as ".aiff" never matches.
    auto endsWith = [&](std::string_view marker) {
        return path.size() >= marker.size() + 3 && path.substr(path.size() - 3 - marker.size(), marker.size()) == marker;
    };
    if (endsWith(".L.") || endsWith(".Ls.")) return 0;
    if (endsWith(".R.") || endsWith(".Rs.")) return 1;
    return -1;
}

// The output name as one file name: folder separators and control
// characters become '_', so the file always lands inside the session folder.
std::string safeFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == ':' || static_cast<uint8_t>(c) < ' ') c = '_';
    return safe;
}

// A name counts as taken only when the open hook returns a file; with no hook every name is free.
bool fileExists(const std::string& path) {
    if (!vyFileOpenHook) return false;
    std::unique_ptr<VyFile> file(vyFileOpenHook(path.c_str(), 0));
    return file != nullptr;
}

// Adds frames [in, out) of one source file into channel `channel` of out,
// starting at frame `at`. An unreadable file adds nothing.
void addSource(const std::string& path, const RegionLine& r, int64_t at, float* out, int channels, int channel) {
    // Nothing is added without an open hook, or for a negative in or an empty range.
    if (!vyFileOpenHook || r.in < 0 || r.out <= r.in) return;
    std::unique_ptr<VyFile> file(vyFileOpenHook(path.c_str(), 0));
    if (!file) return;
    const int64_t fileSize = file->getSize();

    // Parses only the header: the deferred reader records where the sound data starts and how many
    // bytes it spans, with float allowed and no time limit, instead of loading it.
    Sample probe(nullptr, nullptr);
    SampleFileReadDataLater header;
    header.readSample(&probe, file.get(), 0, true, 0.0f);
    int depth = 0;
    int64_t stride = 0;
    int64_t dataStart = 0;
    int64_t dataEnd = fileSize;
    bool bigEndian = true;
    // The header is used only when it found 16- or 24-bit integer data; float files and
    // unrecognised ones fall to the headerless branch.
    if (header.dataSize > 0 && (probe.formatCode == 16 || probe.formatCode == 24) && probe.channels > 0) {
        depth = probe.formatCode;
        // A source with more channels than one contributes its first channel.
        stride = int64_t(depth / 8) * probe.channels;
        // dataStart skips r.in whole frames of the file's stride, so the first channel of frame
        // r.in is read first.
        dataStart = int64_t(header.dataOffset) + r.in * stride;
        dataEnd = std::min<int64_t>(fileSize, int64_t(header.dataOffset) + header.dataSize);
        // The deferred reader sets swap exactly when the stored values are big-endian, as in AIFF
        // or a CAF without the little-endian flag. That flag therefore decides the byte order
        // here.
        bigEndian = header.swap != 0;
    } else {
        // Headerless big-endian PCM; its width follows from the file length.
        depth = fileSize < r.out * 3 ? 16 : 24;
        stride = depth / 8;
        dataStart = r.in * stride;
    }
    int64_t count = r.out - r.in;
    // Frames really present from dataStart to the end of the data; a start past the end gives 0.
    const int64_t available = dataEnd > dataStart ? (dataEnd - dataStart) / stride : 0;
    if (count > available) {
        std::fputs("The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        count = available;
    }
    // VyFile::seek takes a 32-bit offset, so data starting beyond INT32_MAX is not read.
    if (count <= 0 || dataStart > INT32_MAX || !file->seek(static_cast<int32_t>(dataStart))) return;

    const int width = depth / 8;
    const float scale = depth == 16 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
    constexpr int64_t kBlockFrames = 16384;
    // One block holds up to 16384 frames across all of the source's channels.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kBlockFrames) * stride));
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min(count - done, kBlockFrames);
        const int32_t want = static_cast<int32_t>(n * stride);
        const int32_t got = file->read(block.data(), want);
        const int64_t framesGot = got > 0 ? got / stride : 0;
        for (int64_t f = 0; f < framesGot; ++f) {
            const uint8_t* b = block.data() + f * stride;
            int32_t v;
            if (width == 2) {
                // Two bytes in the file's order form a signed 16-bit value.
                v = bigEndian ? int16_t(uint16_t(b[0] << 8 | b[1])) : int16_t(uint16_t(b[1] << 8 | b[0]));
            } else {
                const uint32_t u = bigEndian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8)
                                             : (uint32_t(b[2]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 8);
                // The 24-bit value sits in the top three bytes, and the arithmetic right shift
                // sign-extends it: bytes FF FF FE give -2.
                v = static_cast<int32_t>(u) >> 8;
            }
            // Adds rather than stores, so overlapping regions mix. Only the first value of each
            // source frame is used. at + done + f stays below frameCount, because frameCount is
            // the largest start offset plus length.
            out[(at + done + f) * channels + channel] += static_cast<float>(v) * scale;
        }
        // A short read ends this source; the frames already added stay in the mix.
        if (framesGot < n) return;
        done += n;
    }
}

} // namespace

ProToolsRegion::ProToolsRegion(content* store, const char* regionList) : Sample(nullptr, nullptr) {
    (void)store;
    // A null list leaves an empty sample with no frames, which renderProToolsRegions rejects.
    if (!regionList) return;
    std::string_view list(regionList);
    // The 0x01 marker that identifies a region list is dropped when present.
    if (!list.empty() && static_cast<uint8_t>(list.front()) == 0x01) list.remove_prefix(1);

    std::vector<RegionLine> regions;
    bool seen[2] = {false, false};
    double rate = 0;
    bool first = true;
    while (!list.empty()) {
        const size_t nl = list.find('\n');
        std::string_view line = list.substr(0, nl);
        // A missing newline means this is the last line, so the whole rest is consumed.
        list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first line is the rate, one separator character and the output name: "48000 Mix 1"
        // gives rate 48000 and name "Mix 1". An unparsable rate becomes 0 and later rejects the
        // whole list.
        if (first) {
            first = false;
            if (!readNumber(line, rate)) rate = 0;
            if (!line.empty()) line.remove_prefix(1); // the separator
            outputName_ = std::string(line);
            continue;
        }
        RegionLine r;
        // A line missing any of the three numbers is skipped.
        if (!readFrame(line, r.start) || !readFrame(line, r.in) || !readFrame(line, r.out)) continue;
        // The path is everything after the first tab; the region text between the numbers and the
        // tab is ignored.
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view path = line.substr(tab + 1);
        if (path.empty()) continue;
        const int channel = channelOfPath(path);
        RegionLine* previous = regions.empty() ? nullptr : &regions.back();
        // A line pairs with the previous region only when its three numbers match and one slot
        // there is still free. A third line with the same numbers therefore starts a new region.
        if (previous && previous->start == r.start && previous->in == r.in && previous->out == r.out &&
            (previous->path[0].empty() || previous->path[1].empty())) {
            // The other channel of the region before.
            int slot = channel >= 0 ? channel : (previous->path[0].empty() ? 0 : 1);
            if (!previous->path[slot].empty()) slot = 1 - slot;
            previous->path[slot] = std::string(path);
            seen[slot] = true;
            continue;
        }
        // A new region's unmarked path goes to the left slot.
        const int slot = channel >= 0 ? channel : 0;
        r.path[slot] = std::string(path);
        seen[slot] = true;
        regions.push_back(std::move(r));
    }

    // The rate bounds the length (1000 s) and later sizes playback buffers:
    // only sane rates are taken.
    if (!(rate >= kMinRegionRate && rate <= kMaxFileSampleRate) || regions.empty()) return;
    sampleRate = static_cast<float>(rate);
    // Stereo only when some line filled a left slot and some line a right slot; otherwise every
    // path mixes into the single channel.
    channels = seen[0] && seen[1] ? 2 : 1;

    int64_t firstStart = INT64_MAX;
    // frameCount spans from the earliest start to the furthest region end. Regions at 100 (length
    // 50) and 130 (length 40) give 70.
    for (const RegionLine& r : regions) firstStart = std::min(firstStart, r.start);
    int64_t frameCount = 0;
    for (const RegionLine& r : regions) frameCount = std::max(frameCount, r.start - firstStart + r.out - r.in);
    // The cap of (INT32_MAX - 4) / 4 keeps frameCount * channels * 4 within the int32 size field.
    if (frameCount <= 0 || double(frameCount) > rate * kMaxSeconds ||
        frameCount * channels > (INT32_MAX - 4) / 4)
        return;

    // Zeroed memory keeps frames with no readable source silent and lets addSource mix by adding.
    auto* out = static_cast<float*>(std::calloc(static_cast<size_t>(frameCount * channels), sizeof(float)));
    if (!out) return;
    data = out;
    size = static_cast<int32_t>(frameCount * channels * 4);
    frames = static_cast<int32_t>(frameCount);
    formatCode = 32;
    shownBitDepth = 32;
    // Each non-empty slot is added at its offset from the earliest start. In a mono result a
    // right-only path still lands in channel 0.
    for (const RegionLine& r : regions)
        for (int slot = 0; slot < 2; ++slot)
            if (!r.path[slot].empty())
                addSource(r.path[slot], r, r.start - firstStart, out, channels, channels == 2 ? slot : 0);
}

VyContentItem* renderProToolsRegions(content* store, const char* regionList, bool share) {
    if (!store) return nullptr;
    auto* region = new ProToolsRegion(store, regionList);
    // No frames means a bad rate, no regions, an oversized span or no memory; the region is
    // released.
    if (region->frames <= 0) {
        region->release();
        return nullptr;
    }
    const char* folder = store->pathHandler ? store->pathHandler->getFolder("%Session") : nullptr;
    if (!folder || !*folder) {
        vyDebugPrintf(0, "Render PT regions: No session path");
        region->release();
        return nullptr;
    }
    std::string base = folder;
    // base is not empty here, because folder was checked to be non-empty.
    if (base.back() != '/') base += '/';
    base += safeFileName(region->outputName());
    std::string path = base + ".wav";
    // Tries base.wav, then base.1.wav up to base.999.wav. When base.999.wav exists too, the pass
    // with n == 1000 reports failure.
    for (int n = 1; fileExists(path) && n <= 1000; ++n) {
        if (n == 1000) {
            vyDebugPrintf(0, "Render PT regions: Could not create %s", (base + ".wav").c_str());
            region->release();
            return nullptr;
        }
        path = base + "." + std::to_string(n) + ".wav";
    }
    if (!WavFileWriter::writeSample(region, path.c_str(), store->allowFloatSamples == 0)) {
        vyDebugPrintf(0, "Render PT regions: Could not create %s", path.c_str());
        region->release();
        return nullptr;
    }
    // mapPath may rewrite the path in place, so it gets a zero-filled buffer of at least 1024
    // bytes. The last byte is forced to 0 afterwards, so the name is always terminated.
    std::vector<char> mapped(std::max<size_t>(1024, path.size() + 1), 0);
    std::memcpy(mapped.data(), path.c_str(), path.size() + 1);
    if (store->pathHandler) store->pathHandler->mapPath(mapped.data(), static_cast<int>(mapped.size()));
    mapped.back() = 0;
    region->setName(mapped.data());
    // The caller gets the region either way; it is registered with the store only when share is
    // set.
    if (share) store->registerItem(region, true, false);
    return region;
}

} // namespace Rux::Vy
