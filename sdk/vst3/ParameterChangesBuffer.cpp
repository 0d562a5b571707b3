#include "sdk/vst3/ParameterChangesBuffer.h"

#include "sdk/vst3/FObject.h"

namespace Steinberg::Vst {

FixedParamValueQueue::FixedParamValueQueue(Point* storage, int32 capacity, bool keepOffsetOrder)
    : points_(storage), capacity_(capacity > 0 ? capacity : 0), keepOffsetOrder_(keepOffsetOrder) {}

tresult FixedParamValueQueue::queryInterface(const TUID iid, void** obj) { return answerOnly<IParamValueQueue>(this, iid, obj); }

tresult FixedParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    sampleOffset = points_[static_cast<size_t>(index)].offset;
    value = points_[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult FixedParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (count_ >= capacity_) return kOutOfMemory;
    if (keepOffsetOrder_ && count_ > 0 && points_[static_cast<size_t>(count_ - 1)].offset >= sampleOffset) {
        points_[static_cast<size_t>(count_ - 1)].value = value;
        index = count_ - 1;
        return kResultOk;
    }
    points_[static_cast<size_t>(count_)] = Point{sampleOffset, value};
    index = count_++;
    return kResultOk;
}

FixedParameterChanges::FixedParameterChanges(int32 queues, int32 pointsPerQueue, bool keepOffsetOrder) {
    const size_t queueCount = static_cast<size_t>(queues > 0 ? queues : 0);
    const size_t perQueue = static_cast<size_t>(pointsPerQueue > 0 ? pointsPerQueue : 0);
    // Default-initialised: no page of the block is written before a point is.
    points_.reset(new FixedParamValueQueue::Point[queueCount * perQueue]);
    queues_.reserve(queueCount);
    for (size_t i = 0; i < queueCount; ++i)
        queues_.emplace_back(points_.get() + i * perQueue, static_cast<int32>(perQueue), keepOffsetOrder);
}

tresult FixedParameterChanges::queryInterface(const TUID iid, void** obj) {
    return answerOnly<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* FixedParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < used_ ? &queues_[static_cast<size_t>(index)] : nullptr;
}

IParamValueQueue* FixedParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    }
    if (static_cast<size_t>(used_) >= queues_.size()) return nullptr;
    index = used_;
    queues_[static_cast<size_t>(used_)].reset(id);
    return &queues_[static_cast<size_t>(used_++)];
}

bool FixedParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    int32 at = 0;
    return queue != nullptr && queue->addPoint(sampleOffset, value, at) == kResultOk;
}

} // namespace Steinberg::Vst
