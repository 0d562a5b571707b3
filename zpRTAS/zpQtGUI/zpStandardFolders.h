#pragma once
// Standard folders of the maker and the product.
//
// Folder types and the standard folders tried for each, in order (the table
// of the system's folders is rux::platform::standardFolderLocations):
//   0  name1                 program files (x86), program files, common
//                            application data, roaming and local data
//   1  name1                 documents, public documents
//   2  name1/name2           as 0
//   3  name1/name2           as 1
//   4  name1/name2/name3     common application data
//   5  name1/name2/name3     local application data
//   6  name1/name2/name3     program files (x86), program files
// Other types have no folders. Empty names are skipped.

#include <QString>
#include <QStringList>

// The first candidate <base>/<relative path> that exists as a folder; when
// none does, the first candidate (with requireWritable: the first whose base
// folder is writable), or an empty string when no candidate qualifies or the
// relative path is empty. Creates nothing.
QString standardFolderPath(int type, const QString& name1, const QString& name2, const QString& name3,
                           bool requireWritable);

// The maker's folder below the standard folders.
inline constexpr const char kMakerFolderName[] = "RuxWorks";

// A product's folder below the maker's folder.
struct MakerFolder {
    QString productName;
    QString subFolder;
    // standardFolderPath(type, maker's folder, product name, sub-folder,
    // requireWritable): types 0 and 1 give the maker's folder itself, 2 and
    // 3 add the product name, 4 to 6 also the sub-folder.
    QString makerFolderPath(int type, bool requireWritable) const;
};

// a + "/" + b when both are non-empty, the non-empty one otherwise.
QString joinPath(const QString& a, const QString& b);

// The base folders of a type, in lookup order, each once (what
// standardFolderPath walks).
QStringList standardFolderBases(int type);

// Replaces the base folders of a type (tests point them at temporary
// folders); an empty list restores the system's folders for that type.
void setStandardFolderBases(int type, const QStringList& bases);
