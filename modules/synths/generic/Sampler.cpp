/*
 * Plays sampled audio as the sound source of the generic synth. setData loads a content item by
 * path from the patch's content store and publishes it through the atomic current_. A replaced
 * item waits in released_: process confirms, one per block, that no voice's item still points at
 * it, and idle or the next setData releases it on the control thread. startVoice picks a zone by
 * key and velocity, starts a SampleCursor at the key's ratio to the zone's root, and primes two
 * ladder filters. voiceTicked rescales the cursor step from the voice's pitch each tick, and
 * renderSource or renderSourcePair pull interpolated frames through the filters until the cursor
 * stops and the output falls silent.
 */
#include "modules/synths/generic/Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

constexpr float kKey72Hz = 523.25116f;
// Caps the cursor step in start, startVoice and voiceTicked, so one next() call advances at most
// 65536 frames; position plus that many frames still fits the int64 target in next().
constexpr float kMaxStep = 65536.0f;   // frames per output sample
// Upper bound on the bytes setData scans for the path's terminator; longer text is cut at this
// length.
constexpr int32_t kMaxPathBytes = 4096;

// bindParameterTable copies the first kLeadingRows entries to the front of the table and the entry
// after them to its last row, so this array must hold kLeadingRows + 1 rows, with kContentRow
// last.
const ParameterInfo kSamplerRows[4] = {
    {0, "Detune", 0, 0.5f, "Detune", &zpTypes::percent, "Oscillator detune", 0, nullptr},
    {1, "Shape", 0, 0.0f, "Shape", &zpTypes::percent, "Saw to Square wave", 0, nullptr},
    {2, "Sub", 0, 0.0f, "Sub", &zpTypes::percent, "Sub-oscillator mix", 0, nullptr},
    {Sampler::kContentRow, "Content", static_cast<int32_t>(rux::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0,
     nullptr},
};

// Turns a natural-log pitch back into a linear frequency in cycles per sample. The clamp keeps exp
// finite: a log pitch of 50 gives exp(10), not infinity.
float logToFrequency(float logPitch) { return std::exp(std::clamp(logPitch, -30.0f, 10.0f)); }

} // namespace

// ---------------------------------------------------------------------------
// Sample cursor

void SampleCursor::start(const Sample& sample, float semitones, float inverseOutputRate) {
    data = static_cast<const uint8_t*>(sample.data);
    // Any channel count other than 2 is read as mono, one value per frame.
    channels = sample.channels == 2 ? 2 : 1;
    format = sample.formatCode;
    const int32_t frames = sample.frames;
    // With position -1 and fraction 1, the first next() always crosses a frame: for step 0.5,
    // fraction becomes 1.5, whole 1 and target 0, so output begins at frame 0.
    position = -1;
    fraction = 1.0f;
    // The loop only where it lies inside the data.
    const bool looped = sample.loopLength > 0 && sample.loopEnd > 0 && sample.loopEnd <= frames &&
                        sample.loopLength <= sample.loopEnd;
    // Without a valid loop, loopEnd is the frame count and loopLength 0, which makes next() stop
    // at the end instead of wrapping; for example, 1000 frames with loopEnd 1200 plays once.
    loopEnd = looped ? sample.loopEnd : frames;
    loopLength = looped ? sample.loopLength : 0;
    // A non-finite or non-positive sample rate gives rate 0, so step becomes 0 and the readable
    // check below stops the cursor.
    const float rate = std::isfinite(sample.sampleRate) && sample.sampleRate > 0.0f ? sample.sampleRate : 0.0f;
    // Source frames per output frame: 0 semitones, a 44100 Hz sample and inverseOutputRate 1/48000
    // give 0.91875; +12 semitones doubles it.
    step = std::exp2(semitones / 12.0f) * rate * inverseOutputRate;
    if (!std::isfinite(step) || step < 0.0f) step = 0.0f;
    step = std::min(step, kMaxStep);
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    // Only the three decoded formats pass, with data, frames and a positive step; anything else
    // leaves a silent, stopped cursor.
    const bool readable = data && frames > 0 && (format == 16 || format == 24 || format == 32) && step > 0.0f;
    if (!readable) {
        stop();
        return;
    }
    // Frame 0 goes into both previous and current, so the first interpolated outputs start from
    // frame 0, not from zero.
    read(0);
    previousLeft = currentLeft;
    previousRight = currentRight;
}

// Decodes the frame at the given index into currentLeft/currentRight as floats. It checks no
// bounds: start reads frame 0, and next() only passes targets below loopEnd and at least 0.
void SampleCursor::read(int32_t frame) {
    // Index in samples, not frames: frame 10 of a stereo sample is sample 20.
    const int32_t index = frame * channels;
    switch (format) {
    case 16: {
        const auto* p = reinterpret_cast<const int16_t*>(data) + index;
        // Scale by 1/32768, so -32768 maps to exactly -1.0.
        currentLeft = static_cast<float>(p[0]) * (1.0f / 32768.0f);
        currentRight = channels == 2 ? static_cast<float>(p[1]) * (1.0f / 32768.0f) : currentLeft;
        break;
    }
    case 24: {
        // Packed 24-bit samples take three bytes each; the widening to ptrdiff_t happens before
        // the multiply.
        const uint8_t* p = data + static_cast<ptrdiff_t>(index) * 3;
        auto value = [](const uint8_t* b) {
            // The three bytes (low byte first) fill the top 24 bits, and the signed shift right by
            // 8 sign-extends: bytes 00 00 80 give -8388608, which scales to -1.0.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                                   static_cast<uint32_t>(b[2]) << 24) >> 8;
            return static_cast<float>(v) * (1.0f / 8388608.0f);
        };
        currentLeft = value(p);
        currentRight = channels == 2 ? value(p + 3) : currentLeft;
        break;
    }
    default: {
        // Only format 32 reaches here, since start stops every other unknown format; the data is
        // read as 32-bit floats.
        const auto* p = reinterpret_cast<const float*>(data) + index;
        currentLeft = p[0];
        currentRight = channels == 2 ? p[1] : currentLeft;
        break;
    }
    }
}

void SampleCursor::stop() {
    // stopped() and next() test only step == 0; position and fraction are zeroed, not set back to
    // start's -1 and 1.
    position = 0;
    fraction = 0.0f;
    step = 0.0f;
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
}

void SampleCursor::next(float& left, float& right) {
    // A stopped cursor outputs silence and does not move.
    if (step == 0.0f) {
        left = right = 0.0f;
        return;
    }
    fraction += step;
    if (fraction >= 1.0f) {
        // Whole frames crossed this sample; fraction keeps the remainder in [0, 1).
        const auto whole = static_cast<int32_t>(fraction);
        fraction -= static_cast<float>(whole);
        // Widened to 64 bits so position plus a large step cannot overflow before the end check.
        int64_t target = static_cast<int64_t>(position) + whole;
        if (target >= loopEnd) {
            // No loop: reaching the end stops the cursor and outputs silence for this sample.
            if (loopLength <= 0) {
                stop();
                left = right = 0.0f;
                return;
            }
            // Wraps into the loop: loopEnd 1000, loopLength 200 and target 1050 give 800 + 50 =
            // 850. The modulo also folds overshoots longer than the loop.
            target = loopEnd - loopLength + (target - loopEnd) % loopLength;
        }
        // A one-frame advance reuses the current frame as the previous one without a second read.
        if (whole == 1) {
            previousLeft = currentLeft;
            previousRight = currentRight;
        } else {
            // A jump of several frames: the frame before the target is the previous one.
            const int32_t before = static_cast<int32_t>(std::max<int64_t>(target - 1, 0));
            // The clamp covers a wrap that lands on frame 0 of a loop starting at 0.
            read(before);
            previousLeft = currentLeft;
            previousRight = currentRight;
        }
        position = static_cast<int32_t>(target);
        read(position);
    }
    // Linear interpolation between the frame before position and the frame at it, by the leftover
    // fraction.
    left = previousLeft + (currentLeft - previousLeft) * fraction;
    right = previousRight + (currentRight - previousRight) * fraction;
}

// ---------------------------------------------------------------------------
// Module

Sampler::Sampler(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VySynth(parent, streamInfo) {
    // With no owning patch, store_ stays null and setData cannot load any content.
    if (VyPatch* patch = owningPatchOf(parent)) store_ = patch->contentStore;
    bindParameterTable(kSamplerRows);
    // Lets VySynth::renderVoicePair call this class's renderSourcePair for two voices at once.
    pairedSources_ = true;
    // Computes basePitch_ from the stream's sample rate, which startVoice copies into each voice.
    prepare(streamInfo);
}

Sampler::~Sampler() {
    // Voices go first; the current item then joins the release queue with the replaced items.
    freeAllVoices();
    released_.retire(current_.exchange(nullptr));
    // The queue's destructor releases every item still waiting.
}

bool Sampler::prepare(zpStreamInfo* streamInfo) {
    VySynth::prepare(streamInfo);  // replays every value through applyParameter
    // Log of kKey72Hz in cycles per sample: at 48000 Hz this is ln(523.25/48000), about -4.52.
    // Voices add their log pitch to it before exp.
    basePitch_ = std::log(kKey72Hz / sampleRate_);
    return true;
}

void Sampler::applyParameter(int32_t index, float value) {
    switch (index) {
    case 0: detune_.store(value, std::memory_order_relaxed); break;
    case 1: shape_.store(value, std::memory_order_relaxed); break;
    // Sub is stored squared: 0.5 becomes 0.25.
    case 2: sub_.store(value * value, std::memory_order_relaxed); break;
    // The content row holds no audio value; setData and getData serve it.
    case kContentRow: break;
    // VySynth::applyParameter bumps the counter itself, so this returns instead of breaking.
    default: VySynth::applyParameter(index, value); return;
    }
    bumpCounter();
}

const zpParameterType* Sampler::matrixCellType(int32_t cell) {
    // Column 3 of each matrix row is the destination cell; here it offers the list with the detune
    // entry that extraDestination serves.
    if (cell >= 0 && cell % ModMatrixRow::kColumns == 3) return &ModMatrixTypes::destinationListWithDetune();
    return VySynth::matrixCellType(cell);
}

float* Sampler::extraDestination(VySynthVoice* voice, int32_t code) {
    // Every code from 19 up resolves to the voice's detune; voices of this module are allocated
    // and filled as SamplerVoice in startVoice.
    return code >= 19 && voice ? &static_cast<SamplerVoice*>(voice)->detune : nullptr;
}

// ---------------------------------------------------------------------------
// Content

bool Sampler::setData(int32_t id, const void* data, int32_t size) {
    if (id != kContentRow) return VySynth::setData(id, data, size);
    // Confirmed releases run first, even when the new path then fails.
    released_.releaseConfirmed(store_);
    if (!data || size <= 0) return false;
    const auto* text = static_cast<const char*>(data);
    // strnlen bounded by min(size, kMaxPathBytes), so text without a terminator is cut at the
    // buffer or the cap.
    const size_t length = strnlen(text, static_cast<size_t>(std::min(size, kMaxPathBytes)));
    if (length == 0) return false;
    std::string path(text, length);
    // Same path with an item loaded: nothing is reloaded and the call still succeeds.
    if (current_.load(std::memory_order_relaxed) && path == path_) return true;
    if (!store_) return false;
    VyContentItem* item = store_->load(path.c_str(), true, false);
    if (!item) return false;  // the previous item and its path stay
    path_ = std::move(path);
    // The acq_rel exchange publishes the fully loaded item; startVoice's acquire load sees it
    // complete.
    VyContentItem* old = current_.exchange(item, std::memory_order_acq_rel);
    // The replaced item waits in released_ until process confirms that no voice plays it.
    released_.retire(old);
    released_.offerNext();
    return true;
}

const void* Sampler::getData(int32_t id, int32_t* size) {
    if (id != kContentRow) return VySynth::getData(id, size);
    VyContentItem* item = current_.load(std::memory_order_acquire);
    const char* name = item ? item->name : nullptr;
    // The size counts the terminator; with no item the answer is null and size 0. This returns the
    // item's name, not path_.
    if (size) *size = name ? static_cast<int32_t>(std::strlen(name)) + 1 : 0;
    return name;
}

int32_t Sampler::queuedItems() const { return released_.queued(); }

void Sampler::idle() {
    // The control-thread side of the hand-off: items the audio thread has confirmed unplayed are
    // released here.
    released_.releaseConfirmed(store_);
    VySynth::idle();
}

// ---------------------------------------------------------------------------
// Audio thread

int32_t Sampler::process(const ProcessBlockArgs& args) {
    // At most one queued item per block: confirm that no voice plays it.
    released_.confirmUnplayed(released_.offer(), voiceHead, &SamplerVoice::item);
    return VySynth::process(args);
}

void Sampler::startVoice(const SynthNoteEvent& event, bool glide) {
    // Acquire pairs with setData's exchange; with no item loaded, no voice starts.
    VyContentItem* item = current_.load(std::memory_order_acquire);
    if (!item) return;
    // With no free voice in the pool the note is dropped.
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    auto* voice = pooled->as<SamplerVoice>();
    voice->item = item;
    voice->detune = detune_.load(std::memory_order_relaxed);
    voice->basePitch = basePitch_;
    // The base start sets pitch, envelopes, routes and gains; the source state is reset after it,
    // because a pooled voice keeps its previous note's cursor and filters.
    voice->start(event, *this, glide);
    voice->cursor.stop();
    voice->filters[0].clear();
    voice->filters[1].clear();
    voice->lastLeft = voice->lastRight = 0.0f;

    // Key offset applied and clamped to 0..127 before the zone lookup.
    const int32_t key = std::clamp(event.note + event.keyOffset, 0, 127);
    // Only a SampleMap yields zones; any other item type leaves sample null and the voice ends.
    auto* map = dynamic_cast<SampleMap*>(item);
    SampleZone* zone = map ? map->findZone(key, event.velocity) : nullptr;
    const Sample* sample = zone ? dynamic_cast<const Sample*>(zone->item) : nullptr;
    if (!sample) {
        // The voice stays allocated but is marked ended: renderSource outputs silence and
        // freeEndedVoices frees it after the block.
        voice->item = nullptr;
        voice->sourceEnded = true;
        return;
    }
    // A single sample's own zone carries the root key and tuning of its file.
    const bool ownZone = zone == &sample->zone;
    int32_t root = ownZone ? sample->rootKey : zone->rootKey;
    // A root of 0 or below falls back to 60.
    if (root <= 0) root = 60;
    const float fine = ownZone ? sample->fineTune : zone->pitchOffset;
    // Key 64, root 60 and a fine tune of 0.5 give 4.5 semitones, a step factor of 2^(4.5/12),
    // about 1.30.
    const float semitones = static_cast<float>(key - root) + (std::isfinite(event.fineOffset) ? event.fineOffset : 0.0f) +
                            (std::isfinite(fine) ? fine : 0.0f);
    voice->cursor.start(*sample, semitones, inverseSampleRate_);
    // noteStep keeps the step for the note at rest; voiceTicked scales it by the live pitch.
    voice->noteStep = voice->cursor.step;
    // The rate follows the pitch destination relative to where the note rests.
    voice->restFrequency = logToFrequency(voice->targetPitch + voice->basePitch);
    // pitch holds pitchOffset and the glide start, restFrequency neither, so transpose +12 gives
    // ratio 2 and the cursor starts at twice noteStep.
    const float ratio = logToFrequency(voice->pitch + voice->basePitch) / voice->restFrequency;
    if (voice->noteStep > 0.0f && std::isfinite(ratio)) voice->cursor.step = std::min(voice->noteStep * ratio, kMaxStep);

    // Same log form as VySynthVoice::tick: keytracked pitch plus cutoff, then exp, which is
    // clamped inside logToFrequency.
    const float omega = logToFrequency(voice->pitch * voice->filterKeytrackCopy + voice->cutoff);
    voice->filters[0].setCutoff(omega, voice->resonance);
    // The right ladder copies the left one, cleared state and coefficients alike.
    voice->filters[1] = voice->filters[0];
}

void Sampler::voiceTicked(VySynthVoice& v) {
    auto& voice = static_cast<SamplerVoice&>(v);
    // The detune slot starts each tick from the module's value; routes add to it.
    voice.detune = detune_.load(std::memory_order_relaxed);
    // tick has already turned cutoff into a linear value; both ladders share the coefficients but
    // keep their own state.
    voice.filters[0].setCutoff(voice.cutoff, voice.resonance);
    voice.filters[1].coefficient = voice.filters[0].coefficient;
    voice.filters[1].feedback = voice.filters[0].feedback;
    if (!voice.cursor.stopped() && voice.restFrequency > 0.0f) {
        // pitch is linear after tick, so bending up two semitones scales noteStep by about 1.12.
        const float step = voice.noteStep * (voice.pitch / voice.restFrequency);
        // The lower clamp of 1e-9 keeps a playing cursor's step above 0, which stopped() would
        // read as stopped; a non-finite result falls back to the rest step.
        voice.cursor.step = std::isfinite(step) ? std::clamp(step, 1e-9f, kMaxStep) : voice.noteStep;
    }
}

namespace {

// The end of a rendered span: keeps the states and ends the voice once its
// sample has run out and the filters are silent.
void finishSpan(SamplerVoice& voice, const SampleCursor& cursor, const float* left, const float* right, bool stereo,
                int32_t frames) {
    voice.cursor = cursor;
    voice.lastLeft = left[frames - 1];
    voice.lastRight = stereo ? right[frames - 1] : voice.lastLeft;
    // The voice ends only when the cursor has stopped and the summed last outputs are below 1e-6,
    // so the filter tail after the sample's end still sounds.
    if (cursor.stopped() && std::fabs(voice.lastLeft) + std::fabs(voice.lastRight) < 1e-6f) voice.sourceEnded = true;
}

} // namespace

bool Sampler::renderSource(VySynthVoice& v, float* left, float* right, int32_t frames) {
    auto& voice = static_cast<SamplerVoice&>(v);
    // No frames: nothing is written and the voice state is untouched.
    if (frames <= 0) return false;
    if (!voice.item) {
        voice.sourceEnded = true;
        // Only left is cleared; returning false tells mixSource to read left for both channels.
        std::fill_n(left, frames, 0.0f);
        return false;
    }
    // Channel count fixed by the cursor at note start.
    const bool stereo = voice.cursor.channels == 2;
    // Local copies: the output stores cannot alias them, so the states stay
    // in registers through the loop.
    SampleCursor cursor = voice.cursor;
    LadderFilter fl = voice.filters[0];
    if (stereo) {
        LadderFilter fr = voice.filters[1];
        for (int32_t i = 0; i < frames; ++i) {
            float l, r;
            cursor.next(l, r);
            left[i] = fl.process(l);
            right[i] = fr.process(r);
        }
        // Filter and cursor states go back to the voice only after the loop.
        voice.filters[1] = fr;
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            float l, r;
            cursor.next(l, r);
            left[i] = fl.process(l);
        }
    }
    voice.filters[0] = fl;
    finishSpan(voice, cursor, left, right, stereo, frames);
    // True tells the caller that right holds its own channel.
    return stereo;
}

void Sampler::renderSourcePair(VySynthVoice& va, VySynthVoice& vb, float* const buffers[4], int32_t frames,
                               bool stereo[2]) {
    auto& a = static_cast<SamplerVoice&>(va);
    auto& b = static_cast<SamplerVoice&>(vb);
    // The common case, two stereo voices, runs four ladders side by side: one
    // ladder's sample is a long chain of dependent steps, and the processor
    // overlaps independent chains. Anything else goes voice by voice.
    if (frames <= 0 || !a.item || !b.item || a.cursor.channels != 2 || b.cursor.channels != 2) {
        // Unequal cases go through the base, which calls renderSource once per voice.
        VySynth::renderSourcePair(va, vb, buffers, frames, stereo);
        return;
    }
    // Only reached with two stereo voices, so both flags are true.
    stereo[0] = stereo[1] = true;
    SampleCursor ca = a.cursor, cb = b.cursor;
    LadderFilter al = a.filters[0], ar = a.filters[1], bl = b.filters[0], br = b.filters[1];
    float* const aL = buffers[0];
    float* const aR = buffers[1];
    float* const bL = buffers[2];
    float* const bR = buffers[3];
    for (int32_t i = 0; i < frames; ++i) {
        float l1, r1, l2, r2;
        ca.next(l1, r1);
        cb.next(l2, r2);
        aL[i] = al.process(l1);
        aR[i] = ar.process(r1);
        bL[i] = bl.process(l2);
        bR[i] = br.process(r2);
    }
    a.filters[0] = al;
    a.filters[1] = ar;
    b.filters[0] = bl;
    b.filters[1] = br;
    // Each voice's cursor, last outputs and end check are written back as in renderSource.
    finishSpan(a, ca, aL, aR, true, frames);
    finishSpan(b, cb, bL, bR, true, frames);
}

zpDSP* createSampler(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Sampler>(parent, streamInfo);
}

} // namespace Rux::Vy
