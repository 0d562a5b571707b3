#pragma once
// The skin table: what skingen draws, one entry per picture or series.

#include <QPoint>
#include <QtGui/qrgb.h>
#include <QString>
#include <QStringList>
#include <QVector>

// How a prerendered picture letters its text: the text layer of a form's
// widget, drawn as the widget would draw it (kind "prerendered").
struct SkinTextLayer {
    QString family;          // the form's font family (no blanks)
    int pointSize = 0;       // points, drawn at 96 dots per inch
    int weight = 50;         // Qt weight, 50 normal, 75 bold
    int alignment = 0;       // layer alignment 0 TopLeft .. 8 BottomRight
    QPoint offset;           // textOffset of the layer
    QRgb color = 0xffffffff; // textColor of the layer (opaque)
    int intensity = 256;     // drawIntensity of the layer
};

struct SkinEntry {
    QString sets;        // "4", "5", "6" or "56"
    QString path;        // resource path; a series holds a %0Nd pattern
    int width = 0;
    int height = 0;
    QString kind;        // the painter that draws it
    QStringList frames;  // one item per picture: its choice text (or empty)
    QString text;        // lettering, may be empty
    SkinTextLayer layer; // kind "prerendered" only

    // The resource path of picture `frame`.
    QString framePath(int frame) const;
};

// Reads the table at `tablePath`; choice lists are looked up in files of
// `choiceDir`. On failure returns false with a message in `error`.
bool readSkinTable(const QString& tablePath, const QString& choiceDir, QVector<SkinEntry>& entries, QString& error);

// The entries of a choice list written as
//   const zpParameterTypeString NAME("A|B|" "C");
// in `source` (adjacent string literals are joined). Empty when absent.
QStringList choiceListFromSource(const QString& source, const QString& name);
