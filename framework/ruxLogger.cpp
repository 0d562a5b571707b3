#include "framework/ruxLogger.h"

#include "platform/DebugOutput.h"

#include <algorithm>
#include <iostream>

rux::LoggerRegistry* loggerRegistry = nullptr;

namespace {

// Every slot ever handed out, by tag. Never freed: components keep slot
// pointers for as long as they live, which may outlast any registry.
std::map<int64_t, LoggerSlot>& slotStore() {
    static auto* store = new std::map<int64_t, LoggerSlot>();
    return *store;
}

// The registry made at library load; whatever registry is process-wide at
// unload is deleted then.
struct InitialRegistry {
    InitialRegistry() { new rux::LoggerRegistry(); }
    ~InitialRegistry() { delete loggerRegistry; }
};
InitialRegistry initialRegistry;

} // namespace

std::string loggerTagToString(int64_t tag) {
    uint64_t bits = static_cast<uint64_t>(tag);
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char c = static_cast<char>((bits >> (8 * i)) & 0xFF);
        if (c == 0) break;
        text.push_back(c);
    }
    std::reverse(text.begin(), text.end());
    return text;
}

namespace rux {

ConsoleOutputStream::ConsoleOutputStream(std::string prefix) : prefix_(std::move(prefix)) {}

void ConsoleOutputStream::write(std::string text) {
    std::cerr << prefix_ << text << std::endl;
    std::string line = prefix_ + text + "\n";
    platform::debugOutput(line.c_str());
}

LoggerRegistry::LoggerRegistry() {
    if (loggerRegistry) {
        LoggerRegistry* old = loggerRegistry;
        loggerRegistry = nullptr; // no longer process-wide: its destructor leaves the streams alone
        slots_ = old->slots_;
        delete old;
    }
    // Slots of a registry that was destroyed earlier are taken over as well, so
    // components that kept them follow this registry.
    for (auto& [tag, slot] : slotStore())
        slots_.emplace(tag, &slot);
    loggerRegistry = this;
}

LoggerRegistry::~LoggerRegistry() {
    if (loggerRegistry == this) {
        loggerRegistry = nullptr;
        for (auto& [tag, slot] : slots_)
            slot->stream.reset();
    }
}

IDebugStream* LoggerRegistry::createStream(int64_t tag) {
    return new ConsoleOutputStream("[" + loggerTagToString(tag) + "] ");
}

LoggerSlot* LoggerRegistry::getStream(int64_t tag) {
    auto found = slots_.find(tag);
    if (found != slots_.end()) return found->second;
    LoggerSlot* slot = &slotStore()[tag];
    slots_.emplace(tag, slot);
    return slot;
}

} // namespace rux
