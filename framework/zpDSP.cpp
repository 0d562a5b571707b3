/*
 * Default behaviour of the DSP object model. The parent stores no data. A module binds a table of
 * parameter rows, keeps each value in an atomic array and enters each keyed row as a named
 * attribute for path lookup. The module owns its observer, which hears of value changes and of
 * destruction. FloatBuffer is a zero-filled array of length plus extra floats, and VyEffect
 * derives smoothing and a silence tail from the stream info.
 */
#include "framework/zpDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/zpStreamInfo.h"
#include "platform/ZeroedMemory.h"

// ---------------------------------------------------------------------------
// zpDSP_Parent

bool zpDSP_Parent::setData(int32_t, const void*, int32_t) { return false; }

const void* zpDSP_Parent::getData(int32_t, int32_t* size) {
    if (size) *size = 0;
    return nullptr;
}

int32_t zpDSP_Parent::getStateDataId(int32_t) { return 0; }

void zpDSP_Parent::childParameterChanged(ruxPlugin::IDSPInterface*, int32_t, float) {}

void zpDSP_Parent::childNotify(ruxPlugin::IDSPInterface*, int32_t) {}

// ---------------------------------------------------------------------------
// zpDSP

zpDSP::zpDSP(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP_Parent(parent), dspParent_(parent), streamInfo_(streamInfo) {}

zpDSP::~zpDSP() {
    // The module owns the attributes it entered and the last observer it was given; all of them
    // are freed here.
    for (auto& [key, attribute] : parametersByKey_) delete attribute;
    parametersByKey_.clear();
    delete[] values_;
    values_ = nullptr;
    delete observer_.exchange(nullptr, std::memory_order_acq_rel);
}

void zpDSP::setObserver(zpObserver* observer) {
    // The exchange returns the previous observer, which is deleted unless it is being set again;
    // passing null removes and deletes the current one.
    zpObserver* previous = observer_.exchange(observer, std::memory_order_acq_rel);
    if (previous != observer) delete previous;
}

void zpDSP::childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) {
    if (auto* dsp = dynamic_cast<zpDSP*>(child)) onChildParameterChanged(dsp, index, value);
}

void zpDSP::release() {
    // The observer hears of the destruction before the object deletes itself, so the pointer must
    // not be used after release.
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifySourceDestroyed, -1, 0.0f, nullptr, 0);
    delete this;
}

void zpDSP::setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) {
    prepare(dynamic_cast<zpStreamInfo*>(streamInfo));
}

void zpDSP::transportChanged(uint32_t, double) {}

int32_t zpDSP::process(const ProcessBlockArgs& args) {
    // Without ClearOutputs the block is left untouched; with it, the bit is removed first, so
    // later callees see the outputs as already cleared.
    if (!args.flags || !(*args.flags & BlockFlags::ClearOutputs)) return 0;
    *args.flags &= ~BlockFlags::ClearOutputs;
    // Every output channel of the stream is cleared, however many there are.
    const int32_t channels = streamInfo_ ? streamInfo_->getNumOutputs() : 0;
    // Frames offset to offset + numFrames - 1 of each non-null output are zeroed: 128 frames at
    // offset 32 clear elements 32 to 159.
    if (!args.outputs || args.numFrames <= 0) return 0;
    for (int32_t ch = 0; ch < channels; ++ch) {
        if (float* out = args.outputs[ch])
            std::fill(out + args.offset, out + args.offset + args.numFrames, 0.0f);
    }
    return 0;
}

int32_t zpDSP::hostCanDo(const char*) { return 0; }

intptr_t zpDSP::hostVendorSpecific(int32_t, intptr_t, void*, float) { return 0; }

int32_t zpDSP::getNumParameters(bool total) { return total ? totalCount_ : publicCount_; }

void zpDSP::setParameter(int32_t index, float normalised) {
    // Out-of-range indices are ignored; an accepted value is stored, then reported to the observer
    // if there is one.
    if (index < 0 || index >= totalCount_) return;
    values_[index].store(normalised, std::memory_order_relaxed);
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifyParameterChanged, index, normalised, nullptr, 0);
}

float zpDSP::getParameter(int32_t index) {
    if (index < 0 || index >= totalCount_) return 0.0f;
    return values_[index].load(std::memory_order_relaxed);
}

const ParameterInfo* zpDSP::getParameterInfo(int32_t index) {
    // The index goes straight into the bound table, so the table must hold at least totalCount
    // rows.
    if (!table_ || index < 0 || index >= totalCount_) return nullptr;
    return &table_[index];
}

float zpDSP::getParameterOffset(int32_t, int32_t* hasOffset) {
    if (hasOffset) *hasOffset = 0;
    return 0.0f;
}

bool zpDSP::isParameterAutomatable(int32_t) { return true; }

int32_t zpDSP::findChildParameterIndex(ruxPlugin::IDSPInterface*, int32_t) { return -1; }

bool zpDSP::processMidi(const uint8_t* message, int32_t bus, bool external) {
    return midiEvent(message, bus, external);
}

bool zpDSP::midiEvent(const uint8_t*, int32_t, bool) { return false; }

void zpDSP::idle() {
    if (zpObserver* observer = getObserver()) observer->idle();
}

const uint8_t* zpDSP::getMidiOutput(int32_t, int32_t, int32_t* size, int32_t*) {
    if (size) *size = 0;
    return nullptr;
}

rux::INode::IAttribute* zpDSP::findAttribute(const std::string& key) const {
    auto found = parametersByKey_.find(key);
    return found != parametersByKey_.end() ? found->second : nullptr;
}

bool zpDSP::hasAttribute(const std::string& key) const { return parametersByKey_.count(key) != 0; }

bool zpDSP::prepare(zpStreamInfo* streamInfo) {
    if (streamInfo) streamInfo_ = streamInfo;
    return true;
}

void zpDSP::processHook(float**, float**) {}

bool zpDSP::moduleQuery() { return true; }

int32_t zpDSP::findParameterIndex(const char* key, int32_t hint) {
    if (!key) return -1;
    // The search starts at hint and wraps around to the rows before it, so a correct hint matches
    // at once; a hint out of range starts at 0. With 10 rows and hint 7, rows 7 to 9 are tried,
    // then 0 to 6. Rows without a key never match.
    const int32_t start = (hint >= 0 && hint < totalCount_) ? hint : 0;
    auto matches = [&](int32_t i) {
        const ParameterInfo* row = getParameterInfo(i);
        return row && row->key && std::strcmp(row->key, key) == 0;
    };
    for (int32_t i = start; i < totalCount_; ++i)
        if (matches(i)) return i;
    for (int32_t i = 0; i < start; ++i)
        if (matches(i)) return i;
    return -1;
}

void zpDSP::resetParametersToDefaults() {
    if (!table_ || !values_) return;
    for (int32_t i = 0; i < totalCount_; ++i)
        values_[i].store(table_[i].defaultValue, std::memory_order_relaxed);
}

void zpDSP::onChildParameterChanged(zpDSP*, int32_t, float) {}

void zpDSP::setParameterTable(const ParameterInfo* table, int32_t publicCount, int32_t totalCount) {
    table_ = table;
    publicCount_ = publicCount;
    totalCount_ = std::max(totalCount, 0);
    // A later binding with more parameters than the first gets a larger array.
    if (!values_ || totalCount_ > valuesCapacity_) {
        // At least one element is allocated even for 0 parameters, so values_ is non-null after
        // any binding; a smaller later table reuses the array.
        delete[] values_;
        values_ = new std::atomic<float>[static_cast<size_t>(std::max(totalCount_, 1))];
        valuesCapacity_ = totalCount_;
        for (int32_t i = 0; i < valuesCapacity_; ++i) values_[i].store(0.0f, std::memory_order_relaxed);
    }
    // Every row is entered again, so each binding resets all values to their defaults and replaces
    // the attribute of each keyed row.
    for (int32_t i = 0; i < totalCount_; ++i) enterParameter(i);
}

void zpDSP::setupParameter(int32_t index) {
    // Resets one row to its default and replaces its attribute; nothing happens out of range or
    // while there is no value array.
    if (index >= 0 && index < totalCount_ && values_) enterParameter(index);
}

void zpDSP::enterParameter(int32_t index) {
    const ParameterInfo* row = getParameterInfo(index);
    if (!row) return;
    values_[index].store(row->defaultValue, std::memory_order_relaxed);
    if (!row->key) return;
    // The map owns the new attribute and copies its key from the row's text.
    auto* attribute = new zpParameter(this, index);
    auto [it, inserted] = parametersByKey_.emplace(row->key, attribute);
    if (!inserted) {
        delete it->second; // the key now names the newer row
        it->second = attribute;
    }
}

// ---------------------------------------------------------------------------
// FloatBuffer

FloatBuffer::~FloatBuffer() {
    // The freed size is recomputed from length plus extra, so both must still describe the
    // allocation.
    rux::platform::freeZeroed(data, static_cast<size_t>(std::max(length + extra, 0)) * sizeof(float));
}

void FloatBuffer::resize(int32_t newLength, int32_t newExtra) {
    const int32_t n = newLength + newExtra;
    if (n > 0) {
        // A new block is allocated only when the total changes or nothing is held; the same total
        // is zero-filled in place. Going from 100+4 to 96+8 keeps the 104-float block.
        if (!data || n != length + extra) {
            rux::platform::freeZeroed(data, static_cast<size_t>(std::max(length + extra, 0)) * sizeof(float));
            data = nullptr;
            length = extra = 0;
            // Zeroed as it comes: a large block is fresh zero pages, which stay
            // untouched (not resident) until they are written.
            data = static_cast<float*>(rux::platform::allocateZeroed(static_cast<size_t>(n) * sizeof(float)));
            if (!data) throw std::bad_alloc();
        } else {
            std::fill(data, data + n, 0.0f);
        }
        length = newLength;
        extra = newExtra;
    }
    // flag is cleared on every call, even when a non-positive total leaves the buffer as it was.
    flag = 0;
}

// ---------------------------------------------------------------------------
// VyEffect

namespace Rux::Vy {

VyEffect::VyEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    VyEffect::prepare(streamInfo);
}

bool VyEffect::prepare(zpStreamInfo* streamInfo) {
    if (streamInfo) {
        // A rate that is not a positive number keeps the one before.
        const float rate = streamInfo->getSampleRate();
        if (rate > 0.0f && std::isfinite(rate)) sampleRate = rate;
        // At 48000 Hz the step is 32/48000, a ramp of 1500 samples; with a block size of 2048 that
        // is shorter than one block, so the step becomes 1/2048.
        inverseSampleRate = 1.0f / sampleRate;
        smoothingStep = 32.0f * inverseSampleRate;
        const int32_t blockSize = streamInfo->getBlockSize();
        // A ramp of length 1 takes at least one block.
        if (blockSize > 0 && smoothingStep * static_cast<float>(blockSize) > 1.0f)
            smoothingStep = 1.0f / static_cast<float>(blockSize);
        // The tail is 0.2 seconds of frames: 9600 at 48000 Hz.
        tailLength = static_cast<int32_t>(static_cast<double>(sampleRate) * 0.2);
    }
    tailCountdown = 0;
    zpDSP::prepare(streamInfo);
    return true;
}

bool VyEffect::applySilenceTail(uint32_t* flags, int32_t numFrames, bool rampsMoving) {
    uint32_t unused = 0;
    uint32_t& f = flags ? *flags : unused;
    // Non-silent input reloads the tail, and silent input counts it down by the block length; only
    // at 0 or below is the output marked silent. With a 9600-frame tail and 512-frame blocks, the
    // 20th silent block is the first one marked. The return is true only when it is marked and no
    // ramp is moving.
    if (!(f & BlockFlags::InputSilent)) {
        tailCountdown = tailLength;
    } else if (tailCountdown > 0) {
        tailCountdown -= numFrames;
    } else {
        f |= BlockFlags::OutputSilent;
        if (!rampsMoving) return true;
    }
    // When ramps are still moving, the silent bit set just above is removed again and false is
    // returned, so processing goes on.
    f &= ~BlockFlags::OutputSilent;
    return false;
}

} // namespace Rux::Vy
