#pragma once
// A parent for modules made in tests: it answers the data ids a test chooses
// (as a patch answers its modules) and passes every other request to the
// plain parent. ContentPatch is a real patch whose content store reads
// relative names from one folder; rosterParent() answers "Vypp" with such a
// patch over the build's generated reverb content, so that the roster's
// checks run the modules that load content with it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"

namespace rux::test {

class RigParent : public zpDSP_Parent {
public:
    void answer(int32_t id, const void* data, int32_t size = 0) { answers_[id] = {data, size}; }

    const void* getData(int32_t id, int32_t* size) override {
        const auto found = answers_.find(id);
        if (found == answers_.end()) return zpDSP_Parent::getData(id, size);
        if (size) *size = found->second.size;
        return found->second.data;
    }

private:
    struct Answer {
        const void* data;
        int32_t size;
    };
    std::map<int32_t, Answer> answers_;
};

// Opens relative names inside a folder.
class FolderPathHandler : public Rux::Vy::DefaultVyPathHandler {
public:
    explicit FolderPathHandler(std::string folder) : folder_(std::move(folder)) {}
    Rux::Vy::VyFile* open(const char* path) override {
        if (!path) return nullptr;
        if (path[0] == '/') return DefaultVyPathHandler::open(path);
        return DefaultVyPathHandler::open((folder_ + "/" + path).c_str());
    }

private:
    std::string folder_;
};

// A patch whose content store reads from folder.
struct ContentPatch {
    explicit ContentPatch(const std::string& folder)
        : store(new FolderPathHandler(folder)),
          patch(std::make_unique<Rux::Vy::VyPatch>(nullptr, &info, &store, nullptr, &streams)) {}

    zpStreamInfo info;
    Rux::Vy::VyStreamManager streams;
    Rux::Vy::content store;
    std::unique_ptr<Rux::Vy::VyPatch> patch;
};

// The build's generated reverb content (the rotary speaker's series).
inline std::string reverbContentFolder() {
#ifdef RUX_REVERB_CONTENT_DIR
    return RUX_REVERB_CONTENT_DIR;
#else
    return {};
#endif
}

// The parent of the roster's modules in the family checks: it answers
// "Vypp" with a patch over the generated content. Lives for the program.
inline RigParent* rosterParent() {
    static ContentPatch* patch = new ContentPatch(reverbContentFolder());
    static RigParent* parent = [] {
        auto* p = new RigParent;
        p->answer(Rux::Vy::kDataOwningPatch, patch->patch.get());
        return p;
    }();
    return parent;
}

} // namespace rux::test
