/*
 * Converts parameter values between their normalised 0..1 form, the plain value in the parameter's
 * own units, the text shown to the user and text the user types in. The base zpParameterType holds
 * the format, the unit, the plain range and a run of integer steps starting at firstStep_. Each
 * derived kind overrides toPlain, getValueText, getUnitText and fromText with its own curve and
 * text rules, and the stepped kinds share stepOf, normaliseStep and incrementSteps. The base's
 * getValueWithUnitText and valueOfText reach those overrides through virtual calls. Helpers in the
 * unnamed namespaces write bounded text and read numbers.
 */
#include "framework/zpParameterType.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The printf format attribute lets GCC and Clang check each call's format string against its
// arguments; argument 3 is the format and the variadic arguments start at 4.
void writeText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Bounded printf: truncates to the buffer and always terminates it.
void writeText(char* buffer, size_t size, const char* format, ...) {
    // A null or zero-sized buffer is left untouched, because there is no byte in which to put a
    // terminator.
    if (buffer == nullptr || size == 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    // vsnprintf terminates the text even when it truncates, so a result longer than the buffer is
    // accepted as cut off.
    const int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // A negative result is an encoding error that may leave the buffer undefined, so it is
    // emptied.
    if (written < 0) {
        buffer[0] = '\0';
    }
}

// Copies at most size - 1 characters and always terminates the buffer; a null text gives an empty
// string. For example, "Hello" with size 4 becomes "Hel".
void copyText(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    size_t length = 0;
    if (text != nullptr) {
        length = std::strlen(text);
        if (length > size - 1) {
            length = size - 1;
        }
        std::memcpy(buffer, text, length);
    }
    buffer[length] = '\0';
}

// The text must not be null; the loop stops at the terminator, so an all-blank text returns a
// pointer to its end.
const char* skipBlanks(const char* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return text;
}

// The cast to unsigned char is needed because std::tolower with a negative char other than EOF is
// undefined behaviour.
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Reads a leading float as "%f" does. Text without a number, and NaN, leave
// the value alone and return false.
bool readFloat(const char* text, float& value, const char** end = nullptr) {
    // strtof also accepts leading blanks, exponents, hex and "inf". stop == text means nothing was
    // read. Because value is only written on success, callers preset it with the current plain
    // value so that unreadable text keeps that value.
    if (text == nullptr) {
        return false;
    }
    char* stop = nullptr;
    const float v = std::strtof(text, &stop);
    if (stop == text || std::isnan(v)) {
        return false;
    }
    value = v;
    if (end != nullptr) {
        *end = stop;
    }
    return true;
}

// Reads a leading integer as "%d" does, saturated to the int32 range.
bool readInt(const char* text, int32_t& value) {
    // strtoll itself saturates at the long long range. The int32 clamp below then saturates again,
    // so "5000000000" reads as INT32_MAX.
    if (text == nullptr) {
        return false;
    }
    char* stop = nullptr;
    const long long v = std::strtoll(text, &stop, 10);
    if (stop == text) {
        return false;
    }
    if (v < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
    } else if (v > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
    } else {
        value = static_cast<int32_t>(v);
    }
    return true;
}

// Truncation to int that saturates and maps NaN to 0.
int32_t truncToInt(double v) {
    // The negated comparison catches NaN as well as values at or below the minimum. NaN is not
    // below zero, so it maps to 0, while -3e9 maps to INT32_MIN.
    if (!(v > -2147483648.0)) {
        return v < 0 ? std::numeric_limits<int32_t>::min() : 0;
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(v);
}

// Turns a printed negative or positive zero such as "-0.00" into "0.00". Only texts whose second
// character is '0' are looked at, and "-0.01" keeps its sign because a nonzero digit follows.
void removeZeroSign(char* text) {
    if (text == nullptr || (text[0] != '+' && text[0] != '-') || text[1] != '0') {
        return;
    }
    for (const char* p = text + 2; *p != '\0'; ++p) {
        if (*p >= '1' && *p <= '9') {
            return;
        }
    }
    // Moving strlen(text) bytes starting at text + 1 shifts the rest of the text and its
    // terminator one place left.
    std::memmove(text, text + 1, std::strlen(text));
}

// Types built without a format print plain values with two decimals.
const char* valueFormat(const char* format) { return format != nullptr ? format : "%.2f"; }

// ---- linear types (Float, Percent, BiPercent, CutBoost) ----

float linearPlain(float minimum, float maximum, float x) { return (maximum - minimum) * x + minimum; }

// Only a range that reaches below zero can round to a negative zero, so only then is the sign
// removed.
void linearValueText(char* buffer, size_t size, const char* format, float minimum, float plain) {
    writeText(buffer, size, valueFormat(format), static_cast<double>(plain));
    if (minimum < 0) {
        removeZeroSign(buffer);
    }
}

// The preset current plain value means a text without a number returns the current position. For
// -12..12, "6" gives (6 + 12) / 24 = 0.75. For a reversed range 10..0, "2" gives (2 - 0) / (0 -
// 10) = -0.2, and adding 1 gives 0.8, which linearPlain maps back to 2.
double linearFromText(const char* text, double x, float minimum, float maximum) {
    if (text == nullptr) {
        return x;
    }
    float v = linearPlain(minimum, maximum, static_cast<float>(x));
    readFloat(text, v);
    // An empty range has no fraction, so every text maps to 0.
    if (minimum == maximum) {
        return 0.0;
    }
    const float low = minimum < maximum ? minimum : maximum;
    const float high = minimum < maximum ? maximum : minimum;
    if (v < low) {
        v = low;
    }
    if (v > high) {
        v = high;
    }
    double result = (static_cast<double>(v) - low) / (static_cast<double>(maximum) - minimum);
    if (maximum < minimum) {
        result += 1.0;  // reversed range
    }
    return result;
}

// ---- automatic engineering formatting (Exp, Sec) ----

const char* const kPrefixes[] = {"p", "n", "u", "m", "", "k", "M", "G", "T"};
// kNoPrefix is the index of the empty prefix in kPrefixes.
constexpr int kNoPrefix = 4;

// Scales v into 1..1000 in steps of 1000 within the prefixes p..T and returns
// the prefix index; -1 (v unchanged) for values that are not positive and finite.
int engineeringScale(double& v) {
    // Zero, negative, NaN and infinite values get no prefix. Callers then print them with "%.2f".
    if (!(v > 0) || !std::isfinite(v)) {
        return -1;
    }
    int index = kNoPrefix;
    // The thresholds 0.9995 and 999.5 match the rounding in writeAutomatic, so 0.9996 stays "1.00"
    // in the base unit rather than becoming "999.6m". 0.00047 scales twice to 470 with prefix "u".
    // Values beyond p or T stay outside 1..1000.
    while (v < 0.9995 && index > 0) {
        --index;
        v *= 1000.0;
    }
    while (v > 999.5 && index < 8) {
        ++index;
        v *= 0.001;
    }
    return index;
}

// Prints about three significant digits. The cut-offs are set so that rounding never gives "100.0"
// or "10.00": 99.96 prints as "100" and 9.996 prints as "10.0".
void writeAutomatic(char* buffer, size_t size, double v) {
    if (v >= 99.95) {
        writeText(buffer, size, "%.0f", v);
    } else if (v >= 9.995) {
        writeText(buffer, size, "%.1f", v);
    } else {
        writeText(buffer, size, "%.2f", v);
    }
}

// Only sharp names are used for display; fromText also accepts flats.
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Semitone of a note letter (C = 0), or -1.
int semitoneOf(char letter) {
    // The letter's case is ignored. A 'b' here is the note B, while a 'b' after the letter is read
    // by the caller as a flat.
    switch (lower(letter)) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
    }
}

// The plain value read from text (current when nothing reads), clamped to
// minimum..maximum, as a fraction of that range; 0 for an empty range.
double textToRangeFraction(const char* text, float current, float minimum, float maximum) {
    // Unreadable text keeps current. The clamp assumes minimum <= maximum. For 0..100, "25" gives
    // 0.25 and "150" gives 1.
    float v = current;
    readFloat(text, v);
    if (minimum == maximum) {
        return 0.0;
    }
    if (v < minimum) {
        v = minimum;
    }
    if (v > maximum) {
        v = maximum;
    }
    return (static_cast<double>(v) - minimum) / (static_cast<double>(maximum) - minimum);
}

} // namespace

// ======================================================================
// zpParameterType

zpParameterType::zpParameterType(const char* format, const char* unit, int32_t firstStep,
                                 int32_t numSteps, float minimum, float maximum, int32_t flag)
    : format_(format),
      unit_(unit),
      firstStep_(firstStep),
      numSteps_(numSteps),
      flag_(flag),
      minimum_(minimum),
      maximum_(maximum) {}

zpParameterType::~zpParameterType() = default;

// The unit text does not depend on the value here; a null unit gives an empty string.
void zpParameterType::getUnitText(char* buffer, size_t size, float) const {
    copyText(buffer, size, unit_);
}

// Joins the value text, a blank and the unit text through the virtual overrides, so a derived type
// such as Exp supplies matching digits and prefix, for example "2.50 kHz". An empty unit still
// leaves the trailing blank.
void zpParameterType::getValueWithUnitText(char* buffer, size_t size, float x) const {
    if (buffer == nullptr || size == 0) {
        return;
    }
    getValueText(buffer, size, x);
    const size_t length = std::strlen(buffer);
    // One byte is needed for the blank and one for the terminator. Without both, the value is
    // returned without its unit.
    if (length + 2 > size) {
        return;  // no room for the blank
    }
    buffer[length] = ' ';
    buffer[length + 1] = '\0';
    getUnitText(buffer + length + 1, size - length - 1, x);
}

// Rounds numSteps_ * x to the nearest step and clamps it to 0..numSteps_, with NaN giving 0. With
// 4 steps, x 0.6 gives 2.9, which truncates to 2, and x 0.63 gives 3. Continuous types have
// numSteps_ 0 and always get 0.
int32_t zpParameterType::stepOf(float x) const {
    const double s = static_cast<double>(static_cast<float>(numSteps_) * x) + 0.5;
    if (!(s >= 1.0)) {
        return 0;
    }
    if (s >= static_cast<double>(numSteps_)) {
        return numSteps_;
    }
    return static_cast<int32_t>(s);
}

// For an Int type running 1..16 (firstStep_ 1, numSteps_ 15), x 0 gives 1 and x 1 gives 16.
int32_t zpParameterType::toStepIndex(float x) const { return firstStep_ + stepOf(x); }

// The subtraction is done in 64 bits so that extreme indices cannot overflow. Indices outside the
// step run clamp to 0 or 1.
float zpParameterType::fromStepIndex(int32_t index) const {
    const int64_t step = static_cast<int64_t>(index) - firstStep_;
    if (step <= 0) {
        return 0.0f;
    }
    if (step < numSteps_) {
        return static_cast<float>(step) / static_cast<float>(numSteps_);
    }
    return 1.0f;
}

// The base type reads nothing from text and keeps the current value.
double zpParameterType::fromText(const char*, double x) const { return x; }

// Calls fromText with two different current values. Only if both results agree did the text fix
// the value by itself. A Float type given "abc" returns 0 and then 1, so it fails, and a
// non-finite result also fails.
bool zpParameterType::valueOfText(const char* text, double* value) const {
    if (text == nullptr) {
        return false;
    }
    const double low = fromText(text, 0.0);
    const double high = fromText(text, 1.0);
    if (!std::isfinite(low) || low != high) {
        return false;
    }
    if (value != nullptr) {
        *value = low;
    }
    return true;
}

float zpParameterType::toPlain(float x) const { return static_cast<float>(toStepIndex(x)); }

// Each count moves the value by 0.005, or by 0.05 in mode 2, with the result clamped to 0..1 and
// NaN giving 0. For example, x 0.98 with count 1 in mode 2 gives 1.
float zpParameterType::increment(float x, int32_t count, int32_t mode) const {
    const double step = mode == 2 ? 0.05 : 0.005;
    const double result = static_cast<double>(x) + count * step;
    if (!(result > 0.0)) {
        return 0.0f;
    }
    return result > 1.0 ? 1.0f : static_cast<float>(result);
}

int32_t zpParameterType::getNumSteps() const { return numSteps_; }

const char* const* zpParameterType::getValueList(int32_t* count) const {
    if (count != nullptr) {
        *count = 0;
    }
    return nullptr;
}

int32_t zpParameterType::getFlag() const { return flag_; }

void zpParameterType::setFlag(int32_t flag) { flag_ = flag; }

float zpParameterType::getNormalisedMinimum() const { return 0.0f; }

float zpParameterType::getNormalisedMaximum() const { return 1.0f; }

// Exposes the zero-sign removal to derived types and other callers.
void zpParameterType::stripZeroSign(char* text) { removeZeroSign(text); }

// Moves by whole steps: one per count, or coarseStep_ per count in mode 2. With 15 steps and
// coarseStep_ 4, step 13 plus one coarse count is 17, which clamps to 1.0.
float zpParameterType::incrementSteps(float x, int32_t count, int32_t mode) const {
    const int64_t delta = mode == 2 ? static_cast<int64_t>(count) * coarseStep_ : count;
    const int64_t step = stepOf(x) + delta;
    if (step <= 0) {
        return 0.0f;
    }
    if (step >= numSteps_) {
        return 1.0f;
    }
    return static_cast<float>(step) / static_cast<float>(numSteps_);
}

// Maps a step index to its normalised value, clamped to 0..1. With firstStep_ -24 and 48 steps,
// index 0 gives 24 / 48 = 0.5. The 64-bit argument carries the wide note arithmetic of the Note
// type.
double zpParameterType::normaliseStep(int64_t index) const {
    const int64_t step = index - firstStep_;
    if (step <= 0) {
        return 0.0;
    }
    if (step >= numSteps_) {
        return 1.0;
    }
    return static_cast<double>(step) / numSteps_;
}

// ======================================================================
// Linear types

zpParameterTypeFloat::zpParameterTypeFloat(const char* format, const char* unit, float minimum,
                                           float maximum, int32_t flag)
    : zpParameterType(format, unit, 0, 0, minimum, maximum, flag) {}

void zpParameterTypeFloat::getValueText(char* buffer, size_t size, float x) const {
    linearValueText(buffer, size, format_, minimum_, toPlain(x));
}

// Linear inverse of toPlain, including reversed ranges.
double zpParameterTypeFloat::fromText(const char* text, double x) const {
    return linearFromText(text, x, minimum_, maximum_);
}

float zpParameterTypeFloat::toPlain(float x) const { return linearPlain(minimum_, maximum_, x); }

zpParameterTypeCutBoost::zpParameterTypeCutBoost(const char* format, const char* unit,
                                                 float minimum, float maximum)
    : zpParameterTypeFloat(format, unit, minimum, maximum, 0) {}

// ======================================================================
// Squared, bipolar squared, power

zpParameterTypeSquared::zpParameterTypeSquared(const char* format, const char* unit, float minimum,
                                               float maximum)
    : zpParameterType(format, unit, 0, 0, minimum, maximum) {}

// Squared values use the same text rules as linear ones; only the curve differs.
void zpParameterTypeSquared::getValueText(char* buffer, size_t size, float x) const {
    linearValueText(buffer, size, format_, minimum_, toPlain(x));
}

// The square root inverts the x² in toPlain. For 0..100, "25" gives the fraction 0.25 and x 0.5,
// and toPlain(0.5) is 25.
double zpParameterTypeSquared::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    const double ratio = textToRangeFraction(text, toPlain(static_cast<float>(x)), minimum_, maximum_);
    return std::sqrt(ratio);
}

// The quadratic curve gives finer control near minimum_.
float zpParameterTypeSquared::toPlain(float x) const { return (maximum_ - minimum_) * x * x + minimum_; }

zpParameterTypeBiSquared::zpParameterTypeBiSquared(const char* format, const char* unit,
                                                   float minimum, float maximum)
    : zpParameterType(format, unit, 0, 0, minimum, maximum) {}

void zpParameterTypeBiSquared::getValueText(char* buffer, size_t size, float x) const {
    linearValueText(buffer, size, format_, minimum_, toPlain(x));
}

// Undoes toPlain: |v| / maximum_ is rooted, the sign is restored and -1..1 is mapped to 0..1. With
// maximum_ 10, "-2.5" gives r 0.25, s -0.5 and x 0.25. Magnitudes beyond maximum_ saturate, and a
// maximum_ that is not positive keeps current.
double zpParameterTypeBiSquared::fromText(const char* text, double x) const {
    float v = toPlain(static_cast<float>(x));
    if (text == nullptr || !(maximum_ > 0)) {
        return x;
    }
    readFloat(text, v);
    const double r = std::fabs(static_cast<double>(v)) / maximum_;
    double s = r > 1.0 ? 1.0 : std::sqrt(r);
    if (v < 0) {
        s = -s;
    }
    return (s + 1.0) * 0.5;
}

// y runs from -1 to 1 around the centre x 0.5, and the square keeps y's sign. minimum_ is not
// used, so the range is ±maximum_. For example, x 0.75 with maximum_ 10 gives 2.5.
float zpParameterTypeBiSquared::toPlain(float x) const {
    const float y = 2.0f * x - 1.0f;
    return y >= 0 ? y * y * maximum_ : -y * y * maximum_;
}

zpParameterTypePower::zpParameterTypePower(const char* format, const char* unit, float minimum,
                                           float maximum, float exponent)
    : zpParameterType(format, unit, 0, 0, minimum, maximum), exponent_(exponent) {}

void zpParameterTypePower::getValueText(char* buffer, size_t size, float x) const {
    linearValueText(buffer, size, format_, minimum_, toPlain(x));
}

// The 1/exponent_ root inverts toPlain. With exponent_ 3 and range 0..1000, "125" gives the
// fraction 0.125 and x 0.5.
double zpParameterTypePower::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    // An empty range maps to 0 before the root is taken.
    if (minimum_ == maximum_) {
        return 0.0;
    }
    const double ratio = textToRangeFraction(text, toPlain(static_cast<float>(x)), minimum_, maximum_);
    return std::pow(ratio, 1.0 / exponent_);
}

float zpParameterTypePower::toPlain(float x) const {
    return std::pow(x, exponent_) * (maximum_ - minimum_) + minimum_;
}

// ======================================================================
// Exponential

zpParameterTypeExp::zpParameterTypeExp(const char* format, const char* unit, float minimum,
                                       float maximum)
    : zpParameterType(format, unit, 0, 0, minimum, maximum), k_(std::log(maximum / minimum)) {}

// k_ is the log of maximum/minimum, so x 0 gives minimum_ and x 1 gives maximum_. For 20..20000, x
// 0.5 gives 20·√1000 ≈ 632.
float zpParameterTypeExp::toPlain(float x) const { return std::exp(x * k_) * minimum_; }

// With a format the plain value is printed as is. Otherwise it is scaled to an engineering prefix,
// so 632.5 shows as "632" and 2500 shows as "2.50" with the prefix "k" supplied by getUnitText.
void zpParameterTypeExp::getValueText(char* buffer, size_t size, float x) const {
    const float plain = toPlain(x);
    if (format_ != nullptr) {
        writeText(buffer, size, format_, static_cast<double>(plain));
        return;
    }
    double v = plain;
    if (engineeringScale(v) < 0) {
        writeText(buffer, size, "%.2f", v);
    } else {
        writeAutomatic(buffer, size, v);
    }
}

// Runs the same scaling as getValueText so that the prefix always matches the digits; a formatted
// type keeps the bare unit.
void zpParameterTypeExp::getUnitText(char* buffer, size_t size, float x) const {
    if (format_ != nullptr) {
        copyText(buffer, size, unit_);
        return;
    }
    double v = toPlain(x);
    const int index = engineeringScale(v);
    if (index < 0 || index == kNoPrefix) {
        copyText(buffer, size, unit_);
    } else {
        // The unit is joined after the prefix, and a null unit leaves just the prefix.
        writeText(buffer, size, "%s%s", kPrefixes[index], unit_ != nullptr ? unit_ : "");
    }
}

// Tracing "2k5": the digit 2 is read, 'k' adds 3 to the exponent and starts decimals, and 5 adds
// 0.5, so the result is 2.5 × 1000 = 2500. Blanks are skipped, so "1 000" reads 1000, and a minus
// sign is ignored like any other character.
double zpParameterTypeExp::fromText(const char* text, double x) const {
    if (text == nullptr || *text == '\0') {
        return x;
    }
    // Digits, a decimal point or comma, and engineering prefixes (which may
    // stand in place of the point: "2k5"); everything else is ignored.
    double number = 0.0;
    double place = 0.1;
    bool decimals = false;
    int exponent = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (static_cast<unsigned char>(c) <= ' ') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            if (decimals) {
                number += (c - '0') * place;
                place *= 0.1;
            } else {
                number = number * 10.0 + (c - '0');
            }
            continue;
        }
        int prefix = 0;
        switch (c) {
        case '.':
        case ',': decimals = true; break;
        case 'p': prefix = -12; break;
        case 'n': prefix = -9; break;
        case 'u': prefix = -6; break;
        case 'm': prefix = -3; break;
        case 'k': prefix = 3; break;
        case 'M': prefix = 6; break;
        case 'G': prefix = 9; break;
        case 'T': prefix = 12; break;
        default: break;
        }
        // Prefixes add up, so "1kk" is read with exponent 6.
        if (prefix != 0) {
            exponent += prefix;
            decimals = true;
        }
    }
    // Every prefix is a multiple of 3, so the integer division by 3 is exact.
    double v = number * std::pow(1000.0, exponent / 3);
    // A zero or a text without digits keeps current.
    if (!(v > 0.0)) {
        return x;
    }
    const double minimum = minimum_;
    const double maximum = maximum_;
    if (v > maximum) {
        v *= 0.001;  // typed in the unit one prefix too small
        // A value still outside the range after the one-prefix correction clamps to the top. For
        // 20..20000, "50000" is read as 50 Hz, and "90000000" gives 1.
        if (v < minimum || v > maximum) {
            return 1.0;
        }
    } else if (v < minimum) {
        v *= 1000.0;  // typed in the unit one prefix too large ("5" for 5 kHz)
        if (v < minimum || v > maximum) {
            return 0.0;
        }
    }
    // Inverts toPlain. For 20..20000, 2500 gives ln 125 / ln 1000 ≈ 0.699.
    return std::log(v / minimum) / k_;
}

// ======================================================================
// Seconds

zpParameterTypeSec::zpParameterTypeSec(const char* format, float minimum, float maximum,
                                       float linearFactor)
    : zpParameterType(format, "s", 0, 0, minimum, maximum),
      k_(std::log(maximum / minimum)),
      linear_(linearFactor) {}

// Below x 0.02, when linear_ is positive, the value follows a straight ramp from 0, so x 0 gives 0
// s rather than minimum_. With linear_ 1, x 0.01 gives 0.01 s.
float zpParameterTypeSec::toPlain(float x) const {
    if (x < 0.02f && linear_ > 0) {
        return linear_ * x;
    }
    return std::exp(x * k_) * minimum_;
}

// Times under 0.9995 s show as whole milliseconds, so 0.25 shows as "250" with unit "ms". The
// threshold lets 0.9996 show as "1.00" s rather than "1000" ms.
void zpParameterTypeSec::getValueText(char* buffer, size_t size, float x) const {
    const double plain = toPlain(x);
    if (format_ != nullptr) {
        writeText(buffer, size, format_, plain);
    } else if (!(plain > 0) || !std::isfinite(plain)) {
        writeText(buffer, size, "%.2f", plain);
    } else if (plain < 0.9995) {
        writeText(buffer, size, "%.0f", plain * 1000.0);
    } else {
        // Seconds are never scaled further: the unit stays "s", so 2000 s shows 2000.
        writeAutomatic(buffer, size, plain);
    }
}

// Uses the same test as getValueText so that the digits and the unit agree.
void zpParameterTypeSec::getUnitText(char* buffer, size_t size, float x) const {
    const float plain = toPlain(x);
    // A formatted value and a value that is not positive are shown in seconds.
    const bool milliseconds = format_ == nullptr && plain > 0 && plain < 0.9995f;
    copyText(buffer, size, milliseconds ? "ms" : "s");
}

// Any 'm' anywhere in the text switches to milliseconds, so both "250ms" and "250 m" give 0.25 s.
// A text without a number keeps current, and a value that is not positive gives 0.
double zpParameterTypeSec::fromText(const char* text, double x) const {
    float v = 0.0f;
    if (!readFloat(text, v)) {
        return x;
    }
    if (std::strchr(text, 'm') != nullptr) {
        v *= 0.001f;  // milliseconds
    }
    if (!(v > 0)) {
        return 0.0;
    }
    // Values inside the linear region invert the ramp: with linear_ 1, "10 ms" gives x 0.01. When
    // linear_ is not positive, this test never holds for positive values.
    if (v < linear_ * 0.02f) {
        return v / linear_;
    }
    if (v < minimum_) {
        v = minimum_;
    }
    if (v > maximum_) {
        v = maximum_;
    }
    return std::log(static_cast<double>(v) / minimum_) / k_;
}

// ======================================================================
// Decibels

zpParameterTypedB::zpParameterTypedB(const char* format, const char* unit, float minimum,
                                     float maximum, const char* belowMinimum)
    : zpParameterType(format, unit, 0, 0, minimum, maximum, 0), belowMinimum_(belowMinimum) {}

// The normalised value is squared as an amplitude, so the level is 40·log10(x) relative to
// maximum_. x 1 gives maximum_ and x 0.5 gives maximum_ - 12.04. A value near zero returns -200
// instead of taking the log of 0.
float zpParameterTypedB::toPlain(float x) const {
    if (x < 1e-20f) {
        return -200.0f;
    }
    return 20.0f * std::log10(x * x) + maximum_;
}

// Levels under minimum_ show belowMinimum_ in place of a number; a null text gives an empty
// string.
void zpParameterTypedB::getValueText(char* buffer, size_t size, float x) const {
    const float plain = toPlain(x);
    if (plain >= minimum_) {
        writeText(buffer, size, valueFormat(format_), static_cast<double>(plain));
        removeZeroSign(buffer);
    } else {
        copyText(buffer, size, belowMinimum_);
    }
}

// Inverts toPlain, with 0.025 being 1/40. With maximum_ 6, -6 dB gives 10^-0.3 ≈ 0.501. A level
// below minimum_, and NaN, give 0.
float zpParameterTypedB::fromPlain(float decibels) const {
    if (!(decibels >= minimum_)) {
        return 0.0f;
    }
    if (decibels > maximum_) {
        decibels = maximum_;
    }
    return std::pow(10.0f, (decibels - maximum_) * 0.025f);
}

double zpParameterTypedB::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    // Presetting the current level keeps the current position for text without a number, although
    // a level below minimum_ comes back as 0.
    float v = toPlain(static_cast<float>(x));
    readFloat(text, v);  // "-Inf" reads as minus infinity: below the minimum
    return fromPlain(v);
}

// ======================================================================
// Integer-like types

zpParameterTypeInt::zpParameterTypeInt(const char* format, const char* unit, int32_t firstStep,
                                       int32_t lastStep, int32_t coarseStep)
    : zpParameterType(format, unit, firstStep, lastStep - firstStep, 0.0f, 1.0f) {
    // coarseStep_ is the step count used per count by mode-2 increments.
    coarseStep_ = coarseStep;
}

// Prints the step index rather than a scaled value, with "%d" as the default format.
void zpParameterTypeInt::getValueText(char* buffer, size_t size, float x) const {
    writeText(buffer, size, format_ != nullptr ? format_ : "%d", toStepIndex(x));
    removeZeroSign(buffer);
}

// Unreadable text keeps the current index, and out-of-range numbers clamp. With steps -24..24,
// "12" gives 36 / 48 = 0.75.
double zpParameterTypeInt::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    int32_t v = toStepIndex(static_cast<float>(x));
    readInt(text, v);
    return normaliseStep(v);
}

float zpParameterTypeInt::increment(float x, int32_t count, int32_t mode) const {
    return incrementSteps(x, count, mode);
}

zpParameterTypeOff123::zpParameterTypeOff123(const char* zeroText, const char* unit,
                                             int32_t firstStep, int32_t lastStep, int32_t coarseStep)
    : zpParameterType(zeroText, unit, firstStep, lastStep - firstStep, 0.0f, 1.0f) {
    coarseStep_ = coarseStep;
}

// Here format_ holds the zero text, for example "Off". Every other index, including a negative
// one, is printed as a number.
void zpParameterTypeOff123::getValueText(char* buffer, size_t size, float x) const {
    const int32_t index = toStepIndex(x);
    if (index == 0) {
        copyText(buffer, size, format_);
    } else {
        writeText(buffer, size, "%d", index);
    }
}

// Unlike the Int type, text without a leading number always selects index 0, which is x 0 when
// firstStep_ is 0.
double zpParameterTypeOff123::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    int32_t v = 0;  // the zero text itself reads as 0
    readInt(text, v);
    return normaliseStep(v);
}

float zpParameterTypeOff123::increment(float x, int32_t count, int32_t mode) const {
    return incrementSteps(x, count, mode);
}

// Two steps: 0 for Off and 1 for On.
zpParameterTypeOnOff::zpParameterTypeOnOff() : zpParameterType(nullptr, nullptr, 0, 1, 0.0f, 1.0f) {}

void zpParameterTypeOnOff::getValueText(char* buffer, size_t size, float x) const {
    copyText(buffer, size, x > 0.5f ? "On" : "Off");
}

// A null text gives Off here rather than keeping current. Any digit 1..9 or an 'n' is checked
// first and wins, so "10" and "on" are both On.
double zpParameterTypeOnOff::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return 0.0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if ((*p >= '1' && *p <= '9') || *p == 'N' || *p == 'n') {
            return 1.0;
        }
    }
    // "Off" in any letter case and the digit zero; a text with neither (an
    // empty one, "garbage") names no value and keeps the current one.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '0' || *p == 'F' || *p == 'f') {
            return 0.0;
        }
    }
    return x;
}

float zpParameterTypeOnOff::increment(float x, int32_t count, int32_t mode) const {
    return incrementSteps(x, count, mode);
}

// ======================================================================
// Notes

zpParameterTypeNote::zpParameterTypeNote(const char* format, const char* unit, int32_t firstStep,
                                         int32_t lastStep, int32_t coarseStep)
    : zpParameterType(format, unit, firstStep, lastStep - firstStep, 0.0f, 1.0f) {
    coarseStep_ = coarseStep;
}

// Only MIDI notes 0..127 get a name. When noteOctaveBase is 0, the bare number is shown. Otherwise
// note 60 is C in octave noteOctaveBase, so with base 3 note 60 shows "C3".
void zpParameterTypeNote::getValueText(char* buffer, size_t size, float x) const {
    const int32_t note = toStepIndex(x);
    if (note < 0 || note > 127) {
        copyText(buffer, size, "-");
        return;
    }
    const int32_t base = noteOctaveBase.load(std::memory_order_relaxed);
    if (base == 0) {
        writeText(buffer, size, "%d", note);
        return;
    }
    writeText(buffer, size, format_ != nullptr ? format_ : "%s%d", kNoteNames[note % 12],
              base + note / 12 - 5);
}

// A leading '-' selects x 0 when firstStep_ is negative and x 1 otherwise.
double zpParameterTypeNote::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    const char* p = skipBlanks(text);
    if (*p == '-') {
        return firstStep_ < 0 ? 0.0 : 1.0;
    }
    int64_t note = 0;
    // A note name is a letter, an optional '#' or 'b', and an octave. With base 3, "D#4" gives 3 +
    // 48 - 36 + 60 = 75, which displays again as "D#4". "Cb" steps down into the previous octave's
    // B.
    int semitone = semitoneOf(*p);
    if (semitone >= 0) {
        ++p;
        if (*p == '#') {
            ++semitone;
            ++p;
        } else if (*p == 'b') {
            --semitone;
            ++p;
        }
        int32_t octave = 0;
        // A name without an octave number keeps current.
        if (!readInt(p, octave)) {
            return x;
        }
        int32_t base = noteOctaveBase.load(std::memory_order_relaxed);
        if (base < 1) {
            base = 3;  // names typed while numbers are shown count from C3
        }
        // The 64-bit sum cannot overflow even with a saturated octave, and normaliseStep then
        // clamps it.
        note = semitone + 12 * static_cast<int64_t>(octave) - 12 * static_cast<int64_t>(base) + 60;
    } else {
        // A text that does not start with a note letter is read as a MIDI note number, for example
        // "60".
        int32_t number = 0;
        if (!readInt(p, number)) {
            return x;
        }
        note = number;
    }
    return normaliseStep(note);
}

float zpParameterTypeNote::increment(float x, int32_t count, int32_t mode) const {
    return incrementSteps(x, count, mode);
}

// ======================================================================
// Pan

zpParameterTypePan::zpParameterTypePan(const char* sideLetters, float span)
    : zpParameterType(sideLetters != nullptr && std::strlen(sideLetters) >= 3 ? sideLetters : "LCR",
                      nullptr, 0, 0, 0.0f, span) {}

// The plain value runs linearly from 0 to the span.
float zpParameterTypePan::toPlain(float x) const { return linearPlain(minimum_, maximum_, x); }

// format_ holds the left, centre and right letters, and "%.1s" prints one of them. With span 100,
// x 0.2 gives amount 30 and "L 30", and x 0.5 gives "<C>".
void zpParameterTypePan::getValueText(char* buffer, size_t size, float x) const {
    const int32_t amount = truncToInt(std::fabs(static_cast<double>(x) - 0.5) * maximum_ + 0.5);
    if (amount == 0) {
        writeText(buffer, size, "<%.1s>", format_ + 1);
    } else {
        writeText(buffer, size, "%.1s %d", x < 0.5f ? format_ : format_ + 2, amount);
    }
}

// A leading '-' or the left letter marks the left side, and the right or centre letter is skipped.
// "L 30" with span 100 gives 0.2, and "C" reads no number but still gives amount 0, so the result
// is 0.5.
double zpParameterTypePan::fromText(const char* text, double x) const {
    if (text == nullptr || !(maximum_ > 0)) {
        return x;
    }
    const char* p = skipBlanks(text);
    bool left = false;
    const char* number = p;
    if (*p == '-' || (*p != '\0' && lower(*p) == lower(format_[0]))) {
        left = true;
        number = p + 1;
    } else if (*p != '\0' && (lower(*p) == lower(format_[1]) || lower(*p) == lower(format_[2]))) {
        number = p + 1;
    }
    // Otherwise the text is a bare number, read whole and taken as the right
    // side like any input that is not marked left ("30" = "R 30").
    float amount = 0.0f;
    // A bare text that is no number ("garbage", "") names no position.
    if (!readFloat(number, amount) && number == p) {
        return x;
    }
    // Amounts are limited to half the span, so "R 80" with span 100 gives 1.0.
    const float half = maximum_ * 0.5f;
    if (!(amount > 0)) {
        amount = 0.0f;
    }
    if (amount > half) {
        amount = half;
    }
    const double offset = static_cast<double>(amount) / maximum_;
    return left ? 0.5 - offset : 0.5 + offset;
}

// ======================================================================
// Choice list

zpParameterTypeString::zpParameterTypeString(const char* itemList)
    : zpParameterType(nullptr, nullptr, 0, 0, 0.0f, 1.0f), count_(1) {
    // The list is copied, the '|' separators are counted, and each separator is then overwritten
    // with a terminator so that items_ points at each item inside the copy. "Off|Low|High" gives 3
    // items, and an empty list gives one empty item.
    const char* source = itemList != nullptr ? itemList : "";
    const size_t length = std::strlen(source);
    text_ = std::make_unique<char[]>(length + 1);
    std::memcpy(text_.get(), source, length + 1);
    for (size_t i = 0; i < length; ++i) {
        if (source[i] == '|') {
            ++count_;
        }
    }
    items_ = std::make_unique<const char*[]>(static_cast<size_t>(count_));
    int32_t item = 0;
    items_[item++] = text_.get();
    for (size_t i = 0; i < length; ++i) {
        if (text_[i] == '|') {
            text_[i] = '\0';
            items_[item++] = text_.get() + i + 1;
        }
    }
    // One step per item, so item i sits at x = i / (count_ - 1).
    numSteps_ = count_ - 1;
}

zpParameterTypeString::~zpParameterTypeString() = default;

// Indices outside the items show an empty text.
void zpParameterTypeString::getValueText(char* buffer, size_t size, float x) const {
    const int32_t index = toStepIndex(x);
    copyText(buffer, size, index >= 0 && index < count_ ? items_[index] : "");
}

// The pointers stay valid only while this object lives, since they point into text_.
const char* const* zpParameterTypeString::getValueList(int32_t* count) const {
    if (count != nullptr) {
        *count = count_;
    }
    return items_.get();
}

namespace {

// How well a typed text matches the start of an item: two points per
// character of the text consumed (white space in the item is skipped, white
// space in the text counts), plus one when the whole item matched. A text
// that goes on where the item differs or ends is no part of that item and
// scores 0 ("leg" is Legato, "garbage" is not G).
int32_t matchScore(const char* text, const char* item) {
    // Tracing "leg" against "Legato": three characters match and the text ends, so the score is 6.
    // "legato" matches the whole item and scores 13. "garbage" matches "G" wholly but leaves
    // "arbage" over, so it scores 0.
    int32_t points = 0;
    bool whole = false;
    for (;;) {
        while (*item != '\0' && std::isspace(static_cast<unsigned char>(*item))) {
            ++item;
        }
        if (*item == '\0') {
            whole = true;
            break;
        }
        while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) {
            ++text;
            ++points;
        }
        if (*text == '\0' || lower(*text) != lower(*item)) {
            break;
        }
        ++text;
        ++item;
        ++points;
    }
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    // Text left over after the item ends or differs means the item was not typed.
    if (*text != '\0') return 0;
    return 2 * points + (whole ? 1 : 0);
}

} // namespace

// Blanks before the text are skipped. Each item is scored and the best one is chosen. When no item
// scores above 0, the current value is kept.
double zpParameterTypeString::fromText(const char* text, double x) const {
    if (text == nullptr) {
        return x;
    }
    const char* typed = skipBlanks(text);
    int32_t best = -1;
    int32_t bestScore = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const int32_t score = matchScore(typed, items_[i]);
        if (score > bestScore) {  // ties: the earlier item wins
            best = i;
            bestScore = score;
        }
    }
    if (best < 0) {
        return x;
    }
    // Items start at step 0, so normaliseStep gives best / numSteps_.
    return normaliseStep(best);
}

float zpParameterTypeString::increment(float x, int32_t count, int32_t mode) const {
    return incrementSteps(x, count, mode);
}

// ======================================================================
// Delay ratio and LFO rate

namespace Rux::Vy {

zpParameterTypeDelayRatio::zpParameterTypeDelayRatio(const char* format, const char* unit,
                                                     float minimum, float maximum)
    : zpParameterType(format, unit, 0, 0, minimum, maximum) {}

float zpParameterTypeDelayRatio::toPlain(float x) const { return linearPlain(minimum_, maximum_, x); }

// The centre shows "100:100". Above the middle the right side shrinks, so x 0.75 shows "100:75".
// Below it the left side shrinks, so x 0.25 shows "75:100". The ends are "50:100" and "100:50".
void zpParameterTypeDelayRatio::getValueText(char* buffer, size_t size, float x) const {
    const double v = x;
    if (v > 0.5) {
        writeText(buffer, size, "100:%.0f", 150.0 - 100.0 * v);
    } else {
        writeText(buffer, size, "%.0f:100", 100.0 * v + 50.0);
    }
}

// An "a:b" text is read, with b 100 when there is no colon, so a bare "80" gives 0.3. "75:100"
// gives 0.25 and "100:75" gives 0.75. When both sides are at most 0.1, a itself is used, and
// ratios beyond 1:2 clamp to 0 or 1.
double zpParameterTypeDelayRatio::fromText(const char* text, double x) const {
    float a = 100.0f;
    float b = 100.0f;
    const char* end = nullptr;
    if (!readFloat(text, a, &end)) {
        return x;
    }
    if (*end == ':') {
        readFloat(end + 1, b);
    }
    double result;
    if (a >= b && a > 0.1f) {
        result = 1.5 - static_cast<double>(b) / a;  // left longer: above the middle
    } else if (a < b && b > 0.1f) {
        result = static_cast<double>(a) / b - 0.5;
    } else {
        result = a;
    }
    // "inf:inf" gives inf/inf, which is NaN, and that keeps current.
    if (std::isnan(result)) {
        return x;
    }
    return result < 0.0 ? 0.0 : (result > 1.0 ? 1.0 : result);
}

zpParameterTypeLfoRate::zpParameterTypeLfoRate(const char* format, const char* unit, float minimum,
                                               float maximum, float b, float c)
    : zpParameterType(format, unit, 0, 0, minimum, maximum), b_(b), c_(c) {}

// The centre x 0.5 gives 1. The lower half is linear with slope b_, and the upper half is the
// cubic c_·y³ + b_·y + 1. With b_ 1.8, x 0 gives 0.1.
float zpParameterTypeLfoRate::toPlain(float x) const {
    const float y = x - 0.5f;
    if (y >= 0) {
        return (c_ * y * y + b_) * y + 1.0f;
    }
    return b_ * y + 1.0f;
}

// A delay of 999.5 plain units or more is shown in seconds, divided by 1000. For example, 1500
// shows as "1.50" with unit "s".
bool ParameterInfoDelayTime::inSeconds(float x) const { return toPlain(x) >= 999.5f; }

void ParameterInfoDelayTime::getValueText(char* buffer, size_t size, float x) const {
    const double plain = toPlain(x);
    if (inSeconds(x)) {
        writeText(buffer, size, "%.2f", plain * 0.001);
    } else {
        writeText(buffer, size, valueFormat(format_), plain);
    }
}

// Uses the same test as getValueText so the unit matches the scaled digits.
void ParameterInfoDelayTime::getUnitText(char* buffer, size_t size, float x) const {
    copyText(buffer, size, inSeconds(x) ? "s" : unit_);
}

// Rates from 9.95 up get one decimal and slower rates get two.
void zpParameterTypeLfoRate::getValueText(char* buffer, size_t size, float x) const {
    const double plain = toPlain(x);
    writeText(buffer, size, plain >= 9.95 ? "%.1f" : "%.2f", plain);
}

// A text without a number keeps current. Rates under 1 invert the linear lower half and are
// floored at 0, and rates above maximum_ give 1.
double zpParameterTypeLfoRate::fromText(const char* text, double x) const {
    float v = 0.0f;
    if (!readFloat(text, v)) {
        return x;
    }
    if (v < 1.0f) {
        const double result = (static_cast<double>(v) - 1.0) / b_ + 0.5;
        return result > 0.0 ? result : 0.0;
    }
    if (v > maximum_) {
        return 1.0;
    }
    // Invert the cubic upper half with four Newton steps from y = 0.25.
    double y = 0.25;
    for (int i = 0; i < 4; ++i) {
        const double f = (c_ * y * y + b_) * y + 1.0 - v;
        const double slope = 3.0 * c_ * y * y + b_;
        // f is the cubic minus the target rate and slope is its derivative, so each step is one
        // Newton update.
        y -= f / slope;
    }
    const double result = y + 0.5;
    // Four steps can overshoot slightly near the top.
    return result < 0.5 ? 0.5 : (result > 1.0 ? 1.0 : result);
}

} // namespace Rux::Vy
