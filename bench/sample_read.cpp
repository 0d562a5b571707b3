// Reading a 60-second stereo 24-bit WAV into float samples, against sox
// decoding the same file to its null output.

#include "engine/SampleFile.h"
#include "engine/VyFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace Rux::Vy;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 60;
// 60 s at 48 kHz gives 2,880,000 frames.
constexpr int64_t kFrames = int64_t{kRate} * kSeconds;

// Appends the low bytes of v, least significant first: put(b, 16, 4) appends 16, 0, 0, 0.
void put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The test file, written once per run into the temporary folder.
const std::string& testFile() {
    // A function-local static, so the file is written only on the first call and later calls
    // return the same path.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used when it is set and non-empty, else /tmp; the process id keeps concurrent
        // runs from sharing one file.
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_sample_read_" + std::to_string(getpid()) + ".wav";
        // 2,880,000 frames × 2 channels × 3 bytes = 17,280,000 bytes of samples.
        const uint32_t dataBytes = static_cast<uint32_t>(kFrames * kChannels * 3);
        std::vector<uint8_t> b;
        b.reserve(44 + dataBytes);
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size counts everything after its own field: the 36 remaining header bytes plus
        // the data.
        put(b, 36 + dataBytes, 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(b, 16, 4);
        put(b, 1, 2);
        put(b, kChannels, 2);
        put(b, kRate, 4);
        // Byte rate 48000 × 2 × 3 = 288,000, then block align 6 and 24 bits per sample; the format
        // value 1 above is integer PCM.
        put(b, kRate * kChannels * 3, 4);
        put(b, kChannels * 3, 2);
        put(b, 24, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put(b, dataBytes, 4);
        uint32_t noise = 12345;
        for (int64_t i = 0; i < kFrames * kChannels; ++i) {
            // A linear congruential step; the top 24 of its 32 bits become each sample.
            noise = noise * 1664525u + 1013904223u;
            put(b, noise >> 8, 3);
        }
        std::FILE* f = std::fopen(p.c_str(), "wb");
        // If the file cannot be created nothing is written, and the benchmark then skips when
        // opening it fails.
        if (f) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
        // The file is removed at process exit.
        std::atexit([] { std::remove(testFile().c_str()); });
        return p;
    }();
    return path;
}

void BM_ReadWav24StereoToFloat(benchmark::State& state) {
    const std::string& path = testFile();
    for (auto _ : state) {
        VyFile* file = VyFile_stdio::open(path.c_str(), 0);
        if (!file) {
            state.SkipWithError("test file missing");
            return;
        }
        // Parsing and the float conversion are both timed; the file handle is deleted before the
        // conversion.
        Sample sample(path.c_str(), nullptr);
        SampleFile parser;
        const bool ok = parser.readSample(&sample, file, 0, true, 0.0f);
        delete file;
        sample.convertToFloat();
        // After conversion the sample must hold every frame with format code 32, or the run is
        // marked as an error.
        if (!ok || sample.frames != kFrames || sample.formatCode != 32) {
            state.SkipWithError("the file was not read");
            return;
        }
        benchmark::DoNotOptimize(sample.data);
    }
    // Bytes processed are the raw 24-bit sample bytes, 17,280,000 per iteration.
    state.SetBytesProcessed(state.iterations() * kFrames * kChannels * 3);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
// Wall-clock time is used, as in the sox run, where the decoding happens in a child process.
BENCHMARK(BM_ReadWav24StereoToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

// sox decoding the same file to its null output (process start included).
void BM_SoxDecodeToNull(benchmark::State& state) {
    // The shell's command -v checks that sox is on the path.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox is not installed");
        return;
    }
    // The path is single-quoted for the shell; -n is sox's null output, and its error output is
    // discarded.
    const std::string command = "sox '" + testFile() + "' -n 2>/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrames * kChannels * 3);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
