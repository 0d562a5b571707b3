#pragma once
// The generations of the records a sample player publishes to its audio
// thread behind an atomic pointer (the Stretcher's content record, the
// SlicePlayer's slice lists). The control side numbers each record it
// publishes and stores the number after the pointer (release); the audio
// thread, having read the number (acquire) and then the pointer, stores the
// number as taken (release). A retired record is freed once its generation
// is older than the one taken: the audio thread holds no pointer to it any
// more.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Rux::Vy {

struct SampleRecordGenerations {
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> taken{0};

    // Frees with free the records of retired (each with a generation member)
    // the audio thread can no longer hold, keeping the others in order.
    template <class Record, class Free>
    void collect(std::vector<const Record*>& retired, Free free) const {
        // A record the audio thread may still hold is one at or after the
        // generation it took last.
        const uint32_t last = taken.load(std::memory_order_acquire);
        auto keep = std::remove_if(retired.begin(), retired.end(), [&](const Record* r) {
            if (static_cast<int32_t>(r->generation - last) >= 0) return false;
            free(r);
            return true;
        });
        retired.erase(keep, retired.end());
    }
};

} // namespace Rux::Vy
