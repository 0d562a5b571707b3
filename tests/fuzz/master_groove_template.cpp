// The master groove's groove template loader over arbitrary bytes: the
// caller's bytes stay as they are, and a taken template leaves sixteen finite
// offsets of less than a step.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/zpStreamInfo.h"
#include "modules/midi/players/KillerMasterGroove.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static KillerMasterGroove* groove = new KillerMasterGroove(nullptr, &info);
    if (size > (1u << 20)) return 0;
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    const bool taken = groove->setData(KillerMasterGroove::kDataTemplate, image.get(), static_cast<int32_t>(size));
    if (size && std::memcmp(image.get(), data, size) != 0) {
        std::fprintf(stderr, "the caller's template was changed\n");
        std::abort();
    }
    if (taken) {
        for (int32_t i = 0; i < KillerMasterGroove::kSteps; ++i) {
            const float g = groove->groove()[i];
            const float e = groove->effective()[i];
            if (!std::isfinite(g) || !std::isfinite(e) || std::fabs(g) > 1.0f) {
                std::fprintf(stderr, "step %d: %f\n", i, static_cast<double>(g));
                std::abort();
            }
        }
    }
    return 0;
}
