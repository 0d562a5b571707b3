// The MIDI assignment stream reader: any input either reads completely or is
// refused, and whatever it reads writes back to a stream that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/MidiAssignmentStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<MidiAssignmentRecord> records;
    // A refused stream must leave the record list empty.
    const auto status = MidiAssignmentStream::read(reinterpret_cast<const char*>(data), size, records);
    if (status != MidiAssignmentStream::ReadStatus::Ok) {
        if (!records.empty()) std::abort();
        return 0;
    }
    // An accepted stream never yields more than kMaxRecords records.
    if (records.size() > static_cast<size_t>(MidiAssignmentStream::kMaxRecords)) std::abort();

    // Round trip: what was read is written and read again, and must succeed with the same count.
    const QByteArray written = MidiAssignmentStream::write(records);
    std::vector<MidiAssignmentRecord> again;
    if (MidiAssignmentStream::read(written.constData(), static_cast<size_t>(written.size()), again) !=
            MidiAssignmentStream::ReadStatus::Ok ||
        again.size() != records.size())
        std::abort();
    for (size_t i = 0; i < records.size(); ++i) {
        const MidiAssignmentRecord& a = records[i];
        const MidiAssignmentRecord& b = again[i];
        // Floats are compared by their bytes, so NaN payloads and -0 must survive exactly; isNull
        // is compared too, so null and empty module paths stay distinct.
        if (a.list != b.list || a.modulePath != b.modulePath || a.modulePath.isNull() != b.modulePath.isNull() ||
            a.parameter != b.parameter || a.mode != b.mode || a.hostIndex != b.hostIndex ||
            std::memcmp(&a.minimum, &b.minimum, sizeof(float)) != 0 ||
            std::memcmp(&a.maximum, &b.maximum, sizeof(float)) != 0)
            std::abort();
    }
    return 0;
}
