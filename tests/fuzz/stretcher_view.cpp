// libFuzzer target: arbitrary bytes as the Stretcher's view record (data id
// 38) and its level and pan curves (39, 40), each read back and followed by
// notes rendered over the loaded loop in every mode.
//
// Input: repeated records {selector byte; length byte; length bytes}.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/synths/sample/Stretcher.h"
#include "tests/fuzz/FuzzSamplePlayers.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // One patch and loop for all inputs: the loop is analysed once.
    static fuzzsample::PlayerRig& rig = *new fuzzsample::PlayerRig;
    auto* stretcher = new Stretcher(rig.patch.get(), &rig.info);
    stretcher->setData(Stretcher::Content, "s", 2);
    size_t pos = 0;
    int32_t round = 0;
    while (pos + 2 <= size) {
        const int32_t id = Stretcher::ViewData + data[pos] % 3;
        const size_t n = std::min<size_t>(data[pos + 1], size - pos - 2);
        pos += 2;
        // An exactly sized copy, so that ASan sees every read beyond the block.
        std::vector<uint8_t> block(data + pos, data + pos + n);
        stretcher->setData(id, block.empty() ? nullptr : block.data(), static_cast<int32_t>(n));
        pos += n;
        int32_t length = 0;
        const auto* view = static_cast<const StretcherViewData*>(stretcher->getData(Stretcher::ViewData, &length));
        volatile double sum = view->regionStart + view->regionEnd + view->loopLength + view->loopEnd;
        (void)sum;
        stretcher->getData(Stretcher::LevelCurve, &length);
        stretcher->getData(Stretcher::PanCurve, &length);
        stretcher->setParameter(Stretcher::Mode, static_cast<float>(round % 5) * 0.25f);
        stretcher->setParameter(Stretcher::LoopMode, static_cast<float>(round % 2));
        stretcher->setParameter(Stretcher::Start, static_cast<float>(round % 4) * 0.33f);
        stretcher->idle();
        const uint8_t on[32] = {0x10, static_cast<uint8_t>(48 + round % 24), 100};
        stretcher->midiEvent(on, 0, false);
        rig.render(*stretcher, 256);
        rig.render(*stretcher, 97);
        ++round;
    }
    stretcher->release();
    rig.store.upkeep();  // the replaced loops go back to the store
    return 0;
}
