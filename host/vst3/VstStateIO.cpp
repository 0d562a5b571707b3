/*
 * Moves state between the plug-in and the host's streams. readStream pulls the rest of a stream
 * into a string in 16 KiB reads, up to kMaxStateBytes; writeStream pushes a string out in pieces.
 * collectState gathers the parameter values, the two chunks, the GUI state and one block per
 * persisted id into a VstStateData, which VstStateStream then serialises.
 */
#include "host/vst3/VstStateIO.h"

#include <limits>
#include <memory>

namespace Steinberg::Vst {

namespace {

// A byte array from getChunk, freed once it is copied.
std::string takeChunk(ruxPlugin::CPlugin* plugin, int32_t id) {
    if (plugin == nullptr) return {};
    int32_t size = 0;
    // The unique_ptr frees the getChunk array with delete[] on every return path, including a size
    // of 0.
    std::unique_ptr<const char[]> data(plugin->getChunk(id, &size));
    if (data == nullptr || size <= 0) return {};
    return std::string(data.get(), static_cast<size_t>(size));
}

} // namespace

bool readStream(IBStream* stream, std::string& out) {
    out.clear();
    if (stream == nullptr) return false;
    char buffer[16384];
    for (;;) {
        int32 got = 0;
        // Hosts answer the end of the stream with 0 bytes, some also with kResultFalse.
        stream->read(buffer, static_cast<int32>(sizeof buffer), &got);
        // A read that returns nothing ends the loop as success, whatever its result code, so the
        // bytes read so far are kept.
        if (got <= 0) return true;
        // The limit is checked before appending, so at most kMaxStateBytes are ever held; a
        // reported count larger than the buffer is refused.
        if (got > static_cast<int32>(sizeof buffer) || out.size() + static_cast<size_t>(got) > kMaxStateBytes) {
            return false;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
}

bool writeStream(IBStream* stream, const std::string& bytes) {
    if (stream == nullptr) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // Each write is capped at the largest int32, since the stream counts bytes in int32. A
        // short write only moves done forward, and the next pass writes the rest.
        const size_t piece = std::min(bytes.size() - done, size_t(std::numeric_limits<int32>::max()));
        int32 written = 0;
        if (stream->write(const_cast<char*>(bytes.data() + done), static_cast<int32>(piece), &written) != kResultOk ||
            written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

std::vector<int32_t> persistedIds(ruxPlugin::IDSPInterface* router) {
    std::vector<int32_t> ids;
    if (router == nullptr) return ids;
    for (int32_t k = 0; k < kMaxPersistedIds; ++k) {
        const int32_t id = router->getStateDataId(k);
        // The list ends at the first 0, so an id of 0 is never persisted.
        if (id == 0) break;
        ids.push_back(id);
    }
    return ids;
}

rux::vst3::VstStateData collectState(ruxPlugin::CPlugin* plugin, ruxPlugin::IDSPInterface* router,
                                     ruxPlugin::IRTASGUIInterface* gui) {
    rux::vst3::VstStateData state;
    if (router != nullptr) {
        // A negative count becomes 0, which also keeps the reserve size valid.
        const int32_t count = std::max(router->getNumParameters(false), 0);
        state.values.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) state.values.push_back(router->getParameter(i));
    }
    state.chunk = takeChunk(plugin, fourCC("chnk"));
    state.midi = takeChunk(plugin, fourCC("midi"));
    if (gui != nullptr) {
        int32_t size = 0;
        const char* data = gui->saveState(&size);
        if (data != nullptr && size > 0) state.gui.assign(data, static_cast<size_t>(size));
    }
    // A missing chunk still adds an empty block, so persisted stays aligned index by index with
    // persistedIds.
    for (const int32_t id : persistedIds(router)) state.persisted.push_back(takeChunk(plugin, id));
    return state;
}

} // namespace Steinberg::Vst
