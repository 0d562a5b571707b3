#pragma once
// A VST 2.4 host of our own for tests: loads the built library with dlopen,
// creates effects through VSTPluginMain and answers their host calls (version,
// vendor and product strings, time info, automation records). One host at a
// time per process: the host callback finds it through a global.

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/vst2/Vst2Abi.h"

namespace rux::test::vst2 {

using namespace rux::vst2;

// Data folders of a test process: the user's data folder holds a copy of the
// factory presets (so the preset list is the installed one), Qt draws
// off-screen. Call before the library is loaded.
void usePrivateFolders();

struct HostCall {
    int32 opcode;
    int32 index;
    intptr value;
    float opt;
};

class Vst2Host {
public:
    Vst2Host();
    ~Vst2Host();

    // Opens the library (once per process; it stays loaded).
    bool load(const std::string& path = RUX_VST2_LIBRARY);
    std::string error() const { return error_; }
    // A new effect through VSTPluginMain, or null.
    AEffect* create();

    std::string product = "Rux Test Host";
    std::string vendor = "RuxWorks";
    intptr version = 2400;
    int32 processLevel = 0;
    bool timeAvailable = false;
    VstTimeInfo time{};
    std::vector<HostCall> calls;

    intptr answer(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float opt);
    static Vst2Host* current();

private:
    void* handle_ = nullptr;
    std::string error_;
};

// One effect driven as a host drives it.
class Effect {
public:
    explicit Effect(AEffect* effect) : e(effect) {}
    ~Effect() { close(); }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    intptr call(int32 opcode, int32 index = 0, intptr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    // effOpen, rate, block size and resume.
    void start(float rate = 44100.0f, int32 block = 512) {
        call(effOpen);
        call(effSetSampleRate, 0, 0, nullptr, rate);
        call(effSetBlockSize, 0, block);
        call(effMainsChanged, 0, 1);
    }
    void close() {
        if (e != nullptr && !closed) call(effClose);
        closed = true;
    }
    // Sends MIDI messages (three bytes each) at the given offsets.
    void midi(const std::vector<std::vector<uint8_t>>& messages, int32 offset = 0);
    // Renders frames in blocks; appends to left and right.
    void render(int32 frames, int32 block, std::vector<float>& left, std::vector<float>& right);
    std::string text(int32 opcode, int32 index = 0, size_t bytes = 256);
    std::vector<char> chunk();

    AEffect* e;
    bool closed = false;
};

} // namespace rux::test::vst2
