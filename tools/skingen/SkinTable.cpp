#include "tools/skingen/SkinTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

constexpr int kMaxSide = 4096;
constexpr int kMaxFrames = 1000;

bool readText(const QString& path, QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}

}  // namespace

QString SkinEntry::framePath(int frame) const {
    if (!path.contains('%')) return path;
    return QString::asprintf(path.toUtf8().constData(), frame);
}

QStringList choiceListFromSource(const QString& source, const QString& name) {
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
        if (!QRegularExpression(QStringLiteral("^[456]+$")).match(entry.sets).hasMatch()) {
            error = where + QStringLiteral("bad set list");
            return false;
        }
        const QString& frames = fields[5];
        if (frames.startsWith(QStringLiteral("choices:"))) {
            const QStringList parts = frames.split(':');
            QString source;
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
            for (int i = 0; i < count; ++i) entry.frames.append(QString());
        }
        // A series names its frames with exactly one integer pattern; a
        // single picture has none.
        const bool series = entry.frames.size() > 1 || frames.startsWith(QStringLiteral("choices:"));
        const bool pattern = QRegularExpression(QStringLiteral("^[^%]*%0[1-9]d[^%]*$")).match(entry.path).hasMatch();
        if (series != pattern || (!pattern && entry.path.contains('%'))) {
            error = where + QStringLiteral("a series needs one %0Nd pattern in its path, a single picture none");
            return false;
        }
        entry.text = line.section(QRegularExpression(QStringLiteral("\\s+")), 6);
        entries.append(entry);
    }
    return true;
}
