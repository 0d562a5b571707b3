/*
 * Synthesizes the drum kit's noise and metal recordings from fixed seeds and writes each one as a
 * 16-bit PCM WAV file. makeRecordings builds them in loading order: one mono band loop, twelve
 * stereo band loops, twelve open-hat and twelve ride one-shots, five cymbal loops and two crashes.
 * Loops come from spectralLoop, which shapes random-phase spectra and inverse-transforms them.
 * One-shots come from oscillators and noise run through KitBiquad filters under an envelope. Each
 * recording is then scaled to a target RMS or peak before writeWav serializes it.
 */
#include "tools/drumkitgen/DrumKit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/noisegen/Fft.h"

namespace drumkit {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 64-bit linear congruential generator: uniform doubles in [0, 1).
struct KitRandom {
    uint64_t state;
    // Seeds that differ by one give states far apart after the multiply, and the added 1 keeps a
    // zero seed from giving a zero state.
    explicit KitRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    double uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fill a double's mantissa exactly; dividing by 2^53 gives k/2^53, which
        // is always below 1.
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    }
    double bipolar() { return 2.0 * uniform() - 1.0; }
};

// Band edges of the twelve bands, 100 Hz to 16 kHz in equal ratios.
double bandEdge(int k) { return 100.0 * std::pow(160.0, k / 12.0); }

// Weight of a frequency for a band lo..hi: 1 inside, raised-cosine skirts
// half an octave wide outside.
double bandWeight(double f, double lo, double hi) {
    // Zero and negative frequencies are rejected first, since log2 needs a positive ratio.
    if (f <= 0.0) return 0.0;
    const double skirt = 0.5;  // octaves
    double d = 0.0;
    // d is how far outside the band f lies, in octaves. For lo=70 and f=60, d=log2(70/60)≈0.22,
    // which gives a weight of 0.5+0.5·cos(0.445π)≈0.59. The weight is 1 at the edge and falls to 0
    // at half an octave.
    if (f < lo) d = std::log2(lo / f);
    if (f > hi) d = std::log2(f / hi);
    if (d >= skirt) return 0.0;
    return 0.5 + 0.5 * std::cos(kPi * d / skirt);
}

// Gain brings the RMS to rmsDb but is lowered when the scaled peak would pass peakLimitDb, so the
// RMS may end below target. A silent or empty buffer is left as it is, avoiding division by zero.
void scaleToRms(std::vector<float>& x, double rmsDb, double peakLimitDb) {
    double sum = 0.0, peak = 0.0;
    for (float v : x) {
        sum += static_cast<double>(v) * v;
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    if (sum <= 0.0) return;
    const double rms = std::sqrt(sum / static_cast<double>(x.size()));
    double g = std::pow(10.0, rmsDb / 20.0) / rms;
    const double limit = std::pow(10.0, peakLimitDb / 20.0);
    // For -16 dB RMS the target is ≈0.158. If the peak times g would exceed -1 dB (≈0.891), g
    // becomes 0.891/peak instead.
    if (peak * g > limit) g = limit / peak;
    for (float& v : x) v = static_cast<float>(v * g);
}

// The gain comes from the louder of the two channels, so their balance is kept. r may be empty for
// mono; otherwise it must be at least as long as l.
void scaleToPeak(std::vector<float>& l, std::vector<float>& r, double peakDb) {
    double peak = 0.0;
    for (size_t i = 0; i < l.size(); ++i) peak = std::max({peak, static_cast<double>(std::fabs(l[i])), r.empty() ? 0.0 : static_cast<double>(std::fabs(r[i]))});
    if (peak <= 0.0) return;
    const double g = std::pow(10.0, peakDb / 20.0) / peak;
    for (float& v : l) v = static_cast<float>(v * g);
    for (float& v : r) v = static_cast<float>(v * g);
}

// A periodic noise of n frames whose spectrum follows weight(f): random
// phases over every bin, so the loop has no seam.
template <class Weight>
std::vector<float> spectralLoop(size_t n, uint64_t seed, Weight weight) {
    // Only bins 1 to n/2−1 are filled, so the DC and middle bins stay zero. Each bin has a whole
    // number of cycles in n frames, which makes the output periodic. The absolute level does not
    // matter, because every caller rescales.
    noisegen::Fft fft(n);
    std::vector<noisegen::Complex> bins(n);
    KitRandom random(seed);
    for (size_t k = 1; k < n / 2; ++k) {
        // Bin spacing is kRate/n; for n=88,200 that is 0.5 Hz, so bin 200 sits at 100 Hz.
        const double f = static_cast<double>(k) * kRate / static_cast<double>(n);
        const double w = weight(f);
        const double phase = 2.0 * kPi * random.uniform();
        bins[k] = std::polar(w, phase);
        // Mirroring the conjugate makes the inverse transform real, which is why only real() is
        // kept below.
        bins[n - k] = std::conj(bins[k]);
    }
    fft.inverse(bins);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(bins[i].real());
    return out;
}

// Band-pass biquad (constant peak gain) for the one-shots.
struct KitBiquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    static KitBiquad bandPass(double f, double q) {
        KitBiquad b;
        // Clamping to 0.45·kRate (19,845 Hz) keeps w below π, so sin(w) and alpha stay positive.
        const double w = 2.0 * kPi * std::min(f, 0.45 * kRate) / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        // All coefficients are divided by a0 = 1+alpha, which lets process() leave out a0.
        const double n = 1.0 / (1.0 + alpha);
        b.b0 = alpha * n;
        b.b1 = 0.0;
        b.b2 = -alpha * n;
        b.a1 = -2.0 * std::cos(w) * n;
        b.a2 = (1.0 - alpha) * n;
        return b;
    }
    static KitBiquad highPass(double f, double q) {
        KitBiquad b;
        const double w = 2.0 * kPi * std::min(f, 0.45 * kRate) / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double n = 1.0 / (1.0 + alpha);
        b.b0 = b.b2 = (1.0 + std::cos(w)) * 0.5 * n;
        b.b1 = -(1.0 + std::cos(w)) * n;
        b.a1 = -2.0 * std::cos(w) * n;
        b.a2 = (1.0 - alpha) * n;
        return b;
    }
    // Transposed direct form II: z1 and z2 carry the state between calls. An instance must see one
    // stream in order, which is why each cascade stage has its own instance.
    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// +1 for the first half of each cycle, −1 for the second; floor keeps this right for any phase,
// negative ones included.
double square(double phase) { return phase - std::floor(phase) < 0.5 ? 1.0 : -1.0; }

// Inharmonic metal: six square waves (or ring-modulated sine pairs) and
// noise, band-passed around a centre, under a decaying envelope that ends
// in silence.
std::vector<float> metalOneShot(int32_t frames, double centre, double tau, bool ring, uint64_t seed, double shift) {
    static const double kRatios[6] = {1.0, 1.4471, 1.6170, 1.9265, 2.5028, 2.6637};
    KitRandom random(seed);
    // With ratios 1 to 2.66, the partials span about 0.45 to 1.2 times the centre, straddling the
    // band-pass peak.
    const double base = centre * 0.45;
    double detune[6];
    // Callers pass an even seed for the left channel and seed+1 for the right, and integer halving
    // maps both to the same value (300/2 = 301/2 = 150), so detunes match.
    KitRandom detuneRandom(seed / 2);  // the same partials in both channels
    for (double& d : detune) d = 1.0 + 0.002 * detuneRandom.bipolar();
    KitBiquad bp1 = KitBiquad::bandPass(centre, 0.9), bp2 = KitBiquad::bandPass(centre, 0.9);
    std::vector<float> out(static_cast<size_t>(frames));
    // 882 frames, which is 20 ms at 44.1 kHz.
    const int32_t fadeOut = kRate / 50;
    for (int32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double metal = 0.0;
        for (int k = 0; k < 6; ++k) {
            const double f = base * kRatios[k] * detune[k];
            // The right channel runs a quarter cycle apart: its partials do
            // not correlate with the left ones.
            if (ring)
                metal += std::sin(2.0 * kPi * (f * t + shift)) * std::sin(2.0 * kPi * f * 1.71 * t);
            else
                metal += square(f * t + shift);
        }
        // Averaged partials at 0.6 are mixed with uniform noise at 0.5 before two band-pass
        // stages.
        const double x = 0.6 * metal / 6.0 + 0.5 * random.bipolar();
        double y = bp2.process(bp1.process(x));
        // Linear attack over 1.5 ms, about 66 frames.
        const double attack = std::min(1.0, t / 0.0015);
        double env = attack * std::exp(-t / tau);
        // The last 881 frames ramp down linearly to 1/882 of the envelope at the final frame.
        if (i > frames - fadeOut) env *= static_cast<double>(frames - i) / fadeOut;
        out[static_cast<size_t>(i)] = static_cast<float>(y * env);
    }
    return out;
}

Recording stereoLoopBand(const std::string& name, double lo, double hi, uint64_t seed, const char* description) {
    Recording r;
    r.name = name;
    r.description = description;
    // Dividing amplitude by √f gives power falling as 1/f inside the band. The 20 Hz floor bounds
    // the division.
    auto weight = [&](double f) { return bandWeight(f, lo, hi) / std::sqrt(std::max(f, 20.0)); };
    // Band k uses seed 200+k, which gives channel seeds 401+2k and 402+2k, so no two channels of
    // any band share a seed.
    r.left = spectralLoop(kBandFrames, seed * 2 + 1, weight);
    r.right = spectralLoop(kBandFrames, seed * 2 + 2, weight);
    scaleToRms(r.left, -16.0, -1.0);
    scaleToRms(r.right, -16.0, -1.0);
    return r;
}

} // namespace

std::vector<Recording> makeRecordings() {
    std::vector<Recording> all;
    {
        Recording r;
        r.name = "NoiseBand100Hz.wav";
        r.channels = 1;
        r.description = "mono loop, 88,200 frames: a noise band around 100 Hz (70 to 140 Hz)";
        r.left = spectralLoop(kBandFrames, 100, [](double f) { return bandWeight(f, 70.0, 140.0); });
        scaleToRms(r.left, -10.0, -0.5);
        all.push_back(std::move(r));
    }
    char name[32];
    for (int k = 0; k < 12; ++k) {
        std::snprintf(name, sizeof name, "NoiseBand%02d.wav", k);
        all.push_back(stereoLoopBand(name, bandEdge(k), bandEdge(k + 1), 200 + static_cast<uint64_t>(k),
                                     "stereo loop, 88,200 frames: noise band k of twelve, 100 Hz to 16 kHz, equal RMS"));
    }
    for (int set = 0; set < 2; ++set) {
        const bool ride = set == 1;
        for (int k = 0; k < 12; ++k) {
            Recording r;
            std::snprintf(name, sizeof name, "%s%02d.wav", ride ? "RD" : "OP", k);
            r.name = name;
            r.description = ride ? "stereo one-shot, 56,623 frames: ride-like ring-modulated metal, band k, low to high"
                                 : "stereo one-shot, 45,061 frames: open-hat-like square-wave metal, band k, low to high";
            // Geometric centre of the band; for k=0 that is √(100·152.6) ≈ 123.5 Hz.
            const double centre = std::sqrt(bandEdge(k) * bandEdge(k + 1));
            const int32_t frames = ride ? kRideFrames : kOpenFrames;
            const double tau = ride ? 0.2 : 0.14;
            // Open seeds are 300 to 322 and ride seeds 400 to 422, so the two sets never overlap.
            const uint64_t seed = (ride ? 400 : 300) + static_cast<uint64_t>(k) * 2;
            r.left = metalOneShot(frames, centre, tau, ride, seed, 0.0);
            r.right = metalOneShot(frames, centre, tau, ride, seed + 1, 0.25);
            scaleToPeak(r.left, r.right, -3.0);
            all.push_back(std::move(r));
        }
    }
    // Cymbal loops: bright noise with inharmonic peaks, darker to brighter.
    for (int c = 0; c < 5; ++c) {
        Recording r;
        std::snprintf(name, sizeof name, "CY%02d.wav", c);
        r.name = name;
        r.description = "stereo loop, 88,200 frames: cymbal-like metallic noise, CY00 darkest to CY04 brightest";
        KitRandom peaks(500 + static_cast<uint64_t>(c));
        double peakFreq[24];
        // Peaks spread from 2.5 to 12.5 kHz, times 1+0.25c. Any above the highest bin (22,050 Hz)
        // add nothing.
        for (double& f : peakFreq) f = 2500.0 * std::pow(5.0, peaks.uniform()) * (1.0 + 0.25 * c);
        const double lo = 2000.0 * (1.0 + 0.35 * c), hi = 15000.0 + 500.0 * c;
        auto weight = [&](double f) {
            double w = 0.6 * bandWeight(f, lo, hi);
            for (double p : peakFreq) {
                // Each peak is a Gaussian 0.4% of its frequency wide; at 5 kHz, a bin 20 Hz away
                // gets e^−1 ≈ 0.37.
                const double d = (f - p) / (0.004 * p);
                w += std::exp(-d * d);
            }
            return w;
        };
        // Channel seeds 600+2c and 601+2c stay apart from every other set used here.
        r.left = spectralLoop(kCymbalLoopFrames, 600 + static_cast<uint64_t>(c) * 2, weight);
        r.right = spectralLoop(kCymbalLoopFrames, 601 + static_cast<uint64_t>(c) * 2, weight);
        scaleToRms(r.left, -14.0, -1.0);
        scaleToRms(r.right, -14.0, -1.0);
        all.push_back(std::move(r));
    }
    // Crash one-shots.
    for (int c = 0; c < 2; ++c) {
        Recording r;
        r.name = c == 0 ? "CY05.wav" : "CY06.wav";
        r.description = "stereo one-shot, 132,300 frames: crash cymbal (CY05 darker, CY06 brighter)";
        for (int ch = 0; ch < 2; ++ch) {
            KitRandom random(700 + static_cast<uint64_t>(c) * 2 + static_cast<uint64_t>(ch));
            // Two second-order high-pass stages at 1.8 kHz (CY05) or 3 kHz (CY06).
            KitBiquad hp1 = KitBiquad::highPass(1800.0 + 1200.0 * c, 0.7), hp2 = KitBiquad::highPass(1800.0 + 1200.0 * c, 0.7);
            std::vector<float> x(static_cast<size_t>(kCrashFrames));
            double phases[8];
            double freqs[8];
            for (int k = 0; k < 8; ++k) {
                phases[k] = random.uniform();
                freqs[k] = 3000.0 * std::pow(3.0, random.uniform()) * (1.0 + 0.2 * c);
            }
            // 2,205 frames, a 50 ms fade; the crash lasts 3 s (132,300 frames) and decays with a
            // 0.45 s time constant.
            const int32_t fadeOut = kRate / 20;
            for (int32_t i = 0; i < kCrashFrames; ++i) {
                const double t = static_cast<double>(i) / kRate;
                double m = 0.0;
                for (int k = 0; k < 8; ++k) m += square(phases[k] + freqs[k] * t);
                const double y = hp2.process(hp1.process(random.bipolar() + 0.15 * m / 8.0));
                double env = std::min(1.0, t / 0.002) * std::exp(-t / 0.45);
                if (i > kCrashFrames - fadeOut) env *= static_cast<double>(kCrashFrames - i) / fadeOut;
                x[static_cast<size_t>(i)] = static_cast<float>(y * env);
            }
            (ch == 0 ? r.left : r.right) = std::move(x);
        }
        scaleToPeak(r.left, r.right, -2.0);
        all.push_back(std::move(r));
    }
    return all;
}

bool writeWav(const std::string& path, const Recording& r) {
    const size_t frames = r.left.size();
    const auto channels = static_cast<uint16_t>(r.channels);
    // For a stereo 88,200-frame loop: 88,200·2·2 = 352,800 bytes of samples.
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    std::vector<uint8_t> bytes;
    bytes.reserve(44 + dataBytes);
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto pcm = [](float v) {
        // Clamped to ±1 and scaled by 32767, so −1 maps to −32767. The int16 cast keeps the
        // two's-complement bits for the little-endian writer.
        const long s = std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0);
        return static_cast<uint16_t>(static_cast<int16_t>(s));
    };
    tag("RIFF");
    // The RIFF size counts everything after its own 8 bytes: the 36-byte rest of the header plus
    // the samples.
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    // PCM format chunk: size 16, format 1, channel count, rate, byte rate, block align, 16 bits.
    // For stereo the byte rate is 176,400 and the block align is 4.
    u32(16);
    u16(1);
    u16(channels);
    u32(kRate);
    u32(static_cast<uint32_t>(kRate) * channels * 2);
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    tag("data");
    u32(dataBytes);
    // Frames are interleaved left then right; a mono recording writes only left.
    for (size_t i = 0; i < frames; ++i) {
        u16(pcm(r.left[i]));
        if (channels == 2) u16(pcm(r.right[i]));
    }
    // The whole file is built in memory first. A short write or a failing close returns false.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

} // namespace drumkit
