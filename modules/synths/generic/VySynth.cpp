/*
 * Generic synth engine under a subclass's sound source. It builds the parameter table from
 * subclass rows plus a common block, turns parameter values into derived members, handles notes,
 * pedals and controllers, and renders voices. Each voice runs at control rate: every
 * kControlPeriod samples tick advances envelopes, glide and LFOs, evaluates mod routes into its
 * destination fields and turns pitch and cutoff into linear values; renderSource then fills the
 * span and mixSource ramps the gains. Parameter changes bump a counter that voices compare in
 * refresh, matrix changes recompile routes, and rows tied to the patch settings block are applied
 * at the next process.
 */
#include "modules/synths/generic/VySynth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

constexpr float kSemitone = 0.057762265f;  // ln 2 / 12
constexpr float kPanLaw = 0.585786f;
// Maps the four text data rows to texts_ slots in this order.
constexpr int32_t kTextRows[4] = {VySynth::Mod3Name, VySynth::Mod4Name, VySynth::FiltEnvName, VySynth::AmpEnvName};
// Text data above 64 KiB is cut to this length.
constexpr int32_t kMaxTextBytes = 1 << 16;

// Variant type for the LFO rate rows while their sync row is on.
const zpParameterTypeString& syncedRateList() {
    static const zpParameterTypeString type("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
    return type;
}

const zpParameterTypeFloat& curveForward() {
    static const zpParameterTypeFloat type("%+.0f", "%", -100.0f, 100.0f);
    return type;
}

// Reversed range, offered for curve rows whose segment falls.
const zpParameterTypeFloat& curveReversed() {
    static const zpParameterTypeFloat type("%+.0f", "%", 100.0f, -100.0f);
    return type;
}

// Block-row offsets of the delay and envelope time rows; each gets a free and a synced time
// variant.
bool isTimeRow(int32_t r) {
    switch (r) {
    case VySynth::Delay:
    case VySynth::FilterEnvFirst + 1: case VySynth::FilterEnvFirst + 5: case VySynth::FilterEnvFirst + 9:
    case VySynth::FilterEnvFirst + 14:
    case VySynth::AmpEnvFirst + 1: case VySynth::AmpEnvFirst + 5: case VySynth::AmpEnvFirst + 9:
    case VySynth::AmpEnvFirst + 14: return true;
    default: return false;
    }
}

bool isCurveRow(int32_t r) {
    // Offset within the envelope block the row belongs to; rows between the filter envelope and
    // Level, or from Level up to the amp envelope, are rejected below.
    const int32_t t = r >= VySynth::AmpEnvFirst ? r - VySynth::AmpEnvFirst : r - VySynth::FilterEnvFirst;
    if (r < VySynth::FilterEnvFirst || r >= VySynth::AmpEnvFirst + 22 || (r >= VySynth::Level && r < VySynth::AmpEnvFirst))
        return false;
    // Offsets 3, 7 and 11 in either envelope are curve rows; FilterEnvFirst + 7 is one.
    return t == 3 || t == 7 || t == 11;
}

float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

} // namespace

// ---------------------------------------------------------------------------
// Construction and table

VySynth::VySynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    // owningPatchOf can return null; the voice accounting and the patch LFOs then go unused.
    patch_ = owningPatchOf(parent);
    if (patch_) {
        attach(&patch_->voiceAccounting);
        patchLfos[0] = &patch_->modulators[0];
        patchLfos[1] = &patch_->modulators[1];
    } else {
        // Without a patch, voices read LFO 1 and 2 from these fallbacks, so their params pointers
        // are never null.
        patchLfos[0] = &fallbackLfos_[0];
        patchLfos[1] = &fallbackLfos_[1];
    }
    defaultSettings_.glideTimeFactor = 1.0f;
    defaultSettings_.levelGain = 1.0f;
    defaultSettings_.masterGain = 1.0f;
    defaultSettings_.partSendsGain = 1.0f;
    defaultSettings_.partOutputsGain = 1.0f;
    defaultSettings_.currentKeyswitch = -1;
    for (ModulatorParams& lfo : ownLfos) lfo.reset();
}

VySynth::~VySynth() {
    freeAllVoices();
    for (char*& text : texts_) {
        // Texts were allocated with malloc in applyTexts, hence free.
        std::free(text);
        text = nullptr;
    }
}

void VySynth::bindParameterTable(const ParameterInfo* subclassRows) {
    const ParameterInfo* block = vySynthBlockRows();
    // Layout: the subclass's leading rows, then the common block, then the subclass's extra row at
    // the very end.
    for (int32_t i = 0; i < kLeadingRows; ++i) rows_[i] = subclassRows[i];
    for (int32_t r = 0; r < kBlockRows; ++r) rows_[kLeadingRows + r] = block[r];
    rows_[kTotalRows - 1] = subclassRows[kLeadingRows];
    // The fixed list types of the matrix cells come from the (sub)class.
    for (int32_t c = 0; c < ModMatrix::kCells; ++c) {
        const int32_t column = c % ModMatrixRow::kColumns;
        // matrixCellType is virtual; called from a subclass constructor, the subclass's override
        // supplies these types, as Sampler does for column 3.
        if (column == 0 || column == 1 || column == 3) rows_[kLeadingRows + MatrixFirst + c].type = matrixCellType(c);
    }

    // The switched rows of this instance.
    variantCount_ = 0;
    for (int32_t r = 0; r < kBlockRows; ++r) {
        const int32_t i = kLeadingRows + r;
        // Each row's variants sit in one run of variants_, from variantFirst_ for variantNumber_
        // entries.
        variantFirst_[i] = static_cast<int16_t>(variantCount_);
        if (isTimeRow(r)) {
            addVariant(i, &envelopeTimeType());
            addVariant(i, &envelopeTimeSyncType());
        } else if (r == Lfo3First + 3 || r == Lfo4First + 3) {
            addVariant(i, block[r].type);
            addVariant(i, &syncedRateList());
        } else if (isCurveRow(r)) {
            addVariant(i, &curveForward());
            addVariant(i, &curveReversed());
        } else if (r >= MatrixFirst && r < MatrixFirst + ModMatrix::kCells) {
            const int32_t column = (r - MatrixFirst) % ModMatrixRow::kColumns;
            if (column == 2) {
                // Amount cells get one type per modifier kind, five in all; depth cells get two.
                for (int32_t m : {0, int32_t(kModScale), int32_t(kModCrossfade), int32_t(kModQuantize),
                                  int32_t(kModSampleHold)})
                    addVariant(i, &ModMatrixTypes::amountFor(m));
            } else if (column == 4) {
                addVariant(i, &ModMatrixTypes::depthSemitones());
                addVariant(i, &ModMatrixTypes::depthBipolar());
            }
        }
        // Rows without variants get 0, which getParameterInfo takes as a fixed type.
        variantNumber_[i] = static_cast<int16_t>(variantCount_ - variantFirst_[i]);
    }
    setParameterTable(rows_, kPublicRows, kTotalRows);
}

void VySynth::addVariant(int32_t index, const zpParameterType* type) {
    // Variants past kMaxVariants are not stored, and variantNumber_ then counts only those that
    // were.
    if (variantCount_ >= kMaxVariants) return;
    ParameterInfo row = rows_[index];
    row.type = type;
    variants_[variantCount_++] = row;
}

const ParameterInfo* VySynth::switchedRow(int32_t index, const zpParameterType* type) {
    for (int32_t k = 0; k < variantNumber_[index]; ++k) {
        const ParameterInfo& row = variants_[variantFirst_[index] + k];
        // Types are matched by pointer identity, so a variant must hold the very object the lookup
        // passes.
        if (row.type == type) return &row;
    }
    // A type with no stored variant falls back to the base row.
    return &rows_[index];
}

const ParameterInfo* VySynth::getParameterInfo(int32_t index) {
    if (index < 0 || index >= totalCount_ || !table_) return nullptr;
    const int32_t r = index - kLeadingRows;
    // Subclass rows, and block rows with no variants, come straight from the table.
    if (r < 0 || r >= kBlockRows || variantNumber_[index] == 0) return &rows_[index];
    if (isTimeRow(r)) {
        int32_t syncRow = DelaySync;
        // Delay follows DelaySync; each envelope time row follows offset 21 of its own envelope.
        if (r >= AmpEnvFirst) syncRow = AmpEnvFirst + 21;
        else if (r >= FilterEnvFirst) syncRow = FilterEnvFirst + 21;
        const bool synced = blockValue(syncRow) >= 0.5f;
        return switchedRow(index, synced ? static_cast<const zpParameterType*>(&envelopeTimeSyncType())
                                         : &envelopeTimeType());
    }
    if (r == Lfo3First + 3 || r == Lfo4First + 3) {
        const bool synced = blockValue(r - 1) >= 0.5f;
        // The LFO rate row follows the row before it; unsynced it returns its first variant, the
        // block's own type.
        return synced ? switchedRow(index, &syncedRateList()) : &variants_[variantFirst_[index]];
    }
    if (isCurveRow(r)) {
        // Falling segments (the stage's level below the previous stage's) read reversed.
        const int32_t first = r >= AmpEnvFirst ? AmpEnvFirst : FilterEnvFirst;
        const int32_t t = r - first;
        const int32_t levelType = t + 1;                   // 4, 8, 12
        const int32_t previousType = t == 3 ? 0 : t - 3;   // 0, 4, 8
        // For offset 7 this compares the level at offset 8 with the level at offset 4.
        const bool falling = blockValue(first + levelType) < blockValue(first + previousType);
        return switchedRow(index, falling ? &curveReversed() : &curveForward());
    }
    // Only amount and depth cells get here, because the other matrix columns have no variants; the
    // live type picks the matching variant.
    return switchedRow(index, matrixCellType(r - MatrixFirst));
}

const zpParameterType* VySynth::matrixCellType(int32_t cell) {
    if (cell < 0 || cell >= ModMatrix::kCells) return nullptr;
    // Cell index is row × kColumns + column.
    const ModMatrixRow& row = matrix.rows[cell / ModMatrixRow::kColumns];
    switch (cell % ModMatrixRow::kColumns) {
    case 0: return &ModMatrixTypes::sourceList();
    case 1: return &ModMatrixTypes::modifierList();
    // The amount type depends on the row's modifier, and the depth type on its destination.
    case 2: return &ModMatrixTypes::amountFor(row.modifier.load(std::memory_order_relaxed));
    case 3: return &ModMatrixTypes::destinationList();
    default: return &ModMatrixTypes::depthFor(row.destination.load(std::memory_order_relaxed));
    }
}

float* VySynth::extraDestination(VySynthVoice*, int32_t) { return nullptr; }

void VySynth::voiceTicked(VySynthVoice&) {}

void VySynth::renderSourcePair(VySynthVoice& a, VySynthVoice& b, float* const buffers[4], int32_t frames,
                               bool stereo[2]) {
    stereo[0] = renderSource(a, buffers[0], buffers[1], frames);
    stereo[1] = renderSource(b, buffers[2], buffers[3], frames);
}

int32_t VySynth::stepOf(int32_t index, float value) {
    const int32_t r = index - kLeadingRows;
    // Matrix cells use the live cell type, so a value maps to a step of the current list; other
    // rows use the table's type.
    const zpParameterType* type = (r >= MatrixFirst && r < MatrixFirst + ModMatrix::kCells)
                                      ? matrixCellType(r - MatrixFirst)
                                      : (table_ ? table_[index].type : nullptr);
    return type ? type->toStepIndex(value) : 0;
}

// ---------------------------------------------------------------------------
// Parameters

void VySynth::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    // NaN or infinity counts as 0, and the value is clamped to 0..1 before it is stored.
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    // The rows that combine with the patch's settings block are applied where
    // the patch writes that block: on the audio thread, at the next block.
    if (combinesWithPatchSettings(index - kLeadingRows)) {
        // The release store pairs with the acq_rel exchange in process.
        patchRowsPending_.store(true, std::memory_order_release);
        return;
    }
    applyParameter(index, normalised);
}

bool VySynth::combinesWithPatchSettings(int32_t row) {
    return row == Mono || row == GlideMode || row == GlideTime || row == Pan;
}

void VySynth::applyPatchRows() {
    // Reapplies the four patch-tied rows from their stored values, now against the current part
    // settings.
    for (int32_t r : {int32_t(Mono), int32_t(GlideMode), int32_t(GlideTime), int32_t(Pan)})
        applyParameter(kLeadingRows + r, blockValue(r));
}

void VySynth::updatePitch() {
    // In semitones: transpose, fine tune, and the tuning offset scaled by keytrack, plus bend when
    // it is enabled.
    float x = static_cast<float>(transpose.load()) + fineTune.load() + bendEventOffset * keytrack.load();
    if (pitchBendOn.load()) x += pitchBend;
    // To log units: +12 semitones gives ln 2, a doubling.
    pitchOffset = x * kSemitone;
    bumpCounter();
}

void VySynth::applyCutoff() {
    // Log cutoff target: the row scaled by 7.6, the rate-dependent base, and the root offset times
    // keytrack; process eases toward it while smoothing is set.
    cutoffTarget = blockValue(Cutoff) * 7.6f + cutoffBase_ + filterRootOffset.load() * filterKeytrack.load();
    smoothing = true;
}

void VySynth::applyFilterEnvDepth() {
    const float e = filterEnvOn.load() ? blockValue(FilterEnvDepth) : 0.0f;
    // Depth curve e + e⁴: e = 1 gives 2 × 3.80045 = 7.6009, and Invert flips the sign; a disabled
    // envelope gives 0.
    filterEnvDepthTarget = (e + e * e * e * e) * (blockValue(FilterEnvInvert) < 0.5f ? 3.80045f : -3.80045f);
    smoothing = true;
}

void VySynth::applyParameter(int32_t index, float v) {
    const int32_t r = index - kLeadingRows;
    if (r < 0 || r >= kBlockRows) return;
    // Step index of the value for rows with stepped types.
    const int32_t s = stepOf(index, v);
    const PatchPartSettings& part = *partSettings_.load(std::memory_order_acquire);
    switch (r) {
    case MidiMute: midiMute = s != 0; break;
    case KeyLow: keyZone.low = s; break;
    case KeyHigh: keyZone.high = s; break;
    case VelLow: velocityZone.low = s; break;
    case VelHigh: velocityZone.high = s; break;
    // Fade width as an inverse: step 0 gives 1, step 3 gives 0.25.
    case KeyLowFade: keyZone.lowFadeInverse = 1.0f / static_cast<float>(s + 1); break;
    case KeyHighFade: keyZone.highFadeInverse = 1.0f / static_cast<float>(s + 1); break;
    case VelLowFade: velocityZone.lowFadeInverse = 1.0f / static_cast<float>(s + 1); break;
    case VelHighFade: velocityZone.highFadeInverse = 1.0f / static_cast<float>(s + 1); break;
    // part.monoMode 0 leaves the choice to the row; 1 forces poly and any other value forces mono.
    case Mono: mono = part.monoMode != 0 ? part.monoMode != 1 : s != 0; break;
    case MonoMode: noteStack_.priority = std::clamp(s, 0, 3); break;
    case Legato: legato = s != 0; break;
    case KeyPoly: keyPoly = s; break;
    case MaxPoly: setMaxVoices(s); break;
    case Priority: setPriority(s); break;
    case DelaySync: delaySync = s != 0; break;
    case Delay: delay = v; break;
    case Octave:
    case Semitones:
        // Either row recomputes the total from both: octave 1 and semitones 2 give 14.
        transpose = stepOf(kLeadingRows + Octave, blockValue(Octave)) * 12 +
                    stepOf(kLeadingRows + Semitones, blockValue(Semitones));
        updatePitch();
        break;
    case Cents:
        // Cents to semitones.
        fineTune = (table_ && table_[index].type ? table_[index].type->toPlain(v) : 0.0f) * 0.01f;
        updatePitch();
        break;
    case PitchKeytrack:
        // Maps 0..1 to about -1..3 in steps of 0.0001: 0.5 gives 1.0001.
        keytrack = std::floor(v * 40000.0f + 1.0f) * 0.0001f - 1.0f;
        updatePitch();
        break;
    case PitchBend:
        pitchBendOn = s != 0;
        updatePitch();
        break;
    // A nonzero part glide mode overrides the row: 1..3 become 0..2.
    case GlideMode: glideMode = part.glideMode != 0 ? std::clamp(part.glideMode - 1, 0, 2) : s; break;
    case GlideTime: {
        const float t = envelopeStageTime(v, 100.0f) * finiteOr(part.glideTimeFactor, 1.0f);
        // Per-tick glide coefficient: after sampleRate·t/kControlPeriod ticks, about e^-3.5, or
        // 3%, of the distance is left; time 0 gives 1, an instant jump.
        glideCoefficient = t > 0.0f ? 1.0f - std::exp(-3.5f / (sampleRate_ * t / kControlPeriod)) : 1.0f;
        break;
    }
    case Cutoff: applyCutoff(); break;
    case Resonance: resonance = v; break;
    case FilterKeytrack:
        filterKeytrack = 2.0f * v;
        applyCutoff();
        break;
    case FilterRootKey:
        // Root 72 gives -12 semitones in log units; cutoff keytrack is measured from this key.
        filterRootOffset = static_cast<float>(60 - s) * kSemitone;
        applyCutoff();
        break;
    case FilterVelSens: {
        const float d = 2.0f * v - 1.0f;
        // Signed square: v = 0.75 gives d = 0.5 and 0.25 × 7.6009, about 1.9.
        filterVelocitySensitivity = 7.6009f * d * std::fabs(d);
        break;
    }
    case FiltEnvOn:
        filterEnvOn = s != 0;
        applyFilterEnvDepth();
        break;
    case FilterEnvDepth:
    case FilterEnvInvert: applyFilterEnvDepth(); break;
    case Level:
        // Level squared, times expression squared for the output target.
        level = v * v;
        outputGainTarget = level.load() * expression * expression;
        smoothing = true;
        break;
    case Pan:
        // Pan centred to -0.5..0.5 plus the part's modulation offset; voices add 0.5 back.
        panTarget = v - 0.5f + finiteOr(part.panModulationOffset, 0.0f);
        smoothing = true;
        break;
    case Redamper: ampEnvelope.setParameter(v, 23); break;
    case Overlap: ampEnvelope.setParameter(v, 24); break;
    case OneShot:
    case OneShotAbove:
        // With One Shot off the threshold is 999, above every key 0..127; otherwise keys above the
        // OneShotAbove step become one-shot.
        oneShotThreshold = blockValue(OneShot) < 0.5f ? 999 : stepOf(kLeadingRows + OneShotAbove, blockValue(OneShotAbove));
        break;
    default:
        if (r >= FilterEnvFirst && r < FilterEnvFirst + 22) filterEnvelope.setParameter(v, r - FilterEnvFirst);
        else if (r >= AmpEnvFirst && r < AmpEnvFirst + 22) ampEnvelope.setParameter(v, r - AmpEnvFirst);
        else if (r >= Lfo3First && r < Lfo3First + 10) ownLfos[0].setParameter(r - Lfo3First, v);
        else if (r >= Lfo4First && r < Lfo4First + 10) ownLfos[1].setParameter(r - Lfo4First, v);
        else if (r >= MatrixFirst && r < MatrixFirst + ModMatrix::kCells) matrix.setCell(r - MatrixFirst, v, s);
        break;  // 15, 16, 17, 27 and the data rows: only stored
    }
    // The bump makes each voice refresh its copies before its next span.
    bumpCounter();
}

bool VySynth::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    // A new stream drops every voice and the note and pedal state along with them.
    freeAllVoices();
    noteStack_.count = 0;
    sostenutoMask[0] = sostenutoMask[1] = 0;
    sustainDown = sostenutoDown = false;
    sustainValue = 0.0f;

    zpStreamInfo* info = getStreamInfo();
    if (info) {
        const float rate = info->getSampleRate();
        // An invalid rate keeps the previous one.
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
    }
    inverseSampleRate_ = 1.0f / sampleRate_;
    cutoffBase_ = std::log(125.66371f / sampleRate_);
    // Envelopes and LFOs run once per kControlPeriod samples.
    const float controlRate = sampleRate_ / kControlPeriod;
    filterEnvelope.controlRate = controlRate;
    ampEnvelope.controlRate = controlRate;
    rateK_ = modRateConstant(controlRate);
    for (ModulatorParams& lfo : ownLfos) {
        lfo.setTiming(static_cast<float>(kControlPeriod), controlRate, inverseSampleRate_, info);
        lfo.freePhase = 0.0;
        lfo.syncedPhase = 0.0;
    }
    // The fallback LFOs are timed only when they are the ones in use.
    if (patchLfos[0] == &fallbackLfos_[0])
        for (ModulatorParams& lfo : fallbackLfos_)
            lfo.setTiming(static_cast<float>(kControlPeriod), controlRate, inverseSampleRate_, info);
    if (info) {
        const double spb = info->getSamplesPerBeat();
        // Two beats in samples per second of audio: 120 BPM at 48000 Hz is 24000 samples per beat,
        // factor 1.0.
        const float factor = spb > 0.0 && std::isfinite(spb) ? static_cast<float>(2.0 * spb / sampleRate_) : 1.0f;
        filterEnvelope.tempoFactor = factor;
        ampEnvelope.tempoFactor = factor;
    }

    // Every derived value follows the new rate.
    if (values_)
        for (int32_t i = 0; i < totalCount_; ++i) applyParameter(i, values_[i].load(std::memory_order_relaxed));

    // Smoothed values jump to their targets, so a new stream starts without a glide.
    cutoffSmoothed = cutoffTarget;
    filterEnvDepthSmoothed = filterEnvDepthTarget;
    gainSmoothed = outputGainTarget;
    panSmoothed = panTarget;
    modWheelSmoothed = modWheelTarget;
    pressureSmoothed = pressureTarget;
    bumpCounter();
    return true;
}

void VySynth::transportChanged(uint32_t transportFlags, double value) {
    zpDSP::transportChanged(transportFlags, value);
    // Only a tempo change retimes envelopes and synced LFOs.
    if (!(transportFlags & TransportFlags::TempoChanged)) return;
    zpStreamInfo* info = getStreamInfo();
    if (!info) return;
    const double spb = info->getSamplesPerBeat();
    // An invalid samples-per-beat keeps the old tempo factor.
    if (spb > 0.0 && std::isfinite(spb)) {
        const float factor = static_cast<float>(2.0 * spb / sampleRate_);
        filterEnvelope.tempoFactor = factor;
        ampEnvelope.tempoFactor = factor;
    }
    for (ModulatorParams& lfo : ownLfos)
        if (lfo.tempoSync.load(std::memory_order_relaxed)) lfo.updateRate();
}

// ---------------------------------------------------------------------------
// Data

void VySynth::applyTexts(int32_t row, const void* data, int32_t size) {
    int32_t slot = 0;
    while (slot < 4 && kTextRows[slot] != row) ++slot;
    if (slot == 4) return;
    char* copy = nullptr;
    // Null data or fewer than 2 bytes clears the slot.
    if (data && size >= 2) {
        const int32_t n = std::min(size, kMaxTextBytes);
        // One extra byte for the terminator, so getData's strlen ends within the copy.
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (!copy) return;
        std::memcpy(copy, data, static_cast<size_t>(n));
        copy[n] = '\0';
    }
    // getData takes the same mutex when it reads a slot.
    std::lock_guard<std::mutex> lock(textMutex_);
    std::free(texts_[slot]);
    texts_[slot] = copy;
}

bool VySynth::setData(int32_t id, const void* data, int32_t size) {
    if (id == kDataPatchSettings) {
        // Only the pointer is stored, not a copy, so the caller's settings block must stay valid
        // while the module uses it.
        if (!data || size < kPatchPartSettingsSize) return false;
        partSettings_.store(static_cast<const PatchPartSettings*>(data), std::memory_order_release);
        // The patch rows are applied right here, so a pending request is dropped.
        patchRowsPending_.store(false, std::memory_order_relaxed);
        applyPatchRows();
        // A new matrix counter makes each voice recompile its two part routes.
        matrix.changeCounter.fetch_add(1, std::memory_order_relaxed);  // the part routes
        bumpCounter();
        return true;
    }
    const int32_t r = id - kLeadingRows;
    if (r == Mod3Data || r == Mod4Data) {
        // Null data passes a size of 0.
        ownLfos[r == Mod3Data ? 0 : 1].setShapeData(static_cast<const uint8_t*>(data), data ? std::max(size, 0) : 0);
        bumpCounter();
        return true;
    }
    if (r == Mod3Name || r == Mod4Name || r == FiltEnvName || r == AmpEnvName) {
        applyTexts(r, data, size);
        return true;
    }
    return zpDSP::setData(id, data, size);
}

const void* VySynth::getData(int32_t id, int32_t* size) {
    const int32_t r = id - kLeadingRows;
    if (r == Mod3Data || r == Mod4Data) return ownLfos[r == Mod3Data ? 0 : 1].shapeBlock(size);
    for (int32_t slot = 0; slot < 4; ++slot) {
        if (kTextRows[slot] != r) continue;
        std::lock_guard<std::mutex> lock(textMutex_);
        const char* text = texts_[slot];
        if (size) *size = text ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
        return text;
    }
    return zpDSP::getData(id, size);
}

// ---------------------------------------------------------------------------
// MIDI

float VySynth::zoneGain(const SynthNoteEvent& e) const {
    // Key zone gain at the offset key, times velocity zone gain, times the event gain, with NaN
    // gain as 0.
    return keyZone.gainAt(e.note + e.keyOffset) * velocityZone.gainAt(e.velocity) * finiteOr(e.gain, 0.0f);
}

bool VySynth::sostenutoHas(int32_t key) const {
    // Two 64-bit masks cover keys 0..127: key 70 is bit 6 of mask[1].
    return key >= 0 && key < 128 && (sostenutoMask[key >> 6] >> (key & 63)) & 1u;
}

bool VySynth::noteOn(const SynthNoteEvent& event) {
    if (midiMute.load()) return false;
    // The note joins the stack in every mode; in mono a note the stack does not let sound starts
    // nothing.
    const bool sounds = noteStack_.noteOn(&event, sizeof(event));
    const bool isMono = mono.load();
    if (isMono && !sounds) return false;
    const float gain = zoneGain(event);
    // The negated test also rejects a NaN gain.
    if (!(gain >= 0.001f)) return false;
    const int32_t glideSetting = glideMode.load();
    // Glide mode 2 glides always, mode 1 only while another note is held.
    const bool glide = glideSetting == 2 || (glideSetting == 1 && noteStack_.count > 1);

    // Mono legato with a note held: sounding voices move to the new note and no voice starts; with
    // none sounding a new voice starts.
    if (isMono && legato.load() && noteStack_.count > 1) {
        bool retargeted = false;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            if (v->state <= 0) continue;
            static_cast<VySynthVoice*>(v)->retarget(event.note, glide);
            retargeted = true;
        }
        if (retargeted) return true;
    } else if (isMono) {
        // Mono without legato cuts every sounding voice before the new one.
        for (VyVoice* v = voiceHead; v; v = v->nextInUser)
            if (v->state > 0) static_cast<VySynthVoice*>(v)->release(true, -1);
    } else if (const int32_t n = keyPoly.load(); n > 0) {
        int32_t count = 0;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            if (v->note != event.note || v->state <= 0) continue;
            if (++count == n) {
                static_cast<VySynthVoice*>(v)->release(true, -1);
                break;
            }
        }
    }
    // The voice gets the zone-scaled gain, not the raw event gain.
    SynthNoteEvent scaled = event;
    scaled.gain = gain;
    startVoice(scaled, glide);
    return true;
}

bool VySynth::noteOff(int32_t key, int32_t velocityByte, bool cut) {
    // The stack returns the held note to fall back to, if any, for mono mode.
    const MonoNoteStack::Entry* back = noteStack_.noteOff(key);
    SynthNoteEvent returnTo{};
    if (back) std::memcpy(&returnTo, back->bytes, sizeof(returnTo));
    const bool isMono = mono.load();
    const bool glide = glideMode.load() != 0;
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        auto* voice = static_cast<VySynthVoice*>(v);
        // Only held (4), sostenuto (3) and sustained (2) voices react; released voices are left
        // alone.
        if (v->note != key || v->state <= 1) continue;
        if (cut) {
            voice->release(true, -1);
        } else if (sostenutoDown && sostenutoHas(key)) {
            // Held by sostenuto: state 3 waits for the pedal to lift.
            v->state = 3;
        } else if (sustainDown) {
            v->state = 2;
        } else if (isMono && back) {
            if (legato.load()) {
                voice->retarget(returnTo.note, glide);
                return true;
            }
            voice->release(true, -1);
            const float gain = zoneGain(returnTo);
            if (gain >= 0.001f) {
                returnTo.gain = gain;
                startVoice(returnTo, glide);
            }
            return true;
        } else {
            // A plain release carries the release velocity.
            voice->release(false, velocityByte);
        }
    }
    return true;
}

void VySynth::controller(int32_t number, int32_t value) {
    // Controller value 0..127 to 0..1.
    const float f = static_cast<float>(value) / 127.0f;
    switch (number) {
    case 1:
        modWheelTarget = f;
        smoothing = true;
        break;
    case 2: breath = f; break;
    case 3: wheel3 = f; break;
    case 4: foot = f; break;
    case 67: softPedal = f; break;
    case 11:
        expression = f;
        outputGainTarget = level.load() * f * f;
        smoothing = true;
        break;
    case 64: {
        sustainValue = f;
        const bool down = f >= 0.5f;
        // Lifting the sustain pedal releases every voice in state 2.
        if (sustainDown && !down) {
            sustainDown = false;
            for (VyVoice* v = voiceHead; v; v = v->nextInUser)
                if (v->state == 2) static_cast<VySynthVoice*>(v)->release(false, -1);
        }
        sustainDown = down;
        break;
    }
    case 66: {
        const bool down = f >= 0.5f;
        // Pressing sostenuto captures the keys of voices held at that moment (state 4).
        if (down && !sostenutoDown) {
            for (VyVoice* v = voiceHead; v; v = v->nextInUser)
                if (v->state == 4 && v->note >= 0 && v->note < 128)
                    sostenutoMask[v->note >> 6] |= uint64_t{1} << (v->note & 63);
        } else if (!down && sostenutoDown) {
            // Lifting sostenuto clears the mask; captured voices stay sustained if the sustain
            // pedal is down, otherwise they release.
            sostenutoMask[0] = sostenutoMask[1] = 0;
            for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
                if (v->state != 3) continue;
                if (sustainDown) v->state = 2;
                else static_cast<VySynthVoice*>(v)->release(false, -1);
            }
        }
        sostenutoDown = down;
        break;
    }
    case 120:
        // All sound off cuts every voice.
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) static_cast<VySynthVoice*>(v)->release(true, -1);
        break;
    case 123:
        for (VyVoice* v = voiceHead; v; v = v->nextInUser)
            if (v->state > 1) static_cast<VySynthVoice*>(v)->release(false, -1);
        break;
    case 121: {
        outputGainTarget = level.load();
        modWheelTarget = 0.0f;
        pressureTarget = 0.0f;
        rawPitchBend = 0.0f;
        pitchBend = 0.0f;
        expression = 1.0f;
        smoothing = true;
        const uint8_t sustainOff[3] = {0xB0, 64, 0};
        const uint8_t sostenutoOff[3] = {0xB0, 66, 0};
        // The pedals are reset through midiEvent, so voices sustained by them are released on the
        // same path as a real pedal lift.
        midiEvent(sustainOff, 0, false);
        midiEvent(sostenutoOff, 0, false);
        softPedal = 0.0f;
        updatePitch();
        break;
    }
    default: break;
    }
    // Only these controllers change values voices copy, so only they bump the counter.
    if (number == 1 || number == 2 || number == 3 || number == 4 || number == 11 || number == 64 || number == 67)
        bumpCounter();
}

bool VySynth::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t status = message[0];
    const uint8_t kind = status & 0xF0;
    // Status below 0x10, and 0xE0 upward (including pitch bend), is rejected; bend arrives as the
    // 0x30 tuning event.
    if (status < 0x10 || status >= 0xE0) return false;
    switch (kind) {
    case 0x10: {
        SynthNoteEvent event;
        // A 0x10 message carries a whole SynthNoteEvent, copied byte for byte.
        std::memcpy(&event, message, sizeof(event));
        event.note &= 0x7F;
        event.velocity &= 0x7F;
        return noteOn(event);
    }
    case 0x90:
        // Note on with velocity 0 is a note off.
        if (message[2] != 0) {
            SynthNoteEvent event{};
            event.status = 0x10;
            event.note = message[1] & 0x7F;
            event.velocity = message[2] & 0x7F;
            event.gain = 1.0f;
            return noteOn(event);
        }
        return noteOff(message[1] & 0x7F, -1, false);
    // A release velocity of 0x80 marks a cut.
    case 0x80: return noteOff(message[1] & 0x7F, message[2], message[2] == 0x80);
    case 0xA0:
        for (VyVoice* v = voiceHead; v; v = v->nextInUser)
            if (v->note == (message[1] & 0x7F))
                static_cast<VySynthVoice*>(v)->polyPressure = static_cast<float>(message[2] & 0x7F) / 127.0f;
        return true;
    case 0xD0:
        pressureTarget = static_cast<float>(message[1] & 0x7F) / 127.0f;
        smoothing = true;
        bumpCounter();
        return true;
    case 0xB0: controller(message[1] & 0x7F, message[2] & 0x7F); return true;
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        const float b = std::clamp(finiteOr(event.pitchBend, 0.0f), -1.0f, 1.0f);
        rawPitchBend = b;
        // Bend times the range of its direction: b = 0.5 with an up range of 2 gives 1 semitone.
        pitchBend = static_cast<float>(b > 0.0f ? event.bendRangeUp : event.bendRangeDown) * b;
        bendEventOffset = finiteOr(event.tuningOffset, 0.0f);
        updatePitch();
        return true;
    }
    default: return false;
    }
}

void VySynth::stopVoice(VyVoice* voice, int*) {
    if (voice && voice->owner == this) static_cast<VySynthVoice*>(voice)->release(true, -1);
}

// ---------------------------------------------------------------------------
// Process

int32_t VySynth::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);  // clears the outputs when asked
    const int32_t frames = args.numFrames;
    // The patch-tied rows from setParameter are applied here, on the audio thread.
    if (patchRowsPending_.exchange(false, std::memory_order_acq_rel)) applyPatchRows();

    if (smoothing.load()) {
        float* values[6] = {&cutoffSmoothed, &filterEnvDepthSmoothed, &gainSmoothed,
                            &panSmoothed,    &modWheelSmoothed,       &pressureSmoothed};
        const float targets[6] = {cutoffTarget, filterEnvDepthTarget, outputGainTarget,
                                  panTarget,    modWheelTarget,       pressureTarget};
        float distance = 0.0f;
        for (int i = 0; i < 6; ++i) {
            distance += std::fabs(targets[i] - *values[i]);
            *values[i] += (targets[i] - *values[i]) * 0.1f;
        }
        // When the summed gap is 0.01 or less, every value except filter envelope depth snaps to
        // its target and smoothing stops.
        if (!(distance > 0.01f)) {
            for (int i = 0; i < 6; ++i)
                if (i != 1) *values[i] = targets[i];
            smoothing = false;
        }
        modWheel = modWheelSmoothed;
        channelPressure = pressureSmoothed;
        bumpCounter();
    }
    // LFOs advance even when no output is rendered.
    for (ModulatorParams& lfo : ownLfos) lfo.advance(frames);

    if (frames <= 0 || !args.outputs) return 0;
    float* left = args.outputs[0] ? args.outputs[0] + args.offset : nullptr;
    float* right = args.outputs[1] ? args.outputs[1] + args.offset : nullptr;
    if (!left || !right) return 0;

    // A voice that ends in this block still sounded in it: the block is kept.
    const bool played = voiceHead != nullptr;
    // Voices two by two: a type with a paired source path runs both at once.
    for (VyVoice* v = voiceHead; v;) {
        VyVoice* next = v->nextInUser;
        // With an odd count the last voice renders alone.
        if (!next) {
            renderVoice(*static_cast<VySynthVoice*>(v), left, right, frames);
            break;
        }
        renderVoicePair(*static_cast<VySynthVoice*>(v), *static_cast<VySynthVoice*>(next), left, right, frames);
        v = next->nextInUser;
    }
    // Ended voices are freed after every voice has rendered this block.
    freeEndedVoices();
    if (played && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

void VySynth::renderVoice(VySynthVoice& v, float* left, float* right, int32_t frames) {
    int32_t pos = 0;
    if (v.delayCountdown > 0) {
        // A delay at least the block length skips the block; a delay of 10 in a 64-frame block
        // starts rendering at frame 10.
        if (v.delayCountdown >= frames) {
            v.delayCountdown -= frames;
            return;
        }
        pos = v.delayCountdown;
        v.delayCountdown = 0;
    }
    // Copies the module's values into the voice only when the parameter counter has moved.
    if (v.parameterSnapshot != parameterCounter()) v.refresh();
    float bufferL[kControlPeriod];
    float bufferR[kControlPeriod];
    while (pos < frames) {
        if (v.ticksLeft <= 0) {
            v.ticksLeft = v.controlPeriod;
            v.tick();
            // voiceTicked runs right after tick, so a subclass sees the new linear pitch and
            // cutoff.
            voiceTicked(v);
        }
        // Spans end at the next tick; ticksLeft never exceeds kControlPeriod, the size of the
        // buffers.
        const int32_t n = std::min(frames - pos, v.ticksLeft);
        const bool stereo = renderSource(v, bufferL, bufferR, n);
        // A mono source feeds its left buffer to both channels.
        mixSource(v, bufferL, stereo ? bufferR : bufferL, left + pos, right + pos, n);
        pos += n;
        v.ticksLeft -= n;
    }
    // Voice priority: state plus base priority plus the current amplitude.
    v.priority = static_cast<float>(v.state) + v.basePriority + v.amplitude;
}

void VySynth::mixSource(VySynthVoice& v, const float* sourceL, const float* sourceR, float* left, float* right,
                        int32_t n) {
    // Gains ramp linearly by their steps each sample; updateGains sets steps that reach the
    // targets after one control period.
    float gl = v.gainLeft, gr = v.gainRight;
    const float sl = v.stepLeft, sr = v.stepRight;
    for (int32_t i = 0; i < n; ++i) {
        left[i] += sourceL[i] * gl;
        right[i] += sourceR[i] * gr;
        gl += sl;
        gr += sr;
    }
    v.gainLeft = gl;
    v.gainRight = gr;
}

void VySynth::renderVoicePair(VySynthVoice& a, VySynthVoice& b, float* left, float* right, int32_t frames) {
    // Waiting voices and types without a paired path go one by one. Each
    // voice's ticks, source and mix are those of renderVoice; only the spans
    // are cut where either voice ticks, and the mix keeps the list order.
    if (!pairedSources_ || a.delayCountdown > 0 || b.delayCountdown > 0) {
        renderVoice(a, left, right, frames);
        renderVoice(b, left, right, frames);
        return;
    }
    if (a.parameterSnapshot != parameterCounter()) a.refresh();
    // Both voices refresh before their first span, as renderVoice does.
    if (b.parameterSnapshot != parameterCounter()) b.refresh();
    float aL[kControlPeriod], aR[kControlPeriod], bL[kControlPeriod], bR[kControlPeriod];
    float* const buffers[4] = {aL, aR, bL, bR};
    bool stereo[2];
    int32_t pos = 0;
    while (pos < frames) {
        for (VySynthVoice* v : {&a, &b}) {
            if (v->ticksLeft <= 0) {
                v->ticksLeft = v->controlPeriod;
                v->tick();
                voiceTicked(*v);
            }
        }
        // Each span ends where either voice's tick falls.
        const int32_t n = std::min({frames - pos, a.ticksLeft, b.ticksLeft});
        renderSourcePair(a, b, buffers, n, stereo);
        mixSource(a, aL, stereo[0] ? aR : aL, left + pos, right + pos, n);
        mixSource(b, bL, stereo[1] ? bR : bL, left + pos, right + pos, n);
        pos += n;
        a.ticksLeft -= n;
        b.ticksLeft -= n;
    }
    for (VySynthVoice* v : {&a, &b}) v->priority = static_cast<float>(v->state) + v->basePriority + v->amplitude;
}

void VySynth::freeEndedVoices() {
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* v = *link;
        auto* voice = static_cast<VySynthVoice*>(v);
        // A voice ends when its amplitude envelope has finished or its source has reported the
        // end.
        const bool ended = voice->ampEnvelope.stage >= kStageFinished || voice->sourceEnded;
        if (!ended) {
            link = &v->nextInUser;
            continue;
        }
        *link = v->nextInUser;
        v->nextInUser = nullptr;
        freeVoice(v);
    }
}

// ---------------------------------------------------------------------------
// Voice

const float* VySynthVoice::sourcePointer(int32_t code) const {
    // Routes hold these addresses and read the live values at each evaluation.
    const VySynth& s = *synth;
    switch (code) {
    case 1: case 2: case 3: case 4: return &lfoOutputs[code - 1];
    case kModSourceFilterEnv: return &filterEnvOutput;
    case kModSourceAmpEnv: return &ampEnvOutput;
    case kModSourcePitchBend: return &s.rawPitchBend;
    case kModSourceAftertouch: return &s.pressureSmoothed;
    case kModSourcePolyPressure: return &polyPressure;
    case kModSourceModWheel: return &s.modWheelSmoothed;
    case kModSourceBreath: return &s.breath;
    case kModSourceWheel3: return &s.wheel3;
    case kModSourceFoot: return &s.foot;
    case kModSourceSustain: return &s.sustainValue;
    case kModSourceSoftPedal: return &s.softPedal;
    case kModSourceBusA: return &busA;
    case kModSourceBusB: return &busB;
    case kModSourceGate: return &ampEnvelope.gate;
    case kModSourceLegato: return &legato;
    case kModSourceVelocity: return &velocity;
    case kModSourceReleaseVelocity: return &releaseVelocity;
    case kModSourceKey: return &key;
    case kModSourcePitch: return &pitch;
    case kModSourceConstant: return &one;
    case kModSourceAlternate: return &alternate;
    case kModSourceRandom: return &random;
    default:
        // Knob sources read the part settings block.
        if (code >= kModSourceKnob1 && code <= kModSourceKnob6) return &s.partSettings_.load(std::memory_order_acquire)->knobValues[code - kModSourceKnob1];
        // Unknown codes read a constant 0.
        return &zero;
    }
}

float* VySynthVoice::destinationPointer(int32_t code) {
    switch (code) {
    case kModDestDelay: return &delay;
    case kModDestPitch: return &pitch;
    case kModDestCutoff: return &cutoff;
    case kModDestReso: return &resonance;
    case kModDestAmp: return &amplitude;
    case kModDestPan: return &pan;
    // Codes 7..9 are the first three filter envelope stage offsets, and 10 its release.
    case 7: case 8: case 9: return &filterEnvelope.stageOffsets[code - 7];
    case 10: return &filterEnvelope.stageOffsets[kStageRelease];
    // Codes 11..13 and 14 do the same for the amplitude envelope.
    case 11: case 12: case 13: return &ampEnvelope.stageOffsets[code - 11];
    case 14: return &ampEnvelope.stageOffsets[kStageRelease];
    case kModDestLfo3Rate: return &lfo3Rate;
    case kModDestLfo4Rate: return &lfo4Rate;
    case kModDestBusA: return &busA;
    case kModDestBusB: return &busB;
    default: {
        // Codes past the common list ask the subclass; anything unclaimed writes into sink, which
        // nothing reads.
        if (code >= kModDestCount) {
            if (float* extra = synth->extraDestination(this, code)) return extra;
        }
        return &sink;
    }
    }
}

void VySynthVoice::compileRoutes() {
    VySynth& s = *synth;
    const PatchPartSettings& part = *s.partSettings_.load(std::memory_order_acquire);
    rux::platform::Random& rnd = s.random_;
    const float k = s.rateK_;
    auto viaOf = [this](int32_t modifier) -> const float* {
        // Only modifier codes 1..kModSourceCount-1 give a via source; others give null.
        return (modifier >= 1 && modifier < kModSourceCount) ? sourcePointer(modifier) : nullptr;
    };
    // The part's two routes.
    const int32_t partSources[2] = {part.lfo1PrimarySource, part.lfo2PrimarySource};
    const int32_t partVias[2] = {part.lfo1SecondarySource, part.lfo2SecondarySource};
    const int32_t partDestinations[2] = {part.lfo1Destination, part.lfo2Destination};
    const int32_t partOperations[2] = {part.lfo1AmplitudeMode, part.lfo2AmplitudeMode};
    const float partAmounts[2] = {part.lfo1SourceMix, part.lfo2SourceMix};
    const float partDepths[2] = {part.lfo1Depth, part.lfo2Depth};
    // The part's two routes take routes[0] and routes[1].
    for (int i = 0; i < 2; ++i) {
        const int32_t dest = partDestinations[i];
        configureModRoute(routes[i], sourcePointer(partSources[i]), viaOf(partVias[i]), finiteOr(partAmounts[i], 0.5f),
                          dest > 0 ? destinationPointer(dest) : &sink, finiteOr(partDepths[i], 0.0f),
                          partOperations[i], k, rnd);
    }
    // Active matrix rows, clamped to the matrix size, follow from routes[2].
    const int32_t active = std::clamp(s.matrix.activeRows.load(std::memory_order_relaxed), 0, ModMatrix::kRows);
    for (int32_t i = 0; i < active; ++i) {
        const ModMatrixRow& row = s.matrix.rows[i];
        const int32_t dest = row.destination.load(std::memory_order_relaxed);
        configureModRoute(routes[2 + i], sourcePointer(row.source.load(std::memory_order_relaxed)),
                          viaOf(row.modifier.load(std::memory_order_relaxed)),
                          row.amount.load(std::memory_order_relaxed), dest > 0 ? destinationPointer(dest) : &sink,
                          row.depth.load(std::memory_order_relaxed), row.operation.load(std::memory_order_relaxed), k,
                          rnd);
    }
    // Count is active matrix rows plus the two part routes.
    routeCount = active + 2;
}

void VySynthVoice::refresh() {
    VySynth& s = *synth;
    // Stores the counter seen, so renderVoice skips refresh until the next change.
    parameterSnapshot = s.parameterCounter();
    const int32_t matrixCounter = s.matrix.changeCounter.load(std::memory_order_relaxed);
    // Routes recompile only when the matrix counter moved.
    if (matrixCounter != matrixSnapshot) {
        matrixSnapshot = matrixCounter;
        compileRoutes();
    }
    glideCoefficient = s.glideCoefficient;
    pitchOffset = s.pitchOffset;
    cutoffCopy = s.cutoffSmoothed;
    resonanceCopy = s.resonance;
    gainCopy = s.gainSmoothed;
    panCopy = s.panSmoothed;
    filterKeytrackCopy = s.filterKeytrack;
    filterEnvDepthCopy = s.filterEnvDepthSmoothed;
    if (filterEnvelope.settingsChanged()) filterEnvelope.refresh();
    if (ampEnvelope.settingsChanged()) ampEnvelope.refresh();
    for (ModulatorState& lfo : lfos) {
        if (!lfo.params) continue;
        const int32_t counter = lfo.params->changeCounter.load(std::memory_order_relaxed);
        if (counter == lfo.changeCount) continue;
        lfo.changeCount = counter;
        lfo.timeStep = static_cast<float>(lfo.speedFactor * lfo.params->getTimeStep());
        // With fade off, a changed LFO restarts its value and slope at 0.
        if (lfo.params->fadeOn.load(std::memory_order_relaxed) == 0) lfo.value = lfo.slope = 0.0f;
    }
}

void VySynthVoice::updateGains(bool ramp) {
    resonance = std::clamp(resonance, 0.0f, 1.0f);
    // The negated test also catches NaN.
    if (!(pan >= 0.0f)) pan = 0.0f;  // also NaN
    if (pan > 1.0f) pan = 1.0f;
    // Pan law: centre gives 1, a hard side 1 - 0.5·0.585786, about 0.707, before the split into
    // a(1-pan) and a·pan.
    float a = (1.0f - std::fabs(pan - 0.5f) * kPanLaw) * ampEnvOutput * amplitude;
    if (!std::isfinite(a)) a = 0.0f;
    if (ramp) {
        // Steps reach the new gains after one control period.
        stepLeft = (a * (1.0f - pan) - gainLeft) * controlInverse;
        stepRight = (a * pan - gainRight) * controlInverse;
    } else {
        gainRight = pan * a;
        gainLeft = a - pan * a;
        stepLeft = stepRight = 0.0f;
    }
}

void VySynthVoice::start(const SynthNoteEvent& event, VySynth& owner, bool glide) {
    synth = &owner;
    VySynth& s = owner;
    note = event.note;
    // State 4 is held; release sets 1, or 0 for a cut, and the pedals set 2 and 3.
    state = 4;
    controlPeriod = VySynth::kControlPeriod;
    controlInverse = 1.0f / static_cast<float>(VySynth::kControlPeriod);
    // One sample renders with the absolute gains set at the end of start, then the first tick
    // follows.
    ticksLeft = 1;
    sourceEnded = false;
    gainLeft = gainRight = stepLeft = stepRight = 0.0f;

    polyPressure = 0.0f;
    zero = 0.0f;
    one = 1.0f;
    // Random per note in -1..1.
    random = static_cast<float>(s.random_.next()) * (2.0f / static_cast<float>(rux::platform::Random::kMax)) - 1.0f;
    if (event.alternate != 0) {
        // An event's alternate value picks the phase; otherwise a module-wide counter flips it
        // note by note.
        alternate = static_cast<float>((event.alternate - 1) & 1);
    } else {
        ++s.alternateCounter;
        alternate = static_cast<float>(s.alternateCounter & 1);
    }
    const bool onlyNote = s.noteStack_.count <= 1;
    // Legato source is 0 for a note pressed alone, 1 otherwise.
    legato = s.noteStack_.count == 1 ? 0.0f : 1.0f;
    releaseVelocity = 0.5f;
    // Velocity 1 gives 0 and 127 gives 1.
    velocity = static_cast<float>(event.velocity - 1) / 126.0f;
    const float keyPosition = static_cast<float>(event.note + event.keyOffset - 60);
    key = keyPosition * kSemitone;

    // Target pitch in log units, scaled by keytrack: key 72 with keytrack 1 gives ln 2.
    targetPitch = (keyPosition + finiteOr(event.fineOffset, 0.0f)) * kSemitone * s.keytrack;
    // A glide starts from the previous note's pitch; every note updates it.
    currentPitch = glide ? s.lastNotePitch : targetPitch;
    s.lastNotePitch = targetPitch;

    filterVelocityOffset = (velocity - 1.0f) * s.filterVelocitySensitivity;
    resonanceOffset = 0.0f;
    velocityGain = event.gain;
    panOffset = 0.5f;

    for (EnvelopeState* env : {&filterEnvelope, &ampEnvelope})
        for (float& offset : env->stageOffsets) offset = 0.0f;
    filterEnvOutput = filterEnvelope.start(s.filterEnvelope, velocity, key);
    ampEnvOutput = ampEnvelope.start(s.ampEnvelope, velocity, key);
    if (event.oneShot || event.note + event.keyOffset > s.oneShotThreshold.load()) ampEnvelope.oneShot = true;

    ModulatorParams* params[4] = {s.patchLfos[0], s.patchLfos[1], &s.ownLfos[0], &s.ownLfos[1]};
    for (int i = 0; i < 4; ++i) lfoOutputs[i] = lfos[i].start(*params[i], onlyNote);

    for (ModRoute& route : routes) route.kernel = nullptr;
    // Clearing kernels and offsetting the snapshot by one make refresh compile the routes now.
    matrixSnapshot = s.matrix.changeCounter.load(std::memory_order_relaxed) - 1;
    refresh();

    sink = 0.0f;
    amplitude = gainCopy * velocityGain;
    busA = busB = 0.0f;
    lfo3Rate = lfo4Rate = 0.0f;
    pitch = pitchOffset + currentPitch;
    cutoff = cutoffCopy + filterVelocityOffset + filterEnvOutput * filterEnvDepthCopy;
    resonance = resonanceCopy + resonanceOffset;
    pan = panCopy + 0.5f;
    delay = s.delay;
    // Routes run once so the start values include modulation.
    for (int32_t i = 0; i < routeCount; ++i) routes[i].evaluate(s.random_);

    delayCountdown = 0;
    if (delay > 0.0f) {
        const float t = envelopeStageTime(std::min(delay, 1.0f), 100.0f);
        double samples = t * static_cast<double>(s.sampleRate_);
        if (s.delaySync.load()) {
            zpStreamInfo* info = s.getStreamInfo();
            const double spb = info ? info->getSamplesPerBeat() : 0.0;
            // Synced delay counts in beats: t·2·samples-per-beat, with half the sample rate when
            // the tempo is unknown.
            samples = t * 2.0 * (spb > 0.0 && std::isfinite(spb) ? spb : s.sampleRate_ * 0.5);
        }
        // Capped at 2e9 samples to fit the int32 countdown.
        delayCountdown = samples >= 2.0e9 ? 2000000000 : static_cast<int32_t>(samples);
    }

    // A route that offsets the attack only takes effect if the envelope restarts; the one-shot
    // flag survives the restart.
    if (filterEnvelope.stageOffsets[kStageAttack] != 0.0f)
        filterEnvOutput = filterEnvelope.start(s.filterEnvelope, velocity, key);
    if (ampEnvelope.stageOffsets[kStageAttack] != 0.0f) {
        const bool oneShot = ampEnvelope.oneShot;
        ampEnvOutput = ampEnvelope.start(s.ampEnvelope, velocity, key);
        ampEnvelope.oneShot = oneShot;
    }

    // Absolute values for the first samples, before the first tick.
    basePitch = std::isfinite(basePitch) ? basePitch : 0.0f;
    // One less than the counter, so the first render refreshes the copies.
    parameterSnapshot = s.parameterCounter() - 1;
    // Absolute gains with no ramp for the first samples.
    updateGains(false);
}

void VySynthVoice::tick() {
    VySynth& s = *synth;
    filterEnvOutput = filterEnvelope.advance();
    ampEnvOutput = ampEnvelope.advance();

    // One-pole glide toward the target, by glideCoefficient per tick.
    currentPitch += (targetPitch - currentPitch) * glideCoefficient;
    pitch = currentPitch + pitchOffset;

    // Destinations restart from the copies each tick before the routes add to them.
    cutoff = cutoffCopy + filterVelocityOffset + filterEnvOutput * filterEnvDepthCopy;
    amplitude = gainCopy * velocityGain;
    resonance = resonanceCopy + resonanceOffset;
    pan = panCopy + 0.5f;

    for (EnvelopeState* env : {&filterEnvelope, &ampEnvelope}) {
        // Stage offsets also restart at 0 each tick, so routes add fresh values.
        env->stageOffsets[0] = env->stageOffsets[1] = env->stageOffsets[2] = 0.0f;
        env->stageOffsets[kStageRelease] = 0.0f;
    }
    busA = busB = 0.0f;
    lfo3Rate = lfo4Rate = 0.0f;

    for (int32_t i = 0; i < routeCount; ++i) routes[i].evaluate(s.random_);

    // From here cutoff and pitch are linear cycles per sample, which voiceTicked and the filters
    // use.
    cutoff = std::exp(std::clamp(pitch * filterKeytrackCopy + cutoff, -30.0f, 10.0f));
    pitch = std::exp(std::clamp(pitch + basePitch, -30.0f, 10.0f));
    updateGains(true);

    for (int i = 0; i < 2; ++i) {
        // The patch's LFOs count their time per sample; this voice ticks every 32.
        const float scale = lfos[i].params ? lfos[i].params->timeScale.load(std::memory_order_relaxed) : 1.0f;
        const float factor = scale > 0.0f ? static_cast<float>(controlPeriod) / scale : 1.0f;
        lfoOutputs[i] = lfos[i].tickScaled(factor);
    }
    // A routed LFO 3 or 4 rate scales its tick by exp(rate): rate ln 2 runs at double speed.
    lfoOutputs[2] = lfo3Rate != 0.0f ? lfos[2].tickScaled(std::exp(std::clamp(lfo3Rate, -20.0f, 20.0f))) : lfos[2].tick();
    lfoOutputs[3] = lfo4Rate != 0.0f ? lfos[3].tickScaled(std::exp(std::clamp(lfo4Rate, -20.0f, 20.0f))) : lfos[3].tick();
}

void VySynthVoice::release(bool cut, int32_t releaseVelocityByte) {
    if (cut) {
        // A cut sets state 0 and fades the amplitude envelope out; a release sets state 1 and
        // keeps the release velocity byte (0 gives 0, otherwise 1..127 maps to 0..1).
        state = 0;
    } else {
        state = 1;
        if (releaseVelocityByte >= 0)
            releaseVelocity = releaseVelocityByte == 0 ? 0.0f : static_cast<float>(releaseVelocityByte - 1) / 126.0f;
    }
    // One-shot envelopes play through and skip the release stage.
    if (!filterEnvelope.oneShot && filterEnvelope.stage < kStageRelease) {
        filterEnvelope.stageOffsets[kStageRelease] = 0.0f;
        filterEnvelope.enterStage(kStageRelease);
    }
    if (cut) {
        if (ampEnvelope.stage < kStageFadeOut) {
            ampEnvelope.stageOffsets[kStageFadeOut] = 0.0f;
            ampEnvelope.enterStage(kStageFadeOut);
        }
    } else if (!ampEnvelope.oneShot && ampEnvelope.stage < kStageRelease) {
        ampEnvelope.stageOffsets[kStageRelease] = 0.0f;
        ampEnvelope.enterStage(kStageRelease);
    }
    // Every LFO jumps to its release point, cut or not.
    for (ModulatorState& lfo : lfos) lfo.jumpToReleasePoint();
}

void VySynthVoice::retarget(int32_t newNote, bool glide) {
    state = 4;
    const float d = static_cast<float>(newNote - note);
    note = newNote;
    // Moves key and target by the interval: from 60 to 67 adds 7 semitones in log units, scaled by
    // keytrack for pitch.
    key += d * kSemitone;
    targetPitch += d * kSemitone * synth->keytrack;
    // Without glide the pitch jumps at once; with it, tick glides toward the new target.
    if (!glide) currentPitch = targetPitch;
}

} // namespace Rux::Vy
