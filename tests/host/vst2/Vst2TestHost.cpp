/*
 * Drives a VST 2 plug-in library in tests. load opens the shared library once per process and
 * keeps the handle in a file-level global. create calls the library's VSTPluginMain entry with a
 * callback that forwards every host request to the most recently constructed Vst2Host. answer
 * replies to a few opcodes and records automation and edit requests in calls. Effect wraps one
 * AEffect: it packs MIDI into a VstEvents block, renders in blocks while advancing the host's time
 * info, and copies text and chunk replies.
 */
#include "tests/host/vst2/Vst2TestHost.h"

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace rux::test::vst2 {

namespace {

// The host the callback forwards to. Each constructor sets it, so a second Vst2Host takes over
// from the first.
Vst2Host* gHost = nullptr;
// Shared by all hosts so the library is opened only once. It is never closed.
void* gHandle = nullptr;

// Returns 0 for every request while no host is alive.
intptr hostCallback(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float opt) {
    return gHost != nullptr ? gHost->answer(effect, opcode, index, value, ptr, opt) : 0;
}

} // namespace

void usePrivateFolders() {
    namespace fs = std::filesystem;
    // The process's own folder, removed when the process ends.
    static std::unique_ptr<TempFolder> folder;
    // Runs once per process. Later calls return at once, even if the folder could not be made.
    if (folder) return;
    folder = std::make_unique<TempFolder>("rux-vst2-tests");
    if (!folder->ok()) return;
    const std::string& root = folder->path();
    const fs::path presets = fs::path(root) / "data/RuxWorks/theVorla/Presets";
    std::error_code ec;
    // Only the parent is created, so copy makes the Presets folder itself. Failures land in ec and
    // are not checked.
    fs::create_directories(presets.parent_path(), ec);
    fs::copy(RUX_FACTORY_PRESETS, presets, fs::copy_options::recursive, ec);
    // The 1 overwrites any inherited value, so the plug-in sees only the private folders.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

Vst2Host::Vst2Host() { gHost = this; }

Vst2Host::~Vst2Host() {
    // Leaves the global alone if a newer host has already replaced this one.
    if (gHost == this) gHost = nullptr;
}

Vst2Host* Vst2Host::current() { return gHost; }

bool Vst2Host::load(const std::string& path) {
    // A later call with a different path still gets the first library opened.
    if (gHandle == nullptr) gHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    handle_ = gHandle;
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : "dlopen failed";
        return false;
    }
    return true;
}

AEffect* Vst2Host::create() {
    if (handle_ == nullptr) return nullptr;
    // Each call makes a new effect from the same library.
    auto entry = reinterpret_cast<AEffect* (*)(HostCallback)>(dlsym(handle_, "VSTPluginMain"));
    return entry != nullptr ? entry(hostCallback) : nullptr;
}

intptr Vst2Host::answer(AEffect*, int32 opcode, int32 index, intptr value, void* ptr, float opt) {
    switch (opcode) {
    case audioMasterVersion:
        return version;
    case audioMasterGetTime:
        // The effect gets a pointer to the host's own time, which render advances after each
        // block.
        return timeAvailable ? reinterpret_cast<intptr>(&time) : 0;
    case audioMasterGetProductString:
    case audioMasterGetVendorString: {
        const std::string& text = opcode == audioMasterGetProductString ? product : vendor;
        if (ptr == nullptr) return 0;
        std::strncpy(static_cast<char*>(ptr), text.c_str(), 63);
        return 1;
    }
    case audioMasterGetCurrentProcessLevel:
        return processLevel;
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        // Keeps the requests in arrival order. The effect and ptr arguments are not stored.
        calls.push_back(HostCall{opcode, index, value, opt});
        return 1;
    default:
        return 0;
    }
}

void Effect::midi(const std::vector<std::vector<uint8_t>>& messages, int32 offset) {
    std::vector<VstMidiEvent> events(messages.size());
    // Room for the header plus one pointer per message. Both events and storage must stay alive
    // until effProcessEvents returns.
    std::vector<char> storage(sizeof(VstEvents) + messages.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<int32>(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        VstMidiEvent& m = events[i];
        m = VstMidiEvent{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = offset;
        // Shorter messages leave the remaining bytes zero, and bytes past the third are dropped.
        for (size_t k = 0; k < 3 && k < messages[i].size(); ++k) m.midiData[k] = static_cast<char>(messages[i][k]);
        eventSlots(list)[i] = reinterpret_cast<VstEvent*>(&m);
    }
    call(effProcessEvents, 0, 0, list);
}

void Effect::render(int32 frames, int32 block, std::vector<float>& left, std::vector<float>& right) {
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    for (int32 done = 0; done < frames; done += block) {
        // The last block may be short: 1000 frames at block 512 renders 512, then 488.
        const int32 n = std::min(block, frames - done);
        float* outs[2] = {l.data(), r.data()};
        e->processReplacing(e, nullptr, outs, n);
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), r.begin(), r.begin() + n);
        if (Vst2Host* host = Vst2Host::current(); host != nullptr && host->timeAvailable) {
            // For example, 512 frames at 48000 Hz and 120 bpm advance ppqPos by 512 / 48000 * 2 ≈
            // 0.0213 beats.
            const double beats = n / host->time.sampleRate * host->time.tempo / 60.0;
            host->time.samplePos += n;
            host->time.ppqPos += beats;
            // Bar length in quarter notes, e.g. 4 * 3 / 4 = 3 for 3/4 time. barStartPos rounds
            // ppqPos down to a multiple of it.
            const double bar = 4.0 * host->time.timeSigNumerator / host->time.timeSigDenominator;
            host->time.barStartPos = static_cast<int64_t>(host->time.ppqPos / bar) * bar;
        }
    }
}

std::string Effect::text(int32 opcode, int32 index, size_t bytes) {
    // The extra zero byte keeps the result terminated even if the effect fills every requested
    // byte.
    std::vector<char> buffer(bytes + 1, 0);
    call(opcode, index, 0, buffer.data());
    return std::string(buffer.data());
}

std::vector<char> Effect::chunk() {
    void* data = nullptr;
    const intptr size = call(effGetChunk, 0, 0, &data);
    // The effect owns data, so the bytes are copied before any further call can change them.
    if (size <= 0 || data == nullptr) return {};
    const char* bytes = static_cast<const char*>(data);
    return std::vector<char>(bytes, bytes + size);
}

} // namespace rux::test::vst2

// Qt's off-screen platform keeps its screen objects when the plug-in's
// application object ends (inside Qt, not ours to free).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // Suppression patterns are separated by newlines.
    return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libfontconfig.so\n";
}
