// libFuzzer target: arbitrary bytes as the SlicePlayer's slice list text
// (data id 31) and its edit requests (40 peaks, 45 split, 47 tail, 48
// delete, 49 replace, 52 crop, 38/39 previews, 43 retiming) against a loaded
// loop with a slice list; after each request the list is played, read back
// as text and exported as MIDI.
//
// Input: repeated records {selector byte; length byte; length bytes}.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/synths/sample/SlicePlayer.h"
#include "tests/fuzz/FuzzSamplePlayers.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static const int32_t kIds[] = {31, 40, 45, 47, 48, 49, 52, 38, 39, 43};
    // One patch and loop for all inputs: the loop is analysed once.
    static fuzzsample::PlayerRig& rig = *new fuzzsample::PlayerRig;
    auto* player = new SlicePlayer(rig.patch.get(), &rig.info);
    player->setData(SlicePlayer::Content, "s", 2);
    const std::string list = "v30 3 slices 4000000 uBeats: x\r\n0 0 0 1200 1200 200 0 500 0\ts\r\n"
                             "1000000 1200 1200 2400 2400 200 1 500 0\ts\r\n2000000 2400 2400 4800 4800 200 2 500 0\ts";
    player->setData(SlicePlayer::SliceInfo, list.c_str(), static_cast<int32_t>(list.size()) + 1);
    size_t pos = 0;
    int32_t round = 0;
    while (pos + 2 <= size) {
        const int32_t id = kIds[data[pos] % 10];
        const size_t n = std::min<size_t>(data[pos + 1] * (id == 31 ? 8 : 1), size - pos - 2);
        pos += 2;
        // An exactly sized copy, so that ASan sees every read or write beyond it.
        std::vector<uint8_t> block(data + pos, data + pos + n);
        if (id == 40) {
            int32_t length = 0;
            auto* view = static_cast<SliceViewData*>(const_cast<void*>(player->getData(44, &length)));
            view->peakPoints = static_cast<int32_t>(n);  // more cells than the buffer holds
            view->peakHeight = 100;
            if (n >= 16) std::memcpy(&view->viewStart, block.data(), 16);
        }
        player->setData(id, block.empty() ? nullptr : block.data(), static_cast<int32_t>(n));
        pos += n;
        int32_t length = 0;
        player->getData(SlicePlayer::SliceInfo, &length);
        player->getData(41, &length);
        player->getData(rux::fourCC("dmf2"), &length);
        player->getData(rux::fourCC("CADs"), &length);
        player->setParameter(SlicePlayer::Extension, static_cast<float>(round % 3) * 0.5f);
        for (int key = 46; key < 52; ++key) {
            const uint8_t on[32] = {0x10, static_cast<uint8_t>(key), 100};
            player->midiEvent(on, 0, false);
        }
        rig.render(*player, 256);
        rig.render(*player, 61);
        player->idle();
        ++round;
    }
    player->release();
    rig.store.upkeep();  // the replaced loops go back to the store
    return 0;
}
