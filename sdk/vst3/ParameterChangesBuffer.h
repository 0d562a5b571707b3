#pragma once
// Parameter changes a host hands to a processor, in storage made up front:
// a fixed number of queues with a fixed number of points each, so that
// filling them on the audio thread never allocates. The owner keeps the
// references: addRef and release count nothing.

#include <vector>

#include "sdk/vst3/VstInterfaces.h"
#include "sdk/vst3/VstStructs.h"

namespace Steinberg::Vst {

class FixedParamValueQueue final : public IParamValueQueue {
public:
    // With keepOffsetOrder, a point at or before the last one's offset
    // replaces the last one's value at its offset; otherwise points are
    // kept as added.
    FixedParamValueQueue(int32 capacity, bool keepOffsetOrder);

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
    struct Point {
        int32 offset;
        ParamValue value;
    };
    std::vector<Point> points_;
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

private:
    std::vector<FixedParamValueQueue> queues_;
    int32 used_ = 0;
};

} // namespace Steinberg::Vst
