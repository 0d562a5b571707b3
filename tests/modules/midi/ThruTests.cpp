// The pass-through processor and its activity counter.

#include "modules/midi/Thru.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

#include "framework/ruxTypes.h"

namespace {

using namespace midiprocessors;

// Reads the "CADs" counter through getData and expects exactly 4 bytes. It returns -1 when the
// pointer is null, so a missing block fails the comparison instead of crashing.
int32_t readCounter(zpDSP* thru) {
    int32_t size = 0;
    const void* p = thru->getData(rux::fourCC("CADs"), &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const int32_t*>(p) : -1;
}

TEST(Thru, ForwardsEverythingAndCountsActivity) {
    ProcessorRig r("Thru");
    r.start();
    // Sending controller 123 and then clearing the log means the counter is known to be at 0
    // before the checks begin.
    r.send(0xB0, 123, 0);
    r.recorder->clear();
    EXPECT_EQ(readCounter(r.module), 0);
    const auto n = note(60, 100, 3, 0.25f);
    r.send(n);
    r.send(0xE0, 0, 64);
    r.send(0x80, 60, 0);
    ASSERT_EQ(r.recorder->log.size(), 3u);
    // All 32 bytes of the note are compared, so transpose and fine pass through unchanged along
    // with the three head bytes.
    EXPECT_EQ(std::memcmp(r.recorder->log[0].bytes, n.data(), 32), 0);
    EXPECT_EQ(r.heads()[1], (std::vector<uint8_t>{0xE0, 0, 64}));

    // 1, 2, ..., 30 on successive reads, then idle.
    for (int32_t expected = 1; expected <= 30; ++expected) ASSERT_EQ(readCounter(r.module), expected);
    // After the thirtieth read the counter drops to 0 and stays there on later reads.
    EXPECT_EQ(readCounter(r.module), 0);
    EXPECT_EQ(readCounter(r.module), 0);

    // A channel-mode message (123) stops the counter at once.
    r.send(0x90, 61, 90);
    r.send(0xB0, 123, 0);
    EXPECT_EQ(readCounter(r.module), 0);

    int32_t size = 0;
    const auto* d = static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(d, d + 5), (std::vector<int32_t>{0, 0, 1, 1, 3}));
    // An unknown four-character code gives a null pointer and sets the size to 0.
    EXPECT_EQ(r.module->getData(rux::fourCC("zzzz"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace
