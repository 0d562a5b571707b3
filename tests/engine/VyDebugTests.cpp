// The engine's debug print: level filtering, line format, long messages and
// concurrent callers.

#include "engine/VyDebug.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Rux::Vy {
namespace {

// Each sink call locks the mutex before it appends, because in the second test eight threads print
// at the same time.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// savedMask is read when the scope is made, before a test changes the mask, and the destructor
// puts it back. Each line printed in between lands in lines.
struct SinkScope {
    Lines lines;
    int savedMask = vyDebugMask();
    SinkScope() {
        rux::platform::setDebugOutputSink(
            [](const char* text, void* self) {
                auto* l = static_cast<Lines*>(self);
                std::lock_guard<std::mutex> lock(l->mutex);
                l->lines.emplace_back(text);
            },
            &lines);
    }
    // The sink is unset before the lines member is destroyed (the destructor body runs first), so
    // no print can reach the freed vector.
    ~SinkScope() {
        rux::platform::setDebugOutputSink(nullptr, nullptr);
        setVyDebugMask(savedMask);
    }
};

TEST(VyDebug, PrintsErrorsAndLevelsInTheMask) {
    SinkScope sink;
    // Level 0 prints even under mask 0. Any other level prints only when the mask has that bit:
    // mask 33 (32 plus 1) lets level 1 through, mask 32 stops level 4, and -1 has every bit set.
    const struct {
        int mask;
        int level;
        bool printed;
    } cases[] = {
        {0, 0, true}, {0, 1, false}, {0, 32, false}, {32, 32, true}, {33, 1, true}, {32, 4, false}, {-1, 4, true},
    };
    for (const auto& c : cases) {
        sink.lines.lines.clear();
        setVyDebugMask(c.mask);
        vyDebugPrintf(c.level, "content %d", 7);
        ASSERT_EQ(sink.lines.lines.size(), c.printed ? 1u : 0u) << c.mask << " " << c.level;
        if (c.printed) {
            EXPECT_EQ(sink.lines.lines[0], "[Vy] content 7\n");
        }
    }
}

TEST(VyDebug, LongMessagesAreCutAndConcurrentLinesStayWhole) {
    SinkScope sink;
    setVyDebugMask(0);
    const std::string longText(5000, 'a');
    vyDebugPrintf(0, "%s", longText.c_str());
    ASSERT_EQ(sink.lines.lines.size(), 1u);
    // The 5000-character message is cut to 1023 characters, and the "[Vy] " prefix and the newline
    // are then added around it.
    EXPECT_EQ(sink.lines.lines[0], "[Vy] " + std::string(1023, 'a') + "\n");

    sink.lines.lines.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            const std::string text(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) vyDebugPrintf(0, "%d %s", t, text.c_str());
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads times 200 calls must give 1600 separate sink lines.
    ASSERT_EQ(sink.lines.lines.size(), 8u * 200u);
    for (const std::string& line : sink.lines.lines) {
        // Index 5 is the first character after "[Vy] ", which is the thread's digit. The full line
        // is then compared, so output from two callers mixed into one line would fail.
        const int t = line[5] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 8);
        EXPECT_EQ(line, "[Vy] " + std::to_string(t) + " " + std::string(100 + t, static_cast<char>('a' + t)) + "\n");
    }
}

} // namespace
} // namespace Rux::Vy
