/*
 * Implements a sample-playing module that reads its sample at a rate set by host tempo or Speed,
 * in several modes, with a filter, two envelopes and tempo-linked views. Parameter writes only
 * store a value and set a pending bit; the audio thread applies pending rows in `process` and
 * `midiEvent`. A sample loaded by name is published to the audio thread as an immutable
 * `StretcherContent` swapped atomically. Old contents are deleted only after the audio thread has
 * taken a later generation, and old samples are released only after `process` confirms no voice
 * plays them. MIDI events start, release or retune `StretcherVoice`s kept in the voice list.
 */
#include "modules/synths/sample/Stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/analysis/BeatAnalysis.h"
#include "engine/analysis/PitchAnalysis.h"
#include "engine/analysis/WaveformOverview.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/sample/SamplePlayerText.h"
#include "modules/synths/sample/SampleVoiceList.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

constexpr float kStretcherSemitone = 0.057762265f;
constexpr float kStretcherTwoPi = 6.2831853f;
// The private data ids for a rename and a reload request in `setData`.
constexpr int32_t kStretcherDataRename = rux::fourCC("Vysr");
constexpr int32_t kStretcherDataReload = rux::fourCC("Vysd");

const zpParameterTypeInt stretcherPitchType("%+d", "semi", -24, 24, 12);
const zpParameterTypeFloat stretcherFineType("%+.0f", "cent", -100.0f, 100.0f);
const zpParameterTypeInt stretcherBendRangeType("%d", "semi", 0, 12, 1);
const zpParameterTypeInt stretcherPolyphonyType("%d", "voices", 1, 16, 1);
const zpParameterTypeString stretcherModeType("Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed");
const zpParameterTypeString stretcherFilterModeType("LP|BP|HP|EQ");
const zpParameterTypeString stretcherKeyPanType("0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd");
const zpParameterTypeString stretcherPlayModeType("One-Shot|Looped");
const zpParameterTypeString stretcherUserModeType("Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler");
const zpParameterTypeFloat stretcherSpeedType("%.1f", "%", 0.0f, 200.0f);
const zpParameterTypeSquared stretcherWindowType("%.2f", "ms", 1.0f, 97.0f);
const zpParameterTypeFloat stretcherFormantType("%+.2f", nullptr, -12.0f, 12.0f);
const zpParameterTypeExp stretcherCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
const zpParameterTypeSquared stretcherHoldType("%.1f", "ms", 0.0f, 500.0f);
const zpParameterTypedB stretcherLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeFloat stretcherTempoType("%.2f", "bpm", 0.0f, 1000.0f);
constexpr int32_t kStretcherTextGroup = static_cast<int32_t>(rux::fourCC("text"));

// Each row's first field matches its position and its enum index. `setData`/`getData` use indices
// 36 to 40 as data ids rather than controls.
const ParameterInfo kStretcherRows[Stretcher::kRowCount] = {
    {0, "Pitch", 0, 0.5f, "Pitch", &stretcherPitchType, nullptr, 0, nullptr},
    {1, "Fine", 0, 0.5f, "Fine", &stretcherFineType, nullptr, 0, nullptr},
    {2, "BendRange", 0, 1.0f, "Pitch Bend Range", &stretcherBendRangeType, nullptr, 0, nullptr},
    {3, "Polyphony", 0, 0.0f, "Polyphony", &stretcherPolyphonyType, nullptr, 0, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", &stretcherModeType, nullptr, 0, nullptr},
    {5, "TempoSync", 0, 1.0f, "Tempo Sync", &zpTypes::onOff, nullptr, 0, nullptr},
    {6, "SelfSync", 0, 0.0f, "Self Sync", &zpTypes::onOff, nullptr, 0, nullptr},
    {7, "GrooveDepth", 0, 1.0f, "Groove Depth", &zpTypes::percent, nullptr, 0, nullptr},
    {8, "Speed", 0, 0.5f, "Speed", &stretcherSpeedType, nullptr, 0, nullptr},
    {9, "Window", 0, 0.67f, "Grain Size", &stretcherWindowType, nullptr, 0, nullptr},
    {10, "Transients", 0, 0.75f, "Keep Transients", &zpTypes::percent, nullptr, 0, nullptr},
    {11, "Random", 0, 0.0f, "Random", &zpTypes::percent, nullptr, 0, nullptr},
    {12, "Formant", 0, 0.5f, "Formant", &stretcherFormantType, nullptr, 0, nullptr},
    {13, "KeyFormant", 0, 1.0f, "Formant Keyscale", &zpTypes::biPercent, nullptr, 0, nullptr},
    {14, "Start", 0, 0.0f, "Start", &zpTypes::percent, nullptr, 0, nullptr},
    {15, "FiltOn", 0, 1.0f, "Filter", &zpTypes::onOff, nullptr, 0, nullptr},
    {16, "FiltMode", 0, 0.0f, "Filter Mode", &stretcherFilterModeType, nullptr, 2, nullptr},
    {17, "Cutoff", 0, 1.0f, "Cutoff", &stretcherCutoffType, nullptr, 0, nullptr},
    {18, "Reso", 0, 0.1f, "Resonance", &zpTypes::percent, nullptr, 0, nullptr},
    {19, "FiltAttack", 0, 0.0f, "Filter Attack", &envelopeTimeType(), nullptr, 0, nullptr},
    {20, "FiltHold", 0, 0.0f, "Filter Hold", &stretcherHoldType, nullptr, 0, nullptr},
    {21, "FiltDecay", 0, 0.5f, "Filter Decay", &envelopeTimeType(), nullptr, 0, nullptr},
    {22, "FiltSustain", 0, 0.0f, "Filter Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {23, "FiltRelease", 0, 0.5f, "Filter Release", &envelopeTimeType(), nullptr, 0, nullptr},
    {24, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &zpTypes::biPercent, nullptr, 0, nullptr},
    {25, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &zpTypes::percent, nullptr, 0, nullptr},
    {26, "FiltKey", 0, 1.0f, "Filter Keytrack", &zpTypes::percent, nullptr, 0, nullptr},
    {27, "Attack", 0, 0.0f, "Attack", &envelopeTimeType(), nullptr, 0, nullptr},
    {28, "Hold", 0, 0.0f, "Hold", &stretcherHoldType, nullptr, 0, nullptr},
    {29, "Decay", 0, 0.5f, "Decay", &envelopeTimeType(), nullptr, 0, nullptr},
    {30, "Sustain", 0, 1.0f, "Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {31, "Release", 0, 0.1f, "Release", &envelopeTimeType(), nullptr, 0, nullptr},
    {32, "Level", 0, 0.5f, "Level", &stretcherLevelType, nullptr, 0, nullptr},
    {33, "VelSens", 0, 0.5f, "Vel Sens", &zpTypes::percent, nullptr, 0, nullptr},
    {34, "KeyPan", 0, 0.0f, "Key Pan", &stretcherKeyPanType, nullptr, 0, nullptr},
    {35, "Test", 0, 0.0f, "Test", &zpTypes::percent, nullptr, 0, nullptr},
    {36, "ContentInfo", kStretcherTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {37, "Content", kStretcherTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {38, "ViewData", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {39, "LevelCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {40, "PanCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {41, "LoopMode", 0, 0.0f, "Play Mode", &stretcherPlayModeType, nullptr, 0, nullptr},
    {42, "UserMode", 0, 0.2f, "Mode", &stretcherUserModeType, nullptr, 3, nullptr},
    {43, "Tempo", 0, 0.12f, "Tempo", &stretcherTempoType, nullptr, 3, nullptr},
};

// Rounds a normalised value to the nearest of `last + 1` choices, clamped. For example, 0.5 with
// last 4 gives 2, and 0.2 with last 5 gives 1.
int32_t stretcherIndexOf(float n, int32_t last) {
    return std::clamp(static_cast<int32_t>(static_cast<float>(last) * n + 0.5f), 0, last);
}

// Reverses the byte order of a double, so that view data written in the other byte order can still
// be read.
double stretcherSwapDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&v, &bits, 8);
    return v;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and parameters

Stretcher::Stretcher(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), random(rux::platform::nextInstanceSeed()) {
    setPriority(1);
    // A new note takes over from older held keys.
    notes_.priority = MonoNoteStack::kLast;
    setParameterTable(kStretcherRows, kPublicRows, kRowCount);
    if (VyPatch* patch = owningPatchOf(parent)) {
        attach(&patch->voiceAccounting);
        store_ = patch->contentStore;
    }
    // Gives the view a full-sample region and loop and no play position until content loads.
    view_.marker = 1.0;
    view_.regionEnd = view_.loopLength = view_.loopEnd = view_.viewEnd = 1.0;
    view_.playPosition = -1.0;
    prepare(streamInfo);
}

// Hands the current sample to the release queue before deleting its content, then deletes every
// content still waiting for collection.
Stretcher::~Stretcher() {
    freeAllVoices();
    if (const StretcherContent* c = content_.exchange(nullptr)) {
        released_.retire(c->sample);
        delete c;
    }
    for (const StretcherContent* c : retiredContent_) delete c;
    std::free(infoText_);
    std::free(missingName_);
    // The queue's destructor releases every sample still waiting.
}

// Folds a root key into 52..67 by whole octaves, keeping its pitch class. For example, 72 becomes
// 60, 45 becomes 57 and 51 becomes 63. A missing key (0 or less) counts as 60.
int32_t Stretcher::foldRootKey(int32_t r) {
    if (r <= 0) return 60;
    if (r < 52) return 64 - (52 - r) % 12;
    if (r > 67) return 56 + (r - 68) % 12;
    return r;
}

// Resets voices, MIDI state and the scratch buffers (sized to the block, 512 by default) for a new
// stream. It then reapplies every row, so that derived values follow the current sample rate.
bool Stretcher::prepare(zpStreamInfo* streamInfo) {
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    nrpnNumber_ = -1;
    nrpnFlag_ = 0;
    std::memset(nrpnData_, 0xFF, sizeof(nrpnData_));
    playPosition_.store(-1.0, std::memory_order_relaxed);
    sustain_ = false;
    notes_.count = 0;
    int32_t block = 512;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
        if (info->getBlockSize() > 0) block = info->getBlockSize();
        groove_.setQuarterNotesPerBar(info->getQuarterNotesPerBar());
    }
    scratchLeft_.resize(block, 0);
    scratchRight_.resize(block, 0);
    inverseRate_ = 1.0f / sampleRate_;
    // Envelopes advance once per 32 samples, matching the ×32 used for the cutoff glide in
    // `process`.
    for (EnvelopeParams* p : {&filterEnvelope_, &ampEnvelope_}) p->controlRate = sampleRate_ / 32.0f;
    filterEnvelope_.setParameter(0.4f, 20);
    ampEnvelope_.setParameter(0.6f, 20);
    ampEnvelope_.setParameter(0.1f, 24);
    bend_ = 0.0f;
    keyPanSign_ = 0.5f;
    pending_.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < kRowCount; ++i) applyParameter(i);
    // Snaps the cutoff so it doesn't glide from a stale value after a rate change.
    smoothedCutoff_ = targetCutoff_;
    return true;
}

// Stores a clamped value and sets its pending bit. Rows that have effects on the calling thread
// (the Window suggestion, Tempo, and analysis requests from Mode) handle them here.
void Stretcher::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kRowCount) return;
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    // Mode suggests a Grain Size through the parent, unless a Grain Size was
    // set after the previous Mode: rows are restored in index order, Grain
    // Size (9) before Mode (42), and a restored state keeps its Grain Size.
    if (index == Window && !suggestingWindow_.load(std::memory_order_relaxed))
        windowSetSinceMode_.store(true, std::memory_order_relaxed);
    if (index == UserMode && dspParent_ && !windowSetSinceMode_.exchange(false, std::memory_order_relaxed)) {
        const int32_t choice = stretcherIndexOf(normalised, 5);
        auto* parent = static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_);
        // While set, the Window write that the parent makes in response isn't counted as a user
        // choice of Grain Size.
        suggestingWindow_.store(true, std::memory_order_relaxed);
        // Mix/Chords suggests 0.78 and Drum/Perc suggests 0.33; the other user modes leave Grain
        // Size alone.
        if (choice == 1) parent->childParameterChanged(this, Window, 0.78f);
        else if (choice == 2) parent->childParameterChanged(this, Window, 0.33f);
        suggestingWindow_.store(false, std::memory_order_relaxed);
    }
    if (index == Tempo) updateTempo(normalised);
    // Modes 0 to 2 need beat and pitch analysis. Building it is left to `idle`.
    if (index == Mode && stretcherIndexOf(normalised, 4) < 3) analysisPending_.store(true, std::memory_order_release);
    // One bit per row. This relies on `kRowCount` (44) fitting in 64 bits.
    pending_.fetch_or(uint64_t{1} << index, std::memory_order_release);
}

void Stretcher::updateTempo(float n) {
    // Beats and sixteenths follow the sample and the tempo on the caller's thread.
    if (n <= 0.001f) return;
    const StretcherContent* c = content_.load(std::memory_order_acquire);
    if (c && c->sample && c->sample->sampleRate > 0.0f) {
        // Here `n × 1000` is the tempo in bpm. For example, 96000 frames at 48 kHz and n = 0.12
        // (120 bpm) give 2 s, which is 4 beats and 16 sixteenths.
        const float beats = static_cast<float>(c->sample->frames) * (n * 1000.0f / 60.0f) / c->sample->sampleRate;
        beats_.store(beats, std::memory_order_relaxed);
        sixteenths_.store(4.0f * beats, std::memory_order_relaxed);
    }
    viewChangeCount_.fetch_add(1, std::memory_order_relaxed);
}

void Stretcher::applyPendingParameters() {
    // The exchange takes and clears the bits in one step; a row set meanwhile keeps its bit for
    // the next call.
    uint64_t rows = pending_.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; rows != 0; ++i, rows >>= 1)
        if (rows & 1u) applyParameter(i);
}

// The total pitch is in semitones: bend (−1..1) times the bend range, plus Pitch/Fine and the
// patch tuning.
void Stretcher::updateTotalPitch() { totalPitch_ = bend_ * bendRange_ + pitch_ + tuningOffset_; }

void Stretcher::updatePlaybackRate() {
    const float host = streamInfo_ ? static_cast<float>(streamInfo_->getTempo()) : 120.0f;
    // With tempo sync the rate is host bpm over loop bpm (for example, 120 host with Tempo 0.12
    // gives 1.0); otherwise it is twice Speed, so 0.5 plays at 1.0.
    playbackRate_ = tempoSync_ ? host * inverseLoopTempo_ : 2.0f * valueOf(Speed);
    if (!std::isfinite(playbackRate_) || playbackRate_ < 0.0f) playbackRate_ = 0.0f;
    ++changeCount_;
}

void Stretcher::recomputeDamping() {
    outputSettings_.filterMode = stretcherIndexOf(valueOf(FiltMode), 3);
    damping_ = outputStageDamping(resonance_, outputSettings_.filterMode);
    outputSettings_.damping = damping_;
}

// Turns one row's normalised value into the working fields it drives. Every call bumps
// `changeCount_` so that voices refresh.
void Stretcher::applyParameter(int32_t index) {
    const float n = valueOf(index);
    switch (index) {
    case Pitch:
    case Fine:
        // Pitch rounds to whole semitones from −24 to +24, and Fine adds −1..+1. Both at 0.5 give
        // 0.
        pitch_ = static_cast<float>(std::min(48, static_cast<int32_t>(48.0f * valueOf(Pitch) + 0.5f)) - 24) +
                 2.0f * valueOf(Fine) - 1.0f;
        updateTotalPitch();
        break;
    case BendRange:
        bendRange_ = static_cast<float>(std::min(12, static_cast<int32_t>(12.0f * n + 0.5f)));
        updateTotalPitch();
        break;
    case Polyphony:
        // The Polyphony row's own value isn't read. The mode alone chooses 8 voices for mode 4 or
        // one mono voice otherwise.
        setMaxVoices(mode_ == 4 ? 8 : 1);
        monoFlag_ = mode_ != 4;
        break;
    case Mode:
        mode_ = std::min(4, static_cast<int32_t>(4.0f * n + 0.5f));
        // A mode change reapplies the voice count and the mono flag.
        applyParameter(Polyphony);
        break;
    case TempoSync:
        tempoSync_ = n >= 0.5f;
        updatePlaybackRate();
        break;
    case SelfSync: selfSync_ = n >= 0.5f; break;
    case Speed: updatePlaybackRate(); break;
    // The grain lasts 1 + 96n² ms; the value stored is its inverse in samples. The default 0.67
    // gives about 44.1 ms.
    case Window: grainRate_ = 1.0f / ((1.0f + 96.0f * n * n) * 0.001f * sampleRate_); break;
    case Transients:
        transientsAmount_ = 0.1f * n;
        transientsRaw_ = n;
        break;
    case Random: random_ = n * n * 0.3465736f; break;
    case Formant: formant_ = 1.3862944f * n - 0.6931472f; break;
    case KeyFormant: formantKeyscale_ = 0.11552453f * n - 0.057762265f; break;
    case Start: start_ = n; break;
    case FiltOn: outputSettings_.filterOn = n >= 0.5f; break;
    case FiltMode: recomputeDamping(); break;
    // Stored as the log of the angular cutoff per sample. n = 0 gives 20 Hz, and n = 1 adds 7.6009
    // (about ×2000), reaching 40 kHz.
    case Cutoff: targetCutoff_ = std::log(kStretcherTwoPi * 20.0f * inverseRate_) + 7.6009f * n; break;
    case Reso:
        resonance_ = n;
        recomputeDamping();
        break;
    case FiltAttack: filterEnvelope_.setParameter(n, 1); break;
    case FiltHold: filterEnvelope_.setParameter(0.35356f * n, 5); break;
    case FiltDecay: filterEnvelope_.setParameter(n, 9); break;
    case FiltSustain: filterEnvelope_.setParameter(n, 12); break;
    case FiltRelease: filterEnvelope_.setParameter(n, 14); break;
    case FiltEnvDepth: filterEnvDepth_ = outputStageEnvelopeDepth(n); break;
    case FiltEnvVel: filterEnvelope_.setParameter(n, 19); break;
    case FiltKey: keyTracking_ = kStretcherSemitone * n; break;
    case Attack:
        ampEnvelope_.setParameter(n, 1);
        ampEnvelope_.setParameter(0.2f * n + 0.4f, 3);
        break;
    case Hold:
        ampEnvelope_.setParameter(0.35356f * n, 5);
        holdLimit_ = n > 0.0f;
        break;
    case Decay: ampEnvelope_.setParameter(n, 9); break;
    case Sustain: ampEnvelope_.setParameter(n, 12); break;
    case Release: ampEnvelope_.setParameter(n, 14); break;
    // Level is squared: 0.5 gives unity gain and 1 gives ×4.
    case Level: levelGain_ = 4.0f * n * n; break;
    case VelSens: ampEnvelope_.setParameter(n, 19); break;
    case KeyPan: keyPan_ = stretcherIndexOf(n, 12); break;
    case LoopMode: playMode_ = stretcherIndexOf(n, 1); break;
    case Tempo:
        // A tempo of zero keeps the previous inverse, which avoids a division by zero.
        if (n > 0.001f) inverseLoopTempo_ = 0.001f / n;
        updatePlaybackRate();
        break;
    default: break;
    }
    ++changeCount_;
}

// Transport flag 0x20 recomputes the rate from the host tempo; flag 0x40 reloads the groove's bar
// length.
void Stretcher::transportChanged(uint32_t transportFlags, double value) {
    zpDSP::transportChanged(transportFlags, value);
    if (transportFlags & 0x20) updatePlaybackRate();
    if ((transportFlags & 0x40) && streamInfo_) groove_.setQuarterNotesPerBar(streamInfo_->getQuarterNotesPerBar());
}

// ---------------------------------------------------------------------------
// Content

void Stretcher::publishContent(Sample* sample, const BeatAnalysis* beats, const PitchAnalysis* pitch) {
    // Publishes a new immutable content, or none for a null sample; the generation is bumped
    // either way. The replaced content waits in `retiredContent_` until the audio thread has taken
    // a later generation.
    const StretcherContent* fresh = nullptr;
    if (sample) {
        auto* c = new StretcherContent;
        c->sample = sample;
        c->beats = beats;
        c->pitch = pitch;
        c->generation = ++contentGeneration_;
        fresh = c;
    } else {
        ++contentGeneration_;
    }
    const StretcherContent* old = content_.exchange(fresh, std::memory_order_acq_rel);
    generations_.published.store(contentGeneration_, std::memory_order_release);
    if (old) retiredContent_.push_back(old);
    collectRetiredContent();
}

void Stretcher::collectRetiredContent() {
    generations_.collect(retiredContent_, [](const StretcherContent* c) { delete c; });
}

// Adds beat and/or pitch analysis to the front of the sample's metadata chain, skipping any kind
// it already has. Returns true only if it built something.
bool Stretcher::buildAnalysis(Sample& sample, bool wantBeats, bool wantPitch) {
    const bool needBeats = wantBeats && !sample.findMetadata(rux::fourCC("B3ta"));
    const bool needPitch = wantPitch && !sample.findMetadata(rux::fourCC("PitA"));
    if (!needBeats && !needPitch) return false;
    const int32_t frames = BeatAnalysis::usableFrames(sample);
    if (frames <= 0) return false;
    // A mono float sample is read directly, anything else mixed down first.
    std::vector<float> mixed;
    const float* mono = BeatAnalysis::monoInput(sample, mixed);
    if (!mono) return false;
    if (needBeats) sample.metadata = new BeatAnalysis(mono, sample, sample.metadata);
    if (needPitch) sample.metadata = new PitchAnalysis(mono, frames, sample.sampleRate, sample.metadata);
    return true;
}

// Loads a sample by name from the content store and publishes it with its analysis. It then
// derives the tempo, region and loop fractions, and a Play Mode suggestion. An empty name clears
// the content. A failed lookup keeps the first missing name for `getData`, so the patch still
// shows it.
bool Stretcher::loadContent(const char* text, int32_t size) {
    // Samples whose release the audio thread has already confirmed are handed back to the store
    // first.
    released_.releaseConfirmed(store_);
    const int32_t length = samplePlayerTextLength(text, size, kMaxNameBytes);
    if (length == 0) {
        if (const StretcherContent* c = content_.load(std::memory_order_relaxed)) released_.retire(c->sample);
        publishContent(nullptr, nullptr, nullptr);
        released_.offerNext();
        samplePlayerReplaceText(&missingName_, nullptr, 0);
        samplePlayerReplaceText(&infoText_, nullptr, 0);
        viewChangeCount_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    char name[kMaxNameBytes + 1];
    std::memcpy(name, text, static_cast<size_t>(length));
    name[length] = '\0';
    VyContentItem* item = store_ ? store_->load(name, contentLoadFlag_, previewFlag_) : nullptr;
    if (!item) {
        if (!missingName_) samplePlayerReplaceText(&missingName_, name, length);
        return false;
    }
    auto* sample = dynamic_cast<Sample*>(item);
    if (!item->data || !sample || sample->frames <= 0 || sample->channels <= 0) {
        item->release();
        return false;
    }
    samplePlayerReplaceText(&missingName_, nullptr, 0);
    const int32_t mode = stretcherIndexOf(valueOf(Mode), 4);
    // Previews in mode 4 skip analysis; pitch analysis is built only for modes 0 to 2.
    if (!(previewFlag_ && mode == 4)) buildAnalysis(*sample, true, mode < 3);
    rootKey_.store(foldRootKey(sample->rootKey), std::memory_order_relaxed);

    // The outgoing sample is queued for release; `process` must confirm that no voice plays it
    // before it is freed.
    if (const StretcherContent* c = content_.load(std::memory_order_relaxed)) released_.retire(c->sample);
    const auto* beats = dynamic_cast<const BeatAnalysis*>(sample->findMetadata(rux::fourCC("B3ta")));
    const auto* pitch = dynamic_cast<const PitchAnalysis*>(sample->findMetadata(rux::fourCC("PitA")));
    publishContent(sample, beats, pitch);
    released_.offerNext();
    sample->makeInfoText(&infoText_);

    float tempo = 120.0f;
    // Tempo comes from the beat analysis, else the sample's own tempo, else the tempo derived from
    // length, else 120. It is stored as bpm/1000, so 120 becomes 0.12.
    if (beats && beats->tempo > 0.0f) tempo = beats->tempo;
    else if (sample->tempo > 0.0f && std::isfinite(sample->tempo)) tempo = sample->tempo;
    else if (beats && beats->tempoFromLength > 0.0f) tempo = beats->tempoFromLength;
    zpDSP::setParameter(Tempo, std::clamp(0.001f * tempo, 0.0f, 1.0f));
    updateTempo(valueOf(Tempo));
    pending_.fetch_or(uint64_t{1} << Tempo, std::memory_order_release);

    const bool looped = sample->loopLength > 0 && sample->loopLength <= sample->frames;
    double loopEnd = 1.0, loopLength = 1.0;
    if (looped) {
        // A loop end of 0 means the sample's end. For example, loopLength 24000 in 96000 frames
        // gives loopEnd 1.0 and loopLength 0.25.
        loopEnd = sample->loopEnd != 0 ? static_cast<double>(std::min(sample->loopEnd, sample->frames)) / sample->frames
                                       : 1.0;
        loopLength = std::min(static_cast<double>(sample->loopLength) / sample->frames, loopEnd);
    }
    regionStart_.store(0.0, std::memory_order_relaxed);
    regionEnd_.store(1.0, std::memory_order_relaxed);
    loopLengthFraction_.store(loopLength, std::memory_order_relaxed);
    loopEndFraction_.store(loopEnd, std::memory_order_relaxed);
    view_.viewStart = 0.0;
    view_.viewEnd = 1.0;
    view_.frameCount = sample->frames;
    playPosition_.store(-1.0, std::memory_order_relaxed);
    levelCurve_.reset();
    panCurve_.reset();
    viewChangeCount_.fetch_add(1, std::memory_order_relaxed);

    const int32_t wantedPlayMode = looped ? 1 : 0;
    // Play Mode is only suggested through the parent, and only when it differs from what the
    // sample's loop implies.
    if (stretcherIndexOf(valueOf(LoopMode), 1) != wantedPlayMode && dspParent_)
        static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)
            ->childParameterChanged(this, LoopMode, looped ? 1.0f : 0.0f);
    return true;
}

// Handles the control-side data ids: text, content by name, view positions, curves, a view reset
// (48), and rename/reload requests. Returns false for ids it doesn't own or payloads it rejects.
bool Stretcher::setData(int32_t id, const void* data, int32_t size) {
    // Other ids (the patch's records among them) may come from the audio
    // thread: the control-side upkeep runs only for the module's own ids.
    const bool own = (id >= ContentInfo && id <= PanCurve) || id == 48 || id == kStretcherDataRename ||
                     id == kStretcherDataReload;
    if (!own) return false;
    collectRetiredContent();
    released_.releaseConfirmed(store_);
    switch (id) {
    case ContentInfo: {
        const int32_t length = size < 2 ? 0 : samplePlayerTextLength(data, size, kMaxNameBytes);
        samplePlayerReplaceText(&infoText_, static_cast<const char*>(data), length);
        return true;
    }
    case Content: return loadContent(static_cast<const char*>(data), size);
    case ViewData: {
        // The payload is five doubles: a 1.0 marker, region start, region end, loop length and
        // loop end. A marker that reads 1.0 only after swapping shows the other byte order.
        if (!data || size <= 40) return false;
        double v[5];
        std::memcpy(v, data, sizeof(v));
        if (v[0] != 1.0) {
            for (double& d : v) d = stretcherSwapDouble(d);
            if (v[0] != 1.0) return false;
        }
        for (int i = 1; i < 5; ++i)
            if (!std::isfinite(v[i])) return false;
        // Positions stay inside the sample: fractions within 0..1, the region
        // start before its end, the loop within the region.
        double start = std::clamp(v[1], 0.0, 1.0), end = std::clamp(v[2], 0.0, 1.0);
        if (end < start) std::swap(start, end);
        const double loopEnd = std::clamp(v[4], 0.0, 1.0);
        const double loopLength = std::clamp(v[3], 0.0, loopEnd);
        regionStart_.store(start, std::memory_order_relaxed);
        regionEnd_.store(end, std::memory_order_relaxed);
        loopLengthFraction_.store(loopLength, std::memory_order_relaxed);
        loopEndFraction_.store(loopEnd, std::memory_order_relaxed);
        viewChangeCount_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    case LevelCurve: return levelCurve_.setData(data, size);
    case PanCurve: return panCurve_.setData(data, size);
    case 48:
        view_.viewStart = 0.0;
        view_.viewEnd = 1.0;
        return true;
    default: break;
    }
    if (id == kStretcherDataRename || id == kStretcherDataReload) {
        if (!data || size < 16) return false;
        // The payload holds two string pointers, old name then new name. Only a request whose old
        // name matches the loaded or missing sample is honoured.
        const char* names[2];
        std::memcpy(names, data, sizeof(names));
        const char* oldName = names[0];
        const char* newName = names[1];
        if (!oldName) return false;
        const StretcherContent* c = content_.load(std::memory_order_relaxed);
        const char* sampleName = c && c->sample ? c->sample->name : nullptr;
        const bool matches = (sampleName && std::strcmp(sampleName, oldName) == 0) ||
                             (missingName_ && std::strcmp(missingName_, oldName) == 0);
        if (!matches) return false;
        // The region and loop are saved because `loadContent` resets them to the full sample.
        const double saved[4] = {regionStart_.load(), regionEnd_.load(), loopLengthFraction_.load(),
                                 loopEndFraction_.load()};
        // The new name loads (a reload for 'Vysd'); a null or empty one clears the sample.
        const int32_t length = newName ? static_cast<int32_t>(strnlen(newName, kMaxNameBytes)) : 0;
        loadContent(length > 0 ? newName : nullptr, length);
        regionStart_.store(saved[0]);
        regionEnd_.store(saved[1]);
        loopLengthFraction_.store(saved[2]);
        loopEndFraction_.store(saved[3]);
        viewChangeCount_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Returns a pointer to the requested data and sets `*size`, or 0 when there is nothing. Most
// results point into members that the next call overwrites.
const void* Stretcher::getData(int32_t id, int32_t* size) {
    int32_t n = 0;
    const void* result = nullptr;
    const StretcherContent* c = content_.load(std::memory_order_acquire);
    Sample* sample = c ? c->sample : nullptr;
    switch (id) {
    case ContentInfo:
        result = infoText_;
        n = infoText_ ? static_cast<int32_t>(std::strlen(infoText_)) + 1 : 0;
        break;
    case Content:
        result = missingName_ ? missingName_ : (sample ? sample->name : nullptr);
        n = result ? static_cast<int32_t>(std::strlen(static_cast<const char*>(result))) + 1 : 0;
        break;
    case ViewData:
        view_.marker = 1.0;
        view_.regionStart = regionStart_.load(std::memory_order_relaxed);
        view_.regionEnd = regionEnd_.load(std::memory_order_relaxed);
        view_.loopLength = loopLengthFraction_.load(std::memory_order_relaxed);
        view_.loopEnd = loopEndFraction_.load(std::memory_order_relaxed);
        view_.playPosition = playPosition_.load(std::memory_order_relaxed);
        view_.frameCount = sample ? sample->frames : 0;
        view_.levelCurve = levelCurve_.readable();
        view_.panCurve = panCurve_.readable();
        view_.changeCount = viewChangeCount_.load(std::memory_order_relaxed);
        result = &view_;
        n = static_cast<int32_t>(sizeof(view_));
        break;
    case LevelCurve:
    case PanCurve: {
        const BreakpointEnvelope& curve = id == LevelCurve ? levelCurve_ : panCurve_;
        const BreakpointPair* p = curve.readable();
        result = p;
        // Counts 8 bytes per pair, taking the count from the first pair's `frame` field, and at
        // least one pair.
        n = p ? 8 * std::max(p[0].frame, 1) : 0;
        break;
    }
    case 45:
        beatsAnswer_ = beats_.load(std::memory_order_relaxed);
        result = &beatsAnswer_;
        n = 4;
        break;
    case 46:
        sixteenthsAnswer_ = sixteenths_.load(std::memory_order_relaxed);
        result = &sixteenthsAnswer_;
        n = 4;
        break;
    case 47:
        if (sample) {
            Sample::Metadata* overview = sample->findMetadata(rux::fourCC("WfOv"));
            if (!overview) {
                // The waveform overview is built on first request and kept on the sample's
                // metadata chain for later calls.
                overview = new WaveformOverview(sample, sample->metadata);
                sample->metadata = overview;
            }
            result = overview;
            n = 8;
        }
        break;
    default: break;
    }
    if (id == rux::fourCC("CADi")) {
        result = cadInfo_;
        n = 20;
    } else if (id == rux::fourCC("CADs")) {
        const double p = playPosition_.load(std::memory_order_relaxed);
        // Not playing gives 0; otherwise the position maps to 1..32 (halfway gives 16).
        cadState_ = p >= 0.0 ? 1 + static_cast<int32_t>(31.9 * p) : 0;
        result = &cadState_;
        n = 4;
    } else if (id == rux::fourCC("Vyls") && sample) {
        result = new ContentListEntry(sample->name, infoText_);
        n = 24;
    } else if (id == rux::fourCC("Vyms") && missingName_) {
        result = new ContentListEntry(missingName_, infoText_);
        n = 24;
    }
    if (size) *size = result ? n : 0;
    return result;
}

// Runs the control-thread upkeep: deleting collected contents, returning confirmed samples to the
// store, and the analysis deferred by a Mode change. Republishing lets the audio thread see the
// new analysis pointers.
void Stretcher::idle() {
    zpDSP::idle();
    collectRetiredContent();
    released_.releaseConfirmed(store_);
    if (analysisPending_.exchange(false, std::memory_order_acq_rel)) {
        const StretcherContent* c = content_.load(std::memory_order_relaxed);
        if (c && c->sample && buildAnalysis(*c->sample, true, true)) {
            const auto* beats = dynamic_cast<const BeatAnalysis*>(c->sample->findMetadata(rux::fourCC("B3ta")));
            const auto* pitch = dynamic_cast<const PitchAnalysis*>(c->sample->findMetadata(rux::fourCC("PitA")));
            publishContent(c->sample, beats, pitch);
        }
    }
    groove_.idleRefresh(static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_));
}

// ---------------------------------------------------------------------------
// Audio thread

void Stretcher::stopVoice(VyVoice* voice, int* report) { stopSampleVoice<StretcherVoice>(*this, voice, report); }

// Applies pending rows, glides the cutoff and renders all voices into the outputs at
// `args.offset`. It also records which content generation the audio thread now holds, and
// publishes the newest voice's position for the view.
int32_t Stretcher::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    applyPendingParameters();
    const int32_t frames = args.numFrames;
    // The cutoff glides while the filter is heard; a filter off, or on from
    // this block, stands at its target, so a filter switched on never starts
    // from a cutoff that was set while it was off.
    if (outputSettings_.filterOn && filterHeard_)
        smoothedCutoff_ = glideOutputCutoff(smoothedCutoff_, targetCutoff_,
                                            static_cast<float>(std::max(frames, 0)) * 32.0f * inverseRate_);
    else
        smoothedCutoff_ = targetCutoff_;
    filterHeard_ = outputSettings_.filterOn;

    // At most one queued sample per block: confirm that no voice plays it.
    const uint32_t offer = released_.offer();
    // Reading the published generation and storing it as taken tells `collectRetiredContent` that
    // contents retired before it are no longer reachable from this thread.
    const uint32_t published = generations_.published.load(std::memory_order_acquire);
    const StretcherContent* current = content_.load(std::memory_order_acquire);
    generations_.taken.store(published, std::memory_order_release);
    // At most one sample is offered per block, and it is confirmed only if no voice's `sample`
    // points at it.
    released_.confirmUnplayed(offer, voiceHead, &StretcherVoice::sample);

    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    if (voiceHead) {
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        float* left = args.outputs[0] + args.offset;
        float* right = args.outputs[1] + args.offset;
        renderSampleVoices<StretcherVoice>(*this, left, right, frames, std::max(scratchLeft_.length, 1));
    }
    if (voiceHead && current && current->sample && current->sample->frames > 0) {
        const auto* newest = static_cast<const StretcherVoice*>(voiceHead);
        // A Start moved up while a one-shot note sounds jumps its position
        // past the sample's end until the voice stops: the view shows the end.
        playPosition_.store(std::min(newest->reportedPosition() / newest->sample->frames, 1.0),
                            std::memory_order_relaxed);
    } else {
        playPosition_.store(-1.0, std::memory_order_relaxed);
    }
    return 0;
}

// Returns the first voice in the list that is still held (state above 1), or null.
StretcherVoice* Stretcher::heldVoice() {
    for (VyVoice* v = voiceHead; v; v = v->nextInUser)
        if (v->state > 1) return static_cast<StretcherVoice*>(v);
    return nullptr;
}

// Slides a held voice to a new key without restarting it. It also folds in the per-note pitch
// amounts gathered in `bendCompensation`, so that the new key isn't shifted by them.
void Stretcher::legato(StretcherVoice& voice, int32_t key) {
    voice.pitchOffset += static_cast<float>(key - voice.note) + voice.bendCompensation;
    voice.bendCompensation = 0.0f;
    voice.note = key;
}

// Starts a voice at the Start position inside the region, or at a later position for a sequencer
// event that began in the past. Mono mode glides a held voice instead, and an exclusive note
// releases chokeable held voices.
void Stretcher::noteOn(const uint8_t* event) {
    const SamplePlayerNote n = readSamplePlayerNote(event);
    const StretcherContent* c = content_.load(std::memory_order_acquire);
    if (n.velocity == 0 || !c || !c->sample) return;
    Sample& sample = *c->sample;
    const double regionStart = regionStart_.load(std::memory_order_relaxed);
    const double region = regionEnd_.load(std::memory_order_relaxed) - regionStart;
    // Start is a fraction of the region. For example, region 0.25..0.75 with Start 0.2 gives 0.35
    // × frames.
    const double h = (region * start_ + regionStart) * sample.frames;
    double g = 0.0;
    bool late = false;
    if (n.sequencer && n.start < 0.0f) {
        const double samplesPerBeat = streamInfo_ ? streamInfo_->getSamplesPerBeat() : 22050.0;
        // A negative start means the event began that many beats ago. The position moves on by the
        // source frames that playback would have covered since then, scaled by pitch in mode 4. An
        // event already past the end is dropped.
        g = playbackRate_ * sample.sampleRate * inverseRate_ * (-n.start * samplesPerBeat);
        if (mode_ == 4)
            g *= std::exp((static_cast<float>(n.key + n.transpose - rootKey_.load(std::memory_order_relaxed)) + n.fine +
                           sample.fineTune + totalPitch_) *
                          kStretcherSemitone);
        g += h;
        if (!(g < sample.frames)) return;
        late = g > 0.0;
    }
    StretcherVoice* held = heldVoice();
    if (monoFlag_ && !n.exclusive) {
        notes_.noteOn(event, n.sequencer ? 52 : 32);
        if (held) {
            legato(*held, n.key);
            return;
        }
    }
    if (n.exclusive)
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            auto* voice = static_cast<StretcherVoice*>(v);
            if (voice->state > 1 && voice->chokeable) voice->release(false);
        }
    // With Self Sync, a new voice continues from the held voice's position rather than the Start
    // position.
    if (g == 0.0) g = (selfSync_ && held) ? held->reportedPosition() : h;
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    pooled->as<StretcherVoice>()->start(event, g, late, *this, *c);
}

// Releases every voice on the key. A kill ends it at once, the pedal holds it at state 2, and in
// mono mode it glides to the key still held.
void Stretcher::noteOff(int32_t key, bool kill) {
    const MonoNoteStack::Entry* remaining = notes_.noteOff(key);
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        auto* voice = static_cast<StretcherVoice*>(v);
        if (voice->note != key) continue;
        if (kill) voice->release(true);
        else if (sustain_) voice->state = 2;
        else if (monoFlag_ && remaining) legato(*voice, remaining->key());
        else voice->release(false);
    }
}

// Handles the MIDI controllers: 6 (data entry into an NRPN slot), 64 (sustain pedal), 98/100/101
// (parameter number select and clear), 120 and 123 (all sound off and all notes off), and 121
// (reset).
void Stretcher::controller(int32_t number, int32_t value) {
    switch (number) {
    case 6:
        if (nrpnNumber_ >= 12) {
            // Only parameter numbers 12 to 71 reach a slot, one slot for each block of 12. For
            // example, 30 goes to slot 2, stored at index 1.
            const int32_t slot = nrpnNumber_ / 12;
            if (slot >= 1 && slot <= 5) {
                nrpnData_[slot - 1] = static_cast<uint8_t>(value);
                nrpnFlag_ = 1;
            }
        }
        break;
    case 64: {
        const bool on = value > 63;
        // Releasing the pedal releases the voices it was holding at state 2.
        if (sustain_ && !on)
            for (VyVoice* v = voiceHead; v; v = v->nextInUser)
                if (v->state == 2) static_cast<StretcherVoice*>(v)->release(false);
        sustain_ = on;
        break;
    }
    case 98: nrpnNumber_ = value; break;
    case 100:
    case 101: nrpnNumber_ = -1; break;
    case 120:
    case 123:
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            // All notes off under a held pedal keeps voices sounding as pedal-held instead of
            // releasing them; all sound off kills every voice.
            if (sustain_ && number == 123) v->state = 2;
            else static_cast<StretcherVoice*>(v)->release(number == 120);
        }
        break;
    case 121: {
        bend_ = 0.0f;
        updateTotalPitch();
        // Resets the bend and sends a pedal-off through the normal path, so pedal-held voices are
        // released too.
        const uint8_t pedalOff[3] = {0xB0, 64, 0};
        midiEvent(pedalOff, 0, false);
        break;
    }
    default: break;
    }
}

// Sends the engine's event types to the note, pitch, tuning and controller handlers. Pending rows
// are applied first, so notes use current settings.
bool Stretcher::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyPendingParameters();
    switch (message[0] & 0xF0) {
    case 0x10:
    case 0x60: noteOn(message); return true;
    case 0x80:
    // A 0x80 event with velocity 0x80 is a kill; any other note-off releases normally.
    case 0x90: noteOff(message[1], (message[0] & 0xF0) == 0x80 && message[2] == 0x80); return true;
    case 0x20: {
        const float amount = samplePlayerFloatAt(message, 8);
        const uint8_t flags = message[2];
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            // Per-note pitch applies to all keys, to keys of the same pitch class, or to one exact
            // key, depending on the flags. The amount is also recorded against legato.
            const bool match = (flags & kNotePitchAllKeys) ||
                               ((flags & kNotePitchClass) ? (v->note % 12) == (message[1] % 12)
                                                          : (v->note & 0xFF) == message[1]);
            if (!match) continue;
            auto* voice = static_cast<StretcherVoice*>(v);
            voice->pitchOffset += amount;
            voice->bendCompensation -= amount;
        }
        return true;
    }
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        // Non-finite tuning or bend values fall back to 0, and the bend is kept within −1..1.
        tuningOffset_ = std::isfinite(event.tuningOffset) ? event.tuningOffset : 0.0f;
        bend_ = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        updateTotalPitch();
        return true;
    }
    case 0xB0: controller(message[1], message[2]); return true;
    default: return false;
    }
}

zpDSP* createStretcher(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Stretcher>(parent, streamInfo);
}

} // namespace Rux::Vy
