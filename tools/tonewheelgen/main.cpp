// tonewheelgen: writes the tonewheel organ's content file.
//
// The file is an eight-channel 16-bit WAV at 44.1 kHz whose sample data
// starts with the organ's record (seven frames, 112 bytes):
//   bytes 4..7    float, ln(content rate / 44100) (0 here)
//   bytes 16..63  int32 offset[12], start of group k in 16-bit values
//   bytes 64..111 int32 length[12], loop length of group k in 16-bit values
// followed by the twelve groups. Group k is pitch class k (C = 0), channel j
// octave j: 96 wheels from 32.70 Hz (C1) up. Each wheel is a near-sine with a
// trace of 2nd and 3rd harmonic (those below 20 kHz) and faint crosstalk
// from the neighbouring octaves of its group. A group's loop holds a whole
// number of cycles of all its eight wheels, every wheel within 1 cent of
// equal temperament, so it wraps without a click.
//
// Deterministic: the same file on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kTonewheelPi = 3.14159265358979323846;
constexpr int32_t kTonewheelRate = 44100;
constexpr int32_t kTonewheelRecordValues = 56;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void usage() {
    std::printf("usage: tonewheelgen OUTPUT.wav\n"
                "Writes the tonewheel organ's content: an eight-channel 16-bit WAV at 44.1 kHz whose\n"
                "data starts with the organ's record (rate logarithm, twelve group offsets and loop\n"
                "lengths in 16-bit values), followed by twelve looped groups of eight wheels\n"
                "(group = pitch class, channel = octave, 96 wheels from 32.70 Hz). Each loop holds\n"
                "whole cycles of its wheels, each within 1 cent of equal temperament.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage();
        return argc == 2 ? 0 : 1;
    }
    std::vector<int16_t> values(kTonewheelRecordValues, 0);
    int32_t offsets[12], lengths[12];
    for (int32_t k = 0; k < 12; ++k) {
        const double f0 = 32.703195662574829 * std::pow(2.0, k / 12.0);
        // The loop: n cycles of the lowest wheel in L frames, about 50 ms or more.
        const double n = std::max(1.0, std::round(f0 * 0.05));
        const auto frames = static_cast<int32_t>(std::lround(n * kTonewheelRate / f0));
        offsets[k] = static_cast<int32_t>(values.size());
        lengths[k] = frames * 8;
        for (int32_t i = 0; i < frames; ++i) {
            double wheel[8];
            for (int32_t j = 0; j < 8; ++j) {
                const double cycles = n * std::pow(2.0, j);  // per loop, exactly
                const double phase = 2.0 * kTonewheelPi * cycles * i / frames + 0.7 * (k * 8 + j);
                const double f = f0 * std::pow(2.0, j);
                double v = std::sin(phase);
                if (2.0 * f < 20000.0) v += 0.02 * std::sin(2.0 * phase + 0.3);
                if (3.0 * f < 20000.0) v += 0.01 * std::sin(3.0 * phase + 1.1);
                wheel[j] = v;
            }
            for (int32_t j = 0; j < 8; ++j) {
                double v = wheel[j];
                if (j > 0) v += 0.003 * wheel[j - 1];
                if (j < 7) v += 0.003 * wheel[j + 1];
                values.push_back(static_cast<int16_t>(std::lrint(v * 0.9 * 32767.0 / 1.04)));
            }
        }
    }
    // The record.
    const float logRate = 0.0f;
    std::memcpy(&values[2], &logRate, 4);
    std::memcpy(&values[8], offsets, sizeof offsets);
    std::memcpy(&values[32], lengths, sizeof lengths);

    const auto dataBytes = static_cast<uint32_t>(values.size() * 2);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    putU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(out, 16);
    putU16(out, 1);
    putU16(out, 8);
    putU32(out, kTonewheelRate);
    putU32(out, kTonewheelRate * 16);
    putU16(out, 16);
    putU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putU32(out, dataBytes);
    for (int16_t v : values) putU16(out, static_cast<uint16_t>(v));

    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "tonewheelgen: cannot write %s\n", argv[1]);
        if (f) std::fclose(f);
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
