/*
 * Writes a Sample as a RIFF WAVE file. writeHeader emits the RIFF and fmt chunks, plus a fact
 * chunk for float data; the samples follow in a data chunk, and an acid chunk carries the tempo
 * when the sample has transients. patchRiffSize fills in the RIFF size last. writeSample drives
 * this order on a VyReplacingFile and commits only when every write succeeded; writeData24 turns
 * floats into dithered 24-bit integers, carrying the previous dither value across calls.
 */
#include "engine/SampleFile.h"
#include "engine/VyFile.h"

#include <cmath>
#include <cstring>

namespace Rux::Vy {
namespace {

// Little-endian, as RIFF uses; higher bits of v are dropped.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
// Stores the float's bit pattern, not a converted integer.
void putFloat(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(p, bits);
}

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;

} // namespace

// A writer still holding a file patches the size and deletes it; writeSample clears file first so
// the replacing file keeps ownership.
WavFileWriter::~WavFileWriter() { finish(); }

// The RIFF size counts everything after its own field, so it is the position minus the 8 bytes of
// tag and size; it must follow the last write, and it leaves the position at 8.
bool WavFileWriter::patchRiffSize() {
    if (!file) return false;
    uint8_t riffSize[4];
    put32(riffSize, static_cast<uint32_t>(file->getPosition() - 8));
    return file->seek(4) && file->write(riffSize, 4);
}

bool WavFileWriter::finish() {
    if (!file) return false;
    const bool ok = patchRiffSize();
    delete file;
    file = nullptr;
    return ok;
}

// The fmt body is 16 bytes for PCM and 18 for float, whose extra 2 bytes hold an empty extension
// size; float data also gets a fact chunk with the frame count. Bytes 4-7 are filled by
// patchRiffSize.
bool WavFileWriter::writeHeader(int formatTag, int channels, int sampleRate, int bitsPerSample, int32_t frames) {
    if (!file) return false;
    const bool pcm = formatTag == kFormatPcm;
    uint8_t h[50];
    std::memcpy(h, "RIFF____WAVEfmt ", 16);
    put32(h + 16, pcm ? 16 : 18);
    put16(h + 20, static_cast<uint32_t>(formatTag));
    put16(h + 22, static_cast<uint32_t>(channels));
    put32(h + 24, static_cast<uint32_t>(sampleRate));
    // Byte rate in 64-bit before the cast; e.g. 24-bit stereo at 44100 Hz gives 264600 bytes per
    // second and a block of 6 bytes.
    put32(h + 28, static_cast<uint32_t>(static_cast<int64_t>(bitsPerSample) * sampleRate * channels / 8));
    put16(h + 32, static_cast<uint32_t>(channels * bitsPerSample / 8));
    put16(h + 34, static_cast<uint32_t>(bitsPerSample));
    if (pcm) return file->write(h, 36);
    put16(h + 36, 0);  // no extension bytes
    std::memcpy(h + 38, "fact", 4);
    put32(h + 42, 4);
    put32(h + 46, static_cast<uint32_t>(frames));
    return file->write(h, 50);
}

// count is the number of channel values, not frames.
bool WavFileWriter::writeData24(const float* samples, int32_t count) {
    if (!file || count < 0 || (count > 0 && !samples)) return false;
    // Keeps count * 3 within the 32-bit chunk size.
    if (static_cast<int64_t>(count) * 3 > 0x7FFFFFF0) return false;
    uint8_t header[8];
    std::memcpy(header, "data", 4);
    put32(header + 4, static_cast<uint32_t>(count * 3));
    if (!file->write(header, 8)) return false;

    uint8_t block[3 * 1024];
    int used = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Triangular dither: the difference of two successive uniform values.
        const float d = dither_.nextUnit();
        // Full scale maps to 2^23: 0.5 becomes 4194304 plus the dither difference, then floor.
        double v = static_cast<double>(samples[i]) * 8388608.0 + d - previousDither_;
        previousDither_ = d;
        v = std::floor(v);
        // A NaN fails every comparison, so it lands on the lowest value.
        if (!(v >= -8388608.0)) v = -8388608.0;  // also NaN
        if (v > 8388607.0) v = 8388607.0;
        const auto q = static_cast<uint32_t>(static_cast<int32_t>(v));
        block[used++] = static_cast<uint8_t>(q);
        block[used++] = static_cast<uint8_t>(q >> 8);
        block[used++] = static_cast<uint8_t>(q >> 16);
        // The block holds exactly 1024 values, so it fills at a value boundary.
        if (used == static_cast<int>(sizeof(block))) {
            if (!file->write(block, used)) return false;
            used = 0;
        }
    }
    // An odd count gives an odd byte count; RIFF chunks are padded to even length with a byte not
    // counted in the chunk size.
    if (count & 1) block[used++] = 0;
    return used == 0 || file->write(block, used);
}

bool WavFileWriter::writeSample(Sample* sample, const char* path, bool downTo24) {
    if (!sample || !path) return false;
    sample->setName(path);
    const int code = sample->formatCode;
    // Float data with downTo24 is written as 24-bit PCM; any other data keeps its width.
    const int width = code == 32 && downTo24 ? 24 : code;
    if (width != 16 && width != 24 && width != 32) return false;
    if (sample->channels <= 0 || sample->frames < 0 || !sample->data) return false;
    const int64_t values = static_cast<int64_t>(sample->frames) * sample->channels;
    const int sourceWidth = code == 32 ? 4 : code / 8;
    // The data must hold every value at its source width, and the widest output, 4 bytes per
    // value, must fit the chunk size.
    if (values * sourceWidth > sample->size || values * 4 > 0x7FFFFFF0) return false;

    // Written beside the target and renamed over it only when whole: a
    // failed write (a full disk, a file-size limit) leaves an existing file
    // as it was, never a half file whose header claims the whole length.
    VyReplacingFile target(path);
    if (!target.file()) return false;
    WavFileWriter writer(target.file());
    // Integer data is PCM; 32-bit data is float.
    const int rate = static_cast<int>(std::lround(sample->sampleRate));
    bool ok = writer.writeHeader(width == 32 ? kFormatFloat : kFormatPcm, sample->channels, rate, width,
                                 sample->frames);

    // Only this case converts; otherwise the data is copied byte for byte.
    if (ok && width == 24 && code == 32) {
        ok = writer.writeData24(static_cast<const float*>(sample->data), static_cast<int32_t>(values));
    } else if (ok) {
        const auto bytes = static_cast<int32_t>(values * (width / 8));
        uint8_t header[8];
        std::memcpy(header, "data", 4);
        put32(header + 4, static_cast<uint32_t>(bytes));
        ok = writer.file->write(header, 8) && writer.file->write(sample->data, bytes);
        if (ok && (bytes & 1)) {
            const uint8_t pad = 0;
            ok = writer.file->write(&pad, 1);
        }
    }

    // A 24-byte acid body, zero except for the flags, a 4/4 meter and the tempo.
    if (ok && sample->transients) {
        uint8_t acid[32];
        std::memset(acid, 0, sizeof(acid));
        std::memcpy(acid, "acid", 4);
        put32(acid + 4, 24);
        put32(acid + 8, 5);            // flags: one-shot and stretch
        put16(acid + 24, 4);           // meter denominator
        put16(acid + 26, 4);           // meter numerator
        putFloat(acid + 28, sample->tempo);
        ok = writer.file->write(acid, sizeof(acid));
    }
    // Patched after the last chunk so the size covers it.
    ok = ok && writer.patchRiffSize();
    writer.file = nullptr;  // the replacing file closes it
    if (!ok) {
        target.abort();
        return false;
    }
    return target.commit();
}

} // namespace Rux::Vy
