#pragma once
// What a render that could not clean up (killed with SIGKILL, crashed, its
// machine stopped) leaves beside its target: the partial output
// (.NAME.PID.N.part, the replacing file's temporary file). A live render
// holds its lock for as long as it runs, made and judged as the runs' other
// files are (tools/common/RunFolders.h): a later run to the same target
// removes it only when its lock proves the render ended, and keeps and tells
// one whose process id runs. Header only, so that its tests drive it with
// files of their own.

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/common/RunFolders.h"

namespace render {

using rux::tools::Leftover;

// The process id in a partial output's name for the target file NAME
// (.NAME.PID.N.part), or 0 when the name is no such file's.
inline long partialOutputPid(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".", suffix = ".part";
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    long pid = 0;
    if (dot == std::string::npos || !rux::tools::digits(middle.substr(0, dot), &pid) ||
        !rux::tools::digits(middle.substr(dot + 1))) {
        return 0;
    }
    return pid;
}

// The file the output replaces, beside which its partial file is written:
// the output, or the file its symbolic link names.
inline std::string replacedFile(const std::string& output) {
    struct stat link;
    if (::lstat(output.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return output;
    char* real = ::realpath(output.c_str(), nullptr);
    if (!real) return output;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// The partial outputs ended renders left beside the file the render
// replaces (replacedFile): removed, or kept and told when a process of their
// id runs.
inline std::vector<Leftover> sweepPartialOutputs(const std::string& replaced) {
    const std::string folder = rux::tools::folderOf(replaced);
    const std::string name = replaced.substr(replaced.rfind('/') + 1);
    if (name.empty()) return {};
    return rux::tools::detail::sweepFolder(folder, false,
                                           [&](const std::string& entry) { return partialOutputPid(entry, name); });
}

} // namespace render
