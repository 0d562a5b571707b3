// The render tool's own source with its entry point renamed, so that one
// test process renders as the tool does many times over: every parameter at
// 0, 0.5 and 1, set with --param, renders the same samples on the
// instrument made in process (--settings with the factory preset Default,
// every row at its default) as through the plug-in's VST 2 library.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Sanitizers.h"

#define main renderToolMain
#include "tools/render/main.cpp"
#undef main

namespace {

std::vector<char> wavBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Thirteen parameters a case (ten cases: the program runs in shards).
class RenderToolParameters : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Groups, RenderToolParameters, ::testing::Range(0, 10));

TEST_P(RenderToolParameters, EachSetsInProcessWhatItSetsThroughThePlugin) {
#if defined(RUX_ADDRESS_SANITIZER) || defined(RUX_THREAD_SANITIZER)
    GTEST_SKIP() << "a measurement of the sound, made in the release build";
#endif
    if (!std::ifstream(RUX_RENDER_VST2_LIBRARY).good()) GTEST_SKIP() << "the VST 2 library is not built";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string inProcess = folder.filePath("in-process.wav").toStdString();
    const std::string plugin = folder.filePath("vst2.wav").toStdString();
    const rux::tools::ToolRuntime runtime("render");
    // The library stays loaded from render to render, as in a host. Each
    // render makes one instance in each copy of the instrument (this
    // program's own and the library's), so the two renders of a value draw
    // the same seeds for the oscillators' start phases, as two runs of the
    // tool do.
    void* library = ::dlopen(RUX_RENDER_VST2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // 4410 frames of a rise from its first frame, with the parameter set
    // before playing.
    Options o;
    o.note = 48;
    o.bars = 0.05;
    o.barsGiven = true;
    o.tail = 0.0;
    const auto start = std::chrono::steady_clock::now();
    int differ = 0;
    for (int index = 13 * GetParam(); index < 13 * GetParam() + 13; ++index) {
        for (const double value : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE("parameter " + std::to_string(index) + " at " + std::to_string(value));
            o.params = {{std::to_string(index), value}};
            o.settings = std::string(RUX_FACTORY_PRESETS) + "/Default.bqx";
            o.format = 0;
            o.output = inProcess;
            ASSERT_EQ(renderSong(o), 0);
            o.settings.clear();
            o.format = 2;
            o.output = plugin;
            ASSERT_EQ(renderSong(o), 0);
            const std::vector<char> a = wavBytes(inProcess), b = wavBytes(plugin);
            ASSERT_GT(a.size(), 4410u * 8);
            if (a != b) ++differ;
            EXPECT_TRUE(a == b);
        }
    }
    ::dlclose(library);
    std::printf("[ figure   ] 39 parameter values rendered both ways in %.1f s; %d differ\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), differ);
}

} // namespace
