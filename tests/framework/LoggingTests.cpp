#include "framework/ruxLogger.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Collects what goes to the debugger output while it lives.
class DebugCapture {
public:
    DebugCapture() { previous_ = rux::platform::setDebugOutputSink(&DebugCapture::sink, this, &previousContext_); }
    ~DebugCapture() { rux::platform::setDebugOutputSink(previous_, previousContext_); }
    std::string text;

private:
    static void sink(const char* line, void* context) { static_cast<DebugCapture*>(context)->text += line; }
    rux::platform::DebugOutputSink previous_ = nullptr;
    void* previousContext_ = nullptr;
};

// A registry that counts its destructions, to see a replaced registry go away.
struct CountingRegistry : rux::LoggerRegistry {
    static inline int destroyed = 0;
    ~CountingRegistry() override { ++destroyed; }
};

TEST(LoggerTag, TextRoundTrip) {
    static_assert(rux::loggerTag("abcd") == 0x61626364);
    struct Case {
        int64_t tag;
        const char* text;
    };
    const Case cases[] = {
        {rux::loggerTag("Router"), "Router"},
        {rux::loggerTag("A"), "A"},
        {rux::loggerTag("Abcdefgh"), "Abcdefgh"}, // all eight bytes used
        {0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loggerTagToString(c.tag), c.text) << c.text;
}

TEST(ConsoleOutputStream, WritesPrefixTextAndLineEndToStandardErrorAndDebugger) {
    rux::ConsoleOutputStream stream("[Test] ");
    DebugCapture debug;
    testing::internal::CaptureStderr();
    stream.write("hello");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Test] hello\n");
    EXPECT_EQ(debug.text, "[Test] hello\n");
}

TEST(LoggerRegistry, CreateStreamUsesTagTextAsPrefix) {
    ASSERT_NE(loggerRegistry, nullptr); // made at library load
    std::unique_ptr<rux::IDebugStream> stream(loggerRegistry->createStream(rux::loggerTag("Midi")));
    auto* console = dynamic_cast<rux::ConsoleOutputStream*>(stream.get());
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->prefix(), "[Midi] ");
}

TEST(LoggerRegistry, SlotsSurviveReplacementAndDestructionOfRegistries) {
    const int64_t tag = rux::loggerTag("SlotTest");
    ASSERT_NE(loggerRegistry, nullptr);

    LoggerSlot* slot = loggerRegistry->getStream(tag);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->stream, nullptr); // getStream creates no stream
    EXPECT_EQ(loggerRegistry->getStream(tag), slot);
    slot->stream.reset(loggerRegistry->createStream(tag));
    rux::IDebugStream* stream = slot->stream.get();

    // A second registry takes over the slots (with their streams) and deletes the first.
    auto* first = new CountingRegistry();
    LoggerSlot* otherSlot = first->getStream(rux::loggerTag("Other"));
    int destroyedBefore = CountingRegistry::destroyed;
    auto* second = new rux::LoggerRegistry();
    EXPECT_EQ(CountingRegistry::destroyed, destroyedBefore + 1);
    EXPECT_EQ(loggerRegistry, second);
    EXPECT_EQ(second->getStream(tag), slot);
    EXPECT_EQ(second->getStream(rux::loggerTag("Other")), otherSlot);
    EXPECT_EQ(slot->stream.get(), stream);

    // Destroying the process-wide registry deletes the streams but keeps the
    // slots, so a component that holds one can still look at it.
    delete second;
    EXPECT_EQ(loggerRegistry, nullptr);
    EXPECT_EQ(slot->stream, nullptr);
    if (slot->stream) slot->stream->write("never");

    // A registry made afterwards (a second plug-in instance) hands out the same
    // slot, and writing through the kept slot reaches the new stream.
    auto* third = new rux::LoggerRegistry();
    EXPECT_EQ(loggerRegistry, third);
    EXPECT_EQ(third->getStream(tag), slot);
    slot->stream.reset(third->createStream(tag));
    DebugCapture debug;
    testing::internal::CaptureStderr();
    if (slot->stream) slot->stream->write("again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SlotTest] again\n");
    EXPECT_EQ(debug.text, "[SlotTest] again\n");
    // third stays the process-wide registry for the rest of the program; the
    // slot goes back to no stream, as a repeat of this test expects to find it.
    slot->stream.reset();
}

} // namespace
