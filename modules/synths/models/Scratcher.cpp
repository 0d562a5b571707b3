/*
 * Plays one loaded sample as turntable scratches. On the control thread, per-key position and fade
 * curve texts are parsed and a sample is loaded; each is published with an atomic exchange, and
 * the replaced object is handed to release_, which frees it once the audio thread has acknowledged
 * it. A note-on latches its key's two curves and the sample. Then process does the following for
 * each output sample: advances curve time by the tempo, moves the play point by the position
 * curve's change, reads the sample with linear interpolation, filters it at a corner that follows
 * the play point's speed, removes DC, and scales it by a level glided toward the fade curve.
 */
#include "modules/synths/models/Scratcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Sample.h"
#include "engine/VyModuleCreate.h"
#include "modules/synths/models/ScratcherBuiltIns.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"
#include "modules/synths/voice/CutFade.h"

namespace Rux::Vy {

namespace {

// Turns semitones into frequency factors as exp(semitones × ln2 / 12); 12 semitones give
// exp(0.693) = 2.
constexpr float kScratchLn2 = 0.69314718f;

// Display types for the host; the audio mapping of each row is computed in setParameter from the
// normalised value, not from these ranges.
const zpParameterTypedB scratchLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeExp scratchSpeedType("%.0f", "%", 10.0f, 1000.0f);
const zpParameterTypeFloat scratchPitchType("%+.2f", "semi", -24.0f, 24.0f);
// Tag for rows that hold text data rather than automatable values; the content row and all 384 key
// rows carry it.
constexpr int32_t kScratchTextGroup = static_cast<int32_t>(rux::fourCC("text"));

// The 390 rows: five values, the content path and three text rows per key.
struct ScratchRowTable {
    // Row descriptions handed to setParameterTable; their name pointers aim into keys, which is
    // why the table lives in a function-local static.
    std::array<ParameterInfo, Scratcher::kRowCount> rows{};
    // Eight bytes fit the longest generated names, such as "Pos_127", "Fade127" or "Name127", plus
    // the terminator.
    char keys[Scratcher::kRowCount][8] = {};

    ScratchRowTable() {
        rows[0] = {0, "Level", 0, 0.5f, "Level", &scratchLevelType, nullptr, 0, nullptr};
        rows[1] = {1, "Start", 0, 0.0f, "Start", &zpTypes::percent, nullptr, 0, nullptr};
        rows[2] = {2, "Speed", 0, 0.5f, "Speed", &scratchSpeedType, nullptr, 0, nullptr};
        rows[3] = {3, "Pitch", 0, 0.5f, "Pitch", &scratchPitchType, nullptr, 0, nullptr};
        rows[4] = {4, "VelPitch", 0, 0.5f, "Velocity To Pitch", &zpTypes::percent, nullptr, 0, nullptr};
        rows[5] = {5, "Content", kScratchTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr};
        static const char* const kFormats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};
        // Builds rows 6 to 389: (i - 6) / 3 is the key and (i - 6) % 3 picks the format, so i = 10
        // gives key 1 with format 1, "Fade001".
        for (int32_t i = Scratcher::kFirstKeyRow; i < Scratcher::kRowCount; ++i) {
            const int32_t k = (i - Scratcher::kFirstKeyRow) / 3;
            std::snprintf(keys[i], sizeof keys[i], kFormats[(i - Scratcher::kFirstKeyRow) % 3], k);
            rows[static_cast<size_t>(i)] = {i, keys[i], kScratchTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr};
        }
    }
};

// Built once on first use and kept until exit, so the names every instance registers stay valid.
const ScratchRowTable& scratchRows() {
    static const ScratchRowTable table;
    return table;
}

} // namespace

// The content store comes from the owning patch; without one, Content data is accepted but loads
// nothing. The built-ins are parsed before prepare, so they are in place before the first block.
Scratcher::Scratcher(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    if (VyPatch* patch = owningPatchOf(parent)) store_ = patch->contentStore;
    setParameterTable(scratchRows().rows.data(), kPublicRows, kRowCount);
    loadBuiltInScratches();
    prepare(streamInfo);
}

Scratcher::~Scratcher() {
    for (auto& key : curves_)
        for (auto& c : key) ScratchCurve::destroy(c.exchange(nullptr));
    if (Sample* s = sample_.exchange(nullptr)) s->release();
    release_.releaseAll();
}

// Each built-in goes through the same parsing as host text. The name passes size 0, so setData
// measures it with strlen and keeps its terminator.
void Scratcher::loadBuiltInScratches() {
    for (const ScratcherBuiltIn& s : kScratcherBuiltIns) {
        setData(kFirstKeyRow + 3 * s.key, s.position, static_cast<int32_t>(std::strlen(s.position)));
        setData(kFirstKeyRow + 3 * s.key + 1, s.fade, static_cast<int32_t>(std::strlen(s.fade)));
        setData(kFirstKeyRow + 3 * s.key + 2, s.name, 0);
    }
}

// ---------------------------------------------------------------------------
// Parameters and transport

void Scratcher::setParameter(int32_t index, float normalised) {
    // Rows at or above kPublicRows are text rows; their value is stored untouched and maps to
    // nothing here.
    if (index < 0 || index >= kRowCount) return;
    if (index >= kPublicRows) {
        zpDSP::setParameter(index, normalised);
        return;
    }
    // NaN or infinity becomes 0 before clamping, so the mappings below only ever see 0..1.
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    const float x = normalised;
    switch (index) {
    // Square law with 0.5 as unity: x = 0.5 gives 4 × 0.25 = 1, and x = 1 gives 4.
    case Level: levelGain_.store(4.0f * x * x, std::memory_order_relaxed); break;
    case Start: start_.store(x, std::memory_order_relaxed); break;
    // Speed and Pitch are recomputed together from the stored values, since both atomics depend on
    // both. At 0.5 each factor is exp(0) = 1; Pitch at 0 or 1 gives 0.25 or 4, and Speed about
    // 0.354 or 2.83. Dividing by s keeps the sample's playing rate independent of Speed: a faster
    // curve gives s times larger steps, which 1/s scales back, so only the travel shortens.
    case Speed:
    case Pitch: {
        const float s = std::exp((getParameter(Speed) - 0.5f) * 2.07944f);
        const float p = std::exp((getParameter(Pitch) - 0.5f) * 2.77259f);
        speedStep_.store(s * inverseRate_, std::memory_order_relaxed);
        pitchToSpeed_.store(p / s, std::memory_order_relaxed);
        break;
    }
    // Exponent per velocity step away from 64: at x = 1, velocity 127 adds 63 × 0.02166 ≈ 1.365, a
    // factor of about 3.9.
    case VelPitch: velocityToPitch_.store(x * 0.02166085f, std::memory_order_relaxed); break;
    default: break;
    }
}

// Falls back to 120 without stream info or for a non-finite or non-positive tempo, then clamps to
// 1..1000; 120 gives 2 beats per second and 0.5 seconds per beat.
void Scratcher::applyTempo() {
    double tempo = 120.0;
    if (zpStreamInfo* info = getStreamInfo()) tempo = info->getTempo();
    if (!std::isfinite(tempo) || tempo <= 0.0) tempo = 120.0;
    tempo = std::clamp(tempo, 1.0, 1000.0);
    beatsPerSecond_.store(static_cast<float>(tempo / 60.0), std::memory_order_relaxed);
    secondsPerBeat_.store(static_cast<float>(60.0 / tempo), std::memory_order_relaxed);
}

void Scratcher::transportChanged(uint32_t transportFlags, double value) {
    zpDSP::transportChanged(transportFlags, value);
    applyTempo();
}

// An invalid host rate keeps the previous sampleRate_. The public rows are re-applied only after
// inverseRate_ is set, because speedStep_ is derived from it.
bool Scratcher::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (std::isfinite(rate) && rate > 0.0f) sampleRate_ = rate;
    }
    inverseRate_ = 1.0f / sampleRate_;
    applyTempo();
    level_ = 0.0f;
    levelTarget_ = 0.0f;
    pitchChange_ = 0.0f;
    for (int32_t c = 0; c < 2; ++c) s1_[c] = s2_[c] = dc_[c] = 0.0f;
    // One-pole coefficient of about 100 / rate per sample: 44100 Hz gives about 0.00227, and rates
    // under 100 Hz cap it at 1.
    smoothing_ = std::min(100.0f * inverseRate_, 1.0f);
    levelSmoothing_ = smoothing_;
    for (int32_t i = 0; i < kPublicRows; ++i) setParameter(i, getParameter(i));
    return true;
}

// ---------------------------------------------------------------------------
// Data (control thread)

bool Scratcher::setCurve(int32_t key, int32_t which, ScratchCurve* curve) {
    // A null curve, as from a failed parse, leaves the current one in place and returns false. The
    // old pointer is retired rather than freed, since the audio thread may still be reading it.
    if (!curve) return false;
    ScratchCurve* old = curves_[key][which].exchange(curve, std::memory_order_acq_rel);
    release_.retire(old, ScratchCurve::destroyErased);
    return true;
}

bool Scratcher::setData(int32_t id, const void* data, int32_t size) {
    // Only the scratcher's own ids are control-side: the patch hands other
    // ids to its parts on the audio thread.
    const bool own = id == Content || id == kCurveHandOverId || (id >= kFirstKeyRow && id < kRowCount);
    if (!own) return false;
    // Frees what the audio thread has already let go of before anything new is retired.
    release_.collect();
    if (id == Content) {
        // Unusable input still returns true because the id is the scratcher's; the current sample
        // simply stays.
        if (!data || size <= 0 || !store_) return true;
        const auto* text = static_cast<const char*>(data);
        // strnlen bounds the read to size, so the path need not be terminated inside the buffer.
        const std::string path(text, strnlen(text, static_cast<size_t>(size)));
        if (path.empty()) return true;
        VyContentItem* item = store_->load(path.c_str(), true, false);
        if (!item) return true;
        // Only items of kind 1 are taken as samples; anything else is released at once.
        if (item->kind != 1) {
            item->release();
            return true;
        }
        Sample* old = sample_.exchange(static_cast<Sample*>(item), std::memory_order_acq_rel);
        release_.retire(old, [](void* s) { static_cast<Sample*>(s)->release(); });
        return true;
    }
    if (id >= kFirstKeyRow && id < kRowCount) {
        const int32_t key = (id - kFirstKeyRow) / 3;
        const int32_t which = (id - kFirstKeyRow) % 3;
        // Name rows keep raw bytes; a non-positive size means a terminated string, measured with
        // its terminator.
        if (which == 2) {
            if (!data) return false;
            if (size <= 0) size = static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) + 1;
            return names_[key].assign(data, size);
        }
        // Empty text parses to a count of 0 and so to null, which returns false without clearing
        // the key's curve.
        if (!data || size < 0) return false;
        return setCurve(key, which, parseScratchCurve(static_cast<const char*>(data), size));
    }
    if (id == kCurveHandOverId) {
        // The size must match the structure exactly; memcpy reads it without relying on the
        // caller's alignment.
        if (!data || size != static_cast<int32_t>(sizeof(CurveHandOver))) return false;
        CurveHandOver handOver;
        std::memcpy(&handOver, data, sizeof handOver);
        if (handOver.key < 0 || handOver.key > 127 || handOver.which < 0 || handOver.which > 1 || !handOver.curve)
            return false;
        const ScratchCurve& given = *handOver.curve;
        if (given.count < 1 || given.count > ScratchCurve::kMaxPoints || !given.points) return false;
        // The scratcher stores its own copy, so the caller keeps ownership of the curve it passed.
        return setCurve(handOver.key, handOver.which, given.copy());
    }
    return false;
}

const void* Scratcher::getData(int32_t id, int32_t* size) {
    // n aliases a local when size is null, so callers may omit it; every path reports 0 before
    // returning nothing.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == Content) {
        const Sample* s = sample_.load(std::memory_order_acquire);
        if (!s || !s->name) return nullptr;
        n = static_cast<int32_t>(std::strlen(s->name)) + 1;
        return s->name;
    }
    if (id >= kFirstKeyRow && id < kRowCount) {
        const int32_t key = (id - kFirstKeyRow) / 3;
        const int32_t which = (id - kFirstKeyRow) % 3;
        if (which == 2) {
            n = names_[key].size;
            return names_[key].data;
        }
        const ScratchCurve* curve = curves_[key][which].load(std::memory_order_acquire);
        if (!curve) return nullptr;
        // Curves are formatted anew on each read into text_, so the returned pointer stays valid
        // only until the next curve read.
        text_ = formatScratchCurve(*curve);
        n = static_cast<int32_t>(text_.size()) + 1;
        return text_.c_str();
    }
    if (id == kCurveTableId) {
        // Snapshots all 256 pointers; the reported size is that of the whole 128 × 2 array.
        for (int32_t k = 0; k < 128; ++k)
            for (int32_t w = 0; w < 2; ++w) curveTable_[k][w] = curves_[k][w].load(std::memory_order_acquire);
        n = static_cast<int32_t>(sizeof curveTable_);
        return curveTable_;
    }
    return nullptr;
}

void Scratcher::idle() {
    release_.collect();
    zpDSP::idle();
}

// ---------------------------------------------------------------------------
// Audio thread

bool Scratcher::midiEvent(const uint8_t* message, int32_t, bool) {
    // The status high nibble picks the kind; the channel nibble, the bus and the external flag are
    // ignored.
    if (!message) return false;
    const uint8_t kind = message[0] & 0xF0;
    const int32_t key = message[1];
    const int32_t velocity = message[2];
    switch (kind) {
    case 0x10:
    case 0x60:
    case 0x90: {
        // Velocity 0 acts as a release: the level glides to zero while the play point keeps
        // moving.
        if (velocity == 0) {
            levelTarget_ = 0.0f;
            return true;
        }
        Sample* sample = sample_.load(std::memory_order_acquire);
        // The note is dropped without a sample, for a key byte above 127, or when either of the
        // key's curves is missing.
        if (!sample || key > 127) return true;
        const ScratchCurve* position = curves_[key][0].load(std::memory_order_acquire);
        const ScratchCurve* fade = curves_[key][1].load(std::memory_order_acquire);
        if (!position || !fade) return true;
        float bend = 0.0f;
        float gain = 1.0f;
        // Kinds 0x10 and 0x60 carry extra fields: an int32 semitone offset at byte 4 clamped to
        // ±128, a float fine offset at 8 and a float gain at 12. A non-finite fine offset counts
        // as 0, and a non-finite gain silences the note.
        if (kind != 0x90) {
            int32_t offset;
            float fine;
            std::memcpy(&offset, message + 4, 4);
            std::memcpy(&fine, message + 8, 4);
            std::memcpy(&gain, message + 12, 4);
            bend = static_cast<float>(std::clamp(offset, -128, 128)) + (std::isfinite(fine) ? fine : 0.0f);
            if (!std::isfinite(gain)) gain = 0.0f;
        }
        playing_ = sample;
        activePosition_ = position;
        activeFade_ = fade;
        previousValue_ = 0.0f;
        // Cursors only move forward, so a new scratch restarts them. Deltas count from 0, so a
        // curve whose first value is not 0 moves the play point by that value at once.
        positionCursor_ = {};
        fadeCursor_ = {};
        // A sample with an invalid rate gives pitchFactor_ 0, and its play point never moves.
        // Example: velocity 64 and bend 12 give exp(12 × 0.693 / 12) = 2, so twice the sample's
        // rate.
        const float rate = std::isfinite(sample->sampleRate) && sample->sampleRate > 0.0f ? sample->sampleRate : 0.0f;
        pitchFactor_ = std::exp(static_cast<float>(velocity - 64) * velocityToPitch_.load(std::memory_order_relaxed) +
                                bend * kScratchLn2 / 12.0f) *
                       rate;
        x_ = 0.0f;
        // Start is the fraction of the sample's frames where play begins; 0.25 of 88200 frames is
        // frame 22050.
        position_ = static_cast<double>(start_.load(std::memory_order_relaxed)) * sample->frames;
        levelTarget_ = gain * 0.5f;
        levelSmoothing_ = smoothing_;
        // The play point has jumped: the level still gliding from the last
        // scratch (under an earlier, louder Level perhaps) would play the new
        // one above its own level, so it starts no higher than that.
        level_ = std::min(level_, std::fabs(levelTarget_) * levelGain_.load(std::memory_order_relaxed));
        return true;
    }
    // A note-off ends the current scratch whatever its key.
    case 0x80: levelTarget_ = 0.0f; return true;
    // A bend of ±1 moves one octave and the tuning offset up to ±96 semitones; both scale the play
    // point's movement until the next event.
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof event);
        const float amount = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        const float offset = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
        pitchChange_ = std::exp(offset * kScratchLn2 / 12.0f + amount * kScratchLn2);
        return true;
    }
    case 0xB0:
        // Both messages end the scratch; 120 also switches to the faster cut slope, which lasts
        // until a note-on resets levelSmoothing_.
        if (key == 120 || key == 123) levelTarget_ = 0.0f;
        if (key == 120) levelSmoothing_ = 1.0f - cutFadePerSample(sampleRate_);  // all sound off: a cut
        return true;
    default: return false;
    }
}

// delta is the position curve's change since its last sampled value; outside every segment it is
// 0, so the play point holds. The fade takes the last point's value whenever x is outside a
// segment, before the first point as well as after the end.
void Scratcher::evaluateCurves(float x, float& delta, float& fade) {
    delta = 0.0f;
    if (activePosition_ && positionCursor_.seek(*activePosition_, x)) {
        const float v = activePosition_->segmentValue(positionCursor_.index, x);
        delta = v - previousValue_;
        previousValue_ = v;
    }
    fade = 0.0f;
    if (activeFade_) {
        fade = activeFade_->points[activeFade_->count - 1].value;
        if (fadeCursor_.seek(*activeFade_, x)) fade = activeFade_->segmentValue(fadeCursor_.index, x);
    }
}

int32_t Scratcher::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    // Hand-off: report what this block may still read.
    const uint32_t generation = release_.published();
    Sample* current = sample_.load(std::memory_order_acquire);
    // A new sample takes over at once only while something plays; otherwise playing_ stays null
    // until a note-on.
    if (current != playing_ && playing_) playing_ = current;
    // The latched curves are held by slot, because the key's atomic may already point to a newer
    // curve while this scratch still reads the old one.
    release_.hold(0, activePosition_);
    release_.hold(1, activeFade_);
    release_.acknowledge(generation);

    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    if (levelTarget_ + level_ < 1e-6f || !playing_) {
        if (args.flags && !(*args.flags & BlockFlags::InputSilent)) *args.flags |= BlockFlags::OutputSilent;
        return 0;
    }
    if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    float* out[2] = {args.outputs[0] + args.offset, args.outputs[1] + args.offset};

    const Sample& sample = *playing_;
    const int32_t channels = sample.channels == 2 ? 2 : 1;
    const int32_t stride = std::max<int32_t>(sample.channels, 1);
    const int32_t format = sample.formatCode;
    // Bytes per value for 16- and 24-bit integers and 32-bit floats; any other format leaves no
    // readable frames. Example: stereo 16-bit data of 4000 bytes holds 4000 / 4 = 1000 frames,
    // whatever frames claims.
    const int32_t bytes = format == 16 ? 2 : format == 24 ? 3 : format == 32 ? 4 : 0;
    // Only frames the data actually holds are read.
    const int32_t sampleFrames = sample.data && bytes > 0
                                     ? std::min(sample.frames, static_cast<int32_t>(sample.size / (stride * bytes)))
                                     : 0;
    const auto* data = static_cast<const uint8_t*>(sample.data);
    const float sampleRate = std::isfinite(sample.sampleRate) && sample.sampleRate > 0.0f ? sample.sampleRate : 0.0f;
    const float xStep = speedStep_.load(std::memory_order_relaxed) * beatsPerSecond_.load(std::memory_order_relaxed);
    // Sample frames moved per unit of position-curve change; with every factor at 1, one unit is
    // one beat's worth of sample frames, since pitchFactor_ carries the sample's rate.
    const double moveScale = static_cast<double>(pitchToSpeed_.load(std::memory_order_relaxed)) * pitchFactor_ *
                             pitchChange_ * secondsPerBeat_.load(std::memory_order_relaxed);
    // e below is the movement in frames × this ratio, capped at 1: a 48 kHz sample at 48 kHz
    // output moving 0.5 frames gives e = 0.5. A stopped hand freezes the filter, and the DC
    // tracker then pulls its output to zero.
    const float corner = sampleRate * inverseRate_;
    const float gain = levelGain_.load(std::memory_order_relaxed);
    auto frameValue = [&](int32_t frame, int32_t channel) -> float {
        const int32_t index = frame * stride + channel;
        switch (format) {
        case 16: return static_cast<float>(reinterpret_cast<const int16_t*>(data)[index]) * (1.0f / 32768.0f);
        case 24: {
            const uint8_t* b = data + static_cast<ptrdiff_t>(index) * 3;
            // The little-endian 24-bit value fills the top three bytes, and the right shift by 8
            // extends the sign: bytes 00 00 80 give -8388608, which scales to -1.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                                   static_cast<uint32_t>(b[2]) << 24) >> 8;
            return static_cast<float>(v) * (1.0f / 8388608.0f);
        }
        case 32: return reinterpret_cast<const float*>(data)[index];
        default: return 0.0f;
        }
    };

    for (int32_t i = 0; i < frames; ++i) {
        x_ += xStep;
        float d, fade;
        evaluateCurves(x_, d, fade);
        const double previous = position_;
        position_ += moveScale * d;
        const float e = std::min(static_cast<float>(std::fabs(position_ - previous)) * corner, 1.0f);
        float in[2] = {0.0f, 0.0f};
        // Both f0 and f0 + 1 must be readable, so positions before 0 or at the last frame read
        // silence.
        if (position_ >= 0.0 && position_ < static_cast<double>(sampleFrames - 1)) {
            const auto f0 = static_cast<int32_t>(position_);
            const float t = static_cast<float>(position_ - f0);
            for (int32_t c = 0; c < channels; ++c) {
                const float a = frameValue(f0, c);
                in[c] = a + (frameValue(f0 + 1, c) - a) * t;
            }
            if (channels == 1) in[1] = in[0];
        }
        // One-pole glide toward target × Level gain × fade; at 0.00227 it covers about 0.2% of the
        // gap per sample.
        level_ += (levelTarget_ * gain * fade - level_) * levelSmoothing_;
        for (int32_t c = 0; c < 2; ++c) {
            // Two-stage filter with coefficient e, where s2 follows the input. The tiny constant
            // is a DC term that the tracker below removes along with any DC in the sample.
            s1_[c] += (in[c] + 1e-8f - s1_[c] - s2_[c]) * e;
            s2_[c] += s1_[c] * e;
            const float h = s2_[c] - dc_[c];
            dc_[c] += h * smoothing_;
            // Adds into the output rather than overwriting it.
            out[c][i] += h * level_;
        }
    }
    return 0;
}

zpDSP* createScratcher(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Scratcher>(parent, streamInfo);
}

} // namespace Rux::Vy
