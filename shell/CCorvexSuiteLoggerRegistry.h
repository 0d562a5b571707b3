#pragma once
// The shell's logger registry: a tag gets a stream only when the user's
// settings hold a non-empty text under "log/" + the tag's text; that text
// becomes the stream's line prefix "[text] ".

#include "framework/ruxLogger.h"

class CCorvexSuiteLoggerRegistry : public rux::LoggerRegistry {
public:
    rux::IDebugStream* createStream(int64_t tag) override;

    // Replaces the stream of every registered tag, in tag order, by what
    // createStream answers for it now (possibly none).
    void recreateStreams();
};
