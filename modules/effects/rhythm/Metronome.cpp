/*
 * Generates a decaying square-wave click on the eighth-note grid of the song position and adds it
 * to the module's outputs or to a patch output stream. setParameter turns parameters into
 * per-sample values held in atomics. process reads them, reports On changes to playTarget_ and
 * finds the next eighth note in the block, and renderClick produces the samples. The click state
 * (amplitude_, flipLength_, countdown_) carries over between blocks, so a click started in one
 * block continues in the next.
 */
#include "modules/effects/rhythm/Metronome.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kMetronomePitch("%.0f", "Hz", 250.0f, 4000.0f);
// Output Bus: 0 is Patch, the module's own outputs; 1 to 16 pick a patch stream.
const zpParameterTypeOff123 kMetronomeBus("Patch", "", 0, 16, 1);

const ParameterInfo kMetronomeTable[] = {
    {0, "On", 0, 0.0f, "On", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Level", 0, 0.5f, "Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {2, "Decay", 0, 0.5f, "Decay", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Pitch", 0, 0.5f, "Pitch", &kMetronomePitch, "", 0, nullptr},
    {4, "Accent", 0, 0.2f, "Accent Level", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "AccentPitch", 0, 0.5f, "Accent Pitch", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "OutputBus", 0, 0.0f, "Output Bus", &kMetronomeBus, "", 0, nullptr},
};

// An amplitude of 1e-4 is -80 dB; a level or a ringing click below it counts as silent.
constexpr float kMetronomeQuiet = 1e-4f;

} // namespace

Metronome::Metronome(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kMetronomeTable, 7, 7);
    if (VyPatch* patch = owningPatchOf(parent)) {
        streams_ = patch->streamManager;
        playTarget_ = patch->getDspParent();
    }
    // Without a patch the module's own parent hears the on/off reports.
    if (!playTarget_) playTarget_ = parent;
}

void Metronome::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0:
            // Falls through to recompute level_, which is 0 while off; process then returns early.
            on_.store(v >= 0.5f, std::memory_order_relaxed);
            [[fallthrough]];
        case 1: {
            const float l = rhythmUnit(getParameter(1));
            level_.store(on_.load(std::memory_order_relaxed) ? l * l : 0.0f, std::memory_order_relaxed);
            break;
        }
        case 2: {
            // r is a decay rate per second, from e^7 (about 1100, a time constant near 0.9 ms) at
            // 0 to e^2.5 (about 12, near 82 ms) at 1; decay_ is the matching per-sample factor.
            const float r = std::exp(7.0f - 4.5f * v);
            decay_.store(std::exp(-r / sampleRate), std::memory_order_relaxed);
            break;
        }
        case 3:
            // Samples between sign flips of the square wave, so a full cycle spans two periods;
            // 1000 Hz at 48 kHz gives 48. Falls through so the accent pitch follows.
            period_.store(sampleRate / kMetronomePitch.toPlain(v), std::memory_order_relaxed);
            [[fallthrough]];
        case 5:
            // 1.3863 is ln 4: Accent Pitch 0.5 halves the period and 1 quarters it.
            accentPeriod_.store(std::exp(-1.3863f * rhythmUnit(getParameter(5))) * period_.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
            break;
        case 4:
            // Accented clicks use (1 + a) of the level and others (1 - a); the default 0.2 gives
            // 1.14 and 0.86.
            accentLevel_.store(0.7f * v, std::memory_order_relaxed);
            break;
        case 6:
            // Rounds to the nearest bus and caps at 16.
            outputBus_.store(std::min(static_cast<int32_t>(16.0f * v + 0.5f), 16), std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void Metronome::transportChanged(uint32_t, double) { updateTempo(); }

bool Metronome::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    replayParameters();
    // With reportedOn_ false, the first process reports On if it is set.
    reportedOn_ = false;
    amplitude_ = 0.0f;
    countdown_ = 0.0f;
    return true;
}

// Flips the sign whenever countdown_ runs out, keeping the fraction by adding flipLength_, and
// decays every sample. It adds into the channels rather than overwriting them and skips a null
// channel.
void Metronome::renderClick(float** channels, int32_t frames, int32_t offset) {
    const float decay = decay_.load(std::memory_order_relaxed);
    float* l = channels[0];
    float* r = channels[1];
    for (int32_t i = offset; i < offset + frames; ++i) {
        countdown_ -= 1.0f;
        if (countdown_ < 0.0f) {
            countdown_ += flipLength_;
            amplitude_ = -amplitude_;
        }
        amplitude_ *= decay;
        if (l) l[i] += amplitude_;
        if (r) r[i] += amplitude_;
    }
}

int32_t Metronome::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    // The inputs are not read: silent input stays silent until a click
    // sounds in the module's own outputs.
    if (args.flags && (*args.flags & BlockFlags::InputSilent)) *args.flags |= BlockFlags::OutputSilent;
    const bool on = on_.load(std::memory_order_relaxed);
    if (on != reportedOn_ && playTarget_) {
        reportedOn_ = on;
        onByte_ = on ? 1 : 0;
        // onByte_ is a member, so the pointer handed to setData stays valid after process returns.
        playTarget_->setData(kPlayDataId, &onByte_, 1);
    }
    const float level = level_.load(std::memory_order_relaxed);
    // Off or near-silent: the ringing click is dropped so it does not resume later.
    if (level < kMetronomeQuiet) {
        amplitude_ = 0.0f;
        return 0;
    }
    float* own[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    float** dest = own;
    bool toOwn = true;
    const int32_t bus = outputBus_.load(std::memory_order_relaxed);
    // A bus without stream channels falls back to the module's own outputs.
    if (bus > 0 && streams_) {
        if (float** s = streams_->getStreamChannels(bus - 1, 2)) {
            dest = s;
            toOwn = false;
        }
    }
    int32_t frames = args.numFrames;
    int32_t offset = args.offset;
    // The next eighth note on the song position.
    const double samplesPerBeat = tempo().samplesPerQuarter(sampleRate);
    const double qps = 1.0 / samplesPerBeat;
    // The guard keeps a bar at one quarter note or more, so c >= 2.
    const int32_t c = std::max(1, static_cast<int32_t>(2.0 * tempo().quarterNotesPerBar() + 0.5));
    // Eighth-note position one sample before the block start, so a beat landing exactly on the
    // first frame comes out just ahead with f near 0. a2 wraps the fraction into [0, 1) for
    // negative positions, and e indexes the next eighth. Example: d = 5.4 gives e = 6 and f = 0.6
    // eighth; d = -0.3 gives e = 0 and f = 0.3 eighth.
    const double d = 2.0 * (rhythmGridPosition(streamInfo_) - qps);
    const double n = std::trunc(d);
    const double a = d - n;
    const double a2 = a >= 0.0 ? a : a + 1.0;
    auto f = static_cast<int64_t>((1.0 - a2) * 0.5 * samplesPerBeat);
    const int64_t e = static_cast<int64_t>(n) + (a >= 0.0 ? 1 : 0);
    // With an even count of eighths per bar, odd eighths are skipped by pushing f past the block.
    if ((c % 2) == 0 && (e % 2) != 0) f = static_cast<int64_t>(frames) + 1;
    // p is the eighth's place in the bar; 0 is the accented downbeat.
    const int32_t p = static_cast<int32_t>(e % c);
    // At most one click starts per block: the old click is rendered up to the new click's frame,
    // and then the click restarts.
    if (f <= frames) {
        const auto first = static_cast<int32_t>(std::max<int64_t>(f, 0));
        if (std::fabs(amplitude_) > kMetronomeQuiet && first > 0) {
            renderClick(dest, first, offset);
            if (toOwn && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        }
        const float accent = accentLevel_.load(std::memory_order_relaxed);
        if (p == 0) {
            amplitude_ = (1.0f + accent) * level;
            flipLength_ = accentPeriod_.load(std::memory_order_relaxed);
        } else {
            amplitude_ = (1.0f - accent) * level;
            flipLength_ = period_.load(std::memory_order_relaxed);
        }
        // At least one sample between flips.
        flipLength_ = std::max(flipLength_, 1.0f);
        countdown_ = flipLength_;
        frames -= first;
        offset += first;
    }
    if (std::fabs(amplitude_) > kMetronomeQuiet && frames > 0) {
        renderClick(dest, frames, offset);
        if (toOwn && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    }
    return 0;
}

zpDSP* createMetronome(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Metronome>(parent, streamInfo);
}

} // namespace Rux::Vy
