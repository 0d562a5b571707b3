// The patch's life cycle, block processing, preparation, idle work and the
// part-list operations.

#include "engine/VyPatch.h"

#include <algorithm>
#include <cmath>

#include "engine/VyContent.h"
#include "engine/VyDebug.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Peak slot of each channel: left slots 0, right slots 1, unpanned 2.
constexpr int kPeakSlotOfChannel[8] = {0, 1, 0, 1, 2, 2, 0, 1};

// Channel-format bits for a bus of c channels.
uint32_t formatBitsForChannels(int32_t c) {
    // Channel counts of 1, 2 or more than 8 add no format bits; 3 and 4 share one value, as do 7
    // and 8.
    switch (c) {
        case 3:
        case 4: return 0x100000;
        case 5: return 0x300000;
        case 6: return 0x700000;
        case 7:
        case 8: return 0xF00000;
        default: return 0;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

VyPatch::VyPatch(rux::Node* parent, zpStreamInfo* streamInfo, content* contentStore_,
                 VyVoiceManager* voiceManager_, VyStreamManager* streamManager_)
    : zpDSP(dynamic_cast<zpDSP_Parent*>(parent), streamInfo),
      contentStore(contentStore_),
      voiceManager(voiceManager_),
      streamManager(streamManager_) {
    // When the base class has no DSP parent (for example when the cast above gave null), the patch
    // is still linked into the node tree as a plain child.
    if (parent && !getDspParent()) {
        setParent(parent);
        parent->addChild(this);
    }
    voiceAccounting.voiceManager = voiceManager_;
    partSettings.currentKeyswitch = -1;
    partSettings.partSendsGain = 1.0f;
    partSettings.partOutputsGain = 1.0f;
    partSettings.levelGain = 1.0f;
    partSettings.masterGain = 1.0f;
    sendOutput.streamManager = streamManager_;
    ownRecord.module = this;
    // ownRecord.module must be set first, because building the own record's entries reads this
    // module's public parameter count and current values.
    initParameterTable();
    addDefaultAssignments();
    vyDebugPrintf(1, "patch %p", static_cast<void*>(this));
}

VyPatch::~VyPatch() {
    vyDebugPrintf(1, "~patch %p", static_cast<void*>(this));
    // Assignments point at part records: they go before the parts do.
    deleteAllAssignments();
    // clear frees every chain array and each record whose entry has owns = 1. By this point the
    // assignments that named those records are already deleted.
    partChain.clear();
    delete[] stateText;
    stateText = nullptr;
    // The own record's module is this patch: it is not released.
    ownRecord.module = nullptr;
    ownRecord.freeContents();
}

// ---------------------------------------------------------------------------
// Chain hand-over

void VyPatch::endNotesOfPart(PartRecord* record) {
    // A null record or module is ignored, so terminators and half-built records can be passed.
    if (!record || !record->module) return;
    if (record->kind == ModuleKindPlayer || record->kind == ModuleKindMidiProcessor)
        record->module->setData(kDataEndNotes, nullptr, 0);
}

// The loop stops at the terminator. Each module gets the address of its entry in the taken array.
// A new array gives every entry a new address, so every module is told again after each publish.
void VyPatch::takePublishedChain() {
    // A part that leaves the chain ends what it started while its module
    // still reaches its former downstream parts.
    PartChainEntry* taken = partChain.takePending(&endNotesOfPart);
    if (!taken) return;
    const int64_t n = PartChain::arraySize(taken);
    for (int64_t i = 0; i < n && taken[i].record; ++i)
        if (zpDSP* module = taken[i].record->module)
            module->setData(kDataChainEntry, &taken[i], static_cast<int32_t>(sizeof(PartChainEntry)));
}

// A null array is ignored.
void VyPatch::installLoadedChain(PartChainEntry* array, int32_t filled) {
    if (!array) return;
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    // The last element is the terminator, so at most arraySize - 1 parts can be filled. For
    // example, allocateArray(4) gives 5 elements and filled is clamped to 0..4.
    filled = std::clamp<int32_t>(filled, 0, static_cast<int32_t>(PartChain::arraySize(array) - 1));
    // The counts are normalised before publish, so the audio thread never walks a range that
    // reaches past the filled parts.
    normalizeNestedCounts(array, filled);
    partChain.publish(array);
    partChain.setPartCount(filled);
}

// ---------------------------------------------------------------------------
// Part edits

namespace {

// owns is not copied: the destination keeps allocateArray's owns = 1, so the new array owns every
// record it holds.
void copyEntry(PartChainEntry& to, const PartChainEntry& from) {
    to.record = from.record;
    to.nestedCount.store(from.nestedCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace

bool VyPatch::insertPartRecord(int32_t position, PartRecord* record) {
    if (!record || !record->module) return false;
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    const int32_t n = partChain.partCount();
    // position == n is allowed and appends the part just before the terminator.
    if (position < 0 || position > n) return false;

    // The module is prepared and given the settings before publish, so the audio thread cannot
    // reach it unprepared.
    record->module->prepare(getStreamInfo());
    record->module->setData(kDataPatchSettings, &partSettings, kPatchPartSettingsSize);
    partChain.freeRetired();

    // Edits are serialised by partMutex and only edits change the newest
    // array, so it stays valid here without a read guard.
    PartChainEntry* source = partChain.readable();
    PartChainEntry* array = PartChain::allocateArray(n + 1);
    if (source) {
        // The loop runs to i == n, so the terminator is copied too. Entries at or after position
        // shift up by one. For example, with n = 3 and position 1, source entries 0, 1, 2 and 3 go
        // to 0, 2, 3 and 4, and slot 1 is left for the new record.
        for (int32_t i = 0; i <= n; ++i) copyEntry(array[i < position ? i : i + 1], source[i]);
        // A container whose nested range covers position grows by one. For example, entry 0 with
        // nested 2 covers 1..2: inserting at 2 gives 0 + 2 >= 2, so its count becomes 3. Inserting
        // at 3 leaves it at 2, and the new part sits after the container.
        for (int32_t i = 0; i < position; ++i) {
            const int32_t nested = source[i].nestedCount.load(std::memory_order_relaxed);
            if (i + nested >= position) array[i].nestedCount = nested + 1;
        }
    }
    array[position].record = record;
    array[position].nestedCount = 0;
    normalizeNestedCounts(array, n + 1);
    // The old array gives up every record. When the audio thread retires it later, destroying it
    // frees nothing the new array still holds.
    if (source)
        for (int32_t i = 0; i <= n; ++i) source[i].owns = 0;  // the records move to the new array

    partChain.publish(array);
    partChain.setPartCount(n + 1);
    // Raising the tuning counter and then the dirty flag (release, after publish) lets the next
    // block's update step handle the tuning with the new part already in the chain.
    tuningChangeCounter.fetch_add(1, std::memory_order_relaxed);
    dirty.store(1, std::memory_order_release);
    return true;
}

bool VyPatch::replacePartRecord(int32_t index, PartRecord* record) {
    if (!record || !record->module) return false;
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    const int32_t n = partChain.partCount();
    if (index < 0 || index >= n) return false;

    // Assignments aimed at the old part would outlive it.
    removeAssignmentsOfPart(index);
    record->module->prepare(getStreamInfo());
    record->module->setData(kDataPatchSettings, &partSettings, kPatchPartSettingsSize);
    partChain.freeRetired();

    PartChainEntry* source = partChain.readable();
    PartChainEntry* array = PartChain::allocateArray(n);
    // The copy runs through the terminator, and the replaced entry keeps its nested count because
    // only its record changes below.
    for (int32_t i = 0; i <= n; ++i) copyEntry(array[i], source[i]);
    array[index].record = record;
    normalizeNestedCounts(array, n);
    // Freeing the source now frees exactly the replaced part.
    for (int32_t i = 0; i <= n; ++i) source[i].owns = i == index ? 1 : 0;

    // The part count is unchanged, so only the array is published.
    partChain.publish(array);
    tuningChangeCounter.fetch_add(1, std::memory_order_relaxed);
    dirty.store(1, std::memory_order_release);
    return true;
}

bool VyPatch::removePart(int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    const int32_t n = partChain.partCount();
    if (index < 0 || index >= n) return false;

    removeAssignmentsOfPart(index);
    partChain.freeRetired();

    PartChainEntry* source = partChain.readable();
    // When n is 1, this allocates an array holding only the terminator.
    PartChainEntry* array = PartChain::allocateArray(n - 1);
    // Entries after index move down by one; the terminator lands in the last slot.
    for (int32_t i = 0, j = 0; i <= n; ++i)
        if (i != index) copyEntry(array[j++], source[i]);
    // A container whose range still covers the removed index shrinks by one. For example, entry 0
    // with nested 2 and index 1 gives 0 + 2 >= 1, so its count becomes 1.
    for (int32_t i = 0; i < index; ++i) {
        const int32_t nested = source[i].nestedCount.load(std::memory_order_relaxed);
        if (i + nested >= index) array[i].nestedCount = nested - 1;
    }
    normalizeNestedCounts(array, n - 1);
    // Only the removed entry keeps its original owns flag, so retiring the old array frees at most
    // the removed part.
    for (int32_t i = 0; i <= n; ++i) source[i].owns = i == index ? source[i].owns : 0;

    // The count is lowered before the smaller array is published, and insert raises it only after
    // publishing the larger one. Either way the count never exceeds the parts of the readable
    // array.
    partChain.setPartCount(n - 1);
    partChain.publish(array);
    return true;
}

// ---------------------------------------------------------------------------
// Part list

namespace {

// The record of part index of the newest array; null outside the array.
PartRecord* recordAt(PartChainEntry* array, int32_t index) {
    // arraySize includes the terminator, so index == part count returns the terminator's null
    // record rather than failing the bounds check.
    if (!array || index < 0 || index >= PartChain::arraySize(array)) return nullptr;
    return array[index].record;
}

} // namespace

// No guard is needed here because only the atomic count is read.
int32_t VyPatch::getPartCount() { return partChain.partCount(); }

const char* VyPatch::getPartType(int32_t index) {
    PartChain::ReadGuard guard(partChain);
    PartRecord* r = recordAt(partChain.readable(), index);
    return r ? r->typeName : nullptr;
}

const char* VyPatch::getPartName(int32_t index) {
    PartChain::ReadGuard guard(partChain);
    PartRecord* r = recordAt(partChain.readable(), index);
    return r ? r->displayName : nullptr;
}

void VyPatch::setPartName(int32_t index, const char* name) {
    if (!name) return;
    PartChain::ReadGuard guard(partChain);
    PartRecord* r = recordAt(partChain.readable(), index);
    if (!r) return;
    r->setDisplayName(name);
    if (zpObserver* observer = getObserver()) observer->notify(this, 131, index, 0.0f, nullptr, 0);
}

int32_t VyPatch::getPartFlags(int32_t index) {
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!recordAt(array, index)) return 0;
    return array[index].nestedCount.load(std::memory_order_relaxed);
}

void VyPatch::setPartFlags(int32_t index, int32_t nested) {
    // A negative count would make every walk step backwards or stand still.
    if (nested < 0 || index < 0 || index + nested >= partChain.partCount()) return;
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!recordAt(array, index) || index + nested >= PartChain::arraySize(array) - 1) return;
    array[index].nestedCount.store(nested, std::memory_order_relaxed);
}

zpDSP* VyPatch::getPartModule(int32_t index) {
    // The index is checked against the count before the guard is taken.
    if (index < 0 || index >= partChain.partCount()) return nullptr;
    PartChain::ReadGuard guard(partChain);
    PartRecord* r = recordAt(partChain.readable(), index);
    return r ? r->module : nullptr;
}

int32_t VyPatch::findPartIndex(zpDSP* module) {
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    const int64_t n = PartChain::arraySize(array);
    // The search is linear and stops at the terminator; it returns -1 when no part holds the
    // module.
    for (int64_t i = 0; i < n && array[i].record; ++i)
        if (array[i].record->module == module) return static_cast<int32_t>(i);
    return -1;
}

// A null child is ignored.
void VyPatch::onChildParameterChanged(zpDSP* child, int32_t index, float value) {
    if (!child) return;
    {
        // Returning from inside the block drops the guard. The fallback runs after the block, so
        // child->setParameter is called with no read guard held.
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        const int64_t n = PartChain::arraySize(array);
        for (int64_t i = 0; i < n && array[i].record; ++i) {
            if (array[i].record->module == child) {
                setPartParameter(array[i].record, index, value);
                return;
            }
        }
    }
    child->setParameter(index, value);
}

// ---------------------------------------------------------------------------
// Processing

int32_t VyPatch::process(const ProcessBlockArgs& args) {
    // The chain is taken first, so the update step and this block both use the newest published
    // chain.
    takePublishedChain();
    if (dirty.load(std::memory_order_acquire)) update();
    // The relaxed load avoids an atomic exchange on every block. The exchange then makes sure only
    // one block ends the notes.
    if (endNotesAfterPrepare.load(std::memory_order_relaxed) &&
        endNotesAfterPrepare.exchange(0, std::memory_order_acquire)) {
        // Prepare reset the modules; the notes they had started still
        // sound downstream until their note-offs go out.
        PartChainEntry* array = partChain.current();
        const int64_t n = PartChain::arraySize(array);
        for (int64_t i = 0; i < n && array[i].record; ++i) endNotesOfPart(array[i].record);
    }

    const int32_t frames = args.numFrames;
    // A block with no frames still takes the chain and runs the update step, but renders nothing.
    if (frames <= 0) return 0;
    float** io = args.outputs;
    const int32_t offset = args.offset;

    // The flags start as silent in and out, with outputs to be cleared. An aux bus with channels
    // clears the input-silent bit below.
    uint32_t flags = BlockFlags::InputSilent | BlockFlags::OutputSilent | BlockFlags::ClearOutputs;
    bool inPlace = false;
    effectsBypassed = effectBypass.load(std::memory_order_relaxed) != 0 ? 1 : 0;

    const int32_t auxMode = auxEffectMode.load(std::memory_order_relaxed);
    // Only with no aux mode are the two modulators advanced here. Modes outside 1..5, or a missing
    // stream manager, leave io as the host outputs.
    if (auxMode == 0) {
        modulators[0].advance(frames);
        modulators[1].advance(frames);
    } else if (auxMode >= 1 && auxMode <= 5 && streamManager) {
        if (muted.load(std::memory_order_relaxed)) effectsBypassed = 1;
        int32_t c = 0;
        if (auxMode == 1) {
            io = streamManager->getStreamChannels(0, 0);
            c = useAuxMasterSet ? streamManager->getAuxMasterCount()
                                : streamManager->getStream(0).writtenCount;
            // When in place, the master stream is processed where it lies: send output and the
            // clearing after metering are skipped.
            inPlace = !useAuxMasterSet;
            if (c != 0) flags &= ~BlockFlags::InputSilent;
        } else {
            // auxMode 2..5 maps to send buses 0..3.
            VyStreamManager::SendBus& bus = streamManager->getSendBus(auxMode - 2);
            io = bus.channels;
            c = std::clamp<int32_t>(bus.writtenCount, 0, VyStreamManager::kMaxChannels);
            const float target = auxSendTarget.load(std::memory_order_relaxed);
            float gain = auxSendCurrent;
            // At a steady gain, only a non-unity target is applied, as a constant gain with step
            // 0.
            if (gain == target) {
                if (target != 1.0f)
                    for (int32_t k = 0; k < c; ++k)
                        if (io[k]) applyGainRamp(io[k] + offset, io[k] + offset, frames, target, 0.0f);
            } else {
                float step = 0.0f;
                // The ramp covers the remaining difference at fadeStep per frame. With gain 0.5,
                // target 1 and fadeStep 32/44100, the step is about 0.000363. After 512 frames the
                // gain is about 0.686. prepare keeps blockSize × fadeStep ≤ 1, so a block no
                // longer than the prepared size never passes the target.
                if (std::fabs(target - gain) >= 0.001f)
                    step = (target - gain) * fadeStep;
                else
                    gain = target;
                for (int32_t k = 0; k < c; ++k)
                    if (io[k]) applyGainRamp(io[k] + offset, io[k] + offset, frames, gain, step);
                auxSendCurrent = gain + static_cast<float>(frames) * step;
            }
        }
        c = std::clamp<int32_t>(c, 0, VyStreamManager::kMaxChannels);
        if (c >= 1) {
            flags &= ~BlockFlags::InputSilent;
            // Channel format bits are added only when at least one channel was written.
            flags |= formatBitsForChannels(c);
        }
    }

    if (!io) return 0;

    instrumentSoloSeen = 0;
    soundingPartCount = 0;
    PartChainEntry* array = partChain.current();
    const int64_t n = PartChain::arraySize(array);
    // The walk steps over nested entries, which their container renders itself. With nested counts
    // 2, 0, 0, 0, it visits entries 0 and 3. It also stops at the first record without a module.
    for (int64_t i = 0; i < n && array[i].record && array[i].record->module;
         i += array[i].nestedCount.load(std::memory_order_relaxed) + 1)
        processChainEntry(io, frames, &flags, offset, &array[i]);
    instrumentSoloActive.store(instrumentSoloSeen, std::memory_order_relaxed);

    // A silent output yields zero channels, so no send output, metering or clearing happens.
    const int32_t m = (flags & BlockFlags::OutputSilent) ? 0 : blockChannelCount(flags);
    if (!inPlace) sendOutput.process(io, frames, offset, m);
    for (int32_t k = 0; k < m; ++k) {
        float* channel = io[k];
        if (!channel) continue;
        channel += offset;
        // Only samples 2, 4, 8, 16 and so on are measured: 64 frames reads five samples. The slot
        // is only ever raised here.
        if (frames > 2) {
            float peak = 0.0f;
            for (int32_t j = 2; j < frames; j *= 2) peak = std::max(peak, std::fabs(channel[j]));
            std::atomic<float>& slot = peakSlots[kPeakSlotOfChannel[k]];
            if (peak > slot.load(std::memory_order_relaxed)) slot.store(peak, std::memory_order_relaxed);
        }
        if (!inPlace) std::fill(channel, channel + frames, 0.0f);
    }
    return 0;
}

void VyPatch::transportChanged(uint32_t transportFlags, double value) {
    takePublishedChain();
    // Unlike process, this loop skips a record without a module instead of stopping there.
    PartChainEntry* array = partChain.current();
    const int64_t n = PartChain::arraySize(array);
    for (int64_t i = 0; i < n && array[i].record; ++i)
        if (zpDSP* module = array[i].record->module) module->transportChanged(transportFlags, value);
    // Only tempo-synced modulators recompute their rate when the tempo changes.
    if (transportFlags & TransportFlags::TempoChanged)
        for (ModulatorParams& modulator : modulators)
            if (modulator.tempoSync.load(std::memory_order_relaxed)) modulator.updateRate();
}

// ---------------------------------------------------------------------------
// Preparation and idle

bool VyPatch::prepare(zpStreamInfo* streamInfo) {
    // The stream info is read back from the base rather than from the argument.
    zpDSP::prepare(streamInfo);
    zpStreamInfo* info = getStreamInfo();

    heldNotes.clear();
    // The counter (1) now differs from the applied value (0), which leaves a tuning change pending
    // for the update step that the dirty flag triggers.
    tuningChangeCounter.store(1, std::memory_order_relaxed);
    tuningChangeApplied = 0;
    midiRing.clear();
    dirty.store(1, std::memory_order_release);

    // 44100 is used when there is no stream info or its rate is not positive.
    const float sampleRate = info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
    for (ModulatorParams& modulator : modulators) modulator.setTiming(1.0f, sampleRate, 1.0f / sampleRate, info);

    ready = 0;
    // Public parameters are reapplied from the own record's raw values; the rest come from
    // values_, or 0 without it.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i < kPublicParameterCount && ownRecord.entries && i < ownRecord.count)
            setParameter(i, ownRecord.entries[i].value);
        else
            setParameter(i, values_ ? values_[i].load(std::memory_order_relaxed) : 0.0f);
    }
    ready = 1;

    {
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        const uint8_t soloActive = instrumentSoloActive.load(std::memory_order_relaxed);
        const int64_t n = PartChain::arraySize(array);
        for (int64_t i = 0; i < n && array[i].record; ++i) {
            PartRecord* r = array[i].record;
            if (r->module) r->module->prepare(info);
            // Muted parts, and parts whose solo byte differs from the patch's solo state, restart
            // as FadeReady. The others run at once.
            const bool restart = r->mute != 0 || r->solo.load() != soloActive;
            r->fadeState.store(restart ? PartRecord::FadeReady : PartRecord::FadeRunning,
                               std::memory_order_release);
        }
    }
    partReachedBypass.store(0, std::memory_order_relaxed);
    endNotesAfterPrepare.store(1, std::memory_order_release);

    // A full cross-fade takes 1/32 s, but never less than one block.
    const int32_t blockSize = info ? info->getBlockSize() : 0;
    // At 44100 Hz, fadeStep is about 0.000726, so a fade takes about 1378 frames. With a
    // 2048-frame block, 2048 × 0.000726 ≈ 1.49 > 1, so fadeStep becomes 1/2048.
    fadeStep = 32.0f / sampleRate;
    if (blockSize > 0 && static_cast<float>(blockSize) * fadeStep > 1.0f)
        fadeStep = 1.0f / static_cast<float>(blockSize);

    sendOutput.streamManager = streamManager;
    sendOutput.signal = nullptr;
    // The exception is set only when the stream manager is missing or does not use the aux master
    // set.
    sendOutput.busOneException =
        streamManager && streamManager->useAuxMasterSet.load(std::memory_order_relaxed) ? 0 : 1;
    sendOutput.rampFactor = fadeStep;
    // Send levels jump to their targets, and the aux gain below does the same, so the first block
    // after prepare does not ramp.
    sendOutput.jumpToTargets();

    meterLevels[0] = meterLevels[1] = 0.0f;
    for (std::atomic<float>& slot : peakSlots) slot.store(0.0f, std::memory_order_relaxed);
    auxSendCurrent = auxSendTarget.load(std::memory_order_relaxed);
    return true;
}

void VyPatch::idle() {
    partChain.freeRetired();
    freeRetiredAssignments();
    {
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        const int64_t n = PartChain::arraySize(array);
        // The exchange clears the flag, so each finished fade-out is handled by one idle pass.
        // prepare(nullptr) resets each module whose part is FadeBypassed.
        if (partReachedBypass.exchange(0, std::memory_order_acq_rel)) {
            // Parts whose fade-out finished are reset (the audio thread no
            // longer runs them) and fade in again once unmuted.
            for (int64_t i = 0; i < n && array[i].record; ++i) {
                PartRecord* r = array[i].record;
                if (r->fadeState.load(std::memory_order_acquire) != PartRecord::FadeBypassed) continue;
                if (r->module) r->module->prepare(nullptr);
                r->fadeState.store(PartRecord::FadeReady, std::memory_order_release);
            }
        }
        for (int64_t i = 0; i < n && array[i].record; ++i)
            if (zpDSP* module = array[i].record->module) module->idle();
    }
    if (contentStore) contentStore->upkeep();
    zpDSP::idle();
}

// ---------------------------------------------------------------------------

VyPatch* owningPatchOf(zpDSP_Parent* parent) {
    if (!parent) return nullptr;
    int32_t size = 0;
    // The size that getData reports is not used; the answer is taken as the patch pointer, or
    // null.
    const void* patch = static_cast<ruxPlugin::IDSPParentInterface*>(parent)->getData(kDataOwningPatch, &size);
    return static_cast<VyPatch*>(const_cast<void*>(patch));
}

void releaseModuleList(ModuleListNode* list) {
    while (list) {
        // The next node is read before the current node is deleted.
        ModuleListNode* next = list->next;
        // A patch is notified and deleted directly; any other module is released through
        // release(), and a null module is skipped.
        if (auto* patch = dynamic_cast<VyPatch*>(list->module)) {
            if (zpObserver* observer = patch->getObserver())
                observer->notify(patch, NotifySourceDestroyed, -1, 0.0f, nullptr, 0);
            delete patch;
        } else if (list->module) {
            list->module->release();
        }
        delete list;
        list = next;
    }
}

} // namespace Rux::Vy
