#pragma once
// Pro Tools region lists: a content name that starts with byte 0x01 lists
// regions of mono source files; they are mixed into one float sample and
// written as a WAV file into the session folder.
//
// List text after the leading 0x01:
//   <rate><one separator character><output name>
//   <start> <in> <out> <region text>\t<source path>     (one line per region channel)
// start is the timeline frame, in and out the first and end source frame. A
// path ending in ".L.xxx"/".Ls.xxx" is a left channel, ".R.xxx"/".Rs.xxx" a
// right one; a line with the same three numbers as the line before is the
// other channel of that region.

#include "engine/Sample.h"

#include <string>

namespace Rux::Vy {

class content;

class ProToolsRegion : public Sample {
public:
    // Mixes the listed regions (interleaved floats, format code 32). The
    // region stays empty (no frames) for a rate outside 40000..768000 Hz or
    // more than 1000 seconds of audio.
    ProToolsRegion(content* store, const char* regionList);

    const std::string& outputName() const { return outputName_; }

private:
    std::string outputName_;
};

// The content store's answer to a region list: renders it, writes it as
// "<session folder>/<output name>.wav" (".1.wav" ... ".999.wav" when taken)
// and returns the region, named by that path and shared when share is set.
// Null when there is nothing to render, no session folder or no free name.
VyContentItem* renderProToolsRegions(content* store, const char* regionList, bool share);

} // namespace Rux::Vy
