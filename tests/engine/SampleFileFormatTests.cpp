// Every supported file format and sample width, made by sox and libsndfile's
// converter, read by our reader and compared with sox's own decoding.

#include "AudioFileBuilder.h"
#include "engine/SampleFile.h"
#include "engine/VyFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Rux::Vy {
namespace {

using namespace Rux::Vy::test;

struct FormatCase {
    const char* name;
    const char* extension;
    // Shell command with {in} and {out}.
    const char* command;
    int bits;      // shown bit depth after reading
    bool exact;    // integer data: sox's decoding must match bit for bit
    // sox misreads Wave64 float data (it comes out about 2 dB louder than
    // libsndfile and the source say); those files are first turned into a
    // float WAV by libsndfile and that is decoded by sox.
    bool viaSndfile = false;
};

const FormatCase kFormats[] = {
    // WAV through sox (WAVE_FORMAT_EXTENSIBLE above 16 bits)
    {"wav_u8_sox", "wav", "sox -D {in} -b 8 -e unsigned-integer {out}", 8, true},
    {"wav_s16_sox", "wav", "sox -D {in} -b 16 -e signed-integer {out}", 16, true},
    {"wav_s24_sox", "wav", "sox -D {in} -b 24 -e signed-integer {out}", 24, true},
    {"wav_s32_sox", "wav", "sox -D {in} -b 32 -e signed-integer {out}", 32, true},
    {"wav_f32_sox", "wav", "sox -D {in} -b 32 -e floating-point {out}", 48, false},
    {"wav_f64_sox", "wav", "sox -D {in} -b 64 -e floating-point {out}", 64, false},
    // WAV through libsndfile (plain format tags) and its extensible variant
    {"wav_u8_sndfile", "wav", "sndfile-convert -pcmu8 {in} {out}", 8, true},
    {"wav_s16_sndfile", "wav", "sndfile-convert -pcm16 {in} {out}", 16, true},
    {"wav_s24_sndfile", "wav", "sndfile-convert -pcm24 {in} {out}", 24, true},
    {"wav_s32_sndfile", "wav", "sndfile-convert -pcm32 {in} {out}", 32, true},
    {"wav_f32_sndfile", "wav", "sndfile-convert -float32 {in} {out}", 48, false},
    {"wav_f64_sndfile", "wav", "sndfile-convert -float64 {in} {out}", 64, false},
    {"wavex_s24_sndfile", "wavex", "sndfile-convert -pcm24 {in} {out}", 24, true},
    {"wavex_f32_sndfile", "wavex", "sndfile-convert -float32 {in} {out}", 48, false},
    // RF64
    {"rf64_s16", "rf64", "sndfile-convert -pcm16 {in} {out}", 16, true},
    {"rf64_s24", "rf64", "sndfile-convert -pcm24 {in} {out}", 24, true},
    {"rf64_s32", "rf64", "sndfile-convert -pcm32 {in} {out}", 32, true},
    {"rf64_f32", "rf64", "sndfile-convert -float32 {in} {out}", 48, false},
    // Wave64
    {"w64_s16_sox", "w64", "sox -D {in} -b 16 -e signed-integer {out}", 16, true},
    {"w64_s24_sox", "w64", "sox -D {in} -b 24 -e signed-integer {out}", 24, true},
    {"w64_u8_sndfile", "w64", "sndfile-convert -pcmu8 {in} {out}", 8, true},
    {"w64_s32_sndfile", "w64", "sndfile-convert -pcm32 {in} {out}", 32, true},
    {"w64_f32_sndfile", "w64", "sndfile-convert -float32 {in} {out}", 48, false, true},
    {"w64_f64_sndfile", "w64", "sndfile-convert -float64 {in} {out}", 64, false, true},
    // AIFF
    {"aiff_s8_sox", "aiff", "sox -D {in} -b 8 -e signed-integer {out}", 8, true},
    {"aiff_s16_sox", "aiff", "sox -D {in} -b 16 -e signed-integer {out}", 16, true},
    {"aiff_s24_sox", "aiff", "sox -D {in} -b 24 -e signed-integer {out}", 24, true},
    {"aiff_s32_sox", "aiff", "sox -D {in} -b 32 -e signed-integer {out}", 32, true},
    {"aiff_s16_sndfile", "aif", "sndfile-convert -pcm16 {in} {out}", 16, true},
    {"aiff_s24_sndfile", "aif", "sndfile-convert -pcm24 {in} {out}", 24, true},
    // AIFF-C: uncompressed, float and little-endian ('sowt')
    {"aifc_s16_sox", "aifc", "sox -D {in} -t aifc -b 16 -e signed-integer {out}", 16, true},
    {"aifc_s24_sox", "aifc", "sox -D {in} -t aifc -b 24 -e signed-integer {out}", 24, true},
    {"aifc_s32_sox", "aifc", "sox -D {in} -t aifc -b 32 -e signed-integer {out}", 32, true},
    {"aifc_fl32_sndfile", "aif", "sndfile-convert -float32 {in} {out}", 48, false},
    {"aifc_fl64_sndfile", "aif", "sndfile-convert -float64 {in} {out}", 64, false},
    {"aifc_sowt16_sndfile", "aif", "sndfile-convert -endian=little -pcm16 {in} {out}", 16, true},
    // CAF, big- and little-endian
    {"caf_s16", "caf", "sndfile-convert -pcm16 {in} {out}", 16, true},
    {"caf_s24", "caf", "sndfile-convert -pcm24 {in} {out}", 24, true},
    {"caf_s16_le", "caf", "sndfile-convert -endian=little -pcm16 {in} {out}", 16, true},
    {"caf_s24_le", "caf", "sndfile-convert -endian=little -pcm24 {in} {out}", 24, true},
};

std::string fill(std::string command, const std::string& in, const std::string& out) {
    command.replace(command.find("{in}"), 4, quoted(in));
    command.replace(command.find("{out}"), 5, quoted(out));
    return command;
}

// Reads a file with our reader and converts it to float.
std::unique_ptr<Sample> readWithEngine(const std::string& path, std::string* message) {
    VyFile* file = VyFile_stdio::open(path.c_str(), 0);
    if (!file) return nullptr;
    auto sample = std::make_unique<Sample>(path.c_str(), nullptr);
    SampleFile parser;
    const bool ok = parser.readSample(sample.get(), file, 0, true, 0.0f);
    delete file;
    *message = parser.message;
    if (!ok) return nullptr;
    sample->convertToFloat();
    return sample;
}

class SampleFileFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("sox") || !haveTool("sndfile-convert")) return;
        folder_ = new TempFolder;
        if (!folder_->ok()) return;
        // Mono at 44.1 kHz and stereo at 48 kHz with different content per
        // channel; 32-bit float so that every width is converted from it.
        const std::string mono = folder_->file("mono.wav");
        const std::string stereo = folder_->file("stereo.wav");
        sourcesReady_ =
            runCommand("sox -n -r 44100 -c 1 -b 32 -e floating-point " + quoted(mono) +
                       " synth 0.1 sine 440 gain -2 2>/dev/null") == 0 &&
            runCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point " + quoted(stereo) +
                       " synth 0.1 sine 440 sawtooth 97 gain -4 2>/dev/null") == 0;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        if (!folder_) GTEST_SKIP() << "sox or sndfile-convert is not installed";
        ASSERT_TRUE(sourcesReady_);
    }

    // Converts the source with the case's command and compares our reading of
    // the result with sox's decoding of it.
    void check(const FormatCase& c, const char* source, int channels, int rate) {
        SCOPED_TRACE(std::string(c.name) + " " + source);
        const std::string in = folder_->file(source);
        const std::string out = folder_->file(std::string(c.name) + "_" + source + "." + c.extension);
        ASSERT_EQ(runCommand(fill(c.command, in, out) + " 2>/dev/null"), 0) << "the tool could not write the file";

        std::vector<float> expected;
        if (c.viaSndfile) {
            const std::string reference = out + ".reference.wav";
            ASSERT_EQ(runCommand("sndfile-convert -float32 " + quoted(out) + " " + quoted(reference) + " 2>/dev/null"), 0);
            ASSERT_TRUE(soxDecode(reference, &expected));
        } else {
            ASSERT_TRUE(soxDecode(out, &expected));
        }
        std::string message;
        auto sample = readWithEngine(out, &message);
        ASSERT_TRUE(sample) << "not read: " << message;
        EXPECT_EQ(message, "");
        EXPECT_EQ(sample->channels, channels);
        EXPECT_EQ(sample->sampleRate, static_cast<float>(rate));
        EXPECT_EQ(sample->formatCode, 32);
        EXPECT_EQ(sample->shownBitDepth, c.bits);
        ASSERT_EQ(static_cast<size_t>(sample->frames) * channels, expected.size());

        const auto* got = static_cast<const float*>(sample->data);
        // sox routes float files through 32-bit integers, so float data may
        // differ from it by that rounding.
        const float tolerance = c.exact ? 0.0f : 1.0e-7f;
        size_t mismatches = 0;
        size_t first = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (std::fabs(got[i] - expected[i]) > tolerance) {
                if (mismatches++ == 0) first = i;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "first at " << first << ": " << got[first] << " vs " << expected[first];
    }

    static TempFolder* folder_;
    static bool sourcesReady_;
};

TempFolder* SampleFileFormats::folder_ = nullptr;
bool SampleFileFormats::sourcesReady_ = false;

TEST_F(SampleFileFormats, EveryFormatAndWidthMatchesSoxMonoAndStereo) {
    for (const FormatCase& c : kFormats) {
        check(c, "mono.wav", 1, 44100);
        check(c, "stereo.wav", 2, 48000);
    }
}

// Files of 5 MiB and more are read chunk by chunk instead of from one copy.
TEST_F(SampleFileFormats, LargeFilesAreReadChunkByChunk) {
    const std::string big = folder_->file("big.wav");
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 32 -e floating-point " + quoted(big) +
                         " synth 35 sine 300 sine 500 gain -6 2>/dev/null"),
              0);
    const FormatCase large[] = {
        {"large_wav_s16", "wav", "sox -D {in} -b 16 {out}", 16, true},
        {"large_aiff_s24", "aiff", "sox -D {in} -b 24 {out}", 24, true},
        {"large_w64_f32", "w64", "sndfile-convert -float32 {in} {out}", 48, false, true},
    };
    for (const FormatCase& c : large) check(c, "big.wav", 2, 44100);
}

// A WAV that declares 32-bit float in a plain format tag and a 32-bit integer
// one: both keep their polarity.
TEST(SampleFilePolarity, ThirtyTwoBitIntegerAndFloatKeepTheirSign) {
    ByteWriter ints;
    for (int32_t v : {0x40000000, -0x40000000, 0x7FFFFFFF, INT32_MIN}) ints.u32(static_cast<uint32_t>(v));
    ByteWriter floats;
    for (float v : {0.5f, -0.5f, 0.999f, -1.0f}) floats.f32(v);
    const struct {
        int codec;
        Bytes data;
        float expected[4];
    } cases[] = {
        {1, ints.bytes, {0.5f, -0.5f, 1.0f, -1.0f}},
        {3, floats.bytes, {0.5f, -0.5f, 0.999f, -1.0f}},
    };
    for (const auto& c : cases) {
        MemoryFile file(container("RIFF", "WAVE", {chunk("fmt ", wavFormat(c.codec, 1, 44100, 32)), chunk("data", c.data)}));
        Sample sample(nullptr, nullptr);
        SampleFile parser;
        ASSERT_TRUE(parser.readSample(&sample, &file, 0, true, 0.0f));
        sample.convertToFloat();
        ASSERT_EQ(sample.frames, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(static_cast<const float*>(sample.data)[i], c.expected[i]) << "codec " << c.codec << " #" << i;
    }
}

} // namespace
} // namespace Rux::Vy
