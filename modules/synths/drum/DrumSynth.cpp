/*
 * Turns normalised parameter values into per-layer drum settings, starts, releases and glides
 * voices from note messages, and renders them into a stereo block. Writes through setParameter
 * only mark a bit in dirty_; applyPending, run at the start of each block and each MIDI event,
 * converts the marked rows through applyRow and convertLayerRow, while setNow converts at once for
 * macros, presets and chained rows. A note is rendered while being captured (renderState 0),
 * rendered plainly (1) or replayed from the capture (3), and a capture cut short goes on in the
 * fade voice (2), which idle advances. Presets, model loads, content hand-over and pitch text pass
 * between process and idle through atomics, and slotOwner_ ties each pooled voice to one local
 * Voice record.
 */
#include "modules/synths/drum/DrumSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Parameter row that switches each layer on, indexed by layer number; drumLayerOfOnRow maps a row
// back to its layer, and applyPreset switches every one off before loading.
constexpr int32_t kDrumOnRows[kDrumLayerCount] = {16, 253, 44, 79, 109, 144, 174, 193, 212, 231};
// Upper bounds, in characters, for the stored name and path text; a content root must leave 64
// characters of the path limit free.
constexpr int32_t kDrumNameLimit = 511;
constexpr int32_t kDrumPathLimit = 4096;

inline float drumSquare(float v) { return v * v; }

// exp(-0.3 exp(a - b v) / rate): the decay factors of the layer tables.
inline float drumDecayFactor(float a, float b, float v, float rate) { return std::exp(-0.3f * std::exp(a - b * v) / rate); }

// 1 - exp(-exp(8.16 - x 9.21) T), the exponent in double precision.
inline float drumSpeedCoefficient(double x, double inverseRate) {
    // Larger x gives a slower coefficient: at 48 kHz, x = 0 gives exp(8.16) ≈ 3498, times 1/48000
    // ≈ 0.073, so about 0.070; x = 1 gives exp(-1.05) ≈ 0.35, so about 7.3e-6.
    return static_cast<float>(1.0 - std::exp(-std::exp(8.16 - x * 9.21) * inverseRate));
}

inline float drumSanitise(float v) {
    // Every comparison with NaN is false, so NaN lands here with the negatives; the result is
    // always within 0..1.
    if (!(v >= 0.0f)) return 0.0f;  // NaN and negatives
    return v > 1.0f ? 1.0f : v;
}

inline int32_t drumLayerOfOnRow(int32_t index) {
    // Linear search over the layer table; rows that switch no layer give -1.
    for (int32_t l = 0; l < kDrumLayerCount; ++l)
        if (kDrumOnRows[l] == index) return l;
    return -1;
}

// A macro target may move any layer row and the level and velocity rows;
// the selectors, the macros themselves and the velocity target would feed
// back into the macro mapping.
inline bool drumMacroTargetAllowed(int32_t param) {
    // Rows 0, 1, 5 and the macro rows 8 to 15 are refused by this test.
    return (param >= 16 && param < kDrumParameterCount) || param == 2 || param == 3 || param == 4 || param == 6 ||
           param == 7;
}

} // namespace

// Releases each non-null item up to itemCount; the set owns one reference per item.
DrumContentSet::~DrumContentSet() {
    for (int32_t i = 0; i < itemCount; ++i)
        if (items[i]) items[i]->release();
}

// Builds per-instrument copies of row 1 and per-range copies of rows 46 and 111 so
// getParameterInfo can return a type that matches the current instrument or frequency range,
// allocates the voice records, fade voice and preset record, joins the owning patch's voice
// accounting and content store, sets the default name, and converts every row through prepare.
DrumSynth::DrumSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), random_(rux::platform::nextInstanceSeed()) {
    const ParameterInfo* table = drumParameterTable();
    setParameterTable(table, kDrumPublicParameterCount, kDrumParameterCount);
    for (int32_t i = 0; i < kDrumInstrumentCount; ++i) {
        // Same row as 1 but with the model list of instrument i.
        modelRows_[i] = table[1];
        modelRows_[i].type = drumModelListType(i);
    }
    for (int32_t l = 0; l < 2; ++l)
        for (int32_t t = 0; t < 2; ++t) {
            // Layer 0 copies row 46 and layer 1 row 111; t picks the low or high frequency range
            // selected by rows 47 and 112.
            modalFreqRows_[l][t] = table[l == 0 ? 46 : 111];
            modalFreqRows_[l][t].type = drumModalFrequencyType(t == 1);
        }
    slots_ = std::make_unique<Voice[]>(kVoiceSlots);
    fadeVoice_ = std::make_unique<Voice>();
    pendingPreset_ = std::make_unique<DrumPresetRecord>();
    if (VyPatch* patch = owningPatchOf(parent)) {
        attach(&patch->voiceAccounting);
        store_ = patch->contentStore;
    }
    setPriority(1);
    setMaxVoices(2);
    // Eight bytes count the terminator; setData routes this through setNameText, which notifies
    // the observer of the name.
    setData(kDrumDataName, "Default", 8);
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, kDrumDataPath, 0.0f, nullptr, 0);
    // Must come after the voice records exist, since prepare releases voices and converts every
    // row at the current sample rate.
    prepare(streamInfo);
}

DrumSynth::~DrumSynth() {
    // Voices go back to the pool before the content sets they may point at are deleted.
    releaseAllVoices();
    delete content_.exchange(nullptr);
    // Each retired set sits in a singly linked list; the node and the set it holds are both
    // deleted.
    while (retired_) {
        RetiredSet* next = retired_->next;
        delete retired_->set;
        delete retired_;
        retired_ = next;
    }
}

// ---------------------------------------------------------------------------
// Parameters

void DrumSynth::markRow(int32_t index) {
    // Word index is index / 32 and bit index % 32: row 44 sets bit 12 of word 1. The release order
    // pairs with the acquire exchange in applyPending.
    dirty_[index >> 5].fetch_or(1u << (index & 31), std::memory_order_release);
}

void DrumSynth::setParameter(int32_t index, float normalised) {
    // Marked stale even for an out-of-range index, so the next hit never replays a capture made
    // before this call.
    cacheInvalid_.store(true, std::memory_order_relaxed);
    if (index < 0 || index >= kDrumParameterCount) return;
    const float v = drumSanitise(normalised);
    // Only the stored value changes here; the derived settings follow when applyPending sees the
    // mark.
    zpDSP::setParameter(index, v);
    // The range flags of the two modal layers are set at once so getParameterInfo and the
    // frequency conversion see the new range before the row is converted.
    if (index == 47) x10_[0].store(v > 0.5f, std::memory_order_relaxed);
    if (index == 112) x10_[1].store(v > 0.5f, std::memory_order_relaxed);
    markRow(index);
}

const ParameterInfo* DrumSynth::getParameterInfo(int32_t index) {
    // The instrument is clamped to 0..7 to index modelRows_.
    if (index == 1) return &modelRows_[std::clamp(instrumentType_.load(std::memory_order_relaxed), 0, 7)];
    if (index == 46) return &modalFreqRows_[0][x10_[0].load(std::memory_order_relaxed) ? 1 : 0];
    if (index == 111) return &modalFreqRows_[1][x10_[1].load(std::memory_order_relaxed) ? 1 : 0];
    return zpDSP::getParameterInfo(index);
}

// Same as setParameter but converts on the calling thread without marking the row, so callers such
// as macros and chained rows see the new settings immediately.
void DrumSynth::setNow(int32_t index, float v) {
    cacheInvalid_.store(true, std::memory_order_relaxed);
    if (index < 0 || index >= kDrumParameterCount) return;
    v = drumSanitise(v);
    zpDSP::setParameter(index, v);
    if (index == 47) x10_[0].store(v > 0.5f, std::memory_order_relaxed);
    if (index == 112) x10_[1].store(v > 0.5f, std::memory_order_relaxed);
    // A row already marked dirty is still converted again later, from the same stored value.
    applyRow(index, v);
}

void DrumSynth::applyPending() {
    uint32_t rows[(kDrumParameterCount + 31) / 32];
    bool any = false;
    for (size_t w = 0; w < std::size(rows); ++w) {
        // The cheap load skips the read-modify-write on clean words; the exchange takes and clears
        // a word in one step, so a mark set after it stays for the next call.
        rows[w] = dirty_[w].load(std::memory_order_relaxed) ? dirty_[w].exchange(0, std::memory_order_acquire) : 0;
        any = any || rows[w];
    }
    if (!any) return;
    for (size_t w = 0; w < std::size(rows); ++w) {
        // Each pass clears the lowest set bit; countr_zero gives its position, so rows[1] = 0x1001
        // converts rows 32 and 44.
        for (uint32_t bits = rows[w]; bits; bits &= bits - 1) {
            const int32_t index = static_cast<int32_t>(w * 32) + std::countr_zero(bits);
            // Uses the value stored now, so several writes between calls collapse into one
            // conversion.
            applyRow(index, getParameter(index));
        }
    }
}

void DrumSynth::applyRow(int32_t index, float v) {
    // Rows 8 to 15 are the macro knobs, the on rows are checked before the general layer rows
    // since they also lie at 16 and above, and rows 0 to 7 are the global controls.
    if (index >= 8 && index <= 15) {
        applyMacro(index - 8, v);
    } else if (const int32_t layer = drumLayerOfOnRow(index); layer >= 0) {
        settings_.layerOn[layer] = v > 0.5f;
    } else if (index >= 16) {
        convertLayerRow(index, v);
    } else {
        switch (index) {
        case 0: {
            // Row 0 picks the instrument by step index, clamped to the instruments that exist.
            const int32_t i = std::clamp(drumParameterTable()[0].type->toStepIndex(v), 0, kDrumInstrumentCount - 1);
            instrumentType_.store(i, std::memory_order_relaxed);
            if (i != instrument_) {
                instrument_ = i;
                instrumentShared_.store(i, std::memory_order_relaxed);
                // Outside a restore a new instrument resets the model row to 0; forceModel_ makes
                // case 1 request a load even when the model index was already 0.
                if (!restoring_.load(std::memory_order_acquire)) {
                    forceModel_ = true;
                    setNow(1, 0.0f);
                    forceModel_ = false;
                }
            }
            changedByModule_.store(true, std::memory_order_release);
            break;
        }
        case 1: {
            const zpParameterType* list = drumModelListType(instrument_);
            // Clamped to the model count of the current instrument, floored at 0 so an empty list
            // still gives index 0.
            const int32_t i = std::clamp(list->toStepIndex(v), 0, std::max(drumModelCount(instrument_) - 1, 0));
            if (i != model_ || forceModel_) {
                model_ = i;
                modelShared_.store(i, std::memory_order_relaxed);
                // idle sees this flag and loads the preset once no preset is waiting for the audio
                // side.
                loadRequested_.store(true, std::memory_order_release);
            }
            break;
        }
        // Square law: v = 0.5 gives a gain of 0.5 and v = 1 a gain of 2.
        case 2: settings_.volumeGain = 2.0f * v * v; break;
        case 3: settings_.velocitySensitivity = v; break;
        // Maps 0..1 to a signed depth of -1..1, with 0.5 giving no velocity effect.
        case 4: velocityDepth_ = 2.0f * v - 1.0f; break;
        case 5: {
            // Target 0 means no velocity macro; target t drives macro t - 1 in noteOn.
            const int32_t t = std::clamp(drumParameterTable()[5].type->toStepIndex(v), 0, 8);
            if (t != velocityTarget_) {
                // Before the target changes, every macro is re-applied at its knob value, so rows
                // the velocity had moved return to their macro positions.
                for (int32_t m = 0; m < kDrumMacroCount; ++m) applyMacro(m, getParameter(8 + m));
                velocityTarget_ = t;
            }
            break;
        }
        case 6: oneShot_ = v > 0.5f; break;
        case 7:
            glideOff_ = v < 0.001f;
            // Same curve as drumSpeedCoefficient with x = 0.8 v; v below 0.001 turns glide off
            // altogether.
            glideCoefficient_ = static_cast<float>(1.0 - std::exp(-std::exp(8.16 - 0.8 * v * 9.21) * inverseRate_));
            break;
        default: break;
        }
    }
    // Row 0 never counts as the pitch row; idle rebuilds the text when this flag is set.
    if (index == pitchParameter_ && index > 0) pitchTextDirty_.store(true, std::memory_order_release);
}

// Row blocks: kick 17 to 43, modal layers 45 to 78 and 110 to 143 (65 apart), noise layers 80 to
// 108 and 145 to 173 (65 apart), three sample layers from 175 in steps of 19, tone 232 to 252 and
// the nine kick 254 to 280; rows with no case are ignored.
void DrumSynth::convertLayerRow(int32_t index, float v) {
    const float rate = sampleRate_;
    const double T = inverseRate_;
    if (index >= 17 && index <= 43) {
        DrumKickSettings& k = settings_.kick;
        switch (index) {
        case 17: k.level = drumSquare(v); break;
        case 18: k.hold = 0.5f * v; break;
        // At 48 kHz, v = 0 gives exp(4.95) ≈ 141 × 0.3 / 48000 ≈ 8.8e-4, a factor of about
        // 0.99912; v = 1 gives about 0.99999, so higher values bring the factor closer to 1.
        case 19: k.decay = drumDecayFactor(4.95f, 4.4f, v, rate); break;
        case 20: k.click = v; break;
        case 21: k.bodyFrequency = 30.0f + 50.0f * v; break;
        case 22: k.startFrequency = drumParameterTable()[22].type->toPlain(v); break;
        case 23: {
            // The speed depends on rows 23 and 24 together: v = 0 gives a = 1 and x = 0, the
            // fastest coefficient; v = 1 gives a = 0.58, so 1 - a² ≈ 0.66 before the tweak factor.
            const float a = 1.0f - 0.42f * v;
            const double t = k.pitchTweakValue;
            k.pitchSpeedValue = v;
            k.speed = drumSpeedCoefficient((1.0 - a * a) * (0.7 * t * t + 1.0), T);
            break;
        }
        case 24:
            k.pitchTweakValue = v;
            k.gamma = v * v + 1.0f;
            // The speed is recomputed from row 23 so the result does not depend on which of the
            // two rows is restored first.
            convertLayerRow(23, getParameter(23));
            break;
        case 25: k.attack = drumSquare(v); break;
        case 26: k.punch = drumSquare(v); break;
        case 27: k.rumble = 1.8f * v; break;
        case 28: k.distortion = 0.9f * v; break;
        case 29: k.alternativeShaper = v > 0.5f; break;
        case 30: k.harm2 = drumSquare(v); break;
        case 31: k.harmTrack = v > 0.5f; break;
        case 32: k.harmDecay = drumDecayFactor(4.4f, 3.85f, v, rate); break;
        case 39: k.harm3 = drumSquare(v); break;
        case 40: k.rumbleFadeMs = 100.0f * v; break;
        case 41: k.startDecMs = 50.0f * v; break;
        default: break;
        }
        return;
    }
    if ((index >= 45 && index <= 78) || (index >= 110 && index <= 143)) {
        const int32_t layer = index >= 110 ? 1 : 0;
        // Layer 1 rows are shifted down by 65 to share the layer 0 cases, so 111 is handled as 46.
        const int32_t row = index - (layer ? 65 : 0);
        DrumModalSettings& m = settings_.modal[layer];
        switch (row) {
        case 45: m.level = 0.5f * drumSquare(v); break;
        // The low range spans 30..1000 and the high range 300..10000.
        case 46: m.baseFrequency = x10_[layer].load(std::memory_order_relaxed) ? 300.0f + 9700.0f * v : 30.0f + 970.0f * v; break;
        // Row 47 switches the range, so the frequency row just before it is converted again with
        // its stored value.
        case 47: convertLayerRow(index - 1, getParameter(index - 1)); break;
        case 48: m.decay = drumDecayFactor(4.95f, 4.4f, v, rate); break;
        case 49: m.release = std::exp(-std::exp(4.95f - 3.85f * v) / rate); break;
        case 50:
            // Up to about 0.9 the row sets an attack of 0..0.0009 with no fade-in; above it the
            // attack stays at 0.0009 and the fade-in grows to 0.05 at v = 1.
            if (v < 0.90001f) {
                m.attackTime = v * 0.001f;
                m.fadeInTime = 0.0f;
            } else {
                m.attackTime = 0.0009f;
                m.fadeInTime = (v - 0.9f) * 0.5f;
            }
            break;
        case 51:
            // Start runs from 1 to 32 and the normaliser from 1 to 1/16 as v goes from 0 to 1.
            m.spikeStart = 31.0f * v * v + 1.0f;
            m.spikeNormaliser = 1.0f / (15.0f * v * v + 1.0f);
            break;
        case 52: m.spikeCoefficient = drumSpeedCoefficient(0.6 * v, T); break;
        case 53: m.partialLevel = drumSquare(v); break;
        case 54: m.partialDamping = drumDecayFactor(5.5f, 3.3f, v, rate); break;
        case 55: m.tilt = (2.0f - v * v) * 0.5f; break;
        case 56: m.width = v; break;
        case 57: m.spectrum = v > 0.5f ? 1 : 0; break;
        // Values below 0.01 switch harmonising off with a zero coefficient.
        case 58: m.harmonizeCoefficient = v < 0.01f ? 0.0f : drumSpeedCoefficient(1.0 - v, T); break;
        case 59: m.pitchMultiple = 7.0f * v + 1.0f; break;
        case 60: m.pitchCoefficient = drumSpeedCoefficient(0.65 * v, T); break;
        case 61: m.fm1Amount = 4.0f * v; break;
        case 62: m.fm1Ratio = drumParameterTable()[62].type->toPlain(v); break;
        case 63: m.fm1Shape = v; break;
        case 64: m.fm1Decay = drumDecayFactor(5.5f, 5.5f, v, rate); break;
        case 65: m.fm1Track = v > 0.5f; break;
        case 66: m.fm2Amount = 4.0f * v; break;
        case 67: m.fm2Ratio = drumParameterTable()[67].type->toPlain(v); break;
        case 68: m.fm2Blend = v; break;
        case 69: m.fm2Decay = drumDecayFactor(5.5f, 5.5f, v, rate); break;
        case 70: m.fm2Track = v > 0.5f; break;
        case 71: m.fm2ToFm1 = v > 0.5f; break;
        case 72: m.shaperAmount = 2.0f * v; break;
        case 73: m.shaperDecay = drumDecayFactor(5.5f, 5.5f, v, rate); break;
        case 74: m.hold = 0.5f * v; break;
        default: break;
        }
        return;
    }
    if ((index >= 80 && index <= 108) || (index >= 145 && index <= 173)) {
        const int32_t layer = index >= 145 ? 1 : 0;
        const int32_t row = index - (layer ? 65 : 0);
        DrumNoiseSettings& n = settings_.noise[layer];
        switch (row) {
        case 80: n.level = 0.5f * drumSquare(v); break;
        case 81: n.width = v; break;
        case 82: n.hold = 0.5f * v; break;
        case 83: n.decay = std::exp(-std::exp(5.5f - 5.5f * v) / rate); break;
        case 84: n.release = std::exp(-std::exp(4.95f - 3.85f * v) / rate); break;
        case 85: n.mid = 0.6f * v + 0.3f; break;
        case 86:
            n.bandwidth = v;
            n.band = 0.65f * v + 0.15f;
            n.clapCutoff = 0.6f * v + 0.3f;
            break;
        case 87: n.resonance = 0.9f * v; break;
        case 88: n.filterSpeed = 0.8f * v; break;
        case 89: n.filterDepth = 3.5f * v; break;
        case 90:
            n.grainSmoothing = static_cast<float>(
                1.0 - std::exp(-std::exp((v < 0.05f ? 9.1 : 8.6) - 0.6 * v * 9.21) * T));
            break;
        case 91: n.grainDecay = v; break;
        case 92: n.grainRate = drumParameterTable()[92].type->toPlain(v); break;
        case 93: n.rateVariation = v; break;
        case 94:
            n.rateEnvelopeDepth = 100.0f * v * v;
            // The count steps from 1 at v = 0 to 10 at v = 1, with v = 0.5 giving 5.
            n.grainCount = 1 + static_cast<int32_t>(9.0f * v);
            break;
        case 95:
            n.rateCoefficient = drumSpeedCoefficient(0.7 * v + 0.15, T);
            n.decayStepBase = 0.3f * v;
            break;
        case 96: n.bandPosition = v; break;
        case 97: n.bandEnvelopeDepth = 0.5f * v; break;
        case 98: n.bandEnvelopeDecay = drumDecayFactor(5.2f, 5.2f, v, rate); break;
        // Two linear pieces meet at 1 for v = 0.5: v = 0 gives 0.25 and v = 1 gives 4.
        case 99: n.readSpeed = v > 0.5f ? (v - 0.5f) * 6.0f + 1.0f : 1.0f - (0.5f - v) * 1.5f; break;
        case 100: n.startGain = 600.0f - 599.0f * v; break;
        case 102: {
            n.spikeValue = v;
            const float s = 2.0f * v - 1.0f;
            if (v >= 0.5f) {
                n.spikeStart = 1.0f;
                n.spikeNormaliser = 1.0f;
                // For the upper half, v = 0.75 gives s = 0.5 and 20 ms; both pieces give 32 ms at
                // s = 0.8, and v = 1 gives 132 ms.
                n.fadeInMs = s > 0.8f ? (s - 0.8f) * 500.0f + 32.0f : 40.0f * s;
            } else {
                const float h = (0.5f - v) * 2.0f;
                // Cubic in the distance below 0.5: v = 0 gives h = 1, a start of 32 and a
                // normaliser of 1/16.
                n.spikeStart = 31.0f * h * h * h + 1.0f;
                n.spikeNormaliser = 1.0f / (15.0f * h * h * h + 1.0f);
                n.fadeInMs = 0.0f;
            }
            // Row 103 reads spikeValue, so it is converted again after each change here.
            convertLayerRow(index + 1, getParameter(index + 1));
            break;
        }
        case 103:
            // With the spike row in its upper half the coefficient is fixed at 1.
            n.spikeCoefficient = n.spikeValue < 0.5f ? drumSpeedCoefficient(0.4 * v + 0.15, T) : 1.0f;
            break;
        case 104: n.bandSet = std::clamp(drumParameterTable()[104].type->toStepIndex(v), 0, 5); break;
        case 105: n.startMs = 200.0f * v; break;
        case 106: n.arrangement = std::clamp(drumParameterTable()[106].type->toStepIndex(v), 0, 5); break;
        case 107: n.trim = 4.0f * v * v; break;
        case 108: n.grainMode = std::clamp(drumParameterTable()[108].type->toStepIndex(v), 0, 2); break;
        default: break;
        }
        return;
    }
    if ((index >= 175 && index <= 192) || (index >= 194 && index <= 211) || (index >= 213 && index <= 230)) {
        const int32_t layer = index >= 213 ? 2 : index >= 194 ? 1 : 0;
        // Sample layers are 19 rows apart, so 194 is handled as 175 and 213 as 175.
        const int32_t row = index - 19 * layer;
        DrumSampleSettings& s = settings_.sample[layer];
        switch (row) {
        case 175: s.sampleIndex = std::clamp(drumParameterTable()[175].type->toStepIndex(v), 0, 15); break;
        // Two pieces meet at 1 for v = 0.5: v = 0 gives 0.5 and v = 1 gives 2.
        case 176: s.speed = v > 0.5f ? 2.0f * v : v + 0.5f; break;
        case 177: s.level = 16.0f * v * v; break;
        case 178: s.fadeInMs = drumParameterTable()[178].type->toPlain(v); break;
        case 179:
            s.spikeStart = 31.0f * v * v + 1.0f;
            s.spikeNormaliser = 1.0f / (15.0f * v * v + 1.0f);
            break;
        case 180: s.spikeCoefficient = drumSpeedCoefficient(0.6 * v, T); break;
        case 181: s.hold = 0.5f * v; break;
        case 182:
            s.decay = std::exp(-std::exp(5.5f - 5.5f * v) / rate);
            // One over (v + 0.01) seconds of samples: v = 0 gives a step of 1/(0.01 × rate).
            s.linearStep = 1.0f / ((v + 0.01f) * rate);
            break;
        case 183: s.holdDecay = std::exp(-std::exp(4.4f - 4.4f * v) / rate); break;
        case 184:
            // The Swing curve divides by its bias: kept above a small floor.
            s.swingBias = std::max(v, 0.01f);
            s.release = std::exp(-20.594007f / rate);
            break;
        case 185: s.width = v; break;
        case 186:
            s.highPassCutoff = 1.1f * v;
            s.swingHighPass = v * 10000.0f;
            break;
        case 187: s.resonance = v; break;
        case 188: s.trim = 4.0f * v * v; break;
        // Three bands: below about 0.345 gives 0, up to about 0.69 gives 1, above gives 2.
        case 189: s.treatment = std::clamp(static_cast<int32_t>(2.9f * v), 0, 2); break;
        case 190:
            s.clipCutoff = v;
            s.swingLowPass = v * 10000.0f + 5000.0f;
            break;
        case 191: {
            const int32_t mode = std::clamp(drumParameterTable()[191].type->toStepIndex(v), 0, 3);
            // Mode 3 selects the linear mode with tap 0; modes 0 to 2 are taps.
            s.clipTap = mode == 3 ? 0 : mode;
            s.linearMode = mode == 3;
            break;
        }
        case 192: s.clipResonance = v; break;
        default: break;
        }
        return;
    }
    if (index >= 232 && index <= 252) {
        DrumToneSettings& t = settings_.tone;
        switch (index) {
        case 232:
            t.f1 = 100.0f + 3900.0f * v;
            // Rows 233 and 234 are converted again from their stored values after each change to
            // the first frequency.
            convertLayerRow(233, getParameter(233));
            convertLayerRow(234, getParameter(234));
            break;
        case 233: t.ratio2 = 1.0f + 19.0f * v; break;
        case 234: t.ratio3 = 1.0f + 19.0f * v; break;
        case 235: t.attackTime = v * 0.001f; break;
        case 236:
        case 237:
        // The three partial rows fill level[0..2] with a square law.
        case 238: t.level[index - 236] = v * v; break;
        case 239:
        case 240:
        case 241: t.decay[index - 239] = std::exp(-std::exp(7.0f - 7.0f * v) / rate); break;
        case 242: t.drive = 10000.0f * v * v * v + 1.0f; break;
        case 243: t.lowPassCutoff = v; break;
        // Negative step; the 0.0001 floor keeps the divisor above zero at v = 0.
        case 244: t.fadeStep = -1.0f / ((10.0f * v * v * v + 0.0001f) * rate); break;
        case 245: t.highPassCutoff = v; break;
        case 246: t.noiseDepth = v; break;
        // Below 0.001 the step is 1.
        case 247: t.fadeInStep = v >= 0.001f ? 1.0f / ((0.05f * v * v + 0.0001f) * rate) : 1.0f; break;
        case 248: t.flam = 0.05f * v; break;
        case 249: t.frequencyFactor = v > 0.5f ? 0.5f : 1.0f; break;
        default: break;
        }
        return;
    }
    if (index >= 254 && index <= 280) {
        DrumNineSettings& n = settings_.nine;
        switch (index) {
        case 254: n.level = v * v; break;
        case 255: n.bodyLevel = v * v; break;
        case 256: n.hold = 0.5f * v; break;
        case 257: n.decay = drumDecayFactor(4.95f, 4.4f, v, rate); break;
        case 258: n.bodyFrequency = 30.0f + 50.0f * v; break;
        case 259: n.postKnee = v; break;
        case 260: n.startFrequency = drumParameterTable()[260].type->toPlain(v); break;
        case 261: {
            const float a = 1.0f - 0.42f * v;
            const double t = n.pitchTweakValue;
            n.pitchSpeedValue = v;
            n.speed = drumSpeedCoefficient((1.0 - a * a) * (0.7 * t * t + 1.0), T);
            break;
        }
        case 262:
            n.pitchTweakValue = v;
            n.gamma = v * v + 1.0f;
            convertLayerRow(261, getParameter(261));
            break;
        case 263: n.highEmphasis = v * v; break;
        case 264: n.midEmphasis = v * v; break;
        case 265: {
            const float x = 2.0f * v - 1.0f;
            // The two pieces meet at 3.5 for v = 0.5: the lower half runs 1..3.5 and the upper
            // half reaches 103 at v = 1.
            n.saturationGain = v >= 0.5f ? 100.0f * x * x + 3.5f : 10.0f * v * v + 1.0f;
            break;
        }
        case 266: n.saturationKnee = v; break;
        case 267: n.noiseLevel = 4.0f * v * v; break;
        case 268: n.noiseCutoff = v; break;
        case 269: n.noiseResonance = v; break;
        case 270: {
            n.postSatValue = v;
            n.postGain = 100.0f * v * v + 1.0f;
            const float w = 1.0f - v;
            // Compensation falls from 1 at v = 0 to 0.6 at v = 1.
            n.postCompensation = 1.0f - (1.0f - w * w) * 0.4f;
            break;
        }
        case 271: n.noiseDecay = std::exp(-0.3f * std::exp(10.0f - 4.0f * v) / rate); break;
        case 272: n.noiseAttack = 5000.0f * v * 0.000001f; break;
        case 273: n.pulseLevel = 8.0f * v * v; break;
        case 274: n.pulseDecay = std::exp(-0.3f * std::exp(12.0f - 9.6f * v) / rate); break;
        case 275: n.attackBlend = v * v; break;
        case 276: n.startPhase = v; break;
        // Runs 0..1 over the lower half and 1..4 over the upper half.
        case 277: n.alpha = v > 0.5f ? (v - 0.5f) * 6.0f + 1.0f : 2.0f * v; break;
        // Above 0.99 the factor is exactly 1.
        case 278: n.alphaDecay = v > 0.99f ? 1.0f : std::exp(-0.3f * std::exp(7.0f - 7.0f * v) / rate); break;
        case 279:
            n.family909 = v > 0.5f;
            // The second flag is set only for values strictly between 0.2 and 0.4; between 0.4 and
            // 0.5 both flags are false.
            n.flag808 = v > 0.2f && v < 0.4f;
            break;
        case 280: n.postUnbalance = 1.0f - v; break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------
// Macros

void DrumSynth::applyMacro(int32_t slot, float x) {
    // Each target gets a value between its min and max by its curve: with min 0.2, max 0.6 and x =
    // 0.25, curve 0 gives 0.3, curve 1 (full at half travel) gives 0.4, curve 2 (flat until half
    // travel) gives 0.2 and curve 3 gives 0.375; any other curve gives 0.
    if (slot < 0 || slot >= kDrumMacroCount) return;
    const DrumMacroSlot& m = macros_[slot];
    for (int32_t i = 0; i < m.count; ++i) {
        const float a = m.min[i], b = m.max[i];
        float value;
        switch (m.curve[i]) {
        case 0: value = a + (b - a) * x; break;
        case 1: value = x > 0.5f ? b : a + (b - a) * 2.0f * x; break;
        case 2: value = x >= 0.5f ? a + (b - a) * (2.0f * x - 1.0f) : a; break;
        case 3: value = a + (b - a) * (1.0f - (1.0f - x) * (1.0f - x)); break;
        default: value = 0.0f; break;
        }
        // setNow converts at once and stores the value, so each target row shows its macro-driven
        // value.
        setNow(m.param[i], value);
    }
    changedByModule_.store(true, std::memory_order_release);
}

void DrumSynth::addMacroTarget(int32_t slot, int32_t param, float min, float max, int32_t curve, float defaultValue,
                               const char* name, bool keep) {
    // Out-of-range slots are ignored; a full slot or a refused row drops the target.
    if (slot < 0 || slot >= kDrumMacroCount) return;
    DrumMacroSlot& m = macros_[slot];
    if (m.count >= kDrumMacroTargets || !drumMacroTargetAllowed(param)) return;
    m.param[m.count] = param;
    m.min[m.count] = drumSanitise(min);
    m.max[m.count] = drumSanitise(max);
    m.curve[m.count] = curve;
    // The slot name comes from its first target only and is always terminated.
    if (m.count == 0) {
        std::strncpy(m.name, name ? name : "", sizeof m.name - 1);
        m.name[sizeof m.name - 1] = '\0';
    }
    ++m.count;
    // Each added target re-applies the macro through row 8 + slot, either at its current knob
    // value (during a restore) or at the given default.
    setNow(8 + slot, keep ? getParameter(8 + slot) : defaultValue);
}

void DrumSynth::applyPreset(const DrumPresetRecord& record) {
    // Every macro slot is emptied whether or not the record was opened.
    std::memset(macros_, 0, sizeof macros_);
    if (record.presetOpened) {
        // All layers are switched off first, so layers the record does not switch on stay off; the
        // on rows lie at 16 and above and so come back from the record's values.
        for (int32_t row : kDrumOnRows) setNow(row, 0.0f);
        setNow(3, 1.0f);
        setNow(4, 0.5f);
        setNow(5, 0.0f);
        pitchParameter_ = 0;
        // Only rows from 16 up that the record marks as set are applied; rows 0 to 15 keep their
        // values.
        for (int32_t i = 16; i < kDrumParameterCount; ++i)
            if (record.valueSet[i]) setNow(i, record.values[i]);
        if (record.mapOpened) {
            const bool keep = restoring_.load(std::memory_order_acquire);
            for (int32_t t = 0; t < record.targetCount; ++t) {
                const DrumPresetRecord::Target& x = record.targets[t];
                addMacroTarget(x.slot, x.param, x.min, x.max, x.curve, x.defaultValue, x.name, keep);
            }
            // A pitch row is taken only when greater than 0; otherwise it stays 0 and the pitch
            // text is empty.
            if (record.pitchParameter > 0) pitchParameter_ = record.pitchParameter;
        }
    }
    pitchParameterShared_.store(pitchParameter_, std::memory_order_relaxed);
    // Ends a restore started by a state chunk, so later instrument changes reset the model again.
    restoring_.store(false, std::memory_order_release);
    pitchTextDirty_.store(true, std::memory_order_release);
    changedByModule_.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Set-up

void DrumSynth::releaseAllVoices() {
    // Each voice is unlinked before it is finished, so finishVoice never sees a voice still in the
    // list.
    while (VyVoice* v = voiceHead) {
        voiceHead = v->nextInUser;
        v->nextInUser = nullptr;
        finishVoice(v);
    }
    // Clears any ownership left by voices no longer in the list.
    for (VyVoice*& owner : slotOwner_) owner = nullptr;
}

bool DrumSynth::prepare(zpStreamInfo* streamInfo) {
    releaseAllVoices();
    fadeInUse_.store(false, std::memory_order_release);
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // Rates outside 1000..768000 keep the previous rate.
        if (rate >= 1000.0f && rate <= 768000.0f) sampleRate_ = rate;
    }
    inverseRate_ = 1.0f / sampleRate_;
    fastRelease_ = std::exp(-328.98996f / sampleRate_);
    // Pending marks are dropped because every row is converted below with the new rate, which all
    // time-based coefficients depend on.
    for (auto& word : dirty_) word.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < kDrumParameterCount; ++i) applyRow(i, getParameter(i));
    // Ten seconds per channel: 480000 floats each at 48 kHz; buffers are reallocated only when
    // that size changes.
    const auto capacity = static_cast<int32_t>(sampleRate_ * 10.0f);
    if (capacity != captureCapacity_ || !captureLeft_) {
        // Left untouched until a capture writes it.
        captureLeft_.reset(new float[static_cast<size_t>(capacity)]);
        captureRight_.reset(new float[static_cast<size_t>(capacity)]);
        captureCapacity_ = capacity;
    }
    // Capture state is reset so nothing recorded at the old rate can be replayed.
    captureWrite_ = 0;
    cachePending_ = false;
    capturedByLive_ = false;
    cacheReady_.store(false, std::memory_order_release);
    cacheInvalid_.store(true, std::memory_order_relaxed);
    lastPitchStep_ = -1;
    lastGlideNote_ = -1;
    return true;
}

// ---------------------------------------------------------------------------
// Voices

DrumSynth::Voice* DrumSynth::voiceOf(VyVoice* pooled) const {
    // Linear search of slotOwner_; a pooled voice not owned here gives null.
    if (!pooled) return nullptr;
    for (int32_t i = 0; i < kVoiceSlots; ++i)
        if (slotOwner_[i] == pooled) return &slots_[static_cast<size_t>(i)];
    return nullptr;
}

VyVoice* DrumSynth::unlinkVoice(VyVoice* voice) {
    // Taken by the pool at once: a capture goes on in the fade voice, so that
    // the cut sound never becomes the cache.
    if (Voice* v = voiceOf(voice)) interruptCapture(*v);
    // Ownership is cleared only for a voice the base class actually gave up.
    VyVoice* taken = VyVoiceUser::unlinkVoice(voice);
    if (taken)
        for (VyVoice*& owner : slotOwner_)
            if (owner == taken) owner = nullptr;
    return taken;
}

void DrumSynth::finishVoice(VyVoice* pooled) {
    // The record is unlinked from its pooled voice before the pool takes the voice back.
    for (VyVoice*& owner : slotOwner_)
        if (owner == pooled) owner = nullptr;
    freeVoice(pooled);
}

void DrumSynth::stopVoice(VyVoice* voice, int*) {
    if (Voice* v = voiceOf(voice)) {
        // Any capture is settled before the voice is killed.
        interruptCapture(*v);
        v->kill();
    }
}

void DrumSynth::interruptCapture(Voice& voice) {
    // Only a capturing voice needs handing over.
    if (voice.renderState != 0) return;
    // The fade voice can take the capture only when it is free and no cache is ready.
    if (!fadeInUse_.load(std::memory_order_acquire) && !cacheReady_.load(std::memory_order_relaxed)) {
        copyToFadeVoice(voice);
    } else {
        // The capture cannot be completed: it is not kept.
        cachePending_ = false;
        cacheInvalid_.store(true, std::memory_order_relaxed);
    }
    // Either way the voice goes on as a plain render.
    voice.renderState = 1;
}

void DrumSynth::copyToFadeVoice(Voice& voice) {
    fadeVoice_->copyFrom(voice);
    // The fade voice belongs to no pooled voice, and capturedByLive_ false makes process wait for
    // the fade voice to end rather than for the voice list to empty.
    fadeVoice_->pooled = nullptr;
    fadeVoice_->renderState = 2;
    capturedByLive_ = false;
    fadeInUse_.store(true, std::memory_order_release);
}

DrumSynth::Voice* DrumSynth::startVoice(int32_t renderState, const uint8_t* message, float ratio) {
    // Returns null when the pool gives no voice, and the note is then not started.
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return nullptr;
    int32_t slot = -1;
    for (int32_t i = 0; i < kVoiceSlots && slot < 0; ++i)
        if (!slotOwner_[i] || slotOwner_[i] == pooled) slot = i;
    if (slot < 0) {
        // Every record is taken by fading voices: the quietest goes at once.
        for (int32_t i = 0; i < kVoiceSlots; ++i)
            if (slot < 0 || slotOwner_[i]->priority < slotOwner_[slot]->priority) slot = i;
        VyVoice* old = slotOwner_[slot];
        // The old voice is finished only if it was still in this user's list.
        if (removeFromUserList(old)) finishVoice(old);
        slotOwner_[slot] = nullptr;
    }
    slotOwner_[slot] = pooled;
    Voice& voice = slots_[static_cast<size_t>(slot)];
    voice.pooled = pooled;
    voice.start(message, *this, renderState, ratio);
    return &voice;
}

void DrumSynth::killAll() {
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        if (Voice* d = voiceOf(v)) {
            interruptCapture(*d);
            d->kill();
        }
    }
    // Voices stay linked until they report their end during rendering.
    lastGlideNote_ = -1;  // the killed voices hold no note for a glide
}

bool DrumSynth::voiceHeldForGlide() const {
    // True when any linked voice still holds its key.
    for (VyVoice* v = voiceHead; v; v = v->nextInUser)
        if (const Voice* d = voiceOf(v); d && d->held) return true;
    return false;
}

// ---------------------------------------------------------------------------
// MIDI

bool DrumSynth::midiEvent(const uint8_t* message, int32_t, bool) {
    // A null message is ignored; pending rows are converted first so the note sees the latest
    // settings.
    if (!message) return true;
    applyPending();
    const uint8_t status = message[0];
    // Status bytes are compared whole: 0x10 starts a note, 0x80 or 0x90 with velocity 0 ends one,
    // and controller 120 or 123 kills every voice.
    if (status == 0x10) {
        noteOn(message);
    } else if (status == 0x80 || (status == 0x90 && message[2] == 0)) {
        noteOff(message[1] & 0x7F);
    } else if (status == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        killAll();
    }
    return true;
}

void DrumSynth::noteOn(const uint8_t* message) {
    const int32_t n = message[1] & 0x7F;
    const int32_t w = message[2] & 0x7F;
    const bool nineOn = settings_.layerOn[kDrumNineKick];
    const bool glideOn = !glideOff_;

    // 1. Voices still sounding make way (a capture goes on in the fade voice).
    // A key that comes again without its note-off was let go (a pad or a
    // drum sequencer that sends none): its voice no longer holds a glide, so
    // the hit starts a note of its own.
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        Voice* d = voiceOf(v);
        if (!d) continue;
        // A repeated key, whether it matches the voice's note or its glide note, lets go of that
        // voice.
        if (d->note == n || d->glideNote == n) d->held = false;
        interruptCapture(*d);
        // A voice keeps sounding only when the nine kick layer is on, the voice is held, glide is
        // on and the instrument is 0, so that it can glide; every other voice is released.
        if (!(nineOn && d->held && glideOn && instrument_ == 0)) d->release(true);
    }
    // 2. The velocity macro.
    if (velocityTarget_ > 0) {
        const float x = static_cast<float>(w) / 127.0f;
        // Velocity 127 gives x = 1 and an offset of +1, x = 0.8 gives 0 and velocity 0 gives -1;
        // with w = 64 (x ≈ 0.504), depth 1 and a knob at 0.5, the macro goes to about 0.13.
        const float offset = x >= 0.8f ? (x - 0.8f) * 5.0f : (0.8f - x) * -1.25f;
        // Row 7 + target is the knob of macro target - 1.
        const float value = std::clamp(offset * velocityDepth_ + getParameter(7 + velocityTarget_), 0.0f, 1.0f);
        applyMacro(velocityTarget_ - 1, value);
    }
    // 3. Whether the note may be captured.
    const bool cacheable =
        !((settings_.layerOn[kDrumNoise1] && settings_.noise[0].grainMode == 1) || nineOn ||
          (settings_.layerOn[kDrumNoise2] && settings_.noise[1].grainMode == 1) || velocityTarget_ > 0);
    // 4. Pitch.
    const int32_t step = std::clamp(n - 48, -24, 24);
    const auto ratio = static_cast<float>(std::pow(1.0594631, step));
    const bool pitched = nineOn || settings_.layerOn[kDrumKick] || settings_.layerOn[kDrumModal1] ||
                         settings_.layerOn[kDrumModal2] || settings_.layerOn[kDrumTone];
    // A capture made at another pitch cannot be replayed when any pitched layer is on.
    if (pitched && step != lastPitchStep_) cacheInvalid_.store(true, std::memory_order_relaxed);
    // 5. Legato glide of the nine kick.
    if (voiceHead && nineOn && glideOn) {
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            Voice* d = voiceOf(v);
            // Only a held voice rendering plainly can glide; the first one found takes the new
            // note and no voice is started.
            if (!d || !d->held || d->renderState != 1) continue;
            d->glideNote = n;
            // The target is the new ratio times the voice's own body frequency.
            d->nine.glideTarget = ratio * d->nine.s.bodyFrequency;
            d->nine.glideCoefficient = glideCoefficient_;
            lastGlideNote_ = n;
            return;
        }
    }
    // 6. A note that comes while a held voice cannot glide is dropped; once
    // no voice holds a note (its sound has ended, or it was killed), the
    // glide note is forgotten, so that hits without note-offs all sound.
    if (lastGlideNote_ >= 0 && !voiceHeldForGlide()) lastGlideNote_ = -1;
    if (lastGlideNote_ >= 0 && nineOn && glideOn) return;
    // With the nine kick on, this note becomes the one a later note may glide from.
    if (nineOn) lastGlideNote_ = n;
    // 7. Replay.
    lastPitchStep_ = step;
    // Replay needs a finished capture, no change since and at least one written frame.
    if (cacheReady_.load(std::memory_order_acquire) && !cacheInvalid_.load(std::memory_order_relaxed) &&
        captureWrite_ > 0) {
        startVoice(3, message, ratio);
        return;
    }
    // 8. Render, capturing when possible.
    for (VyVoice* v = voiceHead; v; v = v->nextInUser)
        if (Voice* d = voiceOf(v)) interruptCapture(*d);
    if (cacheable && !fadeInUse_.load(std::memory_order_acquire)) {
        // A new capture starts; cacheReady_ stays false until process sees it end.
        cacheInvalid_.store(false, std::memory_order_relaxed);
        cachePending_ = true;
        cacheReady_.store(false, std::memory_order_release);
        capturedByLive_ = true;
        startVoice(0, message, ratio);
    } else {
        startVoice(1, message, ratio);
    }
}

void DrumSynth::noteOff(int32_t note) {
    // In one-shot mode a note-off never releases a voice; it only lets go of the key below.
    if (!oneShot_) {
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            Voice* d = voiceOf(v);
            if (!d || d->note != note) continue;
            interruptCapture(*d);
            // Every voice of this note is released, and the glide note is forgotten.
            d->release(false);
            lastGlideNote_ = -1;
        }
    }
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        Voice* d = voiceOf(v);
        if (!d || (d->note != note && d->glideNote != note)) continue;
        d->held = false;
        lastGlideNote_ = -1;
    }
    // With no voices left, a note-off for the glide note also clears it.
    if (!voiceHead && note == lastGlideNote_) lastGlideNote_ = -1;
}

// ---------------------------------------------------------------------------
// Audio

void DrumSynth::confirmContentRelease() {
    const uint32_t generation = offeredGeneration_.load(std::memory_order_acquire);
    // Nothing new has been offered since the last confirmation.
    if (generation == confirmedGeneration_.load(std::memory_order_relaxed)) return;
    const DrumContentSet* offered = offered_.load(std::memory_order_acquire);
    for (VyVoice* v = voiceHead; v; v = v->nextInUser)
        if (Voice* d = voiceOf(v); d && d->content == offered) return;
    confirmedGeneration_.store(generation, std::memory_order_release);
}

int32_t DrumSynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    applyPending();
    // A preset left by idle is applied on the audio side, then the state goes back to 0 so idle
    // may load again.
    if (presetState_.load(std::memory_order_acquire) == 1) {
        applyPreset(*pendingPreset_);
        presetState_.store(0, std::memory_order_release);
    }
    confirmContentRelease();

    // 1. A finished capture becomes the cache.
    if (cachePending_ && ((capturedByLive_ && !voiceHead) ||
                          (!capturedByLive_ && !fadeInUse_.load(std::memory_order_acquire)))) {
        cachePending_ = false;
        cacheReady_.store(true, std::memory_order_release);
    }
    const int32_t frames = args.numFrames;
    // Returns 0 either way; with no frames or missing outputs nothing is written.
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    // The outputs are zeroed and filled here.
    if (args.flags) *args.flags &= ~BlockFlags::ClearOutputs;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    if (voiceHead && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    // The pointer-to-link walk unlinks finished voices in place without a previous pointer; a
    // voice with no record, or whose render returns false, is finished.
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* pooled = *link;
        Voice* voice = voiceOf(pooled);
        if (voice && voice->render(left, right, frames, *this)) {
            link = &pooled->nextInUser;
            continue;
        }
        *link = pooled->nextInUser;
        pooled->nextInUser = nullptr;
        finishVoice(pooled);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Housekeeping

void DrumSynth::idle() {
    // Content already confirmed free is released before anything else.
    zpDSP::idle();
    releaseConfirmedContent();
    if (pitchTextDirty_.exchange(false, std::memory_order_acq_rel)) {
        updatePitchText();
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyUserData, kDrumDataPitchText, 0.0f, nullptr, 0);
    }
    // A model load waits while a preset is still pending for the audio side; the request flag
    // stays set until then.
    if (presetState_.load(std::memory_order_acquire) == 0 && loadRequested_.exchange(false, std::memory_order_acq_rel))
        loadPreset();
    if (fadeInUse_.load(std::memory_order_acquire)) {
        bool sounding = true;
        // The fade voice is advanced in up to 8 chunks of 256 frames, 2048 frames per call, with
        // no output buffers.
        for (int32_t chunk = 0; chunk < 8 && sounding; ++chunk) sounding = fadeVoice_->render(nullptr, nullptr, 256, *this);
        // Freeing the fade voice lets process turn its capture into the cache.
        if (!sounding) fadeInUse_.store(false, std::memory_order_release);
    }
}

void DrumSynth::updatePitchText() {
    static const char* const kNoteNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    pitchText_[0] = '\0';
    // Row 0 or an out-of-range row leaves the text empty.
    const int32_t p = pitchParameterShared_.load(std::memory_order_relaxed);
    if (p <= 0 || p >= kDrumParameterCount) return;
    const float v = getParameter(p);
    const ParameterInfo* info = getParameterInfo(p);
    if (!info || !info->type) return;
    // For the frequency rows, 17.31234 is 12 / ln 2, so d counts semitones: d = 12.3 rounds to 12,
    // index 0, and fmod gives +30, so the text is "A + 30 cents"; d = 12.7 gives 70, folded to
    // -30, and index 1, so "Bb - 30 cents".
    if (p == 21 || p == 46 || p == 111 || p == 232 || p == 258) {
        const float f = info->type->toPlain(v);
        // A frequency that is zero, negative or NaN leaves the text empty.
        if (!(f > 0.0f)) return;
        const double d = std::log(f * 0.14545454) * 17.31234;
        double e = std::fmod(d, 1.0) * 100.0;
        if (e > 50.0) e -= 100.0;
        const auto cents = static_cast<int32_t>(std::fabs(e) + 0.5);
        const int32_t nameIndex = ((static_cast<int32_t>(d + 0.5) % 12) + 12) % 12;
        if (cents > 0 && e > 0.0)
            std::snprintf(pitchText_, sizeof pitchText_, "%s + %d cents", kNoteNames[nameIndex], cents);
        else if (cents > 0 && e < 0.0)
            std::snprintf(pitchText_, sizeof pitchText_, "%s - %d cents", kNoteNames[nameIndex], cents);
        else
            std::snprintf(pitchText_, sizeof pitchText_, "%s", kNoteNames[nameIndex]);
        return;
    }
    // Every other row uses its type's own value text.
    info->type->getValueWithUnitText(pitchText_, sizeof pitchText_, v);
}

// ---------------------------------------------------------------------------
// Data

void DrumSynth::setNameText(const char* text, int32_t size) {
    // A size below 2 holds at most a terminator, so the name is cleared.
    if (!text || size < 2) {
        name_.clear();
    } else {
        // Bounded both by the given size and by the name limit, so an unterminated buffer stays in
        // range.
        const size_t n = strnlen(text, static_cast<size_t>(std::min(size, kDrumNameLimit)));
        name_.assign(text, n);
    }
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, kDrumDataName, 0.0f, nullptr, 0);
}

void DrumSynth::setPathText(const char* text, int32_t size) {
    if (!text || size < 2) {
        path_.clear();
    } else {
        const size_t n = strnlen(text, static_cast<size_t>(std::min(size, kDrumPathLimit)));
        path_.assign(text, n);
        // The name is the text after the last separator (searched down to
        // the second character).
        size_t start = 0;
        // Searches from the last character down to index 1; a separator at index 0 is not used, so
        // "kits/snare" gives "snare" while "/x" gives "/x".
        for (size_t i = path_.size(); i-- > 1;)
            if (path_[i] == '/' || path_[i] == '\\') {
                start = i + 1;
                break;
            }
        const std::string name = path_.substr(start);
        // The size counts the terminator.
        setNameText(name.c_str(), static_cast<int32_t>(name.size()) + 1);
    }
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, kDrumDataPath, 0.0f, nullptr, 0);
}

bool DrumSynth::setData(int32_t id, const void* data, int32_t size) {
    const auto* text = static_cast<const char*>(data);
    switch (id) {
    case kDrumDataContentRoot: {
        // Content already confirmed free is released even when the new root is refused.
        releaseConfirmedContent();
        if (!text || size <= 0) return false;
        const size_t n = strnlen(text, static_cast<size_t>(std::min(size, kDrumPathLimit + 1)));
        // A root that leaves no room for the longest file path is refused.
        if (n == 0 || n + 64 > static_cast<size_t>(kDrumPathLimit)) return false;
        root_.assign(text, n);
        return loadContent();
    }
    case kDrumDataName: setNameText(text, size); return true;
    case kDrumDataPath: setPathText(text, size); return true;
    default: break;
    }
    // A state chunk is exactly kDrumStateBytes long: a 4-byte tag, then the path text.
    if (id == rux::fourCC("chna") || id == rux::fourCC("chnk")) {
        int32_t tag = 0;
        if (!data || size != kDrumStateBytes) return false;
        std::memcpy(&tag, data, 4);
        if (tag != kDrumStateTag) return false;
        // Bounded by the block, so an unterminated path stays in range.
        const size_t n = strnlen(text + 4, kDrumStateBytes - 4);
        std::string path(text + 4, n);
        setPathText(path.c_str(), static_cast<int32_t>(path.size()) + 1);
        // The next preset applied keeps the current macro knob values, and an instrument change
        // does not reset the model row; applyPreset clears the flag.
        restoring_.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

const void* DrumSynth::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // The size pointer may be null; the size is written to a local then.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == kDrumDataChangedByModule) {
        // The flag is consumed by the read: a second call answers 0 until something changes again.
        changedAnswer_ = changedByModule_.exchange(false, std::memory_order_acq_rel) ? 1 : 0;
        n = 1;
        return &changedAnswer_;
    }
    if (id == kDrumDataName) {
        n = static_cast<int32_t>(name_.size()) + 1;
        return name_.c_str();
    }
    if (id == kDrumDataPath) {
        // An empty path gives null, while an empty name is still returned with size 1.
        if (path_.empty()) return nullptr;
        n = static_cast<int32_t>(path_.size()) + 1;
        return path_.c_str();
    }
    if (id >= kDrumDataMacroName && id < kDrumDataMacroName + kDrumMacroCount) {
        const char* name = macroNames_[id - kDrumDataMacroName];
        n = static_cast<int32_t>(std::strlen(name)) + 1;
        return name;
    }
    if (id == kDrumDataPitchText) {
        n = static_cast<int32_t>(std::strlen(pitchText_)) + 1;
        return pitchText_;
    }
    if (id == rux::fourCC("chna") || id == rux::fourCC("chnk")) {
        std::memset(stateBlock_, 0, sizeof stateBlock_);
        const int32_t tag = kDrumStateTag;
        std::memcpy(stateBlock_, &tag, 4);
        // At most kDrumStateBytes - 5 characters are copied, so the zeroed block always keeps a
        // terminator for setData to find.
        std::memcpy(stateBlock_ + 4, path_.data(), std::min<size_t>(path_.size(), kDrumStateBytes - 5));
        n = kDrumStateBytes;
        return stateBlock_;
    }
    return nullptr;
}

zpDSP* createDrumSynth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DrumSynth>(parent, streamInfo);
}

} // namespace Rux::Vy
