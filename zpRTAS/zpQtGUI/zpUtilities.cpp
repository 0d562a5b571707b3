#include "zpRTAS/zpQtGUI/zpUtilities.h"

#include <QWidget>

#include <charconv>

#include "framework/ParameterInfo.h"
#include "framework/zpParameterType.h"

namespace {

QString textOf(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// value x 100 as "%g %%" would print it in the C locale, whatever locale the
// process runs in.
QString percentText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value * 100.0,
                                      std::chars_format::general, 6);
    QString text = QString::fromLatin1(buffer, result.ec == std::errc() ? int(result.ptr - buffer) : 0);
    return text + QStringLiteral(" %");
}

} // namespace

QString formatParameterText(const ParameterInfo* info, QString text, double value) {
    if (!info) {
        text.replace(QStringLiteral("%n"), QStringLiteral("--"));
        text.replace(QStringLiteral("%N"), QStringLiteral("---"));
        text.replace(QStringLiteral("%v"), QStringLiteral("-"));
        text.replace(QStringLiteral("%u"), QString());
        return text;
    }
    text.replace(QStringLiteral("%n"), textOf(info->displayName));
    text.replace(QStringLiteral("%N"), textOf(info->key));
    return formatValueText(info->type, text, value);
}

QString formatValueText(const zpParameterType* type, QString text, double value) {
    if (text.contains(QStringLiteral("%u"))) {
        QString unit;
        if (type) {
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
    if (!QRect(origin, widget->size()).intersects(rect)) return;
    widget->update();
    for (QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<QWidget*>(child)) repaintWidgetsInRect(root, childWidget, rect);
}
