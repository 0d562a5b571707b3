#pragma once
// The system's standard folders, named by the Windows folder numbers the
// product's folder lookups are written in, mapped to the XDG folders:
//   ProgramFilesX86, ProgramFiles  the install prefix's data folder (share):
//                                  first that of the prefix the library
//                                  running this code is installed in
//                                  (<prefix>/lib/.../x.so; the build
//                                  tree's <build>/vst[3]/... has
//                                  <build>/share), then the one fixed at
//                                  build time
//   CommonAppData                  each entry of XDG_DATA_DIRS (default
//                                  /usr/local/share:/usr/share)
//   RoamingAppData, LocalAppData   XDG_DATA_HOME (default ~/.local/share)
//   Documents                      the XDG documents folder (XDG_DOCUMENTS_DIR
//                                  from the environment or user-dirs.dirs,
//                                  default ~/Documents)
//   PublicDocuments                none
// Read from the environment on every call; relative entries are ignored, as
// the XDG rules ask. Paths use "/" and carry no trailing separator.

#include <string>
#include <vector>

namespace rux::platform {

enum class StandardFolder {
    Documents = 5,
    RoamingAppData = 26,
    LocalAppData = 28,
    CommonAppData = 35,
    ProgramFiles = 38,
    ProgramFilesX86 = 42,
    PublicDocuments = 46,
};

// The current paths of a standard folder, in lookup order; empty when the
// system has none.
std::vector<std::string> standardFolderLocations(StandardFolder folder);

// The data folders a library finds its content in, from its path: first
// <prefix>/share for a library installed below <prefix>/lib (or lib64) at any
// depth; then, for a library below a plug-in folder vst or vst3 (the build
// tree's <build>/vst and <build>/vst3, which keep the install's plug-in
// folders without the lib above them), the share folder beside that folder.
// Empty for a relative path or one outside such folders.
std::vector<std::string> prefixDataFoldersOf(const std::string& libraryPath);

// Replaces the install prefix's data folder (tests point it at a temporary
// folder); an empty folder restores the one fixed at build time.
void setInstallDataFolder(const std::string& folder);

} // namespace rux::platform
