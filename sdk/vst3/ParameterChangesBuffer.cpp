#include "sdk/vst3/ParameterChangesBuffer.h"

#include "sdk/vst3/FObject.h"

namespace Steinberg::Vst {

FixedParamValueQueue::FixedParamValueQueue(int32 capacity, bool keepOffsetOrder)
    : points_(static_cast<size_t>(capacity > 0 ? capacity : 0)), keepOffsetOrder_(keepOffsetOrder) {}

tresult FixedParamValueQueue::queryInterface(const TUID iid, void** obj) { return answerOnly<IParamValueQueue>(this, iid, obj); }

tresult FixedParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    sampleOffset = points_[static_cast<size_t>(index)].offset;
    value = points_[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult FixedParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (static_cast<size_t>(count_) >= points_.size()) return kOutOfMemory;
    if (keepOffsetOrder_ && count_ > 0 && points_[static_cast<size_t>(count_ - 1)].offset >= sampleOffset) {
        points_[static_cast<size_t>(count_ - 1)].value = value;
        index = count_ - 1;
        return kResultOk;
    }
    points_[static_cast<size_t>(count_)] = Point{sampleOffset, value};
    index = count_++;
    return kResultOk;
}

FixedParameterChanges::FixedParameterChanges(int32 queues, int32 pointsPerQueue, bool keepOffsetOrder)
    : queues_(static_cast<size_t>(queues > 0 ? queues : 0), FixedParamValueQueue(pointsPerQueue, keepOffsetOrder)) {}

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
