#pragma once
// Standard folders of the maker and the product.
//
// The folder kinds are those of the plug-in's configuration and callers:
//   1, 3  documents: the user's documents folder, then the public share folder
//   4     common application data: the install prefix's data folder, then the
//         system data folders (factory content)
//   5     local application data: the user's data folder (user content)
//   6     program folders: the install prefix's data folder, then the system
//         data folders (what the installer put there)
// On Linux these are the XDG folders: XDG_DOCUMENTS_DIR, XDG_PUBLICSHARE_DIR,
// XDG_DATA_HOME (default ~/.local/share) and XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), read from the environment on every call.

#include <QString>
#include <QStringList>

// Candidates are <base>/<name1>/<name2>/<name3> (empty names skipped) below
// each base folder of the kind, in order. Returns the first candidate that
// exists as a folder; when none does, the first candidate (with
// requireWritable: the first whose base folder is writable), or an empty
// string when no candidate qualifies. Creates nothing.
QString standardFolderPath(int type, const QString& name1, const QString& name2, const QString& name3,
                           bool requireWritable);

// The base folders of a kind, in lookup order (what standardFolderPath walks).
QStringList standardFolderBases(int type);

// Replaces the base folders of a kind (tests point them at temporary folders);
// an empty list restores the system's folders for that kind.
void setStandardFolderBases(int type, const QStringList& bases);
