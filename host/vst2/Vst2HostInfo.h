#pragma once
// Small pure helpers of the VST 2 wrapper: the host's kind from its product
// string, and the two VST 2 version numbers made from a class version text.

#include <cstdint>

namespace Steinberg::Vst {

// Host kinds the plug-in treats differently (see RUXVst2Wrapper::getHostType).
enum Vst2HostKind : int32_t {
    kVst2HostQor = 0,       // "Qor" or "Orvanel", any case
    kVst2HostOther = 1,     // anything else, also an empty text or none
    kVst2HostCubase = 2,    // contains "cubase", any case
    kVst2HostWaveLab = 3,   // "WaveLab" or "WaveLab Elements" exactly
    kVst2HostKvd = 4,       // "KVD", any case
    kVst2HostSymbiosis = 5, // "Symbiosis" exactly
};

// The host kind of a product string (null counts as empty).
int32_t classifyVst2Host(const char* product);

// "%ld.%ld.%ld.%ld" read into major (1 when nothing is read), minor, sub and
// build (0 when not read): major << 24 | minor << 16 | sub << 8 | build, each
// but major cut to 8 bits.
int32_t vst2VendorVersion(const char* text);

// The text cut at each '.'; the leading decimal numbers of the first four
// parts weigh 1000, 100, 10 and 1; a part whose number is 1000 or more adds
// nothing.
int32_t vst2EffectVersion(const char* text);

} // namespace Steinberg::Vst
