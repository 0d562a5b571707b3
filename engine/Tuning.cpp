#include "engine/Tuning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Rux::Vy {
namespace {

// 12 / ln 2: semitones per natural-log unit of a frequency ratio.
constexpr double kSemitonesPerLn = 17.31234;
// 1 / 8.1757989 Hz (MIDI note 0 of standard tuning).
constexpr double kInverseNoteZeroHz = 0.122312196;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skipSpace(std::string_view& s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

// Reads a decimal number like scanf's "%f" (leading white space skipped), but
// independent of the process locale. Only finite values count as read.
bool readNumber(std::string_view& s, double& value) {
    std::string_view t = s;
    skipSpace(t);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.front() == '+' || t.front() == '-') return false;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || !std::isfinite(v)) return false;
    t.remove_prefix(static_cast<size_t>(end - t.data()));
    value = negative ? -v : v;
    s = t;
    return true;
}

// Reads an integer like scanf's "%d".
bool readInteger(std::string_view& s, int& value) {
    std::string_view t = s;
    skipSpace(t);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc()) return false;
    t.remove_prefix(static_cast<size_t>(end - t.data()));
    value = v;
    s = t;
    return true;
}

bool consume(std::string_view& s, std::string_view literal) {
    if (s.substr(0, literal.size()) != literal) return false;
    s.remove_prefix(literal.size());
    return true;
}

// Calls visit(line) for every line ended by a line feed, without the line
// feed and without one trailing carriage return, so that CR LF files read
// like LF files. Text after the last line feed is not a line.
template <typename Visit>
void forEachLine(const char* text, int size, Visit&& visit) {
    if (!text || size <= 0) return;
    std::string_view rest(text, static_cast<size_t>(size));
    for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line)) return;
    }
}

void setDescription(TuningTable& table, std::string_view text, size_t maxLength) {
    size_t n = std::min(text.size(), maxLength);
    std::memcpy(table.description, text.data(), n);
    table.description[n] = 0;
}

TuningTable emptyTable() {
    TuningTable table;
    std::memset(&table, 0, sizeof(table));
    return table;
}

} // namespace

TuningTable parseScalaTuning(const char* text, int size) {
    TuningTable table = emptyTable();
    bool haveDescription = false;
    int count = 0;
    int degree = 0;
    forEachLine(text, size, [&](std::string_view line) {
        if (!line.empty() && line.front() == '!') return true;
        if (!haveDescription) {
            // The description comes first and may be empty.
            setDescription(table, line, 127);
            haveDescription = true;
            return true;
        }
        if (line.empty()) return true;
        if (count == 0) {
            // Lines that hold no number leave the count at 0 and the next
            // line is tried as the count.
            std::string_view s = line;
            readInteger(s, count);
            return true;
        }
        ++degree;
        if (degree > count) return false;
        std::string_view s = line;
        double a = 0;
        if (!readNumber(s, a)) return true; // no number: the degree keeps offset 0
        double semitones = 0;
        double b = 0;
        std::string_view afterSlash = s;
        if (consume(afterSlash, "/") && readNumber(afterSlash, b)) {
            if (a <= 0 || b <= 0) return true; // no pitch for a non-positive ratio
            semitones = std::log(a / b) * kSemitonesPerLn;
        } else if (std::string_view(line).substr(0, line.size() - s.size()).find('.') !=
                   std::string_view::npos) {
            semitones = a * 0.01; // cents
        } else {
            // A whole number without a period is a ratio over 1 ("2" is the octave).
            if (a <= 0) return true;
            semitones = std::log(a) * kSemitonesPerLn;
        }
        if (degree < 128) table.offset[degree] = static_cast<float>(semitones - degree);
        return true;
    });
    // The table holds 128 degrees; larger scales keep their first 128.
    table.count = std::clamp(count, 0, 128);
    return table;
}

TuningTable parseTunTuning(const char* text, int size) {
    TuningTable table = emptyTable();
    table.count = 128;
    // 0 no description, 1 description taken, 2 short comment seen, 3 description final.
    int nameState = 0;
    double base = 0;
    int highest = 0;
    forEachLine(text, size, [&](std::string_view line) {
        if (line.empty()) return true;
        if (line.front() == ';') {
            if (line.size() < 4) {
                if (nameState != 3) nameState = 2;
            } else if (nameState == 0 || nameState == 2) {
                setDescription(table, line.substr(1), 126);
                nameState = nameState == 0 ? 1 : 3;
            }
            return true;
        }
        std::string_view s = line;
        if (line.front() == 'b') {
            double f = 0;
            if (consume(s, "basefreq=") && readNumber(s, f) && f > 0)
                base = std::log(f * kInverseNoteZeroHz) * kSemitonesPerLn;
            return true;
        }
        int note = 0;
        double cents = 0;
        if (!consume(s, "note")) return true;
        skipSpace(s);
        if (!readInteger(s, note) || !consume(s, "=") || !readNumber(s, cents)) return true;
        double deviation = cents * 0.01 - note;
        if (note >= 0 && note < 128 && deviation > -100 && deviation < 100) {
            table.offset[note] = static_cast<float>(deviation + base);
            highest = std::max(highest, note);
        }
        return true;
    });
    if (highest > 126) {
        table.count = highest;
    } else {
        // Fewer notes repeat with the highest note as period; without a
        // period (no note above 0) the table stays as it is.
        if (highest > 0)
            for (int i = highest; i < 128; ++i) table.offset[i] = table.offset[i - highest];
        table.count = highest;
    }
    return table;
}

void* parseTuningText(void* text, int32_t* size) {
    const int32_t length = size ? *size : 0;
    const TuningTable table = parseTunTuning(static_cast<const char*>(text), length);
    void* result = std::malloc(sizeof(TuningTable));
    if (!result) return nullptr;
    std::memcpy(result, &table, sizeof(TuningTable));
    std::free(text);
    if (size) *size = static_cast<int32_t>(sizeof(TuningTable));
    return result;
}

} // namespace Rux::Vy
