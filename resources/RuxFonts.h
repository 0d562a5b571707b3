#pragma once
// The fonts the GUI's forms name, and the compiled-in fonts that stand in for
// them: "Arial" is drawn with Liberation Sans (metric-compatible), the other
// system families with DejaVu Sans, and the heavy display family "Archivo
// Black" with the family of ":/Fonts/ArchivoBlack-Regular.ttf". The fonts'
// licences are compiled in under ":/Fonts/Licences/".

#include <QString>
#include <QVector>

struct RuxFontSubstitute {
    QString family;      // as the forms name it
    QString substitute;  // the compiled-in family that draws it
};

// Loads the compiled-in fonts into the application's font database and
// installs the substitutions, once per application object (later calls only
// answer; a new application object, made after the last one went, gets the
// fonts again).
// Needs the GUI application object: called without one it does nothing and
// answers empty. Returns the substitutions in force, empty when a font could
// not be loaded. Links only the font sets (set 3 and the stand-ins), so that
// build tools can use it too.
QVector<RuxFontSubstitute> ruxInstallFontSubstitutes();
