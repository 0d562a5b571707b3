/*
 * Builds, resets and serializes drum patterns made of lanes of steps. factoryPattern clears a
 * pattern and fills it from the text table. writeExchange packs a pattern into a compact byte form
 * that stores only non-default steps, each half-lane behind a bitmask byte. readExchange parses
 * that form into a temporary, checking every read against the given size, and then normalizes each
 * field. Only after that does it copy the result out, so a failed or truncated read leaves the
 * caller's pattern unchanged.
 */
#include "modules/midi/steps/DrumPatternData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Rux::Vy::drums {

namespace {

// One text per lane, step 1 first: '.' off, '1'..'3' on at level 0..2.
const char* const kFactoryDrumPatterns[kDrumPatterns][kDrumLanes] = {
    {"3...3...3...3...", "....2.......2...", ".......33.......", "....3.......3...", "3122312132233121",
     "................", "..............1.", "................", "................", "............3..."},
    {"3...3...3...3...", "....2....1..2...", "....32.33.......", "....3.......3...", "3122312132233121",
     "................", "..............1.", "..1.............", "................", "............3..."},
    {"3...3...3..33...", "....2.......22..", ".......33.......", "....3.......3...", "312.312132233121",
     "..3.............", "..............1.", "................", "................", "............3..."},
    {"3...3...3...33..", "....2.......3...", "3233.3.33.......", "....3.......3...", "312.312132233121",
     "..3....3........", "..............1.", "..........1.....", "................", "............3..."},
    {"3...3...3...3...", "....2.......2...", ".......33.......", "....3.......3...", "3..2...3..3..3.1",
     "................", "..............1.", "................", "3...............", "................"},
    {"3...3...3...3...", "....2.......2...", "....32.33.......", "....3....1..3...", "3..3..3..3....22",
     "................", "..............1.", "..1.............", "................", "................"},
    {"3...3..13..23...", "....2.......2...", ".......33.......", "....3.......32..", "3.2..3..1..2.3..",
     "................", "..............1.", "................", "3...............", "................"},
    {"3...3...3...3...", "....2.......2...", "3233.3.33.......", "....3.......1..2", "3..3.1..3..3..21",
     "..3....3........", "..............1.", "..........1.....", "3...............", "............2..."},
    {"3..3.....23.....", "....2....2......", ".......33.......", "....3.......3...", "...13..23..12...",
     "................", "..............1.", "................", "................", "................"},
    {"3.......3..3....", "....2.......2...", "....32.23.......", "....3....1..3...", "3.....3..3......",
     "................", "................", "..3.............", "................", "................"},
    {"3..........23...", "....2.......2...", "................", "....3.......32..", "3.2......13..3..",
     "..3.............", "..............1.", "................", "3...............", "................"},
    {"3.........3.....", "....2.......2...", "3232.3.33.......", "....3.......3...", "3....1..3......1",
     ".......1........", "..............1.", "..........1.....", "................", "................"},
    {"3.3..3...33.....", "....2..2..2.....", ".123.1233.3.....", "....3..2........", "31223121323.....",
     "................", "..............1.", "..............1.", "................", "................"},
    {"3.........2.3...", "............3...", "3122.3.33.......", "............3...", "3.2.3.2.32233121",
     "................", "..............1.", "..........1.....", "................", "............3..."},
    {"3...3.2.3..3..3.", "....2.2..1..3..1", ".......33.3..3..", "....3.......3...", "3..2.3.3..3..3.1",
     "................", "..............1.", "................", "3...............", "................"},
    {"3..3.....2.3....", "............2...", "................", "..........3.3123", ".......13.2.2.23",
     "................", "..............1.", "................", "................", "............3..."},
};

// Steps with flags 0 and level 2 count as default and are left out of the exchange form.
// readExchange gives every unflagged step level 2, matching this test.
bool isDefaultDrumStep(const DrumStep& s) { return s.flags == 0 && s.level == 2; }

} // namespace

// Triplet lanes get 12 steps instead of 16. The step length stays 0.25, and all steps are reset
// whatever the count.
void resetLane(DrumLane& lane, bool triplets) {
    lane.stepLength = 0.25f;
    lane.stepCount = triplets ? 12 : 16;
    lane.used = 0;
    for (DrumStep& s : lane.steps) s = DrumStep{};
}

void clearPattern(DrumPattern& pattern, bool triplets) {
    pattern.length = 4.0f;
    pattern.reserved = 0;
    for (DrumLane& l : pattern.lanes) resetLane(l, triplets);
}

// Out-of-range pattern numbers are clamped to the table. Characters other than '1'..'3' leave the
// cleared step in place.
void factoryPattern(int32_t p, DrumPattern& pattern) {
    clearPattern(pattern, false);
    p = std::clamp(p, 0, kDrumPatterns - 1);
    for (int32_t l = 0; l < kDrumLanes; ++l) {
        DrumLane& lane = pattern.lanes[l];
        for (int32_t s = 0; s < kDrumSteps; ++s) {
            const char c = kFactoryDrumPatterns[p][l][s];
            if (c >= '1' && c <= '3') {
                // '1'..'3' give flags 1 and level 0..2. A lane counts as used once any of its
                // steps is on.
                lane.steps[s] = DrumStep{1, c - '1'};
                lane.used = 1;
            }
        }
    }
}

// Layout: length and reserved (4 bytes each), then per lane stepLength, stepCount and used (4
// bytes each), followed by two halves of one mask byte plus 8 bytes per marked step. Returns the
// byte count.
int32_t writeExchange(const DrumPattern& pattern, uint8_t* out) {
    int32_t n = 0;
    // put appends without a bound. out must hold the worst case: 8 bytes plus 142 per lane when
    // every step is non-default.
    auto put = [&](const void* p, int32_t bytes) {
        std::memcpy(out + n, p, static_cast<size_t>(bytes));
        n += bytes;
    };
    put(&pattern.length, 4);
    put(&pattern.reserved, 4);
    for (const DrumLane& lane : pattern.lanes) {
        put(&lane.stepLength, 4);
        put(&lane.stepCount, 4);
        put(&lane.used, 4);
        // Both halves are always written, so steps 0..15 are covered whatever stepCount is.
        for (int32_t half = 0; half < 2; ++half) {
            uint8_t mask = 0;
            for (int32_t k = 0; k < 8; ++k)
                if (!isDefaultDrumStep(lane.steps[half * 8 + k])) mask |= static_cast<uint8_t>(1u << k);
            out[n++] = mask;
            for (int32_t k = 0; k < 8; ++k)
                if (mask & (1u << k)) put(&lane.steps[half * 8 + k], 8);
        }
    }
    return n;
}

// Returns false on null data, fewer than kMinExchangeBytes, or any read past size.
bool readExchange(const uint8_t* data, int32_t size, DrumPattern& pattern) {
    if (!data || size < kMinExchangeBytes) return false;
    DrumPattern in;
    int32_t n = 0;
    // Every read is checked against the bytes actually given.
    auto get = [&](void* p, int32_t bytes) {
        if (n + bytes > size) return false;
        std::memcpy(p, data + n, static_cast<size_t>(bytes));
        n += bytes;
        return true;
    };
    if (!get(&in.length, 4) || !get(&in.reserved, 4)) return false;
    for (DrumLane& lane : in.lanes) {
        if (!get(&lane.stepLength, 4) || !get(&lane.stepCount, 4) || !get(&lane.used, 4)) return false;
        for (int32_t half = 0; half < 2; ++half) {
            uint8_t mask = 0;
            if (!get(&mask, 1)) return false;
            for (int32_t k = 0; k < 8; ++k) {
                DrumStep& s = lane.steps[half * 8 + k];
                // Steps not marked in the mask come back as DrumStep{}.
                s = DrumStep{};
                if ((mask & (1u << k)) && !get(&s, 8)) return false;
            }
        }
    }
    in.reserved = 0;
    // A non-finite length, or one outside (0, 64], falls back to 4.
    if (!std::isfinite(in.length) || in.length <= 0.0f || in.length > 64.0f) in.length = 4.0f;
    for (DrumLane& lane : in.lanes) {
        // The step length must lie in (0, 4], else 0.25. The count is clamped to 1..kDrumSteps and
        // used to 0..1.
        if (!std::isfinite(lane.stepLength) || lane.stepLength <= 0.0f || lane.stepLength > 4.0f) lane.stepLength = 0.25f;
        lane.stepCount = std::clamp(lane.stepCount, 1, kDrumSteps);
        lane.used = std::clamp(lane.used, 0, 1);
        for (DrumStep& s : lane.steps) {
            // Only flag bit 0 survives. Flagged steps keep a level clamped to -1..2, so 5 becomes
            // 2. Unflagged steps get level 2, the default form.
            s.flags &= 1;
            s.level = (s.flags & 1) ? std::clamp(s.level, -1, 2) : 2;
        }
    }
    pattern = in;
    return true;
}

} // namespace Rux::Vy::drums
