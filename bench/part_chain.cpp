// Cost of one patch block through the part chain: an empty patch and a patch
// of 16 pass-through parts, 512-frame blocks at 48 kHz, including the
// engine's bus mapping around the patch.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kBlock = 512;

// Builds a patch of the given number of pass-through parts over a stream manager with two inputs
// and two outputs, then prepares it.
struct Rig {
    explicit Rig(int parts) {
        float sampleRate = 48000.0f;
        int32_t blockSize = kBlock;
        info.setSampleRate(&sampleRate);
        info.setBlockSize(&blockSize);
        // The stream manager is configured before the patch is built, since the patch is given its
        // address.
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<VyPatch>(nullptr, &info, nullptr, nullptr, &streams);
        for (int i = 0; i < parts; ++i) {
            auto* record = new PartRecord();
            // Each part is made by type name through the registry, has its parameter entries
            // built, and is inserted at index i, so the parts sit in creation order.
            createModuleByName(record, "VyPart", patch.get(), &info);
            record->buildParameterEntries();
            patch->insertPartRecord(i, record);
        }
        // prepare runs once, after every part is in place.
        patch->prepare(nullptr);
        // Something to carry through the chain.
        float** scratch = streams.getScratchChannels();
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < kBlock; ++i) scratch[k][i] = 0.25f;
        // One block runs here, so the cost of the first call stays out of the timed loop.
        block();
    }

    // Runs one 512-frame block: beginBlock maps the two output vectors, the patch processes the
    // scratch channels in place as both input and output, and endBlock closes the block.
    void block() {
        float* outs[2] = {left.data(), right.data()};
        streams.beginBlock(nullptr, outs, kBlock, 0);
        uint32_t flags = 0;
        float** io = streams.getScratchChannels();
        patch->process(ProcessBlockArgs{io, io, kBlock, &flags, 0});
        streams.endBlock(kBlock, 0);
    }

    zpStreamInfo info;
    VyStreamManager streams;
    std::unique_ptr<VyPatch> patch;
    std::vector<float> left = std::vector<float>(kBlock, 0.0f);
    std::vector<float> right = std::vector<float>(kBlock, 0.0f);
};

void partChainBlock(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["parts"] = static_cast<double>(state.range(0));
}

// Arg 0 times the bus mapping around an empty patch; Arg 16 adds the cost of the part chain.
BENCHMARK(partChainBlock)->Arg(0)->Arg(16)->ArgName("parts");

} // namespace
