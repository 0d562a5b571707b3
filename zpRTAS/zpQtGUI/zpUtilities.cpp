/*
 * Expands value placeholders in layer and parameter texts, compares text against raw bytes, and
 * repaints the widgets under a rectangle. expandValueText parses templates over a Latin-1 byte
 * copy, reading numbers independently of the locale. It computes linear, decibel and frequency
 * readouts itself and hands named placeholders to a requester. formatParameterText fills in the
 * name and key, then defers to formatValueText for unit and value text.
 */
#include "zpRTAS/zpQtGUI/zpUtilities.h"

#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "framework/ParameterInfo.h"
#include "framework/zpParameterType.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace {

QString textOf(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// value x 100 as "%g %%" would print it in the C locale, whatever locale the
// process runs in.
QString percentText(double value) {
    // The 64-byte buffer holds any six-significant-digit rendering; if conversion fails the number
    // part is empty and only " %" remains. Example: 0.123456789 gives "12.3457 %".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value * 100.0,
                                      std::chars_format::general, 6);
    QString text = QString::fromLatin1(buffer, result.ec == std::errc() ? int(result.ptr - buffer) : 0);
    return text + QStringLiteral(" %");
}

// The template's characters as Latin-1 bytes; characters beyond Latin-1
// become 0, which no directive accepts.
std::string latin1Bytes(const QString& text) {
    // One byte per UTF-16 unit keeps byte indexes equal to the QString indexes that
    // expandValueText gets from indexOf.
    std::string bytes(size_t(text.size()), '\0');
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        bytes[size_t(i)] = unit <= 0xff ? char(unit) : '\0';
    }
    return bytes;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a number in the C syntax (leading blanks, optional sign) at position;
// advances position past it. False, position untouched, when none is there.
template <typename T>
bool readNumber(const std::string& bytes, size_t& position, T& value) {
    const char* const end = bytes.data() + bytes.size();
    const char* p = bytes.data() + position;
    while (p < end && isBlank(*p)) ++p;
    const char* start = p;
    // std::from_chars takes no leading "+".
    if (p < end && *p == '+') {
        ++start;
        // Without this check from_chars would read "+-5" as -5.
        if (start < end && *start == '-') return false;
    }
    std::from_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(start, end, value, std::chars_format::general);
    } else {
        result = std::from_chars(start, end, value, 10);
        if (result.ec == std::errc::result_out_of_range) {
            // An integer too large for T saturates to its limit instead of failing, so
            // ".99999999999999999999" sets precision to the long maximum, which the later clamp
            // brings to 64.
            value = *start == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
            result.ec = std::errc();
        }
    }
    if (result.ec == std::errc::invalid_argument || result.ptr == start) return false;
    position = size_t(result.ptr - bytes.data());
    return true;
}

// Decimal places beyond this print nothing more a layer could show.
constexpr long kMaxPrecision = 64;

} // namespace

QString expandValueText(const QString& text, double x, ValueStringRequester* requester) {
    const std::string bytes = latin1Bytes(text);
    QString result;
    // pending marks the first character not yet copied to result, and scan is where the next '%'
    // is searched for. A directive that fails leaves pending at its '%', so it is later copied
    // literally.
    int pending = 0;
    int scan = 0;
    for (;;) {
        const int percent = text.indexOf(QLatin1Char('%'), scan);
        if (percent < 0) {
            result += text.mid(pending);
            return result;
        }
        result += text.mid(pending, percent - pending);
        pending = percent;
        long precision = 2;
        double scale = 1.0;
        bool sign = false;
        bool haveLower = false, haveUpper = false;
        double lower = 0.0, upper = 0.0;
        size_t position = size_t(percent) + 1;
        QString piece;
        bool named = false;
        bool done = false;
        while (!done) {
            // A directive cut off by the end of the text ends the search, and the rest from its
            // '%' is appended unchanged.
            if (position >= bytes.size()) {
                scan = text.size();
                break;
            }
            const char c = bytes[position];
            bool numberRead = true;
            switch (c) {
            case '+':
                sign = true;
                ++position;
                continue;
            case '.':
                ++position;
                numberRead = readNumber(bytes, position, precision);
                break;
            case '>':
                ++position;
                numberRead = readNumber(bytes, position, lower);
                haveLower = numberRead;
                break;
            case '<':
                ++position;
                numberRead = readNumber(bytes, position, upper);
                haveUpper = numberRead;
                break;
            case '*':
                ++position;
                numberRead = readNumber(bytes, position, scale);
                break;
            case '%':
            case 'l':
            case 'd':
            case 'f':
            case 'N':
            case 'n':
            case 't':
            case 'u':
            case 'v':
                done = true;
                break;
            default:
                break;
            }
            if (!numberRead) {
                // The scan goes on at the number's start.
                scan = int(position);
                break;
            }
            if (done) break;
            // Any other character abandons the directive, so "%x" stays as written and the search
            // resumes after the x.
            if (c != '.' && c != '>' && c != '<' && c != '*') {
                scan = int(position) + 1;
                break;
            }
        }
        if (!done) continue;
        const char conversion = bytes[position];
        // Precision defaults to 2 and is clamped to 0..64, so ".-3" prints no decimals.
        const int digits = int(std::clamp(precision, 0L, kMaxPrecision));
        switch (conversion) {
        case '%':
            piece = QStringLiteral("%");
            break;
        case 'l': {
            const double lo = haveLower ? lower : 0.0;
            const double hi = haveUpper ? upper : 1.0;
            // Linear: x maps from 0..1 onto lower..upper, and scale multiplies only the span. With
            // ">20<80" and x = 0.25: (80-20)*0.25+20 gives "35.00".
            piece = QString::number((hi - lo) * scale * x + lo, 'f', digits);
            break;
        }
        case 'd': {
            const double lo = haveLower ? lower : -144.0;
            const double hi = haveUpper ? upper : 0.0;
            // Decibels: below the amplitude 10^(upper/20) the value is 20*log10(x); above it, the
            // value is held at upper. With defaults, x = 0.5 gives "-6.02" and x = 2 gives "0.00".
            const double v = x <= std::pow(10.0, hi * 0.05) ? 20.0 * std::log10(x) : hi;
            piece = QString::number((v - lo) * scale + lo, 'f', digits);
            break;
        }
        case 'f': {
            const double lo = haveLower ? std::max(lower, 1e-10) : 20.0;
            const double hi = haveUpper ? std::max(upper, 1e-10) : 20000.0;
            // Frequency: exponential from lower to upper, with scale stretching the distance above
            // lower. With defaults and x = 0.5: 20*sqrt(1000) = 632.456, printed "632.46".
            piece = QString::number((lo * std::pow(hi / lo, x) - lo) * scale + lo, 'f', digits);
            break;
        }
        default:
            // These conversions keep only '%' and their letter, and numeric modifiers are dropped.
            // The sign is prefixed below before the requester sees the piece, so "%+v" reaches it
            // as "+%v".
            piece = QString(QLatin1Char('%')) + QLatin1Char(conversion);
            named = true;
            break;
        }
        // A sign is added only to a piece without one: x = 0.5 with "%+l" gives "+0.50", while a
        // negative decibel text keeps its '-'.
        if (sign && !piece.startsWith(QLatin1Char('-')) && !piece.startsWith(QLatin1Char('+')))
            piece.prepend(QLatin1Char('+'));
        if (named && requester) piece = requester->requestValueText(piece, x);
        result += piece;
        pending = scan = int(position) + 1;
    }
}

QString formatParameterText(const ParameterInfo* info, QString text, double value) {
    if (!info) {
        text.replace(QStringLiteral("%n"), QStringLiteral("--"));
        text.replace(QStringLiteral("%N"), QStringLiteral("---"));
        text.replace(QStringLiteral("%v"), QStringLiteral("-"));
        text.replace(QStringLiteral("%u"), QString());
        return text;
    }
    // The display name goes in before the other placeholders are replaced, so a "%N", "%u" or "%v"
    // inside it is expanded too.
    text.replace(QStringLiteral("%n"), textOf(info->displayName));
    text.replace(QStringLiteral("%N"), textOf(info->key));
    return formatValueText(info->type, text, value);
}

QString formatValueText(const zpParameterType* type, QString text, double value) {
    if (text.contains(QStringLiteral("%u"))) {
        QString unit;
        if (type) {
            // Zero-filled so the buffer reads as an empty string if the type writes nothing.
            char buffer[zpParameterType::kTextBufferSize] = {};
            type->getUnitText(buffer, sizeof buffer, static_cast<float>(value));
            unit = QString::fromUtf8(buffer);
        }
        text.replace(QStringLiteral("%u"), unit);
    }
    if (text.contains(QStringLiteral("%v"))) {
        QString valueText;
        if (type) {
            char buffer[zpParameterType::kTextBufferSize] = {};
            type->getValueText(buffer, sizeof buffer, static_cast<float>(value));
            valueText = QString::fromUtf8(buffer);
        } else {
            valueText = percentText(value);
        }
        text.replace(QStringLiteral("%v"), valueText);
    }
    return text;
}

int compareTextAt(const QString& text, int position, const char* latin1, int length) {
    if (!latin1 || length <= 0) return 0;
    int n = 0;
    // n counts the units text has from position, capped at length. Example: "abc" at 1 against
    // "bcd", length 3: b and c match, n = 2 < 3, result -'d' = -100.
    if (position >= 0 && position <= text.size()) n = std::min(length, text.size() - position);
    for (int i = 0; i < n; ++i) {
        const int a = text.at(position + i).unicode();
        const int b = static_cast<signed char>(latin1[i]);
        if (a != b) return a - b;
    }
    if (n < length) return -static_cast<signed char>(latin1[n]);
    return 0;
}

void repaintWidgetsInRect(QWidget* root, QWidget* widget, const QRect& rect) {
    if (!widget || !widget->isVisible()) return;
    QPoint origin(0, 0);
    if (root && root != widget) origin = root->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0)));
    // A widget that misses rect is skipped with all its children, even a child placed outside its
    // parent's area.
    if (!QRect(origin, widget->size()).intersects(rect)) return;
    widget->update();
    for (QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<QWidget*>(child)) repaintWidgetsInRect(root, childWidget, rect);
}
