// libFuzzer target: settings files (".bqx") from arbitrary bytes. Whatever
// the reader keeps must survive a write and a second read unchanged.

#include "shell/ruxBqx.h"

#include <cstddef>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t product = rux::fourCC("tVrl");
    std::unique_ptr<ruxBqxData> first(ruxBqxReader(product).readBuffer(data, size));
    if (!first) __builtin_trap();
    const std::vector<float> values = first->values;
    const std::vector<uint8_t> bytes = ruxBqxWriter(product).writeBuffer(first.get());
    std::unique_ptr<ruxBqxData> second(ruxBqxReader(product).readBuffer(bytes.data(), bytes.size()));
    if (!second || second->chunks != first->chunks || second->values.size() != values.size()) __builtin_trap();
    if (!values.empty() && std::memcmp(second->values.data(), values.data(), values.size() * sizeof(float)) != 0)
        __builtin_trap();
    return 0;
}
