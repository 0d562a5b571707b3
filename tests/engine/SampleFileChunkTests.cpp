// Chunk handling of the sample-file reader: the fields each chunk sets, short
// and lying chunks, sample-rate validation and the container edge cases.

#include "AudioFileBuilder.h"
#include "engine/SampleFile.h"
#include "engine/analysis/PitchAnalysis.h"
#include "framework/ruxTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Rux::Vy {
namespace {

using namespace Rux::Vy::test;

// Carries the parser's boolean result and its message together. A case can then check a refusal's
// text, or a warning left behind by a successful read.
struct ReadResult {
    bool ok = false;
    std::string message;
};

// Each call builds a fresh MemoryFile and SampleFile, so no message or state carries from one case
// to the next. The message is copied even on success, where it may hold a warning such as "Invalid
// loop end". With the default maxSeconds of 0.0f the tests get all 300 frames back, while 0.2f at
// 1000 Hz keeps 200.
ReadResult readBytes(const Bytes& bytes, Sample& sample, bool allowFloat = true, float maxSeconds = 0.0f) {
    MemoryFile file(bytes);
    SampleFile parser;
    ReadResult r;
    r.ok = parser.readSample(&sample, &file, 0, allowFloat, maxSeconds);
    r.message = parser.message;
    return r;
}

// 300 mono frames, starting at -15000 and rising by 100 to 14900. The chunk cases check this
// length of 300 as the frame count, and the basc tempo and the pitch-track size are worked out
// from it.
const std::vector<int16_t> kRamp = [] {
    std::vector<int16_t> v(300);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 100 - 15000);
    return v;
}();

// A "smpl" body: root key, pitch fraction, loop count, then one loop.
Bytes smplBody(uint32_t root, uint32_t fraction, uint32_t loops, uint32_t start, uint32_t end, uint32_t endFraction = 0) {
    // Body layout: root key at byte 12, fraction at 16, loop count at 28, and the loop record from
    // byte 36, with start at 44 and end at 48; 60 bytes in all. Cutting to 36 bytes keeps the root
    // but drops the whole loop, and cutting to 8 drops the root too.
    ByteWriter w;
    w.zeros(12).u32(root).u32(fraction).zeros(8).u32(loops).u32(0);
    w.u32(0).u32(0).u32(start).u32(end).u32(endFraction).u32(0);
    return w.bytes;
}

// 24 bytes: flags at 0, root as a 16-bit value at 4, fine at 8, the two 16-bit 4s at 16 and 18,
// and tempo at 20. An 8-byte cut therefore holds flags and root but neither fine nor tempo, yet
// the case still expects all defaults.
Bytes acidBody(uint32_t flags, uint32_t root, float fine, float tempo) {
    ByteWriter w;
    w.u32(flags).u16(static_cast<uint16_t>(root)).u16(0).f32(fine).u32(0).u16(4).u16(4).f32(tempo);
    return w.bytes;
}

// Takes the body by value and shortens it to n bytes, so the chunk built from it declares exactly
// the cut size.
Bytes truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// Sample fields that tell whether a chunk was taken.
struct Fields {
    // These defaults are what a plain 300-frame file reads as, so a case written as {} asserts
    // that the chunk changed none of these fields.
    int rootKey = 60;
    float fineTune = 0.0f;
    int loopEnd = 0;
    int loopLength = 0;
    float tempo = 0.0f;
    int transients = 0;
};

// Uses EXPECT rather than ASSERT, so a case reports every wrong field at once. The float checks
// allow ulp-level differences, as when a fine value of -5 is expected back as -0.05f.
void expectFields(const Sample& s, const Fields& f) {
    EXPECT_EQ(s.rootKey, f.rootKey);
    EXPECT_FLOAT_EQ(s.fineTune, f.fineTune);
    EXPECT_EQ(s.loopEnd, f.loopEnd);
    EXPECT_EQ(s.loopLength, f.loopLength);
    EXPECT_FLOAT_EQ(s.tempo, f.tempo);
    EXPECT_EQ(s.transientCount, f.transients);
}

// AIFF marker chunk with (id, position, name) markers; count may lie.
Bytes markBody(const std::vector<std::tuple<int, uint32_t, std::string>>& markers, int count = -1) {
    // The marker count is written from count when it is 0 or more, otherwise from the vector size,
    // so a case can claim more markers than follow. Each marker is a 16-bit id, a 32-bit position
    // and a name stored as a length byte plus its characters.
    ByteWriter w(true);
    w.u16(static_cast<uint16_t>(count >= 0 ? count : static_cast<int>(markers.size())));
    for (const auto& [id, pos, name] : markers) {
        w.u16(static_cast<uint16_t>(id)).u32(pos).u8(static_cast<uint32_t>(name.size()));
        for (char c : name) w.u8(static_cast<uint8_t>(c));
        // Pads the length byte plus name to an even size. "a" takes 2 bytes and gets no pad, "loop
        // end" takes 9 and gets one zero, and the empty name takes 1 and gets one zero.
        if ((1 + name.size()) & 1) w.u8(0);
    }
    return w.bytes;
}

// 22 bytes: root and fine in the first two bytes (fine -5 is written as the byte 0xFB), four range
// bytes, a zero 16-bit value, then play mode, start marker id and end marker id at offsets 8, 10
// and 12. An 8-byte cut keeps only root and fine, and the cases expect fine 3 to read as 0.03.
Bytes instBody(int root, int fine, int playMode, int startId, int endId) {
    ByteWriter w(true);
    w.u8(static_cast<uint32_t>(root)).u8(static_cast<uint32_t>(fine)).u8(0).u8(127).u8(0).u8(127).u16(0);
    w.u16(static_cast<uint16_t>(playMode)).u16(static_cast<uint16_t>(startId)).u16(static_cast<uint16_t>(endId));
    w.u16(0).u16(0).u16(0).u16(0);
    return w.bytes;
}

// 16 bytes of fields, with beats at offset 6, root at 8 and beat unit at 14, then zeros up to 84
// bytes. The tempo case expects 4 beats over 300 frames at 44100 Hz to give 4 × 60 × 44100 / 300 =
// 35280.
Bytes bascBody(int beats, int root, int unit) {
    ByteWriter w(true);
    w.u32(1).u16(0).u16(static_cast<uint16_t>(beats)).u16(static_cast<uint16_t>(root)).u16(0).u16(0)
        .u16(static_cast<uint16_t>(unit));
    w.zeros(84 - 16);
    return w.bytes;
}

// The entry count sits at offset 74, after 74 zero bytes, and is followed by 4 zero bytes. Each
// entry is a 32-bit frame plus 20 zero bytes, 24 bytes in all. Count and entries are set
// separately, so the count can overstate what follows.
Bytes trnsBody(int count, const std::vector<int32_t>& frames) {
    ByteWriter w(true);
    w.zeros(74).u16(static_cast<uint16_t>(count)).zeros(4);
    for (int32_t f : frames) w.u32(static_cast<uint32_t>(f)).zeros(20);
    return w.bytes;
}

// 32 bytes: the rate as a 64-bit float, the format tag, flags, bytes per packet (channels × bits /
// 8, so 2 for mono 16-bit), one frame per packet, channels and bits. A 20-byte cut ends after
// bytes per packet, losing channels and bits.
Bytes cafDesc(double rate, const char* format, uint32_t flags, uint32_t channels, uint32_t bits) {
    ByteWriter w(true);
    w.f64(rate).tag(format).u32(flags).u32(channels * bits / 8).u32(1).u32(channels).u32(bits);
    return w.bytes;
}

// A leading 32-bit zero comes before the 16-bit samples, so for kRamp the data body is 604 bytes.
Bytes cafData16(const std::vector<int16_t>& values) {
    ByteWriter w(true);
    w.u32(0);
    for (int16_t v : values) w.u16(static_cast<uint16_t>(v));
    return w.bytes;
}

// The count is written apart from the markers. Each marker is a type tag, a 64-bit float frame
// position and 16 more zero bytes, 28 bytes in all. The cases expect slbg 20 and slen 220.7 to
// give loopEnd 220 and loopLength 200, so the end position is taken as whole frames.
Bytes cafMark(const std::vector<std::pair<const char*, double>>& markers, uint32_t count) {
    ByteWriter w(true);
    w.u32(0).u32(count);
    for (const auto& [type, frame] : markers) w.tag(type).f64(frame).u32(0).zeros(8).u32(0);
    return w.bytes;
}

// desc always comes first and data last, with the chunks under test between them, so the format is
// read before the samples.
Bytes caf16(const std::vector<Bytes>& extra, double rate = 44100.0) {
    std::vector<Bytes> chunks = {cafChunk("desc", cafDesc(rate, "lpcm", 0, 1, 16))};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(cafChunk("data", cafData16(kRamp)));
    return cafFile(chunks);
}

// Chunks read at fixed offsets take only the fields that are inside the
// chunk; short chunks are ignored and reads never pass the chunk's end. The
// chunk under test comes last in the file, so a read past its end would also
// leave the file's memory copy (which the sanitizer build catches).
TEST(SampleFileChunks, FieldsAndShortChunks) {
    // The smpl fraction 0xC0000000 is three quarters of 2^32, so root 64 is expected as 65 with
    // fine -0.25, and a unity note of 0xFFFFFFFF is expected as 128. Acid tempos count only
    // strictly between 20 and 1000, and the acid root 0x1C5 reads as its low seven bits, 0x45. An
    // INST loop finds its marker ids whether MARK comes before or after it, and equal ids set no
    // loop. CAF inst 61.75 rounds to key 62, with -0.25 as fine tune.
    const struct {
        const char* name;
        Bytes file;
        Fields expected;
    } cases[] = {
        {"smpl loop 100-199", wav16(kRamp, {chunk("smpl", smplBody(64, 0, 1, 100, 199))}), {64, 0.0f, 200, 100}},
        {"smpl pitch fraction above a half", wav16(kRamp, {chunk("smpl", smplBody(64, 0xC0000000u, 0, 0, 0))}),
         {65, -0.25f}},
        {"smpl unity note beyond MIDI", wav16(kRamp, {chunk("smpl", smplBody(0xFFFFFFFFu, 0xC0000000u, 0, 0, 0))}),
         {128, -0.25f}},
        {"smpl of 8 bytes", wav16(kRamp, {chunk("smpl", truncated(smplBody(64, 0, 1, 10, 20), 8))}), {}},
        {"smpl without its loop record", wav16(kRamp, {chunk("smpl", truncated(smplBody(64, 0, 1, 10, 20), 36))}),
         {64}},
        {"smpl loop start after end", wav16(kRamp, {chunk("smpl", smplBody(64, 0, 1, 50, 20))}), {64}},
        {"acid tempo 20.5", wav16(kRamp, {chunk("acid", acidBody(4, 0, 0, 20.5f))}), {60, 0, 0, 0, 20.5f}},
        {"acid tempo 999", wav16(kRamp, {chunk("acid", acidBody(4, 0, 0, 999.0f))}), {60, 0, 0, 0, 999.0f}},
        {"acid tempo 20 ignored", wav16(kRamp, {chunk("acid", acidBody(4, 0, 0, 20.0f))}), {}},
        {"acid tempo 1000 ignored", wav16(kRamp, {chunk("acid", acidBody(4, 0, 0, 1000.0f))}), {}},
        {"acid root and fine", wav16(kRamp, {chunk("acid", acidBody(2, 0x1C5, 0.25f, 0))}), {0x45, 0.25f}},
        {"acid of 2 bytes", wav16(kRamp, {chunk("acid", truncated(acidBody(6, 70, 0.5f, 120), 2))}), {}},
        {"acid of 8 bytes", wav16(kRamp, {chunk("acid", truncated(acidBody(6, 70, 0.5f, 120), 8))}), {}},
        {"INST with forward loop",
         aiff16(kRamp, {chunk("MARK", markBody({{1, 10, "a"}, {2, 110, "loop end"}}), true),
                        chunk("INST", instBody(48, -5, 1, 1, 2), true)}),
         {48, -0.05f, 110, 100}},
        {"INST with equal marker ids",
         aiff16(kRamp, {chunk("MARK", markBody({{1, 10, "a"}}), true), chunk("INST", instBody(48, 0, 1, 1, 1), true)}),
         {48}},
        {"INST of 1 byte", aiff16(kRamp, {chunk("INST", truncated(instBody(48, 3, 1, 1, 2), 1), true)}), {}},
        {"INST of 8 bytes", aiff16(kRamp, {chunk("INST", truncated(instBody(48, 3, 1, 1, 2), 8), true)}),
         {48, 0.03f}},
        {"MARK claims more markers than it holds",
         aiff16(kRamp, {chunk("INST", instBody(48, 0, 1, 1, 2), true),
                        chunk("MARK", markBody({{1, 10, "a"}, {2, 110, ""}}, 200), true)}),
         {48, 0, 110, 100}},
        {"basc of 8 bytes", aiff16(kRamp, {chunk("basc", truncated(bascBody(4, 0, 4), 8), true)}), {}},
        {"basc beat unit 0", aiff16(kRamp, {chunk("basc", bascBody(4, 0, 0), true)}), {}},
        {"basc 4 beats in 300 frames", aiff16(kRamp, {chunk("basc", bascBody(4, 0, 4), true)}),
         {60, 0, 0, 0, 4.0f * 60.0f * 44100.0f / 300.0f}},
        {"trns of 76 bytes", aiff16(kRamp, {chunk("trns", trnsBody(5, {}), true)}), {}},
        {"trns claims 1000 of 2 entries", aiff16(kRamp, {chunk("trns", trnsBody(1000, {0, 150}), true)}),
         {60, 0, 300, 300, 0, 2}},
        {"CAF mark with a lying count",
         caf16({cafChunk("mark", cafMark({{"slbg", 20.0}, {"slen", 220.7}}, 0xFFFFFFFFu))}), {60, 0, 220, 200}},
        {"CAF mark with a NaN position", caf16({cafChunk("mark", cafMark({{"slbg", 20.0}, {"slen", std::nan("")}}, 2))}),
         {}},
        {"CAF mark of 4 bytes", caf16({cafChunk("mark", truncated(cafMark({{"slen", 50.0}}, 1), 4))}), {}},
        {"CAF inst 61.75", caf16({cafChunk("inst", ByteWriter(true).f32(61.75f).zeros(20).bytes)}), {62, -0.25f}},
    };
    // Every case must still read as a 300-frame file, so a damaged or ignored chunk costs only its
    // own fields. Among the cases, a trns count of 1000 over two entries is expected to yield 2
    // transients, with a loop end and a loop length of 300.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(c.file, sample);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(sample.frames, 300);
        expectFields(sample, c.expected);
    }
}

// Chunks that make a file unreadable, each with its message.
TEST(SampleFileChunks, RefusedFiles) {
    // The expected messages show the accepted rate range and how the rate is read. 999 and 768001
    // are refused, while 1000 and 768000 pass in the next test. A WAV rate of 0x80000000 is
    // reported as the signed 32-bit value -2147483648, and an infinite AIFF rate or a NaN CAF rate
    // is reported as 0.
    const Bytes ramp = pcm16(kRamp);
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"rate 0", wav16(kRamp, {}, 0), "Unsupported sample rate (0)"},
        {"rate 999", wav16(kRamp, {}, 999), "Unsupported sample rate (999)"},
        {"rate 768001", wav16(kRamp, {}, 768001), "Unsupported sample rate (768001)"},
        {"rate above 2^31", wav16(kRamp, {}, 0x80000000u), "Unsupported sample rate (-2147483648)"},
        {"AIFF rate of infinity",
         container("FORM", "AIFF",
                   {chunk("COMM", ByteWriter(true).u16(1).u32(300).u16(16).u16(0x7FFF).u64(0x8000000000000000u).bytes, true),
                    chunk("SSND", aiffSound(ramp), true)},
                   true),
         "Unsupported sample rate (0)"},
        {"CAF rate NaN", cafFile({cafChunk("desc", cafDesc(std::nan(""), "lpcm", 0, 1, 16)), cafChunk("data", cafData16(kRamp))}),
         "Unsupported sample rate (0)"},
        {"WAV codec 2", container("RIFF", "WAVE", {chunk("fmt ", wavFormat(2, 1, 44100, 16)), chunk("data", ramp)}),
         "Unsupported data format (2)"},
        {"WAV of 40 bits", container("RIFF", "WAVE", {chunk("fmt ", wavFormat(1, 1, 44100, 40)), chunk("data", ramp)}),
         "Unsupported bit depth (40)"},
        {"WAV 64-bit integers", container("RIFF", "WAVE", {chunk("fmt ", wavFormat(1, 1, 44100, 64)), chunk("data", ramp)}),
         "Unsupported bit depth (64)"},
        {"data before fmt", container("RIFF", "WAVE", {chunk("data", ramp), chunk("fmt ", wavFormat(1, 1, 44100, 16))}),
         "Unknown data format"},
        {"COMM of 10 bytes",
         container("FORM", "AIFF", {chunk("COMM", truncated(aiffCommon(1, 300, 16, 44100), 10), true), chunk("SSND", aiffSound(ramp), true)},
                   true),
         "Unknown data format"},
        {"AIFC of unknown compression",
         container("FORM", "AIFC", {chunk("COMM", aiffCommon(1, 300, 16, 44100, "ima4"), true), chunk("SSND", aiffSound(ramp), true)},
                   true),
         "Unsupported data format (ima4)"},
        {"AIFC sowt of 32 bits",
         container("FORM", "AIFC", {chunk("COMM", aiffCommon(1, 300, 32, 44100, "sowt"), true), chunk("SSND", aiffSound(ramp), true)},
                   true),
         "Unsupported bit depth (32)"},
        {"SSND offset beyond the chunk",
         container("FORM", "AIFF",
                   {chunk("COMM", aiffCommon(1, 300, 16, 44100), true), chunk("SSND", ByteWriter(true).u32(1000).u32(0).zeros(20).bytes, true)},
                   true),
         "File is corrupt"},
        {"CAF 32-bit float", cafFile({cafChunk("desc", cafDesc(44100, "lpcm", 1, 1, 32)), cafChunk("data", cafData16(kRamp))}),
         "Unsupported bit depth (32)"},
        {"CAF of AAC", cafFile({cafChunk("desc", cafDesc(44100, "aac ", 0, 1, 16)), cafChunk("data", cafData16(kRamp))}),
         "Unsupported data format (aac )"},
        {"CAF desc of 20 bytes", cafFile({cafChunk("desc", truncated(cafDesc(44100, "lpcm", 0, 1, 16), 20)), cafChunk("data", cafData16(kRamp))}),
         "Unknown data format"},
        {"Tesslin file", wav16(kRamp, {chunk("ruxi", Bytes(4))}), "Unsupported Tesslin file"},
        {"empty file", Bytes(), "Invalid file length"},
        {"data chunk longer than the file",
         container("RIFF", "WAVE", {chunk("fmt ", wavFormat(1, 1, 44100, 16)), chunk("data", ramp, false, 100000)}),
         "File is corrupt"},
    };
    // Each case checks both the refusal and the exact message, so a file refused for another
    // reason still fails its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(c.file, sample);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(SampleFileChunks, RatesAtTheLimitsAreTaken) {
    // The two ends of the accepted range; each must come back as the exact float sample rate.
    for (uint32_t rate : {1000u, 768000u}) {
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(wav16(kRamp, {}, rate), sample);
        EXPECT_TRUE(r.ok) << rate << ": " << r.message;
        EXPECT_EQ(sample.sampleRate, static_cast<float>(rate));
    }
}

// The AIFF frame count is only believed as far as the sound data goes.
TEST(SampleFileChunks, AiffFrameCountIsBoundedByTheSoundData) {
    // COMM claims 1000000 frames but SSND holds kRamp's 300, so frames must be 300 and size 600
    // bytes, two per mono 16-bit frame.
    ByteWriter d(true);
    for (int16_t v : kRamp) d.u16(static_cast<uint16_t>(v));
    const Bytes file = container(
        "FORM", "AIFF", {chunk("COMM", aiffCommon(1, 1000000, 16, 44100), true), chunk("SSND", aiffSound(d.bytes), true)}, true);
    Sample sample(nullptr, nullptr);
    ASSERT_TRUE(readBytes(file, sample).ok);
    EXPECT_EQ(sample.frames, 300);
    EXPECT_EQ(sample.size, 600);
}

// Container details: the RF64 size marker, a corrupt trailing chunk, a
// 24-bit format with 4-byte frames, little-endian AIFF-C and unknown files.
TEST(SampleFileChunks, Containers) {
    const Bytes ramp = pcm16(kRamp);
    const Bytes fmt = chunk("fmt ", wavFormat(1, 1, 44100, 16));
    // The ds64 body holds the RIFF size, the data size and the frame count. The RIFF size is 4 for
    // "WAVE", 36 for the ds64 chunk itself (an 8-byte header and a 28-byte body), 8 + 16 for fmt,
    // 8 for the data header and 600 sample bytes: 672.
    const Bytes ds64 = chunk("ds64", ByteWriter().u64(4 + 36 + 8 + 16 + 8 + ramp.size()).u64(ramp.size()).u64(300).u32(0).bytes);

    {   // The RIFF size marker 0xFFFFFFFF without a "ds64" chunk: nothing to walk.
        Sample sample(nullptr, nullptr);
        // Only the outer size is the 0xFFFFFFFF marker here. With no ds64 the read fails and, like
        // an unknown container, leaves no message.
        const ReadResult r = readBytes(container("RF64", "WAVE", {fmt, chunk("data", ramp)}, false, 0xFFFFFFFFu), sample);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "");
    }
    {   // With "ds64" the real RIFF and data sizes are taken from it.
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(
            container("RF64", "WAVE", {ds64, fmt, chunk("data", ramp, false, 0xFFFFFFFFu)}, false, 0xFFFFFFFFu), sample);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(sample.frames, 300);
    }
    {   // A corrupt chunk after the data keeps what was read, with the message.
        // The junk chunk holds 8 bytes but claims 5000, which runs past the end of the file.
        Bytes file = wav16(kRamp, {chunk("junk", Bytes(8), false, 5000)});
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(file, sample);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.message, "File is corrupt");
        EXPECT_EQ(sample.frames, 300);
    }
    {   // 24 bits in 4-byte frames is 32-bit float; the description shows 48.
        ByteWriter f;
        f.f32(0.25f).f32(-0.5f);
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(
            container("RIFF", "WAVE", {chunk("fmt ", wavFormat(1, 1, 44100, 24, 4)), chunk("data", f.bytes)}), sample);
        ASSERT_TRUE(r.ok) << r.message;
        // formatCode 32 marks float data here, and the shown depth of 48 is the same figure the
        // other 32-bit float files report.
        EXPECT_EQ(sample.formatCode, 32);
        EXPECT_EQ(sample.shownBitDepth, 48);
        EXPECT_FLOAT_EQ(static_cast<const float*>(sample.data)[1], -0.5f);
        char* text = nullptr;
        sample.makeInfoText(&text);
        // Two frames at 44100 Hz are shown as 0.0 sec.
        EXPECT_STREQ(text, "48 bit, 1 channel, 44100 Hz, 0.0 sec (2 frames)");
        std::free(text);
    }
    {   // 24-bit little-endian AIFF-C ('sowt').
        ByteWriter d;
        // The default writer is used here, matching the little-endian 'sowt' layout.
        for (int32_t v : {0x123456, -2, -0x800000}) d.u24(static_cast<uint32_t>(v));
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(container("FORM", "AIFC",
                                                 {chunk("COMM", aiffCommon(1, 3, 24, 48000, "sowt"), true),
                                                  chunk("SSND", aiffSound(d.bytes), true)},
                                                 true),
                                       sample);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(sample.sampleRate, 48000.0f);
        sample.convertToFloat();
        const auto* v = static_cast<const float*>(sample.data);
        // 8388608 is 2^23, the full scale of 24-bit data, so -0x800000 maps to exactly -1.0.
        EXPECT_FLOAT_EQ(v[0], 0x123456 / 8388608.0f);
        EXPECT_FLOAT_EQ(v[1], -2 / 8388608.0f);
        EXPECT_FLOAT_EQ(v[2], -1.0f);
    }
    {   // No known container: no message, so that other kinds can be tried.
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(Bytes{'<', 'r', 'e', 'g', 'i', 'o', 'n', '>', ' ', 's', 'a'}, sample);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "");
    }
}

TEST(SampleFileChunks, PreviewLimitAndLoopWarnings) {
    {   // A length limit keeps the first frames and counts the rest as trimmed.
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(wav16(kRamp, {}, 1000), sample, true, 0.2f);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(sample.frames, 200);
        EXPECT_EQ(sample.trimmedFrames, 100);
        char* text = nullptr;
        sample.makeInfoText(&text);
        // The shown duration of 0.3 sec is 300 frames at 1000 Hz, so the info text counts the
        // trimmed frames while sample.frames does not.
        EXPECT_STREQ(text, "16 bit, 1 channel, 1000 Hz, 0.3 sec (200 frames)");
        std::free(text);
    }
    {   // A loop past the end is cut to the sample with a warning.
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(wav16(kRamp, {chunk("smpl", smplBody(60, 0, 1, 250, 400))}), sample);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.message, "Invalid loop end");
        EXPECT_EQ(sample.loopEnd, 300);
        // The end is cut to 300, while the length of 151 is 400 + 1 - 250, the length of the loop
        // as stored. Compare the loop from 100 to 199 in the chunk cases, which gives end 200 and
        // length 100.
        EXPECT_EQ(sample.loopLength, 151);
    }
    {   // Float files are refused when the store does not allow them.
        ByteWriter f;
        f.f32(0.25f);
        Sample sample(nullptr, nullptr);
        const ReadResult r = readBytes(
            container("RIFF", "WAVE", {chunk("fmt ", wavFormat(3, 1, 44100, 32)), chunk("data", f.bytes)}), sample, false);
        EXPECT_FALSE(r.ok);
        // The refusal names 48, the depth shown for 32-bit float, not the 32 given in the format
        // chunk.
        EXPECT_EQ(r.message, "Unsupported bit depth (48)");
    }
}

TEST(SampleConversion, SixteenAndTwentyFourBitToFloat) {
    Sample sample(nullptr, nullptr);
    // -32768, 32767 and 16384 scale by 1/32768 to -1, 32767/32768 and 0.5.
    ASSERT_TRUE(readBytes(wav16({-32768, 32767, 0, 16384}), sample).ok);
    sample.convertToFloat();
    EXPECT_EQ(sample.formatCode, 32);
    const auto* v = static_cast<const float*>(sample.data);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[1], 32767.0f / 32768.0f);
    EXPECT_EQ(v[3], 0.5f);
    EXPECT_EQ(v[4], 0.0f);  // the spare frame after the data
}

TEST(SampleFileReadLater, RecordsWhereTheDataIs) {
    ByteWriter d(true);
    for (int v : {1, 2, 3, 4}) d.u24(static_cast<uint32_t>(v));
    const Bytes file = container(
        "FORM", "AIFF", {chunk("COMM", aiffCommon(2, 2, 24, 44100), true), chunk("SSND", aiffSound(d.bytes), true)}, true);
    MemoryFile memory(file);
    Sample sample(nullptr, nullptr);
    SampleFileReadDataLater parser;
    // This parser only records where the samples are, so readSample is expected to return false
    // here.
    EXPECT_FALSE(parser.readSample(&sample, &memory, 0, true, 0.0f));  // no data read
    // 54 = 12 for the FORM header, 8 + 18 for COMM, 8 for the SSND header and 8 for the two 32-bit
    // values before the samples.
    EXPECT_EQ(parser.dataOffset, 12 + 8 + 18 + 8 + 8);
    // 12 bytes = 2 frames × 2 channels × 3 bytes.
    EXPECT_EQ(parser.dataSize, 12);
    EXPECT_EQ(parser.swap, 1);
    EXPECT_EQ(sample.formatCode, 24);
    EXPECT_EQ(sample.frames, 2);
}

TEST(SampleFileChunkTest, MakerChunkRestoresAFittingPitchTrack) {
    // 300 frames: a track of 300 / 256 + 2 = 3 pairs.
    auto makerChunk = [](int pairs) {
        // The body is a StPi block with a 16-byte body of its own, then a PitA block of 8 bytes
        // per pair, and finally two zero words. Each pair is a period of 100 + i followed by a
        // second float.
        ByteWriter w;
        w.tag("StPi").u32(16).f64(1.5).u32(1).u32(2);
        w.tag("PitA").u32(static_cast<uint32_t>(8 * pairs));
        for (int i = 0; i < pairs; ++i) w.f32(100.0f + i).f32(i == 1 ? -0.5f : 0.9f);
        w.u32(0).u32(0);
        return chunk("Qvem", w.bytes);
    };
    // Only 3 pairs fits 300 frames, so the 4-pair track is expected to be dropped rather than
    // used.
    for (int pairs : {3, 4}) {
        SCOPED_TRACE(pairs);
        Sample sample("s", nullptr);
        ASSERT_TRUE(readBytes(wav16(kRamp, {makerChunk(pairs)}), sample).ok);
        EXPECT_EQ(sample.makerChunk, nullptr);  // dropped once a track was handed on
        // The track is looked up among the sample's metadata by its four-character code.
        auto* track = dynamic_cast<PitchAnalysis*>(sample.findMetadata(rux::fourCC("PitA")));
        if (pairs != 3) {
            EXPECT_EQ(track, nullptr);
            continue;
        }
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->lastIndex(), 2);
        // With points 256 frames apart, frame 128 lies halfway between point 0 (100) and point 1
        // (101), giving 100.5.
        EXPECT_FLOAT_EQ(track->periodAt(128.0), 100.5f);
        EXPECT_FLOAT_EQ(track->periodAt(300.0), 101.0f);  // point 1 is marked as a step
    }
}

} // namespace
} // namespace Rux::Vy
