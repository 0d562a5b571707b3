/*
 * Answers the standard-folder lookups from the XDG environment variables, user-dirs.dirs, the
 * running library's own path and a data folder fixed at build time. standardFolderLocations picks
 * the helper for each folder. Every helper passes its values through isAbsolute and
 * withoutTrailingSlash, so relative entries vanish and trailing slashes are trimmed.
 * setInstallDataFolder stores an override, shared under installMutex, that then replaces the
 * path-based install search entirely.
 */
#include "platform/StandardFolders.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <utility>

#ifndef RUX_INSTALL_DATADIR
#define RUX_INSTALL_DATADIR "/usr/local/share"
#endif

namespace rux::platform {
namespace {

std::mutex installMutex;
// Created on first use; read and written only while installMutex is held.
std::string& installOverride() {
    static std::string folder;
    return folder;
}

// Keeps a lone root: "/usr/share//" becomes "/usr/share", and "/" stays "/".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// An unset variable and an empty one both give an empty string.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string absoluteEnvironmentFolder(const char* name) {
    const std::string value = environment(name);
    return isAbsolute(value) ? withoutTrailingSlash(value) : std::string();
}

std::string homeFolder() { return absoluteEnvironmentFolder("HOME"); }

std::string userDataFolder() {
    std::string folder = absoluteEnvironmentFolder("XDG_DATA_HOME");
    if (folder.empty()) {
        const std::string home = homeFolder();
        if (!home.empty()) folder = home + "/.local/share";
    }
    return folder;
}

std::vector<std::string> systemDataFolders() {
    std::string value = environment("XDG_DATA_DIRS");
    // Only an unset or empty variable gets the default; a value such as ":" whose entries are all
    // empty gives no folders.
    if (value.empty()) value = "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    size_t start = 0;
    // The <= lets the part after the last colon count: "/opt/share/:rel:/usr/share" gives
    // /opt/share and /usr/share, and the relative entry is dropped.
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        const std::string entry = value.substr(start, end - start);
        if (isAbsolute(entry)) folders.push_back(withoutTrailingSlash(entry));
        start = end + 1;
    }
    return folders;
}

// XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path, from user-dirs.dirs.
std::string documentsFromUserDirs(const std::string& home) {
    std::string config = absoluteEnvironmentFolder("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (config.empty()) return {};
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        // Only a line starting exactly with the key counts, and the first such line decides, even
        // when its value is then refused.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Docs" becomes /home/u/Docs.
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        return isAbsolute(value) ? withoutTrailingSlash(value) : std::string();
    }
    return {};
}

std::string documentsFolder() {
    std::string folder = absoluteEnvironmentFolder("XDG_DOCUMENTS_DIR");
    const std::string home = homeFolder();
    if (folder.empty()) folder = documentsFromUserDirs(home);
    if (folder.empty() && !home.empty()) folder = home + "/Documents";
    return folder;
}

// The file of the library (or program) this code is linked into.
std::string thisModulePath() {
    Dl_info info{};
    // The address of this very function lies inside the module it was linked into, so dladdr names
    // that module's file.
    if (dladdr(reinterpret_cast<void*>(&thisModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

// The installed library's own prefix first: an install into another prefix
// than the one the build was configured for still finds its content.
std::vector<std::string> installDataFolders() {
    {
        std::lock_guard lock(installMutex);
        // An override replaces the whole list; the lock is released before the path-based search.
        if (!installOverride().empty()) return {installOverride()};
    }
    std::vector<std::string> folders = prefixDataFoldersOf(thisModulePath());
    const std::string fixed = withoutTrailingSlash(RUX_INSTALL_DATADIR);
    // Example: /opt/rux/lib/x.so gives /opt/rux/share, then the build-time folder unless it is the
    // same one.
    if (!fixed.empty() && std::find(folders.begin(), folders.end(), fixed) == folders.end()) folders.push_back(fixed);
    return folders;
}

std::vector<std::string> single(std::string folder) {
    // An empty answer becomes no entry rather than one empty path.
    if (folder.empty()) return {};
    return {std::move(folder)};
}

} // namespace

std::vector<std::string> standardFolderLocations(StandardFolder folder) {
    switch (folder) {
    case StandardFolder::ProgramFilesX86:
    case StandardFolder::ProgramFiles:
        return installDataFolders();
    case StandardFolder::CommonAppData:
        return systemDataFolders();
    case StandardFolder::RoamingAppData:
    case StandardFolder::LocalAppData:
        return single(userDataFolder());
    case StandardFolder::Documents:
        return single(documentsFolder());
    // Has no location; it and any value outside the enum give an empty list.
    case StandardFolder::PublicDocuments:
        break;
    }
    return {};
}

std::vector<std::string> prefixDataFoldersOf(const std::string& libraryPath) {
    if (!isAbsolute(libraryPath)) return {};
    // The folders from the library's own up to the root, innermost first.
    std::vector<std::pair<std::string, std::string>> folders;  // name, parent
    // Tracing /opt/p/lib/vst/x.so: the pairs become (vst, /opt/p/lib), (lib, /opt/p), (p, /opt),
    // (opt, empty), and the loop stops at the empty parent. A path "/x.so" gives no pairs.
    std::string folder = libraryPath.substr(0, libraryPath.find_last_of('/'));
    while (!folder.empty()) {
        const size_t cut = folder.find_last_of('/');
        folders.emplace_back(folder.substr(cut + 1), folder.substr(0, cut));
        folder = folders.back().second;
    }
    std::vector<std::string> data;
    auto firstNamed = [&](std::initializer_list<const char*> names) {
        for (const auto& [name, parent] : folders) {
            for (const char* wanted : names) {
                if (name != wanted) continue;
                const std::string share = parent + "/share";
                // Each search adds at most one folder, from its innermost match, and skips a share
                // folder already listed.
                if (std::find(data.begin(), data.end(), share) == data.end()) data.push_back(share);
                return;
            }
        }
    };
    firstNamed({"lib", "lib64"});
    // The build tree keeps the plug-ins' folders at its top, without the lib
    // folder above them: <build>/vst/x.so, <build>/vst3/x.vst3/... beside
    // <build>/share.
    firstNamed({"vst", "vst3"});
    return data;
}

void setInstallDataFolder(const std::string& folder) {
    std::lock_guard lock(installMutex);
    // An empty folder stays empty, which installDataFolders reads as no override; "/tmp/t/" is
    // stored as /tmp/t.
    installOverride() = withoutTrailingSlash(folder);
}

} // namespace rux::platform
