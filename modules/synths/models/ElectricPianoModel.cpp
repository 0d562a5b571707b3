/*
 * Implements an electric piano voice model: it declares custom parameter display types and a row
 * table, accepts parameter changes on any thread, and applies the derived values on the audio
 * thread. setParameter forwards tremolo rows directly to the tremolo and marks every other row in
 * the pending_ bitmask. applyPending turns marked rows into coefficients; it is called from
 * prepare, midiEvent and process. MIDI events start, release, bend or stop voices that are drawn
 * from the owning patch's pool and kept in a singly linked list at voiceHead. process renders that
 * list in chunks no longer than the shared noise buffers, frees voices that fall silent, publishes
 * an activity level for the display, and then runs the tremolo over the whole block.
 */
#include "modules/synths/models/ElectricPianoModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// "Soft" above the middle, "Hard" below.
class PianoAttackType : public zpParameterTypeFloat {
public:
    // The stored value is normalised 0..1, and getValueText shows how far it sits from the
    // midpoint rather than the raw 0..100 value.
    PianoAttackType() : zpParameterTypeFloat("%.0f", "", 0.0f, 100.0f) {}
    void getValueText(char* buffer, size_t size, float x) const override {
        // For example, x = 0.75 gives (0.25 × 200) = "50% Soft", x = 0.5 gives "0% Hard", and x =
        // 0.1 gives 100 − 20 = "80% Hard".
        if (x > 0.5f)
            std::snprintf(buffer, size, "%.0f%% Soft", static_cast<double>((x - 0.5f) * 200.0f));
        else
            std::snprintf(buffer, size, "%.0f%% Hard", static_cast<double>(100.0f - 200.0f * x));
    }
};

// The mix of the electrostatic and electromagnetic pickups.
class PianoPickupMixType : public zpParameterTypeFloat {
public:
    PianoPickupMixType() : zpParameterTypeFloat("%.0f", "", 0.0f, 100.0f) {}
    void getValueText(char* buffer, size_t size, float x) const override {
        // The ends snap to the pure names. For example, x = 0.25 shows "50% El-Sta." and x = 0.75
        // shows "50% El-Mag.". This matches startVoice, which scales the static gain by 1 −
        // pickupType_ and the magnetic gain by pickupType_.
        if (x < 0.02f)
            std::snprintf(buffer, size, "El-Static");
        else if (x < 0.5f)
            std::snprintf(buffer, size, "%.0f%% El-Sta.", static_cast<double>(100.0f - 200.0f * x));
        else if (x < 0.99f)
            std::snprintf(buffer, size, "%.0f%% El-Mag.", static_cast<double>((x - 0.5f) * 200.0f));
        else
            std::snprintf(buffer, size, "El-Magnetic");
    }
};

// The row table stores pointers to these file-scope type objects, so they must live as long as the
// table does.
const PianoAttackType pianoAttackType;
const PianoPickupMixType pianoPickupMixType;
const zpParameterTypeFloat pianoHeightType("%.1f", "mm", 0.0f, 5.0f);
const zpParameterTypeFloat pianoDistanceType("%.1f", "mm", 0.1f, 10.0f);
const zpParameterTypeSec pianoDecayType("%.2f", 0.1f, 20.0f);
const zpParameterTypeSec pianoPeakType("%.1f", 0.003f, 0.05f);
const zpParameterTypeSec pianoReleaseType("%.2f", 0.1f, 5.0f);
const zpParameterTypedB pianoMixType("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const zpParameterTypeSec pianoBellDecayType("%.2f", 0.1f, 7.0f);
// applyRow rounds the normalised value onto this 0..60 semitone range itself.
const zpParameterTypeInt pianoBellTuneType("%d", "semi", 0, 60, 12);
const zpParameterTypeSec pianoNoiseDecayType("%.2f", 0.1f, 3.0f);
const zpParameterTypeExp pianoNoiseFreqType("%.0f", "Hz", 200.0f, 16000.0f);
const zpParameterTypeInt pianoNoiseAttackType("%d", "ms", 1, 50, 5);
const zpParameterTypeExp pianoTremoloRateType("%.2f", "Hz", 0.25f, 13.0f);
const zpParameterTypeString pianoTremoloModeType("Trem|Pan");
const zpParameterTypeInt pianoPolyphonyType("%d", "Voices", 1, 48, 4);

using EPRow = ElectricPianoModel::Row;
// Each row's position must equal its Row enumerator, because setParameter and applyRow switch on
// those enumerators and pending_ uses the row index as a bit number in a uint64_t.
const ParameterInfo kElectricPianoRows[EPRow::kRowCount] = {
    {0, "PickupOn", 0, 1.0f, "Pickup On", &zpTypes::onOff, nullptr, 0, nullptr},
    {1, "PickupType", 0, 0.0f, "Pickup Type", &pianoPickupMixType, "Electromagnetic / electrostatic mix", 0, nullptr},
    {2, "PickupHeight", 0, 1.0f, "Pickup Height", &pianoHeightType, "Even/odd harmonics", 0, nullptr},
    {3, "PickupDistance", 0, 0.5f, "Pickup Distance", &pianoDistanceType, "Brightness", 0, nullptr},
    {4, "PickupKeytrack", 0, 0.5f, "Pickup Keytrack", &zpTypes::percent, "Brightness across keyboard", 0, nullptr},
    {5, "VeloToLevel", 0, 0.3f, "Velocity To Level", &zpTypes::percent, nullptr, 0, nullptr},
    {6, "VeloToCharacter", 0, 1.0f, "Velocity To Character", &zpTypes::percent, nullptr, 0, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &pianoDecayType, "Decay time", 0, nullptr},
    {8, "DecayKeytrack", 0, 0.5f, "Decay Keytrack", &zpTypes::percent, "Decay time across keyboard", 0, nullptr},
    {9, "Attack", 0, 0.5f, "Attack", &pianoAttackType, "Soft/Hard attack", 0, nullptr},
    {10, "AttackMode", 0, 0.1f, "Peak Length", &pianoPeakType, "Peak Length", 0, nullptr},
    {11, "AttackVelo", 0, 0.0f, "Velocity To Attack", &zpTypes::percent, "Velocity to attacke", 0, nullptr},
    {12, "Release", 0, 0.1f, "Release", &pianoReleaseType, "Length of release", 0, nullptr},
    {13, "BellOn", 0, 1.0f, "Bell On", &zpTypes::onOff, nullptr, 0, nullptr},
    {14, "BellMix", 0, 0.0f, "Bell Mix", &pianoMixType, nullptr, 0, nullptr},
    {15, "BellPUMix", 0, 0.0f, "Bell Dry/Pickup", &zpTypes::biPercent, nullptr, 0, nullptr},
    {16, "BellKeytrack", 0, 0.5f, "Bell Keytracking", &zpTypes::biPercent, nullptr, 0, nullptr},
    {17, "BellDecay", 0, 0.2f, "Bell Decay", &pianoBellDecayType, nullptr, 0, nullptr},
    {18, "BellTune", 0, 0.5f, "Bell Tuning", &pianoBellTuneType, nullptr, 0, nullptr},
    {19, "BellKey2Tune", 0, 1.0f, "Bell Tune Keytracking", &zpTypes::percent, nullptr, 0, nullptr},
    {20, "NoiseOn", 0, 1.0f, "Noise On", &zpTypes::onOff, nullptr, 0, nullptr},
    {21, "NoiseMix", 0, 0.0f, "Noise Mix", &pianoMixType, nullptr, 0, nullptr},
    {22, "NoiseDecay", 0, 0.5f, "Noise Decay", &pianoNoiseDecayType, nullptr, 0, nullptr},
    {23, "NoiseFreq", 0, 0.8f, "Noise Frequency", &pianoNoiseFreqType, nullptr, 0, nullptr},
    {24, "NoiseRand", 0, 0.0f, "Noise Random", &zpTypes::percent, nullptr, 0, nullptr},
    {25, "NoiseFreqKeytrack", 0, 0.5f, "Noise Frequency Keytrack", &zpTypes::percent, nullptr, 0, nullptr},
    {26, "NoiseAttack", 0, 1.0f, "Noise Attack", &pianoNoiseAttackType, nullptr, 0, nullptr},
    {27, "TremoloOn", 0, 1.0f, "Tremolo On", &zpTypes::onOff, nullptr, 0, nullptr},
    {28, "TremoloDepth", 0, 0.0f, "Tremolo Depth", &zpTypes::percent, nullptr, 0, nullptr},
    {29, "TremoloSync", 0, 1.0f, "Tremolo Sync", &zpTypes::onOff, nullptr, 0, nullptr},
    {30, "TremoloRate", 0, 0.78f, "Tremolo Rate", &pianoTremoloRateType, nullptr, 0, nullptr},
    {31, "TremoloMode", 0, 1.0f, "Tremolo Mode", &pianoTremoloModeType, nullptr, 0, nullptr},
    {32, "Polyphony", 0, 0.25f, "Polyphony", &pianoPolyphonyType, nullptr, 3, nullptr},
};

// One period of a sine-like wave over u in -1..1.
inline float pianoWave(float u) { return u + u * u * u * (0.5f * u * u - 1.5f); }

// These are byte offsets of the floats that a 0x60 note-on carries, so such a message must hold at
// least 48 bytes.
constexpr int32_t kPianoPanAt = 32;
constexpr int32_t kPianoBrightnessAt = 36;
constexpr int32_t kPianoDecayAt = 40;
constexpr int32_t kPianoGateAt = 44;

// memcpy allows an unaligned read. A NaN or infinite value is replaced by the caller's fallback
// before any clamping happens.
float pianoFloatAt(const uint8_t* event, int32_t at, float fallback) {
    float v;
    std::memcpy(&v, event + at, sizeof v);
    return std::isfinite(v) ? v : fallback;
}

// Voices are reached through as<Voice>() on pooled storage, so the piano voice must fit in that
// storage.
static_assert(fitsInPoolVoice<ElectricPianoModel::Voice>, "the piano voice lives in a pool voice");

} // namespace

ElectricPianoModel::ElectricPianoModel(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), random_(rux::platform::nextInstanceSeed()) {
    // The tremolo must exist before prepare runs, because prepare and setParameter use tremolo_
    // without checking it.
    tremolo_ = std::make_unique<VintageTremolo>(this, streamInfo);
    setParameterTable(kElectricPianoRows, kRowCount, kRowCount);
    randomizer_ = std::make_unique<ElectricPianoRandomizer>(this);
    // The voices come from the owning patch's pool.
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    setPriority(1);
    // Runs last, so the sample rate, noise buffers and all derived row values are set before the
    // first block.
    prepare(streamInfo);
}

// Returns any voices still playing to the pool.
ElectricPianoModel::~ElectricPianoModel() { freeEveryVoice(); }

// Each voice is unlinked and its nextInUser cleared before freeVoice, so the pool never receives a
// voice that still links into this list.
void ElectricPianoModel::freeEveryVoice() {
    while (VyVoice* v = voiceHead) {
        voiceHead = v->nextInUser;
        v->nextInUser = nullptr;
        freeVoice(v);
    }
}

// ---------------------------------------------------------------------------
// Parameters

void ElectricPianoModel::setParameter(int32_t index, float normalised) {
    // Out-of-range rows are ignored. This also keeps the shift in the default case below 64.
    if (index < 0 || index >= kRowCount) return;
    // NaN or infinity becomes 0 and is then clamped into 0..1.
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    // The counter is bumped on every accepted call, even when the value is unchanged.
    changeCounter_.fetch_add(1, std::memory_order_relaxed);
    // The tremolo's settings go straight to it (it accepts them from any thread).
    switch (index) {
    case TremoloOn:
    // Tremolo slot 0 gets On × Depth, so changing either row resends the product. For example, on
    // 1 with depth 0.6 sends 0.6, and on 0 sends 0.
    case TremoloDepth: tremolo_->setParameter(0, valueOf(TremoloOn) * valueOf(TremoloDepth)); break;
    case TremoloSync:
        // After the sync flag changes, the current rate is sent again so that slot 2 is set under
        // the new sync state.
        tremolo_->setParameter(1, normalised);
        tremolo_->setParameter(2, valueOf(TremoloRate));
        break;
    case TremoloRate: tremolo_->setParameter(2, normalised); break;
    case TremoloMode: tremolo_->setParameter(5, normalised); break;
    // All other rows only set their bit. The release store pairs with the acquire exchange in
    // applyPending, so the audio thread sees the new value. Tremolo rows never set a bit and never
    // reach applyRow.
    default: pending_.fetch_or(uint64_t{1} << index, std::memory_order_release); break;
    }
    // This is called after every accepted change, including the ones prepare makes for every row.
    if (randomizer_) randomizer_->endSeries();
}

const ParameterInfo* ElectricPianoModel::getParameterInfo(int32_t index) {
    // For the rate row, this returns the tremolo's own info for its slot 2 instead of
    // pianoTremoloRateType.
    if (index == TremoloRate && tremolo_) return tremolo_->getParameterInfo(2);
    return zpDSP::getParameterInfo(index);
}

void ElectricPianoModel::applyPending() {
    // A relaxed load skips the atomic exchange when nothing is pending. The exchange clears all
    // bits at once, so a bit set after it stays for the next call.
    uint64_t rows = pending_.load(std::memory_order_relaxed) ? pending_.exchange(0, std::memory_order_acquire) : 0;
    // Walks the bits from lowest to highest. For example, rows = 0b1010 applies rows 1 and 3, and
    // the loop stops as soon as no bits remain.
    for (int32_t i = 0; rows != 0; ++i, rows >>= 1)
        if (rows & 1u) applyRow(i);
}

// Converts one row into audio-thread fields. Several of them are per-sample multipliers that
// depend on sampleRate_, which is why prepare reapplies every row.
void ElectricPianoModel::applyRow(int32_t index) {
    const float x = valueOf(index);
    const float sr = sampleRate_;
    switch (index) {
    case PickupOn: pickupOn_ = x; break;
    case PickupType: pickupType_ = x; break;
    case Decay: decay_ = x; break;
    case AttackVelo: attackVelo_ = x; break;
    case BellKey2Tune: bellKey2Tune_ = x; break;
    case VeloToLevel: veloToLevel_ = x; break;
    case VeloToCharacter: veloToCharacter_ = x; break;
    case NoiseRand: noiseRandom_ = x; break;
    case NoiseFreq: noiseFreq_ = x; break;
    case NoiseFreqKeytrack: noiseFreqKeytrack_ = x; break;
    // The value is inverted. Hard settings give a high attackSetting_, which selects peak mode in
    // startVoice. For example, x = 0.2 gives 0.8, and with attackVelo_ at 0 this gives a peak of 1
    // + 8 × 0.3 = 3.4. Soft settings such as x = 0.75 give 0.25, which selects the ramp.
    case Attack: attackSetting_ = 1.0f - x; break;
    case NoiseAttack: noiseAttackSetting_ = 1.0f - x; break;
    // This is the per-sample decay of the peak gain toward 1. The rate is 44·e^(2.3 − 2.3x) per
    // second, so x = 1 gives a time constant near 23 ms and x = 0 gives one near 2.3 ms.
    case AttackMode: peakCoefficient_ = std::exp(-44.0f * std::exp(2.3f - 2.3f * x) / sr); break;
    // The rate is e^(6 − 6x) per second. x = 1 gives a time constant of about 1 s, and x = 0 gives
    // about 2.5 ms.
    case Release: releaseCoefficient_ = std::exp(-std::exp(6.0f - 6.0f * x) / sr); break;
    case BellDecay: bellDecay_ = std::exp(-0.75f * std::exp(6.0f - 6.0f * x) / sr); break;
    case NoiseDecay: noiseDecay_ = std::exp(-std::exp(5.0f - 5.0f * x) / sr); break;
    case BellOn:
    case BellMix:
    // With m² × on scaling both gains, p = 0 gives dry 2.5 and pickup 0, p = 0.5 gives dry 2.5 and
    // pickup 1, and p = 1 gives dry 0 and pickup 1.
    case BellPUMix: {
        const float p = valueOf(BellPUMix), m = valueOf(BellMix), on = valueOf(BellOn);
        bellDry_ = (p > 0.5f ? 2.5f - 5.0f * (p - 0.5f) : 2.5f) * m * m * on;
        bellPickup_ = m * m * on * (p >= 0.5f ? 1.0f : 2.0f * p);
        break;
    }
    // Maps 0..1 onto −1..1. startVoice reads the sign to choose its keytrack branch.
    case BellKeytrack: bellKeytrack_ = 2.0f * x - 1.0f; break;
    // Rounds to the nearest semitone. For example, x = 0.5 gives 30.5, which truncates to 30.
    case BellTune: bellTune_ = std::clamp(static_cast<int32_t>(x * 60.0f + 0.5f), 0, 60); break;
    case NoiseOn:
    case NoiseMix: {
        const float m = valueOf(NoiseMix);
        // Full mix with noise on gives a gain of 3. startVoice only enables noise when the gain
        // exceeds 0.01, which means m above about 0.058.
        noiseGain_ = 3.0f * m * m * valueOf(NoiseOn);
        break;
    }
    case Polyphony: {
        const int32_t n = std::clamp(static_cast<int32_t>(x * 47.0f + 0.5f) + 1, 1, 48);
        setMaxVoices(n);
        // The flag makes the next process call free every voice. The first prepare clears it
        // again.
        if (n != polyphony_) polyphonyChanged_ = true;
        polyphony_ = n;
        break;
    }
    default: break;
    }
}

// Only the tremolo uses transport changes.
void ElectricPianoModel::transportChanged(uint32_t transportFlags, double value) {
    tremolo_->transportChanged(transportFlags, value);
}

bool ElectricPianoModel::prepare(zpStreamInfo* streamInfo) {
    tremolo_->prepare(streamInfo);
    // Voices are freed before the rate changes, because their increments and coefficients were
    // computed for the old rate.
    freeEveryVoice();
    zpDSP::prepare(streamInfo);
    // This block size is used when no stream info is available.
    int32_t block = 512;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A non-finite or non-positive rate keeps the previous sampleRate_.
        if (std::isfinite(rate) && rate > 0.0f) sampleRate_ = rate;
        block = info->getBlockSize();
    }
    inverseRate_ = 1.0f / sampleRate_;
    // Per-sample fade for stopped voices, at 400 per second. At 48 kHz this is about 0.9917.
    stolenFade_ = std::exp(-400.0f * inverseRate_);
    // The noise buffers hold one prepared block of four slots; longer blocks render in parts.
    const int32_t frames = std::clamp(block, 64, 8192);
    // The buffers are only reallocated when the size changes, so repeated prepares with the same
    // block size keep them.
    if (frames != noiseFrames_) {
        noise_[0] = std::make_unique<float[]>(static_cast<size_t>(frames) * 4);
        noise_[1] = std::make_unique<float[]>(static_cast<size_t>(frames) * 4);
        noiseFrames_ = frames;
    }
    // polyphony_ can only be 0 before the Polyphony row has been applied, because that row always
    // sets it to at least 1.
    const bool firstPrepare = polyphony_ == 0;
    // Sends every row through setParameter again. This pushes the tremolo values and marks all
    // other rows pending, and applyPending then recomputes them with the new rate.
    for (int32_t i = 0; i < kRowCount; ++i) setParameter(i, getParameter(i));
    applyPending();
    // On the first prepare, setting the initial polyphony does not cause a wipe of all voices on
    // the first block.
    if (firstPrepare) polyphonyChanged_ = false;
    return true;
}

// ---------------------------------------------------------------------------
// Data

const void* ElectricPianoModel::getData(int32_t id, int32_t* size) {
    // Callers may pass a null size. The writes then go to a local variable.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    if (id == rux::fourCC("CADi")) {
        n = static_cast<int32_t>(sizeof displayRecord_);
        return displayRecord_;
    }
    if (id == rux::fourCC("CADs")) {
        // Copies the level most recently stored by process, in the range 0..16, into a member, so
        // the returned pointer stays valid after the call.
        displayAnswer_ = display_.load(std::memory_order_relaxed);
        return &displayAnswer_;
    }
    if (id == rux::fourCC("rand")) {
        // Returns the randomizer object itself, with its declared data size.
        n = AbstractRandomizerModel::kDataSize;
        return randomizer_.get();
    }
    // Unknown ids give a null pointer and a size of 0.
    n = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Voices (audio thread)

void ElectricPianoModel::stopVoice(VyVoice* voice, int* report) {
    // A null voice is ignored. report receives the note and the state from before the stop.
    if (!voice) return;
    if (report) {
        report[0] = voice->note;
        report[1] = voice->state;
    }
    voice->state = 0;
    // With state 0, renderVoice only fades the last output sample by this factor until it drops
    // below 1e-6. After that, process frees the voice.
    voice->as<Voice>()->fade = stolenFade_;
}

bool ElectricPianoModel::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Pending rows are applied first, so a new note uses the latest settings.
    applyPending();
    const uint8_t kind = message[0] & 0xF0;
    // The key is transposed before it is used for both note-on and note-off, so it can fall
    // outside 0..127.
    const int32_t key = (message[1] & 0x7F) + kTranspose;
    switch (kind) {
    // Kinds 0x10 and 0x60 are treated as note-on. Only 0x60 carries pan, brightness, decay and
    // gate floats.
    case 0x10:
    case 0x60:
    case 0x90: {
        const int32_t velocity = message[2] & 0x7F;
        // A note-on with velocity 0 falls through to the note-off handling.
        if (velocity != 0) {
            float pan = 0.5f, brightness = 1.0f, decayScale = 1.0f;
            if (kind == 0x60) {
                // A negative gate drops the event and reports it as unhandled.
                if (pianoFloatAt(message, kPianoGateAt, 0.0f) < 0.0f) return false;
                pan = std::clamp(pianoFloatAt(message, kPianoPanAt, 0.5f), 0.0f, 1.0f);
                brightness = std::clamp(pianoFloatAt(message, kPianoBrightnessAt, 1.0f), 0.0f, 4.0f);
                decayScale = std::clamp(pianoFloatAt(message, kPianoDecayAt, 1.0f), 0.0f, 4.0f);
            }
            // An out-of-range key is consumed, returning true, but starts no voice.
            if (key >= 0 && key <= 127) startVoice(key, velocity, pan, decayScale, brightness);
            return true;
        }
        [[fallthrough]];
    }
    case 0x80:
        // Every sounding voice on the key switches to the release coefficient and state 1. Voices
        // already fading after a stop (state 0) are skipped.
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            Voice* d = v->as<Voice>();
            if (d->key == key && v->state > 0) {
                d->decayMultiplier = releaseCoefficient_;
                v->state = 1;
            }
        }
        return true;
    case 0x20: {
        // The float at offset 4 is a bend in semitones. exp(st × ln2/12) equals 2^(st/12), so 12
        // semitones doubles the pitch.
        const float semitones = std::clamp(pianoFloatAt(message, 4, 0.0f), -96.0f, 96.0f);
        for (VyVoice* v = voiceHead; v; v = v->nextInUser)
            if (v->as<Voice>()->key == key) v->as<Voice>()->noteBend = std::exp(semitones * 0.0577622f);
        return true;
    }
    case 0x30: {
        VyPatch::TuningEvent event;
        // The event is copied out byte-wise, so the message must be at least sizeof(TuningEvent)
        // long.
        std::memcpy(&event, message, sizeof event);
        const float position = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        const float offset = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
        // Positive positions use the up range and all others use the down range. For example, a
        // range of 2, position 0.5 and offset 0 give 2^(1/12) ≈ 1.0595.
        const float range = static_cast<float>(position > 0.0f ? event.bendRangeUp : event.bendRangeDown);
        // New voices start at this ratio, and playing voices glide toward it in renderVoice.
        bendRatio_ = std::exp2((range * position + offset) / 12.0f);
        return true;
    }
    case 0xB0: {
        // All notes off releases every voice, all sound off cuts it.
        const int32_t controller = message[1] & 0x7F;
        // Controller 123 releases voices the way a note-off does. Controller 120 stops every voice
        // into the short fade.
        if (controller == 123) {
            for (VyVoice* v = voiceHead; v; v = v->nextInUser)
                if (v->state > 0) {
                    v->as<Voice>()->decayMultiplier = releaseCoefficient_;
                    v->state = 1;
                }
        } else if (controller == 120) {
            for (VyVoice* v = voiceHead; v; v = v->nextInUser) stopVoice(v, nullptr);  // the stolen voice's fade
        }
        return true;
    }
    default: return false;
    }
}

void ElectricPianoModel::startVoice(int32_t key, int32_t velocity, float pan, float decayScale, float brightness) {
    // When the pool returns no voice, the note is dropped.
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    Voice& v = *pooled->as<Voice>();
    const float sr = sampleRate_;
    const float n = static_cast<float>(key);
    pooled->note = key;
    v.key = key;
    // Pan 0.5 gives each side 0.5, and pan 1 gives left 1 and right 0.
    v.leftGain = pan;
    v.rightGain = 1.0f - pan;
    v.noteBend = 1.0f;
    v.bendTarget = v.bend = bendRatio_;
    v.tinePhase = 0.5f;
    // The phase wraps over a span of 2, so the frequency is increment × sr / 2. For key 69 at 48
    // kHz the increment is 0.01833, which gives 440 Hz.
    v.tineIncrement = 880.0f * std::exp2((n - 69.0f) / 12.0f) / sr;
    v.bellPhase = 0.0f;
    // The bell follows the key by the bellKey2Tune_ fraction, plus bellTune_ semitones. With
    // bellKey2Tune_ at 0, its pitch is the same on every key.
    v.bellIncrement = 880.0f * std::exp2((bellKey2Tune_ * (n - 69.0f) + static_cast<float>(bellTune_)) / 12.0f) / sr;

    const float r = bellKeytrack_;
    // For example, r = 1 on key 60 gives 1 − 36 × 2/103 ≈ 0.30. For r = −1 on key 40, the result
    // is 1 − 30 × 2/70 ≈ 0.14.
    float k = r >= 0.0f ? 1.0f - r * (n - 24.0f) * (key <= 24 ? 0.5f / 103.0f : 2.0f / 103.0f)
                        : 1.0f + (70.0f - n) * r * (key >= 70 ? 0.5f / 70.0f : 2.0f / 70.0f);
    k = std::max(k, 0.0f);
    // Only attenuation is squared, so 0.30 becomes about 0.09 while boosts above 1 stay linear.
    if (k < 1.0f) k *= k;
    v.bellDry = k * bellDry_;
    v.bellPickup = k * bellPickup_;
    // The bell is skipped when both of its gains are at most 0.01.
    v.bellActive = v.bellDry > 0.01f || v.bellPickup > 0.01f;

    const float vel = static_cast<float>(velocity);
    // The velocity curve maps velocity 127 to almost exactly 1 and velocity 64 to about 0.41.
    const float vc = 0.0048664f * vel * (1.0f + 0.0048664f * vel);
    // attackVelo_ lowers the attack setting for softer notes. At full velocity, a equals
    // attackSetting_.
    const float a = attackSetting_ * (1.0f - (1.0f - vc) * attackVelo_);
    // Peak mode starts the gain above 1 and decays it toward 1. Ramp mode rises linearly from
    // rampStep to 1 over up to 0.2 × sr samples, which is about 200 ms when a = 0.
    if (a >= 0.5f) {
        v.attackMode = 1;
        v.peak = 1.0f + 8.0f * (a - 0.5f);
        v.ramp = v.rampStep = 1.0f;
    } else {
        const float t = (0.5f - a) * 2.0f;
        v.attackMode = 0;
        v.rampStep = v.ramp = 1.0f / (t * t * t * t * 0.2f * sr + 1.0f);
        v.peak = 1.0f;
    }
    const float y = 1.0f - noiseAttackSetting_;
    // The noise ramp works the same way, with a maximum length of 0.1 s.
    v.noiseRampStep = v.noiseRamp = 1.0f / (y * y * y * y * 0.1f * sr + 1.0f);

    // For example, veloToLevel_ 0.3 with vc 0.41 gives 0.12 + 0.7 ≈ 0.82.
    const float level = veloToLevel_ * vc + (1.0f - veloToLevel_);
    // The floor of 1e-3 keeps the division by character below finite. The amplitude starts at
    // character² while the pan gains are divided by character.
    const float character = std::max(veloToCharacter_ * vc + 0.5f * (1.0f - veloToCharacter_), 1e-3f);
    v.level = level;
    v.leftGain *= level / character;
    v.rightGain *= level / character;
    v.amplitude = v.start = character * character;

    // j is 1 at key 60 and grows above it, which shortens the decay. decayScale from the event
    // scales the decay setting inside the exponent.
    const float j = std::exp(0.05f * valueOf(DecayKeytrack) * (n - 60.0f));
    v.decayMultiplier = std::max(1.0f - j * (1.0f - std::exp(-0.3f * std::exp(5.5f - 5.5f * decayScale * decay_) / sr)), 0.0f);
    v.bellEnvelope = 1.0f;
    v.bellDecay = bellDecay_;

    const float h = valueOf(PickupHeight);
    const float distance = valueOf(PickupDistance);
    const float offset = 0.07f * h * h;
    // With brightness 1, nb equals distance. With brightness 0, nb is 1 for any distance.
    const float nb = std::max(1.0f - (1.0f - distance) * brightness, 0.0f);
    // PickupKeytrack scales the distance term around key 48, where the factor is 1.
    const float b = (0.1f * nb * nb * nb + 0.002f) * std::exp(0.15f * valueOf(PickupKeytrack) * (n - 48.0f));
    v.magneticOffset = offset;
    v.staticOffset = 0.7f * offset;
    v.distance = b;
    v.staticDistance = 0.25f * b;
    v.staticGain = (0.2f * b + 0.002f) * (1.0f - pickupType_) * pickupOn_ * pickupOn_;
    v.magneticGain = b * pickupType_ * pickupOn_ * pickupOn_;
    // a² is 0.0049h⁴, so the tracker starts at the magnetic curve's value at zero displacement,
    // and the first sample produces no step. The static term is 0 there, so its tracker starts at
    // 0.
    v.magneticTracker = -1.0f / (0.0049f * h * h * h * h + b);
    v.staticTracker = 0.0f;

    v.noiseActive = noiseGain_ > 0.01f;
    v.noiseGain = noiseGain_;
    if (v.noiseActive) {
        // Limited to 1: above it the one-pole filter would ring and grow.
        v.noiseCoefficient = std::min(
            880.0f * std::exp(noiseFreqKeytrack_ * 0.0577622f * (n - 69.0f) + 3.3f * noiseFreq_) / sr, 1.0f);
        v.noiseEnvelope = 1.0f;
        v.noiseDecay = noiseDecay_;
        v.noiseA = v.noiseB = 0.0f;
        v.redrawPhase = 0.0f;
        v.noiseRandom = noiseRandom_;
        // With noiseRandom_ at 0 the factor is exactly 1.
        v.randomFactor = noiseRandom_ * static_cast<float>(random_.next()) / 32767.0f + 1.0f - noiseRandom_;
    }
    v.lastLeft = v.lastRight = 0.0f;
    v.fade = stolenFade_;
    // renderVoice refreshes this priority after every chunk as the amplitude decays.
    pooled->priority = pooled->basePriority + v.amplitude;
}

// Adds one voice into the buffers and returns false once it is inaudible, so that process frees
// it.
bool ElectricPianoModel::renderVoice(Voice& v, float* left, float* right, int32_t frames, int32_t noiseSlot) {
    // At 48 kHz, a stopped voice starting from 0.5 needs about 1575 samples, roughly 33 ms, to
    // fall below 1e-6.
    if (v.state == 0) {
        float l = v.lastLeft, r = v.lastRight;
        const float f = v.fade;
        for (int32_t i = 0; i < frames; ++i) {
            l *= f;
            r *= f;
            left[i] += l;
            right[i] += r;
        }
        v.lastLeft = l;
        v.lastRight = r;
        return std::fabs(l) >= 1e-6f || std::fabs(r) >= 1e-6f;
    }
    // The pitch bend glides with a one-pole filter at 200 per second and snaps to the target when
    // it is within 1e-5.
    const float smoothing = 200.0f * inverseRate_;
    const float target = bendRatio_ * v.noteBend;
    // An increment above 1 means a bell frequency above half the sample rate, so the bell is
    // dropped.
    if (v.bellIncrement > 1.0f) v.bellActive = false;
    const bool bell = v.bellActive;
    const bool noise = v.noiseActive;
    const float redrawRate = 20.0f * inverseRate_;
    // Each noise voice reads its own slot with a stride of 4.
    const float* noiseA = noise_[0].get() + noiseSlot;
    const float* noiseB = noise_[1].get() + noiseSlot;
    const float a = v.magneticOffset, staticOffset = v.staticOffset, b = v.distance, staticDistance = v.staticDistance;
    float g = 1.0f;
    float l = 0.0f, r = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        v.bend += (target - v.bend) * smoothing;
        if (std::fabs(target - v.bend) < 1e-5f) v.bend = target;
        const float o = v.bend;
        float q = 0.0f;
        if (bell) {
            v.bellPhase += v.bellIncrement * (1.0f + (1.0f - o) * bellKey2Tune_);
            if (v.bellPhase > 1.0f) v.bellPhase -= 2.0f;
            q = pianoWave(v.bellPhase) * v.amplitude * v.bellEnvelope;
        }
        v.tinePhase += o * v.tineIncrement;
        if (v.tinePhase > 1.0f) v.tinePhase -= 2.0f;
        float nA = 0.0f, nB = 0.0f;
        if (noise) {
            v.redrawPhase += redrawRate;
            if (v.redrawPhase > 1.0f) {
                v.redrawPhase -= 1.0f;
                v.randomFactor =
                    v.noiseRandom * static_cast<float>(random_.next()) / 32767.0f + 1.0f - v.noiseRandom;
            }
            // One-pole lowpass filters of the noise. Their coefficients shrink with noiseDecay, so
            // the noise darkens as it fades.
            v.noiseA += (noiseA[i * 4] - v.noiseA) * v.noiseCoefficient;
            v.noiseB += (noiseB[i * 4] - v.noiseB) * v.noiseCoefficient;
            const float amount = v.amplitude * v.noiseEnvelope * v.noiseRamp * v.noiseGain * v.randomFactor;
            nA = v.noiseA * amount;
            nB = v.noiseB * amount;
            v.noiseEnvelope *= v.noiseDecay;
            v.noiseCoefficient *= v.noiseDecay;
            if (v.noiseRamp < 1.0f) v.noiseRamp += v.noiseRampStep;
        }
        if (bell) v.bellEnvelope *= v.bellDecay;
        if (v.attackMode == 1) {
            if (v.peak > 1.0f) v.peak *= peakCoefficient_;
            g = v.peak;
        } else {
            if (v.ramp < 1.0f) v.ramp += v.rampStep;
            g = v.ramp;
        }
        // x and the copy y, shifted a quarter period, are the tine positions fed to the pickup
        // curves. y is taken after the amplitude decays.
        const float x = pianoWave(v.tinePhase) * v.amplitude + v.bellPickup * q;
        v.amplitude *= v.decayMultiplier;
        const float shifted = v.tinePhase > 0.5f ? v.tinePhase - 1.5f : v.tinePhase + 0.5f;
        const float y = pianoWave(shifted) * v.amplitude + v.bellPickup * q;
        const float sx = x + staticOffset;
        const float s = y / (sx * sx + staticDistance) - v.staticTracker;
        // The trackers move 1% per sample toward each curve's output, so s and m carry only the
        // deviation from their running average.
        v.staticTracker += 0.01f * s;
        const float my = y + a;
        const float m = -1.0f / (my * my + b) - v.magneticTracker;
        v.magneticTracker += 0.01f * m;
        const float mix = (m * v.magneticGain + s * v.staticGain + q * v.bellDry) * g;
        // In peak mode the noise ignores g. In ramp mode it rises with the ramp.
        const float wa = v.attackMode == 1 ? 0.8f : 0.8f * g;
        const float wb = v.attackMode == 1 ? 0.2f : 0.2f * g;
        // The two noise streams are cross-mixed at 0.8/0.2, so left and right differ.
        l = (wa * nA + wb * nB + mix) * v.leftGain;
        r = (wa * nB + wb * nA + mix) * v.rightGain;
        left[i] += l;
        right[i] += r;
    }
    v.lastLeft = l;
    v.lastRight = r;
    // The voice's activity is the largest value over all voices, collected in activity_ and reset
    // by process each block.
    const float e = 1.0f - (v.amplitude / v.start) * g * v.level;
    activity_ = std::max(activity_, 1.0f - e * e);
    v.priority = v.amplitude + v.basePriority;
    // The bell and noise stop being computed once their envelopes fall below 1e-6.
    if (v.noiseEnvelope < 1e-6f) v.noiseActive = false;
    if (v.bellEnvelope < 1e-6f) v.bellActive = false;
    return v.amplitude > 1e-6f;
}

int32_t ElectricPianoModel::process(const ProcessBlockArgs& args) {
    // The envelopes decay toward zero, so denormals are flushed for the whole block.
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    applyPending();
    if (polyphonyChanged_) {
        // A polyphony change drops every voice before rendering.
        freeEveryVoice();
        polyphonyChanged_ = false;
    }
    // The reset happens before the early return, but that return skips the display store.
    activity_ = 0.0f;
    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    if (voiceHead) {
        // Voices add into the outputs, so the outputs are not marked silent.
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        int32_t slot = 0;
        for (int32_t done = 0; done < frames;) {
            // For example, 1000 frames with 512-frame buffers render as 512 and then 488 frames.
            const int32_t chunk = std::min(frames - done, noiseFrames_);
            // Fresh noise for as many slots as voices with noise, at most four.
            int32_t slots = 0;
            // Counts the noise voices, up to four. Only that many slots get fresh noise for this
            // chunk.
            for (VyVoice* v = voiceHead; v && slots < 4; v = v->nextInUser)
                slots += v->as<Voice>()->noiseActive && v->state > 0 ? 1 : 0;
            for (int32_t s = 0; s < slots; ++s)
                for (int32_t i = 0; i < chunk; ++i) {
                    noise_[0][static_cast<size_t>(i * 4 + s)] = static_cast<float>(random_.next()) * 6.10370189e-5f - 1.0f;
                    noise_[1][static_cast<size_t>(i * 4 + s)] = static_cast<float>(random_.next()) * 6.10370189e-5f - 1.0f;
                }
            slot = 0;
            // Holding a pointer to the link lets a finished voice be unlinked without keeping a
            // previous pointer.
            VyVoice** link = &voiceHead;
            while (*link) {
                VyVoice* pooled = *link;
                Voice& v = *pooled->as<Voice>();
                const int32_t voiceSlot = slot;
                // Slots are assigned in the same order as the count above, so the first four noise
                // voices get distinct slots and a fifth reuses slot 0.
                if (v.noiseActive && v.state > 0) slot = (slot + 1) % 4;
                if (renderVoice(v, left + done, right + done, chunk, voiceSlot)) {
                    link = &pooled->nextInUser;
                    continue;
                }
                *link = pooled->nextInUser;
                pooled->nextInUser = nullptr;
                freeVoice(pooled);
            }
            done += chunk;
        }
        // These flags are only cleared when voices are still alive after rendering.
        if (voiceHead && args.flags) *args.flags &= ~(BlockFlags::InputSilent | BlockFlags::ClearOutputs);
    }
    // Activity 0..1 becomes 0..16. For example, 0.5 gives 8.5, which truncates to 8.
    display_.store(static_cast<int32_t>(16.0f * activity_ + 0.5f), std::memory_order_relaxed);
    float* buffers[2] = {args.outputs[0], args.outputs[1]};
    // The tremolo processes the whole block in place, from the same offset.
    tremolo_->process(ProcessBlockArgs{buffers, buffers, frames, args.flags, args.offset});
    return 0;
}

// Builds the model under the given parent node.
zpDSP* createElectricPianoModel(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ElectricPianoModel>(parent, streamInfo);
}

} // namespace Rux::Vy
