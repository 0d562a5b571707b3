#pragma once
// Tagged diagnostic streams.
//
// A tag is a 64-bit value holding up to eight characters, the first one in the
// most significant used byte (build it with rux::loggerTag("Router")). One
// process-wide registry maps each tag to a slot; a component asks for its slot
// once, keeps it, and writes to the slot's stream whenever there is one:
//
//   static rux::LoggerSlot* slot = rux::loggerRegistry->getStream(rux::loggerTag("Router"));
//   if (slot->stream) slot->stream->write("text");
//
// Slots live for the whole process: a registry that goes away deletes the
// streams and leaves the slots empty, so a slot held by a component never
// dangles, and a later registry takes the same slots over again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace rux {

class IDebugStream {
public:
    virtual ~IDebugStream() = default;
    virtual void write(std::string text) = 0;
};

// Writes prefix + text + line end to standard error and to the debugger output.
class ConsoleOutputStream : public IDebugStream {
public:
    explicit ConsoleOutputStream(std::string prefix);
    void write(std::string text) override;

    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;
};

} // namespace rux

// The stream of one tag, shared by every component that asked for the tag.
struct LoggerSlot {
    std::unique_ptr<rux::IDebugStream> stream; // null when the tag has no stream
};

namespace rux {

class LoggerRegistry {
public:
    // Takes over the slots of the process-wide registry (deleting that registry)
    // and becomes the process-wide registry itself.
    LoggerRegistry();
    virtual ~LoggerRegistry();

    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // A new stream for the tag, or null when the tag gets none.
    virtual IDebugStream* createStream(int64_t tag);
    // The tag's slot; a tag seen for the first time gets a slot without stream.
    virtual LoggerSlot* getStream(int64_t tag);

protected:
    // Tag -> slot, ordered by tag. The slots are not owned by the registry.
    std::map<int64_t, LoggerSlot*> slots_;
};

// Tag built from up to eight characters, first character most significant.
template <size_t N>
constexpr int64_t loggerTag(const char (&text)[N]) {
    static_assert(N >= 1 && N <= 9, "a logger tag holds at most eight characters");
    uint64_t value = 0;
    for (size_t i = 0; i + 1 < N && text[i] != 0; ++i)
        value = (value << 8) | static_cast<uint8_t>(text[i]);
    return static_cast<int64_t>(value);
}

} // namespace rux

// The process-wide registry, null when there is none.
extern rux::LoggerRegistry* loggerRegistry;

// The text of a tag: its bytes from the least significant one, cut at the
// first zero byte, then reversed ("Router" for loggerTag("Router")).
std::string loggerTagToString(int64_t tag);
