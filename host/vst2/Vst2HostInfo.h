#pragma once
// Small pure helpers of the VST 2 wrapper: the host's kind from its product
// string, and the two VST 2 version numbers made from a class version text.

#include <cstddef>
#include <cstdint>
#include <string>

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

// A parameter text (value, unit or both) that fits a VST 2 text field of
// `bytes` bytes, its terminating zero included (the format's display and
// label fields hold 8). A text that fits stays as it is. Otherwise the first
// that fits of: the blank after a leading number gone ("-6.5 dB" ->
// "-6.5dB"), with decimals rounded away down to one; the number alone, with
// decimals rounded away down to none; the number in fewer significant
// digits. A text of words loses its blanks, a tail in brackets and
// lower-case vowels from the end ("Hard Clip" -> "HardClp"). No number or
// unit is cut in half; only a text that none of this fits is cut, at a whole
// character.
std::string fitVst2ParameterText(const std::string& text, size_t bytes);

} // namespace Steinberg::Vst
