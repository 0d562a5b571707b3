#pragma once
// Drawing of the skin's pictures: one dark look, teal lines, magenta accents.

#include "tools/skingen/SkinTable.h"

#include <QImage>
#include <QString>

struct SkinFonts {
    QString sans;   // labels and texts
    QString heavy;  // marks and the logo
};

// Draws picture `frame` of `entry`; a null image when the kind is unknown.
QImage paintSkinPicture(const SkinEntry& entry, int frame, const SkinFonts& fonts);

// Whether `kind` names a painter.
bool isSkinKind(const QString& kind);
