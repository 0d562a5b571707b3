#pragma once
// Small helpers shared by the toolkit: value text templates, a text
// comparison at a position for the property-string reader, and the repaint of
// the widgets under a rectangle the host asks to redraw. zpDebugPrintf lives
// in zpDebugPrintf.h.

#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>

struct ParameterInfo;
class QWidget;
class ValueStringRequester;
class zpParameterType;

// The template with "%n" replaced by the parameter's display name, then "%N"
// by its key, then the value and unit as formatValueText does. Without a
// record: "%n" -> "--", "%N" -> "---", "%v" -> "-", "%u" -> "".
QString formatParameterText(const ParameterInfo* info, QString text, double value);

// Replaces every "%u" by the type's unit text, then every "%v" by its value
// text; without a type the unit is empty and the value is value x 100 printed
// "%g %%" in the C locale (0.5 gives "50 %"). A text is asked of the type only
// when its placeholder occurs.
QString formatValueText(const zpParameterType* type, QString text, double value);

// Expands the value directives of a layer text for the normalised value x:
// "%" + modifiers ("+" sign, ".N" decimals, ">N" lower, "<N" upper, "*N"
// scale) + a conversion ("l" linear, "d" decibels, "f" frequency, "%" a
// percent sign). "%N", "%n", "%t", "%u" and "%v" (with their modifiers'
// sign) go to the requester; without one they stay as they are. A directive
// that cannot be read is copied literally. Numbers are read in the C syntax
// whatever the process locale is.
QString expandValueText(const QString& text, double x, ValueStringRequester* requester);

// Compares the UTF-16 units of text from position with the first length bytes
// of latin1 (taken as signed). 0 when text holds them there; otherwise the
// difference at the first mismatch, or -latin1[n] when text ends after n
// matching units. A position outside the text compares as an empty text.
int compareTextAt(const QString& text, int position, const char* latin1, int length);

// Schedules a whole-widget update of widget and, recursively, of its child
// widgets whose area (mapped into root's coordinates) meets rect. A hidden
// widget is skipped together with its children.
void repaintWidgetsInRect(QWidget* root, QWidget* widget, const QRect& rect);

// A normalised value held to 0..1.
inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The point to the nearest whole pixel, halves upward.
inline QPoint roundedPoint(const QPointF& point) {
    return QPoint(int(std::floor(point.x() + 0.5)), int(std::floor(point.y() + 0.5)));
}
