/*
 * Plays the slices of one sample as notes. The control side loads the content, builds a slice list
 * from the sample's beat analysis and serves the module's setData and getData ids, while the audio
 * thread applies parameters, starts and stops slice voices and runs the previews. Slice lists
 * reach the audio thread through list_ with generation numbers, and a replaced list is freed only
 * after the audio thread has taken a newer generation; a replaced sample goes to released_.
 * Parameter changes travel as bits in pending_, preview requests as atomics that process consumes,
 * and trigger marks for the GUI through cadsMark_. loadContent, renameOrReload and clearContent
 * each publish the new list before the new sample.
 */
#include "modules/synths/sample/SlicePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/analysis/BeatAnalysis.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/sample/SamplePlayerText.h"
#include "modules/synths/sample/SampleVoiceList.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// exp(12 × this) is 2, so in updatePitchRatio twelve semitones double the playback ratio.
constexpr float kSliceSemitone = 0.057762265f;
constexpr float kSliceTwoPi = 6.2831853f;
// Marks rows 29 to 31, which have no type; their texts arrive through setData.
constexpr int32_t kSliceTextGroup = static_cast<int32_t>(rux::fourCC("text"));

const zpParameterTypeInt slicePitchType("%+d", "semi", -24, 24, 12);
const zpParameterTypeFloat sliceFineType("%+.0f", "cent", -100.0f, 100.0f);
const zpParameterTypeInt sliceBendRangeType("%d", "semi", 0, 12, 1);
const zpParameterTypeBiSquared slicePitchEnvType("%+.2f", "semi", -60.0f, 60.0f);
const zpParameterTypeInt slicePolyphonyType("%d", "voices", 1, 16, 1);
const zpParameterTypeFloat sliceLengthType("%.0f", "%", 67.0f, 133.0f);
const zpParameterTypeString sliceFilterModeType("LP|BP|HP|EQ");
const zpParameterTypeExp sliceCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
const zpParameterTypeSquared sliceMsType("%.1f", "ms", 0.0f, 500.0f);
const zpParameterTypedB sliceLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeString sliceSnapType("Off|4|8|16|32");
const zpParameterTypeFloat sliceTempoType("%.2f", "bpm", 0.0f, 1000.0f);

// Rows with no case in applyParameter (Snap, the text rows, OriginalTempo) only store their value;
// applyOriginalTempo reads OriginalTempo itself.
const ParameterInfo kSlicePlayerRows[SlicePlayer::kRowCount] = {
    {0, "Pitch", 0, 0.5f, "Pitch", &slicePitchType, nullptr, 0, nullptr},
    {1, "Fine", 0, 0.5f, "Fine Tune", &sliceFineType, nullptr, 0, nullptr},
    {2, "BendRange", 0, 1.0f, "Pitch Bend Range", &sliceBendRangeType, nullptr, 0, nullptr},
    {3, "PitchEnvDepth", 0, 0.5f, "Pitch Env Depth", &slicePitchEnvType, nullptr, 0, nullptr},
    {4, "Polyphony", 0, 0.5f, "Polyphony", &slicePolyphonyType, nullptr, 0, nullptr},
    {5, "Start", 0, 0.0f, "Start", &zpTypes::percent, nullptr, 0, nullptr},
    {6, "Extension", 0, 1.0f, "Length", &sliceLengthType, nullptr, 0, nullptr},
    {7, "FiltOn", 0, 1.0f, "Filter", &zpTypes::onOff, nullptr, 0, nullptr},
    {8, "FiltMode", 0, 0.0f, "Filter Mode", &sliceFilterModeType, nullptr, 2, nullptr},
    {9, "Cutoff", 0, 1.0f, "Cutoff", &sliceCutoffType, nullptr, 0, nullptr},
    {10, "Reso", 0, 0.2f, "Reso", &zpTypes::percent, nullptr, 0, nullptr},
    {11, "FiltAttack", 0, 0.0f, "Filter Attack", &sliceMsType, nullptr, 0, nullptr},
    {12, "FiltHold", 0, 0.0f, "Filter Hold", &sliceMsType, nullptr, 0, nullptr},
    {13, "FiltDecay", 0, 0.25f, "Filter Decay", &envelopeTimeType(), nullptr, 0, nullptr},
    {14, "FiltSustain", 0, 0.0f, "Filter Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {15, "FiltRelease", 0, 0.25f, "Filter Release", &envelopeTimeType(), nullptr, 0, nullptr},
    {16, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &zpTypes::biPercent, nullptr, 0, nullptr},
    {17, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &zpTypes::percent, nullptr, 0, nullptr},
    {18, "Attack", 0, 0.03f, "Attack", &sliceMsType, nullptr, 0, nullptr},
    {19, "Hold", 0, 0.1f, "Hold", &sliceMsType, nullptr, 0, nullptr},
    {20, "Decay", 0, 1.0f, "Decay", &envelopeTimeType(), nullptr, 0, nullptr},
    {21, "Sustain", 0, 0.0f, "Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {22, "Release", 0, 0.2f, "Release", &envelopeTimeType(), nullptr, 0, nullptr},
    {23, "Level", 0, 0.5f, "Level", &sliceLevelType, nullptr, 0, nullptr},
    {24, "VelSens", 0, 0.5f, "Vel Sens", &zpTypes::percent, nullptr, 0, nullptr},
    {25, "Low", 0, 1.0f, "Low", &zpTypes::onOff, nullptr, 0, nullptr},
    {26, "Mid", 0, 1.0f, "Mid", &zpTypes::onOff, nullptr, 0, nullptr},
    {27, "High", 0, 1.0f, "High", &zpTypes::onOff, nullptr, 0, nullptr},
    {28, "Snap", 0, 0.0f, "Snap", &sliceSnapType, nullptr, 0, nullptr},
    {29, "ContentInfo", kSliceTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {30, "Content", kSliceTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {31, "SliceInfo", kSliceTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {32, "OriginalTempo", 0, 0.12f, "Original Tempo", &sliceTempoType, nullptr, 3, nullptr},
    {33, "PreviewInSync", 0, 1.0f, "Preview Sync", &zpTypes::onOff, nullptr, 0, nullptr},
    {34, "PreviewLooped", 0, 1.0f, "Preview Looped", &zpTypes::onOff, nullptr, 0, nullptr},
    {35, "UseRootNote", 0, 0.0f, "Use Root Note", &zpTypes::onOff, nullptr, 0, nullptr},
};

} // namespace

// Every other field is zero, the sample pointer and tag included; the factors sit at the same
// values sanitizeSliceRecord falls back to.
SliceRecord neutralSliceRecord() {
    SliceRecord r{};
    r.pitch = 0.5f;
    r.cutoff = 1.0f;
    r.resonance = 0.0f;
    r.decay = 1.0f;
    r.lev = 0.5f;
    r.pan = 0.5f;
    return r;
}

// ---------------------------------------------------------------------------
// Construction and parameters

SlicePlayer::SlicePlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    // The module joins the owning patch's voice accounting and takes its content store; the view
    // starts with no triggered slice and the whole range in view, and prepare then applies every
    // row.
    setPriority(1);
    setParameterTable(kSlicePlayerRows, kPublicRows, kRowCount);
    if (VyPatch* patch = owningPatchOf(parent)) {
        attach(&patch->voiceAccounting);
        store_ = patch->contentStore;
    }
    view_.lastTriggered = -1;
    view_.reserved0 = -1;
    view_.viewStart = 0.0;
    view_.viewLength = 1.0;
    view_.lastEnd = 1.0;
    prepare(streamInfo);
}

// Voices are freed first, so none still holds a record or the sample while the current, previous
// and retired lists are deleted.
SlicePlayer::~SlicePlayer() {
    freeAllVoices();
    released_.retire(sample_.exchange(nullptr));
    const SliceList* current = list_.exchange(nullptr);
    for (const SliceList* l : {current, previous_}) {
        if (!l) continue;
        delete[] l->records;
        delete l;
    }
    for (const SliceList* l : retired_) {
        delete[] l->records;
        delete l;
    }
    std::free(infoText_);
    std::free(missingName_);
    std::free(pendingText_);
}

bool SlicePlayer::prepare(zpStreamInfo* streamInfo) {
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    // Keeps the previous rate if the stream's is not positive and finite, and uses 512 frames when
    // no block size is given.
    int32_t block = 512;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
        if (info->getBlockSize() > 0) block = info->getBlockSize();
    }
    inverseRate_ = 1.0f / sampleRate_;
    // The scratch length is the chunk size that renderSampleVoices splits each piece into.
    scratchLeft_.resize(block, 0);
    scratchRight_.resize(block, 0);
    // Envelopes step once every 32 frames.
    for (EnvelopeParams* p : {&filterEnvelope_, &ampEnvelope_}) p->controlRate = sampleRate_ / 32.0f;
    filterEnvelope_.setParameter(0.4f, 20);
    ampEnvelope_.setParameter(0.6f, 20);
    ampEnvelope_.setParameter(0.1f, 24);
    // Preview, latch, NRPN and pending state are reset, then every row is applied directly, so no
    // pending bit is needed.
    previewIndex_ = previewCountdown_ = -1;
    bend_ = 0.0f;
    reverseLatch_ = false;
    oneSlicePreview_.store(0, std::memory_order_relaxed);
    sequencePreview_.store(0, std::memory_order_relaxed);
    nrpnNumber_ = -1;
    nrpnFlag_ = 0;
    std::memset(nrpnData_, 0xFF, sizeof(nrpnData_));
    pending_.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < kRowCount; ++i) applyParameter(i);
    // The cutoff starts at its target instead of gliding there.
    smoothedCutoff_ = targetCutoff_;
    for (auto& mark : cadsMark_) mark.store(0, std::memory_order_relaxed);
    std::fill(std::begin(cadsAnswer_), std::end(cadsAnswer_), 0);
    return true;
}

void SlicePlayer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kRowCount) return;
    // Non-finite values become 0 and everything is clamped into 0..1; the row's own bit in
    // pending_ tells the audio thread to apply it.
    if (!std::isfinite(normalised)) normalised = 0.0f;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    zpDSP::setParameter(index, normalised);
    pending_.fetch_or(uint64_t{1} << index, std::memory_order_release);
}

void SlicePlayer::applyPendingParameters() {
    // The exchange takes all bits at once; a change that lands after it is applied on the next
    // call. Bits are walked from row 0 upwards.
    uint64_t rows = pending_.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; rows != 0; ++i, rows >>= 1)
        if (rows & 1u) applyParameter(i);
}

void SlicePlayer::updatePitchRatio() {
    // Example: Pitch +12 with no bend and no tuning offset gives exp(12 × kSliceSemitone) = 2. A
    // full bend adds bendRange_ semitones.
    pitchRatio_ = std::exp((bend_ * bendRange_ + pitch_ + tuningOffset_) * kSliceSemitone);
}

void SlicePlayer::recomputeDamping() {
    // FiltMode's 0..1 rounds to a mode from 0 to 3, so 0.5 gives 2. Damping depends on both mode
    // and resonance, so both rows call this.
    outputSettings_.filterMode = std::clamp(static_cast<int32_t>(3.0f * valueOf(FiltMode) + 0.5f), 0, 3);
    damping_ = outputStageDamping(resonance_, outputSettings_.filterMode);
    outputSettings_.damping = damping_;
}

void SlicePlayer::applyParameter(int32_t index) {
    const float n = valueOf(index);
    switch (index) {
    case Pitch:
    case Fine:
        // Pitch rounds to -24..+24 semitones and Fine adds -1..+1. Example: Pitch 0.75 gives
        // int(36.5) = 36, so +12 with Fine at 0.5. Either row recomputes the sum because the sum
        // needs both values.
        pitch_ = static_cast<float>(std::min(48, static_cast<int32_t>(48.0f * valueOf(Pitch) + 0.5f)) - 24) +
                 2.0f * valueOf(Fine) - 1.0f;
        updatePitchRatio();
        break;
    case BendRange:
        bendRange_ = static_cast<float>(std::min(12, static_cast<int32_t>(12.0f * n + 0.5f)));
        updatePitchRatio();
        break;
    case PitchEnvDepth: {
        const float x = n - 0.5f;
        // A signed square around the middle, zero at 0.5: n = 1 gives 0.25 × 13.8629, about 3.47.
        pitchEnvDepth_ = std::fabs(x) * x * 13.8629f;
        break;
    }
    // Rounds to 1..16 voices: 0.5 gives int(8) = 8, plus 1, so 9.
    case Polyphony: setMaxVoices(std::min(15, static_cast<int32_t>(15.0f * n + 0.5f)) + 1); break;
    case Start: start_ = n; break;
    case Extension: length_ = n; break;
    case FiltOn: outputSettings_.filterOn = n > 0.5f; break;
    case FiltMode: recomputeDamping(); break;
    // Stores the log of the angular step per sample at 20 Hz plus 7.6009 × n. e to the 7.6009 is
    // about 2000, so n = 1 reaches 40000 Hz, the top of the Cutoff type.
    case Cutoff: targetCutoff_ = std::log(kSliceTwoPi * 20.0f * inverseRate_) + 7.6009f * n; break;
    case Reso:
        resonance_ = n;
        recomputeDamping();
        break;
    case FiltAttack: filterEnvelope_.setParameter(0.35356f * n, 1); break;
    case FiltHold: filterEnvelope_.setParameter(0.35356f * n, 5); break;
    case FiltDecay: filterEnvelope_.setParameter(n, 9); break;
    case FiltSustain: filterEnvelope_.setParameter(n, 12); break;
    case FiltRelease: filterEnvelope_.setParameter(n, 14); break;
    case FiltEnvDepth: filterEnvDepth_ = outputStageEnvelopeDepth(n); break;
    case FiltEnvVel: filterEnvelope_.setParameter(n, 19); break;
    case Attack: ampEnvelope_.setParameter(0.35356f * n, 1); break;
    case Hold: ampEnvelope_.setParameter(0.35356f * n, 5); break;
    case Decay: ampEnvelope_.setParameter(n, 9); break;
    case Sustain: ampEnvelope_.setParameter(n, 12); break;
    case Release: ampEnvelope_.setParameter(n, 14); break;
    // Squared gain: 0.5 gives 0.5 and 1 gives 2.
    case Level: levelGain_ = 2.0f * n * n; break;
    case VelSens: ampEnvelope_.setParameter(n, 19); break;
    case Low:
    case Mid:
    // bandOn_ is indexed from Low, so it matches the slice tags 0..2 that noteOn tests.
    case High: bandOn_[index - Low] = n >= 0.5f; break;
    case PreviewInSync: previewSync_ = n >= 0.5f; break;
    case PreviewLooped: previewLooped_ = n >= 0.5f; break;
    case UseRootNote: useRootNote_ = n >= 0.5f; break;
    default: break;
    }
    ++changeCount_;
}

// ---------------------------------------------------------------------------
// Slice lists and content (control side)

void SlicePlayer::setSlices(SliceRecord* records, int32_t count, bool countsAsChange) {
    auto* fresh = new SliceList;
    fresh->records = records;
    fresh->count = std::max(count, 0);
    fresh->generation = ++listGeneration_;
    const SliceList* old = list_.exchange(fresh, std::memory_order_acq_rel);
    generations_.published.store(fresh->generation, std::memory_order_release);
    if (previous_) retired_.push_back(previous_);
    previous_ = old;
    collectRetired();

    // The GUI's view points straight at the records and gets the first start and the last end as
    // fractions of the last slice's sample frames. countsAsChange false, as computeTailAgain
    // passes, leaves the view's change count alone.
    view_.slices = records;
    view_.sliceCount = fresh->count;
    const Sample* last = fresh->count >= 1 ? records[fresh->count - 1].sample : nullptr;
    if (last && last->frames > 0) {
        view_.firstStart = static_cast<double>(records[0].start) / last->frames;
        view_.lastEnd = static_cast<double>(records[fresh->count - 1].end) / last->frames;
    } else {
        view_.firstStart = 0.0;
        view_.lastEnd = 1.0;
    }
    if (countsAsChange) ++view_.changeCount;
}

void SlicePlayer::collectRetired() {
    generations_.collect(retired_, [](const SliceList* l) {
        delete[] l->records;
        delete l;
    });
}

void SlicePlayer::replaceSample(Sample* sample) {
    // The list is published first, so that no new voice can take the old
    // sample once the audio thread is asked to confirm it.
    Sample* old = sample_.exchange(sample, std::memory_order_acq_rel);
    // process checks released_'s offer against the voices' samples through confirmUnplayed;
    // setData and idle call releaseConfirmed.
    released_.retire(old);
    released_.offerNext();
}

void SlicePlayer::clearContent() {
    // Even an empty player keeps a list: zero slices and one neutral terminator.
    auto* terminator = new SliceRecord[1];
    terminator[0] = neutralSliceRecord();
    setSlices(terminator, 0);
    replaceSample(nullptr);
    samplePlayerReplaceText(&missingName_, nullptr, 0);
    samplePlayerReplaceText(&infoText_, nullptr, 0);
}

bool SlicePlayer::loadContent(const char* text, int32_t size) {
    // The name ends at the first NUL within size and kMaxNameBytes; an empty name clears the
    // content.
    const int32_t length = samplePlayerTextLength(text, size, kMaxNameBytes);
    if (length == 0) {
        clearContent();
        return true;
    }
    char name[kMaxNameBytes + 1];
    std::memcpy(name, text, static_cast<size_t>(length));
    name[length] = '\0';
    VyContentItem* item = store_ ? store_->load(name, true, previewFlag_) : nullptr;
    if (!item) {
        // A missing item's name is kept for getData and renameOrReload. A name that is already
        // kept is not overwritten.
        if (!missingName_) samplePlayerReplaceText(&missingName_, name, length);
        return false;
    }
    auto* sample = dynamic_cast<Sample*>(item);
    // A sample without data, frames, channels or a positive rate is released and refused.
    if (!item->data || !sample || sample->frames <= 0 || sample->channels <= 0 || !(sample->sampleRate > 0.0f)) {
        item->release();
        return false;
    }
    samplePlayerReplaceText(&missingName_, nullptr, 0);
    // One millisecond in frames, rounded down to an even count: 44100 Hz gives int(22.05) × 2 =
    // 44.
    const int32_t oneMs = static_cast<int32_t>(sample->sampleRate * 0.0005f) * 2;
    std::vector<float> mixed;
    const float* mono = BeatAnalysis::monoInput(*sample, mixed);
    // The beat analysis is found in the sample's metadata, or made once from the mono mix and
    // chained there.
    auto* analysis = dynamic_cast<BeatAnalysis*>(sample->findMetadata(rux::fourCC("B3ta")));
    if (!analysis && mono) {
        analysis = new BeatAnalysis(mono, *sample, sample->metadata);
        sample->metadata = analysis;
    }

    // The tempo is the analysis's, else the one derived from the length, else 120 bpm. At 120 bpm
    // and 48 kHz that is 24000 samples per beat, and OriginalTempo becomes 0.12.
    float tempo = analysis && analysis->tempo > 0.0f ? analysis->tempo : 0.0f;
    if (!(tempo > 0.0f) && analysis) tempo = analysis->tempoFromLength;
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) tempo = 120.0f;
    listTempo_ = tempo;
    samplesPerBeat_.store(60.0f / tempo * sampleRate_, std::memory_order_relaxed);
    setParameter(OriginalTempo, std::clamp(0.001f * tempo, 0.0f, 1.0f));

    // Beats per sample frame: 1/22050 at 120 bpm and 44100 Hz. Slice i reads entry i + 1 for its
    // end, so the analysis holds an end entry after its slices.
    const double perFrame = tempo / (60.0 * sample->sampleRate);
    const int32_t count = analysis ? std::clamp(analysis->sliceCount, 0, kMaxSlices) : 0;
    auto* records = new SliceRecord[static_cast<size_t>(count) + 1];
    const int32_t frames = sample->frames;
    for (int32_t i = 0; i < count; ++i) {
        const BeatAnalysis::SliceRecord& a = analysis->slices[static_cast<size_t>(i)];
        const BeatAnalysis::SliceRecord& b = analysis->slices[static_cast<size_t>(i) + 1];
        SliceRecord r = neutralSliceRecord();
        r.start = r.cue = std::clamp(a.position, 0, frames);
        // A negative marker means there is none; the beat then follows from the frame.
        r.beat = a.marker >= 0.0f ? a.marker : static_cast<float>(r.start * perFrame);
        r.end = std::clamp(b.position, r.start, frames);
        r.rev = std::clamp(b.start, r.start, frames);
        r.tail = mono ? BeatAnalysis::computeSliceTail(mono, *sample, sample->sampleRate, r.start, &r.rev, oneMs)
                      : 0.0f;
        r.rev = std::clamp(r.rev, r.start, frames);
        // kMid gives tag 1, else kLow gives 0, else 2: the Mid, Low and High switches.
        r.tag = (a.flags & BeatAnalysis::kMid) ? 1 : ((a.flags & BeatAnalysis::kLow) ? 0 : 2);
        r.sample = sample;
        records[i] = r;
    }
    SliceRecord terminator = neutralSliceRecord();
    // The terminator sits at the frame count, with the end marker's beat when there is one.
    terminator.cue = terminator.start = terminator.end = terminator.rev = frames;
    const float endBeat = analysis ? analysis->slices[static_cast<size_t>(analysis->sliceCount)].marker : -1.0f;
    terminator.beat = endBeat >= 0.0f ? endBeat : static_cast<float>(frames * perFrame);
    terminator.sample = sample;
    records[count] = terminator;

    // Four sixteenths per beat over the whole sample.
    totalSixteenths_.store(static_cast<float>(frames * 4.0 * perFrame), std::memory_order_relaxed);
    // The new list goes first, then the sample: a voice started in between
    // plays the new list's sample through the record.
    setSlices(records, count);
    replaceSample(sample);
    sample->makeInfoText(&infoText_);
    // computeTailAgain reads this value; it is never below 2.
    oneMs_.store(std::max(oneMs, 2), std::memory_order_relaxed);
    return true;
}

bool SlicePlayer::renameOrReload(int32_t id, const void* data, int32_t size) {
    // data holds two string pointers, the old name and the new one. Vysd or an empty new name asks
    // for a reload.
    if (!data || size < 16) return false;
    const char* names[2];
    std::memcpy(names, data, sizeof(names));
    const char* oldName = names[0];
    const char* newName = names[1];
    if (!oldName) return false;
    const bool reload = id == rux::fourCC("Vysd") || !newName || !newName[0];
    const int32_t newLength = newName ? static_cast<int32_t>(strnlen(newName, kMaxNameBytes)) : 0;
    // A missing name that matches is loaded under the new name. A waiting slice text is then
    // applied if the load worked, or dropped on reload.
    if (missingName_ && std::strcmp(missingName_, oldName) == 0) {
        loadContent(newName, newLength);
        if (currentSample() && pendingText_) {
            char* text = pendingText_;
            pendingText_ = nullptr;
            // The length passed includes the NUL.
            readSliceText(text, static_cast<int32_t>(std::strlen(text)) + 1);
            std::free(text);
        } else if (reload) {
            std::free(pendingText_);
            pendingText_ = nullptr;
        }
        return true;
    }
    Sample* sample = currentSample();
    if (!sample || !sample->name || std::strcmp(sample->name, oldName) != 0) return false;
    if (reload) {
        // For the current sample, a reload clears the content.
        clearContent();
        return true;
    }
    VyContentItem* item = store_ ? store_->load(newName, true, previewFlag_) : nullptr;
    if (!item) return false;
    auto* fresh = dynamic_cast<Sample*>(item);
    if (!item->data || !fresh || fresh->frames <= 0) {
        item->release();
        return false;
    }
    // The list stays; its slices now play the renamed sample.
    if (const SliceList* list = currentList()) {
        SliceRecord* copy = copyOfList(*list, 0);
        // Every record, the terminator included, now plays the new sample; positions and beats
        // stay.
        for (int32_t i = 0; i <= list->count; ++i) copy[i].sample = fresh;
        setSlices(copy, list->count);
    }
    replaceSample(fresh);
    fresh->makeInfoText(&infoText_);
    return true;
}

bool SlicePlayer::setData(int32_t id, const void* data, int32_t size) {
    // Other ids (the patch's records among them) may come from the audio
    // thread: the control-side upkeep runs only for the module's own ids.
    const bool own = (id >= ContentInfo && id <= 52) || id == rux::fourCC("Vysr") || id == rux::fourCC("Vysd");
    if (!own) return false;
    // Retired lists and confirmed samples are freed on the control side before any request is
    // handled.
    collectRetired();
    released_.releaseConfirmed(store_);
    const SliceList* list = currentList();
    const bool empty = !list || list->count == 0;
    switch (id) {
    case ContentInfo: {
        // With fewer than two bytes, the info text is cleared.
        const int32_t length = size < 2 ? 0 : samplePlayerTextLength(data, size, kMaxNameBytes);
        samplePlayerReplaceText(&infoText_, static_cast<const char*>(data), length);
        return true;
    }
    case Content:
        // Loading content by name turns Use Root Note off first.
        setParameter(UseRootNote, 0.0f);
        return loadContent(static_cast<const char*>(data), size);
    case SliceInfo: return readSliceText(static_cast<const char*>(data), size);
    case 38:
    case 39: {
        if (!data || size < 4) return false;
        int32_t n;
        std::memcpy(&n, data, 4);
        // 0 means no request, so slice n travels as n + 1. For a sequence request, a negative n
        // becomes -1, which stops the preview.
        if (id == 38) oneSlicePreview_.store(n >= 0 && n < kMaxSlices ? n + 1 : 0, std::memory_order_release);
        else sequencePreview_.store(n < 0 ? -1 : std::min(n, kMaxSlices) + 1, std::memory_order_release);
        return true;
    }
    case 40:
        // data is the caller's buffer, which is filled with peaks.
        fillPeaks(const_cast<void*>(data), size);
        return true;
    case 43:
        applyOriginalTempo();
        return false;
    case 45:
    case 48: {
        if (!data || size < 8) return false;
        // An edit on an empty list succeeds without any change.
        if (empty) return true;
        double x;
        std::memcpy(&x, data, 8);
        return id == 45 ? split(x) : remove(x);
    }
    case 47: {
        if (!data || size < 4) return false;
        int32_t n;
        std::memcpy(&n, data, 4);
        computeTailAgain(n);
        return true;
    }
    case 49:
        if (!data || size < static_cast<int32_t>(sizeof(SliceRecord))) return false;
        if (empty) return true;
        return replace(static_cast<SliceRecord*>(const_cast<void*>(data)));
    case 50:
        if (currentSample() && dspParent_)
            static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("ress"), nullptr, 0);
        return true;
    case 51:
        if (Sample* s = currentSample(); s && s->name) {
            // The name is copied first, so the argument does not point into the sample that the
            // reload replaces.
            const std::string name = s->name;
            setData(Content, name.c_str(), static_cast<int32_t>(name.size()) + 1);
        }
        return true;
    case 52: {
        if (!data || size < 16) return false;
        if (empty) return true;
        double range[2];
        std::memcpy(range, data, 16);
        return crop(range[0], range[1]);
    }
    default: break;
    }
    if (id == rux::fourCC("Vysr") || id == rux::fourCC("Vysd")) return renameOrReload(id, data, size);
    return false;
}

const void* SlicePlayer::getData(int32_t id, int32_t* size) {
    // Answers point at member storage or texts, and size is 0 whenever there is no answer. Ids the
    // switch does not know fall through to the four-character ids below.
    int32_t n = 0;
    const void* result = nullptr;
    Sample* sample = currentSample();
    const SliceList* list = currentList();
    const int32_t count = list ? list->count : 0;
    switch (id) {
    case ContentInfo:
        result = infoText_;
        n = infoText_ ? static_cast<int32_t>(std::strlen(infoText_)) + 1 : 0;
        break;
    case Content:
        // A missing sample's name comes first, so the patch keeps it.
        result = missingName_ ? missingName_ : (sample ? sample->name : nullptr);
        n = result ? static_cast<int32_t>(std::strlen(static_cast<const char*>(result))) + 1 : 0;
        break;
    case SliceInfo:
        if (pendingText_) {
            result = pendingText_;
            n = static_cast<int32_t>(std::strlen(pendingText_)) + 1;
        } else {
            result = writeSliceText(&n);
        }
        break;
    case 37:
        // Copied into a member, so the caller gets an address that stays valid.
        sixteenthsAnswer_ = totalSixteenths_.load(std::memory_order_relaxed);
        result = &sixteenthsAnswer_;
        n = 4;
        break;
    case 41:
    case 42: result = exportMidi(id == 41, &n); break;
    case 44:
        view_.lastTriggered = lastTriggered_.load(std::memory_order_relaxed);
        result = &view_;
        n = static_cast<int32_t>(sizeof(view_));
        break;
    default: break;
    }
    if (id == rux::fourCC("dmf2")) {
        result = exportMidi(false, &n);
    } else if (id == rux::fourCC("slvw")) {
        view_.lastTriggered = lastTriggered_.load(std::memory_order_relaxed);
        result = &view_;
        n = static_cast<int32_t>(sizeof(view_));
    } else if (id == rux::fourCC("CADi")) {
        result = cadInfo_;
        n = 20;
    } else if (id == rux::fourCC("CADs")) {
        // Each read takes the audio thread's marks and lowers each of the 14 cells by one, down to
        // a floor of 1 above 13 slices and 10 otherwise, or to 0 without slices. Example: velocity
        // 100 on a 20-slice list marks 100/16 + 2 = 8, which reads as 7, then 6, down to 1.
        const int32_t floor = count > 13 ? 1 : 10;
        for (int32_t i = 0; i < 14; ++i) {
            const int32_t mark = cadsMark_[i].exchange(0, std::memory_order_acq_rel);
            if (mark > 0) cadsAnswer_[i] = mark;
            cadsAnswer_[i] = count > 0 ? std::max(cadsAnswer_[i] - 1, floor) : 0;
        }
        result = cadsAnswer_;
        n = 56;
    } else if (id == rux::fourCC("Vyls") && sample) {
        // A new entry is made on each call.
        result = new ContentListEntry(sample->name, infoText_);
        n = 24;
    } else if (id == rux::fourCC("Vyms") && missingName_) {
        result = new ContentListEntry(missingName_, infoText_);
        n = 24;
    } else if (id == rux::fourCC("keyr")) {
        sliceCountAnswer_ = count;
        result = &sliceCountAnswer_;
        n = 4;
    }
    if (size) *size = result ? n : 0;
    return result;
}

void SlicePlayer::idle() {
    // The same upkeep as setData, run while idle.
    zpDSP::idle();
    collectRetired();
    released_.releaseConfirmed(store_);
}

// ---------------------------------------------------------------------------
// Audio thread

void SlicePlayer::stopVoice(VyVoice* voice, int* report) { stopSampleVoice<SliceVoice>(*this, voice, report); }

void SlicePlayer::sendNote(int32_t key, int32_t velocity, int32_t slice) {
    uint8_t event[32];
    // slice is one-based, as in the event, and 0 would select by key. Preview notes use key 255,
    // which noteOff(255) finds.
    writeSamplePlayerNote(event, key, velocity, true, slice);
    noteOn(event);
}

void SlicePlayer::noteOn(const uint8_t* event) {
    const SamplePlayerNote n = readSamplePlayerNote(event);
    // Key 46 starts the sequence preview from slice 0 at the note's velocity, and key 47 holds
    // reverseLatch_ until its note-off; neither key plays a slice.
    if (n.key == 46) {
        previewIndex_ = 0;
        previewVelocity_ = n.velocity;
        previewCountdown_ = 0;
        return;
    }
    if (n.key == 47) {
        reverseLatch_ = true;
        return;
    }
    if (n.velocity == 0) return;
    // An exclusive note first releases the chokeable voices past state 1.
    if (n.exclusive)
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            auto* voice = static_cast<SliceVoice*>(v);
            if (voice->state > 1 && voice->chokeable) voice->release(false);
        }
    const SliceList* list = list_.load(std::memory_order_acquire);
    if (!list || list->count <= 0) return;
    const int32_t count = list->count;
    // The slice comes from the event or, when the event names none, from the key: key 50 with
    // transpose 0 plays slice 2.
    const int32_t slice = n.slice != 0 ? n.slice - 1 : n.key - 48 + n.transpose;
    if (slice < 0 || slice >= count) return;
    const SliceRecord& record = list->records[slice];
    // Muted slices, slices without a sample and slices whose band switch is off are not played.
    if (record.mute || !record.sample || record.tag < 0 || record.tag > 2 || !bandOn_[record.tag]) return;
    lastTriggered_.store(slice, std::memory_order_relaxed);
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return;
    // The next record bounds the slice; for the last slice that record is the terminator.
    pooled->as<SliceVoice>()->start(event, record, list->records[slice + 1], *this);
    // Marks for the GUI's 14 cells. With 14 or more slices each slice falls in one cell (slice 10
    // of 20 goes to cell 7); with fewer, it falls in one of 7 cell pairs (slice 3 of 6 goes to
    // cells 6 and 7). The offsets 2 and 12 pair with getData's floors of 1 and 10.
    if (count >= 14) {
        cadsMark_[slice * 14 / count].store(n.velocity / 16 + 2, std::memory_order_release);
    } else {
        const int32_t k = slice * 7 / count;
        cadsMark_[2 * k].store(n.velocity / 16 + 12, std::memory_order_release);
        cadsMark_[2 * k + 1].store(n.velocity / 16 + 12, std::memory_order_release);
    }
}

void SlicePlayer::noteOff(int32_t key, bool kill) {
    if (key == 46) {
        // Releasing key 46 stops the sequence and releases the preview notes on key 255.
        previewStep(false);
        noteOff(255, false);
        return;
    }
    if (key == 47) {
        reverseLatch_ = false;
        return;
    }
    for (VyVoice* v = voiceHead; v; v = v->nextInUser)
        if (v->note == key) static_cast<SliceVoice*>(v)->release(kill);
}

// Plays the preview's current slice and sets the frames until the next one: the slice's beats
// times samples per beat, taken from the host when in sync, else from the sample's tempo. Example:
// 2 beats at 24000 gives 48000 frames. An index past a shrunk list restarts at 0. When not looped,
// the sequence stops after the last slice but still plays that slice.
void SlicePlayer::previewStep(bool trigger) {
    const SliceList* list = list_.load(std::memory_order_acquire);
    if (!list || list->count <= 0) {
        previewIndex_ = previewCountdown_ = -1;
        return;
    }
    if (!trigger) {
        previewIndex_ = previewCountdown_ = -1;
        return;
    }
    const int32_t count = list->count;
    const int32_t i = previewIndex_ >= 0 && previewIndex_ < count ? previewIndex_ : 0;
    const int32_t next = i + 1 < count ? i + 1 : 0;
    const float spb = previewSync_ && streamInfo_ ? static_cast<float>(streamInfo_->getSamplesPerBeat())
                                                  : samplesPerBeat_.load(std::memory_order_relaxed);
    const float span = (list->records[i + 1].beat - list->records[i].beat) * spb + 0.5f;
    // At least one frame, so that slices on one beat still take turns.
    previewCountdown_ = std::isfinite(span) ? std::clamp(static_cast<int32_t>(span), 1, 1 << 30) : 1;
    previewIndex_ = next;
    if (!previewLooped_ && next == 0) previewIndex_ = previewCountdown_ = -1;
    sendNote(255, previewVelocity_, i + 1);
}

int32_t SlicePlayer::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    // Parameters apply first, then the cutoff glides over this block's length.
    applyPendingParameters();
    const int32_t frames = args.numFrames;
    smoothedCutoff_ = glideOutputCutoff(smoothedCutoff_, targetCutoff_,
                                        static_cast<float>(std::max(frames, 0)) * 32.0f * inverseRate_);

    const uint32_t offer = released_.offer();
    // The published number is read before the list and stored as taken. Since setSlices stores the
    // number after swapping the pointer, the list read here is at least that generation, so
    // collectRetired never frees it.
    const uint32_t published = generations_.published.load(std::memory_order_acquire);
    const SliceList* list = list_.load(std::memory_order_acquire);
    generations_.taken.store(published, std::memory_order_release);
    released_.confirmUnplayed(offer, voiceHead, &SliceVoice::sample);

    // Each preview request is consumed once; a one-slice request wins over a sequence request in
    // the same block.
    const int32_t one = oneSlicePreview_.exchange(0, std::memory_order_acq_rel);
    const int32_t sequence = sequencePreview_.exchange(0, std::memory_order_acq_rel);
    if (one > 0) {
        sendNote(48, 100, one);
    } else if (sequence == -1) {
        previewStep(false);
    } else if (list && sequence >= 1 && sequence <= list->count) {
        previewIndex_ = sequence - 1;
        previewVelocity_ = 100;
        previewCountdown_ = 0;
    }

    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    int32_t done = 0;
    // The block is cut where the preview countdown ends, so the next preview note starts on its
    // frame: 512 frames with 200 left render 200, trigger the note, then render 312.
    while (done < frames) {
        if (previewIndex_ >= 0 && previewCountdown_ == 0) previewStep(true);
        int32_t n = frames - done;
        if (previewCountdown_ > 0) n = std::min(n, previewCountdown_);
        if (voiceHead) {
            // Only a block that has voices is marked as not silent.
            if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
            renderSampleVoices<SliceVoice>(*this, left + done, right + done, n, std::max(scratchLeft_.length, 1));
        }
        if (previewCountdown_ > 0) previewCountdown_ -= n;
        done += n;
    }
    return 0;
}

bool SlicePlayer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Pending parameters apply before the event, so a note sees the latest values.
    applyPendingParameters();
    switch (message[0] & 0xF0) {
    case 0x10:
    case 0x60: {
        const SamplePlayerNote n = readSamplePlayerNote(message);
        // A sequencer note that began in the past is refused, except for the preview keys.
        if (n.sequencer && n.start < 0.0f && n.key != 46 && n.key != 47) return false;
        noteOn(message);
        return true;
    }
    case 0x90:
        // Velocity 0 on 0x90 is a note-off.
        if (message[2] != 0) {
            uint8_t event[32];
            writeSamplePlayerNote(event, message[1], message[2] & 0x7F, false, 0);
            noteOn(event);
            return true;
        }
        noteOff(message[1], false);
        return true;
    // A third byte of 0x80 kills the voices instead of releasing them.
    case 0x80: noteOff(message[1], message[2] == 0x80); return true;
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        // Non-finite tuning and bend reset to 0, and the bend is clamped to -1..1.
        tuningOffset_ = std::isfinite(event.tuningOffset) ? event.tuningOffset : 0.0f;
        bend_ = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        updatePitchRatio();
        return true;
    }
    case 0xB0:
        switch (message[1]) {
        case 6:
            // Data entry stores NRPN numbers 12 to 71 in five slots, one per twelve numbers:
            // number 24 writes slot 1.
            if (nrpnNumber_ >= 12 && nrpnNumber_ / 12 <= 5) {
                nrpnData_[nrpnNumber_ / 12 - 1] = message[2];
                nrpnFlag_ = 1;
            }
            break;
        case 98: nrpnNumber_ = message[2]; break;
        // Selecting an RPN clears the NRPN number, so later data entry is ignored.
        case 100:
        case 101: nrpnNumber_ = -1; break;
        case 120:
        case 123:
            // The sequence preview stops with the notes; all sound off cuts
            // the voices, all notes off releases them.
            reverseLatch_ = false;
            previewStep(false);
            for (VyVoice* v = voiceHead; v; v = v->nextInUser) static_cast<SliceVoice*>(v)->release(message[1] == 120);
            break;
        case 121:
            bend_ = 0.0f;
            updatePitchRatio();
            break;
        default: break;
        }
        return true;
    default: return false;
    }
}

zpDSP* createSlicePlayer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SlicePlayer>(parent, streamInfo);
}

} // namespace Rux::Vy
