/*
 * Implements a plucked string that feeds a sample into a recirculating delay loop. midiEvent finds
 * the content's zone for each note-on and starts a pool voice. Each process call renders the
 * module's voice list through renderVoice, which takes a delay buffer from cache_, retunes
 * whenever changeCounter_ has moved, and frees the voice once it is released and quiet.
 * setParameter turns rows into atomics and bumps changeCounter_. setData publishes new content
 * atomically and retires the old one through release_. process acknowledges a retirement only when
 * no voice still points at other content, and idle refills the cache and collects what was
 * acknowledged.
 */
#include "modules/synths/models/PhysicalModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/SampleMaps.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"
#include "modules/synths/voice/CutFade.h"

namespace Rux::Vy {

namespace {

// The Content row carries this group in place of a display type, with no name, unit or
// description.
constexpr int32_t kPhysicalTextGroup = static_cast<int32_t>(rux::fourCC("text"));

// Only the first kPublicRows (3) rows are public. With the defaults, Formant 0.5 gives an offset
// of 48*0.5-24 = 0 and Damping 0.95 gives 0.9*0.95+0.1 = 0.955, the initial value of damping_.
const ParameterInfo kPhysicalModelRows[PhysicalModel::kRowCount] = {
    {0, "Formant", 0, 0.5f, "Formant", &zpTypes::percent, "e.g. Body size", 0, nullptr},
    {1, "Damping", 0, 0.95f, "Damping", &zpTypes::percent, "e.g. String thickness", 0, nullptr},
    {2, "Inharmonic", 0, 0.0f, "Inharmonic", &zpTypes::percent, "Harmonic stretch amount", 0, nullptr},
    {3, "Content", kPhysicalTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

constexpr float kPhysicalPi = 3.14159265358979f;
// A ringing string glides to a new Damping or Inharmonic over this time, its
// tuning made anew at steps of this length.
constexpr float kGlideSeconds = 0.02f;
// At 44100 Hz one step is lround(22.05) = 22 frames, and 0.02 / 0.0005 gives 40 steps, so a full
// glide covers about 880 frames.
constexpr float kGlideStepSeconds = 0.0005f;

// Used as the deleter for release_ and by the destructor. It drops the one item reference the
// holder owns, then frees the holder itself.
void releasePhysicalContent(void* object) {
    auto* c = static_cast<PhysicalModelContent*>(object);
    if (c->item) c->item->release();
    delete c;
}

// Voices are taken from the patch pool and viewed through as<Voice>, so every field of Voice has
// to fit in a pool voice's storage.
static_assert(fitsInPoolVoice<PhysicalModel::Voice>, "the string voice lives in a pool voice");

} // namespace

PhysicalModel::PhysicalModel(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), random_(rux::platform::nextInstanceSeed()) {
    // Without an owning patch, store_ stays null, so setData refuses any non-empty path and voices
    // are not counted by the patch.
    if (VyPatch* patch = owningPatchOf(parent)) {
        store_ = patch->contentStore;
        attach(&patch->voiceAccounting);
    }
    setPriority(1);
    setParameterTable(kPhysicalModelRows, kPublicRows, kRowCount);
    // prepare here also sizes the cache and replays every row, so the derived atomics match the
    // parameter table from the start.
    prepare(streamInfo);
}

PhysicalModel::~PhysicalModel() {
    // Voices go first so their buffers return to the cache. Then the current content is released,
    // and releaseAll drops everything still retired.
    freeEveryVoice();
    if (PhysicalModelContent* c = content_.exchange(nullptr)) releasePhysicalContent(c);
    release_.releaseAll();
}

// Unlinks straight from voiceHead, returns each buffer to the cache (give ignores null) and hands
// the voice back to the pool. prepare relies on this so that no voice keeps a buffer of the old
// size.
void PhysicalModel::freeEveryVoice() {
    while (VyVoice* v = voiceHead) {
        voiceHead = v->nextInUser;
        v->nextInUser = nullptr;
        Voice* voice = v->as<Voice>();
        cache_.give(voice->buffer);
        voice->buffer = nullptr;
        freeVoice(v);
    }
}

int32_t PhysicalModel::voicesWithBuffer() const {
    int32_t n = 0;
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) n += v->as<Voice>()->buffer ? 1 : 0;
    return n;
}

// Indices outside the row range are ignored. The Content row is stored as given, while the other
// rows become 0 when not finite and are then clamped to 0..1.
void PhysicalModel::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kRowCount) return;
    if (index != Content) {
        if (!std::isfinite(normalised)) normalised = 0.0f;
        normalised = std::clamp(normalised, 0.0f, 1.0f);
    }
    zpDSP::setParameter(index, normalised);
    const float x = normalised;
    switch (index) {
    // Formant maps to an offset of -24..24, which midiEvent adds to the zone's pitch offset.
    // Damping maps to a low-pass coefficient of 0.1..1, and Inharmonic to 0..0.5 of a period.
    case Formant: formantOffset_.store(48.0f * x - 24.0f, std::memory_order_relaxed); break;
    case Damping: damping_.store(0.9f * x + 0.1f, std::memory_order_relaxed); break;
    case Inharmonic: inharmonicity_.store(0.5f * x, std::memory_order_relaxed); break;
    default: break;
    }
    // Every call bumps the counter, even one that repeats a value, so each voice calls retune at
    // its next render. retune then compares the targets and decides whether a glide is needed.
    changeCounter_.fetch_add(1, std::memory_order_release);
}

bool PhysicalModel::prepare(zpStreamInfo* streamInfo) {
    freeEveryVoice();
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A missing or invalid stream rate keeps the previous rate, 44100 on the first call.
        if (std::isfinite(rate) && rate > 0.0f) sampleRate_ = rate;
    }
    inverseRate_ = 1.0f / sampleRate_;
    glideStepFrames_ = std::max(1, static_cast<int32_t>(std::lround(sampleRate_ * kGlideStepSeconds)));
    glideSteps_ = std::max(1, static_cast<int32_t>(std::lround(kGlideSeconds / kGlideStepSeconds)));
    // Each delay buffer holds 50 ms of samples (2205 at 44100 Hz), with a starting reserve of 8
    // buffers.
    cache_.configure(static_cast<int32_t>(sampleRate_ * 0.05f), 8);
    // Replays each row, Content included, which recomputes the derived values and bumps the change
    // counter.
    for (int32_t i = 0; i < kRowCount; ++i) setParameter(i, getParameter(i));
    return true;
}

// ---------------------------------------------------------------------------
// Content and idle (control thread)

bool PhysicalModel::setData(int32_t id, const void* data, int32_t size) {
    // Only the Content id is accepted. Earlier retirements are collected before another one is
    // queued.
    if (id != Content) return false;
    release_.collect();
    const char* text = static_cast<const char*>(data);
    // strnlen keeps the read within size bytes. A null pointer or a size of 0 or less counts as an
    // empty path and clears the content.
    const size_t length = text && size > 0 ? strnlen(text, static_cast<size_t>(size)) : 0;
    if (length == 0) {
        // No path: no content.
        release_.retire(content_.exchange(nullptr, std::memory_order_acq_rel), releasePhysicalContent);
        return true;
    }
    char path[1024];
    // A path needs room for its terminator, so at most 1023 characters. Without a store or with a
    // longer path, the current content is kept.
    if (!store_ || length >= sizeof path) return false;
    std::memcpy(path, text, length);
    path[length] = '\0';
    VyContentItem* item = store_->load(path, true, false);
    if (!item) return false;
    auto* map = dynamic_cast<SampleMap*>(item);
    // Only a sample map is accepted. Any other item gives back its reference, and false leaves the
    // current content in place.
    if (!map) {
        item->release();
        return false;
    }
    auto* loaded = new PhysicalModelContent{item, map};
    // The replaced content is retired instead of freed, because voices on the audio thread may
    // still point at it.
    release_.retire(content_.exchange(loaded, std::memory_order_acq_rel), releasePhysicalContent);
    return true;
}

const void* PhysicalModel::getData(int32_t id, int32_t* size) {
    // *size is set to 0 first (a local stands in when size is null), so every path that returns
    // null reports length 0. The reported length includes the terminator.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id != Content) return nullptr;
    const PhysicalModelContent* c = content_.load(std::memory_order_acquire);
    if (!c || !c->item->name) return nullptr;
    n = static_cast<int32_t>(std::strlen(c->item->name)) + 1;
    return c->item->name;
}

void PhysicalModel::idle() {
    // Allocation happens only here, off the audio thread. The new buffers wait as a pending chain
    // until take adopts them.
    cache_.refill();
    release_.collect();
    zpDSP::idle();
}

// ---------------------------------------------------------------------------
// Voices (audio thread)

VyVoice* PhysicalModel::unlinkVoice(VyVoice* voice) {
    // When the base class gives up a voice, for instance when the pool takes it back, its buffer
    // goes back to the cache. Its content pointer is cleared so the scan in process no longer
    // counts it.
    VyVoice* taken = VyVoiceUser::unlinkVoice(voice);
    if (taken) {
        Voice* v = taken->as<Voice>();
        cache_.give(v->buffer);
        v->buffer = nullptr;
        v->content = nullptr;
    }
    return taken;
}

// The note and state are reported before they are cleared. The voice keeps ringing with a
// per-sample decay of 0.99 and is freed once its amplitude reaches 1e-6, after about 1375 samples
// from 1.0.
void PhysicalModel::stopVoice(VyVoice* voice, int* report) {
    if (!voice) return;
    if (report) {
        report[0] = voice->note;
        report[1] = voice->state;
    }
    Voice* v = voice->as<Voice>();
    v->note = 0;
    v->state = 0;
    v->decay = 0.99f;
}

bool PhysicalModel::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // The status byte is compared whole, so only messages whose channel nibble is zero are
    // handled. 0x10 is handled like a note message.
    const uint8_t status = message[0];
    if (status == 0xB0) {
        // All sound off cuts every voice, all notes off releases it.
        const int32_t controller = message[1] & 0x7F;
        if (controller == 120 || controller == 123) {
            // CC 120 cuts each voice (state 0) with the cut fade, and CC 123 releases it (state 1)
            // at 0.999. min keeps any faster decay that is already set. Every controller returns
            // true.
            const float decay = controller == 120 ? cutFadePerSample(sampleRate_) : 0.999f;
            for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
                v->note = 0;
                v->state = controller == 120 ? 0 : 1;
                v->as<Voice>()->decay = std::min(v->as<Voice>()->decay, decay);
            }
        }
        return true;
    }
    if (status != 0x10 && status != 0x80 && status != 0x90) return false;
    const int32_t note = message[1] & 0x7F;
    const int32_t velocity = message[2];
    if (status == 0x80 || velocity == 0) {
        // Only a note-off whose third byte is exactly 0x80 cuts. Every voice on the note is
        // released, duplicates included, because note 0 is the mark for "not held".
        const bool cut = status == 0x80 && velocity == 0x80;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            if (v->note != note) continue;
            v->note = 0;
            v->state = cut ? 0 : 1;
            v->as<Voice>()->decay = cut ? 0.99f : 0.999f;
        }
        return true;
    }
    const PhysicalModelContent* content = content_.load(std::memory_order_acquire);
    // Without content, a matching zone with a Sample, or a free pool voice, the note is swallowed
    // silently and still returns true.
    if (!content) return true;
    const int32_t vel = velocity & 0x7F;
    SampleZone* zone = content->map->findZone(note, vel);
    const auto* sample = zone ? dynamic_cast<const Sample*>(zone->item) : nullptr;
    if (!sample) return true;
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return true;
    Voice* v = pooled->as<Voice>();
    v->note = note;
    // Set one behind the counter so that the first render that has a buffer always calls retune.
    v->seenChange = changeCounter_.load(std::memory_order_acquire) - 1;
    v->excitation.start(*sample, formantOffset_.load(std::memory_order_relaxed) + zone->pitchOffset, inverseRate_);
    v->content = content;
    v->tuned = false;  // takes the tuning at its first render
    v->stretch = 0.0f;
    v->glideSteps = v->stepLeft = 0;
    // Frequency is in cycles per sample. Note 69 at 44100 Hz gives 440/44100 ≈ 0.009977, which is
    // a period of about 100.23 samples.
    v->frequency = std::exp2(static_cast<float>(note - 69) / 12.0f) * 440.0f * inverseRate_;
    v->buffer = nullptr;
    v->writeIndex = v->readIndex = 0;
    v->firstPassGain = 0.0f;
    v->allpass = v->allpassIn = v->allpassOut = v->lowpass = 0.0f;
    v->damping = 1.0f;
    v->noiseScale = 3.0518509e-5f;
    // While held, the string loses 0.00001 per sample, so after one second at 44100 Hz it is at
    // about 0.99999^44100 ≈ 0.64.
    v->decay = 0.99999f;
    const float gain = std::isfinite(zone->gain) ? zone->gain : 0.0f;
    // Velocity is squared plus a floor: velocity 127 at gain 1 gives (16129+127)*2e-5 ≈ 0.325, and
    // velocity 1 gives 128*2e-5 = 0.00256. A gain that is not finite gives 0.
    v->amplitude = static_cast<float>(vel * vel + 127) * gain * 2e-5f;
    return true;
}

void PhysicalModel::retune(Voice& v) {
    const float damping = damping_.load(std::memory_order_relaxed);
    const float period = 1.0f / v.frequency;
    // The stretch is a whole number of samples taken off the integer delay. For A440 at 44100 Hz
    // with Inharmonic 0.5, floor(100.23*0.5) = 50.
    const float stretch = std::floor(period * inharmonicity_.load(std::memory_order_relaxed));
    // A row set again to the value in force leaves a glide on its way.
    if (v.tuned && v.glideSteps > 0 && damping == v.dampingTarget && stretch == v.stretchTarget) return;
    v.dampingTarget = damping;
    v.stretchTarget = stretch;
    if (!v.tuned) {
        // A new string takes the tuning at once: its loop is still silent.
        v.tuned = true;
        v.glideSteps = 0;
        tune(v, damping, stretch);
        return;
    }
    // New targets equal to the tuning already in force cancel any glide that is under way.
    if (damping == v.damping && stretch == v.stretch) {
        v.glideSteps = 0;
        return;
    }
    // A string already ringing glides to the new tuning: a loop whose
    // integer delay and allpass jump at once rings up (the allpass pole near
    // its bound takes the jump as a large low-frequency swing the loop keeps).
    v.glideSteps = glideSteps_;
    // The steps are measured from the tuning in force, so a glide interrupted by a change starts
    // from wherever it had reached.
    v.dampingStep = (damping - v.damping) / static_cast<float>(glideSteps_);
    v.stretchStep = (stretch - v.stretch) / static_cast<float>(glideSteps_);
    // Applies the first step at once and arms the countdown to the next one.
    glide(v);
}

void PhysicalModel::glide(Voice& v) {
    if (v.glideSteps <= 0) return;
    v.stepLeft = glideStepFrames_;
    // The last step snaps to the exact targets, so rounding in the added steps never builds up.
    // With 40 steps there are 39 stepped tunings, then the targets.
    if (--v.glideSteps == 0) {
        tune(v, v.dampingTarget, v.stretchTarget);
        return;
    }
    tune(v, v.damping + v.dampingStep, v.stretch + v.stretchStep);
}

void PhysicalModel::tune(Voice& v, float c, float stretch) {
    v.damping = c;
    v.stretch = stretch;
    const float period = 1.0f / v.frequency;
    // d is the loop delay in samples with the one-pole low-pass's share removed. For A440 at 44100
    // Hz and c = 0.955: 100.227 + 1 - 1.0471 ≈ 100.18.
    const float d = period + 1.0f - 1.0f / c;
    // With stretch 0 this example gives h = int(99.68) = 99, which leaves 100.18 - 99 - 1 = 0.18
    // samples for the allpass. With stretch 50, h = 49 and the allpass carries 50.18.
    const int32_t h = std::max(1, static_cast<int32_t>(d - 0.5f - stretch));
    const int32_t size = v.buffer->size;
    // The read point trails the write point by h, wrapped into the buffer. The int64 remainder can
    // be negative, and the next line fixes that. The buffer must already be attached.
    v.readIndex = static_cast<int32_t>((static_cast<int64_t>(v.writeIndex) - h) % size);
    if (v.readIndex < 0) v.readIndex += size;
    const float w = kPhysicalPi * v.frequency;
    const float t = std::tan((d - static_cast<float>(h) - 1.0f) * w);
    const float a = -t / (t * std::cos(2.0f * w) + std::sin(2.0f * w));
    // A non-finite coefficient becomes 0, and the clamp keeps the allpass pole inside the unit
    // circle.
    v.allpass = std::isfinite(a) ? std::clamp(a, -0.9999f, 0.9999f) : 0.0f;
}

void PhysicalModel::renderLoop(Voice& v, float* left, float* right, int32_t frames) {
    float* buffer = v.buffer->data;
    const int32_t size = v.buffer->size;
    int32_t read = v.readIndex, write = v.writeIndex;
    float gainFirst = v.firstPassGain, in = v.allpassIn, out = v.allpassOut, lp = v.lowpass;
    float amplitude = v.amplitude;
    const float a = v.allpass, c = v.damping, decay = v.decay, noise = v.noiseScale;
    for (int32_t i = 0; i < frames; ++i) {
        float l, r;
        v.excitation.next(l, r);
        const float rnd = static_cast<float>(random_.next());
        // firstPassGain stays 0 until the read index first wraps, so the positions not yet written
        // in this pass do not feed back into the loop. The noise scales the excitation's left
        // channel around a gain of 2.
        const float x = l * (2.0f + rnd * noise) + buffer[read] * gainFirst;
        if (++read == size) {
            read = 0;
            gainFirst = 1.0f;
        }
        // First-order allpass y = a*x + x_prev - a*y_prev, with in and out holding the previous
        // input and output.
        const float y = (x - out) * a + in;
        in = x;
        out = y;
        // One-pole low-pass. A coefficient of 1 passes the signal unchanged, and smaller values
        // darken the loop.
        lp += (y - lp) * c;
        buffer[write] = lp;
        if (++write == size) write = 0;
        // The excitation's right channel is scaled by the amplitude a second time. The same mono
        // sample is added into both outputs.
        const float sample = amplitude * (lp + amplitude * r);
        amplitude *= decay;
        left[i] += sample;
        right[i] += sample;
    }
    v.readIndex = read;
    v.writeIndex = write;
    v.firstPassGain = gainFirst;
    v.allpassIn = in;
    v.allpassOut = out;
    v.lowpass = lp;
    v.amplitude = amplitude;
}

bool PhysicalModel::renderVoice(Voice& v, float* left, float* right, int32_t frames) {
    const bool held = v.note != 0;
    // A voice that finds no buffer stays linked but silent, keeping its priority current, and
    // tries again in the next block. A buffer it does get is zeroed and the write side is reset
    // before retune places the read index.
    if (!v.buffer) {
        v.buffer = cache_.take();
        if (!v.buffer) {
            v.priority = v.basePriority + (held ? 1.0f : 0.0f) + v.amplitude;
            return true;  // waits for a buffer
        }
        std::fill(v.buffer->data, v.buffer->data + v.buffer->size, 0.0f);
        v.writeIndex = 0;
        v.firstPassGain = 0.0f;
    }
    const int32_t change = changeCounter_.load(std::memory_order_acquire);
    if (change != v.seenChange) {
        v.seenChange = change;
        retune(v);
    }
    for (int32_t done = 0; done < frames;) {
        // While a glide is running, chunks end at step boundaries so each tuning covers exactly
        // its frames. A 64-frame block with 22 frames left gives chunks of 22, 22 and 20.
        const int32_t n = v.glideSteps > 0 ? std::min(frames - done, v.stepLeft) : frames - done;
        renderLoop(v, left + done, right + done, n);
        done += n;
        if (v.glideSteps > 0 && (v.stepLeft -= n) == 0) glide(v);
    }
    // Once the excitation has ended, the voice stops pointing at the content, so retired content
    // can be released while the string still rings.
    if (v.excitation.stopped()) v.content = nullptr;
    const float amplitude = v.amplitude;
    if (held) {
        v.priority = v.basePriority + 1.0f + amplitude;
        return true;
    }
    v.priority = v.basePriority + amplitude;
    // Only a released voice can end: at or below 1e-6 its buffer goes back and false tells process
    // to unlink it. A held voice stays at any amplitude and ranks one above released ones.
    if (amplitude > 1e-6f) return true;
    cache_.give(v.buffer);
    v.buffer = nullptr;
    return false;
}

int32_t PhysicalModel::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    // The replaced content may go once no voice reads it.
    const uint32_t generation = release_.published();
    const PhysicalModelContent* current = content_.load(std::memory_order_acquire);
    bool oldInUse = false;
    for (VyVoice* v = voiceHead; v && !oldInUse; v = v->nextInUser) {
        const PhysicalModelContent* c = v->as<Voice>()->content;
        oldInUse = c && c != current;
    }
    if (!oldInUse) release_.acknowledge(generation);

    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    // Voices add into the outputs instead of overwriting them, and any linked voice, even one
    // waiting for a buffer, clears the silent flag.
    if (voiceHead && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    // Walks a pointer to each link so that a finished voice can be spliced out without a separate
    // pass.
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* pooled = *link;
        if (renderVoice(*pooled->as<Voice>(), left, right, frames)) {
            link = &pooled->nextInUser;
            continue;
        }
        *link = pooled->nextInUser;
        pooled->nextInUser = nullptr;
        pooled->as<Voice>()->content = nullptr;
        freeVoice(pooled);
    }
    return 0;
}

zpDSP* createPhysicalModel(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PhysicalModel>(parent, streamInfo);
}

} // namespace Rux::Vy
