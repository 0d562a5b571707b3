// libFuzzer target: the plug-in state envelope reader over arbitrary bytes.
// The first byte picks a 'chnk' or a 'midi' envelope (with assignments); an
// envelope that reads must write back to bytes that read the same.

#include "shell/PluginStateEnvelope.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool sameFields(const PluginStateEnvelope& a, const PluginStateEnvelope& b) {
    return a.format == b.format && a.productName == b.productName && a.contentVersion == b.contentVersion &&
           a.payload.isNull == b.payload.isNull && a.payload.data == b.payload.data &&
           a.hasAssignments == b.hasAssignments && a.assignments.isNull == b.assignments.isNull &&
           a.assignments.data == b.assignments.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x7FFFFFFF) return 0;
    const bool midi = (data[0] & 1) != 0;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<int32_t>(size - 1);

    PluginStateEnvelope envelope;
    if (!envelope.readHeader(bytes, length) || !envelope.readBody(midi)) return 0;

    const std::vector<char> written = envelope.write();
    PluginStateEnvelope again;
    if (!again.readHeader(written.data(), static_cast<int32_t>(written.size())) || !again.readBody(midi) ||
        !sameFields(envelope, again))
        std::abort();
    return 0;
}
