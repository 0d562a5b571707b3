/*
 * Preallocated parameter changes: one block of points is cut into equal slices, one per queue, and
 * queues are handed out in order of first use by id. clear only resets the used count; a queue's
 * old points go when addParameterData resets it for a new id. Nothing counts references, so the
 * owner keeps block and queues alive.
 */
#include "sdk/vst3/ParameterChangesBuffer.h"

#include <algorithm>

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
    // A full queue refuses every point, a replacing one included.
    if (count_ >= capacity_) return kOutOfMemory;
    // With offset order kept, a point at or before the last offset overwrites the last value and
    // keeps its offset: points at 0 and 64, then one at 32, leave offsets 0 and 64 with the new
    // value at 64.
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
    : perQueue_(pointsPerQueue > 0 ? pointsPerQueue : 0), keepOffsetOrder_(keepOffsetOrder) {
    // Negative counts give zero queues or zero points per queue; every addPoint then fails.
    const size_t queueCount = static_cast<size_t>(queues > 0 ? queues : 0);
    const auto perQueue = static_cast<size_t>(perQueue_);
    // Default-initialised: no page of the block is written before a point is.
    points_.reset(new FixedParamValueQueue::Point[queueCount * perQueue]);
    queues_.reserve(queueCount);
    // Queue i uses the points from i*perQueue up to but not including (i+1)*perQueue.
    for (size_t i = 0; i < queueCount; ++i)
        queues_.emplace_back(points_.get() + i * perQueue, perQueue_, keepOffsetOrder);
}

void FixedParameterChanges::reserve(int32 queues, int32 pointsPerQueue) {
    // Neither count ever shrinks: reserve(4, 8) on 8 queues of 16 points changes nothing and
    // returns early, while reserve(4, 32) rebuilds 8 queues of 32.
    const size_t queueCount = std::max(queues_.size(), static_cast<size_t>(std::max(queues, 0)));
    const int32 perQueue = std::max(perQueue_, pointsPerQueue);
    if (queueCount == queues_.size() && perQueue == perQueue_) return;
    std::unique_ptr<FixedParamValueQueue::Point[]> points(
        new FixedParamValueQueue::Point[queueCount * static_cast<size_t>(perQueue)]);
    std::vector<FixedParamValueQueue> grown;
    grown.reserve(queueCount);
    for (size_t i = 0; i < queueCount; ++i) {
        grown.emplace_back(points.get() + i * static_cast<size_t>(perQueue), perQueue, keepOffsetOrder_);
        // Only the used queues carry their ids and points over; the rest start empty with no id.
        if (i >= static_cast<size_t>(used_)) continue;
        // The points as they are (in offset order already where that is kept).
        FixedParamValueQueue& from = queues_[i];
        grown.back().reset(from.getParameterId());
        for (int32 k = 0; k < from.getPointCount(); ++k) {
            int32 offset = 0, at = 0;
            ParamValue value = 0.0;
            from.getPoint(k, offset, value);
            grown.back().addPoint(offset, value, at);
        }
    }
    // The old block is freed here, so queue pointers handed out earlier no longer hold.
    points_ = std::move(points);
    queues_ = std::move(grown);
    perQueue_ = perQueue;
}

tresult FixedParameterChanges::queryInterface(const TUID iid, void** obj) {
    return answerOnly<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* FixedParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < used_ ? &queues_[static_cast<size_t>(index)] : nullptr;
}

IParamValueQueue* FixedParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // Linear search over the used queues: an id already seen this round gets its own queue back.
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    }
    if (static_cast<size_t>(used_) >= queues_.size()) return nullptr;
    index = used_;
    // reset drops the points a previous round left in this queue.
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
