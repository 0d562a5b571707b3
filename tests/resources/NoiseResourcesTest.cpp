// The compiled-in noise loops: their resource paths and format, and what makes
// them usable as the instrument's noise layer (dark-to-bright order, seamless
// loop, uncorrelated channels, matched level with headroom).

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "resources/RuxResources.h"
#include "tests/support/AudioMeasure.h"

#include <QByteArray>
#include <QFile>
#include <QResource>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

// Unregistration of one set, from the functions the resource compiler made.
// (The macro declares them, so it is used at global namespace scope.)
static void unregisterSet1() { Q_CLEANUP_RESOURCE(rux_set1); }
// Each set has its own function so the set test can remove one set at a time by index.
static void unregisterSet2() { Q_CLEANUP_RESOURCE(rux_set2); }
static void unregisterSet3() { Q_CLEANUP_RESOURCE(rux_set3); }

namespace {

// Loops are numbered from 1 to this count in their resource names.
constexpr int kNoiseCount = 14;
// Four seconds at 44100 Hz: 4 × 44100 = 176400 frames.
constexpr size_t kFrames = 176400;
constexpr double kRate = 44100.0;
// 176400 frames × 4 bytes gives 705600 data bytes, plus a 44-byte header made of the 12-byte RIFF
// header, the 24-byte fmt chunk and the 8-byte data chunk header.
constexpr qint64 kFileBytes = 705644;

// Numbers are zero-padded to two digits, so 3 gives ":/Noises/Noise03.wav"; the missing-file test
// relies on "Noise1.wav" therefore not matching.
QString noisePath(int number) { return QString::asprintf(":/Noises/Noise%02d.wav", number); }

// Each byte is cast to uint8_t before widening so a negative char does not sign-extend into the
// upper bits.
uint32_t le32(const char* p) {
    return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}
uint16_t le16(const char* p) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

// The parts of a RIFF/WAVE file the noise layer relies on.
struct Wav {
    // Set once a data chunk follows a format chunk, even when the samples were not decoded.
    bool valid = false;
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0, byteRate = 0, dataBytes = 0;
    // Filled only for 16-bit stereo PCM; for any other format they stay empty while valid can
    // still be true.
    std::vector<float> left, right; // 16-bit samples scaled to +-1
};

// Walks the chunks; valid when "fmt " and "data" are found inside the file.
Wav parseWav(const QByteArray& bytes) {
    Wav wav;
    const char* p = bytes.constData();
    const size_t size = static_cast<size_t>(bytes.size());
    // Rejects anything shorter than the 12-byte RIFF header, wrong magic, or a RIFF size field
    // that differs from the file size minus 8, so extra or missing trailing bytes fail.
    if (size < 12 || std::string_view(p, 4) != "RIFF" || std::string_view(p + 8, 4) != "WAVE" ||
        le32(p + 4) != size - 8)
        return wav;
    bool haveFormat = false;
    // The loop runs only while a whole 8-byte chunk header still fits.
    for (size_t at = 12; at + 8 <= size;) {
        const std::string_view id(p + at, 4);
        const size_t length = le32(p + at + 4);
        const char* body = p + at + 8;
        // A chunk that runs past the end makes the whole file invalid instead of being truncated.
        if (at + 8 + length > size) return wav;
        // A fmt chunk shorter than 16 bytes is passed over like an unknown chunk.
        if (id == "fmt " && length >= 16) {
            wav.format = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = le32(body + 4);
            wav.byteRate = le32(body + 8);
            wav.blockAlign = le16(body + 12);
            wav.bits = le16(body + 14);
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            wav.dataBytes = static_cast<uint32_t>(length);
            if (wav.format == 1 && wav.channels == 2 && wav.bits == 16) {
                // Four bytes per stereo frame; a trailing partial frame is dropped.
                const size_t frames = length / 4;
                wav.left.resize(frames);
                wav.right.resize(frames);
                for (size_t i = 0; i < frames; ++i) {
                    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0.
                    wav.left[i] = static_cast<int16_t>(le16(body + 4 * i)) / 32768.0f;
                    wav.right[i] = static_cast<int16_t>(le16(body + 4 * i + 2)) / 32768.0f;
                }
            }
            // Parsing stops at the first data chunk; chunks after it are never read.
            wav.valid = true;
            return wav;
        }
        // Chunk bodies are padded to even length: a 3-byte chunk advances 8 + 3 + 1 = 12 bytes.
        at += 8 + length + (length & 1);
    }
    return wav;
}

// An unreadable resource yields an empty array, which parseWav rejects as shorter than 12 bytes.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// All fourteen loops, read once.
const std::vector<Wav>& noises() {
    // A function-local static, so resources are registered and the files parsed once, on first
    // use, and every later test shares the same data.
    static const std::vector<Wav> loaded = [] {
        ruxRegisterResources();
        std::vector<Wav> list;
        for (int n = 1; n <= kNoiseCount; ++n) list.push_back(parseWav(readResource(noisePath(n))));
        return list;
    }();
    return loaded;
}

// Each analysis test asserts this first, so a missing or malformed loop fails once instead of
// indexing empty channels.
bool allLoopsRead() {
    const auto& list = noises();
    return std::all_of(list.begin(), list.end(), [](const Wav& w) { return w.left.size() == kFrames; });
}

// Magnitude-weighted mean frequency of one channel.
double spectralCentroid(const std::vector<float>& x) {
    // Bin 0 is skipped so a DC offset cannot pull the centroid down.
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, kRate);
    double weighted = 0.0, total = 0.0;
    for (size_t bin = 1; bin < s.binCount(); ++bin) {
        weighted += s.binFrequency(bin) * s.magnitudes[bin];
        total += s.magnitudes[bin];
    }
    return weighted / total;
}

// Octave band levels (dB) above 1 kHz of a Hann-windowed stretch.
std::vector<double> highBandLevels(const std::vector<float>& stretch) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(stretch, kRate);
    // Five bands: 1–2, 2–4, 4–8 and 8–16 kHz, and 16 kHz up to 22.05 kHz; a bin belongs to the
    // band whose lower edge it reaches and whose upper edge it stays below.
    const std::array<double, 6> edges = {1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 22050.0};
    std::vector<double> levels(edges.size() - 1, 0.0);
    for (size_t bin = 1; bin < s.binCount(); ++bin) {
        const double f = s.binFrequency(bin);
        for (size_t b = 0; b + 1 < edges.size(); ++b)
            if (f >= edges[b] && f < edges[b + 1]) levels[b] += s.magnitudes[bin] * s.magnitudes[bin];
    }
    // Band power goes to dB; the tiny offset turns an empty band into -300 dB instead of the log
    // of zero.
    for (double& l : levels) l = 10.0 * std::log10(l + 1e-30);
    return levels;
}

// Whether x, played as a loop, joins without a seam: the step from the last
// sample to the first is no larger than the 99.9th percentile of the loop's
// own steps, and a window across the joint has, band by band above 1 kHz
// (where a click shows up first), a level within 3 dB of the range of
// windows inside the loop.
::testing::AssertionResult joinsSeamlessly(const std::vector<float>& x) {
    // x must be longer than kWindow samples; the shortest input used here is the 100000-sample
    // cut.
    const size_t n = x.size();
    std::vector<float> steps(n - 1);
    for (size_t i = 1; i < n; ++i) steps[i - 1] = std::abs(x[i] - x[i - 1]);
    std::sort(steps.begin(), steps.end());
    // For a full loop there are 176399 steps, so the index is floor(0.999 × 176398) = 176221 in
    // the sorted list.
    const float typical = steps[static_cast<size_t>(0.999 * static_cast<double>(steps.size() - 1))];
    // The step playback takes when it wraps from the last sample back to the first.
    const float wrapStep = std::abs(x[0] - x[n - 1]);
    if (wrapStep > typical)
        return ::testing::AssertionFailure() << "step across the joint " << wrapStep << " > 99.9th percentile "
                                             << typical;

    constexpr size_t kWindow = 8192;
    // The joint window takes the last 4096 samples followed by the first 4096, the same 8192
    // length as the inner windows so their levels compare.
    std::vector<float> joint(x.end() - kWindow / 2, x.end());
    joint.insert(joint.end(), x.begin(), x.begin() + kWindow / 2);
    const std::vector<double> jointLevels = highBandLevels(joint);
    // Starting values no real level reaches, so the first inner window sets both bounds.
    std::vector<double> low(jointLevels.size(), 1e9), high(jointLevels.size(), -1e9);
    constexpr int kInner = 16;
    for (int w = 0; w < kInner; ++w) {
        // Windows are centred in 16 equal parts of the loop: for 176400 samples, w = 0 starts at
        // 168208 / 32 = 5256 and w = 15 at 162951, ending inside the loop.
        const size_t start = (n - kWindow) * static_cast<size_t>(2 * w + 1) / (2 * kInner);
        const std::vector<double> levels =
            highBandLevels(std::vector<float>(x.begin() + static_cast<long>(start),
                                              x.begin() + static_cast<long>(start + kWindow)));
        for (size_t b = 0; b < levels.size(); ++b) {
            low[b] = std::min(low[b], levels[b]);
            high[b] = std::max(high[b], levels[b]);
        }
    }
    for (size_t b = 0; b < jointLevels.size(); ++b) {
        // A 3 dB margin either side of the inner range; a click lifts a high band above its upper
        // bound.
        if (jointLevels[b] > high[b] + 3.0 || jointLevels[b] < low[b] - 3.0)
            return ::testing::AssertionFailure() << "band " << b << " across the joint at " << jointLevels[b]
                                                 << " dB, inside " << low[b] << " .. " << high[b] << " dB";
    }
    return ::testing::AssertionSuccess();
}

// K-weighted (ITU-R BS.1770 high shelf and high pass, designed at 44.1 kHz)
// mean square of a loop, after one pass through the loop to settle the filters.
double weightedMeanSquare(const std::vector<float>& x) {
    // Transposed direct form II with coefficients already divided by a0; z1 and z2 carry state
    // between calls.
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double z1 = 0.0, z2 = 0.0;
        double run(double in) {
            const double out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            return out;
        }
    };
    const double pi = std::numbers::pi;
    // k is the bilinear-transform term tan(π f / fs) for the shelf's frequency.
    double k = std::tan(pi * 1681.974450955533 / kRate);
    double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    k = std::tan(pi * 38.13547087602444 / kRate);
    q = 0.5003270373238773;
    a0 = 1.0 + k / q + k * k;
    // The numerator is 1, -2, 1, which sums to zero, so the filter passes nothing at DC.
    Biquad highPass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    double sum = 0.0;
    // The first pass only warms the filter state so the loop's start is filtered as if it followed
    // its end; the sum is reset so only the second pass counts.
    for (int pass = 0; pass < 2; ++pass) {
        sum = 0.0;
        for (float v : x) {
            const double y = highPass.run(shelf.run(v));
            sum += y * y;
        }
    }
    return sum / static_cast<double>(x.size());
}

TEST(NoiseResources, EveryNoiseIsFourSecondsOf16BitStereoAt44100) {
    ruxRegisterResources();
    for (int n = 1; n <= kNoiseCount; ++n) {
        SCOPED_TRACE(noisePath(n).toStdString());
        QFile file(noisePath(n));
        ASSERT_TRUE(file.exists());
        EXPECT_EQ(file.size(), kFileBytes);
        // The loops must be stored uncompressed in the resource data.
        EXPECT_EQ(QResource(noisePath(n)).compressionAlgorithm(), QResource::NoCompression);
        const Wav wav = parseWav(readResource(noisePath(n)));
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.format, 1);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.blockAlign, 4);
        // 44100 frames per second × 4 bytes per frame.
        EXPECT_EQ(wav.byteRate, 176400u);
        EXPECT_EQ(wav.dataBytes, kFrames * 4);
        EXPECT_EQ(wav.left.size(), kFrames);
    }
}

TEST(NoiseResources, OnlyTheFourteenNoisesExist) {
    ruxRegisterResources();
    // The neighbours of the valid range, an unpadded name and a MIDI assignment file must all be
    // absent.
    for (const char* path : {":/Noises/Noise15.wav", ":/Noises/Noise00.wav", ":/Noises/Noise1.wav",
                             ":/MIDIAssignments/Default.ruxMIDI"}) {
        SCOPED_TRACE(path);
        QFile file(QString::fromUtf8(path));
        EXPECT_FALSE(file.exists());
        EXPECT_FALSE(file.open(QIODevice::ReadOnly));
    }
}

TEST(NoiseResources, RegistrationRepeatsHarmlesslyAndIsUndone) {
    ruxRegisterResources();
    // Registering twice must not stack: a single unregistration below has to remove everything.
    ruxRegisterResources();
    EXPECT_TRUE(QFile::exists(noisePath(14)));
    // One unregistration removes the sets, however often they were registered.
    ruxUnregisterResources();
    for (int n : {1, 5, 9, 14}) EXPECT_FALSE(QFile::exists(noisePath(n))) << n;
    ruxRegisterResources();
    for (int n = 1; n <= kNoiseCount; ++n) EXPECT_TRUE(QFile::exists(noisePath(n))) << n;
    EXPECT_EQ(readResource(noisePath(14)).size(), kFileBytes);
}

TEST(NoiseResources, EachSetCarriesItsOwnNoises) {
    ruxRegisterResources();
    // Sets cover loops 1–4, 5–8 and 9–14; removing one set must remove only its own loops, and
    // registering again after each round restores all of them for the next round.
    const std::array<std::pair<int, int>, 3> sets = {{{1, 4}, {5, 8}, {9, 14}}};
    const std::array<void (*)(), 3> cleanups = {unregisterSet1, unregisterSet2, unregisterSet3};
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s + 1);
        cleanups[s]();
        for (int n = 1; n <= kNoiseCount; ++n) {
            const bool inSet = n >= sets[s].first && n <= sets[s].second;
            EXPECT_EQ(QFile::exists(noisePath(n)), !inSet) << n;
        }
        ruxRegisterResources();
    }
}

// The noise layer loads the loops through the engine's content store with the
// Qt file hook: each must come out as the same 16-bit stereo 44.1 kHz sample.
TEST(NoiseResources, EngineContentStoreLoadsEveryNoise) {
    ASSERT_TRUE(allLoopsRead());
    // The previous hook is restored after the store's block ends, so the store never outlives the
    // hook it loaded through and other tests see the old opener.
    const Rux::Vy::VyFileOpenFunction previousHook = Rux::Vy::vyFileOpenHook;
    Rux::Vy::vyFileOpenHook = Rux::Vy::VyFile_QT::open;
    {
        Rux::Vy::content store;
        for (int n = 1; n <= kNoiseCount; ++n) {
            SCOPED_TRACE(noisePath(n).toStdString());
            Rux::Vy::VyContentItem* item = store.load(noisePath(n).toUtf8().constData(), false, false);
            ASSERT_NE(item, nullptr);
            // Only an item of kind 1 is treated as a Sample below.
            ASSERT_EQ(item->kind, 1);
            const auto* sample = static_cast<const Rux::Vy::Sample*>(item);
            EXPECT_EQ(sample->channels, 2);
            EXPECT_EQ(sample->frames, static_cast<int32_t>(kFrames));
            EXPECT_EQ(sample->sampleRate, 44100.0f);
            EXPECT_EQ(sample->formatCode, 16);
            // EXPECT failures do not stop the test, so this guard keeps the PCM buffer from being
            // read with the wrong layout or length.
            if (sample->formatCode == 16 && sample->frames == static_cast<int32_t>(kFrames)) {
                const auto* pcm = static_cast<const int16_t*>(sample->data);
                const Wav& wav = noises()[static_cast<size_t>(n - 1)];
                size_t mismatches = 0;
                for (size_t i = 0; i < kFrames; ++i)
                    mismatches += (pcm[2 * i] / 32768.0f != wav.left[i]) + (pcm[2 * i + 1] / 32768.0f != wav.right[i]);
                EXPECT_EQ(mismatches, 0u);
            }
            item->release();
        }
    }
    Rux::Vy::vyFileOpenHook = previousHook;
}

TEST(NoiseFamily, SpectralCentroidRisesStrictlyFromNoise1To14) {
    ASSERT_TRUE(allLoopsRead());
    // Starting from zero means the first loop only needs a positive centroid.
    double previous = 0.0;
    for (int n = 1; n <= kNoiseCount; ++n) {
        const Wav& wav = noises()[static_cast<size_t>(n - 1)];
        const double centroid = 0.5 * (spectralCentroid(wav.left) + spectralCentroid(wav.right));
        EXPECT_GT(centroid, previous) << "noise " << n;
        previous = centroid;
    }
}

TEST(NoiseFamily, EveryLoopJoinsWithoutASeam) {
    ASSERT_TRUE(allLoopsRead());
    for (int n = 1; n <= kNoiseCount; ++n) {
        const Wav& wav = noises()[static_cast<size_t>(n - 1)];
        EXPECT_TRUE(joinsSeamlessly(wav.left)) << "noise " << n << " left";
        EXPECT_TRUE(joinsSeamlessly(wav.right)) << "noise " << n << " right";
    }
}

// The seam check itself catches a loop cut at the wrong length, in the darker
// noises where such a click would be heard.
TEST(NoiseFamily, SeamCheckFindsALoopCutShort) {
    ASSERT_TRUE(allLoopsRead());
    for (int n = 1; n <= 5; ++n) {
        const std::vector<float>& left = noises()[static_cast<size_t>(n - 1)].left;
        // Cutting at 100000 of 176400 samples puts an arbitrary sample next to the loop's start.
        const std::vector<float> cut(left.begin(), left.begin() + 100000);
        EXPECT_FALSE(joinsSeamlessly(cut)) << "noise " << n;
    }
}

TEST(NoiseFamily, LeftAndRightAreUncorrelated) {
    ASSERT_TRUE(allLoopsRead());
    for (int n = 1; n <= kNoiseCount; ++n) {
        const Wav& wav = noises()[static_cast<size_t>(n - 1)];
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (size_t i = 0; i < kFrames; ++i) {
            lr += double(wav.left[i]) * wav.right[i];
            ll += double(wav.left[i]) * wav.left[i];
            rr += double(wav.right[i]) * wav.right[i];
        }
        // Normalised correlation |Σlr| / √(Σll · Σrr) must stay below 0.1.
        EXPECT_LT(std::abs(lr / std::sqrt(ll * rr)), 0.1) << "noise " << n;
    }
}

// Matched within +-0.5 dB of K-weighted level; peaks below -1 dBFS; no DC.
TEST(NoiseFamily, LevelsMatchWithHeadroom) {
    ASSERT_TRUE(allLoopsRead());
    std::vector<double> levels;
    for (const Wav& wav : noises())
        levels.push_back(10.0 * std::log10(0.5 * (weightedMeanSquare(wav.left) + weightedMeanSquare(wav.right))));
    double mean = 0.0;
    // Arithmetic mean of the dB levels, the reference each loop must match within 0.5 dB.
    for (double l : levels) mean += l / kNoiseCount;
    // Keeps the loops from being matched only at a near-silent level.
    EXPECT_GT(mean, -30.0);
    for (int n = 1; n <= kNoiseCount; ++n) {
        const Wav& wav = noises()[static_cast<size_t>(n - 1)];
        EXPECT_NEAR(levels[static_cast<size_t>(n - 1)], mean, 0.5) << "noise " << n;
        EXPECT_LT(rux::test::peakDb(wav.left), -1.0) << "noise " << n;
        EXPECT_LT(rux::test::peakDb(wav.right), -1.0) << "noise " << n;
        for (const std::vector<float>* channel : {&wav.left, &wav.right}) {
            double sum = 0.0;
            for (float v : *channel) sum += v;
            // The mean sample value, a DC offset, must stay below 1e-3 of full scale.
            EXPECT_LT(std::abs(sum / kFrames), 1e-3) << "noise " << n;
        }
    }
}

} // namespace
