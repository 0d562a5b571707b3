// libFuzzer target: the chunk walker and the sample-file reader over
// arbitrary bytes, read from one memory copy and chunk by chunk, followed by
// the conversions a loaded sample goes through.

#include "engine/SampleFile.h"
#include "engine/VyFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace Rux::Vy;

class FuzzFile : public VyFile {
public:
    FuzzFile(const uint8_t* data, size_t length) : data_(data) {
        size = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(length);
    }
    bool seek(int32_t offset) override {
        position = offset;
        return offset >= 0 && offset <= size;
    }
    int32_t read(void* buffer, int32_t length) override {
        const int32_t n = clipReadLength(length);
        if (n <= 0) return 0;
        std::memcpy(buffer, data_ + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    bool write(const void*, int32_t) override { return false; }

private:
    const uint8_t* data_;
};

void finish(Sample& sample) {
    char* text = nullptr;
    sample.makeInfoText(&text);
    std::free(text);
    sample.convertToFloat();
    SampleZone* zone = sample.findZone(60, 100);
    (void)zone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {   // The content store's way: whole file in memory, floats allowed.
        FuzzFile file(data, size);
        Sample sample(nullptr, nullptr);
        SampleFile parser;
        parser.readSample(&sample, &file, 0, true, 0.0f);
        finish(sample);
    }
    {   // A preview without float data, given a size larger than the file.
        FuzzFile file(data, size);
        Sample sample(nullptr, nullptr);
        SampleFile parser;
        parser.readSample(&sample, &file, static_cast<int>(size) + 100, false, 0.001f);
        finish(sample);
    }
    {   // Chunk by chunk through seek and read, as for large files.
        FuzzFile file(data, size);
        Sample sample(nullptr, nullptr);
        SampleFile parser;
        parser.sample = &sample;
        parser.allowFloat = 1;
        parser.parse(&file, 0, 0);
        finish(sample);
    }
    {   // Recording where the data lies.
        FuzzFile file(data, size);
        Sample sample(nullptr, nullptr);
        SampleFileReadDataLater parser;
        parser.readSample(&sample, &file, 0, true, 0.0f);
    }
    return 0;
}
