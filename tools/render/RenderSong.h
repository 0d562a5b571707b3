#pragma once
// The song the render tool plays from a Standard MIDI file: its channel
// messages in quarter-note time, its tempo and time-signature changes, and
// the timeline (seconds, tempo, bars) they make. Header only, so that the
// fuzz target reads files exactly as the tool does.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/MidiFile.h"

namespace render {

// A timed MIDI message.
struct Event {
    int64_t frame;
    uint8_t bytes[3];
};

// Where the tempo or the time signature changes, in quarter notes.
struct TempoPoint {
    double quarter;
    double bpm;
};
struct MeterPoint {
    double quarter;
    int numerator;
    int denominator;
    double quarterNotesPerBar() const { return numerator * 4.0 / denominator; }
};

// The song's time: tempo and time signature over the quarter notes, with
// their changes; every change of time signature starts a bar. Both lists are
// in time order, one point per time, the first at 0 (as fromZero makes them).
// Lookups are binary searches: a file with many changes costs no more than
// its size.
class Timeline {
public:
    Timeline(std::vector<TempoPoint> tempos, std::vector<MeterPoint> meters)
        : tempos_(std::move(tempos)), meters_(std::move(meters)) {
        for (size_t k = 1; k < tempos_.size(); ++k)
            starts_.push_back(starts_.back() + (tempos_[k].quarter - tempos_[k - 1].quarter) * 60.0 / tempos_[k - 1].bpm);
    }
    const std::vector<TempoPoint>& tempos() const { return tempos_; }
    const std::vector<MeterPoint>& meters() const { return meters_; }

    double secondsAt(double quarter) const {
        const size_t k = tempoIndexAt(quarter);
        return starts_[k] + (quarter - tempos_[k].quarter) * 60.0 / tempos_[k].bpm;
    }
    double quarterAtSeconds(double seconds) const {
        const size_t k = lastAtOrBefore(starts_, seconds, [](double s) { return s; });
        return tempos_[k].quarter + (seconds - starts_[k]) * tempos_[k].bpm / 60.0;
    }
    double tempoAt(double quarter) const { return tempos_[tempoIndexAt(quarter)].bpm; }
    const MeterPoint& meterAt(double quarter) const {
        return meters_[lastAtOrBefore(meters_, quarter, [](const MeterPoint& m) { return m.quarter; })];
    }
    // The last bar line at or before quarter.
    double barStartAt(double quarter) const {
        const MeterPoint& m = meterAt(quarter);
        const double bar = m.quarterNotesPerBar();
        return m.quarter + std::floor((quarter - m.quarter) / bar + 1e-9) * bar;
    }
    // Where bar number `bars` (counted from 0, fractions allowed) begins.
    double quarterOfBar(double bars) const {
        double counted = 0.0;
        for (size_t k = 0; k < meters_.size(); ++k) {
            const double bar = meters_[k].quarterNotesPerBar();
            if (k + 1 < meters_.size()) {
                // A change of time signature starts a bar, so a bar cut short by it counts whole.
                const double inSegment = std::ceil((meters_[k + 1].quarter - meters_[k].quarter) / bar - 1e-9);
                if (bars <= counted + inSegment) return std::min(meters_[k].quarter + (bars - counted) * bar,
                                                                 meters_[k + 1].quarter);
                counted += inSegment;
            } else {
                return meters_[k].quarter + (bars - counted) * bar;
            }
        }
        return 0.0;
    }

private:
    // The index of the last entry whose key is at or before value (0 when
    // none is).
    template <class T, class Key>
    static size_t lastAtOrBefore(const std::vector<T>& list, double value, Key key) {
        const auto after = std::upper_bound(list.begin(), list.end(), value,
                                            [&](double v, const T& entry) { return v < key(entry); });
        return after == list.begin() ? 0 : static_cast<size_t>(after - list.begin()) - 1;
    }
    size_t tempoIndexAt(double quarter) const {
        return lastAtOrBefore(tempos_, quarter, [](const TempoPoint& t) { return t.quarter; });
    }
    std::vector<TempoPoint> tempos_;
    std::vector<MeterPoint> meters_;
    std::vector<double> starts_{0.0};  // seconds at each tempo point
};

// The song's time frame by frame at one sample rate, as the host tells it
// to the plug-in. Every tempo and time-signature change falls on one frame,
// the nearest to its time, with the rounding every event gets; from that
// frame on the new tempo and bars are in force and the position there is the
// change's own. The transport of a block is that of its first frame alone,
// so a block that starts at a frame sees the same transport whatever the
// block length (the tool ends a block at every change).
class FrameTimeline {
public:
    struct Position {
        double quarter;   // quarter notes from the song start
        double barStart;  // the last bar line at or before it
        double bpm;
        int numerator;
        int denominator;
    };

    FrameTimeline(const Timeline& timeline, double rate) : timeline_(timeline), rate_(rate) {
        // Every change, tempo and time signature alike, in time order.
        std::vector<double> quarters;
        for (const TempoPoint& t : timeline.tempos()) quarters.push_back(t.quarter);
        for (const MeterPoint& m : timeline.meters()) quarters.push_back(m.quarter);
        std::sort(quarters.begin(), quarters.end());
        quarters.erase(std::unique(quarters.begin(), quarters.end()), quarters.end());
        for (const double q : quarters) {
            const Segment s{frameAt(q), q, timeline.tempoAt(q), timeline.meterAt(q)};
            // Changes on one frame: the last one holds from there.
            if (!segments_.empty() && segments_.back().frame == s.frame) segments_.back() = s;
            else segments_.push_back(s);
        }
    }

    // The frame nearest to a time in quarter notes.
    int64_t frameAt(double quarter) const { return static_cast<int64_t>(std::llround(timeline_.secondsAt(quarter) * rate_)); }

    // The frames after the first at which the tempo or the bars change.
    std::vector<int64_t> changes() const {
        std::vector<int64_t> frames;
        for (const Segment& s : segments_)
            if (s.frame > 0) frames.push_back(s.frame);
        return frames;
    }

    Position at(int64_t frame) const {
        const auto after = std::upper_bound(segments_.begin(), segments_.end(), frame,
                                            [](int64_t f, const Segment& s) { return f < s.frame; });
        const Segment& s = after == segments_.begin() ? segments_.front() : *(after - 1);
        const double quarter = s.quarter + static_cast<double>(frame - s.frame) / rate_ * s.bpm / 60.0;
        const double bar = s.meter.quarterNotesPerBar();
        const double bars = std::max(0.0, std::floor((quarter - s.meter.quarter) / bar + 1e-9));
        return {quarter, s.meter.quarter + bars * bar, s.bpm, s.meter.numerator, s.meter.denominator};
    }

private:
    struct Segment {
        int64_t frame;
        double quarter;
        double bpm;
        MeterPoint meter;
    };
    const Timeline& timeline_;
    double rate_;
    std::vector<Segment> segments_;
};

struct MidiContent {
    std::vector<std::pair<double, Event>> events;  // quarter-note time, message
    std::vector<TempoPoint> tempos;
    std::vector<MeterPoint> meters;
    double end = 0.0;  // the last event, in quarter notes
    bool hasNotes = false;
};

// Reads a file image: false when it is no readable Standard MIDI file.
// Tempo events from 1 to 999 beats per minute and time signatures of 1 to 64
// beats of 1/1 to 1/32 notes are taken; others are left out.
inline bool parseMidi(const void* bytes, int size, MidiContent* content) {
    Rux::Vy::MidiFileReader reader(bytes, size);
    if (!reader.valid()) return false;
    reader.mergeTracks();
    for (int i = 0; i < reader.eventCount(0); ++i) {
        const Rux::Vy::MidiFileEvent& e = reader.events(0)[i];
        if (!std::isfinite(e.time) || e.time < 0) continue;
        if (e.status == 0x51 && e.data && e.length >= 3) {
            // Each tempo event's own tempo (the reader's value is the first one's).
            const uint32_t micros = (uint32_t(e.data[0]) << 16) | (uint32_t(e.data[1]) << 8) | e.data[2];
            if (micros > 0) {
                const double bpm = 60000000.0 / micros;
                if (bpm >= 1.0 && bpm <= 999.0) content->tempos.push_back({e.time, bpm});
            }
            continue;
        }
        if (e.status == 0x58 && e.data && e.length >= 2) {
            const int numerator = e.data[0];
            const int power = e.data[1];
            if (numerator >= 1 && numerator <= 64 && power <= 5) content->meters.push_back({e.time, numerator, 1 << power});
            continue;
        }
        if (e.status < 0x80 || e.status >= 0xF0) continue;
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) content->hasNotes = true;
        Event ev{0, {e.status, e.data1, e.data2}};
        content->events.emplace_back(e.time, ev);
        content->end = std::max(content->end, e.time);
    }
    return true;
}

// Points in time order, one per time (of several at one time the last one
// wins), the first at 0: the fallback's value holds until the first point
// when that comes later.
template <class Point>
inline std::vector<Point> fromZero(std::vector<Point> points, Point fallback) {
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.quarter < b.quarter; });
    std::vector<Point> out;
    for (const Point& p : points) {
        if (!out.empty() && std::abs(out.back().quarter - p.quarter) < 1e-9) out.back() = p;
        else out.push_back(p);
    }
    if (out.empty() || out.front().quarter > 1e-9) out.insert(out.begin(), fallback);
    out.front().quarter = 0.0;
    return out;
}

} // namespace render
