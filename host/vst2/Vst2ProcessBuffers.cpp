#include "host/vst2/Vst2ProcessBuffers.h"

#include <cstring>

namespace Steinberg::Vst {

namespace {

template <class I>
tresult answerOnly(I* self, const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (iidEqual(iid, I::iid) || iidEqual(iid, FUnknown::iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace

// --- Events ------------------------------------------------------------------

Vst2EventList::Vst2EventList(int32 capacity, int32 sysexBytes)
    : events_(static_cast<size_t>(capacity > 0 ? capacity : 0)), sysex_(static_cast<size_t>(sysexBytes > 0 ? sysexBytes : 0)) {}

tresult Vst2EventList::queryInterface(const TUID iid, void** obj) { return answerOnly<IEventList>(this, iid, obj); }

tresult Vst2EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    e = events_[static_cast<size_t>(index)];
    return kResultOk;
}

tresult Vst2EventList::addEvent(Event& e) {
    if (static_cast<size_t>(count_) >= events_.size()) return kOutOfMemory;
    events_[static_cast<size_t>(count_++)] = e;
    return kResultOk;
}

bool Vst2EventList::addSysex(int32 sampleOffset, const uint8* bytes, int32 size) {
    if (bytes == nullptr || size <= 0 || static_cast<size_t>(count_) >= events_.size()) return false;
    if (static_cast<size_t>(size) > sysex_.size() - sysexUsed_) return false;
    uint8* copy = sysex_.data() + sysexUsed_;
    std::memcpy(copy, bytes, static_cast<size_t>(size));
    sysexUsed_ += static_cast<size_t>(size);
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kDataEvent;
    e.data.type = DataEvent::kMidiSysEx;
    e.data.size = static_cast<uint32>(size);
    e.data.bytes = copy;
    return addEvent(e) == kResultOk;
}

void Vst2EventList::clear() {
    count_ = 0;
    sysexUsed_ = 0;
}

// --- Parameter changes ---------------------------------------------------------

tresult Vst2ParamQueue::queryInterface(const TUID iid, void** obj) { return answerOnly<IParamValueQueue>(this, iid, obj); }

tresult Vst2ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    sampleOffset = points_[static_cast<size_t>(index)].offset;
    value = points_[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult Vst2ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (static_cast<size_t>(count_) >= points_.size()) return kOutOfMemory;
    // Points stay in offset order; a point at the offset of the last one
    // replaces it.
    if (count_ > 0 && points_[static_cast<size_t>(count_ - 1)].offset >= sampleOffset) {
        sampleOffset = points_[static_cast<size_t>(count_ - 1)].offset;
        points_[static_cast<size_t>(count_ - 1)].value = value;
        index = count_ - 1;
        return kResultOk;
    }
    points_[static_cast<size_t>(count_)] = Point{sampleOffset, value};
    index = count_++;
    return kResultOk;
}

Vst2ParameterChanges::Vst2ParameterChanges(int32 queues, int32 pointsPerQueue)
    : queues_(static_cast<size_t>(queues > 0 ? queues : 0), Vst2ParamQueue(pointsPerQueue)) {}

tresult Vst2ParameterChanges::queryInterface(const TUID iid, void** obj) {
    return answerOnly<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* Vst2ParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < used_ ? &queues_[static_cast<size_t>(index)] : nullptr;
}

IParamValueQueue* Vst2ParameterChanges::addParameterData(const ParamID& id, int32& index) {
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

bool Vst2ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    int32 at = 0;
    return queue != nullptr && queue->addPoint(sampleOffset, value, at) == kResultOk;
}

} // namespace Steinberg::Vst
