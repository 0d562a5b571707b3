/*
 * Reads the skin table into SkinEntry records, one per non-blank line that does not start with
 * '#'. Each line gives sets, path, width, height, kind and frames, with any further words as text.
 * frames is either a count or choices:FILE:NAME, whose names come from a string-parameter
 * declaration in a source file under choiceDir. Each line is checked for size, set list, a
 * frame-number pattern that matches whether it is a series, and for prerendered kinds its text
 * layer. The first bad line stops reading with a "file:line: " message, and entries appended
 * before it stay in the vector.
 */
#include "tools/skingen/SkinTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdlib>

namespace {

// Limits for picture sides and text offsets (±4096) and for frame counts.
constexpr int kMaxSide = 4096;
constexpr int kMaxFrames = 1000;

// Reads the whole file as UTF-8 and fails only when it cannot be opened.
bool readText(const QString& path, QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}

// Ordered row-major like textFlags in Painters.cpp: the index found here is the alignment number
// painted there.
const char* const kAlignments[] = {"TopLeft",    "TopCenter",  "TopRight",     "CenterLeft",  "Center",
                                   "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};

// Two integers written "X,Y".
bool readPair(const QString& text, int& x, int& y) {
    // Needs exactly one comma: "3,-2" passes, while "3" and "1,2,3" fail. x and y may already be
    // written when it fails.
    const QStringList parts = text.split(',');
    bool okX = false, okY = false;
    if (parts.size() != 2) return false;
    x = parts[0].toInt(&okX);
    y = parts[1].toInt(&okY);
    return okX && okY;
}

// The lettering of a prerendered picture: FONT ALIGNMENT OFFSET COLOUR
// INTENSITY TEXT, with FONT as FAMILY,POINTS,WEIGHT and OFFSET as X,Y.
bool readTextLayer(const QString& rest, SkinTextLayer& layer, QString& text, QString& error) {
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Fields 0 to 4 are fixed, and the text begins at field 5. The text is cut from the trimmed
    // string rather than rebuilt from fields, so "… 200 Hello  world" keeps both spaces.
    const QStringList fields = rest.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 6) {
        error = QStringLiteral("a prerendered picture needs font, alignment, offset, colour, intensity and text");
        return false;
    }
    const QStringList font = fields[0].split(',');
    bool okSize = false, okWeight = false;
    // Needs exactly FAMILY,POINTS,WEIGHT with a non-empty family, points 1..200 and weight 0..99.
    if (font.size() != 3 || font[0].isEmpty()) {
        error = QStringLiteral("bad font ") + fields[0];
        return false;
    }
    layer.family = font[0];
    layer.pointSize = font[1].toInt(&okSize);
    layer.weight = font[2].toInt(&okWeight);
    if (!okSize || !okWeight || layer.pointSize < 1 || layer.pointSize > 200 || layer.weight < 0 ||
        layer.weight > 99) {
        error = QStringLiteral("bad font ") + fields[0];
        return false;
    }
    layer.alignment = -1;
    // A case-sensitive match against the nine names; anything else leaves −1 and fails.
    for (int i = 0; i < 9; ++i)
        if (fields[1] == QLatin1String(kAlignments[i])) layer.alignment = i;
    if (layer.alignment < 0) {
        error = QStringLiteral("bad alignment ") + fields[1];
        return false;
    }
    int x = 0, y = 0;
    if (!readPair(fields[2], x, y) || std::abs(x) > kMaxSide || std::abs(y) > kMaxSide) {
        error = QStringLiteral("bad offset ") + fields[2];
        return false;
    }
    layer.offset = QPoint(x, y);
    bool okColour = false;
    // Needs a "0x" prefix and at most 10 characters, so at most 8 hex digits, as in 0xffffff.
    const uint colour = fields[3].startsWith(QLatin1String("0x")) ? fields[3].mid(2).toUInt(&okColour, 16) : 0;
    if (!okColour || fields[3].size() > 10) {
        error = QStringLiteral("bad colour ") + fields[3];
        return false;
    }
    layer.color = colour | 0xff000000u;  // the forms' colours are opaque
    bool okIntensity = false;
    // 1..256 is accepted; the painter clamps 256 to alpha 255.
    layer.intensity = fields[4].toInt(&okIntensity);
    if (!okIntensity || layer.intensity < 1 || layer.intensity > 256) {
        error = QStringLiteral("bad intensity ") + fields[4];
        return false;
    }
    text = rest.trimmed().section(blanks, 5);
    return true;
}

}  // namespace

QString SkinEntry::framePath(int frame) const {
    // A path without '%' is returned unchanged. Otherwise the frame is formatted in, so
    // "knob_%03d.png" with frame 7 gives "knob_007.png". readSkinTable allows only a single %0Nd
    // in such paths.
    if (!path.contains('%')) return path;
    return QString::asprintf(path.toUtf8().constData(), frame);
}

QStringList choiceListFromSource(const QString& source, const QString& name) {
    // Finds the first declaration and joins the adjacent string literals that follow it, so Shape
    // ("Sine|Tri" "|Saw") yields Sine, Tri, Saw. A backslash keeps the next character as is. An
    // unterminated literal, a missing ')' or empty text gives an empty list, and "a||b" keeps an
    // empty middle name.
    const QRegularExpression start(QStringLiteral("zpParameterTypeString\\s+") + QRegularExpression::escape(name) +
                                   QStringLiteral("\\s*\\("));
    const QRegularExpressionMatch match = start.match(source);
    if (!match.hasMatch()) return {};
    QString joined;
    int i = match.capturedEnd();
    for (;;) {
        while (i < source.size() && source[i].isSpace()) ++i;
        if (i >= source.size() || source[i] != '"') break;
        ++i;
        while (i < source.size() && source[i] != '"') {
            if (source[i] == '\\' && i + 1 < source.size()) ++i;
            joined += source[i++];
        }
        if (i >= source.size()) return {};
        ++i;
    }
    while (i < source.size() && source[i].isSpace()) ++i;
    if (i >= source.size() || source[i] != ')' || joined.isEmpty()) return {};
    return joined.split('|');
}

bool readSkinTable(const QString& tablePath, const QString& choiceDir, QVector<SkinEntry>& entries, QString& error) {
    QString text;
    if (!readText(tablePath, text)) {
        error = QStringLiteral("cannot read ") + tablePath;
        return false;
    }
    const QStringList lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        // Trimming also drops a '\r' left by Windows line ends. n + 1 is the one-based line number
        // used in messages.
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QString where = tablePath + ':' + QString::number(n + 1) + ": ";
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (fields.size() < 6) {
            error = where + QStringLiteral("expected sets, path, width, height, kind and frames");
            return false;
        }
        SkinEntry entry;
        entry.sets = fields[0];
        entry.path = fields[1];
        bool okW = false, okH = false;
        entry.width = fields[2].toInt(&okW);
        entry.height = fields[3].toInt(&okH);
        entry.kind = fields[4];
        if (!okW || !okH || entry.width < 1 || entry.height < 1 || entry.width > kMaxSide || entry.height > kMaxSide) {
            error = where + QStringLiteral("bad size");
            return false;
        }
        // Only the digits 4, 5 and 6 are allowed, for example "45".
        if (!QRegularExpression(QStringLiteral("^[456]+$")).match(entry.sets).hasMatch()) {
            error = where + QStringLiteral("bad set list");
            return false;
        }
        const QString& frames = fields[5];
        if (frames.startsWith(QStringLiteral("choices:"))) {
            const QStringList parts = frames.split(':');
            QString source;
            // Needs exactly three parts; FILE is relative to choiceDir.
            if (parts.size() != 3 || !readText(choiceDir + '/' + parts[1], source)) {
                error = where + QStringLiteral("cannot read the choice list ") + frames;
                return false;
            }
            entry.frames = choiceListFromSource(source, parts[2]);
            if (entry.frames.isEmpty()) {
                error = where + QStringLiteral("no choice list ") + parts[2] + QStringLiteral(" in ") + parts[1];
                return false;
            }
        } else {
            bool ok = false;
            const int count = frames.toInt(&ok);
            if (!ok || count < 1 || count > kMaxFrames) {
                error = where + QStringLiteral("bad frame count");
                return false;
            }
            // Counted frames get empty names; painters that read names treat them as such.
            for (int i = 0; i < count; ++i) entry.frames.append(QString());
        }
        // A series names its frames with exactly one integer pattern; a
        // single picture has none.
        const bool series = entry.frames.size() > 1 || frames.startsWith(QStringLiteral("choices:"));
        // A count of 1 with "a_%02d.png" fails, and so does a count of 3 with "a.png". A choice
        // list is always a series, even with one name. The second test rejects a single picture
        // whose path has any other '%' form.
        const bool pattern = QRegularExpression(QStringLiteral("^[^%]*%0[1-9]d[^%]*$")).match(entry.path).hasMatch();
        if (series != pattern || (!pattern && entry.path.contains('%'))) {
            error = where + QStringLiteral("a series needs one %0Nd pattern in its path, a single picture none");
            return false;
        }
        // Everything from field 6 on, with inner spacing kept.
        entry.text = line.section(QRegularExpression(QStringLiteral("\\s+")), 6);
        if (entry.kind == QLatin1String("prerendered")) {
            // Named as the widgets look them up: "prerendered", the layer
            // number when the layer is not the first, "_", the object name.
            const QRegularExpression name(QStringLiteral("^prerendered([2-9]|1[01])?_[A-Za-z0-9_]+\\.png$"));
            if (entry.frames.size() != 1 || !name.match(entry.path).hasMatch()) {
                error = where + QStringLiteral("a prerendered picture is one picture named prerenderedN_OBJECT.png");
                return false;
            }
            QString message;
            // rest is a copy, so writing entry.text (left holding only the words after the five
            // layer fields) does not touch the string being parsed.
            const QString rest = entry.text;
            if (!readTextLayer(rest, entry.layer, entry.text, message)) {
                error = where + message;
                return false;
            }
        }
        entries.append(entry);
    }
    return true;
}
