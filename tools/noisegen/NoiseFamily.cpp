#include "tools/noisegen/NoiseFamily.h"

#include "tools/noisegen/Fft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace noisegen {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = static_cast<double>(kSampleRate);

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    uint64_t state_;
};

// ---- Magnitude shapes (linear gain as a function of frequency in Hz) ----

double octaves(double f, double ref) { return std::log2(std::max(f, 1e-3) / ref); }

// Constant slope in dB per octave, 1 at fRef.
double tilt(double f, double dbPerOctave, double fRef = 1000.0) {
    return std::pow(10.0, dbPerOctave * octaves(f, fRef) / 20.0);
}
double highPass(double f, double fc, int order) {
    return 1.0 / std::sqrt(1.0 + std::pow(fc / std::max(f, 1e-3), 2.0 * order));
}
double lowPass(double f, double fc, int order) {
    return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 2.0 * order));
}
// A bump that is Gaussian over log frequency: 1 at fc, e^-0.5 at +-width octaves.
double band(double f, double fc, double widthOctaves) {
    const double x = octaves(f, fc) / widthOctaves;
    return std::exp(-0.5 * x * x);
}
// A bell in dB, Gaussian over log frequency.
double bell(double f, double fc, double gainDb, double widthOctaves) {
    return std::pow(10.0, gainDb * band(f, fc, widthOctaves) / 20.0);
}

// A smooth wandering control in -1..1 with period 1 (one loop): a few
// harmonics with falling weights and fixed random phases.
class Wander {
public:
    Wander(uint64_t seed, int harmonics) {
        Rng rng(seed);
        for (int h = 1; h <= harmonics; ++h) {
            phases_.push_back(rng.range(0.0, 2.0 * kPi));
            weights_.push_back(1.0 / h);
        }
        // Normalise by the largest excursion over the loop.
        double peak = 0.0;
        for (int i = 0; i < 4096; ++i) peak = std::max(peak, std::abs(raw(i / 4096.0)));
        scale_ = peak > 0.0 ? 1.0 / peak : 0.0;
    }
    double operator()(double phase) const { return raw(phase) * scale_; }

private:
    double raw(double phase) const {
        double sum = 0.0;
        for (size_t h = 0; h < phases_.size(); ++h)
            sum += weights_[h] * std::sin(2.0 * kPi * static_cast<double>(h + 1) * phase + phases_[h]);
        return sum;
    }
    std::vector<double> phases_;
    std::vector<double> weights_;
    double scale_ = 1.0;
};

// Endlessly rising band noise: `count` bands one octave apart climb one
// octave per cycle, faded in at the bottom and out at the top (sin^2 over the
// range), so the sum of the weights stays constant and the pattern repeats
// every cycle.
double risingBands(double f, double phase, double lowest, int count, double cyclesPerLoop,
                   double widthOctaves) {
    double sum = 0.0;
    const double shift = cyclesPerLoop * phase;
    for (int b = 0; b < count; ++b) {
        double u = std::fmod(b + shift, static_cast<double>(count));
        const double weight = std::sin(kPi * u / count);
        const double centre = lowest * std::exp2(u);
        sum += weight * weight * band(f, centre, widthOctaves);
    }
    return sum;
}

// ITU-R BS.1770 K-weighting (high shelf, then high pass) designed for 44.1 kHz.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double powerGain(double f) const {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
        return std::norm(h);
    }
};

Biquad kShelf() {
    const double k = std::tan(kPi * 1681.974450955533 / kRate);
    const double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad kHighPass() {
    const double k = std::tan(kPi * 38.13547087602444 / kRate);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

class Generator {
public:
    Fft loopFft{kFrames};
    Fft frameFft{kFrameFftSize};
    std::vector<Complex> baseSpectrum; // packed: left + i * right
    std::vector<Complex> baseSignal;   // the same in the time domain
    std::vector<double> loudnessWeights; // K-weighting power gain per bin 0 .. n/2

    // Moving filters: 20 ms Hann frames at half-frame hops (the windows sum
    // to 1), each in the middle of a buffer with 30 ms of room on either side
    // for the filter's response, so the convolution does not wrap.
    static constexpr size_t kFrameLength = 882;
    static constexpr size_t kHop = kFrameLength / 2;
    static constexpr size_t kFrameFftSize = 4 * kFrameLength;
    static_assert(kFrames % kHop == 0, "frames must tile the loop");

    Generator() {
        // Flat magnitude, random phase: the spectrum of every loop is exactly
        // its design curve, bin for bin.
        Rng left(0x5EED0001u);
        Rng right(0x5EED0002u);
        baseSpectrum.assign(kFrames, Complex(0.0, 0.0));
        for (size_t k = 1; k < kFrames / 2; ++k) {
            const Complex l = std::polar(1.0, left.range(0.0, 2.0 * kPi));
            const Complex r = std::polar(1.0, right.range(0.0, 2.0 * kPi));
            // Packing two real signals: Z[k] = L[k] + iR[k], Z[n-k] = conj(L[k]) + i conj(R[k]).
            baseSpectrum[k] = l + Complex(0.0, 1.0) * r;
            baseSpectrum[kFrames - k] = std::conj(l) + Complex(0.0, 1.0) * std::conj(r);
        }
        baseSignal = baseSpectrum;
        loopFft.inverse(baseSignal);

        const Biquad shelf = kShelf();
        const Biquad highPass = kHighPass();
        loudnessWeights.resize(kFrames / 2 + 1);
        for (size_t k = 0; k <= kFrames / 2; ++k) {
            const double f = binFrequency(k, kFrames);
            loudnessWeights[k] = shelf.powerGain(f) * highPass.powerGain(f);
        }
    }

    static double binFrequency(size_t k, size_t n) {
        const size_t folded = std::min(k, n - k);
        return static_cast<double>(folded) * kRate / static_cast<double>(n);
    }

    // The base noise through a fixed magnitude response (zero phase).
    std::vector<Complex> stationary(const std::function<double(double)>& gain) const {
        std::vector<Complex> z = baseSpectrum;
        for (size_t k = 1; k <= kFrames / 2; ++k) {
            const double g = gain(binFrequency(k, kFrames));
            z[k] *= g;
            if (k != kFrames - k) z[kFrames - k] *= g;
        }
        z[0] = 0.0;
        loopFft.inverse(z);
        return z;
    }

    // The base noise through a magnitude response that moves over the loop
    // (gain(phase 0..1, frequency)), frame by frame; the filtered frames are
    // added back around the loop circularly.
    std::vector<Complex> moving(const std::function<double(double, double)>& gain) const {
        std::vector<Complex> out(kFrames, Complex(0.0, 0.0));
        std::vector<Complex> frame(kFrameFftSize);
        std::vector<double> response(kFrameFftSize / 2 + 1);
        std::vector<double> window(kFrameLength);
        for (size_t j = 0; j < kFrameLength; ++j)
            window[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(j) / kFrameLength);
        const size_t lead = (kFrameFftSize - kFrameLength) / 2;
        for (size_t start = 0; start < kFrames; start += kHop) {
            std::fill(frame.begin(), frame.end(), Complex(0.0, 0.0));
            for (size_t j = 0; j < kFrameLength; ++j) frame[lead + j] = baseSignal[(start + j) % kFrames] * window[j];
            frameFft.forward(frame);
            const double phase =
                static_cast<double>(start + kFrameLength / 2) / static_cast<double>(kFrames);
            for (size_t k = 0; k <= kFrameFftSize / 2; ++k)
                response[k] = k == 0 ? 0.0 : gain(phase, binFrequency(k, kFrameFftSize));
            for (size_t k = 0; k < kFrameFftSize; ++k) frame[k] *= response[std::min(k, kFrameFftSize - k)];
            frameFft.inverse(frame);
            const size_t origin = (start + kFrames - lead) % kFrames;
            for (size_t j = 0; j < kFrameFftSize; ++j) out[(origin + j) % kFrames] += frame[j];
        }
        return out;
    }

    static StereoLoop unpack(const std::vector<Complex>& z) {
        StereoLoop loop;
        loop.left.resize(kFrames);
        loop.right.resize(kFrames);
        for (size_t i = 0; i < kFrames; ++i) {
            loop.left[i] = z[i].real();
            loop.right[i] = z[i].imag();
        }
        return loop;
    }

    static double meanSquare(const std::vector<double>& x) {
        double sum = 0.0;
        for (double v : x) sum += v * v;
        return sum / static_cast<double>(x.size());
    }

    // Spectrum of both channels: left[k], right[k] for k = 0 .. n/2.
    void spectra(const StereoLoop& loop, std::vector<Complex>& left, std::vector<Complex>& right) const {
        std::vector<Complex> z(kFrames);
        for (size_t i = 0; i < kFrames; ++i) z[i] = Complex(loop.left[i], loop.right[i]);
        loopFft.forward(z);
        left.resize(kFrames / 2 + 1);
        right.resize(kFrames / 2 + 1);
        for (size_t k = 0; k <= kFrames / 2; ++k) {
            const Complex a = z[k];
            const Complex b = std::conj(z[(kFrames - k) % kFrames]);
            left[k] = 0.5 * (a + b);
            right[k] = Complex(0.0, -0.5) * (a - b);
        }
    }

    // K-weighted level of a periodic loop, from its spectrum (Parseval).
    double weightedLevelDb(const StereoLoop& loop) const {
        std::vector<Complex> l, r;
        spectra(loop, l, r);
        double sum = 0.0;
        for (size_t k = 1; k <= kFrames / 2; ++k) {
            const double weight = loudnessWeights[k];
            const double both = std::norm(l[k]) + std::norm(r[k]);
            // Bins 1 .. n/2-1 stand for their mirror image as well.
            sum += weight * both * (k == kFrames / 2 ? 1.0 : 2.0);
        }
        const double n = static_cast<double>(kFrames);
        const double meanSquarePerChannel = sum / (n * n) / 2.0;
        return 10.0 * std::log10(std::max(meanSquarePerChannel, 1e-30));
    }
};

// ---- The designs ----

using Maker = StereoLoop (*)(const Generator&);

StereoLoop stationaryLoop(const Generator& g, double (*gain)(double)) {
    return Generator::unpack(g.stationary(gain));
}

StereoLoop subRumble(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return tilt(f, -6.0, 50.0) * highPass(f, 22.0, 3) * lowPass(f, 110.0, 3);
    });
}

StereoLoop brown(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return tilt(f, -6.0, 100.0) * highPass(f, 25.0, 2) * lowPass(f, 1200.0, 1);
    });
}

// Wind: a broad band and a narrow whistle wander in pitch over the loop; the
// gusts (louder) go with the rises (higher), as in real wind.
StereoLoop darkWind(const Generator& g) {
    const Wander gust(0xA1, 4);
    const Wander whistle(0xA2, 5);
    return Generator::unpack(g.moving([&](double phase, double f) {
        const double m1 = gust(phase);
        const double m2 = whistle(phase);
        const double bed = 0.3 * tilt(f, -6.0, 200.0) * highPass(f, 30.0, 2) * lowPass(f, 2500.0, 2);
        const double body = std::pow(10.0, 5.0 * m1 / 20.0) * band(f, 330.0 * std::exp2(0.9 * m1), 0.45);
        const double tone = 0.5 * std::pow(10.0, 6.0 * m2 / 20.0) * band(f, 800.0 * std::exp2(0.6 * m2), 0.2);
        return bed + body + tone;
    }));
}

StereoLoop risingBand(const Generator& g) {
    return Generator::unpack(g.moving([](double phase, double f) {
        const double bed = 0.1 * tilt(f, -3.0, 300.0) * highPass(f, 40.0, 2) * lowPass(f, 8000.0, 2);
        return bed + risingBands(f, phase, 100.0, 5, 2.0, 0.15);
    }));
}

StereoLoop darkPink(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return tilt(f, -4.5, 100.0) * highPass(f, 25.0, 2) * lowPass(f, 9000.0, 2);
    });
}

StereoLoop rush(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return highPass(f, 250.0, 2) * lowPass(f, 5000.0, 2) * bell(f, 1200.0, 2.0, 1.0);
    });
}

StereoLoop pink(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return tilt(f, -3.0, 100.0) * highPass(f, 25.0, 2) * lowPass(f, 18000.0, 2);
    });
}

StereoLoop steam(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return tilt(f, -1.5) * highPass(f, 40.0, 2) * lowPass(f, 14000.0, 2);
    });
}

// Fire crackle: snaps (two damped sines each, 1.5-12 kHz) and rarer, lower
// pops (a damped sine with a burst of noise) at random points modulo the loop
// length, each panned at random, over a soft roar of the base noise.
StereoLoop crackle(const Generator& g) {
    const StereoLoop popNoise =
        stationaryLoop(g, [](double f) { return highPass(f, 350.0, 2) * lowPass(f, 3500.0, 2); });
    const StereoLoop bed =
        stationaryLoop(g, [](double f) { return tilt(f, -3.0) * highPass(f, 80.0, 2) * lowPass(f, 7000.0, 2); });

    StereoLoop out;
    out.left.assign(kFrames, 0.0);
    out.right.assign(kFrames, 0.0);
    std::vector<double> popLeft(kFrames, 0.0), popRight(kFrames, 0.0);
    Rng rng(0xC8AC41Eu);
    struct Ring {
        double frequency, decay, phase, weight;
    };
    // Adds a sum of damped sines (and, with noise set, an envelope for the pop
    // noise) at a random place and pan. The right channel rings with its own
    // phases and slightly detuned, so the channels stay uncorrelated while the
    // grain sounds at one moment in both.
    auto addGrain = [&](double amplitude, const Ring* rings, int ringCount, bool noise, double noiseDecay) {
        const size_t at = static_cast<size_t>(rng.unit() * kFrames) % kFrames;
        const double angle = rng.range(0.0, 0.5 * kPi);
        const double pl = std::cos(angle), pr = std::sin(angle);
        Ring right[2];
        double longest = noise ? noiseDecay : 0.0;
        for (int r = 0; r < ringCount; ++r) {
            longest = std::max(longest, rings[r].decay);
            right[r] = {rings[r].frequency * rng.range(0.94, 1.06), rings[r].decay, rng.range(0.0, 2.0 * kPi),
                        rings[r].weight};
        }
        const size_t length = static_cast<size_t>(8.0 * longest * kRate);
        for (size_t j = 0; j < length; ++j) {
            const double t = static_cast<double>(j) / kRate;
            double vl = 0.0, vr = 0.0;
            for (int r = 0; r < ringCount; ++r) {
                const double e = rings[r].weight * std::exp(-t / rings[r].decay);
                vl += e * std::sin(2.0 * kPi * rings[r].frequency * t + rings[r].phase);
                vr += e * std::sin(2.0 * kPi * right[r].frequency * t + right[r].phase);
            }
            const size_t i = (at + j) % kFrames;
            out.left[i] += amplitude * pl * vl;
            out.right[i] += amplitude * pr * vr;
            if (noise) {
                const double e = amplitude * std::min(1.0, t / 0.0008) * std::exp(-t / noiseDecay);
                popLeft[i] += e * pl;
                popRight[i] += e * pr;
            }
        }
    };
    for (int i = 0; i < 4 * 120; ++i) {
        const double f1 = 1500.0 * std::exp2(rng.range(0.0, 1.8));
        const Ring rings[2] = {{f1, rng.range(0.0002, 0.0008), rng.range(0.0, 2.0 * kPi), 1.0},
                               {f1 * rng.range(1.4, 2.3), rng.range(0.0001, 0.0004), rng.range(0.0, 2.0 * kPi), 0.6}};
        addGrain(std::pow(10.0, -rng.range(0.0, 16.0) / 20.0), rings, 2, false, 0.0);
    }
    const double noiseScale = 1.0 / std::sqrt(Generator::meanSquare(popNoise.left));
    for (int i = 0; i < 4 * 8; ++i) {
        const Ring ring = {250.0 * std::exp2(rng.range(0.0, 1.8)), rng.range(0.002, 0.006),
                           rng.range(0.0, 2.0 * kPi), 0.7};
        addGrain(std::pow(10.0, -rng.range(0.0, 10.0) / 20.0), &ring, 1, true, rng.range(0.003, 0.008));
    }
    for (size_t i = 0; i < kFrames; ++i) {
        out.left[i] += 0.25 * noiseScale * popLeft[i] * popNoise.left[i];
        out.right[i] += 0.25 * noiseScale * popRight[i] * popNoise.right[i];
    }
    // The loudest snaps are rounded off by a soft knee (tanh above 15.6 dB
    // over the grains' RMS, never past 20 dB over it), so that the loop has
    // headroom at the family's level. Sample by sample: the loop stays seamless.
    const double grainRms = std::sqrt(0.5 * (Generator::meanSquare(out.left) + Generator::meanSquare(out.right)));
    const double knee = 6.0 * grainRms;
    const double room = 4.0 * grainRms;
    for (std::vector<double>* channel : {&out.left, &out.right}) {
        for (double& v : *channel) {
            const double a = std::abs(v);
            if (a > knee) v = std::copysign(knee + room * std::tanh((a - knee) / room), v);
        }
    }
    // The roar sits 11 dB below the grains.
    const double grainPower = Generator::meanSquare(out.left) + Generator::meanSquare(out.right);
    const double bedPower = Generator::meanSquare(bed.left) + Generator::meanSquare(bed.right);
    const double bedGain = std::sqrt(grainPower / bedPower) * std::pow(10.0, -11.0 / 20.0);
    for (size_t i = 0; i < kFrames; ++i) {
        out.left[i] += bedGain * bed.left[i];
        out.right[i] += bedGain * bed.right[i];
    }
    return out;
}

StereoLoop white(const Generator& g) {
    return stationaryLoop(g, [](double f) { return highPass(f, 30.0, 2) * lowPass(f, 19000.0, 4); });
}

StereoLoop risingAir(const Generator& g) {
    return Generator::unpack(g.moving([](double phase, double f) {
        const double bed = 0.15 * highPass(f, 1500.0, 2);
        return (bed + risingBands(f, phase, 900.0, 5, 2.0, 0.18)) * lowPass(f, 19000.0, 4);
    }));
}

StereoLoop airy(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return highPass(f, 1200.0, 2) * bell(f, 9000.0, 5.0, 1.0) * lowPass(f, 19500.0, 4);
    });
}

// White with a broad lift around 12 kHz: shimmering air.
StereoLoop sizzle(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return bell(f, 12000.0, 9.0, 1.2) * highPass(f, 40.0, 2) * lowPass(f, 20500.0, 4);
    });
}

// The brightest, and the default: above 1 kHz the level climbs 3 dB per
// octave; below, it stays at the white level, so a low-pass sweep over it
// still starts with some body.
StereoLoop brightHiss(const Generator& g) {
    return stationaryLoop(g, [](double f) {
        return std::pow(1.0 + (f / 1000.0) * (f / 1000.0), 0.25) * highPass(f, 40.0, 2) * lowPass(f, 20000.0, 4);
    });
}

struct Design {
    NoiseInfo info;
    Maker make;
};

// Dark to bright: each has a higher spectral centroid than the one before.
const std::array<Design, kNoiseCount> kDesigns = {{
    {{"Sub Rumble", "brown noise held below 110 Hz: a deep, distant rumble"}, subRumble},
    {{"Dark Wind", "a broad band and a whistle wandering over 200-1300 Hz with gusts, over a brown bed"}, darkWind},
    {{"Brown", "brown noise (-6 dB/octave) from 25 Hz, softly closed above 1.2 kHz: a dark roar"}, brown},
    {{"Rising Band", "resonant bands an octave apart climbing endlessly (an octave per 2 s) through 100 Hz-3.2 kHz"},
     risingBand},
    {{"Dark Pink", "-4.5 dB/octave noise closed above 9 kHz: a warm, dark waterfall"}, darkPink},
    {{"Crackle", "fire crackle: snaps and wooden pops scattered over the stereo field, over a soft roar"}, crackle},
    {{"Rush", "band noise 250 Hz-5 kHz with soft edges and a mid lift: a jet or river rush"}, rush},
    {{"Pink", "pink noise (-3 dB/octave), 25 Hz-18 kHz: the balanced middle"}, pink},
    {{"Steam", "white noise tilted down 1.5 dB/octave, closed above 14 kHz: warm steam"}, steam},
    {{"Rising Air", "resonant bands an octave apart climbing endlessly through 900 Hz-20 kHz over a thin hiss"},
     risingAir},
    {{"White", "white noise, 30 Hz-19 kHz"}, white},
    {{"Airy", "noise above 1.2 kHz with a lift around 9 kHz: breath and air"}, airy},
    {{"Sizzle", "white noise with a broad +9 dB lift around 12 kHz: shimmering air"}, sizzle},
    {{"Bright Hiss", "white below 1 kHz, rising 3 dB/octave above: the bright riser hiss"}, brightHiss},
}};

} // namespace

const std::array<NoiseInfo, kNoiseCount>& noiseInfos() {
    static const std::array<NoiseInfo, kNoiseCount> infos = [] {
        std::array<NoiseInfo, kNoiseCount> list{};
        for (size_t i = 0; i < list.size(); ++i) list[i] = kDesigns[i].info;
        return list;
    }();
    return infos;
}

struct NoiseFamily::Impl {
    Generator generator;
};

NoiseFamily::NoiseFamily() : impl_(std::make_unique<Impl>()) {}
NoiseFamily::~NoiseFamily() = default;

StereoLoop NoiseFamily::render(int number) const {
    if (number < 1 || number > kNoiseCount) return {};
    StereoLoop loop = kDesigns[static_cast<size_t>(number - 1)].make(impl_->generator);
    const double gain = std::pow(10.0, (kTargetLevelDb - impl_->generator.weightedLevelDb(loop)) / 20.0);
    for (double& v : loop.left) v *= gain;
    for (double& v : loop.right) v *= gain;
    return loop;
}

LoopReport NoiseFamily::measure(const StereoLoop& loop) const {
    LoopReport report;
    report.levelDb = impl_->generator.weightedLevelDb(loop);
    const double ms = 0.5 * (Generator::meanSquare(loop.left) + Generator::meanSquare(loop.right));
    report.rmsDb = 10.0 * std::log10(std::max(ms, 1e-30));
    double peak = 0.0;
    double cross = 0.0;
    for (size_t i = 0; i < loop.left.size(); ++i) {
        peak = std::max({peak, std::abs(loop.left[i]), std::abs(loop.right[i])});
        cross += loop.left[i] * loop.right[i];
    }
    report.peakDb = 20.0 * std::log10(std::max(peak, 1e-15));
    report.correlation = cross / std::sqrt(Generator::meanSquare(loop.left) * Generator::meanSquare(loop.right)) /
                         static_cast<double>(loop.left.size());
    std::vector<Complex> l, r;
    impl_->generator.spectra(loop, l, r);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < l.size(); ++k) {
        const double m = std::abs(l[k]) + std::abs(r[k]);
        weighted += m * Generator::binFrequency(k, kFrames);
        total += m;
    }
    report.centroidHz = total > 0.0 ? weighted / total : 0.0;
    return report;
}

std::vector<int16_t> toPcm16(const StereoLoop& loop) {
    std::vector<int16_t> out(2 * loop.left.size());
    auto convert = [](double v) {
        const double s = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
        return static_cast<int16_t>(s);
    };
    for (size_t i = 0; i < loop.left.size(); ++i) {
        out[2 * i] = convert(loop.left[i]);
        out[2 * i + 1] = convert(loop.right[i]);
    }
    return out;
}

bool writeWav(const std::string& path, const std::vector<int16_t>& interleaved) {
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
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
    const uint16_t channels = 2;
    const uint16_t bits = 16;
    tag("RIFF");
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1); // PCM
    u16(channels);
    u32(kSampleRate);
    u32(kSampleRate * channels * bits / 8);
    u16(channels * bits / 8);
    u16(bits);
    tag("data");
    u32(dataBytes);
    for (int16_t s : interleaved) u16(static_cast<uint16_t>(s));

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace noisegen
