// libFuzzer target: the Standard MIDI file reader over arbitrary bytes.

#include "engine/MidiFile.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, checked afterwards: the reader must not write into it.
    const std::vector<uint8_t> original(data, data + size);
    std::vector<uint8_t> input(original);
    Rux::Vy::MidiFileReader reader(input.data(), static_cast<int>(input.size()));
    if (input != original) __builtin_trap();
    if (!reader.valid()) return 0;
    reader.mergeTracks();
    unsigned sum = 0;
    for (int track = 0; track < reader.trackCount(); ++track) {
        const Rux::Vy::MidiFileEvent* events = reader.events(track);
        for (int i = 0; i < reader.eventCount(track); ++i) {
            // Touch every byte an event points to, and the NUL behind it.
            if (events[i].data)
                for (int b = 0; b <= events[i].length; ++b) sum += events[i].data[b];
        }
    }
    if (reader.trackName()) sum += static_cast<unsigned>(std::strlen(reader.trackName()));
    // Keeps the reads from being optimised away.
    __asm__ volatile("" : : "r"(sum));
    return 0;
}
