#pragma once
// The render tool's output: a stereo 32-bit float WAV file written block by
// block as the render goes, so that a render of any length holds no more of
// its audio than one block and one conversion buffer (kChunkFrames frames).
// The file is written beside its target (VyReplacingFile) with a header
// whose sizes are patched once the last block is in, and put in the
// target's place only then: a render that fails or is stopped leaves the
// target as it was and nothing beside it (or names, by leftBehind(), the
// file the file system would not let it remove), in the folder it began in
// however that folder is renamed or moved meanwhile. The temporary file is made
// under its folder's shared lock and locked before that is let go; while
// the stream lives it holds the file's lock (Leftovers.h), which tells later
// runs that a live render writes it. Header only, so that its tests drive it
// with a file of their own.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/SampleFile.h"
#include "engine/VyFile.h"
#include "tools/render/Leftovers.h"

namespace render {

class FloatWavStream {
public:
    // Frames interleaved per write to the file.
    static constexpr int32_t kChunkFrames = 4096;
    // Most data bytes one WAV file takes (its sizes are 32-bit fields; the
    // engine's writer stays a little below 2 GB as well).
    static constexpr int64_t kMaxDataBytes = 0x7FFFFFF0;

    // Makes the temporary file and writes the header; ok() tells whether it
    // worked (errno holding the reason when it did not).
    FloatWavStream(const char* target, int sampleRate) : FloatWavStream(replacedFile(target), sampleRate) {}
    ~FloatWavStream() {
        target_.abort();
        unlock();
    }
    FloatWavStream(const FloatWavStream&) = delete;
    FloatWavStream& operator=(const FloatWavStream&) = delete;

    bool ok() const { return ok_; }
    // The system's reason of the first failed step (0: none known).
    int error() const { return error_; }
    int64_t frames() const { return frames_; }

    // Appends frames of both channels; false (and nothing more is written)
    // once a write failed or the file would outgrow a WAV file.
    bool write(const float* left, const float* right, int32_t frames) {
        for (int32_t at = 0; ok_ && at < frames;) {
            const int32_t n = std::min(frames - at, kChunkFrames);
            if ((frames_ + n) * kFrameBytes > kMaxDataBytes) {
                errno = EFBIG;
                return check(false);
            }
            for (int32_t i = 0; i < n; ++i) {
                chunk_[2 * i] = left[at + i];
                chunk_[2 * i + 1] = right[at + i];
            }
            if (!check(target_.file()->write(chunk_, static_cast<int32_t>(n * kFrameBytes)))) break;
            frames_ += n;
            at += n;
        }
        return ok_;
    }

    // Patches the sizes and puts the file in the target's place; false (the
    // target untouched) when a step fails.
    bool finish() {
        if (!ok_) return false;
        Rux::Vy::VyFile* file = target_.file();
        const auto data = static_cast<uint32_t>(frames_ * kFrameBytes);
        uint8_t field[4];
        auto patch = [&](int32_t at, uint32_t value) {
            for (int k = 0; k < 4; ++k) field[k] = static_cast<uint8_t>(value >> (8 * k));
            return file->seek(at) && file->write(field, 4);
        };
        if (!check(patch(kRiffSizeAt, kHeaderBytes - 8 + data) && patch(kFactFramesAt, static_cast<uint32_t>(frames_)) &&
                    patch(kDataSizeAt, data))) {
            return false;
        }
        const bool committed = check(target_.commit());
        ok_ = false;  // nothing more goes into it
        unlock();
        return committed;
    }

    // Removes the temporary file; the target stays as it was.
    void abort() {
        ok_ = false;
        target_.abort();
        unlock();
    }

    // The temporary file a failed finish or abort could not remove, and the
    // system's reason (empty and 0 while there is none).
    const std::string& leftBehind() const { return target_.leftBehind(); }
    int leftBehindError() const { return target_.leftBehindError(); }

    // Whether the target's folder was renamed, moved or removed since the
    // stream began, and where it is now ("" when removed): the file is
    // written and put in place in that folder, wherever it went.
    bool folderMoved() const { return target_.folderMoved(); }
    std::string currentFolder() const { return target_.currentFolder(); }
    const std::string& targetName() const { return target_.targetName(); }

private:
    // The file is made (by the target's replacing file) in the folder of the
    // file it replaces, that folder's shared lock held until the file's own
    // is taken: no sweep finds it unlocked.
    FloatWavStream(const std::string& replaced, int sampleRate)
        : making_(rux::tools::folderOf(replaced), rux::tools::FolderLock::Mode::Make), target_(replaced.c_str()) {
        if (!target_.file()) {
            error_ = errno != 0 ? errno : EIO;
            making_.release();
            return;
        }
        ok_ = true;
        lock_ = rux::tools::holdLock(target_.temporaryPath());
        making_.release();
        Rux::Vy::WavFileWriter header(target_.file());
        check(header.writeHeader(kFormatFloat, 2, sampleRate, 32, 0) && target_.file()->write("data\0\0\0\0", 8));
        header.file = nullptr;  // the replacing file owns it
    }

    static constexpr int kFormatFloat = 3;
    static constexpr int64_t kFrameBytes = 2 * sizeof(float);
    // The engine's float header: RIFF, an 18-byte "fmt " chunk and a "fact"
    // chunk (50 bytes), then the "data" chunk's own 8.
    static constexpr int32_t kRiffSizeAt = 4;
    static constexpr int32_t kFactFramesAt = 46;
    static constexpr int32_t kDataSizeAt = 54;
    static constexpr uint32_t kHeaderBytes = 58;

    // Answers whether the step worked; a failed one ends the stream, its
    // reason kept.
    bool check(bool step) {
        if (!step) {
            if (error_ == 0) error_ = errno != 0 ? errno : EIO;
            ok_ = false;
        }
        return step;
    }

    void unlock() {
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    rux::tools::FolderLock making_;  // made before the replacing file
    Rux::Vy::VyReplacingFile target_;
    int lock_ = -1;  // holds the temporary file's lock
    bool ok_ = false;
    int error_ = 0;
    int64_t frames_ = 0;
    float chunk_[2 * kChunkFrames];
};

} // namespace render
