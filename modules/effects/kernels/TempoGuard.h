#pragma once
// The tempo every synced effect reads through: a tempo of 0, a negative or a
// non-finite one would make a quarter note infinitely long, so the guard
// keeps the last valid tempo (clamped to 1..1000 BPM) and a bar of at least
// one quarter note. The audio thread (transport changes) and the control side
// (parameter changes) may both update it, so its values are atomics.

#include <atomic>

class zpStreamInfo;

namespace Rux::Vy {

class TempoGuard {
public:
    static constexpr double kMinTempo = 1.0;
    static constexpr double kMaxTempo = 1000.0;

    // Takes tempo and bar length from the stream where they are valid.
    void update(zpStreamInfo* streamInfo);
    // Takes one tempo / bar length where valid; otherwise keeps the last.
    void setTempo(double bpm);
    void setQuarterNotesPerBar(double quarterNotes);

    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    double quarterNotesPerBar() const { return bar_.load(std::memory_order_relaxed); }
    double samplesPerQuarter(double sampleRate) const { return 60.0 * sampleRate / tempo(); }
    double quarterNotesPerSample(double sampleRate) const { return tempo() / (60.0 * sampleRate); }
    double samplesPerBar(double sampleRate) const { return samplesPerQuarter(sampleRate) * quarterNotesPerBar(); }

private:
    std::atomic<double> tempo_{120.0};
    std::atomic<double> bar_{4.0};
};

// A synced length halved until it fits maxLength; at most 64 halvings, and a
// length that is not finite or not positive gives maxLength.
double halveUntilFits(double length, double maxLength);

} // namespace Rux::Vy
