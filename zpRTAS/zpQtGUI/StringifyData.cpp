/*
 * Base of the property-string format: a header "#OBJECT#<class>:", "#INFO:" or "#COMMAND:", then
 * tokens each ended by ";". fromString splits the tokens and hands "key[type]=value" tokens to
 * readProperty or readInfo, or whole tokens to runCommand, all of which the base refuses; values
 * pass through unescape, and escape is their writing side.
 */
#include "zpRTAS/zpQtGUI/StringifyData.h"

#include <QTextStream>

StringifyData::~StringifyData() = default;

QString StringifyData::toString() const { return QStringLiteral("#OBJECT#") + className() + QLatin1Char(':'); }

bool StringifyData::readProperty(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::readInfo(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::runCommand(const QString&) { return false; }

QString StringifyData::escape(const QString& value) {
    QString text = value;
    // Bars are doubled before semicolons become "|c", else that new bar would be doubled too:
    // "a;b|c" becomes "a|cb||c" and unescapes back.
    text.replace(QLatin1Char('|'), QStringLiteral("||"));
    text.replace(QLatin1Char(';'), QStringLiteral("|c"));
    return text;
}

QString StringifyData::unescape(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        // Any other bar, or a bar at the very end, is kept as it is.
        if (ch == QLatin1Char('|') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('c')) {
                text += QLatin1Char(';');
                ++i;
                continue;
            }
            if (next == QLatin1Char('|')) {
                text += QLatin1Char('|');
                ++i;
                continue;
            }
        }
        text += ch;
    }
    return text;
}

int StringifyData::fromString(const QString& text, bool requireHeader) {
    enum class Mode { Properties, Info, Commands };
    Mode mode = Mode::Properties;
    int position = 0;
    if (requireHeader) {
        const QString objectHeader = QStringLiteral("#OBJECT#") + className() + QLatin1Char(':');
        // The info and command headers are tried before the object one; text matching none returns
        // -1.
        if (text.startsWith(QLatin1String("#INFO:"))) {
            mode = Mode::Info;
            position = 6;
        } else if (text.startsWith(QLatin1String("#COMMAND:"))) {
            mode = Mode::Commands;
            position = 9;
        } else if (text.startsWith(objectHeader)) {
            position = objectHeader.size();
        } else {
            return -1;
        }
    }

    for (;;) {
        const int end = text.indexOf(QLatin1Char(';'), position);
        // Returns the index after the last ";": "#OBJECT#Foo:size[int]=3;" on class Foo parses key
        // "size", type "int", value "3" and returns 24; text after the last ";" stays unread.
        if (end < 0) return position;
        const QString token = text.mid(position, end - position);
        position = end + 1;

        if (mode == Mode::Commands) {
            // Command tokens reach runCommand as they are, without unescape.
            runCommand(token);
            continue;
        }
        const int open = token.indexOf(QLatin1Char('['));
        // Tokens lacking "[", "]" or an "=" after it are skipped silently; key and type are
        // trimmed, the value is not, and the readers' results are ignored.
        if (open < 0) continue;
        const int close = token.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) continue;
        int equals = close + 1;
        while (equals < token.size() && token.at(equals).isSpace()) ++equals;
        if (equals >= token.size() || token.at(equals) != QLatin1Char('=')) continue;

        const QString key = token.left(open).trimmed();
        const QString type = token.mid(open + 1, close - open - 1).trimmed();
        QString value = unescape(token.mid(equals + 1));
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (mode == Mode::Info) readInfo(key, type, stream);
        else readProperty(key, type, stream);
    }
}
