#pragma once
// The two sides of a thread test kept going until each has done its share,
// however the scheduler switches between them: the audio side renders on
// until the control side says it is done, and the control side goes on until
// the audio side has played what it was given. No count a test needs is left
// to how often the threads got their turns, and no cap in frames or time can
// end a side first.
//
//   rux::test::playWhileControlling(
//       16,                                   // at least 16 control rounds
//       [&] { rig.render(kFrames); },         // the scheduled notes, once
//       [&] { rig.render(256); },             // one block more, while rounds go on
//       [&](int32_t round) { ...changes...; });
//
// After play() the audio side renders one playOn() block for each control
// round finished since its last block (it waits for the next round rather
// than running ahead), so a control side that gets its turns late still makes
// its rounds while blocks render, and what the audio side records stays
// bounded by the rounds. A fatal failure on the control side ends its rounds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace rux::test {

template <class Play, class PlayOn, class Control>
void playWhileControlling(int32_t minRounds, Play play, PlayOn playOn, Control control) {
    std::atomic<int32_t> rounds{0};
    std::atomic<bool> played{false};
    std::atomic<bool> controlDone{false};
    std::thread audio([&] {
        play();
        played.store(true, std::memory_order_release);
        int32_t seen = rounds.load(std::memory_order_acquire);
        while (!controlDone.load(std::memory_order_acquire)) {
            playOn();
            while (rounds.load(std::memory_order_acquire) == seen && !controlDone.load(std::memory_order_acquire))
                std::this_thread::yield();
            seen = rounds.load(std::memory_order_acquire);
        }
    });
    for (int32_t i = 0; i < minRounds || !played.load(std::memory_order_acquire); ++i) {
        control(i);
        rounds.store(i + 1, std::memory_order_release);
        if (::testing::Test::HasFatalFailure()) break;
    }
    controlDone.store(true, std::memory_order_release);
    audio.join();
}

} // namespace rux::test
