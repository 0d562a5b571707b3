#pragma once
// Vowel frames for all-pole lattice filters: the step-up and step-down
// recursions between reflection coefficients and the direct-form
// polynomial, the roots of that polynomial as formants (frequency and
// bandwidth) and real poles, and a circle of frames that glides from one
// named vowel's formant set to the next.
//
// Convention: the lattice y = g x / A(z) with A(z) = 1 + a1 z^-1 + ... and
// the recursion a_m[j] = a_(m-1)[j] + k_m a_(m-1)[m - j], a_m[m] = k_m (the
// engine's LatticeFilter); the negated convention stores -k.

#include <complex>
#include <string>
#include <vector>

namespace formantgen {

// a[0..p] (a[0] = 1) from k[0..p-1].
std::vector<double> stepUp(const std::vector<double>& k);
// k[0..p-1] from a[0..p]; false when a stage reaches |k| >= 1 (a root on or
// outside the unit circle).
bool stepDown(const std::vector<double>& a, std::vector<double>& k);

// The roots of z^p + a1 z^(p-1) + ... + ap (the poles of 1 / A(z)).
std::vector<std::complex<double>> polynomialRoots(const std::vector<double>& a);

// One conjugate pole pair as a resonance.
struct Formant {
    double frequency;  // Hz
    double bandwidth;  // Hz
};

// The poles of an all-pole filter: the conjugate pairs as formants in
// ascending frequency, and the real poles.
struct PoleSet {
    std::vector<Formant> pairs;
    std::vector<double> real;
    int order() const { return static_cast<int>(2 * pairs.size() + real.size()); }
};

PoleSet polesOf(const std::vector<double>& k, double rate);
std::vector<double> polynomialOf(const PoleSet& poles, double rate);

// The power gain of the lattice for white noise, 1 / prod(1 - k^2).
double powerGain(const std::vector<double>& k);
// |g / A(e^jw)| at frequency f.
double magnitude(const std::vector<double>& a, double gain, double frequency, double rate);
// Frequencies of the local maxima of |1 / A| on a grid of step Hz, ascending
// (the first `count` of them).
std::vector<double> spectralPeaks(const std::vector<double>& a, double rate, double step = 5.0, size_t count = 64);
// RMS difference in dB of the shapes of 1/|A| (each with its mean level
// removed) over a log-spaced grid from lowHz to highHz.
double spectralDistance(const std::vector<double>& a, const std::vector<double>& b, double rate,
                        double lowHz = 100.0, double highHz = 8000.0);

// A named vowel: the formants it sets in place of the reference frame's
// lowest pole pairs (the rest of the set follows the reference frame).
struct Vowel {
    std::string name;
    std::vector<Formant> formants;
};

// A circle of frames. Frame 0 is the reference frame (its reflection
// coefficients and gain as given); named vowels sit at fixed frames; the
// frames between two named vowels interpolate their formant sets, frequency
// and bandwidth on a log scale (the circle closes from the last vowel back
// to frame 0).
struct CircleSpec {
    double rate = 44100.0;
    int order = 20;
    int frames = 42;
    bool negated = false;                // store -k
    std::vector<double> referenceK;      // frame 0, order values
    std::vector<double> gains;           // one per frame
    std::vector<Vowel> vowels;           // placed in order after frame 0
    std::vector<int> vowelFrames;        // frame of each vowel (ascending, > 0, < frames)
    // Each vowel's bandwidths are widened (by up to maxWidening) until its
    // frame, with its gain, is at most levelAllowance dB louder for white
    // noise than the reference frame, as far as its first two spectral
    // peaks stay within peakTolerance of the first two formants.
    double levelAllowance = 12.0;
    double maxWidening = 6.0;
    double peakTolerance = 0.08;
};

struct Circle {
    // frames x (1 + order): gain, k1 .. k_order (in the stored sign convention).
    std::vector<std::vector<double>> frames;
    PoleSet reference;
};

// The output level in dB of a frame (gain, k) for unit white noise.
double frameLevel(double gain, const std::vector<double>& k);
// Whether the first two spectral peaks of a lie within tolerance (a
// fraction) of the first two formants.
bool peaksMatch(const std::vector<double>& a, const std::vector<Formant>& formants, double rate, double tolerance);

// Builds the circle; false with a message when the circle description cannot be met.
bool buildCircle(const CircleSpec& spec, Circle& circle, std::string& error);

// The talk box's vowel circle at a sample rate: 42 frames, order 20, frame 0
// and the gains as the module was voiced, 12 named vowels after frame 0
// ("OO" is frame 0 itself and closes the circle).
CircleSpec talkBoxSpec(double rate);
// Name index of a vowel position v in 0..1, as the Vowel row names it.
int talkBoxNameIndex(double v);

// The vocal synthesizer's phoneme sets: all-pole tracts of order 20 at
// 14,700 Hz (the rate each of the lattice's three interleaved rows sees at
// 44.1 kHz), in the lattice sign convention.
inline constexpr double kPhonemeRate = 14700.0;

// A phoneme whose set is built from its formants.
struct PhonemeTarget {
    std::string name;
    std::vector<Formant> formants;  // four or five, ascending
};

// The phonemes built here, in table order: "oo", "oe", "o", "or", "er", "a",
// "u", "ae", "eh", "i", "y", "n", "l", "r", "ng".
const std::vector<PhonemeTarget>& phonemeTargets();
// The reference set ("ah" as the module was voiced): its pole pairs above
// the targets' and its real poles complete every built set.
const std::vector<double>& phonemeReferenceK();
// The set of the given formants in place of the reference's lowest pole
// pairs. False with a message when a stage is not stable.
bool buildPhonemeSet(const std::vector<Formant>& formants, std::vector<double>& k, std::string& error,
                     double rate = kPhonemeRate);

} // namespace formantgen
