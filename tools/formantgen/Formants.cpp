/*
 * Works with all-pole filters in three interchangeable forms: reflection coefficients k, the monic
 * polynomial a, and a PoleSet of formant pairs (frequency and bandwidth in Hz) plus real poles.
 * stepUp and stepDown convert between k and a, polesOf goes from k to poles by root finding, and
 * polynomialOf goes back from poles to a. The path is to edit formants as poles, rebuild the
 * polynomial, then step down to k, where a failed step down marks an unstable filter. buildCircle
 * runs this for a closed sequence of talk-box frames, and buildPhonemeSet for single phoneme
 * targets.
 */
#include "tools/formantgen/Formants.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace formantgen {

namespace {

using Complex = std::complex<double>;

// Horner's method over a[1..p]. a[0] is never read and is taken as 1, so callers must pass a monic
// polynomial.
Complex evaluate(const std::vector<double>& a, Complex z) {
    // z^p + a1 z^(p-1) + ... + ap by Horner.
    Complex v = 1.0;
    for (size_t i = 1; i < a.size(); ++i) v = v * z + a[i];
    return v;
}

// The derivative of the same monic polynomial by Horner. For p = 2 it starts at 2 and gives 2z +
// a1.
Complex derivative(const std::vector<double>& a, Complex z) {
    const size_t p = a.size() - 1;
    Complex v = static_cast<double>(p);
    for (size_t i = 1; i < p; ++i) v = v * z + static_cast<double>(p - i) * a[i];
    return v;
}

// Plain convolution of coefficient lists: {1, a} times {1, b} gives {1, a + b, ab}.
std::vector<double> multiply(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> r(x.size() + y.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j) r[i + j] += x[i] * y[j];
    return r;
}

// Response in dB with unit gain. spectralDistance removes the mean difference, so the gain value
// does not matter there.
double magnitudeDb(const std::vector<double>& a, double frequency, double rate) {
    return 20.0 * std::log10(magnitude(a, 1.0, frequency, rate));
}

} // namespace

// Step-up recursion from reflection coefficients to the monic polynomial of order k.size(); an
// empty k gives {1}. Example: k = {0.5, 0.2} gives {1, 0.5} after the first step, then next[1] =
// 0.5 + 0.2·0.5 = 0.6, so the result is {1, 0.6, 0.2}.
std::vector<double> stepUp(const std::vector<double>& k) {
    std::vector<double> a{1.0};
    for (size_t m = 1; m <= k.size(); ++m) {
        std::vector<double> next(m + 1, 0.0);
        next[0] = 1.0;
        for (size_t j = 1; j < m; ++j) next[j] = a[j] + k[m - 1] * a[m - j];
        next[m] = k[m - 1];
        a = std::move(next);
    }
    return a;
}

// The inverse of stepUp. It peels one order at a time, taking each k from the current last
// coefficient. {1, 0.6, 0.2} gives k2 = 0.2, then prev[1] = (0.6 − 0.2·0.6) / 0.96 = 0.5, so k =
// {0.5, 0.2}.
bool stepDown(const std::vector<double>& a, std::vector<double>& k) {
    const size_t p = a.empty() ? 0 : a.size() - 1;
    k.assign(p, 0.0);
    std::vector<double> cur = a;
    for (size_t m = p; m >= 1; --m) {
        const double km = cur[m];
        // Stops as soon as any |k| is 1 or more. The negated test also catches NaN. k is then left
        // partly filled, and callers treat false as an unstable filter.
        if (!(std::fabs(km) < 1.0)) return false;
        k[m - 1] = km;
        std::vector<double> prev(m, 0.0);
        prev[0] = 1.0;
        const double d = 1.0 - km * km;
        for (size_t j = 1; j < m; ++j) prev[j] = (cur[j] - km * cur[m - j]) / d;
        cur = std::move(prev);
    }
    return true;
}

// Returns all p complex roots of the monic polynomial a, which needs at least two coefficients.
// The quarter-step offset puts no starting point on the real axis.
std::vector<Complex> polynomialRoots(const std::vector<double>& a) {
    const size_t p = a.size() - 1;
    std::vector<Complex> z(p);
    // Aberth's method from points spread on a circle, then Newton polishing.
    for (size_t i = 0; i < p; ++i)
        z[i] = std::polar(0.9, 2.0 * std::numbers::pi * (static_cast<double>(i) + 0.25) / static_cast<double>(p));
    // Each Aberth step is the Newton ratio corrected by the pull of all the other estimates.
    // Iteration stops once no root moved by 1e-15 or more, or after 500 passes.
    for (int iteration = 0; iteration < 500; ++iteration) {
        double largest = 0.0;
        for (size_t i = 0; i < p; ++i) {
            const Complex ratio = evaluate(a, z[i]) / derivative(a, z[i]);
            Complex sum = 0.0;
            for (size_t j = 0; j < p; ++j)
                if (j != i) sum += 1.0 / (z[i] - z[j]);
            const Complex step = ratio / (1.0 - ratio * sum);
            z[i] -= step;
            largest = std::max(largest, std::abs(step));
        }
        if (largest < 1e-15) break;
    }
    for (Complex& r : z)
        for (int i = 0; i < 3; ++i) {
            const Complex d = derivative(a, r);
            // Three Newton steps per root as polishing. A root where the derivative is exactly
            // zero is left where it is.
            if (std::abs(d) > 0.0) r -= evaluate(a, r) / d;
        }
    return z;
}

// Converts k to poles. Each complex pair becomes one Formant from its upper root: frequency
// arg·rate/2π and bandwidth −ln|r|·rate/π. For example, |r| = 0.99 at angle π/10 with rate 10000
// gives 500 Hz and about 32 Hz.
PoleSet polesOf(const std::vector<double>& k, double rate) {
    PoleSet set;
    for (const Complex& r : polynomialRoots(stepUp(k))) {
        // Roots within 1e-9 of the real axis count as real poles. Roots with negative imaginary
        // part are dropped, since their conjugates already gave the pair.
        if (std::fabs(r.imag()) < 1e-9) {
            set.real.push_back(r.real());
        } else if (r.imag() > 0.0) {
            set.pairs.push_back({std::arg(r) * rate / (2.0 * std::numbers::pi), -std::log(std::abs(r)) * rate / std::numbers::pi});
        }
    }
    std::sort(set.pairs.begin(), set.pairs.end(),
              [](const Formant& x, const Formant& y) { return x.frequency < y.frequency; });
    // Pairs are sorted by frequency, so callers can replace "the first formants" by index. Real
    // poles are sorted ascending.
    std::sort(set.real.begin(), set.real.end());
    return set;
}

std::vector<double> polynomialOf(const PoleSet& poles, double rate) {
    std::vector<double> a{1.0};
    for (const Formant& f : poles.pairs) {
        // The inverse of polesOf's bandwidth formula, so polynomialOf(polesOf(k)) rebuilds the
        // same polynomial up to root-finding error. Each pair adds the factor 1 − 2r·cosθ·z⁻¹ +
        // r²·z⁻².
        const double r = std::exp(-std::numbers::pi * f.bandwidth / rate);
        const double theta = 2.0 * std::numbers::pi * f.frequency / rate;
        a = multiply(a, {1.0, -2.0 * r * std::cos(theta), r * r});
    }
    // Each real pole p adds the factor 1 − p·z⁻¹. The order of the factors does not change the
    // product.
    for (double p : poles.real) a = multiply(a, {1.0, -p});
    return a;
}

// The product of 1 − k² over all stages, inverted. k = {0.5} gives 1/0.75 ≈ 1.333. The result
// grows without bound as any |k| nears 1.
double powerGain(const std::vector<double>& k) {
    double p = 1.0;
    for (double v : k) p *= 1.0 - v * v;
    return 1.0 / p;
}

// |gain / A(e^{jw})|, summing a[j]·e^{−jwj} directly. a[0] is included here, unlike in evaluate.
double magnitude(const std::vector<double>& a, double gain, double frequency, double rate) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    Complex sum = 0.0;
    for (size_t j = 0; j < a.size(); ++j) sum += a[j] * std::polar(1.0, -w * static_cast<double>(j));
    return gain / std::abs(sum);
}

// Scans upward in steps of step Hz, up to half the rate, for at most count peaks. The first point
// tested is 2·step, so nothing at 0 Hz is reported.
std::vector<double> spectralPeaks(const std::vector<double>& a, double rate, double step, size_t count) {
    std::vector<double> peaks;
    double before = magnitude(a, 1.0, step, rate);
    double here = magnitude(a, 1.0, 2.0 * step, rate);
    for (double f = 3.0 * step; f < rate / 2.0 && peaks.size() < count; f += step) {
        const double after = magnitude(a, 1.0, f, rate);
        // A peak is strictly above the point below and at least as high as the point above. A flat
        // top is therefore reported at its first sample, and f − step is that middle point.
        if (here > before && here >= after) peaks.push_back(f - step);
        before = here;
        here = after;
    }
    return peaks;
}

// Compares the response shapes of two filters on 256 log-spaced points from lowHz to highHz, which
// both must be positive. It returns the standard deviation of their dB difference, so b = 2·a, a
// constant 6 dB apart, gives 0.
double spectralDistance(const std::vector<double>& a, const std::vector<double>& b, double rate, double lowHz,
                        double highHz) {
    constexpr int kPoints = 256;
    std::vector<double> d(kPoints);
    double mean = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        const double f = lowHz * std::pow(highHz / lowHz, static_cast<double>(i) / (kPoints - 1));
        d[static_cast<size_t>(i)] = magnitudeDb(a, f, rate) - magnitudeDb(b, f, rate);
        mean += d[static_cast<size_t>(i)];
    }
    mean /= kPoints;
    double sum = 0.0;
    for (double v : d) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / kPoints);
}

double frameLevel(double gain, const std::vector<double>& k) {
    return 20.0 * std::log10(gain) + 10.0 * std::log10(powerGain(k));
}

// Only the first two formants are checked, against the first two peaks on a 5 Hz grid, by relative
// error. With tolerance 0.05, a 440 Hz formant accepts peaks from 418 to 462 Hz. With no formants
// the result is true.
bool peaksMatch(const std::vector<double>& a, const std::vector<Formant>& formants, double rate, double tolerance) {
    const std::vector<double> peaks = spectralPeaks(a, rate, 5.0, 2);
    for (size_t i = 0; i < 2 && i < formants.size(); ++i) {
        if (i >= peaks.size() || std::fabs(peaks[i] / formants[i].frequency - 1.0) > tolerance) return false;
    }
    return true;
}

// Fills circle.frames with spec.frames rows of [gain, k1..korder]. It moves from the reference
// through each vowel at its frame and back towards the reference, which sits one past the last
// frame so the sequence closes. It fails with a message on the first size, placement, peak or
// stability problem.
bool buildCircle(const CircleSpec& spec, Circle& circle, std::string& error) {
    const auto order = static_cast<size_t>(spec.order);
    if (spec.referenceK.size() != order || spec.gains.size() != static_cast<size_t>(spec.frames) ||
        spec.vowels.size() != spec.vowelFrames.size() || spec.frames < 2) {
        error = "the sizes of the reference frame, the gains or the vowel places do not match";
        return false;
    }
    circle.reference = polesOf(spec.referenceK, spec.rate);
    // The recovered pole set must account for all spec.order poles before any vowel is built on
    // it.
    if (circle.reference.order() != spec.order) {
        error = "the reference frame's poles could not be separated";
        return false;
    }

    // Every vowel as a full pole set: the reference with its first formants
    // moved to the vowel's.
    std::vector<PoleSet> sets;
    // Anchor frame numbers, matching sets entry for entry. They start at 0 for the reference, and
    // each vowel must lie strictly after the previous anchor and before spec.frames.
    std::vector<int> places;
    sets.push_back(circle.reference);
    places.push_back(0);
    for (size_t v = 0; v < spec.vowels.size(); ++v) {
        const Vowel& vowel = spec.vowels[v];
        if (vowel.formants.size() > circle.reference.pairs.size()) {
            error = "vowel " + vowel.name + " sets more formants than the reference frame has";
            return false;
        }
        const int place = spec.vowelFrames[v];
        if (place <= places.back() || place >= spec.frames) {
            error = "vowel " + vowel.name + " is out of place";
            return false;
        }
        // The widest bandwidths (up to the level) whose peaks still match.
        const double gain = spec.gains[static_cast<size_t>(place)];
        // The level cap for every vowel comes from frame 0, using its gain and reference k, plus
        // spec.levelAllowance. The vowel's own gain is used in levelOf, so a louder frame leaves
        // less room.
        const double limit = frameLevel(spec.gains[0], spec.referenceK) + spec.levelAllowance;
        auto withWidening = [&](double w) {
            PoleSet set = circle.reference;
            for (size_t f = 0; f < vowel.formants.size(); ++f)
                set.pairs[f] = {vowel.formants[f].frequency, vowel.formants[f].bandwidth * w};
            return set;
        };
        auto levelOf = [&](const PoleSet& set) {
            std::vector<double> k;
            // A set that fails stepDown counts as level 1e9, always over the cap, which pushes the
            // search towards wider bandwidths.
            return stepDown(polynomialOf(set, spec.rate), k) ? frameLevel(gain, k) : 1e9;
        };
        double low = 1.0;
        double high = spec.maxWidening;
        // If even the widest allowed widening is still over the cap, that widening is taken as it
        // is.
        if (levelOf(withWidening(high)) > limit) {
            low = high;
        } else {
            // Bisects for 40 steps, keeping high on the side at or under the cap. The chosen
            // factor is high, the boundary between over and under the cap.
            for (int i = 0; i < 40; ++i) {
                const double mid = 0.5 * (low + high);
                (levelOf(withWidening(mid)) > limit ? low : high) = mid;
            }
            low = high;
        }
        double w = low;
        // Narrows the bandwidths in steps of 0.05, never below the vowel's own (factor 1), until
        // the first two peaks sit where the vowel's formants are.
        while (w > 1.0 && !peaksMatch(polynomialOf(withWidening(w), spec.rate), vowel.formants, spec.rate, spec.peakTolerance))
            w = std::max(1.0, w - 0.05);
        PoleSet set = withWidening(w);
        if (!peaksMatch(polynomialOf(set, spec.rate), vowel.formants, spec.rate, spec.peakTolerance)) {
            error = "vowel " + vowel.name + " does not show its formants";
            return false;
        }
        sets.push_back(set);
        places.push_back(place);
    }
    // The reference again as the last anchor, at spec.frames, so the last frames glide back
    // towards frame 0.
    sets.push_back(circle.reference);
    places.push_back(spec.frames);

    circle.frames.assign(static_cast<size_t>(spec.frames), std::vector<double>(order + 1, 0.0));
    for (int frame = 0; frame < spec.frames; ++frame) {
        std::vector<double>& row = circle.frames[static_cast<size_t>(frame)];
        row[0] = spec.gains[static_cast<size_t>(frame)];
        std::vector<double> k;
        // Frame 0 takes referenceK exactly rather than a root-found round trip.
        if (frame == 0) {
            k = spec.referenceK;
        } else {
            size_t s = 0;
            while (places[s + 1] <= frame) ++s;
            // Anchor s is the last anchor at or before this frame, and t is the fraction of the
            // way to the next. Frame 2, between anchors 0 and 4, has t = 0.5.
            const double t = static_cast<double>(frame - places[s]) / static_cast<double>(places[s + 1] - places[s]);
            PoleSet set = sets[s];
            for (size_t i = 0; i < set.pairs.size(); ++i) {
                const Formant& x = sets[s].pairs[i];
                const Formant& y = sets[s + 1].pairs[i];
                // Each pair moves geometrically by index from one anchor to the next: 400 Hz to
                // 900 Hz at t = 0.5 gives 600 Hz. Real poles come from sets[s], which are all
                // copies of the reference.
                set.pairs[i] = {x.frequency * std::pow(y.frequency / x.frequency, t),
                                x.bandwidth * std::pow(y.bandwidth / x.bandwidth, t)};
            }
            if (!stepDown(polynomialOf(set, spec.rate), k)) {
                error = "frame " + std::to_string(frame) + " is not stable";
                return false;
            }
        }
        // With negated set, the stored coefficients are −k instead of k.
        for (size_t i = 0; i < order; ++i) row[i + 1] = spec.negated ? -k[i] : k[i];
    }
    return true;
}

// Order 20 over 42 frames. Vowel n (1 to 11) goes to the frame f whose centre, (f + 0.5)/42, lies
// nearest the middle of the range talkBoxNameIndex maps to n. For n = 1 this is round(1.5/12.9·42
// − 0.5) = 4, and the places run from 4 to 37.
CircleSpec talkBoxSpec(double rate) {
    CircleSpec spec;
    spec.rate = rate;
    spec.order = 20;
    spec.frames = 42;
    spec.referenceK = {-0.660043, -0.90697, 0.120793, 0.410392, 0.107691, 0.335942, 0.004782,
                       -0.053526, -0.21519,  -0.039293, -0.057441, 0.169552, 0.063175, 0.188457,
                       0.205006,  0.013061, 0.055,     0.0252,    -0.096822, -0.058245};
    spec.gains = {0.101588, 0.1032, 0.1023, 0.1032, 0.1381, 0.1081, 0.1314, 0.1395, 0.132,  0.2048, 0.2471,
                  0.4158,   0.4131, 0.4289, 0.4813, 0.5748, 0.704,  0.6964, 0.8084, 0.6455, 0.6475, 0.5631,
                  0.6528,   0.4642, 0.416,  0.4645, 0.4537, 0.4467, 0.5545, 0.5663, 0.5567, 0.6732, 0.585,
                  0.5093,   0.4198, 0.3313, 0.2667, 0.1895, 0.172,  0.1346, 0.1761, 0.1149};
    // The first two formants (frequency, bandwidth in Hz) of the named
    // vowels after "OO", which is frame 0 itself.
    spec.vowels = {
        {"OU", {{440, 80}, {1020, 100}}},
        {"AU", {{570, 80}, {840, 100}}},
        {"AH", {{730, 80}, {1090, 100}}},
        {"AA", {{770, 80}, {1300, 100}}},
        {"AE", {{660, 80}, {1720, 100}}},
        {"EA", {{390, 80}, {1990, 100}}},
        {"EE", {{270, 80}, {2290, 100}}},
        {"EH", {{530, 80}, {1840, 100}}},
        {"ER", {{490, 80}, {1350, 100}}},
        {"UH", {{640, 80}, {1190, 100}}},
        {"OH", {{450, 80}, {800, 100}}},
    };
    // Each vowel at the frame whose position the Vowel row names after it.
    for (size_t n = 1; n <= spec.vowels.size(); ++n)
        spec.vowelFrames.push_back(static_cast<int>(std::lround((static_cast<double>(n) + 0.5) / 12.9 * 42.0 - 0.5)));
    return spec;
}

// Truncates v·12.9. Values from 1/12.9 up to but not including 2/12.9 give 1.
int talkBoxNameIndex(double v) { return static_cast<int>(v * 12.9); }

const std::vector<PhonemeTarget>& phonemeTargets() {
    // Standard phonetic formant frequencies (adult voice) with bandwidths
    // growing with the formant; the nasals and liquids by their murmurs.
    auto set = [](std::initializer_list<double> f) {
        // The bandwidth is chosen by formant position. A target with four formants uses the first
        // four widths.
        static const double kBandwidths[5] = {70.0, 90.0, 140.0, 200.0, 250.0};
        std::vector<Formant> out;
        size_t i = 0;
        for (double v : f) out.push_back({v, kBandwidths[i++]});
        return out;
    };
    // Built once on first call and shared by all callers.
    static const std::vector<PhonemeTarget> targets = {
        {"oo", set({300, 870, 2240, 3300, 3900})},  {"oe", set({390, 1680, 2410, 3300, 3900})},
        {"o", set({500, 900, 2400, 3300, 3900})},   {"or", set({570, 840, 2410, 3300, 3900})},
        {"er", set({490, 1350, 1690, 3300, 3900})}, {"a", set({800, 1250, 2600, 3300, 3900})},
        {"u", set({640, 1190, 2390, 3300, 3900})},  {"ae", set({660, 1720, 2410, 3300, 3900})},
        {"eh", set({530, 1840, 2480, 3300, 3900})}, {"i", set({390, 1990, 2550, 3300, 3900})},
        {"y", set({260, 2150, 3000, 3600})},        {"n", set({280, 1700, 2600, 3300})},
        {"l", set({360, 1150, 2650, 3300})},        {"r", set({310, 1060, 1380, 3300})},
        {"ng", set({300, 1250, 2550, 3300})},
    };
    return targets;
}

// Twenty coefficients, one per stage of the order-20 sets built by buildPhonemeSet.
const std::vector<double>& phonemeReferenceK() {
    static const std::vector<double> ah = {-0.9049, 0.3923,  0.5406,  0.1576,  0.1827,  0.1980, -0.1261,
                                           -0.2309, 0.0538,  -0.1548, -0.1385, 0.2639,  0.1677, 0.0476,
                                           -0.0831, -0.2501, -0.1503, 0.0158,  0.0067,  -0.0621};
    return ah;
}

// Formants must be sorted ascending, since the last one is taken as the highest. The targets
// replace the reference's lowest pairs. Reference pairs beyond them are kept but lifted above the
// targets, and the result is stepped down to k.
bool buildPhonemeSet(const std::vector<Formant>& formants, std::vector<double>& k, std::string& error, double rate) {
    const PoleSet reference = polesOf(phonemeReferenceK(), rate);
    PoleSet poles;
    poles.pairs = formants;
    const double top = formants.empty() ? 0.0 : formants.back().frequency;
    // The reference's pairs beyond as many as the targets replace, kept
    // above the highest target.
    for (size_t i = formants.size(); i < reference.pairs.size(); ++i) {
        Formant f = reference.pairs[i];
        // A kept pair at or below the top target moves 400 Hz above it per position past the
        // targets, capped at 100 Hz under half the rate. With targets topping at 3900 Hz, the
        // first kept pair at 3500 Hz moves to 4300 Hz.
        if (f.frequency <= top) f.frequency = std::min(top + 400.0 * static_cast<double>(i + 1 - formants.size()), rate / 2.0 - 100.0);
        poles.pairs.push_back(f);
    }
    poles.real = reference.real;
    // Too few pairs (a reference with more real poles): fill with wide ones.
    while (poles.order() < 20) poles.pairs.push_back({rate / 2.0 - 300.0, 800.0});
    while (poles.order() > 20 && !poles.real.empty()) poles.real.pop_back();
    // Only a set whose every |k| is under 1 is returned. Otherwise error is set and k is left
    // partly filled.
    if (!stepDown(polynomialOf(poles, rate), k)) {
        error = "an unstable phoneme set";
        return false;
    }
    return true;
}

} // namespace formantgen
