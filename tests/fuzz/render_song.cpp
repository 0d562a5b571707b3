// libFuzzer target: the render tool's reading of a Standard MIDI file (its
// channel messages, tempo and time-signature changes) and the timeline they
// make, over arbitrary bytes.

#include "tools/render/RenderSong.h"

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    render::MidiContent content;
    if (!render::parseMidi(input.data(), static_cast<int>(input.size()), &content)) return 0;
    const render::Timeline timeline(render::fromZero(content.tempos, render::TempoPoint{0.0, 120.0}),
                                    render::fromZero(content.meters, render::MeterPoint{0.0, 4, 4}));
    // Every question the tool asks, at the file's events and past its end:
    // the answers are numbers, and the time runs forwards.
    double last = -1.0;
    for (const auto& [quarter, event] : content.events) {
        const double seconds = timeline.secondsAt(quarter);
        if (!std::isfinite(seconds) || seconds < 0.0) __builtin_trap();
        if (!std::isfinite(timeline.quarterAtSeconds(seconds))) __builtin_trap();
        if (!std::isfinite(timeline.barStartAt(quarter)) || timeline.barStartAt(quarter) > quarter + 1e-6) __builtin_trap();
        if (seconds + 1e-9 < last) __builtin_trap();
        last = seconds;
        (void)event;
    }
    // The transport frame by frame, as the tool tells it: every change on a
    // frame, the position running forwards and a bar line at or before it.
    const render::FrameTimeline frames(timeline, 44100.0);
    for (const auto& [quarter, event] : content.events) {
        const render::FrameTimeline::Position at = frames.at(frames.frameAt(quarter));
        if (!std::isfinite(at.quarter) || !(at.bpm >= 1.0) || at.denominator < 1) __builtin_trap();
        if (at.barStart > at.quarter + 1e-6) __builtin_trap();
    }
    for (const int64_t change : frames.changes()) {
        if (change <= 0) __builtin_trap();
        if (frames.at(change).quarter + 1e-3 < frames.at(change - 1).quarter) __builtin_trap();
    }
    for (double bars : {0.0, 0.5, 4.0, 1000.0}) {
        const double quarter = timeline.quarterOfBar(bars);
        if (!std::isfinite(quarter) || !std::isfinite(timeline.secondsAt(quarter))) __builtin_trap();
        if (!(timeline.tempoAt(quarter) >= 1.0) || timeline.meterAt(quarter).denominator < 1) __builtin_trap();
    }
    return 0;
}
