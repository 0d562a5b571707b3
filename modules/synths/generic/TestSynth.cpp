/*
 * Test tone module that drives the voice pool directly. Patch note events (status 0x10) take a
 * pooled voice and set its phase increment, amplitude and a decay of 1. Note off, all-sound-off
 * and all-notes-off switch matching voices to a per-sample decay of 0.99. process adds every voice
 * into both outputs, unlinks a voice once its amplitude falls to 1e-6 or below, and counts each
 * call in renderCount_, which getData and the observer publish under kDataRenderCount.
 */
#include "modules/synths/generic/TestSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Level shown from -100 to +12 dB.
const zpParameterTypedB testSynthLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const ParameterInfo kTestRows[1] = {
    {0, "Level", 0, 0.5f, "Level", &testSynthLevelType, "", 0, nullptr},
};

} // namespace

TestSynth::TestSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    setPriority(1);
    // One row in the table; setParameter ignores every index but 0.
    setParameterTable(kTestRows, 1, 1);
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    prepare(streamInfo);
}

TestSynth::~TestSynth() { freeAllVoices(); }

bool TestSynth::prepare(zpStreamInfo* streamInfo) {
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
    }
    // Reapplies the stored Level so level_ matches it after construction or a new stream.
    setParameter(0, getParameter(0));
    return true;
}

void TestSynth::setParameter(int32_t index, float normalised) {
    if (index != 0) return;
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    // Level gain is 4·n²: 0.5 gives 1.0, 1.0 gives 4.0.
    level_.store(4.0f * normalised * normalised, std::memory_order_relaxed);
}

const void* TestSynth::getData(int32_t id, int32_t* size) {
    if (id != kDataRenderCount) {
        if (size) *size = 0;
        return nullptr;
    }
    // The answer points at a member snapshot, so it stays readable after this call returns.
    published_ = renderCount_.load(std::memory_order_relaxed);
    if (size) *size = static_cast<int32_t>(sizeof(published_));
    return &published_;
}

void TestSynth::stopVoice(VyVoice* voice, int*) {
    if (!voice || voice->owner != this) return;
    // State 0 with a decay of 0.99 lets process fade the voice out and free it.
    voice->state = 0;
    static_cast<TestSynthVoice*>(voice)->decay = 0.99f;
}

bool TestSynth::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    switch (message[0]) {
    case 0x10: {
        // The patch's note event: note, velocity, key offset, fine offset, gain.
        int32_t keyOffset = 0;
        float fineOffset = 0.0f, gain = 1.0f;
        // Bytes 4..15 carry key offset, fine offset and gain; memcpy avoids unaligned reads.
        std::memcpy(&keyOffset, message + 4, 4);
        std::memcpy(&fineOffset, message + 8, 4);
        std::memcpy(&gain, message + 12, 4);
        if (!std::isfinite(fineOffset)) fineOffset = 0.0f;
        if (!std::isfinite(gain)) gain = 0.0f;
        VyVoice* pooled = allocateVoice(0, nullptr);
        if (!pooled) return true;
        auto* v = pooled->as<TestSynthVoice>();
        const int32_t note = message[1] & 0x7F;
        const float velocity = static_cast<float>(message[2] & 0x7F);
        // Key offset clamped to ±127 and fine offset to ±128 semitones.
        const float key = static_cast<float>(note + std::clamp(keyOffset, -127, 127)) + std::clamp(fineOffset, -128.0f, 128.0f);
        v->note = note;
        v->phase = 0.0f;
        // Phase runs over -1..1, a span of 2, so key 69 gives 880/sampleRate and a 440 Hz tone;
        // the cap of 1 holds the tone at half the sample rate.
        v->increment = std::min(880.0f * std::exp2((key - 69.0f) / 12.0f) / sampleRate_, 1.0f);
        // Velocity squared times 0.0001: velocity 100 gives amplitude 1.0 before gain.
        v->amplitude = velocity * velocity * 0.0001f * gain;
        v->decay = 1.0f;
        return true;
    }
    case 0x80:
    case 0x90: {
        // A note off with release velocity 0x80 cuts (state 0); any other note off or a note on
        // sets state 1.
        const bool cut = message[0] == 0x80 && message[2] == 0x80;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            if (v->note != (message[1] & 0x7F)) continue;
            static_cast<TestSynthVoice*>(v)->decay = 0.99f;
            v->state = cut ? 0 : 1;
        }
        return true;
    }
    case 0xB0:
        // Controllers 120 and 123 both fade out every voice.
        if (message[1] == 120 || message[1] == 123)
            for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
                v->state = 0;
                static_cast<TestSynthVoice*>(v)->decay = 0.99f;
            }
        return true;
    // Tuning events are accepted and ignored.
    case 0x30: return true;
    default: return false;
    }
}

int32_t TestSynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    const int32_t frames = args.numFrames;
    const bool outputs = frames > 0 && args.outputs && args.outputs[0] && args.outputs[1];
    if (outputs) {
        float* left = args.outputs[0] + args.offset;
        float* right = args.outputs[1] + args.offset;
        const float level = level_.load(std::memory_order_relaxed);
        // A voice that ends in this block still sounded in it: the block is kept.
        const bool played = voiceHead != nullptr;
        VyVoice** link = &voiceHead;
        while (*link) {
            VyVoice* pooled = *link;
            auto& v = *static_cast<TestSynthVoice*>(pooled);
            float phase = v.phase, amplitude = v.amplitude;
            for (int32_t i = 0; i < frames; ++i) {
                phase += v.increment;
                // Keeps phase in -1..1 by subtracting the span of 2.
                if (phase > 1.0f) phase -= 2.0f;
                const float a = amplitude;
                amplitude *= v.decay;
                // phase - phase³ is 0 at -1, 0 and 1, so the wrap at ±1 makes no jump.
                const float out = (phase - phase * phase * phase) * a * level;
                left[i] += out;
                right[i] += out;
            }
            v.phase = phase;
            v.amplitude = amplitude;
            // Voice priority: state plus base priority plus current amplitude.
            v.priority = static_cast<float>(v.state) + v.basePriority + v.amplitude;
            if (std::fabs(amplitude) > 1e-6f) {
                link = &pooled->nextInUser;
                continue;
            }
            *link = pooled->nextInUser;
            pooled->nextInUser = nullptr;
            freeVoice(pooled);
        }
        if (played && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    }
    // Counted on every call, with or without outputs.
    const int32_t count = renderCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifyUserData, kDataRenderCount, static_cast<float>(count), nullptr, 0);
    return 0;
}

zpDSP* createTestSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TestSynth>(parent, streamInfo);
}

} // namespace Rux::Vy
