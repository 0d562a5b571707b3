/*
 * Adds the host's input channels to the part's channels, scaled by a smoothed level and passed
 * through a one-pole DC blocker. The host channel for each part channel comes from a table indexed
 * by the host's input count. process publishes the peak of the added signal into an atomic, and
 * getData exchanges it and turns it into a log-scaled meter value.
 */
#include "modules/effects/spectral/AudioInput.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kAudioInputTable[] = {
    {0, "Level", 0, 0.5f, "Level", &zpTypes::Effects::levelTo12dB, "", 0, nullptr},
};

// Host channel of each of the part's channels by layout code; -2 reads silence.
constexpr int8_t kAudioInputChannelMap[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, -2, -2, 1},
    {0, 1, 2, 3},
    {0, 2, 3, 4, 1},
    {0, 2, 3, 4, 1, 5},
    {0, 4, 5, 6, 2, -2, 1},
    {0, 4, 5, 6, 2, 7, 1, 3},
};

} // namespace

AudioInput::AudioInput(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kAudioInputTable, 1, 1);
    // With no owning patch, the stream manager stays null and process adds nothing.
    if (VyPatch* patch = owningPatchOf(parent)) streams_ = patch->streamManager;
}

void AudioInput::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = effectUnitValue(normalised);
    // Square law with 4x at the top: 0.5 gives unity, and 1 gives 4.
    if (index == 0) level_.setTarget(4.0f * v * v);
}

bool AudioInput::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    dcCoefficient_ = 125.0f * inverseSampleRate;
    // Seeded to the same 1e-8 that process adds to every sample, so a silent input yields exactly
    // zero out.
    std::fill(std::begin(dc_), std::end(dc_), 1e-8f);
    replayParameters();
    level_.snap();
    peak_.store(0.0f, std::memory_order_relaxed);
    meter_ = 0.0f;
    return true;
}

int32_t AudioInput::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    float** host = streams_ ? streams_->getInputs() : nullptr;
    const int32_t code = host ? std::clamp(streams_->numInputs, 0, 8) : 0;
    // Layout code 3 spreads over five part channels.
    const int32_t channels = code == 3 ? 5 : code;
    level_.beginBlock(smoothingStep);
    const float start = level_.current;
    const float increment = level_.increment;
    float peak = 0.0f;
    const int32_t end = args.offset + args.numFrames;
    for (int32_t c = 0; c < channels; ++c) {
        const int8_t hostChannel = kAudioInputChannelMap[code][c];
        const float* h = hostChannel >= 0 && hostChannel < streams_->numInputs ? host[hostChannel] : nullptr;
        const float* in = blockChannel(args.inputs, c);
        float* out = blockChannel(args.outputs, c);
        if (!out) continue;
        // Every channel starts the ramp from the same start level.
        float level = start;
        float dc = dc_[c];
        for (int32_t i = args.offset; i < end; ++i) {
            const float g = level;
            level += increment;
            const float added = h ? g * h[i] : 0.0f;
            const float w = added + (in ? in[i] : 0.0f) + 1e-8f;
            dc += (w - dc) * dcCoefficient_;
            out[i] = w - dc;
            // Only the added host signal counts toward the peak.
            peak = std::max(peak, std::fabs(added));
        }
        dc_[c] = dc;
    }
    level_.current = start + increment * static_cast<float>(args.numFrames);
    if (increment == 0.0f) level_.current = start;
    peak_.store(peak, std::memory_order_relaxed);
    if (zpObserver* observer = getObserver()) observer->notify(this, 5, kDataMeter, peak, nullptr, 0);
    if (channels > 2 && peak > 1e-6f) *args.flags |= BlockFlags::FormatMask;
    // Output counts as non-silent when host signal arrived or the input was already live.
    if (peak > 1e-6f || !(*args.flags & BlockFlags::InputSilent)) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

const void* AudioInput::getData(int32_t id, int32_t* size) {
    if (id != kDataMeter) {
        if (size) *size = 0;
        return nullptr;
    }
    // Exchanging with -1 marks the peak as read; if no block has run since, the previous meter
    // value is returned.
    const float peak = peak_.exchange(-1.0f, std::memory_order_relaxed);
    // Log scale: a peak of 1 gives 1, and 0.1 gives about 0.65.
    if (peak >= 0.0f) meter_ = std::min(std::log(peak + 1e-8f) * 0.15f + 1.0f, 1.0f);
    if (size) *size = 4;
    return &meter_;
}

zpDSP* createAudioInput(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AudioInput>(parent, streamInfo);
}

} // namespace Rux::Vy
