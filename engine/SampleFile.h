#pragma once
// Chunked audio file reading (RIFF/WAVE, RF64, Wave64, AIFF, AIFF-C, CAF) and
// the WAV writer.

#include "engine/Sample.h"
#include "platform/Random.h"

#include <cstdint>

namespace Rux::Vy {

class VyFile;

// Sample rates accepted from files; others are refused with a message.
constexpr float kMinFileSampleRate = 1000.0f;
constexpr float kMaxFileSampleRate = 768000.0f;

// Walks the chunks of a RIFF, RF64, FORM, caff or Wave64 container and hands
// each to handleChunk. Files below maxMegabytes are parsed from one memory
// copy; larger ones chunk by chunk.
class ChunkParser {
public:
    ChunkParser() = default;
    virtual ~ChunkParser();
    ChunkParser(const ChunkParser&) = delete;
    ChunkParser& operator=(const ChunkParser&) = delete;

    // size 0 takes the size from the file. False for no known container
    // (without a message), a failed handler or a corrupt chunk ("File is corrupt").
    virtual bool parse(VyFile* file, int maxMegabytes, int size);
    // position is the file offset of the chunk body. The base walks "LIST"
    // chunks (not in Wave64 and CAF) and skips everything else.
    virtual bool handleChunk(int formType, int chunkId, int size, int position);

    // Copies size bytes at the file offset position into dest; false when they
    // are not all there.
    bool readAt(int32_t position, void* dest, int32_t size);
    // The body bytes [position, position + size): a pointer into the memory
    // copy (or into a fresh copy of that range when streaming); null when the
    // range is not inside the file.
    const uint8_t* chunkData(int32_t position, int32_t size);
    // Stores a message unless one exists already (only the first is kept).
    void setMessage(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    bool hasMessage() const { return message[0] != 0; }

    char message[40] = {};
    uint8_t containerBigEndian = 0;
    uint8_t hostBigEndian = 0;
    VyFile* file = nullptr;       // null while the whole file is in memory
    uint8_t* memory = nullptr;    // the whole file, or the last chunk body read
    int32_t position = 0;         // body offset of the chunk being handled
    int32_t fileSize = 0;

protected:
    bool walkChunks(int formType, int32_t start, int32_t length);

    int32_t memorySize_ = 0;
    bool wholeFile_ = false;
    bool wave64_ = false;
    bool caf_ = false;
    bool rf64_ = false;
    int32_t ds64DataSize_ = -1;  // data size from an RF64 "ds64" chunk, -1 when none
    int listDepth_ = 0;
};

class SampleFile : public ChunkParser {
public:
    SampleFile() = default;
    ~SampleFile() override;

    // Parses file into sample. On return the message may hold a text (also on
    // success: "Invalid loop end", "Invalid loop length").
    bool readSample(Sample* sample, VyFile* file, int size, bool allowFloat, float maxSeconds);
    bool handleChunk(int formType, int chunkId, int size, int position) override;
    // Reads size bytes of sound data starting at the parser's position.
    virtual bool readData(int size);

    Sample* sample = nullptr;
    uint8_t* markChunk = nullptr;
    int32_t markChunkSize = 0;
    int16_t loopStartMarkerId = 0;
    int16_t loopEndMarkerId = 0;
    float loopQuarterNotes = 0.0f;
    uint8_t allowFloat = 0;
    float maxSeconds = 0.0f;

protected:
    // The format the sound data was read with; chunks after the data cannot
    // change it.
    struct DataFormat {
        float sampleRate;
        int32_t channels;
        int32_t frames;
        int8_t formatCode;
    };
    DataFormat dataFormat_ = {};
    bool haveData_ = false;

    // Applies the common format checks of the data chunk (code, frames, length
    // limit); false with a message when the data cannot be taken.
    bool prepareData(int size, bool* swap, int* code);
};

// Records where the sound data lies instead of reading it (the data offset,
// its size and whether its bytes must be reversed); frames and format code of
// the sample are set as for a read.
class SampleFileReadDataLater : public SampleFile {
public:
    bool readData(int size) override;

    int32_t dataOffset = 0;
    int32_t dataSize = 0;   // 0: no data chunk found
    uint8_t swap = 0;
};

// Writes WAV files through vyFileOpenHook. As a record it holds an open file
// (owned) that a caller has written a header to; the destructor patches the
// RIFF size and closes the file.
class WavFileWriter {
public:
    explicit WavFileWriter(VyFile* file) : file(file) {}
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // The RIFF/WAVE header: for PCM (format 1) 36 bytes with a 16-byte "fmt "
    // chunk; other formats (3, float) carry the 18-byte "fmt " chunk and the
    // "fact" chunk (frames) that readers expect of non-PCM data.
    bool writeHeader(int formatTag, int channels, int sampleRate, int bitsPerSample, int32_t frames = 0);
    // A "data" chunk of count floats as dithered 24-bit PCM; false without a file.
    bool writeData24(const float* samples, int32_t count);

    // Writes sample to path: 16-bit as PCM, 24-bit as PCM, 32-bit float as
    // IEEE float, or (downTo24) 32-bit float as dithered 24-bit PCM. The
    // sample's name becomes path. The file is written beside path and
    // renamed over it once whole and on the storage device
    // (VyReplacingFile): on failure (false, errno holding the reason when a
    // system call failed) an existing file at path is left as it was.
    static bool writeSample(Sample* sample, const char* path, bool downTo24);

    VyFile* file;

private:
    // Writes the RIFF size (the bytes after the first eight) into the header.
    bool patchRiffSize();
    bool finish();

    rux::platform::Random dither_;
    float previousDither_ = 0.0f;
};

} // namespace Rux::Vy
