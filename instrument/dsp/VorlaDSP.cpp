#include "instrument/dsp/VorlaDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "engine/VyPatch.h"
#include "framework/VyObserverChain.h"
#include "framework/zpParameterType.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/StereoReverbFrames.h"
#include "instrument/dsp/VorlaFilterLanes.h"
#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaSynth.h"
#include "platform/Clock.h"
#include "platform/Denormals.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"

using Rux::Vy::VorlaFilter;
using Rux::Vy::VorlaSynth;

namespace {

// The master gain is 2 v^2, so the text shows 20 log10(2 v^2) dB: the type's
// maximum is the gain of v = 1, +6.02 dB.
const float kMasterMaxDb = static_cast<float>(20.0 * std::log10(2.0));
const zpParameterTypedB kMasterVolumeType("%+.1f", "dB", -100.0f, kMasterMaxDb, "-Inf");
const zpParameterTypeString kReverbModeType("Hall|Stadium|Room|Abstract");
const zpParameterTypeSec kReverbTimeType(nullptr, 0.0173702f, 20.0f);
const zpParameterTypeExp kHighCutType("%.1f", "kHz", 1.0f, 20.0f);
const zpParameterTypeString kDelayTimeType(
    "1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");

const ParameterInfo kOwnTable[VorlaDSP::kOwnParameters] = {
    {0, "MasterVolume", 0, 0.707f, "Master Volume", &kMasterVolumeType, "", 0, nullptr},
    {1, "ReverbMode", 0, 0.0f, "Reverb Preset", &kReverbModeType, "", 0, nullptr},
    {2, "ReverbTime", 0, 0.7f, "Reverb Time", &kReverbTimeType, "", 0, nullptr},
    {3, "ReverbHighCut", 0, 0.7f, "Reverb High Cut", &kHighCutType, "", 0, nullptr},
    {4, "ReverbMix", 0, 0.15f, "Reverb Mix", &zpTypes::percent, "", 0, nullptr},
    {5, "DelayTime", 0, 0.44f, "Delay Time", &kDelayTimeType, "", 0, nullptr},
    {6, "DelayFeedback", 0, 0.4f, "Delay Feedback", &zpTypes::percent, "", 0, nullptr},
    {7, "DelayHighCut", 0, 0.7f, "Delay High Cut", &kHighCutType, "", 0, nullptr},
    {8, "DelayMix", 0, 0.2f, "Delay Mix", &zpTypes::percent, "", 0, nullptr},
};

// Reverb and delay rows the own rows 2..8 drive.
constexpr int32_t kReverbTime = 3;
constexpr int32_t kReverbHighCut = 6;
constexpr int32_t kReverbMix = 7;
constexpr int32_t kDelayMode = 0;
constexpr int32_t kDelaySync = 1;
constexpr int32_t kDelayTime = 2;
constexpr int32_t kDelayFeedback = 3;
constexpr int32_t kDelayLowCut = 4;
constexpr int32_t kDelayHighCut = 5;
constexpr int32_t kDelayMix = 6;

constexpr int32_t kMasterLowCutIndex = VorlaDSP::kSynthFirst + VorlaSynth::MasterLowCut;       // 120
constexpr int32_t kLowCutFrequencyIndex = VorlaDSP::kSynthFirst + VorlaSynth::LowCutFrequency;  // 121

constexpr double kMaxSampleRate = 1.0e6;

constexpr uint64_t kSlotPending = 1;

uint64_t packSlot(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (static_cast<uint64_t>(bits) << 32) | kSlotPending;
}

// A number that tells the calling thread from every other running thread.
uintptr_t threadToken() {
    thread_local char marker = 0;
    return reinterpret_cast<uintptr_t>(&marker);
}

float slotValue(uint64_t slot) {
    const auto bits = static_cast<uint32_t>(slot >> 32);
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The effect-mix curve of one block: the bend of the synth's curve groups.
struct MixCurve {
    double e = 0.2;
    double logE1 = std::log(1.2);
    bool plain = true;  // E = g(x), else E = 1 - g(1 - x)

    MixCurve(float start, float end, float shape) {
        const double d = start <= end ? 1.0 - static_cast<double>(shape) : static_cast<double>(shape);
        plain = d > 0.5;
        const double m = plain ? 2.0 * d - 1.0 : 1.0 - 2.0 * d;
        e = m * m * m * 1e7 + 0.2;
        logE1 = std::log(e + 1.0);
    }
    double operator()(double x) const {
        if (plain) return (std::exp(logE1 * x) - 1.0) / e;
        return 1.0 - (std::exp(logE1 * (1.0 - x)) - 1.0) / e;
    }
};

// Frames of the effect mix whose curve values are taken at once. Each is
// the curve's exact value at its frame's position, so that where a host
// divides its blocks changes nothing in what is rendered.
constexpr int32_t kMixChunk = 16;

// The state record's path names a preset relative to the preset folder
// ("User/Rise"), or, with a leading '/', one at the top of it (the synth's own
// "/Default"). An absolute path ("/home/x/Rise"), a ".." segment, a backslash
// or a drive or network prefix could reach outside it and is refused. A
// record too short to hold a path is left to the synth's own checks.
bool presetPathIsSafe(const void* data, int32_t size) {
    if (!data || size <= 4) return true;
    const char* path = static_cast<const char*>(data) + 4;
    const size_t length = strnlen(path, static_cast<size_t>(size - 4));
    const std::string_view p(path, length);
    if (p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return false;
    if (!p.empty() && p[0] == '/' && p.find('/', 1) != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = std::min(p.find('/', start), p.size());
        if (p.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

} // namespace

const int32_t VorlaDSP::kReverbPresetTargets[kReverbPresetRows] = {0, 2, 9, 10, 8, 16, 11, 13, 12, 4, 5, 14, 15, 1};

const float VorlaDSP::kReverbPresets[kReverbPresetCount][kReverbPresetRows] = {
    {0.05f, 0.84f, 0.74333334f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 0.4f, 0.6f, 0.6f, 0.3f, 0.85f},
    {0.5f, 1.0f, 0.67666668f, 1.0f, 0.5f, 0.5f, 0.2f, 0.44f, 1.0f, 0.2f, 0.7f, 0.8f, 0.2f, 0.4f},
    {0.1f, 0.42f, 0.54333335f, 0.79f, 0.5f, 0.5f, 0.25f, 0.87f, 0.9f, 0.5f, 0.75f, 0.5f, 0.0f, 0.25f},
    {0.0f, 0.2f, 0.14333333f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.5f, 0.5f, 0.75f, 0.5f, 0.0f, 0.25f},
};

const int32_t VorlaDSP::kSwapPairs[18] = {15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 75, 80, 83, 86, 89, 114, 65, 70};

thread_local const VorlaDSP* VorlaDSP::processing_ = nullptr;

VorlaDSP::VorlaDSP(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IStreamInfoInterface* streamInfo)
    : CCorvexSuiteDSP(parent, streamInfo),
      quietTicks_(static_cast<int64_t>(kAudioQuietSeconds * static_cast<double>(rux::platform::highResolutionFrequency()))) {
    if (Rux::Vy::VyPatch* patch = getConfiguredPatch()) {
        synth_ = dynamic_cast<VorlaSynth*>(patch->getPartModule(0));
        drop_ = patch->getPartModule(1);
        delay_ = patch->getPartModule(2);
        reverb_ = patch->getPartModule(3);
        // The shell root has listed the patch already; it only becomes current.
        if (currentPatchCount_ < 1) {
            currentPatches_ = new Rux::Vy::VyPatch*[1]{nullptr};
            currentPatchCount_ = 1;
        }
        currentPatches_[0] = patch;
        patch->keepChannel = 1;
    }
    // The chain needs all four modules; without them the block does nothing.
    if (!synth_ || !drop_ || !delay_ || !reverb_) synth_ = nullptr, drop_ = delay_ = reverb_ = nullptr;

    for (VorlaFilter& filter : lowCut_) {
        filter.mode = VorlaFilter::HP2;
        filter.cutoff = 0.0;
        filter.resonance = 0.0;
    }
    if (synth_) {
        synth_->setDrop(drop_);
        // Sets of the synth's rows from outside (widgets bound to
        // ./patch/synth/...) come through this root's hand-over.
        synth_->setOwner(this, kSynthFirst);
    }

    setParameterTable(kOwnTable, kNumParameters, kNumParameters);
    for (int32_t i = 0; i < kNumParameters; ++i) {
        setupParameter(i);
        const ParameterInfo* row = getParameterInfo(i);
        VorlaDSP::setParameter(i, row ? row->defaultValue : 0.0f);
    }
    if (synth_) synth_->setData(VorlaSynth::kDataLoadNoises, nullptr, 0);
    // The synth has seeded itself as a new instance; that seed becomes the
    // instance's unless a live instance (one loaded from a state, say) holds
    // it already. No block runs yet: every generator starts from it.
    const uint32_t seed = liveSeeds().claim(synth_ ? synth_->seed() ^ kSynthSeedMask
                                                   : rux::platform::nextInstanceSeed());
    seed_.store(seed, std::memory_order_relaxed);
    random_.seed(seed);
    if (synth_ && synth_->seed() != (seed ^ kSynthSeedMask)) synth_->seedGenerators(seed ^ kSynthSeedMask);
}

VorlaDSP::~VorlaDSP() {
    // No block runs any more: what is still pending reaches the modules.
    applyPending();
    liveSeeds().release(instanceSeed());
}

rux::platform::LiveSeeds& VorlaDSP::liveSeeds() {
    // Never destroyed: instances may outlive the process's static objects.
    static auto* seeds = new rux::platform::LiveSeeds();
    return *seeds;
}

void VorlaDSP::seedGenerators(uint32_t seed) {
    liveSeeds().replace(seed_.exchange(seed, std::memory_order_relaxed), seed);
    random_.seed(seed);
    if (synth_) synth_->seedGenerators(seed ^ kSynthSeedMask);
}

void VorlaDSP::setAudioQuietSeconds(double seconds) {
    quietTicks_ = static_cast<int64_t>(seconds * static_cast<double>(rux::platform::highResolutionFrequency()));
}

void VorlaDSP::setInstanceSeed(uint32_t seed) {
    liveSeeds().replace(seed_.exchange(seed, std::memory_order_relaxed), seed);
    random_.seed(seed);
    if (!synth_) return;
    synth_->drawChannelSeeds(seed ^ kSynthSeedMask);
    // As a value set from another thread: the audio thread restarts the
    // phases at the start of its next block, or this thread at once while
    // no block runs.
    phasesPending_.store(1, std::memory_order_release);
    pendingAny_.store(1, std::memory_order_seq_cst);
    applyPendingIfQuiet();
}

// ---------------------------------------------------------------------------
// Parameters

const ParameterInfo* VorlaDSP::getParameterInfo(int32_t index) {
    if (index >= 0 && index < kOwnParameters) return &kOwnTable[index];
    if (index >= kDropFirst && index < kSynthFirst) return drop_ ? drop_->getParameterInfo(index - kDropFirst) : nullptr;
    if (index >= kSynthFirst && index < kNumParameters) {
        if (!synth_) return nullptr;
        // The sweep's begin and end rows follow Sweep Freq Notes as last set,
        // also while that value still waits for the audio thread.
        constexpr int32_t kNotesIndex = kSynthFirst + VorlaSynth::SweepFreqNotes;
        const int32_t row = index - kSynthFirst;
        if (row == VorlaSynth::SweepFreqBegin || row == VorlaSynth::SweepFreqClose) {
            const uint64_t notes = slots_[kNotesIndex].load(std::memory_order_acquire);
            if (notes & kSlotPending) return VorlaSynth::rowInfo(row, slotValue(notes) > 0.5f);
        }
        return synth_->getParameterInfo(row);
    }
    return nullptr;
}

bool VorlaDSP::isPending(int32_t index) const {
    return index >= 0 && index < kNumParameters &&
           (slots_[index].load(std::memory_order_acquire) & kSlotPending) != 0;
}

float VorlaDSP::getParameter(int32_t index) {
    // A value waiting for the audio thread is the newest one set.
    if (index >= 0 && index < kNumParameters) {
        const uint64_t slot = slots_[index].load(std::memory_order_acquire);
        if (slot & kSlotPending) return slotValue(slot);
    }
    if (index >= kDropFirst && index < kSynthFirst && drop_) return drop_->getParameter(index - kDropFirst);
    if (index >= kSynthFirst && index < kNumParameters && synth_) return synth_->getParameter(index - kSynthFirst);
    return zpDSP::getParameter(index);
}

void VorlaDSP::updateLowCut() {
    // From the values the synth holds: those the blocks run with.
    if (!synth_) return;
    const double on = synth_->getParameter(VorlaSynth::MasterLowCut);
    const double frequency = synth_->getParameter(VorlaSynth::LowCutFrequency);
    lowCutCutoff_.store((on * frequency * 790.0 + 10.0) / sampleRate_, std::memory_order_relaxed);
}

void VorlaDSP::applyReverbPreset(float v) {
    if (!reverb_) return;
    const int32_t preset = std::clamp(kReverbModeType.toStepIndex(v), 0, kReverbPresetCount - 1);
    for (int32_t i = 0; i < kReverbPresetRows; ++i) reverb_->setParameter(kReverbPresetTargets[i], kReverbPresets[preset][i]);
}

void VorlaDSP::setParameter(int32_t index, float v) {
    if (index < 0 || index >= kNumParameters) return;
    handOver(index, v);
    // The stored value and the observers' notification belong to the caller's
    // thread, at once, whether or not the modules have the value yet.
    zpDSP::setParameter(index, v);
}

void VorlaDSP::handOver(int32_t index, float v) {
    if (processing_ == this) {
        applyParameter(index, v);
        return;
    }
    // Slot first, then the row's mark, then the flag the audio thread looks at.
    slots_[index].store(packSlot(v), std::memory_order_release);
    pendingRows_[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    pendingAny_.store(1, std::memory_order_seq_cst);
    applyPendingIfQuiet();
}

bool VorlaDSP::claimForSetter() {
    if (audioThread_.load(std::memory_order_relaxed) != threadToken()) {
        const int64_t now = rux::platform::highResolutionCounter();
        if (now - lastBlockTicks_.load(std::memory_order_relaxed) < quietTicks_) return false;
    }
    int32_t expected = OwnerNone;
    return owner_.compare_exchange_strong(expected, OwnerSetter, std::memory_order_seq_cst);
}

void VorlaDSP::applyPendingIfQuiet() {
    // A value another setter leaves while this one holds the instance is
    // either seen here after the release or claims the instance itself.
    while (pendingAny_.load(std::memory_order_seq_cst) != 0 && claimForSetter()) {
        applyPending();
        owner_.store(OwnerNone, std::memory_order_seq_cst);
    }
}

void VorlaDSP::applyPending() {
    pendingAny_.store(0, std::memory_order_seq_cst);
    // A new seed first: the rows set with it (a state's values) restart the
    // oscillators they switch as they would after a prepare.
    if (phasesPending_.exchange(0, std::memory_order_acq_rel) != 0 && synth_) synth_->restartPhases();
    for (int32_t word = 0; word < kPendingWords; ++word) {
        uint64_t rows = pendingRows_[word].exchange(0, std::memory_order_acq_rel);
        while (rows != 0) {
            const int32_t index = word * 64 + std::countr_zero(rows);
            rows &= rows - 1;
            uint64_t slot = slots_[index].load(std::memory_order_acquire);
            if (!(slot & kSlotPending)) continue;
            applyParameter(index, slotValue(slot));
            // A newer value set meanwhile stays pending (its mark is set
            // again) and is applied by the next pass.
            slots_[index].compare_exchange_strong(slot, slot & ~kSlotPending, std::memory_order_acq_rel);
        }
    }
}

void VorlaDSP::applyParameter(int32_t index, float v) {
    if (index >= kSynthFirst) {
        if (synth_) synth_->applyValue(index - kSynthFirst, v);
        if (index == kMasterLowCutIndex || index == kLowCutFrequencyIndex) updateLowCut();
    } else if (index >= kDropFirst) {
        if (drop_) drop_->setParameter(index - kDropFirst, v);
    } else {
        switch (index) {
        case MasterVolume:
            targetGain_.store(2.0f * v * v, std::memory_order_relaxed);
            break;
        case ReverbMode:
            applyReverbPreset(v);
            break;
        case ReverbTime:
            if (reverb_) reverb_->setParameter(kReverbTime, v);
            break;
        case ReverbHighCut:
            if (reverb_) reverb_->setParameter(kReverbHighCut, v);
            break;
        case ReverbMix:
            if (reverb_) reverb_->setParameter(kReverbMix, v);
            break;
        case DelayTime:
            if (delay_) delay_->setParameter(kDelayTime, v);
            break;
        case DelayFeedback:
            if (delay_) delay_->setParameter(kDelayFeedback, v);
            break;
        case DelayHighCut:
            if (delay_) delay_->setParameter(kDelayHighCut, v);
            break;
        case DelayMix:
            if (delay_) delay_->setParameter(kDelayMix, v);
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Data

void VorlaDSP::notifyData(int32_t id) {
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, id, 0.0f, nullptr, 0);
}

void VorlaDSP::randomize() {
    if (!synth_) return;
    // Drawn here with this thread's generators from the newest values; only
    // the values go to the modules.
    float values[VorlaSynth::kNumParameters];
    bool drawn[VorlaSynth::kNumParameters];
    for (int32_t i = 0; i < VorlaSynth::kNumParameters; ++i) values[i] = getParameter(kSynthFirst + i);
    synth_->drawRandomValues(values, drawn);
    for (int32_t i = 0; i < VorlaSynth::kNumParameters; ++i)
        if (drawn[i]) handOver(kSynthFirst + i, values[i]);
    if (values[VorlaSynth::LockDecay] < 0.5f) {
        for (int32_t index = kDropFirst; index < kSynthFirst; ++index) setParameter(index, random_.nextUnit());
    }
    ruxPlugin::IDSPParentInterface* parent = getDspParent();
    for (int32_t i = 0; i < VorlaSynth::kNumParameters; ++i) {
        const float now = getParameter(kSynthFirst + i);
        if (now != values_[kSynthFirst + i].load(std::memory_order_relaxed) && parent)
            parent->childParameterChanged(this, kSynthFirst + i, now);
    }
}

void VorlaDSP::swapStartAndEnd() {
    for (int32_t k : kSwapPairs) {
        const float a = getParameter(k);
        const float b = getParameter(k + 1);
        setParameter(k, b);
        setParameter(k + 1, a);
    }
}

bool VorlaDSP::setData(int32_t id, const void* data, int32_t size) {
    switch (id) {
    case kDataRandomize:
        randomize();
        return true;
    case kDataPatchPath:
        if (synth_) {
            std::lock_guard<std::recursive_mutex> lock(textMutex_);
            synth_->setData(VorlaSynth::kDataPatchPath, data, size);
        }
        notifyData(kDataPatchPath);
        return true;
    case kDataTipIndex:
        // Anything but exactly one int32 changes nothing.
        if (data && size == static_cast<int32_t>(sizeof(int32_t))) {
            int32_t tip = 0;
            std::memcpy(&tip, data, sizeof tip);
            tipIndex_.store(tip, std::memory_order_relaxed);
            notifyData(kDataTipIndex);
        }
        return true;
    case kDataSwapStartEnd:
        swapStartAndEnd();
        return true;
    case kDataSession:
        return true;
    case kDataInstanceSeed: {
        // Exactly one uint32, little-endian; anything else changes nothing.
        if (!data || size != 4) return false;
        const auto* b = static_cast<const uint8_t*>(data);
        setInstanceSeed(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
        return true;
    }
    case kDataChunkA:
    case kDataChunkK: {
        if (!presetPathIsSafe(data, size)) return false;
        bool took = false;
        if (synth_) {
            std::lock_guard<std::recursive_mutex> lock(textMutex_);
            took = synth_->setData(id, data, size);
        }
        notifyData(kDataPatchPath);
        return took;
    }
    case DataIdReportPresetName: {
        // The name may be rewritten by a load on another thread meanwhile.
        std::lock_guard<std::recursive_mutex> lock(textMutex_);
        int32_t nameSize = 0;
        const auto* name = synth_ ? static_cast<const char*>(synth_->getData(VorlaSynth::kDataPatchName, &nameSize))
                                  : nullptr;
        ruxPlugin::IAutomationInterface* sink = getProgramNameSink();
        if (sink && name && nameSize > 1 && name[0] != '\0') sink->programNameChanged(name);
        return true;
    }
    default:
        return CCorvexSuiteDSP::setData(id, data, size);
    }
}

int32_t VorlaDSP::getStateDataId(int32_t index) {
    // The seed comes right after the shell's ids, so that states saved
    // before it existed end where it would begin.
    const int32_t inherited = CCorvexSuiteDSP::getStateDataId(index);
    if (inherited != 0 || index <= 0) return inherited;
    return CCorvexSuiteDSP::getStateDataId(index - 1) != 0 ? kDataInstanceSeed : 0;
}

bool VorlaDSP::copyPatchText(int32_t id, std::string& text) {
    text.clear();
    if (!synth_ || (id != kDataPatchPath && id != VorlaSynth::kDataPatchName)) return false;
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    int32_t size = 0;
    const auto* bytes = static_cast<const char*>(
        synth_->getData(id == kDataPatchPath ? VorlaSynth::kDataPatchPath : VorlaSynth::kDataPatchName, &size));
    if (!bytes || size <= 0) return false;
    // The size bounds the read; the text ends at its first NUL within it.
    const void* end = std::memchr(bytes, 0, static_cast<size_t>(size));
    text.assign(bytes, end ? static_cast<const char*>(end) - bytes : size);
    return true;
}

const void* VorlaDSP::getData(int32_t id, int32_t* size) {
    switch (id) {
    case kDataPatchPath:
        if (synth_) return synth_->getData(VorlaSynth::kDataPatchPath, size);
        if (size) *size = 0;
        return nullptr;
    case kDataTipIndex: {
        // A copy per reading thread, valid until that thread's next call.
        thread_local int32_t tip = 0;
        tip = tipIndex_.load(std::memory_order_relaxed);
        if (size) *size = static_cast<int32_t>(sizeof(int32_t));
        return &tip;
    }
    case kDataInstanceSeed: {
        // A copy per reading thread, valid until that thread's next call.
        thread_local uint8_t bytes[4] = {};
        const uint32_t seed = instanceSeed();
        for (int32_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(seed >> (8 * i));
        if (size) *size = 4;
        return bytes;
    }
    case kDataChunkA:
    case kDataChunkK: {
        if (size) *size = 0;
        if (!synth_) return nullptr;
        // The synth hands out a new record; keep a copy here so that callers,
        // which never free it, leak nothing.
        int32_t recordSize = 0;
        const auto* record = static_cast<const uint8_t*>(synth_->getData(id, &recordSize));
        if (!record) return nullptr;
        const bool fits = recordSize == static_cast<int32_t>(chunk_.size());
        if (fits) std::memcpy(chunk_.data(), record, chunk_.size());
        delete[] record;
        if (!fits) return nullptr;
        if (size) *size = static_cast<int32_t>(chunk_.size());
        return chunk_.data();
    }
    default:
        return CCorvexSuiteDSP::getData(id, size);
    }
}

// ---------------------------------------------------------------------------
// MIDI

bool VorlaDSP::processMidi(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return false;
    if ((message[0] & 0xF0) == 0xB0 && message[1] == 1) return true;
    Rux::Vy::VyPatch* patch = getConfiguredPatch();
    return patch ? patch->midiEvent(message, bus, external) : false;
}

bool VorlaDSP::processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) {
    if (!message || size < 1) return false;
    if (message[0] == 0xF0) return Rux::Vy::VyInstance::processMidiMessage(message, size, bus, external);
    return ruxPlugin::IMIDIInterface::processMidiMessage(message, size, bus, external);
}

void VorlaDSP::onChildParameterChanged(zpDSP* child, int32_t index, float value) {
    if (child != this) {
        CCorvexSuiteDSP::onChildParameterChanged(child, index, value);
        return;
    }
    if (index == Rux::Vy::VyInstance::kMasterVolumeParameter) {
        const float full = kOwnTable[MasterVolume].defaultValue;
        setParameter(MasterVolume, std::clamp(value, 0.0f, 1.0f) * full);
    }
}

bool VorlaDSP::postMidi(const uint8_t* message) { return postMidiMessage(message, 3); }

bool VorlaDSP::postMidiMessage(const uint8_t* message, int32_t size) {
    if (!message || size < 1 || size > kRingMessageBytes) return false;
    const int32_t write = ringWrite_.load(std::memory_order_relaxed);
    const int32_t next = (write + 1) % kRingSlots;
    if (next == ringRead_.load(std::memory_order_acquire)) return false;
    RingSlot& slot = ring_[write];
    std::memcpy(slot.bytes, message, static_cast<size_t>(size));
    // A message shorter than three bytes reaches processMidi padded with zeros.
    if (size < 3) std::memset(slot.bytes + size, 0, static_cast<size_t>(3 - size));
    slot.size = size;
    ringWrite_.store(next, std::memory_order_release);
    return true;
}

void VorlaDSP::processPendingMidi() {
    int32_t read = ringRead_.load(std::memory_order_relaxed);
    const int32_t write = ringWrite_.load(std::memory_order_acquire);
    while (read != write) {
        const RingSlot& slot = ring_[read];
        processMidiMessage(slot.bytes, slot.size, 0, true);
        read = (read + 1) % kRingSlots;
        ringRead_.store(read, std::memory_order_release);
    }
}

void VorlaDSP::addDefaultAssignments(InstanceAssignments* table) {
    if (!table) return;
    constexpr int32_t kInvertIndex = kSynthFirst + VorlaSynth::Inverted;  // 112
    auto* router = dynamic_cast<Router*>(table->router());
    CCorvexSuiteAssignment assignment(static_cast<ruxPlugin::IDSPInterface*>(this), kInvertIndex,
                                      router ? router->hostIndexOf(this, kInvertIndex) : -1);
    assignment.active = 1;
    assignment.min = 0.0f;
    assignment.max = 1.0f;
    assignment.current.store(0.5f, std::memory_order_relaxed);
    assignment.mode = Rux::Vy::AssignModeNone;
    assignment.isDefault = false;
    table->addAssignment(1, assignment);
}

// ---------------------------------------------------------------------------
// Stream set-up

bool VorlaDSP::prepare(zpStreamInfo* streamInfo) {
    // No block runs while the stream is prepared: pending values apply now.
    applyPending();
    ringWrite_.store(0, std::memory_order_relaxed);
    ringRead_.store(0, std::memory_order_relaxed);
    return CCorvexSuiteDSP::prepare(streamInfo);
}

void VorlaDSP::setStreamInfo(ruxPlugin::IStreamInfoInterface* info) {
    // No block runs while the stream changes: pending values apply now.
    applyPending();
    auto* streamInfo = dynamic_cast<zpStreamInfo*>(info);
    if (delay_) {
        delay_->setParameter(kDelayMode, 0.0f);
        delay_->setParameter(kDelaySync, 1.0f);
        delay_->setParameter(kDelayLowCut, 0.2f);
    }
    if (streamInfo) {
        const double rate = streamInfo->getSampleRate();
        if (std::isfinite(rate) && rate > 0.0 && rate <= kMaxSampleRate) sampleRate_ = rate;
    }
    scratchLength_ = static_cast<int32_t>(sampleRate_ * 0.1);
    for (FloatBuffer& buffer : scratch_) buffer.resize(scratchLength_, 0);
    for (VorlaFilter& filter : lowCut_) filter.reset(sampleRate_);
    currentGain_ = targetGain_.load(std::memory_order_relaxed);
    gainCoefficient_ = static_cast<float>(200.0 / sampleRate_);
    updateLowCut();
    ringWrite_.store(0, std::memory_order_relaxed);
    ringRead_.store(0, std::memory_order_relaxed);
    Rux::Vy::VyInstance::prepare(streamInfo);
    positionBuffer_ = nullptr;
    if (synth_) {
        int32_t bytes = 0;
        const void* buffer = synth_->getData(VorlaSynth::kDataPositionBuffer, &bytes);
        if (buffer && bytes == 4 * scratchLength_) positionBuffer_ = static_cast<const float*>(buffer);
    }
}

// ---------------------------------------------------------------------------
// Audio thread

int32_t VorlaDSP::process(const ProcessBlockArgs& args) {
    if (!synth_ || scratchLength_ <= 0 || args.numFrames <= 0 || !args.outputs) return 0;
    const uint32_t flags = args.flags ? *args.flags : 0;
    int32_t expected = OwnerNone;
    if (!owner_.compare_exchange_strong(expected, OwnerAudio, std::memory_order_seq_cst)) {
        // A setter on another thread is applying values to the modules: it
        // claimed the instance because no block had run for a while, so audio
        // is only starting. The audio thread never waits: this block is
        // silence and every state stays as it is for the next one.
        for (int32_t channel = 0; channel < 2; ++channel)
            if (args.outputs[channel])
                std::fill_n(args.outputs[channel] + args.offset, args.numFrames, 0.0f);
        if (args.flags) *args.flags = flags & ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
        return 0;
    }
    lastBlockTicks_.store(rux::platform::highResolutionCounter(), std::memory_order_relaxed);
    if (const uintptr_t token = threadToken(); audioThread_.load(std::memory_order_relaxed) != token)
        audioThread_.store(token, std::memory_order_relaxed);
    const VorlaDSP* const outer = processing_;
    processing_ = this;
    rux::platform::ScopedNoDenormals noDenormals;
    if (pendingAny_.load(std::memory_order_relaxed) != 0) applyPending();
    if (patchListChanged_.load(std::memory_order_acquire)) updatePatchList();
    processPendingMidi();
    for (int32_t done = 0; done < args.numFrames;) {
        const int32_t frames = std::min(scratchLength_, args.numFrames - done);
        processPiece(args.inputs, args.outputs, frames, flags, args.offset + done);
        done += frames;
    }
    if (args.flags) *args.flags = flags & ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
    // Values that came during the block apply before the next one.
    if (pendingAny_.load(std::memory_order_relaxed) != 0) applyPending();
    processing_ = outer;
    owner_.store(OwnerNone, std::memory_order_seq_cst);
    return 0;
}

void VorlaDSP::processPiece(float** inputs, float** outputs, int32_t n, uint32_t blockFlags, int32_t offset) {
    const double cutoff = lowCutCutoff_.load(std::memory_order_relaxed);
    lowCut_[0].cutoff = cutoff;
    lowCut_[1].cutoff = cutoff;

    uint32_t flags = blockFlags;
    synth_->process(ProcessBlockArgs{inputs, outputs, n, &flags, offset});

    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    float* wetLeft = scratch_[0].data;
    float* wetRight = scratch_[1].data;
    std::memcpy(wetLeft, left, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(wetRight, right, sizeof(float) * static_cast<size_t>(n));
    float* wet[2] = {wetLeft, wetRight};
    uint32_t effectFlags = blockFlags & ~BlockFlags::ClearOutputs;
    delay_->process(ProcessBlockArgs{wet, wet, n, &effectFlags, 0});
    effectFlags = blockFlags & ~BlockFlags::ClearOutputs;
    const ProcessBlockArgs reverbArgs{wet, wet, n, &effectFlags, 0};
    // The product's own reverb runs inside the mix's loop where it can: the
    // two per-frame recursions then overlap.
    const bool wide = Rux::Vy::wideLanesAvailable();
    if (positionBuffer_ && wide && typeid(*reverb_) == typeid(Rux::Vy::StereoReverb)) {
        auto& reverb = static_cast<Rux::Vy::StereoReverb&>(*reverb_);
        if (reverb.tank().framesReady()) {
            if (Rux::Vy::wideLanes512Available())
                mixPieceWide512WithReverb(left, right, reverb, reverbArgs);
            else
                mixPieceWideWithReverb(left, right, reverb, reverbArgs);
            return;
        }
    }
    reverb_->process(reverbArgs);

    if (!positionBuffer_) return;
    if (wide)
        mixPieceWide(left, right, wetLeft, wetRight, n);
    else
        mixPiece(left, right, wetLeft, wetRight, n);
}

namespace {

// No work alongside the mix: the wet signal is all there.
struct WetReady {
    const float* left;
    const float* right;
    Rux::Vy::FloatLanes frame(int32_t i) const { return Rux::Vy::FloatLanes(left[i], right[i]); }
};

} // namespace

#if RUX_VORLA_WIDE_LANES
__attribute__((target("avx2")))
#endif
void VorlaDSP::mixPieceWide(float* left, float* right, const float* wetLeft, const float* wetRight, int32_t n) {
    WetReady ready{wetLeft, wetRight};
    mixRun(left, right, n, ready);
}

#if RUX_VORLA_WIDE_LANES
__attribute__((target("avx2")))
#endif
void VorlaDSP::mixPieceWideWithReverb(float* left, float* right, Rux::Vy::StereoReverb& reverb,
                                      const ProcessBlockArgs& args) {
    mixWithReverb(left, right, reverb, args);
}

// The same with 32 vector registers: the states of both loops stay in them.
#if RUX_VORLA_WIDE_LANES
__attribute__((target("avx2,avx512f,avx512vl")))
#endif
void VorlaDSP::mixPieceWide512WithReverb(float* left, float* right, Rux::Vy::StereoReverb& reverb,
                                         const ProcessBlockArgs& args) {
    mixWithReverb(left, right, reverb, args);
}

__attribute__((always_inline)) inline void VorlaDSP::mixWithReverb(float* left, float* right,
                                                                   Rux::Vy::StereoReverb& reverb,
                                                                   const ProcessBlockArgs& args) {
    const float* wetLeft = args.outputs[0] + args.offset;
    const float* wetRight = args.outputs[1] + args.offset;
    const int32_t n = args.numFrames;
    Rux::Vy::StereoReverb::OutputFrames block;
    if (!reverb.startBlock(args, block)) {
        // The reverb's block ended early (its output is in place).
        WetReady ready{wetLeft, wetRight};
        mixRun(left, right, n, ready);
        return;
    }
    Rux::Vy::StereoReverbFrames frames(reverb, block);
    mixRun(left, right, n, frames);
    frames.finish();
}

void VorlaDSP::mixPiece(float* left, float* right, const float* wetLeft, const float* wetRight, int32_t n) {
    WetReady ready{wetLeft, wetRight};
    mixRun(left, right, n, ready);
}

template <class WetFrames>
__attribute__((always_inline)) inline void VorlaDSP::mixRun(float* left, float* right, int32_t n,
                                                            WetFrames& wetFrames) {
    const bool inverted = synth_->getParameter(VorlaSynth::Inverted) > 0.5f;
    float start = synth_->getParameter(VorlaSynth::EffectMixBegin);
    float end = synth_->getParameter(VorlaSynth::EffectMixClose);
    if (inverted) std::swap(start, end);
    const float shape = synth_->getParameter(VorlaSynth::EffectMixCurve);
    const MixCurve curve(start, end, shape);
    const float target = targetGain_.load(std::memory_order_relaxed);
    float gain = currentGain_;
    // Both channels' low cuts side by side, each as its own process would run.
    Rux::Vy::filterLanes::LadderPair lowCut(lowCut_[0], lowCut_[1]);
    // The position holds after the rise: a repeated position reuses its value.
    float lastPosition = positionBuffer_[0];
    double exact = curve(static_cast<double>(lastPosition));
    auto curveAt = [&](int32_t i) {
        if (positionBuffer_[i] != lastPosition) {
            lastPosition = positionBuffer_[i];
            exact = curve(static_cast<double>(lastPosition));
        }
        return exact;
    };
    // With equal start and end values the mix is the start value wherever
    // the curve stands.
    const bool flat = start == end;
    float curveValues[kMixChunk];
    // The wet signal runs a frame ahead of the mix: the two recursions then
    // stand side by side in the instruction stream.
    using Rux::Vy::DoubleLanes;
    using Rux::Vy::FloatLanes;
    FloatLanes wet;
    if (n > 0) wet = wetFrames.frame(0);
    // One frame of the mix, both channels in lanes; check: the low cuts'
    // coefficient update is due.
    auto mixFrame = [&](int32_t i, float curveValue, FloatLanes wetFrame,
                        auto check) __attribute__((always_inline)) {
        const float mix = (end - start) * curveValue + start;
        const float k = mix * mix;
        const FloatLanes dry(left[i], right[i]);
        const FloatLanes lr =
            (FloatLanes::both(k) * wetFrame + FloatLanes::both(1.0f - k) * dry) * FloatLanes::both(gain);
        const DoubleLanes x = Rux::Vy::toDouble(lr);
        DoubleLanes y;
        if constexpr (decltype(check)::value)
            y = lowCut.process(x);
        else
            y = lowCut.processQuiet(x);
        Rux::Vy::toFloat(y).store(left[i], right[i]);
        // Within a hair of the target the gain takes it (the float glide
        // would stop short of it), at the same frame however the blocks fall.
        gain += (target - gain) * gainCoefficient_;
        if (std::fabs(gain - target) < 1e-4f) gain = target;
    };
    for (int32_t from = 0; from < n; from += kMixChunk) {
        const int32_t to = std::min(from + kMixChunk, n);
        if (flat) {
            std::fill(curveValues, curveValues + (to - from), 0.0f);
        } else {
            for (int32_t i = from; i < to; ++i) curveValues[i - from] = static_cast<float>(curveAt(i));
        }
        // Samples where the low cuts only count down run without the check.
        int32_t i = from;
        while (i < to) {
            int32_t quiet = lowCut.quietSamples(to - i);
            const bool check = quiet == 0;
            if (check) quiet = 1;
            else lowCut.countDown(quiet);
            const int32_t stop = i + quiet;
            // The check's frame calls out (coefficient update); the quiet
            // frames' loop calls nothing, so its states stay in registers.
            auto run = [&](auto checked) __attribute__((always_inline)) {
                for (const int32_t ahead = std::min(stop, n - 1); i < ahead; ++i) {
                    const FloatLanes current = wet;
                    wet = wetFrames.frame(i + 1);
                    mixFrame(i, curveValues[i - from], current, checked);
                }
                if (i < stop) {  // the block's last frame
                    mixFrame(i, curveValues[i - from], wet, checked);
                    ++i;
                }
            };
            if (check)
                run(std::true_type());
            else
                run(std::false_type());
        }
    }
    lowCut.finish();
    currentGain_ = gain;
}
