#pragma once
// Parameter changes a host hands to a processor, in storage made up front:
// a fixed number of queues with a fixed number of points each, so that
// filling them on the audio thread never allocates. The owner keeps the
// references: addRef and release count nothing.
//
// The points of all queues are one block that is left unwritten until
// points arrive: a plug-in instance keeps room for hundreds of queues, and
// the pages of queues no host ever fills stay out of its resident memory.

#include <memory>
#include <vector>

#include "sdk/vst3/VstInterfaces.h"
#include "sdk/vst3/VstStructs.h"

namespace Steinberg::Vst {

class FixedParamValueQueue final : public IParamValueQueue {
public:
    struct Point {
        int32 offset;
        ParamValue value;
    };

    // Keeps up to capacity points in storage, which the owner keeps alive.
    // With keepOffsetOrder, a point at or before the last one's offset
    // replaces the last one's value at its offset; otherwise points are
    // kept as added.
    FixedParamValueQueue(Point* storage, int32 capacity, bool keepOffsetOrder);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return count_; }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    void reset(ParamID id) {
        id_ = id;
        count_ = 0;
    }

private:
    Point* points_;
    int32 capacity_;
    ParamID id_ = kNoParamId;
    int32 count_ = 0;
    bool keepOffsetOrder_;
};

class FixedParameterChanges : public IParameterChanges {
public:
    FixedParameterChanges(int32 queues, int32 pointsPerQueue, bool keepOffsetOrder);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return used_; }
    IParamValueQueue* getParameterData(int32 index) override;
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    // Adds one point to the queue of id (made when missing); false when the
    // queue or the point does not fit.
    bool addPoint(ParamID id, int32 sampleOffset, ParamValue value);
    void clear() { used_ = 0; }

    int32 queueCapacity() const { return static_cast<int32>(queues_.size()); }
    int32 pointCapacity() const { return perQueue_; }
    // Makes room for at least queues queues of pointsPerQueue points each,
    // keeping the queues and points there are. It allocates: never while a
    // processor reads the changes.
    void reserve(int32 queues, int32 pointsPerQueue);

private:
    std::unique_ptr<FixedParamValueQueue::Point[]> points_;  // queues x pointsPerQueue, written as filled
    std::vector<FixedParamValueQueue> queues_;
    int32 perQueue_ = 0;
    bool keepOffsetOrder_ = false;
    int32 used_ = 0;
};

} // namespace Steinberg::Vst
